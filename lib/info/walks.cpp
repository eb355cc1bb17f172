/* The walks of the reader (module info_private): the segment units of the
   SEGMENT directory and the playback-control visit over a LOT and its
   PSD. */
#define VCD_MODULE "info_private"

#include "info_private.h"

#include <cstdlib>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data_structures.h"
#include "list_iter.h"
#include "logging.h"
#include "vcd_format.h"

namespace {

using vcdinfo::Bytes;
namespace sel = vcdfmt::psd::selection;
namespace play = vcdfmt::psd::play;

bool is_placeholder (unsigned offset)
{
  return offset == vcdfmt::NO_LIST || offset == vcdfmt::MULTI_DEFAULT
         || offset == vcdfmt::MULTI_DEFAULT_NO_NUM;
}

/* The records of a visit by offset: a walk of many descriptors looks each
   link up in constant time. */
class OffsetIndex {
public:
  explicit OffsetIndex (CdioList_t *list)
  {
    FOREACH (node, list)
      add (data_of<vcdinfo_psd_offset_t> (node));
  }
  vcdinfo_psd_offset_t *find (unsigned offset) const
  {
    auto it = records_.find (offset);
    return it == records_.end () ? nullptr : it->second;
  }
  void add (vcdinfo_psd_offset_t *ofs) { records_.emplace (ofs->offset, ofs); }

private:
  std::unordered_map<unsigned, vcdinfo_psd_offset_t *> records_;
};

/* A record found by a link takes the descriptor's own LID; a LOT entry
   that disagrees with it keeps its own and is warned about. */
void settle_lid (vcdinfo_psd_offset_t *ofs, unsigned descriptor_lid)
{
  if (ofs->lid == 0)
    ofs->lid = descriptor_lid;
  else if (ofs->lid != descriptor_lid)
    vcd_log_warn ("LOT entry assigned LID %d, but descriptor has LID %d", ofs->lid, descriptor_lid);
}

/* A link still to walk: the visit is depth first, kept on an explicit
   stack so that a long chain of descriptors cannot exhaust the call stack. */
struct Pending {
  lid_t lid;
  unsigned offset;
  bool in_lot;
};

/* The links of a descriptor in walking order; empty for an end list. */
std::vector<unsigned> links_of (Bytes d, uint8_t type)
{
  std::vector<unsigned> links;
  if (type == vcdfmt::psd::PLAY_LIST)
    for (unsigned field : { play::PREV, play::NEXT, play::RETURN })
      links.push_back (d.be16 (field));
  else if (type == vcdfmt::psd::SELECTION_LIST || type == vcdfmt::psd::EXT_SELECTION_LIST)
    {
      for (unsigned field : { sel::PREV, sel::NEXT, sel::RETURN, sel::DEFAULT, sel::TIMEOUT })
        links.push_back (d.be16 (field));
      const unsigned nos = d.u8 (sel::NOS);
      for (unsigned i = 0; i < nos; i++)
        links.push_back (d.be16 (sel::SELECTIONS + 2 * i));
    }
  return links;
}

/* Walks one descriptor: step 2 to 6 of the visit for a single offset.
   Appends the links to walk to `todo'; gives false for an out-of-range
   offset or a corrupt descriptor. */
bool visit_one (vcdinf_visit_ctx_t *ctx, const Pending &at, Bytes psd, uint32_t psd_size,
                OffsetIndex &index, std::vector<Pending> &todo)
{
  if (is_placeholder (at.offset))
    return true;
  const uint32_t pos = at.offset * ctx->offset_mult;
  if (pos >= psd_size)
    {
      if (ctx->extended)
        vcd_log_warn ("psd offset out of range in extended PSD (%d >= %d)", pos, psd_size);
      else
        vcd_log_warn ("psd offset out of range (%d >= %d)", pos, psd_size);
      return false;
    }

  if (!ctx->offset_list)
    ctx->offset_list = _cdio_list_new ();
  if (!ctx->offset_x_list)
    ctx->offset_x_list = _cdio_list_new ();
  CdioList_t *list = ctx->extended ? ctx->offset_x_list : ctx->offset_list;
  if (vcdinfo_psd_offset_t *seen = index.find (at.offset))
    {
      if (at.in_lot)
        seen->in_lot = true;
      if (at.lid)
        seen->lid = at.lid;
      seen->extended = ctx->extended;
      return true;
    }

  Bytes d = psd.from (pos);
  const uint8_t type = d.u8 (vcdfmt::psd::TYPE);
  unsigned descriptor_lid;
  switch (type)
    {
    case vcdfmt::psd::PLAY_LIST:
      descriptor_lid = d.be16 (play::LID) & vcdfmt::MAX_LID;
      break;
    case vcdfmt::psd::SELECTION_LIST:
    case vcdfmt::psd::EXT_SELECTION_LIST:
      descriptor_lid = d.be16 (sel::LID) & vcdfmt::MAX_LID;
      break;
    case vcdfmt::psd::END_LIST:
      descriptor_lid = 0;
      break;
    default:
      vcd_log_warn ("corrupt PSD???????");
      return false;
    }

  auto *ofs = static_cast<vcdinfo_psd_offset_t *> (calloc (1, sizeof (vcdinfo_psd_offset_t)));
  if (!ofs)
    return false;
  ofs->descriptor_type = type;
  ofs->lid = at.lid;
  ofs->offset = at.offset;
  ofs->in_lot = at.in_lot;
  ofs->extended = ctx->extended;
  _cdio_list_append (list, ofs);
  index.add (ofs);
  if (type == vcdfmt::psd::END_LIST)
    return true;

  settle_lid (ofs, descriptor_lid);
  std::vector<unsigned> links = links_of (d, type);
  for (auto it = links.rbegin (); it != links.rend (); ++it)
    todo.push_back ({ 0, *it, false });
  return true;
}

/* vcdinf_visit_pbc over a prepared index. */
bool walk (vcdinf_visit_ctx_t *ctx, OffsetIndex &index, lid_t lid, unsigned offset, bool in_lot)
{
  const uint8_t *psd_buf = ctx->extended ? ctx->psd_x : ctx->psd;
  const uint32_t psd_size = ctx->extended ? ctx->psd_x_size : ctx->psd_size;
  /* The walk is the body of vcdinf_visit_pbc: its assertion names it. */
  if (psd_size % 8 != 0)
    _vcd_assert_failed (VCD_MODULE, __LINE__, "vcdinf_visit_pbc", "psd_size % 8 == 0");
  /* A size that is no multiple of 8 still bounds the walk; a missing PSD
     bounds it to nothing. */
  Bytes psd (psd_buf, psd_buf ? vcdinf_psd_buffer_bytes (psd_size) : 0);
  const uint32_t bound = psd_buf ? psd_size : 0;

  if (is_placeholder (offset))
    return true;

  bool ok = true;
  std::vector<Pending> todo { { lid, offset, in_lot } };
  while (!todo.empty ())
    {
      Pending at = todo.back ();
      todo.pop_back ();
      if (!visit_one (ctx, at, psd, bound, index, todo))
        ok = false;
    }
  return ok;
}

} // namespace

