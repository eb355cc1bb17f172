#include <gtest/gtest.h>

#include <unistd.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "fixtures/packs.h"
#include "support.h"

using namespace mpegfx;

namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string slurp (const std::string &path)
{
  std::ifstream in (path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf ();
  return s.str ();
}

std::string program (const std::string &name)
{
  return std::string (STRAND_BUILD_DIR) + "/test/" + name;
}

Outcome run (const std::string &name, const std::string &args)
{
  /* ctest runs the cases as parallel processes: keep their files apart */
  const std::string tag = testing::TempDir () + "scan_programs." + std::to_string (getpid ());
  const std::string out = tag + ".out";
  const std::string err = tag + ".err";
  const std::string cmd = program (name) + " " + args + " >" + out + " 2>" + err;
  const int rc = system (cmd.c_str ());
  Outcome r;
  r.status = WIFEXITED (rc) ? WEXITSTATUS (rc) : -1;
  r.out = slurp (out);
  r.err = slurp (err);
  return r;
}

std::string temp_stream (const std::string &name, const Bytes &data)
{
  const std::string path = testing::TempDir () + std::to_string (getpid ()) + "-" + name;
  write_file (path, data);
  return path;
}

struct GoldenCase {
  const char *stream;
  const char *program;
};

class ScanProgramGolden : public testing::TestWithParam<GoldenCase> {};

TEST_P (ScanProgramGolden, MatchesCommittedOutput)
{
  const GoldenCase &c = GetParam ();
  const std::string base = std::string (c.stream);
  const std::string kind = std::string (c.program).substr (5); // scandump / apstable
  const Outcome r = run (c.program, test_data (base + ".mpg"));
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.out, slurp (test_data (base + "." + kind + ".txt")));
}

INSTANTIATE_TEST_SUITE_P (Streams, ScanProgramGolden, testing::Values (
  GoldenCase { "vcd_ntsc", "mpeg-scandump" },
  GoldenCase { "vcd_ntsc", "mpeg-apstable" },
  GoldenCase { "svcd_pal", "mpeg-scandump" },
  GoldenCase { "svcd_pal", "mpeg-apstable" },
  GoldenCase { "padded_2048", "mpeg-scandump" },
  GoldenCase { "padded_2048", "mpeg-apstable" }),
  [] (const testing::TestParamInfo<GoldenCase> &info) {
    std::string name = std::string (info.param.stream) + "_" + (info.param.program + 5);
    return name;
  });

class ScanProgram : public testing::TestWithParam<const char *> {};

TEST_P (ScanProgram, WrongArgumentCount)
{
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
  EXPECT_EQ (r.err, "**ERROR: could not stat() file `/nonexistent/x.mpg': No such file or directory\n");
}

TEST_P (ScanProgram, NotAProgramStream)
{
  const std::string path = temp_stream ("riff.avi", cat ({ Bytes { 'R', 'I', 'F', 'F' }, Bytes (3000, 0) }));
  const Outcome r = run (GetParam (), path);
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.out, "++ WARN: mpeg scan: pack header code (0x000001ba) expected, but 0x52494646 found "
                    "(buflen = 2324)\n"
                    "++ WARN: ...this looks like a RIFF header but a plain multiplexed program "
                    "stream was required.\n");
  EXPECT_EQ (r.err, "**ERROR: input mpeg stream has been deemed invalid -- aborting\n");
}

INSTANTIATE_TEST_SUITE_P (Programs, ScanProgram, testing::Values ("mpeg-scandump", "mpeg-apstable"),
                          [] (const testing::TestParamInfo<const char *> &info) {
                            return std::string (info.param + 5);
                          });

/* MPEG-2 video packs, each with a scan-information group of placeholders. */
Bytes svcd_pack (double pts, bool aps)
{
  const Field ph = { 0x00, 0x80, 0x81 };
  Bytes payload = cat ({ aps ? cat ({ seq_header (480, 576, 1, 3), gop_header (), picture_header (1) })
                             : picture_header (2),
                         scan_user_data (ph, ph, NONE_FIELD, NONE_FIELD), start_code (0x01) });
  return sector (cat ({ pack_header_v2 (), pes_v2 (0xE0, payload, pts) }));
}

