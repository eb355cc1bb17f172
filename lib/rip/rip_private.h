/* The rip's own pieces shared by its files: the file system as a rip takes
   it (tree.cpp) for the run (rip.cpp). */
#ifndef STRAND_RIP_PRIVATE_H
#define STRAND_RIP_PRIVATE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "info.h"

namespace vcdrip {

/* A directory of the disc a rip lists: its name there (one ISO 9660
   allows and no other has) and, when that differs, the recorded one. */
struct TreeDirectory {
  std::string path;
  std::string recorded;
};

/* A file of the disc a rip copies. */
struct TreeFile {
  std::string path; /* as the rip names it, without version */
  lsn_t lsn;
  uint32_t size;
  uint32_t sectors;
  bool raw;
  std::string recorded; /* the name on the disc, when the rip's differs */
};

/* The directories and files of the disc's tree less what the authoring
   library writes by itself, with names the authoring library takes again;
   files by their place on the disc, directories by path.  False with
   `error' set for a tree no Video CD has. */
bool take_tree (vcdinfo_obj_t *vcd, std::vector<TreeDirectory> *dirs, std::vector<TreeFile> *files,
                std::string *error);

} // namespace vcdrip

#endif
