/* The suitability report: what a file holds (an MPEG program stream through
   the library's own scanner, anything else through libavformat), every rule
   of the disc type with its verdict and what to do, and the disc-wide rules
   (one norm, the total against the CD size). */
#define VCD_MODULE "av"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>

#include "av_internal.h"
#include "checks.h"
#include "logging.h"
#include "mpeg.h"
#include "mpeg_stream.h"
#include "stream_stdio.h"

namespace strand_av {

namespace {

/* What a file holds, from either source. */
struct Facts {
  bool program_stream = false;
  unsigned max_pack = 0; /* longest pack, bytes (program streams) */
  std::string container; /* for people */
  bool video = false, still = false;
  int mpeg_video = 0; /* 1 or 2 for MPEG-1/MPEG-2 video, else 0 */
  std::string video_codec;
  bool decodable = true; /* libavcodec has a decoder for the video */
  unsigned width = 0, height = 0;
  double fps = 0, aspect = 0; /* display aspect, width over height */
  double video_rate = 0;      /* bits a second, 0 unknown */
  double vbv_bits = 0;        /* 0 unknown */
  bool audio = false;
  bool mp2 = false; /* MPEG-1 layer II */
  std::string audio_codec;
  unsigned sample_rate = 0, channels = 0, audio_streams = 0;
  double audio_rate = 0;
  double seconds = 0;
  unsigned long packets = 0;
  /* the library's stream checks that fail (program streams) */
  std::vector<vcd_check_result_t> failed;
};

bool is_svcd (vcd_type_t t) { return t == VCD_TYPE_SVCD || t == VCD_TYPE_HQVCD; }
bool is_vcd1 (vcd_type_t t) { return t == VCD_TYPE_VCD || t == VCD_TYPE_VCD11; }

/* Longest distance between pack headers, walking the start codes only. */
unsigned longest_pack (const char *path)
{
  FILE *f = fopen (path, "rb");
  if (!f)
    return 0;
  std::vector<uint8_t> buf (1 << 16);
  uint64_t base = 0, last = 0;
  unsigned longest = 0;
  uint32_t window = 0xFFFFFFFF;
  bool seen = false;
  size_t n;
  while ((n = fread (buf.data (), 1, buf.size (), f)) > 0)
    {
      for (size_t i = 0; i < n; ++i)
        {
          window = (window << 8) | buf[i];
          if (window == 0x000001BA)
            {
              uint64_t at = base + i - 3;
              if (seen)
                longest = std::max<uint64_t> (longest, std::min<uint64_t> (at - last, 1u << 20));
              last = at;
              seen = true;
            }
        }
      base += n;
    }
  fclose (f);
  if (seen)
    longest = std::max<uint64_t> (longest, std::min<uint64_t> (base - last, 1u << 20));
  return longest;
}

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

void facts_of_program_stream (const char *path, vcd_type_t type, Facts &f)
{
  f.program_stream = true;
  f.container = "MPEG program stream";
  f.max_pack = SECTOR_PACK_SIZE;
  VcdMpegSource *src = vcd_mpeg_source_new (vcd_stdio_source_new (path));
  vcd_mpeg_source_scan (src, true, false, nullptr, nullptr);
  const vcd_mpeg_stream_info *info = vcd_mpeg_source_get_info (src);
  f.packets = info->packets;
  f.seconds = info->playing_time;
  const vcd_mpeg_video_header *v = nullptr;
  if (info->shdr[0].seen)
    v = &info->shdr[0];
  else if (info->shdr[1].seen || info->shdr[2].seen)
    {
      f.still = true;
      v = info->shdr[1].seen ? &info->shdr[1] : &info->shdr[2];
    }
  if (v)
    {
      f.video = true;
      f.mpeg_video = info->version;
      f.video_codec = info->version == 2 ? "MPEG-2" : "MPEG-1";
      f.width = v->hsize;
      f.height = v->vsize;
      f.fps = v->frame_rate;
      f.video_rate = v->bitrate;
      f.vbv_bits = v->vbv_size;
      /* MPEG-1 stores the pixel shape, MPEG-2 the display aspect */
      if (v->aspect_ratio > 0 && v->hsize && v->vsize)
        f.aspect = info->version == 2 ? v->aspect_ratio : v->hsize / (v->aspect_ratio * v->vsize);
    }
  for (int i = 0; i < 3; ++i)
    if (info->ahdr[i].seen)
      ++f.audio_streams;
  vcd_check_result_t results[VCD_CHECK_MAX_RESULTS];
  unsigned n = vcd_check_stream (type, info, results, VCD_CHECK_MAX_RESULTS);
  f.failed.assign (results, results + std::min<unsigned> (n, VCD_CHECK_MAX_RESULTS));
  if (info->ahdr[0].seen)
    {
      const vcd_mpeg_audio_header &a = info->ahdr[0];
      f.audio = true;
      f.mp2 = a.layer == 2;
      f.audio_codec = a.layer ? "MPEG-1 layer "
                                  + std::string (a.layer == 1   ? "I"
                                                 : a.layer == 2 ? "II"
                                                                : "III")
                              : "MPEG audio";
      f.sample_rate = a.sample_rate;
      f.channels = a.mode == 4 ? 1 : 2;
      f.audio_rate = a.bitrate / 1024.0 * 1000.0;
    }
  vcd_mpeg_source_destroy (src, true);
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
        return d ? d->name : "unknown";
      }
    }
}

