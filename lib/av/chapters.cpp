/* A file's title tag and chapters, for entry points and menu titles. */
#define VCD_MODULE "av"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "av_internal.h"

namespace {

/* `text' cut to at most VCD_AV_MAX_TITLE bytes at a character boundary,
   control characters as spaces, newly allocated; NULL for an empty one. */
char *title_copy (const char *text)
{
  if (!text)
    return nullptr;
  size_t n = strlen (text);
  if (n > VCD_AV_MAX_TITLE)
    {
      n = VCD_AV_MAX_TITLE;
      while (n > 0 && ((unsigned char) text[n] & 0xC0) == 0x80)
        n--; /* not inside a UTF-8 sequence */
    }
  while (n > 0 && isspace ((unsigned char) text[n - 1]))
    n--;
  size_t start = 0;
  while (start < n && isspace ((unsigned char) text[start]))
    start++;
  if (start == n)
    return nullptr;
  char *copy = static_cast<char *> (malloc (n - start + 1));
  if (!copy)
    return nullptr;
  for (size_t i = start; i < n; i++)
    copy[i - start] = (unsigned char) text[i] < 0x20 ? ' ' : text[i];
  copy[n - start] = 0;
  return copy;
}

} // namespace

void vcd_av_chapters_free (vcd_av_chapters_t *c)
{
  if (!c)
    return;
  for (unsigned i = 0; c->chapters && i < c->count; i++)
    free (c->chapters[i].title);
  free (c->chapters);
  free (c->title);
  *c = vcd_av_chapters_t {};
}

int vcd_av_read_chapters (const char *path, vcd_av_chapters_t *out)
{
  if (!out)
    return VCD_AV_EARG;
  *out = vcd_av_chapters_t {};
  if (!path)
    return VCD_AV_EARG;
  /* a program stream has neither chapters nor a title (FFmpeg's demuxer
     reads none): no need to load FFmpeg for it */
  if (strand_av::program_stream_file (path))
    return VCD_AV_OK;
  return strand_av::guarded ([&] () -> int {
    std::unique_ptr<strand_av::MemoryReader> reader;
    strand_av::avio_ptr io;
    strand_av::input_ptr format;
    int rc = strand_av::open_input (path, nullptr, 0, reader, io, format);
    if (rc != VCD_AV_OK)
      return rc;
    const AVFormatContext *fc = format.get ();
    if (const AVDictionaryEntry *t = av_dict_get (fc->metadata, "title", nullptr, 0))
      out->title = title_copy (t->value);

    /* times from the start of the playing time, as a conversion starts */
    const double origin = fc->start_time != AV_NOPTS_VALUE ? fc->start_time / (double) AV_TIME_BASE
                                                           : 0.0;
    const double length = fc->duration > 0 ? fc->duration / (double) AV_TIME_BASE : INFINITY;
    std::vector<vcd_av_chapter_t> found;
    for (unsigned i = 0; i < fc->nb_chapters && found.size () < VCD_AV_MAX_CHAPTERS; i++)
      {
        const AVChapter *ch = fc->chapters[i];
        if (ch->time_base.num <= 0 || ch->time_base.den <= 0)
          continue;
        const double start = ch->start * av_q2d (ch->time_base) - origin;
        if (!std::isfinite (start) || start < 0 || start >= length)
          continue;
        const AVDictionaryEntry *t = av_dict_get (ch->metadata, "title", nullptr, 0);
        found.push_back ({ start, title_copy (t ? t->value : nullptr) });
      }
    std::stable_sort (
      found.begin (), found.end (),
      [] (const vcd_av_chapter_t &a, const vcd_av_chapter_t &b) { return a.start < b.start; });
    if (!found.empty ())
      {
        out->chapters = static_cast<vcd_av_chapter_t *> (
          calloc (found.size (), sizeof (vcd_av_chapter_t)));
        if (!out->chapters)
          {
            for (vcd_av_chapter_t &c : found)
              free (c.title);
            vcd_av_chapters_free (out);
            return VCD_AV_ENOMEM;
          }
        std::copy (found.begin (), found.end (), out->chapters);
        out->count = (unsigned) found.size ();
      }
    return VCD_AV_OK;
  });
}
