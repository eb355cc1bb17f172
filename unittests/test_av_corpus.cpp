/* Streams made by other tools pass untouched: FFmpeg's VCD and SVCD
   muxers (NTSC, PAL, film, longer than ten minutes), mjpegtools' mplex
   (VCD, SVCD), two audio streams on SVCD and PAL on VCD 1.1.  For each,
   orvalen --check exits 0, --no-convert authors it, and every pack of the
   input is in the image byte for byte (on SVCD the scan information that
   authoring fills in aside).  The streams are made in the test: a short
   one encoded, then looped with -c copy. */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/programs.h"
#include "mpeg.h"
#include "temp_dir.h"

namespace {

const std::string ORVALEN = std::string (STRAND_BUILD_DIR) + "/frontends/cli/orvalen";

constexpr size_t PACK = 2324, SECTOR = 2352;

/* A pack as the disc holds it: 2324 bytes, zero padded, with the scan
   information's offsets (filled in when authoring) cleared. */
using Pack = std::vector<uint8_t>;

Pack masked (const uint8_t *data, size_t len)
{
  Pack p (PACK, 0);
  memcpy (p.data (), data, std::min (len, PACK));
  VcdMpegParseCtx ctx {};
  if (vcd_mpeg_parse_packet (p.data (), (unsigned) PACK, true, &ctx) > 0
      && ctx.packet.scan_data_group)
    {
      /* the group's tag, length, then four 3-byte sector addresses */
      const size_t at = (size_t) (ctx.packet.scan_data_group - p.data ());
      memset (p.data () + at + 2, 0, std::min<size_t> (12, PACK - std::min (PACK, at + 2)));
    }
  return p;
}

bool all_zero (const uint8_t *p, size_t n)
{
  for (size_t i = 0; i < n; ++i)
    if (p[i])
      return false;
  return true;
}

/* The non-empty packs of a program stream, split as the library's scanner
   splits them (one sector's worth offered at a time). */
class StreamPacks {
public:
  explicit StreamPacks (const std::string &path) : f_ (fopen (path.c_str (), "rb")) {}
  ~StreamPacks ()
  {
    if (f_)
      fclose (f_);
  }
  bool next (Pack &out)
  {
    for (;;)
      {
        if (f_ && end_ - start_ < PACK)
          {
            memmove (buf_, buf_ + start_, end_ - start_);
            end_ -= start_;
            start_ = 0;
            end_ += fread (buf_ + end_, 1, sizeof buf_ - end_, f_);
          }
        const size_t offered = std::min (PACK, end_ - start_);
        if (offered == 0)
          return false;
        VcdMpegParseCtx ctx {};
        const int len = vcd_mpeg_parse_packet (buf_ + start_, (unsigned) offered, false, &ctx);
        if (len <= 0)
          return false;
        const uint8_t *p = buf_ + start_;
        start_ += (size_t) len;
        if (!all_zero (p, (size_t) len))
          {
            out = masked (p, (size_t) len);
            return true;
          }
      }
  }

private:
  FILE *f_;
  uint8_t buf_[4 * PACK];
  size_t start_ = 0, end_ = 0;
};

/* The MPEG packs of an image: Mode 2 Form 2 sectors whose payload starts
   with a pack header. */
class ImagePacks {
public:
  explicit ImagePacks (const std::string &bin) : f_ (fopen (bin.c_str (), "rb")) {}
  ~ImagePacks ()
  {
    if (f_)
      fclose (f_);
  }
  bool next (Pack &out)
  {
    uint8_t s[SECTOR];
    while (f_ && fread (s, 1, SECTOR, f_) == SECTOR)
      {
        const uint8_t *payload = s + 24;
        if ((s[18] & 0x20) && payload[0] == 0 && payload[1] == 0 && payload[2] == 1
            && payload[3] == 0xBA)
          {
            out = masked (payload, PACK);
            return true;
          }
      }
    return false;
  }

private:
  FILE *f_;
};

struct CorpusCase {
  const char *name;
  const char *make; /* shell commands writing in.mpg in the current directory */
  const char *type;
  const char *warning; /* a warning authoring must give, or "" */
};

/* Four seconds of a test picture and a tone, encoded once; `-stream_loop'
   with -c copy makes the long streams. */
#define SOURCE(size, rate)                                                                  \
  "ffmpeg -v error -y -f lavfi -i testsrc=size=" size ":rate=" rate ":duration=4 -f lavfi " \
  "-i sine=frequency=440:duration=4:sample_rate=44100 "
/* the muxer's own options as -target sets them (-target itself with -c
   copy takes many times longer) */
#define LOOPED(muxer) \
  "ffmpeg -v error -y -stream_loop 151 -i short.mpg -c copy -packetsize 2324 -f " muxer " in.mpg"
#define VCD_MUXER "vcd -muxrate 1411200 -muxpreload 0.44"
#define Y4M(size, rate)                                                            \
  "ffmpeg -v error -y -f lavfi -i testsrc=size=" size ":rate=" rate ":duration=3 " \
  "-pix_fmt yuv420p -f yuv4mpegpipe - 2>/dev/null | "
#define MP2                                                                                    \
  "ffmpeg -v error -y -f lavfi -i sine=duration=3:sample_rate=44100 -ac 2 -c:a mp2 -b:a 224k " \
  "a.mp2 && "

const CorpusCase CORPUS[] = {
  { "ffmpeg_ntsc_vcd_long",
    SOURCE ("352x240", "30000/1001") "-target ntsc-vcd short.mpg && " LOOPED (VCD_MUXER), "vcd2",
    "" },
  { "ffmpeg_pal_vcd_long",
    SOURCE ("352x288", "25") "-target pal-vcd short.mpg && " LOOPED (VCD_MUXER), "vcd2", "" },
  { "ffmpeg_film_vcd_long",
    SOURCE ("352x240", "24000/1001") "-target film-vcd short.mpg && " LOOPED (VCD_MUXER), "vcd2",
    "" },
  { "ffmpeg_ntsc_svcd_long",
    SOURCE ("480x480", "30000/1001") "-target ntsc-svcd short.mpg && " LOOPED ("svcd"), "svcd",
    "" },
  { "ffmpeg_pal_svcd_long",
    SOURCE ("480x576", "25") "-target pal-svcd short.mpg && " LOOPED ("svcd"), "svcd", "" },
  { "ffmpeg_svcd_two_audio_streams",
    SOURCE ("480x480", "30000/1001") "-f lavfi -i sine=frequency=880:duration=4:sample_rate=44100 "
                                     "-map 0 -map 1 -map 2 -target ntsc-svcd in.mpg",
    "svcd", "" },
  { "ffmpeg_pal_on_vcd11", SOURCE ("352x288", "25") "-target pal-vcd in.mpg", "vcd11",
    "VCD 1.x should contain only NTSC/FILM video" },
  { "mplex_vcd",
    Y4M ("352x240", "30000/1001") "mpeg2enc -v 0 -f 1 -4 4 -2 4 -o v.m1v && " MP2
                                  "mplex -v 0 -f 1 -o in.mpg v.m1v a.mp2",
    "vcd2", "" },
  { "mplex_svcd",
    Y4M ("480x480", "30000/1001") "mpeg2enc -v 0 -f 4 -a 2 -4 4 -2 4 -o v.m2v && " MP2
                                  "mplex -v 0 -f 4 -o in.mpg v.m2v a.mp2",
    "svcd", "" },
};

class AvCorpus : public testing::TestWithParam<CorpusCase> {};

TEST_P (AvCorpus, PassesUntouched)
{
  const CorpusCase &c = GetParam ();
  TempDir dir;
  fixture::Outcome made = fixture::run_in (dir.path (),
                                           "cd '" + dir.path () + "' && (" + c.make + ")");
  ASSERT_EQ (made.status, 0) << c.make << "\n" << made.err;
  const std::string in = dir / "in.mpg";
  unlink ((dir / "short.mpg").c_str ());

  fixture::Outcome check = fixture::run_in (dir.path (),
                                            ORVALEN + " --check -t " + c.type + " " + in);
  EXPECT_EQ (check.status, 0) << check.out << check.err;
  EXPECT_NE (check.out.find ("Every file can be authored as it is."), std::string::npos)
    << check.out;

  fixture::Outcome author = fixture::run_in (dir.path (), "cd '" + dir.path () + "' && " + ORVALEN
                                                            + " -q --no-convert -t " + c.type
                                                            + " -o disc in.mpg");
  ASSERT_EQ (author.status, 0) << author.out << author.err;
  if (*c.warning)
    {
      EXPECT_NE (author.err.find (c.warning), std::string::npos) << author.err;
    }

  StreamPacks want (in);
  ImagePacks got (dir / "disc.bin");
  Pack w, g;
  unsigned long n = 0;
  while (want.next (w))
    {
      ASSERT_TRUE (got.next (g)) << "the image ends before pack " << n;
      ASSERT_TRUE (w == g) << "pack " << n << " differs";
      n++;
    }
  EXPECT_FALSE (got.next (g)) << "the image has more packs than the " << n << " of the input";
  EXPECT_GT (n, 100u);
}

INSTANTIATE_TEST_SUITE_P (Streams, AvCorpus, testing::ValuesIn (CORPUS),
                          [] (const testing::TestParamInfo<CorpusCase> &i) {
                            return i.param.name;
                          });

} // namespace
