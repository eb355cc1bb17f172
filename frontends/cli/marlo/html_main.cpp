/* marlo-html: marlo with its HTML report built in (thumbnails decoded with
   FFmpeg, pictures drawn with Cairo, the graph laid out by Graphviz); marlo
   runs it for --html. */
#include "html.h"
#include "marlo.h"

int main (int argc, char *argv[])
{
  return marlo::run (argc, argv, { marlo::write_html, nullptr });
}
