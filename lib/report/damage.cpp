/* What is damaged on a disc, for people and for programs: the verifier's
   map as the document the report's "verify" member holds, and the
   report's "damage" section: the control sectors the reader found damaged
   while opening and the runs of bad sectors a verification found, each
   with what it hits, in plain words and with its faults. */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "condition.h"
#include "damage.h"
#include "report.h"
#include "verify.h"

namespace vcdreport {

namespace {

using json = nlohmann::ordered_json;

/* Machine names of the facts, for JSON. */
const char *const FACT_IDS[VCDINFO_FACT_COUNT] = {
  "type",   "volume",           "files",
  "album",  "segments",         "entries",
  "tracks", "playback_control", "extended_playback_control",
  "search", "scandata",         "content",
};

// The cast to unsigned turns a negative value into a huge one, so a single comparison rejects both
// ends of the range; such a fact becomes JSON null. FACT_IDS is indexed by the enum's value, so
// its order must follow vcdinfo_fact_t.
json fact_id (vcdinfo_fact_t fact)
{
  return unsigned (fact) < VCDINFO_FACT_COUNT ? json (FACT_IDS[fact]) : json ();
}

/* Machine names of what is hit, as the verification's document has them. */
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

// Tests one bit at a time, lowest first, so the names come out in bit order. The loop ends at
// VCD_FAULT_UNREADABLE: a flag with a higher bit would be dropped silently. No faults give an
// empty array, not null.
json fault_names (unsigned faults)
{
  json names = json::array ();
  for (unsigned bit = 1; bit <= VCD_FAULT_UNREADABLE; bit <<= 1)
    if (faults & bit)
      names.push_back (vcd_sector_fault_name (bit));
  return names;
}

// A negative time means that there is none and becomes null. Others are rounded to milliseconds:
// 1.23456 becomes 1.235.
json seconds (double t) { return t >= 0 ? json (std::round (t * 1000) / 1000) : json (nullptr); }

std::string clock_time (double seconds)
{
  // Rounding to whole hundredths before splitting lets the carry reach the minutes: 59.999 becomes
  // 6000 and prints as "1:00.00", never as "0:60.00". 72.34 gives 7234, thus "1:12.34".
  const long centis = lround (seconds * 100);
  char t[32];
  snprintf (t, sizeof t, "%ld:%02ld.%02ld", centis / 6000, centis / 100 % 60, centis % 100);
  return t;
}

/* A span of time for people: "under 1 s", "3 s", "12 min", "1 min 12 s",
   "1 h 2 min". */
std::string duration_words (double seconds)
{
  // Rounded once, before a unit is chosen, so 59.6 becomes 60 and reads "1 min" rather than "60
  // s".
  const long s = lround (seconds);
  if (s < 1)
    return "under 1 s";
  if (s < 60)
    return std::to_string (s) + " s";
  if (s < 3600)
    return std::to_string (s / 60) + " min" + (s % 60 ? " " + std::to_string (s % 60) + " s" : "");
  // From an hour on the seconds are dropped, and zero minutes too: 3725 reads "1 h 2 min", 3600
  // just "1 h".
  return std::to_string (s / 3600) + " h"
         + (s / 60 % 60 ? " " + std::to_string (s / 60 % 60) + " min" : "");
}

/* "1:12", or "0:00.27" where whole seconds would not tell two times apart. */
std::string clock_words (double seconds, bool fine)
{
  if (fine)
    return clock_time (seconds);
  // Cut off, not rounded, so 72.9 reads "1:12". plain_line compares its two times by the same
  // truncation when it decides on the fine form. Minutes run on past the hour: 3725 reads "62:05".
  const long s = long (seconds);
  char t[32];
  snprintf (t, sizeof t, "%ld:%02ld", s / 60, s % 60);
  return t;
}

// Both ends are inclusive; callers pass first + count - 1 as the last sector.
std::string sector_span (int32_t first, int32_t last)
{
  return first == last ? "sector " + std::to_string (first)
                       : "sectors " + std::to_string (first) + "-" + std::to_string (last);
}

/* What a run of bad sectors hits, named: "track 2", "segment item 1",
   "pregap of track 1", the file's path. */
std::string item_name (vcd_hit_kind_t hit, const std::string &item, unsigned number)
{
  const std::string n = std::to_string (number);
  switch (hit)
    {
    case VCD_HIT_SYSTEM_AREA:
      return "system area and volume descriptors";
    case VCD_HIT_DIRECTORY:
      // A directory hit without a name stands for the path tables; plain_line treats an empty name
      // the same way.
      return item.empty () ? "path tables" : item;
    case VCD_HIT_SEGMENT:
      return "segment item " + n;
    case VCD_HIT_SEQUENCE:
      return "track " + n;
    case VCD_HIT_PREGAP:
      // Number 0 means that no track is known for the pregap, so none is named.
      return number ? "pregap of track " + n : "pregap";
    case VCD_HIT_MARGIN:
      return "margin of track " + n;
    case VCD_HIT_GAP:
      return "unused sectors";
    case VCD_HIT_UNKNOWN:
      return "sectors outside the known layout";
    // Control files and plain files end up here and go by their own path.
    default:
      return item;
    }
}

/* A segment item as people know it: "the menu picture (segment item 1)",
   "the picture (segment item 2)", "the clip (segment item 3)". */
std::string segment_words (const vcdinfo_obj_t *disc, unsigned number)
{
  const std::string item = "segment item " + std::to_string (number);
  // Without a disc nothing can be looked up, and number 0 would wrap around in the number - 1
  // below.
  if (!disc || number == 0)
    return "the " + item;
  // Playback control numbers segment items from 1000, while NUMBER counts from 1: segment item 1
  // is play item 1000.
  const uint16_t play_item = uint16_t (999 + number);
  const unsigned lists = vcdinfo_get_num_LIDs (disc);
  // List IDs start at 1. The bound of 0xFFFF keeps the cast to lid_t from wrapping around to lists
  // already seen.
  for (unsigned lid = 1; lid <= lists && lid <= 0xFFFF; lid++)
    {
      vcdinfo_lid_descriptor_t d;
      // The descriptor is read only after a successful lookup. A segment that any selection list
      // shows is called a menu picture, whatever its video type, since this search comes before
      // the type is asked for.
      if (vcdinfo_lid_lookup (disc, lid_t (lid), &d) && d.selection_list
          && vcdinfo_lid_get_itemid (disc, lid_t (lid)) == play_item)
        return "the menu picture (" + item + ")";
    }
  // The library counts segments from 0 here, hence number - 1. Types not listed below get the
  // neutral wording.
  switch (vcdinfo_get_seg_video_type (disc, number - 1))
    {
    case 1:
    case 2:
    case 5:
    case 6:
      return "the picture (" + item + ")";
    case 3:
    case 7:
      return "the clip (" + item + ")";
    default:
      return "the " + item;
    }
}

/* A fact as people know it: INFO by its file rather than by the type. */
std::string fact_words (vcdinfo_fact_t fact)
{
  return fact == VCDINFO_FACT_TYPE ? "the disc's description (INFO)" : vcdinfo_fact_name (fact);
}

/* One run of the verification (consecutive sectors of one thing, all
   mended in the copy or none) in plain words. */
std::string plain_line (const vcd_damage_range_t *a, const vcd_damage_range_t *b,
                        const vcd_verify_summary_t *sum, const vcdinfo_obj_t *disc)
{
  // A and B are the first and the last range of a joined run, the same one if nothing was joined.
  // Ranges at 100 with 5 sectors and at 105 with 3 give the span 100-107.
  const int32_t last = b->first + int32_t (b->count) - 1;
  const std::string span = sector_span (a->first, last);
  // Sectors from sum->present on are not in the image; the run is judged by its first sector.
  const bool missing = uint64_t (a->first) >= sum->present;
  // Mended wins over missing: what the copy repairs is not reported as lost.
  const std::string verb = a->repaired ? "is damaged; the copy mends it"
                           : missing   ? "is missing from the image"
                                       : "cannot be read";
  // Only said when a copy was written, as otherwise there is nothing for the damage to stay in.
  const std::string stays = sum->copy_written && !a->repaired ? ", it stays bad in the copy" : "";
  const std::string name = a->item ? a->item : "", n = std::to_string (a->number);
  switch (a->hit)
    {
      case VCD_HIT_SEQUENCE: {
        std::string what = "track " + n;
        // Times are named only when both ends have one; a negative value marks a missing time.
        if (a->time >= 0 && b->time_end >= 0)
          {
            // Both ends within one whole second would print alike, so hundredths are shown: 0.27
            // to 0.53 reads "0:00.27 to 0:00.53", while 72.1 to 75.3 reads "1:12 to 1:15".
            const bool fine = long (a->time) == long (b->time_end);
            what += " from " + clock_words (a->time, fine) + " to "
                    + clock_words (b->time_end, fine) + " ("
                    + duration_words (b->time_end - a->time)
                    + (a->item_time > 0 ? " of " + duration_words (a->item_time) : "") + ")";
          }
        return what + " " + verb + " (" + span + stays + ")";
      }
    case VCD_HIT_SEGMENT:
      return segment_words (disc, a->number) + " " + verb + " (" + span + stays + ")";
      case VCD_HIT_CONTROL_FILE: {
        vcdinfo_fact_t fact;
        // A control file that carries no known fact is named by its path, with no consequence to
        // tell.
        if (!vcdinfo_fact_of_file (name.c_str (), &fact))
          return "the control file " + name + " " + verb + " (" + span + stays + ")";
        // A mended file loses nothing in the copy, so the consequence is left out.
        if (a->repaired)
          return fact_words (fact) + " " + verb + " (" + span + ")";
        return fact_words (fact) + " is damaged: " + vcdinfo_fact_loss (fact) + " (" + span + stays
               + ")";
      }
    case VCD_HIT_DIRECTORY:
      if (name.empty () || name.find ("path table") != std::string::npos)
        return "a path table " + verb + ": the directories are read from the tree (" + span + stays
               + ")";
      return "the directory " + name + " " + verb + ": files it lists may be missing (" + span
             + stays + ")";
    case VCD_HIT_FILE:
      return "the file " + name + " " + verb + " (" + span + stays + ")";
    case VCD_HIT_SYSTEM_AREA:
      return "the volume descriptors "
             + std::string (a->repaired ? "are damaged; the copy mends them" : "are damaged") + " ("
             + span + stays + ")";
    case VCD_HIT_PREGAP:
    case VCD_HIT_MARGIN:
    case VCD_HIT_GAP:
      // These hits skip the usual verb and the remark on the copy, because nothing visible depends
      // on them.
      return item_name (a->hit, name, a->number) + " (harmless): nothing a player shows is lost ("
             + span + ")";
    default:
      return "sectors outside the known layout are damaged (" + span + ")";
    }
}

/* One run of damaged control sectors the reader found, in plain words. */
std::string reader_line (const vcdinfo_obj_t *disc, const vcdinfo_damage_t &d)
{
  const int32_t last = d.lsn + int32_t (d.count) - 1;
  const std::string span = sector_span (d.lsn, last), file = d.file ? d.file : "";
  if (d.fact == VCDINFO_FACT_CONTENT)
    {
      // For content damage the name holds the track number after its first six characters: "track
      // 2" gives 2. A shorter name gives track 0, which has no start to look up and so takes the
      // "cut short" wording.
      const track_t t = file.size () > 6 ? track_t (atoi (file.c_str () + 6)) : track_t (0);
      const lsn_t start = t ? vcdinfo_get_track_lsn (disc, t) : VCDINFO_NULL_LSN;
      // Damage from the track's start or earlier means that none of it is there. Otherwise the
      // tail is missing, at 75 sectors a second: 150 sectors are "2 s".
      return start != VCDINFO_NULL_LSN && d.lsn <= start
               ? file + " lies past the end of the image: nothing of it can be read (" + span + ")"
               : file + " is cut short: its last " + duration_words (d.count / 75.0)
                   + " lie past the end of the image (" + span + ")";
    }
  if (d.mended)
    return fact_words (d.fact) + " was damaged and is mended by its parity (" + file + ", " + span
           + ")";
  if (d.fact == VCDINFO_FACT_FILES && file.find ("path table") != std::string::npos)
    return "a path table is damaged: the directories are read from the tree (" + file + ", " + span
           + ")";
  return fact_words (d.fact) + " is damaged: " + vcdinfo_fact_loss (d.fact) + " (" + file + ", "
         + span + ")";
}

/* What a control file's damage hits, in the verification's words. */
vcd_hit_kind_t reader_hit (const vcdinfo_damage_t &d)
{
  // Facts without a case of their own are read from control files, so they share the default.
  switch (d.fact)
    {
    case VCDINFO_FACT_VOLUME:
      return VCD_HIT_SYSTEM_AREA;
    case VCDINFO_FACT_FILES:
      return VCD_HIT_DIRECTORY;
    case VCDINFO_FACT_CONTENT:
      return VCD_HIT_SEQUENCE;
    default:
      return VCD_HIT_CONTROL_FILE;
    }
}

// Asks for damage by rising index until the library has no more; without a disc the list is empty.
// The objects carry the same keys as those of verify_ranges, so both can stand in one list, told
// apart by "found_by".
json reader_ranges (const vcdinfo_obj_t *disc)
{
  json list = json::array ();
  vcdinfo_damage_t d;
  for (unsigned n = 0; disc && vcdinfo_get_damage (disc, n, &d); n++)
    {
      const std::string file = d.file ? d.file : "";
      const bool content = d.fact == VCDINFO_FACT_CONTENT;
      json r = json::object ();
      r["found_by"] = "open";
      r["hit"] = hit_id (reader_hit (d));
      r["item"] = file;
      // Built like the id in verify_ranges, "track 2" becoming "track-2", so that entries from
      // both sources can be matched by it.
      r["id"] = content && file.size () > 6 ? json ("track-" + file.substr (6)) : json ();
      r["fact"] = fact_id (d.fact);
      r["first"] = d.lsn;
      r["last"] = d.lsn + int32_t (d.count) - 1;
      r["count"] = d.count;
      // The reader gives no times; the keys stay, as null, to keep the objects alike.
      r["time"] = nullptr;
      r["time_end"] = nullptr;
      r["mended"] = d.mended;
      r["missing"] = content;
      r["harmless"] = false;
      r["faults"] = fault_names (d.faults);
      r["text"] = reader_line (disc, d);
      list.push_back (std::move (r));
    }
  return list;
}

/* The verification's runs as people see them: grouped by what they hit
   (in disc order of each thing's first bad sector), consecutive sectors
   all mended or none joined whatever their faults. */
json verify_ranges (const vcdinfo_obj_t *disc, const vcd_damage_map_t *map)
{
  json list = json::array ();
  // No verification was made: an empty list, so damage_section can call this regardless.
  if (!map)
    return list;
  const vcd_verify_summary_t *sum = vcd_damage_map_summary (map);
  struct Group {
    vcd_hit_kind_t hit;
    std::string item;
    std::vector<const vcd_damage_range_t *> runs;
  };
  std::vector<Group> groups;
  for (unsigned i = 0; i < vcd_damage_map_range_count (map); i++)
    {
      const vcd_damage_range_t *r = vcd_damage_map_range (map, i);
      const std::string item = r->item ? r->item : "";
      Group *g = nullptr;
      // Groups are made in the order in which their first range turns up, and a linear search
      // finds them again. They hold pointers into the map, which must outlive them.
      for (Group &x : groups)
        if (x.hit == r->hit && x.item == item)
          g = &x;
      if (!g)
        {
          groups.push_back ({ r->hit, item, {} });
          // Taken after the push, which may move the vector's elements; the pointer is used at
          // once and not kept for the next round.
          g = &groups.back ();
        }
      g->runs.push_back (r);
    }
  for (const Group &g : groups)
    for (size_t i = 0; i < g.runs.size ();)
      {
        size_t j = i + 1;
        unsigned faults = g.runs[i]->faults;
        // Joins the next range when it starts right where the previous one ends and is mended or
        // not like the first. The faults of all joined ranges are merged into one mask.
        while (j < g.runs.size ()
               && g.runs[j]->first == g.runs[j - 1]->first + int32_t (g.runs[j - 1]->count)
               && g.runs[j]->repaired == g.runs[i]->repaired)
          faults |= g.runs[j++]->faults;
        const vcd_damage_range_t *a = g.runs[i], *b = g.runs[j - 1];
        const int32_t last = b->first + int32_t (b->count) - 1;
        vcdinfo_fact_t fact;
        // The fact is set only if this lookup succeeds, so it must not be read below unless
        // control is true.
        const bool control = a->hit == VCD_HIT_CONTROL_FILE
                             && vcdinfo_fact_of_file (g.item.c_str (), &fact);
        json r = json::object ();
        r["found_by"] = "verify";
        r["hit"] = hit_id (a->hit);
        r["item"] = item_name (a->hit, g.item, a->number);
        r["id"] = a->hit == VCD_HIT_SEQUENCE  ? json ("track-" + std::to_string (a->number))
                  : a->hit == VCD_HIT_SEGMENT ? json ("segment-" + std::to_string (a->number))
                                              : json ();
        r["fact"] = control ? fact_id (fact) : json ();
        r["first"] = a->first;
        r["last"] = last;
        r["count"] = uint32_t (last - a->first + 1);
        // The joined run lasts from the start of its first range to the end of its last.
        r["time"] = seconds (a->time);
        r["time_end"] = seconds (b->time_end);
        r["mended"] = a->repaired;
        r["missing"] = uint64_t (a->first) >= sum->present;
        r["harmless"] = vcd_damage_hit_harmless (a->hit);
        r["faults"] = fault_names (faults);
        r["text"] = plain_line (a, b, sum, disc);
        list.push_back (std::move (r));
        // j is at least i + 1, so the loop always moves on, even when nothing was joined.
        i = j;
      }
  return list;
}

// The map must not be null; vcd_report_damage_json checks that. Unlike verify_ranges, this lists
// the map's ranges one by one, neither grouped nor joined.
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
      // Left out when 0, so a reader of the document must cope with the key being absent.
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

// Either argument may be null: without a disc there are no facts and no reader ranges, without a
// map no verified ones. The reader's ranges come first, and damage found by both sources is listed
// twice, since nothing merges them.
json damage_section (const vcdinfo_obj_t *disc, const vcd_damage_map_t *map)
{
  json facts = json::array ();
  for (unsigned f = 0; disc && f < VCDINFO_FACT_COUNT; f++)
    {
      const vcdinfo_fact_t fact = vcdinfo_fact_t (f);
      const vcdinfo_fact_state_t state = vcdinfo_get_fact_state (disc, fact);
      // Only facts in trouble are listed; one that is known, or that the disc simply lacks, needs
      // no mention.
      if (state == VCDINFO_FACT_KNOWN || state == VCDINFO_FACT_ABSENT)
        continue;
      json j = json::object ();
      j["fact"] = fact_id (fact);
      j["name"] = fact_words (fact);
      j["state"] = vcdinfo_fact_state_name (state);
      j["consequence"] = vcdinfo_fact_loss (fact);
      facts.push_back (std::move (j));
    }
  json ranges = reader_ranges (disc);
  for (json &r : verify_ranges (disc, map))
    ranges.push_back (std::move (r));
  json doc = json::object ();
  doc["facts"] = std::move (facts);
  doc["ranges"] = std::move (ranges);
  return doc;
}

} // namespace vcdreport

// Returns a copy made with strdup, which the caller must release with free. Null arguments still
// give a document, with empty lists.
char *vcd_report_damage_section_json (const vcdinfo_obj_t *obj, const vcd_damage_map_t *map,
                                      int indent)
{
  // Any negative indent gives compact output on one line. Paths from a disc may not be valid
  // UTF-8; the replace handler substitutes such bytes, where the default would throw out of this C
  // function.
  const std::string text = vcdreport::damage_section (obj, map).dump (
    indent < 0 ? -1 : indent, ' ', false, vcdreport::json::error_handler_t::replace);
  return strdup (text.c_str ());
}

char *vcd_report_damage_json (const vcd_damage_map_t *map, int indent)
{
  // No map means no document, so the caller gets null here, unlike from the section above. Any
  // other result is to be freed by the caller.
  if (!map)
    return nullptr;
  const std::string text = vcdreport::damage_document (map).dump (
    indent < 0 ? -1 : indent, ' ', false, vcdreport::json::error_handler_t::replace);
  return strdup (text.c_str ());
}
