/* marlo: shows what a Video CD, SVCD or HQ-VCD holds, from a drive or an
   image (BIN/CUE, cdrdao TOC, NRG): its type and volume, the ISO 9660
   identifiers, tracks, entry points, segment items, the SVCD search files
   and every playback-control list. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <cdio/logging.h>

#include "marlo.h"

#include "frontend.h"
#include <strand/condition.h>
#include <strand/info.h>
#include "disc_report.h"
#include "verify_cmd.h"

namespace marlo {

namespace {

// Carries one command from its words to the exit status. `run` first chooses between the
// verifier's own command and a report, then parses the options, checks that they go together, and
// either hands the untouched words to another program or opens the disc. The opened disc becomes
// one Json report, which --verify extends with a damage map, and one writer shows it: HTML, JSON,
// DOT or text. Once the disc is open, each way out closes it and destroys the map. `g_verbosity`
// is shared by the option loop, the libcdio log handler and the text output.
enum { OPT_JSON = 256, OPT_DOT, OPT_HTML, OPT_VERIFY, OPT_PREVIEW };

// The options without a short letter return values from 256 up, beyond the range of a char, so
// they cannot collide with a letter. An optional value is taken only after '=': in `--info
// disc.cue` the file name is a word of its own and reaches `run` through optind. The row of nulls
// ends the table.
const struct option LONG_OPTIONS[] = {
  { "info", optional_argument, nullptr, 'i' },
  { "json", no_argument, nullptr, OPT_JSON },
  { "dot", no_argument, nullptr, OPT_DOT },
  { "html", required_argument, nullptr, OPT_HTML },
  { "preview", required_argument, nullptr, OPT_PREVIEW },
  { "verify", optional_argument, nullptr, OPT_VERIFY },
  { "verbose", no_argument, nullptr, 'v' },
  { "help", no_argument, nullptr, 'h' },
  { "version", no_argument, nullptr, 'V' },
  { nullptr, 0, nullptr, 0 },
};

int usage ()
{
  // The six %s, one in the usage line and five in the examples, use up the six arguments at the
  // end; adding or removing an example means changing both.
  printf ("Usage: %s -i [SOURCE] [OPTION]...\n"
          "Shows the information of a Video CD, SVCD or HQ-VCD: disc type, album and\n"
          "volume, ISO 9660 identifiers, tracks, entry points, segment items, the SVCD\n"
          "TRACKS.SVD and SEARCH.DAT summary and every playback-control list.\n"
          "\n"
          "  -i, --info[=SOURCE]  the disc to show: a CD-ROM device or an image file\n"
          "                       (.cue, .toc, .nrg); without one, the drive that\n"
          "                       holds a Video CD\n"
          "      --json           print one JSON document instead of text (its schema:\n"
          "                       marlo.schema.json, installed with the documentation)\n"
          "      --dot            print the playback control as a Graphviz graph\n"
          "      --html=DIR       write a report to open in a browser: DIR/index.html\n"
          "                       with the tracks' thumbnails, the still pictures, the\n"
          "                       menus with their selection areas and the playback\n"
          "                       control as a graph (DIR is made; its index.html and\n"
          "                       pictures are replaced); with --verify also the map\n"
          "                       of damaged sectors\n"
          "      --preview=MODE   with --html, what DIR/preview.html (the disc played\n"
          "                       as a player does, with a remote) shows of moving\n"
          "                       pictures: video (each track and moving segment as\n"
          "                       a small WebM), stills (their pictures), none (their\n"
          "                       names); default: video up to 20 minutes of them,\n"
          "                       stills beyond\n"
          "      --verify=SOURCE  check every sector instead (see --verify --help);\n"
          "                       with -i or --html the report gains the map of\n"
          "                       damaged sectors: the \"verify\" member of --json,\n"
          "                       the verifier's summary after the text\n"
          "  -v, --verbose        more messages (twice: also the reader's and libcdio's)\n"
          "  -h, --help           show this help and exit\n"
          "  -V, --version        show the version and exit\n"
          "\n"
          "Items are named alike in every output: track N (the N-th MPEG track, CD\n"
          "track N+1), entry N, segment N (the N-th segment play item) and list N (the\n"
          "list with LID N); in JSON and graphs track-N, entry-N, segment-N, list-N.\n"
          "Times are seconds from the streams' own timestamps; sector counts are\n"
          "labelled sectors.\n"
          "\n"
          "Exit status: 0 for a Video CD of a known type, 1 when the source cannot be\n"
          "opened or holds no Video CD, or when a control file is damaged (what is\n"
          "left is shown, the damage named).  With --verify: 0 every sector sound, 1\n"
          "damaged, 2 the source cannot be read or verified.\n"
          "\n"
          "Example:\n"
          "  %s -i videocd.cue\n"
          "  %s --json videocd.cue | jq '.tracks[] | {id, duration}'\n"
          "  %s --html=report videocd.cue && xdg-open report/index.html\n"
          "  (report/preview.html plays the disc)\n"
          "  %s -i old-disc.cue --json --verify | jq '.verify.damaged_ranges'\n"
          "  %s --info=videocd.cue --dot | dot -Tsvg > menus.svg\n",
          fe::program_name (), fe::program_name (), fe::program_name (), fe::program_name (),
          fe::program_name (), fe::program_name ());
  return 0;
}

// Needed only with --verify, where 1 already means "damaged"; without it a source that cannot be
// read gives 1.
constexpr int EXIT_UNREADABLE = 2;

// Counts the -v options. From 1 the text output gives its verbose damage listing, from 2 libcdio's
// lesser messages pass as well.
int g_verbosity = 0;

/* libcdio's own messages only when asked for: a missing image file
   otherwise gives one line of ours, not three of libcdio's. */
