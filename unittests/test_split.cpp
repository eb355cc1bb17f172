/* Cutting a program stream into parts for a set of discs: where it may be
   cut, what each part holds, and where the cut falls for a disc's size. */
#include "split.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/made_streams.h"
#include "fixtures/scratch_dir.h"
#include "mpeg.h"
#include "mpeg_stream.h"
#include "stream_stdio.h"
#include "support.h"

namespace {

constexpr unsigned PACK = 2324;

struct SplitClose {
  void operator() (VcdMpegSplit *s) const { vcd_mpeg_split_close (s); }
};
using split_ptr = std::unique_ptr<VcdMpegSplit, SplitClose>;

split_ptr open_split (const std::string &path, int *rc = nullptr)
{
  VcdMpegSplit *s = nullptr;
  const int r = vcd_mpeg_split_open (path.c_str (), nullptr, nullptr, &s);
  if (rc)
    *rc = r;
  return split_ptr (s);
}

std::vector<uint8_t> read_source (VcdDataSource *src)
{
  std::vector<uint8_t> bytes;
  uint8_t buf[10000];
  int32_t n;
  while ((n = vcd_data_source_read (src, buf, 1, sizeof buf)) > 0)
    bytes.insert (bytes.end (), buf, buf + n);
  return bytes;
}

std::vector<uint8_t> part_bytes (const VcdMpegSplit *s, unsigned from, unsigned to)
{
  VcdDataSource *src = vcd_mpeg_split_part_source (s, from, to);
  if (!src)
    return {};
  std::vector<uint8_t> bytes = read_source (src);
  vcd_data_source_destroy (src);
  return bytes;
}

/* The parts of a whole stream for parts of at most `max' packs. */
std::vector<std::pair<unsigned, unsigned>> cut (const VcdMpegSplit *s, uint32_t max)
{
  std::vector<std::pair<unsigned, unsigned>> parts;
  unsigned from = 0;
  while (from < vcd_mpeg_split_count (s))
    {
      const unsigned to = vcd_mpeg_split_choose (s, from, max, max * 95 / 100, 2.0);
      if (to == from)
        return {};
      parts.push_back ({ from, to });
      from = to;
    }
  return parts;
}

class SplitStreams : public testing::Test {
protected:
  void SetUp () override
  {
    /* 18 s of FFmpeg's VCD stream, 10 s of its SVCD stream, packs remade by
       its muxers; 8 s with closed GOPs */
    streams_["vcd.mpg"] = fixture::made_once ("split-vcd.mpg", [] (const std::string &out) {
      return fixture::looped_stream (test_data ("vcd_ntsc.mpg"), 6, "ntsc-vcd", out);
    });
    streams_["svcd.mpg"] = fixture::made_once ("split-svcd.mpg", [] (const std::string &out) {
      return fixture::looped_stream (test_data ("svcd_pal.mpg"), 5, "pal-svcd", out);
    });
    streams_["closed.mpg"] = fixture::made_once ("split-closed.mpg", [] (const std::string &out) {
      return fixture::pattern_stream (8, "ntsc-vcd", "-flags +cgop -sc_threshold 1000000000", out);
    });
    for (const auto &s : streams_)
      ASSERT_FALSE (s.second.empty ()) << "ffmpeg could not make " << s.first;
  }
  std::string path (const std::string &name) const
  {
    auto it = streams_.find (name);
    return it != streams_.end () ? it->second : scratch_.path (name);
  }

