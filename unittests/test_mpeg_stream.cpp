#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <memory>

#include "mpeg_packs.h"
#include "mpeg_stream.h"
#include "support.h"

using namespace mpegfx;

namespace {

/* An in-memory data source that counts what reaches the backend. */
struct MemSource {
  Bytes data;
  size_t pos = 0;
  int opens = 0, seeks = 0, reads = 0, closes = 0;
  bool freed = false;

  static int open (void *u) { static_cast<MemSource *> (u)->opens++; static_cast<MemSource *> (u)->pos = 0; return 0; }
  static int32_t seek (void *u, int32_t offset)
  {
    auto *m = static_cast<MemSource *> (u);
    m->seeks++;
    m->pos = (size_t) offset;
    return offset;
  }
  static int32_t stat (void *u) { return (int32_t) static_cast<MemSource *> (u)->data.size (); }
  static int32_t read (void *u, void *buf, int32_t count)
  {
    auto *m = static_cast<MemSource *> (u);
    m->reads++;
    const size_t n = m->pos >= m->data.size () ? 0 : std::min ((size_t) count, m->data.size () - m->pos);
    memcpy (buf, m->data.data () + m->pos, n);
    m->pos += n;
    return (int32_t) n;
  }
  static int close (void *u) { static_cast<MemSource *> (u)->closes++; return 0; }
  static void free (void *u) { static_cast<MemSource *> (u)->freed = true; }

