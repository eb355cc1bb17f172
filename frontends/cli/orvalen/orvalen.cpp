/* orvalen: authors a Video CD image from MPEG program streams, one
   sequence track per file, written as NAME.bin and NAME.cue. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "authoring.h"
#include "frontend.h"
#include "menu_run.h"
#include "vcd_limits.h"
#include "media.h"
#include "chapters.h"
#include "volumes.h"
#include <strand/av.h>
#include <strand/disc_types.h>
#include <strand/params.h>
#include <strand/vcd.h>

#include "options.h"

namespace {

using orvalen::Options;
using orvalen::parse_options;
using orvalen::print_help;

/* One placed point (entry or pause) of a track. */
struct TrackTime {
  // Counted from 1: parse_track_time is given the range 1 to the number of files, so code that
  // indexes by track uses track - 1.
  unsigned track;
  double seconds;
  // Empty for points from --entry and --pause. A title makes a problem with the point name the
  // film file instead of --entry, and becomes the entry's default title in the menu.
  std::string title; /* of a chapter */
};

// Stops at the first text that does not parse; points read before it stay in `out'. The caller
// then exits with status 1 and prints nothing of its own.
bool parse_track_times (const char *what, const std::vector<const char *> &texts, unsigned tracks,
                        std::vector<TrackTime> *out)
{
  for (const char *text : texts)
    {
      TrackTime t;
      if (!fe::parse_track_time (what, text, 1, tracks, &t.track, &t.seconds))
        return false;
      out->push_back (t);
    }
  return true;
}

// Ids count from 1, so the first file is "track-1". Sequences, entries, pauses and menu tracks
// refer to each other by this string, so they must all build it here.
std::string track_id (unsigned n) { return "track-" + std::to_string (n); }

/* --split: the job for the set of discs. */
int split_run (const Options &o, const std::vector<TrackTime> &entries,
               const std::vector<TrackTime> &pauses, const orvalen::FileChapters &chapters)
{
  // Nothing below hands the segments on, so without this refusal they would be dropped silently.
  if (!o.segments.empty ())
    return fe::usage_error ("--segment does not go with --split");
  orvalen::VolumeJob job;
  job.type = o.type;
  job.name = o.name;
  job.params = o.params;
  job.files.assign (o.files.begin (), o.files.end ());
  // By now the list also holds the chapter points that run() added. The chapters themselves are
  // still passed on further down, because the titles of track starts come from them.
  for (const TrackTime &e : entries)
    job.entries.push_back ({ e.track, e.seconds, e.title });
  for (const TrackTime &p : pauses)
    job.pauses.push_back ({ p.track, p.seconds, "" });
  job.chapters = chapters;
  job.add_files = o.add_files;
  job.menu = o.menu;
  job.menu_settings = o.menu_settings;
  job.media = o.media;
  job.quiet = o.quiet;
  job.toc = o.toc;
  job.padding = o.padding;
  return orvalen::author_volumes (job);
}

/* "" or the failure's exit line already printed: gives the exit status. */
int failed (const std::string &problem) { return fe::fail ("%s", problem.c_str ()); }