  std::map<std::string, std::string> streams_;
  fixture::ScratchDir scratch_; /* for parts written out */
};

/* Every pack of the stream lies in exactly one part, in order; a part's
   only changes are its first GOP's broken_link flag and the closing pack;
   the parts' pictures add up to the stream's and each part plays on its
   own from an access point at its start. */
TEST_F (SplitStreams, PartsHoldEveryPackOnceAndPlayOnTheirOwn)
{
  struct Case {
    const char *file;
    uint32_t max_packets;
    bool open_gops;
  } cases[] = { { "vcd.mpg", 400, true }, { "svcd.mpg", 200, true }, { "closed.mpg", 200, false } };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.file);
      const std::vector<uint8_t> stream = read_file (path (c.file));
      split_ptr s = open_split (path (c.file));
      ASSERT_TRUE (s);
      EXPECT_EQ (vcd_mpeg_split_bytes (s.get ()), stream.size ());
      EXPECT_EQ (vcd_mpeg_split_packets (s.get ()), stream.size () / PACK);
      EXPECT_EQ ((long) vcd_mpeg_split_pictures (s.get ()), fixture::video_frames (path (c.file)));

      const auto parts = cut (s.get (), c.max_packets);
      ASSERT_GE (parts.size (), 3u);
      std::vector<uint8_t> joined;
      uint32_t pictures = 0;
      for (size_t k = 0; k < parts.size (); k++)
        {
          SCOPED_TRACE ("part " + std::to_string (k));
          const auto [from, to] = parts[k];
          vcd_mpeg_split_part_t part;
          ASSERT_EQ (vcd_mpeg_split_part (s.get (), from, to, &part), VCD_MPEG_SPLIT_OK);
          EXPECT_LE (part.packets, c.max_packets);
          EXPECT_EQ (part.broken_link, c.open_gops && k > 0);
          pictures += part.pictures;

          const std::vector<uint8_t> bytes = part_bytes (s.get (), from, to);
          ASSERT_EQ (bytes.size (), part.bytes);
          EXPECT_EQ (bytes.size (), (size_t) part.packets * PACK);
          const std::string file = path ("part.mpg");
          {
            FILE *f = fopen (file.c_str (), "wb");
            ASSERT_TRUE (f);
            fwrite (bytes.data (), 1, bytes.size (), f);
            fclose (f);
          }
          EXPECT_EQ (fixture::video_frames (file), (long) part.pictures);

          /* the library's scanner takes it as a stream of its own that
             starts on an access point */
          VcdMpegSource *src = vcd_mpeg_source_new (
            vcd_mpeg_split_part_source (s.get (), from, to));
          {
            LogCapture log;
            vcd_mpeg_source_scan (src, true, false, nullptr, nullptr);
            EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ()) << log.at (VCD_LOG_WARN)[0];
          }
          const vcd_mpeg_stream_info *info = vcd_mpeg_source_get_info (src);
          EXPECT_EQ (info->packets, part.packets);
          ASSERT_TRUE (info->shdr[0].aps_list);
          const auto *first = static_cast<vcd_aps_entry *> (
            _cdio_list_node_data (_cdio_list_begin (info->shdr[0].aps_list)));
          EXPECT_LE (first->packet_no, 1u);
          /* its own time 0 is the part's earliest timestamp */
          if (k > 0)
            {
              EXPECT_NEAR (first->timestamp, part.start_seconds - part.first_seconds, 0.002);
            }
          vcd_mpeg_source_destroy (src, true);

          /* the stream's bytes, with the flag taken off again, and the
             closing pack left out */
          std::vector<uint8_t> own (bytes.begin (), bytes.end () - (part.closing_pack ? PACK : 0));
          if (part.broken_link)
            {
              const vcd_mpeg_split_point_t *p = vcd_mpeg_split_point (s.get (), from);
              const std::vector<uint8_t> original (stream.begin () + p->offset,
                                                   stream.begin () + p->offset + own.size ());
              size_t differ = 0;
              for (size_t i = 0; i < own.size (); i++)
                if (own[i] != original[i])
                  {
                    EXPECT_EQ (own[i], original[i] | 0x20) << "at " << i;
                    own[i] = original[i];
                    differ++;
                  }
              EXPECT_EQ (differ, 1u);
            }
          joined.insert (joined.end (), own.begin (), own.end ());
        }
      EXPECT_TRUE (same_bytes (joined, stream));
      EXPECT_EQ (pictures, vcd_mpeg_split_pictures (s.get ()));
    }
}

