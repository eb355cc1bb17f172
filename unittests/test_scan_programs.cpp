/*
 * Runs the built programs mpeg-scandump and mpeg-apstable as child processes through the shell and
 * checks their exit status, standard output and standard error, mostly against exact text. Input
 * comes from sample streams with stored expected output, from packs assembled in memory, and from
 * samples whose clock fields are rewritten in place. The usual path is to build the bytes, write
 * them to a temporary file, run a program on it and compare the captured text. One test instead
 * reads packets through the library calls. The namespace at the end has its own run helper and its
 * own stream builder, so the two halves share no helpers defined here.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "fixtures/packs.h"
#include "mpeg_stream.h"
#include "stream_stdio.h"
#include "support.h"

using namespace mpegfx;

namespace {

// Result of one child process. The status is its exit code, or -1 if it did not exit normally,
// which matches none of the codes the tests expect.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Reads a whole file in binary mode, so line endings reach the comparison unchanged. A file that
// cannot be opened gives an empty string.
std::string slurp (const std::string &path)
{
  std::ifstream in (path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf ();
  return s.str ();
}

// STRAND_BUILD_DIR is set at compile time, so the programs are found whatever directory the tests
// are started from.
std::string program (const std::string &name)
{
  return std::string (STRAND_BUILD_DIR) + "/test/" + name;
}

Outcome run (const std::string &name, const std::string &args)
{
  /* ctest runs the cases as parallel processes: keep their files apart */
  const std::string tag = testing::TempDir () + "scan_programs." + std::to_string (getpid ());
  // The names depend on the process alone, so a second run in the same process overwrites the
  // first one's output. Runs within a process must therefore follow one another, and the text is
  // read back before run returns.
  const std::string out = tag + ".out";
  const std::string err = tag + ".err";
  // The arguments go to the shell unquoted: an empty string passes no argument and "a b" passes
  // two. Paths given here must therefore hold no spaces or shell characters.
  const std::string cmd = program (name) + " " + args + " >" + out + " 2>" + err;
  const int rc = system (cmd.c_str ());
  Outcome r;
  // system returns a wait status, not an exit code, so it has to be unpacked before it can be
  // compared with 0 or 1.
  r.status = WIFEXITED (rc) ? WEXITSTATUS (rc) : -1;
  r.out = slurp (out);
  r.err = slurp (err);
  return r;
}

// Writes the bytes under a name that starts with the process id and returns the path. The file
// stays on disk after the call; a caller that wants it gone unlinks the path.
std::string temp_stream (const std::string &name, const Bytes &data)
{
  const std::string path = testing::TempDir () + std::to_string (getpid ()) + "-" + name;
  write_file (path, data);
  return path;
}

// A sample's base name and the program to run on it. The program name must begin with the five
// characters "mpeg-", which are cut off to form the name of the expected output.
struct GoldenCase {
  const char *stream;
  const char *program;
};

class ScanProgramGolden : public testing::TestWithParam<GoldenCase> {};

TEST_P (ScanProgramGolden, MatchesCommittedOutput)
{
  const GoldenCase &c = GetParam ();
  const std::string base = std::string (c.stream);
  // For vcd_ntsc and mpeg-scandump this gives "scandump", so the expected text is read from
  // vcd_ntsc.scandump.txt.
  const std::string kind = std::string (c.program).substr (5); // scandump / apstable
  const Outcome r = run (c.program, test_data (base + ".mpg"));
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.out, slurp (test_data (base + "." + kind + ".txt")));
}

INSTANTIATE_TEST_SUITE_P (Streams, ScanProgramGolden,
                          testing::Values (GoldenCase { "vcd_ntsc", "mpeg-scandump" },
                                           GoldenCase { "vcd_ntsc", "mpeg-apstable" },
                                           GoldenCase { "svcd_pal", "mpeg-scandump" },
                                           GoldenCase { "svcd_pal", "mpeg-apstable" },
                                           GoldenCase { "padded_2048", "mpeg-scandump" },
                                           GoldenCase { "padded_2048", "mpeg-apstable" }),
                          [] (const testing::TestParamInfo<GoldenCase> &info) {
                            // GoogleTest accepts only letters, digits and underscores in a
                            // parameter name, so the hyphen in the program name has to go.
                            // Skipping five characters turns mpeg-apstable into vcd_ntsc_apstable
                            // for the first sample.
                            std::string name = std::string (info.param.stream) + "_"
                                               + (info.param.program + 5);
                            return name;
                          });

// The parameter is a program name. Both programs must refuse bad input with the same status and
// the same messages.
class ScanProgram : public testing::TestWithParam<const char *> {};

