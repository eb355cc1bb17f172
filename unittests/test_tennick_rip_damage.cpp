/* tennick ripping what it can: a damaged image ripped whole but for its
   lost sectors, which the description notes and the command lists (exit
   status 1), every undamaged file byte for byte with a manifest that
   `sha256sum -c' accepts; names from the disc that the builder refuses,
   files that differ only by version and files sharing one extent; the
   refusals of the output directory. */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <cdio/iso9660.h>
#include <gtest/gtest.h>

#include "description.h"
#include "fixtures/programs.h"
#include "fixtures/scratch_dir.h"
#include "fixtures/vcd_disc.h"
#include "describe.h"
#include "sector.h"
#include "support.h"

namespace {

using fixture::Outcome;
using fixture::run_in;
using fixture::shell_quoted;
using fixture::slurp;
using fixture::tree;

// The tests run the built programs themselves, so both must exist below the build directory.
const std::string ORVALEN = std::string (STRAND_BUILD_DIR) + "/frontends/cli/orvalen";
const std::string TENNICK = std::string (STRAND_BUILD_DIR) + "/frontends/xml/tennick";
// The length of a whole sector in the bin file, so sector n starts at byte n * 2352.
constexpr size_t RAW_SECTOR_LEN = 2352;

/* A VCD 2.0 by orvalen: two tracks, a segment item, two files of its own. */
struct Image {
  // Owns the directory holding the image and its damaged copies, so it must live as long as any
  // test uses their paths.
  fixture::ScratchDir scratch;
  std::string cue, bin;
  // Sector where the second MPEG track starts; -1 until the cue sheet has been read.
  int32_t track2 = -1;
  // First sectors of the two data files; 0 means not found.
  uint32_t notes = 0, other = 0;
  // Set last, and only when each position is known. An early return leaves it false, and the tests
  // are then skipped.
  bool made = false;

  Image ()
  {
    // 5000 bytes take three sectors of 2048 and 3000 bytes take two, so the second file has an
    // undamaged first sector when its second one is hit.
    scratch.write ("notes.txt", std::string (5000, 'n'));
    scratch.write ("other.txt", std::string (3000, 'o'));
    const std::string stream = shell_quoted (test_data ("vcd_ntsc.mpg"));
    // Both tracks hold the same stream, so one can be damaged while the other is still compared.
    if (system ((shell_quoted (ORVALEN) + " -q -t vcd2 -o " + shell_quoted (scratch.path ("disc"))
                 + " --segment=" + shell_quoted (test_data ("still.mpg"))
                 + " --add-file=DATA/NOTES.TXT=" + shell_quoted (scratch.path ("notes.txt"))
                 + " --add-file=DATA/OTHER.TXT=" + shell_quoted (scratch.path ("other.txt")) + " "
                 + stream + " " + stream + " >/dev/null 2>&1")
                  .c_str ())
        != 0)
      return;
    cue = scratch.path ("disc.cue");
    bin = scratch.path ("disc.bin");
    std::smatch m;
    const std::string sheet = slurp (cue);
    // TRACK 03 is the second MPEG track, because the first track holds the file system. The
    // pattern skips one line between TRACK and INDEX 01.
    if (std::regex_search (
          sheet, m, std::regex ("TRACK 03[^\\n]*\\n[^\\n]*\\n +INDEX 01 (\\d+):(\\d+):(\\d+)")))
      track2 = (std::stoi (m[1]) * 60 + std::stoi (m[2])) * 75 + std::stoi (m[3]);
    // The positions of the files are looked up in the finished image, so the tests do not depend
    // on where the builder puts them.
    CdIo_t *cdio = cdio_open (cue.c_str (), DRIVER_BINCUE);
    for (auto [path, lsn] : { std::pair<const char *, uint32_t *> { "/DATA/NOTES.TXT;1", &notes },
                              { "/DATA/OTHER.TXT;1", &other } })
      if (iso9660_stat_t *st = cdio ? iso9660_fs_stat (cdio, path) : nullptr)
        {
          *lsn = st->lsn;
          iso9660_stat_free (st);
        }
    if (cdio)
      cdio_destroy (cdio);
    made = track2 > 0 && notes && other;
  }

