/* Conversion of any video file that libavformat opens into the MPEG program
   stream of a disc type: decoded, turned upright, deinterlaced where its
   fields cannot be kept, scaled into the type's frame with its aspect kept
   (black bars), brought to the norm's frame rate, coded as MPEG-1 (VCD) or
   MPEG-2 (SVCD, HQ-VCD) video with MPEG-1 layer II audio at 44.1 kHz
   stereo 224 kbit/s, and multiplexed by libavformat's VCD/SVCD muxer.

   One pass over the input, memory flat: the muxer writes a pack only when
   every stream has data for it, so audio and pictures are kept within
   IN_STEP of each other as they go (silence where the audio is missing,
   the last picture held where the pictures are).  The input's length
   bounds the work: the stream never runs past it, and time stamps that
   jump further than VCD_AV_MAX_GAP_SECONDS are refused. */
#define VCD_MODULE "av"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>

#include <pthread.h>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "av_internal.h"
#include "encoder_settings.h"
#include "logging.h"
#include "picture_filter.h"

namespace strand_av {

namespace {

constexpr int AUDIO_RATE = 44100;
constexpr int AUDIO_BIT_RATE = 224000;
/* Times below are in AV_TIME_BASE units (microseconds). */
constexpr int64_t MAX_GAP = int64_t (VCD_AV_MAX_GAP_SECONDS) * AV_TIME_BASE;
/* How far audio and pictures may run apart before the one behind is
   filled: more than the interleaving of any sane file, little memory. */
constexpr int64_t IN_STEP = 2 * AV_TIME_BASE;
/* Audio whose time stamp is off by more than this from where the sound
   before it ended leaves silence before it, or overlaps and is cut. */
constexpr int64_t AUDIO_SLIP = AV_TIME_BASE / 10;
/* An input ending earlier than it declares by more than this is cut short. */
constexpr int64_t CUT_SHORT = AV_TIME_BASE / 2;
/* Of a 2324-byte SVCD pack, the bytes that carry the streams (the rest:
   the pack and packet headers), and the part of a CD that --fill aims at,
   as measured on two-pass conversions. */
constexpr double SVCD_PACK_PAYLOAD = 2295;
constexpr double FILL_AIM = 0.985;
/* Read errors in a row after which the input counts as unreadable. */
constexpr int MAX_READ_ERRORS = 100;

struct SwrDestroy {
  void operator() (SwrContext *s) const { swr_free (&s); }
};
using swr_ptr = std::unique_ptr<SwrContext, SwrDestroy>;

struct FifoDestroy {
  void operator() (AVAudioFifo *f) const { av_audio_fifo_free (f); }
};
using fifo_ptr = std::unique_ptr<AVAudioFifo, FifoDestroy>;

double stream_rate (AVFormatContext *ctx, AVStream *st)
{
  AVRational r = av_guess_frame_rate (ctx, st, nullptr);
  return r.num > 0 && r.den > 0 ? av_q2d (r) : 0.0;
}

bool is_film_rate (double fps) { return fps > 23.5 && fps < 24.5; }

int64_t to_us (int64_t t, AVRational tb)
{
  return t == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : av_rescale_q (t, tb, AV_TIME_BASE_Q);
}

/* The time line of one stream as read: where it has got to, and a jump
   beyond that longer than MAX_GAP. */
struct Timeline {
  int64_t end = AV_NOPTS_VALUE;
  /* false when `t' jumps past the end by more than MAX_GAP (at, how far) */
  bool add (int64_t t, int64_t duration, int64_t *at, int64_t *gap)
  {
    if (t == AV_NOPTS_VALUE)
      return true;
    if (end != AV_NOPTS_VALUE && t > end + MAX_GAP)
      {
        *at = end, *gap = t - end;
        return false;
      }
    int64_t e = t + std::max<int64_t> (duration, 0);
    end = end == AV_NOPTS_VALUE ? e : std::max (end, e);
    return true;
  }
};

/* A packet's time and duration in microseconds. */
int64_t packet_time (const AVPacket *p, const AVStream *st, int64_t *duration)
{
  *duration = p->duration > 0 ? to_us (p->duration, st->time_base) : 0;
  return to_us (p->pts != AV_NOPTS_VALUE ? p->pts : p->dts, st->time_base);
}

/* The end of the input as its container declares it (microseconds, from
   the streams the conversion takes), AV_NOPTS_VALUE when it does not say
   or only guesses from the bit rate. */
/* A stream's length from its "DURATION" tag (HH:MM:SS.fraction, as
   Matroska files carry it per track), in microseconds; NOPTS without. */
int64_t tagged_duration (const AVStream *st)
{
  const AVDictionaryEntry *t = av_dict_get (st->metadata, "DURATION", nullptr, 0);
  unsigned h = 0, m = 0;
  double sec = 0;
  if (!t || sscanf (t->value, "%u:%u:%lf", &h, &m, &sec) != 3 || m > 59 || !(sec >= 0)
      || !(sec < 60) || h > 1000000)
    return AV_NOPTS_VALUE;
  return std::llround (((h * 60.0 + m) * 60.0 + sec) * AV_TIME_BASE);
}

int64_t declared_end (const AVFormatContext *ctx, const int *streams, int n)
{
  int64_t end = AV_NOPTS_VALUE;
  for (int i = 0; i < n; i++)
    {
      if (streams[i] < 0)
        continue;
      const AVStream *st = ctx->streams[streams[i]];
      const int64_t start = st->start_time != AV_NOPTS_VALUE ? to_us (st->start_time, st->time_base)
                                                             : 0;
      int64_t e;
      if (st->duration > 0 && st->duration != AV_NOPTS_VALUE)
        e = to_us (st->duration + (st->start_time != AV_NOPTS_VALUE ? st->start_time : 0),
                   st->time_base);
      else if ((e = tagged_duration (st)) != AV_NOPTS_VALUE)
        e += start; /* the container's length counts its subtitles too */
      else
        continue;
      end = end == AV_NOPTS_VALUE ? e : std::max (end, e);
    }
  if (end == AV_NOPTS_VALUE && ctx->duration > 0
      && ctx->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
    end = ctx->duration + (ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0);
  return end;
}

/* A second audio stream (SVCD, HQ-VCD): decoded, resampled and placed by
   its time stamps beside the first, with silence where it has none.  It
   follows the pictures and never holds them back. */
struct ExtraAudio {
  codec_ptr dec; /* none: silence */
  int stream = -1;
  swr_ptr swr;
  fifo_ptr fifo;
  codec_ptr enc;
  frame_ptr frame;
  int64_t samples = 0; /* queued (44.1 kHz) */
  int64_t coded = 0;
};

/* Bitmap subtitles (DVD, PGS, DVB) of the input: decoded as they are read
   and painted on a canvas, which is laid over each picture they show on. */
struct BitmapSubtitles {
  codec_ptr dec;
  int stream = -1;
  int width = 0, height = 0; /* the canvas */
  struct Shown {
    int64_t start, end; /* input time, microseconds; end INT64_MAX: until the next */
    frame_ptr canvas;   /* NULL: nothing shown */
  };
  std::deque<Shown> queue; /* in time order; few at once */
  frame_ptr blank;
};

/* At most this many decoded subtitles wait for their pictures. */
constexpr size_t MAX_WAITING_SUBTITLES = 64;

/* A transparent canvas of that size. */
frame_ptr blank_canvas (int width, int height)
{
  frame_ptr f (av_frame_alloc ());
  if (!f)
    return f;
  f->format = AV_PIX_FMT_RGB32;
  f->width = width;
  f->height = height;
  if (av_frame_get_buffer (f.get (), 0) < 0)
    return frame_ptr ();
  for (int y = 0; y < height; y++)
    memset (f->data[0] + size_t (y) * f->linesize[0], 0, size_t (width) * 4);
  return f;
}

/* The bitmaps of a subtitle painted on a canvas, each clipped to it. */
frame_ptr paint_subtitle (const AVSubtitle &sub, int width, int height)
{
  frame_ptr f = blank_canvas (width, height);
  if (!f)
    return f;
  for (unsigned i = 0; i < sub.num_rects; i++)
    {
      const AVSubtitleRect *r = sub.rects[i];
      if (r->type != SUBTITLE_BITMAP || !r->data[0] || !r->data[1] || r->nb_colors <= 0 || r->w <= 0
          || r->h <= 0)
        continue;
      const uint32_t *palette = reinterpret_cast<const uint32_t *> (r->data[1]);
      const int x0 = std::max (0, r->x), y0 = std::max (0, r->y);
      const int x1 = std::min (width, r->x + r->w), y1 = std::min (height, r->y + r->h);
      for (int y = y0; y < y1; y++)
        {
          const uint8_t *in = r->data[0] + size_t (y - r->y) * r->linesize[0];
          uint32_t *out = reinterpret_cast<uint32_t *> (f->data[0] + size_t (y) * f->linesize[0]);
          for (int x = x0; x < x1; x++)
            {
              const uint8_t index = in[x - r->x];
              out[x] = index < r->nb_colors ? palette[index] : 0;
            }
        }
    }
  return f;
}

/* One conversion: the input, the encoders, the muxer and the state
   between them. */
class Converter {
public:
  Converter (vcd_type_t type, vcd_av_norm_t norm, const vcd_av_convert_options_t &opt,
             vcd_av_progress_callback_t cb, void *user)
    : type_ (type), norm_ (norm), opt_ (opt), cb_ (cb), user_ (user)
  {}
  ~Converter ()
  {
    stop_coder ();
    if (venc_)
      av_freep (&venc_->stats_in);
    if (out_ && out_->pb)
      avio_closep (&out_->pb);
  }

  /* Two-pass coding: pass 1 gathers the pictures' statistics in `stats',
     pass 2 codes with them. */
  void set_pass (int pass, std::string *stats)
  {
    pass_ = pass;
    stats_ = stats;
  }
  int run (const char *input, const char *output);
  bool output_opened () const { return output_opened_; }
  const vcd_av_convert_result_t &result () const { return result_; }

private:
  int measure (const char *input);
  int open_subtitles (const char *input);
  int decode_subtitle (AVPacket *pkt);
  int push_canvas (AVFrame *picture);
  int open_audio ();
  int open_audio_decoder (int stream, codec_ptr &dec);
  int open_audio_encoder (codec_ptr &enc, const codec_ptr &dec, swr_ptr &swr, fifo_ptr &fifo,
                          frame_ptr &frame);
  int open_encoders (const AVFrame *first);
  int open_output ();
  int video_frame (AVFrame *in);
  int picture (AVFrame *p);
  int emit_until (int64_t frame);
  int drain_filter ();
  int audio_frame (AVFrame *in);
  int feed_audio (const uint8_t *data, int samples);
  int encode_audio (bool flush);
  int silence_up_to (int64_t samples);
  int keep_audio_in_step ();
  int extra_frame (AVFrame *in);
  int extra_feed (const uint8_t *data, int samples, bool flush);
  int extra_silence_up_to (int64_t samples);
  int decode_extra (AVPacket *pkt);
  int encode (AVCodecContext *c, AVFrame *f, int stream);
  /* The coding side (encoders and muxer) runs on a thread of its own, so
     that decoding and filtering overlap with encoding; frames are handed
     over through a short queue.  Without the thread it runs in place. */
  int submit (AVFrame *f, int stream);
  /* the encoder of output stream 0 (video), 1 (audio) or 2 (second audio) */
  AVCodecContext *coder_of (int stream) const
  {
    return stream == 0 ? venc_.get () : stream == 1 ? aenc_.get () : extra_->enc.get ();
  }
  void start_coder ();
  int stop_coder ();
  static void *coder_main (void *self);
  struct Job {
    frame_ptr frame; /* NULL: the end of that stream */
    int stream;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Job> jobs_;
  pthread_t coder_ {};
  bool coder_running_ = false, closing_ = false;
  int coder_rc_ = VCD_AV_OK;
  int report (double done);
  int decode_packet (AVCodecContext *dec, AVPacket *pkt, bool video);
  int finish ();
  void damaged (int64_t lost)
  {
    ++result_.damaged_packets;
    lost_ += std::max<int64_t> (lost, 0);
  }
  int gap (int64_t at, int64_t length)
  {
    result_.gap_at = (at - start_) / double (AV_TIME_BASE);
    result_.gap_seconds = length / double (AV_TIME_BASE);
    return VCD_AV_EGAP;
  }
  int64_t frame_at (int64_t t) const /* the output frame shown at input time t */
  {
    return av_rescale_q_rnd (t, AV_TIME_BASE_Q, av_inv_q (target_.rate),
                             static_cast<AVRounding> (AV_ROUND_NEAR_INF));
  }
  int64_t samples_at_frame (int64_t frame) const
  {
    return av_rescale_q (frame, av_inv_q (target_.rate), AVRational { 1, AUDIO_RATE });
  }

  vcd_type_t type_;
  vcd_av_norm_t norm_;
  vcd_av_convert_options_t opt_;
  vcd_av_progress_callback_t cb_;
  void *user_;
  const char *output_ = nullptr;
  vcd_av_convert_result_t result_ {};

  VideoInput in_;
  codec_ptr audio_dec_;
  int audio_stream_ = -1;
  std::unique_ptr<ExtraAudio> extra_;        /* a second audio stream, when asked */
  std::unique_ptr<BitmapSubtitles> bitmaps_; /* bitmap subtitles burned in */
  int pass_ = 0;                             /* 0: one pass; else the pass of two */
  std::string *stats_ = nullptr;             /* the first pass's statistics */
  int64_t video_bytes_ = 0;                  /* of the coded pictures */
  Target target_ {};
  PictureShape shape_;
  PictureFilter filter_;
  codec_ptr venc_, aenc_;
  output_ptr out_;
  swr_ptr swr_;
  fifo_ptr fifo_;
  frame_ptr aframe_, decoded_, filtered_, held_, shown_;
  packet_ptr pkt_;
  bool output_opened_ = false;

  int64_t start_ = 0;            /* the input's start */
  int64_t end_ = AV_NOPTS_VALUE; /* the input's end, declared or measured */
  bool end_declared_ = false;
  int64_t origin_ = AV_NOPTS_VALUE; /* input time of output time 0 */
  int64_t frame_time_ = 0;          /* an input frame's usual duration */
  int64_t max_frame_ = INT64_MAX;   /* output frames end before this one */
  int64_t held_t_ = 0, held_d_ = 0; /* the held picture's time (from the origin), duration */
  int64_t next_frame_ = 0;          /* output video frames coded */
  int64_t audio_samples_ = 0;       /* output audio samples queued (44.1 kHz) */
  int64_t audio_coded_ = 0;         /* output audio samples coded */
  int64_t audio_end_ = 0;           /* end of the input's own sound (from the origin) */
  bool audio_done_ = false;         /* the input's audio is all decoded */
  Timeline video_line_, audio_line_;
  int64_t lost_ = 0;
  double total_ = 0, last_report_ = -1;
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

/* The length of an input whose container does not say: its packets read
   once (not decoded), which also finds a jump of its time stamps before
   anything is written. */
int Converter::measure (const char *input)
{
  std::unique_ptr<MemoryReader> reader;
  avio_ptr io;
  input_ptr format;
  int rc = open_input (input, nullptr, 0, reader, io, format);
  if (rc != VCD_AV_OK)
    return rc;
  AVFormatContext *ctx = format.get ();
  if (static_cast<int> (ctx->nb_streams) <= std::max (in_.stream, audio_stream_))
    return VCD_AV_EFORMAT;
  for (unsigned i = 0; i < ctx->nb_streams; i++)
    ctx->streams[i]->discard = static_cast<int> (i) == in_.stream
                                   || static_cast<int> (i) == audio_stream_
                                 ? AVDISCARD_DEFAULT
                                 : AVDISCARD_ALL;
  packet_ptr pkt (av_packet_alloc ());
  if (!pkt)
    return VCD_AV_ENOMEM;
  Timeline video, audio;
  int errors = 0;
  for (;;)
    {
      int err = av_read_frame (ctx, pkt.get ());
      if (err == AVERROR_EOF
          || (err < 0 && (++errors > MAX_READ_ERRORS || (ctx->pb && avio_feof (ctx->pb)))))
        break;
      if (err < 0)
        continue;
      errors = 0;
      const int s = pkt->stream_index;
      if (s == in_.stream || s == audio_stream_)
        {
          int64_t d, at, length;
          int64_t t = packet_time (pkt.get (), ctx->streams[s], &d);
          if (!(s == in_.stream ? video : audio).add (t, d, &at, &length))
            return gap (at, length);
        }
      av_packet_unref (pkt.get ());
    }
  if (video.end != AV_NOPTS_VALUE)
    end_ = std::max (video.end, audio.end == AV_NOPTS_VALUE ? video.end : audio.end);
  return VCD_AV_OK;
}

/* The subtitles asked for: text ones rendered in the picture filter, a
   bitmap stream decoded here. */
int Converter::open_subtitles (const char *input)
{
  const vcd_av_subtitles_t &asked = opt_.subtitles;
  AVFormatContext *ctx = in_.format.get ();
  if (asked.stream > 0)
    {
      const std::vector<int> streams = subtitle_streams (ctx);
      if (static_cast<size_t> (asked.stream) > streams.size ())
        return VCD_AV_EARG;
      AVStream *st = ctx->streams[streams[asked.stream - 1]];
      result_.subtitled = true;
      if (!bitmap_subtitles (st))
        {
          shape_.subtitle_file = input;
          shape_.subtitle_index = asked.stream - 1;
          return VCD_AV_OK;
        }
      const AVCodec *codec = avcodec_find_decoder (st->codecpar->codec_id);
      bitmaps_.reset (new BitmapSubtitles);
      BitmapSubtitles &b = *bitmaps_;
      b.dec.reset (codec ? avcodec_alloc_context3 (codec) : nullptr);
      if (!b.dec || avcodec_parameters_to_context (b.dec.get (), st->codecpar) < 0)
        return VCD_AV_ESUBTITLES;
      b.dec->pkt_timebase = st->time_base;
      if (avcodec_open2 (b.dec.get (), codec, nullptr) < 0)
        return VCD_AV_ESUBTITLES;
      const AVCodecParameters *v = ctx->streams[in_.stream]->codecpar;
      /* the canvas the bitmaps are placed on: the stream's, else the video's */
      const bool sized = st->codecpar->width > 0 && st->codecpar->height > 0
                         && st->codecpar->width <= int (MAX_PICTURE_SIDE)
                         && st->codecpar->height <= int (MAX_PICTURE_SIDE);
      b.width = sized ? st->codecpar->width : v->width;
      b.height = sized ? st->codecpar->height : v->height;
      if (b.width <= 0 || b.height <= 0 || b.width > int (MAX_PICTURE_SIDE)
          || b.height > int (MAX_PICTURE_SIDE))
        return VCD_AV_ESUBTITLES;
      if (!(b.blank = blank_canvas (b.width, b.height)))
        return VCD_AV_ENOMEM;
      b.stream = streams[asked.stream - 1];
      st->discard = AVDISCARD_DEFAULT;
      shape_.canvas_w = b.width;
      shape_.canvas_h = b.height;
      return VCD_AV_OK;
    }
  if (asked.file && *asked.file)
    {
      if (!text_subtitle_file (asked.file))
        return VCD_AV_ESUBTITLES;
      shape_.subtitle_file = asked.file;
      shape_.subtitle_index = 0;
      result_.subtitled = true;
    }
  return VCD_AV_OK;
}

/* A packet of the bitmap subtitles: what it shows from when to when. */
int Converter::decode_subtitle (AVPacket *pkt)
{
  BitmapSubtitles &b = *bitmaps_;
  AVSubtitle sub {};
  int got = 0;
  if (avcodec_decode_subtitle2 (b.dec.get (), &sub, &got, pkt) < 0 || !got)
    return VCD_AV_OK; /* damaged or incomplete: nothing shown */
  int64_t at = sub.pts;
  if (at == AV_NOPTS_VALUE)
    at = to_us (pkt->pts, in_.format->streams[b.stream]->time_base);
  if (at == AV_NOPTS_VALUE)
    {
      avsubtitle_free (&sub);
      return VCD_AV_OK;
    }
  BitmapSubtitles::Shown shown;
  shown.start = at + int64_t (sub.start_display_time) * 1000;
  /* no end, or none that makes sense: until the next one */
  shown.end = sub.end_display_time > sub.start_display_time && sub.end_display_time < 0x7FFFFFFF
                ? at + int64_t (sub.end_display_time) * 1000
                : INT64_MAX;
  if (sub.num_rects > 0 && !(shown.canvas = paint_subtitle (sub, b.width, b.height)))
    {
      avsubtitle_free (&sub);
      return VCD_AV_ENOMEM;
    }
  avsubtitle_free (&sub);
  for (BitmapSubtitles::Shown &before : b.queue)
    before.end = std::min (before.end, std::max (before.start, shown.start));
  if (b.queue.size () >= MAX_WAITING_SUBTITLES)
    b.queue.pop_front ();
  b.queue.push_back (std::move (shown));
  return VCD_AV_OK;
}

/* The canvas of what the bitmap subtitles show on `picture', given to the
   filter just before it. */
int Converter::push_canvas (AVFrame *picture)
{
  BitmapSubtitles &b = *bitmaps_;
  const int64_t t = to_us (picture->pts, in_.format->streams[in_.stream]->time_base);
  AVFrame *canvas = b.blank.get ();
  if (t != AV_NOPTS_VALUE)
    {
      while (!b.queue.empty ()
             && (b.queue.front ().end <= t || (b.queue.size () > 1 && b.queue[1].start <= t)))
        b.queue.pop_front ();
      if (!b.queue.empty () && b.queue.front ().start <= t && b.queue.front ().canvas)
        canvas = b.queue.front ().canvas.get ();
    }
  canvas->pts = picture->pts;
  return filter_.push_canvas (canvas);
}

int Converter::open_audio_decoder (int stream, codec_ptr &dec)
{
  AVFormatContext *ctx = in_.format.get ();
  const AVCodec *codec = stream >= 0
                           ? avcodec_find_decoder (ctx->streams[stream]->codecpar->codec_id)
                           : nullptr;
  if (!codec)
    return VCD_AV_OK; /* no audio (or none we decode): silence */
  codec_ptr d (avcodec_alloc_context3 (codec));
  if (!d)
    return VCD_AV_ENOMEM;
  if (avcodec_parameters_to_context (d.get (), ctx->streams[stream]->codecpar) < 0
      || avcodec_open2 (d.get (), codec, nullptr) < 0)
    return VCD_AV_OK;
  ctx->streams[stream]->discard = AVDISCARD_DEFAULT;
  dec = std::move (d);
  return VCD_AV_OK;
}

int Converter::open_audio ()
{
  AVFormatContext *ctx = in_.format.get ();
  const vcd_av_select_t &sel = opt_.audio;
  int s = pick_audio_stream (ctx, in_.stream, sel.audio[0], sel.language[0]);
  if (s == AUDIO_STREAM_MISSING)
    return VCD_AV_EARG;
  int rc = open_audio_decoder (s, audio_dec_);
  if (rc != VCD_AV_OK)
    return rc;
  if (audio_dec_)
    audio_stream_ = s;
  if (sel.audio[1] <= 0 && !sel.language[1][0])
    return VCD_AV_OK;
  /* VCD carries one audio stream, SVCD two */
  int second = target_.mpeg2 ? pick_audio_stream (ctx, in_.stream, sel.audio[1], sel.language[1])
                             : AUDIO_STREAM_MISSING;
  if (second == AUDIO_STREAM_MISSING)
    return VCD_AV_EARG;
  extra_.reset (new ExtraAudio);
  if ((rc = open_audio_decoder (second, extra_->dec)) != VCD_AV_OK)
    return rc;
  extra_->stream = extra_->dec ? second : -1;
  return VCD_AV_OK;
}

/* An MP2 encoder of 44.1 kHz stereo, its queue, and the resampler from
   `dec' (none: silence only). */
int Converter::open_audio_encoder (codec_ptr &enc, const codec_ptr &dec, swr_ptr &swr,
                                   fifo_ptr &fifo, frame_ptr &frame)
{
  const AVCodec *ac = avcodec_find_encoder (AV_CODEC_ID_MP2);
  if (!ac)
    return VCD_AV_ECODEC;
  enc.reset (avcodec_alloc_context3 (ac));
  if (!enc)
    return VCD_AV_ENOMEM;
  AVCodecContext *a = enc.get ();
  a->sample_rate = AUDIO_RATE;
  a->sample_fmt = AV_SAMPLE_FMT_S16;
  a->bit_rate = AUDIO_BIT_RATE;
  a->time_base = AVRational { 1, AUDIO_RATE };
  av_channel_layout_default (&a->ch_layout, 2);
  if (avcodec_open2 (a, ac, nullptr) < 0)
    return VCD_AV_EENCODE;
  fifo.reset (av_audio_fifo_alloc (AV_SAMPLE_FMT_S16, 2, a->frame_size * 4));
  frame.reset (av_frame_alloc ());
  if (!fifo || !frame)
    return VCD_AV_ENOMEM;
  if (!dec)
    return VCD_AV_OK;
  SwrContext *sc = nullptr;
  AVChannelLayout in_layout {}; /* copy() uninits its destination first */
  if (dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || dec->ch_layout.nb_channels <= 0)
    av_channel_layout_default (&in_layout, std::max (1, dec->ch_layout.nb_channels));
  else if (av_channel_layout_copy (&in_layout, &dec->ch_layout) < 0)
    return VCD_AV_ENOMEM;
  int err = swr_alloc_set_opts2 (&sc, &a->ch_layout, AV_SAMPLE_FMT_S16, AUDIO_RATE, &in_layout,
                                 dec->sample_fmt, dec->sample_rate, 0, nullptr);
  av_channel_layout_uninit (&in_layout);
  swr.reset (sc);
  if (err < 0 || swr_init (sc) < 0)
    return VCD_AV_ECODEC;
  return VCD_AV_OK;
}

/* Encoders, picture filter and muxer, once the first picture shows what the
   source is (interlaced or not). */
int Converter::open_encoders (const AVFrame *first)
{
  AVStream *vst = in_.format->streams[in_.stream];
  const bool interlaced = interlaced_source (vst, first);
  /* fields are kept where the disc's frame has the source's lines at the
     source's field rate: no line is scaled, so no field is mixed */
  const bool keep = interlaced && target_.mpeg2 && first->height == target_.height
                    && std::fabs (stream_rate (in_.format.get (), vst) - av_q2d (target_.rate))
                         < 0.01;
  result_.interlaced = interlaced;
  result_.kept_interlaced = keep;
  result_.rotation = rotation_of (vst);
  shape_.width = target_.width;
  shape_.height = target_.height;
  shape_.mpeg2 = target_.mpeg2;
  shape_.rotation = result_.rotation;
  /* sources that do not say they are progressive are looked at frame by
     frame (idet) and deinterlaced where they are not */
  shape_.deinterlace = !keep && vst->codecpar->field_order != AV_FIELD_PROGRESSIVE;
  shape_.keep_fields = keep;

  const AVCodec *vc = avcodec_find_encoder (target_.mpeg2 ? AV_CODEC_ID_MPEG2VIDEO
                                                          : AV_CODEC_ID_MPEG1VIDEO);
  if (!vc)
    return VCD_AV_ECODEC;
  venc_.reset (avcodec_alloc_context3 (vc));
  if (!venc_)
    return VCD_AV_ENOMEM;
  AVCodecContext *v = venc_.get ();
  if (apply_encoder_settings (v, target_, opt_.quality, keep, keep && first->top_field_first) != 0)
    return VCD_AV_EENCODE;
  if (opt_.closed_gops)
    {
      /* libavcodec's MPEG encoders close GOPs only without scene-change
         detection (its threshold at the largest value) */
      v->flags |= AV_CODEC_FLAG_CLOSED_GOP;
      if (av_opt_set_int (v, "sc_threshold", 1000000000, AV_OPT_SEARCH_CHILDREN) < 0)
        return VCD_AV_EENCODE;
    }
  if (pass_ == 1)
    v->flags |= AV_CODEC_FLAG_PASS1;
  else if (pass_ == 2)
    {
      /* the rate control cuts the text up where it reads it: a copy of its own */
      v->flags |= AV_CODEC_FLAG_PASS2;
      if (!stats_ || !(v->stats_in = av_strdup (stats_->c_str ())))
        return VCD_AV_ENOMEM;
    }
  /* SVCD keeps a wide picture 16:9, as its sequence header then says; the
     suitability report decides the same way */
  const double par = pixel_aspect_of (first, vst);
  const bool sideways = result_.rotation == 90 || result_.rotation == 270;
  const double shown = first->width > 0 && first->height > 0
                         ? (sideways ? first->height / (first->width * par)
                                     : first->width * par / first->height)
                         : 0;
  if (converts_to_wide_frame (shown, type_))
    {
      shape_.frame_aspect = 16.0 / 9;
      v->sample_aspect_ratio = av_d2q (16.0 * target_.height / (9.0 * target_.width), 255);
    }
  if (avcodec_open2 (v, vc, nullptr) < 0)
    return VCD_AV_EENCODE;

  int rc = open_audio_encoder (aenc_, audio_dec_, swr_, fifo_, aframe_);
  if (rc == VCD_AV_OK && extra_)
    rc = open_audio_encoder (extra_->enc, extra_->dec, extra_->swr, extra_->fifo, extra_->frame);
  if (rc != VCD_AV_OK)
    return rc;
  return open_output ();
}

int Converter::open_output ()
{
  AVFormatContext *oc = nullptr;
  if (avformat_alloc_output_context2 (&oc, nullptr, target_.muxer, nullptr) < 0)
    return VCD_AV_EENCODE;
  out_.reset (oc);
  oc->packet_size = SECTOR_PACK_SIZE;
  oc->max_delay = MUX_MAX_DELAY;
  for (AVCodecContext *c : { venc_.get (), aenc_.get (), extra_ ? extra_->enc.get () : nullptr })
    {
      if (!c)
        continue;
      AVStream *st = avformat_new_stream (oc, nullptr);
      if (!st || avcodec_parameters_from_context (st->codecpar, c) < 0)
        return VCD_AV_EENCODE;
      st->time_base = c->time_base;
      if (copy_coded_side_data (c, st) != 0)
        return VCD_AV_ENOMEM;
    }
  if (avio_open (&oc->pb, output_, AVIO_FLAG_WRITE) < 0)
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
  if (err < 0)
    return VCD_AV_EENCODE;
  start_coder ();
  return VCD_AV_OK;
}

/* At most this many frames wait for the coder: memory stays flat. */
constexpr size_t MAX_JOBS = 8;

void Converter::start_coder ()
{
  coder_running_ = pthread_create (&coder_, nullptr, coder_main, this) == 0;
}

void *Converter::coder_main (void *self)
{
  auto *c = static_cast<Converter *> (self);
  std::unique_lock<std::mutex> lock (c->mutex_);
  for (;;)
    {
      c->changed_.wait (lock, [c] { return !c->jobs_.empty () || c->closing_; });
      if (c->jobs_.empty ())
        return nullptr;
      Job job = std::move (c->jobs_.front ());
      c->jobs_.pop_front ();
      c->changed_.notify_all ();
      if (c->coder_rc_ != VCD_AV_OK)
        continue; /* after a failure the rest is dropped */
      lock.unlock ();
      int rc = c->encode (c->coder_of (job.stream), job.frame.get (), job.stream);
      job.frame.reset ();
      lock.lock ();
      if (rc != VCD_AV_OK)
        c->coder_rc_ = rc;
    }
}

int Converter::submit (AVFrame *f, int stream)
{
  if (!coder_running_)
    return encode (coder_of (stream), f, stream);
  frame_ptr copy;
  if (f && !(copy = frame_ptr (av_frame_clone (f))))
    return VCD_AV_ENOMEM;
  std::unique_lock<std::mutex> lock (mutex_);
  changed_.wait (lock, [this] { return jobs_.size () < MAX_JOBS || coder_rc_ != VCD_AV_OK; });
  if (coder_rc_ != VCD_AV_OK)
    return coder_rc_;
  jobs_.push_back (Job { std::move (copy), stream });
  changed_.notify_all ();
  return VCD_AV_OK;
}

/* Waits for the coder to finish what it was given; its result. */
int Converter::stop_coder ()
{
  if (!coder_running_)
    return coder_rc_;
  {
    std::lock_guard<std::mutex> lock (mutex_);
    closing_ = true;
  }
  changed_.notify_all ();
  pthread_join (coder_, nullptr);
  coder_running_ = false;
  jobs_.clear ();
  return coder_rc_;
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
      if (stream == 0)
        {
          video_bytes_ += pkt_->size;
          if (pass_ == 1 && c->stats_out)
            stats_->append (c->stats_out);
        }
      av_packet_rescale_ts (pkt_.get (), c->time_base, out_->streams[stream]->time_base);
      if (av_interleaved_write_frame (out_.get (), pkt_.get ()) < 0)
        return VCD_AV_EWRITE;
    }
}

int Converter::video_frame (AVFrame *in)
{
  AVStream *st = in_.format->streams[in_.stream];
  if (in->decode_error_flags || (in->flags & AV_FRAME_FLAG_CORRUPT))
    damaged (in->pkt_duration > 0 ? to_us (in->pkt_duration, st->time_base) : frame_time_);
  if (!venc_)
    {
      int rc = open_encoders (in);
      if (rc != VCD_AV_OK)
        return rc;
    }
  if (!filter_.fits (in))
    {
      /* the first frame, or one of another size: a graph for it (what the
         old one still held is left out) */
      int rc = filter_.open (in, st, shape_);
      if (rc != VCD_AV_OK)
        return rc;
    }
  in->pts = in->best_effort_timestamp;
  int rc = bitmaps_ ? push_canvas (in) : VCD_AV_OK;
  if (rc == VCD_AV_OK)
    rc = filter_.push (in);
  return rc != VCD_AV_OK ? rc : drain_filter ();
}

int Converter::drain_filter ()
{
  for (;;)
    {
      int got = filter_.pull (filtered_.get ());
      if (got <= 0)
        return got;
      int rc = picture (filtered_.get ());
      av_frame_unref (filtered_.get ());
      if (rc != VCD_AV_OK)
        return rc;
    }
}

/* A picture ready for the disc, at its input time: the one held before
   it is shown up to it, then it is held. */
int Converter::picture (AVFrame *p)
{
  const AVRational tb = filter_.time_base ();
  int64_t t = to_us (p->pts, tb);
  if (t == AV_NOPTS_VALUE)
    t = held_ ? (origin_ + held_t_ + frame_time_) : 0;
  /* the decoder's duration, which the filters pass on as it is */
  int64_t duration = p->pkt_duration > 0
                       ? to_us (p->pkt_duration, in_.format->streams[in_.stream]->time_base)
                       : 0;
  int64_t at = 0, length = 0;
  if (!video_line_.add (t, duration, &at, &length))
    return gap (at, length);
  if (origin_ == AV_NOPTS_VALUE)
    {
      origin_ = t;
      /* a container's length may leave the last frame's duration out */
      if (end_ != AV_NOPTS_VALUE)
        max_frame_ = std::max<int64_t> (1, frame_at (end_ + frame_time_ - origin_));
    }
  t -= origin_;
  if (held_ && t <= held_t_)
    return VCD_AV_OK; /* out of order: left out */
  if (held_)
    {
      int rc = emit_until (frame_at (t));
      if (rc != VCD_AV_OK)
        return rc;
    }
  else if (!(held_ = frame_ptr (av_frame_alloc ())))
    return VCD_AV_ENOMEM;
  av_frame_unref (held_.get ());
  av_frame_move_ref (held_.get (), p);
  held_t_ = t;
  held_d_ = duration;
  return report (t / double (AV_TIME_BASE));
}

/* The held picture coded as output frames up to (not including) `frame'. */
int Converter::emit_until (int64_t frame)
{
  frame = std::min (frame, max_frame_);
  while (next_frame_ < frame)
    {
      av_frame_unref (shown_.get ());
      if (av_frame_ref (shown_.get (), held_.get ()) < 0)
        return VCD_AV_ENOMEM;
      shown_->pts = next_frame_++;
      shown_->pict_type = AV_PICTURE_TYPE_NONE;
      int rc = submit (shown_.get (), 0);
      if (rc == VCD_AV_OK)
        rc = keep_audio_in_step ();
      if (rc != VCD_AV_OK)
        return rc;
    }
  return VCD_AV_OK;
}

/* Silence where the input's sound lags the pictures by more than IN_STEP
   (or at once without sound), so that the muxer can go on writing. */
int Converter::keep_audio_in_step ()
{
  int64_t lag = audio_dec_ && !audio_done_ ? av_rescale (IN_STEP, AUDIO_RATE, AV_TIME_BASE) : 0;
  int64_t want = samples_at_frame (next_frame_) - lag;
  int rc = audio_samples_ < want ? silence_up_to (want) : VCD_AV_OK;
  if (rc == VCD_AV_OK && extra_)
    {
      lag = extra_->dec && !audio_done_ ? av_rescale (IN_STEP, AUDIO_RATE, AV_TIME_BASE) : 0;
      rc = extra_silence_up_to (samples_at_frame (next_frame_) - lag);
    }
  return rc;
}

int Converter::extra_feed (const uint8_t *data, int samples, bool flush)
{
  ExtraAudio &x = *extra_;
  if (samples > 0)
    {
      void *planes[1] = { const_cast<uint8_t *> (data) };
      if (av_audio_fifo_write (x.fifo.get (), planes, samples) < samples)
        return VCD_AV_ENOMEM;
      x.samples += samples;
    }
  const int n = x.enc->frame_size;
  while (av_audio_fifo_size (x.fifo.get ()) >= n
         || (flush && av_audio_fifo_size (x.fifo.get ()) > 0))
    {
      AVFrame *f = x.frame.get ();
      av_frame_unref (f);
      f->nb_samples = n;
      f->format = AV_SAMPLE_FMT_S16;
      f->sample_rate = AUDIO_RATE;
      if (av_channel_layout_copy (&f->ch_layout, &x.enc->ch_layout) < 0
          || av_frame_get_buffer (f, 0) < 0)
        return VCD_AV_ENOMEM;
      int got = av_audio_fifo_read (x.fifo.get (), reinterpret_cast<void **> (f->data), n);
      if (got < n)
        av_samples_set_silence (f->data, got, n - got, 2, AV_SAMPLE_FMT_S16);
      f->pts = x.coded;
      x.coded += n;
      int rc = submit (f, 2);
      if (rc != VCD_AV_OK)
        return rc;
    }
  return VCD_AV_OK;
}

int Converter::extra_silence_up_to (int64_t samples)
{
  static const int16_t zeros[2 * 1152] = {};
  samples = std::min (samples, samples_at_frame (max_frame_));
  while (extra_->samples < samples)
    {
      int n = static_cast<int> (std::min<int64_t> (1152, samples - extra_->samples));
      int rc = extra_feed (reinterpret_cast<const uint8_t *> (zeros), n, false);
      if (rc != VCD_AV_OK)
        return rc;
    }
  return VCD_AV_OK;
}

/* The second stream's sound, placed by its time stamp as the first's is. */
int Converter::extra_frame (AVFrame *in)
{
  ExtraAudio &x = *extra_;
  if (origin_ == AV_NOPTS_VALUE || !x.swr)
    return VCD_AV_OK; /* sound before the first picture is left out */
  const int64_t t = to_us (in->best_effort_timestamp, in_.format->streams[x.stream]->time_base);
  int max_out = swr_get_out_samples (x.swr.get (), in->nb_samples);
  if (max_out <= 0)
    return VCD_AV_OK;
  uint8_t *buf = nullptr;
  if (av_samples_alloc (&buf, nullptr, 2, max_out, AV_SAMPLE_FMT_S16, 0) < 0)
    return VCD_AV_ENOMEM;
  int got = swr_convert (x.swr.get (), &buf, max_out,
                         const_cast<const uint8_t **> (in->extended_data), in->nb_samples);
  int rc = got < 0 ? VCD_AV_ECODEC : VCD_AV_OK;
  int skip = 0;
  if (rc == VCD_AV_OK && t != AV_NOPTS_VALUE)
    {
      const int64_t pos = av_rescale (t - origin_, AUDIO_RATE, AV_TIME_BASE);
      const int64_t slip = av_rescale (AUDIO_SLIP, AUDIO_RATE, AV_TIME_BASE);
      if (pos > x.samples + slip)
        rc = extra_silence_up_to (pos);
      else if (pos < x.samples - slip)
        skip = static_cast<int> (std::min<int64_t> (got, x.samples - pos));
    }
  if (rc == VCD_AV_OK)
    {
      int64_t room = samples_at_frame (max_frame_) - x.samples;
      int n = static_cast<int> (std::max<int64_t> (0, std::min<int64_t> (got - skip, room)));
      rc = extra_feed (buf + size_t (skip) * 4, n, false);
    }
  av_freep (&buf);
  return rc;
}

int Converter::decode_extra (AVPacket *pkt)
{
  if (avcodec_send_packet (extra_->dec.get (), pkt) < 0 && pkt)
    return VCD_AV_OK; /* a damaged packet of the second sound: left out */
  for (;;)
    {
      if (avcodec_receive_frame (extra_->dec.get (), decoded_.get ()) < 0)
        return VCD_AV_OK;
      int rc = extra_frame (decoded_.get ());
      av_frame_unref (decoded_.get ());
      if (rc != VCD_AV_OK)
        return rc;
    }
}

int Converter::feed_audio (const uint8_t *data, int samples)
{
  if (samples > 0)
    {
      void *planes[1] = { const_cast<uint8_t *> (data) };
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
      int rc = submit (f, 1);
      if (rc != VCD_AV_OK)
        return rc;
    }
  return VCD_AV_OK;
}

int Converter::silence_up_to (int64_t samples)
{
  static const int16_t zeros[2 * 1152] = {};
  samples = std::min (samples, samples_at_frame (max_frame_));
  while (audio_samples_ < samples)
    {
      int n = static_cast<int> (std::min<int64_t> (1152, samples - audio_samples_));
      int rc = feed_audio (reinterpret_cast<const uint8_t *> (zeros), n);
      if (rc != VCD_AV_OK)
        return rc;
    }
  return VCD_AV_OK;
}

int Converter::audio_frame (AVFrame *in)
{
  AVStream *st = in_.format->streams[audio_stream_];
  int64_t t = to_us (in->best_effort_timestamp, st->time_base);
  int64_t duration = av_rescale (in->nb_samples, AV_TIME_BASE, std::max (1, in->sample_rate));
  if (in->decode_error_flags || (in->flags & AV_FRAME_FLAG_CORRUPT))
    damaged (duration);
  int64_t at = 0, length = 0;
  if (!audio_line_.add (t, duration, &at, &length))
    return gap (at, length);
  if (origin_ == AV_NOPTS_VALUE)
    return VCD_AV_OK; /* audio before the first picture is left out */
  int max_out = swr_get_out_samples (swr_.get (), in->nb_samples);
  if (max_out <= 0)
    return VCD_AV_OK;
  uint8_t *buf = nullptr;
  if (av_samples_alloc (&buf, nullptr, 2, max_out, AV_SAMPLE_FMT_S16, 0) < 0)
    return VCD_AV_ENOMEM;
  int got = swr_convert (swr_.get (), &buf, max_out,
                         const_cast<const uint8_t **> (in->extended_data), in->nb_samples);
  int rc = got < 0 ? VCD_AV_ECODEC : VCD_AV_OK;
  int skip = 0;
  if (rc == VCD_AV_OK && t != AV_NOPTS_VALUE)
    {
      /* placed by its time stamp: silence before it, or its part that
         overlaps what is queued already (or lies before the first picture)
         left out */
      const int64_t pos = av_rescale (t - origin_, AUDIO_RATE, AV_TIME_BASE);
      const int64_t slip = av_rescale (AUDIO_SLIP, AUDIO_RATE, AV_TIME_BASE);
      if (pos > audio_samples_ + slip)
        rc = silence_up_to (pos);
      else if (pos < audio_samples_ - slip)
        skip = static_cast<int> (std::min<int64_t> (got, audio_samples_ - pos));
    }
  if (rc == VCD_AV_OK)
    {
      /* nothing past the input's end */
      int64_t room = samples_at_frame (max_frame_) - audio_samples_;
      int n = static_cast<int> (std::max<int64_t> (0, std::min<int64_t> (got - skip, room)));
      rc = feed_audio (buf + size_t (skip) * 4, n);
      if (n > 0)
        audio_end_ = std::max (audio_end_, av_rescale (audio_samples_, AV_TIME_BASE, AUDIO_RATE));
    }
  av_freep (&buf);
  if (rc != VCD_AV_OK)
    return rc;
  /* pictures that lag the sound by more than IN_STEP: the last one held */
  if (held_)
    {
      int64_t behind = av_rescale (audio_samples_, AV_TIME_BASE, AUDIO_RATE) - IN_STEP;
      if (behind > held_t_ && frame_at (behind) > next_frame_)
        return emit_until (frame_at (behind));
    }
  return VCD_AV_OK;
}

int Converter::decode_packet (AVCodecContext *dec, AVPacket *pkt, bool video)
{
  int err = avcodec_send_packet (dec, pkt);
  if (err < 0 && err != AVERROR (EAGAIN) && err != AVERROR_EOF && pkt)
    {
      /* a damaged packet: left out, its time counted lost */
      int64_t d = 0;
      packet_time (pkt, in_.format->streams[pkt->stream_index], &d);
      damaged (d > 0 ? d : video ? frame_time_ : 0);
      return VCD_AV_OK;
    }
  for (;;)
    {
      err = avcodec_receive_frame (dec, decoded_.get ());
      if (err == AVERROR (EAGAIN) || err == AVERROR_EOF)
        return VCD_AV_OK;
      if (err < 0)
        {
          damaged (video ? frame_time_ : 0);
          if (!pkt)
            return VCD_AV_OK; /* draining: the decoder has given up */
          continue;
        }
      int rc = video ? video_frame (decoded_.get ()) : audio_frame (decoded_.get ());
      av_frame_unref (decoded_.get ());
      if (rc != VCD_AV_OK)
        return rc;
    }
}

/* The end: the last picture shown for its whole duration, or as long as
   the sound lasts, within the input's length; silence to the end. */
int Converter::finish ()
{
  if (!held_)
    return in_.too_large ? VCD_AV_ESIZE : VCD_AV_EDECODE;
  int64_t video_end = held_t_ + (held_d_ > 0 ? held_d_ : frame_time_);
  int64_t end = std::max (video_end, audio_end_);
  int rc = emit_until (std::max<int64_t> (1, frame_at (end)));
  if (rc != VCD_AV_OK)
    return rc;
  audio_done_ = true;
  if ((rc = silence_up_to (samples_at_frame (next_frame_))) != VCD_AV_OK
      || (rc = encode_audio (true)) != VCD_AV_OK)
    return rc;
  if (extra_
      && ((rc = extra_silence_up_to (samples_at_frame (next_frame_))) != VCD_AV_OK
          || (rc = extra_feed (nullptr, 0, true)) != VCD_AV_OK))
    return rc;
  if ((rc = submit (nullptr, 0)) != VCD_AV_OK || (rc = submit (nullptr, 1)) != VCD_AV_OK
      || (extra_ && (rc = submit (nullptr, 2)) != VCD_AV_OK) || (rc = stop_coder ()) != VCD_AV_OK)
    return rc;
  if (av_write_trailer (out_.get ()) < 0)
    return VCD_AV_EWRITE;
  if (avio_closep (&out_->pb) < 0)
    return VCD_AV_EWRITE;

  result_.seconds = next_frame_ / av_q2d (target_.rate);
  if (result_.seconds > 0)
    result_.video_bit_rate = std::lround (video_bytes_ * 8 / result_.seconds);
  /* cut short: the streams end before the length the container declares */
  const int64_t covered =
    origin_
    + std::max (end, int64_t (av_rescale_q (next_frame_, av_inv_q (target_.rate), AV_TIME_BASE_Q)));
  if (end_declared_ && end_ - covered > CUT_SHORT)
    {
      result_.ends_early = true;
      lost_ += end_ - covered;
    }
  result_.lost_seconds = std::min (lost_ / double (AV_TIME_BASE),
                                   result_.input_seconds > 0 ? result_.input_seconds : 1e12);
  if ((result_.damaged_packets || result_.ends_early) && !opt_.accept_damaged)
    return VCD_AV_EDAMAGED;
  return report (-1);
}

int Converter::run (const char *input, const char *output)
{
  output_ = output;
  int rc = open_video_input (input, nullptr, 0, in_, 0);
  if (rc != VCD_AV_OK)
    return rc;
  AVFormatContext *ctx = in_.format.get ();
  AVStream *vst = ctx->streams[in_.stream];
  const double fps = stream_rate (ctx, vst);
  frame_time_ = fps > 0 ? std::llround (AV_TIME_BASE / fps) : AV_TIME_BASE / 25;
  if (norm_ == VCD_AV_NORM_AUTO && (type_ == VCD_TYPE_VCD || type_ == VCD_TYPE_VCD11))
    norm_ = VCD_AV_NORM_NTSC; /* VCD 1.x plays NTSC (and film) only */
  else if (norm_ == VCD_AV_NORM_AUTO)
    norm_ = vcd_av_norm_of_rate (fps);
  target_ = target_for (type_, norm_, is_film_rate (fps));
  if (opt_.video_bit_rate > 0)
    target_.bit_rate = opt_.video_bit_rate;
  if ((rc = open_audio ()) != VCD_AV_OK || (rc = open_subtitles (input)) != VCD_AV_OK)
    return rc;

  /* the input's length bounds the conversion: as declared, else measured */
  start_ = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
  const int streams[2] = { in_.stream, audio_stream_ };
  end_ = declared_end (ctx, streams, 2);
  end_declared_ = end_ != AV_NOPTS_VALUE;
  if (!end_declared_ && (rc = measure (input)) != VCD_AV_OK)
    return rc;
  if (end_ != AV_NOPTS_VALUE)
    {
      result_.input_seconds = std::max<int64_t> (0, end_ - start_) / double (AV_TIME_BASE);
      total_ = result_.input_seconds;
    }

  pkt_.reset (av_packet_alloc ());
  decoded_.reset (av_frame_alloc ());
  filtered_.reset (av_frame_alloc ());
  shown_.reset (av_frame_alloc ());
  packet_ptr in_pkt (av_packet_alloc ());
  if (!pkt_ || !decoded_ || !filtered_ || !shown_ || !in_pkt)
    return VCD_AV_ENOMEM;
  if ((rc = report (0)) != VCD_AV_OK)
    return rc;
  int errors = 0;
  for (;;)
    {
      int err = av_read_frame (ctx, in_pkt.get ());
      if (err == AVERROR_EOF)
        break;
      if (err < 0)
        {
          /* a read error: counted, and reading goes on past it while the
             file has more */
          damaged (0);
          if (++errors > MAX_READ_ERRORS || (ctx->pb && avio_feof (ctx->pb)))
            break;
          continue;
        }
      errors = 0;
      if (in_pkt->flags & AV_PKT_FLAG_CORRUPT)
        {
          int64_t d = 0;
          packet_time (in_pkt.get (), ctx->streams[in_pkt->stream_index], &d);
          damaged (d);
        }
      if (in_pkt->stream_index == in_.stream)
        rc = decode_packet (in_.decoder.get (), in_pkt.get (), true);
      else if (in_pkt->stream_index == audio_stream_)
        rc = decode_packet (audio_dec_.get (), in_pkt.get (), false);
      else if (extra_ && extra_->dec && in_pkt->stream_index == extra_->stream)
        rc = decode_extra (in_pkt.get ());
      else if (bitmaps_ && in_pkt->stream_index == bitmaps_->stream)
        rc = decode_subtitle (in_pkt.get ());
      av_packet_unref (in_pkt.get ());
      if (rc != VCD_AV_OK)
        return rc;
    }
  if ((rc = decode_packet (in_.decoder.get (), nullptr, true)) != VCD_AV_OK)
    return rc;
  if (venc_ && ((rc = filter_.push (nullptr)) != VCD_AV_OK || (rc = drain_filter ()) != VCD_AV_OK))
    return rc;
  if (audio_dec_ && (rc = decode_packet (audio_dec_.get (), nullptr, false)) != VCD_AV_OK)
    return rc;
  if (extra_ && extra_->dec && (rc = decode_extra (nullptr)) != VCD_AV_OK)
    return rc;
  return finish ();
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

namespace {

/* Progress of two passes as one: each takes half of it. */
struct PassProgress {
  vcd_av_progress_callback_t callback;
  void *user_data;
  int pass;
};

int pass_progress (const vcd_av_progress_t *p, void *user)
{
  auto *pp = static_cast<PassProgress *> (user);
  vcd_av_progress_t both = *p;
  both.done_seconds = (p->done_seconds + (pp->pass == 2 ? p->total_seconds : 0)) / 2;
  return pp->callback (&both, pp->user_data);
}

} // namespace

extern "C" int vcd_av_convert_with (const char *input, vcd_type_t type, vcd_av_norm_t norm,
                                    const vcd_av_convert_options_t *options, const char *output,
                                    vcd_av_progress_callback_t callback, void *user_data,
                                    vcd_av_convert_result_t *result)
{
  if (result)
    *result = vcd_av_convert_result_t {};
  const vcd_av_convert_options_t opt = options ? *options : vcd_av_convert_options_t {};
  /* a C caller may pass any number: read as one before it is taken as a quality */
  int quality = 0;
  static_assert (sizeof quality == sizeof opt.quality, "quality is an int");
  memcpy (&quality, &opt.quality, sizeof quality);
  if (!input || !*input || !output || !*output
      || (norm != VCD_AV_NORM_AUTO && norm != VCD_AV_NORM_NTSC && norm != VCD_AV_NORM_PAL)
      || type < VCD_TYPE_VCD || type > VCD_TYPE_HQVCD || quality < VCD_AV_QUALITY_GOOD
      || quality > VCD_AV_QUALITY_BEST)
    return VCD_AV_EARG;
  /* VCD's rate is fixed; SVCD's within its limits */
  const bool mpeg2 = type == VCD_TYPE_SVCD || type == VCD_TYPE_HQVCD;
  if (opt.video_bit_rate != 0
      && (!mpeg2 || opt.video_bit_rate < VCD_AV_MIN_VIDEO_BIT_RATE
          || opt.video_bit_rate > VCD_AV_MAX_VIDEO_BIT_RATE))
    return VCD_AV_EARG;
  bool opened = false;
  int rc = guarded ([&] () -> int {
    std::string stats;
    for (int pass = opt.two_pass ? 1 : 0; pass <= (opt.two_pass ? 2 : 0); pass++)
      {
        PassProgress pp { callback, user_data, pass };
        Converter conv (type, norm, opt, pass && callback ? pass_progress : callback,
                        pass && callback ? static_cast<void *> (&pp) : user_data);
        conv.set_pass (pass, &stats);
        int r = conv.run (input, output);
        opened = opened || conv.output_opened ();
        if (result)
          *result = conv.result ();
        if (r != VCD_AV_OK)
          return r;
      }
    return VCD_AV_OK;
  });
  if (rc != VCD_AV_OK && opened)
    remove (output);
  return rc;
}

extern "C" long vcd_av_fill_video_rate (unsigned long sectors, double seconds,
                                        unsigned audio_streams)
{
  if (!(seconds > 0) || !std::isfinite (seconds))
    return 0;
  /* the bytes of a 2324-byte pack that carry the streams, and a little
     kept for the rate control's misses, as measured on SVCD conversions */
  const double bits = sectors * (SVCD_PACK_PAYLOAD * 8.0) * FILL_AIM;
  const double rate = bits / seconds - double (AUDIO_BIT_RATE) * std::max (1u, audio_streams);
  return rate <= 0 ? 0 : rate >= 1e9 ? long (1e9) : std::lround (rate);
}

extern "C" int vcd_av_convert (const char *input, vcd_type_t type, vcd_av_norm_t norm,
                               const char *output, vcd_av_progress_callback_t callback,
                               void *user_data)
{
  return vcd_av_convert_with (input, type, norm, nullptr, output, callback, user_data, nullptr);
}
