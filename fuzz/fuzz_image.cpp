/* Whole images through libcdio's BIN/CUE and NRG drivers and the reader:
   the input (image_seed.h) becomes a cue sheet and a sparse BIN, or a
   sparse NRG with its chunk list and footer, in memory-backed files
   (/dev/shm), which the reader opens like any image; then every query,
   the layout queries and the playback-control visit run on what it
   found. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <cdio/logging.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "image_seed.h"
#include "info.h"
#include "condition.h"
#include "layout.h"
#include "logging.h"

namespace {

/* The largest image a fuzz input makes: 80000 sectors (188 MB, sparse in
   memory: only the sectors of records are written). */
constexpr uint32_t MAX_SECTORS = 80000;

void quiet (vcd_log_level, const char[]) {}

using image_seed::le16;

uint32_t be32 (const uint8_t *p)
{
  return uint32_t (p[0]) << 24 | uint32_t (p[1]) << 16 | uint32_t (p[2]) << 8 | p[3];
}

void put_be32 (uint8_t *p, uint32_t v)
{
  for (int i = 0; i < 4; i++)
    p[i] = uint8_t (v >> (24 - 8 * i));
}
void quiet_cdio (cdio_log_level_t, const char[]) {}

struct Files {
  std::string dir, cue, bin, nrg;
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
    nrg = dir + "/image.nrg";
  }
  ~Files ()
  {
    unlink (cue.c_str ());
    unlink (bin.c_str ());
    unlink (nrg.c_str ());
    rmdir (dir.c_str ());
  }
};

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
  /* what a damaged disc still says */
  vcdinfo_is_damaged (obj);
  for (unsigned f = 0; f < VCDINFO_FACT_COUNT; f++)
    vcdinfo_fact_state_name (vcdinfo_get_fact_state (obj, vcdinfo_fact_t (f)));
  vcdinfo_damage_t d;
  for (unsigned n = 0; vcdinfo_get_damage (obj, n, &d); n++)
    if (!d.file || d.count == 0)
      abort ();
  track_t t;
  lsn_t lsn;
  for (unsigned n = 0; vcdinfo_get_chapter (obj, n, &t, &lsn) && n < 600; n++)
    ;
}

} // namespace

/* libFuzzer's own mutation, where it is linked. */
extern "C" size_t LLVMFuzzerMutate (uint8_t *data, size_t size, size_t max_size)
  __attribute__ ((weak));

