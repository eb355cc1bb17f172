/*
 * Drives an MPEG source through its whole life: scan a stream, read the gathered info, fetch packs
 * padded to a sector, rewrite scan offsets, and keep a finished scan for a later taker. Streams
 * are built from pack helpers or read from fixtures, put behind an in-memory data source or a
 * temporary file, and checked by comparing info, fetched bytes and log messages. A scan has to
 * come before info, size or fetch calls. Access-point and fetched times count from the lowest PTS
 * of the stream, so expected times differ from the PTS written into the packs. While a LogCapture
 * is alive, errors and assertions are recorded and the call returns; the death tests leave it out
 * so that the process ends.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "fixtures/packs.h"
#include "mpeg_stream.h"
#include "support.h"
#include "temp_dir.h"

using namespace mpegfx;

namespace {

/* An in-memory data source that counts what reaches the backend. */
struct MemSource {
  // Tests may shrink or replace these bytes after a scan, which stands for a file that changed
  // behind the source's back.
  Bytes data;
  // Read cursor shared by open, seek and read. After a complete scan it equals the data size,
  // which a test uses to show that the whole stream was consumed.
  size_t pos = 0;
  // Running totals that are not reset by open or close, so a test that looks at one phase takes a
  // snapshot first and compares differences.
  int opens = 0, seeks = 0, reads = 0, closes = 0;
  // Shows who released the data source: it turns true when the free callback runs and at no other
  // time.
  bool freed = false;

  // Puts the cursor back to the front, as opening a real file would. Without this, a fetch after a
  // close would go on from wherever the last read stopped.
  static int open (void *u)
  {
    static_cast<MemSource *> (u)->opens++;
    static_cast<MemSource *> (u)->pos = 0;
    return 0;
  }
  // Stores the offset without checking it against the data. A position past the end is legal here
  // because read answers it with zero bytes.
  static int32_t seek (void *u, int32_t offset)
  {
    auto *m = static_cast<MemSource *> (u);
    m->seeks++;
    m->pos = (size_t) offset;
    return offset;
  }
  // Reports the current size, not the size at open, so a resized buffer is seen at once. The
  // largest stream here has 12,000,000 bytes, well inside an int32_t.
  static int32_t stat (void *u) { return (int32_t) static_cast<MemSource *> (u)->data.size (); }
  static int32_t read (void *u, void *buf, int32_t count)
  {
    auto *m = static_cast<MemSource *> (u);
    m->reads++;
    // Testing for the end first keeps the unsigned subtraction from wrapping when the data has
    // shrunk below the cursor. With 5000 bytes and the cursor at 4648, a request for 2324 gives
    // 352; the next one gives 0.
    const size_t n = m->pos >= m->data.size ()
                       ? 0
                       : std::min ((size_t) count, m->data.size () - m->pos);
    memcpy (buf, m->data.data () + m->pos, n);
    m->pos += n;
    return (int32_t) n;
  }
  static int close (void *u)
  {
    static_cast<MemSource *> (u)->closes++;
    return 0;
  }
  // Records the call and releases nothing, because the MemSource is an ordinary object owned by
  // the test.
  static void free (void *u) { static_cast<MemSource *> (u)->freed = true; }

  VcdDataSource *source ()
  {
    // The entries are matched by position, so their order has to follow the members of
    // VcdDataSourceOps. Being static, the table exists for as long as the program runs, whatever
    // the library does with the pointer.
    static const VcdDataSourceOps ops = { open, seek, stat, read, close, free };
    // The address of this object becomes the user pointer of the callbacks, so the MemSource must
    // neither move nor die before the data source does.
    return vcd_data_source_new (this, &ops);
  }
};

/* Owns an MPEG source on a MemSource. */
struct Source {
  // Its address is registered with the MPEG source, so a Source must not be copied or moved. It is
  // still alive while the destructor body runs, when the close and free callbacks may reach it.
  MemSource mem;
  VcdMpegSource *obj;
  explicit Source (Bytes data)
  {
    // The bytes are in place before the MPEG source exists, so it can't see an empty stream.
    mem.data = std::move (data);
    obj = vcd_mpeg_source_new (mem.source ());
  }
  // Passing true destroys the data source along with the MPEG source, so no test has to release it
  // separately.
  ~Source () { vcd_mpeg_source_destroy (obj, true); }
  // The defaults give a strict scan without offset update and without progress reports. Calling it
  // again on the same object does not rescan.
  void scan (bool strict = true, bool update = false)
  {
    vcd_mpeg_source_scan (obj, strict, update, nullptr, nullptr);
  }
  const vcd_mpeg_stream_info &info () { return *vcd_mpeg_source_get_info (obj); }
  // Fetches one pack and hands its buffer back. When pi is given, its scan_data_group points into
  // that buffer; returning the vector passes on the same storage, so the pointer stays good as
  // long as the caller keeps the vector and does not copy it.
  Bytes fetch (unsigned long n, bool update = false, vcd_mpeg_packet_info *pi = nullptr)
  {
    // The 0xAA fill makes missing padding visible: a byte the fetch forgot to clear would differ
    // from the expected zero.
    Bytes buf (SECTOR, 0xAA);
    EXPECT_EQ (vcd_mpeg_source_get_packet (obj, n, buf.data (), pi, update), 0);
    return buf;
  }
};

/* A plain MPEG-1 video pack whose SCR names its number. */
Bytes numbered_pack (unsigned n, unsigned size = SECTOR)
{
  // A distinct SCR makes each pack's bytes differ from its neighbours', so an equality check on a
  // fetched pack also proves that the right pack came back. A smaller size gives a pack that the
  // source has to pad.
  return sector (cat ({ pack_header_v1 (n), pes_v1 (0xE0, pframe_payload ()) }), size);
}

// Pack i carries SCR i, so tests can rebuild any expected pack with numbered_pack. The buffer is
// copied on every round, which suits a few hundred packs; the very long streams further down
// append in place instead.
Bytes numbered_stream (unsigned count)
{
  Bytes out;
  for (unsigned i = 0; i < count; i++)
    out = cat ({ out, numbered_pack (i) });
  return out;
}

// Flattens one video stream's access-point list into pairs of pack number and time so that tests
// can compare it with a literal. A null list and an empty one both give an empty vector, so tests
// that care about the difference look at aps_list itself.
std::vector<std::pair<uint32_t, double>> aps_of (const vcd_mpeg_stream_info &info, int idx = 0)
{
  std::vector<std::pair<uint32_t, double>> out;
  if (info.shdr[idx].aps_list)
    for (CdioListNode_t *n = _cdio_list_begin (info.shdr[idx].aps_list); n;
         n = _cdio_list_node_next (n))
      {
        // The list stores untyped pointers; the entry remains the property of the stream info and
        // is just copied from.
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
  // The reported size counts every pack as a full 2324-byte sector, which here equals the real
  // file size. With short packs it is larger than the file.
  EXPECT_EQ (vcd_mpeg_source_stat (s.obj), 100 * 2324);
  EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
  // One pass in whole-pack reads, no seeks, and the file is released.
  EXPECT_EQ (s.mem.reads, 100);
  // A seek would mean that the scan lost its place or read some bytes twice; pack after pack it
  // should just move forward.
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
  // The count after the first scan is the baseline: an unchanged count later proves that the
  // second call never touched the data.
  const int reads = s.mem.reads;
  // Drops the messages of the first scan so that the single remaining one can be counted and
  // compared exactly.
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
  // Pack 3 has 2300 bytes and the others 2324, so everything after it lies 24 bytes earlier than
  // its number times 2324 would suggest.
  for (unsigned i = 0; i < 10; i++)
    data = cat ({ data, numbered_pack (i, i == 3 ? 2300 : SECTOR) });
  Source s (data);
  s.scan ();
  EXPECT_EQ (s.info ().packets, 10u);
  const auto w = log.at (VCD_LOG_WARN);
  // One general notice at the first short pack and one summary at the end. The summary's 24 is
  // 2324 - 2300, from the single short pack.
  ASSERT_EQ (w.size (), 2u);
  EXPECT_EQ (w[0], "mpeg stream will be padded on the fly -- hope that's ok for you!");
  EXPECT_EQ (w[1], "autopadding requires to insert additional 24 zero bytes into MPEG stream "
                   "(due to 1 unaligned packets of 10 total)");

  Bytes expected = numbered_pack (3, 2300);
  expected.resize (SECTOR, 0);
  EXPECT_EQ (s.fetch (3), expected);
  // Pack 4 starts at 4 x 2324 - 24 = 9272, so this fails if a fetch multiplies the pack number by
  // the sector size and does not walk the real pack lengths.
  EXPECT_EQ (s.fetch (4), numbered_pack (4));
  EXPECT_EQ (s.fetch (9), numbered_pack (9));
}

/* A stream of bare 12-byte pack headers: each pack is parsed where it lies
   in the read window, so the stream is read once front to back, without a
   seek or a re-read per pack. */
TEST (MpegSource, TinyPacksAreReadOnce)
{
  const Bytes pack = pack_header_v1 ();
  // The read limit and the zero count further down depend on this length, so the test stops if the
  // helper ever changes it.
  ASSERT_EQ (pack.size (), 12u);
  Bytes data;
  for (unsigned i = 0; i < 100000; i++)
    data.insert (data.end (), pack.begin (), pack.end ());
  LogCapture log;
  Source s (data);
  s.scan ();
  EXPECT_EQ (s.info ().packets, 100000u);
  EXPECT_EQ (s.mem.seeks, 0);
  // The stream has 1,200,000 bytes, which is 516 full sectors and a remainder. The limit is
  // therefore 518 reads for 100,000 packs; a read for each pack would exceed it by far.
  EXPECT_LE (s.mem.reads, (int) (data.size () / 2324) + 2);
  EXPECT_EQ (s.mem.pos, data.size ());

  Bytes expected = pack;
  // Each 12-byte header grows to a sector with 2312 zeros, although the next pack follows it
  // directly in the file. Those following bytes must not leak into the result.
  expected.resize (SECTOR, 0);
  EXPECT_EQ (s.fetch (99999), expected);
  // Going from the last pack back to pack 3 forces a restart from the front, which the log capture
  // keeps off the console.
  EXPECT_EQ (s.fetch (3), expected);
}

/* The padding summary counts bytes in a wide type: a million 12-byte packs
   need 2,311,997,688 zero bytes, beyond a 32-bit int. */
TEST (MpegSource, AutopaddingCountBeyond32Bits)
{
  const Bytes pack = pack_header_v1 ();
  Bytes data;
  // A million packs of 12 bytes each; reserving the total avoids repeated growth of the buffer.
  data.reserve (12000000);
  for (unsigned i = 0; i < 1000000; i++)
    data.insert (data.end (), pack.begin (), pack.end ());
  LogCapture log;
  Source s (std::move (data));
  s.scan ();
  // The general padding notice comes first, so the summary is the last warning. The final pack is
  // left out of the count, which gives 999,999 x 2312 zeros.
  EXPECT_EQ (log.at (VCD_LOG_WARN).back (),
             "autopadding requires to insert additional 2311997688 zero bytes into MPEG stream "
             "(due to 999999 unaligned packets of 1000000 total)");
}

// A file that just ends early in its last pack is normal: the pack is padded when fetched, but it
// is neither counted as unaligned nor warned about.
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
  // A run of 0x47 holds no pack start code, so parsing fails at the very first byte and the scan
  // has nothing to keep.
  Source s (Bytes (5000, 0x47));
  s.scan ();
  EXPECT_EQ (s.info ().packets, 0u);
  // One error and no packs. The capture lets the call return here, where the default handler would
  // end the program.
  ASSERT_EQ (log.at (VCD_LOG_ERROR).size (), 1u);
  EXPECT_EQ (log.at (VCD_LOG_ERROR)[0], "input mpeg stream has been deemed invalid -- aborting");
}