  VcdDataSource *source ()
  {
    static const VcdDataSourceOps ops = { open, seek, stat, read, close, free };
    return vcd_data_source_new (this, &ops);
  }
};

/* Owns an MPEG source on a MemSource. */
struct Source {
  MemSource mem;
  VcdMpegSource *obj;
  explicit Source (Bytes data) { mem.data = std::move (data); obj = vcd_mpeg_source_new (mem.source ()); }
  ~Source () { vcd_mpeg_source_destroy (obj, true); }
  void scan (bool strict = true, bool update = false) { vcd_mpeg_source_scan (obj, strict, update, nullptr, nullptr); }
  const vcd_mpeg_stream_info &info () { return *vcd_mpeg_source_get_info (obj); }
  Bytes fetch (unsigned long n, bool update = false, vcd_mpeg_packet_info *pi = nullptr)
  {
    Bytes buf (SECTOR, 0xAA);
    EXPECT_EQ (vcd_mpeg_source_get_packet (obj, n, buf.data (), pi, update), 0);
    return buf;
  }
};

/* A plain MPEG-1 video pack whose SCR names its number. */
Bytes numbered_pack (unsigned n, unsigned size = SECTOR)
{
  return sector (cat ({ pack_header_v1 (n), pes_v1 (0xE0, pframe_payload ()) }), size);
}

Bytes numbered_stream (unsigned count)
{
  Bytes out;
  for (unsigned i = 0; i < count; i++)
    out = cat ({ out, numbered_pack (i) });
  return out;
}

std::vector<std::pair<uint32_t, double>> aps_of (const vcd_mpeg_stream_info &info, int idx = 0)
{
  std::vector<std::pair<uint32_t, double>> out;
  if (info.shdr[idx].aps_list)
    for (CdioListNode_t *n = _cdio_list_begin (info.shdr[idx].aps_list); n; n = _cdio_list_node_next (n))
      {
        auto *e = (vcd_aps_entry *) _cdio_list_node_data (n);
        out.emplace_back (e->packet_no, e->timestamp);
      }
  return out;
}

TEST (MpegSource, HundredFullPacks)
{
  LogCapture log;
  Source s (numbered_stream (100));
  s.scan ();
  EXPECT_TRUE (s.obj->scanned);
  EXPECT_EQ (s.info ().packets, 100u);
  EXPECT_EQ (vcd_mpeg_source_stat (s.obj), 100 * 2324);
  EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
  // One pass in whole-pack reads, no seeks, and the file is released.
  EXPECT_EQ (s.mem.reads, 100);
  EXPECT_EQ (s.mem.seeks, 0);
  EXPECT_EQ (s.mem.closes, 1);
  EXPECT_FALSE (s.obj->data_source->is_open);
}

TEST (MpegSource, ScanTwiceOnlyLogs)
{
  LogCapture log;
  vcd_log_threshold = 1;
  Source s (numbered_stream (3));
  s.scan ();
  const int reads = s.mem.reads;
  log.clear ();
  s.scan ();
  EXPECT_EQ (s.mem.reads, reads);
  ASSERT_EQ (log.messages ().size (), 1u);
  EXPECT_EQ (log.messages ()[0].second, "already scanned... not rescanning");
}

TEST (MpegSource, ShortPackIsPadded)
{
  LogCapture log;
  Bytes data;
  for (unsigned i = 0; i < 10; i++)
    data = cat ({ data, numbered_pack (i, i == 3 ? 2300 : SECTOR) });
  Source s (data);
  s.scan ();
  EXPECT_EQ (s.info ().packets, 10u);
  const auto w = log.at (VCD_LOG_WARN);
  ASSERT_EQ (w.size (), 2u);
  EXPECT_EQ (w[0], "mpeg stream will be padded on the fly -- hope that's ok for you!");
  EXPECT_EQ (w[1], "autopadding requires to insert additional 24 zero bytes into MPEG stream "
                   "(due to 1 unaligned packets of 10 total)");

  Bytes expected = numbered_pack (3, 2300);
  expected.resize (SECTOR, 0);
  EXPECT_EQ (s.fetch (3), expected);
  EXPECT_EQ (s.fetch (4), numbered_pack (4));
  EXPECT_EQ (s.fetch (9), numbered_pack (9));
}

TEST (MpegSource, ShortLastPackIsNotUnaligned)
{
  LogCapture log;
  Bytes data = cat ({ numbered_stream (4), numbered_pack (4, 1000) });
  Source s (data);
  s.scan ();
  EXPECT_EQ (s.info ().packets, 5u);
  EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
  Bytes expected = numbered_pack (4, 1000);
  expected.resize (SECTOR, 0);
  EXPECT_EQ (s.fetch (4), expected);
}

TEST (MpegSource, NotAProgramStream)
{
  LogCapture log;
  Source s (Bytes (5000, 0x47));
  s.scan ();
  EXPECT_EQ (s.info ().packets, 0u);
  ASSERT_EQ (log.at (VCD_LOG_ERROR).size (), 1u);
  EXPECT_EQ (log.at (VCD_LOG_ERROR)[0], "input mpeg stream has been deemed invalid -- aborting");
}

TEST (MpegSourceDeathTest, NotAProgramStreamEndsProgram)
{
  EXPECT_EXIT (
    {
      Source s (Bytes (5000, 0x47));
      s.scan ();
    },
    testing::ExitedWithCode (1), "\\*\\*ERROR: input mpeg stream has been deemed invalid -- aborting");
}

TEST (MpegSource, GarbageAfterGoodPacks)
{
  LogCapture log;
  Source s (cat ({ numbered_stream (10), Bytes (3000, 0x11) }));
  s.scan ();
  EXPECT_EQ (s.info ().packets, 10u);
  EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());
  EXPECT_TRUE (log.contains (VCD_LOG_WARN, "bad packet at packet #10 (stream byte offset 23240) -- "
                                           "remaining 3000 bytes of stream will be ignored"));
  EXPECT_EQ (s.fetch (9), numbered_pack (9));
}

TEST (MpegSource, StrictAccessPoints)
{
  const Bytes data = cat ({
    sector (cat ({ pack_header_v1 (), pes_v1 (0xE0, cat ({ gop_header (), picture_header (1) }), 0.5) })),
    numbered_pack (1),
    sector (cat ({ pack_header_v1 (), pes_v1 (0xE0, iframe_payload (), 1.5) })),
    sector (cat ({ pack_header_v1 (), pes_v1 (0xE0, cat ({ picture_header (1) }), 2.5) })),
  });
  {
    Source s (data);
    s.scan (true);
    EXPECT_EQ (aps_of (s.info ()), (std::vector<std::pair<uint32_t, double>> { { 2, 1.0 } }));
  }
  {
    Source s (data);
    s.scan (false);
    EXPECT_EQ (aps_of (s.info ()), (std::vector<std::pair<uint32_t, double>> {
                                      { 0, 0.0 }, { 2, 1.0 }, { 3, 2.0 } }));
    EXPECT_DOUBLE_EQ (s.info ().playing_time, 2.0);
    EXPECT_DOUBLE_EQ (s.info ().min_pts, 0.5);
  }
}

