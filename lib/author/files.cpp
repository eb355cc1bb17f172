/* Composing the Video CD control files INFO, ENTRIES, TRACKS.SVD, SEARCH.DAT
   and SCANDATA.DAT from the authoring object. */
#include "files.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include <cdio/iso9660.h>
#include <cdio/sector.h>

#include "byte_writer.h"
#include "logging.h"
#include "pbc.h"
#include "list_iter.h"
#include "vcd_format.h"
#include "vcd_obj.h"

namespace {

using namespace vcdfmt;

constexpr double SCAN_INTERVAL = 0.5; /* seconds between scan points */
constexpr unsigned TIME_WRAP = 6000;  /* seconds: 100 minutes */

/* BCD minute, second, frame of logical sector n (frame n + 150). */
msf_t sector_msf (uint32_t lsn)
{
  msf_t msf;
  cdio_lba_to_msf (static_cast<lba_t> (lsn) + PREGAP_SECTORS, &msf);
  return msf;
}

/* An msf_t field: the BCD address of logical sector lsn. */
std::array<uint8_t, 3> msf_field (uint32_t lsn)
{
  msf_t msf = sector_msf (lsn);
  return { msf.m, msf.s, msf.f };
}

/* A playing time as BCD minutes, seconds and frames (1/75 s); below 6000 s. */
std::array<uint8_t, 3> time_field (double seconds)
{
  double whole;
  double fraction = std::modf (seconds, &whole);
  unsigned w = whole > 0 ? static_cast<unsigned> (whole) % TIME_WRAP : 0;
  unsigned frames = fraction > 0
                      ? static_cast<unsigned> (std::floor (fraction * SECTORS_PER_SECOND))
                      : 0;
  if (frames > SECTORS_PER_SECOND - 1)
    frames = SECTORS_PER_SECOND - 1;
  return { to_bcd8 (w / 60), to_bcd8 (w % 60), to_bcd8 (frames) };
}

/* Whole seconds for messages, without overflowing an int. */
int whole_seconds (double seconds)
{
  if (!(seconds > 0))
    return 0;
  return seconds >= INT_MAX ? INT_MAX : static_cast<int> (seconds);
}

/* ceil (2 x seconds), 0 for anything not positive. */
unsigned half_seconds_ceil (double seconds)
{
  double n = std::ceil (seconds / SCAN_INTERVAL);
  if (!(n > 0))
    return 0;
  return n >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<unsigned> (n);
}

/* Content byte of a segment unit or track: audio type in bits 0-1, video
   type in bits 2-4, subtitle (OGT) type in bits 6-7; bit 5 is the caller's. */
uint8_t pack_content (unsigned audio, unsigned video, unsigned ogt)
{
  return (audio & 0x3) | ((video & 0x7) << 2) | ((ogt & 0x3) << 6);
}

uint8_t content_byte (const vcd_mpeg_stream_info *info, bool svcd)
{
  const unsigned audio = _get_audio_type (info, svcd);
  const unsigned video = _get_video_type (info, svcd);
  return pack_content (audio, video, _get_ogt_type (info, svcd));
}

/* Signature, version and system profile tag of a control file by disc type,
   laid out as the format's tables list them. */
struct FileHeader {
  unsigned type;
  const char *signature;
  uint8_t version;
  uint8_t profile_tag;
};

constexpr FileHeader INFO_HEADERS[] = {
  /* type             signature      version  tag */
  { VCD_TYPE_VCD, SIG_VIDEO_CD, 1, 0 },  { VCD_TYPE_VCD11, SIG_VIDEO_CD, 1, 1 },
  { VCD_TYPE_VCD2, SIG_VIDEO_CD, 2, 0 }, { VCD_TYPE_SVCD, SIG_SUPERVCD, 1, 0 },
  { VCD_TYPE_HQVCD, SIG_HQ_VCD, 1, 1 },
};

constexpr FileHeader ENTRIES_HEADERS[] = {
  /* type             signature      version  tag */
  { VCD_TYPE_VCD, SIG_ENTRYVCD, 1, 0 },
  { VCD_TYPE_VCD11, SIG_ENTRYVCD, 1, 0 },
  { VCD_TYPE_VCD2, SIG_ENTRYVCD, 2, 0 },
  { VCD_TYPE_SVCD, SIG_ENTRYVCD, 1, 0 }, /* ENTRYSVD with svcd_vcd3_entrysvd */
  { VCD_TYPE_HQVCD, SIG_ENTRYVCD, 1, 0 },
};

template <size_t N> const FileHeader *header_of (const FileHeader (&table)[N], unsigned type)
{
  for (const FileHeader &h : table)
    if (h.type == type)
      return &h;
  return nullptr;
}

void write_header (ByteWriter &w, const FileHeader &h, const char *signature)
{
  w.bytes_at (SIGNATURE, signature, SIG_BYTES);
  w.u8_at (VERSION, h.version);
  w.u8_at (SYS_PROFILE_TAG, h.profile_tag);
}

/* The fixed start of TRACKS.SVD, SEARCH.DAT and SCANDATA.DAT: signature,
   version 1, a reserved zero. */
void write_svcd_header (ByteWriter &w, const char *signature)
{
  w.bytes (signature, SIG_BYTES).u8 (1).u8 (0);
}

bool pal_height (unsigned vsize) { return vsize == 288 || vsize == 576; }

/* An access point placed on the disc: its time and its absolute sector. */
struct ScanPoint {
  double time;
  uint32_t sector;
};

uint32_t aps_sector (const VcdObj *obj, const VcdSequence *seq, const vcd_aps_entry *aps)
{
  return obj->iso_size + seq->relative_start + obj->track_front_margin + aps->packet_no;
}

const CdioList_t *aps_list_of (const VcdSequence *seq)
{
  return seq->info ? seq->info->shdr[0].aps_list : nullptr;
}

/* The access point closest to each of the ascending target times 0, 0.5,
   1.0, ...  The walk only moves forward; on a tie the earlier point stays.
   Needs at least one point. */
class ClosestWalk {
public:
  explicit ClosestWalk (const std::vector<ScanPoint> &points) : points_ (points) {}