// The same input without a log capture. The statement runs in a child process, where the default
// handler prints the error and exits with status 1; the asterisks are escaped because the expected
// text is a regular expression.
TEST (MpegSourceDeathTest, NotAProgramStreamEndsProgram)
{
  EXPECT_EXIT (
    {
      Source s (Bytes (5000, 0x47));
      s.scan ();
    },
    testing::ExitedWithCode (1),
    "\\*\\*ERROR: input mpeg stream has been deemed invalid -- aborting");
}

TEST (MpegSource, GarbageAfterGoodPacks)
{
  LogCapture log;
  Source s (cat ({ numbered_stream (10), Bytes (3000, 0x11) }));
  s.scan ();
  EXPECT_EQ (s.info ().packets, 10u);
  // Garbage at the end is a warning and not an error once at least one pack was accepted. The ten
  // good packs stay usable, as the fetch below shows.
  EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());
  // Ten packs of 2324 bytes put the first bad byte at 23240, and the 3000 bytes after it are
  // dropped.
  EXPECT_TRUE (log.contains (VCD_LOG_WARN, "bad packet at packet #10 (stream byte offset 23240) -- "
                                           "remaining 3000 bytes of stream will be ignored"));
  EXPECT_EQ (s.fetch (9), numbered_pack (9));
}

// Scans the same four packs twice. Packs 0 and 3 start an intra picture but have no sequence
// header, so a strict scan drops them and a relaxed one lists them.
TEST (MpegSource, StrictAccessPoints)
{
  const Bytes data = cat ({
    sector (
      cat ({ pack_header_v1 (), pes_v1 (0xE0, cat ({ gop_header (), picture_header (1) }), 0.5) })),
    numbered_pack (1),
    sector (cat ({ pack_header_v1 (), pes_v1 (0xE0, iframe_payload (), 1.5) })),
    sector (cat ({ pack_header_v1 (), pes_v1 (0xE0, cat ({ picture_header (1) }), 2.5) })),
  });
  {
    Source s (data);
    s.scan (true);
    // Pack 2 has PTS 1.5 and the lowest PTS is 0.5, so it is listed at 1.0 s. The lowest PTS comes
    // from pack 0 even though that pack is not listed itself.
    EXPECT_EQ (aps_of (s.info ()), (std::vector<std::pair<uint32_t, double>> { { 2, 1.0 } }));
  }
  {
    Source s (data);
    s.scan (false);
    EXPECT_EQ (aps_of (s.info ()),
               (std::vector<std::pair<uint32_t, double>> { { 0, 0.0 }, { 2, 1.0 }, { 3, 2.0 } }));
    // Playing time is the PTS span, 2.5 - 0.5, and does not depend on which packs became access
    // points.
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
  // Both lists use the common lowest PTS of 1.0, which comes from stream 0, so the first entry of
  // stream 1 lies at 0.2 s and not at zero. The tolerance absorbs the rounding of 1.2 - 1.0.
  EXPECT_NEAR (aps_of (s.info (), 1)[0].second, 0.2, 1e-9);
  // A video stream that never occurs keeps a null list, so code that walks the lists has to check
  // before it starts.
  EXPECT_EQ (s.info ().shdr[2].aps_list, nullptr);
}

TEST (MpegSource, RewindOnEarlierPack)
{
  Source s (numbered_stream (12));
  s.scan ();
  EXPECT_EQ (s.fetch (9), numbered_pack (9));
  // The cursor names the next pack to read, not the last one returned, and the position beside it
  // is a byte offset in the file: 10 x 2324 = 23240.
  EXPECT_EQ (s.obj->read_pkt_no, 10u);
  EXPECT_EQ (s.obj->read_pkt_pos, 10u * 2324);
  LogCapture log;
  // Pack 5 lies before the cursor, so the source starts over at pack 0 and walks forward to it.
  // Packs can't be addressed directly because earlier ones may be short.
  EXPECT_EQ (s.fetch (5), numbered_pack (5));
  EXPECT_TRUE (log.contains (VCD_LOG_WARN, "rewinding mpeg stream..."));
  log.clear ();
  // After the restart the cursor stands at 6, so this fetch goes straight on and must not log
  // anything.
  EXPECT_EQ (s.fetch (6), numbered_pack (6));
  EXPECT_TRUE (log.messages ().empty ());
}

TEST (MpegSource, InOrderFetchReadsOnce)
{
  Source s (numbered_stream (20));
  s.scan ();
  // The scan has already used the counters, so the fetch phase is measured as a difference.
  const int reads = s.mem.reads, seeks = s.mem.seeks;
  for (unsigned i = 0; i < 20; i++)
    EXPECT_EQ (s.fetch (i), numbered_pack (i));
  // One read for each pack and no seek: the scan left the source closed, so the first fetch opens
  // it at offset 0, and each later one starts where the previous pack ended.
  EXPECT_EQ (s.mem.reads - reads, 20);
  EXPECT_EQ (s.mem.seeks - seeks, 0);
  // Closing releases the file but keeps the scan results, so fetching can resume later without
  // another scan.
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
    // Three packs are numbered 0 to 2, so 3 is the first invalid number. It is refused with an
    // error and -1.
    EXPECT_EQ (vcd_mpeg_source_get_packet (s.obj, 3, buf.data (), nullptr, false), -1);
    EXPECT_TRUE (log.contains (VCD_LOG_ERROR, "invalid argument"));
  }
  {
    // The stream became shorter since the scan.
    LogCapture log;
    // The scan info still says three packs, so pack 2 passes the range check and the failure shows
    // up when the data runs out.
    s.mem.data.resize (2 * SECTOR);
    EXPECT_EQ (vcd_mpeg_source_get_packet (s.obj, 2, buf.data (), nullptr, false), -1);
    EXPECT_TRUE (log.contains (VCD_LOG_ERROR, "shouldn't be reached..."));
    EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
  }
  {
    // ... or changed into something else.
    LogCapture log;
    // The size is right again, but the bytes no longer parse as a pack. This is the one case here
    // that reports an assertion.
    s.mem.data.assign (3 * SECTOR, 0x47);
    EXPECT_EQ (vcd_mpeg_source_get_packet (s.obj, 0, buf.data (), nullptr, false), -1);
    EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(pkt_len > 0)"));
  }
}

// Without a log capture the range error ends the process, so the -1 seen in the test above is
// never returned.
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

// The size depends on the pack count that a scan gathers, so asking before a scan is a broken
// precondition and ends the program under the default handler.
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
  // A lambda without captures converts to the plain function pointer that the call expects, so the
  // vector travels through the user pointer and each report is copied into it.
  vcd_mpeg_source_scan (
    s.obj, true, false,
    [] (const vcd_mpeg_scan_progress *p, void *u) {
      static_cast<std::vector<vcd_mpeg_scan_progress> *> (u)->push_back (*p);
    },
    &calls);
  ASSERT_GE (calls.size (), 3u);
  // The reports are thinned out: one at the start, about one for each hundredth of the stream and
  // one at the end make at most 102, although there are 300 packs.
  EXPECT_LE (calls.size (), 102u);
  EXPECT_EQ (calls.front ().current_packet, 0);
  EXPECT_EQ (calls.front ().current_pos, 0);
  EXPECT_EQ (calls.front ().length, 300 * 2324);
  EXPECT_EQ (calls.back ().current_packet, 300);
  EXPECT_EQ (calls.back ().current_pos, 300 * 2324);
  // Positions may repeat but must not go back, or a progress display would jump.
  for (size_t i = 1; i < calls.size (); i++)
    EXPECT_GE (calls[i].current_pos, calls[i - 1].current_pos);
}

TEST (MpegSource, DestroyOwnsDataSourceOnRequest)
{
  MemSource a, b;
  a.data = b.data = numbered_stream (2);
  VcdDataSource *src_b = b.source ();
  VcdMpegSource *sa = vcd_mpeg_source_new (a.source ());
  // This source is destroyed without ever being scanned, so destruction has to cope with a source
  // whose data was not read.
  VcdMpegSource *sb = vcd_mpeg_source_new (src_b);
  vcd_mpeg_source_scan (sa, true, false, nullptr, nullptr);
  vcd_mpeg_source_destroy (sa, true);
  vcd_mpeg_source_destroy (sb, false);
  EXPECT_TRUE (a.freed);
  EXPECT_FALSE (b.freed);
  // The false flag above left the data source with the test, which now has to release it.
  vcd_data_source_destroy (src_b);
}

// ---- scan offsets --------------------------------------------------------

/* A video pack with a scan-information group holding placeholders. */
Bytes scan_pack (bool mpeg2, double pts, bool aps)
{
  // A well-formed value, equal to msf (1), so a scan has nothing to complain about. No case below
  // that checks the offsets expects pack 1, so a group that was never rewritten can't pass by
  // chance.
  const Field ph = { 0x00, 0x80, 0x81 };
  // An access point gets sequence header, GOP header and intra picture; any other pack gets a
  // non-intra picture. Two offsets hold placeholders and two are empty, so the rewrite has to
  // replace both kinds.
  Bytes payload = cat (
    { aps ? cat ({ seq_header (), gop_header (), picture_header (1) }) : picture_header (2),
      scan_user_data (ph, ph, NONE_FIELD, NONE_FIELD), start_code (0x01), picture_data () });
  // The version has to be switched in the pack header and the PES header together, since the two
  // layers differ between MPEG-1 and MPEG-2.
  return sector (cat ({ mpeg2 ? pack_header_v2 () : pack_header_v1 (),
                        mpeg2 ? pes_v2 (0xE0, payload, pts) : pes_v1 (0xE0, payload, pts) }));
}

// One pack that differs from the default of scan_stream: its number, its PTS in seconds and
// whether it is an access point.
struct PackSpec {
  unsigned no;
  double pts;
  bool aps;
};

// Builds count packs that all carry a scan group. A pack without a spec has no PTS and is no
// access point, specs beyond count are ignored, and if a number occurs twice the later spec wins.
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

// Turns a pack number into minutes, seconds and frames at 75 packs a second. For 351 that is 0
// min, 4 s and 51 frames, giving 00 84 D1.
Field msf (unsigned n) // as written: BCD with the top bits of s and f set
{
  // Puts the tens digit in the high nibble, so 45 becomes 0x45. This holds for values up to 99.
  auto bcd = [] (unsigned v) { return (uint8_t) (((v / 10) << 4) | (v % 10)); };
  return { bcd (n / 4500), (uint8_t) (bcd ((n / 75) % 60) | 0x80),
           (uint8_t) (bcd (n % 75) | 0x80) };
}

// Reads the four offsets through the pointer in the packet info. The pack passed in has to be the
// very buffer that was fetched, since the pointer refers to its storage and not to an offset.
std::vector<Field> offsets_of (const Bytes &pack, const vcd_mpeg_packet_info &pi)
{
  EXPECT_NE (pi.scan_data_group, nullptr);
  if (!pi.scan_data_group)
    return {};
  const uint8_t *g = pi.scan_data_group;
  // A group is 14 bytes long: tag, length and four fields of three bytes. Checking the range first
  // catches a pointer into some other buffer before it is read.
  EXPECT_TRUE (g >= pack.data () && g + 14 <= pack.data () + pack.size ());
  // The order is previous, next, backward, forward, starting after the two leading bytes.
  return { Field (g + 2, g + 5), Field (g + 5, g + 8), Field (g + 8, g + 11),
           Field (g + 11, g + 14) };
}

/* Access points at packs 0, 30, 60 and 90 (times 0, 1, 2 and 12 s after the
   first PTS of 0.5 s). */
const std::initializer_list<PackSpec> layout = {
  { 0, 0.5, true },  { 30, 1.5, true },  { 45, 2.0, false },
  { 60, 2.5, true }, { 90, 12.5, true }, { 100, 13.0, false },
};

