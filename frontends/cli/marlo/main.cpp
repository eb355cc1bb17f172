/* marlo: the program, without the HTML report's libraries (FFmpeg, Cairo,
   Graphviz) so that it starts fast; --html runs marlo-html, found beside
   it in the build tree or in the installed libexec directory. */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "frontend.h"
#include "marlo.h"

namespace {

/* The directory of the running program, "" when unknown. */
std::string program_dir ()
{
  char path[4096];
  const ssize_t n = readlink ("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0)
    return "";
  path[n] = '\0';
  const char *slash = strrchr (path, '/');
  return slash ? std::string (path, size_t (slash - path)) : "";
}

int run_html_program (char *argv[])
{
  const std::string dir = program_dir ();
  int error = ENOENT;
  if (!dir.empty ())
    for (const char *where : { "/", "/" MARLO_BIN_TO_LIBEXEC "/" })
      {
        const std::string program = dir + where + "marlo-html";
        execv (program.c_str (), argv);
        error = errno;
        if (error != ENOENT)
          break;
      }
  return fe::fail ("cannot run marlo-html for --html: %s", strerror (error));
}

} // namespace

int main (int argc, char *argv[]) { return marlo::run (argc, argv, { nullptr, run_html_program }); }
