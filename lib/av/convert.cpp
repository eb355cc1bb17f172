/* Conversion of any video file that libavformat opens into the MPEG program
   stream of a disc type: decoded, scaled into the type's frame with its
   aspect kept (black bars), brought to the norm's frame rate, coded as
   MPEG-1 (VCD) or MPEG-2 (SVCD, HQ-VCD) video with MPEG-1 layer II audio at
   44.1 kHz stereo 224 kbit/s, and multiplexed by libavformat's VCD/SVCD
   muxer.  One pass over the input; memory stays flat. */
#define VCD_MODULE "av"

#include <cmath>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "av_internal.h"
#include "logging.h"

namespace strand_av {

namespace {

constexpr int AUDIO_RATE = 44100;
constexpr int AUDIO_BIT_RATE = 224000;

struct SwrDestroy {
  void operator() (SwrContext *s) const { swr_free (&s); }
};
using swr_ptr = std::unique_ptr<SwrContext, SwrDestroy>;

struct FifoDestroy {
  void operator() (AVAudioFifo *f) const { av_audio_fifo_free (f); }
};
using fifo_ptr = std::unique_ptr<AVAudioFifo, FifoDestroy>;

/* The stream a type and norm call for. */
struct Target {
  bool mpeg2;
  int width, height;
  AVRational rate;
  int gop;
  int64_t bit_rate, max_rate, min_rate;
  int buffer_bits;
  const char *muxer;
};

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

double stream_rate (AVFormatContext *ctx, AVStream *st)
{
  AVRational r = av_guess_frame_rate (ctx, st, nullptr);
  return r.num > 0 && r.den > 0 ? av_q2d (r) : 0.0;
}

bool is_film_rate (double fps) { return fps > 23.5 && fps < 24.5; }

/* One conversion: the input, the two encoders, the muxer and the state
   between them. */
class Converter {
public:
  Converter (vcd_type_t type, vcd_av_norm_t norm, vcd_av_progress_callback_t cb, void *user)
    : type_ (type), norm_ (norm), cb_ (cb), user_ (user)
  {}
  ~Converter ()
  {
    if (out_ && out_->pb)
      avio_closep (&out_->pb);
  }

  int run (const char *input, const char *output);
  bool output_opened () const { return output_opened_; }

private:
  int open_audio ();
  int open_encoders ();
  int open_output (const char *output);
  int video_frame (AVFrame *in);
  int audio_frame (AVFrame *in);
  int feed_audio (const uint8_t **data, int samples);
  int encode_audio (bool flush);
  int silence_up_to (int64_t samples);
  int encode (AVCodecContext *c, AVFrame *f, int stream);
  int report (double done);
  int decode_packet (AVCodecContext *dec, AVPacket *pkt, bool video);

  vcd_type_t type_;
  vcd_av_norm_t norm_;
  vcd_av_progress_callback_t cb_;
  void *user_;

