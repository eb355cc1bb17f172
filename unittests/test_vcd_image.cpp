/* Whole images: layout, cue sheet and every sector of authored discs, as an
   image sink receives them. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <ctime>
#include <string>
#include <vector>

#include "data_structures.h"
#include "dict.h"
#include "directory.h"
#include "fixtures/disc.h"
#include "fixtures/image_sink.h"
#include "fixtures/packs.h"
#include "mpeg_stream.h"
#include "list_iter.h"
#include "support.h"
#include "vcd.h"
#include "vcd_obj.h"

namespace {

using mpegfx::Bytes;

const time_t CREATE_TIME = 1000000000;

/* Variations of the test stream. */
struct StreamShape {
  long invalid_at = -1;              /* filled by one private stream 2 packet */
  unsigned no_pts_from = UINT32_MAX; /* packs from here on carry no PTS */
  uint8_t video_id = 0xE0;
  bool sequence_end = false; /* each video payload ends with 00 00 01 B7 */
};

/* An MPEG-1 program stream of `packs' 2324-byte packs: video with an I
   picture every 15 packs and a PTS every pack (0.5 s, then 0.04 s apart),
   audio in every third pack, the last pack video.  A private stream 2
   packet is no pack kind: it makes the pack invalid. */
Bytes shaped_stream (unsigned packs, const StreamShape &shape)
{
  using namespace mpegfx;
  Bytes out;
  for (unsigned i = 0; i < packs; i++)
    {
      const double pts = i < shape.no_pts_from ? 0.5 + i * 0.04 : NO_PTS;
      Bytes pack = pack_header_v1 (ticks (0.5 + i * 0.04));
      if (i == 0)
        pack = cat ({ pack, system_header ({ shape.video_id, 0xC0 }) });
      if ((long) i == shape.invalid_at)
        pack = cat ({ pack, packet (0xBF, Bytes (SECTOR - pack.size () - 6, 0x11)) });
      else if (i % 3 == 2 && i + 1 != packs)
        pack = cat ({ pack, pes_v1 (0xC0, cat ({ audio_header (), Bytes (200, 0x22) }), pts) });
      else
        {
          Bytes payload = i % 15 == 0 ? iframe_payload () : pframe_payload ();
          if (shape.sequence_end)
            payload = cat ({ payload, start_code (0xB7) });
          pack = cat ({ pack, pes_v1 (shape.video_id, payload, pts) });
        }
      Bytes s = sector (pack);
      out.insert (out.end (), s.begin (), s.end ());
    }
  return out;
}

Bytes vcd_stream (unsigned packs, long invalid_at = -1)
{
  StreamShape shape;
  shape.invalid_at = invalid_at;
  return shaped_stream (packs, shape);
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
    ASSERT_GE (
      vcd_obj_append_sequence_play_item (obj, scanned_source (std::move (stream)), id, entry), 0);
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
  const int r = vcd_obj_write_image (d.obj, sink, cb, ud, &CREATE_TIME);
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
  struct Want {
    const char *key;
    uint32_t sector, length;
    uint8_t flags;
  };
  for (Want w :
       { Want { "pvd", 16, 1, 0x01 }, Want { "evd", 17, 1, 0x81 }, Want { "dir", 18, 4, 0x81 },
         Want { "ptl", 22, 1, 0x81 }, Want { "ptm", 23, 1, 0x81 }, Want { "info", 150, 1, 0x80 } })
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
  EXPECT_EQ (img.submode (482), 0x64);  /* the first audio pack */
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
  EXPECT_EQ (vcd_obj_write_image (d.obj, nullptr, nullptr, nullptr, &CREATE_TIME), -1);
  EXPECT_EQ (d.obj->sectors_written, 0u);
}

