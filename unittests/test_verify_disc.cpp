/* Whole images verified: a VCD 2.0 written by orvalen (two tracks, a
   segment item, a file of its own) with damage placed by each test, every
   bad sector mapped to what it hits and mended where Form 1 parity can;
   marlo --verify's exit status, JSON and repaired copy. */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <cdio/cdio.h>
#include <cdio/iso9660.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures/programs.h"
#include "fixtures/scratch_dir.h"
#include "support.h"
#include "verify.h"
#include "verify_private.h"

namespace {

using fixture::Outcome;
using fixture::run_in;
using fixture::shell_quoted;
using fixture::slurp;

// Runs the verifier and the marlo program against images whose damage is known byte for byte. One
// sound disc is built on first use and shared read-only: disc() hands it out, damaged() writes a
// spoilt copy beside it, and verify() turns the resulting damage map into a plain Verdict that
// outlives the map. The expected sector numbers come from the disc's own cue sheet and tables, so
// the tests do not depend on a fixed layout. The last two tests build discs of their own and reuse
// only verify() and the program paths.
const std::string ORVALEN = std::string (STRAND_BUILD_DIR) + "/frontends/cli/orvalen";
const std::string MARLO = std::string (STRAND_BUILD_DIR) + "/frontends/cli/marlo";

constexpr size_t RAW_SECTOR_LEN = 2352;

/* The authored disc and where its parts lie, found from its own tables. */
struct Authored {
  fixture::ScratchDir scratch;
  std::string bin, cue;
  std::vector<uint8_t> bytes;
  uint32_t sectors = 0;
  // Slot 0 stays -1: TRACK 01 holds the file system, and only TRACK 02 and TRACK 03 fill slots 1
  // and 2.
  int32_t pregap[3] = { -1, -1, -1 }, track[3] = { -1, -1, -1 }; /* by CD track 1..2 of MPEG */
  uint32_t root_dir = 0, segment = 0, notes = 0;
  // Stays false when any step of the constructor gives up; the fixture then skips its tests
  // instead of checking sector numbers that were never found.
  bool made = false;

  Authored ()
  {
    const std::string notes_file = scratch.path ("notes.txt");
    // 3000 bytes take two 2048-byte sectors, so a hit in the first one lies well inside real file
    // data.
    scratch.write ("notes.txt", std::string (3000, 'n'));
    const std::string base = scratch.path ("disc");
    const std::string stream = shell_quoted (test_data ("vcd_ntsc.mpg"));
    // The same stream is given twice to get two MPEG tracks. Every path is quoted for the shell,
    // and output is thrown away because only the exit status matters here.
    const int rc = system ((shell_quoted (ORVALEN) + " -q -t vcd2 -o " + shell_quoted (base)
                            + " --segment=" + shell_quoted (test_data ("still.mpg"))
                            + " --add-file=DATA/NOTES.TXT=" + shell_quoted (notes_file) + " "
                            + stream + " " + stream + " >/dev/null 2>&1")
                             .c_str ());
    if (rc != 0)
      return;
    bin = base + ".bin";
    cue = base + ".cue";
    const std::string raw = slurp (bin);
    bytes.assign (raw.begin (), raw.end ());
    sectors = uint32_t (bytes.size () / RAW_SECTOR_LEN);

    /* INDEX lines of the cue sheet: MPEG track t's pregap and start. */
    std::istringstream sheet (slurp (cue));
    std::string line;
    int t = -1;
    std::smatch m;
    while (std::getline (sheet, line))
      {
        // The number in the sheet counts from 1, so TRACK 02 gives t = 1. The INDEX lines that
        // follow belong to this t until the next TRACK line.
        if (std::regex_search (line, m, std::regex ("TRACK (\\d+)")))
          t = std::stoi (m[1]) - 1;
        else if (t >= 1 && t <= 2
                 && std::regex_search (line, m, std::regex ("INDEX 0([01]) (\\d+):(\\d+):(\\d+)")))
          {
            // Cue sheet times count from the start of the BIN, so no 150-sector lead is taken off:
            // 00:04:10 gives 4 * 75 + 10 = sector 310.
            const int lsn = (std::stoi (m[2]) * 60 + std::stoi (m[3])) * 75 + std::stoi (m[4]);
            (m[1] == "0" ? pregap : track)[t] = lsn;
          }
      }
    /* ISO 9660 8.4.18: the root directory record of the primary volume
       descriptor (sector 16), its extent at byte 2. */
    const uint8_t *pvd = data (16);
    // The root record starts at byte 156 of the descriptor, hence 158 for its extent. The number
    // is little-endian, and three bytes are enough for any sector of a CD.
    root_dir = uint32_t (pvd[158]) | uint32_t (pvd[159]) << 8 | uint32_t (pvd[160]) << 16;
    /* INFO's first segment address (BCD msf at byte 48). */
    const uint8_t *info = data (150);
    // Two decimal digits per byte: 0x25 gives 2 * 10 + 5 = 25.
    auto bcd = [] (uint8_t b) { return unsigned (b >> 4) * 10 + (b & 15); };
    // Disc addresses start at 00:02:00, so 150 is taken off to get a sector of the image: 00:06:00
    // is 450 - 150 = sector 300.
    segment = (bcd (info[48]) * 60 + bcd (info[49])) * 75 + bcd (info[50]) - 150;
    CdIo_t *cdio = cdio_open (cue.c_str (), DRIVER_BINCUE);
    if (cdio)
      {
        iso9660_stat_t *st = iso9660_fs_stat (cdio, "/DATA/NOTES.TXT;1");
        if (st)
          notes = st->lsn;
        iso9660_stat_free (st);
        cdio_destroy (cdio);
      }
    // Checks the last things looked up: the file found through the file system and the start of
    // the second MPEG track. Zero can stand for "not found" because the first sectors of a disc
    // never hold a file.
    made = notes != 0 && track[2] > 0;
  }

