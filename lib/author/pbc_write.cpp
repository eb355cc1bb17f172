/* The playback control on disc: the layout of the PSD descriptors, their
   encoding with the consistency checks, and the LOT. */
#define VCD_MODULE "pbc"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "byte_writer.h"
#include "logging.h"
#include "pbc.h"
#include "list_iter.h"
#include "vcd_format.h"
#include "vcd_obj.h"

/* The encoders below are the body of _vcd_pbc_node_write (set_psd_vcd shares
   them with a prebuilt target index): their assertions name that function. */
#define node_assert(expr) vcd_assert_text_in ("_vcd_pbc_node_write", expr, #expr)
#define node_assert_not_reached() vcd_assert_not_reached_in ("_vcd_pbc_node_write")

namespace {

using namespace vcdfmt;

/* SVCD and HQ-VCD put the areas into the standard PSD too. */
bool svcd_like (const VcdObj *obj)
{
  return obj->type == VCD_TYPE_SVCD || obj->type == VCD_TYPE_HQVCD;
}

// Both descriptor_length and write_selection_list ask this, which keeps the reserved length and
// the bytes written in step.
bool areas_encoded (const VcdObj *obj, bool extended) { return extended || svcd_like (obj); }

unsigned node_offset (const VcdPbcNode *node, bool extended)
{
  return extended ? node->psd_x_offset : node->psd_offset;
}

uint16_t lid_field (const VcdPbcNode *p_pbc)
{
  // Bits 0 to 14 carry the list id and bit 15 the rejected mark, so list 5 becomes 0x8005 when
  // rejected. The mask keeps a larger id from setting that bit by itself.
  node_assert (p_pbc->lid < 0x8000);
  return (p_pbc->lid & MAX_LID) | (p_pbc->rejected ? LID_REJECTED : 0);
}

/* List offsets of target ids.  A whole PSD resolves its targets through an
   index built once; a single descriptor scans the node list. */
class Targets {
public:
  // An index copies the offsets at this moment, so _vcd_pbc_layout must have placed the nodes
  // before.
  Targets (const VcdObj *obj, bool extended, bool indexed)
    : obj_ (obj), extended_ (extended), indexed_ (indexed)
  {
    if (!indexed)
      return;
    FOREACH (node, obj->pbc_list)
      {
        auto *pbc = data_of<VcdPbcNode> (node);
        if (pbc->id) /* the first node of an id wins */
          index_.emplace (pbc->id, (node_offset (pbc, extended) / INFO_OFFSET_MULT) & 0xFFFF);
      }
  }

