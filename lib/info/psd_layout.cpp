/* The PSD as laid out: descriptors back to back from its start, each on a
   multiple of the offset unit and none across a sector boundary (a
   sector's zero tail is skipped), decoded through bounded views.  The
   walk is made once per PSD copy and indexed by list offset; the LOT is
   read once into a map from offsets to LIDs. */
#define VCD_MODULE "info"

#include "layout_private.h"

#include "logging.h"
#include "vcd_format.h"

namespace {

using vcdinfo::Bytes;
namespace sel = vcdfmt::psd::selection;
namespace play = vcdfmt::psd::play;
constexpr unsigned SECTOR = vcdfmt::ISO_SECTOR_BYTES;
constexpr unsigned UNIT = vcdfmt::OFFSET_MULT;

bool svcd_like (const vcdinfo_obj_t *obj)
{
  return obj->vcd_type == VCD_TYPE_SVCD || obj->vcd_type == VCD_TYPE_HQVCD;
}

/* Selection lists carry their areas in the extended PSD, on SVCD and
   HQ-VCD, and as extended selection lists. */
bool carries_areas (const vcdinfo_obj_t *obj, bool extended, uint8_t type)
{
  return extended || svcd_like (obj) || type == vcdfmt::psd::EXT_SELECTION_LIST;
}

/* Bytes of the descriptor at `d' (which holds at least 4 bytes), 0 for an
   unknown type. */
unsigned length_of (const vcdinfo_obj_t *obj, bool extended, Bytes d)
{
  // One byte of type and one count byte decide the length, so the result can exceed what the view
  // holds; walk_of compares it with the bytes left before it accepts the descriptor.
  const uint8_t type = uint8_t (d.u8 (vcdfmt::psd::TYPE));
  switch (type)
    {
    case vcdfmt::psd::PLAY_LIST:
      return play::length (d.u8 (play::NOI));
    case vcdfmt::psd::SELECTION_LIST:
    case vcdfmt::psd::EXT_SELECTION_LIST:
      return sel::length (d.u8 (sel::NOS), carries_areas (obj, extended, type));
    case vcdfmt::psd::END_LIST:
      return vcdfmt::psd::end::LENGTH;
    default:
      return 0;
    }
}

const char *psd_name (bool extended) { return extended ? "extended PSD" : "PSD"; }

vcdinfo_area_t area_at (Bytes d, unsigned pos)
{
  return { uint8_t (d.u8 (pos)), uint8_t (d.u8 (pos + 1)), uint8_t (d.u8 (pos + 2)),
           uint8_t (d.u8 (pos + 3)) };
}

/* The walk of one PSD, made when first asked or when its copy changed. */
const vcdinfo_psd_walk &walk_of (const vcdinfo_obj_t *obj, bool extended)
{
  // The walk is cached in the object's layout, which is why a const object will do. The returned
  // reference is to that cache, so a later rebuild overwrites what a caller still holds.
  vcdinfo_layout &layout = vcdinfo::layout_of (obj);
  vcdinfo_psd_walk &w = layout.psd[extended ? 1 : 0];
  const uint8_t *psd = extended ? obj->psd_x : obj->psd;
  // A PSD that is not loaded counts as 0 bytes, which gives an empty walk and not an error.
  const uint32_t size = !psd ? 0 : extended ? obj->psd_x_size : vcdinf_get_psd_size (obj->info);
  const uint8_t *lot = extended ? obj->lot_x : obj->lot;
  // Pointers and size alone cannot tell a reload: a freed buffer's address may be handed out again
  // for the new one. vcdinfo_read_psd raises the generation whenever it replaces LOT and PSD, and
  // that makes this test fail.
  if (w.done && w.psd == psd && w.size == size && w.lot == lot && w.generation == layout.generation)
    return w;
  w = vcdinfo_psd_walk ();
  // Set before the walk, so a damaged PSD too is walked, and warned about, once per copy.
  w.done = true;
  w.generation = layout.generation;
  w.psd = psd;
  w.size = size;
  w.lot = lot;

  Bytes lot_view (lot, lot ? vcdfmt::LOT_BYTES : 0);
  for (unsigned lid = 1; lot && lid <= vcdfmt::MAX_LID; lid++)
    {
      const unsigned offset = lot_view.be16 (vcdfmt::lot::SLOT (lid));
      // emplace keeps the first entry, so where several LIDs share an offset the lowest LID is the
      // one remembered.
      if (offset != vcdfmt::NO_LIST)
        w.lot_lid.emplace (offset, lid);
    }

  Bytes view (psd, size);
  for (uint32_t pos = 0; pos < size;)
    {
      // A zero type byte marks the tail. The + 1 guarantees progress: with 2048-byte sectors, 2040
      // moves to 2048, and a zero at 2048 itself moves to 4096, where rounding 2048 alone would
      // stay put forever.
      if (view.u8 (pos) == 0)
        {
          /* the rest of a sector the next descriptor did not fit in */
          pos = vcdfmt::ceil_to (pos + 1, SECTOR);
          continue;
        }
      // length_of needs four bytes, and they must lie in this sector: a position 2044 bytes into a
      // 2048-byte sector just passes, 2045 does not.
      const bool in_sector = pos % SECTOR + 4 <= SECTOR;
      const unsigned length = in_sector && size - pos >= 4
                                ? length_of (obj, extended, view.from (pos))
                                : 0;
      // List offsets are 16 bits wide, so a descriptor past unit 0xFFFF could not be referred to
      // and its offset would be truncated in decode. Nothing after a bad length can be located,
      // hence the walk ends here; the descriptors before it stay usable.
      if (length == 0 || length > size - pos || pos / UNIT > 0xFFFF)
        {
          vcd_log_warn (
            "%s: the descriptor at byte %u is damaged; the %u bytes from there are left out",
            psd_name (extended), pos, size - pos);
          w.damaged_at = pos;
          break;
        }
      // The index is taken before the push, so it equals the slot that the next line fills in
      // positions.
      w.by_offset.emplace (pos / UNIT, unsigned (w.positions.size ()));
      w.positions.push_back (pos);
      // Rounding the length up keeps every position a multiple of the unit, which makes the
      // division by UNIT exact.
      pos += vcdfmt::ceil_to (length, UNIT);
    }
  return w;
}

// `pos' must come from the walk, which has checked that the whole descriptor lies inside the PSD;
// no bounds are tested again here. Fields that the type does not carry stay zero, or NO_LIST for
// offsets.
void decode (const vcdinfo_obj_t *obj, bool extended, const vcdinfo_psd_walk &w, uint32_t pos,
             vcdinfo_descriptor_t *out)
{
  Bytes d = Bytes (w.psd, w.size).from (pos);
  vcdinfo_descriptor_t r = {};
  r.extended = extended;
  r.position = pos;
  r.offset = uint16_t (pos / UNIT);
  r.type = uint8_t (d.u8 (vcdfmt::psd::TYPE));
  r.length = uint16_t (length_of (obj, extended, d));
  // This LID is the one the LOT gives for the offset, independent of the LID written in the
  // descriptor. 0 means no LOT entry points here, as the LIDs start at 1.
  auto lot = w.lot_lid.find (r.offset);
  r.lot_lid = lot == w.lot_lid.end () ? 0 : lid_t (lot->second);
  // Zero cannot stand for "no list", since it is the offset of the first descriptor.
  r.prev_offset = r.next_offset = r.return_offset = r.default_offset = r.timeout_offset =
    vcdfmt::NO_LIST;
  switch (r.type)
    {
    case vcdfmt::psd::PLAY_LIST:
      // One 16-bit word holds both the LID and the rejected flag, so each is masked out
      // separately.
      r.lid = lid_t (d.be16 (play::LID) & vcdfmt::MAX_LID);
      r.rejected = d.be16 (play::LID) & vcdfmt::LID_REJECTED;
      r.prev_offset = uint16_t (d.be16 (play::PREV));
      r.next_offset = uint16_t (d.be16 (play::NEXT));
      r.return_offset = uint16_t (d.be16 (play::RETURN));
      r.playing_time = uint16_t (d.be16 (play::PLAYING_TIME));
      r.wait = vcdinf_get_wait_time (uint8_t (d.u8 (play::WAIT)));
      r.auto_pause_wait = vcdinf_get_wait_time (uint8_t (d.u8 (play::AUTO_PAUSE_WAIT)));
      r.noi = d.u8 (play::NOI);
      for (unsigned k = 0; k < r.noi; k++)
        r.items[k] = uint16_t (d.be16 (play::ITEMS + 2 * k));
      break;
    case vcdfmt::psd::SELECTION_LIST:
    case vcdfmt::psd::EXT_SELECTION_LIST:
      r.flags = uint8_t (d.u8 (sel::FLAGS));
      r.nos = d.u8 (sel::NOS);
      r.bsn = d.u8 (sel::BSN);
      r.lid = lid_t (d.be16 (sel::LID) & vcdfmt::MAX_LID);
      r.rejected = d.be16 (sel::LID) & vcdfmt::LID_REJECTED;
      r.prev_offset = uint16_t (d.be16 (sel::PREV));
      r.next_offset = uint16_t (d.be16 (sel::NEXT));
      r.return_offset = uint16_t (d.be16 (sel::RETURN));
      r.default_offset = uint16_t (d.be16 (sel::DEFAULT));
      r.timeout_offset = uint16_t (d.be16 (sel::TIMEOUT));
      r.timeout_wait = vcdinf_get_wait_time (uint8_t (d.u8 (sel::TIMEOUT_WAIT)));
      // The loop count and the delayed-jump flag share a byte.
      r.loops = d.u8 (sel::LOOP) & sel::LOOP_MAX;
      r.delayed_jump = d.u8 (sel::LOOP) & sel::DELAYED_JUMP;
      r.item = uint16_t (d.be16 (sel::ITEM));
      for (unsigned k = 0; k < r.nos; k++)
        r.selections[k] = uint16_t (d.be16 (sel::SELECTIONS + 2 * k));
      // The same test as in length_of, so the areas read below are within the length the walk has
      // checked.
      r.has_areas = carries_areas (obj, extended, r.type);
      if (r.has_areas)
        {
          // Four fixed areas come first, in the order previous, next, return, default; one area
          // per selection follows.
          r.prev_area = area_at (d, sel::AREAS (r.nos));
          r.next_area = area_at (d, sel::AREAS (r.nos) + vcdfmt::psd::AREA_BYTES);
          r.return_area = area_at (d, sel::AREAS (r.nos) + 2 * vcdfmt::psd::AREA_BYTES);
          r.default_area = area_at (d, sel::AREAS (r.nos) + 3 * vcdfmt::psd::AREA_BYTES);
          for (unsigned k = 0; k < r.nos; k++)
            r.areas[k] = area_at (d, sel::SELECTION_AREAS (r.nos) + vcdfmt::psd::AREA_BYTES * k);
        }
      break;
    case vcdfmt::psd::END_LIST:
      r.next_volume = uint8_t (d.u8 (vcdfmt::psd::end::NEXT_VOLUME));
      r.change_picture = uint16_t (d.be16 (vcdfmt::psd::end::CHANGE_PICTURE));
      break;
    default:
      break;
    }
  *out = r;
}

} // namespace

