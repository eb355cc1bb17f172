/* The pack parser: pack and system headers, PES packets and their headers,
   and the elementary-stream analysis behind them (sequence, GOP and picture
   headers, access points, audio frame headers, scan-information user data,
   subtitle channels).  Works in place on the caller's buffer. */
#include "mpeg.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "byte_order.h"
#include "logging.h"

namespace {

constexpr double aspect_ratios[16] = { 0.0,    1.0,    0.6735, 0.7031, 0.7615, 0.8055,
                                       0.8437, 0.8935, 0.9375, 0.9815, 1.0255, 1.0695,
                                       1.125,  1.1575, 1.2015, 0.0 };

constexpr double frame_rates[16] = { 0.0,
                                     24000.0 / 1001.0,
                                     24.0,
                                     25.0,
                                     30000.0 / 1001.0,
                                     30.0,
                                     50.0,
                                     60000.0 / 1001.0,
                                     60.0,
                                     0.0,
                                     0.0,
                                     0.0,
                                     0.0,
                                     0.0,
                                     0.0,
                                     0.0 };

/* kbit/s by layer (rows for layers I, II, III, then layer value 0) and index. */
constexpr unsigned audio_bitrates[4][16] = {
  { 0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0 },
  { 0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0 },
  { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0 },
  { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 }
};

constexpr unsigned audio_sample_rates[4] = { 44100, 48000, 32000, 0 };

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
  bool has_scr = false;
  uint64_t scr_base = 0; /* 90 kHz ticks */
  bool reported = false; /* a departing PTS of this pack was reported */
};

/* a - b on the 33-bit circle, in (-2^32, 2^32]. */
int64_t ts_distance (uint64_t a, uint64_t b)
{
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
  const int64_t latest = llround (stream.max_pts * TS_TICKS_PER_SECOND);
  return latest + ts_distance (pts, (uint64_t) latest & (TS_MODULUS - 1));
}

constexpr uint32_t PACK_START_CODE = 0x000001BA;
constexpr uint32_t SYSTEM_HEADER_CODE = 0x000001BB;
constexpr uint32_t PRIVATE_1_CODE = 0x000001BD;
constexpr uint32_t PADDING_CODE = 0x000001BE;
constexpr uint32_t PROGRAM_END_CODE = 0x000001B9;
constexpr uint32_t SEQUENCE_HEADER_CODE = 0x000001B3;

using vcdbytes::get_be32;

/* Reads header fields most significant bit first, in order, from `len'
   bytes.  A field past the end reads as zeros and sets the overrun flag,
   which the caller checks once per header; the position stops at the end. */
class BitCursor {
public:
  BitCursor (const uint8_t *buf, unsigned len, unsigned bitpos = 0)
    : buf_ (buf), end_ (len << 3), pos_ (bitpos <= end_ ? bitpos : end_), overrun_ (bitpos > end_)
  {}

  /* The next `bits' (1 to 32) bits. */
  uint32_t read (unsigned bits)
  {
    const uint32_t value = peek (bits);
    skip (bits);
    return value;
  }

  /* The next `bits' bits without moving; zeros past the end. */
  uint32_t peek (unsigned bits) const
  {
    if (bits > end_ - pos_)
      return 0;
    uint64_t acc = 0;
    const unsigned first = pos_ >> 3, last = (pos_ + bits - 1) >> 3;
    for (unsigned k = first; k <= last; k++)
      acc = (acc << 8) | buf_[k];
    acc >>= (last + 1) * 8 - (pos_ + bits);
    return (uint32_t) (acc & ((1ull << bits) - 1));
  }

  void skip (unsigned bits)
  {
    if (bits > end_ - pos_)
      {
        pos_ = end_;
        overrun_ = true;
      }
    else
      pos_ += bits;
  }

  /* A marker bit, always 1 in a well-formed header; a zero one is counted
     (one past the end is not). */
  void marker ()
  {
    if (pos_ < end_ && !peek (1))
      bad_markers_++;
    skip (1);
  }

  /* Bad markers counted since the last call. */
  unsigned take_bad_markers ()
  {
    const unsigned n = bad_markers_;
    bad_markers_ = 0;
    return n;
  }

  unsigned pos () const { return pos_; }
  unsigned remaining () const { return end_ - pos_; }
  bool overrun () const { return overrun_; }

private:
  const uint8_t *buf_;
  unsigned end_;
  unsigned pos_;
  bool overrun_;
  unsigned bad_markers_ = 0;
};

