/* marlo run as a program on images built here: its sections, its exit
   status and one-line errors, --json that the schema accepts on every disc
   type with the same facts as the text, --dot that renders, and the HTML
   report. */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures/scratch_dir.h"
#include "fixtures/vcd_disc.h"
#include "info.h"
#include "mpeg_stream.h"
#include "report.h"
#include "stream_stdio.h"
#include "support.h"

namespace {

using fixture::Bytes;
using Json = nlohmann::json;

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string slurp (const std::string &path)
{
  std::ifstream f (path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf ();
  return s.str ();
}

std::string shell_quoted (const std::string &s)
{
  std::string q = "'";
  for (char c : s)
    q += c == '\'' ? std::string ("'\\''") : std::string (1, c);
  return q + "'";
}

const std::string MARLO = std::string (STRAND_BUILD_DIR) + "/frontends/cli/marlo";

/* Runs a shell command line; standard output and error apart. */
Outcome run (const std::string &command)
{
  static int runs = 0;
  const std::string base = fixture::temp_base ("marlo_run_" + std::to_string (getpid ()) + "_"
                                               + std::to_string (runs++));
  Outcome r;
  int rc = system ((command + " >" + base + ".out 2>" + base + ".err").c_str ());
  r.status = WIFEXITED (rc) ? WEXITSTATUS (rc) : -1;
  r.out = slurp (base + ".out");
  r.err = slurp (base + ".err");
  return r;
}

Outcome marlo (const std::string &args) { return run (shell_quoted (MARLO) + " " + args); }

/* A VCD 2.0 with a play list, a selection list with its areas in the
   extended PSD, an end list and a segment still. */
std::string pbc_image (const std::string &name)
{
  fixture::VcdDisc disc ("VIDEO_CD", 2, 0, 600);
  disc.set_segments (300, { 0x04 });
  disc.image.add_file ("SEGMENT/ITEM0001.MPG;1", 300, 20 * 2048);
  fixture::put_be16 (disc.info, 52, 3);
  disc.info[51] = 8;
  Bytes psd (2048, 0);
  /* LID 1 @0: play list of track 1, next LID 2 */
  const Bytes play = { 0x10, 1, 0, 1, 0xFF, 0xFF, 0, 3, 0, 3, 0, 0, 5, 255, 0, 2 };
  /* LID 2 @3: selection list of the still, selections 1 -> LID 1, 2 -> end */
  const Bytes sel = { 0x18, 0, 2, 1, 0,  2, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0,
                      0,    0, 0, 6, 10, 3, 0x03, 0xE8, 0,    0,    0, 6 };
  const Bytes end = { 0x1F, 0, 0, 0, 0, 0, 0, 0 };
  std::copy (play.begin (), play.end (), psd.begin ());
  std::copy (sel.begin (), sel.end (), psd.begin () + 24);
  std::copy (end.begin (), end.end (), psd.begin () + 48);
  fixture::put_be32 (disc.info, 44, 56);
  Bytes lot (65536, 0xFF);
  fixture::put_be16 (lot, 0, 0);
  fixture::put_be16 (lot, 2, 0);
  fixture::put_be16 (lot, 4, 3);
  disc.image.put (152, lot);
  disc.image.put (184, psd);
  /* the extended PSD: the selection list with areas */
  Bytes psd_x (2048, 0);
  Bytes sel_x (36 + 6 * 2, 0);
  std::copy (sel.begin (), sel.end (), sel_x.begin ());
  sel_x[0] = 0x1A;
  const Bytes areas = { 0, 0, 127, 255, 128, 0, 255, 255 };
  std::copy (areas.begin (), areas.end (), sel_x.begin () + 40);
  fixture::put_be16 (sel_x, 22, 9); /* the end list moves to 72 */
  fixture::put_be16 (sel_x, 14, 9);
  std::copy (play.begin (), play.end (), psd_x.begin ());
  std::copy (sel_x.begin (), sel_x.end (), psd_x.begin () + 24);
  std::copy (end.begin (), end.end (), psd_x.begin () + 72);
  disc.image.put (400, psd_x);
  disc.image.add_file ("EXT/PSD_X.VCD;1", 400, 80);
  disc.image.put (420, lot);
  disc.image.add_file ("EXT/LOT_X.VCD;1", 420, 65536);
  return disc.write (fixture::temp_base (name));
}

TEST (Marlo, ShowsEverySectionOfAPbcDisc)
{
  std::string cue = pbc_image ("marlo_pbc");
  Outcome r = marlo ("-i " + shell_quoted (cue));
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  for (const char *text : { "type                       vcd2.0",
                            "type name                  VCD 2.0",
                            "iso9660",
                            "volume id       TESTDISC",
                            "publisher id    PUBLISHER",
                            "\nentries\n",
                            "\nsegments\n  segment 1\n",
                            "declared video      NTSC still",
                            "\nplayback control\n  list 1\n",
                            "kind             play\n",
                            "items            track 1\n",
                            "next             list 2\n",
                            "item           segment 1\n",
                            "timeout wait   10 s\n",
                            "loop count     3\n",
                            "\nextended playback control\n",
                            "kind                extended selection\n",
                            "key areas previous  -\n",
                            "1       list 1  [  0,  0] - [127,255]\n",
                            "kind    end\n" })
    EXPECT_NE (r.out.find (text), std::string::npos) << text << "\n" << r.out;
  Outcome same = marlo ("--info=" + shell_quoted (cue));
  EXPECT_EQ (same.out, r.out);
}

/* Typed data: links are list ids, items are item ids, waits are numbers. */
TEST (Marlo, JsonIsData)
{
  std::string cue = pbc_image ("marlo_json");
  Outcome r = marlo ("--json -i " + shell_quoted (cue));
  ASSERT_EQ (r.status, 0) << r.err;
  const Json doc = Json::parse (r.out);
  EXPECT_EQ (doc["schema_version"], 1);
  EXPECT_EQ (doc["disc"]["type"], "vcd2.0");
  EXPECT_EQ (doc["disc"]["extended_playback_control"], true);
  const Json &lists = doc["playback_control"]["lists"];
  ASSERT_EQ (lists.size (), 3u);
  EXPECT_EQ (lists[0]["id"], "list-1");
  EXPECT_EQ (lists[0]["kind"], "play");
  EXPECT_EQ (lists[0]["play"]["items"], Json::array ({ "track-1" }));
  EXPECT_EQ (lists[0]["play"]["next"], "list-2");
  EXPECT_EQ (lists[0]["play"]["previous"], nullptr);
  EXPECT_EQ (lists[0]["play"]["wait"], 5);
  EXPECT_EQ (lists[0]["play"]["auto_pause_wait_forever"], true);
  const Json &sel = lists[1]["selection"];
  EXPECT_EQ (sel["item"], "segment-1");
  EXPECT_EQ (sel["timeout_wait"], 10);
  EXPECT_EQ (sel["loop_count"], 3);
  EXPECT_EQ (sel["return"], "list-1");
  EXPECT_EQ (sel["selections"][1]["target"], "list-3");
  EXPECT_EQ (lists[2]["kind"], "end");
  const Json &ext = doc["playback_control"]["extended_lists"][1]["selection"];
  EXPECT_EQ (ext["selections"][0]["area"],
             Json ({ { "x1", 0 }, { "y1", 0 }, { "x2", 127 }, { "y2", 255 } }));
  EXPECT_EQ (ext["key_areas"]["previous"], nullptr);
  EXPECT_EQ (doc["search"], nullptr);
  EXPECT_EQ (doc["verify"], nullptr);
}

TEST (Marlo, DotRenders)
{
  std::string cue = pbc_image ("marlo_dot");
  Outcome graph = marlo ("--dot -i " + shell_quoted (cue));
  EXPECT_EQ (graph.status, 0);
  EXPECT_NE (graph.out.find ("\"list-1\" -> \"list-2\" [label=\"next\"]"), std::string::npos)
    << graph.out;
  EXPECT_NE (graph.out.find ("\"x-list-2\" -> \"x-list-1\" [label=\"1\"]"), std::string::npos)
    << graph.out;
  EXPECT_NE (graph.out.find ("\"segment-1\" [shape=note, label=\"segment 1\"]"), std::string::npos)
    << graph.out;
  /* a list's name and kind on two lines, not a backslash and an n */
  EXPECT_NE (graph.out.find ("\"list-1\" [label=\"list 1\\nplay\"]"), std::string::npos)
    << graph.out;
  Outcome r = marlo ("--dot -i " + shell_quoted (cue) + " | dot -Tsvg");
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("<svg"), std::string::npos);
  EXPECT_NE (r.out.find (">list 1</text>"), std::string::npos) << r.out;
  EXPECT_EQ (r.out.find ("\\n"), std::string::npos) << r.out;
}

struct FailCase {
  const char *what;
  std::string args;
  const char *line; /* the one line on standard error */
};

TEST (Marlo, OneClearLineAndStatus1)
{
  fixture::DiscImage iso (300);
  iso.add_file ("README.TXT;1", 200, 10);
  const std::string plain = iso.write (fixture::temp_base ("marlo_plain"));
  const std::string missing = fixture::temp_base ("marlo_missing.cue");
  const FailCase cases[] = {
    { "no Video CD", "-i " + shell_quoted (plain),
      "marlo: warning: INFO.SVD: signature not found\nmarlo: " },
    { "missing image", "-i " + shell_quoted (missing), "marlo: " },
    { "unknown option", "--frobnicate",
      "marlo: unrecognized option '--frobnicate' (see 'marlo --help')\n" },
    { "no source option", "", "marlo: nothing to do: give -i SOURCE (see 'marlo --help')\n" },
  };
  for (const FailCase &c : cases)
    {
      Outcome r = marlo (c.args);
      EXPECT_EQ (r.status, 1) << c.what;
      EXPECT_EQ (r.err.compare (0, strlen (c.line), c.line), 0) << c.what << ": " << r.err;
      EXPECT_EQ (r.out, "") << c.what;
    }
  EXPECT_EQ (marlo ("-i " + shell_quoted (plain)).err,
             "marlo: warning: INFO.SVD: signature not found\nmarlo: " + plain
               + ": unknown ID encountered -- maybe not a proper (S)VCD?\n");
  EXPECT_EQ (marlo ("-i " + shell_quoted (missing)).err,
             "marlo: " + missing + ": cannot be opened or read\n");
}

TEST (Marlo, HelpAndVersion)
{
  for (const char *option : { "--help", "-h" })
    {
      Outcome help = marlo (option);
      EXPECT_EQ (help.status, 0) << option;
      EXPECT_EQ (help.out.rfind ("Usage: marlo", 0), 0u) << option;
      for (const char *opt : { "--info", "--json", "--dot", "--html=DIR", "--verbose", "--version",
                               "-V", "track-N", "Example" })
        EXPECT_NE (help.out.find (opt), std::string::npos) << opt;
    }
  for (const char *option : { "--version", "-V" })
    {
      Outcome version = marlo (option);
      EXPECT_EQ (version.status, 0) << option;
      EXPECT_NE (version.out.find ("marlo"), std::string::npos) << option;
    }
}

/* An SVCD as orvalen writes it: its TRACKS.SVD and SEARCH.DAT summary. */
TEST (Marlo, SvcdWrittenByOrvalen)
{
  const std::string orvalen = std::string (STRAND_BUILD_DIR) + "/frontends/cli/orvalen";
  const std::string base = fixture::temp_base ("marlo_orvalen");
  Outcome made = run (shell_quoted (orvalen) + " -q -t svcd -o " + shell_quoted (base)
                      + " --entry=1:1 " + shell_quoted (test_data ("svcd_pal.mpg")));
  ASSERT_EQ (made.status, 0) << made.err;
  Outcome r = marlo ("-i " + shell_quoted (base + ".cue"));
  EXPECT_EQ (r.status, 0) << r.err;
  for (const char *text :
       { "type                       svcd", "type name                  SVCD",
         "\nsearch\n  scan points  4\n  interval     0.5 s\n", "duration               00:01.99",
         "declared playing time  00:01.97", "declared audio         1 stream",
         "audio                  stream 1: mp2 44100 Hz 224 kbit/s mono",
         "video                  mpeg2 480x576 25 fps pal",
         "entry  track    lsn  msf       sectors  time" })
    EXPECT_NE (r.out.find (text), std::string::npos) << text << "\n" << r.out;
}

/* Warnings about the disc are shown and the listing goes on. */
TEST (Marlo, BrokenPlaybackControlIsListedWithWarnings)
{
  fixture::VcdDisc disc ("VIDEO_CD", 2, 0, 400);
  fixture::put_be32 (disc.info, 44, 16);
  disc.info[51] = 8;
  Bytes lot (65536, 0xFF);
  fixture::put_be16 (lot, 0, 0);
  fixture::put_be16 (lot, 2, 0);
  disc.image.put (152, lot);
  /* a play list whose next link points far past the PSD */
  const Bytes play = { 0x10, 0, 0, 1, 0xFF, 0xFF, 0x40, 0x00, 0xFF, 0xFF, 0, 0, 0, 0 };
  disc.image.put (184, play);
  Outcome r = marlo ("-i " + shell_quoted (disc.write (fixture::temp_base ("marlo_broken"))));
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.err, "marlo: warning: psd offset out of range (131072 >= 16)\n");
  EXPECT_NE (r.out.find ("    next             -\n"), std::string::npos) << r.out;
}

