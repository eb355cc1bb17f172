/* One raw 2352-byte sector checked against its codes (sync pattern, header
   address, mode, the two sub-header copies, EDC, Form 1 P and Q parity) and
   mended where the Form 1 parity can, by the same codes the image writer
   puts in.  The sector verification of a whole disc (verify.h) and the
   reader, for the control sectors it takes, stand on these calls.

   Typical use:
     unsigned faults = vcd_sector_check (raw, lsn);
     if (faults && vcd_sector_repair (raw, lsn) == 0)
       ...                                   (mended in place) */
#ifndef STRAND_SECTOR_CHECK_H
#define STRAND_SECTOR_CHECK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define VCD_RAW_SECTOR_SIZE 2352

/* What is wrong with a sector: bits, 0 for a sound one. */
typedef enum {
  VCD_FAULT_SYNC = 1u << 0,      /* bytes 0-11 are not the sync pattern */
  VCD_FAULT_ADDRESS = 1u << 1,   /* the header's address is not the sector's place */
  VCD_FAULT_MODE = 1u << 2,      /* mode byte neither 0, 1 nor 2 (or Mode 0 not zero) */
  VCD_FAULT_SUBHEADER = 1u << 3, /* the two sub-header copies differ */
  VCD_FAULT_EDC = 1u << 4,       /* the EDC does not match the data */
  VCD_FAULT_P_PARITY = 1u << 5,  /* Form 1 (Mode 1) P parity does not match */
  VCD_FAULT_Q_PARITY = 1u << 6,  /* Form 1 (Mode 1) Q parity does not match */
  VCD_FAULT_UNREADABLE = 1u << 7 /* missing from the image or not readable */
} vcd_sector_fault_t;

/* The faults of raw sector `raw' (2352 bytes) expected at logical sector
   `lsn' (a negative lsn skips the address check). */
unsigned vcd_sector_check (const uint8_t *raw, int32_t lsn);

/* Mends `raw' in place where it can: the sync pattern, and the bytes the
   Form 1 (Mode 1) P and Q parity can correct (ECMA-130 Annex A, one
   wrong byte per code word, P and Q passes in turn).  A wrong address is
   left alone: the sector may belong elsewhere.  Gives the faults that
   remain (0: the sector is sound now); `raw' is changed only when it
   becomes sound. */
unsigned vcd_sector_repair (uint8_t *raw, int32_t lsn);

/* "sync", "address", ...: a constant text naming one fault bit, NULL for
   none or more than one. */
const char *vcd_sector_fault_name (unsigned fault);

#ifdef __cplusplus
}
#endif

#endif
