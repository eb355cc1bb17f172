/* Opening discs: identification, the segment-unit walk, the control files
   by type, the PSD load, and discs that are broken or no Video CD. */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/vcd_disc.h"
#include "condition.h"
#include "info.h"
#include "info_private.h"
#include "support.h"
#include "vcd_read.h"
#include "verify.h"

namespace {

using fixture::Bytes;
using fixture::VcdDisc;

// Owns what vcdinfo_open hands out and closes it at the end of the scope. After a failed open the
// pointer is null, which vcdinfo_close accepts. Pass it by reference, as a copy would close the
// same object twice.
struct Opened {
  vcdinfo_obj_t *obj = nullptr;
  vcdinfo_open_return_t result = VCDINFO_OPEN_FAILED;
  ~Opened () { vcdinfo_close (obj); }
};

// vcdinfo_open takes the address of the name and may set it, so it gets a heap copy, and whatever
// pointer is there afterwards is freed. The result is only stored, since tests expect different
// ones.
void open_image (Opened &o, const std::string &cue)
{
  char *name = strdup (cue.c_str ());
  o.result = vcdinfo_open (&o.obj, &name, DRIVER_UNKNOWN, nullptr);
  free (name);
}

/* detect_type: signature, version and tag, and the warning each gives. */
struct TypeCase {
  const char *signature;
  uint8_t version, tag;
  vcd_type_t type;
  const char *warning;
};

// The signature decides the family, then version and tag the type. An odd version or tag still
// gives a type, with a warning: VIDEO_CD version 1 with tag 7 is taken as VCD 1.1, and version 9
// as VCD 2.0. The field is eight bytes wide, so HQ-VCD without its two trailing spaces is not
// recognised.
const TypeCase TYPE_CASES[] = {
  { "VIDEO_CD", 1, 0, VCD_TYPE_VCD, nullptr },
  { "VIDEO_CD", 1, 1, VCD_TYPE_VCD11, nullptr },
  { "VIDEO_CD", 1, 7, VCD_TYPE_VCD11,
    "INFO.VCD: unexpected system profile tag 7 encountered, assuming VCD 1.1" },
  { "VIDEO_CD", 2, 0, VCD_TYPE_VCD2, nullptr },
  { "VIDEO_CD", 2, 3, VCD_TYPE_VCD2, "INFO.VCD: unexpected system profile tag 3 encountered" },
  { "VIDEO_CD", 9, 0, VCD_TYPE_VCD2, "unexpected VCD version 9 encountered -- assuming VCD 2.0" },
  { "SUPERVCD", 1, 0, VCD_TYPE_SVCD, nullptr },
  { "SUPERVCD", 1, 2, VCD_TYPE_SVCD,
    "INFO.SVD: unexpected system profile tag value 2 -- assuming SVCD" },
  { "SUPERVCD", 3, 0, VCD_TYPE_SVCD,
    "INFO.SVD: unexpected version value 3 seen  -- still assuming SVCD" },
  { "HQ-VCD  ", 1, 1, VCD_TYPE_HQVCD, nullptr },
  { "HQ-VCD  ", 1, 0, VCD_TYPE_HQVCD,
    "INFO.SVD: unexpected system profile tag value -- assuming hqvcd" },
  { "HQ-VCD  ", 2, 1, VCD_TYPE_HQVCD,
    "INFO.SVD: unexpected version value 2 seen -- still assuming HQVCD" },
  { "HQ-VCD", 1, 1, VCD_TYPE_INVALID, "INFO.SVD: signature not found" },
  { "VIDEO_CX", 1, 0, VCD_TYPE_INVALID, "INFO.SVD: signature not found" },
};

TEST (VcdRead, DetectTypeTable)
{
  for (const TypeCase &c : TYPE_CASES)
    {
      // A new capture for each row, so that warnings of one row do not count against the next.
      LogCapture log;
      Bytes info = fixture::info_sector (c.signature, c.version, c.tag);
      EXPECT_EQ (vcd_files_info_detect_type (info.data ()), c.type)
        << c.signature << int (c.version);
      // The complete list is compared, so a row without a warning also proves that none was
      // logged.
      std::vector<std::string> expected;
      if (c.warning)
        expected.push_back (c.warning);
      EXPECT_EQ (log.at (VCD_LOG_WARN), expected) << c.signature << int (c.version);
    }
}

TEST (VcdRead, DetectTypeOfNoBufferIsAnAssertion)
{
  LogCapture log;
  // With the log captured, the failed assertion is recorded and the call returns, which is what
  // lets the result be checked.
  EXPECT_EQ (vcd_files_info_detect_type (nullptr), VCD_TYPE_INVALID);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "info_buf != NULL"));
}

