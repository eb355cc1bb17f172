/* The av part: pictures decoded through FFmpeg's libraries, still-picture
   streams written for segment items and read back by the scanner, by
   libavformat and, on an authored disc, by the reader. */
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "av.h"
#include "fixtures/av_media.h"
#include "bincue.h"
#include "info.h"
#include "mpeg_stream.h"
#include "stream_stdio.h"
#include "support.h"
#include "temp_dir.h"
#include "vcd.h"

namespace {

/* An RGB picture: black, with a rectangle of `fill' over the whole picture
   but a `border'-pixel black rim. */
struct Rgb {
  unsigned w, h;
  std::vector<uint8_t> px;
  Rgb (unsigned w_, unsigned h_, uint8_t r, uint8_t g, uint8_t b, unsigned border = 0)
    : w (w_), h (h_), px (size_t (w_) * h_ * 3, 0)
  {
    for (unsigned y = border; y + border < h; ++y)
      for (unsigned x = border; x + border < w; ++x)
        {
          uint8_t *p = &px[(size_t (y) * w + x) * 3];
          p[0] = r, p[1] = g, p[2] = b;
        }
  }
  vcd_av_picture_t picture () { return vcd_av_picture_t { px.data (), w, h, size_t (w) * 3, 1.0 }; }
};

bool write_png (Rgb &pic, const std::string &path)
{
  return fixture::write_png (pic.px, int (pic.w), int (pic.h), path);
}

const uint8_t *pixel (const vcd_av_picture_t &p, unsigned x, unsigned y)
{
  return p.rgb + size_t (y) * p.stride + size_t (x) * 3;
}

bool is_black (const uint8_t *rgb) { return rgb[0] < 40 && rgb[1] < 40 && rgb[2] < 40; }
bool is_red (const uint8_t *rgb) { return rgb[0] > 180 && rgb[1] < 80 && rgb[2] < 80; }

/* The scanner's view of a stream file. */
struct Scanned {
  vcd_mpeg_stream_info info {};
  bool ok = false;
  std::string complaints;
  explicit Scanned (const std::string &path)
  {
    LogCapture log;
    VcdMpegSource *src = vcd_mpeg_source_new (vcd_stdio_source_new (path.c_str ()));
    vcd_mpeg_source_scan (src, true, false, nullptr, nullptr);
    info = *vcd_mpeg_source_get_info (src);
    for (auto &s : info.shdr)
      s.aps_list = nullptr;
    ok = log.at (VCD_LOG_ERROR).empty () && log.at (VCD_LOG_WARN).empty ();
    for (const auto &m : log.messages ())
      if (m.first >= VCD_LOG_WARN)
        complaints += m.second + "\n";
    vcd_mpeg_source_destroy (src, true);
  }
};

bool has_sequence_end (const std::vector<unsigned char> &bytes)
{
  static const unsigned char end[4] = { 0, 0, 1, 0xB7 };
  for (size_t i = 0; i + 4 <= bytes.size (); ++i)
    if (memcmp (&bytes[i], end, 4) == 0)
      return true;
  return false;
}

TEST (AvPicture, LoadsAPngAsRgb)
{
  TempDir dir;
  Rgb rgb (64, 48, 200, 30, 10, 8);
  ASSERT_TRUE (write_png (rgb, dir / "in.png"));
  vcd_av_picture_t pic;
  ASSERT_EQ (vcd_av_load_picture ((dir / "in.png").c_str (), &pic), VCD_AV_OK);
  EXPECT_EQ (pic.width, 64u);
  EXPECT_EQ (pic.height, 48u);
  EXPECT_GE (pic.stride, 64u * 3);
  EXPECT_DOUBLE_EQ (pic.pixel_aspect, 1.0);
  EXPECT_TRUE (is_black (pixel (pic, 2, 2)));
  EXPECT_EQ (pixel (pic, 32, 24)[0], 200);
  EXPECT_EQ (pixel (pic, 32, 24)[1], 30);
  EXPECT_EQ (pixel (pic, 32, 24)[2], 10);
  vcd_av_picture_free (&pic);
  EXPECT_EQ (pic.rgb, nullptr);
  vcd_av_picture_free (&pic); /* a cleared record is fine */
}

TEST (AvPicture, RefusesWhatIsNoPicture)
{
  TempDir dir;
  FILE *f = fopen ((dir / "text.png").c_str (), "w");
  fputs ("just some words, no picture at all\n", f);
  fclose (f);
  struct Case {
    std::string path;
    int rc, or_rc;
  } cases[] = {
    { dir / "missing.png", VCD_AV_EOPEN, VCD_AV_EOPEN },
    { dir.path (), VCD_AV_EOPEN, VCD_AV_EOPEN }, /* a directory */
    /* refused by the demuxer, or taken by its name and then not decoded */
    { dir / "text.png", VCD_AV_EFORMAT, VCD_AV_EDECODE },
  };
  for (const Case &c : cases)
    {
      vcd_av_picture_t pic { reinterpret_cast<uint8_t *> (1), 1, 1, 3, 1.0 };
      int rc = vcd_av_load_picture (c.path.c_str (), &pic);
      EXPECT_TRUE (rc == c.rc || rc == c.or_rc) << c.path << ": " << rc;
      EXPECT_EQ (pic.rgb, nullptr) << c.path;
      EXPECT_STRNE (vcd_av_strerror (rc), "unknown error");
    }
  vcd_av_picture_t pic;
  EXPECT_EQ (vcd_av_load_picture (nullptr, &pic), VCD_AV_EARG);
  EXPECT_EQ (vcd_av_decode_frame_buffer (nullptr, 0, 0.0, &pic), VCD_AV_EARG);
}

/* A small file declaring a huge picture is refused by the size it
   declares, before anything is allocated for it: in a child whose address
   space is limited to 512 MB (not under the sanitizers, which reserve far
   more for themselves), each case ends with its result as exit status. */
/* FFmpeg's log callback is the process's: the library sets it only when
   the program asks, and then FFmpeg's messages reach the log at debug
   level. */
TEST (AvLog, FfmpegsLogIsRoutedOnlyWhenTheProgramAsks)
{
  LogCapture log;
  TempDir dir;
  vcd_av_picture_t pic;
  EXPECT_EQ (vcd_av_load_picture ((dir / "missing.png").c_str (), &pic), VCD_AV_EOPEN);
  av_log (nullptr, AV_LOG_ERROR, "before asking\n");
  EXPECT_FALSE (log.contains (VCD_LOG_DEBUG, "before asking"));
  vcd_av_route_ffmpeg_log ();
  av_log (nullptr, AV_LOG_ERROR, "after asking\n");
  EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "ffmpeg: after asking"));
}

