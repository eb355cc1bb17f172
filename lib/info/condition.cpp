/* Control sectors read with their codes checked, and what the reader knows
   of a damaged disc: the damaged runs, the state of each fact, the
   chapters as known or rebuilt.  The checks are the verifier's own
   (vcd_sector_check, vcd_sector_repair). */
#define VCD_MODULE "info"

#include "condition.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include <cdio/mmc_ll_cmds.h>

#include "info_private.h"
#include "layout_private.h"
#include "vcd_format.h"
#include "vcd_read.h"
#include "sector_check.h"

namespace {

// User bytes of one sector as callers get it. Buffers passed to read_checked are laid out in steps
// of this size, while whole sectors are kept in steps of RAW.
constexpr unsigned SECTOR = vcdfmt::ISO_SECTOR_BYTES;
constexpr size_t RAW = VCD_RAW_SECTOR_SIZE;
/* Mode 2 Form 1: user data after sync, header and the two sub-header
   copies; the EDC and the P and Q parity after it (ECMA-130 14.5). */
constexpr size_t FORM1_DATA = 24;
// First byte after the user data: 24 + 2048 = 2072, so the codes fill the last 2352 - 2072 = 280
// bytes of the sector.
constexpr size_t FORM1_CODES = FORM1_DATA + SECTOR;

bool all_zero (const uint8_t *p, size_t n)
{
  return std::all_of (p, p + n, [] (uint8_t b) { return b == 0; });
}

/* A sector whose sync, header and sub-header are right but whose EDC and
   parity are all zero was written without codes (as some mastering tools
   and hand-made images do): there is nothing to check it against. */
bool codes_not_recorded (const uint8_t *raw, unsigned faults)
{
  // Only these three bits may be set. A sync, address, mode or sub-header fault besides them means
  // real damage, and then zero codes excuse nothing.
  const unsigned codes = VCD_FAULT_EDC | VCD_FAULT_P_PARITY | VCD_FAULT_Q_PARITY;
  return (faults & ~codes) == 0 && all_zero (raw + FORM1_CODES, RAW - FORM1_CODES);
}

// Adds one damaged sector to the disc's list, growing the last run where it can. Only the last run
// is compared, so sectors must be reported in rising order to join. Two lost sectors 150 and 151
// of one file make one run (lsn 150, count 2); a mended 152 after them starts a new one, because a
// run is either wholly mended or wholly lost.
void note (const vcdinfo_obj_t *obj, vcdinfo_fact_t fact, const std::string &file, lsn_t lsn,
           unsigned faults, bool mended)
{
  std::vector<vcdinfo_damage_run> &runs = vcdinfo::condition_of (obj).runs;
  if (!runs.empty ())
    {
      vcdinfo_damage_run &last = runs.back ();
      if (last.file == file && last.mended == mended && last.lsn + lsn_t (last.count) == lsn)
        {
          last.count++;
          // The run keeps the union of its sectors' fault bits, so a bit set here need not hold
          // for every sector in it.
          last.faults |= faults;
          return;
        }
    }
  vcdinfo_damage_run run;
  run.fact = fact;
  run.file = file;
  run.lsn = lsn;
  run.count = 1;
  run.faults = faults;
  run.mended = mended;
  runs.push_back (std::move (run));
}

bool read_raw (CdIo_t *cdio, uint8_t *raw, lsn_t lsn, uint32_t n)
{
  return vcdinf_read_raw_sectors (cdio, raw, lsn, n);
}

/* Whether the source's whole sectors are the sectors its data is read
   from: an image of 2336- or 2048-byte sectors hands out 2352 bytes that
   are not.  Told once from the first sectors of the volume descriptors'
   area: one with the sync pattern and its own address settles it. */
bool raw_layout (const vcdinfo_obj_t *obj)
{
  vcdinfo_condition &c = vcdinfo::condition_of (obj);
  // A negative value means not yet asked. The answer, yes or no, is kept in the condition, so the
  // probing reads happen once per object.
  if (c.raw_layout < 0)
    {
      constexpr lsn_t FIRST = ISO_PVD_SECTOR, TRIES = 16;
      // Set before the probing, so a source where no sector passes is remembered as having no raw
      // layout. EDC or parity faults do not count against a probed sector: a damaged one still
      // shows the layout by its sync and address.
      c.raw_layout = 0;
      uint8_t raw[RAW];
      for (lsn_t lsn = FIRST; lsn < FIRST + TRIES && c.raw_layout == 0; lsn++)
        if (read_raw (obj->source, raw, lsn, 1)
            && !(vcd_sector_check (raw, lsn) & (VCD_FAULT_SYNC | VCD_FAULT_ADDRESS)))
          c.raw_layout = 1;
    }
  return c.raw_layout == 1;
}

// Indexed by vcdinfo_fact_t, so the order must follow the enum; a new fact needs its text at the
// same place here and in FACT_LOSSES.
constexpr const char *FACT_NAMES[VCDINFO_FACT_COUNT] = {
  "the disc type",
  "the volume descriptor (ISO 9660)",
  "the file system (ISO 9660 directories)",
  "the album (INFO)",
  "the segment items (INFO)",
  "the chapter list (ENTRIES)",
  "the track list (TRACKS.SVD)",
  "the playback control (LOT, PSD)",
  "the extended playback control (LOT_X, PSD_X)",
  "the search table (SEARCH.DAT)",
  "the scan table (SCANDATA.DAT)",
  "the tracks' sectors",
};

constexpr const char *FACT_LOSSES[VCDINFO_FACT_COUNT] = {
  "the disc type is taken from what survives; the album, the segment items and the playback "
  "control are lost",
  "the disc has no file system to read",
  "files it lists may be missing",
  "the album name and the volume numbers are lost",
  "the segment items (menu pictures and stills) are lost",
  "chapters are taken from the CD table of contents",
  "tracks are taken from the CD table of contents",
  "the menus and their links are lost",
  "the extended menus are lost",
  "fast search is lost",
  "fast search is lost",
  "those sectors cannot be read",
};

/* Control files by name (the directory and extension left out) and the
   fact each carries. */
struct ControlFile {
  const char *name;
  vcdinfo_fact_t fact;
};
// Names are compared whole, so LOT does not catch LOT_X. INFO carries several facts, but a lookup
// by file gives only the disc type for it.
constexpr ControlFile CONTROL_FILES[] = {
  { "INFO", VCDINFO_FACT_TYPE },
  { "ENTRIES", VCDINFO_FACT_ENTRIES },
  { "LOT", VCDINFO_FACT_PBC },
  { "PSD", VCDINFO_FACT_PBC },
  { "LOT_X", VCDINFO_FACT_EXTENDED_PBC },
  { "PSD_X", VCDINFO_FACT_EXTENDED_PBC },
  { "TRACKS", VCDINFO_FACT_TRACKS },
  { "SEARCH", VCDINFO_FACT_SEARCH },
  { "SCANDATA", VCDINFO_FACT_SCANDATA },
};

} // namespace

