/* The bounded byte writer: sequential and positioned writes in the byte
   orders of the formats, writes past the end refused and flagged, and the
   end checks the encoders make. */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "byte_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST (ByteWriter, SequentialWritesInEachByteOrder)
{
  // The 0xEE filler shows that the zeros from fill were really written and that the seven bytes
  // after position 17 stay untouched.
  Bytes buf (24, 0xEE);
  ByteWriter w (buf.data (), buf.size ());
  w.u8 (0x01).be16 (0x0203).be32 (0x04050607).le16 (0x0908).le32 (0x0D0C0B0A);
  w.bytes ("AB", 2).fill (0x00, 2);
  EXPECT_EQ (w.pos (), 17u);
  EXPECT_EQ (w.length (), 17u);
  EXPECT_FALSE (w.overrun ());
  const Bytes expected = { 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C,
                           0x0D, 'A',  'B',  0x00, 0x00, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE };
  EXPECT_EQ (buf, expected);
}

/* ISO 9660 7.2.3 and 7.3.3: the value little-endian, then big-endian. */
TEST (ByteWriter, BothEndianFieldsOfIso9660)
{
  Bytes buf (12, 0);
  ByteWriter w (buf.data (), buf.size ());
  w.both16 (0x1234).both32 (0x00012345);
  EXPECT_EQ (buf,
             (Bytes { 0x34, 0x12, 0x12, 0x34, 0x45, 0x23, 0x01, 0x00, 0x00, 0x01, 0x23, 0x45 }));
  EXPECT_TRUE (w.ends_at (12));

  Bytes at (12, 0);
  ByteWriter p (at.data (), at.size ());
  // The field at 4 is written first and ends at 12, and the one at 0 ends at 4. The length stays
  // 12, so it is the furthest end reached and not the end of the latest write.
  p.both32_at (4, 0x00000800).both16_at (0, 1);
  EXPECT_EQ (at,
             (Bytes { 0x01, 0x00, 0x00, 0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00 }));
  EXPECT_EQ (p.pos (), 0u);
  EXPECT_EQ (p.length (), 12u);
}

TEST (ByteWriter, PositionedWritesLeaveTheCursorAndCountTowardsTheLength)
{
  Bytes buf (8, 0);
  ByteWriter w (buf.data (), buf.size ());
  // The or8_at calls add bits to what is there: 0x10, 0x01 and 0x80 make 0x91, where a plain write
  // would leave 0x80.
  w.be16_at (6, 0xBEEF).u8_at (0, 0x10).or8_at (0, 0x01).or8_at (0, 0x80);
  EXPECT_EQ (w.pos (), 0u);
  EXPECT_EQ (w.length (), 8u);
  EXPECT_EQ (buf, (Bytes { 0x91, 0, 0, 0, 0, 0, 0xBE, 0xEF }));
  EXPECT_TRUE (w.ends_at (8));
  EXPECT_FALSE (w.ends_at (7));
  EXPECT_TRUE (w.ends_within (8));
}

/* A write that would pass the end writes nothing at all, not even its
   first bytes, and is remembered. */
TEST (ByteWriter, WritesPastTheEndAreRefusedAndFlagged)
{
  struct Case {
    const char *what;
    void (*write) (ByteWriter &);
  };
  // Adding one to SIZE_MAX wraps to 0, so a bound check that summed position and size would let
  // that case through.
  const Case cases[] = {
    { "be32 over the end", [] (ByteWriter &w) { w.seek (6).be32 (0xFFFFFFFF); } },
    { "bytes over the end", [] (ByteWriter &w) { w.seek (7).bytes ("XY", 2); } },
    { "fill over the end", [] (ByteWriter &w) { w.fill (0xFF, 9); } },
    { "positioned past the end", [] (ByteWriter &w) { w.be16_at (7, 0xFFFF); } },
    { "positioned far past the end", [] (ByteWriter &w) { w.u8_at (SIZE_MAX, 0xFF); } },
    { "or past the end", [] (ByteWriter &w) { w.or8_at (8, 0xFF); } },
    { "seek past the end", [] (ByteWriter &w) { w.seek (9); } },
    { "both32 half over", [] (ByteWriter &w) { w.seek (2).both32 (0xFFFFFFFF); } },
  };
  for (const Case &c : cases)
    {
      Bytes guarded (16, 0);
      // The writer is told of 8 bytes out of 16, so a stray write lands in memory the test owns
      // and can look at.
      ByteWriter w (guarded.data (), 8);
      c.write (w);
      EXPECT_TRUE (w.overrun ()) << c.what;
      // Both end checks fail after an overrun, so an encoder that makes only the end check still
      // notices a refused write.
      EXPECT_FALSE (w.ends_at (8)) << c.what;
      EXPECT_FALSE (w.ends_within (8)) << c.what;
      // Bytes 6 and 7 are inside the bound, yet must stay 0 when be32 at 6 or two bytes at 7 do
      // not fit whole. Bytes 0 to 5 are not looked at.
      for (size_t i = 6; i < guarded.size (); i++)
        EXPECT_EQ (guarded[i], 0) << c.what << " wrote byte " << i;
    }
}

TEST (ByteWriter, WritingExactlyToTheEndIsNoOverrun)
{
  Bytes buf (4, 0);
  ByteWriter w (buf.data (), buf.size ());
  w.be32 (0x01020304);
  w.seek (4); /* one past the end: where nothing more fits */
  EXPECT_FALSE (w.overrun ());
  EXPECT_TRUE (w.ends_at (4));
  w.u8 (5);
  EXPECT_TRUE (w.overrun ());
}

TEST (ByteWriter, SectorIsAZeroFilledBlockCopiedWhole)
{
  ByteWriter::Sector s;
  EXPECT_EQ (s.size (), 2048u);
  s.be16_at (2046, 0xABCD);
  // Filled with 0xEE first, so the zeros found below must have come from the sector.
  Bytes out (2048, 0xEE);
  s.copy_to (out.data ());
  EXPECT_EQ (out[0], 0);
  EXPECT_EQ (out[2045], 0);
  EXPECT_EQ (out[2046], 0xAB);
  EXPECT_EQ (out[2047], 0xCD);
  s.u8_at (2048, 1);
  EXPECT_TRUE (s.overrun ());
}

} // namespace
