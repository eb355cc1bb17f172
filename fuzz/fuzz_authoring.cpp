/* Authoring from an arbitrary MPEG stream, the whole way: the stream becomes
   two sequences and, where the disc type allows, a segment item with a few
   PBC lists, a custom directory and file; then the image is laid out
   (vcd_obj_begin_output) and written (vcd_obj_write_image) into a memory
   sink, which checks what it is handed: one cue sheet first, whole sectors
   in increasing order, none after a failure.  Every control-file writer
   must end exactly where its size function said.  The last 16 bytes of the
   input steer the disc type, parameters, entries, lists and the sink. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cdio/ds.h>

#include "fixtures/memory.h"
#include "image.h"
#include "logging.h"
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
  if (level == VCD_LOG_ASSERT
      && (strstr (message, " written == ") || strstr (message, " written within ")))
    abort ();
}

/* Keeps nothing but the order of what it is handed; a broken order is a
   finding. */
struct CheckingSink {
  unsigned cuesheets = 0;
  uint64_t sectors = 0;
  int64_t last_lsn = -1;
  int64_t fail_at = -1; /* this write gives -1 */
  bool failed = false;

  static int set_cuesheet (void *ud, const CdioList_t *cues)
  {
    auto *s = static_cast<CheckingSink *> (ud);
    if (s->cuesheets++ || s->sectors || !_cdio_list_begin (cues))
      abort ();
    return 0;
  }
  static int write (void *ud, const void *buf, uint32_t lsn)
  {
    auto *s = static_cast<CheckingSink *> (ud);
    if (s->failed || !s->cuesheets || (int64_t) lsn <= s->last_lsn)
      abort ();
    volatile uint8_t edge = static_cast<const uint8_t *> (buf)[2351]; // a whole sector
    (void) edge;
    if ((int64_t) s->sectors == s->fail_at)
      {
        s->failed = true;
        return -1;
      }
    s->last_lsn = lsn;
    s->sectors++;
    return 0;
  }
  static void free_op (void *) {}
};

/* Stops the writing when asked to, at the given call. */
struct Stopper {
  int calls = 0;
  int stop_at = -1;
  static int progress (const VcdWriteProgress *p, void *ud)
  {
    auto *s = static_cast<Stopper *> (ud);
    if (p->current_track < 1 || p->current_track > p->track_count)
      abort ();
    return s->calls++ == s->stop_at;
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  install_quiet_log ();
  vcd_log_install_handler (size_check_handler);
  const Control c (data, size);

  VcdObj *obj = vcd_obj_new ((vcd_type_t) (1 + c.b[0] % 5));
  if (c.b[1] & 1)
    vcd_obj_set_param_bool (obj, VCD_PARAM_SVCD_VCD3_TRACKSVD, true);
  if (c.b[1] & 2)
    vcd_obj_set_param_bool (obj, VCD_PARAM_SVCD_VCD3_MPEGAV, true);
  if (c.b[1] & 4)
    vcd_obj_set_param_bool (obj, VCD_PARAM_SVCD_VCD3_ENTRYSVD, true);
  if (c.b[1] & 8)
    vcd_obj_set_param_bool (obj, VCD_PARAM_UPDATE_SCAN_OFFSETS, true);
  vcd_obj_set_param_str (obj, VCD_PARAM_ALBUM_ID, "FUZZ");
  vcd_obj_set_param_uint (obj, VCD_PARAM_VOLUME_COUNT, 1 + (c.b[1] >> 6));
  /* Short gaps keep each run small; the sizes still vary. */
  vcd_obj_set_param_uint (obj, VCD_PARAM_TRACK_PREGAP, 1 + c.b[2] % 4);
  vcd_obj_set_param_uint (obj, VCD_PARAM_LEADOUT_PREGAP, c.b[3] % 3);
  vcd_obj_set_param_uint (obj, VCD_PARAM_TRACK_FRONT_MARGIN, c.b[4] % 3);
  vcd_obj_set_param_uint (obj, VCD_PARAM_TRACK_REAR_MARGIN, c.b[5] % 3);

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

  /* A custom directory and file, the file some of the input (raw: whole
     2336-byte sectors, when the size allows). */
  VcdDataSource *file = nullptr;
  if (c.b[6] & 1)
    {
      vcd_obj_add_dir (obj, c.b[6] & 2 ? "DATA" : "EXT/MORE");
      file = memory_source_new (data, size > 4096 ? 4096 + c.b[7] : size);
      vcd_obj_add_file (obj, c.b[6] & 4 ? "DATA/FILE.BIN" : "NOTE.TXT", file, c.b[6] & 8);
    }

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

  if (_cdio_list_length (obj->mpeg_sequence_list) > 0)
    {
      const long sectors = vcd_obj_begin_output (obj);
      if (sectors > 0)
        {
          CheckingSink checking;
          checking.fail_at = c.b[14] & 1 ? (int64_t) c.b[13] * 8 : -1;
          static const VcdImageSinkOps ops = { CheckingSink::set_cuesheet, CheckingSink::write,
                                               CheckingSink::free_op, nullptr };
          VcdImageSink *sink = vcd_image_sink_new (&checking, &ops);
          Stopper stopper;
          stopper.stop_at = c.b[14] & 2 ? c.b[12] % 8 : -1;
          const time_t when = 1000000000;
          const int result = vcd_obj_write_image (obj, sink, Stopper::progress, &stopper, &when);
          if (result != 0)
            vcd_image_sink_destroy (sink);
          /* A finished image has every sector the layout counted. */
          if (result == 0 && checking.sectors != (uint64_t) sectors)
            abort ();
        }
      vcd_obj_end_output (obj);
    }

  vcd_obj_destroy (obj);
  if (file)
    vcd_data_source_destroy (file);
  for (VcdPbcNode *node : nodes)
    vcd_pbc_node_free (node);
  return 0;
}
