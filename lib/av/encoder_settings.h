/* Internal to libstrand (C++ only): the video stream each disc type and
   norm call for, and the encoder's settings for it at each quality. */
#ifndef STRAND_AV_ENCODER_SETTINGS_H
#define STRAND_AV_ENCODER_SETTINGS_H

#ifndef __cplusplus
#error "encoder_settings.h is C++ only"
#endif

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "av.h"

namespace strand_av {

/* The stream a type and norm call for. */
struct Target {
  bool mpeg2;
  int width, height;
  AVRational rate;
  int gop; /* pictures from one I picture to the next: an access point at
              least every 0.6 s, where the scan points want one */
  int64_t bit_rate, max_rate, min_rate;
  int buffer_bits; /* the type's video buffer (VBV) */
  const char *muxer;
};

Target target_for (vcd_type_t type, vcd_av_norm_t norm, bool film);

/* Sets up the video encoder `c' (not yet open) for `t' at `quality'; with
   `fields' the pictures are coded as interlaced frames, top field first
   with `top_first'.  0, or -1 when an option is refused. */
int apply_encoder_settings (AVCodecContext *c, const Target &t, vcd_av_quality_t quality,
                            bool fields, bool top_first);

} // namespace strand_av

#endif