/* ---- images of every disc type, made by the programs themselves ---- */

const std::string ORVALEN = std::string (STRAND_BUILD_DIR) + "/frontends/cli/orvalen";
const std::string TENNICK = std::string (STRAND_BUILD_DIR) + "/frontends/xml/tennick";
const std::string SCHEMA = std::string (STRAND_BUILD_DIR) + "/frontends/cli/marlo.schema.json";

/* orvalen's image of `args' under a name of its own; its cue sheet. */
std::string authored (const std::string &name, const std::string &args)
{
  const std::string base = fixture::temp_base (name);
  Outcome made = run (shell_quoted (ORVALEN) + " -q -o " + shell_quoted (base) + " " + args);
  EXPECT_EQ (made.status, 0) << name << ": " << made.err;
  return base + ".cue";
}

/* A VCD 2.0 menu as tennick builds it from marlo_menu.xml: the still
   (352x240) with two selection areas, each leading to a play list of one
   track. */
std::string menu_image ()
{
  static std::string cue;
  if (!cue.empty ())
    return cue;
  const std::string base = fixture::temp_base ("marlo_menu");
  Outcome made = run (shell_quoted (TENNICK) + " -q --build "
                      + shell_quoted (test_data ("marlo_menu.xml")) + " -o " + shell_quoted (base));
  EXPECT_EQ (made.status, 0) << made.err;
  cue = base + ".cue";
  return cue;
}

