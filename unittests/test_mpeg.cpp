/*
 * Feeds hand-built and real packs to vcd_mpeg_parse_packet and checks the length it returns, what
 * it found in the pack, what it has gathered about the stream, and what it logged. Fixture helpers
 * join pack headers, PES headers and payloads into buffers. A context starts zeroed; its packet
 * part describes the latest call, while its stream part carries over, so the order of calls in a
 * test often matters. A LogCapture has to exist before the parse whose messages are wanted, and it
 * also keeps errors and assertions from ending the program. The scenario namespace at the end goes
 * over the same ground with tables of cases, one of them run through a single context.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <memory>
#include <random>

#include "mpeg.h"
#include "fixtures/packs.h"
#include "support.h"

using namespace mpegfx;

namespace {

// A context and the call that feeds it. Zeroed memory is the state of a stream of which nothing
// has been seen: no version, no headers, all warning counters at 0.
struct Parser {
  VcdMpegParseCtx ctx;
  Parser () { memset (&ctx, 0, sizeof (ctx)); }
  // Gives the number of bytes the pack takes, or 0 if the buffer does not hold one. With parse_pes
  // false the payload of audio and video packets is not analysed.
  int parse (const Bytes &buf, bool parse_pes = true)
  {
    return vcd_mpeg_parse_packet (buf.data (), (unsigned) buf.size (), parse_pes, &ctx);
  }
  // Refers to the latest parse; the next call changes what it shows.
  const vcd_mpeg_packet_info &packet () const { return ctx.packet; }
  const vcd_mpeg_stream_info &stream () const { return ctx.stream; }
};

/* One MPEG-1 video pack at 2324 bytes. */
Bytes video_pack_v1 (const Bytes &payload, double pts = NO_PTS, uint8_t id = 0xE0)
{
  return sector (cat ({ pack_header_v1 (), pes_v1 (id, payload, pts) }));
}

// Here pack and PES header are both of the MPEG-2 form. Mixing the two forms brings a warning,
// which tests that expect a silent log could not have.
Bytes video_pack_v2 (const Bytes &payload, double pts = NO_PTS, uint8_t id = 0xE0)
{
  return sector (cat ({ pack_header_v2 (), pes_v2 (id, payload, pts) }));
}

// ---- pack level ---------------------------------------------------------

TEST (MpegParse, ZeroBuffer)
{
  // A zero-filled sector is a valid kind of packet that is counted. An empty buffer is treated the
  // same, so its return value 0 does not mean a failure there: the packet count still goes up.
  for (unsigned len : { 2324u, 0u })
    {
      Parser p;
      static const uint8_t zeros[2324] = {};
      EXPECT_EQ (vcd_mpeg_parse_packet (zeros, len, true, &p.ctx), (int) len);
      EXPECT_TRUE (p.packet ().zero);
      EXPECT_EQ (vcd_mpeg_packet_get_type (&p.packet ()), VCD_MPEG_PACKET_ZERO);
      EXPECT_EQ (p.stream ().packets, 1u);
    }
}

// The first bytes of a buffer that is no pack, and the guess at its real format that should follow
// the general warning.
struct HintCase {
  Bytes head;
  const char *hint; // nullptr: none
};

class MpegHint : public testing::TestWithParam<HintCase> {};

TEST_P (MpegHint, FreshContextNamesWhatItSees)
{
  const HintCase &c = GetParam ();
  Bytes buf = c.head;
  // The rest is filled with a value other than 0, so that the buffer cannot be taken for a zero
  // sector or show a start code later on.
  buf.resize (64, 0x11);
  LogCapture log;
  Parser p;
  // A refused buffer returns 0 and is not counted, so the context stays fresh for the next try.
  EXPECT_EQ (p.parse (buf), 0);
  EXPECT_EQ (p.stream ().packets, 0u);
  const auto warnings = log.at (VCD_LOG_WARN);
  ASSERT_GE (warnings.size (), 1u);
  EXPECT_NE (warnings[0].find ("mpeg scan: pack header code (0x000001ba) expected, but 0x"),
             std::string::npos);
  EXPECT_NE (warnings[0].find ("(buflen = 64)"), std::string::npos);
  if (c.hint)
    {
      ASSERT_EQ (warnings.size (), 2u);
      EXPECT_EQ (warnings[1], c.hint);
    }
  else
    EXPECT_EQ (warnings.size (), 1u);
}

// The last two rows get the general warning alone. The program end code has a message of its own,
// but that one needs a good pack before it, as the next test shows.
INSTANTIATE_TEST_SUITE_P (
  Cases, MpegHint,
  testing::Values (
    HintCase { { 0x00, 0x00, 0x01, 0xB3 },
               "...this looks like a elementary video stream but a multiplexed program stream was "
               "required." },
    HintCase { { 0xFF, 0xFD, 0x90, 0x00 },
               "...this looks like a elementary audio stream but a multiplexed program stream was "
               "required." },
    HintCase {
      { 'R', 'I', 'F', 'F' },
      "...this looks like a RIFF header but a plain multiplexed program stream was required." },
    HintCase { { 0x00, 0x00, 0x01, 0xB9 }, nullptr },
    HintCase { { 0x47, 0x40, 0x00, 0x10 }, nullptr }));

TEST (MpegParse, HintsOnlyBeforeFirstGoodPack)
{
  Parser p;
  // One good pack settles that this is a program stream, and from then on guesses about other
  // formats are dropped.
  ASSERT_GT (p.parse (video_pack_v1 (pframe_payload ())), 0);
  for (Bytes head : { Bytes { 0x00, 0x00, 0x01, 0xB3 }, Bytes { 'R', 'I', 'F', 'F' } })
    {
      LogCapture log;
      head.resize (32, 0x11);
      EXPECT_EQ (p.parse (head), 0);
      EXPECT_EQ (log.at (VCD_LOG_WARN).size (), 1u);
    }
  EXPECT_EQ (p.stream ().packets, 1u);

  LogCapture log;
  Bytes pem = { 0x00, 0x00, 0x01, 0xB9, 0x11 };
  // Once packs have been seen, a program end code in place of a pack header is worth a message of
  // its own, which a fresh context did not give.
  EXPECT_EQ (p.parse (pem), 0);
  ASSERT_EQ (log.at (VCD_LOG_WARN).size (), 2u);
  EXPECT_EQ (
    log.at (VCD_LOG_WARN)[1],
    "...PEM (program end marker) found instead of pack header; should be in last 4 bytes of pack");
}

TEST (MpegParse, ShortNonPackBuffers)
{
  // One to three bytes cannot hold a start code; they are refused and must not be read beyond
  // their end.
  for (unsigned len = 1; len < 4; len++)
    {
      LogCapture log;
      Parser p;
      Bytes buf (len, 0xFF);
      EXPECT_EQ (p.parse (buf), 0);
    }
}

TEST (MpegParse, Mpeg1PackWithVideoPts)
{
  LogCapture log;
  Parser p;
  // Bit 32 is set, so a reader that keeps 32 bits would lose the top of the value.
  const uint64_t scr = 0x1ABCDEF12ull; // 33 bits
  Bytes pack = sector (cat ({ pack_header_v1 (scr, 3528), pes_v1 (0xE0, pframe_payload (), 1.0) }));
  EXPECT_EQ (p.parse (pack), 2324);
  EXPECT_TRUE (p.packet ().video[0]);
  EXPECT_TRUE (p.packet ().has_pts);
  EXPECT_DOUBLE_EQ (p.packet ().pts, 1.0);
  EXPECT_EQ (p.packet ().scr, scr);
  // The header counts the rate in units of 50 bytes, which is 400 bits, a second: 3528 gives
  // 1,411,200 bits per second.
  EXPECT_EQ (p.packet ().muxrate, 3528 * 400);
  EXPECT_EQ (p.stream ().muxrate, 3528 * 400);
  EXPECT_EQ (p.stream ().version, 1);
  // Set by the filling that brings the pack up to a full sector; the packet still counts as video.
  EXPECT_TRUE (p.packet ().padding);
  EXPECT_EQ (vcd_mpeg_packet_get_type (&p.packet ()), VCD_MPEG_PACKET_VIDEO);
  EXPECT_TRUE (log.messages ().empty ()) << log.messages ()[0].second;
}

TEST (MpegParse, Mpeg2PackScrAndStuffing)
{
  LogCapture log;
  Parser p;
  // An MPEG-2 pack header has 14 bytes, and the 3 stuffing bytes make it 17. If they were not
  // skipped, the padding packet behind them would be missed.
  Bytes hdr = pack_header_v2 (0x123456789ull, 123, 6972, 3);
  ASSERT_EQ (hdr.size (), 17u);
  Bytes pack = cat ({ hdr, padding_packet (100) });
  EXPECT_EQ (p.parse (pack), (int) pack.size ());
  EXPECT_TRUE (p.packet ().padding);
  // The MPEG-2 clock has a 90 kHz base and an extension that counts to 300, so the value is in
  // ticks of 27 MHz. An MPEG-1 pack gives the plain 90 kHz count instead.
  EXPECT_EQ (p.packet ().scr, 0x123456789ull * 300 + 123);
  EXPECT_EQ (p.packet ().muxrate, 6972 * 400);
  EXPECT_EQ (p.stream ().version, 2);
  EXPECT_EQ (vcd_mpeg_packet_get_type (&p.packet ()), VCD_MPEG_PACKET_EMPTY);
  EXPECT_TRUE (log.messages ().empty ());
}

TEST (MpegParse, TwoPacksYieldFirstLength)
{
  Parser p;
  Bytes first = cat ({ pack_header_v1 (), padding_packet (200) });
  Bytes buf = cat ({ first, pack_header_v1 (), padding_packet (300) });
  // Parsing stops at the next pack header, and the length returned is where the caller has to go
  // on.
  EXPECT_EQ (p.parse (buf), (int) first.size ());
}

TEST (MpegParse, PacketPastBufferEnd)
{
  Parser p;
  ASSERT_GT (p.parse (video_pack_v1 (pframe_payload ())), 0);
  Bytes buf = cat ({ pack_header_v1 (), padding_packet (100) });
  // The header takes 12 bytes and the padding packet's code and length 6, so its content starts at
  // 18. With 94 bytes it would end at 112, one more than the 111 left.
  buf.pop_back (); // the length field now reaches one byte past the end
  LogCapture log;
  EXPECT_EQ (p.parse (buf), 0);
  EXPECT_EQ (p.stream ().packets, 1u);
  ASSERT_EQ (log.at (VCD_LOG_WARN).size (), 1u);
  EXPECT_EQ (log.at (VCD_LOG_WARN)[0],
             "packet length beyond buffer (pos = 18 + size = 94 > buflen = 111) -- stream may be "
             "truncated or packet length > 2324 bytes!");
}