  const ScanPoint &at (double target)
  {
    while (current_ + 1 < points_.size ()
           && std::fabs (points_[current_ + 1].time - target)
                < std::fabs (points_[current_].time - target))
      current_++;
    return points_[current_];
  }

private:
  const std::vector<ScanPoint> &points_;
  size_t current_ = 0;
};

/* SEARCH.DAT's table: every access point of the disc on one time axis,
   walked once per half second of disc playing time.  Empty when the disc
   has no access point. */
std::vector<uint32_t> _make_track_scantable (const VcdObj *p_vcdobj)
{
  std::vector<ScanPoint> all_aps;
  double offset = 0;
  for (const VcdSequence *seq : items_of<VcdSequence> (p_vcdobj->mpeg_sequence_list))
    {
      for (const vcd_aps_entry *aps : items_of<vcd_aps_entry> (aps_list_of (seq)))
        all_aps.push_back ({ aps->timestamp + offset, aps_sector (p_vcdobj, seq, aps) });
      if (seq->info)
        offset += seq->info->playing_time;
    }

  std::vector<uint32_t> table;
  const ScanPoint *aps_node = all_aps.empty () ? nullptr : &all_aps[0];
  vcd_assert_or_return (aps_node != NULL, table);

  const unsigned scanpoints = _get_scanpoint_count (p_vcdobj);
  ClosestWalk walk (all_aps);
  for (unsigned i = 0; i < scanpoints; i++)
    table.push_back (walk.at (i * SCAN_INTERVAL).sector);
  return table;
}

/* SCANDATA.DAT's table of one sequence: its own access points, walked once
   per half second of its playing time.  Empty when it has no access point. */
std::vector<uint32_t> _get_scandata_table (const VcdObj *p_vcdobj, const VcdSequence *seq)
{
  const vcd_mpeg_stream_info *info = seq->info;
  std::vector<ScanPoint> aps_points;
  for (const vcd_aps_entry *aps : items_of<vcd_aps_entry> (aps_list_of (seq)))
    aps_points.push_back ({ aps->timestamp, aps_sector (p_vcdobj, seq, aps) });

  std::vector<uint32_t> table;
  const ScanPoint *aps_node = aps_points.empty () ? nullptr : &aps_points[0];
  vcd_assert_or_return (aps_node != NULL, table);

  const double playing_time = info ? info->playing_time : 0;
  ClosestWalk walk (aps_points);
  for (unsigned i = 0; i * SCAN_INTERVAL < playing_time; i++)
    {
      const ScanPoint &point = walk.at (i * SCAN_INTERVAL);
      /* no room for more in the file */
      vcd_assert_or_return (i < _get_scandata_count (info), table);
      table.push_back (point.sector);
    }
  return table;
}

/* TRACKS.SVD, standard layout: n playing times, then n content bytes. */
void write_standard_tracks (const std::vector<VcdSequence *> &seqs, ByteWriter &tracks)
{
  const unsigned n = seqs.size ();
  for (unsigned k = 0; k < n; k++)
    {
      const vcd_mpeg_stream_info *info = seqs[k]->info;
      const double playing_time = info ? info->playing_time : 0;

      std::array<uint8_t, 3> time;
      if (playing_time >= TIME_WRAP)
        {
          vcd_log_warn ("SVCD/TRACKS.SVD: playing time value (%d seconds) to great,"
                        " clipping to 100 minutes",
                        whole_seconds (playing_time));
          time = { 0x99, 0x59, 0x74 };
        }
      else
        time = time_field (playing_time);
      tracks.bytes_at (tracks::TIME (k), time.data (), 3);

      /* Each derivation once: the video type may warn. */
      const unsigned video = _get_video_type (info, true);
      const unsigned audio = _get_audio_type (info, true);
      const unsigned ogt = _get_ogt_type (info, true);
      if (video != 3 && video != 7)
        vcd_log_warn ("SVCD/TRACKS.SVCD: No MPEG motion video for track #%d?", k);
      tracks.u8_at (tracks::CONTENT (n, k), pack_content (audio, video, ogt));
    }
}

/* TRACKS.SVD, VCD 3.0 layout: per track the running playing time, the
   subtitle channels (bit 2j for channel j) and the audio streams. */
void write_vcd3_tracks (const std::vector<VcdSequence *> &seqs, ByteWriter &tracks)
{
  double total = 0;
  for (unsigned k = 0; k < seqs.size (); k++)
    {
      const vcd_mpeg_stream_info *info = seqs[k]->info;
      if (!info)
        continue;
      total += info->playing_time;
      if (total >= TIME_WRAP)
        total = std::fmod (total, TIME_WRAP);

      auto time = time_field (total);
      tracks.bytes_at (tracks::V3_TIME (k), time.data (), 3);

      unsigned ogt = 0;
      for (unsigned j = 0; j < 4; j++)
        if (info->ogt[j])
          ogt |= 1u << (2 * j);
      tracks.u8_at (tracks::V3_OGT (k), ogt);

      unsigned audio = (info->ahdr[0].seen ? 0x02 : 0) | (info->ahdr[1].seen ? 0x20 : 0);
      tracks.u8_at (tracks::V3_AUDIO (k), audio);
    }
}

/* INFO phases.  Their assertions name set_info_vcd, the operation. */

void write_info_header (const VcdObj *p_obj, ByteWriter &info)
{
  const FileHeader *h = header_of (INFO_HEADERS, p_obj->type);
  if (!h)
    {
      vcd_assert_not_reached_in ("set_info_vcd");
      return;
    }
  write_header (info, *h, h->signature);
}

void write_album_and_volumes (const VcdObj *p_obj, ByteWriter &info)
{
  char album[info::ALBUM_ID_BYTES];
  iso9660_strncpy_pad (album, p_obj->album_id ? p_obj->album_id : "", sizeof album, ISO9660_DCHARS);
  info.bytes_at (info::ALBUM_ID, album, sizeof album);
  info.be16_at (info::VOLUME_COUNT, p_obj->volume_count);
  info.be16_at (info::VOLUME_NUMBER, p_obj->volume_number);
}

/* One bit per sequence, least significant first: PAL material. */
void write_pal_flags (const std::vector<VcdSequence *> &seqs, ByteWriter &info)
{
  for (unsigned i = 0; i < seqs.size () && i < 8 * PAL_FLAG_BYTES; i++)
    {
      const vcd_mpeg_stream_info *sinfo = seqs[i]->info;
      if (!sinfo)
        continue;
      const vcd_mpeg_video_header *shdr = &sinfo->shdr[0];
      vcd_mpeg_norm norm = vcd_mpeg_get_norm (shdr);
      bool pal = norm == VCD_MPEG_NORM_PAL_SIF || norm == VCD_MPEG_NORM_PAL_23D1;
      if (!pal && pal_height (shdr->vsize))
        {
          vcd_log_warn ("INFO.{VCD,SVD}: assuming PAL-type resolution for track #%d"
                        " -- are we creating a X(S)VCD?",
                        i);
          pal = true;
        }
      if (pal)
        info.or8_at (info::PAL_FLAGS + i / 8, 1u << (i % 8));
    }
}

/* Flags, PSD size, offset multiplier and number of lists. */
void write_pbc_summary (const VcdObj *p_obj, bool pbc, ByteWriter &info)
{
  unsigned flags = (p_obj->restriction & 0x3) << info::FLAG_RESTRICTION_SHIFT;
  if (p_obj->next_volume_use_lid2)
    flags |= info::FLAG_USE_LID2;
  if (p_obj->next_volume_use_sequence2)
    flags |= info::FLAG_USE_SEQUENCE2;
  if (_vcd_obj_has_cap_p (p_obj, _CAP_PBC_X) && pbc)
    flags |= info::FLAG_PBC_X;
  info.u8_at (info::FLAGS, flags);

  info.be32_at (info::PSD_SIZE, get_psd_size (p_obj, false));
  info.u8_at (info::OFFSET_MULT, pbc ? INFO_OFFSET_MULT : 0);
  info.be16_at (info::LOT_ENTRIES, _vcd_pbc_lid_count (p_obj));
}

/* One content byte per segment unit, the first segment's address and the
   unit count. */
void write_segment_contents (const VcdObj *p_obj, const std::vector<VcdSegment *> &segments,
                             ByteWriter &info)
{
  const bool svcd = _vcd_obj_has_cap_p (p_obj, _CAP_4C_SVCD);
  uint32_t segments_total = 0;
  for (const VcdSegment *segment : segments)
    {
      uint8_t c = content_byte (segment->info, svcd);
      if (!(c & 0x1F))
        vcd_log_warn ("segment item '%s' seems contains neither video nor audio",
                      shown_id (segment->id));

      for (uint32_t idx = 0; idx < segment->segment_count; idx++)
        {
          const uint64_t unit = uint64_t (segments_total) + idx;
          vcd_assert_text_in ("set_info_vcd", unit < MAX_SEGMENT_UNITS,
                              "segments + idx < MAX_SEGMENTS");
          if (unit >= MAX_SEGMENT_UNITS)
            continue; /* the content array ends here */
          info.u8_at (info::SPI_CONTENTS + unit, c);
          c |= info::CONTENT_CONTINUED;
        }
      segments_total += segment->segment_count;
    }

  info.be16_at (info::ITEM_COUNT, segments_total);
  const auto start = msf_field (p_obj->mpeg_segment_start_extent);
  info.bytes_at (info::FIRST_SEG_ADDR, start.data (), 3);
}

/* ENTRIES: the sectors of a sequence's entry points, its start first. */
std::vector<uint32_t> entry_sectors (const VcdObj *obj, const VcdSequence *seq)
{
  const uint32_t start = obj->iso_size + seq->relative_start;
  std::vector<uint32_t> sectors { start };
  for (const VcdEntry *entry : items_of<VcdEntry> (seq->entry_list))
    sectors.push_back (start + obj->track_front_margin + entry->aps.packet_no);
  return sectors;
}

} // namespace

