/* Sector allocation bitmap of track 1: which sectors the layout has handed
   out, first-fit allocation of runs, and the highest sector in use. */
#ifndef STRAND_SALLOC_H
#define STRAND_SALLOC_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* No sector; given as a hint to _vcd_salloc it means "anywhere". */
#ifndef SECTOR_NIL
#define SECTOR_NIL ((uint32_t) 0xFFFFFFFFu)
#endif

/* Bit b of data[n] (b = 0 the least significant) stands for sector 8n + b;
   1 means allocated.  Bytes at or beyond `len' are zero; the bitmap never
   shrinks. */
typedef struct _VcdSalloc {
  uint8_t *data;
  uint32_t len;             /* bytes of data in use */
  uint32_t capacity_chunks; /* allocated size of data in 16-byte chunks */
} VcdSectorBitmap;

typedef VcdSectorBitmap VcdSalloc;

/* A new, empty bitmap. */
VcdSectorBitmap *_vcd_salloc_new (void);
void _vcd_salloc_destroy (VcdSectorBitmap *bitmap);

/* True when the sector is allocated; sectors beyond the bitmap are free. */
bool _vcd_salloc_is_set (const VcdSectorBitmap *bitmap, uint32_t sector);

/* Allocates `size' consecutive sectors (0 is taken as 1, with a warning)
   and gives the first.  With a hint the run must start exactly there; with
   SECTOR_NIL the lowest free run is taken.  SECTOR_NIL when the run at the
   hint is not free (nothing changes then). */
uint32_t _vcd_salloc (VcdSectorBitmap *bitmap, uint32_t hint, uint32_t size);

/* Frees `size' sectors from `sector' on; each must be allocated. */
void _vcd_salloc_free (VcdSectorBitmap *bitmap, uint32_t sector, uint32_t size);

/* Number of the highest allocated sector; SECTOR_NIL (after an assertion)
   for an empty bitmap. */
uint32_t _vcd_salloc_get_highest (const VcdSectorBitmap *bitmap);

#ifdef __cplusplus
}
#endif

#endif