void vcdinfo::walk_segments (const uint8_t *info_buf, unsigned num_units,
                             const std::vector<SegmentFile> &files, uint32_t *counts)
{
  Bytes info (info_buf, vcdfmt::ISO_SECTOR_BYTES);
  auto continues = [&] (unsigned unit) {
    return vcdfmt::content::continued (info.u8 (vcdfmt::info::SPI_CONTENTS + unit));
  };
  /* Units beyond the count are not recorded. */
  auto record = [&] (unsigned unit, uint32_t sectors) {
    if (unit < num_units)
      counts[unit] = sectors;
  };

  unsigned i = 0;
  lsn_t last_lsn = 0;
  for (const SegmentFile &f : files)
    {
      const SegmentFile *st = &f;
      if (st->directory)
        continue;
      while (i < num_units && continues (i))
        record (i++, VCDINFO_SEGMENT_SECTOR_SIZE);
      record (i, st->secsize);
      if (st->lsn <= last_lsn)
        vcd_log_warn ("Segments if ISO 9660 directory out of order lsn %ul >= %ul",
                      (unsigned) last_lsn, (unsigned) st->lsn);
      last_lsn = st->lsn;
      i++;
    }
  while (i < num_units && continues (i))
    record (i++, VCDINFO_SEGMENT_SECTOR_SIZE);
  if (i != num_units)
    vcd_log_warn ("Number of segments found %d is not number of segments %d", i, num_units);
}

extern "C" {

size_t vcdinf_psd_buffer_bytes (uint32_t size)
{
  return size_t (vcdfmt::ceil_div (size, vcdfmt::ISO_SECTOR_BYTES)) * vcdfmt::ISO_SECTOR_BYTES
         + VCDINFO_DESCRIPTOR_REACH;
}

void vcdinf_free_offset_list (CdioList_t *list)
{
  if (list)
    _cdio_list_free (list, true, free);
}

bool vcdinf_visit_pbc (vcdinf_visit_ctx_t *ctx, lid_t lid, unsigned offset, bool in_lot)
{
  vcd_assert_or_return (ctx != NULL, false);
  CdioList_t *list = ctx->extended ? ctx->offset_x_list : ctx->offset_list;
  OffsetIndex index (list);
  return walk (ctx, index, lid, offset, in_lot);
}

bool vcdinf_visit_lot (vcdinf_visit_ctx_t *ctx)
{
  const uint8_t *lot = ctx->extended ? ctx->lot_x : ctx->lot;
  const uint32_t psd_size = ctx->extended ? ctx->psd_x_size : ctx->psd_size;
  if (psd_size == 0 || !lot)
    return false;
  OffsetIndex index (ctx->extended ? ctx->offset_x_list : ctx->offset_list);
  Bytes lot_view (lot, vcdfmt::LOT_BYTES);
  bool ok = true;
  for (unsigned n = 1; n <= vcdfmt::MAX_LID; n++)
    {
      unsigned offset = lot_view.be16 (vcdfmt::lot::SLOT (n));
      if (offset != vcdfmt::NO_LIST && !walk (ctx, index, n, offset, true))
        ok = false;
    }
  return ok;
}

int vcdinf_lid_compare (void *a, void *b)
{
  auto *x = static_cast<vcdinfo_psd_offset_t *> (a);
  auto *y = static_cast<vcdinfo_psd_offset_t *> (b);
  if (x->lid && y->lid)
    {
      if (x->lid != y->lid)
        return x->lid < y->lid ? -1 : 1;
      vcd_log_warn ("LID %d at offset %d has same nunber as LID of offset %d", x->lid, x->offset,
                    y->offset);
    }
  else if (x->lid || y->lid)
    return x->lid ? -1 : 1;
  if (x->offset == y->offset)
    return 0;
  return x->offset < y->offset ? -1 : 1;
}

void vcdinf_walk_segments (const uint8_t *info_buf, unsigned num_units, CdioList_t *entlist,
                           uint32_t *counts)
{
  std::vector<vcdinfo::SegmentFile> files;
  FOREACH (node, entlist)
    {
      auto *st = data_of<iso9660_stat_t> (node);
      files.push_back ({ st->lsn, st->secsize, st->type == iso9660_stat_s::_STAT_DIR });
    }
  vcdinfo::walk_segments (info_buf, num_units, files, counts);
}

} // extern "C"
