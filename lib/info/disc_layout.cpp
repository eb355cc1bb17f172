/* Where the MPEG tracks and the segment items lie, with the margins and
   ends the writer marked in the sectors' sub-headers, and the facts of
   INFO, TRACKS.SVD and SEARCH.DAT as plain records. */
#define VCD_MODULE "info"

#include "layout_private.h"

#include <algorithm>
#include <cstring>

#include "vcd_format.h"

namespace {

using vcdinfo::Bytes;
constexpr unsigned SECTOR = vcdfmt::ISO_SECTOR_BYTES;

/* Sub-header bytes of a Mode 2 sector read with its sub-header, and the
   sub-mode bits the writer leaves (CD-ROM XA). */
constexpr unsigned SUBHEADER_BYTES = 8;
constexpr unsigned SH_CHANNEL = 1, SH_SUBMODE = 2, SH_CODING = 3;
constexpr uint8_t SM_EOR = 0x01, SM_EOF = 0x80;
/* An empty sector of a track's margins: Form 2, real time, no data. */
constexpr uint8_t SM_MARGIN = 0x60;
/* The writer's margins are at most this long; the end of a track's MPEG
   data is looked for no further back than MAX_MARGIN + 1 sectors. */
constexpr uint32_t MAX_MARGIN = 150;
/* The pregap a Video CD track has before it (2 seconds), and the length a
   shorter track is padded to (4 seconds). */
constexpr uint32_t NEXT_PREGAP = 150, MIN_TRACK = 300;

/* Sub-header and data of a Form 2 sector; false for a failed read. */
bool read_form2 (const vcdinfo_obj_t *obj, lsn_t lsn, uint8_t *sector)
{
  return obj->source
         && cdio_read_mode2_sector (obj->source, sector, lsn, true) == DRIVER_OP_SUCCESS;
}

bool margin_sector (const uint8_t *sector)
{
  if (sector[SH_SUBMODE] != SM_MARGIN || sector[SH_CHANNEL] || sector[SH_CODING])
    return false;
  const uint8_t *data = sector + SUBHEADER_BYTES;
  return std::all_of (data, data + vcdfmt::FORM2_SECTOR_BYTES, [] (uint8_t b) { return b == 0; });
}

/* From the end of `count' sectors at `first' back to the one whose
   sub-mode carries `mark', looking at most `reach' sectors and no further
   than `floor'; its index, or -1. */
int64_t last_marked (const vcdinfo_obj_t *obj, lsn_t first, uint32_t count, uint32_t floor,
                     uint32_t reach, uint8_t mark)
{
  /* Sectors past the end of the disc hold no mark. */
  const lsn_t last = obj->source ? cdio_get_disc_last_lsn (obj->source) : CDIO_INVALID_LSN;
  if (last == CDIO_INVALID_LSN || first > last)
    return -1;
  count = uint32_t (std::min<int64_t> (count, int64_t (last) - first + 1));
  uint8_t sector[vcdfmt::MODE2_SECTOR_BYTES];
  for (uint32_t i = count, looked = 0; i-- > floor && looked < reach; looked++)
    if (read_form2 (obj, first + lsn_t (i), sector) && (sector[SH_SUBMODE] & mark))
      return i;
  return -1;
}

const char *file_name_at (const vcdinfo_obj_t *obj, lsn_t lsn)
{
  const vcdinfo_tree_entry *e = vcdinfo::file_at_lsn (obj, lsn);
  return e ? e->path.c_str () : nullptr;
}

/* Segment items: the first unit of each and the units it spans. */
std::vector<std::pair<unsigned, unsigned>> segment_items (const vcdinfo_obj_t *obj)
{
  std::vector<std::pair<unsigned, unsigned>> items;
  const unsigned units = vcdinfo_get_num_segments (obj);
  for (unsigned u = 0; u < units;)
    {
      unsigned count = 1;
      while (u + count < units && vcdinfo_get_seg_continue (obj, u + count))
        count++;
      items.emplace_back (u, count);
      u += count;
    }
  return items;
}

} // namespace

