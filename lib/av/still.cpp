/* Still-picture MPEG program streams for segment items: a picture scaled
   into the disc type's still frame, coded as one I picture with the
   sequence end code, multiplexed by libavformat's VCD/SVCD muxer and moved
   to the still-picture video streams 0xE1 (and 0xE2). */
#define VCD_MODULE "av"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include "av_internal.h"
#include "logging.h"

namespace strand_av {

namespace {

/* One coded picture of a still item. */
struct StillPicture {
  // Both sides must be even, since render halves them for the 4:2:0 chroma planes and encode_still
  // derives the pixel shape from them.
  int width, height;
  bool mpeg2;
  // encode_still uses it twice: as the ceiling a coded picture must fit under, end code included,
  // and, times 8, as the rate-control buffer in bits.
  size_t budget; /* the largest coded picture, bytes (also its VBV buffer) */
};

constexpr uint8_t SEQUENCE_END[4] = { 0x00, 0x00, 0x01, 0xB7 };

/* The pictures of a still item of the type, low resolution first. */
std::vector<StillPicture> still_pictures (vcd_type_t type, bool pal, bool high)
{
  // The order of the list matters: still_stream gives picture i stream index i, and from that
  // follows the stream id it ends up with.
  const int lines_sif = pal ? 288 : 240, lines_d1 = pal ? 576 : 480;
  switch (type)
    {
    case VCD_TYPE_VCD2:
      if (high)
        return { { 352, lines_sif, false, 40 * 1024 }, { 704, lines_d1, false, 112 * 1024 } };
      return { { 352, lines_sif, false, 40 * 1024 } };
    case VCD_TYPE_SVCD:
    case VCD_TYPE_HQVCD:
      if (high)
        return { { 704, lines_d1, true, 224 * 1024 } };
      return { { 480, lines_d1, true, 224 * 1024 } };
    default:
      // An empty list marks a type without stills, which still_stream turns into VCD_AV_EARG.
      return {};
    }
}

/* `pic' scaled into a black YUV 4:2:0 frame of w x h shown at 4:3. */
int render (const vcd_av_picture_t &pic, int w, int h, frame_ptr &out)
{
  frame_ptr frame (av_frame_alloc ());
  if (!frame)
    return VCD_AV_ENOMEM;
  frame->format = AV_PIX_FMT_YUV420P;
  frame->width = w;
  frame->height = h;
  if (av_frame_get_buffer (frame.get (), 0) < 0)
    return VCD_AV_ENOMEM;
  // Rows are stepped by linesize, which can exceed w because of alignment. Luma 16 and chroma 128
  // are black in limited range, so whatever the scaled picture leaves uncovered shows as black
  // bars.
  for (int y = 0; y < h; ++y)
    memset (frame->data[0] + static_cast<size_t> (y) * frame->linesize[0], 16, w);
  for (int y = 0; y < h / 2; ++y)
    {
      memset (frame->data[1] + static_cast<size_t> (y) * frame->linesize[1], 128, w / 2);
      memset (frame->data[2] + static_cast<size_t> (y) * frame->linesize[2], 128, w / 2);
    }
  double par = pic.pixel_aspect > 0 ? pic.pixel_aspect : 1.0;
  // The first argument is the picture's display aspect: 1920x1080 with square pixels gives 1.78,
  // wider than the 4:3 frame. A pixel aspect of zero or less counts as square.
  Rect r = fit_rect (pic.width * par / pic.height, w, h, 4.0 / 3.0);
  sws_ptr sws (sws_getContext (pic.width, pic.height, AV_PIX_FMT_RGB24, r.w, r.h,
                               AV_PIX_FMT_YUV420P, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr,
                               nullptr));
  if (!sws)
    return VCD_AV_EARG;
  const uint8_t *src[4] = { pic.rgb, nullptr, nullptr, nullptr };
  int src_stride[4] = { static_cast<int> (pic.stride), 0, 0, 0 };
  // The scaler writes straight into the frame at the rectangle's corner. Chroma has half the rows
  // and columns, so luma row 60 pairs with chroma row 30.
  uint8_t *dst[4] = { frame->data[0] + static_cast<size_t> (r.y) * frame->linesize[0] + r.x,
                      frame->data[1] + static_cast<size_t> (r.y / 2) * frame->linesize[1] + r.x / 2,
                      frame->data[2] + static_cast<size_t> (r.y / 2) * frame->linesize[2] + r.x / 2,
                      nullptr };
  // The return value is the number of rows written; anything other than the full rectangle counts
  // as a failure.
  if (sws_scale (sws.get (), src, src_stride, 0, pic.height, dst, frame->linesize) != r.h)
    return VCD_AV_EENCODE;
  out = std::move (frame);
  return VCD_AV_OK;
}

/* Codes the frame as one I picture ending in the sequence end code, at the
   finest quantiser whose picture fits the budget. */
int encode_still (const StillPicture &sp, bool pal, AVFrame *frame, codec_ptr &coder,
                  std::vector<uint8_t> &coded)
{
  const AVCodec *codec = avcodec_find_encoder (sp.mpeg2 ? AV_CODEC_ID_MPEG2VIDEO
                                                        : AV_CODEC_ID_MPEG1VIDEO);
  if (!codec)
    return VCD_AV_ECODEC;
  // Each round opens a fresh coder, because one that has been drained takes no further frames. The
  // quantiser rises by one up to 8 and by four from there, trading fine steps for fewer attempts
  // where quality is already low.
  for (int q = 2; q <= 31; q += (q < 8 ? 1 : 4))
    {
      codec_ptr c (avcodec_alloc_context3 (codec));
      packet_ptr pkt (av_packet_alloc ());
      if (!c || !pkt)
        return VCD_AV_ENOMEM;
      c->width = sp.width;
      c->height = sp.height;
      c->pix_fmt = AV_PIX_FMT_YUV420P;
      c->time_base = pal ? AVRational { 1, 25 } : AVRational { 1001, 30000 };
      c->framerate = pal ? AVRational { 25, 1 } : AVRational { 30000, 1001 };
      /* pixels shaped so that the whole frame shows at 4:3 */
      c->sample_aspect_ratio = av_d2q (4.0 * sp.height / (3.0 * sp.width), 255);
      c->gop_size = 0;
      c->max_b_frames = 0;
      // With the QSCALE flag the coder holds the quantiser given in global_quality rather than
      // steering it by bit rate. The bit-exact flag keeps version-dependent data out of the
      // output.
      c->flags |= AV_CODEC_FLAG_QSCALE | AV_CODEC_FLAG_BITEXACT;
      c->global_quality = FF_QP2LAMBDA * q;
      // The budget is in bytes and the field in bits: 40 * 1024 bytes become 327680 bits.
      c->rc_buffer_size = static_cast<int> (sp.budget * 8);
      c->rc_max_rate = sp.mpeg2 ? 2600000 : 1150000;
      c->thread_count = 1;
      if (sp.mpeg2)
        av_opt_set_int (c->priv_data, "scan_offset", 1, 0); /* SVCD scan information */
      if (avcodec_open2 (c.get (), codec, nullptr) < 0)
        return VCD_AV_EENCODE;
      frame->pts = 0;
      frame->pict_type = AV_PICTURE_TYPE_I;
      // The null frame starts draining, without which the receive loop below would end in EAGAIN
      // instead of the end-of-file result it requires.
      if (avcodec_send_frame (c.get (), frame) < 0 || avcodec_send_frame (c.get (), nullptr) < 0)
        return VCD_AV_EENCODE;
      std::vector<uint8_t> out;
      int err;
      while ((err = avcodec_receive_packet (c.get (), pkt.get ())) == 0)
        {
          out.insert (out.end (), pkt->data, pkt->data + pkt->size);
          av_packet_unref (pkt.get ());
        }
      if (err != AVERROR_EOF || out.empty ())
        return VCD_AV_EENCODE;
      // The end code is appended only if the coder did not write it itself, so it is not doubled.
      // This happens before the size test, so its four bytes count against the budget.
      if (out.size () < 4 || memcmp (out.data () + out.size () - 4, SEQUENCE_END, 4) != 0)
        out.insert (out.end (), SEQUENCE_END, SEQUENCE_END + 4);
      if (out.size () <= sp.budget || q >= 31)
        {
          vcd_log_debug ("still %dx%d coded at quantiser %d in %zu bytes", sp.width, sp.height, q,
                         out.size ());
          coded = std::move (out);
          // The coder stays open for the caller, which copies its parameters and side data into
          // the muxer's stream; they belong to the accepted round.
          coder = std::move (c);
          return VCD_AV_OK;
        }
    }
  return VCD_AV_EENCODE;
}

// Write callback of the muxer's I/O context, with the output vector as opaque. Returning size
// reports the whole block as taken.
int collect_write (void *opaque, uint8_t *buf, int size)
{
  auto *out = static_cast<std::vector<uint8_t> *> (opaque);
  out->insert (out->end (), buf, buf + size);
  return size;
}

} // namespace

// Walks the stream unit by unit and rewrites ids in place, so no byte moves and no length changes.
// Returns -1 at data it cannot parse or a packet that runs past the end; ids before that point are
// already changed by then.
int remap_video_stream_ids (std::vector<uint8_t> &ps, const uint8_t map[3])
{
  auto code_at = [&] (size_t p) {
    return (uint32_t (ps[p]) << 24) | (uint32_t (ps[p + 1]) << 16) | (uint32_t (ps[p + 2]) << 8)
           | ps[p + 3];
  };
  // Ids outside 0xE0 to 0xE2, such as audio, stay as they are. The walk visits each id once, so an
  // 0xE0 turned into 0xE1 is not mapped again to 0xE2.
  auto remap = [&] (uint8_t &id) {
    if (id >= 0xE0 && id <= 0xE2)
      id = map[id - 0xE0];
  };
  size_t pos = 0;
  while (pos + 4 <= ps.size ())
    {
      // A zero byte that does not begin a start code is stepped over singly: for 00 00 00 01 BA
      // the first code read is 0x00000001, and one step later it is the pack code.
      uint32_t code = code_at (pos);
      if (code == 0x000001BA)
        {
          if (pos + 14 > ps.size ())
            return -1;
          // An MPEG-1 pack header has 0010 in the top bits of byte 4 and takes 12 bytes. The
          // MPEG-2 one takes 14 plus the stuffing counted in the low three bits of byte 13.
          pos += (ps[pos + 4] >> 4) == 2 ? 12 : 14 + (ps[pos + 13] & 7);
        }
      else if (code == 0x000001B9)
        pos += 4;
      else if (ps[pos] == 0 && (code >> 8) != 1)
        pos++; /* the muxer's all-zero padding sectors */
      else if ((code >> 8) == 1 && (code & 0xFF) >= 0xBB)
        {
          if (pos + 6 > ps.size ())
            return -1;
          // The length counts the bytes after the six-byte start: 07 EC is 2028, so the next unit
          // begins 2034 bytes on.
          size_t len = (size_t (ps[pos + 4]) << 8) | ps[pos + 5];
          if (pos + 6 + len > ps.size ())
            return -1;
          uint8_t &id = ps[pos + 3];
          // The system header lists the streams too, in three-byte entries from byte 12 on, each
          // opening with an id whose top bit is set. They must change along with the packets, or
          // the header would announce streams that do not occur.
          if (id == 0xBB)
            for (size_t e = pos + 12; e + 3 <= pos + 6 + len && (ps[e] & 0x80); e += 3)
              remap (ps[e]);
          else
            remap (id);
          // Jumping over the payload keeps coded picture bytes from being taken for packet ids.
          pos += 6 + len;
        }
      else
        return -1;
    }
  return 0;
}

// Codes every picture first, as the muxer needs each coder's parameters before it can write its
// header. On failure ps may hold part of a stream, so callers must use it only after VCD_AV_OK.
int still_stream (const vcd_av_picture_t &pic, vcd_type_t type, bool pal, bool high,
                  std::vector<uint8_t> &ps)
{
  std::vector<StillPicture> pictures = still_pictures (type, pal, high);
  if (pictures.empty ())
    return VCD_AV_EARG;
  struct Coded {
    codec_ptr coder;
    std::vector<uint8_t> data;
  };
  std::vector<Coded> coded (pictures.size ());
  for (size_t i = 0; i < pictures.size (); ++i)
    {
      frame_ptr frame;
      int rc = render (pic, pictures[i].width, pictures[i].height, frame);
      if (rc == VCD_AV_OK)
        rc = encode_still (pictures[i], pal, frame.get (), coded[i].coder, coded[i].data);
      if (rc != VCD_AV_OK)
        return rc;
    }

  const bool mpeg2 = pictures[0].mpeg2;
  AVFormatContext *oc_raw = nullptr;
  if (avformat_alloc_output_context2 (&oc_raw, nullptr, mpeg2 ? "svcd" : "vcd", nullptr) < 0)
    return VCD_AV_EENCODE;
  output_ptr oc (oc_raw);
  constexpr int IO_BUFFER = 4096;
  // The I/O context may free or replace its buffer, so it has to come from av_malloc.
  auto *buffer = static_cast<uint8_t *> (av_malloc (IO_BUFFER));
  avio_ptr io (buffer
                 ? avio_alloc_context (buffer, IO_BUFFER, 1, &ps, nullptr, collect_write, nullptr)
                 : nullptr);
  if (!io)
    {
      // Covers both failures: a null buffer, which av_free accepts, and a context that was not
      // created and so never took the buffer over.
      av_free (buffer);
      return VCD_AV_ENOMEM;
    }
  oc->pb = io.get ();
  oc->flags |= AVFMT_FLAG_BITEXACT;
  oc->max_delay = MUX_MAX_DELAY;
  oc->packet_size = SECTOR_PACK_SIZE;
  for (auto &c : coded)
    {
      AVStream *st = avformat_new_stream (oc.get (), nullptr);
      if (!st || avcodec_parameters_from_context (st->codecpar, c.coder.get ()) < 0)
        return VCD_AV_EENCODE;
      st->time_base = c.coder->time_base;
      if (copy_coded_side_data (c.coder.get (), st) != 0)
        return VCD_AV_ENOMEM;
    }
  if (avformat_write_header (oc.get (), nullptr) < 0)
    return VCD_AV_EENCODE;
  packet_ptr pkt (av_packet_alloc ());
  if (!pkt)
    return VCD_AV_ENOMEM;
  for (size_t i = 0; i < coded.size (); ++i)
    {
      if (av_new_packet (pkt.get (), static_cast<int> (coded[i].data.size ())) < 0)
        return VCD_AV_ENOMEM;
      memcpy (pkt->data, coded[i].data.data (), coded[i].data.size ());
      pkt->stream_index = static_cast<int> (i);
      pkt->pts = pkt->dts = 0;
      pkt->flags |= AV_PKT_FLAG_KEY;
      // Writing the header may have replaced the time base proposed for the stream, so the one now
      // in force is read back here.
      av_packet_rescale_ts (pkt.get (), coded[i].coder->time_base, oc->streams[i]->time_base);
      if (av_interleaved_write_frame (oc.get (), pkt.get ()) < 0)
        return VCD_AV_EENCODE;
    }
  if (av_write_trailer (oc.get ()) < 0)
    return VCD_AV_EENCODE;
  // The trailer releases packets still queued in the muxer, and the flush moves the last buffered
  // bytes into ps. Both must come before the ids are remapped, or the end of the stream would be
  // missing from the walk.
  avio_flush (io.get ());
  /* the muxer numbers video streams from 0xE0; stills live in 0xE1, 0xE2 */
  static const uint8_t still_ids[3] = { 0xE1, 0xE2, 0xE2 };
  if (remap_video_stream_ids (ps, still_ids) != 0)
    return VCD_AV_EENCODE;
  return VCD_AV_OK;
}

} // namespace strand_av

