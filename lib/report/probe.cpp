/* Probing the MPEG stream of a range of sectors with the library's parser. */
#include "probe.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace vcdreport {

namespace {

constexpr unsigned PAYLOAD = 2324; /* Mode 2 Form 2 user data: one pack */
constexpr unsigned SUBHEADER = 8;
constexpr unsigned RAW = 2336; /* what libcdio hands for a Form 2 read */
constexpr unsigned CHUNK = 16; /* sectors a read (a buffer of 37 KB) */

bool starts_with_pack (const uint8_t *p)
{
  return p[0] == 0 && p[1] == 0 && p[2] == 1 && p[3] == 0xBA;
}

/* Feeds every pack of `payloads' to one parse context. */
class Parser {
public:
  /* Without `analyse', the video and audio payloads are not looked into:
     packs and timestamps only. */
  explicit Parser (bool analyse = true) : analyse_ (analyse) { memset (&ctx_, 0, sizeof ctx_); }

  /* One sector's payload. */
  void feed (const uint8_t *p)
  {
    if (!starts_with_pack (p) || vcd_mpeg_parse_packet (p, PAYLOAD, analyse_, &ctx_) <= 0)
      return;
    packs_++;
    const vcd_mpeg_packet_info &pk = ctx_.packet;
    if (pk.has_pts && vcd_mpeg_packet_get_type (&pk) == VCD_MPEG_PACKET_VIDEO)
      pictures_++;
  }

  const vcd_mpeg_stream_info &stream () const { return ctx_.stream; }
  unsigned packs () const { return packs_; }
  unsigned pictures () const { return pictures_; }

private:
  bool analyse_;
  VcdMpegParseCtx ctx_;
  unsigned packs_ = 0, pictures_ = 0;
};

void take_facts (const Parser &head, StreamFacts &f)
{
  const vcd_mpeg_stream_info &s = head.stream ();
  f.mpeg = head.packs () > 0;
  for (unsigned v = 0; v < 3; v++)
    if (s.shdr[v].seen && !f.has_video)
      {
        const vcd_mpeg_video_header &h = s.shdr[v];
        f.has_video = true;
        f.video.version = s.version;
        f.video.width = h.hsize;
        f.video.height = h.vsize;
        f.video.frame_rate = h.frame_rate;
        f.video.aspect_ratio = h.aspect_ratio;
        f.video.bit_rate = h.bitrate;
        f.video.norm = vcd_mpeg_get_norm (&h);
      }
  for (unsigned a = 0; a < 3; a++)
    if (s.ahdr[a].seen)
      {
        const vcd_mpeg_audio_header &h = s.ahdr[a];
        f.audio.push_back ({ a, h.layer, h.sample_rate, h.bitrate, h.mode });
      }
  for (unsigned o = 0; o < 4; o++)
    f.subtitles[o] = s.ogt[o];
  f.has_pts = s.seen_pts;
  f.first_pts = s.min_pts;
  f.last_pts = s.max_pts;
  f.pictures = head.pictures ();
}

/* Hands `take' the payload of each sector of `count' from `lsn' that can
   be read, in order, reading `chunk' sectors at a time, until it returns
   false; sectors that cannot be read are counted in *unreadable.  The
   number of sectors read. */
template <typename Take>
unsigned each_payload (CdIo_t *cdio, lsn_t lsn, unsigned count, unsigned chunk,
                       unsigned *unreadable, Take take)
{
  chunk = std::min (chunk, CHUNK);
  /* One buffer for every read, left uninitialised: every byte handed on is
     read first. */
  static thread_local std::unique_ptr<uint8_t[]> raw (new uint8_t[size_t (CHUNK) * RAW]);
  unsigned read = 0;
  for (unsigned done = 0; done < count;)
    {
      const unsigned n = std::min (chunk, count - done);
      bool more = true;
      if (cdio_read_mode2_sectors (cdio, raw.get (), lsn + done, true, n) == DRIVER_OP_SUCCESS)
        for (unsigned k = 0; k < n && more; k++)
          {
            read++;
            more = take (raw.get () + size_t (k) * RAW + SUBHEADER);
          }
      else /* one by one, to keep what can be read */
        for (unsigned k = 0; k < n && more; k++)
          {
            uint8_t *sector = raw.get () + size_t (k) * RAW;
            if (cdio_read_mode2_sector (cdio, sector, lsn + done + k, true) == DRIVER_OP_SUCCESS)
              {
                read++;
                more = take (sector + SUBHEADER);
              }
            else if (unreadable)
              ++*unreadable;
          }
      if (!more)
        break;
      done += n;
    }
  return read;
}

} // namespace