/* Marker bits are only noted: players do not depend on them. */
void report_markers (unsigned bad)
{
  while (bad-- > 0)
    vcd_log_debug ("mpeg: some marker is not set...");
}

/* Fixed bit patterns in PES headers: corrupt input can break them, so they
   are reported and parsing goes on with what is there.  `text' names the
   pattern as the reports always have. */
void pes_check (bool ok, const char text[])
{
  if (!ok)
    vcd_log_warn ("mpeg: unexpected bit pattern in PES header (%s)", text);
}

/* A 33-bit PTS, DTS or SCR as pack and PES headers carry it: bits 32..30,
   marker, 29..15, marker, 14..0, marker (ISO/IEC 11172-1 2.4.3.2 and
   2.4.3.3, ISO/IEC 13818-1 2.4.3.6 and 2.5.3.3). */
struct Timestamp {
  uint64_t value;
  unsigned bad_markers;
};

Timestamp read_timestamp (BitCursor &r)
{
  uint64_t ts = (uint64_t) r.read (3) << 30;
  r.marker ();
  ts |= (uint64_t) r.read (15) << 15;
  r.marker ();
  ts |= r.read (15);
  r.marker ();
  return { ts, r.take_bad_markers () };
}

void classify_stream_id (uint8_t streamid, vcd_mpeg_packet_info *packet)
{
  switch (streamid)
    {
    case 0xBB:
      packet->system_header = true;
      break;
    case 0xBE:
      packet->padding = true;
      break;
    case 0xC0:
    case 0xC1:
    case 0xC2:
      packet->audio[streamid - 0xC0] = true;
      break;
    case 0xE0:
    case 0xE1:
    case 0xE2:
      packet->video[streamid - 0xE0] = true;
      break;
    default:
      break;
    }
}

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

/* The system header after its length field (ISO/IEC 11172-1 2.4.3.2,
   ISO/IEC 13818-1 2.5.3.5): its fixed part, then one 24-bit entry per
   stream, each starting with a 1 bit and the stream id. */
void _analyze_system_header (const uint8_t *buf, unsigned len, VcdMpegParseCtx *state)
{
  BitCursor r (buf, len);
  r.marker ();
  r.skip (22); /* rate_bound */
  r.marker ();
  r.skip (6 + 1 + 1 + 1 + 1); /* audio_bound, fixed, CSPS, audio and video lock */
  r.marker ();
  r.skip (5 + 1 + 7); /* video_bound, packet_rate_restriction, reserved */
  report_markers (r.take_bad_markers ());
  if (r.overrun ())
    return; /* cut off: no stream table */

  while (r.remaining () >= 24 && r.peek (1))
    {
      classify_stream_id ((uint8_t) r.read (8), &state->packet);
      r.skip (16); /* '11', STD buffer bound scale and size */
    }

  vcd_assert_text (r.pos () <= (len << 3), "bitpos <= (len << 3)");
}

/* At most eight reports per stream, then a notice, like the scan data. */
void report_corrupt_pts (uint64_t pts, const PackClock *clock, vcd_mpeg_stream_info *stream)
{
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
                (double) clock->scr_base / TS_TICKS_PER_SECOND, stream->min_pts, stream->max_pts);
  stream->pts_warnings++;
}

/* Takes a PTS into the packet and the stream's range, unless it departs
   from both its pack's SCR and the stream's range so far: such a PTS is
   reported once per pack and ignored, so that it moves neither the playing
   time nor an access point.  The first PTS has no range to be judged by. */
void take_pts (uint64_t pts, PackClock *clock, VcdMpegParseCtx *state)
{
  vcd_mpeg_stream_info *stream = &state->stream;
  const double unwrapped = (double) unwrap_pts (pts, *stream) / TS_TICKS_PER_SECOND;
  const int64_t max_departure = (int64_t) (MAX_PTS_SCR_DEPARTURE * TS_TICKS_PER_SECOND);

  const bool off_clock = clock->has_scr
                         && std::abs (ts_distance (pts, clock->scr_base)) > max_departure;
  const bool off_range = stream->seen_pts
                         && (unwrapped < stream->min_pts - MAX_PTS_RANGE_DEPARTURE
                             || unwrapped > stream->max_pts + MAX_PTS_RANGE_DEPARTURE);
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
  state->packet.has_pts = true;
  state->packet.pts = seconds;
}

