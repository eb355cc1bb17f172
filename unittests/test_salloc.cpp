/*
 * Exercises an allocator that marks runs of sectors in a growing bitmap. A fixed first sector is
 * granted or answered with SECTOR_NIL; passing SECTOR_NIL as the place asks for the lowest run
 * that fits. Sector s is bit s % 8, lowest first, of byte s / 8, and the tests read these bytes
 * directly, so they depend on the layout. The short tests start from a fresh bitmap, while the
 * scenario carries one through many dependent steps. LogCapture records messages and lets a failed
 * assertion return, where the death test expects an abort.
 */
#include <gtest/gtest.h>

#include <memory>

#include "salloc.h"
#include "support.h"

namespace {

struct BitmapDeleter {
  void operator() (VcdSectorBitmap *b) const { _vcd_salloc_destroy (b); }
};
using Bitmap = std::unique_ptr<VcdSectorBitmap, BitmapDeleter>;

// Ownership goes to the caller's unique_ptr, so a test that stops at a failed ASSERT still
// destroys its bitmap.
Bitmap make_bitmap () { return Bitmap (_vcd_salloc_new ()); }

} // namespace

TEST (Salloc, NewBitmapIsEmpty)
{
  Bitmap b = make_bitmap ();
  EXPECT_EQ (b->data, nullptr);
  EXPECT_EQ (b->len, 0u);
  EXPECT_EQ (b->capacity_chunks, 0u);
  EXPECT_FALSE (_vcd_salloc_is_set (b.get (), 0));
  // Asking about a sector past the end answers "free" and needs no storage.
  EXPECT_FALSE (_vcd_salloc_is_set (b.get (), 100000));
}

TEST (Salloc, GrowsInChunks)
{
  Bitmap b = make_bitmap ();
  EXPECT_EQ (_vcd_salloc (b.get (), 0, 16), 0u);
  // len counts bytes in use and capacity_chunks counts 16-byte blocks: 16 sectors fill 2 bytes,
  // which fit in one block.
  EXPECT_EQ (b->len, 2u);
  EXPECT_EQ (b->capacity_chunks, 1u);
  EXPECT_EQ (_vcd_salloc_get_highest (b.get ()), 15u);

  EXPECT_EQ (_vcd_salloc (b.get (), 75, 75), 75u);
  // The highest sector is now 149, so 150 bits need 19 bytes, and those need 2 blocks.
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
  // Sectors 5 to 10 meet the taken one at their last sector; the next request meets it at its
  // first. The second would also need a longer bitmap, so an unchanged len shows that the check
  // comes before any growth.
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
  // The hole at 20 holds 4 sectors and is passed over, so 40 to 44 are taken. The request for 4
  // then fits at 20, and the last one gets the rest of the second hole, 45 to 49.
  EXPECT_EQ (_vcd_salloc (b.get (), SECTOR_NIL, 5), 40u);
  EXPECT_EQ (_vcd_salloc (b.get (), SECTOR_NIL, 4), 20u);
  EXPECT_EQ (_vcd_salloc (b.get (), SECTOR_NIL, 5), 45u);
}

TEST (Salloc, ZeroSizeWarnsAndTakesOneSector)
{
  LogCapture log;
  Bitmap b = make_bitmap ();
  EXPECT_EQ (_vcd_salloc (b.get (), SECTOR_NIL, 0), 0u);
  EXPECT_TRUE (log.contains (
    VCD_LOG_WARN, "request of 0 sectors allocment fixed up to 1 sector (this is harmless)"));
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
  // Sector 39 is still taken throughout, so the highest stays at 39 whatever happens in the hole.
  EXPECT_EQ (b->len, len); /* never shrinks */
  EXPECT_EQ (_vcd_salloc (b.get (), 18, 10), 18u);
  EXPECT_EQ (_vcd_salloc_get_highest (b.get ()), 39u);
}

