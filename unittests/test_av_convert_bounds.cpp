/* Conversion of inputs that fight back, made in the test with ffmpeg: time
   stamps that jump by hours in a file that does not say how long it is, an
   MP4 cut short, garbage in the middle of a stream, sound that ends early,
   pictures that end early, frames that last longer than the output's; and
   a phone video whose picture is stored on its side.  The conversion
   stays within the input's length and a memory limit, says what it lost,
   and refuses what it cannot do in one line. */
#include <sys/stat.h>

#include <cstdio>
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

namespace {

const std::string ORVALEN = std::string (STRAND_BUILD_DIR) + "/frontends/cli/orvalen";

/* Runs ffmpeg in `dir' on `args' (inputs from libavfilter's sources; the
   arguments may send its standard output to a file). */
bool ffmpeg (const fixture::ScratchDir &dir, const std::string &args)
{
  return fixture::run_in (dir, "cd " + fixture::shell_quoted (dir.dir ())
                                 + " && { ffmpeg -nostdin -hide_banner -loglevel error -y " + args
                                 + "; }")
           .status
         == 0;
}

/* Keeps the first half of a file's bytes. */
bool cut_in_half (const std::string &path)
{
  struct stat st;
  return stat (path.c_str (), &st) == 0 && truncate (path.c_str (), st.st_size / 2) == 0;
}

/* Overwrites `count' bytes from a third of the file on with garbage. */
bool garble (const std::string &path, size_t count)
{
  std::string bytes = fixture::slurp (path);
  if (bytes.size () < 3 * count)
    return false;
  uint32_t x = 12345;
  for (size_t i = bytes.size () / 3; i < bytes.size () / 3 + count; i++)
    bytes[i] = static_cast<char> ((x = x * 1103515245 + 12345) >> 16);
  FILE *f = fopen (path.c_str (), "wb");
  bool ok = f && fwrite (bytes.data (), 1, bytes.size (), f) == bytes.size ();
  return f && fclose (f) == 0 && ok;
}

const char *const PICTURE = "-f lavfi -i testsrc2=size=160x120:rate=25 ";
const char *const SOUND = "-f lavfi -i sine=sample_rate=48000 ";

struct Hostile {
  const char *name;
  const char *file;
  const char *make;    /* ffmpeg's arguments, writing `file' */
  int damage;          /* then: 1 cut in half, 2 garbled */
  const char *options; /* orvalen's */
  int status;
  std::vector<const char *> says; /* in what orvalen prints, in this order */
};

const Hostile HOSTILE[] = {
  { "hours_long_jump_without_a_declared_length",
    "jump.mkv",
    "-t 2 -f lavfi -i testsrc2=size=160x120:rate=25 -vf "
    "\"setpts='if(gte(T,1),PTS+36000/TB,PTS)'\" -fps_mode passthrough -c:v libx264 -preset "
    "ultrafast -f matroska - "
    "> jump.mkv",
    0,
    "",
    1,
    { "orvalen: jump.mkv: its time stamps jump by 36000 s at 1.00 s (more than 60 s: "
      "refused)\n" } },
  { "mp4_cut_in_half",
    "cut.mp4",
    "-t 3 -f lavfi -i testsrc2=size=160x120:rate=25 -t 3 -f lavfi -i sine=sample_rate=48000 "
    "-c:v mpeg4 -c:a aac -movflags +faststart cut.mp4",
    1,
    "",
    1,
    { "orvalen: cut.mp4: damaged: ", " s of 3.00 s lost (cut short",
      "; --accept-damaged converts what can be read\n" } },
  { "mp4_cut_in_half_accepted",
    "cut.mp4",
    "-t 3 -f lavfi -i testsrc2=size=160x120:rate=25 -t 3 -f lavfi -i sine=sample_rate=48000 "
    "-c:v mpeg4 -c:a aac -movflags +faststart cut.mp4",
    1,
    "--accept-damaged",
    0,
    { "orvalen: warning: cut.mp4: damaged: ", " s of 3.00 s lost (cut short",
      "; converted what could be read\n" } },
  { "garbage_in_a_program_stream",
    "garbled.mpg",
    "-t 4 -f lavfi -i testsrc2=size=160x120:rate=25 -t 4 -f lavfi -i sine=sample_rate=48000 "
    "-c:v mpeg1video -b:v 800k -c:a mp2 -f mpeg garbled.mpg",
    2,
    "",
    1,
    { "orvalen: garbled.mpg: damaged: ", " s of 4.0", " packets unreadable); --accept-damaged" } },
  { "sound_ends_after_half_a_second",
    "early.mkv",
    "-t 8 -f lavfi -i testsrc2=size=160x120:rate=25 -t 0.5 -f lavfi -i sine=sample_rate=48000 "
    "-c:v mpeg4 -c:a mp2 early.mkv",
    0,
    "",
    0,
    {} },
};

#ifdef __SANITIZE_ADDRESS__
/* the sanitizer's shadow memory takes the address space a limit would bound */
const std::string MEMORY_LIMIT = "";
#else
const std::string MEMORY_LIMIT = "MALLOC_ARENA_MAX=2 prlimit --as=536870912 ";
#endif

class HostileInput : public testing::TestWithParam<Hostile> {};

/* Each case under a 512 MB address-space limit (with two malloc arenas, as
   threads would otherwise each reserve one; not in sanitizer builds),
   leaving the image or nothing. */
TEST_P (HostileInput, EndsInAResultOrOneLineWithinMemory)
{
  const Hostile &c = GetParam ();
  fixture::ScratchDir dir;
  ASSERT_TRUE (ffmpeg (dir, c.make)) << c.make;
  if (c.damage == 1)
    {
      ASSERT_TRUE (cut_in_half (dir.path (c.file)));
    }
  else if (c.damage == 2)
    {
      ASSERT_TRUE (garble (dir.path (c.file), 20000));
    }
  fixture::Outcome r = fixture::run_in (dir, "cd " + fixture::shell_quoted (dir.dir ()) + " && "
                                               + MEMORY_LIMIT + fixture::shell_quoted (ORVALEN)
                                               + " -q -t vcd2 -o disc " + c.options + " " + c.file);
  EXPECT_EQ (r.status, c.status) << r.err;
  size_t at = 0;
  for (const char *part : c.says)
    {
      size_t found = r.err.find (part, at);
      EXPECT_NE (found, std::string::npos) << "'" << part << "' in " << r.err;
      at = found == std::string::npos ? at : found;
    }
  if (c.says.empty ())
    {
      EXPECT_EQ (r.err, "");
    }
  std::set<std::string> want { c.file, "run.out", "run.err" };
  if (c.status == 0)
    want.insert ({ "disc.bin", "disc.cue" });
  EXPECT_EQ (fixture::tree (dir.dir ()), want);
}

INSTANTIATE_TEST_SUITE_P (Conversion, HostileInput, testing::ValuesIn (HOSTILE),
                          [] (const testing::TestParamInfo<Hostile> &i) { return i.param.name; });

/* The length of a stream as the library's scanner reads it. */
double playing_time (const std::string &path)
{
  LogCapture log;
  VcdMpegSource *src = vcd_mpeg_source_new (vcd_stdio_source_new (path.c_str ()));
  vcd_mpeg_source_scan (src, true, false, nullptr, nullptr);
  double t = vcd_mpeg_source_get_info (src)->playing_time;
  vcd_mpeg_source_destroy (src, true);
  return t;
}

/* Every input frame lasts its whole duration on the disc, the last one
   too: the output is as long as the input. */
TEST (ConversionLength, FramesLastTheirWholeDuration)
{
  struct Case {
    AVRational rate;
    double seconds;
  } cases[] = { { { 2, 1 }, 1.0 }, { { 1, 1 }, 5.0 }, { { 30000, 1001 }, 1.5 } };
  for (const Case &c : cases)
    {
      fixture::ScratchDir dir;
      const std::string in = dir.path ("in.mkv"), out = dir.path ("out.mpg");
      ASSERT_TRUE (fixture::write_clip (
        { "matroska", AV_CODEC_ID_MPEG4, 160, 120, c.rate, AV_CODEC_ID_NONE, 0, c.seconds }, in));
      vcd_av_convert_result_t r;
      ASSERT_EQ (vcd_av_convert_with (in.c_str (), VCD_TYPE_VCD2, VCD_AV_NORM_NTSC, nullptr,
                                      out.c_str (), nullptr, nullptr, &r),
                 VCD_AV_OK);
      const double frame = 1001.0 / 30000;
      EXPECT_NEAR (r.seconds, c.seconds, frame) << c.rate.num << " fps";
      EXPECT_NEAR (playing_time (out), c.seconds, 2 * frame) << c.rate.num << " fps";
    }
}

/* Sound or pictures that end early, or no sound at all: the muxer is fed
   as the conversion goes (silence, the last picture held), so the stream
   is written as it is made instead of being held in memory to the end.
   The output file's size is looked at when 9 of the 12 seconds are done. */
TEST (ConversionLength, StreamsEndingEarlyAreFilledAsItGoes)
{
  struct Case {
    const char *name, *make;
  } cases[] = {
    { "no sound", "-t 12 -f lavfi -i testsrc2=size=160x120:rate=25 -c:v mpeg4 in.mkv" },
    { "sound for 0.5 s", "-t 12 -f lavfi -i testsrc2=size=160x120:rate=25 -t 0.5 -f lavfi -i "
                         "sine=sample_rate=48000 -c:v mpeg4 -c:a mp2 in.mkv" },
    { "pictures for 1 s", "-t 1 -f lavfi -i testsrc2=size=160x120:rate=25 -t 12 -f lavfi -i "
                          "sine=sample_rate=48000 -c:v mpeg4 -c:a mp2 in.mkv" },
  };
  for (const Case &c : cases)
    {
      fixture::ScratchDir dir;
      ASSERT_TRUE (ffmpeg (dir, c.make)) << c.make;
      struct Watch {
        std::string out;
        long size_at_9s = -1;
      } watch { dir.path ("out.mpg") };
      auto cb = [] (const vcd_av_progress_t *p, void *user) -> int {
        auto *w = static_cast<Watch *> (user);
        struct stat st;
        if (w->size_at_9s < 0 && p->done_seconds >= 9.0)
          w->size_at_9s = stat (w->out.c_str (), &st) == 0 ? st.st_size : 0;
        return 0;
      };
      vcd_av_convert_result_t r;
      ASSERT_EQ (vcd_av_convert_with (dir.path ("in.mkv").c_str (), VCD_TYPE_VCD2, VCD_AV_NORM_NTSC,
                                      nullptr, watch.out.c_str (), cb, &watch, &r),
                 VCD_AV_OK)
        << c.name;
      EXPECT_NEAR (r.seconds, 12.0, 0.1) << c.name;
      /* 176400 bytes a second; at least 5 s of it written by then */
      EXPECT_GT (watch.size_at_9s, 5 * 176400) << c.name;
    }
}

/* A Matroska file whose subtitles end after its pictures and sound: the
   container's length is the subtitles' end, but the film is whole (each
   track's own length says so), so nothing is called cut short. */
TEST (ConversionLength, SubtitlesOutlastingTheFilmAreNoDamage)
{
  fixture::ScratchDir dir;
  FILE *srt = fopen (dir.path ("s.srt").c_str (), "w");
  ASSERT_NE (srt, nullptr);
  fputs ("1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:05,000 --> 00:00:07,000\nLate\n",
         srt);
  ASSERT_EQ (fclose (srt), 0);
  ASSERT_TRUE (ffmpeg (dir, "-t 2 -f lavfi -i testsrc2=size=160x120:rate=25 -t 2 -f lavfi -i "
                            "sine=sample_rate=48000 -i s.srt -map 0 -map 1 -map 2 -c:v mpeg4 "
                            "-c:a mp2 -c:s srt in.mkv"));
  vcd_av_convert_result_t r;
  ASSERT_EQ (vcd_av_convert_with (dir.path ("in.mkv").c_str (), VCD_TYPE_VCD2, VCD_AV_NORM_NTSC,
                                  nullptr, dir.path ("out.mpg").c_str (), nullptr, nullptr, &r),
             VCD_AV_OK);
  EXPECT_FALSE (r.ends_early);
  EXPECT_EQ (r.lost_seconds, 0);
  EXPECT_NEAR (r.seconds, 2.0, 0.1);
}

const uint8_t *pixel (const vcd_av_picture_t &p, unsigned x, unsigned y)
{
  return p.rgb + size_t (y) * p.stride + size_t (x) * 3;
}
bool red (const uint8_t *c) { return c[0] > 170 && c[1] < 90 && c[2] < 90; }
bool blue (const uint8_t *c) { return c[0] < 90 && c[1] < 90 && c[2] > 170; }
bool black (const uint8_t *c) { return c[0] < 40 && c[1] < 40 && c[2] < 40; }

/* A phone video: a 160x120 picture, red on the left and blue on the right,
   stored with a display matrix that turns it a quarter: shown upright it
   is 120x160, blue above red.  So it is on the disc (with bars at the
   sides) and in its thumbnail. */
TEST (ConversionRotation, PhoneVideoStandsUpright)
{
  fixture::ScratchDir dir;
  ASSERT_TRUE (ffmpeg (dir, "-f lavfi -i \"color=red:s=80x120:r=25,format=yuv420p[a];"
                            "color=blue:s=80x120:r=25[b];[a][b]hstack\" -t 2 -c:v mpeg4 flat.mp4"));
  ASSERT_TRUE (ffmpeg (dir, "-i flat.mp4 -c copy -metadata:s:v:0 rotate=90 phone.mp4"));
  const std::string in = dir.path ("phone.mp4"), out = dir.path ("out.mpg");

  vcd_av_picture_t thumb;
  ASSERT_EQ (vcd_av_decode_frame (in.c_str (), 0.5, &thumb), VCD_AV_OK);
  EXPECT_EQ (thumb.width, 120u);
  EXPECT_EQ (thumb.height, 160u);
  EXPECT_TRUE (blue (pixel (thumb, 60, 20)));
  EXPECT_TRUE (red (pixel (thumb, 60, 140)));
  vcd_av_picture_free (&thumb);

  vcd_av_convert_result_t r;
  ASSERT_EQ (vcd_av_convert_with (in.c_str (), VCD_TYPE_VCD2, VCD_AV_NORM_NTSC, nullptr,
                                  out.c_str (), nullptr, nullptr, &r),
             VCD_AV_OK);
  EXPECT_EQ (r.rotation, 270);
  vcd_av_picture_t pic;
  ASSERT_EQ (vcd_av_decode_frame (out.c_str (), 1.0, &pic), VCD_AV_OK);
  const unsigned w = pic.width, h = pic.height;
  EXPECT_TRUE (blue (pixel (pic, w / 2, h / 6)));
  EXPECT_TRUE (red (pixel (pic, w / 2, 5 * h / 6)));
  EXPECT_TRUE (black (pixel (pic, 4, h / 2)) && black (pixel (pic, w - 5, h / 2))) << "bars";
  vcd_av_picture_free (&pic);
}

} // namespace
