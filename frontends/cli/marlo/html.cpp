/* The HTML report: one page, its pictures beside it. */
#include "html.h"
#include "html_files.h"
#include "html_text.h"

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

#include "frontend.h"
#include "html_preview.h"
#include "picture.h"
#include "preview_assets.h"

namespace marlo {

namespace {

using namespace page;

constexpr unsigned THUMB_WIDTH = 240;
constexpr unsigned STILL_WIDTH = 400;
constexpr unsigned MENU_WIDTH = 480;
constexpr unsigned ROW_THUMB_WIDTH = 80; /* a thumbnail in a table row */
constexpr size_t SHORT_SECTION = 12;     /* rows of a section that starts open */

// The id and title are escaped here, but the body goes in as it is, so callers must hand over
// finished HTML. A section with 12 rows starts open, one with 13 starts closed.
std::string section_html (const std::string &id, const std::string &title, size_t count,
                          const std::string &body)
{
  return "<section id=\"" + esc (id) + "\"><details" + (count <= SHORT_SECTION ? " open" : "")
         + "><summary><h2>" + esc (title) + "</h2> <span class=\"count\">" + std::to_string (count)
         + "</span></summary>\n" + body + "</details></section>\n";
}

/* A thumbnail as small as a table row, at the picture's display aspect. */
std::string thumb (const Image &im, const std::string &alt)
{
  Image small = im;
  // Just the dimensions in the copy change; the link and the small image name the same file. A
  // picture of 240 by 180 is shown at 80 by 60, and one of unknown width also gets 80 by 60, which
  // avoids a division by zero.
  small.width = ROW_THUMB_WIDTH;
  small.height = im.width ? unsigned (std::lround (double (im.height) * ROW_THUMB_WIDTH / im.width))
                          : ROW_THUMB_WIDTH * 3 / 4;
  return "<a href=\"" + esc (im.file) + "\">" + img (small, alt) + "</a>";
}

std::string tracks_html (const Json &report, Pictures &pics)
{
  const Json &tracks = report["tracks"];
  std::string h;
  if (tracks.empty ())
    h += "<p>none</p>\n";
  else
    h += "<table class=\"rows items\"><tr><th></th><th>track</th><th>CD track</th>"
         "<th>duration</th><th>video</th><th>audio</th><th>sectors</th><th>entries</th></tr>\n";
  for (const Json &t : tracks)
    {
      const std::string id = t["id"].get<std::string> ();
      Image im;
      // The call to pics.write is the condition, so it has filled im before thumb reads it. When
      // it returns false the row keeps its place with an empty box.
      h += "<tr id=\"" + esc (id) + "\"><td>"
           + (pics.write (id, id, THUMB_WIDTH, {}, &im)
                ? thumb (im, people_name (id))
                : std::string ("<div class=\"nopic\"></div>"))
           + "</td><td><b>" + esc (people_name (id)) + "</b></td><td>" + t["cd_track"].dump ()
           + "</td><td>" + value_text ("duration", t["duration"]) + "</td><td>"
           + video_text (t["video"]) + "</td><td>" + audio_text (t["audio"]) + "</td><td>"
           + t["sectors"].dump () + "</td><td>"
           + (t["entries"].empty () ? std::string ("&ndash;") : value_text ("", t["entries"]))
           + "</td></tr>\n";
    }
  if (!tracks.empty ())
    h += "</table>\n";
  return section_html ("tracks", "Tracks", tracks.size (), h);
}

std::string segments_html (const Json &report, Pictures &pics)
{
  std::string h;
  // This counts the rows shown, not the elements of the report, so the heading's number matches
  // the table.
  size_t count = 0;
  for (const Json &s : report["segments"])
    {
      // An element that continues an item gets no row of its own, and as it is skipped before the
      // count, it does not open the table either.
      if (s["continues"].get<bool> ())
        continue;
      // The table head is written with the first row that is really shown; if there is none, count
      // stays 0 and the section says "none".
      if (count++ == 0)
        h += "<table class=\"rows items\"><tr><th></th><th>segment</th><th>kind</th>"
             "<th>video</th><th>audio</th><th>sectors</th></tr>\n";
      const std::string id = s["id"].get<std::string> ();
      // The kind may be something other than a string, and get would throw on that, so the type is
      // tested first. Segments that are not stills get an empty picture cell.
      const bool still = s["kind"].is_string () && s["kind"].get<std::string> () == "still";
      Image im;
      h += "<tr id=\"" + esc (id) + "\"><td>"
           + (still && pics.write (id, id, STILL_WIDTH, {}, &im) ? thumb (im, people_name (id))
                                                                 : std::string ())
           + "</td><td><b>" + esc (people_name (id)) + "</b></td><td>"
           + value_text ("kind", s["kind"]) + "</td><td>" + video_text (s["video"]) + "</td><td>"
           + audio_text (s["audio"]) + "</td><td>" + s["sectors"].dump () + "</td></tr>\n";
    }
  h += count ? "</table>\n" : "<p>none</p>\n";
  return section_html ("segments", "Segment items", count, h);
}

// Selections without an area are left out. Each area carries its own number, so the numbers drawn
// stay right even when some are skipped.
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

/* Each list once: in its extended form where that has the areas. */
std::vector<const Json *> shown_lists (const Json &pbc)
{
  // The map and the returned vector hold pointers into the report, so the report must outlive them
  // and stay unchanged. If an id occurs twice among the extended lists, the later one wins.
  std::map<std::string, const Json *> extended;
  if (pbc["extended_lists"].is_array ())
    for (const Json &l : pbc["extended_lists"])
      extended[l["id"].get<std::string> ()] = &l;
  std::vector<const Json *> lists;
  // The order, and which lists appear at all, come from the plain lists. An extended list replaces
  // its plain twin if its selection is an object; one without a plain twin is not shown.
  for (const Json &l : pbc["lists"])
    {
      auto ext = extended.find (l["id"].get<std::string> ());
      lists.push_back (
        ext != extended.end () && ext->second->at ("selection").is_object () ? ext->second : &l);
    }
  return lists;
}

/* The selection lists that show a picture, one page at a time (report.js;
   all of them without scripts), each with its areas and where its
   numbers lead. */
std::string menus_html (const std::vector<const Json *> &lists, Pictures &pics)
{
  std::string pages;
  unsigned n = 0;
  for (const Json *list : lists)
    {
      const Json &sel = list->at ("selection");
      if (!sel.is_object () || !sel["item"].is_string ())
        continue;
      const std::string id = list->at ("id").get<std::string> ();
      Image im;
      // The list's id is passed along with the item, since two lists may show the same item with
      // different areas. A list whose picture cannot be had is left out here, but still gets its
      // row in the table of lists.
      if (!pics.write (sel["item"].get<std::string> (), id, MENU_WIDTH, areas_of (sel), &im))
        continue;
      std::string targets;
      for (const Json &row : sel["selections"])
        targets += (targets.empty () ? "" : ", ") + row["number"].dump () + "&nbsp;&rarr;&nbsp;"
                   + value_text ("", row["target"]);
      // The caption links to the list's id, which list_rows_html puts on the table row, so the two
      // must go on using the same id.
      pages += "<figure class=\"menu-page\" data-list=\"" + esc (id) + "\">"
               + img (im, people_name (id) + " with its selection areas")
               + "<figcaption><a href=\"#" + esc (id) + "\">" + esc (people_name (id))
               + "</a>: " + (targets.empty () ? std::string ("no selections") : targets)
               + "</figcaption></figure>\n";
      n++;
    }
  // With no menu at all the heading and the pager are dropped too.
  if (!n)
    return "";
  return "<h3>Menus <span class=\"count\">" + std::to_string (n)
         + "</span></h3>\n<div class=\"menus\"><div class=\"pager\" hidden>"
           "<button data-step=\"-1\">&larr; previous</button> <span class=\"at\"></span> "
           "<button data-step=\"1\">next &rarr;</button></div>\n"
         + pages + "</div>\n";
}

/* Every list as one row: what it plays, where its keys lead, its waits. */
std::string list_rows_html (const std::vector<const Json *> &lists)
{
  std::string h = "<table class=\"rows lists\"><tr><th>list</th><th>kind</th><th>plays</th>"
                  "<th>previous</th><th>next</th><th>return</th><th>default</th>"
                  "<th>timeout</th><th>waits</th><th>selections</th></tr>\n";
  // On a const Json, the [] operator requires the key to exist, so contains is asked first. The
  // body may also be null, and then every link is a dash.
  const auto link = [] (const Json &body, const char *key) {
    return body.is_object () && body.contains (key) ? value_text ("", body[key]) : "&ndash;";
  };
  for (const Json *list : lists)
    {
      const std::string id = list->at ("id").get<std::string> ();
      const Json &play = list->at ("play"), &sel = list->at ("selection");
      // A list that plays items takes its links from "play", any other from "selection". If
      // neither is an object, the row still appears, with dashes in place of links, waits and
      // selections.
      const Json &body = play.is_object () ? play : sel;
      std::string plays = "&ndash;", waits, selections = "&ndash;";
      if (play.is_object ())
        {
          plays = value_text ("", play["items"]);
          // The "forever" flags are tested before the numbers, so a wait is printed in seconds
          // just when it has an end.
          waits = "after each item "
                  + (play["wait_forever"].get<bool> () ? std::string ("forever")
                                                       : play["wait"].dump () + " s")
                  + ", at auto-pauses "
                  + (play["auto_pause_wait_forever"].get<bool> ()
                       ? std::string ("forever")
                       : play["auto_pause_wait"].dump () + " s");
        }
      else if (sel.is_object ())
        {
          plays = value_text ("", sel["item"]);
          waits = "timeout "
                  + (sel["timeout_wait_forever"].get<bool> () ? std::string ("never")
                                                              : sel["timeout_wait"].dump () + " s")
                  + ", loops "
                  + (sel["loop_forever"].get<bool> () ? std::string ("endless")
                                                      : sel["loop_count"].dump ())
                  + (sel["jump_delayed"].get<bool> () ? ", delayed jump" : "");
          // Five selections counted from 1 read "5 from 1"; without any selections the base would
          // mean nothing and is left out.
          selections = std::to_string (sel["count"].get<unsigned> ());
          if (!sel["selections"].empty ())
            selections += " from " + sel["base"].dump ();
        }
      std::string def = link (body, "default");
      // With this flag the default depends on the entry being played, so a single link target
      // would mislead and is replaced.
      if (sel.is_object () && sel["multi_default"].get<bool> ())
        def = "by the entry played";
      h += "<tr id=\"" + esc (id) + "\"><td><b>" + esc (people_name (id)) + "</b></td><td>"
           + label (list->at ("kind").get<std::string> ()) + "</td><td>" + plays + "</td><td>"
           + link (body, "previous") + "</td><td>" + link (body, "next") + "</td><td>"
           + link (body, "return") + "</td><td>" + def + "</td><td>" + link (body, "timeout")
           + "</td><td>" + (waits.empty () ? "&ndash;" : waits) + "</td><td>" + selections
           + "</td></tr>\n";
    }
  return h + "</table>\n";
}

std::string lists_html (const Json &report, Pictures &pics)
{
  const Json &pbc = report["playback_control"];
  // A disc without playback control gets the same section id as one with it, so links to #lists
  // work either way.
  if (!pbc.is_object ())
    return section_html ("lists", "Playback control", 0, "<p>none</p>\n");
  const std::vector<const Json *> lists = shown_lists (pbc);
  std::string h = menus_html (lists, pics);
  // An empty string means that the graph could not be made; the page then goes without that
  // heading and is still complete.
  const std::string svg = graph_svg (report);
  if (!svg.empty ())
    h += "<h3>Graph</h3>\n<div class=\"graph\"><div class=\"zoom\" hidden>"
         "<button data-zoom=\"in\">+</button><button data-zoom=\"out\">&minus;</button>"
         "<button data-zoom=\"fit\">whole graph</button> <span>drag to move, wheel to zoom</span>"
         "</div>\n<div class=\"view\">"
         + svg + "</div></div>\n";
  /* the menus and the graph stay in sight; the table of every list opens */
  h += "<details" + std::string (lists.size () <= SHORT_SECTION ? " open" : "")
       + "><summary><h3>Lists</h3> <span class=\"count\">" + std::to_string (lists.size ())
       + "</span></summary>\n" + list_rows_html (lists) + "</details>\n";
  return "<section id=\"lists\"><h2>Playback control</h2>\n" + h + "</section>\n";
}

/* Rows as a table, with a column for every key any row has. */
std::string rows_html (const Json &rows)
{
  if (rows.empty ())
    return "<p>none</p>\n";
  // Columns stand in the order in which their keys are first met. Rows with keys a, b and then a,
  // c give the columns a, b, c, with an empty cell wherever a row lacks the key.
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

// The .nopic box of 80 by 60 pixels matches ROW_THUMB_WIDTH and the fallback height in thumb;
// change them together, or rows without a picture will not line up.
const char *STYLE = R"CSS(body{font-family:sans-serif;margin:1.5em;color:#222;background:#fafafa}
h1{font-size:1.6em}h2{border-bottom:1px solid #ccc;margin-top:1.2em}
summary{cursor:pointer}summary h2,summary h3{display:inline-block;border:0;margin:.6em 0 .3em}
.count{color:#777;font-size:.9em}.count::before{content:"("}.count::after{content:")"}
table{border-collapse:collapse;margin:.5em 0}th,td{padding:.15em .6em;text-align:left;vertical-align:top}
table.rows th{background:#e8e8e8}table.rows td{border-top:1px solid #ddd}table.facts th{font-weight:normal;color:#555}
table.items td{vertical-align:middle}
table.items img{display:block;border:1px solid #999;background:#000}
.nopic{width:80px;height:60px;background:#ddd}
p.preview{font-size:1.1em}
section#damage{border-left:.3em solid #b00;padding:.1em 1em;background:#fff4f4}
figure.menu-page{margin:.5em 0}figure.menu-page img{display:block;border:1px solid #999;background:#000}
.pager button,.zoom button{padding:.2em .8em;margin-right:.3em}
.columns{display:flex;flex-wrap:wrap;column-gap:3em}
div.graph .view{height:26em;overflow:hidden;border:1px solid #ccc;background:#fff;cursor:grab}
div.graph .view svg{display:block}div.graph .zoom span{color:#777;font-size:.9em}
)CSS";

/* What is damaged, first on the page: a line in plain words for each run
   (not each sector); a run the reader found and the verification found
   again is said once.  Nothing for a sound disc. */
std::string damage_summary_html (const Json &report)
{
  const Json &damage = report["damage"];
  if (!damage.is_object () || !damage["ranges"].is_array ())
    return "";
  std::string items;
  for (const Json &r : damage["ranges"])
    {
      bool again = false;
      // Only a run with the same first and last sector counts as a repeat. If opening and
      // verification both report 100 to 120, one line appears; if the verification reports 100 to
      // 121, both lines do. The order of the ranges does not matter.
      if (r["found_by"] == "verify")
        for (const Json &o : damage["ranges"])
          again = again
                  || (o["found_by"] == "open" && o["first"] == r["first"]
                      && o["last"] == r["last"]);
      if (!again && r["text"].is_string ())
        items += "<li>" + esc (r["text"].get<std::string> ()) + "</li>\n";
    }
  // Ranges may exist without any text to show, so the test is on the lines made, not on the number
  // of ranges.
  if (items.empty ())
    return "";
  return "<section id=\"damage\"><h2>Damage</h2>\n<p>This disc is damaged:</p>\n<ul>\n" + items
         + "</ul>\n</section>\n";
}

} // namespace

// The lists go through Graphviz in memory: DOT text is parsed, laid out and rendered as SVG. A
// failure at any step leaves svg empty, which the caller takes as "no graph". What was made is
// released in reverse order: layout, graph, context.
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
              // The buffer belongs to Graphviz, so its bytes are copied before it is released. The
              // length is passed, so the copy does not depend on a final zero byte.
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
  // The prolog and document type ahead of the element belong to a standalone file and have no
  // place in the body of an HTML page. If the element is not found, the result is empty.
  return at == std::string::npos ? "" : svg.substr (at);
}

// The page text is built first, and building the track, segment and list sections writes the
// pictures on the way. Then come the preview, report.js and index.html. Each failure sets *error,
// which must not be null, and returns before the commit at the end.
bool write_html (vcdinfo_obj_t *obj, const Json &report, const std::string &dir,
                 const HtmlOptions &options, std::string *error)
{
  struct stat st;
  // An existing directory is fine, so a report can be made again in the same place. Missing parent
  // directories are not created.
  if (mkdir (dir.c_str (), 0777) != 0 && errno != EEXIST)
    {
      *error = std::string ("cannot make the directory: ") + strerror (errno);
      return false;
    }
  // EEXIST is also what mkdir gives for a plain file of that name, so the type is checked here.
  // stat follows links, so a link to a directory is accepted.
  if (stat (dir.c_str (), &st) != 0 || !S_ISDIR (st.st_mode))
    {
      *error = "not a directory";
      return false;
    }
  Output out (dir);
  // pics is handed out, so it is declared after it and is destroyed before it.
  Pictures pics (obj, out);
  const Json &disc = report["disc"];
  // The album name makes the title; a disc with an empty one is titled by its source instead.
  const std::string title = "marlo: "
                            + (disc["album"].get<std::string> ().empty ()
                                 ? report["source"].get<std::string> ()
                                 : disc["album"].get<std::string> ());
  // The policy in the head allows scripts from files beside the page but not inline, so an inline
  // script would not run; report.js is a file of its own for that reason. Styles may be inline,
  // which STYLE needs.
  std::string h =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src 'self'; "
    "style-src 'unsafe-inline'; script-src 'self'\">\n<title>"
    + esc (title) + "</title>\n<style>" + STYLE + "</style></head>\n<body>\n<h1>" + esc (title)
    + "</h1>\n";
  h += damage_summary_html (report);
  h += "<p class=\"preview\"><a href=\"preview.html\">Play the disc</a> in a preview that "
       "runs its menus as a player does.</p>\n";
  Json facts = Json::object ();
  facts["source"] = report["source"];
  facts.update (disc);
  /* in two columns: the facts of a disc are many short lines */
  Json first = Json::object (), second = Json::object ();
  // The first column takes the larger half: of 7 facts, (7 + 1) / 2 = 4 go left and 3 go right, in
  // their order.
  size_t n = 0;
  for (auto &m : facts.items ())
    (n++ < (facts.size () + 1) / 2 ? first : second)[m.key ()] = m.value ();
  std::string disc_facts = "<div class=\"columns\">" + facts_table (first) + facts_table (second)
                           + "</div>\n";
  disc_facts += "<details><summary><h3>ISO 9660</h3></summary>\n" + facts_table (report["iso9660"])
                + "</details>\n";
  // The search facts are not an object on every disc; without them the block is left out rather
  // than shown empty.
  if (report["search"].is_object ())
    disc_facts += "<details><summary><h3>Search</h3></summary>\n" + facts_table (report["search"])
                  + "</details>\n";
  h += "<section id=\"disc\"><h2>Disc</h2>\n" + disc_facts + "</section>\n";
  /* damage first, as runs of sectors: what a reader of a failing disc looks for */
  if (!report["verify"].is_null ())
    {
      h += "<section id=\"verify\"><h2>Verification</h2>\n";
      const Json &v = report["verify"];
      // The first element decides whether an array becomes a table of its own, and emptiness is
      // tested before that element is read.
      for (auto &m : v.items ())
        if (m.value ().is_array () && !m.value ().empty () && m.value ()[0].is_object ())
          h += "<h3>" + label (m.key ()) + "</h3>\n" + rows_html (m.value ());
      Json flat = Json::object ();
      // This condition is the exact opposite of the one above, so each member of the verification
      // is shown once. Numbers, texts, empty arrays and arrays of plain values end up here.
      for (auto &m : v.items ())
        if (!m.value ().is_array () || m.value ().empty () || !m.value ()[0].is_object ())
          flat[m.key ()] = m.value ();
      h += facts_table (flat) + "</section>\n";
    }
  h += tracks_html (report, pics);
  h += section_html ("entries", "Entry points", report["entries"].size (),
                     rows_html (report["entries"]));
  h += segments_html (report, pics);
  h += lists_html (report, pics);
  h += section_html ("files", "Files", report["files"].size (), rows_html (report["files"]));
  h += "<footer><p>Made by marlo from " + esc (report["source"].get<std::string> ())
       + ".</p></footer>\n";
  h += "<script src=\"report.js\"></script>\n</body></html>\n";
  // A false from pics.write just leaves a cell or a menu without its picture, so failures to write
  // are asked for here. The question must come after the track, segment and list sections, which
  // do the writing.
  if (pics.failed ())
    {
      *error = "cannot write a picture";
      return false;
    }
  // The preview is given the files already made for the page, so this too has to follow the three
  // sections that write pictures.
  PreviewPictures shown;
  shown.files = pics.files ();
  // Aspects are gathered for every track and segment, including the continuing segments that have
  // no row in the page.
  for (const char *section : { "tracks", "segments" })
    for (const Json &item : report[section])
      shown.aspects[item["id"].get<std::string> ()] = pics.aspect (item["id"].get<std::string> ());
  // The preview gets its file names from the same stage call, so its files belong to the same
  // commit as the page. It sets *error itself when it fails.
  if (!write_preview (
        obj, report, dir, options.preview, shown,
        [&] (const std::string &name) { return out.stage (name); }, error))
    return false;
  {
    FILE *js = fopen (out.stage ("report.js").c_str (), "wb");
    const size_t n = strlen (REPORT_JS);
    const bool written = js && fwrite (REPORT_JS, 1, n, js) == n;
    // fclose stands before the test of written, so the file is closed even after a short write.
    // Its result counts as well, because buffered data may fail to reach the disk only at that
    // point.
    if (!js || fclose (js) != 0 || !written)
      {
        *error = "cannot write report.js";
        return false;
      }
  }
  const std::string page = out.stage ("index.html");
  FILE *f = fopen (page.c_str (), "wb");
  if (!f)
    {
      *error = std::string ("cannot write index.html: ") + strerror (errno);
      return false;
    }
  // The length comes from the string, so a zero byte in the text would not cut the page short. As
  // with report.js, the file is closed before a short write is reported.
  const bool written = fwrite (h.data (), 1, h.size (), f) == h.size ();
  if (fclose (f) != 0 || !written)
    {
      *error = "cannot write index.html";
      return false;
    }
  // This must stay the last step: by now every file of the report has been staged, written and
  // closed.
  return out.commit (error);
}

} // namespace marlo
