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
#include <cdio/util.h>

#include "byte_writer.h"
#include "logging.h"
#include "pbc.h"
#include "list_iter.h"
#include "vcd_format.h"
#include "vcd_obj.h"

namespace {

using namespace vcdfmt;

constexpr double SCAN_INTERVAL = 0.5; /* seconds between scan points */
// The minute field is two BCD digits, so 99:59 is the last whole second it can show and 6000 s the
// first that no longer fits.
constexpr unsigned TIME_WRAP = 6000;   /* seconds: 100 minutes */

/* BCD minute, second, frame of logical sector n (frame n + 150). */
msf_t sector_msf (uint32_t lsn)
{
  // Sector 0 becomes 00:02:00, since the 150 pregap frames are two seconds at 75 frames each.
  msf_t msf;
  cdio_lba_to_msf (static_cast<lba_t> (lsn) + CDIO_PREGAP_SECTORS, &msf);
  return msf;
}

// Stores the address as three single bytes, so `p' may have any alignment; the raw output buffers
// put these triples at odd offsets.
void put_msf (uint8_t *p, uint32_t lsn)
{
  msf_t msf = sector_msf (lsn);
  p[0] = msf.m;
  p[1] = msf.s;
  p[2] = msf.f;
}

/* A playing time as BCD minutes, seconds and 1/75 s; below 6000 s. */
std::array<uint8_t, 3> time_field (double seconds)
{
  // Splits the time with modf: 125.5 s gives 125 and 0.5, hence 2 min, 5 s, floor (37.5) = 37
  // frames and the bytes 0x02 0x05 0x37. Negative times and NaN fail both comparisons and give
  // zeros. Minutes wrap at 100, so a caller that wants clipping must clip before calling.
  double whole;
  double fraction = std::modf (seconds, &whole);
  unsigned w = whole > 0 ? static_cast<unsigned> (whole) % TIME_WRAP : 0;
  unsigned frames = fraction > 0 ? static_cast<unsigned> (std::floor (fraction * 75)) : 0;
  if (frames > 74)
    frames = 74;
  return { cdio_to_bcd8 (w / 60), cdio_to_bcd8 (w % 60), cdio_to_bcd8 (frames) };
}

/* Whole seconds for messages, without overflowing an int. */
int whole_seconds (double seconds)
{
  // Written as a negated comparison so that NaN gives 0 too.
  if (!(seconds > 0))
    return 0;
  return seconds >= INT_MAX ? INT_MAX : static_cast<int> (seconds);
}

/* ceil (2 x seconds), 0 for anything not positive. */
unsigned half_seconds_ceil (double seconds)
{
  // 10.2 s gives ceil (20.4) = 21 points, at 0 to 10.0 s. The result saturates because converting
  // a double beyond the unsigned range is undefined.
  double n = std::ceil (seconds / SCAN_INTERVAL);
  if (!(n > 0))
    return 0;
  return n >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<unsigned> (n);
}

// Packs audio into bits 0-1, video into bits 2-4 and OGT into bits 6-7: video 7, audio 1 and OGT 1
// give 0x5D. Bit 5 stays clear here; set_info_vcd sets it for the later units of a segment.
uint8_t content_byte (const vcd_mpeg_stream_info *info, bool svcd)
{
  return (_get_audio_type (info, svcd) & 0x3) | ((_get_video_type (info, svcd) & 0x7) << 2)
    | ((_get_ogt_type (info, svcd) & 0x3) << 6);
}

bool pal_height (unsigned vsize)
{
  return vsize == 288 || vsize == 576;
}

/* An access point placed on the disc: its time and its absolute sector. */
struct ScanPoint {
  // Seconds from the start of the disc for SEARCH.DAT, from the start of the sequence for
  // SCANDATA.DAT.
  double time;
  uint32_t sector;
};

// `packet_no' counts from behind the front margin, so the margin is added as well: with iso_size
// 1000, relative_start 300, a margin of 30 and packet 5 the sector is 1335. set_entries_vcd adds
// the same terms for its entry points and must stay in step.
uint32_t aps_sector (const VcdObj *obj, const VcdSequence *seq, const vcd_aps_entry *aps)
{
  return obj->iso_size + seq->relative_start + obj->track_front_margin + aps->packet_no;
}

// Only the first video stream's access points count; a sequence without stream info yields null.
const CdioList_t *aps_list_of (const VcdSequence *seq)
{
  return seq->info ? seq->info->shdr[0].aps_list : nullptr;
}

/* The access point closest to each of the ascending target times 0, 0.5,
   1.0, ...  The walk only moves forward; on a tie the earlier point stays.
   Needs at least one point. */
class ClosestWalk {
public:
  // Keeps a reference, so the vector must outlive the walk.
  explicit ClosestWalk (const std::vector<ScanPoint> &points) : points_ (points) {}

