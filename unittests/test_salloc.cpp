#include <gtest/gtest.h>

#include <memory>

#include "salloc.h"
#include "support.h"

namespace {

struct BitmapDeleter {
  void operator() (VcdSectorBitmap *b) const { _vcd_salloc_destroy (b); }
};
using Bitmap = std::unique_ptr<VcdSectorBitmap, BitmapDeleter>;

Bitmap make_bitmap ()
{
  return Bitmap (_vcd_salloc_new ());
}

} // namespace

TEST (Salloc, NewBitmapIsEmpty)
{
  Bitmap b = make_bitmap ();
  EXPECT_EQ (b->data, nullptr);
  EXPECT_EQ (b->len, 0u);
  EXPECT_EQ (b->capacity_chunks, 0u);
  EXPECT_FALSE (_vcd_salloc_is_set (b.get (), 0));
  EXPECT_FALSE (_vcd_salloc_is_set (b.get (), 100000));
}

TEST (Salloc, GrowsInChunks)
{
  Bitmap b = make_bitmap ();
  EXPECT_EQ (_vcd_salloc (b.get (), 0, 16), 0u);
  EXPECT_EQ (b->len, 2u);
  EXPECT_EQ (b->capacity_chunks, 1u);
  EXPECT_EQ (_vcd_salloc_get_highest (b.get ()), 15u);

  EXPECT_EQ (_vcd_salloc (b.get (), 75, 75), 75u);
  EXPECT_EQ (b->len, 19u);
  EXPECT_EQ (b->capacity_chunks, 2u);
  EXPECT_EQ (_vcd_salloc_get_highest (b.get ()), 149u);
  for (uint32_t s = 0; s < 160; s++)
    EXPECT_EQ (_vcd_salloc_is_set (b.get (), s), s < 16 || (s >= 75 && s < 150)) << s;
  /* the unused tail of the capacity stays zero */
  for (uint32_t n = b->len; n < 16 * b->capacity_chunks; n++)
    EXPECT_EQ (b->data[n], 0) << n;
}

TEST (Salloc, OverlappingHintFailsAndChangesNothing)
{
  Bitmap b = make_bitmap ();
  ASSERT_EQ (_vcd_salloc (b.get (), 10, 1), 10u);
  const uint32_t len = b->len;
  EXPECT_EQ (_vcd_salloc (b.get (), 5, 6), SECTOR_NIL);
  EXPECT_EQ (_vcd_salloc (b.get (), 10, 100), SECTOR_NIL);
  EXPECT_EQ (b->len, len);
  for (uint32_t s = 0; s < 20; s++)
    EXPECT_EQ (_vcd_salloc_is_set (b.get (), s), s == 10) << s;
  /* touching runs are fine */
  EXPECT_EQ (_vcd_salloc (b.get (), 5, 5), 5u);
  EXPECT_EQ (_vcd_salloc (b.get (), 11, 3), 11u);
}

TEST (Salloc, FirstFitTakesLowestFreeRun)
{
  Bitmap b = make_bitmap ();
  ASSERT_EQ (_vcd_salloc (b.get (), 0, 152), 0u);
  EXPECT_EQ (_vcd_salloc (b.get (), SECTOR_NIL, 32), 152u);

  /* a hole too small is skipped, a big enough one is used */
  _vcd_salloc_free (b.get (), 20, 4);
  _vcd_salloc_free (b.get (), 40, 10);
  EXPECT_EQ (_vcd_salloc (b.get (), SECTOR_NIL, 5), 40u);
  EXPECT_EQ (_vcd_salloc (b.get (), SECTOR_NIL, 4), 20u);
  EXPECT_EQ (_vcd_salloc (b.get (), SECTOR_NIL, 5), 45u);
}

TEST (Salloc, ZeroSizeWarnsAndTakesOneSector)
{
  LogCapture log;
  Bitmap b = make_bitmap ();
  EXPECT_EQ (_vcd_salloc (b.get (), SECTOR_NIL, 0), 0u);
  EXPECT_TRUE (log.contains (VCD_LOG_WARN,
                             "request of 0 sectors allocment fixed up to 1 sector (this is harmless)"));
  EXPECT_TRUE (_vcd_salloc_is_set (b.get (), 0));
  EXPECT_FALSE (_vcd_salloc_is_set (b.get (), 1));
}

TEST (Salloc, FreeAndReallocateKeepsHighest)
{
  Bitmap b = make_bitmap ();
  ASSERT_EQ (_vcd_salloc (b.get (), 0, 40), 0u);
  const uint32_t len = b->len;
  _vcd_salloc_free (b.get (), 18, 12);
  for (uint32_t s = 18; s < 30; s++)
    EXPECT_FALSE (_vcd_salloc_is_set (b.get (), s));
  EXPECT_EQ (b->len, len); /* never shrinks */
  EXPECT_EQ (_vcd_salloc (b.get (), 18, 10), 18u);
  EXPECT_EQ (_vcd_salloc_get_highest (b.get ()), 39u);
}

TEST (Salloc, RunBeyondSectorSpaceIsRefused)
{
  Bitmap b = make_bitmap ();
  EXPECT_EQ (_vcd_salloc (b.get (), 0xFFFFFFF0u, 0x20), SECTOR_NIL);
  EXPECT_EQ (b->len, 0u);
}

TEST (Salloc, AssertionsWithReturningHandler)
{
  LogCapture log;
  Bitmap b = make_bitmap ();

  /* empty bitmap: no byte to look at */
  EXPECT_EQ (_vcd_salloc_get_highest (b.get ()), SECTOR_NIL);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "file salloc: "));
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (last != 0)"));

  log.clear ();
  ASSERT_EQ (_vcd_salloc (b.get (), 3, 1), 3u);
  _vcd_salloc_free (b.get (), 4, 1);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT,
                             "assertion failed: (_vcd_salloc_is_set (bitmap, sec + i))"));
  EXPECT_TRUE (_vcd_salloc_is_set (b.get (), 3));

  log.clear ();
  _vcd_salloc_free (b.get (), 1000, 1); /* beyond the bitmap */
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "should not be reached"));
}

TEST (SallocDeathTest, FreeingFreeSectorAborts)
{
  EXPECT_DEATH (
    {
      VcdSectorBitmap *b = _vcd_salloc_new ();
      _vcd_salloc (b, 0, 1);
      _vcd_salloc_free (b, 1, 1);
    },
    "file salloc: line [0-9]+ \\(_vcd_salloc_free\\): assertion failed: "
    "\\(_vcd_salloc_is_set \\(bitmap, sec \\+ i\\)\\)");
}
