/* Disc-information queries and playback-control navigation, over control
   files held in memory: hand-made ones that show one border each, and the
   ones the control-file writers compose for a whole disc. */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/memory_vcd.h"
#include "fixtures/vcd_disc.h"
#include "info.h"
#include "info_private.h"
#include "pbc.h"
#include "support.h"

namespace {

using fixture::Bytes;

// Owns one opened object and closes it at the end of the scope. The conversion operator lets an
// Obj stand directly in calls that take a vcdinfo_obj_t pointer; keep one Obj per object, since
// the destructor closes it.
struct Obj {
  vcdinfo_obj_t *obj;
  explicit Obj (const fixture::MemoryVcdFiles &f) : obj (fixture::memory_vcd (f)) {}
  ~Obj () { vcdinfo_close (obj); }
  operator vcdinfo_obj_t * () const { return obj; }
};

// The plain VCD 2.0 disc that many tests start from: entries 0 and 1 in track 2 at sectors 100 and
// 200, entry 2 in track 3 at sector 300. It has no LOT, PSD or TRACKS data; tests patch the
// returned copy before opening it.
fixture::MemoryVcdFiles vcd2_files ()
{
  fixture::MemoryVcdFiles f;
  f.info = fixture::info_sector ("VIDEO_CD", 2, 0);
  f.entries = fixture::entries_sector ({ { 2, 100 }, { 2, 200 }, { 3, 300 } });
  return f;
}

/* ---- play-item numbers ---- */

TEST (Info, ClassifyItemidBorders)
{
  // Each row sits on a border of a range. Within a range num counts from its base: item 99 is
  // sequence 99 - 1 = 98, item 599 is entry 599 - 100 = 499, item 2979 is segment 2979 - 1000 =
  // 1979. Items 0 and 1 and the spare ranges keep the item number itself as num.
  struct Case {
    uint16_t item;
    vcdinfo_item_enum_t type;
    uint16_t num;
  } cases[] = {
    { 0, VCDINFO_ITEM_NOTHING, 0 },      { 1, VCDINFO_ITEM_NOTHING, 1 },
    { 2, VCDINFO_ITEM_SEQUENCE, 1 },     { 99, VCDINFO_ITEM_SEQUENCE, 98 },
    { 100, VCDINFO_ITEM_ENTRY, 0 },      { 599, VCDINFO_ITEM_ENTRY, 499 },
    { 600, VCDINFO_ITEM_SPARE, 600 },    { 999, VCDINFO_ITEM_SPARE, 999 },
    { 1000, VCDINFO_ITEM_SEGMENT, 0 },   { 2979, VCDINFO_ITEM_SEGMENT, 1979 },
    { 2980, VCDINFO_ITEM_SPARE2, 2980 }, { 0xFFFF, VCDINFO_ITEM_SPARE2, 0xFFFF },
  };
  for (const Case &c : cases)
    {
      vcdinfo_itemid_t r;
      vcdinfo_classify_itemid (c.item, &r);
      EXPECT_EQ (r.type, c.type) << c.item;
      EXPECT_EQ (r.num, c.num) << c.item;
    }
}

TEST (Info, ItemDescriptions)
{
  struct Case {
    uint16_t item;
    const char *text;
  } cases[] = {
    { 2, "SEQUENCE[0] (0x0002)" }, { 1001, "SEGMENT[1] (0x03e9)" }, { 101, "ENTRY[1] (0x0065)" },
    { 700, "spare id (0x02bc)" },  { 3000, "spare id2 (0x0bb8)" },  { 0, "play nothing (0x0000)" },
  };
  for (const Case &c : cases)
    EXPECT_STREQ (vcdinfo_item_description (c.item), c.text);
}

TEST (Info, DescriptionRingHoldsSixteen)
{
  // The returned text lives in a shared ring of buffers. This call and the 15 in the loop fill
  // sixteen of them, so the first text is still whole after the loop.
  const char *first = vcdinfo_item_description (2);
  std::vector<const char *> later;
  for (int i = 0; i < 15; i++)
    later.push_back (vcdinfo_item_description (100));
  EXPECT_STREQ (first, "SEQUENCE[0] (0x0002)");
  // The seventeenth call reuses the oldest buffer, so the pointer held in first now shows the new
  // text. Callers must copy a description they want to keep.
  vcdinfo_item_description (1000);
  EXPECT_STREQ (first, "SEGMENT[0] (0x03e8)");
}

/* ---- text and time ---- */

TEST (Info, StripTrail)
{
  EXPECT_STREQ (vcdinfo_strip_trail ("abc  ", 5), "abc");
  EXPECT_STREQ (vcdinfo_strip_trail ("     ", 5), "");
  // The length cuts before the blanks are stripped: the first five characters are "a b" and two
  // blanks, and the blank inside stays.
  EXPECT_STREQ (vcdinfo_strip_trail ("a b  xyz", 5), "a b");
  // A terminator before the given length ends the text, so the bytes behind it are not read.
  EXPECT_STREQ (vcdinfo_strip_trail ("ab", 5), "ab");
}

TEST (Info, StripTrailOfTooLongAFieldIsAnAssertion)
{
  LogCapture log;
  std::string text (2000, 'x');
  // The assertion is logged and the call goes on with a shortened text: 1023 characters plus the
  // terminator make 1024 bytes.
  EXPECT_EQ (strlen (vcdinfo_strip_trail (text.c_str (), 1500)), 1023u);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "n < 1024"));
}

TEST (Info, IncMsf)
{
  struct Case {
    // Minutes, seconds and frames are plain binary here, not BCD. Frame 74 is the last of a second
    // and second 59 the last of a minute, so 0:59:74 carries twice to 1:0:0. Minutes have no wrap
    // at 99.
    uint8_t in[3], out[3];
  } cases[] = {
    { { 0, 59, 74 }, { 1, 0, 0 } },
    { { 0, 0, 0 }, { 0, 0, 1 } },
    { { 0, 10, 74 }, { 0, 11, 0 } },
    { { 99, 59, 74 }, { 100, 0, 0 } },
  };
  for (const Case &c : cases)
    {
      uint8_t m = c.in[0], s = c.in[1], f = c.in[2];
      vcdinfo_inc_msf (&m, &s, &f);
      EXPECT_EQ (m, c.out[0]);
      EXPECT_EQ (s, c.out[1]);
      EXPECT_EQ (f, c.out[2]);
    }
}

