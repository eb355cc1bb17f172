/* Previews for a browser: any video (a disc's MPEG track read sector by
   sector, a file) decoded and coded again as a small WebM that browsers
   play without a plug-in: VP8 video of at most 352 pixels across, square
   pixels at the picture's display aspect, coded with libvpx's real-time
   settings, and Opus (else Vorbis) audio.  Times keep the input's own
   timestamps, less the first picture's, so that a time into the input (an entry
   point, an auto-pause) is the same time into the preview.  One pass;
   memory stays flat. */
#define VCD_MODULE "av"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "av_internal.h"
#include "logging.h"
#include "outputs.h"

namespace strand_av {

namespace {

// Turns an input, given as a path or a read callback, into a small WebM in a single forward pass.
// vcd_av_write_preview makes a temporary file and lets a Previewer write it, then renames it to
// the target. Within run, packets go to the video or audio decoder. Pictures are scaled and
// numbered on a fixed frame grid, while sound is resampled into a FIFO and cut into encoder
// frames; both end in encode, which writes to the muxer. The two paths share `origin_`, the input
// time shown at 0, which keeps them in step. At the end the decoders, the FIFO and the encoders
// are emptied in that order before the trailer.
constexpr int PREVIEW_MAX_WIDTH = 352;
// A faster input is coded at 30 pictures a second, the surplus ones falling on grid places already
// taken.
constexpr double PREVIEW_MAX_RATE = 30.0;
/* A 74-minute disc's previews stay under 15% of its image (VP8's
   real-time rate control overshoots busy pictures by about a tenth). */
constexpr int64_t PREVIEW_VIDEO_BIT_RATE = 120000;
// One of the rates Opus takes; the resampler brings other inputs to it, and audio time stamps
// count samples at this rate.
constexpr int PREVIEW_AUDIO_RATE = 48000;
constexpr int64_t PREVIEW_OPUS_BIT_RATE = 32000;   /* Opus: speech and music clear */
constexpr int64_t PREVIEW_VORBIS_BIT_RATE = 48000; /* about the least Vorbis takes */
// The most bytes FFmpeg's I/O buffer asks of the read callback at a time.
constexpr int READ_BUFFER = 64 * 1024;
/* a key frame every two seconds: seeking lands near the time asked for */
constexpr int KEY_FRAME_SECONDS = 2;

// swr_free wants the address of a pointer and clears it; here that is the deleter's own copy.
struct SwrDestroy {
  void operator() (SwrContext *s) const { swr_free (&s); }
};
using swr_ptr = std::unique_ptr<SwrContext, SwrDestroy>;

struct FifoDestroy {
  void operator() (AVAudioFifo *f) const { av_audio_fifo_free (f); }
};
using fifo_ptr = std::unique_ptr<AVAudioFifo, FifoDestroy>;

// FFmpeg keeps a pointer to this as the callback's opaque value, so it must stay in place while
// the I/O context is in use.
struct CallbackReader {
  vcd_av_read_callback_t read;
  void *user;
};

// Translates the caller's result for FFmpeg: 0 becomes the end of the file, a negative value an
// I/O error.
int callback_read (void *opaque, uint8_t *buf, int size)
{
  auto *r = static_cast<CallbackReader *> (opaque);
  const int n = r->read (r->user, buf, size);
  if (n == 0)
    return AVERROR_EOF;
  // A count above `size` is refused too; FFmpeg would otherwise take bytes beyond the buffer as
  // read.
  return n < 0 || n > size ? AVERROR (EIO) : n;
}

/* The picture's size in the preview: square pixels, at most
   PREVIEW_MAX_WIDTH across, even sides. */
void preview_size (double aspect, int *w, int *h)
{
  *w = PREVIEW_MAX_WIDTH;
  *h = static_cast<int> (std::lround (PREVIEW_MAX_WIDTH / aspect)) & ~1;
  // An aspect of 4:3 gives 352 x 264. At 9:16 the height would be 626, so it is set to 352 and the
  // width becomes 352 x 0.5625 = 198.
  if (*h > PREVIEW_MAX_WIDTH)
    {
      /* taller than wide: the height is the limit */
      *h = PREVIEW_MAX_WIDTH;
      *w = static_cast<int> (std::lround (PREVIEW_MAX_WIDTH * aspect)) & ~1;
    }
  *w = std::max (*w, 16);
  *h = std::max (*h, 16);
}

// Holds the state of one conversion and is meant for a single run, since frame numbers, the origin
// and the encoders are not reset. A missing video or audio side shows as an empty decoder and a
// stream index of -1.
class Previewer {
public:
  Previewer (const vcd_av_preview_input_t &in, vcd_av_progress_callback_t cb, void *user)
    : in_ (in), cb_ (cb), user_ (user)
  {}
  ~Previewer ()
  {
    // Freeing an output context does not close its file, so that is done here for runs that stop
    // early. After a full run `pb` is already null.
    if (out_ && out_->pb)
      avio_closep (&out_->pb);
  }

