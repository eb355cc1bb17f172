/* orvalen --split: the set of discs; see volumes.h.

   The discs are planned one after another from where the last one ended:
   whole tracks while they fit, then the part of the next track that fills
   the disc (as late as the disc allows, never below 95% of the CD, at a
   scene change near the end when the stream's points have scores).  The
   room a disc's own files take (track 1, pregaps, margins, the menu) is
   measured by laying it out: first on a trial disc, then on each disc as
   built; a disc that comes out larger than the CD is planned again with
   the room it really takes.  Only when every disc is laid out is the
   number of discs known: then they are written, and moved into place
   together. */
#include "volumes.h"

#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>

#include <strand/mpeg_stream.h>
#include <strand/split.h>

#include "authoring.h"
#include "frontend.h"

namespace orvalen {

namespace {

constexpr double FULL_ENOUGH = 0.95;    /* every disc but the last at least this full */
constexpr long TRACK_ROOM = 225;        /* a further track: pregap and margins */
constexpr long GROWTH_ROOM = 64;        /* what grows with a disc's playing time
                                            (SEARCH.DAT, SCANDATA.DAT) beyond the trial */
constexpr unsigned TRIAL_PACKETS = 300; /* the trial disc's track: 4 seconds */
constexpr unsigned MAX_ATTEMPTS = 4;    /* plans of one disc before giving up */
constexpr unsigned PACK_BYTES = 2324;   /* progress counts the streams' sectors */
constexpr double ENTRY_AT_START = 0.5;  /* an entry this close to a part's start is its start */

struct SplitClose {
  void operator() (VcdMpegSplit *s) const { vcd_mpeg_split_close (s); }
};

/* One file of the set, as the MPEG stream it is authored from. */
struct Film {
  std::string where;
  std::unique_ptr<VcdMpegSplit, SplitClose> split;
  bool converted = false;
};

/* Points [from, to) of file `file' on one disc. */
struct Piece {
  unsigned file = 0;
  unsigned from = 0, to = 0;
  vcd_mpeg_split_part_t part {};
  unsigned number = 1, of = 1; /* part number of its file, and the file's parts */
};

struct Disc {
  std::vector<Piece> pieces;
  std::unique_ptr<fe::MenuRun> menu; /* outlives the object that holds its lists */
  std::unique_ptr<fe::Authoring> run;
  long sectors = 0;
};

std::string track_id (unsigned file) { return "track-" + std::to_string (file + 1); }

std::string disc_name (const std::string &name, unsigned number)
{
  return name + "-" + std::to_string (number);
}

int on_scan (uint64_t done, uint64_t, void *user)
{
  static_cast<fe::Progress *> (user)->update (done / PACK_BYTES);
  return 0;
}

/* The points of an MPEG stream, read once with progress. */
std::string open_film (const std::string &where, const std::string &path, bool quiet, Film *film)
{
  FILE *f = fopen (path.c_str (), "rb");
  uint64_t size = 0;
  if (f)
    {
      fseeko (f, 0, SEEK_END);
      size = (uint64_t) ftello (f);
      fclose (f);
    }
  const std::string label = "reading " + where;
  fe::Progress bar (label.c_str (), std::max<uint64_t> (1, size / PACK_BYTES), PACK_BYTES,
                    fe::progress_style (quiet));
  VcdMpegSplit *split = nullptr;
  const int rc = vcd_mpeg_split_open (path.c_str (), on_scan, &bar, &split);
  if (rc != VCD_MPEG_SPLIT_OK)
    {
      bar.clear ();
      return where + ": " + vcd_mpeg_split_strerror (rc);
    }
  bar.finish ();
  film->split.reset (split);
  return "";
}

/* Builds disc `number' of its pieces, and lays it out (volume count and
   next-volume flag come later). */
std::string build_disc (const VolumeJob &job, const std::vector<Film> &films, unsigned number,
                        Disc *disc)
{
  disc->menu = std::make_unique<fe::MenuRun> ();
  disc->run = std::make_unique<fe::Authoring> ();
  fe::Authoring &run = *disc->run;
  if (!run.stage (disc_name (job.name, number), job.toc))
    return fe::log_failed () ? fe::log_error ()
                             : disc_name (job.name, number) + ".bin: cannot be written";
  run.pad_short_tracks (job.padding);
  run.hold (true);
  if (std::string p = run.begin (job.type); !p.empty ())
    return p;
  bool album = false;
  for (const auto &param : job.params)
    {
      album = album || param.first == VCD_PARAM_ALBUM_ID;
      std::string where = std::string ("--") + vcd_param_info (param.first)->name;
      if (std::string p = run.set_param (where, param.first, param.second); !p.empty ())
        return p;
    }
  if (!album)
    if (std::string p = run.set_param ("--output", VCD_PARAM_ALBUM_ID, album_id_of (job.name));
        !p.empty ())
      return p;
  if (std::string p = run.set_param ("--split", VCD_PARAM_VOLUME_NUMBER, std::to_string (number));
      !p.empty ())
    return p;

  std::vector<fe::MenuTrack> menu_tracks;
  std::map<std::string, std::string> default_titles;
  for (const Piece &piece : disc->pieces)
    {
      const Film &film = films[piece.file];
      VcdDataSource *source = vcd_mpeg_split_part_source (film.split.get (), piece.from, piece.to);
      if (!source)
        return film.where + ": the part cannot be read";
      const std::string id = track_id (piece.file);
      if (std::string p = run.add_sequence_source (film.where, source, film.where, id, "");
          !p.empty ())
        return p;
      /* entries and pauses are times of the whole file; a part's own time
         starts at its earliest timestamp */
      const double start = piece.part.start_seconds;
      const double end = piece.to < vcd_mpeg_split_count (film.split.get ())
                           ? start + piece.part.seconds
                           : 1e300;
      const auto mine = [&] (const TrackTime &t) {
        return t.track == piece.file + 1 && t.seconds < end
               && (piece.from == 0 || t.seconds - start >= ENTRY_AT_START)
               && t.seconds >= (piece.from == 0 ? 0 : start);
      };
      fe::MenuTrack menu_track { film.where, id, piece.part.seconds, {} };
      /* the file's title; a later part's start is no chapter's */
      const std::string title = piece.from == 0 ? start_title (job.chapters, piece.file,
                                                               job.menu_settings.entries)
                                                : start_title (job.chapters, piece.file, false);
      if (!title.empty ())
        default_titles[id] = title;
      for (const TrackTime &e : job.entries)
        if (mine (e))
          {
            const double at = e.seconds - piece.part.first_seconds;
            std::string entry_id = job.menu ? "entry-" + std::to_string (piece.file + 1) + "-"
                                                + std::to_string (menu_track.entries.size () + 2)
                                            : "";
            if (std::string p = run.add_entry (e.title.empty () ? "--entry" : film.where, id, at,
                                               entry_id);
                !p.empty ())
              return p;
            menu_track.entries.push_back ({ entry_id, at });
            if (!e.title.empty ())
              default_titles[entry_id] = e.title;
          }
      for (const TrackTime &t : job.pauses)
        if (mine (t))
          if (std::string p = run.add_pause ("--pause", id, t.seconds - piece.part.first_seconds);
              !p.empty ())
            return p;
      menu_tracks.push_back (menu_track);
    }
  for (const auto &f : job.add_files)
    if (std::string p = run.add_file ("--add-file", f.first, f.second, false, true); !p.empty ())
      return p;
  if (job.menu)
    {
      fe::MenuSettings settings = job.menu_settings;
      /* --title=N names file N on whichever disc it is */
      settings.titles.clear ();
      for (const auto &title : job.menu_settings.titles)
        for (const Piece &piece : disc->pieces)
          if (title.first == std::to_string (piece.file + 1))
            settings.titles[track_id (piece.file)] = title.second;
      settings.default_titles = default_titles;
      settings.pal = fe::is_pal (run.tracks ()[0].video);
      if (std::string p = disc->menu->build ("--menu", run.obj (), job.type, settings, menu_tracks);
          !p.empty ())
        return p;
    }
  disc->sectors = run.layout ();
  if (disc->sectors < 0)
    return disc_name (job.name, number) + ": the image could not be laid out";
  return "";
}

long packets_of (const std::vector<Piece> &pieces)
{
  long n = 0;
  for (const Piece &p : pieces)
    n += p.part.packets;
  return n;
}

/* Where the planning stands: the file and point the next disc begins at. */
struct Cursor {
  unsigned file = 0, point = 0;
};

/* The pieces of the next disc from `at', with `room' sectors of the CD
   taken by the disc's own files for its first track.  Empty with a
   problem when a file cannot be cut small enough. */
std::vector<Piece> plan_disc (const std::vector<Film> &films, Cursor at, long capacity, long room,
                              std::string *problem)
{
  std::vector<Piece> pieces;
  long used = room; /* sectors of the CD taken so far */
  while (at.file < films.size ())
    {
      const VcdMpegSplit *split = films[at.file].split.get ();
      const unsigned count = vcd_mpeg_split_count (split);
      if (!pieces.empty ())
        used += TRACK_ROOM;
      const long free = capacity - used;
      unsigned to = free > 0 ? vcd_mpeg_split_choose (
                      split, at.point, (uint32_t) free,
                      (uint32_t) std::max (0L, (long) (FULL_ENOUGH * capacity) - used),
                      VCD_MPEG_SPLIT_WINDOW)
                             : at.point;
      if (to == at.point)
        {
          /* not even the next GOP fits: the disc is as full as it gets */
          if (pieces.empty ())
            *problem = films[at.file].where + ": a single group of pictures is larger than a disc";
          return pieces;
        }
      Piece piece;
      piece.file = at.file;
      piece.from = at.point;
      piece.to = to;
      vcd_mpeg_split_part (split, piece.from, piece.to, &piece.part);
      pieces.push_back (piece);
      used += piece.part.packets;
      if (to < count)
        return pieces; /* cut: the rest goes on the next disc */
      at.file++;
      at.point = 0;
      if ((double) used >= FULL_ENOUGH * capacity)
        return pieces;
    }
  return pieces;
}

/* The room a disc's own files take, from a trial disc whose first track
   is a few seconds of the first file. */
std::string trial_room (const VolumeJob &job, const std::vector<Film> &films, long *room)
{
  const VcdMpegSplit *split = films[0].split.get ();
  const unsigned count = vcd_mpeg_split_count (split);
  unsigned to = 1;
  while (to < count && vcd_mpeg_split_point (split, to)->packet_no < TRIAL_PACKETS)
    to++;
  Disc trial;
  Piece piece;
  piece.to = to;
  vcd_mpeg_split_part (split, 0, to, &piece.part);
  trial.pieces.push_back (piece);
  fe::set_muted (true); /* its warnings come again with the real discs */
  std::string problem = build_disc (job, films, 1, &trial);
  fe::set_muted (false);
  if (!problem.empty ())
    return problem;
  const long track = std::max<long> (piece.part.packets, job.padding ? TRIAL_PACKETS : 0);
  *room = trial.sectors - track;
  return "";
}

std::string summary_track (const Disc &disc, size_t i, const std::vector<Film> &films,
                           bool subtitled)
{
  const Piece &piece = disc.pieces[i];
  const fe::TrackSummary &t = disc.run->tracks ()[i];
  std::string text = "track " + std::to_string (i + 1) + ":  " + films[piece.file].where
                     + (!films[piece.file].converted ? ""
                        : subtitled                  ? " (converted, subtitles burned in)"
                                                     : " (converted)");
  if (piece.of > 1)
    text += ", part " + std::to_string (piece.number) + " of " + std::to_string (piece.of)
            + " from " + fe::Authoring::minutes_text (piece.part.start_seconds);
  return text + ", " + fe::Authoring::minutes_text (t.seconds) + ", " + t.video + ", " + t.audio
         + " (CD track " + std::to_string (i + 2) + ")";
}

} // namespace

std::string album_id_of (const std::string &name)
{
  std::string leaf = name.substr (name.rfind ('/') == std::string::npos ? 0 : name.rfind ('/') + 1);
  std::string id;
  for (char c : leaf)
    if (id.size () < 16)
      id += isalnum ((unsigned char) c) && (unsigned char) c < 0x80 ? (char) toupper (c) : '_';
  return id;
}

int author_volumes (const VolumeJob &job)
{
  if (job.media.overburn)
    return fe::usage_error ("--split makes discs within the CD size: leave out --overburn");
  for (const std::string &f : job.files)
    if (f == "-")
      return fe::fail ("-: --split cuts files, not standard input");

  /* Any video in: each file as it is when it suits, else converted.  The
     files are read in parts: a whole file's scan is of no use. */
  vcd_mpeg_source_keep_scans (false);
  fe::MediaOptions media_options = job.media;
  media_options.split = true;
  fe::MediaInputs media (media_options, job.type, job.name);
  std::vector<std::pair<std::string, std::string>> inputs;
  for (const std::string &f : job.files)
    inputs.push_back ({ f, f });
  if (std::string p = media.plan (inputs); !p.empty ())
    return fe::fail ("%s", p.c_str ());
  std::vector<Film> films (job.files.size ());
  for (size_t i = 0; i < job.files.size (); i++)
    {
      std::string problem, path = media.track_path (i, &problem);
      if (path.empty ())
        return fe::fail ("%s", problem.c_str ());
      films[i].where = job.files[i];
      films[i].converted = media.converts (i);
      if (std::string p = open_film (job.files[i], path, job.quiet, &films[i]); !p.empty ())
        return fe::fail ("%s", p.c_str ());
    }

  const long capacity = (long) fe::cd_capacity (job.media);
  long room = 0;
  if (std::string p = trial_room (job, films, &room); !p.empty ())
    return fe::fail ("%s", p.c_str ());

  std::vector<std::unique_ptr<Disc>> discs;
  Cursor at;
  while (at.file < films.size ())
    {
      const unsigned number = (unsigned) discs.size () + 1;
      auto disc = std::make_unique<Disc> ();
      long guess = room + GROWTH_ROOM;
      for (unsigned attempt = 0;; attempt++)
        {
          std::string problem;
          disc->pieces = plan_disc (films, at, capacity, guess, &problem);
          if (!problem.empty ())
            return fe::fail ("%s", problem.c_str ());
          if (std::string p = build_disc (job, films, number, disc.get ()); !p.empty ())
            return fe::fail ("%s", p.c_str ());
          const long own = disc->sectors - packets_of (disc->pieces)
                           - TRACK_ROOM * (long) (disc->pieces.size () - 1);
          if (disc->sectors <= capacity)
            {
              room = own; /* the next disc starts from what this one took */
              break;
            }
          if (attempt + 1 == MAX_ATTEMPTS)
            return fe::fail ("%s: %ld sectors, more than the CD holds (%ld)",
                             disc_name (job.name, number).c_str (), disc->sectors, capacity);
          guess = own + (disc->sectors - capacity) + GROWTH_ROOM;
        }
      const Piece &last = disc->pieces.back ();
      at.file = last.file;
      at.point = last.to;
      if (last.to >= vcd_mpeg_split_count (films[last.file].split.get ()))
        {
          at.file++;
          at.point = 0;
        }
      discs.push_back (std::move (disc));
    }

  /* part numbers of each file */
  for (unsigned f = 0; f < films.size (); f++)
    {
      unsigned parts = 0;
      for (auto &d : discs)
        for (Piece &p : d->pieces)
          if (p.file == f)
            p.number = ++parts;
      for (auto &d : discs)
        for (Piece &p : d->pieces)
          if (p.file == f)
            p.of = parts;
    }

  const unsigned count = (unsigned) discs.size ();
  const time_t created = time (nullptr);
  for (unsigned d = 0; d < count; d++)
    {
      fe::Authoring &run = *discs[d]->run;
      if (std::string p = run.set_param ("--split", VCD_PARAM_VOLUME_COUNT, std::to_string (count));
          !p.empty ())
        return fe::fail ("%s", p.c_str ());
      /* the next disc starts on its first track when its menu has one page
         (list 1 the page, list 2 the track's play list) */
      if (job.menu && d + 1 < count && discs[d + 1]->menu->pages () == 1)
        if (std::string p = run.set_param ("--split", VCD_PARAM_NEXT_VOL_LID2, "true"); !p.empty ())
          return fe::fail ("%s", p.c_str ());
      if (std::string p = run.write (created, job.quiet); !p.empty ())
        return fe::fail ("%s: %s", disc_name (job.name, d + 1).c_str (), p.c_str ());
    }
  for (unsigned d = 0; d < count; d++)
    if (std::string p = discs[d]->run->commit (); !p.empty ())
      return fe::fail ("%s", p.c_str ());
  if (std::string p = media.keep (); !p.empty ())
    return fe::fail ("%s", p.c_str ());

  const bool subtitled = job.media.subtitle_stream > 0 || !job.media.subtitle_file.empty ();
  if (!job.quiet)
    for (unsigned d = 0; d < count; d++)
      {
        const Disc &disc = *discs[d];
        std::vector<std::string> lines;
        lines.push_back ("volume:   " + std::to_string (d + 1) + " of " + std::to_string (count)
                         + " of album " + album_id_of (job.name));
        for (const auto &param : job.params)
          if (param.first == VCD_PARAM_ALBUM_ID)
            lines.back () = "volume:   " + std::to_string (d + 1) + " of " + std::to_string (count)
                            + " of album " + param.second;
        for (size_t i = 0; i < disc.pieces.size (); i++)
          lines.push_back (summary_track (disc, i, films, subtitled));
        if (job.menu)
          lines.push_back ("menu:     " + std::to_string (disc.menu->pages ()) + " page"
                           + (disc.menu->pages () == 1 ? "" : "s") + " of "
                           + std::to_string (disc.menu->items ())
                           + (job.menu_settings.entries ? " entry points" : " tracks"));
        lines.push_back (fe::fullness_line (job.media, disc.run->sectors ()));
        disc.run->print_summary (disc_name (job.name, d + 1), "", lines);
      }
  return 0;
}

} // namespace orvalen
