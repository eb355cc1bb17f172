/* Hostile and odd inputs through the programs: each case ends in a correct
   result or in one line and a non-zero exit, inside 512 MB of address
   space and 30 s of processor time, and leaves behind nothing but what it
   made: no replaced link, FIFO or device, no temporary, also when SIGINT
   comes at a chosen moment (just before the first file would be moved into
   place: fixtures/interrupt_shim.cpp).  Two runs on one image name: the
   second is refused. */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/av_media.h"
#include "fixtures/programs.h"
#include "fixtures/scratch_dir.h"
#include "support.h"

namespace {

using fixture::ScratchDir;

const std::string BUILD = STRAND_BUILD_DIR;
const std::string ORVALEN = BUILD + "/frontends/cli/orvalen";
const std::string MARLO = BUILD + "/frontends/cli/marlo";
const std::string TENNICK = BUILD + "/frontends/xml/tennick";

constexpr rlim_t MEMORY_LIMIT = 512ul << 20; /* bytes of address space */
constexpr rlim_t CPU_LIMIT = 30;             /* seconds of processor time */

/* What stands in `dir', recursively: "name" for a file, "name/" for a
   directory, "name|" for a FIFO, "name -> target" for a symbolic link, so
   that a link replaced by a file shows. */
std::set<std::string> listing (const std::string &dir, const std::string &prefix = "")
{
  std::set<std::string> out;
  for (const std::string &name : fixture::tree (dir))
    {
      if (name.find ('/') != std::string::npos)
        continue; /* the subdirectories' own listings follow */
      const std::string path = dir + "/" + name;
      struct stat st;
      lstat (path.c_str (), &st);
      if (S_ISDIR (st.st_mode))
        {
          out.insert (prefix + name + "/");
          for (const std::string &sub : listing (path, prefix + name + "/"))
            out.insert (sub);
        }
      else if (S_ISLNK (st.st_mode))
        {
          char target[4096];
          const ssize_t n = readlink (path.c_str (), target, sizeof target - 1);
          out.insert (prefix + name + " -> " + std::string (target, n > 0 ? size_t (n) : 0));
        }
      else
        out.insert (prefix + name + (S_ISFIFO (st.st_mode) ? "|" : ""));
    }
  return out;
}

struct Ended {
  int status = -1; /* the exit status, or 128 + the signal that ended it */
  std::string err; /* standard error */
  std::string last_line () const
  {
    std::string e = err;
    while (!e.empty () && e.back () == '\n')
      e.pop_back ();
    return e.substr (e.rfind ('\n') == std::string::npos ? 0 : e.rfind ('\n') + 1);
  }
};

/* Runs `argv' in `dir' with the limits, standard input from /dev/null and
   standard error kept in `log'; SIGINT at the `interrupt_at'-th rename when
   not 0.  A case that blocks is ended by SIGALRM after two minutes. */
Ended run_bounded (const std::string &dir, const std::vector<std::string> &argv,
                   const std::string &log, int interrupt_at = 0,
                   const std::vector<std::string> &env = {})
{
  const pid_t pid = fork ();
  if (pid == 0)
    {
      if (chdir (dir.c_str ()) != 0)
        _exit (126);
      const int in = open ("/dev/null", O_RDONLY);
      const int err = open (log.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2 (in, 0);
      dup2 (err, 1);
      dup2 (err, 2);
#if !defined(__SANITIZE_ADDRESS__)
      /* (the sanitizers reserve far more address space for themselves) */
      const rlimit memory { MEMORY_LIMIT, MEMORY_LIMIT };
      setrlimit (RLIMIT_AS, &memory);
      /* what is measured is what the program uses, not the address space
         glibc reserves for each thread's malloc arena (64 MB each) */
      setenv ("MALLOC_ARENA_MAX", "2", 1);
#endif
      const rlimit cpu { CPU_LIMIT, CPU_LIMIT };
      setrlimit (RLIMIT_CPU, &cpu);
      for (const std::string &e : env)
        putenv (strdup (e.c_str ()));
      if (interrupt_at)
        {
          setenv ("LD_PRELOAD", INTERRUPT_SHIM, 1);
          setenv ("STRAND_TEST_INTERRUPT_AT_RENAME", std::to_string (interrupt_at).c_str (), 1);
          const char *asan = getenv ("ASAN_OPTIONS");
          setenv ("ASAN_OPTIONS",
                  (std::string (asan ? asan : "") + ":verify_asan_link_order=0").c_str (), 1);
        }
      alarm (120);
      std::vector<char *> args;
      for (const std::string &a : argv)
        args.push_back (const_cast<char *> (a.c_str ()));
      args.push_back (nullptr);
      execv (args[0], args.data ());
      _exit (127);
    }
  int status = 0;
  waitpid (pid, &status, 0);
  Ended e;
  e.status = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
  e.err = fixture::slurp (log);
  return e;
}

class HostilePrograms : public testing::Test {
protected:
  /* Inputs every case may name, made once: a disc image, a clip that is
     converted, pictures, a PNG declaring 16000 x 16000 (a few hundred
     bytes). */
  static void SetUpTestSuite ()
  {
    shared_ = new ScratchDir;
    const std::string d = shared_->dir ();
    shared_->write ("bomb.png", fixture::png_declaring (16000, 16000));
    const std::vector<uint8_t> grey (16 * 16 * 3, 128);
    for (int i = 1; i <= 70; i++)
      ASSERT_TRUE (fixture::write_png (grey, 16, 16, d + "/pic-" + std::to_string (i) + ".png"));
    ASSERT_TRUE (fixture::write_clip (
      { "mp4", AV_CODEC_ID_MPEG4, 160, 120, { 25, 1 }, AV_CODEC_ID_AAC, 48000, 1.0 },
      d + "/clip.mp4"));
    const Ended made = run_bounded (
      d, { ORVALEN, "-q", "-t", "vcd2", "-o", "disc", "--segment=pic-1.png", stream () },
      d + "/log");
    ASSERT_EQ (made.status, 0) << made.err;
  }
  static void TearDownTestSuite ()
  {
    delete shared_;
    shared_ = nullptr;
  }
  static std::string in (const std::string &name) { return shared_->path (name); }
  static std::string stream () { return test_data ("vcd_ntsc.mpg"); }

  static ScratchDir *shared_;
};

ScratchDir *HostilePrograms::shared_ = nullptr;

struct Case {
  const char *name;
  std::function<void (ScratchDir &)> setup; /* what stands in the directory before */
  std::vector<std::string> argv;
  int status;                 /* the exit status, or 128 + the signal */
  std::string message;        /* the last line of standard error; "": not checked */
  std::set<std::string> made; /* what the run adds (as listing() shows it) */
  std::set<std::string> gone = {};
  int interrupt_at = 0;
  std::vector<std::string> env = {};
};

void link_to (ScratchDir &s, const std::string &target, const std::string &name)
{
  ASSERT_EQ (symlink (target.c_str (), s.path (name).c_str ()), 0) << name;
}

void make_dir (ScratchDir &s, const std::string &name)
{
  ASSERT_EQ (mkdir (s.path (name).c_str (), 0700), 0) << name;
}

void run_cases (const std::vector<Case> &cases)
{
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.name);
      ScratchDir logs, work;
      if (c.setup)
        c.setup (work);
      std::set<std::string> want = listing (work.dir ());
      const Ended e = run_bounded (work.dir (), c.argv, logs.path ("err"), c.interrupt_at, c.env);
      EXPECT_EQ (e.status, c.status) << e.err;
      if (!c.message.empty ())
        {
          EXPECT_EQ (e.last_line (), c.message) << e.err;
        }
      for (const std::string &g : c.gone)
        EXPECT_EQ (want.erase (g), 1u) << g;
      want.insert (c.made.begin (), c.made.end ());
      EXPECT_EQ (listing (work.dir ()), want);
    }
}