  int run (const char *output);
  bool output_opened () const { return output_opened_; }

private:
  int open ();
  int open_decoder (AVMediaType type, codec_ptr &dec, int &stream);
  int open_video_encoder ();
  int open_audio_encoder ();
  int open_output (const char *output);
  int video_frame (AVFrame *in);
  int audio_frame (AVFrame *in);
  int encode_audio (bool flush);
  int encode (AVCodecContext *c, AVFrame *f, int stream);
  int decode_packet (AVCodecContext *dec, AVPacket *pkt, bool video);
  int report (double done);
  double seconds_of (int64_t pts, int stream) const;

  vcd_av_preview_input_t in_;
  vcd_av_progress_callback_t cb_;
  void *user_;

  // Declared before io_ and format_, and so destroyed after them: the input is closed first, then
  // its I/O context, then the reader both depend on.
  CallbackReader reader_ {};
  avio_ptr io_;
  input_ptr format_;
  codec_ptr vdec_, adec_, venc_, aenc_;
  int vstream_ = -1, astream_ = -1; /* input streams */
  int vout_ = -1, aout_ = -1;       /* output streams */
  output_ptr out_;
  sws_ptr sws_;
  // The input size and format sws_ was made for; the starting values match no frame, so the first
  // one builds the scaler.
  int sws_w_ = 0, sws_h_ = 0, sws_fmt_ = -1;
  frame_ptr scaled_, aframe_, decoded_;
  swr_ptr swr_;
  fifo_ptr fifo_;
  packet_ptr pkt_;
  // Used as it stands when the input's frame rate cannot be told.
  AVRational rate_ { 25, 1 };
  // NAN until known: set by open from the start times, else by the first frame that arrives.
  double origin_ = NAN;     /* input seconds shown at 0 */
  int64_t last_frame_ = -1; /* output frame index last coded */
  // Counted in samples at PREVIEW_AUDIO_RATE, the encoder's time base.
  int64_t audio_next_ = -1; /* pts of the next audio sample coded, -1 before the first */
  // Both in seconds; a total of 0 means the length is unknown, and a last report of -1 that none
  // has been made.
  double total_ = 0, last_report_ = -1;
  bool output_opened_ = false;
};

// Passes progress on and turns a non-zero answer of the callback into VCD_AV_ECANCELLED, which
// ends the run through the usual error returns. A negative `done` reports the total.
int Previewer::report (double done)
{
  if (!cb_)
    return VCD_AV_OK;
  // Reports are at least 0.5 s of input apart, or 1/400 of the total if that is more: 4440 s gives
  // steps of 11.1 s. The first report passes because last_report_ is still negative.
  if (done >= 0 && last_report_ >= 0 && done - last_report_ < std::max (0.5, total_ / 400))
    return VCD_AV_OK;
  last_report_ = done < 0 ? total_ : done;
  // Progress is capped at the total, which may be a little short of the real length; without a
  // total it goes out as it is.
  vcd_av_progress_t p { done < 0 ? total_ : std::min (done, total_ > 0 ? total_ : done), total_ };
  return cb_ (&p, user_) != 0 ? VCD_AV_ECANCELLED : VCD_AV_OK;
}

double Previewer::seconds_of (int64_t pts, int stream) const
{
  return pts * av_q2d (format_->streams[stream]->time_base);
}

// Finds the best stream of a type and opens its decoder. `dec` and `stream` are set together and
// only on success, so one tells of the other. Only a lack of memory is an error here.
int Previewer::open_decoder (AVMediaType type, codec_ptr &dec, int &stream)
{
  AVFormatContext *ctx = format_.get ();
  const AVCodec *codec = nullptr;
  // For audio the video stream is given as the related one, so that a sound track of the same
  // programme is preferred. Video therefore has to be opened first.
  int s = av_find_best_stream (ctx, type, -1, type == AVMEDIA_TYPE_AUDIO ? vstream_ : -1, &codec,
                               0);
  if (s < 0 || !codec)
    return VCD_AV_OK; /* none: the preview goes without */
  codec_ptr d (avcodec_alloc_context3 (codec));
  if (!d)
    return VCD_AV_ENOMEM;
  d->thread_count = 1; /* previews of several items are made side by side */
  if (avcodec_parameters_to_context (d.get (), ctx->streams[s]->codecpar) < 0
      || avcodec_open2 (d.get (), codec, nullptr) < 0)
    return VCD_AV_OK;
  dec = std::move (d);
  stream = s;
  return VCD_AV_OK;
}

int Previewer::open ()
{
  if (in_.path)
    {
      // open_input fills a reader for memory input alone; for a path it stays empty.
      std::unique_ptr<MemoryReader> unused;
      int rc = open_input (in_.path, nullptr, 0, unused, io_, format_);
      if (rc != VCD_AV_OK)
        return rc;
    }
  else
    {
      route_ffmpeg_log ();
      reader_ = { in_.read, in_.read_data };
      AVFormatContext *ctx = avformat_alloc_context ();
      auto *buffer = static_cast<uint8_t *> (av_malloc (READ_BUFFER));
      // No seek function is given, so FFmpeg treats the input as a stream that is read forward
      // only.
      AVIOContext *io = ctx && buffer ? avio_alloc_context (buffer, READ_BUFFER, 0, &reader_,
                                                            callback_read, nullptr, nullptr)
                                      : nullptr;
      if (!io)
        {
          av_free (buffer);
          avformat_free_context (ctx);
          return VCD_AV_ENOMEM;
        }
      io_.reset (io);
      ctx->pb = io;
      ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
      // A failed open frees the format context but not the custom I/O, which io_ already owns.
      if (avformat_open_input (&ctx, "", nullptr, nullptr) < 0)
        return VCD_AV_EFORMAT;
      format_.reset (ctx);
      // Probing reads ahead, but FFmpeg queues those packets and av_read_frame returns them later,
      // so nothing is lost without seeking.
      if (avformat_find_stream_info (ctx, nullptr) < 0)
        return VCD_AV_EFORMAT;
    }
  AVFormatContext *ctx = format_.get ();
  int rc = open_decoder (AVMEDIA_TYPE_VIDEO, vdec_, vstream_);
  if (rc == VCD_AV_OK)
    rc = open_decoder (AVMEDIA_TYPE_AUDIO, adec_, astream_);
  if (rc != VCD_AV_OK)
    return rc;
  // One of the two is enough: a preview may be silent or sound alone.
  if (!vdec_ && !adec_)
    return VCD_AV_ECODEC;
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (int (i) != vstream_ && int (i) != astream_)
      ctx->streams[i]->discard = AVDISCARD_ALL;
  /* time 0 is the first picture's (the first sound's without pictures) */
  const AVStream *vs = vstream_ >= 0 ? ctx->streams[vstream_] : nullptr;
  // A start of 45000 ticks at 1/90000 makes the origin 0.5 s, so a picture stamped 10.5 s is shown
  // at 10 s.
  if (vs && vs->start_time != AV_NOPTS_VALUE)
    origin_ = vs->start_time * av_q2d (vs->time_base);
  else if (ctx->start_time != AV_NOPTS_VALUE)
    origin_ = ctx->start_time / double (AV_TIME_BASE);
  // The caller's length comes before FFmpeg's estimate. It serves progress only and does not limit
  // what is coded.
  if (in_.seconds > 0)
    total_ = in_.seconds;
  else if (ctx->duration > 0)
    total_ = ctx->duration / double (AV_TIME_BASE);
  return VCD_AV_OK;
}

int Previewer::open_video_encoder ()
{
  const AVCodec *vc = avcodec_find_encoder_by_name ("libvpx");
  if (!vc)
    return VCD_AV_ECODEC;
  AVStream *st = format_->streams[vstream_];
  // 24000/1001 is kept as it is, 50 becomes 30, and an unknown rate leaves the default.
  AVRational r = av_guess_frame_rate (format_.get (), st, nullptr);
  if (r.num > 0 && r.den > 0 && av_q2d (r) <= PREVIEW_MAX_RATE)
    rate_ = r;
  else if (r.num > 0 && r.den > 0)
    rate_ = AVRational { 30, 1 };
  double aspect = in_.display_aspect;
  // Also true for NaN. The fallback works out the aspect from the decoded size: 352 x 240 with
  // square pixels gives 1.467.
  if (!(aspect > 0.1 && aspect < 10))
    {
      const double par = pixel_aspect_of (nullptr, st);
      aspect = vdec_->height > 0 ? vdec_->width * par / vdec_->height : 4.0 / 3.0;
      if (!(aspect > 0.1 && aspect < 10))
        aspect = 4.0 / 3.0;
    }
  venc_.reset (avcodec_alloc_context3 (vc));
  if (!venc_)
    return VCD_AV_ENOMEM;
  AVCodecContext *v = venc_.get ();
  preview_size (aspect, &v->width, &v->height);
  v->pix_fmt = AV_PIX_FMT_YUV420P;
  v->framerate = rate_;
  // One tick is one frame, so a frame's index on the grid is its time stamp.
  v->time_base = av_inv_q (rate_);
  v->sample_aspect_ratio = AVRational { 1, 1 };
  // 50 pictures at 25 a second, 60 at 29.97.
  v->gop_size = static_cast<int> (std::lround (av_q2d (rate_) * KEY_FRAME_SECONDS));
  v->bit_rate = PREVIEW_VIDEO_BIT_RATE;
  v->thread_count = 1;
  // Private options of the encoder, which take effect only when set before it is opened.
  av_opt_set (v->priv_data, "deadline", "realtime", 0);
  av_opt_set_int (v->priv_data, "cpu-used", 8, 0);
  if (avcodec_open2 (v, vc, nullptr) < 0)
    return VCD_AV_EENCODE;
  scaled_.reset (av_frame_alloc ());
  if (!scaled_)
    return VCD_AV_ENOMEM;
  return VCD_AV_OK;
}

// Opens the encoder, the FIFO and the resampler. It needs adec_ to be open, as the resampler's
// input side is taken from it.
int Previewer::open_audio_encoder ()
{
  const AVCodec *ac = avcodec_find_encoder_by_name ("libopus");
  if (!ac)
    ac = avcodec_find_encoder_by_name ("libvorbis");
  if (!ac)
    return VCD_AV_ECODEC;
  aenc_.reset (avcodec_alloc_context3 (ac));
  if (!aenc_)
    return VCD_AV_ENOMEM;
  AVCodecContext *a = aenc_.get ();
  a->sample_rate = PREVIEW_AUDIO_RATE;
  // The first sample format the encoder lists; the FIFO, the resampler and the frames all follow
  // it.
  a->sample_fmt = ac->sample_fmts ? ac->sample_fmts[0] : AV_SAMPLE_FMT_FLT;
  a->bit_rate = ac->id == AV_CODEC_ID_OPUS ? PREVIEW_OPUS_BIT_RATE : PREVIEW_VORBIS_BIT_RATE;
  a->time_base = AVRational { 1, PREVIEW_AUDIO_RATE };
  // The preview is stereo whatever the input has; the resampler mixes up or down.
  av_channel_layout_default (&a->ch_layout, 2);
  if (avcodec_open2 (a, ac, nullptr) < 0)
    return VCD_AV_EENCODE;
  // Known only after the encoder is opened; 0 means it takes frames of varying size, and 1024 is
  // used then.
  const int frame = a->frame_size > 0 ? a->frame_size : 1024;
  // Only a starting size: av_audio_fifo_write enlarges the FIFO when more comes in.
  fifo_.reset (av_audio_fifo_alloc (a->sample_fmt, 2, frame * 4));
  aframe_.reset (av_frame_alloc ());
  if (!fifo_ || !aframe_)
    return VCD_AV_ENOMEM;
  SwrContext *s = nullptr;
  AVChannelLayout in_layout;
  // Some inputs give a channel count without a layout, or no count; the default layout for that
  // count, at least one channel, stands in.
  if (adec_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || adec_->ch_layout.nb_channels <= 0)
    av_channel_layout_default (&in_layout, std::max (1, adec_->ch_layout.nb_channels));
  else if (av_channel_layout_copy (&in_layout, &adec_->ch_layout) < 0)
    return VCD_AV_ENOMEM;
  int err = swr_alloc_set_opts2 (&s, &a->ch_layout, a->sample_fmt, PREVIEW_AUDIO_RATE, &in_layout,
                                 adec_->sample_fmt, adec_->sample_rate, 0, nullptr);
  av_channel_layout_uninit (&in_layout);
  // Owned before the result is tested, so that a failed swr_init frees it as well.
  swr_.reset (s);
  if (err < 0 || swr_init (s) < 0)
    return VCD_AV_ECODEC;
  return VCD_AV_OK;
}

// Makes a stream for each open encoder and writes the header. The encoders must be open by now,
// because their parameters, including the codec's header data, are copied here.
int Previewer::open_output (const char *output)
{
  AVFormatContext *oc = nullptr;
  if (avformat_alloc_output_context2 (&oc, nullptr, "webm", nullptr) < 0)
    return VCD_AV_EENCODE;
  out_.reset (oc);
  for (AVCodecContext *c : { venc_.get (), aenc_.get () })
    {
      if (!c)
        continue;
      AVStream *st = avformat_new_stream (oc, nullptr);
      if (!st || avcodec_parameters_from_context (st->codecpar, c) < 0)
        return VCD_AV_EENCODE;
      // Only a wish: the muxer may choose its own time base when the header is written, which is
      // why encode rescales each packet.
      st->time_base = c->time_base;
      (c == venc_.get () ? vout_ : aout_) = st->index;
    }
  if (avio_open (&oc->pb, output, AVIO_FLAG_WRITE) < 0)
    return VCD_AV_EWRITE;
  output_opened_ = true;
  return avformat_write_header (oc, nullptr) < 0 ? VCD_AV_EENCODE : VCD_AV_OK;
}

// Sends one frame and writes out the packets that are ready; a null frame drains the encoder.
// Frame 50 at 1/25 becomes 2000 when the stream counts in 1/1000.
int Previewer::encode (AVCodecContext *c, AVFrame *f, int stream)
{
  if (avcodec_send_frame (c, f) < 0)
    return VCD_AV_EENCODE;
  for (;;)
    {
      int err = avcodec_receive_packet (c, pkt_.get ());
      // EAGAIN means the encoder wants another frame, EOF that it has been drained; both end the
      // call normally.
      if (err == AVERROR (EAGAIN) || err == AVERROR_EOF)
        return VCD_AV_OK;
      if (err < 0)
        return VCD_AV_EENCODE;
      pkt_->stream_index = stream;
      av_packet_rescale_ts (pkt_.get (), c->time_base, out_->streams[stream]->time_base);
      // Takes over the packet's data and leaves pkt_ blank, ready for the next one. Interleaving
      // orders the packets of both streams by time.
      if (av_interleaved_write_frame (out_.get (), pkt_.get ()) < 0)
        return VCD_AV_EWRITE;
    }
}

// Places a picture on the preview's frame grid and codes it if its place is later than the last.
// Gaps in the input remain as gaps between indices; no pictures are repeated to fill them.
int Previewer::video_frame (AVFrame *in)
{
  const int64_t pts = in->best_effort_timestamp;
  // A picture without a time stamp takes the next place.
  int64_t index = last_frame_ + 1;
  double t = NAN;
  if (pts != AV_NOPTS_VALUE)
    {
      t = seconds_of (pts, vstream_);
      if (std::isnan (origin_))
        origin_ = t;
      // With 50 pictures a second on a grid of 30, the times 0, 0.02, 0.04 and 0.06 s give 0, 1, 1
      // and 2; the third is dropped.
      index = std::llround ((t - origin_) * av_q2d (rate_));
    }
  if (index <= last_frame_)
    {
      // Before anything is coded last_frame_ is -1, so an index of -1 is moved to 0, while
      // pictures further ahead of the origin are dropped.
      if (last_frame_ >= 0 || index < -1)
        return VCD_AV_OK; /* at or before a frame already coded */
      index = 0;          /* the first frame a little before the origin */
    }
  // The input's size or format can change midway; the scaler is rebuilt then, and the output size
  // stays.
  if (in->width != sws_w_ || in->height != sws_h_ || in->format != sws_fmt_)
    {
      AVCodecContext *v = venc_.get ();
      sws_.reset (sws_getContext (in->width, in->height, static_cast<AVPixelFormat> (in->format),
                                  v->width, v->height, AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR,
                                  nullptr, nullptr, nullptr));
      if (!sws_)
        return VCD_AV_ECODEC;
      sws_w_ = in->width, sws_h_ = in->height, sws_fmt_ = in->format;
    }
  AVFrame *f = scaled_.get ();
  // The encoder may still refer to the previous picture's buffer, so each picture gets a new one.
  av_frame_unref (f);
  f->format = AV_PIX_FMT_YUV420P;
  f->width = venc_->width;
  f->height = venc_->height;
  if (av_frame_get_buffer (f, 0) < 0)
    return VCD_AV_ENOMEM;
  sws_scale (sws_.get (), in->data, in->linesize, 0, in->height, f->data, f->linesize);
  f->pts = index;
  last_frame_ = index;
  int rc = encode (venc_.get (), f, vout_);
  if (rc != VCD_AV_OK)
    return rc;
  return std::isnan (t) ? VCD_AV_OK : report (t - origin_);
}

// Codes whole encoder frames from the FIFO; what is left over waits for more sound. With frames of
// 960 and 2500 samples held, two are coded and 580 wait, and `flush` fills them up with 380 of
// silence.
int Previewer::encode_audio (bool flush)
{
  AVCodecContext *a = aenc_.get ();
  const int n = a->frame_size > 0 ? a->frame_size : 1024;
  while (av_audio_fifo_size (fifo_.get ()) >= n || (flush && av_audio_fifo_size (fifo_.get ()) > 0))
    {
      AVFrame *f = aframe_.get ();
      av_frame_unref (f);
      f->nb_samples = n;
      f->format = a->sample_fmt;
      f->sample_rate = PREVIEW_AUDIO_RATE;
      if (av_channel_layout_copy (&f->ch_layout, &a->ch_layout) < 0
          || av_frame_get_buffer (f, 0) < 0)
        return VCD_AV_ENOMEM;
      int got = av_audio_fifo_read (fifo_.get (), reinterpret_cast<void **> (f->data), n);
      if (got < n)
        av_samples_set_silence (f->data, got, n - got, 2, a->sample_fmt);
      // Time stamps come from the running sample count, which audio_frame must have started before
      // this is called.
      f->pts = audio_next_;
      audio_next_ += n;
      int rc = encode (a, f, aout_);
      if (rc != VCD_AV_OK)
        return rc;
    }
  return VCD_AV_OK;
}

int Previewer::audio_frame (AVFrame *in)
{
  // Sound starting 0.25 s after the origin begins at sample 12000; sound from before it is placed
  // at 0. Later frames follow on by count.
  if (audio_next_ < 0)
    {
      /* the first audio: where it starts in the preview */
      const int64_t pts = in->best_effort_timestamp;
      double t = pts != AV_NOPTS_VALUE ? seconds_of (pts, astream_) : NAN;
      if (std::isnan (origin_))
        origin_ = std::isnan (t) ? 0 : t;
      audio_next_ = std::isnan (t)
                      ? 0
                      : std::max<int64_t> (0, std::llround ((t - origin_) * PREVIEW_AUDIO_RATE));
    }
  // An upper bound that includes samples the resampler still holds, so the output buffer is large
  // enough for the conversion.
  int max_out = swr_get_out_samples (swr_.get (), in->nb_samples);
  if (max_out <= 0)
    return VCD_AV_OK;
  uint8_t **buf = nullptr;
  if (av_samples_alloc_array_and_samples (&buf, nullptr, 2, max_out, aenc_->sample_fmt, 0) < 0)
    return VCD_AV_ENOMEM;
  int got = swr_convert (swr_.get (), buf, max_out,
                         const_cast<const uint8_t **> (in->extended_data), in->nb_samples);
  int rc = VCD_AV_OK;
  if (got < 0)
    rc = VCD_AV_ECODEC;
  else if (got > 0
           && av_audio_fifo_write (fifo_.get (), reinterpret_cast<void **> (buf), got) < got)
    rc = VCD_AV_ENOMEM;
  // The samples are one block held by buf[0], the pointer array another; the block has to go
  // first.
  av_freep (&buf[0]);
  av_freep (&buf);
  if (rc != VCD_AV_OK)
    return rc;
  rc = encode_audio (false);
  // With video present video_frame reports instead, so progress follows one stream only.
  if (rc == VCD_AV_OK && !vdec_ && in->best_effort_timestamp != AV_NOPTS_VALUE)
    rc = report (seconds_of (in->best_effort_timestamp, astream_) - origin_);
  return rc;
}

// Feeds a packet, or null to drain, and passes on each frame that comes out. Decoder errors are
// not returned, so damaged input does not stop the preview; errors from coding, writing or a
// cancel are.
int Previewer::decode_packet (AVCodecContext *dec, AVPacket *pkt, bool video)
{
  // When draining, a refused send is ignored and the frames still held are fetched all the same.
  if (avcodec_send_packet (dec, pkt) < 0 && pkt)
    return VCD_AV_OK; /* a damaged packet: skipped */
  for (;;)
    {
      int err = avcodec_receive_frame (dec, decoded_.get ());
      if (err < 0)
        return VCD_AV_OK; /* more input wanted, the end, or a damaged frame */
      int rc = video ? video_frame (decoded_.get ()) : audio_frame (decoded_.get ());
      av_frame_unref (decoded_.get ());
      if (rc != VCD_AV_OK)
        return rc;
    }
}

// Runs the whole conversion into `output`. On failure the partial file is left for the caller to
// remove.
int Previewer::run (const char *output)
{
  int rc = open ();
  if (rc != VCD_AV_OK)
    return rc;
  // The order matters: the encoders take their settings from the open decoders, and the output
  // takes its streams from the open encoders.
  if ((vdec_ && (rc = open_video_encoder ()) != VCD_AV_OK)
      || (adec_ && (rc = open_audio_encoder ()) != VCD_AV_OK)
      || (rc = open_output (output)) != VCD_AV_OK)
    return rc;
  pkt_.reset (av_packet_alloc ());
  decoded_.reset (av_frame_alloc ());
  packet_ptr in_pkt (av_packet_alloc ());
  if (!pkt_ || !decoded_ || !in_pkt)
    return VCD_AV_ENOMEM;
  // Gives the callback a chance to cancel before any packet is read.
  if ((rc = report (0)) != VCD_AV_OK)
    return rc;
  // A read error ends the loop just as the end of the input does; what was decoded until then
  // becomes the preview.
  while (av_read_frame (format_.get (), in_pkt.get ()) >= 0)
    {
      if (in_pkt->stream_index == vstream_)
        rc = decode_packet (vdec_.get (), in_pkt.get (), true);
      else if (in_pkt->stream_index == astream_)
        rc = decode_packet (adec_.get (), in_pkt.get (), false);
      av_packet_unref (in_pkt.get ());
      if (rc != VCD_AV_OK)
        return rc;
    }
  // The decoders are drained first, since their last frames still go through the FIFO and the
  // encoders.
  if ((vdec_ && (rc = decode_packet (vdec_.get (), nullptr, true)) != VCD_AV_OK)
      || (adec_ && (rc = decode_packet (adec_.get (), nullptr, false)) != VCD_AV_OK))
    return rc;
  // Both still at -1: neither a picture nor a sound was decoded, so there is no preview to finish.
  if (last_frame_ < 0 && audio_next_ < 0)
    return VCD_AV_EDECODE;
  // The remaining sound must be coded before the encoder is drained, as it takes no frames
  // afterwards.
  if (aenc_ && audio_next_ >= 0 && (rc = encode_audio (true)) != VCD_AV_OK)
    return rc;
  if ((venc_ && (rc = encode (venc_.get (), nullptr, vout_)) != VCD_AV_OK)
      || (aenc_ && (rc = encode (aenc_.get (), nullptr, aout_)) != VCD_AV_OK))
    return rc;
  if (av_write_trailer (out_.get ()) < 0)
    return VCD_AV_EWRITE;
  // Closed here rather than in the destructor, because the last buffered bytes may fail to be
  // written and that has to be returned.
  if (avio_closep (&out_->pb) < 0)
    return VCD_AV_EWRITE;
  // The final report can cancel too; the finished file is then discarded by the caller.
  return report (-1);
}

} // namespace

} // namespace strand_av