TEST (Info, WaitTimes)
{
  // Codes up to 60 are seconds. Above that each step is worth ten: 61 gives 60 + 1 x 10 = 70 and
  // 254 gives 60 + 194 x 10 = 2000. Code 255 stands for an endless wait and is answered with -1.
  const std::pair<uint8_t, int> cases[] = {
    { 0, 0 }, { 60, 60 }, { 61, 70 }, { 254, 2000 }, { 255, -1 }
  };
  for (auto &c : cases)
    EXPECT_EQ (vcdinf_get_wait_time (c.first), c.second) << int (c.first);
}

/* ---- volume and null objects ---- */

TEST (Info, VolumeFields)
{
  auto f = vcd2_files ();
  // The album field is 16 bytes padded with blanks, which the getter strips.
  scn::put (f.info, 10, "MY ALBUM        ");
  fixture::put_be16 (f.info, 26, 3);
  fixture::put_be16 (f.info, 28, 2);
  fixture::put_be16 (f.info, 52, 7);
  f.info[51] = 8;
  Obj o (f);
  EXPECT_STREQ (vcdinfo_get_album_id (o), "MY ALBUM");
  EXPECT_EQ (vcdinfo_get_volume_count (o), 3u);
  EXPECT_EQ (vcdinfo_get_volume_num (o), 2u);
  EXPECT_EQ (vcdinfo_get_num_LIDs (o), 7u);
  EXPECT_EQ (vcdinfo_get_offset_mult (o), 8u);
  EXPECT_STREQ (vcdinfo_get_vcd_type_name (o), "VCD 2.0");
  EXPECT_FALSE (vcdinfo_has_pbc (o));
}

TEST (Info, NullObjectAnswers)
{
  EXPECT_EQ (vcdinfo_get_source (nullptr), nullptr);
  EXPECT_EQ (vcdinfo_get_vcd_type (nullptr), VCD_TYPE_INVALID);
  EXPECT_STREQ (vcdinfo_get_vcd_type_name (nullptr), "*Uninitialized*");
  EXPECT_FALSE (vcdinfo_has_xa (nullptr));
  EXPECT_EQ (vcdinfo_get_album_id (nullptr), nullptr);
  EXPECT_EQ (vcdinfo_get_volume_id (nullptr), nullptr);
  EXPECT_EQ (vcdinfo_get_entry_lsn (nullptr, 0), VCDINFO_NULL_LSN);
  EXPECT_EQ (vcdinfo_get_track_of_entry (nullptr, 0), VCDINFO_INVALID_TRACK);
  EXPECT_EQ (vcdinfo_get_num_tracks (nullptr), 0);
  EXPECT_EQ (vcdinfo_get_track_lsn (nullptr, 1), VCDINFO_NULL_LSN);
  // The nines show that a failing call, which answers 1, leaves the caller's minute untouched.
  uint8_t m = 9, s = 9, fr = 9;
  EXPECT_EQ (vcdinfo_get_track_msf (nullptr, 1, &m, &s, &fr), 1);
  EXPECT_EQ (m, 9);
  EXPECT_EQ (vcdinfo_get_track_audio_type (nullptr, 1), 4u);
  EXPECT_EQ (vcdinfo_get_seg_video_type (nullptr, 0), 8u);
  EXPECT_STREQ (vcdinfo_get_video_type_name (nullptr, 0), "INVALID ENTRY");
  EXPECT_STREQ (vcdinfo_get_ogt_name (nullptr, 0), "INVALID ENTRY");
  EXPECT_EQ (vcdinfo_get_offset_mult (nullptr), 0xFFFFu);
  EXPECT_EQ (vcdinfo_lid_get_itemid (nullptr, 1), VCDINFO_INVALID_ITEMID);
  EXPECT_EQ (vcdinfo_get_default_offset (nullptr, 1), VCDINFO_INVALID_OFFSET);
  EXPECT_EQ (vcdinf_pld_get_lid (nullptr), 0x8000);
  EXPECT_EQ (vcdinf_psd_get_bsn (nullptr), 200u);
  EXPECT_TRUE (vcdinf_psd_get_lid_rejected (nullptr));
  EXPECT_EQ (vcdinf_psd_get_offset (nullptr, 0), 0xFFFF);
  EXPECT_EQ (vcdinf_get_num_entries (nullptr), 0u);
  EXPECT_EQ (vcdinf_get_psd_size (nullptr), 0u);
}

/* ---- entry points ---- */

TEST (Info, LsnGetEntryBorders)
{
  auto f = vcd2_files ();
  Obj o (f);
  // The answer is the last entry that starts at or before the sector: 199 still belongs to entry
  // 0, 200 to entry 1. A sector before the first entry, such as 50, also gives 0, so that answer
  // alone does not prove the sector lies in an entry.
  const std::pair<lsn_t, unsigned> cases[] = { { 50, 0 },  { 100, 0 }, { 150, 0 }, { 199, 0 },
                                               { 200, 1 }, { 250, 1 }, { 300, 2 }, { 350, 2 } };
  for (auto &c : cases)
    EXPECT_EQ (vcdinfo_lsn_get_entry (o, c.first), c.second) << c.first;
}

TEST (Info, EntrySectorCountAcrossATrack)
{
  auto f = vcd2_files ();
  Obj o (f);
  EXPECT_EQ (vcdinfo_get_num_entries (o), 3u);
  EXPECT_EQ (vcdinfo_get_entry_lsn (o, 1), 200);
  // An LBA is the LSN plus the 150 sectors of the lead pregap: 200 + 150 = 350.
  EXPECT_EQ (vcdinfo_get_entry_lba (o, 1), 350);
  // The object's getter counts MPEG tracks from 1 and so skips the disc's first track, while the
  // vcdinf_ getter below gives the track number as ENTRIES stores it: 3 - 1 = 2.
  EXPECT_EQ (vcdinfo_get_track_of_entry (o, 2), 2);
  EXPECT_EQ (vcdinf_get_track_of_entry (o.obj->entries, 2), 3);
  EXPECT_EQ (vcdinfo_get_entry_sect_count (o, 0), 100u);
  // Entry 2 opens a new track, so a pregap of 150 sectors is taken off as well. The three numbers
  // are unsigned, and with entries this close the expected value wraps around zero.
  EXPECT_EQ (vcdinfo_get_entry_sect_count (o, 1), 300u - 150u - 200u);
  // Index 3 is one past the last entry, which yields no sectors here and no address below.
  EXPECT_EQ (vcdinfo_get_entry_sect_count (o, 3), 0u);
  EXPECT_EQ (vcdinfo_get_entry_msf (o, 3), nullptr);
}

