/* Whole discs authored through the library and its BIN/CUE sink, read back
   by the reader: every answer against what was authored, for every disc
   type; marlo's listing of one of them against a golden file. */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/authored_disc.h"
#include "info.h"
#include "mpeg_stream.h"
#include "pbc.h"
#include "stream_stdio.h"
#include "support.h"
#include "temp_dir.h"
#include "vcd.h"

namespace {

using authored::Authored;
using authored::Disc;
using authored::Reader;

// MarloListingIsGolden takes entry 1 by index, so moving entries in this table would change the
// disc that the golden file describes.
const auto &DISCS = authored::DISCS;

void check_disc (const Authored &a, vcdinfo_obj_t *v)
{
  EXPECT_EQ (vcdinfo_get_vcd_type (v), a.type);
  EXPECT_TRUE (vcdinfo_has_xa (v));
  EXPECT_STREQ (vcdinfo_get_album_id (v), "ALBUM_RT");
  EXPECT_EQ (vcdinfo_get_volume_count (v), 3u);
  EXPECT_EQ (vcdinfo_get_volume_num (v), 2u);
  EXPECT_STREQ (vcdinfo_get_volume_id (v), "ROUNDTRIP");
  // This string and the three IDs below are handed over to the caller and must be freed, unlike
  // the album and volume IDs above.
  char *system_id = vcdinfo_get_system_id (v);
  EXPECT_STREQ (system_id, "CD-RTOS CD-BRIDGE");
  free (system_id);
  for (char *id : { vcdinfo_get_publisher_id (v), vcdinfo_get_preparer_id (v),
                    vcdinfo_get_application_id (v) })
    {
      EXPECT_STREQ (id, "STRAND TESTS");
      free (id);
    }

  /* Two tracks, three entry points: both starts and the one in seq0. */
  ASSERT_EQ (vcdinfo_get_num_tracks (v), 2);
  ASSERT_EQ (vcdinfo_get_num_entries (v), 3u);
  EXPECT_EQ (vcdinfo_get_track_of_entry (v, 0), 1);
  EXPECT_EQ (vcdinfo_get_track_of_entry (v, 1), 1);
  EXPECT_EQ (vcdinfo_get_track_of_entry (v, 2), 2);
  for (track_t t = 1; t <= 2; t++)
    {
      // Entries 0 and 1 lie in track 1 and entry 2 in track 2, so the tracks' first entries are 0
      // and 2.
      const unsigned first = t == 1 ? 0 : 2;
      EXPECT_EQ (vcdinfo_get_entry_lsn (v, first), vcdinfo_get_track_lsn (v, t)) << int (t);
      EXPECT_EQ (vcdinfo_track_get_entry (v, t), first);
      EXPECT_GT (vcdinfo_get_track_sect_count (v, t), 0u);
      EXPECT_GT (vcdinfo_get_track_size (v, t), 0u);
    }
  EXPECT_GT (vcdinfo_get_entry_lsn (v, 1), vcdinfo_get_entry_lsn (v, 0));
  // Entry 1 cuts track 1 in two: entry 0 runs up to it and it runs to the end of the track, so
  // both lengths must add up to the whole.
  EXPECT_EQ (vcdinfo_get_entry_sect_count (v, 0) + vcdinfo_get_entry_sect_count (v, 1),
             vcdinfo_get_track_sect_count (v, 1));
  // A sector just past the start of entry 1 still belongs to it; the lookup must not need the
  // exact first sector.
  EXPECT_EQ (vcdinfo_lsn_get_entry (v, vcdinfo_get_entry_lsn (v, 1) + 1), 1u);

  /* The custom file in its directory. */
  iso9660_stat_t *notes = iso9660_fs_stat (vcdinfo_get_source (v), "DATA/NOTES.TXT;1");
  ASSERT_NE (notes, nullptr);
  EXPECT_EQ (notes->size, 3u);
  iso9660_stat_free (notes);

  // The pointer is compared as present or absent: these two files are expected on the SVCD types
  // and on no other.
  EXPECT_EQ (vcdinfo_get_tracks_svd (v) != nullptr, a.svcd);
  EXPECT_EQ (vcdinfo_get_search_dat (v) != nullptr, a.svcd);
  if (a.svcd)
    {
      EXPECT_EQ (vcdinfo_get_track_audio_type (v, 1), 1u);
      const uint8_t *search = static_cast<const uint8_t *> (vcdinfo_get_search_dat (v));
      // The tag is eight bytes with no terminating null, so it is compared by length and not as a
      // string.
      EXPECT_EQ (memcmp (search, "SEARCHSV", 8), 0);
    }
}

void check_segments (const Authored &a, vcdinfo_obj_t *v)
{
  if (!a.pbc)
    {
      EXPECT_EQ (vcdinfo_get_num_segments (v), 0u);
      return;
    }
  ASSERT_EQ (vcdinfo_get_num_segments (v), 1u);
  EXPECT_STREQ (vcdinfo_get_video_type_name (v, 0), "NTSC still");
  EXPECT_FALSE (vcdinfo_get_seg_continue (v, 0));
  EXPECT_GT (vcdinfo_get_seg_sector_count (v, 0), 0u);
  // One segment unit is 150 sectors, and the still has to fit into it.
  EXPECT_LE (vcdinfo_get_seg_sector_count (v, 0), 150u);
  uint16_t w = 0, h = 0;
  vcdinfo_get_seg_resolution (v, 0, &w, &h);
  EXPECT_EQ (w, 704);
  EXPECT_EQ (h, 480);
  // Goes from the segment's address back to a file of the ISO 9660 tree, whose length in sectors
  // must agree with the segment's.
  iso9660_stat_t *item = iso9660_fs_find_lsn (vcdinfo_get_source (v), vcdinfo_get_seg_lsn (v, 0));
  ASSERT_NE (item, nullptr);
  EXPECT_EQ (item->secsize, vcdinfo_get_seg_sector_count (v, 0));
  iso9660_stat_free (item);
}

// Needs vcdinfo_read_psd first. It runs once for the standard lists and, on VCD 2.0, again for the
// extended ones.
void check_pbc (const Authored &a, vcdinfo_obj_t *v, bool extended)
{
  // The visit fills the offset list fetched on the next line, and the lookups by list ID and
  // offset further down depend on it too.
  ASSERT_TRUE (vcdinfo_visit_lot (v, extended));
  CdioList_t *list = extended ? vcdinfo_get_offset_x_list (v) : vcdinfo_get_offset_list (v);
  ASSERT_EQ (_cdio_list_length (list), 4u);
  // Descriptor types in the order of the list IDs: play list, selection list (0x1A in the extended
  // table, 0x18 otherwise), play list, end list.
  const uint8_t types[] = { 0x10, extended ? uint8_t (0x1A) : uint8_t (0x18), 0x10, 0x1F };
  unsigned i = 0;
  for (CdioListNode_t *n = _cdio_list_begin (list); n; n = _cdio_list_node_next (n), i++)
    {
      auto *ofs = static_cast<vcdinfo_psd_offset_t *> (_cdio_list_node_data (n));
      EXPECT_EQ (ofs->lid, i + 1);
      EXPECT_EQ (ofs->descriptor_type, types[i]);
      EXPECT_EQ (ofs->extended, extended);
      EXPECT_EQ (ofs->in_lot, true);
    }

  vcdinfo_lid_descriptor_t play1;
  ASSERT_TRUE (vcdinfo_lid_lookup (v, 1, &play1));
  ASSERT_NE (play1.play_list, nullptr);
  ASSERT_EQ (vcdinf_pld_get_noi (play1.play_list), 3u);
  EXPECT_EQ (vcdinf_pld_get_itemid (play1.play_list, 0), 2);    /* seq0 */
  EXPECT_EQ (vcdinf_pld_get_itemid (play1.play_list, 1), 101);  /* entry e0a */
  EXPECT_EQ (vcdinf_pld_get_itemid (play1.play_list, 2), 1000); /* segment unit 0 */
  EXPECT_EQ (vcdinf_pld_get_wait_time (play1.play_list), 5);
  EXPECT_EQ (vcdinf_pld_get_autowait_time (play1.play_list), -1);
  // Resolves the offset to its list record, so the test can expect list 2 without knowing where
  // the descriptors were laid out.
  const vcdinfo_psd_offset_t *next = vcdinfo_offset_lookup (
    v, vcdinf_pld_get_next_offset (play1.play_list));
  ASSERT_NE (next, nullptr);
  EXPECT_EQ (next->lid, 2);
  EXPECT_EQ (vcdinfo_get_return_offset (v, 1), vcdinf_pld_get_next_offset (play1.play_list));
  // 0xFFFF stands for "no list": nothing was authored to go back to.
  EXPECT_EQ (vcdinf_pld_get_prev_offset (play1.play_list), 0xFFFF);

  EXPECT_EQ (vcdinfo_lid_get_itemid (v, 2), 1000);
  // Selections count from 1 here. The menu's three lead to lists 1, 3 and 4, and a fourth, which
  // it does not have, gives 0xFFFF.
  EXPECT_EQ (vcdinfo_selection_get_lid (v, 2, 1), 1);
  EXPECT_EQ (vcdinfo_selection_get_lid (v, 2, 2), 3);
  EXPECT_EQ (vcdinfo_selection_get_lid (v, 2, 3), 4);
  EXPECT_EQ (vcdinfo_selection_get_lid (v, 2, 4), 0xFFFF);
  EXPECT_EQ (vcdinfo_get_default_offset (v, 2), vcdinfo_selection_get_offset (v, 2, 1));
  vcdinfo_lid_descriptor_t menu;
  ASSERT_TRUE (vcdinfo_lid_lookup (v, 2, &menu));
  ASSERT_NE (menu.selection_list, nullptr);
  EXPECT_EQ (vcdinf_psd_get_timeout_time (menu.selection_list), 80); /* 75 s is coded 62 */
  EXPECT_EQ (vcdinf_psd_get_loop_count (menu.selection_list), 2u);
  EXPECT_TRUE (vcdinf_psd_get_jump_timing (menu.selection_list));
  const bool areas = extended || a.svcd;
  EXPECT_EQ (vcdinf_psd_has_areas (menu.selection_list), areas);
  if (areas)
    {
      // Areas use a 0 to 255 scale across the picture: x = 200 of 352 is about 145 and y = 100 of
      // 240 about 106, a point in the second area. The next call tries the bottom right pixel,
      // which falls in the third.
      EXPECT_EQ (vcdinfo_get_area_selection (v, 2, 200, 100, 352, 240), 2);
      EXPECT_EQ (vcdinfo_get_area_selection (v, 2, 351, 239, 352, 240), 3);
      EXPECT_STREQ (vcdinfo_area_description (vcdinf_psd_get_key_area (menu.selection_list, 2)),
                    "[  1,  2] - [  3,  4]");
    }
  else
    EXPECT_EQ (vcdinfo_get_area_selection (v, 2, 200, 100, 352, 240), -2);
}

TEST (InfoRoundTrip, EveryDiscTypeReadsBackAsAuthored)
{
  for (const Authored &a : DISCS)
    {
      SCOPED_TRACE (vcdinfo_get_type_name (a.type));
      LogCapture log;
      TempDir dir;
      Disc disc (a, dir.path ());
      // Authoring may warn but must not report errors. The log is then emptied so that the
      // warnings checked below belong to the reader.
      EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());
      log.clear ();
      Reader r (disc.cue ());
      ASSERT_NE (r.obj, nullptr);
      EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
      check_disc (a, r.obj);
      check_segments (a, r.obj);
      EXPECT_EQ (vcdinfo_has_pbc (r.obj), a.pbc);
      if (!a.pbc)
        continue;
      EXPECT_EQ (vcdinfo_get_num_LIDs (r.obj), 4u);
      ASSERT_TRUE (vcdinfo_read_psd (r.obj));
      check_pbc (a, r.obj, false);
      // The extended table of list offsets is expected on VCD 2.0 alone, which is also why only
      // that type gets the second check_pbc.
      EXPECT_EQ (vcdinfo_get_lot_x (r.obj) != nullptr, a.type == VCD_TYPE_VCD2);
      if (a.type == VCD_TYPE_VCD2)
        check_pbc (a, r.obj, true);
      // Asked a second time because the earlier check came before the PBC data was read and
      // walked.
      EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
    }
}

