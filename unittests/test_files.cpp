/*
 * Checks the writers of the INFO, ENTRIES, TRACKS, SEARCH.DAT and SCANDATA.DAT files by comparing
 * their output with byte images put together by hand. A Disc holds an authoring object whose
 * sequences, segments, entries and end lists are added directly, with stream properties typed in
 * instead of scanned from MPEG data. The *_of_disc helpers run a writer on a prepared buffer, and
 * the put helpers build the expected bytes at fixed offsets. Tests of limits hold a LogCapture,
 * under which a failed assertion is recorded and the writer goes on; without one the same
 * assertion ends the process, which the death tests rely on.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "pbc.h"
#include "support.h"
#include "vcd_obj.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Puts the two decimal digits in the two nibbles, so 45 becomes 0x45. Valid below 100 only: 100
// would give 0xA0.
uint8_t bcd (unsigned n) { return ((n / 10) << 4) | (n % 10); }

/* Expected MSF bytes of logical sector n (frame n + 150). */
void put_msf (Bytes &b, size_t at, unsigned lsn)
{
  // Sector 750 is frame 900, which is 12 seconds of 75 frames and is stored as 00 12 00.
  unsigned f = lsn + 150;
  b[at] = bcd (f / (75 * 60));
  b[at + 1] = bcd ((f / 75) % 60);
  b[at + 2] = bcd (f % 75);
}

// Copies the characters without the terminating zero, so the byte after them is left as it was.
void put_str (Bytes &b, size_t at, const char *s) { memcpy (&b[at], s, strlen (s)); }

// Stores the high byte first, as the 16-bit fields of these files are.
void put16 (Bytes &b, size_t at, unsigned v)
{
  b[at] = v >> 8;
  b[at + 1] = v & 0xFF;
}

// Takes the bytes as they are; time values passed here are already BCD.
void put3 (Bytes &b, size_t at, uint8_t x, uint8_t y, uint8_t z)
{
  b[at] = x;
  b[at + 1] = y;
  b[at + 2] = z;
}

// Makes a source that counts as scanned although no stream was read. Zeroed memory leaves the
// streams unseen and the access point lists null until a test fills them in.
VcdMpegSource *new_source (double playing_time, unsigned packets)
{
  auto *src = static_cast<VcdMpegSource *> (calloc (1, sizeof (VcdMpegSource)));
  src->scanned = true;
  src->info.packets = packets;
  src->info.playing_time = playing_time;
  return src;
}

// Returns a reference into the source, so a test can add stream properties after the sequence is
// already on the disc.
vcd_mpeg_stream_info &info_of (const VcdSequence *seq) { return seq->source->info; }

vcd_mpeg_stream_info &info_of (const VcdSegment *seg) { return seg->source->info; }

// Describes stream 0, the motion video. A second call on the same info replaces the values of the
// first.
void motion (vcd_mpeg_stream_info &info, unsigned h, unsigned v, double rate)
{
  info.shdr[0].seen = true;
  info.shdr[0].hsize = h;
  info.shdr[0].vsize = v;
  info.shdr[0].frame_rate = rate;
}

// The list is made on first use, because a new source has none. Entries stay in call order, and
// the callers add them by rising time.
void add_aps (vcd_mpeg_stream_info &info, uint32_t packet_no, double timestamp)
{
  if (!info.shdr[0].aps_list)
    info.shdr[0].aps_list = _cdio_list_new ();
  auto *e = static_cast<vcd_aps_entry *> (calloc (1, sizeof (vcd_aps_entry)));
  e->packet_no = packet_no;
  e->timestamp = timestamp;
  _cdio_list_append (info.shdr[0].aps_list, e);
}

/* An authoring object whose records are put in by hand, as the layout would
   leave them. */
class Disc {
public:
  explicit Disc (vcd_type_t type) : obj (vcd_obj_new (type)) {}
  // The object goes first, while the nodes its pbc_list refers to still exist. The nodes are kept
  // by Disc, which has vcd_pbc_destroy release their contents and then frees the structs.
  ~Disc ()
  {
    vcd_obj_destroy (obj);
    for (VcdPbcNode *node : nodes_)
      {
        vcd_pbc_destroy (node);
        free (node);
      }
  }
  // A copy would destroy the same object and nodes a second time.
  Disc (const Disc &) = delete;
  Disc &operator= (const Disc &) = delete;

  // Adds a sequence that starts relative_start sectors behind the ISO area; its absolute start is
  // iso_size + relative_start. A null id leaves it unnamed.
  VcdSequence *sequence (const char *id, double playing_time, uint32_t relative_start = 0)
  {
    auto *seq = static_cast<VcdSequence *> (calloc (1, sizeof (VcdSequence)));
    seq->source = new_source (playing_time, 1000);
    // Points into the source rather than at a copy, so later changes through info_of show up here
    // too.
    seq->info = &seq->source->info;
    seq->id = id ? strdup (id) : nullptr;
    seq->pause_list = _cdio_list_new ();
    seq->entry_list = _cdio_list_new ();
    seq->relative_start = relative_start;
    _cdio_list_append (obj->mpeg_sequence_list, seq);
    return seq;
  }

  // Adds an extra entry point inside a sequence. The packet number counts from the start of the
  // sequence's data, so the front margin is added to it on disc.
  VcdEntry *entry (VcdSequence *seq, const char *id, uint32_t packet_no)
  {
    auto *e = static_cast<VcdEntry *> (calloc (1, sizeof (VcdEntry)));
    e->id = id ? strdup (id) : nullptr;
    e->aps.packet_no = packet_no;
    _cdio_list_append (seq->entry_list, e);
    return e;
  }

  // Adds a segment of `units' segment units, each standing for 150 packets and one second. INFO
  // holds one content byte for each unit, not for each segment.
  VcdSegment *segment (const char *id, uint32_t units)
  {
    auto *seg = static_cast<VcdSegment *> (calloc (1, sizeof (VcdSegment)));
    seg->source = new_source (units * 1.0, units * 150);
    seg->info = &seg->source->info;
    seg->id = strdup (id);
    seg->pause_list = _cdio_list_new ();
    seg->segment_count = units;
    _cdio_list_append (obj->mpeg_segment_list, seg);
    return seg;
  }

