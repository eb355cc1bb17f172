/* The format facts: play-item ranges at their borders, the helpers, and
   offsets checked against the files' documented sizes. */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "files.h"
#include "vcd_format.h"

namespace {

using namespace vcdfmt;

TEST (VcdFormat, PlayItemKindsAtTheirBorders)
{
  struct Case {
    unsigned pin;
    PinKind kind;
  };
  const Case cases[] = {
    { 0, PinKind::nothing },      { 1, PinKind::nothing },   { 2, PinKind::sequence },
    { 99, PinKind::sequence },    { 100, PinKind::entry },   { 599, PinKind::entry },
    { 600, PinKind::spare },      { 999, PinKind::spare },   { 1000, PinKind::segment },
    { 2979, PinKind::segment },   { 2980, PinKind::spare2 }, { 0xFFFF, PinKind::spare2 },
    { 0x10000, PinKind::spare2 },
  };
  for (const Case &c : cases)
    EXPECT_EQ (pin_kind (c.pin), c.kind) << c.pin;
}

TEST (VcdFormat, RangesHoldTheLimits)
{
  EXPECT_EQ (pin_range (PinKind::sequence).first, 2u);
  EXPECT_EQ (pin_range (PinKind::sequence).capacity (), MAX_SEQUENCES);
  EXPECT_EQ (pin_range (PinKind::entry).first, 100u);
  EXPECT_EQ (pin_range (PinKind::entry).capacity (), unsigned (MAX_ENTRIES));
  EXPECT_EQ (pin_range (PinKind::segment).first, 1000u);
  EXPECT_EQ (pin_range (PinKind::segment).capacity (), unsigned (MAX_SEGMENTS));
  /* the table covers every number once, in order */
  unsigned next = 0;
  for (const PinRange &r : PIN_RANGES)
    {
      EXPECT_EQ (r.first, next);
      next = r.last + 1;
    }
  EXPECT_EQ (next, 0u); /* the last range ends at UINT_MAX */
}

TEST (VcdFormat, BcdAndRoundUp)
{
  EXPECT_EQ (to_bcd8 (0), 0x00);
  EXPECT_EQ (to_bcd8 (10), 0x10);
  EXPECT_EQ (to_bcd8 (59), 0x59);
  EXPECT_EQ (to_bcd8 (99), 0x99);
  EXPECT_EQ (from_bcd8 (0x74), 74u);
  EXPECT_EQ (ceil_div (0, 2048), 0u);
  EXPECT_EQ (ceil_div (1, 2048), 1u);
  EXPECT_EQ (ceil_div (2048, 2048), 1u);
  EXPECT_EQ (ceil_div (2049, 2048), 2u);
  EXPECT_EQ (ceil_div (UINT32_MAX, 2048), 2097152u); /* no overflow near the end */
  EXPECT_EQ (ceil_to (1100, 8), 1104u);
}

TEST (VcdFormat, BigEndianPutAndGet)
{
  uint8_t b[4] = {};
  put_be16 (b, 0x1234);
  EXPECT_EQ (get_be16 (b), 0x1234u);
  put_be32 (b, 0xDEADBEEF);
  EXPECT_EQ (b[0], 0xDE);
  EXPECT_EQ (b[3], 0xEF);
  EXPECT_EQ (get_be32 (b), 0xDEADBEEFu);
}

TEST (VcdFormat, IdsInMessages)
{
  EXPECT_STREQ (shown_id ("menu"), "menu");
  EXPECT_STREQ (shown_id (nullptr), "");
  EXPECT_STREQ (shown_id (nullptr, "(no id)"), "(no id)");
}

/* Known answers from the files' layouts. */
TEST (VcdFormat, OffsetsOfTheControlFiles)
{
  EXPECT_EQ (info::SPI_CONTENTS + MAX_SEGMENT_UNITS, 2036u);
  EXPECT_EQ (entries::ENTRY (499), 2008u);
  EXPECT_EQ (tracks::CONTENT (3, 0), 20u);
  EXPECT_EQ (search::bytes (5), 28u);
  EXPECT_EQ (scandata::INDEX (2), 24u);
  EXPECT_EQ (scandata::POINTS (2), 30u);
  EXPECT_EQ (scandata::bytes (2, 6), 18u + 12u + 18u);
  EXPECT_EQ (psd::play::length (2), 18u);
  EXPECT_EQ (psd::selection::length (3, false), 26u);
  EXPECT_EQ (psd::selection::length (3, true), 54u);
  EXPECT_EQ (PSD_VCD_SECTOR, 184u);
  EXPECT_EQ (lot::SLOT (32767), 65534u);
}

} // namespace
