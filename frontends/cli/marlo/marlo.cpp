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
#include "report.h"
#include "verify_cmd.h"

namespace {

enum { OPT_JSON = 256, OPT_DOT, OPT_HELP, OPT_VERSION };

const struct option LONG_OPTIONS[] = {
  { "info", optional_argument, nullptr, 'i' },
  { "json", no_argument, nullptr, OPT_JSON },
  { "dot", no_argument, nullptr, OPT_DOT },
  { "verbose", no_argument, nullptr, 'v' },
  { "help", no_argument, nullptr, OPT_HELP },
  { "version", no_argument, nullptr, OPT_VERSION },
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
          "      --json           print one JSON document instead of text\n"
          "      --dot            print the playback control as a Graphviz graph\n"
          "      --verify=SOURCE  check every sector instead (see --verify --help)\n"
          "  -v, --verbose        more messages (twice: also the reader's and libcdio's)\n"
          "      --help           show this help and exit\n"
          "      --version        show the version and exit\n"
          "\n"
          "Exit status: 0 for a Video CD of a known type, 1 when the source cannot be\n"
          "opened or holds no Video CD.\n"
          "\n"
          "Example:\n"
          "  %s -i videocd.cue\n"
          "  %s --info=videocd.cue --dot | dot -Tsvg > menus.svg\n",
          fe::program_name (), fe::program_name (), fe::program_name ());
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
  if (marlo::wants_verify (argc, argv))
    return marlo::verify_main (argc, argv);
  bool info = false, json = false, dot = false;
  const char *source = nullptr;
  int c;
  while ((c = fe::getopt (argc, argv, "iv", LONG_OPTIONS)) != -1)
    switch (c)
      {
      case 'i':
        info = true;
        if (optarg)
          source = optarg;
        break;
      case 'v': fe::set_verbosity (++g_verbosity); break;
      case OPT_JSON: json = true; break;
      case OPT_DOT: dot = true; break;
      case OPT_HELP: return usage ();
      case OPT_VERSION: return fe::print_version ();
      default: return 1;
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
  if (json && dot)
    return fe::usage_error ("--json and --dot exclude each other");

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

  marlo::Value report = marlo::build_report (obj, shown.c_str ());
  if (json)
    marlo::print_json (stdout, report);
  else if (dot)
    marlo::print_dot (stdout, report);
  else
    marlo::print_text (stdout, report);
  vcdinfo_close (obj);
  /* A broken control file ends nothing: the listing shows what is left,
     and the error is reported once at its end. */
  if (fe::log_failed ())
    fprintf (stderr, "%s: %s: %s\n", fe::program_name (), shown.c_str (), fe::log_error ().c_str ());
  return fflush (stdout) == 0 ? 0 : fe::fail ("cannot write the listing");
}
