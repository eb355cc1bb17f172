/* The one authoring run of the front ends: orvalen (MPEG files and
   options) and tennick (a description) both build their disc through it,
   so that a file gets the same verdict in both.

     fe::Authoring run;
     if (!run.stage (name)) ...                 // NAME.bin, NAME.cue: refused before any scan
     run.begin (VCD_TYPE_VCD2);                  // the object, without the start-up banner
     run.set_param ("--volume-label", VCD_PARAM_VOLUME_LABEL, "MYDISC");
     run.add_sequence ("clip.mpg", "clip.mpg", "sequence-1", "entry-1");
     ...
     run.write (created, quiet);                 // lay out, write, move into place
     run.print_summary (...);

   Every step gives "" or the problem as "WHERE: message", WHERE being
   what the caller passed (a file name, an option, "FILE:LINE").  The
   problem is the library's first error of the step, or the front end's
   own refusal: a source that is no regular file, a stream the disc type
   cannot hold (decided by the check codes of <strand/checks.h>, never by
   message text).  Library warnings and info reach the log handler
   installed when the run was made (fe::init's, or a test's), except after
   an error, of which they are mostly echoes.  After a problem the run
   keeps nothing half-made: nothing is left under the output names. */
#ifndef STRAND_FRONTEND_AUTHORING_H
#define STRAND_FRONTEND_AUTHORING_H

#include <stdint.h>
#include <time.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <strand/pbc.h>
#include <strand/plan.h>
#include <strand/stream.h>
#include <strand/vcd.h>

#include "frontend.h"

namespace fe {

/* What the summary shows of one sequence, taken when it is added. */
struct TrackSummary {
  std::string file;
  double seconds = 0;
  std::string video, audio; /* e.g. "MPEG-1 NTSC SIF 352x240 29.97 fps" */
};

class Authoring {
public:
  Authoring ();
  ~Authoring ();
  Authoring (const Authoring &) = delete;
  Authoring &operator= (const Authoring &) = delete;

  /* Stages NAME.bin and NAME.cue (StagedOutput: temporary names beside
     them, moved into place by write()), NAME locked against another run
     meanwhile (NameLock).  False after printing nothing:
     the problem is in problem(). */
  bool stage (const std::string &name, bool toc = false);
  const std::string &bin () const { return bin_; }
  const std::string &cue () const { return cue_; }
  /* NAME.toc, a cdrdao TOC file of the image, when staged with `toc'. */
  const std::string &toc () const { return toc_; }

  /* Before begin(): tracks under 4 seconds get empty sectors up to 300
     (VCD_PARAM_PAD_SHORT_TRACKS), with the library's warning. */
  void pad_short_tracks (bool on) { pad_short_tracks_ = on; }

  /* Makes the object (the library's start-up banner is not shown). */
  std::string begin (vcd_type_t type);
  VcdObj *obj () const { return obj_; }
  vcd_type_t type () const { return type_; }

  /* A parameter from its text: by the parameter table's kind a text, a
     whole number (already checked by the caller) or "true"/"false". */
  std::string set_param (const std::string &where, vcd_param_t key, const std::string &value);

  /* A sequence from the MPEG file `path' ("-": standard input, copied to
     a temporary file in the staging directory first, since the writer
     reads a stream twice; once per run): checked as an input, scanned,
     refused when a check of severity VCD_CHECK_UNSUITABLE fails, then
     appended (ids may be empty: none). */
  std::string add_sequence (const std::string &where, const std::string &path,
                            const std::string &id, const std::string &entry_id);
  /* The same from a data source (the run takes it, also on failure);
     `file' names it in the summary.  With `scanned_path', the file the
     source reads: its scan is taken from the suitability check when that
     scanned it already (vcd_mpeg_source_take_scanned). */
  std::string add_sequence_source (const std::string &where, VcdDataSource *data,
                                   const std::string &file, const std::string &id,
                                   const std::string &entry_id,
                                   const std::string &scanned_path = "");
  /* A segment item (still or motion) from `path'; the segment area's 1980
     units of 150 sectors are counted. */
  std::string add_segment (const std::string &where, const std::string &path,
                           const std::string &id);
  /* Entry points and pauses; an empty id names the last sequence (or
     segment) added. */
  std::string add_entry (const std::string &where, const std::string &sequence_id, double seconds,
                         const std::string &entry_id);
  std::string add_pause (const std::string &where, const std::string &sequence_id, double seconds);
  std::string add_segment_pause (const std::string &where, const std::string &segment_id,
                                 double seconds);
  /* A custom directory; a custom file (parent directories are made when
     `make_parents'). */
  std::string add_dir (const std::string &where, const std::string &iso_path);
  std::string add_file (const std::string &where, const std::string &iso_path,
                        const std::string &path, bool raw, bool make_parents);
  /* A playback-control node; the run owns it from now on, also when it is
     refused, and frees it with vcd_pbc_node_free semantics after the
     object. */
  std::string add_list (const std::string &where, VcdPbcNode *node);