namespace vcdinfo {

// Hands out a writable reference even for a const object: queries that look read-only still record
// damage and the raw layout through it.
vcdinfo_condition &condition_of (const vcdinfo_obj_t *obj) { return layout_of (obj).condition; }

void set_fact (const vcdinfo_obj_t *obj, vcdinfo_fact_t fact, vcdinfo_fact_state_t state)
{
  // The cast turns a negative value into a large one, so one comparison rejects both ends of the
  // range; such a fact is ignored.
  if (unsigned (fact) < VCDINFO_FACT_COUNT)
    condition_of (obj).facts[fact] = state;
}

std::string play_time_text (uint32_t sectors)
{
  // 75 sectors make a second, and a begun second counts whole: 76 sectors give (76 + 74) / 75 = 2
  // s. From an hour up the seconds are dropped, so 3725 s reads "1 h 2 min".
  const uint32_t seconds = (sectors + 74) / 75;
  if (seconds < 60)
    return std::to_string (seconds) + " s";
  if (seconds < 3600)
    return std::to_string (seconds / 60) + " min"
           + (seconds % 60 ? " " + std::to_string (seconds % 60) + " s" : "");
  return std::to_string (seconds / 3600) + " h"
         + (seconds / 60 % 60 ? " " + std::to_string (seconds / 60 % 60) + " min" : "");
}

// Records a whole stretch as one unreadable run without reading it. Unlike note, it never joins
// the run before it; a count of 0 records nothing.
void note_missing (const vcdinfo_obj_t *obj, vcdinfo_fact_t fact, const std::string &file,
                   lsn_t lsn, uint32_t count)
{
  if (count == 0)
    return;
  vcdinfo_damage_run run;
  run.fact = fact;
  run.file = file;
  run.lsn = lsn;
  run.count = count;
  run.faults = VCD_FAULT_UNREADABLE;
  condition_of (obj).runs.push_back (std::move (run));
}

// Fills `buf' (count * 2048 bytes) sector by sector. Each sector ends up as data taken as read,
// data mended by the parity, or zeros with an unmended run noted. Every sector counts in either
// `read' or `lost', so the two add up to `count'; `mended' is a part of `read'.
CheckedRead read_checked (const vcdinfo_obj_t *obj, void *buf, lsn_t lsn, uint32_t count,
                          vcdinfo_fact_t fact, const std::string &file)
{
  CheckedRead result;
  uint8_t *out = static_cast<uint8_t *> (buf);
  if (count == 0)
    return result;
  CdIo_t *cdio = obj->source;
  /* What libcdio's own reads give, in one go where they can, and the
     whole sectors beside them to check that data against. */
  std::vector<uint8_t> data (size_t (count) * SECTOR);
  std::vector<uint8_t> raw (size_t (count) * RAW);
  const lsn_t end = cdio ? cdio_get_disc_last_lsn (cdio) : CDIO_INVALID_LSN;
  // `end' is exclusive. The sum is done in 64 bits so that a large count cannot wrap round and
  // pass for a range inside the disc.
  const bool inside = end != CDIO_INVALID_LSN && lsn >= 0
                      && uint64_t (lsn) + count <= uint64_t (end);
  const bool raw_usable = cdio && raw_layout (obj);
  const bool data_block = inside && vcdinf_read_sectors (cdio, data.data (), lsn, count);
  const bool raw_block = inside && raw_usable && read_raw (cdio, raw.data (), lsn, count);
  // A range reaching past the end is still read as far as it goes. With end 1000, lsn 998 and
  // count 4, no block read is tried: 998 and 999 are read singly, 1000 and 1001 are zeroed and
  // noted as lost.
  for (uint32_t s = 0; s < count; s++)
    {
      const lsn_t at = lsn + lsn_t (s);
      uint8_t *d = data.data () + size_t (s) * SECTOR;
      uint8_t *r = raw.data () + size_t (s) * RAW;
      uint8_t *dst = out + size_t (s) * SECTOR;
      if (end == CDIO_INVALID_LSN || at < 0 || at >= end)
        {
          memset (dst, 0, SECTOR);
          note (obj, fact, file, at, VCD_FAULT_UNREADABLE, false);
          result.lost++;
          continue;
        }
      // One bad sector can fail the whole block read, so each sector is then tried alone and only
      // those that fail again are given up.
      const bool data_ok = data_block || (cdio && vcdinf_read_sectors (cdio, d, at, 1));
      const bool raw_ok = raw_block || (raw_usable && read_raw (cdio, r, at, 1));
      /* Whole sectors only count where they are the sectors libcdio reads
         the data from (an image of 2336- or 2048-byte sectors is not). */
      const bool checkable = raw_ok && (!data_ok || memcmp (r + FORM1_DATA, d, SECTOR) == 0);
      // Raw bytes that disagree with the data just read are not used to judge it. Where the data
      // read failed but the raw one worked, the raw sector stands in and goes through the check.
      if (!checkable)
        {
          // Nothing to check against: the data is taken as read and no damage is noted.
          if (data_ok)
            {
              memcpy (dst, d, SECTOR);
              result.read++;
              continue;
            }
          memset (dst, 0, SECTOR);
          note (obj, fact, file, at, VCD_FAULT_UNREADABLE, false);
          result.lost++;
          continue;
        }
      const unsigned faults = vcd_sector_check (r, at);
      // Without this exception, a sector written with zero codes would go on to the repair and
      // could be lost although its data was read.
      if (faults == 0 || codes_not_recorded (r, faults))
        {
          memcpy (dst, data_ok ? d : r + FORM1_DATA, SECTOR);
          result.read++;
          continue;
        }
      if (vcd_sector_repair (r, at) == 0)
        {
          // Taken from the raw sector, since `d' still holds the bytes from before the mending.
          // The run notes `faults' as found, not the 0 left after it.
          memcpy (dst, r + FORM1_DATA, SECTOR);
          note (obj, fact, file, at, faults, true);
          result.read++;
          result.mended++;
          continue;
        }
      // Damaged bytes are never passed on: the caller sees zeros and must look at `lost' to tell
      // them from real zero data.
      memset (dst, 0, SECTOR);
      note (obj, fact, file, at, faults, false);
      result.lost++;
    }
  return result;
}

} // namespace vcdinfo

