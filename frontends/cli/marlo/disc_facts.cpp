/* marlo's own reading of the facts the reader does not answer (yet). */
#include "disc_facts.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include <strand/disc_types.h>

#include <cdio/iso9660.h>
#include <cdio/bytesex.h>
#include <cdio/xa.h>

namespace marlo {

namespace {

/* Bounds for a tree read from outside. */
constexpr unsigned MAX_DEPTH = 8;
// This is checked before each entry is taken, so the total over all directories stops at this
// number, and what was gathered by then is still returned.
constexpr size_t MAX_FILES = 20000;

std::string shown_name (const char *raw)
{
  std::string s = raw;
  // Just a version suffix goes, a semicolon with nothing but digits after it: MOVIE.DAT;1 becomes
  // MOVIE.DAT, while A;B and a name ending in a bare semicolon stay whole.
  const size_t semi = s.rfind (';');
  if (semi != std::string::npos && semi + 1 < s.size ()
      && s.find_first_not_of ("0123456789", semi + 1) == std::string::npos)
    s.erase (semi);
  // This has to follow the version step: README.;1 is README. by now, and loses the dot of its
  // empty extension as well.
  if (!s.empty () && s.back () == '.')
    s.pop_back ();
  return s;
}

/* Bytes 0-7 are the signature, 8 and 9 the version; numbers from 10. */
const uint8_t *svcd_file (const void *file)
{
  return static_cast<const uint8_t *> (file);
}

// Packed BCD, one decimal digit in each half: 0x59 gives 5 * 10 + 9 = 59.
unsigned bcd (uint8_t b)
{
  return (b >> 4) * 10 + (b & 15);
}

} // namespace

const char *type_id (vcd_type_t type)
{
  return vcd_type_name (type);
}

const char *type_display_name (vcd_type_t type)
{
  return vcd_type_display_name (type);
}

bool svcd_like (vcd_type_t type)
{
  return type == VCD_TYPE_SVCD || type == VCD_TYPE_HQVCD;
}

std::vector<DiscFile> disc_files (vcdinfo_obj_t *obj)
{
  std::vector<DiscFile> files;
  CdIo_t *cdio = vcdinfo_get_source (obj);
  if (!cdio)
    return files;
  // The root is passed as an empty string, so paths come out as /NAME and not //NAME. A
  // std::function is used because the lambda calls itself.
  std::function<void (const std::string &, unsigned)> walk = [&] (const std::string &dir, unsigned depth) {
    CdioISO9660FileList_t *list = iso9660_fs_readdir (cdio, dir.empty () ? "/" : dir.c_str ());
    if (!list)
      return;
    std::vector<std::string> subdirs;
    for (CdioListNode_t *node = _cdio_list_begin (list); node && files.size () < MAX_FILES;
         node = _cdio_list_node_next (node))
      {
        auto *st = static_cast<iso9660_stat_t *> (_cdio_list_node_data (node));
        if (!st || !strcmp (st->filename, ".") || !strcmp (st->filename, "..") || !st->filename[0])
          continue;
        DiscFile f;
        f.path = dir + "/" + shown_name (st->filename);
        f.directory = st->type == iso9660_stat_s::_STAT_DIR;
        // The XA attributes are stored big-endian on disc, so they are swapped before the test;
        // either of the two bits is enough.
        f.form2 = st->b_xa && (uint16_from_be (st->xa.attributes) & (XA_ATTR_MODE2FORM2 | XA_ATTR_INTERLEAVED));
        f.lsn = st->lsn;
        f.size = st->size;
        // In libcdio this field is the number of sectors the file takes, not the size of one
        // sector.
        f.sectors = st->secsize;
        files.push_back (f);
        // Directories are read at depths 0 to 7; one found at depth 7 is listed but not entered,
        // which also ends a tree that loops back on itself.
        if (f.directory && depth + 1 < MAX_DEPTH)
          subdirs.push_back (f.path);
      }
    // The entries belong to the list, so it is freed after the last use of them and before the
    // recursion, which needs just the copied paths.
    iso9660_filelist_free (list);
    for (const std::string &d : subdirs)
      walk (d, depth + 1);
  };
  walk ("", 0);
  std::sort (files.begin (), files.end (),
             [] (const DiscFile &a, const DiscFile &b) { return a.path < b.path; });
  return files;
}

double tracks_svd_playing_time (vcdinfo_obj_t *obj, unsigned t)
{
  const uint8_t *p = svcd_file (vcdinfo_get_tracks_svd (obj));
  if (!p || t < 1 || t > p[10])
    return -1;
  // Each track has three BCD bytes from byte 11 on: minutes, seconds and frames of 1/75 s. Track 2
  // starts at byte 14, and 03 25 30 there gives 180 + 25 + 0.4 = 205.4 s.
  const uint8_t *time = p + 11 + 3 * (t - 1);
  return bcd (time[0]) * 60 + bcd (time[1]) + bcd (time[2]) / 75.0;
}

bool search_facts (vcdinfo_obj_t *obj, SearchFacts *out)
{
  const uint8_t *p = svcd_file (vcdinfo_get_search_dat (obj));
  if (!p)
    return false;
  // The count is big-endian: 0x01 0x2C gives 300. The interval byte counts half seconds.
  out->scan_points = unsigned (p[10]) << 8 | p[11];
  out->interval = p[12] * 0.5;
  return true;
}

} // namespace marlo
