/* The disc plan; see plan.h. */
#define VCD_MODULE "plan"

#include "plan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "disc_types.h"
#include "logging.h"

struct vcd_plan {
  vcd_type_t type;
  vcd_plan_options_t options;
  std::vector<std::string> paths;
  std::vector<vcd_plan_file_t> files; /* once decided */
  vcd_plan_disc_t disc {};
  bool decided = false;
};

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

/* Checks one file into `f'. */
void check (const vcd_plan *plan, vcd_plan_file_t &f)
{
  /* the scanner's messages belong to the report: the authoring shows them again */
  const int previous = vcd_log_threshold;
  vcd_log_threshold = VCD_LOG_ERROR;
  const int rc = vcd_av_check_file_select (f.path, plan->type, &plan->options.audio, &f.report);
  vcd_log_threshold = previous;
  if (rc != VCD_AV_OK)
    {
      f.action = VCD_PLAN_REFUSED;
      set_text (f.problem, sizeof f.problem, vcd_av_strerror (rc));
      return;
    }
  if (f.report.verdict == VCD_AV_CHECK_FAIL)
    {
      const vcd_av_check_t &c = *worst_row (f.report);
      f.action = VCD_PLAN_REFUSED;
      set_text (f.problem, sizeof f.problem,
                std::string (c.found)
                  + (strcmp (c.code, "kind") ? "" : std::string ("; ") + c.advice));
      return;
    }
  f.action = f.report.verdict == VCD_AV_CHECK_OK ? VCD_PLAN_TAKEN : VCD_PLAN_CONVERTED;
}

/* The disc's norm: asked for, VCD 1.x's, or that of most files taken as
   they are (of all when none is; of the first on a tie). */
vcd_av_norm_t disc_norm (const vcd_plan *plan)
{
  if (plan->options.norm != VCD_AV_NORM_AUTO)
    return plan->options.norm;
  if (is_vcd1 (plan->type))
    return VCD_AV_NORM_NTSC;
  unsigned ntsc = 0, pal = 0;
  const vcd_plan_file_t *first = nullptr;
  for (int kept_only = 1; kept_only >= 0 && !ntsc && !pal; kept_only--)
    for (const vcd_plan_file_t &f : plan->files)
      if (f.action != VCD_PLAN_REFUSED && f.report.norm != VCD_AV_NORM_AUTO
          && (!kept_only || f.action == VCD_PLAN_TAKEN))
        {
          (f.report.norm == VCD_AV_NORM_PAL ? pal : ntsc)++;
          if (!first)
            first = &f;
        }
  if (pal != ntsc)
    return pal > ntsc ? VCD_AV_NORM_PAL : VCD_AV_NORM_NTSC;
  return first && first->report.norm == VCD_AV_NORM_PAL ? VCD_AV_NORM_PAL : VCD_AV_NORM_NTSC;
}

