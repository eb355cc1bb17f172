/* Adding content to the authoring object: play items, entry points,
   auto-pauses, custom directories and files. */
#define VCD_MODULE "vcd"

#include <cstdlib>
#include <cstring>

#include <cdio/iso9660.h>

#include "checks.h"
#include "data_structures.h"
#include "logging.h"
#include "mpeg.h"
#include "mpeg_stream.h"
#include "pbc.h"
#include "record_ptr.h"
#include "util.h"
#include "vcd.h"
#include "vcd_format.h"
#include "vcd_obj.h"

namespace {

using namespace vcdfmt;

// Passing null through keeps "no id" distinct from an empty id. The result is a separate heap
// copy, so the records don't depend on the caller's string staying alive.
char *dup_str (const char *s) { return s ? strdup (s) : nullptr; }

/* How a not-found message shows an id that was not given. */
const char *shown (const char *id) { return shown_id (id, "(last item)"); }

// Compares instead of subtracting: a difference cut down to int would make 1.2 and 1.7 seconds
// look equal (-0.5 becomes 0) and leave them unsorted.
int cmp_entry_time (void *a, void *b)
{
  const double ta = static_cast<VcdEntry *> (a)->time;
  const double tb = static_cast<VcdEntry *> (b)->time;
  return ta > tb ? 1 : (ta < tb ? -1 : 0);
}

int cmp_pause_time (void *a, void *b)
{
  const double ta = static_cast<VcdPause *> (a)->time;
  const double tb = static_cast<VcdPause *> (b)->time;
  return ta > tb ? 1 : (ta < tb ? -1 : 0);
}

// Byte order puts a path before any longer path that begins with it, which vcd_obj_add_dir relies
// on.
int cmp_string (void *a, void *b)
{
  return strcmp (static_cast<const char *> (a), static_cast<const char *> (b));
}

// The last record in list order, or null for an empty list. T must be the type the list really
// holds, because the cast isn't checked.
template <typename T> T *last_of (CdioList_t *list)
{
  CdioListNode_t *node = _vcd_list_at (list, -1);
  return node ? static_cast<T *> (_cdio_list_node_data (node)) : nullptr;
}

// Must run before the stream info is used: both append functions take the packet count from the
// info after this call. The flag is inverted, so relaxed_aps set means a scan that is not strict.
void scan_source (const VcdObj *p_obj, VcdMpegSource *p_mpeg_source)
{
  vcd_mpeg_source_scan (p_mpeg_source, !p_obj->relaxed_aps, p_obj->update_scan_offsets, nullptr,
                        nullptr);
}

/* Stream checks of a sequence item (checks.h); warnings only. */
void check_sequence_stream (const VcdObj *p_obj, const vcd_mpeg_stream_info *info)
{
  vcd_check_result_t results[VCD_CHECK_MAX_RESULTS];
  const unsigned count = vcd_check_stream ((vcd_type_t) p_obj->type, info, results,
                                           VCD_CHECK_MAX_RESULTS);
  // Bounded by the array size as well as by the returned count, so a count larger than the array
  // can't lead to a read past its end.
  for (unsigned i = 0; i < count && i < VCD_CHECK_MAX_RESULTS; i++)
    if (results[i].check->logged)
      vcd_log_warn ("%s", results[i].message);
}

// A null id never counts as used, so any number of items may go without one. The lookup isn't
// limited to one kind of item, so sequences, segments and entries can't share an id.
bool id_in_use (const VcdObj *p_obj, const char *id)
{
  return id && _vcd_pbc_lookup (p_obj, id) != VCD_ITEM_KIND_NONE;
}

// Shared by sequences and segments, which each pass their own pause list. A given id only causes a
// warning; its copy is still stored in the record. Returns 0, or -1 when no record can be
// allocated.
int add_pause (CdioList_t *pause_list, double pause_time, const char pause_id[])
{
  if (pause_id)
    vcd_log_warn ("pause id ignored...");

  record_ptr<VcdPause> pause (calloc_record<VcdPause> ());
  if (!pause)
    return -1;
  pause->time = pause_time;
  pause->id = dup_str (pause_id);
  // Until release() the smart pointer frees the record on an early return; from here on the list
  // holds it. Sorting after each append keeps the list in time order whatever order the caller
  // adds pauses in.
  _cdio_list_append (pause_list, pause.release ());
  _vcd_list_sort (pause_list, cmp_pause_time);

  vcd_log_debug ("added autopause point at %f", pause_time);
  return 0;
}

/* The sequence an id names, or the last one for no id; a miss is reported. */
VcdSequence *sequence_for (VcdObj *obj, const char *sequence_id)
{
  // Without an id this is the most recently appended sequence, since the sequence list is never
  // sorted here.
  VcdSequence *seq = sequence_id ? _vcd_obj_get_sequence_by_id (obj, sequence_id)
                                 : last_of<VcdSequence> (obj->mpeg_sequence_list);
  if (!seq)
    vcd_log_error ("sequence id `%s' not found", shown (sequence_id));
  return seq;
}

// Works like sequence_for, on the segment list; the caller only has to return its own error code,
// as the miss is already logged.
VcdSegment *segment_for (VcdObj *obj, const char *segment_id)
{
  VcdSegment *seg = segment_id ? _vcd_obj_get_segment_by_id (obj, segment_id)
                               : last_of<VcdSegment> (obj->mpeg_segment_list);
  if (!seg)
    vcd_log_error ("segment id `%s' not found", shown (segment_id));
  return seg;
}

} // namespace