namespace {

const char *const NRG_IDS[] = { "CUEX", "CUES", "DAOX", "DAOI", "ETNF", "ETN2",
                                "SINF", "MTYP", "CDTX", "END!", "NER5", "NERO" };

/* One edit of an NRG input's chunk list (image_seed.h): a chunk's id, its
   length or a byte of it, the footer's offset, or a chunk repeated. */
size_t mutate_chunks (uint8_t *data, size_t size, size_t max_size, std::mt19937 &rng)
{
  const size_t header = 2 + std::min<size_t> (le16 (data), size - 2);
  if (header < 14 + 8)
    return size;
  /* the chunks' starts */
  std::vector<size_t> chunks;
  for (size_t at = 14; at + 8 <= header && chunks.size () < 64;)
    {
      chunks.push_back (at);
      at += 8 + be32 (data + at + 4);
    }
  const size_t at = chunks[rng () % chunks.size ()];
  switch (rng () % 6)
    {
    case 0:
      memcpy (data + at, NRG_IDS[rng () % (sizeof NRG_IDS / sizeof *NRG_IDS)], 4);
      break;
      case 1: {
        const uint32_t old = be32 (data + at + 4);
        const uint32_t lengths[] = { 0,       1,          4,          old - 8,
                                     old + 8, 0x7FFFFFFF, 0xFFFFFFFF, uint32_t (rng ()) };
        put_be32 (data + at + 4, lengths[rng () % 8]);
        break;
      }
    case 2:
      data[6 + rng () % 8] ^= uint8_t (1u << (rng () % 8));
      break;
      case 3: {
        /* the chunk again after itself */
        const size_t len = std::min<size_t> (8 + be32 (data + at + 4), header - at);
        if (size + len > max_size || header + len > 0xFFFF)
          break;
        memmove (data + at + len, data + at, size - at);
        size += len;
        data[0] = uint8_t ((header - 2 + len) & 0xFF);
        data[1] = uint8_t ((header - 2 + len) >> 8);
        break;
      }
      default: {
        const size_t len = std::min<size_t> (be32 (data + at + 4), header - at - 8);
        if (len)
          {
            uint8_t *b = data + at + 8 + rng () % len;
            *b = rng () % 2 ? uint8_t (rng ()) : uint8_t (*b ^ (1u << (rng () % 8)));
          }
        break;
      }
    }
  return size;
}

/* One sector of a BIN/CUE input damaged (image_seed.h): a record's sector
   keeps the codes it has while its bytes change (DAMAGED), or is zeroed,
   or loses its sync pattern; the reader meets it as a scratched disc. */
size_t damage_sector (uint8_t *data, size_t size, std::mt19937 &rng)
{
  size_t pos = 2 + std::min<size_t> (le16 (data), size - 2) + 4;
  std::vector<size_t> records;
  for (; pos + 7 <= size && records.size () < 4096; pos += 7 + (le16 (data + pos + 4) & 0x7FFF))
    records.push_back (pos);
  if (records.empty ())
    return size;
  uint8_t *r = data + records[rng () % records.size ()];
  const size_t len = std::min<size_t> (le16 (r + 4) & 0x7FFF, size - size_t (r - data) - 7);
  r[5] |= image_seed::DAMAGED >> 8;
  switch (rng () % 3)
    {
    case 0: /* a byte or two wrong: the parity may mend it */
      for (unsigned i = rng () % 2; i < 2 && len > 0; i++)
        r[7 + rng () % len] ^= uint8_t (1u << (rng () % 8));
      break;
    case 1: /* read as zeros */
      memset (r + 7, 0, len);
      r[6] = 0;
      break;
    default: /* no sync pattern */
      memset (r + 7, 0, std::min<size_t> (len, 12));
      break;
    }
  return size;
}

} // namespace

/* NRG inputs: every other mutation is an edit of the chunk list; BIN/CUE
   inputs: every fourth damages a sector. */
extern "C" size_t LLVMFuzzerCustomMutator (uint8_t *data, size_t size, size_t max_size,
                                           unsigned int seed)
{
  std::mt19937 rng (seed);
  const bool nrg = size >= 14 && !memcmp (data + 2, "NER5", 4);
  if (nrg && rng () % 2)
    return mutate_chunks (data, size, max_size, rng);
  if (!nrg && size >= 2 && rng () % 4 == 0)
    return damage_sector (data, size, rng);
  return LLVMFuzzerMutate ? LLVMFuzzerMutate (data, size, max_size) : size;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  static Files files;
  vcd_log_install_handler (quiet);
  cdio_log_set_handler (quiet_cdio);
  const std::string image = image_seed::write_image (data, size, files.cue, files.bin, files.nrg,
                                                     MAX_SECTORS);
  if (image.empty ())
    return 0;
  char *name = strdup (image == files.bin ? files.cue.c_str () : image.c_str ());
  vcdinfo_obj_t *obj = nullptr;
  const vcdinfo_open_return_t result = vcdinfo_open (&obj, &name, DRIVER_UNKNOWN, nullptr);
  /* STRAND_FUZZ_VERBOSE shows what each input opened as */
  static const bool verbose = getenv ("STRAND_FUZZ_VERBOSE") != nullptr;
  if (verbose)
    fprintf (stderr, "open %s: %d, %s, %u files, %u tracks\n", image == files.nrg ? "nrg" : "cue",
             int (result), obj ? vcdinfo_get_vcd_type_name (obj) : "-",
             obj ? vcdinfo_get_num_files (obj) : 0,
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
