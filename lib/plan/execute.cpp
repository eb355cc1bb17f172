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

#include "logging.h"
#include "mpeg_stream.h"
#include "outputs.h"
#include "stream_stdio.h"

namespace {

/* The job's progress: `done' only grows and never passes `total'. */
struct Job {
  vcd_plan_progress_callback_t callback;
  void *user;
  vcd_plan_progress_t now {};
  bool cancelled = false;

  /* Reports `done'; false once the caller asked to stop. */
  bool report (vcd_plan_phase_t phase, unsigned file, unsigned long done)
  {
    now.phase = phase;
    now.file = file;
    now.done = std::max (now.done, std::min (done, now.total));
    if (callback && !cancelled && callback (&now, user) != 0)
      cancelled = true;
    return !cancelled;
  }
};

/* One file's share of the job: from `base', `sectors' of work. */
struct Share {
  Job *job;
  unsigned file;
  unsigned long base, sectors;

  unsigned long at (double part) const
  {
    return base + (unsigned long) (sectors * std::min (1.0, std::max (0.0, part)));
  }
};

int on_convert (const vcd_av_progress_t *p, void *user)
{
  const Share &s = *static_cast<Share *> (user);
  const double part = p->total_seconds > 0 ? p->done_seconds / p->total_seconds : 0;
  return s.job->report (VCD_PLAN_CONVERTING, s.file, s.at (part)) ? 0 : 1;
}

void on_scan (const vcd_mpeg_scan_progress *p, void *user)
{
  const Share &s = *static_cast<Share *> (user);
  const double part = p->length > 0 ? (double) p->current_pos / p->length : 0;
  s.job->report (VCD_PLAN_SCANNING, s.file, s.at (part));
}

int on_write (const VcdWriteProgress *p, void *user)
{
  const Share &s = *static_cast<Share *> (user);
  return s.job->report (VCD_PLAN_WRITING, 0, s.base + p->sectors_written) ? 0 : 1;
}

struct ObjFree {
  void operator() (VcdObj *obj) const { vcd_obj_destroy (obj); }
};

/* "clip" of "dir/clip.mp4". */
std::string stem (const char *path)
{
  std::string name = path;
  const size_t slash = name.rfind ('/');
  if (slash != std::string::npos)
    name = name.substr (slash + 1);
  const size_t dot = name.rfind ('.');
  if (dot != std::string::npos && dot > 0)
    name.resize (dot);
  return name.substr (0, 64);
}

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

int failed (vcd_plan *plan, int code, const std::string &why)
{
  remove_conversions (plan);
  plan->error = why;
  return code;
}

/* Converts every file the plan converts, each its share of the job. */
int convert (vcd_plan *plan, const vcd_plan_execute_options_t &o, Job &job, unsigned long &base)
{
  const char *dir = o.temp_dir && *o.temp_dir ? o.temp_dir : ".";
  for (unsigned i = 0; i < plan->files.size (); i++)
    {
      const vcd_plan_file_t &f = plan->files[i];
      if (f.action != VCD_PLAN_CONVERTED)
        continue;
      int fd = -1;
      char *made = vcd_temp_make (dir, ("." + stem (f.path) + ".mpg").c_str (), &fd);
      if (!made)
        return failed (plan, VCD_PLAN_ECONVERT,
                       std::string (dir) + ": cannot create a temporary file: " + strerror (errno));
      close (fd);
      plan->converted[i] = made;
      free (made);
      vcd_av_convert_options_t co {};
      co.quality = o.quality;
      co.accept_damaged = o.accept_damaged;
      co.audio = plan->options.audio;
      co.subtitles = plan->options.subtitles;
      co.video_bit_rate = plan->disc.video_bit_rate;
      co.two_pass = plan->options.two_pass || plan->options.fill;
      vcd_av_convert_result_t result {};
      Share share { &job, i, base, f.report.sectors };
      const int rc = vcd_av_convert_with (f.path, plan->type, f.norm, &co,
                                          plan->converted[i].c_str (), on_convert, &share, &result);
      if (rc == VCD_AV_ECANCELLED || job.cancelled)
        return failed (plan, VCD_PLAN_ECANCELLED, "cancelled");
      if (rc != VCD_AV_OK)
        return failed (plan, VCD_PLAN_ECONVERT, std::string (f.path) + ": " + vcd_av_strerror (rc));
      base += f.report.sectors;
      if (!job.report (VCD_PLAN_CONVERTING, i, base))
        return failed (plan, VCD_PLAN_ECANCELLED, "cancelled");
    }
  return VCD_PLAN_OK;
}

/* Scans every track's stream into the object, each its share of the job. */
int append_tracks (vcd_plan *plan, const vcd_plan_execute_options_t &o, VcdObj *obj, Job &job,
                   unsigned long &base)
{
  for (unsigned i = 0; i < plan->files.size (); i++)
    {
      const vcd_plan_file_t &f = plan->files[i];
      const std::string &path = plan->converted[i].empty () ? f.path : plan->converted[i];
      VcdDataSource *data = vcd_stdio_source_new (path.c_str ());
      VcdMpegSource *mpeg = data ? vcd_mpeg_source_new (data) : nullptr;
      if (!mpeg)
        {
          if (data)
            vcd_data_source_destroy (data);
          return failed (plan, VCD_PLAN_ESTREAM, std::string (f.path) + ": cannot be opened");
        }
      Share share { &job, i, base, f.report.sectors };
      vcd_mpeg_source_scan (mpeg, !o.relaxed_aps, o.update_scan_offsets, on_scan, &share);
      base += f.report.sectors;
      const std::string id = "sequence-" + std::to_string (i + 1);
      if (vcd_obj_append_sequence_play_item (obj, mpeg, id.c_str (), nullptr) < 0)
        {
          vcd_mpeg_source_destroy (mpeg, true); /* not appended: still ours */
          return failed (plan, VCD_PLAN_ESTREAM,
                         std::string (f.path) + ": refused by the disc (the log says why)");
        }
      if (!job.report (VCD_PLAN_SCANNING, i, base))
        return failed (plan, VCD_PLAN_ECANCELLED, "cancelled");
    }
  return VCD_PLAN_OK;
}

} // namespace