TEST (MpegSource, AccessPointsPerVideoStream)
{
  Source s (cat ({
    sector (cat ({ pack_header_v1 (), pes_v1 (0xE0, iframe_payload (), 1.0) })),
    sector (cat ({ pack_header_v1 (), pes_v1 (0xE1, iframe_payload (), 1.2) })),
  }));
  s.scan ();
  EXPECT_EQ (aps_of (s.info (), 0).size (), 1u);
  ASSERT_EQ (aps_of (s.info (), 1).size (), 1u);
  EXPECT_EQ (aps_of (s.info (), 1)[0].first, 1u);
  EXPECT_NEAR (aps_of (s.info (), 1)[0].second, 0.2, 1e-9);
  EXPECT_EQ (s.info ().shdr[2].aps_list, nullptr);
}

TEST (MpegSource, RewindOnEarlierPack)
{
  Source s (numbered_stream (12));
  s.scan ();
  EXPECT_EQ (s.fetch (9), numbered_pack (9));
  EXPECT_EQ (s.obj->read_pkt_no, 10u);
  EXPECT_EQ (s.obj->read_pkt_pos, 10u * 2324);
  LogCapture log;
  EXPECT_EQ (s.fetch (5), numbered_pack (5));
  EXPECT_TRUE (log.contains (VCD_LOG_WARN, "rewinding mpeg stream..."));
  log.clear ();
  EXPECT_EQ (s.fetch (6), numbered_pack (6));
  EXPECT_TRUE (log.messages ().empty ());
}

TEST (MpegSource, InOrderFetchReadsOnce)
{
  Source s (numbered_stream (20));
  s.scan ();
  const int reads = s.mem.reads, seeks = s.mem.seeks;
  for (unsigned i = 0; i < 20; i++)
    EXPECT_EQ (s.fetch (i), numbered_pack (i));
  EXPECT_EQ (s.mem.reads - reads, 20);
  EXPECT_EQ (s.mem.seeks - seeks, 0);
  vcd_mpeg_source_close (s.obj);
  EXPECT_FALSE (s.obj->data_source->is_open);
  EXPECT_EQ (s.fetch (0), numbered_pack (0)); // reopens
}

TEST (MpegSource, FetchErrors)
{
  Source s (numbered_stream (3));
  s.scan ();
  Bytes buf (SECTOR);
  {
    LogCapture log;
    EXPECT_EQ (vcd_mpeg_source_get_packet (s.obj, 3, buf.data (), nullptr, false), -1);
    EXPECT_TRUE (log.contains (VCD_LOG_ERROR, "invalid argument"));
  }
  {
    // The stream became shorter since the scan.
    LogCapture log;
    s.mem.data.resize (2 * SECTOR);
    EXPECT_EQ (vcd_mpeg_source_get_packet (s.obj, 2, buf.data (), nullptr, false), -1);
    EXPECT_TRUE (log.contains (VCD_LOG_ERROR, "shouldn't be reached..."));
    EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
  }
  {
    // ... or changed into something else.
    LogCapture log;
    s.mem.data.assign (3 * SECTOR, 0x47);
    EXPECT_EQ (vcd_mpeg_source_get_packet (s.obj, 0, buf.data (), nullptr, false), -1);
    EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(pkt_len > 0)"));
  }
}

TEST (MpegSourceDeathTest, InvalidPacketNumberEndsProgram)
{
  EXPECT_EXIT (
    {
      Source s (numbered_stream (3));
      s.scan ();
      Bytes buf (SECTOR);
      vcd_mpeg_source_get_packet (s.obj, 7, buf.data (), nullptr, false);
    },
    testing::ExitedWithCode (1), "\\*\\*ERROR: invalid argument");
}

TEST (MpegSourceDeathTest, UnscannedSourceAsserts)
{
  EXPECT_DEATH (
    {
      MemSource mem;
      VcdMpegSource *obj = vcd_mpeg_source_new (mem.source ());
      vcd_mpeg_source_stat (obj);
    },
    "assertion failed: \\(obj->scanned\\)");
}