TEST_F (OneSequenceVcd2, OnceAnOutputCycle)
{
  LogCapture log;
  Disc d (VCD_TYPE_VCD2);
  ASSERT_EQ (d.lay_out (vcd_stream (1000)), 1675);
  MemoryImage first, second;
  ASSERT_EQ (write (d, first), 0);
  EXPECT_EQ (write (d, second), -1);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(p_obj->sectors_written == 0)"));
  EXPECT_EQ (second.sector_count (), 0u);
  vcd_obj_end_output (d.obj);
  log.clear ();
  EXPECT_EQ (write (d, second), -1);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(p_obj->in_output)"));
  EXPECT_EQ (second.cuesheet_calls, 1u);
}

TEST_F (OneSequenceVcd2, InvalidPacketStopsTheTrack)
{
  LogCapture log;
  Disc d (VCD_TYPE_VCD2);
  ASSERT_EQ (d.lay_out (vcd_stream (1000, 10)), 1675);
  MemoryImage img;
  EXPECT_EQ (write (d, img), 1);
  EXPECT_TRUE (log.contains (
    VCD_LOG_ERROR, "invalid mpeg packet found at packet# 10 -- please fix this mpeg file!"));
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

/* ---- sub-headers of particular packets ---- */

class Packets : public OneSequenceVcd2 {};

TEST_F (Packets, PausesMarkTheFirstPacketReachingThem)
{
  /* Presentation times count from the stream's first PTS: pack i is at
     0.04 i s, so 4.97 s and 4.99 s are both first reached by pack 125
     (5.00 s) and 7.98 s by pack 200; packets start at sector 480. */
  Disc d (VCD_TYPE_VCD2);
  d.add_sequence (vcd_stream (300));
  ASSERT_EQ (vcd_obj_add_sequence_pause (d.obj, nullptr, 4.97, nullptr), 0);
  ASSERT_EQ (vcd_obj_add_sequence_pause (d.obj, nullptr, 4.99, nullptr), 0);
  ASSERT_EQ (vcd_obj_add_sequence_pause (d.obj, nullptr, 7.98, nullptr), 0);
  ASSERT_GT (vcd_obj_begin_output (d.obj), 0);
  MemoryImage img;
  ASSERT_EQ (write (d, img), 0);
  std::vector<uint32_t> triggers;
  for (uint32_t s = 0; s < img.sector_count (); s++)
    if (img.submode (s) & 0x10)
      triggers.push_back (s - 480);
  EXPECT_EQ (triggers, (std::vector<uint32_t> { 125, 200 }));
  EXPECT_EQ (img.submode (480 + 125), 0x74); /* an audio pack with the trigger */
}

TEST_F (Packets, PacketsWithoutPtsNeverTrigger)
{
  StreamShape shape;
  shape.no_pts_from = 100;
  Disc d (VCD_TYPE_VCD2);
  d.add_sequence (shaped_stream (300, shape));
  ASSERT_EQ (vcd_obj_add_sequence_pause (d.obj, nullptr, 5.0, nullptr), 0);
  ASSERT_GT (vcd_obj_begin_output (d.obj), 0);
  MemoryImage img;
  ASSERT_EQ (write (d, img), 0);
  for (uint32_t s = 0; s < img.sector_count (); s++)
    ASSERT_FALSE (img.submode (s) & 0x10) << s;
}

TEST_F (Packets, SequenceEndInStillPicturesEndsARecord)
{
  /* A 30-pack segment item at 225: still pictures (0xE1) holding a
     sequence end code get end of record, motion video (0xE0) does not. */
  struct Case {
    uint8_t video_id;
    uint8_t video_sm, coding, channel;
  };
  for (Case c : { Case { 0xE1, 0x63, 0x1F, 2 }, Case { 0xE0, 0x62, 0x0F, 1 } })
    {
      SCOPED_TRACE (c.video_id);
      StreamShape shape;
      shape.video_id = c.video_id;
      shape.sequence_end = true;
      Disc d (VCD_TYPE_VCD2);
      d.add_sequence (vcd_stream (100));
      ASSERT_EQ (vcd_obj_append_segment_play_item (
                   d.obj, scanned_source (shaped_stream (30, shape)), "still"),
                 0);
      ASSERT_GT (vcd_obj_begin_output (d.obj), 0);
      MemoryImage img;
      ASSERT_EQ (write (d, img), 0);
      EXPECT_EQ (img.submode (225), c.video_sm);
      EXPECT_EQ (img.sector (225)[19], c.coding);
      EXPECT_EQ (img.sector (225)[17], c.channel);
      EXPECT_EQ (img.sector (225)[16], 1);
      EXPECT_EQ (img.submode (227), 0x64);                   /* audio */
      EXPECT_EQ (img.submode (225 + 29), c.video_sm | 0x80); /* last packet ends the file */
      EXPECT_EQ (img.submode (225 + 30), 0x60);              /* padding to the unit */
      EXPECT_EQ (img.submode (225 + 149), 0x60);
    }
}

TEST_F (Packets, SvcdCodingUnlessMpegavFolder)
{
  /* SVCD: no margins, so packets start at the track start. */
  for (bool mpegav : { false, true })
    {
      SCOPED_TRACE (mpegav);
      Disc d (VCD_TYPE_SVCD);
      vcd_obj_set_param_bool (d.obj, VCD_PARAM_SVCD_VCD3_MPEGAV, mpegav);
      d.add_sequence (vcd_stream (60));
      d.add_sequence (vcd_stream (60));
      ASSERT_GT (vcd_obj_begin_output (d.obj), 0);
      MemoryImage img;
      ASSERT_EQ (write (d, img), 0);
      ASSERT_EQ (img.cues.size (), 6u);
      const uint32_t second = img.cues[4].lsn;                       /* track 3's start */
      EXPECT_EQ (img.sector (second)[16], mpegav ? 2 : 1);           /* file number */
      EXPECT_EQ (img.sector (second)[19], mpegav ? 0x0F : 0x80);     /* video coding */
      EXPECT_EQ (img.sector (second + 2)[19], mpegav ? 0x7F : 0x80); /* audio coding */
      EXPECT_EQ (img.submode (second + 2), 0x64);
    }
}

TEST_F (Packets, EntryPointsAreSubIndices)
{
  /* I pictures every 15 packs, 0.6 s apart from the first PTS: 4.8 s is
     packet 120. */
  Disc d (VCD_TYPE_VCD2);
  d.add_sequence (vcd_stream (200), "one");
  d.add_sequence (vcd_stream (200), "two");
  ASSERT_EQ (vcd_obj_add_sequence_entry (d.obj, "two", 4.8, "chapter"), 0);
  ASSERT_GT (vcd_obj_begin_output (d.obj), 0);
  MemoryImage img;
  ASSERT_EQ (write (d, img), 0);
  auto *two = static_cast<VcdSequence *> (
    _cdio_list_node_data (_vcd_list_at (d.obj->mpeg_sequence_list, 1)));
  ASSERT_EQ (img.cues.size (), 7u);
  EXPECT_EQ (img.cues[5].type, (uint32_t) VCD_CUE_SUBINDEX);
  EXPECT_EQ (img.cues[5].lsn, d.obj->iso_size + two->relative_start + 30 + 120);
  EXPECT_EQ (img.cues[4].lsn, d.obj->iso_size + two->relative_start);
  EXPECT_EQ (img.cues[3].lsn, img.cues[4].lsn - 150);
}

TEST_F (Packets, RawCustomFileKeepsItsSectors)
{
  Bytes raw (2 * 2336);
  for (size_t i = 0; i < raw.size (); i++)
    raw[i] = uint8_t (i * 7);
  VcdDataSource *file = memory_source (raw);
  Disc d (VCD_TYPE_VCD2);
  d.add_sequence (vcd_stream (100));
  ASSERT_EQ (vcd_obj_add_file (d.obj, "RAW.DAT", file, true), 0);
  ASSERT_GT (vcd_obj_begin_output (d.obj), 0);
  const uint32_t start = d.obj->custom_file_start_extent;
  const VcdDirEntry *e = _vcd_directory_lookup (d.obj->directory, "RAW.DAT");
  ASSERT_NE (e, nullptr);
  EXPECT_EQ (e->size, 2u * 2048);
  EXPECT_EQ (e->xa_attributes, 0x1555);
  MemoryImage img;
  ASSERT_EQ (write (d, img), 0);
  EXPECT_EQ (memcmp (img.sector (start) + 16, raw.data (), 2336), 0);
  EXPECT_EQ (memcmp (img.sector (start + 1) + 16, raw.data () + 2336, 2336), 0);
  EXPECT_EQ (img.sector (start + 1)[15], 2);
  vcd_obj_end_output (d.obj);
  vcd_obj_destroy (d.obj);
  d.obj = vcd_obj_new (VCD_TYPE_VCD2);
  vcd_data_source_destroy (file);
}

TEST_F (Packets, GrownCustomFileStaysInItsSectors)
{
  /* The file grows after it was added (from the first seek on): the
     layout's size holds. */
  struct Grow {
    Bytes b = Bytes (3000, 0x41);
    size_t pos = 0;
    static Grow *of (void *ud) { return static_cast<Grow *> (ud); }
    static int open (void *) { return 0; }
    static int32_t seek (void *ud, int32_t o)
    {
      of (ud)->b.resize (9000, 0x42);
      of (ud)->pos = (size_t) o;
      return o;
    }
    static int32_t stat (void *ud) { return (int32_t) of (ud)->b.size (); }
    static int32_t read (void *ud, void *buf, int32_t n)
    {
      Grow *g = of (ud);
      const int32_t k = std::min<int32_t> (n, (int32_t) (g->b.size () - g->pos));
      memcpy (buf, g->b.data () + g->pos, (size_t) k);
      g->pos += (size_t) k;
      return k;
    }
    static int close (void *) { return 0; }
    static void free (void *ud) { delete of (ud); }
  };
  const VcdDataSourceOps ops = { Grow::open, Grow::seek,  Grow::stat,
                                 Grow::read, Grow::close, Grow::free };
  auto *bytes = new Grow;
  VcdDataSource *file = vcd_data_source_new (bytes, &ops);
  Disc d (VCD_TYPE_VCD2);
  d.add_sequence (vcd_stream (100));
  ASSERT_EQ (vcd_obj_add_file (d.obj, "GROWS.TXT", file, false), 0);
  const long size = vcd_obj_begin_output (d.obj);
  ASSERT_GT (size, 0);
  const uint32_t start = d.obj->custom_file_start_extent;
  MemoryImage img;
  ASSERT_EQ (write (d, img), 0);
  EXPECT_EQ (img.sector_count (), (size_t) size);
  EXPECT_EQ (img.submode (start + 1), 0x88);
  EXPECT_EQ (img.sector (start + 1)[24 + 951], 0x41);
  EXPECT_EQ (img.sector (start + 1)[24 + 952], 0);
  vcd_obj_end_output (d.obj);
  vcd_obj_destroy (d.obj);
  d.obj = vcd_obj_new (VCD_TYPE_VCD2);
  vcd_data_source_destroy (file);
}

TEST_F (Packets, CustomFileGoneAtWriteTimeStopsWithOne)
{
  /* The file opens when it is added and no longer when it is written: the
     writing stops there instead of filling its sectors with zeros. */
  struct Vanishing {
    int opens = 0;
    static Vanishing *of (void *ud) { return static_cast<Vanishing *> (ud); }
    static int open (void *ud) { return ++of (ud)->opens > 1 ? -1 : 0; }
    static int32_t seek (void *, int32_t o) { return o; }
    static int32_t stat (void *) { return 5000; }
    static int32_t read (void *, void *buf, int32_t n)
    {
      memset (buf, 0x41, (size_t) n);
      return n;
    }
    static int close (void *) { return 0; }
    static void free (void *ud) { delete of (ud); }
  };
  const VcdDataSourceOps ops = { Vanishing::open, Vanishing::seek,  Vanishing::stat,
                                 Vanishing::read, Vanishing::close, Vanishing::free };
  VcdDataSource *file = vcd_data_source_new (new Vanishing, &ops);
  LogCapture log;
  Disc d (VCD_TYPE_VCD2);
  d.add_sequence (vcd_stream (100));
  ASSERT_EQ (vcd_obj_add_file (d.obj, "GONE.TXT", file, false), 0);
  ASSERT_GT (vcd_obj_begin_output (d.obj), 0);
  const uint32_t start = d.obj->custom_file_start_extent;
  MemoryImage img;
  EXPECT_EQ (write (d, img), 1);
  EXPECT_TRUE (log.contains (VCD_LOG_ERROR, "custom file `GONE.TXT' can no longer be read"));
  EXPECT_EQ (img.sector_count (), (size_t) start);
  vcd_obj_end_output (d.obj);
  vcd_obj_destroy (d.obj);
  d.obj = vcd_obj_new (VCD_TYPE_VCD2);
  vcd_data_source_destroy (file);
}

/* ---- layout edge cases, on scanned-looking sources without data ---- */

/* A sequence placed the way appending places it. */
VcdSequence *fake_sequence (VcdObj *obj, unsigned packets,
                            std::vector<scn::Ap> aps = { { 0, 0.5 } })
{
  scn::Stream s;
  s.hsize = 352;
  s.vsize = 240;
  s.rate = 29.97;
  s.packets = packets;
  s.aps = std::move (aps);
  obj->sequence_area_size += obj->track_pregap;
  VcdSequence *seq = scn::add_sequence (obj, s, nullptr, nullptr, obj->sequence_area_size);
  obj->sequence_area_size += obj->track_front_margin + packets + obj->track_rear_margin;
  return seq;
}

class Layout : public testing::Test {
protected:
  void SetUp () override { vcd_log_threshold = 1; }
  void TearDown () override { vcd_log_threshold = 3; }
  LogCapture log;
};

TEST_F (Layout, SvcdPutsTracksAndSearchAfterEntries)
{
  Disc d (VCD_TYPE_SVCD);
  fake_sequence (d.obj, 100);
  ASSERT_GT (vcd_obj_begin_output (d.obj), 0);
  EXPECT_EQ (_dict_get_bykey (d.obj, "tracks")->sector, 152u);
  EXPECT_EQ (_dict_get_bykey (d.obj, "search")->sector, 153u);
  EXPECT_EQ (d.obj->mpeg_segment_start_extent, 225u);
  EXPECT_TRUE (
    log.contains (VCD_LOG_DEBUG, "iso9660: highest alloced sector is 225 (using 300 as isosize)"));
}

TEST_F (Layout, SegmentsBackToBackNumberedByUnit)
{
  Disc d (VCD_TYPE_VCD2);
  fake_sequence (d.obj, 100);
  scn::Stream s;
  s.packets = 151;
  scn::add_segment (d.obj, s, "a", 2);
  s.packets = 10;
  scn::add_segment (d.obj, s, "b", 1);
  ASSERT_GT (vcd_obj_begin_output (d.obj), 0);
  const VcdDirEntry *a = _vcd_directory_lookup (d.obj->directory, "SEGMENT/ITEM0001.DAT");
  const VcdDirEntry *b = _vcd_directory_lookup (d.obj->directory, "SEGMENT/ITEM0003.DAT");
  ASSERT_NE (a, nullptr);
  ASSERT_NE (b, nullptr);
  EXPECT_EQ (a->extent, 225u);
  EXPECT_EQ (a->size, 151u * 2048);
  EXPECT_EQ (b->extent, 525u);
  EXPECT_EQ (d.obj->ext_file_start_extent, 675u);
  EXPECT_EQ (b->xa_attributes, 0x1555);
  EXPECT_EQ (b->xa_filenum, 1);
}

TEST_F (Layout, EntriesResolveToTheClosestAccessPoint)
{
  Disc d (VCD_TYPE_VCD2);
  VcdSequence *seq = fake_sequence (d.obj, 2000,
                                    { { 0, 0.0 }, { 230, 9.2 }, { 265, 10.6 }, { 460, 18.5 } });
  scn::add_entry (seq, "near", 0, 10.0);
  scn::add_entry (seq, "far", 0, 20.0);
  scn::add_entry (seq, "again", 0, 21.0);
  ASSERT_GT (vcd_obj_begin_output (d.obj), 0);
  auto entries = items_of<VcdEntry> (seq->entry_list);
  EXPECT_EQ (entries[0]->aps.packet_no, 265u);
  EXPECT_DOUBLE_EQ (entries[0]->aps.timestamp, 10.6);
  EXPECT_EQ (entries[1]->aps.packet_no, 460u);
  EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "requested entry point (id=near) at 10.000000, "
                                            "closest possible entry point at 10.600000"));
  EXPECT_TRUE (log.contains (VCD_LOG_WARN, "requested entry point (id=far) at 20.000000, "
                                           "closest possible entry point at 18.500000"));
  size_t entry_warnings = 0; /* far, again, and again's same sector */
  for (const std::string &w : log.at (VCD_LOG_WARN))
    entry_warnings += w.find ("entry point") != std::string::npos;
  EXPECT_EQ (entry_warnings, 3u);
  EXPECT_TRUE (
    log.contains (VCD_LOG_WARN, "entry point 'again' falls into same sector as previous one!"));
}

