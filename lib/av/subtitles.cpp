/* Subtitles of a conversion: which streams a file has, whether a subtitle
   file can be rendered, and the row of the suitability report that says
   they are burned into the picture. */
#define VCD_MODULE "av"

#include <cstdio>
#include <cstring>

#include "av_internal.h"

namespace strand_av {

// The results are indices into ctx->streams in file order, not the subtitle numbers a report uses.
// A file without subtitles gives an empty list.
std::vector<int> subtitle_streams (const AVFormatContext *ctx)
{
  std::vector<int> found;
  for (unsigned i = 0; i < ctx->nb_streams; i++)
    if (ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_SUBTITLE)
      found.push_back (static_cast<int> (i));
  return found;
}

bool bitmap_subtitles (const AVStream *st)
{
  const AVCodecDescriptor *d = avcodec_descriptor_get (st->codecpar->codec_id);
  // A codec without a descriptor counts as not bitmap.
  return d && (d->props & AV_CODEC_PROP_BITMAP_SUB);
}

bool text_subtitle_file (const char *path)
{
  // Declaration order matters: locals are destroyed in reverse, so the format goes before the I/O
  // context and reader it was opened with.
  std::unique_ptr<MemoryReader> reader;
  avio_ptr io;
  input_ptr format;
  if (!path || open_input (path, nullptr, 0, reader, io, format) != VCD_AV_OK)
    return false;
  // One stream that is not bitmap is enough; a file holding only bitmap subtitles is refused.
  for (int s : subtitle_streams (format.get ()))
    if (!bitmap_subtitles (format->streams[s]))
      return true;
  return false;
}

} // namespace strand_av

using namespace strand_av;

extern "C" int vcd_av_check_subtitles (const vcd_av_subtitles_t *subtitles, vcd_av_report_t *report)
{
  // The row goes into the first free slot, so a full report is refused before anything is written.
  if (!report || report->count >= VCD_AV_MAX_CHECKS)
    return VCD_AV_EARG;
  // Stream numbers start at 1. With neither a number nor a file name there is nothing to burn in,
  // and the report stays unchanged.
  if (!subtitles || (subtitles->stream <= 0 && (!subtitles->file || !*subtitles->file)))
    return VCD_AV_OK;
  return guarded ([&] () -> int {
    // The row is filled in place but becomes part of the report only when count is raised at the
    // end.
    vcd_av_check_t &c = report->checks[report->count];
    c = vcd_av_check_t {};
    c.code = "subtitles";
    c.rule = "subtitles";
    snprintf (c.wanted, sizeof c.wanted, "burned into the picture");
    c.verdict = VCD_AV_CHECK_CONVERT;
    // A stream number takes precedence; a file given along with it is ignored.
    if (subtitles->stream > 0)
      {
        vcd_av_stream_t *found = nullptr;
        // Matches the number stored in the report, not the array index. The second bound keeps the
        // loop inside the array if stream_count exceeds it.
        for (unsigned i = 0; i < report->stream_count && i < VCD_AV_MAX_STREAMS; i++)
          if (report->streams[i].kind == VCD_AV_STREAM_SUBTITLE
              && report->streams[i].number == subtitles->stream)
            found = &report->streams[i];
        if (found)
          {
            snprintf (c.found, sizeof c.found, "subtitle %d %s", found->number, found->codec);
            // Marks the entry in the caller's report, since found points into it.
            found->taken = true;
          }
        else
          {
            c.verdict = VCD_AV_CHECK_FAIL;
            snprintf (c.found, sizeof c.found, "no subtitle stream %d", subtitles->stream);
          }
      }
    else
      {
        // Only the last path component is shown: "films/a.srt" becomes "a.srt".
        const char *slash = strrchr (subtitles->file, '/');
        const char *name = slash ? slash + 1 : subtitles->file;
        snprintf (c.found, sizeof c.found, "%s", name);
        if (!text_subtitle_file (subtitles->file))
          {
            c.verdict = VCD_AV_CHECK_FAIL;
            snprintf (c.found, sizeof c.found, "no text subtitles in %s", name);
          }
      }
    // The advice follows the final verdict, so it must come after both branches that can turn it
    // into a failure.
    if (c.verdict == VCD_AV_CHECK_CONVERT)
      snprintf (c.advice, sizeof c.advice, "converted with the subtitles burned in");
    else
      snprintf (c.advice, sizeof c.advice,
                "name a subtitle stream the file has, or a text "
                "subtitle file (.srt, .ass)");
    /* a stream that suits as it is keeps about its size once converted */
    if (c.verdict > report->verdict)
      report->verdict = c.verdict;
    report->count++;
    return VCD_AV_OK;
  });
}