TEST (MpegScanOffsets, Rewritten)
{
  LogCapture log;
  // The highest pack number in the layout is 100, so 101 packs hold all of it.
  Source s (scan_stream (true, 101, layout));
  s.scan (true, true);
  EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
  EXPECT_EQ (s.info ().scan_data_count, 101u);
  // Six packs have a PTS but four are access points; the other two just give a time to a pack in
  // between.
  ASSERT_EQ (aps_of (s.info ()).size (), 4u);

  struct Case {
    unsigned pack;
    std::vector<Field> fields; // previous, next, backward, forward
  };
  // Pack 45 shows the rule. Its time is 2.0 - 0.5 = 1.5 s, and 30 and 60 are its neighbours.
  // Backward is the farthest earlier access point less than 10 s away, pack 0. Forward is the
  // farthest later one in the same range, which is 60, because 90 lies 10.5 s ahead. Without such
  // a point, backward or forward names the pack itself, while a missing previous or next becomes
  // the empty field.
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
  // Just 50 packs, so the layout entries from 60 on do not occur and pack 45 lies near the end of
  // the stream.
  Source s (scan_stream (true, 50, layout));
  s.scan (true, true);
  vcd_mpeg_packet_info pi;
  Bytes pack = s.fetch (45, true, &pi);
  EXPECT_TRUE (pi.has_pts);
  // The fetched info gives the PTS relative to the stream start, 2.0 - 0.5, and not the stored
  // value.
  EXPECT_DOUBLE_EQ (pi.pts, 1.5);
  EXPECT_TRUE (pi.video[0]);
  // Without rewriting the pack stays as stored, and its payload is not analysed.
  pack = s.fetch (46, false, &pi);
  EXPECT_EQ (pack, scan_pack (true, NO_PTS, false));
  EXPECT_EQ (pi.scan_data_group, nullptr);
}

TEST (MpegScanOffsets, Mpeg1NeverRewritten)
{
  // The packs carry the same scan groups as the MPEG-2 ones, so the version is the one reason to
  // leave them alone.
  Source s (scan_stream (false, 61, layout));
  s.scan (true, true);
  EXPECT_EQ (s.info ().version, 1);
  const Bytes original = scan_pack (false, 2.0, false);
  // Compares the whole sector although the update was asked for both at the scan and at the fetch.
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
  // The access points are at 0 and 9.9 s. Extrapolation gives 0 - 50 x 9.9 / 300 = -1.65 s, which
  // is raised to 0. That puts pack 350 at 9.9 s within reach; from -1.65 s it would be 11.55 s
  // away and the forward field would be 50.
  EXPECT_EQ (offsets_of (pack, pi),
             (std::vector<Field> { NONE_FIELD, msf (50), msf (0), msf (350) }));

  // Pack 10 at 5 - 40 x 9.5 / 300 s: the access point at 14.5 s is out of reach.
  Source s2 (
    scan_stream (true, 351, { { 0, 1.0, false }, { 50, 6.0, true }, { 350, 15.5, true } }));
  s2.scan (true, true);
  pack = s2.fetch (10, true, &pi);
  // The estimate is about 3.73 s, so 14.5 s is 10.77 s away and forward stops at 50. No access
  // point comes earlier, so previous is empty and backward is the pack itself.
  EXPECT_EQ (offsets_of (pack, pi),
             (std::vector<Field> { NONE_FIELD, msf (50), msf (10), msf (50) }));
}

/* The offsets as a direct walk of the access point list finds them. */
std::vector<Field> walk_offsets (const std::vector<std::pair<uint32_t, double>> &aps, uint32_t p,
                                 bool has_pts, double pts)
{
  // Marks a missing result. Pack 0 is a real answer, so zero can't serve for this.
  const uint32_t none = UINT32_MAX;
  // A PTS in the pack wins over any estimate; the block below runs just for packs without one.
  double t = pts;
  if (!has_pts)
    {
      // The last two access points before the pack and the first one not before it, enough to
      // derive a time per pack.
      const std::pair<uint32_t, double> *earlier = nullptr, *before = nullptr, *later = nullptr;
      for (const auto &e : aps)
        if (e.first < p)
          {
            before = earlier;
            earlier = &e;
          }
        else if (!later)
          later = &e;
      // Two points are needed for a rate. The pair around the pack is preferred; behind the last
      // access point the last two earlier ones stand in, which assumes that the stream goes on at
      // the same pace.
      if (earlier && (later || before))
        {
          const auto &a = later ? *earlier : *before, &b = later ? *later : *earlier;
          // For pack 75 between 60 at 2 s and 90 at 12 s: 2 + 15 x 10 / 30 = 7 s. The casts keep
          // the division from being done in integers.
          t = earlier->second
              + (double) (p - earlier->first) * (b.second - a.second)
                  / (double) (b.first - a.first);
        }
      else if (earlier)
        t = earlier->second;
      else if (aps.size () >= 2)
        t = std::max (0.0, aps[0].second
                             - (double) (aps[0].first - p) * (aps[1].second - aps[0].second)
                                 / (double) (aps[1].first - aps[0].first));
      else
        t = aps.empty () ? 0.0 : aps[0].second;
    }
  // An access point at the pack itself belongs to none of the four, so it is skipped by both
  // branches below.
  uint32_t prev = none, next = none, back = none, forw = none;
  for (const auto &e : aps)
    if (e.first < p)
      {
        prev = e.first;
        // The list runs in rising order, so the first entry in reach is the farthest one back, and
        // it is kept by not assigning again. Exactly 10 s is already out of reach.
        if (back == none && t - e.second < 10.0)
          back = e.first;
      }
    else if (e.first > p)
      {
        if (next == none)
          next = e.first;
        // Here each later hit replaces the one before, so the farthest access point in reach
        // remains.
        if (e.second - t < 10.0)
          forw = e.first;
      }
  auto field = [&] (uint32_t n) { return n == none ? NONE_FIELD : msf (n); };
  // Previous and next may be absent and then become the empty field, but backward and forward fall
  // back to the pack's own number.
  return { field (prev), field (next), field (back == none ? p : back),
           field (forw == none ? p : forw) };
}

/* Many access points at uneven distances and times, packs with and without
   PTS: each rewritten pack, fetched in order and after rewinds, carries
   what the direct walk finds. */
TEST (MpegScanOffsets, RewritingMatchesTheDirectWalk)
{
  std::vector<PackSpec> specs;
  // A constant seed makes the stream the same from run to run, so a failing pack number can be
  // looked at again.
  uint32_t seed = 12345;
  auto next_rand = [&seed] (uint32_t n) {
    // Unsigned arithmetic wraps modulo 2^32, which this kind of generator relies on.
    seed = seed * 1103515245u + 12345u;
    // The result is taken from the upper half because the low bits of such a generator repeat
    // after short periods.
    return (seed >> 16) % n;
  };
  double pts = 0.5;
  for (unsigned i = 0; i < 3000; i++)
    {
      // Values 0 to 2 out of ten give a pack a PTS, and 0 makes it an access point too: roughly
      // three in ten and one in ten.
      const unsigned r = next_rand (10);
      if (r < 3)
        {
          // Each step adds 0.04 to 4 s, and now and then 12 s more, which opens gaps wider than
          // the 10 s reach. The PTS keeps rising, so no access point is rejected as out of order.
          pts += 0.04 * (1 + next_rand (100)) + (next_rand (20) == 0 ? 12.0 : 0.0);
          specs.push_back ({ i, pts, r == 0 });
        }
    }
  Bytes data;
  for (unsigned i = 0, k = 0; i < 3000; i++)
    {
      // The specs were added in rising pack order, so one index that advances on a match is enough
      // and no search is needed.
      const bool has = k < specs.size () && specs[k].no == i;
      const Bytes pack = scan_pack (true, has ? specs[k].pts : NO_PTS, has && specs[k].aps);
      data.insert (data.end (), pack.begin (), pack.end ());
      k += has;
    }
  LogCapture log; // the rewinds
  Source s (data);
  s.scan (true, true);
  const auto aps = aps_of (s.info ());
  // Guards the test itself: with few access points, the comparison below would pass without
  // covering much.
  ASSERT_GT (aps.size (), 200u);

  std::vector<unsigned> order;
  for (unsigned i = 0; i < 3000; i++)
    order.push_back (i);
  // After the in-order pass the cursor stands at 3000, so 2999, 0, 17 and 640 each force a
  // restart, while 1500 and 2998 are reached by skipping forward.
  for (unsigned i : { 2999u, 0u, 1500u, 17u, 2998u, 640u })
    order.push_back (i);
  for (unsigned p : order)
    {
      vcd_mpeg_packet_info pi;
      Bytes pack = s.fetch (p, true, &pi);
      // The expectation is given the PTS that the fetch reported, which counts from the stream
      // start just like the times in the list.
      EXPECT_EQ (offsets_of (pack, pi), walk_offsets (aps, p, pi.has_pts, pi.pts)) << "pack " << p;
    }
}

TEST (MpegScanOffsets, NoAccessPoints)
{
  Source s (scan_stream (true, 5, { { 2, 1.0, false } }));
  s.scan (true, true);
  // The single PTS belongs to a non-intra picture, so no list is created at all and the rewrite
  // has to work without one.
  EXPECT_EQ (s.info ().shdr[0].aps_list, nullptr);
  vcd_mpeg_packet_info pi;
  Bytes pack = s.fetch (3, true, &pi);
  // With nothing to point to, previous and next are empty, and backward and forward both name pack
  // 3 itself.
  EXPECT_EQ (offsets_of (pack, pi),
             (std::vector<Field> { NONE_FIELD, NONE_FIELD, msf (3), msf (3) }));
}

TEST (MpegScanOffsets, ScanReportsOnlyWithoutUpdate)
{
  // All zeros lack the top bits that the second and frame bytes need, so each of the four fields
  // earns its own warning.
  const Field bad = { 0, 0, 0 };
  Bytes payload = cat (
    { picture_header (2), scan_user_data (bad, bad, bad, bad), start_code (0x01) });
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
    // With the update on, the stored values will be replaced during fetching, so complaining about
    // them would be noise.
    EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
  }
  {
    LogCapture log;
    // An MPEG-2 pack without any scan group: its absence is worth one warning for the whole
    // stream.
    Source s (sector (cat ({ pack_header_v2 (), pes_v2 (0xE0, pframe_payload (), 1.0) })));
    s.scan ();
    EXPECT_EQ (log.at (VCD_LOG_WARN), std::vector<std::string> {
                                        "mpeg stream contained no scan information (user) data" });
  }
}

// ---- the committed streams ---------------------------------------------

Source *open_fixture (const char *name)
{
  const std::vector<unsigned char> file = read_file (test_data (name));
  // This does not stop the test if a fixture can't be read; the name in the message tells which
  // one failed.
  EXPECT_FALSE (file.empty ()) << name;
  // Returned by pointer because a Source can't change its address once the callbacks hold it. The
  // callers put it into a unique_ptr.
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
  // The audio rate is counted in units of 1024 bits, so 224 gives 229,376 and not 224,000.
  EXPECT_EQ (info.ahdr[0].bitrate, 224u * 1024);
  EXPECT_EQ (info.ahdr[0].sample_rate, 44100u);
  EXPECT_EQ (info.scan_data_count, 0u);
  const auto aps = aps_of (info);
  ASSERT_EQ (aps.size (), 5u);
  EXPECT_EQ (aps[0].first, 1u);
  EXPECT_EQ (aps[4].first, 174u);

  // In-order fetches give the file back, pack by pack.
  const std::vector<unsigned char> file = read_file (test_data ("vcd_ntsc.mpg"));
  // Comparing at i x SECTOR works because the scan gave no padding warning, so each pack before
  // the last fills a sector. The test stops at the first difference, since later packs would just
  // repeat it.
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
  // The pack is an access point itself, which shows that it is not offered as its own previous or
  // next entry.
  Bytes pack = s->fetch (aps[1].first, true, &pi);
  EXPECT_EQ (pi.aps, VCD_APS_SEQ_GOP_I);
  // All four access points are closer than 10 s to this one, so backward reaches the first entry
  // and forward the last.
  EXPECT_EQ (offsets_of (pack, pi),
             (std::vector<Field> { msf (aps[0].first), msf (aps[2].first), msf (aps[0].first),
                                   msf (aps[3].first) }));
}

