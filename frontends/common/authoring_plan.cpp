/* The authoring run's tracks carried out by the library's plan; see
   authoring.h. */
#include "authoring.h"
#include "capture.h"

#include <memory>

#include <strand/bincue.h>
#include <strand/image.h>

namespace fe {

namespace {

constexpr unsigned SECTOR_BYTES = 2352;
constexpr unsigned MPEG_SECTOR_BYTES = 2324;

/* The job's one progress shown as the steps people know: a display per
   conversion ("converting FILE") and one for the writing.  Stops the job
   at the first error the capture heard. */
struct Display {
  vcd_plan_t *plan;
  ProgressStyle style;
  std::unique_ptr<Progress> bar;
  bool converting = false;
  unsigned file = 0;
  // base is the job's running count when the current bar began; taking it from p.done makes each
  // bar start at zero. units is the total of the conversion's bar.
  unsigned long base = 0, units = 0;
  bool writing = false;
  /* where the job is: the file being converted or scanned, or none */
  int at_file = -1;

  void end_conversion ()
  {
    // May be called with no conversion running: the bar is then left unfinished and merely
    // dropped. A running one is filled to its total first, since the last report may fall short of
    // it.
    if (converting && bar)
      {
        bar->update (units);
        bar->finish ();
      }
    bar.reset ();
    converting = false;
    Capture::pass (false);
  }

  int on_progress (const vcd_plan_progress_t &p)
  {
    if (p.phase == VCD_PLAN_CONVERTING)
      {
        // Two files may be converted one after the other with no other phase between them, so a
        // change of file also ends the old bar and begins a new one.
        if (!converting || file != p.file)
          {
            end_conversion ();
            const vcd_plan_file_t *f = vcd_plan_file (plan, p.file);
            std::string path = f ? f->path : "";
            const size_t slash = path.rfind ('/');
            const std::string label = "converting "
                                      + (slash == std::string::npos ? path
                                                                    : path.substr (slash + 1));
            // At least 1, so that the bar never has a total of zero.
            units = std::max (1ul, f ? f->report.sectors : 0);
            bar = std::make_unique<Progress> (label.c_str (), units, MPEG_SECTOR_BYTES, style);
            converting = true;
            file = p.file;
            base = p.done;
            /* a conversion speaks for itself, as it always has */
            Capture::pass (true);
          }
        at_file = (int) p.file;
        const unsigned long sectors = f_sectors (p.file);
        // The total was fixed when the bar was made, while the file's sectors are read afresh, so
        // the count is scaled: with units 1000, sectors 1200 and 600 done, the bar shows 500. Zero
        // sectors are skipped to avoid the division.
        if (sectors)
          bar->update ((uint64_t) ((double) (p.done - base) / sectors * units));
        return 0;
      }
    if (converting)
      end_conversion ();
    if (p.phase == VCD_PLAN_SCANNING)
      at_file = (int) p.file;
    else
      {
        // Past scanning the job works on no single file, so an error from here on is not given a
        // file's name.
        at_file = -1;
        const long size = vcd_plan_image_sectors (plan);
        // A negative size means that the image is not laid out yet. The bar waits for the size,
        // its total, and is made once.
        if (!writing && size >= 0)
          {
            writing = true;
            bar = std::make_unique<Progress> ("writing", (uint64_t) size, SECTOR_BYTES, style);
            base = p.done;
          }
        if (writing)
          bar->update (p.done - base);
      }
    // A value other than 0 stops the job; the captured message then explains the stop to
    // append_plan () or write_plan ().
    return Capture::failed () ? 1 : 0;
  }