const int INTERRUPTED = 128 + SIGINT;

TEST_F (HostilePrograms, PicturesAreRefusedByTheSizeTheyDeclare)
{
  const std::string bomb = in ("bomb.png"),
                    TOO_LARGE = "the picture is larger than 8192 x 8192 pixels";
  auto description = [&] (const std::string &segment, const std::string &menu) {
    return [=] (ScratchDir &s) {
      s.write ("d.xml",
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<videocd type=\"vcd2.0\">\n"
                 + (segment.empty ()
                      ? ""
                      : "<segments><segment id=\"s\" src=\"" + segment + "\"/></segments>\n")
                 + "<sequences><sequence id=\"t\" src=\"" + stream () + "\"/></sequences>\n"
                 + (menu.empty () ? "" : "<menu background=\"" + menu + "\"/>\n") + "</videocd>\n");
    };
  };
  run_cases ({
    { "a segment",
      nullptr,
      { ORVALEN, "-q", "-t", "vcd2", "-o", "out", "--segment=" + bomb, stream () },
      1,
      "orvalen: " + bomb + ": " + TOO_LARGE,
      {} },
    { "a menu background",
      nullptr,
      { ORVALEN, "-q", "-t", "vcd2", "-o", "out", "--menu", "--menu-background=" + bomb,
        stream () },
      1,
      "orvalen: --menu: " + bomb + ": " + TOO_LARGE,
      {} },
    { "a track",
      nullptr,
      { ORVALEN, "-q", "-t", "vcd2", "-o", "out", bomb },
      1,
      "orvalen: " + bomb + ": " + TOO_LARGE,
      {} },
    { "a described segment",
      description (bomb, ""),
      { TENNICK, "-q", "--build", "d.xml", "-o", "out" },
      1,
      "tennick: d.xml:3: " + TOO_LARGE,
      {} },
    { "a described menu background",
      description ("", bomb),
      { TENNICK, "-q", "--build", "d.xml", "-o", "out" },
      1,
      "tennick: d.xml:4: " + bomb + ": " + TOO_LARGE,
      {} },
    /* a missing file an option names: refused alike, before any work */
    { "a missing menu background",
      nullptr,
      { ORVALEN, "-q", "-t", "vcd2", "-o", "out", "--menu", "--menu-background=missing.png",
        stream () },
      1,
      "orvalen: missing.png: No such file or directory",
      {} },
    { "a missing described menu background",
      description ("", "missing.png"),
      { TENNICK, "-q", "--build", "d.xml", "-o", "out" },
      1,
      "tennick: d.xml:4: missing file 'missing.png'",
      {} },
  });
}

