/* The rip through the library's C interface: every track, segment item and
   file of an authored disc copied out, the same bytes into a directory and
   into a caller's sinks, with SHA256SUMS; entry points and pauses read
   back; damage counted per item and nothing else lost; refusals with
   their reason. */
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/authored_disc.h"
#include "fixtures/memory.h"
#include "fixtures/programs.h"
#include "fixtures/scratch_dir.h"
#include "fixtures/vcd_disc.h"
#include "rip.h"
#include "support.h"

namespace {

using fixture::slurp;
using fixture::tree;

// The handle is kept after a failed vcd_rip_open too, because the refusal test still reads its
// error text and code. The destructor therefore closes it after success and failure alike. Don't
// pass this by value: a copy would close the same handle a second time.
struct RipPtr {
  vcd_rip_t *rip = nullptr;
  ~RipPtr () { vcd_rip_close (rip); }
};

// Declared after the RipPtr it is used with, so it is destroyed first, and after the ScratchDir,
// which outlives both.
struct OutputPtr {
  vcd_rip_output_t *out;
  ~OutputPtr () { vcd_rip_output_destroy (out); }
};

/* Files a caller's sinks received, by name. */
struct Sinks {
  // The sinks write straight into these vectors. A std::map never moves its elements on insertion,
  // so the addresses given out stay good while later files are added.
  std::map<std::string, std::vector<uint8_t>> files;
  std::string refuse; /* a name to give no sink for */