TEST_P (ScanProgram, WrongArgumentCount)
{
  // The shell turns these into no argument and two arguments, on either side of the single path
  // the programs take. Both are refused silently, with the exit status as the one sign.
  for (const char *args : { "", "a b" })
    {
      const Outcome r = run (GetParam (), args);
      EXPECT_EQ (r.status, 1);
      EXPECT_EQ (r.out, "");
      EXPECT_EQ (r.err, "");
    }
}

TEST_P (ScanProgram, MissingFile)
{
  const Outcome r = run (GetParam (), "/nonexistent/x.mpg");
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.out, "");
  EXPECT_EQ (r.err,
             "**ERROR: could not stat() file `/nonexistent/x.mpg': No such file or directory\n");
}

TEST_P (ScanProgram, NotAProgramStream)
{
  // The file is 3004 bytes long, more than one 2324-byte buffer, hence the buflen of 2324 in the
  // warning. The value 0x52494646 is the letters RIFF read as a big-endian number.
  const std::string path = temp_stream ("riff.avi",
                                        cat ({ Bytes { 'R', 'I', 'F', 'F' }, Bytes (3000, 0) }));
  const Outcome r = run (GetParam (), path);
  EXPECT_EQ (r.status, 1);
  // Warnings are expected on standard output and the final error on standard error, so the two
  // streams are compared separately.
  EXPECT_EQ (r.out,
             "++ WARN: mpeg scan: pack header code (0x000001ba) expected, but 0x52494646 found "
             "(buflen = 2324)\n"
             "++ WARN: ...this looks like a RIFF header but a plain multiplexed program "
             "stream was required.\n");
  EXPECT_EQ (r.err, "**ERROR: input mpeg stream has been deemed invalid -- aborting\n");
}

/* A FIFO with no writer would block an open forever: it is refused before. */
TEST_P (ScanProgram, FifoIsRefusedWithoutBlocking)
{
  const std::string path = testing::TempDir () + std::to_string (getpid ()) + "-fifo.mpg";
  // A failed mkfifo ends the test here; otherwise the program would be run on a path that is not a
  // FIFO and report something else.
  ASSERT_EQ (mkfifo (path.c_str (), 0600), 0);
  const Outcome r = run (GetParam (), path);
  unlink (path.c_str ());
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.out, "");
  EXPECT_EQ (r.err, "**ERROR: file `" + path + "' is not a regular file\n");
}

/* A sparse file of 3 GB: refused, where it used to scan as "packets: 0". */
TEST_P (ScanProgram, FileBeyond32BitsIsRefused)
{
  const std::string path = testing::TempDir () + std::to_string (getpid ()) + "-huge.mpg";
  write_file (path, read_file (test_data ("vcd_ntsc.mpg")));
  // truncate extends the file with a hole, so little disk space is used. The valid stream at the
  // front stays in place, which leaves the size as the reason for refusal: 3000000000 is above the
  // signed 32-bit limit of 2147483647.
  ASSERT_EQ (truncate (path.c_str (), 3000000000LL), 0);
  const Outcome r = run (GetParam (), path);
  unlink (path.c_str ());
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.out, "");
  EXPECT_EQ (r.err, "**ERROR: file `" + path
                      + "' is too large (3000000000 bytes; at most 2147483647 supported)\n");
}

INSTANTIATE_TEST_SUITE_P (Programs, ScanProgram, testing::Values ("mpeg-scandump", "mpeg-apstable"),
                          [] (const testing::TestParamInfo<const char *> &info) {
                            return std::string (info.param + 5);
                          });

// ---- timestamps of real streams: the 33-bit wrap and a corrupt PTS -------

/* Where a program stream keeps its clocks: the SCR of every pack header
   (MPEG-1 form or MPEG-2 form) and the PTS and DTS of every PES header. */
struct ClockField {
  // Index in the stream of the first of the five bytes that hold the 33-bit value.
  size_t offset;
  bool mpeg2_scr;    // ISO/IEC 13818-1 pack header layout, else the 5-byte form
  uint8_t stream_id; // 0xBA for an SCR
  // False for a PTS and also for an SCR, so stream_id is needed to tell those two apart.
  bool dts;
  unsigned pack; // number of the pack it lies in
};