/* What a PES header says: where the payload starts and the PTS, if any. */
struct PesHeader {
  bool whole = true;    /* false: cut off by the packet end, nothing taken */
  unsigned payload = 0; /* offset of the first payload byte */
  bool has_pts = false;
  uint64_t pts = 0; /* 90 kHz ticks */
};

/* ISO/IEC 13818-1 PES header (2.4.3.6), from its first byte '10': the
   payload after PES_header_data_length, and the PTS when PTS_DTS_flags say
   there is one and it lies within `len'. */
PesHeader mpeg2_pes_header (const uint8_t *buf, unsigned len)
{
  PesHeader h;
  BitCursor r (buf, len, 8);
  const unsigned flags = r.read (2); /* PTS_DTS_flags */
  r.skip (6);                        /* ESCR_flag ... PES_extension_flag */
  h.payload = r.read (8) + 3u;       /* PES_header_data_length */

  if (flags == 2 || flags == 3)
    {
      const unsigned prefix = r.read (4);
      const Timestamp t = read_timestamp (r);
      unsigned dts_prefix = 1;
      Timestamp dts = { 0, 0 }; /* checked, not kept */
      if (flags == 3)
        {
          dts_prefix = r.read (4);
          dts = read_timestamp (r);
        }
      if (!r.overrun ())
        {
          if (flags == 2)
            pes_check (prefix == 2, "vcd_bitvec_peek_bits (buf, pos2, 4) == 2");
          else
            pes_check (prefix == 3, "vcd_bitvec_peek_bits (buf, pos2, 4) == 3");
          report_markers (t.bad_markers);
          pes_check (dts_prefix == 1, "vcd_bitvec_peek_bits (buf, pos2, 4) == 1");
          report_markers (dts.bad_markers);
          h.has_pts = true;
          h.pts = t.value;
        }
    }
  return h;
}

/* ISO/IEC 11172-1 packet header after the length field (2.4.3.3): stuffing,
   an optional STD buffer field, then a PTS, a PTS and DTS, or the byte
   0x0F. */
PesHeader mpeg1_pes_header (const uint8_t *buf, unsigned len)
{
  PesHeader h;
  unsigned stuffing = 0;
  while (stuffing + 1 < len && buf[stuffing] == 0xFF)
    stuffing++;

  BitCursor r (buf, len, stuffing << 3);
  if (r.peek (2) == 1)
    r.skip (16); /* '01', STD_buffer_scale, STD_buffer_size */

  const unsigned kind_at = r.pos ();
  const unsigned kind = r.peek (4);
  Timestamp t = { 0, 0 }, dts = { 0, 0 };
  unsigned dts_prefix = 1, byte = 0;
  switch (kind)
    {
    case 0x2:
      r.skip (4);
      t = read_timestamp (r);
      break;
    case 0x3:
      r.skip (4);
      t = read_timestamp (r);
      dts_prefix = r.read (4);
      dts = read_timestamp (r);
      break;
    default: /* 0000 1111, a stray 0xFF, or a broken header: one byte */
      byte = r.read (8);
      break;
    }
  if (r.overrun ())
    {
      h.whole = false;
      return h;
    }

  h.payload = r.pos () >> 3;
  switch (kind)
    {
    case 0x2:
    case 0x3:
      report_markers (t.bad_markers);
      if (kind == 0x3)
        {
          pes_check (dts_prefix == 1, "vcd_bitvec_peek_bits (buf, pos2, 4) == 1");
          report_markers (dts.bad_markers);
        }
      h.has_pts = true;
      h.pts = t.value;
      break;
    case 0x0:
      pes_check (byte == 0x0f, "vcd_bitvec_peek_bits (buf, pos2, 8) == 0x0f");
      break;
    case 0xF:
      pes_check (byte == 0xff, "vcd_bitvec_peek_bits (buf, pos2, 8) == 0xff");
      vcd_log_warn ("Unexpected stuffing byte noticed in ISO11172 PES header!");
      break;
    default:
      /* Fatal under the built-in handler; otherwise the payload is taken
         to start at the byte that broke the header. */
      vcd_log_error ("Error in ISO11172 PES header");
      h.payload = kind_at >> 3;
      break;
    }
  return h;
}

/* Bytes from the packet data start to the first payload byte.  A header cut
   off by the end of the packet yields `len': no payload, no PTS. */