TEST (MpegParse, CutLengthFieldIsPastBufferEnd)
{
  LogCapture log;
  Parser p;
  // One of the two length bytes is there. The field is not read in part: the case is handled like
  // a packet that is too long.
  Bytes buf = cat ({ pack_header_v1 (), start_code (0xE0), Bytes { 0x00 } });
  EXPECT_EQ (p.parse (buf), 0);
  EXPECT_TRUE (log.contains (VCD_LOG_WARN, "packet length beyond buffer"));
}

TEST (MpegParse, SystemHeaderListsStreams)
{
  Parser p;
  // There is no video packet here at all: the streams listed in the system header are enough to
  // set the flags and the type. Code 0xC1 counts as audio stream 1, since the low bits are the
  // index.
  EXPECT_GT (p.parse (cat ({ pack_header_v1 (), system_header ({ 0xE0 }) })), 0);
  EXPECT_TRUE (p.packet ().system_header);
  EXPECT_TRUE (p.packet ().video[0]);
  EXPECT_EQ (vcd_mpeg_packet_get_type (&p.packet ()), VCD_MPEG_PACKET_VIDEO);

  EXPECT_GT (p.parse (cat ({ pack_header_v1 (), system_header ({ 0xC1, 0xBE, 0xBD }) })), 0);
  EXPECT_TRUE (p.packet ().audio[1]);
  EXPECT_TRUE (p.packet ().padding);
  EXPECT_EQ (vcd_mpeg_packet_get_type (&p.packet ()), VCD_MPEG_PACKET_AUDIO);
}

TEST (MpegParse, SystemHeaderEntriesStayInPacket)
{
  // An entry cut off by the packet end is not read.
  Bytes sh = system_header ({ 0xE0, 0xC0 });
  // An entry has 3 bytes. The packet length and the buffer are both shortened by one, so the pack
  // stays well formed while the second entry keeps two bytes.
  sh[5] -= 1; // packet length one byte short of the second entry
  sh.pop_back ();
  Parser p;
  EXPECT_GT (p.parse (cat ({ pack_header_v1 (), sh })), 0);
  EXPECT_TRUE (p.packet ().video[0]);
  EXPECT_FALSE (p.packet ().audio[0]);
}

/* A system header shorter than its 6-byte fixed part used to end in the
   assertion "bitpos <= (len << 3)" (an abort under the built-in handler):
   now its stream table is simply not read. */
TEST (MpegParse, SystemHeaderCutBeforeItsStreamTable)
{
  const Bytes whole = system_header ({ 0xE0 });
  for (unsigned len = 0; len < 6; len++)
    {
      SCOPED_TRACE (len);
      // Keeps the start code, the length field and len bytes of the fixed part; the two length
      // bytes are then rewritten to match. The rest of the sector is filled, so the next packet
      // starts right behind the cut.
      Bytes sh (whole.begin (), whole.begin () + 6 + len);
      sh[4] = 0;
      sh[5] = (uint8_t) len;
      LogCapture log;
      Parser p;
      // The walk goes on behind the short header to the end of the sector, and the header still
      // counts as seen although no stream is known from it.
      EXPECT_EQ (p.parse (sector (cat ({ pack_header_v1 (), sh }))), 2324);
      EXPECT_TRUE (p.packet ().system_header);
      EXPECT_FALSE (p.packet ().video[0]);
      EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
    }
}

TEST (MpegParse, PacketTypes)
{
  struct Case {
    Bytes pack;
    vcd_mpeg_packet_type type;
  };
  // A pack with a program end code and nothing else parses well and yet has no type. In the last
  // row the pack holds audio and video, and video decides.
  const Case cases[] = {
    { cat ({ pack_header_v1 (), padding_packet (40) }), VCD_MPEG_PACKET_EMPTY },
    { cat ({ pack_header_v1 (), start_code (0xB9) }), VCD_MPEG_PACKET_INVALID },
    { cat ({ pack_header_v1 (), pes_v1 (0xC0, audio_header ()) }), VCD_MPEG_PACKET_AUDIO },
    { cat ({ pack_header_v1 (), pes_v1 (0xBD, { 0x01, 0x00 }) }), VCD_MPEG_PACKET_OGT },
    { cat ({ pack_header_v1 (), pes_v1 (0xC0, audio_header ()), pes_v1 (0xE2, {}) }),
      VCD_MPEG_PACKET_VIDEO },
  };
  for (const Case &c : cases)
    {
      LogCapture log;
      Parser p;
      EXPECT_GT (p.parse (c.pack), 0);
      EXPECT_EQ (vcd_mpeg_packet_get_type (&p.packet ()), c.type);
    }
  Parser p;
  p.parse (cat ({ pack_header_v1 (), start_code (0xB9) }));
  EXPECT_TRUE (p.packet ().pem);
}

TEST (MpegParse, PtsRange)
{
  Parser p;
  // The range grows in both directions from the first PTS: 5 sets both ends, 4 lowers the minimum,
  // 7.5 raises the maximum. A pack without a PTS leaves it alone.
  p.parse (video_pack_v1 (pframe_payload (), 5.0));
  EXPECT_TRUE (p.stream ().seen_pts);
  EXPECT_DOUBLE_EQ (p.stream ().min_pts, 5.0);
  EXPECT_DOUBLE_EQ (p.stream ().max_pts, 5.0);
  p.parse (video_pack_v1 (pframe_payload (), 4.0));
  EXPECT_DOUBLE_EQ (p.stream ().min_pts, 4.0);
  EXPECT_DOUBLE_EQ (p.stream ().max_pts, 5.0);
  p.parse (video_pack_v1 (pframe_payload (), 7.5));
  EXPECT_DOUBLE_EQ (p.stream ().max_pts, 7.5);
  p.parse (video_pack_v1 (pframe_payload ()));
  EXPECT_FALSE (p.packet ().has_pts);
  EXPECT_DOUBLE_EQ (p.stream ().min_pts, 4.0);
}

// ---- timestamps: the 33-bit wrap and corrupt PTS --------------------------

constexpr uint64_t WRAP = 1ull << 33; // PTS and SCR count modulo 2^33

/* An MPEG-1 video pack with its own SCR and PTS in 90 kHz ticks. */
Bytes clocked_pack (uint64_t scr, uint64_t pts, const Bytes &payload = pframe_payload ())
{
  return sector (cat ({ pack_header_v1 (scr % WRAP),
                        packet (0xE0, cat ({ timestamp_field (0x2, pts % WRAP), payload })) }));
}

TEST (MpegTimestamps, CountedOnAcrossTheWrap)
{
  LogCapture log;
  Parser p;
  const uint64_t start = WRAP - 45000; // half a second before the wrap
  // The packs are a third of a second apart. The first two lie before the wrap; the third is
  // written as 60000 - 45000 = 15000 and must still come out after them. Each SCR runs 20000 ticks
  // ahead of its PTS, so the third SCR still lies before the wrap.
  for (uint64_t t : { 0ull, 30000ull, 60000ull, 90000ull, 120000ull })
    p.parse (clocked_pack (start + t - 20000, start + t, iframe_payload ()));
  EXPECT_DOUBLE_EQ (p.stream ().min_pts, (double) start / 90000.0);
  EXPECT_DOUBLE_EQ (p.stream ().max_pts, (double) (start + 120000) / 90000.0);
  EXPECT_DOUBLE_EQ (p.packet ().pts, (double) (start + 120000) / 90000.0);
  // Every access point after the wrap is in order.
  EXPECT_EQ (p.packet ().aps, VCD_APS_ALIGNED_SEQ_GOP_I);
  EXPECT_TRUE (log.messages ().empty ());

  // A stream that starts just after the wrap with a PTS from just before it.
  Parser q;
  q.parse (clocked_pack (1000, 9000));
  // The written value is about 95443 s, the length of the whole 33-bit count. Taken as the nearest
  // time to what came before, it is -0.1 s, so the minimum may be negative.
  q.parse (clocked_pack (2000, WRAP - 9000));
  EXPECT_DOUBLE_EQ (q.stream ().min_pts, -9000 / 90000.0);
  EXPECT_DOUBLE_EQ (q.stream ().max_pts, 9000 / 90000.0);
}

/* A PTS is ignored only when neither clock vouches for it: its pack's SCR
   (within 5 s) or the stream's PTS range so far (within 60 s). */
TEST (MpegTimestamps, CorruptPtsIsIgnoredWithOneWarning)
{
  struct Case {
    const char *what;
    uint64_t scr, pts;
    bool taken;
  };
  // One second in 90 kHz ticks, so that the cases read in seconds. The two packs parsed before
  // each case give the range of 10 s to 11 s.
  const uint64_t s = 90000; // the stream so far: PTS 10 s to 11 s
  // The 5 s limit is inclusive: 16 s against an SCR of 11 s is taken. In the case before the range
  // the unsigned subtraction wraps round, which does no harm, as 2 to the 33rd divides the range
  // of the type and the reduction still gives the right ticks.
  const Case cases[] = {
    { "on both clocks", 11 * s, 11 * s + s / 2, true },
    { "5 s from the scr", 11 * s, 16 * s, true },
    { "off the scr, within the range", 500 * s, 12 * s, true },
    { "off the range, with its scr", 5000 * s, 5000 * s, true },
    { "off both", 11 * s, 11 * s + 8670 * s, false },
    { "off both, before the range", 80 * s, 11 * s - 70 * s - 1, false },
    { "off both, across the wrap", 11 * s, WRAP - 70 * s, false },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      LogCapture log;
      Parser p;
      p.parse (clocked_pack (10 * s, 10 * s));
      p.parse (clocked_pack (11 * s, 11 * s));
      // Two PES packets with the same PTS in one pack: one warning.
      const Bytes pes = packet (0xE0,
                                cat ({ timestamp_field (0x2, c.pts % WRAP), iframe_payload () }));
      // The SCR goes in with the pack and is shared by both PES packets.
      p.parse (sector (cat ({ pack_header_v1 (c.scr), pes, pes })));
      EXPECT_EQ (p.packet ().has_pts, c.taken);
      EXPECT_EQ (p.packet ().aps != VCD_APS_NONE, c.taken);
      // An ignored PTS leaves the range at 10 to 11; one that is taken extends it, to 5000 s in
      // the case where the SCR jumps along with it.
      EXPECT_DOUBLE_EQ (p.stream ().min_pts, std::min (10.0, c.taken ? c.pts / 90000.0 : 10.0));
      EXPECT_DOUBLE_EQ (p.stream ().max_pts, std::max (11.0, c.taken ? c.pts / 90000.0 : 11.0));
      if (c.taken)
        EXPECT_TRUE (log.messages ().empty ());
      else
        {
          ASSERT_EQ (log.at (VCD_LOG_WARN).size (), 1u);
          // Packets are numbered from 0, so the third pack is #2.
          EXPECT_NE (log.at (VCD_LOG_WARN)[0].find ("of packet #2 departs from its scr"),
                     std::string::npos)
            << log.at (VCD_LOG_WARN)[0];
        }
    }
}

