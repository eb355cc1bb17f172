/* Any video in, through the programs: orvalen and tennick take MP4/MKV
   files and pictures, convert what does not suit, pass what suits byte for
   byte, refuse in one line what cannot be used, keep one norm a disc,
   refuse a disc larger than the CD, report with --check, and leave nothing
   behind, also when interrupted. */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "av.h"
#include "fixtures/av_media.h"
#include "info.h"
#include "media.h"
#include "mpeg_stream.h"
#include "stream.h"
#include "support.h"
#include "temp_dir.h"

namespace {

// Runs the built command line programs as child processes on clips made for each test, and checks
// their exit status, their messages and the files they leave. Each test starts in a temporary
// directory holding one NTSC and one PAL clip, and `left' lists what has been added to them. Discs
// are judged by their content: track_stream cuts a track's packs out of the image, and norm_of or
// the frame decoder reads those. The size test also calls the front ends' planning functions
// directly, and the interrupt test forks its own child because it needs a process to signal.
const std::string ORVALEN = std::string (STRAND_BUILD_DIR) + "/frontends/cli/orvalen";
const std::string TENNICK = std::string (STRAND_BUILD_DIR) + "/frontends/xml/tennick";
const AVRational NTSC { 30000, 1001 }, PAL { 25, 1 };

struct ProgramRun {
  int status;
  // Both come in one string, so a comparison with a whole line also proves that nothing else was
  // printed.
  std::string out; /* standard output and error */
};

// Waits for the command to end. A status of -1 means that the shell did not exit normally, so it
// matches none of the statuses the tests expect.
ProgramRun run (const std::string &dir, const std::string &cmd)
{
  std::string full = "cd '" + dir + "' && " + cmd + " 2>&1";
  FILE *p = popen (full.c_str (), "r");
  ProgramRun r { -1, "" };
  char buf[4096];
  size_t n;
  // The pipe is read to its end before pclose waits: a child with more output than the pipe holds
  // would otherwise block.
  while ((n = fread (buf, 1, sizeof buf, p)) > 0)
    r.out.append (buf, n);
  int st = pclose (p);
  r.status = WIFEXITED (st) ? WEXITSTATUS (st) : -1;
  return r;
}

/* The MPEG stream of track t (from 1) of an image, read back sector by
   sector (Mode 2 Form 2 payloads). */
std::vector<uint8_t> track_stream (const std::string &cue, unsigned t)
{
  // libvcdinfo only tells where the track lies; the sectors themselves are read from the raw .bin
  // file. An image that cannot be opened gives an empty stream.
  vcdinfo_obj_t *info = nullptr;
  // vcdinfo_open takes the address of a char pointer, hence a copy of the name on the heap, freed
  // at the end.
  char *source = strdup (cue.c_str ());
  std::vector<uint8_t> out;
  if (vcdinfo_open (&info, &source, DRIVER_BINCUE, nullptr) == VCDINFO_OPEN_FOUND)
    {
      lsn_t lsn = vcdinfo_get_track_lsn (info, t);
      unsigned count = vcdinfo_get_track_sect_count (info, t);
      vcdinfo_close (info);
      // Drops the four characters of ".cue", so `cue' has to end that way: disc.cue becomes
      // disc.bin.
      std::string bin = cue.substr (0, cue.size () - 4) + ".bin";
      std::vector<unsigned char> raw = read_file (bin);
      // The second condition stops at the end of the file should the track's count reach beyond
      // it.
      for (unsigned i = 0; i < count && (lsn + i + 1) * 2352ul <= raw.size (); i++)
        {
          // The .bin holds raw sectors of 2352 bytes from sector 0 on, so sector 302 starts at
          // byte 302 * 2352 = 710304.
          const unsigned char *sector = &raw[(lsn + i) * 2352ul];
          // A raw sector starts with 12 bytes of sync and 4 of header. The subheader follows at
          // 16, with its submode byte at 18, where 0x20 marks Form 2. It is stored twice, 8 bytes
          // in all, which puts the payload at 24.
          if (sector[18] & 0x20) /* Form 2: an MPEG pack (or an empty one) */
            out.insert (out.end (), sector + 24, sector + 24 + 2324);
        }
    }
  free (source);
  return out;
}

/* Scanner's norm of a stream in memory. */
vcd_mpeg_norm norm_of (const std::vector<uint8_t> &ps)
{
  LogCapture log;
  VcdMpegSource *src = vcd_mpeg_source_new (memory_source (ps));
  vcd_mpeg_source_scan (src, true, false, nullptr, nullptr);
  // The information exists only after the scan and belongs to the source, so the norm is taken out
  // before the source is destroyed.
  vcd_mpeg_norm n = vcd_mpeg_get_norm (&vcd_mpeg_source_get_info (src)->shdr[0]);
  vcd_mpeg_source_destroy (src, true);
  return n;
}

class AvPrograms : public testing::Test {
protected:
  // Neither clip is an MPEG program stream, so authoring either one has to convert it. A failed
  // assertion here keeps the test's body from running.
  void SetUp () override
  {
    ASSERT_TRUE (fixture::write_clip (
      { "mp4", AV_CODEC_ID_H264, 320, 180, NTSC, AV_CODEC_ID_AAC, 48000, 1.5 }, dir / "clip.mp4"));
    ASSERT_TRUE (fixture::write_clip (
      { "matroska", AV_CODEC_ID_MPEG4, 384, 288, PAL, AV_CODEC_ID_MP2, 48000, 1.5 },
      dir / "pal.mkv"));
  }
  // Leaves the two clips of SetUp out, so that the expected lists name only what the test or the
  // program added.
  std::vector<std::string> left () const
  {
    std::vector<std::string> names;
    for (const std::string &e : dir.entries ())
      if (e != "clip.mp4" && e != "pal.mkv")
        names.push_back (e);
    return names;
  }
  TempDir dir;
};

TEST_F (AvPrograms, OrvalenAuthorsAnyVideoOneNormADisc)
{
  ProgramRun r = run (dir.path (), ORVALEN + " -q -t vcd2 -o disc clip.mp4 pal.mkv");
  ASSERT_EQ (r.status, 0) << r.out;
  EXPECT_NE (r.out.find ("pal.mkv is PAL, the disc NTSC: converted"), std::string::npos) << r.out;
  EXPECT_EQ (left (), (std::vector<std::string> { "disc.bin", "disc.cue" })) << "no temporary left";
  for (unsigned t : { 1u, 2u })
    {
      std::vector<uint8_t> ps = track_stream (dir / "disc.cue", t);
      ASSERT_FALSE (ps.empty ());
      EXPECT_EQ (norm_of (ps), VCD_MPEG_NORM_NTSC_SIF) << "track " << t;
      vcd_av_picture_t pic;
      // The clips last 1.5 seconds, so there is a picture at 1.0. Its 240 lines confirm NTSC from
      // the decoded video, where PAL would give 288.
      ASSERT_EQ (vcd_av_decode_frame_buffer (ps.data (), ps.size (), 1.0, &pic), VCD_AV_OK);
      EXPECT_EQ (pic.height, 240u);
      vcd_av_picture_free (&pic);
    }
  /* --norm=pal: both PAL */
  r = run (dir.path (), ORVALEN + " -q -t vcd2 --norm=pal -o disc clip.mp4 pal.mkv");
  ASSERT_EQ (r.status, 0) << r.out;
  // The second run wrote to the same name, so these tracks come from the new image.
  EXPECT_EQ (norm_of (track_stream (dir / "disc.cue", 1)), VCD_MPEG_NORM_PAL_SIF);
  EXPECT_EQ (norm_of (track_stream (dir / "disc.cue", 2)), VCD_MPEG_NORM_PAL_SIF);
}

TEST_F (AvPrograms, SuitableStreamsPassThroughByteForByte)
{
  const std::string stream = test_data ("vcd_ntsc.mpg");
  // `a' may convert and `b' may not; equal tracks show that a suitable stream is left alone even
  // where conversion is allowed.
  ProgramRun a = run (dir.path (), ORVALEN + " -q -t vcd2 -o a '" + stream + "'");
  ProgramRun b = run (dir.path (), ORVALEN + " -q -t vcd2 --no-convert -o b '" + stream + "'");
  ASSERT_EQ (a.status, 0) << a.out;
  ASSERT_EQ (b.status, 0) << b.out;
  /* the track's packs are the file's packs (2324 bytes each), margins and
     the muxer's empty sectors aside */
  auto packs = [] (const std::vector<uint8_t> &bytes) {
    std::vector<std::vector<uint8_t>> out;
    const std::vector<uint8_t> zero (2324, 0);
    // Only packs that are zero throughout are dropped; the others keep their order, so a lost,
    // moved or changed pack makes the lists differ.
    for (size_t i = 0; i + 2324 <= bytes.size (); i += 2324)
      if (memcmp (&bytes[i], zero.data (), 2324) != 0)
        out.emplace_back (bytes.begin () + i, bytes.begin () + i + 2324);
    return out;
  };
  std::vector<unsigned char> original = read_file (stream);
  // The split above counts from the first byte, so it falls on pack boundaries only if the file is
  // a whole number of packs.
  ASSERT_EQ (original.size () % 2324, 0u);
  auto want = packs (original);
  // Guards the comparison below, which two empty lists would pass.
  ASSERT_GT (want.size (), 100u);
  EXPECT_TRUE (packs (track_stream (dir / "a.cue", 1)) == want);
  // Compared with the empty sectors included, so the layout of the two tracks has to agree as
  // well.
  EXPECT_EQ (track_stream (dir / "a.cue", 1), track_stream (dir / "b.cue", 1));
}

TEST_F (AvPrograms, RefusalsInOneLineLeaveNothing)
{
  ASSERT_TRUE (fixture::write_clip (
    { "wav", AV_CODEC_ID_NONE, 0, 0, NTSC, AV_CODEC_ID_PCM_S16LE, 44100, 0.5 }, dir / "sound.wav"));
  // `line' is the complete output, its line end included. STRAND_TEST_DATA has to be a string
  // literal, since it is joined to its neighbours when compiled.
  struct Case {
    const char *args;
    const char *line;
  } cases[] = {
    { "--no-convert clip.mp4",
      "orvalen: clip.mp4: does not suit VCD 2.0 as it is: container QuickTime / MOV, wanted MPEG "
      "program stream\n" },
    { "--no-convert --norm=pal '" STRAND_TEST_DATA "/vcd_ntsc.mpg'",
      "orvalen: " STRAND_TEST_DATA "/vcd_ntsc.mpg: NTSC, but the disc is PAL (--norm asks for one "
      "norm)\n" },
    { "--no-convert '" STRAND_TEST_DATA "/svcd_pal.mpg'",
      "orvalen: " STRAND_TEST_DATA
      "/svcd_pal.mpg: this VCD type should not contain MPEG2 streams\n" },
    { "sound.wav", "orvalen: sound.wav: no video stream\n" },
    { "missing.mp4", "orvalen: missing.mp4: No such file or directory\n" },
    { "'" STRAND_TEST_DATA "/still.mpg'",
      "orvalen: " STRAND_TEST_DATA "/still.mpg: still picture; a still picture goes on the disc "
      "as a segment (--segment)\n" },
  };
  for (const Case &c : cases)
    {
      ProgramRun r = run (dir.path (), ORVALEN + " -q -t vcd2 -o disc " + c.args);
      EXPECT_EQ (r.status, 1) << c.args;
      EXPECT_EQ (r.out, c.line) << c.args;
      // Checked after each run, so that a leftover is reported with the arguments that caused it.
      EXPECT_EQ (left (), std::vector<std::string> { "sound.wav" }) << c.args;
    }
}

TEST_F (AvPrograms, CheckReportsEveryFile)
{
  ProgramRun ok = run (dir.path (),
                       ORVALEN + " --check -t vcd2 '" + test_data ("vcd_ntsc.mpg") + "'");
  EXPECT_EQ (ok.status, 0) << ok.out;
  EXPECT_NE (ok.out.find ("suits VCD 2.0 as it is"), std::string::npos) << ok.out;
  ProgramRun no = run (dir.path (), ORVALEN + " --check -t vcd2 clip.mp4");
  // The status is 1 although the file can be converted: --check succeeds only for files that suit
  // as they are.
  EXPECT_EQ (no.status, 1);
  EXPECT_NE (no.out.find ("clip.mp4: converted for VCD 2.0 when the disc is made"),
             std::string::npos)
    << no.out;
  // The spaces are part of the match, so a change to the report's column widths shows up here.
  EXPECT_NE (no.out.find ("sampling rate        convert   48.0 kHz"), std::string::npos) << no.out;
  ProgramRun json = run (dir.path (), ORVALEN + " --check --json -t svcd clip.mp4 pal.mkv");
  EXPECT_EQ (json.status, 1);
  EXPECT_NE (json.out.find ("\"suitable\": false"), std::string::npos) << json.out;
  EXPECT_NE (json.out.find ("\"code\": \"norm\""), std::string::npos) << json.out;
  EXPECT_EQ (left (), std::vector<std::string> {}) << "--check writes nothing";
}

TEST_F (AvPrograms, DiscLargerThanTheCdIsRefusedBeforeAnyWriting)
{
  /* three frames, the last 90 minutes in: a long file of little data */
  fixture::Clip c { "matroska", AV_CODEC_ID_H264, 160, 120, NTSC, AV_CODEC_ID_NONE, 0, 0.1 };
  // 90 * 60 = 5400 seconds puts the end beyond the 80 minutes allowed, while only a few frames
  // have to be encoded.
  c.last_frame_at = 90 * 60;
  ASSERT_TRUE (fixture::write_clip (c, dir / "long.mkv"));
  ProgramRun r = run (dir.path (), ORVALEN + " -q -t vcd2 -o disc long.mkv");
  EXPECT_EQ (r.status, 1);
  // The seconds are left open, as the length is an estimate at this point.
  EXPECT_NE (r.out.find ("orvalen: disc: about 90:"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("more than at most 80 minutes"), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("--overburn"), std::string::npos) << r.out;
  EXPECT_EQ (left (), std::vector<std::string> { "long.mkv" });

  /* --overburn lets the plan through; the exact size is checked once laid out */
  fe::MediaOptions o;
  o.overburn = true;
  fe::MediaInputs in (o, VCD_TYPE_VCD2, dir / "disc");
  // An empty string means no objection, here and from size_problem.
  EXPECT_EQ (in.plan ({ { "long.mkv", dir / "long.mkv" } }), "");
  o.overburn = false;
  o.cd_minutes = 74;
  // A CD plays 75 sectors a second, so 74 minutes are 74 * 60 * 75 = 333000. Exactly full still
  // fits; one sector more does not.
  EXPECT_EQ (fe::size_problem (o, 333000), "");
  EXPECT_NE (fe::size_problem (o, 333001).find ("more than a 74-minute CD holds (333000)"),
             std::string::npos);
  o.overburn = true;
  EXPECT_EQ (fe::size_problem (o, 400000), "");
  o.cd_minutes = 80;
  // 80 * 60 * 75 = 360000 sectors, of which 180000 are half.
  EXPECT_EQ (fe::fullness_line (o, 180000),
             "disc:     50% of an 80-minute CD (180000 of 360000 sectors)");
}

TEST_F (AvPrograms, PicturesBecomeStillSegments)
{
  // A plain grey picture, three bytes a pixel; its 2:1 shape is that of neither norm, so it has to
  // be fitted.
  std::vector<uint8_t> rgb (200 * 100 * 3, 200);
  ASSERT_TRUE (fixture::write_png (rgb, 200, 100, dir / "menu.png"));
  ProgramRun r = run (dir.path (), ORVALEN + " -q -t vcd2 -o disc --segment=menu.png '"
                                     + test_data ("vcd_ntsc.mpg") + "'");
  ASSERT_EQ (r.status, 0) << r.out;

  // The same picture goes on a second disc whose only sequence is the PAL clip, so that its norm
  // has to follow the disc and not the picture.
  FILE *f = fopen ((dir / "menu.xml").c_str (), "w");
  fputs ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<videocd type=\"vcd2.0\">\n"
         "  <segments>\n"
         "    <segment id=\"menu\" src=\"menu.png\"/>\n"
         "  </segments>\n"
         "  <sequences>\n"
         "    <sequence id=\"clip\" src=\"pal.mkv\"/>\n"
         "  </sequences>\n"
         "  <pbc>\n"
         "    <selection-list id=\"m\" item=\"menu\">\n"
         "      <select target=\"p\"/>\n"
         "    </selection-list>\n"
         "    <play-list id=\"p\" next=\"m\" return=\"m\">\n"
         "      <play item=\"clip\"/>\n"
         "    </play-list>\n"
         "  </pbc>\n"
         "</videocd>\n",
         f);
  fclose (f);
  r = run (dir.path (), TENNICK + " -q --build menu.xml -o menu");
  ASSERT_EQ (r.status, 0) << r.out;

  struct Disc {
    const char *cue;
    unsigned video_type;
  } discs[] = { { "disc.cue", 1 /* NTSC still */ },
                { "menu.cue", 5 /* PAL still: the disc's norm */ } };
  for (const Disc &d : discs)
    {
      vcdinfo_obj_t *info = nullptr;
      char *source = strdup ((dir / d.cue).c_str ());
      ASSERT_EQ (vcdinfo_open (&info, &source, DRIVER_BINCUE, nullptr), VCDINFO_OPEN_FOUND);
      ASSERT_EQ (vcdinfo_get_num_segments (info), 1u);
      // Segments count from 0 here, unlike the tracks in track_stream.
      EXPECT_EQ (vcdinfo_get_seg_video_type (info, 0), d.video_type) << d.cue;
      vcdinfo_close (info);
      free (source);
    }
  EXPECT_EQ (left (), (std::vector<std::string> { "disc.bin", "disc.cue", "menu.bin", "menu.cue",
                                                  "menu.png", "menu.xml" }));
}

TEST_F (AvPrograms, KeepConvertedKeepsTheStreams)
{
  ASSERT_EQ (mkdir ((dir / "kept").c_str (), 0755), 0);
  ProgramRun r = run (dir.path (), ORVALEN + " -q -t vcd2 -o disc --keep-converted=kept clip.mp4");
  ASSERT_EQ (r.status, 0) << r.out;
  // The stream kept is named after its input, with the extension changed: clip.mp4 gives clip.mpg.
  std::vector<unsigned char> kept = read_file (dir / "kept/clip.mpg");
  ASSERT_FALSE (kept.empty ());
  EXPECT_EQ (norm_of (kept), VCD_MPEG_NORM_NTSC_SIF);
  EXPECT_EQ (left (), (std::vector<std::string> { "disc.bin", "disc.cue", "kept" }));
}

TEST_F (AvPrograms, KeptStreamsSuitAsTheyAreAndTheirDirectoryIsMade)
{
  // Neither `new' nor `new/kept' exists yet; the program has to make both levels.
  ProgramRun r = run (dir.path (),
                      ORVALEN + " -q -t vcd2 -o disc --keep-converted=new/kept clip.mp4");
  ASSERT_EQ (r.status, 0) << r.out;
  /* our own conversion (zero sectors and all) is taken as it is next time */
  r = run (dir.path (), ORVALEN + " --check -t vcd2 new/kept/clip.mpg");
  EXPECT_EQ (r.status, 0) << r.out;
  r = run (dir.path (), ORVALEN + " -q --no-convert -t vcd2 -o again new/kept/clip.mpg");
  EXPECT_EQ (r.status, 0) << r.out;
  /* a name that is no directory is refused before anything is done */
  r = run (dir.path (), ORVALEN + " -q -t vcd2 -o other --keep-converted=clip.mp4 clip.mp4");
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.out.find ("--keep-converted 'clip.mp4' names no directory"), std::string::npos)
    << r.out;
  // No file named `other' may appear, which shows that the refusal came before the disc was begun.
  EXPECT_EQ (left (), (std::vector<std::string> { "again.bin", "again.cue", "disc.bin", "disc.cue",
                                                  "new" }));
}