// Walks from start code to start code and steps over packet bodies by their length field, so
// payload bytes that look like start codes are not taken for headers. Fields come out in stream
// order. It expects complete packets and a pack header before the first PES packet, because the
// pack number is the count of headers so far minus one.
std::vector<ClockField> clock_fields (const Bytes &ps)
{
  std::vector<ClockField> out;
  unsigned pack = 0;
  size_t i = 0;
  while (i + 6 <= ps.size ())
    {
      if (ps[i] != 0 || ps[i + 1] != 0 || ps[i + 2] != 1)
        {
          // No start code here: moving on by one byte finds the next one after stuffing of any
          // length.
          i++;
          continue;
        }
      const uint8_t code = ps[i + 3];
      if (code == 0xBA)
        {
          // The two bits after the start code are 01 in an MPEG-2 pack header, while the MPEG-1
          // form begins with 0010.
          const bool v2 = (ps[i + 4] >> 6) == 1;
          out.push_back ({ i + 4, v2, 0xBA, false, pack++ });
          // An MPEG-2 pack header takes 14 bytes plus up to 7 stuffing bytes, counted in the low
          // three bits of byte 13. The MPEG-1 header is a fixed 12 bytes.
          i += v2 ? 14 + (ps[i + 13] & 7) : 12;
          continue;
        }
      // Codes below 0xBB, such as the end code 0xB9, carry no length field, so just the four bytes
      // of the code are skipped.
      if (code < 0xBB)
        {
          i += 4;
          continue;
        }
      // The big-endian length counts the bytes after itself: 07 EC means that the packet ends 2028
      // bytes past data. System headers and padding are skipped by the same length without
      // yielding a clock.
      const size_t data = i + 6, end = data + ((ps[i + 4] << 8) | ps[i + 5]);
      if (code == 0xBD || (code >= 0xC0 && code <= 0xEF))
        {
          // The bits 10 at the start mark an MPEG-2 PES header; anything else is read as the
          // MPEG-1 layout.
          if ((ps[data] >> 6) == 2)
            {
              // The value 2 means a PTS alone and 3 a PTS followed by a DTS. The PTS starts after
              // two flag bytes and the header length byte, and the DTS five bytes later.
              const unsigned flags = ps[data + 1] >> 6;
              if (flags & 2)
                out.push_back ({ data + 3, false, code, false, pack - 1 });
              if (flags == 3)
                out.push_back ({ data + 8, false, code, true, pack - 1 });
            }
          else
            {
              size_t q = data;
              // In the MPEG-1 layout, 0xFF stuffing comes first, then an optional two-byte buffer
              // size field marked by the bits 01. Both must be passed before the high nibble tells
              // a PTS alone (2) from a PTS with a DTS (3).
              while (ps[q] == 0xFF)
                q++;
              if ((ps[q] >> 6) == 1)
                q += 2;
              if ((ps[q] >> 4) == 2 || (ps[q] >> 4) == 3)
                out.push_back ({ q, false, code, false, pack - 1 });
              if ((ps[q] >> 4) == 3)
                out.push_back ({ q + 5, false, code, true, pack - 1 });
            }
        }
      i = end;
    }
  return out;
}

// Gathers the 33 bits from between the marker bits. The casts to 64 bits come before the shifts
// because the top bits would not fit in an int. For an MPEG-2 SCR this is the 90 kHz base; the 27
// MHz extension is left out.
uint64_t clock_value (const Bytes &ps, const ClockField &f)
{
  const uint8_t *b = &ps[f.offset];
  if (f.mpeg2_scr)
    return (uint64_t) ((b[0] >> 3) & 7) << 30 | (uint64_t) (b[0] & 3) << 28 | (uint64_t) b[1] << 20
           | (uint64_t) (b[2] >> 3) << 15 | (uint64_t) (b[2] & 3) << 13 | (uint64_t) b[3] << 5
           | (b[4] >> 3);
  // The bytes 21 00 05 BF 21 give 2 << 15 plus 191 << 7 plus 16, which is 65536 + 24448 + 16 =
  // 90000, or one second.
  return (uint64_t) ((b[0] >> 1) & 7) << 30 | (uint64_t) b[1] << 22 | (uint64_t) (b[2] >> 1) << 15
         | (uint64_t) b[3] << 7 | (b[4] >> 1);
}

// The inverse of clock_value for values below 2^33. The masks keep the prefix and marker bits, and
// in the MPEG-2 form the extension bits that share the last byte, so the header stays valid and
// its length does not change.
void set_clock_value (Bytes &ps, const ClockField &f, uint64_t v)
{
  uint8_t *b = &ps[f.offset];
  if (f.mpeg2_scr)
    {
      b[0] = (uint8_t) ((b[0] & 0xC4) | ((v >> 30) & 7) << 3 | ((v >> 28) & 3));
      b[1] = (uint8_t) (v >> 20);
      b[2] = (uint8_t) ((b[2] & 0x04) | ((v >> 15) & 0x1F) << 3 | ((v >> 13) & 3));
      b[3] = (uint8_t) (v >> 5);
      b[4] = (uint8_t) ((b[4] & 0x07) | (v & 0x1F) << 3);
    }
  else
    {
      b[0] = (uint8_t) ((b[0] & 0xF1) | ((v >> 30) & 7) << 1);
      b[1] = (uint8_t) (v >> 22);
      b[2] = (uint8_t) ((b[2] & 0x01) | ((v >> 15) & 0x7F) << 1);
      b[3] = (uint8_t) (v >> 7);
      b[4] = (uint8_t) ((b[4] & 0x01) | (v & 0x7F) << 1);
    }
}

