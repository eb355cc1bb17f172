#include "sector.h"

#include <array>
#include <cstring>

#include <cdio/sector.h>

#include "logging.h"
#include "salloc.h"

namespace {

/* ---- raw sector layout (ECMA-130 clause 14, CD-ROM XA Mode 2) ---- */
constexpr size_t kRawBytes = 2352;
constexpr size_t kSync = 0;             /* 12 bytes: 00, ten FF, 00 */
constexpr size_t kSyncBytes = 12;
constexpr size_t kHeader = 12;          /* BCD minute, second, frame, mode */
constexpr size_t kSubHeader = 16;       /* file, channel, sub-mode, coding; twice */
constexpr size_t kSubHeaderBytes = 4;
constexpr size_t kData = 24;
constexpr size_t kForm1DataBytes = 2048;
constexpr size_t kForm1Edc = kData + kForm1DataBytes;   /* 2072 */
constexpr size_t kPParity = kForm1Edc + 4;              /* 2076: 2 x 43 bytes */
constexpr size_t kQParity = kPParity + 172;             /* 2248: 2 x 26 bytes */
constexpr size_t kForm2DataBytes = 2324;
constexpr size_t kForm2Edc = kData + kForm2DataBytes;   /* 2348 */
constexpr size_t kMode2Bytes = 2336;                    /* everything after the header */
constexpr unsigned kPregapFrames = 150;
static_assert (kQParity + 104 == kRawBytes && kForm2Edc + 4 == kRawBytes
                 && kSubHeader + kMode2Bytes == kRawBytes,
               "Mode 2 sector layout");

/* ---- EDC: x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, taken least
   significant bit first, hence the reversed polynomial. ---- */
constexpr uint32_t kEdcPoly = 0xD8018001u;

constexpr std::array<uint32_t, 256> make_edc_table ()
{
  std::array<uint32_t, 256> t {};
  for (uint32_t x = 0; x < 256; x++)
    {
      uint32_t r = x;
      for (int b = 0; b < 8; b++)
        r = (r >> 1) ^ ((r & 1) ? kEdcPoly : 0);
      t[x] = r;
    }
  return t;
}

constexpr std::array<uint32_t, 256> kEdcTable = make_edc_table ();

/* ---- ECC: RS product code over GF(2^8), x^8 + x^4 + x^3 + x^2 + 1,
   primitive element a = 2 (ECMA-130 Annex A). ---- */
constexpr uint8_t gf_mul (uint8_t a, uint8_t b)
{
  unsigned r = 0, x = a;
  for (; b; b >>= 1)
    {
      if (b & 1)
        r ^= x;
      x <<= 1;
      if (x & 0x100)
        x ^= 0x11D;
    }
  return uint8_t (r);
}

constexpr uint8_t gf_inv (uint8_t a)
{
  for (unsigned y = 1; y < 256; y++)
    if (gf_mul (a, uint8_t (y)) == 1)
      return uint8_t (y);
  return 0;
}

constexpr uint8_t gf_pow2 (unsigned e)
{
  uint8_t r = 1;
  while (e--)
    r = gf_mul (r, 2);
  return r;
}

using EccTable = std::array<std::array<uint16_t, 256>, 43>;

/* W[i][x] holds, for byte x at position i of a 43-byte vector, its share of
   both parity bytes: high byte p0 = x (1 + a^(44-i)) / (1 + a), low byte
   p1 = x + p0.  One table serves P (positions 19..42) and Q (0..42). */
constexpr EccTable make_ecc_table ()
{
  EccTable t {};
  const uint8_t inv_1_plus_a = gf_inv (1 ^ 2);
  for (unsigned i = 0; i < 43; i++)
    {
      const uint8_t w = gf_pow2 (44 - i);
      const uint8_t k = gf_mul (uint8_t (1 ^ w), inv_1_plus_a);
      for (unsigned x = 0; x < 256; x++)
        {
          const uint8_t p0 = gf_mul (uint8_t (x), k);
          const uint8_t p1 = uint8_t (x ^ p0);
          t[i][x] = uint16_t (p0 << 8 | p1);
        }
    }
  return t;
}

constexpr EccTable kEccTable = make_ecc_table ();

inline uint32_t load_le32 (const uint8_t *p)
{
  return uint32_t (p[0]) | uint32_t (p[1]) << 8 | uint32_t (p[2]) << 16 | uint32_t (p[3]) << 24;
}

inline void store_le32 (uint8_t *p, uint32_t v)
{
  p[0] = uint8_t (v);
  p[1] = uint8_t (v >> 8);
  p[2] = uint8_t (v >> 16);
  p[3] = uint8_t (v >> 24);
}

inline uint32_t edc_step (uint32_t crc)
{
  return (crc >> 8) ^ kEdcTable[crc & 0xFF];
}

uint32_t edc (const uint8_t *p, size_t len, uint32_t crc)
{
  /* Four bytes a step: fold a little-endian word in, then shift it out. */
  for (; len >= 4; len -= 4, p += 4)
    {
      crc ^= load_le32 (p);
      crc = edc_step (crc);
      crc = edc_step (crc);
      crc = edc_step (crc);
      crc = edc_step (crc);
    }
  for (; len; len--, p++)
    crc = (crc >> 8) ^ kEdcTable[(crc ^ *p) & 0xFF];
  return crc;
}

/* P parity: 43 columns of 24 words (ECMA-130 Annex A), over the 2340
   bytes from the header on; the two byte planes are interleaved. */
void encode_p (uint8_t *sector)
{
  const uint8_t *b = sector + kHeader;
  for (unsigned n = 0; n < 43; n++)
    {
      uint16_t a = 0, d = 0;
      unsigned k = 2 * n;
      for (unsigned i = 19; i < 43; i++, k += 86)
        {
          a ^= kEccTable[i][b[k]];
          d ^= kEccTable[i][b[k + 1]];
        }
      sector[kPParity + 2 * n] = uint8_t (a >> 8);
      sector[kPParity + 2 * n + 1] = uint8_t (d >> 8);
      sector[kPParity + 86 + 2 * n] = uint8_t (a);
      sector[kPParity + 86 + 2 * n + 1] = uint8_t (d);
    }
}

/* Q parity: 26 diagonals of 43 words, P parity included. */
void encode_q (uint8_t *sector)
{
  const uint8_t *b = sector + kHeader;
  for (unsigned m = 0; m < 26; m++)
    {
      uint16_t a = 0, d = 0;
      unsigned k = 86 * m;
      for (unsigned i = 0; i < 43; i++)
        {
          a ^= kEccTable[i][b[k]];
          d ^= kEccTable[i][b[k + 1]];
          k += 88;
          if (k >= 2236)
            k -= 2236;
        }
      sector[kQParity + 2 * m] = uint8_t (a >> 8);
      sector[kQParity + 2 * m + 1] = uint8_t (d >> 8);
      sector[kQParity + 52 + 2 * m] = uint8_t (a);
      sector[kQParity + 52 + 2 * m + 1] = uint8_t (d);
    }
}

constexpr uint8_t kSyncPattern[kSyncBytes] = { 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00 };

} // namespace