unsigned _analyze_pes_header (const uint8_t *buf, unsigned len, PackClock *clock,
                              VcdMpegParseCtx *state)
{
  const int pes_version = (len >= 1 && (buf[0] >> 6) == 2) ? 2 : 1;
  if (pes_version == 2 && len < 3)
    return len;
  const PesHeader h = pes_version == 2 ? mpeg2_pes_header (buf, len) : mpeg1_pes_header (buf, len);
  if (!h.whole)
    return len;

  if (h.has_pts)
    take_pts (h.pts, clock, state);

  if (pes_version != state->stream.version)
    vcd_log_warn ("pack header mpeg version does not match pes header mpeg version");

  return h.payload;
}

/* Checks one offset field of a scan-information group. */
void check_scan_field (const uint8_t *field, const char name[], VcdMpegParseCtx *state)
{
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
  if (m == 0xFF && s == 0xFF && f == 0xFF)
    return;

  char text[16];
  if (!(s & 0x80) || !(f & 0x80))
    {
      snprintf (text, sizeof (text), "%.2x:%.2x.%.2x", m, s, f);
      vcd_log_warn ("mpeg user scan data: msb of second or frame field not set for '%s': [%s]",
                    name, text);
      warnings++;
      return;
    }

  const uint8_t s7 = s & 0x7f, f7 = f & 0x7f;
  if ((m >> 4) > 9 || (m & 0xf) > 9 || (s7 >> 4) > 9 || (s7 & 0xf) > 9 || (f7 >> 4) > 9
      || (f7 & 0xf) > 9)
    {
      snprintf (text, sizeof (text), "%.2x:%.2x.%.2x", m, s7, f7);
      vcd_log_warn ("mpeg user scan data: one or more BCD fields out of range for '%s': [%s]", name,
                    text);
      warnings++;
    }
}

/* `buf' starts after the user data start code; `len' runs to the packet end.
   The user data is a run of groups: tag byte, length byte counting the
   whole group, data. */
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
      const uint8_t tag = buf[pos], group_len = buf[pos + 1];
      if (tag == 0)
        break;
      if (pos + group_len >= len || group_len < 2)
        break;
      vcd_assert_text (group_len >= 2, "udg->len >= 2");

      switch (tag)
        {
        case 0x10:
          if (group_len != 14)
            {
              vcd_log_warn ("invalid user scan data length (%d != 14)", group_len);
              break;
            }
          check_scan_field (buf + pos + 2, "previous_I_offset", state);
          check_scan_field (buf + pos + 5, "next_I_offset    ", state);
          check_scan_field (buf + pos + 8, "backward_I_offset", state);
          check_scan_field (buf + pos + 11, "forward_I_offset ", state);
          state->stream.scan_data_count++;
          state->packet.scan_data_group = buf + pos;
          break;
        case 0x11:
          vcd_log_debug ("closed caption data seen -- not supported yet (len = %d)", group_len);
          break;
        default:
          vcd_log_warn ("unknown user data tag id 0x%.2x encountered", tag);
          return;
        }

      pos += group_len;
      vcd_assert (pos <= len);
    }
}

/* Finds the next 00 00 01 prefix at or after `pos' with a full start code
   (4 bytes) inside `len'; returns `len' when there is none. */
inline unsigned next_start_code (const uint8_t *buf, unsigned pos, unsigned len)
{
#if defined(__SSE2__)
  /* Sixteen candidate positions at once: byte i zero, i + 1 zero, i + 2 one.
     Coded picture data holds many 0x01 and 0x00 bytes but few prefixes. */
  const __m128i zero = _mm_setzero_si128 (), one = _mm_set1_epi8 (1);
  unsigned i = pos;
  for (; i + 18 <= len; i += 16)
    {
      const __m128i a = _mm_loadu_si128 ((const __m128i *) (buf + i));
      const __m128i b = _mm_loadu_si128 ((const __m128i *) (buf + i + 1));
      const __m128i c = _mm_loadu_si128 ((const __m128i *) (buf + i + 2));
      const __m128i hit = _mm_and_si128 (
        _mm_and_si128 (_mm_cmpeq_epi8 (a, zero), _mm_cmpeq_epi8 (b, zero)),
        _mm_cmpeq_epi8 (c, one));
      const unsigned mask = (unsigned) _mm_movemask_epi8 (hit);
      if (mask)
        {
          const unsigned at = i + (unsigned) __builtin_ctz (mask);
          return at + 4 <= len ? at : len;
        }
    }
  for (; i + 4 <= len; i++)
    if (buf[i] == 0 && buf[i + 1] == 0 && buf[i + 2] == 1)
      return i;
  return len;
#else
  /* Look for the 0x01 of the prefix: memchr is much quicker than a byte
     loop over coded picture data. */
  unsigned from = pos + 2;
  while (from + 2 <= len) /* the prefix at from - 2 needs from + 2 <= len */
    {
      const void *hit = memchr (buf + from, 0x01, len - 1 - from);
      if (hit == NULL)
        break;
      const unsigned j = (unsigned) (static_cast<const uint8_t *> (hit) - buf);
      if (buf[j - 1] == 0 && buf[j - 2] == 0)
        return j - 2;
      from = j + 1;
    }
  return len;
#endif
}