  // Both ways answer alike: a null id is a valid "no target" and stays silent, while an unknown id
  // is logged and yields NO_LIST as well. A descriptor at byte 48 is returned as 6.
  uint16_t operator() (const char *id) const
  {
    if (!indexed_)
      return _lookup_psd_offset (obj_, id, extended_);
    if (!id)
      return NO_LIST;
    auto it = index_.find (id);
    if (it != index_.end ())
      return it->second;
    vcd_log_error ("PSD: referenced PSD '%s' not found", id);
    return NO_LIST;
  }

private:
  const VcdObj *obj_;
  bool extended_;
  bool indexed_;
  std::unordered_map<std::string, uint16_t> index_;
};

/* Play-item number, reporting ids that name nothing. */
uint16_t pin_of (const VcdObj *obj, const char *item_id)
{
  // Null is the legal "play nothing" and is not reported. An unknown id is also encoded as 0, but
  // with an error in the log.
  if (!item_id)
    return 0;
  unsigned pin = _vcd_pbc_pin_lookup (obj, item_id);
  if (!pin)
    vcd_log_error ("PSD: referenced play item '%s' not found", item_id);
  return pin;
}

/* 1/15 s units, low 16 bits. */
uint16_t playing_time_field (double seconds)
{
  double units = std::rint (seconds * 15);
  // The negated form also catches NaN, for which both comparisons are false. Converting such a
  // value, or a negative or huge one, to an integer would be undefined.
  if (!(units >= 0 && units < 4294967296.0))
    return 0;
  // 60 s gives 900. 5000 s gives 75000 units, of which the low 16 bits, 9464, are stored.
  return static_cast<uint16_t> (static_cast<uint32_t> (units));
}

/* Unpadded length of a descriptor; 0 for an unknown kind. */
unsigned descriptor_length (const VcdObj *obj, const VcdPbcNode *node, bool extended)
{
  // The layout, the encoder and the bounds check of set_psd_vcd all rely on this one figure. An
  // unknown kind gives 0 quietly here; _vcd_pbc_node_length turns that into an assertion.
  switch (node->kind)
    {
    case VCD_PBC_PLAY_LIST:
      return psd::play::length (_cdio_list_length (node->play_items));
    case VCD_PBC_SELECTION_LIST:
      return psd::selection::length (_cdio_list_length (node->selections),
                                     areas_encoded (obj, extended));
    case VCD_PBC_END_LIST:
      return psd::end::LENGTH;
    default:
      return 0;
    }
}

// The order of the writes is the field order on disc. The fixed part takes 14 bytes and each item
// 2, so three items make 20 bytes, which the layout pads to 24.
void write_play_list (const VcdObj *obj, const VcdPbcNode *p_pbc, ByteWriter &w,
                      const Targets &offset_of)
{
  auto items = items_of<char> (p_pbc->play_items);

  w.u8 (psd::PLAY_LIST);
  w.u8 (items.size () & 0xFF); /* NOI */
  w.be16 (lid_field (p_pbc));
  w.be16 (offset_of (p_pbc->previous_target));
  w.be16 (offset_of (p_pbc->next_target));
  w.be16 (offset_of (p_pbc->return_target));
  w.be16 (playing_time_field (p_pbc->total_time));
  w.u8 (_vcd_pbc_wait_time_code (p_pbc->item_wait));
  w.u8 (_vcd_pbc_wait_time_code (p_pbc->auto_pause_wait));

  for (const char *item : items)
    w.be16 (pin_of (obj, item));
}

bool area_present (const VcdPbcArea *area)
{
  return area && (area->x1 || area->y1 || area->x2 || area->y2);
}

/* Selection-list rules, each a check only; the encoder runs them where the
   descriptor's fields come, so that messages keep the fields' order. */

void check_selection_counts (const VcdPbcNode *p_pbc, unsigned nos)
{
  const char *id = shown_id (p_pbc->id);
  const unsigned bsn = p_pbc->base_selection;

  // These checks only report; the encoder goes on with the values as given.
  if (bsn < 1 || bsn > MAX_SELECTIONS)
    vcd_log_error ("selection '%s': BSN (%d) not in range [1..%d]", id, bsn, MAX_SELECTIONS);
  if (nos >= 100)
    vcd_log_error ("selection '%s': too many selections (%d > %d)", id, nos, MAX_SELECTIONS);
  // Selections are numbered from BSN to BSN + NOS - 1, and 99 is the last usable number. BSN 1
  // with 99 selections adds up to 100 and passes; BSN 5 with 96 adds up to 101 and is reported.
  if (bsn + nos > 100)
    vcd_log_error ("selection '%s': BSN + NOS (%d + %d) > 100", id, bsn, nos);
}

void check_ignored_default (const VcdPbcNode *p_pbc)
{
  // default_field writes a mode code in place of this target in the multi-default modes, so a
  // target set there has no effect. The normal mode matches neither branch below.
  if (!p_pbc->default_target)
    return;
  if (p_pbc->selection_mode == VCD_SELECTION_MULTI_DEFAULT)
    vcd_log_warn ("ignoring default target '%s' for multi default selection '%s'",
                  p_pbc->default_target, shown_id (p_pbc->id));
  else if (p_pbc->selection_mode == VCD_SELECTION_MULTI_DEFAULT_NO_NUM)
    vcd_log_warn ("ignoring default target '%s' for multi default (w/o num) selection '%s'",
                  p_pbc->default_target, shown_id (p_pbc->id));
}

void check_loop_and_timeout (const VcdPbcNode *p_pbc, unsigned nos)
{
  const char *id = shown_id (p_pbc->id);
  // The loops end and the wait runs out, yet there is no timeout target and no selection to go to.
  if (p_pbc->loops && p_pbc->timeout_wait >= 0 && !p_pbc->timeout_target && !nos)
    vcd_log_warn ("PSD: selection '%s': neither timeout nor select target available,"
                  " but neither loop count is infinite nor timeout wait time",
                  id);
  // A negative wait never runs out and loop count 0 never ends, so in either case the timeout does
  // not happen.
  if (p_pbc->timeout_target && (p_pbc->timeout_wait < 0 || !p_pbc->loops))
    vcd_log_warn ("PSD: selection '%s': timeout target '%s' is never used due to loop"
                  " count or timeout wait time given",
                  id, p_pbc->timeout_target);
}

void check_multi_default (const VcdObj *obj, const VcdPbcNode *p_pbc, unsigned nos)
{
  const char *id = shown_id (p_pbc->id);

  if (p_pbc->delayed_jump)
    vcd_log_warn ("selection '%s': jump timing shall be immediate", id);

  if (p_pbc->base_selection != 1)
    vcd_log_error ("selection '%s': BSN != 1 for multi default selection", id);

  // The remaining check needs an item to find the sequence by, so it is left out here; the two
  // above have already run.
  if (!p_pbc->play_item)
    {
      vcd_log_error ("selection '%s': play nothing play item not allowed for multidefault list",
                     id);
      return;
    }

  // The item may name the sequence itself or one of its entry points; both lead to the same count
  // of entries.
  const VcdSequence *seq = _vcd_obj_get_sequence_by_id (obj, p_pbc->play_item);
  if (!seq)
    seq = _vcd_obj_get_sequence_by_entry_id (obj, p_pbc->play_item);

  if (seq)
    {
      // entry_list leaves out the sequence's default entry, hence the added one: four further
      // entry points call for five selections.
      unsigned entries = _cdio_list_length (seq->entry_list) + 1;
      if (entries != nos)
        vcd_log_error ("selection '%s': number of entrypoints"
                       " (%d for sequence '%s') != number of selections (%d)",
                       id, entries, p_pbc->play_item, nos);
    }
  else
    vcd_log_error ("selection '%s': play item '%s' is requried to be sequence or entry"
                   " point item for multi default selecton",
                   id, p_pbc->play_item);
}

void check_area (const VcdPbcNode *p_pbc, const VcdPbcArea *area)
{
  if (!area_present (area))
    return;
  // Equal coordinates are reported too, since such an area has no extent. put_checked_area writes
  // the area as given in any case.
  if (area->x1 >= area->x2)
    vcd_log_error ("selection '%s': area x1 >= x2 (%d >= %d)", shown_id (p_pbc->id), area->x1,
                   area->x2);
  if (area->y1 >= area->y2)
    vcd_log_error ("selection '%s': area y1 >= y2 (%d >= %d)", shown_id (p_pbc->id), area->y1,
                   area->y2);
}

/* Selection-list encoding. */

/* An absent area is four zero bytes. */
void put_area (ByteWriter &w, const VcdPbcArea *area)
{
  // Either branch writes four bytes, so the fields that follow keep their places.
  if (area_present (area))
    w.u8 (area->x1).u8 (area->y1).u8 (area->x2).u8 (area->y2);
  else
    w.fill (0, psd::AREA_BYTES);
}

void put_checked_area (const VcdPbcNode *p_pbc, ByteWriter &w, const VcdPbcArea *area)
{
  check_area (p_pbc, area);
  put_area (w, area);
}

uint16_t default_field (const VcdPbcNode *p_pbc, const Targets &offset_of)
{
  // In the multi-default modes a fixed code stands where the list offset would be, and
  // default_target is not looked up at all, so a wrong id there raises no "not found" error.
  switch (p_pbc->selection_mode)
    {
    case VCD_SELECTION_NORMAL:
      return offset_of (p_pbc->default_target);
    case VCD_SELECTION_MULTI_DEFAULT:
      return MULTI_DEFAULT;
    case VCD_SELECTION_MULTI_DEFAULT_NO_NUM:
      return MULTI_DEFAULT_NO_NUM;
    default:
      node_assert_not_reached ();
      return 0;
    }
}

uint8_t loop_field (const VcdPbcNode *p_pbc)
{
  unsigned loops = p_pbc->loops;
  // The count has seven bits and shares its byte with DELAYED_JUMP. Without the clip, a count such
  // as 200 would spill into the eighth bit; it is stored as 127. A count of 0, endless, passes
  // unchanged.
  if (loops > psd::selection::LOOP_MAX)
    {
      vcd_log_warn ("loop count %d > 127", loops);
      loops = psd::selection::LOOP_MAX;
    }
  return loops | (p_pbc->delayed_jump ? psd::selection::DELAYED_JUMP : 0);
}

/* The four key areas and one area per selection; the descriptor has room
   for NOS selection areas only. */
void write_areas (const VcdPbcNode *p_pbc, unsigned nos, ByteWriter &w)
{
  // The key areas come in the same order as the target fields: previous, next, return, default.
  put_checked_area (p_pbc, w, p_pbc->previous_area);
  put_checked_area (p_pbc, w, p_pbc->next_area);
  put_checked_area (p_pbc, w, p_pbc->return_area);
  put_checked_area (p_pbc, w, p_pbc->default_area);

  auto selection_areas = items_of<VcdPbcArea> (p_pbc->selection_areas);
  const unsigned n = selection_areas.size ();
  const unsigned _nos = nos;
  node_assert (n == _nos);
  // Writes exactly as many areas as there are selections, whatever the area list holds, because
  // the length was reserved from that count. With three selections and two areas the third is
  // zeros; surplus areas are dropped.
  for (unsigned i = 0; i < _nos; i++)
    if (i < n)
      put_checked_area (p_pbc, w, selection_areas[i]);
    else
      put_area (w, nullptr);
}

void write_selection_list (const VcdObj *obj, const VcdPbcNode *p_pbc, ByteWriter &w, bool extended,
                           const Targets &offset_of)
{
  auto selections = items_of<char> (p_pbc->selections);
  const unsigned nos = selections.size ();
  const bool multi_default = p_pbc->selection_mode == VCD_SELECTION_MULTI_DEFAULT
                             || p_pbc->selection_mode == VCD_SELECTION_MULTI_DEFAULT_NO_NUM;

  // The fixed part takes 20 bytes and each selection 2. Areas add 16 bytes for the four keys and 4
  // per selection, so two selections make 24 bytes without areas and 48 with them.
  w.u8 (extended ? psd::EXT_SELECTION_LIST : psd::SELECTION_LIST);
  check_selection_counts (p_pbc, nos);
  w.u8 (svcd_like (obj) ? 0x01 : 0x00); /* flags */
  w.u8 (nos & 0xFF);
  w.u8 (p_pbc->base_selection & 0xFF);
  w.be16 (lid_field (p_pbc));
  w.be16 (offset_of (p_pbc->previous_target));
  w.be16 (offset_of (p_pbc->next_target));
  w.be16 (offset_of (p_pbc->return_target));
  w.be16 (default_field (p_pbc, offset_of));
  check_ignored_default (p_pbc);
  w.be16 (offset_of (p_pbc->timeout_target));
  w.u8 (_vcd_pbc_wait_time_code (p_pbc->timeout_wait));
  w.u8 (loop_field (p_pbc));
  check_loop_and_timeout (p_pbc, nos);
  w.be16 (pin_of (obj, p_pbc->play_item));
  if (multi_default)
    check_multi_default (obj, p_pbc, nos);
  // The position in the list decides the number a target answers to. A null entry becomes NO_LIST
  // without an error, which keeps the numbers after it in place.
  for (const char *target : selections)
    w.be16 (offset_of (target));

  // This must be the same test that descriptor_length uses, or the descriptor would not end at its
  // reserved length.
  if (areas_encoded (obj, extended))
    write_areas (p_pbc, nos, w);
}

void write_end_list (const VcdObj *obj, const VcdPbcNode *p_pbc, ByteWriter &w)
{
  w.u8 (psd::END_LIST);
  // The whole descriptor is filled first, so the writes at fixed positions below only overwrite
  // zeros and the early returns still leave a descriptor of full length.
  w.fill (0, psd::end::LENGTH - 1); /* reserved where nothing below writes */

  if (!svcd_like (obj))
    {
      if (p_pbc->next_volume || p_pbc->disc_change_picture)
        vcd_log_warn ("extended end list attributes ignored for non-SVCD");
      return;
    }

  w.u8_at (psd::end::NEXT_VOLUME, p_pbc->next_volume & 0xFF);

  const char *picture = p_pbc->disc_change_picture;
  if (!picture)
    return;

  const char *id = shown_id (p_pbc->id);
  if (!p_pbc->next_volume)
    vcd_log_warn ("PSD: endlist '%s': change disc picture given, but next volume is 0", id);

  // For an unknown id pin_of has already logged an error, so the kind checks are skipped and 0
  // goes into the field.
  const uint16_t pin = pin_of (obj, picture);
  if (pin)
    {
      const VcdSegment *segment = _vcd_obj_get_segment_by_id (obj, picture);
      // Numbers below the segment range belong to sequences and entry points. Testing segment here
      // also guards the access to segment->info in the next branch, where an item without info is
      // not judged. That branch warns when shdr[0] was seen, or when neither shdr[1] nor shdr[2]
      // was.
      if (pin < pin_range (PinKind::segment).first || !segment)
        vcd_log_warn ("PSD: endlist '%s': referenced play item '%s' is not a segment play item", id,
                      picture);
      else if (segment->info
               && (segment->info->shdr[0].seen
                   || (!segment->info->shdr[1].seen && !segment->info->shdr[2].seen)))
        vcd_log_warn ("PSD: endlist '%s': referenced play item '%s' should be a still picture", id,
                      picture);
    }
  // The warnings above do not stop the write; the number is stored whatever kind of item it names.
  w.be16_at (psd::end::CHANGE_PICTURE, pin);
}

/* Encodes one descriptor into exactly its length. */
void write_node (const VcdObj *obj, const VcdPbcNode *p_pbc, uint8_t *out, bool extended,
                 const Targets &offset_of)
{
  // Only the unpadded length is written. The bytes up to the next multiple of 8 are left alone,
  // which is why the buffer has to arrive zero-filled.
  const unsigned length = descriptor_length (obj, p_pbc, extended);
  ByteWriter w (out, length);
  switch (p_pbc->kind)
    {
    case VCD_PBC_PLAY_LIST:
      write_play_list (obj, p_pbc, w, offset_of);
      break;
    case VCD_PBC_SELECTION_LIST:
      write_selection_list (obj, p_pbc, w, extended, offset_of);
      break;
    case VCD_PBC_END_LIST:
      write_end_list (obj, p_pbc, w);
      break;
    default:
      node_assert_not_reached ();
      return;
    }
  // Catches a field added to an encoder but not to the length formula, or the reverse. The layout
  // places the next descriptor by that formula, so the two must agree.
  vcd_assert_text_in ("_vcd_pbc_node_write", w.ends_at (length),
                      "descriptor written == _vcd_pbc_node_length (obj, p_pbc, extended)");
}

} // namespace

