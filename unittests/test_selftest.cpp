/* disc-selftest through its seam: the drive, the file check and the shell
   stood in for, then the real shell with stand-in sibling programs. */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#define DISC_SELFTEST_NO_MAIN
#include "../test/disc-selftest.cpp"

#include "temp_dir.h"

namespace {

/* A run of the program against stand-ins; what it printed and ran. */
struct Fake {
  // The defaults describe a run where all goes well: a disc is found, both programs exist and both
  // return 0. A test sets just the fields it varies.
  vcdinfo_open_return_t open_result = VCDINFO_OPEN_FOUND;
  std::string device = "/dev/cdrom";
  bool marlo = true, tennick = true;
  // These reach run_tests as plain exit codes, not as wait statuses; 3 here comes back as 3.
  int marlo_result = 0, tennick_result = 0;
  std::vector<std::string> commands;
  std::string printed;

  // Runs run_tests on callbacks that read this object's fields, then collects its output from a
  // temporary file. The list of commands is not cleared between runs, so a test that counts them
  // needs a new Fake.
  int run ()
  {
    FILE *out = tmpfile ();
    selftest::Env env;
    env.open = [this] (char **name) {
      *name = strdup (device.c_str ());
      return open_result;
    };
    // A path other than selftest::MARLO counts as tennick.
    env.exists = [this] (const char *path) {
      return std::string (path) == selftest::MARLO ? marlo : tennick;
    };
    // The result is picked by searching the whole command for "marlo", device name included, so a
    // device name must not contain that word.
    env.run = [this] (const char *command) {
      commands.push_back (command);
      return commands.back ().find ("marlo") != std::string::npos ? marlo_result : tennick_result;
    };
    env.out = out;
    int status = selftest::run_tests (env);
    // Going from writing to reading on one stream needs a reposition in between; this also flushes
    // what was printed.
    rewind (out);
    char buf[4096];
    size_t n = fread (buf, 1, sizeof buf, out);
    printed.assign (buf, n);
    fclose (out);
    return status;
  }
};

TEST (Selftest, StatusTable)
{
  // An absent marlo gives 77 whatever tennick returns, as in the row with 5. Otherwise marlo's
  // nonzero status wins (2 and 4 give 2), and tennick's counts when marlo returned 0 (0 and 4 give
  // 4).
  struct Case {
    bool marlo;
    int r1;
    bool tennick;
    int r2;
    int status;
  } cases[] = {
    { false, 0, false, 0, 77 }, { false, 0, true, 5, 77 }, { false, 0, true, 0, 77 },
    { true, 3, false, 0, 3 },   { true, 0, false, 0, 0 },  { true, 0, true, 4, 4 },
    { true, 0, true, 0, 0 },    { true, 2, true, 4, 2 },   { true, 2, true, 0, 2 },
  };
  for (const Case &c : cases)
    {
      Fake f;
      f.marlo = c.marlo, f.marlo_result = c.r1, f.tennick = c.tennick, f.tennick_result = c.r2;
      EXPECT_EQ (f.run (), c.status) << c.marlo << c.r1 << c.tennick << c.r2;
      std::string expected;
      if (!c.marlo)
        expected += "Unable to find marlo program; skipping test\n";
      if (!c.tennick)
        expected += "Unable to find tennick program; skipping test\n";
      EXPECT_EQ (f.printed, expected);
      // Each program present is run once, even after a failure: the row with 2 and 4 expects two
      // commands.
      EXPECT_EQ (f.commands.size (), size_t (c.marlo) + size_t (c.tennick));
    }
}

TEST (Selftest, NoVideoCdSkips)
{
  for (vcdinfo_open_return_t r : { VCDINFO_OPEN_FAILED, VCDINFO_OPEN_NOT_VCD })
    {
      Fake f;
      f.open_result = r;
      EXPECT_EQ (f.run (), 77);
      EXPECT_EQ (f.printed, "Unable to find a CD-ROM with a (S)VCD in it; skipping test\n");
      EXPECT_TRUE (f.commands.empty ());
    }
}

TEST (Selftest, CommandsNameTheDrive)
{
  Fake f;
  EXPECT_EQ (f.run (), 0);
  // The paths are relative, so the program depends on being started in its own directory.
  EXPECT_EQ (f.commands, std::vector<std::string> (
                           { "../frontends/cli/marlo -i '/dev/cdrom'",
                             "../frontends/xml/tennick --norip --input='/dev/cdrom'" }));
  EXPECT_EQ (vcd_log_threshold, unsigned (VCD_LOG_WARN));
}

/* A name longer than the buffer is cut, and the cut command still runs
   with its word closed. */
TEST (Selftest, LongDeviceNameIsCut)
{
  Fake f;
  f.device = "/dev/" + std::string (2000, 'x');
  EXPECT_EQ (f.run (), 0);
  ASSERT_EQ (f.commands.size (), 2u);
  for (const std::string &c : f.commands)
    {
      // COMMAND_BYTES includes the terminating null, so a full buffer holds one character less.
      EXPECT_EQ (c.size (), selftest::COMMAND_BYTES - 1);
      EXPECT_EQ (c.back (), '\'');
    }
}

std::string slurp (const std::string &path)
{
  std::ifstream f (path);
  std::stringstream s;
  s << f.rdbuf ();
  return s.str ();
}

/* The real shell with stand-in siblings: a device name full of shell
   syntax arrives as one argument and runs nothing of its own. */
TEST (Selftest, StandInSiblingsThroughTheShell)
{
  TempDir dir;
  const std::string root = dir.path ();
  for (const char *d : { "/test", "/frontends", "/frontends/cli", "/frontends/xml" })
    ASSERT_EQ (mkdir ((root + d).c_str (), 0755), 0);
  auto stand_in = [&] (const std::string &path, int status) {
    std::ofstream s (root + path);
    s << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\nexit " << status << "\n";
    // The script has to be flushed and no longer open for writing before it is executed.
    s.close ();
    chmod ((root + path).c_str (), 0755);
  };
  stand_in ("/frontends/cli/marlo", 3);

  char here[4096];
  ASSERT_NE (getcwd (here, sizeof here), nullptr);
  ASSERT_EQ (chdir ((root + "/test").c_str ()), 0);
  // The single quote would end the quoted word if it were passed on as it is, and the touch
  // commands would then run.
  const std::string device = "/dev/sr0'; touch pwned; echo '$(touch pwned2)";
  selftest::Env env = selftest::system_env ();
  env.open = [&] (char **name) {
    *name = strdup (device.c_str ());
    return VCDINFO_OPEN_FOUND;
  };
  FILE *out = tmpfile ();
  env.out = out;
  int status = selftest::run_tests (env);
  EXPECT_EQ (status, 3);
  EXPECT_EQ (slurp (root + "/frontends/cli/marlo.args"), "-i\n" + device + "\n");
  struct stat st;
  // The commands run in the current directory, so stray files would appear here.
  EXPECT_NE (stat ("pwned", &st), 0);
  EXPECT_NE (stat ("pwned2", &st), 0);

  /* tennick present and failing: marlo's failure stands. */
  stand_in ("/frontends/xml/tennick", 9);
  EXPECT_EQ (selftest::run_tests (env), 3);
  EXPECT_EQ (slurp (root + "/frontends/xml/tennick.args"), "--norip\n--input=" + device + "\n");
  stand_in ("/frontends/cli/marlo", 0);
  EXPECT_EQ (selftest::run_tests (env), 9);
  fclose (out);
  ASSERT_EQ (chdir (here), 0);
}

TEST (Selftest, ExitStatusOfACommand)
{
  // A wait status keeps the exit code in bits 8 to 15, so 256 means 1; a signal number sits in the
  // low bits, and -1 is system() itself failing.
  EXPECT_EQ (selftest::exit_status (0), 0);
  EXPECT_EQ (selftest::exit_status (1 << 8), 1);
  EXPECT_EQ (selftest::exit_status (-1), 1);
  EXPECT_EQ (selftest::exit_status (9), 128 + 9); /* killed by SIGKILL */
}

/* The program itself on these machines: no drive, so it skips. */
TEST (Selftest, ProgramSkipsWithoutADrive)
{
  const std::string dir = std::string (STRAND_BUILD_DIR) + "/test";
  const std::string command = "cd '" + dir + "' && ./disc-selftest > selftest.out 2>&1";
  int rc = system (command.c_str ());
  if (WEXITSTATUS (rc) != 77)
    GTEST_SKIP () << "a drive answered: " << slurp (dir + "/selftest.out");
  EXPECT_EQ (slurp (dir + "/selftest.out"),
             "Unable to find a CD-ROM with a (S)VCD in it; skipping test\n");
  remove ((dir + "/selftest.out").c_str ());
}

} // namespace