int facts_of_media (const char *path, Facts &f)
{
  std::unique_ptr<MemoryReader> reader;
  avio_ptr io;
  input_ptr format;
  int rc = open_input (path, nullptr, 0, reader, io, format);
  if (rc != VCD_AV_OK)
    return rc;
  AVFormatContext *ctx = format.get ();
  f.container = ctx->iformat->long_name ? ctx->iformat->long_name : ctx->iformat->name;
  if (ctx->duration > 0)
    f.seconds = ctx->duration / double (AV_TIME_BASE);
  int vs = av_find_best_stream (ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (vs >= 0 && !(ctx->streams[vs]->disposition & AV_DISPOSITION_ATTACHED_PIC))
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
      double par = pixel_aspect_of (nullptr, st);
      f.aspect = p->height > 0 ? p->width * par / p->height : 0;
      f.video_rate = p->bit_rate;
    }
  int as = av_find_best_stream (ctx, AVMEDIA_TYPE_AUDIO, -1, vs >= 0 ? vs : -1, nullptr, 0);
  if (as >= 0)
    {
      const AVCodecParameters *p = ctx->streams[as]->codecpar;
      f.audio = true;
      f.audio_streams = 1;
      f.mp2 = p->codec_id == AV_CODEC_ID_MP2;
      f.audio_codec = codec_label (p->codec_id);
      f.sample_rate = p->sample_rate;
      f.channels = p->ch_layout.nb_channels;
      f.audio_rate = p->bit_rate;
    }
  return VCD_AV_OK;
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

  /* A failed check of the library's table: its row at least "convert". */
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

constexpr const char *CONVERTED = "converted when the disc is made";

void judge_rules (const Facts &f, vcd_type_t type, Rows &rows);

void judge (const Facts &f, vcd_type_t type, vcd_av_report_t &r)
{
  Rows rows (r);
  judge_rules (f, type, rows);
  const bool svcd = is_svcd (type);
  for (unsigned i = 0; i < r.count; ++i)
    {
      vcd_av_check_t &c = r.checks[i];
      if (!strcmp (c.code, "video-codec") && f.video)
        c.check_code = svcd ? VCD_CHECK_MPEG1_NOT_ALLOWED : VCD_CHECK_MPEG2_NOT_ALLOWED;
      if (!strcmp (c.code, "audio-codec") && !f.audio)
        c.check_code = VCD_CHECK_NO_AUDIO;
    }
  for (const vcd_check_result_t &result : f.failed)
    if (result.check)
      rows.raise (result);
}

void judge_rules (const Facts &f, vcd_type_t type, Rows &rows)
{
  const bool svcd = is_svcd (type);
  const char *codec_wanted = svcd ? "MPEG-2" : "MPEG-1";
  const unsigned want_w = svcd ? 480 : 352;

  rows.add ("container", "container", f.program_stream ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT,
            f.container, "MPEG program stream", CONVERTED);
  if (f.program_stream)
    rows.add ("pack-size", "pack size",
              f.max_pack <= SECTOR_PACK_SIZE ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT,
              f.max_pack <= SECTOR_PACK_SIZE ? "at most 2324 bytes" : fmt ("%u bytes", f.max_pack),
              "at most 2324 bytes", CONVERTED);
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
  const bool codec_ok = f.mpeg_video == (svcd ? 2 : 1);
  rows.add ("video-codec", "video codec", codec_ok ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT,
            f.video_codec, codec_wanted, CONVERTED);
  if (f.still)
    rows.add ("kind", "still or motion", VCD_AV_CHECK_FAIL, "still picture", "motion video",
              "a still picture goes on the disc as a segment (--segment)");
  else
    rows.add ("kind", "still or motion", VCD_AV_CHECK_OK, "motion video", "motion video", "");

  const bool ntsc_lines = f.height == (svcd ? 480u : 240u),
             pal_lines = f.height == (svcd ? 576u : 288u);
  const bool size_ok = f.width == want_w && (ntsc_lines || (pal_lines && !is_vcd1 (type)));
  rows.add ("picture-size", "picture size", size_ok ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT,
            fmt ("%ux%u", f.width, f.height),
            is_vcd1 (type) ? fmt ("%ux240", want_w)
                           : fmt ("%ux%u (NTSC) or %ux%u (PAL)", want_w, svcd ? 480 : 240, want_w,
                                  svcd ? 576 : 288),
            "scaled when the disc is made, aspect kept");

  const bool ntsc = std::fabs (f.fps - 30000.0 / 1001) < 0.01;
  const bool film = std::fabs (f.fps - 24000.0 / 1001) < 0.01 && !svcd;
  const bool pal = std::fabs (f.fps - 25.0) < 0.01 && !is_vcd1 (type);
  const bool rate_ok = ((ntsc || film) && (ntsc_lines || !size_ok))
                       || (pal && (pal_lines || !size_ok));
  rows.add ("frame-rate", "frame rate and norm", rate_ok ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT,
            f.fps > 0 ? rate_text (f.fps) : "unknown",
            is_vcd1 (type) ? "29.97 or 23.976 fps (NTSC)"
            : svcd         ? "29.97 fps (NTSC) or 25 fps (PAL)"
                           : "29.97 or 23.976 fps (NTSC), 25 fps (PAL)",
            "frames repeated or left out to the norm's rate");

  rows.add ("aspect-ratio", "aspect ratio",
            f.aspect <= 0 || std::fabs (f.aspect - 4.0 / 3) < 0.05
                || (svcd && std::fabs (f.aspect - 16.0 / 9) < 0.05)
              ? VCD_AV_CHECK_OK
              : (f.program_stream && codec_ok && size_ok ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT),
            f.aspect > 0 ? aspect_text (f.aspect) : "unknown", svcd ? "4:3 or 16:9" : "4:3",
            f.aspect > 4.0 / 3 ? "black bars above and below when converted"
                               : "black bars at the sides when converted");

  const double max_rate = svcd ? 2600000 : 1151929;
  const bool rate_known = f.video_rate > 0 && f.video_rate < 0x3FFFF * 400.0;
  rows.add ("video-bit-rate", "video bit rate",
            !rate_known || f.video_rate <= max_rate ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT,
            rate_known ? fmt ("%.0f kbit/s", f.video_rate / 1000) : "variable",
            svcd ? "at most 2600 kbit/s" : "at most 1152 kbit/s", CONVERTED);
  if (f.program_stream)
    {
      const double max_vbv = svcd ? 1835008 : 327680;
      rows.add ("video-buffer", "video buffer",
                f.vbv_bits <= max_vbv ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT,
                fmt ("%.0f KiB", f.vbv_bits / 8192), svcd ? "at most 224 KiB" : "at most 40 KiB",
                CONVERTED);
    }

  if (!f.audio)
    {
      rows.add ("audio-codec", "audio", svcd ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT,
                "no audio stream", svcd ? "none or MPEG-1 layer II" : "MPEG-1 layer II",
                "silence added when converted");
      return;
    }
  rows.add ("audio-codec", "audio codec", f.mp2 ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT,
            f.audio_codec, "MPEG-1 layer II", CONVERTED);
  rows.add ("sampling-rate", "sampling rate",
            f.sample_rate == 44100 ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT,
            fmt ("%.1f kHz", f.sample_rate / 1000.0), "44.1 kHz", "resampled when converted");
  const bool channels_ok = f.channels >= 1 && f.channels <= 2 && (svcd || f.audio_streams <= 1);
  rows.add ("channels", "channels", channels_ok ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT,
            f.channels == 1   ? "mono"
            : f.channels == 2 ? "stereo"
                              : fmt ("%u", f.channels),
            "mono or stereo", "mixed to stereo when converted");
  const bool audio_rate_ok = svcd ? f.audio_rate >= 32000 && f.audio_rate <= 384000
                                  : std::fabs (f.audio_rate - 224000) < 1000;
  rows.add ("audio-bit-rate", "audio bit rate",
            audio_rate_ok || (f.audio_rate <= 0 && !f.mp2) ? VCD_AV_CHECK_OK : VCD_AV_CHECK_CONVERT,
            f.audio_rate > 0 ? fmt ("%.0f kbit/s", f.audio_rate / 1000) : "unknown",
            svcd ? "32 to 384 kbit/s" : "224 kbit/s", "224 kbit/s when converted");
}

/* Sectors a stream of that many seconds takes once converted. */
unsigned long converted_sectors (double seconds, vcd_type_t type)
{
  /* VCD: 75 packs a second; SVCD: 2040 + 224 kbit/s on average in 2324-byte packs */
  const double per_second = is_svcd (type) ? (2040000.0 + 224000.0) / 8 / 2324 * 1.03 : 75.0;
  return static_cast<unsigned long> (std::ceil (seconds * per_second));
}

} // namespace

} // namespace strand_av

