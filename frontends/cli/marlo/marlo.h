/* marlo's command line, shared by the program and its HTML report program:
   marlo itself loads no picture or graph library, and hands a command line
   with --html to marlo-html, which runs the same command with the report
   writer built in. */
#ifndef STRAND_MARLO_MARLO_H
#define STRAND_MARLO_MARLO_H

#include <string>

#include "disc_report.h"

namespace marlo {

/* --preview: what the preview page plays (html_preview.h). */
enum class PreviewMode {
  automatic, /* video up to a size, stills beyond */
  none,      /* the items' names on a clock */
  stills,    /* the items' pictures on a clock */
  video      /* every track and moving segment as a WebM */
};

/* "auto", "none", "stills" or "video"; false for any other text. */
bool parse_preview_mode (const char *text, PreviewMode *mode);

struct HtmlOptions {
  PreviewMode preview = PreviewMode::automatic;
};

struct HtmlReport {
  /* Writes the report to DIR (html.h); null in marlo itself. */
  bool (*write) (vcdinfo_obj_t *obj, const Json &report, const std::string &dir,
                 const HtmlOptions &options, std::string *error);
  /* Runs the command line `argv' (as given) where the writer is; returns
     only on failure, with the exit status. */
  int (*hand_over) (char *argv[]);
};

/* The whole command; its exit status. */
int run (int argc, char *argv[], const HtmlReport &html_report);

} // namespace marlo

#endif
