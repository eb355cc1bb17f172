/* Whole images through libcdio's BIN/CUE driver and the reader: the input
   (image_seed.h) becomes a cue sheet and a sparse BIN in memory-backed
   files (/dev/shm), which the reader opens like any image; then every
   query, the layout queries and the playback-control visit run on what
   it found. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cdio/logging.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "image_seed.h"
#include "info.h"
#include "layout.h"
#include "logging.h"

namespace {

/* The largest BIN a fuzz input makes: 80000 sectors (188 MB, sparse in
   memory: only the sectors of records are written). */
constexpr uint32_t MAX_SECTORS = 80000;

void quiet (vcd_log_level, const char[]) {}
void quiet_cdio (cdio_log_level_t, const char[]) {}

struct Files {
  std::string dir, cue, bin;
  Files ()
  {
    char templ[] = "/dev/shm/strand-fuzz-image-XXXXXX";
    const char *made = mkdtemp (templ);
    if (!made)
      {
        char fallback[] = "/tmp/strand-fuzz-image-XXXXXX";
        made = mkdtemp (fallback);
      }
    dir = made ? made : "/tmp";
    cue = dir + "/image.cue";
    bin = dir + "/image.bin";
  }
  ~Files ()
  {
    unlink (cue.c_str ());
    unlink (bin.c_str ());
    rmdir (dir.c_str ());
  }
};

unsigned le16 (const uint8_t *p) { return unsigned (p[0]) | unsigned (p[1]) << 8; }
uint32_t le32 (const uint8_t *p) { return le16 (p) | uint32_t (le16 (p + 2)) << 16; }

bool write_image (const Files &files, const uint8_t *data, size_t size)
{
  if (size < 2)
    return false;
  const size_t cue_len = std::min<size_t> (le16 (data), size - 2);
  std::string cue (reinterpret_cast<const char *> (data + 2), cue_len);
  for (size_t at; (at = cue.find ("$BIN")) != std::string::npos;)
    cue.replace (at, 4, files.bin);
  size_t pos = 2 + cue_len;
  uint32_t sectors = pos + 4 <= size ? le32 (data + pos) : 0;
  pos += 4;
  sectors = std::min (sectors, MAX_SECTORS);

  FILE *c = fopen (files.cue.c_str (), "wb");
  if (!c)
    return false;
  fwrite (cue.data (), 1, cue.size (), c);
  fclose (c);

  const int fd = open (files.bin.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0)
    return false;
  bool ok = ftruncate (fd, off_t (sectors) * off_t (image_seed::RAW_SECTOR)) == 0;
  uint8_t raw[image_seed::RAW_SECTOR];
  while (ok && pos + 7 <= size)
    {
      const uint32_t sector = le32 (data + pos);
      const size_t len = std::min<size_t> (
        { le16 (data + pos + 4), image_seed::RAW_SECTOR, size - pos - 7 });
      memset (raw, data[pos + 6], sizeof raw);
      pos += 7;
      memcpy (raw, data + pos, len);
      if (sector < sectors)
        ok = pwrite (fd, raw, sizeof raw, off_t (sector) * off_t (image_seed::RAW_SECTOR))
             == ssize_t (sizeof raw);
      pos += len;
    }
  close (fd);
  return ok;
}

void query_lists (vcdinfo_obj_t *obj, bool extended)
{
  vcdinfo_visit_lot (obj, extended);
  CdioList_t *list = extended ? vcdinfo_get_offset_x_list (obj) : vcdinfo_get_offset_list (obj);
  for (CdioListNode_t *n = list ? _cdio_list_begin (list) : nullptr; n;
       n = _cdio_list_node_next (n))
    {
      auto *ofs = static_cast<vcdinfo_psd_offset_t *> (_cdio_list_node_data (n));
      vcdinfo_offset_description (obj, ofs->offset, extended);
      vcdinfo_lid_get_itemid (obj, ofs->lid);
      vcdinfo_get_return_offset (obj, ofs->lid);
      vcdinfo_selection_get_lid (obj, ofs->lid, 1);
      vcdinfo_get_multi_default_lid (obj, ofs->lid, 300);
    }
  uint32_t damaged;
  const unsigned n = vcdinfo_get_num_descriptors (obj, extended, &damaged);
  vcdinfo_descriptor_t d;
  for (unsigned i = 0; i < n; i++)
    if (vcdinfo_get_descriptor (obj, extended, i, &d))
      vcdinfo_find_descriptor (obj, extended, d.next_offset, &d);
}

