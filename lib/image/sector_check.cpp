/* Checking and mending one raw sector (ECMA-130 clause 14 and Annex A, with
   the CD-ROM XA Mode 2 forms).  The codes themselves come from the image
   writer's encoder (sector.h): what it writes is what is checked here. */
#include "sector_check.h"

#include <array>
#include <cstring>

#include "sector.h"

namespace {

constexpr size_t HEADER = 12;
constexpr size_t MODE = 15;
constexpr size_t SUB_HEADER = 16;
constexpr size_t FORM1_EDC = 2072;  /* Mode 2 Form 1: EDC over 16-2071 */
constexpr size_t FORM2_EDC = 2348;  /* Mode 2 Form 2: EDC over 16-2347 */
constexpr size_t MODE1_EDC = 2064;  /* Mode 1: EDC over 0-2063 */
constexpr size_t MODE1_ZERO = 2068; /* Mode 1: 8 zero bytes */
constexpr size_t P_PARITY = 2076;
constexpr size_t P_PARITY_BYTES = 172;
constexpr size_t Q_PARITY = 2248;
constexpr size_t Q_PARITY_BYTES = 104;
constexpr size_t CODE_BYTES = VCD_RAW_SECTOR_SIZE - HEADER; /* 2340: what P and Q cover */
constexpr unsigned PREGAP_FRAMES = 150;

constexpr uint8_t SYNC[12] = { 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00 };

inline uint32_t load_le32 (const uint8_t *p)
{
  return uint32_t (p[0]) | uint32_t (p[1]) << 8 | uint32_t (p[2]) << 16 | uint32_t (p[3]) << 24;
}

inline uint8_t bcd (unsigned v) { return uint8_t ((v / 10) << 4 | (v % 10)); }

bool address_matches (const uint8_t *raw, int32_t lsn)
{
  const uint32_t frame = uint32_t (lsn) + PREGAP_FRAMES;
  return raw[12] == bcd (frame / (75 * 60)) && raw[13] == bcd (frame / 75 % 60)
         && raw[14] == bcd (frame % 75);
}

enum class Layout { mode0, mode1, form1, form2, unknown };

/* What the mode byte and the (first sound) sub-header copy say the sector
   is. */
Layout layout_of (const uint8_t *raw)
{
  switch (raw[MODE])
    {
    case 0:
      return Layout::mode0;
    case 1:
      return Layout::mode1;
    case 2:
      break;
    default:
      return Layout::unknown;
    }
  return (raw[SUB_HEADER + 2] & XA_SM_FORM2) ? Layout::form2 : Layout::form1;
}

/* The 2340 bytes the parity covers: from the header on, the header zeroed
   in Mode 2 (CD-ROM XA: it does not enter the ECC). */
using CodeBytes = std::array<uint8_t, CODE_BYTES>;

void code_bytes (const uint8_t *raw, Layout layout, CodeBytes &b)
{
  memcpy (b.data (), raw + HEADER, CODE_BYTES);
  if (layout == Layout::form1)
    memset (b.data (), 0, 4);
}

unsigned parity_faults (const CodeBytes &b)
{
  uint8_t p[P_PARITY_BYTES], q[Q_PARITY_BYTES];
  _vcd_sector_p_parity (b.data (), p);
  _vcd_sector_q_parity (b.data (), q);
  unsigned faults = 0;
  if (memcmp (p, b.data () + (P_PARITY - HEADER), sizeof p) != 0)
    faults |= VCD_FAULT_P_PARITY;
  if (memcmp (q, b.data () + (Q_PARITY - HEADER), sizeof q) != 0)
    faults |= VCD_FAULT_Q_PARITY;
  return faults;
}

unsigned edc_fault (const uint8_t *raw, Layout layout)
{
  switch (layout)
    {
    case Layout::mode1:
      return _vcd_sector_edc_padded (raw, MODE1_EDC) == load_le32 (raw + MODE1_EDC) ? 0
                                                                                    : VCD_FAULT_EDC;
    case Layout::form1:
      return _vcd_sector_edc_padded (raw + SUB_HEADER, FORM1_EDC - SUB_HEADER)
                 == load_le32 (raw + FORM1_EDC)
               ? 0
               : VCD_FAULT_EDC;
      case Layout::form2: {
        /* Form 2's EDC is optional: zero means none was written. */
        const uint32_t stored = load_le32 (raw + FORM2_EDC);
        return stored == 0
                   || _vcd_sector_edc_padded (raw + SUB_HEADER, FORM2_EDC - SUB_HEADER) == stored
                 ? 0
                 : VCD_FAULT_EDC;
      }
    default:
      return 0;
    }
}

bool all_zero (const uint8_t *p, size_t n)
{
  for (size_t i = 0; i < n; i++)
    if (p[i])
      return false;
  return true;
}

/* ---- the product code's decoder (ECMA-130 Annex A) ----

   The 2340 bytes are 1170 words in two byte planes.  P: 43 columns of 26
   words (24 data, 2 parity), word 43 j + n of column n.  Q: 26 diagonals of
   45 words (43 data, 2 parity), word (43 m + 44 j) mod 1118 of diagonal m,
   its parity words 1118 + m and 1144 + m.  Each code word c_0 .. c_(N-1)
   satisfies sum c_j = 0 and sum c_j a^(N-1-j) = 0; the encoder's parity of
   the received data gives the syndromes directly: received and recomputed
   parity differ by (d0, d1) in places N-2 and N-1, so S0 = d0 + d1 and
   S1 = a d0 + d1.  One wrong byte e at place j gives S0 = e and
   S1 = e a^(N-1-j). */

struct CodeWord {
  unsigned length;                           /* N */
  unsigned (*word) (unsigned k, unsigned j); /* word index of place j of code word k */
};

unsigned p_word (unsigned n, unsigned j) { return 43 * j + n; }

unsigned q_word (unsigned m, unsigned j)
{
  if (j < 43)
    return (43 * m + 44 * j) % 1118;
  return j == 43 ? 1118 + m : 1144 + m;
}

/* Corrects one byte in every code word of the given kind whose syndromes
   point at one place; gives the number of code words still wrong and
   counts the corrections in `fixed'. */
unsigned correct_pass (CodeBytes &b, bool q_pass, unsigned &fixed)
{
  const unsigned words = q_pass ? 26 : 43;
  const unsigned length = q_pass ? 45 : 26;
  const size_t parity_at = q_pass ? Q_PARITY - HEADER : P_PARITY - HEADER;
  const unsigned second = q_pass ? 52 : 86; /* offset of the low-byte half */
  uint8_t parity[P_PARITY_BYTES];
  if (q_pass)
    _vcd_sector_q_parity (b.data (), parity);
  else
    _vcd_sector_p_parity (b.data (), parity);

  unsigned wrong = 0;
  for (unsigned k = 0; k < words; k++)
    for (unsigned plane = 0; plane < 2; plane++)
      {
        const uint8_t d0 = parity[2 * k + plane] ^ b[parity_at + 2 * k + plane];
        const uint8_t d1 = parity[second + 2 * k + plane] ^ b[parity_at + second + 2 * k + plane];
        const uint8_t s0 = d0 ^ d1;
        const uint8_t s1 = uint8_t ((d0 ? _vcd_gf_exp (_vcd_gf_log (d0) + 1) : 0) ^ d1);
        if (s0 == 0 && s1 == 0)
          continue;
        if (s0 == 0 || s1 == 0)
          {
            wrong++;
            continue;
          }
        const unsigned power = (_vcd_gf_log (s1) + 255 - _vcd_gf_log (s0)) % 255; /* N-1-j */
        if (power >= length)
          {
            wrong++;
            continue;
          }
        const unsigned j = length - 1 - power;
        const unsigned w = q_pass ? q_word (k, j) : p_word (k, j);
        b[2 * w + plane] ^= s0;
        fixed++;
      }
  return wrong;
}

/* P and Q passes in turn until both hold or a round mends nothing. */
bool decode (CodeBytes &b)
{
  for (unsigned round = 0; round < 8; round++)
    {
      unsigned fixed = 0;
      const unsigned p_wrong = correct_pass (b, false, fixed);
      const unsigned q_wrong = correct_pass (b, true, fixed);
      if (fixed == 0)
        return p_wrong == 0 && q_wrong == 0 && parity_faults (b) == 0;
    }
  return parity_faults (b) == 0;
}

} // namespace