  // Moves on while the next point is strictly nearer. With points at 0, 0.4 and 1.1 s, target 0.5
  // stops at 0.4 and target 1.0 moves to 1.1. Since `current_' never goes back, both the points
  // and the targets of successive calls must ascend.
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
  // Playing time of the sequences before the current one. After a first sequence of 60 s, a point
  // at 1.5 s in the second lies at 61.5 s on the disc's axis.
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
  // ClosestWalk reads element 0 unconditionally, so an empty list must not get past here; the test
  // below covers a log handler that returns from the assertion.
  vcd_assert (aps_node != NULL);
  if (!aps_node)
    return table;

  // The same count goes into the header of SEARCH.DAT and into its size, so the table has to be
  // exactly this long.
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
  vcd_assert (aps_node != NULL);
  if (!aps_node)
    return table;

  const double playing_time = info ? info->playing_time : 0;
  ClosestWalk walk (aps_points);
  // Runs ceil (2 x playing time) times, in agreement with _get_scandata_count: at 10.2 s the last
  // index is 20, as 10.0 < 10.2 but 10.5 is not. The check inside keeps the table within the space
  // that count reserves, behind which the next sequence's points begin.
  for (unsigned i = 0; i * SCAN_INTERVAL < playing_time; i++)
    {
      const ScanPoint &point = walk.at (i * SCAN_INTERVAL);
      vcd_assert (i < _get_scandata_count (info));
      if (i >= _get_scandata_count (info))
        break; /* no room for more in the file */
      table.push_back (point.sector);
    }
  return table;
}

// Writes all playing times first, three bytes each from offset 11, then one content byte per
// track. With two tracks the times are at 11 and 14 and the content bytes at 17 and 18. Each time
// is the track's own, not a running total.
void write_standard_tracks (const std::vector<VcdSequence *> &seqs, ByteWriter &tracks)
{
  const unsigned n = seqs.size ();
  for (unsigned k = 0; k < n; k++)
    {
      const vcd_mpeg_stream_info *info = seqs[k]->info;
      const double playing_time = info ? info->playing_time : 0;

      std::array<uint8_t, 3> time;
      // Clipped before time_field, which would wrap 6000 s to 00:00; the literals are BCD for
      // 99:59 and frame 74.
      if (playing_time >= TIME_WRAP)
        {
          vcd_log_warn ("SVCD/TRACKS.SVD: playing time value (%d seconds) to great,"
                        " clipping to 100 minutes", whole_seconds (playing_time));
          time = { 0x99, 0x59, 0x74 };
        }
      else
        time = time_field (playing_time);
      tracks.bytes_at (11 + 3 * k, time.data (), 3);

      /* Each derivation once: the video type may warn. */
      const unsigned video = _get_video_type (info, true);
      const unsigned audio = _get_audio_type (info, true);
      const unsigned ogt = _get_ogt_type (info, true);
      // 3 and 7 are the two motion video codes of _get_video_type; still streams and missing video
      // give other values.
      if (video != 3 && video != 7)
        vcd_log_warn ("SVCD/TRACKS.SVCD: No MPEG motion video for track #%d?", k);
      tracks.u8_at (11 + 3 * n + k, (audio & 0x3) | ((video & 0x7) << 2) | ((ogt & 0x3) << 6));
    }
}

// Uses five bytes per track: time, OGT bits, audio bits. The time is the running total at the
// track's end, so tracks of 100 s and 50 s give 01:40 and 02:30. A track without stream info adds
// nothing to the total and its five bytes are not written.
void write_vcd3_tracks (const std::vector<VcdSequence *> &seqs, ByteWriter &tracks)
{
  double total = 0;
  for (unsigned k = 0; k < seqs.size (); k++)
    {
      const vcd_mpeg_stream_info *info = seqs[k]->info;
      if (!info)
        continue;
      total += info->playing_time;
      // Here the total wraps instead of being clipped: 5990 s plus 20 s goes on as 10 s.
      if (total >= TIME_WRAP)
        total = std::fmod (total, TIME_WRAP);

      auto time = time_field (total);
      tracks.bytes_at (11 + 5 * k, time.data (), 3);

      // Two bits per OGT stream, the lower one set when it is present: streams 0 and 2 give 0x11.
      unsigned ogt = 0;
      for (unsigned j = 0; j < 4; j++)
        if (info->ogt[j])
          ogt |= 1u << (2 * j);
      tracks.u8_at (14 + 5 * k, ogt);

      unsigned audio = (info->ahdr[0].seen ? 0x02 : 0) | (info->ahdr[1].seen ? 0x20 : 0);
      tracks.u8_at (15 + 5 * k, audio);
    }
}

} // namespace

