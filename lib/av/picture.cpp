/* Decoding pictures and video frames into packed RGB, and the steps the av
   modules share: inputs, decoders, FFmpeg's log, placement in a frame. */
#define VCD_MODULE "av"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
}

#include "av_internal.h"
#include "logging.h"
#include "outputs.h"

namespace strand_av {

namespace {

// Opens a file or a block of memory as an FFmpeg input, decodes the frame at a given time and
// hands it to C callers as packed RGB. The C entry points check their arguments and go through
// decode_to_picture, which opens the input with open_video_input, picks a frame with
// decode_frame_at and converts it with frame_to_picture. One VideoInput carries the state between
// these steps, so opening comes before decoding. Fitting a picture into a frame, copying side data
// and writing a file whole are helpers apart from that path. FFmpeg's messages go to the debug log
// once the program has asked for them and FFmpeg is in use.
void ffmpeg_log (void *avcl, int level, const char *fmt, va_list args)
{
  // FFmpeg's levels grow as messages matter less, so this keeps warnings and errors and drops info
  // and below.
  if (level > AV_LOG_WARNING)
    return;
  char line[512];
  // Starts at 1 on each call, so that each message gets its context prefix; a longer message is
  // cut to fit `line`.
  int prefix = 1;
  av_log_format_line (avcl, level, fmt, args, line, sizeof line, &prefix);
  // The log call gets the text without FFmpeg's own line end; a message of nothing but line ends
  // is dropped.
  size_t len = strlen (line);
  while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r'))
    line[--len] = '\0';
  if (len > 0)
    vcd_log_debug ("ffmpeg: %s", line);
}

// Read callback for an input held in memory: copies what is left, up to the buffer's size, and
// moves the position on. With 40000 bytes and a 32768-byte buffer the calls give 32768, then 7232,
// then the end.
int memory_read (void *opaque, uint8_t *buf, int buf_size)
{
  auto *m = static_cast<MemoryReader *> (opaque);
  // The end has to be told as AVERROR_EOF; FFmpeg does not take a return of 0 for it.
  if (m->pos >= m->size)
    return AVERROR_EOF;
  size_t n = std::min (static_cast<size_t> (buf_size), m->size - m->pos);
  memcpy (buf, m->data + m->pos, n);
  m->pos += n;
  return static_cast<int> (n);
}

// Seek callback for the same reader. A refused seek leaves the position as it was, so a later read
// goes on from there.
int64_t memory_seek (void *opaque, int64_t offset, int whence)
{
  auto *m = static_cast<MemoryReader *> (opaque);
  // AVSEEK_FORCE is a flag that may be added to `whence`; it is masked off so that the comparisons
  // below match.
  whence &= ~AVSEEK_FORCE;
  // A question for the size, not a move: the position stays.
  if (whence == AVSEEK_SIZE)
    return static_cast<int64_t> (m->size);
  int64_t base = whence == SEEK_CUR   ? static_cast<int64_t> (m->pos)
                 : whence == SEEK_END ? static_cast<int64_t> (m->size)
                                      : 0;
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END)
    return AVERROR (EINVAL);
  int64_t to = base + offset;
  // A position equal to the size is allowed; the next read then reports the end.
  if (to < 0 || to > static_cast<int64_t> (m->size))
    return AVERROR (EINVAL);
  m->pos = static_cast<size_t> (to);
  return to;
}

/* Turns a picture `rotation' degrees clockwise (90, 180 or 270). */
int turn_picture (vcd_av_picture_t *pic, int rotation)
{
  const bool sideways = rotation == 90 || rotation == 270;
  const unsigned w = sideways ? pic->height : pic->width, h = sideways ? pic->width : pic->height;
  // Rows are padded to a multiple of 32 bytes: 100 pixels take 300 bytes, and (300 + 31) with the
  // low five bits cleared is 320. Readers must step by `stride`, not by three times the width.
  const size_t stride = (static_cast<size_t> (w) * 3 + 31) & ~static_cast<size_t> (31);
  // Allocated before `pic` is touched: on failure the caller still owns the unturned picture and
  // has to free it.
  auto *rgb = static_cast<uint8_t *> (calloc (h, stride));
  if (!rgb)
    return VCD_AV_ENOMEM;
  // Walks the new picture and fetches each pixel from the old one. For 90 degrees and a 4 x 2
  // source, the new top left (0, 0) comes from sx = 0, sy = 1, the old bottom left.
  for (unsigned y = 0; y < h; y++)
    for (unsigned x = 0; x < w; x++)
      {
        /* the source pixel that lands at (x, y) */
        unsigned sx = rotation == 90    ? y
                      : rotation == 270 ? pic->width - 1 - y
                                        : pic->width - 1 - x;
        unsigned sy = rotation == 90    ? pic->height - 1 - x
                      : rotation == 270 ? x
                                        : pic->height - 1 - y;
        memcpy (rgb + y * stride + size_t (x) * 3, pic->rgb + sy * pic->stride + size_t (sx) * 3,
                3);
      }
  free (pic->rgb);
  pic->rgb = rgb;
  pic->width = w;
  pic->height = h;
  pic->stride = stride;
  // A quarter turn swaps the pixel's sides as well: an aspect of 2.0 becomes 0.5. A half turn
  // leaves it.
  if (sideways)
    pic->pixel_aspect = 1.0 / pic->pixel_aspect;
  return VCD_AV_OK;
}

/* Converts a decoded frame to packed RGB24 at its own size, turned upright
   where the stream's display matrix says so. */
int frame_to_picture (const AVFrame *frame, const AVStream *stream, vcd_av_picture_t *out)
{
  // Checked before the casts to unsigned and before allocation, so that the sizes computed below
  // stay bounded.
  if (frame->width <= 0 || frame->height <= 0
      || static_cast<unsigned> (frame->width) > MAX_PICTURE_SIDE
      || static_cast<unsigned> (frame->height) > MAX_PICTURE_SIDE)
    return VCD_AV_ESIZE;
  const unsigned w = frame->width, h = frame->height;
  const size_t stride = (static_cast<size_t> (w) * 3 + 31) & ~static_cast<size_t> (31);
  // Source and target have the same size; the scaler only converts the pixel format here.
  sws_ptr sws (sws_getContext (w, h, static_cast<AVPixelFormat> (frame->format), w, h,
                               AV_PIX_FMT_RGB24, SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr,
                               nullptr));
  if (!sws)
    return VCD_AV_ECODEC;
  auto *rgb = static_cast<uint8_t *> (calloc (h, stride));
  if (!rgb)
    return VCD_AV_ENOMEM;
  uint8_t *dst[4] = { rgb, nullptr, nullptr, nullptr };
  int dst_stride[4] = { static_cast<int> (stride), 0, 0, 0 };
  // sws_scale returns the number of rows it wrote; fewer than the full height counts as a failed
  // decode.
  if (sws_scale (sws.get (), frame->data, frame->linesize, 0, h, dst, dst_stride)
      != static_cast<int> (h))
    {
      free (rgb);
      return VCD_AV_EDECODE;
    }
  // `out` takes ownership of the pixels only from here, so the failures above leave it empty.
  out->rgb = rgb;
  out->width = w;
  out->height = h;
  out->stride = stride;
  out->pixel_aspect = pixel_aspect_of (frame, stream);
  const int rotation = stream ? rotation_of (stream) : 0;
  // The turn fails only for want of memory; the upright copy does not exist then, and the unturned
  // picture is freed rather than returned.
  if (rotation != 0 && turn_picture (out, rotation) != VCD_AV_OK)
    {
      vcd_av_picture_free (out);
      return VCD_AV_ENOMEM;
    }
  return VCD_AV_OK;
}

// Common path of the three decoding entry points. The input is `path` when that is given, else
// `data`. `out` is cleared first, so on an error it holds no pixels to free.
int decode_to_picture (const char *path, const uint8_t *data, size_t size, double at,
                       vcd_av_picture_t *out)
{
  if (!out)
    return VCD_AV_EARG;
  *out = vcd_av_picture_t {};
  if ((!path && !data) || (path && !*path))
    return VCD_AV_EARG;
  return guarded ([&] () -> int {
    VideoInput in;
    int rc = open_video_input (path, data, size, in);
    if (rc != VCD_AV_OK)
      return rc;
    frame_ptr frame;
    rc = decode_frame_at (in, at, frame);
    // A picture refused for its size reaches this point as a plain decoding failure; the flag set
    // by bounded_get_buffer tells the two apart.
    if (rc != VCD_AV_OK)
      return in.too_large ? VCD_AV_ESIZE : rc;
    return frame_to_picture (frame.get (), in.format->streams[in.stream], out);
  });
}

} // namespace

