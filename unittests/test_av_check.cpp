/* The suitability report: each rule's verdict for files that suit, files a
   conversion makes suit and files that cannot go on a disc; the disc-wide
   rules (one norm, the CD size); the facts as the file holds them (aspect,
   audio codec, buffer, the rates it carries); the streams taken and left
   out. */
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "av.h"
#include "checks.h"
#include "fixtures/av_media.h"
#include "fixtures/programs.h"
#include "support.h"
#include "temp_dir.h"

namespace {

using Verdicts = std::map<std::string, int>;

/* The verdict of every rule of the report, by code. */
Verdicts verdicts (const vcd_av_report_t &r)
{
  // Besides collecting, this checks each row's texts: rule and finding are never empty, and advice
  // is present exactly when the verdict is not OK. Should a code occur twice, the map keeps the
  // later verdict.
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

// One file judged for one disc type. Either `file' names a fixture and `clip' is ignored, or
// `file' is empty and the clip is encoded for the test. `rules' is a subset: rows of the report
// that are not listed there are not compared.
struct CheckCase {
  const char *name;
  std::string file; /* a committed fixture, or "" to make `clip' */
  fixture::Clip clip;
  vcd_type_t type;
  int verdict; /* of the whole file */
  vcd_av_norm_t norm;
  Verdicts rules; /* these rules at least, with these verdicts */
};

// Fills the clip member of the cases that use a fixture; it is never encoded.
const fixture::Clip NO_CLIP { "", AV_CODEC_ID_NONE, 0, 0, NTSC, AV_CODEC_ID_NONE, 0, 0 };

// The same file can suit one type and need conversion for another, so both MPEG fixtures appear
// twice. Among the made clips, 320x180 is 16:9 and needs its aspect converted, while 640x480 is
// already 4:3 and only its size is wrong. Missing audio can be mended by a conversion
// (pal_on_vcd11), but missing video cannot (no_video), and neither can a still used as a track.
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
      // The lookup has to come first: operator[] on a missing code would insert a 0, which would
      // then be compared as if it were a verdict.
      ASSERT_TRUE (got.count (want.first)) << want.first;
      EXPECT_EQ (got[want.first], want.second) << want.first;
    }
  EXPECT_EQ (r.verdict, c.verdict);
  EXPECT_EQ (r.norm, c.norm);
  // The fixtures are all program streams; of the made clips only those in the "mpeg" container
  // are, so ps_640x480_48k expects true and mp4_h264_aac false.
  EXPECT_EQ (r.program_stream, c.file.size () > 0 || std::string (c.clip.container) == "mpeg");
  // Loose lower bounds, as the made clips last only half a second. Failing files are left out: one
  // is a still and the other has no video.
  if (c.verdict != FAIL)
    {
      EXPECT_GT (r.seconds, 0.2);
      EXPECT_GT (r.sectors, 10u);
    }
}

// The case name becomes part of the test's name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P (Files, AvCheck, testing::ValuesIn (CHECKS),
                          [] (const testing::TestParamInfo<CheckCase> &i) { return i.param.name; });

TEST (AvCheckFile, RefusesWhatCannotBeRead)
{
  TempDir dir;
  vcd_av_report_t r;
  EXPECT_EQ (vcd_av_check_file ((dir / "missing.mpg").c_str (), VCD_TYPE_VCD2, &r), VCD_AV_EOPEN);
  EXPECT_EQ (vcd_av_check_file (dir.path ().c_str (), VCD_TYPE_VCD2, &r), VCD_AV_EOPEN);
  // The report was never initialised here, so a count of 0 shows that the failed calls themselves
  // reset it.
  EXPECT_EQ (r.count, 0u);
  EXPECT_EQ (vcd_av_check_file (test_data ("vcd_ntsc.mpg").c_str (), VCD_TYPE_INVALID, &r),
             VCD_AV_EARG);
}

