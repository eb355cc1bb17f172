/* Image layout: track 1's sectors, the file dictionary's entries, the ISO
   9660 tree and the entry points, from a VcdObj's content. */
#define VCD_MODULE "vcd"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <cdio/sector.h>

#include "dict.h"
#include "directory.h"
#include "files.h"
#include "list_iter.h"
#include "logging.h"
#include "pbc.h"
#include "salloc.h"
#include "sector.h"
#include "vcd_format.h"
#include "vcd_obj.h"

namespace {

using namespace vcdfmt;

constexpr uint8_t END_OF_FILE = XA_SM_EOF;
constexpr uint8_t END_OF_RECORD = XA_SM_EOR;

// Rounds up, so a single byte over a full sector costs one more; 0 bytes need 0 sectors.
uint32_t sectors_for (uint32_t bytes) { return ceil_div (bytes, ISO_SECTOR_BYTES); }

// The highest sector in use so far. Layout adds 1 to get the first sector after everything placed,
// which works as an area start only while nothing below it is handed out later.
uint32_t highest (const VcdObj *obj) { return _vcd_salloc_get_highest (obj->iso_bitmap); }

bool is_svcd_type (const VcdObj *obj)
{
  return obj->type == VCD_TYPE_SVCD || obj->type == VCD_TYPE_HQVCD;
}

bool is_vcd_type (const VcdObj *obj)
{
  return obj->type == VCD_TYPE_VCD || obj->type == VCD_TYPE_VCD11 || obj->type == VCD_TYPE_VCD2;
}

/* Steps of track 1's allocation; false when a fixed place is taken, which
   a well-formed object never causes. */
bool take (VcdObj *obj, uint32_t sector, uint32_t count)
{
  if (_vcd_salloc (obj->iso_bitmap, sector, count) == SECTOR_NIL)
    {
      vcd_assert_not_reached ();
      return false;
    }
  return true;
}

// Names a stretch of track 1 in the file dictionary. A sector of SECTOR_NIL leaves the choice of
// place open; dict_sector reads back the place given.
bool insert (VcdObj *obj, const char key[], uint32_t sector, uint32_t length, uint8_t flags)
{
  return _dict_insert (obj, key, sector, length, flags) != NULL;
}

// Only valid for keys that allocate_iso_track inserted under the same conditions (PBC, disc type).
// A missing key fails the assertion and yields 0.
uint32_t dict_sector (VcdObj *obj, const char key[])
{
  VcdDictEntry *e = _dict_get_bykey (obj, key);
  vcd_assert_or_return (e != NULL, 0);
  return e->sector;
}

// Order matters here: fixed places are claimed first, then the floating SVCD files, the segments,
// the extended files and finally the custom files. Each area start is derived from the highest
// sector used so far, so moving a step shifts all that follows. The directory and path table
// entries are added later, by build_iso_track_filesystem, when their size is known.
bool allocate_iso_track (VcdObj *obj)
{
  const bool pbc = _vcd_pbc_available (obj);

  if (!take (obj, 0, SYSTEM_AREA_SECTORS) || !take (obj, RESERVED_SECTOR, RESERVED_SECTORS))
    return false;

  // The whole directory section is reserved here at its maximum size, so that no floating
  // allocation lands in it before the tree is built.
  if (!insert (obj, "pvd", PVD_SECTOR, 1, END_OF_RECORD)
      || !insert (obj, "evd", EVD_SECTOR, 1, END_OF_FILE | END_OF_RECORD)
      || !take (obj, DIR_SECTOR, DIR_SECTION_SECTORS))
    return false;

  if (!insert (obj, "info", INFO_VCD_SECTOR, 1, END_OF_FILE)
      || !insert (obj, "entries", ENTRIES_VCD_SECTOR, 1, END_OF_FILE))
    return false;

  // The PSD size must already be known, which is why vcd_obj_begin_output runs the PBC layout
  // before this.
  if (pbc
      && (!insert (obj, "lot", LOT_VCD_SECTOR, LOT_SECTORS, END_OF_FILE)
          || !insert (obj, "psd", PSD_VCD_SECTOR, sectors_for (get_psd_size (obj, false)),
                      END_OF_FILE)))
    return false;

  if (_vcd_obj_has_cap_p (obj, _CAP_4C_SVCD))
    {
      if (!insert (obj, "tracks", SECTOR_NIL, 1, END_OF_FILE)
          || !insert (obj, "search", SECTOR_NIL, sectors_for (get_search_dat_bytes (obj)),
                      END_OF_FILE))
        return false;
      // These two have no fixed place, so the asserts check that they landed behind INFO and not
      // in a gap in front of it.
      vcd_assert (_dict_get_bykey (obj, "tracks")->sector > INFO_VCD_SECTOR);
      vcd_assert (_dict_get_bykey (obj, "search")->sector > INFO_VCD_SECTOR);
    }

  /* The segment area starts on a second's boundary; nothing below it is
     left free. */
  obj->mpeg_segment_start_extent = ceil_to (highest (obj) + 1, TRACK1_ALIGN);
  for (uint32_t s = 0; s < obj->mpeg_segment_start_extent; s++)
    if (!_vcd_salloc_is_set (obj->iso_bitmap, s))
      _vcd_salloc (obj->iso_bitmap, s, 1);
  vcd_assert_text (
    highest (obj) + 1 == obj->mpeg_segment_start_extent,
    "_vcd_salloc_get_highest (p_obj->iso_bitmap) + 1 == p_obj->mpeg_segment_start_extent");

  for (VcdSegment *_segment : items_of<VcdSegment> (obj->mpeg_segment_list))
    {
      // Each segment goes directly behind the one before. Sizes are multiples of 150 sectors, so
      // an aligned start keeps all later starts on a multiple of 75: from 225, a segment of 3
      // units ends at 674 and the next starts at 675.
      _segment->start_extent = _vcd_salloc (obj->iso_bitmap, SECTOR_NIL,
                                            _segment->segment_count * SEGMENT_UNIT_SECTORS);
      vcd_assert (_segment->start_extent % 75 == 0);
      vcd_assert_text (highest (obj) + 1
                         == _segment->start_extent + _segment->segment_count * SEGMENT_UNIT_SECTORS,
                       "_vcd_salloc_get_highest (p_obj->iso_bitmap) + 1 == _segment->start_extent"
                       " + _segment->segment_count * VCDINFO_SEGMENT_SECTOR_SIZE");
    }

  obj->ext_file_start_extent = highest (obj) + 1;
  vcd_assert_text (obj->ext_file_start_extent % 75 == 0, "p_obj->ext_file_start_extent % 75 == 0");

  if (_vcd_obj_has_cap_p (obj, _CAP_4C_SVCD)
      && !insert (obj, "scandata", SECTOR_NIL, sectors_for (get_scandata_dat_bytes (obj)),
                  END_OF_FILE))
    return false;

  if (_vcd_obj_has_cap_p (obj, _CAP_PBC_X) && pbc
      && (!insert (obj, "lot_x", SECTOR_NIL, LOT_SECTORS, END_OF_FILE)
          || !insert (obj, "psd_x", SECTOR_NIL, sectors_for (get_psd_size (obj, true)),
                      END_OF_FILE)))
    return false;

  obj->custom_file_start_extent = highest (obj) + 1;

  for (VcdCustomFile *p : items_of<VcdCustomFile> (obj->custom_file_list))
    {
      // An empty file has nothing to allocate but still needs an extent for its directory record,
      // so it gets the start of the custom area. It may share that sector with the first file that
      // has content.
      if (!p->sectors)
        {
          p->start_extent = obj->custom_file_start_extent;
          continue;
        }
      p->start_extent = _vcd_salloc (obj->iso_bitmap, SECTOR_NIL, p->sectors);
      vcd_assert_or_return (p->start_extent != SECTOR_NIL, false);
    }

  // Short content is raised to the minimum length of track 1. The sequence tracks are placed
  // relative to this value, so it must be final before register_sequence_files runs.
  obj->iso_size = std::max<uint32_t> (highest (obj) + 1, TRACK1_MIN_SECTORS);
  vcd_log_debug ("iso9660: highest alloced sector is %lu (using %d as isosize)",
                 (unsigned long) highest (obj), (int) obj->iso_size);
  return true;
}

/* ---- the file system ---- */

bool mkdir (VcdObj *obj, const char path[])
{
  return _vcd_directory_mkdir (obj->directory, path) == 0;
}

bool mkfile (VcdObj *obj, const std::string &path, uint32_t start, uint32_t size, bool form2,
             uint8_t filenum)
{
  return _vcd_directory_mkfile (obj->directory, path.c_str (), start, size, form2, filenum) == 0;
}

// The format must take exactly one unsigned number. Names longer than 63 characters would be cut
// off.
std::string numbered (const char format[], unsigned n)
{
  char name[64];
  snprintf (name, sizeof name, format, n);
  return name;
}

// Directories come before the files inside them, and each && chain stops at the first refusal. The
// sectors come from the dictionary, so allocate_iso_track must have run with the same PBC state;
// the LOT and PSD files exist only when PBC is available.
bool register_system_files (VcdObj *obj, bool pbc)
{
  // The segment directory is made only when there are segment items to put in it.
  const bool has_segments = _cdio_list_length (obj->mpeg_segment_list) > 0;
  bool ok = true;
  if (is_vcd_type (obj))
    {
      ok = mkdir (obj, names::DIR_EXT) && mkdir (obj, names::DIR_MPEGAV)
           && mkdir (obj, names::DIR_VCD) && (!has_segments || mkdir (obj, names::DIR_SEGMENT))
           && mkfile (obj, names::VCD_ENTRIES, dict_sector (obj, "entries"), ISO_SECTOR_BYTES,
                      false, 0)
           && mkfile (obj, names::VCD_INFO, dict_sector (obj, "info"), ISO_SECTOR_BYTES, false, 0);
      if (ok && pbc)
        ok = mkfile (obj, names::VCD_LOT, dict_sector (obj, "lot"), LOT_BYTES, false, 0)
             && mkfile (obj, names::VCD_PSD, dict_sector (obj, "psd"), get_psd_size (obj, false),
                        false, 0);
    }
  else if (is_svcd_type (obj))
    {
      ok = mkdir (obj, names::DIR_EXT);
      if (ok && !obj->svcd_vcd3_mpegav)
        ok = mkdir (obj, names::DIR_MPEG2);
      else if (ok)
        {
          vcd_log_warn ("adding MPEGAV dir for *DEPRECATED* SVCD VCD30 mode");
          ok = mkdir (obj, names::DIR_MPEGAV);
        }
      ok = ok && (!has_segments || mkdir (obj, names::DIR_SEGMENT)) && mkdir (obj, names::DIR_SVCD)
           && mkfile (obj, names::SVCD_ENTRIES, dict_sector (obj, "entries"), ISO_SECTOR_BYTES,
                      false, 0)
           && mkfile (obj, names::SVCD_INFO, dict_sector (obj, "info"), ISO_SECTOR_BYTES, false, 0);
      if (ok && pbc)
        ok = mkfile (obj, names::SVCD_LOT, dict_sector (obj, "lot"), LOT_BYTES, false, 0)
             && mkfile (obj, names::SVCD_PSD, dict_sector (obj, "psd"), get_psd_size (obj, false),
                        false, 0);
      ok = ok
           && mkfile (obj, names::SVCD_SEARCH, dict_sector (obj, "search"),
                      get_search_dat_bytes (obj), false, 0)
           && mkfile (obj, names::SVCD_TRACKS, dict_sector (obj, "tracks"), ISO_SECTOR_BYTES, false,
                      0);
    }
  else
    {
      vcd_assert_not_reached ();
      return false;
    }
  return ok;
}

bool register_segment_files (VcdObj *obj)
{
  // Numbers count 150-sector units, not items: a first segment of 400 packets takes 3 units and
  // gets number 1, and the next one gets number 4. A file's number therefore also tells its place
  // in the segment area.
  unsigned n = 1;
  for (VcdSegment *segment : items_of<VcdSegment> (obj->mpeg_segment_list))
    {
      const bool svcd = is_svcd_type (obj);
      if (!svcd && obj->type != VCD_TYPE_VCD2)
        {
          vcd_assert_not_reached ();
          return false;
        }
      const std::string path = numbered (svcd ? names::SEGMENT_SVCD : names::SEGMENT_VCD, n);
      // The size covers the real packets only, not the unused rest of the last unit.
      if (!mkfile (obj, path, segment->start_extent, segment->info->packets * ISO_SECTOR_BYTES,
                   true, svcd ? 0 : 1))
        return false;
      vcd_assert_or_return (n <= MAX_SEGMENTS, false);
      n += segment->segment_count;
    }
  return true;
}

bool register_sequence_files (VcdObj *obj)
{
  unsigned n = 0;
  for (VcdSequence *seq : items_of<VcdSequence> (obj->mpeg_sequence_list))
    {
      // Sequence n becomes track n + 2, since track 1 holds the file system. The last accepted
      // value, 97, gives track 99, the highest a CD can have.
      vcd_assert_or_return (n < 98, false);
      const char *format = nullptr;
      // File numbers start at 1 for the first sequence; the SVCD layout without the VCD30
      // directory uses 0 for all of them.
      uint8_t filenum = uint8_t (n + 1);
      switch (obj->type)
        {
        case VCD_TYPE_VCD:
          format = names::SEQUENCE_VCD10;
          break;
        case VCD_TYPE_VCD11:
        case VCD_TYPE_VCD2:
          format = names::SEQUENCE_VCD;
          break;
        case VCD_TYPE_SVCD:
        case VCD_TYPE_HQVCD:
          format = obj->svcd_vcd3_mpegav ? names::SEQUENCE_SVCD_VCD3 : names::SEQUENCE_SVCD;
          if (!obj->svcd_vcd3_mpegav)
            filenum = 0;
          break;
        default:
          vcd_assert_not_reached ();
          return false;
        }
      // The file spans both margins and the packets, but neither the pregap nor any padding. This
      // matches relative_start, which points at the front margin and counts from the end of track
      // 1, hence the added iso_size below.
      const uint32_t size = (obj->track_front_margin + seq->info->packets + obj->track_rear_margin)
                            * ISO_SECTOR_BYTES;
      if (!mkfile (obj, numbered (format, n + 1), obj->iso_size + seq->relative_start, size, true,
                   filenum))
        return false;
      n++;
    }
  return true;
}

// Needs the sectors chosen by allocate_iso_track. The tree is filled completely first, because the
// size of the directory and path tables depends on every name in it; only then are they placed.
bool build_iso_track_filesystem (VcdObj *obj)
{
  const bool pbc = _vcd_pbc_available (obj);

  if (!register_system_files (obj, pbc) || !register_segment_files (obj))
    return false;

  if (_vcd_obj_has_cap_p (obj, _CAP_PBC_X) && pbc)
    {
      if (!mkfile (obj, names::EXT_PSD_X, dict_sector (obj, "psd_x"), get_psd_size (obj, true),
                   false, 1)
          || !mkfile (obj, names::EXT_LOT_X, dict_sector (obj, "lot_x"), LOT_BYTES, false, 1))
        return false;
      vcd_assert_text (obj->type == VCD_TYPE_VCD2, "p_obj->type == VCD_TYPE_VCD2");
    }

  if (_vcd_obj_has_cap_p (obj, _CAP_4C_SVCD)
      && !mkfile (obj, names::EXT_SCANDATA, dict_sector (obj, "scandata"),
                  get_scandata_dat_bytes (obj), false, 0))
    return false;

  /* A custom directory or file the tree refuses (parent missing, a name of
     the system's own) ends the layout. */
  for (char *dir : items_of<char> (obj->custom_dir_list))
    if (!mkdir (obj, dir))
      return false;
  // Raw files are listed with the ISO sector size for each sector, not their real byte count:
  // 23360 raw bytes are 10 sectors and appear as 10 * 2048 = 20480 bytes. Ordinary files are
  // listed with their exact size.
  for (VcdCustomFile *p : items_of<VcdCustomFile> (obj->custom_file_list))
    if (!mkfile (obj, p->iso_pathname, p->start_extent,
                 p->raw_flag ? p->sectors * ISO_SECTOR_BYTES : p->size, p->raw_flag, 1))
      return false;

  if (!register_sequence_files (obj))
    return false;

  const uint32_t d = _vcd_directory_get_size (obj->directory);
  // Going over these limits is only logged and the layout goes on; the checks further down are the
  // ones that end it.
  if (is_vcd_type (obj) && d + DIR_LIMIT_SLACK > DIR_LIMIT_VCD)
    vcd_log_error ("directory section to big for a VCD");
  if (is_svcd_type (obj) && d + DIR_LIMIT_SLACK > DIR_LIMIT_SVCD)
    vcd_log_error ("directory section to big for a SVCD");

  /* The directories and both path tables must end below INFO. */
  if (DIR_SECTOR + d + 2 > INFO_VCD_SECTOR)
    {
      vcd_log_error ("directory section of %u sectors reaches INFO at sector %u", (unsigned) d,
                     INFO_VCD_SECTOR);
      return false;
    }
  const uint32_t pt_bytes = _vcd_directory_get_pathtable_size (obj->directory);
  if (pt_bytes > ISO_SECTOR_BYTES)
    {
      vcd_log_error ("path table of %u bytes does not fit in one sector", (unsigned) pt_bytes);
      return false;
    }

  // allocate_iso_track reserved the full section, so the part really needed is given back first
  // and then claimed again under its three keys. The rest of the section stays marked as used.
  _vcd_salloc_free (obj->iso_bitmap, DIR_SECTOR, d + 2);
  return insert (obj, "dir", DIR_SECTOR, d, END_OF_FILE | END_OF_RECORD)
         && insert (obj, "ptl", DIR_SECTOR + d, 1, END_OF_FILE | END_OF_RECORD)
         && insert (obj, "ptm", DIR_SECTOR + d + 1, 1, END_OF_FILE | END_OF_RECORD);
}

/* ---- entry points ---- */

bool resolve_entries (VcdObj *obj)
{
  for (VcdSequence *seq : items_of<VcdSequence> (obj->mpeg_sequence_list))
    {
      uint32_t previous_packet = 0;
      for (VcdEntry *entry : items_of<VcdEntry> (seq->entry_list))
        {
          const vcd_mpeg_stream_info *_mpeg_info = seq->info;
          vcd_assert_or_return (_mpeg_info != NULL, false);
          vcd_assert_or_return (_mpeg_info->shdr[0].aps_list != NULL, false);

          /* Access points come in time order: the walk stops at the first
             one that is not closer; of two equally close the earlier wins. */
          const vcd_aps_entry *best = nullptr;
          // With access points at 0.0, 0.5 and 1.0 and an entry at 0.6, the walk takes 0.0, moves
          // to 0.5 (0.1 away) and stops at 1.0 (0.4 away). An entry at 0.25 stays with 0.0.
          for (vcd_aps_entry *aps : items_of<vcd_aps_entry> (_mpeg_info->shdr[0].aps_list))
            {
              if (!best)
                best = aps;
              else if (std::fabs (aps->timestamp - entry->time)
                       < std::fabs (best->timestamp - entry->time))
                best = aps;
              else
                break;
            }
          vcd_assert_or_return (best != nullptr, false);
          // A copy of the record, so the entry doesn't point into the scanned list.
          entry->aps = *best;

          // A shift of more than one second is raised to a warning; smaller ones only show in the
          // debug log.
          const double off = std::fabs (best->timestamp - entry->time);
          vcd_log (off > 1.0 ? VCD_LOG_WARN : VCD_LOG_DEBUG,
                   "requested entry point (id=%s) at %f, closest possible entry point at %f",
                   shown_id (entry->id, "(no id)"), entry->time, best->timestamp);

          if (best->packet_no == previous_packet)
            vcd_log_warn ("entry point '%s' falls into same sector as previous one!",
                          shown_id (entry->id, "(no id)"));
          previous_packet = best->packet_no;
        }
    }
  return true;
}

} // namespace

