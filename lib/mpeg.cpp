/* The pack parser: pack and system headers, PES packets and their headers,
   and the elementary-stream analysis behind them (sequence, GOP and picture
   headers, access points, audio frame headers, scan-information user data,
   subtitle channels).  Works in place on the caller's buffer. */
#include "mpeg.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <cstdlib>

#include "bitvec.h"
#include "logging.h"

namespace {

// Indexed by the four-bit code of the sequence header, so sixteen entries cover every value
// without a range check. Codes 0 and 15 give 0.0.
constexpr double aspect_ratios[16] = {
  0.0, 1.0, 0.6735, 0.7031, 0.7615, 0.8055, 0.8437, 0.8935,
  0.9375, 0.9815, 1.0255, 1.0695, 1.125, 1.1575, 1.2015, 0.0
};

// Also indexed by a four-bit code, with 0.0 for the codes that have no rate. norm_table takes its
// rates from here, which lets vcd_mpeg_get_norm compare them exactly.
constexpr double frame_rates[16] = {
  0.0, 24000.0 / 1001.0, 24.0, 25.0, 30000.0 / 1001.0, 30.0, 50.0,
  60000.0 / 1001.0, 60.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0
};

/* kbit/s by layer (rows for layers I, II, III, then layer value 0) and index. */
constexpr unsigned audio_bitrates[4][16] = {
  { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0 },
  { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0 },
  { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 },
  { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }
};

// Indexed by a two-bit field; the fourth value has no rate and gives 0.
constexpr unsigned audio_sample_rates[4] = { 44100, 48000, 32000, 0 };

// Size and rate are both needed to tell norms apart: 352x240 occurs twice in the table, once with
// 24000/1001 and once with 30000/1001 pictures a second.
struct norm_row {
  vcd_mpeg_norm norm;
  unsigned hsize;
  unsigned vsize;
  double frame_rate;
};

/* Searched in this order; the first match wins. */
constexpr norm_row norm_table[] = {
  { VCD_MPEG_NORM_FILM_SIF, 352, 240, frame_rates[1] },
  { VCD_MPEG_NORM_PAL_SIF, 352, 288, frame_rates[3] },
  { VCD_MPEG_NORM_NTSC_SIF, 352, 240, frame_rates[4] },
  { VCD_MPEG_NORM_PAL_23D1, 480, 576, frame_rates[3] },
  { VCD_MPEG_NORM_NTSC_23D1, 480, 480, frame_rates[4] },
};

template <class T> constexpr bool IN (T x, long low, long high)
{
  return (long) x >= low && (long) x <= high;
}

/* PTS and SCR count 90 kHz ticks modulo 2^33 (ISO/IEC 11172-1 2.4.4.2,
   ISO/IEC 13818-1 2.4.3.7). */
constexpr uint64_t TS_MODULUS = 1ULL << 33;
constexpr double TS_TICKS_PER_SECOND = 90000.0;

/* A PTS is taken as corrupt when it lies further than this from its pack's
   SCR (a decoder buffers about a second of data) ... */
constexpr double MAX_PTS_SCR_DEPARTURE = 5.0; /* seconds */
/* ... and further than this outside the range of the stream's PTS so far:
   either clock alone may jump in remuxed or synthetic streams. */
constexpr double MAX_PTS_RANGE_DEPARTURE = 60.0; /* seconds */

/* The clock of the pack being walked, for the PES headers inside it. */
struct PackClock {
  // Stays false when the pack header could not be read; take_pts then has no clock to hold a PTS
  // against and accepts it.
  bool has_scr = false;
  uint64_t scr_base = 0;   /* 90 kHz ticks */
  bool reported = false;   /* a departing PTS of this pack was reported */
};

/* a - b on the 33-bit circle, in (-2^32, 2^32]. */
int64_t ts_distance (uint64_t a, uint64_t b)
{
  // The mask reduces modulo 2^33, which works because the modulus is a power of two. With a = 5
  // and b = 2^33 - 5 the result is 10, and with the two swapped it is -10.
  int64_t d = (int64_t) ((a - b) & (TS_MODULUS - 1));
  if (d > (int64_t) (TS_MODULUS / 2))
    d -= (int64_t) TS_MODULUS;
  return d;
}

/* The 33-bit `pts' counted on from the stream's latest PTS, so that a stream
   crossing the wrap keeps rising; the first PTS is taken as it is. */
int64_t unwrap_pts (uint64_t pts, const vcd_mpeg_stream_info &stream)
{
  if (!stream.seen_pts)
    return (int64_t) pts;
  // The maximum is kept in seconds, so it is rounded back to whole ticks first. If the latest is
  // 2^33 - 90 and the new PTS is 90, the distance is 180 and the result 2^33 + 90. A PTS a little
  // before the latest gives a smaller value.
  const int64_t latest = llround (stream.max_pts * TS_TICKS_PER_SECOND);
  return latest + ts_distance (pts, (uint64_t) latest & (TS_MODULUS - 1));
}

constexpr uint32_t PACK_START_CODE = 0x000001BA;
constexpr uint32_t SYSTEM_HEADER_CODE = 0x000001BB;
constexpr uint32_t PRIVATE_1_CODE = 0x000001BD;
constexpr uint32_t PADDING_CODE = 0x000001BE;
constexpr uint32_t PROGRAM_END_CODE = 0x000001B9;
constexpr uint32_t SEQUENCE_HEADER_CODE = 0x000001B3;

inline uint32_t be32 (const uint8_t *p)
{
  return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | p[3];
}

// A missing marker bit is only logged for debugging and parsing goes on. The caller must have made
// sure that the bit lies inside the buffer.
inline void check_marker (const uint8_t *buf, unsigned bitpos)
{
  if (!vcd_bitvec_peek_bit (buf, bitpos))
    vcd_log_debug ("mpeg: some marker is not set...");
}

/* Fixed bit patterns in PES headers: corrupt input can break them, so they
   are reported and parsing goes on with what is there. */
void pes_check_failed (const char expr[])
{
  vcd_log_warn ("mpeg: unexpected bit pattern in PES header (%s)", expr);
}

// The condition's own text goes into the warning. The do-while makes the macro a single statement,
// so it can stand in an unbraced if.
#define pes_check(expr) \
  do { if (!(expr)) pes_check_failed (#expr); } while (0)

// Only sets flags, which add up over a whole pack. It is called for packets found and also for the
// streams a system header lists, so a flag does not prove that the pack carries data of that
// stream. Other ids are ignored.
void classify_stream_id (uint8_t streamid, vcd_mpeg_packet_info *packet)
{
  switch (streamid)
    {
    case 0xBB: packet->system_header = true; break;
    case 0xBE: packet->padding = true; break;
    case 0xC0: case 0xC1: case 0xC2: packet->audio[streamid - 0xC0] = true; break;
    case 0xE0: case 0xE1: case 0xE2: packet->video[streamid - 0xE0] = true; break;
    default: break;
    }
}

// Maps 0xE0 to 0xE2 onto the three video slots. The dispatcher passes no other ids; -1 covers an
// assertion handler that returns, and the caller checks for it.
int _vid_streamid_idx (uint8_t streamid)
{
  if (streamid >= 0xE0 && streamid <= 0xE2)
    return streamid - 0xE0;
  vcd_assert_not_reached ();
  return -1;
}

int _aud_streamid_idx (uint8_t streamid)
{
  if (streamid >= 0xC0 && streamid <= 0xC2)
    return streamid - 0xC0;
  vcd_assert_not_reached ();
  return -1;
}

/* Field `bits' wide at `bitpos' lies within `len' bytes. */
inline bool bits_within (unsigned bitpos, unsigned bits, unsigned len)
{
  return bitpos + bits <= (len << 3);
}

// The buffer starts after the length field. Six bytes of fixed fields come first, then three-byte
// stream entries, each beginning with a set bit.
void _analyze_system_header (const uint8_t *buf, unsigned len, VcdMpegParseCtx *state)
{
  if (bits_within (0, 1, len)) check_marker (buf, 0);
  if (bits_within (23, 1, len)) check_marker (buf, 23);
  if (bits_within (34, 1, len)) check_marker (buf, 34);

  unsigned bitpos = 48;
  // Ends at the first entry whose top bit is clear, or when fewer than three bytes are left.
  while (bits_within (bitpos, 24, len) && vcd_bitvec_peek_bit (buf, bitpos))
    {
      classify_stream_id ((uint8_t) vcd_bitvec_peek_bits (buf, bitpos, 8), &state->packet);
      bitpos += 24;
    }

  vcd_assert (bitpos <= (len << 3));
}

// Reads 40 bits without a length check, so callers test bits_within first. From bit 24 the value
// parts are at bits 28-30, 32-46 and 48-62, with markers at 31, 47 and 63. A middle part of 1 with
// the others 0 gives 32768.
uint64_t read_timestamp (const uint8_t *buf, unsigned pos2)
{
  /* pos2 is at the 4-bit prefix; 3 + 15 + 15 bits with markers between. */
  uint64_t ts = (uint64_t) vcd_bitvec_peek_bits (buf, pos2 + 4, 3) << 30;
  check_marker (buf, pos2 + 7);
  ts |= (uint64_t) vcd_bitvec_peek_bits (buf, pos2 + 8, 15) << 15;
  check_marker (buf, pos2 + 23);
  ts |= vcd_bitvec_peek_bits (buf, pos2 + 24, 15);
  check_marker (buf, pos2 + 39);
  return ts;
}

/* At most eight reports per stream, then a notice, like the scan data. */
void report_corrupt_pts (uint64_t pts, const PackClock *clock, vcd_mpeg_stream_info *stream)
{
  // The counter stands at 0 to 7 for the eight reports, at 8 for the closing notice and at 9 for
  // silence.
  if (stream->pts_warnings > 8)
    return;
  if (stream->pts_warnings == 8)
    {
      vcd_log_warn ("mpeg: from now on, pts departing from the stream's clock will not be "
                    "reported anymore");
      stream->pts_warnings = 9;
      return;
    }
  vcd_log_warn ("pts %f of packet #%u departs from its scr %f and from the stream's "
                "pts range [%f, %f] -- ignoring this pts",
                (double) pts / TS_TICKS_PER_SECOND, stream->packets - 1,
                (double) clock->scr_base / TS_TICKS_PER_SECOND,
                stream->min_pts, stream->max_pts);
  stream->pts_warnings++;
}

/* Takes a PTS into the packet and the stream's range, unless it departs
   from both its pack's SCR and the stream's range so far: such a PTS is
   reported once per pack and ignored, so that it moves neither the playing
   time nor an access point.  The first PTS has no range to be judged by. */
void take_pts (uint64_t pts, PackClock *clock, VcdMpegParseCtx *state)
{
  vcd_mpeg_stream_info *stream = &state->stream;
  // Worked out before the range is changed, because unwrapping starts from the stream's current
  // maximum.
  const double unwrapped = (double) unwrap_pts (pts, *stream) / TS_TICKS_PER_SECOND;
  // Five seconds are 450000 ticks.
  const int64_t max_departure = (int64_t) (MAX_PTS_SCR_DEPARTURE * TS_TICKS_PER_SECOND);

  const bool off_clock = clock->has_scr
                         && std::abs (ts_distance (pts, clock->scr_base)) > max_departure;
  // With a range of 10 to 20 seconds so far, anything from -50 to 80 is within reach. Each
  // accepted PTS can widen the range for the next.
  const bool off_range = stream->seen_pts
                         && (unwrapped < stream->min_pts - MAX_PTS_RANGE_DEPARTURE
                             || unwrapped > stream->max_pts + MAX_PTS_RANGE_DEPARTURE);
  // Both tests must fail, so a stream whose SCR jumps while its PTS run on is still accepted, and
  // so is one whose PTS jump along with the SCR.
  if (off_clock && off_range)
    {
      if (!clock->reported)
        report_corrupt_pts (pts, clock, stream);
      clock->reported = true;
      return;
    }

  const double seconds = unwrapped;
  if (stream->seen_pts)
    {
      // The minimum has to be checked as well, since pictures sent out of display order can bring
      // a PTS below the first one.
      if (seconds > stream->max_pts)
        stream->max_pts = seconds;
      if (seconds < stream->min_pts)
        stream->min_pts = seconds;
    }
  else
    {
      stream->min_pts = stream->max_pts = seconds;
      stream->seen_pts = true;
    }
  // The access point analysis reads these two fields, so a packet's header has to be analysed
  // before its video payload. A later PTS in the same pack replaces this one.
  state->packet.has_pts = true;
  state->packet.pts = seconds;
}

/* Bytes from the packet data start to the first payload byte.  A header cut
   off by the end of the packet yields `len': no payload, no PTS. */
unsigned _analyze_pes_header (const uint8_t *buf, unsigned len, PackClock *clock,
                              VcdMpegParseCtx *state)
{
  bool have_pts = false;
  uint64_t pts = 0;
  int pes_version;
  unsigned result;

  // A leading bit pair of 10 marks the MPEG-2 header. An MPEG-1 header starts with stuffing, a 01
  // pair, or a nibble of 0, 2 or 3, so the two cannot be confused.
  if (len >= 1 && vcd_bitvec_peek_bits (buf, 0, 2) == 2)
    {
      pes_version = 2;
      if (len < 3)
        return len;
      const unsigned pts_dts_flags = vcd_bitvec_peek_bits (buf, 8, 2);
      // The third byte counts the header bytes after it: a value of 5 puts the payload at offset
      // 8. The result may lie beyond the packet; the payload scans then find nothing and
      // analyze_private_1 returns.
      result = buf[2] + 3u;
      unsigned pos2 = 24;

      switch (pts_dts_flags)
        {
        case 2:
          // If the five timestamp bytes do not fit, the PTS is left out but the payload offset
          // still holds.
          if (!bits_within (pos2, 40, len))
            break;
          pes_check (vcd_bitvec_peek_bits (buf, pos2, 4) == 2);
          pts = read_timestamp (buf, pos2);
          have_pts = true;
          break;
        case 3:
          if (!bits_within (pos2, 80, len))
            break;
          pes_check (vcd_bitvec_peek_bits (buf, pos2, 4) == 3);
          pts = read_timestamp (buf, pos2);
          have_pts = true;
          pos2 += 40;
          pes_check (vcd_bitvec_peek_bits (buf, pos2, 4) == 1);
          (void) read_timestamp (buf, pos2); /* DTS: checked, not kept */
          break;
        default:
          break;
        }
    }
  else
    {
      pes_version = 1;
      unsigned pos = 0;
      // Skips stuffing but stops at the last byte, so there is still a byte to look at when the
      // whole packet is 0xFF.
      while (pos + 1 < len && buf[pos] == 0xFF)
        pos++;

      unsigned pos2 = pos << 3;
      // A 01 pair introduces a two-byte buffer size field, which is skipped.
      if (bits_within (pos2, 2, len) && vcd_bitvec_peek_bits (buf, pos2, 2) == 1)
        pos2 += 16;

      if (!bits_within (pos2, 8, len))
        return len;

      // The nibble tells what follows: 2 a PTS in five bytes, 3 a PTS and a DTS in ten, 0 the
      // single byte 0x0F for no timestamp.
      switch (vcd_bitvec_peek_bits (buf, pos2, 4))
        {
        case 0x2:
          if (!bits_within (pos2, 40, len))
            return len;
          pts = read_timestamp (buf, pos2);
          have_pts = true;
          pos2 += 40;
          break;
        case 0x3:
          if (!bits_within (pos2, 80, len))
            return len;
          pts = read_timestamp (buf, pos2);
          have_pts = true;
          pos2 += 40;
          pes_check (vcd_bitvec_peek_bits (buf, pos2, 4) == 1);
          (void) read_timestamp (buf, pos2);
          pos2 += 40;
          break;
        case 0x0:
          pes_check (vcd_bitvec_peek_bits (buf, pos2, 8) == 0x0f);
          pos2 += 8;
          break;
        // Reached when stuffing ran to the last byte, or when 0xFF follows the buffer size field.
        case 0xF:
          pes_check (vcd_bitvec_peek_bits (buf, pos2, 8) == 0xff);
          vcd_log_warn ("Unexpected stuffing byte noticed in ISO11172 PES header!");
          pos2 += 8;
          break;
        default:
          /* Fatal under the built-in handler; otherwise the payload is taken
             to start at the byte that broke the header. */
          vcd_log_error ("Error in ISO11172 PES header");
          break;
        }
      // Every step above moves by whole bytes, so the division loses nothing.
      result = pos2 >> 3;
    }

  if (have_pts)
    take_pts (pts, clock, state);

  // A mismatch is only reported; the layout chosen from the packet's own bits stands.
  if (pes_version != state->stream.version)
    vcd_log_warn ("pack header mpeg version does not match pes header mpeg version");

  return result;
}

/* Checks one offset field of a scan-information group. */
void check_scan_field (const uint8_t *field, const char name[], VcdMpegParseCtx *state)
{
  // One counter for the whole stream, shared by all four fields of every group.
  unsigned &warnings = state->stream.scan_data_warnings;
  if (warnings > 8)
    return;
  if (warnings == 8)
    {
      vcd_log_warn ("mpeg user scan data: from now on, scan information data errors will not "
                    "be reported anymore---consider enabling the 'update scan offsets' "
                    "option, if it is not enabled already!");
      warnings = 9;
      return;
    }

  const uint8_t m = field[0], s = field[1], f = field[2];
  // Three 0xFF bytes are accepted as they are; they would not pass as BCD digits.
  if (m == 0xFF && s == 0xFF && f == 0xFF)
    return;

  char text[16];
  // The top bit of the second and frame bytes must be set; it is not part of the number and is
  // masked off below.
  if (!(s & 0x80) || !(f & 0x80))
    {
      snprintf (text, sizeof (text), "%.2x:%.2x.%.2x", m, s, f);
      vcd_log_warn ("mpeg user scan data: msb of second or frame field not set for '%s': [%s]",
                    name, text);
      warnings++;
      return;
    }

  // Each nibble is one decimal digit. The bytes 12 95 A4 (hex) become 12:15.24 after masking, and
  // all six digits are at most 9. Minutes have no flag bit and are checked unmasked.
  const uint8_t s7 = s & 0x7f, f7 = f & 0x7f;
  if ((m >> 4) > 9 || (m & 0xf) > 9 || (s7 >> 4) > 9 || (s7 & 0xf) > 9
      || (f7 >> 4) > 9 || (f7 & 0xf) > 9)
    {
      snprintf (text, sizeof (text), "%.2x:%.2x.%.2x", m, s7, f7);
      vcd_log_warn ("mpeg user scan data: one or more BCD fields out of range for '%s': [%s]",
                    name, text);
      warnings++;
    }
}

// The length includes these two header bytes, so the next group starts at pos + len. A scan group
// is 14 long: 2 for the header and 4 fields of 3 bytes.
struct user_data_group {
  uint8_t tag;
  uint8_t len;
};

/* `buf' starts after the user data start code; `len' runs to the packet end. */
void _parse_user_data (const uint8_t *buf, unsigned len, VcdMpegParseCtx *state)
{
  if (len == 0 || buf[0] == 0)
    {
      vcd_log_debug ("strange (possibly non-compliant) user_data seen...");
      return;
    }
  if (len <= 2)
    return;

  unsigned pos = 0;
  while (pos + 2 < len)
    {
      const user_data_group udg_ = { buf[pos], buf[pos + 1] };
      const user_data_group *udg = &udg_;

      if (udg->tag == 0)
        break;
      // A group must leave at least one byte after it and must cover its own header. A length of 0
      // would otherwise hold the loop in place.
      if (pos + udg->len >= len || udg->len < 2)
        break;
      vcd_assert (udg->len >= 2);

      switch (udg->tag)
        {
        case 0x10:
          // Leaves only the switch: a group of the wrong length is stepped over by its stated
          // length and the walk goes on.
          if (udg->len != 14)
            {
              vcd_log_warn ("invalid user scan data length (%d != 14)", udg->len);
              break;
            }
          check_scan_field (buf + pos + 2, "previous_I_offset", state);
          check_scan_field (buf + pos + 5, "next_I_offset    ", state);
          check_scan_field (buf + pos + 8, "backward_I_offset", state);
          check_scan_field (buf + pos + 11, "forward_I_offset ", state);
          state->stream.scan_data_count++;
          // Points at the tag byte inside the caller's buffer, so it is good only as long as that
          // buffer is. With several groups in a pack the last one is kept.
          state->packet.scan_data_group = buf + pos;
          break;
        case 0x11:
          vcd_log_debug ("closed caption data seen -- not supported yet (len = %d)", udg->len);
          break;
        default:
          vcd_log_warn ("unknown user data tag id 0x%.2x encountered", udg->tag);
          // Gives up on the rest of the data, unlike the other cases, which go on to the next
          // group.
          return;
        }

      pos += udg->len;
      vcd_assert (pos <= len);
    }
}

/* Finds the next 00 00 01 prefix at or after `pos' with a full start code
   (4 bytes) inside `len'; returns `len' when there is none. */
inline unsigned next_start_code (const uint8_t *buf, unsigned pos, unsigned len)
{
  /* Look for the 0x01 of the prefix: memchr is much quicker than a byte
     loop over coded picture data. */
  unsigned from = pos + 2;
  while (from + 2 <= len) /* the prefix at from - 2 needs from + 2 <= len */
    {
      // The search stops one byte before the end, so the code byte after a hit is inside the
      // buffer. For 00 00 01 B3 with a length of 4 it looks at index 2 alone, finds the 01 and
      // returns 0.
      const void *hit = memchr (buf + from, 0x01, len - 1 - from);
      if (hit == NULL)
        break;
      const unsigned j = (unsigned) (static_cast<const uint8_t *> (hit) - buf);
      // A 01 without two zeros before it is ordinary data. Starting at pos + 2 keeps both
      // look-backs at or after pos.
      if (buf[j - 1] == 0 && buf[j - 2] == 0)
        return j - 2;
      from = j + 1;
    }
  return len;
}

// Larger than any offset in a packet, whose length field has 16 bits.
constexpr unsigned NOT_SEEN = ~0u;

/* `buf' is the packet data after the length field, `payload' the offset of
   the first payload byte. */
void _analyze_video_pes (uint8_t streamid, const uint8_t *buf, unsigned len,
                         unsigned payload, VcdMpegParseCtx *state)
{
  const int vid_idx = _vid_streamid_idx (streamid);
  if (vid_idx < 0)
    return;
  vcd_mpeg_video_header *shdr = &state->stream.shdr[vid_idx];

  unsigned seq_pos = NOT_SEEN, gop_pos = NOT_SEEN, ipic_pos = NOT_SEEN;

  unsigned pos = payload;
  // Each case moves past the start code or sets pos to len, so the walk always advances.
  while ((pos = next_start_code (buf, pos, len)) < len)
    {
      const uint8_t code = buf[pos + 3];
      const uint8_t *hdr = buf + pos + 4;
      const unsigned avail = len - (pos + 4); /* bytes after the start code */

      switch (code)
        {
        case 0xB3:
          // The position counts for the access point even when the header was decoded earlier or
          // is cut short; the fields are taken once, from the first complete header.
          seq_pos = pos;
          if (!shdr->seen && avail >= 8)
            {
              // The fields take 62 bits, hence the eight bytes asked for. The bytes 16 01 20 (hex)
              // give 0x160 = 352 across and 0x120 = 288 down.
              shdr->hsize = vcd_bitvec_peek_bits (hdr, 0, 12);
              shdr->vsize = vcd_bitvec_peek_bits (hdr, 12, 12);
              shdr->aspect_ratio = aspect_ratios[vcd_bitvec_peek_bits (hdr, 24, 4)];
              shdr->frame_rate = frame_rates[vcd_bitvec_peek_bits (hdr, 28, 4)];
              // The rate is coded in units of 400 bit/s: 2875 stands for 1150000.
              shdr->bitrate = vcd_bitvec_peek_bits (hdr, 32, 18) * 400;
              check_marker (hdr, 50);
              shdr->vbv_size = vcd_bitvec_peek_bits (hdr, 51, 10) * 16384;
              shdr->constrained = vcd_bitvec_peek_bit (hdr, 61);
              shdr->seen = true;
            }
          pos += 4;
          break;

        case 0xB8:
          // The time code ends at bit 24, so four bytes are needed. Setting pos to len ends the
          // walk.
          if (avail < 4)
            {
              pos = len;
              break;
            }
          gop_pos = pos;
          state->packet.gop_time.hours = vcd_bitvec_peek_bits (hdr, 1, 5);
          state->packet.gop_time.minutes = vcd_bitvec_peek_bits (hdr, 6, 6);
          check_marker (hdr, 12);
          state->packet.gop_time.seconds = vcd_bitvec_peek_bits (hdr, 13, 6);
          state->packet.gop_time.pictures = vcd_bitvec_peek_bits (hdr, 19, 6);
          state->packet.gop_present = true;
          pos += 4;
          break;

        case 0x00:
          if (avail >= 2 && vcd_bitvec_peek_bits (hdr, 10, 3) == 1)
            ipic_pos = pos;
          pos += 4;
          break;

        case 0xB2:
          if (avail < 4)
            {
              pos = len;
              break;
            }
          // The length given runs to the packet end, not to the end of the user data. The zero
          // bytes of a following start code read as tag 0 and stop the parser there.
          _parse_user_data (hdr, avail, state);
          pos += 4;
          break;

        default:
          pos += 4;
          break;
        }
    }

  vcd_mpeg_packet_info *packet = &state->packet;
  vcd_aps_type aps;
  if (!packet->has_pts || ipic_pos == NOT_SEEN)
    aps = VCD_APS_NONE;
  else if (state->stream.version != 1 && state->stream.version != 2)
    aps = VCD_APS_NONE;
  else if (seq_pos != NOT_SEEN && gop_pos != NOT_SEEN
           && seq_pos < gop_pos && gop_pos < ipic_pos)
    aps = seq_pos == payload ? VCD_APS_ALIGNED_SEQ_GOP_I : VCD_APS_SEQ_GOP_I;
  else if (gop_pos != NOT_SEEN && gop_pos < ipic_pos)
    aps = VCD_APS_GOP_I;
  else
    aps = VCD_APS_I;

  if (aps != VCD_APS_NONE)
    {
      // Compared within one video stream only. An equal PTS is accepted; an earlier one drops the
      // access point but leaves the packet's PTS in place.
      if (packet->pts < shdr->last_aps_pts)
        {
          vcd_log_warn ("APS' pts seems out of order (actual pts %f, last seen pts %f) "
                        "-- ignoring this aps", packet->pts, shdr->last_aps_pts);
          aps = VCD_APS_NONE;
        }
      else
        {
          packet->aps_pts = packet->pts;
          packet->aps_idx = vid_idx;
          shdr->last_aps_pts = packet->pts;
        }
    }
  packet->aps = aps;
}

void _analyze_audio_pes (uint8_t streamid, const uint8_t *buf, unsigned len,
                         unsigned payload, VcdMpegParseCtx *state)
{
  // Each audio stream's header is decoded once, from the first packet that holds a complete MPEG-1
  // header.
  const int aud_idx = _aud_streamid_idx (streamid);
  if (aud_idx < 0 || state->stream.ahdr[aud_idx].seen)
    return;

  unsigned pos = payload;
  // The sync is twelve set bits: 0xFF and then a byte whose high nibble is 0xF. Without one the
  // loop stops near the end and the four-byte test below fails.
  while (pos + 1 < len && !(buf[pos] == 0xFF && (buf[pos + 1] & 0xF0) == 0xF0))
    pos++;
  if (pos + 4 > len)
    return; /* no sync, or a header cut off by the packet end */

  const uint8_t *hdr = buf + pos;
  // This bit is set for MPEG-1 audio. Otherwise the stream stays unseen, so later packets are
  // tried again.
  if (!vcd_bitvec_peek_bit (hdr, 12))
    {
      vcd_log_debug ("non-MPEG1 audio stream header seen");
      return;
    }

  vcd_mpeg_audio_header *ahdr = &state->stream.ahdr[aud_idx];
  switch (vcd_bitvec_peek_bits (hdr, 13, 2))
    {
    case 3: ahdr->layer = 1; break;
    case 2: ahdr->layer = 2; break;
    case 1: ahdr->layer = 3; break;
    default: ahdr->layer = 0; break;
    }

  const unsigned bits = vcd_bitvec_peek_bits (hdr, 16, 4);
  vcd_assert (IN(state->stream.ahdr[aud_idx].layer, 0, 3));
  vcd_assert (IN(bits, 0, 15));
  // Layer 0 goes to the last row, which is all zeros. For layer II the row is 1, where index 11
  // holds 224.
  const unsigned row = ahdr->layer ? ahdr->layer - 1 : 3;
  ahdr->bitrate = audio_bitrates[row][bits & 15] * 1024;
  ahdr->sample_rate = audio_sample_rates[vcd_bitvec_peek_bits (hdr, 20, 2)];
  // Shifted by one, so the stored mode runs from 1 to 4.
  ahdr->mode = vcd_bitvec_peek_bits (hdr, 24, 2) + 1;
  ahdr->seen = true;
}

// The first payload byte selects between two subtitle schemes: 0 to 3 is the channel itself, while
// 0x70 means that the next byte holds the channel. The PES header is read first, so a PTS is
// recorded even when the payload turns out to be unknown.
void analyze_private_1 (const uint8_t *buf, unsigned len, PackClock *clock,
                        VcdMpegParseCtx *state)
{
  const unsigned payload = _analyze_pes_header (buf, len, clock, state);
  if (payload >= len)
    return;

  const uint8_t data_id = buf[payload];
  unsigned channel;
  if (data_id <= 3)
    {
      channel = data_id;
      // Logged only for the first packet of a channel, as the stream's flag is set at the end.
      if (!state->stream.ogt[channel])
        vcd_log_debug ("Assuming CVD-style subtitles for data_id 0x%.2x in private stream 1",
                       data_id);
    }
  else if (data_id == 0x70)
    {
      if (payload + 1 >= len)
        return;
      channel = buf[payload + 1];
      // Keeps the index inside the four channel flags; the other scheme is limited by its own
      // test.
      if (channel > 3)
        {
          vcd_log_warn ("sub_stream_id out of range (0x%.2x)", channel);
          return;
        }
      if (!state->stream.ogt[channel])
        vcd_log_debug ("subtitles detect for channel 0x%.2x", channel);
    }
  else
    {
      vcd_log_warn ("unknown private_data_id for private stream 1 seen (0x%.2x)", data_id);
      return;
    }

  // The packet's flag lasts for one pack, the stream's for the whole parse.
  state->packet.ogt[channel] = true;
  state->stream.ogt[channel] = true;
}

// The first version seen stays for the stream, 0 meaning none yet. A different one later is
// reported but does not replace it.
void set_version (VcdMpegParseCtx *state, int version)
{
  if (state->stream.version == 0)
    state->stream.version = version;
  else if (state->stream.version != version)
    vcd_log_warn ("mixed mpeg versions?");
}

/* Pack header at the start of `buf'; returns its length, or 0 when nothing
   was taken from it (unknown version or cut off). */
unsigned parse_pack_header (const uint8_t *buf, unsigned buflen, PackClock *clock,
                            VcdMpegParseCtx *state)
{
  // The version bits are in the fifth byte, right after the start code.
  if (buflen < 5)
    return 0;
  const unsigned version_bits = vcd_bitvec_peek_bits (buf, 32, 4);
  uint64_t scr;
  unsigned muxrate;
  unsigned length;

  // The nibble 0010 marks an MPEG-1 header of 12 bytes. The bit pair 01 marks an MPEG-2 header of
  // 14 bytes plus up to 7 stuffing bytes.
  if (version_bits == 0x2)
    {
      if (buflen < 12)
        return 0;
      set_version (state, 1);
      scr = (uint64_t) vcd_bitvec_peek_bits (buf, 36, 3) << 30;
      check_marker (buf, 39);
      scr |= (uint64_t) vcd_bitvec_peek_bits (buf, 40, 15) << 15;
      check_marker (buf, 55);
      scr |= vcd_bitvec_peek_bits (buf, 56, 15);
      check_marker (buf, 71);
      check_marker (buf, 72);
      muxrate = vcd_bitvec_peek_bits (buf, 73, 22);
      check_marker (buf, 95);
      length = 12;
      clock->scr_base = scr;
    }
  else if ((version_bits >> 2) == 0x1)
    {
      // The first test has to come first, since the second reads byte 13. Stuffing counts as part
      // of the header and must be in the buffer too.
      if (buflen < 14 || buflen < 14 + (buf[13] & 7u))
        return 0;
      set_version (state, 2);
      uint64_t base = (uint64_t) vcd_bitvec_peek_bits (buf, 34, 3) << 30;
      check_marker (buf, 37);
      base |= (uint64_t) vcd_bitvec_peek_bits (buf, 38, 15) << 15;
      check_marker (buf, 53);
      base |= vcd_bitvec_peek_bits (buf, 54, 15);
      check_marker (buf, 69);
      const unsigned ext = vcd_bitvec_peek_bits (buf, 70, 9);
      check_marker (buf, 79);
      muxrate = vcd_bitvec_peek_bits (buf, 80, 22);
      check_marker (buf, 102);
      check_marker (buf, 103);
      // The full MPEG-2 SCR counts at 27 MHz, 300 to each 90 kHz tick. The clock keeps only the
      // base, in the unit of the PTS it is compared with. So packet.scr is in 27 MHz units for
      // version 2 and in 90 kHz ticks for version 1.
      scr = base * 300 + ext;
      clock->scr_base = base;
      length = 14 + vcd_bitvec_peek_bits (buf, 109, 3);
    }
  else
    {
      vcd_log_warn ("packet not recognized as either version 1 or 2 (%d) -- assuming v1",
                    version_bits);
      return 0;
    }

  // Set only after a header was read in full, so a refused header leaves no clock behind.
  clock->has_scr = true;
  state->packet.scr = scr;
  // The field counts units of 50 bytes a second, which is 400 bit/s: 3528 becomes 1411200.
  state->packet.muxrate = state->stream.muxrate = (int) (muxrate * 400);
  return length;
}

} // namespace

// Parses one pack and returns the bytes used: the offset of the next pack header if the buffer
// holds one, otherwise the whole length, or 0 when the pack is refused. With parse_pes false the
// elementary streams are left alone, but PES headers, timestamps and subtitle channels are still
// read.
int vcd_mpeg_parse_packet (const void *buf, unsigned buflen, bool parse_pes,
                           VcdMpegParseCtx *ctx)
{
  vcd_assert (buf != NULL);
  vcd_assert (ctx != NULL);
  if (buf == NULL || ctx == NULL)
    return 0;

  const uint8_t *const p = static_cast<const uint8_t *> (buf);
  VcdMpegParseCtx *const state = ctx;

  // Packet results describe this call alone, while the stream record adds up over calls and must
  // be kept by the caller.
  memset (&state->packet, 0, sizeof (state->packet));
  state->stream.packets++;

  unsigned zeros = 0;
  while (zeros < buflen && p[zeros] == 0)
    zeros++;
  // A buffer of zeros counts as a packet and is used up whole. An empty buffer also ends here and
  // returns 0.
  if (zeros == buflen)
    {
      state->packet.zero = true;
      return (int) buflen;
    }

  {
    // Copied into zeroed bytes so that a buffer shorter than four is not read past its end.
    uint8_t head[4] = { 0, 0, 0, 0 };
    memcpy (head, p, buflen < 4 ? buflen : 4);
    const uint32_t code = be32 (head);
    if (code != PACK_START_CODE)
      {
        vcd_log_warn ("mpeg scan: pack header code (0x%8.8x) expected, "
                      "but 0x%8.8x found (buflen = %d)",
                      PACK_START_CODE, code, (int) buflen);
        // Takes back the count made above. Zero then means that no pack has been accepted yet, and
        // only then are the hints about a wrong kind of file given.
        state->stream.packets--;
        if (state->stream.packets == 0)
          {
            if (code == SEQUENCE_HEADER_CODE)
              vcd_log_warn ("...this looks like a elementary video stream but a "
                            "multiplexed program stream was required.");
            else if (head[0] == 0xFF && head[1] >= 0xF0)
              vcd_log_warn ("...this looks like a elementary audio stream but a "
                            "multiplexed program stream was required.");
            else if (code == 0x52494646)
              vcd_log_warn ("...this looks like a RIFF header but a plain "
                            "multiplexed program stream was required.");
          }
        else if (code == PROGRAM_END_CODE)
          vcd_log_warn ("...PEM (program end marker) found instead of pack header; "
                        "should be in last 4 bytes of pack");
        return 0;
      }
  }

  // Made anew for each call, so a PTS is never judged by the SCR of an earlier pack.
  PackClock clock;
  unsigned pos = 0;
  while (pos + 4 <= buflen)
    {
      const uint32_t code = be32 (p + pos);

      if (code == 0)
        {
          // Moves two bytes, not four, because the last two zeros may begin a start code: in 00 00
          // 00 00 01 BA the next look, at offset 2, finds 00 00 01 BA.
          pos = (pos + 4 == buflen) ? buflen : pos + 2;
          continue;
        }
      if ((code >> 8) != 0x000001)
        {
          // Not a start code: moves one byte at a time until the walk is back in step.
          pos++;
          continue;
        }

      switch (code)
        {
        case 0x00000100:
          // Moves three bytes so that the final 00 can open the next prefix, as in 00 00 01 00 00
          // 01 BA.
          pos += 3;
          break;

        case PROGRAM_END_CODE:
          state->packet.pem = true;
          pos += 4;
          break;

        case PACK_START_CODE:
          // A second pack header ends this pack; the offset returned lets the caller start there
          // next time.
          if (pos != 0)
            return (int) pos;
          {
            const unsigned hdrlen = parse_pack_header (p, buflen, &clock, state);
            // An unreadable header is passed by its start code only, and the search goes on
            // through its bytes.
            pos += hdrlen ? hdrlen : 4;
          }
          break;

        case SYSTEM_HEADER_CODE:
        case PRIVATE_1_CODE:
        case PADDING_CODE:
        case 0x000001C0: case 0x000001C1: case 0x000001C2:
        case 0x000001E0: case 0x000001E1: case 0x000001E2:
          {
            const uint8_t streamid = code & 0xFF;
            unsigned size = 0;
            // If the length bytes are cut off, size stays 0, but pos + 6 is then past the end and
            // the test below refuses the pack.
            if (pos + 5 < buflen)
              size = ((unsigned) p[pos + 4] << 8) | p[pos + 5];
            pos += 6;
            if (pos + size > buflen)
              {
                vcd_log_warn ("packet length beyond buffer (pos = %d + size = %d > "
                              "buflen = %d) -- stream may be truncated or packet "
                              "length > 2324 bytes!", (int) pos, (int) size, (int) buflen);
                // Takes back the packet count only. What earlier parts of the pack put into the
                // stream record, such as version, mux rate and PTS range, stays.
                state->stream.packets--;
                return 0;
              }

            classify_stream_id (streamid, &state->packet);
            const uint8_t *data = p + pos;

            if (code == SYSTEM_HEADER_CODE)
              _analyze_system_header (data, size, state);
            else if (code == PRIVATE_1_CODE)
              analyze_private_1 (data, size, &clock, state);
            else if (code != PADDING_CODE)
              {
                // Done whether or not the payload is wanted, since this is where the PTS is taken.
                const unsigned payload = _analyze_pes_header (data, size, &clock, state);
                if (parse_pes)
                  {
                    if (streamid >= 0xE0)
                      _analyze_video_pes (streamid, data, size, payload, state);
                    else
                      _analyze_audio_pes (streamid, data, size, payload, state);
                  }
              }
            pos += size;
          }
          break;

        default:
          vcd_log_debug ("unexpected start code 0x%8.8x", code);
          pos += 4;
          break;
        }
    }

  // Up to three bytes can be left over, too few for a start code. They still count as used.
  if (pos != buflen)
    vcd_log_debug ("pos != buflen (%d != %d)", (int) pos, (int) buflen);

  return (int) buflen;
}

// A pack can carry several flags, so the order decides: video wins over audio, and subtitles come
// after both. A system header or padding makes the pack empty only when none of those flags is
// set.
vcd_mpeg_packet_type vcd_mpeg_packet_get_type (const vcd_mpeg_packet_info *packet)
{
  vcd_assert (packet != NULL);
  if (packet == NULL)
    return VCD_MPEG_PACKET_INVALID;

  if (packet->video[0] || packet->video[1] || packet->video[2])
    return VCD_MPEG_PACKET_VIDEO;
  if (packet->audio[0] || packet->audio[1] || packet->audio[2])
    return VCD_MPEG_PACKET_AUDIO;
  if (packet->zero)
    return VCD_MPEG_PACKET_ZERO;
  if (packet->ogt[0] || packet->ogt[1] || packet->ogt[2] || packet->ogt[3])
    return VCD_MPEG_PACKET_OGT;
  if (packet->system_header || packet->padding)
    return VCD_MPEG_PACKET_EMPTY;
  return VCD_MPEG_PACKET_INVALID;
}

// Size and rate must match exactly. Comparing the doubles is reliable because the header's rate
// and the table's come from the same frame_rates entries: 352x288 at 25 is PAL SIF, while 352x240
// at exactly 30 matches no row.
vcd_mpeg_norm vcd_mpeg_get_norm (const vcd_mpeg_video_header *header)
{
  vcd_assert (header != NULL);
  if (header == NULL)
    return VCD_MPEG_NORM_OTHER;

  for (const norm_row &row : norm_table)
    if (header->hsize == row.hsize && header->vsize == row.vsize
        && header->frame_rate == row.frame_rate)
      return row.norm;
  return VCD_MPEG_NORM_OTHER;
}
