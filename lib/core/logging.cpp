/*
 * Formats log messages and hands them to a handler. The level functions and the assertion reports
 * all end in vcd_logv, which first offers the message to a capture on the thread, then passes it
 * to the thread's own handler or, without one, to the handler shared by all threads. The built-in
 * handler prints to the standard streams and can end the program.
 */
#include "logging.h"

#include "error_record.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

unsigned vcd_log_threshold = VCD_LOG_WARN;

namespace {

vcd_log_handler current_handler = default_vcd_log_handler;
thread_local vcd_log_handler thread_handler = nullptr; /* in front of current_handler */
thread_local bool in_recursion = false;

constexpr size_t MESSAGE_BUFFER = 1024;
constexpr size_t FORMAT_LIMIT = 1023; /* so at most 1022 characters remain */

/* "lib/foo/pbc.cpp" -> "pbc" into out. */
const char *module_name (const char *file, char *out, size_t out_len)
{
  const char *base = std::strrchr (file, '/');
  base = base ? base + 1 : file;
  // Cuts at the first dot, so "a.b.cpp" gives "a"; a name without a dot, as VCD_MODULE may be, is
  // kept whole up to the buffer's size.
  size_t len = std::strcspn (base, ".");
  if (len >= out_len)
    len = out_len - 1;
  std::memcpy (out, base, len);
  out[len] = '\0';
  return out;
}

} // namespace

vcd_log_handler vcd_log_install_handler (vcd_log_handler new_handler)
{
  vcd_log_handler old = current_handler;
  current_handler = new_handler;
  return old;
}

vcd_log_handler vcd_log_install_thread_handler (vcd_log_handler handler)
{
  // The old handler is returned so that the caller can put it back; nullptr makes the thread use
  // the shared one again.
  vcd_log_handler old = thread_handler;
  thread_handler = handler;
  return old;
}

vcd_log_handler vcd_log_get_handler (void) { return current_handler; }

void default_vcd_log_handler (vcd_log_level level, const char message[])
{
  switch (level)
    {
    case VCD_LOG_ERROR:
      // The threshold governs the exit as well as the text: at 5 an error prints nothing and the
      // call returns.
      if (level >= vcd_log_threshold)
        {
          fprintf (stderr, "**ERROR: %s\n", message);
          fflush (stderr);
          exit (EXIT_FAILURE);
        }
      break;
    case VCD_LOG_DEBUG:
      if (level >= vcd_log_threshold)
        fprintf (stdout, "--DEBUG: %s\n", message);
      break;
    case VCD_LOG_WARN:
      if (level >= vcd_log_threshold)
        fprintf (stdout, "++ WARN: %s\n", message);
      break;
    case VCD_LOG_INFO:
      if (level >= vcd_log_threshold)
        fprintf (stdout, "   INFO: %s\n", message);
      break;
    case VCD_LOG_ASSERT:
      if (level >= vcd_log_threshold)
        {
          fprintf (stderr, "!ASSERT: %s\n", message);
          fflush (stderr);
        }
      // Outside the threshold check, so a failed assertion aborts even when its message is
      // dropped.
      abort ();
      break;
    default:
      vcd_assert_not_reached ();
      break;
    }
  fflush (stdout);
}

void vcd_logv (vcd_log_level level, const char format[], va_list args)
{
  /* a capture on this thread keeps the library's errors as values */
  if (vcderror::captured (level, format, args))
    return;

  char buf[MESSAGE_BUFFER] = { 0 };
  const vcd_log_handler handler = thread_handler ? thread_handler : current_handler;

  // Set while this thread is inside a handler. If the handler returns from the assertion report,
  // the nested message is still delivered below.
  if (in_recursion)
    {
      /* A handler logged: report it without going through this check again. */
      char name[64];
      snprintf (buf, FORMAT_LIMIT, "file %s: line %d (%s): should not be reached",
                module_name (__FILE__, name, sizeof name), __LINE__, "vcd_logv");
      handler (VCD_LOG_ASSERT, buf);
      std::memset (buf, 0, sizeof buf);
    }

  in_recursion = true;
  vsnprintf (buf, FORMAT_LIMIT, format, args);
  handler (level, buf);
  in_recursion = false;
}

void vcd_log (vcd_log_level level, const char format[], ...)
{
  va_list args;
  va_start (args, format);
  vcd_logv (level, format, args);
  va_end (args);
}

// Each wrapper repeats the va_list steps because a variable argument list cannot be passed on to
// vcd_log, only to vcd_logv.
#define VCD_LOG_WRAPPER(name, level)   \
  void name (const char format[], ...) \
  {                                    \
    va_list args;                      \
    va_start (args, format);           \
    vcd_logv (level, format, args);    \
    va_end (args);                     \
  }

VCD_LOG_WRAPPER (vcd_log_debug, VCD_LOG_DEBUG)
VCD_LOG_WRAPPER (vcd_log_info, VCD_LOG_INFO)
VCD_LOG_WRAPPER (vcd_log_warn, VCD_LOG_WARN)
VCD_LOG_WRAPPER (vcd_log_error, VCD_LOG_ERROR)

void _vcd_assert_failed (const char file[], int line, const char func[], const char expr[])
{
  char name[64];
  // Returns to the failed check if the handler returns or a capture takes the message, so code
  // after a plain vcd_assert may still run.
  vcd_log (VCD_LOG_ASSERT, "file %s: line %d (%s): assertion failed: (%s)",
           module_name (file, name, sizeof name), line, func, expr);
}

void _vcd_assert_unreached (const char file[], int line, const char func[])
{
  char name[64];
  vcd_log (VCD_LOG_ASSERT, "file %s: line %d (%s): should not be reached",
           module_name (file, name, sizeof name), line, func);
}
