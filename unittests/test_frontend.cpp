/* The front ends' shared helpers: log handler, option parsing, progress
   display and staged output files. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <cdio/logging.h>

#include "authoring.h"
#include "frontend.h"
#include "logging.h"
#include "pbc.h"
#include "support.h"
#include "temp_dir.h"

namespace {

// Returns void because ASSERT_NE needs it; a failed open therefore leaves this helper and not the
// test that called it.
void write_text (const std::string &path, const std::string &text)
{
  FILE *f = fopen (path.c_str (), "w");
  ASSERT_NE (f, nullptr) << path;
  fputs (text.c_str (), f);
  fclose (f);
}

// A file that cannot be opened reads as "", the same as an empty one, so tests that care about
// existence also look at the directory's entries.
std::string read_text (const std::string &path)
{
  std::string text;
  if (FILE *f = fopen (path.c_str (), "r"))
    {
      // An int, so that a 0xFF byte is not taken for EOF.
      int c;
      while ((c = fgetc (f)) != EOF)
        text += (char) c;
      fclose (f);
    }
  return text;
}

// The front end keeps its program name, remembered error, verbosity and muting in process-wide
// state, so each test starts from the values set here. The chosen fatal warnings are not among
// them.
class FrontendTest : public testing::Test {
protected:
  void SetUp () override
  {
    fe::init ("prog");
    fe::log_clear ();
    fe::set_verbosity (0);
    fe::set_muted (false);
  }
  void TearDown () override
  {
    // Hands both libraries back to their default handlers, so later tests outside this fixture do
    // not log through the front end.
    vcd_log_install_handler (default_vcd_log_handler);
    cdio_log_set_handler (cdio_default_log_handler);
  }
};

/* ---- Log handler -------------------------------------------------------- */

TEST_F (FrontendTest, WarningsAreShownErrorsRememberedAndTheFirstKept)
{
  // Of four messages one reaches stderr. Errors are held back for the caller to report, the first
  // is kept without its newline, and a warning that follows an error is dropped, as it may be a
  // mere consequence.
  testing::internal::CaptureStderr ();
  vcd_log_warn ("stream is odd");
  vcd_log_error ("first problem\n");
  vcd_log_error ("second problem");
  vcd_log_warn ("stream shorter than expected");
  std::string err = testing::internal::GetCapturedStderr ();
  EXPECT_EQ (err, "prog: warning: stream is odd\n");
  EXPECT_TRUE (fe::log_failed ());
  EXPECT_EQ (fe::log_error (), "first problem");

  testing::internal::CaptureStderr ();
  // The return value is 1 and the report joins the program, the given name and the remembered
  // error. Reporting does not forget the error; log_clear does.
  EXPECT_EQ (fe::fail_logged ("x.mpg"), 1);
  EXPECT_EQ (testing::internal::GetCapturedStderr (), "prog: x.mpg: first problem\n");
  fe::log_clear ();
  EXPECT_FALSE (fe::log_failed ());
  EXPECT_EQ (fe::log_error (), "");
}

TEST_F (FrontendTest, AFailedAssertionIsAnErrorAndTheCallerGoesOn)
{
  bool went_on = false;
  // The failed assertion arrives as an error message and control returns here, so code after an
  // assertion must expect to run with the condition false.
  vcd_assert (1 == 2);
  went_on = true;
  EXPECT_TRUE (went_on);
  EXPECT_TRUE (fe::log_failed ());
  // rfind with position 0 is a prefix test. The file path and line in the middle of the message
  // are left open, since they vary with the build and with edits.
  EXPECT_EQ (fe::log_error ().rfind ("internal error: file ", 0), 0u) << fe::log_error ();
  EXPECT_NE (fe::log_error ().find ("(1 == 2)"), std::string::npos);
}

TEST_F (FrontendTest, VerbosityAndMutingDecideWhatIsShown)
{
  // Each level adds to the one below: 0 shows warnings, 1 adds plain information without a level
  // word, 2 adds debug text. Muting overrides even level 2.
  struct Case {
    int verbosity;
    bool muted;
    const char *expected;
  } cases[] = {
    { 0, false, "prog: warning: w\n" },
    { 1, false, "prog: i\nprog: warning: w\n" },
    { 2, false, "prog: debug: d\nprog: i\nprog: warning: w\n" },
    { 2, true, "" },
  };
  for (const Case &c : cases)
    {
      fe::set_verbosity (c.verbosity);
      fe::set_muted (c.muted);
      testing::internal::CaptureStderr ();
      vcd_log_debug ("d");
      vcd_log_info ("i");
      vcd_log_warn ("w");
      EXPECT_EQ (testing::internal::GetCapturedStderr (), c.expected)
        << "verbosity " << c.verbosity << " muted " << c.muted;
    }
  // Muting affects display alone: an error logged while muted still makes the run count as failed.
  fe::set_muted (true);
  vcd_log_error ("still counts");
  EXPECT_TRUE (fe::log_failed ());
}