TEST_F (Layout, FirstEntryAtPacketZeroSharesTheTrackStart)
{
  Disc d (VCD_TYPE_VCD2);
  VcdSequence *seq = fake_sequence (d.obj, 100, { { 0, 0.5 }, { 50, 2.5 } });
  scn::add_entry (seq, "start", 0, 0.4);
  ASSERT_GT (vcd_obj_begin_output (d.obj), 0);
  EXPECT_TRUE (
    log.contains (VCD_LOG_WARN, "entry point 'start' falls into same sector as previous one!"));
}

TEST_F (Layout, ImageSizeLimits)
{
  struct Case {
    unsigned packets;
    bool warn, error;
  };
  /* iso 300 + pregap 150 + margins 75 + packets + post-gap 150 */
  for (Case c : { Case { 333000 - 675, false, false }, Case { 333001 - 675, true, false },
                  Case { 449851 - 675, true, true } })
    {
      SCOPED_TRACE (c.packets);
      log.clear ();
      Disc d (VCD_TYPE_VCD2);
      fake_sequence (d.obj, c.packets);
      EXPECT_EQ (vcd_obj_begin_output (d.obj), (long) c.packets + 675);
      EXPECT_EQ (log.contains (VCD_LOG_WARN, "may not fit on 74min CDRs (333000 sectors)"), c.warn);
      EXPECT_EQ (log.contains (VCD_LOG_ERROR, "image too big ("), c.error);
    }
  log.clear ();
  Disc d (VCD_TYPE_VCD2);
  fake_sequence (d.obj, 333001 - 675);
  vcd_obj_begin_output (d.obj);
  EXPECT_TRUE (
    log.contains (VCD_LOG_WARN, "generated image (333001 sectors [74:00:01]) may not fit"));
}

