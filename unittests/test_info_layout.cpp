/* The layout queries (layout.h) against discs authored through the
   library: files of the ISO 9660 tree (checked against libcdio's own
   listing), tracks with their gaps and margins, segment items, the PSD
   descriptors as laid out, INFO and TRACKS.SVD facts; and two discs read
   on two threads at once. */
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/authored_disc.h"
#include "info.h"
#include "layout.h"
#include "support.h"
#include "temp_dir.h"
#include "vcd_obj.h"

namespace {

using authored::Authored;
using authored::Disc;
using authored::Reader;

// The order of this table matters: TwoDiscsOnTwoThreads picks entries 1 and 2 by index, while
// EveryDiscTypeShowsItsLayout walks it from end to end.
const auto &DISCS = authored::DISCS;

// Scans the stream file itself, so the packet counts of a layout are held against a figure that
// does not come from the disc image.
unsigned stream_packets (const std::string &name)
{
  VcdMpegSource *src = vcd_mpeg_source_new (vcd_stdio_source_new (test_data (name).c_str ()));
  vcd_mpeg_source_scan (src, true, false, nullptr, nullptr);
  // The number is copied out while the source still exists; the info is reached through it.
  const unsigned n = vcd_mpeg_source_get_info (src)->packets;
  vcd_mpeg_source_destroy (src, true);
  return n;
}

/* Every file the layout lists is in libcdio's listing of its directory
   with the same extent and size, and the other way round. */
void check_files (vcdinfo_obj_t *v)
{
  // Valid indices run from 0 to n - 1, with the root directory at 0, so asking for index n must
  // fail.
  const unsigned n = vcdinfo_get_num_files (v);
  ASSERT_GT (n, 5u);
  vcdinfo_file_t f;
  ASSERT_TRUE (vcdinfo_get_file (v, 0, &f));
  EXPECT_STREQ (f.path, "/");
  EXPECT_EQ (f.kind, VCDINFO_FILE_DIRECTORY);
  EXPECT_FALSE (vcdinfo_get_file (v, n, &f));
  // Counts the entries libcdio yields over all directories. The root is an entry of no directory,
  // so the sum should end at n - 1.
  unsigned listed = 0;
  for (unsigned i = 0; i < n; i++)
    {
      ASSERT_TRUE (vcdinfo_get_file (v, i, &f));
      EXPECT_FALSE (f.beyond_disc) << f.path;
      EXPECT_EQ (f.missing_sectors, 0u) << f.path;
      // Sizes round up to whole sectors of 2048 bytes: 3 bytes give (3 + 2047) / 2048 = 1, 2048
      // bytes still give 1, and 2049 give 2.
      EXPECT_EQ (f.sectors, (f.size + 2047) / 2048) << f.path;
      if (f.kind != VCDINFO_FILE_DIRECTORY)
        continue;
      // Only directories are read here; plain files get their comparison as entries of the
      // directory that holds them.
      CdioList_t *entries = iso9660_fs_readdir (vcdinfo_get_source (v), f.path);
      ASSERT_NE (entries, nullptr) << f.path;
      for (CdioListNode_t *node = _cdio_list_begin (entries); node;
           node = _cdio_list_node_next (node))
        {
          auto *st = static_cast<iso9660_stat_t *> (_cdio_list_node_data (node));
          const std::string name = st->filename;
          // These two name the directory itself and its parent. Counting them would list
          // directories more than once and upset the total below.
          if (name == "." || name == "..")
            continue;
          // The root, at depth 0, already ends in a slash: "/" + "DATA". One level down a slash
          // has to be put in: "/DATA" + "/" + "NOTES.TXT;1".
          const std::string path = std::string (f.path) + (f.depth ? "/" : "") + name;
          // A second record, because f still supplies the path and depth of the directory being
          // walked.
          vcdinfo_file_t g;
          ASSERT_TRUE (vcdinfo_find_file (v, path.c_str (), &g)) << path;
          EXPECT_EQ (g.lsn, st->lsn) << path;
          EXPECT_EQ (g.size, st->size) << path;
          EXPECT_EQ (g.sectors, st->secsize) << path;
          EXPECT_EQ (g.depth, f.depth + 1) << path;
          EXPECT_STREQ (g.name, name.c_str ());
          // Only "directory or not" is compared, as the layout divides plain files further into
          // FORM1 and FORM2.
          EXPECT_EQ (g.kind == VCDINFO_FILE_DIRECTORY, st->type == iso9660_stat_s::_STAT_DIR)
            << path;
          listed++;
        }
      iso9660_filelist_free (entries);
    }
  // This closes the other direction. Each libcdio entry was found by its path above, so a file
  // known to the layout alone would make n larger than listed + 1.
  EXPECT_EQ (listed + 1, n);

  // Relies on the order of the enum: the types from VCD_TYPE_SVCD upwards are expected to keep
  // their info file under /SVCD.
  const bool svcd = vcdinfo_get_vcd_type (v) >= VCD_TYPE_SVCD;
  ASSERT_TRUE (vcdinfo_find_file (v, svcd ? "/SVCD/INFO.SVD;1" : "/VCD/INFO.VCD;1", &f));
  // The info sector has a fixed place, 00:04:00 on the disc: 4 * 75 = 300 sectors, less the 150
  // that lie before sector 0.
  EXPECT_EQ (f.lsn, 150);
  EXPECT_EQ (f.size, 2048u);
  EXPECT_EQ (f.kind, VCDINFO_FILE_FORM1);
  ASSERT_TRUE (vcdinfo_find_file (v, "/DATA/NOTES.TXT;1", &f));
  EXPECT_EQ (f.size, 3u);
  EXPECT_EQ (f.sectors, 1u);
  EXPECT_FALSE (vcdinfo_find_file (v, "/DATA/NONE.TXT;1", &f));
  // Looks a file up by sector instead of by path; the first sector of track 1 must lead to an MPEG
  // file, stored as form 2 with XA attributes.
  ASSERT_TRUE (vcdinfo_find_file_at (v, vcdinfo_get_track_lsn (v, 1), &f));
  EXPECT_EQ (f.kind, VCDINFO_FILE_FORM2);
  EXPECT_NE (f.xa_attributes, 0);
}

// Holds each track to two independent sources: the gap and margins set in the authoring object,
// and the packet count of the stream file. One count serves both tracks, so both must carry the
// same stream.
void check_tracks (const Disc &disc, vcdinfo_obj_t *v, unsigned packets)
{
  const VcdObj *o = disc.obj ();
  vcdinfo_track_layout_t t;
  // Tracks count from 1 here and the disc has two, so 0 and 3 are the nearest numbers outside the
  // range.
  EXPECT_FALSE (vcdinfo_get_track_layout (v, 0, &t));
  EXPECT_FALSE (vcdinfo_get_track_layout (v, 3, &t));
  for (track_t n = 1; n <= 2; n++)
    {
      // The cast makes the trace print a number; track_t is a byte type and would be printed as a
      // character.
      SCOPED_TRACE (int (n));
      ASSERT_TRUE (vcdinfo_get_track_layout (v, n, &t));
      EXPECT_EQ (t.track, n);
      EXPECT_EQ (t.lsn, vcdinfo_get_track_lsn (v, n));
      EXPECT_EQ (t.sectors, vcdinfo_get_track_sect_count (v, n));
      EXPECT_EQ (t.pregap, o->track_pregap);
      // The gap lies directly before the track: with a gap of 150 sectors and a track at 1000, it
      // would start at 850.
      EXPECT_EQ (t.pregap_lsn + lsn_t (t.pregap), t.lsn);
      if (n == 1)
        {
          // Only the first gap borders on the ISO 9660 tree, so it has to begin where the volume's
          // own size says the tree ends.
          EXPECT_EQ (t.pregap_lsn, lsn_t (iso9660_get_pvd_space_size (vcdinfo_get_pvd (v))));
        }
      EXPECT_EQ (t.front_margin, o->track_front_margin);
      EXPECT_EQ (t.rear_margin, o->track_rear_margin);
      EXPECT_TRUE (t.end_found);
      EXPECT_EQ (t.packets, packets);
      EXPECT_EQ (t.first_packet, t.lsn + lsn_t (t.front_margin));
      // A packet takes one sector, so the two margins and the packets must fill the track with no
      // sector left over.
      EXPECT_EQ (t.front_margin + t.packets + t.rear_margin, t.sectors);
      ASSERT_NE (t.file, nullptr);
      // Matches just the track's number and the dot after it, so the check does not depend on the
      // directory, the rest of the name or the extension.
      EXPECT_NE (strstr (t.file, n == 1 ? "01." : "02."), nullptr) << t.file;
    }
}

// Discs authored without PBC must show no segment items at all; the others carry the still as
// their single item.
void check_segments (const Authored &a, vcdinfo_obj_t *v)
{
  vcdinfo_segment_layout_t s;
  if (!a.pbc)
    {
      EXPECT_EQ (vcdinfo_get_num_segment_items (v), 0u);
      EXPECT_FALSE (vcdinfo_get_segment_layout (v, 0, &s));
      return;
    }
  ASSERT_EQ (vcdinfo_get_num_segment_items (v), 1u);
  ASSERT_TRUE (vcdinfo_get_segment_layout (v, 0, &s));
  EXPECT_EQ (s.unit, 0u);
  EXPECT_EQ (s.units, 1u);
  EXPECT_EQ (s.lsn, vcdinfo_get_seg_lsn (v, 0));
  // Segments are allotted in units of 150 sectors. The still takes one unit and so occupies all
  // 150, whatever its packet count, which is checked separately.
  EXPECT_EQ (s.sectors, 150u);
  EXPECT_EQ (s.packets, stream_packets ("still.mpg"));
  EXPECT_EQ (s.video_type, vcdinfo_get_seg_video_type (v, 0));
  EXPECT_EQ (s.video_type, 1u); /* NTSC still */
  ASSERT_NE (s.file, nullptr);
  EXPECT_NE (strstr (s.file, "/SEGMENT/ITEM0001."), nullptr) << s.file;
}

// Needs vcdinfo_read_psd to have run on v. The standard and the extended tables are expected to
// hold the same four lists, differing in the menu's type and in whether it has areas.
void check_descriptors (const Authored &a, vcdinfo_obj_t *v, bool extended)
{
  SCOPED_TRACE (extended ? "extended" : "standard");
  // Starts at 0 so that the UINT32_MAX expected afterwards can only have been written by the call.
  uint32_t damaged = 0;
  ASSERT_EQ (vcdinfo_get_num_descriptors (v, extended, &damaged), 4u);
  EXPECT_EQ (damaged, UINT32_MAX);
  vcdinfo_descriptor_t d[4];
  for (unsigned i = 0; i < 4; i++)
    {
      ASSERT_TRUE (vcdinfo_get_descriptor (v, extended, i, &d[i]));
      // Indices count from 0 but list IDs from 1, so index 2 belongs to list 3.
      EXPECT_EQ (d[i].lot_lid, i + 1);
      // Offsets are stored in units of 8 bytes and positions in bytes: offset 4 is byte 32.
      EXPECT_EQ (d[i].position, d[i].offset * 8u);
      EXPECT_EQ (vcdinfo_descriptor_index (v, extended, d[i].offset), int (i));
      // An end list has no list ID field of its own; only the lot_lid checked above ties it to
      // list 4.
      if (d[i].type != PSD_TYPE_END_LIST)
        {
          EXPECT_EQ (d[i].lid, i + 1);
        }
      EXPECT_FALSE (d[i].rejected);
    }
  const vcdinfo_descriptor_t &play1 = d[0], &menu = d[1], &play2 = d[2], &end = d[3];
  EXPECT_EQ (play1.type, PSD_TYPE_PLAY_LIST);
  ASSERT_EQ (play1.noi, 3u);
  // Item numbers tell their kind by range: 2 is the first MPEG track, as disc track 1 holds the
  // file system; 101 is entry 100 + 1, the second entry point; 1000 is the first segment unit.
  EXPECT_EQ (play1.items[0], 2);
  EXPECT_EQ (play1.items[1], 101);
  EXPECT_EQ (play1.items[2], 1000);
  EXPECT_EQ (play1.wait, 5);
  EXPECT_EQ (play1.auto_pause_wait, -1);
  EXPECT_EQ (play1.next_offset, menu.offset);
  EXPECT_EQ (play1.return_offset, menu.offset);
  EXPECT_EQ (play1.prev_offset, PSD_OFS_DISABLED);

  EXPECT_EQ (menu.type, extended ? PSD_TYPE_EXT_SELECTION_LIST : PSD_TYPE_SELECTION_LIST);
  // Numbering of the selections starts at 1, so selections[0] answers to key 1.
  EXPECT_EQ (menu.bsn, 1u);
  ASSERT_EQ (menu.nos, 3u);
  EXPECT_EQ (menu.selections[0], play1.offset);
  EXPECT_EQ (menu.selections[1], play2.offset);
  EXPECT_EQ (menu.selections[2], end.offset);
  EXPECT_EQ (menu.default_offset, play1.offset);
  EXPECT_EQ (menu.timeout_offset, end.offset);
  // Above 60 s a wait is coded in steps of ten: the code 62 reads back as 60 + 2 * 10 = 80.
  EXPECT_EQ (menu.timeout_wait, 80);
  EXPECT_EQ (menu.loops, 2u);
  EXPECT_TRUE (menu.delayed_jump);
  EXPECT_EQ (menu.item, 1000);
  // A standard selection list has room for areas only on the SVCD types; on VCD 2.0 they need the
  // extended form.
  EXPECT_EQ (menu.has_areas, extended || a.svcd);
  if (menu.has_areas)
    {
      EXPECT_EQ (menu.areas[1].x1, 85);
      EXPECT_EQ (menu.areas[2].x2, 255);
      EXPECT_EQ (menu.return_area.x1, 1);
      EXPECT_EQ (menu.return_area.y2, 4);
    }
  EXPECT_EQ (play2.items[0], 3);
  EXPECT_EQ (end.type, PSD_TYPE_END_LIST);

  vcdinfo_descriptor_t found;
  // Four descriptors have indices 0 to 3, so 4 is the first one out of range.
  EXPECT_FALSE (vcdinfo_get_descriptor (v, extended, 4, &found));
  ASSERT_TRUE (vcdinfo_find_descriptor (v, extended, menu.offset, &found));
  EXPECT_EQ (found.position, menu.position);
  // One offset further is 8 bytes into the menu, where no descriptor starts. Lookups want an exact
  // start and do not fall back to the list around it.
  EXPECT_FALSE (vcdinfo_find_descriptor (v, extended, uint16_t (menu.offset + 1), &found));
  EXPECT_EQ (vcdinfo_descriptor_index (v, extended, uint16_t (menu.offset + 1)), -1);
}

// Compares the facts with the older queries and with what was authored. Those of SEARCH.DAT and
// TRACKS.SVD must be refused on discs that are not of an SVCD type.
void check_facts (const Authored &a, vcdinfo_obj_t *v)
{
  vcdinfo_info_facts_t f;
  ASSERT_TRUE (vcdinfo_get_info_facts (v, &f));
  EXPECT_EQ (f.psd_size, vcdinfo_get_psd_size (v));
  EXPECT_EQ (f.lot_entries, a.pbc ? 4u : 0u);
  EXPECT_EQ (f.segment_units, vcdinfo_get_num_segments (v));
  EXPECT_EQ (f.restriction, 0u);
  EXPECT_FALSE (f.entries_svd);
  EXPECT_FALSE (f.mpegav_directory);
  EXPECT_EQ (f.extended_pbc, a.type == VCD_TYPE_VCD2);
  if (a.pbc)
    {
      EXPECT_EQ (f.first_segment_lsn, vcdinfo_get_seg_lsn (v, 0));
    }

  /* SEARCH.DAT: a scan point every half second, as many as the file holds */
  vcdinfo_search_dat_facts_t search;
  ASSERT_EQ (vcdinfo_get_search_dat_facts (v, &search), a.svcd);
  if (a.svcd)
    {
      vcdinfo_file_t file;
      ASSERT_TRUE (vcdinfo_find_file (v, "/SVCD/SEARCH.DAT;1", &file));
      EXPECT_GT (search.scan_points, 0u);
      // The file is a 13-byte header and 3 bytes for each scan point: 100 points make 313 bytes.
      EXPECT_EQ (file.size, 13 + 3 * search.scan_points);
      EXPECT_EQ (search.time_interval, 1u);
    }

  vcdinfo_tracks_svd_facts_t t;
  ASSERT_EQ (vcdinfo_get_tracks_svd_facts (v, &t), a.svcd);
  if (!a.svcd)
    return;
  EXPECT_EQ (t.count, 2u);
  EXPECT_FALSE (t.five_byte_records);
  // The audio type sits in the two lowest bits of the content byte; the mask drops the rest.
  EXPECT_EQ (t.tracks[0].content & 3, vcdinfo_get_track_audio_type (v, 1));
  // Adds the playing time up in frames, 75 to the second, so one nonzero part is enough: 0 min 2 s
  // 10 frames give 160.
  EXPECT_GT (t.tracks[0].minutes * 60 * 75 + t.tracks[0].seconds * 75 + t.tracks[0].frames, 0);
}

TEST (InfoLayout, EveryDiscTypeShowsItsLayout)
{
  const unsigned vcd_packets = stream_packets ("vcd_ntsc.mpg");
  const unsigned svcd_packets = stream_packets ("svcd_pal.mpg");
  for (const Authored &a : DISCS)
    {
      SCOPED_TRACE (vcdinfo_get_type_name (a.type));
      LogCapture log;
      // Declared before the disc and the reader, so it is destroyed after them and the image's
      // directory outlives the open reader.
      TempDir dir;
      Disc disc (a, dir.path ());
      // Drops what authoring logged; a warning reported at the end of the round then comes from
      // reading.
      log.clear ();
      Reader r (disc.cue ());
      ASSERT_NE (r.obj, nullptr);
      check_files (r.obj);
      check_tracks (disc, r.obj, a.svcd ? svcd_packets : vcd_packets);
      check_segments (a, r.obj);
      check_facts (a, r.obj);
      if (a.pbc)
        {
          EXPECT_EQ (vcdinfo_get_num_descriptors (r.obj, false, nullptr), 0u); /* before read_psd */
          ASSERT_TRUE (vcdinfo_read_psd (r.obj));
          check_descriptors (a, r.obj, false);
          if (a.type == VCD_TYPE_VCD2)
            check_descriptors (a, r.obj, true);
        }
      for (const std::string &w : log.at (VCD_LOG_WARN))
        ADD_FAILURE () << w;
    }
}

TEST (InfoLayout, NullObjectsAndArgumentsAnswerNothing)
{
  // The output records stay uninitialised on purpose of the check: only the return values are
  // looked at, never the contents.
  vcdinfo_file_t f;
  vcdinfo_track_layout_t t;
  vcdinfo_segment_layout_t s;
  vcdinfo_descriptor_t d;
  vcdinfo_info_facts_t i;
  vcdinfo_tracks_svd_facts_t ts;
  uint32_t damaged = 0;
  EXPECT_EQ (vcdinfo_get_num_files (nullptr), 0u);
  EXPECT_FALSE (vcdinfo_get_file (nullptr, 0, &f));
  EXPECT_FALSE (vcdinfo_find_file (nullptr, "/", &f));
  EXPECT_FALSE (vcdinfo_find_file_at (nullptr, 0, &f));
  EXPECT_FALSE (vcdinfo_get_track_layout (nullptr, 1, &t));
  EXPECT_EQ (vcdinfo_get_num_segment_items (nullptr), 0u);
  EXPECT_FALSE (vcdinfo_get_segment_layout (nullptr, 0, &s));
  EXPECT_EQ (vcdinfo_get_num_descriptors (nullptr, false, &damaged), 0u);
  EXPECT_EQ (damaged, UINT32_MAX);
  EXPECT_FALSE (vcdinfo_get_descriptor (nullptr, false, 0, &d));
  EXPECT_FALSE (vcdinfo_find_descriptor (nullptr, true, 0, &d));
  EXPECT_FALSE (vcdinfo_get_info_facts (nullptr, &i));
  EXPECT_FALSE (vcdinfo_get_tracks_svd_facts (nullptr, &ts));
  vcdinfo_search_dat_facts_t sd;
  EXPECT_FALSE (vcdinfo_get_search_dat_facts (nullptr, &sd));
}

/* Two discs, each opened and asked on a thread of its own, give the
   answers they give alone (run under ThreadSanitizer by scripts/test). */
TEST (InfoLayout, TwoDiscsOnTwoThreads)
{
  TempDir dir1, dir2;
  Disc d1 (DISCS[1], dir1.path ());
  Disc d2 (DISCS[2], dir2.path ());
  // Starts out empty and stays so if the disc can't be opened.
  struct Answer {
    unsigned files = 0;
    std::vector<uint32_t> counts;
    bool operator== (const Answer &o) const { return files == o.files && counts == o.counts; }
  };
  auto ask = [] (const std::string &cue, Answer *out) {
    // The open call takes the address of the name pointer, hence a writable heap copy, which is
    // freed at the end whether or not the open succeeded.
    char *name = strdup (cue.c_str ());
    vcdinfo_obj_t *v = nullptr;
    if (vcdinfo_open (&v, &name, DRIVER_UNKNOWN, nullptr) == VCDINFO_OPEN_FOUND)
      {
        // With two tracks, twenty rounds of three figures give 120 counts to compare, and keep
        // each thread in the library for longer.
        for (int round = 0; round < 20; round++)
          for (track_t t = 1; t <= vcdinfo_get_num_tracks (v); t++)
            {
              out->counts.push_back (vcdinfo_get_track_sect_count (v, t));
              out->counts.push_back (vcdinfo_get_track_size (v, t));
              out->counts.push_back (
                vcdinfo_get_entry_sect_count (v, vcdinfo_track_get_entry (v, t)));
            }
        out->files = vcdinfo_get_num_files (v);
        vcdinfo_close (v);
      }
    free (name);
  };
  Answer alone1, alone2, together1, together2;
  ask (d1.cue (), &alone1);
  ask (d2.cue (), &alone2);
  // Two failed opens would leave equal, empty answers, so the first disc's reference must hold
  // something before comparing means anything.
  ASSERT_GT (alone1.files, 0u);
  ASSERT_FALSE (alone1.counts.empty ());
  std::thread t1 (ask, d1.cue (), &together1);
  std::thread t2 (ask, d2.cue (), &together2);
  // Both joins must come before the comparison: the threads write through pointers to these locals
  // until they end.
  t1.join ();
  t2.join ();
  EXPECT_TRUE (together1 == alone1);
  EXPECT_TRUE (together2 == alone2);
}

} // namespace