  // The user data follows 12 bytes of sync, 4 of header and 8 of sub-header. There is no range
  // check, so lsn must lie inside the image.
  const uint8_t *data (uint32_t lsn) const { return bytes.data () + lsn * RAW_SECTOR_LEN + 24; }

  /* A copy of the image with `damage' applied to its bytes. */
  std::string damaged (const std::string &name,
                       const std::function<void (std::vector<uint8_t> &)> &damage) const
  {
    std::vector<uint8_t> copy = bytes;
    damage (copy);
    const std::string b = scratch.path (name + ".bin"), c = scratch.path (name + ".cue");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // anything reads the file back.
    std::ofstream (b, std::ios::binary)
      .write (reinterpret_cast<const char *> (copy.data ()), std::streamsize (copy.size ()));
    std::string sheet = slurp (cue);
    // Only the file name changes. The tracks stay as authored, so a BIN that `damage' has
    // shortened still has a sheet promising the full disc.
    sheet.replace (sheet.find ("disc.bin"), 8, name + ".bin");
    std::ofstream (c) << sheet;
    return c;
  }
};

// Built on the first call and kept until the program ends, so the image is written once however
// many tests run, and its scratch directory stays there for their copies.
const Authored &disc ()
{
  static Authored a;
  return a;
}

// XOR with a non-zero x is certain to change the byte, whatever it held; the same flip done twice
// would restore it. at() throws if the sector lies beyond the image.
void flip (std::vector<uint8_t> &b, uint32_t lsn, size_t offset, uint8_t x = 0x40)
{
  b.at (lsn * RAW_SECTOR_LEN + offset) ^= x;
}

// The item names are copied into strings while the map still exists, so a test can compare them
// after verify() has destroyed it. When no map came back, the summary stays all zero.
struct Verdict {
  vcd_verify_status_t status;
  std::vector<vcd_damage_t> damage;
  std::vector<std::string> items;
  vcd_verify_summary_t summary {};
};

// Without a shape the public entry point is called; with one, the internal entry that lets the
// test set block size and thread count. A null repair path asks for no copy. Log output is
// captured so that it does not clutter the test run.
Verdict verify (const std::string &source, const char *repair = nullptr,
                const vcdverify::PassShape *shape = nullptr)
{
  LogCapture quiet;
  vcd_verify_options_t options {};
  options.repair_path = repair;
  vcd_damage_map_t *map = nullptr;
  Verdict v;
  v.status = shape ? vcdverify::verify_source (source.c_str (), &options, *shape, &map)
                   : vcd_verify_source (source.c_str (), &options, &map);
  for (unsigned i = 0; i < vcd_damage_map_count (map); i++)
    {
      v.damage.push_back (*vcd_damage_map_get (map, i));
      v.items.push_back (v.damage.back ().item);
    }
  if (map)
    v.summary = *vcd_damage_map_summary (map);
  vcd_damage_map_destroy (map);
  return v;
}

class VerifyDisc : public testing::Test {
protected:
  // A skip raised in SetUp keeps the test body from running, so the bodies may use the disc's
  // sector numbers without checking them again.
  void SetUp () override
  {
    if (!disc ().made)
      GTEST_SKIP () << "orvalen did not make the test image";
  }
};

TEST_F (VerifyDisc, SoundImageIsClean)
{
  const Verdict v = verify (disc ().cue);
  EXPECT_EQ (v.status, VCD_VERIFY_CLEAN);
  EXPECT_TRUE (v.damage.empty ());
  EXPECT_EQ (v.summary.sectors, disc ().sectors);
  // Sectors promised by the layout and sectors found in the BIN are counted apart; they agree here
  // and differ for the cut images below.
  EXPECT_EQ (v.summary.present, disc ().sectors);
  EXPECT_TRUE (v.summary.layout_known);
}

/* One bad byte in each kind of place: what it hits, and whether the
   repaired copy mends it. */
TEST_F (VerifyDisc, EachPlaceIsNamed)
{
  const Authored &d = disc ();
  struct Case {
    const char *what;
    uint32_t lsn;
    size_t offset;
    vcd_hit_kind_t hit;
    const char *item;
    unsigned faults;
    bool mended;
  };
  // A wrong data byte in a Form 1 sector upsets the EDC and both parities at once. Form 2 sectors
  // have no parity, so the same damage shows as EDC alone and cannot be mended.
  const unsigned form1_data = VCD_FAULT_EDC | VCD_FAULT_P_PARITY | VCD_FAULT_Q_PARITY;
  // The offsets choose the fault: 30 and above is user data, while 14 is part of the sector's
  // address in the header. Neither EDC nor parity covers the header, so that case yields the
  // address fault alone and stays unmended.
  const Case cases[] = {
    { "control file", 151, 100, VCD_HIT_CONTROL_FILE, "VCD/ENTRIES.VCD", form1_data, true },
    { "directory", d.root_dir, 60, VCD_HIT_DIRECTORY, "/", form1_data, true },
    { "own file", d.notes, 500, VCD_HIT_FILE, "DATA/NOTES.TXT", form1_data, true },
    { "segment", d.segment + 3, 300, VCD_HIT_SEGMENT, "segment-1", VCD_FAULT_EDC, false },
    { "sequence", uint32_t (d.track[1] + 100), 700, VCD_HIT_SEQUENCE, "track-1", VCD_FAULT_EDC,
      false },
    { "pregap", uint32_t (d.pregap[2] + 10), 30, VCD_HIT_PREGAP, "track-2", VCD_FAULT_EDC, false },
    { "front margin", uint32_t (d.track[1] + 5), 30, VCD_HIT_MARGIN, "track-1", VCD_FAULT_EDC,
      false },
    { "post-gap", d.sectors - 5, 30, VCD_HIT_MARGIN, "track-2", VCD_FAULT_EDC, false },
    { "header address", 160, 14, VCD_HIT_GAP, "", VCD_FAULT_ADDRESS, false },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      // The same two file names serve each case, so every pass writes over the copy left by the
      // one before.
      const std::string cue = d.damaged (
        "one", [&] (std::vector<uint8_t> &b) { flip (b, c.lsn, c.offset); });
      const std::string fixed = d.scratch.path ("fixed.bin");
      const Verdict v = verify (cue, fixed.c_str ());
      EXPECT_EQ (v.status, VCD_VERIFY_DAMAGED);
      ASSERT_EQ (v.damage.size (), 1u);
      EXPECT_EQ (v.damage[0].lsn, int32_t (c.lsn));
      EXPECT_EQ (v.damage[0].hit, c.hit) << vcd_damage_hit_name (v.damage[0].hit);
      EXPECT_EQ (v.items[0], c.item);
      EXPECT_EQ (v.damage[0].faults, c.faults);
      EXPECT_EQ (v.damage[0].repaired, c.mended);
      // Damage where nothing is played or read counts as harmless; a hit on a file, directory,
      // segment or sequence does not.
      EXPECT_EQ (vcd_damage_hit_harmless (c.hit),
                 c.hit == VCD_HIT_PREGAP || c.hit == VCD_HIT_MARGIN || c.hit == VCD_HIT_GAP);
      /* The copy: the mended sector is the authored one again. */
      const std::string copy = slurp (fixed);
      // The size is asserted first so that the comparison below cannot run past the end of a short
      // copy.
      ASSERT_EQ (copy.size (), d.bytes.size ());
      // Works both ways: a mended sector must equal the authored one, and an unmended one must
      // still differ from it.
      EXPECT_EQ (memcmp (copy.data () + c.lsn * RAW_SECTOR_LEN,
                         d.bytes.data () + c.lsn * RAW_SECTOR_LEN, RAW_SECTOR_LEN)
                   == 0,
                 c.mended);
    }
}

TEST_F (VerifyDisc, SequenceDamageHasItsPlayingTime)
{
  const Authored &d = disc ();
  /* Two seconds of packs apart (75 sectors a second at single speed). */
  const uint32_t early = uint32_t (d.track[1] + 30 + 40), late = early + 150;
  const std::string cue = d.damaged ("timed", [&] (std::vector<uint8_t> &b) {
    flip (b, early, 1000);
    flip (b, late, 1000);
    flip (b, late + 1, 1000);
  });
  const Verdict v = verify (cue);
  ASSERT_EQ (v.damage.size (), 3u);
  for (const vcd_damage_t &x : v.damage)
    {
      EXPECT_EQ (x.hit, VCD_HIT_SEQUENCE);
      EXPECT_EQ (x.number, 1u);
      EXPECT_GE (x.time, 0.0);
    }
  // 40 / 75 is about 0.53 s. The tolerance is wide because the time stamps in the stream need not
  // advance evenly with the sectors; the difference checked next is held closer.
  EXPECT_NEAR (v.damage[0].time, 40 / 75.0, 0.35);
  EXPECT_NEAR (v.damage[1].time - v.damage[0].time, 2.0, 0.2);
  EXPECT_GT (v.damage[2].time, v.damage[1].time);
}

TEST_F (VerifyDisc, Form1SectorWithManyBadBytesStaysBad)
{
  const Authored &d = disc ();
  const std::string cue = d.damaged ("many", [&] (std::vector<uint8_t> &b) {
    // The flipped bytes run from offset 24 to 24 + 199 * 3 = 621, and k + 1 is never zero, so all
    // 200 really change. Spread over the 86 P code words of a sector, that is more than two each
    // on average, beyond what the parity can put right.
    for (size_t k = 0; k < 200; k++)
      flip (b, 150, 24 + k * 3, uint8_t (k + 1));
  });
  const std::string fixed = d.scratch.path ("many-fixed.bin");
  const Verdict v = verify (cue, fixed.c_str ());
  ASSERT_EQ (v.damage.size (), 1u);
  EXPECT_EQ (v.damage[0].hit, VCD_HIT_CONTROL_FILE);
  EXPECT_EQ (v.items[0], "VCD/INFO.VCD");
  EXPECT_FALSE (v.damage[0].repaired);
  EXPECT_EQ (v.summary.repaired, 0u);
}

/* A BIN cut short: every sector the disc promises and the file lacks is
   damage, mapped to what it would have held. */
TEST_F (VerifyDisc, CutBinReportsTheMissingSectors)
{
  const Authored &d = disc ();
  const uint32_t keep = uint32_t (d.track[2] + 100);
  const std::string cue = d.damaged ("cut", [&] (std::vector<uint8_t> &b) {
    // The partial sector counts as present but cannot be read. With keep = 1000 the BIN has 1001
    // sectors present, the damage starts at 1000, and the bad count is sectors - 1000, not sectors
    // - 1001.
    b.resize (keep * RAW_SECTOR_LEN + 1000); /* and a partial sector */
  });
  const Verdict v = verify (cue);
  EXPECT_EQ (v.status, VCD_VERIFY_DAMAGED);
  ASSERT_FALSE (v.damage.empty ());
  EXPECT_EQ (v.damage[0].lsn, int32_t (keep));
  EXPECT_EQ (v.damage[0].faults, unsigned (VCD_FAULT_UNREADABLE));
  EXPECT_EQ (v.damage[0].hit, VCD_HIT_SEQUENCE);
  EXPECT_EQ (v.damage[0].number, 2u);
  /* The last sequence file (front margin, packs, rear margin) reaches
     past the cut; the post-gap after it is promised by nothing. */
  EXPECT_GT (v.summary.sectors, keep + 100);
  EXPECT_EQ (v.summary.present, keep + 1);
  EXPECT_EQ (v.summary.bad, v.summary.sectors - keep);
  for (const vcd_damage_t &x : v.damage)
    EXPECT_EQ (x.number, 2u) << x.lsn;
}

/* Damage is kept as runs: a cue sheet promising a track far beyond its
   BIN, and a BIN grown by thousands of zero sectors, each give a handful
   of runs and a JSON document of a few kilobytes, whatever the sectors. */
TEST_F (VerifyDisc, DamageIsKeptAsRuns)
{
  const Authored &d = disc ();
  const std::string far = d.damaged ("far", [] (std::vector<uint8_t> &) {});
  // The disc has three tracks, so a fourth follows in order and the sheet stays valid. It starts
  // at 70 * 60 * 75 = sector 315000, and everything between the end of the BIN and there is
  // missing.
  std::ofstream (far, std::ios::app) << "  TRACK 04 MODE2/2352\n    INDEX 01 70:00:00\n";
  const std::string grown = d.damaged ("grown", [] (std::vector<uint8_t> &) {});
  const uint32_t zeros = 20000;
  // Growing a file with truncate fills it with zero bytes. A zero sector has no sync pattern, so
  // each of the 20000 is bad.
  ASSERT_EQ (
    truncate (d.scratch.path ("grown.bin").c_str (), off_t (d.sectors + zeros) * RAW_SECTOR_LEN),
    0);
  struct Case {
    const char *what;
    std::string cue;
    uint32_t at_least; /* bad sectors */
  } cases[] = { { "far", far, 70 * 60 * 75 - d.sectors }, { "grown", grown, zeros } };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      LogCapture quiet;
      vcd_damage_map_t *map = nullptr;
      // Null options are accepted and ask for a plain check without a copy.
      EXPECT_EQ (vcd_verify_source (c.cue.c_str (), nullptr, &map), VCD_VERIFY_DAMAGED);
      ASSERT_NE (map, nullptr);
      const vcd_verify_summary_t *sum = vcd_damage_map_summary (map);
      EXPECT_GE (sum->bad, c.at_least);
      EXPECT_LE (vcd_damage_map_range_count (map), 8u);
      // The map has two views: ranges count runs, while vcd_damage_map_count and
      // vcd_damage_map_get count single sectors. The lengths of the runs must add up to the sector
      // count.
      uint64_t sectors = 0;
      for (unsigned i = 0; i < vcd_damage_map_range_count (map); i++)
        sectors += vcd_damage_map_range (map, i)->count;
      EXPECT_EQ (sectors, sum->bad);
      EXPECT_EQ (vcd_damage_map_count (map), sum->bad);
      /* the sector view of the last bad sector */
      const vcd_damage_t *last = vcd_damage_map_get (map, sum->bad - 1);
      ASSERT_NE (last, nullptr);
      const vcd_damage_range_t *run = vcd_damage_map_range (map,
                                                            vcd_damage_map_range_count (map) - 1);
      // A run covers first to first + count - 1, so a run of 3 from 900 ends at 902. The sector
      // view has to find that same sector by its index, and the index after it gives null.
      EXPECT_EQ (last->lsn, run->first + int32_t (run->count) - 1);
      EXPECT_EQ (vcd_damage_map_get (map, sum->bad), nullptr);
      vcd_damage_map_destroy (map);
      Outcome json = run_in (d.scratch.dir (),
                             shell_quoted (MARLO) + " --verify -q --json " + shell_quoted (c.cue));
      EXPECT_EQ (json.status, 1) << json.err;
      EXPECT_LT (json.out.size (), 8192u);
    }
}