void decide (vcd_plan *plan)
{
  plan->files.clear ();
  for (const std::string &p : plan->paths)
    {
      vcd_plan_file_t f {};
      f.path = p.c_str ();
      check (plan, f);
      plan->files.push_back (f);
    }
  vcd_plan_disc_t &d = plan->disc;
  d = vcd_plan_disc_t {};
  d.type = plan->type;
  d.cd_minutes = plan->options.cd_minutes ? plan->options.cd_minutes : 80;
  d.norm = disc_norm (plan);

  bool ntsc = false, pal = false;
  std::string problem;
  for (vcd_plan_file_t &f : plan->files)
    {
      if (f.action == VCD_PLAN_REFUSED)
        {
          if (problem.empty ())
            problem = std::string (f.path) + ": " + f.problem;
          continue;
        }
      /* the format records the norm per track: only an asked norm makes one */
      const bool other = f.report.norm != VCD_AV_NORM_AUTO && f.report.norm != d.norm;
      if (f.action == VCD_PLAN_TAKEN && other && plan->options.norm != VCD_AV_NORM_AUTO)
        f.action = VCD_PLAN_CONVERTED;
      if (f.action == VCD_PLAN_CONVERTED && plan->options.no_convert)
        {
          f.action = VCD_PLAN_REFUSED;
          set_text (f.problem, sizeof f.problem,
                    f.report.verdict == VCD_AV_CHECK_OK
                      ? std::string (norm_word (f.report.norm)) + ", but the disc is "
                          + norm_word (d.norm) + " (--norm asks for one norm)"
                      : no_convert_reason (f.report, plan->type));
          if (problem.empty ())
            problem = std::string (f.path) + ": " + f.problem;
          continue;
        }
      f.norm_converted = f.action == VCD_PLAN_CONVERTED && other;
      f.norm = f.action == VCD_PLAN_CONVERTED ? d.norm : f.report.norm;
      ntsc |= f.norm == VCD_AV_NORM_NTSC;
      pal |= f.norm == VCD_AV_NORM_PAL;
    }
  d.mixed_norms = ntsc && pal;

  std::vector<vcd_av_report_t> reports;
  for (const vcd_plan_file_t &f : plan->files)
    if (f.action != VCD_PLAN_REFUSED)
      reports.push_back (f.report);
  vcd_av_check_disc (reports.data (), (unsigned) reports.size (), plan->type, plan->options.norm,
                     d.cd_minutes, d.checks);
  d.capacity = vcd_av_cd_sectors (d.cd_minutes);
  d.sectors = vcd_av_disc_sectors (reports.data (), (unsigned) reports.size (), plan->type);
  d.fullness = d.capacity ? double (d.sectors) / d.capacity : 0;
  if (problem.empty () && d.checks[1].verdict != VCD_AV_CHECK_OK && !plan->options.overburn)
    problem = std::string ("disc: about ") + d.checks[1].found + ", more than " + d.checks[1].wanted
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
      if (f.action == VCD_PLAN_REFUSED && f.report.count == 0)
        {
          files.push_back ({ { "file", f.path },
                             { "action", action_word (f.action) },
                             { "verdict", "unusable" },
                             { "problem", f.problem } });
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
                       { "action", action_word (f.action) },
                       { "verdict", verdict_word (f.report.verdict) },
                       { "norm", norm_word (f.report.norm) },
                       { "seconds", f.report.seconds },
                       { "sectors", f.report.sectors },
                       { "checks", rows },
                       { "streams", streams } };
      if (f.problem[0])
        file["problem"] = f.problem;
      files.push_back (file);
    }
  ordered disc = ordered::array ();
  for (const vcd_av_check_t &c : d.checks)
    disc.push_back (row_json (c));
  bool suitable = true;
  for (const vcd_plan_file_t &f : plan->files)
    suitable = suitable && f.action != VCD_PLAN_REFUSED && f.report.verdict == VCD_AV_CHECK_OK;
  for (const vcd_av_check_t &c : d.checks)
    if (c.verdict != VCD_AV_CHECK_OK && !(plan->options.overburn && !strcmp (c.code, "disc-size")))
      suitable = false;
  return { { "type", vcd_type_name (plan->type) },
           { "cd_minutes", d.cd_minutes },
           { "files", files },
           { "disc", disc },
           { "norm", norm_word (d.norm) },
           { "sectors", d.sectors },
           { "capacity", d.capacity },
           { "suitable", suitable },
           { "authorable", d.authorable } };
}

} // namespace

extern "C" vcd_plan_t *vcd_plan_new (vcd_type_t type, const vcd_plan_options_t *options)
{
  if (type < VCD_TYPE_VCD || type > VCD_TYPE_HQVCD)
    return nullptr;
  const vcd_plan_options_t o = options ? *options : vcd_plan_options_t {};
  if (o.cd_minutes != 0 && o.cd_minutes != 74 && o.cd_minutes != 80)
    return nullptr;
  if (o.norm != VCD_AV_NORM_AUTO && o.norm != VCD_AV_NORM_NTSC && o.norm != VCD_AV_NORM_PAL)
    return nullptr;
  vcd_plan_t *plan = new (std::nothrow) vcd_plan_t;
  if (!plan)
    return nullptr;
  plan->type = type;
  plan->options = o;
  return plan;
}

extern "C" int vcd_plan_add_file (vcd_plan_t *plan, const char *path)
{
  if (!plan || !path || !*path || plan->decided)
    return -1;
  plan->paths.emplace_back (path);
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

extern "C" void vcd_plan_free (vcd_plan_t *plan) { delete plan; }