/* ENTRIES counting more than its 500 slots reads only the slots. */
TEST (Info, EntryCountBeyondTheSectorIsBounded)
{
  auto f = vcd2_files ();
  fixture::put_be16 (f.entries, 10, 0xFFFF);
  Obj o (f);
  EXPECT_EQ (vcdinfo_get_num_entries (o), 500u);
  EXPECT_NE (vcdinfo_get_entry_msf (o, 499), nullptr);
  EXPECT_EQ (vcdinfo_get_entry_msf (o, 500), nullptr);
  // No value is checked: the call has to come to an end inside the 500 slots although the sector
  // lies past the real entries.
  vcdinfo_lsn_get_entry (o, 1000000);
}

/* ---- segment units ---- */

TEST (Info, SegmentContent)
{
  auto f = vcd2_files ();
  /* PAL motion with stereo, a PAL still continued, an NTSC still with
     subtitles, a reserved video type */
  const Bytes content = { 0x1E, 0x34, 0x84, 0xD0 };
  // Segments start at sector 1000 and the count goes to byte 54. Each content byte packs audio in
  // bits 0-1, video in bits 2-4, the continued flag in bit 5 and subtitles in bits 6-7. 0x1E is
  // audio 2 and video 7; 0x34 is video 5 with the flag set; 0x84 is video 1 and subtitles 2.
  fixture::put_msf (f.info, 48, 1000);
  fixture::put_be16 (f.info, 54, 4);
  memcpy (f.info.data () + 56, content.data (), content.size ());
  Obj o (f);
  EXPECT_EQ (vcdinfo_get_num_segments (o), 4u);
  // A segment unit is 150 sectors long, so unit 1 starts at 1000 + 150 = 1150, and its LBA is
  // another 150 higher.
  EXPECT_EQ (vcdinfo_get_seg_lsn (o, 1), 1150);
  EXPECT_EQ (vcdinfo_get_seg_lba (o, 1), 1300);
  const msf_t *msf = vcdinfo_get_seg_msf (o, 0);
  ASSERT_NE (msf, nullptr);
  // The fields of the address are BCD, which is why 15 seconds compare equal to 0x15.
  EXPECT_EQ (msf->s, 0x15); /* frame 1150: 00:15:25 */
  EXPECT_EQ (msf->f, 0x25);
  // Four segments have the indexes 0 to 3; index 4 gets the null sector here and the invalid names
  // and false flag further down.
  EXPECT_EQ (vcdinfo_get_seg_lsn (o, 4), VCDINFO_NULL_LSN);
  EXPECT_EQ (vcdinfo_get_seg_audio_type (o, 0), 2u);
  EXPECT_STREQ (vcdinfo_get_audio_type_name (o, 2), "stereo");
  EXPECT_STREQ (vcdinfo_get_video_type_name (o, 0), "PAL motion");
  EXPECT_FALSE (vcdinfo_get_seg_continue (o, 0));
  EXPECT_TRUE (vcdinfo_get_seg_continue (o, 1));
  EXPECT_STREQ (vcdinfo_get_video_type_name (o, 1), "PAL still");
  EXPECT_STREQ (vcdinfo_get_ogt_name (o, 2), "0 & 1 available");
  EXPECT_STREQ (vcdinfo_get_video_type_name (o, 3), "reserved (0x4)");
  EXPECT_STREQ (vcdinfo_get_ogt_name (o, 3), "all 4 available");
  EXPECT_STREQ (vcdinfo_get_video_type_name (o, 4), "INVALID ENTRY");
  EXPECT_FALSE (vcdinfo_get_seg_continue (o, 4));

  uint16_t w = 0, h = 0;
  vcdinfo_get_seg_resolution (o, 0, &w, &h);
  EXPECT_EQ (w, 352);
  EXPECT_EQ (h, 288);
  vcdinfo_get_seg_resolution (o, 1, &w, &h);
  EXPECT_EQ (w, 704);
  EXPECT_EQ (h, 576);
  vcdinfo_get_seg_resolution (o, 2, &w, &h);
  EXPECT_EQ (w, 704);
  EXPECT_EQ (h, 480);
}

TEST (Info, ResolutionByDiscType)
{
  struct Case {
    const char *sig;
    uint8_t version, tag, content;
    uint16_t w, h; /* 0: nothing stored */
  } cases[] = {
    { "VIDEO_CD", 1, 0, 0x0C, 352, 240 }, /* NTSC motion on VCD 1.0 */
    { "VIDEO_CD", 1, 0, 0x1C, 352, 240 }, /* PAL motion on VCD 1.0 too */
    { "VIDEO_CD", 1, 1, 0x0C, 352, 240 }, /* NTSC motion on VCD 1.1 */
    { "VIDEO_CD", 2, 0, 0x00, 352, 288 }, /* no video on VCD 2.0 */
    { "SUPERVCD", 1, 0, 0x1C, 0, 0 },     /* motion on SVCD: nothing */
    { "SUPERVCD", 1, 0, 0x18, 352, 288 }, /* hi-res PAL still on SVCD */
  };
  for (const Case &c : cases)
    {
      fixture::MemoryVcdFiles f;
      f.info = fixture::info_sector (c.sig, c.version, c.tag);
      fixture::put_be16 (f.info, 54, 1);
      f.info[56] = c.content;
      Obj o (f);
      // Starting from zero makes an untouched output visible: the row for motion on SVCD expects 0
      // by 0 because the call stores nothing. The video bits choose the case, so 0x1C is type 7
      // and 0x18 is type 6.
      uint16_t w = 0, h = 0;
      vcdinfo_get_seg_resolution (o, 0, &w, &h);
      EXPECT_EQ (w, c.w) << c.sig << " " << int (c.content);
      EXPECT_EQ (h, c.h) << c.sig << " " << int (c.content);
    }
}

