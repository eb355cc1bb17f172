/* Opening a disc or image: identification from the PVD, INFO and ENTRIES
   sectors, the segment-unit table and the control files each type carries;
   the separate load of LOT and PSD; the release of the object. */
#define VCD_MODULE "vcd_read"

#include "vcd_read.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <cdio/cd_types.h>
#include <cdio/xa.h>

#include "condition.h"
#include "info.h"
#include "info_private.h"
#include "layout.h"
#include "layout_private.h"
#include "list_iter.h"
#include "logging.h"
#include "record_ptr.h"
#include "sector_check.h"
#include "vcd_format.h"

namespace {

using vcdinfo::Bytes;
constexpr unsigned SECTOR = vcdfmt::ISO_SECTOR_BYTES;

bool svcd_like (vcd_type_t type) { return type == VCD_TYPE_SVCD || type == VCD_TYPE_HQVCD; }

struct ObjCloser {
  void operator() (vcdinfo_obj_t *obj) const { vcdinfo_close (obj); }
};
using ObjPtr = std::unique_ptr<vcdinfo_obj_t, ObjCloser>;

using Buffer = c_ptr<uint8_t>;

/* What the open needs of a file's directory record. */
struct FileRecord {
  lsn_t lsn;
  uint32_t size;    /* bytes */
  uint32_t secsize; /* sectors */
};
using StatPtr = std::unique_ptr<FileRecord>;

/* The directory record of a file of track 1 (a name of vcdfmt::names,
   version 1) or of a directory, from the object's own reading of the
   tree (which stays inside what the disc holds). */
StatPtr file_stat (const vcdinfo_obj_t *obj, const char *name, bool directory = false)
{
  const std::string path = "/" + std::string (name) + (directory ? "" : ";1");
  const vcdinfo_tree_entry *e = vcdinfo::entry_at_path (obj, path);
  if (!e)
    return nullptr;
  return StatPtr (new FileRecord { e->lsn, e->size, vcdinfo::sectors_of (e->size) });
}

/* Whether the tree was read whole: a file it lacks is then absent, not
   hidden by damage. */
bool tree_whole (const vcdinfo_obj_t *obj)
{
  vcdinfo::tree_of (obj);
  return vcdinfo_get_fact_state (obj, VCDINFO_FACT_FILES) == VCDINFO_FACT_KNOWN;
}

/* Sectors of a file that the disc can hold: a directory record may claim
   more than the disc has, and the buffer must not follow it there. */
uint32_t sectors_on_disc (CdIo_t *cdio, const FileRecord *st)
{
  lsn_t last = cdio_get_disc_last_lsn (cdio);
  if (last == CDIO_INVALID_LSN || st->lsn < 0 || st->lsn > last)
    return 0;
  return std::min<uint32_t> (st->secsize, uint32_t (last - st->lsn + 1));
}

/* A zero-filled buffer of `sectors' whole sectors plus `extra' bytes. */
Buffer sector_buffer (uint32_t sectors, size_t extra = 0)
{
  return Buffer (static_cast<uint8_t *> (calloc (size_t (sectors) * SECTOR + extra, 1)));
}

/* How a control file was loaded. */
enum class Load { done, incomplete, failed, damaged };

/* Reads a file's sectors, checked, into a new buffer of at least
   `min_sectors' sectors (plus `extra' zero bytes).  `*load' says whether
   that failed (no memory), a sector was damaged beyond mending or the file
   starts past the end of the disc (it then counts as missing and the
   buffer is null), or the file runs past the end of the disc (an image cut
   short: what the disc holds of it is read, the rest noted as missing). */
Buffer load_file (vcdinfo_obj_t *obj, const FileRecord *st, const char *name, vcdinfo_fact_t fact,
                  Load *load, uint32_t min_sectors = 0, size_t extra = 0)
{
  const std::string path = std::string ("/") + name + ";1";
  /* the sectors before the disc's lead-out */
  const lsn_t end = cdio_get_disc_last_lsn (obj->source);
  const uint32_t n = end == CDIO_INVALID_LSN || st->lsn < 0 || st->lsn >= end
                       ? 0
                       : std::min<uint32_t> (st->secsize, uint32_t (end - st->lsn));
  vcdinfo::note_missing (obj, fact, path, st->lsn + lsn_t (n), st->secsize - n);
  *load = Load::damaged;
  if (n == 0 && st->secsize > 0)
    return nullptr;
  *load = Load::failed;
  Buffer buf = sector_buffer (std::max (n, min_sectors), extra);
  if (!buf)
    return nullptr;
  if (n > 0 && vcdinfo::read_checked (obj, buf.get (), st->lsn, n, fact, path).lost > 0)
    {
      *load = Load::damaged;
      return nullptr;
    }
  *load = n < st->secsize ? Load::incomplete : Load::done;
  return buf;
}

/* A fact carried by a file that may be absent, as its load left it. */
vcdinfo_fact_state_t loaded (Load load)
{
  return load == Load::done         ? VCDINFO_FACT_KNOWN
         : load == Load::incomplete ? VCDINFO_FACT_INCOMPLETE
                                    : VCDINFO_FACT_LOST;
}

lsn_t msf_bytes_to_lsn (const uint8_t *p)
{
  msf_t msf = { p[0], p[1], p[2] };
  return cdio_msf_to_lsn (&msf);
}

/* Step 9, SVCD and HQ-VCD: the MPEGAV folder and TRACKS.SVD. */
bool load_tracks_svd (vcdinfo_obj_t *obj)
{
  if (StatPtr mpegav = file_stat (obj, vcdfmt::names::DIR_MPEGAV, true))
    vcd_log_warn ("non compliant /MPEGAV folder detected!");
  StatPtr st = file_stat (obj, vcdfmt::names::SVCD_TRACKS);
  if (!st)
    return true;
  if (st->size != SECTOR)
    vcd_log_warn ("TRACKS.SVD filesize != %d!", SECTOR);
  Buffer buf = sector_buffer (1);
  if (!buf)
    return false;
  const vcdinfo::CheckedRead r = vcdinfo::read_checked (
    obj, buf.get (), st->lsn, 1, VCDINFO_FACT_TRACKS,
    std::string ("/") + vcdfmt::names::SVCD_TRACKS + ";1");
  if (r.lost > 0)
    {
      vcdinfo::set_fact (obj, VCDINFO_FACT_TRACKS, VCDINFO_FACT_LOST);
      return true;
    }
  vcdinfo::set_fact (obj, VCDINFO_FACT_TRACKS, VCDINFO_FACT_KNOWN);
  obj->tracks_buf = buf.release ();
  return true;
}

/* Step 11, SVCD and HQ-VCD: TRACKS.SVD reported, SEARCH.DAT loaded. */
bool load_search_dat (vcdinfo_obj_t *obj)
{
  /* Mandatory files the damaged tree may hide: lost, not missing. */
  const bool whole = tree_whole (obj);
  if (StatPtr st = file_stat (obj, vcdfmt::names::SVCD_TRACKS))
    vcd_log_debug ("found TRACKS.SVD signature at sector %lu", (unsigned long) st->lsn);
  else if (whole)
    vcd_log_warn ("mandatory /SVCD/TRACKS.SVD not found!");
  else
    vcdinfo::set_fact (obj, VCDINFO_FACT_TRACKS, VCDINFO_FACT_LOST);

  StatPtr st = file_stat (obj, vcdfmt::names::SVCD_SEARCH);
  if (!st)
    {
      if (whole)
        vcd_log_warn ("mandatory /SVCD/SEARCH.DAT not found!");
      else
        vcdinfo::set_fact (obj, VCDINFO_FACT_SEARCH, VCDINFO_FACT_LOST);
      return true;
    }
  vcd_log_debug ("found SEARCH.DAT at sector %lu", (unsigned long) st->lsn);
  Load load;
  Buffer buf = load_file (obj, st.get (), vcdfmt::names::SVCD_SEARCH, VCDINFO_FACT_SEARCH, &load);
  vcdinfo::set_fact (obj, VCDINFO_FACT_SEARCH, loaded (load));
  if (!buf)
    return load != Load::failed;
  /* The scan-point count decides how much a reader of the table may
     touch; a file shorter than that is re-read into a buffer that holds
     the whole table. */
  Bytes view (buf.get (), size_t (st->secsize) * SECTOR);
  uint32_t needed = vcdfmt::search::bytes (view.be16 (vcdfmt::search::SCAN_POINTS));
  if (needed > st->size)
    {
      vcd_log_warn (
        "number of scanpoints leads to bigger size than file size of SEARCH.DAT! -- rereading");
      Buffer whole = sector_buffer (vcdfmt::ceil_div (needed, SECTOR));
      if (!whole)
        return false;
      /* the same sectors, read and checked a moment ago */
      memcpy (whole.get (), buf.get (), view.size ());
      buf = std::move (whole);
    }
  obj->search_buf = buf.release ();
  return true;
}

/* Step 11 for VCD 2.0: the extended PSD and LOT. */
bool load_extended_pbc (vcdinfo_obj_t *obj)
{
  CdIo_t *cdio = obj->source;
  vcdinfo_fact_state_t state = VCDINFO_FACT_ABSENT;
  if (StatPtr st = file_stat (obj, vcdfmt::names::EXT_PSD_X))
    {
      vcd_log_debug ("found /EXT/PSD_X.VCD at sector %lu", (unsigned long) st->lsn);
      uint32_t n = sectors_on_disc (cdio, st.get ());
      Load load;
      Buffer buf = load_file (obj, st.get (), vcdfmt::names::EXT_PSD_X, VCDINFO_FACT_EXTENDED_PBC,
                              &load, 0, SECTOR);
      if (load == Load::failed)
        return false;
      state = std::max (state, loaded (load));
      /* The visit trusts psd_x_size as the buffer's length. */
      if (buf)
        {
          obj->psd_x_size = std::min<uint32_t> (st->size, n * SECTOR);
          obj->psd_x = buf.release ();
        }
    }
  if (StatPtr st = file_stat (obj, vcdfmt::names::EXT_LOT_X))
    {
      vcd_log_debug ("found /EXT/LOT_X.VCD at sector %lu", (unsigned long) st->lsn);
      if (st->size != vcdfmt::LOT_BYTES)
        vcd_log_warn ("LOT_X.VCD size != 65536");
      Load load;
      Buffer buf = load_file (obj, st.get (), vcdfmt::names::EXT_LOT_X, VCDINFO_FACT_EXTENDED_PBC,
                              &load, vcdfmt::LOT_SECTORS);
      if (load == Load::failed)
        return false;
      state = std::max (state, loaded (load));
      if (buf)
        {
          /* LIDs beyond a short file have no list. */
          uint32_t have = std::min<uint32_t> (st->size, sectors_on_disc (cdio, st.get ()) * SECTOR);
          if (have < vcdfmt::LOT_BYTES)
            memset (buf.get () + have, 0xFF, vcdfmt::LOT_BYTES - have);
          obj->lot_x = buf.release ();
        }
    }
  /* INFO says PSD_X is there (byte 43, bit 7) but the damaged tree
     hides it. */
  if (state == VCDINFO_FACT_ABSENT && !tree_whole (obj)
      && (Bytes (obj->info, sizeof obj->info).u8 (vcdfmt::info::FLAGS) & vcdfmt::info::FLAG_PBC_X))
    state = VCDINFO_FACT_LOST;
  /* Half of the extended playback control is none: never guessed. */
  if (state == VCDINFO_FACT_LOST)
    {
      free (obj->psd_x);
      free (obj->lot_x);
      obj->psd_x = obj->lot_x = nullptr;
      obj->psd_x_size = 0;
    }
  vcdinfo::set_fact (obj, VCDINFO_FACT_EXTENDED_PBC, state);
  return true;
}

bool load_scandata (vcdinfo_obj_t *obj)
{
  StatPtr st = file_stat (obj, vcdfmt::names::EXT_SCANDATA);
  if (!st)
    return true;
  vcd_log_debug ("found /EXT/SCANDATA.DAT at sector %u", (unsigned) st->lsn);
  Load load;
  Buffer buf = load_file (obj, st.get (), vcdfmt::names::EXT_SCANDATA, VCDINFO_FACT_SCANDATA,
                          &load);
  vcdinfo::set_fact (obj, VCDINFO_FACT_SCANDATA, loaded (load));
  if (!buf)
    return load != Load::failed;
  obj->scandata_buf = buf.release ();
  return true;
}

/* Step 10: one sector count per segment unit. */
bool load_segment_table (vcdinfo_obj_t *obj)
{
  Bytes info (obj->info, sizeof obj->info);
  unsigned units = vcdinf_get_num_segments (obj->info);
  obj->first_segment_lsn = msf_bytes_to_lsn (info.span (vcdfmt::info::FIRST_SEG_ADDR, 3));
  obj->seg_sector_counts = static_cast<uint32_t *> (calloc (units ? units : 1, sizeof (uint32_t)));
  if (!obj->seg_sector_counts)
    return false;
  if (units == 0 || vcdinfo_get_fact_state (obj, VCDINFO_FACT_VOLUME) == VCDINFO_FACT_LOST)
    return true; /* no files to count (the units' sectors stay unknown) */
  std::vector<vcdinfo::SegmentFile> files;
  for (const vcdinfo_tree_entry *e :
       vcdinfo::directory_entries (obj, std::string ("/") + vcdfmt::names::DIR_SEGMENT))
    files.push_back ({ e->lsn, vcdinfo::sectors_of (e->size), e->kind == VCDINFO_FILE_DIRECTORY });
  vcdinfo::walk_segments (obj->info, units, files, obj->seg_sector_counts);
  return true;
}

/* What the volume descriptor is called where it is damaged. */
constexpr char VOLUME_DESCRIPTOR[] = "volume descriptor";

/* The judgement of an INFO sector as read_info gives it (the type stored
   into obj, its messages). */
bool detect_type (const void *info, vcdinfo_obj_t *obj)
{
  obj->vcd_type = vcd_files_info_detect_type (info);
  if (obj->vcd_type == VCD_TYPE_INVALID)
    {
      vcd_log_error ("unknown ID encountered -- maybe not a proper (S)VCD?");
      return false;
    }
  vcd_log_debug ("%s detected", vcdinfo_get_type_name (obj->vcd_type));
  return true;
}

/* The judgement of an ENTRIES sector as read_entries gives it. */
bool entries_signature_known (const void *entries_buf)
{
  Bytes entries (entries_buf, SECTOR);
  if (entries.equals (vcdfmt::SIGNATURE, vcdfmt::SIG_ENTRYVCD, vcdfmt::SIG_BYTES))
    return true;
  if (entries.equals (vcdfmt::SIGNATURE, vcdfmt::SIG_ENTRYSVD, vcdfmt::SIG_BYTES))
    {
      vcd_log_warn ("found (non-compliant) SVCD ENTRIES.SVD signature");
      return true;
    }
  vcd_log_error (
    "unexpected ID signature encountered `%.8s'",
    reinterpret_cast<const char *> (entries.span (vcdfmt::SIGNATURE, vcdfmt::SIG_BYTES)));
  return false;
}

bool has_path (const vcdinfo_obj_t *obj, const char *path)
{
  return vcdinfo::entry_at_path (obj, path) != nullptr;
}

/* The type the names of the ISO 9660 tree say: an SVCD keeps its control
   files in /SVCD and its tracks in /MPEG2; a VCD in /VCD and /MPEGAV,
   with segment items, extensions or playback control from VCD 2.0 on. */
vcd_type_t type_from_names (const vcdinfo_obj_t *obj)
{
  if (vcdinfo_get_fact_state (obj, VCDINFO_FACT_VOLUME) != VCDINFO_FACT_KNOWN)
    return VCD_TYPE_INVALID;
  if (has_path (obj, "/SVCD") || has_path (obj, "/MPEG2"))
    return VCD_TYPE_SVCD;
  if (!has_path (obj, "/VCD") && !has_path (obj, "/MPEGAV"))
    return VCD_TYPE_INVALID;
  for (const char *v2 : { "/SEGMENT", "/EXT", "/VCD/PSD.VCD;1", "/VCD/LOT.VCD;1" })
    if (has_path (obj, v2))
      return VCD_TYPE_VCD2;
  return VCD_TYPE_VCD11;
}

/* The type the packs of the first MPEG tracks say: MPEG-1 packs make a
   VCD 2.0, MPEG-2 packs an SVCD (ISO/IEC 13818-1 2.5.3.4: the byte after
   the pack start code begins with binary 01 in MPEG-2, 0010 in MPEG-1). */
vcd_type_t type_from_streams (const vcdinfo_obj_t *obj)
{
  constexpr unsigned SUBHEADER = 8, LOOK = 75, TRACKS = 3;
  const track_t tracks = vcdinfo_get_num_tracks (obj);
  for (track_t t = 1; t <= tracks && t <= TRACKS; t++)
    {
      if (cdio_get_track_format (obj->source, track_t (t + 1)) == TRACK_FORMAT_AUDIO)
        continue;
      const lsn_t lsn = vcdinfo_get_track_lsn (obj, t);
      if (lsn == VCDINFO_NULL_LSN)
        continue;
      for (unsigned s = 0; s < LOOK; s++)
        {
          uint8_t sector[M2RAW_SECTOR_SIZE] = {};
          if (cdio_read_mode2_sector (obj->source, sector, lsn + lsn_t (s), true)
              != DRIVER_OP_SUCCESS)
            break;
          const uint8_t *pack = sector + SUBHEADER;
          if (pack[0] != 0 || pack[1] != 0 || pack[2] != 1 || pack[3] != 0xBA)
            continue;
          if ((pack[4] & 0xC0) == 0x40)
            return VCD_TYPE_SVCD;
          if ((pack[4] & 0xF0) == 0x20)
            return VCD_TYPE_VCD2;
          break;
        }
    }
  return VCD_TYPE_INVALID;
}

/* INFO is damaged: the type from what survives, in order of trust (the
   file names, the tracks' streams, the signature of what was read of
   INFO); false when nothing says the disc is a Video CD. */
bool rebuild_type (vcdinfo_obj_t *obj)
{
  const char *from = "the names of its files";
  vcd_type_t type = type_from_names (obj);
  if (type == VCD_TYPE_INVALID)
    {
      type = type_from_streams (obj);
      from = "the streams of its tracks";
    }
  if (type == VCD_TYPE_INVALID)
    {
      uint8_t as_read[SECTOR] = {};
      if (cdio_read_mode2_sector (obj->source, as_read, vcdfmt::INFO_VCD_SECTOR, false)
          == DRIVER_OP_SUCCESS)
        {
          /* no warnings about a sector known to be damaged */
          Bytes info (as_read, SECTOR);
          for (const char *sig : { vcdfmt::SIG_VIDEO_CD, vcdfmt::SIG_SUPERVCD, vcdfmt::SIG_HQ_VCD })
            if (info.equals (vcdfmt::SIGNATURE, sig, vcdfmt::SIG_BYTES))
              type = sig == vcdfmt::SIG_VIDEO_CD   ? VCD_TYPE_VCD2
                     : sig == vcdfmt::SIG_SUPERVCD ? VCD_TYPE_SVCD
                                                   : VCD_TYPE_HQVCD;
        }
      from = "the signature left in INFO";
    }
  if (type == VCD_TYPE_INVALID)
    return false;
  obj->vcd_type = type;
  vcdinfo::condition_of (obj).type_from = from;
  vcdinfo::set_fact (obj, VCDINFO_FACT_TYPE, VCDINFO_FACT_RECONSTRUCTED);
  return true;
}

/* The facts the loads do not settle themselves: the file tree, and what
   INFO carries beside the type. */
void settle_facts (vcdinfo_obj_t *obj, bool info_lost)
{
  const vcdinfo_layout &tree = vcdinfo::tree_of (obj);
  vcdinfo_condition &c = vcdinfo::condition_of (obj);
  if (c.facts[VCDINFO_FACT_VOLUME] != VCDINFO_FACT_KNOWN)
    c.facts[VCDINFO_FACT_FILES] = VCDINFO_FACT_LOST;
  else if (c.facts[VCDINFO_FACT_FILES] == VCDINFO_FACT_ABSENT)
    c.facts[VCDINFO_FACT_FILES] = VCDINFO_FACT_KNOWN;

  /* INFO and ENTRIES were read before the type or the tree was known:
     their damage is named by the file that holds them. */
  for (vcdinfo_damage_run &r : c.runs)
    {
      const bool info = r.file == "INFO";
      if (!info && r.file != "ENTRIES")
        continue;
      r.file = svcd_like (obj->vcd_type) ? (info ? "/SVCD/INFO.SVD;1" : "/SVCD/ENTRIES.SVD;1")
                                         : (info ? "/VCD/INFO.VCD;1" : "/VCD/ENTRIES.VCD;1");
      for (const vcdinfo_tree_entry &e : tree.files)
        if (e.kind != VCDINFO_FILE_DIRECTORY && e.lsn <= r.lsn
            && uint64_t (r.lsn) < uint64_t (e.lsn) + vcdinfo::sectors_of (e.size))
          {
            r.file = e.path;
            break;
          }
    }

  const auto any = [obj] (std::initializer_list<const char *> paths) {
    for (const char *p : paths)
      if (has_path (obj, p))
        return true;
    return false;
  };
  if (!info_lost)
    {
      /* without the tree, the units are known but not their files */
      c.facts[VCDINFO_FACT_SEGMENTS] = vcdinf_get_num_segments (obj->info) == 0
                                         ? VCDINFO_FACT_ABSENT
                                       : c.facts[VCDINFO_FACT_FILES] != VCDINFO_FACT_KNOWN
                                         ? VCDINFO_FACT_INCOMPLETE
                                         : VCDINFO_FACT_KNOWN;
      c.facts[VCDINFO_FACT_PBC] = vcdinf_get_psd_size (obj->info) > 0 ? VCDINFO_FACT_KNOWN
                                                                      : VCDINFO_FACT_ABSENT;
      return;
    }
  /* Without INFO: no segment table, no PSD size, no offset multiplier;
     what the disc holds of them is lost, never guessed. */
  const bool files = c.facts[VCDINFO_FACT_FILES] != VCDINFO_FACT_KNOWN
                     && c.facts[VCDINFO_FACT_FILES] != VCDINFO_FACT_INCOMPLETE;
  c.facts[VCDINFO_FACT_SEGMENTS] = files || any ({ "/SEGMENT" }) ? VCDINFO_FACT_LOST
                                                                 : VCDINFO_FACT_ABSENT;
  c.facts[VCDINFO_FACT_PBC] = files
                                  || any ({ "/VCD/PSD.VCD;1", "/SVCD/PSD.SVD;1", "/VCD/LOT.VCD;1",
                                            "/SVCD/LOT.SVD;1" })
                                ? VCDINFO_FACT_LOST
                                : VCDINFO_FACT_ABSENT;
  if (obj->psd_x || obj->lot_x)
    {
      free (obj->psd_x);
      free (obj->lot_x);
      obj->psd_x = obj->lot_x = nullptr;
      obj->psd_x_size = 0;
      c.facts[VCDINFO_FACT_EXTENDED_PBC] = VCDINFO_FACT_LOST;
    }
}

/* "(sector 151)", "(sectors 152-183, 190)": where a fact's file is
   damaged beyond mending. */
std::string damaged_sectors (const vcdinfo_obj_t *obj, vcdinfo_fact_t fact)
{
  std::string out;
  unsigned sectors = 0;
  for (const vcdinfo_damage_run &r : vcdinfo::condition_of (obj).runs)
    {
      if (r.fact != fact || r.mended)
        continue;
      out += out.empty () ? "" : ", ";
      out += std::to_string (r.lsn);
      if (r.count > 1)
        out += "-" + std::to_string (r.lsn + lsn_t (r.count) - 1);
      sectors += r.count;
    }
  if (out.empty ())
    return out;
  return (sectors > 1 ? " (sectors " : " (sector ") + out + ")";
}

/* What each damaged fact means for the disc, in plain words. */
void report_fact (const vcdinfo_obj_t *obj, vcdinfo_fact_t fact, const char *consequence)
{
  const std::string where = damaged_sectors (obj, fact);
  if (where.empty ())
    vcd_log_warn ("%s cannot be found in the damaged file system: %s", vcdinfo_fact_name (fact),
                  consequence);
  else
    vcd_log_warn ("%s is damaged%s: %s", vcdinfo_fact_name (fact), where.c_str (), consequence);
}

} // namespace