constexpr unsigned NOT_SEEN = ~0u;

/* Sequence header after its start code (ISO/IEC 11172-2 2.4.2.3, the same
   first fields in ISO/IEC 13818-2 6.2.2.1); nothing is taken from one cut
   off by the packet end. */
void read_sequence_header (const uint8_t *hdr, unsigned avail, vcd_mpeg_video_header *shdr)
{
  BitCursor r (hdr, avail);
  const unsigned hsize = r.read (12);
  const unsigned vsize = r.read (12);
  const unsigned aspect = r.read (4);   /* pel_aspect_ratio */
  const unsigned rate = r.read (4);     /* picture_rate */
  const unsigned bitrate = r.read (18); /* 400 bit/s units */
  r.marker ();
  const unsigned vbv = r.read (10); /* 16 kbit units */
  const bool constrained = r.read (1);
  if (r.overrun ())
    return;
  report_markers (r.take_bad_markers ());
  shdr->hsize = hsize;
  shdr->vsize = vsize;
  shdr->aspect_ratio = aspect_ratios[aspect];
  shdr->frame_rate = frame_rates[rate];
  shdr->bitrate = bitrate * 400;
  shdr->vbv_size = vbv * 16384;
  shdr->constrained = constrained;
  shdr->seen = true;
}

/* GOP header time code after its start code (ISO/IEC 11172-2 2.4.2.4);
   false when it is cut off by the packet end. */
bool read_gop_header (const uint8_t *hdr, unsigned avail, vcd_mpeg_gop_time *time)
{
  BitCursor r (hdr, avail);
  r.skip (1); /* drop_frame_flag */
  const unsigned hours = r.read (5);
  const unsigned minutes = r.read (6);
  r.marker ();
  const unsigned seconds = r.read (6);
  const unsigned pictures = r.read (6);
  if (r.overrun ())
    return false;
  report_markers (r.take_bad_markers ());
  time->hours = (uint8_t) hours;
  time->minutes = (uint8_t) minutes;
  time->seconds = (uint8_t) seconds;
  time->pictures = (uint8_t) pictures;
  return true;
}

/* Picture header after its start code: temporal_reference, then
   picture_coding_type, 1 for an I picture (ISO/IEC 11172-2 2.4.2.5). */
bool is_i_picture (const uint8_t *hdr, unsigned avail)
{
  BitCursor r (hdr, avail);
  r.skip (10);
  const unsigned type = r.read (3);
  return !r.overrun () && type == 1;
}

/* The kind of access point a video packet starts, from where its sequence
   header, GOP header and I picture lie. */
vcd_aps_type access_point_kind (const VcdMpegParseCtx *state, unsigned payload, unsigned seq_pos,
                                unsigned gop_pos, unsigned ipic_pos)
{
  if (!state->packet.has_pts || ipic_pos == NOT_SEEN)
    return VCD_APS_NONE;
  if (state->stream.version != 1 && state->stream.version != 2)
    return VCD_APS_NONE;
  if (seq_pos != NOT_SEEN && gop_pos != NOT_SEEN && seq_pos < gop_pos && gop_pos < ipic_pos)
    return seq_pos == payload ? VCD_APS_ALIGNED_SEQ_GOP_I : VCD_APS_SEQ_GOP_I;
  if (gop_pos != NOT_SEEN && gop_pos < ipic_pos)
    return VCD_APS_GOP_I;
  return VCD_APS_I;
}

/* `buf' is the packet data after the length field, `payload' the offset of
   the first payload byte. */