TEST (MpegSource, ProgressCallback)
{
  std::vector<vcd_mpeg_scan_progress> calls;
  Source s (numbered_stream (300));
  vcd_mpeg_source_scan (s.obj, true, false,
                        [] (const vcd_mpeg_scan_progress *p, void *u) {
                          static_cast<std::vector<vcd_mpeg_scan_progress> *> (u)->push_back (*p);
                        },
                        &calls);
  ASSERT_GE (calls.size (), 3u);
  EXPECT_LE (calls.size (), 102u);
  EXPECT_EQ (calls.front ().current_packet, 0);
  EXPECT_EQ (calls.front ().current_pos, 0);
  EXPECT_EQ (calls.front ().length, 300 * 2324);
  EXPECT_EQ (calls.back ().current_packet, 300);
  EXPECT_EQ (calls.back ().current_pos, 300 * 2324);
  for (size_t i = 1; i < calls.size (); i++)
    EXPECT_GE (calls[i].current_pos, calls[i - 1].current_pos);
}

TEST (MpegSource, DestroyOwnsDataSourceOnRequest)
{
  MemSource a, b;
  a.data = b.data = numbered_stream (2);
  VcdDataSource *src_b = b.source ();
  VcdMpegSource *sa = vcd_mpeg_source_new (a.source ());
  VcdMpegSource *sb = vcd_mpeg_source_new (src_b);
  vcd_mpeg_source_scan (sa, true, false, nullptr, nullptr);
  vcd_mpeg_source_destroy (sa, true);
  vcd_mpeg_source_destroy (sb, false);
  EXPECT_TRUE (a.freed);
  EXPECT_FALSE (b.freed);
  vcd_data_source_destroy (src_b);
}

// ---- scan offsets --------------------------------------------------------

/* A video pack with a scan-information group holding placeholders. */
Bytes scan_pack (bool mpeg2, double pts, bool aps)
{
  const Field ph = { 0x00, 0x80, 0x81 };
  Bytes payload = cat ({ aps ? cat ({ seq_header (), gop_header (), picture_header (1) })
                             : picture_header (2),
                         scan_user_data (ph, ph, NONE_FIELD, NONE_FIELD), start_code (0x01),
                         picture_data () });
  return sector (cat ({ mpeg2 ? pack_header_v2 () : pack_header_v1 (),
                        mpeg2 ? pes_v2 (0xE0, payload, pts) : pes_v1 (0xE0, payload, pts) }));
}

struct PackSpec {
  unsigned no;
  double pts;
  bool aps;
};

Bytes scan_stream (bool mpeg2, unsigned count, std::initializer_list<PackSpec> specs)
{
  Bytes out;
  for (unsigned i = 0; i < count; i++)
    {
      double pts = NO_PTS;
      bool aps = false;
      for (const PackSpec &sp : specs)
        if (sp.no == i)
          {
            pts = sp.pts;
            aps = sp.aps;
          }
      out = cat ({ out, scan_pack (mpeg2, pts, aps) });
    }
  return out;
}

Field msf (unsigned n) // as written: BCD with the top bits of s and f set
{
  auto bcd = [] (unsigned v) { return (uint8_t) (((v / 10) << 4) | (v % 10)); };
  return { bcd (n / 4500), (uint8_t) (bcd ((n / 75) % 60) | 0x80), (uint8_t) (bcd (n % 75) | 0x80) };
}

std::vector<Field> offsets_of (const Bytes &pack, const vcd_mpeg_packet_info &pi)
{
  EXPECT_NE (pi.scan_data_group, nullptr);
  if (!pi.scan_data_group)
    return {};
  const uint8_t *g = pi.scan_data_group;
  EXPECT_TRUE (g >= pack.data () && g + 14 <= pack.data () + pack.size ());
  return { Field (g + 2, g + 5), Field (g + 5, g + 8), Field (g + 8, g + 11), Field (g + 11, g + 14) };
}

/* Access points at packs 0, 30, 60 and 90 (times 0, 1, 2 and 12 s after the
   first PTS of 0.5 s). */
const std::initializer_list<PackSpec> layout = {
  { 0, 0.5, true }, { 30, 1.5, true }, { 45, 2.0, false }, { 60, 2.5, true },
  { 90, 12.5, true }, { 100, 13.0, false },
};

