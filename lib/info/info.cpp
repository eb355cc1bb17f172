/* Questions about an opened disc: volume, entry points, tracks, segment
   units, play-item numbers, text and time.  The reader's other questions
   have files of their own: playback-control navigation (navigation.cpp),
   descriptor fields (descriptors.cpp), the layout (iso_tree.cpp,
   disc_layout.cpp, psd_layout.cpp); the open is vcd_read.cpp. */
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
/* The public header's names for on-disc values, held to the format's. */
static_assert (PSD_TYPE_PLAY_LIST == vcdfmt::psd::PLAY_LIST
                 && PSD_TYPE_SELECTION_LIST == vcdfmt::psd::SELECTION_LIST
                 && PSD_TYPE_EXT_SELECTION_LIST == vcdfmt::psd::EXT_SELECTION_LIST
                 && PSD_TYPE_END_LIST == vcdfmt::psd::END_LIST,
               "descriptor types");
static_assert (PSD_OFS_DISABLED == vcdfmt::NO_LIST && PSD_OFS_MULTI_DEF == vcdfmt::MULTI_DEFAULT
                 && PSD_OFS_MULTI_DEF_NO_NUM == vcdfmt::MULTI_DEFAULT_NO_NUM,
               "list offsets that name no list");
// Segment addresses and lengths are computed with the public constant, so a differing format value
// would misplace each unit after the first.
static_assert (VCDINFO_SEGMENT_SECTOR_SIZE == vcdfmt::SEGMENT_UNIT_SECTORS, "segment unit");
static_assert (VCDINFO_INVALID_ITEMID == vcdfmt::LID_REJECTED, "invalid item and LID");
namespace {

using vcdinfo::Bytes;
using vcdinfo::DESCRIPTION_BYTES;
namespace sel = vcdfmt::psd::selection;
namespace play = vcdfmt::psd::play;
constexpr unsigned SECTOR = vcdfmt::ISO_SECTOR_BYTES;
// A null sector becomes a view of zero bytes, so the bare-sector getters below pass their pointer
// on untested.
Bytes info_of (const void *info) { return Bytes (info, info ? SECTOR : 0); }
Bytes entries_of (const void *entries) { return Bytes (entries, entries ? SECTOR : 0); }
Bytes info_of (const vcdinfo_obj_t *obj) { return info_of (obj ? obj->info : nullptr); }

bool svcd_like (vcd_type_t type) { return type == VCD_TYPE_SVCD || type == VCD_TYPE_HQVCD; }

/* The content byte of a valid segment unit. */
bool seg_content (const vcdinfo_obj_t *obj, unsigned seg_num, unsigned *content)
{
  // The count is already cut to what INFO can describe, which keeps the index inside the content
  // table. On false *content is left unset, and each caller supplies its own fallback.
  if (!obj || seg_num >= vcdinfo_get_num_segments (obj))
    return false;
  *content = info_of (obj).u8 (vcdfmt::info::SPI_CONTENTS + seg_num);
  return true;
}

// Unlike vcdinfo_get_track_lsn, this refuses VCDINFO_INVALID_TRACK before adding 1 to it.
lsn_t track_lsn_or_null (const vcdinfo_obj_t *obj, track_t track)
{
  if (!obj || !obj->source || track == VCDINFO_INVALID_TRACK)
    return VCDINFO_NULL_LSN;
  // MPEG tracks are numbered from 1 behind the ISO 9660 track, so MPEG track 1 is CD track 2.
  return cdio_get_track_lsn (obj->source, track_t (track + 1));
}

/* What the queries need of the ISO 9660 file that starts at a sector,
   from the object's own file tree (read once, freed by vcdinfo_close). */
struct FileAt {
  // Length in sectors, derived from size by sectors_of; callers add it to a start LSN to get the
  // first sector after the file.
  uint32_t secsize;
  uint32_t size;
};

// Looks for a file that begins exactly at the given sector. On false *found is not written, so
// callers must test the result first.
bool file_at (const vcdinfo_obj_t *obj, lsn_t lsn, FileAt *found)
{
  if (!obj->source || lsn == VCDINFO_NULL_LSN)
    return false;
  const vcdinfo_tree_entry *e = vcdinfo::file_at_lsn (obj, lsn);
  if (!e)
    return false;
  *found = { vcdinfo::sectors_of (e->size), e->size };
  return true;
}
} // namespace

