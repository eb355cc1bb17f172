/* One sector checked and mended: every fault the checker names, found in a
   sector the image writer built; Form 1 mended by its P and Q parity where
   the damage is within their reach, and left alone where it is not. */
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "sector.h"
#include "verify.h"

namespace {

using Sector = std::vector<uint8_t>;

Sector form1 (uint32_t lsn, uint8_t seed = 1)
{
  std::vector<uint8_t> data (2048);
  for (size_t i = 0; i < data.size (); i++)
    data[i] = uint8_t (i * 7 + seed);
  Sector raw (2352);
  _vcd_make_mode2 (raw.data (), data.data (), lsn, 0, 0, XA_SM_DATA, 0);
  return raw;
}

Sector form2 (uint32_t lsn)
{
  std::vector<uint8_t> data (2324);
  for (size_t i = 0; i < data.size (); i++)
    data[i] = uint8_t (i * 13 + 5);
  Sector raw (2352);
  _vcd_make_mode2 (raw.data (), data.data (), lsn, 1, 1, 0x62, 0x0F);
  return raw;
}

TEST (VerifySector, SoundSectorsPass)
{
  EXPECT_EQ (vcd_sector_check (form1 (0).data (), 0), 0u);
  EXPECT_EQ (vcd_sector_check (form1 (16).data (), 16), 0u);
  EXPECT_EQ (vcd_sector_check (form2 (4500).data (), 4500), 0u);
  /* Form 2 without EDC: zero means none was written. */
  Sector s = form2 (10);
  memset (s.data () + 2348, 0, 4);
  EXPECT_EQ (vcd_sector_check (s.data (), 10), 0u);
  /* The address check is skipped for a negative place. */
  EXPECT_EQ (vcd_sector_check (form1 (7).data (), -1), 0u);
  EXPECT_EQ (vcd_sector_check (nullptr, 0), unsigned (VCD_FAULT_UNREADABLE));
}

/* The checker's EDC path equals the writer's for every length, the bytes
   before the data (read, not counted) holding anything. */
TEST (VerifySector, CheckPathEdcEqualsTheWritersEdc)
{
  std::mt19937 random (18);
  std::vector<uint8_t> bytes (16 + 2400);
  for (uint8_t &b : bytes)
    b = uint8_t (random ());
  std::vector<size_t> lengths = { 2064, 2056, 2332 };
  for (size_t len = 0; len <= 300; len++)
    lengths.push_back (len);
  for (size_t len : lengths)
    for (size_t at = 16; at < 20; at++)
      EXPECT_EQ (_vcd_sector_edc_padded (bytes.data () + at, len),
                 _vcd_sector_edc (bytes.data () + at, len, 0))
        << len << " bytes at " << at;
}

struct FaultCase {
  const char *what;
  bool form2;
  size_t offset;
  uint8_t flip;
  unsigned faults;
};

TEST (VerifySector, EachFaultIsNamed)
{
  const FaultCase cases[] = {
    { "sync", false, 3, 0x01, VCD_FAULT_SYNC },
    { "address", false, 13, 0x01, VCD_FAULT_ADDRESS },
    { "mode", false, 15, 0x07, VCD_FAULT_MODE },
    { "sub-header copy (Form 2: also EDC)", true, 21, 0x01, VCD_FAULT_SUBHEADER | VCD_FAULT_EDC },
    { "Form 2 data", true, 1000, 0x80, VCD_FAULT_EDC },
    { "Form 2 EDC", true, 2350, 0x01, VCD_FAULT_EDC },
    { "Form 1 data", false, 100, 0x10, VCD_FAULT_EDC | VCD_FAULT_P_PARITY | VCD_FAULT_Q_PARITY },
    { "Form 1 P parity", false, 2080, 0x01, VCD_FAULT_P_PARITY | VCD_FAULT_Q_PARITY },
    { "Form 1 Q parity", false, 2300, 0x01, VCD_FAULT_Q_PARITY },
  };
  for (const FaultCase &c : cases)
    {
      Sector s = c.form2 ? form2 (300) : form1 (300);
      s[c.offset] ^= c.flip;
      EXPECT_EQ (vcd_sector_check (s.data (), 300), c.faults) << c.what;
    }
  EXPECT_STREQ (vcd_sector_fault_name (VCD_FAULT_EDC), "EDC");
  EXPECT_EQ (vcd_sector_fault_name (VCD_FAULT_EDC | VCD_FAULT_SYNC), nullptr);
}

TEST (VerifySector, Form1ParityMendsOneByteAndScatteredBytes)
{
  const Sector good = form1 (1234, 9);
  /* One byte anywhere the parity covers: data, EDC, sub-header, parity. */
  for (size_t off : { size_t (16), size_t (21), size_t (24), size_t (1500), size_t (2071),
                      size_t (2073), size_t (2100), size_t (2250), size_t (2351) })
    {
      Sector s = good;
      s[off] ^= 0x5A;
      EXPECT_NE (vcd_sector_check (s.data (), 1234), 0u) << off;
      EXPECT_EQ (vcd_sector_repair (s.data (), 1234), 0u) << off;
      EXPECT_EQ (s, good) << off;
    }
  /* Bytes in different rows and columns: each code word sees one. */
  Sector s = good;
  for (size_t k = 0; k < 20; k++)
    s[24 + k * 90] ^= uint8_t (0x11 + k);
  s[0] = 0x55; /* and the sync */
  EXPECT_EQ (vcd_sector_repair (s.data (), 1234), 0u);
  EXPECT_EQ (s, good);
}

TEST (VerifySector, DamageBeyondTheParityStaysAndIsLeftAlone)
{
  const Sector good = form1 (50);
  Sector s = good;
  /* A burst of many bytes: several per code word in both directions. */
  std::mt19937 rng (7);
  for (size_t k = 0; k < 400; k++)
    s[24 + rng () % 2048] ^= uint8_t (1 + rng () % 255);
  const Sector damaged = s;
  const unsigned faults = vcd_sector_repair (s.data (), 50);
  EXPECT_NE (faults & VCD_FAULT_EDC, 0u);
  EXPECT_EQ (s, damaged);

  /* Form 2 has no parity; a wrong address is not mended either. */
  Sector f2 = form2 (50);
  f2[500] ^= 1;
  EXPECT_EQ (vcd_sector_repair (f2.data (), 50), unsigned (VCD_FAULT_EDC));
  Sector moved = form1 (51);
  EXPECT_EQ (vcd_sector_repair (moved.data (), 50), unsigned (VCD_FAULT_ADDRESS));
  EXPECT_EQ (moved, form1 (51));
}

} // namespace

