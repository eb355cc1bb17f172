/* Carrying a plan out: conversions, the disc's object, the image through
   a sink, one progress for the whole job; see plan.h. */
#define VCD_MODULE "plan"

#include "plan.h"
#include "plan_internal.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "checks.h"
#include "logging.h"
#include "mpeg_stream.h"
#include "outputs.h"
#include "stream_stdio.h"

namespace {

/* The job's progress: `done' only grows and never passes `total'. */
struct Job {
  // job_of fills the callback and its argument by position, so these two must stay first and in
  // this order.
  vcd_plan_progress_callback_t callback;
  void *user;
  vcd_plan_progress_t now {};
  bool cancelled = false;

  /* Reports `done'; false once the caller asked to stop. */
  bool report (vcd_plan_phase_t phase, unsigned file, unsigned long done)
  {
    now.phase = phase;
    now.file = file;
    // Capped at the total first, then held at the last value if that was higher. With a total of
    // 400 a report of 500 gives 400, and a later one of 350 changes nothing.
    now.done = std::max (now.done, std::min (done, now.total));
    // A non-zero answer is remembered for good and the callback is not called again, so code
    // further down can still find out about the stop. Without a callback nothing here cancels the
    // job.
    if (callback && !cancelled && callback (&now, user) != 0)
      cancelled = true;
    return !cancelled;
  }
};

/* One file's share of the job: from `base', `sectors' of work. */
struct Share {
  // Borrowed: the Job and the Share live on the stack of the function running the step, so a Share
  // must not outlast the call it is handed to.
  Job *job;
  unsigned file;
  unsigned long base, sectors;