namespace {

/* FFmpeg's log callback is the process's: it is set only when the program
   asked for it, and not before FFmpeg is in use (a program that never
   decodes never loads it). */
std::atomic<bool> routing_asked { false }, ffmpeg_in_use { false };

// May be called from both sides of the handshake below and from several threads; call_once
// installs the callback a single time.
void set_ffmpeg_callback ()
{
  static std::once_flag once;
  std::call_once (once, [] { av_log_set_callback (ffmpeg_log); });
}

} // namespace

// Called before FFmpeg is used. This side sets ffmpeg_in_use and then reads routing_asked, while
// vcd_av_route_ffmpeg_log sets and reads them the other way round. With both orders kept,
// whichever call comes second sees both flags set and installs the callback.
void route_ffmpeg_log ()
{
  ffmpeg_in_use = true;
  if (routing_asked)
    set_ffmpeg_callback ();
}

// Opens `path`, or `data` when `path` is null, and finds its streams. The three owners are filled
// as the steps succeed, so on failure the caller's owners release what was made. `data` is not
// copied and must outlive the format context.
int open_input (const char *path, const uint8_t *data, size_t size,
                std::unique_ptr<MemoryReader> &reader, avio_ptr &io, input_ptr &format)
{
  route_ffmpeg_log ();
  if (path)
    {
      /* a FIFO or device would block or never end */
      struct stat st;
      if (stat (path, &st) != 0 || !S_ISREG (st.st_mode) || access (path, R_OK) != 0)
        return VCD_AV_EOPEN;
    }
  AVFormatContext *ctx = avformat_alloc_context ();
  if (!ctx)
    return VCD_AV_ENOMEM;
  if (!path)
    {
      constexpr int IO_BUFFER = 32768;
      // A null from either allocation leads to the single failure branch below; av_free accepts a
      // null buffer.
      reader.reset (new (std::nothrow) MemoryReader { data, size, 0 });
      auto *buffer = static_cast<uint8_t *> (av_malloc (IO_BUFFER));
      AVIOContext *ctx_io = reader && buffer
                              ? avio_alloc_context (buffer, IO_BUFFER, 0, reader.get (),
                                                    memory_read, nullptr, memory_seek)
                              : nullptr;
      if (!ctx_io)
        {
          av_free (buffer);
          avformat_free_context (ctx);
          return VCD_AV_ENOMEM;
        }
      // With the custom I/O flag FFmpeg does not free the I/O context when it closes the input, so
      // `io` owns it. It is handed over before the open, which may fail.
      io.reset (ctx_io);
      ctx->pb = ctx_io;
      ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    }
  /* on failure avformat_open_input frees the context (not a custom I/O) */
  if (avformat_open_input (&ctx, path ? path : "", nullptr, nullptr) < 0)
    return VCD_AV_EFORMAT;
  // Ownership is taken only after a successful open, since a failed one has already freed the
  // context.
  format.reset (ctx);
  /* Finding the streams' parameters decodes a picture of each: none above
     the size a picture may have.  Such a stream is found without its size;
     its decoder refuses the picture (bounded_get_buffer). */
  std::vector<AVDictionary *> options (ctx->nb_streams, nullptr);
  // One dictionary for each stream known now. Probing can add streams, so the loop that frees them
  // goes over this vector and not over nb_streams.
  for (AVDictionary *&o : options)
    av_dict_set_int (&o, "max_pixels", int64_t (MAX_PICTURE_SIDE) * MAX_PICTURE_SIDE, 0);
  const int found = avformat_find_stream_info (ctx, options.data ());
  for (AVDictionary *&o : options)
    av_dict_free (&o);
  if (found < 0)
    return VCD_AV_EFORMAT;
  return VCD_AV_OK;
}