/* A BIN cut before the last track's pregap: the track is missing entirely,
   every one of its sectors counted once, as its pregap and then as the
   track itself. */
TEST_F (VerifyDisc, TrackMissingEntirelyIsCountedWhole)
{
  const Authored &d = disc ();
  // The cut lies ten sectors before the pregap, so the end of what precedes the track is lost too,
  // and the missing stretch crosses three kinds of place.
  const uint32_t keep = uint32_t (d.pregap[2] - 10);
  const std::string cue = d.damaged (
    "gone", [&] (std::vector<uint8_t> &b) { b.resize (keep * RAW_SECTOR_LEN); });
  const Verdict v = verify (cue);
  EXPECT_EQ (v.status, VCD_VERIFY_DAMAGED);
  EXPECT_EQ (v.summary.present, keep);
  EXPECT_GT (v.summary.sectors, uint32_t (d.track[2]) + 100);
  EXPECT_EQ (v.summary.bad, v.summary.sectors - keep);
  ASSERT_EQ (v.damage.size (), v.summary.bad);
  uint32_t pregap = 0, track = 0;
  for (size_t i = 0; i < v.damage.size (); i++)
    {
      const vcd_damage_t &x = v.damage[i];
      // Consecutive sector numbers from the cut onwards show that no sector is left out or
      // reported twice where pregap and track meet.
      EXPECT_EQ (x.lsn, int32_t (keep + i));
      EXPECT_EQ (x.faults, unsigned (VCD_FAULT_UNREADABLE));
      // The ten sectors before the pregap do not belong to track 2, so only their position and
      // fault are checked.
      if (x.lsn < d.pregap[2])
        continue;
      EXPECT_EQ (x.number, 2u) << x.lsn;
      if (x.lsn < d.track[2])
        pregap += x.hit == VCD_HIT_PREGAP;
      else
        track += x.hit == VCD_HIT_SEQUENCE || x.hit == VCD_HIT_MARGIN;
    }
  // With a pregap at 1000 and the track at 1150, keep is 990, the first ten entries are passed
  // over, and exactly 150 must be named as pregap.
  EXPECT_EQ (pregap, uint32_t (d.track[2] - d.pregap[2]));
  EXPECT_EQ (track, v.summary.sectors - uint32_t (d.track[2]));
}