TEST (MpegScanOffsets, Rewritten)
{
  LogCapture log;
  Source s (scan_stream (true, 101, layout));
  s.scan (true, true);
  EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
  EXPECT_EQ (s.info ().scan_data_count, 101u);
  ASSERT_EQ (aps_of (s.info ()).size (), 4u);

  struct Case {
    unsigned pack;
    std::vector<Field> fields; // previous, next, backward, forward
  };
  const Case cases[] = {
    { 45, { msf (30), msf (60), msf (0), msf (60) } },
    { 0, { NONE_FIELD, msf (30), msf (0), msf (60) } },
    { 30, { msf (0), msf (60), msf (0), msf (60) } },
    { 15, { msf (0), msf (30), msf (0), msf (60) } },       // no PTS: 0.5 s between 0 and 30
    { 100, { msf (90), NONE_FIELD, msf (90), msf (100) } }, // 12.5 s: older ones out of reach
    { 95, { msf (90), NONE_FIELD, msf (90), msf (95) } },   // no PTS, after the last one
    { 75, { msf (60), msf (90), msf (0), msf (90) } },      // no PTS: 7 s
  };
  for (const Case &c : cases)
    {
      vcd_mpeg_packet_info pi;
      Bytes pack = s.fetch (c.pack, true, &pi);
      EXPECT_EQ (offsets_of (pack, pi), c.fields) << "pack " << c.pack;
    }
}

TEST (MpegScanOffsets, PacketInfoOfFetchedPack)
{
  Source s (scan_stream (true, 50, layout));
  s.scan (true, true);
  vcd_mpeg_packet_info pi;
  Bytes pack = s.fetch (45, true, &pi);
  EXPECT_TRUE (pi.has_pts);
  EXPECT_DOUBLE_EQ (pi.pts, 1.5);
  EXPECT_TRUE (pi.video[0]);
  // Without rewriting the pack stays as stored, and its payload is not analysed.
  pack = s.fetch (46, false, &pi);
  EXPECT_EQ (pack, scan_pack (true, NO_PTS, false));
  EXPECT_EQ (pi.scan_data_group, nullptr);
}

TEST (MpegScanOffsets, Mpeg1NeverRewritten)
{
  Source s (scan_stream (false, 61, layout));
  s.scan (true, true);
  EXPECT_EQ (s.info ().version, 1);
  const Bytes original = scan_pack (false, 2.0, false);
  EXPECT_EQ (s.fetch (45, true), original);
}

TEST (MpegScanOffsets, BeforeFirstAccessPoint)
{
  // No access point before pack 0 and no PTS: the time is extrapolated back
  // from the first two access points, but not before the stream start.
  Source s (scan_stream (true, 351, { { 50, 1.0, true }, { 350, 10.9, true } }));
  s.scan (true, true);
  vcd_mpeg_packet_info pi;
  Bytes pack = s.fetch (0, true, &pi);
  EXPECT_EQ (offsets_of (pack, pi), (std::vector<Field> { NONE_FIELD, msf (50), msf (0), msf (350) }));

  // Pack 10 at 5 - 40 x 9.5 / 300 s: the access point at 14.5 s is out of reach.
  Source s2 (scan_stream (true, 351, { { 0, 1.0, false }, { 50, 6.0, true }, { 350, 15.5, true } }));
  s2.scan (true, true);
  pack = s2.fetch (10, true, &pi);
  EXPECT_EQ (offsets_of (pack, pi), (std::vector<Field> { NONE_FIELD, msf (50), msf (10), msf (50) }));
}

TEST (MpegScanOffsets, NoAccessPoints)
{
  Source s (scan_stream (true, 5, { { 2, 1.0, false } }));
  s.scan (true, true);
  EXPECT_EQ (s.info ().shdr[0].aps_list, nullptr);
  vcd_mpeg_packet_info pi;
  Bytes pack = s.fetch (3, true, &pi);
  EXPECT_EQ (offsets_of (pack, pi), (std::vector<Field> { NONE_FIELD, NONE_FIELD, msf (3), msf (3) }));
}

TEST (MpegScanOffsets, ScanReportsOnlyWithoutUpdate)
{
  const Field bad = { 0, 0, 0 };
  Bytes payload = cat ({ picture_header (2), scan_user_data (bad, bad, bad, bad), start_code (0x01) });
  Bytes data = sector (cat ({ pack_header_v2 (), pes_v2 (0xE0, payload, 1.0) }));
  {
    LogCapture log;
    Source s (data);
    s.scan (true, false);
    EXPECT_EQ (log.at (VCD_LOG_WARN).size (), 4u);
  }
  {
    LogCapture log;
    Source s (data);
    s.scan (true, true);
    EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
  }
  {
    LogCapture log;
    Source s (sector (cat ({ pack_header_v2 (), pes_v2 (0xE0, pframe_payload (), 1.0) })));
    s.scan ();
    EXPECT_EQ (log.at (VCD_LOG_WARN),
               std::vector<std::string> { "mpeg stream contained no scan information (user) data" });
  }
}