// The first stream seen in the order 0, 2, 1 decides, so motion video wins over stills. A PAL
// height adds 4 to the code: 3 becomes 7, 2 becomes 6, 1 becomes 5. The result fits the three bits
// callers give it.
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

// For an SVCD the code tells how many audio streams there are, for a VCD the channel mode of the
// first. Without the first stream the result is 0, whatever the others hold.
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

// Streams count only in sequence from 0: stream 0 alone gives 1, 0 and 1 give 2, and a further one
// gives 3. Streams 0 and 2 without 1 still give 1.
unsigned _get_ogt_type (const vcd_mpeg_stream_info *info, bool svcd)
{
  if (!svcd || !info)
    return 0;

  if (!info->ogt[0])
    {
      vcd_log_debug ("OGT streams available: %d %d %d %d", info->ogt[0], info->ogt[1],
                     info->ogt[2], info->ogt[3]);
      return 0;
    }

  if (info->ogt[1] && (info->ogt[2] || info->ogt[3]))
    return 3;
  if (info->ogt[1])
    return 2;
  return 1;
}

// Builds the sector in a local writer and copies it to `buf' at the end. Which fields are filled
// depends on the disc type's capabilities.
void set_info_vcd (const VcdObj *p_obj, void *buf)
{
  ByteWriter::Sector info;
  auto seqs = items_of<VcdSequence> (p_obj->mpeg_sequence_list);

  vcd_assert_text (seqs.size () <= MAX_SEQUENCES, "_cdio_list_length (p_obj->mpeg_track_list) <= 98");

  switch (p_obj->type)
    {
    case VCD_TYPE_VCD:
      info.bytes_at (0, "VIDEO_CD", 8);
      info.u8_at (8, 1);
      info.u8_at (9, 0);
      break;
    case VCD_TYPE_VCD11:
      info.bytes_at (0, "VIDEO_CD", 8);
      info.u8_at (8, 1);
      info.u8_at (9, 1);
      break;
    case VCD_TYPE_VCD2:
      info.bytes_at (0, "VIDEO_CD", 8);
      info.u8_at (8, 2);
      info.u8_at (9, 0);
      break;
    case VCD_TYPE_SVCD:
      info.bytes_at (0, "SUPERVCD", 8);
      info.u8_at (8, 1);
      info.u8_at (9, 0);
      break;
    case VCD_TYPE_HQVCD:
      info.bytes_at (0, "HQ-VCD  ", 8);
      info.u8_at (8, 1);
      info.u8_at (9, 1);
      break;
    default:
      vcd_assert_not_reached ();
      break;
    }

  char album[16];
  iso9660_strncpy_pad (album, p_obj->album_id ? p_obj->album_id : "", sizeof album,
                       ISO9660_DCHARS);
  info.bytes_at (10, album, sizeof album);
  info.be16_at (26, p_obj->volume_count);
  info.be16_at (28, p_obj->volume_number);

  // One bit per sequence, lowest bit first from byte 30: the tenth sequence (i = 9) sets 0x02 in
  // byte 31. The height decides where the norm is not one of the two PAL ones.
  if (_vcd_obj_has_cap_p (p_obj, _CAP_PAL_BITS))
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
                          " -- are we creating a X(S)VCD?", i);
            pal = true;
          }
        if (pal)
          info.or8_at (30 + i / 8, 1u << (i % 8));
      }

  if (_vcd_obj_has_cap_p (p_obj, _CAP_PBC))
    {
      const bool pbc = _vcd_pbc_available (p_obj);

      // The restriction takes bits 1-2, so a value of 2 is stored as 0x04.
      unsigned flags = (p_obj->restriction & 0x3) << 1;
      if (p_obj->next_volume_use_lid2)
        flags |= 1u << 5;
      if (p_obj->next_volume_use_sequence2)
        flags |= 1u << 6;
      if (_vcd_obj_has_cap_p (p_obj, _CAP_PBC_X) && pbc)
        flags |= 1u << 7;
      info.u8_at (43, flags);

      info.be32_at (44, get_psd_size (p_obj, false));
      info.u8_at (51, pbc ? INFO_OFFSET_MULT : 0);
      info.be16_at (52, _vcd_pbc_lid_count (p_obj));

      auto segments = items_of<VcdSegment> (p_obj->mpeg_segment_list);
      if (!segments.empty ())
        {
          if (!pbc)
            vcd_log_warn ("segment items available, but no PBC items set!"
                          " SPIs will be unreachable");

          const bool svcd = _vcd_obj_has_cap_p (p_obj, _CAP_4C_SVCD);
          uint32_t segments_total = 0;
          for (const VcdSegment *segment : segments)
            {
              uint8_t c = content_byte (segment->info, svcd);
              // The mask covers the audio and video bits only; OGT alone still draws the warning.
              if (!(c & 0x1F))
                vcd_log_warn ("segment item '%s' seems contains neither video nor audio",
                              shown_id (segment->id));

              for (uint32_t idx = 0; idx < segment->segment_count; idx++)
                {
                  // Added in 64 bits so that a large segment count cannot wrap round and pass the
                  // limit test.
                  const uint64_t unit = uint64_t (segments_total) + idx;
                  vcd_assert_text (unit < MAX_SEGMENTS, "segments + idx < MAX_SEGMENTS");
                  if (unit >= MAX_SEGMENTS)
                    continue; /* the content array ends here */
                  info.u8_at (56 + unit, c);
                  // Marks the following units as continuing the same item: a three-unit segment
                  // with content 0x1D is stored as 0x1D, 0x3D, 0x3D.
                  c |= 0x20;
                }
              segments_total += segment->segment_count;
            }

          info.be16_at (54, segments_total);
          msf_t start = sector_msf (p_obj->mpeg_segment_start_extent);
          info.bytes_at (48, &start, 3);
        }
    }

  info.copy_to (buf);
}

