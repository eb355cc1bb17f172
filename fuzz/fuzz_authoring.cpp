/* Authoring from an arbitrary MPEG stream: the stream becomes two sequences
   and, where the disc type allows, a segment item with a few PBC lists; then
   every control file is composed into a buffer of exactly its size, and each
   writer must end exactly where its size function said.  The last 16 bytes
   of the input steer the disc type, entries and lists. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "files.h"
#include "logging.h"
#include "fixtures/memory.h"
#include "mpeg_stream.h"
#include "pbc.h"
#include "vcd.h"
#include "vcd_obj.h"

namespace {

struct Control {
  uint8_t b[16] = {};
  explicit Control (const uint8_t *data, size_t size)
  {
    size_t n = size < 16 ? size : 16;
    memcpy (b, data + size - n, n);
  }
};

VcdPbcNode *play_list (const char *id, std::vector<std::string> items, const Control &c)
{
  VcdPbcNode *node = vcd_pbc_new (VCD_PBC_PLAY_LIST);
  node->id = strdup (id);
  node->next_target = strdup ("menu");
  node->total_time = c.b[5] * 37.5;
  node->item_wait = (int8_t) c.b[6] * 20;
  node->auto_pause_wait = c.b[6];
  for (const std::string &item : items)
    _cdio_list_append (node->play_items, item.empty () ? nullptr : strdup (item.c_str ()));
  return node;
}

VcdPbcNode *menu (const Control &c)
{
  VcdPbcNode *node = vcd_pbc_new (VCD_PBC_SELECTION_LIST);
  node->id = strdup ("menu");
  node->rejected = c.b[7] & 1;
  node->selection_mode = c.b[7] >> 6;
  node->base_selection = c.b[8];
  node->loops = c.b[9];
  node->delayed_jump = c.b[9] & 1;
  node->timeout_wait = (int8_t) c.b[10] * 16;
  node->timeout_target = strdup ("end");
  node->default_target = strdup (c.b[7] & 2 ? "nowhere" : "p1");
  node->play_item = strdup ("seg");
  const unsigned nos = c.b[11];
  for (unsigned i = 0; i < nos; i++)
    {
      _cdio_list_append (node->selections, strdup (i % 3 ? "p1" : "end"));
      if (i < (unsigned) c.b[12])
        {
          auto *area = static_cast<VcdPbcArea *> (calloc (1, sizeof (VcdPbcArea)));
          area->x1 = (uint8_t) (i * 7);
          area->y1 = c.b[13];
          area->x2 = (uint8_t) (i * 11);
          area->y2 = c.b[14];
          _cdio_list_append (node->selection_areas, area);
        }
    }
  return node;
}

/* Quiet, except that a writer whose output disagrees with its size
   function (the byte writer's end checks) is a finding. */
void size_check_handler (vcd_log_level level, const char message[])
{
  if (level == VCD_LOG_ASSERT && (strstr (message, " written == ") || strstr (message, " written within ")))
    abort ();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  install_quiet_log ();
  vcd_log_install_handler (size_check_handler);
  const Control c (data, size);

  VcdObj *obj = vcd_obj_new ((vcd_type_t) (1 + c.b[0] % 5));
  if (c.b[1] & 1)
    vcd_obj_set_param_bool (obj, VCD_PARAM_SVCD_VCD3_TRACKSVD, true);
  vcd_obj_set_param_str (obj, VCD_PARAM_ALBUM_ID, "FUZZ");

  for (const char *id : { "s0", "s1" })
    {
      VcdMpegSource *src = vcd_mpeg_source_new (memory_source_new (data, size));
      std::string entry = std::string ("e") + id;
      if (vcd_obj_append_sequence_play_item (obj, src, id, entry.c_str ()) < 0)
        vcd_mpeg_source_destroy (src, true);
    }
  for (unsigned i = 0; i < (c.b[2] % 8u); i++)
    vcd_obj_add_sequence_entry (obj, i % 2 ? "s0" : "s1", c.b[3] * 0.02 * (i + 1),
                                ("x" + std::to_string (i)).c_str ());
  vcd_obj_add_sequence_pause (obj, "s0", c.b[4] * 0.05, nullptr);

  std::vector<VcdPbcNode *> nodes;
  if (_vcd_obj_has_cap_p (obj, _CAP_PBC))
    {
      VcdMpegSource *src = vcd_mpeg_source_new (memory_source_new (data, size));
      if (vcd_obj_append_segment_play_item (obj, src, "seg") < 0)
        vcd_mpeg_source_destroy (src, true);

      nodes.push_back (play_list ("p1", { "s0", "", "seg", "es1", "missing" }, c));
      nodes.push_back (menu (c));
      VcdPbcNode *end = vcd_pbc_new (VCD_PBC_END_LIST);
      end->id = strdup ("end");
      end->next_volume = c.b[15];
      end->disc_change_picture = strdup (c.b[15] & 1 ? "seg" : "s1");
      nodes.push_back (end);
      for (VcdPbcNode *node : nodes)
        vcd_obj_append_pbc_node (obj, node);
    }

  /* what the image layout would fix before the writers run */
  obj->iso_size = 600;
  obj->mpeg_segment_start_extent = 225;
  _vcd_pbc_layout (obj);

  std::vector<uint8_t> sector (2048);
  set_info_vcd (obj, sector.data ());
  set_entries_vcd (obj, sector.data ());
  if (_vcd_obj_has_cap_p (obj, _CAP_4C_SVCD))
    {
      set_tracks_svd (obj, sector.data ());
      std::vector<uint8_t> search (get_search_dat_bytes (obj));
      set_search_dat (obj, search.data ());
      std::vector<uint8_t> scandata (get_scandata_dat_bytes (obj));
      set_scandata_dat (obj, scandata.data ());
    }
  for (bool extended : { false, true })
    {
      if (extended && !_vcd_obj_has_cap_p (obj, _CAP_PBC_X))
        continue;
      if (!_vcd_pbc_available (obj))
        continue;
      std::vector<uint8_t> psd (get_psd_size (obj, extended));
      set_psd_vcd (obj, psd.data (), extended);
      std::vector<uint8_t> lot (65536);
      set_lot_vcd (obj, lot.data (), extended);
    }

  vcd_obj_destroy (obj);
  for (VcdPbcNode *node : nodes)
    {
      if (node->kind == VCD_PBC_PLAY_LIST)
        {
          for (CdioListNode_t *n = _cdio_list_begin (node->play_items); n; n = _cdio_list_node_next (n))
            free (_cdio_list_node_data (n));
        }
      if (node->kind == VCD_PBC_END_LIST)
        free (node->disc_change_picture);
      vcd_pbc_destroy (node);
      free (node);
    }
  return 0;
}