  unsigned long at (double part) const
  {
    // The fraction is clamped, so a converter or scanner that overshoots its estimate cannot eat
    // into the next file's share. From base 1000 with 400 sectors, 0.25 gives 1100 and 1.7 gives
    // 1400.
    return base + (unsigned long) (sectors * std::min (1.0, std::max (0.0, part)));
  }
};

int on_convert (const vcd_av_progress_t *p, void *user)
{
  const Share &s = *static_cast<Share *> (user);
  // An unknown length counts as no progress; the bar then stands still until convert reports the
  // end of the share.
  const double part = p->total_seconds > 0 ? p->done_seconds / p->total_seconds : 0;
  return s.job->report (VCD_PLAN_CONVERTING, s.file, s.at (part)) ? 0 : 1;
}

// This callback returns nothing and so cannot stop a scan. A cancel is kept in the Job, and
// append_track acts on it once the scan has returned.
void on_scan (const vcd_mpeg_scan_progress *p, void *user)
{
  const Share &s = *static_cast<Share *> (user);
  const double part = p->length > 0 ? (double) p->current_pos / p->length : 0;
  s.job->report (VCD_PLAN_SCANNING, s.file, s.at (part));
}

int on_write (const VcdWriteProgress *p, void *user)
{
  const Share &s = *static_cast<Share *> (user);
  // The writer counts real sectors, so they are added to the base directly, without going through
  // a fraction.
  return s.job->report (VCD_PLAN_WRITING, 0, s.base + p->sectors_written) ? 0 : 1;
}

/* "clip" of "dir/clip.mp4". */
std::string stem (const char *path)
{
  std::string name = path;
  const size_t slash = name.rfind ('/');
  if (slash != std::string::npos)
    name = name.substr (slash + 1);
  const size_t dot = name.rfind ('.');
  // A dot in first place is part of the name: ".clip" stays whole, while "a.b.mp4" becomes "a.b".
  if (dot != std::string::npos && dot > 0)
    name.resize (dot);
  // Bounded because the result becomes part of a temporary file's name, and file systems limit the
  // length of names.
  return name.substr (0, 64);
}

// Deletes the temporaries but keeps the vector's size, since it is indexed by file. An emptied
// slot is skipped by a second call, and vcd_plan_converted_path returns null for it.
void remove_conversions (vcd_plan *plan)
{
  for (std::string &t : plan->converted)
    if (!t.empty ())
      {
        unlink (t.c_str ());
        vcd_temp_forget (t.c_str ());
        t.clear ();
      }
}

// The common way out once work has begun: it removes the conversions, records the reason and hands
// the code back, so callers can return its result directly. `file' stays -1 when no single file is
// to blame, and `av' is set just for a converter's error.
int failed (vcd_plan *plan, int code, const std::string &why, int file = -1, int av = 0)
{
  remove_conversions (plan);
  plan->error = why;
  plan->error_file = file;
  plan->error_av = av;
  return code;
}

/* The name file i has in the job's messages. */
std::string name_of (const vcd_plan *plan, unsigned i)
{
  // The track list may be empty or shorter than the files, because vcd_plan_set_track is optional.
  // has_name, not the text, decides, so a name given as "" is used as it is.
  if (i < plan->tracks.size () && plan->tracks[i].has_name)
    return plan->tracks[i].name;
  return plan->files[i].path;
}

/* Why a conversion failed, for people. */
std::string conversion_problem (int rc, const vcd_av_convert_result_t &r)
{
  if (rc == VCD_AV_EGAP)
    {
      char gap[160];
      snprintf (gap, sizeof gap,
                "its time stamps jump by %.0f s at %.2f s (more than %d s: refused)", r.gap_seconds,
                r.gap_at, VCD_AV_MAX_GAP_SECONDS);
      return gap;
    }
  // The wording below is for damaged input alone. convert also asks for it after a successful
  // conversion that lost something, to phrase its warning.
  if (rc != VCD_AV_EDAMAGED)
    return vcd_av_strerror (rc);
  /* "damaged: 1.60 s of 3.00 s lost (cut short; 2 packets unreadable)" */
  char lost[200], packets[48] = "";
  // The semicolon is needed only behind "cut short"; with no unreadable packets this part stays
  // empty.
  if (r.damaged_packets)
    snprintf (packets, sizeof packets, "%s%u packet%s unreadable", r.ends_early ? "; " : "",
              r.damaged_packets, r.damaged_packets == 1 ? "" : "s");
  snprintf (lost, sizeof lost, "damaged: %.2f s of %.2f s lost (%s%s)", r.lost_seconds,
            r.input_seconds, r.ends_early ? "cut short" : "", packets);
  return lost;
}

/* Converts file i into a temporary, its share of the job from `base'. */
int convert (vcd_plan *plan, const vcd_plan_execute_options_t &o, Job &job, unsigned i,
             unsigned long base)
{
  // A null or an empty directory both mean the current one.
  const char *dir = o.temp_dir && *o.temp_dir ? o.temp_dir : ".";
  const vcd_plan_file_t &f = plan->files[i];
  const std::string name = name_of (plan, i);
  if (!job.report (VCD_PLAN_CONVERTING, i, base))
    return failed (plan, VCD_PLAN_ECANCELLED, "cancelled");
  int fd = -1;
  // The name begins with a dot and carries the input's stem, so a temporary can be matched to its
  // file.
  char *made = vcd_temp_make (dir, ("." + stem (f.path) + ".mpg").c_str (), &fd);
  if (!made)
    return failed (plan, VCD_PLAN_ECONVERT,
                   std::string (dir) + ": cannot create a temporary file: " + strerror (errno));
  // The converter is given the path and not the descriptor, so the descriptor is not needed any
  // more.
  close (fd);
  // Recorded before the conversion starts: from here on each failure goes through failed, which
  // finds the name and deletes the file.
  plan->converted[i] = made;
  free (made);
  vcd_av_convert_options_t co {};
  co.quality = o.quality;
  co.accept_damaged = o.accept_damaged;
  co.audio = plan->options.audio;
  co.subtitles = plan->options.subtitles;
  co.video_bit_rate = plan->disc.video_bit_rate;
  // Asking to fill the disc turns two passes on as well, even if two_pass itself is off.
  co.two_pass = plan->options.two_pass || plan->options.fill;
  vcd_av_convert_result_t result {};
  Share share { &job, i, base, f.report.sectors };
  const int rc = vcd_av_convert_with (f.path, plan->type, f.norm, &co, plan->converted[i].c_str (),
                                      on_convert, &share, &result);
  // The job's own flag is tested too, so that a stop the caller asked for is reported as a cancel
  // whatever code the converter returned, even success.
  if (rc == VCD_AV_ECANCELLED || job.cancelled)
    return failed (plan, VCD_PLAN_ECANCELLED, "cancelled", (int) i);
  if (rc != VCD_AV_OK)
    return failed (plan, VCD_PLAN_ECONVERT, name + ": " + conversion_problem (rc, result), (int) i,
                   rc);
  // Success with losses: the file is used, and the log says how much is missing.
  if (result.damaged_packets || result.ends_early)
    vcd_log_warn ("%s: %s; converted what could be read", name.c_str (),
                  conversion_problem (VCD_AV_EDAMAGED, result).c_str ());
  // Moves to the end of the share even if the converter's last report fell short of it.
  if (!job.report (VCD_PLAN_CONVERTING, i, base + f.report.sectors))
    return failed (plan, VCD_PLAN_ECANCELLED, "cancelled", (int) i);
  return VCD_PLAN_OK;
}

/* Scans file i's stream (or its conversion), judges it by the type's
   stream checks and appends it to the object as track i + 2. */
int append_track (vcd_plan *plan, const vcd_plan_execute_options_t &o, VcdObj *obj, Job &job,
                  unsigned i, unsigned long base)
{
  const vcd_plan_file_t &f = plan->files[i];
  const vcd_plan::Track *t = i < plan->tracks.size () ? &plan->tracks[i] : nullptr;
  const std::string name = name_of (plan, i);
  std::string path = plan->converted[i].empty () ? f.path : plan->converted[i];
  // `t' cannot be null here: vcd_plan_append refuses a plan in which an unread file has no track
  // with a source.
  if (f.unread)
    path = t->source;
  if (!job.report (VCD_PLAN_SCANNING, i, base))
    return failed (plan, VCD_PLAN_ECANCELLED, "cancelled", (int) i);
  /* a file taken as it is was scanned so by its check already: not read
     again (vcd_mpeg_source_take_scanned) */
  VcdMpegSource *kept = path == f.path ? vcd_mpeg_source_take_scanned (
                          path.c_str (), !o.relaxed_aps, o.update_scan_offsets)
                                       : nullptr;
  // An earlier scan is looked for only when the path is the planned file itself. A conversion, or
  // another file to read from, is opened and scanned afresh.
  VcdDataSource *data = kept ? nullptr : vcd_stdio_source_new (path.c_str ());
  VcdMpegSource *mpeg = kept ? kept : data ? vcd_mpeg_source_new (data) : nullptr;
  if (!mpeg)
    {
      // Reached when the data source opened but got no MPEG source; nothing else owns it then. The
      // later exits destroy the MPEG source instead.
      if (data)
        vcd_data_source_destroy (data);
      return failed (plan, VCD_PLAN_ESTREAM, name + ": cannot be opened", (int) i);
    }
  Share share { &job, i, base, f.report.sectors };
  // The full scan reports through on_scan; a kept source skips it, and its share is completed in
  // one step by the report below.
  if (!kept)
    vcd_mpeg_source_scan (mpeg, !o.relaxed_aps, o.update_scan_offsets, on_scan, &share);
  /* a caller that stops the job here (an error it heard) gets no track */
  if (!job.report (VCD_PLAN_SCANNING, i, base + f.report.sectors))
    {
      vcd_mpeg_source_destroy (mpeg, true);
      return failed (plan, VCD_PLAN_ECANCELLED, "cancelled", (int) i);
    }
  /* judged by the check table before the object sees it: a refused
     stream draws no warnings */
  const vcd_mpeg_stream_info *info = vcd_mpeg_source_get_info (mpeg);
  vcd_check_result_t results[VCD_CHECK_MAX_RESULTS];
  const unsigned n = vcd_check_stream (plan->type, info, results, VCD_CHECK_MAX_RESULTS);
  // The count is held to the array's size, so a larger number returned by the check cannot lead
  // the search past its end.
  if (const vcd_check_result_t *bad = vcd_check_first_unsuitable (
        results, n < VCD_CHECK_MAX_RESULTS ? n : VCD_CHECK_MAX_RESULTS))
    {
      // The text is put together before the source goes, so it does not depend on anything the
      // source owned.
      const std::string why = name + ": " + bad->message;
      vcd_mpeg_source_destroy (mpeg, true);
      return failed (plan, VCD_PLAN_ESTREAM, why, (int) i);
    }
  // Filled in before the append, but vcd_plan_track_summary does not show it until scanned[i] is
  // set below.
  vcd_plan_track_summary_t &sum = plan->summaries[i];
  sum.seconds = info->playing_time;
  vcd_stream_video_text (info, sum.video, sizeof sum.video);
  vcd_stream_audio_text (info, sum.audio, sizeof sum.audio);
  // Three cases: no id given makes "sequence-1" for file 0, a given id is used as it is, and an id
  // given as "" is passed on as null, that is, as no id.
  const std::string id = t && t->has_id ? t->id : "sequence-" + std::to_string (i + 1);
  const std::string entry = t ? t->entry_id : "";
  if (vcd_obj_append_sequence_play_item (obj, mpeg, id.empty () ? nullptr : id.c_str (),
                                         entry.empty () ? nullptr : entry.c_str ())
      < 0)
    {
      vcd_mpeg_source_destroy (mpeg, true); /* not appended: still ours */
      return failed (plan, VCD_PLAN_ESTREAM, name + ": refused by the disc (the log says why)",
                     (int) i);
    }
  plan->scanned[i] = true;
  // The object has the track by now, so a stop at this point must not destroy the MPEG source as
  // the exits above do.
  if (o.track_added && o.track_added (obj, i, o.prepare_data) != 0)
    return failed (plan, VCD_PLAN_EPREPARE, name + ": stopped after the track was added", (int) i);
  return VCD_PLAN_OK;
}

} // namespace

