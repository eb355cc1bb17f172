/* orvalen's command line; see options.h. */
#include "options.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "frontend.h"
#include "vcd_limits.h"
#include <strand/disc_types.h>

namespace orvalen {

namespace {

/* A menu option: noted for the check that --menu is there, then applied. */
std::function<int (Options &, const char *)> menu_option (
  const char *name, std::function<int (Options &, const char *)> apply)
{
  // Both captures are by value, because the closure lives on in the static option table long after
  // this call. `name' is kept as a bare pointer, which is fine for the string literals passed
  // here. The name is noted before `apply' runs, so it is on the list even if the value is then
  // refused.
  return [name, apply] (Options &o, const char *text) {
    o.menu_options.push_back (name);
    return apply (o, text);
  };
}

/* One option: its names, its argument and help, and what it does (0 or
   the exit status).  Options that set a library parameter take their help
   text and limits from the parameter table. */
struct OptionRow {
  // Without the leading dashes, as getopt_long wants it; print_help adds them.
  const char *name;
  // This is also the value getopt returns for the option, and parse_options finds the row by it,
  // so no two rows may share one. Keys below 256 are put into the short option string and shown as
  // a letter in the help.
  int key;           /* the short option, or a number from 256 */
  const char *arg;   /* NULL: no argument */
  const char *help;  /* NULL: the parameter table's description */
  vcd_param_t param; /* 0: none */
  // The text is the option's argument, or null for a row whose `arg' is null. Any result but 0
  // ends parse_options at once with that status.
  std::function<int (Options &, const char *)> apply;
};

// Stores the result before checking it, so a refused name leaves VCD_TYPE_INVALID behind. When -t
// is repeated, the last one counts.
int set_type (Options &o, const char *text)
{
  o.type = vcd_type_from_name (text);
  if (o.type == VCD_TYPE_INVALID)
    return fe::usage_error ("unknown disc type '%s': use %s", text, vcd_type_names_text ());
  return 0;
}

/* --subtitles=N|FILE: a stream number, else a subtitle file that is there. */
int set_subtitles (Options &o, const char *text)
{
  const std::string v = text ? text : "";
  // Both forms are cleared first, so a repeated --subtitles replaces the earlier one and a stream
  // number and a file are never set together.
  o.media.subtitle_stream = 0;
  o.media.subtitle_file.clear ();
  // One to three digits are read as a stream number, which also keeps atoi within range: "12" is
  // stream 12 and "0" is refused below. "1234" has four digits and is taken as a file name.
  if (!v.empty () && v.size () <= 3 && v.find_first_not_of ("0123456789") == std::string::npos)
    {
      o.media.subtitle_stream = atoi (v.c_str ());
      if (o.media.subtitle_stream < 1)
        return fe::usage_error ("invalid --subtitles '%s': streams are numbered from 1",
                                v.c_str ());
      return 0;
    }
  // fe::input_problem gives an empty string when the file will do; otherwise its words become the
  // end of the message. An empty argument comes this way too, as it is no number.
  if (std::string p = fe::input_problem (v); !p.empty ())
    return fe::fail ("--subtitles '%s': %s", v.c_str (), p.c_str ());
  o.media.subtitle_file = v;
  return 0;
}

/* A text or flag parameter as the option gives it. */
std::function<int (Options &, const char *)> param_option (vcd_param_t key)
{
  // Only notes the pair; no library parameter is set here. A flag option has no argument, so null
  // becomes the text "true". Repeated options are kept in the order given.
  return [key] (Options &o, const char *text) {
    o.params.push_back ({ key, text ? text : "true" });
    return 0;
  };
}

/* A row of the shared "any video in" options. */
OptionRow media_row (const char *name, int key)
{
  // Copies the argument and help text from the shared row but takes the key from the caller, as
  // keys have to be unique within this program's own table. The closure passes the name on, so
  // that fe::apply_media_option knows which option it is handling.
  for (const fe::MediaOptionRow &m : fe::media_option_rows ())
    if (!strcmp (m.name, name))
      return { m.name, key, m.arg, m.help, (vcd_param_t) 0, [name] (Options &o, const char *text) {
                return fe::apply_media_option (o.media, name, text);
              } };
  // A name that the shared table does not have ends up here with an empty `apply', which
  // parse_options could not call. The names passed to media_row therefore have to match the shared
  // table exactly.
  return { name, key, nullptr, "", (vcd_param_t) 0, nullptr };
}

// The single source for both parsing and help: print_help lists the rows in this order, and
// parse_options builds getopt's tables from them. The vector is built on the first call and does
// not change afterwards, so pointers to its rows and names stay good for the whole run.
const std::vector<OptionRow> &option_table ()
{
  static const std::vector<OptionRow> rows = {
    { "type", 't', "TYPE", nullptr, (vcd_param_t) 0, set_type },
    { "output", 'o', "NAME", "write NAME.bin and NAME.cue (default: videocd)", (vcd_param_t) 0,
      [] (Options &o, const char *text) {
        // The text cannot be null in a row with an `arg', since parse_options declares such
        // options with required_argument.
        o.name = text;
        return 0;
      } },
    { "volume-label", 256, "TEXT", nullptr, VCD_PARAM_VOLUME_LABEL,
      param_option (VCD_PARAM_VOLUME_LABEL) },
    { "album-id", 257, "TEXT", nullptr, VCD_PARAM_ALBUM_ID, param_option (VCD_PARAM_ALBUM_ID) },
    { "entry", 258, "TRACK:SECONDS",
      "an entry point (chapter) SECONDS into track TRACK;\n"
      "TRACK counts the FILEs from 1 (CD track TRACK+1)",
      (vcd_param_t) 0,
      [] (Options &o, const char *text) {
        // Kept as typed: neither TRACK nor SECONDS is checked at this point. The same goes for
        // --pause.
        o.entries.push_back (text);
        return 0;
      } },
    { "pause", 259, "TRACK:SECONDS", "an auto-pause SECONDS into track TRACK", (vcd_param_t) 0,
      [] (Options &o, const char *text) {
        o.pauses.push_back (text);
        return 0;
      } },
    { "segment", 260, "FILE", "add FILE as a segment play item (vcd2.0, svcd, hqvcd)",
      (vcd_param_t) 0,
      [] (Options &o, const char *text) {
        o.segments.push_back (text);
        return 0;
      } },
    { "add-file", 261, "ISO_PATH=FILE", "put FILE on the disc as ISO_PATH, e.g. DATA/NOTES.TXT",
      (vcd_param_t) 0,
      [] (Options &o, const char *text) {
        std::string iso_path, file;
        // Splits at '=': "DATA/NOTES.TXT=notes.txt" gives the path on the disc first and the file
        // to read second. Without a proper pair nothing is added and parsing ends with status 1.
        if (!fe::parse_pair ("--add-file", text, '=', &iso_path, &file))
          return 1;
        o.add_files.push_back ({ iso_path, file });
        return 0;
      } },
    { "update-scan-offsets", 262, nullptr, nullptr, VCD_PARAM_UPDATE_SCAN_OFFSETS,
      param_option (VCD_PARAM_UPDATE_SCAN_OFFSETS) },
    { "menu", 270, nullptr,
      "start on a menu: pages of the tracks, chosen by number\n(vcd2.0, svcd, hqvcd)",
      (vcd_param_t) 0,
      [] (Options &o, const char *) {
        o.menu = true;
        return 0;
      } },
    { "title", 271, "N:TEXT", "the title of menu item N (default: the file name)", (vcd_param_t) 0,
      menu_option ("--title",
                   [] (Options &o, const char *text) {
                     std::string number, title;
                     unsigned long n;
                     // The order matters: `number' is filled by parse_pair and only then read by
                     // parse_uint, which holds it to 1 to VCD_MENU_MAX_ITEMS.
                     if (!fe::parse_pair ("--title", text, ':', &number, &title)
                         || !fe::parse_uint ("--title", number.c_str (), 1, VCD_MENU_MAX_ITEMS, &n))
                       return 1;
                     // The key is written afresh from the parsed number, so each item has one
                     // spelling in the map. A second title for the same item replaces the first.
                     o.menu_settings.titles[std::to_string (n)] = title;
                     return 0;
                   }) },
    { "menu-items", 272, "tracks|entries",
      "the menu's items: the tracks, or every entry point\n(the tracks' starts and --entry)",
      (vcd_param_t) 0,
      menu_option ("--menu-items",
                   [] (Options &o, const char *text) {
                     // The comparison is exact, case included. Once past it the text is one of the
                     // two words, so a single test for "entries" settles the flag.
                     if (strcmp (text, "tracks") != 0 && strcmp (text, "entries") != 0)
                       return fe::usage_error ("invalid --menu-items '%s': use tracks or entries",
                                               text);
                     o.menu_settings.entries = strcmp (text, "entries") == 0;
                     return 0;
                   }) },
    { "menu-font", 273, "NAME", "the menu's font family, before the default fonts", (vcd_param_t) 0,
      menu_option ("--menu-font",
                   [] (Options &o, const char *text) {
                     o.menu_settings.font = text;
                     return 0;
                   }) },
    { "menu-thumbnails", 274, nullptr, "a picture of each item on the menu", (vcd_param_t) 0,
      menu_option ("--menu-thumbnails",
                   [] (Options &o, const char *) {
                     o.menu_settings.thumbnails = true;
                     return 0;
                   }) },
    { "menu-background", 275, "PICTURE", "a picture (PNG, JPEG, ...) behind the menu",
      (vcd_param_t) 0,
      menu_option ("--menu-background",
                   [] (Options &o, const char *text) {
                     o.menu_settings.background = text;
                     return 0;
                   }) },
    { "menu-timeout", 276, "SECONDS", "play the first item when nobody chooses for SECONDS",
      (vcd_param_t) 0,
      menu_option ("--menu-timeout",
                   [] (Options &o, const char *text) {
                     unsigned long seconds;
                     // The upper bound of 2000 also makes the cast to int below lossless.
                     if (!fe::parse_uint ("--menu-timeout", text, 0, 2000, &seconds))
                       return 1;
                     o.menu_settings.timeout = (int) seconds;
                     return 0;
                   }) },
    { "toc", 263, nullptr,
      "also write NAME.toc, a cdrdao TOC file of the image\n"
      "(burn images with --entry from it: cdrdao write NAME.toc)",
      (vcd_param_t) 0,
      [] (Options &o, const char *) {
        o.toc = true;
        return 0;
      } },
    { "no-padding", 264, nullptr,
      "leave tracks shorter than 4 seconds as they are\n"
      "(by default they are padded to 4 seconds, the CD\n"
      "minimum, with a warning)",
      (vcd_param_t) 0,
      [] (Options &o, const char *) {
        o.padding = false;
        return 0;
      } },
    { "check", 400, nullptr,
      "report, rule by rule, whether each FILE suits the disc\n"
      "type as it is; writes nothing (exit 0: every file does)",
      (vcd_param_t) 0,
      [] (Options &o, const char *) {
        o.check = true;
        return 0;
      } },
    { "json", 401, nullptr, "with --check: the report as JSON", (vcd_param_t) 0,
      [] (Options &o, const char *) {
        o.json = true;
        return 0;
      } },
    { "no-chapters", 411, nullptr,
      "leave out the chapters of MP4 and Matroska files (by\n"
      "default each is an entry point, titled on the menu)",
      (vcd_param_t) 0,
      [] (Options &o, const char *) {
        o.chapters = false;
        return 0;
      } },
    { "split", 410, nullptr,
      "a set of discs when the files take more than one:\n"
      "NAME-1.bin/.cue, NAME-2.bin/.cue, ..., each within the\n"
      "CD size; a file is cut at a sequence header without\n"
      "re-encoding and goes on on the next disc",
      (vcd_param_t) 0,
      [] (Options &o, const char *) {
        o.split = true;
        return 0;
      } },
    { "subtitles", 412, "N|FILE",
      "burn subtitles into the picture: each FILE's subtitle\n"
      "stream N (text or DVD/PGS bitmaps), or a SubRip or\n"
      "ASS file (one FILE); the files are converted",
      (vcd_param_t) 0, set_subtitles },
    { "fill", 413, nullptr,
      "SVCD, HQ-VCD: convert the video at the average rate\n"
      "that fills the CD (--cd-size), coded in two passes;\n"
      "files that suit as they are stay as they are",
      (vcd_param_t) 0,
      [] (Options &o, const char *) {
        // Sets `fill' alone; media.two_pass is left as it was.
        o.media.fill = true;
        return 0;
      } },
    { "two-pass", 414, nullptr,
      "code converted video in two passes: the bits go where\n"
      "the pictures need them (on with --fill)",
      (vcd_param_t) 0,
      [] (Options &o, const char *) {
        o.media.two_pass = true;
        return 0;
      } },
    media_row ("no-convert", 402),
    media_row ("norm", 403),
    media_row ("keep-converted", 404),
    media_row ("cd-size", 405),
    media_row ("overburn", 406),
    media_row ("quality", 407),
    media_row ("accept-damaged", 408),
    media_row ("audio", 409),
    { "quiet", 'q', nullptr, "no progress and no summary", (vcd_param_t) 0,
      [] (Options &o, const char *) {
        o.quiet = true;
        return 0;
      } },
    { "help", 'h', nullptr, "show this help and exit", (vcd_param_t) 0,
      [] (Options &o, const char *) {
        // Only raises the flag. parse_options looks at it right after this call and stops there,
        // leaving the printing to its caller. --version works the same way.
        o.help = true;
        return 0;
      } },
    { "version", 'V', nullptr, "show the version and exit", (vcd_param_t) 0,
      [] (Options &o, const char *) {
        o.version = true;
        return 0;
      } },
  };
  return rows;
}

/* The help text of a row, possibly several lines. */
std::string row_help (const OptionRow &row)
{
  // The row for -t has neither a help text nor a parameter, so it has to be caught before the
  // lookups below. Its text comes from the library's list of names, the same one set_type shows in
  // its error message.
  if (row.key == 't')
    return std::string ("disc type: ") + vcd_type_names_text ();
  if (row.help)
    return row.help;
  // Reached only by rows with a null help, which take their description from the parameter table.
  // A key that the table does not know gives an empty text, and print_help then shows the option
  // alone.
  const vcd_param_info_t *p = vcd_param_info (row.param);
  if (!p)
    return "";
  std::string text = p->description;
  if (p->kind == VCD_PARAM_KIND_TEXT)
    text += " (at most " + std::to_string (p->max) + " characters)";
  // A flag that works on every disc type needs no remark. For the others the types are asked one
  // by one, so a flag for two of them ends in both names, in brackets, with a comma between.
  if (p->kind == VCD_PARAM_KIND_FLAG && p->types != VCD_TYPES_ALL)
    {
      std::string types;
      for (vcd_type_t t :
           { VCD_TYPE_VCD, VCD_TYPE_VCD11, VCD_TYPE_VCD2, VCD_TYPE_SVCD, VCD_TYPE_HQVCD })
        if (vcd_param_applies (row.param, t))
          types += (types.empty () ? "" : ", ") + std::string (vcd_type_name (t));
      text += " (" + types + ")";
    }
  return text;
}

} // namespace

// The option list is made from option_table, so a new row shows up here without any change to this
// function. Only the text before and after the list is fixed.
void print_help ()
{
  printf ("Usage: orvalen -t TYPE [OPTION]... FILE...\n"
          "Author a Video CD image from video files: one track per FILE, written as\n"
          "NAME.bin (raw 2352-byte sectors) and NAME.cue (CDRWIN cue sheet).  A FILE\n"
          "may be any video FFmpeg reads (MP4, MKV, ...); one that does not suit the\n"
          "disc type as it is gets converted (MPEG program streams that suit are\n"
          "taken byte for byte).  A --segment may be a picture (PNG, JPEG, ...): it\n"
          "becomes a still.\n"
          "\n");
  for (const OptionRow &row : option_table ())
    {
      // Six spaces stand in for "  -t, " where there is no short option, so that the long names
      // line up.
      std::string left = row.key < 256 ? std::string ("  -") + (char) row.key + ", " : "      ";
      left += std::string ("--") + row.name + (row.arg ? std::string ("=") + row.arg : "");
      std::string help = row_help (row);
      size_t start = 0;
      bool first = true;
      // The body runs at least once, so an option with an empty help text is still listed.
      do
        {
          size_t nl = help.find ('\n', start);
          // Without a further newline the count is npos, which takes the rest of the text. For
          // "a\nb" the first pass prints "a" and moves start to 2; the second prints "b" and sets
          // start to npos, which ends the loop.
          std::string line = help.substr (start, nl == std::string::npos ? nl : nl - start);
          // The help begins in column 31, so the left part has to be shorter than that to share
          // its line. "  -t, --type=TYPE" has 17 characters and fits; "
          // --menu-background=PICTURE" has exactly 31, would touch the help, and so gets a line to
          // itself.
          if (first && left.size () < 31)
            printf ("%-31s%s\n", left.c_str (), line.c_str ());
          else
            {
              if (first)
                printf ("%s\n", left.c_str ());
              // An empty string padded to 31 characters indents the line to the help column.
              printf ("%31s%s\n", "", line.c_str ());
            }
          first = false;
          start = nl == std::string::npos ? nl : nl + 1;
        }
      while (start != std::string::npos);
    }
  std::string aliases;
  size_t count = 0;
  const vcd_type_name_t *names = vcd_type_name_table (&count);
  for (size_t i = 0; i < count; i++)
    for (const char *alias : names[i].aliases)
      if (alias)
        aliases += (aliases.empty () ? "" : ", ") + std::string (alias);
  printf ("\n"
          "TYPE is one of %s; also accepted,\n"
          "in any case: %s.\n"
          "Options may be repeated where it makes sense (--entry, --pause, --segment,\n"
          "--add-file).  Progress goes to standard error, the summary to standard output.\n"
          "On any error orvalen says so in one line, exits with status 1 and leaves no\n"
          "output file behind.\n"
          "\n"
          "Example:\n"
          "  orvalen -t vcd2.0 -o holiday --toc --entry=1:30 beach.mpg harbour.mpg\n"
          "  writes holiday.bin, holiday.cue and holiday.toc: a VCD 2.0 with two tracks\n"
          "  and a chapter 30 seconds into the first; `cdrdao write holiday.toc' burns\n"
          "  it (cdrdao misplaces a cue sheet's entry points).\n"
          "  orvalen -t svcd -o karaoke --menu --title=1:Intro *.mpg\n"
          "  starts on a menu of the tracks, chosen by number.\n"
          "  orvalen --check -t vcd2.0 clip.mp4\n"
          "  tells, rule by rule, whether clip.mp4 suits a VCD 2.0 and what to do.\n",
          vcd_type_names_text (), aliases.c_str ());
}

/* 0: go on; otherwise the exit status. */
int parse_options (int argc, char *argv[], Options *o)
{
  // getopt reads both tables on every call, so they are completed before the loop and left alone
  // during it; growing longopts in between could move its data. The names in it point into the
  // static option table.
  std::vector<struct option> longopts;
  std::string shortopts;
  for (const OptionRow &row : option_table ())
    {
      // With a null flag pointer getopt returns the row's key for a long option, just as it
      // returns the character for a short one, so one lookup serves both.
      longopts.push_back (
        { row.name, row.arg ? required_argument : no_argument, nullptr, row.key });
      // A colon marks a short option that takes an argument. The present rows give "t:o:qhV".
      if (row.key < 256)
        shortopts += std::string (1, (char) row.key) + (row.arg ? ":" : "");
    }
  longopts.push_back ({ nullptr, 0, nullptr, 0 });
  int c;
  while ((c = fe::getopt (argc, argv, shortopts.c_str (), longopts.data ())) != -1)
    {
      const OptionRow *row = nullptr;
      for (const OptionRow &r : option_table ())
        if (r.key == c)
          row = &r;
      // getopt's answer to an unknown option or a lacking argument matches no row and ends here.
      if (!row)
        return 1;
      // Options take effect in the order given and the first failure stops the parsing, so after
      // any status but 0 the options may be half filled in.
      if (int status = row->apply (*o, optarg))
        return status;
      // Returns before the checks below, so that --help works without a type or a file. The caller
      // must look at help and version before it relies on anything else in the options, as the
      // rest of the command line has not been read.
      if (o->help || o->version)
        return 0;
    }
  // The operands keep their order, and that order numbers the tracks: the first file is TRACK 1
  // for --entry and --pause.
  for (int i = optind; i < argc; i++)
    o->files.push_back (argv[i]);
  // set_type has already refused bad names, so an invalid type at this point means that no -t was
  // given.
  if (o->type == VCD_TYPE_INVALID)
    return fe::usage_error ("no disc type given: use -t %s", vcd_type_names_text ());
  if (o->files.empty ())
    return fe::usage_error ("no MPEG file given");
  if (!o->media.subtitle_file.empty () && o->files.size () > 1)
    return fe::usage_error ("--subtitles=FILE goes with one video file (--subtitles=N takes "
                            "each file's own stream)");
  // Checked after the loop, so that a default name is held to the same rule as one from -o. The
  // problem is worded to follow "it" in the message and is empty when the name will do.
  std::string problem = fe::output_name_problem (o->name);
  if (!problem.empty ())
    return fe::usage_error ("output NAME '%s' names no file: it %s", o->name.c_str (),
                            problem.c_str ());
  return 0;
}

} // namespace orvalen