extern "C" {

// Reads whole 2352-byte sectors, or fails without touching the source when any part of the range
// lies outside the disc. A count of 0 succeeds, even without a source.
bool vcdinf_read_raw_sectors (CdIo_t *p_cdio, void *buf, lsn_t lsn, uint32_t count)
{
  if (!p_cdio || count == 0)
    return count == 0;
  const lsn_t last = cdio_get_disc_last_lsn (p_cdio);
  if (last == CDIO_INVALID_LSN || lsn < 0 || lsn >= last
      || uint64_t (lsn) + count > uint64_t (last))
    return false;
  switch (cdio_get_driver_id (p_cdio))
    {
    case DRIVER_BINCUE:
    case DRIVER_NRG:
    case DRIVER_CDRDAO:
      // For image files the audio read is used because it hands out 2352 bytes a sector. Whether
      // these are true raw sectors depends on the image, which raw_layout finds out.
      return cdio_read_audio_sectors (p_cdio, buf, lsn, count) == DRIVER_OP_SUCCESS;
    default:
      /* MMC READ CD: sync, all headers, user data, EDC and ECC. */
      return mmc_read_cd (p_cdio, buf, lsn, 0 /* any type */, false, true /* sync */,
                          3 /* all headers */, true, true /* EDC/ECC */, 0, 0, RAW, count)
             == DRIVER_OP_SUCCESS;
    }
}

vcdinfo_fact_state_t vcdinfo_get_fact_state (const vcdinfo_obj_t *obj, vcdinfo_fact_t fact)
{
  if (!obj || unsigned (fact) >= VCDINFO_FACT_COUNT)
    return VCDINFO_FACT_ABSENT;
  return vcdinfo::condition_of (obj).facts[fact];
}

const char *vcdinfo_fact_name (vcdinfo_fact_t fact)
{
  return unsigned (fact) < VCDINFO_FACT_COUNT ? FACT_NAMES[fact] : nullptr;
}

const char *vcdinfo_fact_loss (vcdinfo_fact_t fact)
{
  return unsigned (fact) < VCDINFO_FACT_COUNT ? FACT_LOSSES[fact] : nullptr;
}

// Reduces the path to directory, name and extension: "/vcd/entries.vcd;1" becomes VCD, ENTRIES and
// VCD, which gives VCDINFO_FACT_ENTRIES. `fact' may be NULL for a plain yes or no, and is left
// unchanged when the answer is false.
bool vcdinfo_fact_of_file (const char *path, vcdinfo_fact_t *fact)
{
  if (!path)
    return false;
  std::string p (path);
  if (!p.empty () && p[0] == '/')
    p.erase (0, 1);
  // toupper is undefined for negative values other than EOF, hence the cast through unsigned char.
  for (char &c : p)
    c = char (toupper (static_cast<unsigned char> (c)));
  const size_t version = p.find (';');
  if (version != std::string::npos)
    p.erase (version);
  const size_t slash = p.find ('/');
  // Exactly one slash must remain: a file in the root or in a deeper directory is no control file.
  if (slash == std::string::npos || p.find ('/', slash + 1) != std::string::npos)
    return false;
  const std::string dir = p.substr (0, slash), file = p.substr (slash + 1);
  const size_t dot = file.rfind ('.');
  if (dot == std::string::npos)
    return false;
  const std::string name = file.substr (0, dot), ext = file.substr (dot + 1);
  const bool vcd = (dir == "VCD" || dir == "EXT") && ext == "VCD";
  const bool svcd = (dir == "SVCD" || dir == "EXT") && (ext == "SVD" || ext == "DAT");
  if (!vcd && !svcd && !(dir == "EXT" && ext == "DAT"))
    return false;
  for (const ControlFile &c : CONTROL_FILES)
    if (name == c.name)
      {
        if (fact)
          *fact = c.fact;
        return true;
      }
  return false;
}

const char *vcdinfo_fact_state_name (vcdinfo_fact_state_t state)
{
  // Indexed by vcdinfo_fact_state_t, so the order must follow the enum.
  static const char *const names[] = { "absent", "known", "reconstructed", "incomplete", "lost" };
  return unsigned (state) < sizeof names / sizeof names[0] ? names[state] : nullptr;
}

// Counts runs, not sectors: ten adjacent lost sectors of one file can be a single run.
unsigned vcdinfo_get_num_damaged (const vcdinfo_obj_t *obj)
{
  return obj ? unsigned (vcdinfo::condition_of (obj).runs.size ()) : 0;
}

bool vcdinfo_get_damage (const vcdinfo_obj_t *obj, unsigned n, vcdinfo_damage_t *damage)
{
  if (!obj || !damage || n >= vcdinfo_get_num_damaged (obj))
    return false;
  const vcdinfo_damage_run &run = vcdinfo::condition_of (obj).runs[n];
  damage->fact = run.fact;
  damage->file = run.file.c_str ();
  damage->lsn = run.lsn;
  damage->count = run.count;
  damage->faults = run.faults;
  damage->mended = run.mended;
  return true;
}

bool vcdinfo_is_damaged (const vcdinfo_obj_t *obj)
{
  if (!obj)
    return false;
  const vcdinfo_condition &c = vcdinfo::condition_of (obj);
  if (!c.runs.empty ())
    return true;
  // An absent fact is no damage, since a disc may rightly lack it; rebuilt, incomplete and lost
  // ones are.
  return std::any_of (std::begin (c.facts), std::end (c.facts), [] (vcdinfo_fact_state_t s) {
    return s != VCDINFO_FACT_ABSENT && s != VCDINFO_FACT_KNOWN;
  });
}

unsigned vcdinfo_get_num_chapters (const vcdinfo_obj_t *obj)
{
  if (!obj)
    return 0;
  // vcdinfo_get_chapter makes the same test; both must choose the same source, or `n' would be
  // bounded by one list and looked up in the other.
  if (vcdinfo_get_fact_state (obj, VCDINFO_FACT_ENTRIES) == VCDINFO_FACT_RECONSTRUCTED)
    return vcdinfo_get_num_tracks (obj);
  return vcdinfo_get_num_entries (obj);
}

bool vcdinfo_get_chapter (const vcdinfo_obj_t *obj, unsigned n, track_t *track, lsn_t *lsn)
{
  if (!obj || n >= vcdinfo_get_num_chapters (obj))
    return false;
  track_t t;
  lsn_t at;
  if (vcdinfo_get_fact_state (obj, VCDINFO_FACT_ENTRIES) == VCDINFO_FACT_RECONSTRUCTED)
    {
      // Chapters count from 0 and tracks from 1, so chapter 0 is track 1.
      t = track_t (n + 1);
      at = vcdinfo_get_track_lsn (obj, t);
    }
  else
    {
      t = vcdinfo_get_track_of_entry (obj, n);
      at = vcdinfo_get_entry_lsn (obj, n);
    }
  if (track)
    *track = t;
  if (lsn)
    *lsn = at;
  return true;
}

} // extern "C"