/* The pack added at the end of a part holds the video bytes that come
   before the sequence header in the next part's first pack: a whole
   2324-byte pack with one video packet without timestamps. */
TEST_F (SplitStreams, ClosingPackCompletesTheLastPicture)
{
  split_ptr s = open_split (path ("vcd.mpg"));
  ASSERT_TRUE (s);
  const std::vector<uint8_t> stream = read_file (path ("vcd.mpg"));
  unsigned at = 0;
  for (unsigned i = 1; i < vcd_mpeg_split_count (s.get ()) && !at; i++)
    if (vcd_mpeg_split_point (s.get (), i)->lead_bytes > 0)
      at = i;
  ASSERT_GT (at, 0u);
  const vcd_mpeg_split_point_t *p = vcd_mpeg_split_point (s.get (), at);
  const std::vector<uint8_t> bytes = part_bytes (s.get (), 0, at);
  ASSERT_EQ (bytes.size (), p->offset + PACK);
  const uint8_t *closing = bytes.data () + p->offset;

  VcdMpegParseCtx ctx {};
  ASSERT_EQ (vcd_mpeg_parse_packet (closing, PACK, true, &ctx), (int) PACK);
  EXPECT_TRUE (ctx.packet.video[0]);
  EXPECT_FALSE (ctx.packet.has_pts);
  EXPECT_TRUE (ctx.packet.padding);
  /* its pack header is that of the next part's first pack */
  EXPECT_EQ (0, memcmp (closing, stream.data () + p->offset, 12));
  /* MPEG-1 PES header 0x0F, then the lead bytes */
  const uint8_t *pes = closing + 12;
  ASSERT_EQ (pes[3], 0xE0);
  const unsigned len = (unsigned) pes[4] << 8 | pes[5];
  ASSERT_EQ (len, 1 + p->lead_bytes);
  EXPECT_EQ (pes[6], 0x0F);
  const uint8_t *next = stream.data () + p->offset;
  const uint8_t *lead = pes + 7;
  /* the next pack's lead bytes end just before a sequence header */
  const uint8_t seq[] = { 0, 0, 1, 0xB3 };
  const uint8_t *found = std::search (next, next + PACK, seq, seq + 4);
  ASSERT_NE (found, next + PACK);
  EXPECT_EQ (0, memcmp (lead, found - p->lead_bytes, p->lead_bytes));
}

/* The split points of a stream: every one a pack holding a sequence
   header, in order, with times and picture counts rising. */
TEST_F (SplitStreams, PointsAreSequenceHeadersInOrder)
{
  split_ptr s = open_split (path ("vcd.mpg"));
  ASSERT_TRUE (s);
  const std::vector<uint8_t> stream = read_file (path ("vcd.mpg"));
  const unsigned n = vcd_mpeg_split_count (s.get ());
  ASSERT_GT (n, 20u); /* a GOP about every 0.6 s */
  const vcd_mpeg_split_point_t *start = vcd_mpeg_split_point (s.get (), 0);
  EXPECT_EQ (start->offset, 0u);
  EXPECT_EQ (start->seconds, 0.0);
  EXPECT_EQ (vcd_mpeg_split_point (s.get (), n), nullptr);
  for (unsigned i = 1; i < n; i++)
    {
      const vcd_mpeg_split_point_t *p = vcd_mpeg_split_point (s.get (), i);
      const vcd_mpeg_split_point_t *q = vcd_mpeg_split_point (s.get (), i - 1);
      EXPECT_EQ (p->offset, (uint64_t) p->packet_no * PACK);
      EXPECT_GT (p->packet_no, q->packet_no);
      EXPECT_GT (p->seconds, q->seconds);
      EXPECT_GT (p->pictures, q->pictures);
      EXPECT_EQ (p->scene, -1.0);
      const uint8_t *pack = stream.data () + p->offset;
      const uint8_t seq[] = { 0, 0, 1, 0xB3 };
      EXPECT_NE (std::search (pack, pack + PACK, seq, seq + 4), pack + PACK) << "point " << i;
    }
  EXPECT_NEAR (vcd_mpeg_split_seconds (s.get ()), 18.0, 0.1);
  EXPECT_NEAR (vcd_mpeg_split_frame_rate (s.get ()), 29.97, 0.01);
}