namespace vcdinfo {

void report_damage (const vcdinfo_obj_t *obj, size_t from_run)
{
  /* the faults behind it, for those who ask (--verbose) */
  const std::vector<vcdinfo_damage_run> &runs = condition_of (obj).runs;
  for (size_t i = from_run; i < runs.size (); i++)
    {
      const vcdinfo_damage_run &r = runs[i];
      std::string faults;
      for (unsigned bit = 1; bit <= VCD_FAULT_UNREADABLE; bit <<= 1)
        if (r.faults & bit)
          faults += std::string (faults.empty () ? "" : ", ") + vcd_sector_fault_name (bit);
      if (r.count > 1)
        vcd_log_info ("%s: sectors %d-%d are damaged (%s)%s", r.file.c_str (), int (r.lsn),
                      int (r.lsn + lsn_t (r.count) - 1), faults.c_str (),
                      r.mended ? "; mended by their parity" : "");
      else
        vcd_log_info ("%s: sector %d is damaged (%s)%s", r.file.c_str (), int (r.lsn),
                      faults.c_str (), r.mended ? "; mended by its parity" : "");
    }
}

} // namespace vcdinfo

namespace {

/* The tracks the table of contents places past the end of the image (one
   cut short, or a cue sheet pointing past its BIN): each run of missing
   sectors noted against its track.  Nothing is read for it. */
void check_content (const vcdinfo_obj_t *obj)
{
  constexpr uint32_t FORM2_DATA_BYTES = 2324;
  const lsn_t end = obj->source ? cdio_get_disc_last_lsn (obj->source) : CDIO_INVALID_LSN;
  const track_t tracks = vcdinfo_get_num_tracks (obj);
  if (end == CDIO_INVALID_LSN || tracks == 0)
    return;
  bool whole = true;
  for (track_t t = 1; t <= tracks && t != VCDINFO_INVALID_TRACK; t++)
    {
      const lsn_t lsn = vcdinfo_get_track_lsn (obj, t);
      if (lsn == VCDINFO_NULL_LSN)
        continue;
      uint32_t sectors = vcdinfo_get_track_sect_count (obj, t);
      /* A track's file whose size counts the 2324 data bytes of its Form
         2 sectors (as some writers record it) claims fewer sectors than
         2048 a sector would. */
      vcdinfo_file_t f;
      if (vcdinfo_find_file_at (obj, lsn, &f) && f.kind != VCDINFO_FILE_DIRECTORY
          && f.size % FORM2_DATA_BYTES == 0 && f.size % vcdfmt::ISO_SECTOR_BYTES != 0)
        sectors = std::min (sectors, f.size / FORM2_DATA_BYTES);
      const std::string name = "track " + std::to_string (t);
      if (lsn >= end)
        {
          vcdinfo::note_missing (obj, VCDINFO_FACT_CONTENT, name, lsn,
                                 std::max<uint32_t> (sectors, 1));
          vcd_log_warn ("track %u lies past the end of the image (it starts at sector %d, the "
                        "image ends at sector %d): nothing of it can be read",
                        unsigned (t), int (lsn), int (end));
          whole = false;
        }
      else if (int64_t (lsn) + sectors > int64_t (end))
        {
          const uint32_t missing = uint32_t (int64_t (lsn) + sectors - end);
          vcdinfo::note_missing (obj, VCDINFO_FACT_CONTENT, name, end, missing);
          vcd_log_warn ("track %u is cut short: its last %u of %u sectors (%s) lie past the end of "
                        "the image",
                        unsigned (t), unsigned (missing), unsigned (sectors),
                        vcdinfo::play_time_text (missing).c_str ());
          whole = false;
        }
    }
  vcdinfo::set_fact (obj, VCDINFO_FACT_CONTENT,
                     whole ? VCDINFO_FACT_KNOWN : VCDINFO_FACT_INCOMPLETE);
}

void report_damage (const vcdinfo_obj_t *obj)
{
  vcdinfo::report_damage (obj, 0);
  const vcdinfo_condition &c = vcdinfo::condition_of (obj);
  if (c.facts[VCDINFO_FACT_VOLUME] == VCDINFO_FACT_LOST)
    report_fact (obj, VCDINFO_FACT_VOLUME, "the disc has no file system to read");
  else if (!damaged_sectors (obj, VCDINFO_FACT_VOLUME).empty ())
    vcd_log_warn ("the volume descriptor set is damaged%s: the primary volume descriptor is used",
                  damaged_sectors (obj, VCDINFO_FACT_VOLUME).c_str ());
  if (c.facts[VCDINFO_FACT_TYPE] == VCDINFO_FACT_RECONSTRUCTED)
    {
      const std::string what = std::string ("the disc type (") + vcdinfo_get_vcd_type_name (obj)
                               + ") is taken from " + c.type_from
                               + "; the album, the segment items and the playback control are lost";
      vcd_log_warn ("INFO is damaged%s: %s", damaged_sectors (obj, VCDINFO_FACT_TYPE).c_str (),
                    what.c_str ());
    }
  if (c.facts[VCDINFO_FACT_ENTRIES] == VCDINFO_FACT_RECONSTRUCTED)
    report_fact (obj, VCDINFO_FACT_ENTRIES, "chapters are taken from the CD table of contents");
  if (c.facts[VCDINFO_FACT_TRACKS] == VCDINFO_FACT_LOST)
    report_fact (obj, VCDINFO_FACT_TRACKS, "tracks are taken from the CD table of contents");
  if (c.facts[VCDINFO_FACT_EXTENDED_PBC] == VCDINFO_FACT_LOST
      && c.facts[VCDINFO_FACT_TYPE] != VCDINFO_FACT_RECONSTRUCTED)
    report_fact (obj, VCDINFO_FACT_EXTENDED_PBC, "its lists are left out");
  if (c.facts[VCDINFO_FACT_SEARCH] == VCDINFO_FACT_LOST)
    report_fact (obj, VCDINFO_FACT_SEARCH, "left out");
  if (c.facts[VCDINFO_FACT_SCANDATA] == VCDINFO_FACT_LOST)
    report_fact (obj, VCDINFO_FACT_SCANDATA, "left out");
}

/* The volume descriptors after the primary one, through the set's
   terminator: checked like every control sector (a damaged one is noted;
   the primary descriptor alone is what the reader takes). */
void check_descriptor_set (const vcdinfo_obj_t *obj)
{
  constexpr lsn_t MAX_DESCRIPTORS = 16;
  uint8_t sector[vcdfmt::ISO_SECTOR_BYTES];
  for (lsn_t lsn = ISO_PVD_SECTOR + 1; lsn <= ISO_PVD_SECTOR + MAX_DESCRIPTORS; lsn++)
    if (vcdinfo::read_checked (obj, sector, lsn, 1, VCDINFO_FACT_VOLUME, VOLUME_DESCRIPTOR).lost > 0
        || sector[0] == ISO_VD_END)
      return;
}

vcdinfo_open_return_t open_source (ObjPtr &obj, char *source_name[], driver_id_t driver_id,
                                   const char access_mode[])
{
  if (!*source_name && driver_id == DRIVER_UNKNOWN)
    {
      /* Drives of any file system whose disc libcdio analyses as a Video
         CD, Super Video CD or China Video Disc (one suffices). */
      const cdio_fs_anal_t caps = CDIO_FS_UNKNOWN | CDIO_FS_ANAL_VCD_ANY;
      driver_id_t found = DRIVER_DEVICE;
      char **devices = cdio_get_devices_with_cap_ret (nullptr, caps, true, &found);
      if (!devices || !devices[0])
        {
          cdio_free_device_list (devices);
          return VCDINFO_OPEN_FAILED;
        }
      *source_name = strdup (devices[0]);
      driver_id = found;
      cdio_free_device_list (devices);
    }

  if (!vcdinf_check_source (*source_name))
    return VCDINFO_OPEN_FAILED;
  obj->source = cdio_open (*source_name, driver_id);
  if (!obj->source)
    return VCDINFO_OPEN_FAILED;
  if (access_mode)
    cdio_set_arg (obj->source, "access-mode", access_mode);
  if (!*source_name)
    {
      *source_name = cdio_get_default_device (obj->source);
      if (!*source_name)
        return VCDINFO_OPEN_FAILED;
    }

  /* Sector 16, checked: a damaged volume descriptor leaves the disc
     without its file system, not without its tracks. */
  const vcdinfo::CheckedRead pvd = vcdinfo::read_checked (obj.get (), &obj->pvd, ISO_PVD_SECTOR, 1,
                                                          VCDINFO_FACT_VOLUME, VOLUME_DESCRIPTOR);
  bool volume = pvd.lost == 0;
  if (volume && pvd.mended == 0)
    {
      if (!iso9660_fs_read_pvd (obj->source, &obj->pvd))
        return VCDINFO_OPEN_FAILED;
    }
  else if (volume)
    {
      /* ISO 9660 8.4.1 and 8.4.2 on the mended copy */
      Bytes view (&obj->pvd, sizeof obj->pvd);
      volume = view.u8 (0) == ISO_VD_PRIMARY && view.equals (1, ISO_STANDARD_ID, 5);
    }
  if (!volume)
    memset (&obj->pvd, 0, sizeof obj->pvd);
  else
    check_descriptor_set (obj.get ());
  vcdinfo::set_fact (obj.get (), VCDINFO_FACT_VOLUME,
                     volume ? VCDINFO_FACT_KNOWN : VCDINFO_FACT_LOST);
  obj->has_xa = Bytes (&obj->pvd, sizeof obj->pvd)
                  .equals (ISO_XA_MARKER_OFFSET, ISO_XA_MARKER_STRING, sizeof ISO_XA_MARKER_STRING);

  /* INFO: a sound sector says the type or that the disc is none; a
     damaged one leaves the type to what survives. */
  const bool info_lost = vcdinfo::read_checked (obj.get (), obj->info, vcdfmt::INFO_VCD_SECTOR, 1,
                                                VCDINFO_FACT_TYPE, "INFO")
                           .lost
                         > 0;
  if (!info_lost)
    {
      if (!detect_type (obj->info, obj.get ()))
        return VCDINFO_OPEN_NOT_VCD;
      vcdinfo::set_fact (obj.get (), VCDINFO_FACT_TYPE, VCDINFO_FACT_KNOWN);
    }
  else if (!rebuild_type (obj.get ()))
    {
      /* Nothing says this is a Video CD: what the checks of a disc that
         is none say. */
      if (!volume && !iso9660_fs_read_pvd (obj->source, &obj->pvd))
        return VCDINFO_OPEN_FAILED;
      read_info (obj->source, obj->info, obj.get ());
      return VCDINFO_OPEN_NOT_VCD;
    }
  const vcdinfo_fact_state_t info_state = info_lost ? VCDINFO_FACT_LOST : VCDINFO_FACT_KNOWN;
  vcdinfo::set_fact (obj.get (), VCDINFO_FACT_ALBUM, info_state);

  /* ENTRIES: without it, every track is one chapter. */
  if (vcdinfo::read_checked (obj.get (), obj->entries, vcdfmt::ENTRIES_VCD_SECTOR, 1,
                             VCDINFO_FACT_ENTRIES, "ENTRIES")
        .lost
      > 0)
    vcdinfo::set_fact (obj.get (), VCDINFO_FACT_ENTRIES, VCDINFO_FACT_RECONSTRUCTED);
  else if (!entries_signature_known (obj->entries))
    return VCDINFO_OPEN_NOT_VCD;
  else
    vcdinfo::set_fact (obj.get (), VCDINFO_FACT_ENTRIES, VCDINFO_FACT_KNOWN);

  obj->source_name = strdup (*source_name);
  if (!obj->source_name)
    return VCDINFO_OPEN_FAILED;

  const bool svcd = obj->vcd_type == VCD_TYPE_SVCD || obj->vcd_type == VCD_TYPE_HQVCD;
  if (svcd && !load_tracks_svd (obj.get ()))
    return VCDINFO_OPEN_FAILED;
  if (!load_segment_table (obj.get ()))
    return VCDINFO_OPEN_FAILED;
  if (obj->vcd_type == VCD_TYPE_VCD2 && !load_extended_pbc (obj.get ()))
    return VCDINFO_OPEN_FAILED;
  if (svcd && !load_search_dat (obj.get ()))
    return VCDINFO_OPEN_FAILED;
  if (!load_scandata (obj.get ()))
    return VCDINFO_OPEN_FAILED;
  settle_facts (obj.get (), info_lost);
  report_damage (obj.get ());
  check_content (obj.get ());
  return VCDINFO_OPEN_FOUND;
}

/* Signature, version and system profile tag of INFO, and the type each
   combination means. */
struct TypeRule {
  const char *signature;
  int version; /* -1: any */
  int tag;     /* -1: any */
  vcd_type_t type;
  const char *warning; /* NULL, or a format with the tag or the version */
  bool shows_version;
};

constexpr TypeRule TYPE_RULES[] = {
  { vcdfmt::SIG_VIDEO_CD, 1, 0, VCD_TYPE_VCD, nullptr, false },
  { vcdfmt::SIG_VIDEO_CD, 1, 1, VCD_TYPE_VCD11, nullptr, false },
  { vcdfmt::SIG_VIDEO_CD, 1, -1, VCD_TYPE_VCD11,
    "INFO.VCD: unexpected system profile tag %d encountered, assuming VCD 1.1", false },
  { vcdfmt::SIG_VIDEO_CD, 2, 0, VCD_TYPE_VCD2, nullptr, false },
  { vcdfmt::SIG_VIDEO_CD, 2, -1, VCD_TYPE_VCD2,
    "INFO.VCD: unexpected system profile tag %d encountered", false },
  { vcdfmt::SIG_VIDEO_CD, -1, -1, VCD_TYPE_VCD2,
    "unexpected VCD version %d encountered -- assuming VCD 2.0", true },
  { vcdfmt::SIG_SUPERVCD, 1, 0, VCD_TYPE_SVCD, nullptr, false },
  { vcdfmt::SIG_SUPERVCD, 1, -1, VCD_TYPE_SVCD,
    "INFO.SVD: unexpected system profile tag value %d -- assuming SVCD", false },
  { vcdfmt::SIG_SUPERVCD, -1, -1, VCD_TYPE_SVCD,
    "INFO.SVD: unexpected version value %d seen  -- still assuming SVCD", true },
  { vcdfmt::SIG_HQ_VCD, 1, 1, VCD_TYPE_HQVCD, nullptr, false },
  { vcdfmt::SIG_HQ_VCD, 1, -1, VCD_TYPE_HQVCD,
    "INFO.SVD: unexpected system profile tag value -- assuming hqvcd", false },
  { vcdfmt::SIG_HQ_VCD, -1, -1, VCD_TYPE_HQVCD,
    "INFO.SVD: unexpected version value %d seen -- still assuming HQVCD", true },
};

} // namespace

