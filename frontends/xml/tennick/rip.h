/* A disc or image turned back into a description, and optionally ripped:
   each sequence and segment item to an MPEG file (the packs of its sectors,
   without gaps, margins or padding), each custom file to a file, and the
   description pointing at them. */
#ifndef TENNICK_RIP_H
#define TENNICK_RIP_H

#include <stdint.h>

#include <functional>
#include <string>

#include "description.h"

namespace tennick {

struct RipOptions {
  /* Copy the content into `output_dir'; otherwise only describe it (the
     description still names the files a rip would write). */
  bool copy = false;
  std::string output_dir = ".";
  /* Where to write the file that will end up at `final_path' ("" refuses);
     the default writes it in place. */
  std::function<std::string (const std::string &final_path)> stage;
  /* Sectors read so far of all to read. */
  std::function<void (uint64_t done, uint64_t total)> progress;
};

/* The names a rip gives: its description inside the output directory, and
   the files beside it. */
extern const char RIP_DESCRIPTION_NAME[]; /* "videocd.xml" */

/* Reads `source' through the disc-information reader and fills `out'
   (whose `file' becomes output_dir/videocd.xml, the place the `src' names
   are relative to).  Problems that keep the disc from being described give
   "SOURCE: message"; what the format cannot say is warned about through
   the log. */
Problem describe_disc (const std::string &source, const RipOptions &options, Description *out);

/* A path of the disc's file system made safe to write below a directory:
   ISO 9660 components only, without version, never absolute and never
   "." or ".."; "" when the name is not safe. */
std::string safe_relative_path (const std::string &iso_path);

} // namespace tennick

#endif