  /* A copy of the image, changed. */
  std::string damaged (const std::string &name,
                       const std::function<void (std::string &)> &damage) const
  {
    // The change is made to a copy in memory, so the shared image stays whole for the other tests.
    std::string bytes = slurp (bin);
    damage (bytes);
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // its path is handed out.
    std::ofstream (scratch.path (name + ".bin"), std::ios::binary) << bytes;
    std::string sheet = slurp (cue);
    // Points the new sheet at the new bin; 8 is the length of disc.bin. The name must not be disc,
    // or the shared image would be overwritten.
    sheet.replace (sheet.find ("disc.bin"), 8, name + ".bin");
    std::ofstream (scratch.path (name + ".cue")) << sheet;
    return scratch.path (name + ".cue");
  }
};

const Image &image ()
{
  // Built on first use and then shared, since running the builder for each test would be slow.
  static Image i;
  return i;
}

class TennickRipDamage : public testing::Test {
protected:
  void SetUp () override
  {
    if (!image ().made)
      GTEST_SKIP () << "orvalen did not make the test image";
  }
};

TEST_F (TennickRipDamage, KeepsEveryUndamagedByteAndSaysWhatIsLost)
{
  const Image &im = image ();
  fixture::ScratchDir s;
  /* The clean rip, to compare with. */
  Outcome clean = run_in (s, shell_quoted (TENNICK) + " -q --input=" + shell_quoted (im.cue)
                               + " --output-dir=" + shell_quoted (s.path ("clean")));
  ASSERT_EQ (clean.status, 0) << clean.err;

  // The ripped stream starts 30 sectors after INDEX 01, so this hits its packet number 20, counted
  // from 0.
  const uint32_t hit = uint32_t (im.track2 + 30 + 20); /* a packet of track 2 */
  const std::string cue = im.damaged ("hurt", [&] (std::string &b) {
    // Form 2 sectors carry at most a checksum and no correction data, so one flipped bit cannot be
    // repaired.
    b[hit * RAW_SECTOR_LEN + 500] ^= 0x40;           /* Form 2: lost */
    // User data starts at byte 24, after 12 bytes of sync, 4 of header and 8 of subheader. Form 1
    // has correction codes that can restore a single byte.
    b[im.notes * RAW_SECTOR_LEN + 24 + 100] ^= 0x40; /* Form 1, one byte: mended */
    // Flips every fifth byte, from 24 up to 24 + 299 * 5 = 1519, which stays inside the one sector
    // but is too much for the correction codes.
    for (size_t k = 0; k < 300; k++)                 /* Form 1, many: lost */
      b[(im.other + 1) * RAW_SECTOR_LEN + 24 + k * 5] ^= 0x5A;
  });
  const std::string out = s.path ("ripped");
  Outcome r = run_in (s, shell_quoted (TENNICK) + " -q --input=" + shell_quoted (cue)
                           + " --output-dir=" + shell_quoted (out));
  EXPECT_EQ (r.status, 1) << r.err;
  // Two sectors, not three: the mended one must not be counted.
  EXPECT_NE (r.err.find ("is damaged: 2 sector(s) could not be read, in 2 file(s)"),
             std::string::npos)
    << r.err;
  /* numbered as the disc (and the verifier) numbers them */
  EXPECT_NE (r.err.find ("  sequence-02.mpg: sectors " + std::to_string (hit) + " of the disc\n"),
             std::string::npos)
    << r.err;
  EXPECT_NE (r.err.find ("  files/DATA/OTHER.TXT: sectors " + std::to_string (im.other + 1)
                         + " of the disc\n"),
             std::string::npos)
    << r.err;

  /* Everything written, the undamaged files as the clean rip has them. */
  EXPECT_EQ (tree (out), tree (s.path ("clean")));
  for (const char *f : { "sequence-01.mpg", "segment-0001.mpg", "files/DATA/NOTES.TXT" })
    EXPECT_EQ (slurp (out + "/" + f), slurp (s.path ("clean/") + f)) << f;
  const std::string seq = slurp (out + "/sequence-02.mpg"),
                    want = slurp (s.path ("clean/sequence-02.mpg"));
  // Equal sizes show that the lost packet keeps its place. They are also needed by the substr
  // calls below, which throw when they start past the end.
  ASSERT_EQ (seq.size (), want.size ());
  // Each packet gives 2324 bytes. Packets 0 to 19 and those from 21 on must match; packet 20 is
  // left out, as its content is lost.
  EXPECT_EQ (seq.substr (0, 20 * 2324), want.substr (0, 20 * 2324));
  EXPECT_EQ (seq.substr (21 * 2324), want.substr (21 * 2324));
  const std::string other = slurp (out + "/files/DATA/OTHER.TXT");
  ASSERT_EQ (other.size (), 3000u);
  // The first sector's 2048 bytes survive; the remaining 952 lay in the damaged sector and are not
  // compared.
  EXPECT_EQ (other.substr (0, 2048), std::string (2048, 'o'));

  // Run from inside the output directory, as the names in the manifest are relative to it.
  EXPECT_EQ (system (("cd " + shell_quoted (out) + " && sha256sum --quiet -c SHA256SUMS").c_str ()),
             0);
  const std::string xml = slurp (out + "/videocd.xml");
  EXPECT_NE (xml.find ("<!-- 1 of its 2 sectors could not be read (sectors "
                       + std::to_string (im.other + 1) + " of the disc)"),
             std::string::npos)
    << xml;
  tennick::Description d;
  EXPECT_FALSE (tennick::parse_description (out + "/videocd.xml", &d))
    << "the description reads back";
}

TEST_F (TennickRipDamage, CutBinKeepsWhatIsThere)
{
  const Image &im = image ();
  fixture::ScratchDir s;
  // The bin keeps sectors 0 to keep - 1, so it ends in the middle of the second MPEG track while
  // the cue sheet still promises the rest.
  const uint32_t keep = uint32_t (im.track2 + 100);
  const std::string cue = im.damaged ("cut",
                                      [&] (std::string &b) { b.resize (keep * RAW_SECTOR_LEN); });
  Outcome r = run_in (s, shell_quoted (TENNICK) + " -q --input=" + shell_quoted (cue)
                           + " --output-dir=" + shell_quoted (s.path ("out")));
  EXPECT_EQ (r.status, 1) << r.err;
  // The first lost sector may be reported as keep or as the one before it; both are accepted. The
  // end of the range is left open.
  EXPECT_TRUE (std::regex_search (
    r.err, std::regex ("\n  sequence-02\\.mpg: sectors (" + std::to_string (keep - 1) + "|"
                       + std::to_string (keep) + ")-\\d+ of the disc\n")))
    << r.err;
  EXPECT_NE (r.err.find ("track 2 is cut short"), std::string::npos) << r.err;
  EXPECT_TRUE (tree (s.path ("out")).count ("sequence-01.mpg"));
}

TEST_F (TennickRipDamage, OutputDirectoryRefusals)
{
  const Image &im = image ();
  fixture::ScratchDir s;
  const std::string out = s.path ("out"), outside = s.path ("outside");
  mkdir (out.c_str (), 0777);
  mkdir (outside.c_str (), 0777);
  // The output directory has a link named files, where the rip would put the disc's files, and it
  // leads outside.
  ASSERT_EQ (symlink (outside.c_str (), (out + "/files").c_str ()), 0);
  Outcome r = run_in (s, shell_quoted (TENNICK) + " -q --force --input=" + shell_quoted (im.cue)
                           + " --output-dir=" + shell_quoted (out));
  EXPECT_EQ (r.status, 1);
  // --force allows replacing files but not writing through a link. The refusal is a single line,
  // and neither directory gains anything, so the check comes before the first write.
  EXPECT_NE (r.err.find ("symlink"), std::string::npos) << r.err;
  EXPECT_EQ (std::count (r.err.begin (), r.err.end (), '\n'), 1) << r.err;
  EXPECT_TRUE (tree (outside).empty ());
  EXPECT_EQ (tree (out), std::set<std::string> { "files" });

  // Removes the link itself, not the directory it leads to.
  unlink ((out + "/files").c_str ());
  s.write ("out/videocd.xml", "mine");
  r = run_in (s, shell_quoted (TENNICK) + " -q --input=" + shell_quoted (im.cue)
                   + " --output-dir=" + shell_quoted (out));
  EXPECT_EQ (r.status, 1);
  EXPECT_NE (r.err.find ("exists (--force replaces it)"), std::string::npos) << r.err;
  // Without --force the refusal also comes before other files are written, and the existing one
  // keeps its content.
  EXPECT_EQ (tree (out), std::set<std::string> { "videocd.xml" });
  EXPECT_EQ (slurp (out + "/videocd.xml"), "mine");
  r = run_in (s, shell_quoted (TENNICK) + " -q --force --input=" + shell_quoted (im.cue)
                   + " --output-dir=" + shell_quoted (out));
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_NE (slurp (out + "/videocd.xml"), "mine");
}

/* A disc whose file system holds what no description should copy blindly:
   names the builder refuses, two versions of one file, and many records
   sharing one extent. */
TEST (TennickRipNames, NamesTheBuilderTakesVersionsApartSharedExtentsOnce)
{
  LogCapture log;
  fixture::VcdDisc disc ("VIDEO_CD", 2, 0);
  disc.image.add_file ("DATA/NOTES.TXT;1", 300, 100);
  // Same name, other version and other sector: the content alone tells which of the two was
  // ripped.
  disc.image.add_file ("DATA/NOTES.TXT;2", 301, 100);
  disc.image.add_file ("DATA/X.;1", 302, 100);
  // Split so that the B is not taken as a further digit of the hex escape.
  disc.image.add_file ("DATA/A\x1b"
                       "B.TXT;1",
                       303, 100);
  disc.image.add_file ("DATA/" + std::string (40, 'L') + ".TXT;1", 304, 100);
  // Files 0 to 24 go into SAME and 25 to 49 into SAME/MORE. All of them start at sector 305 and
  // are four sectors long.
  for (int i = 0; i < 50; i++) /* a directory sector holds 40: two directories */
    disc.image.add_file ((i < 25 ? "SAME/F" : "SAME/MORE/F") + std::to_string (i) + ".DAT;1", 305,
                         2048 * 4);
  // Fills sectors 300 to 308, the last four being the shared extent, with the low byte of their
  // own number. Sector 300 holds bytes of 44 and sector 301 bytes of 45.
  for (uint32_t lsn = 300; lsn < 309; lsn++)
    disc.image.put (lsn, std::vector<uint8_t> (2048, uint8_t (lsn)));
  const std::string cue = disc.write (fixture::temp_base ("names"));
  fixture::ScratchDir s;
  tennick::RipOptions options;
  options.copy = true;
  options.output_dir = s.path ("out");
  tennick::Description d;
  std::vector<tennick::RipLoss> losses;
  tennick::Problem p = tennick::describe_disc (cue, options, &d, &losses);
  ASSERT_FALSE (p) << p.message;

  std::set<std::string> paths;
  for (const tennick::File &f : d.files)
    {
      EXPECT_TRUE (iso9660_pathname_valid_p (f.path.c_str ())) << f.path;
      // insert reports whether the path is new, so two records mapped to one path are caught here.
      EXPECT_TRUE (paths.insert (f.path).second) << f.path << " twice";
      EXPECT_EQ (f.note.find ('\x1b'), std::string::npos);
    }
  // Five single files and fifty that share an extent; none may be dropped.
  EXPECT_EQ (d.files.size (), 55u);
  EXPECT_TRUE (paths.count ("DATA/NOTES.TXT"));
  EXPECT_EQ (slurp (s.path ("out/files/DATA/NOTES.TXT")), std::string (100, char (300 & 0xFF)));
  /* the second version under a name of its own, noted */
  bool noted = false;
  // Found by its note, since the new name is the ripper's choice. src is relative to the output
  // directory.
  for (const tennick::File &f : d.files)
    if (f.note.find ("DATA/NOTES.TXT;2") != std::string::npos)
      {
        noted = true;
        EXPECT_EQ (slurp (s.path ("out/" + f.src)), std::string (100, char (301 & 0xFF)));
      }
  EXPECT_TRUE (noted);
  /* fifty records, one copy: what is written stays within what the disc
     holds */
  std::set<std::string> srcs;
  size_t records = 0;
  for (const tennick::File &f : d.files)
    if (f.path.compare (0, 5, "SAME/") == 0)
      {
        srcs.insert (f.src);
        records++;
      }
  EXPECT_EQ (records, 50u);
  // Each of the fifty records keeps its own path, but all name the same source file.
  EXPECT_EQ (srcs.size (), 1u);
  size_t written = 0, bytes = 0;
  for (const std::string &n : tree (s.path ("out/files")))
    {
      struct stat st;
      // Only regular files count. lstat does not follow links, so links in place of copies would
      // not be counted as files.
      if (lstat (s.path ("out/files/" + n).c_str (), &st) == 0 && S_ISREG (st.st_mode))
        {
          written += n.compare (0, 5, "SAME/") == 0;
          bytes += size_t (st.st_size);
        }
    }
  EXPECT_EQ (written, 1u);
  // 8192 bytes for the shared extent and 500 for the five small files. A copy for each record
  // would take 50 * 8192 = 409600 bytes.
  EXPECT_LE (bytes, size_t (2048 * 4 + 5 * 100));
  /* and what it says builds again */
  tennick::Description again;
  // The description must pass the parser's own checks, even with the odd names and the notes in
  // it.
  EXPECT_FALSE (
    tennick::parse_description_text (tennick::write_description (d), "again.xml", &again));
}

} // namespace