TEST (MpegFixtures, PaddedPacks)
{
  LogCapture log;
  std::unique_ptr<Source> s (open_fixture ("padded_2048.mpg"));
  s->scan ();
  EXPECT_EQ (s->info ().packets, 58u);
  // Each 2048-byte pack needs 276 zeros. The 58th is the last one and therefore does not count as
  // unaligned.
  EXPECT_TRUE (log.contains (VCD_LOG_WARN, "due to 57 unaligned packets of 58 total"));
  const std::vector<unsigned char> file = read_file (test_data ("padded_2048.mpg"));
  for (unsigned i : { 0u, 1u, 30u, 57u })
    {
      // In the file the packs lie 2048 bytes apart, so the expected bytes are cut out at that
      // spacing and then grown to a sector.
      Bytes expected (file.begin () + i * 2048, file.begin () + (i + 1) * 2048);
      expected.resize (SECTOR, 0);
      EXPECT_EQ (s->fetch (i), expected) << i;
    }
}

} // namespace
/* ---- whole-scenario checks ---- */

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <cdio/ds.h>

#include "logging.h"
#include "mpeg.h"
#include "mpeg_stream.h"
#include "support.h"

#include "fixtures/packs.h"

namespace scenario {

// Holds a stream in two forms: the bytes that the source reads, and the separate packs that say
// what each fetch should give.
struct Stream {
  Bytes bytes;
  std::vector<Bytes> packs;

  // The one place where both forms grow, which keeps the byte string equal to the packs joined in
  // order.
  void add (const Bytes &pack)
  {
    packs.push_back (pack);
    bytes.insert (bytes.end (), pack.begin (), pack.end ());
  }
};

/* Nine MPEG-1 packs: system header, video access points of every kind, audio,
   a short pack inside the stream and a short last pack with the end code. */
Stream mpeg1_stream ()
{
  // The last SCR needs 33 bits, so a parser that keeps 32 would lose its top bit. The rate field
  // 3528 counts units of 400 bits a second, which gives the 1,411,200 expected later.
  auto hdr = [] (unsigned i) {
    return mpeg1_pack_header (i == 8 ? 0x123456789ull : 3600ull * (i + 1), 3528);
  };
  // The coded rate 2875 x 400 gives 1,150,000 bits a second, and the buffer size 20 x 16384 gives
  // 327,680.
  const Bytes seq = sequence_header (352, 288, 8, 3, 2875, 20, true);
  Stream s;
  s.add (fill (join ({ hdr (0), system_header ({ 0xE0, 0xC0 }) })));
  // The sequence header is the first thing in the payload, which makes this the aligned kind of
  // access point. PTS are in 90 kHz ticks, so 45000 is 0.5 s.
  s.add (fill (
    join ({ hdr (1), pes (0xE0, pes1_header (45000, -1, 0, true),
                          join ({ seq, scan_user_data (Bytes (12, 0xff)), gop_header (0, 0, 0, 0),
                                  picture_header (1), FILLER })) })));
  // Two stray bytes come before the audio sync word, so the parser has to search for it. The PTS
  // of 22500 is the lowest of the stream, at 0.25 s, although it is not the first.
  s.add (fill (
    join ({ hdr (2), pes (0xC0, pes1_header (22500, -1, 2, true),
                          join ({ Bytes { 0x11, 0x22, 0xff, 0xfd, 0xb0, 0xc0 }, FILLER })) })));
  // An intra picture without PTS: it has no time, so it can't become an access point even in a
  // relaxed scan.
  s.add (
    fill (join ({ hdr (3), pes (0xE0, pes1_header (-1), join ({ picture_header (1), FILLER })) })));
  // Three bytes before the sequence header make this access point unaligned. The header also names
  // another picture size, but the stream info has to keep the values of the first one.
  s.add (fill (join (
    { hdr (4),
      pes (0xE0, pes1_header (135000, 126000, 0, true),
           join ({ Bytes { 0xaa, 0x55, 0xaa }, sequence_header (480, 576, 2, 3, 6000, 112, false),
                   gop_header (1, 2, 3, 4), picture_header (1), FILLER })) })));
  // The GOP opens with a non-intra picture and the intra picture follows. Without a sequence
  // header this is a weaker access point that a strict scan leaves out.
  s.add (fill (join ({ hdr (5), pes (0xE0, pes1_header (180000),
                                     join ({ gop_header (0, 0, 1, 0), picture_header (2),
                                             picture_header (1), FILLER })) })));
  // Complete in its parts, but its PTS of 1.0 s comes after one of 2.0 s, so it has to be refused
  // with a warning.
  s.add (
    fill (join ({ hdr (6), pes (0xE0, pes1_header (90000),
                                join ({ seq, gop_header (0, 0, 2, 0), picture_header (1) })) })));
  // Filled to 1000 bytes instead of a sector, in the middle of the stream, so it needs 1324 bytes
  // of padding and shifts the pack after it.
  s.add (fill (join ({ hdr (7), pes (0xC0, pes1_header (202500), FILLER) }), 1000));
  // The intra picture comes before the GOP header, so it counts as a bare intra picture. The pack
  // ends with the end code and is not filled up.
  s.add (join ({ hdr (8),
                 pes (0xE0, pes1_header (225000),
                      join ({ picture_header (1), gop_header (0, 0, 3, 0), FILLER })),
                 start_code (0xB9) }));
  return s;
}

struct Progress {
  int packet, pos, length;
};

void record_progress (const vcd_mpeg_scan_progress *p, void *user_data)
{
  static_cast<std::vector<Progress> *> (user_data)->push_back (
    Progress { p->current_packet, p->current_pos, p->length });
}

TEST (BlindScenarioMpeg1, PerPackInfoInScanOrder)
{
  const Stream s = mpeg1_stream ();
  struct Expect {
    unsigned len;
    bool video, audio, padding, pem, sys, has_pts;
    double pts;
    vcd_aps_type aps;
    bool gop;
    vcd_mpeg_packet_type type;
  };
  // Pack 0 holds no video or audio packet; its flags come from the stream ids 0xE0 and 0xC0 listed
  // in the system header. Pack 6 has a GOP but no access point because its PTS goes backwards.
  const Expect table[] = {
    { 2324, true, true, true, false, true, false, 0, VCD_APS_NONE, false, VCD_MPEG_PACKET_VIDEO },
    { 2324, true, false, true, false, false, true, 0.5, VCD_APS_ALIGNED_SEQ_GOP_I, true,
      VCD_MPEG_PACKET_VIDEO },
    { 2324, false, true, true, false, false, true, 0.25, VCD_APS_NONE, false,
      VCD_MPEG_PACKET_AUDIO },
    { 2324, true, false, true, false, false, false, 0, VCD_APS_NONE, false, VCD_MPEG_PACKET_VIDEO },
    { 2324, true, false, true, false, false, true, 1.5, VCD_APS_SEQ_GOP_I, true,
      VCD_MPEG_PACKET_VIDEO },
    { 2324, true, false, true, false, false, true, 2.0, VCD_APS_GOP_I, true,
      VCD_MPEG_PACKET_VIDEO },
    { 2324, true, false, true, false, false, true, 1.0, VCD_APS_NONE, true, VCD_MPEG_PACKET_VIDEO },
    { 1000, false, true, true, false, false, true, 2.25, VCD_APS_NONE, false,
      VCD_MPEG_PACKET_AUDIO },
    { unsigned (s.packs[8].size ()), true, false, false, true, false, true, 2.5, VCD_APS_I, true,
      VCD_MPEG_PACKET_VIDEO },
  };
  LogCapture log;
  VcdMpegParseCtx ctx;
  // The context carries state from one pack to the next, such as the pack count and the last
  // access-point time, so it is cleared once and then used for the whole stream.
  memset (&ctx, 0, sizeof ctx);
  size_t pos = 0;
  for (unsigned i = 0; i < 9; i++)
    {
      SCOPED_TRACE (i);
      const Expect &e = table[i];
      // The parser gets at most a sector, which for pack 7 also holds the start of pack 8. It has
      // to return the true length of 1000 and not the size of the window.
      const unsigned n = std::min<size_t> (s.bytes.size () - pos, SECTOR_LEN);
      // The loop advances by the expected length, so a wrong result here would put all later packs
      // out of step; hence the test stops.
      ASSERT_EQ (vcd_mpeg_parse_packet (&s.bytes[pos], n, true, &ctx), int (e.len));
      const vcd_mpeg_packet_info &p = ctx.packet;
      EXPECT_EQ (p.video[0], e.video);
      EXPECT_FALSE (p.video[1] || p.video[2] || p.audio[1] || p.audio[2]);
      EXPECT_EQ (p.audio[0], e.audio);
      EXPECT_EQ (p.padding, e.padding);
      EXPECT_EQ (p.pem, e.pem);
      EXPECT_EQ (p.system_header, e.sys);
      EXPECT_FALSE (p.zero);
      EXPECT_EQ (p.has_pts, e.has_pts);
      if (e.has_pts)
        {
          EXPECT_DOUBLE_EQ (p.pts, e.pts);
        }
      EXPECT_EQ (p.aps, e.aps);
      if (e.aps != VCD_APS_NONE)
        {
          // At this level times are the raw PTS, because the start offset is known only after a
          // whole scan.
          EXPECT_DOUBLE_EQ (p.aps_pts, e.pts);
          EXPECT_EQ (p.aps_idx, 0);
        }
      EXPECT_EQ (p.gop_present, e.gop);
      EXPECT_EQ (vcd_mpeg_packet_get_type (&p), e.type);
      EXPECT_EQ (p.scr, i == 8 ? 0x123456789ull : 3600ull * (i + 1));
      EXPECT_EQ (p.muxrate, 1411200);
      EXPECT_EQ (p.scan_data_group != NULL, i == 1);
      if (i == 1)
        {
          // Pack header 12, PES start and length 6, PES header 7, sequence header 12 and user data
          // start code 4 put the group at byte 41 of the pack. The pointer refers to the parser's
          // input and is no copy.
          EXPECT_EQ (p.scan_data_group, &s.bytes[pos] + 12 + 6 + 7 + 12 + 4);
        }
      if (i == 4)
        {
          EXPECT_EQ (p.gop_time.hours, 1);
          EXPECT_EQ (p.gop_time.minutes, 2);
          EXPECT_EQ (p.gop_time.seconds, 3);
          EXPECT_EQ (p.gop_time.pictures, 4);
        }
      if (i == 8)
        {
          EXPECT_EQ (p.gop_time.seconds, 3);
        }
      pos += e.len;
      EXPECT_EQ (ctx.stream.packets, i + 1);
    }
  // The returned lengths add up to the whole stream, so no byte was skipped or counted twice.
  EXPECT_EQ (pos, s.bytes.size ());
  EXPECT_EQ (warnings (log),
             std::vector<std::string> {
               "APS' pts seems out of order (actual pts 1.000000, last seen pts 2.000000)"
               " -- ignoring this aps" });
  EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());
  EXPECT_EQ (ctx.stream.version, 1);
  // The refused access point of pack 6 must not have lowered this value; it passed from 2.0
  // straight to 2.5.
  EXPECT_DOUBLE_EQ (ctx.stream.shdr[0].last_aps_pts, 2.5);
}

