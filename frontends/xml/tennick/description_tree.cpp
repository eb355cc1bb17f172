/* A validated description's tree read into a Description, with the ids,
   links and ranges the schema cannot check; see description_tree.h. */
#include "description_tree.h"

#include <libxml/tree.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include <strand/disc_types.h>
#include <strand/params.h>
#include <strand/pbc.h>

#include "frontend.h"
#include "vcd_limits.h"

namespace tennick {

namespace {

/* The on-disc limits that a description must respect. */
constexpr unsigned MAX_SELECTIONS = 99;
constexpr unsigned MAX_PLAY_ITEMS = 255;
constexpr unsigned MAX_LISTS = fe::MAX_LISTS;
constexpr int MAX_WAIT = 2000;
// 65535 / 15 gives 4369 seconds as the longest playing time.
constexpr double MAX_PLAYING_TIME = 65535 / 15.0; /* 16 bits of 1/15 s */

// Decides in read_root whether segments, a menu or lists may appear at all.
bool has_pbc (vcd_type_t type)
{
  return type == VCD_TYPE_VCD2 || type == VCD_TYPE_SVCD || type == VCD_TYPE_HQVCD;
}

/* ---- Reading the tree --------------------------------------------------- */

struct XmlFree {
  // xmlGetNoNsProp hands over a copy that the caller must release with xmlFree, not with delete.
  void operator() (xmlChar *p) const { xmlFree (p); }
};

[[noreturn]] void refuse (int line, std::string text) { throw Refusal { line, std::move (text) }; }

int line_of (const xmlNode *node) { return static_cast<int> (xmlGetLineNo (node)); }

bool named (const xmlNode *node, const char *name)
{
  return node->type == XML_ELEMENT_NODE
         && !strcmp (reinterpret_cast<const char *> (node->name), name);
}

// Tells an absent attribute (nullopt) from an empty one (an empty string); the callers' fallbacks
// apply to the absent one only.
std::optional<std::string> attribute (const xmlNode *node, const char *name)
{
  std::unique_ptr<xmlChar, XmlFree> value (
    xmlGetNoNsProp (node, reinterpret_cast<const xmlChar *> (name)));
  if (!value)
    return std::nullopt;
  return std::string (reinterpret_cast<const char *> (value.get ()));
}

std::string required (const xmlNode *node, const char *name)
{
  auto value = attribute (node, name);
  if (!value) /* the schema makes it required */
    refuse (line_of (node), std::string ("missing attribute '") + name + "'");
  return *value;
}

/* Decimal digits only. */
bool read_unsigned (const std::string &text, unsigned long *value)
{
  // Nine digits at most, so the largest value is 999999999, which fits even a 32-bit unsigned
  // long; the loop below cannot overflow.
  if (text.empty () || text.size () > 9)
    return false;
  unsigned long v = 0;
  for (char c : text)
    {
      if (c < '0' || c > '9')
        return false;
      v = v * 10 + static_cast<unsigned long> (c - '0');
    }
  *value = v;
  return true;
}

// Both bounds are inclusive. Leading zeros are taken, so "007" reads as 7, while a sign or a space
// is refused.
unsigned number (const xmlNode *node, const char *name, const std::string &text, unsigned min,
                 unsigned max)
{
  unsigned long v;
  if (!read_unsigned (text, &v))
    refuse (line_of (node),
            std::string ("'") + name + "' must be a whole number, not '" + text + "'");
  if (v < min || v > max)
    refuse (line_of (node), std::string ("'") + name + "' out of range: " + text + " ("
                              + std::to_string (min) + " to " + std::to_string (max) + ")");
  return static_cast<unsigned> (v);
}

// The fallback is returned as it is, without a range check, so a caller may pass one outside min
// to max.
unsigned number_attr (const xmlNode *node, const char *name, unsigned min, unsigned max,
                      unsigned fallback)
{
  auto text = attribute (node, name);
  return text ? number (node, name, *text, min, max) : fallback;
}

// Only the exact text "true" sets the flag; the fallback counts only when the attribute is absent.
bool flag_attr (const xmlNode *node, const char *name, bool fallback)
{
  auto text = attribute (node, name);
  return text ? *text == "true" : fallback;
}

// Reads with strtod but narrows what it takes; the whole text must be used up. There is no check
// against a minimum, since a leading minus never gets through.
double seconds (const xmlNode *node, const char *name, const std::string &text, double max)
{
  const char *s = text.c_str ();
  char *end = nullptr;
  errno = 0;
  // strtod alone would also skip leading spaces and take signs, "inf" and "nan", hence the test of
  // the first character. For "-1" it is not called and `end' stays null, for "12s" `end' stops at
  // the "s", and for "." at the start; all three are refused below.
  double v = (*s >= '0' && *s <= '9') || *s == '.' ? strtod (s, &end) : NAN;
  // errno catches a number too large or too small for a double, which strtod reports as ERANGE.
  if (!end || *end || errno || !std::isfinite (v))
    refuse (line_of (node),
            std::string ("'") + name + "' must be a number of seconds, not '" + text + "'");
  if (v > max)
    refuse (line_of (node), std::string ("'") + name + "' out of range: " + text + " (at most "
                              + format_seconds (max) + ")");
  return v;
}

// Gives WAIT_FOREVER for "forever", else whole seconds from 0 to MAX_WAIT. The callers choose the
// fallback: 0 for a play list's waits, WAIT_FOREVER for the timeouts of selection lists and menus.
int wait_attr (const xmlNode *node, const char *name, int fallback)
{
  auto text = attribute (node, name);
  if (!text)
    return fallback;
  if (*text == "forever")
    return WAIT_FOREVER;
  return static_cast<int> (number (node, name, *text, 0, MAX_WAIT));
}

/* An id or a reference: present means non-empty. */
std::optional<std::string> id_attr (const xmlNode *node, const char *name)
{
  auto text = attribute (node, name);
  if (text && text->empty ())
    refuse (line_of (node), std::string ("'") + name + "' must not be empty");
  return text;
}

// Four zeros stand for no area and pass unchecked. Otherwise both sides need a real extent:
// 0,0,10,0 is refused because y1 >= y2, though its x range is fine.
Area area_of (const xmlNode *node)
{
  Area a;
  // number has already held each value to 0 to 255, so the casts to uint8_t lose nothing.
  a.x1 = static_cast<uint8_t> (number (node, "x1", required (node, "x1"), 0, 255));
  a.y1 = static_cast<uint8_t> (number (node, "y1", required (node, "y1"), 0, 255));
  a.x2 = static_cast<uint8_t> (number (node, "x2", required (node, "x2"), 0, 255));
  a.y2 = static_cast<uint8_t> (number (node, "y2", required (node, "y2"), 0, 255));
  bool absent = !a.x1 && !a.y1 && !a.x2 && !a.y2;
  if (!absent && a.x1 >= a.x2)
    refuse (line_of (node),
            "area x1 >= x2 (" + std::to_string (a.x1) + " >= " + std::to_string (a.x2) + ")");
  if (!absent && a.y1 >= a.y2)
    refuse (line_of (node),
            "area y1 >= y2 (" + std::to_string (a.y1) + " >= " + std::to_string (a.y2) + ")");
  return a;
}

// Skips the text and comment nodes that libxml2 keeps between elements, so the callbacks see
// elements only, in document order.
template <typename F> void for_children (const xmlNode *node, F f)
{
  for (const xmlNode *c = node->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE)
      f (c);
}

/* "YYYY-MM-DDTHH:MM:SSZ", a time that exists */
int64_t creation_time (const xmlNode *node, const std::string &text)
{
  int64_t t = 0;
  if (!fe::parse_utc_time (text, &t))
    refuse (line_of (node),
            "'created' must be a time YYYY-MM-DDTHH:MM:SSZ from 1970 on, not '" + text + "'");
  return t;
}

// Goes through the parameter table rather than the element's attributes: parameters are stored in
// table order, and an attribute without a row is passed over. One function thus serves the volume,
// album and options elements, and a new parameter needs a row, not code here.
void read_parameters (const xmlNode *node, vcd_type_t type, Description *desc)
{
  const char *element = reinterpret_cast<const char *> (node->name);
  for (const ParamSpec &row : parameter_table ())
    {
      if (strcmp (row.element, element))
        continue;
      auto text = attribute (node, row.attribute);
      if (!text)
        continue;
      const vcd_param_info_t *info = vcd_param_info (row.key);
      // Called for its check alone. The result is dropped, as the parameter keeps its value as
      // text.
      if (info->kind == VCD_PARAM_KIND_NUMBER)
        number (node, row.attribute, *text, info->min, info->max);
      else if (info->kind == VCD_PARAM_KIND_TEXT && text->size () > info->max)
        refuse (line_of (node), std::string ("'") + row.attribute
                                  + "' too long: " + std::to_string (text->size ())
                                  + " characters (at most " + std::to_string (info->max) + ")");
      // Only a flag that is switched on is refused for the wrong disc type; "false" asks for
      // nothing and is accepted on each type.
      if (info->kind == VCD_PARAM_KIND_FLAG && *text == "true"
          && !vcd_param_applies (row.key, type))
        refuse (line_of (node),
                std::string ("'") + row.attribute + "' does not apply to " + type_name (type));
      Parameter p;
      p.line = line_of (node);
      p.key = row.key;
      p.value = *text;
      desc->parameters.push_back (p);
    }
}

// Segments pass a null `entries', so an entry element inside one is ignored; sequences pass both
// lists. Pauses and entries may be mixed in the document, and each list keeps its own document
// order.
void read_pauses_and_entries (const xmlNode *node, std::vector<Pause> *pauses,
                              std::vector<Entry> *entries)
{
  for_children (node, [&] (const xmlNode *c) {
    if (named (c, "pause"))
      {
        Pause p;
        p.line = line_of (c);
        // The bound only keeps the time finite and sensible; whether the stream is that long is
        // not checked here.
        p.time = seconds (c, "at", required (c, "at"), 1e9);
        pauses->push_back (p);
      }
    else if (named (c, "entry") && entries)
      {
        Entry e;
        e.line = line_of (c);
        e.id = id_attr (c, "id");
        e.time = seconds (c, "at", required (c, "at"), 1e9);
        entries->push_back (e);
      }
  });
}

void read_filesystem (const xmlNode *node, Description *desc)
{
  for_children (node, [&] (const xmlNode *c) {
    if (named (c, "directory"))
      {
        Directory d;
        d.line = line_of (c);
        d.path = required (c, "path");
        desc->directories.push_back (d);
      }
    else if (named (c, "file"))
      {
        File f;
        f.line = line_of (c);
        f.path = required (c, "path");
        f.src = required (c, "src");
        // Without a format the file is plain data; only "raw" sets the flag.
        f.raw = attribute (c, "format").value_or ("data") == "raw";
        desc->files.push_back (f);
      }
  });
}

void read_segments (const xmlNode *node, Description *desc)
{
  for_children (node, [&] (const xmlNode *c) {
    Segment s;
    s.line = line_of (c);
    // Dereferenced without a test: this counts on the tree having been validated, with the id
    // present. An empty id is still refused by id_attr.
    s.id = *id_attr (c, "id");
    s.src = required (c, "src");
    read_pauses_and_entries (c, &s.pauses, nullptr);
    desc->segments.push_back (s);
  });
}

void read_sequences (const xmlNode *node, Description *desc)
{
  for_children (node, [&] (const xmlNode *c) {
    Sequence s;
    s.line = line_of (c);
    s.id = id_attr (c, "id");
    s.entry_id = id_attr (c, "entry");
    s.src = required (c, "src");
    read_pauses_and_entries (c, &s.pauses, &s.entries);
    desc->sequences.push_back (s);
  });
}

// Shared by play and selection lists; end lists have no such links. The ids are only stored here,
// and check_ids looks them up once the lists are all known.
void read_links (const xmlNode *node, List *list)
{
  list->previous = id_attr (node, "previous");
  list->next = id_attr (node, "next");
  list->return_ = id_attr (node, "return");
}

// Fills what is particular to a play list; the caller, read_pbc, adds the line, the id and the
// rejected flag.
List read_play_list (const xmlNode *node)
{
  List l;
  l.kind = ListKind::play;
  read_links (node, &l);
  if (auto t = attribute (node, "playing-time"))
    l.playing_time = seconds (node, "playing-time", *t, MAX_PLAYING_TIME);
  l.wait = wait_attr (node, "wait", 0);
  l.auto_pause_wait = wait_attr (node, "auto-pause-wait", 0);
  // Each child adds an element even when it names no item, so an empty play item keeps its place
  // in the list and counts towards the limit.
  for_children (node, [&] (const xmlNode *c) { l.items.push_back (id_attr (c, "item")); });
  if (l.items.size () > MAX_PLAY_ITEMS)
    refuse (line_of (node), "too many items in play list (" + std::to_string (l.items.size ())
                              + " > " + std::to_string (MAX_PLAY_ITEMS) + ")");
  return l;
}

List read_selection_list (const xmlNode *node)
{
  List l;
  l.kind = ListKind::selection;
  read_links (node, &l);
  std::string mode = attribute (node, "mode").value_or ("normal");
  // A name that matches no row leaves the mode that a new List starts with.
  for (const ModeName &m : MODE_NAMES)
    if (mode == m.name)
      l.mode = m.mode;
  // The fallbacks here (base 1, timeout-wait forever, loops 1) are the values that write_list
  // leaves out; change them together, or a written description reads back differently.
  l.base = number_attr (node, "base", 1, MAX_SELECTIONS, 1);
  l.default_ = id_attr (node, "default");
  l.timeout = id_attr (node, "timeout");
  l.timeout_wait = wait_attr (node, "timeout-wait", WAIT_FOREVER);
  l.loops = number_attr (node, "loops", 0, 127, 1);
  l.delayed_jump = flag_attr (node, "delayed-jump", false);
  l.item = id_attr (node, "item");
  for_children (node, [&] (const xmlNode *c) {
    if (named (c, "previous-area"))
      l.previous_area = area_of (c);
    else if (named (c, "next-area"))
      l.next_area = area_of (c);
    else if (named (c, "return-area"))
      l.return_area = area_of (c);
    else if (named (c, "default-area"))
      l.default_area = area_of (c);
    else if (named (c, "select"))
      {
        Select s;
        s.line = line_of (c);
        s.target = id_attr (c, "target");
        // A select without an area child leaves s.area unset.
        for_children (c, [&] (const xmlNode *a) { s.area = area_of (a); });
        l.selections.push_back (s);
      }
  });
  if (l.selections.size () > MAX_SELECTIONS)
    refuse (line_of (node), "too many selections (" + std::to_string (l.selections.size ()) + " > "
                              + std::to_string (MAX_SELECTIONS) + ")");
  // The last selection has number base + count - 1, which may be 99 at most. Base 50 with 50
  // selections ends at 99 and passes (sum 100); with 51 it would end at 100 and is refused, though
  // base and count are each within their own limits.
  if (l.base + l.selections.size () > 100)
    refuse (line_of (node), "base + selections (" + std::to_string (l.base) + " + "
                              + std::to_string (l.selections.size ()) + ") > 100");
  return l;
}

List read_end_list (const xmlNode *node)
{
  List l;
  l.kind = ListKind::end;
  l.next_volume = number_attr (node, "next-volume", 0, 255, 0);
  l.change_picture = id_attr (node, "change-picture");
  return l;
}

void read_pbc (const xmlNode *node, Description *desc)
{
  for_children (node, [&] (const xmlNode *c) {
    // Whatever is neither a play list nor a selection list is read as an end list, so a new kind
    // of list needs its own branch before that one.
    List l = named (c, "play-list")        ? read_play_list (c)
             : named (c, "selection-list") ? read_selection_list (c)
                                           : read_end_list (c);
    // Set after the call, because the three readers return a fresh List without the fields common
    // to them.
    l.line = line_of (c);
    l.id = *id_attr (c, "id");
    l.rejected = flag_attr (c, "rejected", false);
    desc->lists.push_back (l);
  });
  // Checked after the loop, so the message gives the full number of lists.
  if (desc->lists.size () > MAX_LISTS)
    refuse (line_of (node), fe::too_many_lists (desc->lists.size ()));
}

// An absent font or background becomes an empty string, which the writer in turn leaves out.
// Whether the titles name real items is left to check_ids.
void read_menu (const xmlNode *node, Description *desc)
{
  Menu m;
  m.line = line_of (node);
  m.entries = attribute (node, "items").value_or ("tracks") == "entries";
  m.font = attribute (node, "font").value_or ("");
  m.thumbnails = flag_attr (node, "thumbnails", false);
  m.background = attribute (node, "background").value_or ("");
  m.timeout = wait_attr (node, "timeout", WAIT_FOREVER);
  for_children (node, [&] (const xmlNode *c) {
    MenuTitle t;
    t.line = line_of (c);
    t.item = *id_attr (c, "item");
    t.text = required (c, "text");
    m.titles.push_back (t);
  });
  desc->menu = m;
}

// The disc type is settled before the children are read, since it decides which parameters apply
// and whether segments, a menu or lists are allowed.
void read_root (const xmlNode *root, Description *desc)
{
  std::string type = required (root, "type");
  desc->type = vcd_type_from_name (type.c_str ());
  if (desc->type == VCD_TYPE_INVALID)
    refuse (line_of (root), "unknown disc type '" + type + "': use " + vcd_type_names_text ());
  // Without the attribute desc->created is not touched.
  if (auto created = attribute (root, "created"))
    desc->created = creation_time (root, *created);
  for_children (root, [&] (const xmlNode *c) {
    if (named (c, "volume") || named (c, "album") || named (c, "options"))
      read_parameters (c, desc->type, desc);
    else if (named (c, "filesystem"))
      read_filesystem (c, desc);
    else if (named (c, "segments"))
      {
        // Refused at the element's own line before its contents are read, so the message is about
        // the disc type and not about some detail inside.
        if (!has_pbc (desc->type))
          refuse (line_of (c),
                  std::string ("segment items need a disc type with playback control, not ")
                    + type_name (desc->type));
        read_segments (c, desc);
      }
    else if (named (c, "sequences"))
      read_sequences (c, desc);
    else if (named (c, "menu"))
      {
        if (!has_pbc (desc->type))
          refuse (line_of (c), std::string ("a menu needs disc type vcd2.0, svcd or hqvcd, not ")
                                 + type_name (desc->type));
        read_menu (c, desc);
      }
    else if (named (c, "pbc"))
      {
        if (!has_pbc (desc->type))
          refuse (line_of (c),
                  std::string ("playback control needs disc type vcd2.0, svcd or hqvcd, not ")
                    + type_name (desc->type));
        read_pbc (c, desc);
      }
  });
}

} // namespace

// The ids are checked last, when the whole tree is in `desc', since a menu or list may name
// something that comes later. When either step throws, `desc' may be left partly filled and is not
// to be used.
void read_tree (const xmlNode *root, Description *desc)
{
  read_root (root, desc);
  check_ids (*desc);
}

} // namespace tennick