TEST (Salloc, RunBeyondSectorSpaceIsRefused)
{
  Bitmap b = make_bitmap ();
  // The end would be 0xFFFFFFF0 + 0x20, which wraps to 0x10 in 32 bits. The request has to be
  // refused before the bitmap grows.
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
  // Sector 4 shares a byte with sector 3 but is free, so this reaches the bit check; sector 1000
  // below lies past the last byte and takes another path.
  _vcd_salloc_free (b.get (), 4, 1);
  EXPECT_TRUE (
    log.contains (VCD_LOG_ASSERT, "assertion failed: (_vcd_salloc_is_set (bitmap, sec + i))"));
  EXPECT_TRUE (_vcd_salloc_is_set (b.get (), 3));

  log.clear ();
  _vcd_salloc_free (b.get (), 1000, 1); /* beyond the bitmap */
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "should not be reached"));
}

TEST (SallocDeathTest, FreeingFreeSectorAborts)
{
  // The statement runs in a child process, so the abort does not end the test program. The bitmap
  // is made inside it and needs no release.
  EXPECT_DEATH (
    {
      VcdSectorBitmap *b = _vcd_salloc_new ();
      _vcd_salloc (b, 0, 1);
      _vcd_salloc_free (b, 1, 1);
    },
    "file salloc: line [0-9]+ \\(_vcd_salloc_free\\): assertion failed: "
    "\\(_vcd_salloc_is_set \\(bitmap, sec \\+ i\\)\\)");
}

/* ---- whole-scenario checks ---- */

#include <string>
#include <vector>

