/* The suitability report: each rule's verdict for files that suit, files a
   conversion makes suit and files that cannot go on a disc; the disc-wide
   rules (one norm, the CD size). */
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "av.h"
#include "checks.h"
#include "fixtures/av_media.h"
#include "support.h"
#include "temp_dir.h"

namespace {

using Verdicts = std::map<std::string, int>;

/* The verdict of every rule of the report, by code. */
Verdicts verdicts (const vcd_av_report_t &r)
{
  Verdicts v;
  for (unsigned i = 0; i < r.count; ++i)
    {
      const vcd_av_check_t &c = r.checks[i];
      v[c.code] = c.verdict;
      EXPECT_NE (std::string (c.rule), "");
      EXPECT_NE (std::string (c.found), "") << c.code;
      EXPECT_EQ (c.verdict == VCD_AV_CHECK_OK, std::string (c.advice).empty ()) << c.code;
    }
  return v;
}

constexpr int OK = VCD_AV_CHECK_OK, CONVERT = VCD_AV_CHECK_CONVERT, FAIL = VCD_AV_CHECK_FAIL;
const AVRational NTSC { 30000, 1001 }, PAL { 25, 1 };

struct CheckCase {
  const char *name;
  std::string file; /* a committed fixture, or "" to make `clip' */
  fixture::Clip clip;
  vcd_type_t type;
  int verdict; /* of the whole file */
  vcd_av_norm_t norm;
  Verdicts rules; /* these rules at least, with these verdicts */
};

const fixture::Clip NO_CLIP { "", AV_CODEC_ID_NONE, 0, 0, NTSC, AV_CODEC_ID_NONE, 0, 0 };

const CheckCase CHECKS[] = {
  { "vcd_stream_on_vcd2",
    "vcd_ntsc.mpg",
    NO_CLIP,
    VCD_TYPE_VCD2,
    OK,
    VCD_AV_NORM_NTSC,
    { { "container", OK },
      { "pack-size", OK },
      { "video-codec", OK },
      { "kind", OK },
      { "picture-size", OK },
      { "frame-rate", OK },
      { "aspect-ratio", OK },
      { "video-bit-rate", OK },
      { "video-buffer", OK },
      { "audio-codec", OK },
      { "sampling-rate", OK },
      { "channels", OK },
      { "audio-bit-rate", OK } } },
  { "vcd_stream_on_svcd",
    "vcd_ntsc.mpg",
    NO_CLIP,
    VCD_TYPE_SVCD,
    CONVERT,
    VCD_AV_NORM_NTSC,
    { { "container", OK },
      { "video-codec", CONVERT },
      { "picture-size", CONVERT },
      { "audio-codec", OK } } },
  { "svcd_stream_on_svcd",
    "svcd_pal.mpg",
    NO_CLIP,
    VCD_TYPE_SVCD,
    OK,
    VCD_AV_NORM_PAL,
    { { "video-codec", OK }, { "picture-size", OK }, { "frame-rate", OK } } },
  { "svcd_stream_on_vcd2",
    "svcd_pal.mpg",
    NO_CLIP,
    VCD_TYPE_VCD2,
    CONVERT,
    VCD_AV_NORM_PAL,
    { { "video-codec", CONVERT }, { "picture-size", CONVERT } } },
  { "still_as_track",
    "still.mpg",
    NO_CLIP,
    VCD_TYPE_VCD2,
    FAIL,
    VCD_AV_NORM_NTSC,
    { { "kind", FAIL } } },
  { "mp4_h264_aac",
    "",
    { "mp4", AV_CODEC_ID_H264, 320, 180, NTSC, AV_CODEC_ID_AAC, 48000, 0.5 },
    VCD_TYPE_VCD2,
    CONVERT,
    VCD_AV_NORM_NTSC,
    { { "container", CONVERT },
      { "video-codec", CONVERT },
      { "picture-size", CONVERT },
      { "frame-rate", OK },
      { "aspect-ratio", CONVERT },
      { "audio-codec", CONVERT },
      { "sampling-rate", CONVERT },
      { "channels", OK } } },
  { "ps_640x480_48k",
    "",
    { "mpeg", AV_CODEC_ID_MPEG1VIDEO, 640, 480, NTSC, AV_CODEC_ID_MP2, 48000, 0.5 },
    VCD_TYPE_VCD2,
    CONVERT,
    VCD_AV_NORM_NTSC,
    { { "container", OK },
      { "video-codec", OK },
      { "picture-size", CONVERT },
      { "aspect-ratio", OK },
      { "audio-codec", OK },
      { "sampling-rate", CONVERT },
      { "audio-bit-rate", CONVERT } } },
  { "pal_on_vcd11",
    "",
    { "matroska", AV_CODEC_ID_MPEG1VIDEO, 352, 288, PAL, AV_CODEC_ID_NONE, 0, 0.5 },
    VCD_TYPE_VCD11,
    CONVERT,
    VCD_AV_NORM_PAL,
    { { "container", CONVERT },
      { "picture-size", CONVERT },
      { "frame-rate", CONVERT },
      { "audio-codec", CONVERT } } },
  { "no_video",
    "",
    { "wav", AV_CODEC_ID_NONE, 0, 0, NTSC, AV_CODEC_ID_PCM_S16LE, 44100, 0.5 },
    VCD_TYPE_VCD2,
    FAIL,
    VCD_AV_NORM_AUTO,
    { { "video-codec", FAIL } } },
};

class AvCheck : public testing::TestWithParam<CheckCase> {};

TEST_P (AvCheck, JudgesEveryRule)
{
  const CheckCase &c = GetParam ();
  TempDir dir;
  std::string path = c.file.empty () ? dir / "clip" : test_data (c.file);
  if (c.file.empty ())
    {
      ASSERT_TRUE (fixture::write_clip (c.clip, path));
    }
  vcd_av_report_t r;
  LogCapture log; /* the scanner's own messages */
  ASSERT_EQ (vcd_av_check_file (path.c_str (), c.type, &r), VCD_AV_OK);
  Verdicts got = verdicts (r);
  for (const auto &want : c.rules)
    {
      ASSERT_TRUE (got.count (want.first)) << want.first;
      EXPECT_EQ (got[want.first], want.second) << want.first;
    }
  EXPECT_EQ (r.verdict, c.verdict);
  EXPECT_EQ (r.norm, c.norm);
  EXPECT_EQ (r.program_stream, c.file.size () > 0 || std::string (c.clip.container) == "mpeg");
  if (c.verdict != FAIL)
    {
      EXPECT_GT (r.seconds, 0.2);
      EXPECT_GT (r.sectors, 10u);
    }
}

INSTANTIATE_TEST_SUITE_P (Files, AvCheck, testing::ValuesIn (CHECKS),
                          [] (const testing::TestParamInfo<CheckCase> &i) { return i.param.name; });

TEST (AvCheckFile, RefusesWhatCannotBeRead)
{
  TempDir dir;
  vcd_av_report_t r;
  EXPECT_EQ (vcd_av_check_file ((dir / "missing.mpg").c_str (), VCD_TYPE_VCD2, &r), VCD_AV_EOPEN);
  EXPECT_EQ (vcd_av_check_file (dir.path ().c_str (), VCD_TYPE_VCD2, &r), VCD_AV_EOPEN);
  EXPECT_EQ (r.count, 0u);
  EXPECT_EQ (vcd_av_check_file (test_data ("vcd_ntsc.mpg").c_str (), VCD_TYPE_INVALID, &r),
             VCD_AV_EARG);
}

TEST (AvCheckDisc, OneNormAndTheCdSize)
{
  vcd_av_report_t a {}, b {};
  a.norm = VCD_AV_NORM_NTSC;
  a.sectors = 200000;
  b.norm = VCD_AV_NORM_PAL;
  b.sectors = 140000;
  const vcd_av_report_t both[2] = { a, b };
  vcd_av_check_t disc[2];

  vcd_av_check_disc (both, 2, VCD_TYPE_VCD2, VCD_AV_NORM_AUTO, 80, disc);
  EXPECT_STREQ (disc[0].code, "norm");
  EXPECT_EQ (disc[0].verdict, VCD_AV_CHECK_CONVERT);
  EXPECT_STREQ (disc[0].found, "1 NTSC, 1 PAL");
  EXPECT_NE (std::string (disc[0].advice).find ("--norm"), std::string::npos);
  EXPECT_STREQ (disc[1].code, "disc-size");
  EXPECT_EQ (disc[1].verdict, VCD_AV_CHECK_OK) << disc[1].found; /* 340000 + gaps < 360000 */

  vcd_av_check_disc (both, 2, VCD_TYPE_VCD2, VCD_AV_NORM_AUTO, 74, disc);
  EXPECT_EQ (disc[1].verdict, VCD_AV_CHECK_FAIL);
  EXPECT_NE (std::string (disc[1].advice).find ("--overburn"), std::string::npos);

  vcd_av_check_disc (both, 1, VCD_TYPE_VCD2, VCD_AV_NORM_NTSC, 74, disc);
  EXPECT_EQ (disc[0].verdict, VCD_AV_CHECK_OK);
  EXPECT_EQ (disc[1].verdict, VCD_AV_CHECK_OK);
  vcd_av_check_disc (both, 1, VCD_TYPE_VCD2, VCD_AV_NORM_PAL, 74, disc);
  EXPECT_EQ (disc[0].verdict, VCD_AV_CHECK_CONVERT);
  EXPECT_EQ (vcd_av_cd_sectors (74), 333000ul);
  EXPECT_EQ (vcd_av_cd_sectors (80), 360000ul);
}

/* A rule of the report that a check of the library's stream table also
   judges names that check: a failed check raises its row (and programs
   find the row by the check's code). */
TEST (AvCheckFile, RulesNameTheLibraryChecksTheyStandFor)
{
  const std::map<std::string, int> counterpart = {
    { "container", VCD_CHECK_NOT_PROGRAM_STREAM }, { "video-codec", VCD_CHECK_MPEG2_NOT_ALLOWED },
    { "kind", VCD_CHECK_NO_MOTION_VIDEO },         { "frame-rate", VCD_CHECK_VCD1_NORM },
    { "channels", VCD_CHECK_AUDIO_STREAM_COUNT },  { "sampling-rate", VCD_CHECK_AUDIO_SAMPLE_RATE },
    { "audio-codec", VCD_CHECK_AUDIO_LAYER },      { "audio-bit-rate", VCD_CHECK_AUDIO_BITRATE },
  };
  vcd_av_report_t r;
  LogCapture log;
  ASSERT_EQ (vcd_av_check_file (test_data ("vcd_ntsc.mpg").c_str (), VCD_TYPE_VCD2, &r), VCD_AV_OK);
  std::map<std::string, int> named;
  for (unsigned i = 0; i < r.count; ++i)
    named[r.checks[i].code] = r.checks[i].check_code;
  for (const auto &rule : counterpart)
    {
      ASSERT_TRUE (named.count (rule.first)) << rule.first;
      EXPECT_EQ (named[rule.first], rule.second) << rule.first;
    }
  for (const auto &rule : named)
    EXPECT_TRUE (counterpart.count (rule.first) || rule.second == VCD_CHECK_NONE) << rule.first;
}

} // namespace