  unsigned long f_sectors (unsigned i) const
  {
    const vcd_plan_file_t *f = vcd_plan_file (plan, i);
    return f ? f->report.sectors : 0;
  }
};

} // namespace

std::string Authoring::append_plan (vcd_plan_t *plan, const std::vector<std::string> &names,
                                    const std::vector<std::pair<std::string, std::string>> &ids,
                                    const vcd_plan_execute_options_t &options,
                                    const std::function<std::string (unsigned track)> &track_added,
                                    bool quiet)
{
  const unsigned count = vcd_plan_file_count (plan);
  for (unsigned i = 0; i < count; i++)
    {
      // A track beyond the caller's names is called by its path in the plan.
      const std::string &where = i < names.size () ? names[i] : vcd_plan_file (plan, i)->path;
      vcd_plan_track_t t {};
      t.name = where.c_str ();
      t.id = i < ids.size () ? ids[i].first.c_str () : nullptr;
      t.entry_id = i < ids.size () && !ids[i].second.empty () ? ids[i].second.c_str () : nullptr;
      // Such a file is standard input, which the plan has not read. It is copied here, so stage ()
      // must have come first, and a second one is refused by spool_stdin ().
      if (vcd_plan_file (plan, i)->unread)
        {
          if (std::string p = spool_stdin (where); !p.empty ())
            return p;
          t.source = stdin_spool_.c_str ();
        }
      vcd_plan_set_track (plan, i, &t);
    }

  struct Hooks {
    Authoring *run;
    vcd_plan_t *plan;
    const std::function<std::string (unsigned)> *track_added;
    // Keeps the words of a failed track_added hook, since the plan's callback can return only a
    // number. The structure lives on this stack and serves only during vcd_plan_append ().
    std::string problem;
  } hooks { this, plan, &track_added, "" };
  vcd_plan_execute_options_t o = options;
  o.obj = obj_;
  o.relaxed_aps = relaxed_aps_;
  o.update_scan_offsets = update_scan_offsets_;
  o.pad_short_tracks = false; /* the object has it from begin () */
  o.prepare_data = &hooks;
  o.track_added = [] (VcdObj *, unsigned i, void *user) {
    Hooks &h = *static_cast<Hooks *> (user);
    TrackSummary t;
    if (const vcd_plan_track_summary_t *s = vcd_plan_track_summary (h.plan, i))
      {
        t.file = vcd_plan_file (h.plan, i)->path;
        t.seconds = s->seconds;
        t.video = s->video;
        t.audio = s->audio;
      }
    // Added even without a summary from the plan, so that the tracks after it keep their places.
    h.run->tracks_.push_back (t);
    if (*h.track_added)
      h.problem = (*h.track_added) (i);
    return h.problem.empty () ? 0 : 1;
  };

  Capture capture;
  Display display { plan, progress_style (quiet) };
  const int rc = vcd_plan_append (
    plan, &o,
    [] (const vcd_plan_progress_t *p, void *user) {
      return static_cast<Display *> (user)->on_progress (*p);
    },
    &display);
  // A job stopped in the middle of a conversion never reached end_conversion (), so passing
  // messages through is switched off here as well.
  Capture::pass (false);
  // The hook's problem already names its place and is returned as it is.
  if (rc == VCD_PLAN_EPREPARE)
    return hooks.problem;
  const int file = vcd_plan_error_file (plan);
  // The plan's own answer goes first; failing that, the file last seen by the display is named.
  // Without either, at is -1 and the message gets no prefix.
  const int at = file >= 0 ? file : display.at_file;
  const std::string where = at >= 0 && (unsigned) at < names.size () ? names[at] : "";
  // Tested before the return code, because an error that made the display stop the job says more
  // than the code of the stop.
  if (Capture::failed ())
    return library_problem (where, "");
  if (rc == VCD_PLAN_ECONVERT)
    return std::string (vcd_plan_error (plan))
           + (vcd_plan_error_av (plan) == VCD_AV_EDAMAGED
                ? "; --accept-damaged converts what can be read"
                : "");
  return rc == VCD_PLAN_OK ? "" : vcd_plan_error (plan);
}

std::string Authoring::write_plan (vcd_plan_t *plan, bool quiet)
{
  VcdImageSink *sink = vcd_image_sink_new_bincue ();
  if (!sink || vcd_image_sink_set_arg (sink, "bin", bin_.c_str ()) != 0
      || vcd_image_sink_set_arg (sink, "cue", cue_.c_str ()) != 0
      || (!toc_.empty () && vcd_image_sink_set_arg (sink, "toc", toc_.c_str ()) != 0))
    {
      if (sink)
        vcd_image_sink_destroy (sink);
      return "the image could not be written";
    }
  Capture capture;
  Display display { plan, progress_style (quiet) };
  const int rc = vcd_plan_write (
    plan, sink,
    [] (const vcd_plan_progress_t *p, void *user) {
      return static_cast<Display *> (user)->on_progress (*p);
    },
    &display);
  // The plan takes the sink only when it succeeds.
  if (rc != VCD_PLAN_OK)
    vcd_image_sink_destroy (sink); /* still ours */
  // Read before the result is judged, because size_check needs the size to word its refusal of an
  // image that is too large.
  sectors_ = vcd_plan_image_sectors (plan);
  if (Capture::failed ())
    return library_problem ("", "");
  switch (rc)
    {
    case VCD_PLAN_OK:
      break;
    case VCD_PLAN_ESIZE:
      // The caller's wording is preferred; without a size_check, or when it has no objection, the
      // plan's own message is given.
      if (std::string p = size_check ? size_check (sectors_) : std::string (); !p.empty ())
        return p;
      return vcd_plan_error (plan);
    case VCD_PLAN_ELAYOUT:
      return library_problem ("", "the image could not be laid out");
    case VCD_PLAN_EWRITE:
      return library_problem ("", "the image could not be written");
    default:
      return vcd_plan_error (plan);
    }
  // There is a bar only if a report came after the layout; it is filled here because the last
  // report may stop short of the end.
  if (display.bar && display.writing)
    {
      display.bar->update ((uint64_t) sectors_);
      display.bar->finish ();
    }
  return hold_ ? "" : commit ();
}

std::string Authoring::execute (vcd_plan_t *plan, const std::vector<std::string> &names,
                                const std::vector<std::string> &ids,
                                const vcd_plan_execute_options_t &options, const Steps &steps,
                                time_t created, bool quiet)
{
  std::vector<std::pair<std::string, std::string>> id_pairs;
  for (const std::string &id : ids)
    id_pairs.push_back ({ id, "" });
  vcd_plan_execute_options_t o = options;
  // CREATED is this call's own copy. Its address stays valid through both append_plan () and
  // write_plan (), which run inside this call.
  o.create_time = &created;
  if (std::string p = append_plan (plan, names, id_pairs, o, steps.track_added, quiet); !p.empty ())
    return p;
  // Runs after all tracks are in and before the layout, so what it adds can refer to any track and
  // is counted in the image's size.
  if (steps.prepare)
    if (std::string p = steps.prepare (); !p.empty ())
      return p;
  return write_plan (plan, quiet);
}

} // namespace fe