TEST (Info, AudioNamesAndChannels)
{
  // The three tables run in step and are indexed by the numeric disc type from 1 to 5; slot 0 is
  // padding. Signature, version and tag together select the type, since three of the rows share
  // one signature.
  const char *types[] = { nullptr, "VIDEO_CD", "VIDEO_CD", "VIDEO_CD", "SUPERVCD", "HQ-VCD  " };
  const uint8_t versions[] = { 0, 1, 1, 2, 1, 1 }, tags[] = { 0, 0, 1, 0, 0, 1 };
  // Rows are disc types and columns audio types 0 to 4. Audio type 2 on row 3 is one channel but
  // on row 4 two, so the count cannot be read from the audio type alone.
  const unsigned channels[6][5] = { { 0, 0, 0, 0, 0 }, { 1, 1, 1, 1, 1 }, { 1, 1, 1, 1, 1 },
                                    { 0, 1, 1, 2, 0 }, { 0, 1, 2, 1, 0 }, { 0, 1, 2, 1, 0 } };
  for (int t = 1; t <= 5; t++)
    {
      fixture::MemoryVcdFiles f;
      f.info = fixture::info_sector (types[t], versions[t], tags[t]);
      Obj o (f);
      // Stops the test if the disc was recognised as another type, as the table row would then
      // describe the wrong disc.
      ASSERT_EQ (vcdinfo_get_vcd_type (o), vcd_type_t (t));
      // Audio type 5 lies past the columns, so the expectation uses 0 there instead of indexing
      // the table.
      for (unsigned a = 0; a <= 5; a++)
        EXPECT_EQ (vcdinfo_audio_type_num_channels (o, a), a <= 4 ? channels[t][a] : 0u) << t << a;
      EXPECT_STREQ (vcdinfo_get_audio_type_name (o, 4), "invalid");
    }
  fixture::MemoryVcdFiles f;
  f.info = fixture::info_sector ("SUPERVCD", 1, 0);
  Obj o (f);
  EXPECT_STREQ (vcdinfo_get_audio_type_name (o, 3), "1 multi-channel stream (surround sound)");
  EXPECT_STREQ (vcdinfo_get_audio_type_name (nullptr, 1), "invalid");
  EXPECT_EQ (vcdinfo_audio_type_num_channels (nullptr, 1), 0u);
}

TEST (Info, TrackAudioTypeFromTracksSvd)
{
  fixture::MemoryVcdFiles f;
  f.info = fixture::info_sector ("SUPERVCD", 1, 0);
  f.tracks = Bytes (2048, 0);
  scn::put (f.tracks, 0, "TRACKSVD");
  // With two tracks counted here, their content bytes sit at 17 and 18. The low two bits are the
  // audio type: 0x0F gives 3 and 0x0D gives 1.
  f.tracks[10] = 2;
  f.tracks[17] = 0x0F; /* track 1: audio type 3 */
  f.tracks[18] = 0x0D; /* track 2: audio type 1 */
  Obj o (f);
  EXPECT_EQ (vcdinfo_get_track_audio_type (o, 1), 3u);
  EXPECT_EQ (vcdinfo_get_track_audio_type (o, 2), 1u);
  // This disc has no TRACKS data, and the answer is then 0 rather than the 4 that a null object
  // gets.
  fixture::MemoryVcdFiles plain = vcd2_files ();
  Obj p (plain);
  EXPECT_EQ (vcdinfo_get_track_audio_type (p, 1), 0u);
}

/* ---- playback control by hand ---- */

/* A PSD under construction, and the LOT that names LIDs in it. */
struct Pbc {
  Bytes psd;
  // One big-endian word per LID, at byte 2 x LID. All bits set marks a LID as unused, so only
  // those named through lid() lead anywhere.
  Bytes lot = Bytes (65536, 0xFF);
  Pbc () { fixture::put_be16 (lot, 0, 0); }

  /* A descriptor at byte position `pos' (a multiple of 8). */
  void at (size_t pos, const Bytes &d)
  {
    // The PSD grows in steps of 8 bytes, because offsets count in units of 8. A play list of 14
    // bytes at position 0 extends it to 16, and the next descriptor can start there with offset 2.
    // Bytes already written are overwritten where a new descriptor overlaps them.
    if (psd.size () < pos + d.size ())
      psd.resize ((pos + d.size () + 7) / 8 * 8, 0);
    std::copy (d.begin (), d.end (), psd.begin () + pos);
  }
  void lid (unsigned n, unsigned offset) { fixture::put_be16 (lot, 2 * n, offset); }

  // Builds a play list of 14 bytes plus two for each item. The links are offsets in units of 8 and
  // not byte positions, and 0xFFFF disables one. Bytes 10 and 11 stay zero; the wait is 5 and the
  // autowait code 62.
  static Bytes play (unsigned lid, unsigned prev, unsigned next, unsigned ret,
                     std::vector<unsigned> items = {})
  {
    Bytes d (14 + 2 * items.size (), 0);
    d[0] = 0x10;
    d[1] = uint8_t (items.size ());
    fixture::put_be16 (d, 2, lid);
    fixture::put_be16 (d, 4, prev);
    fixture::put_be16 (d, 6, next);
    fixture::put_be16 (d, 8, ret);
    d[12] = 5;
    d[13] = 62;
    for (size_t i = 0; i < items.size (); i++)
      fixture::put_be16 (d, 14 + 2 * i, items[i]);
    return d;
  }

  // Fields of a selection list, with defaults that disable the four links and the timeout and wait
  // without end, so a test sets just what it is about. Type 0x18 is the plain form; a list with
  // areas needs type 0x1A, which the caller sets.
  struct Selection {
    unsigned lid = 0, bsn = 1, item = 0;
    unsigned prev = 0xFFFF, next = 0xFFFF, ret = 0xFFFF, def = 0xFFFF, timeout = 0xFFFF;
    uint8_t type = 0x18, flags = 0, wait = 255, loop = 1;
    std::vector<unsigned> offsets;
    std::vector<Bytes> areas; /* one per selection, when given */
  };
  static Bytes selection (const Selection &s)
  {
    const size_t nos = s.offsets.size ();
    // The plain form is 20 bytes plus two per offset. With areas come 16 bytes for four key areas
    // and four more per selection: two selections take 24 bytes plain and 36 + 12 = 48 with areas.
    Bytes d (s.areas.empty () ? 20 + 2 * nos : 36 + 6 * nos, 0);
    d[0] = s.type;
    d[1] = s.flags;
    d[2] = uint8_t (nos);
    d[3] = uint8_t (s.bsn);
    fixture::put_be16 (d, 4, s.lid);
    fixture::put_be16 (d, 6, s.prev);
    fixture::put_be16 (d, 8, s.next);
    fixture::put_be16 (d, 10, s.ret);
    fixture::put_be16 (d, 12, s.def);
    fixture::put_be16 (d, 14, s.timeout);
    d[16] = s.wait;
    d[17] = s.loop;
    fixture::put_be16 (d, 18, s.item);
    for (size_t i = 0; i < nos; i++)
      fixture::put_be16 (d, 20 + 2 * i, s.offsets[i]);
    // The selection areas follow the offsets and the key areas, hence 20 + 2 x nos + 16. The key
    // areas are left at zero.
    for (size_t i = 0; i < s.areas.size (); i++)
      std::copy (s.areas[i].begin (), s.areas[i].end (), d.begin () + 36 + 2 * nos + 4 * i);
    return d;
  }
  // An end list is 8 bytes long, the smallest descriptor here, and has no links to follow.
  static Bytes end () { return Bytes ({ 0x1F, 0, 0, 0, 0, 0, 0, 0 }); }