TEST (VcdRead, TypeNames)
{
  // The index is the enum's value; 6 lies past the last type and must give the placeholder.
  const char *names[] = { "INVALID", "VCD 1.0", "VCD 1.1", "VCD 2.0", "SVCD", "HQVCD", "????" };
  for (int t = 0; t <= 6; t++)
    EXPECT_STREQ (vcdinfo_get_type_name (vcd_type_t (t)), names[t]);
}

TEST (VcdRead, OpensAVcd11WithoutExtDirectory)
{
  LogCapture log;
  VcdDisc disc ("VIDEO_CD", 1, 1);
  std::string cue = disc.write (fixture::temp_base ("vcd11"));
  Opened o;
  open_image (o, cue);
  ASSERT_EQ (o.result, VCDINFO_OPEN_FOUND);
  EXPECT_EQ (vcdinfo_get_vcd_type (o.obj), VCD_TYPE_VCD11);
  EXPECT_TRUE (vcdinfo_has_xa (o.obj));
  // The extended PBC files and the scan table live in EXT, so without that directory their buffers
  // stay null and no warning is due.
  EXPECT_EQ (o.obj->psd_x, nullptr);
  EXPECT_EQ (o.obj->lot_x, nullptr);
  EXPECT_EQ (o.obj->scandata_buf, nullptr);
  EXPECT_STREQ (o.obj->source_name, cue.c_str ());
  EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
  EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "VCD 1.1 detected"));
}

TEST (VcdRead, IsoWithoutInfoIsNoVideoCd)
{
  LogCapture log;
  // Built from the plain image fixture instead of VcdDisc, so there is a valid file system but no
  // INFO sector.
  fixture::DiscImage iso (300);
  iso.add_file ("README.TXT;1", 200, 10);
  std::string cue = iso.write (fixture::temp_base ("plainiso"));
  Opened o;
  open_image (o, cue);
  EXPECT_EQ (o.result, VCDINFO_OPEN_NOT_VCD);
  EXPECT_EQ (o.obj, nullptr);
  EXPECT_TRUE (log.contains (VCD_LOG_WARN, "INFO.SVD: signature not found"));
  EXPECT_EQ (log.at (VCD_LOG_ERROR),
             std::vector<std::string> ({ "unknown ID encountered -- maybe not a proper (S)VCD?" }));
}

TEST (VcdRead, EntrySvdSignatureIsAcceptedWithAWarning)
{
  LogCapture log;
  VcdDisc disc ("VIDEO_CD", 2, 0);
  // Only the signature is out of the ordinary here; the entry itself is regular, so the warning
  // can come from nothing else.
  disc.entries = fixture::entries_sector ({ { 2, disc.image.track_lsn (1) } }, "ENTRYSVD");
  Opened o;
  open_image (o, disc.write (fixture::temp_base ("entrysvd")));
  EXPECT_EQ (o.result, VCDINFO_OPEN_FOUND);
  EXPECT_TRUE (log.contains (VCD_LOG_WARN, "found (non-compliant) SVCD ENTRIES.SVD signature"));
}

TEST (VcdRead, UnknownEntriesSignatureIsNoVideoCd)
{
  LogCapture log;
  VcdDisc disc ("VIDEO_CD", 2, 0);
  disc.entries = fixture::entries_sector ({}, "ENTRYXXX");
  Opened o;
  open_image (o, disc.write (fixture::temp_base ("entryxxx")));
  // An unknown signature in ENTRIES rejects the disc even though INFO is valid, unlike ENTRYSVD
  // above.
  EXPECT_EQ (o.result, VCDINFO_OPEN_NOT_VCD);
  EXPECT_TRUE (log.contains (VCD_LOG_ERROR, "unexpected ID signature encountered `ENTRYXXX'"));
}