void query (vcdinfo_obj_t *obj)
{
  for (char *s : { vcdinfo_get_system_id (obj), vcdinfo_get_publisher_id (obj),
                   vcdinfo_get_preparer_id (obj), vcdinfo_get_application_id (obj) })
    free (s);
  vcdinfo_get_volume_id (obj);
  vcdinfo_get_album_id (obj);
  const unsigned files = vcdinfo_get_num_files (obj);
  vcdinfo_file_t f;
  for (unsigned i = 0; i < files; i++)
    if (vcdinfo_get_file (obj, i, &f))
      vcdinfo_find_file (obj, f.path, &f);
  const track_t tracks = vcdinfo_get_num_tracks (obj);
  for (track_t t = 0; t <= tracks && t < 100; t++)
    {
      vcdinfo_get_track_sect_count (obj, t);
      vcdinfo_get_track_size (obj, t);
      vcdinfo_get_track_audio_type (obj, t);
      vcdinfo_track_layout_t l;
      vcdinfo_get_track_layout (obj, t, &l);
    }
  const unsigned entries = vcdinfo_get_num_entries (obj);
  for (unsigned e = 0; e < entries; e++)
    {
      vcdinfo_get_entry_sect_count (obj, e);
      vcdinfo_lsn_get_entry (obj, vcdinfo_get_entry_lsn (obj, e));
    }
  const unsigned units = vcdinfo_get_num_segments (obj);
  for (unsigned u = 0; u < units; u++)
    {
      vcdinfo_get_seg_sector_count (obj, u);
      vcdinfo_get_video_type_name (obj, u);
      vcdinfo_get_ogt_name (obj, u);
    }
  const unsigned items = vcdinfo_get_num_segment_items (obj);
  vcdinfo_segment_layout_t s;
  for (unsigned i = 0; i < items && i < 16; i++)
    vcdinfo_get_segment_layout (obj, i, &s);
  vcdinfo_info_facts_t facts;
  vcdinfo_get_info_facts (obj, &facts);
  vcdinfo_tracks_svd_facts_t tracks_svd;
  vcdinfo_get_tracks_svd_facts (obj, &tracks_svd);
  vcdinfo_search_dat_facts_t search_dat;
  vcdinfo_get_search_dat_facts (obj, &search_dat);
  if (vcdinfo_read_psd (obj))
    query_lists (obj, false);
  if (vcdinfo_get_psd_x (obj))
    query_lists (obj, true);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  static Files files;
  vcd_log_install_handler (quiet);
  cdio_log_set_handler (quiet_cdio);
  if (!write_image (files, data, size))
    return 0;
  char *name = strdup (files.cue.c_str ());
  vcdinfo_obj_t *obj = nullptr;
  const vcdinfo_open_return_t result = vcdinfo_open (&obj, &name, DRIVER_UNKNOWN, nullptr);
  /* STRAND_FUZZ_VERBOSE shows what each input opened as */
  static const bool verbose = getenv ("STRAND_FUZZ_VERBOSE") != nullptr;
  if (verbose)
    fprintf (stderr, "open: %d, %s, %u files, %u tracks\n", int (result),
             obj ? vcdinfo_get_vcd_type_name (obj) : "-", obj ? vcdinfo_get_num_files (obj) : 0,
             obj ? unsigned (vcdinfo_get_num_tracks (obj)) : 0);
  if (result == VCDINFO_OPEN_FOUND)
    {
      query (obj);
      vcdinfo_close (obj);
    }
  free (name);
#if defined(__SANITIZE_ADDRESS__)
  /* STRAND_FUZZ_LEAKS names the first input that leaks */
  static const bool leaks = getenv ("STRAND_FUZZ_LEAKS") != nullptr;
  static unsigned runs = 0;
  runs++;
  if (leaks && __lsan_do_recoverable_leak_check ())
    {
      fprintf (stderr, "input %u leaks\n", runs);
      FILE *c = fopen ("/tmp/strand-fuzz-leak.input", "wb");
      if (c)
        {
          fwrite (data, 1, size, c);
          fclose (c);
        }
      abort ();
    }
#endif
  return 0;
}