// Works from cheap to costly: refusals that need only the options, then the points and chapters,
// then the output place and the named files, and last the conversion and the writing. --check and
// --split leave on the way with the status of their own job. Steps that return a string give the
// problem's text, and an empty string means success.
int run (int argc, char *argv[])
{
  Options o;
  if (int status = parse_options (argc, argv, &o))
    return status;
  if (o.help)
    {
      print_help ();
      return 0;
    }
  if (o.version)
    return fe::print_version ();
  /* What no Video CD holds is refused before any stream is read. */
  if (o.files.size () > fe::MAX_TRACKS)
    return fe::fail ("%s", fe::too_many_tracks (o.files.size ()).c_str ());
  // The "-" is wrapped in std::string so that the char pointers are compared by content; a bare
  // literal would compare addresses. One "-" among the files and one among the segments add up to
  // 2 and are refused.
  if (std::count (o.files.begin (), o.files.end (), std::string ("-"))
        + std::count (o.segments.begin (), o.segments.end (), std::string ("-"))
      > 1)
    return fe::fail ("-: standard input can be read only once");
  if (o.segments.size () > fe::MAX_SEGMENT_ITEMS)
    return fe::fail ("%s", fe::too_many_segments (o.segments.size ()).c_str ());
  // The media options carry their own copies of quiet and split, which have to be filled in before
  // check_files or MediaInputs uses them.
  o.media.quiet = o.quiet;
  if (o.json && !o.check)
    return fe::usage_error ("--json goes with --check");
  o.media.split = o.split;
  if (o.media.fill && o.split)
    return fe::usage_error ("--fill goes without --split: it fills one CD");
  if (o.media.fill && o.type != VCD_TYPE_SVCD && o.type != VCD_TYPE_HQVCD)
    return fe::fail ("--fill: the video rate of %s is fixed at 1150 kbit/s; use -t svcd "
                     "(up to 2516 kbit/s) to fill the CD, or --split for a set of discs",
                     vcd_type_display_name (o.type));
  // A check ends here, so points, menu options and the output name play no part in it.
  if (o.check)
    return fe::check_files (std::vector<std::string> (o.files.begin (), o.files.end ()), o.type,
                            o.media, o.json);
  std::vector<TrackTime> entries, pauses;
  // The upper bound for the track number in every --entry and --pause.
  unsigned tracks = (unsigned) o.files.size ();
  if (!parse_track_times ("--entry", o.entries, tracks, &entries)
      || !parse_track_times ("--pause", o.pauses, tracks, &pauses))
    return 1;
  if (!o.menu && !o.menu_options.empty ())
    return fe::usage_error ("%s goes with --menu", o.menu_options.front ());
  if (o.menu && o.type != VCD_TYPE_VCD2 && o.type != VCD_TYPE_SVCD && o.type != VCD_TYPE_HQVCD)
    return fe::fail ("--menu: %s", vcd_menu_strerror (VCD_MENU_ETYPE));
  // Each track's start counts as an entry point too: 3 files with 10 --entry options make 13.
  // Chapters are not in the list yet.
  if (tracks + entries.size () > fe::MAX_ENTRIES)
    return fe::fail ("%s", fe::too_many_entries (tracks + entries.size ()).c_str ());
  // Here only the points given by --entry are counted, without the track's start; the comparison
  // adds 1 for each match.
  for (unsigned t = 1; t <= tracks; t++)
    {
      size_t n = 0;
      for (const TrackTime &e : entries)
        n += e.track == t;
      if (n > fe::MAX_ENTRIES_PER_TRACK)
        return fe::fail ("%s", fe::too_many_entries_in_track (t, n).c_str ());
    }
  // Each suffix is tried once, in this order, on what the previous one left: "a.cue.bin" becomes
  // "a", but "a.bin.cue" becomes "a.bin". A name that is nothing but a suffix is kept, since the
  // result would be empty.
  for (const char *suffix : { ".bin", ".cue", ".toc" })
    if (o.name.size () > 4 && o.name.compare (o.name.size () - 4, 4, suffix) == 0)
      o.name.resize (o.name.size () - 4);
  /* the files' chapters are entry points after those given */
  orvalen::FileChapters chapters;
  if (o.chapters)
    {
      // Counts start at zero. With three files and two --entry options for track 2 this becomes 0,
      // 2, 0, which tells read_chapters how many points each track already has.
      std::vector<unsigned> taken (tracks);
      for (const TrackTime &e : entries)
        taken[e.track - 1]++;
      chapters = orvalen::read_chapters (
        std::vector<std::string> (o.files.begin (), o.files.end ()), taken);
      for (const orvalen::Chapter &c : chapters.chapters)
        entries.push_back ({ c.track, c.seconds, c.title });
    }
  // Leaves before anything is staged under the plain name, since each disc of a set stages its own
  // numbered output.
  if (o.split)
    return split_run (o, entries, pauses, chapters);

  /* The output place first: a wrong directory is found before any scan.
     The menu outlives the run's object, which holds its lists. */
  fe::MenuRun menu;
  fe::Authoring run;
  if (!run.stage (o.name, o.toc))
    return fe::fail_logged ();
  run.pad_short_tracks (o.padding);
  if (std::string p = run.begin (o.type); !p.empty ())
    return failed (p);
  // Applied in the order given. The option's name is looked up only to word a problem, and the
  // result is used without a test, so every key must be one that vcd_param_info knows.
  for (const auto &param : o.params)
    {
      std::string where = std::string ("--") + vcd_param_info (param.first)->name;
      if (std::string p = run.set_param (where, param.first, param.second); !p.empty ())
        return failed (p);
    }
  /* Every file an option names is there before any stream is read. */
  std::vector<std::string> named;
  for (const char *f : o.segments)
    if (strcmp (f, "-") != 0) /* standard input */
      named.push_back (f);
  for (const auto &f : o.add_files)
    named.push_back (f.second);
  if (o.menu && !o.menu_settings.background.empty ())
    named.push_back (o.menu_settings.background);
  for (const std::string &f : named)
    if (std::string p = fe::input_problem (f); !p.empty ())
      return fe::fail ("%s: %s", f.c_str (), p.c_str ());
  /* Any video in: each file as it is when it suits, else converted. */
  fe::MediaInputs media (o.media, o.type, o.name);
  std::vector<std::pair<std::string, std::string>> inputs;
  for (const char *f : o.files)
    inputs.push_back ({ f, f });
  if (std::string p = media.plan (inputs); !p.empty ())
    return failed (p);
  // The function keeps a reference to the options, so `o' has to outlive `run'; it does, being
  // declared first.
  run.size_check = [&o] (long sectors) { return fe::size_problem (o.media, sectors); };
  /* entry ids for the menu: entry-TRACK-N, N from 2 (1 is the track's start) */
  std::vector<std::vector<std::pair<std::string, double>>> track_entries (tracks);
  /* once every track is in: segment items, entry points, pauses, files, the menu */
  auto prepare = [&] () -> std::string {
    // This body runs from within execute(), not here. It captures by reference, so it sees the
    // state of that moment, such as the lengths in run.tracks ().
    for (unsigned i = 0; i < o.segments.size (); i++)
      {
        // `problem' has to be declared before `path', whose initializer takes its address. Its
        // text counts only when the path comes back empty.
        std::string problem, path = media.segment_path (o.segments[i], o.segments[i], &problem);
        if (path.empty ())
          return problem;
        if (std::string p = run.add_segment (o.segments[i], path,
                                             "segment-" + std::to_string (i + 1));
            !p.empty ())
          return p;
      }
    for (const TrackTime &e : entries)
      {
        // The size of this list numbers the ids: the first two entries of track 2 become entry-2-2
        // and entry-2-3. Points from --entry come before chapters in `entries', so they get the
        // lower numbers.
        auto &mine = track_entries[e.track - 1];
        std::string id = o.menu ? "entry-" + std::to_string (e.track) + "-"
                                    + std::to_string (mine.size () + 2)
                                : "";
        if (std::string p = run.add_entry (e.title.empty () ? "--entry" : o.files[e.track - 1],
                                           track_id (e.track), e.seconds, id);
            !p.empty ())
          return p;
        mine.push_back ({ id, e.seconds });
        // Without a menu every id is empty, and all titles would land on the same key.
        if (!e.title.empty () && o.menu)
          o.menu_settings.default_titles[id] = e.title;
      }
    for (const TrackTime &t : pauses)
      if (std::string p = run.add_pause ("--pause", track_id (t.track), t.seconds); !p.empty ())
        return p;
    for (const auto &f : o.add_files)
      {
        // Looked at again although it was checked before planning: reading or converting the
        // streams can take long, and the file may have changed meanwhile.
        std::string problem = fe::input_problem (f.second);
        if (!problem.empty ())
          return f.second + ": " + problem;
        if (std::string p = run.add_file ("--add-file", f.first, f.second, false, true);
            !p.empty ())
          return p;
      }
    if (o.menu)
      {
        // Built only now because a menu track needs its playing time and the list of its entries,
        // which the loop above has just filled.
        std::vector<fe::MenuTrack> menu_tracks;
        for (unsigned i = 0; i < tracks; i++)
          {
            menu_tracks.push_back (fe::MenuTrack { o.files[i], track_id (i + 1),
                                                   run.tracks ()[i].seconds, track_entries[i] });
            if (std::string t = orvalen::start_title (chapters, i, o.menu_settings.entries);
                !t.empty ())
              o.menu_settings.default_titles[track_id (i + 1)] = t;
          }
        // The first track decides the norm for the whole menu, so at least one track must be in.
        o.menu_settings.pal = fe::is_pal (run.tracks ()[0].video);
        return menu.build ("--menu", run.obj (), o.type, o.menu_settings, menu_tracks);
      }
    return "";
  };
  // One id per file, in file order; they have to match those that prepare() uses for entries,
  // pauses and the menu.
  std::vector<std::string> ids;
  for (unsigned i = 0; i < tracks; i++)
    ids.push_back (track_id (i + 1));
  if (std::string p = run.execute (media.library_plan (), media.names (), ids,
                                   media.execute_options (), { nullptr, prepare }, time (nullptr),
                                   o.quiet);
      !p.empty ())
    return failed (p);
  // Reached only once execute() has succeeded; a problem here still ends the run with a failure,
  // before any summary.
  if (std::string p = media.keep (); !p.empty ())
    return failed (p);
  if (!o.quiet)
    {
      std::vector<std::string> lines;
      // This is a setting for the whole run, so the summary mentions it only for files that were
      // converted.
      const bool subtitled = o.media.subtitle_stream > 0 || !o.media.subtitle_file.empty ();
      for (size_t i = 0; i < run.tracks ().size (); i++)
        {
          const fe::TrackSummary &t = run.tracks ()[i];
          // The CD's track 1 holds the disc's own files, so the first film, index 0, is CD track
          // 2.
          lines.push_back ("track " + std::to_string (i + 1) + ":  " + o.files[i]
                           + (!media.converts (i) ? ""
                              : subtitled         ? " (converted, subtitles burned in)"
                                                  : " (converted)")
                           + ", " + fe::Authoring::minutes_text (t.seconds) + ", " + t.video + ", "
                           + t.audio + " (CD track " + std::to_string (i + 2) + ")");
          if (const vcd_av_report_t *r = media.report (i))
            if (std::string left = fe::left_out_line (*r); !left.empty ())
              lines.push_back ("          left out: " + left);
        }
      if (o.menu)
        lines.push_back ("menu:     " + std::to_string (menu.pages ()) + " page"
                         + (menu.pages () == 1 ? "" : "s") + " of " + std::to_string (menu.items ())
                         + (o.menu_settings.entries ? " entry points" : " tracks"));
      // Adding 500 first rounds to the nearest kbit/s: 1149500 gives 1150, where whole-number
      // division alone would give 1149.
      if (media.fill_rate () > 0)
        lines.push_back ("video:    " + std::to_string ((media.fill_rate () + 500) / 1000)
                         + " kbit/s on average, two passes: "
                         + (media.fill_capped () ? "the type's highest, the CD is not filled"
                                                 : "chosen to fill the CD"));
      lines.push_back (fe::fullness_line (o.media, run.sectors ()));
      run.print_summary (o.name, "", lines);
    }
  return 0;
}

} // namespace

int main (int argc, char *argv[])
{
  // Both set-up calls come before run(), which can already print errors while it parses the
  // options.
  fe::init ("orvalen");
  vcd_av_route_ffmpeg_log (); /* FFmpeg's messages, once it is in use, through our handler */
  return run (argc, argv);
}
