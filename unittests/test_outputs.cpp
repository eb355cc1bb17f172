/* Output places and temporaries: what may be written over, one registry of
   temporaries without a limit that a signal handler empties, and names
   that let a later run remove what a killed process left. */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/programs.h"
#include "fixtures/scratch_dir.h"
#include "outputs.h"

namespace {

using fixture::ScratchDir;
using fixture::tree;

/* The id of a process that has ended. */
pid_t ended_pid ()
{
  const pid_t pid = fork ();
  if (pid == 0)
    _exit (0);
  waitpid (pid, nullptr, 0);
  return pid;
}

TEST (Outputs, OnlyNothingOrARegularFileIsWrittenOver)
{
  ScratchDir s;
  s.write ("file", "x");
  ASSERT_EQ (symlink ("file", s.path ("link").c_str ()), 0);
  ASSERT_EQ (symlink ("missing", s.path ("dangling").c_str ()), 0);
  ASSERT_EQ (mkfifo (s.path ("fifo").c_str (), 0600), 0);
  ASSERT_EQ (mkdir (s.path ("dir").c_str (), 0700), 0);
  const struct {
    std::string path;
    const char *problem; /* nullptr: may be written */
  } cases[] = {
    { s.path ("missing"), nullptr },
    { s.path ("file"), nullptr },
    { s.path ("link"), "not a regular file (a symbolic link), not replaced" },
    { s.path ("dangling"), "not a regular file (a symbolic link), not replaced" },
    { s.path ("fifo"), "not a regular file (a FIFO), not replaced" },
    { s.path ("dir"), "not a regular file (a directory), not replaced" },
    { "/dev/null", "not a regular file (a character device), not replaced" },
  };
  for (const auto &c : cases)
    {
      const char *got = vcd_output_problem (c.path.c_str ());
      EXPECT_STREQ (got, c.problem) << c.path;
    }
  /* relative to a directory, as a writer inside one asks */
  const int fd = open (s.dir ().c_str (), O_RDONLY | O_DIRECTORY);
  EXPECT_STREQ (vcd_output_problem_at (fd, "fifo"), "not a regular file (a FIFO), not replaced");
  EXPECT_EQ (vcd_output_problem_at (fd, "file"), nullptr);
  close (fd);
}

/* A child registers many temporaries (far more than any fixed table held),
   forgets one that it "moved into place", and is ended by SIGINT whose
   handler empties the registry: only the moved file stays. */
TEST (Outputs, ASignalRemovesEveryTemporaryButTheForgotten)
{
  ScratchDir s;
  const std::string dir = s.dir ();
  const pid_t pid = fork ();
  ASSERT_GE (pid, 0);
  if (pid == 0)
    {
      signal (SIGINT, [] (int sig) {
        vcd_temp_remove_all ();
        signal (sig, SIG_DFL);
        raise (sig);
      });
      for (int i = 0; i < 300; i++)
        {
          const std::string p = dir + "/t" + std::to_string (i);
          close (open (p.c_str (), O_WRONLY | O_CREAT, 0600));
          vcd_temp_add (p.c_str ());
        }
      /* a staging directory with files and a directory in it */
      const std::string stage = dir + "/stage";
      mkdir (stage.c_str (), 0700);
      vcd_temp_add (stage.c_str ());
      mkdir ((stage + "/sub").c_str (), 0700);
      for (const char *f : { "/a", "/b", "/sub/c" })
        close (open ((stage + f).c_str (), O_WRONLY | O_CREAT, 0600));
      vcd_temp_forget ((dir + "/t7").c_str ());
      raise (SIGINT);
      _exit (3);
    }
  int status = 0;
  waitpid (pid, &status, 0);
  EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGINT) << status;
  EXPECT_EQ (tree (dir), std::set<std::string> { "t7" });
}

TEST (Outputs, ANewTemporaryRemovesThoseOfEndedProcesses)
{
  ScratchDir s;
  const std::string dead = std::to_string (ended_pid ());
  const std::string alive = std::to_string (getppid ());
  const std::string stale_file = ".strand-" + dead + "-aB3dE9.bin";
  const std::string stale_dir = ".strand-" + dead + "-Zz0099";
  const std::set<std::string> kept = {
    ".strand-" + alive + "-abcdef", /* its process runs */
    ".strand-" + dead + "-abc",     /* not such a name */
    ".strand-" + dead + "-abcdefg", /* nor this */
    ".other-" + dead + "-abcdef",   /* another program's */
  };
  s.write (stale_file, "old");
  ASSERT_EQ (mkdir (s.path (stale_dir).c_str (), 0700), 0);
  s.write (stale_dir + "/part", "old");
  for (const std::string &k : kept)
    s.write (k, "");

  int fd = -1;
  char *made = vcd_temp_make (s.dir ().c_str (), ".mpg", &fd);
  ASSERT_NE (made, nullptr) << strerror (errno);
  EXPECT_GE (fd, 0);
  close (fd);
  const std::string name = std::string (made).substr (s.dir ().size () + 1);
  EXPECT_EQ (name.rfind (".strand-" + std::to_string (getpid ()) + "-", 0), 0u) << name;
  EXPECT_EQ (name.substr (name.size () - 4), ".mpg");

  std::set<std::string> want = kept;
  want.insert (name);
  EXPECT_EQ (tree (s.dir ()), want);

  /* a directory, and the refusals of a suffix that names no plain file */
  char *dir = vcd_temp_make (s.dir ().c_str (), nullptr, nullptr);
  ASSERT_NE (dir, nullptr);
  struct stat st;
  EXPECT_TRUE (stat (dir, &st) == 0 && S_ISDIR (st.st_mode));
  for (const char *suffix : { "mpg", "./x", "/y" })
    {
      errno = 0;
      EXPECT_EQ (vcd_temp_make (s.dir ().c_str (), suffix, &fd), nullptr) << suffix;
      EXPECT_EQ (errno, EINVAL) << suffix;
    }
  errno = 0;
  EXPECT_EQ (vcd_temp_make (s.dir ().c_str (), ".x", nullptr), nullptr);
  EXPECT_EQ (errno, EINVAL);

  vcd_temp_forget (made);
  vcd_temp_forget (dir);
  free (made);
  free (dir);
}

} // namespace
