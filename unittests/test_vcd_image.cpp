/* Whole images: layout, cue sheet and every sector of authored discs, as an
   image sink receives them. */
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "dict.h"
#include "directory.h"
#include "fixtures/image_sink.h"
#include "fixtures/packs.h"
#include "mpeg_stream.h"
#include "support.h"
#include "vcd.h"
#include "vcd_obj.h"

namespace {

using mpegfx::Bytes;

const time_t kCreateTime = 1000000000;

/* An MPEG-1 program stream of `packs' 2324-byte packs: video with an I
   picture every 15 packs and a PTS every pack (0.04 s apart), audio in
   every third pack, the last pack video.  Pack `invalid_at' is filled by
   one private stream 2 packet, which no pack kind covers. */
Bytes vcd_stream (unsigned packs, long invalid_at = -1)
{
  using namespace mpegfx;
  Bytes out;
  for (unsigned i = 0; i < packs; i++)
    {
      const double pts = 0.5 + i * 0.04;
      Bytes pack = pack_header_v1 (ticks (pts));
      if (i == 0)
        pack = cat ({ pack, system_header ({ 0xE0, 0xC0 }) });
      if ((long) i == invalid_at)
        pack = cat ({ pack, packet (0xBF, Bytes (SECTOR - pack.size () - 6, 0x11)) });
      else if (i % 3 == 2 && i + 1 != packs)
        pack = cat ({ pack, pes_v1 (0xC0, cat ({ audio_header (), Bytes (200, 0x22) }), pts) });
      else
        pack = cat ({ pack, pes_v1 (0xE0, i % 15 == 0 ? iframe_payload () : pframe_payload (), pts) });
      Bytes s = sector (pack);
      out.insert (out.end (), s.begin (), s.end ());
    }
  return out;
}

VcdMpegSource *scanned_source (Bytes bytes)
{
  VcdMpegSource *src = vcd_mpeg_source_new (memory_source (std::move (bytes)));
  vcd_mpeg_source_scan (src, true, false, nullptr, nullptr);
  return src;
}

/* A disc object; destroyed with its output ended. */
struct Disc {
  VcdObj *obj;
  explicit Disc (vcd_type_t type) : obj (vcd_obj_new (type)) {}
  ~Disc ()
  {
    if (obj->in_output)
      vcd_obj_end_output (obj);
    vcd_obj_destroy (obj);
  }
  void add_sequence (Bytes stream, const char *id = nullptr, const char *entry = nullptr)
  {
    ASSERT_GE (vcd_obj_append_sequence_play_item (obj, scanned_source (std::move (stream)), id,
                                                  entry),
               0);
  }
  /* One sequence, laid out: the image size. */
  long lay_out (Bytes stream)
  {
    add_sequence (std::move (stream));
    return vcd_obj_begin_output (obj);
  }
};

/* Writes the disc; the sink is destroyed here when the writer left it. */
int write (Disc &d, MemoryImage &img, vcd_progress_callback_t cb = nullptr, void *ud = nullptr)
{
  VcdImageSink *sink = img.sink ();
  const int r = vcd_obj_write_image (d.obj, sink, cb, ud, &kCreateTime);
  if (r != 0)
    vcd_image_sink_destroy (sink);
  return r;
}

class OneSequenceVcd2 : public testing::Test {
protected:
  void SetUp () override
  {
    log_threshold_ = vcd_log_threshold;
    vcd_log_threshold = 4;
  }
  void TearDown () override { vcd_log_threshold = log_threshold_; }
  unsigned log_threshold_;
};

TEST_F (OneSequenceVcd2, Layout)
{
  Disc d (VCD_TYPE_VCD2);
  ASSERT_EQ (d.lay_out (vcd_stream (1000)), 1675);
  EXPECT_EQ (d.obj->mpeg_segment_start_extent, 225u);
  EXPECT_EQ (d.obj->ext_file_start_extent, 225u);
  EXPECT_EQ (d.obj->custom_file_start_extent, 225u);
  EXPECT_EQ (d.obj->iso_size, 300u);
  /* Nothing but zeros after ENTRIES (151) up to the segment area. */
  VcdDictEntry *entries = _dict_get_bysector (d.obj, 151);
  ASSERT_NE (entries, nullptr);
  EXPECT_STREQ (entries->key, "entries");
  for (uint32_t s = 152; s < 225; s++)
    EXPECT_EQ (_dict_get_bysector (d.obj, s), nullptr) << s;
  struct Want { const char *key; uint32_t sector, length; uint8_t flags; };
  for (Want w : { Want { "pvd", 16, 1, 0x01 }, Want { "evd", 17, 1, 0x81 },
                  Want { "dir", 18, 4, 0x81 }, Want { "ptl", 22, 1, 0x81 },
                  Want { "ptm", 23, 1, 0x81 }, Want { "info", 150, 1, 0x80 } })
    {
      VcdDictEntry *e = _dict_get_bykey (d.obj, w.key);
      ASSERT_NE (e, nullptr) << w.key;
      EXPECT_EQ (e->sector, w.sector) << w.key;
      EXPECT_EQ (e->length, w.length) << w.key;
      EXPECT_EQ (e->flags, w.flags) << w.key;
    }
  const VcdDirEntry *seq = _vcd_directory_lookup (d.obj->directory, "MPEGAV/AVSEQ01.DAT");
  ASSERT_NE (seq, nullptr);
  EXPECT_EQ (seq->extent, 450u);
  EXPECT_EQ (seq->size, (30u + 1000 + 45) * 2048);
  EXPECT_EQ (seq->xa_filenum, 1);
  vcd_obj_end_output (d.obj);
  EXPECT_FALSE (d.obj->in_output);
  EXPECT_EQ (vcd_obj_get_image_size (d.obj), 1675);
}

TEST_F (OneSequenceVcd2, CueSheetAndEverySector)
{
  Disc d (VCD_TYPE_VCD2);
  ASSERT_EQ (d.lay_out (vcd_stream (1000)), 1675);
  MemoryImage img;
  ASSERT_EQ (write (d, img), 0);
  EXPECT_EQ (img.frees, 1u); /* destroyed by the writer on success */

  ASSERT_EQ (img.cues.size (), 4u);
  const uint32_t want[4][2] = { { 0, 1 }, { 300, 2 }, { 450, 1 }, { 1675, 4 } };
  for (int i = 0; i < 4; i++)
    {
      EXPECT_EQ (img.cues[i].lsn, want[i][0]) << i;
      EXPECT_EQ (img.cues[i].type, want[i][1]) << i;
    }
  ASSERT_EQ (img.sector_count (), 1675u);
  for (uint32_t i = 0; i < img.lsns.size (); i++)
    ASSERT_EQ (img.lsns[i], i);
  EXPECT_EQ (d.obj->sectors_written, 1675u);

  /* Track 1: PVD with end of record, INFO end of file, empty sectors data. */
  EXPECT_EQ (img.submode (16), 0x09);
  EXPECT_EQ (img.submode (17), 0x89);
  EXPECT_EQ (img.submode (150), 0x88);
  EXPECT_EQ (img.submode (299), 0x08);
  EXPECT_EQ (memcmp (img.sector (16) + 24, "\1CD001", 6), 0);
  EXPECT_EQ (memcmp (img.sector (150) + 24, "VIDEO_CD", 8), 0);
  /* Track 2: pregap, front margin, packets, rear margin; then post-gap. */
  EXPECT_EQ (img.submode (300), 0x20);
  EXPECT_EQ (img.sector (450)[16], 1); /* file number */
  EXPECT_EQ (img.submode (450), 0x60);
  EXPECT_EQ (img.submode (480), 0x62);
  EXPECT_EQ (img.sector (480)[19], 0x0F);
  EXPECT_EQ (img.submode (482), 0x64); /* the first audio pack */
  EXPECT_EQ (img.submode (1479), 0x63); /* last packet: video with end of record */
  EXPECT_EQ (img.submode (1480), 0x60);
  EXPECT_EQ (img.submode (1524), 0xE0);
  EXPECT_EQ (img.submode (1525), 0x20);
  EXPECT_EQ (img.sector (1525)[16], 0);
}

TEST_F (OneSequenceVcd2, NoRearMarginEndsTheFileOnTheLastPacket)
{
  Disc d (VCD_TYPE_VCD2);
  vcd_obj_set_param_uint (d.obj, VCD_PARAM_TRACK_REAR_MARGIN, 0);
  d.add_sequence (vcd_stream (1000));
  ASSERT_EQ (vcd_obj_begin_output (d.obj), 1630);
  MemoryImage img;
  ASSERT_EQ (write (d, img), 0);
  EXPECT_EQ (img.submode (1479), 0xE3);
  EXPECT_EQ (img.submode (1480), 0x20);
}

/* ---- stops and failures ---- */

int stop_always (const VcdWriteProgress *, void *calls)
{
  ++*static_cast<int *> (calls);
  return 1;
}

TEST_F (OneSequenceVcd2, StopAtTheFirstReportWritesNothing)
{
  Disc d (VCD_TYPE_VCD2);
  ASSERT_EQ (d.lay_out (vcd_stream (1000)), 1675);
  MemoryImage img;
  int calls = 0;
  EXPECT_EQ (write (d, img, stop_always, &calls), 1);
  EXPECT_EQ (calls, 1);
  EXPECT_EQ (img.cuesheet_calls, 1u);
  EXPECT_EQ (img.sector_count (), 0u);
  EXPECT_EQ (img.frees, 1u); /* by the test: the sink stayed the caller's */
}

struct Reports {
  std::vector<VcdWriteProgress> seen;
  uint32_t stop_after = UINT32_MAX;
};

int record (const VcdWriteProgress *p, void *ud)
{
  auto *r = static_cast<Reports *> (ud);
  r->seen.push_back (*p);
  return p->sectors_written >= r->stop_after;
}

TEST_F (OneSequenceVcd2, ProgressEverySecondAndAStopEndsTheWriting)
{
  Disc d (VCD_TYPE_VCD2);
  ASSERT_EQ (d.lay_out (vcd_stream (1000)), 1675);
  {
    MemoryImage img;
    Reports r;
    ASSERT_EQ (write (d, img, record, &r), 0);
    ASSERT_GE (r.seen.size (), 3u);
    EXPECT_EQ (r.seen.front ().sectors_written, 0u);
    EXPECT_EQ (r.seen.front ().total_sectors, 1525u);
    EXPECT_EQ (r.seen.front ().track_count, 2u);
    EXPECT_EQ (r.seen.front ().current_track, 1u);
    EXPECT_EQ (r.seen.back ().sectors_written, 1675u);
    EXPECT_EQ (r.seen.back ().current_track, 2u);
    /* At least one report a second; forced ones may repeat a count. */
    for (size_t i = 1; i < r.seen.size (); i++)
      {
        EXPECT_GE (r.seen[i].sectors_written, r.seen[i - 1].sectors_written);
        EXPECT_LE (r.seen[i].sectors_written - r.seen[i - 1].sectors_written, 75u);
      }
    EXPECT_LE (r.seen.size (), 1675u / 75 + 3);
  }
  vcd_obj_end_output (d.obj);
  ASSERT_EQ (vcd_obj_begin_output (d.obj), 1675);
  MemoryImage img;
  Reports r;
  r.stop_after = 600;
  EXPECT_EQ (write (d, img, record, &r), 1);
  EXPECT_EQ (img.sector_count (), 600u);
  EXPECT_EQ (img.frees, 1u);
}

TEST_F (OneSequenceVcd2, SinkFailureStopsAtOnceWithoutSuccess)
{
  for (int64_t n : { 0, 16, 299, 300, 1000, 1674 })
    {
      SCOPED_TRACE (n);
      Disc d (VCD_TYPE_VCD2);
      ASSERT_EQ (d.lay_out (vcd_stream (1000)), 1675);
      MemoryImage img;
      img.fail_at_sector = n;
      EXPECT_EQ (write (d, img), -1);
      EXPECT_EQ (img.sector_count (), (size_t) n);
      EXPECT_EQ (img.writes_after_failure, 0u);
      EXPECT_EQ (img.frees, 1u); /* once, by the caller */
    }
}

TEST_F (OneSequenceVcd2, RefusedCueSheetWritesNothing)
{
  Disc d (VCD_TYPE_VCD2);
  ASSERT_EQ (d.lay_out (vcd_stream (1000)), 1675);
  MemoryImage img;
  img.refuse_cuesheet = true;
  EXPECT_EQ (write (d, img), -1);
  EXPECT_EQ (img.sector_count (), 0u);
  EXPECT_EQ (img.frees, 1u);
}

TEST_F (OneSequenceVcd2, NoSinkGivesMinusOne)
{
  Disc d (VCD_TYPE_VCD2);
  ASSERT_EQ (d.lay_out (vcd_stream (1000)), 1675);
  EXPECT_EQ (vcd_obj_write_image (d.obj, nullptr, nullptr, nullptr, &kCreateTime), -1);
  EXPECT_EQ (d.obj->sectors_written, 0u);
}

TEST_F (OneSequenceVcd2, InvalidPacketStopsTheTrack)
{
  LogCapture log;
  Disc d (VCD_TYPE_VCD2);
  ASSERT_EQ (d.lay_out (vcd_stream (1000, 10)), 1675);
  MemoryImage img;
  EXPECT_EQ (write (d, img), 1);
  EXPECT_TRUE (log.contains (VCD_LOG_ERROR,
                             "invalid mpeg packet found at packet# 10 -- please fix this mpeg file!"));
  EXPECT_EQ (img.sector_count (), 300u + 150 + 30 + 10);
}

TEST_F (OneSequenceVcd2, ShortenedStreamStopsWithOne)
{
  /* The stream loses its second half after the scan: the packet fetch
     fails and the writing stops. */
  LogCapture log;
  Disc d (VCD_TYPE_VCD2);
  Bytes full = vcd_stream (1000);
  d.add_sequence (full);
  ASSERT_EQ (vcd_obj_begin_output (d.obj), 1675);
  VcdSequence *seq = static_cast<VcdSequence *> (
    _cdio_list_node_data (_cdio_list_begin (d.obj->mpeg_sequence_list)));
  VcdDataSource *shorter = memory_source (Bytes (full.begin (), full.begin () + 500 * 2324));
  VcdMpegSource *src = seq->source;
  vcd_data_source_destroy (src->data_source);
  src->data_source = shorter;
  src->read_pkt_no = 0;
  src->read_pkt_pos = 0;
  MemoryImage img;
  EXPECT_EQ (write (d, img), 1);
  EXPECT_EQ (img.sector_count (), 300u + 150 + 30 + 500);
}

} // namespace
