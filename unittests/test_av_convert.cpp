/* Conversion of any video into a disc type's MPEG program stream: clips of
   many kinds made in the test with FFmpeg's libraries, converted, then
   scanned (norm, sizes, audio), decoded (bars) and authored. */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "av.h"
#include "fixtures/av_media.h"
#include "fixtures/programs.h"
#include "mpeg.h"
#include "mpeg_stream.h"
#include "stream_stdio.h"
#include "support.h"
#include "temp_dir.h"
#include "vcd.h"

namespace {

// Scans a finished stream once, in the constructor, with the library's own scanner. The source is
// destroyed before the constructor returns, so the tests work only on the values copied into info
// and complaints.
struct Scan {
  vcd_mpeg_stream_info info {};
  std::string complaints;
  explicit Scan (const std::string &path)
  {
    LogCapture log;
    VcdMpegSource *src = vcd_mpeg_source_new (vcd_stdio_source_new (path.c_str ()));
    vcd_mpeg_source_scan (src, true, false, nullptr, nullptr);
    // Copied by value while the source still exists, since the pointer comes from it.
    info = *vcd_mpeg_source_get_info (src);
    // The structure copy is shallow, so these pointers would outlast the source they came from;
    // clearing them keeps a test from following one.
    for (auto &s : info.shdr)
      s.aps_list = nullptr;
    // One message per line, so an empty string means no warnings, and a failed comparison prints
    // the messages themselves.
    for (const auto &m : log.messages ())
      if (m.first >= VCD_LOG_WARN)
        complaints += m.second + "\n";
    vcd_mpeg_source_destroy (src, true);
  }
};

/* The warnings the authoring object has for the stream as a track. */
std::string authoring_warnings (const std::string &path, vcd_type_t type)
{
  LogCapture log;
  VcdObj *obj = vcd_obj_new (type);
  log.clear (); /* the start-up banner */
  vcd_obj_append_sequence_play_item (
    obj, vcd_mpeg_source_new (vcd_stdio_source_new (path.c_str ())), nullptr, nullptr);
  // Destroyed before the messages are read, so that warnings logged on the way out count too.
  vcd_obj_destroy (obj);
  std::string all;
  for (const auto &m : log.messages ())
    /* a flat test picture at a variable rate is short: not the conversion's doing */
    if (m.first >= VCD_LOG_WARN && m.second != "mpeg stream shorter than 75 sectors")
      all += m.second + "\n";
  return all;
}

// Rows lie stride bytes apart, which can be more than 3 * width. Widening y first keeps the
// product out of 32-bit arithmetic. Nothing is bounds-checked: x and y must lie inside the
// picture.
const uint8_t *px (const vcd_av_picture_t &p, unsigned x, unsigned y)
{
  return p.rgb + size_t (y) * p.stride + size_t (x) * 3;
}
// The limits are loose because lossy coding shifts colours. A value between them, such as (100, 0,
// 0), is neither black nor red, so a blurred edge fails either check.
bool black (const uint8_t *c) { return c[0] < 40 && c[1] < 40 && c[2] < 40; }
bool red (const uint8_t *c) { return c[0] > 170 && c[1] < 90 && c[2] < 90; }

enum class Bars { none, top_bottom, sides };

// One row of the table: the clip to make, the conversion to ask for and what must come out. The
// name ends up in the test's name, so it must be unique and hold only letters, digits and
// underscores.
struct ConvertCase {
  const char *name;
  fixture::Clip clip;
  vcd_type_t type;
  vcd_av_norm_t norm;
  vcd_mpeg_norm want_norm;
  Bars bars;
  double frame_aspect; /* of the sequence header: 4:3, or 16:9 on SVCD for a wide picture */
};

const AVRational NTSC { 30000, 1001 }, FILM { 24000, 1001 }, PAL { 25, 1 };

// The first two rows convert the same 16:9 clip. In VCD's 4:3 frame it fills 3/4 of the height,
// hence bars; SVCD can signal 16:9 and needs none. The 180x320 clip covers about 42% of a 4:3
// frame's width, hence bars at the sides.
const ConvertCase CASES[] = {
  { "mp4_h264_aac_16x9",
    { "mp4", AV_CODEC_ID_H264, 320, 180, NTSC, AV_CODEC_ID_AAC, 48000, 1.5 },
    VCD_TYPE_VCD2,
    VCD_AV_NORM_AUTO,
    VCD_MPEG_NORM_NTSC_SIF,
    Bars::top_bottom,
    4.0 / 3 },
  { "svcd_keeps_16x9",
    { "mp4", AV_CODEC_ID_H264, 320, 180, NTSC, AV_CODEC_ID_AAC, 48000, 1.5 },
    VCD_TYPE_SVCD,
    VCD_AV_NORM_AUTO,
    VCD_MPEG_NORM_NTSC_23D1,
    Bars::none,
    16.0 / 9 },
  { "mkv_mpeg4_48k",
    { "matroska", AV_CODEC_ID_MPEG4, 320, 240, NTSC, AV_CODEC_ID_AAC, 48000, 1.5 },
    VCD_TYPE_VCD11,
    VCD_AV_NORM_AUTO,
    VCD_MPEG_NORM_NTSC_SIF,
    Bars::none,
    4.0 / 3 },
  { "ps_640x480_mpeg1",
    { "mpeg", AV_CODEC_ID_MPEG1VIDEO, 640, 480, NTSC, AV_CODEC_ID_MP2, 48000, 1.5 },
    VCD_TYPE_VCD2,
    VCD_AV_NORM_AUTO,
    VCD_MPEG_NORM_NTSC_SIF,
    Bars::none,
    4.0 / 3 },
  { "film_23_976",
    { "mp4", AV_CODEC_ID_H264, 320, 240, FILM, AV_CODEC_ID_AAC, 44100, 1.5 },
    VCD_TYPE_VCD2,
    VCD_AV_NORM_AUTO,
    VCD_MPEG_NORM_FILM_SIF,
    Bars::none,
    4.0 / 3 },
  { "pal_to_pal",
    { "matroska", AV_CODEC_ID_H264, 384, 288, PAL, AV_CODEC_ID_MP2, 48000, 1.5 },
    VCD_TYPE_VCD2,
    VCD_AV_NORM_AUTO,
    VCD_MPEG_NORM_PAL_SIF,
    Bars::none,
    4.0 / 3 },
  { "pal_svcd_tall",
    { "mp4", AV_CODEC_ID_H264, 180, 320, PAL, AV_CODEC_ID_AAC, 48000, 1.5 },
    VCD_TYPE_SVCD,
    VCD_AV_NORM_AUTO,
    VCD_MPEG_NORM_PAL_23D1,
    Bars::sides,
    4.0 / 3 },
  { "ntsc_forced_on_pal",
    { "mp4", AV_CODEC_ID_H264, 320, 240, PAL, AV_CODEC_ID_NONE, 0, 1.5 },
    VCD_TYPE_HQVCD,
    VCD_AV_NORM_NTSC,
    VCD_MPEG_NORM_NTSC_23D1,
    Bars::none,
    4.0 / 3 },
};

class AvConvert : public testing::TestWithParam<ConvertCase> {};

// Judges one output in three independent ways: the scanner's view of its headers, the warnings
// authoring gives, and the pixels of a decoded frame.
TEST_P (AvConvert, GivesAStreamTheTypeTakesAsItIs)
{
  const ConvertCase &c = GetParam ();
  TempDir dir;
  const std::string in = dir / "in", out = dir / "out.mpg";
  ASSERT_TRUE (fixture::write_clip (c.clip, in));
  int calls = 0;
  // Starting at -1 lets a first report of 0 seconds pass the check that progress does not go
  // backwards.
  double last = -1, total = 0;
  struct Seen {
    int *calls;
    double *last, *total;
  } seen { &calls, &last, &total };
  // A lambda without captures converts to a plain C function pointer, so the counters are reached
  // through the user pointer instead.
  auto cb = [] (const vcd_av_progress_t *p, void *user) -> int {
    auto *s = static_cast<Seen *> (user);
    ++*s->calls;
    EXPECT_GE (p->done_seconds, *s->last);
    *s->last = p->done_seconds;
    *s->total = p->total_seconds;
    return 0;
  };
  ASSERT_EQ (vcd_av_convert (in.c_str (), c.type, c.norm, out.c_str (), cb, &seen), VCD_AV_OK);
  EXPECT_GE (calls, 2);
  EXPECT_NEAR (total, c.clip.seconds, 0.2);
  // The last report must reach the announced total exactly, not merely come near it.
  EXPECT_DOUBLE_EQ (last, total);

  Scan s (out);
  EXPECT_EQ (s.complaints, "");
  const bool svcd = c.type == VCD_TYPE_SVCD || c.type == VCD_TYPE_HQVCD;
  EXPECT_EQ (s.info.version, svcd ? 2 : 1);
  EXPECT_EQ (vcd_mpeg_get_norm (&s.info.shdr[0]), c.want_norm);
  EXPECT_FALSE (s.info.shdr[1].seen || s.info.shdr[2].seen);
  EXPECT_TRUE (s.info.ahdr[0].seen) << "audio, silence where the input has none";
  EXPECT_EQ (s.info.ahdr[0].layer, 2u);
  EXPECT_EQ (s.info.ahdr[0].sample_rate, 44100u);
  // The scanner's kilobit is 1024 here: 229376 is expected, not 224000.
  EXPECT_EQ (s.info.ahdr[0].bitrate, 224u * 1024);
  EXPECT_EQ (s.info.ahdr[0].mode, 1u) << "stereo";
  EXPECT_NEAR (s.info.playing_time, c.clip.seconds, 0.3);
  EXPECT_EQ (authoring_warnings (out, c.type), "");

  vcd_av_picture_t pic;
  ASSERT_EQ (vcd_av_decode_frame (out.c_str (), 0.5, &pic), VCD_AV_OK);
  const unsigned w = pic.width, h = pic.height;
  // Disc pixels are not square, so the shape shown is width times pixel aspect over height:
  // 352x240 needs a pixel aspect of about 0.909 to give 1.333.
  EXPECT_NEAR (w * pic.pixel_aspect / h, c.frame_aspect, 0.03);
  EXPECT_TRUE (red (px (pic, w / 2, h / 2)));
  switch (c.bars)
    {
    case Bars::none:
      // Opposite corners, each four pixels in from the edge: with w = 352, w - 5 is 347 and the
      // last column 351.
      EXPECT_TRUE (red (px (pic, 4, 4)) && red (px (pic, w - 5, h - 5))) << "whole frame";
      break;
    case Bars::top_bottom:
      // In 240 lines the 16:9 picture takes 180, leaving 30 above and below, so rows 4 and 235
      // fall well inside the bars.
      EXPECT_TRUE (black (px (pic, w / 2, 4)) && black (px (pic, w / 2, h - 5)));
      // Red at both sides at mid-height shows that the picture still spans the full width.
      EXPECT_TRUE (red (px (pic, 4, h / 2)) && red (px (pic, w - 5, h / 2)));
      break;
    case Bars::sides:
      EXPECT_TRUE (black (px (pic, 4, h / 2)) && black (px (pic, w - 5, h / 2)));
      EXPECT_TRUE (red (px (pic, w / 2, 4)) && red (px (pic, w / 2, h - 5)));
      break;
    }
  vcd_av_picture_free (&pic);
}

INSTANTIATE_TEST_SUITE_P (Inputs, AvConvert, testing::ValuesIn (CASES),
                          [] (const testing::TestParamInfo<ConvertCase> &i) {
                            // Names each test after its row instead of its index, so a failure
                            // points to the row.
                            return i.param.name;
                          });

TEST (AvConvertRefusal, SaysWhyAndLeavesNothing)
{
  TempDir dir;
  // A valid file with sound but no pictures, so it opens and is refused for its content.
  ASSERT_TRUE (fixture::write_clip (
    { "wav", AV_CODEC_ID_NONE, 0, 0, NTSC, AV_CODEC_ID_PCM_S16LE, 44100, 0.5 }, dir / "sound.wav"));
  FILE *f = fopen ((dir / "junk.mp4").c_str (), "w");
  fputs ("this is not a video", f);
  fclose (f);
  struct Case {
    std::string in;
    int rc;
  } cases[] = {
    { dir / "sound.wav", VCD_AV_ENOVIDEO },
    { dir / "missing.mp4", VCD_AV_EOPEN },
    { dir / "junk.mp4", VCD_AV_EFORMAT },
  };
  for (const Case &c : cases)
    {
      EXPECT_EQ (vcd_av_convert (c.in.c_str (), VCD_TYPE_VCD2, VCD_AV_NORM_AUTO,
                                 (dir / "out.mpg").c_str (), nullptr, nullptr),
                 c.rc)
        << c.in;
    }
  // The same file gave VCD_AV_ENOVIDEO above; with an invalid type the bad argument is reported
  // instead.
  EXPECT_EQ (vcd_av_convert ((dir / "sound.wav").c_str (), VCD_TYPE_INVALID, VCD_AV_NORM_AUTO,
                             (dir / "out.mpg").c_str (), nullptr, nullptr),
             VCD_AV_EARG);
  // Listed once after the four refusals, so a leftover from any of them shows up here.
  EXPECT_EQ (dir.entries (), (std::vector<std::string> { "junk.mp4", "sound.wav" }));
}

TEST (AvConvertRefusal, StoppedByItsCallbackLeavesNothing)
{
  TempDir dir;
  ASSERT_TRUE (fixture::write_clip (
    { "mp4", AV_CODEC_ID_H264, 160, 120, NTSC, AV_CODEC_ID_AAC, 48000, 2.0 }, dir / "in.mp4"));
  auto stop_later = [] (const vcd_av_progress_t *p, void *) -> int {
    // True becomes 1, and a non-zero return stops the conversion. At 0.6 of 2 seconds the work is
    // well under way, so there is something to clean up.
    return p->done_seconds > 0.6;
  };
  EXPECT_EQ (vcd_av_convert ((dir / "in.mp4").c_str (), VCD_TYPE_VCD2, VCD_AV_NORM_AUTO,
                             (dir / "out.mpg").c_str (), stop_later, nullptr),
             VCD_AV_ECANCELLED);
  EXPECT_EQ (dir.entries (), std::vector<std::string> { "in.mp4" });
}

} // namespace