// Reads in binary so line endings are compared as they are. A file that can't be opened gives an
// empty string, not an error.
std::string slurp (const std::string &path)
{
  std::ifstream f (path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf ();
  return s.str ();
}

/* marlo's listing of the VCD 2.0 disc above (volume ROUNDTRIP, album
   ALBUM_RT, volume 2 of 3, two tracks of vcd_ntsc.mpg with an entry at
   1.0 s, the still as segment 0, four lists).  STRAND_UPDATE_GOLDEN=1
   rewrites the golden file. */
TEST (InfoRoundTrip, MarloListingIsGolden)
{
  LogCapture log;
  TempDir dir;
  Disc disc (DISCS[1], dir.path ());
  const std::string marlo = std::string (STRAND_BUILD_DIR) + "/frontends/cli/marlo";
  const std::string out = dir.path () + "/listing.txt";
  // Changing directory first lets marlo be given the bare name disc.cue, which keeps the random
  // temporary path off its command line. Its error output goes into the listing as well.
  const std::string command = "cd '" + dir.path () + "' && '" + marlo
                              + "' -i disc.cue > listing.txt 2>&1";
  int rc = system (command.c_str ());
  // The exit status means something only if the command ended by itself and not by a signal.
  ASSERT_TRUE (WIFEXITED (rc));
  EXPECT_EQ (WEXITSTATUS (rc), 0);
  const std::string golden = test_data ("marlo_vcd2.golden");
  if (getenv ("STRAND_UPDATE_GOLDEN"))
    {
      // The temporary stream is closed at the end of this statement, so the file is written out
      // before the skip leaves the test.
      std::ofstream (golden, std::ios::binary) << slurp (out);
      GTEST_SKIP () << "golden file rewritten";
    }
  EXPECT_EQ (slurp (out), slurp (golden));
}

} // namespace