TEST (MpegTimestamps, ReportsStopAfterEight)
{
  LogCapture log;
  Parser p;
  p.parse (clocked_pack (0, 0));
  // Twelve packs in a row carry a PTS of 8670 s that neither clock supports. Eight are reported,
  // the ninth brings the closing notice and the last three are silent.
  for (unsigned i = 1; i <= 12; i++)
    p.parse (clocked_pack (i * 9000, 8670 * 90000ull));
  const auto w = log.at (VCD_LOG_WARN);
  ASSERT_EQ (w.size (), 9u);
  EXPECT_EQ (w[0], "pts 8670.000000 of packet #1 departs from its scr 0.100000 and from the "
                   "stream's pts range [0.000000, 0.000000] -- ignoring this pts");
  EXPECT_EQ (w[8], "mpeg: from now on, pts departing from the stream's clock will not be "
                   "reported anymore");
  EXPECT_DOUBLE_EQ (p.stream ().max_pts, 0.0);

  // A context re-reading a scanned stream starts silent.
  LogCapture quiet;
  Parser q;
  // Nine is the count left behind by the closing notice. Presetting it turns the messages off
  // while the check itself goes on.
  q.ctx.stream.pts_warnings = 9;
  q.parse (clocked_pack (0, 0));
  q.parse (clocked_pack (9000, 8670 * 90000ull));
  EXPECT_FALSE (q.packet ().has_pts);
  EXPECT_TRUE (quiet.messages ().empty ());
}

TEST (MpegTimestamps, FirstPtsIsTakenAsItStands)
{
  Parser p;
  // Nothing has been gathered yet that could speak against it, so the first PTS counts although it
  // is 8670 s away from its SCR. It then becomes the range that later ones are measured by.
  p.parse (clocked_pack (0, 8670 * 90000ull));
  EXPECT_TRUE (p.packet ().has_pts);
  EXPECT_DOUBLE_EQ (p.stream ().min_pts, 8670.0);
}

TEST (MpegParse, PtsWithoutPesAnalysis)
{
  // PES headers are read for every PTS even when the payload is not analysed.
  Parser p;
  p.parse (video_pack_v2 (iframe_payload (), 2.0), false);
  EXPECT_TRUE (p.packet ().has_pts);
  EXPECT_EQ (p.packet ().aps, VCD_APS_NONE);
  EXPECT_FALSE (p.stream ().shdr[0].seen);
}

TEST (MpegParse, UnknownVersionBits)
{
  LogCapture log;
  Parser p;
  Bytes hdr = pack_header_v1 ();
  // The upper bits of the fifth byte tell the versions apart: 0010 is MPEG-1 and 01 at the top is
  // MPEG-2. With 0011 neither fits, and clock and rate are left at 0.
  hdr[4] = (hdr[4] & 0x0F) | 0x30; // version bits 0011
  Bytes pack = cat ({ hdr, padding_packet (50) });
  EXPECT_EQ (p.parse (pack), (int) pack.size ());
  EXPECT_TRUE (log.contains (VCD_LOG_WARN,
                             "packet not recognized as either version 1 or 2 (3) -- assuming v1"));
  // The stream's version stays open, so a later pack with a valid header can still settle it.
  EXPECT_EQ (p.stream ().version, 0);
  EXPECT_EQ (p.packet ().scr, 0u);
  EXPECT_EQ (p.packet ().muxrate, 0);
  EXPECT_TRUE (p.packet ().padding); // the walk goes on behind the start code
}

TEST (MpegParse, MixedVersions)
{
  LogCapture log;
  Parser p;
  p.parse (video_pack_v1 (pframe_payload (), 1.0));
  EXPECT_TRUE (log.messages ().empty ());
  // This pack agrees with itself, yet both messages are expected, because the stream stays at the
  // version of its first pack and is not switched by a later one.
  p.parse (video_pack_v2 (pframe_payload (), 1.0));
  EXPECT_TRUE (log.contains (VCD_LOG_WARN, "mixed mpeg versions?"));
  EXPECT_TRUE (
    log.contains (VCD_LOG_WARN, "pack header mpeg version does not match pes header mpeg version"));
  EXPECT_EQ (p.stream ().version, 1);
}

TEST (MpegParse, DebugOnlyAnomalies)
{
  LogCapture log;
  vcd_log_threshold = 1;
  Parser p;
  Bytes hdr = pack_header_v1 ();
  // Clears the lowest bit of the first clock byte, which is a marker and should be 1. Such flaws
  // are noted at debug level and do not stop the parse.
  hdr[4] &= ~1; // first SCR marker
  Bytes pack = cat ({ hdr, start_code (0xB5), Bytes (10, 0x33) });
  EXPECT_EQ (p.parse (pack), (int) pack.size ());
  EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "mpeg: some marker is not set..."));
  EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "unexpected start code 0x000001b5"));
  EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());

  log.clear ();
  // The header of 12 bytes and the padding packet of 20 end at 32. The 3 bytes left are too few
  // for a start code; they are noted and still counted in the length returned.
  Bytes oddlen = cat ({ pack_header_v1 (), padding_packet (20), Bytes { 0x01, 0x02, 0x03 } });
  EXPECT_EQ (p.parse (oddlen), (int) oddlen.size ());
  EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "pos != buflen (32 != 35)"));
}

// ---- PES headers --------------------------------------------------------

TEST (MpegPes, Mpeg1StuffingStdAndDts)
{
  Parser p;
  // stuffing, STD buffer, PTS and DTS
  Bytes hdr = cat ({ Bytes { 0xFF, 0xFF, 0x40, 0x2E }, timestamp_field (0x3, 90000 * 3),
                     timestamp_field (0x1, 90000 * 2) });
  Bytes pack = sector (
    cat ({ pack_header_v1 (), packet (0xE0, cat ({ hdr, iframe_payload () })) }));
  LogCapture log;
  EXPECT_EQ (p.parse (pack), 2324);
  // The PTS is wanted, not the DTS of 2 s behind it.
  EXPECT_DOUBLE_EQ (p.packet ().pts, 3.0);
  EXPECT_EQ (p.packet ().aps, VCD_APS_ALIGNED_SEQ_GOP_I); // payload start found right
  EXPECT_TRUE (log.messages ().empty ());
}

TEST (MpegPes, Mpeg2PtsAndDts)
{
  Parser p;
  // Byte 0xC0 announces a PTS and a DTS, and the 10 is the length of both fields together, which
  // tells where the payload begins.
  Bytes hdr = cat ({ Bytes { 0x81, 0xC0, 10 }, timestamp_field (0x3, 90000 * 4),
                     timestamp_field (0x1, 90000 * 3) });
  Bytes pack = sector (
    cat ({ pack_header_v2 (), packet (0xE0, cat ({ hdr, iframe_payload () })) }));
  LogCapture log;
  EXPECT_EQ (p.parse (pack), 2324);
  EXPECT_DOUBLE_EQ (p.packet ().pts, 4.0);
  EXPECT_EQ (p.packet ().aps, VCD_APS_ALIGNED_SEQ_GOP_I);
  EXPECT_TRUE (log.messages ().empty ());
}

// A PES header with one wrong marker, the text of the check that should notice it, and whether a
// PTS is read nonetheless.
struct PatternCase {
  Bytes pes_header; // after the length field
  bool mpeg2;
  const char *check; // expression text of the failed check
  bool has_pts;
};

class MpegPesPattern : public testing::TestWithParam<PatternCase> {};

TEST_P (MpegPesPattern, ReportedAsWarningAndParsingGoesOn)
{
  const PatternCase &c = GetParam ();
  LogCapture log;
  Parser p;
  Bytes pack = sector (cat ({ c.mpeg2 ? pack_header_v2 () : pack_header_v1 (),
                              packet (0xE0, cat ({ c.pes_header, pframe_payload () })) }));
  EXPECT_EQ (p.parse (pack), 2324);
  // The condition is reported as a warning that quotes the expression. It must not go through the
  // assertion channel, which would end a program that only met a damaged stream.
  EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
  ASSERT_EQ (log.at (VCD_LOG_WARN).size (), 1u);
  EXPECT_NE (log.at (VCD_LOG_WARN)[0].find (c.check), std::string::npos)
    << log.at (VCD_LOG_WARN)[0];
  EXPECT_EQ (p.packet ().has_pts, c.has_pts);
}

// The first three rows contradict the MPEG-2 flags: marker 3 where a PTS stands alone, 2 where a
// DTS follows, and 2 on the DTS. The fourth has a wrong DTS marker in an MPEG-1 header, and the
// last has 0x0E where the byte for no timestamps is 0x0F.
INSTANTIATE_TEST_SUITE_P (
  Cases, MpegPesPattern,
  testing::Values (PatternCase { cat ({ Bytes { 0x81, 0x80, 5 }, timestamp_field (0x3, 900) }),
                                 true, "(vcd_bitvec_peek_bits (buf, pos2, 4) == 2)", true },
                   PatternCase { cat ({ Bytes { 0x81, 0xC0, 10 }, timestamp_field (0x2, 900),
                                        timestamp_field (0x1, 0) }),
                                 true, "(vcd_bitvec_peek_bits (buf, pos2, 4) == 3)", true },
                   PatternCase { cat ({ Bytes { 0x81, 0xC0, 10 }, timestamp_field (0x3, 900),
                                        timestamp_field (0x2, 0) }),
                                 true, "(vcd_bitvec_peek_bits (buf, pos2, 4) == 1)", true },
                   PatternCase { cat ({ timestamp_field (0x3, 900), timestamp_field (0x3, 0) }),
                                 false, "(vcd_bitvec_peek_bits (buf, pos2, 4) == 1)", true },
                   PatternCase { Bytes { 0x0E }, false,
                                 "(vcd_bitvec_peek_bits (buf, pos2, 8) == 0x0f)", false }));