  // Static so that it can serve as a C callback, with the Sinks object coming back through user.
  // Returning null is how a caller refuses a file. Otherwise files[name] makes the entry at once,
  // so a file that receives no bytes still shows up by name.
  static VcdDataSink *create (void *user, const char *name)
  {
    auto *s = static_cast<Sinks *> (user);
    if (s->refuse == name)
      return nullptr;
    return memory_sink (&s->files[name]);
  }
};

// The items are copied as plain structs, and any pointers in them are copied as they stand, so
// keep the rip open while the result is in use.
std::vector<vcd_rip_item_t> items_of (vcd_rip_t *rip)
{
  std::vector<vcd_rip_item_t> items;
  for (unsigned i = 0; i < vcd_rip_get_count (rip); i++)
    items.push_back (*vcd_rip_get_item (rip, i));
  // One index past the last item must give null rather than a stale or repeated item.
  EXPECT_EQ (vcd_rip_get_item (rip, vcd_rip_get_count (rip)), nullptr);
  return items;
}

class Rip : public testing::TestWithParam<authored::Authored> {};

// Rips one authored disc twice, first into a directory and then into memory, and uses the
// directory's files as the reference for the sinks.
TEST_P (Rip, CopiesEveryItemTheSameIntoADirectoryAndIntoSinks)
{
  fixture::ScratchDir s;
  authored::Disc disc (GetParam (), s.dir ());

  /* into a directory */
  RipPtr a;
  ASSERT_EQ (vcd_rip_open (disc.cue ().c_str (), &a.rip), VCD_RIP_OK) << vcd_rip_error (a.rip);
  ASSERT_NE (vcd_rip_get_disc (a.rip), nullptr);
  OutputPtr dir { vcd_rip_output_new_directory (s.path ("out").c_str (), false) };
  // An unusable directory is reported through the output's error text and not by a null handle, so
  // look here before running.
  ASSERT_STREQ (vcd_rip_output_error (dir.out), "");
  uint64_t last_done = 0, last_total = 0;
  vcd_rip_options_t options = {};
  // Without a capture the lambda converts to a plain C function pointer, so its state has to
  // travel through user_data. Progress may repeat a value but must not go back.
  options.progress = [] (uint64_t done, uint64_t total, void *user) {
    auto *p = static_cast<std::pair<uint64_t *, uint64_t *> *> (user);
    EXPECT_GE (done, *p->first);
    *p->first = done;
    *p->second = total;
  };
  // Holds pointers to the two locals above, so it has to live until vcd_rip_run returns.
  std::pair<uint64_t *, uint64_t *> seen { &last_done, &last_total };
  options.user_data = &seen;
  ASSERT_EQ (vcd_rip_run (a.rip, dir.out, &options), VCD_RIP_OK) << vcd_rip_error (a.rip);
  EXPECT_EQ (last_done, last_total);
  // Without this check a callback that never ran would pass the comparison above, as 0 == 0.
  EXPECT_GT (last_total, 0u);
  ASSERT_TRUE (vcd_rip_output_commit (dir.out)) << vcd_rip_output_error (dir.out);

  /* what it found */
  const std::vector<vcd_rip_item_t> items = items_of (a.rip);
  std::set<std::string> names;
  unsigned tracks = 0, segments = 0;
  for (const vcd_rip_item_t &it : items)
    {
      EXPECT_EQ (it.lost, 0u) << it.name;
      EXPECT_STREQ (it.lost_ranges, "");
      // A directory item carries a path but no file name and has no file to hash, so it leaves the
      // loop before the checksum checks.
      if (it.kind == VCD_RIP_DIRECTORY)
        {
          EXPECT_STREQ (it.path, "DATA");
          EXPECT_STREQ (it.name, "");
          continue;
        }
      names.insert (it.name);
      EXPECT_EQ (strlen (it.sha256), 64u) << it.name;
      // The manifest line is the hash, two spaces and the name, as sha256sum writes it. The file
      // can be read here because the commit has already happened.
      EXPECT_NE (slurp (s.path ("out/SHA256SUMS")).find (std::string (it.sha256) + "  " + it.name),
                 std::string::npos)
        << it.name;
      tracks += it.kind == VCD_RIP_SEQUENCE;
      segments += it.kind == VCD_RIP_SEGMENT;
      if (it.kind == VCD_RIP_SEQUENCE && it.number == 1)
        {
          /* the authored entry at 1 s and pause at 0.5 s, in stream time */
          ASSERT_EQ (it.entry_count, 1u);
          // The two counts start differently: first_entry is 0 for this track, while the entry
          // itself has number 1.
          EXPECT_EQ (it.first_entry, 0);
          EXPECT_EQ (it.entries[0].number, 1u);
          ASSERT_EQ (it.pause_count, 1u);
          // Just the order is checked, since the times are stream times and not the authored 1 s
          // and 0.5 s.
          EXPECT_GT (it.entries[0].time, it.pauses[0]);
        }
    }
  EXPECT_EQ (tracks, 2u);
  EXPECT_EQ (segments, GetParam ().pbc ? 1u : 0u);
  std::set<std::string> want = { "sequence-01.mpg", "sequence-02.mpg", "files/DATA/NOTES.TXT" };
  if (GetParam ().pbc)
    want.insert ("segment-0001.mpg");
  // Comparing whole sets catches an extra file as well as a missing one.
  EXPECT_EQ (names, want);
  EXPECT_EQ (slurp (s.path ("out/files/DATA/NOTES.TXT")), "hi\n");
  // The shell returns 0 only if the cd works and each listed file matches its hash.
  EXPECT_EQ (
    system (("cd " + fixture::shell_quoted (s.path ("out")) + " && sha256sum --quiet -c SHA256SUMS")
              .c_str ()),
    0);

  /* into sinks: the same bytes, the same manifest */
  RipPtr b;
  // A second handle is needed because a rip runs once.
  ASSERT_EQ (vcd_rip_open (disc.cue ().c_str (), &b.rip), VCD_RIP_OK);
  Sinks sinks;
  OutputPtr mem { vcd_rip_output_new_sinks (Sinks::create, &sinks) };
  ASSERT_EQ (vcd_rip_run (b.rip, mem.out, nullptr), VCD_RIP_OK) << vcd_rip_error (b.rip);
  ASSERT_TRUE (vcd_rip_output_commit (mem.out));
  // The manifest is delivered through the sink callback as well, though it is not among the rip's
  // items, so the expected names gain it just here.
  want.insert ("SHA256SUMS");
  std::set<std::string> got;
  for (const auto &[name, bytes] : sinks.files)
    {
      got.insert (name);
      EXPECT_EQ (std::string (bytes.begin (), bytes.end ()), slurp (s.path ("out/" + name)))
        << name;
    }
  EXPECT_EQ (got, want);
}

INSTANTIATE_TEST_SUITE_P (EachType, Rip,
                          testing::Values (authored::Authored { VCD_TYPE_VCD11, false, false },
                                           authored::Authored { VCD_TYPE_VCD2, false, true },
                                           authored::Authored { VCD_TYPE_SVCD, true, true }),
                          [] (const testing::TestParamInfo<authored::Authored> &info) {
                            // The text becomes part of the test's name, where gtest takes only
                            // letters, digits and underscores, and it must differ for each
                            // parameter.
                            return std::string (info.param.type == VCD_TYPE_VCD11  ? "Vcd11"
                                                : info.param.type == VCD_TYPE_VCD2 ? "Vcd2"
                                                                                   : "Svcd");
                          });

/* A sector of a track that cannot be read costs that sector alone, and
   only that track says so. */
TEST (RipDamage, ALostSectorIsCountedInItsItemAlone)
{
  install_quiet_log ();
  fixture::ScratchDir s;
  authored::Disc disc ({ VCD_TYPE_VCD2, false, true }, s.dir ());
  RipPtr clean;
  ASSERT_EQ (vcd_rip_open (disc.cue ().c_str (), &clean.rip), VCD_RIP_OK);
  // With no output the rip still reads the disc and fills in its items, which is enough to learn
  // where track 2 lies.
  ASSERT_EQ (vcd_rip_run (clean.rip, nullptr, nullptr), VCD_RIP_OK);
  // Copied by value, because its lsn and sector count are needed long after this point. Item 1 is
  // the second item, and the two assertions below confirm that it is track 2.
  const vcd_rip_item_t track2 = *vcd_rip_get_item (clean.rip, 1);
  ASSERT_EQ (track2.kind, VCD_RIP_SEQUENCE);
  ASSERT_EQ (track2.number, 2u);
  EXPECT_STREQ (track2.sha256, "") << "nothing was written";

  /* one byte of the tenth packet's data, in a copy of the BIN */
  const std::string bin = s.path ("disc.bin");
  std::string bytes = slurp (bin);
  // A raw sector has 2352 bytes, and its data starts after 24 bytes of sync, header and subheader.
  // With lsn 1000 the offset is 1010 * 2352 + 124 = 2375644. The XOR flips one bit, so the byte is
  // sure to change whatever it held, and the sector's checksum no longer fits.
  bytes[size_t (track2.lsn + 10) * 2352 + 24 + 100] ^= 0x40;
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // image is opened.
  std::ofstream (s.path ("hurt.bin"), std::ios::binary) << bytes;
  std::string sheet = slurp (disc.cue ());
  // The 8 is the length of "disc.bin". The new sheet names its BIN without a directory, so both go
  // into the same scratch directory.
  sheet.replace (sheet.find ("disc.bin"), 8, "hurt.bin");
  std::ofstream (s.path ("hurt.cue")) << sheet;

  RipPtr hurt;
  ASSERT_EQ (vcd_rip_open (s.path ("hurt.cue").c_str (), &hurt.rip), VCD_RIP_OK);
  Sinks sinks;
  OutputPtr out { vcd_rip_output_new_sinks (Sinks::create, &sinks) };
  // Damage has its own result, distinct from VCD_RIP_FAILED, and the sinks still receive the
  // track.
  EXPECT_EQ (vcd_rip_run (hurt.rip, out.out, nullptr), VCD_RIP_DAMAGED);
  for (const vcd_rip_item_t &it : items_of (hurt.rip))
    if (it.kind == VCD_RIP_SEQUENCE && it.number == 2)
      {
        EXPECT_EQ (it.lost, 1u);
        // Ranges count sectors from the start of the item, from 0, so the sector at lsn + 10 is
        // reported as 10.
        EXPECT_STREQ (it.lost_ranges, "10");
      }
    else
      EXPECT_EQ (it.lost, 0u) << it.name;
  // The file keeps its full length, 2324 bytes for each sector with the lost one included, so what
  // follows the damage stays at its offset.
  EXPECT_EQ (sinks.files["sequence-02.mpg"].size (), size_t (track2.sectors) * 2324);
}

TEST (RipRefusals, SayWhy)
{
  install_quiet_log ();
  fixture::ScratchDir s;
  struct Case {
    std::string source;
    const char *error;
    vcd_error_t code;
  };
  fixture::VcdDisc other ("SOMEDISC", 1, 0); /* ISO 9660, but INFO says nothing known */
  const std::string other_cue = other.write (fixture::temp_base ("other"));
  for (const Case &c : { Case { s.path ("missing.cue"), "cannot open it as a disc or disc image",
                                VCD_ERROR_NOT_FOUND },
                         Case { test_data ("vcd_ntsc.mpg"),
                                "cannot open it as a disc or disc image", VCD_ERROR_FORMAT },
                         Case { other_cue, "no Video CD, SVCD or HQ-VCD", VCD_ERROR_FORMAT } })
    {
      // A fresh handle for each case, so that no error text carries over from the one before.
      RipPtr r;
      EXPECT_EQ (vcd_rip_open (c.source.c_str (), &r.rip), VCD_RIP_FAILED) << c.source;
      // The message is the source as the caller gave it, a colon and the reason.
      EXPECT_EQ (std::string (vcd_rip_error (r.rip)), c.source + ": " + c.error);
      EXPECT_EQ (vcd_rip_error_code (r.rip), c.code) << vcd_error_name (vcd_rip_error_code (r.rip));
      EXPECT_EQ (vcd_rip_get_disc (r.rip), nullptr);
      // A handle whose open failed can still be asked for its error and disc, but running it fails
      // too.
      EXPECT_EQ (vcd_rip_run (r.rip, nullptr, nullptr), VCD_RIP_FAILED);
    }

  authored::Disc disc ({ VCD_TYPE_VCD2, false, false }, s.dir ());
  /* a sink refused: the rip stops and names the file */
  RipPtr r;
  ASSERT_EQ (vcd_rip_open (disc.cue ().c_str (), &r.rip), VCD_RIP_OK);
  Sinks sinks;
  // Track 2 is refused, not the first file, so the rip has to stop partway.
  sinks.refuse = "sequence-02.mpg";
  OutputPtr out { vcd_rip_output_new_sinks (Sinks::create, &sinks) };
  EXPECT_EQ (vcd_rip_run (r.rip, out.out, nullptr), VCD_RIP_FAILED);
  EXPECT_NE (std::string (vcd_rip_error (r.rip)).find ("sequence-02.mpg"), std::string::npos)
    << vcd_rip_error (r.rip);
  // The same code can be read from the rip and from the output, and the output stays failed, so
  // the commit below is refused as well.
  EXPECT_EQ (vcd_rip_error_code (r.rip), VCD_ERROR_REFUSED);
  EXPECT_EQ (vcd_rip_output_error_code (out.out), VCD_ERROR_REFUSED);
  EXPECT_FALSE (vcd_rip_output_commit (out.out));
  EXPECT_EQ (vcd_rip_run (r.rip, nullptr, nullptr), VCD_RIP_FAILED) << "a rip runs once";

  /* an output that is a file */
  s.write ("file", "f");
  OutputPtr bad { vcd_rip_output_new_directory (s.path ("file").c_str (), false) };
  EXPECT_NE (std::string (vcd_rip_output_error (bad.out)).find ("not a directory"),
             std::string::npos);
  EXPECT_EQ (vcd_rip_output_error_code (bad.out), VCD_ERROR_REFUSED);
  RipPtr again;
  ASSERT_EQ (vcd_rip_open (disc.cue ().c_str (), &again.rip), VCD_RIP_OK);
  // An output that failed when it was made fails the rip, even though the disc itself opened well.
  EXPECT_EQ (vcd_rip_run (again.rip, bad.out, nullptr), VCD_RIP_FAILED);
  EXPECT_FALSE (vcd_rip_output_add (bad.out, "x.txt", "x", 1));
}

} // namespace