uint8_t _vcd_pbc_wait_time_code (int seconds)
{
  if (seconds < 0)
    return 255;
  // Above 60 each code stands for 10 s: 70 s gives 61. For halfway values 65 s is 60.5 and becomes
  // 60, while 75 s is 61.5 and becomes 62.
  if (seconds <= 60)
    return seconds;
  // 2000 s gives 194 + 60 = 254, the last code for a finite wait. Without the clip 2010 s would
  // come out as 255, which means forever.
  if (seconds > 2000)
    {
      vcd_log_warn ("wait time of %ds clipped to 2000s", seconds);
      seconds = 2000;
    }
  /* rint rounds halfway cases to even */
  return static_cast<uint8_t> (std::rint ((seconds - 60) / 10.0 + 60));
}

unsigned _vcd_pbc_node_length (const VcdObj *obj, const VcdPbcNode *node, bool extended)
{
  if (extended)
    vcd_assert (_vcd_obj_has_cap_p (obj, _CAP_PBC_X));

  const unsigned length = descriptor_length (obj, node, extended);
  if (!length)
    vcd_assert_not_reached ();
  return length;
}

namespace {

/* Where a descriptor of `length' bytes goes when the PSD so far ends at
   `pos': on a multiple of 8, never across a sector boundary.  Advances pos. */
unsigned place (unsigned &pos, unsigned length)
{
  const unsigned len = ceil_to (length, INFO_OFFSET_MULT);
  // With pos 2040 and a length of 14, len is 16 but only 8 bytes are left in the sector, so the
  // descriptor goes to 2048 and pos becomes 2064. The skipped bytes are not written by any
  // descriptor.
  if (ISO_SECTOR_BYTES - pos % ISO_SECTOR_BYTES < len)
    pos = ceil_to (pos, ISO_SECTOR_BYTES);
  const unsigned at = pos;
  pos += len;
  return at;
}

} // namespace