TEST (MpegPes, StrayStuffingByte)
{
  // The stuffing walk keeps the last byte of the packet; 0xFF there is odd.
  LogCapture log;
  Parser p;
  Bytes pack = cat ({ pack_header_v1 (), packet (0xE0, Bytes (3, 0xFF)) });
  EXPECT_GT (p.parse (pack), 0);
  EXPECT_TRUE (
    log.contains (VCD_LOG_WARN, "Unexpected stuffing byte noticed in ISO11172 PES header!"));
}

TEST (MpegPes, BadMpeg1HeaderIsError)
{
  LogCapture log;
  Parser p;
  // Byte 0x10 starts none of the MPEG-1 header forms: it is no stuffing, STD field, timestamp or
  // 0x0F.
  Bytes pack = sector (
    cat ({ pack_header_v1 (), packet (0xE0, cat ({ Bytes { 0x10 }, iframe_payload () })) }));
  EXPECT_EQ (p.parse (pack), 2324);
  EXPECT_TRUE (log.contains (VCD_LOG_ERROR, "Error in ISO11172 PES header"));
  EXPECT_FALSE (p.packet ().has_pts);
  // The header ends where it went wrong: the payload is analysed from there.
  EXPECT_TRUE (p.stream ().shdr[0].seen);
  EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());

  // ... and the version check still follows.
  LogCapture log2;
  Parser p2;
  Bytes pack2 = sector (
    cat ({ pack_header_v2 (), packet (0xE0, cat ({ Bytes { 0x10 }, iframe_payload () })) }));
  EXPECT_EQ (p2.parse (pack2), 2324);
  EXPECT_TRUE (log2.contains (VCD_LOG_ERROR, "Error in ISO11172 PES header"));
  EXPECT_TRUE (log2.contains (VCD_LOG_WARN,
                              "pack header mpeg version does not match pes header mpeg version"));
}

TEST (MpegPesDeathTest, BadMpeg1HeaderEndsProgram)
{
  // There is no LogCapture in this test, so the error goes to the built-in handler, which prints
  // it and exits with 1. Under a capture the same kind of header lets the parse go on.
  Bytes pack = sector (cat ({ pack_header_v1 (), packet (0xE0, Bytes { 0x10, 0x00 }) }));
  EXPECT_EXIT (
    {
      VcdMpegParseCtx ctx;
      memset (&ctx, 0, sizeof (ctx));
      vcd_mpeg_parse_packet (pack.data (), (unsigned) pack.size (), true, &ctx);
    },
    testing::ExitedWithCode (1), "\\*\\*ERROR: Error in ISO11172 PES header");
}

TEST (MpegPes, CutOffHeadersAreNotAnalysed)
{
  // PES packets whose header runs past their own length.
  const Bytes headers[] = {
    {},                                                     // empty packet
    { 0x81 },                                               // MPEG-2, flags missing
    { 0x81, 0x80, 5, 0x21, 0x00 },                          // PTS cut
    { 0x81, 0xC0, 10, 0x31, 0x00, 0x01, 0x00, 0x01, 0x11 }, // DTS cut
    { 0xFF, 0xFF },                                         // only stuffing
    { 0x40 },                                               // STD field cut
    { 0x21, 0x00, 0x01 },                                   // MPEG-1 PTS cut
    { 0x31, 0x00, 0x01, 0x00, 0x01, 0x11, 0x00 },           // MPEG-1 DTS cut
  };
  for (const Bytes &h : headers)
    for (uint8_t id : { 0xE0, 0xC0, 0xBD })
      {
        LogCapture log;
        Parser p;
        // Packs whose PES header starts with 0x81 get an MPEG-2 pack header. The three stream ids
        // are video, audio and private stream 1, which share the header code but not what follows
        // it.
        const bool mpeg2 = !h.empty () && h[0] == 0x81;
        Bytes pack = cat ({ mpeg2 ? pack_header_v2 () : pack_header_v1 (), packet (id, h) });
        // The pack itself is complete, so its full length is returned; just the PES packet inside
        // is given up.
        EXPECT_EQ (p.parse (pack), (int) pack.size ());
        EXPECT_FALSE (p.packet ().has_pts);
        EXPECT_EQ (p.packet ().aps, VCD_APS_NONE);
        EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
      }
}

// ---- video analysis -----------------------------------------------------

TEST (MpegVideo, SequenceHeaderValues)
{
  Parser p;
  // The arguments are codes as they stand in the header. Rate code 3 is 25 frames, 6375 units of
  // 400 make 2,550,000 bits per second, and 112 units of 16384 are the buffer size in bits.
  p.parse (video_pack_v2 (
    cat ({ seq_header (480, 576, 3, 3, 6375, 112, false), gop_header (), picture_header (1) }),
    1.0));
  const vcd_mpeg_video_header &h = p.stream ().shdr[0];
  EXPECT_TRUE (h.seen);
  EXPECT_EQ (h.hsize, 480u);
  EXPECT_EQ (h.vsize, 576u);
  EXPECT_DOUBLE_EQ (h.aspect_ratio, 0.7031);
  EXPECT_DOUBLE_EQ (h.frame_rate, 25.0);
  EXPECT_EQ (h.bitrate, 6375u * 400);
  EXPECT_EQ (h.vbv_size, 112u * 16384);
  EXPECT_FALSE (h.constrained);
  EXPECT_EQ (vcd_mpeg_get_norm (&h), VCD_MPEG_NORM_PAL_23D1);

  // Later headers change nothing.
  p.parse (video_pack_v2 (seq_header (352, 288, 1, 3), 2.0));
  EXPECT_EQ (p.stream ().shdr[0].hsize, 480u);

  // Each stream has its own header.
  p.parse (video_pack_v2 (seq_header (352, 240, 12, 4, 2875, 20, true), 3.0, 0xE2));
  EXPECT_TRUE (p.stream ().shdr[2].seen);
  EXPECT_TRUE (p.packet ().video[2]);
  EXPECT_EQ (p.stream ().shdr[2].vsize, 240u);
  EXPECT_DOUBLE_EQ (p.stream ().shdr[2].aspect_ratio, 1.125);
  EXPECT_DOUBLE_EQ (p.stream ().shdr[2].frame_rate, 30000.0 / 1001.0);
  EXPECT_TRUE (p.stream ().shdr[2].constrained);
  EXPECT_FALSE (p.stream ().shdr[1].seen);
}

TEST (MpegVideo, SequenceHeaderCutOffIsNotAnalysed)
{
  Bytes seq = seq_header ();
  seq.resize (10); // start code and 6 of 8 bytes
  Parser p;
  p.parse (cat ({ pack_header_v1 (), pes_v1 (0xE0, seq, 1.0) }));
  EXPECT_FALSE (p.stream ().shdr[0].seen);
}

TEST (MpegVideo, GopTimeCode)
{
  Parser p;
  p.parse (video_pack_v1 (cat ({ gop_header (1, 2, 3, 4), picture_header (1) }), 1.0));
  EXPECT_TRUE (p.packet ().gop_present);
  EXPECT_EQ (p.packet ().gop_time.hours, 1);
  EXPECT_EQ (p.packet ().gop_time.minutes, 2);
  EXPECT_EQ (p.packet ().gop_time.seconds, 3);
  EXPECT_EQ (p.packet ().gop_time.pictures, 4);
  p.parse (video_pack_v1 (pframe_payload (), 2.0));
  // The time code belongs to one packet: the next parse clears it when there is no GOP header.
  EXPECT_FALSE (p.packet ().gop_present);
}

// A payload with its PTS and the kind of access point it should give. The name appears in the
// message of a failed check.
struct ApsCase {
  const char *name;
  Bytes payload;
  double pts;
  vcd_aps_type expected;
};

class MpegAps : public testing::TestWithParam<ApsCase> {};

