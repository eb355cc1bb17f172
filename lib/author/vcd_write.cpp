/* Image writing: the cue sheet and every sector of a laid-out image, handed
   to an image sink in ascending order. */
#define VCD_MODULE "vcd"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <cdio/iso9660.h>

#include "dict.h"
#include "directory.h"
#include "files.h"
#include "image.h"
#include "list_iter.h"
#include "logging.h"
#include "pbc.h"
#include "salloc.h"
#include "sector.h"
#include "vcd_format.h"
#include "vcd_obj.h"

namespace {

using namespace vcdfmt;

/* What a sector write asks of its caller. */
enum Step { STEP_GO_ON = 0, STEP_STOP = 1, STEP_FAIL = -1 };

/* Sub-header values (CD-ROM XA); the sub-mode bits are XA_SM_*. */
struct SubHeader {
  // All four values default to 0, so a caller sets only what differs. They are handed to
  // _vcd_make_mode2 in this same order: fnum, cnum, sm, ci.
  uint8_t fnum = 0, cnum = 0, sm = 0, ci = 0;
};

constexpr uint8_t SM_DATA = XA_SM_DATA;
constexpr uint8_t SM_FORM2 = XA_SM_FORM2;
constexpr uint8_t SM_REALTIME_FORM2 = XA_SM_REALTIME | XA_SM_FORM2; /* 0x60 */
constexpr uint8_t SM_VIDEO = SM_REALTIME_FORM2 | XA_SM_VIDEO;       /* 0x62 */
constexpr uint8_t SM_AUDIO = SM_REALTIME_FORM2 | XA_SM_AUDIO;       /* 0x64 */
// Indexed by the video stream number, so write_segment can use CODING_VIDEO[stream] directly for
// streams 1 and 2.
constexpr uint8_t CODING_VIDEO[3] = { 0x0F, 0x1F, 0x3F }; /* motion, still, still (high res) */
constexpr uint8_t CODING_AUDIO = 0x7F;
constexpr uint8_t CODING_SVCD = 0x80;
constexpr uint8_t SEQ_END_CODE[4] = { 0x00, 0x00, 0x01, 0xB7 }; /* MPEG sequence_end_code */

/* Sequence packet sectors by pack kind: sub-mode, coding, channel. */
struct KindValues {
  uint8_t sm, ci, cnum;
};
// Counts on VCD_MPEG_PACKET_EMPTY being the last packet type. A type added after it would fall
// outside both SEQUENCE_KINDS and the counters in write_sequence.
constexpr unsigned PACKET_KINDS = VCD_MPEG_PACKET_EMPTY + 1;
// Indexed by the packet type itself, so the rows must stay in the order of the enumerators.
constexpr KindValues SEQUENCE_KINDS[PACKET_KINDS] = {
  { 0, 0, 0 },                      /* invalid: refused before */
  { SM_VIDEO, CODING_VIDEO[0], 1 }, /* video */
  { SM_AUDIO, CODING_AUDIO, 1 },    /* audio (channel 2 for streams 1, 2) */
  { SM_VIDEO, CODING_VIDEO[0], 2 }, /* subtitles */
  { SM_REALTIME_FORM2, 0, 0 },      /* zero */
  { SM_REALTIME_FORM2, 0, 0 },      /* empty */
};

/* Large enough for the data of either form. */
const std::array<uint8_t, FORM2_SECTOR_BYTES> ZERO_SECTOR {};

// One Writer serves the whole image. Its sector buffer is overwritten by the next sector, so a
// sink that needs the bytes later must copy them during the write call.
struct Writer {
  VcdObj *obj;
  std::array<uint8_t, RAW_SECTOR_BYTES> sector;
};

// Gives the callback's answer, where non-zero asks to stop, and 0 when nothing was reported.
// Unless forced, a report waits until SECTORS_PER_SECOND more sectors are out: at 75 a second, a
// report at sector 150 is followed by one at 225.
int report_progress (VcdObj *obj, bool force)
{
  if (!force && obj->sectors_written < obj->last_progress_sector + SECTORS_PER_SECOND)
    return 0;
  obj->last_progress_sector = obj->sectors_written;
  if (!obj->progress_callback)
    return 0;

  VcdWriteProgress progress;
  progress.sectors_written = obj->sectors_written;
  progress.total_sectors = obj->iso_size + obj->sequence_area_size;
  progress.current_track = obj->current_track;
  // Track 1 with the ISO file system is not in the sequence list, hence the one added.
  progress.track_count = _cdio_list_length (obj->mpeg_sequence_list) + 1;
  return obj->progress_callback (&progress, obj->callback_user_data);
}

// Common end of both sector writers. The sector is counted only after the sink took it, so
// sectors_written is at once the number of finished sectors and the address of the next one. A
// stop asked for by the callback therefore comes after a complete sector.
Step hand_to_sink (Writer &w, uint32_t extent)
{
  if (vcd_image_sink_write (w.obj->image_sink, w.sector.data (), extent) != 0)
    {
      vcd_log_debug ("image sink failed at sector %lu; writing stops", (unsigned long) extent);
      return STEP_FAIL;
    }
  w.obj->sectors_written++;
  return report_progress (w.obj, false) ? STEP_STOP : STEP_GO_ON;
}

/* Sectors go out strictly in order; a gap would corrupt the image, so it
   ends the writing instead. */
Step write_m2_image_sector (Writer &w, const void *data, uint32_t extent, SubHeader sh)
{
  VcdObj *obj = w.obj;
  vcd_assert_or_return (extent == obj->sectors_written, STEP_FAIL);
  _vcd_make_mode2 (w.sector.data (), data, extent, sh.fnum, sh.cnum, sh.sm, sh.ci);
  return hand_to_sink (w, extent);
}

// For data that brings its own sub-header: no SubHeader is taken, and the block is passed on as it
// is. The order check is the same as for built sectors.
Step write_m2_raw_image_sector (Writer &w, const void *data, uint32_t extent)
{
  VcdObj *obj = w.obj;
  vcd_assert_or_return (extent == obj->sectors_written, STEP_FAIL);
  _vcd_make_raw_mode2 (w.sector.data (), data, extent);
  return hand_to_sink (w, extent);
}

/* `count' sectors of zeros with one sub-header; the last may differ. */
Step write_zeros (Writer &w, uint32_t count, SubHeader sh, uint8_t last_sm)
{
  for (uint32_t i = 0; i < count; i++)
    {
      SubHeader s = sh;
      if (i + 1 == count)
        s.sm = last_sm;
      // STEP_GO_ON is 0, so this form of test passes on both a stop and a failure at once; the
      // whole writer relies on it. The address is the running count, so the order check holds by
      // construction.
      if (Step r = write_m2_image_sector (w, ZERO_SECTOR.data (), w.obj->sectors_written, s))
        return r;
    }
  return STEP_GO_ON;
}

/* ---- the cue sheet ---- */

CdioList_t *build_cue_sheet (const VcdObj *obj)
{
  // The list owns its calloc'ed cues; the caller frees both. Addresses are absolute image sectors
  // and have to agree with what write_sequence later puts there.
  CdioList_t *cues = _cdio_list_new ();
  auto add = [cues] (uint32_t lsn, uint32_t type) {
    auto *c = static_cast<vcd_cue_t *> (calloc (1, sizeof (vcd_cue_t)));
    c->lsn = lsn;
    c->type = type;
    _cdio_list_append (cues, c);
  };
  add (0, VCD_CUE_TRACK_START);
  for (VcdSequence *seq : items_of<VcdSequence> (obj->mpeg_sequence_list))
    {
      // relative_start points behind the track's pregap. With iso_size 1000, a pregap of 150 and
      // relative_start 150, the track starts at 1150 and its pregap at 1000, directly after track
      // 1.
      const uint32_t start = obj->iso_size + seq->relative_start;
      add (start - obj->track_pregap, VCD_CUE_PREGAP_START);
      add (start, VCD_CUE_TRACK_START);
      // Entry points count packets, and the packets begin after the front margin: with the track
      // at 1150, a margin of 30 and packet 10, the cue is at 1190.
      for (VcdEntry *entry : items_of<VcdEntry> (seq->entry_list))
        add (start + obj->track_front_margin + entry->aps.packet_no, VCD_CUE_SUBINDEX);
    }
  add (obj->iso_size + obj->sequence_area_size + obj->leadout_pregap, VCD_CUE_END);
  return cues;
}

/* ---- track 1's generated files ---- */

void *dict_buf (VcdObj *obj, const char key[])
{
  VcdDictEntry *e = _dict_get_bykey (obj, key);
  vcd_assert_or_return (e != NULL, NULL);
  return e->buf;
}

// Fills the ISO 9660 buffers in memory before any sector goes out; write_dict_area picks them up
// later by sector number. False if one of the five entries is absent, in which case none has been
// touched.
bool fill_iso_structures (VcdObj *obj, const time_t *create_time)
{
  VcdDictEntry *dir = _dict_get_bykey (obj, "dir");
  VcdDictEntry *ptl = _dict_get_bykey (obj, "ptl");
  VcdDictEntry *ptm = _dict_get_bykey (obj, "ptm");
  VcdDictEntry *pvd = _dict_get_bykey (obj, "pvd");
  VcdDictEntry *evd = _dict_get_bykey (obj, "evd");
  vcd_assert_or_return (dir && ptl && ptm && pvd && evd, false);

  // The directory and path tables come first, because the volume descriptor below is built from
  // the finished directory buffer and from the path table's size, read back out of ptm.
  _vcd_directory_dump_entries (obj->directory, dir->buf, dir->length, dir->sector);
  _vcd_directory_dump_pathtables (obj->directory, ptl->buf, ptm->buf);

  time_t now = time (NULL);
  /* libiso9660 fills publisher, preparer and application from its 3rd, 4th
     and 5th arguments, whatever its header calls them */
  iso9660_set_pvd (pvd->buf, obj->volume_label, obj->publisher_id, obj->preparer_id,
                   obj->application_id, obj->iso_size, dir->buf, ptl->sector, ptm->sector,
                   iso9660_pathtable_get_size (ptm->buf), create_time ? create_time : &now);
  iso9660_set_evd (evd->buf);
  return true;
}

// Fills the VCD control files in their dictionary buffers. Which entries must exist depends on the
// disc: info and entries in every case, lot and psd only with playback control, their extended
// forms only with _CAP_PBC_X as well, and the SVCD files only with _CAP_4C_SVCD. Each group's
// buffers are looked up before its first one is filled.
bool fill_control_files (VcdObj *obj)
{
  void *info = dict_buf (obj, "info");
  void *entries = dict_buf (obj, "entries");
  if (!info || !entries)
    return false;
  set_info_vcd (obj, info);
  set_entries_vcd (obj, entries);

  if (_vcd_pbc_available (obj))
    {
      if (_vcd_obj_has_cap_p (obj, _CAP_PBC_X))
        {
          void *lot_x = dict_buf (obj, "lot_x");
          void *psd_x = dict_buf (obj, "psd_x");
          if (!lot_x || !psd_x)
            return false;
          set_lot_vcd (obj, lot_x, true);
          set_psd_vcd (obj, psd_x, true);
        }
      _vcd_pbc_check_unreferenced (obj);
      void *lot = dict_buf (obj, "lot");
      void *psd = dict_buf (obj, "psd");
      if (!lot || !psd)
        return false;
      set_lot_vcd (obj, lot, false);
      set_psd_vcd (obj, psd, false);
    }

  if (_vcd_obj_has_cap_p (obj, _CAP_4C_SVCD))
    {
      void *tracks = dict_buf (obj, "tracks");
      void *search = dict_buf (obj, "search");
      void *scandata = dict_buf (obj, "scandata");
      if (!tracks || !search || !scandata)
        return false;
      set_tracks_svd (obj, tracks);
      set_search_dat (obj, search);
      set_scandata_dat (obj, scandata);
    }
  return true;
}

/* ---- track 1 ---- */

Step write_dict_area (Writer &w, uint32_t end, uint8_t fnum, bool warn_empty)
{
  VcdObj *obj = w.obj;
  // Runs up to but not including `end', and writes nothing if that point is already reached.
  // Sectors without an entry go out as zeros, so the area has no gaps and the next one starts
  // where the layout put it.
  while (obj->sectors_written < end)
    {
      const uint32_t s = obj->sectors_written;
      const void *data = _dict_get_sector (obj, s);
      if (!data)
        {
          if (warn_empty)
            vcd_log_debug ("unexpected empty EXT sector");
          data = ZERO_SECTOR.data ();
        }
      SubHeader sh;
      sh.fnum = fnum;
      // The entry's own flags are kept and the data bit added, so an entry can bring further
      // sub-mode bits such as an end of file.
      sh.sm = uint8_t (_dict_get_sector_flags (obj, s) | SM_DATA);
      if (Step r = write_m2_image_sector (w, data, s, sh))
        return r;
    }
  return STEP_GO_ON;
}

/* The packets that mark auto-pauses: the first whose PTS reaches a pause. */
struct PauseCursor {
  // Must be in ascending time: only the pause at `next' is compared, so an earlier time behind a
  // later one would be held back until the later one is reached.
  std::vector<VcdPause *> pauses;
  size_t next = 0;