// The parameter is the base name of a sample that has stored output for both programs.
class RealStream : public testing::TestWithParam<const char *> {};

/* Every clock moved so that the 33-bit wrap falls one second into the
   stream: both programs print exactly what they print for the original. */
TEST_P (RealStream, AcrossTheWrapScansLikeTheOriginal)
{
  const std::string name = GetParam ();
  Bytes ps = read_file (test_data (name + ".mpg"));
  const std::vector<ClockField> fields = clock_fields (ps);
  // Guards against a walk that found next to nothing, and makes the uses of fields[0] and
  // fields.back () below valid.
  ASSERT_GT (fields.size (), 100u);
  // The first clock lands on 2^33 - 90000. If it was 45000, the shift is 2^33 - 135000 and a clock
  // of 135000, one second later, becomes 0.
  const uint64_t wrap = 1ull << 33, shift = wrap - clock_value (ps, fields[0]) - 90000;
  // One shift for all fields keeps every difference between clocks the same modulo 2^33. The
  // offsets stay valid because the bytes are changed in place.
  for (const ClockField &f : fields)
    set_clock_value (ps, f, (clock_value (ps, f) + shift) % wrap);
  EXPECT_GT (clock_value (ps, fields[0]), clock_value (ps, fields.back ())); // it does wrap
  const std::string path = temp_stream (name + "-wrapped.mpg", ps);

  for (const char *prog : { "mpeg-scandump", "mpeg-apstable" })
    {
      const Outcome r = run (prog, path);
      EXPECT_EQ (r.status, 0);
      EXPECT_EQ (r.err, "");
      EXPECT_EQ (r.out, slurp (test_data (name + "." + std::string (prog + 5) + ".txt"))) << prog;
    }
  unlink (path.c_str ());
}

/* The rewritten scan offsets of a stream across the wrap are those of the
   original, pack for pack. */
TEST (RealStreamFetch, RewrittenOffsetsAcrossTheWrap)
{
  Bytes ps = read_file (test_data ("svcd_pal.mpg"));
  const std::vector<ClockField> fields = clock_fields (ps);
  const uint64_t wrap = 1ull << 33, shift = wrap - clock_value (ps, fields[0]) - 90000;
  const std::string original = test_data ("svcd_pal.mpg");
  for (const ClockField &f : fields)
    set_clock_value (ps, f, (clock_value (ps, f) + shift) % wrap);
  const std::string wrapped = temp_stream ("svcd-wrapped-fetch.mpg", ps);

  // Index 0 collects the groups of the original stream and index 1 those of the shifted one.
  std::vector<Bytes> groups[2];
  int k = 0;
  for (const std::string &path : { original, wrapped })
    {
      VcdMpegSource *src = vcd_mpeg_source_new (vcd_stdio_source_new (path.c_str ()));
      // The scan comes before the packet count is read and before packets are fetched by number.
      vcd_mpeg_source_scan (src, true, true, NULL, NULL);
      const unsigned packets = vcd_mpeg_source_get_info (src)->packets;
      for (unsigned i = 0; i < packets; i++)
        {
          Bytes buf (2324);
          vcd_mpeg_packet_info pi;
          ASSERT_EQ (vcd_mpeg_source_get_packet (src, i, buf.data (), &pi, true), 0);
          // The 14 bytes are copied at once, since buf and pi last for a single iteration.
          if (pi.scan_data_group)
            groups[k].emplace_back (pi.scan_data_group, pi.scan_data_group + 14);
        }
      vcd_mpeg_source_destroy (src, true);
      k++;
    }
  unlink (wrapped.c_str ());
  // Without this, two empty lists would compare equal and the test would prove nothing.
  EXPECT_GT (groups[0].size (), 30u);
  EXPECT_EQ (groups[0], groups[1]);
}

/* One PTS byte corrupted (an audio PTS moved by 2^29 ticks, about 5965 s):
   one warning naming the pack, and otherwise the original's output. */
