/* Playback-control navigation: the LOT visit, the records it leaves and
   the questions about LIDs, selections and areas asked over them.  Long
   record lists are looked up through an index the object keeps. */
#define VCD_MODULE "info"

#include "info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>
#include <unordered_set>
#include <algorithm>

#include <cdio/bytesex.h>
#include <cdio/util.h>

#include "data_structures.h"
#include "info_private.h"
#include "layout_private.h"
#include "list_iter.h"
#include "logging.h"
#include "vcd_format.h"

namespace {

using vcdinfo::Bytes;
namespace sel = vcdfmt::psd::selection;
namespace play = vcdfmt::psd::play;
constexpr unsigned SECTOR = vcdfmt::ISO_SECTOR_BYTES;
// A null pointer becomes a view of length 0, so callers can pass an object that has no INFO
// without a check of their own.
Bytes info_of (const void *info) { return Bytes (info, info ? SECTOR : 0); }
Bytes info_of (const vcdinfo_obj_t *obj) { return info_of (obj ? obj->info : nullptr); }

using vcdinfo::DESCRIPTION_BYTES;
// Texts handed out by vcdinfo_area_description live here, not in memory of the caller: a caller
// that wants to keep one must copy it, and must not free it.
vcdinfo::Ring<16, DESCRIPTION_BYTES> area_ring;

// Both kinds go through the same vcdinf_sld_t view and the same LID position in describe, so a
// type added here must share that layout.
bool is_selection (uint8_t type)
{
  return type == vcdfmt::psd::SELECTION_LIST || type == vcdfmt::psd::EXT_SELECTION_LIST;
}

/* The descriptor of a record, inside its PSD copy. */
Bytes record_descriptor (const vcdinfo_obj_t *obj, const vcdinfo_psd_offset_t *ofs)
{
  const uint8_t *psd = ofs->extended ? obj->psd_x : obj->psd;
  const uint32_t size = ofs->extended ? obj->psd_x_size : vcdinfo_get_psd_size (obj);
  // List offsets count in units of the multiplier: with a multiplier of 8, offset 5 is byte 40.
  // The product is taken in 32 bits because it soon outgrows the 16 bits of an offset.
  const uint32_t pos = uint32_t (ofs->offset) * vcdinfo_get_offset_mult (obj);
  // A PSD that was not loaded and an offset at or past its end both give an empty view, which
  // describe reports as false.
  if (!psd || pos >= size)
    return Bytes ();
  return Bytes (psd + pos, VCDINFO_DESCRIPTOR_REACH);
}

/* The descriptor of a record, typed; its LID field through `lid'. */
bool describe (const vcdinfo_obj_t *obj, const vcdinfo_psd_offset_t *ofs,
               vcdinfo_lid_descriptor_t *result, unsigned *lid)
{
  Bytes d = record_descriptor (obj, ofs);
  const uint8_t *start = d.span (0, 1);
  if (!start)
    return false;
  *result = { start[0], nullptr, nullptr };
  *lid = 0;
  // The mask with MAX_LID keeps only the number of the LID field and drops its top bit, which
  // marks a rejected list: 0x8005 gives LID 5.
  if (start[0] == vcdfmt::psd::PLAY_LIST)
    {
      // The typed pointers point straight into the object's PSD copy; they own nothing and hold
      // only as long as that copy does.
      result->play_list = reinterpret_cast<const vcdinf_pld_t *> (start);
      *lid = d.be16 (play::LID) & vcdfmt::MAX_LID;
    }
  else if (is_selection (start[0]))
    {
      result->selection_list = reinterpret_cast<const vcdinf_sld_t *> (start);
      *lid = d.be16 (sel::LID) & vcdfmt::MAX_LID;
    }
  // True means only that the type byte could be read. An end list or an unknown type also gets
  // here, with both pointers null and LID 0, so callers must test the pointers before using them.
  return true;
}

/* Lists longer than this are looked up through an index the object keeps
   (a disc may hold 32767 lists); shorter ones by the plain walk. */
constexpr size_t INDEXED_LIST = 64;

// A null list counts as short and goes to the plain walk, which finds nothing in it. A list of 64
// records is still walked, one of 65 is indexed.
bool long_list (CdioList_t *list) { return list && _cdio_list_length (list) > INDEXED_LIST; }

/* The index of one record list: built on first use after a visit or a
   load of the PSD (each bumps the object's generation). */
const vcdinfo_list_index &index_of (const vcdinfo_obj_t *obj, CdioList_t *list)
{
  vcdinfo_layout &layout = vcdinfo::layout_of (obj);
  vcdinfo_list_index &ix = layout.lists[list == obj->offset_x_list ? 1 : 0];
  // The list pointer alone would not do: a PSD load can leave the list in place while the
  // descriptors that by_lid points to are replaced, and a new list may get the address of a freed
  // one. The generation catches both.
  if (ix.built && ix.list == list && ix.generation == layout.generation)
    return ix;
  ix = vcdinfo_list_index ();
  ix.built = true;
  ix.list = list;
  ix.generation = layout.generation;
  FOREACH (node, list)
    {
      auto *ofs = data_of<vcdinfo_psd_offset_t> (node);
      // emplace leaves an existing entry alone, so of several records with one offset the first in
      // list order wins, as in the plain walk. The record is entered before describe is asked, so
      // an offset is found even when its descriptor lies outside the PSD.
      ix.by_offset.emplace (ofs->offset, ofs);
      vcdinfo_lid_descriptor_t d;
      unsigned own_lid;
      if (!describe (obj, ofs, &d, &own_lid))
        continue;
      ix.described = true;
      // Overwritten by each readable record, this ends as the type of the last one, which is what
      // the plain walk in lid_lookup_in leaves behind when it finds no match.
      ix.last_type = d.descriptor_type;
      // End lists and unknown types have no LID of their own; without this test they would be
      // entered under LID 0.
      if (d.play_list || d.selection_list)
        ix.by_lid.emplace (own_lid, d);
    }
  return ix;
}

// On a hit the whole result is filled. On a miss only descriptor_type changes, and only if some
// record could be read, so a caller must start with a cleared result. The indexed and the walked
// branch have to give the same answers, since only the list's length picks between them.
bool lid_lookup_in (const vcdinfo_obj_t *obj, CdioList_t *list, lid_t lid,
                    vcdinfo_lid_descriptor_t *result)
{
  if (long_list (list))
    {
      const vcdinfo_list_index &ix = index_of (obj, list);
      auto it = ix.by_lid.find (lid);
      if (it != ix.by_lid.end ())
        {
          *result = it->second;
          return true;
        }
      if (ix.described)
        result->descriptor_type = ix.last_type;
      return false;
    }
  FOREACH (node, list)
    {
      vcdinfo_lid_descriptor_t d;
      unsigned own_lid;
      if (!describe (obj, data_of<vcdinfo_psd_offset_t> (node), &d, &own_lid))
        continue;
      result->descriptor_type = d.descriptor_type;
      // The match is on the LID field inside the descriptor, not on the record's lid, so a number
      // that vcdinfo_visit_lot gave to a record reached through links does not count here.
      if ((d.play_list || d.selection_list) && own_lid == lid)
        {
          *result = d;
          return true;
        }
    }
  return false;
}

/* The selection list of a LID, or null. */
const vcdinf_sld_t *selection_of (const vcdinfo_obj_t *obj, lid_t lid, uint8_t *type = nullptr)
{
  vcdinfo_lid_descriptor_t d;
  // Null covers both an unknown LID and one that names a play list; `type' is written only when
  // the LID was found.
  if (!vcdinfo_lid_lookup (obj, lid, &d))
    return nullptr;
  if (type)
    *type = d.descriptor_type;
  return d.selection_list;
}

/* The visit's records in LID order (vcdinf_lid_compare).  Records whose
   LIDs are all distinct never make the comparison warn, and a stable sort
   gives the one order a stable sort can give; a list with shared LIDs of
   a size a disc normally has takes the library's list sort, whose
   comparisons (and warnings) are those the format's readers make. */
void sort_records (CdioList_t *list)
{
  std::vector<vcdinfo_psd_offset_t *> records = items_of<vcdinfo_psd_offset_t> (list);
  std::unordered_set<unsigned> lids;
  bool shared = false;
  for (const vcdinfo_psd_offset_t *r : records)
    if (r->lid && !lids.insert (r->lid).second)
      shared = true;
  if (shared && records.size () <= INDEXED_LIST * 16)
    {
      _vcd_list_sort (list, vcdinf_lid_compare);
      return;
    }
  if (shared)
    vcd_log_warn ("%zu lists share LIDs with others; they are ordered by offset",
                  records.size () - lids.size ());
  // Records with a LID come first, by LID and then by offset; those without follow by offset. For
  // example LID 3 at 0, none at 9, LID 1 at 4 and none at 2 become LID 1, LID 3, none at 2, none
  // at 9.
  auto before = [] (const vcdinfo_psd_offset_t *x, const vcdinfo_psd_offset_t *y) {
    if (x->lid && y->lid)
      return x->lid != y->lid ? x->lid < y->lid : x->offset < y->offset;
    if (x->lid || y->lid)
      return x->lid != 0;
    return x->offset < y->offset;
  };
  std::stable_sort (records.begin (), records.end (), before);
  // Only the nodes are freed, not their data: the records are still held in the vector and go back
  // into the same list below, so the list pointer the caller holds stays good.
  while (_cdio_list_length (list) > 0)
    _cdio_list_node_free (_cdio_list_begin (list), false, nullptr);
  for (vcdinfo_psd_offset_t *r : records)
    _cdio_list_append (list, r);
}

// Works on the record's lid, so unlike vcdinfo_lid_lookup it also answers with the numbers given
// out by the visit. The three special offsets name no list and are turned away before the lookup.
lid_t lid_of_offset (const vcdinfo_obj_t *obj, uint16_t offset)
{
  if (offset == PSD_OFS_DISABLED || offset == PSD_OFS_MULTI_DEF
      || offset == PSD_OFS_MULTI_DEF_NO_NUM)
    return VCDINFO_INVALID_LID;
  const vcdinfo_psd_offset_t *ofs = vcdinfo_offset_lookup (obj, offset);
  return ofs ? ofs->lid : VCDINFO_INVALID_LID;
}
} // namespace