TEST (AvPicture, RefusesAPictureLargerThanTheLimitBeforeDecodingIt)
{
  TempDir dir;
  const struct {
    uint32_t w, h;
  } cases[] = { { 16000, 16000 }, { 20000, 100 }, { 100, 9000 }, { 8193, 8193 } };
  for (const auto &c : cases)
    {
      const std::string path = dir / (std::to_string (c.w) + "x" + std::to_string (c.h) + ".png");
      const std::string bytes = fixture::png_declaring (c.w, c.h);
      ASSERT_LT (bytes.size (), 2000u);
      FILE *f = fopen (path.c_str (), "wb");
      ASSERT_TRUE (f && fwrite (bytes.data (), 1, bytes.size (), f) == bytes.size ());
      fclose (f);
      const pid_t pid = fork ();
      ASSERT_GE (pid, 0);
      if (pid == 0)
        {
#if !defined(__SANITIZE_ADDRESS__)
          const rlimit as { 512ul << 20, 512ul << 20 };
          setrlimit (RLIMIT_AS, &as);
#endif
          vcd_av_picture_t pic;
          const int rc = vcd_av_load_picture (path.c_str (), &pic);
          _exit (rc == VCD_AV_ESIZE && !pic.rgb ? 0 : 100 - rc);
        }
      int status = 0;
      waitpid (pid, &status, 0);
      EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0)
        << c.w << "x" << c.h << ": status " << status;
    }
  EXPECT_STREQ (vcd_av_strerror (VCD_AV_ESIZE), "the picture is larger than 8192 x 8192 pixels");
}

TEST (AvPicture, DecodesAFrameOfAProgramStreamInMemory)
{
  std::vector<unsigned char> ps = read_file (test_data ("vcd_ntsc.mpg"));
  ASSERT_FALSE (ps.empty ());
  vcd_av_picture_t first, later;
  ASSERT_EQ (vcd_av_decode_frame_buffer (ps.data (), ps.size (), 0.0, &first), VCD_AV_OK);
  ASSERT_EQ (vcd_av_decode_frame_buffer (ps.data (), ps.size (), 1.0, &later), VCD_AV_OK);
  EXPECT_EQ (first.width, 352u);
  EXPECT_EQ (first.height, 240u);
  EXPECT_EQ (later.width, 352u);
  /* the frame a second in differs from the first one */
  EXPECT_NE (memcmp (first.rgb, later.rgb, first.stride * first.height), 0);
  vcd_av_picture_free (&first);
  vcd_av_picture_free (&later);
  /* cut short: still a frame, never a read past the end */
  ps.resize (ps.size () / 3);
  vcd_av_picture_t cut;
  EXPECT_EQ (vcd_av_decode_frame_buffer (ps.data (), ps.size (), 1e9, &cut), VCD_AV_OK);
  vcd_av_picture_free (&cut);
  std::vector<unsigned char> junk (5000, 0x47);
  EXPECT_NE (vcd_av_decode_frame_buffer (junk.data (), junk.size (), 0.0, &cut), VCD_AV_OK);
  EXPECT_EQ (cut.rgb, nullptr);
}

