/* The video each disc type calls for and how the encoder makes it
   (encoder_settings.h).  The settings per quality were chosen by
   measurement (bench/quality_vs_ffmpeg.sh): picture quality (PSNR and
   SSIM against the source) at the type's bit rate, and the time it costs. */
#define VCD_MODULE "av"

#include "encoder_settings.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace strand_av {

Target target_for (vcd_type_t type, vcd_av_norm_t norm, bool film)
{
  const bool pal = norm == VCD_AV_NORM_PAL;
  Target t {};
  t.rate = pal ? AVRational { 25, 1 } : AVRational { 30000, 1001 };
  t.gop = pal ? 15 : 18;
  if (type == VCD_TYPE_SVCD || type == VCD_TYPE_HQVCD)
    {
      t.mpeg2 = true;
      t.width = 480;
      t.height = pal ? 576 : 480;
      t.bit_rate = 2040000;
      t.max_rate = 2516000;
      t.min_rate = 0;
      t.buffer_bits = 224 * 1024 * 8;
      t.muxer = "svcd";
    }
  else
    {
      t.width = 352;
      t.height = pal ? 288 : 240;
      if (film && !pal)
        t.rate = AVRational { 24000, 1001 };
      t.bit_rate = t.max_rate = t.min_rate = 1150000;
      t.buffer_bits = 40 * 1024 * 8;
      t.muxer = "vcd";
    }
  return t;
}

namespace {

struct Setting {
  const char *name, *value;
};

/* Encoder options by quality, on top of FFmpeg's defaults (FAST), as
   measured: macroblock modes by rate and distortion with trellis
   quantisation give about +0.5 dB (VCD) and +0.3 dB (SVCD) of luma PSNR at
   about three times the encoder's time; the wider motion search of BEST
   another +0.1 to +0.2 dB for as much again.  Comparing transformed
   differences in the motion search (cmp satd), the non-linear quantiser
   scale and B-picture choice (b_strategy) measured worse at these rates. */
constexpr Setting GOOD[] = {
  { "mbd", "rd" },
  { "trellis", "1" },
};
constexpr Setting BEST[] = {
  { "mbd", "rd" },      { "trellis", "1" },  { "subcmp", "satd" },
  { "last_pred", "2" }, { "dia_size", "2" }, { "mpv_flags", "+mv0" },
};
/* MPEG-2's intra VLC table: a little better, for nothing. */
constexpr Setting MPEG2[] = {
  { "intra_vlc", "1" },
};

template <size_t N> int apply (AVCodecContext *c, const Setting (&table)[N])
{
  for (const Setting &s : table)
    if (av_opt_set (c, s.name, s.value, AV_OPT_SEARCH_CHILDREN) < 0)
      return -1;
  return 0;
}

} // namespace

int apply_encoder_settings (AVCodecContext *c, const Target &t, vcd_av_quality_t quality,
                            bool fields, bool top_first)
{
  c->width = t.width;
  c->height = t.height;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->framerate = t.rate;
  c->time_base = av_inv_q (t.rate);
  c->sample_aspect_ratio = av_d2q (4.0 * t.height / (3.0 * t.width), 255);
  c->gop_size = t.gop;
  c->max_b_frames = 2;
  c->bit_rate = t.bit_rate;
  c->rc_max_rate = t.max_rate;
  c->rc_min_rate = t.min_rate;
  c->rc_buffer_size = t.buffer_bits;
  c->thread_count = 0; /* slices coded side by side */
  c->color_primaries = t.height == 576 || t.height == 288 ? AVCOL_PRI_BT470BG : AVCOL_PRI_SMPTE170M;
  c->colorspace = AVCOL_SPC_SMPTE170M;
  c->color_range = AVCOL_RANGE_MPEG;
  c->chroma_sample_location = t.mpeg2 ? AVCHROMA_LOC_LEFT : AVCHROMA_LOC_CENTER;
  if (fields)
    {
      c->flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
      c->field_order = top_first ? AV_FIELD_TT : AV_FIELD_BB;
      if (av_opt_set_int (c->priv_data, "alternate_scan", 1, 0) < 0)
        return -1;
    }
  if (t.mpeg2 && (av_opt_set_int (c->priv_data, "scan_offset", 1, 0) < 0 || apply (c, MPEG2) != 0))
    return -1;
  switch (quality)
    {
    case VCD_AV_QUALITY_FAST:
      return 0;
    case VCD_AV_QUALITY_BEST:
      return apply (c, BEST);
    case VCD_AV_QUALITY_GOOD:
    default:
      return apply (c, GOOD);
    }
}

} // namespace strand_av
