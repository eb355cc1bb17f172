/*
 * Checks the bit reader against one fixed byte array, so each expected value can be worked out by
 * hand from the bytes. Peeking takes an offset counted in bits and leaves it alone, while reading
 * also moves the caller's offset on. Widths outside 1 to 32 are tried twice: once with the log
 * captured, where the call comes back with 0, and once with the built-in handler, where the
 * process dies.
 */
#include <gtest/gtest.h>

#include "bitvec.h"
#include "support.h"

namespace {

const uint8_t data[] = { 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0 };

struct PeekCase {
  unsigned offset;
  unsigned bits;
  uint32_t expected;
};

class BitvecPeek : public testing::TestWithParam<PeekCase> {};

TEST_P (BitvecPeek, ReadsMsbFirst)
{
  const PeekCase &c = GetParam ();
  EXPECT_EQ (vcd_bitvec_peek_bits (data, c.offset, c.bits), c.expected);
}

// For { 3, 32 }, 0x12345678 shifted left by 3 gives 0x91A2B3C0, and the top three bits of 0x9A
// (binary 100) fill the low end, giving 0x91A2B3C4. Such a read touches five bytes.
INSTANTIATE_TEST_SUITE_P (Cases, BitvecPeek,
                          testing::Values (PeekCase { 0, 8, 0x12 }, // aligned bytes
                                           PeekCase { 8, 16, 0x3456 },
                                           PeekCase { 0, 32, 0x12345678 }, // widest aligned
                                           PeekCase { 32, 32, 0x9ABCDEF0 },
                                           PeekCase { 0, 1, 0 }, // single bits
                                           PeekCase { 3, 1, 1 }, PeekCase { 4, 4, 0x2 }, // nibble
                                           PeekCase { 4, 12, 0x234 },      // crosses a byte
                                           PeekCase { 3, 32, 0x91A2B3C4 }, // widest unaligned
                                           PeekCase { 60, 4, 0x0 },        // last nibble
                                           PeekCase { 12, 8, 0x45 }));

TEST (Bitvec, ReadAdvancesOffset)
{
  unsigned offset = 4;
  EXPECT_EQ (vcd_bitvec_read_bits (data, &offset, 12), 0x234u);
  EXPECT_EQ (offset, 16u);
  EXPECT_TRUE (vcd_bitvec_peek_bit (data, 3));
  EXPECT_FALSE (vcd_bitvec_peek_bit (data, 0));
}

TEST (Bitvec, BadWidthIsAssertion)
{
  for (unsigned bits : { 0u, 33u })
    {
      // A fresh capture for each width keeps the count of assertions at one.
      LogCapture log;
      EXPECT_EQ (vcd_bitvec_peek_bits (data, 0, bits), 0u);
      ASSERT_EQ (log.at (VCD_LOG_ASSERT).size (), 1u);
      EXPECT_NE (log.at (VCD_LOG_ASSERT)[0].find ("file bitvec: line "), std::string::npos);
      EXPECT_NE (log.at (VCD_LOG_ASSERT)[0].find ("(vcd_bitvec_peek_bits): assertion failed: "
                                                  "(bits > 0 && bits <= 32)"),
                 std::string::npos);
    }
}

TEST (BitvecDeathTest, BadWidthAbortsUnderBuiltInHandler)
{
  EXPECT_DEATH (vcd_bitvec_peek_bits (data, 0, 33),
                "assertion failed: \\(bits > 0 && bits <= 32\\)");
}

} // namespace