TEST_F (AvPrograms, NtscAndPalTracksKeptUnlessANormIsAsked)
{
  ProgramRun made = run (dir.path (),
                         "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=3 "
                         "-f lavfi -i sine=duration=3:sample_rate=44100 -target pal-vcd pal.mpg");
  ASSERT_EQ (made.status, 0) << made.out;
  const std::string ntsc = test_data ("vcd_ntsc.mpg");
  ProgramRun r = run (dir.path (), ORVALEN + " -q -t vcd2 -o disc '" + ntsc + "' pal.mpg");
  ASSERT_EQ (r.status, 0) << r.out;
  // Both streams suit a VCD as they are, so without --norm the disc mixes the norms and the
  // program only says so.
  EXPECT_NE (r.out.find ("NTSC tracks 1 (" + ntsc + ") and PAL tracks 2 (pal.mpg): each kept"),
             std::string::npos)
    << r.out;
  EXPECT_EQ (norm_of (track_stream (dir / "disc.cue", 1)), VCD_MPEG_NORM_NTSC_SIF);
  EXPECT_EQ (norm_of (track_stream (dir / "disc.cue", 2)), VCD_MPEG_NORM_PAL_SIF);

  r = run (dir.path (), ORVALEN + " -q -t vcd2 --norm=ntsc -o disc '" + ntsc + "' pal.mpg");
  ASSERT_EQ (r.status, 0) << r.out;
  EXPECT_NE (r.out.find ("pal.mpg is PAL, the disc NTSC: converted (--norm)"), std::string::npos)
    << r.out;
  // Track 2 alone changes: with --norm the PAL stream is converted although it suited before.
  EXPECT_EQ (norm_of (track_stream (dir / "disc.cue", 2)), VCD_MPEG_NORM_NTSC_SIF);
}