  fixture::MemoryVcdFiles files () const
  {
    fixture::MemoryVcdFiles f = vcd2_files ();
    // The walk checks offsets against this size, so it has to match the bytes built; the offset
    // multiplier 8 is stored beside it.
    fixture::put_be32 (f.info, 44, uint32_t (psd.size ()));
    f.info[51] = 8;
    f.lot = lot;
    f.psd = psd;
    return f;
  }
};

// Copies the records out so that tests can index them. An absent list gives an empty vector, the
// same as an empty one.
std::vector<vcdinfo_psd_offset_t> records (CdioList_t *list)
{
  std::vector<vcdinfo_psd_offset_t> out;
  for (CdioListNode_t *n = list ? _cdio_list_begin (list) : nullptr; n;
       n = _cdio_list_node_next (n))
    out.push_back (*static_cast<vcdinfo_psd_offset_t *> (_cdio_list_node_data (n)));
  return out;
}

TEST (InfoPbc, PlayListsLinkingEachOtherAreVisitedOnce)
{
  LogCapture log;
  Pbc p;
  p.at (0, Pbc::play (1, 0xFFFF, 2, 0xFFFF));
  // Links back to offset 0 three times, which would loop forever if visited offsets were not
  // remembered.
  p.at (16, Pbc::play (2, 0, 0, 0));
  p.lid (1, 0);
  Obj o (p.files ());
  EXPECT_TRUE (vcdinfo_visit_lot (o, false));
  auto r = records (vcdinfo_get_offset_list (o));
  ASSERT_EQ (r.size (), 2u);
  EXPECT_EQ (r[0].lid, 1);
  EXPECT_TRUE (r[0].in_lot);
  EXPECT_EQ (r[1].lid, 2);
  // LID 2 has no LOT word; the list is found through the link alone and keeps the number in its
  // own descriptor.
  EXPECT_FALSE (r[1].in_lot);
  EXPECT_EQ (r[1].offset, 2);
  EXPECT_EQ (_cdio_list_length (vcdinfo_get_offset_x_list (o)), 0u);
  EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
}

TEST (InfoPbc, ListsReachedOnlyByLinksAreNumberedAfterTheLot)
{
  LogCapture log;
  Pbc p;
  Pbc::Selection hidden;
  hidden.offsets = { 0 };
  p.at (0, Pbc::play (1, 0xFFFF, 5, 0xFFFF)); /* next: the selection at 40 */
  // No LOT word and no link names this list at offset 2, so the walk does not find it and its
  // description below is a question mark.
  p.at (16, Pbc::end ());
  p.at (24, Pbc::play (2, 0xFFFF, 0xFFFF, 0xFFFF));
  p.at (40, Pbc::selection (hidden)); /* own LID field 0 */
  p.lid (1, 0);
  p.lid (2, 3);
  Obj o (p.files ());
  EXPECT_TRUE (vcdinfo_visit_lot (o, false));
  auto r = records (vcdinfo_get_offset_list (o));
  ASSERT_EQ (r.size (), 3u);
  EXPECT_EQ (r[2].offset, 5);
  // The descriptor's own LID field is 0, so the list takes the number after the highest LID of the
  // LOT, 2 + 1 = 3.
  EXPECT_EQ (r[2].lid, 3);
  EXPECT_STREQ (vcdinfo_offset_description (o, 5, false), "LID[3] @0x0005");
  // The three values from 0xFFFD up are codes and not positions; each has a text of its own and is
  // not looked up.
  EXPECT_STREQ (vcdinfo_offset_description (o, 2, false), "? @0x0002");
  EXPECT_STREQ (vcdinfo_offset_description (o, 0xFFFD, false), "multi_def_no_num");
  EXPECT_STREQ (vcdinfo_offset_description (o, 0xFFFE, false), "multi-default");
  EXPECT_STREQ (vcdinfo_offset_description (o, 0xFFFF, false), "disabled");
}

TEST (InfoPbc, OutOfRangeAndCorruptDescriptors)
{
  LogCapture log;
  Pbc p;
  Pbc::Selection s;
  s.lid = 1;
  s.offsets = { 3, 100 }; /* 100 x 8 = 800 >= 32 */
  p.at (0, Pbc::selection (s));
  // Type 0x20 is no known descriptor. It sits at byte 24, offset 3, straight after the 24-byte
  // selection list, and brings the PSD to 32 bytes.
  p.at (24, Bytes ({ 0x20, 0, 0, 0, 0, 0, 0, 0 }));
  p.lid (1, 0);
  Obj o (p.files ());
  EXPECT_FALSE (vcdinfo_visit_lot (o, false));
  // The offsets are followed in order, so the bad type is met before the offset out of range.
  // Either makes the walk fail, yet it goes on to the remaining links.
  EXPECT_EQ (
    log.at (VCD_LOG_WARN),
    std::vector<std::string> ({ "corrupt PSD???????", "psd offset out of range (800 >= 32)" }));
  auto r = records (vcdinfo_get_offset_list (o));
  // The good list stays recorded although the walk as a whole failed.
  ASSERT_EQ (r.size (), 1u);
  EXPECT_EQ (r[0].descriptor_type, 0x18);
}