/* The pass cut into blocks of any size and checked on several threads
   gives the map and the mended copy of one thread reading 512 sectors at a
   time: damage spread over many blocks, runs across block edges, and a cut
   BIN. */
TEST_F (VerifyDisc, AnyBlockSizeAndThreadsGiveTheSameMap)
{
  const Authored &d = disc ();
  const uint32_t cut = d.sectors - 40;
  const std::string cue = d.damaged ("spread", [&] (std::vector<uint8_t> &b) {
    flip (b, 151, 100); /* mendable */
    // Fifteen bad sectors in a row: in blocks of 7 they touch at least three blocks, so the pieces
    // of the run must be joined again across the edges.
    for (uint32_t lsn = uint32_t (d.track[1] + 60); lsn < uint32_t (d.track[1]) + 75; lsn++)
      flip (b, lsn, 700);
    // 31 shares no factor with 7, 64 or 512, so the bad sectors fall at shifting positions within
    // the blocks. The offset moves as well, from 20 to 2019, which keeps it clear of sync and
    // header: sector 300 is hit at byte 320.
    for (uint32_t lsn = 300; lsn < d.sectors; lsn += 31)
      flip (b, lsn, 20 + lsn % 2000);
    // Must come after the flips, since they reach up to the last authored sector and flip() throws
    // for a sector already cut away.
    b.resize (cut * RAW_SECTOR_LEN + 100);
  });
  const std::string fixed = d.scratch.path ("spread-fixed.bin");
  const vcdverify::PassShape one { 512, 1 };
  const Verdict expected = verify (cue, fixed.c_str (), &one);
  // Read into memory now, because each pass below writes its copy to the same path.
  const std::string expected_copy = slurp (fixed);
  ASSERT_EQ (expected.status, VCD_VERIFY_DAMAGED);
  ASSERT_GT (expected.damage.size (), 40u);
  EXPECT_EQ (expected.summary.present, cut + 1);
  // The partial last sector takes up a full 2352 bytes in the copy, hence cut + 1.
  ASSERT_EQ (expected_copy.size (), (cut + 1) * RAW_SECTOR_LEN);

  for (const vcdverify::PassShape shape :
       { vcdverify::PassShape { 1, 2 }, vcdverify::PassShape { 7, 2 },
         vcdverify::PassShape { 64, 3 }, vcdverify::PassShape {} })
    {
      SCOPED_TRACE (testing::Message ()
                    << shape.block << " sectors, " << shape.threads << " threads");
      const Verdict v = verify (cue, fixed.c_str (), &shape);
      EXPECT_EQ (v.status, expected.status);
      ASSERT_EQ (v.damage.size (), expected.damage.size ());
      for (size_t i = 0; i < v.damage.size (); i++)
        {
          // Names are compared through the copied strings. Times are compared exactly, not within
          // a tolerance: neither block size nor thread count may change how they are worked out.
          const vcd_damage_t &a = v.damage[i], &b = expected.damage[i];
          EXPECT_TRUE (a.lsn == b.lsn && a.faults == b.faults && a.repaired == b.repaired
                       && a.hit == b.hit && v.items[i] == expected.items[i] && a.number == b.number
                       && a.offset == b.offset && a.time == b.time)
            << "bad sector " << i << " at " << a.lsn;
        }
      const vcd_verify_summary_t &a = v.summary, &b = expected.summary;
      EXPECT_TRUE (a.sectors == b.sectors && a.present == b.present && a.bad == b.bad
                   && a.repaired == b.repaired && a.harmless == b.harmless
                   && a.layout_known == b.layout_known && a.copy_written == b.copy_written);
      EXPECT_TRUE (slurp (fixed) == expected_copy);
    }
}