TEST (AvCheckDisc, OneNormAndTheCdSize)
{
  // The disc-wide rules are tested on hand-made reports with just norm and sectors set, so no file
  // is needed. Together the two tracks take 340000 sectors, chosen to lie between the 333000 of a
  // 74-minute CD and the 360000 of an 80-minute one.
  vcd_av_report_t a {}, b {};
  a.norm = VCD_AV_NORM_NTSC;
  a.sectors = 200000;
  b.norm = VCD_AV_NORM_PAL;
  b.sectors = 140000;
  const vcd_av_report_t both[2] = { a, b };
  // Two rows come back in a fixed order: the norm first, then the disc size.
  vcd_av_check_t disc[2];

  /* the norm is recorded per track: both kept, with a warning */
  vcd_av_check_disc (both, 2, VCD_TYPE_VCD2, VCD_AV_NORM_AUTO, 80, disc);
  EXPECT_STREQ (disc[0].code, "norm");
  EXPECT_EQ (disc[0].verdict, VCD_AV_CHECK_OK);
  EXPECT_STREQ (disc[0].found, "1 NTSC, 1 PAL");
  EXPECT_NE (std::string (disc[0].check_message).find ("--norm"), std::string::npos);
  // With NTSC asked for instead of AUTO, the PAL track no longer fits as it is, so the verdict
  // turns from OK to CONVERT and the advice names the norm to convert to.
  vcd_av_check_disc (both, 2, VCD_TYPE_VCD2, VCD_AV_NORM_NTSC, 80, disc);
  EXPECT_EQ (disc[0].verdict, VCD_AV_CHECK_CONVERT);
  EXPECT_NE (std::string (disc[0].advice).find ("NTSC"), std::string::npos);
  EXPECT_STREQ (disc[1].code, "disc-size");
  EXPECT_EQ (disc[1].verdict, VCD_AV_CHECK_OK) << disc[1].found; /* 340000 + gaps < 360000 */

  // The same tracks on the smaller CD: 340000 exceeds 333000, and because they would fit on 80
  // minutes the advice offers the larger size as well as overburning.
  vcd_av_check_disc (both, 2, VCD_TYPE_VCD2, VCD_AV_NORM_AUTO, 74, disc);
  EXPECT_EQ (disc[1].verdict, VCD_AV_CHECK_FAIL);
  EXPECT_NE (std::string (disc[1].advice).find ("--overburn"), std::string::npos);
  EXPECT_NE (std::string (disc[1].advice).find ("--cd-size=80"), std::string::npos);
  /* on the larger CD, no advice to use it */
  vcd_av_report_t big {};
  big.norm = VCD_AV_NORM_NTSC;
  // More than the 360000 sectors of the largest size tried here, so a larger CD is no way out.
  big.sectors = 400000;
  vcd_av_check_disc (&big, 1, VCD_TYPE_VCD2, VCD_AV_NORM_AUTO, 80, disc);
  EXPECT_EQ (disc[1].verdict, VCD_AV_CHECK_FAIL);
  EXPECT_EQ (std::string (disc[1].advice).find ("--cd-size"), std::string::npos);

  // A count of 1 passes the NTSC track alone: 200000 sectors fit on 74 minutes, and the norm row
  // depends only on whether the requested norm is that track's own.
  vcd_av_check_disc (both, 1, VCD_TYPE_VCD2, VCD_AV_NORM_NTSC, 74, disc);
  EXPECT_EQ (disc[0].verdict, VCD_AV_CHECK_OK);
  EXPECT_EQ (disc[1].verdict, VCD_AV_CHECK_OK);
  vcd_av_check_disc (both, 1, VCD_TYPE_VCD2, VCD_AV_NORM_PAL, 74, disc);
  EXPECT_EQ (disc[0].verdict, VCD_AV_CHECK_CONVERT);
  // A CD holds 75 sectors a second: 74 * 60 * 75 = 333000 and 80 * 60 * 75 = 360000.
  EXPECT_EQ (vcd_av_cd_sectors (74), 333000ul);
  EXPECT_EQ (vcd_av_cd_sectors (80), 360000ul);
}

/* A rule of the report that a check of the library's stream table also
   judges names that check: a failed check raises its row (and programs
   find the row by the check's code). */