struct DiscCase {
  const char *name;
  std::string cue;
};

std::vector<DiscCase> every_disc_type ()
{
  static std::vector<DiscCase> cases;
  if (!cases.empty ())
    return cases;
  const std::string ntsc = shell_quoted (test_data ("vcd_ntsc.mpg"));
  const std::string pal = shell_quoted (test_data ("svcd_pal.mpg"));
  const std::string still = shell_quoted (test_data ("still.mpg"));
  cases = {
    { "vcd1.1", authored ("marlo_vcd11", "-t vcd11 --entry=1:1 " + ntsc) },
    { "vcd2.0 with a still",
      authored ("marlo_vcd2", "-t vcd2 --segment=" + still + " " + ntsc + " " + ntsc) },
    { "svcd", authored ("marlo_svcd", "-t svcd --entry=1:1 " + pal) },
    { "hqvcd", authored ("marlo_hqvcd", "-t hqvcd " + pal) },
    { "vcd2.0 menu", menu_image () },
    { "hand-made pbc", pbc_image ("marlo_schema_pbc") },
  };
  return cases;
}

Json json_of (const std::string &cue)
{
  Outcome r = marlo ("--json " + shell_quoted (cue));
  EXPECT_EQ (r.status, 0) << r.err;
  return r.status == 0 ? Json::parse (r.out) : Json ();
}