namespace {

/* The decoder's buffers, for pictures up to MAX_PICTURE_SIDE a side: a
   larger one is refused before anything is allocated for it. */
int bounded_get_buffer (AVCodecContext *decoder, AVFrame *frame, int flags)
{
  // Either side over the limit is refused, which the max_pixels option alone would not do: that
  // one bounds the area.
  if (frame->width > int (MAX_PICTURE_SIDE) || frame->height > int (MAX_PICTURE_SIDE))
    {
      // decode_until does not pass the decoder's error code on, so the reason is left in the
      // VideoInput.
      static_cast<VideoInput *> (decoder->opaque)->too_large = true;
      return AVERROR (ERANGE);
    }
  return avcodec_default_get_buffer2 (decoder, frame, flags);
}

} // namespace

// Opens the input and a decoder for its best video stream. `in` must stay at the same address
// while the decoder lives, because the decoder keeps a pointer to it for bounded_get_buffer.
int open_video_input (const char *path, const uint8_t *data, size_t size, VideoInput &in,
                      int threads)
{
  int rc = open_input (path, data, size, in.reader, in.io, in.format);
  if (rc != VCD_AV_OK)
    return rc;
  AVFormatContext *ctx = in.format.get ();
  const AVCodec *codec = nullptr;
  int stream = av_find_best_stream (ctx, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
  // No video at all is told apart from a video stream without a decoder, which gives the codec
  // error below.
  if (stream == AVERROR_STREAM_NOT_FOUND)
    return VCD_AV_ENOVIDEO;
  if (stream < 0 || !codec)
    return VCD_AV_ECODEC;
  in.stream = stream;
  in.decoder.reset (avcodec_alloc_context3 (codec));
  if (!in.decoder)
    return VCD_AV_ENOMEM;
  if (avcodec_parameters_to_context (in.decoder.get (), ctx->streams[stream]->codecpar) < 0)
    return VCD_AV_ECODEC;
  // Threads, the back pointer and the buffer callback have to be set before avcodec_open2.
  in.decoder->thread_count = threads;
  in.decoder->opaque = &in;
  in.decoder->get_buffer2 = bounded_get_buffer;
  if (int err = avcodec_open2 (in.decoder.get (), codec, nullptr); err < 0)
    return err == AVERROR (ENOMEM) ? VCD_AV_ENOMEM : VCD_AV_ECODEC;
  // Packets of the other streams are dropped by the demuxer, so decode_until seldom has to skip
  // any.
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (static_cast<int> (i) != stream)
      ctx->streams[i]->discard = AVDISCARD_ALL;
  return VCD_AV_OK;
}

namespace {

/* Back to the start of the input. */
void rewind_input (VideoInput &in)
{
  AVFormatContext *ctx = in.format.get ();
  AVStream *st = ctx->streams[in.stream];
  int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  // Where a seek by time stamp fails, a seek to byte 0 is tried instead.
  if (av_seek_frame (ctx, in.stream, start, AVSEEK_FLAG_BACKWARD) < 0)
    av_seek_frame (ctx, -1, 0, AVSEEK_FLAG_BYTE);
  // A decoder that has been drained accepts no packets until it is flushed, and old reference
  // pictures must not mix with the new position.
  avcodec_flush_buffers (in.decoder.get ());
}

/* Decodes from where the input stands up to the first frame shown at or
   after `target' (any frame for AV_NOPTS_VALUE), else the last frame. */
int decode_until (VideoInput &in, int64_t target, frame_ptr &out)
{
  packet_ptr pkt (av_packet_alloc ());
  frame_ptr frame (av_frame_alloc ());
  frame_ptr best (av_frame_alloc ());
  if (!pkt || !frame || !best)
    return VCD_AV_ENOMEM;
  // `draining` is set once the input has ended. After that the decoder gives up its held frames,
  // and its next error ends the loop.
  bool have = false, draining = false;
  /* ends with the data: a damaged stream that never yields a picture too */
  for (;;)
    {
      int err = avcodec_receive_frame (in.decoder.get (), frame.get ());
      if (err == 0)
        {
          // `best` is replaced by each newer frame, so when the data ends before `target` it holds
          // the last frame decoded.
          av_frame_unref (best.get ());
          av_frame_move_ref (best.get (), frame.get ());
          have = true;
          int64_t pts = best->best_effort_timestamp;
          // With a target of 9000 and frames at 6000, 8000 and 10000, the first two are passed
          // over and 10000 is returned. A frame without a time stamp is accepted, as it cannot be
          // compared.
          if (target == AV_NOPTS_VALUE || pts == AV_NOPTS_VALUE || pts >= target)
            break;
          continue;
        }
      if (err != AVERROR (EAGAIN) || draining)
        break;
      err = av_read_frame (in.format.get (), pkt.get ());
      if (err < 0)
        {
          // A null packet tells the decoder that no more data comes, which releases the frames it
          // holds back for reordering.
          draining = true;
          avcodec_send_packet (in.decoder.get (), nullptr);
          continue;
        }
      if (pkt->stream_index == in.stream)
        avcodec_send_packet (in.decoder.get (), pkt.get ());
      av_packet_unref (pkt.get ());
    }
  if (!have)
    return VCD_AV_EDECODE;
  out = std::move (best);
  return VCD_AV_OK;
}

} // namespace

// Gives the first frame at or after `at_seconds`, counted from the stream's start. Zero, negative
// and non-finite times take the first frame that decodes from the input's current position.
int decode_frame_at (VideoInput &in, double at_seconds, frame_ptr &out)
{
  AVFormatContext *ctx = in.format.get ();
  AVStream *st = ctx->streams[in.stream];
  const AVRational tb = st->time_base;
  int64_t start = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
  int64_t target = AV_NOPTS_VALUE;
  bool seeked = false;
  if (at_seconds > 0 && std::isfinite (at_seconds) && tb.num > 0 && tb.den > 0)
    {
      // Seconds to stream ticks: 2 s at a time base of 1/90000 is 180000, and with a start time of
      // 45000 the target is 225000.
      double ticks = at_seconds * tb.den / tb.num;
      // Keeps the cast and the sum within 64 bits, whose limit is about 9.2e18; a later time is
      // treated as no target.
      if (ticks < 4e18)
        {
          target = start + static_cast<int64_t> (ticks);
          /* to the key frame at or before the time */
          seeked = av_seek_frame (ctx, in.stream, target, AVSEEK_FLAG_BACKWARD) >= 0;
          avcodec_flush_buffers (in.decoder.get ());
        }
    }
  int rc = decode_until (in, target, out);
  if (rc == VCD_AV_EDECODE && seeked)
    {
      /* a seek beyond the last key frame: the whole way from the start */
      rewind_input (in);
      rc = decode_until (in, target, out);
    }
  return rc;
}

// Width of a pixel over its height, looked for in the frame, then the stream, then the codec
// parameters. Either pointer may be null.
double pixel_aspect_of (const AVFrame *frame, const AVStream *stream)
{
  AVRational sar = frame ? frame->sample_aspect_ratio : AVRational { 0, 1 };
  if (sar.num <= 0 || sar.den <= 0)
    sar = stream ? stream->sample_aspect_ratio : AVRational { 0, 1 };
  if ((sar.num <= 0 || sar.den <= 0) && stream)
    sar = stream->codecpar->sample_aspect_ratio;
  if (sar.num <= 0 || sar.den <= 0)
    return 1.0;
  double r = av_q2d (sar);
  // A ratio outside 0.05 to 20 is taken for a damaged header and replaced by square pixels.
  return r > 0.05 && r < 20.0 ? r : 1.0;
}

// Largest centred rectangle of the picture's shape within the frame. A 16:9 picture in a 352 x 240
// frame of 4:3 gets h = 240 x 1.333 / 1.778 = 180 and y = 30.
Rect fit_rect (double picture_aspect, int width, int height, double frame_aspect)
{
  // Written as a negated test so that NaN is caught too; such a picture fills the frame.
  if (!(picture_aspect > 0) || !std::isfinite (picture_aspect))
    picture_aspect = frame_aspect;
  Rect r { 0, 0, width, height };
  // Within 0.1% of the frame's aspect the picture fills it, which avoids hairline bars from
  // rounding.
  if (picture_aspect > frame_aspect * 1.001)
    {
      /* wider: full width, bars above and below */
      r.h = static_cast<int> (std::lround (height * frame_aspect / picture_aspect)) & ~1;
      // Sizes and offsets are kept even, since 4:2:0 chroma covers two pixels each way; a very
      // flat picture still keeps 2 rows.
      r.h = std::max (r.h, 2);
      r.y = ((height - r.h) / 2) & ~1;
    }
  else if (picture_aspect < frame_aspect / 1.001)
    {
      r.w = static_cast<int> (std::lround (width * picture_aspect / frame_aspect)) & ~1;
      r.w = std::max (r.w, 2);
      r.x = ((width - r.w) / 2) & ~1;
    }
  return r;
}

// Copies the side data an opened encoder has produced to its output stream, which owns the copies.
// Returns 0, or -1 when memory runs out.
int copy_coded_side_data (const AVCodecContext *coder, AVStream *st)
{
  for (int i = 0; i < coder->nb_coded_side_data; ++i)
    {
      const AVPacketSideData &sd = coder->coded_side_data[i];
      uint8_t *dst = av_stream_new_side_data (st, sd.type, sd.size);
      if (!dst)
        return -1;
      memcpy (dst, sd.data, sd.size);
    }
  return 0;
}

// Writes to a temporary in the target's own directory and renames it over `path`, so that a
// failure leaves an existing file as it was.
int write_whole_file (const std::string &path, const std::vector<uint8_t> &bytes)
{
  if (vcd_output_problem (path.c_str ()))
    return VCD_AV_EWRITE;
  const std::string::size_type slash = path.rfind ('/');
  // "out/a.bin" gives "out", "a.bin" gives "." and "/a.bin" gives "/", where the slash itself has
  // to be kept.
  const std::string dir = slash == std::string::npos ? "." : path.substr (0, slash ? slash : 1);
  int fd = -1;
  char *tmp = vcd_temp_make (dir.c_str (), ".part", &fd);
  if (!tmp)
    return VCD_AV_EWRITE;
  bool ok = true;
  for (size_t done = 0; ok && done < bytes.size ();)
    {
      const ssize_t n = write (fd, bytes.data () + done, bytes.size () - done);
      // A short write goes round again from `done`; an interrupted one is retried; 0 or another
      // error ends the loop.
      ok = n > 0 || (n < 0 && errno == EINTR);
      done += n > 0 ? size_t (n) : 0;
    }
  // The close comes first in the expression so that it runs after a failed write too; its own
  // error also counts as a failure.
  ok = close (fd) == 0 && ok;
  ok = ok && !vcd_output_problem (path.c_str ()) && rename (tmp, path.c_str ()) == 0;
  if (!ok)
    unlink (tmp);
  // Forgotten only after the file has been renamed or removed.
  vcd_temp_forget (tmp);
  free (tmp);
  return ok ? VCD_AV_OK : VCD_AV_EWRITE;
}

} // namespace strand_av

