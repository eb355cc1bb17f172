/* A description turned into an authoring run (frontends/common's
   authoring.h, the one orvalen uses too), ready to be written. */
#ifndef TENNICK_AUTHOR_H
#define TENNICK_AUTHOR_H

#include <stdint.h>

#include <string>

#include <memory>

#include "authoring.h"
#include "description.h"
#include "menu_run.h"
#include "media.h"
#include <strand/vcd.h>

namespace tennick {

/* The run with the object it builds. */
struct Authored {
  std::unique_ptr<fe::MenuRun> menu; /* <menu>'s; outlives the run's object */
  fe::Authoring run;
  VcdObj *obj = nullptr; /* run.obj () once made */
  int64_t created = FIXED_CREATION_TIME;
  /* Any video in: sequences that do not suit are converted, pictures
     become stills; temporary files go beside `output' (the image's NAME). */
  fe::MediaOptions media_options;
  std::string output = "videocd";
  std::unique_ptr<fe::MediaInputs> media;
};

/* Where `src' of an item lies: as given when absolute, else beside the
   description file. */
std::string resolve_source (const Description &desc, const std::string &src);

/* Builds the object: parameters first (the gaps and margins count when a
   sequence is appended), then directories, files, segment items, sequences
   with their entry points and pauses, and the lists.  A missing file, a
   stream the disc type cannot hold or a refusal by the library gives
   "FILE:LINE: message".  Library warnings reach the installed log handler
   as usual. */
Problem author_description (const Description &desc, Authored *out);

/* Lays the image out and writes it where out->run staged it, then moves it
   into place.  A refusal by the library gives "FILE:LINE: message", with
   the line of the list or item the message names, or "FILE: message". */
Problem write_image (const Description &desc, Authored &authored, bool quiet);

} // namespace tennick

#endif
