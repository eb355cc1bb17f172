/* Whole-disc checks of the INFO, ENTRIES, TRACKS.SVD, SEARCH.DAT and
   SCANDATA.DAT writers: discs built by hand, every file compared byte for
   byte. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "pbc.h"
#include "support.h"
#include "vcd_obj.h"

/* Whole discs built by hand: scanned sources, records placed as the layout
   would place them, then every control file compared byte for byte. */
#include "fixtures/disc.h"

namespace scn {

// The buffer starts out as 0xAA, so a byte set_info_vcd fails to write shows up as a mismatch. The
// expected images are zero wherever nothing is put, which makes the writer answerable for all 2048
// bytes.
inline Bytes info_of (const VcdObj *obj)
{
  Bytes b (2048, 0xAA);
  set_info_vcd (obj, b.data ());
  return b;
}

inline Bytes entries_of (const VcdObj *obj)
{
  // Same 0xAA fill as in info_of: unused rows must be zeroed by the writer, not left as found.
  Bytes b (2048, 0xAA);
  set_entries_vcd (obj, b.data ());
  return b;
}

} // namespace scn

TEST (FilesScenario, SvcdInfoAndEntries)
{
  using namespace scn;
  LogCapture log;
  ScnDisc d (VCD_TYPE_SVCD);
  build_svcd (d);
  _vcd_pbc_layout (d.obj);
  // Building and layout may log messages of their own. Clearing here makes the checks at the end
  // speak for the two writers alone.
  log.clear ();

  Bytes info (2048, 0);
  put (info, 0, "SUPERVCD");
  info[8] = 1;
  info[9] = 0;
  put (info, 10, "ALBUM_1         ");
  put (info, 26, { 0x00, 0x02, 0x00, 0x01 });
  info[30] = 0x01;                          /* only track #0 is PAL */
  info[43] = 0x22;                          /* restriction 1, next volume uses lid 2 */
  put (info, 44, { 0x00, 0x00, 0x00, 96 }); /* 24 + 48 + 8 + 16 */
  put (info, 48, msf (225));
  info[51] = 8;
  put (info, 52, { 0x00, 0x04 }); /* the rejected list counts too */
  put (info, 54, { 0x00, 0x03 });
  // One byte for each of the 3 segments counted at offset 54. The still takes the first two, which
  // differ just in bit 0x20.
  put (info, 56, { 0x14, 0x34, 0x0D }); /* PAL still x2, NTSC motion + 1 audio */
  EXPECT_TRUE (same_bytes (info_of (d.obj), info));

  Bytes entries (2048, 0);
  put (entries, 0, "ENTRYVCD");
  entries[8] = 1;
  put (entries, 10, { 0x00, 0x05 });
  put (entries, 12,
       cat ({ { 0x02 },
              msf (450),
              { 0x02 },
              msf (480),
              { 0x02 },
              msf (514),
              { 0x03 },
              msf (680),
              { 0x03 },
              msf (725) }));
  EXPECT_TRUE (same_bytes (entries_of (d.obj), entries));
  // The expected rows above are made with msf, so this pins the helper itself to literal bytes. It
  // adds 150 frames and writes BCD: 514 + 150 = 664 = 8 * 75 + 64, giving 00:08:64, and 725 + 150
  // = 875 gives 00:11:50.
  EXPECT_EQ (cat ({ msf (514), msf (725) }), Bytes ({ 0x00, 0x08, 0x64, 0x00, 0x11, 0x50 }));

  EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
  EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());
  EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
}