TEST_F (Layout, NinetyNinthSequenceIsRefused)
{
  Disc d (VCD_TYPE_VCD2);
  for (int i = 0; i < 99; i++)
    fake_sequence (d.obj, 10);
  EXPECT_EQ (vcd_obj_begin_output (d.obj), -1);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(n < 98)"));
  vcd_obj_end_output (d.obj);
  EXPECT_FALSE (d.obj->in_output);
}

TEST_F (Layout, DirectorySectionSizes)
{
  /* Custom directories of one sector each grow the section: past 54
     sectors on a VCD (129 on SVCD) the error, but the layout goes on into
     the reserved sectors; a section that would reach INFO is refused. */
  struct Case {
    vcd_type_t type;
    unsigned extra;
  };
  std::vector<Case> cases = {
    { VCD_TYPE_VCD2, 40 }, { VCD_TYPE_VCD2, 60 }, { VCD_TYPE_VCD2, 140 }, { VCD_TYPE_SVCD, 100 }
  };
  for (unsigned extra = 118; extra < 130; extra++) /* the SVCD error band is narrow */
    cases.push_back ({ VCD_TYPE_SVCD, extra });
  std::set<std::string> seen;
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.extra);
      log.clear ();
      Disc d (c.type);
      fake_sequence (d.obj, 10);
      char name[16];
      for (unsigned i = 0; i < c.extra; i++)
        {
          snprintf (name, sizeof name, "D%u", i);
          ASSERT_EQ (vcd_obj_add_dir (d.obj, name), 0);
        }
      const long size = vcd_obj_begin_output (d.obj);
      const uint32_t dirs = _vcd_directory_get_size (d.obj->directory);
      const bool vcd = c.type == VCD_TYPE_VCD2;
      const bool too_big = dirs + 20 > (vcd ? 74u : 149u);
      const bool reaches_info = 18 + dirs + 2 > 150;
      EXPECT_EQ (log.contains (VCD_LOG_ERROR, vcd ? "directory section to big for a VCD"
                                                  : "directory section to big for a SVCD"),
                 too_big)
        << dirs;
      EXPECT_EQ (size < 0, reaches_info) << dirs;
      if (size > 0)
        {
          EXPECT_EQ (_dict_get_bykey (d.obj, "dir")->length, dirs);
          EXPECT_EQ (_dict_get_bykey (d.obj, "ptm")->sector, 19 + dirs);
        }
      else
        EXPECT_TRUE (log.contains (VCD_LOG_ERROR, "reaches INFO at sector 150"));
      /* INFO never moves, whatever happened to the directories. */
      ASSERT_NE (_dict_get_bykey (d.obj, "info"), nullptr);
      EXPECT_EQ (_dict_get_bysector (d.obj, 150), _dict_get_bykey (d.obj, "info"));
      seen.insert (std::string (vcd ? "vcd" : "svcd")
                   + (reaches_info ? " refused"
                      : too_big    ? " error"
                                   : " fine"));
    }
  EXPECT_EQ (seen, (std::set<std::string> { "vcd fine", "vcd error", "vcd refused", "svcd fine",
                                            "svcd error", "svcd refused" }));
}