void cdio_messages (cdio_log_level_t level, const char message[])
{
  // The count is read at each message, so a handler installed before the options are parsed still
  // obeys them. An assert is libcdio's highest level and is printed even at 0.
  if (g_verbosity >= 2 || level >= CDIO_LOG_ASSERT)
    fprintf (stderr, "%s: libcdio: %s\n", fe::program_name (), message);
}

/* True when the command line asks for a report (-i/--info or --html): then
   --verify adds its map to the report instead of being a command of its
   own.  Long options may be cut short as getopt_long allows. */
bool wants_report (int argc, char *argv[])
{
  // Compares the letters between "--" and any "=". `shortest` is the fewest letters that name the
  // option beyond doubt: "--i=x" has n = 1 and matches info, but "--h" is too short for html
  // because it could be help, and "--ht" matches. The argument must start with "--", as two
  // characters are skipped unread.
  const auto long_option = [] (const char *arg, const char *name, size_t shortest) {
    const size_t n = strcspn (arg + 2, "=");
    return n >= shortest && strncmp (arg + 2, name, n) == 0 && n <= strlen (name);
  };
  for (int i = 1; i < argc; i++)
    {
      const char *arg = argv[i];
      // A bare "--" ends the options, so an "-i" after it is a plain word and asks for nothing.
      if (strcmp (arg, "--") == 0)
        return false;
      // Short letters may be joined: in "-vi" the v is passed over and the i found. A letter
      // outside "vhVqi" stops the walk through that word. Words without a dash are skipped.
      if (strncmp (arg, "--", 2) == 0)
        {
          if (long_option (arg, "info", 1) || long_option (arg, "html", 2))
            return true;
          /* a separate word after an option that needs one is its value */
          if (!strchr (arg, '=') && long_option (arg, "repair", 1) && i + 1 < argc)
            i++;
        }
      else if (arg[0] == '-')
        for (const char *c = arg + 1; *c && strchr ("vhVqi", *c); c++)
          if (*c == 'i')
            return true;
    }
  return false;
}

} // namespace

