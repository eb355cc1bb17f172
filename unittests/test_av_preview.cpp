/* Previews for a browser: the test streams and clips made in the test,
   coded as WebM, then opened again with libavformat (codecs, picture size
   at the display aspect, times from 0, length kept). */
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "av.h"
#include "fixtures/av_media.h"
#include "temp_dir.h"

namespace {

// Checks the previews that vcd_av_write_preview makes by opening each result again with
// libavformat and comparing it with a table of expectations. A row's input is a test stream or a
// clip encoded into a temporary directory, and goes in either by path or through a read callback
// giving at most 2324 bytes a call. Probe gathers in its constructor what the assertions compare,
// for the preview and for its source, whose length the preview must match. The refusal tests make
// the callback fail at once or part way, and those that expect an error code also check that the
// directory holds no output.
struct Probe {
  bool opened = false;
  std::string format;
  std::string video, audio; /* codec names, "" when absent */
  int width = 0, height = 0, sample_rate = 0, channels = 0;
  double duration = 0;      /* seconds */
  // Stays NAN when no video packet with a time stamp turns up. EXPECT_NEAR fails on NAN, where a
  // default of 0 would pass as a stream starting on time.
  double first_video = NAN; /* seconds of the first video packet */
  bool seekable_cues = false;

  explicit Probe (const std::string &path)
  {
    AVFormatContext *ctx = nullptr;
    if (avformat_open_input (&ctx, path.c_str (), nullptr, nullptr) < 0)
      return;
    opened = avformat_find_stream_info (ctx, nullptr) >= 0;
    format = ctx->iformat->name;
    // libavformat counts in units of 1 / AV_TIME_BASE: 1500000 becomes 1.5 seconds. An unknown
    // length is a negative value there and ends up as 0.
    duration = ctx->duration > 0 ? ctx->duration / double (AV_TIME_BASE) : 0;
    // Without a video stream this stays -1, which skips both the packet loop and the seek below.
    int vs = -1;
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
      {
        const AVCodecParameters *p = ctx->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO)
          {
            video = avcodec_get_name (p->codec_id);
            width = p->width;
            height = p->height;
            vs = int (i);
          }
        else if (p->codec_type == AVMEDIA_TYPE_AUDIO)
          {
            audio = avcodec_get_name (p->codec_id);
            sample_rate = p->sample_rate;
            channels = p->ch_layout.nb_channels;
          }
      }
    AVPacket *pkt = av_packet_alloc ();
    while (vs >= 0 && av_read_frame (ctx, pkt) >= 0)
      {
        // Worked out before av_packet_unref, which resets the packet's fields; the flag is still
        // needed afterwards to leave the loop.
        const bool found = pkt->stream_index == vs && pkt->pts != AV_NOPTS_VALUE;
        if (found)
          first_video = pkt->pts * av_q2d (ctx->streams[vs]->time_base);
        av_packet_unref (pkt);
        if (found)
          break;
      }
    /* a seek into the middle lands: the file has its cues */
    seekable_cues = vs >= 0
                    && avformat_seek_file (ctx, -1, 0, int64_t (duration / 2 * AV_TIME_BASE),
                                           int64_t (duration * AV_TIME_BASE), 0)
                         >= 0;
    av_packet_free (&pkt);
    avformat_close_input (&ctx);
  }
};

/* The file handed out in sector payloads (2324 bytes), as a disc's track is. */
struct SectorReader {
  FILE *f;
  // At 0 the count is not lowered further, so once a read has failed all later ones fail too.
  // Starting from 60, sixty reads go through, at most 60 * 2324 = 139440 bytes.
  int fail_after = -1; /* reads before an error, -1 never */
  static int read (void *user, uint8_t *buf, int size)
  {
    auto *r = static_cast<SectorReader *> (user);
    if (r->fail_after == 0)
      return -1;
    if (r->fail_after > 0)
      r->fail_after--;
    // A request for 32768 bytes gets 2324 at the most, so the caller has to cope with short reads.
    // At the end of the file this returns 0, which is distinct from the -1 of an error.
    return int (fread (buf, 1, std::min (size, 2324), r->f));
  }
};