void _vcd_pbc_layout (VcdObj *obj)
{
  const bool with_x = _vcd_obj_has_cap_p (obj, _CAP_PBC_X);
  // The two PSDs have separate running ends, because an extended selection list can be longer than
  // its standard form and the same node then lies at different offsets. Numbering from 1 in list
  // order matches what _vcd_pbc_lid_lookup returns.
  unsigned lid = 1, pos = 0, pos_x = 0;

  FOREACH (node, obj->pbc_list)
    {
      auto *pbc = data_of<VcdPbcNode> (node);

      pbc->psd_offset = place (pos, _vcd_pbc_node_length (obj, pbc, false));
      if (with_x)
        pbc->psd_x_offset = place (pos_x, _vcd_pbc_node_length (obj, pbc, true));

      pbc->lid = lid++;
    }

  // The size is the end of the last padded descriptor, gaps at sector boundaries included; it is
  // not rounded up to whole sectors.
  obj->psd_size = pos;
  if (with_x)
    obj->psdx_size = pos_x;

  vcd_log_debug ("pbc: psd size %d (extended psd %d)", obj->psd_size, obj->psdx_size);
}

uint16_t _lookup_psd_offset (const VcdObj *obj, const char psd_id[], bool extended)
{
  if (extended)
    vcd_assert (_vcd_obj_has_cap_p (obj, _CAP_PBC_X));

  if (!psd_id)
    return NO_LIST;

  FOREACH (node, obj->pbc_list)
    {
      auto *pbc = data_of<VcdPbcNode> (node);
      // The first node of an id wins, as in the index of Targets. The offset is the one
      // _vcd_pbc_layout stored, so the layout has to come first.
      if (pbc->id && !strcmp (pbc->id, psd_id))
        return (node_offset (pbc, extended) / INFO_OFFSET_MULT) & 0xFFFF;
    }

  vcd_log_error ("PSD: referenced PSD '%s' not found", psd_id);
  return NO_LIST;
}

