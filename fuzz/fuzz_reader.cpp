/* The reader over arbitrary control files: INFO, ENTRIES, a PSD and the
   LOT words that point into it, laid out as an open and vcdinfo_read_psd
   lay them out, then the LOT visit (standard and extended) and every query
   on what it found.

   Input: INFO (2048 bytes), ENTRIES (2048), the PSD (the rest but the
   last 64 bytes), LOT words 1 to 32 (the last 64 bytes).  Short inputs are
   zero-filled. */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <cdio/logging.h>

#include "fixtures/memory_vcd.h"
#include "info.h"
#include "info_private.h"
#include "logging.h"

namespace {

// Empty handlers for both loggers, so malformed input produces no message output while the queries
// run.
void quiet (vcd_log_level, const char[]) {}
void quiet_cdio (cdio_log_level_t, const char[]) {}

// Returns exactly len bytes: what the input holds from offset from, then zeros. With size 2100,
// from 2048 and len 2048, 52 bytes are copied and 1996 stay zero.
std::vector<uint8_t> part (const uint8_t *data, size_t size, size_t from, size_t len)
{
  std::vector<uint8_t> out (len, 0);
  // Both operands are unsigned, so size - from would wrap if from lay beyond the input; the first
  // test rules that out.
  if (from < size && len > 0)
    memcpy (out.data (), data + from, std::min (len, size - from));
  return out;
}

// The visit has to come first, since the loop walks the offset list that it leaves in obj. A null
// list skips the loop.
void query_lists (vcdinfo_obj_t *obj, bool extended)
{
  vcdinfo_visit_lot (obj, extended);
  CdioList_t *list = extended ? vcdinfo_get_offset_x_list (obj) : vcdinfo_get_offset_list (obj);
  for (CdioListNode_t *n = list ? _cdio_list_begin (list) : nullptr; n;
       n = _cdio_list_node_next (n))
    {
      auto *ofs = static_cast<vcdinfo_psd_offset_t *> (_cdio_list_node_data (n));
      vcdinfo_offset_description (obj, ofs->offset, extended);
      vcdinfo_lid_descriptor_t d;
      if (vcdinfo_offset_descriptor (obj, ofs, &d))
        {
          if (d.play_list)
            {
              const unsigned noi = vcdinf_pld_get_noi (d.play_list);
              // The bound is inclusive: noi + 1 indexes are asked for, so even a count of 0 makes
              // one call.
              for (unsigned i = 0; i <= noi; i++)
                vcdinfo_item_description (vcdinf_pld_get_itemid (d.play_list, i));
              vcdinf_pld_get_wait_time (d.play_list);
              vcdinf_pld_get_autowait_time (d.play_list);
            }
          if (d.selection_list)
            {
              const unsigned nos = vcdinf_psd_get_nos (d.selection_list);
              for (unsigned i = 0; i <= nos; i++)
                {
                  vcdinf_psd_get_offset (d.selection_list, i);
                  vcdinfo_area_description (vcdinf_psd_get_area (d.selection_list, i));
                }
              for (unsigned k = 0; k < 4; k++)
                vcdinfo_area_description (vcdinf_psd_get_key_area (d.selection_list, k));
              vcdinf_psd_get_timeout_time (d.selection_list);
              vcdinf_psd_get_loop_count (d.selection_list);
            }
        }
      const lid_t lid = ofs->lid;
      vcdinfo_lid_get_itemid (obj, lid);
      vcdinfo_get_default_offset (obj, lid);
      vcdinfo_get_return_offset (obj, lid);
      // Selections 0 to 3 are tried whatever number the descriptor declares.
      for (unsigned s = 0; s < 4; s++)
        vcdinfo_selection_get_lid (obj, lid, s);
      vcdinfo_get_multi_default_offset (obj, lid, 1);
      vcdinfo_get_multi_default_lid (obj, lid, 300);
      vcdinfo_get_area_selection (obj, lid, 100, 50, 352, 240);
      // The same query with a negative coordinate and a zero extent.
      vcdinfo_get_area_selection (obj, lid, -1, 50, 0, 240);
    }
}

void query_disc (vcdinfo_obj_t *obj)
{
  vcdinfo_get_album_id (obj);
  const unsigned entries = vcdinfo_get_num_entries (obj);
  // Inclusive again, so that an index equal to the count reaches the entry queries; the segment
  // loop below does the same.
  for (unsigned e = 0; e <= entries; e++)
    {
      vcdinfo_get_entry_lsn (obj, e);
      vcdinfo_get_track_of_entry (obj, e);
      vcdinfo_get_entry_sect_count (obj, e);
    }
  vcdinfo_lsn_get_entry (obj, 1000);
  const unsigned segments = vcdinfo_get_num_segments (obj);
  for (unsigned s = 0; s <= segments; s++)
    {
      uint16_t w, h;
      vcdinfo_get_seg_resolution (obj, s, &w, &h);
      vcdinfo_get_video_type_name (obj, s);
      vcdinfo_get_ogt_name (obj, s);
      vcdinfo_get_seg_msf (obj, s);
      vcdinfo_get_seg_sector_count (obj, s);
      vcdinfo_get_audio_type_name (obj, vcdinfo_get_seg_audio_type (obj, s));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  vcd_log_handler previous = vcd_log_install_handler (quiet);
  cdio_log_handler_t previous_cdio = cdio_log_set_handler (quiet_cdio);
  fixture::MemoryVcdFiles f;
  f.info = part (data, size, 0, 2048);
  f.entries = part (data, size, 2048, 2048);
  // The test keeps the subtraction from wrapping: 5000 bytes give a PSD of 840, while 4160 or
  // fewer give none.
  const size_t psd_len = size > 4096 + 64 ? size - 4096 - 64 : 0;
  f.psd = part (data, size, 4096, psd_len);
  // In inputs shorter than 4160 bytes these words overlap the control files: at size 4100 they
  // start at 4036, inside ENTRIES.
  const std::vector<uint8_t> words = part (data, size, size >= 64 ? size - 64 : 0, 64);
  f.lot.assign (65536, 0xFF);
  // Byte 2 is where word 1 starts, so word 0 and every word after 32 keep 0xFFFF.
  std::copy (words.begin (), words.end (), f.lot.begin () + 2);
  /* vcdinfo_read_psd loads no PSD above its limit */
  if (vcdinf_get_psd_size (f.info.data ()) > 0x40000)
    f.psd.clear ();
  if (!f.psd.empty ())
    {
      f.lot_x = f.lot;
      // Cut down to a multiple of 8 bytes: a psd_len of 845 leaves 840, and one below 8 leaves
      // psd_x empty.
      f.psd_x.assign (f.psd.begin (), f.psd.begin () + psd_len / 8 * 8);
    }
  vcdinfo_obj_t *obj = fixture::memory_vcd (f);
  query_disc (obj);
  query_lists (obj, false);
  query_lists (obj, true);
  vcdinfo_close (obj);
  // Restored only after the close, so the quiet handlers cover that too.
  vcd_log_install_handler (previous);
  cdio_log_set_handler (previous_cdio);
  return 0;
}
