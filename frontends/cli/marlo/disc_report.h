/* marlo's picture of a disc: the library's report of it (report.h; its
   shape is marlo.schema.json), printed as JSON, as aligned text, as a
   Graphviz graph of its playback control, or as an HTML report.

   Items are named alike everywhere: ids "track-1", "entry-1", "segment-1",
   "list-1" in data and graphs, "track 1", "entry 1", ... for people.  Times
   are seconds; sector counts are called sectors. */
#ifndef STRAND_MARLO_REPORT_H
#define STRAND_MARLO_REPORT_H

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include <strand/info.h>
#include <strand/verify.h>

namespace marlo {

using Json = nlohmann::ordered_json;

/* Everything marlo shows about an opened disc named `source': the
   library's report.  The "verify" member is null; a verification fills
   it. */
Json build_report (vcdinfo_obj_t *obj, const char *source);

/* The report's "damage" member for `obj' (may be NULL) and, with `map',
   the verification's runs too. */
Json damage_section (const vcdinfo_obj_t *obj, const vcd_damage_map_t *map);

/* "track-3" -> "track 3"; other texts as they are. */
std::string people_name (const std::string &id);

void print_text (FILE *out, const Json &report);
void print_json (FILE *out, const Json &report);
/* The playback-control lists as nodes named by their ids, their links as
   labelled edges, the items they play as notes. */
std::string dot_graph (const Json &report);

} // namespace marlo

#endif
