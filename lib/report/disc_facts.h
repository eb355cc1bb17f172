/* Disc facts the report reads in one place: disc type names, the
   ISO 9660 file list, and the SVCD summary files' numbers. */
#ifndef STRAND_REPORT_DISC_FACTS_H
#define STRAND_REPORT_DISC_FACTS_H

#include <string>
#include <vector>

#include "info.h"

namespace vcdreport {

/* "vcd2.0", ...; "VCD 2.0", ...; nullptr for an unknown type (the
   library's table). */
const char *type_id (vcd_type_t type);
const char *type_display_name (vcd_type_t type);
bool svcd_like (vcd_type_t type);

struct DiscFile {
  std::string path; /* "/VCD/INFO.VCD", directories end without '/' */
  bool directory = false;
  bool form2 = false; /* Mode 2 Form 2 sectors (XA), such as MPEG files */
  lsn_t lsn = 0;
  unsigned size = 0; /* bytes */
  unsigned sectors = 0;
};

/* Every directory and file of the ISO 9660 tree, in path order. */
std::vector<DiscFile> disc_files (vcdinfo_obj_t *obj);

/* TRACKS.SVD's playing time of track t (from 1) in seconds, or -1. */
double tracks_svd_playing_time (vcdinfo_obj_t *obj, unsigned t);

struct SearchFacts {
  unsigned scan_points = 0;
  double interval = 0; /* seconds */
};
/* SEARCH.DAT's numbers; false without one. */
bool search_facts (vcdinfo_obj_t *obj, SearchFacts *out);

} // namespace vcdreport

#endif