TEST (BlindScenarioMpeg1, ScanGathersStreamInfoAccessPointsAndWarnings)
{
  const Stream s = mpeg1_stream ();
  const int length = int (s.bytes.size ());
  LogCapture log;
  VcdMpegSource *src = vcd_mpeg_source_new (memory_source (s.bytes));
  ASSERT_NE (src, nullptr);
  EXPECT_FALSE (src->scanned);
  std::vector<Progress> progress;
  vcd_mpeg_source_scan (src, true, false, record_progress, &progress);
  ASSERT_TRUE (src->scanned);

  // The 1324 zeros come from pack 7 alone. Pack 8 is short as well, but as the last pack it is not
  // counted.
  EXPECT_EQ (warnings (log),
             (std::vector<std::string> {
               "APS' pts seems out of order (actual pts 1.000000, last seen pts 2.000000)"
               " -- ignoring this aps",
               "mpeg stream will be padded on the fly -- hope that's ok for you!",
               "autopadding requires to insert additional 1324 zero bytes into MPEG stream"
               " (due to 1 unaligned packets of 9 total)" }));
  EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());
  EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
  // The offset is the lowest PTS found anywhere, from the audio in pack 2, and not the first one
  // met, which was 0.5.
  EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "pts start offset 0.250000 (max pts = 2.500000)"));
  EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "playing time 2.250000"));

  const vcd_mpeg_stream_info *info = vcd_mpeg_source_get_info (src);
  EXPECT_EQ (info->packets, 9u);
  EXPECT_EQ (info->version, 1);
  EXPECT_EQ (info->muxrate, 1411200);
  EXPECT_TRUE (info->seen_pts);
  EXPECT_DOUBLE_EQ (info->min_pts, 0.25);
  EXPECT_DOUBLE_EQ (info->max_pts, 2.5);
  EXPECT_DOUBLE_EQ (info->playing_time, 2.25);
  EXPECT_EQ (info->scan_data_count, 1u);
  EXPECT_EQ (info->scan_data_warnings, 0u);
  for (bool o : info->ogt)
    EXPECT_FALSE (o);

  const vcd_mpeg_video_header &v = info->shdr[0];
  EXPECT_TRUE (v.seen);
  // The size from the first sequence header; the differing one in pack 4 must not replace it.
  EXPECT_EQ (v.hsize, 352u);
  EXPECT_EQ (v.vsize, 288u);
  EXPECT_DOUBLE_EQ (v.aspect_ratio, 0.9375);
  EXPECT_DOUBLE_EQ (v.frame_rate, 25.0);
  EXPECT_EQ (v.bitrate, 1150000u);
  EXPECT_EQ (v.vbv_size, 327680u);
  EXPECT_TRUE (v.constrained);
  EXPECT_EQ (vcd_mpeg_get_norm (&v), VCD_MPEG_NORM_PAL_SIF);
  EXPECT_FALSE (info->shdr[1].seen);
  EXPECT_EQ (info->shdr[1].aps_list, nullptr);

  const vcd_mpeg_audio_header &a = info->ahdr[0];
  EXPECT_TRUE (a.seen);
  EXPECT_EQ (a.layer, 2u);
  EXPECT_EQ (a.bitrate, 229376u);
  EXPECT_EQ (a.sample_rate, 44100u);
  EXPECT_EQ (a.mode, 4u);

  const auto aps = aps_of (v);
  // A strict scan keeps packs 1 and 4, the ones with a sequence header and rising time. Their
  // times are 0.5 - 0.25 and 1.5 - 0.25.
  ASSERT_EQ (aps.size (), 2u);
  EXPECT_EQ (aps[0].first, 1u);
  EXPECT_DOUBLE_EQ (aps[0].second, 0.25);
  EXPECT_EQ (aps[1].first, 4u);
  EXPECT_DOUBLE_EQ (aps[1].second, 1.25);

  /* One report to start, one per pack once a hundredth has passed, one at the end. */
  ASSERT_EQ (progress.size (), 10u);
  EXPECT_EQ (progress[0].packet, 0);
  EXPECT_EQ (progress[0].pos, 0);
  // Each pack is more than a hundredth of this short stream, so a report comes for every one of
  // them.
  for (unsigned i = 1; i <= 7; i++)
    {
      EXPECT_EQ (progress[i].packet, int (i));
      EXPECT_EQ (progress[i].pos, int (i * SECTOR_LEN));
    }
  EXPECT_EQ (progress[8].packet, 8);
  // The position counts real file bytes, so the short pack adds 1000 and not a full sector.
  EXPECT_EQ (progress[8].pos, int (7 * SECTOR_LEN + 1000));
  EXPECT_EQ (progress[9].packet, 9);
  EXPECT_EQ (progress[9].pos, length);
  for (const Progress &p : progress)
    EXPECT_EQ (p.length, length);

  // The size counts nine full sectors and is therefore larger than the file, in contrast to the
  // progress positions above.
  EXPECT_EQ (vcd_mpeg_source_stat (src), 9l * 2324);

  log.clear ();
  // The settings differ from the first scan but have no effect: the access points stay the two
  // strict ones.
  vcd_mpeg_source_scan (src, false, false, NULL, NULL);
  EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "already scanned... not rescanning"));
  EXPECT_TRUE (warnings (log).empty ());
  EXPECT_EQ (aps_of (vcd_mpeg_source_get_info (src)->shdr[0]).size (), 2u);
  vcd_mpeg_source_destroy (src, true);
}

TEST (BlindScenarioMpeg1, RelaxedScanKeepsEveryAcceptedAccessPoint)
{
  LogCapture log;
  VcdMpegSource *src = vcd_mpeg_source_new (memory_source (mpeg1_stream ().bytes));
  vcd_mpeg_source_scan (src, false, false, NULL, NULL);
  const auto aps = aps_of (vcd_mpeg_source_get_info (src)->shdr[0]);
  // Packs 5 and 8 join the strict result. Pack 3 is missing for want of a PTS and pack 6 because
  // its time runs backwards.
  const std::vector<std::pair<uint32_t, double>> expected {
    { 1, 0.25 }, { 4, 1.25 }, { 5, 1.75 }, { 8, 2.25 }
  };
  ASSERT_EQ (aps.size (), expected.size ());
  for (size_t i = 0; i < aps.size (); i++)
    {
      EXPECT_EQ (aps[i].first, expected[i].first);
      EXPECT_DOUBLE_EQ (aps[i].second, expected[i].second);
    }
  vcd_mpeg_source_destroy (src, true);
}

TEST (BlindScenarioMpeg1, FetchPadsShortPacksRewindsAndNeverRewritesMpeg1)
{
  const Stream s = mpeg1_stream ();
  LogCapture log;
  VcdMpegSource *src = vcd_mpeg_source_new (memory_source (s.bytes));
  // The update is on from the start, so the untouched pack 1 below is due to the stream version.
  vcd_mpeg_source_scan (src, true, true, NULL, NULL);
  log.clear ();

  // What a fetch should return for a pack of any size: its own bytes and then zeros up to a full
  // sector.
  auto padded = [] (const Bytes &pack) {
    Bytes b = pack;
    b.resize (SECTOR_LEN, 0);
    return b;
  };
  Bytes buf (SECTOR_LEN, 0xee);
  vcd_mpeg_packet_info pi;

  /* A pack shorter than a sector inside the stream. */
  ASSERT_EQ (vcd_mpeg_source_get_packet (src, 7, buf.data (), &pi, false), 0);
  EXPECT_TRUE (same_bytes (buf, padded (s.packs[7])));
  EXPECT_TRUE (pi.audio[0]);
  EXPECT_TRUE (pi.padding);
  EXPECT_TRUE (pi.has_pts);
  // The stored PTS is 2.25 s and the stream starts at 0.25 s.
  EXPECT_DOUBLE_EQ (pi.pts, 2.0);
  EXPECT_EQ (src->read_pkt_no, 8u);
  // The cursor moved by the real length of the pack, so the next fetch starts where pack 8 begins
  // and not after the padding.
  EXPECT_EQ (src->read_pkt_pos, 7 * SECTOR_LEN + 1000);

  /* The last pack, short because the file ends. */
  std::fill (buf.begin (), buf.end (), 0xee);
  ASSERT_EQ (vcd_mpeg_source_get_packet (src, 8, buf.data (), &pi, false), 0);
  EXPECT_TRUE (same_bytes (buf, padded (s.packs[8])));
  EXPECT_TRUE (pi.pem);
  EXPECT_DOUBLE_EQ (pi.pts, 2.25);
  EXPECT_EQ (vcd_mpeg_packet_get_type (&pi), VCD_MPEG_PACKET_VIDEO);
  EXPECT_TRUE (warnings (log).empty ());

  /* Going back restarts from the front; the MPEG-1 scan group stays as stored. */
  ASSERT_EQ (vcd_mpeg_source_get_packet (src, 1, buf.data (), NULL, true), 0);
  EXPECT_TRUE (same_bytes (buf, s.packs[1]));
  // The request moved from behind pack 8 back to pack 1, so one restart is reported and nothing
  // else.
  EXPECT_EQ (warnings (log), std::vector<std::string> { "rewinding mpeg stream..." });

  /* Closing between phases: the next fetch reopens the file where the cursor is. */
  vcd_mpeg_source_close (src);
  ASSERT_EQ (vcd_mpeg_source_get_packet (src, 3, buf.data (), &pi, true), 0);
  EXPECT_TRUE (same_bytes (buf, s.packs[3]));
  EXPECT_FALSE (pi.has_pts);
  // Still the single earlier warning: after the close the cursor was kept at pack 2, so reaching
  // pack 3 needed no restart.
  EXPECT_EQ (warnings (log).size (), 1u);

  EXPECT_EQ (vcd_mpeg_source_get_packet (src, 9, buf.data (), NULL, false), -1);
  EXPECT_EQ (log.at (VCD_LOG_ERROR), std::vector<std::string> { "invalid argument" });
  vcd_mpeg_source_destroy (src, true);
}

/* Where the scan-information group of each MPEG-2 pack that has one starts. */
struct Mpeg2Stream {
  Stream s;
  std::vector<std::pair<unsigned, size_t>> groups; /* pack number, group offset */
};

// Gives the offset just behind the first user data start code, where the tag byte of the group
// lies. The pack has to contain that code, since a failed search would give a position past its
// end.
size_t find_user_data (const Bytes &pack)
{
  const Bytes code = start_code (0xB2);
  auto it = std::search (pack.begin (), pack.end (), code.begin (), code.end ());
  return size_t (it - pack.begin ()) + 4;
}

/* 73 MPEG-2 packs: access points at packs 0, 30, 60 and 70 (times 0, 1, 2 and
   12 s), scan groups with good and bad fields, subtitles, a last short pack. */