/* Every document validates against the schema (Debian's
   python3-jsonschema), and the disc types share their keys. */
TEST (Marlo, JsonOfEveryDiscTypeValidates)
{
  const std::string check =
    "/usr/bin/python3 -c 'import json, sys, jsonschema; "
    "jsonschema.Draft202012Validator(json.load(open(sys.argv[1]))).validate(json.load(sys.stdin))' "
    + shell_quoted (SCHEMA);
  Json first;
  for (const DiscCase &c : every_disc_type ())
    {
      Outcome r = marlo ("--json " + shell_quoted (c.cue) + " | " + check);
      EXPECT_EQ (r.status, 0) << c.name << ": " << r.err;
      const Json doc = json_of (c.cue);
      if (first.is_null ())
        first = doc;
      for (const char *section : { "", "disc", "iso9660" })
        {
          const Json &a = *section ? first[section] : first, &b = *section ? doc[section] : doc;
          std::vector<std::string> ka, kb;
          for (auto &m : a.items ())
            ka.push_back (m.key ());
          for (auto &m : b.items ())
            kb.push_back (m.key ());
          EXPECT_EQ (ka, kb) << c.name << " " << section;
        }
    }
  /* A document that breaks the schema is caught: the check checks. */
  Outcome bad = run ("echo '{\"schema_version\": 1}' | " + check);
  EXPECT_NE (bad.status, 0);
}

/* The library's report of an opened disc is the document marlo --json
   prints, byte for byte, on every disc type; on one line it is the same
   data. */