void _vcd_pbc_node_write (const VcdObj *obj, const VcdPbcNode *p_pbc, void *buf, bool extended)
{
  vcd_assert_or_return (obj != NULL);
  vcd_assert_or_return (p_pbc != NULL);
  vcd_assert_or_return (buf != NULL);
  if (extended)
    vcd_assert (_vcd_obj_has_cap_p (obj, _CAP_PBC_X));

  // `buf' must have room for _vcd_pbc_node_length bytes. Targets are resolved by scanning, since
  // building an index for one descriptor would cost more than it saves.
  write_node (obj, p_pbc, static_cast<uint8_t *> (buf), extended, Targets (obj, extended, false));
}

uint32_t get_psd_size (const VcdObj *obj, bool extended)
{
  if (extended)
    vcd_assert (_vcd_obj_has_cap_p (obj, _CAP_PBC_X));

  if (!_vcd_pbc_available (obj))
    return 0;
  // Both sizes are those stored by _vcd_pbc_layout, so they mean something only after it has run.
  return extended ? obj->psdx_size : obj->psd_size;
}

void set_psd_vcd (const VcdObj *p_obj, void *buf, bool extended)
{
  /* Without these the caller's buffer was sized 0: write nothing. */
  if (extended)
    vcd_assert_or_return (_vcd_obj_has_cap_p (p_obj, _CAP_PBC_X));
  vcd_assert_or_return (_vcd_pbc_available (p_obj));

  auto *out = static_cast<uint8_t *> (buf);
  const uint32_t size = get_psd_size (p_obj, extended);
  // One index serves all descriptors, so a large PSD does not scan the node list again for each
  // reference.
  const Targets offset_of (p_obj, extended, true);
  FOREACH (node, p_obj->pbc_list)
    {
      auto *pbc = data_of<VcdPbcNode> (node);
      unsigned offset = node_offset (pbc, extended);
      vcd_assert (offset % INFO_OFFSET_MULT == 0);
      /* The layout keeps every descriptor inside the PSD's size. */
      const uint64_t end = uint64_t (offset) + descriptor_length (p_obj, pbc, extended);
      vcd_assert_text (end <= size, "descriptor within get_psd_size (p_obj, extended)");
      // The end is computed in 64 bits so that the sum cannot wrap past this test. A descriptor
      // that would overrun is left out whole, and the others are still written.
      if (end > size)
        continue;
      write_node (p_obj, pbc, out + offset, extended, offset_of);
    }
}

