/* The pictures of a conversion through libavfilter (picture_filter.h). */
#define VCD_MODULE "av"

#include "picture_filter.h"

#include <cmath>
#include <string>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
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

namespace {

/* Links pad `from_pad' of `from' to pad `to_pad' of `to' through the
   filters of `chain' (none: directly).  0 or a negative AVERROR. */
int link_through (AVFilterGraph *graph, AVFilterContext *from, unsigned from_pad,
                  const std::string &chain, AVFilterContext *to, unsigned to_pad)
{
  if (chain.empty ())
    return avfilter_link (from, from_pad, to, to_pad);
  AVFilterInOut *outputs = avfilter_inout_alloc (), *inputs = avfilter_inout_alloc ();
  int err = AVERROR (ENOMEM);
  if (outputs && inputs)
    {
      outputs->name = av_strdup ("in");
      outputs->filter_ctx = from;
      outputs->pad_idx = static_cast<int> (from_pad);
      inputs->name = av_strdup ("out");
      inputs->filter_ctx = to;
      inputs->pad_idx = static_cast<int> (to_pad);
      err = avfilter_graph_parse_ptr (graph, chain.c_str (), &inputs, &outputs, nullptr);
    }
  avfilter_inout_free (&inputs);
  avfilter_inout_free (&outputs);
  return err;
}

/* The libass renderer of a text subtitle stream, its file name given as an
   option (no escaping of the graph's syntax needed).  NULL on failure. */
AVFilterContext *subtitle_renderer (AVFilterGraph *graph, const PictureShape &shape)
{
  const AVFilter *f = avfilter_get_by_name ("subtitles");
  AVFilterContext *ctx = f ? avfilter_graph_alloc_filter (graph, f, "subtitles") : nullptr;
  if (!ctx || av_opt_set (ctx, "filename", shape.subtitle_file.c_str (), AV_OPT_SEARCH_CHILDREN) < 0
      || av_opt_set_int (ctx, "stream_index", shape.subtitle_index, AV_OPT_SEARCH_CHILDREN) < 0
      || avfilter_init_str (ctx, nullptr) < 0)
    return nullptr;
  return ctx;
}

} // namespace

int PictureFilter::open (const AVFrame *like, const AVStream *stream, const PictureShape &shape)
{
  graph_.reset (avfilter_graph_alloc ());
  canvas_ = nullptr;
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
  /* before the subtitles: the picture deinterlaced and upright */
  std::string upright;
  if (shape.deinterlace)
    /* idet marks each frame as it finds it; bwdif merges the fields of
       those found interlaced, one frame out for each in */
    upright += "idet,bwdif=mode=send_frame:parity=auto:deint=interlaced,";
  if (shape.rotation == 90)
    upright += "transpose=dir=clock,";
  else if (shape.rotation == 270)
    upright += "transpose=dir=cclock,";
  else if (shape.rotation == 180)
    upright += "hflip,vflip,";
  if (!upright.empty ())
    upright.pop_back ();
  /* after them: scaled into the disc's frame */
  int in_x = 0, in_y = 128;
  chroma_site (like, stream, &in_x, &in_y);
  if (sideways)
    std::swap (in_x, in_y);
  std::string frame = "scale=w=" + std::to_string (r.w) + ":h=" + std::to_string (r.h) + ":flags="
                      + (shape.sharp ? "lanczos" : "bicubic") + "+accurate_rnd+full_chroma_int"
                      + ":interl=" + (shape.keep_fields ? "1" : "0") + ":in_h_chr_pos="
                      + std::to_string (in_x) + ":in_v_chr_pos=" + std::to_string (in_y)
                      + ":out_h_chr_pos=" + (shape.mpeg2 ? "0" : "128")
                      + ":out_v_chr_pos=128:out_color_matrix=bt601:out_range=tv,format=yuv420p,";
  frame += "pad=w=" + std::to_string (shape.width) + ":h=" + std::to_string (shape.height)
           + ":x=" + std::to_string (r.x) + ":y=" + std::to_string (r.y) + ":color=black,setsar=1";

  if (avfilter_graph_create_filter (&src_, avfilter_get_by_name ("buffer"), "in", src.c_str (),
                                    nullptr, graph_.get ())
        < 0
      || avfilter_graph_create_filter (&sink_, avfilter_get_by_name ("buffersink"), "out", nullptr,
                                       nullptr, graph_.get ())
           < 0)
    return VCD_AV_ECODEC;
  AVFilterContext *picture = src_; /* where the chain has got to */
  int err = 0;
  if (shape.canvas_w > 0 && shape.canvas_h > 0)
    {
      /* bitmap subtitles: their canvas scaled to the decoded picture and
         laid over it, frame for frame */
      std::string canvas = "video_size=" + std::to_string (shape.canvas_w) + "x"
                           + std::to_string (shape.canvas_h)
                           + ":pix_fmt=" + av_get_pix_fmt_name (AV_PIX_FMT_RGB32)
                           + ":time_base=" + rational (stream->time_base) + ":pixel_aspect=1/1";
      AVFilterContext *over = nullptr;
      if (avfilter_graph_create_filter (&canvas_, avfilter_get_by_name ("buffer"), "canvas",
                                        canvas.c_str (), nullptr, graph_.get ())
            < 0
          || avfilter_graph_create_filter (&over, avfilter_get_by_name ("overlay"), "overlay",
                                           "eof_action=pass:repeatlast=0", nullptr, graph_.get ())
               < 0)
        return VCD_AV_ECODEC;
      const std::string fit = "scale=w=" + std::to_string (like->width)
                              + ":h=" + std::to_string (like->height) + ":flags=bicubic";
      if ((err = avfilter_link (src_, 0, over, 0)) < 0
          || (err = link_through (graph_.get (), canvas_, 0, fit, over, 1)) < 0)
        return err == AVERROR (ENOMEM) ? VCD_AV_ENOMEM : VCD_AV_ECODEC;
      picture = over;
    }
  if (!shape.subtitle_file.empty ())
    {
      AVFilterContext *subs = subtitle_renderer (graph_.get (), shape);
      if (!subs)
        return VCD_AV_ESUBTITLES;
      if ((err = link_through (graph_.get (), picture, 0, upright, subs, 0)) < 0)
        return err == AVERROR (ENOMEM) ? VCD_AV_ENOMEM : VCD_AV_ECODEC;
      picture = subs;
      upright.clear ();
    }
  std::string rest = upright.empty () ? frame : upright + "," + frame;
  if ((err = link_through (graph_.get (), picture, 0, rest, sink_, 0)) < 0
      || avfilter_graph_config (graph_.get (), nullptr) < 0)
    return err == AVERROR (ENOMEM) ? VCD_AV_ENOMEM : VCD_AV_ECODEC;
  return VCD_AV_OK;
}

int PictureFilter::push_canvas (AVFrame *canvas)
{
  if (!canvas_ || av_buffersrc_add_frame_flags (canvas_, canvas, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
    return VCD_AV_ECODEC;
  return VCD_AV_OK;
}

int PictureFilter::push (AVFrame *frame)
{
  if (!frame && canvas_ && av_buffersrc_add_frame_flags (canvas_, nullptr, 0) < 0)
    return VCD_AV_ECODEC;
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
