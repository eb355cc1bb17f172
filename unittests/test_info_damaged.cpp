/* Images that lie, each made from an authored disc with one fault placed
   by the test: the reader warns and answers for what can be read, or
   refuses with one error; it never crashes, hangs or reads outside what
   it holds.  Also writes the image fuzz target's seeds
   (STRAND_UPDATE_SEEDS=1). */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../fuzz/image_seed.h"
#include "fixtures/authored_disc.h"
#include "fixtures/authored_image.h"
#include "fixtures/memory_vcd.h"
#include "info.h"
#include "layout.h"
#include "sector.h"
#include "support.h"
#include "temp_dir.h"

namespace {

using authored::Disc;
using authored::Image;
using authored::Reader;
// Bytes in one raw sector. Sector n of a BIN starts at byte n * RAW, so the tests cut a disc at a
// sector by resizing to a multiple of this and count its sectors by dividing by it.
constexpr size_t RAW = 2352;

// Reads the bytes unformatted through stream buffer iterators, so line ends and zero bytes come
// through unchanged. A file that cannot be opened gives an empty vector, not an error.
std::vector<uint8_t> slurp (const std::string &path)
{
  std::ifstream f (path, std::ios::binary);
  return std::vector<uint8_t> ((std::istreambuf_iterator<char> (f)),
                               std::istreambuf_iterator<char> ());
}

// Replaces whatever the file held. The stream is a temporary that closes at the end of the
// statement, so the bytes are out of its buffer before the caller has the file opened again.
void spit (const std::string &path, const std::vector<uint8_t> &bytes)
{
  std::ofstream (path, std::ios::binary)
    .write (reinterpret_cast<const char *> (bytes.data ()), std::streamsize (bytes.size ()));
}

uint32_t le32 (const uint8_t *p)
{
  // Each byte is widened before its shift: a plain p[3] << 24 would be done in signed int, and a
  // byte of 0x80 or more would reach the sign bit.
  return uint32_t (p[0]) | uint32_t (p[1]) << 8 | uint32_t (p[2]) << 16 | uint32_t (p[3]) << 24;
}

// Writes a number the way ISO 9660 stores it in both byte orders, in 8 bytes: little-endian in
// p[0..3], big-endian in p[4..7]. 0x00FFFFFF becomes FF FF FF 00 00 FF FF FF. Both halves change
// together, so the fault under test is the value itself and not a disagreement between the halves.
void put_both32 (uint8_t *p, uint32_t v)
{
  for (int i = 0; i < 4; i++)
    {
      p[i] = uint8_t (v >> (8 * i));
      p[7 - i] = uint8_t (v >> (8 * i));
    }
}

/* The tracks of an opened disc as the NRG seeds lay them out: the data
   track, then each MPEG track after its 150-sector pregap. */
std::vector<image_seed::Track> nrg_tracks (vcdinfo_obj_t *v, uint32_t sectors)
{
  // Each entry holds where its pregap starts, where the track starts and where it ends. The end
  // stays 0 until the next track's start is known. With tracks at 1000 and 2000 on a disc of 3000
  // sectors the result is {0, 0, 850}, {850, 1000, 1850}, {1850, 2000, 3000}.
  std::vector<image_seed::Track> disc { { 0, 0, 0 } };
  for (track_t t = 1; t <= vcdinfo_get_num_tracks (v); t++)
    {
      const uint32_t start = uint32_t (vcdinfo_get_track_lsn (v, t));
      // The previous track ends where this one's pregap begins. The arithmetic is unsigned, so a
      // track must not start before sector 150.
      disc.back ().end = start - image_seed::PREGAP;
      disc.push_back ({ start - image_seed::PREGAP, start, 0 });
    }
  // No track follows the last one, so it takes the rest of the image. On a disc without MPEG
  // tracks this closes the data track.
  disc.back ().end = sectors;
  return disc;
}

/* Every question asked of a damaged disc, as marlo and the rip ask them. */
void ask_everything (vcdinfo_obj_t *v)
{
  // The answers are dropped on purpose: what counts is that each call returns. This loop and the
  // ones over segments and descriptors have no count to go by and end when the getter says no, so
  // a getter that kept saying yes on a damaged disc would show here as a hang.
  vcdinfo_file_t f;
  for (unsigned i = 0; vcdinfo_get_file (v, i, &f); i++)
    ;
  // Runs from 0 up to and including the track count, because MPEG tracks are numbered from 1 and
  // number 0 has to be answered as well.
  for (track_t t = 0; t <= vcdinfo_get_num_tracks (v); t++)
    {
      vcdinfo_track_layout_t l;
      vcdinfo_get_track_layout (v, t, &l);
      vcdinfo_get_track_sect_count (v, t);
      vcdinfo_get_track_size (v, t);
    }
  for (unsigned e = 0; e < vcdinfo_get_num_entries (v); e++)
    vcdinfo_get_entry_sect_count (v, e);
  vcdinfo_segment_layout_t s;
  for (unsigned n = 0; vcdinfo_get_segment_layout (v, n, &s); n++)
    ;
  // A damaged disc may have no readable PSD; the lists are then left alone. Otherwise the plain
  // and the extended lists are both walked.
  if (vcdinfo_read_psd (v))
    for (bool extended : { false, true })
      {
        vcdinfo_visit_lot (v, extended);
        vcdinfo_descriptor_t d;
        for (unsigned n = 0; vcdinfo_get_descriptor (v, extended, n, &d); n++)
          ;
      }
}

// One way to spoil an image. `bend' edits the image in memory before it is opened, so the reader
// meets the fault at its first look at the disc.
struct Fault {
  const char *name;
  std::function<void (Image &)> bend;
  const char *warning; /* a text the warnings hold */
};

// Each fault gets a fresh image, so faults do not add up. The disc must still open, survive all
// the questions and name at least one file.
TEST (InfoDamaged, DirectoriesThatLieAreReadWithinTheirBounds)
{
  // The offsets are those of an ISO 9660 directory record: byte 0 its length, 2 the extent, 10 the
  // data size (both in the two byte orders), 25 the flags and 32 the length of the name. The edits
  // keep the size of the record in the image, so the records after it stay where they were.
  const Fault faults[] = {
    { "record length 20 (libcdio hands out a null entry)",
      [] (Image &im) { im.record (im.root (), "SEGMENT")[0] = 20; }, "lies (length 20)" },
    { "directory size 0xFFFFFFFF",
      [] (Image &im) { put_both32 (im.record (im.root (), "VCD") + 10, 0xFFFFFFFF); },
      "runs past the end" },
    { "directory size 0x7FFFFFFF",
      [] (Image &im) { put_both32 (im.record (im.root (), "EXT") + 10, 0x7FFFFFFF); },
      "runs past the end" },
    { "directory extent beyond the disc",
      [] (Image &im) { put_both32 (im.record (im.root (), "DATA") + 2, 0x00FFFFFF); },
      "runs past the end" },
    { "a directory that is the root again",
      [] (Image &im) { put_both32 (im.record (im.root (), "DATA") + 2, im.root ()); }, "repeats" },
    { "a file flagged as a directory",
      [] (Image &im) {
        // The record in the root leads to the directory: the little-endian half of its extent, at
        // byte 2, is the sector in which INFO.VCD is then looked up. Setting bit 2 of the flags
        // makes that file claim to be a directory and leaves its other flags as they are.
        uint8_t *vcd = im.record (im.root (), "VCD");
        im.record (le32 (vcd + 2), "INFO.VCD;1")[25] |= 2;
      },
      "" },
    { "a name longer than its record", [] (Image &im) { im.record (im.root (), "DATA")[32] = 200; },
      "lies" },
  };
  for (const Fault &fault : faults)
    {
      SCOPED_TRACE (fault.name);
      Image im;
      fault.bend (im);
      LogCapture log;
      vcdinfo_obj_t *v = nullptr;
      ASSERT_EQ (im.open (&v), VCDINFO_OPEN_FOUND);
      ask_everything (v);
      EXPECT_GE (vcdinfo_get_num_files (v), 1u);
      // An empty text means the fault need not be warned about; the disc has merely to open and
      // answer.
      if (*fault.warning)
        {
          EXPECT_TRUE (log.contains (VCD_LOG_WARN, fault.warning));
        }
      vcdinfo_close (v);
    }
}

/* Path tables that disagree with the tree: one warning per table, the
   files still answered from the tree. */
TEST (InfoDamaged, PathTablesThatLieAreHeldAgainstTheTree)
{
  /* The L table's second record (the first directory below the root). */
  auto second = [] (Image &im) { return im.data (le32 (im.data (16) + 140)) + 10; };
  // Sector 16 is the volume descriptor, with the path table's size at byte 132 and the L table's
  // sector at 140. In a table record byte 0 is the length of the name, 2 the extent and 6 the
  // parent's number. `second' skips 10 bytes for the root's record: 8 fixed, 1 of name and 1 of
  // padding.
  const Fault faults[] = {
    { "a wrong extent", [&] (Image &im) { second (im)[2] ^= 0x40; }, "the tree at sector" },
    { "a parent out of range",
      [&] (Image &im) {
        // The parent's number is little-endian here: 0x34 then 0x12 is 0x1234, the 4660 in the
        // expected warning.
        second (im)[6] = 0x34;
        second (im)[7] = 0x12;
      },
      "names record 4660 as its parent" },
    { "a size beyond the disc", [] (Image &im) { put_both32 (im.data (16) + 132, 0xFFFFFFF0); },
      "larger than a path table can be" },
    { "a table beyond the disc",
      [] (Image &im) {
        // With its three low bytes at 0xF0 the table's sector is at least 0xF0F0F0 = 15790320, far
        // more sectors than a CD holds.
        uint8_t *l = im.data (16) + 140;
        l[0] = l[1] = l[2] = 0xF0;
      },
      "past the end of the disc" },
    { "a name of length 0", [&] (Image &im) { second (im)[0] = 0; }, "a name of length 0" },
  };
  // The yardstick for the faults below: the file count of the undamaged disc, which must itself
  // raise no path table warning. Without that check a reader that warned about sound tables would
  // pass as well.
  unsigned files = 0;
  {
    Image im;
    LogCapture log;
    vcdinfo_obj_t *v = nullptr;
    ASSERT_EQ (im.open (&v), VCDINFO_OPEN_FOUND);
    files = vcdinfo_get_num_files (v);
    EXPECT_FALSE (log.contains (VCD_LOG_WARN, "path table"));
    vcdinfo_close (v);
  }
  for (const Fault &fault : faults)
    {
      SCOPED_TRACE (fault.name);
      Image im;
      fault.bend (im);
      LogCapture log;
      vcdinfo_obj_t *v = nullptr;
      ASSERT_EQ (im.open (&v), VCDINFO_OPEN_FOUND);
      ask_everything (v);
      // The count must be the same as on the sound disc: a lying table may neither hide a file nor
      // add one.
      EXPECT_EQ (vcdinfo_get_num_files (v), files);
      EXPECT_TRUE (
        log.contains (VCD_LOG_WARN, "the L path table disagrees with the directory tree"));
      EXPECT_TRUE (log.contains (VCD_LOG_WARN, fault.warning));
      vcdinfo_close (v);
    }
}

/* NRG images of an authored disc, laid out at once (DAO) and track by
   track (TAO), read as its BIN does; chunk lists that lie are refused
   before libcdio reads them. */
TEST (InfoDamaged, NrgChunksThatLieAreRefusedBeforeOpening)
{
  // The sound BIN gives the file and track counts that the NRG images are held against, and the
  // track layout they are built from.
  Image im;
  vcdinfo_obj_t *v = nullptr;
  ASSERT_EQ (im.open (&v), VCDINFO_OPEN_FOUND);
  const unsigned files = vcdinfo_get_num_files (v);
  const track_t tracks = vcdinfo_get_num_tracks (v);
  const std::vector<image_seed::Track> disc = nrg_tracks (v, uint32_t (im.sectors ()));
  vcdinfo_close (v);
  const std::string nrg = im.dir () + "/disc.nrg";
  // Writes a seed out as an NRG file and opens it. An object that opens is questioned, compared
  // with the BIN and closed in here, so the callers have just the result to look at and nothing to
  // free.
  auto open = [&] (const std::vector<uint8_t> &seed) {
    EXPECT_EQ (image_seed::write_image (seed.data (), seed.size (), "", "", nrg, 1 << 20), nrg);
    // vcdinfo_open takes the address of a changeable name, so it gets a heap copy instead of the
    // string's own buffer.
    char *name = strdup (nrg.c_str ());
    vcdinfo_obj_t *obj = nullptr;
    const vcdinfo_open_return_t r = vcdinfo_open (&obj, &name, DRIVER_UNKNOWN, nullptr);
    free (name);
    if (r == VCDINFO_OPEN_FOUND)
      {
        ask_everything (obj);
        EXPECT_EQ (vcdinfo_get_num_files (obj), files);
        EXPECT_EQ (vcdinfo_get_num_tracks (obj), tracks);
        vcdinfo_close (obj);
      }
    return r;
  };
  // The order matters: the DAO image is at 0 and the TAO image at 1, which is how the `dao' flag
  // of the cases below picks its seed.
  const std::vector<uint8_t> seeds[] = { image_seed::encode_nrg (im.bin (), disc, true),
                                         image_seed::encode_nrg (im.bin (), disc, false) };
  for (const std::vector<uint8_t> &seed : seeds)
    {
      LogCapture log;
      EXPECT_EQ (open (seed), VCDINFO_OPEN_FOUND);
      // An empty text is found in any message, so this demands that there was no warning at all.
      EXPECT_FALSE (log.contains (VCD_LOG_WARN, ""));
    }

  /* the chunk `id' in a seed's chunk list */
  auto chunk = [] (std::vector<uint8_t> &seed, const char *id) {
    // The seed opens with a little-endian count of the bytes that follow for its chunks: 0x40 0x01
    // is 320, so the search stops at byte 322. It starts at 14, past the footer, whose offset
    // begins at byte 6. The pointer returned leads into the seed itself, so the seed must not be
    // resized while it is in use.
    const size_t end = 2 + size_t (seed[0] | seed[1] << 8);
    auto at = std::search (seed.begin () + 14, seed.begin () + ptrdiff_t (end), id, id + 4);
    EXPECT_NE (at, seed.begin () + ptrdiff_t (end)) << id;
    return &*at;
  };
  struct Case {
    const char *name;
    bool dao;
    std::function<void (std::vector<uint8_t> &)> bend;
    const char *error;
  };
  // A chunk is a 4-byte id, a 4-byte length with the highest byte first, and its content from byte
  // 8. Writing 0x7F at byte 4 thus claims at least 0x7F000000 bytes. The cases that write another
  // id over a chunk leave its length alone, so the list can still be walked up to the fault they
  // place.
  const Case cases[] = {
    { "a footer offset beyond the file", true, [] (std::vector<uint8_t> &s) { s[6] = 0x7F; },
      "its chunks beyond the end of the file" },
    { "a chunk length beyond the file", true,
      [&] (std::vector<uint8_t> &s) { chunk (s, "CUEX")[4] = 0x7F; },
      "a chunk longer than the file" },
    { "a second track list", true,
      [&] (std::vector<uint8_t> &s) { memcpy (chunk (s, "DAOX"), "CUEX", 4); },
      "a second track list" },
    { "a CUEX not from the disc's start", true,
      [&] (std::vector<uint8_t> &s) { chunk (s, "CUEX")[8 + 4] = 0; },
      "not starting at the disc's start" },
    { "a track layout shorter than its tracks", false,
      [&] (std::vector<uint8_t> &s) { memcpy (chunk (s, "SINF"), "DAOX", 4); },
      "a track layout shorter than its tracks" },
    { "a footer as a chunk", true,
      [&] (std::vector<uint8_t> &s) { memcpy (chunk (s, "SINF"), "NER5", 4); },
      "a footer among its chunks" },
    { "CD-TEXT", true, [&] (std::vector<uint8_t> &s) { memcpy (chunk (s, "SINF"), "CDTX", 4); },
      "CD-TEXT" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.name);
      // A copy, since `bend' writes into it and the next case needs the sound seed again.
      std::vector<uint8_t> seed = seeds[c.dao ? 0 : 1];
      c.bend (seed);
      LogCapture log;
      EXPECT_EQ (open (seed), VCDINFO_OPEN_FAILED);
      EXPECT_TRUE (log.contains (VCD_LOG_ERROR, c.error));
    }
}

TEST (InfoDamaged, ACutBinNamesTheMissingSectors)
{
  Image im;
  vcdinfo_obj_t *v = nullptr;
  {
    ASSERT_EQ (im.open (&v), VCDINFO_OPEN_FOUND);
    vcdinfo_close (v);
  }
  /* into the second track */
  vcdinfo_obj_t *whole = nullptr;
  ASSERT_EQ (im.open (&whole), VCDINFO_OPEN_FOUND);
  const lsn_t track2 = vcdinfo_get_track_lsn (whole, 2);
  vcdinfo_close (whole);
  // Sectors 0 to track2 + 9 remain: the whole first track and the first 10 sectors of the second.
  im.bin ().resize ((size_t (track2) + 10) * RAW);
  LogCapture log;
  ASSERT_EQ (im.open (&v), VCDINFO_OPEN_FOUND);
  ask_everything (v);
  vcdinfo_track_layout_t t;
  ASSERT_TRUE (vcdinfo_get_track_layout (v, 2, &t));
  EXPECT_FALSE (t.end_found);
  /* what libcdio can read of the cut image: about the 10 sectors left */
  const lsn_t last = cdio_get_disc_last_lsn (vcdinfo_get_source (v));
  EXPECT_NEAR (double (last), double (track2 + 9), 1.0);
  // The sectors from the one after the last readable up to the track's own last. A track of 500
  // sectors at 1000 ends at 1499; if 1009 is the last readable, 1000 + 500 - 1 - 1009 = 490 are
  // missing. The measured `last' is used, not track2 + 9, because the check above lets it differ
  // by one.
  EXPECT_EQ (t.missing_sectors, uint32_t (t.lsn + lsn_t (t.sectors) - 1 - last));
  vcdinfo_file_t f;
  ASSERT_TRUE (vcdinfo_find_file_at (v, track2, &f));
  EXPECT_TRUE (f.beyond_disc);
  EXPECT_EQ (f.missing_sectors, uint32_t (f.lsn + lsn_t (f.sectors) - 1 - last));
  // The cut lies behind the first track, which must not be charged with any of the loss.
  ASSERT_TRUE (vcdinfo_get_track_layout (v, 1, &t));
  EXPECT_EQ (t.missing_sectors, 0u);
  vcdinfo_close (v);

  /* before the second track: the cue sheet promises what is not there */
  im.bin ().resize ((size_t (track2) - 200) * RAW + 1000);
  // The first cut has logged warnings too; without this they could satisfy the checks below.
  log.clear ();
  // Whether so short an image opens is left free. The warnings are required either way, and there
  // is an object to close just when it opened.
  if (im.open (&v) == VCDINFO_OPEN_FOUND)
    {
      ask_everything (v);
      vcdinfo_close (v);
    }
  EXPECT_TRUE (log.contains (VCD_LOG_WARN, "are missing"));
  EXPECT_TRUE (log.contains (VCD_LOG_WARN, "not a whole number of 2352-byte sectors"));
}

/* A BIN that ends before the second track's pregap: the track and its
   file are missing entirely, every sector of them and no more. */
TEST (InfoDamaged, ATrackMissingEntirelyIsMissingWhole)
{
  Image im;
  vcdinfo_obj_t *v = nullptr;
  ASSERT_EQ (im.open (&v), VCDINFO_OPEN_FOUND);
  const lsn_t track2 = vcdinfo_get_track_lsn (v, 2);
  vcdinfo_close (v);
  im.bin ().resize ((size_t (track2) - 200) * RAW);
  LogCapture log;
  ASSERT_EQ (im.open (&v), VCDINFO_OPEN_FOUND);
  // The condition that makes this case differ from a cut inside the track. With a track of 500
  // sectors at 1000 and 799 the last readable, counting from the last readable sector would give
  // 1000 + 500 - 1 - 799 = 700, more than the track has. The answer must stop at 500.
  ASSERT_LT (cdio_get_disc_last_lsn (vcdinfo_get_source (v)), track2);
  vcdinfo_track_layout_t t;
  ASSERT_TRUE (vcdinfo_get_track_layout (v, 2, &t));
  // Without this a track reported as empty would pass the next check as 0 equal to 0.
  EXPECT_GT (t.sectors, 0u);
  EXPECT_EQ (t.missing_sectors, t.sectors);
  vcdinfo_file_t f;
  ASSERT_TRUE (vcdinfo_find_file_at (v, track2, &f));
  EXPECT_TRUE (f.beyond_disc);
  EXPECT_EQ (f.missing_sectors, f.sectors);
  vcdinfo_close (v);
}

TEST (InfoDamaged, CueSheetsThatLieAndFifosAreRefusedBeforeOpening)
{
  Image im;
  const std::string cue = im.cue ();
  // The pointer comes from one temporary and the size from another; both live until the string has
  // been built, so the bytes are still there when they are copied.
  const std::string text (reinterpret_cast<const char *> (slurp (cue).data ()),
                          slurp (cue).size ());
  struct Case {
    const char *name;
    std::function<void ()> make;
    const char *error;
  };
  const std::string fifo = im.dir () + "/fifo.bin";
  // Nothing ever writes to this FIFO, and opening one to read waits for a writer. A reader that
  // did not check the file's kind first would hang the test here.
  ASSERT_EQ (mkfifo (fifo.c_str (), 0600), 0);
  // The cases share one directory and run in this order. The first deletes disc.bin, the FIFO case
  // does not need it, and the out-of-order case writes it back for those that follow. A case moved
  // ahead of that one could fail for the missing BIN and not for its own fault.
  const Case cases[] = {
    { "missing BIN",
      [&] {
        spit (cue, std::vector<uint8_t> (text.begin (), text.end ()));
        unlink ((im.dir () + "/disc.bin").c_str ());
      },
      "cannot be found" },
    { "a FIFO as BIN",
      [&] {
        std::string t = "FILE \"" + fifo
                        + "\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n";
        spit (cue, std::vector<uint8_t> (t.begin (), t.end ()));
      },
      "is a FIFO" },
    { "tracks out of order",
      [&] {
        std::string t =
          "FILE \"disc.bin\" BINARY\r\n  TRACK 02 MODE2/2352\r\n    INDEX 01 00:00:00\r\n"
          "  TRACK 01 MODE2/2352\r\n    INDEX 01 00:10:00\r\n";
        spit (cue, std::vector<uint8_t> (t.begin (), t.end ()));
        spit (im.dir () + "/disc.bin", im.bin ());
      },
      "follows track" },
    { "INDEX going back",
      [&] {
        // At 75 frames a second the first track starts at frame 750 and the second at 150, so the
        // second lies before the first.
        std::string t =
          "FILE \"disc.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:10:00\r\n"
          "  TRACK 02 MODE2/2352\r\n    INDEX 01 00:02:00\r\n";
        spit (cue, std::vector<uint8_t> (t.begin (), t.end ()));
      },
      "lies before" },
    { "a FILE of no known type",
      [&] {
        // The sheet stops in the middle of the word BINARY, without a line end, so the type that
        // is left to read is BI.
        std::string t = "FILE \"disc.bin\" BI";
        spit (cue, std::vector<uint8_t> (t.begin (), t.end ()));
      },
      "has the unknown type BI" },
    { "frame 75",
      [&] {
        // Frames run from 0 to 74, so 75 is the first value that is no time.
        std::string t = "FILE \"disc.bin\" BINARY\r\n  TRACK 01 MODE2/2352\r\n"
                        "    INDEX 01 00:00:75\r\n";
        spit (cue, std::vector<uint8_t> (t.begin (), t.end ()));
      },
      "line 3: track 1 has an INDEX that is no time" },
    { "a FILE no track follows",
      [&] {
        std::string t = "FILE \"disc.bin\" BINARY\r\nFILE \"disc.bin\" BINARY\r\n"
                        "  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n";
        spit (cue, std::vector<uint8_t> (t.begin (), t.end ()));
      },
      "is not followed by a track" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.name);
      c.make ();
      LogCapture log;
      char *name = strdup (cue.c_str ());
      vcdinfo_obj_t *v = nullptr;
      EXPECT_EQ (vcdinfo_open (&v, &name, DRIVER_UNKNOWN, nullptr), VCDINFO_OPEN_FAILED);
      free (name);
      EXPECT_TRUE (log.contains (VCD_LOG_ERROR, c.error));
    }
  /* a FIFO given as the image itself */
  LogCapture log;
  // This time the FIFO is named directly and no cue sheet stands before it, so the image's own
  // path must be checked as well.
  char *name = strdup (fifo.c_str ());
  vcdinfo_obj_t *v = nullptr;
  EXPECT_EQ (vcdinfo_open (&v, &name, DRIVER_UNKNOWN, nullptr), VCDINFO_OPEN_FAILED);
  free (name);
  EXPECT_TRUE (log.contains (VCD_LOG_ERROR, "is a FIFO"));
}

/* A PSD of 16384 chained play lists with a LOT of 16384 LIDs, and a LOT
   of 32767 words: the visit, the sort and every lookup stay linear. */
TEST (InfoDamaged, LongListChainsAreLookedUpByIndex)
{
  // Each list takes 16 bytes: 14 fixed and 2 for its one item. The PSD is thus 16384 * 16 = 262144
  // bytes, written to INFO highest byte first as 00 04 00 00.
  constexpr unsigned N = 16384;
  fixture::MemoryVcdFiles f;
  f.info.assign (2048, 0);
  memcpy (f.info.data (), "VIDEO_CD", 8);
  f.info[8] = 2;
  const uint32_t psd_size = N * 16;
  f.info[44] = uint8_t (psd_size >> 24);
  f.info[45] = uint8_t (psd_size >> 16);
  f.info[46] = uint8_t (psd_size >> 8);
  f.info[47] = uint8_t (psd_size);
  // Offsets into the PSD count in units of 8 bytes, so list i, at byte i * 16, has the offset i *
  // 2. The largest, 32766, still fits the 16-bit fields and stays clear of 0xFFFF, which stands
  // for no list.
  f.info[51] = 8;
  f.info[52] = uint8_t (N >> 8);
  f.info[53] = uint8_t (N);
  f.psd.assign (psd_size, 0);
  // Filled with 0xFFFF words, so LIDs above N name no list. The word at 2 * lid belongs to that
  // LID, and as LIDs start at 1 the first word names none.
  f.lot.assign (65536, 0xFF);
  for (unsigned i = 0; i < N; i++)
    {
      uint8_t *d = f.psd.data () + i * 16;
      d[0] = 0x10;
      d[1] = 1;
      const unsigned lid = N - i; /* the LOT names them in reverse order */
      d[2] = uint8_t (lid >> 8);
      d[3] = uint8_t (lid);
      // Links each list to the one after it in the PSD: list 0 points to offset 2, list 1 to 4,
      // and the last to 0xFFFF, which ends the chain. The previous and return links set below are
      // 0xFFFF throughout.
      const unsigned next = i + 1 < N ? (i + 1) * 2 : 0xFFFF;
      d[4] = d[8] = 0xFF;
      d[5] = d[9] = 0xFF;
      d[6] = uint8_t (next >> 8);
      d[7] = uint8_t (next);
      d[14] = 0;
      d[15] = 2;
      f.lot[2 * lid] = uint8_t ((i * 2) >> 8);
      f.lot[2 * lid + 1] = uint8_t (i * 2);
    }
  vcdinfo_obj_t *v = fixture::memory_vcd (f);
  LogCapture log;
  EXPECT_TRUE (vcdinfo_visit_lot (v, false));
  // Each list can be reached twice, through the LOT and through the link of the list before it,
  // yet it must be entered once: N entries, not nearly 2 * N.
  EXPECT_EQ (_cdio_list_length (vcdinfo_get_offset_list (v)), N);
  for (unsigned lid = 1; lid <= N; lid++)
    {
      vcdinfo_lid_descriptor_t d;
      ASSERT_TRUE (vcdinfo_lid_lookup (v, lid_t (lid), &d)) << lid;
      ASSERT_NE (d.play_list, nullptr);
      EXPECT_EQ (vcdinf_pld_get_lid (d.play_list), lid);
      // These two answers are not compared. They are asked for each LID so that a lookup that
      // searched the lists from the start would cost on the order of N * N steps and show in the
      // run time.
      vcdinfo_offset_description (v, vcdinf_pld_get_next_offset (d.play_list), false);
      vcdinfo_get_return_offset (v, lid_t (lid));
    }
  // Offset 2 is list 1, which carries LID N - 1 = 16383; offset 4 is list 2 with LID 16382.
  // Because the LIDs run against the offsets, a lookup that mixed up the two orders would be
  // caught.
  EXPECT_EQ (vcdinfo_offset_lookup (v, 2)->lid, N - 1);
  EXPECT_STREQ (vcdinfo_offset_description (v, 4, false), "LID[16382] @0x0004");
  EXPECT_EQ (vcdinfo_get_num_descriptors (v, false, nullptr), N);
  vcdinfo_close (v);
}

/* The image fuzz target's seeds: one authored disc of each type. */
TEST (InfoDamaged, FuzzSeedsFromAuthoredImages)
{
  // Skipped unless asked for, because it writes into the source tree and not into a temporary
  // directory.
  if (!getenv ("STRAND_UPDATE_SEEDS"))
    GTEST_SKIP () << "STRAND_UPDATE_SEEDS=1 rewrites fuzz/seeds/fuzz_image";
  const std::string out = std::string (STRAND_TEST_DATA) + "/../../fuzz/seeds/fuzz_image";
  // The result is ignored, as the directory usually exists already. The directory above it must
  // exist, since mkdir makes one level.
  mkdir (out.c_str (), 0777);
  // In the order of authored::DISCS, as k indexes both; the tests of k below count on 1 being the
  // VCD 2.0 and 2 the SVCD.
  const char *const names[] = { "vcd11", "vcd2", "svcd", "hqvcd" };
  for (size_t k = 0; k < 4; k++)
    {
      const authored::Authored &a = authored::DISCS[k];
      TempDir dir;
      Disc disc (a, dir.path ());
      Reader r (disc.cue ());
      ASSERT_NE (r.obj, nullptr);
      const uint32_t track1 = uint32_t (vcdinfo_get_track_lsn (r.obj, 1));
      std::vector<uint8_t> cue_bytes = slurp (disc.cue ());
      std::string cue (cue_bytes.begin (), cue_bytes.end ());
      // The sheet must name the BIN for the placeholder to take its place; 8 is the length of
      // "disc.bin". The seed then depends on no particular file name.
      const size_t at = cue.find ("disc.bin");
      ASSERT_NE (at, std::string::npos);
      cue.replace (at, 8, "$BIN");
      // First and last sector of each MPEG track, both included: 500 sectors from 1000 give 1000
      // and 1499, hence the - 1.
      std::vector<std::pair<uint32_t, uint32_t>> tracks;
      for (track_t t = 1; t <= vcdinfo_get_num_tracks (r.obj); t++)
        tracks.emplace_back (uint32_t (vcdinfo_get_track_lsn (r.obj, t)),
                             uint32_t (vcdinfo_get_track_lsn (r.obj, t)
                                       + vcdinfo_get_track_sect_count (r.obj, t) - 1));
      const std::vector<uint8_t> bin = slurp (dir.path () + "/disc.bin");
      const std::vector<uint8_t> seed = image_seed::encode (cue, bin, track1, tracks);
      EXPECT_LT (seed.size (), 65536u);
      spit (out + "/" + names[k] + ".seed", seed);
      /* damaged control sectors for the degraded open: ENTRIES and the PSD
         of the VCD 2.0, INFO and the root directory of the SVCD */
      if (k == 1 || k == 2)
        {
          vcdinfo_file_t root;
          ASSERT_TRUE (vcdinfo_find_file (r.obj, "/", &root));
          const std::vector<uint32_t> damaged = k == 1
                                                  ? std::vector<uint32_t> { 151, 184 }
                                                  : std::vector<uint32_t> { 150,
                                                                            uint32_t (root.lsn) };
          spit (out + "/" + names[k] + ".damaged.seed",
                image_seed::encode (cue, bin, track1, tracks, damaged));
        }

      /* NRG: VCD 2.0 laid out at once (DAO), SVCD track by track (TAO) */
      if (k != 1 && k != 2)
        continue;
      // The sector count comes from the size of the BIN, and nrg_tracks uses it as the end of the
      // last track.
      const std::vector<image_seed::Track> layout = nrg_tracks (r.obj,
                                                                uint32_t (bin.size () / RAW));
      const std::vector<uint8_t> nrg = image_seed::encode_nrg (bin, layout, k == 1);
      EXPECT_LT (nrg.size (), 65536u);
      // Gives vcd2.dao.nrg.seed and svcd.tao.nrg.seed, so both NRG layouts are among the seeds.
      spit (out + "/" + names[k] + (k == 1 ? ".dao" : ".tao") + ".nrg.seed", nrg);
    }
}

} // namespace
