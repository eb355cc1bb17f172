/* Chapters and title tags; see chapters.h. */
#include "chapters.h"

#include <strand/av.h>
#include <strand/logging.h>

#include "vcd_limits.h"

namespace orvalen {

namespace {

/* A chapter this close to the start of its file is the track's start. */
constexpr double AT_START = 0.5;

} // namespace

FileChapters read_chapters (const std::vector<std::string> &files,
                            const std::vector<unsigned> &taken)
{
  FileChapters out;
  // Both lists run parallel to `files', so a file that is skipped or has no tags keeps an empty
  // string at its index.
  out.titles.resize (files.size ());
  out.start_titles.resize (files.size ());
  // Each track's start takes one entry point of the disc. Two files with `taken' of 3 and 1 begin
  // at 2 + 3 + 1 = 6.
  unsigned total = (unsigned) files.size ();
  for (unsigned n : taken)
    total += n;
  for (size_t i = 0; i < files.size (); i++)
    {
      if (files[i] == "-")
        continue;
      vcd_av_chapters_t c {};
      if (vcd_av_read_chapters (files[i].c_str (), &c) == VCD_AV_OK)
        {
          if (c.title)
            out.titles[i] = c.title;
          // `taken' may be shorter than `files'; the tracks beyond it start from 0.
          unsigned mine = i < taken.size () ? taken[i] : 0, left_out = 0;
          for (unsigned k = 0; k < c.count; k++)
            {
              const vcd_av_chapter_t &ch = c.chapters[k];
              if (ch.start < AT_START)
                {
                  // The first titled chapter near the start wins, and none of these counts against
                  // the limits.
                  if (ch.title && out.start_titles[i].empty ())
                    out.start_titles[i] = ch.title;
                  continue;
                }
              if (mine >= fe::MAX_ENTRIES_PER_TRACK || total >= fe::MAX_ENTRIES)
                {
                  // Goes on through the remaining chapters so that the warning can give their full
                  // number.
                  left_out++;
                  continue;
                }
              out.chapters.push_back (
                { (unsigned) i + 1, ch.start, ch.title ? std::string (ch.title) : "" });
              mine++;
              total++;
            }
          if (left_out)
            vcd_log_warn ("%s: %u chapter%s left out: a Video CD holds %u entry points a track "
                          "and %u a disc",
                          files[i].c_str (), left_out, left_out == 1 ? "" : "s",
                          (unsigned) fe::MAX_ENTRIES_PER_TRACK, (unsigned) fe::MAX_ENTRIES);
        }
      // Runs after a failed read too, which is why c starts out zeroed. The titles have been
      // copied by now.
      vcd_av_chapters_free (&c);
    }
  return out;
}

std::string start_title (const FileChapters &c, size_t i, bool entries)
{
  // An index out of range falls through and ends as "".
  if (entries && i < c.start_titles.size () && !c.start_titles[i].empty ())
    return c.start_titles[i];
  return i < c.titles.size () ? c.titles[i] : "";
}

} // namespace orvalen