TEST_P (RealStream, OneCorruptPtsIsIgnored)
{
  const std::string name = GetParam ();
  Bytes ps = read_file (test_data (name + ".mpg"));
  const std::vector<ClockField> fields = clock_fields (ps);
  const ClockField *victim = nullptr;
  // Starting half way leaves timestamps both before and after the victim, against which its jump
  // can show.
  for (size_t k = fields.size () / 2; k < fields.size () && !victim; k++)
    if (fields[k].stream_id == 0xC0 && !fields[k].dts)
      victim = &fields[k];
  ASSERT_NE (victim, nullptr);
  // The second byte of the field holds bits 29 to 22, so flipping its top bit changes the value by
  // exactly 2^29 in either direction and leaves the marker bits alone.
  ps[victim->offset + 1] ^= 0x80;
  const unsigned pack = victim->pack;
  const std::string path = temp_stream (name + "-corrupt.mpg", ps);

  for (const char *prog : { "mpeg-scandump", "mpeg-apstable" })
    {
      const Outcome r = run (prog, path);
      EXPECT_EQ (r.status, 0);
      EXPECT_EQ (r.err, "");
      std::istringstream lines (r.out);
      std::string rest, warning;
      // Separates the warning from the normal output. The other lines get back the newline that
      // getline removed, so that they can be compared with the stored text as a whole.
      for (std::string l; std::getline (lines, l);)
        if (l.rfind ("++ WARN: pts ", 0) == 0)
          {
            EXPECT_EQ (warning, "") << "one warning per pass";
            warning = l;
          }
        else
          rest += l + "\n";
      // The words on both sides of the number keep pack 12 from matching a warning about pack 123.
      // An empty warning fails here too, so a missing one is noticed.
      EXPECT_NE (warning.find ("of packet #" + std::to_string (pack) + " departs"),
                 std::string::npos)
        << warning;
      EXPECT_EQ (rest, slurp (test_data (name + "." + std::string (prog + 5) + ".txt"))) << prog;
    }
  unlink (path.c_str ());
}

INSTANTIATE_TEST_SUITE_P (Samples, RealStream, testing::Values ("vcd_ntsc", "svcd_pal"));

/* MPEG-2 video packs, each with a scan-information group of placeholders. */
Bytes svcd_pack (double pts, bool aps)
{
  // With the top bits of the second and third bytes removed this reads 00:00.01, the value the
  // dump shows as previous and next offset for each pack.
  const Field ph = { 0x00, 0x80, 0x81 };
  Bytes payload = cat (
    { aps ? cat ({ seq_header (480, 576, 1, 3), gop_header (), picture_header (1) })
          : picture_header (2),
      scan_user_data (ph, ph, NONE_FIELD, NONE_FIELD), start_code (0x01) });
  return sector (cat ({ pack_header_v2 (), pes_v2 (0xE0, payload, pts) }));
}

TEST (ScanDump, SvcdPack150)
{
  Bytes data;
  // The loop makes 151 packs. The first and last are access points and carry the only timestamps,
  // 1.0 and 6.0 s.
  for (unsigned i = 0; i <= 150; i++)
    data = cat ({ data, svcd_pack (i == 0 ? 1.0 : (i == 150 ? 6.0 : NO_PTS), i == 0 || i == 150) });
  const Outcome r = run ("mpeg-scandump", temp_stream ("svcd150.mpg", data));
  EXPECT_EQ (r.status, 0);
  std::istringstream lines (r.out);
  std::vector<std::string> v;
  for (std::string l; std::getline (lines, l);)
    v.push_back (l);
  // One line for the packet count, one heading, a row per pack and two lines of stream
  // information.
  ASSERT_EQ (v.size (), 1u + 1 + 151 + 2);
  EXPECT_EQ (v[0], "packets: 151");
  EXPECT_EQ (v[1], "cur_ofs  (lba) aps prev_ofs  next_ofs  back_ofs  forw_ofs");
  EXPECT_EQ (v[2], "00:00.00 (   0) 4  00:00.01  00:00.01  ff:ff.ff  ff:ff.ff ");
  EXPECT_EQ (v[3], "00:00.01 (   1) 0  00:00.01  00:00.01  ff:ff.ff  ff:ff.ff ");
  // Pack n is in v[n + 2]. At 75 sectors per second, pack 150 is at 150 / 75 = 2 seconds, printed
  // as 00:02.00.
  EXPECT_EQ (v[152], "00:02.00 ( 150) 4  00:00.01  00:00.01  ff:ff.ff  ff:ff.ff ");
  EXPECT_EQ (v[153], "mpeg info");
  EXPECT_EQ (v[154], " 480 x 576 (1.000000:1) @25.000000 v2");
}

