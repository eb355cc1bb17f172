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

#include "bincue.h"
#include "fixtures/memory.h"
#include "info.h"
#include "mpeg_stream.h"
#include "pbc.h"
#include "stream_stdio.h"
#include "support.h"
#include "temp_dir.h"
#include "vcd.h"

namespace {

const time_t kCreateTime = 1000000000;

VcdPbcArea *area (uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2)
{
  auto *a = static_cast<VcdPbcArea *> (malloc (sizeof (VcdPbcArea)));
  *a = VcdPbcArea { x1, y1, x2, y2 };
  return a;
}

/* What a test disc holds, authored in one place and checked against. */
struct Authored {
  vcd_type_t type;
  bool svcd;   /* SVCD or HQ-VCD */
  bool pbc;    /* segments and playback control too (not on VCD 1.x) */
};

/* An authored image: the object (kept until the reader is done, with its
   PBC nodes) and the cue sheet's path. */
class Disc {
public:
  Disc (const Authored &a, const std::string &dir) : a_ (a)
  {
    obj_ = vcd_obj_new (a.type);
    vcd_obj_set_param_str (obj_, VCD_PARAM_VOLUME_LABEL, "ROUNDTRIP");
    vcd_obj_set_param_str (obj_, VCD_PARAM_ALBUM_ID, "ALBUM_RT");
    vcd_obj_set_param_uint (obj_, VCD_PARAM_VOLUME_COUNT, 3);
    vcd_obj_set_param_uint (obj_, VCD_PARAM_VOLUME_NUMBER, 2);
    /* One text for the three: the listing does not hang on which field
       the writer puts where, nor on the library's banner. */
    for (vcd_param_t id : { VCD_PARAM_PUBLISHER_ID, VCD_PARAM_PREPARER_ID, VCD_PARAM_APPLICATION_ID })
      vcd_obj_set_param_str (obj_, id, "STRAND TESTS");
    const std::string stream = test_data (a.svcd ? "svcd_pal.mpg" : "vcd_ntsc.mpg");
    for (const char *id : { "seq0", "seq1" })
      add_sequence (stream, id, id == std::string ("seq0") ? "s0" : "s1");
    EXPECT_EQ (vcd_obj_add_sequence_entry (obj_, "seq0", 1.0, "e0a"), 0);
    EXPECT_EQ (vcd_obj_add_sequence_pause (obj_, "seq0", 0.5, nullptr), 0);
    EXPECT_EQ (vcd_obj_add_dir (obj_, "DATA"), 0);
    notes_ = memory_source ({ 'h', 'i', '\n' });
    EXPECT_EQ (vcd_obj_add_file (obj_, "DATA/NOTES.TXT", notes_, false), 0);
    if (a.pbc)
      {
        VcdMpegSource *still = vcd_mpeg_source_new (vcd_stdio_source_new (test_data ("still.mpg").c_str ()));
        vcd_mpeg_source_scan (still, true, false, nullptr, nullptr);
        EXPECT_EQ (vcd_obj_append_segment_play_item (obj_, still, "still"), 0);
        add_pbc ();
      }
    cue_ = dir + "/disc.cue";
    EXPECT_GT (vcd_obj_begin_output (obj_), 0);
    VcdImageSink *sink = vcd_image_sink_new_bincue ();
    vcd_image_sink_set_arg (sink, "bin", (dir + "/disc.bin").c_str ());
    vcd_image_sink_set_arg (sink, "cue", cue_.c_str ());
    EXPECT_EQ (vcd_obj_write_image (obj_, sink, nullptr, nullptr, &kCreateTime), 0);
    vcd_obj_end_output (obj_);
  }

  ~Disc ()
  {
    vcd_obj_destroy (obj_);
    vcd_data_source_destroy (notes_); /* a custom file's source outlives the object */
    for (VcdPbcNode *n : nodes_)
      {
        if (n->kind == VCD_PBC_PLAY_LIST)
          for (CdioListNode_t *i = _cdio_list_begin (n->play_items); i; i = _cdio_list_node_next (i))
            free (_cdio_list_node_data (i));
        vcd_pbc_destroy (n);
        free (n);
      }
  }

