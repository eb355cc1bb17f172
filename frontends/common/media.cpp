/* Any video in: the suitability table and the disc's norm from the
   library's plan, conversions into temporary files, stills from pictures
   and the CD size. */
#include "media.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include <strand/disc_types.h>
#include <strand/logging.h>
#include <strand/outputs.h>

#include "frontend.h"

namespace fe {

namespace {

// A verdict other than ok or convert reads "unusable", so a new enum value would be reported as a
// refusal until it gets its own word here.
const char *verdict_word (vcd_av_verdict_t v)
{
  return v == VCD_AV_CHECK_OK ? "ok" : v == VCD_AV_CHECK_CONVERT ? "convert" : "unusable";
}

// "none" stands for a norm that is neither PAL nor NTSC, VCD_AV_NORM_AUTO included.
const char *norm_word (vcd_av_norm_t n)
{
  return n == VCD_AV_NORM_PAL ? "PAL" : n == VCD_AV_NORM_NTSC ? "NTSC" : "none";
}

std::string leaf (const std::string &path)
{
  size_t slash = path.rfind ('/');
  return slash == std::string::npos ? path : path.substr (slash + 1);
}

// The dot is looked for in the last path component only, so "v1.2/intro" gives "intro". Only the
// last suffix goes ("clip.tar.gz" gives "clip.tar"), and a leading dot does not count, so
// ".hidden" keeps its whole name rather than becoming empty.
std::string stem (const std::string &path)
{
  std::string name = leaf (path);
  size_t dot = name.rfind ('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr (0, dot);
}

// Compares the first four bytes with the MPEG pack start code 00 00 01 BA. A file that cannot be
// opened or is shorter than four bytes gives false, which sends segment_path() on to try it as a
// picture.
bool starts_with_pack_header (const std::string &path)
{
  FILE *f = fopen (path.c_str (), "rb");
  if (!f)
    return false;
  unsigned char head[4] = {};
  size_t n = fread (head, 1, 4, f);
  fclose (f);
  return n == 4 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xBA;
}

/* Progress of one conversion. */
struct ConvertProgress {
  // May be null, in which case on_progress() draws nothing.
  Progress *bar;
  unsigned long sectors;
};

int on_progress (const vcd_av_progress_t *p, void *user)
{
  auto *cp = static_cast<ConvertProgress *> (user);
  // Scales time to sectors: 30 s done of 60 s with 1200 sectors draws 600. The cap at 1.0 keeps
  // the bar within its total when the input runs longer than announced, and the test on
  // total_seconds avoids dividing by zero.
  if (cp->bar && p->total_seconds > 0)
    cp->bar->update ((uint64_t) (cp->sectors * std::min (1.0, p->done_seconds / p->total_seconds)));
  return 0;
}

/* The subtitles burned into every converted file. */
vcd_av_subtitles_t subtitles_of (const MediaOptions &o)
{
  vcd_av_subtitles_t s {};
  s.stream = o.subtitle_stream;
  // Borrows the characters of `o`, so the result must not outlive the options it was made from. An
  // empty name becomes a null pointer.
  s.file = o.subtitle_file.empty () ? nullptr : o.subtitle_file.c_str ();
  return s;
}

} // namespace

namespace {

const char *kind_word (vcd_av_stream_kind_t k)
{
  return k == VCD_AV_STREAM_VIDEO      ? "video"
         : k == VCD_AV_STREAM_AUDIO    ? "audio"
         : k == VCD_AV_STREAM_SUBTITLE ? "subtitle"
                                       : "data";
}

// Detail and language appear only when they are set: number 2, codec "ac3", no detail and language
// "de" read "audio 2 ac3 (de)".
std::string stream_text (const vcd_av_stream_t &s)
{
  std::string t = std::string (kind_word (s.kind)) + " " + std::to_string (s.number) + " "
                  + s.codec;
  if (s.detail[0])
    t += std::string (" ") + s.detail;
  if (s.language[0])
    t += std::string (" (") + s.language + ")";
  return t;
}

// Uses the same column widths as the header in check_files(), so change them together. The second
// line shows the advice if there is one, and the check's warning only when there is none.
void print_row (FILE *out, const vcd_av_check_t &c)
{
  fprintf (out, "  %-20s %-9s %-28s %s\n", c.rule, verdict_word (c.verdict), c.found, c.wanted);
  if (c.advice[0])
    fprintf (out, "  %-20s %-9s -> %s\n", "", "", c.advice);
  else if (c.check_message[0])
    fprintf (out, "  %-20s %-9s -> warning: %s\n", "", "", c.check_message);
}

} // namespace

// Cuts the tail from the text streams_line() builds, so the marker searched for here and the one
// written there must stay identical. The 10 is the length of "left out: ". Without the marker
// nothing was left out and the result is empty.
std::string left_out_line (const vcd_av_report_t &r)
{
  std::string line = streams_line (r);
  size_t at = line.find ("left out: ");
  return at == std::string::npos ? "" : line.substr (at + 10);
}

std::string streams_line (const vcd_av_report_t &r)
{
  std::string taken, left;
  // stream_count can exceed what the array holds, so the loop stops at whichever limit comes
  // first. The surplus is then only counted: three streams beyond the array add "3 more streams"
  // to those left out.
  for (unsigned i = 0; i < r.stream_count && i < VCD_AV_MAX_STREAMS; i++)
    {
      std::string &to = r.streams[i].taken ? taken : left;
      to += (to.empty () ? "" : "; ") + stream_text (r.streams[i]);
    }
  if (r.stream_count > VCD_AV_MAX_STREAMS)
    left += (left.empty () ? "" : "; ") + std::to_string (r.stream_count - VCD_AV_MAX_STREAMS)
            + " more streams";
  std::string line = taken.empty () ? "nothing" : taken;
  if (!left.empty ())
    line += "; left out: " + left;
  return line;
}

namespace {

/* The library's plan of these files for the options, decided with the
   scanner's messages muted (they belong to the report; the authoring shows
   them again).  With `unread_stdin' a path "-" is standard input, taken as
   it is without reading it.  NULL without memory. */
PlanPtr plan_of (const std::vector<std::string> &paths, bool unread_stdin, vcd_type_t type,
                 const MediaOptions &o)
{
  vcd_plan_options_t po {};
  po.norm = o.norm;
  po.cd_minutes = o.cd_minutes;
  po.overburn = o.overburn;
  po.no_convert = !o.convert;
  po.audio = o.audio;
  po.split = o.split;
  po.subtitles = subtitles_of (o);
  po.fill = o.fill;
  po.two_pass = o.two_pass;
  PlanPtr plan (vcd_plan_new (type, &po));
  if (!plan)
    return plan;
  // Files are added in the order of `paths`, and callers depend on that: the plan's file index is
  // also the index into their own list.
  for (const std::string &p : paths)
    if ((unread_stdin && p == "-" ? vcd_plan_add_taken (plan.get (), p.c_str ())
                                  : vcd_plan_add_file (plan.get (), p.c_str ()))
        != 0)
      return nullptr;
  // Nothing may return between these two calls, or info messages and warnings would stay
  // suppressed for the rest of the run.
  set_muted (true);
  const int rc = vcd_plan_decide (plan.get ());
  set_muted (false);
  // A conditional expression does not get the implicit move of a plain `return plan`, hence the
  // explicit one.
  return rc < 0 ? nullptr : std::move (plan);
}

} // namespace

// Gives the command's exit status: 0 when the plan calls the disc suitable, 1 otherwise or when
// memory runs out. JSON and table output follow the same rule.
int check_files (const std::vector<std::string> &files, vcd_type_t type, const MediaOptions &o,
                 bool json, FILE *out)
{
  // The `{}` is false: a path "-" gets no special treatment here and is added like any other file.
  PlanPtr plan = plan_of (files, {}, type, o);
  if (!plan)
    return fail ("out of memory");
  const vcd_plan_disc_t &d = *vcd_plan_disc (plan.get ());
  if (json)
    {
      char *doc = vcd_plan_json (plan.get ());
      if (!doc)
        return fail ("out of memory");
      fprintf (out, "%s\n", doc);
      free (doc);
      return d.suitable ? 0 : 1;
    }
  for (unsigned i = 0; i < vcd_plan_file_count (plan.get ()); i++)
    {
      const vcd_plan_file_t &f = *vcd_plan_file (plan.get (), i);
      const vcd_av_report_t &r = f.report;
      // A file that was read but has no checks could not be examined, so its problem replaces the
      // table and the loop goes on to the next file. An unread file has no problem to report
      // merely because its checks are missing.
      if (!f.unread && r.count == 0)
        {
          fprintf (out, "%s: unusable: %s\n\n", f.path, f.problem);
          continue;
        }
      // Each alternative is used as a format below and must contain exactly one %s, for the disc
      // type's name.
      const char *summary = r.verdict == VCD_AV_CHECK_OK ? "suits %s as it is"
                            : r.verdict == VCD_AV_CHECK_CONVERT
                              ? (o.convert ? "converted for %s when the disc is made"
                                           : "does not suit %s as it is")
                              : "cannot go on %s";
      fprintf (out, "%s: ", f.path);
      fprintf (out, summary, vcd_type_display_name (type));
      fprintf (out, "\n  %-20s %-9s %-28s %s\n", "RULE", "VERDICT", "FOUND", "WANTED");
      for (unsigned k = 0; k < r.count && k < VCD_AV_MAX_CHECKS; k++)
        print_row (out, r.checks[k]);
      fprintf (out, "  streams: %s\n\n", streams_line (r).c_str ());
    }
  fprintf (out, "disc (%s, %u-minute CD):\n", vcd_type_display_name (type), o.cd_minutes);
  for (const vcd_av_check_t &c : d.checks)
    print_row (out, c);
  fprintf (out, d.suitable ? "Every file can be authored as it is.\n"
                           : "Not every file can be authored as it is.\n");
  return d.suitable ? 0 : 1;
}

MediaInputs::MediaInputs (const MediaOptions &o, vcd_type_t type, const std::string &output)
  : o_ (o), type_ (type)
{
  size_t slash = output.rfind ('/');
  // Temporaries go beside the output: "out/disc" gives "out", a bare "disc" gives ".", and "/disc"
  // gives "/" rather than an empty string.
  dir_ = slash == std::string::npos ? "." : output.substr (0, slash == 0 ? 1 : slash);
  base_ = leaf (output);
}

MediaInputs::~MediaInputs ()
{
  // Removes what is still listed, including the partial output of failed conversions. Each file is
  // unlinked before its signal entry is dropped, so a signal in between still finds it registered.
  for (const std::string &t : temps_)
    {
      unlink (t.c_str ());
      keep_on_signal (t);
    }
}

std::string MediaInputs::temp_path (const std::string &name)
{
  /* .strand-PID-XXXXXX.NAME: the process's temporary (a signal removes it,
     a later run what a killed one left); NAME, cut short, tells which. */
  int fd = -1;
  // The file is created at once, which reserves its name. The descriptor is not needed, since the
  // converters open the file by path.
  char *made = vcd_temp_make (dir_.c_str (), ("." + name.substr (0, 64)).c_str (), &fd);
  if (!made)
    return "";
  close (fd);
  std::string path = made;
  free (made);
  temps_.push_back (path);
  return path;
}

// For a temporary that has been moved away: afterwards neither the destructor nor a signal tries
// to remove the old path. A path that is not listed leaves temps_ unchanged.
void MediaInputs::forget (const std::string &path)
{
  temps_.erase (std::remove (temps_.begin (), temps_.end (), path), temps_.end ());
  keep_on_signal (path);
}

// Takes pairs of the name to show in messages and the path, and gives "" or the problem. It has to
// run before track_path(), names() and keep(), which work on the tracks_ filled here, and before
// segment_path(), which uses norm_.
std::string MediaInputs::plan (const std::vector<std::pair<std::string, std::string>> &tracks)
{
  std::vector<std::string> paths;
  for (const auto &t : tracks)
    paths.push_back (t.second);
  plan_ = plan_of (paths, true, type_, o_);
  if (!plan_)
    return "out of memory";
  const PlanPtr &plan = plan_;
  const vcd_plan_disc_t &d = *vcd_plan_disc (plan.get ());
  /* a file refused: named as the program names it */
  if (d.problem_file >= 0 && (size_t) d.problem_file < tracks.size ())
    return tracks[d.problem_file].first + ": "
           + vcd_plan_file (plan.get (), (unsigned) d.problem_file)->problem;
  norm_ = d.norm;

  std::string kept_ntsc, kept_pal; /* tracks kept in their norm, for the warning */
  for (size_t i = 0; i < tracks.size (); i++)
    {
      const vcd_plan_file_t &f = *vcd_plan_file (plan.get (), (unsigned) i);
      Track t;
      t.where = tracks[i].first;
      t.path = tracks[i].second;
      t.report = f.report;
      t.convert = f.action == VCD_PLAN_CONVERTED;
      tracks_.push_back (t);
      if (!t.convert)
        {
          // Tracks without a known norm stay out of both lists, so they cannot trigger the
          // mixed-norm warning. Entries count from 1, as in "2 (NAME)".
          if (f.norm != VCD_AV_NORM_AUTO)
            {
              std::string &list = f.norm == VCD_AV_NORM_PAL ? kept_pal : kept_ntsc;
              list += (list.empty () ? "" : ", ") + std::to_string (i + 1) + " (" + t.where + ")";
            }
          continue;
        }
      if (f.norm_converted)
        vcd_log_warn ("%s is %s, the disc %s: converted (%s)", t.where.c_str (),
                      norm_word (f.report.norm), norm_word (norm_),
                      o_.norm != VCD_AV_NORM_AUTO ? "--norm" : "the norm of most tracks");
    }
  if (!kept_ntsc.empty () && !kept_pal.empty ())
    vcd_log_warn ("NTSC tracks %s and PAL tracks %s: each kept in its norm, which not every "
                  "player switches (--norm=ntsc|pal converts to one)",
                  kept_ntsc.c_str (), kept_pal.c_str ());
  /* with --fill, the rate of the conversions; else the disc's size before
     anything is converted */
  fill_rate_ = d.video_bit_rate;
  fill_capped_ = d.video_rate_capped;
  return d.problem;
}

vcd_plan_execute_options_t MediaInputs::execute_options () const
{
  vcd_plan_execute_options_t o {};
  // Points into this object's dir_, so the options are valid only while the object lives.
  o.temp_dir = dir_.c_str ();
  o.quality = o_.quality;
  o.accept_damaged = o_.accept_damaged;
  return o;
}

std::vector<std::string> MediaInputs::names () const
{
  std::vector<std::string> names;
  for (const Track &t : tracks_)
    names.push_back (t.where);
  return names;
}

// Converts on first request and remembers the result, so later calls return the same file. On
// failure it gives "" and sets *problem; `converted` stays empty, so another call starts again
// with a new temporary.
std::string MediaInputs::track_path (size_t i, std::string *problem)
{
  if (i >= tracks_.size ())
    {
      *problem = "no such track";
      return "";
    }
  Track &t = tracks_[i];
  if (!t.convert)
    return t.path;
  if (!t.converted.empty ())
    return t.converted;
  std::string out = temp_path (stem (t.path) + ".mpg");
  if (out.empty ())
    {
      *problem = dir_ + ": cannot create a temporary file: " + strerror (errno);
      return "";
    }
  std::string label = "converting " + leaf (t.path);
  // The estimate is raised to at least 1 so that the bar never has a total of zero.
  // ConvertProgress gets the same figure, which lets its scaled count end exactly at the bar's
  // total.
  Progress bar (label.c_str (), std::max (1ul, t.report.sectors), 2324, progress_style (o_.quiet));
  ConvertProgress cp { &bar, std::max (1ul, t.report.sectors) };
  vcd_av_convert_options_t opt {};
  opt.quality = o_.quality;
  opt.accept_damaged = o_.accept_damaged;
  opt.audio = o_.audio;
  opt.subtitles = subtitles_of (o_);
  opt.video_bit_rate = fill_rate_;
  opt.two_pass = o_.two_pass || o_.fill;
  opt.closed_gops = o_.split; /* cut for a set of discs at a GOP */
  vcd_av_convert_result_t res;
  int rc = vcd_av_convert_with (t.path.c_str (), type_, norm_, &opt, out.c_str (), on_progress, &cp,
                                &res);
  /* "damaged: 1.60 s of 3.00 s lost (cut short; 2 packets unreadable)" */
  char lost[200], packets[48] = "";
  // The "; " is added only when "cut short" comes before it, so either cause can stand alone in
  // the brackets. The text is built before rc is tested because both the refusal and the warning
  // after an accepted conversion use it.
  if (res.damaged_packets)
    snprintf (packets, sizeof packets, "%s%u packet%s unreadable", res.ends_early ? "; " : "",
              res.damaged_packets, res.damaged_packets == 1 ? "" : "s");
  snprintf (lost, sizeof lost, "damaged: %.2f s of %.2f s lost (%s%s)", res.lost_seconds,
            res.input_seconds, res.ends_early ? "cut short" : "", packets);
  if (rc != VCD_AV_OK)
    {
      bar.clear ();
      if (rc == VCD_AV_EDAMAGED)
        *problem = t.where + ": " + lost + "; --accept-damaged converts what can be read";
      else if (rc == VCD_AV_EGAP)
        {
          char gap[160];
          snprintf (gap, sizeof gap,
                    "its time stamps jump by %.0f s at %.2f s (more than %d s: refused)",
                    res.gap_seconds, res.gap_at, VCD_AV_MAX_GAP_SECONDS);
          *problem = t.where + ": " + gap;
        }
      else
        *problem = t.where + ": " + vcd_av_strerror (rc);
      return "";
    }
  if (res.damaged_packets || res.ends_early)
    vcd_log_warn ("%s: %s; converted what could be read", t.where.c_str (), lost);
  // The callback may have stopped short of the estimate, so the bar is set to its total before the
  // last drawing.
  bar.update (cp.sectors);
  bar.finish ();
  t.converted = out;
  return out;
}

// Gives a path the authoring can read as a segment: the input itself when it is already a stream,
// otherwise a still made from the picture. Stills remain temporaries, since keep() looks only at
// tracks, so this object must live until they have been read.
std::string MediaInputs::segment_path (const std::string &where, const std::string &path,
                                       std::string *problem)
{
  if (path == "-")
    return path; /* standard input: an MPEG stream as it is */
  std::string p = input_problem (path);
  if (!p.empty ())
    {
      *problem = where + ": " + p;
      return "";
    }
  // Must come before the picture loader, which is meant for the files that are not already MPEG
  // streams.
  if (starts_with_pack_header (path))
    return path; /* an MPEG stream: a still or motion segment as it is */
  vcd_av_picture_t pic;
  int rc = vcd_av_load_picture (path.c_str (), &pic);
  if (rc == VCD_AV_OK)
    {
      std::string out = temp_path (stem (path) + ".still.mpg");
      if (out.empty ())
        {
          vcd_av_picture_free (&pic);
          *problem = dir_ + ": cannot create a temporary file: " + strerror (errno);
          return "";
        }
      // The picture has to be released whether or not the still was written, so rc is tested only
      // after the free. A failure falls through to the message below, which serves loading and
      // writing alike.
      rc = vcd_av_write_still (&pic, type_, norm_, false, out.c_str ());
      vcd_av_picture_free (&pic);
      if (rc == VCD_AV_OK)
        return out;
    }
  *problem = where + ": "
             + (rc == VCD_AV_EARG
                  ? std::string ("no segment items on ") + vcd_type_display_name (type_)
                  : std::string (vcd_av_strerror (rc)));
  return "";
}

// Moves the conversions into keep_dir and gives "" or the problem. It stops at the first failure,
// leaving the tracks already moved where they are. Without a keep_dir it does nothing, and the
// destructor removes the conversions listed in temps_.
std::string MediaInputs::keep ()
{
  if (o_.keep_dir.empty ())
    return "";
  bool made = false;
  for (size_t i = 0; i < tracks_.size (); i++)
    {
      Track &t = tracks_[i];
      /* a conversion the plan made when it was carried out */
      if (t.converted.empty () && plan_)
        if (const char *c = vcd_plan_converted_path (plan_.get (), (unsigned) i))
          t.converted = c;
      if (t.converted.empty ())
        continue;
      // The directory is made once, and only when there is a conversion to put in it.
      if (!made)
        {
          /* DIR and its parents, as tennick's --output-dir makes them */
          for (size_t slash = o_.keep_dir.find ('/', 1);; slash = o_.keep_dir.find ('/', slash + 1))
            {
              // Builds each prefix in turn: "out/kept/set" makes "out", "out/kept" and then the
              // whole path. The search starts at position 1, so the root of an absolute path does
              // not yield an empty name. Directories that already exist are accepted.
              const std::string part = o_.keep_dir.substr (0, slash);
              if (mkdir (part.c_str (), 0777) != 0 && errno != EEXIST)
                return part + ": " + strerror (errno);
              if (slash == std::string::npos)
                break;
            }
          made = true;
        }
      /* a free name: nothing at all stands there (a dangling link is not
         free: it is never replaced) */
      auto taken = [] (const std::string &p) {
        struct stat st;
        return lstat (p.c_str (), &st) == 0;
      };
      std::string dest = o_.keep_dir + "/" + stem (t.path) + ".mpg";
      // Inputs that share a stem get numbers from 2: "a/intro.avi" and "b/intro.avi" become
      // "intro.mpg" and "intro-2.mpg".
      for (unsigned n = 2; taken (dest) || dest == t.path; n++)
        dest = o_.keep_dir + "/" + stem (t.path) + "-" + std::to_string (n) + ".mpg";
      if (rename (t.converted.c_str (), dest.c_str ()) != 0)
        {
          /* another file system: copied, then the temporary removed */
          FILE *in = fopen (t.converted.c_str (), "rb");
          // The "x" makes the open fail if something has taken the name since the check above,
          // instead of overwriting it.
          FILE *out = in ? fopen (dest.c_str (), "wbx") : nullptr;
          bool ok = in && out;
          char buf[65536];
          size_t n;
          while (ok && (n = fread (buf, 1, sizeof buf, in)) > 0)
            ok = fwrite (buf, 1, n, out) == n;
          // fread gives 0 both at the end of the file and on an error, and only ferror tells them
          // apart.
          ok = ok && !ferror (in);
          if (in)
            fclose (in);
          // Closing writes out what is still buffered, so a full disk may show only here.
          if (out && fclose (out) != 0)
            ok = false;
          if (!ok)
            {
              // Saved first because unlink can change errno. If no call left a reason, EIO is
              // reported rather than "Success".
              int err = errno;
              unlink (dest.c_str ());
              return o_.keep_dir + ": " + strerror (err ? err : EIO);
            }
          continue; /* the temporary goes with the others */
        }
      forget (t.converted);
      // From here on track_path() returns the kept file, as the temporary's name no longer exists.
      t.converted = dest;
    }
  return "";
}

} // namespace fe
