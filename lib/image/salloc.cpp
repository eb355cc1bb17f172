/*
 * Keeps one bit per sector in a zero-filled byte array that grows on demand. Allocation tests the
 * whole run before it sets a bit, so a refused request leaves the bitmap as it was. A search for
 * any place calls the same function again with explicit hints from 0 upwards. Only setting a bit
 * grows the array; tests treat sectors past its end as free.
 */
#include "salloc.h"

#include <cstdlib>
#include <cstring>

#include "logging.h"

namespace {

constexpr uint32_t CHUNK_SIZE = 16;

void _vcd_salloc_set_size (VcdSectorBitmap *bitmap, uint32_t newlen)
{
  vcd_assert_or_return (bitmap != NULL);
  vcd_assert_or_return (newlen >= bitmap->len);

  // Rounds up to whole chunks: 16 bytes need 1, 17 need 2.
  const uint32_t new_chunks = newlen / CHUNK_SIZE + (newlen % CHUNK_SIZE ? 1 : 0);
  if (new_chunks > bitmap->capacity_chunks)
    {
      // On the first growth data is still null, and realloc then acts as malloc.
      auto *data = static_cast<uint8_t *> (
        realloc (bitmap->data, (size_t) new_chunks * CHUNK_SIZE));
      if (!data)
        abort ();
      // realloc leaves the added bytes indeterminate, and a stray 1 there would later read as an
      // allocated sector.
      memset (data + (size_t) bitmap->capacity_chunks * CHUNK_SIZE, 0,
              (size_t) (new_chunks - bitmap->capacity_chunks) * CHUNK_SIZE);
      bitmap->data = data;
      bitmap->capacity_chunks = new_chunks;
    }

  memset (bitmap->data + bitmap->len, 0, newlen - bitmap->len);
  bitmap->len = newlen;
}

void _vcd_salloc_set (VcdSectorBitmap *bitmap, uint32_t sector)
{
  // Sector 19 is bit 3 of byte 2, so len must be at least 3.
  const uint32_t n = sector / 8;
  if (n >= bitmap->len)
    _vcd_salloc_set_size (bitmap, n + 1);
  bitmap->data[n] |= (uint8_t) (1u << (sector % 8));
}

void _vcd_salloc_unset (VcdSectorBitmap *bitmap, uint32_t sector)
{
  const uint32_t n = sector / 8;
  if (n >= bitmap->len)
    {
      vcd_assert_not_reached ();
      return;
    }
  bitmap->data[n] &= (uint8_t) ~(1u << (sector % 8));
}

/* The run [hint, hint + size) within the 32-bit sector space. */
bool run_fits (uint32_t hint, uint32_t size) { return size <= SECTOR_NIL - hint; }

} // namespace

VcdSectorBitmap *_vcd_salloc_new (void)
{
  // All-zero fields are the valid empty state: no data, no length, no capacity. The result is null
  // when memory runs out.
  return static_cast<VcdSectorBitmap *> (calloc (1, sizeof (VcdSectorBitmap)));
}

void _vcd_salloc_destroy (VcdSectorBitmap *bitmap)
{
  vcd_assert_or_return (bitmap != NULL);
  free (bitmap->data);
  free (bitmap);
}

bool _vcd_salloc_is_set (const VcdSectorBitmap *bitmap, uint32_t sector)
{
  const uint32_t n = sector / 8;
  if (!bitmap || n >= bitmap->len)
    return false;
  return (bitmap->data[n] >> (sector % 8)) & 1;
}

uint32_t _vcd_salloc (VcdSectorBitmap *bitmap, uint32_t hint, uint32_t size)
{
  vcd_assert_or_return (bitmap != NULL, SECTOR_NIL);

  if (size == 0)
    {
      vcd_log_warn ("request of 0 sectors allocment fixed up to 1 sector (this is harmless)");
      // With size at least 1, run_fits fails at SECTOR_NIL itself, so the search below never
      // passes that value on as a hint.
      size = 1;
    }

  if (hint == SECTOR_NIL)
    {
      /* Beyond the bitmap every sector is free, so this ends at the latest
         there (or when the run no longer fits into 32 bits). */
      for (uint32_t candidate = 0; run_fits (candidate, size); candidate++)
        if (_vcd_salloc (bitmap, candidate, size) != SECTOR_NIL)
          return candidate;
      return SECTOR_NIL;
    }

  // Keeps hint + i from wrapping: at hint 0xFFFFFFFE one sector fits, two do not.
  if (!run_fits (hint, size))
    return SECTOR_NIL;

  for (uint32_t i = 0; i < size; i++)
    if (_vcd_salloc_is_set (bitmap, hint + i))
      return SECTOR_NIL;

  /* From the top down, so the bitmap grows once. */
  for (uint32_t i = size; i > 0; i--)
    _vcd_salloc_set (bitmap, hint + i - 1);

  return hint;
}

void _vcd_salloc_free (VcdSectorBitmap *bitmap, uint32_t sec, uint32_t size)
{
  vcd_assert_or_return (bitmap != NULL);
  // A size of 0 frees nothing, whereas allocation turns 0 into 1.
  for (uint32_t i = 0; i < size; i++)
    {
      vcd_assert (_vcd_salloc_is_set (bitmap, sec + i));
      _vcd_salloc_unset (bitmap, sec + i);
    }
}

uint32_t _vcd_salloc_get_highest (const VcdSectorBitmap *bitmap)
{
  vcd_assert_or_return (bitmap != NULL, SECTOR_NIL);

  const uint8_t last = bitmap->len ? bitmap->data[bitmap->len - 1] : 0;
  vcd_assert (last != 0);
  if (bitmap->len == 0)
    return SECTOR_NIL;

  // With len 3 and a last byte of 0x09, b stops at 3 and the result is 8 * 2 + 3 = 19.
  unsigned b = 7;
  while (b > 0 && !((last >> b) & 1))
    b--;
  return 8 * (bitmap->len - 1) + b;
}
