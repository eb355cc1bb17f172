/* The disc plan; see plan.h. */
#define VCD_MODULE "plan"

#include "plan.h"
#include "plan_internal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "disc_types.h"
#include "logging.h"
#include "outputs.h"
#include "vcd_error.h"

namespace {

bool is_vcd1 (vcd_type_t t) { return t == VCD_TYPE_VCD || t == VCD_TYPE_VCD11; }

const char *norm_word (vcd_av_norm_t n)
{
  return n == VCD_AV_NORM_PAL ? "PAL" : n == VCD_AV_NORM_NTSC ? "NTSC" : "none";
}

const char *verdict_word (vcd_av_verdict_t v)
{
  return v == VCD_AV_CHECK_OK ? "ok" : v == VCD_AV_CHECK_CONVERT ? "convert" : "unusable";
}

const char *action_word (vcd_plan_action_t a)
{
  return a == VCD_PLAN_TAKEN ? "taken" : a == VCD_PLAN_CONVERTED ? "converted" : "refused";
}

/* The first row that is not ok, of the worst verdict. */
const vcd_av_check_t *worst_row (const vcd_av_report_t &r)
{
  const vcd_av_check_t *worst = nullptr;
  for (unsigned i = 0; i < r.count && i < VCD_AV_MAX_CHECKS; i++)
    if (r.checks[i].verdict != VCD_AV_CHECK_OK && (!worst || r.checks[i].verdict > worst->verdict))
      worst = &r.checks[i];
  return worst;
}

/* Why a file that does not suit is refused without conversion: the
   library's own message where one of its checks fails, else the row. */
std::string no_convert_reason (const vcd_av_report_t &r, vcd_type_t type)
{
  for (unsigned i = 0; i < r.count && i < VCD_AV_MAX_CHECKS; i++)
    if (r.checks[i].check_message[0] && r.checks[i].verdict != VCD_AV_CHECK_OK)
      return r.checks[i].check_message;
  const vcd_av_check_t *c = worst_row (r);
  std::string why = !c ? ""
                    : !strcmp (c->code, "kind") || !strncmp (c->found, "no ", 3)
                      ? std::string (c->found)
                      : std::string (c->rule) + " " + c->found + ", wanted " + c->wanted;
  return std::string ("does not suit ") + vcd_type_display_name (type) + " as it is: " + why;
}

void set_text (char *buf, size_t size, const std::string &text)
{
  snprintf (buf, size, "%s", text.c_str ());
}

/* Why a path names no file the plan can read, or "": a missing file, a
   directory, anything but a regular file, or one larger than the byte
   streams count (32 bits). */
std::string file_problem (const char *path)
{
  struct stat st;
  if (!*path)
    return strerror (ENOENT);
  if (stat (path, &st) != 0)
    return strerror (errno);
  if (S_ISDIR (st.st_mode))
    return strerror (EISDIR);
  if (!S_ISREG (st.st_mode))
    return std::string ("not a regular file (")
           + (S_ISFIFO (st.st_mode)   ? "a FIFO"
              : S_ISCHR (st.st_mode)  ? "a character device"
              : S_ISBLK (st.st_mode)  ? "a block device"
              : S_ISSOCK (st.st_mode) ? "a socket"
                                      : "of another kind")
           + ")";
  if (st.st_size > (off_t) INT32_MAX)
    return "larger than 2 GiB, more than a disc holds";
  return "";
}

/* Checks one file into `f'. */
void check (const vcd_plan *plan, vcd_plan_file_t &f)
{
  if (f.unread)
    {
      f.action = VCD_PLAN_TAKEN;
      return;
    }
  const std::string unreadable = file_problem (f.path);
  if (!unreadable.empty ())
    {
      f.action = VCD_PLAN_REFUSED;
      set_text (f.problem, sizeof f.problem, unreadable);
      return;
    }
  /* a file the checks refuse is a row of the plan, not a failure of the
     program: an error they log on the way is kept here, on this thread,
     and the row says why */
  int rc;
  {
    const strand::LogCapture refusal;
    rc = vcd_av_check_file_select (f.path, plan->type, &plan->options.audio, &f.report);
    if (rc == VCD_AV_OK)
      /* subtitles asked for: a file that has them is converted to burn them in */
      rc = vcd_av_check_subtitles (&plan->options.subtitles, &f.report);
  }
  if (rc != VCD_AV_OK)
    {
      f.report = vcd_av_report_t {};
      f.action = VCD_PLAN_REFUSED;
      set_text (f.problem, sizeof f.problem, vcd_av_strerror (rc));
      return;
    }
  const vcd_av_check_t *worst = worst_row (f.report);
  if (f.report.verdict == VCD_AV_CHECK_FAIL)
    {
      f.action = VCD_PLAN_REFUSED;
      set_text (f.problem, sizeof f.problem,
                !worst
                  ? std::string ("cannot go on ") + vcd_type_display_name (plan->type)
                  : std::string (worst->found)
                      + (strcmp (worst->code, "kind") ? "" : std::string ("; ") + worst->advice));
      return;
    }
  f.action = f.report.verdict == VCD_AV_CHECK_OK ? VCD_PLAN_TAKEN : VCD_PLAN_CONVERTED;
}

/* The disc's norm: asked for, VCD 1.x's, or that of most files taken as
   they are (of all when none is; of the first file of a known norm on a
   tie). */
vcd_av_norm_t disc_norm (const vcd_plan *plan)
{
  if (plan->options.norm != VCD_AV_NORM_AUTO)
    return plan->options.norm;
  if (is_vcd1 (plan->type))
    return VCD_AV_NORM_NTSC;
  unsigned ntsc = 0, pal = 0;
  const vcd_plan_file_t *first = nullptr;
  for (const vcd_plan_file_t &f : plan->files)
    if (!first && f.action != VCD_PLAN_REFUSED && f.report.norm != VCD_AV_NORM_AUTO)
      first = &f;
  for (int kept_only = 1; kept_only >= 0 && !ntsc && !pal; kept_only--)
    for (const vcd_plan_file_t &f : plan->files)
      if (f.action != VCD_PLAN_REFUSED && f.report.norm != VCD_AV_NORM_AUTO
          && (!kept_only || f.action == VCD_PLAN_TAKEN))
        (f.report.norm == VCD_AV_NORM_PAL ? pal : ntsc)++;
  if (pal != ntsc)
    return pal > ntsc ? VCD_AV_NORM_PAL : VCD_AV_NORM_NTSC;
  return first && first->report.norm == VCD_AV_NORM_PAL ? VCD_AV_NORM_PAL : VCD_AV_NORM_NTSC;
}

/* With split: the discs of the CD size that tracks of these sizes take,
   cut where they need to be.  An estimate: a disc's own files (track 1,
   a pregap, the lead-out) taken as 700 sectors, a further track's pregap
   and margins as 225, as VCD 2.0 and SVCD discs take them. */
unsigned discs_needed (unsigned long capacity, const std::vector<unsigned long> &track_sectors)
{
  const unsigned long own = 700, track = 225;
  if (capacity <= own)
    return 1;
  unsigned discs = 1;
  unsigned long used = own;
  bool first = true;
  for (unsigned long left : track_sectors)
    {
      if (!first)
        used += track;
      first = false;
      while (used + left > capacity)
        {
          left -= capacity > used ? capacity - used : 0;
          discs++;
          used = own;
        }
      used += left;
    }
  return discs;
}

/* Why the options cannot be carried out for the type, or "". */
std::string options_problem (const vcd_plan *plan)
{
  if (!plan->options.fill)
    return "";
  if (plan->options.split)
    return "--fill goes without --split: it fills one CD";
  if (plan->type != VCD_TYPE_SVCD && plan->type != VCD_TYPE_HQVCD)
    return std::string ("--fill: the video rate of ") + vcd_type_display_name (plan->type)
           + " is fixed at 1150 kbit/s; use -t svcd (up to 2516 kbit/s) to fill the CD, or "
             "--split for a set of discs";
  return "";
}

/* With fill: the video rate at which the converted files take what the CD
   has left beside the disc's own files and the files taken as they are
   (as measured on SVCD images: 600 sectors a disc, 225 a further track;
   the rate keeps a little in hand for menus and the rate control).  ""
   or why no rate fills it. */
std::string choose_fill_rate (const vcd_plan *plan, vcd_plan_disc_t &d)
{
  const size_t n = plan->files.size ();
  const long own = 600 + 225 * (long) (n > 0 ? n - 1 : 0);
  double seconds = 0;
  long kept = 0;
  for (const vcd_plan_file_t &f : plan->files)
    if (f.action == VCD_PLAN_CONVERTED)
      seconds += f.report.seconds;
    else
      kept += (long) f.report.sectors;
  if (seconds <= 0)
    return ""; /* nothing converted: nothing to fill */
  const long room = (long) d.capacity - own - kept;
  const vcd_av_select_t &audio = plan->options.audio;
  const bool second_audio = audio.audio[1] > 0 || audio.language[1][0];
  const long rate = room > 0
                      ? vcd_av_fill_video_rate ((unsigned long) room, seconds, second_audio ? 2 : 1)
                      : 0;
  if (rate < VCD_AV_MIN_VIDEO_BIT_RATE)
    {
      char text[240];
      snprintf (text, sizeof text,
                "--fill: the converted files last %ld:%02ld minutes, too long for %s %u-minute "
                "CD even at %d kbit/s of video; use --split for a set of discs",
                (long) seconds / 60, (long) seconds % 60, d.cd_minutes == 80 ? "an" : "a",
                d.cd_minutes, VCD_AV_MIN_VIDEO_BIT_RATE / 1000);
      return text;
    }
  d.video_rate_capped = rate > VCD_AV_MAX_VIDEO_BIT_RATE;
  d.video_bit_rate = rate < VCD_AV_MAX_VIDEO_BIT_RATE ? rate : VCD_AV_MAX_VIDEO_BIT_RATE;
  return "";
}

/* A file refused when nothing may be converted: why. */
std::string no_convert_problem (const vcd_plan *plan, const vcd_plan_file_t &f, vcd_av_norm_t disc)
{
  if (f.report.verdict == VCD_AV_CHECK_OK)
    return std::string (norm_word (f.report.norm)) + ", but the disc is " + norm_word (disc)
           + " (--norm asks for one norm)";
  return no_convert_reason (f.report, plan->type);
}

void decide (vcd_plan *plan)
{
  plan->files.clear ();
  for (size_t i = 0; i < plan->paths.size (); i++)
    {
      vcd_plan_file_t f {};
      f.path = plan->paths[i].c_str ();
      f.unread = plan->unread[i];
      check (plan, f);
      plan->files.push_back (f);
    }
  vcd_plan_disc_t &d = plan->disc;
  d = vcd_plan_disc_t {};
  d.type = plan->type;
  d.cd_minutes = plan->options.cd_minutes ? plan->options.cd_minutes : 80;
  d.norm = disc_norm (plan);
  d.problem_file = -1;

  /* options the type cannot take come first, then a file that cannot go
     on the disc at all */
  std::string problem = options_problem (plan);
  for (size_t i = 0; i < plan->files.size () && problem.empty (); i++)
    if (plan->files[i].action == VCD_PLAN_REFUSED)
      {
        problem = std::string (plan->files[i].path) + ": " + plan->files[i].problem;
        d.problem_file = (int) i;
      }

  bool ntsc = false, pal = false;
  for (size_t i = 0; i < plan->files.size (); i++)
    {
      vcd_plan_file_t &f = plan->files[i];
      if (f.action == VCD_PLAN_REFUSED)
        continue;
      /* the format records the norm per track: only an asked norm makes one */
      const bool other = f.report.norm != VCD_AV_NORM_AUTO && f.report.norm != d.norm;
      if (f.action == VCD_PLAN_TAKEN && other && plan->options.norm != VCD_AV_NORM_AUTO
          && !f.unread)
        f.action = VCD_PLAN_CONVERTED;
      if (f.action == VCD_PLAN_CONVERTED && plan->options.no_convert)
        {
          f.action = VCD_PLAN_REFUSED;
          set_text (f.problem, sizeof f.problem, no_convert_problem (plan, f, d.norm));
          if (problem.empty ())
            {
              problem = std::string (f.path) + ": " + f.problem;
              d.problem_file = (int) i;
            }
          continue;
        }
      f.norm_converted = f.action == VCD_PLAN_CONVERTED && other;
      f.norm = f.action == VCD_PLAN_CONVERTED ? d.norm : f.report.norm;
      ntsc |= f.norm == VCD_AV_NORM_NTSC;
      pal |= f.norm == VCD_AV_NORM_PAL;
    }
  d.mixed_norms = ntsc && pal;

  /* the disc's rules over every file that could be read (the size is what
     the disc takes with all of them) */
  std::vector<vcd_av_report_t> reports;
  std::vector<unsigned long> track_sectors;
  bool suitable = true;
  for (const vcd_plan_file_t &f : plan->files)
    {
      const bool read = f.unread || f.report.count > 0;
      suitable = suitable && read && f.report.verdict == VCD_AV_CHECK_OK;
      if (!read)
        continue;
      reports.push_back (f.report);
      track_sectors.push_back (f.report.sectors);
    }
  vcd_av_check_disc (reports.data (), (unsigned) reports.size (), plan->type, plan->options.norm,
                     d.cd_minutes, d.checks);
  d.capacity = vcd_av_cd_sectors (d.cd_minutes);
  d.sectors = vcd_av_disc_sectors (reports.data (), (unsigned) reports.size (), plan->type);
  d.fullness = d.capacity ? double (d.sectors) / d.capacity : 0;
  d.discs = 1;
  vcd_av_check_t &size = d.checks[1];
  if (plan->options.split)
    {
      /* a set of discs: the size decides their number, nothing else */
      d.discs = discs_needed (d.capacity, track_sectors);
      size.verdict = VCD_AV_CHECK_OK;
      snprintf (size.wanted, sizeof size.wanted, "discs of %u minutes (%lu sectors)", d.cd_minutes,
                d.capacity);
      snprintf (size.advice, sizeof size.advice, "--split: about %u disc%s", d.discs,
                d.discs == 1 ? "" : "s");
    }
  for (const vcd_av_check_t &c : d.checks)
    if (c.verdict != VCD_AV_CHECK_OK && !(plan->options.overburn && !strcmp (c.code, "disc-size")))
      suitable = false;
  d.suitable = suitable;
  if (plan->options.fill)
    {
      /* the conversions' rate makes the size: it refuses only a disc that
         no rate fills */
      if (problem.empty ())
        problem = choose_fill_rate (plan, d);
    }
  else if (problem.empty () && size.verdict != VCD_AV_CHECK_OK && !plan->options.overburn)
    problem = std::string ("disc: about ") + size.found + ", more than " + size.wanted
              + "; leave files out, or use --overburn if the recorder can";
  d.authorable = problem.empty ();
  d.as_it_is = d.authorable;
  for (const vcd_plan_file_t &f : plan->files)
    d.as_it_is = d.as_it_is && f.action == VCD_PLAN_TAKEN;
  set_text (d.problem, sizeof d.problem, problem);
}

nlohmann::ordered_json row_json (const vcd_av_check_t &c)
{
  nlohmann::ordered_json row = { { "code", c.code ? c.code : "" },
                                 { "rule", c.rule ? c.rule : "" },
                                 { "verdict", verdict_word (c.verdict) },
                                 { "found", c.found },
                                 { "wanted", c.wanted },
                                 { "advice", c.advice } };
  if (c.verdict == VCD_AV_CHECK_OK && c.check_message[0])
    row["warning"] = c.check_message;
  return row;
}

const char *kind_word (vcd_av_stream_kind_t k)
{
  return k == VCD_AV_STREAM_VIDEO      ? "video"
         : k == VCD_AV_STREAM_AUDIO    ? "audio"
         : k == VCD_AV_STREAM_SUBTITLE ? "subtitle"
                                       : "data";
}

nlohmann::ordered_json document (const vcd_plan *plan)
{
  using ordered = nlohmann::ordered_json;
  const vcd_plan_disc_t &d = plan->disc;
  ordered files = ordered::array ();
  for (const vcd_plan_file_t &f : plan->files)
    {
      if (!f.unread && f.report.count == 0)
        {
          files.push_back ({ { "file", f.path },
                             { "verdict", "unusable" },
                             { "problem", f.problem },
                             { "action", action_word (f.action) } });
          continue;
        }
      ordered rows = ordered::array (), streams = ordered::array ();
      for (unsigned i = 0; i < f.report.count && i < VCD_AV_MAX_CHECKS; i++)
        rows.push_back (row_json (f.report.checks[i]));
      for (unsigned i = 0; i < f.report.stream_count && i < VCD_AV_MAX_STREAMS; i++)
        {
          const vcd_av_stream_t &s = f.report.streams[i];
          streams.push_back ({ { "kind", kind_word (s.kind) },
                               { "number", s.number },
                               { "codec", s.codec },
                               { "language", s.language },
                               { "detail", s.detail },
                               { "taken", s.taken } });
        }
      ordered file = { { "file", f.path },
                       { "verdict", verdict_word (f.report.verdict) },
                       { "norm", norm_word (f.report.norm) },
                       { "seconds", f.report.seconds },
                       { "sectors", f.report.sectors },
                       { "checks", rows },
                       { "streams", streams },
                       { "action", action_word (f.action) },
                       { "track_norm", norm_word (f.norm) } };
      if (f.problem[0])
        file["problem"] = f.problem;
      files.push_back (file);
    }
  ordered disc = ordered::array ();
  for (const vcd_av_check_t &c : d.checks)
    disc.push_back (row_json (c));
  ordered doc = { { "type", vcd_type_name (plan->type) },
                  { "cd_minutes", d.cd_minutes },
                  { "files", files },
                  { "disc", disc } };
  if (plan->options.split)
    doc["discs"] = d.discs;
  doc["suitable"] = d.suitable;
  doc["norm"] = norm_word (d.norm);
  doc["sectors"] = d.sectors;
  doc["capacity"] = d.capacity;
  if (d.video_bit_rate > 0)
    {
      doc["video_bit_rate"] = d.video_bit_rate;
      doc["video_rate_capped"] = d.video_rate_capped;
    }
  doc["authorable"] = d.authorable;
  if (d.problem[0])
    doc["problem"] = d.problem;
  return doc;
}

} // namespace

