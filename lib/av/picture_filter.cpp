/* The pictures of a conversion through libavfilter (picture_filter.h). */
#define VCD_MODULE "av"

#include "picture_filter.h"

#include <cmath>
#include <string>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
}

namespace strand_av {

namespace {

/* Where the input's chroma samples sit, in 1/256 of a luma sample (as
   libswscale takes it): as the frame says, else the usual siting of its
   codec (JPEG and MPEG-1 centred, the MPEG-2 family left). */
void chroma_site (const AVFrame *f, const AVStream *st, int *x, int *y)
{
  AVChromaLocation loc = f->chroma_location;
  if (loc == AVCHROMA_LOC_UNSPECIFIED)
    {
      const AVCodecID id = st->codecpar->codec_id;
      loc = id == AV_CODEC_ID_MPEG1VIDEO || id == AV_CODEC_ID_MJPEG || id == AV_CODEC_ID_PNG
              ? AVCHROMA_LOC_CENTER
              : AVCHROMA_LOC_LEFT;
    }
  if (avcodec_enum_to_chroma_pos (x, y, loc) < 0)
    *x = 0, *y = 128;
}

std::string rational (AVRational r)
{
  if (r.num <= 0 || r.den <= 0)
    r = AVRational { 1, 1 };
  return std::to_string (r.num) + "/" + std::to_string (r.den);
}

} // namespace

int rotation_of (const AVStream *stream)
{
  size_t size = 0;
  const uint8_t *m = av_stream_get_side_data (stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (!m || size < 9 * sizeof (int32_t))
    return 0;
  /* the matrix turns the picture counter-clockwise by this angle */
  double angle = -av_display_rotation_get (reinterpret_cast<const int32_t *> (m));
  if (!std::isfinite (angle))
    return 0;
  long quarter = std::lround (angle / 90.0) % 4;
  return static_cast<int> ((quarter + 4) % 4) * 90;
}

bool interlaced_source (const AVStream *stream, const AVFrame *first)
{
  const AVFieldOrder o = stream->codecpar->field_order;
  if (o == AV_FIELD_TT || o == AV_FIELD_BB || o == AV_FIELD_TB || o == AV_FIELD_BT)
    return true;
  return first && first->interlaced_frame;
}

int PictureFilter::open (const AVFrame *like, const AVStream *stream, const PictureShape &shape)
{
  graph_.reset (avfilter_graph_alloc ());
  if (!graph_)
    return VCD_AV_ENOMEM;
  graph_->nb_threads = shape.threads;
  in_w_ = like->width, in_h_ = like->height, in_fmt_ = like->format;
  const char *fmt_name = av_get_pix_fmt_name (static_cast<AVPixelFormat> (like->format));
  if (!fmt_name || like->width <= 0 || like->height <= 0)
    return VCD_AV_ECODEC;

  /* the picture as shown: its pixel aspect, turned upright */
  double par = pixel_aspect_of (like, stream);
  const bool sideways = shape.rotation == 90 || shape.rotation == 270;
  double shown = sideways ? like->height / (like->width * par) : like->width * par / like->height;
  Rect r = fit_rect (shown, shape.width, shape.height, shape.frame_aspect);

  std::string src = "video_size=" + std::to_string (like->width) + "x"
                    + std::to_string (like->height) + ":pix_fmt=" + fmt_name
                    + ":time_base=" + rational (stream->time_base)
                    + ":pixel_aspect=" + rational (like->sample_aspect_ratio);
  std::string chain;
  if (shape.deinterlace)
    /* idet marks each frame as it finds it; bwdif merges the fields of
       those found interlaced, one frame out for each in */
    chain += "idet,bwdif=mode=send_frame:parity=auto:deint=interlaced,";
  if (shape.rotation == 90)
    chain += "transpose=dir=clock,";
  else if (shape.rotation == 270)
    chain += "transpose=dir=cclock,";
  else if (shape.rotation == 180)
    chain += "hflip,vflip,";
  int in_x = 0, in_y = 128;
  chroma_site (like, stream, &in_x, &in_y);
  if (sideways)
    std::swap (in_x, in_y);
  chain += "scale=w=" + std::to_string (r.w) + ":h=" + std::to_string (r.h)
           + ":flags=" + (shape.sharp ? "lanczos" : "bicubic") + "+accurate_rnd+full_chroma_int"
           + ":interl=" + (shape.keep_fields ? "1" : "0") + ":in_h_chr_pos=" + std::to_string (in_x)
           + ":in_v_chr_pos=" + std::to_string (in_y)
           + ":out_h_chr_pos=" + (shape.mpeg2 ? "0" : "128")
           + ":out_v_chr_pos=128:out_color_matrix=bt601:out_range=tv,format=yuv420p,";
  chain += "pad=w=" + std::to_string (shape.width) + ":h=" + std::to_string (shape.height)
           + ":x=" + std::to_string (r.x) + ":y=" + std::to_string (r.y) + ":color=black,setsar=1";

  if (avfilter_graph_create_filter (&src_, avfilter_get_by_name ("buffer"), "in", src.c_str (),
                                    nullptr, graph_.get ())
        < 0
      || avfilter_graph_create_filter (&sink_, avfilter_get_by_name ("buffersink"), "out", nullptr,
                                       nullptr, graph_.get ())
           < 0)
    return VCD_AV_ECODEC;
  AVFilterInOut *outputs = avfilter_inout_alloc (), *inputs = avfilter_inout_alloc ();
  int err = AVERROR (ENOMEM);
  if (outputs && inputs)
    {
      outputs->name = av_strdup ("in");
      outputs->filter_ctx = src_;
      inputs->name = av_strdup ("out");
      inputs->filter_ctx = sink_;
      err = avfilter_graph_parse_ptr (graph_.get (), chain.c_str (), &inputs, &outputs, nullptr);
    }
  avfilter_inout_free (&inputs);
  avfilter_inout_free (&outputs);
  if (err < 0 || avfilter_graph_config (graph_.get (), nullptr) < 0)
    return err == AVERROR (ENOMEM) ? VCD_AV_ENOMEM : VCD_AV_ECODEC;
  return VCD_AV_OK;
}

int PictureFilter::push (AVFrame *frame)
{
  if (av_buffersrc_add_frame_flags (src_, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
    return VCD_AV_ECODEC;
  return VCD_AV_OK;
}

int PictureFilter::pull (AVFrame *out)
{
  int err = av_buffersink_get_frame (sink_, out);
  if (err == AVERROR (EAGAIN) || err == AVERROR_EOF)
    return 0;
  if (err < 0)
    return err == AVERROR (ENOMEM) ? VCD_AV_ENOMEM : VCD_AV_ECODEC;
  return 1;
}

AVRational PictureFilter::time_base () const { return av_buffersink_get_time_base (sink_); }

} // namespace strand_av