Mpeg2Stream mpeg2_stream ()
{
  // Pack 45 has an SCR base above 32 bits, and the extension varies with the pack number, so both
  // parts are covered. The rate 6972 x 400 is 2,788,800 bits a second.
  auto hdr = [] (unsigned i) {
    return mpeg2_pack_header (i == 45 ? 0x100000000ull + 45000 : 1000ull * i, i % 300, 6972);
  };
  // A full-sector video pack. PTS are in 90 kHz ticks, and -1 leaves the PTS out.
  auto video = [&] (unsigned i, long pts, const Bytes &payload) {
    return fill (join ({ hdr (i), pes (0xE0, pes2_header (pts), payload) }));
  };
  // Subtitles travel in private stream 1, and the first payload bytes decide how the parser sorts
  // them, so each caller passes just those.
  auto subtitle = [&] (unsigned i, long pts, const Bytes &payload) {
    return fill (join ({ hdr (i), pes (0xBD, pes2_header (pts), join ({ payload, FILLER })) }));
  };
  const Bytes seq = sequence_header (480, 576, 2, 3, 6500, 112, false);
  // A complete access point with caller-chosen scan fields between sequence and GOP header.
  auto aps = [&] (unsigned i, long pts, const Bytes &fields) {
    return video (i, pts,
                  join ({ seq, scan_user_data (fields), gop_header (0, 0, i / 25, i % 25),
                          picture_header (1), FILLER }));
  };
  Mpeg2Stream m;
  for (unsigned i = 0; i < 73; i++)
    {
      Bytes pack;
      switch (i)
        {
        // Previous is the valid empty field. Next lacks the top bits, and backward has the digit
        // a, which is no decimal digit. That makes two warnings.
        case 0:
          pack = aps (i, 45000,
                      { 0xff, 0xff, 0xff, 0x00, 0x02, 0x05, 0x00, 0x8a, 0x80, 0x00, 0x80, 0x80 });
          break;
        case 1:
          pack = fill (
            join ({ hdr (i), pes (0xC0, pes2_header (54000),
                                  join ({ Bytes { 0xff, 0xfd, 0xb4, 0x40 }, FILLER })) }));
          break;
        // Packs 10 and 14 announce the same channel 0, which shows that the stream-level message
        // appears once and not for each pack.
        case 10:
          pack = subtitle (i, -1, { 0x70, 0x00 });
          break;
        case 11:
          pack = subtitle (i, 90000, { 0x02 });
          break;
        // Channel 5 is out of range and the next pack's id 0x20 is unknown, so both give a warning
        // and neither counts as a subtitle pack.
        case 12:
          pack = subtitle (i, -1, { 0x70, 0x05 });
          break;
        case 13:
          pack = subtitle (i, -1, { 0x20 });
          break;
        case 14:
          pack = subtitle (i, -1, { 0x70, 0x00 });
          break;
        // Three bad fields: next without top bits, backward with minutes a0, and forward with
        // digits beyond 9.
        case 30:
          pack = aps (i, 135000,
                      { 0x00, 0x80, 0x80, 0x00, 0x00, 0x00, 0xa0, 0x80, 0x80, 0x00, 0xff, 0xff });
          break;
        // Near misses of the empty field: ff ff fe is not all ones and so fails the digit check,
        // and ff 00 ff lacks a top bit. Previous lacks one too, which brings the total to eight.
        case 45:
          pack = video (i, 180000,
                        join ({ picture_header (3),
                                scan_user_data ({ 0x00, 0x80, 0x01, 0xff, 0xff, 0xfe, 0xff, 0x00,
                                                  0xff, 0x00, 0x80, 0x80 }),
                                FILLER }));
          break;
        case 50:
          pack = video (i, -1, join ({ picture_header (2), FILLER }));
          break;
        // The all-zero first field is the ninth error and triggers the notice that no more will be
        // reported.
        case 60:
          pack = aps (i, 225000,
                      { 0x00, 0x00, 0x00, 0x00, 0x80, 0x80, 0x00, 0x80, 0x80, 0x00, 0x80, 0x80 });
          break;
        // Three user data groups in a row: a scan group with length 12 instead of 14, a good one,
        // and one with an unknown tag. Each length includes the tag and length bytes, so the data
        // after them is two bytes shorter.
        case 61:
          pack = video (
            i, -1,
            join ({ picture_header (2), start_code (0xB2), Bytes { 0x10, 12 }, Bytes (10, 0x80),
                    Bytes { 0x10, 14 }, Bytes (12, 0x80), Bytes { 0x42, 4, 0x80, 0x80 }, FILLER }));
          break;
        // 1125000 ticks are 12.5 s, exactly 10 s after pack 60, which tests the limit of the
        // forward and backward reach.
        case 70:
          pack = aps (i, 1125000,
                      { 0x00, 0x80, 0x80, 0x00, 0x80, 0x80, 0x00, 0x80, 0x80, 0x00, 0x80, 0x80 });
          break;
        // The last pack is short: a header, a padding packet and the end code.
        case 72:
          pack = join ({ hdr (i), padding_packet (100), start_code (0xB9) });
          break;
        default:
          pack = fill (hdr (i));
        }
      m.s.add (pack);
      // Recorded while building, so the tests need not know how the headers add up.
      if (i == 0 || i == 30 || i == 45 || i == 60 || i == 70)
        m.groups.emplace_back (i, find_user_data (pack));
      // The first group in this pack is the 12-byte one with the wrong length, so the usable group
      // starts 12 bytes later.
      if (i == 61)
        m.groups.emplace_back (i, find_user_data (pack) + 12);
    }
  return m;
}

// Warnings that do not concern the offset values and so remain when the update is on. The order
// counts: the first two come from the subtitle packs and are picked by index after a restart.
const std::vector<std::string> MPEG2_OTHER_WARNINGS {
  "sub_stream_id out of range (0x05)", "unknown private_data_id for private stream 1 seen (0x20)",
  "invalid user scan data length (12 != 14)", "unknown user data tag id 0x42 encountered"
};

TEST (BlindScenarioMpeg2, ScanReportsScanDataProblemsUpToTheLimit)
{
  const Mpeg2Stream m = mpeg2_stream ();
  LogCapture log;
  VcdMpegSource *src = vcd_mpeg_source_new (memory_source (m.s.bytes));
  vcd_mpeg_source_scan (src, true, false, NULL, NULL);
  const std::string msb = "mpeg user scan data: msb of second or frame field not set for ";
  const std::string bcd = "mpeg user scan data: one or more BCD fields out of range for ";
  // The list follows the packs: two field errors from pack 0, the subtitle pair, three from pack
  // 30, three from pack 45, then the limit notice from pack 60 in place of a ninth report.
  EXPECT_EQ (
    warnings (log),
    (std::vector<std::string> {
      msb + "'next_I_offset    ': [00:02.05]", bcd + "'backward_I_offset': [00:0a.00]",
      "sub_stream_id out of range (0x05)",
      "unknown private_data_id for private stream 1 seen (0x20)",
      msb + "'next_I_offset    ': [00:00.00]", bcd + "'backward_I_offset': [a0:00.00]",
      bcd + "'forward_I_offset ': [00:7f.7f]", msb + "'previous_I_offset': [00:80.01]",
      bcd + "'next_I_offset    ': [ff:7f.7e]", msb + "'backward_I_offset': [ff:00.ff]",
      "mpeg user scan data: from now on, scan information data errors will not be "
      "reported anymore---consider enabling the 'update scan offsets' option, if it "
      "is not enabled already!",
      "invalid user scan data length (12 != 14)", "unknown user data tag id 0x42 encountered" }));
  EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());
  // Counts exact matches in the debug messages, to show that a notice was given once and not again
  // for each pack.
  auto count = [&] (const std::string &text) {
    unsigned n = 0;
    for (const std::string &msg : log.at (VCD_LOG_DEBUG))
      n += msg == text;
    return n;
  };
  EXPECT_EQ (count ("subtitles detect for channel 0x00"), 1u);
  EXPECT_EQ (count ("Assuming CVD-style subtitles for data_id 0x02 in private stream 1"), 1u);

  const vcd_mpeg_stream_info *info = vcd_mpeg_source_get_info (src);
  EXPECT_EQ (info->packets, 73u);
  EXPECT_EQ (info->version, 2);
  EXPECT_EQ (info->muxrate, 6972 * 400);
  EXPECT_TRUE (info->ogt[0]);
  EXPECT_FALSE (info->ogt[1]);
  EXPECT_TRUE (info->ogt[2]);
  EXPECT_FALSE (info->ogt[3]);
  // Packs 0, 30, 45, 60, 61 and 70. The malformed group in pack 61 is not counted, but the good
  // one after it is.
  EXPECT_EQ (info->scan_data_count, 6u);
  // The counter includes the error that was answered with the limit notice, so it is one higher
  // than the number of field reports.
  EXPECT_EQ (info->scan_data_warnings, 9u);
  EXPECT_DOUBLE_EQ (info->min_pts, 0.5);
  EXPECT_DOUBLE_EQ (info->max_pts, 12.5);
  EXPECT_DOUBLE_EQ (info->playing_time, 12.0);
  const vcd_mpeg_video_header &v = info->shdr[0];
  EXPECT_EQ (v.hsize, 480u);
  EXPECT_EQ (v.vsize, 576u);
  EXPECT_DOUBLE_EQ (v.aspect_ratio, 0.6735);
  EXPECT_DOUBLE_EQ (v.frame_rate, 25.0);
  EXPECT_EQ (v.bitrate, 2600000u);
  EXPECT_EQ (v.vbv_size, 112u * 16384);
  EXPECT_FALSE (v.constrained);
  EXPECT_EQ (vcd_mpeg_get_norm (&v), VCD_MPEG_NORM_PAL_23D1);
  EXPECT_EQ (info->ahdr[0].layer, 2u);
  EXPECT_EQ (info->ahdr[0].sample_rate, 48000u);
  EXPECT_EQ (info->ahdr[0].mode, 2u);
  const auto aps = aps_of (v);
  const std::vector<std::pair<uint32_t, double>> expected {
    { 0, 0.0 }, { 30, 1.0 }, { 60, 2.0 }, { 70, 12.0 }
  };
  ASSERT_EQ (aps.size (), expected.size ());
  for (size_t i = 0; i < aps.size (); i++)
    {
      EXPECT_EQ (aps[i].first, expected[i].first);
      EXPECT_DOUBLE_EQ (aps[i].second, expected[i].second);
    }
  vcd_mpeg_source_destroy (src, true);
}

