/* Disc facts from the reader's layout queries, in the shape the report shows. */
#include "disc_facts.h"

#include <algorithm>
#include <cstring>

#include "disc_types.h"
#include "layout.h"

namespace vcdreport {

namespace {

/* A path as people know it: each name without its ";1" version. */
std::string shown_path (const char *raw)
{
  std::string out;
  std::string s = raw ? raw : "";
  size_t start = 0;
  while (start < s.size ())
    {
      size_t end = s.find ('/', start);
      if (end == std::string::npos)
        end = s.size ();
      std::string name = s.substr (start, end - start);
      const size_t semi = name.rfind (';');
      if (semi != std::string::npos && semi + 1 < name.size ()
          && name.find_first_not_of ("0123456789", semi + 1) == std::string::npos)
        name.erase (semi);
      if (!name.empty () && name.back () == '.')
        name.pop_back ();
      if (!name.empty ())
        out += "/" + name;
      start = end + 1;
    }
  return out.empty () ? "/" : out;
}

} // namespace

const char *type_id (vcd_type_t type) { return vcd_type_name (type); }

const char *type_display_name (vcd_type_t type) { return vcd_type_display_name (type); }

bool svcd_like (vcd_type_t type) { return type == VCD_TYPE_SVCD || type == VCD_TYPE_HQVCD; }

std::vector<DiscFile> disc_files (vcdinfo_obj_t *obj)
{
  std::vector<DiscFile> files;
  vcdinfo_file_t f;
  for (unsigned i = 0; vcdinfo_get_file (obj, i, &f); i++)
    {
      if (f.depth == 0) /* the root */
        continue;
      DiscFile d;
      d.path = shown_path (f.path);
      d.directory = f.kind == VCDINFO_FILE_DIRECTORY;
      d.form2 = f.kind == VCDINFO_FILE_FORM2;
      d.lsn = f.lsn;
      d.size = f.size;
      d.sectors = f.sectors;
      files.push_back (d);
    }
  std::sort (files.begin (), files.end (),
             [] (const DiscFile &a, const DiscFile &b) { return a.path < b.path; });
  return files;
}

double tracks_svd_playing_time (vcdinfo_obj_t *obj, unsigned t)
{
  vcdinfo_tracks_svd_facts_t facts;
  if (!vcdinfo_get_tracks_svd_facts (obj, &facts) || t < 1 || t > facts.count || t > 99)
    return -1;
  const auto &r = facts.tracks[t - 1];
  return r.minutes * 60 + r.seconds + r.frames / 75.0;
}

bool search_facts (vcdinfo_obj_t *obj, SearchFacts *out)
{
  vcdinfo_search_dat_facts_t facts;
  if (!vcdinfo_get_search_dat_facts (obj, &facts))
    return false;
  out->scan_points = facts.scan_points;
  out->interval = facts.time_interval * 0.5;
  return true;
}

} // namespace vcdreport
