/* One damage placed at a time in a VCD 2.0 and an SVCD with a menu, each
   run through marlo -i, marlo --json, tennick --norip and the rip: the
   exit status, the damaged item named, and every undamaged item of the rip
   byte for byte as the rip of the sound image has it. */
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures/programs.h"
#include "fixtures/scratch_dir.h"
#include "info.h"
#include "layout.h"
#include "support.h"

namespace {

using fixture::Outcome;
using fixture::run_in;
using fixture::shell_quoted;
using fixture::slurp;
using fixture::tree;

// The tests run the programs from the build tree, so these must be built before the tests start,
// and an installed copy is not what gets tested.
const std::string ORVALEN = std::string (STRAND_BUILD_DIR) + "/frontends/cli/orvalen";
const std::string MARLO = std::string (STRAND_BUILD_DIR) + "/frontends/cli/marlo";
const std::string TENNICK = std::string (STRAND_BUILD_DIR) + "/frontends/xml/tennick";
// The image keeps whole raw sectors, so sector n begins at byte n * RAW. Every cut and every
// zeroed run below relies on that.
constexpr size_t RAW = 2352;

/* Where the sound image keeps what the cases damage. */
struct Places {
  bool svcd = false;
  // Sector numbers within the image. Zero means not found, which cannot be mistaken for a real
  // place because the first sectors of the disc hold none of these files.
  lsn_t info = 0, entries = 0, lot = 0, psd = 0, tracks_svd = 0, search = 0;
  lsn_t mpeg_dir = 0, segment1 = 0, segment2 = 0, path_table = 0;
  // Indexed by the track number itself, 1 and 2; element 0 stays unused.
  lsn_t track[3] = {};
  uint32_t sectors = 0;
};

/* A disc with a menu, two tracks, a segment item and a file of its own,
   made once per type, with its sound rip to compare with. */
struct Disc {
  fixture::ScratchDir scratch;
  std::string bin, cue;
  Places at;
  // Stays false when the constructor returns early, so a test has to look at it before it uses
  // anything else here.
  bool made = false;

