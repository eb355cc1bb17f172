/* Big-endian bit access on byte buffers, as MPEG headers need it. */
#ifndef STRAND_BITVEC_H
#define STRAND_BITVEC_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The `bits' bits (1 to 32) starting `offset' bits into `buf', most
   significant bit first; bit 0 is the top bit of byte 0.  The caller keeps
   offset + bits within the buffer. */
uint32_t vcd_bitvec_peek_bits (const uint8_t bitvec[], unsigned offset, unsigned bits);

/* One bit. */
bool vcd_bitvec_peek_bit (const uint8_t bitvec[], unsigned offset);

/* Like vcd_bitvec_peek_bits, then advances *offset by `bits'. */
uint32_t vcd_bitvec_read_bits (const uint8_t bitvec[], unsigned *offset, unsigned bits);

#ifdef __cplusplus
}
#endif

#endif