TEST (VcdRead, MissingSourceFails)
{
  LogCapture log;
  Opened o;
  open_image (o, fixture::temp_base ("does-not-exist.cue"));
  // Failed rather than not a Video CD, because no source could be opened to judge.
  EXPECT_EQ (o.result, VCDINFO_OPEN_FAILED);
  EXPECT_EQ (o.obj, nullptr);
}

/* No drive holding a Video CD: failed, and no name is handed back. */
TEST (VcdRead, NoDriveWithAVideoCdFails)
{
  LogCapture log;
  vcdinfo_obj_t *obj = nullptr;
  char *name = nullptr;
  vcdinfo_open_return_t r = vcdinfo_open (&obj, &name, DRIVER_UNKNOWN, nullptr);
  // A null name makes the library search the machine's drives, so the outcome depends on the
  // hardware, and a real disc in a drive must not count as a failure.
  if (r == VCDINFO_OPEN_FOUND)
    GTEST_SKIP () << "a drive holds a Video CD";
  EXPECT_EQ (r, VCDINFO_OPEN_FAILED);
  EXPECT_EQ (obj, nullptr);
  free (name);
}

/* Segment walk: continuation units, short directories, order. */
struct SegmentCase {
  const char *what;
  Bytes content;                                    /* INFO content bytes */
  std::vector<std::pair<uint32_t, uint32_t>> files; /* lsn, sectors */
  std::vector<uint32_t> counts;
  const char *warning;
};

TEST (VcdRead, SegmentUnitWalk)
{
  const uint32_t seg = 300; /* first segment unit */
  // A unit is 150 sectors, and bit 0x20 in a content byte marks a continuation of the item before
  // it. The first unit of an item gets the size of the file, and each continuation counts 150. In
  // the third case the file at 300 fills units 0 and 1, so the counts are 300 and 150, and the
  // file at 600 gives unit 2 its 20. Units left without a file count 0, and files beyond the last
  // unit are only warned about.
  const SegmentCase cases[] = {
    { "one file of three units",
      { 0x0D, 0x2D, 0x2D },
      { { seg, 450 } },
      { 450, 150, 150 },
      nullptr },
    { "short directory",
      { 0x0D, 0x0D, 0x0D, 0x0D },
      { { seg, 150 }, { seg + 150, 150 }, { seg + 300, 150 } },
      { 150, 150, 150, 0 },
      "Number of segments found 3 is not number of segments 4" },
    { "continuation between files",
      { 0x0D, 0x2D, 0x0D },
      { { seg, 300 }, { seg + 300, 20 } },
      { 300, 150, 20 },
      nullptr },
    { "more files than units",
      { 0x0D },
      { { seg, 10 }, { seg + 150, 10 } },
      { 10 },
      "Number of segments found 2 is not number of segments 1" },
  };
  int n = 0;
  for (const SegmentCase &c : cases)
    {
      LogCapture log;
      VcdDisc disc ("VIDEO_CD", 2, 0, 1000);
      disc.set_segments (seg, c.content);
      // Numbering from 1 in list order makes the order by name in the directory the same as the
      // order of the case's files.
      unsigned k = 1;
      for (auto &f : c.files)
        {
          char name[32];
          snprintf (name, sizeof name, "SEGMENT/ITEM%04u.MPG;1", k++);
          disc.image.add_file (name, f.first, f.second * 2048);
        }
      Opened o;
      // The running number gives each case an image name of its own.
      open_image (o, disc.write (fixture::temp_base ("seg" + std::to_string (n++))));
      ASSERT_EQ (o.result, VCDINFO_OPEN_FOUND) << c.what;
      ASSERT_EQ (vcdinfo_get_num_segments (o.obj), c.counts.size ()) << c.what;
      for (unsigned i = 0; i < c.counts.size (); i++)
        EXPECT_EQ (vcdinfo_get_seg_sector_count (o.obj, i), c.counts[i]) << c.what << " unit " << i;
      std::vector<std::string> expected;
      if (c.warning)
        expected.push_back (c.warning);
      EXPECT_EQ (log.at (VCD_LOG_WARN), expected) << c.what;
    }
}