TEST_F (FrontendTest, ChosenWarningsCountAsErrors)
{
  // The text is matched as a part of the message, so the stream number in front of it does not
  // matter. A match is remembered as an error instead of being printed; the shorter-stream warning
  // does not match and is shown as usual.
  fe::set_fatal_warnings ({ "not supported by this VCD type" });
  testing::internal::CaptureStderr ();
  vcd_log_warn ("mpeg stream shorter than 75 sectors");
  vcd_log_warn ("audio stream #1 not supported by this VCD type");
  EXPECT_EQ (testing::internal::GetCapturedStderr (),
             "prog: warning: mpeg stream shorter than 75 sectors\n");
  EXPECT_EQ (fe::log_error (), "audio stream #1 not supported by this VCD type");
  // Emptied by hand because the fixture's SetUp does not do it; tests that run later in this
  // process would otherwise inherit the list.
  fe::set_fatal_warnings ({});
}

TEST_F (FrontendTest, LibcdioMessagesAreShownAndRememberedAlike)
{
  testing::internal::CaptureStderr ();
  // Messages from libcdio take the same route as the program's own. This one also gains an
  // explanation after the colon, which libcdio did not supply.
  cdio_warn ("string '%s' fails d-character constraint", "my disc");
  EXPECT_EQ (testing::internal::GetCapturedStderr (),
             "prog: warning: string 'my disc' fails d-character constraint: an ISO 9660 name"
             " allows only A-Z, 0-9 and _ (no spaces)\n");
  cdio_error ("cannot read");
  EXPECT_EQ (fe::log_error (), "cannot read");
}

TEST_F (FrontendTest, VersionCarriesTheProgramName)
{
  testing::internal::CaptureStdout ();
  EXPECT_EQ (fe::print_version (), 0);
  std::string out = testing::internal::GetCapturedStdout ();
  // Checks just the first line, as a prefix, so the text that follows may change freely.
  EXPECT_EQ (out.rfind ("prog (Tamsk Orvalen) 0.7.23\n", 0), 0u) << out;
}

/* ---- Options ------------------------------------------------------------ */

TEST_F (FrontendTest, GetoptGivesOneLineForEveryKindOfMistake)
{
  // quiet and quick share the letters "qui", which is what makes the abbreviation --qui ambiguous
  // in the cases below.
  static const struct option longopts[] = {
    { "type", required_argument, nullptr, 't' },
    { "quiet", no_argument, nullptr, 'q' },
    { "quick", no_argument, nullptr, 'k' },
    { "help", no_argument, nullptr, 'h' },
    { nullptr, 0, nullptr, 0 },
  };
  struct Case {
    std::vector<std::string> args;
    const char *message; /* nullptr: every option accepted */
  } cases[] = {
    { { "--type=svcd", "--quiet", "-t", "vcd2" }, nullptr },
    { { "--bogus" }, "prog: unrecognized option '--bogus' (see 'prog --help')\n" },
    { { "--qui" }, "prog: option '--qui' is ambiguous (see 'prog --help')\n" },
    { { "--type" }, "prog: option '--type' needs a value (see 'prog --help')\n" },
    { { "--quiet=yes" }, "prog: option '--quiet' takes no value (see 'prog --help')\n" },
    { { "-t" }, "prog: option '-t' needs a value (see 'prog --help')\n" },
    { { "-x" }, "prog: unrecognized option '-x' (see 'prog --help')\n" },
    { { "--quiet", "-xq" }, "prog: unrecognized option '-x' (see 'prog --help')\n" },
  };
  for (const Case &c : cases)
    {
      std::vector<std::string> args = { "prog" };
      args.insert (args.end (), c.args.begin (), c.args.end ());
      std::vector<char *> argv;
      // argv points into the strings of args, so args must be complete before this loop: a later
      // insertion could move the strings and leave the pointers dangling. The characters must be
      // writable, as getopt takes char pointers.
      for (std::string &a : args)
        argv.push_back (&a[0]);
      // The closing null is not part of the count, which is taken from args.size ().
      argv.push_back (nullptr);
      optind = 0; /* glibc: start over, fully reinitialised */
      testing::internal::CaptureStderr ();
      int opt, errors = 0;
      // Runs to the end of the options, so errors counts the '?' results. For "-xq" the x gives
      // one and the q after it is still accepted, hence one message and not two.
      while ((opt = fe::getopt ((int) args.size (), argv.data (), "t:qkh", longopts)) != -1)
        errors += opt == '?';
      std::string err = testing::internal::GetCapturedStderr ();
      EXPECT_EQ (errors, c.message ? 1 : 0) << c.args[0];
      EXPECT_EQ (err, c.message ? c.message : "") << c.args[0];
    }
}