// The whole word must match, in lower case. For null or unknown text `*mode` keeps its value.
bool parse_preview_mode (const char *text, PreviewMode *mode)
{
  static const struct {
    const char *name;
    PreviewMode mode;
  } MODES[] = { { "auto", PreviewMode::automatic },
                { "none", PreviewMode::none },
                { "stills", PreviewMode::stills },
                { "video", PreviewMode::video } };
  for (const auto &m : MODES)
    if (text && strcmp (text, m.name) == 0)
      {
        *mode = m.mode;
        return true;
      }
  return false;
}

int run (int argc, char *argv[], const HtmlReport &html_report)
{
  fe::init ("marlo");
  // Set before either command runs, so that libcdio's messages are filtered from the start.
  cdio_log_set_handler (cdio_messages);
  /* --verify alone is a command of its own; with -i or --html it adds its
     map to the report. */
  if (wants_verify (argc, argv) && !wants_report (argc, argv))
    return verify_main (argc, argv);
  /* getopt reorders argv: the words as given, for the HTML program. */
  std::vector<char *> words (argv, argv + argc + 1);
  // `info` means that a report was asked for: by -i, by a source given to --verify or by a plain
  // word.
  bool info = false, json = false, dot = false, verify = false;
  const char *html = nullptr;
  const char *source = nullptr;
  HtmlOptions html_options;
  bool preview_given = false;
  int c;
  while ((c = fe::getopt (argc, argv, "ivhV", LONG_OPTIONS)) != -1)
    switch (c)
      {
      // The short form takes no value, so only --info=SOURCE sets optarg here. A bare -i leaves
      // `source` alone; if it is still null at the end, the open gets no name.
      case 'i':
        info = true;
        if (optarg)
          source = optarg;
        break;
      case 'v':
        fe::set_verbosity (++g_verbosity);
        break;
      case OPT_JSON:
        json = true;
        break;
      case OPT_DOT:
        dot = true;
        break;
      case OPT_HTML:
        html = optarg;
        break;
      case OPT_PREVIEW:
        if (!parse_preview_mode (optarg, &html_options.preview))
          return fe::usage_error ("--preview takes video, stills, none or auto");
        // Tells an explicit "auto" from the default, which has the same value, so that
        // --preview=auto without --html is refused too.
        preview_given = true;
        break;
      case OPT_VERIFY:
        verify = true;
        // A source given here stands for -i SOURCE. A bare --verify leaves the source to the other
        // options or to the plain word.
        if (optarg)
          {
            if (source)
              return fe::usage_error ("one source only");
            info = true;
            source = optarg;
          }
        break;
      case 'h':
        return usage ();
      case 'V':
        return fe::print_version ();
      default:
        return 1;
      }
  // getopt has moved the plain words to the end, from optind on. One is accepted, and only if no
  // option named a source: `disc.cue` alone works like `-i disc.cue`, while `--info=a.cue b.cue`
  // is refused.
  if (optind < argc)
    {
      if (source || optind + 1 < argc)
        return fe::usage_error ("one source only");
      source = argv[optind];
      info = true;
    }
  // --html=DIR names no source and does not set `info`, so on its own it stops here; using the
  // drive takes an explicit -i.
  if (!info)
    return fe::usage_error ("nothing to do: give -i SOURCE");
  // Counts the formats asked for: --json with --dot gives 2 and is refused, none gives 0 and means
  // text.
  if (int (json) + int (dot) + int (html != nullptr) > 1)
    return fe::usage_error ("--json, --dot and --html exclude each other");
  if (html && !*html)
    return fe::usage_error ("--html needs a directory name");
  if (preview_given && !html)
    return fe::usage_error ("--preview goes with --html");
  if (dot && verify)
    return fe::usage_error ("--dot shows no damage map: --verify goes with text, --json or --html");
  // Placed after the checks, so a wrong command line is reported without starting another program,
  // and before the disc is opened. `words` includes argv's closing null pointer, which execv needs
  // to find the end.
  if (html && !html_report.write)
    return html_report.hand_over (words.data ());

  // The name goes in by address and is read back after the call, so it is a heap copy that free
  // can take, not a pointer into argv.
  char *name = source ? strdup (source) : nullptr;
  vcdinfo_obj_t *obj = nullptr;
  vcdinfo_open_return_t result = vcdinfo_open (&obj, &name, DRIVER_UNKNOWN, nullptr);
  std::string shown = name ? name : (source ? source : "");
  free (name);
  /* With --verify the status is the verifier's: 2 for a source that cannot
     be read as a disc. */
  const int unreadable = verify ? EXIT_UNREADABLE : 1;
  if (result != VCDINFO_OPEN_FOUND)
    {
      // The reasons go from the most exact to the most general: a logged error, then no name to
      // report at all, then the result of the open.
      if (fe::log_failed ())
        {
          fe::fail_logged (shown.empty () ? nullptr : shown.c_str ());
          return unreadable;
        }
      if (shown.empty ())
        {
          fe::fail ("no CD-ROM drive with a Video CD found");
          return unreadable;
        }
      fe::fail ("%s: %s", shown.c_str (),
                result == VCDINFO_OPEN_NOT_VCD ? "no Video CD of a known type"
                                               : "cannot be opened or read");
      return unreadable;
    }

  Json report = build_report (obj, shown.c_str ());
  vcd_damage_map_t *map = nullptr;
  /* A damaged control file ends nothing, and is never shown with 0. */
  int status = vcdinfo_is_damaged (obj) ? 1 : 0;
  // The verifier gets the source by name, not the open `obj`. Its results join the report before a
  // writer runs, so JSON and HTML find them there.
  if (verify)
    {
      vcd_verify_options_t options {};
      /* a bar on a terminal only: the report's output stays as it is */
      const fe::ProgressStyle style = fe::progress_style (false) == fe::ProgressStyle::bar
                                        ? fe::ProgressStyle::bar
                                        : fe::ProgressStyle::none;
      const vcd_verify_status_t verdict = verify_with_progress (shown.c_str (), &options, style,
                                                                &map);
      // No map counts as unreadable whatever the verdict, because the next steps read it. No
      // listing has been printed yet.
      if (verdict == VCD_VERIFY_UNREADABLE || !map)
        {
          vcdinfo_close (obj);
          vcd_damage_map_destroy (map);
          fe::fail ("%s: cannot be verified", shown.c_str ());
          return EXIT_UNREADABLE;
        }
      report["verify"] = Json::parse (damage_json (map));
      report["damage"] = damage_section (obj, map);
      // A clean verdict does not reset the status: damage to a control file, found above, still
      // gives 1.
      if (verdict != VCD_VERIFY_CLEAN)
        status = 1;
    }
  std::string html_error;
  if (html)
    {
      // `write` cannot be null here, as --html without a writer has already left through
      // `hand_over`.
      if (!html_report.write (obj, report, html, html_options, &html_error))
        {
          vcdinfo_close (obj);
          vcd_damage_map_destroy (map);
          return fe::fail ("%s: %s", html, html_error.c_str ());
        }
    }
  else if (json)
    print_json (stdout, report);
  else if (dot)
    fputs (dot_graph (report).c_str (), stdout);
  else
    {
      // print_text leaves out the verify and damage members, so the reader's damage and the map
      // follow as texts of their own.
      print_text (stdout, report);
      print_reader_damage (stdout, obj, g_verbosity > 0);
      if (map)
        {
          fputc ('\n', stdout);
          print_damage_text (stdout, map, obj, g_verbosity > 0);
        }
    }
  vcdinfo_close (obj);
  vcd_damage_map_destroy (map);
  /* A broken control file ends nothing: the listing shows what is left,
     and the error is reported once at its end. */
  if (fe::log_failed ())
    fprintf (stderr, "%s: %s: %s\n", fe::program_name (), shown.c_str (),
             fe::log_error ().c_str ());
  // stdout is buffered, so a full disk may show only at this flush; without the test a cut listing
  // could end with 0.
  if (fflush (stdout) != 0)
    {
      /* With --verify, 1 would say "damaged": an unwritten listing is 2. */
      fe::fail ("cannot write the listing");
      return verify ? 2 : 1;
    }
  return status;
}

} // namespace marlo