  /* An end list, appended directly (also to types without PBC). */
  VcdPbcNode *end_list (const char *id)
  {
    VcdPbcNode *node = vcd_pbc_new (VCD_PBC_END_LIST);
    node->id = strdup (id);
    // Remembered here because the destructor has to free the node.
    nodes_.push_back (node);
    _cdio_list_append (obj->pbc_list, node);
    return node;
  }

  VcdObj *obj;

private:
  std::vector<VcdPbcNode *> nodes_;
};

Bytes sector () { return Bytes (2048, 0); }

Bytes info_of_disc (const VcdObj *obj)
{
  // The filler makes a byte the writer fails to set differ from the zero expected there, which a
  // zeroed buffer would hide.
  Bytes b (2048, 0xAA);
  set_info_vcd (obj, b.data ());
  return b;
}

Bytes entries_of_disc (const VcdObj *obj)
{
  Bytes b (2048, 0xAA);
  set_entries_vcd (obj, b.data ());
  return b;
}

Bytes tracks_of_disc (const VcdObj *obj)
{
  Bytes b (2048, 0xAA);
  set_tracks_svd (obj, b.data ());
  return b;
}

/* The caller's zero-filled buffer of whole sectors, cut to the file size. */
Bytes sized_file_of_disc (const VcdObj *obj, uint32_t size, void (*writer) (const VcdObj *, void *))
{
  // Rounds up to whole sectors, so a file of 22 bytes gets 2048. The part beyond the file must
  // still be zero after the writer has run.
  Bytes b ((size + 2047) / 2048 * 2048, 0);
  writer (obj, b.data ());
  for (size_t i = size; i < b.size (); i++)
    EXPECT_EQ (b[i], 0) << "beyond the file at " << i;
  b.resize (size);
  return b;
}

Bytes search_of_disc (const VcdObj *obj)
{
  return sized_file_of_disc (obj, get_search_dat_bytes (obj), set_search_dat);
}

Bytes scandata_of_disc (const VcdObj *obj)
{
  return sized_file_of_disc (obj, get_scandata_dat_bytes (obj), set_scandata_dat);
}

/* INFO bytes 0-29 with the default album and volume fields. */
Bytes info_head (const char *signature, uint8_t version, uint8_t tag)
{
  // The signature fills bytes 0 to 7, the blank album id 10 to 25, and the volume count and
  // number, both 1, follow at 26 and 28.
  Bytes b = sector ();
  put_str (b, 0, signature);
  b[8] = version;
  b[9] = tag;
  memset (&b[10], ' ', 16);
  put16 (b, 26, 1);
  put16 (b, 28, 1);
  return b;
}

} // namespace

/* content type derivations */

struct VideoCase {
  int stream; /* 0: 0xE0, 1: 0xE1, 2: 0xE2, -1 none */
  unsigned vsize;
  bool svcd;
  unsigned type;
  bool warns;
};

TEST (FilesContent, VideoType)
{
  // The base value is 3 for motion, 1 for the still and 2 for the high-resolution still, and a
  // height of 288 or 576 adds 4: a still of 288 lines gives 5. The warning belongs to stream 2 on
  // SVCD alone.
  const VideoCase cases[] = {
    { -1, 0, true, 0, false },   { 0, 240, false, 3, false }, { 0, 480, true, 3, false },
    { 0, 288, false, 7, false }, { 0, 576, true, 7, false },  { 1, 240, false, 1, false },
    { 1, 288, true, 5, false },  { 2, 480, true, 2, true },   { 2, 576, true, 6, true },
    { 2, 576, false, 6, false },
  };
  for (const auto &c : cases)
    {
      vcd_mpeg_stream_info info {};
      if (c.stream >= 0)
        {
          info.shdr[c.stream].seen = true;
          info.shdr[c.stream].vsize = c.vsize;
        }
      LogCapture log;
      EXPECT_EQ (_get_video_type (&info, c.svcd), c.type) << c.stream << " " << c.vsize;
      EXPECT_EQ (log.contains (VCD_LOG_WARN, "stream with 0xE2 still stream id not allowed"
                                             " for IEC62107 compliant SVCDs"),
                 c.warns);
    }

  /* motion video comes first, the high-resolution still before the still */
  vcd_mpeg_stream_info info {};
  // No height is set, so nothing is added for PAL and the plain values 2 and 3 show which stream
  // wins.
  info.shdr[1].seen = info.shdr[2].seen = true;
  EXPECT_EQ (_get_video_type (&info, false), 2u);
  info.shdr[0].seen = true;
  EXPECT_EQ (_get_video_type (&info, false), 3u);
}

TEST (FilesContent, AudioType)
{
  struct Case {
    bool c0, c1, c2;
    unsigned mode;
    bool svcd;
    unsigned type;
  };
  // On SVCD the streams decide: none without stream 0, then 1 for it alone, 2 with stream 1 and 3
  // once stream 2 is there. Otherwise the mode of stream 0 decides: 1 and 2 give 2, 3 gives 3, 4
  // gives 1, and 0 and 5 give 0.
  const Case cases[] = {
    { false, true, true, 1, true, 0 },   { false, false, false, 1, false, 0 },
    { true, false, false, 0, true, 1 },  { true, true, false, 0, true, 2 },
    { true, false, true, 0, true, 3 },   { true, true, true, 0, true, 3 },
    { true, false, false, 1, false, 2 }, { true, false, false, 2, false, 2 },
    { true, false, false, 3, false, 3 }, { true, false, false, 4, false, 1 },
    { true, false, false, 0, false, 0 }, { true, true, true, 5, false, 0 },
  };
  for (const auto &c : cases)
    {
      vcd_mpeg_stream_info info {};
      info.ahdr[0].seen = c.c0;
      info.ahdr[1].seen = c.c1;
      info.ahdr[2].seen = c.c2;
      info.ahdr[0].mode = c.mode;
      EXPECT_EQ (_get_audio_type (&info, c.svcd), c.type)
        << c.c0 << c.c1 << c.c2 << " mode " << c.mode << " svcd " << c.svcd;
    }
}

