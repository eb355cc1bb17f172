/* The verifier's map as the document the report's "verify" member holds:
   every run of bad sectors with its faults and what it hits. */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "report.h"
#include "verify.h"

namespace vcdreport {

namespace {

using json = nlohmann::ordered_json;

/* Machine names of what is hit, for JSON. */
const char *hit_id (vcd_hit_kind_t hit)
{
  switch (hit)
    {
    case VCD_HIT_SYSTEM_AREA:
      return "system_area";
    case VCD_HIT_CONTROL_FILE:
      return "control_file";
    case VCD_HIT_DIRECTORY:
      return "directory";
    case VCD_HIT_FILE:
      return "file";
    case VCD_HIT_SEGMENT:
      return "segment";
    case VCD_HIT_SEQUENCE:
      return "sequence";
    case VCD_HIT_PREGAP:
      return "pregap";
    case VCD_HIT_MARGIN:
      return "margin";
    case VCD_HIT_GAP:
      return "gap";
    default:
      return "unknown";
    }
}

std::vector<std::string> fault_names (unsigned faults)
{
  std::vector<std::string> names;
  for (unsigned bit = 1; bit <= VCD_FAULT_UNREADABLE; bit <<= 1)
    if (faults & bit)
      names.push_back (vcd_sector_fault_name (bit));
  return names;
}

json damage_document (const vcd_damage_map_t *map)
{
  const vcd_verify_summary_t *sum = vcd_damage_map_summary (map);
  json doc = json::object ();
  doc["source"] = vcd_damage_map_source (map);
  doc["sectors"] = sum->sectors;
  doc["present"] = sum->present;
  doc["bad"] = sum->bad;
  doc["repaired"] = sum->repaired;
  doc["harmless"] = sum->harmless;
  doc["layout_known"] = sum->layout_known;
  const auto seconds = [] (double t) {
    return t >= 0 ? json (std::round (t * 1000) / 1000) : json (nullptr);
  };
  json list = json::array ();
  for (unsigned i = 0; i < vcd_damage_map_range_count (map); i++)
    {
      const vcd_damage_range_t *r = vcd_damage_map_range (map, i);
      json s = json::object ();
      s["first"] = r->first;
      s["count"] = r->count;
      s["faults"] = fault_names (r->faults);
      s["hit"] = hit_id (r->hit);
      s["item"] = r->item;
      if (r->number)
        s["number"] = r->number;
      s["offset"] = r->offset;
      s["time"] = seconds (r->time);
      s["time_end"] = seconds (r->time_end);
      s["harmless"] = vcd_damage_hit_harmless (r->hit);
      s["repaired"] = r->repaired;
      list.push_back (std::move (s));
    }
  doc["damaged_ranges"] = std::move (list);
  return doc;
}

} // namespace

} // namespace vcdreport

char *vcd_report_damage_json (const vcd_damage_map_t *map, int indent)
{
  if (!map)
    return nullptr;
  const std::string text = vcdreport::damage_document (map).dump (
    indent < 0 ? -1 : indent, ' ', false, vcdreport::json::error_handler_t::replace);
  return strdup (text.c_str ());
}
