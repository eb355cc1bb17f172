#include "sector.h"

#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <cdio/sector.h>

#include "byte_writer.h"
#include "logging.h"
#include "salloc.h"

namespace {

/* ---- raw sector layout (ECMA-130 clause 14, CD-ROM XA Mode 2) ---- */
constexpr size_t RAW_BYTES = 2352;
constexpr size_t SYNC = 0; /* 12 bytes: 00, ten FF, 00 */
constexpr size_t SYNC_BYTES = 12;
constexpr size_t HEADER = 12; /* BCD minute, second, frame, mode */
constexpr size_t HEADER_BYTES = 4;
constexpr size_t SUB_HEADER = 16; /* file, channel, sub-mode, coding; twice */
constexpr size_t SUB_HEADER_BYTES = 4;
constexpr size_t DATA_OFFSET = 24;
constexpr size_t FORM1_DATA_BYTES = 2048;
constexpr size_t FORM1_EDC = DATA_OFFSET + FORM1_DATA_BYTES; /* 2072 */
constexpr size_t P_PARITY = FORM1_EDC + 4;                   /* 2076: 2 x 43 words */
constexpr size_t P_PARITY_BYTES = 172;
constexpr size_t Q_PARITY = P_PARITY + P_PARITY_BYTES; /* 2248: 2 x 26 words */
constexpr size_t Q_PARITY_BYTES = 104;
constexpr size_t FORM2_DATA_BYTES = 2324;
constexpr size_t FORM2_EDC = DATA_OFFSET + FORM2_DATA_BYTES; /* 2348 */
constexpr size_t MODE2_BYTES = 2336;                         /* everything after the header */
constexpr unsigned PREGAP_FRAMES = 150;
static_assert (Q_PARITY + Q_PARITY_BYTES == RAW_BYTES && FORM2_EDC + 4 == RAW_BYTES
                 && SUB_HEADER + MODE2_BYTES == RAW_BYTES,
               "Mode 2 sector layout");

/* ---- EDC: x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1, taken least
   significant bit first, hence the reversed polynomial. ---- */
constexpr uint32_t EDC_POLY = 0xD8018001u;

constexpr std::array<uint32_t, 256> make_edc_table ()
{
  std::array<uint32_t, 256> t {};
  for (uint32_t x = 0; x < 256; x++)
    {
      uint32_t r = x;
      for (int b = 0; b < 8; b++)
        r = (r >> 1) ^ ((r & 1) ? EDC_POLY : 0);
      t[x] = r;
    }
  return t;
}

constexpr std::array<uint32_t, 256> EDC_TABLE = make_edc_table ();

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

constexpr EccTable ECC_TABLE = make_ecc_table ();

/* Powers and logarithms of a, for the decoder of read sectors. */
struct GfTables {
  std::array<uint8_t, 255> exp {};
  std::array<uint8_t, 256> log {};
};

constexpr GfTables make_gf_tables ()
{
  GfTables t {};
  uint8_t x = 1;
  for (unsigned e = 0; e < 255; e++)
    {
      t.exp[e] = x;
      t.log[x] = uint8_t (e);
      x = gf_mul (x, 2);
    }
  return t;
}

constexpr GfTables GF_TABLES = make_gf_tables ();

inline uint32_t load_le32 (const uint8_t *p)
{
  return uint32_t (p[0]) | uint32_t (p[1]) << 8 | uint32_t (p[2]) << 16 | uint32_t (p[3]) << 24;
}

inline uint32_t edc_step (uint32_t crc) { return (crc >> 8) ^ EDC_TABLE[crc & 0xFF]; }

/* Four bytes a step: fold a little-endian word in, then shift it out. */
uint32_t edc_serial (const uint8_t *p, size_t len, uint32_t crc)
{
  for (; len >= 4; len -= 4, p += 4)
    {
      crc ^= load_le32 (p);
      crc = edc_step (crc);
      crc = edc_step (crc);
      crc = edc_step (crc);
      crc = edc_step (crc);
    }
  for (; len; len--, p++)
    crc = (crc >> 8) ^ EDC_TABLE[(crc ^ *p) & 0xFF];
  return crc;
}

/* The CRC is linear with start value 0 and no final inversion, so
   crc (A B) = crc (A) x^(8 |B|) + crc (B) mod the polynomial.  Products in
   the reflected representation, where x^k is bit 31 - k. */
constexpr uint32_t mult_mod_p (uint32_t a, uint32_t b)
{
  uint32_t product = 0;
  for (uint32_t m = 1u << 31; m; m >>= 1)
    {
      if (a & m)
        product ^= b;
      b = (b & 1) ? (b >> 1) ^ EDC_POLY : b >> 1;
    }
  return product;
}

/* x^(8 bytes) mod the polynomial. */
constexpr uint32_t x_pow_8n (uint32_t bytes)
{
  uint32_t result = 1u << 31, square = 1u << 23; /* x^0, x^8 */
  for (; bytes; bytes >>= 1)
    {
      if (bytes & 1)
        result = mult_mod_p (square, result);
      square = mult_mod_p (square, square);
    }
  return result;
}

/* Independent lanes hide the table's load latency: the sector is cut into
   LANES runs of `lane' bytes, each run's CRC is taken alongside the
   others, and the runs are joined by multiplying with x^(8 lane). */
constexpr unsigned LANES = 8;
constexpr size_t lane_bytes (size_t len) { return len / (LANES * 4) * 4; }
constexpr uint32_t FORM1_LANE_SHIFT = x_pow_8n (lane_bytes (FORM1_EDC - SUB_HEADER));
constexpr uint32_t FORM2_LANE_SHIFT = x_pow_8n (lane_bytes (FORM2_EDC - SUB_HEADER));

uint32_t edc_table (const uint8_t *p, size_t len, uint32_t crc)
{
  const size_t lane = lane_bytes (len);
  if (lane == 0)
    return edc_serial (p, len, crc);

  uint32_t c[LANES] = { crc };
  for (size_t k = 0; k < lane; k += 4)
    for (unsigned j = 0; j < LANES; j++)
      {
        uint32_t v = c[j] ^ load_le32 (p + j * lane + k);
        v = edc_step (v);
        v = edc_step (v);
        v = edc_step (v);
        c[j] = edc_step (v);
      }

  const uint32_t shift = lane == lane_bytes (FORM1_EDC - SUB_HEADER)   ? FORM1_LANE_SHIFT
                         : lane == lane_bytes (FORM2_EDC - SUB_HEADER) ? FORM2_LANE_SHIFT
                                                                       : x_pow_8n ((uint32_t) lane);
  uint32_t joined = c[0];
  for (unsigned j = 1; j < LANES; j++)
    joined = mult_mod_p (shift, joined) ^ c[j];
  return edc_serial (p + LANES * lane, len - LANES * lane, joined);
}

/* For checking read sectors: the CRC of 16 bytes as the sum of each
   byte's share (the CRC is linear), SLICES[k][x] being the CRC of 16 bytes
   that are zero but for x at place k.  Sixteen independent look-ups
   instead of sixteen dependent steps. */
using EdcSlices = std::array<std::array<uint32_t, 256>, 16>;

constexpr EdcSlices make_edc_slices ()
{
  EdcSlices t {};
  for (unsigned x = 0; x < 256; x++)
    {
      uint32_t crc = EDC_TABLE[x]; /* x at place 15 */
      t[15][x] = crc;
      for (unsigned k = 15; k-- > 0;)
        {
          crc = (crc >> 8) ^ EDC_TABLE[crc & 0xFF]; /* one zero byte after it */
          t[k][x] = crc;
        }
    }
  return t;
}

constexpr EdcSlices EDC_SLICES = make_edc_slices ();

inline uint32_t edc_of_16 (const uint8_t *p)
{
  uint32_t crc = 0;
  for (unsigned k = 0; k < 16; k++)
    crc ^= EDC_SLICES[k][p[k]];
  return crc;
}

#if defined(__x86_64__) || defined(__i386__)
/* Folding with carry-less multiplication where the processor has it
   (PCLMULQDQ): four 128-bit accumulators are each moved 512 bits on and
   the next data xored in, then joined, and the one 128-bit remainder goes
   through the table.  Nothing but the polynomial is new here: the CRC of
   the remainder equals the CRC of the data it stands for, since the two are
   equal modulo the polynomial.

   Representation: data loaded little-endian, so bit i of a 128-bit chunk
   is the coefficient of x^(127 - i) and bit i of a 64-bit half is that of
   x^(63 - i).  A carry-less product of two such halves puts the coefficient
   of x^(126 - k) in bit k, one degree short of the chunk's frame; the fold
   constants x^(n - 1) mod P make up for it. */
constexpr uint64_t EDC_POLY_NORMAL = 0x18001801Bull; /* x^32 + ... + 1 */

constexpr uint64_t x_pow_mod_p (unsigned n)
{
  uint64_t r = 1;
  for (unsigned i = 0; i < n; i++)
    {
      r <<= 1;
      if (r & (1ull << 32))
        r ^= EDC_POLY_NORMAL;
    }
  return r;
}

/* A remainder (degree < 32) as a 64-bit half: x^m in bit 63 - m. */
constexpr uint64_t as_half (uint64_t r)
{
  uint64_t h = 0;
  for (unsigned m = 0; m < 32; m++)
    if (r & (1ull << m))
      h |= 1ull << (63 - m);
  return h;
}

/* Moving a chunk on by n bits: its first half by x^(n + 64), its second by
   x^n, each less the one degree the product adds. */
constexpr uint64_t FOLD512_LO = as_half (x_pow_mod_p (512 + 64 - 1));
constexpr uint64_t FOLD512_HI = as_half (x_pow_mod_p (512 - 1));
constexpr uint64_t FOLD128_LO = as_half (x_pow_mod_p (128 + 64 - 1));
constexpr uint64_t FOLD128_HI = as_half (x_pow_mod_p (128 - 1));

__attribute__ ((target ("pclmul,sse2"))) inline __m128i fold (__m128i x, __m128i k, __m128i next)
{
  return _mm_xor_si128 (
    _mm_xor_si128 (_mm_clmulepi64_si128 (x, k, 0x00), _mm_clmulepi64_si128 (x, k, 0x11)), next);
}

/* Folds a run of at least 64 bytes into one 128-bit remainder: `first' is
   the run's first chunk as it enters (adjusted by the caller), `p' and
   `len' the run; on return they are what is left, less than 16 bytes. */
__attribute__ ((target ("pclmul,sse2"))) inline __m128i fold_run (__m128i first, const uint8_t *&p,
                                                                  size_t &len)
{
  const auto load = [] (const uint8_t *q) {
    return _mm_loadu_si128 (reinterpret_cast<const __m128i *> (q));
  };
  __m128i a0 = first;
  __m128i a1 = load (p + 16), a2 = load (p + 32), a3 = load (p + 48);
  p += 64;
  len -= 64;

  const __m128i k512 = _mm_set_epi64x (static_cast<long long> (FOLD512_HI),
                                       static_cast<long long> (FOLD512_LO));
  for (; len >= 64; len -= 64, p += 64)
    {
      a0 = fold (a0, k512, load (p));
      a1 = fold (a1, k512, load (p + 16));
      a2 = fold (a2, k512, load (p + 32));
      a3 = fold (a3, k512, load (p + 48));
    }

  const __m128i k128 = _mm_set_epi64x (static_cast<long long> (FOLD128_HI),
                                       static_cast<long long> (FOLD128_LO));
  __m128i r = fold (a0, k128, a1);
  r = fold (r, k128, a2);
  r = fold (r, k128, a3);
  for (; len >= 16; len -= 16, p += 16)
    r = fold (r, k128, load (p));
  return r;
}

__attribute__ ((target ("pclmul,sse2"))) uint32_t edc_clmul (const uint8_t *p, size_t len,
                                                             uint32_t crc)
{
  /* The start value enters as the first four bytes xored with it. */
  const __m128i first = _mm_xor_si128 (_mm_loadu_si128 (reinterpret_cast<const __m128i *> (p)),
                                       _mm_cvtsi32_si128 (static_cast<int> (crc)));
  const __m128i r = fold_run (first, p, len);
  alignas (16) uint8_t rest[16];
  _mm_store_si128 (reinterpret_cast<__m128i *> (rest), r);
  return edc_table (p, len, edc_table (rest, sizeof rest, 0));
}

/* Loaded from KEEP + 16 - pad: `pad' zero bytes, then 0xFF. */
alignas (16) constexpr uint8_t KEEP[48] = {
  0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF
};

/* The check path: the data run from `p - pad' on, its first `pad' bytes
   taken as zero (leading zeros leave a CRC with start value 0 unchanged),
   so that it is whole 16-byte chunks and no byte goes through the table
   one at a time. */
__attribute__ ((target ("pclmul,sse2"))) uint32_t edc_clmul_padded (const uint8_t *p, size_t len)
{
  const auto load = [] (const uint8_t *q) {
    return _mm_loadu_si128 (reinterpret_cast<const __m128i *> (q));
  };
  const size_t pad = (16 - len % 16) % 16;
  p -= pad;
  len += pad;
  const __m128i r = fold_run (_mm_and_si128 (load (p), load (KEEP + 16 - pad)), p, len);
  alignas (16) uint8_t rest[16];
  _mm_store_si128 (reinterpret_cast<__m128i *> (rest), r);
  return edc_of_16 (rest);
}

/* The same, two chunks an instruction where the processor can (VPCLMULQDQ
   on 256-bit registers): four accumulators of two chunks each moved 1024
   bits on, then joined, the two halves of the last joined too. */
constexpr uint64_t FOLD1024_LO = as_half (x_pow_mod_p (1024 + 64 - 1));
constexpr uint64_t FOLD1024_HI = as_half (x_pow_mod_p (1024 - 1));
constexpr uint64_t FOLD256_LO = as_half (x_pow_mod_p (256 + 64 - 1));
constexpr uint64_t FOLD256_HI = as_half (x_pow_mod_p (256 - 1));

/* `len' + pad at least 128.  (Macros: a helper function would pass
   256-bit values outside the target.) */
#define FOLD2(x, k, next)                                                     \
  _mm256_xor_si256 (_mm256_xor_si256 (_mm256_clmulepi64_epi128 (x, k, 0x00),  \
                                      _mm256_clmulepi64_epi128 (x, k, 0x11)), \
                    next)
#define LOAD2(q) _mm256_loadu_si256 (reinterpret_cast<const __m256i *> (q))

__attribute__ ((target ("vpclmulqdq,avx2,pclmul,sse2"))) uint32_t edc_vpclmul_padded (
  const uint8_t *p, size_t len)
{
  const size_t pad = (16 - len % 16) % 16;
  p -= pad;
  len += pad;
  __m256i a0 = _mm256_and_si256 (LOAD2 (p), LOAD2 (KEEP + 16 - pad));
  __m256i a1 = LOAD2 (p + 32), a2 = LOAD2 (p + 64), a3 = LOAD2 (p + 96);
  p += 128;
  len -= 128;

  const __m256i k1024 = _mm256_set_epi64x (
    static_cast<long long> (FOLD1024_HI), static_cast<long long> (FOLD1024_LO),
    static_cast<long long> (FOLD1024_HI), static_cast<long long> (FOLD1024_LO));
  for (; len >= 128; len -= 128, p += 128)
    {
      a0 = FOLD2 (a0, k1024, LOAD2 (p));
      a1 = FOLD2 (a1, k1024, LOAD2 (p + 32));
      a2 = FOLD2 (a2, k1024, LOAD2 (p + 64));
      a3 = FOLD2 (a3, k1024, LOAD2 (p + 96));
    }

  const __m256i k256 = _mm256_set_epi64x (
    static_cast<long long> (FOLD256_HI), static_cast<long long> (FOLD256_LO),
    static_cast<long long> (FOLD256_HI), static_cast<long long> (FOLD256_LO));
  __m256i r = FOLD2 (a0, k256, a1);
  r = FOLD2 (r, k256, a2);
  r = FOLD2 (r, k256, a3);
  for (; len >= 32; len -= 32, p += 32)
    r = FOLD2 (r, k256, LOAD2 (p));

  const __m128i k128 = _mm_set_epi64x (static_cast<long long> (FOLD128_HI),
                                       static_cast<long long> (FOLD128_LO));
  __m128i x = fold (_mm256_castsi256_si128 (r), k128, _mm256_extracti128_si256 (r, 1));
  if (len)
    x = fold (x, k128, _mm_loadu_si128 (reinterpret_cast<const __m128i *> (p)));

  alignas (16) uint8_t rest[16];
  _mm_store_si128 (reinterpret_cast<__m128i *> (rest), x);
  return edc_of_16 (rest);
}
#undef FOLD2
#undef LOAD2

bool have_vpclmul ()
{
  static const bool yes = __builtin_cpu_supports ("vpclmulqdq") && __builtin_cpu_supports ("avx2")
                          && __builtin_cpu_supports ("pclmul");
  return yes;
}

bool have_clmul ()
{
  static const bool yes = __builtin_cpu_supports ("pclmul") && __builtin_cpu_supports ("sse2");
  return yes;
}
#endif

uint32_t edc (const uint8_t *p, size_t len, uint32_t crc)
{
#if defined(__x86_64__) || defined(__i386__)
  if (len >= 64 && have_clmul ())
    return edc_clmul (p, len, crc);
#endif
  return edc_table (p, len, crc);
}

/* P parity: 43 columns of 24 words (ECMA-130 Annex A), over the 2340
   bytes from the header on; the two byte planes are interleaved.  The
   parity words go out as 43 high bytes pairs, then 43 low byte pairs. */
void p_parity (const uint8_t *b, uint8_t *parity)
{
  for (unsigned n = 0; n < 43; n++)
    {
      uint16_t a = 0, d = 0;
      unsigned k = 2 * n;
      for (unsigned i = 19; i < 43; i++, k += 86)
        {
          a ^= ECC_TABLE[i][b[k]];
          d ^= ECC_TABLE[i][b[k + 1]];
        }
      parity[2 * n] = uint8_t (a >> 8);
      parity[2 * n + 1] = uint8_t (d >> 8);
      parity[86 + 2 * n] = uint8_t (a);
      parity[86 + 2 * n + 1] = uint8_t (d);
    }
}

void encode_p (ByteWriter &w)
{
  std::array<uint8_t, P_PARITY_BYTES> parity;
  p_parity (w.data () + HEADER, parity.data ());
  w.bytes_at (P_PARITY, parity.data (), parity.size ());
}

/* Q parity: 26 diagonals of 43 words, P parity included. */
void q_parity (const uint8_t *b, uint8_t *parity)
{
  for (unsigned m = 0; m < 26; m++)
    {
      uint16_t a = 0, d = 0;
      unsigned k = 86 * m;
      for (unsigned i = 0; i < 43; i++)
        {
          a ^= ECC_TABLE[i][b[k]];
          d ^= ECC_TABLE[i][b[k + 1]];
          k += 88;
          if (k >= 2236)
            k -= 2236;
        }
      parity[2 * m] = uint8_t (a >> 8);
      parity[2 * m + 1] = uint8_t (d >> 8);
      parity[52 + 2 * m] = uint8_t (a);
      parity[52 + 2 * m + 1] = uint8_t (d);
    }
}

void encode_q (ByteWriter &w)
{
  std::array<uint8_t, Q_PARITY_BYTES> parity;
  q_parity (w.data () + HEADER, parity.data ());
  w.bytes_at (Q_PARITY, parity.data (), parity.size ());
}

constexpr uint8_t SYNC_PATTERN[SYNC_BYTES] = { 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00 };

/* The furthest byte each kind writes. */
constexpr size_t written_end (vcd_sector_kind_t kind)
{
  return kind == VCD_SECTOR_MODE2_PLAIN ? SUB_HEADER : RAW_BYTES;
}

} // namespace

