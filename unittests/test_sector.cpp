#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "sector.h"
#include "support.h"

namespace {

using Sector = std::array<uint8_t, 2352>;

/* ---- an independent EDC and ECC check, written from ECMA-130 ---- */

/* The EDC polynomial as ECMA-130 gives it, (x^16 + x^15 + x^2 + 1) .
   (x^16 + x^2 + x + 1), multiplied out; computed bit by bit, least
   significant bit first, no table. */
uint32_t reversed_edc_polynomial ()
{
  const uint64_t f1 = (1u << 16) | (1u << 15) | (1u << 2) | 1u;
  const uint64_t f2 = (1u << 16) | (1u << 2) | (1u << 1) | 1u;
  uint64_t product = 0;
  for (int b = 0; b < 17; b++)
    if (f2 & (uint64_t (1) << b))
      product ^= f1 << b;
  uint32_t reversed = 0; /* x^k for k < 32 goes to bit 31 - k */
  for (int k = 0; k < 32; k++)
    if (product & (uint64_t (1) << k))
      reversed |= 1u << (31 - k);
  return reversed;
}

uint32_t bitwise_edc (const uint8_t *p, size_t len)
{
  const uint32_t poly = reversed_edc_polynomial ();
  uint32_t crc = 0;
  for (size_t i = 0; i < len; i++)
    for (int b = 0; b < 8; b++)
      {
        const uint32_t bit = ((p[i] >> b) ^ crc) & 1;
        crc = (crc >> 1) ^ (bit ? poly : 0);
      }
  return crc;
}

/* GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1, by exponent and logarithm. */
struct Field {
  uint8_t exp[512];
  int log[256];
  Field ()
  {
    unsigned x = 1;
    for (int i = 0; i < 255; i++)
      {
        exp[i] = exp[i + 255] = uint8_t (x);
        log[x] = i;
        x <<= 1;
        if (x & 0x100)
          x ^= 0x11D;
      }
    exp[510] = exp[511] = 0;
    log[0] = -1;
  }
  uint8_t mul (uint8_t a, uint8_t b) const { return (a && b) ? exp[log[a] + log[b]] : 0; }
  uint8_t power (int e) const { return exp[e % 255]; }
};

/* The two syndromes of a codeword c[0..n-1] checked by
   H = [1 ... 1; a^(n-1) ... a 1]: both zero for a valid word. */
std::pair<uint8_t, uint8_t> syndromes (const Field &f, const std::vector<uint8_t> &c)
{
  const int n = (int) c.size ();
  uint8_t s0 = 0, s1 = 0;
  for (int i = 0; i < n; i++)
    {
      s0 ^= c[i];
      s1 ^= f.mul (c[i], f.power (n - 1 - i));
    }
  return { s0, s1 };
}

/* ECMA-130 Annex A: the 2340 bytes from the header on are 1170 words whose
   most and least significant bytes form two planes of 1170 bytes; a Mode 2
   sector enters with its header zero. */
testing::AssertionResult parity_holds (const Sector &raw)
{
  Field f;
  std::vector<uint8_t> b (raw.begin () + 12, raw.end ());
  b[0] = b[1] = b[2] = b[3] = 0;
  for (int plane = 0; plane < 2; plane++)
    {
      auto byte = [&] (int word) { return b[2 * word + plane]; };
      for (int np = 0; np < 43; np++) /* P vectors: 26 words down a column */
        {
          std::vector<uint8_t> c;
          for (int mp = 0; mp < 26; mp++)
            c.push_back (byte (43 * mp + np));
          auto s = syndromes (f, c);
          if (s.first || s.second)
            return testing::AssertionFailure () << "P vector " << np << " plane " << plane;
        }
      for (int nq = 0; nq < 26; nq++) /* Q vectors: 43 words on a diagonal, then 2 parity */
        {
          std::vector<uint8_t> c;
          for (int mq = 0; mq < 43; mq++)
            c.push_back (byte ((44 * mq + 43 * nq) % 1118));
          c.push_back (byte (1118 + nq));
          c.push_back (byte (1144 + nq));
          auto s = syndromes (f, c);
          if (s.first || s.second)
            return testing::AssertionFailure () << "Q vector " << nq << " plane " << plane;
        }
    }
  return testing::AssertionSuccess ();
}

uint32_t stored_le32 (const Sector &s, size_t at)
{
  return uint32_t (s[at]) | uint32_t (s[at + 1]) << 8 | uint32_t (s[at + 2]) << 16
         | uint32_t (s[at + 3]) << 24;
}

std::vector<uint8_t> random_bytes (size_t n, unsigned seed)
{
  std::mt19937 gen (seed);
  std::vector<uint8_t> v (n);
  for (auto &x : v)
    x = uint8_t (gen ());
  return v;
}

Sector make (const std::vector<uint8_t> &data, uint32_t extent, uint8_t fn, uint8_t cn, uint8_t sm,
             uint8_t ci)
{
  Sector s;
  s.fill (0xA5); /* every byte must be written */
  _vcd_make_mode2 (s.data (), data.data (), extent, fn, cn, sm, ci);
  return s;
}

TEST (SectorEdc, KnownAnswers)
{
  /* The CRC catalogue's check value of CRC-32/CD-ROM-EDC. */
  EXPECT_EQ (_vcd_sector_edc ("123456789", 9, 0), 0x6EC2EDC4u);
  EXPECT_EQ (_vcd_sector_edc_table_entry (0), 0u);
  EXPECT_EQ (_vcd_sector_edc_table_entry (1), 0x90910101u);
  EXPECT_EQ (_vcd_sector_edc_table_entry (0x80), 0xD8018001u);
  EXPECT_EQ (reversed_edc_polynomial (), 0xD8018001u);
}

TEST (SectorEdc, TableAgreesWithTheBitwiseCrc)
{
  for (unsigned x = 0; x < 256; x++)
    {
      const uint8_t byte = uint8_t (x);
      /* One byte through the table from 0 is the table entry itself. */
      ASSERT_EQ (_vcd_sector_edc_table_entry (x), bitwise_edc (&byte, 1)) << x;
    }
  /* Every length mod 4, so the word steps and the byte tail both count. */
  auto bytes = random_bytes (2333, 7);
  for (size_t len : { 0, 1, 2, 3, 4, 5, 2056, 2332, 2333 })
    EXPECT_EQ (_vcd_sector_edc (bytes.data (), len, 0), bitwise_edc (bytes.data (), len)) << len;
}

/* Long runs take the carry-less folding path where the processor has it:
   every length around its 64- and 16-byte steps, and a start value carried
   over from a first part. */
TEST (SectorEdc, LongRunsAgreeWithTheBitwiseCrc)
{
  auto bytes = random_bytes (2400, 11);
  for (size_t len : { 63, 64, 65, 79, 80, 81, 127, 128, 129, 143, 144, 1000, 2055, 2331, 2400 })
    EXPECT_EQ (_vcd_sector_edc (bytes.data (), len, 0), bitwise_edc (bytes.data (), len)) << len;
  for (size_t cut : { 1, 4, 17, 300 })
    EXPECT_EQ (
      _vcd_sector_edc (bytes.data () + cut, 2332 - cut, _vcd_sector_edc (bytes.data (), cut, 0)),
      bitwise_edc (bytes.data (), 2332))
      << cut;
}

TEST (SectorEcc, TableKnownEntries)
{
  for (unsigned i = 0; i < 43; i++)
    {
      EXPECT_EQ (_vcd_sector_ecc_table_entry (i, 0), 0u);
      for (unsigned x : { 1u, 0x5Au, 0xFFu })
        {
          const uint16_t w = _vcd_sector_ecc_table_entry (i, x);
          EXPECT_EQ ((w >> 8) ^ (w & 0xFF), x) << i; /* p1 = x + p0 */
        }
    }
  /* i = 43 - 1 is the last data word of a vector: a^2 = 4, (1 + 4) / 3 in
     the field is 3 ((1 + a)(1 + a) = 1 + a^2), so x = 1 gives p0 = 3. */
  EXPECT_EQ (_vcd_sector_ecc_table_entry (42, 1), 0x0302u);
}

TEST (SectorHeader, AddressAndMode)
{
  std::vector<uint8_t> zero (2324, 0);
  struct Case {
    uint32_t extent;
    uint8_t m, s, f;
  };
  for (Case c : { Case { 0, 0x00, 0x02, 0x00 }, Case { 16, 0x00, 0x02, 0x16 },
                  Case { 75, 0x00, 0x03, 0x00 }, Case { 449849 - 150, 0x99, 0x57, 0x74 } })
    for (uint8_t sm : { uint8_t (0x08), uint8_t (0x20) })
      {
        Sector s = make (zero, c.extent, 0, 0, sm, 0);
        EXPECT_EQ (s[12], c.m);
        EXPECT_EQ (s[13], c.s);
        EXPECT_EQ (s[14], c.f);
        EXPECT_EQ (s[15], 2);
        const uint8_t sync[12] = {
          0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0
        };
        EXPECT_EQ (memcmp (s.data (), sync, 12), 0);
      }
}

TEST (SectorForm1, ZeroSectorHasZeroCodes)
{
  Sector s = make (std::vector<uint8_t> (2048, 0), 0, 0, 0, 0, 0);
  EXPECT_EQ (stored_le32 (s, 2072), 0u);
  for (size_t i = 2076; i < 2352; i++)
    ASSERT_EQ (s[i], 0) << i;
}

TEST (SectorForm1, IndependentCheckOfEdcAndParity)
{
  for (unsigned seed : { 1u, 2u, 3u })
    {
      auto data = random_bytes (2048, seed);
      Sector s = make (data, 1234 + seed, 1, 2, 0x89, 0x0F);
      EXPECT_EQ (memcmp (s.data () + 24, data.data (), 2048), 0);
      const uint8_t sub[8] = { 1, 2, 0x89, 0x0F, 1, 2, 0x89, 0x0F };
      EXPECT_EQ (memcmp (s.data () + 16, sub, 8), 0);
      EXPECT_EQ (stored_le32 (s, 2072), bitwise_edc (s.data () + 16, 2056));
      EXPECT_TRUE (parity_holds (s));

      /* A flipped data bit breaks the check: the check can fail. */
      Sector bad = s;
      bad[500] ^= 0x10;
      EXPECT_FALSE (parity_holds (bad));
    }
}

TEST (SectorForm1, ExtentChangesOnlyTheAddress)
{
  auto data = random_bytes (2048, 9);
  Sector a = make (data, 0, 1, 0, 0x08, 0);
  Sector b = make (data, 222, 1, 0, 0x08, 0);
  for (size_t i = 0; i < 2352; i++)
    if (i < 12 || i > 14)
      {
        ASSERT_EQ (a[i], b[i]) << i;
      }
  EXPECT_NE (memcmp (a.data () + 12, b.data () + 12, 3), 0);
}

TEST (SectorForms, DataBytesTaken)
{
  /* The caller's buffer is larger than either form; only the form's bytes
     are taken. */
  auto data = random_bytes (2336, 4);
  Sector f1 = make (data, 5, 0, 0, 0x08, 0);
  EXPECT_EQ (memcmp (f1.data () + 24, data.data (), 2048), 0);
  EXPECT_EQ (stored_le32 (f1, 2072), bitwise_edc (f1.data () + 16, 2056));

  Sector f2 = make (data, 5, 1, 1, 0x62, 0x0F);
  EXPECT_EQ (memcmp (f2.data () + 24, data.data (), 2324), 0);
  /* No parity: the EDC over 16-2347 ends the sector. */
  EXPECT_EQ (stored_le32 (f2, 2348), bitwise_edc (f2.data () + 16, 2332));
}

TEST (SectorRaw, CallerBytesUntouched)
{
  auto data = random_bytes (2336, 5);
  Sector s;
  s.fill (0xA5);
  _vcd_make_raw_mode2 (s.data (), data.data (), 16);
  EXPECT_EQ (memcmp (s.data () + 16, data.data (), 2336), 0);
  EXPECT_EQ (s[12], 0x00);
  EXPECT_EQ (s[13], 0x02);
  EXPECT_EQ (s[14], 0x16);
  EXPECT_EQ (s[15], 2);
}

TEST (SectorMode0, ZeroPayloadAndMode)
{
  Sector s;
  s.fill (0xA5);
  do_encode_L2 (s.data (), VCD_SECTOR_MODE0, 150);
  EXPECT_EQ (s[15], 0);
  for (size_t i = 16; i < 2352; i++)
    ASSERT_EQ (s[i], 0) << i;
}

TEST (SectorFaults, BadKindAndNullArgumentsAreAssertions)
{
  LogCapture log;
  Sector s {};
  do_encode_L2 (s.data (), (vcd_sector_kind_t) 4, 150);
  EXPECT_EQ (log.at (VCD_LOG_ASSERT).size (), 2u); /* encoder and header */
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "sector: line"));
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "should not be reached"));

  struct Case {
    void *raw;
    const void *data;
    uint32_t extent;
    const char *expr;
  };
  std::vector<uint8_t> data (2336, 0);
  for (Case c : { Case { nullptr, data.data (), 0, "(raw_sector != NULL)" },
                  Case { s.data (), nullptr, 0, "(data != NULL)" },
                  Case { s.data (), data.data (), 0xFFFFFFFFu, "(extent != SECTOR_NIL)" } })
    {
      log.clear ();
      _vcd_make_mode2 (c.raw, c.data, c.extent, 0, 0, 0x08, 0);
      _vcd_make_raw_mode2 (c.raw, c.data, c.extent);
      EXPECT_EQ (log.at (VCD_LOG_ASSERT).size (), 2u) << c.expr;
      EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, c.expr)) << c.expr;
    }
  log.clear ();
  do_encode_L2 (nullptr, VCD_SECTOR_MODE2_FORM1, 150);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(buf != NULL)"));
}

} // namespace