unsigned _get_video_type (const vcd_mpeg_stream_info *info, bool svcd)
{
  if (!info)
    return 0;

  if (info->shdr[0].seen)
    return pal_height (info->shdr[0].vsize) ? 7 : 3;

  if (info->shdr[2].seen)
    {
      if (svcd)
        vcd_log_warn ("stream with 0xE2 still stream id not allowed for IEC62107 compliant SVCDs");
      return pal_height (info->shdr[2].vsize) ? 6 : 2;
    }

  if (info->shdr[1].seen)
    return pal_height (info->shdr[1].vsize) ? 5 : 1;

  return 0;
}

unsigned _get_audio_type (const vcd_mpeg_stream_info *info, bool svcd)
{
  if (!info || !info->ahdr[0].seen)
    return 0;

  if (svcd)
    {
      if (info->ahdr[2].seen)
        return 3;
      if (info->ahdr[1].seen)
        return 2;
      return 1;
    }

  switch (info->ahdr[0].mode)
    {
    case 1: /* stereo */
    case 2: /* joint stereo */
      return 2;
    case 3: /* dual channel */
      return 3;
    case 4: /* single channel */
      return 1;
    default:
      return 0;
    }
}

unsigned _get_ogt_type (const vcd_mpeg_stream_info *info, bool svcd)
{
  if (!svcd || !info)
    return 0;

  if (!info->ogt[0])
    {
      vcd_log_debug ("OGT streams available: %d %d %d %d", info->ogt[0], info->ogt[1], info->ogt[2],
                     info->ogt[3]);
      return 0;
    }

  if (info->ogt[1] && (info->ogt[2] || info->ogt[3]))
    return 3;
  if (info->ogt[1])
    return 2;
  return 1;
}