extern "C" vcd_plan_t *vcd_plan_new (vcd_type_t type, const vcd_plan_options_t *options)
{
  if (type < VCD_TYPE_VCD || type > VCD_TYPE_HQVCD)
    return nullptr;
  const vcd_plan_options_t o = options ? *options : vcd_plan_options_t {};
  if (o.cd_minutes > 99)
    return nullptr;
  /* a C caller may pass any number: judged as a number, never loaded as
     an enumerator it is not */
  int norm;
  memcpy (&norm, &o.norm, sizeof norm);
  if (norm != VCD_AV_NORM_AUTO && norm != VCD_AV_NORM_NTSC && norm != VCD_AV_NORM_PAL)
    return nullptr;
  vcd_plan_t *plan = new (std::nothrow) vcd_plan_t;
  if (!plan)
    return nullptr;
  plan->type = type;
  plan->options = o;
  if (o.subtitles.file)
    {
      plan->subtitle_file = o.subtitles.file;
      plan->options.subtitles.file = plan->subtitle_file.c_str ();
    }
  return plan;
}

extern "C" int vcd_plan_add_file (vcd_plan_t *plan, const char *path)
{
  if (!plan || !path || plan->decided)
    return -1;
  plan->paths.emplace_back (path);
  plan->unread.push_back (false);
  return 0;
}

