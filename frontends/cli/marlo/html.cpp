/* The HTML report: one page, its pictures beside it. */
#include "html.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>

#include <strand/outputs.h>

#include "disc_facts.h"
#include "frontend.h"
#include "picture.h"

namespace marlo {

namespace {

constexpr unsigned THUMB_WIDTH = 240;
constexpr unsigned STILL_WIDTH = 400;
constexpr unsigned MENU_WIDTH = 480;
constexpr unsigned PICTURE_SECTORS = 150; /* about 1 s of a VCD stream: a GOP or more */

/* Texts from the disc as valid UTF-8, with HTML's special characters and
   control characters escaped. */
std::string esc (const std::string &raw)
{
  const std::string s = Json::parse (
                          Json (raw).dump (-1, ' ', false, Json::error_handler_t::replace))
                          .get<std::string> ();
  std::string out;
  for (unsigned char c : s)
    switch (c)
      {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c < 0x20 || c == 0x7F ? '?' : char (c);
      }
  return out;
}

std::string value_text (const std::string &key, const Json &v);

std::string seconds_text (double s)
{
  const long whole = long (s);
  char buf[64];
  snprintf (buf, sizeof buf, "%ld:%05.2f", whole / 60, s - double (whole - whole % 60));
  return buf;
}

/* Values for people, as in the text listing. */
std::string value_text (const std::string &key, const Json &v)
{
  if (v.is_null ())
    return "&ndash;";
  if (v.is_boolean ())
    return v.get<bool> () ? "yes" : "no";
  if (v.is_number_float () && (key == "duration" || key == "time" || key == "playing_time"))
    return seconds_text (v.get<double> ());
  if (v.is_number ())
    return esc (v.dump ());
  if (v.is_string ())
    {
      const std::string s = v.get<std::string> ();
      const std::string name = people_name (s);
      if (name != s)
        return "<a href=\"#" + esc (s) + "\">" + esc (name) + "</a>";
      return esc (s);
    }
  if (v.is_array ())
    {
      std::string s;
      for (const Json &i : v)
        s += (s.empty () ? "" : ", ") + value_text (key, i);
      return s.empty () ? "none" : s;
    }
  std::string s;
  for (auto &m : v.items ())
    s += (s.empty () ? "" : ", ") + esc (m.key ()) + " " + value_text (m.key (), m.value ());
  return s;
}

std::string label (const std::string &key)
{
  std::string s = key;
  for (char &c : s)
    if (c == '_')
      c = ' ';
  return esc (s);
}

bool ends_with (const std::string &s, const std::string &tail)
{
  return s.size () >= tail.size () && s.compare (s.size () - tail.size (), tail.size (), tail) == 0;
}

/* Facts as in the text listing: waits in seconds or "forever", kinds in
   words, the "_forever" flags folded into their values. */
std::string facts_table (const Json &v)
{
  std::string h = "<table class=\"facts\">\n";
  for (auto &m : v.items ())
    {
      const std::string &key = m.key ();
      if (ends_with (key, "_forever"))
        continue;
      std::string text = value_text (key, m.value ());
      if (v.contains (key + "_forever") && v[key + "_forever"].get<bool> ())
        text = key == "loop_count" ? "endless" : "forever";
      else if (key == "kind" && m.value ().is_string ())
        text = label (m.value ().get<std::string> ());
      else if ((key == "interval" || key == "wait" || ends_with (key, "_wait"))
               && m.value ().is_number ())
        text += " s";
      h += "<tr><th>" + label (key) + "</th><td>" + text + "</td></tr>\n";
    }
  return h + "</table>\n";
}

std::string video_text (const Json &v)
{
  if (!v.is_object ())
    return "no video";
  std::string s = esc (v["codec"].get<std::string> ()) + " " + v["width"].dump () + "&times;"
                  + v["height"].dump ();
  if (v["frame_rate"].is_number ())
    s += " " + v["frame_rate"].dump () + " fps";
  if (v["norm"].is_string ())
    s += " " + esc (v["norm"].get<std::string> ());
  return s;
}

std::string audio_text (const Json &list)
{
  std::string s;
  for (const Json &a : list)
    {
      s += s.empty () ? "" : "; ";
      s += "stream " + a["stream"].dump () + ": "
           + (a["codec"].is_string () ? esc (a["codec"].get<std::string> ()) : "?");
      if (a["sample_rate"].is_number ())
        s += " " + a["sample_rate"].dump () + " Hz";
      if (a["bit_rate"].is_number ())
        s += " " + std::to_string (a["bit_rate"].get<long long> () / 1000) + " kbit/s";
      if (a["mode"].is_string ())
        s += " " + esc (a["mode"].get<std::string> ());
    }
  return s.empty () ? "no audio" : s;
}

/* Files written so far under temporary names, renamed all at once at the
   end, removed when anything fails.  The temporaries are the process's
   (a signal removes them, a later run removes what a killed one left), and
   no name in DIR that is a link, a FIFO or a device is replaced. */
class Output {
public:
  explicit Output (std::string dir) : dir_ (std::move (dir)) {}
  ~Output ()
  {
    for (auto &f : staged_)
      {
        unlink (f.first.c_str ());
        vcd_temp_forget (f.first.c_str ());
      }
  }

