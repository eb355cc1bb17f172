/* The fields of PSD descriptors, read through bounded views: every
   descriptor pointer the reader hands out is followed by
   VCDINFO_DESCRIPTOR_REACH readable bytes. */
#define VCD_MODULE "info"

#include "info.h"

#include "info_private.h"
#include "logging.h"
#include "vcd_format.h"

namespace {

using vcdinfo::Bytes;
namespace sel = vcdfmt::psd::selection;
namespace play = vcdfmt::psd::play;

/* A descriptor handed out by the reader: VCDINFO_DESCRIPTOR_REACH bytes. */
Bytes descriptor (const void *d) { return Bytes (d, d ? VCDINFO_DESCRIPTOR_REACH : 0); }

/* A 16-bit field of a descriptor, or `none' without one. */
unsigned field16 (const void *d, unsigned offset, unsigned none = VCDINFO_INVALID_OFFSET)
{
  // A missing descriptor is answered before any read, so callers can tell it by `none'; item ids
  // pass their own value for that in place of the invalid offset.
  return d ? descriptor (d).be16 (offset) : none;
}
} // namespace

extern "C" {

/* ---- descriptor getters ---- */

unsigned vcdinf_pld_get_noi (const vcdinf_pld_t *pld) { return descriptor (pld).u8 (play::NOI); }

// The field holds more than the number: masking with MAX_LID drops the remaining bits, among which
// a selection list keeps its rejected mark. Without a descriptor the result is LID_REJECTED.
lid_t vcdinf_pld_get_lid (const vcdinf_pld_t *pld)
{
  return pld ? descriptor (pld).be16 (play::LID) & vcdfmt::MAX_LID : vcdfmt::LID_REJECTED;
}

// The offset is given as stored in the descriptor, not turned into a pointer;
// VCDINFO_INVALID_OFFSET without a descriptor.
uint16_t vcdinf_pld_get_prev_offset (const vcdinf_pld_t *pld) { return field16 (pld, play::PREV); }

uint16_t vcdinf_pld_get_next_offset (const vcdinf_pld_t *pld) { return field16 (pld, play::NEXT); }

uint16_t vcdinf_pld_get_return_offset (const vcdinf_pld_t *pld)
{
  return field16 (pld, play::RETURN);
}

// The descriptor holds the time as a coded byte, which vcdinf_get_wait_time turns into the value
// returned. A NULL descriptor trips the assertion or gives 0.
int vcdinf_pld_get_wait_time (const vcdinf_pld_t *pld)
{
  vcd_assert_or_return (pld != NULL, 0);
  return vcdinf_get_wait_time (descriptor (pld).u8 (play::WAIT));
}

int vcdinf_pld_get_autowait_time (const vcdinf_pld_t *pld)
{
  vcd_assert_or_return (pld != NULL, 0);
  return vcdinf_get_wait_time (descriptor (pld).u8 (play::AUTO_PAUSE_WAIT));
}

uint16_t vcdinf_pld_get_itemid (const vcdinf_pld_t *pld, unsigned i)
{
  // `i' counts from 0 and is bounded by the descriptor's own item count, as what follows the last
  // item is not an item. Entries take two bytes, so item 3 stands at ITEMS + 6.
  if (!pld || i >= vcdinf_pld_get_noi (pld))
    return 0;
  return descriptor (pld).be16 (play::ITEMS + 2 * i);
}

unsigned vcdinf_psd_get_nos (const vcdinf_sld_t *sld)
{
  vcd_assert_or_return (sld != NULL, 0);
  return descriptor (sld).u8 (sel::NOS);
}

unsigned vcdinf_psd_get_bsn (const vcdinf_sld_t *sld)
{
  // A missing list gives 200 here, not 0 as the number of selections does.
  return sld ? descriptor (sld).u8 (sel::BSN) : 200;
}

lid_t vcdinf_psd_get_lid (const vcdinf_sld_t *sld)
{
  return sld ? descriptor (sld).be16 (sel::LID) & vcdfmt::MAX_LID : vcdfmt::LID_REJECTED;
}

// Reads the same 16-bit field as vcdinf_psd_get_lid, but only its rejected bit. A missing list
// counts as rejected.
bool vcdinf_psd_get_lid_rejected (const vcdinf_sld_t *sld)
{
  return sld ? (descriptor (sld).be16 (sel::LID) & vcdfmt::LID_REJECTED) != 0 : true;
}

uint16_t vcdinf_psd_get_prev_offset (const vcdinf_sld_t *sld) { return field16 (sld, sel::PREV); }

uint16_t vcdinf_psd_get_next_offset (const vcdinf_sld_t *sld) { return field16 (sld, sel::NEXT); }

uint16_t vcdinf_psd_get_return_offset (const vcdinf_sld_t *sld)
{
  return field16 (sld, sel::RETURN);
}

uint16_t vcdinf_psd_get_default_offset (const vcdinf_sld_t *sld)
{
  return field16 (sld, sel::DEFAULT);
}

uint16_t vcdinf_psd_get_timeout_offset (const vcdinf_sld_t *sld)
{
  return field16 (sld, sel::TIMEOUT);
}

int vcdinf_psd_get_timeout_time (const vcdinf_sld_t *sld)
{
  vcd_assert_or_return (sld != NULL, 0);
  return vcdinf_get_wait_time (descriptor (sld).u8 (sel::TIMEOUT_WAIT));
}

unsigned vcdinf_psd_get_loop_count (const vcdinf_sld_t *sld)
{
  vcd_assert_or_return (sld != NULL, 0);
  // The byte is shared: the bits under LOOP_MAX are the count, and DELAYED_JUMP, read by
  // vcdinf_psd_get_jump_timing, must be masked away from it.
  return descriptor (sld).u8 (sel::LOOP) & sel::LOOP_MAX;
}

bool vcdinf_psd_get_jump_timing (const vcdinf_sld_t *sld)
{
  return sld && (descriptor (sld).u8 (sel::LOOP) & sel::DELAYED_JUMP);
}

uint16_t vcdinf_psd_get_itemid (const vcdinf_sld_t *sld)
{
  return field16 (sld, sel::ITEM, VCDINFO_INVALID_ITEMID);
}

uint16_t vcdinf_psd_get_offset (const vcdinf_sld_t *sld, unsigned i)
{
  // The list is as long as the descriptor says, and selection 2 stands at SELECTIONS + 4; an index
  // past the end gives the invalid offset.
  if (!sld || i >= vcdinf_psd_get_nos (sld))
    return VCDINFO_INVALID_OFFSET;
  return descriptor (sld).be16 (sel::SELECTIONS + 2 * i);
}

// The place of the areas depends on the number of selections, so it is worked out anew from that
// count on each call. The pointer leads into the descriptor itself and is good only as long as
// that is. Whether the list carries areas at all is not looked at here; ask vcdinf_psd_has_areas
// first.
const uint8_t *vcdinf_psd_get_area (const vcdinf_sld_t *sld, unsigned i)
{
  if (!sld || i >= vcdinf_psd_get_nos (sld))
    return nullptr;
  const unsigned nos = vcdinf_psd_get_nos (sld);
  return descriptor (sld).span (sel::SELECTION_AREAS (nos) + vcdfmt::psd::AREA_BYTES * i,
                                vcdfmt::psd::AREA_BYTES);
}

const uint8_t *vcdinf_psd_get_key_area (const vcdinf_sld_t *sld, unsigned key)
{
  // Four key areas, 0 to 3, each AREA_BYTES long. Their number is fixed, but their start still
  // moves with the number of selections.
  if (!sld || key > 3)
    return nullptr;
  const unsigned nos = vcdinf_psd_get_nos (sld);
  return descriptor (sld).span (sel::AREAS (nos) + vcdfmt::psd::AREA_BYTES * key,
                                vcdfmt::psd::AREA_BYTES);
}

bool vcdinf_psd_has_areas (const vcdinf_sld_t *sld)
{
  // Building the view from NULL is harmless, as it gets length 0, and the test of `sld' below
  // comes before any read. An extended list has areas by its type alone; another type needs
  // FLAG_AREAS set.
  Bytes d = descriptor (sld);
  return sld
         && (d.u8 (vcdfmt::psd::TYPE) == vcdfmt::psd::EXT_SELECTION_LIST
             || (d.u8 (sel::FLAGS) & sel::FLAG_AREAS));
}
} // extern "C"