TEST (Marlo, LibraryReportIsWhatJsonPrints)
{
  for (const DiscCase &c : every_disc_type ())
    {
      vcdinfo_obj_t *obj = nullptr;
      char *source = strdup (c.cue.c_str ());
      ASSERT_EQ (vcdinfo_open (&obj, &source, DRIVER_BINCUE, nullptr), VCDINFO_OPEN_FOUND)
        << c.name;
      char *pretty = vcd_report_json (obj, c.cue.c_str (), 2);
      char *line = vcd_report_json (obj, c.cue.c_str (), -1);
      vcdinfo_close (obj);
      free (source);
      ASSERT_TRUE (pretty && line) << c.name;
      Outcome r = marlo ("--json " + shell_quoted (c.cue));
      EXPECT_EQ (r.status, 0) << c.name << ": " << r.err;
      EXPECT_EQ (r.out, std::string (pretty) + "\n") << c.name;
      EXPECT_EQ (std::string (line).find ('\n'), std::string::npos) << c.name;
      EXPECT_EQ (Json::parse (line), Json::parse (pretty)) << c.name;
      free (pretty);
      free (line);
    }
  /* no verification, no damage document */
  EXPECT_EQ (vcd_report_damage_json (nullptr, 2), nullptr);
}

std::string minutes (double s)
{
  char buf[32];
  snprintf (buf, sizeof buf, "%02d:%05.2f", int (s) / 60, s - (int (s) / 60) * 60);
  return buf;
}

/* The playing time of a stream file as the library's scanner finds it. */
double scanned_playing_time (const std::string &path)
{
  VcdMpegSource *src = vcd_mpeg_source_new (vcd_stdio_source_new (path.c_str ()));
  vcd_mpeg_source_scan (src, true, false, nullptr, nullptr);
  const double t = vcd_mpeg_source_get_info (src)->playing_time;
  vcd_mpeg_source_destroy (src, true);
  return t;
}

/* Durations come from the streams' timestamps (within a frame of the
   source file's), a still is 352x240, formats are the streams' own; the
   text shows the same facts. */
TEST (Marlo, StreamFactsInJsonAndText)
{
  const std::string cue = every_disc_type ()[1].cue;
  const Json doc = json_of (cue);
  const std::string text = marlo (shell_quoted (cue)).out;
  const double expected = scanned_playing_time (test_data ("vcd_ntsc.mpg"));
  ASSERT_EQ (doc["tracks"].size (), 2u);
  for (const Json &t : doc["tracks"])
    {
      ASSERT_TRUE (t["duration"].is_number ()) << t.dump ();
      EXPECT_NEAR (t["duration"].get<double> (), expected, 1.001 / 29.97) << t["id"];
      EXPECT_EQ (t["video"]["codec"], "mpeg1");
      EXPECT_EQ (t["video"]["width"], 352);
      EXPECT_EQ (t["video"]["height"], 240);
      EXPECT_EQ (t["video"]["norm"], "ntsc");
      ASSERT_EQ (t["audio"].size (), 1u);
      EXPECT_EQ (t["audio"][0]["codec"], "mp2");
      EXPECT_EQ (t["audio"][0]["sample_rate"], 44100);
      const std::string block = t["id"] == "track-1" ? "track 1\n" : "track 2\n";
      const size_t at = text.find (block);
      ASSERT_NE (at, std::string::npos) << text;
      const std::string part = text.substr (at, text.find ("\n\n", at) - at);
      for (const std::string &fact :
           { "duration               " + minutes (t["duration"].get<double> ()),
             "sectors                " + t["sectors"].dump (),
             std::string ("video                  mpeg1 352x240 29.97 fps ntsc"),
             std::string ("audio                  stream 1: mp2 44100 Hz") })
        EXPECT_NE (part.find (fact), std::string::npos) << fact << "\n" << part;
    }
  ASSERT_EQ (doc["segments"].size (), 1u);
  const Json &still = doc["segments"][0];
  EXPECT_EQ (still["id"], "segment-1");
  EXPECT_EQ (still["kind"], "still");
  EXPECT_EQ (still["video"]["width"], 352);
  EXPECT_EQ (still["video"]["height"], 240);
  EXPECT_NE (text.find ("    kind                still\n"), std::string::npos) << text;
  EXPECT_NE (text.find ("    video               mpeg1 352x240 29.97 fps ntsc\n"),
             std::string::npos)
    << text;
  /* The file list holds the files with their sizes and sectors. */
  bool segment_file = false;
  for (const Json &f : doc["files"])
    if (f["path"] == "/SEGMENT/ITEM0001.DAT")
      {
        segment_file = true;
        EXPECT_EQ (f["form"], 2);
        EXPECT_EQ (f["sectors"], still["sectors"]);
      }
  EXPECT_TRUE (segment_file) << doc["files"].dump ();
  EXPECT_NE (text.find ("/SEGMENT/ITEM0001.DAT"), std::string::npos);
}

