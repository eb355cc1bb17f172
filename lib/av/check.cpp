/* The suitability report: what a file holds (an MPEG program stream through
   the library's own scanner, anything else through libavformat), every rule
   of the disc type with its verdict and what to do, and the disc-wide rules
   (one norm, the total against the CD size). */
#define VCD_MODULE "av"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <strings.h>
#include <sys/stat.h>

#include "av_internal.h"
#include "checks.h"
#include "logging.h"
#include "mpeg.h"
#include "mpeg_stream.h"
#include "stream_stdio.h"

namespace strand_av {

namespace {

std::string fmt (const char *format, ...) __attribute__ ((format (printf, 1, 2)));
std::string fmt (const char *format, ...)
{
  char buf[160];
  va_list ap;
  va_start (ap, format);
  vsnprintf (buf, sizeof buf, format, ap);
  va_end (ap);
  return buf;
}

std::string rate_text (double fps)
{
  if (std::fabs (fps - 30000.0 / 1001) < 0.01)
    return "29.97 fps";
  if (std::fabs (fps - 24000.0 / 1001) < 0.01)
    return "23.976 fps";
  return fmt ("%g fps", std::round (fps * 100) / 100);
}

std::string aspect_text (double a)
{
  /* MPEG-1's 4:3 pixel shapes of 525 and 625 lines give 1.30 */
  if (std::fabs (a - 4.0 / 3) < 0.04)
    return "4:3";
  if (std::fabs (a - 16.0 / 9) < 0.03)
    return "16:9";
  return fmt ("%.2f:1", a);
}

/* One stream of the file as the report lists it. */
struct StreamFact {
  vcd_av_stream_kind_t kind = VCD_AV_STREAM_DATA;
  int number = 0;    /* among its kind, from 1 */
  int ps_id = -1;    /* program streams: 0xE0..0xE2, 0xC0..0xC2, or -1 */
  int av_index = -1; /* libavformat's stream index, or -1 */
  std::string codec, language, detail;
  bool mp2 = false;
  unsigned sample_rate = 0, channels = 0;
  double bit_rate = 0;
  bool taken = false;
};

/* What a file holds, from either source. */
struct Facts {
  bool program_stream = false;
  bool packs_fit = true;      /* every pack fits a sector, as the scanner reads them */
  bool other_streams = false; /* streams the library's parser does not know */
  unsigned max_pack = 0;      /* the first pack too long for a sector, bytes */
  std::string container;      /* for people */
  bool video = false, still = false;
  int mpeg_video = 0; /* 1 or 2 for MPEG-1/MPEG-2 video, else 0 */
  std::string video_codec;
  bool decodable = true; /* libavcodec has a decoder for the video */
  unsigned width = 0, height = 0;
  double fps = 0, aspect = 0; /* display aspect, width over height */
  int rotation = 0;           /* degrees the picture is turned to stand upright */
  double video_rate = 0;      /* bits a second the header says, 0 unknown */
  double vbv_bits = 0;        /* 0 unknown */
  /* measured over the stream (program streams): video payload bits over the
     video's time, and sectors (packs, zero packets too) a second */
  double carried_video_rate = 0, sectors_per_second = 0, mux_rate = 0;
  double seconds = 0;
  unsigned long packets = 0, zero_packets = 0;
  std::vector<StreamFact> streams;
  /* the library's stream checks that fail (program streams) */
  std::vector<vcd_check_result_t> failed;

  int main_audio = -1; /* the track's first audio stream in `streams', or -1 */

  const StreamFact *audio () const { return main_audio >= 0 ? &streams[main_audio] : nullptr; }
  unsigned count (vcd_av_stream_kind_t kind, bool taken_only) const
  {
    unsigned n = 0;
    for (const StreamFact &s : streams)
      n += s.kind == kind && (s.taken || !taken_only);
    return n;
  }
};

bool is_svcd (vcd_type_t t) { return t == VCD_TYPE_SVCD || t == VCD_TYPE_HQVCD; }
bool is_vcd1 (vcd_type_t t) { return t == VCD_TYPE_VCD || t == VCD_TYPE_VCD11; }

bool starts_with_pack (const char *path)
{
  FILE *f = fopen (path, "rb");
  if (!f)
    return false;
  uint8_t head[5] = {};
  size_t n = fread (head, 1, sizeof head, f);
  fclose (f);
  /* a pack header of MPEG-1 (0010) or MPEG-2 (01xx) */
  return n == 5 && head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xBA
         && ((head[4] >> 4) == 2 || (head[4] >> 6) == 1);
}

/* A file read forwards through a window of at least one pack. */
class Window {
public:
  explicit Window (FILE *f) : f_ (f), buf_ (1 << 18) {}
  /* Up to `want' bytes from the cursor on; fewer only at the file's end. */
  size_t fill (size_t want)
  {
    if (end_ - start_ < want)
      {
        memmove (buf_.data (), buf_.data () + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
        size_t n;
        while (end_ < buf_.size ()
               && (n = fread (buf_.data () + end_, 1, buf_.size () - end_, f_)) > 0)
          end_ += n;
      }
    return std::min (want, end_ - start_);
  }
  const uint8_t *data () const { return buf_.data () + start_; }
  void advance (size_t n)
  {
    start_ += n;
    pos_ += n;
  }
  uint64_t pos () const { return pos_; }

private:
  FILE *f_;
  std::vector<uint8_t> buf_;
  size_t start_ = 0, end_ = 0;
  uint64_t pos_ = 0;
};

/* What the packets of one pack carry (ISO/IEC 11172-1 2.4.3; ISO/IEC
   13818-1 2.5.3): the pack header, then packets of a start code and a
   16-bit length each. */
struct PackContent {
  unsigned video_bytes = 0; /* payload of stream 0xE0 */
  bool private_1 = false;   /* private stream 1 (DVD audio, subtitles) */
  bool unknown = false;     /* MPEG audio or video past the three the parser knows */
};

PackContent content_of_pack (const uint8_t *p, size_t len)
{
  PackContent c;
  size_t pos = 0;
  while (pos + 6 <= len && p[pos] == 0 && p[pos + 1] == 0 && p[pos + 2] == 1)
    {
      const uint8_t id = p[pos + 3];
      if (id == 0xBA)
        {
          /* MPEG-1: 12 bytes; MPEG-2: 14 and its stuffing */
          if ((p[pos + 4] >> 4) == 2)
            pos += 12;
          else if (pos + 14 <= len)
            pos += 14 + (p[pos + 13] & 7);
          else
            break;
          continue;
        }
      if (id < 0xBB)
        break;
      const size_t size = (size_t (p[pos + 4]) << 8) | p[pos + 5];
      if (id == 0xE0)
        c.video_bytes += (unsigned) std::min (size, len - pos - 6);
      c.private_1 |= id == 0xBD;
      c.unknown |= (id >= 0xC3 && id <= 0xDF) || (id >= 0xE3 && id <= 0xEF);
      pos += 6 + size;
    }
  return c;
}

/* Whether the pack just parsed starts a stream whose header the parser has
   not read yet (only then are its payloads worth analysing). */
bool starts_a_stream (const VcdMpegParseCtx &ctx)
{
  for (int i = 0; i < 3; ++i)
    if ((ctx.packet.video[i] && !ctx.stream.shdr[i].seen)
        || (ctx.packet.audio[i] && !ctx.stream.ahdr[i].seen))
      return true;
  return false;
}

/* Length of a pack that does not fit a sector: up to the next pack header
   (at most 1 MiB looked at). */
unsigned measure_long_pack (FILE *f, uint64_t at)
{
  if (fseeko (f, (off_t) at + 4, SEEK_SET) != 0)
    return 0;
  uint32_t window = 0xFFFFFFFF;
  for (unsigned n = 4; n < (1u << 20); ++n)
    {
      int c = getc (f);
      if (c == EOF)
        return n;
      window = (window << 8) | (unsigned) c;
      if (window == 0x000001BA)
        return n - 3;
    }
  return 1u << 20;
}

/* Per-pack facts of a walk, shared by both ways of walking. */
struct PackTally {
  double video_first = 0, video_last = 0;
  bool video_pts = false;
  double video_payload = 0;