uint32_t _vcd_sector_edc (const void *data, size_t len, uint32_t crc)
{
  return edc (static_cast<const uint8_t *> (data), len, crc);
}

uint32_t _vcd_sector_edc_padded (const void *data, size_t len)
{
  const uint8_t *p = static_cast<const uint8_t *> (data);
#if defined(__x86_64__) || defined(__i386__)
  const size_t whole = len + (16 - len % 16) % 16;
  if (whole >= 128 && have_vpclmul ())
    return edc_vpclmul_padded (p, len);
  if (whole >= 64 && have_clmul ())
    return edc_clmul_padded (p, len);
#endif
  return edc_table (p, len, 0);
}

uint32_t _vcd_sector_edc_table_entry (unsigned x) { return EDC_TABLE[x & 0xFF]; }

uint16_t _vcd_sector_ecc_table_entry (unsigned i, unsigned x)
{
  return i < 43 ? ECC_TABLE[i][x & 0xFF] : 0;
}

void _vcd_sector_p_parity (const void *from_header, uint8_t *parity)
{
  vcd_assert_or_return (from_header != NULL && parity != NULL);
  p_parity (static_cast<const uint8_t *> (from_header), parity);
}

void _vcd_sector_q_parity (const void *from_header, uint8_t *parity)
{
  vcd_assert_or_return (from_header != NULL && parity != NULL);
  q_parity (static_cast<const uint8_t *> (from_header), parity);
}