/* Which stills a disc type gets, and how the scanner sees them. */
struct StillCase {
  vcd_type_t type;
  vcd_av_norm_t norm;
  bool high;
  int version;
  unsigned e1_w, e1_h; /* 0: no stream 0xE1 */
  unsigned e2_w, e2_h; /* 0: no stream 0xE2 */
};

const StillCase STILLS[] = {
  { VCD_TYPE_VCD2, VCD_AV_NORM_NTSC, false, 1, 352, 240, 0, 0 },
  { VCD_TYPE_VCD2, VCD_AV_NORM_PAL, false, 1, 352, 288, 0, 0 },
  { VCD_TYPE_VCD2, VCD_AV_NORM_NTSC, true, 1, 352, 240, 704, 480 },
  { VCD_TYPE_VCD2, VCD_AV_NORM_PAL, true, 1, 352, 288, 704, 576 },
  { VCD_TYPE_SVCD, VCD_AV_NORM_NTSC, false, 2, 480, 480, 0, 0 },
  { VCD_TYPE_SVCD, VCD_AV_NORM_PAL, true, 2, 704, 576, 0, 0 },
  { VCD_TYPE_HQVCD, VCD_AV_NORM_AUTO, false, 2, 480, 480, 0, 0 },
};

class AvStill : public testing::TestWithParam<StillCase> {};

TEST_P (AvStill, IsAStillOfTheTypesResolution)
{
  const StillCase &c = GetParam ();
  TempDir dir;
  Rgb rgb (320, 240, 220, 20, 20);
  vcd_av_picture_t pic = rgb.picture ();
  const std::string out = dir / "still.mpg";
  ASSERT_EQ (vcd_av_write_still (&pic, c.type, c.norm, c.high, out.c_str ()), VCD_AV_OK);
  EXPECT_EQ (dir.entries (), std::vector<std::string> { "still.mpg" });
  std::vector<unsigned char> bytes = read_file (out);
  EXPECT_EQ (bytes.size () % 2324, 0u);
  EXPECT_TRUE (has_sequence_end (bytes));
  Scanned s (out);
  ASSERT_TRUE (s.ok) << s.complaints;
  EXPECT_EQ (s.info.version, c.version);
  EXPECT_FALSE (s.info.shdr[0].seen) << "a still is never motion";
  EXPECT_FALSE (s.info.ahdr[0].seen);
  EXPECT_TRUE (s.info.shdr[1].seen);
  EXPECT_EQ (s.info.shdr[1].hsize, c.e1_w);
  EXPECT_EQ (s.info.shdr[1].vsize, c.e1_h);
  EXPECT_EQ (s.info.shdr[2].seen, c.e2_w != 0);
  if (c.e2_w)
    {
      EXPECT_EQ (s.info.shdr[2].hsize, c.e2_w);
      EXPECT_EQ (s.info.shdr[2].vsize, c.e2_h);
    }
}

INSTANTIATE_TEST_SUITE_P (Types, AvStill, testing::ValuesIn (STILLS));

TEST (AvStillPicture, KeepsTheAspectWithBlackBars)
{
  TempDir dir;
  /* 16:9 into the 4:3 frame: bars above and below; 1:2 (tall): at the sides */
  struct Case {
    unsigned w, h;
    bool bars_top;
  } cases[] = { { 640, 360, true }, { 200, 400, false } };
  for (const Case &c : cases)
    {
      Rgb rgb (c.w, c.h, 230, 10, 10);
      vcd_av_picture_t pic = rgb.picture ();
      const std::string out = dir / "still.mpg";
      ASSERT_EQ (vcd_av_write_still (&pic, VCD_TYPE_VCD2, VCD_AV_NORM_NTSC, false, out.c_str ()),
                 VCD_AV_OK);
      vcd_av_picture_t back;
      ASSERT_EQ (vcd_av_decode_frame (out.c_str (), 0.0, &back), VCD_AV_OK);
      ASSERT_EQ (back.width, 352u);
      ASSERT_EQ (back.height, 240u);
      EXPECT_NEAR (back.width * back.pixel_aspect / back.height, 4.0 / 3.0, 0.02);
      EXPECT_TRUE (is_red (pixel (back, 176, 120))) << c.w << "x" << c.h;
      if (c.bars_top)
        {
          /* 16:9 in 4:3 leaves 3/4 of the height: bars of 30 lines */
          EXPECT_TRUE (is_black (pixel (back, 176, 10)));
          EXPECT_TRUE (is_black (pixel (back, 176, 230)));
          EXPECT_TRUE (is_red (pixel (back, 176, 40)));
          EXPECT_TRUE (is_red (pixel (back, 5, 120))) << "never narrowed";
        }
      else
        {
          /* a 1:2 picture takes 3/8 of the width: 132 columns */
          EXPECT_TRUE (is_black (pixel (back, 60, 120)));
          EXPECT_TRUE (is_black (pixel (back, 290, 120)));
          EXPECT_TRUE (is_red (pixel (back, 176, 5))) << "never shortened";
        }
      vcd_av_picture_free (&back);
    }
}

