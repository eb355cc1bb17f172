/* Subtitles burned into the picture of a conversion: text (a SubRip or ASS
   file, or a subtitle stream of the file) rendered by libass with the
   fonts of every script, bitmaps (DVD) laid over the picture.  Each is
   found in the decoded picture: it differs from the same frame converted
   without subtitles, and only in the lower third. */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "av.h"
#include "fixtures/av_media.h"
#include "fixtures/programs.h"
#include "support.h"
#include "temp_dir.h"

namespace {

/* A red clip of 2 seconds, 320x240 at 25 frames a second, with sound. */
const fixture::Clip CLIP { "matroska",           AV_CODEC_ID_MPEG4, 320,   240,
                           AVRational { 25, 1 }, AV_CODEC_ID_MP2,   48000, 2.0 };

void write_text (const std::string &path, const std::string &text)
{
  FILE *f = fopen (path.c_str (), "w");
  ASSERT_TRUE (f);
  fputs (text.c_str (), f);
  fclose (f);
}

/* A SubRip file of one line shown within the clip's time (a subtitle
   that outlasts the video would lengthen a Matroska file that holds it). */
std::string srt (const std::string &line)
{
  return "1\n00:00:00,000 --> 00:00:01,800\n" + line + "\n\n";
}

/* Where a converted frame differs from the one without subtitles: the
   pixels of the upper two thirds and of the lower third that differ. */
struct Difference {
  unsigned upper = 0, lower = 0;
};

Difference compare (const vcd_av_picture_t &a, const vcd_av_picture_t &b)
{
  Difference d;
  if (a.width != b.width || a.height != b.height)
    return Difference { ~0u, 0 };
  for (unsigned y = 0; y < a.height; y++)
    for (unsigned x = 0; x < a.width; x++)
      {
        const uint8_t *p = a.rgb + y * a.stride + x * 3, *q = b.rgb + y * b.stride + x * 3;
        bool differs = false;
        for (int c = 0; c < 3; c++)
          differs = differs || std::abs (int (p[c]) - int (q[c])) > 48;
        if (differs)
          (3 * y < 2 * a.height ? d.upper : d.lower)++;
      }
  return d;
}

/* A Matroska file holding only a DVD subtitle stream: a white block of
   200 x 24 at the bottom of a 320x240 picture, shown from 0 to 1.8 s. */
bool write_dvd_subtitles (const std::string &path)
{
  const AVCodec *codec = avcodec_find_encoder (AV_CODEC_ID_DVD_SUBTITLE);
  AVFormatContext *oc = nullptr;
  if (!codec || avformat_alloc_output_context2 (&oc, nullptr, "matroska", path.c_str ()) < 0)
    return false;
  AVCodecContext *c = avcodec_alloc_context3 (codec);
  AVStream *st = avformat_new_stream (oc, nullptr);
  bool ok = c && st;
  if (ok)
    {
      c->width = 320;
      c->height = 240;
      c->time_base = AVRational { 1, 1000 };
      ok = avcodec_open2 (c, codec, nullptr) == 0
           && avcodec_parameters_from_context (st->codecpar, c) >= 0;
      st->time_base = c->time_base;
    }
  ok = ok && avio_open (&oc->pb, path.c_str (), AVIO_FLAG_WRITE) >= 0
       && avformat_write_header (oc, nullptr) >= 0;
  if (ok)
    {
      const int w = 200, h = 24;
      std::vector<uint8_t> pixels (size_t (w) * h, 1);
      uint32_t palette[4] = { 0x00000000, 0xFFFFFFFF, 0xFF000000, 0xFF808080 };
      AVSubtitleRect rect {};
      rect.x = 60;
      rect.y = 200;
      rect.w = w;
      rect.h = h;
      rect.nb_colors = 4;
      rect.type = SUBTITLE_BITMAP;
      rect.data[0] = pixels.data ();
      rect.linesize[0] = w;
      rect.data[1] = reinterpret_cast<uint8_t *> (palette);
      AVSubtitleRect *rects[1] = { &rect };
      AVSubtitle sub {};
      sub.num_rects = 1;
      sub.rects = rects;
      sub.start_display_time = 0;
      sub.end_display_time = 1800;
      sub.pts = 0;
      std::vector<uint8_t> buf (65536);
      int size = avcodec_encode_subtitle (c, buf.data (), int (buf.size ()), &sub);
      AVPacket *pkt = av_packet_alloc ();
      ok = size > 0 && pkt && av_new_packet (pkt, size) == 0;
      if (ok)
        {
          memcpy (pkt->data, buf.data (), size_t (size));
          pkt->pts = pkt->dts = 0;
          pkt->duration = 1800;
          pkt->stream_index = st->index;
          pkt->flags |= AV_PKT_FLAG_KEY;
          av_packet_rescale_ts (pkt, c->time_base, st->time_base);
          ok = av_interleaved_write_frame (oc, pkt) >= 0 && av_write_trailer (oc) >= 0;
        }
      av_packet_free (&pkt);
    }
  avcodec_free_context (&c);
  if (oc->pb)
    avio_closep (&oc->pb);
  avformat_free_context (oc);
  return ok;
}

class AvSubtitles : public testing::Test {
protected:
  static void SetUpTestSuite ()
  {
    dir_ = new TempDir;
    clip_ = *dir_ / "red.mkv";
    ASSERT_TRUE (fixture::write_clip (CLIP, clip_));
    const std::string plain = *dir_ / "plain.mpg";
    ASSERT_EQ (vcd_av_convert (clip_.c_str (), VCD_TYPE_VCD2, VCD_AV_NORM_PAL, plain.c_str (),
                               nullptr, nullptr),
               VCD_AV_OK);
    ASSERT_EQ (vcd_av_decode_frame (plain.c_str (), 1.0, &plain_), VCD_AV_OK);
    ASSERT_EQ (vcd_av_decode_frame (plain.c_str (), 1.92, &plain_after_), VCD_AV_OK);
  }
  static void TearDownTestSuite ()
  {
    vcd_av_picture_free (&plain_);
    vcd_av_picture_free (&plain_after_);
    delete dir_;
  }