// Runs the whole layout and returns the image size in sectors, or -1. A failure in one of the
// layout steps leaves in_output set and the working structures allocated, so vcd_obj_end_output
// must still be called. A failed precondition changes nothing.
long vcd_obj_begin_output (VcdObj *p_obj)
{
  vcd_assert_or_return (p_obj != NULL, -1);
  vcd_assert_or_return (_cdio_list_length (p_obj->mpeg_sequence_list) > 0, -1);
  vcd_assert_or_return (!p_obj->in_output, -1);

  p_obj->current_track = 1;
  p_obj->in_output = true;
  p_obj->sectors_written = 0;
  p_obj->last_progress_sector = 0;
  p_obj->iso_bitmap = _vcd_salloc_new ();
  p_obj->directory = _vcd_directory_new ();
  p_obj->buffer_dict = _cdio_list_new ();

  // Has to come first, because the sizes of the PSD files decide how many sectors
  // allocate_iso_track gives them.
  _vcd_pbc_layout (p_obj);

  // Each step uses results of the one before, so the first failure skips the rest.
  if (!allocate_iso_track (p_obj) || !build_iso_track_filesystem (p_obj)
      || !resolve_entries (p_obj))
    return -1;

  // The sequence area already contains all pregaps, margins and padding, so only track 1 and the
  // gap before the lead-out are added. Exceeding either limit below is logged but doesn't change
  // the result.
  const uint32_t size = p_obj->iso_size + p_obj->sequence_area_size + p_obj->leadout_pregap;
  if (size > MAX_IMAGE_SECTORS)
    vcd_log_error ("image too big (%d sectors > %d sectors)", (int) size, (int) MAX_IMAGE_SECTORS);
  if (size > CDR74_SECTORS)
    {
      // libcdio returns a newly allocated string here, which has to be freed.
      char *msf = cdio_lba_to_msf_str ((lba_t) size);
      vcd_log_warn ("generated image (%d sectors [%s]) may not fit on 74min CDRs (%d sectors)",
                    (int) size, msf ? msf : "", (int) CDR74_SECTORS);
      free (msf);
    }
  return (long) size;
}

