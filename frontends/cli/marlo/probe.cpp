/* Probing the MPEG stream of a range of sectors with the library's parser. */
#include "probe.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace marlo {

namespace {

constexpr unsigned PAYLOAD = 2324; /* Mode 2 Form 2 user data: one pack */
constexpr unsigned SUBHEADER = 8;
constexpr unsigned RAW = 2336; /* what libcdio hands for a Form 2 read */
constexpr unsigned CHUNK = 64; /* sectors a read */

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

  void feed (const std::vector<uint8_t> &payloads)
  {
    for (size_t at = 0; at + PAYLOAD <= payloads.size (); at += PAYLOAD)
      {
        const uint8_t *p = payloads.data () + at;
        if (!starts_with_pack (p))
          continue;
        if (vcd_mpeg_parse_packet (p, PAYLOAD, analyse_, &ctx_) <= 0)
          continue;
        packs_++;
        const vcd_mpeg_packet_info &pk = ctx_.packet;
        if (pk.has_pts && vcd_mpeg_packet_get_type (&pk) == VCD_MPEG_PACKET_VIDEO)
          pictures_++;
      }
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

} // namespace

unsigned read_payloads (CdIo_t *cdio, lsn_t lsn, unsigned count, std::vector<uint8_t> &out,
                        unsigned *unreadable)
{
  /* left uninitialised: every byte kept is read first */
  const std::unique_ptr<uint8_t[]> raw (new uint8_t[size_t (std::min (count, CHUNK)) * RAW]);
  out.reserve (out.size () + size_t (count) * PAYLOAD);
  unsigned read = 0;
  for (unsigned done = 0; done < count;)
    {
      const unsigned n = std::min (CHUNK, count - done);
      auto keep = [&] (unsigned k) {
        const uint8_t *payload = raw.get () + size_t (k) * RAW + SUBHEADER;
        out.insert (out.end (), payload, payload + PAYLOAD);
        read++;
      };
      if (cdio_read_mode2_sectors (cdio, raw.get (), lsn + done, true, n) == DRIVER_OP_SUCCESS)
        for (unsigned k = 0; k < n; k++)
          keep (k);
      else /* one by one, to keep what can be read */
        for (unsigned k = 0; k < n; k++)
          {
            if (cdio_read_mode2_sector (cdio, raw.get () + size_t (k) * RAW, lsn + done + k, true)
                == DRIVER_OP_SUCCESS)
              keep (k);
            else if (unreadable)
              ++*unreadable;
          }
      done += n;
    }
  return read;
}

StreamFacts probe_stream (CdIo_t *cdio, lsn_t lsn, unsigned count, unsigned whole_limit)
{
  StreamFacts f;
  if (!cdio || count == 0)
    return f;
  std::vector<uint8_t> bytes;
  const unsigned span = std::max (whole_limit / 2, 1u);
  f.read_whole = count <= whole_limit;
  Parser head;
  read_payloads (cdio, lsn, f.read_whole ? count : span, bytes, &f.unreadable);
  head.feed (bytes);
  take_facts (head, f);
  if (!f.read_whole)
    {
      /* The tail with a context of its own: its last timestamp ends the
         stream.  A context that saw the head would take far-away
         timestamps for departures from its clock.  Only its timestamps
         are wanted: its payloads are not analysed. */
      bytes.clear ();
      Parser tail (false);
      read_payloads (cdio, lsn + lsn_t (count - span), span, bytes, &f.unreadable);
      tail.feed (bytes);
      const vcd_mpeg_stream_info &t = tail.stream ();
      if (t.seen_pts && f.has_pts && t.max_pts > f.last_pts)
        f.last_pts = t.max_pts;
      f.mpeg = f.mpeg || tail.packs () > 0;
    }
  return f;
}

double first_pts_at (CdIo_t *cdio, lsn_t lsn, unsigned count)
{
  /* A few sectors a read: the first picture is near the start. */
  constexpr unsigned STEP = 8;
  count = std::min (count, 75u);
  std::vector<uint8_t> bytes;
  VcdMpegParseCtx ctx;
  memset (&ctx, 0, sizeof ctx);
  for (unsigned done = 0; done < count; done += STEP)
    {
      bytes.clear ();
      read_payloads (cdio, lsn + lsn_t (done), std::min (STEP, count - done), bytes);
      for (size_t at = 0; at + PAYLOAD <= bytes.size (); at += PAYLOAD)
        if (starts_with_pack (&bytes[at])
            && vcd_mpeg_parse_packet (&bytes[at], PAYLOAD, false, &ctx) > 0 && ctx.packet.has_pts
            && vcd_mpeg_packet_get_type (&ctx.packet) == VCD_MPEG_PACKET_VIDEO)
          return ctx.packet.pts;
    }
  return -1;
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

} // namespace marlo