TEST_F (Layout, CustomNamesTheTreeRefusesEndTheLayout)
{
  struct Case {
    const char *dir;
    const char *file;
    const char *error;
  };
  const Case cases[] = {
    { "EXT", nullptr, "mkdir: `EXT' already exists" },
    { "A/B", nullptr, "mkdir: parent dir `A' (level=0) for `A/B' missing!" },
    { nullptr, "VCD/INFO.VCD", "mkfile: `VCD/INFO.VCD' already exists" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.error);
      log.clear ();
      Disc d (VCD_TYPE_VCD2);
      fake_sequence (d.obj, 10);
      VcdDataSource *file = memory_source ({ 1, 2, 3 });
      if (c.dir)
        {
          ASSERT_EQ (vcd_obj_add_dir (d.obj, c.dir), 0);
        }
      if (c.file)
        {
          ASSERT_EQ (vcd_obj_add_file (d.obj, c.file, file, false), 0);
        }
      EXPECT_EQ (vcd_obj_begin_output (d.obj), -1);
      EXPECT_TRUE (log.contains (VCD_LOG_ERROR, c.error));
      vcd_obj_end_output (d.obj);
      vcd_obj_destroy (d.obj);
      d.obj = vcd_obj_new (VCD_TYPE_VCD2);
      vcd_data_source_destroy (file);
    }
}

