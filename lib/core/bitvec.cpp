/*
 * Extracts bit fields from a byte buffer, top bit first; the read variant takes its value from the
 * peek variant and then moves the caller's offset.
 */
#include "bitvec.h"

#include "logging.h"

uint32_t vcd_bitvec_peek_bits (const uint8_t bitvec[], unsigned offset, unsigned bits)
{
  vcd_assert_or_return (bits > 0 && bits <= 32, 0);

  uint32_t result = 0;
  // Whole bytes on a byte boundary skip the bit loop: offset 8 with 16 bits joins bytes 1 and 2.
  if (!(offset & 7) && !(bits & 7))
    {
      const uint8_t *p = bitvec + (offset >> 3);
      for (unsigned i = 0; i < (bits >> 3); i++)
        result = (result << 8) | p[i];
      return result;
    }

  for (unsigned i = 0; i < bits; i++, offset++)
    result = (result << 1) | ((bitvec[offset >> 3] >> (7 - (offset & 7))) & 1);
  return result;
}

bool vcd_bitvec_peek_bit (const uint8_t bitvec[], unsigned offset)
{
  return (bitvec[offset >> 3] >> (7 - (offset & 7))) & 1;
}

uint32_t vcd_bitvec_read_bits (const uint8_t bitvec[], unsigned *offset, unsigned bits)
{
  uint32_t result = vcd_bitvec_peek_bits (bitvec, *offset, bits);
  *offset += bits;
  return result;
}