TEST (ApsTable, HalfSecondsAndTies)
{
  // Access points at 0.0 and 1.0 s, playing time 1.2 s.
  Bytes data = cat (
    { sector (cat ({ pack_header_v1 (), pes_v1 (0xE0, iframe_payload (), 1.0) })) });
  // Pack 10 is the second access point with PTS 2.0, and pack 12 ends the stream at 2.2. Printed
  // times are relative to the first PTS of 1.0, which gives 1.0 and 1.2 s.
  for (unsigned i = 1; i < 13; i++)
    {
      Bytes payload = i == 10 ? iframe_payload () : pframe_payload ();
      const double pts = i == 10 ? 2.0 : (i == 12 ? 2.2 : NO_PTS);
      data = cat ({ data, sector (cat ({ pack_header_v1 (), pes_v1 (0xE0, payload, pts) })) });
    }
  const Outcome r = run ("mpeg-apstable", temp_stream ("ties.mpg", data));
  EXPECT_EQ (r.status, 0);
  // The table goes in half-second steps and stops at 1.0, as 1.5 lies past the playing time of 1.2
  // s. At 0.5 s both access points are equally near, and the earlier one, pack 0, is expected.
  EXPECT_EQ (r.out, "packets: 13\n"
                    "aps: 0 0.000000\n"
                    "aps: 10 1.000000\n"
                    "0.000000 0.000000 0\n"
                    "0.500000 0.000000 0\n"
                    "1.000000 1.000000 10\n"
                    "mpeg info\n"
                    " 352 x 240 (1.000000:1) @29.970030 v1\n");
}

TEST (ApsTable, NoAccessPoint)
{
  // Three video packs with timestamps but no access point. This counts as success: a warning takes
  // the place of the table, and the stream information shows zeros.
  Bytes data;
  for (unsigned i = 0; i < 3; i++)
    data = cat (
      { data, sector (cat ({ pack_header_v1 (), pes_v1 (0xE0, pframe_payload (), 1.0 + i) })) });
  const Outcome r = run ("mpeg-apstable", temp_stream ("noaps.mpg", data));
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.out, "packets: 3\n"
                    "++ WARN: no access points in video stream 0 -- no nearest access point table\n"
                    "mpeg info\n"
                    " 0 x 0 (0.000000:1) @0.000000 v1\n");
}

} // namespace
/* ---- whole-scenario checks ---- */

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <cdio/ds.h>

#include "logging.h"
#include "mpeg.h"
#include "mpeg_stream.h"
#include "support.h"

#include "fixtures/packs.h"