TEST_F (AvPrograms, DroppedStreamsAreNamed)
{
  FILE *srt = fopen ((dir / "s.srt").c_str (), "w");
  ASSERT_TRUE (srt);
  fputs ("1\n00:00:00,000 --> 00:00:01,000\nhello\n", srt);
  fclose (srt);
  // Stream specifiers count from 0, so s:a:1 marks the second tone as German; the program's
  // reports count from 1 and call it audio 2.
  ProgramRun made = run (
    dir.path (), "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=1 "
                 "-f lavfi -i sine=f=440:duration=1 -f lavfi -i sine=f=880:duration=1 -i s.srt "
                 "-map 0 -map 1 -map 2 -map 3 -c:v mpeg4 -c:a aac -c:s srt "
                 "-metadata:s:a:1 language=ger two.mkv");
  ASSERT_EQ (made.status, 0) << made.out;
  const std::string dropped = "left out: audio 2 AAC mono 44.1 kHz";
  ProgramRun check = run (dir.path (), ORVALEN + " --check -t vcd2 two.mkv");
  EXPECT_NE (check.out.find ("streams: video 1 MPEG-4 part 2 320x240; audio 1 AAC"),
             std::string::npos)
    << check.out;
  EXPECT_NE (check.out.find ("(ger); subtitle 1 SubRip subtitle"), std::string::npos) << check.out;
  ProgramRun r = run (dir.path (), ORVALEN + " -t vcd2 -o disc two.mkv");
  ASSERT_EQ (r.status, 0) << r.out;
  EXPECT_NE (r.out.find (dropped), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("(ger); subtitle 1 SubRip subtitle"), std::string::npos) << r.out;
  /* the German audio asked for: the first one is left out instead */
  r = run (dir.path (), ORVALEN + " -t vcd2 --audio=ger -o disc two.mkv");
  ASSERT_EQ (r.status, 0) << r.out;
  EXPECT_NE (r.out.find ("left out: audio 1 AAC"), std::string::npos) << r.out;
  // Three languages are one more than the two audio streams allowed, so the request fails whatever
  // the file holds.
  r = run (dir.path (), ORVALEN + " -t vcd2 --audio=fr,en,de -o disc two.mkv");
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.out.find ("at most two audio streams"), std::string::npos) << r.out;
}