/* Entries know where they start in their track, in seconds. */
TEST (Marlo, EntryTimesFromTimestamps)
{
  const Json doc = json_of (every_disc_type ()[0].cue);
  ASSERT_EQ (doc["entries"].size (), 2u);
  EXPECT_EQ (doc["entries"][0]["track"], "track-1");
  EXPECT_NEAR (doc["entries"][0]["time"].get<double> (), 0, 0.05);
  EXPECT_NEAR (doc["entries"][1]["time"].get<double> (), 1, 0.6);
  EXPECT_EQ (doc["tracks"][0]["entries"], Json::array ({ "entry-1", "entry-2" }));
}

bool is_png (const std::string &path)
{
  return slurp (path).compare (0, 8, "\x89PNG\r\n\x1a\n") == 0;
}

/* The report of the menu: the menu picture with its areas, the thumbnails,
   the still, the graph as inline SVG; nothing that needs a network. */
TEST (Marlo, HtmlReportOfAMenu)
{
  if (!STRAND_WITH_MEDIA)
    GTEST_SKIP () << "a build without libstrand-media has no HTML report";
  fixture::ScratchDir scratch;
  const std::string dir = scratch.path ("report");
  Outcome r = marlo ("--html=" + shell_quoted (dir) + " " + shell_quoted (menu_image ()));
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out, "");
  const std::string page = slurp (dir + "/index.html");
  for (const char *text :
       { "<!DOCTYPE html>", "<svg", "list 1", "src=\"list-1.png\"", "src=\"track-1.png\"",
         "src=\"track-2.png\"", "src=\"segment-1.png\"", "mpeg1 352&times;240" })
    EXPECT_NE (page.find (text), std::string::npos) << text;
  for (const char *file :
       { "index.html", "list-1.png", "track-1.png", "track-2.png", "segment-1.png" })
    EXPECT_TRUE (file == std::string ("index.html") || is_png (dir + "/" + file)) << file;
  for (const char *outside : { "src=\"http", "href=\"http", "url(", "<script>" })
    EXPECT_EQ (page.find (outside), std::string::npos) << outside;
  /* its one script is beside it (menus one page at a time, the graph's zoom) */
  EXPECT_NE (page.find ("<script src=\"report.js\"></script>"), std::string::npos);
  EXPECT_FALSE (slurp (dir + "/report.js").empty ());
  /* the preview: the page, its scripts, the disc's report inside it, and a
     WebM of each track */
  const std::string preview = slurp (dir + "/preview.html");
  for (const char *text : { "<script type=\"application/json\" id=\"disc\">", "\"list-1\"",
                            "\"track-2.webm\"", "<ol id=\"trace\">", "src=\"player.js\"" })
    EXPECT_NE (preview.find (text), std::string::npos) << text;
  for (const char *file :
       { "player.js", "preview.js", "preview.css", "track-1.webm", "track-2.webm" })
    EXPECT_FALSE (slurp (dir + "/" + file).empty ()) << file;
  /* The graph names its nodes by list id. */
  EXPECT_NE (page.find ("<title>list&#45;1</title>"), std::string::npos);
}

/* A copy of the menu image in `scratch' with a byte flipped in `sector'
   (inside the second track); its cue sheet. */
std::string damaged_menu (fixture::ScratchDir &scratch, size_t sector)
{
  const std::string cue = menu_image ();
  const std::string bin = cue.substr (0, cue.size () - 4) + ".bin";
  const std::string name = bin.substr (bin.rfind ('/') + 1);
  std::string image = slurp (bin);
  EXPECT_GT (image.size (), (sector + 1) * 2352);
  if (image.size () > (sector + 1) * 2352)
    image[sector * 2352 + 1000] ^= 0x55;
  std::ofstream (scratch.path (name), std::ios::binary) << image;
  /* libcdio finds the BIN by the cue sheet's own name */
  const std::string copy = scratch.path (name.substr (0, name.size () - 4) + ".cue");
  std::ofstream (copy) << slurp (cue);
  return copy;
}

/* With --verify the report shows the damage map: a flipped byte in a
   track's sector is found and named; the status is the verifier's. */
TEST (Marlo, HtmlWithVerifyShowsTheDamage)
{
  if (!STRAND_WITH_MEDIA)
    GTEST_SKIP () << "a build without libstrand-media has no HTML report";
  fixture::ScratchDir scratch;
  const size_t sector = 1200;
  const std::string copy = damaged_menu (scratch, sector);
  const std::string dir = scratch.path ("report");
  Outcome r = marlo ("--html=" + shell_quoted (dir) + " --verify " + shell_quoted (copy));
  ASSERT_EQ (r.status, 1) << r.err;
  const std::string page = slurp (dir + "/index.html");
  EXPECT_NE (page.find ("<h2>Verification</h2>"), std::string::npos);
  EXPECT_NE (page.find ("<td>" + std::to_string (sector) + "</td>"), std::string::npos)
    << page.substr (page.find ("Verification"));
  /* Without --html, --verify stays its own command. */
  Outcome plain = marlo ("--verify " + shell_quoted (copy));
  EXPECT_EQ (plain.status, 1);
}