TEST_F (VerifyDisc, MarloExitStatusJsonAndRepair)
{
  const Authored &d = disc ();
  const std::string &dir = d.scratch.dir ();
  // The exit status has three values in this test: 0 for a sound image, 1 for damage found, 2 when
  // the request could not be carried out.
  Outcome clean = run_in (dir, shell_quoted (MARLO) + " --verify -q " + shell_quoted (d.cue));
  EXPECT_EQ (clean.status, 0) << clean.err;
  EXPECT_NE (clean.out.find ("every one sound"), std::string::npos) << clean.out;

  const std::string cue = d.damaged ("marlo", [&] (std::vector<uint8_t> &b) {
    flip (b, 151, 100);
    flip (b, uint32_t (d.track[1] + 100), 700);
  });
  // The image can be named in the option itself or as a separate argument; both forms are used in
  // this test.
  Outcome text = run_in (dir, shell_quoted (MARLO) + " --verify=" + shell_quoted (cue) + " -q");
  EXPECT_EQ (text.status, 1) << text.err;
  /* in plain words; the faults behind --verbose */
  for (const char *line : { "the chapter list (ENTRIES) is damaged: chapters are taken from the "
                            "CD table of contents (sector 151)",
                            "track 1 from " })
    EXPECT_NE (text.out.find (line), std::string::npos) << line << "\n" << text.out;
  EXPECT_EQ (text.out.find ("parity"), std::string::npos) << text.out;
  Outcome verbose = run_in (dir,
                            shell_quoted (MARLO) + " --verify=" + shell_quoted (cue) + " -q -v");
  EXPECT_EQ (verbose.status, 1) << verbose.err;
  for (const char *line :
       { "control file VCD/ENTRIES.VCD:", "  sector 151: EDC, P parity, Q parity", "track 1:" })
    EXPECT_NE (verbose.out.find (line), std::string::npos) << line << "\n" << verbose.out;

  Outcome json = run_in (dir, shell_quoted (MARLO) + " --verify -q --json " + shell_quoted (cue));
  EXPECT_EQ (json.status, 1);
  // With exceptions turned off, text that does not parse gives a discarded value, so the next line
  // can fail with the program's output shown.
  const nlohmann::json doc = nlohmann::json::parse (json.out, nullptr, false);
  ASSERT_FALSE (doc.is_discarded ()) << json.out;
  ASSERT_EQ (doc["damaged_ranges"].size (), 2u);
  // Ranges come in sector order, so the control file at 151 stands before the track.
  EXPECT_EQ (doc["damaged_ranges"][0]["hit"], "control_file");
  EXPECT_EQ (doc["damaged_ranges"][0]["first"], 151);
  EXPECT_EQ (doc["damaged_ranges"][0]["count"], 1);
  EXPECT_EQ (doc["damaged_ranges"][1]["hit"], "sequence");
  EXPECT_EQ (doc["damaged_ranges"][1]["item"], "track-1");
  EXPECT_TRUE (doc["damaged_ranges"][1]["time"].is_number ());

  const std::string fixed = dir + "/mended.bin";
  Outcome repair = run_in (dir, shell_quoted (MARLO) + " --verify -q --repair="
                                  + shell_quoted (fixed) + " " + shell_quoted (cue));
  // Still 1 although a copy was written: the status speaks of the source, and one of its two bad
  // sectors cannot be mended.
  EXPECT_EQ (repair.status, 1);
  EXPECT_NE (repair.out.find ("the copy mends it (sector 151)"), std::string::npos) << repair.out;
  EXPECT_NE (repair.out.find ("it stays bad in the copy)"), std::string::npos) << repair.out;
  EXPECT_NE (repair.out.find ("1 sector mended, 1 stays bad"), std::string::npos) << repair.out;
  /* the copy comes with its cue sheet: the source's tracks, the copy named */
  std::string sheet = slurp (cue);
  // The sheets must match in full once the file name is swapped, so a track or index lost in the
  // copy's sheet would show here.
  sheet.replace (sheet.find ("marlo.bin"), 9, "mended.bin");
  EXPECT_EQ (slurp (dir + "/mended.cue"), sheet);
  Outcome reopened = run_in (dir,
                             shell_quoted (MARLO) + " -i " + shell_quoted (dir + "/mended.cue"));
  EXPECT_NE (reopened.out.find ("\n  track 1\n"), std::string::npos) << reopened.err;
  Outcome detailed = run_in (dir, shell_quoted (MARLO) + " --verify -q -v --repair="
                                    + shell_quoted (dir + "/again.bin") + " " + shell_quoted (cue));
  EXPECT_NE (detailed.out.find ("(mended in the copy)"), std::string::npos) << detailed.out;
  EXPECT_NE (detailed.out.find ("(stays bad)"), std::string::npos) << detailed.out;

  /* Never over the source; nothing left behind. */
  const std::string bin = cue.substr (0, cue.size () - 4) + ".bin";
  // Taken before the refused run, so the comparison after it shows that the source was neither
  // emptied nor rewritten.
  const std::string before = slurp (bin);
  Outcome over = run_in (dir, shell_quoted (MARLO) + " --verify -q --repair=" + shell_quoted (bin)
                                + " " + shell_quoted (cue));
  EXPECT_EQ (over.status, 2);
  EXPECT_NE (over.err.find ("is the image being verified"), std::string::npos) << over.err;
  EXPECT_EQ (slurp (bin), before);

  Outcome missing = run_in (dir, shell_quoted (MARLO) + " --verify "
                                   + shell_quoted (dir + "/nothere.cue"));
  EXPECT_EQ (missing.status, 2);
  // One newline means one line of error text: a missing image is reported once, not again by each
  // layer that fails on it.
  EXPECT_EQ (std::count (missing.err.begin (), missing.err.end (), '\n'), 1) << missing.err;
}

} // namespace

