/* The library's report of a disc, as the document marlo's views print. */
#include "disc_report.h"

#include <cstdlib>
#include <cstring>

#include <strand/report.h>

namespace marlo {

std::string people_name (const std::string &text)
{
  // Nothing but digits may follow the prefix: "track-12" becomes "track 12", while "track-1a"
  // comes back unchanged. Taking n - 1 characters drops the hyphen.
  for (const char *kind : { "track-", "entry-", "segment-", "list-" })
    {
      const size_t n = strlen (kind);
      if (text.compare (0, n, kind) == 0 && text.size () > n
          && text.find_first_not_of ("0123456789", n) == std::string::npos)
        return text.substr (0, n - 1) + " " + text.substr (n);
    }
  if (text.compare (0, 8, "list-at-") == 0)
    return "list at offset " + text.substr (8);
  return text;
}

Json build_report (vcdinfo_obj_t *obj, const char *source)
{
  char *text = vcd_report_json (obj, source, -1);
  // With exceptions off, text that does not parse gives a discarded value instead of a throw, and
  // a null text gives JSON null.
  Json report = text ? Json::parse (text, nullptr, false) : Json ();
  free (text);
  return report;
}

Json damage_section (const vcdinfo_obj_t *obj, const vcd_damage_map_t *map)
{
  char *text = vcd_report_damage_section_json (obj, map, -1);
  Json section = text ? Json::parse (text, nullptr, false) : Json ();
  free (text);
  // Neither null nor a discarded value is an object, so callers can loop over both arrays without
  // a check.
  if (!section.is_object ())
    section = Json { { "facts", Json::array () }, { "ranges", Json::array () } };
  return section;
}

} // namespace marlo