TEST (ScanDump, SvcdPack150)
{
  Bytes data;
  for (unsigned i = 0; i <= 150; i++)
    data = cat ({ data, svcd_pack (i == 0 ? 1.0 : (i == 150 ? 6.0 : NO_PTS), i == 0 || i == 150) });
  const Outcome r = run ("mpeg-scandump", temp_stream ("svcd150.mpg", data));
  EXPECT_EQ (r.status, 0);
  std::istringstream lines (r.out);
  std::vector<std::string> v;
  for (std::string l; std::getline (lines, l);)
    v.push_back (l);
  ASSERT_EQ (v.size (), 1u + 1 + 151 + 2);
  EXPECT_EQ (v[0], "packets: 151");
  EXPECT_EQ (v[1], "cur_ofs  (lba) aps prev_ofs  next_ofs  back_ofs  forw_ofs");
  EXPECT_EQ (v[2], "00:00.00 (   0) 4  00:00.01  00:00.01  ff:ff.ff  ff:ff.ff ");
  EXPECT_EQ (v[3], "00:00.01 (   1) 0  00:00.01  00:00.01  ff:ff.ff  ff:ff.ff ");
  EXPECT_EQ (v[152], "00:02.00 ( 150) 4  00:00.01  00:00.01  ff:ff.ff  ff:ff.ff ");
  EXPECT_EQ (v[153], "mpeg info");
  EXPECT_EQ (v[154], " 480 x 576 (1.000000:1) @25.000000 v2");
}

TEST (ApsTable, HalfSecondsAndTies)
{
  // Access points at 0.0 and 1.0 s, playing time 1.2 s.
  Bytes data = cat ({ sector (cat ({ pack_header_v1 (), pes_v1 (0xE0, iframe_payload (), 1.0) })) });
  for (unsigned i = 1; i < 13; i++)
    {
      Bytes payload = i == 10 ? iframe_payload () : pframe_payload ();
      const double pts = i == 10 ? 2.0 : (i == 12 ? 2.2 : NO_PTS);
      data = cat ({ data, sector (cat ({ pack_header_v1 (), pes_v1 (0xE0, payload, pts) })) });
    }
  const Outcome r = run ("mpeg-apstable", temp_stream ("ties.mpg", data));
  EXPECT_EQ (r.status, 0);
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
  Bytes data;
  for (unsigned i = 0; i < 3; i++)
    data = cat ({ data, sector (cat ({ pack_header_v1 (), pes_v1 (0xE0, pframe_payload (), 1.0 + i) })) });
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
  auto hdr = [] (unsigned i) { return mpeg2_pack_header (1200ull * i, 0, 6972); };
  auto video = [&] (unsigned i, long pts, const Bytes &payload) {
    return fill (join ({hdr (i), pes (0xE0, pes2_header (pts), payload)}));
  };
  const Bytes seq = sequence_header (480, 576, 2, 3, 6500, 112, false);
  return join ({
    video (0, 90000, join ({seq, scan_user_data ({0xff, 0xff, 0xff, 0x00, 0x80, 0x83,
                                                  0x00, 0x80, 0x80, 0x00, 0x80, 0x86}),
                            gop_header (0, 0, 0, 0), picture_header (1), kFiller})),
    fill (hdr (1)),
    video (2, -1, join ({picture_header (2),
                         scan_user_data ({0x00, 0x00, 0x00, 0x00, 0x80, 0x83,
                                          0x00, 0x8a, 0x80, 0xff, 0xff, 0xff}),
                         kFiller})),
    video (3, 135000, join ({gop_header (0, 0, 0, 12), picture_header (1),
                             scan_user_data ({0xff, 0x00, 0xff, 0x00, 0x80, 0x84,
                                              0x00, 0x80, 0x80, 0x00, 0x80, 0x84}),
                             kFiller})),
    video (4, 180000, join ({Bytes{0xaa, 0x55}, seq,
                             scan_user_data ({0x00, 0x80, 0x83, 0xff, 0xff, 0xff,
                                              0x00, 0x80, 0x80, 0x00, 0x80, 0x84}),
                             gop_header (0, 0, 1, 0), picture_header (1), kFiller})),
    fill (join ({hdr (5), pes (0xC0, pes2_header (198000),
                               join ({Bytes{0xff, 0xfd, 0xb4, 0x40}, kFiller}))})),
    join ({hdr (6), padding_packet (500 - 14 - 4), start_code (0xB9)}),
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
  const std::string cmd = std::string (STRAND_BUILD_DIR "/test/") + name + " " + args + " >"
                          + base + ".out 2>" + base + ".err </dev/null";
  const int rc = std::system (cmd.c_str ());
  ProgramRun r{WIFEXITED (rc) ? WEXITSTATUS (rc) : -1, slurp (base + ".out"), slurp (base + ".err")};
  std::remove ((base + ".out").c_str ());
  std::remove ((base + ".err").c_str ());
  return r;
}

/* A stream file under a per-process name, removed with the object. */
class TempStream {
public:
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

const char kMpegInfo[] = "mpeg info\n 480 x 576 (0.673500:1) @25.000000 v2\n";


TEST (BlindScenarioPrograms, ScandumpPrintsStoredScanOffsets)
{
  TempStream file ("scandump", program_stream ());
  const ProgramRun r = run_program ("mpeg-scandump", "'" + file.path () + "'");
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.out, std::string ("packets: 7\n"
                                 "cur_ofs  (lba) aps prev_ofs  next_ofs  back_ofs  forw_ofs\n"
                                 "00:00.00 (   0) 4  ff:ff.ff  00:00.03  00:00.00  00:00.06 \n"
                                 "00:00.02 (   2) 0  00:00.00  00:00.03  00:0a.00  ff:ff.ff \n"
                                 "00:00.03 (   3) 2  ff:00.ff  00:00.04  00:00.00  00:00.04 \n"
                                 "00:00.04 (   4) 3  00:00.03  ff:ff.ff  00:00.00  00:00.04 \n")
                      + kMpegInfo);
}

TEST (BlindScenarioPrograms, ApstablePrintsAccessPointsAndHalfSecondTable)
{
  TempStream file ("apstable", program_stream ());
  const ProgramRun r = run_program ("mpeg-apstable", "'" + file.path () + "'");
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.err, "");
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
               + kMpegInfo);
}