// Drops what exists only during output and allows a new vcd_obj_begin_output. It handles a layout
// that stopped halfway as well as a complete one; the play items, custom files and computed
// extents stay in the object.
void vcd_obj_end_output (VcdObj *p_obj)
{
  vcd_assert_or_return (p_obj != NULL);
  vcd_assert_or_return (p_obj->in_output);

  p_obj->in_output = false;
  if (p_obj->directory)
    _vcd_directory_destroy (p_obj->directory);
  p_obj->directory = NULL;
  if (p_obj->iso_bitmap)
    _vcd_salloc_destroy (p_obj->iso_bitmap);
  p_obj->iso_bitmap = NULL;
  _dict_clean (p_obj);
}

// Gets the size by a full trial layout that is undone at once, so it logs the same warnings as
// real output and can't be called during one. The extents and access points it computes stay
// behind until the next layout overwrites them.
long vcd_obj_get_image_size (VcdObj *p_obj)
{
  vcd_assert_or_return (p_obj != NULL, -1);
  vcd_assert_or_return (!p_obj->in_output, -1);

  // An object without sequences is an ordinary case here and gives -1 quietly, whereas
  // vcd_obj_begin_output would treat it as a failed assertion.
  if (_cdio_list_length (p_obj->mpeg_sequence_list) == 0)
    return -1;

  const long size = vcd_obj_begin_output (p_obj);
  // Also runs when the layout failed with -1, because in_output is still set then and the object
  // would otherwise refuse any later output.
  if (p_obj->in_output)
    vcd_obj_end_output (p_obj);
  return size;
}