extern "C" {

// `*damaged_at' is set even without an object, to UINT32_MAX; otherwise it receives the byte
// position where the walk stopped, if it did. The count covers the descriptors before that point.
unsigned vcdinfo_get_num_descriptors (const vcdinfo_obj_t *obj, bool extended, uint32_t *damaged_at)
{
  if (damaged_at)
    *damaged_at = UINT32_MAX;
  if (!obj)
    return 0;
  const vcdinfo_psd_walk &w = walk_of (obj, extended);
  if (damaged_at)
    *damaged_at = w.damaged_at;
  return unsigned (w.positions.size ());
}

// On false the caller's descriptor is left untouched.
bool vcdinfo_get_descriptor (const vcdinfo_obj_t *obj, bool extended, unsigned n,
                             vcdinfo_descriptor_t *descriptor)
{
  if (!obj || !descriptor)
    return false;
  const vcdinfo_psd_walk &w = walk_of (obj, extended);
  if (n >= w.positions.size ())
    return false;
  decode (obj, extended, w, w.positions[n], descriptor);
  return true;
}

// Only the exact start of a descriptor matches; an offset into the middle of one, or beyond the
// damage, gives -1.
int vcdinfo_descriptor_index (const vcdinfo_obj_t *obj, bool extended, uint16_t offset)
{
  if (!obj)
    return -1;
  const vcdinfo_psd_walk &w = walk_of (obj, extended);
  auto it = w.by_offset.find (offset);
  return it == w.by_offset.end () ? -1 : int (it->second);
}

bool vcdinfo_find_descriptor (const vcdinfo_obj_t *obj, bool extended, uint16_t offset,
                              vcdinfo_descriptor_t *descriptor)
{
  const int n = vcdinfo_descriptor_index (obj, extended, offset);
  // The index is tested first, so -1 never reaches the unsigned conversion.
  return n >= 0 && vcdinfo_get_descriptor (obj, extended, unsigned (n), descriptor);
}

} // extern "C"