TEST (BlindScenarioMpeg2, FetchRewritesScanOffsetsToNeighbouringAccessPoints)
{
  const Mpeg2Stream m = mpeg2_stream ();
  LogCapture log;
  VcdMpegSource *src = vcd_mpeg_source_new (memory_source (m.s.bytes));
  vcd_mpeg_source_scan (src, true, true, NULL, NULL);
  EXPECT_EQ (warnings (log), MPEG2_OTHER_WARNINGS);
  // The field errors are still counted although none of them was logged, so the counter can't be
  // used to tell what the user saw.
  EXPECT_EQ (vcd_mpeg_source_get_info (src)->scan_data_warnings, 9u);
  log.clear ();

  const Bytes none { 0xff, 0xff, 0xff };
  // Encodes a pack number independently of the library. It is meant for the small numbers of this
  // stream, up to 70; the sample check below pins pack 30 to 00 80 b0.
  auto at = [] (unsigned n) {
    return Bytes { uint8_t (n / 4500), uint8_t (0x80 | (((n / 75) % 60 / 10) << 4) | (n / 75) % 10),
                   uint8_t (0x80 | ((n % 75 / 10) << 4) | n % 10) };
  };
  /* previous, next, backward, forward for each pack with a group */
  const std::vector<std::vector<Bytes>> expected {
    { none, at (30), at (0), at (60) },    /* 0: t 0 */
    { at (0), at (60), at (0), at (60) },  /* 30: t 1 */
    { at (30), at (60), at (0), at (60) }, /* 45: t 1.5 from its PTS */
    { at (30), at (70), at (0), at (60) }, /* 60: t 2; 70 lies exactly 10 s ahead */
    { at (60), at (70), at (0), at (70) }, /* 61: no PTS, t 3 between 60 and 70 */
    { at (60), none, at (70), at (70) },   /* 70: t 12 */
  };
  ASSERT_EQ (m.groups.size (), expected.size ());
  EXPECT_EQ (at (30), (Bytes { 0x00, 0x80, 0xb0 }));
  Bytes buf (SECTOR_LEN);
  for (size_t g = 0; g < m.groups.size (); g++)
    {
      // The groups are in rising pack order, so the fetches run forward and no restart warning
      // mixes in.
      const unsigned p = m.groups[g].first;
      const size_t ofs = m.groups[g].second;
      SCOPED_TRACE (p);
      Bytes want = m.s.packs[p];
      // The expected pack is the stored one with 12 bytes replaced, from two bytes into the group
      // on. Everything else has to match, including the malformed group that comes first in pack
      // 61.
      for (unsigned f = 0; f < 4; f++)
        std::copy (expected[g][f].begin (), expected[g][f].end (), want.begin () + ofs + 2 + 3 * f);
      vcd_mpeg_packet_info pi;
      ASSERT_EQ (vcd_mpeg_source_get_packet (src, p, buf.data (), &pi, true), 0);
      EXPECT_TRUE (same_bytes (buf, want));
      EXPECT_TRUE (pi.video[0]);
      EXPECT_EQ (pi.has_pts, p != 61);
      if (p == 45)
        {
          EXPECT_DOUBLE_EQ (pi.pts, 1.5);
        }
    }
  EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());

  /* Without the option the stored offsets come back untouched. */
  log.clear ();
  // Pack 45 is now behind the cursor, so this fetch restarts from the front.
  ASSERT_EQ (vcd_mpeg_source_get_packet (src, 45, buf.data (), NULL, false), 0);
  EXPECT_TRUE (same_bytes (buf, m.s.packs[45]));
  /* Restarting from the front parses the subtitle packs again. */
  EXPECT_EQ (warnings (log),
             (std::vector<std::string> { "rewinding mpeg stream...", MPEG2_OTHER_WARNINGS[0],
                                         MPEG2_OTHER_WARNINGS[1] }));

  /* The kind of every pack, fetched in order from the front. */
  for (unsigned i = 0; i < 73; i++)
    {
      SCOPED_TRACE (i);
      vcd_mpeg_packet_info pi;
      ASSERT_EQ (vcd_mpeg_source_get_packet (src, i, buf.data (), &pi, false), 0);
      // Whatever is not named below counts as empty. That includes packs 12 and 13 with their
      // refused subtitle ids and the final pack, which holds just padding.
      vcd_mpeg_packet_type want = VCD_MPEG_PACKET_EMPTY;
      if (i == 0 || i == 30 || i == 45 || i == 50 || i == 60 || i == 61 || i == 70)
        want = VCD_MPEG_PACKET_VIDEO;
      else if (i == 1)
        want = VCD_MPEG_PACKET_AUDIO;
      else if (i == 10 || i == 11 || i == 14)
        want = VCD_MPEG_PACKET_OGT;
      EXPECT_EQ (vcd_mpeg_packet_get_type (&pi), want);
      EXPECT_EQ (pi.ogt[0], i == 10 || i == 14);
      EXPECT_EQ (pi.ogt[2], i == 11);
      EXPECT_EQ (pi.pem, i == 72);
      // An MPEG-2 SCR is base x 300 + extension, in 27 MHz units. The extension equals the pack
      // number because there are fewer than 300 packs.
      EXPECT_EQ (pi.scr, i == 45 ? (0x100000000ull + 45000) * 300 + 45 : 1000ull * i * 300 + i);
      EXPECT_EQ (pi.muxrate, 6972 * 400);
    }
  EXPECT_EQ (vcd_mpeg_source_get_packet (src, 73, buf.data (), NULL, false), -1);
  vcd_mpeg_source_destroy (src, true);
}

TEST (BlindScenarioMpeg2, StreamEndsAndMissingScanData)
{
  Bytes three;
  // Packs with a header and no payload are valid and count as packs.
  for (unsigned i = 0; i < 3; i++)
    three = join ({ three, fill (mpeg2_pack_header (i, 0, 6972)) });
  const Bytes garbage (100, 0xde);
  struct Case {
    Bytes stream;
    unsigned packets;
    std::vector<std::string> warnings;
  };
  // Both streams give three packs. The garbage adds a message with the code found and one with the
  // place, 3 x 2324 = 6972.
  const Case cases[] = {
    { three, 3, { "mpeg stream contained no scan information (user) data" } },
    { join ({ three, garbage }),
      3,
      { "mpeg scan: pack header code (0x000001ba) expected, but 0xdededede found (buflen = 100)",
        "bad packet at packet #3 (stream byte offset 6972) -- remaining 100 bytes of stream will"
        " be ignored",
        "mpeg stream contained no scan information (user) data" } },
  };
  for (const Case &c : cases)
    {
      LogCapture log;
      VcdMpegSource *src = vcd_mpeg_source_new (memory_source (c.stream));
      vcd_mpeg_source_scan (src, true, false, NULL, NULL);
      EXPECT_EQ (vcd_mpeg_source_get_info (src)->packets, c.packets);
      EXPECT_EQ (warnings (log), c.warnings);
      EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());
      vcd_mpeg_source_destroy (src, true);
    }

  LogCapture log;
  // The same garbage with no good pack before it: now the scan reports an error on top of the
  // warning, and the pack count stays zero.
  VcdMpegSource *src = vcd_mpeg_source_new (memory_source (garbage));
  vcd_mpeg_source_scan (src, true, false, NULL, NULL);
  EXPECT_EQ (log.at (VCD_LOG_ERROR),
             std::vector<std::string> { "input mpeg stream has been deemed invalid -- aborting" });
  EXPECT_TRUE (log.contains (VCD_LOG_WARN, "bad packet at packet #0 (stream byte offset 0) -- "
                                           "remaining 100 bytes of stream will be ignored"));
  EXPECT_EQ (vcd_mpeg_source_get_info (src)->packets, 0u);
  vcd_mpeg_source_destroy (src, true);
}

/* Three video streams: the rewrite follows the access points of the pack's
   own stream, and times packs without PTS from its list. */
TEST (BlindScenarioMpeg2, RewriteUsesThePacksOwnVideoStream)
{
  const Bytes seq = sequence_header (480, 576, 2, 3, 6500, 112, false);
  const Bytes fields (12, 0x80);
  auto hdr = [] (unsigned i) { return mpeg2_pack_header (100ull * i, 0, 6972); };
  // A complete access point on the given video stream, without a scan group.
  auto aps = [&] (unsigned i, uint8_t id, long pts) {
    return fill (join (
      { hdr (i), pes (id, pes2_header (pts),
                      join ({ seq, gop_header (0, 0, 0, 0), picture_header (1), FILLER })) }));
  };
  // A non-intra picture with a scan group and no PTS, so its time has to be worked out from an
  // access-point list.
  auto grouped = [&] (unsigned i, uint8_t id) {
    return fill (
      join ({ hdr (i), pes (id, pes2_header (-1),
                            join ({ picture_header (2), scan_user_data (fields), FILLER })) }));
  };
  Stream s;
  // The access points of the three streams are interleaved, so taking offsets from the wrong list
  // gives wrong neighbours. For pack 5 on stream 1, the list of stream 0 would give 0 and 10
  // instead of 1 and 12.
  for (unsigned i = 0; i < 20; i++)
    {
      switch (i)
        {
        case 0:
          s.add (aps (i, 0xE0, 0));
          break;
        case 1:
          s.add (aps (i, 0xE1, 45000));
          break;
        case 2:
          s.add (grouped (i, 0xE2));
          break;
        case 3:
          s.add (aps (i, 0xE2, 90000));
          break;
        case 5:
          s.add (grouped (i, 0xE1));
          break;
        case 7:
          s.add (grouped (i, 0xE2));
          break;
        case 10:
          s.add (aps (i, 0xE0, 720000));
          break;
        case 12:
          s.add (aps (i, 0xE1, 810000));
          break;
        case 15:
          s.add (grouped (i, 0xE0));
          break;
        case 16:
          s.add (grouped (i, 0xE1));
          break;
        default:
          s.add (fill (hdr (i)));
        }
    }
  LogCapture log;
  VcdMpegSource *src = vcd_mpeg_source_new (memory_source (s.bytes));
  vcd_mpeg_source_scan (src, true, true, NULL, NULL);
  const vcd_mpeg_stream_info *info = vcd_mpeg_source_get_info (src);
  EXPECT_EQ (info->packets, 20u);
  EXPECT_EQ (info->scan_data_count, 5u);
  // The lowest PTS is 0, so these times are the stored PTS divided by 90000 with no shift.
  const std::vector<std::vector<std::pair<uint32_t, double>>> lists { { { 0, 0.0 }, { 10, 8.0 } },
                                                                      { { 1, 0.5 }, { 12, 9.0 } },
                                                                      { { 3, 1.0 } } };
  for (unsigned v = 0; v < 3; v++)
    {
      SCOPED_TRACE (v);
      EXPECT_TRUE (info->shdr[v].seen);
      const auto got = aps_of (info->shdr[v]);
      ASSERT_EQ (got.size (), lists[v].size ());
      for (size_t i = 0; i < got.size (); i++)
        {
          EXPECT_EQ (got[i].first, lists[v][i].first);
          EXPECT_DOUBLE_EQ (got[i].second, lists[v][i].second);
        }
    }

  const Bytes none { 0xff, 0xff, 0xff };
  auto at = [] (unsigned n) {
    return Bytes { 0x00, 0x80, uint8_t (0x80 | ((n / 10) << 4) | n % 10) };
  };
  struct Case {
    unsigned pack;
    std::vector<Bytes> fields;
  };
  // Pack 5 is timed at 0.5 + 4 x 8.5 / 11 = 3.59 s, so both neighbours are in reach. Pack 15
  // continues the rate of stream 0: 8 + 5 x 8 / 10 = 12 s. Access point 0 is then too far back,
  // and backward becomes 10.
  const Case cases[] = {
    { 5, { at (1), at (12), at (1), at (12) } }, /* stream 1, t 3.59 between 1 and 12 */
    { 7, { at (3), none, at (3), at (7) } },     /* stream 2, single earlier entry: t 1.0 */
    { 15, { at (10), none, at (10), at (15) } }, /* stream 0, t 12 from the last rate */
    { 16, { at (12), none, at (12), at (16) } }, /* stream 1, t 12.09 */
  };
  Bytes buf (SECTOR_LEN);
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.pack);
      Bytes want = s.packs[c.pack];
      const size_t ofs = find_user_data (want);
      // Replaces the four offsets after tag and length; the rest of the sector has to be
      // unchanged.
      for (unsigned f = 0; f < 4; f++)
        std::copy (c.fields[f].begin (), c.fields[f].end (), want.begin () + ofs + 2 + 3 * f);
      ASSERT_EQ (vcd_mpeg_source_get_packet (src, c.pack, buf.data (), NULL, true), 0);
      EXPECT_TRUE (same_bytes (buf, want));
    }
  /* A pack before any access point of its stream is still handed out whole. */
  ASSERT_EQ (vcd_mpeg_source_get_packet (src, 2, buf.data (), NULL, true), 0);
  // Compares up to and including tag and length of the group and leaves the rewritten offsets out
  // of the check.
  EXPECT_TRUE (
    std::equal (buf.begin (), buf.begin () + find_user_data (s.packs[2]) + 2, s.packs[2].begin ()));
  EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());
  EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
  vcd_mpeg_source_destroy (src, true);
}

/* Broken preconditions are reported as assertions naming the module and the
   function, and the calls return safely when the handler returns. */