  /* The frame at 1 s of `input' converted with `subs', against the one
     without (`after': that at 1.92 s, once the subtitles have ended). */
  static Difference burned (const std::string &input, const vcd_av_subtitles_t &subs,
                            vcd_av_convert_result_t *res = nullptr, Difference *after = nullptr)
  {
    const std::string out = *dir_ / "subtitled.mpg";
    vcd_av_convert_options_t opt {};
    opt.subtitles = subs;
    vcd_av_convert_result_t r {};
    int rc = vcd_av_convert_with (input.c_str (), VCD_TYPE_VCD2, VCD_AV_NORM_PAL, &opt,
                                  out.c_str (), nullptr, nullptr, &r);
    if (res)
      *res = r;
    EXPECT_EQ (rc, VCD_AV_OK) << vcd_av_strerror (rc);
    vcd_av_picture_t pic {};
    if (rc != VCD_AV_OK || vcd_av_decode_frame (out.c_str (), 1.0, &pic) != VCD_AV_OK)
      return Difference { ~0u, 0 };
    Difference d = compare (pic, plain_);
    vcd_av_picture_free (&pic);
    if (after && vcd_av_decode_frame (out.c_str (), 1.92, &pic) == VCD_AV_OK)
      {
        *after = compare (pic, plain_after_);
        vcd_av_picture_free (&pic);
      }
    unlink (out.c_str ());
    return d;
  }