using namespace strand_av;

extern "C" int vcd_av_check_file (const char *path, vcd_type_t type, vcd_av_report_t *out)
{
  if (!out)
    return VCD_AV_EARG;
  *out = vcd_av_report_t {};
  if (!path || !*path || type < VCD_TYPE_VCD || type > VCD_TYPE_HQVCD)
    return VCD_AV_EARG;
  struct stat st;
  if (stat (path, &st) != 0 || !S_ISREG (st.st_mode))
    return VCD_AV_EOPEN;
  route_ffmpeg_log ();
  return guarded ([&] () -> int {
    Facts f;
    unsigned max_pack = starts_with_pack (path) ? longest_pack (path) : 0;
    if (max_pack > 0 && max_pack <= SECTOR_PACK_SIZE)
      facts_of_program_stream (path, type, f);
    else
      {
        /* packs too long for a sector would stop the scanner at once */
        int rc = facts_of_media (path, f);
        if (rc != VCD_AV_OK)
          return rc;
        if (max_pack > 0)
          {
            f.program_stream = true;
            f.max_pack = max_pack;
          }
      }
    judge (f, type, *out);
    out->program_stream = f.program_stream;
    out->seconds = f.seconds;
    out->norm = !f.video ? VCD_AV_NORM_AUTO
                : (f.height == 288 || f.height == 576) && std::fabs (f.fps - 25) < 0.5
                  ? VCD_AV_NORM_PAL
                  : vcd_av_norm_of_rate (f.fps);
    out->sectors = out->verdict == VCD_AV_CHECK_OK ? f.packets
                                                   : converted_sectors (f.seconds, type);
    return VCD_AV_OK;
  });
}