namespace {

/* A call begins with no failure of its own. */
void forget_error (vcd_plan *plan)
{
  plan->error.clear ();
  plan->error_file = -1;
  plan->error_av = 0;
}

/* The job's progress as the plan keeps it between its steps. */
Job job_of (const vcd_plan *plan, vcd_plan_progress_callback_t callback, void *user_data)
{
  // Carries the numbers over from vcd_plan_append to vcd_plan_write, so the second call goes on
  // counting where the first one stopped. A cancel is not carried over.
  Job job { callback, user_data };
  job.now.done = plan->job_done;
  job.now.total = plan->job_total;
  return job;
}

} // namespace

extern "C" int vcd_plan_append (vcd_plan_t *plan, const vcd_plan_execute_options_t *options,
                                vcd_plan_progress_callback_t callback, void *user_data)
{
  if (!plan)
    return VCD_PLAN_EARG;
  forget_error (plan);
  // A plan goes through here once. The flag is set after the checks but before the work, so a
  // refused plan can be corrected, for example with vcd_plan_set_track, while one that failed
  // halfway cannot be started again.
  if (plan->executed)
    {
      plan->error = "the plan was carried out already";
      return VCD_PLAN_EARG;
    }
  if (vcd_plan_decide (plan) != 0)
    {
      plan->error = plan->disc.problem;
      return VCD_PLAN_EREFUSED;
    }
  for (unsigned i = 0; i < plan->files.size (); i++)
    if (plan->files[i].unread && (i >= plan->tracks.size () || plan->tracks[i].source.empty ()))
      {
        plan->error = std::string (plan->files[i].path)
                      + ": a track taken unread needs the file it is read from";
        return VCD_PLAN_EARG;
      }
  plan->executed = true;
  // Sized for all files before the loop starts, since the steps and the accessors index these
  // vectors by file number.
  plan->converted.assign (plan->files.size (), "");
  plan->summaries.assign (plan->files.size (), vcd_plan_track_summary_t {});
  plan->scanned.assign (plan->files.size (), false);
  plan->image_sectors = -1;
  const vcd_plan_execute_options_t o = options ? *options : vcd_plan_execute_options_t {};
  plan->has_create_time = o.create_time != nullptr;
  // Copied by value, because the image is written in a later call and the caller's options may be
  // gone by then.
  if (o.create_time)
    plan->create_time = *o.create_time;

  /* the job's size as planned: conversions, scans, the image */
  plan->job_total = plan->disc.sectors;
  // A converted file counts twice, once for converting and once for scanning. With an image of
  // 1500 sectors, a converted file of 1000 and one of 500 taken as it is, the total is 1500 + 2000
  // + 500 = 4000.
  for (const vcd_plan_file_t &f : plan->files)
    plan->job_total += f.report.sectors * (f.action == VCD_PLAN_CONVERTED ? 2 : 1);
  Job job = job_of (plan, callback, user_data);

  // An object from the caller is used but not owned. own_obj is filled just when there was none,
  // so resetting it later never touches the caller's.
  plan->obj = o.obj;
  if (!plan->obj)
    {
      plan->own_obj.reset (vcd_obj_new (plan->type));
      if (!plan->own_obj)
        return failed (plan, VCD_PLAN_ENOMEM, "out of memory");
      plan->obj = plan->own_obj.get ();
    }
  VcdObj *obj = plan->obj;
  // These parameters are switched on but never off, so a caller's object keeps its own settings
  // where an option is not set.
  if (o.relaxed_aps)
    vcd_obj_set_param_bool (obj, VCD_PARAM_RELAXED_APS, true);
  if (o.update_scan_offsets)
    vcd_obj_set_param_bool (obj, VCD_PARAM_UPDATE_SCAN_OFFSETS, true);
  if (o.pad_short_tracks)
    vcd_obj_set_param_bool (obj, VCD_PARAM_PAD_SHORT_TRACKS, true);

  /* each file in turn: converted if need be, then scanned into the object */
  unsigned long base = 0;
  for (unsigned i = 0; i < plan->files.size (); i++)
    {
      const unsigned long sectors = plan->files[i].report.sectors;
      if (plan->files[i].action == VCD_PLAN_CONVERTED)
        {
          // failed has already cleaned up and recorded the reason inside the step, so the code is
          // simply passed on.
          if (int rc = convert (plan, o, job, i, base); rc != VCD_PLAN_OK)
            return rc;
          base += sectors;
        }
      if (int rc = append_track (plan, o, obj, job, i, base); rc != VCD_PLAN_OK)
        return rc;
      base += sectors;
    }
  // The image's share begins here, behind all conversions and scans: at 2500 in the example above.
  plan->job_base = base;
  plan->job_done = job.now.done;
  plan->appended = true;
  return VCD_PLAN_OK;
}