// Checks three writers on one laid-out disc. TRACKS.SVD is held to a whole 2048-byte sector, while
// the other two have a computed size that is checked before their bytes.
TEST (FilesScenario, SvcdTracksSearchAndScandata)
{
  using namespace scn;
  LogCapture log;
  ScnDisc d (VCD_TYPE_SVCD);
  build_svcd (d);
  _vcd_pbc_layout (d.obj);
  log.clear ();

  Bytes tracks (2048, 0);
  put (tracks, 0, "TRACKSVD");
  tracks[8] = 1;
  tracks[10] = 2;
  // Fractions are cut, not rounded, to frames of 1/75 s: 0.25 s is 18.75 frames and gives 18, 0.75
  // s is 56.25 and gives 56. The times of both tracks come first, and the content bytes follow at
  // 11 + 2 * 3 = 17.
  put (tracks, 11, { 0x00, 0x01, 0x18, 0x00, 0x01, 0x56 }); /* 1.25 s, 1.75 s */
  put (tracks, 17, { 0x9E, 0x0F });
  Bytes got (2048, 0xAA);
  set_tracks_svd (d.obj, got.data ());
  EXPECT_TRUE (same_bytes (got, tracks));

  /* 3 s in all: 6 half-second targets over 0, .48, 1.01 | 1.25, 2.0, 2.5 */
  EXPECT_EQ (_get_scanpoint_count (d.obj), 6u);
  EXPECT_EQ (get_search_dat_bytes (d.obj), 13u + 18u);
  Bytes search (2048, 0);
  put (search, 0, "SEARCHSV");
  put (search, 8, { 0x01, 0x00, 0x00, 0x06, 0x01 });
  // Each target takes the nearest access point: 0.5 s goes to 0.48 (480), 1.0 to 1.01 (514), and
  // 1.5 to 1.25 (680), since 2.0 is further away.
  put (search, 13, cat ({ msf (450), msf (480), msf (514), msf (680), msf (700), msf (725) }));
  // Zero fill this time: the file is just 31 bytes long, and a write past that length would show
  // against the zeros in the expected image.
  got.assign (2048, 0);
  set_search_dat (d.obj, got.data ());
  EXPECT_TRUE (same_bytes (got, search));

  /* per track 3 + 4 points; the second track's target 1.0 s lies halfway
     between its 0.75 s and 1.25 s access points and keeps the earlier */
  EXPECT_EQ (get_scandata_dat_bytes (d.obj), 18u + 12u + 21u);
  Bytes scan (2048, 0);
  put (scan, 0, "SCAN_VCD");
  put (scan, 8, { 0x01, 0x00, 0x00, 0x06, 0x00, 0x02, 0x00, 0x00 });
  put (scan, 16, { 0x00, 0x01, 0x18, 0x00, 0x03, 0x00 });
  put (scan, 22, { 0x00, 0x06 });
  // Track number, then a 16-bit offset counted from byte 24. 24 + 6 = 30 is where the points
  // start; the first track's 3 points take 9 bytes, so the second track has 6 + 9 = 15.
  put (scan, 24, { 0x02, 0x00, 0x06, 0x03, 0x00, 0x0F });
  // Here targets restart at 0 in each track, unlike SEARCH.DAT, where they run across the disc.
  // The second track's 0.5 s and 1.0 s both land on the point at 700, hence the repeat.
  put (scan, 30,
       cat ({ msf (450), msf (480), msf (514), msf (680), msf (700), msf (700), msf (725) }));
  got.assign (2048, 0);
  set_scandata_dat (d.obj, got.data ());
  EXPECT_TRUE (same_bytes (got, scan));

  EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
  EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());
  EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
}

// With both options set, ENTRIES changes its signature and TRACKS.SVD its row layout: five bytes
// per track, with the running time and that track's own two content bytes side by side, instead of
// all times followed by all contents.
TEST (FilesScenario, SvcdVcd3Options)
{
  using namespace scn;
  LogCapture log;
  ScnDisc d (VCD_TYPE_SVCD);
  build_svcd (d);
  vcd_obj_set_param_bool (d.obj, VCD_PARAM_SVCD_VCD3_ENTRYSVD, true);
  vcd_obj_set_param_bool (d.obj, VCD_PARAM_SVCD_VCD3_TRACKSVD, true);
  log.clear ();

  Bytes entries = entries_of (d.obj);
  // The explicit length 10 keeps the trailing zero byte in the expected string; without it the
  // literal would end at that zero.
  EXPECT_EQ (std::string (entries.begin (), entries.begin () + 10),
             std::string ("ENTRYSVD\x01\x00", 10));
  EXPECT_EQ (entries[11], 5);
  EXPECT_EQ (
    log.at (VCD_LOG_WARN),
    std::vector<std::string> ({ "setting ENTRYSVD signature for *DEPRECATED* VCD 3.0 type SVCD" }));

  Bytes tracks (2048, 0);
  put (tracks, 0, "TRACKSVD");
  tracks[8] = 1;
  tracks[10] = 2;
  /* running totals 1.25 s and 3 s; subtitles 0 and 1; audio 0xC0 (+0xC1) */
  put (tracks, 11, { 0x00, 0x01, 0x18, 0x05, 0x22, 0x00, 0x03, 0x00, 0x00, 0x02 });
  Bytes got (2048, 0xAA);
  set_tracks_svd (d.obj, got.data ());
  EXPECT_TRUE (same_bytes (got, tracks));
}