uint8_t _vcd_gf_exp (unsigned e) { return GF_TABLES.exp[e % 255]; }

unsigned _vcd_gf_log (uint8_t x) { return GF_TABLES.log[x]; }

void build_address (void *buf, vcd_sector_kind_t kind, uint32_t address)
{
  vcd_assert_or_return (buf != NULL);
  ByteWriter w (buf, RAW_BYTES);
  msf_t msf;
  cdio_lba_to_msf ((lba_t) address, &msf);
  w.seek (HEADER).u8 (msf.m).u8 (msf.s).u8 (msf.f);
  switch (kind)
    {
    case VCD_SECTOR_MODE0:
      w.u8 (0);
      break;
    case VCD_SECTOR_MODE2_PLAIN:
    case VCD_SECTOR_MODE2_FORM1:
    case VCD_SECTOR_MODE2_FORM2:
      w.u8 (2);
      break;
    default:
      vcd_assert_not_reached ();
    }
}

void do_encode_L2 (void *buf, vcd_sector_kind_t kind, uint32_t address)
{
  vcd_assert_or_return (buf != NULL);
  ByteWriter w (buf, RAW_BYTES);

  /* The header stays zero while the codes are computed: in Mode 2 it does
     not enter the ECC (CD-ROM XA). */
  w.bytes_at (SYNC, SYNC_PATTERN, SYNC_BYTES).seek (HEADER).fill (0, HEADER_BYTES);

  /* the EDC's run may be read from up to 15 bytes before `from' (the
     header, zero here): whole 16-byte chunks, no byte through the table */
  const uint8_t *from = w.data () + SUB_HEADER;
  switch (kind)
    {
    case VCD_SECTOR_MODE0:
      w.seek (SUB_HEADER).fill (0, RAW_BYTES - SUB_HEADER);
      break;
    case VCD_SECTOR_MODE2_PLAIN:
      break;
    case VCD_SECTOR_MODE2_FORM1:
      w.le32_at (FORM1_EDC, _vcd_sector_edc_padded (from, FORM1_EDC - SUB_HEADER));
      encode_p (w);
      encode_q (w);
      break;
    case VCD_SECTOR_MODE2_FORM2:
      w.le32_at (FORM2_EDC, _vcd_sector_edc_padded (from, FORM2_EDC - SUB_HEADER));
      break;
    default:
      vcd_assert_not_reached ();
      build_address (buf, kind, address);
      return;
    }

  build_address (buf, kind, address);
  vcd_assert (w.ends_at (written_end (kind)));
}