/* Where a part ends: as late as the size allows, at a scene change within
   the window before that when there is one that keeps the part above its
   minimum. */
TEST_F (SplitStreams, ChoosesTheLatestPointOrASceneChangeBeforeIt)
{
  split_ptr s = open_split (path ("vcd.mpg"));
  ASSERT_TRUE (s);
  const unsigned n = vcd_mpeg_split_count (s.get ());
  const auto packets_to = [&] (unsigned i) {
    const vcd_mpeg_split_point_t *p = vcd_mpeg_split_point (s.get (), i);
    return p->packet_no + (p->lead_bytes ? 1 : 0);
  };
  const uint32_t max = packets_to (20) + 10; /* point 20 is the latest that fits */
  ASSERT_GT (packets_to (21), max);
  const double t20 = vcd_mpeg_split_point (s.get (), 20)->seconds;
  unsigned in_window = 20; /* the first point 2 s or less before point 20 */
  while (vcd_mpeg_split_point (s.get (), in_window - 1)->seconds >= t20 - 2.0)
    in_window--;
  const unsigned before_window = in_window - 1;
  struct Case {
    const char *what;
    std::vector<std::pair<unsigned, double>> scenes;
    uint32_t min;
    unsigned expected;
  } cases[] = {
    { "no scene change: the latest point", {}, 0, 20 },
    { "a weak change is none", { { 18, 0.2 } }, 0, 20 },
    { "a scene change in the window", { { 18, 0.6 } }, 0, 18 },
    { "the latest of two", { { 17, 0.9 }, { 19, 0.4 } }, 0, 19 },
    { "at the window's start", { { in_window, 0.5 } }, 0, in_window },
    { "before the window", { { before_window, 0.9 } }, 0, 20 },
    { "below the minimum", { { 18, 0.9 } }, packets_to (19), 20 },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      for (unsigned i = 0; i < n; i++)
        vcd_mpeg_split_set_scene (s.get (), i, 0); /* no change anywhere */
      for (const auto &[point, score] : c.scenes)
        ASSERT_EQ (vcd_mpeg_split_set_scene (s.get (), point, score), VCD_MPEG_SPLIT_OK);
      EXPECT_EQ (vcd_mpeg_split_choose (s.get (), 0, max, c.min, 2.0), c.expected);
    }
  /* the rest fits: the end; nothing fits: the start again */
  EXPECT_EQ (vcd_mpeg_split_choose (s.get (), 20, vcd_mpeg_split_packets (s.get ()), 0, 2.0), n);
  EXPECT_EQ (vcd_mpeg_split_choose (s.get (), 5, 10, 0, 2.0), 5u);
  EXPECT_EQ (vcd_mpeg_split_choose (s.get (), n, 1000, 0, 2.0), n);
}