TEST_F (FrontendTest, NumbersAreWholeAndInRange)
{
  // The range is 0 to 300 in each case, so 300 and 301 sit on either side of the limit. Several
  // refused texts are ones strtoul would take: it skips the blank in " 1", accepts "+5" and wraps
  // "-1" to a huge value. The last number does not fit an unsigned long.
  struct Case {
    const char *text;
    bool ok;
    unsigned long value;
  } cases[] = {
    { "0", true, 0 },    { "300", true, 300 }, { "301", false, 0 },
    { "", false, 0 },    { "-1", false, 0 },   { "+5", false, 0 },
    { "12x", false, 0 }, { " 1", false, 0 },   { "99999999999999999999999", false, 0 },
  };
  for (const Case &c : cases)
    {
      // 4242 lies outside the range, so finding it afterwards proves that a refused text left the
      // caller's value alone.
      unsigned long v = 4242;
      testing::internal::CaptureStderr ();
      bool ok = fe::parse_uint ("--pregap", c.text, 0, 300, &v);
      std::string err = testing::internal::GetCapturedStderr ();
      EXPECT_EQ (ok, c.ok) << c.text;
      EXPECT_EQ (v, c.ok ? c.value : 4242) << c.text;
      if (!c.ok)
        {
          EXPECT_EQ (err, std::string ("prog: invalid --pregap '") + c.text
                            + "': expected a whole number from 0 to 300 (see 'prog --help')\n");
        }
    }
}

TEST_F (FrontendTest, TrackTimesAndPairs)
{
  // Tracks 1 to 3 are allowed, so "0:5" and "4:5" miss by one on each side. Seconds may be ".25"
  // or "1e2", but nan, inf, hexadecimal and the overflowing 1e999, all of which strtod would read,
  // are refused. "1:2:3" and "1:5s" fail on what is left over after the number.
  struct Case {
    const char *text;
    bool ok;
    unsigned track;
    double seconds;
  } cases[] = {
    { "1:0", true, 1, 0.0 },     { "2:30.5", true, 2, 30.5 }, { "3:.25", true, 3, 0.25 },
    { "1:1e2", true, 1, 100.0 }, { "0:5", false, 0, 0 },      { "4:5", false, 0, 0 },
    { ":5", false, 0, 0 },       { "1:", false, 0, 0 },       { "1:-2", false, 0, 0 },
    { "1:nan", false, 0, 0 },    { "1:inf", false, 0, 0 },    { "1:1e999", false, 0, 0 },
    { "1:0x10", false, 0, 0 },   { "1:5s", false, 0, 0 },     { "1", false, 0, 0 },
    { "a:5", false, 0, 0 },      { "1:2:3", false, 0, 0 },
  };
  for (const Case &c : cases)
    {
      // 77 is no valid track, so it shows below whether a refused text changed the result.
      unsigned track = 77;
      double seconds = -1;
      testing::internal::CaptureStderr ();
      bool ok = fe::parse_track_time ("--entry", c.text, 1, 3, &track, &seconds);
      std::string err = testing::internal::GetCapturedStderr ();
      EXPECT_EQ (ok, c.ok) << c.text;
      if (c.ok)
        {
          EXPECT_EQ (track, c.track) << c.text;
          EXPECT_DOUBLE_EQ (seconds, c.seconds) << c.text;
        }
      else
        {
          EXPECT_EQ (track, 77u);
          EXPECT_EQ (err, std::string ("prog: invalid --entry '") + c.text
                            + "': expected TRACK:SECONDS with TRACK from 1 to 3"
                              " (see 'prog --help')\n");
        }
    }

  std::string left, right;
  // The split is at the first '=', so the right side may hold more of them: here it is "x=y.txt".
  EXPECT_TRUE (fe::parse_pair ("--add-file", "DATA/A.TXT=x=y.txt", '=', &left, &right));
  EXPECT_EQ (left, "DATA/A.TXT");
  EXPECT_EQ (right, "x=y.txt");
  // Captured merely to keep the three expected complaints out of the test's output; their wording
  // is not checked. Both sides must be non-empty and the separator present.
  testing::internal::CaptureStderr ();
  for (const char *bad : { "=file", "PATH=", "PATH" })
    EXPECT_FALSE (fe::parse_pair ("--add-file", bad, '=', &left, &right)) << bad;
  testing::internal::GetCapturedStderr ();
  double s;
  EXPECT_TRUE (fe::parse_seconds ("--pause", "2.5", &s));
  EXPECT_DOUBLE_EQ (s, 2.5);
}