namespace vcdinfo {

/* The ring of description buffers that vcdinfo_item_description and
   vcdinfo_offset_description share. */
char *next_description ()
{
  // The ring is static, so all objects share it and a returned string is overwritten once later
  // calls come round to its buffer. Callers must not free it.
  static Ring<16, DESCRIPTION_BYTES> ring;
  return ring.next ();
}

} // namespace vcdinfo

extern "C" {

void vcdinf_forget_files (const vcdinfo_obj_t *obj)
{
  // The cast is needed because the layout is released through a mutable object while this function
  // takes a const one.
  vcdinf_free_layout (const_cast<vcdinfo_obj_t *> (obj));
}

/* ---- bare sectors ---- */

const char *vcdinf_get_album_id (const void *info)
{
  // The field is fixed-width text that need not end in a NUL, hence the copy through
  // vcdinfo_strip_trail. The result lies in that function's static buffer and lasts until its next
  // call.
  const uint8_t *p = info_of (info).span (vcdfmt::info::ALBUM_ID, vcdfmt::info::ALBUM_ID_BYTES);
  return p ? vcdinfo_strip_trail (reinterpret_cast<const char *> (p), vcdfmt::info::ALBUM_ID_BYTES)
           : nullptr;
}

unsigned vcdinf_get_volume_count (const void *info)
{
  return info_of (info).be16 (vcdfmt::info::VOLUME_COUNT);
}

unsigned vcdinf_get_volume_num (const void *info)
{
  return info_of (info).be16 (vcdfmt::info::VOLUME_NUMBER);
}

/* INFO holds content bytes for MAX_SEGMENTS units; a larger count cannot
   be described by the sector and is cut to what it holds. */
unsigned vcdinf_get_num_segments (const void *info)
{
  unsigned n = info_of (info).be16 (vcdfmt::info::ITEM_COUNT);
  return n > vcdfmt::MAX_SEGMENT_UNITS ? vcdfmt::MAX_SEGMENT_UNITS : n;
}

unsigned vcdinf_get_num_LIDs (const void *info)
{
  return info_of (info).be16 (vcdfmt::info::LOT_ENTRIES);
}

uint32_t vcdinf_get_psd_size (const void *info)
{
  return info_of (info).be32 (vcdfmt::info::PSD_SIZE);
}

/* Likewise ENTRIES holds MAX_ENTRIES records. */
unsigned vcdinf_get_num_entries (const void *entries)
{
  // The other entry functions check their index against this clamped count, so the clamp also
  // bounds their reads of the sector.
  unsigned n = entries_of (entries).be16 (vcdfmt::entries::COUNT);
  return n > vcdfmt::MAX_ENTRY_POINTS ? vcdfmt::MAX_ENTRY_POINTS : n;
}

const msf_t *vcdinf_get_entry_msf (const void *entries, unsigned entry_num)
{
  if (entry_num >= vcdinf_get_num_entries (entries))
    return nullptr;
  // The result points into the caller's ENTRIES sector and lives no longer than it does. Its
  // fields stay in BCD as on the disc; the libcdio conversions expect that.
  const uint8_t *p = entries_of (entries).span (
    vcdfmt::entries::ENTRY (entry_num) + vcdfmt::entries::ENTRY_MSF, sizeof (msf_t));
  return reinterpret_cast<const msf_t *> (p);
}

lba_t vcdinf_get_entry_lba (const void *entries, unsigned entry_num)
{
  const msf_t *msf = vcdinf_get_entry_msf (entries, entry_num);
  // An LBA counts from the start of the 150-sector pregap: MSF 00:04:00 gives LBA 300, where
  // vcdinfo_get_entry_lsn gives LSN 150.
  return msf ? cdio_msf_to_lba (msf) : VCDINFO_NULL_LBA;
}

track_t vcdinf_get_track_of_entry (const void *entries, unsigned entry_num)
{
  if (entry_num >= vcdinf_get_num_entries (entries))
    return VCDINFO_INVALID_TRACK;
  // The track byte is BCD, so 0x12 means 12. This is the CD's own track number, with the ISO 9660
  // track as 1; vcdinfo_get_track_of_entry turns it into the MPEG track number.
  return track_t (cdio_from_bcd8 (
    entries_of (entries).u8 (vcdfmt::entries::ENTRY (entry_num) + vcdfmt::entries::ENTRY_TRACK)));
}

/* ---- object and volume ---- */

CdIo_t *vcdinfo_get_source (const vcdinfo_obj_t *obj) { return obj ? obj->source : nullptr; }

char *vcdinfo_get_default_device (const vcdinfo_obj_t *obj)
{
  // With no object, libcdio gets a null source and looks for a default device among its drivers.
  return cdio_get_default_device (obj ? obj->source : nullptr);
}

vcd_type_t vcdinfo_get_vcd_type (const vcdinfo_obj_t *obj)
{
  return obj ? obj->vcd_type : VCD_TYPE_INVALID;
}

const char *vcdinfo_get_vcd_type_name (const vcdinfo_obj_t *obj)
{
  return obj ? vcdinfo_get_type_name (obj->vcd_type) : "*Uninitialized*";
}

bool vcdinfo_has_xa (const vcdinfo_obj_t *obj) { return obj && obj->has_xa; }

bool vcdinfo_has_pbc (const vcdinfo_obj_t *obj)
{
  // Playback control is taken to be present when INFO gives the PSD a non-zero size; no other
  // field is consulted.
  return obj && vcdinf_get_psd_size (obj->info) != 0;
}

unsigned vcdinfo_get_volume_count (const vcdinfo_obj_t *obj)
{
  return obj ? vcdinf_get_volume_count (obj->info) : 0;
}

unsigned vcdinfo_get_volume_num (const vcdinfo_obj_t *obj)
{
  return obj ? vcdinf_get_volume_num (obj->info) : 0;
}

const char *vcdinfo_get_album_id (const vcdinfo_obj_t *obj)
{
  return obj ? vcdinf_get_album_id (obj->info) : nullptr;
}

char *vcdinfo_get_system_id (const vcdinfo_obj_t *obj)
{
  // libcdio returns an allocated string here, as for the publisher, preparer and application ids,
  // so the caller frees it. The volume, volume set and album ids are static buffers and must not
  // be freed.
  return obj ? iso9660_get_system_id (&obj->pvd) : nullptr;
}

const char *vcdinfo_get_volume_id (const vcdinfo_obj_t *obj)
{
  if (!obj)
    return nullptr;
  // One buffer serves all discs, so the text lasts only until the next call.
  static char volume_id[ISO_MAX_VOLUME_ID + 1];
  char *id = iso9660_get_volume_id (&obj->pvd);
  // A null id becomes an empty string, so null is returned only for a missing object.
  snprintf (volume_id, sizeof volume_id, "%s", id ? id : "");
  free (id);
  return volume_id;
}

const char *vcdinfo_get_volumeset_id (const vcdinfo_obj_t *obj)
{
  // Shares the static buffer of vcdinfo_strip_trail with the album id; a caller that needs both
  // must copy the first before asking for the second.
  return obj ? vcdinfo_strip_trail (obj->pvd.volume_set_id, ISO_MAX_VOLUMESET_ID) : nullptr;
}

char *vcdinfo_get_publisher_id (const vcdinfo_obj_t *obj)
{
  return obj ? iso9660_get_publisher_id (&obj->pvd) : nullptr;
}

char *vcdinfo_get_preparer_id (const vcdinfo_obj_t *obj)
{
  return obj ? iso9660_get_preparer_id (&obj->pvd) : nullptr;
}

char *vcdinfo_get_application_id (const vcdinfo_obj_t *obj)
{
  return obj ? iso9660_get_application_id (const_cast<iso9660_pvd_t *> (&obj->pvd)) : nullptr;
}

const iso9660_pvd_t *vcdinfo_get_pvd (const vcdinfo_obj_t *obj)
{
  return obj ? &obj->pvd : nullptr;
}
const void *vcdinfo_get_info (const vcdinfo_obj_t *obj) { return obj ? obj->info : nullptr; }
const void *vcdinfo_get_entries (const vcdinfo_obj_t *obj) { return obj ? obj->entries : nullptr; }
const void *vcdinfo_get_tracks_svd (const vcdinfo_obj_t *obj)
{
  return obj ? obj->tracks_buf : nullptr;
}
const void *vcdinfo_get_search_dat (const vcdinfo_obj_t *obj)
{
  return obj ? obj->search_buf : nullptr;
}
const void *vcdinfo_get_scandata (const vcdinfo_obj_t *obj)
{
  return obj ? obj->scandata_buf : nullptr;
}

/* ---- entry points ---- */

unsigned vcdinfo_get_num_entries (const vcdinfo_obj_t *obj)
{
  return obj ? vcdinf_get_num_entries (obj->entries) : 0;
}

const msf_t *vcdinfo_get_entry_msf (const vcdinfo_obj_t *obj, unsigned entry_num)
{
  return obj ? vcdinf_get_entry_msf (obj->entries, entry_num) : nullptr;
}

lba_t vcdinfo_get_entry_lba (const vcdinfo_obj_t *obj, unsigned entry_num)
{
  return obj ? vcdinf_get_entry_lba (obj->entries, entry_num) : VCDINFO_NULL_LBA;
}

lsn_t vcdinfo_get_entry_lsn (const vcdinfo_obj_t *obj, unsigned entry_num)
{
  const msf_t *msf = vcdinfo_get_entry_msf (obj, entry_num);
  return msf ? cdio_msf_to_lsn (msf) : VCDINFO_NULL_LSN;
}

track_t vcdinfo_get_track_of_entry (const vcdinfo_obj_t *obj, unsigned entry_num)
{
  // The range is checked before the subtraction below, since taking 1 from VCDINFO_INVALID_TRACK
  // would yield a number that no longer reads as invalid.
  if (!obj || entry_num >= vcdinfo_get_num_entries (obj))
    return VCDINFO_INVALID_TRACK;
  // CD track 2 becomes MPEG track 1.
  return track_t (vcdinf_get_track_of_entry (obj->entries, entry_num) - 1);
}

// An entry runs to the next entry point, or for the last one to the end of its track. The result
// is 0 for an entry that does not exist.
uint32_t vcdinfo_get_entry_sect_count (const vcdinfo_obj_t *obj, unsigned entry_num)
{
  const unsigned count = vcdinfo_get_num_entries (obj);
  if (entry_num >= count)
    return 0;
  const lsn_t this_lsn = vcdinfo_get_entry_lsn (obj, entry_num);
  if (entry_num + 1 < count)
    {
      lsn_t next_lsn = vcdinfo_get_entry_lsn (obj, entry_num + 1);
      /* The next track starts after its pregap. */
      if (vcdinfo_get_track_of_entry (obj, entry_num)
          != vcdinfo_get_track_of_entry (obj, entry_num + 1))
        next_lsn -= CDIO_PREGAP_SECTORS;
      // With entries at LSN 1000 and 1600 in one track the count is 600; if the second opens the
      // next track, the 150 pregap sectors come off and it is 450.
      return uint32_t (next_lsn - this_lsn);
    }

  const track_t track = vcdinfo_get_track_of_entry (obj, entry_num);
  if (track == VCDINFO_INVALID_TRACK)
    return 0;
  const lsn_t track_lsn = vcdinfo_get_track_lsn (obj, track);
  lsn_t end;
  FileAt file;
  // The file's length is preferred because it gives the real end of the data; the next track's
  // start, used when no file begins at this track, lies after that track's pregap.
  if (file_at (obj, track_lsn, &file))
    end = track_lsn + lsn_t (file.secsize);
  else
    end = vcdinfo_get_track_lsn (obj, track_t (track + 1));
  if (end == VCDINFO_NULL_LSN)
    return 0;
  return uint32_t (end - this_lsn);
}

unsigned vcdinfo_lsn_get_entry (const vcdinfo_obj_t *obj, lsn_t lsn)
{
  const unsigned count = vcdinfo_get_num_entries (obj);
  /* The last entry point at or before the LSN; entry points ascend. */
  unsigned lo = 0, hi = count;
  // Throughout the search, entries below lo start at or before the LSN and entries from hi on
  // start after it, so lo ends as the number of entries not past the LSN.
  while (lo < hi)
    {
      unsigned mid = lo + (hi - lo) / 2;
      if (vcdinfo_get_entry_lsn (obj, mid) <= lsn)
        lo = mid + 1;
      else
        hi = mid;
    }
  // With entries at 100, 500 and 900, LSN 600 leaves lo at 2 and gives entry 1. An LSN before the
  // first entry also gives 0, as does a disc without entries, so 0 alone does not prove a match.
  return lo > 0 ? lo - 1 : 0;
}

unsigned vcdinfo_track_get_entry (const vcdinfo_obj_t *obj, track_t track)
{
  // This finds the entry at the track's first sector if there is one, and otherwise the nearest
  // entry before it, which may belong to an earlier track.
  return vcdinfo_lsn_get_entry (obj, vcdinfo_get_track_lsn (obj, track));
}

/* ---- tracks ---- */

track_t vcdinfo_get_num_tracks (const vcdinfo_obj_t *obj)
{
  if (!obj || !obj->source)
    return 0;
  track_t n = cdio_get_num_tracks (obj->source);
  // The ISO 9660 track is not counted, so a disc of three CD tracks has two MPEG tracks. The
  // invalid marker is tested first because subtracting 1 would make it look like a real count.
  return n == CDIO_INVALID_TRACK || n == 0 ? 0 : track_t (n - 1);
}

lba_t vcdinfo_get_track_lba (const vcdinfo_obj_t *obj, track_t track)
{
  if (!obj || !obj->source)
    return VCDINFO_NULL_LBA;
  return cdio_get_track_lba (obj->source, track_t (track + 1));
}

lsn_t vcdinfo_get_track_lsn (const vcdinfo_obj_t *obj, track_t track)
{
  if (!obj || !obj->source)
    return VCDINFO_NULL_LSN;
  // Track 0 is accepted and gives the start of the ISO 9660 track.
  return cdio_get_track_lsn (obj->source, track_t (track + 1));
}

// Returns 0 on success and 1 on failure, the reverse of the bool getters. On failure the three
// outputs are untouched; on success they are plain binary, decoded from BCD.
int vcdinfo_get_track_msf (const vcdinfo_obj_t *obj, track_t track, uint8_t *minutes,
                           uint8_t *seconds, uint8_t *frames)
{
  msf_t msf;
  if (!obj || !obj->source || !cdio_get_track_msf (obj->source, track_t (track + 1), &msf))
    return 1;
  *minutes = cdio_from_bcd8 (msf.m);
  *seconds = cdio_from_bcd8 (msf.s);
  *frames = cdio_from_bcd8 (msf.f);
  return 0;
}

unsigned vcdinfo_get_track_sect_count (const vcdinfo_obj_t *obj, track_t track)
{
  if (!obj || track == VCDINFO_INVALID_TRACK)
    return 0;
  const lsn_t lsn = track_lsn_or_null (obj, track);
  FileAt file;
  // On an XA disc the file that starts with the track gives the length. Without such a file the
  // distance to the next track is used, which takes in that track's pregap as well.
  if (obj->has_xa && file_at (obj, lsn, &file))
    return file.secsize;
  const lsn_t next = track_lsn_or_null (obj, track_t (track + 1));
  if (lsn == VCDINFO_NULL_LSN || next == VCDINFO_NULL_LSN)
    return 0;
  // Starts that do not ascend give 0 instead of a wrapped unsigned difference.
  return next > lsn ? unsigned (next - lsn) : 0;
}

unsigned vcdinfo_get_track_size (const vcdinfo_obj_t *obj, track_t track)
{
  if (!obj || track == VCDINFO_INVALID_TRACK || !obj->has_xa)
    return 0;
  const lba_t lba = vcdinfo_get_track_lba (obj, track);
  if (lba == VCDINFO_NULL_LBA)
    return 0;
  FileAt file;
  // The file lookup goes by LSN, so the pregap offset is taken off the LBA again.
  return file_at (obj, lba - CDIO_PREGAP_SECTORS, &file) ? file.size : 0;
}

unsigned vcdinfo_get_track_audio_type (const vcdinfo_obj_t *obj, track_t track)
{
  // 4 lies just past the four real audio types: vcdinfo_get_audio_type_name calls it invalid and
  // vcdinfo_audio_type_num_channels gives it 0. A disc without TRACKS.SVD gives 0 instead.
  if (!obj)
    return 4;
  if (!obj->tracks_buf)
    return 0;
  Bytes tracks (obj->tracks_buf, SECTOR);
  // The track count is needed to find the content bytes, because their position in the sector
  // depends on it.
  const unsigned n = tracks.u8 (vcdfmt::tracks::COUNT);
  /* Track 0 has no content byte of its own; it reads the byte before. */
  return vcdfmt::content::audio (tracks.u8 (vcdfmt::tracks::CONTENT (n, 0) + track - 1));
}

/* ---- segment units ---- */

unsigned vcdinfo_get_num_segments (const vcdinfo_obj_t *obj)
{
  return obj ? vcdinf_get_num_segments (obj->info) : 0;
}

lsn_t vcdinfo_get_seg_lsn (const vcdinfo_obj_t *obj, unsigned seg_num)
{
  if (!obj || seg_num >= vcdinfo_get_num_segments (obj))
    return VCDINFO_NULL_LSN;
  // Units are of equal size and lie back to back, so unit 3 starts three unit lengths after the
  // first segment sector. Here seg_num is a unit, not a segment item, which may span several
  // units.
  return obj->first_segment_lsn + lsn_t (VCDINFO_SEGMENT_SECTOR_SIZE * seg_num);
}

lba_t vcdinfo_get_seg_lba (const vcdinfo_obj_t *obj, unsigned seg_num)
{
  lsn_t lsn = vcdinfo_get_seg_lsn (obj, seg_num);
  // The null LSN is mapped explicitly; converting it would add the pregap offset and produce
  // something that looks like an address.
  return lsn == VCDINFO_NULL_LSN ? VCDINFO_NULL_LBA : cdio_lsn_to_lba (lsn);
}

const msf_t *vcdinfo_get_seg_msf (const vcdinfo_obj_t *obj, unsigned seg_num)
{
  // Static storage, overwritten by the next successful call for any disc; the fields are BCD.
  static msf_t msf;
  lba_t lba = vcdinfo_get_seg_lba (obj, seg_num);
  if (lba == VCDINFO_NULL_LBA)
    return nullptr;
  cdio_lba_to_msf (lba, &msf);
  return &msf;
}

uint32_t vcdinfo_get_seg_sector_count (const vcdinfo_obj_t *obj, unsigned seg_num)
{
  // The counts table may be absent, and then each unit reports 0 sectors.
  if (!obj || !obj->seg_sector_counts || seg_num >= vcdinfo_get_num_segments (obj))
    return 0;
  return obj->seg_sector_counts[seg_num];
}

unsigned vcdinfo_get_seg_audio_type (const vcdinfo_obj_t *obj, unsigned seg_num)
{
  unsigned c;
  return seg_content (obj, seg_num, &c) ? vcdfmt::content::audio (c) : 4;
}

bool vcdinfo_get_seg_continue (const vcdinfo_obj_t *obj, unsigned seg_num)
{
  unsigned c;
  // A unit out of range counts as not continued. segment_items relies on this flag to join units
  // into one item.
  return seg_content (obj, seg_num, &c) && vcdfmt::content::continued (c);
}

unsigned vcdinfo_get_seg_video_type (const vcdinfo_obj_t *obj, unsigned seg_num)
{
  unsigned c;
  // 8 is the slot after the content values 0 to 7, and selects "INVALID ENTRY" in
  // vcdinfo_get_video_type_name; the order of that table must match these numbers.
  return seg_content (obj, seg_num, &c) ? vcdfmt::content::video (c) : 8;
}

const char *vcdinfo_get_video_type_name (const vcdinfo_obj_t *obj, unsigned seg_num)
{
  static const char *const names[] = {
    "no stream",      "NTSC still", "NTSC still (lo+hires)", "NTSC motion",
    "reserved (0x4)", "PAL still",  "PAL still (lo+hires)",  "PAL motion",
    "INVALID ENTRY",
  };
  return names[vcdinfo_get_seg_video_type (obj, seg_num)];
}

const char *vcdinfo_get_ogt_name (const vcdinfo_obj_t *obj, unsigned seg_num)
{
  static const char *const names[] = { "None", "1 available", "0 & 1 available",
                                       "all 4 available" };
  unsigned c;
  return seg_content (obj, seg_num, &c) ? names[vcdfmt::content::ogt (c)] : "INVALID ENTRY";
}

void vcdinfo_get_seg_resolution (const vcdinfo_obj_t *obj, unsigned seg_num, uint16_t *width,
                                 uint16_t *height)
{
  struct Size {
    uint16_t w, h;
  };
  const unsigned video = vcdinfo_get_seg_video_type (obj, seg_num);
  const vcd_type_t type = vcdinfo_get_vcd_type (obj);
  // Zero width stands for "no size known". In that case the outputs are left as they were, so
  // callers should set them beforehand.
  Size size = { 0, 0 };
  // The four still codes fix the size whatever the disc type; other codes fall to the default,
  // where the disc type decides.
  switch (video)
    {
    case 1:
      size = { 704, 480 };
      break;
    case 2:
      size = { 352, 240 };
      break;
    case 5:
      size = { 704, 576 };
      break;
    case 6:
      size = { 352, 288 };
      break;
    default:
      // A plain VCD gives 352x240 for any code not listed above. On VCD 1.1 and 2.0, motion code 3
      // gives 352x240 and code 7 gives 352x288; on an SVCD both leave the size unknown.
      if (type == VCD_TYPE_VCD)
        size = { 352, 240 };
      else if (type == VCD_TYPE_VCD11 || type == VCD_TYPE_VCD2)
        {
          if (video == 3)
            size = { 352, 240 };
          else if (video == 0 || video == 4 || video == 7)
            size = { 352, 288 };
        }
    }
  if (size.w == 0)
    return;
  *width = size.w;
  *height = size.h;
}

const char *vcdinfo_get_audio_type_name (const vcdinfo_obj_t *obj, unsigned audio_type)
{
  static const char *const vcd_names[] = { "no audio", "single channel", "stereo", "dual channel" };
  static const char *const svcd_names[] = { "no stream", "1 stream", "2 streams",
                                            "1 multi-channel stream (surround sound)" };
  const vcd_type_t type = vcdinfo_get_vcd_type (obj);
  // Both tests guard the table lookup below. The upper bound on type relies on VCD_TYPE_HQVCD
  // being the last valid value of the enum.
  if (audio_type > 3 || type == VCD_TYPE_INVALID || type > VCD_TYPE_HQVCD)
    return "invalid";
  return svcd_like (type) ? svcd_names[audio_type] : vcd_names[audio_type];
}

unsigned vcdinfo_audio_type_num_channels (const vcdinfo_obj_t *obj, unsigned audio_type)
{
  // Both tables count selectable channels or streams, not loudspeakers: VCD 2.0 stereo (2) counts
  // as 1 and dual channel (3) as 2, while type 2 on an SVCD is two streams. The fifth element
  // answers the invalid type 4.
  static const unsigned vcd2[] = { 0, 1, 1, 2, 0 };
  static const unsigned svcd[] = { 0, 1, 2, 1, 0 };
  const vcd_type_t type = vcdinfo_get_vcd_type (obj);
  if (audio_type > 4 || type == VCD_TYPE_INVALID || type > VCD_TYPE_HQVCD)
    return 0;
  // These disc types report one channel without looking at the audio type, even when it is 0.
  if (type == VCD_TYPE_VCD || type == VCD_TYPE_VCD11)
    return 1;
  return type == VCD_TYPE_VCD2 ? vcd2[audio_type] : svcd[audio_type];
}

/* ---- play-item numbers ---- */

void vcdinfo_classify_itemid (uint16_t itemid, vcdinfo_itemid_t *result)
{
  using vcdfmt::PinKind;
  const PinKind kind = vcdfmt::pin_kind (itemid);
  // The start of the kind's number range is the base for the numbers below: tracks come out
  // counted from 1, entries and segments from 0.
  const unsigned first = vcdfmt::pin_range (kind).first;
  // There is no default case, so a new PinKind needs one of its own here or *result stays unset.
  switch (kind)
    {
    case PinKind::nothing:
      *result = { itemid, VCDINFO_ITEM_NOTHING };
      break;
    /* The track number: item 2 is track 1. */
    case PinKind::sequence:
      *result = { uint16_t (itemid - first + 1), VCDINFO_ITEM_SEQUENCE };
      break;
    case PinKind::entry:
      *result = { uint16_t (itemid - first), VCDINFO_ITEM_ENTRY };
      break;
    // Numbers that name nothing playable keep their raw value, as there is no index to derive.
    case PinKind::spare:
      *result = { itemid, VCDINFO_ITEM_SPARE };
      break;
    case PinKind::segment:
      *result = { uint16_t (itemid - first), VCDINFO_ITEM_SEGMENT };
      break;
    case PinKind::spare2:
      *result = { itemid, VCDINFO_ITEM_SPARE2 };
      break;
    }
}

const char *vcdinfo_item_description (uint16_t itemid)
{
  char *buf = vcdinfo::next_description ();
  vcdinfo_itemid_t item;
  vcdinfo_classify_itemid (itemid, &item);
  // Remains as the text if the type matches no case below.
  snprintf (buf, DESCRIPTION_BYTES, "??");
  switch (item.type)
    {
    case VCDINFO_ITEM_SEQUENCE:
      // The printed index counts from 0 although item.num counts from 1: item 2 is track 1 and
      // prints as "SEQUENCE[0] (0x0002)".
      snprintf (buf, DESCRIPTION_BYTES, "SEQUENCE[%d] (0x%4.4x)", item.num - 1, itemid);
      break;
    case VCDINFO_ITEM_ENTRY:
      snprintf (buf, DESCRIPTION_BYTES, "ENTRY[%d] (0x%4.4x)", item.num, itemid);
      break;
    case VCDINFO_ITEM_SEGMENT:
      snprintf (buf, DESCRIPTION_BYTES, "SEGMENT[%d] (0x%4.4x)", item.num, itemid);
      break;
    case VCDINFO_ITEM_SPARE:
      snprintf (buf, DESCRIPTION_BYTES, "spare id (0x%4.4x)", itemid);
      break;
    case VCDINFO_ITEM_SPARE2:
      snprintf (buf, DESCRIPTION_BYTES, "spare id2 (0x%4.4x)", itemid);
      break;
    case VCDINFO_ITEM_NOTHING:
      snprintf (buf, DESCRIPTION_BYTES, "play nothing (0x%4.4x)", itemid);
      break;
    }
  return buf;
}

/* ---- text and time ---- */

const char *vcdinfo_strip_trail (const char text[], size_t n)
{
  // Each call overwrites the one shared buffer, so the result must be used or copied before the
  // next call.
  static char buf[1024];
  vcd_assert (n < 1024);
  /* Past the assertion, the longest text the buffer holds. */
  if (n >= sizeof buf)
    n = sizeof buf - 1;
  // Clearing first makes a null text come out as an empty string.
  memset (buf, 0, sizeof buf);
  if (text)
    strncpy (buf, text, n);
  // n is at most 1023 here, so the terminator fits. It is needed because strncpy adds none when
  // the text fills all n bytes.
  buf[n] = '\0';
  // Walks back over spaces and NULs only: "ALBUM1" padded to 16 bytes with spaces is cut to 6
  // characters, while spaces inside the text stay.
  for (size_t j = n; j > 0 && (buf[j - 1] == ' ' || buf[j - 1] == '\0'); j--)
    buf[j - 1] = '\0';
  return buf;
}

// Steps a time by one frame in place. The values must be plain binary as vcdinfo_get_track_msf
// gives them, since BCD digits would carry at the wrong point.
void vcdinfo_inc_msf (uint8_t *minutes, uint8_t *seconds, uint8_t *frames)
{
  // The increment happens inside the test, so the early return leaves the new frame number in
  // place. With 75 frames to the second, 01:59:74 carries twice and becomes 02:00:00.
  if (++*frames < CDIO_CD_FRAMES_PER_SEC)
    return;
  *frames = 0;
  if (++*seconds < 60)
    return;
  *seconds = 0;
  // Minutes have no upper limit here beyond the range of uint8_t, where 255 wraps to 0.
  ++*minutes;
}
} // extern "C"