TEST (VcdRead, SegmentsOutOfOrderAreWarnedAndWalked)
{
  LogCapture log;
  VcdDisc disc ("VIDEO_CD", 2, 0, 1000);
  disc.set_segments (300, { 0x0D, 0x0D });
  // The first name has the higher address. Units take files in directory order, not by address, so
  // unit 1 gets the 100 sectors of ITEM0002, and the warning names 450 followed by 300.
  disc.image.add_file ("SEGMENT/ITEM0001.MPG;1", 450, 150 * 2048);
  disc.image.add_file ("SEGMENT/ITEM0002.MPG;1", 300, 100 * 2048);
  Opened o;
  open_image (o, disc.write (fixture::temp_base ("segorder")));
  ASSERT_EQ (o.result, VCDINFO_OPEN_FOUND);
  EXPECT_EQ (vcdinfo_get_seg_sector_count (o.obj, 1), 100u);
  EXPECT_EQ (
    log.at (VCD_LOG_WARN),
    std::vector<std::string> ({ "Segments if ISO 9660 directory out of order lsn 450l >= 300l" }));
}

/* INFO counting more units than its 1980 content bytes: the count is cut
   to what the sector holds. */
TEST (VcdRead, SegmentCountBeyondInfoIsBounded)
{
  LogCapture log;
  VcdDisc disc ("VIDEO_CD", 2, 0);
  // Every unit is a continuation, so each one must report 150 sectors without any segment file on
  // the disc.
  Bytes content (1980, 0x2D);
  disc.set_segments (300, content);
  // Written after set_segments so that 65535 is the count that ends up in INFO.
  fixture::put_be16 (disc.info, 54, 0xFFFF);
  Opened o;
  open_image (o, disc.write (fixture::temp_base ("segcount")));
  ASSERT_EQ (o.result, VCDINFO_OPEN_FOUND);
  EXPECT_EQ (vcdinfo_get_num_segments (o.obj), 1980u);
  EXPECT_EQ (vcdinfo_get_seg_sector_count (o.obj, 1979), 150u);
  // Unit 1979 is the last valid one. Index 1980 is one past the end, and the getters answer it
  // with fixed values, 0 sectors and audio type 4, instead of reading on.
  EXPECT_EQ (vcdinfo_get_seg_sector_count (o.obj, 1980), 0u);
  EXPECT_EQ (vcdinfo_get_seg_audio_type (o.obj, 1980), 4u);
}

TEST (VcdRead, SvcdFilesAndSearchDatReread)
{
  LogCapture log;
  VcdDisc disc ("SUPERVCD", 1, 0);
  Bytes tracks (2048, 0);
  scn::put (tracks, 0, "TRACKSVD");
  tracks[10] = 1;
  disc.image.put (190, tracks);
  disc.image.add_file ("SVCD/TRACKS.SVD;1", 190, 2048);
  Bytes search (2048, 0);
  scn::put (search, 0, "SEARCHSV");
  // The directory record gives the file one sector, but 700 points of 3 bytes need 2113 bytes, and
  // this mismatch sets off the second read.
  fixture::put_be16 (search, 10, 700); /* 13 + 2100 bytes: two sectors */
  // A mark in the last byte of the file's sector shows that the read covers it to the end.
  search[2047] = 0x77;
  disc.image.put (191, search);
  // The sector right behind SEARCH.DAT is filled with a non-zero byte, so a read running past the
  // file would show up in the loop below.
  Bytes after (2048, 0xEE);
  disc.image.put (192, after);
  disc.image.add_file ("SVCD/SEARCH.DAT;1", 191, 2048);
  // This folder belongs to the older Video CD layout, so on an SVCD its mere presence brings the
  // first of the two warnings.
  disc.image.add_dir ("MPEGAV");
  Opened o;
  open_image (o, disc.write (fixture::temp_base ("svcdfiles")));
  ASSERT_EQ (o.result, VCDINFO_OPEN_FOUND);
  EXPECT_EQ (vcdinfo_get_vcd_type (o.obj), VCD_TYPE_SVCD);
  ASSERT_NE (vcdinfo_get_tracks_svd (o.obj), nullptr);
  const uint8_t *s = static_cast<const uint8_t *> (vcdinfo_get_search_dat (o.obj));
  ASSERT_NE (s, nullptr);
  EXPECT_EQ (s[2047], 0x77);
  /* The re-read keeps to the file's own sector; the second is zero. */
  for (unsigned i = 2048; i < 4096; i++)
    ASSERT_EQ (s[i], 0) << i;
  EXPECT_EQ (
    log.at (VCD_LOG_WARN),
    std::vector<std::string> (
      { "non compliant /MPEGAV folder detected!",
        "number of scanpoints leads to bigger size than file size of SEARCH.DAT! -- rereading" }));
}