extern "C" int vcd_plan_add_taken (vcd_plan_t *plan, const char *name)
{
  if (vcd_plan_add_file (plan, name) != 0)
    return -1;
  plan->unread.back () = true;
  return 0;
}

extern "C" int vcd_plan_decide (vcd_plan_t *plan)
{
  if (!plan)
    return -1;
  if (!plan->decided)
    {
      decide (plan);
      plan->decided = true;
    }
  return plan->disc.authorable ? 0 : 1;
}

extern "C" unsigned vcd_plan_file_count (const vcd_plan_t *plan)
{
  return plan && plan->decided ? (unsigned) plan->files.size () : 0;
}

extern "C" const vcd_plan_file_t *vcd_plan_file (const vcd_plan_t *plan, unsigned i)
{
  return plan && plan->decided && i < plan->files.size () ? &plan->files[i] : nullptr;
}

extern "C" const vcd_plan_disc_t *vcd_plan_disc (const vcd_plan_t *plan)
{
  return plan && plan->decided ? &plan->disc : nullptr;
}

extern "C" char *vcd_plan_json (const vcd_plan_t *plan)
{
  if (!plan || !plan->decided)
    return nullptr;
  /* names that are no UTF-8 are shown with replacement characters */
  const std::string text = document (plan).dump (2, ' ', false,
                                                 nlohmann::ordered_json::error_handler_t::replace);
  char *out = static_cast<char *> (malloc (text.size () + 1));
  if (out)
    memcpy (out, text.c_str (), text.size () + 1);
  return out;
}

vcd_plan::~vcd_plan ()
{
  for (const std::string &t : converted)
    if (!t.empty ())
      {
        unlink (t.c_str ());
        vcd_temp_forget (t.c_str ());
      }
}

extern "C" void vcd_plan_free (vcd_plan_t *plan) { delete plan; }
