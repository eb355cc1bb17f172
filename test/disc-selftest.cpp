/* disc-selftest: looks for a Video CD in the default CD-ROM drive and, when
   it finds one, runs marlo and tennick on the drive through the shell.
   Exit status as a test harness reads it: 0 passed, 77 skipped, anything
   else failed.  The sibling programs are looked up relative to the
   current directory. */
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <functional>
#include <string>

#include "info.h"
#include "logging.h"
#include "program_help.h"

namespace selftest {

constexpr size_t COMMAND_BYTES = 1024;
constexpr int SKIPPED = 77;
constexpr const char *MARLO = "../frontends/cli/marlo";
constexpr const char *TENNICK = "../frontends/xml/tennick";

/* What the program touches of the system, passed in so that tests can
   stand in for the drive, the file system and the shell. */
struct Env {
  /* vcdinfo_open of the default drive (the object closed again at once);
     stores the drive's device name through `source_name'. */
  std::function<vcdinfo_open_return_t (char **source_name)> open;
  std::function<bool (const char *path)> exists;
  /* Runs a shell command line; gives its exit status. */
  std::function<int (const char *command)> run;
  FILE *out;
};

/* The device name as one shell word: single-quoted, each quote closed,
   escaped and reopened, so that no character of it reaches the shell as
   syntax. */
std::string shell_word (const std::string &text)
{
  std::string word = "'";
  for (char c : text)
    word += c == '\'' ? std::string ("'\\''") : std::string (1, c);
  return word + "'";
}

/* `head' followed by the device name as a shell word, in at most
   COMMAND_BYTES - 1 characters: a name too long for that is cut, and the
   command still ends in a closed word. */
std::string command_line (const char *head_text, const char *device)
{
  const std::string head = head_text;
  std::string name = device ? device : "";
  std::string command = head + shell_word (name);
  while (command.size () > COMMAND_BYTES - 1 && !name.empty ())
    {
      name.resize (name.size ()
                   - std::min<size_t> (name.size (), command.size () - (COMMAND_BYTES - 1)));
      command = head + shell_word (name);
    }
  return command.substr (0, COMMAND_BYTES - 1);
}

int run_tests (const Env &env)
{
  vcd_log_threshold = VCD_LOG_ERROR;
  char *source_name = nullptr;
  if (env.open (&source_name) != VCDINFO_OPEN_FOUND)
    {
      fprintf (env.out, "Unable to find a CD-ROM with a (S)VCD in it; skipping test\n");
      free (source_name);
      return SKIPPED;
    }
  vcd_log_threshold = VCD_LOG_WARN;

  int status;
  if (!env.exists (MARLO))
    {
      fprintf (env.out, "Unable to find marlo program; skipping test\n");
      status = SKIPPED;
    }
  else
    status = env.run (command_line ("../frontends/cli/marlo -i ", source_name).c_str ());

  if (!env.exists (TENNICK))
    fprintf (env.out, "Unable to find tennick program; skipping test\n");
  else
    {
      int result = env.run (
        command_line ("../frontends/xml/tennick --norip --input=", source_name).c_str ());
      if (result != 0 && status == 0)
        status = result;
    }
  fflush (env.out);
  free (source_name);
  return status;
}

/* The exit status of a command as system() reports it; a command killed
   by a signal counts as failed with 128 + the signal. */
int exit_status (int wait_status)
{
  if (wait_status == -1)
    return 1;
  if (WIFEXITED (wait_status))
    return WEXITSTATUS (wait_status);
  if (WIFSIGNALED (wait_status))
    return 128 + WTERMSIG (wait_status);
  return 1;
}

Env system_env ()
{
  Env env;
  env.open = [] (char **source_name) {
    vcdinfo_obj_t *obj = nullptr;
    vcdinfo_open_return_t result = vcdinfo_open (&obj, source_name, DRIVER_DEVICE, nullptr);
    if (result == VCDINFO_OPEN_FOUND)
      vcdinfo_close (obj);
    return result;
  };
  env.exists = [] (const char *path) {
    struct stat st;
    return stat (path, &st) == 0;
  };
  env.run = [] (const char *command) {
    fflush (stdout);
    return exit_status (system (command));
  };
  env.out = stdout;
  return env;
}

} // namespace selftest

#ifndef DISC_SELFTEST_NO_MAIN
namespace {

constexpr const char *USAGE =
  "Usage: %s\n"
  "Looks for a Video CD, SVCD or HQ-VCD in the default CD-ROM drive and, when\n"
  "it finds one, runs marlo and tennick on the drive.  The programs are looked\n"
  "up relative to the current directory.\n"
  "\n"
  "  -h, --help     show this help and exit\n"
  "  -V, --version  show the version and exit\n"
  "\n"
  "Exit status: 0 passed, 77 skipped (no drive holds a Video CD), anything\n"
  "else failed.\n";

} // namespace

int main (int argc, const char *argv[])
{
  if (int status = program_help (argc, argv, "disc-selftest", USAGE); status >= 0)
    return status;
  return selftest::run_tests (selftest::system_env ());
}
#endif