TEST_F (AvPrograms, InterruptedConversionLeavesNothing)
{
  // A minute of 640x480 video is meant to keep the conversion busy until the signal arrives.
  ASSERT_TRUE (fixture::write_clip (
    { "matroska", AV_CODEC_ID_MPEG4, 640, 480, NTSC, AV_CODEC_ID_NONE, 0, 60.0 },
    dir / "long.mkv"));
  pid_t pid = fork ();
  ASSERT_GE (pid, 0);
  if (pid == 0)
    {
      if (chdir (dir.path ().c_str ()) == 0)
        {
          freopen ("/dev/null", "w", stderr);
          // execl puts the program in the child's place with no shell between, so the signal and
          // the status below are its own.
          execl (ORVALEN.c_str (), "orvalen", "-q", "-t", "vcd2", "-o", "disc", "long.mkv",
                 (char *) nullptr);
        }
      // Reached only if chdir or execl fails. _exit ends the child without running the exit
      // handlers or flushing the buffers it inherited from the test.
      _exit (127);
    }
  /* wait for the conversion's temporary file, then interrupt */
  bool seen = false;
  // At most 600 waits of 20 ms, about 12 seconds, before giving up.
  for (int i = 0; i < 600 && !seen; i++)
    {
      for (const std::string &e : dir.entries ())
        seen = seen || e.find (".long.mpg") != std::string::npos;
      if (!seen)
        usleep (20000);
    }
  // An expectation and not an assertion: the test has to go on to stop the child and collect it.
  EXPECT_TRUE (seen) << "no temporary file appeared";
  kill (pid, SIGINT);
  int status = 0;
  waitpid (pid, &status, 0);
  // The program must end by the signal itself after tidying up; an ordinary exit, whatever its
  // status, fails here.
  EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGINT) << status;
  EXPECT_EQ (left (), std::vector<std::string> { "long.mkv" });
}

} // namespace
