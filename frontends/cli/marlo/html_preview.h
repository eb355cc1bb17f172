/* marlo --html's preview: DIR/preview.html plays the disc as a player does
   (its playback control, or its tracks in order without), with a remote and
   the keyboard, and a trace of every step (assets/player.js, preview.js).
   Each track and moving segment becomes a small WebM beside it
   (vcd_av_write_preview), read off the disc once; stills are the report's
   PNG pictures. */
#ifndef STRAND_MARLO_HTML_PREVIEW_H
#define STRAND_MARLO_HTML_PREVIEW_H

#include <functional>
#include <map>
#include <string>

#include "marlo.h"

namespace marlo {

/* The sectors of moving pictures (tracks and moving segments) up to which
   --preview=auto converts them: about 20 minutes of a Video CD.  Beyond,
   the preview shows the pictures on a clock of their own (--preview=video
   converts whatever the size). */
constexpr unsigned long PREVIEW_VIDEO_LIMIT = 20 * 60 * 75;

/* What the report has written beside the page, for the preview to use:
   each item's picture (its PNG's file name) and display aspect. */
struct PreviewPictures {
  std::map<std::string, std::string> files;
  std::map<std::string, double> aspects;
};

/* Writes preview.html, its scripts and the items' WebM files, each under
   the temporary name `stage' gives for its final name in `dir'.  False
   with a reason in *error when a file cannot be written; an item that
   cannot be converted plays on its picture instead (with a warning). */
bool write_preview (vcdinfo_obj_t *obj, const Json &report, const std::string &dir,
                    PreviewMode mode, const PreviewPictures &pictures,
                    const std::function<std::string (const std::string &)> &stage,
                    std::string *error);

/* The page itself (its data as JSON in an element #disc), for `data'
   as write_preview gathers it: {"report", "media", "pauses", "mode"}. */
std::string preview_page (const Json &data);

} // namespace marlo

#endif