TEST (BlindScenarioMpeg1, PreconditionsAreAssertedAndSurvived)
{
  LogCapture log;
  // Looks for a message that begins with the module and ends with function and expression, so the
  // source line between them may change. The size test keeps the subtraction from wrapping. The
  // log is not cleared in this test, so each pair of function and expression can be asked for just
  // once to mean anything.
  auto asserted = [&] (const std::string &func, const std::string &expr) {
    const std::string tail = " (" + func + "): assertion failed: (" + expr + ")";
    for (const std::string &m : log.at (VCD_LOG_ASSERT))
      if (m.rfind ("file mpeg_stream: line ", 0) == 0 && m.size () > tail.size ()
          && m.compare (m.size () - tail.size (), tail.size (), tail) == 0)
        return true;
    return false;
  };
  // Whether an object comes back after the failed check is left open; if there is one, it is
  // destroyed without touching a data source.
  VcdMpegSource *none = vcd_mpeg_source_new (NULL);
  EXPECT_TRUE (asserted ("vcd_mpeg_source_new", "mpeg_file != NULL"));
  if (none != NULL)
    vcd_mpeg_source_destroy (none, false);

  VcdMpegSource *src = vcd_mpeg_source_new (memory_source (mpeg1_stream ().bytes));
  Bytes buf (SECTOR_LEN);
  vcd_mpeg_source_get_info (src);
  EXPECT_TRUE (asserted ("vcd_mpeg_source_get_info", "obj->scanned"));
  vcd_mpeg_source_stat (src);
  EXPECT_TRUE (asserted ("vcd_mpeg_source_stat", "obj->scanned"));
  // The buffer and the number are fine here, so the missing scan is the one broken condition.
  EXPECT_EQ (vcd_mpeg_source_get_packet (src, 0, buf.data (), NULL, false), -1);
  EXPECT_TRUE (asserted ("vcd_mpeg_source_get_packet", "obj->scanned"));
  // The scan has to happen now, or the next fetch would stop at the scanned check and never reach
  // the one for the buffer.
  vcd_mpeg_source_scan (src, true, false, NULL, NULL);
  EXPECT_EQ (vcd_mpeg_source_get_packet (src, 0, NULL, NULL, false), -1);
  EXPECT_TRUE (asserted ("vcd_mpeg_source_get_packet", "packet_buf != NULL"));

  vcd_mpeg_source_scan (NULL, true, false, NULL, NULL);
  EXPECT_TRUE (asserted ("vcd_mpeg_source_scan", "obj != NULL"));
  vcd_mpeg_source_close (NULL);
  EXPECT_TRUE (asserted ("vcd_mpeg_source_close", "p_vcdmpegsource != NULL"));
  vcd_mpeg_source_destroy (NULL, true);
  EXPECT_TRUE (asserted ("vcd_mpeg_source_destroy", "obj != NULL"));
  // The object is still usable for an ordinary release after all the refused calls.
  vcd_mpeg_source_destroy (src, true);
}

} // namespace scenario

// ---- scans kept between a check and the authoring ------------------------

namespace {

// Overwrites the file under its own name, which differs from putting another file in its place. A
// failed open leaves this helper early but does not stop the calling test.
void write_bytes (const std::string &path, const Bytes &data)
{
  FILE *f = fopen (path.c_str (), "wb");
  ASSERT_NE (f, nullptr);
  if (!data.empty ()) /* an empty vector's data () may be null */
    EXPECT_EQ (fwrite (data.data (), 1, data.size (), f), data.size ());
  fclose (f);
}

/* A stream with two access points and one short pack: the scan warns. */
Bytes kept_fixture ()
{
  // Packs 0 and 3 are the access points. Pack 1 has 2000 bytes, so 324 zeros are needed and the
  // packs behind it lie off the sector grid.
  return cat ({ scan_pack (false, 1.0, true), numbered_pack (1, 2000), numbered_pack (2),
                scan_pack (false, 2.0, true), numbered_pack (4) });
}

// Records what a scan watcher is told: the place and length of each accepted pack, and the
// position where parsing stopped, if it did.
struct Watched {
  std::vector<std::pair<uint64_t, unsigned>> packs; /* offset, length */
  std::vector<uint64_t> stops;
  vcd_mpeg_scan_watch watch ()
  {
    // The braces clear the whole struct, so a member not set below is null.
    vcd_mpeg_scan_watch w {};
    w.pack = [] (void *u, const uint8_t *, unsigned len, uint64_t pos, const VcdMpegParseCtx *) {
      static_cast<Watched *> (u)->packs.emplace_back (pos, len);
    };
    w.stopped = [] (void *u, uint64_t pos) { static_cast<Watched *> (u)->stops.push_back (pos); };
    // The callbacks write through this address, so the Watched object has to stay in place until
    // the scan is over.
    w.user_data = this;
    return w;
  }
};

// Releases a taken source together with its data source, even when a test ends early at a failed
// ASSERT. A null object is expected, since taking may find nothing.
struct TakenSource {
  VcdMpegSource *obj;
  ~TakenSource ()
  {
    if (obj)
      vcd_mpeg_source_destroy (obj, true);
  }
};

} // namespace

/* The kept scan is the scan: the same information, access points and
   packs, its warnings logged when it is taken and not before, and it is
   taken once. */
TEST (KeptScan, IsTheAuthoringScanTakenOnce)
{
  TempDir dir;
  const std::string path = dir / "a.mpg";
  const Bytes data = kept_fixture ();
  write_bytes (path, data);
  // The reference: the same bytes scanned in the ordinary way from memory.
  Source plain (data);
  {
    // A capture of its own, so the reference scan's warnings do not end up in the log that has to
    // stay empty further down.
    LogCapture quiet;
    plain.scan ();
  }

  LogCapture log;
  Watched seen;
  const vcd_mpeg_scan_watch w = seen.watch ();
  const vcd_mpeg_stream_info *info = vcd_mpeg_source_keep_scanned (path.c_str (), true, false, &w);
  ASSERT_NE (info, nullptr);
  // The scan did have something to warn about, so an empty log shows that the messages were held
  // back.
  EXPECT_TRUE (log.messages ().empty ());
  // The offsets are real file positions, so the third pack starts at 2324 + 2000 = 4324 and not at
  // two full sectors.
  EXPECT_EQ (seen.packs,
             (std::vector<std::pair<uint64_t, unsigned>> { { 0, SECTOR },
                                                           { SECTOR, 2000 },
                                                           { SECTOR + 2000, SECTOR },
                                                           { 2 * SECTOR + 2000, SECTOR },
                                                           { 3 * SECTOR + 2000, SECTOR } }));
  EXPECT_TRUE (seen.stops.empty ());
  EXPECT_EQ (info->packets, plain.info ().packets);
  EXPECT_EQ (aps_of (*info), aps_of (plain.info ()));

  TakenSource taken { vcd_mpeg_source_take_scanned (path.c_str (), true, false) };
  ASSERT_NE (taken.obj, nullptr);
  // Taking the scan releases the messages held back earlier, as if the scan had just run.
  EXPECT_EQ (log.at (VCD_LOG_WARN),
             (std::vector<std::string> {
               "mpeg stream will be padded on the fly -- hope that's ok for you!",
               "autopadding requires to insert additional 324 zero bytes into MPEG stream "
               "(due to 1 unaligned packets of 5 total)" }));
  const vcd_mpeg_stream_info *t = vcd_mpeg_source_get_info (taken.obj);
  EXPECT_DOUBLE_EQ (t->playing_time, plain.info ().playing_time);
  EXPECT_EQ (aps_of (*t), aps_of (plain.info ()));
  // Walks past the short pack, which shows that the taken source finds packs by their real
  // lengths, like the plain one.
  for (unsigned n = 0; n < t->packets; n++)
    {
      Bytes got (SECTOR, 0xAA);
      ASSERT_EQ (vcd_mpeg_source_get_packet (taken.obj, n, got.data (), nullptr, false), 0);
      EXPECT_EQ (got, plain.fetch (n)) << "pack " << n;
    }
  // The first call handed the scan over, so nothing is left for a second one.
  EXPECT_EQ (vcd_mpeg_source_take_scanned (path.c_str (), true, false), nullptr);
}

/* A kept scan is given only for the same file, unchanged, scanned with the
   same settings; whatever does not fit is read again as usual. */
TEST (KeptScan, TakenOnlyForTheSameFileAndSettings)
{
  TempDir dir;
  const std::string path = dir / "a.mpg";
  const Bytes data = kept_fixture ();
  // The keeping call is the same in each case, strict and without update; strict and update here
  // are what the taker asks for, and between runs in the middle to disturb the file or the
  // setting.
  struct Case {
    const char *what;
    std::function<void ()> between;
    bool strict, update;
    bool taken;
  } cases[] = {
    { "as it was", [] {}, true, false, true },
    { "other access points", [] {}, false, false, false },
    { "scan offsets rewritten", [] {}, true, true, false },
    { "rewritten longer",
      [&] {
        // Still a valid stream that begins with the same packs, but longer than the one that was
        // scanned.
        write_bytes (path, cat ({ data, numbered_pack (5) }));
      },
      true, false, false },
    { "replaced by another file",
      [&] {
        // The new file has the same bytes and size, so comparing content or length would not
        // notice the exchange; it has to be recognised as a different file.
        write_bytes (path + ".new", data);
        rename ((path + ".new").c_str (), path.c_str ());
      },
      true, false, false },
    { "keeping turned off", [] { vcd_mpeg_source_keep_scans (false); }, true, false, false },
  };
  for (const Case &c : cases)
    {
      LogCapture log;
      // Each case starts with the original content, because an earlier one may have lengthened or
      // replaced the file.
      write_bytes (path, data);
      ASSERT_NE (vcd_mpeg_source_keep_scanned (path.c_str (), true, false, nullptr), nullptr)
        << c.what;
      c.between ();
      TakenSource taken { vcd_mpeg_source_take_scanned (path.c_str (), c.strict, c.update) };
      EXPECT_EQ (taken.obj != nullptr, c.taken) << c.what;
      /* held-back messages go with a scan that is not taken */
      EXPECT_EQ (log.at (VCD_LOG_WARN).size (), c.taken ? 2u : 0u) << c.what;
      // The setting outlives a case, so it is turned on again here; otherwise the case that turns
      // it off would affect the tests that follow.
      vcd_mpeg_source_keep_scans (true);
    }
  // A path for which no scan was ever kept gives null and not an error.
  EXPECT_EQ (vcd_mpeg_source_take_scanned ((dir / "never.mpg").c_str (), true, false), nullptr);
}

/* A file the scan does not take whole is not kept, and its scan's messages
   (an error, for a file that is no stream at all) do not reach the log. */
TEST (KeptScan, NothingKeptOfAStreamThatDoesNotParse)
{
  TempDir dir;
  // The stops column holds the offsets at which parsing gave up: 3 x 2324 after the good packs, 0
  // when nothing parses, and no entry for an empty file, which has nothing to stop at.
  struct Case {
    const char *what;
    Bytes data;
    std::vector<uint64_t> stops;
  } cases[] = {
    { "garbage after good packs",
      cat ({ numbered_stream (3), Bytes (3000, 0x11) }),
      { 3 * SECTOR } },
    { "no program stream", Bytes (5000, 0x11), { 0 } },
    { "empty", Bytes (), {} },
  };
  for (const Case &c : cases)
    {
      const std::string path = dir / "b.mpg";
      write_bytes (path, c.data);
      LogCapture log;
      Watched seen;
      const vcd_mpeg_scan_watch w = seen.watch ();
      // Three good packs are not enough: a scan that ignored part of the file is not kept, since
      // the normal scan has to run again and warn about it.
      EXPECT_EQ (vcd_mpeg_source_keep_scanned (path.c_str (), true, false, &w), nullptr) << c.what;
      EXPECT_EQ (seen.stops, c.stops) << c.what;
      EXPECT_TRUE (log.messages ().empty ()) << c.what;
      // Also shows that a refused scan leaves nothing behind that a later call could pick up.
      EXPECT_EQ (vcd_mpeg_source_take_scanned (path.c_str (), true, false), nullptr) << c.what;
    }
  // A file that can't be opened is answered with null, like one that does not parse.
  EXPECT_EQ (vcd_mpeg_source_keep_scanned ((dir / "missing.mpg").c_str (), true, false, nullptr),
             nullptr);
}