  static TempDir *dir_;
  static std::string clip_;
  static vcd_av_picture_t plain_, plain_after_;
};

TempDir *AvSubtitles::dir_ = nullptr;
std::string AvSubtitles::clip_;
vcd_av_picture_t AvSubtitles::plain_ {}, AvSubtitles::plain_after_ {};

/* Subtitle files in several scripts: each needs a font of its own, found
   through fontconfig (libass draws nothing for a glyph no font has). */
TEST_F (AvSubtitles, TextFilesOfEveryScriptShowInTheLowerThird)
{
  struct Case {
    const char *name, *text;
  } const cases[] = {
    { "latin.srt", "Hello, subtitles" },
    { "japanese.srt", "日本語の字幕" },
    { "thai.srt", "คำบรรยายภาษาไทย" },
    { "arabic.srt", "ترجمة عربية" },
    { "styled.ass", "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n"
                    "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, Alignment, "
                    "MarginV\nStyle: Default,Sans,24,&H00FFFF00,2,10\n\n[Events]\n"
                    "Format: Layer, Start, End, Style, Text\n"
                    "Dialogue: 0,0:00:00.00,0:00:01.80,Default,Yellow words\n" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.name);
      const std::string file = *dir_ / c.name;
      write_text (file, strstr (c.name, ".srt") ? srt (c.text) : std::string (c.text));
      vcd_av_subtitles_t subs {};
      subs.file = file.c_str ();
      vcd_av_convert_result_t res {};
      Difference d = burned (clip_, subs, &res);
      EXPECT_GT (d.lower, 100u) << "the text is in the picture";
      EXPECT_EQ (d.upper, 0u) << "nothing above the lower third changes";
      EXPECT_TRUE (res.subtitled);
    }
}

/* The file's own subtitle streams, by their number among its subtitle
   streams: a SubRip stream rendered, a DVD bitmap stream laid over; each
   shown for its time only. */
TEST_F (AvSubtitles, StreamsOfTheFileTextAndBitmap)
{
  const std::string text = *dir_ / "text.srt", bitmaps = *dir_ / "dvd.mkv",
                    both = *dir_ / "both.mkv";
  write_text (text, srt ("From the stream"));
  ASSERT_TRUE (write_dvd_subtitles (bitmaps));
  fixture::Outcome made = fixture::run_in (
    dir_->path (), "ffmpeg -v error -y -i '" + clip_ + "' -i '" + text + "' -i '" + bitmaps
                     + "' -map 0 -map 1 -map 2 -c:v copy -c:a copy -c:s:0 srt -c:s:1 copy '" + both
                     + "'");
  ASSERT_EQ (made.status, 0) << made.err;
  for (int stream : { 1, 2 })
    {
      SCOPED_TRACE (stream);
      vcd_av_subtitles_t subs {};
      subs.stream = stream;
      Difference after { ~0u, ~0u };
      Difference d = burned (both, subs, nullptr, &after);
      EXPECT_GT (d.lower, 100u);
      EXPECT_EQ (d.upper, 0u);
      EXPECT_EQ (after.lower + after.upper, 0u) << "gone once they end at 1.8 s";
    }
}

TEST_F (AvSubtitles, MissingOrUnreadableSubtitlesAreRefusedLeavingNothing)
{
  const std::string notes = *dir_ / "notes.txt", out = *dir_ / "refused.mpg";
  write_text (notes, "not subtitles at all\n");
  struct Case {
    const char *name;
    int stream;
    std::string file;
    int rc;
  } const cases[] = {
    { "no such file", 0, *dir_ / "missing.srt", VCD_AV_ESUBTITLES },
    { "no subtitles in it", 0, notes, VCD_AV_ESUBTITLES },
    { "a video without subtitles", 0, clip_, VCD_AV_ESUBTITLES },
    { "no such stream", 1, "", VCD_AV_EARG },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.name);
      vcd_av_convert_options_t opt {};
      opt.subtitles.stream = c.stream;
      opt.subtitles.file = c.file.c_str ();
      EXPECT_EQ (vcd_av_convert_with (clip_.c_str (), VCD_TYPE_VCD2, VCD_AV_NORM_AUTO, &opt,
                                      out.c_str (), nullptr, nullptr, nullptr),
                 c.rc);
      EXPECT_NE (access (out.c_str (), F_OK), 0) << "nothing left";
    }
}

/* The report: a stream that suits as it is is converted with subtitles,
   and one the file does not have fails. */
TEST_F (AvSubtitles, ReportSaysTheyAreBurnedIn)
{
  const std::string suits = *dir_ / "plain.mpg", file = *dir_ / "report.srt";
  write_text (file, srt ("Report"));
  vcd_av_report_t r {};
  ASSERT_EQ (vcd_av_check_file (suits.c_str (), VCD_TYPE_VCD2, &r), VCD_AV_OK);
  ASSERT_EQ (r.verdict, VCD_AV_CHECK_OK);
  const unsigned rows = r.count;
  vcd_av_subtitles_t none {};
  EXPECT_EQ (vcd_av_check_subtitles (&none, &r), VCD_AV_OK);
  EXPECT_EQ (r.count, rows) << "nothing asked, nothing added";

  vcd_av_report_t with = r;
  vcd_av_subtitles_t subs {};
  subs.file = file.c_str ();
  ASSERT_EQ (vcd_av_check_subtitles (&subs, &with), VCD_AV_OK);
  ASSERT_EQ (with.count, rows + 1);
  const vcd_av_check_t &row = with.checks[rows];
  EXPECT_STREQ (row.code, "subtitles");
  EXPECT_EQ (row.verdict, VCD_AV_CHECK_CONVERT);
  EXPECT_STREQ (row.found, "report.srt");
  EXPECT_EQ (with.verdict, VCD_AV_CHECK_CONVERT);

  vcd_av_report_t missing = r;
  subs = vcd_av_subtitles_t {};
  subs.stream = 2;
  ASSERT_EQ (vcd_av_check_subtitles (&subs, &missing), VCD_AV_OK);
  EXPECT_EQ (missing.verdict, VCD_AV_CHECK_FAIL);
  EXPECT_STREQ (missing.checks[rows].found, "no subtitle stream 2");
}

} // namespace
