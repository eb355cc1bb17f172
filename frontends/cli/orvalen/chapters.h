/* The chapters of a file as entry points, and its title tag as the title
   of its menu item: what an MP4 or Matroska file says about itself. */
#ifndef STRAND_ORVALEN_CHAPTERS_H
#define STRAND_ORVALEN_CHAPTERS_H

#include <string>
#include <vector>

namespace orvalen {

/* An entry point from a chapter: SECONDS into track TRACK (from 1). */
struct Chapter {
  unsigned track;
  double seconds;
  std::string title; /* "": none */
};

/* What the files say: chapters after each file's start (one at its start
   is the track's own), and each file's title tag ("" when none), and the
   title of the chapter at its start. */
struct FileChapters {
  std::vector<Chapter> chapters;
  std::vector<std::string> titles, start_titles;
};

/* Reads the files' chapters.  `taken[t]' entry points are given already
   for track t + 1 (--entry); chapters beyond the disc's limits (99 entry
   points a track, 500 a disc, the tracks' starts counted) are left out
   with a warning naming the file.  Files that are no such container have
   none. */
FileChapters read_chapters (const std::vector<std::string> &files,
                            const std::vector<unsigned> &taken);

/* The title of track i's menu item at its start: with items for every
   entry point the title of a chapter at its start, else (or without one)
   the file's title tag; "" when the file has neither. */
std::string start_title (const FileChapters &c, size_t i, bool entries);

} // namespace orvalen

#endif
