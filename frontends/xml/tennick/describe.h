/* A disc or image turned back into a description, and optionally ripped:
   each sequence and segment item to an MPEG file (the packs of its sectors,
   without gaps, margins or padding), each custom file to a file, and the
   description pointing at them. */
#ifndef TENNICK_DESCRIBE_H
#define TENNICK_DESCRIBE_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include <strand/rip.h>

#include "description.h"

namespace tennick {

struct RipOptions {
  /* Copy the content into `output_dir'; otherwise only describe it (the
     description still names the files a rip would write). */
  bool copy = false;
  std::string output_dir = ".";
  /* Where a copy is written, opened on `output_dir' by the caller, who
     adds the description and commits.  NULL: the rip opens its own
     (replacing what is there), writes the description into it and commits
     it itself. */
  vcd_rip_output_t *output = nullptr;
  /* Sectors read so far of all to read. */
  std::function<void (uint64_t done, uint64_t total)> progress;
};

/* What a damaged disc kept from a file or item of the rip: its sectors
   that could not be read. */
struct RipLoss {
  std::string file;   /* as the description names it */
  std::string ranges; /* the lost sectors as the disc numbers them, "781-791" */
  uint32_t sectors = 0;
};

/* The names a rip gives: its description inside the output directory, and
   the files beside it. */
extern const char RIP_DESCRIPTION_NAME[]; /* "videocd.xml" */

/* Reads `source' through the disc-information reader and fills `out'
   (whose `file' becomes output_dir/videocd.xml, the place the `src' names
   are relative to).  Problems that keep the disc from being described give
   "SOURCE: message"; what the format cannot say is warned about through
   the log.  Damage ends nothing: sectors that cannot be read are filled,
   noted in the description beside their file and listed in `losses'.
   Names the builder would refuse, and files that differ only by version,
   get names of their own (the disc's noted); files sharing an extent
   share one copy. */
Problem describe_disc (const std::string &source, const RipOptions &options, Description *out,
                       std::vector<RipLoss> *losses = nullptr);

/* A path of the disc's file system made safe to write below a directory:
   ISO 9660 components only, without version, never absolute and never
   "." or ".."; "" when the name is not safe. */
std::string safe_relative_path (const std::string &iso_path);

} // namespace tennick

#endif
