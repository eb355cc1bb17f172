/* Internal to libstrand (C++ only): the pictures of a conversion on their
   way from the decoder to the encoder, through libavfilter: interlaced
   frames detected and deinterlaced, the picture turned upright, scaled
   into its place in the disc's frame (black bars around it) with the
   chroma samples where each format sites them, one frame out for each
   frame in; subtitles burned in on the way (text rendered by libass,
   bitmaps laid over the picture). */
#ifndef STRAND_AV_PICTURE_FILTER_H
#define STRAND_AV_PICTURE_FILTER_H

#ifndef __cplusplus
#error "picture_filter.h is C++ only"
#endif

#include <memory>
#include <string>

extern "C" {
#include <libavfilter/avfilter.h>
}

#include "av_internal.h"

namespace strand_av {

struct GraphDestroy {
  void operator() (AVFilterGraph *g) const { avfilter_graph_free (&g); }
};
using graph_ptr = std::unique_ptr<AVFilterGraph, GraphDestroy>;

/* How the pictures of a stream are to be shaped. */
struct PictureShape {
  int width = 0, height = 0; /* the disc's frame */
  double frame_aspect = 4.0 / 3.0;
  bool mpeg2 = false;       /* chroma sited left (MPEG-2), else centred (MPEG-1) */
  int rotation = 0;         /* degrees clockwise to turn: 0, 90, 180, 270 */
  bool deinterlace = false; /* fields detected and merged (bwdif) */
  bool keep_fields = false; /* the fields are kept: scaled each on its own */
  bool sharp = true;        /* lanczos rather than bicubic */
  int threads = 0;          /* of the graph's filters; 0 as many as there are cores */
  /* text subtitles rendered onto the upright picture before it is scaled:
     the subtitle stream of this index (0 the first) among those of this
     file; "": none */
  std::string subtitle_file;
  int subtitle_index = 0;
  /* bitmap subtitles: the size of the canvas their pictures are placed on
     (pushed with push_canvas), laid over the picture as decoded; 0: none */
  int canvas_w = 0, canvas_h = 0;
};

/* Whether the stream says it is interlaced (its field order, or that of a
   decoded frame). */
bool interlaced_source (const AVStream *stream, const AVFrame *first);

class PictureFilter {
public:
  /* Builds the graph for frames like `like' of `stream' (size, format,
     pixel aspect); 0 or a VCD_AV_E* code. */
  int open (const AVFrame *like, const AVStream *stream, const PictureShape &shape);
  /* Whether frames of this size and format go through the graph as it is. */
  bool fits (const AVFrame *f) const
  {
    return graph_ && f->width == in_w_ && f->height == in_h_ && f->format == in_fmt_;
  }
  /* Gives a decoded frame (NULL at the end); its pictures come out of
     `pull' with their time stamps in time_base().  With bitmap subtitles
     each frame follows the canvas (RGB32, transparent where nothing is
     shown) to lay over it, of the same time stamp. */
  int push (AVFrame *frame);
  int push_canvas (AVFrame *canvas);
  /* 1 with a picture in `out', 0 when the graph needs more, or a VCD_AV_E* code. */
  int pull (AVFrame *out);
  /* The time base of the pictures pulled (deinterlacing halves the stream's). */
  AVRational time_base () const;

private:
  graph_ptr graph_;
  AVFilterContext *src_ = nullptr, *sink_ = nullptr, *canvas_ = nullptr;
  int in_w_ = 0, in_h_ = 0, in_fmt_ = -1;
};

} // namespace strand_av

#endif