TEST_P (MpegAps, Kind)
{
  const ApsCase &c = GetParam ();
  // The payload has the same form in both versions, so the result may not depend on the headers
  // around it.
  for (bool mpeg2 : { false, true })
    {
      Parser p;
      Bytes pack = mpeg2 ? video_pack_v2 (c.payload, c.pts) : video_pack_v1 (c.payload, c.pts);
      EXPECT_EQ (p.parse (pack), 2324);
      EXPECT_EQ (p.packet ().aps, c.expected) << c.name;
      if (c.expected != VCD_APS_NONE)
        {
          // The access point takes the time of its PES packet. The index is the video stream it
          // was found in.
          EXPECT_DOUBLE_EQ (p.packet ().aps_pts, c.pts);
          EXPECT_EQ (p.packet ().aps_idx, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (
  Cases, MpegAps,
  testing::Values (
    ApsCase { "aligned", cat ({ seq_header (), gop_header (), picture_header (1) }), 1.0,
              VCD_APS_ALIGNED_SEQ_GOP_I },
    ApsCase { "bytes before sequence header",
              cat ({ pframe_payload (), seq_header (), gop_header (), picture_header (1) }), 1.0,
              VCD_APS_SEQ_GOP_I },
    ApsCase { "gop then I", cat ({ gop_header (), picture_header (1) }), 1.0, VCD_APS_GOP_I },
    ApsCase { "I alone", cat ({ picture_data (), picture_header (1) }), 1.0, VCD_APS_I },
    ApsCase { "I then gop", cat ({ picture_header (1), gop_header () }), 1.0, VCD_APS_I },
    ApsCase { "gop, seq, I", cat ({ gop_header (), seq_header (), picture_header (1) }), 1.0,
              VCD_APS_GOP_I },
    ApsCase { "no PTS", cat ({ seq_header (), gop_header (), picture_header (1) }), NO_PTS,
              VCD_APS_NONE },
    ApsCase { "P picture", cat ({ seq_header (), gop_header (), picture_header (2) }), 1.0,
              VCD_APS_NONE },
    ApsCase {
      "zero runs before start codes",
      cat ({ Bytes { 0, 0, 0, 0, 0 }, gop_header (), Bytes { 0, 0, 0 }, picture_header (1) }), 1.0,
      VCD_APS_GOP_I },
    ApsCase { "I picture ends the packet",
              cat ({ gop_header (), Bytes { 0x00, 0x00, 0x01, 0x00, 0x00, 0x08 } }), 1.0,
              VCD_APS_GOP_I },
    ApsCase { "later I wins",
              cat ({ picture_header (1), seq_header (), gop_header (), picture_header (1) }), 1.0,
              VCD_APS_SEQ_GOP_I }));

TEST (MpegVideo, PictureHeaderCutOffIsNoIPicture)
{
  Parser p;
  Bytes pic = picture_header (1);
  pic.resize (5); // coding type lies in the sixth byte
  p.parse (cat ({ pack_header_v1 (), pes_v1 (0xE0, cat ({ gop_header (), pic }), 1.0) }));
  EXPECT_EQ (p.packet ().aps, VCD_APS_NONE);
}

/* Start codes at every distance from the payload start and from the packet
   end, behind bytes that look like parts of a prefix (00, 01, 00 00): the
   I picture is found exactly when its coding type lies in the packet. */
TEST (MpegVideo, StartCodesAtEveryOffset)
{
  const Bytes decoys[] = { Bytes { 0x55 }, Bytes { 0x00 }, Bytes { 0x01 }, Bytes { 0x00, 0x00 },
                           Bytes { 0x00, 0x01 } };
  for (const Bytes &decoy : decoys)
    for (unsigned k = 0; k < 40; k++)
      for (unsigned cut = 4; cut <= 8; cut++)
        {
          // The filler repeats the decoy, so runs of zeros of any length up to 39 can stand right
          // before the real prefix, as can a 00 01 that is not one.
          Bytes filler;
          for (unsigned i = 0; i < k; i++)
            filler.push_back (decoy[i % decoy.size ()]);
          Bytes pic = picture_header (1);
          pic.resize (cut); // the coding type lies in the sixth byte
          Parser p;
          p.parse (cat ({ pack_header_v1 (), pes_v1 (0xE0, cat ({ filler, pic }), 1.0) }));
          // With 4 or 5 bytes of the header the type cannot be known. From 6 on it can, even when
          // that byte is the last of the packet.
          EXPECT_EQ (p.packet ().aps, cut >= 6 ? VCD_APS_I : VCD_APS_NONE)
            << "decoy " << (int) decoy[0] << " x" << k << ", header cut to " << cut;
        }
}

TEST (MpegVideo, OutOfOrderAccessPoints)
{
  Parser p;
  p.parse (video_pack_v1 (iframe_payload (), 10.0));
  EXPECT_EQ (p.packet ().aps, VCD_APS_ALIGNED_SEQ_GOP_I);
  {
    LogCapture log;
    // Half a second earlier than the last access point, which is refused. The last time seen stays
    // at 10, and the same time again is accepted, so the rule is not earlier, rather than strictly
    // later.
    p.parse (video_pack_v1 (iframe_payload (), 9.5));
    EXPECT_EQ (p.packet ().aps, VCD_APS_NONE);
    ASSERT_EQ (log.at (VCD_LOG_WARN).size (), 1u);
    EXPECT_EQ (log.at (VCD_LOG_WARN)[0],
               "APS' pts seems out of order (actual pts 9.500000, last seen pts 10.000000) "
               "-- ignoring this aps");
  }
  p.parse (video_pack_v1 (iframe_payload (), 10.0));
  EXPECT_EQ (p.packet ().aps, VCD_APS_ALIGNED_SEQ_GOP_I);
  EXPECT_DOUBLE_EQ (p.stream ().shdr[0].last_aps_pts, 10.0);
  // Another stream keeps its own order.
  p.parse (video_pack_v1 (iframe_payload (), 1.0, 0xE1));
  EXPECT_EQ (p.packet ().aps, VCD_APS_ALIGNED_SEQ_GOP_I);
  EXPECT_EQ (p.packet ().aps_idx, 1);
}

// ---- scan-information user data -----------------------------------------

const Field GOOD = { 0x00, 0x81, 0x82 };

// Picture type 2 keeps the pack from being an access point, so repeated calls with any PTS order
// cause no messages of that sort.
Bytes scan_pack (const Bytes &user_data, double pts = 1.0)
{
  // A slice start code follows the user data, as in real streams.
  return video_pack_v2 (cat ({ picture_header (2), user_data, start_code (0x01), picture_data () }),
                        pts);
}

TEST (MpegScanData, GoodGroup)
{
  LogCapture log;
  Parser p;
  // Kept in a variable because the group found is a pointer into these bytes, not a copy; it is
  // valid as long as the buffer lives.
  Bytes pack = scan_pack (scan_user_data (GOOD, NONE_FIELD, GOOD, GOOD));
  p.parse (pack);
  EXPECT_TRUE (log.messages ().empty ());
  ASSERT_NE (p.packet ().scan_data_group, nullptr);
  // Points at the tag byte, with the length behind it. The 14 covers tag, length and four fields
  // of 3 bytes.
  EXPECT_EQ (p.packet ().scan_data_group[0], 0x10);
  EXPECT_EQ (p.packet ().scan_data_group[1], 14);
  EXPECT_GE (p.packet ().scan_data_group, pack.data ());
  EXPECT_LT (p.packet ().scan_data_group, pack.data () + pack.size ());
  EXPECT_EQ (p.stream ().scan_data_count, 1u);
}

struct FieldCase {
  Field field;
  const char *warning; // nullptr: accepted
};

class MpegScanField : public testing::TestWithParam<FieldCase> {};

TEST_P (MpegScanField, Check)
{
  const FieldCase &c = GetParam ();
  LogCapture log;
  Parser p;
  // The field under test comes first, so a message names it previous_I_offset; the other three are
  // good and add no message.
  p.parse (scan_pack (scan_user_data (c.field, GOOD, GOOD, GOOD)));
  // A bad field is reported, but the group is still counted.
  EXPECT_EQ (p.stream ().scan_data_count, 1u);
  if (c.warning)
    {
      ASSERT_EQ (log.at (VCD_LOG_WARN).size (), 1u);
      EXPECT_EQ (log.at (VCD_LOG_WARN)[0], c.warning);
      EXPECT_EQ (p.stream ().scan_data_warnings, 1u);
    }
  else
    EXPECT_TRUE (log.messages ().empty ());
}

// The top bits are checked first and the bytes printed as they are. Then the bits are removed and
// the digits checked, so 0x8A is shown as 0a and 0xFA as 7a. 59:59.74 is the largest time allowed,
// as there are 75 frames in a second, and three bytes of 0xFF stand for no offset.
INSTANTIATE_TEST_SUITE_P (
  Cases, MpegScanField,
  testing::Values (FieldCase { { 0x00, 0x02, 0x05 },
                               "mpeg user scan data: msb of second or frame field not set for "
                               "'previous_I_offset': [00:02.05]" },
                   FieldCase { { 0x00, 0x82, 0x05 },
                               "mpeg user scan data: msb of second or frame field not set for "
                               "'previous_I_offset': [00:82.05]" },
                   FieldCase { { 0x00, 0x8A, 0x80 },
                               "mpeg user scan data: one or more BCD fields out of range for "
                               "'previous_I_offset': [00:0a.00]" },
                   FieldCase { { 0x1A, 0x80, 0x80 },
                               "mpeg user scan data: one or more BCD fields out of range for "
                               "'previous_I_offset': [1a:00.00]" },
                   FieldCase { { 0x00, 0x80, 0xFA },
                               "mpeg user scan data: one or more BCD fields out of range for "
                               "'previous_I_offset': [00:00.7a]" },
                   FieldCase { { 0xFF, 0xFF, 0xFF }, nullptr },
                   FieldCase { { 0x59, 0xD9, 0xF4 }, nullptr }));

TEST (MpegScanData, FieldNamesArePadded)
{
  LogCapture log;
  Parser p;
  const Field bad = { 0, 0, 0 };
  p.parse (scan_pack (scan_user_data (GOOD, bad, bad, bad)));
  const auto w = log.at (VCD_LOG_WARN);
  ASSERT_EQ (w.size (), 3u);
  // The shorter names are filled up with blanks to the 17 characters of the longest, so the
  // messages line up.
  EXPECT_NE (w[0].find ("'next_I_offset    '"), std::string::npos);
  EXPECT_NE (w[1].find ("'backward_I_offset'"), std::string::npos);
  EXPECT_NE (w[2].find ("'forward_I_offset '"), std::string::npos);
}

TEST (MpegScanData, ReportsStopAfterEight)
{
  LogCapture log;
  Parser p;
  const Field bad = { 0, 0, 0 };
  // Each pack has four bad fields. Two packs use up the eight reports, the first field of the
  // third brings the notice, and its other three are silent.
  p.parse (scan_pack (scan_user_data (bad, bad, bad, bad), 1.0));
  p.parse (scan_pack (scan_user_data (bad, bad, bad, bad), 2.0));
  p.parse (scan_pack (scan_user_data (bad, bad, bad, bad), 3.0)); // 9th field and on
  const auto w = log.at (VCD_LOG_WARN);
  ASSERT_EQ (w.size (), 9u);
  EXPECT_EQ (w[8], "mpeg user scan data: from now on, scan information data errors will not be "
                   "reported anymore---consider enabling the 'update scan offsets' option, if "
                   "it is not enabled already!");
  // The counter stops at nine and does not follow the fields that are no longer reported, while
  // the groups go on being counted.
  EXPECT_EQ (p.stream ().scan_data_warnings, 9u);
  EXPECT_EQ (p.stream ().scan_data_count, 3u);
}

TEST (MpegScanData, CounterAtNineSilences)
{
  LogCapture log;
  Parser p;
  // The state after the closing notice: bad fields are passed over in silence, and the group is
  // found all the same.
  p.ctx.stream.scan_data_warnings = 9;
  const Field bad = { 0, 0, 0 };
  p.parse (scan_pack (scan_user_data (bad, bad, bad, bad)));
  EXPECT_TRUE (log.messages ().empty ());
  EXPECT_NE (p.packet ().scan_data_group, nullptr);
}

TEST (MpegScanData, GroupWalk)
{
  struct Case {
    const char *name;
    Bytes user_data; // after the start code
    const char *warning;
    bool group;
  };
  // A complete group of 14 bytes with four times 00:00.00. Whether it is found shows how far the
  // walk over the groups in front of it got.
  const Bytes scan = { 0x10, 14, 0, 0x80, 0x80, 0, 0x80, 0x80, 0, 0x80, 0x80, 0, 0x80, 0x80 };
  // Each group starts with a tag and a length that includes these two bytes, and the length is the
  // step to the next one. In the first row 12 leads past tag, length and 10 bytes to the good
  // group. A tag of 0, an unknown tag or a length below 2 leaves no reliable step, so the walk
  // stops.
  const Case cases[] = {
    { "bad length, next group still read", cat ({ Bytes { 0x10, 12 }, Bytes (10, 0x80), scan }),
      "invalid user scan data length (12 != 14)", true },
    { "closed captions skipped", cat ({ Bytes { 0x11, 4, 1, 2 }, scan }), nullptr, true },
    { "unknown tag ends the walk", cat ({ Bytes { 0x42, 4, 1, 2 }, scan }),
      "unknown user data tag id 0x42 encountered", false },
    { "tag 0 ends the walk", cat ({ Bytes { 0x00, 4, 1, 2 }, scan }), nullptr, false },
    { "length below 2 ends the walk", cat ({ Bytes { 0x11, 1, 1, 2 }, scan }), nullptr, false },
  };
  for (const Case &c : cases)
    {
      LogCapture log;
      Parser p;
      p.parse (scan_pack (cat ({ start_code (0xB2), c.user_data })));
      if (c.warning)
        {
          ASSERT_EQ (log.at (VCD_LOG_WARN).size (), 1u) << c.name;
          EXPECT_EQ (log.at (VCD_LOG_WARN)[0], c.warning) << c.name;
        }
      else
        EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ()) << c.name;
      EXPECT_EQ (p.packet ().scan_data_group != nullptr, c.group) << c.name;
      EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
    }
}

TEST (MpegScanData, DebugNotes)
{
  LogCapture log;
  vcd_log_threshold = 1;
  Parser p;
  // A 0 where the first tag should be is noted, not warned about.
  p.parse (scan_pack (cat ({ start_code (0xB2), Bytes { 0x00, 0x10, 14 } })));
  EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "strange (possibly non-compliant) user_data seen..."));
  p.parse (scan_pack (cat ({ start_code (0xB2), Bytes { 0x11, 4, 1, 2 } })));
  EXPECT_TRUE (
    log.contains (VCD_LOG_DEBUG, "closed caption data seen -- not supported yet (len = 4)"));
}

TEST (MpegScanData, GroupReachingPacketEndIsIgnored)
{
  // The group must end before the packet does; cut it at every length.
  Bytes ud = scan_user_data (GOOD, GOOD, GOOD, GOOD);
  // Cuts run from the bare start code up to the whole 18 bytes. Even the complete group is ignored
  // when nothing follows it, which is why scan_pack adds a slice behind the user data.
  for (size_t cut = 4; cut <= ud.size (); cut++)
    {
      LogCapture log;
      Parser p;
      Bytes payload = cat ({ picture_header (2), Bytes (ud.begin (), ud.begin () + cut) });
      Bytes pack = cat ({ pack_header_v2 (), pes_v2 (0xE0, payload, 1.0) });
      EXPECT_EQ (p.parse (pack), (int) pack.size ());
      EXPECT_EQ (p.packet ().scan_data_group, nullptr) << cut;
      EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
    }
}

// ---- audio -------------------------------------------------------------

struct AudioCase {
  // The upper row holds the codes as written into the header, the lower one the values they should
  // be decoded to.
  unsigned layer_code, bitrate_idx, sampling, mode;
  unsigned layer, bitrate, sample_rate, mode_out;
};

class MpegAudio : public testing::TestWithParam<AudioCase> {};

TEST_P (MpegAudio, Header)
{
  const AudioCase &c = GetParam ();
  Parser p;
  // Two foreign bytes go first, so the header has to be searched for and is not just read at the
  // start of the payload.
  Bytes payload = cat (
    { Bytes { 0x12, 0x34 }, audio_header (c.layer_code, c.bitrate_idx, c.sampling, c.mode) });
  p.parse (sector (cat ({ pack_header_v1 (), pes_v1 (0xC1, payload, 1.0) })));
  const vcd_mpeg_audio_header &a = p.stream ().ahdr[1];
  EXPECT_TRUE (a.seen);
  EXPECT_TRUE (p.packet ().audio[1]);
  EXPECT_EQ (a.layer, c.layer);
  EXPECT_EQ (a.bitrate, c.bitrate);
  EXPECT_EQ (a.sample_rate, c.sample_rate);
  EXPECT_EQ (a.mode, c.mode_out);
}

// Layer codes run backwards: 3 is layer 1, 2 is layer 2, 1 is layer 3, and 0 is no layer. Modes
// come out one higher than their code, so that 0 can mean unset. A kilobit is 1024 here, and a
// code without a meaning gives 0.
INSTANTIATE_TEST_SUITE_P (Cases, MpegAudio,
                          testing::Values (AudioCase { 2, 11, 0, 0, 2, 224 * 1024, 44100, 1 },
                                           AudioCase { 3, 14, 1, 1, 1, 448 * 1024, 48000, 2 },
                                           AudioCase { 1, 9, 2, 2, 3, 128 * 1024, 32000, 3 },
                                           AudioCase { 0, 5, 3, 3, 0, 0, 0, 4 },
                                           AudioCase { 2, 15, 0, 3, 2, 0, 44100, 4 }));

TEST (MpegAudio, OnlyFirstHeaderAndOnlyMpeg1)
{
  LogCapture log;
  vcd_log_threshold = 1;
  Parser p;
  // The last argument makes this header one of another MPEG version. It is noted and does not take
  // the slot, so the proper header in the next pack is still accepted.
  p.parse (cat ({ pack_header_v1 (), pes_v1 (0xC0, audio_header (2, 11, 0, 0, 0), 1.0) }));
  EXPECT_FALSE (p.stream ().ahdr[0].seen);
  EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "non-MPEG1 audio stream header seen"));
  p.parse (cat ({ pack_header_v1 (), pes_v1 (0xC0, audio_header (2, 11, 0, 0), 1.0) }));
  EXPECT_EQ (p.stream ().ahdr[0].bitrate, 224u * 1024);
  // A lower rate in a later header changes nothing, since the stream's header has already been
  // seen.
  p.parse (cat ({ pack_header_v1 (), pes_v1 (0xC0, audio_header (2, 5, 0, 0), 1.0) }));
  EXPECT_EQ (p.stream ().ahdr[0].bitrate, 224u * 1024);

  Parser cut;
  Bytes hdr = audio_header ();
  // The header's last byte is missing, so nothing of it is taken over.
  hdr.pop_back ();
  cut.parse (cat ({ pack_header_v1 (), pes_v1 (0xC0, hdr, 1.0) }));
  EXPECT_FALSE (cut.stream ().ahdr[0].seen);
}

