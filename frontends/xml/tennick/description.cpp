/* Descriptions: reading (libxml2, validated against videocd.dtd, then
   checked for ids, links and ranges) and writing. */
#include "description.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlwriter.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include <strand/disc_types.h>
#include <strand/params.h>
#include <strand/pbc.h>

#include "frontend.h"
#include "vcd_limits.h"

namespace tennick {

namespace {

/* A description larger than this is no description (and would only make
   the parser work for nothing). */
constexpr size_t MAX_DESCRIPTION_BYTES = 16u << 20;
/* No element of the schema has half as many attributes. */
constexpr unsigned MAX_ATTRIBUTES = 32;

/* The on-disc limits that a description must respect. */
constexpr unsigned MAX_SEQUENCES = fe::MAX_TRACKS;
constexpr unsigned MAX_ENTRIES_PER_SEQUENCE = fe::MAX_ENTRIES_PER_TRACK; /* extra entries */
constexpr unsigned MAX_ENTRIES = fe::MAX_ENTRIES; /* ENTRIES, start entries included */
constexpr unsigned MAX_SELECTIONS = 99;
constexpr unsigned MAX_PLAY_ITEMS = 255;
constexpr unsigned MAX_LISTS = fe::MAX_LISTS;
constexpr int MAX_WAIT = 2000;
constexpr double MAX_PLAYING_TIME = 65535 / 15.0; /* 16 bits of 1/15 s */

/* Where each parameter stands in a description; kind, range, default and
   the disc types it applies to are the library's (<strand/params.h>). */
const std::vector<ParamSpec> PARAMETERS = {
  { "volume", "label", VCD_PARAM_VOLUME_LABEL },
  { "volume", "publisher", VCD_PARAM_PUBLISHER_ID },
  { "volume", "preparer", VCD_PARAM_PREPARER_ID },
  { "volume", "application", VCD_PARAM_APPLICATION_ID },
  { "album", "id", VCD_PARAM_ALBUM_ID },
  { "album", "count", VCD_PARAM_VOLUME_COUNT },
  { "album", "number", VCD_PARAM_VOLUME_NUMBER },
  { "album", "restriction", VCD_PARAM_RESTRICTION },
  { "album", "next-volume-lid2", VCD_PARAM_NEXT_VOL_LID2 },
  { "album", "next-volume-sequence2", VCD_PARAM_NEXT_VOL_SEQ2 },
  { "options", "track-pregap", VCD_PARAM_TRACK_PREGAP },
  { "options", "track-front-margin", VCD_PARAM_TRACK_FRONT_MARGIN },
  { "options", "track-rear-margin", VCD_PARAM_TRACK_REAR_MARGIN },
  /* leadout-pause sets the leadout pregap: before it, so that an explicit
     pregap wins */
  { "options", "leadout-pause", VCD_PARAM_LEADOUT_PAUSE },
  { "options", "leadout-pregap", VCD_PARAM_LEADOUT_PREGAP },
  { "options", "relaxed-aps", VCD_PARAM_RELAXED_APS },
  { "options", "update-scan-offsets", VCD_PARAM_UPDATE_SCAN_OFFSETS },
  { "options", "svcd-vcd3-mpegav", VCD_PARAM_SVCD_VCD3_MPEGAV },
  { "options", "svcd-vcd3-entrysvd", VCD_PARAM_SVCD_VCD3_ENTRYSVD },
  { "options", "svcd-vcd3-tracksvd", VCD_PARAM_SVCD_VCD3_TRACKSVD },
};

struct ModeName {
  unsigned mode;
  const char *name;
};
constexpr ModeName MODE_NAMES[] = {
  { VCD_SELECTION_NORMAL, "normal" },
  { VCD_SELECTION_MULTI_DEFAULT, "multi-default" },
  { VCD_SELECTION_MULTI_DEFAULT_NO_NUM, "multi-default-no-number" },
};

bool has_pbc (vcd_type_t type)
{
  return type == VCD_TYPE_VCD2 || type == VCD_TYPE_SVCD || type == VCD_TYPE_HQVCD;
}

std::string at (const std::string &file, int line)
{
  return file + ":" + std::to_string (line) + ": ";
}

/* ---- Reading the tree --------------------------------------------------- */

struct XmlFree {
  void operator() (xmlChar *p) const { xmlFree (p); }
};

/* Thrown inside the reader only, caught at its top. */
struct Refusal {
  int line;
  std::string text;
};

[[noreturn]] void refuse (int line, std::string text) { throw Refusal { line, std::move (text) }; }

int line_of (const xmlNode *node) { return static_cast<int> (xmlGetLineNo (node)); }

bool named (const xmlNode *node, const char *name)
{
  return node->type == XML_ELEMENT_NODE
         && !strcmp (reinterpret_cast<const char *> (node->name), name);
}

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

unsigned number_attr (const xmlNode *node, const char *name, unsigned min, unsigned max,
                      unsigned fallback)
{
  auto text = attribute (node, name);
  return text ? number (node, name, *text, min, max) : fallback;
}

bool flag_attr (const xmlNode *node, const char *name, bool fallback)
{
  auto text = attribute (node, name);
  return text ? *text == "true" : fallback;
}

double seconds (const xmlNode *node, const char *name, const std::string &text, double max)
{
  const char *s = text.c_str ();
  char *end = nullptr;
  errno = 0;
  double v = (*s >= '0' && *s <= '9') || *s == '.' ? strtod (s, &end) : NAN;
  if (!end || *end || errno || !std::isfinite (v))
    refuse (line_of (node),
            std::string ("'") + name + "' must be a number of seconds, not '" + text + "'");
  if (v > max)
    refuse (line_of (node), std::string ("'") + name + "' out of range: " + text + " (at most "
                              + format_seconds (max) + ")");
  return v;
}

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

Area area_of (const xmlNode *node)
{
  Area a;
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

void read_parameters (const xmlNode *node, vcd_type_t type, Description *desc)
{
  const char *element = reinterpret_cast<const char *> (node->name);
  for (const ParamSpec &row : PARAMETERS)
    {
      if (strcmp (row.element, element))
        continue;
      auto text = attribute (node, row.attribute);
      if (!text)
        continue;
      const vcd_param_info_t *info = vcd_param_info (row.key);
      if (info->kind == VCD_PARAM_KIND_NUMBER)
        number (node, row.attribute, *text, info->min, info->max);
      else if (info->kind == VCD_PARAM_KIND_TEXT && text->size () > info->max)
        refuse (line_of (node), std::string ("'") + row.attribute
                                  + "' too long: " + std::to_string (text->size ())
                                  + " characters (at most " + std::to_string (info->max) + ")");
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

void read_pauses_and_entries (const xmlNode *node, std::vector<Pause> *pauses,
                              std::vector<Entry> *entries)
{
  for_children (node, [&] (const xmlNode *c) {
    if (named (c, "pause"))
      {
        Pause p;
        p.line = line_of (c);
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

void read_links (const xmlNode *node, List *list)
{
  list->previous = id_attr (node, "previous");
  list->next = id_attr (node, "next");
  list->return_ = id_attr (node, "return");
}

List read_play_list (const xmlNode *node)
{
  List l;
  l.kind = ListKind::play;
  read_links (node, &l);
  if (auto t = attribute (node, "playing-time"))
    l.playing_time = seconds (node, "playing-time", *t, MAX_PLAYING_TIME);
  l.wait = wait_attr (node, "wait", 0);
  l.auto_pause_wait = wait_attr (node, "auto-pause-wait", 0);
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
  for (const ModeName &m : MODE_NAMES)
    if (mode == m.name)
      l.mode = m.mode;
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
        for_children (c, [&] (const xmlNode *a) { s.area = area_of (a); });
        l.selections.push_back (s);
      }
  });
  if (l.selections.size () > MAX_SELECTIONS)
    refuse (line_of (node), "too many selections (" + std::to_string (l.selections.size ()) + " > "
                              + std::to_string (MAX_SELECTIONS) + ")");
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
    List l = named (c, "play-list")        ? read_play_list (c)
             : named (c, "selection-list") ? read_selection_list (c)
                                           : read_end_list (c);
    l.line = line_of (c);
    l.id = *id_attr (c, "id");
    l.rejected = flag_attr (c, "rejected", false);
    desc->lists.push_back (l);
  });
  if (desc->lists.size () > MAX_LISTS)
    refuse (line_of (node), fe::too_many_lists (desc->lists.size ()));
}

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

void read_root (const xmlNode *root, Description *desc)
{
  std::string type = required (root, "type");
  desc->type = vcd_type_from_name (type.c_str ());
  if (desc->type == VCD_TYPE_INVALID)
    refuse (line_of (root), "unknown disc type '" + type + "': use " + vcd_type_names_text ());
  if (auto created = attribute (root, "created"))
    desc->created = creation_time (root, *created);
  for_children (root, [&] (const xmlNode *c) {
    if (named (c, "volume") || named (c, "album") || named (c, "options"))
      read_parameters (c, desc->type, desc);
    else if (named (c, "filesystem"))
      read_filesystem (c, desc);
    else if (named (c, "segments"))
      {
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

/* ---- Ids and links ------------------------------------------------------ */

enum class IdKind { sequence, entry, segment, list };

struct IdUse {
  IdKind kind;
  int line;
};

void check_ids (const Description &desc)
{
  std::map<std::string, IdUse> ids;
  auto define = [&] (const std::optional<std::string> &id, IdKind kind, int line) {
    if (!id)
      return;
    auto [it, fresh] = ids.emplace (*id, IdUse { kind, line });
    if (!fresh)
      refuse (line, "duplicate id '" + *id + "' (first used on line "
                      + std::to_string (it->second.line) + ")");
  };

  unsigned entry_points = 0;
  if (desc.sequences.size () > MAX_SEQUENCES)
    refuse (desc.sequences[MAX_SEQUENCES].line, fe::too_many_tracks (desc.sequences.size ()));
  for (const Segment &s : desc.segments)
    define (s.id, IdKind::segment, s.line);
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
          item (l.change_picture, l.line);
          if (ids.at (*l.change_picture).kind != IdKind::segment)
            refuse (l.line, "change picture '" + *l.change_picture + "' is no segment item");
        }
    }
}

/* ---- libxml2 plumbing ---------------------------------------------------- */

/* Keeps the first error libxml2 reports while it is installed. */
struct ErrorCapture {
  int line = 0;
  std::string message;

  static void handler (void *ctx, xmlErrorPtr error)
  {
    auto *self = static_cast<ErrorCapture *> (ctx);
    if (!error || error->level < XML_ERR_ERROR || !self->message.empty ())
      return;
    self->line = error->line;
    self->message = error->message ? error->message : "malformed XML";
    while (!self->message.empty () && isspace (static_cast<unsigned char> (self->message.back ())))
      self->message.pop_back ();
  }

  ErrorCapture () { xmlSetStructuredErrorFunc (this, handler); }
  ~ErrorCapture () { xmlSetStructuredErrorFunc (nullptr, nullptr); }
};

struct DocFree {
  void operator() (xmlDoc *d) const { xmlFreeDoc (d); }
};
struct DtdFree {
  void operator() (xmlDtd *d) const { xmlFreeDtd (d); }
};
struct ValidFree {
  void operator() (xmlValidCtxt *v) const { xmlFreeValidCtxt (v); }
};

std::unique_ptr<xmlDtd, DtdFree> load_schema ()
{
  xmlParserInputBufferPtr input = xmlParserInputBufferCreateMem (
    SCHEMA_TEXT, static_cast<int> (strlen (SCHEMA_TEXT)), XML_CHAR_ENCODING_UTF8);
  return std::unique_ptr<xmlDtd, DtdFree> (xmlIOParseDTD (nullptr, input, XML_CHAR_ENCODING_UTF8));
}

std::string with_line (const std::string &file, int line, const std::string &text)
{
  return line > 0 ? at (file, line) + text : file + ": " + text;
}

} // namespace

const char *type_name (vcd_type_t type)
{
  const char *name = vcd_type_name (type);
  return name ? name : "invalid";
}

const std::vector<ParamSpec> &parameter_table () { return PARAMETERS; }

const ParamSpec *find_parameter (vcd_param_t key)
{
  for (const ParamSpec &row : PARAMETERS)
    if (row.key == key)
      return &row;
  return nullptr;
}

std::string parameter_default (vcd_type_t type, vcd_param_t key)
{
  const vcd_param_info_t *info = vcd_param_info (key);
  if (!info)
    return "";
  switch (info->kind)
    {
    case VCD_PARAM_KIND_TEXT:
      return info->default_text ? info->default_text : "";
    case VCD_PARAM_KIND_NUMBER:
      return std::to_string (vcd_param_default_number (key, type));
    case VCD_PARAM_KIND_FLAG:
      break;
    }
  return "false";
}

std::string format_seconds (double seconds)
{
  char buf[40];
  for (int precision = 1; precision <= 17; precision++)
    {
      snprintf (buf, sizeof buf, "%.*g", precision, seconds);
      if (strtod (buf, nullptr) == seconds)
        break;
    }
  /* keep plain decimals: a reader expects 0.0001, not 1e-04 */
  if (strchr (buf, 'e'))
    snprintf (buf, sizeof buf, "%.17f", seconds);
  return buf;
}

Problem parse_description_text (const std::string &text, const std::string &name, Description *out)
{
  Description desc;
  desc.file = name;
  if (text.size () > MAX_DESCRIPTION_BYTES)
    return { name + ": too large for a description (more than "
             + std::to_string (MAX_DESCRIPTION_BYTES >> 20) + " MiB)" };
  if (int line = fe::crowded_tag_line (text, MAX_ATTRIBUTES))
    return { with_line (
      name, line, "more than " + std::to_string (MAX_ATTRIBUTES) + " attributes on one element") };

  std::unique_ptr<xmlDoc, DocFree> doc;
  {
    ErrorCapture capture;
    /* No network, no entity substitution, no external DTD: the schema is
       our own, applied below. */
    doc.reset (xmlReadMemory (text.data (), static_cast<int> (text.size ()), name.c_str (), nullptr,
                              XML_PARSE_NONET | XML_PARSE_BIG_LINES | XML_PARSE_NOERROR
                                | XML_PARSE_NOWARNING));
    if (!doc || !capture.message.empty ())
      return { with_line (
        name, std::max (capture.line, 1),
        "not well-formed XML: "
          + (capture.message.empty () ? std::string ("no document") : capture.message)) };
  }
  if (doc->intSubset && doc->intSubset->children)
    {
      size_t doctype = text.find ("<!DOCTYPE");
      int line = 1
                 + static_cast<int> (std::count (
                   text.begin (),
                   text.begin () + static_cast<long> (doctype == std::string::npos ? 0 : doctype),
                   '\n'));
      return { with_line (name, line, "a description must not declare its own DTD") };
    }

  {
    auto schema = load_schema ();
    if (!schema)
      return { name + ": internal error: the schema does not load" };
    std::unique_ptr<xmlValidCtxt, ValidFree> valid (xmlNewValidCtxt ());
    ErrorCapture capture;
    if (!valid || !xmlValidateDtd (valid.get (), doc.get (), schema.get ()))
      return { with_line (
        name, capture.line,
        "does not validate: "
          + (capture.message.empty () ? std::string ("invalid") : capture.message)) };
  }

  try
    {
      read_root (xmlDocGetRootElement (doc.get ()), &desc);
      check_ids (desc);
    }
  catch (const Refusal &r)
    {
      return { with_line (name, r.line, r.text) };
    }
  *out = std::move (desc);
  return {};
}

Problem parse_description (const std::string &path, Description *out)
{
  std::string text;
  std::string problem = fe::read_bounded_file (path, MAX_DESCRIPTION_BYTES, &text);
  if (!problem.empty ())
    return { problem };
  return parse_description_text (text, path, out);
}

/* ---- Writing ------------------------------------------------------------ */

namespace {

struct WriterFree {
  void operator() (xmlTextWriter *w) const { xmlFreeTextWriter (w); }
};
struct BufferFree {
  void operator() (xmlBuffer *b) const { xmlBufferFree (b); }
};

/* XML 1.0 holds only well-formed UTF-8 without control characters; a text
   from a disc may hold anything.  Such bytes become '?'. */
std::string xml_text (const std::string &value)
{
  std::string out;
  const auto *p = reinterpret_cast<const unsigned char *> (value.data ());
  size_t n = value.size ();
  for (size_t i = 0; i < n;)
    {
      unsigned c = p[i];
      size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
      bool ok = len > 0 && i + len <= n
                && (len > 1 || c >= 0x20 || c == '\t' || c == '\n' || c == '\r');
      for (size_t k = 1; ok && k < len; k++)
        ok = (p[i + k] & 0xC0) == 0x80;
      if (ok)
        out.append (value, i, len);
      else
        out += '?';
      i += ok ? len : 1;
    }
  return out;
}

class Writer {
public:
  Writer () : buffer_ (xmlBufferCreate ()), writer_ (xmlNewTextWriterMemory (buffer_.get (), 0))
  {
    xmlTextWriterSetIndent (writer_.get (), 1);
    xmlTextWriterSetIndentString (writer_.get (), reinterpret_cast<const xmlChar *> ("  "));
    xmlTextWriterStartDocument (writer_.get (), nullptr, "UTF-8", nullptr);
  }

  void open (const char *name) { xmlTextWriterStartElement (writer_.get (), x (name)); }
  void close () { xmlTextWriterEndElement (writer_.get ()); }
  void attr (const char *name, const std::string &value)
  {
    xmlTextWriterWriteAttribute (writer_.get (), x (name), x (xml_text (value).c_str ()));
  }
  void attr (const char *name, const std::optional<std::string> &value)
  {
    if (value)
      attr (name, *value);
  }
  void comment (const std::string &text)
  {
    xmlTextWriterWriteComment (writer_.get (), x (text.c_str ()));
  }
  /* A note as a comment: "--" cannot stand in one. */
  void note (std::string text)
  {
    if (text.empty ())
      return;
    for (size_t at; (at = text.find ("--")) != std::string::npos;)
      text.replace (at, 2, "- -");
    comment (" " + text + (text.back () == '-' ? "  " : " "));
  }

  std::string finish ()
  {
    xmlTextWriterEndDocument (writer_.get ());
    writer_.reset ();
    return std::string (reinterpret_cast<const char *> (xmlBufferContent (buffer_.get ())),
                        static_cast<size_t> (xmlBufferLength (buffer_.get ())));
  }

private:
  static const xmlChar *x (const char *s) { return reinterpret_cast<const xmlChar *> (s); }
  std::unique_ptr<xmlBuffer, BufferFree> buffer_;
  std::unique_ptr<xmlTextWriter, WriterFree> writer_;
};

std::string wait_text (int wait) { return wait < 0 ? "forever" : std::to_string (wait); }

std::string time_text (int64_t t)
{
  time_t tt = static_cast<time_t> (t);
  struct tm tm;
  gmtime_r (&tt, &tm);
  char buf[32];
  strftime (buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

void write_area (Writer &w, const char *name, const std::optional<Area> &area)
{
  if (!area)
    return;
  w.open (name);
  w.attr ("x1", std::to_string (area->x1));
  w.attr ("y1", std::to_string (area->y1));
  w.attr ("x2", std::to_string (area->x2));
  w.attr ("y2", std::to_string (area->y2));
  w.close ();
}

void write_parameters (Writer &w, const Description &desc, const char *element)
{
  bool opened = false;
  for (const ParamSpec &row : PARAMETERS)
    {
      if (strcmp (row.element, element))
        continue;
      for (const Parameter &p : desc.parameters)
        {
          if (p.key != row.key || p.value == parameter_default (desc.type, p.key))
            continue;
          if (!opened)
            w.open (element);
          opened = true;
          w.attr (row.attribute, p.value);
        }
    }
  if (opened)
    w.close ();
}

void write_pauses (Writer &w, const std::vector<Pause> &pauses)
{
  for (const Pause &p : pauses)
    {
      w.open ("pause");
      w.attr ("at", format_seconds (p.time));
      w.close ();
    }
}

void write_links (Writer &w, const List &l)
{
  w.attr ("previous", l.previous);
  w.attr ("next", l.next);
  w.attr ("return", l.return_);
}

void write_list (Writer &w, const List &l)
{
  switch (l.kind)
    {
    case ListKind::play:
      w.open ("play-list");
      w.attr ("id", l.id);
      if (l.rejected)
        w.attr ("rejected", std::string ("true"));
      write_links (w, l);
      if (l.playing_time != 0)
        w.attr ("playing-time", format_seconds (l.playing_time));
      if (l.wait != 0)
        w.attr ("wait", wait_text (l.wait));
      if (l.auto_pause_wait != 0)
        w.attr ("auto-pause-wait", wait_text (l.auto_pause_wait));
      for (const auto &item : l.items)
        {
          w.open ("play");
          w.attr ("item", item);
          w.close ();
        }
      w.close ();
      break;
    case ListKind::selection:
      w.open ("selection-list");
      w.attr ("id", l.id);
      if (l.rejected)
        w.attr ("rejected", std::string ("true"));
      for (const ModeName &m : MODE_NAMES)
        if (m.mode == l.mode && l.mode != VCD_SELECTION_NORMAL)
          w.attr ("mode", std::string (m.name));
      if (l.base != 1)
        w.attr ("base", std::to_string (l.base));
      write_links (w, l);
      w.attr ("default", l.default_);
      w.attr ("timeout", l.timeout);
      if (l.timeout_wait != WAIT_FOREVER)
        w.attr ("timeout-wait", wait_text (l.timeout_wait));
      if (l.loops != 1)
        w.attr ("loops", std::to_string (l.loops));
      if (l.delayed_jump)
        w.attr ("delayed-jump", std::string ("true"));
      w.attr ("item", l.item);
      write_area (w, "previous-area", l.previous_area);
      write_area (w, "next-area", l.next_area);
      write_area (w, "return-area", l.return_area);
      write_area (w, "default-area", l.default_area);
      for (const Select &s : l.selections)
        {
          w.open ("select");
          w.attr ("target", s.target);
          write_area (w, "area", s.area);
          w.close ();
        }
      w.close ();
      break;
    case ListKind::end:
      w.open ("end-list");
      w.attr ("id", l.id);
      if (l.rejected)
        w.attr ("rejected", std::string ("true"));
      if (l.next_volume)
        w.attr ("next-volume", std::to_string (l.next_volume));
      w.attr ("change-picture", l.change_picture);
      w.close ();
      break;
    }
}

} // namespace

std::string write_description (const Description &desc)
{
  Writer w;
  w.open ("videocd");
  w.attr ("type", std::string (type_name (desc.type)));
  if (desc.created && *desc.created != FIXED_CREATION_TIME)
    w.attr ("created", time_text (*desc.created));
  for (const std::string &d : desc.damage)
    w.note (d);
  write_parameters (w, desc, "volume");
  write_parameters (w, desc, "album");
  write_parameters (w, desc, "options");

  if (!desc.directories.empty () || !desc.files.empty ())
    {
      w.open ("filesystem");
      for (const Directory &d : desc.directories)
        {
          w.note (d.note);
          w.open ("directory");
          w.attr ("path", d.path);
          w.close ();
        }
      for (const File &f : desc.files)
        {
          w.note (f.note);
          w.open ("file");
          w.attr ("path", f.path);
          w.attr ("src", f.src);
          if (f.raw)
            w.attr ("format", std::string ("raw"));
          w.close ();
        }
      w.close ();
    }

  if (!desc.segments.empty ())
    {
      w.open ("segments");
      for (const Segment &s : desc.segments)
        {
          w.note (s.note);
          w.open ("segment");
          w.attr ("id", s.id);
          w.attr ("src", s.src);
          write_pauses (w, s.pauses);
          w.close ();
        }
      w.close ();
    }

  w.open ("sequences");
  for (const Sequence &s : desc.sequences)
    {
      w.note (s.note);
      w.open ("sequence");
      w.attr ("id", s.id);
      w.attr ("entry", s.entry_id);
      w.attr ("src", s.src);
      for (const Entry &e : s.entries)
        {
          w.open ("entry");
          w.attr ("id", e.id);
          w.attr ("at", format_seconds (e.time));
          w.close ();
        }
      write_pauses (w, s.pauses);
      w.close ();
    }
  w.close ();

  if (desc.menu)
    {
      const Menu &m = *desc.menu;
      w.open ("menu");
      if (m.entries)
        w.attr ("items", std::string ("entries"));
      if (!m.font.empty ())
        w.attr ("font", m.font);
      if (m.thumbnails)
        w.attr ("thumbnails", std::string ("true"));
      if (!m.background.empty ())
        w.attr ("background", m.background);
      if (m.timeout != WAIT_FOREVER)
        w.attr ("timeout", std::to_string (m.timeout));
      for (const MenuTitle &t : m.titles)
        {
          w.open ("title");
          w.attr ("item", t.item);
          w.attr ("text", t.text);
          w.close ();
        }
      w.close ();
    }

  if (!desc.lists.empty ())
    {
      w.open ("pbc");
      for (const List &l : desc.lists)
        write_list (w, l);
      w.close ();
    }
  w.close ();
  return w.finish ();
}

} // namespace tennick