  explicit PauseCursor (CdioList_t *list) : pauses (items_of<VcdPause> (list)) {}

  /* `where' ends the debug message: the image sector (segments) or the
     packet number (sequences). */
  bool trigger (const vcd_mpeg_packet_info &info, long where)
  {
    bool hit = false;
    // A loop, since one packet can pass several pauses. With pauses at 2.0, 2.01 and 5.0 seconds,
    // a packet at 2.02 uses up the first two and gets a single trigger; the third stays pending.
    // Packets without a PTS leave the cursor where it is.
    while (next < pauses.size () && info.has_pts && pauses[next]->time <= info.pts)
      {
        vcd_log_debug ("setting auto pause trigger for time %f (pts %f) @%d", pauses[next]->time,
                       info.pts, (int) where);
        hit = true;
        next++;
      }
    return hit;
  }
};

// Compares at every byte offset, as the code need not be aligned. The loop bound keeps the
// four-byte comparison inside the buffer.
bool holds_sequence_end (const uint8_t *buf)
{
  for (size_t i = 0; i + sizeof SEQ_END_CODE <= FORM2_SECTOR_BYTES; i++)
    if (!memcmp (buf + i, SEQ_END_CODE, sizeof SEQ_END_CODE))
      return true;
  return false;
}

// Writes one segment item: its packets first, then filler up to a whole number of segment units.
// The source is read packet by packet and closed once the loop ends, however it ended.
Step write_segment (Writer &w, VcdSegment *p_segment)
{
  VcdObj *obj = w.obj;
  const uint32_t n = obj->sectors_written;
  vcd_assert_or_return (p_segment->start_extent == n, STEP_FAIL);

  const bool svcd = _vcd_obj_has_cap_p (obj, _CAP_4C_SVCD);
  const unsigned packets = p_segment->info->packets;
  // The space is given in units, not packets. If a unit is 150 sectors, a segment of 2 units with
  // 200 packets gets 200 packet sectors and 100 of filler.
  const uint32_t sectors = p_segment->segment_count * SEGMENT_UNIT_SECTORS;
  PauseCursor pauses (p_segment->pause_list);
  std::array<uint8_t, FORM2_SECTOR_BYTES> buf;

  Step result = STEP_GO_ON;
  for (uint32_t i = 0; i < sectors && result == STEP_GO_ON; i++)
    {
      // The buffer is shared by all rounds; without this, filler sectors would repeat the last
      // packet.
      buf.fill (0);
      SubHeader sh;
      if (i < packets)
        {
          vcd_mpeg_packet_info info {};
          if (vcd_mpeg_source_get_packet (p_segment->source, i, buf.data (), &info,
                                          obj->update_scan_offsets))
            {
              // A packet that cannot be read ends the writing as a stop, not as a failure, so
              // vcd_obj_write_image gives 1 for it. Leaving by break still reaches the close
              // below.
              result = STEP_STOP;
              break;
            }
          sh.fnum = 1;
          sh.sm = SM_REALTIME_FORM2;
          const bool trigger = pauses.trigger (info, (long) obj->sectors_written);
          bool seq_end = false;
          switch (vcd_mpeg_packet_get_type (&info))
            {
            case VCD_MPEG_PACKET_VIDEO:
              sh.sm = SM_VIDEO;
              sh.ci = CODING_VIDEO[0];
              sh.cnum = 1;
              // Streams 1 and 2 are the stills: stream 1 gives coding 0x1F on channel 2, stream 2
              // gives 0x3F on channel 3. If neither is present, the motion values set above
              // remain.
              for (int stream = 1; stream <= 2; stream++)
                if (info.video[stream])
                  {
                    sh.ci = CODING_VIDEO[stream];
                    sh.cnum = uint8_t (stream + 1);
                    // Kept in a flag instead of going straight into sh.sm, because the SVCD case
                    // below assigns sh.sm anew and would wipe the bit.
                    seq_end = holds_sequence_end (buf.data ());
                    break;
                  }
              break;
            case VCD_MPEG_PACKET_AUDIO:
              sh.sm = SM_AUDIO;
              sh.ci = CODING_AUDIO;
              sh.cnum = 1;
              break;
            default:
              break;
            }
          // On SVCD every packet sector has the same values, whatever its type. This must come
          // before the EOF, trigger and EOR bits are added, since it replaces the sub-mode.
          if (svcd)
            {
              sh.cnum = 1;
              sh.sm = SM_VIDEO;
              sh.ci = CODING_SVCD;
            }
          // The end of file belongs to the last packet, not to the last sector of the unit; the
          // filler after it carries no such bit.
          if (i + 1 == packets)
            sh.sm |= XA_SM_EOF;
          if (trigger)
            sh.sm |= XA_SM_TRIGGER;
          if (seq_end)
            {
              vcd_log_debug ("setting EOR for SeqEnd at packet# %d ('%s')", (int) i,
                             shown_id (p_segment->id));
              sh.sm |= XA_SM_EOR;
            }
        }
      else
        {
          sh.fnum = svcd ? 0 : 1;
          sh.sm = svcd ? SM_FORM2 : SM_REALTIME_FORM2;
        }
      result = write_m2_image_sector (w, buf.data (), obj->sectors_written, sh);
    }

  vcd_mpeg_source_close (p_segment->source);
  return result;
}

// Writes exactly p->sectors sectors at the place the layout chose. Both branches pass start_extent
// + i, so the order check also proves that the custom files lie in list order without gaps between
// them.
Step write_custom_file (Writer &w, VcdCustomFile *p)
{
  vcd_log_info ("writing file `%s' (%lu bytes%s)", p->iso_pathname, (unsigned long) p->size,
                p->raw_flag ? ", raw sectors file" : "");

  /* The file is read against the layout's size: a file that changed since
     it was added neither overruns its sectors nor leaves a gap. */
  vcd_data_source_stat (p->file);
  if (vcd_data_source_seek (p->file, 0) != 0)
    {
      /* Gone or unreadable since it was added: zeros in its place would be
         a corrupt image reported as written. */
      vcd_log_error ("custom file `%s' can no longer be read", p->iso_pathname);
      vcd_data_source_close (p->file);
      return STEP_STOP;
    }

  Step result = STEP_GO_ON;
  if (p->raw_flag)
    {
      std::array<uint8_t, MODE2_SECTOR_BYTES> buf;
      for (uint32_t i = 0; i < p->sectors && result == STEP_GO_ON; i++)
        {
          // Cleared for each sector, so that a file shorter than expected leaves zeros and not
          // bytes of the sector before.
          buf.fill (0);
          vcd_data_source_read (p->file, buf.data (), MODE2_SECTOR_BYTES, 1);
          result = write_m2_raw_image_sector (w, buf.data (), p->start_extent + i);
        }
    }
  else
    {
      std::array<uint8_t, ISO_SECTOR_BYTES> buf;
      for (uint32_t i = 0; i < p->sectors && result == STEP_GO_ON; i++)
        {
          buf.fill (0);
          const bool last = i + 1 == p->sectors;
          // Only the last sector can be partly filled. A file of 5000 bytes takes three sectors of
          // 2048 and reads 904 bytes for the last; at 4096 bytes the tail is 0, which means that
          // the last sector is full.
          const uint32_t tail = p->size % ISO_SECTOR_BYTES;
          const uint32_t bytes = (last && tail) ? tail : ISO_SECTOR_BYTES;
          vcd_data_source_read (p->file, buf.data (), bytes, 1);
          SubHeader sh;
          sh.fnum = 1;
          sh.sm = uint8_t (SM_DATA | (last ? XA_SM_EOF : 0));
          result = write_m2_image_sector (w, buf.data (), p->start_extent + i, sh);
        }
    }
  vcd_data_source_close (p->file);
  return result;
}

// Writes track 1 in layout order: ISO structures and control files, segments, the EXT area, custom
// files, then free sectors. After the first three parts the count is compared with the next part's
// planned start, so a part of the wrong length ends the writing before anything lands at a shifted
// address.
Step write_iso_track (Writer &w)
{
  VcdObj *obj = w.obj;
  vcd_log_info ("writing track 1 (ISO9660)...");

  if (Step r = write_dict_area (w, obj->mpeg_segment_start_extent, 0, false))
    return r;
  vcd_assert_text_or_return (obj->sectors_written == obj->mpeg_segment_start_extent,
                             "n == p_obj->mpeg_segment_start_extent", STEP_FAIL);

  for (VcdSegment *segment : items_of<VcdSegment> (obj->mpeg_segment_list))
    if (Step r = write_segment (w, segment))
      return r;

  vcd_assert_text_or_return (obj->sectors_written == obj->ext_file_start_extent,
                             "n == p_obj->ext_file_start_extent", STEP_FAIL);
  if (Step r = write_dict_area (w, obj->custom_file_start_extent,
                                _vcd_obj_has_cap_p (obj, _CAP_4C_SVCD) ? 0 : 1, true))
    return r;
  vcd_assert_text_or_return (obj->sectors_written == obj->custom_file_start_extent,
                             "n == p_obj->custom_file_start_extent", STEP_FAIL);

  for (VcdCustomFile *p : items_of<VcdCustomFile> (obj->custom_file_list))
    if (Step r = write_custom_file (w, p))
      return r;

  /* The rest of track 1: every sector the layout left free. */
  for (;;)
    {
      // Takes the lowest free sector from the bitmap and marks it used, so each round moves on by
      // one. With sectors 0 to 209 in use and iso_size 300, it writes 210 to 299 and ends at 300.
      // A hole further back would fail the order check.
      const uint32_t s = _vcd_salloc (obj->iso_bitmap, SECTOR_NIL, 1);
      if (s == SECTOR_NIL || s >= obj->iso_size)
        break;
      SubHeader sh;
      sh.sm = SM_DATA;
      if (Step r = write_m2_image_sector (w, ZERO_SECTOR.data (), s, sh))
        return r;
    }
  return STEP_GO_ON;
}

/* ---- sequence tracks ---- */

std::string describe_video (const vcd_mpeg_stream_info *info)
{
  const vcd_mpeg_video_header &v = info->shdr[0];
  char text[128];
  switch (vcd_mpeg_get_norm (&v))
    {
    case VCD_MPEG_NORM_PAL_SIF:
      return "PAL SIF (352x288/25fps)";
    case VCD_MPEG_NORM_NTSC_SIF:
      return "NTSC SIF (352x240/29.97fps)";
    case VCD_MPEG_NORM_FILM_SIF:
      return "FILM SIF (352x240/24fps)";
    case VCD_MPEG_NORM_PAL_23D1:
      return "PAL 2/3 D1 (480x576/25fps)";
    case VCD_MPEG_NORM_NTSC_23D1:
      return "NTSC 2/3 D1 (480x480/29.97fps)";
    default:
      break;
    }
  // No known norm matched, so the line count alone picks the wording: 240 or 480 lines count as
  // NTSC, 288 or 576 as PAL.
  const char *format = (v.vsize == 240 || v.vsize == 480)   ? "NTSC UNKNOWN (%dx%d/%2.2ffps)"
                       : (v.vsize == 288 || v.vsize == 576) ? "PAL UNKNOWN (%dx%d/%2.2ffps)"
                                                            : "UNKNOWN (%dx%d/%2.2ffps)";
  snprintf (text, sizeof text, format, (int) v.hsize, (int) v.vsize, v.frame_rate);
  return text;
}

// Lists the audio streams that were seen, one after another in a fixed buffer; the text is empty
// when there are none.
std::string describe_audio (const vcd_mpeg_stream_info *info)
{
  static const char *const MODES[] = { "", "stereo", "jstereo", "dual", "single" };
  char text[1024] = "";
  size_t used = 0;
  for (int i = 0; i < 3; i++)
    {
      const vcd_mpeg_audio_header &a = info->ahdr[i];
      if (!a.seen)
        continue;
      const char *mode = a.mode < 5 ? MODES[a.mode] : "";
      int n = snprintf (text + used, sizeof text - used, "audio[%d]: l%d/%2.1fkHz/%dkbps/%s ", i,
                        (int) a.layer, a.sample_rate / 1000.0, (int) (a.bitrate / 1024), mode);
      // snprintf gives the length it needed, not what it stored. Adding that after a cut-off would
      // move `used' past the buffer, so the list ends here with the shortened text.
      if (n < 0 || (size_t) n >= sizeof text - used)
        break;
      used += (size_t) n;
    }
  return text;
}

// Writes one track: pregap, front margin, one sector for each packet, rear margin, padding. `n'
// counts from 0 while track 1 is the ISO track, so the first sequence is logged as track 2 and has
// file number 1.
Step write_sequence (Writer &w, VcdSequence *seq, unsigned n)
{
  VcdObj *obj = w.obj;
  const vcd_mpeg_stream_info *info = seq->info;
  vcd_log_info ("writing track %d, %s, %s, %s...", (int) n + 2,
                info->version == 1 ? "MPEG1" : "MPEG2", describe_video (info).c_str (),
                describe_audio (info).c_str ());

  const uint8_t fnum = uint8_t (n + 1);
  SubHeader pregap;
  pregap.sm = SM_FORM2;
  if (Step r = write_zeros (w, obj->track_pregap, pregap, pregap.sm))
    return r;
  // Unlike the pregap, the margins belong to the track's file: they carry its file number and the
  // real-time bit.
  SubHeader margin;
  margin.fnum = fnum;
  margin.sm = SM_REALTIME_FORM2;
  if (Step r = write_zeros (w, obj->track_front_margin, margin, margin.sm))
    return r;

  // With this set, the packet loop replaces the coding and the file number, but keeps the sub-mode
  // and channel chosen by packet type.
  const bool svcd_packets = _vcd_obj_has_cap_p (obj, _CAP_4C_SVCD) && !obj->svcd_vcd3_mpegav;
  PauseCursor pauses (seq->pause_list);
  std::array<uint8_t, FORM2_SECTOR_BYTES> buf;
  unsigned counts[PACKET_KINDS] = {};

  Step result = STEP_GO_ON;
  for (unsigned j = 0; j < info->packets && result == STEP_GO_ON; j++)
    {
      buf.fill (0);
      vcd_mpeg_packet_info pkt {};
      if (vcd_mpeg_source_get_packet (seq->source, j, buf.data (), &pkt, obj->update_scan_offsets))
        {
          result = STEP_STOP;
          break;
        }
      const bool trigger = pauses.trigger (pkt, (long) j);

      const vcd_mpeg_packet_type kind = vcd_mpeg_packet_get_type (&pkt);
      // Stops before SEQUENCE_KINDS is consulted, whose first row is only a placeholder for this
      // type.
      if (kind == VCD_MPEG_PACKET_INVALID)
        {
          vcd_log_error ("invalid mpeg packet found at packet# %d -- please fix this mpeg file!",
                         (int) j);
          result = STEP_STOP;
          break;
        }
      SubHeader sh;
      if ((unsigned) kind < PACKET_KINDS)
        {
          const KindValues &v = SEQUENCE_KINDS[kind];
          sh.sm = v.sm;
          sh.ci = v.ci;
          sh.cnum = v.cnum;
          counts[kind]++;
        }
      else
        vcd_assert_not_reached ();
      /* The second and third audio streams share channel 2. */
      if (kind == VCD_MPEG_PACKET_AUDIO && (pkt.audio[1] || pkt.audio[2]))
        sh.cnum = 2;

      // The last packet ends the record, but the file ends with the rear margin if there is one.
      // For a video packet that gives 0x62 | 0x01 = 0x63 with a margin, and 0xE3 with EOF added
      // when the margin is 0.
      if (j + 1 == info->packets)
        {
          sh.sm |= XA_SM_EOR;
          if (obj->track_rear_margin == 0)
            sh.sm |= XA_SM_EOF;
        }
      if (trigger)
        sh.sm |= XA_SM_TRIGGER;
      sh.fnum = fnum;
      if (svcd_packets)
        {
          sh.ci = CODING_SVCD;
          sh.fnum = 1;
        }
      result = write_m2_image_sector (w, buf.data (), obj->sectors_written, sh);
    }

  vcd_mpeg_source_close (seq->source);
  if (result != STEP_GO_ON)
    return result;

  // Only the last margin sector gets the EOF bit. With a rear margin of 0 nothing is written here,
  // which is why the packet loop sets the bit itself in that case.
  if (Step r = write_zeros (w, obj->track_rear_margin, margin, SM_REALTIME_FORM2 | XA_SM_EOF))
    return r;
  /* Up to the CD's minimum track length, outside the track's file. */
  if (Step r = write_zeros (w, seq->padding, pregap, pregap.sm))
    return r;

  vcd_log_debug ("MPEG packet statistics: %d video, %d audio, %d zero, %d ogt, %d unknown",
                 (int) counts[VCD_MPEG_PACKET_VIDEO], (int) counts[VCD_MPEG_PACKET_AUDIO],
                 (int) counts[VCD_MPEG_PACKET_ZERO], (int) counts[VCD_MPEG_PACKET_OGT],
                 (int) counts[VCD_MPEG_PACKET_EMPTY]);
  return STEP_GO_ON;
}

Step write_image (Writer &w)
{
  VcdObj *obj = w.obj;
  if (Step r = write_iso_track (w))
    return r;

  if (obj->update_scan_offsets)
    vcd_log_info ("'update scan offsets' option enabled for the following tracks!");

  unsigned n = 0;
  for (VcdSequence *seq : items_of<VcdSequence> (obj->mpeg_sequence_list))
    {
      // Raised before the forced report, so the callback learns of the new track at its start,
      // even if the last report was only a few sectors ago.
      obj->current_track++;
      if (report_progress (obj, true))
        return STEP_STOP;
      if (Step r = write_sequence (w, seq, n++))
        return r;
    }

  if (obj->leadout_pregap > 0)
    {
      vcd_log_debug ("writting post-gap ('leadout pregap')...");
      SubHeader gap;
      gap.sm = SM_FORM2;
      if (Step r = write_zeros (w, obj->leadout_pregap, gap, gap.sm))
        return r;
    }

  // The closing report brings the callback to the final count. A non-zero answer still counts as a
  // stop, although every sector has been written.
  return report_progress (obj, true) ? STEP_STOP : STEP_GO_ON;
}

} // namespace

