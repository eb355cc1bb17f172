/* The calls of libstrand-media for programs built without it
   (-DSTRAND_MEDIA=OFF): the front ends keep their one code path and each
   media step fails with a result that says so.  What works without FFmpeg
   still works: an MPEG program stream is judged by the library's own
   scanner (taken as it is; the authoring run's stream checks refuse what
   does not suit), and the CD sizes are plain numbers.  Nothing converts,
   no picture is read or written, no menu is drawn. */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <strand/av.h>
#include <strand/menu.h>
#include <strand/mpeg.h>
#include <strand/mpeg_stream.h>
#include <strand/stream_stdio.h>

namespace {

/* The result of every step this build cannot take: beyond the codes of
   av.h and menu.h, with its own text from both strerror calls. */
constexpr int NO_MEDIA = -200;

} // namespace

extern "C" {

/* No FFmpeg, no log of its to route. */
void vcd_av_route_ffmpeg_log (void) {}

const char *vcd_av_strerror (int code)
{
  switch (code)
    {
    case VCD_AV_OK:
      return "no error";
    case VCD_AV_EOPEN:
      return "cannot open or read the file";
    case VCD_AV_EFORMAT:
      return "not an MPEG program stream (this build takes no other kind: it has no "
             "libstrand-media)";
    case VCD_AV_EARG:
      return "an argument is out of range";
    default:
      return "not in this build (it has no libstrand-media)";
    }
}

int vcd_av_load_picture (const char *, vcd_av_picture_t *out)
{
  if (out)
    memset (out, 0, sizeof *out);
  return NO_MEDIA;
}

int vcd_av_decode_frame (const char *, double, vcd_av_picture_t *out)
{
  return vcd_av_load_picture (nullptr, out);
}

int vcd_av_decode_frame_buffer (const uint8_t *, size_t, double, vcd_av_picture_t *out)
{
  return vcd_av_load_picture (nullptr, out);
}

void vcd_av_picture_free (vcd_av_picture_t *pic)
{
  if (pic)
    memset (pic, 0, sizeof *pic);
}

int vcd_av_write_still (const vcd_av_picture_t *, vcd_type_t, vcd_av_norm_t, bool, const char *)
{
  return NO_MEDIA;
}

vcd_av_norm_t vcd_av_norm_of_rate (double fps)
{
  return std::fabs (fps - 25) < 0.01 || std::fabs (fps - 50) < 0.01 ? VCD_AV_NORM_PAL
                                                                    : VCD_AV_NORM_NTSC;
}

int vcd_av_convert (const char *, vcd_type_t, vcd_av_norm_t, const char *,
                    vcd_av_progress_callback_t, void *)
{
  return NO_MEDIA;
}

int vcd_av_convert_with (const char *, vcd_type_t, vcd_av_norm_t, const vcd_av_convert_options_t *,
                         const char *, vcd_av_progress_callback_t, void *,
                         vcd_av_convert_result_t *result)
{
  if (result)
    memset (result, 0, sizeof *result);
  return NO_MEDIA;
}

/* An MPEG program stream through the library's scanner: its norm, length
   and size; anything else is no format this build reads. */
int vcd_av_check_file (const char *path, vcd_type_t type, vcd_av_report_t *out)
{
  if (!out)
    return VCD_AV_EARG;
  memset (out, 0, sizeof *out);
  if (!path || type < VCD_TYPE_VCD || type > VCD_TYPE_HQVCD)
    return VCD_AV_EARG;
  FILE *f = fopen (path, "rb");
  if (!f)
    return VCD_AV_EOPEN;
  unsigned char head[4] = { 0, 0, 0, 0 };
  const bool program_stream = fread (head, 1, 4, f) == 4 && !memcmp (head, "\x00\x00\x01\xba", 4);
  fclose (f);
  if (!program_stream)
    return VCD_AV_EFORMAT;
  VcdMpegSource *src = vcd_mpeg_source_new (vcd_stdio_source_new (path));
  if (!src)
    return VCD_AV_EOPEN;
  vcd_mpeg_source_scan (src, true, false, NULL, NULL);
  const vcd_mpeg_stream_info *info = vcd_mpeg_source_get_info (src);
  out->program_stream = true;
  out->verdict = VCD_AV_CHECK_OK;
  out->norm = VCD_AV_NORM_AUTO;
  if (info && info->shdr[0].seen)
    out->norm = vcd_av_norm_of_rate (info->shdr[0].frame_rate);
  out->seconds = info ? info->playing_time : 0;
  out->sectors = info ? info->packets : 0;
  vcd_av_check_t &c = out->checks[out->count++];
  c.code = "container";
  c.rule = "container";
  c.verdict = VCD_AV_CHECK_OK;
  snprintf (c.found, sizeof c.found, "MPEG program stream");
  snprintf (c.wanted, sizeof c.wanted, "MPEG program stream");
  vcd_mpeg_source_destroy (src, true);
  return VCD_AV_OK;
}

/* No chapters: a program stream has none this build could read. */
int vcd_av_read_chapters (const char *, vcd_av_chapters_t *out)
{
  if (!out)
    return VCD_AV_EARG;
  memset (out, 0, sizeof *out);
  return VCD_AV_OK;
}

void vcd_av_chapters_free (vcd_av_chapters_t *chapters)
{
  if (!chapters)
    return;
  for (unsigned i = 0; chapters->chapters && i < chapters->count; i++)
    free (chapters->chapters[i].title);
  free (chapters->chapters);
  free (chapters->title);
  memset (chapters, 0, sizeof *chapters);
}

/* No choice of audio streams: a program stream is taken with its own. */
int vcd_av_check_file_select (const char *path, vcd_type_t type, const vcd_av_select_t *,
                              vcd_av_report_t *out)
{
  return vcd_av_check_file (path, type, out);
}

/* Subtitles are burned in by a conversion, which this build cannot make:
   asking for them fails the file's check. */
int vcd_av_check_subtitles (const vcd_av_subtitles_t *subtitles, vcd_av_report_t *report)
{
  if (!report || report->count >= VCD_AV_MAX_CHECKS)
    return VCD_AV_EARG;
  if (!subtitles || (subtitles->stream <= 0 && (!subtitles->file || !*subtitles->file)))
    return VCD_AV_OK;
  vcd_av_check_t &c = report->checks[report->count++];
  c = vcd_av_check_t {};
  c.code = "subtitles";
  c.rule = "subtitles";
  c.verdict = VCD_AV_CHECK_FAIL;
  snprintf (c.found, sizeof c.found, "subtitles (burned in by a conversion: not in this build)");
  snprintf (c.wanted, sizeof c.wanted, "burned into the picture");
  snprintf (c.advice, sizeof c.advice, "nothing converts in this build");
  report->verdict = VCD_AV_CHECK_FAIL;
  return VCD_AV_OK;
}

/* The rate is only chosen for a conversion; none is made here. */
long vcd_av_fill_video_rate (unsigned long, double, unsigned) { return 0; }

unsigned long vcd_av_cd_sectors (unsigned minutes) { return minutes * 60ul * 75; }

/* The files' sectors, track 1 and each track's gaps, as libstrand-media
   estimates them. */
unsigned long vcd_av_disc_sectors (const vcd_av_report_t *files, unsigned n, vcd_type_t type)
{
  unsigned long sectors = 450;
  const unsigned long per_track = type == VCD_TYPE_SVCD || type == VCD_TYPE_HQVCD ? 150
                                                                                  : 150 + 30 + 45;
  for (unsigned i = 0; files && i < n; ++i)
    sectors += files[i].sectors + per_track;
  return sectors;
}

/* The disc-wide rules on what the scanner found: one norm, the CD size. */
void vcd_av_check_disc (const vcd_av_report_t *files, unsigned n, vcd_type_t, vcd_av_norm_t norm,
                        unsigned cd_minutes, vcd_av_check_t out[2])
{
  memset (out, 0, 2 * sizeof *out);
  unsigned ntsc = 0, pal = 0;
  unsigned long sectors = 0;
  for (unsigned i = 0; files && i < n; i++)
    {
      ntsc += files[i].norm == VCD_AV_NORM_NTSC;
      pal += files[i].norm == VCD_AV_NORM_PAL;
      sectors += files[i].sectors;
    }
  out[0].code = "norm";
  out[0].rule = "one norm a disc";
  out[0].verdict = (ntsc && pal) || (norm == VCD_AV_NORM_NTSC && pal)
                       || (norm == VCD_AV_NORM_PAL && ntsc)
                     ? VCD_AV_CHECK_FAIL
                     : VCD_AV_CHECK_OK;
  snprintf (out[0].found, sizeof out[0].found, "%u NTSC, %u PAL", ntsc, pal);
  snprintf (out[0].wanted, sizeof out[0].wanted, "one norm");
  if (out[0].verdict != VCD_AV_CHECK_OK)
    snprintf (out[0].advice, sizeof out[0].advice, "nothing converts in this build");
  const unsigned long room = vcd_av_cd_sectors (cd_minutes);
  out[1].code = "disc-size";
  out[1].rule = "disc size";
  out[1].verdict = sectors <= room ? VCD_AV_CHECK_OK : VCD_AV_CHECK_FAIL;
  snprintf (out[1].found, sizeof out[1].found, "%lu sectors", sectors);
  snprintf (out[1].wanted, sizeof out[1].wanted, "at most %lu sectors", room);
  if (out[1].verdict != VCD_AV_CHECK_OK)
    snprintf (out[1].advice, sizeof out[1].advice, "leave files out, or --overburn");
}

const char *vcd_menu_strerror (int code)
{
  return code == VCD_MENU_OK ? "no error"
                             : "menus are not in this build (it has no libstrand-media)";
}

void vcd_menu_options_init (vcd_menu_options_t *opts, vcd_type_t type)
{
  if (!opts)
    return;
  memset (opts, 0, sizeof *opts);
  opts->type = type;
  opts->timeout = -1;
}

int vcd_menu_new (const vcd_menu_options_t *, const vcd_menu_item_t *, unsigned, vcd_menu_t **out)
{
  if (out)
    *out = nullptr;
  return NO_MEDIA;
}

void vcd_menu_free (vcd_menu_t *) {}
unsigned vcd_menu_page_count (const vcd_menu_t *) { return 0; }
const vcd_menu_page_t *vcd_menu_get_page (const vcd_menu_t *, unsigned) { return nullptr; }

void vcd_menu_picture_size (vcd_type_t, bool, unsigned *width, unsigned *height,
                            double *pixel_aspect)
{
  if (width)
    *width = 0;
  if (height)
    *height = 0;
  if (pixel_aspect)
    *pixel_aspect = 1;
}

int vcd_menu_render_page (vcd_menu_t *, unsigned, vcd_av_picture_t *out, unsigned *)
{
  return vcd_av_load_picture (nullptr, out);
}

int vcd_menu_append_lists (vcd_menu_t *, VcdObj *, const char *const *) { return NO_MEDIA; }
int vcd_menu_build (vcd_menu_t *, VcdObj *, const char *) { return NO_MEDIA; }

} // extern "C"