  /* The temporary to write for DIR/NAME; "" when none can be made. */
  std::string stage (const std::string &name)
  {
    const size_t dot = name.rfind ('.');
    int fd = -1;
    char *tmp = vcd_temp_make (dir_.c_str (), dot == std::string::npos ? nullptr : &name[dot], &fd);
    if (!tmp)
      return "";
    close (fd);
    staged_.emplace_back (tmp, dir_ + "/" + name);
    free (tmp);
    return staged_.back ().first;
  }

  bool commit (std::string *error)
  {
    for (auto &f : staged_)
      if (const char *problem = vcd_output_problem (f.second.c_str ()))
        {
          *error = "cannot write " + f.second + ": " + problem;
          return false;
        }
    for (auto &f : staged_)
      {
        if (rename (f.first.c_str (), f.second.c_str ()) != 0)
          {
            *error = "cannot write " + f.second + ": " + strerror (errno);
            return false;
          }
        vcd_temp_forget (f.first.c_str ());
        f.first.clear ();
      }
    staged_.clear ();
    return true;
  }

private:
  std::string dir_;
  std::vector<std::pair<std::string, std::string>> staged_;
};

struct Image {
  std::string file;
  unsigned width = 0, height = 0;
};

std::string img (const Image &im, const std::string &alt)
{
  return "<img src=\"" + esc (im.file) + "\" width=\"" + std::to_string (im.width) + "\" height=\""
         + std::to_string (im.height) + "\" alt=\"" + esc (alt) + "\">";
}

class Pictures {
public:
  Pictures (vcdinfo_obj_t *obj, Output &out) : obj_ (obj), out_ (out) {}

  /* The picture of an item ("track-2", "segment-1", ...), decoded once. */
  const Picture *of (const std::string &item)
  {
    auto it = decoded_.find (item);
    if (it != decoded_.end ())
      return it->second.width ? &it->second : nullptr;
    Picture &pic = decoded_[item];
    CdIo_t *cdio = vcdinfo_get_source (obj_);
    unsigned n = 0;
    if (sscanf (item.c_str (), "track-%u", &n) == 1 && n >= 1 && n <= vcdinfo_get_num_tracks (obj_))
      {
        const unsigned sectors = vcdinfo_get_track_sect_count (obj_, track_t (n));
        decode_picture (cdio, vcdinfo_get_track_lsn (obj_, track_t (n)) + lsn_t (sectors / 10),
                        sectors - sectors / 10, PICTURE_SECTORS, &pic);
      }
    else if (sscanf (item.c_str (), "segment-%u", &n) == 1 && n >= 1
             && n <= vcdinfo_get_num_segments (obj_))
      decode_picture (cdio, vcdinfo_get_seg_lsn (obj_, n - 1),
                      vcdinfo_get_seg_sector_count (obj_, n - 1), PICTURE_SECTORS, &pic);
    else if (sscanf (item.c_str (), "entry-%u", &n) == 1 && n >= 1
             && n <= vcdinfo_get_num_entries (obj_))
      decode_picture (cdio, vcdinfo_get_entry_lsn (obj_, n - 1),
                      vcdinfo_get_entry_sect_count (obj_, n - 1), PICTURE_SECTORS, &pic);
    return pic.width ? &pic : nullptr;
  }