/* ---- Progress ----------------------------------------------------------- */

TEST (ProgressText, ShowsPercentSectorsRateAndTimeLeft)
{
  /* 1200 of 2400 sectors of 2352 bytes in 2 s: 1.35 MB/s, 2 s to go. */
  EXPECT_EQ (fe::progress_text (1200, 2400, 2352, 2.0, true),
             "[##########..........]  50%  1200/2400 sectors  1.3 MB/s  0:02 left");
  // The rate counts a MB as 1048576 bytes: 1200 * 2352 / 2 is 1411200 bytes per second, or 1.346,
  // shown as 1.3. With a million bytes it would read 1.4.
  EXPECT_EQ (fe::progress_text (1200, 2400, 2352, 2.0, false),
             "50% (1200/2400 sectors, 1.3 MB/s, 0:02 left)");
  /* Too early for a rate, and more done than the total is shown as all. */
  EXPECT_EQ (fe::progress_text (10, 2400, 2352, 0.1, false), "0% (10/2400 sectors)");
  // 3000 is cut to the total of 2400 before the percentage, the bar and the count are made, so
  // none of them passes 100%.
  EXPECT_EQ (fe::progress_text (3000, 2400, 2352, 0.1, true),
             "[####################] 100%  2400/2400 sectors");
  // A total of zero counts as finished, and no rate or time left is given although five seconds
  // have passed.
  EXPECT_EQ (fe::progress_text (0, 0, 2352, 5, false), "100% (0/0 sectors)");
  /* An hour and more to go. */
  EXPECT_EQ (fe::progress_text (1, 3601, 2352, 1.0, false),
             "0% (1/3601 sectors, 0.0 MB/s, 1:00:00 left)");
}

/* Progress written into memory, on a clock the test moves. */
struct ProgressRig {
  // buf and size must stay declared before out: members are initialised in that order, and
  // open_memstream stores into both. With out first, their own initialisers would overwrite what
  // it stored.
  char *buf = nullptr;
  size_t size = 0;
  FILE *out = open_memstream (&buf, &size);
  double now = 100.0;
  // The returned function holds a pointer to this rig, so the rig has to outlive the Progress that
  // uses it. The tests declare the rig first for that reason.
  std::function<double ()> clock ()
  {
    return [this] { return now; };
  }
  std::string text ()
  {
    // open_memstream brings buf and size up to date only on a flush or close, and a later write
    // may move the buffer, so the text is copied out.
    fflush (out);
    return std::string (buf, size);
  }
  ~ProgressRig ()
  {
    // The stream is closed first because it still uses the buffer; once closed, the memory is the
    // caller's to free.
    fclose (out);
    free (buf);
  }
};

TEST_F (FrontendTest, PlainLinesComeEveryFiveSecondsAndAtTheEnd)
{
  ProgressRig rig;
  {
    fe::Progress p ("writing", 1000, 2352, fe::ProgressStyle::lines, rig.out, rig.clock ());
    // The clock starts at 100. Nothing is printed now or at 104.9, since five seconds have not
    // gone by.
    p.update (10);
    rig.now += 4.9;
    p.update (400);
    EXPECT_EQ (rig.text (), "");
    rig.now += 0.1;
    // At 105 the interval is complete: 500 sectors in 5 s are 100 a second, so the other 500 need
    // 5 s, and 235200 bytes per second round to 0.2 MB/s.
    p.update (500);
    rig.now += 1;
    // Just one second after the last line, so this count is passed over. The total is reported at
    // once, whatever the interval.
    p.update (600);
    p.update (1000);
    p.finish ();
    // A second finish, and the destructor after it, must not repeat the last line.
    p.finish ();
  }
  EXPECT_EQ (rig.text (), "prog: writing: 50% (500/1000 sectors, 0.2 MB/s, 0:05 left)\n"
                          "prog: writing: 100% (1000/1000 sectors, 0.4 MB/s, 0:00 left)\n");
}

