/* orvalen and films: subtitles burned in (--subtitles), the disc filled
   (--fill, --two-pass). */
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "fixtures/programs.h"

namespace {

const std::string ORVALEN = std::string (STRAND_BUILD_DIR) + "/frontends/cli/orvalen";

/* Runs orvalen in `dir' with `args'. */
fixture::Outcome orvalen (const fixture::ScratchDir &dir, const std::string &args)
{
  return fixture::run_in (dir, "cd " + fixture::shell_quoted (dir.dir ()) + " && " + ORVALEN + " "
                                 + args);
}

/* A stream that suits VCD 2.0 as it is, and a subtitle file for it. */
void make_inputs (const fixture::ScratchDir &dir)
{
  fixture::Outcome made = fixture::run_in (
    dir, "cd " + fixture::shell_quoted (dir.dir ())
           + " && ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=4 -f lavfi "
             "-i sine=duration=4:sample_rate=44100 -target pal-vcd vcd.mpg");
  ASSERT_EQ (made.status, 0) << made.err;
  FILE *f = fopen (dir.path ("words.srt").c_str (), "w");
  ASSERT_TRUE (f);
  fputs ("1\n00:00:00,000 --> 00:00:03,000\nHello\n\n", f);
  fclose (f);
}

TEST (OrvalenSubtitles, ASuitingStreamIsConvertedWithThemAndTheSummarySaysSo)
{
  fixture::ScratchDir dir;
  make_inputs (dir);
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
      EXPECT_EQ (r.err, c.err);
      struct stat st;
      EXPECT_NE (stat (dir.path ("out.bin").c_str (), &st), 0) << "nothing written";
    }
}

} // namespace