// ---- private stream 1 --------------------------------------------------

TEST (MpegPrivate, SubtitleChannels)
{
  struct Case {
    Bytes payload;
    int channel; // -1: none
    const char *warning;
  };
  // A first byte of 0 to 3 is itself the channel. With 0x70 the channel is in the second byte and
  // may be 0 to 3 too. When that byte is missing, nothing is found and nothing reported.
  const Case cases[] = {
    { { 0x00, 0x12 }, 0, nullptr },
    { { 0x03, 0x12 }, 3, nullptr },
    { { 0x70, 0x02 }, 2, nullptr },
    { { 0x70, 0x05 }, -1, "sub_stream_id out of range (0x05)" },
    { { 0x70 }, -1, nullptr },
    { { 0x42, 0x00 }, -1, "unknown private_data_id for private stream 1 seen (0x42)" },
    { {}, -1, nullptr },
  };
  for (const Case &c : cases)
    for (bool parse_pes : { true, false })
      {
        LogCapture log;
        Parser p;
        p.parse (cat ({ pack_header_v2 (), pes_v2 (0xBD, c.payload) }), parse_pes);
        for (int ch = 0; ch < 4; ch++)
          {
            EXPECT_EQ (p.packet ().ogt[ch], ch == c.channel);
            EXPECT_EQ (p.stream ().ogt[ch], ch == c.channel);
          }
        if (c.warning)
          EXPECT_TRUE (log.contains (VCD_LOG_WARN, c.warning));
        else
          EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
      }
}

TEST (MpegPrivate, NewChannelNotes)
{
  LogCapture log;
  vcd_log_threshold = 1;
  Parser p;
  p.parse (cat ({ pack_header_v2 (), pes_v2 (0xBD, { 0x01, 0x00 }) }));
  EXPECT_TRUE (log.contains (VCD_LOG_DEBUG,
                             "Assuming CVD-style subtitles for data_id 0x01 in private stream 1"));
  p.parse (cat ({ pack_header_v2 (), pes_v2 (0xBD, { 0x70, 0x02 }) }));
  EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "subtitles detect for channel 0x02"));
  log.clear ();
  // The note depends on what the stream has shown before, so the second packet of a channel is
  // silent.
  p.parse (cat ({ pack_header_v2 (), pes_v2 (0xBD, { 0x70, 0x02 }) }));
  EXPECT_FALSE (log.contains (VCD_LOG_DEBUG, "subtitles detect"));
}

// ---- norms ---------------------------------------------------------------

TEST (MpegNorm, Table)
{
  struct Case {
    unsigned hsize, vsize, frc;
    vcd_mpeg_norm norm;
  };
  // Size and rate have to fit together: 352x240 is NTSC at code 4 and film at code 1, but belongs
  // to no norm at code 5. A known size with the rate of another norm gives OTHER.
  const Case cases[] = {
    { 352, 240, 4, VCD_MPEG_NORM_NTSC_SIF }, { 352, 240, 5, VCD_MPEG_NORM_OTHER },
    { 352, 240, 1, VCD_MPEG_NORM_FILM_SIF }, { 352, 288, 3, VCD_MPEG_NORM_PAL_SIF },
    { 480, 576, 3, VCD_MPEG_NORM_PAL_23D1 }, { 480, 480, 4, VCD_MPEG_NORM_NTSC_23D1 },
    { 480, 480, 3, VCD_MPEG_NORM_OTHER },    { 720, 576, 3, VCD_MPEG_NORM_OTHER },
  };
  for (const Case &c : cases)
    {
      Parser p;
      p.parse (video_pack_v1 (seq_header (c.hsize, c.vsize, 1, c.frc)));
      EXPECT_EQ (vcd_mpeg_get_norm (&p.stream ().shdr[0]), c.norm) << c.hsize << "x" << c.vsize;
    }
}

// ---- robustness ----------------------------------------------------------

/* Every prefix of real packs, and random damage to them, parses without
   reading outside the buffer (run under the sanitizer build) or asserting. */