TEST_F (SplitStreams, ProgressAndCancel)
{
  struct Seen {
    unsigned calls = 0;
    uint64_t last = 0, total = 0;
    bool stop = false;
  };
  const auto progress = [] (uint64_t done, uint64_t total, void *user) {
    auto *seen = static_cast<Seen *> (user);
    seen->calls++;
    seen->last = done;
    seen->total = total;
    return seen->stop ? 1 : 0;
  };
  Seen seen;
  VcdMpegSplit *s = nullptr;
  ASSERT_EQ (vcd_mpeg_split_open (path ("vcd.mpg").c_str (), progress, &seen, &s),
             VCD_MPEG_SPLIT_OK);
  vcd_mpeg_split_close (s);
  EXPECT_GE (seen.calls, 1u);
  EXPECT_EQ (seen.last, seen.total);
  Seen stop;
  stop.stop = true;
  s = reinterpret_cast<VcdMpegSplit *> (&stop); /* left NULL on failure */
  EXPECT_EQ (vcd_mpeg_split_open (path ("vcd.mpg").c_str (), progress, &stop, &s),
             VCD_MPEG_SPLIT_ECANCELLED);
  EXPECT_EQ (s, nullptr);
}

/* Files that are no stream to cut, and a stream that breaks off. */
TEST (Split, RefusesWhatIsNoStream)
{
  fixture::ScratchDir dir;
  const std::vector<uint8_t> vcd = read_file (test_data ("vcd_ntsc.mpg"));
  dir.write ("text.txt", "hello, this is no MPEG stream at all\n");
  dir.write ("empty.mpg", "");
  /* packs of audio only: every pack of the stream without a video packet */
  std::string audio;
  for (size_t off = 0; off + PACK <= vcd.size (); off += PACK)
    {
      VcdMpegParseCtx ctx {};
      if (vcd_mpeg_parse_packet (vcd.data () + off, PACK, false, &ctx) > 0 && ctx.packet.audio[0])
        audio.append ((const char *) vcd.data () + off, PACK);
    }
  dir.write ("audio.mpg", audio);
  struct Case {
    std::string path;
    int rc;
  } cases[] = {
    { dir.path ("missing.mpg"), VCD_MPEG_SPLIT_EOPEN },
    { dir.dir (), VCD_MPEG_SPLIT_EOPEN },
    { dir.path ("text.txt"), VCD_MPEG_SPLIT_EFORMAT },
    { dir.path ("empty.mpg"), VCD_MPEG_SPLIT_EFORMAT },
    { dir.path ("audio.mpg"), VCD_MPEG_SPLIT_ENOVIDEO },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.path);
      int rc = 0;
      split_ptr s = open_split (c.path, &rc);
      EXPECT_EQ (rc, c.rc);
      EXPECT_FALSE (s);
      EXPECT_STRNE (vcd_mpeg_split_strerror (rc), "unknown error");
    }
  VcdMpegSplit *s = nullptr;
  EXPECT_EQ (vcd_mpeg_split_open (nullptr, nullptr, nullptr, &s), VCD_MPEG_SPLIT_EARG);
  EXPECT_EQ (vcd_mpeg_split_open ("x", nullptr, nullptr, nullptr), VCD_MPEG_SPLIT_EARG);
}

/* Garbage after good packs, and a file cut off inside a pack: the stream
   ends at its last whole pack, as the scanner ends it. */
TEST (Split, StreamEndsAtItsLastWholePack)
{
  fixture::ScratchDir dir;
  const std::vector<uint8_t> vcd = read_file (test_data ("vcd_ntsc.mpg"));
  ASSERT_GT (vcd.size (), 100u * PACK);
  const std::string whole ((const char *) vcd.data (), 100 * PACK);
  dir.write ("garbage.mpg", whole + std::string (5000, 'x'));
  dir.write ("cut.mpg", whole + std::string ((const char *) vcd.data () + 100 * PACK, 1000));
  for (const char *name : { "garbage.mpg", "cut.mpg" })
    {
      SCOPED_TRACE (name);
      split_ptr s = open_split (dir.path (name));
      ASSERT_TRUE (s);
      EXPECT_EQ (vcd_mpeg_split_packets (s.get ()), 100u);
      EXPECT_EQ (vcd_mpeg_split_bytes (s.get ()), 100u * PACK);
      const unsigned n = vcd_mpeg_split_count (s.get ());
      EXPECT_EQ (part_bytes (s.get (), 0, n).size (), 100u * PACK);
      /* as the scanner sees it */
      VcdMpegSource *src = vcd_mpeg_source_new (vcd_stdio_source_new (dir.path (name).c_str ()));
      {
        LogCapture log;
        vcd_mpeg_source_scan (src, true, false, nullptr, nullptr);
      }
      EXPECT_EQ (vcd_mpeg_source_get_info (src)->packets, vcd_mpeg_split_packets (s.get ()));
      vcd_mpeg_source_destroy (src, true);
    }
}

