/* The log every part of libstrand reports through, and assertions on top of it. */
#ifndef STRAND_LOGGING_H
#define STRAND_LOGGING_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef unsigned vcd_log_level;

enum {
  VCD_LOG_DEBUG = 1, /* tracing, hints, tolerated anomalies */
  VCD_LOG_INFO = 2,  /* progress information */
  VCD_LOG_WARN = 3,  /* suspicious input that processing survives */
  VCD_LOG_ERROR = 4, /* failure; the built-in handler ends the program */
  VCD_LOG_ASSERT = 5 /* failed assertion or unreachable code */
};

typedef void (*vcd_log_handler) (vcd_log_level level, const char message[]);

/* Messages below this level are dropped by the built-in handler (default 3). */
extern unsigned vcd_log_threshold;

vcd_log_handler vcd_log_install_handler (vcd_log_handler new_handler);
void default_vcd_log_handler (vcd_log_level level, const char message[]);

void vcd_log (vcd_log_level level, const char format[], ...)
  __attribute__ ((format (printf, 2, 3)));
void vcd_logv (vcd_log_level level, const char format[], va_list args)
  __attribute__ ((format (printf, 2, 0)));

void vcd_log_debug (const char format[], ...) __attribute__ ((format (printf, 1, 2)));
void vcd_log_info (const char format[], ...) __attribute__ ((format (printf, 1, 2)));
void vcd_log_warn (const char format[], ...) __attribute__ ((format (printf, 1, 2)));
void vcd_log_error (const char format[], ...) __attribute__ ((format (printf, 1, 2)));

/* Reports a failed assertion at level 5.  `file' may be a path with an
   extension; only the module name is shown. */
void _vcd_assert_failed (const char file[], int line, const char func[], const char expr[]);
void _vcd_assert_unreached (const char file[], int line, const char func[]);

/* The module named in assertion messages.  A module that spans several source
   files defines VCD_MODULE to its name before including this header. */
#ifndef VCD_MODULE
#define VCD_MODULE __FILE__
#endif

/* The expression text is part of the message: write it as it should read. */
#define vcd_assert(expr)                                            \
  do                                                                \
    {                                                               \
      if (!(expr))                                                  \
        _vcd_assert_failed (VCD_MODULE, __LINE__, __func__, #expr); \
    }                                                               \
  while (0)

#define vcd_assert_not_reached() _vcd_assert_unreached (VCD_MODULE, __LINE__, __func__)

#ifdef __cplusplus
}
#endif

/* ---- Internal to libstrand: checks written once -------------------------
   Not part of the interface; the library's modules and tests use them.

     vcd_assert_or_return (p_obj != NULL, -1);     logs what vcd_assert logs,
                                                    then returns -1
     vcd_assert_or_return (buf != NULL);            the same in a void function
     vcd_assert_text_or_return (n < MAX_SEGMENTS, "segments + idx < MAX_SEGMENTS", false);
     vcd_assert_text (n <= MAX_ENTRIES, "_cdio_list_length (...) <= MAX_ENTRIES");

   The _text forms show the given text in place of the expression, where the
   documented message names the condition in other words than the code.  The
   _in forms name the given function instead of the enclosing one, for the
   phases of one operation whose messages name that operation:

     vcd_assert_text_in ("set_info_vcd", unit < MAX_SEGMENT_UNITS, "segments + idx < MAX_SEGMENTS");
     vcd_assert_not_reached_in ("set_info_vcd"); */
#define vcd_assert_text(expr, text)                                \
  do                                                               \
    {                                                              \
      if (!(expr))                                                 \
        _vcd_assert_failed (VCD_MODULE, __LINE__, __func__, text); \
    }                                                              \
  while (0)

#define vcd_assert_or_return(expr, ...)                               \
  do                                                                  \
    {                                                                 \
      if (!(expr))                                                    \
        {                                                             \
          _vcd_assert_failed (VCD_MODULE, __LINE__, __func__, #expr); \
          return __VA_ARGS__;                                         \
        }                                                             \
    }                                                                 \
  while (0)

#define vcd_assert_text_in(func, expr, text)                   \
  do                                                           \
    {                                                          \
      if (!(expr))                                             \
        _vcd_assert_failed (VCD_MODULE, __LINE__, func, text); \
    }                                                          \
  while (0)

#define vcd_assert_not_reached_in(func) _vcd_assert_unreached (VCD_MODULE, __LINE__, func)

#define vcd_assert_text_or_return(expr, text, ...)                   \
  do                                                                 \
    {                                                                \
      if (!(expr))                                                   \
        {                                                            \
          _vcd_assert_failed (VCD_MODULE, __LINE__, __func__, text); \
          return __VA_ARGS__;                                        \
        }                                                            \
    }                                                                \
  while (0)

#endif