extern "C" {

bool vcdinfo_get_track_layout (const vcdinfo_obj_t *obj, track_t track,
                               vcdinfo_track_layout_t *layout)
{
  if (!obj || !layout || track < 1 || track > vcdinfo_get_num_tracks (obj))
    return false;
  vcdinfo_track_layout_t t = {};
  t.track = track;
  t.lsn = vcdinfo_get_track_lsn (obj, track);
  if (t.lsn == VCDINFO_NULL_LSN)
    return false;
  t.sectors = vcdinfo_get_track_sect_count (obj, track);
  /* Where the previous track (or the volume) ends; one that claims to end
     after this track's start (or before the disc's) gives no pregap. */
  int64_t start;
  if (track == 1)
    start = int64_t (uint32_t (iso9660_get_pvd_space_size (&obj->pvd)));
  else
    {
      const lsn_t prev = vcdinfo_get_track_lsn (obj, track_t (track - 1));
      start = prev == VCDINFO_NULL_LSN
                ? int64_t (t.lsn)
                : int64_t (prev) + vcdinfo_get_track_sect_count (obj, track_t (track - 1));
    }
  if (start < 0 || start > t.lsn)
    start = t.lsn;
  t.pregap_lsn = lsn_t (start);
  t.pregap = uint32_t (t.lsn - t.pregap_lsn);

  uint8_t sector[vcdfmt::MODE2_SECTOR_BYTES];
  while (t.front_margin < t.sectors && t.front_margin < MAX_MARGIN
         && read_form2 (obj, t.lsn + lsn_t (t.front_margin), sector) && margin_sector (sector))
    t.front_margin++;
  /* Without its file (a damaged directory) a track runs up to the next
     one, whose pregap then ends it too, after the padding a short track
     may have had. */
  t.file = file_name_at (obj, t.lsn);
  const uint32_t window = MAX_MARGIN + 1 + (t.file ? 0 : NEXT_PREGAP + MIN_TRACK);
  int64_t last = last_marked (obj, t.lsn, t.sectors, t.front_margin, window, SM_EOR);
  t.end_found = last >= 0;
  if (!t.end_found)
    last = int64_t (t.sectors) - 1;
  t.first_packet = t.lsn + lsn_t (t.front_margin);
  t.packets = last >= int64_t (t.front_margin) ? uint32_t (last + 1 - t.front_margin) : 0;
  t.rear_margin = t.sectors > 0 && last >= 0 ? uint32_t (t.sectors - 1 - last) : 0;
  const lsn_t disc_end = obj->source ? cdio_get_disc_last_lsn (obj->source) : CDIO_INVALID_LSN;
  if (disc_end != CDIO_INVALID_LSN && int64_t (t.lsn) + t.sectors - 1 > disc_end)
    t.missing_sectors = uint32_t (int64_t (t.lsn) + t.sectors - 1
                                  - std::max<int64_t> (disc_end, t.lsn - 1));
  *layout = t;
  return true;
}

unsigned vcdinfo_get_num_segment_items (const vcdinfo_obj_t *obj)
{
  return obj ? unsigned (segment_items (obj).size ()) : 0;
}

bool vcdinfo_get_segment_layout (const vcdinfo_obj_t *obj, unsigned n,
                                 vcdinfo_segment_layout_t *layout)
{
  if (!obj || !layout)
    return false;
  const auto items = segment_items (obj);
  if (n >= items.size ())
    return false;
  vcdinfo_segment_layout_t s = {};
  s.unit = items[n].first;
  s.units = items[n].second;
  s.lsn = vcdinfo_get_seg_lsn (obj, s.unit);
  s.sectors = s.units * VCDINFO_SEGMENT_SECTOR_SIZE;
  s.content = uint8_t (Bytes (obj->info, SECTOR).u8 (vcdfmt::info::SPI_CONTENTS + s.unit));
  s.audio_type = vcdfmt::content::audio (s.content);
  s.video_type = vcdfmt::content::video (s.content);
  s.ogt = vcdfmt::content::ogt (s.content);
  const int64_t last = last_marked (obj, s.lsn, s.sectors, 0, s.sectors, SM_EOF);
  s.packets = last >= 0 ? uint32_t (last + 1) : 0;
  s.file = file_name_at (obj, s.lsn);
  *layout = s;
  return true;
}

bool vcdinfo_get_info_facts (const vcdinfo_obj_t *obj, vcdinfo_info_facts_t *facts)
{
  if (!obj || !facts)
    return false;
  namespace in = vcdfmt::info;
  Bytes info (obj->info, SECTOR);
  vcdinfo_info_facts_t f = {};
  f.version = uint8_t (info.u8 (vcdfmt::VERSION));
  f.profile_tag = uint8_t (info.u8 (vcdfmt::SYS_PROFILE_TAG));
  f.flags = uint8_t (info.u8 (in::FLAGS));
  f.restriction = (f.flags >> in::FLAG_RESTRICTION_SHIFT) & 3;
  f.next_volume_lid2 = f.flags & in::FLAG_USE_LID2;
  f.next_volume_sequence2 = f.flags & in::FLAG_USE_SEQUENCE2;
  f.extended_pbc = f.flags & in::FLAG_PBC_X;
  f.psd_size = info.be32 (in::PSD_SIZE);
  f.offset_mult = info.u8 (in::OFFSET_MULT);
  f.lot_entries = info.be16 (in::LOT_ENTRIES);
  f.segment_units = vcdinfo_get_num_segments (obj);
  f.first_segment_lsn = obj->first_segment_lsn;
  memcpy (f.pal_flags, info.span (in::PAL_FLAGS, vcdfmt::PAL_FLAG_BYTES), sizeof f.pal_flags);
  f.entries_svd = Bytes (obj->entries, SECTOR)
                    .equals (vcdfmt::SIGNATURE, vcdfmt::SIG_ENTRYSVD, vcdfmt::SIG_BYTES);
  const vcd_type_t type = obj->vcd_type;
  if (type == VCD_TYPE_SVCD || type == VCD_TYPE_HQVCD)
    {
      const vcdinfo_tree_entry *e = vcdinfo::entry_at_path (obj, "/MPEGAV");
      f.mpegav_directory = e && e->kind == VCDINFO_FILE_DIRECTORY;
    }
  *facts = f;
  return true;
}

bool vcdinfo_get_tracks_svd_facts (const vcdinfo_obj_t *obj, vcdinfo_tracks_svd_facts_t *facts)
{
  if (!obj || !facts || !obj->tracks_buf)
    return false;
  namespace tr = vcdfmt::tracks;
  Bytes tracks (obj->tracks_buf, SECTOR);
  vcdinfo_tracks_svd_facts_t f = {};
  const unsigned n = tracks.u8 (tr::COUNT);
  f.count = n;
  /* The 5-byte layout leaves bytes where the standard one ends in zeros. */
  for (unsigned i = tr::CONTENT (n, n); i < tr::V3_TIME (n) && i < SECTOR; i++)
    f.five_byte_records = f.five_byte_records || tracks.u8 (i);
  const unsigned shown = std::min (n, 99u);
  for (unsigned k = 0; k < shown; k++)
    {
      auto &t = f.tracks[k];
      const unsigned time = f.five_byte_records ? tr::V3_TIME (k) : tr::TIME (k);
      t.minutes = uint8_t (vcdfmt::from_bcd8 (uint8_t (tracks.u8 (time))));
      t.seconds = uint8_t (vcdfmt::from_bcd8 (uint8_t (tracks.u8 (time + 1))));
      t.frames = uint8_t (vcdfmt::from_bcd8 (uint8_t (tracks.u8 (time + 2))));
      if (f.five_byte_records)
        {
          t.ogt = uint8_t (tracks.u8 (tr::V3_OGT (k)));
          t.audio = uint8_t (tracks.u8 (tr::V3_AUDIO (k)));
        }
      else
        t.content = uint8_t (tracks.u8 (tr::CONTENT (n, k)));
    }
  *facts = f;
  return true;
}

bool vcdinfo_get_search_dat_facts (const vcdinfo_obj_t *obj, vcdinfo_search_dat_facts_t *facts)
{
  if (!obj || !facts || !obj->search_buf)
    return false;
  namespace se = vcdfmt::search;
  /* The reader holds SEARCH.DAT in one sector at least (more when its
     scan points need them). */
  Bytes search (obj->search_buf, SECTOR);
  vcdinfo_search_dat_facts_t f = {};
  f.scan_points = search.be16 (se::SCAN_POINTS);
  f.time_interval = search.u8 (se::TIME_INTERVAL);
  *facts = f;
  return true;
}

} // extern "C"