extern "C" unsigned long vcd_av_cd_sectors (unsigned minutes) { return minutes * 60ul * 75ul; }

extern "C" void vcd_av_check_disc (const vcd_av_report_t *files, unsigned n, vcd_type_t type,
                                   vcd_av_norm_t norm, unsigned cd_minutes, vcd_av_check_t out[2])
{
  if (!out)
    return;
  out[0] = out[1] = vcd_av_check_t {};
  unsigned ntsc = 0, pal = 0;
  unsigned long sectors = 450; /* track 1: ISO 9660, control files */
  const unsigned long per_track = is_svcd (type) ? 150 : 150 + 30 + 45;
  for (unsigned i = 0; files && i < n; ++i)
    {
      ntsc += files[i].norm == VCD_AV_NORM_NTSC;
      pal += files[i].norm == VCD_AV_NORM_PAL;
      sectors += files[i].sectors + per_track;
    }
  vcd_av_check_t &nc = out[0];
  nc.code = "norm";
  nc.rule = "one norm";
  const char *disc_norm = norm == VCD_AV_NORM_PAL    ? "PAL"
                          : norm == VCD_AV_NORM_NTSC ? "NTSC"
                          : pal > ntsc               ? "PAL"
                                                     : "NTSC";
  snprintf (nc.found, sizeof nc.found, "%u NTSC, %u PAL", ntsc, pal);
  snprintf (nc.wanted, sizeof nc.wanted, "all %s", disc_norm);
  const bool mixed = (norm == VCD_AV_NORM_AUTO && ntsc && pal) || (norm == VCD_AV_NORM_NTSC && pal)
                     || (norm == VCD_AV_NORM_PAL && ntsc);
  nc.verdict = mixed ? VCD_AV_CHECK_CONVERT : VCD_AV_CHECK_OK;
  if (mixed)
    snprintf (nc.advice, sizeof nc.advice,
              "the other files are converted to %s; --norm=ntsc|pal chooses", disc_norm);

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
    snprintf (sc.advice, sizeof sc.advice,
              "leave files out, use --cd-size=80, or --overburn if the recorder can");
}