TEST (SallocScenario, FixedAndFreePlacesFreesAndHighest)
{
  LogCapture log;
  VcdSectorBitmap *bm = _vcd_salloc_new ();
  ASSERT_NE (bm, nullptr);
  EXPECT_EQ (bm->len, 0u);
  EXPECT_EQ (bm->capacity_chunks, 0u);
  EXPECT_FALSE (_vcd_salloc_is_set (bm, 0));
  EXPECT_FALSE (_vcd_salloc_is_set (bm, 100000));

  // Both ends are included, here and in clear_range.
  auto set_range = [&] (uint32_t from, uint32_t to) {
    for (uint32_t s = from; s <= to; s++)
      if (!_vcd_salloc_is_set (bm, s))
        return false;
    return true;
  };
  auto clear_range = [&] (uint32_t from, uint32_t to) {
    for (uint32_t s = from; s <= to; s++)
      if (_vcd_salloc_is_set (bm, s))
        return false;
    return true;
  };

  /* a fixed place on an empty bitmap */
  EXPECT_EQ (_vcd_salloc (bm, 0, 16), 0u);
  EXPECT_EQ (bm->len, 2u);
  EXPECT_EQ (bm->capacity_chunks, 1u);
  EXPECT_EQ (bm->data[0], 0xFF);
  EXPECT_EQ (bm->data[1], 0xFF);
  EXPECT_EQ (_vcd_salloc_get_highest (bm), 15u);

  /* a fixed place further on: one growth, the gap stays free */
  EXPECT_EQ (_vcd_salloc (bm, 75, 75), 75u);
  EXPECT_EQ (bm->len, 19u);
  EXPECT_EQ (bm->capacity_chunks, 2u);
  EXPECT_TRUE (clear_range (16, 74));
  EXPECT_TRUE (set_range (75, 149));
  EXPECT_FALSE (_vcd_salloc_is_set (bm, 150));
  // Sectors 75 to 79 are bits 3 to 7 of byte 9, giving 0xF8. In byte 18, sectors 144 to 149 are
  // bits 0 to 5, giving 0x3F.
  EXPECT_EQ (bm->data[9], 0xF8);  /* sectors 75..79 of 72..79 */
  EXPECT_EQ (bm->data[18], 0x3F); /* sectors 144..149 of 144..151 */
  for (uint32_t i = 19; i < 32; i++)
    EXPECT_EQ (bm->data[i], 0) << i;
  EXPECT_EQ (_vcd_salloc_get_highest (bm), 149u);

  /* a fixed place that overlaps one taken sector changes nothing */
  EXPECT_EQ (_vcd_salloc (bm, 70, 6), SECTOR_NIL);
  EXPECT_EQ (_vcd_salloc (bm, 149, 3), SECTOR_NIL);
  EXPECT_TRUE (clear_range (16, 74));
  EXPECT_EQ (bm->len, 19u);
  EXPECT_FALSE (_vcd_salloc_is_set (bm, 150));

  /* free places: first fit from the bottom */
  EXPECT_EQ (_vcd_salloc (bm, SECTOR_NIL, 32), 16u);
  // Sectors 48 to 74 are 27 free ones, too few for 32, so the run goes to 150 to 181. That makes
  // 182 bits, or 23 bytes.
  EXPECT_EQ (_vcd_salloc (bm, SECTOR_NIL, 32), 150u); /* 48..74 is too short */
  EXPECT_EQ (bm->len, 23u);
  EXPECT_EQ (_vcd_salloc_get_highest (bm), 181u);
  EXPECT_EQ (_vcd_salloc (bm, SECTOR_NIL, 27), 48u); /* exactly fills 48..74 */
  EXPECT_TRUE (set_range (0, 181));
  EXPECT_TRUE (log.messages ().empty ());

  /* zero sectors count as one */
  EXPECT_EQ (_vcd_salloc (bm, SECTOR_NIL, 0), 182u);
  EXPECT_EQ (log.at (VCD_LOG_WARN),
             std::vector<std::string> (
               { "request of 0 sectors allocment fixed up to 1 sector (this is harmless)" }));
  EXPECT_EQ (_vcd_salloc_get_highest (bm), 182u);

  /* a hole punched and refilled; the highest stays */
  log.clear ();
  _vcd_salloc_free (bm, 18, 12);
  EXPECT_TRUE (clear_range (18, 29));
  EXPECT_TRUE (set_range (16, 17));
  EXPECT_TRUE (_vcd_salloc_is_set (bm, 30));
  // Sectors 18 to 29 are 12 free ones, so 13 go to the end as 183 to 195. The hole is then filled
  // by 18 to 27 and 28 to 29.
  EXPECT_EQ (_vcd_salloc (bm, SECTOR_NIL, 13), 183u); /* the hole holds only 12 */
  EXPECT_EQ (_vcd_salloc (bm, 18, 10), 18u);
  EXPECT_EQ (_vcd_salloc (bm, SECTOR_NIL, 2), 28u);
  EXPECT_EQ (_vcd_salloc_get_highest (bm), 195u);
  EXPECT_TRUE (log.messages ().empty ());

  /* freeing never shrinks the bitmap */
  const uint32_t len = bm->len;
  EXPECT_EQ (len, 25u);
  // Clears 183 to 191, which empties byte 23 altogether. Byte 24 still holds 192 to 195, so the
  // highest sector is found as before.
  _vcd_salloc_free (bm, 183, 9);
  EXPECT_EQ (bm->len, len);
  EXPECT_TRUE (clear_range (183, 191));
  EXPECT_EQ (_vcd_salloc_get_highest (bm), 195u);

  /* a far fixed place grows the capacity in 16-byte chunks */
  EXPECT_EQ (_vcd_salloc (bm, 1000, 1), 1000u);
  // Sector 1000 lies in byte 125, so 126 bytes are in use, and they round up to 8 blocks of 16.
  EXPECT_EQ (bm->len, 126u);
  EXPECT_EQ (bm->capacity_chunks, 8u);
  EXPECT_TRUE (clear_range (183, 191));
  EXPECT_TRUE (clear_range (196, 999));
  EXPECT_EQ (_vcd_salloc_get_highest (bm), 1000u);
  EXPECT_EQ (_vcd_salloc (bm, SECTOR_NIL, 1), 183u);
  EXPECT_TRUE (log.messages ().empty ());

  /* freeing a free sector is an assertion */
  _vcd_salloc_free (bm, 184, 1);
  EXPECT_TRUE (
    log.contains (VCD_LOG_ASSERT, "assertion failed: (_vcd_salloc_is_set (bitmap, sec + i))"));
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "file salloc: line "));

  /* a last byte in use that holds nothing is an assertion */
  log.clear ();
  // Byte 125 held just this sector. Freeing it leaves len at 126 with an empty last byte, and that
  // is what the search for the highest sector asserts against.
  _vcd_salloc_free (bm, 1000, 1);
  _vcd_salloc_get_highest (bm);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (last != 0)"));
  _vcd_salloc_destroy (bm);

  log.clear ();
  VcdSectorBitmap *empty = _vcd_salloc_new ();
  _vcd_salloc_get_highest (empty);
  EXPECT_FALSE (log.at (VCD_LOG_ASSERT).empty ());
  _vcd_salloc_destroy (empty);
}
