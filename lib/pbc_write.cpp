/* The playback control on disc: the layout of the PSD descriptors, their
   encoding with the consistency checks, and the LOT. */
#define VCD_MODULE "pbc"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "logging.h"
#include "pbc.h"
#include "list_iter.h"
#include "vcd_format.h"
#include "vcd_obj.h"

/* The encoders below are the body of _vcd_pbc_node_write (set_psd_vcd shares
   them with a prebuilt target index): their assertions name that function. */
#define node_assert(expr) \
  do { if (!(expr)) _vcd_assert_failed (VCD_MODULE, __LINE__, "_vcd_pbc_node_write", #expr); } while (0)
#define node_assert_not_reached() \
  _vcd_assert_unreached (VCD_MODULE, __LINE__, "_vcd_pbc_node_write")

namespace {

using namespace vcdfmt;

constexpr unsigned SECTOR_BYTES = ISO_SECTOR_BYTES;

/* SVCD and HQ-VCD put the areas into the standard PSD too. */
bool svcd_like (const VcdObj *obj)
{
  return obj->type == VCD_TYPE_SVCD || obj->type == VCD_TYPE_HQVCD;
}

// Both _vcd_pbc_node_length and write_selection_list ask this question, and their answers must
// agree. If the length left the areas out while the encoder wrote them, a descriptor would run
// into the next one.
bool areas_encoded (const VcdObj *obj, bool extended)
{
  return extended || svcd_like (obj);
}

// Byte offsets as _vcd_pbc_layout assigned them. It sets psd_x_offset only for an object with
// _CAP_PBC_X, which is why the callers assert that capability first.
unsigned node_offset (const VcdPbcNode *node, bool extended)
{
  return extended ? node->psd_x_offset : node->psd_offset;
}

uint16_t lid_field (const VcdPbcNode *p_pbc)
{
  node_assert (p_pbc->lid < 0x8000);
  // The LID has the low 15 bits and the top bit marks a rejected node: LID 5 gives 0x0005, or
  // 0x8005 when rejected. The mask keeps an oversized LID from setting that flag should execution
  // go on past the assertion.
  return (p_pbc->lid & 0x7FFF) | (p_pbc->rejected ? 0x8000 : 0);
}

/* List offsets of target ids.  A whole PSD resolves its targets through an
   index built once; a single descriptor scans the node list. */
class Targets {
public:
  // The index copies the offsets, so _vcd_pbc_layout must have run before this, and a later layout
  // would not show in it. It holds them divided by INFO_OFFSET_MULT, the form the descriptors
  // store. Unindexed, the map stays empty and operator() goes to _lookup_psd_offset.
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

  // Both ways must give the same answer: a null id yields NO_LIST silently, and an unknown id
  // yields NO_LIST with an error in the log.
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
  // A null id is a legal "no item" and stays silent; an id that cannot be found also ends up as 0,
  // but with an error logged.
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
  // Written as a negation so that NaN, for which both comparisons are false, ends here too.
  // Converting a double outside the range of uint32_t would be undefined, so this test has to
  // precede the cast.
  if (!(units >= 0 && units < 4294967296.0))
    return 0;
  // Longer times wrap: 4400 s are 66000 units and are stored as 464. A half unit goes to the even
  // neighbour under the default rounding mode, so 2.5 s, or 37.5 units, becomes 38.
  return static_cast<uint16_t> (static_cast<uint32_t> (units));
}

// Fourteen fixed bytes, then two for each item, which must match the 14 + 2 * n of
// _vcd_pbc_node_length. Three items fill bytes 14 to 19, 20 bytes in total.
void write_play_list (const VcdObj *obj, const VcdPbcNode *p_pbc, uint8_t *buf,
                      const Targets &offset_of)
{
  auto items = items_of<char> (p_pbc->play_items);

  buf[0] = 0x10;
  buf[1] = items.size () & 0xFF;
  put_be16 (buf + 2, lid_field (p_pbc));
  put_be16 (buf + 4, offset_of (p_pbc->previous_target));
  put_be16 (buf + 6, offset_of (p_pbc->next_target));
  put_be16 (buf + 8, offset_of (p_pbc->return_target));
  put_be16 (buf + 10, playing_time_field (p_pbc->total_time));
  buf[12] = _vcd_pbc_wait_time_code (p_pbc->item_wait);
  buf[13] = _vcd_pbc_wait_time_code (p_pbc->auto_pause_wait);

  for (size_t i = 0; i < items.size (); i++)
    put_be16 (buf + 14 + 2 * i, pin_of (obj, items[i]));
}

// An area of four zeros counts as absent, just like a null pointer, so it also escapes the order
// checks in write_area.
bool area_present (const VcdPbcArea *area)
{
  return area && (area->x1 || area->y1 || area->x2 || area->y2);
}

void write_area (const VcdPbcNode *p_pbc, const VcdPbcArea *area, uint8_t *p)
{
  if (!area_present (area))
    return; /* four zero bytes, already there */

  // Badly ordered corners are logged and still stored as given. Equal corners count as an error
  // too, since such an area has no extent.
  if (area->x1 >= area->x2)
    vcd_log_error ("selection '%s': area x1 >= x2 (%d >= %d)", shown_id (p_pbc->id),
                   area->x1, area->x2);
  if (area->y1 >= area->y2)
    vcd_log_error ("selection '%s': area y1 >= y2 (%d >= %d)", shown_id (p_pbc->id),
                   area->y1, area->y2);

  p[0] = area->x1;
  p[1] = area->y1;
  p[2] = area->x2;
  p[3] = area->y2;
}

// Consistency checks for the two multi default modes. They log what they find and leave the
// descriptor as it is, so encoding goes on after a failed check.
void check_multi_default (const VcdObj *obj, const VcdPbcNode *p_pbc, unsigned nos)
{
  const char *id = shown_id (p_pbc->id);

  if (p_pbc->delayed_jump)
    vcd_log_warn ("selection '%s': jump timing shall be immediate", id);

  if (p_pbc->base_selection != 1)
    vcd_log_error ("selection '%s': BSN != 1 for multi default selection", id);

  if (!p_pbc->play_item)
    {
      vcd_log_error ("selection '%s': play nothing play item not allowed for multidefault list",
                     id);
      // The checks below look the play item up by its id, so they need one.
      return;
    }

  // The id may name a sequence itself or an entry point; the entry ids are searched when no
  // sequence matches.
  const VcdSequence *seq = _vcd_obj_get_sequence_by_id (obj, p_pbc->play_item);
  if (!seq)
    seq = _vcd_obj_get_sequence_by_entry_id (obj, p_pbc->play_item);

  if (seq)
    {
      // One more than the list holds is expected: a sequence with 4 listed entries needs exactly 5
      // selections.
      unsigned entries = _cdio_list_length (seq->entry_list) + 1;
      if (entries != nos)
        vcd_log_error ("selection '%s': number of entrypoints"
                       " (%d for sequence '%s') != number of selections (%d)",
                       id, entries, p_pbc->play_item, nos);
    }
  else
    vcd_log_error ("selection '%s': play item '%s' is requried to be sequence or entry"
                   " point item for multi default selecton", id, p_pbc->play_item);
}

// Twenty fixed bytes, two for each selection and, where areas are encoded, four areas of 4 bytes
// followed by one for each selection. With 3 selections that is 26 bytes without areas. With them
// it is 54: the fixed areas start at byte 26 and the selection areas at byte 42.
// _vcd_pbc_node_length must give the same sums.
void write_selection_list (const VcdObj *obj, const VcdPbcNode *p_pbc, uint8_t *buf,
                           bool extended, const Targets &offset_of)
{
  const char *id = shown_id (p_pbc->id);
  auto selections = items_of<char> (p_pbc->selections);
  const unsigned nos = selections.size ();
  const unsigned bsn = p_pbc->base_selection;

  buf[0] = extended ? 0x1A : 0x18;

  // These range checks log and carry on; the low bytes of both numbers are stored regardless.
  if (bsn < 1 || bsn > MAX_SELECTIONS)
    vcd_log_error ("selection '%s': BSN (%d) not in range [1..%d]", id, bsn, MAX_SELECTIONS);
  if (nos >= 100)
    vcd_log_error ("selection '%s': too many selections (%d > %d)", id, nos, MAX_SELECTIONS);
  // Selections are numbered from BSN, so the last has BSN + NOS - 1. A sum of 100 still passes,
  // with 99 as the highest number: BSN 1 with 99 selections is accepted, BSN 2 with 99 is not.
  if (bsn + nos > 100)
    vcd_log_error ("selection '%s': BSN + NOS (%d + %d) > 100", id, bsn, nos);
  buf[2] = nos & 0xFF;
  buf[3] = bsn & 0xFF;

  // This follows the disc type and not `extended': an extended descriptor on another type has 0
  // here even though it carries areas.
  buf[1] = svcd_like (obj) ? 0x01 : 0x00;

  put_be16 (buf + 4, lid_field (p_pbc));
  put_be16 (buf + 6, offset_of (p_pbc->previous_target));
  put_be16 (buf + 8, offset_of (p_pbc->next_target));
  put_be16 (buf + 10, offset_of (p_pbc->return_target));

  const bool multi_default = p_pbc->selection_mode == VCD_SELECTION_MULTI_DEFAULT
    || p_pbc->selection_mode == VCD_SELECTION_MULTI_DEFAULT_NO_NUM;
  // Bytes 12 and 13 hold the default target's offset in normal mode, or NO_LIST if there is none.
  // The multi default modes put a fixed marker there instead, so a default target has no place to
  // go and is dropped with a warning.
  switch (p_pbc->selection_mode)
    {
    case VCD_SELECTION_NORMAL:
      put_be16 (buf + 12, offset_of (p_pbc->default_target));
      break;
    case VCD_SELECTION_MULTI_DEFAULT:
      put_be16 (buf + 12, 0xFFFE);
      if (p_pbc->default_target)
        vcd_log_warn ("ignoring default target '%s' for multi default selection '%s'",
                      p_pbc->default_target, id);
      break;
    case VCD_SELECTION_MULTI_DEFAULT_NO_NUM:
      put_be16 (buf + 12, 0xFFFD);
      if (p_pbc->default_target)
        vcd_log_warn ("ignoring default target '%s' for multi default (w/o num) selection '%s'",
                      p_pbc->default_target, id);
      break;
    default:
      node_assert_not_reached ();
      break;
    }

  put_be16 (buf + 14, offset_of (p_pbc->timeout_target));
  buf[16] = _vcd_pbc_wait_time_code (p_pbc->timeout_wait);

  unsigned loops = p_pbc->loops;
  // The count has seven bits, because the eighth holds the delayed jump flag. Without the clipping
  // a larger count would spill into that flag; 200 loops with a delayed jump are stored as 0xFF.
  if (loops > 127)
    {
      vcd_log_warn ("loop count %d > 127", loops);
      loops = 127;
    }
  buf[17] = loops | (p_pbc->delayed_jump ? 0x80 : 0);

  // Zero loops mean endless repetition and a negative wait means waiting for ever. With neither of
  // these, playback comes to an end, and without a timeout target or a selection it has nowhere to
  // go.
  if (p_pbc->loops && p_pbc->timeout_wait >= 0 && !p_pbc->timeout_target && !nos)
    vcd_log_warn ("PSD: selection '%s': neither timeout nor select target available,"
                  " but neither loop count is infinite nor timeout wait time", id);
  // The opposite case: a timeout target is useless if the loops or the wait never end.
  if (p_pbc->timeout_target && (p_pbc->timeout_wait < 0 || !p_pbc->loops))
    vcd_log_warn ("PSD: selection '%s': timeout target '%s' is never used due to loop"
                  " count or timeout wait time given", id, p_pbc->timeout_target);

  put_be16 (buf + 18, pin_of (obj, p_pbc->play_item));

  if (multi_default)
    check_multi_default (obj, p_pbc, nos);

  for (unsigned i = 0; i < nos; i++)
    put_be16 (buf + 20 + 2 * i, offset_of (selections[i]));

  if (!areas_encoded (obj, extended))
    return;

  uint8_t *areas = buf + 20 + 2 * nos;
  write_area (p_pbc, p_pbc->previous_area, areas);
  write_area (p_pbc, p_pbc->next_area, areas + 4);
  write_area (p_pbc, p_pbc->return_area, areas + 8);
  write_area (p_pbc, p_pbc->default_area, areas + 12);

  /* The descriptor has room for NOS areas only. */
  auto selection_areas = items_of<VcdPbcArea> (p_pbc->selection_areas);
  const unsigned n = selection_areas.size ();
  const unsigned _nos = nos;
  // Wherever areas are encoded, each selection needs an entry in this list, even if that entry is
  // all zeros. Three selections with an empty list trip the assertion.
  node_assert (n == _nos);
  // Bounded by both counts, so that a list that is too long cannot write past the descriptor if
  // execution continues after the assertion.
  for (unsigned i = 0; i < n && i < _nos; i++)
    write_area (p_pbc, selection_areas[i], areas + 16 + 4 * i);
}

// At most the first four of the eight bytes that _vcd_pbc_node_length reserves are written; the
// rest keep what the buffer held, so it must arrive zeroed.
void write_end_list (const VcdObj *obj, const VcdPbcNode *p_pbc, uint8_t *buf)
{
  buf[0] = 0x1F;

  if (!svcd_like (obj))
    {
      if (p_pbc->next_volume || p_pbc->disc_change_picture)
        vcd_log_warn ("extended end list attributes ignored for non-SVCD");
      return;
    }

  buf[1] = p_pbc->next_volume & 0xFF;

  const char *picture = p_pbc->disc_change_picture;
  if (!picture)
    return;

  const char *id = shown_id (p_pbc->id);
  if (!p_pbc->next_volume)
    vcd_log_warn ("PSD: endlist '%s': change disc picture given, but next volume is 0", id);

  const uint16_t pin = pin_of (obj, picture);
  // A 0 means that pin_of has already logged the unknown item, so no second message about its kind
  // is needed.
  if (pin)
    {
      const VcdSegment *segment = _vcd_obj_get_segment_by_id (obj, picture);
      // Item numbers below 1000 do not belong to segments. A segment passes as a still picture if
      // stream slot 0 was not seen and slot 1 or 2 was; one without stream info is not judged.
      // These are warnings, and the number is stored in any case.
      if (pin < 1000 || !segment)
        vcd_log_warn ("PSD: endlist '%s': referenced play item '%s' is not a segment play item",
                      id, picture);
      else if (segment->info
               && (segment->info->shdr[0].seen
                   || (!segment->info->shdr[1].seen && !segment->info->shdr[2].seen)))
        vcd_log_warn ("PSD: endlist '%s': referenced play item '%s' should be a still picture",
                      id, picture);
    }
  put_be16 (buf + 2, pin);
}

// Only a selection list changes its form with `extended'. A play list differs in the extended PSD
// just through the offsets that offset_of returns, and an end list not at all.
void write_node (const VcdObj *obj, const VcdPbcNode *p_pbc, uint8_t *out, bool extended,
                 const Targets &offset_of)
{
  switch (p_pbc->kind)
    {
    case VCD_PBC_PLAY_LIST:
      write_play_list (obj, p_pbc, out, offset_of);
      break;
    case VCD_PBC_SELECTION_LIST:
      write_selection_list (obj, p_pbc, out, extended, offset_of);
      break;
    case VCD_PBC_END_LIST:
      write_end_list (obj, p_pbc, out);
      break;
    default:
      node_assert_not_reached ();
      break;
    }
}

} // namespace

// Up to 60 the code is the number of seconds, above that it advances by one for each 10 s. So 75 s
// gives 61.5, rounded to 62, while 65 s gives 60.5, rounded to 60. The clipped maximum of 2000 s
// gives 254, which leaves 255 for an endless wait.
uint8_t _vcd_pbc_wait_time_code (int seconds)
{
  if (seconds < 0)
    return 255;
  if (seconds <= 60)
    return seconds;
  if (seconds > 2000)
    {
      vcd_log_warn ("wait time of %ds clipped to 2000s", seconds);
      seconds = 2000;
    }
  /* rint rounds halfway cases to even */
  return static_cast<uint8_t> (std::rint ((seconds - 60) / 10.0 + 60));
}

// The exact byte count before any rounding; _vcd_pbc_layout rounds it up to INFO_OFFSET_MULT. A
// change to what an encoder writes has to be made here as well.
unsigned _vcd_pbc_node_length (const VcdObj *obj, const VcdPbcNode *node, bool extended)
{
  if (extended)
    vcd_assert (_vcd_obj_has_cap_p (obj, _CAP_PBC_X));

  switch (node->kind)
    {
    case VCD_PBC_PLAY_LIST:
      return 14 + 2 * _cdio_list_length (node->play_items);
    case VCD_PBC_SELECTION_LIST:
      {
        unsigned nos = _cdio_list_length (node->selections);
        return areas_encoded (obj, extended) ? 36 + 6 * nos : 20 + 2 * nos;
      }
    case VCD_PBC_END_LIST:
      return 8;
    default:
      vcd_assert_not_reached ();
      return 0;
    }
}

// Assigns offsets and LIDs in list order, and must run before anything that resolves a target or
// writes the PSD or LOT. The two PSDs have separate cursors, since an extended selection list can
// be longer and so shifts all that follows it.
void _vcd_pbc_layout (VcdObj *obj)
{
  const bool with_x = _vcd_obj_has_cap_p (obj, _CAP_PBC_X);
  unsigned lid = 1, pos = 0, pos_x = 0;

  FOREACH (node, obj->pbc_list)
    {
      auto *pbc = data_of<VcdPbcNode> (node);

      /* A descriptor never crosses a sector boundary. */
      unsigned len = ceil_to (_vcd_pbc_node_length (obj, pbc, false), INFO_OFFSET_MULT);
      // With sectors of 2048 bytes, a position of 2040 and a length of 16, only 8 bytes are left,
      // so the descriptor starts at 2048. One that fits exactly stays where it is.
      if (SECTOR_BYTES - pos % SECTOR_BYTES < len)
        pos = ceil_to (pos, SECTOR_BYTES);
      pbc->psd_offset = pos;
      pos += len;

      if (with_x)
        {
          unsigned len_x = ceil_to (_vcd_pbc_node_length (obj, pbc, true), INFO_OFFSET_MULT);
          if (SECTOR_BYTES - pos_x % SECTOR_BYTES < len_x)
            pos_x = ceil_to (pos_x, SECTOR_BYTES);
          pbc->psd_x_offset = pos_x;
          pos_x += len_x;
        }

      // Rejected nodes use up a LID as well. Numbering is not capped here; lid_field asserts the
      // limit when the node is encoded.
      pbc->lid = lid++;
    }

  // Includes the gaps left at sector boundaries and the rounding of the last descriptor, but is
  // not itself rounded up to a whole sector.
  obj->psd_size = pos;
  if (with_x)
    obj->psdx_size = pos_x;

  vcd_log_debug ("pbc: psd size %d (extended psd %d)", obj->psd_size, obj->psdx_size);
}

// Walks the list from the front for each call, so with duplicate ids the first node wins, as in
// the index of Targets. The result is in units of INFO_OFFSET_MULT, cut to 16 bits.
uint16_t _lookup_psd_offset (const VcdObj *obj, const char psd_id[], bool extended)
{
  if (extended)
    vcd_assert (_vcd_obj_has_cap_p (obj, _CAP_PBC_X));

  if (!psd_id)
    return NO_LIST;

  FOREACH (node, obj->pbc_list)
    {
      auto *pbc = data_of<VcdPbcNode> (node);
      if (pbc->id && !strcmp (pbc->id, psd_id))
        return (node_offset (pbc, extended) / INFO_OFFSET_MULT) & 0xFFFF;
    }

  vcd_log_error ("PSD: referenced PSD '%s' not found", psd_id);
  return NO_LIST;
}

// Encodes a single descriptor. The buffer needs _vcd_pbc_node_length bytes, already zeroed,
// because absent areas and the tail of an end list are left untouched. The targets' offsets must
// have been laid out before.
void _vcd_pbc_node_write (const VcdObj *obj, const VcdPbcNode *p_pbc, void *buf, bool extended)
{
  vcd_assert (obj != NULL);
  vcd_assert (p_pbc != NULL);
  vcd_assert (buf != NULL);
  if (!obj || !p_pbc || !buf)
    return;
  if (extended)
    vcd_assert (_vcd_obj_has_cap_p (obj, _CAP_PBC_X));

  write_node (obj, p_pbc, static_cast<uint8_t *> (buf), extended, Targets (obj, extended, false));
}

uint32_t get_psd_size (const VcdObj *obj, bool extended)
{
  if (extended)
    vcd_assert (_vcd_obj_has_cap_p (obj, _CAP_PBC_X));

  // Without playback control the size is 0, whatever an earlier layout stored in the object.
  if (!_vcd_pbc_available (obj))
    return 0;
  return extended ? obj->psdx_size : obj->psd_size;
}

void set_psd_vcd (const VcdObj *p_obj, void *buf, bool extended)
{
  /* Without these the caller's buffer was sized 0: write nothing. */
  if (extended)
    {
      vcd_assert (_vcd_obj_has_cap_p (p_obj, _CAP_PBC_X));
      if (!_vcd_obj_has_cap_p (p_obj, _CAP_PBC_X))
        return;
    }
  vcd_assert (_vcd_pbc_available (p_obj));
  if (!_vcd_pbc_available (p_obj))
    return;

  auto *out = static_cast<uint8_t *> (buf);
  const Targets offset_of (p_obj, extended, true);
  FOREACH (node, p_obj->pbc_list)
    {
      auto *pbc = data_of<VcdPbcNode> (node);
      unsigned offset = node_offset (pbc, extended);
      // Descriptors refer to each other by offset / INFO_OFFSET_MULT, so a remainder would be lost
      // and the reference would point in front of its target.
      vcd_assert (offset % INFO_OFFSET_MULT == 0);
      // The gaps between descriptors are not written, so they keep the caller's bytes.
      write_node (p_obj, pbc, out + offset, extended, offset_of);
    }
}

void set_lot_vcd (const VcdObj *p_obj, void *buf, bool extended)
{
  if (extended)
    {
      vcd_assert (_vcd_obj_has_cap_p (p_obj, _CAP_PBC_X));
      if (!_vcd_obj_has_cap_p (p_obj, _CAP_PBC_X))
        return;
    }
  vcd_assert (_vcd_pbc_available (p_obj));
  if (!_vcd_pbc_available (p_obj))
    return;

  // Built aside and copied as a whole, so unlike the PSD this overwrites whatever the buffer held.
  // It must have room for LOT_BYTES. Slots that no node fills stay 0xFFFF.
  std::vector<uint8_t> lot (LOT_BYTES, 0xFF);
  lot[0] = lot[1] = 0;

  FOREACH (node, p_obj->pbc_list)
    {
      auto *pbc = data_of<VcdPbcNode> (node);
      // The node remains in the PSD with its flag set; just its slot in the table is left unused.
      if (pbc->rejected)
        continue;
      unsigned offset = node_offset (pbc, extended);
      vcd_assert (offset % INFO_OFFSET_MULT == 0);
      /* LIDs outside 1..32767 have no slot in the table. */
      if (pbc->lid < 1 || pbc->lid >= 0x8000)
        continue;
      // The LID is the index of a two-byte slot: LID 1 goes to bytes 2 and 3, behind the two zero
      // bytes at the start.
      put_be16 (&lot[2 * pbc->lid], (offset / INFO_OFFSET_MULT) & 0xFFFF);
    }

  memcpy (buf, lot.data (), LOT_BYTES);
}