TEST (FilesScenario, Vcd2InfoAndEntries)
{
  using namespace scn;
  LogCapture log;
  ScnDisc d (VCD_TYPE_VCD2);
  build_vcd2 (d);
  _vcd_pbc_layout (d.obj);
  log.clear ();

  Bytes info (2048, 0);
  put (info, 0, "VIDEO_CD");
  info[8] = 2;
  put (info, 10, "                ");
  put (info, 26, { 0x00, 0x01, 0x00, 0x01 });
  // Bit n stands for track #n counted from 0, so 0x01 and 0x02 together mark both tracks.
  info[30] = 0x03;                          /* #1 only by its 288 lines */
  info[43] = 0x80;                          /* extended PSD present */
  put (info, 44, { 0x00, 0x00, 0x00, 88 }); /* 24 + 32 + 8 + 24 */
  put (info, 48, { 0x00, 0x05, 0x00 });
  info[51] = 8;
  put (info, 52, { 0x00, 0x04 });
  put (info, 54, { 0x00, 0x02 });
  put (info, 56, { 0x04, 0x01 }); /* NTSC still; single channel audio */
  EXPECT_TRUE (same_bytes (info_of (d.obj), info));
  EXPECT_EQ (log.at (VCD_LOG_WARN),
             std::vector<std::string> ({ "INFO.{VCD,SVD}: assuming PAL-type resolution for "
                                         "track #1 -- are we creating a X(S)VCD?" }));

  /* front margin 30: the entry at packet 100 of track 2 lies at
     400 + 150 + 30 + 100 */
  Bytes entries (2048, 0);
  put (entries, 0, "ENTRYVCD");
  entries[8] = 2;
  put (entries, 10, { 0x00, 0x03 });
  // Each row is a BCD track number and address. The margin of 30 enters for the entry inside the
  // track but not for the track start: 400 + 150 = 550 becomes frame 700, 00:09:25, while 680
  // becomes frame 830, 00:11:05.
  put (entries, 12, { 0x02, 0x00, 0x09, 0x25, 0x02, 0x00, 0x11, 0x05, 0x03, 0x00, 0x15, 0x00 });
  // INFO has just left its PAL warning in the log; without this the empty check below would fail.
  log.clear ();
  EXPECT_TRUE (same_bytes (entries_of (d.obj), entries));
  EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
  EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());
}

TEST (FilesScenario, Vcd2WithoutPbcNodes)
{
  using namespace scn;
  LogCapture log;
  ScnDisc d (VCD_TYPE_VCD2);
  build_vcd2 (d);
  /* same content, nodes taken away again */
  _cdio_list_free (d.obj->pbc_list, false, nullptr);
  // _cdio_list_free releases the list itself too, so the object needs a new empty one before the
  // layout runs. The layout has to come after the swap, so that its results match a disc without
  // nodes.
  d.obj->pbc_list = _cdio_list_new ();
  _vcd_pbc_layout (d.obj);
  log.clear ();

  Bytes info = info_of (d.obj);
  EXPECT_EQ (info[43], 0x00);
  // Compared with Vcd2InfoAndEntries, the PSD size, the 8 at offset 51 and the list count at 52
  // drop to zero, while the segment address 00:05:00 and the count of 2 segments stay.
  EXPECT_EQ (Bytes (info.begin () + 44, info.begin () + 56),
             Bytes ({ 0, 0, 0, 0, 0x00, 0x05, 0x00, 0, 0, 0, 0x00, 0x02 }));
  EXPECT_EQ (info[56], 0x04);
  // Looked up rather than compared as the whole list, because the same content also draws the PAL
  // resolution warning.
  EXPECT_TRUE (log.contains (
    VCD_LOG_WARN, "segment items available, but no PBC items set! SPIs will be unreachable"));
}

