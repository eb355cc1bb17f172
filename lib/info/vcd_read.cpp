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

#include "info.h"
#include "info_private.h"
#include "layout_private.h"
#include "list_iter.h"
#include "logging.h"
#include "record_ptr.h"
#include "vcd_format.h"

namespace {

using vcdinfo::Bytes;
constexpr unsigned SECTOR = vcdfmt::ISO_SECTOR_BYTES;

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

/* Reads a file's sectors into a new buffer of at least `min_sectors'
   sectors (plus `extra' zero bytes); null on a failed read. */
Buffer load_file (CdIo_t *cdio, const FileRecord *st, uint32_t min_sectors = 0, size_t extra = 0)
{
  uint32_t n = sectors_on_disc (cdio, st);
  if (n == 0 && st->secsize > 0)
    return nullptr; /* starts past the end of the disc */
  Buffer buf = sector_buffer (std::max (n, min_sectors), extra);
  if (!buf || (n > 0 && !vcdinf_read_sectors (cdio, buf.get (), st->lsn, n)))
    return nullptr;
  return buf;
}

lsn_t msf_bytes_to_lsn (const uint8_t *p)
{
  msf_t msf = { p[0], p[1], p[2] };
  return cdio_msf_to_lsn (&msf);
}

/* Step 9, SVCD and HQ-VCD: the MPEGAV folder and TRACKS.SVD. */
bool load_tracks_svd (vcdinfo_obj_t *obj)
{
  CdIo_t *cdio = obj->source;
  if (StatPtr mpegav = file_stat (obj, vcdfmt::names::DIR_MPEGAV, true))
    vcd_log_warn ("non compliant /MPEGAV folder detected!");
  StatPtr st = file_stat (obj, vcdfmt::names::SVCD_TRACKS);
  if (!st)
    return true;
  if (st->size != SECTOR)
    vcd_log_warn ("TRACKS.SVD filesize != %d!", SECTOR);
  Buffer buf = sector_buffer (1);
  if (!buf || cdio_read_mode2_sector (cdio, buf.get (), st->lsn, false) != DRIVER_OP_SUCCESS)
    return false;
  obj->tracks_buf = buf.release ();
  return true;
}

/* Step 11, SVCD and HQ-VCD: TRACKS.SVD reported, SEARCH.DAT loaded. */
bool load_search_dat (vcdinfo_obj_t *obj)
{
  CdIo_t *cdio = obj->source;
  if (StatPtr st = file_stat (obj, vcdfmt::names::SVCD_TRACKS))
    vcd_log_debug ("found TRACKS.SVD signature at sector %lu", (unsigned long) st->lsn);
  else
    vcd_log_warn ("mandatory /SVCD/TRACKS.SVD not found!");

  StatPtr st = file_stat (obj, vcdfmt::names::SVCD_SEARCH);
  if (!st)
    {
      vcd_log_warn ("mandatory /SVCD/SEARCH.DAT not found!");
      return true;
    }
  vcd_log_debug ("found SEARCH.DAT at sector %lu", (unsigned long) st->lsn);
  Buffer buf = load_file (cdio, st.get ());
  if (!buf)
    return false;
  /* The scan-point count decides how much a reader of the table may
     touch; a file shorter than that is re-read into a buffer that holds
     the whole table. */
  Bytes view (buf.get (), size_t (st->secsize) * SECTOR);
  uint32_t needed = vcdfmt::search::bytes (view.be16 (vcdfmt::search::SCAN_POINTS));
  if (needed > st->size)
    {
      vcd_log_warn (
        "number of scanpoints leads to bigger size than file size of SEARCH.DAT! -- rereading");
      buf = load_file (cdio, st.get (), vcdfmt::ceil_div (needed, SECTOR));
      if (!buf)
        return false;
    }
  obj->search_buf = buf.release ();
  return true;
}

/* Step 11 for VCD 2.0: the extended PSD and LOT. */
bool load_extended_pbc (vcdinfo_obj_t *obj)
{
  CdIo_t *cdio = obj->source;
  if (StatPtr st = file_stat (obj, vcdfmt::names::EXT_PSD_X))
    {
      vcd_log_debug ("found /EXT/PSD_X.VCD at sector %lu", (unsigned long) st->lsn);
      uint32_t n = sectors_on_disc (cdio, st.get ());
      Buffer buf = load_file (cdio, st.get (), 0, SECTOR);
      if (!buf)
        return false;
      /* The visit trusts psd_x_size as the buffer's length. */
      obj->psd_x_size = std::min<uint32_t> (st->size, n * SECTOR);
      obj->psd_x = buf.release ();
    }
  if (StatPtr st = file_stat (obj, vcdfmt::names::EXT_LOT_X))
    {
      vcd_log_debug ("found /EXT/LOT_X.VCD at sector %lu", (unsigned long) st->lsn);
      if (st->size != vcdfmt::LOT_BYTES)
        vcd_log_warn ("LOT_X.VCD size != 65536");
      Buffer buf = load_file (cdio, st.get (), vcdfmt::LOT_SECTORS);
      if (!buf)
        return false;
      /* LIDs beyond a short file have no list. */
      uint32_t have = std::min<uint32_t> (st->size, sectors_on_disc (cdio, st.get ()) * SECTOR);
      if (have < vcdfmt::LOT_BYTES)
        memset (buf.get () + have, 0xFF, vcdfmt::LOT_BYTES - have);
      obj->lot_x = buf.release ();
    }
  return true;
}

bool load_scandata (vcdinfo_obj_t *obj)
{
  StatPtr st = file_stat (obj, vcdfmt::names::EXT_SCANDATA);
  if (!st)
    return true;
  vcd_log_debug ("found /EXT/SCANDATA.DAT at sector %u", (unsigned) st->lsn);
  Buffer buf = load_file (obj->source, st.get ());
  if (!buf)
    return false;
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
  if (units == 0)
    return true;
  std::vector<vcdinfo::SegmentFile> files;
  for (const vcdinfo_tree_entry *e :
       vcdinfo::directory_entries (obj, std::string ("/") + vcdfmt::names::DIR_SEGMENT))
    files.push_back ({ e->lsn, vcdinfo::sectors_of (e->size), e->kind == VCDINFO_FILE_DIRECTORY });
  vcdinfo::walk_segments (obj->info, units, files, obj->seg_sector_counts);
  return true;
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

  if (!iso9660_fs_read_pvd (obj->source, &obj->pvd))
    return VCDINFO_OPEN_FAILED;
  obj->has_xa = Bytes (&obj->pvd, sizeof obj->pvd)
                  .equals (ISO_XA_MARKER_OFFSET, ISO_XA_MARKER_STRING, sizeof ISO_XA_MARKER_STRING);

  if (!read_info (obj->source, obj->info, obj.get ()) || obj->vcd_type == VCD_TYPE_INVALID
      || !read_entries (obj->source, obj->entries))
    return VCDINFO_OPEN_NOT_VCD;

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
  obj->vcd_type = vcd_files_info_detect_type (p_buf);
  if (obj->vcd_type == VCD_TYPE_INVALID)
    {
      vcd_log_error ("unknown ID encountered -- maybe not a proper (S)VCD?");
      return false;
    }
  vcd_log_debug ("%s detected", vcdinfo_get_type_name (obj->vcd_type));
  return true;
}

bool read_entries (CdIo_t *p_cdio, void *p_buf)
{
  if (cdio_read_mode2_sector (p_cdio, p_buf, vcdfmt::ENTRIES_VCD_SECTOR, false)
      != DRIVER_OP_SUCCESS)
    {
      vcd_log_error ("error reading Entries sector (%d)", vcdfmt::ENTRIES_VCD_SECTOR);
      return false;
    }
  Bytes entries (p_buf, SECTOR);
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
  if (!vcdinf_read_sectors (obj->source, obj->lot, vcdfmt::LOT_VCD_SECTOR, vcdfmt::LOT_SECTORS))
    return false;
  return vcdinf_read_sectors (obj->source, obj->psd, vcdfmt::PSD_VCD_SECTOR,
                              vcdfmt::ceil_div (psd_size, SECTOR));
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