namespace scenario {

/* Seven MPEG-2 packs: access points of kind 4, 2 and 3 at packs 0, 3 and 4
   (PTS 1.0, 1.5, 2.0 s), scan groups in four video packs, audio up to 2.2 s,
   and a short last pack with the end code. */
Bytes program_stream ()
{
  // A step of 1200 ticks per pack at 90 kHz is 1/75 s, the time of one sector.
  auto hdr = [] (unsigned i) { return mpeg2_pack_header (1200ull * i, 0, 6972); };
  auto video = [&] (unsigned i, long pts, const Bytes &payload) {
    return fill (join ({ hdr (i), pes (0xE0, pes2_header (pts), payload) }));
  };
  // Its place decides the kind expected later: first in the payload of pack 0 gives 4, after two
  // other bytes in pack 4 gives 3. Pack 3 has a GOP header without it and gives 2.
  const Bytes seq = sequence_header (480, 576, 2, 3, 6500, 112, false);
  // Each twelve-byte scan list is four three-byte fields: previous, next, backward and forward.
  // The second and third bytes carry a marker in the top bit, so 00 80 83 prints as 00:00.03. Pack
  // 2 has a field without markers and one with the non-BCD digit 0a, and pack 3 has the mixed
  // field ff 00 ff; these produce the three warnings expected from mpeg-apstable.
  return join ({
    video (0, 90000,
           join ({ seq,
                   scan_user_data (
                     { 0xff, 0xff, 0xff, 0x00, 0x80, 0x83, 0x00, 0x80, 0x80, 0x00, 0x80, 0x86 }),
                   gop_header (0, 0, 0, 0), picture_header (1), FILLER })),
    fill (hdr (1)),
    video (2, -1,
           join ({ picture_header (2),
                   scan_user_data (
                     { 0x00, 0x00, 0x00, 0x00, 0x80, 0x83, 0x00, 0x8a, 0x80, 0xff, 0xff, 0xff }),
                   FILLER })),
    video (3, 135000,
           join ({ gop_header (0, 0, 0, 12), picture_header (1),
                   scan_user_data (
                     { 0xff, 0x00, 0xff, 0x00, 0x80, 0x84, 0x00, 0x80, 0x80, 0x00, 0x80, 0x84 }),
                   FILLER })),
    video (4, 180000,
           join ({ Bytes { 0xaa, 0x55 }, seq,
                   scan_user_data (
                     { 0x00, 0x80, 0x83, 0xff, 0xff, 0xff, 0x00, 0x80, 0x80, 0x00, 0x80, 0x84 }),
                   gop_header (0, 0, 1, 0), picture_header (1), FILLER })),
    fill (join ({ hdr (5), pes (0xC0, pes2_header (198000),
                                join ({ Bytes { 0xff, 0xfd, 0xb4, 0x40 }, FILLER })) })),
    join ({ hdr (6), padding_packet (500 - 14 - 4), start_code (0xB9) }),
  });
}

struct ProgramRun {
  int status;
  std::string out, err;
};

std::string slurp (const std::string &path)
{
  const std::vector<unsigned char> b = read_file (path);
  return std::string (b.begin (), b.end ());
}

/* Runs a built program with the given (already quoted) arguments. */
ProgramRun run_program (const std::string &name, const std::string &args)
{
  const std::string base = "/tmp/strand_blind_" + name + "_" + std::to_string (getpid ());
  // Standard input comes from /dev/null, so a program that tried to read it would meet end of file
  // at once and not hang the test. STRAND_BUILD_DIR must be a string literal, as it is joined to
  // "/test/" by the compiler.
  const std::string cmd = std::string (STRAND_BUILD_DIR "/test/") + name + " " + args + " >" + base
                          + ".out 2>" + base + ".err </dev/null";
  const int rc = std::system (cmd.c_str ());
  ProgramRun r { WIFEXITED (rc) ? WEXITSTATUS (rc) : -1, slurp (base + ".out"),
                 slurp (base + ".err") };
  // Both files have been read into r by now, so nothing is left behind in /tmp.
  std::remove ((base + ".out").c_str ());
  std::remove ((base + ".err").c_str ());
  return r;
}

/* A stream file under a per-process name, removed with the object. */
class TempStream {
public:
  // The path depends on the tag and the process id, so two live objects with the same tag would
  // write and remove the same file. If the file cannot be opened, none is created and the program
  // under test fails on the missing path.
  TempStream (const std::string &tag, const Bytes &bytes)
    : path_ ("/tmp/strand_blind_" + tag + "_" + std::to_string (getpid ()) + ".mpg")
  {
    FILE *f = fopen (path_.c_str (), "wb");
    if (f != NULL)
      {
        fwrite (bytes.data (), 1, bytes.size (), f);
        fclose (f);
      }
  }
  ~TempStream () { std::remove (path_.c_str ()); }
  const std::string &path () const { return path_; }

private:
  std::string path_;
};

// The closing lines both programs print for program_stream (), whose sequence headers set the
// size, aspect and frame rate.
const char MPEG_INFO[] = "mpeg info\n 480 x 576 (0.673500:1) @25.000000 v2\n";

TEST (BlindScenarioPrograms, ScandumpPrintsStoredScanOffsets)
{
  TempStream file ("scandump", program_stream ());
  const ProgramRun r = run_program ("mpeg-scandump", "'" + file.path () + "'");
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.err, "");
  // Rows appear for packs 0, 2, 3 and 4 alone, since the others hold no scan group. The offsets
  // are printed as stored, even the malformed 00:0a.00, and no warning is expected. The short last
  // pack still counts towards the 7 packets.
  EXPECT_EQ (r.out, std::string ("packets: 7\n"
                                 "cur_ofs  (lba) aps prev_ofs  next_ofs  back_ofs  forw_ofs\n"
                                 "00:00.00 (   0) 4  ff:ff.ff  00:00.03  00:00.00  00:00.06 \n"
                                 "00:00.02 (   2) 0  00:00.00  00:00.03  00:0a.00  ff:ff.ff \n"
                                 "00:00.03 (   3) 2  ff:00.ff  00:00.04  00:00.00  00:00.04 \n"
                                 "00:00.04 (   4) 3  00:00.03  ff:ff.ff  00:00.00  00:00.04 \n")
                      + MPEG_INFO);
}

TEST (BlindScenarioPrograms, ApstablePrintsAccessPointsAndHalfSecondTable)
{
  TempStream file ("apstable", program_stream ());
  const ProgramRun r = run_program ("mpeg-apstable", "'" + file.path () + "'");
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.err, "");
  // Pack 3 is an access point of kind 2 and is not listed, so 0.5 s is a tie between packs 0 and 4
  // that goes to the earlier one. The last audio PTS is 1.2 s after the first video PTS, so the
  // table ends at 1.0.
  EXPECT_EQ (r.out,
             std::string ("++ WARN: mpeg user scan data: msb of second or frame field not set"
                          " for 'previous_I_offset': [00:00.00]\n"
                          "++ WARN: mpeg user scan data: one or more BCD fields out of range"
                          " for 'backward_I_offset': [00:0a.00]\n"
                          "++ WARN: mpeg user scan data: msb of second or frame field not set"
                          " for 'previous_I_offset': [ff:00.ff]\n"
                          "packets: 7\n"
                          "aps: 0 0.000000\n"
                          "aps: 4 1.000000\n"
                          "0.000000 0.000000 0\n"
                          "0.500000 0.000000 0\n"
                          "1.000000 1.000000 4\n")
               + MPEG_INFO);
}