extern "C" {

/* ---- playback control ---- */

const void *vcdinfo_get_lot (const vcdinfo_obj_t *obj) { return obj ? obj->lot : nullptr; }
const void *vcdinfo_get_lot_x (const vcdinfo_obj_t *obj) { return obj ? obj->lot_x : nullptr; }
const void *vcdinfo_get_psd (const vcdinfo_obj_t *obj) { return obj ? obj->psd : nullptr; }
const void *vcdinfo_get_psd_x (const vcdinfo_obj_t *obj) { return obj ? obj->psd_x : nullptr; }

// The size of the standard PSD is read from INFO at each call, while that of the extended one is a
// field of the object.
uint32_t vcdinfo_get_psd_size (const vcdinfo_obj_t *obj)
{
  return obj ? vcdinf_get_psd_size (obj->info) : 0;
}

uint32_t vcdinfo_get_psd_x_size (const vcdinfo_obj_t *obj) { return obj ? obj->psd_x_size : 0; }

unsigned vcdinfo_get_num_LIDs (const vcdinfo_obj_t *obj)
{
  return obj ? vcdinf_get_num_LIDs (obj->info) : 0;
}

unsigned vcdinfo_get_offset_mult (const vcdinfo_obj_t *obj)
{
  return obj ? info_of (obj).u8 (vcdfmt::info::OFFSET_MULT) : 0xFFFF;
}

// The list belongs to the object; the next vcdinfo_visit_lot frees it, and with it the records a
// caller may have taken from it.
CdioList_t *vcdinfo_get_offset_list (const vcdinfo_obj_t *obj)
{
  return obj ? obj->offset_list : nullptr;
}

CdioList_t *vcdinfo_get_offset_x_list (const vcdinfo_obj_t *obj)
{
  return obj ? obj->offset_x_list : nullptr;
}

// Replaces both lists of the object, whichever one was asked for, and does so even when the walk
// reports failure: what it gathered up to then is sorted, numbered and kept.
bool vcdinfo_visit_lot (vcdinfo_obj_t *obj, bool extended)
{
  if (!obj)
    return false;
  vcdinf_visit_ctx_t ctx = {};
  ctx.psd_size = vcdinf_get_psd_size (obj->info);
  ctx.offset_mult = vcdfmt::OFFSET_MULT;
  ctx.lot = obj->lot;
  ctx.lot_x = obj->lot_x;
  ctx.psd = obj->psd;
  ctx.psd_x = obj->psd_x;
  ctx.psd_x_size = obj->psd_x_size;
  ctx.extended = extended;

  bool ok = vcdinf_visit_lot (&ctx);
  CdioList_t *walked = extended ? ctx.offset_x_list : ctx.offset_list;
  if (walked)
    {
      sort_records (walked);
      /* Descriptors reached only through links get the LIDs after the
         highest one seen. */
      unsigned highest = 0;
      // This relies on the sort having put records without a LID last, so that the highest is
      // known before the first number is given: LIDs 1, 2, 5, 0, 0 become 1, 2, 5, 6, 7.
      FOREACH (node, walked)
        {
          auto *ofs = data_of<vcdinfo_psd_offset_t> (node);
          if (ofs->lid)
            highest = ofs->lid > highest ? ofs->lid : highest;
          else
            ofs->lid = lid_t (++highest);
        }
    }
  vcdinf_free_offset_list (obj->offset_x_list);
  vcdinf_free_offset_list (obj->offset_list);
  obj->offset_x_list = ctx.offset_x_list;
  obj->offset_list = ctx.offset_list;
  // The indexes still hold pointers to the records just freed; the new generation makes index_of
  // rebuild them before their next use.
  vcdinfo::layout_of (obj).generation++;
  return ok;
}

vcdinfo_psd_offset_t *vcdinfo_offset_lookup (const vcdinfo_obj_t *obj, uint16_t offset)
{
  if (!obj)
    return nullptr;
  // The extended list is asked first, so an offset present in both gives the extended record.
  for (CdioList_t *list : { obj->offset_x_list, obj->offset_list })
    if (long_list (list))
      {
        const vcdinfo_list_index &ix = index_of (obj, list);
        auto it = ix.by_offset.find (offset);
        if (it != ix.by_offset.end ())
          return it->second;
      }
    else
      FOREACH (node, list)
        {
          auto *ofs = data_of<vcdinfo_psd_offset_t> (node);
          if (ofs->offset == offset)
            return ofs;
        }
  return nullptr;
}

const char *vcdinfo_offset_description (const vcdinfo_obj_t *obj, uint16_t offset, bool extended)
{
  switch (offset)
    {
    case PSD_OFS_DISABLED:
      return "disabled";
    case PSD_OFS_MULTI_DEF:
      return "multi-default";
    case PSD_OFS_MULTI_DEF_NO_NUM:
      return "multi_def_no_num";
    default:
      break;
    }
  char *buf = vcdinfo::next_description ();
  const vcdinfo_psd_offset_t *found = nullptr;
  // Unlike vcdinfo_offset_lookup, this searches only the list that `extended' names, as the same
  // offset may belong to different descriptors in the two PSDs.
  CdioList_t *list = obj ? (extended ? obj->offset_x_list : obj->offset_list) : nullptr;
  if (long_list (list))
    {
      const vcdinfo_list_index &ix = index_of (obj, list);
      auto it = ix.by_offset.find (offset);
      found = it == ix.by_offset.end () ? nullptr : it->second;
      // The index has already decided, so the walk below is given nothing to do.
      list = nullptr;
    }
  FOREACH (node, list)
    {
      auto *ofs = data_of<vcdinfo_psd_offset_t> (node);
      if (ofs->offset == offset)
        {
          found = ofs;
          break;
        }
    }
  // Offset 0x12 reads "LID[3] @0x0012" when its record has LID 3, and "? @0x0012" when the list
  // has no such record.
  if (!found)
    snprintf (buf, DESCRIPTION_BYTES, "? @0x%4.4x", offset);
  else if (found->lid)
    snprintf (buf, DESCRIPTION_BYTES, "LID[%d] @0x%4.4x", found->lid, offset);
  else
    snprintf (buf, DESCRIPTION_BYTES, "PSD[?] @0x%4.4x", offset);
  return buf;
}

// Tries the extended list, then the standard one. When both miss, the pointers are null but
// descriptor_type still tells the type of the last descriptor read, or 0 if there was none.
// `result' may be null when only the answer matters.
bool vcdinfo_lid_lookup (const vcdinfo_obj_t *obj, lid_t lid, vcdinfo_lid_descriptor_t *result)
{
  vcdinfo_lid_descriptor_t found = {};
  bool ok = obj
            && (lid_lookup_in (obj, obj->offset_x_list, lid, &found)
                || lid_lookup_in (obj, obj->offset_list, lid, &found));
  if (result)
    *result = ok ? found : vcdinfo_lid_descriptor_t { found.descriptor_type, nullptr, nullptr };
  return ok;
}

bool vcdinfo_offset_descriptor (const vcdinfo_obj_t *obj, const vcdinfo_psd_offset_t *ofs,
                                vcdinfo_lid_descriptor_t *result)
{
  vcdinfo_lid_descriptor_t d = {};
  unsigned lid;
  bool ok = obj && ofs && describe (obj, ofs, &d, &lid);
  if (result)
    *result = d;
  return ok;
}

uint16_t vcdinfo_lid_get_itemid (const vcdinfo_obj_t *obj, lid_t lid)
{
  const vcdinf_sld_t *sld = selection_of (obj, lid);
  return sld ? vcdinf_psd_get_itemid (sld) : VCDINFO_INVALID_ITEMID;
}

uint16_t vcdinfo_get_default_offset (const vcdinfo_obj_t *obj, lid_t lid)
{
  const vcdinf_sld_t *sld = selection_of (obj, lid);
  return sld ? vcdinf_psd_get_default_offset (sld) : VCDINFO_INVALID_OFFSET;
}

uint16_t vcdinfo_get_return_offset (const vcdinfo_obj_t *obj, lid_t lid)
{
  vcdinfo_lid_descriptor_t d;
  // Play lists have a return offset too, so this looks at the full descriptor instead of going
  // through selection_of.
  if (!vcdinfo_lid_lookup (obj, lid, &d))
    return VCDINFO_INVALID_OFFSET;
  if (d.play_list)
    return vcdinf_pld_get_return_offset (d.play_list);
  return d.selection_list ? vcdinf_psd_get_return_offset (d.selection_list)
                          : VCDINFO_INVALID_OFFSET;
}

uint16_t vcdinfo_selection_get_offset (const vcdinfo_obj_t *obj, lid_t lid, unsigned selection)
{
  vcdinfo_lid_descriptor_t d;
  if (!vcdinfo_lid_lookup (obj, lid, &d))
    return VCDINFO_INVALID_OFFSET;
  if (!d.selection_list)
    {
      vcd_log_warn ("Requesting selection of LID %i which not a selection list - type is 0x%x", lid,
                    d.descriptor_type);
      return VCDINFO_INVALID_OFFSET;
    }
  const unsigned bsn = vcdinf_psd_get_bsn (d.selection_list);
  // Besides refusing numbers below the base, this keeps the unsigned subtraction below from
  // wrapping to a huge index.
  if (selection < bsn)
    {
      vcd_log_warn ("Selection number %u too small. bsn %u", selection, bsn);
      return VCDINFO_INVALID_OFFSET;
    }
  // Selections are numbered from bsn but stored from 0: with bsn 1, selection 3 is index 2.
  return vcdinf_psd_get_offset (d.selection_list, selection - bsn);
}

lid_t vcdinfo_selection_get_lid (const vcdinfo_obj_t *obj, lid_t lid, unsigned selection)
{
  return lid_of_offset (obj, vcdinfo_selection_get_offset (obj, lid, selection));
}

uint16_t vcdinfo_get_multi_default_offset (const vcdinfo_obj_t *obj, lid_t lid, unsigned entry_num)
{
  const uint16_t def = vcdinfo_get_default_offset (obj, lid);
  // Only a multi-default list picks its target by the entry point being played; with an ordinary
  // default offset the question has no answer.
  if (def != PSD_OFS_MULTI_DEF && def != PSD_OFS_MULTI_DEF_NO_NUM)
    return VCDINFO_INVALID_OFFSET;
  vcdinfo_itemid_t item;
  vcdinfo_classify_itemid (vcdinfo_lid_get_itemid (obj, lid), &item);
  // The entry is counted from the first one of the track, so the item shown must be a whole track.
  if (item.type != VCDINFO_ITEM_SEQUENCE)
    return VCDINFO_INVALID_OFFSET;
  /* Selection n is the n-th entry point of the track, from 1. */
  const unsigned first = vcdinfo_track_get_entry (obj, track_t (item.num));
  // If the track's first entry is 4, entry 6 is selection 3.
  return vcdinfo_selection_get_offset (obj, lid, entry_num - first + 1);
}

lid_t vcdinfo_get_multi_default_lid (const vcdinfo_obj_t *obj, lid_t lid, lsn_t lsn)
{
  const unsigned entry = vcdinfo_lsn_get_entry (obj, lsn);
  return lid_of_offset (obj, vcdinfo_get_multi_default_offset (obj, lid, entry));
}

// The answer is a selection number counted from bsn, or negative: -1 for an unknown LID, -2 for a
// list without areas, -3 when no area is hit.
int vcdinfo_get_area_selection (const vcdinfo_obj_t *obj, lid_t lid, int16_t x, int16_t y,
                                uint16_t max_x, uint16_t max_y)
{
  vcdinfo_lid_descriptor_t d;
  if (!vcdinfo_lid_lookup (obj, lid, &d))
    return -1;
  const vcdinf_sld_t *sld = d.selection_list;
  if (!sld || !vcdinf_psd_has_areas (sld))
    return -2;
  /* A screen without size hits no area. */
  if (max_x == 0 || max_y == 0)
    return -3;
  // Areas are recorded on a 0 to 255 scale whatever the picture size, so the point is brought to
  // it, rounding down: x 176 of 352 becomes 127.
  const int sx = x * 255 / max_x;
  const int sy = y * 255 / max_y;
  vcd_log_debug ("max x %d, max y %d, scaled x: %d, scaled y %d", max_x, max_y, sx, sy);
  const unsigned nos = vcdinf_psd_get_nos (sld);
  for (unsigned i = 0; i < nos; i++)
    {
      const uint8_t *a = vcdinf_psd_get_area (sld, i);
      vcd_log_debug ("x1: %d, y1 %d, x2: %d, y2 %d", a[0], a[1], a[2], a[3]);
      // Edges belong to the area, and where areas overlap the lowest selection wins.
      if (a[0] <= sx && sx <= a[2] && a[1] <= sy && sy <= a[3])
        return int (vcdinf_psd_get_bsn (sld) + i);
    }
  return -3;
}

const char *vcdinfo_area_description (const void *area)
{
  const uint8_t *a = static_cast<const uint8_t *> (area);
  if (!a || (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0))
    return "disabled";
  char *buf = area_ring.next ();
  snprintf (buf, DESCRIPTION_BYTES, "[%3d,%3d] - [%3d,%3d]", a[0], a[1], a[2], a[3]);
  return buf;
}

// Up to 60 the code is plain seconds, then each step adds ten: 61 is 70 s and 254 is 2000 s. 255
// means no limit and gives -1.
int vcdinf_get_wait_time (uint8_t wait_time)
{
  if (wait_time <= 60)
    return wait_time;
  if (wait_time < 255)
    return 60 + (wait_time - 60) * 10;
  return -1;
}

uint16_t vcdinf_get_lot_offset (const void *lot, unsigned n)
{
  // `n' counts from 0 while LIDs count from 1, so n 0 reads the slot of LID 1 and the last valid
  // n, MAX_LID - 1, that of MAX_LID.
  if (n >= vcdfmt::MAX_LID)
    return VCDINFO_INVALID_OFFSET;
  Bytes view (lot, lot ? vcdfmt::LOT_BYTES : 0);
  return lot ? uint16_t (view.be16 (vcdfmt::lot::SLOT (n + 1))) : VCDINFO_INVALID_OFFSET;
}
} // extern "C"
