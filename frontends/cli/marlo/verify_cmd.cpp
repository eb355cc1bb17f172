/* marlo --verify SOURCE [--json] [--repair=OUT.bin]: the verifier of
   <strand/verify.h> run over a disc or image, its map shown grouped by
   what the damage hits. */
#include "verify_cmd.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <strand/report.h>

#include <strand/condition.h>
#include <strand/info.h>

#include "disc_report.h"
#include "frontend.h"

namespace marlo {

namespace {

// Runs the library's verifier over a disc or image and prints the damage map it returns, as text
// or JSON, with a mended copy on request. wants_verify spots the command in argv; verify_main then
// parses it, works out the repair paths, calls verify_with_progress and passes the map to
// print_damage_text or damage_json. The printing code keeps pointers to the map's ranges, so
// vcd_damage_map_destroy has to come after it. print_reader_damage takes another route: it has an
// opened disc and no map. The long options count from 256 so that they cannot collide with the
// characters of the short ones.
enum { OPT_VERIFY = 256, OPT_JSON, OPT_REPAIR, OPT_TOC, OPT_HELP, OPT_VERSION };

// The argument of --verify is optional, so getopt binds only the form --verify=SOURCE. In --verify
// SOURCE the source stays behind as an operand, and verify_main picks it up after the option loop.
const struct option VERIFY_OPTIONS[] = {
  { "verify", optional_argument, nullptr, OPT_VERIFY },
  { "json", no_argument, nullptr, OPT_JSON },
  { "repair", required_argument, nullptr, OPT_REPAIR },
  { "toc", no_argument, nullptr, OPT_TOC },
  { "quiet", no_argument, nullptr, 'q' },
  { "verbose", no_argument, nullptr, 'v' },
  { "help", no_argument, nullptr, OPT_HELP },
  { "version", no_argument, nullptr, OPT_VERSION },
  { nullptr, 0, nullptr, 0 },
};

// Returns 0 so that verify_main can pass the result straight on as the exit status of --help.
int verify_usage ()
{
  printf ("Usage: %s --verify SOURCE [--json] [--repair=OUT.bin [--toc]]\n"
          "Checks every sector of a disc or image (sync pattern, header address,\n"
          "mode, sub-header, EDC, Form 1 P and Q parity) and says what each bad\n"
          "sector hits: a control file, an ISO 9660 file or directory, a segment\n"
          "item, a sequence track (with the playing time of the damage), or a\n"
          "pregap, margin or gap (harmless).\n"
          "\n"
          "      --verify[=SOURCE]  the disc: a cue sheet (its BIN is read directly),\n"
          "                         another image (.toc, .nrg) or a CD-ROM device\n"
          "      --json             print one JSON document with every run of bad\n"
          "                         sectors (first, count, faults, what it hits)\n"
          "      --repair=OUT.bin   write a copy with every sector the Form 1 parity\n"
          "                         can mend mended (never over the source), and\n"
          "                         OUT.cue beside it to open it with\n"
          "      --toc              with --repair, also write OUT.toc, a cdrdao TOC\n"
          "                         file of the copy (cdrdao write OUT.toc)\n"
          "  -q, --quiet            no progress display\n"
          "  -v, --verbose          more messages, and each run's sectors and faults\n"
          "      --help             show this help and exit\n"
          "      --version          show the version and exit\n"
          "\n"
          "Exit status: 0 every sector sound, 1 damaged (bad or missing sectors),\n"
          "2 the source cannot be read or the copy cannot be written.\n"
          "\n"
          "Example:\n"
          "  %s --verify=old-disc.cue --repair=mended.bin\n",
          fe::program_name (), fe::program_name ());
  return 0;
}

// Keeps an unreadable source or an unwritten copy apart from status 1, which stands for damage.
constexpr int EXIT_UNREADABLE = 2;

// Walks the mask one bit at a time, lowest first, up to and including VCD_FAULT_UNREADABLE. A flag
// above that one would go unnamed, so it has to stay the highest. A mask of 0 gives an empty list.
std::vector<std::string> fault_names (unsigned faults)
{
  std::vector<std::string> names;
  for (unsigned bit = 1; bit <= VCD_FAULT_UNREADABLE; bit <<= 1)
    if (faults & bit)
      names.push_back (vcd_sector_fault_name (bit));
  return names;
}

// The separator depends on what has been gathered so far, so the first word gets none and an empty
// list gives "".
std::string joined (const std::vector<std::string> &words)
{
  std::string s;
  for (const std::string &w : words)
    s += (s.empty () ? "" : ", ") + w;
  return s;
}

// Rounds to whole hundredths before splitting, so a carry reaches the minutes: 59.996 becomes 6000
// hundredths and prints as "1:00.00", not "0:60.00". Minutes are not folded into hours; 3600
// seconds print as "60:00.00".
std::string clock_time (double seconds)
{
  const long centis = lround (seconds * 100);
  char t[32];
  snprintf (t, sizeof t, "%ld:%02ld.%02ld", centis / 6000, centis / 100 % 60, centis % 100);
  return t;
}

/* What a group of bad sectors hits, for people: "track 2", "control file
   VCD/INFO.VCD", "pregap of track 1 (harmless)". */
std::string group_title (vcd_hit_kind_t hit, const std::string &item, unsigned number)
{
  // The item name goes through fe::terminal_safe before it enters a title, so the caller may print
  // the result as it stands.
  const std::string n = std::to_string (number), name = fe::terminal_safe (item);
  switch (hit)
    {
    case VCD_HIT_SYSTEM_AREA:
      return "ISO 9660 system area and volume descriptors";
    case VCD_HIT_CONTROL_FILE:
      return "control file " + name;
    case VCD_HIT_DIRECTORY:
      // An empty name here stands for the path tables, which belong to no single directory.
      return "directory " + (name.empty () ? "(path tables)" : name);
    case VCD_HIT_FILE:
      return "file " + name;
    case VCD_HIT_SEGMENT:
      return "segment " + n;
    case VCD_HIT_SEQUENCE:
      return "track " + n;
    case VCD_HIT_PREGAP:
      // Number 0 means that no track is known for the pregap, and the title then leaves the track
      // out.
      return (number ? "pregap of track " + n : "pregap") + " (harmless)";
    case VCD_HIT_MARGIN:
      return "margin of track " + n + " (harmless)";
    case VCD_HIT_GAP:
      return "unused sectors (harmless)";
    default:
      return "sectors outside the known layout";
    }
}

} // namespace

// Works in three steps: a summary line from the map's totals, a plain line for each run from
// damage_section, and with `technical' the details grouped here. `disc' is only handed on to
// damage_section.
void print_damage_text (FILE *out, const vcd_damage_map_t *map, const vcdinfo_obj_t *disc,
                        bool technical)
{
  const vcd_verify_summary_t *sum = vcd_damage_map_summary (map);
  const unsigned n = vcd_damage_map_range_count (map);
  uint64_t missing = 0;
  for (unsigned i = 0; i < n; i++)
    {
      const vcd_damage_range_t *r = vcd_damage_map_range (map, i);
      const uint64_t end = uint64_t (r->first) + r->count;
      // Only the part of a range beyond the end of the image counts as missing. With 1000 sectors
      // present, a range of 30 from sector 990 ends at 1020 and adds 1020 - 1000 = 20. The sum is
      // taken in 64 bits so that first + count cannot wrap.
      if (end > sum->present)
        missing += end - std::max<uint64_t> (sum->present, uint64_t (r->first));
    }
  fprintf (out, "%s: %" PRIu32 " sectors", fe::terminal_safe (vcd_damage_map_source (map)).c_str (),
           sum->sectors);
  if (n == 0)
    fprintf (out, ", every one sound\n");
  else
    {
      fprintf (out, ", %" PRIu32 " bad", sum->bad);
      if (missing)
        fprintf (out, " (%" PRIu64 " missing from the image)", missing);
      if (sum->harmless)
        fprintf (out, ", %" PRIu32 " of them harmless", sum->harmless);
      fprintf (out, "\n");
    }
  // The remark explains why the damage below is told only by track, so a map without damage goes
  // without it even when the layout is unknown.
  if (!sum->layout_known && n)
    fprintf (out, "  (the disc's file system and control files could not be read: "
                  "only its tracks are known)\n");

  /* Groups by what is hit, in disc order of their first bad sector. */
  struct Group {
    vcd_hit_kind_t hit;
    std::string item;
    std::vector<const vcd_damage_range_t *> runs;
  };
  std::vector<Group> groups;
  for (unsigned i = 0; i < n; i++)
    {
      const vcd_damage_range_t *r = vcd_damage_map_range (map, i);
      // The group is looked up afresh for each range, because push_back may move the groups and
      // leave an older pointer dangling.
      Group *g = nullptr;
      for (Group &x : groups)
        if (x.hit == r->hit && x.item == r->item)
          g = &x;
      if (!g)
        {
          groups.push_back ({ r->hit, r->item, {} });
          g = &groups.back ();
        }
      g->runs.push_back (r);
    }

  /* For people: a line for each run as they see it (consecutive sectors,
     all mended or none, whatever their faults), as the report says it. */
  const Json said = damage_section (disc, map);
  // The section can also carry entries from another finder; they are left out so that this listing
  // holds only the verifier's results.
  for (const Json &r : said["ranges"])
    if (r["found_by"] == "verify")
      fprintf (out, "%s\n", fe::terminal_safe (r["text"].get<std::string> ()).c_str ());
  // With no groups there is nothing to detail, and the "details:" heading must not stand alone.
  if (!technical || groups.empty ())
    return;

  /* For experts (--verbose): each run's sectors, times and faults. */
  fprintf (out, "details:\n");
  // Only when a copy was written does "(stays bad)" tell the reader anything; without one no
  // sector could have been mended.
  const bool repairing = sum->copy_written;
  for (const Group &g : groups)
    {
      // A group is created only to take a range, so runs[0] is there.
      fprintf (out, "%s:\n", group_title (g.hit, g.item, g.runs[0]->number).c_str ());
      // The loop has no step of its own: the body joins the runs from i up to j and then sets i to
      // j, which is at least i + 1, so it ends.
      for (size_t i = 0; i < g.runs.size ();)
        {
          /* A run as people see it: consecutive sectors, all mended or
             none, whatever their faults. */
          size_t j = i + 1;
          // Gathers the faults of all the runs joined into this line; a single sector in it need
          // not show each of them.
          unsigned faults = g.runs[i]->faults;
          while (j < g.runs.size ()
                 && g.runs[j]->first == g.runs[j - 1]->first + int32_t (g.runs[j - 1]->count)
                 && g.runs[j]->repaired == g.runs[i]->repaired)
            faults |= g.runs[j++]->faults;
          const vcd_damage_range_t *a = g.runs[i], *b = g.runs[j - 1];
          // The last sector is inclusive. Runs of 5 from sector 100 and 2 from sector 105 join
          // because 105 == 100 + 5; last is then 105 + 2 - 1 = 106 and the line reads "sectors
          // 100-106".
          const int32_t last = b->first + int32_t (b->count) - 1;
          std::string line = a->first == last ? "sector " + std::to_string (a->first)
                                              : "sectors " + std::to_string (a->first) + "-"
                                                  + std::to_string (last);
          // A negative time means that none is known. The end is compared as printed text, not as
          // a number, so 12.001 to 12.004 shows as "0:12.00" and not as a range from a time to
          // itself.
          if (a->time >= 0)
            line += " at " + clock_time (a->time)
                    + (b->time_end >= 0 && clock_time (b->time_end) != clock_time (a->time)
                         ? "-" + clock_time (b->time_end)
                         : "");
          line += ": " + joined (fault_names (faults));
          // The first run speaks for the whole line, as runs are joined only when their `repaired'
          // is the same.
          if (a->repaired)
            line += " (mended in the copy)";
          else if (repairing)
            line += " (stays bad)";
          fprintf (out, "  %s\n", line.c_str ());
          i = j;
        }
    }
}

// Passes a null map, so damage_section has only the disc to go by. The heading waits for the first
// entry; with no entries nothing is printed, not even the blank line.
void print_reader_damage (FILE *out, const vcdinfo_obj_t *disc, bool technical)
{
  bool first = true;
  const Json found = damage_section (disc, nullptr);
  for (const Json &r : found["ranges"])
    {
      if (first)
        fprintf (out, "\ndamage\n");
      first = false;
      std::string line = r["text"].get<std::string> ();
      if (technical)
        {
          std::vector<std::string> faults;
          for (const Json &f : r["faults"])
            faults.push_back (f.get<std::string> ());
          // The faults come as names from the JSON here, not as a bit mask, so fault_names has no
          // part in this.
          line += "; faults: " + joined (faults);
        }
      fprintf (out, "  %s\n", fe::terminal_safe (line).c_str ());
    }
}

// The library's text is copied into the string and then released with free. When there is none,
// the result is the JSON literal null, so the output still parses.
std::string damage_json (const vcd_damage_map_t *map, int indent)
{
  char *text = vcd_report_damage_json (map, indent);
  std::string doc = text ? text : "null";
  free (text);
  return doc;
}

vcd_verify_status_t verify_with_progress (const char *source, vcd_verify_options_t *options,
                                          fe::ProgressStyle style, vcd_damage_map_t **map)
{
  /* The bar needs the total before the first update: one made on the
     first report. */
  struct Reporter {
    std::unique_ptr<fe::Progress> bar;
    fe::ProgressStyle style;
  } reporter { nullptr, style };
  if (style != fe::ProgressStyle::none)
    {
      // The lambda captures nothing, as it has to convert to a plain function pointer; the
      // reporter reaches it through `user'.
      options->progress = [] (uint64_t done, uint64_t total, void *user) {
        auto *r = static_cast<Reporter *> (user);
        if (!r->bar)
          r->bar = std::make_unique<fe::Progress> ("verifying", total, VCD_RAW_SECTOR_SIZE,
                                                   r->style);
        r->bar->update (done);
      };
      options->user_data = &reporter;
    }
  const vcd_verify_status_t status = vcd_verify_source (source, options, map);
  // There is no bar when the display is off or the verifier returned before its first report.
  if (reporter.bar)
    reporter.bar->finish ();
  // user_data points at the local reporter, which dies on return, so both fields are cleared
  // before the caller can use the options again. That happens with style none too.
  options->progress = nullptr;
  options->user_data = nullptr;
  return status;
}

// Looks at the raw arguments before any option parsing and stops at "--", after which everything
// is an operand. The character after the eight of "--verify" has to be the end or '=', so
// "--verify=x.cue" matches and "--verifyx" does not.
bool wants_verify (int argc, char *argv[])
{
  for (int i = 1; i < argc; i++)
    {
      if (strcmp (argv[i], "--") == 0)
        return false;
      if (strncmp (argv[i], "--verify", 8) == 0 && (argv[i][8] == '\0' || argv[i][8] == '='))
        return true;
    }
  return false;
}

int verify_main (int argc, char *argv[])
{
  bool json = false, quiet = false, toc = false;
  int verbosity = 0;
  const char *source = nullptr, *repair = nullptr;
  // Restarts getopt's scan at the first argument, whatever earlier parsing in the process left in
  // optind.
  optind = 1;
  int c;
  while ((c = fe::getopt (argc, argv, "qv", VERIFY_OPTIONS)) != -1)
    switch (c)
      {
      case OPT_VERIFY:
        // A bare --verify brings no argument and must not wipe out a source given by an earlier
        // --verify=SOURCE.
        if (optarg)
          source = optarg;
        break;
      case OPT_JSON:
        json = true;
        break;
      case OPT_REPAIR:
        repair = optarg;
        break;
      case OPT_TOC:
        toc = true;
        break;
      case 'q':
        quiet = true;
        break;
      case 'v':
        fe::set_verbosity (++verbosity);
        break;
      case OPT_HELP:
        return verify_usage ();
      case OPT_VERSION:
        return fe::print_version ();
      default:
        return 1;
      }
  if (optind < argc)
    {
      // With --verify=SOURCE any operand is one too many; without it exactly one is taken.
      if (source || optind + 1 < argc)
        return fe::usage_error ("--verify takes one source");
      source = argv[optind];
    }
  if (!source || !*source)
    return fe::usage_error ("--verify needs a source: a cue sheet, an image or a drive");
  if (repair && !*repair)
    return fe::usage_error ("--repair needs a file name");
  if (toc && !repair)
    return fe::usage_error ("--toc goes with --repair=OUT.bin");
  if (repair)
    {
      struct stat a, b;
      // Equal names are caught without touching the disk. Device and inode then catch the same
      // file under another path or link. If OUT does not exist yet, stat fails and there is no
      // clash.
      if (strcmp (repair, source) == 0
          || (stat (repair, &a) == 0 && stat (source, &b) == 0 && a.st_dev == b.st_dev
              && a.st_ino == b.st_ino))
        return fe::usage_error ("--repair=%s: the copy never goes over the source", repair);
    }

  vcd_verify_options_t options {};
  options.repair_path = repair;
  /* OUT.cue (and OUT.toc) beside OUT.bin, to open the copy with */
  std::string cue, toc_file;
  if (repair)
    {
      std::string stem = repair;
      const size_t dot = stem.rfind ('.'), slash = stem.rfind ('/');
      // Only a final ".bin", in any case, is cut off: "out/mended.BIN" gives "out/mended.cue",
      // while "mended.img" keeps its ending and gives "mended.img.cue".
      if (dot != std::string::npos && (slash == std::string::npos || dot > slash)
          && strcasecmp (stem.c_str () + dot, ".bin") == 0)
        stem.erase (dot);
      cue = stem + ".cue";
      // The options hold a bare pointer into `cue', which is declared outside this block to
      // outlive the verifier's run. The string must not change from here on.
      options.repair_cue_path = cue.c_str ();
      if (toc)
        {
          toc_file = stem + ".toc";
          options.repair_toc_path = toc_file.c_str ();
        }
    }
  vcd_damage_map_t *map = nullptr;
  const vcd_verify_status_t status = verify_with_progress (source, &options,
                                                           fe::progress_style (quiet), &map);
  /* why it failed is the thread's last error (the map's too, once there is one) */
  const std::string why = vcd_last_error_code () != VCD_ERROR_NONE ? vcd_last_error_text () : "";
  if (status == VCD_VERIFY_UNREADABLE)
    {
      fprintf (stderr, "%s: %s\n", fe::program_name (),
               !why.empty () ? why.c_str () : (std::string (source) + ": cannot be read").c_str ());
      return EXIT_UNREADABLE;
    }
  // The code below reads the map without further checks, so a run that produced none ends here.
  if (!map)
    {
      fprintf (stderr, "%s: %s\n", fe::program_name (),
               !why.empty () ? why.c_str () : "the repaired copy was not written");
      return EXIT_UNREADABLE;
    }
  if (json)
    printf ("%s\n", damage_json (map).c_str ());
  else
    {
      /* the disc, to name its segment items as people know them; what it
         says of its damage the verifier has said */
      vcdinfo_obj_t *disc = nullptr;
      // vcdinfo_open takes the address of the name, so it gets a heap copy and not the argv string
      // itself. free then takes whatever the pointer holds, null included.
      char *name = strdup (source);
      fe::set_muted (true);
      // Failing to open the disc is no error at this point: the map is printed all the same, only
      // with less to say about segment items.
      if (name && vcdinfo_open (&disc, &name, DRIVER_UNKNOWN, nullptr) == VCDINFO_OPEN_FOUND)
        if (vcdinfo_read_psd (disc))
          vcdinfo_visit_lot (disc, false);
      fe::set_muted (false);
      free (name);
      print_damage_text (stdout, map, disc, verbosity > 0);
      vcdinfo_close (disc);
    }
  // Any status but clean starts out as 1; a failed copy raises it to 2 below, after the map has
  // been shown.
  int rc = status == VCD_VERIFY_CLEAN ? 0 : 1;
  if (status == VCD_VERIFY_FAILED)
    {
      fprintf (stderr, "%s: %s\n", fe::program_name (),
               vcd_damage_map_error_code (map) != VCD_ERROR_NONE
                 ? vcd_damage_map_error (map)
                 : "the repaired copy was not written");
      rc = EXIT_UNREADABLE;
    }
  else if (repair && !json)
    {
      // These lines are for the text form only, so that with --json standard output stays a single
      // document. With 7 bad sectors and 6 repaired it reads "6 sectors mended, 1 stays bad".
      const vcd_verify_summary_t *sum = vcd_damage_map_summary (map);
      printf ("%s: written; %" PRIu32 " sector%s mended, %" PRIu32 " stay%s bad\n",
              fe::terminal_safe (repair).c_str (), sum->repaired, sum->repaired == 1 ? "" : "s",
              sum->bad - sum->repaired, sum->bad - sum->repaired == 1 ? "s" : "");
      printf ("%s: its cue sheet\n", fe::terminal_safe (cue).c_str ());
      if (toc)
        printf ("%s: its TOC file\n", fe::terminal_safe (toc_file).c_str ());
    }
  vcd_damage_map_destroy (map);
  // Standard output is buffered, so a write error may surface only at this flush. It overrides the
  // result in rc.
  if (fflush (stdout) != 0)
    {
      /* Not "damaged": what was found could not be told. */
      fe::fail ("cannot write the listing");
      return 2;
    }
  return rc;
}

} // namespace marlo