TEST (BlindScenarioPrograms, BadCommandLinesAndInputs)
{
  TempStream riff ("riff",
                   Bytes { 'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E', 0, 0, 0, 0 });
  const std::string missing = "/tmp/strand_blind_missing_" + std::to_string (getpid ()) + ".mpg";
  struct Case {
    std::string args, out, err;
  };
  // The first two cases pass no argument and two arguments. The RIFF file is 16 bytes long, so the
  // warning reports a buflen of 16 and not a full buffer.
  const Case cases[] = {
    { "", "", "" },
    { "'" + riff.path () + "' '" + riff.path () + "'", "", "" },
    { "'" + missing + "'", "",
      "**ERROR: could not stat() file `" + missing + "': No such file or directory\n" },
    { "'" + riff.path () + "'",
      "++ WARN: mpeg scan: pack header code (0x000001ba) expected, but 0x52494646 found"
      " (buflen = 16)\n"
      "++ WARN: ...this looks like a RIFF header but a plain multiplexed program stream was"
      " required.\n",
      "**ERROR: input mpeg stream has been deemed invalid -- aborting\n" },
  };
  for (const char *program : { "mpeg-scandump", "mpeg-apstable" })
    for (const Case &c : cases)
      {
        // The checks below run for every pairing of program and case, so a failure has to name the
        // one it came from.
        SCOPED_TRACE (std::string (program) + " " + c.args);
        const ProgramRun r = run_program (program, c.args);
        EXPECT_EQ (r.status, 1);
        EXPECT_EQ (r.out, c.out);
        EXPECT_EQ (r.err, c.err);
      }
}

TEST (BlindScenarioPrograms, Mpeg1StreamWithoutScanData)
{
  // Pack 0 has a system header and no video, so the one access point is pack 1, at PTS 0. The
  // audio PTS of 108000 makes the stream 1.2 s long, which gives three table rows that all point
  // to pack 1.
  const Bytes stream = join ({
    fill (join ({ mpeg1_pack_header (1, 3528), system_header ({ 0xE0, 0xC0 }) })),
    fill (join ({ mpeg1_pack_header (2, 3528),
                  pes (0xE0, pes1_header (0),
                       join ({ sequence_header (352, 288, 8, 3, 2875, 20, true),
                               gop_header (0, 0, 0, 0), picture_header (1), FILLER })) })),
    fill (join (
      { mpeg1_pack_header (3, 3528),
        pes (0xC0, pes1_header (108000), join ({ Bytes { 0xff, 0xfd, 0xb0, 0xc0 }, FILLER })) })),
  });
  TempStream file ("mpeg1", stream);
  const std::string closing = "mpeg info\n 352 x 288 (0.937500:1) @25.000000 v1\n";
  ProgramRun r = run_program ("mpeg-scandump", "'" + file.path () + "'");
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.err, "");
  // Without scan groups the heading is still printed, with no rows under it.
  EXPECT_EQ (r.out, "packets: 3\n"
                    "cur_ofs  (lba) aps prev_ofs  next_ofs  back_ofs  forw_ofs\n"
                      + closing);
  r = run_program ("mpeg-apstable", "'" + file.path () + "'");
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.out, "packets: 3\n"
                    "aps: 1 0.000000\n"
                    "0.000000 0.000000 1\n"
                    "0.500000 0.000000 1\n"
                    "1.000000 0.000000 1\n"
                      + closing);
}

TEST (BlindScenarioPrograms, ApstableWithoutAccessPointsEndsCleanly)
{
  const Bytes stream = join (
    { fill (mpeg2_pack_header (1, 0, 6972)), fill (mpeg2_pack_header (2, 0, 6972)) });
  TempStream file ("noaps", stream);
  const ProgramRun r = run_program ("mpeg-apstable", "'" + file.path () + "'");
  // Either exit code is accepted; a run that ends abnormally gives -1 and fails, and so does an
  // assertion message on standard error.
  EXPECT_TRUE (r.status == 0 || r.status == 1) << r.status;
  EXPECT_EQ (r.err.find ("!ASSERT"), std::string::npos);
  // Searching backwards from position 0 can match at the very start alone, so the output must
  // begin with these two lines. What follows them is left open.
  EXPECT_EQ (r.out.rfind ("++ WARN: mpeg stream contained no scan information (user) data\n"
                          "packets: 2\n",
                          0),
             0u)
    << r.out;
}

} // namespace scenario