  VideoInput in_;
  codec_ptr audio_dec_;
  int audio_stream_ = -1;
  Target target_ {};
  codec_ptr venc_, aenc_;
  output_ptr out_;
  sws_ptr sws_;
  int sws_w_ = 0, sws_h_ = 0, sws_fmt_ = -1;
  frame_ptr canvas_;
  Rect rect_ {};
  swr_ptr swr_;
  fifo_ptr fifo_;
  frame_ptr aframe_, decoded_;
  packet_ptr pkt_;
  int64_t next_frame_ = 0;          /* output video frames coded */
  int64_t audio_samples_ = 0;       /* output audio samples queued (44.1 kHz) */
  int64_t audio_coded_ = 0;         /* output audio samples coded */
  int64_t origin_ = AV_NOPTS_VALUE; /* input time of output time 0, AV_TIME_BASE units */
  double total_ = 0, last_report_ = -1;
  bool output_opened_ = false;
};

int Converter::report (double done)
{
  if (!cb_)
    return VCD_AV_OK;
  if (done >= 0 && last_report_ >= 0 && done - last_report_ < std::max (0.5, total_ / 400))
    return VCD_AV_OK;
  last_report_ = done < 0 ? total_ : done;
  vcd_av_progress_t p { done < 0 ? total_ : std::min (done, total_ > 0 ? total_ : done), total_ };
  return cb_ (&p, user_) != 0 ? VCD_AV_ECANCELLED : VCD_AV_OK;
}

int Converter::open_audio ()
{
  AVFormatContext *ctx = in_.format.get ();
  const AVCodec *codec = nullptr;
  int s = av_find_best_stream (ctx, AVMEDIA_TYPE_AUDIO, -1, in_.stream, &codec, 0);
  if (s < 0 || !codec)
    return VCD_AV_OK; /* no audio (or none we decode): silence */
  codec_ptr dec (avcodec_alloc_context3 (codec));
  if (!dec)
    return VCD_AV_ENOMEM;
  if (avcodec_parameters_to_context (dec.get (), ctx->streams[s]->codecpar) < 0
      || avcodec_open2 (dec.get (), codec, nullptr) < 0)
    return VCD_AV_OK;
  ctx->streams[s]->discard = AVDISCARD_DEFAULT;
  audio_dec_ = std::move (dec);
  audio_stream_ = s;
  return VCD_AV_OK;
}

int Converter::open_encoders ()
{
  const AVCodec *vc = avcodec_find_encoder (target_.mpeg2 ? AV_CODEC_ID_MPEG2VIDEO
                                                          : AV_CODEC_ID_MPEG1VIDEO);
  const AVCodec *ac = avcodec_find_encoder (AV_CODEC_ID_MP2);
  if (!vc || !ac)
    return VCD_AV_ECODEC;
  venc_.reset (avcodec_alloc_context3 (vc));
  aenc_.reset (avcodec_alloc_context3 (ac));
  if (!venc_ || !aenc_)
    return VCD_AV_ENOMEM;
  AVCodecContext *v = venc_.get ();
  v->width = target_.width;
  v->height = target_.height;
  v->pix_fmt = AV_PIX_FMT_YUV420P;
  v->framerate = target_.rate;
  v->time_base = av_inv_q (target_.rate);
  v->sample_aspect_ratio = av_d2q (4.0 * target_.height / (3.0 * target_.width), 255);
  v->gop_size = target_.gop;
  v->max_b_frames = 2;
  v->bit_rate = target_.bit_rate;
  v->rc_max_rate = target_.max_rate;
  v->rc_min_rate = target_.min_rate;
  v->rc_buffer_size = target_.buffer_bits;
  v->thread_count = 0;
  if (target_.mpeg2)
    av_opt_set_int (v->priv_data, "scan_offset", 1, 0);
  if (avcodec_open2 (v, vc, nullptr) < 0)
    return VCD_AV_EENCODE;

  AVCodecContext *a = aenc_.get ();
  a->sample_rate = AUDIO_RATE;
  a->sample_fmt = AV_SAMPLE_FMT_S16;
  a->bit_rate = AUDIO_BIT_RATE;
  a->time_base = AVRational { 1, AUDIO_RATE };
  av_channel_layout_default (&a->ch_layout, 2);
  if (avcodec_open2 (a, ac, nullptr) < 0)
    return VCD_AV_EENCODE;
  fifo_.reset (av_audio_fifo_alloc (AV_SAMPLE_FMT_S16, 2, a->frame_size * 4));
  aframe_.reset (av_frame_alloc ());
  if (!fifo_ || !aframe_)
    return VCD_AV_ENOMEM;

  if (audio_dec_)
    {
      SwrContext *s = nullptr;
      AVChannelLayout in_layout;
      if (audio_dec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC
          || audio_dec_->ch_layout.nb_channels <= 0)
        av_channel_layout_default (&in_layout, std::max (1, audio_dec_->ch_layout.nb_channels));
      else if (av_channel_layout_copy (&in_layout, &audio_dec_->ch_layout) < 0)
        return VCD_AV_ENOMEM;
      int err = swr_alloc_set_opts2 (&s, &a->ch_layout, AV_SAMPLE_FMT_S16, AUDIO_RATE, &in_layout,
                                     audio_dec_->sample_fmt, audio_dec_->sample_rate, 0, nullptr);
      av_channel_layout_uninit (&in_layout);
      swr_.reset (s);
      if (err < 0 || swr_init (s) < 0)
        return VCD_AV_ECODEC;
    }

  canvas_.reset (av_frame_alloc ());
  if (!canvas_)
    return VCD_AV_ENOMEM;
  canvas_->format = AV_PIX_FMT_YUV420P;
  canvas_->width = target_.width;
  canvas_->height = target_.height;
  if (av_frame_get_buffer (canvas_.get (), 0) < 0)
    return VCD_AV_ENOMEM;
  for (int y = 0; y < target_.height; ++y)
    memset (canvas_->data[0] + size_t (y) * canvas_->linesize[0], 16, target_.width);
  for (int y = 0; y < target_.height / 2; ++y)
    for (int p = 1; p <= 2; ++p)
      memset (canvas_->data[p] + size_t (y) * canvas_->linesize[p], 128, target_.width / 2);
  return VCD_AV_OK;
}

int Converter::open_output (const char *output)
{
  AVFormatContext *oc = nullptr;
  if (avformat_alloc_output_context2 (&oc, nullptr, target_.muxer, nullptr) < 0)
    return VCD_AV_EENCODE;
  out_.reset (oc);
  oc->packet_size = SECTOR_PACK_SIZE;
  oc->max_delay = MUX_MAX_DELAY;
  for (AVCodecContext *c : { venc_.get (), aenc_.get () })
    {
      AVStream *st = avformat_new_stream (oc, nullptr);
      if (!st || avcodec_parameters_from_context (st->codecpar, c) < 0)
        return VCD_AV_EENCODE;
      st->time_base = c->time_base;
      if (copy_coded_side_data (c, st) != 0)
        return VCD_AV_ENOMEM;
    }
  if (avio_open (&oc->pb, output, AVIO_FLAG_WRITE) < 0)
    return VCD_AV_EWRITE;
  output_opened_ = true;
  AVDictionary *opts = nullptr;
  if (!target_.mpeg2)
    {
      /* 75 sectors a second; the first data after the padding packs */
      av_dict_set (&opts, "muxrate", "1411200", 0);
      av_dict_set (&opts, "preload", "440000", 0);
    }
  int err = avformat_write_header (oc, &opts);
  av_dict_free (&opts);
  return err < 0 ? VCD_AV_EENCODE : VCD_AV_OK;
}

int Converter::encode (AVCodecContext *c, AVFrame *f, int stream)
{
  if (avcodec_send_frame (c, f) < 0)
    return VCD_AV_EENCODE;
  for (;;)
    {
      int err = avcodec_receive_packet (c, pkt_.get ());
      if (err == AVERROR (EAGAIN) || err == AVERROR_EOF)
        return VCD_AV_OK;
      if (err < 0)
        return VCD_AV_EENCODE;
      pkt_->stream_index = stream;
      av_packet_rescale_ts (pkt_.get (), c->time_base, out_->streams[stream]->time_base);
      if (av_interleaved_write_frame (out_.get (), pkt_.get ()) < 0)
        return VCD_AV_EWRITE;
    }
}

int Converter::video_frame (AVFrame *in)
{
  AVStream *st = in_.format->streams[in_.stream];
  int64_t pts = in->best_effort_timestamp;
  if (pts == AV_NOPTS_VALUE)
    pts = av_rescale_q (next_frame_, av_inv_q (target_.rate), st->time_base);
  int64_t t = av_rescale_q (pts, st->time_base, AV_TIME_BASE_Q);
  if (origin_ == AV_NOPTS_VALUE)
    origin_ = t;
  /* the output frames that show this input frame */
  int64_t last = av_rescale_q_rnd (t - origin_, AV_TIME_BASE_Q, av_inv_q (target_.rate),
                                   static_cast<AVRounding> (AV_ROUND_NEAR_INF));
  if (last < next_frame_)
    return VCD_AV_OK; /* faster input: this one is dropped */
  if (in->width != sws_w_ || in->height != sws_h_ || in->format != sws_fmt_)
    {
      double par = pixel_aspect_of (in, st);
      rect_ = fit_rect (in->width * par / in->height, target_.width, target_.height, 4.0 / 3.0);
      sws_.reset (sws_getContext (in->width, in->height, static_cast<AVPixelFormat> (in->format),
                                  rect_.w, rect_.h, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr,
                                  nullptr, nullptr));
      if (!sws_)
        return VCD_AV_ECODEC;
      sws_w_ = in->width, sws_h_ = in->height, sws_fmt_ = in->format;
    }
  /* the encoder may still hold the canvas: a fresh copy (bars and all) then */
  if (av_frame_make_writable (canvas_.get ()) < 0)
    return VCD_AV_ENOMEM;
  AVFrame *c = canvas_.get ();
  uint8_t *dst[4] = { c->data[0] + size_t (rect_.y) * c->linesize[0] + rect_.x,
                      c->data[1] + size_t (rect_.y / 2) * c->linesize[1] + rect_.x / 2,
                      c->data[2] + size_t (rect_.y / 2) * c->linesize[2] + rect_.x / 2, nullptr };
  sws_scale (sws_.get (), in->data, in->linesize, 0, in->height, dst, c->linesize);
  for (; next_frame_ <= last; ++next_frame_)
    {
      c->pts = next_frame_;
      int rc = encode (venc_.get (), c, 0);
      if (rc != VCD_AV_OK)
        return rc;
    }
  /* without audio of its own the disc's stream gets silence beside the video */
  if (!audio_dec_)
    {
      int rc = silence_up_to (
        av_rescale_q (next_frame_, av_inv_q (target_.rate), AVRational { 1, AUDIO_RATE }));
      if (rc != VCD_AV_OK)
        return rc;
    }
  return report ((t - origin_) / double (AV_TIME_BASE));
}

int Converter::feed_audio (const uint8_t **data, int samples)
{
  if (samples > 0)
    {
      void *planes[1] = { const_cast<uint8_t *> (data[0]) };
      if (av_audio_fifo_write (fifo_.get (), planes, samples) < samples)
        return VCD_AV_ENOMEM;
      audio_samples_ += samples;
    }
  return encode_audio (false);
}

int Converter::encode_audio (bool flush)
{
  const int n = aenc_->frame_size;
  while (av_audio_fifo_size (fifo_.get ()) >= n || (flush && av_audio_fifo_size (fifo_.get ()) > 0))
    {
      AVFrame *f = aframe_.get ();
      av_frame_unref (f);
      f->nb_samples = n;
      f->format = AV_SAMPLE_FMT_S16;
      f->sample_rate = AUDIO_RATE;
      if (av_channel_layout_copy (&f->ch_layout, &aenc_->ch_layout) < 0
          || av_frame_get_buffer (f, 0) < 0)
        return VCD_AV_ENOMEM;
      int got = av_audio_fifo_read (fifo_.get (), reinterpret_cast<void **> (f->data), n);
      if (got < n)
        av_samples_set_silence (f->data, got, n - got, 2, AV_SAMPLE_FMT_S16);
      f->pts = audio_coded_;
      audio_coded_ += n;
      int rc = encode (aenc_.get (), f, 1);
      if (rc != VCD_AV_OK)
        return rc;
    }
  return VCD_AV_OK;
}

int Converter::silence_up_to (int64_t samples)
{
  static const int16_t zeros[2 * 1152] = {};
  while (audio_samples_ < samples)
    {
      int n = static_cast<int> (std::min<int64_t> (1152, samples - audio_samples_));
      const uint8_t *data[1] = { reinterpret_cast<const uint8_t *> (zeros) };
      int rc = feed_audio (data, n);
      if (rc != VCD_AV_OK)
        return rc;
    }
  return VCD_AV_OK;
}

int Converter::audio_frame (AVFrame *in)
{
  AVStream *st = in_.format->streams[audio_stream_];
  if (origin_ == AV_NOPTS_VALUE)
    return VCD_AV_OK; /* audio before the first picture is left out */
  int64_t pts = in->best_effort_timestamp;
  if (audio_samples_ == 0 && pts != AV_NOPTS_VALUE)
    {
      /* the first audio: silence before it, or its part before the picture left out */
      int64_t t = av_rescale_q (pts, st->time_base, AV_TIME_BASE_Q) - origin_;
      if (t > 0)
        {
          int rc = silence_up_to (av_rescale (t, AUDIO_RATE, AV_TIME_BASE));
          if (rc != VCD_AV_OK)
            return rc;
        }
      else if (t < 0)
        {
          int64_t skip = av_rescale (-t, in->sample_rate, AV_TIME_BASE);
          if (skip >= in->nb_samples)
            return VCD_AV_OK;
          /* dropped in the resampler's output instead: simple and exact enough */
          swr_drop_output (swr_.get (),
                           static_cast<int> (av_rescale (skip, AUDIO_RATE, in->sample_rate)));
        }
    }
  int max_out = swr_get_out_samples (swr_.get (), in->nb_samples);
  if (max_out <= 0)
    return VCD_AV_OK;
  uint8_t *buf = nullptr;
  if (av_samples_alloc (&buf, nullptr, 2, max_out, AV_SAMPLE_FMT_S16, 0) < 0)
    return VCD_AV_ENOMEM;
  int got = swr_convert (swr_.get (), &buf, max_out,
                         const_cast<const uint8_t **> (in->extended_data), in->nb_samples);
  const uint8_t *data[1] = { buf };
  int rc = got < 0 ? VCD_AV_ECODEC : feed_audio (data, got);
  av_freep (&buf);
  return rc;
}

int Converter::decode_packet (AVCodecContext *dec, AVPacket *pkt, bool video)
{
  if (avcodec_send_packet (dec, pkt) < 0 && pkt)
    return VCD_AV_OK; /* a damaged packet: skipped */
  for (;;)
    {
      int err = avcodec_receive_frame (dec, decoded_.get ());
      if (err == AVERROR (EAGAIN) || err == AVERROR_EOF)
        return VCD_AV_OK;
      if (err < 0)
        return VCD_AV_OK;
      int rc = video ? video_frame (decoded_.get ()) : audio_frame (decoded_.get ());
      av_frame_unref (decoded_.get ());
      if (rc != VCD_AV_OK)
        return rc;
    }
}

int Converter::run (const char *input, const char *output)
{
  int rc = open_video_input (input, nullptr, 0, in_);
  if (rc != VCD_AV_OK)
    return rc;
  in_.decoder->thread_count = 0; /* as many as the machine has */
  AVStream *vst = in_.format->streams[in_.stream];
  if (norm_ == VCD_AV_NORM_AUTO && (type_ == VCD_TYPE_VCD || type_ == VCD_TYPE_VCD11))
    norm_ = VCD_AV_NORM_NTSC; /* VCD 1.x plays NTSC (and film) only */
  else if (norm_ == VCD_AV_NORM_AUTO)
    norm_ = vcd_av_norm_of_rate (stream_rate (in_.format.get (), vst));
  target_ = target_for (type_, norm_, is_film_rate (stream_rate (in_.format.get (), vst)));
  if ((rc = open_audio ()) != VCD_AV_OK || (rc = open_encoders ()) != VCD_AV_OK
      || (rc = open_output (output)) != VCD_AV_OK)
    return rc;
  if (in_.format->duration > 0)
    total_ = in_.format->duration / double (AV_TIME_BASE);
  pkt_.reset (av_packet_alloc ());
  decoded_.reset (av_frame_alloc ());
  packet_ptr in_pkt (av_packet_alloc ());
  if (!pkt_ || !decoded_ || !in_pkt)
    return VCD_AV_ENOMEM;
  if ((rc = report (0)) != VCD_AV_OK)
    return rc;
  while (av_read_frame (in_.format.get (), in_pkt.get ()) >= 0)
    {
      if (in_pkt->stream_index == in_.stream)
        rc = decode_packet (in_.decoder.get (), in_pkt.get (), true);
      else if (in_pkt->stream_index == audio_stream_)
        rc = decode_packet (audio_dec_.get (), in_pkt.get (), false);
      av_packet_unref (in_pkt.get ());
      if (rc != VCD_AV_OK)
        return rc;
    }
  if ((rc = decode_packet (in_.decoder.get (), nullptr, true)) != VCD_AV_OK)
    return rc;
  if (audio_dec_ && (rc = decode_packet (audio_dec_.get (), nullptr, false)) != VCD_AV_OK)
    return rc;
  if (next_frame_ == 0)
    return in_.too_large ? VCD_AV_ESIZE : VCD_AV_EDECODE;
  /* audio as long as the video, then the encoders' last packets */
  if ((rc = silence_up_to (
         av_rescale_q (next_frame_, av_inv_q (target_.rate), AVRational { 1, AUDIO_RATE })))
      != VCD_AV_OK)
    return rc;
  if ((rc = encode_audio (true)) != VCD_AV_OK
      || (rc = encode (venc_.get (), nullptr, 0)) != VCD_AV_OK
      || (rc = encode (aenc_.get (), nullptr, 1)) != VCD_AV_OK)
    return rc;
  if (av_write_trailer (out_.get ()) < 0)
    return VCD_AV_EWRITE;
  if (avio_closep (&out_->pb) < 0)
    return VCD_AV_EWRITE;
  return report (-1);
}

} // namespace

} // namespace strand_av

using namespace strand_av;

extern "C" vcd_av_norm_t vcd_av_norm_of_rate (double frames_per_second)
{
  if ((frames_per_second > 24.5 && frames_per_second < 25.5)
      || (frames_per_second > 49 && frames_per_second < 51))
    return VCD_AV_NORM_PAL;
  return VCD_AV_NORM_NTSC;
}

extern "C" int vcd_av_convert (const char *input, vcd_type_t type, vcd_av_norm_t norm,
                               const char *output, vcd_av_progress_callback_t callback,
                               void *user_data)
{
  if (!input || !*input || !output || !*output
      || (norm != VCD_AV_NORM_AUTO && norm != VCD_AV_NORM_NTSC && norm != VCD_AV_NORM_PAL)
      || type < VCD_TYPE_VCD || type > VCD_TYPE_HQVCD)
    return VCD_AV_EARG;
  bool opened = false;
  int rc = guarded ([&] () -> int {
    Converter conv (type, norm, callback, user_data);
    int result = conv.run (input, output);
    opened = conv.output_opened ();
    return result;
  });
  if (rc != VCD_AV_OK && opened)
    remove (output);
  return rc;
}