#include "fixtures/scratch_dir.h"
#include "support.h"

namespace {

/* Sector by sector: mended where it can be, the faults that stay, and
   sectors past the end (a cut BIN) unreadable and zero-filled. */
TEST (VerifyReader, ReadsMendsAndSaysWhatIsLost)
{
  fixture::ScratchDir scratch;
  std::string bin;
  for (uint32_t lsn = 0; lsn < 4; lsn++)
    {
      Sector s = lsn == 3 ? form2 (lsn) : form1 (lsn);
      if (lsn == 1)
        s[300] ^= 0x21; /* mendable */
      if (lsn == 3)
        s[300] ^= 0x21; /* Form 2: not */
      bin.append (s.begin (), s.end ());
    }
  bin.append (1000, '\0'); /* a sector cut short */
  scratch.write ("d.bin", bin);
  scratch.write ("d.cue", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  vcd_sector_reader_t *r = vcd_sector_reader_open (scratch.path ("d.cue").c_str ());
  ASSERT_NE (r, nullptr);
  EXPECT_EQ (vcd_sector_reader_count (r), 5u);
  Sector raw (2352);
  EXPECT_EQ (vcd_sector_reader_read (r, 1, raw.data ()), 0u);
  EXPECT_EQ (raw, form1 (1));
  EXPECT_EQ (vcd_sector_reader_read (r, 3, raw.data ()), unsigned (VCD_FAULT_EDC));
  for (int32_t lsn : { 4, 5, -1 })
    {
      raw.assign (2352, 0xAA);
      EXPECT_EQ (vcd_sector_reader_read (r, lsn, raw.data ()), unsigned (VCD_FAULT_UNREADABLE))
        << lsn;
      EXPECT_EQ (raw, Sector (2352, 0));
    }
  vcd_sector_reader_close (r);
  LogCapture log;
  EXPECT_EQ (vcd_sector_reader_open (scratch.path ("none.cue").c_str ()), nullptr);
  EXPECT_NE (std::string (vcd_last_error_text ()).find ("none.cue"), std::string::npos);
  EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ()); /* a value, not a message */
}

/* A cue sheet outside the limits of a CD is no source: the sector reader
   and the verifier refuse it alike, saying where it breaks them. */
TEST (VerifySource, CueSheetsOutsideTheLimitsAreRefused)
{
  fixture::ScratchDir scratch;
  scratch.write ("d.bin", std::string (4 * 2352, '\0'));
  const std::string head = "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  const struct {
    const char *name;
    std::string sheet;
    const char *says;
  } cases[] = {
    { "frame 75", head + "  TRACK 02 MODE2/2352\n    INDEX 01 00:02:75\n",
      "line 5: track 2 has an INDEX that is no time" },
    { "beyond a CD", head + "  TRACK 02 MODE2/2352\n    INDEX 01 99:58:00\n",
      "line 5: INDEX 01 of track 2 lies at 99:58:00, beyond" },
    { "tracks out of order", head + "  TRACK 01 AUDIO\n    INDEX 01 00:02:00\n",
      "line 4: track 1 follows track 1" },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      scratch.write ("d.cue", c.sheet);
      const std::string cue = scratch.path ("d.cue");
      EXPECT_EQ (vcd_sector_reader_open (cue.c_str ()), nullptr);
      EXPECT_EQ (vcd_last_error_code (), VCD_ERROR_FORMAT);
      EXPECT_NE (std::string (vcd_last_error_text ()).find (c.says), std::string::npos)
        << vcd_last_error_text ();
      vcd_verify_options_t options {};
      vcd_damage_map_t *map = nullptr;
      EXPECT_EQ (vcd_verify_source (cue.c_str (), &options, &map), VCD_VERIFY_UNREADABLE);
      EXPECT_EQ (map, nullptr);
      EXPECT_EQ (vcd_last_error_code (), VCD_ERROR_FORMAT);
      EXPECT_NE (std::string (vcd_last_error_text ()).find (c.says), std::string::npos)
        << vcd_last_error_text ();
    }
}

} // namespace