// ---- the committed streams ---------------------------------------------

Source *open_fixture (const char *name)
{
  const std::vector<unsigned char> file = read_file (test_data (name));
  EXPECT_FALSE (file.empty ()) << name;
  return new Source (Bytes (file.begin (), file.end ()));
}

TEST (MpegFixtures, NtscVcd)
{
  LogCapture log;
  std::unique_ptr<Source> s (open_fixture ("vcd_ntsc.mpg"));
  s->scan ();
  const vcd_mpeg_stream_info &info = s->info ();
  EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
  EXPECT_EQ (info.packets, 223u);
  EXPECT_EQ (info.version, 1);
  EXPECT_EQ (info.shdr[0].hsize, 352u);
  EXPECT_EQ (info.shdr[0].vsize, 240u);
  EXPECT_EQ (vcd_mpeg_get_norm (&info.shdr[0]), VCD_MPEG_NORM_NTSC_SIF);
  EXPECT_EQ (info.shdr[0].bitrate, 1150000u);
  EXPECT_TRUE (info.ahdr[0].seen);
  EXPECT_EQ (info.ahdr[0].layer, 2u);
  EXPECT_EQ (info.ahdr[0].bitrate, 224u * 1024);
  EXPECT_EQ (info.ahdr[0].sample_rate, 44100u);
  EXPECT_EQ (info.scan_data_count, 0u);
  const auto aps = aps_of (info);
  ASSERT_EQ (aps.size (), 5u);
  EXPECT_EQ (aps[0].first, 1u);
  EXPECT_EQ (aps[4].first, 174u);

  // In-order fetches give the file back, pack by pack.
  const std::vector<unsigned char> file = read_file (test_data ("vcd_ntsc.mpg"));
  for (unsigned i = 0; i < info.packets; i++)
    {
      Bytes pack = s->fetch (i);
      ASSERT_TRUE (std::equal (pack.begin (), pack.end (), file.begin () + i * SECTOR)) << i;
    }
}

TEST (MpegFixtures, PalSvcdOffsets)
{
  LogCapture log;
  std::unique_ptr<Source> s (open_fixture ("svcd_pal.mpg"));
  s->scan (true, true);
  const vcd_mpeg_stream_info &info = s->info ();
  EXPECT_EQ (info.version, 2);
  EXPECT_EQ (vcd_mpeg_get_norm (&info.shdr[0]), VCD_MPEG_NORM_PAL_23D1);
  EXPECT_GT (info.scan_data_count, 0u);
  const auto aps = aps_of (info);
  ASSERT_EQ (aps.size (), 4u);
  EXPECT_EQ (aps[1].first, 21u);

  vcd_mpeg_packet_info pi;
  Bytes pack = s->fetch (aps[1].first, true, &pi);
  EXPECT_EQ (pi.aps, VCD_APS_SEQ_GOP_I);
  EXPECT_EQ (offsets_of (pack, pi), (std::vector<Field> { msf (aps[0].first), msf (aps[2].first),
                                                          msf (aps[0].first), msf (aps[3].first) }));
}

TEST (MpegFixtures, PaddedPacks)
{
  LogCapture log;
  std::unique_ptr<Source> s (open_fixture ("padded_2048.mpg"));
  s->scan ();
  EXPECT_EQ (s->info ().packets, 58u);
  EXPECT_TRUE (log.contains (VCD_LOG_WARN, "due to 57 unaligned packets of 58 total"));
  const std::vector<unsigned char> file = read_file (test_data ("padded_2048.mpg"));
  for (unsigned i : { 0u, 1u, 30u, 57u })
    {
      Bytes expected (file.begin () + i * 2048, file.begin () + (i + 1) * 2048);
      expected.resize (SECTOR, 0);
      EXPECT_EQ (s->fetch (i), expected) << i;
    }
}

} // namespace