extern "C" {

bool vcdinf_read_sectors (CdIo_t *p_cdio, void *buf, lsn_t lsn, uint32_t count)
{
  if (count == 0)
    return true;
  /* A read that runs past the end of the disc is shortened to it. */
  lsn_t last = cdio_get_disc_last_lsn (p_cdio);
  if (last != CDIO_INVALID_LSN)
    {
      if (lsn < 0 || lsn > last)
        return false;
      count = std::min<uint32_t> (count, uint32_t (last - lsn + 1));
    }
  return cdio_read_mode2_sectors (p_cdio, buf, lsn, false, count) == DRIVER_OP_SUCCESS;
}

bool read_pvd (CdIo_t *p_cdio, iso9660_pvd_t *p_pvd)
{
  if (cdio_read_mode2_sector (p_cdio, p_pvd, ISO_PVD_SECTOR, false) != DRIVER_OP_SUCCESS)
    {
      vcd_log_error ("error reading PVD sector (%d)", ISO_PVD_SECTOR);
      return false;
    }
  /* ISO 9660 8.4.1 and 8.4.2: descriptor type, then the standard id. */
  Bytes pvd (p_pvd, sizeof *p_pvd);
  if (pvd.u8 (0) != ISO_VD_PRIMARY)
    {
      vcd_log_error ("unexpected PVD type %d", pvd.u8 (0));
      return false;
    }
  if (!pvd.equals (1, ISO_STANDARD_ID, 5))
    {
      vcd_log_error ("unexpected ID encountered (expected `CD001', got `%.5s'",
                     reinterpret_cast<const char *> (pvd.span (1, 5)));
      return false;
    }
  return true;
}

bool read_info (CdIo_t *p_cdio, void *p_buf, vcdinfo_obj_t *obj)
{
  if (cdio_read_mode2_sector (p_cdio, p_buf, vcdfmt::INFO_VCD_SECTOR, false) != DRIVER_OP_SUCCESS)
    {
      vcd_log_error ("error reading Info sector (%d)", vcdfmt::INFO_VCD_SECTOR);
      return false;
    }
  return detect_type (p_buf, obj);
}

bool read_entries (CdIo_t *p_cdio, void *p_buf)
{
  if (cdio_read_mode2_sector (p_cdio, p_buf, vcdfmt::ENTRIES_VCD_SECTOR, false)
      != DRIVER_OP_SUCCESS)
    {
      vcd_log_error ("error reading Entries sector (%d)", vcdfmt::ENTRIES_VCD_SECTOR);
      return false;
    }
  return entries_signature_known (p_buf);
}

vcd_type_t vcd_files_info_detect_type (const void *info_buf)
{
  vcd_assert_or_return (info_buf != NULL, VCD_TYPE_INVALID);
  Bytes info (info_buf, SECTOR);
  const int version = int (info.u8 (vcdfmt::VERSION));
  const int tag = int (info.u8 (vcdfmt::SYS_PROFILE_TAG));
  for (const TypeRule &rule : TYPE_RULES)
    {
      if (!info.equals (vcdfmt::SIGNATURE, rule.signature, vcdfmt::SIG_BYTES)
          || (rule.version >= 0 && rule.version != version) || (rule.tag >= 0 && rule.tag != tag))
        continue;
      if (rule.warning)
        vcd_log (VCD_LOG_WARN, rule.warning, rule.shows_version ? version : tag);
      return rule.type;
    }
  vcd_log_warn ("INFO.SVD: signature not found");
  return VCD_TYPE_INVALID;
}

const char *vcdinfo_get_type_name (vcd_type_t type)
{
  static const char *const names[] = {
    "INVALID", "VCD 1.0", "VCD 1.1", "VCD 2.0", "SVCD", "HQVCD"
  };
  unsigned t = static_cast<unsigned> (type);
  return t < sizeof names / sizeof names[0] ? names[t] : "????";
}

vcdinfo_open_return_t vcdinfo_open (vcdinfo_obj_t **obj_out, char *source_name[],
                                    driver_id_t driver_id, const char access_mode[])
{
  char *no_name = nullptr;
  if (!source_name)
    source_name = &no_name;
  ObjPtr obj (static_cast<vcdinfo_obj_t *> (calloc (1, sizeof (vcdinfo_obj_t))));
  if (!obj)
    return VCDINFO_OPEN_FAILED;
  vcdinfo_open_return_t result = open_source (obj, source_name, driver_id, access_mode);
  free (no_name);
  if (result == VCDINFO_OPEN_FOUND && obj_out)
    *obj_out = obj.release ();
  return result;
}

bool vcdinfo_read_psd (vcdinfo_obj_t *obj)
{
  if (!obj || !obj->source)
    return false;
  uint32_t psd_size = vcdinf_get_psd_size (obj->info);
  if (psd_size == 0)
    return false;
  if (psd_size > vcdfmt::MAX_PSD_BYTES)
    {
      vcd_log_error ("weird psd size (%u) -- aborting", psd_size);
      return false;
    }
  free (obj->lot);
  free (obj->psd);
  vcdinfo::layout_of (obj).generation++;
  obj->lot = sector_buffer (vcdfmt::LOT_SECTORS).release ();
  obj->psd = static_cast<uint8_t *> (calloc (vcdinf_psd_buffer_bytes (psd_size), 1));
  if (!obj->lot || !obj->psd)
    return false;
  /* Checked: a damaged LOT or PSD is lost as a whole, never guessed. */
  const size_t runs = vcdinfo::condition_of (obj).runs.size ();
  const lsn_t last = cdio_get_disc_last_lsn (obj->source);
  const uint32_t psd_sectors = vcdfmt::ceil_div (psd_size, SECTOR);
  if (last == CDIO_INVALID_LSN || last <= lsn_t (vcdfmt::LOT_VCD_SECTOR))
    return false;
  const char *lot_name = svcd_like (obj->vcd_type) ? "/SVCD/LOT.SVD;1" : "/VCD/LOT.VCD;1";
  const char *psd_name = svcd_like (obj->vcd_type) ? "/SVCD/PSD.SVD;1" : "/VCD/PSD.VCD;1";
  bool lost = vcdinfo::read_checked (obj, obj->lot, vcdfmt::LOT_VCD_SECTOR, vcdfmt::LOT_SECTORS,
                                     VCDINFO_FACT_PBC, lot_name)
                .lost
              > 0;
  if (!lost)
    {
      /* what the disc holds of the PSD, as the reads have always been cut */
      const uint32_t on_disc = last <= lsn_t (vcdfmt::PSD_VCD_SECTOR)
                                 ? 0
                                 : std::min<uint32_t> (psd_sectors,
                                                       uint32_t (last - vcdfmt::PSD_VCD_SECTOR));
      if (on_disc == 0)
        return false;
      lost = vcdinfo::read_checked (obj, obj->psd, vcdfmt::PSD_VCD_SECTOR, on_disc,
                                    VCDINFO_FACT_PBC, psd_name)
               .lost
             > 0;
    }
  if (lost)
    {
      vcdinfo::report_damage (obj, runs);
      vcd_log_warn ("%s is damaged%s: its lists are left out", vcdinfo_fact_name (VCDINFO_FACT_PBC),
                    damaged_sectors (obj, VCDINFO_FACT_PBC).c_str ());
      vcdinfo::set_fact (obj, VCDINFO_FACT_PBC, VCDINFO_FACT_LOST);
      free (obj->lot);
      free (obj->psd);
      obj->lot = obj->psd = nullptr;
      return false;
    }
  /* a PSD the disc holds only in part (an image cut short) */
  const uint32_t on_disc = std::min<uint32_t> (psd_sectors,
                                               uint32_t (last - vcdfmt::PSD_VCD_SECTOR));
  vcdinfo::note_missing (obj, VCDINFO_FACT_PBC, psd_name, lsn_t (vcdfmt::PSD_VCD_SECTOR + on_disc),
                         psd_sectors - on_disc);
  vcdinfo::report_damage (obj, runs);
  vcdinfo::set_fact (obj, VCDINFO_FACT_PBC,
                     on_disc < psd_sectors ? VCDINFO_FACT_INCOMPLETE : VCDINFO_FACT_KNOWN);
  return true;
}

bool vcdinfo_init (vcdinfo_obj_t *obj)
{
  if (!obj)
    return false;
  memset (obj, 0, sizeof *obj);
  return cdio_init ();
}

bool vcdinfo_close (vcdinfo_obj_t *obj)
{
  if (!obj)
    return true;
  vcdinf_forget_files (obj);
  vcdinf_free_offset_list (obj->offset_list);
  vcdinf_free_offset_list (obj->offset_x_list);
  for (void *p : { (void *) obj->seg_sector_counts, (void *) obj->lot, (void *) obj->lot_x,
                   (void *) obj->psd_x, (void *) obj->psd, (void *) obj->scandata_buf,
                   (void *) obj->tracks_buf, (void *) obj->search_buf, (void *) obj->source_name })
    free (p);
  if (obj->source)
    cdio_destroy (obj->source);
  memset (obj, 0, sizeof *obj);
  free (obj);
  return true;
}

} // extern "C"