TEST_F (HostilePrograms, OutputsThatAreNoRegularFilesAreNeverReplaced)
{
  const std::string cue = in ("disc.cue");
  run_cases ({
    { "--repair onto a link",
      [] (ScratchDir &s) {
        s.write ("target", "mine");
        link_to (s, "target", "copy.bin");
      },
      { MARLO, "--verify=" + cue, "--repair=copy.bin" },
      2,
      "marlo: copy.bin: not a regular file (a symbolic link), not replaced",
      {} },
    { "--repair onto a FIFO",
      [] (ScratchDir &s) { ASSERT_EQ (mkfifo (s.path ("copy.bin").c_str (), 0600), 0); },
      { MARLO, "--verify=" + cue, "--repair=copy.bin" },
      2,
      "marlo: copy.bin: not a regular file (a FIFO), not replaced",
      {} },
    { "--repair onto a device through a link",
      [] (ScratchDir &s) { link_to (s, "/dev/null", "null.bin"); },
      { MARLO, "--verify=" + cue, "--repair=null.bin" },
      2,
      "marlo: null.bin: not a regular file (a symbolic link), not replaced",
      {} },
    { "--toc onto a link",
      [] (ScratchDir &s) { link_to (s, "/dev/null", "out.toc"); },
      { ORVALEN, "-q", "-t", "vcd2", "-o", "out", "--toc", stream () },
      1,
      "orvalen: cannot write `out.toc': not a regular file (a symbolic link), not replaced",
      {} },
    { "--html onto a link",
      [] (ScratchDir &s) {
        make_dir (s, "rep");
        s.write ("page", "mine");
        link_to (s, "../page", "rep/index.html");
      },
      { MARLO, "--html=rep", cue },
      1,
      "marlo: rep: cannot write rep/index.html: not a regular file (a symbolic link), not "
      "replaced",
      {} },
    { "a rip onto a link, --force or not",
      [] (ScratchDir &s) {
        make_dir (s, "rip");
        link_to (s, "/dev/null", "rip/videocd.xml");
      },
      { TENNICK, "-q", "--input=" + cue, "--output-dir=rip", "--force" },
      1,
      "tennick: rip/videocd.xml: not a regular file (a symbolic link), not replaced",
      {} },
    /* a kept stream takes the next free name: a dangling link is not free */
    { "--keep-converted beside a dangling link",
      [] (ScratchDir &s) {
        make_dir (s, "keep");
        link_to (s, "nowhere", "keep/clip.mpg");
      },
      { ORVALEN, "-q", "-t", "vcd2", "-o", "out", "--keep-converted=keep", in ("clip.mp4") },
      0,
      "",
      { "out.bin", "out.cue", "keep/clip-2.mpg" } },
  });
}