/* Nothing walked, nothing listed: the lists stay absent. */
TEST (InfoPbc, LotPointingPastThePsdLeavesNoLists)
{
  LogCapture log;
  Pbc p;
  p.at (0, Pbc::end ());
  p.lid (1, 100);
  Obj o (p.files ());
  EXPECT_FALSE (vcdinfo_visit_lot (o, false));
  EXPECT_EQ (log.at (VCD_LOG_WARN),
             std::vector<std::string> ({ "psd offset out of range (800 >= 8)" }));
  EXPECT_EQ (vcdinfo_get_offset_list (o), nullptr);
  EXPECT_EQ (vcdinfo_get_offset_x_list (o), nullptr);
  EXPECT_EQ (vcdinfo_offset_lookup (o, 100), nullptr);
  EXPECT_STREQ (vcdinfo_offset_description (o, 100, false), "? @0x0064");
}

/* A selection list at the very end of the PSD whose NOS runs past it:
   the offsets past the file read as zeros, the walk stays inside. */
TEST (InfoPbc, SelectionCountRunningPastThePsd)
{
  LogCapture log;
  Pbc p;
  Pbc::Selection s;
  s.lid = 1;
  s.offsets = { 0 };
  Bytes d = Pbc::selection (s);
  d[2] = 255;
  p.psd.assign (2048, 0);
  // The 22 bytes end at 2046, just inside the file. The claimed last offset would be at 2024 + 20
  // + 2 x 254 = 2552, well past it.
  std::copy (d.begin (), d.end (), p.psd.begin () + 2024);
  p.lid (1, 2024 / 8);
  Obj o (p.files ());
  EXPECT_FALSE (vcdinfo_visit_lot (o, false)); /* offset 0 holds no descriptor */
  EXPECT_EQ (
    vcdinf_psd_get_offset (reinterpret_cast<const vcdinf_sld_t *> (o.obj->psd + 2024), 254), 0);
  EXPECT_EQ (vcdinfo_get_area_selection (o, 1, 1, 1, 2, 2), -2);
}

TEST (InfoPbc, LotLidDisagreeingWithTheDescriptorWarns)
{
  LogCapture log;
  Pbc p;
  p.at (0, Pbc::play (5, 0xFFFF, 0xFFFF, 0xFFFF));
  p.at (16, Pbc::play (2, 0xFFFF, 0xFFFF, 0xFFFF));
  // LIDs 1 and 2 share one offset and LIDs 3 and 4 another, so four LOT words lead to two records.
  p.lid (1, 0);
  p.lid (2, 0);
  p.lid (3, 2);
  p.lid (4, 2);
  Obj o (p.files ());
  EXPECT_TRUE (vcdinfo_visit_lot (o, false));
  EXPECT_TRUE (log.contains (VCD_LOG_WARN, "LOT entry assigned LID 1, but descriptor has LID 5"));
  auto r = records (vcdinfo_get_offset_list (o));
  ASSERT_EQ (r.size (), 2u);
  /* the last LOT word naming an offset wins */
  EXPECT_EQ (r[0].lid, 2);
  EXPECT_EQ (r[1].lid, 4);
}

TEST (InfoPbc, EqualLidsAreWarnedAndOrderedByOffset)
{
  LogCapture log;
  vcdinfo_psd_offset_t a = { 0x10, 3, 9, true, false }, b = { 0x10, 3, 2, true, false };
  // With equal LIDs the offsets decide, 9 against 2, which keeps the sort order definite.
  EXPECT_GT (vcdinf_lid_compare (&a, &b), 0);
  EXPECT_TRUE (log.contains (VCD_LOG_WARN, "LID 3 at offset 9 has same nunber as LID of offset 2"));
  vcdinfo_psd_offset_t none = { 0x10, 0, 1, false, false };
  // A record without a LID sorts behind each numbered one, whichever side it is on. Lists to be
  // numbered later thus end up after the rest.
  EXPECT_LT (vcdinf_lid_compare (&a, &none), 0);
  EXPECT_GT (vcdinf_lid_compare (&none, &a), 0);
}

TEST (InfoPbc, SelectionNumbers)
{
  LogCapture log;
  Pbc p;
  Pbc::Selection s;
  s.lid = 1;
  s.bsn = 1;
  // The list takes 26 bytes, rounded up to 32, so the offsets 4, 6 and 8 name bytes 32, 48 and 64.
  s.offsets = { 4, 6, 8 };
  p.at (0, Pbc::selection (s));
  p.at (32, Pbc::play (2, 0xFFFF, 0xFFFF, 0));
  p.at (48, Pbc::play (3, 0xFFFF, 0xFFFF, 0));
  p.at (64, Pbc::end ());
  p.lid (1, 0);
  Obj o (p.files ());
  EXPECT_TRUE (vcdinfo_visit_lot (o, false));
  // A selection number is turned into an index by taking off the base number: with a base of 1,
  // selection 2 reads index 1 and gives 6.
  EXPECT_EQ (vcdinfo_selection_get_offset (o, 1, 1), 4);
  EXPECT_EQ (vcdinfo_selection_get_offset (o, 1, 2), 6);
  EXPECT_EQ (vcdinfo_selection_get_offset (o, 1, 3), 8);
  // A number past the last selection is answered quietly, while one below the base number also
  // logs a warning. The empty log is checked in between to tell the two apart.
  EXPECT_EQ (vcdinfo_selection_get_offset (o, 1, 4), 0xFFFF);
  EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
  EXPECT_EQ (vcdinfo_selection_get_offset (o, 1, 0), 0xFFFF);
  EXPECT_EQ (log.at (VCD_LOG_WARN),
             std::vector<std::string> ({ "Selection number 0 too small. bsn 1" }));
  EXPECT_EQ (vcdinfo_selection_get_lid (o, 1, 2), 3);
  // Selection 3 leads to the end list, which carries no LID and was numbered after the highest
  // one, 3.
  EXPECT_EQ (vcdinfo_selection_get_lid (o, 1, 3), 4);
  // Drops the earlier warning so that the exact comparison below sees only the new one.
  log.clear ();
  EXPECT_EQ (vcdinfo_selection_get_offset (o, 2, 1), 0xFFFF);
  EXPECT_EQ (log.at (VCD_LOG_WARN),
             std::vector<std::string> (
               { "Requesting selection of LID 2 which not a selection list - type is 0x10" }));
  EXPECT_EQ (vcdinfo_get_return_offset (o, 2), 0);
  EXPECT_EQ (vcdinfo_get_return_offset (o, 1), 0xFFFF);
  EXPECT_EQ (vcdinfo_lid_get_itemid (o, 2), VCDINFO_INVALID_ITEMID);
  vcdinfo_lid_descriptor_t d;
  EXPECT_FALSE (vcdinfo_lid_lookup (o, 9, &d));
  // A failed lookup clears both pointers, so the uninitialised descriptor can be tested
  // afterwards.
  EXPECT_EQ (d.play_list, nullptr);
  EXPECT_EQ (d.selection_list, nullptr);
}