TEST (VcdRead, SvcdWithoutItsMandatoryFiles)
{
  LogCapture log;
  VcdDisc disc ("SUPERVCD", 1, 0);
  disc.image.add_file ("SVCD/TRACKS.SVD;1", 190, 4096);
  Opened o;
  open_image (o, disc.write (fixture::temp_base ("svcdbare")));
  // A wrong size and a missing mandatory file are both only warnings; the disc still opens.
  ASSERT_EQ (o.result, VCDINFO_OPEN_FOUND);
  EXPECT_EQ (log.at (VCD_LOG_WARN),
             std::vector<std::string> (
               { "TRACKS.SVD filesize != 2048!", "mandatory /SVCD/SEARCH.DAT not found!" }));
}

/* Writes INFO's PSD size and LOT/PSD bytes; gives the image's cue. */
std::string pbc_disc (const std::string &name, uint32_t psd_size)
{
  VcdDisc disc ("VIDEO_CD", 2, 0, 400);
  fixture::put_be32 (disc.info, 44, psd_size);
  disc.info[51] = 8;
  // A LOT word of 0xFFFF names no list, so the table starts out empty and only its first two words
  // are set to 0. Its 65536 bytes fill 32 sectors, from 152 to 183, and the PSD follows at 184.
  Bytes lot (65536, 0xFF);
  fixture::put_be16 (lot, 0, 0);
  fixture::put_be16 (lot, 2, 0);
  disc.image.put (152, lot);
  Bytes end (8, 0);
  // 0x1F is the type byte of an end list, which leads nowhere else. A visit that starts at offset
  // 0 therefore finds exactly one list.
  end[0] = 0x1F;
  disc.image.put (184, end);
  return disc.write (fixture::temp_base (name));
}

TEST (VcdRead, PsdSizeLimit)
{
  {
    // The braces end the capture and close the disc before the second image, so each size is
    // judged on its own log.
    LogCapture log;
    Opened o;
    open_image (o, pbc_disc ("psd262144", 262144));
    ASSERT_EQ (o.result, VCDINFO_OPEN_FOUND);
    // The PSD has to be loaded before the LOT is visited, since the visit follows the offsets into
    // it. 262144 is the largest size accepted.
    EXPECT_TRUE (vcdinfo_read_psd (o.obj));
    EXPECT_EQ (o.obj->psd[0], 0x1F);
    EXPECT_TRUE (vcdinfo_visit_lot (o.obj, false));
    EXPECT_EQ (_cdio_list_length (vcdinfo_get_offset_list (o.obj)), 1u);
  }
  {
    LogCapture log;
    Opened o;
    open_image (o, pbc_disc ("psd262145", 262145));
    // One byte more does not stop the disc from opening; only the load is refused, and psd stays
    // null.
    ASSERT_EQ (o.result, VCDINFO_OPEN_FOUND);
    EXPECT_FALSE (vcdinfo_read_psd (o.obj));
    EXPECT_EQ (o.obj->psd, nullptr);
    EXPECT_EQ (log.at (VCD_LOG_ERROR),
               std::vector<std::string> ({ "weird psd size (262145) -- aborting" }));
  }
}