void set_entries_vcd (const VcdObj *obj, void *buf)
{
  ByteWriter::Sector entries;
  auto seqs = items_of<VcdSequence> (obj->mpeg_sequence_list);

  vcd_assert_text (seqs.size () <= MAX_ENTRIES,
                "_cdio_list_length (obj->mpeg_track_list) <= MAX_ENTRIES");
  vcd_assert_text (seqs.size () > 0, "_cdio_list_length (obj->mpeg_track_list) > 0");

  switch (obj->type)
    {
    case VCD_TYPE_VCD:
    case VCD_TYPE_VCD11:
    case VCD_TYPE_HQVCD:
      entries.bytes_at (0, "ENTRYVCD", 8);
      entries.u8_at (8, 1);
      break;
    case VCD_TYPE_VCD2:
      entries.bytes_at (0, "ENTRYVCD", 8);
      entries.u8_at (8, 2);
      break;
    case VCD_TYPE_SVCD:
      if (obj->svcd_vcd3_entrysvd)
        {
          vcd_log_warn ("setting ENTRYSVD signature for *DEPRECATED* VCD 3.0 type SVCD");
          entries.bytes_at (0, "ENTRYSVD", 8);
        }
      else
        entries.bytes_at (0, "ENTRYVCD", 8);
      entries.u8_at (8, 1);
      break;
    default:
      vcd_assert_not_reached ();
      break;
    }

  unsigned idx = 0;
  // Track 1 holds the ISO 9660 file system, so the first sequence is track 2.
  unsigned track = 2;
  for (const VcdSequence *seq : seqs)
    {
      const uint32_t start = obj->iso_size + seq->relative_start;
      // Each sequence begins with an entry for its own start, before the front margin, and its
      // entry points follow behind the margin. With start 1300, margin 30 and packet 5 the entries
      // are sectors 1300 and 1335.
      std::vector<uint32_t> sectors{ start };
      for (const VcdEntry *entry : items_of<VcdEntry> (seq->entry_list))
        sectors.push_back (start + obj->track_front_margin + entry->aps.packet_no);

      for (uint32_t sector : sectors)
        {
          /* An entry beyond the 500th has no place before the reserved tail. */
          vcd_assert (idx < MAX_ENTRIES);
          if (idx >= MAX_ENTRIES)
            continue;
          entries.u8_at (12 + 4 * idx, cdio_to_bcd8 (track & 0xFF));
          msf_t msf = sector_msf (sector);
          entries.bytes_at (13 + 4 * idx, &msf, 3);
          idx++;
        }
      track++;
    }

  // Written after the loop because only then is the number of stored entries known; entries left
  // out are not counted.
  entries.be16_at (10, idx);
  entries.copy_to (buf);
}

// Adds up the first `count' sequences; one without stream info counts as a sequence but adds no
// time.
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
  return 13 + 3 * _get_scanpoint_count (obj);
}