TEST_F (FrontendTest, ABarIsRedrawnInPlaceAndMakesRoomForMessages)
{
  ProgressRig rig;
  fe::Progress p ("writing", 100, 2352, fe::ProgressStyle::bar, rig.out, rig.clock ());
  p.update (0);
  // The bar begins with a carriage return and has no newline, so the next drawing goes over it on
  // the same terminal line.
  std::string first = "\rwriting: [....................]   0%  0/100 sectors";
  EXPECT_EQ (rig.text (), first);
  rig.now += 0.05;
  p.update (50); /* too soon */
  EXPECT_EQ (rig.text (), first);
  p.clear ();
  // Erasing returns to the start, overwrites with blanks and returns again. The blanks number one
  // less than the string, as its leading carriage return takes no column.
  EXPECT_EQ (rig.text (), first + "\r" + std::string (first.size () - 1, ' ') + "\r");
  // Warnings go to stderr while the bar goes to rig.out, so the two texts can be checked apart.
  testing::internal::CaptureStderr ();
  vcd_log_warn ("odd"); /* the bar in rig.out is erased before it; already is */
  EXPECT_EQ (testing::internal::GetCapturedStderr (), "prog: warning: odd\n");
  // Just growth is checked here, not the exact drawing.
  size_t before = rig.text ().size ();
  p.update (60); /* drawn again at once after a clear */
  EXPECT_GT (rig.text ().size (), before);
  p.finish ();
  // The newline leaves the finished bar standing and puts later output on a line of its own.
  EXPECT_EQ (rig.text ().back (), '\n');
}

TEST_F (FrontendTest, QuietShowsNothing)
{
  ProgressRig rig;
  {
    fe::Progress p ("writing", 100, 2352, fe::ProgressStyle::none, rig.out, rig.clock ());
    p.update (10);
    // Long past the line interval and then at the total, the two occasions on which the lines
    // style prints; the none style stays silent at both.
    rig.now += 100;
    p.update (100);
    p.finish ();
  }
  EXPECT_EQ (rig.text (), "");
  EXPECT_EQ (fe::progress_style (true), fe::ProgressStyle::none);
}

/* ---- Staged output ------------------------------------------------------ */

TEST_F (FrontendTest, StagedFilesAppearOnlyOnCommit)
{
  TempDir dir;
  std::string bin = dir.path () + "/disc.bin", cue = dir.path () + "/disc.cue";
  // An older sheet is in place, so the test can tell replacing it at commit from touching it
  // earlier.
  write_text (cue, "old");
  {
    fe::StagedOutput out;
    std::string tb = out.stage (bin), tc = out.stage (cue);
    ASSERT_NE (tb, "");
    // Staging the same name twice gives the same path back and does not start a second file.
    EXPECT_EQ (out.stage (bin), tb);
    /* Same directory and own names: relative references between them hold. */
    EXPECT_EQ (tb.substr (0, tb.rfind ('/')), tc.substr (0, tc.rfind ('/')));
    EXPECT_EQ (tb.substr (tb.rfind ('/')), "/disc.bin");
    write_text (tb, "image");
    write_text (tc, "sheet");
    EXPECT_EQ (read_text (cue), "old");
    EXPECT_TRUE (out.commit ());
  }
  // Looked at after the StagedOutput is gone: its destructor must leave committed files alone, and
  // nothing temporary may remain beside them.
  EXPECT_EQ (dir.entries (), (std::vector<std::string> { "disc.bin", "disc.cue" }));
  EXPECT_EQ (read_text (cue), "sheet");
  EXPECT_FALSE (fe::log_failed ());
}

TEST_F (FrontendTest, ErrorsNameTheFinalFilesNotTheStagedOnes)
{
  TempDir dir;
  fe::StagedOutput out;
  // out must still be alive when the message is logged: the path being logged is the staged one,
  // and the log handler puts the final name in its place.
  std::string staged = out.stage (dir / "a.bin");
  vcd_log_error ("cannot write `%s': File too large", staged.c_str ());
  EXPECT_EQ (fe::log_error (), "cannot write `" + (dir / "a.bin") + "': File too large");
}

TEST_F (FrontendTest, UncommittedFilesAreRemoved)
{
  TempDir dir;
  {
    fe::StagedOutput out;
    // Written but never committed, so leaving the scope has to delete both files and whatever
    // directory held them.
    write_text (out.stage (dir.path () + "/a.bin"), "half");
    write_text (out.stage (dir.path () + "/a.cue"), "half");
  }
  EXPECT_TRUE (dir.entries ().empty ());
}

TEST_F (FrontendTest, AFileThatWasNeverWrittenFailsTheCommit)
{
  TempDir dir;
  fe::StagedOutput out;
  write_text (out.stage (dir.path () + "/a.bin"), "x");
  // Staged but not created. The commit fails and names the file, yet a.bin, which was written,
  // still reaches its final place. A false result therefore does not mean that the directory is
  // unchanged.
  out.stage (dir.path () + "/b.cue");
  EXPECT_FALSE (out.commit ());
  EXPECT_TRUE (fe::log_failed ());
  EXPECT_NE (fe::log_error ().find ("b.cue"), std::string::npos) << fe::log_error ();
  EXPECT_EQ (dir.entries (), (std::vector<std::string> { "a.bin" }));
}