TEST (FilesContent, OgtType)
{
  struct Case {
    bool ogt[4];
    bool svcd;
    unsigned type;
  };
  // Streams count only without a gap from stream 0: 0, 2 and 3 give 1 because stream 1 is missing.
  // With 0 and 1 present, either of the others raises the result to 3. Outside SVCD the result is
  // 0.
  const Case cases[] = {
    { { true, true, true, true }, false, 0 },   { { false, true, true, true }, true, 0 },
    { { true, false, false, false }, true, 1 }, { { true, false, true, true }, true, 1 },
    { { true, true, false, false }, true, 2 },  { { true, true, true, false }, true, 3 },
    { { true, true, false, true }, true, 3 },
  };
  for (const auto &c : cases)
    {
      vcd_mpeg_stream_info info {};
      for (int j = 0; j < 4; j++)
        info.ogt[j] = c.ogt[j];
      EXPECT_EQ (_get_ogt_type (&info, c.svcd), c.type);
    }

  vcd_mpeg_stream_info info {};
  info.ogt[2] = true;
  LogCapture log;
  // Debug messages are below the usual threshold, so it is lowered for the check on the stream
  // list.
  vcd_log_threshold = 1;
  EXPECT_EQ (_get_ogt_type (&info, true), 0u);
  EXPECT_EQ (log.at (VCD_LOG_DEBUG), std::vector<std::string> { "OGT streams available: 0 0 1 0" });
}

/* INFO.VCD / INFO.SVD */

TEST (FilesInfo, HeaderByType)
{
  struct Case {
    vcd_type_t type;
    const char *signature;
    uint8_t version, tag;
  };
  const Case cases[] = {
    { VCD_TYPE_VCD, "VIDEO_CD", 1, 0 },   { VCD_TYPE_VCD11, "VIDEO_CD", 1, 1 },
    { VCD_TYPE_VCD2, "VIDEO_CD", 2, 0 },  { VCD_TYPE_SVCD, "SUPERVCD", 1, 0 },
    { VCD_TYPE_HQVCD, "HQ-VCD  ", 1, 1 },
  };
  for (const auto &c : cases)
    {
      Disc disc (c.type);
      EXPECT_TRUE (same_bytes (info_of_disc (disc.obj), info_head (c.signature, c.version, c.tag)))
        << c.type;
    }
}

TEST (FilesInfo, Vcd11IgnoresSegmentsPbcAndPal)
{
  Disc disc (VCD_TYPE_VCD11);
  motion (info_of (disc.sequence ("s", 10)), 352, 288, 25);
  info_of (disc.segment ("seg", 2)).shdr[1].seen = true;
  disc.end_list ("end");
  // Restriction, PAL video, a segment and an end list are all present, yet the expected image
  // differs from the default in the album and volume fields alone.
  disc.obj->restriction = 3;
  vcd_obj_set_param_str (disc.obj, VCD_PARAM_ALBUM_ID, "MYALBUM");
  vcd_obj_set_param_uint (disc.obj, VCD_PARAM_VOLUME_COUNT, 3);
  vcd_obj_set_param_uint (disc.obj, VCD_PARAM_VOLUME_NUMBER, 2);

  Bytes want = info_head ("VIDEO_CD", 1, 1);
  memcpy (&want[10], "MYALBUM         ", 16);
  put16 (want, 26, 3);
  put16 (want, 28, 2);
  EXPECT_TRUE (same_bytes (info_of_disc (disc.obj), want));
}

TEST (FilesInfo, Vcd2WithoutPbc)
{
  Disc disc (VCD_TYPE_VCD2);
  motion (info_of (disc.sequence ("ntsc", 10)), 352, 240, 30000.0 / 1001);
  motion (info_of (disc.sequence ("pal", 10)), 352, 288, 25);
  // In the flags byte at 43 the restriction starts at bit 1, so 2 becomes 0x04, and the two
  // next-volume settings take bits 5 and 6.
  vcd_obj_set_param_uint (disc.obj, VCD_PARAM_RESTRICTION, 2);
  vcd_obj_set_param_bool (disc.obj, VCD_PARAM_NEXT_VOL_LID2, true);
  vcd_obj_set_param_bool (disc.obj, VCD_PARAM_NEXT_VOL_SEQ2, true);
  // The layout runs before INFO is written, as it does on discs with PBC; with no lists the PBC
  // size stays zero.
  _vcd_pbc_layout (disc.obj);

  LogCapture log;
  Bytes want = info_head ("VIDEO_CD", 2, 0);
  want[30] = 0x02;                           /* the second track is PAL */
  want[43] = (2 << 1) | (1 << 5) | (1 << 6); /* bit 7 clear: no PBC */
  EXPECT_TRUE (same_bytes (info_of_disc (disc.obj), want));
  EXPECT_TRUE (log.messages ().empty ());
}

TEST (FilesInfo, Vcd2WithPbcAndSegments)
{
  Disc disc (VCD_TYPE_VCD2);
  disc.sequence ("s", 10);
  VcdSegment *still = disc.segment ("still", 2);
  info_of (still).shdr[1].seen = true;
  info_of (still).shdr[1].vsize = 240;
  VcdSegment *clip = disc.segment ("clip", 3);
  motion (info_of (clip), 352, 288, 25);
  info_of (clip).ahdr[0].seen = true;
  info_of (clip).ahdr[0].mode = 4; /* single channel */
  info_of (clip).ogt[0] = true;    /* subtitles do not count on VCD 2.0 */
  // Comes back at byte 48 as the MSF address of the first segment.
  disc.obj->mpeg_segment_start_extent = 225;
  disc.end_list ("a");
  disc.end_list ("b")->rejected = true; /* counted all the same */
  disc.end_list ("c");
  _vcd_pbc_layout (disc.obj);

  Bytes want = info_head ("VIDEO_CD", 2, 0);
  want[43] = 0x80;
  put16 (want, 44 + 2, 24); /* three end lists of 8 bytes */
  put_msf (want, 48, 225);
  want[51] = 8;
  put16 (want, 52, 3);
  // Units, not segments: 2 for the still and 3 for the clip.
  put16 (want, 54, 5);
  // A content byte holds the video type from bit 2 and the audio type in the low bits. The still
  // has type 1 and no audio, 0x04; the PAL clip has 7 and single channel audio, 0x1D. Units after
  // the first of a segment also carry 0x20.
  const uint8_t still_c = 1 << 2, clip_c = (7 << 2) | 1;
  want[56] = still_c;
  want[57] = still_c | 0x20;
  want[58] = clip_c;
  want[59] = clip_c | 0x20;
  want[60] = clip_c | 0x20;
  EXPECT_TRUE (same_bytes (info_of_disc (disc.obj), want));
}