TEST (VcdRead, NoPbcReadsNothing)
{
  LogCapture log;
  Opened o;
  open_image (o, pbc_disc ("psd0", 0));
  ASSERT_EQ (o.result, VCDINFO_OPEN_FOUND);
  // A PSD size of 0 in INFO means there is no playback control, so both loading and visiting
  // report false.
  EXPECT_FALSE (vcdinfo_has_pbc (o.obj));
  EXPECT_FALSE (vcdinfo_read_psd (o.obj));
  EXPECT_FALSE (vcdinfo_visit_lot (o.obj, false));
}

/* Extended PBC files whose directory records claim more than the disc
   holds or less than a LOT: the buffers follow the disc and the LOT, not
   the records. */
TEST (VcdRead, ExtendedFilesAreBoundedByTheDisc)
{
  LogCapture log;
  VcdDisc disc ("VIDEO_CD", 2, 0, 400);
  Bytes psd_x (2048, 0);
  psd_x[0] = 0x1F;
  disc.image.put (300, psd_x);
  // The record claims about 2 GB, or 1048574 sectors, so a buffer sized from it would be far
  // larger than the disc.
  disc.image.add_file ("EXT/PSD_X.VCD;1", 300, 0x7FFFF000);
  // Four bytes cover just the reserved word and the word of LID 1.
  disc.image.add_file ("EXT/LOT_X.VCD;1", 301, 4);
  Bytes lot_x (2048, 0);
  fixture::put_be16 (lot_x, 2, 0); /* LID 1 at offset 0 */
  disc.image.put (301, lot_x);
  Opened o;
  open_image (o, disc.write (fixture::temp_base ("extbound")));
  ASSERT_EQ (o.result, VCDINFO_OPEN_FOUND);
  EXPECT_LE (vcdinfo_get_psd_x_size (o.obj), (400u + 250u) * 2048u);
  EXPECT_TRUE (log.contains (VCD_LOG_WARN, "LOT_X.VCD size != 65536"));
  EXPECT_TRUE (vcdinfo_visit_lot (o.obj, true));
  /* LID 1 from the file; the LOT words past its 4 bytes name no list. */
  EXPECT_EQ (_cdio_list_length (vcdinfo_get_offset_x_list (o.obj)), 1u);
  // Index 1 is the word at byte 4, the first one past the recorded length. The sector on disc
  // holds 0 there, so 0xFFFF shows that the rest was filled in and not read.
  EXPECT_EQ (vcdinf_get_lot_offset (vcdinfo_get_lot_x (o.obj), 1), 0xFFFF);
}

/* A control file starting past the end of the disc (an image cut short)
   is missing: the disc opens without it and says so. */
TEST (VcdRead, ControlFileBeyondTheDiscIsMissing)
{
  LogCapture log;
  VcdDisc disc ("VIDEO_CD", 2, 0, 400);
  // The address lies far past the end of the image, and 4096 bytes make the two sectors that the
  // damage record below must count.
  disc.image.add_file ("EXT/SCANDATA.DAT;1", 90000, 4096);
  Opened o;
  open_image (o, disc.write (fixture::temp_base ("beyond")));
  ASSERT_EQ (o.result, VCDINFO_OPEN_FOUND);
  EXPECT_EQ (vcdinfo_get_scandata (o.obj), nullptr);
  EXPECT_EQ (vcdinfo_get_fact_state (o.obj, VCDINFO_FACT_SCANDATA), VCDINFO_FACT_LOST);
  vcdinfo_damage_t d;
  ASSERT_TRUE (vcdinfo_get_damage (o.obj, 0, &d));
  EXPECT_STREQ (d.file, "/EXT/SCANDATA.DAT;1");
  EXPECT_EQ (d.lsn, 90000);
  EXPECT_EQ (d.count, 2u);
  EXPECT_EQ (d.faults, unsigned (VCD_FAULT_UNREADABLE));
  EXPECT_TRUE (log.contains (VCD_LOG_WARN, "the scan table (SCANDATA.DAT) is damaged"));
}