TEST (BlindScenarioPrograms, BadCommandLinesAndInputs)
{
  TempStream riff ("riff", Bytes{'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'A', 'V', 'E', 0, 0, 0, 0});
  const std::string missing = "/tmp/strand_blind_missing_" + std::to_string (getpid ()) + ".mpg";
  struct Case {
    std::string args, out, err;
  };
  const Case cases[] = {
    {"", "", ""},
    {"'" + riff.path () + "' '" + riff.path () + "'", "", ""},
    {"'" + missing + "'", "",
     "**ERROR: could not stat() file `" + missing + "': No such file or directory\n"},
    {"'" + riff.path () + "'",
     "++ WARN: mpeg scan: pack header code (0x000001ba) expected, but 0x52494646 found"
     " (buflen = 16)\n"
     "++ WARN: ...this looks like a RIFF header but a plain multiplexed program stream was"
     " required.\n",
     "**ERROR: input mpeg stream has been deemed invalid -- aborting\n"},
  };
  for (const char *program : {"mpeg-scandump", "mpeg-apstable"})
    for (const Case &c : cases)
      {
        SCOPED_TRACE (std::string (program) + " " + c.args);
        const ProgramRun r = run_program (program, c.args);
        EXPECT_EQ (r.status, 1);
        EXPECT_EQ (r.out, c.out);
        EXPECT_EQ (r.err, c.err);
      }
}

TEST (BlindScenarioPrograms, Mpeg1StreamWithoutScanData)
{
  const Bytes stream = join ({
    fill (join ({mpeg1_pack_header (1, 3528), system_header ({0xE0, 0xC0})})),
    fill (join ({mpeg1_pack_header (2, 3528),
                 pes (0xE0, pes1_header (0),
                      join ({sequence_header (352, 288, 8, 3, 2875, 20, true),
                             gop_header (0, 0, 0, 0), picture_header (1), kFiller}))})),
    fill (join ({mpeg1_pack_header (3, 3528),
                 pes (0xC0, pes1_header (108000), join ({Bytes{0xff, 0xfd, 0xb0, 0xc0},
                                                         kFiller}))})),
  });
  TempStream file ("mpeg1", stream);
  const std::string closing = "mpeg info\n 352 x 288 (0.937500:1) @25.000000 v1\n";
  ProgramRun r = run_program ("mpeg-scandump", "'" + file.path () + "'");
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.out, "packets: 3\n"
                    "cur_ofs  (lba) aps prev_ofs  next_ofs  back_ofs  forw_ofs\n" + closing);
  r = run_program ("mpeg-apstable", "'" + file.path () + "'");
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.out, "packets: 3\n"
                    "aps: 1 0.000000\n"
                    "0.000000 0.000000 1\n"
                    "0.500000 0.000000 1\n"
                    "1.000000 0.000000 1\n" + closing);
}

TEST (BlindScenarioPrograms, ApstableWithoutAccessPointsEndsCleanly)
{
  const Bytes stream = join ({fill (mpeg2_pack_header (1, 0, 6972)),
                              fill (mpeg2_pack_header (2, 0, 6972))});
  TempStream file ("noaps", stream);
  const ProgramRun r = run_program ("mpeg-apstable", "'" + file.path () + "'");
  EXPECT_TRUE (r.status == 0 || r.status == 1) << r.status;
  EXPECT_EQ (r.err.find ("!ASSERT"), std::string::npos);
  EXPECT_EQ (r.out.rfind ("++ WARN: mpeg stream contained no scan information (user) data\n"
                          "packets: 2\n", 0), 0u) << r.out;
}

} // namespace scenario