TEST (AvStillPicture, RefusesWhatHasNoStill)
{
  TempDir dir;
  Rgb rgb (16, 16, 1, 2, 3);
  vcd_av_picture_t pic = rgb.picture ();
  const std::string out = dir / "still.mpg";
  EXPECT_EQ (vcd_av_write_still (&pic, VCD_TYPE_VCD11, VCD_AV_NORM_NTSC, false, out.c_str ()),
             VCD_AV_EARG);
  vcd_av_picture_t empty {};
  EXPECT_EQ (vcd_av_write_still (&empty, VCD_TYPE_VCD2, VCD_AV_NORM_NTSC, false, out.c_str ()),
             VCD_AV_EARG);
  EXPECT_EQ (vcd_av_write_still (&pic, VCD_TYPE_VCD2, VCD_AV_NORM_NTSC, false,
                                 (dir / "no/such/dir/still.mpg").c_str ()),
             VCD_AV_EWRITE);
  EXPECT_TRUE (dir.entries ().empty ());
}

/* A VCD 2.0 disc with a still made from a PNG as its segment item, read
   back by the reader: a still of the right kind and resolution. */
TEST (AvStillPicture, ReaderTakesTheSegmentAsAStill)
{
  TempDir dir;
  Rgb rgb (400, 300, 20, 200, 20, 20);
  ASSERT_TRUE (write_png (rgb, dir / "menu.png"));
  struct Case {
    bool high;
    unsigned video_type;
    const char *name;
  } cases[] = { { false, 1, "NTSC still" }, { true, 2, "NTSC still (lo+hires)" } };
  for (const Case &c : cases)
    {
      vcd_av_picture_t pic;
      ASSERT_EQ (vcd_av_load_picture ((dir / "menu.png").c_str (), &pic), VCD_AV_OK);
      const std::string still = dir / "menu.mpg";
      ASSERT_EQ (vcd_av_write_still (&pic, VCD_TYPE_VCD2, VCD_AV_NORM_NTSC, c.high, still.c_str ()),
                 VCD_AV_OK);
      vcd_av_picture_free (&pic);

      LogCapture log;
      VcdObj *obj = vcd_obj_new (VCD_TYPE_VCD2);
      ASSERT_GE (vcd_obj_append_sequence_play_item (
                   obj,
                   vcd_mpeg_source_new (vcd_stdio_source_new (test_data ("vcd_ntsc.mpg").c_str ())),
                   "seq", nullptr),
                 0);
      ASSERT_EQ (vcd_obj_append_segment_play_item (
                   obj, vcd_mpeg_source_new (vcd_stdio_source_new (still.c_str ())), "menu"),
                 0);
      ASSERT_GT (vcd_obj_begin_output (obj), 0);
      VcdImageSink *sink = vcd_image_sink_new_bincue ();
      vcd_image_sink_set_arg (sink, "bin", (dir / "disc.bin").c_str ());
      vcd_image_sink_set_arg (sink, "cue", (dir / "disc.cue").c_str ());
      ASSERT_EQ (vcd_obj_write_image (obj, sink, nullptr, nullptr, nullptr), 0);
      vcd_obj_end_output (obj);
      vcd_obj_destroy (obj);
      EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());

      vcdinfo_obj_t *info = nullptr;
      char *source = strdup ((dir / "disc.cue").c_str ());
      ASSERT_EQ (vcdinfo_open (&info, &source, DRIVER_BINCUE, nullptr), VCDINFO_OPEN_FOUND);
      ASSERT_EQ (vcdinfo_get_num_segments (info), 1u);
      EXPECT_EQ (vcdinfo_get_seg_video_type (info, 0), c.video_type);
      EXPECT_STREQ (vcdinfo_get_video_type_name (info, 0), c.name);
      uint16_t w = 0, h = 0;
      vcdinfo_get_seg_resolution (info, 0, &w, &h);
      /* the reader names the resolutions of the two kinds so */
      EXPECT_EQ (w, c.high ? 352 : 704);
      EXPECT_EQ (h, c.high ? 240 : 480);
      vcdinfo_close (info);
      free (source);
    }
}

} // namespace