/* Truncated images at the places that matter: before the PVD (nothing
   says it is a Video CD), before INFO and before ENTRIES (the disc opens
   with what the file names and the table of contents say), inside the
   PSD (read as far as the image holds it). */
TEST (VcdRead, TruncatedImages)
{
  // keep is the number of sectors left, so the last one is keep - 1. With 10 the descriptor at
  // sector 16 is gone; with 150 the image ends just before INFO at sector 150; with 151 INFO is
  // kept and ENTRIES at 151 is lost.
  struct Case {
    uint32_t keep;
    vcdinfo_open_return_t result;
    vcdinfo_fact_t fact; /* the fact the cut costs */
    vcdinfo_fact_state_t state;
  } cases[] = {
    { 10, VCDINFO_OPEN_FAILED, VCDINFO_FACT_TYPE, VCDINFO_FACT_ABSENT },
    { 150, VCDINFO_OPEN_FOUND, VCDINFO_FACT_TYPE, VCDINFO_FACT_RECONSTRUCTED },
    { 151, VCDINFO_OPEN_FOUND, VCDINFO_FACT_ENTRIES, VCDINFO_FACT_RECONSTRUCTED },
  };
  for (const Case &c : cases)
    {
      LogCapture log;
      VcdDisc disc ("VIDEO_CD", 2, 0, 400);
      Opened o;
      open_image (o, disc.write (fixture::temp_base ("trunc" + std::to_string (c.keep)), c.keep));
      EXPECT_EQ (o.result, c.result) << c.keep;
      // Also asked when opening failed, where the fact must be reported as absent.
      EXPECT_EQ (vcdinfo_get_fact_state (o.obj, c.fact), c.state) << c.keep;
    }
  LogCapture log;
  Opened o;
  VcdDisc disc ("VIDEO_CD", 2, 0, 400);
  fixture::put_be32 (disc.info, 44, 200000); /* 98 sectors from 184 */
  // The PSD would run from sector 184 to 281, but the image ends after 199, so 16 of its 98
  // sectors can be read.
  open_image (o, disc.write (fixture::temp_base ("truncpsd"), 200));
  ASSERT_EQ (o.result, VCDINFO_OPEN_FOUND);
  /* The read is shortened to the end of the image. */
  EXPECT_TRUE (vcdinfo_read_psd (o.obj));
  EXPECT_EQ (vcdinfo_get_fact_state (o.obj, VCDINFO_FACT_PBC), VCDINFO_FACT_INCOMPLETE);
}

TEST (VcdRead, ReadersOfTheFixedSectors)
{
  LogCapture log;
  VcdDisc disc ("VIDEO_CD", 2, 0);
  std::string cue = disc.write (fixture::temp_base ("fixed"));
  // Calls the low-level readers on a bare CdIo handle, without vcdinfo_open around them.
  CdIo_t *cdio = cdio_open (cue.c_str (), DRIVER_UNKNOWN);
  ASSERT_NE (cdio, nullptr);
  iso9660_pvd_t pvd;
  EXPECT_TRUE (read_pvd (cdio, &pvd));
  uint8_t buf[2048];
  // Starts zeroed, so the type checked afterwards can only have been set by read_info.
  vcdinfo_obj_t obj = {};
  EXPECT_TRUE (read_info (cdio, buf, &obj));
  EXPECT_EQ (obj.vcd_type, VCD_TYPE_VCD2);
  EXPECT_TRUE (read_entries (cdio, buf));
  // A read past the end of the image must return false without logging an error, which the check
  // on the log at the end includes.
  EXPECT_FALSE (vcdinf_read_sectors (cdio, buf, 100000, 1));
  cdio_destroy (cdio);
  EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());
}

TEST (VcdRead, CloseAndInitTakeNull)
{
  // The destructor of Opened relies on this after each failed open.
  EXPECT_TRUE (vcdinfo_close (nullptr));
  EXPECT_FALSE (vcdinfo_init (nullptr));
}

} // namespace
