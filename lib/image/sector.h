/* Mode 2 sectors (ECMA-130 with the CD-ROM XA extension): sync, header,
   sub-header, user data, EDC and, for Form 1, the P and Q parity of the
   Reed-Solomon product code.  Internal to the library; declared for the
   image writer and for tests. */
#ifndef STRAND_SECTOR_H
#define STRAND_SECTOR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  VCD_SECTOR_MODE0 = 0,       /* bytes 16-2351 zero, mode byte 0 */
  VCD_SECTOR_MODE2_PLAIN = 1, /* bytes 16-2351 as given: no EDC, no ECC */
  VCD_SECTOR_MODE2_FORM1 = 2, /* 2048 bytes of data, EDC, P and Q parity */
  VCD_SECTOR_MODE2_FORM2 = 3  /* 2324 bytes of data, EDC */
} vcd_sector_kind_t;

/* CD-ROM XA sub-header sub-mode bits. */
enum {
  XA_SM_EOR = 0x01, /* end of record */
  XA_SM_VIDEO = 0x02,
  XA_SM_AUDIO = 0x04,
  XA_SM_DATA = 0x08,
  XA_SM_TRIGGER = 0x10, /* used for auto-pause points */
  XA_SM_FORM2 = 0x20,   /* else Form 1 */
  XA_SM_REALTIME = 0x40,
  XA_SM_EOF = 0x80 /* end of file */
};

/* Builds a 2352-byte sector at logical sector `extent' with the sub-header
   (file number, channel, sub-mode, coding).  With XA_SM_FORM2 in `sm' it
   takes 2324 bytes of `data' (Form 2), otherwise 2048 (Form 1). */
void _vcd_make_mode2 (void *raw_sector, const void *data, uint32_t extent, uint8_t fnum,
                      uint8_t cnum, uint8_t sm, uint8_t ci);

/* Builds a plain Mode 2 sector from 2336 bytes that already hold sub-header,
   data and any codes. */
void _vcd_make_raw_mode2 (void *raw_sector, const void *data, uint32_t extent);

/* Fills sync, codes and header of a sector whose bytes 16 on are in place;
   `address' is the frame number (logical sector + 150). */
void do_encode_L2 (void *buf, vcd_sector_kind_t kind, uint32_t address);

/* Writes the header, bytes 12-15: the BCD address of frame `address' and the
   mode. */
void build_address (void *buf, vcd_sector_kind_t kind, uint32_t address);

/* The ECMA-130 EDC (CRC, least significant bit first, start value `crc')
   over `len' bytes; for tests and for the encoder. */
uint32_t _vcd_sector_edc (const void *data, size_t len, uint32_t crc);

/* The same with start value 0, faster, for checking read sectors: the
   (16 - len % 16) % 16 bytes before `data' must be readable too (their
   values do not matter). */
uint32_t _vcd_sector_edc_padded (const void *data, size_t len);

/* Entries of the encoder's constant tables, for known-answer tests:
   the EDC table (byte value x) and the ECC table (position i 0..42, byte
   value x). */
uint32_t _vcd_sector_edc_table_entry (unsigned x);
uint16_t _vcd_sector_ecc_table_entry (unsigned i, unsigned x);

/* The P parity (172 bytes: 43 high-byte pairs, then 43 low-byte pairs) and
   the Q parity (104 bytes) of the 2340 bytes from the header on, as the
   encoder computes them; the Q parity covers the P parity in place.  For
   checking and mending read sectors. */
void _vcd_sector_p_parity (const void *from_header, uint8_t *parity);
void _vcd_sector_q_parity (const void *from_header, uint8_t *parity);

/* The product code's field GF(2^8): a^e, and the logarithm of x != 0. */
uint8_t _vcd_gf_exp (unsigned e);
unsigned _vcd_gf_log (uint8_t x);

#ifdef __cplusplus
}
#endif

#endif