TEST (FilesInfo, SvcdAndHqvcdContentAndNoExtendedFlag)
{
  for (vcd_type_t type : { VCD_TYPE_SVCD, VCD_TYPE_HQVCD })
    {
      Disc disc (type);
      VcdSegment *seg = disc.segment ("menu", 1);
      motion (info_of (seg), 480, 480, 30000.0 / 1001);
      info_of (seg).ahdr[0].seen = info_of (seg).ahdr[1].seen = true;
      info_of (seg).ogt[0] = info_of (seg).ogt[1] = true;
      disc.obj->mpeg_segment_start_extent = 1000;
      disc.end_list ("end");
      _vcd_pbc_layout (disc.obj);

      Bytes want = type == VCD_TYPE_SVCD ? info_head ("SUPERVCD", 1, 0)
                                         : info_head ("HQ-VCD  ", 1, 1);
      // Stays 0 although there is an end list: the PBC bit that VCD 2.0 sets here is not used by
      // these two types.
      want[43] = 0;
      put16 (want, 46, 8);
      put_msf (want, 48, 1000);
      want[51] = 8;
      put16 (want, 52, 1);
      put16 (want, 54, 1);
      // Two subtitle streams in the top bits, motion video at 480 lines as 3, and two audio
      // streams as 2, which makes 0x8E.
      want[56] = (2 << 6) | (3 << 2) | 2;
      EXPECT_TRUE (same_bytes (info_of_disc (disc.obj), want)) << type;
    }
}

TEST (FilesInfo, PalFlagsAndWarning)
{
  Disc disc (VCD_TYPE_SVCD);
  std::vector<VcdSequence *> seqs;
  // The ten tracks begin as NTSC, and four of them are overwritten below.
  for (int i = 0; i < 10; i++)
    {
      seqs.push_back (disc.sequence (nullptr, 10));
      motion (info_of (seqs.back ()), 352, 240, 30000.0 / 1001);
    }
  motion (info_of (seqs[0]), 352, 288, 25); /* PAL SIF */
  motion (info_of (seqs[3]), 480, 576, 25); /* PAL 2/3 D1 */
  motion (info_of (seqs[8]), 352, 288, 30); /* PAL height at a wrong rate */
  motion (info_of (seqs[9]), 704, 576, 25); /* no norm, PAL height */

  LogCapture log;
  Bytes got = info_of_disc (disc.obj);
  // Track i sets bit i % 8 of byte 30 + i / 8: tracks 0 and 3 give 0x09, and tracks 8 and 9 give
  // 0x03 in the next byte.
  EXPECT_EQ (got[30], 0x09);
  EXPECT_EQ (got[31], 0x03);
  EXPECT_EQ (got[32], 0x00);
  // Tracks 0 and 3 match a PAL norm and pass silently. The other two are flagged by height alone,
  // which is what the warning reports, counting tracks from 0.
  EXPECT_EQ (
    log.at (VCD_LOG_WARN),
    (std::vector<std::string> {
      "INFO.{VCD,SVD}: assuming PAL-type resolution for track #8 -- are we creating a X(S)VCD?",
      "INFO.{VCD,SVD}: assuming PAL-type resolution for track #9 -- are we creating a X(S)VCD?" }));
}

TEST (FilesInfo, AlbumIdPaddedAndCut)
{
  Disc disc (VCD_TYPE_VCD2);
  vcd_obj_set_param_str (disc.obj, VCD_PARAM_ALBUM_ID, "ALBUM_1");
  Bytes got = info_of_disc (disc.obj);
  EXPECT_EQ (std::string (got.begin () + 10, got.begin () + 26), "ALBUM_1         ");

  // The string is replaced in the object itself, with the old one freed first, to get an id longer
  // than the 16-byte field.
  free (disc.obj->album_id);
  disc.obj->album_id = strdup ("ABCDEFGHIJKLMNOPQRST");
  got = info_of_disc (disc.obj);
  EXPECT_EQ (std::string (got.begin () + 10, got.begin () + 26), "ABCDEFGHIJKLMNOP");
  // The volume count follows the field directly, so a copied 17th character or terminator would
  // show here.
  EXPECT_EQ (got[26], 0);
  EXPECT_EQ (got[27], 1);
}

TEST (FilesInfo, SegmentWarnings)
{
  Disc disc (VCD_TYPE_SVCD);
  VcdSegment *audio = disc.segment ("audio", 1);
  info_of (audio).ahdr[0].seen = true;
  disc.segment ("empty", 1);

  // No end list was added, so the segments also raise the warning about missing PBC.
  LogCapture log;
  Bytes got = info_of_disc (disc.obj);
  EXPECT_EQ (got[56], 1);
  EXPECT_EQ (got[57], 0);
  EXPECT_EQ (log.at (VCD_LOG_WARN),
             (std::vector<std::string> {
               "segment items available, but no PBC items set! SPIs will be unreachable",
               "segment item 'empty' seems contains neither video nor audio" }));
}

TEST (FilesInfo, TooManySegmentUnitsStayInside)
{
  Disc disc (VCD_TYPE_VCD2);
  // Together 1979 + 5 = 1984 units for 1980 places, so only the first unit of "b" fits, in the
  // last place.
  info_of (disc.segment ("a", 1979)).shdr[1].seen = true;
  info_of (disc.segment ("b", 5)).shdr[1].seen = true;
  disc.end_list ("end");
  _vcd_pbc_layout (disc.obj);

  LogCapture log;
  Bytes got = info_of_disc (disc.obj);
  /* one assertion for each unit that has no place: 1980 to 1983 */
  EXPECT_EQ (log.at (VCD_LOG_ASSERT).size (), 4u);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT,
                             "(set_info_vcd): assertion failed: (segments + idx < MAX_SEGMENTS)"));
  // The count field still holds the full 1984, although just 1980 content bytes are stored.
  EXPECT_EQ (got[54], 1984 >> 8);
  EXPECT_EQ (got[55], 1984 & 0xFF);
  EXPECT_EQ (got[56], 0x04);
  EXPECT_EQ (got[56 + 1978], 0x24);
  EXPECT_EQ (got[56 + 1979], 0x04); /* the first unit of "b" */
  // The content table ends at 56 + 1980 = 2036, and nothing may spill into the rest of the sector.
  for (int i = 2036; i < 2048; i++)
    EXPECT_EQ (got[i], 0) << i;
}