/* A part's source closed (as the scanner closes it after the scan) opens
   again at its start, and gives the same bytes: the image writer fetches
   its first pack after the scan. */
TEST_F (SplitStreams, PartSourceOpensAgainAtItsStart)
{
  split_ptr s = open_split (path ("vcd.mpg"));
  ASSERT_TRUE (s);
  const unsigned n = vcd_mpeg_split_count (s.get ());
  VcdDataSource *src = vcd_mpeg_split_part_source (s.get (), n / 2, n);
  ASSERT_TRUE (src);
  const std::vector<uint8_t> first = read_source (src);
  vcd_data_source_close (src);
  EXPECT_TRUE (same_bytes (read_source (src), first));
  vcd_data_source_close (src);
  VcdMpegSource *mpeg = vcd_mpeg_source_new (src);
  {
    LogCapture log;
    vcd_mpeg_source_scan (mpeg, true, false, nullptr, nullptr);
  }
  uint8_t pack[PACK];
  ASSERT_EQ (vcd_mpeg_source_get_packet (mpeg, 0, pack, nullptr, false), 0);
  EXPECT_EQ (0, memcmp (pack, first.data (), PACK));
  vcd_mpeg_source_destroy (mpeg, true);
}

TEST (Split, ArgumentsOutOfRange)
{
  split_ptr s = open_split (test_data ("vcd_ntsc.mpg"));
  ASSERT_TRUE (s);
  const unsigned n = vcd_mpeg_split_count (s.get ());
  vcd_mpeg_split_part_t part;
  EXPECT_EQ (vcd_mpeg_split_part (s.get (), 1, 1, &part), VCD_MPEG_SPLIT_EARG);
  EXPECT_EQ (vcd_mpeg_split_part (s.get (), 0, n + 1, &part), VCD_MPEG_SPLIT_EARG);
  EXPECT_EQ (vcd_mpeg_split_part (nullptr, 0, n, &part), VCD_MPEG_SPLIT_EARG);
  EXPECT_EQ (vcd_mpeg_split_part_source (s.get (), 1, 0), nullptr);
  EXPECT_EQ (vcd_mpeg_split_part_source (s.get (), 0, n + 1), nullptr);
  EXPECT_EQ (vcd_mpeg_split_set_scene (s.get (), n, 0.5), VCD_MPEG_SPLIT_EARG);
  EXPECT_EQ (vcd_mpeg_split_set_scene (s.get (), 0, 1.5), VCD_MPEG_SPLIT_EARG);
  EXPECT_EQ (vcd_mpeg_split_set_scene (s.get (), 0, -0.5), VCD_MPEG_SPLIT_EARG);
  EXPECT_EQ (vcd_mpeg_split_point (nullptr, 0), nullptr);
  EXPECT_EQ (vcd_mpeg_split_count (nullptr), 0u);
  /* the whole stream as one part: the file itself */
  ASSERT_EQ (vcd_mpeg_split_part (s.get (), 0, n, &part), VCD_MPEG_SPLIT_OK);
  EXPECT_FALSE (part.closing_pack);
  EXPECT_FALSE (part.broken_link);
  EXPECT_TRUE (same_bytes (part_bytes (s.get (), 0, n), read_file (test_data ("vcd_ntsc.mpg"))));
}

} // namespace