/* The page opens with what is damaged, in plain words and by runs: what
   the reader found in the control data (also without --verify) and what a
   verification found; nothing on a sound disc. */
TEST (Marlo, HtmlSaysWhatIsDamagedFirst)
{
  if (!STRAND_WITH_MEDIA)
    GTEST_SKIP () << "a build without libstrand-media has no HTML report";
  fixture::ScratchDir sound, entries, track;
  struct Case {
    const char *what;
    std::string cue, options;
    int status;
    std::vector<std::string> lines; /* of the summary, in order; none: no summary */
  } cases[] = {
    { "sound", menu_image (), "", 0, {} },
    { "ENTRIES, mended as read",
      damaged_menu (entries, 151),
      "",
      1,
      { "the chapter list (ENTRIES) was damaged and is mended by its parity "
        "(/VCD/ENTRIES.VCD;1, sector 151)" } },
    { "a track's sector, verified",
      damaged_menu (track, 1200),
      " --verify",
      1,
      { "track 2 from " } },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      fixture::ScratchDir out;
      const std::string dir = out.path ("report");
      Outcome r = marlo ("--html=" + shell_quoted (dir) + c.options + " " + shell_quoted (c.cue));
      EXPECT_EQ (r.status, c.status) << r.err;
      const std::string page = slurp (dir + "/index.html");
      const size_t summary = page.find ("<section id=\"damage\">");
      if (c.lines.empty ())
        {
          EXPECT_EQ (summary, std::string::npos);
          continue;
        }
      ASSERT_NE (summary, std::string::npos) << page.substr (0, 2000);
      const size_t end = page.find ("</section>", summary);
      const std::string shown = page.substr (summary, end - summary);
      /* above everything else the page says about the disc */
      EXPECT_LT (end, page.find ("<h2>Disc</h2>"));
      size_t at = 0;
      for (const std::string &line : c.lines)
        {
          at = shown.find ("<li>" + line, at);
          EXPECT_NE (at, std::string::npos) << line << "\n" << shown;
        }
      /* a line a run, however many sectors it holds */
      size_t items = 0;
      for (size_t i = shown.find ("<li>"); i != std::string::npos; i = shown.find ("<li>", i + 1))
        items++;
      EXPECT_EQ (items, c.lines.size ()) << shown;
    }
}

/* -i with --verify: the whole report with the damage map in "verify"
   (JSON, valid by the schema) or the verifier's summary after the text;
   exit 0 clean, 1 damaged, 2 unreadable.  Without -i, --verify is the
   verifier's own command as before. */