TEST (AvCheckFile, RulesNameTheLibraryChecksTheyStandFor)
{
  // Rules with a counterpart in the library. The test goes both ways: each rule here must be in
  // the report with this check code, and each row of the report that is not here must carry
  // VCD_CHECK_NONE. A newly linked rule therefore has to be added to this table.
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

namespace {

/* ffprobe's display aspect of the first video stream, as a number. */
double ffprobe_aspect (const TempDir &dir, const std::string &file)
{
  fixture::Outcome o = fixture::run_in (
    dir.path (), "ffprobe -v error -select_streams v:0 -show_entries stream=display_aspect_ratio "
                 "-of default=nw=1:nk=1 '"
                   + file + "'");
  // Output that is not two numbers with a colon, or that has a zero divisor, gives 0, which
  // matches no real aspect and so fails the comparison.
  unsigned a = 0, b = 0;
  return sscanf (o.out.c_str (), "%u:%u", &a, &b) == 2 && b ? double (a) / b : 0;
}

/* The number a report's aspect text stands for: "4:3", "16:9", "1.47:1". */
double aspect_value (const std::string &text)
{
  // Read as floating point, since the report may write a ratio such as "1.47:1".
  double a = 0, b = 0;
  return sscanf (text.c_str (), "%lf:%lf", &a, &b) == 2 && b > 0 ? a / b : 0;
}

// The first row with this code, or null when the report has none. The pointer leads into the
// report itself, so it is valid only as long as `r' is, and only until `r' is filled again.
const vcd_av_check_t *row (const vcd_av_report_t &r, const char *code)
{
  for (unsigned i = 0; i < r.count; ++i)
    if (!strcmp (r.checks[i].code, code))
      return &r.checks[i];
  return nullptr;
}

// The name is both the output file and, with its dot replaced, the test's name. Its extension also
// picks ffmpeg's container where `make' has no -f or -target.
struct FactCase {
  const char *name;
  const char *make; /* ffmpeg's arguments after the inputs, writing the file `name' */
  vcd_type_t type;
  const char *audio_codec;
  const char *buffer; /* the video buffer row's finding, "" when none */
};

// All are made from one 640x360 source, so -aspect or a changed picture size is what sets the
// display aspects apart. vcd.mpg and square.mpg differ only in that option, which tests a stated
// aspect against the one ffmpeg chooses by itself.
const FactCase FACTS[] = {
  { "clip.mp4", "-c:v mpeg4 -c:a aac", VCD_TYPE_VCD2, "AAC", "" },
  { "clip.mkv", "-s 720x576 -aspect 4:3 -c:v mpeg4 -c:a ac3", VCD_TYPE_VCD2, "AC-3", "" },
  { "dvd.mpg", "-s 720x480 -aspect 16:9 -c:v mpeg2video -c:a ac3 -f vob", VCD_TYPE_SVCD, "AC-3",
    "" },
  { "vcd.mpg", "-target ntsc-vcd -aspect 4:3", VCD_TYPE_VCD2, "MPEG-1 layer II", "40 KiB" },
  { "square.mpg", "-target ntsc-vcd", VCD_TYPE_VCD2, "MPEG-1 layer II", "40 KiB" },
  { "svcd.mpg", "-target pal-svcd -aspect 16:9", VCD_TYPE_SVCD, "MPEG-1 layer II", "224 KiB" },
};

class AvFacts : public testing::TestWithParam<FactCase> {};

/* The display aspect agrees with ffprobe's, the audio codec and the video
   buffer are those of the file. */
TEST_P (AvFacts, MatchWhatTheFileHolds)
{
  const FactCase &c = GetParam ();
  TempDir dir;
  fixture::Outcome made = fixture::run_in (
    dir.path (),
    std::string ("ffmpeg -v error -y -f lavfi -i testsrc=size=640x360:rate=25:duration=2 "
                 "-f lavfi -i sine=duration=2:sample_rate=44100 ")
      + c.make + " '" + (dir / c.name) + "'");
  ASSERT_EQ (made.status, 0) << made.err;
  vcd_av_report_t r;
  LogCapture log;
  ASSERT_EQ (vcd_av_check_file ((dir / c.name).c_str (), c.type, &r), VCD_AV_OK);
  const vcd_av_check_t *aspect = row (r, "aspect-ratio"), *audio = row (r, "audio-codec"),
                       *buffer = row (r, "video-buffer");
  ASSERT_TRUE (aspect && audio);
  // The expected value is taken from ffprobe, not from the table, so the case holds whatever
  // aspect the encoder really stored. The tolerance allows for a ratio rounded to two decimals in
  // the report's text.
  EXPECT_NEAR (aspect_value (aspect->found), ffprobe_aspect (dir, dir / c.name), 0.01)
    << aspect->found;
  EXPECT_STREQ (audio->found, c.audio_codec);
  // An empty `buffer' means that the row is not looked at; it does not demand that the row be
  // absent.
  if (*c.buffer)
    {
      ASSERT_TRUE (buffer);
      EXPECT_STREQ (buffer->found, c.buffer);
    }
}

INSTANTIATE_TEST_SUITE_P (Files, AvFacts, testing::ValuesIn (FACTS),
                          [] (const testing::TestParamInfo<FactCase> &i) {
                            // Test names may not contain a dot, so clip.mp4 becomes clip_mp4.
                            // Every name in FACTS needs one: without it find returns npos and
                            // replace throws.
                            std::string n = i.param.name;
                            return n.replace (n.find ('.'), 1, "_");
                          });

/* A stream whose sequence header claims SVCD's rate while it carries over
   four times as much is judged by what it carries. */
TEST (AvCheckRates, JudgedFromTheStreamNotOnlyTheHeader)
{
  TempDir dir;
  // Equal minimum, maximum and target rates keep the video near 11 Mbit/s, over four times the
  // 2516 kbit/s written into the headers below. The buffer of 1835008 bits is 224 KiB, the size
  // that the SVCD case in FACTS reports.
  fixture::Outcome made = fixture::run_in (
    dir.path (), "ffmpeg -v error -y -f lavfi -i testsrc2=size=480x480:rate=30000/1001:duration=4 "
                 "-f lavfi -i sine=duration=4:sample_rate=44100 -c:v mpeg2video -b:v 11M "
                 "-minrate 11M -maxrate 11M -bufsize 1835008 -c:a mp2 -b:a 224k -f svcd "
                 "-packetsize 2324 '"
                   + (dir / "fast.mpg") + "'");
  ASSERT_EQ (made.status, 0) << made.err;
  /* every sequence header says 2516 kbit/s (6290 units of 400 bit/s) */
  std::vector<unsigned char> bytes = read_file (dir / "fast.mpg");
  unsigned patched = 0;
  // 00 00 01 B3 starts a sequence header. The bound leaves room for the bytes up to i + 10 that
  // are changed below.
  for (size_t i = 0; i + 11 < bytes.size (); ++i)
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && bytes[i + 3] == 0xB3)
      {
        // The bit rate is an 18-bit field that follows the picture size, aspect and frame rate
        // codes: bytes 8 and 9 and the top two bits of byte 10. For 6290 the bytes become 0x06 and
        // 0x24 and the two bits 10, as 6 * 1024 + 0x24 * 4 + 2 = 6290. The mask 0x3F keeps the
        // lower six bits of byte 10, which belong to the fields that follow.
        const unsigned units = 6290;
        bytes[i + 8] = (unsigned char) (units >> 10);
        bytes[i + 9] = (unsigned char) (units >> 2);
        bytes[i + 10] = (unsigned char) ((bytes[i + 10] & 0x3F) | ((units & 3) << 6));
        patched++;
      }
  // Without a patched header the stream would declare its real rate, and the test would no longer
  // tell the header from the content.
  ASSERT_GT (patched, 0u);
  FILE *f = fopen ((dir / "fast.mpg").c_str (), "wb");
  ASSERT_TRUE (f);
  ASSERT_EQ (fwrite (bytes.data (), 1, bytes.size (), f), bytes.size ());
  // Closing flushes the buffered bytes, so it must come before the check opens the same path.
  fclose (f);

  vcd_av_report_t r;
  LogCapture log;
  ASSERT_EQ (vcd_av_check_file ((dir / "fast.mpg").c_str (), VCD_TYPE_SVCD, &r), VCD_AV_OK);
  const vcd_av_check_t *video = row (r, "video-bit-rate"), *stream = row (r, "stream-rate");
  ASSERT_TRUE (video && stream);
  EXPECT_EQ (video->verdict, VCD_AV_CHECK_CONVERT) << video->found;
  // The finding has to show both numbers: the header's claim first, then what the stream carries.
  EXPECT_NE (std::string (video->found).find ("2516 kbit/s, carries"), std::string::npos)
    << video->found;
  EXPECT_EQ (stream->verdict, VCD_AV_CHECK_CONVERT) << stream->found;
  EXPECT_EQ (r.verdict, VCD_AV_CHECK_CONVERT);
}

/* Every stream is listed, taken or left out; the audio can be chosen by
   number or language, a second one on SVCD only. */
TEST (AvCheckStreams, TakenAndLeftOutAndChosen)
{
  TempDir dir;
  FILE *srt = fopen ((dir / "s.srt").c_str (), "w");
  ASSERT_TRUE (srt);
  fputs ("1\n00:00:00,000 --> 00:00:01,000\nhello\n", srt);
  fclose (srt);
  // Runs inside the directory because s.srt and two.mkv are given as relative names. The -map
  // options fix the order as video, two audio streams and the subtitles, so the first audio is the
  // English AAC and the second the German AC-3.
  fixture::Outcome made = fixture::run_in (
    dir.path (), "cd '" + dir.path ()
                   + "' && ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=1 "
                     "-f lavfi -i sine=f=440:duration=1 -f lavfi -i sine=f=880:duration=1 -i s.srt "
                     "-map 0 -map 1 -map 2 -map 3 -c:v mpeg4 -c:a:0 aac -c:a:1 ac3 -c:s srt "
                     "-metadata:s:a:0 language=eng -metadata:s:a:1 language=ger two.mkv");
  ASSERT_EQ (made.status, 0) << made.err;
  const std::string path = dir / "two.mkv";

  /* "kind number codec (language)": taken or not */
  auto listed = [] (const vcd_av_report_t &r) {
    std::vector<std::string> v;
    for (unsigned i = 0; i < r.stream_count; ++i)
      {
        const vcd_av_stream_t &s = r.streams[i];
        v.push_back (std::to_string (s.kind) + " " + std::to_string (s.number) + " " + s.codec
                     + (s.language[0] ? std::string (" ") + s.language : "")
                     + (s.taken ? " taken" : " left"));
      }
    return v;
  };
  struct Case {
    const char *select; /* audio[0], language[0], audio[1], language[1] as "a,l,a,l" */
    vcd_av_select_t sel;
    vcd_type_t type;
    std::vector<std::string> streams;
    const char *main_audio; /* the audio codec row's finding */
    int select_verdict;     /* of "audio-select", -1 when there is no such row */
  };
  // The first number is the kind (0 video, 1 audio, 2 subtitle), the second counts from 1 within
  // that kind. These two lines are the same in every case, as the choice affects audio only.
  const std::string V = "0 1 MPEG-4 part 2 taken", S = "2 1 SubRip subtitle left";
  // A choice is a stream number or a language; with neither, the first audio is taken. "GER" has
  // to find "ger", so case does not matter. In "two on SVCD" the first choice is a language and
  // the second a number: both streams are taken, and the audio codec row follows the first choice,
  // AC-3, although AAC comes earlier in the file. A choice that cannot be met takes no audio at
  // all, not even the streams that do exist.
  const Case cases[] = {
    { "default", {}, VCD_TYPE_VCD2, { V, "1 1 AAC eng taken", "1 2 AC-3 ger left", S }, "AAC", -1 },
    { "second by number",
      { { 2, 0 }, { "", "" } },
      VCD_TYPE_VCD2,
      { V, "1 1 AAC eng left", "1 2 AC-3 ger taken", S },
      "AC-3",
      -1 },
    { "by language",
      { { 0, 0 }, { "GER", "" } },
      VCD_TYPE_VCD2,
      { V, "1 1 AAC eng left", "1 2 AC-3 ger taken", S },
      "AC-3",
      -1 },
    { "two on SVCD",
      { { 0, 1 }, { "ger", "" } },
      VCD_TYPE_SVCD,
      { V, "1 1 AAC eng taken", "1 2 AC-3 ger taken", S },
      "AC-3",
      -1 },
    { "two on VCD",
      { { 1, 2 }, { "", "" } },
      VCD_TYPE_VCD2,
      { V, "1 1 AAC eng left", "1 2 AC-3 ger left", S },
      "",
      VCD_AV_CHECK_FAIL },
    { "missing",
      { { 3, 0 }, { "", "" } },
      VCD_TYPE_SVCD,
      { V, "1 1 AAC eng left", "1 2 AC-3 ger left", S },
      "",
      VCD_AV_CHECK_FAIL },
  };
  LogCapture log;
  for (const Case &c : cases)
    {
      vcd_av_report_t r;
      // An impossible choice still returns VCD_AV_OK: the file was read, and the failure is
      // reported as the verdict of the "audio-select" row.
      ASSERT_EQ (vcd_av_check_file_select (path.c_str (), c.type, &c.sel, &r), VCD_AV_OK);
      EXPECT_EQ (listed (r), c.streams) << c.select;
      const vcd_av_check_t *sel = row (r, "audio-select"), *audio = row (r, "audio-codec");
      // -1 stands for a missing row, so the cases that can be met also prove that no such row is
      // added.
      EXPECT_EQ (sel ? (int) sel->verdict : -1, c.select_verdict) << c.select;
      // With no audio taken there is no codec to compare, so the verdict of the whole file is
      // checked instead.
      if (*c.main_audio)
        {
          ASSERT_TRUE (audio);
          EXPECT_STREQ (audio->found, c.main_audio) << c.select;
        }
      else
        EXPECT_EQ (r.verdict, VCD_AV_CHECK_FAIL) << c.select;
    }
}

} // namespace