TEST (FilesInfo, InvalidTypeLeavesHeaderZero)
{
  Disc disc (VCD_TYPE_VCD11);
  // A type that matches none of the cases, put in behind the object's back.
  disc.obj->type = 7;
  LogCapture log;
  Bytes got (2048, 0xAA);
  set_info_vcd (disc.obj, got.data ());
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "files: line"));
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "should not be reached"));
  // The buffer came in filled with 0xAA, so zeros prove that the writer cleared it before looking
  // at the type.
  for (int i = 0; i < 10; i++)
    EXPECT_EQ (got[i], 0) << i;
  // The real type goes back before Disc destroys the object.
  disc.obj->type = VCD_TYPE_VCD11;
}

TEST (FilesInfo, MoreThan98Sequences)
{
  Disc disc (VCD_TYPE_SVCD);
  for (int i = 0; i < 110; i++)
    motion (info_of (disc.sequence (nullptr, 1)), 352, 288, 25);

  {
    // The inner block ends the capture, so that the death test below meets the assertion without
    // it.
    LogCapture log;
    Bytes got = info_of_disc (disc.obj);
    EXPECT_TRUE (log.contains (
      VCD_LOG_ASSERT, "assertion failed: (_cdio_list_length (p_obj->mpeg_track_list) <= 98)"));
    // Thirteen bytes hold 104 flags; of the 110 PAL tracks, those from 104 on have no place.
    for (int i = 30; i < 43; i++)
      EXPECT_EQ (got[i], 0xFF) << i;
    EXPECT_EQ (got[43], 0); /* the PAL flags end before the flags byte */
  }
  EXPECT_DEATH (info_of_disc (disc.obj), "mpeg_track_list\\) <= 98");
}

/* ENTRIES.VCD / ENTRIES.SVD */

TEST (FilesEntries, OneSequenceByType)
{
  // The signature is the same for the five types; version 2 belongs to VCD 2.0 alone.
  struct Case {
    vcd_type_t type;
    const char *signature;
    uint8_t version;
  };
  const Case cases[] = {
    { VCD_TYPE_VCD, "ENTRYVCD", 1 },   { VCD_TYPE_VCD11, "ENTRYVCD", 1 },
    { VCD_TYPE_VCD2, "ENTRYVCD", 2 },  { VCD_TYPE_SVCD, "ENTRYVCD", 1 },
    { VCD_TYPE_HQVCD, "ENTRYVCD", 1 },
  };
  for (const auto &c : cases)
    {
      Disc disc (c.type);
      disc.obj->iso_size = 600;
      disc.sequence ("s", 10, 150);
      Bytes want = sector ();
      put_str (want, 0, c.signature);
      want[8] = c.version;
      put16 (want, 10, 1);
      // Sequences are numbered from track 2 on.
      want[12] = 0x02;
      // 600 sectors of ISO area and the relative start of 150.
      put_msf (want, 13, 750);
      EXPECT_TRUE (same_bytes (entries_of_disc (disc.obj), want)) << c.type;
    }
}

TEST (FilesEntries, ExtraEntriesAndTracks)
{
  Disc disc (VCD_TYPE_VCD2);
  disc.obj->iso_size = 600;
  // The margin is added to extra entries but not to sequence starts. The first extra entry lies at
  // 600 + 150 + 30 + 1000 = 1780, while the sequences start at 750 and 5600.
  disc.obj->track_front_margin = 30;
  VcdSequence *a = disc.sequence ("a", 100, 150);
  disc.entry (a, "a1", 1000);
  disc.entry (a, "a2", 2000);
  disc.sequence ("b", 100, 5000);

  Bytes want = sector ();
  put_str (want, 0, "ENTRYVCD");
  want[8] = 2;
  put16 (want, 10, 4);
  want[12] = 0x02;
  put_msf (want, 13, 750);
  want[16] = 0x02;
  // 1780 + 150 is frame 1930, which is 25 seconds and 55 frames.
  put3 (want, 17, 0x00, 0x25, 0x55); /* sector 1780 */
  want[20] = 0x02;
  put_msf (want, 21, 750 + 30 + 2000);
  want[24] = 0x03;
  put_msf (want, 25, 5600);
  EXPECT_TRUE (same_bytes (entries_of_disc (disc.obj), want));
}

TEST (FilesEntries, TrackNumbersAreBcd)
{
  Disc disc (VCD_TYPE_VCD2);
  for (int i = 0; i < 9; i++)
    disc.sequence (nullptr, 10, 150 + 1000 * i);
  Bytes got = entries_of_disc (disc.obj);
  EXPECT_EQ (got[11], 9);
  EXPECT_EQ (got[12 + 4 * 7], 0x09);
  // The ninth sequence is track 10, which is 0x10 in BCD and would be 0x0A in binary.
  EXPECT_EQ (got[12 + 4 * 8], 0x10);
}

TEST (FilesEntries, DeprecatedEntrySvdSignature)
{
  Disc svcd (VCD_TYPE_SVCD);
  svcd.sequence ("s", 10);
  vcd_obj_set_param_bool (svcd.obj, VCD_PARAM_SVCD_VCD3_ENTRYSVD, true);
  // Capturing starts after the parameter is set, so the warning comes from the writer.
  LogCapture log;
  Bytes got = entries_of_disc (svcd.obj);
  EXPECT_EQ (std::string (got.begin (), got.begin () + 8), "ENTRYSVD");
  EXPECT_EQ (got[8], 1);
  EXPECT_TRUE (
    log.contains (VCD_LOG_WARN, "setting ENTRYSVD signature for *DEPRECATED* VCD 3.0 type SVCD"));

  Disc hq (VCD_TYPE_HQVCD);
  hq.sequence ("s", 10);
  // Set in the object directly; on HQVCD the writer ignores it and keeps the normal signature.
  hq.obj->svcd_vcd3_entrysvd = true;
  got = entries_of_disc (hq.obj);
  EXPECT_EQ (std::string (got.begin (), got.begin () + 8), "ENTRYVCD");
}