TEST_F (FrontendTest, PlacesThatCannotHoldTheFileAreRefused)
{
  TempDir dir;
  write_text (dir.path () + "/plain", "x");
  mkdir ((dir.path () + "/sub").c_str (), 0755);
  // These are refused when staged, before time is spent on writing: a missing parent, a parent
  // that is a plain file, an existing directory, and a name ending in a slash.
  struct Case {
    std::string path, error;
  } cases[] = {
    { dir.path () + "/missing/a.bin", "No such file or directory" },
    { dir.path () + "/plain/a.bin", "Not a directory" },
    { dir.path () + "/sub", "Is a directory" },
    { dir.path () + "/", "Is a directory" },
  };
  for (const Case &c : cases)
    {
      // Needed in each round because the first error is the one kept; without it the later cases
      // would be compared with the message of the first.
      fe::log_clear ();
      fe::StagedOutput out;
      EXPECT_EQ (out.stage (c.path), "") << c.path;
      EXPECT_NE (fe::log_error ().find (c.error), std::string::npos) << fe::log_error ();
    }
  // The refused attempts must leave no temporary entries behind.
  EXPECT_EQ (dir.entries (), (std::vector<std::string> { "plain", "sub" }));
}

TEST_F (FrontendTest, ASignalRemovesTheStagedFiles)
{
  TempDir dir;
  // The block runs in a child process that dies of the signal, so no destructor there can do the
  // cleaning; it has to happen in response to the signal. KilledBySignal also requires that the
  // process still ends by SIGTERM and not by a normal exit, so its parent sees the true cause.
  EXPECT_EXIT (
    {
      fe::StagedOutput out;
      write_text (out.stage (dir.path () + "/a.bin"), "half");
      raise (SIGTERM);
    },
    testing::KilledBySignal (SIGTERM), "");
  EXPECT_TRUE (dir.entries ().empty ());
}

/* ---- Names, inputs, dates and bounds ------------------------------------ */

TEST_F (FrontendTest, OutputsThatAreNoRegularFilesAreNeverReplaced)
{
  TempDir dir;
  write_text (dir.path () + "/target", "keep");
  // The link leads to a file with known content, so a write that followed it would show up as a
  // change of "keep".
  ASSERT_EQ (symlink ("target", (dir.path () + "/link.bin").c_str ()), 0);
  ASSERT_EQ (mkfifo ((dir.path () + "/fifo.bin").c_str (), 0644), 0);
  struct Case {
    std::string path, error;
  } cases[] = {
    { dir.path () + "/link.bin", "not a regular file (a symbolic link)" },
    { dir.path () + "/fifo.bin", "not a regular file (a FIFO)" },
    { "/dev/null", "not a regular file (a character device)" },
  };
  for (const Case &c : cases)
    {
      fe::log_clear ();
      fe::StagedOutput out;
      EXPECT_EQ (out.stage (c.path), "") << c.path;
      EXPECT_NE (fe::log_error ().find (c.error), std::string::npos) << fe::log_error ();
    }
  /* one that appears between staging and commit is not replaced either */
  {
    fe::log_clear ();
    fe::StagedOutput out;
    // The name is free when staged and becomes a link only afterwards, so commit has to look at
    // the destination again and not rely on the earlier check.
    write_text (out.stage (dir.path () + "/late.bin"), "new");
    ASSERT_EQ (symlink ("target", (dir.path () + "/late.bin").c_str ()), 0);
    EXPECT_FALSE (out.commit ());
    EXPECT_NE (fe::log_error ().find ("a symbolic link"), std::string::npos) << fe::log_error ();
  }
  EXPECT_EQ (read_text (dir.path () + "/target"), "keep");
  struct stat st;
  // lstat and not stat, which would follow the link and report on the target instead.
  ASSERT_EQ (lstat ((dir.path () + "/link.bin").c_str (), &st), 0);
  EXPECT_TRUE (S_ISLNK (st.st_mode));
  ASSERT_EQ (lstat ((dir.path () + "/fifo.bin").c_str (), &st), 0);
  EXPECT_TRUE (S_ISFIFO (st.st_mode));
  EXPECT_EQ (dir.entries (),
             (std::vector<std::string> { "fifo.bin", "late.bin", "link.bin", "target" }));
}

