/* Internal to libstrand (C++ only, not installed): owners of FFmpeg's
   records, and the steps the av modules share. */
#ifndef STRAND_AV_INTERNAL_H
#define STRAND_AV_INTERNAL_H

#ifndef __cplusplus
#error "av_internal.h is C++ only"
#endif

#include <atomic>
#include <memory>
#include <new>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "av.h"

namespace strand_av {

struct InputDestroy {
  void operator() (AVFormatContext *c) const { avformat_close_input (&c); }
};
using input_ptr = std::unique_ptr<AVFormatContext, InputDestroy>;

/* An output context with its (custom or file) I/O closed by the owner of
   the I/O; this frees the context only. */
struct OutputDestroy {
  void operator() (AVFormatContext *c) const { avformat_free_context (c); }
};
using output_ptr = std::unique_ptr<AVFormatContext, OutputDestroy>;

struct CodecDestroy {
  void operator() (AVCodecContext *c) const { avcodec_free_context (&c); }
};
using codec_ptr = std::unique_ptr<AVCodecContext, CodecDestroy>;

struct FrameDestroy {
  void operator() (AVFrame *f) const { av_frame_free (&f); }
};
using frame_ptr = std::unique_ptr<AVFrame, FrameDestroy>;

struct PacketDestroy {
  void operator() (AVPacket *p) const { av_packet_free (&p); }
};
using packet_ptr = std::unique_ptr<AVPacket, PacketDestroy>;

struct SwsDestroy {
  void operator() (SwsContext *s) const { sws_freeContext (s); }
};
using sws_ptr = std::unique_ptr<SwsContext, SwsDestroy>;

/* A custom I/O context: its buffer and itself. */
struct AvioDestroy {
  void operator() (AVIOContext *io) const
  {
    if (io)
      av_freep (&io->buffer);
    avio_context_free (&io);
  }
};
using avio_ptr = std::unique_ptr<AVIOContext, AvioDestroy>;

/* Whether the file starts with an MPEG-1 or MPEG-2 pack header: a program
   stream, which the library's own parser reads without FFmpeg. */
bool program_stream_file (const char *path);

/* Called before FFmpeg's first use: routes FFmpeg's log to the library
   log at debug level when the program asked for it
   (vcd_av_route_ffmpeg_log). */
void route_ffmpeg_log ();

/* Runs `body' and turns an escaping allocation failure (or any other
   exception of the standard library) into VCD_AV_ENOMEM. */
template <typename F> int guarded (F &&body) noexcept
{
#if defined(__cpp_exceptions)
  try
    {
      return body ();
    }
  catch (...)
    {
      return VCD_AV_ENOMEM;
    }
#else
  return body ();
#endif
}

/* Reads from a memory buffer through a custom I/O context. */
struct MemoryReader {
  const uint8_t *data;
  size_t size;
  size_t pos;
};

/* An open input with its best video stream and an open decoder for it.
   Members are released in reverse order: decoder, input, I/O, reader.
   The decoder points back at the record (too_large): it stays where it was
   opened. */
struct VideoInput {
  std::unique_ptr<MemoryReader> reader; /* only for inputs read from memory */
  avio_ptr io;
  input_ptr format;
  codec_ptr decoder;
  int stream = -1;
  std::atomic<bool> too_large { false }; /* the decoder (any of its threads) met a picture
                                           above MAX_PICTURE_SIDE */
};

/* The largest picture decoded, in pixels a side: a small file may declare
   a huge one (a PNG of 16000 x 16000 compresses to a few hundred bytes),
   so the size is checked before any picture is allocated. */
constexpr unsigned MAX_PICTURE_SIDE = 8192;

/* Opens an input context on `path', or with path NULL on the memory
   `data'/`size' (`reader' and `io' then hold the I/O).  0 or VCD_AV_E*. */
int open_input (const char *path, const uint8_t *data, size_t size,
                std::unique_ptr<MemoryReader> &reader, avio_ptr &io, input_ptr &format);

/* Opens `path' (or, with path NULL, the memory `data'/`size'), finds the
   best video stream and opens its decoder with that many threads (0: as
   many as the machine has).  0 or a VCD_AV_E* code. */
int open_video_input (const char *path, const uint8_t *data, size_t size, VideoInput &in,
                      int threads = 1);

/* Decodes the frame shown at `at_seconds' (see vcd_av_decode_frame). */
int decode_frame_at (VideoInput &in, double at_seconds, frame_ptr &out);

/* The pixel aspect ratio of a decoded frame of `stream': the frame's, else
   the stream's, else the codec's; 1.0 when none is known. */
double pixel_aspect_of (const AVFrame *frame, const AVStream *stream);

/* The rotation of `stream's display matrix: degrees clockwise to turn the
   decoded picture so that it stands upright (0, 90, 180 or 270). */
int rotation_of (const AVStream *stream);

/* Where a picture of display aspect `picture_aspect' (width over height as
   shown) goes inside a frame of `width' x `height' pixels whose display
   aspect is `frame_aspect': the largest centred rectangle of the same
   aspect, with even offsets and sizes (black bars elsewhere). */
struct Rect {
  int x, y, w, h;
};
Rect fit_rect (double picture_aspect, int width, int height, double frame_aspect);

/* The muxers' delay of the first decoding time after the first byte, in
   microseconds (FFmpeg's command line uses the same). */
constexpr int MUX_MAX_DELAY = 700000;

/* One pack a Mode 2 Form 2 sector. */
constexpr int SECTOR_PACK_SIZE = 2324;

/* Gives the stream the encoder's side data (its VBV buffer size for the
   program stream muxers).  0, or -1 when out of memory. */
int copy_coded_side_data (const AVCodecContext *coder, AVStream *st);

/* The audio stream asked for by its number from 1 among the file's audio
   streams (in a program stream 0xC0 to 0xC2 first, by id; else in the
   file's order) or by language; with neither, the container's default
   beside `video' (-1 when the file has no audio).  AUDIO_STREAM_MISSING
   for one the file does not have. */
constexpr int AUDIO_STREAM_MISSING = -2;
int pick_audio_stream (AVFormatContext *ctx, int video, int number, const char *language);

/* Whether a conversion for `type' of a picture of display aspect `aspect'
   makes a 16:9 frame (SVCD, a picture nearer 16:9 than 4:3) rather than a
   4:3 one; the suitability report says the same. */
bool converts_to_wide_frame (double aspect, vcd_type_t type);

/* The subtitle streams of a file, in its order; whether one holds bitmaps
   (DVD, PGS, DVB) rather than text. */
std::vector<int> subtitle_streams (const AVFormatContext *ctx);
bool bitmap_subtitles (const AVStream *st);
/* Whether `path' holds text subtitles that libass renders (SubRip, ASS,
   WebVTT, ...). */
bool text_subtitle_file (const char *path);

/* A temporary name beside `path' for a file that is renamed to `path' at the end. */
std::string temp_name_beside (const std::string &path);

/* Writes `bytes' as the file `path': into a temporary beside it (the
   process's: a signal removes it), moved into place when whole; a link, a
   FIFO or a device standing at `path' is never replaced.  VCD_AV_OK or
   VCD_AV_EWRITE. */
int write_whole_file (const std::string &path, const std::vector<uint8_t> &bytes);

} // namespace strand_av

#endif