/* While the first entry point of the list's track plays, selection 1 is
   the default. */
TEST (InfoPbc, MultiDefault)
{
  LogCapture log;
  Pbc p;
  Pbc::Selection s;
  s.lid = 1;
  s.item = 2; /* track 1 */
  // The code for multi-default: the target depends on which entry is playing and is not an offset.
  s.def = 0xFFFE;
  s.offsets = { 4, 5, 7 };
  p.at (0, Pbc::selection (s));
  p.at (32, Pbc::end ());
  p.at (40, Pbc::play (3, 0xFFFF, 0xFFFF, 0xFFFF));
  p.at (56, Pbc::play (4, 0xFFFF, 0xFFFF, 0xFFFF));
  p.lid (1, 0);
  Obj o (p.files ());
  EXPECT_TRUE (vcdinfo_visit_lot (o, false));
  EXPECT_EQ (vcdinfo_get_multi_default_offset (o, 1, 0), 4);
  // Entry 1 is the second entry of the same track, so it picks selection 2 and its offset 5.
  EXPECT_EQ (vcdinfo_get_multi_default_offset (o, 1, 1), 5);
  EXPECT_EQ (vcdinfo_get_multi_default_lid (o, 1, 100), 5); /* the end list, numbered last */
  // Sector 250 lies in entry 1, whose selection has offset 5, the play list with LID 3.
  EXPECT_EQ (vcdinfo_get_multi_default_lid (o, 1, 250), 3);
  // LID 3 is a play list and so has no selections to choose from.
  EXPECT_EQ (vcdinfo_get_multi_default_offset (o, 3, 0), 0xFFFF);
}

TEST (InfoPbc, AreaSelection)
{
  LogCapture log;
  // The test looks for a debug message, which the threshold has to let through.
  vcd_log_threshold = VCD_LOG_DEBUG;
  Pbc p;
  Pbc::Selection s;
  s.lid = 1;
  s.bsn = 3;
  s.type = 0x1A;
  s.offsets = { 4, 4 };
  s.areas = { Bytes ({ 0, 0, 100, 100 }), Bytes ({ 101, 0, 255, 255 }) };
  p.at (0, Pbc::selection (s));
  // The end list covers bytes 32 to 39 of the 48-byte selection list. Those belong to the key
  // areas, which this test does not use; the selection areas begin at byte 40 and stay whole.
  p.at (32, Pbc::end ());
  p.lid (1, 0);
  Obj o (p.files ());
  EXPECT_TRUE (vcdinfo_visit_lot (o, false));
  // Points are scaled to the 0-255 grid of the areas: 176 x 255 / 352 is 127 and 10 x 255 / 240 is
  // 10, rounded down. That falls in the second area, and the base number 3 plus index 1 gives 4.
  EXPECT_EQ (vcdinfo_get_area_selection (o, 1, 176, 10, 352, 240), 4);
  EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "max x 352, max y 240, scaled x: 127, scaled y 10"));
  EXPECT_EQ (vcdinfo_get_area_selection (o, 1, 10, 10, 352, 240), 3);
  // Coordinates or limits that make no sense give -3, a LID that does not exist gives -1; neither
  // can be taken for a selection number.
  EXPECT_EQ (vcdinfo_get_area_selection (o, 1, -5, 10, 352, 240), -3);
  EXPECT_EQ (vcdinfo_get_area_selection (o, 1, 10, 10, 0, 240), -3);
  EXPECT_EQ (vcdinfo_get_area_selection (o, 7, 10, 10, 352, 240), -1);
  EXPECT_STREQ (vcdinfo_area_description (s.areas[1].data ()), "[101,  0] - [255,255]");
  const uint8_t zero[4] = {};
  EXPECT_STREQ (vcdinfo_area_description (zero), "disabled");
}

/* A chain of descriptors long enough to exhaust a recursive walk. */
TEST (InfoPbc, LongChainsDoNotExhaustTheStack)
{
  LogCapture log;
  Pbc p;
  // Next offsets run up to 32766, which is below the codes at the top of the 16-bit range.
  const unsigned n = 32767;
  p.psd.assign (n * 8, 0);
  for (unsigned i = 0; i < n; i++)
    {
      Bytes d = Pbc::end ();
      if (i + 1 < n)
        {
          // LID 0 leaves the numbering to the walk. The next link is i + 1 because each descriptor
          // takes one 8-byte unit; the first 8 bytes hold that link and cut off the return offset
          // behind it.
          Bytes pl = Pbc::play (0, 0xFFFF, i + 1, 0xFFFF);
          d.assign (pl.begin (), pl.begin () + 8);
          /* a play list of 14 bytes would overlap; the next link fits */
        }
      std::copy (d.begin (), d.end (), p.psd.begin () + 8 * i);
    }
  p.lid (1, 0);
  auto f = p.files ();
  Obj o (f);
  /* Only the first 8 bytes of each play list are its own: the return
     offset reads the next descriptor's type and NOI. */
  vcdinfo_visit_lot (o, false);
  // Overlapping bytes give extra return links into the chain, but each descriptor is still listed
  // once.
  EXPECT_EQ (_cdio_list_length (vcdinfo_get_offset_list (o)), n);
}

/* ---- the writers' control files read back ---- */

struct Written {
  scn::ScnDisc disc;
  fixture::MemoryVcdFiles files;

  explicit Written (vcd_type_t type) : disc (type) {}
};