  const std::string &cue () const { return cue_; }

private:
  void add_sequence (const std::string &path, const char *id, const char *entry)
  {
    VcdMpegSource *src = vcd_mpeg_source_new (vcd_stdio_source_new (path.c_str ()));
    vcd_mpeg_source_scan (src, true, false, nullptr, nullptr);
    EXPECT_GE (vcd_obj_append_sequence_play_item (obj_, src, id, entry), 0);
  }

  VcdPbcNode *node (vcd_pbc_kind_t kind, const char *id)
  {
    VcdPbcNode *n = vcd_pbc_new (kind);
    n->id = strdup (id);
    nodes_.push_back (n);
    return n;
  }

  /* LIDs in appending order: 1 play1, 2 menu, 3 play2, 4 end. */
  void add_pbc ()
  {
    VcdPbcNode *play1 = node (VCD_PBC_PLAY_LIST, "play1");
    for (const char *item : { "seq0", "e0a", "still" })
      _cdio_list_append (play1->play_items, strdup (item));
    play1->item_wait = 5;
    play1->auto_pause_wait = -1;
    play1->next_target = strdup ("menu");
    play1->return_target = strdup ("menu");

    VcdPbcNode *menu = node (VCD_PBC_SELECTION_LIST, "menu");
    menu->play_item = strdup ("still");
    menu->base_selection = 1;
    for (const char *s : { "play1", "play2", "end" })
      _cdio_list_append (menu->selections, strdup (s));
    _cdio_list_append (menu->selection_areas, area (0, 0, 84, 255));
    _cdio_list_append (menu->selection_areas, area (85, 0, 169, 255));
    _cdio_list_append (menu->selection_areas, area (170, 0, 255, 255));
    menu->return_area = area (1, 2, 3, 4);
    menu->default_target = strdup ("play1");
    menu->timeout_target = strdup ("end");
    menu->timeout_wait = 75;
    menu->loops = 2;
    menu->delayed_jump = true;

    VcdPbcNode *play2 = node (VCD_PBC_PLAY_LIST, "play2");
    _cdio_list_append (play2->play_items, strdup ("seq1"));
    play2->previous_target = strdup ("menu");
    play2->next_target = strdup ("end");

    node (VCD_PBC_END_LIST, "end");
    for (VcdPbcNode *n : nodes_)
      EXPECT_EQ (vcd_obj_append_pbc_node (obj_, n), 0);
  }

  Authored a_;
  VcdObj *obj_;
  VcdDataSource *notes_ = nullptr;
  std::vector<VcdPbcNode *> nodes_;
  std::string cue_;
};

struct Reader {
  vcdinfo_obj_t *obj = nullptr;
  explicit Reader (const std::string &cue)
  {
    char *name = strdup (cue.c_str ());
    EXPECT_EQ (vcdinfo_open (&obj, &name, DRIVER_UNKNOWN, nullptr), VCDINFO_OPEN_FOUND);
    free (name);
  }
  ~Reader () { vcdinfo_close (obj); }
};

const Authored DISCS[] = {
  { VCD_TYPE_VCD11, false, false },
  { VCD_TYPE_VCD2, false, true },
  { VCD_TYPE_SVCD, true, true },
  { VCD_TYPE_HQVCD, true, true },
};

void check_disc (const Authored &a, vcdinfo_obj_t *v)
{
  EXPECT_EQ (vcdinfo_get_vcd_type (v), a.type);
  EXPECT_TRUE (vcdinfo_has_xa (v));
  EXPECT_STREQ (vcdinfo_get_album_id (v), "ALBUM_RT");
  EXPECT_EQ (vcdinfo_get_volume_count (v), 3u);
  EXPECT_EQ (vcdinfo_get_volume_num (v), 2u);
  EXPECT_STREQ (vcdinfo_get_volume_id (v), "ROUNDTRIP");
  char *system_id = vcdinfo_get_system_id (v);
  EXPECT_STREQ (system_id, "CD-RTOS CD-BRIDGE");
  free (system_id);
  for (char *id : { vcdinfo_get_publisher_id (v), vcdinfo_get_preparer_id (v), vcdinfo_get_application_id (v) })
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
      const unsigned first = t == 1 ? 0 : 2;
      EXPECT_EQ (vcdinfo_get_entry_lsn (v, first), vcdinfo_get_track_lsn (v, t)) << int (t);
      EXPECT_EQ (vcdinfo_track_get_entry (v, t), first);
      EXPECT_GT (vcdinfo_get_track_sect_count (v, t), 0u);
      EXPECT_GT (vcdinfo_get_track_size (v, t), 0u);
    }
  EXPECT_GT (vcdinfo_get_entry_lsn (v, 1), vcdinfo_get_entry_lsn (v, 0));
  EXPECT_EQ (vcdinfo_get_entry_sect_count (v, 0) + vcdinfo_get_entry_sect_count (v, 1),
             vcdinfo_get_track_sect_count (v, 1));
  EXPECT_EQ (vcdinfo_lsn_get_entry (v, vcdinfo_get_entry_lsn (v, 1) + 1), 1u);