TEST (FilesScenario, Vcd11WithoutPbc)
{
  using namespace scn;
  LogCapture log;
  ScnDisc d (VCD_TYPE_VCD11);
  VcdObj *obj = d.obj;
  vcd_obj_set_param_str (obj, VCD_PARAM_ALBUM_ID, "ALBUM_C");
  vcd_obj_set_param_uint (obj, VCD_PARAM_VOLUME_COUNT, 3);
  vcd_obj_set_param_uint (obj, VCD_PARAM_VOLUME_NUMBER, 2);
  obj->iso_size = 300;
  // Set to a real value so that an address leaking into INFO would show at offset 48, which is
  // expected to be zero.
  obj->mpeg_segment_start_extent = 225;

  Stream pal;
  pal.hsize = 352, pal.vsize = 288, pal.rate = 25.0;
  pal.audio[0] = true;
  pal.audio_mode = 1;
  pal.playing_time = 30.0;
  pal.packets = 700;
  pal.aps = { { 0, 0.0 } };
  /* nine tracks, 1000 sectors apart; the ninth is CD track 10 */
  for (unsigned k = 0; k < 9; k++)
    {
      VcdSequence *s = add_sequence (obj, pal, nullptr, nullptr, 150 + 1000 * k);
      if (k == 0)
        add_entry (s, nullptr, 1000, 20.0);
    }
  /* hand-placed segment: no trace of it may reach INFO on VCD 1.1 */
  Stream still;
  still.still_vsize = 240;
  add_segment (obj, still, "seg", 1);
  log.clear ();

  // Everything from offset 30 on stays zero: no PAL bits, although all nine tracks have 288 lines,
  // and no PSD or segment fields.
  Bytes info (2048, 0);
  put (info, 0, "VIDEO_CD");
  info[8] = 1;
  info[9] = 1;
  put (info, 10, "ALBUM_C         ");
  put (info, 26, { 0x00, 0x03, 0x00, 0x02 });
  EXPECT_TRUE (same_bytes (info_of (obj), info));

  Bytes entries (2048, 0);
  put (entries, 0, "ENTRYVCD");
  entries[8] = 1;
  // Nine track starts plus the one extra entry in the first track.
  put (entries, 10, { 0x00, 10 });
  /* 300 + 150 + 30 + 1000 = 1480: frame 1630 = 00:21:55 */
  put (entries, 12, { 0x02, 0x00, 0x08, 0x00, 0x02, 0x00, 0x21, 0x55 });
  // The extra entry takes row 1, which pushes sequence k to row k + 1. Its CD track is k + 2, as
  // the first sequence is track 2.
  for (unsigned k = 1; k < 9; k++)
    put (entries, 12 + 4 * (k + 1), cat ({ { to_bcd (k + 2) }, msf (450 + 1000 * k) }));
  // Makes sure that the last row, for CD track 10, expects BCD 0x10 and not 0x0A.
  EXPECT_EQ (entries[12 + 4 * 9], 0x10);
  EXPECT_TRUE (same_bytes (entries_of (obj), entries));

  EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
  EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());
  EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
}

/* HQ-VCD holds what an SVCD holds; only INFO's header tells them apart. */
TEST (FilesScenario, HqvcdAsSvcd)
{
  using namespace scn;
  LogCapture log;
  ScnDisc svcd (VCD_TYPE_SVCD), hq (VCD_TYPE_HQVCD);
  build_svcd (svcd);
  build_svcd (hq);
  _vcd_pbc_layout (svcd.obj);
  _vcd_pbc_layout (hq.obj);
  log.clear ();

  // The expected image comes from the SVCD writer's own output, so an error shared by both types
  // goes unnoticed here; SvcdInfoAndEntries holds the literal bytes.
  Bytes want = info_of (svcd.obj);
  put (want, 0, "HQ-VCD  ");
  want[9] = 1;
  EXPECT_TRUE (same_bytes (info_of (hq.obj), want));
  EXPECT_TRUE (same_bytes (entries_of (hq.obj), entries_of (svcd.obj)));
  Bytes a (2048, 0), b (2048, 0);
  set_tracks_svd (svcd.obj, a.data ());
  set_tracks_svd (hq.obj, b.data ());
  EXPECT_TRUE (same_bytes (b, a));
  a.assign (2048, 0), b.assign (2048, 0);
  set_search_dat (svcd.obj, a.data ());
  set_search_dat (hq.obj, b.data ());
  EXPECT_TRUE (same_bytes (b, a));
  a.assign (2048, 0), b.assign (2048, 0);
  set_scandata_dat (svcd.obj, a.data ());
  set_scandata_dat (hq.obj, b.data ());
  EXPECT_TRUE (same_bytes (b, a));
  EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
  EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
}

/* An SVCD track without motion video still gets its line in TRACKS.SVD. */
TEST (FilesScenario, SvcdTrackWithoutMotionVideo)
{
  using namespace scn;
  LogCapture log;
  ScnDisc d (VCD_TYPE_SVCD);
  build_svcd (d);
  Stream radio;
  radio.audio[0] = true;
  // 45 minutes and 23.46 s; 0.46 s is 34.5 frames, cut to 34, which gives 45:23:34 in BCD.
  radio.playing_time = 2723.46;
  radio.packets = 10;
  add_sequence (d.obj, radio, "radio", nullptr, 740);
  log.clear ();

  Bytes got (2048, 0);
  set_tracks_svd (d.obj, got.data ());
  EXPECT_EQ (got[10], 3);
  // Three times, then three content bytes, the last being 0x01 for audio without video. The final
  // zero checks that nothing follows the table.
  EXPECT_EQ (
    Bytes (got.begin () + 11, got.begin () + 24),
    Bytes ({ 0x00, 0x01, 0x18, 0x00, 0x01, 0x56, 0x45, 0x23, 0x34, 0x9E, 0x0F, 0x01, 0x00 }));
  EXPECT_EQ (log.at (VCD_LOG_WARN),
             std::vector<std::string> ({ "SVCD/TRACKS.SVCD: No MPEG motion video for track #2?" }));
}
