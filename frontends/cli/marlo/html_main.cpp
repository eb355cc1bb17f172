/* marlo-html: marlo with its HTML report built in (thumbnails decoded with
   FFmpeg, pictures drawn with Cairo, the graph laid out by Graphviz); marlo
   runs it for --html. */
#include <strand/av.h>

#include "html.h"
#include "marlo.h"

/* Leak checks (sanitizer builds): what fontconfig and Graphviz keep for
   the process's life is theirs.  Weak: a list linked in from elsewhere
   takes its place. */
extern "C" __attribute__ ((weak)) const char *__lsan_default_suppressions ()
{
  return "leak:libfontconfig.so\nleak:libgvc.so\nleak:libgvplugin_dot_layout.so\n";
}

int main (int argc, char *argv[])
{
  vcd_av_route_ffmpeg_log (); /* FFmpeg's messages, once it is in use, through marlo's handler */
  return marlo::run (argc, argv, { marlo::write_html, nullptr });
}
