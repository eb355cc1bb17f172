/* marlo: shows what a Video CD, SVCD or HQ-VCD holds, from a drive or an
   image (BIN/CUE, cdrdao TOC, NRG): its type and volume, the ISO 9660
   identifiers, tracks, entry points, segment items, the SVCD search files
   and every playback-control list. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cdio/logging.h>

#include "frontend.h"
#include <strand/info.h>
#include "html.h"
#include "report.h"
#include "verify_cmd.h"

namespace {

enum { OPT_JSON = 256, OPT_DOT, OPT_HTML, OPT_VERIFY };

const struct option LONG_OPTIONS[] = {
  { "info", optional_argument, nullptr, 'i' },
  { "json", no_argument, nullptr, OPT_JSON },
  { "dot", no_argument, nullptr, OPT_DOT },
  { "html", required_argument, nullptr, OPT_HTML },
  { "verify", optional_argument, nullptr, OPT_VERIFY },
  { "verbose", no_argument, nullptr, 'v' },
  { "help", no_argument, nullptr, 'h' },
  { "version", no_argument, nullptr, 'V' },
  { nullptr, 0, nullptr, 0 },
};

int usage ()
{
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
          "      --verify=SOURCE  check every sector instead (see --verify --help)\n"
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
          "opened or holds no Video CD.\n"
          "\n"
          "Example:\n"
          "  %s -i videocd.cue\n"
          "  %s --json videocd.cue | jq '.tracks[] | {id, duration}'\n"
          "  %s --html=report videocd.cue && xdg-open report/index.html\n"
          "  %s --info=videocd.cue --dot | dot -Tsvg > menus.svg\n",
          fe::program_name (), fe::program_name (), fe::program_name (), fe::program_name (),
          fe::program_name ());
  return 0;
}

int g_verbosity = 0;

/* libcdio's own messages only when asked for: a missing image file
   otherwise gives one line of ours, not three of libcdio's. */
void cdio_messages (cdio_log_level_t level, const char message[])
{
  if (g_verbosity >= 2 || level >= CDIO_LOG_ASSERT)
    fprintf (stderr, "%s: libcdio: %s\n", fe::program_name (), message);
}

} // namespace

int main (int argc, char *argv[])
{
  fe::init ("marlo");
  cdio_log_set_handler (cdio_messages);
  /* --verify is a command of its own, but for the HTML report, which
     shows its map. */
  bool html_wanted = false;
  for (int i = 1; i < argc && strcmp (argv[i], "--") != 0; i++)
    html_wanted = html_wanted || strncmp (argv[i], "--html", 6) == 0;
  if (marlo::wants_verify (argc, argv) && !html_wanted)
    return marlo::verify_main (argc, argv);
  bool info = false, json = false, dot = false, verify = false;
  const char *html = nullptr;
  const char *source = nullptr;
  int c;
  while ((c = fe::getopt (argc, argv, "ivhV", LONG_OPTIONS)) != -1)
    switch (c)
      {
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
      case OPT_VERIFY:
        verify = true;
        if (optarg)
          {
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
  if (optind < argc)
    {
      if (source || optind + 1 < argc)
        return fe::usage_error ("one source only");
      source = argv[optind];
      info = true;
    }
  if (!info)
    return fe::usage_error ("nothing to do: give -i SOURCE");
  if (int (json) + int (dot) + int (html != nullptr) > 1)
    return fe::usage_error ("--json, --dot and --html exclude each other");
  if (html && !*html)
    return fe::usage_error ("--html needs a directory name");

  char *name = source ? strdup (source) : nullptr;
  vcdinfo_obj_t *obj = nullptr;
  vcdinfo_open_return_t result = vcdinfo_open (&obj, &name, DRIVER_UNKNOWN, nullptr);
  std::string shown = name ? name : (source ? source : "");
  free (name);
  if (result != VCDINFO_OPEN_FOUND)
    {
      if (fe::log_failed ())
        return fe::fail_logged (shown.empty () ? nullptr : shown.c_str ());
      if (shown.empty ())
        return fe::fail ("no CD-ROM drive with a Video CD found");
      return fe::fail ("%s: %s", shown.c_str (),
                       result == VCDINFO_OPEN_NOT_VCD ? "no Video CD of a known type"
                                                      : "cannot be opened or read");
    }

  marlo::Json report = marlo::build_report (obj, shown.c_str ());
  if (verify)
    {
      vcd_damage_map_t *map = nullptr;
      vcd_verify_options_t options {};
      if (vcd_verify_source (shown.c_str (), &options, &map) == VCD_VERIFY_UNREADABLE || !map)
        {
          vcdinfo_close (obj);
          vcd_damage_map_destroy (map);
          return fe::fail ("%s: cannot be verified", shown.c_str ());
        }
      report["verify"] = marlo::Json::parse (marlo::damage_json (map));
      vcd_damage_map_destroy (map);
    }
  std::string html_error;
  if (html)
    {
      if (!marlo::write_html (obj, report, html, &html_error))
        {
          vcdinfo_close (obj);
          return fe::fail ("%s: %s", html, html_error.c_str ());
        }
    }
  else if (json)
    marlo::print_json (stdout, report);
  else if (dot)
    fputs (marlo::dot_graph (report).c_str (), stdout);
  else
    marlo::print_text (stdout, report);
  vcdinfo_close (obj);
  /* A broken control file ends nothing: the listing shows what is left,
     and the error is reported once at its end. */
  if (fe::log_failed ())
    fprintf (stderr, "%s: %s: %s\n", fe::program_name (), shown.c_str (),
             fe::log_error ().c_str ());
  return fflush (stdout) == 0 ? 0 : fe::fail ("cannot write the listing");
}