// Every id check comes before the scan and before any change to the object, so a rejected id
// leaves the list and the sequence area as they were. Returns the item's 0-based position in the
// sequence list, or -1.
int vcd_obj_append_sequence_play_item (VcdObj *p_vcdobj, VcdMpegSource *p_mpeg_source,
                                       const char item_id[], const char default_entry_id[])
{
  vcd_assert_or_return (p_vcdobj != NULL, -1);
  vcd_assert_or_return (p_mpeg_source != NULL, -1);

  if (id_in_use (p_vcdobj, item_id))
    {
      vcd_log_error ("item id (%s) exist already", item_id);
      return -1;
    }
  if (id_in_use (p_vcdobj, default_entry_id))
    {
      vcd_log_error ("default entry id (%s) exist already", default_entry_id);
      return -1;
    }
  // The two lookups above can't catch this clash, because neither id is registered yet.
  if (item_id && default_entry_id && !strcmp (item_id, default_entry_id))
    {
      vcd_log_error ("default entry id == item id (%s)", item_id);
      return -1;
    }

  // Taken before the append, so the length of the list is also the position the new item will get.
  const int index = (int) _cdio_list_length (p_vcdobj->mpeg_sequence_list);
  vcd_log_info ("scanning mpeg sequence item #%d for scanpoints...", index);
  scan_source (p_vcdobj, p_mpeg_source);

  record_ptr<VcdSequence> seq (calloc_record<VcdSequence> ());
  if (!seq)
    return -1;
  seq->source = p_mpeg_source;
  seq->id = dup_str (item_id);
  seq->info = vcd_mpeg_source_get_info (p_mpeg_source);
  seq->pause_list = _cdio_list_new ();
  seq->default_entry_id = dup_str (default_entry_id);
  seq->entry_list = _cdio_list_new ();

  /* The track's place is fixed now, from the gaps as they are set now. */
  p_vcdobj->sequence_area_size += p_vcdobj->track_pregap;
  // The pregap is already added, so this is where the front margin starts. With an empty area, a
  // pregap of 150, margins of 30 and 45 and 1000 packets, the item starts at 150 and the area
  // grows to 150 + 1075 = 1225; the next item then starts at 1375.
  seq->relative_start = p_vcdobj->sequence_area_size;
  const uint32_t length = p_vcdobj->track_front_margin + seq->info->packets
                          + p_vcdobj->track_rear_margin;
  if (p_vcdobj->pad_short_tracks && length < MIN_TRACK_SECTORS)
    {
      // A track of 250 sectors against the minimum of 300 gets 50. In all other cases the field
      // keeps the zero from calloc_record, so the sum below needs no special case.
      seq->padding = MIN_TRACK_SECTORS - length;
      vcd_log_warn ("track %d is %u sectors long, shorter than the %u sectors (4 seconds) a CD"
                    " track needs: padded with %u empty sectors",
                    index + 1, (unsigned) length, MIN_TRACK_SECTORS, (unsigned) seq->padding);
    }
  p_vcdobj->sequence_area_size += length + seq->padding;

  check_sequence_stream (p_vcdobj, seq->info);

  _cdio_list_append (p_vcdobj->mpeg_sequence_list, seq.release ());
  return index;
}