  // Works in three steps, each needing the one before: author the image with orvalen, open it with
  // the library to learn where its parts lie, then rip it with tennick for the later comparison. A
  // constructor cannot return a failure, so a failed step just leaves made false.
  explicit Disc (bool svcd)
  {
    at.svcd = svcd;
    // 3000 bytes do not fit in the 2048 data bytes of one sector, so the file takes two.
    scratch.write ("notes.txt", std::string (3000, 'n'));
    const std::string stream = shell_quoted (test_data (svcd ? "svcd_pal.mpg" : "vcd_ntsc.mpg"));
    // The same stream is given twice, which makes the two tracks. The output name "disc" yields
    // disc.bin and disc.cue, and --toc adds the disc.toc that the repair test compares with.
    if (system ((shell_quoted (ORVALEN) + " -q --toc -t " + (svcd ? "svcd" : "vcd2") + " -o "
                 + shell_quoted (scratch.path ("disc"))
                 + " --menu --segment=" + shell_quoted (test_data ("still.mpg"))
                 + " --add-file=DATA/NOTES.TXT=" + shell_quoted (scratch.path ("notes.txt")) + " "
                 + stream + " " + stream + " >/dev/null 2>&1")
                  .c_str ())
        != 0)
      return;
    bin = scratch.path ("disc.bin");
    cue = scratch.path ("disc.cue");
    // The library wants a pointer to a writable string, which c_str () does not give. The copy is
    // freed whether or not the image opened.
    char *name = strdup (cue.c_str ());
    vcdinfo_obj_t *v = nullptr;
    const bool opened = vcdinfo_open (&v, &name, DRIVER_UNKNOWN, nullptr) == VCDINFO_OPEN_FOUND;
    free (name);
    if (!opened)
      return;
    // Turns a failed lookup into 0, which the test for made at the end then catches.
    auto lsn = [&] (const char *path) {
      vcdinfo_file_t f;
      return vcdinfo_find_file (v, path, &f) ? f.lsn : 0;
    };
    const std::string dir = svcd ? "/SVCD/" : "/VCD/", ext = svcd ? ".SVD;1" : ".VCD;1";
    at.info = lsn ((dir + "INFO" + ext).c_str ());
    at.entries = lsn ((dir + "ENTRIES" + ext).c_str ());
    at.lot = lsn ((dir + "LOT" + ext).c_str ());
    at.psd = lsn ((dir + "PSD" + ext).c_str ());
    // A VCD 2.0 has neither of these two files, so they stay 0 there and are required only of the
    // SVCD.
    at.tracks_svd = svcd ? lsn ("/SVCD/TRACKS.SVD;1") : 0;
    at.search = svcd ? lsn ("/SVCD/SEARCH.DAT;1") : 0;
    at.mpeg_dir = lsn (svcd ? "/MPEG2" : "/MPEGAV");
    at.segment1 = lsn (svcd ? "/SEGMENT/ITEM0001.MPG;1" : "/SEGMENT/ITEM0001.DAT;1");
    at.segment2 = lsn (svcd ? "/SEGMENT/ITEM0002.MPG;1" : "/SEGMENT/ITEM0002.DAT;1");
    for (track_t t = 1; t <= 2; t++)
      at.track[t] = vcdinfo_get_track_lsn (v, t);
    vcdinfo_close (v);
    // The primary volume descriptor of ISO 9660 is in sector 16. In a raw Mode 2 sector 24 bytes
    // of sync, header and subheader come before the data, so the 2048 bytes start at 16 * 2352 +
    // 24 = 37656.
    const std::string pvd = slurp (bin).substr (16 * RAW + 24, 2048);
    // Bytes 140 to 143 give the place of the little-endian path table, lowest byte first; bytes
    // 18, 0, 0 would mean sector 18. The top byte is left out because a CD sector number fits in
    // three. The casts keep bytes above 127 from turning negative.
    at.path_table = lsn_t (uint8_t (pvd[140]) | uint8_t (pvd[141]) << 8 | uint8_t (pvd[142]) << 16);
    at.sectors = uint32_t (slurp (bin).size () / RAW);
    Outcome r = run_in (scratch, shell_quoted (TENNICK) + " -q --input=" + shell_quoted (cue)
                                   + " --output-dir=" + shell_quoted (scratch.path ("sound")));
    // Besides a clean rip, the places the cases damage must have been found: with a 0 left in one
    // of them, a case would wipe the start of the image instead of its target.
    made = r.status == 0 && at.info && at.entries && at.lot && at.psd && at.mpeg_dir && at.segment1
           && at.segment2 && at.track[2] && (!svcd || (at.tracks_svd && at.search));
  }
  std::string sound_rip () const { return scratch.path ("sound"); }
};

// The first call makes both discs, whichever type it asks for, and later calls share them until
// the program ends. They are handed out const, so a case must damage its own copy.
const Disc &disc (bool svcd)
{
  static Disc vcd2 (false), svcd_disc (true);
  return svcd ? svcd_disc : vcd2;
}

/* The image as the case leaves it. */
struct Damaged {
  std::string bin, cue;
  // Wipes whole raw sectors, sync and header included, not just their data. The count includes the
  // first sector, so zero (n, 5) covers n to n + 4. A sector that does not fit in the image is
  // passed over, so the image keeps its size.
  void zero (lsn_t first, uint32_t count = 1)
  {
    for (uint32_t k = 0; k < count; k++)
      if ((first + k + 1) * RAW <= bin.size ())
        bin.replace ((first + k) * RAW, RAW, RAW, '\0');
  }
};

struct Case {
  const char *name;
  bool vcd2, svcd; /* the types it applies to */
  std::function<void (const Places &, Damaged &)> damage;
  // A function and not a string, because some of the words contain sector numbers that are known
  // only once the disc has been made.
  std::function<std::string (const Places &)> named; /* in each program's words */
  bool marlo_fails;                                  /* marlo -i reads control sectors only */
  // These files must still be ripped, but their bytes are not compared. An empty set means that
  // the damage may change no ripped stream or file at all.
  std::set<std::string> hurt;                        /* rip files the damage reaches */
  // Null where the report uses the same words as named; the test then looks for those.
  const char *item; /* in the report's damage section (with --verify for the tracks' sectors) */
};

// Losing a control file costs the rip none of its items, so hurt is empty in those rows. In the
// last row the added TRACK 04 is called track 3: the sheet counts the disc's first track, which
// holds the file system, while the programs count the MPEG tracks from 1.
const Case CASES[] = {
  { "INFO",
    true,
    true,
    [] (const Places &p, Damaged &d) { d.zero (p.info); },
    [] (const Places &) { return std::string ("INFO"); },
    true,
    {},
    "INFO" },
  { "ENTRIES",
    true,
    true,
    [] (const Places &p, Damaged &d) { d.zero (p.entries); },
    [] (const Places &) { return std::string ("ENTRIES"); },
    true,
    {},
    "ENTRIES" },
  { "LOT",
    true,
    true,
    [] (const Places &p, Damaged &d) { d.zero (p.lot); },
    [] (const Places &) { return std::string ("LOT"); },
    true,
    {},
    "LOT" },
  { "a PSD sector",
    true,
    true,
    [] (const Places &p, Damaged &d) { d.zero (p.psd); },
    [] (const Places &) { return std::string ("PSD"); },
    true,
    {},
    "PSD" },
  { "TRACKS.SVD",
    false,
    true,
    [] (const Places &p, Damaged &d) { d.zero (p.tracks_svd); },
    [] (const Places &) { return std::string ("TRACKS.SVD"); },
    true,
    {},
    "TRACKS.SVD" },
  { "SEARCH.DAT",
    false,
    true,
    [] (const Places &p, Damaged &d) { d.zero (p.search); },
    [] (const Places &) { return std::string ("SEARCH.DAT"); },
    true,
    {},
    "SEARCH.DAT" },
  { "the MPEG directory",
    true,
    true,
    [] (const Places &p, Damaged &d) { d.zero (p.mpeg_dir); },
    [] (const Places &p) { return std::string (p.svcd ? "/MPEG2" : "/MPEGAV"); },
    true,
    {},
    nullptr },
  { "a path table",
    true,
    true,
    [] (const Places &p, Damaged &d) { d.zero (p.path_table); },
    [] (const Places &) { return std::string ("path table"); },
    true,
    {},
    "path table" },
  { "a track's middle",
    true,
    true,
    [] (const Places &p, Damaged &d) { d.zero (p.track[1] + 60, 5); },
    [] (const Places &p) {
      // Both ends are included: five sectors from offset 60 are 60 to 64, so a track at sector
      // 1000 would be reported as 1060-1064.
      return "sequence-01.mpg: sectors " + std::to_string (p.track[1] + 60) + "-"
             + std::to_string (p.track[1] + 64) + " of the disc";
    },
    false,
    { "sequence-01.mpg" },
    "track 1" },
  { "a segment",
    true,
    true,
    [] (const Places &p, Damaged &d) { d.zero (p.segment1 + 1, 2); },
    [] (const Places &p) {
      // Damage starts one sector into the item, so its first sector stays sound; two sectors from
      // offset 1 are 1 to 2.
      return "segment-0001.mpg: sectors " + std::to_string (p.segment1 + 1) + "-"
             + std::to_string (p.segment1 + 2) + " of the disc";
    },
    false,
    { "segment-0001.mpg" },
    "segment item 1" },
  { "an image cut short",
    true,
    true,
    [] (const Places &p, Damaged &d) { d.bin.resize ((p.track[2] + 60) * RAW); },
    [] (const Places &) { return std::string ("track 2"); },
    true,
    { "sequence-02.mpg" },
    "track 2" },
  { "a cue pointing past the BIN",
    true,
    true,
    [] (const Places &, Damaged &d) { d.cue += "  TRACK 04 MODE2/2352\n    INDEX 01 59:00:00\n"; },
    [] (const Places &) { return std::string ("track 3"); },
    true,
    {},
    "track 3" },
};

// The parameter is the disc type: false for VCD 2.0, true for SVCD.
class DamagedDiscPrograms : public testing::TestWithParam<bool> {};

TEST_P (DamagedDiscPrograms, NameTheDamageExit1AndRipEveryUndamagedByte)
{
  const bool svcd = GetParam ();
  const Disc &sound = disc (svcd);
  if (!sound.made)
    GTEST_SKIP () << "orvalen did not make the test image";
  const std::set<std::string> all = tree (sound.sound_rip ());
  /* the report's damage section: empty for the sound disc, else naming
     each damaged run by what it hits, in plain words and with its faults */
  using Doc = nlohmann::json;
  // The last argument turns off parse exceptions, so output that is not JSON gives a discarded
  // value instead of throwing from the parser.
  const Doc whole = Doc::parse (
    run_in (sound.scratch, shell_quoted (MARLO) + " --json -i " + shell_quoted (sound.cue)).out,
    nullptr, false);
  // The baseline for the cases: with nothing reported on the sound disc, what a case finds in this
  // section comes from its own damage.
  EXPECT_EQ (whole["damage"], Doc::parse (R"({"facts": [], "ranges": []})")) << whole["damage"];
  // One range has to meet all the conditions at once: found in the given way, naming the item,
  // with words for the user, and either missing or with at least one fault. Missing sectors are
  // let off the last because there is nothing in them to find fault with.
  const auto names = [] (const Doc &doc, const char *found_by, const std::string &item) {
    for (const Doc &r : doc["damage"]["ranges"])
      if (r["found_by"] == found_by
          && r["item"].get<std::string> ().find (item) != std::string::npos
          && !r["text"].get<std::string> ().empty () && (r["missing"] || !r["faults"].empty ()))
        return true;
    return false;
  };
  for (const Case &c : CASES)
    {
      // TRACKS.SVD and SEARCH.DAT exist only on the SVCD, and for a VCD 2.0 their places are 0.
      if (!(svcd ? c.svcd : c.vcd2))
        continue;
      SCOPED_TRACE (c.name);
      // A new folder for each case, so no file of an earlier rip can stand in for one that this
      // rip failed to write.
      fixture::ScratchDir s;
      Damaged d { slurp (sound.bin), slurp (sound.cue) };
      c.damage (sound.at, d);
      // Eight is the length of "disc.bin". The sheet has to name the damaged copy, as there is no
      // disc.bin in this folder.
      d.cue.replace (d.cue.find ("disc.bin"), 8, "hurt.bin");
      // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
      // file before a program opens it. A named stream would need closing first.
      std::ofstream (s.path ("hurt.bin"), std::ios::binary) << d.bin;
      std::ofstream (s.path ("hurt.cue")) << d.cue;
      const std::string cue = shell_quoted (s.path ("hurt.cue"));
      const std::string named = c.named (sound.at);

      /* marlo: the tracks still listed, the damage named on its own line */
      Outcome info = run_in (s, shell_quoted (MARLO) + " -i " + cue);
      // Listing the disc touches control sectors only, so a damaged track middle or segment still
      // gives status 0.
      EXPECT_EQ (info.status, c.marlo_fails ? 1 : 0) << info.err;
      // The line breaks on both sides make this match the whole line, not a mention of the track
      // in some message.
      EXPECT_NE (info.out.find ("\n  track 1\n"), std::string::npos) << info.out;
      EXPECT_NE (info.out.find ("\n  track 2\n"), std::string::npos) << info.out;
      if (c.marlo_fails)
        {
          EXPECT_NE (info.err.find (named), std::string::npos) << info.err;
        }
      Outcome json = run_in (s, shell_quoted (MARLO) + " --json -i " + cue);
      // The output format must not change the verdict, so the status is compared with that of the
      // plain listing.
      EXPECT_EQ (json.status, info.status) << json.err;
      EXPECT_TRUE (nlohmann::json::accept (json.out));
      const std::string item = c.item ? c.item : named;
      const Doc doc = Doc::parse (json.out, nullptr, false);
      if (c.marlo_fails)
        {
          // "open" marks damage met while opening the disc, in contrast to what only the
          // verification below comes across.
          EXPECT_TRUE (names (doc, "open", item)) << item << "\n" << doc["damage"];
        }
      else
        {
          /* -i reads no track or segment sector: the verification finds it */
          EXPECT_TRUE (doc["damage"]["ranges"].empty ()) << doc["damage"];
          Outcome verified = run_in (s, shell_quoted (MARLO) + " --json --verify -i " + cue);
          EXPECT_EQ (verified.status, 1) << verified.err;
          EXPECT_TRUE (names (Doc::parse (verified.out, nullptr, false), "verify", item))
            << item << "\n"
            << verified.out;
        }

      /* tennick --norip: a comment on the damaged item, status 1 */
      Outcome norip = run_in (s, shell_quoted (TENNICK) + " --norip --input=" + cue);
      // Unlike marlo -i, tennick gives status 1 for damage inside tracks and segments too, even
      // when it rips nothing.
      EXPECT_EQ (norip.status, 1) << norip.err;
      EXPECT_NE (norip.err.find (named), std::string::npos) << norip.err;
      EXPECT_NE (norip.out.find ("<!--"), std::string::npos) << norip.out;

      /* the rip: status 1, the damage named, everything else as it was */
      const std::string out = s.path ("rip");
      Outcome rip = run_in (s, shell_quoted (TENNICK) + " -q --input=" + cue
                                 + " --output-dir=" + shell_quoted (out));
      EXPECT_EQ (rip.status, 1) << rip.err;
      EXPECT_NE (rip.err.find (named), std::string::npos) << rip.err;
      EXPECT_NE (slurp (out + "/videocd.xml").find ("<!--"), std::string::npos);
      const std::set<std::string> got = tree (out);
      // Goes through the files of the sound rip, so a missing one is noticed; extra files in the
      // damaged rip are not looked for.
      for (const std::string &f : all)
        {
          // The description gains comments and the checksums follow the bytes that were ripped, so
          // both may rightly differ. Names ending in a slash are directories.
          if (f == "videocd.xml" || f == "SHA256SUMS" || f.back () == '/')
            continue;
          // Holds for the files in hurt as well: damage may change their content but not make them
          // vanish.
          EXPECT_TRUE (got.count (f)) << f << " not ripped";
          if (!c.hurt.count (f) && got.count (f))
            {
              // A plain truth test on purpose of output: EXPECT_EQ would print both streams in
              // full when they differ, while this prints just the name.
              EXPECT_TRUE (slurp (out + "/" + f) == slurp (sound.sound_rip () + "/" + f))
                << f << " differs";
            }
        }
      // The sums must match the files as this rip wrote them, damaged ones included. The command
      // changes into the folder first because the names in the list are relative to it.
      EXPECT_EQ (
        system (("cd " + shell_quoted (out) + " && sha256sum --quiet -c SHA256SUMS").c_str ()), 0);
    }
}

/* The verifier and the listing say what is damaged in plain words, the
   faults only with --verbose. */
TEST_P (DamagedDiscPrograms, DamageInPlainWords)
{
  const bool svcd = GetParam ();
  const Disc &sound = disc (svcd);
  if (!sound.made)
    GTEST_SKIP () << "orvalen did not make the test image";
  const Places &p = sound.at;
  // The same five sectors as in the case table above, 60 to 64 from the track's start, written the
  // way the message prints them.
  const std::string middle = std::to_string (p.track[1] + 60) + "-"
                             + std::to_string (p.track[1] + 64);
  // Damage takes no Places here, unlike in Case: the rows are built inside the test and capture
  // the places of the disc in use.
  struct Words {
    const char *name;
    std::function<void (Damaged &)> damage;
    std::string verify, info; /* a line of --verify, of -i's damage section ("": none) */
  };
  // Expected strings stop short where the rest depends on the disc, such as the last sector of the
  // cut track. The menu picture is segment item 2 because item 1 is the still given with
  // --segment.
  const Words table[] = {
    { "ENTRIES", [&] (Damaged &d) { d.zero (p.entries); },
      "the chapter list (ENTRIES) is damaged: chapters are taken from the CD table of contents "
      "(sector "
        + std::to_string (p.entries) + ")",
      "\ndamage\n  the chapter list (ENTRIES) is damaged: chapters are taken from the CD table of "
      "contents (" },
    { "the menu's picture", [&] (Damaged &d) { d.zero (p.segment2 + 1, 2); },
      "the menu picture (segment item 2) cannot be read (sectors " + std::to_string (p.segment2 + 1)
        + "-" + std::to_string (p.segment2 + 2) + ")",
      "" },
    { "a track's middle", [&] (Damaged &d) { d.zero (p.track[1] + 60, 5); },
      "cannot be read (sectors " + middle + ")", "" },
    { "an image cut short", [&] (Damaged &d) { d.bin.resize ((p.track[2] + 60) * RAW); },
      "is missing from the image (sectors " + std::to_string (p.track[2] + 60) + "-",
      "\ndamage\n  track 2 is cut short: its last " },
  };
  for (const Words &w : table)
    {
      SCOPED_TRACE (w.name);
      fixture::ScratchDir s;
      Damaged d { slurp (sound.bin), slurp (sound.cue) };
      w.damage (d);
      // The copy keeps the name disc.bin in a folder of its own, so the sheet needs no change
      // here.
      std::ofstream (s.path ("disc.bin"), std::ios::binary) << d.bin;
      std::ofstream (s.path ("disc.cue")) << d.cue;
      const std::string cue = shell_quoted (s.path ("disc.cue"));
      Outcome verify = run_in (s, shell_quoted (MARLO) + " -q --verify=" + cue);
      EXPECT_EQ (verify.status, 1) << verify.err;
      EXPECT_NE (verify.out.find (w.verify), std::string::npos) << w.verify << "\n" << verify.out;
      // Without -v none of the checker's own terms may show; the run below with -v must bring the
      // details back.
      for (const char *technical : { "sync", "address", "details:" })
        EXPECT_EQ (verify.out.find (technical), std::string::npos) << verify.out;
      Outcome verbose = run_in (s, shell_quoted (MARLO) + " -q -v --verify=" + cue);
      EXPECT_NE (verbose.out.find ("details:"), std::string::npos) << verbose.out;
      // Empty for the track and the menu picture, whose sectors -i does not read, so there is no
      // line to expect.
      if (!w.info.empty ())
        {
          Outcome info = run_in (s, shell_quoted (MARLO) + " -i " + cue);
          EXPECT_NE (info.out.find (w.info), std::string::npos) << w.info << "\n" << info.out;
        }
    }
  /* a track's playing time: where the damage lies, how long it is, of how much */
  Damaged d { slurp (sound.bin), slurp (sound.cue) };
  // At the 75 sectors a second of a VCD, offset 60 lies about 0.8 s into the track and five
  // sectors last about 0.07 s, which is why the message says "under 1 s".
  d.zero (p.track[1] + 60, 5);
  fixture::ScratchDir s;
  std::ofstream (s.path ("disc.bin"), std::ios::binary) << d.bin;
  std::ofstream (s.path ("disc.cue")) << d.cue;
  Outcome verify = run_in (s, shell_quoted (MARLO)
                                + " -q --verify=" + shell_quoted (s.path ("disc.cue")));
  // The digits are left open, so one pattern serves both disc types, whose streams differ in
  // length and data rate.
  EXPECT_TRUE (
    std::regex_search (verify.out, std::regex ("track 1 from 0:0\\d\\.\\d\\d to 0:0\\d\\.\\d\\d "
                                               "\\(under 1 s of [1-9] s\\) cannot be read")))
    << verify.out;
}

/* --repair writes OUT.cue (and with --toc OUT.toc) beside OUT.bin, never
   over the cue sheet it reads. */
TEST (DamagedDiscRepair, TheCopysCueSheetNeverGoesOverTheSource)
{
  // Copying does not depend on the disc type here, so the VCD 2.0 alone is used.
  const Disc &sound = disc (false);
  if (!sound.made)
    GTEST_SKIP () << "orvalen did not make the test image";
  fixture::ScratchDir s;
  // Image and sheet get different base names, so an output called disc.bin does not collide with
  // the source image, but the disc.cue derived from it would be the very sheet being read.
  s.write ("other.bin", slurp (sound.bin));
  std::string sheet = slurp (sound.cue);
  sheet.replace (sheet.find ("disc.bin"), 8, "other.bin");
  s.write ("disc.cue", sheet);
  Outcome over = run_in (s, shell_quoted (MARLO)
                              + " -q --verify=" + shell_quoted (s.path ("disc.cue"))
                              + " --repair=" + shell_quoted (s.path ("disc.bin")));
  EXPECT_NE (over.status, 0);
  EXPECT_NE (over.err.find ("disc.cue"), std::string::npos) << over.err;
  EXPECT_EQ (slurp (s.path ("disc.cue")), sheet);
  // The refusal comes before any output: the image must not have been started either.
  EXPECT_FALSE (tree (s.dir ()).count ("disc.bin"));

  Outcome copy = run_in (s, shell_quoted (MARLO)
                              + " -q --verify=" + shell_quoted (s.path ("disc.cue"))
                              + " --repair=" + shell_quoted (s.path ("copy")) + " --toc");
  // The output name has no extension, so .cue and .toc are added to the name as given. A sound
  // disc is copied with status 0 and comes out byte for byte the same.
  EXPECT_EQ (copy.status, 0) << copy.err;
  // Nine is the length of "other.bin". The new sheet may differ from the source sheet in the file
  // name and nothing else.
  sheet.replace (sheet.find ("other.bin"), 9, "copy");
  EXPECT_EQ (slurp (s.path ("copy.cue")), sheet);
  EXPECT_EQ (slurp (s.path ("copy")), slurp (sound.bin));
  /* the TOC file: the one the authoring wrote for the same disc, the copy named */
  std::string toc = slurp (sound.scratch.path ("disc.toc"));
  ASSERT_NE (toc.find ("\"disc.bin\""), std::string::npos) << toc;
  // Ten counts the two quotes with the name. The loop ends because the replacement does not
  // contain the text searched for; a TOC file may name the image more than once.
  while (toc.find ("\"disc.bin\"") != std::string::npos)
    toc.replace (toc.find ("\"disc.bin\""), 10, "\"copy\"");
  EXPECT_EQ (slurp (s.path ("copy.toc")), toc);

  /* a TOC file cannot name a BIN with a backslash: nothing written */
  Outcome slash = run_in (s, shell_quoted (MARLO)
                               + " -q --verify=" + shell_quoted (s.path ("disc.cue"))
                               + " --repair=" + shell_quoted (s.path ("a\\b.bin")) + " --toc");
  // Status 2 sets a request that cannot be carried out apart from the 1 that stands for damage
  // found.
  EXPECT_EQ (slash.status, 2);
  EXPECT_NE (slash.err.find ("TOC file"), std::string::npos) << slash.err;
  // The doubled backslash is one character in the name. The BIN and the sheet are held back along
  // with the TOC file, so a refusal leaves no half-finished set.
  for (const char *f : { "a\\b.bin", "a\\b.cue", "a\\b.toc" })
    EXPECT_FALSE (tree (s.dir ()).count (f)) << f;
  // Asking for a TOC file without a copy to describe is an error, not an option silently ignored.
  Outcome alone = run_in (s, shell_quoted (MARLO)
                               + " -q --verify=" + shell_quoted (s.path ("disc.cue")) + " --toc");
  EXPECT_NE (alone.status, 0);
  EXPECT_NE (alone.err.find ("--toc goes with --repair"), std::string::npos) << alone.err;
}

// Runs both parameterised tests for both types. The function at the end supplies the last part of
// the test name, so a failure shows vcd2 or svcd rather than a bare index.
INSTANTIATE_TEST_SUITE_P (VcdAndSvcd, DamagedDiscPrograms, testing::Values (false, true),
                          [] (const testing::TestParamInfo<bool> &i) {
                            return i.param ? "svcd" : "vcd2";
                          });

} // namespace