unsigned vcd_sector_check (const uint8_t *raw, int32_t lsn)
{
  if (raw == NULL)
    return VCD_FAULT_UNREADABLE;
  unsigned faults = 0;
  if (memcmp (raw, SYNC, sizeof SYNC) != 0)
    faults |= VCD_FAULT_SYNC;
  if (lsn >= 0 && !address_matches (raw, lsn))
    faults |= VCD_FAULT_ADDRESS;

  const Layout layout = layout_of (raw);
  switch (layout)
    {
    case Layout::unknown:
      return faults | VCD_FAULT_MODE;
    case Layout::mode0:
      return all_zero (raw + SUB_HEADER, VCD_RAW_SECTOR_SIZE - SUB_HEADER)
               ? faults
               : faults | VCD_FAULT_MODE;
    case Layout::form1:
    case Layout::form2:
      if (memcmp (raw + SUB_HEADER, raw + SUB_HEADER + 4, 4) != 0)
        faults |= VCD_FAULT_SUBHEADER;
      break;
    case Layout::mode1:
      if (!all_zero (raw + MODE1_ZERO, 8))
        faults |= VCD_FAULT_MODE;
      break;
    }
  faults |= edc_fault (raw, layout);
  if (layout == Layout::form1 || layout == Layout::mode1)
    {
      CodeBytes b;
      code_bytes (raw, layout, b);
      faults |= parity_faults (b);
    }
  return faults;
}