uint32_t _vcd_sector_edc (const void *data, size_t len, uint32_t crc)
{
  return edc (static_cast<const uint8_t *> (data), len, crc);
}

uint32_t _vcd_sector_edc_table_entry (unsigned x)
{
  return kEdcTable[x & 0xFF];
}

uint16_t _vcd_sector_ecc_table_entry (unsigned i, unsigned x)
{
  return i < 43 ? kEccTable[i][x & 0xFF] : 0;
}

void build_address (void *buf, vcd_sector_kind_t kind, uint32_t address)
{
  uint8_t *sector = static_cast<uint8_t *> (buf);
  msf_t msf;
  cdio_lba_to_msf ((lba_t) address, &msf);
  sector[kHeader] = msf.m;
  sector[kHeader + 1] = msf.s;
  sector[kHeader + 2] = msf.f;
  switch (kind)
    {
    case VCD_SECTOR_MODE0:
      sector[kHeader + 3] = 0;
      break;
    case VCD_SECTOR_MODE2_PLAIN:
    case VCD_SECTOR_MODE2_FORM1:
    case VCD_SECTOR_MODE2_FORM2:
      sector[kHeader + 3] = 2;
      break;
    default:
      vcd_assert_not_reached ();
    }
}

void do_encode_L2 (void *buf, vcd_sector_kind_t kind, uint32_t address)
{
  vcd_assert_or_return (buf != NULL);
  uint8_t *sector = static_cast<uint8_t *> (buf);

  /* The header stays zero while the codes are computed: in Mode 2 it does
     not enter the ECC (CD-ROM XA). */
  memset (sector, 0, kSubHeader);
  memcpy (sector + kSync, kSyncPattern, kSyncBytes);

  switch (kind)
    {
    case VCD_SECTOR_MODE0:
      memset (sector + kSubHeader, 0, kRawBytes - kSubHeader);
      break;
    case VCD_SECTOR_MODE2_PLAIN:
      break;
    case VCD_SECTOR_MODE2_FORM1:
      store_le32 (sector + kForm1Edc, edc (sector + kSubHeader, kForm1Edc - kSubHeader, 0));
      encode_p (sector);
      encode_q (sector);
      break;
    case VCD_SECTOR_MODE2_FORM2:
      store_le32 (sector + kForm2Edc, edc (sector + kSubHeader, kForm2Edc - kSubHeader, 0));
      break;
    default:
      vcd_assert_not_reached ();
      break;
    }

  build_address (sector, kind, address);
}

void _vcd_make_mode2 (void *raw_sector, const void *data, uint32_t extent,
                      uint8_t fnum, uint8_t cnum, uint8_t sm, uint8_t ci)
{
  vcd_assert_or_return (raw_sector != NULL);
  vcd_assert_or_return (data != NULL);
  vcd_assert_or_return (extent != SECTOR_NIL);

  uint8_t *sector = static_cast<uint8_t *> (raw_sector);
  const bool form2 = (sm & XA_SM_FORM2) != 0;
  const size_t data_bytes = form2 ? kForm2DataBytes : kForm1DataBytes;

  /* Only what no later step writes is cleared: the Form 1 tail is EDC and
     parity, the Form 2 tail its EDC. */
  const uint8_t subheader[kSubHeaderBytes] = { fnum, cnum, sm, ci };
  memcpy (sector + kSubHeader, subheader, kSubHeaderBytes);
  memcpy (sector + kSubHeader + kSubHeaderBytes, subheader, kSubHeaderBytes);
  memcpy (sector + kData, data, data_bytes);
  if (!form2)
    memset (sector + kForm1Edc, 0, kRawBytes - kForm1Edc);

  do_encode_L2 (sector, form2 ? VCD_SECTOR_MODE2_FORM2 : VCD_SECTOR_MODE2_FORM1,
                extent + kPregapFrames);
}

void _vcd_make_raw_mode2 (void *raw_sector, const void *data, uint32_t extent)
{
  vcd_assert_or_return (raw_sector != NULL);
  vcd_assert_or_return (data != NULL);
  vcd_assert_or_return (extent != SECTOR_NIL);

  uint8_t *sector = static_cast<uint8_t *> (raw_sector);
  memcpy (sector + kSubHeader, data, kMode2Bytes);
  do_encode_L2 (sector, VCD_SECTOR_MODE2_PLAIN, extent + kPregapFrames);
}