  void add (const uint8_t *data, unsigned len, const VcdMpegParseCtx &ctx, Facts &f)
  {
    const vcd_mpeg_packet_info &pk = ctx.packet;
    if (pk.zero)
      f.zero_packets++;
    if (pk.muxrate > 0)
      f.mux_rate = std::max<double> (f.mux_rate, pk.muxrate);
    const PackContent content = pk.zero ? PackContent {} : content_of_pack (data, len);
    const bool ogt = pk.ogt[0] || pk.ogt[1] || pk.ogt[2] || pk.ogt[3];
    f.other_streams |= content.unknown || (content.private_1 && !ogt);
    if (pk.video[0])
      {
        video_payload += content.video_bytes;
        if (pk.has_pts && !pk.audio[0] && !pk.audio[1] && !pk.audio[2])
          {
            if (!video_pts || pk.pts < video_first)
              video_first = pk.pts;
            if (!video_pts || pk.pts > video_last)
              video_last = pk.pts;
            video_pts = true;
          }
      }
  }

  /* The rates over the whole stream, once `info' is complete. */
  void finish (vcd_mpeg_stream_info &info, Facts &f) const
  {
    info.playing_time = info.seen_pts ? info.max_pts - info.min_pts : 0;
    f.packets = info.packets;
    const double fps = info.shdr[0].frame_rate;
    /* a frame's time counts for the last frame's bytes */
    const double frame = fps > 0 ? 1 / fps : 0;
    if (video_pts && video_last - video_first >= 1.0)
      f.carried_video_rate = video_payload * 8 / (video_last - video_first + frame);
    if (info.playing_time >= 1.0)
      f.sectors_per_second = info.packets / (info.playing_time + frame);
  }
};

/* The walk as the authoring's own scan, with the settings the programs
   scan with by default (strict access points, scan offsets kept): the
   scanned source is kept for the authoring, which then reads the file
   only once more, to write it.  False when the scan did not take the whole
   file (a pack that does not parse, an error, 2 GiB and more): the plain
   walk below tells why. */
bool walk_by_scan (const char *path, Facts &f, vcd_mpeg_stream_info &info)
{
  struct Walk {
    Facts probe;
    PackTally tally;
  } walk;
  vcd_mpeg_scan_watch watch {};
  watch.pack = [] (void *user, const uint8_t *data, unsigned len, uint64_t,
                   const VcdMpegParseCtx *state) {
    Walk *w = static_cast<Walk *> (user);
    w->tally.add (data, len, *state, w->probe);
  };
  watch.stopped = [] (void *, uint64_t) {};
  watch.user_data = &walk;
  const vcd_mpeg_stream_info *scanned = vcd_mpeg_source_keep_scanned (path, true, false, &watch);
  if (!scanned)
    return false;
  info = *scanned;
  for (auto &shdr : info.shdr)
    shdr.aps_list = nullptr; /* the kept source's */
  f.zero_packets = walk.probe.zero_packets;
  f.mux_rate = walk.probe.mux_rate;
  f.other_streams = walk.probe.other_streams;
  walk.tally.finish (info, f);
  return true;
}

/* The packs as the library's scanner reads them: the parser is offered one
   sector (2324 bytes) at a time, an all-zero sector is a zero packet (the
   VCD standard's padding, which FFmpeg's VCD muxer writes), and a pack that
   does not fit a sector stops the walk.  Gives the parser's stream facts
   and the rates measured over the stream. */
bool walk_packs (const char *path, Facts &f, vcd_mpeg_stream_info &info)
{
  FILE *file = fopen (path, "rb");
  if (!file)
    return false;
  Window w (file);
  VcdMpegParseCtx ctx {};
  PackTally tally;
  for (;;)
    {
      const size_t offered = w.fill (SECTOR_PACK_SIZE);
      if (offered == 0)
        break;
      /* the payloads are analysed for the first headers of each stream only:
         the packs' walk is what the rest needs */
      const VcdMpegParseCtx before = ctx;
      int len = vcd_mpeg_parse_packet (w.data (), (unsigned) offered, false, &ctx);
      if (len > 0 && starts_a_stream (ctx))
        {
          ctx = before;
          len = vcd_mpeg_parse_packet (w.data (), (unsigned) offered, true, &ctx);
        }
      if (len <= 0)
        {
          f.packs_fit = false;
          f.max_pack = measure_long_pack (file, w.pos ());
          break;
        }
      tally.add (w.data (), (unsigned) len, ctx, f);
      w.advance ((size_t) len);
    }
  fclose (file);
  info = ctx.stream;
  tally.finish (info, f);
  return true;
}

/* MPEG-2 keeps the display aspect in the code the parser reads through
   MPEG-1's pel table (ISO/IEC 13818-2 table 6-3 against ISO/IEC 11172-2
   2.4.3.2): code 1 square samples, 2 4:3, 3 16:9, 4 2.21:1. */
double display_aspect (const vcd_mpeg_video_header &v, int version)
{
  if (!v.hsize || !v.vsize || v.aspect_ratio <= 0)
    return 0;
  const double square = double (v.hsize) / v.vsize;
  if (version != 2)
    return square / v.aspect_ratio; /* MPEG-1: the pel's height over its width */
  static const struct {
    double pel;
    double display;
  } codes[] = { { 1.0, 0 }, { 0.6735, 4.0 / 3 }, { 0.7031, 16.0 / 9 }, { 0.7615, 2.21 } };
  for (const auto &c : codes)
    if (std::fabs (v.aspect_ratio - c.pel) < 1e-4)
      return c.display > 0 ? c.display : square;
  return square;
}

void facts_of_program_stream (const vcd_mpeg_stream_info &info, vcd_type_t type, Facts &f)
{
  f.program_stream = true;
  f.container = "MPEG program stream";
  f.seconds = info.playing_time;
  const vcd_mpeg_video_header *v = nullptr;
  if (info.shdr[0].seen)
    v = &info.shdr[0];
  else if (info.shdr[1].seen || info.shdr[2].seen)
    {
      f.still = true;
      v = info.shdr[1].seen ? &info.shdr[1] : &info.shdr[2];
    }
  if (v)
    {
      f.video = true;
      f.mpeg_video = info.version;
      f.video_codec = info.version == 2 ? "MPEG-2" : "MPEG-1";
      f.width = v->hsize;
      f.height = v->vsize;
      f.fps = v->frame_rate;
      f.video_rate = v->bitrate;
      f.vbv_bits = v->vbv_size;
      f.aspect = display_aspect (*v, info.version);
    }
  vcd_check_result_t results[VCD_CHECK_MAX_RESULTS];
  unsigned n = vcd_check_stream (type, &info, results, VCD_CHECK_MAX_RESULTS);
  f.failed.assign (results, results + std::min<unsigned> (n, VCD_CHECK_MAX_RESULTS));
}

std::string codec_label (AVCodecID id)
{
  switch (id)
    {
    case AV_CODEC_ID_H264:
      return "H.264";
    case AV_CODEC_ID_HEVC:
      return "H.265";
    case AV_CODEC_ID_MPEG1VIDEO:
      return "MPEG-1";
    case AV_CODEC_ID_MPEG2VIDEO:
      return "MPEG-2";
    case AV_CODEC_ID_MPEG4:
      return "MPEG-4 part 2";
    case AV_CODEC_ID_MP2:
      return "MPEG-1 layer II";
    case AV_CODEC_ID_MP3:
      return "MP3";
    case AV_CODEC_ID_AAC:
      return "AAC";
    case AV_CODEC_ID_AC3:
      return "AC-3";
      default: {
        const AVCodecDescriptor *d = avcodec_descriptor_get (id);
        return d ? (d->long_name ? d->long_name : d->name) : "unknown";
      }
    }
}

std::string language_of (const AVStream *st)
{
  const AVDictionaryEntry *e = av_dict_get (st->metadata, "language", nullptr, 0);
  return e && e->value && strcmp (e->value, "und") ? std::string (e->value).substr (0, 7) : "";
}

std::string channels_text (unsigned channels)
{
  return channels == 1   ? "mono"
         : channels == 2 ? "stereo"
                         : std::to_string (channels) + " channels";
}

/* The streams libavformat finds.  In a program stream only those the
   library's parser does not know (AC-3, LPCM, DVD subtitles in private
   stream 1) are added; `f.video' and the rest are left as they are.  For
   any other file the best video stream's facts are taken too. */
int facts_of_media (const char *path, Facts &f, bool program_stream)
{
  std::unique_ptr<MemoryReader> reader;
  avio_ptr io;
  input_ptr format;
  int rc = open_input (path, nullptr, 0, reader, io, format);
  if (rc != VCD_AV_OK)
    return rc;
  AVFormatContext *ctx = format.get ();
  int vs = av_find_best_stream (ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (vs >= 0 && (ctx->streams[vs]->disposition & AV_DISPOSITION_ATTACHED_PIC))
    vs = -1;
  const int best_audio = av_find_best_stream (ctx, AVMEDIA_TYPE_AUDIO, -1, vs, nullptr, 0);
  if (!program_stream)
    {
      f.container = ctx->iformat->long_name ? ctx->iformat->long_name : ctx->iformat->name;
      if (ctx->duration > 0)
        f.seconds = ctx->duration / double (AV_TIME_BASE);
    }
  if (vs >= 0 && !program_stream)
    {
      AVStream *st = ctx->streams[vs];
      const AVCodecParameters *p = st->codecpar;
      f.video = true;
      f.video_codec = codec_label (p->codec_id);
      f.decodable = avcodec_find_decoder (p->codec_id) != nullptr;
      f.mpeg_video = p->codec_id == AV_CODEC_ID_MPEG1VIDEO   ? 1
                     : p->codec_id == AV_CODEC_ID_MPEG2VIDEO ? 2
                                                             : 0;
      f.width = p->width;
      f.height = p->height;
      AVRational r = av_guess_frame_rate (ctx, st, nullptr);
      f.fps = r.num > 0 && r.den > 0 ? av_q2d (r) : 0;
      /* as shown: a phone video's display matrix turns it upright, and so
         does the conversion */
      double par = pixel_aspect_of (nullptr, st);
      f.rotation = rotation_of (st);
      const bool sideways = f.rotation == 90 || f.rotation == 270;
      f.aspect = p->height > 0 && p->width > 0
                   ? (sideways ? p->height / (p->width * par) : p->width * par / p->height)
                   : 0;
      f.video_rate = p->bit_rate;
    }
  unsigned numbers[4] = { 0, 0, 0, 0 };
  for (const StreamFact &s : f.streams)
    numbers[s.kind] = std::max<unsigned> (numbers[s.kind], s.number);
  std::vector<StreamFact> found;
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    {
      const AVStream *st = ctx->streams[i];
      const AVCodecParameters *p = st->codecpar;
      if (program_stream
          && ((st->id >= 0x1C0 && st->id <= 0x1C2) || (st->id >= 0x1E0 && st->id <= 0x1E2)))
        continue; /* the parser's facts stand for these */
      StreamFact s;
      s.av_index = (int) i;
      s.codec = codec_label (p->codec_id);
      s.language = language_of (st);
      switch (p->codec_type)
        {
        case AVMEDIA_TYPE_VIDEO:
          s.kind = (st->disposition & AV_DISPOSITION_ATTACHED_PIC) ? VCD_AV_STREAM_DATA
                                                                   : VCD_AV_STREAM_VIDEO;
          s.detail = fmt ("%dx%d", p->width, p->height);
          if (s.kind == VCD_AV_STREAM_DATA)
            s.detail += " cover picture";
          break;
        case AVMEDIA_TYPE_AUDIO:
          s.kind = VCD_AV_STREAM_AUDIO;
          s.mp2 = p->codec_id == AV_CODEC_ID_MP2;
          s.sample_rate = p->sample_rate;
          s.channels = p->ch_layout.nb_channels;
          s.bit_rate = p->bit_rate;
          s.detail = channels_text (s.channels) + fmt (" %.1f kHz", s.sample_rate / 1000.0);
          if (s.bit_rate > 0)
            s.detail += fmt (" %.0f kbit/s", s.bit_rate / 1000);
          break;
        case AVMEDIA_TYPE_SUBTITLE:
          s.kind = VCD_AV_STREAM_SUBTITLE;
          break;
        default:
          s.kind = VCD_AV_STREAM_DATA;
          break;
        }
      s.number = (int) ++numbers[s.kind];
      s.taken = (int) i == vs; /* audio: chosen later */
      /* the container's default audio first, so that it is the one taken by default */
      if ((int) i == best_audio && s.kind == VCD_AV_STREAM_AUDIO)
        s.taken = true;
      found.push_back (s);
    }
  f.streams.insert (f.streams.end (), found.begin (), found.end ());
  return VCD_AV_OK;
}

/* The streams the library's parser knows in a program stream. */
void streams_of_program_stream (const vcd_mpeg_stream_info &info, Facts &f)
{
  for (int i = 0; i < 3; ++i)
    if (info.shdr[i].seen)
      {
        const vcd_mpeg_video_header &v = info.shdr[i];
        StreamFact s;
        s.kind = VCD_AV_STREAM_VIDEO;
        s.number = (int) f.count (VCD_AV_STREAM_VIDEO, false) + 1;
        s.ps_id = 0xE0 + i;
        s.codec = info.version == 2 ? "MPEG-2" : "MPEG-1";
        s.detail = fmt ("%ux%u %s", v.hsize, v.vsize,
                        i ? "still pictures" : rate_text (v.frame_rate).c_str ());
        f.streams.push_back (s);
      }
  for (int i = 0; i < 3; ++i)
    if (info.ahdr[i].seen)
      {
        const vcd_mpeg_audio_header &a = info.ahdr[i];
        StreamFact s;
        s.kind = VCD_AV_STREAM_AUDIO;
        s.number = (int) f.count (VCD_AV_STREAM_AUDIO, false) + 1;
        s.ps_id = 0xC0 + i;
        s.codec = a.layer ? "MPEG-1 layer "
                              + std::string (a.layer == 1   ? "I"
                                             : a.layer == 2 ? "II"
                                                            : "III")
                          : "MPEG audio";
        s.mp2 = a.layer == 2;
        s.sample_rate = a.sample_rate;
        s.channels = a.mode == 4 ? 1 : 2;
        /* the header's table value in kbit/s (ISO/IEC 11172-3 2.4.2.3) */
        s.bit_rate = a.bitrate / 1024 * 1000.0;
        s.detail = channels_text (s.channels)
                   + fmt (" %.1f kHz %.0f kbit/s", s.sample_rate / 1000.0, s.bit_rate / 1000);
        f.streams.push_back (s);
      }
  for (int i = 0; i < 4; ++i)
    if (info.ogt[i])
      {
        StreamFact s;
        s.kind = VCD_AV_STREAM_SUBTITLE;
        s.number = (int) f.count (VCD_AV_STREAM_SUBTITLE, false) + 1;
        s.codec = "OGT subtitles";
        s.detail = fmt ("channel %d", i);
        f.streams.push_back (s);
      }
}

/* The audio streams asked for, in the order asked; "" or what is missing. */
std::string choose_audio (Facts &f, vcd_type_t type, const vcd_av_select_t *select,
                          std::vector<StreamFact *> &chosen)
{
  std::vector<StreamFact *> audio;
  for (StreamFact &s : f.streams)
    if (s.kind == VCD_AV_STREAM_AUDIO)
      audio.push_back (&s);
  StreamFact *preferred = nullptr;
  for (StreamFact *s : audio)
    if (s->taken && !preferred)
      preferred = s;
  if (!preferred && !audio.empty ())
    preferred = audio[0];
  for (StreamFact *s : audio)
    s->taken = false;
  for (int k = 0; k < 2; ++k)
    {
      const int number = select ? select->audio[k] : 0;
      char language[8] = "";
      if (select)
        snprintf (language, sizeof language, "%s", select->language[k]);
      if (number == 0 && !language[0])
        {
          if (k == 0 && preferred)
            chosen.push_back (preferred);
          continue;
        }
      if (k == 1 && !is_svcd (type))
        return "a second audio stream needs SVCD or HQ-VCD";
      StreamFact *pick = nullptr;
      for (StreamFact *s : audio)
        if (number > 0 ? s->number == number : !strcasecmp (s->language.c_str (), language))
          {
            pick = s;
            break;
          }
      if (!pick)
        return number > 0 ? fmt ("no audio stream %d", number)
                          : fmt ("no audio stream in language \"%s\"", language);
      if (std::find (chosen.begin (), chosen.end (), pick) == chosen.end ())
        chosen.push_back (pick);
    }
  for (StreamFact *s : chosen)
    s->taken = true;
  if (!chosen.empty ())
    f.main_audio = (int) (chosen[0] - f.streams.data ());
  return "";
}

/* Appends a row. */
class Rows {
public:
  explicit Rows (vcd_av_report_t &r) : r_ (r) {}
  void add (const char *code, const char *rule, vcd_av_verdict_t verdict, const std::string &found,
            const std::string &wanted, const std::string &advice)
  {
    if (r_.count >= VCD_AV_MAX_CHECKS)
      return;
    vcd_av_check_t &c = r_.checks[r_.count++];
    c.code = code;
    c.rule = rule;
    c.verdict = verdict;
    snprintf (c.found, sizeof c.found, "%s", found.c_str ());
    snprintf (c.wanted, sizeof c.wanted, "%s", wanted.c_str ());
    snprintf (c.advice, sizeof c.advice, "%s", verdict == VCD_AV_CHECK_OK ? "" : advice.c_str ());
    c.check_code = check_code_of (code);
    if (verdict > r_.verdict)
      r_.verdict = verdict;
  }

  /* A failed check of the library's table: a refusal makes its row at
     least "convert"; an advice stays a warning on the row, as the authoring
     logs it and authors the stream. */
  void raise (const vcd_check_result_t &result)
  {
    for (unsigned i = 0; i < r_.count; ++i)
      {
        vcd_av_check_t &c = r_.checks[i];
        if (c.check_code != static_cast<int> (result.check->code))
          continue;
        if (c.verdict != VCD_AV_CHECK_OK)
          {
            if (!c.check_message[0])
              snprintf (c.check_message, sizeof c.check_message, "%s", result.message);
            return;
          }
        snprintf (c.check_message, sizeof c.check_message, "%s", result.message);
        if (result.check->severity != VCD_CHECK_UNSUITABLE)
          return;
        c.verdict = VCD_AV_CHECK_CONVERT;
        snprintf (c.advice, sizeof c.advice, "%s: converted when the disc is made", result.message);
        if (r_.verdict < VCD_AV_CHECK_CONVERT)
          r_.verdict = VCD_AV_CHECK_CONVERT;
        return;
      }
  }

  /* The row of the library's check table a rule stands for. */
  static int check_code_of (const char *code)
  {
    static const struct {
      const char *code;
      vcd_check_code_t check;
    } map[] = {
      { "container", VCD_CHECK_NOT_PROGRAM_STREAM },
      { "video-codec", VCD_CHECK_MPEG2_NOT_ALLOWED },
      { "kind", VCD_CHECK_NO_MOTION_VIDEO },
      { "frame-rate", VCD_CHECK_VCD1_NORM },
      { "channels", VCD_CHECK_AUDIO_STREAM_COUNT },
      { "sampling-rate", VCD_CHECK_AUDIO_SAMPLE_RATE },
      { "audio-codec", VCD_CHECK_AUDIO_LAYER },
      { "audio-bit-rate", VCD_CHECK_AUDIO_BITRATE },
    };
    for (const auto &m : map)
      if (!strcmp (m.code, code))
        return m.check;
    return VCD_CHECK_NONE;
  }

private:
  vcd_av_report_t &r_;
};

constexpr const char *CONVERTED = "converted when the disc is made";

struct Judgement {
  const vcd_av_select_t *select = nullptr;
  std::string select_problem;
  bool select_asked = false;
  bool select_as_is = true; /* a program stream's audio streams are exactly those taken */
};

void judge_rules (const Facts &f, vcd_type_t type, const Judgement &j, Rows &rows);

void judge (const Facts &f, vcd_type_t type, const Judgement &j, vcd_av_report_t &r)
{
  Rows rows (r);
  judge_rules (f, type, j, rows);
  const bool svcd = is_svcd (type);
  for (unsigned i = 0; i < r.count; ++i)
    {
      vcd_av_check_t &c = r.checks[i];
      if (!strcmp (c.code, "video-codec") && f.video)
        c.check_code = svcd ? VCD_CHECK_MPEG1_NOT_ALLOWED : VCD_CHECK_MPEG2_NOT_ALLOWED;
      if (!strcmp (c.code, "audio-codec") && !f.audio ())
        c.check_code = VCD_CHECK_NO_AUDIO;
    }
  for (const vcd_check_result_t &result : f.failed)
    if (result.check)
      rows.raise (result);
}

/* The frame a conversion makes is 4:3, or on SVCD 16:9 for a picture
   nearer 16:9 than 4:3 (the sequence header says which; IEC 62107 allows
   both). */
bool converts_to_wide (double aspect, vcd_type_t type)
{
  return is_svcd (type) && aspect > (4.0 / 3 + 16.0 / 9) / 2;
}

void judge_rules (const Facts &f, vcd_type_t type, const Judgement &j, Rows &rows)
{
  const bool svcd = is_svcd (type);
  const char *codec_wanted = svcd ? "MPEG-2" : "MPEG-1";
  const unsigned want_w = svcd ? 480 : 352;

  /* Players read MPEG program streams only (White Book; IEC 62107). */
  rows.add ("container", "container", f.program_stream ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT,
            f.container, "MPEG program stream", CONVERTED);
  if (f.program_stream)
    {
      /* One pack is one Mode 2 Form 2 sector of 2324 bytes: a longer pack
         has no place on the disc.  All-zero sectors are zero packets (the
         format's padding) and fit. */
      rows.add ("pack-size", "pack size", f.packs_fit ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT,
                f.packs_fit ? "at most 2324 bytes" : fmt ("%u bytes", f.max_pack),
                "at most 2324 bytes", CONVERTED);
      /* The player reads 75 sectors a second (VCD, 1x) or 150 (SVCD, 2x):
         a stream needing more stalls, whatever its headers say.  Judged
         over the stream's own timestamps, with a tenth to spare for the
         multiplexer's start-up. */
      const double max_sectors = svcd ? 150 : 75;
      if (f.packs_fit && f.sectors_per_second > 0)
        rows.add ("stream-rate", "stream rate",
                  f.sectors_per_second <= max_sectors * 1.1 ? VCD_AV_CHECK_OK
                                                            : VCD_AV_CHECK_CONVERT,
                  fmt ("%.1f sectors/s (%.0f kbit/s)", f.sectors_per_second,
                       f.sectors_per_second * SECTOR_PACK_SIZE * 8 / 1000),
                  fmt ("at most %.0f sectors/s", max_sectors), CONVERTED);
    }
  if (!f.video)
    {
      rows.add ("video-codec", "video", VCD_AV_CHECK_FAIL, "no video stream", codec_wanted,
                "a disc track needs a video stream");
      return;
    }
  if (!f.decodable)
    {
      rows.add ("video-codec", "video codec", VCD_AV_CHECK_FAIL, f.video_codec, codec_wanted,
                "this codec cannot be decoded here; convert the file with another program");
      return;
    }
  /* VCD carries MPEG-1 video, SVCD MPEG-2 (the library's checks refuse the other). */
  const bool codec_ok = f.mpeg_video == (svcd ? 2 : 1);
  rows.add ("video-codec", "video codec", codec_ok ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT,
            f.video_codec, codec_wanted, CONVERTED);
  if (f.still)
    rows.add ("kind", "still or motion", VCD_AV_CHECK_FAIL, "still picture", "motion video",
              "a still picture goes on the disc as a segment (--segment)");
  else
    rows.add ("kind", "still or motion", VCD_AV_CHECK_OK, "motion video", "motion video", "");

  /* The picture sizes players decode: SIF on VCD, 2/3 D1 on SVCD.  VCD 1.x
     is NTSC, but a PAL stream is authored with the library's warning (most
     players show it); only one that is converted anyway becomes NTSC. */
  const bool pal_allowed = !is_vcd1 (type) || f.program_stream;
  const bool ntsc_lines = f.height == (svcd ? 480u : 240u),
             pal_lines = f.height == (svcd ? 576u : 288u);
  const bool size_ok = f.width == want_w && (ntsc_lines || (pal_lines && pal_allowed));
  rows.add ("picture-size", "picture size", size_ok ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT,
            f.rotation ? fmt ("%ux%u, turned %d degrees", f.width, f.height, f.rotation)
                       : fmt ("%ux%u", f.width, f.height),
            is_vcd1 (type) ? fmt ("%ux240 (NTSC; PAL %ux288 warned)", want_w, want_w)
                           : fmt ("%ux%u (NTSC) or %ux%u (PAL)", want_w, svcd ? 480 : 240, want_w,
                                  svcd ? 576 : 288),
            "scaled when the disc is made, aspect kept");

  /* The norms' frame rates; film (23.976) on VCD only. */
  const bool ntsc = std::fabs (f.fps - 30000.0 / 1001) < 0.01;
  const bool film = std::fabs (f.fps - 24000.0 / 1001) < 0.01 && !svcd;
  const bool pal = std::fabs (f.fps - 25.0) < 0.01 && pal_allowed;
  const bool rate_ok = ((ntsc || film) && (ntsc_lines || !size_ok))
                       || (pal && (pal_lines || !size_ok));
  rows.add ("frame-rate", "frame rate and norm", rate_ok ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT,
            f.fps > 0 ? rate_text (f.fps) : "unknown",
            is_vcd1 (type) ? "29.97 or 23.976 fps (NTSC)"
            : svcd         ? "29.97 fps (NTSC) or 25 fps (PAL)"
                           : "29.97 or 23.976 fps (NTSC), 25 fps (PAL)",
            "frames repeated or left out to the norm's rate");

  /* Players show the frame at 4:3 (SVCD: 4:3 or 16:9 as the sequence header
     says); a stream that otherwise suits is never converted for its aspect. */
  const bool wide = converts_to_wide (f.aspect, type);
  const double frame_aspect = wide ? 16.0 / 9 : 4.0 / 3;
  rows.add ("aspect-ratio", "aspect ratio",
            f.aspect <= 0 || std::fabs (f.aspect - 4.0 / 3) < 0.05
                || (svcd && std::fabs (f.aspect - 16.0 / 9) < 0.05)
              ? VCD_AV_CHECK_OK
              : (f.program_stream && codec_ok && size_ok ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT),
            f.aspect > 0 ? aspect_text (f.aspect) : "unknown", svcd ? "4:3 or 16:9" : "4:3",
            std::fabs (f.aspect - frame_aspect) < 0.05
              ? std::string ("kept ") + aspect_text (frame_aspect) + " when converted"
            : f.aspect > frame_aspect ? std::string ("black bars above and below in a ")
                                          + aspect_text (frame_aspect) + " frame when converted"
                                      : std::string ("black bars at the sides in a ")
                                          + aspect_text (frame_aspect) + " frame when converted");

  /* The White Book's 1,151,929.1 bit/s for VCD video and IEC 62107's
     2.6 Mbit/s for SVCD.  A sequence header states its rate in units of
     400 bit/s, so 1152 kbit/s (2880 units) is VCD's own figure.  The rate
     carried over the stream's timestamps counts too, with 5% for packet
     headers and rounding. */
  const double max_rate = svcd ? 2600000 : 1151929.1;
  const double max_header = std::ceil (max_rate / 400) * 400;
  const bool rate_known = f.video_rate > 0 && f.video_rate < 0x3FFFF * 400.0;
  const bool carried_ok = f.carried_video_rate <= max_rate * 1.05;
  std::string found = rate_known ? fmt ("%.0f kbit/s", f.video_rate / 1000) : "variable";
  if (f.carried_video_rate > 0)
    found += fmt (", carries %.0f", f.carried_video_rate / 1000);
  rows.add ("video-bit-rate", "video bit rate",
            (!rate_known || f.video_rate <= max_header) && carried_ok ? VCD_AV_CHECK_OK
                                                                      : VCD_AV_CHECK_CONVERT,
            found, fmt ("at most %.0f kbit/s", max_header / 1000), CONVERTED);
  if (f.program_stream)
    {
      /* The decoders' buffers: 40 KiB on VCD, 224 KiB on SVCD. */
      const double max_vbv = svcd ? 1835008 : 327680;
      rows.add ("video-buffer", "video buffer",
                f.vbv_bits <= max_vbv ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT,
                fmt ("%.0f KiB", f.vbv_bits / 8192), svcd ? "at most 224 KiB" : "at most 40 KiB",
                CONVERTED);
    }

  if (!j.select_problem.empty ())
    rows.add ("audio-select", "audio streams asked for", VCD_AV_CHECK_FAIL, j.select_problem,
              "streams the file has", "see the streams the file has (--check)");
  else if (j.select_asked && f.program_stream)
    rows.add ("audio-select", "audio streams asked for",
              j.select_as_is ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT,
              j.select_as_is ? "all the stream's audio" : "some of the stream's audio",
              "the stream's audio as it is",
              "only the audio streams asked for are kept: converted");

  const StreamFact *a = f.audio ();
  if (!a)
    {
      /* VCD requires an audio stream (the library refuses one without). */
      rows.add ("audio-codec", "audio", svcd ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT,
                "no audio stream", svcd ? "none or MPEG-1 layer II" : "MPEG-1 layer II",
                "silence added when converted");
      return;
    }
  /* Players decode MPEG-1 layer II audio at 44.1 kHz only. */
  rows.add ("audio-codec", "audio codec", a->mp2 ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT, a->codec,
            "MPEG-1 layer II", CONVERTED);
  rows.add ("sampling-rate", "sampling rate",
            a->sample_rate == 44100 ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT,
            fmt ("%.1f kHz", a->sample_rate / 1000.0), "44.1 kHz", "resampled when converted");
  /* Mono or stereo; VCD has one audio stream (SVCD up to two). */
  const bool channels_ok = a->channels >= 1 && a->channels <= 2
                           && (svcd || f.count (VCD_AV_STREAM_AUDIO, true) <= 1);
  rows.add ("channels", "channels", channels_ok ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT,
            channels_text (a->channels), "mono or stereo", "mixed to stereo when converted");
  /* VCD's audio is 224 kbit/s constant (the White Book sizes the players'
     audio buffer for it); SVCD takes 32 to 384 kbit/s. */
  const bool audio_rate_ok = svcd ? a->bit_rate >= 32000 && a->bit_rate <= 384000
                                  : std::fabs (a->bit_rate - 224000) < 1000;
  rows.add ("audio-bit-rate", "audio bit rate",
            audio_rate_ok || (a->bit_rate <= 0 && !a->mp2) ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT,
            a->bit_rate > 0 ? fmt ("%.0f kbit/s", a->bit_rate / 1000) : "unknown",
            svcd ? "32 to 384 kbit/s" : "224 kbit/s", "224 kbit/s when converted");
}

/* Sectors a stream of that many seconds takes once converted. */
unsigned long converted_sectors (double seconds, vcd_type_t type, unsigned audio_streams)
{
  /* VCD: 75 packs a second; SVCD: 2040 kbit/s video and 224 kbit/s an audio
     stream on average in 2324-byte packs */
  const double per_second = is_svcd (type) ? (2040000.0 + 224000.0 * std::max (1u, audio_streams))
                                               / 8 / 2324 * 1.03
                                           : 75.0;
  return static_cast<unsigned long> (std::ceil (seconds * per_second));
}

/* Copies the streams into the report. */
void list_streams (const Facts &f, vcd_av_report_t &r)
{
  r.stream_count = (unsigned) f.streams.size ();
  for (size_t i = 0; i < f.streams.size () && i < VCD_AV_MAX_STREAMS; ++i)
    {
      const StreamFact &s = f.streams[i];
      vcd_av_stream_t &o = r.streams[i];
      o.kind = s.kind;
      o.number = s.number;
      snprintf (o.codec, sizeof o.codec, "%s", s.codec.c_str ());
      snprintf (o.language, sizeof o.language, "%s", s.language.c_str ());
      snprintf (o.detail, sizeof o.detail, "%s", s.detail.c_str ());
      o.taken = s.taken;
    }
}

int check_file (const char *path, vcd_type_t type, const vcd_av_select_t *select,
                vcd_av_report_t &out)
{
  Facts f;
  vcd_mpeg_stream_info info {};
  bool parsed = starts_with_pack (path)
                && (walk_by_scan (path, f, info) || walk_packs (path, f, info));
  if (parsed && f.packs_fit && info.packets > f.zero_packets)
    {
      facts_of_program_stream (info, type, f);
      streams_of_program_stream (info, f);
      /* what the parser does not know (AC-3, DVD subtitles); a stream
         libavformat cannot open is judged on the parser's facts alone */
      if (f.other_streams)
        facts_of_media (path, f, true);
    }
  else
    {
      /* packs too long for a sector: judged through libavformat */
      int rc = facts_of_media (path, f, false);
      if (rc != VCD_AV_OK)
        return rc;
      if (parsed)
        {
          f.program_stream = true;
          f.packs_fit = false;
        }
    }
  Judgement j;
  j.select = select;
  j.select_asked = select
                   && (select->audio[0] || select->audio[1] || select->language[0][0]
                       || select->language[1][0]);
  std::vector<StreamFact *> chosen;
  j.select_problem = choose_audio (f, type, select, chosen);
  if (j.select_asked && f.program_stream)
    {
      /* as it is, the stream keeps all its audio streams in their order */
      std::vector<StreamFact *> all;
      for (StreamFact &s : f.streams)
        if (s.kind == VCD_AV_STREAM_AUDIO)
          all.push_back (&s);
      j.select_as_is = chosen == all;
    }
  judge (f, type, j, out);
  /* a track taken as it is keeps every stream of its packs */
  const bool as_is = out.verdict == VCD_AV_CHECK_OK && f.program_stream;
  for (StreamFact &s : f.streams)
    if (as_is)
      s.taken = s.ps_id >= 0 || s.av_index >= 0 || s.kind == VCD_AV_STREAM_SUBTITLE;
    else if (s.kind == VCD_AV_STREAM_VIDEO)
      s.taken = s.ps_id == 0xE0 || (s.ps_id < 0 && s.taken);
  list_streams (f, out);
  for (unsigned i = 0; i < out.count; ++i)
    out.warnings += out.checks[i].verdict == VCD_AV_CHECK_OK && out.checks[i].check_message[0];
  out.program_stream = f.program_stream;
  out.seconds = f.seconds;
  out.norm = !f.video ? VCD_AV_NORM_AUTO
             : (f.height == 288 || f.height == 576) && std::fabs (f.fps - 25) < 0.5
               ? VCD_AV_NORM_PAL
               : vcd_av_norm_of_rate (f.fps);
  out.sectors = out.verdict == VCD_AV_CHECK_OK
                  ? f.packets
                  : converted_sectors (f.seconds, type, f.count (VCD_AV_STREAM_AUDIO, true));
  return VCD_AV_OK;
}

} // namespace

bool program_stream_file (const char *path)
{
  /* a FIFO or device would block or never end: not opened here */
  struct stat st;
  return stat (path, &st) == 0 && S_ISREG (st.st_mode) && starts_with_pack (path);
}

bool converts_to_wide_frame (double aspect, vcd_type_t type)
{
  return converts_to_wide (aspect, type);
}

int pick_audio_stream (AVFormatContext *ctx, int video, int number, const char *language)
{
  if (number <= 0 && (!language || !*language))
    return av_find_best_stream (ctx, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0) >= 0
             ? av_find_best_stream (ctx, AVMEDIA_TYPE_AUDIO, -1, video, nullptr, 0)
             : -1;
  std::vector<int> audio;
  for (unsigned i = 0; i < ctx->nb_streams; ++i)
    if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
      audio.push_back ((int) i);
  /* a program stream's MPEG audio streams by their id, as the parser numbers them */
  auto rank = [ctx] (int i) {
    const int id = ctx->streams[i]->id;
    return id >= 0x1C0 && id <= 0x1C2 ? id - 0x1C0 : 3;
  };
  std::stable_sort (audio.begin (), audio.end (),
                    [&rank] (int a, int b) { return rank (a) < rank (b); });
  if (number > 0)
    return number <= (int) audio.size () ? audio[number - 1] : AUDIO_STREAM_MISSING;
  for (int i : audio)
    if (!strcasecmp (language_of (ctx->streams[i]).c_str (), language))
      return i;
  return AUDIO_STREAM_MISSING;
}

} // namespace strand_av

using namespace strand_av;

extern "C" int vcd_av_check_file_select (const char *path, vcd_type_t type,
                                         const vcd_av_select_t *select, vcd_av_report_t *out)
{
  if (!out)
    return VCD_AV_EARG;
  *out = vcd_av_report_t {};
  if (!path || !*path || type < VCD_TYPE_VCD || type > VCD_TYPE_HQVCD)
    return VCD_AV_EARG;
  struct stat st;
  if (stat (path, &st) != 0 || !S_ISREG (st.st_mode))
    return VCD_AV_EOPEN;
  /* FFmpeg (and its log's route) only for what the parser cannot judge:
     a stream that suits is checked without loading it */
  return guarded ([&] () -> int { return check_file (path, type, select, *out); });
}

extern "C" int vcd_av_check_file (const char *path, vcd_type_t type, vcd_av_report_t *out)
{
  return vcd_av_check_file_select (path, type, nullptr, out);
}

extern "C" unsigned long vcd_av_cd_sectors (unsigned minutes) { return minutes * 60ul * 75ul; }

extern "C" unsigned long vcd_av_disc_sectors (const vcd_av_report_t *files, unsigned n,
                                              vcd_type_t type)
{
  unsigned long sectors = 450; /* track 1: ISO 9660, control files */
  const unsigned long per_track = is_svcd (type) ? 150 : 150 + 30 + 45;
  for (unsigned i = 0; files && i < n; ++i)
    sectors += files[i].sectors + per_track;
  return sectors;
}

extern "C" void vcd_av_check_disc (const vcd_av_report_t *files, unsigned n, vcd_type_t type,
                                   vcd_av_norm_t norm, unsigned cd_minutes, vcd_av_check_t out[2])
{
  if (!out)
    return;
  out[0] = out[1] = vcd_av_check_t {};
  unsigned ntsc = 0, pal = 0;
  const unsigned long sectors = vcd_av_disc_sectors (files, n, type);
  for (unsigned i = 0; files && i < n; ++i)
    {
      ntsc += files[i].norm == VCD_AV_NORM_NTSC;
      pal += files[i].norm == VCD_AV_NORM_PAL;
    }
  vcd_av_check_t &nc = out[0];
  nc.code = "norm";
  nc.rule = "norm";
  /* The format records the norm per track (INFO's PAL flags, TRACKS.SVD),
     so NTSC and PAL tracks stay as they are with a warning; --norm converts
     the other norm's files.  VCD 1.x is NTSC: its PAL files are authored with
     the library's warning. */
  const char *disc_norm = norm == VCD_AV_NORM_PAL    ? "PAL"
                          : norm == VCD_AV_NORM_NTSC ? "NTSC"
                          : is_vcd1 (type)           ? "NTSC"
                          : pal > ntsc               ? "PAL"
                                                     : "NTSC";
  snprintf (nc.found, sizeof nc.found, "%u NTSC, %u PAL", ntsc, pal);
  const bool mixed = ntsc && pal;
  if (norm == VCD_AV_NORM_AUTO)
    snprintf (nc.wanted, sizeof nc.wanted, "each track in its norm");
  else
    snprintf (nc.wanted, sizeof nc.wanted, "all %s", disc_norm);
  const bool converts = (norm == VCD_AV_NORM_NTSC && pal) || (norm == VCD_AV_NORM_PAL && ntsc);
  nc.verdict = converts ? VCD_AV_CHECK_CONVERT : VCD_AV_CHECK_OK;
  if (converts)
    snprintf (nc.advice, sizeof nc.advice, "the other files are converted to %s", disc_norm);
  else if (mixed)
    snprintf (nc.check_message, sizeof nc.check_message,
              "NTSC and PAL tracks on one disc: each kept in its norm (--norm=ntsc|pal makes one)");

  vcd_av_check_t &sc = out[1];
  sc.code = "disc-size";
  sc.rule = "disc size";
  const unsigned long capacity = vcd_av_cd_sectors (cd_minutes);
  const unsigned long secs = sectors / 75;
  snprintf (sc.found, sizeof sc.found, "%lu:%02lu minutes (%lu sectors)", secs / 60, secs % 60,
            sectors);
  snprintf (sc.wanted, sizeof sc.wanted, "at most %u minutes (%lu sectors)", cd_minutes, capacity);
  sc.verdict = sectors <= capacity ? VCD_AV_CHECK_OK : VCD_AV_CHECK_FAIL;
  if (sc.verdict != VCD_AV_CHECK_OK)
    snprintf (sc.advice, sizeof sc.advice, "%s",
              cd_minutes < 80
                ? "leave files out, use --cd-size=80, or --overburn if the recorder can"
                : "leave files out, or --overburn if the recorder can");
}