  /* The disc's tracks as the library's plan carries them out
     (vcd_plan_append and vcd_plan_write with this run's object): each of the plan's files
     converted if need be and scanned in turn, `track_added' called after
     each with its index (its entry points and pauses), `prepare' once all
     are in (segments, menus, lists), then laid out, checked against the CD
     (size_check) and written to the staged image as write() does.  The
     hooks give "" or their problem, which stops the run.  Standard input
     ("-", taken unread by the plan) is copied beside the output first. */
  struct Steps {
    std::function<std::string (unsigned track)> track_added;
    std::function<std::string ()> prepare;
  };
  std::string execute (vcd_plan_t *plan, const std::vector<std::string> &names,
                       const std::vector<std::string> &ids,
                       const vcd_plan_execute_options_t &options, const Steps &steps,
                       time_t created, bool quiet);

  /* The same in the steps a caller may work between: the plan's tracks
     appended to this run's object (each with its ids: the sequence's, its
     first entry point's; the options' create_time is the volume's), then,
     once the caller has added the rest, the image laid out, checked and
     written. */
  std::string append_plan (vcd_plan_t *plan, const std::vector<std::string> &names,
                           const std::vector<std::pair<std::string, std::string>> &ids,
                           const vcd_plan_execute_options_t &options,
                           const std::function<std::string (unsigned track)> &track_added,
                           bool quiet);
  std::string write_plan (vcd_plan_t *plan, bool quiet);

  /* Lays out and writes the staged image with a progress display on
     standard error (none when quiet), then moves it into place.  The
     problem is the library's message alone: callers name the place. */
  std::string write (time_t created, bool quiet);
  /* Before write(): the written image stays under its temporary names
     until commit(), so that a set of discs appears only as a whole. */
  void hold (bool on) { hold_ = on; }
  std::string commit ();
  /* The image's size in sectors as laid out now, without writing it; -1
     when it cannot be laid out. */
  long layout ();
  /* Asked with the laid-out image's size before anything is written: ""
     or the refusal (an image larger than the CD, for instance). */
  std::function<std::string (long sectors)> size_check;
  long sectors () const { return sectors_; }

  const std::vector<TrackSummary> &tracks () const { return tracks_; }

  /* "PROG: wrote NAME.bin and NAME.cue[ from SOURCE]" (with a TOC file
     "NAME.bin, NAME.cue and NAME.toc"), the type, the
     `lines' given, and the image's size and playing time. */
  void print_summary (const std::string &name, const std::string &source,
                      const std::vector<std::string> &lines) const;

  /* "M:SS", rounded to the second. */
  static std::string minutes_text (double seconds);
  /* Units of 150 sectors the segment area holds. */
  static constexpr unsigned MAX_SEGMENT_UNITS = 1980;

private:
  std::string library_problem (const std::string &where, const char *fallback);
  std::string open_source (const std::string &where, const std::string &path,
                           VcdDataSource **source);
  std::string spool_stdin (const std::string &where);
  std::string finish_write (int result);

  NameLock lock_; /* released after out_ is committed or discarded */
  StagedOutput out_;
  std::string name_, bin_, cue_, toc_;
  bool pad_short_tracks_ = false;
  VcdObj *obj_ = nullptr;
  vcd_type_t type_ = VCD_TYPE_INVALID;
  bool in_output_ = false;
  std::vector<VcdDataSource *> files_;
  std::vector<VcdPbcNode *> nodes_;
  std::vector<std::string> dirs_;
  std::vector<TrackSummary> tracks_;
  std::string stdin_spool_; /* standard input, once read ("-") */
  unsigned segment_units_ = 0;
  bool relaxed_aps_ = false, update_scan_offsets_ = false;
  long sectors_ = 0;
  bool hold_ = false;
};

} // namespace fe

#endif