void set_info_vcd (const VcdObj *p_obj, void *buf)
{
  ByteWriter::Sector info;
  auto seqs = items_of<VcdSequence> (p_obj->mpeg_sequence_list);

  vcd_assert_text (seqs.size () <= MAX_SEQUENCES,
                   "_cdio_list_length (p_obj->mpeg_track_list) <= 98");

  write_info_header (p_obj, info);
  write_album_and_volumes (p_obj, info);

  if (_vcd_obj_has_cap_p (p_obj, _CAP_PAL_BITS))
    write_pal_flags (seqs, info);

  if (_vcd_obj_has_cap_p (p_obj, _CAP_PBC))
    {
      const bool pbc = _vcd_pbc_available (p_obj);
      write_pbc_summary (p_obj, pbc, info);

      auto segments = items_of<VcdSegment> (p_obj->mpeg_segment_list);
      if (!segments.empty ())
        {
          if (!pbc)
            vcd_log_warn ("segment items available, but no PBC items set!"
                          " SPIs will be unreachable");
          write_segment_contents (p_obj, segments, info);
        }
    }

  vcd_assert_text (info.ends_within (ISO_SECTOR_BYTES), "INFO written within its sector");
  info.copy_to (buf);
}

void set_entries_vcd (const VcdObj *obj, void *buf)
{
  ByteWriter::Sector entries;
  auto seqs = items_of<VcdSequence> (obj->mpeg_sequence_list);

  vcd_assert_text (seqs.size () <= MAX_ENTRY_POINTS,
                   "_cdio_list_length (obj->mpeg_track_list) <= MAX_ENTRIES");
  vcd_assert_text (seqs.size () > 0, "_cdio_list_length (obj->mpeg_track_list) > 0");

  if (const FileHeader *h = header_of (ENTRIES_HEADERS, obj->type))
    {
      const char *signature = h->signature;
      if (obj->type == VCD_TYPE_SVCD && obj->svcd_vcd3_entrysvd)
        {
          vcd_log_warn ("setting ENTRYSVD signature for *DEPRECATED* VCD 3.0 type SVCD");
          signature = SIG_ENTRYSVD;
        }
      write_header (entries, *h, signature);
    }
  else
    vcd_assert_not_reached ();

  unsigned idx = 0;
  unsigned track = 2;
  for (const VcdSequence *seq : seqs)
    {
      for (uint32_t sector : entry_sectors (obj, seq))
        {
          /* An entry beyond the 500th has no place before the reserved tail. */
          vcd_assert_text (idx < MAX_ENTRY_POINTS, "idx < MAX_ENTRIES");
          if (idx >= MAX_ENTRY_POINTS)
            continue;
          const auto msf = msf_field (sector);
          entries.u8_at (entries::ENTRY (idx) + entries::ENTRY_TRACK, to_bcd8 (track & 0xFF));
          entries.bytes_at (entries::ENTRY (idx) + entries::ENTRY_MSF, msf.data (), 3);
          idx++;
        }
      track++;
    }

  entries.be16_at (entries::COUNT, idx);
  vcd_assert_text (entries.ends_within (ISO_SECTOR_BYTES), "ENTRIES written within its sector");
  entries.copy_to (buf);
}