using namespace strand_av;

extern "C" int vcd_av_write_still (const vcd_av_picture_t *pic, vcd_type_t type, vcd_av_norm_t norm,
                                   bool high_resolution, const char *path)
{
  // The stride must hold a full row of three-byte pixels, at least 1920 bytes for a width of 640.
  // The nonzero height also protects the division in render.
  if (!pic || !pic->rgb || !path || !*path || pic->width == 0 || pic->height == 0
      || pic->width > 8192 || pic->height > 8192 || pic->stride < size_t (pic->width) * 3
      || (norm != VCD_AV_NORM_AUTO && norm != VCD_AV_NORM_NTSC && norm != VCD_AV_NORM_PAL)
      || (type != VCD_TYPE_VCD2 && type != VCD_TYPE_SVCD && type != VCD_TYPE_HQVCD))
    return VCD_AV_EARG;
  route_ffmpeg_log ();
  return guarded ([&] () -> int {
    std::vector<uint8_t> ps;
    // Anything but PAL, VCD_AV_NORM_AUTO included, is coded with NTSC line counts and frame rate.
    int rc = still_stream (*pic, type, norm == VCD_AV_NORM_PAL, high_resolution, ps);
    if (rc != VCD_AV_OK)
      return rc;
    // The stream is built wholly in memory, so a failed encode or mux returns before the output
    // path is touched.
    return write_whole_file (path, ps);
  });
}