namespace {

/* SVCD carries a second audio stream when asked; VCD has one, and a stream
   the file does not have is refused. */
TEST (AvConvertAudio, ChosenStreamsAndASecondOnSvcd)
{
  TempDir dir;
  const std::string in = dir / "two.mkv";
  fixture::Outcome made = fixture::run_in (
    dir.path (), "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=1 "
                 "-f lavfi -i sine=f=440:duration=1:sample_rate=48000 "
                 "-f lavfi -i sine=f=880:duration=1:sample_rate=22050 "
                 "-map 0 -map 1 -map 2 -c:v mpeg4 -c:a aac '"
                   + in + "'");
  ASSERT_EQ (made.status, 0) << made.err;
  const std::string out = dir / "out.mpg";
  vcd_av_convert_options_t both {};
  // Streams are counted from 1 among the file's sounds: 2 and 1 pick both in swapped order, and 3
  // below does not exist.
  both.audio.audio[0] = 2;
  both.audio.audio[1] = 1;
  ASSERT_EQ (vcd_av_convert_with (in.c_str (), VCD_TYPE_SVCD, VCD_AV_NORM_AUTO, &both, out.c_str (),
                                  nullptr, nullptr, nullptr),
             VCD_AV_OK);
  Scan s (out);
  EXPECT_TRUE (s.info.ahdr[0].seen && s.info.ahdr[1].seen);
  EXPECT_FALSE (s.info.ahdr[2].seen);
  EXPECT_EQ (authoring_warnings (out, VCD_TYPE_SVCD), "");
  // Removes the good output, so that the final listing speaks only for the refused conversions.
  unlink (out.c_str ());

  vcd_av_convert_options_t missing {};
  missing.audio.audio[0] = 3;
  // Two different refusals with the same code: two sounds on a VCD, and an absent stream on an
  // SVCD, which could otherwise take the request.
  for (const auto &c :
       { std::make_pair (VCD_TYPE_VCD2, &both), std::make_pair (VCD_TYPE_SVCD, &missing) })
    EXPECT_EQ (vcd_av_convert_with (in.c_str (), c.first, VCD_AV_NORM_AUTO, c.second, out.c_str (),
                                    nullptr, nullptr, nullptr),
               VCD_AV_EARG);
  EXPECT_EQ (dir.entries (), (std::vector<std::string> { "run.err", "run.out", "two.mkv" }))
    << "nothing left of the refused conversions";
}

} // namespace