#include "fixtures/vcd_disc.h"
#include "sector.h"

namespace {

/* A raw file holds whole 2336-byte sectors as its author gave them: their
   sub-headers, EDC and parity are the file's bytes, not damage; a sector
   of it out of its place still is. */
TEST (VerifyRawFile, TheFilesOwnBytesAreNoDamage)
{
  fixture::ScratchDir s;
  // The pattern makes the two sub-header copies differ by design: bytes four apart differ by 28,
  // in each of the three sectors. Judged as an ordinary sector, this file would be full of faults.
  std::string raw;
  for (int i = 0; i < 3 * 2336; i++)
    raw += char (i * 7);
  s.write ("raw.dat", raw);
  s.write ("disc.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<videocd type=\"vcd2.0\">"
                       "<filesystem><directory path=\"EXTRA\"/>"
                       "<file path=\"EXTRA/RAW.DAT\" src=\"raw.dat\" format=\"raw\"/></filesystem>"
                       "<sequences><sequence src=\""
                         + test_data ("vcd_ntsc.mpg") + "\"/></sequences></videocd>\n");
  const std::string tennick = std::string (STRAND_BUILD_DIR) + "/frontends/xml/tennick";
  // Run from the scratch directory because the XML names raw.dat, and the command names disc.xml
  // and disc, by relative path.
  const Outcome made = run_in (s, "cd " + shell_quoted (s.dir ()) + " && " + shell_quoted (tennick)
                                    + " -q --build disc.xml -o disc");
  ASSERT_EQ (made.status, 0) << made.err;
  // Stays 0 if the image cannot be opened or the file is not found, which the assertion after the
  // lookup then catches.
  lsn_t at = 0;
  if (CdIo_t *cdio = cdio_open (s.path ("disc.cue").c_str (), DRIVER_BINCUE))
    {
      if (iso9660_stat_t *st = iso9660_fs_stat (cdio, "/EXTRA/RAW.DAT;1"))
        {
          at = st->lsn;
          iso9660_stat_free (st);
        }
      cdio_destroy (cdio);
    }
  ASSERT_GT (at, 0);
  const Verdict sound = verify (s.path ("disc.cue"));
  EXPECT_EQ (sound.status, VCD_VERIFY_CLEAN);
  EXPECT_TRUE (sound.damage.empty ());

  /* its second sector's sync pattern broken */
  std::string bin = slurp (s.path ("disc.bin"));
  // Byte 5 lies in the 12-byte sync pattern. The file supplies only 2336 of the 2352 bytes; the 16
  // before them, sync and header, are not its own and are still checked.
  bin[size_t (at + 1) * RAW_SECTOR_LEN + 5] ^= 0x40;
  std::ofstream (s.path ("disc.bin"), std::ios::binary) << bin;
  const Verdict v = verify (s.path ("disc.cue"));
  EXPECT_EQ (v.status, VCD_VERIFY_DAMAGED);
  ASSERT_EQ (v.damage.size (), 1u);
  EXPECT_EQ (v.damage[0].lsn, at + 1);
  EXPECT_EQ (v.damage[0].hit, VCD_HIT_FILE);
  EXPECT_EQ (v.items[0], "EXTRA/RAW.DAT");
  // Only asks that the sync fault is among those reported, so other bits may be set beside it.
  EXPECT_TRUE (v.damage[0].faults & VCD_FAULT_SYNC);
}

/* Names and ids from a disc never reach a terminal raw: an album id with
   an escape sequence and a file name with a control character are shown
   escaped by marlo's listing and its verifier. */
TEST (DiscText, ControlCharactersFromTheDiscAreEscaped)
{
  fixture::VcdDisc d ("VIDEO_CD", 2, 0);
  scn::put (d.info, 10, "\x1b[2JALBUM\x07   ");
  // The literal is split because B is a hex digit: in one piece, \x1bB would be read as a single
  // escape.
  d.image.add_file ("DATA/A\x1b"
                    "B.TXT;1",
                    300, 2048);
  const std::string cue = d.write (fixture::temp_base ("escaped"));
  fixture::ScratchDir scratch;
  Outcome listing = run_in (scratch.dir (), shell_quoted (MARLO) + " -i " + shell_quoted (cue));
  EXPECT_EQ (listing.out.find ('\x1b'), std::string::npos) << listing.out;
  EXPECT_EQ (listing.out.find ('\x07'), std::string::npos);
  EXPECT_NE (listing.out.find ("\\x1B[2JALBUM\\x07"), std::string::npos) << listing.out;

  /* The fixture leaves EDC and ECC zero: written here, then one byte of
     the file spoilt. */
  const std::string bin = cue.substr (0, cue.size () - 4) + ".bin";
  std::string bytes = slurp (bin);
  // Goes through whole sectors only, so a shorter tail could not be written past its end.
  for (size_t at = 0; at + RAW_SECTOR_LEN <= bytes.size (); at += RAW_SECTOR_LEN)
    {
      auto *raw = reinterpret_cast<uint8_t *> (&bytes[at]);
      // Byte 18 is the submode of the first sub-header copy, and its Form 2 bit decides which
      // layout is encoded. The address gets the 150-sector lead added, so sector 0 is stamped
      // 00:02:00.
      do_encode_L2 (raw, (raw[18] & XA_SM_FORM2) ? VCD_SECTOR_MODE2_FORM2 : VCD_SECTOR_MODE2_FORM1,
                    uint32_t (at / RAW_SECTOR_LEN) + 150);
    }
  // Done after the encoding, which would otherwise take the changed byte as correct. Sector 300 is
  // where add_file placed the file above.
  bytes[300 * RAW_SECTOR_LEN + 100] ^= 1;
  std::ofstream (bin, std::ios::binary) << bytes;
  Outcome verified = run_in (scratch.dir (),
                             shell_quoted (MARLO) + " --verify -q " + shell_quoted (cue));
  EXPECT_EQ (verified.status, 1);
  EXPECT_EQ (verified.out.find ('\x1b'), std::string::npos);
  // The escape is written as \x1B and the file's own B follows it, hence the double B in the
  // expected name.
  EXPECT_NE (verified.out.find ("the file DATA/A\\x1BB.TXT cannot be read"), std::string::npos)
    << verified.out.substr (0, 2000);
}

} // namespace