TEST_F (HostilePrograms, AnInterruptedRunLeavesNothingBehind)
{
  const std::string cue = in ("disc.cue");
  auto made_dirs = [] (std::vector<std::string> names) {
    return [names] (ScratchDir &s) {
      for (const std::string &n : names)
        make_dir (s, n);
    };
  };
  std::vector<std::string> segments { ORVALEN, "-q", "-t", "vcd2", "-o", "out" };
  for (int i = 1; i <= 70; i++)
    segments.push_back ("--segment=" + in ("pic-" + std::to_string (i) + ".png"));
  segments.push_back (stream ());
  run_cases ({
    { "marlo --html",
      made_dirs ({ "rep" }),
      { MARLO, "--html=rep", cue },
      INTERRUPTED,
      "",
      {},
      {},
      1 },
    { "marlo --repair",
      nullptr,
      { MARLO, "--verify=" + cue, "--repair=copy.bin" },
      INTERRUPTED,
      "",
      {},
      {},
      1 },
    { "tennick's rip",
      made_dirs ({ "rip" }),
      { TENNICK, "-q", "--input=" + cue, "--output-dir=rip" },
      INTERRUPTED,
      "",
      {},
      {},
      1 },
    /* the first still of the menu about to be moved into its directory, the
       clip converted */
    { "orvalen --menu",
      made_dirs ({ "tmp" }),
      { ORVALEN, "-q", "-t", "vcd2", "-o", "out", "--menu", in ("clip.mp4") },
      INTERRUPTED,
      "",
      {},
      {},
      1,
      { "TMPDIR=tmp" } },
    /* seventy temporaries, more than a fixed table of 64 held */
    { "orvalen with 70 stills", nullptr, segments, INTERRUPTED, "", {}, {}, 70 },
  });
}

TEST_F (HostilePrograms, WhatAKilledRunLeftIsRemovedByTheNext)
{
  const pid_t dead = fork ();
  if (dead == 0)
    _exit (0);
  waitpid (dead, nullptr, 0);
  const std::string tag = ".strand-" + std::to_string (dead);
  run_cases ({
    { "temporaries and a lock file of a killed run",
      [&] (ScratchDir &s) {
        s.write (tag + "-a1B2c3.clip.mpg", "converted");
        s.write (tag + "-Zz9900.bin", "copy");
        make_dir (s, tag + "-QwErTy");
        s.write (tag + "-QwErTy/f000000", "ripped");
        s.write (".old.strand-lock", std::to_string (dead));
      },
      { ORVALEN, "-q", "-t", "vcd2", "-o", "out", stream () },
      0,
      "",
      { "out.bin", "out.cue" },
      { tag + "-a1B2c3.clip.mpg", tag + "-Zz9900.bin", tag + "-QwErTy/", tag + "-QwErTy/f000000",
        ".old.strand-lock" } },
  });
}

/* The first run holds the name while it reads its stream from a FIFO; the
   second, of either program, is refused at once; the first then ends as
   if alone. */
TEST_F (HostilePrograms, TwoRunsOnOneNameTheSecondIsRefused)
{
  ScratchDir logs, work;
  ASSERT_EQ (mkfifo (work.path ("stream").c_str (), 0600), 0);
  work.write ("d.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<videocd type=\"vcd2.0\">"
                       "<sequences><sequence id=\"t\" src=\""
                         + stream () + "\"/></sequences></videocd>\n");
  const pid_t first = fork ();
  ASSERT_GE (first, 0);
  if (first == 0)
    {
      const int fifo = open (work.path ("stream").c_str (), O_RDONLY);
      const int err = open (logs.path ("first").c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2 (fifo, 0);
      dup2 (err, 2);
      if (chdir (work.dir ().c_str ()) == 0)
        execl (ORVALEN.c_str (), "orvalen", "-q", "-t", "vcd2", "-o", "same", "-",
               (char *) nullptr);
      _exit (127);
    }
  const int feed = open (work.path ("stream").c_str (), O_WRONLY);
  ASSERT_GE (feed, 0);
  /* the moment: the lock file is there (the run waits for its stream) */
  const std::string lock = work.path (".same.strand-lock");
  for (int i = 0; i < 12000 && access (lock.c_str (), F_OK) != 0; i++)
    usleep (10000);
  ASSERT_EQ (access (lock.c_str (), F_OK), 0);
  const std::string busy = "same is being written by another run (process " + std::to_string (first)
                           + "); try again when it has ended";
  Ended second = run_bounded (work.dir (), { ORVALEN, "-q", "-t", "vcd2", "-o", "same", stream () },
                              logs.path ("err"));
  EXPECT_EQ (second.status, 1);
  EXPECT_EQ (second.last_line (), "orvalen: " + busy);
  second = run_bounded (work.dir (), { TENNICK, "-q", "--build", "d.xml", "-o", "same" },
                        logs.path ("err"));
  EXPECT_EQ (second.status, 1);
  EXPECT_EQ (second.last_line (), "tennick: " + busy);

  const std::vector<unsigned char> bytes = read_file (stream ());
  EXPECT_EQ (write (feed, bytes.data (), bytes.size ()), ssize_t (bytes.size ()));
  close (feed);
  int status = 0;
  waitpid (first, &status, 0);
  EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << status;
  EXPECT_EQ (listing (work.dir ()),
             (std::set<std::string> { "d.xml", "same.bin", "same.cue", "stream|" }));
}

} // namespace