  /* The custom file in its directory. */
  iso9660_stat_t *notes = iso9660_fs_stat (vcdinfo_get_source (v), "DATA/NOTES.TXT;1");
  ASSERT_NE (notes, nullptr);
  EXPECT_EQ (notes->size, 3u);
  iso9660_stat_free (notes);

  EXPECT_EQ (vcdinfo_get_tracks_svd (v) != nullptr, a.svcd);
  EXPECT_EQ (vcdinfo_get_search_dat (v) != nullptr, a.svcd);
  if (a.svcd)
    {
      EXPECT_EQ (vcdinfo_get_track_audio_type (v, 1), 1u);
      const uint8_t *search = static_cast<const uint8_t *> (vcdinfo_get_search_dat (v));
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
  EXPECT_LE (vcdinfo_get_seg_sector_count (v, 0), 150u);
  uint16_t w = 0, h = 0;
  vcdinfo_get_seg_resolution (v, 0, &w, &h);
  EXPECT_EQ (w, 704);
  EXPECT_EQ (h, 480);
  iso9660_stat_t *item = iso9660_fs_find_lsn (vcdinfo_get_source (v), vcdinfo_get_seg_lsn (v, 0));
  ASSERT_NE (item, nullptr);
  EXPECT_EQ (item->secsize, vcdinfo_get_seg_sector_count (v, 0));
  iso9660_stat_free (item);
}

void check_pbc (const Authored &a, vcdinfo_obj_t *v, bool extended)
{
  ASSERT_TRUE (vcdinfo_visit_lot (v, extended));
  CdioList_t *list = extended ? vcdinfo_get_offset_x_list (v) : vcdinfo_get_offset_list (v);
  ASSERT_EQ (_cdio_list_length (list), 4u);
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
  const vcdinfo_psd_offset_t *next = vcdinfo_offset_lookup (v, vcdinf_pld_get_next_offset (play1.play_list));
  ASSERT_NE (next, nullptr);
  EXPECT_EQ (next->lid, 2);
  EXPECT_EQ (vcdinfo_get_return_offset (v, 1), vcdinf_pld_get_next_offset (play1.play_list));
  EXPECT_EQ (vcdinf_pld_get_prev_offset (play1.play_list), 0xFFFF);

  EXPECT_EQ (vcdinfo_lid_get_itemid (v, 2), 1000);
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
      EXPECT_EQ (vcdinfo_get_lot_x (r.obj) != nullptr, a.type == VCD_TYPE_VCD2);
      if (a.type == VCD_TYPE_VCD2)
        check_pbc (a, r.obj, true);
      EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
    }
}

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
  const std::string command = "cd '" + dir.path () + "' && '" + marlo + "' -i disc.cue > listing.txt 2>&1";
  int rc = system (command.c_str ());
  ASSERT_TRUE (WIFEXITED (rc));
  EXPECT_EQ (WEXITSTATUS (rc), 0);
  const std::string golden = test_data ("marlo_vcd2.golden");
  if (getenv ("STRAND_UPDATE_GOLDEN"))
    {
      std::ofstream (golden, std::ios::binary) << slurp (out);
      GTEST_SKIP () << "golden file rewritten";
    }
  EXPECT_EQ (slurp (out), slurp (golden));
}

} // namespace