extern "C" int vcd_plan_write (vcd_plan_t *plan, VcdImageSink *sink,
                               vcd_plan_progress_callback_t callback, void *user_data)
{
  if (!plan)
    return VCD_PLAN_EARG;
  forget_error (plan);
  // A missing sink leaves the appended tracks and the conversions alone, so the call can be
  // repeated with one.
  if (!sink || !plan->appended)
    {
      plan->error = sink ? "the tracks are not appended, or the image was written already"
                         : "no sink";
      return VCD_PLAN_EARG;
    }
  // Cleared before the work, so a second write is refused whatever becomes of this one.
  plan->appended = false; /* once */
  VcdObj *obj = plan->obj;
  Job job = job_of (plan, callback, user_data);
  const unsigned long base = plan->job_base;
  if (!job.report (VCD_PLAN_WRITING, 0, base))
    return failed (plan, VCD_PLAN_ECANCELLED, "cancelled");

  // From here on each way out has to call vcd_obj_end_output, including the one for a failed
  // layout.
  const long size = vcd_obj_begin_output (obj);
  if (size < 0)
    {
      vcd_obj_end_output (obj);
      return failed (plan, VCD_PLAN_ELAYOUT, "the disc cannot be laid out (the log says why)");
    }
  plan->image_sectors = size;
  const unsigned long capacity = plan->disc.capacity;
  // An image of exactly the capacity fits. Overburning and splitting both lift the limit. The cast
  // is sound because a negative size has returned above.
  if (!plan->options.overburn && !plan->options.split && (unsigned long) size > capacity)
    {
      vcd_obj_end_output (obj);
      return failed (plan, VCD_PLAN_ESIZE,
                     "the image takes " + std::to_string (size) + " sectors, more than the "
                       + std::to_string (capacity) + " of the CD");
    }
  /* the image's true size: the total is fixed from here */
  job.now.total = std::max (job.now.done, base + (unsigned long) size);
  // Reported again so that the caller learns the corrected total before the first sector is
  // written: with a base of 2500 and 1620 sectors laid out it is now 4120.
  if (!job.report (VCD_PLAN_WRITING, 0, base))
    {
      vcd_obj_end_output (obj);
      return failed (plan, VCD_PLAN_ECANCELLED, "cancelled");
    }
  Share share { &job, 0, base, (unsigned long) size };
  const int rc = vcd_obj_write_image (obj, sink, on_write, &share,
                                      plan->has_create_time ? &plan->create_time : nullptr);
  vcd_obj_end_output (obj);
  // A stop through on_write also surfaces as a write error, so the job's flag tells the two apart.
  if (rc != 0)
    return failed (plan, job.cancelled ? VCD_PLAN_ECANCELLED : VCD_PLAN_EWRITE,
                   job.cancelled ? "cancelled"
                                 : "the image could not be written (the log says why)");
  // The answer is ignored: the image is complete, and a stop asked for now comes too late.
  job.report (VCD_PLAN_WRITING, 0, job.now.total);
  // Drops only the plan's own object. The conversions are left in place here, and
  // vcd_plan_converted_path still names them.
  plan->own_obj.reset ();
  return VCD_PLAN_OK;
}