TEST (MpegRobust, PrefixesAndDamageOfRealPacks)
{
  for (const char *name : { "vcd_ntsc.mpg", "svcd_pal.mpg" })
    {
      const std::vector<unsigned char> file = read_file (test_data (name));
      ASSERT_GT (file.size (), 40u * 2324);
      // A fixed seed, so that a failure comes back with the same damage.
      std::mt19937 rng (7);
      for (unsigned pack = 0; pack < 40; pack++)
        {
          const Bytes whole (file.begin () + pack * 2324, file.begin () + (pack + 1) * 2324);
          LogCapture log;
          // One context takes all the prefixes and damaged copies of a pack, so odd state left by
          // one of them meets the next.
          Parser p;
          // Each length is tried up to 64, where the headers lie and a cut matters most, then one
          // in 37 to keep the run short.
          for (unsigned len = 0; len <= whole.size (); len += (len < 64 ? 1 : 37))
            {
              // exactly `len' bytes on the heap, so that the sanitizer sees overreads
              std::unique_ptr<uint8_t[]> prefix (new uint8_t[len ? len : 1]);
              memcpy (prefix.get (), whole.data (), len);
              const int r = vcd_mpeg_parse_packet (prefix.get (), len, true, &p.ctx);
              // A result greater than len would send the caller beyond its buffer.
              EXPECT_LE (r, (int) len);
            }
          for (int round = 0; round < 30; round++)
            {
              Bytes damaged = whole;
              // Up to eight bytes change; the same place may be hit twice.
              for (int k = 0; k < 8; k++)
                damaged[rng () % damaged.size ()] = (uint8_t) rng ();
              p.parse (damaged);
            }
          EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
        }
    }
}

TEST (MpegParseDeathTest, NullArgumentsAssert)
{
  // Both pointers are null, and the message shows that the buffer is checked first. Without a
  // capture the assertion ends the process.
  EXPECT_DEATH (vcd_mpeg_parse_packet (nullptr, 10, true, nullptr),
                "assertion failed: \\(buf != NULL\\)");
  // From here on the assertion is recorded instead, and the function returns 0.
  LogCapture log;
  VcdMpegParseCtx ctx;
  memset (&ctx, 0, sizeof (ctx));
  EXPECT_EQ (vcd_mpeg_parse_packet (nullptr, 10, true, &ctx), 0);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(buf != NULL)"));
}

} // namespace
/* ---- whole-scenario checks ---- */

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include <cdio/ds.h>

#include "bitvec.h"
#include "logging.h"
#include "mpeg.h"
#include "mpeg_stream.h"
#include "support.h"

#include "fixtures/packs.h"

namespace scenario {

/* One parse context fed with a run of awkward buffers, as a caller walking a
   damaged stream would. */
TEST (BlindScenarioParser, AwkwardBuffersInOneContext)
{
  // Its PTS of 45000 ticks is 0.5 s, the smallest of the run and so the minimum checked at the
  // end. It is also the one source of the audio header.
  const Bytes audio_pack = join (
    { mpeg2_pack_header (5, 0, 6972),
      pes (0xC0, pes2_header (45000), join ({ Bytes { 0xff, 0xfd, 0xb4, 0x40 }, FILLER })) });
  // The packet count is the total after the step, not the number added, so a refused buffer
  // repeats the count before it.
  struct Step {
    const char *what;
    Bytes buf;
    bool parse_pes;
    int result;
    unsigned packets;
    vcd_mpeg_packet_type type;
    std::vector<std::string> warnings;
  };
  const std::string expected = "mpeg scan: pack header code (0x000001ba) expected, but ";
  // The order is part of the test. The guesses at other formats need a context without a good
  // pack, the version complaints need one that already is MPEG-2, and the counts run through. The
  // first good pack has the largest clock that fits, 33 bits set and an extension of 299.
  const Step steps[] = {
    { "elementary video",
      join ({ sequence_header (352, 240, 1, 4, 2875, 20, true), FILLER }),
      true,
      0,
      0,
      VCD_MPEG_PACKET_INVALID,
      { expected + "0x000001b3 found (buflen = 20)",
        "...this looks like a elementary video stream but a multiplexed program stream was "
        "required." } },
    { "elementary audio",
      join ({ Bytes { 0xff, 0xfd, 0xb0, 0xc0 }, FILLER }),
      true,
      0,
      0,
      VCD_MPEG_PACKET_INVALID,
      { expected + "0xfffdb0c0 found (buflen = 12)",
        "...this looks like a elementary audio stream but a multiplexed program stream was "
        "required." } },
    { "riff",
      Bytes { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' ' },
      true,
      0,
      0,
      VCD_MPEG_PACKET_INVALID,
      { expected + "0x52494646 found (buflen = 12)",
        "...this looks like a RIFF header but a plain multiplexed program stream was required." } },
    { "mpeg-2 pack with stuffing",
      fill (join ({ mpeg2_pack_header (0x1ffffffffull, 299, 6972, 3),
                    pes (0xE0, pes2_header (90000), join ({ picture_header (2), FILLER })) })),
      true,
      2324,
      1,
      VCD_MPEG_PACKET_VIDEO,
      {} },
    { "two packs in one buffer",
      join ({ audio_pack, fill (mpeg2_pack_header (6, 0, 6972)) }),
      true,
      int (audio_pack.size ()),
      2,
      VCD_MPEG_PACKET_AUDIO,
      {} },
    { "program end instead of pack",
      Bytes { 0, 0, 1, 0xb9, 0, 0, 0, 0, 0, 0, 0, 0 },
      true,
      0,
      2,
      VCD_MPEG_PACKET_INVALID,
      { expected + "0x000001b9 found (buflen = 12)",
        "...PEM (program end marker) found instead of pack header; should be in last 4 bytes "
        "of pack" } },
    { "mpeg-1 pack in mpeg-2 stream",
      fill (join ({ mpeg1_pack_header (7, 3528),
                    pes (0xE0, pes1_header (180000), join ({ picture_header (3), FILLER })) })),
      true,
      2324,
      3,
      VCD_MPEG_PACKET_VIDEO,
      { "mixed mpeg versions?",
        "pack header mpeg version does not match pes header mpeg version" } },
    { "lone 0xff in an mpeg-1 pes header",
      fill (join ({ mpeg2_pack_header (8, 0, 6972), pes (0xE0, Bytes { 0xff }, Bytes {}) })),
      true,
      2324,
      4,
      VCD_MPEG_PACKET_VIDEO,
      { "Unexpected stuffing byte noticed in ISO11172 PES header!",
        "pack header mpeg version does not match pes header mpeg version" } },
    { "packet past the buffer",
      join (
        { mpeg2_pack_header (9, 0, 6972), start_code (0xE0), Bytes { 0, 10 }, Bytes (9, 0xaa) }),
      true,
      0,
      4,
      VCD_MPEG_PACKET_INVALID,
      { "packet length beyond buffer (pos = 20 + size = 10 > buflen = 29) -- stream may be "
        "truncated or packet length > 2324 bytes!" } },
    { "unknown pack version",
      join ({ start_code (0xBA), padding_packet (30) }),
      true,
      34,
      5,
      VCD_MPEG_PACKET_EMPTY,
      { "packet not recognized as either version 1 or 2 (0) -- assuming v1" } },
    { "zero sector", Bytes (2324, 0), true, 2324, 6, VCD_MPEG_PACKET_ZERO, {} },
    { "subtitle without pes analysis",
      fill (join ({ mpeg2_pack_header (10, 0, 6972),
                    pes (0xBD, pes2_header (-1), join ({ Bytes { 0x70, 0x01 }, FILLER })) })),
      false,
      2324,
      7,
      VCD_MPEG_PACKET_OGT,
      {} },
  };
  VcdMpegParseCtx ctx;
  memset (&ctx, 0, sizeof ctx);
  for (const Step &s : steps)
    {
      SCOPED_TRACE (s.what);
      // A new capture for each step, so the messages compared belong to that step alone.
      LogCapture log;
      EXPECT_EQ (vcd_mpeg_parse_packet (s.buf.data (), unsigned (s.buf.size ()), s.parse_pes, &ctx),
                 s.result);
      EXPECT_EQ (ctx.stream.packets, s.packets);
      // Compares the whole list, so an additional message or another order fails as well.
      EXPECT_EQ (log.at (VCD_LOG_WARN), s.warnings);
      EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());
      EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
      // After a refusal the packet part describes no pack, so its type is not looked at; the type
      // in those rows has no effect.
      if (s.result != 0)
        {
          EXPECT_EQ (vcd_mpeg_packet_get_type (&ctx.packet), s.type);
        }
      // The additional checks hang on the label of the step. Whoever renames a step has to change
      // it here too, or they are skipped without notice.
      if (std::string (s.what) == "mpeg-2 pack with stuffing")
        {
          EXPECT_EQ (ctx.packet.scr, 0x1ffffffffull * 300 + 299);
          EXPECT_EQ (ctx.packet.muxrate, 6972 * 400);
          EXPECT_TRUE (ctx.packet.has_pts);
          EXPECT_DOUBLE_EQ (ctx.packet.pts, 1.0);
          EXPECT_EQ (ctx.stream.version, 2);
        }
      if (std::string (s.what) == "unknown pack version")
        {
          // The steps before had a clock and a rate, so zeros here show that the packet part is
          // cleared for each call.
          EXPECT_EQ (ctx.packet.scr, 0u);
          EXPECT_EQ (ctx.packet.muxrate, 0);
          EXPECT_TRUE (ctx.packet.padding);
        }
      if (std::string (s.what) == "subtitle without pes analysis")
        {
          EXPECT_TRUE (ctx.packet.ogt[1]);
          EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "subtitles detect for channel 0x01"));
        }
    }
  // The MPEG-1 pack in between did not change the version, and its rate of 3528 units did not
  // remain either. Its PTS of 180000 ticks, however, is the maximum of 2 s.
  EXPECT_EQ (ctx.stream.version, 2);
  EXPECT_TRUE (ctx.stream.seen_pts);
  EXPECT_DOUBLE_EQ (ctx.stream.min_pts, 0.5);
  EXPECT_DOUBLE_EQ (ctx.stream.max_pts, 2.0);
  EXPECT_TRUE (ctx.stream.ogt[1]);
  EXPECT_TRUE (ctx.stream.ahdr[0].seen);
  EXPECT_EQ (ctx.stream.ahdr[0].sample_rate, 48000u);
  EXPECT_EQ (ctx.stream.muxrate, 6972 * 400);
}

