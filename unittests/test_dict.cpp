/*
 * Exercises the dictionary that maps keys and sector ranges to zero-filled buffers while marking
 * the sectors in the object's allocation bitmap. Each test works on a DictObj, inserts entries and
 * then checks both views: lookups by key or sector, and the bits in the bitmap. Refused inserts
 * are run under a LogCapture, because they report through assertions and return null.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "dict.h"
#include "salloc.h"
#include "support.h"
#include "vcd_obj.h"

namespace {

/* An object with just the bitmap the dictionary allocates from. */
struct DictObj {
  VcdObj *obj = vcd_obj_new (VCD_TYPE_VCD2);
  DictObj () { obj->iso_bitmap = _vcd_salloc_new (); }
  ~DictObj ()
  {
    _dict_clean (obj);
    _vcd_salloc_destroy (obj->iso_bitmap);
    // Cleared so that vcd_obj_destroy does not meet a pointer to the bitmap freed just above.
    obj->iso_bitmap = nullptr;
    vcd_obj_destroy (obj);
  }
};

TEST (Dict, InsertTakesTheSectorsAndZeroFilledBuffer)
{
  DictObj d;
  // Two sectors from 184 take 184 and 185 and give a buffer of 2 * 2048 bytes.
  VcdDictEntry *psd = _dict_insert (d.obj, "psd", 184, 2, 0x80);
  ASSERT_NE (psd, nullptr);
  EXPECT_STREQ (psd->key, "psd");
  EXPECT_EQ (psd->sector, 184u);
  EXPECT_EQ (psd->length, 2u);
  EXPECT_EQ (psd->flags, 0x80);
  const uint8_t *b = static_cast<const uint8_t *> (psd->buf);
  for (size_t i = 0; i < 2 * 2048; i++)
    ASSERT_EQ (b[i], 0) << i;
  EXPECT_TRUE (_vcd_salloc_is_set (d.obj->iso_bitmap, 184));
  EXPECT_TRUE (_vcd_salloc_is_set (d.obj->iso_bitmap, 185));
  EXPECT_FALSE (_vcd_salloc_is_set (d.obj->iso_bitmap, 186));

  /* First fit for SECTOR_NIL. */
  VcdDictEntry *any = _dict_insert (d.obj, "tracks", SECTOR_NIL, 1, 0x80);
  ASSERT_NE (any, nullptr);
  // Only 184 and 185 are taken at this point, so the lowest free sector is 0.
  EXPECT_EQ (any->sector, 0u);
}

TEST (Dict, LookupsBySectorAndKey)
{
  DictObj d;
  // This entry covers sectors 18 to 20 and the next one 21, so they touch without a gap.
  VcdDictEntry *a = _dict_insert (d.obj, "dir", 18, 3, 0x81);
  VcdDictEntry *b = _dict_insert (d.obj, "ptl", 21, 1, 0x81);
  EXPECT_EQ (_dict_get_bykey (d.obj, "dir"), a);
  EXPECT_EQ (_dict_get_bykey (d.obj, "ptl"), b);
  EXPECT_EQ (_dict_get_bykey (d.obj, "ptm"), nullptr);

  struct Case {
    uint32_t sector;
    VcdDictEntry *entry;
    size_t offset;
    uint8_t flags;
  };
  // The data pointer moves 2048 bytes per sector into the entry, so 20 gives 4096. Flags are
  // reported only for an entry's last sector: 18 and 19 give 0 and 20 gives 0x81, while the
  // one-sector entry at 21 is its own last.
  for (Case c : { Case { 17, nullptr, 0, 0 }, Case { 18, a, 0, 0 }, Case { 19, a, 2048, 0 },
                  Case { 20, a, 4096, 0x81 }, Case { 21, b, 0, 0x81 }, Case { 22, nullptr, 0, 0 } })
    {
      SCOPED_TRACE (c.sector);
      EXPECT_EQ (_dict_get_bysector (d.obj, c.sector), c.entry);
      EXPECT_EQ (_dict_get_sector (d.obj, c.sector),
                 c.entry ? static_cast<uint8_t *> (c.entry->buf) + c.offset : nullptr);
      EXPECT_EQ (_dict_get_sector_flags (d.obj, c.sector), c.flags);
    }
}

TEST (Dict, NewestEntryIsFoundFirst)
{
  DictObj d;
  VcdDictEntry *old_one = _dict_insert (d.obj, "x", 30, 1, 0);
  // A repeated key is accepted and hides the older entry from key lookups, yet the older one can
  // still be found by its sector.
  VcdDictEntry *new_one = _dict_insert (d.obj, "x", 40, 1, 0);
  EXPECT_NE (old_one, new_one);
  EXPECT_EQ (_dict_get_bykey (d.obj, "x"), new_one);
  EXPECT_EQ (_dict_get_bysector (d.obj, 30), old_one);
}

TEST (Dict, TakenSectorsAreRefusedWithoutOverlap)
{
  DictObj d;
  ASSERT_NE (_dict_insert (d.obj, "info", 150, 1, 0x80), nullptr);
  LogCapture log;
  // The range 149 to 150 collides only on its second sector. The refusal must also leave 149
  // unmarked and add no entry, or the sector would be lost to later inserts.
  EXPECT_EQ (_dict_insert (d.obj, "dir", 149, 2, 0x81), nullptr);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "dict: line"));
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "should not be reached"));
  EXPECT_EQ (_dict_get_bykey (d.obj, "dir"), nullptr);
  EXPECT_FALSE (_vcd_salloc_is_set (d.obj->iso_bitmap, 149));
  EXPECT_STREQ (_dict_get_bysector (d.obj, 150)->key, "info");
}

TEST (Dict, BrokenArgumentsAreAssertions)
{
  DictObj d;
  LogCapture log;
  EXPECT_EQ (_dict_insert (d.obj, nullptr, 1, 1, 0), nullptr);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(key != NULL)"));
  // An entry of no sectors is refused just like one without a key.
  EXPECT_EQ (_dict_insert (d.obj, "k", 1, 0, 0), nullptr);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(length > 0)"));
  EXPECT_EQ (_dict_get_bysector (d.obj, SECTOR_NIL), nullptr);
  EXPECT_EQ (_dict_get_sector (d.obj, SECTOR_NIL), nullptr);
  EXPECT_EQ (_dict_get_sector_flags (d.obj, SECTOR_NIL), 0);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(sector != SECTOR_NIL)"));
  EXPECT_EQ (_dict_get_bykey (d.obj, nullptr), nullptr);
  EXPECT_EQ (_dict_key_cmp (nullptr, (void *) "k"), 0);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(a != NULL)"));
}

TEST (Dict, CleanEmptiesTheDictionary)
{
  DictObj d;
  _dict_insert (d.obj, "pvd", 16, 1, 0x01);
  _dict_insert (d.obj, "evd", 17, 1, 0x81);
  // The object stays usable with an empty dictionary, and the destructor of DictObj cleans it once
  // more.
  _dict_clean (d.obj);
  EXPECT_EQ (_dict_get_bykey (d.obj, "pvd"), nullptr);
  EXPECT_EQ (_dict_get_bysector (d.obj, 17), nullptr);
  _dict_clean (d.obj); /* twice is harmless */
}

} // namespace