void set_lot_vcd (const VcdObj *p_obj, void *buf, bool extended)
{
  if (extended)
    vcd_assert_or_return (_vcd_obj_has_cap_p (p_obj, _CAP_PBC_X));
  vcd_assert_or_return (_vcd_pbc_available (p_obj));

  /* Word 0 is 0; every slot without a list says none (0xFFFF). */
  ByteWriter lot (buf, LOT_BYTES);
  // Filling with 0xFF bytes makes each 16-bit slot 0xFFFF, so the loop has to store only the lists
  // that exist.
  lot.fill (0xFF, LOT_BYTES);
  lot.be16_at (lot::SLOT (0), 0);

  FOREACH (node, p_obj->pbc_list)
    {
      auto *pbc = data_of<VcdPbcNode> (node);
      // A rejected list keeps 0xFFFF in its slot and so cannot be chosen by number. Its descriptor
      // is still in the PSD, where other lists can lead to it.
      if (pbc->rejected)
        continue;
      unsigned offset = node_offset (pbc, extended);
      vcd_assert (offset % INFO_OFFSET_MULT == 0);
      /* LIDs outside 1..32767 have no slot in the table. */
      if (pbc->lid < 1 || pbc->lid > MAX_LID)
        continue;
      // List 3 at byte offset 40 puts 5 into slot 3. The table has 65536 / 2 = 32768 words: word 0
      // and one for each list id up to 32767.
      lot.be16_at (lot::SLOT (pbc->lid), (offset / INFO_OFFSET_MULT) & 0xFFFF);
    }

  // The writes at fixed slots do not move the writer's end, so this holds however many lists were
  // stored.
  vcd_assert_text (lot.ends_at (LOT_BYTES), "LOT written == 65536 bytes");
}