unsigned read_payloads (CdIo_t *cdio, lsn_t lsn, unsigned count, std::vector<uint8_t> &out,
                        unsigned *unreadable)
{
  out.reserve (out.size () + size_t (count) * PAYLOAD);
  return each_payload (cdio, lsn, count, CHUNK, unreadable, [&] (const uint8_t *p) {
    out.insert (out.end (), p, p + PAYLOAD);
    return true;
  });
}

StreamFacts probe_stream (CdIo_t *cdio, lsn_t lsn, unsigned count, unsigned whole_limit)
{
  StreamFacts f;
  if (!cdio || count == 0)
    return f;
  const unsigned span = std::max (whole_limit / 2, 1u);
  f.read_whole = count <= whole_limit;
  Parser head;
  each_payload (cdio, lsn, f.read_whole ? count : span, CHUNK, &f.unreadable,
                [&] (const uint8_t *p) {
                  head.feed (p);
                  return true;
                });
  take_facts (head, f);
  if (!f.read_whole)
    {
      /* The tail with a context of its own: its last timestamp ends the
         stream.  A context that saw the head would take far-away
         timestamps for departures from its clock.  Only its timestamps
         are wanted: its payloads are not analysed. */
      Parser tail (false);
      each_payload (cdio, lsn + lsn_t (count - span), span, CHUNK, &f.unreadable,
                    [&] (const uint8_t *p) {
                      tail.feed (p);
                      return true;
                    });
      const vcd_mpeg_stream_info &t = tail.stream ();
      if (t.seen_pts && f.has_pts && t.max_pts > f.last_pts)
        f.last_pts = t.max_pts;
      f.mpeg = f.mpeg || tail.packs () > 0;
    }
  return f;
}

double first_pts_at (CdIo_t *cdio, lsn_t lsn, unsigned count)
{
  VcdMpegParseCtx ctx;
  memset (&ctx, 0, sizeof ctx);
  double pts = -1;
  /* A few sectors a read: the first picture is near the start. */
  each_payload (cdio, lsn, std::min (count, 75u), 8, nullptr, [&] (const uint8_t *p) {
    if (starts_with_pack (p) && vcd_mpeg_parse_packet (p, PAYLOAD, false, &ctx) > 0
        && ctx.packet.has_pts && vcd_mpeg_packet_get_type (&ctx.packet) == VCD_MPEG_PACKET_VIDEO)
      pts = ctx.packet.pts;
    return pts < 0;
  });
  return pts;
}

std::vector<uint8_t> picture_bytes (CdIo_t *cdio, lsn_t lsn, unsigned count, unsigned max_sectors)
{
  std::vector<uint8_t> bytes, packs;
  read_payloads (cdio, lsn, std::min (count, max_sectors), bytes);
  for (size_t at = 0; at + PAYLOAD <= bytes.size (); at += PAYLOAD)
    if (starts_with_pack (&bytes[at]))
      packs.insert (packs.end (), bytes.begin () + at, bytes.begin () + at + PAYLOAD);
  return packs;
}

const char *norm_name (vcd_mpeg_norm norm)
{
  switch (norm)
    {
    case VCD_MPEG_NORM_PAL_SIF:
    case VCD_MPEG_NORM_PAL_23D1:
      return "pal";
    case VCD_MPEG_NORM_NTSC_SIF:
    case VCD_MPEG_NORM_NTSC_23D1:
      return "ntsc";
    case VCD_MPEG_NORM_FILM_SIF:
      return "film";
    default:
      return nullptr;
    }
}

unsigned audio_channels (unsigned mode) { return mode == 4 ? 1 : mode >= 1 && mode <= 3 ? 2 : 0; }

} // namespace vcdreport