// 16 header bytes and a two-byte offset, then per sequence a three-byte time and a three-byte
// index entry, then the points. Two sequences of 10.2 s need 18 + 12 + 126 = 156 bytes.
uint32_t get_scandata_dat_bytes (const VcdObj *obj)
{
  auto seqs = items_of<VcdSequence> (obj->mpeg_sequence_list);
  uint32_t points = 0;
  for (const VcdSequence *seq : seqs)
    points += _get_scandata_count (seq->info);
  return 18 + 6 * seqs.size () + 3 * points;
}

void set_tracks_svd (const VcdObj *p_vcdobj, void *buf)
{
  vcd_assert (_vcd_obj_has_cap_p (p_vcdobj, _CAP_4C_SVCD));

  ByteWriter::Sector tracks;
  auto seqs = items_of<VcdSequence> (p_vcdobj->mpeg_sequence_list);

  tracks.bytes_at (0, "TRACKSVD", 8);
  tracks.u8_at (8, 1);
  tracks.u8_at (10, seqs.size ());

  if (p_vcdobj->svcd_vcd3_tracksvd)
    write_vcd3_tracks (seqs, tracks);
  else
    write_standard_tracks (seqs, tracks);

  tracks.copy_to (buf);
}

// Writes straight into `buf', which must hold get_search_dat_bytes bytes. If the disc has no
// access points, the point area is left as the caller passed it.
void set_search_dat (const VcdObj *p_vcdobj, void *buf)
{
  vcd_assert (_vcd_obj_has_cap_p (p_vcdobj, _CAP_4C_SVCD));

  auto *out = static_cast<uint8_t *> (buf);
  const unsigned scanpoints = _get_scanpoint_count (p_vcdobj);

  memcpy (out, "SEARCHSV", 8);
  out[8] = 1;
  out[9] = 0;
  put_be16 (out + 10, scanpoints);
  out[12] = 1; /* units of 0.5 s */

  const std::vector<uint32_t> p_scantable = _make_track_scantable (p_vcdobj);
  /* A disc without access points has been reported already. */
  vcd_assert_text (p_scantable.empty () || scanpoints == p_scantable.size (),
                "scanpoints == _cdio_list_length (p_scantable)");
  for (size_t i = 0; i < p_scantable.size () && i < scanpoints; i++)
    put_msf (out + 13 + 3 * i, p_scantable[i]);
}

void set_scandata_dat (const VcdObj *p_vcdobj, void *buf)
{
  vcd_assert (_vcd_obj_has_cap_p (p_vcdobj, _CAP_4C_SVCD));

  auto *out = static_cast<uint8_t *> (buf);
  auto seqs = items_of<VcdSequence> (p_vcdobj->mpeg_sequence_list);
  const unsigned n = seqs.size ();

  memcpy (out, "SCAN_VCD", 8);
  out[8] = 1;
  out[9] = 0;
  put_be16 (out + 10, _get_scanpoint_count (p_vcdobj));
  put_be16 (out + 12, n);
  put_be16 (out + 14, 0);

  for (unsigned k = 0; k < n; k++)
    {
      // The times are running totals up to and including sequence k; NaN and values beyond int are
      // sorted out before the conversion, which would be undefined for them.
      const double total = _sum_playing_times (p_vcdobj, k + 1);
      const int i = std::isnan (total) ? -1 : total >= INT_MAX ? INT_MAX : int (std::floor (total));
      vcd_assert (i >= 0);
      auto time = time_field (total < 0 ? 0 : total);
      memcpy (out + 16 + 3 * k, time.data (), 3);
    }

  // Length of the index table, and so the distance from its start to the first scan point. Offsets
  // in the index count from that same place.
  const unsigned _begin_offset = 3 * n;
  vcd_assert ((_begin_offset % sizeof (msf_t) == 0) && _begin_offset > 0);
  put_be16 (out + 16 + 3 * n, _begin_offset);

  uint8_t *index = out + 18 + 3 * n;
  uint8_t *points = out + 18 + 6 * n;
  unsigned written = 0; /* scan points of the sequences before */
  for (unsigned k = 0; k < n; k++)
    {
      const VcdSequence *seq = seqs[k];
      const unsigned count = _get_scandata_count (seq->info);

      index[3 * k] = (k + 2) & 0xFF;
      // With two sequences and 21 points in the first, the offsets are 6 and 6 + 63 = 69.
      put_be16 (index + 3 * k + 1, _begin_offset + 3 * written);

      const std::vector<uint32_t> table = _get_scandata_table (p_vcdobj, seq);
      for (size_t i = 0; i < table.size () && i < count; i++)
        put_msf (points + 3 * (written + i), table[i]);
      // Advances by the reserved count, not by the table's length, so a sequence without access
      // points keeps its space and later offsets still agree with get_scandata_dat_bytes.
      written += count;
    }
}
