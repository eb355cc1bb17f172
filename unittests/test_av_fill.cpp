/* The video rate of an SVCD conversion: chosen within the type's limits
   (VCD's is fixed), and kept by two-pass coding. */
#include <string>

#include <gtest/gtest.h>

#include "av.h"
#include "fixtures/programs.h"
#include "temp_dir.h"

namespace {

TEST (AvVideoRate, OutsideTheTypesLimitsIsRefused)
{
  TempDir dir;
  const std::string in = dir / "clip.mkv", out = dir / "out.mpg";
  fixture::Outcome made = fixture::run_in (
    dir.path (),
    "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=1 '" + in + "'");
  ASSERT_EQ (made.status, 0) << made.err;
  struct Case {
    vcd_type_t type;
    long rate;
  } const cases[] = {
    { VCD_TYPE_VCD2, 1150000 }, /* VCD's is fixed: none may be asked for */
    { VCD_TYPE_SVCD, VCD_AV_MIN_VIDEO_BIT_RATE - 1 },
    { VCD_TYPE_HQVCD, VCD_AV_MAX_VIDEO_BIT_RATE + 1 },
    { VCD_TYPE_SVCD, -1 },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.rate);
      vcd_av_convert_options_t opt {};
      opt.video_bit_rate = c.rate;
      EXPECT_EQ (vcd_av_convert_with (in.c_str (), c.type, VCD_AV_NORM_AUTO, &opt, out.c_str (),
                                      nullptr, nullptr, nullptr),
                 VCD_AV_EARG);
    }
}

/* Two passes code a picture of much detail at the rate asked for; the
   progress of both runs once from 0 to the end. */
TEST (AvVideoRate, TwoPassesKeepTheRate)
{
  TempDir dir;
  const std::string in = dir / "fractal.mkv", out = dir / "out.mpg";
  fixture::Outcome made = fixture::run_in (
    dir.path (), "ffmpeg -v error -y -f lavfi -i mandelbrot=size=128x96:rate=25 -t 6 -c:v "
                 "libx264 -preset veryfast -crf 30 '"
                   + in + "'");
  ASSERT_EQ (made.status, 0) << made.err;
  for (long rate : { 800000L, 1600000L })
    {
      SCOPED_TRACE (rate);
      vcd_av_convert_options_t opt {};
      opt.video_bit_rate = rate;
      opt.two_pass = true;
      struct Seen {
        double last = -1;
        bool backwards = false;
      } seen;
      auto progress = [] (const vcd_av_progress_t *p, void *user) {
        auto *s = static_cast<Seen *> (user);
        s->backwards = s->backwards || p->done_seconds < s->last;
        s->last = p->done_seconds;
        return 0;
      };
      vcd_av_convert_result_t res {};
      ASSERT_EQ (vcd_av_convert_with (in.c_str (), VCD_TYPE_SVCD, VCD_AV_NORM_PAL, &opt,
                                      out.c_str (), progress, &seen, &res),
                 VCD_AV_OK);
      EXPECT_NEAR (res.video_bit_rate, rate, rate * 0.05);
      EXPECT_FALSE (seen.backwards);
      EXPECT_NEAR (seen.last, 6.0, 0.1);
    }
}

} // namespace