// Hands over the cue sheet, fills the buffers of track 1, then writes all sectors. Gives 0 when
// the image is complete, 1 when the writing was stopped (by the callback or by a source that could
// not be used) and -1 on failure. The object must be in output, with no sector written yet.
int vcd_obj_write_image (VcdObj *p_obj, VcdImageSink *image_sink, vcd_progress_callback_t callback,
                         void *user_data, const time_t *create_time)
{
  vcd_assert_or_return (p_obj != NULL, -1);
  vcd_assert_or_return (p_obj->in_output, -1);
  if (!image_sink)
    return -1;

  // The sink sees the cue sheet before the first sector and can refuse it. The list is freed right
  // after the call, so the sink must not hold on to it.
  CdioList_t *cues = build_cue_sheet (p_obj);
  const int cue_result = vcd_image_sink_set_cuesheet (image_sink, cues);
  _cdio_list_free (cues, true, free);
  if (cue_result != 0)
    {
      vcd_log_debug ("image sink refused the cue sheet; nothing written");
      return -1;
    }

  vcd_assert_or_return (p_obj != NULL, -1);
  // Every sector's address is checked against this count, so it has to start at 0.
  vcd_assert_or_return (p_obj->sectors_written == 0, -1);
  vcd_assert_or_return (p_obj->in_output, -1);

  p_obj->progress_callback = callback;
  p_obj->callback_user_data = user_data;
  p_obj->image_sink = image_sink;

  // Equal to STEP_STOP: if the callback declines at the first report, nothing is filled or written
  // and the call gives 1.
  int result = 1;
  if (!report_progress (p_obj, true))
    {
      auto w = std::make_unique<Writer> ();
      w->obj = p_obj;
      if (!fill_iso_structures (p_obj, create_time) || !fill_control_files (p_obj))
        result = -1;
      else
        result = write_image (*w);
    }

  // Cleared on every path from here, so the object keeps no pointer to a sink that is destroyed
  // below or left with the caller.
  p_obj->image_sink = NULL;
  if (result == STEP_FAIL)
    return -1;
  if (result == STEP_STOP)
    return 1;
  // The sink is destroyed only after a complete image; on every other return it still belongs to
  // the caller.
  vcd_image_sink_destroy (image_sink);
  return 0;
}
