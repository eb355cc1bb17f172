/* A Video CD as a description: everything the authoring library can put on
   a disc, in memory, read from and written to the XML form of videocd.dtd.

   parse_description() reads and checks a file (schema, ids, links, ranges)
   and gives the first problem as "FILE:LINE: message".  author_description()
   (author.h) turns a description into a VcdObj; describe_disc() (rip.h)
   makes one from a disc. */
#ifndef TENNICK_DESCRIPTION_H
#define TENNICK_DESCRIPTION_H

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include <strand/pbc.h>
#include <strand/vcd.h>

namespace tennick {

/* Where an element stands in its file, for messages. */
struct Origin {
  int line = 0;
  /* Written as a comment before the element (what a rip of a damaged disc
     lost, the name a file had on the disc); never read. */
  std::string note;
};

struct Area {
  uint8_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct Entry : Origin {
  std::optional<std::string> id;
  double time = 0; /* seconds from the start of the stream */
};

struct Pause : Origin {
  double time = 0;
};

struct Sequence : Origin {
  std::optional<std::string> id;
  std::optional<std::string> entry_id; /* the entry point at the track's start */
  std::string src;                     /* MPEG file, relative to the description */
  std::vector<Entry> entries;
  std::vector<Pause> pauses;
};

struct Segment : Origin {
  std::string id;
  std::string src;
  std::vector<Pause> pauses;
};

struct Directory : Origin {
  std::string path; /* ISO 9660 path, e.g. "EXTRA/DOCS" */
};

struct File : Origin {
  std::string path; /* ISO 9660 path without version, e.g. "EXTRA/README.TXT" */
  std::string src;
  bool raw = false; /* whole 2336-byte Mode 2 sectors */
};

enum class ListKind { play, selection, end };

/* "forever" (a negative wait) or seconds. */
constexpr int WAIT_FOREVER = -1;

struct Select : Origin {
  std::optional<std::string> target; /* none: the number leads nowhere */
  std::optional<Area> area;
};

struct List : Origin {
  ListKind kind = ListKind::play;
  std::string id;
  bool rejected = false;

  /* play and selection lists */
  std::optional<std::string> previous, next, return_;

  /* play list */
  double playing_time = 0; /* seconds */
  int wait = 0;            /* after the last item; WAIT_FOREVER */
  int auto_pause_wait = 0;
  std::vector<std::optional<std::string>> items; /* none: play nothing */

  /* selection list */
  unsigned mode = 0; /* vcd_pbc_selection_mode_t */
  unsigned base = 1; /* number of the first selection */
  std::optional<std::string> default_, timeout;
  int timeout_wait = WAIT_FOREVER;
  unsigned loops = 1; /* 0: endless */
  bool delayed_jump = false;
  std::optional<std::string> item; /* played while the list waits */
  std::optional<Area> previous_area, next_area, return_area, default_area;
  std::vector<Select> selections;

  /* end list (SVCD, HQ-VCD) */
  unsigned next_volume = 0;
  std::optional<std::string> change_picture;
};

/* A menu made when the disc is built (<menu>): pages of the tracks or entry
   points with the playback control behind them (<strand/menu.h>).  A disc
   described from an image shows the lists it made instead. */
struct MenuTitle : Origin {
  std::string item; /* a sequence or entry id */
  std::string text;
};

struct Menu : Origin {
  bool entries = false; /* items="entries" */
  std::string font;     /* "": the default fonts */
  bool thumbnails = false;
  std::string background; /* picture src, "": none */
  int timeout = WAIT_FOREVER;
  std::vector<MenuTitle> titles;
};

/* One authoring parameter as written: the key and its text value. */
struct Parameter : Origin {
  vcd_param_t key;
  std::string value;
};

struct Description {
  std::string file; /* where it was read from ("" when made) */
  vcd_type_t type = VCD_TYPE_VCD2;
  std::optional<int64_t> created;    /* seconds since 1970 UTC; none: FIXED_CREATION_TIME */
  std::vector<Parameter> parameters; /* in the order given; each key once */
  std::vector<Directory> directories;
  std::vector<File> files;
  std::vector<Segment> segments;
  std::vector<Sequence> sequences;
  std::vector<List> lists;
  std::optional<Menu> menu;
  /* What is damaged on the disc a description was made from, each written
     as a comment at its top; never read. */
  std::vector<std::string> damage;
};

/* The volume creation time of an image whose description names none, so
   that a description alone fixes every byte of its image: the recording
   time the directory records carry, 1978-07-14 00:00:00 UTC. */
constexpr int64_t FIXED_CREATION_TIME = 269222400;

/* The names of the selection modes in a description. */
struct ModeName {
  unsigned mode;
  const char *name;
};
inline constexpr ModeName MODE_NAMES[] = {
  { VCD_SELECTION_NORMAL, "normal" },
  { VCD_SELECTION_MULTI_DEFAULT, "multi-default" },
  { VCD_SELECTION_MULTI_DEFAULT_NO_NUM, "multi-default-no-number" },
};

/* The result of reading or checking: empty on success. */
struct Problem {
  std::string message; /* "FILE:LINE: text", or "FILE: text" without a line */
  explicit operator bool () const { return !message.empty (); }
};

/* Reads, validates against the schema and checks a description file. */
Problem parse_description (const std::string &path, Description *out);
/* The same on text in memory; `name' stands for the file in messages. */
Problem parse_description_text (const std::string &text, const std::string &name, Description *out);

/* The XML text of a description (UTF-8, indented).  Parameters equal to the
   disc type's defaults are left out. */
std::string write_description (const Description &desc);

/* The schema every description is validated against (videocd.dtd). */
extern const char SCHEMA_TEXT[];

/* Names of the disc types in descriptions: the library's canonical names
   "vcd1.0", "vcd1.1", "vcd2.0", "svcd", "hqvcd" (<strand/disc_types.h>;
   its aliases are read as well). */
const char *type_name (vcd_type_t type);

/* Where each parameter stands in a description: element and attribute.
   Its kind, range, default and disc types are the library's parameter
   table (<strand/params.h>). */
struct ParamSpec {
  const char *element; /* "volume", "album" or "options" */
  const char *attribute;
  vcd_param_t key;
};
const std::vector<ParamSpec> &parameter_table ();
const ParamSpec *find_parameter (vcd_param_t key);

/* The library's default text of a parameter for the disc type ("true" and
   "false" for flags). */
std::string parameter_default (vcd_type_t type, vcd_param_t key);

/* Seconds as the shortest decimal text that reads back as the same double. */
std::string format_seconds (double seconds);

} // namespace tennick

#endif