TEST_F (FrontendTest, OutputNamesThatNameNoFile)
{
  TempDir dir;
  mkdir ((dir.path () + "/sub").c_str (), 0755);
  // The second text is the problem, empty if the name can be used. "out/" is refused for its
  // ending alone and need not exist. "disc" is relative, so it is acceptable as long as the
  // working directory has no directory of that name.
  const std::pair<std::string, std::string> cases[] = {
    { "", "is empty" },
    { "out/", "ends in '/'" },
    { dir.path () + "/sub", "is a directory" },
    { dir.path () + "/sub/.", "is a directory" },
    { "..", "is a directory" },
    { "disc", "" },
    { dir.path () + "/sub/disc", "" },
  };
  for (const auto &c : cases)
    EXPECT_EQ (fe::output_name_problem (c.first), c.second) << c.first;
}

TEST_F (FrontendTest, InputsThatAreNoRegularFilesAreRefusedBeforeOpening)
{
  TempDir dir;
  write_text (dir.path () + "/plain", "x");
  ASSERT_EQ (mkfifo ((dir.path () + "/fifo").c_str (), 0644), 0);
  // devices is passed on to input_problem; the two FIFO cases show that setting it does not let a
  // FIFO through.
  struct Case {
    std::string path;
    bool devices;
    std::string problem;
  } cases[] = {
    { dir.path () + "/plain", false, "" },
    { dir.path () + "/none", false, "No such file or directory" },
    { dir.path (), false, "Is a directory" },
    { dir.path () + "/fifo", false, "not a regular file (a FIFO)" },
    { dir.path () + "/fifo", true, "not a regular file (a FIFO)" },
    { "/dev/null", false, "not a regular file (a character device)" },
    { "", false, "No such file or directory" },
  };
  /* a FIFO without a writer blocks open(): these return at once */
  for (const Case &c : cases)
    EXPECT_EQ (fe::input_problem (c.path, c.devices), c.problem) << c.path;
  std::string text;
  // The return value is the problem, or "" on success; the content comes back through the pointer.
  // 100 is the size bound, far above the one byte read here.
  EXPECT_NE (fe::read_bounded_file (dir.path () + "/fifo", 100, &text).find ("not a regular file"),
             std::string::npos);
  EXPECT_EQ (fe::read_bounded_file (dir.path () + "/plain", 100, &text), "");
  EXPECT_EQ (text, "x");
}

TEST (FrontendDates, OnlyTimesThatExist)
{
  // Edges of the calendar and of the type: the epoch itself, leap days in 2024 and in 2000, which
  // is a leap year because 400 divides it, and a second one past the range of a signed 32-bit
  // integer.
  const std::pair<const char *, int64_t> good[] = {
    { "1970-01-01T00:00:00Z", 0 },
    { "2001-02-03T04:05:06Z", 981173106 },
    { "2024-02-29T00:00:00Z", 1709164800 },
    { "2000-02-29T12:00:00Z", 951825600 },
    { "2038-01-19T03:14:08Z", 2147483648LL },
  };
  for (const auto &g : good)
    {
      int64_t t = -1;
      EXPECT_TRUE (fe::parse_utc_time (g.first, &t)) << g.first;
      EXPECT_EQ (t, g.second) << g.first;
    }
  // Days, months and times just outside their ranges, 1900 as a century without a leap day, the
  // second before the epoch, and wrong shapes. "+024" has the right width but a sign where a digit
  // belongs.
  for (const char *bad : { "2024-02-31T00:00:00Z", "2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z",
                           "2024-04-31T00:00:00Z", "2024-13-01T00:00:00Z", "2024-00-10T00:00:00Z",
                           "2024-01-00T00:00:00Z", "2024-01-01T24:00:00Z", "2024-01-01T00:60:00Z",
                           "1969-12-31T23:59:59Z", "2024-01-01 00:00:00Z", "2024-01-01T00:00:00",
                           "2024-1-01T00:00:00Z", "+024-01-01T00:00:00Z", "" })
    {
      // Has to be 7 still after the call: a refused text must not store a half-parsed time.
      int64_t t = 7;
      EXPECT_FALSE (fe::parse_utc_time (bad, &t)) << bad;
      EXPECT_EQ (t, 7) << bad;
    }
}

TEST (FrontendBounds, CrowdedTagsAreFoundWithTheirLine)
{
  const std::tuple<std::string, unsigned, int> cases[] = {
    { "<a x=\"1\" y=\"2\"/>", 2, 0 },
    { "<a x=\"1\" y=\"2\" z=\"3\"/>", 2, 1 },
    { "<a>\n<b\n x='1' y='2' z='3'/>", 2, 2 },
    { "<a x=\"=,=,=\" y='==='/>", 2, 0 },       /* quoted '=' count for nothing */
    { "<!-- <a x=1 y=2 z=3> -->\n<b/>", 2, 0 }, /* nor markup that is no tag */
    { "<?pi a=1 b=2 c=3?><![CDATA[<a x=1 y=2 z=3>]]>", 2, 0 },
    { "<a x=\"1", 2, 0 }, /* unterminated: the parser says so */
  };
  for (const auto &c : cases)
    EXPECT_EQ (fe::crowded_tag_line (std::get<0> (c), std::get<1> (c)), std::get<2> (c))
      << std::get<0> (c);
}

