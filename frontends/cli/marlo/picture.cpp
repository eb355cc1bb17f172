/* Decoding a frame through the library's FFmpeg interface, and drawing it
   with Cairo. */
#include "picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <cairo.h>

#include "probe.h"

#if __has_include(<strand/av.h>)
#include <strand/av.h>
#define MARLO_HAVE_AV 1
#else
/* Until the library's FFmpeg interface is there: FFmpeg's libraries
   directly, for the one frame marlo needs. */
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}
#endif

namespace marlo {

bool decode_picture (CdIo_t *cdio, int32_t lsn, unsigned count, unsigned max_sectors, Picture *out)
{
#ifdef MARLO_HAVE_AV
  const std::vector<uint8_t> bytes = picture_bytes (cdio, lsn, count, max_sectors);
  if (bytes.empty ())
    return false;
  vcd_av_picture_t pic;
  memset (&pic, 0, sizeof pic);
  if (vcd_av_decode_frame_buffer (bytes.data (), bytes.size (), 0, &pic) != 0)
    return false;
  out->width = pic.width;
  out->height = pic.height;
  out->pixel_aspect = pic.pixel_aspect > 0 ? pic.pixel_aspect : 1;
  out->rgb.resize (size_t (pic.width) * pic.height * 3);
  for (unsigned y = 0; y < pic.height; y++)
    memcpy (&out->rgb[size_t (y) * pic.width * 3], pic.rgb + y * pic.stride, size_t (pic.width) * 3);
  vcd_av_picture_free (&pic);
  return pic.width > 0 && pic.height > 0;
#else
  std::vector<uint8_t> bytes = picture_bytes (cdio, lsn, count, max_sectors);
  if (bytes.empty ())
    return false;
  struct Reader {
    const std::vector<uint8_t> *data;
    size_t at = 0;
  } reader{ &bytes };
  auto read = [] (void *opaque, uint8_t *buf, int size) -> int {
    auto *r = static_cast<Reader *> (opaque);
    const size_t n = std::min (size_t (size), r->data->size () - r->at);
    if (n == 0)
      return AVERROR_EOF;
    memcpy (buf, r->data->data () + r->at, n);
    r->at += n;
    return int (n);
  };
  av_log_set_level (AV_LOG_QUIET);
  const int io_size = 32768;
  auto *io_buf = static_cast<uint8_t *> (av_malloc (io_size));
  AVIOContext *io = io_buf ? avio_alloc_context (io_buf, io_size, 0, &reader, read, nullptr, nullptr) : nullptr;
  if (!io)
    {
      av_free (io_buf);
      return false;
    }
  AVFormatContext *fmt = avformat_alloc_context ();
  AVCodecContext *dec = nullptr;
  AVPacket *packet = av_packet_alloc ();
  AVFrame *frame = av_frame_alloc ();
  bool ok = false;
  int video = -1;
  if (fmt && packet && frame)
    {
      fmt->pb = io;
      if (avformat_open_input (&fmt, nullptr, av_find_input_format ("mpeg"), nullptr) < 0)
        fmt = nullptr; /* freed by the failed open */
    }
  if (fmt && avformat_find_stream_info (fmt, nullptr) >= 0)
    video = av_find_best_stream (fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video >= 0)
    {
      const AVCodec *codec = avcodec_find_decoder (fmt->streams[video]->codecpar->codec_id);
      dec = codec ? avcodec_alloc_context3 (codec) : nullptr;
      if (dec && (avcodec_parameters_to_context (dec, fmt->streams[video]->codecpar) < 0
                  || avcodec_open2 (dec, codec, nullptr) < 0))
        avcodec_free_context (&dec);
    }
  bool got = false, draining = false;
  while (dec && !got)
    {
      if (!draining)
        {
          const int rc = av_read_frame (fmt, packet);
          if (rc < 0)
            {
              draining = true;
              avcodec_send_packet (dec, nullptr);
            }
          else
            {
              if (packet->stream_index == video)
                avcodec_send_packet (dec, packet);
              av_packet_unref (packet);
            }
        }
      const int rc = avcodec_receive_frame (dec, frame);
      if (rc == 0)
        got = true;
      else if (rc != AVERROR (EAGAIN) || draining)
        if (draining)
          break;
    }
  if (got && frame->width > 0 && frame->height > 0)
    {
      SwsContext *sws = sws_getContext (frame->width, frame->height, AVPixelFormat (frame->format), frame->width,
                                        frame->height, AV_PIX_FMT_RGB24, SWS_BILINEAR, nullptr, nullptr, nullptr);
      if (sws)
        {
          out->width = unsigned (frame->width);
          out->height = unsigned (frame->height);
          out->rgb.assign (size_t (frame->width) * frame->height * 3, 0);
          uint8_t *planes[4] = { out->rgb.data (), nullptr, nullptr, nullptr };
          int strides[4] = { frame->width * 3, 0, 0, 0 };
          sws_scale (sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
          sws_freeContext (sws);
          /* MPEG gives the display aspect; the pixels' shape follows. */
          AVRational sar = frame->sample_aspect_ratio;
          if (sar.num <= 0 || sar.den <= 0)
            sar = av_guess_sample_aspect_ratio (fmt, fmt->streams[video], frame);
          out->pixel_aspect = sar.num > 0 && sar.den > 0 ? av_q2d (sar) : 1;
          ok = true;
        }
    }
  av_frame_free (&frame);
  av_packet_free (&packet);
  avcodec_free_context (&dec);
  avformat_close_input (&fmt);
  av_freep (&io->buffer);
  avio_context_free (&io);
  return ok;
#endif
}

namespace {

struct Surface {
  cairo_surface_t *s;
  explicit Surface (cairo_surface_t *surface) : s (surface) {}
  ~Surface () { cairo_surface_destroy (s); }
};

struct Context {
  cairo_t *c;
  explicit Context (cairo_surface_t *s) : c (cairo_create (s)) {}
  ~Context () { cairo_destroy (c); }
};

void draw_areas (cairo_t *c, const std::vector<Area> &areas, double w, double h)
{
  const double line = std::max (2.0, w / 240);
  cairo_select_font_face (c, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size (c, std::max (11.0, h / 18));
  for (const Area &a : areas)
    {
      const double x1 = a.x1 * w / 255, y1 = a.y1 * h / 255;
      const double x2 = a.x2 * w / 255, y2 = a.y2 * h / 255;
      /* A dark edge under a bright one: visible on any picture. */
      cairo_set_line_width (c, line + 2);
      cairo_set_source_rgb (c, 0, 0, 0);
      cairo_rectangle (c, x1, y1, x2 - x1, y2 - y1);
      cairo_stroke (c);
      cairo_set_line_width (c, line);
      cairo_set_source_rgb (c, 1, 0.85, 0);
      cairo_rectangle (c, x1, y1, x2 - x1, y2 - y1);
      cairo_stroke (c);
      const std::string text = std::to_string (a.number);
      cairo_text_extents_t ext;
      cairo_text_extents (c, text.c_str (), &ext);
      const double pad = 3;
      cairo_set_source_rgb (c, 1, 0.85, 0);
      cairo_rectangle (c, x1, y1, ext.x_advance + 2 * pad, ext.height + 2 * pad);
      cairo_fill (c);
      cairo_set_source_rgb (c, 0, 0, 0);
      cairo_move_to (c, x1 + pad - ext.x_bearing, y1 + pad - ext.y_bearing);
      cairo_show_text (c, text.c_str ());
    }
}

} // namespace

bool write_png (const Picture &pic, unsigned width, const std::vector<Area> &areas,
                const std::string &path, unsigned *shown_height)
{
  if (pic.width == 0 || pic.height == 0 || pic.rgb.size () < size_t (pic.width) * pic.height * 3)
    return false;
  Surface frame (cairo_image_surface_create (CAIRO_FORMAT_RGB24, int (pic.width), int (pic.height)));
  if (cairo_surface_status (frame.s) != CAIRO_STATUS_SUCCESS)
    return false;
  cairo_surface_flush (frame.s);
  unsigned char *data = cairo_image_surface_get_data (frame.s);
  const int stride = cairo_image_surface_get_stride (frame.s);
  for (unsigned y = 0; y < pic.height; y++)
    {
      auto *row = reinterpret_cast<uint32_t *> (data + size_t (y) * stride);
      const uint8_t *src = &pic.rgb[size_t (y) * pic.width * 3];
      for (unsigned x = 0; x < pic.width; x++, src += 3)
        row[x] = 0xFF000000u | uint32_t (src[0]) << 16 | uint32_t (src[1]) << 8 | src[2];
    }
  cairo_surface_mark_dirty (frame.s);

  const double display_w = pic.width * pic.pixel_aspect;
  const unsigned height = std::max (1u, unsigned (std::lround (width * pic.height / display_w)));
  Surface shown (cairo_image_surface_create (CAIRO_FORMAT_RGB24, int (width), int (height)));
  if (cairo_surface_status (shown.s) != CAIRO_STATUS_SUCCESS)
    return false;
  {
    Context c (shown.s);
    cairo_scale (c.c, double (width) / pic.width, double (height) / pic.height);
    cairo_set_source_surface (c.c, frame.s, 0, 0);
    cairo_pattern_set_filter (cairo_get_source (c.c), CAIRO_FILTER_GOOD);
    cairo_paint (c.c);
    cairo_identity_matrix (c.c);
    draw_areas (c.c, areas, width, height);
  }
  if (shown_height)
    *shown_height = height;
  return cairo_surface_write_to_png (shown.s, path.c_str ()) == CAIRO_STATUS_SUCCESS;
}

} // namespace marlo
