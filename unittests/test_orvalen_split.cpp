/* orvalen --split: a stream longer than a disc on a set of discs, each
   playable on its own, numbered within one album, together holding every
   pack of the stream once and in order. */
#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/made_streams.h"
#include "fixtures/programs.h"
#include "info.h"
#include "mpeg.h"
#include "support.h"

namespace {

const std::string ORVALEN = std::string (STRAND_BUILD_DIR) + "/frontends/cli/orvalen";
constexpr size_t PACK = 2324;

/* What the reader finds on an image, and its first MPEG track as the
   Form 2 payloads between the track's empty margins. */
struct Volume {
  bool opened = false;
  std::string album;
  unsigned count = 0, number = 0, entries = 0;
  std::vector<std::vector<uint8_t>> packs;
};

Volume read_volume (const std::string &cue)
{
  Volume v;
  vcdinfo_obj_t *info = nullptr;
  char *source = strdup (cue.c_str ());
  if (vcdinfo_open (&info, &source, DRIVER_BINCUE, nullptr) == VCDINFO_OPEN_FOUND)
    {
      v.opened = true;
      v.album = vcdinfo_get_album_id (info);
      v.count = vcdinfo_get_volume_count (info);
      v.number = vcdinfo_get_volume_num (info);
      v.entries = vcdinfo_get_num_entries (info);
      const lsn_t lsn = vcdinfo_get_track_lsn (info, 1);
      const unsigned sectors = vcdinfo_get_track_sect_count (info, 1);
      vcdinfo_close (info);
      const std::vector<unsigned char> raw = read_file (cue.substr (0, cue.size () - 4) + ".bin");
      for (unsigned i = 0; i < sectors && (lsn + i + 1) * 2352ul <= raw.size (); i++)
        {
          const unsigned char *sector = &raw[(lsn + i) * 2352ul];
          if (sector[18] & 0x20) /* Form 2: a pack, or an empty sector */
            v.packs.emplace_back (sector + 24, sector + 24 + PACK);
        }
      const auto empty = [] (const std::vector<uint8_t> &p) {
        return std::all_of (p.begin (), p.end (), [] (uint8_t b) { return b == 0; });
      };
      while (!v.packs.empty () && empty (v.packs.back ()))
        v.packs.pop_back ();
      size_t margin = 0;
      while (margin < v.packs.size () && empty (v.packs[margin]))
        margin++;
      v.packs.erase (v.packs.begin (), v.packs.begin () + margin);
    }
  free (source);
  return v;
}

std::string stream_file (const std::string &path, const std::vector<std::vector<uint8_t>> &packs)
{
  std::string bytes;
  for (const auto &p : packs)
    bytes.append ((const char *) p.data (), p.size ());
  std::ofstream (path, std::ios::binary) << bytes;
  return path;
}

/* 90 seconds of FFmpeg's VCD stream on discs of one minute: two discs
   whose tracks hold the stream's packs in order, once each, the next
   disc's first GOP marked broken_link and a closing pack added to the
   first; the pictures of both add up to the stream's. */
TEST (OrvalenSplit, ALongStreamOnTwoDiscs)
{
  const std::string stream = fixture::made_once ("orvalen-split.mpg", [] (const std::string &out) {
    return fixture::looped_stream (test_data ("vcd_ntsc.mpg"), 30, "ntsc-vcd", out);
  });
  ASSERT_FALSE (stream.empty ());
  fixture::ScratchDir dir;
  const fixture::Outcome r = fixture::run_in (
    dir, "cd " + fixture::shell_quoted (dir.dir ()) + " && " + ORVALEN
           + " -q -t vcd2 --split --cd-size=1 --entry=1:70 -o film "
           + fixture::shell_quoted (stream));
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (fixture::tree (dir.dir ()),
             (std::set<std::string> { "film-1.bin", "film-1.cue", "film-2.bin", "film-2.cue",
                                      "run.err", "run.out" }));

  const std::vector<uint8_t> input = read_file (stream);
  ASSERT_EQ (input.size () % PACK, 0u);
  size_t next = 0; /* the input pack the next image must go on with */
  long pictures = 0;
  for (unsigned number : { 1u, 2u })
    {
      SCOPED_TRACE ("disc " + std::to_string (number));
      Volume v = read_volume (dir.path ("film-" + std::to_string (number) + ".cue"));
      ASSERT_TRUE (v.opened);
      EXPECT_EQ (v.album, "FILM");
      EXPECT_EQ (v.count, 2u);
      EXPECT_EQ (v.number, number);
      /* the track's start; the entry 70 s in lies on the second disc */
      EXPECT_EQ (v.entries, number == 1 ? 1u : 2u);
      pictures += fixture::video_frames (stream_file (dir.path ("track.mpg"), v.packs));

      size_t flagged = 0;
      for (size_t i = 0; i < v.packs.size (); i++)
        {
          const std::vector<uint8_t> &pack = v.packs[i];
          if (number == 1 && i + 1 == v.packs.size ())
            {
              /* the closing pack: a video packet without timestamps */
              VcdMpegParseCtx ctx {};
              EXPECT_EQ (vcd_mpeg_parse_packet (pack.data (), PACK, true, &ctx), (int) PACK);
              EXPECT_TRUE (ctx.packet.video[0] && !ctx.packet.has_pts);
              continue;
            }
          ASSERT_LT (next, input.size () / PACK);
          const uint8_t *own = input.data () + next * PACK;
          next++;
          if (memcmp (pack.data (), own, PACK) == 0)
            continue;
          /* a pack differs only by the broken_link flag of the GOP header
             that starts the second disc */
          size_t differ = 0, flag = 0;
          for (size_t b = 0; b < PACK; b++)
            if (pack[b] != own[b])
              {
                differ++;
                flag += pack[b] == (own[b] | 0x20);
              }
          ASSERT_TRUE (differ == 1 && flag == 1) << "pack " << i << " differs in " << differ;
          EXPECT_EQ (i, 0u);
          flagged++;
        }
      EXPECT_EQ (flagged, number == 2 ? 1u : 0u);
    }
  EXPECT_EQ (next, input.size () / PACK);
  EXPECT_EQ (pictures, fixture::video_frames (stream));
}

/* The first GOP header in `packs' and the coding type of the picture after
   it (ISO/IEC 11172-2 2.4.2.4, 2.4.2.5): closed_gop, broken_link, and 1
   for an I-picture; false when there is none. */
bool first_gop (const std::vector<std::vector<uint8_t>> &packs, bool *closed, bool *broken,
                int *picture_type)
{
  std::vector<uint8_t> bytes;
  for (const auto &p : packs)
    bytes.insert (bytes.end (), p.begin (), p.end ());
  const uint8_t GOP[4] = { 0, 0, 1, 0xB8 }, PICTURE[4] = { 0, 0, 1, 0x00 };
  auto gop = std::search (bytes.begin (), bytes.end (), GOP, GOP + 4);
  if (bytes.end () - gop < 8)
    return false;
  *closed = gop[7] & 0x40;
  *broken = gop[7] & 0x20;
  auto picture = std::search (gop, bytes.end (), PICTURE, PICTURE + 4);
  if (bytes.end () - picture < 6)
    return false;
  *picture_type = (picture[5] >> 3) & 7;
  return true;
}

/* A file that does not suit is converted, then cut where the encoder was
   made to start a closed GOP: the second disc begins with one and an
   I-picture, no picture is lost or repeated, and the summary says the
   subtitles were burned in. */
TEST (OrvalenSplit, AConvertedFileIsCutAtAForcedKeyframe)
{
  fixture::ScratchDir dir;
  const fixture::Outcome made = fixture::run_in (
    dir, "cd " + fixture::shell_quoted (dir.dir ())
           + " && ffmpeg -v error -y -f lavfi -i testsrc=size=176x120:rate=30000/1001:duration=75 "
             "-f lavfi -i sine=duration=75:sample_rate=44100 -c:v mpeg4 -g 600 -c:a aac clip.mp4");
  ASSERT_EQ (made.status, 0) << made.err;
  std::ofstream (dir.path ("words.srt")) << "1\n00:00:01,000 --> 00:01:10,000\nHello\n\n";
  const fixture::Outcome r = fixture::run_in (
    dir, "cd " + fixture::shell_quoted (dir.dir ()) + " && " + ORVALEN
           + " -t vcd2 --split --cd-size=1 --subtitles=words.srt -o film clip.mp4");
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("clip.mp4 (converted, subtitles burned in), part 2 of 2"),
             std::string::npos)
    << r.out;