/* One video or audio packet per case, parsed in a fresh MPEG-2 context. */
TEST (BlindScenarioParser, ElementaryStreamAnalysisCases)
{
  const Bytes seq = sequence_header (352, 240, 1, 4, 2875, 20, true);
  // Tag 0x10 and length 14, then no offset, 00:00.03, 00:00.00 and 00:00.06, with the top bits set
  // where they are required.
  const Bytes group = { 0x10, 14,   0xff, 0xff, 0xff, 0x00, 0x80,
                        0x83, 0x00, 0x80, 0x80, 0x00, 0x80, 0x86 };
  struct Case {
    const char *what;
    uint8_t id;
    // In 90 kHz ticks; a negative value leaves the PTS out, which shortens the PES header by 5
    // bytes.
    long pts;
    Bytes payload;
    double last_aps_pts; /* stream state before the packet */
    vcd_aps_type aps;
    bool gop;
    int group_at; /* offset of the scan group in the payload, or -1 */
    std::vector<std::string> warnings;
    std::string debug; /* a debug message that must appear, if any */
  };
  const Case cases[] = {
    { "I alone",
      0xE0,
      90000,
      join ({ picture_header (1), FILLER }),
      0,
      VCD_APS_I,
      false,
      -1,
      {},
      "" },
    { "I then GOP",
      0xE0,
      90000,
      join ({ picture_header (1), gop_header (0, 0, 1, 0), FILLER }),
      0,
      VCD_APS_I,
      true,
      -1,
      {},
      "" },
    { "GOP and I without PTS",
      0xE0,
      -1,
      join ({ gop_header (0, 0, 1, 0), picture_header (1), FILLER }),
      0,
      VCD_APS_NONE,
      true,
      -1,
      {},
      "" },
    { "P picture only",
      0xE0,
      90000,
      join ({ seq, gop_header (0, 0, 1, 0), picture_header (2) }),
      0,
      VCD_APS_NONE,
      true,
      -1,
      {},
      "" },
    { "same PTS as last access point",
      0xE0,
      90000,
      join ({ seq, gop_header (0, 0, 1, 0), picture_header (1) }),
      1.0,
      VCD_APS_ALIGNED_SEQ_GOP_I,
      true,
      -1,
      {},
      "" },
    { "earlier PTS than last access point",
      0xE0,
      85500,
      join ({ seq, gop_header (0, 0, 1, 0), picture_header (1) }),
      1.0,
      VCD_APS_NONE,
      true,
      -1,
      { "APS' pts seems out of order (actual pts 0.950000, last seen pts 1.000000) -- ignoring "
        "this aps" },
      "" },
    { "closed caption group before scan group",
      0xE0,
      -1,
      join (
        { picture_header (2), start_code (0xB2), Bytes { 0x11, 6, 1, 2, 3, 4 }, group, FILLER }),
      0,
      VCD_APS_NONE,
      false,
      8 + 4 + 6,
      {},
      "closed caption data seen -- not supported yet (len = 6)" },
    { "scan group ending with the packet",
      0xE0,
      -1,
      join ({ picture_header (2), start_code (0xB2), group }),
      0,
      VCD_APS_NONE,
      false,
      -1,
      {},
      "" },
    { "user data starting with zero",
      0xE0,
      -1,
      join ({ picture_header (2), start_code (0xB2), Bytes { 0x00, 0x10, 14 }, FILLER }),
      0,
      VCD_APS_NONE,
      false,
      -1,
      {},
      "strange (possibly non-compliant) user_data seen..." },
    { "GOP header cut off",
      0xE0,
      90000,
      join ({ picture_header (1), start_code (0xB8), Bytes { 0x00, 0x08, 0x00 } }),
      0,
      VCD_APS_I,
      false,
      -1,
      {},
      "" },
    { "non-MPEG-1 audio",
      0xC0,
      90000,
      join ({ Bytes { 0xff, 0xf5, 0xb0, 0xc0 }, FILLER }),
      0,
      VCD_APS_NONE,
      false,
      -1,
      {},
      "non-MPEG1 audio stream header seen" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      VcdMpegParseCtx ctx;
      memset (&ctx, 0, sizeof ctx);
      // Pretends that an access point was seen before, so the order rule can be tested with a
      // single packet.
      ctx.stream.shdr[0].last_aps_pts = c.last_aps_pts;
      const Bytes header = mpeg2_pack_header (1, 0, 6972);
      const Bytes packet = pes (c.id, pes2_header (c.pts), c.payload);
      const Bytes buf = join ({ header, packet });
      LogCapture log;
      ASSERT_EQ (vcd_mpeg_parse_packet (buf.data (), unsigned (buf.size ()), true, &ctx),
                 int (buf.size ()));
      EXPECT_EQ (ctx.packet.aps, c.aps);
      EXPECT_EQ (ctx.packet.gop_present, c.gop);
      // Start code and length take 6 bytes, then come 3 fixed header bytes and 5 more for a PTS.
      // This has to match what pes and pes2_header write, or the address compared below is off.
      const size_t payload_at = header.size () + 6 + (c.pts < 0 ? 3 : 8);
      if (c.group_at < 0)
        {
          EXPECT_EQ (ctx.packet.scan_data_group, nullptr);
        }
      else
        {
          // Compares addresses: the group must be the very place in the buffer. In the caption row
          // it is 8 bytes of picture header, 4 of start code and 6 of captions into the payload.
          EXPECT_EQ (ctx.packet.scan_data_group, buf.data () + payload_at + c.group_at);
        }
      EXPECT_EQ (ctx.stream.scan_data_count, c.group_at < 0 ? 0u : 1u);
      EXPECT_EQ (log.at (VCD_LOG_WARN), c.warnings);
      if (!c.debug.empty ())
        {
          EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, c.debug));
        }
      EXPECT_FALSE (ctx.stream.ahdr[0].seen);
      // An accepted access point becomes the one that later ones are compared with.
      if (c.aps != VCD_APS_NONE)
        {
          EXPECT_DOUBLE_EQ (ctx.stream.shdr[0].last_aps_pts, c.pts / 90000.0);
        }
    }
}

TEST (BlindScenarioParser, NormsFromParsedSequenceHeaders)
{
  struct Case {
    unsigned h, v, rate_code;
    vcd_mpeg_norm norm;
  };
  const Case cases[] = {
    { 352, 240, 4, VCD_MPEG_NORM_NTSC_SIF },  { 352, 240, 5, VCD_MPEG_NORM_OTHER },
    { 352, 240, 1, VCD_MPEG_NORM_FILM_SIF },  { 352, 288, 3, VCD_MPEG_NORM_PAL_SIF },
    { 480, 480, 4, VCD_MPEG_NORM_NTSC_23D1 }, { 480, 576, 3, VCD_MPEG_NORM_PAL_23D1 },
    { 352, 288, 4, VCD_MPEG_NORM_OTHER },     { 480, 576, 9, VCD_MPEG_NORM_OTHER },
  };
  // Indexed by the rate code. Codes 0 and 9 have no rate and give 0.0, which fits no norm, so
  // 480x576 with code 9 is OTHER.
  const double rates[] = { 0.0,  24000.0 / 1001, 24.0,           25.0, 30000.0 / 1001,
                           30.0, 50.0,           60000.0 / 1001, 60.0, 0.0 };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (testing::Message () << c.h << "x" << c.v << " code " << c.rate_code);
      VcdMpegParseCtx ctx;
      memset (&ctx, 0, sizeof ctx);
      const Bytes buf = join (
        { mpeg1_pack_header (1, 3528),
          pes (0xE1, pes1_header (-1),
               join ({ sequence_header (c.h, c.v, 12, c.rate_code, 3000, 40, false), FILLER })) });
      ASSERT_EQ (vcd_mpeg_parse_packet (buf.data (), unsigned (buf.size ()), true, &ctx),
                 int (buf.size ()));
      EXPECT_TRUE (ctx.packet.video[1]);
      const vcd_mpeg_video_header &v = ctx.stream.shdr[1];
      ASSERT_TRUE (v.seen);
      EXPECT_EQ (v.hsize, c.h);
      EXPECT_EQ (v.vsize, c.v);
      EXPECT_DOUBLE_EQ (v.aspect_ratio, 1.125);
      EXPECT_EQ (v.frame_rate, rates[c.rate_code]);
      // 3000 units of 400 bits per second.
      EXPECT_EQ (v.bitrate, 1200000u);
      EXPECT_EQ (v.vbv_size, 40u * 16384);
      EXPECT_EQ (vcd_mpeg_get_norm (&v), c.norm);
    }
}

TEST (BlindScenarioParser, BitReaderAndPreconditions)
{
  const uint8_t b[] = { 0x12, 0x34, 0x56, 0x78, 0x9a };
  struct Case {
    unsigned offset, bits;
    uint32_t value;
  };
  // Offsets count from the top bit of the first byte. At offset 4, 32 bits reach into the fifth
  // byte and give 0x23456789. At offset 3 the 5 bits 10010 are left of 0x12, which is 0x12 again.
  // The last byte ends in 10, hence 1 at offset 38 and 0 at 39.
  const Case cases[] = { { 0, 32, 0x12345678u }, { 4, 32, 0x23456789u },
                         { 3, 5, 0x12u },        { 12, 12, 0x456u },
                         { 8, 16, 0x3456u },     { 39, 1, 0u },
                         { 38, 1, 1u },          { 0, 1, 0u } };
  for (const Case &c : cases)
    EXPECT_EQ (vcd_bitvec_peek_bits (b, c.offset, c.bits), c.value) << c.offset << "+" << c.bits;

  LogCapture log;
  // Looks for a recorded assertion by its module at the start and its function and expression at
  // the end. The line number between them is left open, so moving code does not break the test.
  // The size is compared first, because the subtraction behind it is unsigned.
  auto asserted = [&] (const std::string &module, const std::string &func,
                       const std::string &expr) {
    const std::string tail = " (" + func + "): assertion failed: (" + expr + ")";
    for (const std::string &m : log.at (VCD_LOG_ASSERT))
      if (m.rfind ("file " + module + ": line ", 0) == 0 && m.size () > tail.size ()
          && m.compare (m.size () - tail.size (), tail.size (), tail) == 0)
        return true;
    return false;
  };
  vcd_bitvec_peek_bits (b, 0, 0);
  EXPECT_TRUE (asserted ("bitvec", "vcd_bitvec_peek_bits", "bits > 0 && bits <= 32"));
  // Without this the message of the first call would also satisfy the second check.
  log.clear ();
  vcd_bitvec_peek_bits (b, 0, 33);
  EXPECT_TRUE (asserted ("bitvec", "vcd_bitvec_peek_bits", "bits > 0 && bits <= 32"));

  VcdMpegParseCtx ctx;
  memset (&ctx, 0, sizeof ctx);
  // Each of the two pointers is missing once, with the other one valid, so each check is shown to
  // work by itself.
  EXPECT_EQ (vcd_mpeg_parse_packet (NULL, 12, true, &ctx), 0);
  EXPECT_TRUE (asserted ("mpeg", "vcd_mpeg_parse_packet", "buf != NULL"));
  EXPECT_EQ (vcd_mpeg_parse_packet (b, sizeof b, true, NULL), 0);
  EXPECT_TRUE (asserted ("mpeg", "vcd_mpeg_parse_packet", "ctx != NULL"));
}

} // namespace scenario