extern "C" int vcd_plan_execute (vcd_plan_t *plan, const vcd_plan_execute_options_t *options,
                                 VcdImageSink *sink, vcd_plan_progress_callback_t callback,
                                 void *user_data)
{
  if (!plan)
    return VCD_PLAN_EARG;
  plan->error.clear ();
  if (!sink || plan->executed)
    {
      plan->error = sink ? "the plan was carried out already" : "no sink";
      return VCD_PLAN_EARG;
    }
  if (vcd_plan_decide (plan) != 0)
    {
      plan->error = plan->disc.problem;
      return VCD_PLAN_EREFUSED;
    }
  for (const vcd_plan_file_t &f : plan->files)
    if (f.unread)
      {
        plan->error = std::string (f.path) + ": a track taken unread is the program's to author";
        return VCD_PLAN_EARG;
      }
  plan->executed = true;
  plan->converted.assign (plan->files.size (), "");
  const vcd_plan_execute_options_t o = options ? *options : vcd_plan_execute_options_t {};

  /* the job's size as planned: conversions, scans, the image */
  Job job { callback, user_data };
  for (const vcd_plan_file_t &f : plan->files)
    job.now.total += f.report.sectors * (f.action == VCD_PLAN_CONVERTED ? 2 : 1);
  job.now.total += plan->disc.sectors;
  bool converts = false;
  for (const vcd_plan_file_t &f : plan->files)
    converts = converts || f.action == VCD_PLAN_CONVERTED;
  if (!job.report (converts ? VCD_PLAN_CONVERTING : VCD_PLAN_SCANNING, 0, 0))
    return failed (plan, VCD_PLAN_ECANCELLED, "cancelled");

  unsigned long base = 0;
  if (int rc = convert (plan, o, job, base); rc != VCD_PLAN_OK)
    return rc;
  std::unique_ptr<VcdObj, ObjFree> obj (vcd_obj_new (plan->type));
  if (!obj)
    return failed (plan, VCD_PLAN_ENOMEM, "out of memory");
  if (o.relaxed_aps)
    vcd_obj_set_param_bool (obj.get (), VCD_PARAM_RELAXED_APS, true);
  if (o.update_scan_offsets)
    vcd_obj_set_param_bool (obj.get (), VCD_PARAM_UPDATE_SCAN_OFFSETS, true);
  if (int rc = append_tracks (plan, o, obj.get (), job, base); rc != VCD_PLAN_OK)
    return rc;
  if (o.prepare && o.prepare (obj.get (), o.prepare_data) != 0)
    return failed (plan, VCD_PLAN_EPREPARE, "stopped before the disc was laid out");

  const long size = vcd_obj_begin_output (obj.get ());
  if (size < 0)
    {
      vcd_obj_end_output (obj.get ());
      return failed (plan, VCD_PLAN_ELAYOUT, "the disc cannot be laid out (the log says why)");
    }
  /* the image's true size: the total is fixed from here */
  job.now.total = std::max (job.now.done, base + (unsigned long) size);
  Share share { &job, 0, base, (unsigned long) size };
  const int rc = vcd_obj_write_image (obj.get (), sink, on_write, &share, o.create_time);
  vcd_obj_end_output (obj.get ());
  if (rc != 0)
    return failed (plan, job.cancelled ? VCD_PLAN_ECANCELLED : VCD_PLAN_EWRITE,
                   job.cancelled ? "cancelled"
                                 : "the image could not be written (the log says why)");
  job.report (VCD_PLAN_WRITING, 0, job.now.total);
  return VCD_PLAN_OK;
}

extern "C" const char *vcd_plan_converted_path (const vcd_plan_t *plan, unsigned i)
{
  return plan && i < plan->converted.size () && !plan->converted[i].empty ()
           ? plan->converted[i].c_str ()
           : nullptr;
}

extern "C" const char *vcd_plan_error (const vcd_plan_t *plan)
{
  return plan ? plan->error.c_str () : "";
}