using namespace strand_av;

// Returns constant strings that the caller must not free. The size in the VCD_AV_ESIZE text is
// written out, so it has to change along with MAX_PICTURE_SIDE.
extern "C" const char *vcd_av_strerror (int code)
{
  switch (code)
    {
    case VCD_AV_OK:
      return "success";
    case VCD_AV_EOPEN:
      return "cannot open or read the file";
    case VCD_AV_EFORMAT:
      return "not a picture or video file that can be read";
    case VCD_AV_ENOVIDEO:
      return "no video stream";
    case VCD_AV_ECODEC:
      return "the video codec is not supported";
    case VCD_AV_EDECODE:
      return "no picture could be decoded";
    case VCD_AV_EWRITE:
      return "cannot write the output file";
    case VCD_AV_EARG:
      return "invalid argument";
    case VCD_AV_ENOMEM:
      return "out of memory";
    case VCD_AV_ECANCELLED:
      return "cancelled";
    case VCD_AV_EENCODE:
      return "encoding failed";
    case VCD_AV_EDAMAGED:
      return "the file is damaged";
    case VCD_AV_EGAP:
      return "the file's time stamps jump too far";
    case VCD_AV_ESIZE:
      return "the picture is larger than 8192 x 8192 pixels";
    case VCD_AV_ESUBTITLES:
      return "the subtitles cannot be read or shown";
    default:
      return "unknown error";
    }
}

