/* A description turned into an authoring object (vcd.h, pbc.h), ready for
   vcd_obj_begin_output and vcd_obj_write_image. */
#ifndef TENNICK_AUTHOR_H
#define TENNICK_AUTHOR_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "description.h"
#include <strand/pbc.h>
#include <strand/stream.h>
#include <strand/vcd.h>

namespace tennick {

/* The object with everything it borrows: the PBC nodes and the custom
   files' sources stay ours and are released after the object. */
class Authored {
public:
  Authored () = default;
  Authored (const Authored &) = delete;
  Authored &operator= (const Authored &) = delete;
  ~Authored ();

  VcdObj *obj = nullptr;
  std::vector<VcdPbcNode *> nodes;
  std::vector<VcdDataSource *> files;
  int64_t created = FIXED_CREATION_TIME;
  /* Set before author_description: tracks under 4 seconds padded to 4
     (VCD_PARAM_PAD_SHORT_TRACKS). */
  bool pad_short_tracks = false;
};

/* Where `src' of an item lies: as given when absolute, else beside the
   description file. */
std::string resolve_source (const Description &desc, const std::string &src);

/* Builds the object: parameters first (the gaps and margins count when a
   sequence is appended), then directories, files, segment items, sequences
   with their entry points and pauses, and the lists.  A missing file or a
   refusal by the library gives "FILE:LINE: message".  Library warnings
   reach the installed log handler as usual. */
Problem author_description (const Description &desc, Authored *out);

/* Lays the image out and writes it as `bin' and `cue' (BIN/CUE), and as
   the cdrdao TOC file `toc' unless that is empty.  A
   refusal by the library gives "FILE:LINE: message", with the line of the
   list or item the message names, or "FILE: message".  `progress' gets the
   sectors written and the total. */
Problem write_image (const Description &desc, Authored &authored, const std::string &bin,
                     const std::string &cue, const std::function<void (uint64_t, uint64_t)> &progress,
                     long *sectors, const std::string &toc = "");

} // namespace tennick

#endif
