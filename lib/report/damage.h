/* The report's "damage" section (report.h): what the reader found damaged
   while opening a disc and, with a map, what a verification found. */
#ifndef STRAND_REPORT_DAMAGE_H
#define STRAND_REPORT_DAMAGE_H

#include <nlohmann/json.hpp>

#include "info.h"
#include "verify.h"

namespace vcdreport {

/* {"facts": [...], "ranges": [...]}; `disc' and `map' may be NULL. */
nlohmann::ordered_json damage_section (const vcdinfo_obj_t *disc, const vcd_damage_map_t *map);

} // namespace vcdreport

#endif