void _analyze_video_pes (uint8_t streamid, const uint8_t *buf, unsigned len, unsigned payload,
                         VcdMpegParseCtx *state)
{
  const int vid_idx = _vid_streamid_idx (streamid);
  if (vid_idx < 0)
    return;
  vcd_mpeg_video_header *shdr = &state->stream.shdr[vid_idx];

  unsigned seq_pos = NOT_SEEN, gop_pos = NOT_SEEN, ipic_pos = NOT_SEEN;

  unsigned pos = payload;
  while ((pos = next_start_code (buf, pos, len)) < len)
    {
      const uint8_t code = buf[pos + 3];
      const uint8_t *hdr = buf + pos + 4;
      const unsigned avail = len - (pos + 4); /* bytes after the start code */

      switch (code)
        {
        case 0xB3:
          seq_pos = pos;
          if (!shdr->seen)
            read_sequence_header (hdr, avail, shdr);
          pos += 4;
          break;

        case 0xB8:
          if (!read_gop_header (hdr, avail, &state->packet.gop_time))
            {
              pos = len; /* cut off: the walk ends */
              break;
            }
          gop_pos = pos;
          state->packet.gop_present = true;
          pos += 4;
          break;

        case 0x00:
          if (is_i_picture (hdr, avail))
            ipic_pos = pos;
          pos += 4;
          break;

        case 0xB2:
          if (avail < 4)
            {
              pos = len;
              break;
            }
          _parse_user_data (hdr, avail, state);
          pos += 4;
          break;

        default:
          pos += 4;
          break;
        }
    }

  vcd_mpeg_packet_info *packet = &state->packet;
  vcd_aps_type aps = access_point_kind (state, payload, seq_pos, gop_pos, ipic_pos);
  if (aps != VCD_APS_NONE)
    {
      if (packet->pts < shdr->last_aps_pts)
        {
          vcd_log_warn ("APS' pts seems out of order (actual pts %f, last seen pts %f) "
                        "-- ignoring this aps",
                        packet->pts, shdr->last_aps_pts);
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

void _analyze_audio_pes (uint8_t streamid, const uint8_t *buf, unsigned len, unsigned payload,
                         VcdMpegParseCtx *state)
{
  const int aud_idx = _aud_streamid_idx (streamid);
  if (aud_idx < 0 || state->stream.ahdr[aud_idx].seen)
    return;

  unsigned pos = payload;
  while (pos + 1 < len && !(buf[pos] == 0xFF && (buf[pos + 1] & 0xF0) == 0xF0))
    pos++;

  /* Audio frame header (ISO/IEC 11172-3 2.4.1.3) after the 12-bit sync;
     the payload may start past the packet end (a PES header claiming more
     than there is). */
  BitCursor r (buf + pos, pos < len ? len - pos : 0, 12);
  const bool id = r.read (1); /* 1: ISO/IEC 11172-3 */
  const unsigned layer_code = r.read (2);
  r.skip (1);                           /* protection_bit */
  const unsigned bits = r.read (4);     /* bitrate_index */
  const unsigned sampling = r.read (2); /* sampling_frequency */
  r.skip (2);                           /* padding_bit, private_bit */
  const unsigned mode = r.read (2);
  if (r.overrun ())
    return; /* a header cut off by the packet end */
  if (!id)
    {
      vcd_log_debug ("non-MPEG1 audio stream header seen");
      return;
    }

  vcd_mpeg_audio_header *ahdr = &state->stream.ahdr[aud_idx];
  switch (layer_code)
    {
    case 3:
      ahdr->layer = 1;
      break;
    case 2:
      ahdr->layer = 2;
      break;
    case 1:
      ahdr->layer = 3;
      break;
    default:
      ahdr->layer = 0;
      break;
    }

  vcd_assert (IN (state->stream.ahdr[aud_idx].layer, 0, 3));
  vcd_assert (IN (bits, 0, 15));
  const unsigned row = ahdr->layer ? ahdr->layer - 1 : 3;
  ahdr->bitrate = audio_bitrates[row][bits & 15] * 1024;
  ahdr->sample_rate = audio_sample_rates[sampling];
  ahdr->mode = mode + 1;
  ahdr->seen = true;
}

void analyze_private_1 (const uint8_t *buf, unsigned len, PackClock *clock, VcdMpegParseCtx *state)
{
  const unsigned payload = _analyze_pes_header (buf, len, clock, state);
  if (payload >= len)
    return;

  const uint8_t data_id = buf[payload];
  unsigned channel;
  if (data_id <= 3)
    {
      channel = data_id;
      if (!state->stream.ogt[channel])
        vcd_log_debug ("Assuming CVD-style subtitles for data_id 0x%.2x in private stream 1",
                       data_id);
    }
  else if (data_id == 0x70)
    {
      if (payload + 1 >= len)
        return;
      channel = buf[payload + 1];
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

  state->packet.ogt[channel] = true;
  state->stream.ogt[channel] = true;
}

void set_version (VcdMpegParseCtx *state, int version)
{
  if (state->stream.version == 0)
    state->stream.version = version;
  else if (state->stream.version != version)
    vcd_log_warn ("mixed mpeg versions?");
}

/* Pack header at the start of `buf' (ISO/IEC 11172-1 2.4.3.2, ISO/IEC
   13818-1 2.5.3.3); returns its length, or 0 when nothing was taken from
   it (unknown version or cut off). */
unsigned parse_pack_header (const uint8_t *buf, unsigned buflen, PackClock *clock,
                            VcdMpegParseCtx *state)
{
  BitCursor r (buf, buflen, 32);
  if (r.remaining () < 4)
    return 0;
  const unsigned version_bits = r.peek (4);

  int version;
  uint64_t scr, scr_base;
  unsigned muxrate, bad_markers, length;
  if (version_bits == 0x2)
    {
      /* '0010', SCR, marker, program_mux_rate, marker */
      r.skip (4);
      const Timestamp t = read_timestamp (r);
      r.marker ();
      muxrate = r.read (22);
      r.marker ();
      version = 1;
      scr = scr_base = t.value;
      bad_markers = t.bad_markers;
      length = 12;
    }
  else if ((version_bits >> 2) == 0x1)
    {
      /* '01', SCR base, SCR extension, marker, program_mux_rate, two
         markers, reserved, pack_stuffing_length, stuffing bytes */
      r.skip (2);
      const Timestamp t = read_timestamp (r);
      const unsigned ext = r.read (9);
      r.marker ();
      muxrate = r.read (22);
      r.marker ();
      r.marker ();
      r.skip (5);
      const unsigned stuffing = r.read (3);
      r.skip (stuffing * 8);
      version = 2;
      scr_base = t.value;
      scr = scr_base * 300 + ext; /* 27 MHz */
      bad_markers = t.bad_markers;
      length = 14 + stuffing;
    }
  else
    {
      vcd_log_warn ("packet not recognized as either version 1 or 2 (%d) -- assuming v1",
                    version_bits);
      return 0;
    }
  if (r.overrun ())
    return 0;

  set_version (state, version);
  report_markers (bad_markers + r.take_bad_markers ());
  clock->has_scr = true;
  clock->scr_base = scr_base;
  state->packet.scr = scr;
  state->packet.muxrate = state->stream.muxrate = (int) (muxrate * 400);
  return length;
}

/* Phase 1: a buffer of nothing but zero bytes (an empty sector). */
bool all_zero (const uint8_t *p, unsigned buflen)
{
  unsigned zeros = 0;
  while (zeros < buflen && p[zeros] == 0)
    zeros++;
  return zeros == buflen;
}

/* Phase 2: the buffer must start with a pack header; when it does not,
   says so, with a hint at what it looks like while no pack of the stream
   has been parsed yet. */
bool starts_with_pack (const uint8_t *p, unsigned buflen, VcdMpegParseCtx *state)
{
  uint8_t head[4] = { 0, 0, 0, 0 };
  memcpy (head, p, buflen < 4 ? buflen : 4);
  const uint32_t code = get_be32 (head);
  if (code == PACK_START_CODE)
    return true;

  vcd_log_warn ("mpeg scan: pack header code (0x%8.8x) expected, "
                "but 0x%8.8x found (buflen = %d)",
                PACK_START_CODE, code, (int) buflen);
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
  return false;
}

/* Phase 3, one packet with a 16-bit length at `*pos' (its start code):
   classified, analysed, and passed.  False when it runs past the buffer. */
bool walk_packet (uint32_t code, const uint8_t *p, unsigned buflen, unsigned *pos, bool parse_pes,
                  PackClock *clock, VcdMpegParseCtx *state)
{
  const uint8_t streamid = code & 0xFF;
  unsigned size = 0;
  if (*pos + 5 < buflen)
    size = ((unsigned) p[*pos + 4] << 8) | p[*pos + 5];
  *pos += 6;
  if (*pos + size > buflen)
    {
      vcd_log_warn ("packet length beyond buffer (pos = %d + size = %d > "
                    "buflen = %d) -- stream may be truncated or packet "
                    "length > 2324 bytes!",
                    (int) *pos, (int) size, (int) buflen);
      return false;
    }

  classify_stream_id (streamid, &state->packet);
  const uint8_t *data = p + *pos;

  if (code == SYSTEM_HEADER_CODE)
    _analyze_system_header (data, size, state);
  else if (code == PRIVATE_1_CODE)
    analyze_private_1 (data, size, clock, state);
  else if (code != PADDING_CODE)
    {
      /* Every PTS counts towards the stream's range, analysed or not. */
      const unsigned payload = _analyze_pes_header (data, size, clock, state);
      if (parse_pes)
        {
          if (streamid >= 0xE0)
            _analyze_video_pes (streamid, data, size, payload, state);
          else
            _analyze_audio_pes (streamid, data, size, payload, state);
        }
    }
  *pos += size;
  return true;
}

/* Phase 3: walks the pack from its header through its packets, up to the
   next pack header or the buffer's end.  The pack's length; 0 when a
   packet runs past the buffer. */
int walk_pack (const uint8_t *p, unsigned buflen, bool parse_pes, VcdMpegParseCtx *state)
{
  PackClock clock;
  unsigned pos = 0;
  while (pos + 4 <= buflen)
    {
      const uint32_t code = get_be32 (p + pos);

      if (code == 0)
        {
          pos = (pos + 4 == buflen) ? buflen : pos + 2; /* zero runs, two at a time */
          continue;
        }
      if ((code >> 8) != 0x000001)
        {
          pos++;
          continue;
        }

      switch (code)
        {
        case 0x00000100:
          pos += 3;
          break;

        case PROGRAM_END_CODE:
          state->packet.pem = true;
          pos += 4;
          break;

        case PACK_START_CODE:
          if (pos != 0)
            return (int) pos; /* the next pack starts here */
          {
            const unsigned hdrlen = parse_pack_header (p, buflen, &clock, state);
            pos += hdrlen ? hdrlen : 4;
          }
          break;

        case SYSTEM_HEADER_CODE:
        case PRIVATE_1_CODE:
        case PADDING_CODE:
        case 0x000001C0:
        case 0x000001C1:
        case 0x000001C2:
        case 0x000001E0:
        case 0x000001E1:
        case 0x000001E2:
          if (!walk_packet (code, p, buflen, &pos, parse_pes, &clock, state))
            return 0;
          break;

        default:
          vcd_log_debug ("unexpected start code 0x%8.8x", code);
          pos += 4;
          break;
        }
    }

  if (pos != buflen)
    vcd_log_debug ("pos != buflen (%d != %d)", (int) pos, (int) buflen);
  return (int) buflen;
}

} // namespace

int vcd_mpeg_parse_packet (const void *buf, unsigned buflen, bool parse_pes, VcdMpegParseCtx *ctx)
{
  vcd_assert_or_return (buf != NULL, 0);
  vcd_assert_or_return (ctx != NULL, 0);

  const uint8_t *const p = static_cast<const uint8_t *> (buf);
  memset (&ctx->packet, 0, sizeof (ctx->packet));
  ctx->stream.packets++;

  if (all_zero (p, buflen))
    {
      ctx->packet.zero = true;
      return (int) buflen;
    }
  if (!starts_with_pack (p, buflen, ctx))
    return 0;

  const int length = walk_pack (p, buflen, parse_pes, ctx);
  if (length == 0)
    ctx->stream.packets--;
  return length;
}

vcd_mpeg_packet_type vcd_mpeg_packet_get_type (const vcd_mpeg_packet_info *packet)
{
  vcd_assert_or_return (packet != NULL, VCD_MPEG_PACKET_INVALID);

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

vcd_mpeg_norm vcd_mpeg_get_norm (const vcd_mpeg_video_header *header)
{
  vcd_assert_or_return (header != NULL, VCD_MPEG_NORM_OTHER);

  for (const norm_row &row : norm_table)
    if (header->hsize == row.hsize && header->vsize == row.vsize
        && header->frame_rate == row.frame_rate)
      return row.norm;
  return VCD_MPEG_NORM_OTHER;
}
