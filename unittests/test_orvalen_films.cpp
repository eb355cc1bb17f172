/* orvalen and films: subtitles burned in (--subtitles), the disc filled
   (--fill, --two-pass). */
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/programs.h"

namespace {

// Runs the orvalen program through the shell on small clips that ffmpeg makes, and judges it by
// exit status, printed text and the image file left on disk. Each test owns a scratch directory,
// fills it first and then runs orvalen inside it, so inputs and outputs go by bare file names. The
// subtitle tests share one input maker, while the fill tests build clips whose length decides
// whether a disc can be filled.
const std::string ORVALEN = std::string (STRAND_BUILD_DIR) + "/frontends/cli/orvalen";

/* Runs orvalen in `dir' with `args'. */
fixture::Outcome orvalen (const fixture::ScratchDir &dir, const std::string &args)
{
  // Only the directory is quoted: `args' reaches the shell as it stands, so one string can carry
  // several options and file names.
  return fixture::run_in (dir, "cd " + fixture::shell_quoted (dir.dir ()) + " && " + ORVALEN + " "
                                 + args);
}

/* A stream that suits VCD 2.0 as it is, and a subtitle file for it. */
void make_inputs (const fixture::ScratchDir &dir)
{
  // The function returns void because gtest's ASSERT macros need that.
  fixture::Outcome made = fixture::run_in (
    dir, "cd " + fixture::shell_quoted (dir.dir ())
           + " && ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=4 -f lavfi "
             "-i sine=duration=4:sample_rate=44100 -target pal-vcd vcd.mpg");
  ASSERT_EQ (made.status, 0) << made.err;
  FILE *f = fopen (dir.path ("words.srt").c_str (), "w");
  ASSERT_TRUE (f);
  // The cue covers the first 3 of the clip's 4 seconds, and the blank line ends it.
  fputs ("1\n00:00:00,000 --> 00:00:03,000\nHello\n\n", f);
  fclose (f);
}

TEST (OrvalenSubtitles, ASuitingStreamIsConvertedWithThemAndTheSummarySaysSo)
{
  fixture::ScratchDir dir;
  make_inputs (dir);
  // The run without subtitles is the baseline: it shows that the conversion expected below comes
  // from --subtitles alone.
  fixture::Outcome plain = orvalen (dir, "-t vcd2 -o plain vcd.mpg");
  ASSERT_EQ (plain.status, 0) << plain.err;
  EXPECT_EQ (plain.out.find ("converted"), std::string::npos) << "taken as it is";

  fixture::Outcome check = orvalen (dir, "-t vcd2 --check --subtitles=words.srt vcd.mpg");
  EXPECT_EQ (check.status, 1) << "no longer taken as it is";
  EXPECT_NE (check.out.find ("subtitles            convert   words.srt"), std::string::npos)
    << check.out;

  fixture::Outcome r = orvalen (dir, "-t vcd2 -o subs --subtitles=words.srt vcd.mpg");
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("vcd.mpg (converted, subtitles burned in)"), std::string::npos) << r.out;
}

TEST (OrvalenSubtitles, MissingOnesAreRefusedInOneLine)
{
  fixture::ScratchDir dir;
  make_inputs (dir);
  // One case for each way to name subtitles: a file that is absent, a number taken as a stream of
  // the input, and a file that exists but holds only video and audio.
  struct Case {
    const char *args, *err;
  } const cases[] = {
    { "--subtitles=gone.srt vcd.mpg",
      "orvalen: --subtitles 'gone.srt': No such file or directory\n" },
    { "--subtitles=3 vcd.mpg", "orvalen: vcd.mpg: no subtitle stream 3\n" },
    { "--subtitles=vcd.mpg vcd.mpg", "orvalen: vcd.mpg: no text subtitles in vcd.mpg\n" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.args);
      fixture::Outcome r = orvalen (dir, std::string ("-q -t vcd2 -o out ") + c.args);
      EXPECT_EQ (r.status, 1);
      // The whole error text is compared, so one extra line from orvalen fails the case.
      EXPECT_EQ (r.err, c.err);
      struct stat st;
      EXPECT_NE (stat (dir.path ("out.bin").c_str (), &st), 0) << "nothing written";
    }
}

/* --fill on SVCD: 40 s of much detail on a 1-minute CD, coded in two passes
   at the rate that fills it; refused on VCD with what to do, and for files
   too long even at the lowest rate. */
TEST (OrvalenFill, SvcdFillsTheCd)
{
  fixture::ScratchDir dir;
  // Only 4 seconds are encoded; -stream_loop 9 then plays them ten times in all, giving 40 seconds
  // by copying.
  fixture::Outcome made = fixture::run_in (
    dir, "cd " + fixture::shell_quoted (dir.dir ())
           + " && ffmpeg -v error -y -f lavfi -i mandelbrot=size=128x96:rate=25 -f lavfi -i "
             "sine=sample_rate=44100 -t 4 -c:v libx264 -preset veryfast -crf 30 -c:a aac "
             "short.mkv && ffmpeg -v error -y -stream_loop 9 -i short.mkv -c copy film.mkv");
  ASSERT_EQ (made.status, 0) << made.err;
  fixture::Outcome r = orvalen (dir, "-t svcd --cd-size=1 --fill -o full film.mkv");
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("kbit/s on average, two passes: chosen to fill the CD"), std::string::npos)
    << r.out;
  struct stat st;
  ASSERT_EQ (stat (dir.path ("full.bin").c_str (), &st), 0);
  // A raw sector is 2352 bytes and a minute is 60 * 75 = 4500 sectors, so 1.0 means an image of
  // 10,584,000 bytes; the lower bound of 0.97 is 4365 sectors.
  const double full = st.st_size / 2352.0 / 4500;
  EXPECT_GE (full, 0.97) << r.out;
  EXPECT_LE (full, 1.0) << r.out;
}

TEST (OrvalenFill, RefusedWhereItCannotFill)
{
  fixture::ScratchDir dir;
  // 150 plays of 4 seconds make 600 seconds, the 10:00 minutes that the second message quotes.
  fixture::Outcome made = fixture::run_in (
    dir, "cd " + fixture::shell_quoted (dir.dir ())
           + " && ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=25 -t 4 -c:v libx264 "
             "-crf 40 short.mkv && ffmpeg -v error -y -stream_loop 149 -i short.mkv -c copy "
             "long.mkv");
  ASSERT_EQ (made.status, 0) << made.err;
  // The first case fails on the disc type whatever the length. The second fails on length: 600 s
  // at 200 kbit/s is 15,000,000 bytes of video, while 4500 sectors of 2324 bytes hold 10,458,000.
  struct Case {
    const char *args, *err;
  } const cases[] = {
    { "-t vcd2 --fill long.mkv",
      "orvalen: --fill: the video rate of VCD 2.0 is fixed at 1150 kbit/s; use -t svcd (up to "
      "2516 kbit/s) to fill the CD, or --split for a set of discs\n" },
    { "-t svcd --cd-size=1 --fill long.mkv",
      "orvalen: --fill: the converted files last 10:00 minutes, too long for a 1-minute CD even "
      "at 200 kbit/s of video; use --split for a set of discs\n" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.args);
      fixture::Outcome r = orvalen (dir, std::string ("-q -o out ") + c.args);
      EXPECT_EQ (r.status, 1);
      EXPECT_EQ (r.err, c.err);
      struct stat st;
      // A nonzero result from stat means there is no image; the cases share a directory, so one
      // left behind would also fail the next case.
      EXPECT_NE (stat (dir.path ("out.bin").c_str (), &st), 0) << "nothing written";
    }
}

} // namespace