extern "C" int vcd_av_load_picture (const char *path, vcd_av_picture_t *out)
{
  // A null path would mean memory input further down, so it is refused here, with `out` cleared as
  // on other errors.
  if (!path)
    return out ? (*out = vcd_av_picture_t {}, VCD_AV_EARG) : VCD_AV_EARG;
  return decode_to_picture (path, nullptr, 0, 0.0, out);
}

extern "C" int vcd_av_decode_frame (const char *path, double at_seconds, vcd_av_picture_t *out)
{
  if (!path)
    return out ? (*out = vcd_av_picture_t {}, VCD_AV_EARG) : VCD_AV_EARG;
  return decode_to_picture (path, nullptr, 0, at_seconds, out);
}

// `data` is read in place and needs to stay valid only until the call returns.
extern "C" int vcd_av_decode_frame_buffer (const uint8_t *data, size_t size, double at_seconds,
                                           vcd_av_picture_t *out)
{
  if (!data || size == 0)
    return out ? (*out = vcd_av_picture_t {}, VCD_AV_EARG) : VCD_AV_EARG;
  return decode_to_picture (nullptr, data, size, at_seconds, out);
}

extern "C" void vcd_av_picture_free (vcd_av_picture_t *pic)
{
  if (!pic)
    return;
  // The pixels come from calloc, hence free. Clearing the struct afterwards makes a second call
  // free a null pointer.
  free (pic->rgb);
  *pic = vcd_av_picture_t {};
}

extern "C" void vcd_av_route_ffmpeg_log (void)
{
  // Set before ffmpeg_in_use is read, the mirror image of route_ffmpeg_log.
  strand_av::routing_asked = true;
  if (strand_av::ffmpeg_in_use)
    strand_av::set_ffmpeg_callback ();
}