unsigned vcd_sector_repair (uint8_t *raw, int32_t lsn)
{
  const unsigned faults = vcd_sector_check (raw, lsn);
  if (faults == 0 || (faults & VCD_FAULT_UNREADABLE))
    return faults;

  std::array<uint8_t, VCD_RAW_SECTOR_SIZE> mended;
  memcpy (mended.data (), raw, mended.size ());
  memcpy (mended.data (), SYNC, sizeof SYNC);

  /* A damaged sub-header may hide the form: try the layouts the mode byte
     and either copy allow that carry parity. */
  for (unsigned copy = 0; copy < 2; copy++)
    {
      std::array<uint8_t, VCD_RAW_SECTOR_SIZE> trial = mended;
      if (trial[MODE] == 2)
        {
          if (trial[SUB_HEADER + 4 * copy + 2] & XA_SM_FORM2)
            continue;
          trial[SUB_HEADER + 2] = trial[SUB_HEADER + 4 * copy + 2];
        }
      const Layout layout = layout_of (trial.data ());
      if (layout != Layout::form1 && layout != Layout::mode1)
        break;
      CodeBytes b;
      code_bytes (raw, layout, b);
      if (layout == Layout::form1)
        memset (b.data (), 0, 4);
      if (!decode (b))
        continue;
      if (layout == Layout::form1)
        {
          if (!all_zero (b.data (), 4))
            continue;
          memcpy (trial.data () + SUB_HEADER, b.data () + (SUB_HEADER - HEADER), CODE_BYTES - 4);
        }
      else
        memcpy (trial.data () + HEADER, b.data (), CODE_BYTES);
      const unsigned left = vcd_sector_check (trial.data (), lsn);
      if (left == 0)
        {
          memcpy (raw, trial.data (), trial.size ());
          return 0;
        }
    }
  /* Nothing but the sync pattern was wrong: that much is mended. */
  if (faults == VCD_FAULT_SYNC)
    {
      memcpy (raw, SYNC, sizeof SYNC);
      return 0;
    }
  return faults;
}

const char *vcd_sector_fault_name (unsigned fault)
{
  switch (fault)
    {
    case VCD_FAULT_SYNC:
      return "sync";
    case VCD_FAULT_ADDRESS:
      return "address";
    case VCD_FAULT_MODE:
      return "mode";
    case VCD_FAULT_SUBHEADER:
      return "sub-header";
    case VCD_FAULT_EDC:
      return "EDC";
    case VCD_FAULT_P_PARITY:
      return "P parity";
    case VCD_FAULT_Q_PARITY:
      return "Q parity";
    case VCD_FAULT_UNREADABLE:
      return "unreadable";
    default:
      return NULL;
    }
}