/* ---- The authoring run -------------------------------------------------- */

TEST (FrontendAuthoring, RefusesByCheckCodeAndWritesWhatItAccepts)
{
  // Outside the fixture, so the messages are caught here and can be checked by level.
  LogCapture log;
  TempDir dir;
  {
    // The inner scope ends the run before the directory is looked at. Its steps return "" on
    // success or the caller's label followed by the reason, so a refusal can be reported as it
    // stands, and the run goes on after one.
    fe::Authoring run;
    ASSERT_TRUE (run.stage (dir / "disc"));
    ASSERT_EQ (run.begin (VCD_TYPE_VCD2), "");
    /* the start-up banner is not shown */
    EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
    EXPECT_EQ (run.set_param ("--label", VCD_PARAM_VOLUME_LABEL, "DISC"), "");
    EXPECT_EQ (run.set_param ("--scan", VCD_PARAM_UPDATE_SCAN_OFFSETS, "true"),
               "--scan: parameter not applicable for vcd type");
    // Cleared so that the next check for warnings covers just the refused sequence.
    log.clear ();
    EXPECT_EQ (run.add_sequence ("here", test_data ("svcd_pal.mpg"), "track-1", ""),
               "here: this VCD type should not contain MPEG2 streams");
    EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ()) << "refused before the object warned";
    EXPECT_EQ (run.add_sequence ("there", dir / "none.mpg", "track-1", ""),
               "there: No such file or directory");
    EXPECT_EQ (run.add_sequence ("a", test_data ("vcd_ntsc.mpg"), "track-1", "entry-1"), "");
    // The same file may be used twice; what is refused is the id, which the sequence before it has
    // taken.
    EXPECT_EQ (run.add_sequence ("b", test_data ("vcd_ntsc.mpg"), "track-1", ""),
               "b: item id (track-1) exist already");
    // An empty id is accepted for an entry, while the sequence it refers to must exist.
    EXPECT_EQ (run.add_entry ("e", "track-1", 1.0, ""), "");
    EXPECT_EQ (run.add_entry ("e", "track-9", 1.0, ""), "e: sequence id `track-9' not found");
    EXPECT_EQ (run.add_segment ("s", test_data ("still.mpg"), "segment-1"), "");
    /* a refused list is freed by the run all the same */
    VcdPbcNode *list = vcd_pbc_new (VCD_PBC_END_LIST);
    // The id is already taken by the segment, which is what gets the list refused. It comes from
    // strdup because it is freed along with the list.
    list->id = strdup ("segment-1");
    EXPECT_NE (run.add_list ("l", list), "");
    EXPECT_EQ (run.add_file ("f", "DATA/NOTES.TXT", test_data ("still.mpg"), false, true), "");
    // One of the four sequences was accepted, and the refused ones must leave no trace in the list
    // of tracks.
    ASSERT_EQ (run.tracks ().size (), 1u);
    EXPECT_EQ (run.tracks ()[0].video, "MPEG-1 NTSC SIF 352x240 29.97 fps");
    EXPECT_EQ (run.write (0, true), "");
    EXPECT_GT (run.sectors (), 0);
  }
  // The single name "disc" became an image and a sheet, both still there after the run was
  // destroyed.
  EXPECT_EQ (dir.entries (), (std::vector<std::string> { "disc.bin", "disc.cue" }));
  // Rounded to whole seconds before the split: 89.5 becomes 90, so 1:30. A negative length is
  // shown as zero.
  EXPECT_EQ (fe::Authoring::minutes_text (89.5), "1:30");
  EXPECT_EQ (fe::Authoring::minutes_text (-1), "0:00");
}

TEST (FrontendAuthoring, ARunThatFailsLeavesNothing)
{
  LogCapture log;
  TempDir dir;
  {
    fe::Authoring run;
    ASSERT_TRUE (run.stage (dir / "disc"));
    ASSERT_EQ (run.begin (VCD_TYPE_SVCD), "");
    // This stream fits a VCD, as the test above shows, but is refused for an SVCD. The run then
    // ends without a write, and its destructor has to clear what staging set up.
    EXPECT_NE (run.add_sequence ("x", test_data ("vcd_ntsc.mpg"), "", ""), "");
  }
  EXPECT_TRUE (dir.entries ().empty ());
}

} // namespace