  /* The picture written as NAME.png at `width'; false when there is none
     or it cannot be written (*failed then). */
  bool write (const std::string &item, const std::string &name, unsigned width,
              const std::vector<Area> &areas, Image *im)
  {
    const Picture *pic = of (item);
    if (!pic)
      return false;
    im->file = name + ".png";
    im->width = width;
    if (!write_png (*pic, width, areas, out_.stage (im->file), &im->height))
      {
        failed_ = true;
        return false;
      }
    return true;
  }

  bool failed () const { return failed_; }

private:
  vcdinfo_obj_t *obj_;
  Output &out_;
  std::map<std::string, Picture> decoded_;
  bool failed_ = false;
};

std::string tracks_html (const Json &report, Pictures &pics)
{
  std::string h = "<section id=\"tracks\"><h2>Tracks</h2>\n";
  if (report["tracks"].empty ())
    h += "<p>none</p>\n";
  for (const Json &t : report["tracks"])
    {
      const std::string id = t["id"].get<std::string> ();
      Image im;
      h += "<figure class=\"item\" id=\"" + esc (id) + "\">";
      h += pics.write (id, id, THUMB_WIDTH, {}, &im) ? img (im, people_name (id))
                                                     : "<div class=\"nopic\">no picture</div>";
      h += "<figcaption><b>" + esc (people_name (id)) + "</b> (CD track " + t["cd_track"].dump ()
           + ")<br>" + value_text ("duration", t["duration"]) + "<br>" + video_text (t["video"])
           + "<br>" + audio_text (t["audio"]) + "<br>" + t["sectors"].dump () + " sectors";
      if (!t["entries"].empty ())
        h += "<br>entries: " + value_text ("", t["entries"]);
      h += "</figcaption></figure>\n";
    }
  return h + "</section>\n";
}

std::string segments_html (const Json &report, Pictures &pics)
{
  std::string h = "<section id=\"segments\"><h2>Segment items</h2>\n";
  if (report["segments"].empty ())
    h += "<p>none</p>\n";
  for (const Json &s : report["segments"])
    {
      const std::string id = s["id"].get<std::string> ();
      if (s["continues"].get<bool> ())
        continue;
      const bool still = s["kind"].is_string () && s["kind"].get<std::string> () == "still";
      Image im;
      h += "<figure class=\"item\" id=\"" + esc (id) + "\">";
      if (still && pics.write (id, id, STILL_WIDTH, {}, &im))
        h += img (im, people_name (id));
      h += "<figcaption><b>" + esc (people_name (id)) + "</b> " + value_text ("kind", s["kind"])
           + "<br>" + video_text (s["video"]) + "<br>" + audio_text (s["audio"]) + "<br>"
           + s["sectors"].dump () + " sectors</figcaption></figure>\n";
    }
  return h + "</section>\n";
}

std::vector<Area> areas_of (const Json &selection)
{
  std::vector<Area> areas;
  for (const Json &row : selection["selections"])
    if (row["area"].is_object ())
      {
        const Json &a = row["area"];
        areas.push_back ({ row["number"].get<unsigned> (), a["x1"].get<int> (), a["y1"].get<int> (),
                           a["x2"].get<int> (), a["y2"].get<int> () });
      }
  return areas;
}

std::string lists_html (const Json &report, Pictures &pics)
{
  const Json &pbc = report["playback_control"];
  std::string h = "<section id=\"lists\"><h2>Playback control</h2>\n";
  if (!pbc.is_object ())
    return h + "<p>none</p>\n</section>\n";
  /* A list once: with the areas of its extended form where that has them. */
  std::map<std::string, const Json *> extended;
  if (pbc["extended_lists"].is_array ())
    for (const Json &l : pbc["extended_lists"])
      extended[l["id"].get<std::string> ()] = &l;
  for (const Json &l : pbc["lists"])
    {
      const std::string id = l["id"].get<std::string> ();
      auto ext = extended.find (id);
      const Json &list = ext != extended.end () && ext->second->at ("selection").is_object ()
                           ? *ext->second
                           : l;
      h += "<div class=\"list\" id=\"" + esc (id) + "\"><h3>" + esc (people_name (id)) + ": "
           + label (list["kind"].get<std::string> ()) + " list</h3>\n";
      const Json &sel = list["selection"];
      if (sel.is_object () && sel["item"].is_string ())
        {
          Image im;
          if (pics.write (sel["item"].get<std::string> (), id, MENU_WIDTH, areas_of (sel), &im))
            h += "<figure class=\"menu\">"
                 + img (im, people_name (id) + " with its selection areas") + "</figure>\n";
        }
      Json shown = Json::object ();
      for (auto &m : list.items ())
        if (m.key () != "play" && m.key () != "selection" && m.key () != "id")
          shown[m.key ()] = m.value ();
      const Json &body = list["play"].is_object () ? list["play"] : sel;
      if (body.is_object ())
        for (auto &m : body.items ())
          if (m.key () != "selections" && m.key () != "key_areas")
            shown[m.key ()] = m.value ();
      h += facts_table (shown);
      if (sel.is_object () && !sel["selections"].empty ())
        {
          h += "<table class=\"rows\"><tr><th>selection</th><th>goes to</th><th>area</th></tr>\n";
          for (const Json &row : sel["selections"])
            {
              std::string area = "&ndash;";
              if (row["area"].is_object ())
                {
                  const Json &a = row["area"];
                  area = "(" + a["x1"].dump () + ", " + a["y1"].dump () + ") &ndash; ("
                         + a["x2"].dump () + ", " + a["y2"].dump () + ")";
                }
              h += "<tr><td>" + row["number"].dump () + "</td><td>" + value_text ("", row["target"])
                   + "</td><td>" + area + "</td></tr>\n";
            }
          h += "</table>\n";
        }
      h += "</div>\n";
    }
  const std::string svg = graph_svg (report);
  if (!svg.empty ())
    h += "<h3>Graph</h3>\n<div class=\"graph\">" + svg + "</div>\n";
  return h + "</section>\n";
}

/* Rows as a table, with a column for every key any row has. */
std::string rows_html (const Json &rows)
{
  if (rows.empty ())
    return "<p>none</p>\n";
  std::vector<std::string> keys;
  for (const Json &r : rows)
    for (auto &m : r.items ())
      if (std::find (keys.begin (), keys.end (), m.key ()) == keys.end ())
        keys.push_back (m.key ());
  std::string h = "<table class=\"rows\"><tr>";
  for (const std::string &k : keys)
    h += "<th>" + label (k) + "</th>";
  h += "</tr>\n";
  for (const Json &r : rows)
    {
      h += "<tr>";
      for (const std::string &k : keys)
        h += "<td>" + (r.contains (k) ? value_text (k, r[k]) : std::string ()) + "</td>";
      h += "</tr>\n";
    }
  return h + "</table>\n";
}

const char *STYLE =
  R"(body{font-family:sans-serif;margin:1.5em;color:#222;background:#fafafa}
h1{font-size:1.6em}h2{border-bottom:1px solid #ccc;margin-top:1.6em}
table{border-collapse:collapse;margin:.5em 0}th,td{padding:.15em .6em;text-align:left;vertical-align:top}
table.rows th{background:#e8e8e8}table.rows td{border-top:1px solid #ddd}table.facts th{font-weight:normal;color:#555}
figure.item{display:inline-block;vertical-align:top;margin:.5em 1em .5em 0;width:)"
  "400px}"
  R"(figure.item img,figure.menu img{display:block;border:1px solid #999;background:#000}
.nopic{width:240px;height:180px;background:#ddd;color:#666;display:flex;align-items:center;justify-content:center}
div.list{margin:1em 0;padding:.5em 1em;background:#fff;border:1px solid #ddd}
div.graph svg{max-width:100%;height:auto}
)";

} // namespace

std::string graph_svg (const Json &report)
{
  if (!report["playback_control"].is_object ())
    return "";
  const std::string dot = dot_graph (report);
  GVC_t *gvc = gvContext ();
  if (!gvc)
    return "";
  std::string svg;
  Agraph_t *g = agmemread (dot.c_str ());
  if (g)
    {
      if (gvLayout (gvc, g, "dot") == 0)
        {
          char *data = nullptr;
          unsigned int length = 0;
          if (gvRenderData (gvc, g, "svg", &data, &length) == 0 && data)
            {
              svg.assign (data, length);
              gvFreeRenderData (data);
            }
          gvFreeLayout (gvc, g);
        }
      agclose (g);
    }
  gvFreeContext (gvc);
  /* Inline in the page: the <svg> element without the XML prolog. */
  const size_t at = svg.find ("<svg");
  return at == std::string::npos ? "" : svg.substr (at);
}

bool write_html (vcdinfo_obj_t *obj, const Json &report, const std::string &dir, std::string *error)
{
  struct stat st;
  if (mkdir (dir.c_str (), 0777) != 0 && errno != EEXIST)
    {
      *error = std::string ("cannot make the directory: ") + strerror (errno);
      return false;
    }
  if (stat (dir.c_str (), &st) != 0 || !S_ISDIR (st.st_mode))
    {
      *error = "not a directory";
      return false;
    }
  Output out (dir);
  Pictures pics (obj, out);
  const Json &disc = report["disc"];
  const std::string title = "marlo: "
                            + (disc["album"].get<std::string> ().empty ()
                                 ? report["source"].get<std::string> ()
                                 : disc["album"].get<std::string> ());
  std::string h =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src 'self'; "
    "style-src 'unsafe-inline'\">\n<title>"
    + esc (title) + "</title>\n<style>" + STYLE + "</style></head>\n<body>\n<h1>" + esc (title)
    + "</h1>\n";
  h += "<section id=\"disc\"><h2>Disc</h2>\n";
  Json facts = Json::object ();
  facts["source"] = report["source"];
  facts.update (disc);
  facts.update (report["iso9660"]);
  h += facts_table (facts);
  if (report["search"].is_object ())
    h += "<h3>Search</h3>\n" + facts_table (report["search"]);
  h += "</section>\n";
  h += tracks_html (report, pics);
  h += "<section id=\"entries\"><h2>Entry points</h2>\n" + rows_html (report["entries"])
       + "</section>\n";
  h += segments_html (report, pics);
  h += lists_html (report, pics);
  if (!report["verify"].is_null ())
    {
      h += "<section id=\"verify\"><h2>Verification</h2>\n";
      const Json &v = report["verify"];
      for (auto &m : v.items ())
        if (m.value ().is_array () && !m.value ().empty () && m.value ()[0].is_object ())
          h += "<h3>" + label (m.key ()) + "</h3>\n" + rows_html (m.value ());
      Json flat = Json::object ();
      for (auto &m : v.items ())
        if (!m.value ().is_array () || m.value ().empty () || !m.value ()[0].is_object ())
          flat[m.key ()] = m.value ();
      h += facts_table (flat) + "</section>\n";
    }
  h += "<section id=\"files\"><h2>Files</h2>\n" + rows_html (report["files"]) + "</section>\n";
  h += "<footer><p>Made by marlo from " + esc (report["source"].get<std::string> ())
       + ".</p></footer>\n";
  h += "</body></html>\n";
  if (pics.failed ())
    {
      *error = "cannot write a picture";
      return false;
    }
  const std::string page = out.stage ("index.html");
  FILE *f = fopen (page.c_str (), "wb");
  if (!f)
    {
      *error = std::string ("cannot write index.html: ") + strerror (errno);
      return false;
    }
  const bool written = fwrite (h.data (), 1, h.size (), f) == h.size ();
  if (fclose (f) != 0 || !written)
    {
      *error = "cannot write index.html";
      return false;
    }
  return out.commit (error);
}

} // namespace marlo