struct PreviewCase {
  const char *name;
  std::string input; /* in unittests/data, or made from `clip' */
  fixture::Clip clip;
  // 0 where the stream's own aspect is to be used, or where there is no picture.
  double display_aspect;
  bool through_reader;
  const char *video, *audio;
  int width, height;
};

const AVRational NTSC { 30000, 1001 }, PAL { 25, 1 };

// The expected heights follow from a width of 352 and the aspect: 352 / (4/3) = 264 and 352 /
// (16/9) = 198. The stored size does not decide it, as the 176x144 clip shows. An empty `input'
// has the clip written first.
const PreviewCase CASES[] = {
  /* 480x576 stored, shown 4:3 as players do: 352x264 */
  { "svcd_read_by_sectors", "svcd_pal.mpg", {}, 4.0 / 3.0, true, "vp8", "opus", 352, 264 },
  { "vcd_ntsc_4x3", "vcd_ntsc.mpg", {}, 4.0 / 3.0, false, "vp8", "opus", 352, 264 },
  /* the aspect from the stream itself: 16:9 square pixels */
  { "mp4_16x9_own_aspect",
    "",
    { "mp4", AV_CODEC_ID_MPEG4, 320, 180, PAL, AV_CODEC_ID_AAC, 48000, 1.0 },
    0,
    false,
    "vp8",
    "opus",
    352,
    198 },
  { "video_only",
    "",
    { "matroska", AV_CODEC_ID_MPEG4, 176, 144, NTSC, AV_CODEC_ID_NONE, 0, 1.0 },
    4.0 / 3.0,
    false,
    "vp8",
    "",
    352,
    264 },
  { "audio_only",
    "",
    { "wav", AV_CODEC_ID_NONE, 0, 0, NTSC, AV_CODEC_ID_PCM_S16LE, 44100, 1.0 },
    0,
    true,
    "",
    "opus",
    0,
    0 },
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PreviewCase. Without it a failing row would be printed as raw bytes.
void PrintTo (const PreviewCase &c, std::ostream *os) { *os << c.name; }

class AvPreview : public testing::TestWithParam<PreviewCase> {};

TEST_P (AvPreview, BrowsersPlayItAtItsDisplayAspect)
{
  const PreviewCase &c = GetParam ();
  TempDir dir;
  // The container's name doubles as the file's extension, giving in.mp4 or in.matroska.
  const std::string in = c.input.empty () ? dir / (std::string ("in.") + c.clip.container)
                                          : std::string (STRAND_TEST_DATA) + "/" + c.input;
  if (c.input.empty ())
    {
      ASSERT_TRUE (fixture::write_clip (c.clip, in));
    }
  FILE *f = fopen (in.c_str (), "rb");
  ASSERT_NE (f, nullptr);
  SectorReader reader { f };
  vcd_av_preview_input_t input {};
  if (c.through_reader)
    {
      input.read = SectorReader::read;
      input.read_data = &reader;
    }
  else
    input.path = in.c_str ();
  input.display_aspect = c.display_aspect;
  std::vector<double> progress;
  // Returning 0 lets the work go on. The lambda captures nothing, so that it converts to a plain
  // function pointer; the vector comes in through `user'.
  auto note = [] (const vcd_av_progress_t *p, void *user) -> int {
    static_cast<std::vector<double> *> (user)->push_back (p->done_seconds);
    return 0;
  };
  const std::string out = dir / "preview.webm";
  ASSERT_EQ (vcd_av_write_preview (&input, out.c_str (), note, &progress), VCD_AV_OK);
  fclose (f);

  const Probe source (in), p (out);
  ASSERT_TRUE (p.opened);
  // libavformat has one demuxer for Matroska and WebM, and this is its name for both.
  EXPECT_EQ (p.format, "matroska,webm");
  EXPECT_EQ (p.video, c.video);
  EXPECT_EQ (p.audio, c.audio);
  EXPECT_EQ (p.width, c.width);
  EXPECT_EQ (p.height, c.height);
  if (*c.audio)
    {
      EXPECT_EQ (p.sample_rate, 48000);
      EXPECT_EQ (p.channels, 2);
    }
  /* as long as the input, starting at 0 */
  EXPECT_NEAR (p.duration, source.duration, 0.25) << c.name;
  if (*c.video)
    {
      EXPECT_NEAR (p.first_video, 0, 0.05);
      EXPECT_TRUE (p.seekable_cues);
    }
  ASSERT_FALSE (progress.empty ());
  EXPECT_EQ (progress.front (), 0);
  // A clip made here lies beside the preview, which makes two entries; a test stream lies
  // elsewhere, which leaves one.
  EXPECT_EQ (dir.entries ().size (), c.input.empty () ? 2u : 1u) << "no temporary left";
}

INSTANTIATE_TEST_SUITE_P (Inputs, AvPreview, testing::ValuesIn (CASES),
                          [] (const testing::TestParamInfo<PreviewCase> &i) {
                            return i.param.name;
                          });

// All cases write to the same name, so the single listing at the end shows whether one of them
// left an output behind.
TEST (AvPreviewRefusal, SaysWhyAndLeavesNothing)
{
  TempDir dir;
  FILE *f = fopen ((dir / "junk.mpg").c_str (), "w");
  fputs ("this is not a video", f);
  fclose (f);
  const std::string out = dir / "out.webm";
  const std::string junk = dir / "junk.mpg", missing = dir / "missing.mpg";
  const std::string svcd = std::string (STRAND_TEST_DATA) + "/svcd_pal.mpg";
  FILE *stream = fopen (svcd.c_str (), "rb");
  ASSERT_NE (stream, nullptr);
  SectorReader failing { stream, 0 };
  struct Case {
    const char *what;
    vcd_av_preview_input_t in;
    int rc;
  } cases[] = {
    { "junk", { junk.c_str (), nullptr, nullptr, 0, 0 }, VCD_AV_EFORMAT },
    { "missing", { missing.c_str (), nullptr, nullptr, 0, 0 }, VCD_AV_EOPEN },
    { "no input", { nullptr, nullptr, nullptr, 0, 0 }, VCD_AV_EARG },
    /* a read error before anything could be recognised */
    { "read error", { nullptr, SectorReader::read, &failing, 0, 4.0 / 3.0 }, VCD_AV_EFORMAT },
  };
  for (const Case &c : cases)
    EXPECT_EQ (vcd_av_write_preview (&c.in, out.c_str (), nullptr, nullptr), c.rc) << c.what;
  fclose (stream);
  EXPECT_EQ (vcd_av_write_preview (nullptr, out.c_str (), nullptr, nullptr), VCD_AV_EARG);
  EXPECT_EQ (dir.entries (), std::vector<std::string> { "junk.mpg" });
}

/* A read error half way (a sector a disc could not give) ends the input
   there: the preview holds what came before. */
TEST (AvPreviewRefusal, AReadErrorEndsThePreviewThere)
{
  TempDir dir;
  const std::string svcd = std::string (STRAND_TEST_DATA) + "/svcd_pal.mpg";
  FILE *stream = fopen (svcd.c_str (), "rb");
  ASSERT_NE (stream, nullptr);
  SectorReader failing { stream, 60 };
  vcd_av_preview_input_t in { nullptr, SectorReader::read, &failing, 0, 4.0 / 3.0 };
  const std::string out = dir / "out.webm";
  EXPECT_EQ (vcd_av_write_preview (&in, out.c_str (), nullptr, nullptr), VCD_AV_OK);
  fclose (stream);
  const Probe whole (svcd), part (out);
  EXPECT_EQ (part.video, "vp8");
  EXPECT_GT (part.duration, 0);
  // The margin is twice the 0.25 seconds a complete preview may be off, so only a real cut passes.
  EXPECT_LT (part.duration, whole.duration - 0.5);
}

TEST (AvPreviewRefusal, StoppedByItsCallbackLeavesNothing)
{
  TempDir dir;
  const std::string in = std::string (STRAND_TEST_DATA) + "/vcd_ntsc.mpg";
  vcd_av_preview_input_t input {};
  input.path = in.c_str ();
  auto stop_later = [] (const vcd_av_progress_t *p, void *) -> int {
    // The comparison becomes 0 or 1, and a non-zero result cancels. Waiting for more than 0.6
    // seconds stops the run in the midst of its work, not at its first report.
    return p->done_seconds > 0.6;
  };
  EXPECT_EQ (vcd_av_write_preview (&input, (dir / "out.webm").c_str (), stop_later, nullptr),
             VCD_AV_ECANCELLED);
  EXPECT_TRUE (dir.entries ().empty ());
}

} // namespace