extern "C" int vcd_plan_execute (vcd_plan_t *plan, const vcd_plan_execute_options_t *options,
                                 VcdImageSink *sink, vcd_plan_progress_callback_t callback,
                                 void *user_data)
{
  if (!plan)
    return VCD_PLAN_EARG;
  // Checked before the append, so that a missing sink does not come to light after hours of
  // conversion.
  if (!sink)
    {
      plan->error = "no sink";
      return VCD_PLAN_EARG;
    }
  if (int rc = vcd_plan_append (plan, options, callback, user_data); rc != VCD_PLAN_OK)
    return rc;
  // The last chance to change the object: all tracks are in it and nothing is laid out. A refusal
  // also clears `appended', so that no vcd_plan_write can follow with the object gone.
  if (options && options->prepare && options->prepare (plan->obj, options->prepare_data) != 0)
    {
      plan->appended = false;
      plan->own_obj.reset ();
      return failed (plan, VCD_PLAN_EPREPARE, "stopped before the disc was laid out");
    }
  const int rc = vcd_plan_write (plan, sink, callback, user_data);
  // vcd_plan_write keeps the plan's own object when it fails, so it is released here for both
  // outcomes.
  plan->own_obj.reset ();
  return rc;
}

// The pointer belongs to the plan and goes stale once the conversion is removed, as any later
// failure does.
extern "C" const char *vcd_plan_converted_path (const vcd_plan_t *plan, unsigned i)
{
  return plan && i < plan->converted.size () && !plan->converted[i].empty ()
           ? plan->converted[i].c_str ()
           : nullptr;
}

