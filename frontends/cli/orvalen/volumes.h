/* orvalen --split: files too long for one CD on a set of discs, NAME-1.bin
   and NAME-1.cue, NAME-2.bin ..., each within the CD size and playable on
   its own.  The files are tracks in order; a track that does not fit on
   what is left of a disc is cut at a sequence header without re-encoding
   (<strand/split.h>) and goes on on the next one.  Every disc carries the
   album id, the number of discs and its own number; entry points and
   auto-pauses fall on the disc that holds their time; a menu (--menu) is
   made on each disc for its own tracks. */
#ifndef STRAND_ORVALEN_VOLUMES_H
#define STRAND_ORVALEN_VOLUMES_H

#include <string>
#include <utility>
#include <vector>

#include <strand/params.h>
#include <strand/vcd.h>

#include "chapters.h"
#include "media.h"
#include "menu_run.h"

namespace orvalen {

/* SECONDS into track TRACK (the files counted from 1). */
struct TrackTime {
  unsigned track;
  double seconds;
  std::string title; /* of a chapter: its menu item's */
};

struct VolumeJob {
  vcd_type_t type = VCD_TYPE_INVALID;
  std::string name; /* NAME: NAME-1.bin, NAME-1.cue, ... */
  /* parameters in the order given; an album id among them replaces the
     default, NAME's file name in capitals */
  std::vector<std::pair<vcd_param_t, std::string>> params;
  std::vector<std::string> files;
  std::vector<TrackTime> entries, pauses;
  FileChapters chapters;                                      /* the files' titles */
  std::vector<std::pair<std::string, std::string>> add_files; /* ISO path, file: on every disc */
  bool menu = false;
  fe::MenuSettings menu_settings; /* titles keyed by track number */
  fe::MediaOptions media;
  bool quiet = false, toc = false, padding = true;
};

/* Writes the set; the exit status (problems printed as one line). */
int author_volumes (const VolumeJob &job);

/* The album id NAME gives: its file name in capitals, other characters
   than A-Z, 0-9 and _ as _, at most 16. */
std::string album_id_of (const std::string &name);

} // namespace orvalen

#endif
