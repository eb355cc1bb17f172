/* Internal to libstrand (C++ only, not installed): big-endian fields in byte buffers. */
/* The on-disc formats and MPEG headers alike store their multi-byte fields
   most significant byte first:

     vcdbytes::put_be16 (buf + offset, count);
     uint32_t code = vcdbytes::get_be32 (buf);

   The caller holds the bounds: each call touches exactly 2 or 4 bytes. */
#ifndef STRAND_BYTE_ORDER_H
#define STRAND_BYTE_ORDER_H

#ifndef __cplusplus
#error "byte_order.h is C++ only"
#endif

#include <cstdint>

namespace vcdbytes {

inline void put_be16 (uint8_t *p, unsigned v)
{
  p[0] = (v >> 8) & 0xFF;
  p[1] = v & 0xFF;
}

inline void put_be32 (uint8_t *p, uint32_t v)
{
  p[0] = v >> 24;
  p[1] = (v >> 16) & 0xFF;
  p[2] = (v >> 8) & 0xFF;
  p[3] = v & 0xFF;
}

inline unsigned get_be16 (const uint8_t *p) { return unsigned (p[0]) << 8 | p[1]; }

inline uint32_t get_be32 (const uint8_t *p)
{
  return uint32_t (p[0]) << 24 | uint32_t (p[1]) << 16 | uint32_t (p[2]) << 8 | p[3];
}

} // namespace vcdbytes

#endif
