/* The resolver of the stubs lazy_media.py writes: at the first call of any
   of FFmpeg's, Cairo's or Pango's functions the program opens those
   libraries and fills the stubs' table, so that a run that never converts,
   draws or decodes (--help, a stream that suits as it is, a check) starts
   without loading them.  A library that cannot be opened ends the program
   with one line: the call cannot go on without it. */
#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

extern "C" {
extern void *strand_lazy_slots[];
extern const unsigned strand_lazy_count;
extern const char *const strand_lazy_libraries[];
extern const char *const strand_lazy_names[];
extern const unsigned char strand_lazy_library_of[];
void *strand_lazy_resolve (unsigned index);
}

namespace {

[[noreturn]] void cannot (const char *what, const char *why)
{
  fprintf (stderr, "%s: cannot load %s: %s\n", program_invocation_short_name, what,
           why ? why : "unknown error");
  exit (1);
}

void resolve_all ()
{
  unsigned libraries = 0;
  while (strand_lazy_libraries[libraries])
    libraries++;
  void *handles[256] = {};
  for (unsigned i = 0; i < libraries && i < 256; i++)
    {
      handles[i] = dlopen (strand_lazy_libraries[i], RTLD_NOW | RTLD_GLOBAL);
      if (!handles[i])
        cannot (strand_lazy_libraries[i], dlerror ());
    }
  for (unsigned i = 0; i < strand_lazy_count; i++)
    {
      const unsigned lib = strand_lazy_library_of[i];
      void *fn = lib < libraries && lib < 256 ? dlsym (handles[lib], strand_lazy_names[i])
                                              : nullptr;
      if (!fn)
        cannot (strand_lazy_names[i], dlerror ());
      __atomic_store_n (&strand_lazy_slots[i], fn, __ATOMIC_RELEASE);
    }
}

} // namespace

void *strand_lazy_resolve (unsigned index)
{
  static std::once_flag once;
  std::call_once (once, resolve_all);
  return index < strand_lazy_count ? __atomic_load_n (&strand_lazy_slots[index], __ATOMIC_ACQUIRE)
                                   : nullptr;
}