TEST (Marlo, ReportWithVerifyHoldsTheDamageMap)
{
  fixture::ScratchDir scratch;
  const size_t sector = 1200;
  const std::string copy = damaged_menu (scratch, sector);
  const std::string check =
    "/usr/bin/python3 -c 'import json, sys, jsonschema; "
    "jsonschema.Draft202012Validator(json.load(open(sys.argv[1]))).validate(json.load(sys.stdin))' "
    + shell_quoted (SCHEMA) + " < ";
  struct Case {
    const char *what;
    std::string cue;
    int status;
    size_t bad;
  } cases[] = { { "clean", menu_image (), 0, 0 }, { "damaged", copy, 1, 1 } };
  for (const Case &c : cases)
    {
      Outcome r = marlo ("-i " + shell_quoted (c.cue) + " --json --verify");
      ASSERT_EQ (r.status, c.status) << c.what << ": " << r.err;
      EXPECT_EQ (r.err, "") << c.what;
      const std::string saved = scratch.path (std::string (c.what) + ".json");
      std::ofstream (saved) << r.out;
      Outcome valid = run (check + shell_quoted (saved));
      EXPECT_EQ (valid.status, 0) << c.what << ": " << valid.err;
      Json doc = Json::parse (r.out);
      const Json map = doc["verify"];
      ASSERT_TRUE (map.is_object ()) << c.what;
      ASSERT_EQ (map["damaged_ranges"].size (), c.bad) << c.what << ": " << map.dump ();
      if (c.bad)
        {
          EXPECT_EQ (map["damaged_ranges"][0]["first"], sector);
          EXPECT_EQ (map["damaged_ranges"][0]["count"], 1);
          EXPECT_EQ (map["damaged_ranges"][0]["hit"], "sequence");
          EXPECT_EQ (map["damaged_ranges"][0]["number"], 2);
        }
      /* the damage section: the verification's run, named in plain words */
      const Json ranges = doc["damage"]["ranges"];
      ASSERT_EQ (ranges.size (), c.bad) << c.what << ": " << doc["damage"].dump ();
      if (c.bad)
        {
          EXPECT_EQ (ranges[0]["found_by"], "verify");
          EXPECT_EQ (ranges[0]["item"], "track 2");
          EXPECT_EQ (ranges[0]["id"], "track-2");
          EXPECT_EQ (ranges[0]["first"], sector);
          EXPECT_EQ (ranges[0]["last"], sector);
          EXPECT_EQ (ranges[0]["faults"], Json::parse (R"(["EDC"])"));
          EXPECT_EQ (ranges[0]["text"].get<std::string> ().rfind ("track 2 from ", 0), 0u)
            << ranges[0]["text"];
        }
      /* the rest is the report marlo --json gives */
      doc["verify"] = nullptr;
      doc["damage"]["ranges"] = Json::array ();
      EXPECT_EQ (doc, json_of (c.cue)) << c.what;
      /* text: the report, then the verifier's summary */
      Outcome text = marlo ("-i " + shell_quoted (c.cue) + " --verify");
      EXPECT_EQ (text.status, c.status) << c.what;
      EXPECT_EQ (text.out, marlo (shell_quoted (c.cue)).out + "\n"
                             + marlo ("--verify -q " + shell_quoted (c.cue)).out)
        << c.what;
    }
  /* the verifier's own document without -i */
  const Json own = Json::parse (marlo ("--verify " + shell_quoted (copy) + " --json").out);
  EXPECT_TRUE (own.contains ("damaged_ranges") && !own.contains ("schema_version")) << own.dump ();

  const std::string missing = scratch.path ("missing.cue");
  Outcome gone = marlo ("--info=" + shell_quoted (missing) + " --json --verify");
  EXPECT_EQ (gone.status, 2);
  EXPECT_EQ (gone.out, "");
  EXPECT_EQ (gone.err, "marlo: " + missing + ": cannot be opened or read\n");
  Outcome dot = marlo ("-i " + shell_quoted (copy) + " --dot --verify");
  EXPECT_EQ (dot.status, 1);
  EXPECT_EQ (dot.out, "");
  EXPECT_EQ (dot.err.compare (0, 12, "marlo: --dot"), 0) << dot.err;

  /* A listing that cannot be written is no verdict on the disc: 2 with
     --verify (1 would say "damaged"), 1 for the report alone. */
  if (access ("/dev/full", W_OK) == 0)
    {
      const std::pair<std::string, int> full[] = {
        { "-i " + shell_quoted (menu_image ()) + " --json --verify", 2 },
        { "--verify=" + shell_quoted (menu_image ()) + " --json", 2 },
        { "-i " + shell_quoted (menu_image ()) + " --json", 1 },
      };
      for (const auto &[args, status] : full)
        {
          Outcome r = run ("(" + shell_quoted (MARLO) + " " + args + " >/dev/full)");
          EXPECT_EQ (r.status, status) << args;
          EXPECT_NE (r.err.find ("marlo: cannot write the listing"), std::string::npos) << r.err;
        }
    }
}

TEST (Marlo, HtmlRefusals)
{
  fixture::ScratchDir scratch;
  const std::string file = scratch.path ("file");
  std::ofstream (file) << "x";
  const FailCase cases[] = {
    { "not a directory", "--html=" + shell_quoted (file) + " " + shell_quoted (menu_image ()),
      "marlo: " },
    { "with --json", "--json --html=x " + shell_quoted (menu_image ()),
      "marlo: --json, --dot and --html exclude each other (see 'marlo --help')\n" },
    { "empty name", "--html= " + shell_quoted (menu_image ()),
      "marlo: --html needs a directory name" },
    { "unknown preview", "--html=x --preview=fast " + shell_quoted (menu_image ()),
      "marlo: --preview takes video, stills, none or auto" },
    { "preview without html", "--preview=none -i " + shell_quoted (menu_image ()),
      "marlo: --preview goes with --html" },
  };
  for (const FailCase &c : cases)
    {
      Outcome r = marlo (c.args);
      EXPECT_EQ (r.status, 1) << c.what;
      EXPECT_EQ (r.err.compare (0, strlen (c.line), c.line), 0) << c.what << ": " << r.err;
      EXPECT_EQ (r.out, "") << c.what;
    }
  EXPECT_EQ (slurp (file), "x");
}

} // namespace