TEST_F (Layout, ImageSizeWithoutSequences)
{
  Disc d (VCD_TYPE_VCD2);
  EXPECT_EQ (vcd_obj_get_image_size (d.obj), -1);
  EXPECT_FALSE (d.obj->in_output);
  EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
  fake_sequence (d.obj, 1000);
  EXPECT_EQ (vcd_obj_get_image_size (d.obj), 1675);
  EXPECT_EQ (vcd_obj_get_image_size (d.obj), 1675);
  EXPECT_FALSE (d.obj->in_output);
}

TEST_F (Layout, OutputTwiceIsRefused)
{
  Disc d (VCD_TYPE_VCD2);
  fake_sequence (d.obj, 10);
  ASSERT_GT (vcd_obj_begin_output (d.obj), 0);
  EXPECT_EQ (vcd_obj_begin_output (d.obj), -1);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(!p_obj->in_output)"));
  vcd_obj_end_output (d.obj);
  log.clear ();
  vcd_obj_end_output (d.obj);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(p_obj->in_output)"));
}

} // namespace

/* ---- tracks shorter than the 300 sectors (4 seconds) of a CD track ---- */

namespace {

class ShortTracks : public OneSequenceVcd2 {};

TEST_F (ShortTracks, KeptAsTheyAreByDefault)
{
  LogCapture log;
  Disc d (VCD_TYPE_VCD2);
  d.add_sequence (vcd_stream (100));
  d.add_sequence (vcd_stream (100));
  ASSERT_EQ (vcd_obj_begin_output (d.obj), 300 + 2 * (150 + 175) + 150);
  MemoryImage img;
  ASSERT_EQ (write (d, img), 0);
  ASSERT_EQ (img.cues.size (), 6u);
  EXPECT_EQ (img.cues[3].lsn, 450u + 175); /* track 3's pregap right after track 2 */
  for (const std::string &m : log.at (VCD_LOG_WARN))
    EXPECT_EQ (m.find ("padded"), std::string::npos) << m;
}

TEST_F (ShortTracks, PaddedWithEmptySectorsOnRequest)
{
  struct Case {
    vcd_type_t type;
    unsigned packs, track_sectors;
  };
  /* VCD 2.0: 30 + packets + 45 sectors; SVCD: no margins. */
  for (Case c : { Case { VCD_TYPE_VCD2, 100, 175 }, Case { VCD_TYPE_SVCD, 100, 100 },
                  Case { VCD_TYPE_VCD2, 1000, 1075 } })
    {
      SCOPED_TRACE (testing::Message () << c.type << " " << c.packs);
      LogCapture log;
      Disc d (c.type);
      vcd_obj_set_param_bool (d.obj, VCD_PARAM_PAD_SHORT_TRACKS, true);
      d.add_sequence (vcd_stream (c.packs));
      d.add_sequence (vcd_stream (c.packs));
      const uint32_t padding = c.track_sectors < 300 ? 300 - c.track_sectors : 0;
      const long size = vcd_obj_begin_output (d.obj);
      ASSERT_GT (size, 0);
      MemoryImage img;
      ASSERT_EQ (write (d, img), 0);
      ASSERT_EQ (img.cues.size (), 6u);
      const uint32_t start2 = img.cues[2].lsn, pregap3 = img.cues[3].lsn;
      EXPECT_EQ (pregap3 - start2, c.track_sectors + padding);
      EXPECT_EQ ((long) img.sector_count (), size);
      EXPECT_EQ (img.cues[5].lsn - img.cues[4].lsn, c.track_sectors + padding + 150);
      /* The padding: empty Form 2 sectors outside the track's file. */
      for (uint32_t s = start2 + c.track_sectors; s < pregap3; s++)
        {
          ASSERT_EQ (img.submode (s), 0x20) << s;
          ASSERT_EQ (img.sector (s)[16], 0) << s;
        }
      const VcdDirEntry *file = _vcd_directory_lookup (
        d.obj->directory, c.type == VCD_TYPE_SVCD ? "MPEG2/AVSEQ01.MPG" : "MPEGAV/AVSEQ01.DAT");
      ASSERT_NE (file, nullptr);
      EXPECT_EQ (file->size, c.track_sectors * 2048u);
      std::vector<std::string> warnings;
      for (const std::string &m : log.at (VCD_LOG_WARN))
        if (m.find ("padded") != std::string::npos)
          warnings.push_back (m);
      if (padding)
        {
          ASSERT_EQ (warnings.size (), 2u);
          EXPECT_EQ (warnings[1], "track 2 is " + std::to_string (c.track_sectors)
                                    + " sectors long, shorter than the 300 sectors (4 seconds)"
                                      " a CD track needs: padded with "
                                    + std::to_string (padding) + " empty sectors");
        }
      else
        EXPECT_TRUE (warnings.empty ());
    }
}

} // namespace