// Stricter than the sequence version: the disc type must support segments, an id is required and
// an empty stream is refused. Returns 0 on success, not an index.
int vcd_obj_append_segment_play_item (VcdObj *p_vcdobj, VcdMpegSource *p_mpeg_source,
                                      const char item_id[])
{
  vcd_assert_or_return (p_vcdobj != NULL, -1);
  vcd_assert_or_return (p_mpeg_source != NULL, -1);

  if (!_vcd_obj_has_cap_p (p_vcdobj, _CAP_PBC))
    {
      vcd_log_error ("segment play items not supported for this vcd type");
      return -1;
    }
  if (!item_id)
    {
      vcd_log_error ("no id given for segment play item");
      return -1;
    }
  if (id_in_use (p_vcdobj, item_id))
    {
      vcd_log_error ("item id (%s) exists already", item_id);
      return -1;
    }

  vcd_log_info ("scanning mpeg segment item #%d for scanpoints...",
                (int) _cdio_list_length (p_vcdobj->mpeg_segment_list));
  scan_source (p_vcdobj, p_mpeg_source);

  const vcd_mpeg_stream_info *info = vcd_mpeg_source_get_info (p_mpeg_source);
  // A stream without packets would get a segment count of 0 and so take no room in the segment
  // area.
  if (!info || !info->packets)
    {
      vcd_log_error ("mpeg is empty?");
      return -1;
    }

  record_ptr<VcdSegment> seg (calloc_record<VcdSegment> ());
  if (!seg)
    return -1;
  seg->source = p_mpeg_source;
  seg->id = strdup (item_id);
  seg->info = info;
  // Space is given out in whole units of 150 sectors: 150 packets take 1 unit, 151 take 2 and 400
  // take 3.
  seg->segment_count = ceil_div (info->packets, SEGMENT_UNIT_SECTORS);
  seg->pause_list = _cdio_list_new ();

  vcd_log_debug ("SPI length is %d sector(s), allocated %d segment(s)", (int) info->packets,
                 (int) seg->segment_count);

  _cdio_list_append (p_vcdobj->mpeg_segment_list, seg.release ());
  return 0;
}

// Stores the time as requested; the matching access point is chosen only during layout, in
// resolve_entries. The new id must be unused in the whole object, not just in this sequence.
int vcd_obj_add_sequence_entry (VcdObj *p_obj, const char sequence_id[], double entry_time,
                                const char entry_id[])
{
  vcd_assert_or_return (p_obj != NULL, -1);

  VcdSequence *seq = sequence_for (p_obj, sequence_id);
  if (!seq)
    return -1;

  // Counts only the entries added through this function; the default entry id lives in a field of
  // its own and isn't in the list.
  if (_cdio_list_length (seq->entry_list) >= MAX_ENTRIES_PER_SEQUENCE)
    {
      vcd_log_error ("only %d entries per sequence allowed!", (int) MAX_ENTRIES_PER_SEQUENCE);
      return -1;
    }

  if (id_in_use (p_obj, entry_id))
    {
      vcd_log_error ("item id (%s) exists already", entry_id);
      return -1;
    }

  record_ptr<VcdEntry> entry (calloc_record<VcdEntry> ());
  if (!entry)
    return -1;
  entry->time = entry_time;
  entry->id = dup_str (entry_id);
  _cdio_list_append (seq->entry_list, entry.release ());
  // resolve_entries walks this list in order and compares neighbours, so it has to stay sorted by
  // time.
  _vcd_list_sort (seq->entry_list, cmp_entry_time);
  return 0;
}