TEST (FilesEntries, MoreThan500EntriesStayInside)
{
  Disc disc (VCD_TYPE_VCD2);
  VcdSequence *a = disc.sequence ("a", 100, 0);
  for (int i = 0; i < 520; i++)
    disc.entry (a, nullptr, i);

  LogCapture log;
  Bytes got = entries_of_disc (disc.obj);
  // The sequence start and 520 entries make 521, and each of the 21 beyond the 500 places asserts
  // once.
  EXPECT_EQ (log.at (VCD_LOG_ASSERT).size (), 21u);
  EXPECT_TRUE (
    log.contains (VCD_LOG_ASSERT, "(set_entries_vcd): assertion failed: (idx < MAX_ENTRIES)"));
  EXPECT_EQ (got[10], 500 >> 8);
  EXPECT_EQ (got[11], 500 & 0xFF);
  Bytes last (3);
  put_msf (last, 0, 30 + 498); /* the 499th extra entry, after the front margin */
  EXPECT_EQ (got[12 + 4 * 499], 0x02);
  // Place 499 starts at 12 + 4 * 499 = 2008 with its track number, so the address is in the three
  // bytes from 2009.
  EXPECT_EQ (Bytes (got.begin () + 2009, got.begin () + 2012), last);
  for (int i = 2012; i < 2048; i++)
    EXPECT_EQ (got[i], 0) << i;
}

TEST (FilesEntries, SequenceStartBeyond500StaysOutside)
{
  Disc disc (VCD_TYPE_VCD2);
  VcdSequence *a = disc.sequence ("a", 100, 0);
  // With the start of "a" these fill the 500 places exactly, so the entry left over is a sequence
  // start, not an extra entry.
  for (int i = 0; i < 499; i++)
    disc.entry (a, nullptr, i);
  disc.sequence ("b", 100, 9000); /* entry 501: the start of track 3 */

  LogCapture log;
  Bytes got = entries_of_disc (disc.obj);
  EXPECT_EQ (log.at (VCD_LOG_ASSERT).size (), 1u);
  EXPECT_EQ (got[10], 500 >> 8);
  EXPECT_EQ (got[11], 500 & 0xFF);
  EXPECT_EQ (got[12 + 4 * 499], 0x02);
  for (int i = 2012; i < 2048; i++)
    EXPECT_EQ (got[i], 0) << i;
}

TEST (FilesEntries, NoSequences)
{
  Disc disc (VCD_TYPE_VCD2);
  {
    // Under the capture the empty disc still gives an image with a count of 0; once the block
    // ends, the same call must die.
    LogCapture log;
    Bytes got = entries_of_disc (disc.obj);
    EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(_cdio_list_length (obj->mpeg_track_list) > 0)"));
    EXPECT_EQ (got[11], 0);
  }
  EXPECT_DEATH (entries_of_disc (disc.obj), "mpeg_track_list\\) > 0");
}

/* TRACKS.SVD */

TEST (FilesTracks, StandardLayout)
{
  Disc disc (VCD_TYPE_SVCD);
  // 45 minutes are 2700 seconds, leaving 23.46. The fraction is cut, not rounded: .46 * 75 = 34.5
  // gives frame 34.
  VcdSequence *a = disc.sequence ("a", 2723.46);
  motion (info_of (a), 480, 480, 30000.0 / 1001);
  info_of (a).ahdr[0].seen = true;
  VcdSequence *b = disc.sequence ("b", 61.0);
  motion (info_of (b), 480, 576, 25);
  info_of (b).ahdr[0].seen = info_of (b).ahdr[2].seen = true;
  info_of (b).ogt[0] = true;
  VcdSequence *c = disc.sequence ("c", 0.5);
  info_of (c).shdr[1].seen = true; /* a still only */

  LogCapture log;
  Bytes want = sector ();
  put_str (want, 0, "TRACKSVD");
  want[8] = 1;
  want[10] = 3;
  put3 (want, 11, 0x45, 0x23, 0x34);
  put3 (want, 14, 0x01, 0x01, 0x00);
  put3 (want, 17, 0x00, 0x00, 0x37);
  // The three-byte times of all tracks come first, so with three tracks the content bytes start at
  // 11 + 9 = 20. They hold subtitles from bit 6, video from bit 2 and audio below.
  want[20] = (3 << 2) | 1;
  // Audio streams 0 and 2 without 1 still count as type 3.
  want[21] = (1 << 6) | (7 << 2) | 3;
  want[22] = 1 << 2;
  EXPECT_TRUE (same_bytes (tracks_of_disc (disc.obj), want));
  // This warning numbers tracks from 0, so #2 is the third sequence.
  EXPECT_EQ (log.at (VCD_LOG_WARN),
             std::vector<std::string> { "SVCD/TRACKS.SVCD: No MPEG motion video for track #2?" });
}

TEST (FilesTracks, HighResolutionStillWarnsOnce)
{
  Disc disc (VCD_TYPE_SVCD);
  VcdSequence *a = disc.sequence ("a", 1);
  info_of (a).shdr[2].seen = true;
  info_of (a).shdr[2].vsize = 576;

  LogCapture log;
  Bytes got = tracks_of_disc (disc.obj);
  // With a single track the content byte follows its time at 14; a high-resolution still of 576
  // lines is type 6.
  EXPECT_EQ (got[14], 6 << 2);
  // Comparing the whole list shows that each warning comes exactly once.
  EXPECT_EQ (log.at (VCD_LOG_WARN),
             (std::vector<std::string> {
               "stream with 0xE2 still stream id not allowed for IEC62107 compliant SVCDs",
               "SVCD/TRACKS.SVCD: No MPEG motion video for track #0?" }));
}

TEST (FilesTracks, ClippingAt6000Seconds)
{
  Disc disc (VCD_TYPE_HQVCD);
  motion (info_of (disc.sequence ("long", 6100.5)), 480, 480, 30000.0 / 1001);

  LogCapture log;
  Bytes got = tracks_of_disc (disc.obj);
  // 99:59:74 is the last time that fits the field, one frame short of 6000 seconds.
  EXPECT_EQ (Bytes (got.begin () + 11, got.begin () + 14), (Bytes { 0x99, 0x59, 0x74 }));
  EXPECT_EQ (log.at (VCD_LOG_WARN), std::vector<std::string> {
                                      "SVCD/TRACKS.SVD: playing time value (6100 seconds) to great,"
                                      " clipping to 100 minutes" });
}

