/*
 * Checks the ISO 9660 directory builder by writing its tree to memory and reading the bytes back
 * with small parsers of its own. A test adds directories and files by path, calls dump to lay the
 * tree out from a start sector, and compares the parsed records and path table rows with expected
 * values. Extents in the tree are read after a dump, and they are absolute, so the start sector is
 * subtracted to find a directory inside the buffer. Refusals are checked through the log and by
 * confirming that tree and buffers did not change.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <cdio/iso9660.h>

#include "directory.h"
#include "support.h"

namespace {

/* One directory record as ISO 9660 9.1 lays it out, with its XA field. */
struct Record {
  // Counted from the start of the area given to records, not from the start of a sector.
  size_t offset;
  unsigned length;
  std::string name;
  uint32_t extent, size;
  uint8_t flags;
  uint16_t xa_attributes;
  uint8_t xa_filenum;
};

// The top byte is widened before the shift, since a value of 128 or more would otherwise run into
// the sign bit of int.
uint32_t le32 (const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t (p[3]) << 24; }
uint32_t be32 (const uint8_t *p) { return uint32_t (p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

/* Walks the records of a directory area of `bytes' bytes; a zero length
   byte moves on to the next sector. */
std::vector<Record> records (const uint8_t *area, size_t bytes)
{
  std::vector<Record> out;
  for (size_t off = 0; off < bytes;)
    {
      const unsigned len = area[off];
      if (len == 0)
        {
          // Rounds up to the next sector start: 2000 becomes 2048, and a zero byte at 2048 itself
          // moves on to 4096, so the loop always advances.
          off = (off / 2048 + 1) * 2048;
          continue;
        }
      const uint8_t *r = area + off;
      Record rec;
      rec.offset = off;
      rec.length = len;
      const unsigned n = r[32];
      rec.name.assign (reinterpret_cast<const char *> (r + 33), n);
      rec.extent = le32 (r + 2);
      rec.size = le32 (r + 10);
      rec.flags = r[25];
      // The XA field starts at an even offset. A 13-byte name ends at 46 and needs no padding; a
      // 10-byte name ends at 43 and gets one byte.
      const uint8_t *xa = r + 33 + n + ((33 + n) % 2);
      // The attributes are stored big-endian, unlike the extent and size read above from their
      // little-endian halves.
      rec.xa_attributes = uint16_t (xa[4] << 8 | xa[5]);
      EXPECT_EQ (xa[6], 'X');
      EXPECT_EQ (xa[7], 'A');
      rec.xa_filenum = xa[8];
      out.push_back (rec);
      off += len;
    }
  return out;
}

// Owns the directory, so it is released even when an ASSERT leaves the test early.
struct Dir {
  VcdDirectory *d = _vcd_directory_new ();
  ~Dir () { _vcd_directory_destroy (d); }
};

// Lays the tree out with its root at sector `extent' and returns the bytes. The size has to be
// asked for first because the buffer is allocated from it, zero-filled so that gaps read as empty
// records.
std::vector<uint8_t> dump (VcdDirectory *d, uint32_t extent, uint32_t *sectors)
{
  *sectors = _vcd_directory_get_size (d);
  std::vector<uint8_t> buf (*sectors * 2048u, 0);
  _vcd_directory_dump_entries (d, buf.data (), *sectors, extent);
  return buf;
}

TEST (Directory, EmptyRootTakesOneSectorWithSelfAndParent)
{
  Dir t;
  uint32_t sectors;
  auto buf = dump (t.d, 18, &sectors);
  EXPECT_EQ (sectors, 1u);
  auto r = records (buf.data (), buf.size ());
  ASSERT_EQ (r.size (), 2u);
  // Self and parent agree because the root is its own parent. Their length is 33 + 1 for the name
  // and 14 for XA, which makes 48.
  for (const Record &x : r)
    {
      EXPECT_EQ (x.length, 48u);
      EXPECT_EQ (x.extent, 18u);
      EXPECT_EQ (x.size, 2048u);
      EXPECT_EQ (x.flags, 2);
      EXPECT_EQ (x.xa_attributes, 0x8D55);
    }
  // The names are single bytes of value 0 and 1, built by count because a literal "\0" would
  // convert to an empty string.
  EXPECT_EQ (r[0].name, std::string (1, '\0'));
  EXPECT_EQ (r[1].name, std::string (1, '\1'));
}

TEST (Directory, FileRecordCarriesIdentifierAndXa)
{
  Dir t;
  ASSERT_EQ (_vcd_directory_mkfile (t.d, "MPEGAV/AVSEQ01.DAT", 450, 2048 * 1075, true, 1), 0);
  ASSERT_EQ (_vcd_directory_mkfile (t.d, "VCD/INFO.VCD", 150, 2048, false, 0), 0);
  uint32_t sectors;
  auto buf = dump (t.d, 18, &sectors);
  // One sector each for the root, MPEGAV and VCD; the last two exist only because mkfile made
  // them.
  ASSERT_EQ (sectors, 3u);
  const VcdDirEntry *mpegav = _vcd_directory_lookup (t.d, "MPEGAV");
  ASSERT_NE (mpegav, nullptr);
  auto r = records (buf.data () + (mpegav->extent - 18) * 2048, 2048);
  // Self and parent come first, so the file is record 2.
  ASSERT_EQ (r.size (), 3u);
  // The ";1" appears in the record alone; lookups use the path without a version.
  EXPECT_EQ (r[2].name, "AVSEQ01.DAT;1");
  EXPECT_EQ (r[2].length, 60u); /* 33 + 13, plus 14 */
  EXPECT_EQ (r[2].extent, 450u);
  EXPECT_EQ (r[2].size, 2048u * 1075);
  EXPECT_EQ (r[2].flags, 0);
  EXPECT_EQ (r[2].xa_attributes, 0x1555);
  EXPECT_EQ (r[2].xa_filenum, 1);
  const VcdDirEntry *info = _vcd_directory_lookup (t.d, "VCD/INFO.VCD");
  ASSERT_NE (info, nullptr);
  EXPECT_EQ (info->xa_attributes, 0x0D55);
  EXPECT_EQ (info->version, 1);
}

TEST (Directory, RecordThatWouldCrossASectorStartsTheNext)
{
  /* 96 bytes of self and parent, 30 records of 60 and 2 of 52 bytes reach
     2000; the next record of 60 bytes does not fit in the 48 left. */
  Dir t;
  char name[32];
  for (int i = 0; i < 30; i++)
    {
      // Eleven characters and ";1" make a 13-byte name, hence a record of 33 + 13 + 14 = 60 bytes.
      snprintf (name, sizeof name, "A%06d.DAT", i);
      ASSERT_EQ (_vcd_directory_mkfile (t.d, name, 300, 1, false, 0), 0);
    }
  // "AA;1" ends at 37, is padded to 38 and with XA reaches 52.
  ASSERT_EQ (_vcd_directory_mkfile (t.d, "AA", 300, 1, false, 0), 0);
  ASSERT_EQ (_vcd_directory_mkfile (t.d, "AB", 300, 1, false, 0), 0);

  uint32_t sectors;
  auto buf = dump (t.d, 18, &sectors);
  EXPECT_EQ (sectors, 1u);
  auto r = records (buf.data (), buf.size ());
  EXPECT_EQ (r.back ().offset + r.back ().length, 2000u);

  // This name sorts behind the others, so it is the record that has to move to the second sector.
  ASSERT_EQ (_vcd_directory_mkfile (t.d, "ZZZZZZZ.DAT", 300, 1, false, 0), 0);
  buf = dump (t.d, 18, &sectors);
  EXPECT_EQ (sectors, 2u);
  // The empty path finds the root. Its size counts whole sectors, including the 48 bytes left
  // unused in the first.
  EXPECT_EQ (_vcd_directory_lookup (t.d, "")->size, 4096u);
  r = records (buf.data (), buf.size ());
  EXPECT_EQ (r.back ().name, "ZZZZZZZ.DAT;1");
  EXPECT_EQ (r.back ().offset, 2048u);
  // The zero length byte at the gap is what sends a reader on to offset 2048.
  EXPECT_EQ (buf[2000], 0);
}

TEST (Directory, PlacesDirectoriesInPreOrderAndNumbersPathTablesBreadthFirst)
{
  Dir t;
  // VCD is created before EXT so that placing by name can be told apart from placing by creation.
  ASSERT_EQ (_vcd_directory_mkdir (t.d, "VCD"), 0);
  ASSERT_EQ (_vcd_directory_mkdir (t.d, "EXT"), 0);
  ASSERT_EQ (_vcd_directory_mkdir (t.d, "EXT/SUB"), 0);
  uint32_t sectors;
  auto buf = dump (t.d, 18, &sectors);
  ASSERT_EQ (sectors, 4u);

  struct Want {
    const char *path;
    uint32_t extent;
    uint16_t pt_id;
  };
  std::vector<uint8_t> ptl (2048, 0), ptm (2048, 0);
  _vcd_directory_dump_pathtables (t.d, ptl.data (), ptm.data ());
  // Extents go down into EXT before moving on to VCD, giving 19, 20, 21. Path table numbers go
  // level by level, so VCD gets 3 and SUB, one level deeper, gets 4.
  for (Want w : { Want { "", 18, 1 }, Want { "EXT", 19, 2 }, Want { "EXT/SUB", 20, 4 },
                  Want { "VCD", 21, 3 } })
    {
      const VcdDirEntry *e = _vcd_directory_lookup (t.d, w.path);
      ASSERT_NE (e, nullptr) << w.path;
      EXPECT_EQ (e->extent, w.extent) << w.path;
      EXPECT_EQ (e->pt_id, w.pt_id) << w.path;
    }

  /* The root's records name the children at their places; EXT's parent
     record points back at the root. */
  auto root = records (buf.data (), 2048);
  ASSERT_EQ (root.size (), 4u);
  EXPECT_EQ (root[2].name, "EXT");
  EXPECT_EQ (root[2].extent, 19u);
  EXPECT_EQ (root[3].name, "VCD");
  EXPECT_EQ (root[3].extent, 21u);
  auto ext = records (buf.data () + 2048, 2048);
  EXPECT_EQ (ext[1].extent, 18u);
  EXPECT_EQ (ext[2].name, "SUB");

  /* Path tables (ISO 9660 9.4): by level, then parent number, then name;
     type L little-endian, type M big-endian. */
  struct Row {
    std::string name;
    uint32_t extent;
    uint16_t parent;
  };
  // Reads rows until a zero name length or the end of the buffer. The extent is at byte 2, the
  // parent number at 6 and the name at 8.
  auto rows = [] (const std::vector<uint8_t> &pt, bool big) {
    std::vector<Row> out;
    for (size_t off = 0; off < pt.size () && pt[off];)
      {
        const unsigned n = pt[off];
        Row r;
        r.name.assign (reinterpret_cast<const char *> (&pt[off + 8]), n);
        r.extent = big ? be32 (&pt[off + 2]) : le32 (&pt[off + 2]);
        r.parent = big ? uint16_t (pt[off + 6] << 8 | pt[off + 7])
                       : uint16_t (pt[off + 6] | pt[off + 7] << 8);
        out.push_back (r);
        // Odd names carry a padding byte: "EXT" takes 8 + 3 + 1 = 12 bytes.
        off += 8 + n + n % 2;
      }
    return out;
  };
  for (bool big : { false, true })
    {
      auto r = rows (big ? ptm : ptl, big);
      ASSERT_EQ (r.size (), 4u);
      EXPECT_EQ (r[0].name, std::string (1, '\0'));
      // The root names itself as parent, and numbering starts at 1.
      EXPECT_EQ (r[0].parent, 1);
      EXPECT_EQ (r[1].name, "EXT");
      EXPECT_EQ (r[1].parent, 1);
      EXPECT_EQ (r[2].name, "VCD");
      EXPECT_EQ (r[2].extent, 21u);
      EXPECT_EQ (r[3].name, "SUB");
      // 2 is EXT's place in this same table, not its extent.
      EXPECT_EQ (r[3].parent, 2);
      EXPECT_EQ (r[3].extent, 20u);
    }
  // The computed size has to agree with what libcdio finds by walking the table just written.
  EXPECT_EQ (_vcd_directory_get_pathtable_size (t.d), iso9660_pathtable_get_size (ptl.data ()));
}

TEST (Directory, ChildrenSortedByteWise)
{
  Dir t;
  // Added in reverse order, so creation order cannot pass for sorted order.
  for (const char *d : { "VCD", "SEGMENT", "MPEGAV", "EXT" })
    ASSERT_EQ (_vcd_directory_mkdir (t.d, d), 0);
  uint32_t sectors;
  auto buf = dump (t.d, 18, &sectors);
  auto r = records (buf.data (), 2048);
  ASSERT_EQ (r.size (), 6u);
  EXPECT_EQ (r[2].name, "EXT");
  EXPECT_EQ (r[3].name, "MPEGAV");
  EXPECT_EQ (r[4].name, "SEGMENT");
  EXPECT_EQ (r[5].name, "VCD");
}

TEST (Directory, MkfileCreatesMissingParents)
{
  LogCapture log;
  // The message is informational, so the global threshold is lowered before the call that should
  // log it.
  vcd_log_threshold = 1;
  Dir t;
  EXPECT_EQ (_vcd_directory_mkfile (t.d, "SEGMENT/ITEM0001.MPG", 225, 2048, true, 0), 0);
  EXPECT_TRUE (log.contains (VCD_LOG_INFO,
                             "autocreating directory `SEGMENT' for file `SEGMENT/ITEM0001.MPG'"));
  const VcdDirEntry *seg = _vcd_directory_lookup (t.d, "SEGMENT");
  ASSERT_NE (seg, nullptr);
  EXPECT_TRUE (seg->is_dir);
  EXPECT_EQ (seg->xa_attributes, 0x8D55);
  EXPECT_NE (_vcd_directory_lookup (t.d, "SEGMENT/ITEM0001.MPG"), nullptr);
}

TEST (Directory, RefusalsLeaveTheTreeUnchanged)
{
  struct Case {
    const char *what;
    // The lambdas capture nothing and so convert to plain function pointers; the directory comes
    // in as the argument.
    int (*call) (VcdDirectory *);
    const char *error;
    // Refused mkdir calls log an assertion after the error, while refused mkfile calls log the
    // error alone.
    bool asserts;
  };
  // The level in the messages is the index of the path component that failed: 0 for `A' in A/B/C,
  // 1 for `INFO.VCD' in VCD/INFO.VCD/X.
  const Case cases[] = {
    { "mkfile onto a file",
      [] (VcdDirectory *d) { return _vcd_directory_mkfile (d, "VCD/INFO.VCD", 1, 1, false, 0); },
      "mkfile: `VCD/INFO.VCD' already exists", false },
    { "mkfile through a file",
      [] (VcdDirectory *d) { return _vcd_directory_mkfile (d, "VCD/INFO.VCD/X", 1, 1, false, 0); },
      "mkfile: `VCD/INFO.VCD' not a directory", false },
    { "mkdir existing", [] (VcdDirectory *d) { return _vcd_directory_mkdir (d, "VCD"); },
      "mkdir: `VCD' already exists", true },
    { "mkdir without parent", [] (VcdDirectory *d) { return _vcd_directory_mkdir (d, "A/B/C"); },
      "mkdir: parent dir `A' (level=0) for `A/B/C' missing!", true },
    { "mkdir under a file",
      [] (VcdDirectory *d) { return _vcd_directory_mkdir (d, "VCD/INFO.VCD/X"); },
      "mkdir: parent dir `INFO.VCD' (level=1) for `VCD/INFO.VCD/X' missing!", true },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      Dir t;
      ASSERT_EQ (_vcd_directory_mkfile (t.d, "VCD/INFO.VCD", 150, 2048, false, 0), 0);
      // Capturing starts after the tree is set up, so the log holds messages of the refused call
      // only.
      LogCapture log;
      EXPECT_EQ (c.call (t.d), -1);
      EXPECT_TRUE (log.contains (VCD_LOG_ERROR, c.error));
      EXPECT_EQ (log.contains (VCD_LOG_ASSERT, "should not be reached"), c.asserts);
      // The root and VCD take two sectors; a directory left behind by a failed call would add a
      // third.
      EXPECT_EQ (_vcd_directory_get_size (t.d), 2u);
      EXPECT_EQ (_vcd_directory_lookup (t.d, "VCD/INFO.VCD")->size, 2048u);
    }
}

TEST (Directory, DumpRefusesBuffersTooSmall)
{
  Dir t;
  ASSERT_EQ (_vcd_directory_mkdir (t.d, "EXT"), 0);
  LogCapture log;
  std::vector<uint8_t> buf (2 * 2048, 0);
  // The tree needs two sectors but only one is offered. The buffer really has two, so that a write
  // past the offered one shows up in the comparison instead of leaving the vector.
  _vcd_directory_dump_entries (t.d, buf.data (), 1, 18);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "directory: line"));
  EXPECT_EQ (buf, std::vector<uint8_t> (2 * 2048, 0));
}

TEST (Directory, PathTableBeyondOneSectorIsRefused)
{
  /* Path-table records are 8 bytes and the name: 60 directories of 30
     characters need 2290 bytes, more than the one sector each table has. */
  Dir t;
  char name[40];
  for (int i = 0; i < 60; i++)
    {
      snprintf (name, sizeof name, "D%029d", i);
      ASSERT_EQ (_vcd_directory_mkdir (t.d, name), 0);
    }
  // The root row takes 8 + 1 + 1 = 10 bytes and each directory 8 + 30 = 38.
  EXPECT_EQ (_vcd_directory_get_pathtable_size (t.d), 10u + 60 * 38);
  uint32_t sectors;
  // The bytes are not looked at; the dump gives the directories the extents that path table rows
  // hold.
  auto buf = dump (t.d, 18, &sectors);
  LogCapture log;
  // One sector for each table and a third as a guard that must stay zero.
  std::vector<uint8_t> pt (3 * 2048, 0);
  _vcd_directory_dump_pathtables (t.d, pt.data (), pt.data () + 2048);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(bytes <= ISO_BLOCKSIZE)"));
  for (size_t i = 2048 * 2; i < pt.size (); i++)
    ASSERT_EQ (pt[i], 0) << i;
}

} // namespace