extern "C" const char *vcd_plan_error (const vcd_plan_t *plan)
{
  // Points into the plan's own string, so the next call that sets or clears the error can
  // invalidate it.
  return plan ? plan->error.c_str () : "";
}

extern "C" int vcd_plan_set_track (vcd_plan_t *plan, unsigned i, const vcd_plan_track_t *track)
{
  // Refused once the work has begun, because the steps read the tracks as they go. The index is
  // checked against the paths, so a track can be set before the plan has been decided.
  if (!plan || !track || i >= plan->paths.size () || plan->executed)
    return -1;
  // Grown to cover all paths at once; the tracks in between stay at their defaults and count as
  // having neither name nor id.
  if (plan->tracks.size () < plan->paths.size ())
    plan->tracks.resize (plan->paths.size ());
  vcd_plan::Track &t = plan->tracks[i];
  // Null and "" differ here: a null name falls back to the file's path and a null id to a
  // generated one, while an empty string is kept. The texts are copied, so the caller may free its
  // own.
  t.has_name = track->name != nullptr;
  t.name = track->name ? track->name : "";
  t.has_id = track->id != nullptr;
  t.id = track->id ? track->id : "";
  t.entry_id = track->entry_id ? track->entry_id : "";
  t.source = track->source ? track->source : "";
  return 0;
}

extern "C" const vcd_plan_track_summary_t *vcd_plan_track_summary (const vcd_plan_t *plan,
                                                                   unsigned i)
{
  // Stays available for the tracks that were appended, even if a later file makes the job fail.
  return plan && i < plan->scanned.size () && plan->scanned[i] ? &plan->summaries[i] : nullptr;
}

extern "C" long vcd_plan_image_sectors (const vcd_plan_t *plan)
{
  // vcd_plan_append sets this to -1, and vcd_plan_write puts in the size as soon as the layout
  // succeeds. It can therefore be read even after the image was refused as too large.
  return plan ? plan->image_sectors : -1;
}

// Also -1 for failures that concern no single file, such as a layout that does not work out.
extern "C" int vcd_plan_error_file (const vcd_plan_t *plan) { return plan ? plan->error_file : -1; }

// Non-zero just after a failed conversion, where it holds the converter's own code; a cancel
// leaves it at 0.
extern "C" int vcd_plan_error_av (const vcd_plan_t *plan) { return plan ? plan->error_av : 0; }