TEST (FilesTracks, OlderLayout)
{
  Disc disc (VCD_TYPE_SVCD);
  vcd_obj_set_param_bool (disc.obj, VCD_PARAM_SVCD_VCD3_TRACKSVD, true);
  VcdSequence *a = disc.sequence ("a", 6100);
  info_of (a).ahdr[0].seen = true;
  info_of (a).ogt[0] = info_of (a).ogt[3] = true;
  VcdSequence *b = disc.sequence ("b", 30.25);
  info_of (b).ahdr[0].seen = info_of (b).ahdr[1].seen = true;
  info_of (b).ogt[1] = info_of (b).ogt[2] = true;

  LogCapture log;
  // In this layout each track has five bytes, a time and two content bytes, and the times add up
  // over the tracks.
  Bytes want = sector ();
  put_str (want, 0, "TRACKSVD");
  want[8] = 1;
  want[10] = 2;
  put3 (want, 11, 0x01, 0x40, 0x00); /* 6100 s wraps to 100 s */
  // Each subtitle stream has two bits, the lowest pair for stream 0: streams 0 and 3 give 0x41,
  // streams 1 and 2 give 0x14 below.
  want[14] = 0x41;
  // Audio stream 0 gives 0x02, and stream 1 adds 0x20 for the next track.
  want[15] = 0x02;
  // 6100 + 30.25 seconds wraps at 6000 to 130.25, that is 2:10 and 18 frames.
  put3 (want, 16, 0x02, 0x10, 0x18); /* 130.25 s */
  want[19] = 0x14;
  want[20] = 0x22;
  EXPECT_TRUE (same_bytes (tracks_of_disc (disc.obj), want));
  // Unlike the standard layout, this one passes 6000 seconds without a clipping warning.
  EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
}

TEST (FilesTracks, WrongTypeAssertsAndComposes)
{
  Disc disc (VCD_TYPE_VCD2);
  motion (info_of (disc.sequence ("a", 1)), 352, 240, 30000.0 / 1001);
  // The capture lets the writer continue past the type check and fill in the signature and track
  // count.
  LogCapture log;
  Bytes got = tracks_of_disc (disc.obj);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(_vcd_obj_has_cap_p (p_vcdobj, _CAP_4C_SVCD))"));
  EXPECT_EQ (std::string (got.begin (), got.begin () + 8), "TRACKSVD");
  EXPECT_EQ (got[10], 1);
}

/* SEARCH.DAT and SCANDATA.DAT */

namespace {

/* A sequence of `seconds' with access points at 0.0 (packet 0), 0.48 (30)
   and 1.01 (64). */
VcdSequence *scanned_sequence (Disc &disc, const char *id, double seconds, uint32_t start)
{
  VcdSequence *seq = disc.sequence (id, seconds, start);
  motion (info_of (seq), 480, 480, 30000.0 / 1001);
  add_aps (info_of (seq), 0, 0.0);
  add_aps (info_of (seq), 30, 0.48);
  add_aps (info_of (seq), 64, 1.01);
  return seq;
}

} // namespace

TEST (FilesScan, OneSequenceSearch)
{
  Disc disc (VCD_TYPE_SVCD);
  disc.obj->iso_size = 300;
  disc.obj->track_front_margin = 10;
  scanned_sequence (disc, "a", 1.2, 150);

  // One scan point for each half second begun: 0, 0.5 and 1.0 lie within 1.2 seconds.
  EXPECT_EQ (_get_scanpoint_count (disc.obj), 3u);
  EXPECT_EQ (get_search_dat_bytes (disc.obj), 13u + 9);
  Bytes want (13 + 9, 0);
  put_str (want, 0, "SEARCHSV");
  want[8] = 1;
  put16 (want, 10, 3);
  want[12] = 1;
  // 300 + 150 + 10 puts packet 0 at 460. The targets 0, 0.5 and 1.0 are nearest to the access
  // points at 0, 0.48 and 1.01, which are packets 0, 30 and 64.
  put_msf (want, 13, 460);
  put_msf (want, 16, 490);
  put_msf (want, 19, 524);
  EXPECT_TRUE (same_bytes (search_of_disc (disc.obj), want));
}

TEST (FilesScan, TwoSequences)
{
  Disc disc (VCD_TYPE_SVCD);
  disc.obj->iso_size = 300;
  disc.obj->track_front_margin = 10;
  scanned_sequence (disc, "a", 1.25, 150);
  scanned_sequence (disc, "b", 1.25, 600);
  // ISO size, relative start and front margin: 300 + 150 + 10 and 300 + 600 + 10.
  const unsigned a0 = 460, b0 = 910;

  Bytes search (13 + 15, 0);
  put_str (search, 0, "SEARCHSV");
  search[8] = 1;
  put16 (search, 10, 5);
  search[12] = 1;
  /* disc times 0, .5, 1, 1.5, 2 against 0, .48, 1.01, 1.25, 1.73, 2.26 */
  put_msf (search, 13, a0);
  put_msf (search, 16, a0 + 30);
  put_msf (search, 19, a0 + 64);
  // 1.5 is 0.25 away from b's first access point at 1.25 but 0.23 from 1.73, so packet 30 wins;
  // 2.0 is closer to 2.26 than to 1.73.
  put_msf (search, 22, b0 + 30);
  put_msf (search, 25, b0 + 64);
  EXPECT_TRUE (same_bytes (search_of_disc (disc.obj), search));

  // 18 fixed bytes, then for each sequence a three-byte time and a three-byte index record, then
  // three bytes for each of the six points.
  EXPECT_EQ (get_scandata_dat_bytes (disc.obj), 18u + 12 + 18);
  Bytes scan (18 + 12 + 18, 0);
  put_str (scan, 0, "SCAN_VCD");
  scan[8] = 1;
  put16 (scan, 10, 5); /* the disc-wide count, not the 6 stored below */
  put16 (scan, 12, 2);
  // These times are running totals over the sequences, not the length of each.
  put3 (scan, 16, 0x00, 0x01, 0x18); /* 1.25 s */
  put3 (scan, 19, 0x00, 0x02, 0x37); /* 2.5 s */
  put16 (scan, 22, 6);
  // An index record is a track number and an offset counted from byte 24: 6 leads to the points of
  // "a" at 30, 15 to those of "b" at 39.
  scan[24] = 2;
  put16 (scan, 25, 6);
  scan[27] = 3;
  put16 (scan, 28, 15);
  put_msf (scan, 30, a0);
  put_msf (scan, 33, a0 + 30);
  put_msf (scan, 36, a0 + 64);
  put_msf (scan, 39, b0);
  put_msf (scan, 42, b0 + 30);
  put_msf (scan, 45, b0 + 64);
  EXPECT_TRUE (same_bytes (scandata_of_disc (disc.obj), scan));
}