using namespace strand_av;

// Checks the arguments, writes the preview to a temporary and moves it to `output`. When `path` is
// set it is the input and `read` is not used; otherwise `read` is required.
extern "C" int vcd_av_write_preview (const vcd_av_preview_input_t *input, const char *output,
                                     vcd_av_progress_callback_t callback, void *user_data)
{
  if (!input || !output || !*output || (input->path && !*input->path)
      || (!input->path && !input->read))
    return VCD_AV_EARG;
  if (vcd_output_problem (output))
    return VCD_AV_EWRITE;
  /* written as the process's temporary beside `output' (a signal removes
     it), moved into place when whole */
  const std::string out = output;
  const std::string::size_type slash = out.rfind ('/');
  // The temporary goes into the target's directory, so that the rename stays within one file
  // system. "/a.webm" gives "/", a bare name gives ".".
  const std::string dir = slash == std::string::npos ? "." : out.substr (0, slash ? slash : 1);
  int fd = -1;
  char *made = vcd_temp_make (dir.c_str (), ".webm", &fd);
  if (!made)
    return VCD_AV_EWRITE;
  // Only the name is needed: open_output opens the file again through FFmpeg.
  close (fd);
  const std::string tmp = made;
  free (made);
  // The Previewer lives inside the lambda, so its file is closed before the rename or the removal
  // below.
  int rc = guarded ([&] () -> int {
    Previewer p (*input, callback, user_data);
    return p.run (tmp.c_str ());
  });
  // The target is checked a second time because it may have changed during a long conversion.
  if (rc == VCD_AV_OK && (vcd_output_problem (output) || rename (tmp.c_str (), output) != 0))
    rc = VCD_AV_EWRITE;
  if (rc != VCD_AV_OK)
    unlink (tmp.c_str ());
  // Comes last, after the temporary has been moved or removed, so it stays registered for as long
  // as it may exist.
  vcd_temp_forget (tmp.c_str ());
  return rc;
}