void _vcd_make_mode2 (void *raw_sector, const void *data, uint32_t extent, uint8_t fnum,
                      uint8_t cnum, uint8_t sm, uint8_t ci)
{
  vcd_assert_or_return (raw_sector != NULL);
  vcd_assert_or_return (data != NULL);
  vcd_assert_or_return (extent != SECTOR_NIL);

  const bool form2 = (sm & XA_SM_FORM2) != 0;
  const uint8_t subheader[SUB_HEADER_BYTES] = { fnum, cnum, sm, ci };
  ByteWriter w (raw_sector, RAW_BYTES);
  w.seek (SUB_HEADER)
    .bytes (subheader, SUB_HEADER_BYTES)
    .bytes (subheader, SUB_HEADER_BYTES)
    .bytes (data, form2 ? FORM2_DATA_BYTES : FORM1_DATA_BYTES);
  vcd_assert (w.ends_at (form2 ? FORM2_EDC : FORM1_EDC));

  /* Every byte after the data is EDC or parity, written by the encoder. */
  do_encode_L2 (raw_sector, form2 ? VCD_SECTOR_MODE2_FORM2 : VCD_SECTOR_MODE2_FORM1,
                extent + PREGAP_FRAMES);
}

void _vcd_make_raw_mode2 (void *raw_sector, const void *data, uint32_t extent)
{
  vcd_assert_or_return (raw_sector != NULL);
  vcd_assert_or_return (data != NULL);
  vcd_assert_or_return (extent != SECTOR_NIL);

  ByteWriter w (raw_sector, RAW_BYTES);
  w.bytes_at (SUB_HEADER, data, MODE2_BYTES);
  vcd_assert (w.ends_at (RAW_BYTES));
  do_encode_L2 (raw_sector, VCD_SECTOR_MODE2_PLAIN, extent + PREGAP_FRAMES);
}