TEST (FilesScan, CountsForTwoSequencesOf1200ms)
{
  Disc disc (VCD_TYPE_SVCD);
  scanned_sequence (disc, "a", 1.2, 150);
  scanned_sequence (disc, "b", 1.2, 600);
  // The disc runs 2.4 seconds, which begins five half seconds. SCANDATA rounds up for each
  // sequence, 3 + 3, and so stores six points.
  EXPECT_EQ (_get_scanpoint_count (disc.obj), 5u);
  EXPECT_EQ (get_search_dat_bytes (disc.obj), 13u + 15);
  EXPECT_EQ (get_scandata_dat_bytes (disc.obj), 18u + 12 + 18);
  Bytes scan = scandata_of_disc (disc.obj);
  EXPECT_EQ (scan[11], 5);
  EXPECT_EQ (Bytes (scan.begin () + 24, scan.begin () + 30), (Bytes { 2, 0, 6, 3, 0, 15 }));
}

TEST (FilesScan, TieKeepsTheEarlierAccessPoint)
{
  Disc disc (VCD_TYPE_SVCD);
  VcdSequence *seq = disc.sequence ("a", 1.0, 0);
  add_aps (info_of (seq), 0, 0.0);
  add_aps (info_of (seq), 20, 0.25);
  add_aps (info_of (seq), 40, 0.75);
  Bytes got = search_of_disc (disc.obj);
  ASSERT_EQ (got.size (), 13u + 6);
  Bytes want (6);
  // Start, ISO size and margin add nothing here, so the addresses are the plain packet numbers.
  put_msf (want, 0, 0);
  put_msf (want, 3, 20); /* 0.25 and 0.75 are both 0.25 from 0.5 */
  EXPECT_EQ (Bytes (got.begin () + 13, got.end ()), want);
}

TEST (FilesScan, TimesWrapAt6000Seconds)
{
  Disc disc (VCD_TYPE_SVCD);
  scanned_sequence (disc, "a", 5000, 0);
  scanned_sequence (disc, "b", 1500.5, 0);
  Bytes scan = scandata_of_disc (disc.obj);
  // The running totals are 5000 seconds, 83:20:00, and 6500.5, which wraps to 500.5 and gives
  // 08:20:37.
  EXPECT_EQ (Bytes (scan.begin () + 16, scan.begin () + 22),
             (Bytes { 0x83, 0x20, 0x00, 0x08, 0x20, 0x37 }));
}

TEST (FilesScan, NoAccessPoints)
{
  Disc disc (VCD_TYPE_SVCD);
  disc.sequence ("a", 1.0, 0);
  LogCapture log;
  Bytes search = search_of_disc (disc.obj);
  EXPECT_EQ (log.at (VCD_LOG_ASSERT).size (), 1u); /* the count check accepts no scan points */
  EXPECT_TRUE (
    log.contains (VCD_LOG_ASSERT, "(_make_track_scantable): assertion failed: (aps_node != NULL)"));
  // The file keeps its size and its count of 2, but the addresses stay zero because there is
  // nothing to fill them from.
  Bytes want (13 + 6, 0);
  put_str (want, 0, "SEARCHSV");
  want[8] = 1;
  put16 (want, 10, 2);
  want[12] = 1;
  EXPECT_TRUE (same_bytes (search, want));

  // Emptied so that the assertion of the second writer is counted alone.
  log.clear ();
  Bytes scan = scandata_of_disc (disc.obj);
  EXPECT_EQ (log.at (VCD_LOG_ASSERT).size (), 1u);
  EXPECT_TRUE (
    log.contains (VCD_LOG_ASSERT, "(_get_scandata_table): assertion failed: (aps_node != NULL)"));
  // The index record for track 2 is complete, with offset 3 leading just past itself; the two
  // points behind it stay zero.
  EXPECT_EQ (Bytes (scan.begin () + 21, scan.end ()), (Bytes { 2, 0, 3, 0, 0, 0, 0, 0, 0 }));
}

TEST (FilesScan, SumOfPlayingTimes)
{
  Disc disc (VCD_TYPE_SVCD);
  disc.sequence ("a", 1.5);
  disc.sequence ("b", 2.25);
  LogCapture log;
  // The second argument is how many sequences from the start to add up, so 0 gives 0.
  EXPECT_DOUBLE_EQ (_sum_playing_times (disc.obj, 0), 0);
  EXPECT_DOUBLE_EQ (_sum_playing_times (disc.obj, 1), 1.5);
  EXPECT_DOUBLE_EQ (_sum_playing_times (disc.obj, 2), 3.75);
  EXPECT_TRUE (log.messages ().empty ());
  // Asking for more sequences than there are gives the full sum, with a warning.
  EXPECT_DOUBLE_EQ (_sum_playing_times (disc.obj, 3), 3.75);
  EXPECT_EQ (log.at (VCD_LOG_WARN), std::vector<std::string> { "internal error..." });
}

TEST (FilesScan, NoSequencesInScandata)
{
  Disc disc (VCD_TYPE_SVCD);
  LogCapture log;
  Bytes scan = scandata_of_disc (disc.obj);
  // With no index records the offset to the points is 0, which the writer rejects.
  EXPECT_TRUE (
    log.contains (VCD_LOG_ASSERT, "((_begin_offset % sizeof (msf_t) == 0) && _begin_offset > 0)"));
  // The fixed part remains when no sequence adds to it.
  EXPECT_EQ (scan.size (), 18u);
}
