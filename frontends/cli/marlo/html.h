/* marlo --html=DIR: the report as a page to open in a browser, with the
   pictures it shows beside it in DIR.  The page needs no network and no
   scripts: styles are inline, the playback-control graph is inline SVG,
   pictures are PNG files next to index.html. */
#ifndef STRAND_MARLO_HTML_H
#define STRAND_MARLO_HTML_H

#include <string>

#include "marlo.h"

namespace marlo {

/* Writes DIR/index.html and its pictures (made when missing; files of the
   same names are replaced, each under a temporary name first).  False with
   a reason in *error; nothing of this run is left behind then. */
bool write_html (vcdinfo_obj_t *obj, const Json &report, const std::string &dir,
                 const HtmlOptions &options, std::string *error);

/* The playback-control graph laid out by Graphviz's library, as SVG (the
   <svg> element only); "" without playback control or when the layout
   fails. */
std::string graph_svg (const Json &report);

} // namespace marlo

#endif
