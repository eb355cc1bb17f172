/* marlo run as a program on images built here: its sections, its exit
   status and one-line errors, --json that parses and --dot that renders. */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/vcd_disc.h"
#include "support.h"

namespace {

using fixture::Bytes;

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
  const std::string base =
    fixture::temp_base ("marlo_run_" + std::to_string (getpid ()) + "_" + std::to_string (runs++));
  Outcome r;
  int rc = system ((command + " >" + base + ".out 2>" + base + ".err").c_str ());
  r.status = WIFEXITED (rc) ? WEXITSTATUS (rc) : -1;
  r.out = slurp (base + ".out");
  r.err = slurp (base + ".err");
  return r;
}

Outcome marlo (const std::string &args)
{
  return run (shell_quoted (MARLO) + " " + args);
}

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
  const Bytes sel = { 0x18, 0, 2, 1, 0, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 6,
                      10, 3, 0x03, 0xE8, 0, 0, 0, 6 };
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
  for (const char *text : { "type              VCD 2.0", "iso9660", "volume id       TESTDISC",
                            "publisher id    PUBLISHER", "entry points", "segment items",
                            "NTSC still", "playback control", "list             LID[1] @0x0000",
                            "kind             play list", "items            SEQUENCE[0] (0x0002)",
                            "next             LID[2] @0x0003", "item          SEGMENT[0] (0x03e8)",
                            "timeout wait  10 s", "extended playback control",
                            "kind           extended selection list",
                            "previous area  disabled",
                            "1          LID[1] @0x0000  [  0,  0] - [127,255]",
                            "kind    end list" })
    EXPECT_NE (r.out.find (text), std::string::npos) << text << "\n" << r.out;
  Outcome same = marlo ("--info=" + shell_quoted (cue));
  EXPECT_EQ (same.out, r.out);
}

TEST (Marlo, JsonParses)
{
  std::string cue = pbc_image ("marlo_json");
  Outcome r = marlo ("--json -i " + shell_quoted (cue) + " | python3 -m json.tool");
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("\"extended_playback_control\""), std::string::npos);
}

TEST (Marlo, DotRenders)
{
  std::string cue = pbc_image ("marlo_dot");
  Outcome graph = marlo ("--dot -i " + shell_quoted (cue));
  EXPECT_EQ (graph.status, 0);
  EXPECT_NE (graph.out.find ("n0 -> n3 [label=\"next\"]"), std::string::npos) << graph.out;
  Outcome r = marlo ("--dot -i " + shell_quoted (cue) + " | dot -Tsvg");
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_NE (r.out.find ("<svg"), std::string::npos);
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
    { "unknown option", "--frobnicate", "marlo: unrecognized option '--frobnicate' (see 'marlo --help')\n" },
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
  EXPECT_EQ (marlo ("-i " + shell_quoted (missing)).err, "marlo: " + missing + ": cannot be opened or read\n");
}

TEST (Marlo, HelpAndVersion)
{
  Outcome help = marlo ("--help");
  EXPECT_EQ (help.status, 0);
  EXPECT_EQ (help.out.rfind ("Usage: marlo", 0), 0u);
  for (const char *opt : { "--info", "--json", "--dot", "--verbose", "--version", "Example" })
    EXPECT_NE (help.out.find (opt), std::string::npos) << opt;
  Outcome version = marlo ("--version");
  EXPECT_EQ (version.status, 0);
  EXPECT_NE (version.out.find ("marlo"), std::string::npos);
}

/* An SVCD as orvalen writes it: its TRACKS.SVD and SEARCH.DAT summary. */
TEST (Marlo, SvcdWrittenByOrvalen)
{
  const std::string orvalen = std::string (STRAND_BUILD_DIR) + "/frontends/cli/orvalen";
  const std::string base = fixture::temp_base ("marlo_orvalen");
  Outcome made = run (shell_quoted (orvalen) + " -q -t svcd -o " + shell_quoted (base) + " --entry=1:1 "
                      + shell_quoted (test_data ("svcd_pal.mpg")));
  ASSERT_EQ (made.status, 0) << made.err;
  Outcome r = marlo ("-i " + shell_quoted (base + ".cue"));
  EXPECT_EQ (r.status, 0) << r.err;
  for (const char *text : { "type              SVCD", "TRACKS.SVD", "tracks  1", "SEARCH.DAT",
                            "scan points  4", "interval     0.5 s", "1      00:01.73      1 stream",
                            "entry  track  msf       lsn  sectors" })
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
  EXPECT_NE (r.out.find ("next             ? @0x4000"), std::string::npos) << r.out;
}

} // namespace
