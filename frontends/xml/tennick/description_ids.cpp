/* A description's ids and links: each id once, each link to something
   there, and the disc's counts within its limits; see description_tree.h. */
#include "description_tree.h"

#include <map>

#include "vcd_limits.h"

namespace tennick {

namespace {

/* The on-disc limits that a description must respect. */
constexpr unsigned MAX_SEQUENCES = fe::MAX_TRACKS;
constexpr unsigned MAX_ENTRIES_PER_SEQUENCE = fe::MAX_ENTRIES_PER_TRACK; /* extra entries */
constexpr unsigned MAX_ENTRIES = fe::MAX_ENTRIES; /* ENTRIES, start entries included */

[[noreturn]] void refuse (int line, std::string text) { throw Refusal { line, std::move (text) }; }

std::string at (const std::string &file, int line)
{
  return file + ":" + std::to_string (line) + ": ";
}

/* ---- Ids and links ------------------------------------------------------ */

enum class IdKind { sequence, entry, segment, list };

// Kind and line of an id's first use, kept so that a later duplicate or a link of the wrong kind
// can be reported with the place of the definition.
struct IdUse {
  IdKind kind;
  int line;
};

} // namespace

// Works in two passes. The first enters the ids of segments, sequences, entries and lists in one
// map and checks the counts; the second looks up what the menu and the lists name. Links may
// therefore point forward, as from the first list to the last.
void check_ids (const Description &desc)
{
  std::map<std::string, IdUse> ids;
  // One map serves all kinds, so a segment and a list cannot share an id either. An element
  // without an id is passed over.
  auto define = [&] (const std::optional<std::string> &id, IdKind kind, int line) {
    if (!id)
      return;
    auto [it, fresh] = ids.emplace (*id, IdUse { kind, line });
    if (!fresh)
      refuse (line, "duplicate id '" + *id + "' (first used on line "
                      + std::to_string (it->second.line) + ")");
  };

  unsigned entry_points = 0;
  // With too many sequences, the one at index MAX_SEQUENCES is the first beyond the limit, so its
  // line is the one reported.
  if (desc.sequences.size () > MAX_SEQUENCES)
    refuse (desc.sequences[MAX_SEQUENCES].line, fe::too_many_tracks (desc.sequences.size ()));
  for (const Segment &s : desc.segments)
    define (s.id, IdKind::segment, s.line);
  // Summed before the checks below, so that a refusal can name the whole disc's count and not just
  // the count up to the sequence that broke the limit.
  size_t all_entry_points = 0;
  for (const Sequence &s : desc.sequences)
    all_entry_points += 1 + s.entries.size ();
  if (desc.segments.size () > fe::MAX_SEGMENT_ITEMS)
    refuse (desc.segments[fe::MAX_SEGMENT_ITEMS].line,
            fe::too_many_segments (desc.segments.size ()));
  unsigned track = 0;
  for (const Sequence &s : desc.sequences)
    {
      track++;
      define (s.id, IdKind::sequence, s.line);
      define (s.entry_id, IdKind::entry, s.line);
      if (s.entries.size () > MAX_ENTRIES_PER_SEQUENCE)
        refuse (s.entries[MAX_ENTRIES_PER_SEQUENCE].line,
                fe::too_many_entries_in_track (track, s.entries.size ()));
      // A sequence takes one entry for its start besides its extra ones: sequences with 0, 2 and 4
      // extra entries make 1 + 3 + 5 = 9.
      entry_points += 1 + static_cast<unsigned> (s.entries.size ());
      if (entry_points > MAX_ENTRIES)
        refuse (s.line, fe::too_many_entries (all_entry_points));
      for (const Entry &e : s.entries)
        define (e.id, IdKind::entry, e.line);
    }
  for (const List &l : desc.lists)
    define (l.id, IdKind::list, l.line);

  auto link = [&] (const std::optional<std::string> &id, int line) {
    if (!id)
      return;
    auto it = ids.find (*id);
    if (it == ids.end ())
      refuse (line, "link to a missing list '" + *id + "'");
    if (it->second.kind != IdKind::list)
      refuse (line, "'" + *id + "' is no list (defined on line " + std::to_string (it->second.line)
                      + ")");
  };
  // Accepts a sequence, entry or segment; an absent id passes as a play item left empty.
  auto item = [&] (const std::optional<std::string> &id, int line) {
    if (!id)
      return;
    auto it = ids.find (*id);
    if (it == ids.end ())
      refuse (line, "unknown play item '" + *id + "'");
    if (it->second.kind == IdKind::list)
      refuse (line, "'" + *id + "' is a list, not a play item (defined on line "
                      + std::to_string (it->second.line) + ")");
  };

  if (desc.menu)
    for (const MenuTitle &t : desc.menu->titles)
      {
        // Has to come before the lookups below: it refuses an unknown id with a line, where ids.at
        // would throw std::out_of_range, which is no Refusal.
        item (t.item, t.line);
        if (ids.at (t.item).kind != IdKind::sequence && ids.at (t.item).kind != IdKind::entry)
          refuse (t.line, "menu title for '" + t.item + "', which is no sequence or entry point");
      }
  for (const List &l : desc.lists)
    {
      link (l.previous, l.line);
      link (l.next, l.line);
      link (l.return_, l.line);
      link (l.default_, l.line);
      link (l.timeout, l.line);
      for (const Select &s : l.selections)
        link (s.target, s.line);
      for (const auto &i : l.items)
        item (i, l.line);
      item (l.item, l.line);
      if (l.change_picture)
        {
          // Checked first for the same reason as a menu title, then narrowed to segments.
          item (l.change_picture, l.line);
          if (ids.at (*l.change_picture).kind != IdKind::segment)
            refuse (l.line, "change picture '" + *l.change_picture + "' is no segment item");
        }
    }
}

} // namespace tennick