double _sum_playing_times (const VcdObj *obj, unsigned count)
{
  double result = 0;
  unsigned summed = 0;
  for (const VcdSequence *seq : items_of<VcdSequence> (obj->mpeg_sequence_list))
    {
      if (summed == count)
        return result;
      if (seq->info)
        result += seq->info->playing_time;
      summed++;
    }
  if (summed < count)
    vcd_log_warn ("internal error...");
  return result;
}

unsigned _get_scanpoint_count (const VcdObj *obj)
{
  return half_seconds_ceil (_sum_playing_times (obj, _cdio_list_length (obj->mpeg_sequence_list)));
}

unsigned _get_scandata_count (const vcd_mpeg_stream_info *info)
{
  return info ? half_seconds_ceil (info->playing_time) : 0;
}

uint32_t get_search_dat_bytes (const VcdObj *obj)
{
  return search::bytes (_get_scanpoint_count (obj));
}

uint32_t get_scandata_dat_bytes (const VcdObj *obj)
{
  auto seqs = items_of<VcdSequence> (obj->mpeg_sequence_list);
  uint32_t points = 0;
  for (const VcdSequence *seq : seqs)
    points += _get_scandata_count (seq->info);
  return scandata::bytes (seqs.size (), points);
}

void set_tracks_svd (const VcdObj *p_vcdobj, void *buf)
{
  vcd_assert (_vcd_obj_has_cap_p (p_vcdobj, _CAP_4C_SVCD));

  ByteWriter::Sector tracks;
  auto seqs = items_of<VcdSequence> (p_vcdobj->mpeg_sequence_list);

  write_svcd_header (tracks, SIG_TRACKSVD);
  tracks.u8_at (tracks::COUNT, seqs.size ());

  if (p_vcdobj->svcd_vcd3_tracksvd)
    write_vcd3_tracks (seqs, tracks);
  else
    write_standard_tracks (seqs, tracks);

  vcd_assert_text (tracks.ends_within (ISO_SECTOR_BYTES), "TRACKS.SVD written within its sector");
  tracks.copy_to (buf);
}