int vcd_obj_add_sequence_pause (VcdObj *obj, const char sequence_id[], double pause_time,
                                const char pause_id[])
{
  vcd_assert_or_return (obj != NULL, -1);

  VcdSequence *seq = sequence_for (obj, sequence_id);
  if (!seq)
    return -1;
  return add_pause (seq->pause_list, pause_time, pause_id);
}

int vcd_obj_add_segment_pause (VcdObj *p_obj, const char segment_id[], double pause_time,
                               const char pause_id[])
{
  vcd_assert_or_return (p_obj != NULL, -1);

  VcdSegment *seg = segment_for (p_obj, segment_id);
  if (!seg)
    return -1;
  return add_pause (seg->pause_list, pause_time, pause_id);
}

// Returns 1 on failure, unlike the -1 of the item functions. The upper-case copy is what gets
// validated and stored, so lower-case input is accepted.
int vcd_obj_add_dir (VcdObj *p_obj, const char iso_pathname[])
{
  vcd_assert_or_return (p_obj != NULL, 1);
  vcd_assert_or_return (iso_pathname != NULL, 1);

  c_ptr<char> dirname (_vcd_strdup_upper (iso_pathname));
  if (!dirname)
    return 1;
  if (!iso9660_dirname_valid_p (dirname.get ()))
    {
      vcd_log_error ("pathname `%s' is not a valid iso pathname", dirname.get ());
      return 1;
    }

  _cdio_list_append (p_obj->custom_dir_list, dirname.release ());
  // Layout creates the directories in list order and needs a parent to exist first. Sorting
  // ensures this: "A/B" added before "A" still ends up after it.
  _vcd_list_sort (p_obj->custom_dir_list, cmp_string);
  return 0;
}

// The source is stored only on success; on each failure path the object is left unchanged. Files
// stay in the order added, which is also the order in which layout places them.
int vcd_obj_add_file (VcdObj *p_obj, const char iso_pathname[], VcdDataSource *file, bool raw_flag)
{
  vcd_assert_or_return (p_obj != NULL, 1);
  vcd_assert_or_return (file != NULL, 1);
  vcd_assert_or_return (iso_pathname != NULL, 1);
  vcd_assert_or_return (strlen (iso_pathname) > 0, 1);

  // A zero or negative result counts as size 0: that is refused for a raw file and gives 0 sectors
  // for an ordinary one.
  const int32_t stat = vcd_data_source_stat (file);
  const uint32_t size = stat > 0 ? (uint32_t) stat : 0;
  vcd_data_source_close (file);

  uint32_t sectors;
  if (raw_flag)
    {
      if (size == 0)
        {
          vcd_log_error ("raw mode2 file must not be empty\n");
          return 1;
        }
      // Raw input is already cut into sectors of 2336 bytes, so a partial one can't be placed.
      // 23360 bytes give 10 sectors, while 23361 are refused.
      if (size % MODE2_SECTOR_BYTES)
        {
          vcd_log_error ("raw mode2 file must have size multiple of %d \n",
                         (int) MODE2_SECTOR_BYTES);
          return 1;
        }
      sectors = size / MODE2_SECTOR_BYTES;
    }
  else
    sectors = ceil_div (size, ISO_SECTOR_BYTES);

  c_ptr<char> pathname (_vcd_strdup_upper (iso_pathname));
  if (!pathname)
    return 1;
  if (!iso9660_pathname_valid_p (pathname.get ()))
    {
      vcd_log_error ("pathname `%s' is not a valid iso pathname", pathname.get ());
      return 1;
    }

  record_ptr<VcdCustomFile> custom (calloc_record<VcdCustomFile> ());
  if (!custom)
    return 1;
  custom->iso_pathname = pathname.release ();
  custom->file = file;
  custom->raw_flag = raw_flag;
  custom->size = size;
  custom->start_extent = 0;
  // Counted in sectors as they lie on disc, so layout can reserve room without knowing whether the
  // file is raw.
  custom->sectors = sectors;
  _cdio_list_append (p_obj->custom_file_list, custom.release ());
  return 0;
}

int vcd_obj_remove_item (VcdObj *p_obj, const char item_id[])
{
  (void) p_obj;
  vcd_log_warn ("vcd_obj_remove_item('%s') not implemented yet!", item_id ? item_id : "");
  return -1;
}