// Runs the control-file writers over an authored disc and returns their output as in-memory files.
// The extended LOT and PSD are filled in on request; otherwise they stay empty.
fixture::MemoryVcdFiles from_writers (VcdObj *obj, bool extended_too)
{
  // Has to run first: the writers and the size queries below work from the LIDs and offsets it
  // gives the nodes.
  _vcd_pbc_layout (obj);
  fixture::MemoryVcdFiles f;
  f.info.assign (2048, 0);
  f.entries.assign (2048, 0);
  set_info_vcd (obj, f.info.data ());
  set_entries_vcd (obj, f.entries.data ());
  f.lot.assign (65536, 0);
  set_lot_vcd (obj, f.lot.data (), false);
  // Rounds up to whole sectors of 2048 bytes, so a PSD of 100 bytes gets a buffer of 2048, padded
  // with zeros.
  f.psd.assign ((get_psd_size (obj, false) + 2047) / 2048 * 2048, 0);
  set_psd_vcd (obj, f.psd.data (), false);
  if (extended_too)
    {
      f.lot_x.assign (65536, 0);
      set_lot_vcd (obj, f.lot_x.data (), true);
      f.psd_x.assign ((get_psd_size (obj, true) + 2047) / 2048 * 2048, 0);
      set_psd_vcd (obj, f.psd_x.data (), true);
      // The padding is needed for writing only; the extended PSD is handed on at its exact length.
      f.psd_x.resize (get_psd_size (obj, true));
    }
  return f;
}

TEST (InfoWritten, SvcdPlaybackControlReadsBackAsAuthored)
{
  LogCapture log;
  scn::ScnDisc d (VCD_TYPE_SVCD);
  scn::build_svcd (d);
  Obj o (from_writers (d.obj, false));
  EXPECT_EQ (vcdinfo_get_vcd_type (o), VCD_TYPE_SVCD);
  EXPECT_STREQ (vcdinfo_get_album_id (o), "ALBUM_1");
  EXPECT_EQ (vcdinfo_get_num_LIDs (o), 4u);
  EXPECT_EQ (vcdinfo_get_num_entries (o), 5u);
  EXPECT_EQ (vcdinfo_get_num_segments (o), 3u);
  EXPECT_TRUE (vcdinfo_get_seg_continue (o, 1));
  EXPECT_STREQ (vcdinfo_get_video_type_name (o, 0), "PAL still");
  EXPECT_STREQ (vcdinfo_get_video_type_name (o, 2), "NTSC motion");

  // Messages from building and opening the disc must not count as warnings of the walk.
  log.clear ();
  EXPECT_TRUE (vcdinfo_visit_lot (o, false));
  EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
  auto r = records (vcdinfo_get_offset_list (o));
  /* the rejected play list is in no LOT word and reached by no link */
  ASSERT_EQ (r.size (), 3u);
  const VcdPbcNode *nodes[] = { d.nodes[0], d.nodes[1], d.nodes[2] };
  for (int i = 0; i < 3; i++)
    {
      EXPECT_EQ (r[i].lid, nodes[i]->lid);
      // Records hold offsets in units of 8, while the nodes hold byte positions.
      EXPECT_EQ (r[i].offset * 8u, nodes[i]->psd_offset);
    }

  vcdinfo_lid_descriptor_t play;
  ASSERT_TRUE (vcdinfo_lid_lookup (o, 1, &play));
  ASSERT_NE (play.play_list, nullptr);
  EXPECT_EQ (vcdinf_pld_get_noi (play.play_list), 3u);
  EXPECT_STREQ (vcdinfo_item_description (vcdinf_pld_get_itemid (play.play_list, 0)),
                "SEQUENCE[0] (0x0002)");
  EXPECT_STREQ (vcdinfo_item_description (vcdinf_pld_get_itemid (play.play_list, 1)),
                "ENTRY[4] (0x0068)");
  EXPECT_STREQ (vcdinfo_item_description (vcdinf_pld_get_itemid (play.play_list, 2)),
                "SEGMENT[2] (0x03ea)");
  // Index 3 is past the three items and gives 0, the item number for playing nothing.
  EXPECT_EQ (vcdinf_pld_get_itemid (play.play_list, 3), 0);
  EXPECT_EQ (vcdinf_pld_get_wait_time (play.play_list), 5);
  // Long waits are stored in steps of ten seconds, so the authored value comes back rounded up: 60
  // + 2 x 10 = 80.
  EXPECT_EQ (vcdinf_pld_get_autowait_time (play.play_list), 80); /* 75 s coded to 62 */
  // The first play list has three items and takes 14 + 6 = 20 bytes, rounded up to 24, so the menu
  // behind it has offset 3.
  EXPECT_STREQ (vcdinfo_offset_description (o, vcdinf_pld_get_next_offset (play.play_list), false),
                "LID[2] @0x0003");
  EXPECT_STREQ (vcdinfo_offset_description (o, vcdinf_pld_get_prev_offset (play.play_list), false),
                "disabled");

  vcdinfo_lid_descriptor_t menu;
  ASSERT_TRUE (vcdinfo_lid_lookup (o, 2, &menu));
  const vcdinf_sld_t *sld = menu.selection_list;
  ASSERT_NE (sld, nullptr);
  EXPECT_EQ (vcdinf_psd_get_nos (sld), 2u);
  EXPECT_EQ (vcdinf_psd_get_bsn (sld), 1u);
  EXPECT_EQ (vcdinf_psd_get_lid (sld), 2);
  EXPECT_FALSE (vcdinf_psd_get_lid_rejected (sld));
  EXPECT_EQ (vcdinf_psd_get_timeout_time (sld), 10);
  EXPECT_EQ (vcdinf_psd_get_loop_count (sld), 1u);
  EXPECT_FALSE (vcdinf_psd_get_jump_timing (sld));
  EXPECT_EQ (vcdinfo_lid_get_itemid (o, 2), 1000);
  // Offset 0 is a real target, the play list at the start of the PSD, and does not mean that there
  // is no default.
  EXPECT_EQ (vcdinfo_get_default_offset (o, 2), 0);
  EXPECT_EQ (vcdinfo_selection_get_lid (o, 2, 1), 1);
  EXPECT_EQ (vcdinfo_selection_get_lid (o, 2, 2), 3);
  EXPECT_TRUE (vcdinf_psd_has_areas (sld));
  EXPECT_STREQ (vcdinfo_area_description (vcdinf_psd_get_area (sld, 0)), "[  1,  2] - [100, 50]");
  EXPECT_STREQ (vcdinfo_area_description (vcdinf_psd_get_area (sld, 1)), "disabled");
  // Key areas are kept apart from the selection areas, so index 1 is set here although selection
  // area 1 is disabled.
  EXPECT_STREQ (vcdinfo_area_description (vcdinf_psd_get_key_area (sld, 1)),
                "[ 10, 20] - [ 30, 40]");
  // Limits of 255 leave the point unscaled. It lies inside the first area, so the answer is the
  // base number, 1.
  EXPECT_EQ (vcdinfo_get_area_selection (o, 2, 50, 20, 255, 255), 1);
}

} // namespace