  long pictures = 0;
  for (unsigned number : { 1u, 2u })
    {
      SCOPED_TRACE ("disc " + std::to_string (number));
      Volume v = read_volume (dir.path ("film-" + std::to_string (number) + ".cue"));
      ASSERT_TRUE (v.opened);
      EXPECT_EQ (v.number, number);
      EXPECT_EQ (v.count, 2u);
      pictures += fixture::video_frames (stream_file (dir.path ("track.mpg"), v.packs));
      bool closed = false, broken = false;
      int type = 0;
      ASSERT_TRUE (first_gop (v.packs, &closed, &broken, &type));
      EXPECT_TRUE (closed) << "the part starts with a closed GOP";
      EXPECT_FALSE (broken);
      EXPECT_EQ (type, 1) << "and an I-picture";
    }
  EXPECT_EQ (pictures, fixture::video_frames (dir.path ("clip.mp4")));
}

/* What --split refuses, in one line, leaving nothing behind. */
TEST (OrvalenSplit, Refusals)
{
  fixture::ScratchDir dir;
  struct Case {
    std::string args, error;
  } cases[] = {
    { "--overburn " + test_data ("vcd_ntsc.mpg"),
      "orvalen: --split makes discs within the CD size: leave out --overburn (see 'orvalen "
      "--help')\n" },
    { "- < " + test_data ("vcd_ntsc.mpg"), "orvalen: -: --split cuts files, not standard input\n" },
    { "--segment=" + test_data ("vcd_ntsc.mpg") + " " + test_data ("vcd_ntsc.mpg"),
      "orvalen: --segment does not go with --split (see 'orvalen --help')\n" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.args);
      const fixture::Outcome r = fixture::run_in (dir, "cd " + fixture::shell_quoted (dir.dir ())
                                                         + " && " + ORVALEN
                                                         + " -q -t vcd2 --split -o film " + c.args);
      EXPECT_EQ (r.status, 1);
      EXPECT_EQ (r.err, c.error);
      EXPECT_EQ (fixture::tree (dir.dir ()), (std::set<std::string> { "run.err", "run.out" }));
    }
}

} // namespace