void set_search_dat (const VcdObj *p_vcdobj, void *buf)
{
  vcd_assert (_vcd_obj_has_cap_p (p_vcdobj, _CAP_4C_SVCD));

  const unsigned scanpoints = _get_scanpoint_count (p_vcdobj);
  ByteWriter out (buf, search::bytes (scanpoints));

  write_svcd_header (out, SIG_SEARCHSV);
  out.be16 (scanpoints);
  out.u8 (1); /* time interval: units of 0.5 s */

  const std::vector<uint32_t> p_scantable = _make_track_scantable (p_vcdobj);
  /* A disc without access points has been reported already: its points
     stay zero. */
  vcd_assert_text (p_scantable.empty () || scanpoints == p_scantable.size (),
                   "scanpoints == _cdio_list_length (p_scantable)");
  for (size_t i = 0; i < scanpoints; i++)
    {
      const auto msf = i < p_scantable.size () ? msf_field (p_scantable[i])
                                               : std::array<uint8_t, 3> {};
      out.bytes (msf.data (), 3);
    }

  vcd_assert_text (out.ends_at (get_search_dat_bytes (p_vcdobj)),
                   "SEARCH.DAT written == get_search_dat_bytes (p_vcdobj)");
}

void set_scandata_dat (const VcdObj *p_vcdobj, void *buf)
{
  vcd_assert (_vcd_obj_has_cap_p (p_vcdobj, _CAP_4C_SVCD));

  auto seqs = items_of<VcdSequence> (p_vcdobj->mpeg_sequence_list);
  const unsigned n = seqs.size ();
  const uint32_t size = get_scandata_dat_bytes (p_vcdobj);
  ByteWriter out (buf, size);

  write_svcd_header (out, SIG_SCAN_VCD);
  out.be16 (_get_scanpoint_count (p_vcdobj));
  out.be16 (n);
  out.be16 (0); /* SPI count */

  /* Track end times: the running total of the playing times. */
  for (unsigned k = 0; k < n; k++)
    {
      const double total = _sum_playing_times (p_vcdobj, k + 1);
      const int i = std::isnan (total) ? -1 : total >= INT_MAX ? INT_MAX : int (std::floor (total));
      vcd_assert (i >= 0);
      const auto time = time_field (total < 0 ? 0 : total);
      out.bytes (time.data (), 3);
    }

  /* Offsets of the index count from the byte after this field. */
  const unsigned _begin_offset = 3 * n;
  vcd_assert ((_begin_offset % sizeof (msf_t) == 0) && _begin_offset > 0);
  out.be16 (_begin_offset);

  /* Index: track number (plain, not BCD) and the offset of its points. */
  unsigned written = 0; /* scan points of the sequences before */
  for (unsigned k = 0; k < n; k++)
    {
      out.u8 ((k + 2) & 0xFF);
      out.be16 (_begin_offset + 3 * written);
      written += _get_scandata_count (seqs[k]->info);
    }

  /* Scan points, sequence by sequence; a sequence without access points
     keeps its points zero. */
  for (const VcdSequence *seq : seqs)
    {
      const unsigned count = _get_scandata_count (seq->info);
      const std::vector<uint32_t> table = _get_scandata_table (p_vcdobj, seq);
      for (size_t i = 0; i < count; i++)
        {
          const auto msf = i < table.size () ? msf_field (table[i]) : std::array<uint8_t, 3> {};
          out.bytes (msf.data (), 3);
        }
    }

  vcd_assert_text (out.ends_at (size), "SCANDATA.DAT written == get_scandata_dat_bytes (p_vcdobj)");
}
