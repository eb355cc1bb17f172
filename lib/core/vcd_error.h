/* How a failed call says what went wrong: a code a program decides by and
   a text for people, never the other way round.

   Each object of the library's disc tools (the rip and its output, the
   plan, the damage map, the sector reader, the report) keeps the code and
   text of its last failure, read with its own `..._error_code' and
   `..._error' calls.  A failed call that leaves no object behind (a
   source that does not open) keeps them as the calling thread's last
   failure, like errno:

     vcd_damage_map_t *map = NULL;
     if (vcd_verify_source ("disc.cue", NULL, &map) == VCD_VERIFY_UNREADABLE)
       {
         if (vcd_last_error_code () == VCD_ERROR_NOT_FOUND) ...
         fprintf (stderr, "%s\n", vcd_last_error_text ());
       }

   The log stays what it is: the authoring object, the MPEG scanner and
   the disc reader report through it, and the built-in handler ends the
   program on an error there.  A caller that wants those failures as values
   too runs the calls inside a capture on its thread:

     vcd_log_capture_t capture;
     vcd_log_capture_begin (&capture, 0);
     int rc = vcdinfo_open (&obj, &name, DRIVER_UNKNOWN, NULL);
     vcd_log_capture_end (&capture);
     if (capture.errors)
       fprintf (stderr, "%s\n", capture.text);

   While a capture is active on a thread, every error-level message of the
   library and of libcdio on that thread is kept in it instead of reaching
   the handler; other threads and the process's handler are untouched.
   Assertions still reach the handler: they are faults of the program, not
   failures to handle. */
#ifndef STRAND_VCD_ERROR_H
#define STRAND_VCD_ERROR_H

#include "logging.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  VCD_ERROR_NONE = 0,
  VCD_ERROR_INVALID_ARGUMENT = 1, /* a call or a name the library cannot act on */
  VCD_ERROR_NOT_FOUND = 2,        /* a file, directory or drive that is not there */
  VCD_ERROR_ACCESS = 3,           /* permission denied, a read-only file system */
  VCD_ERROR_IO = 4,               /* reading or writing failed */
  VCD_ERROR_FORMAT = 5,  /* not what it should be: no disc image, no Video CD, a broken cue sheet */
  VCD_ERROR_DAMAGED = 6, /* the right kind, but too damaged to go on */
  VCD_ERROR_NO_SPACE = 7,    /* the disk or a size limit is full */
  VCD_ERROR_CANCELLED = 8,   /* the caller stopped it */
  VCD_ERROR_UNSUPPORTED = 9, /* valid, but beyond what the library does */
  VCD_ERROR_REFUSED = 10,    /* an output the library does not write over: the source
                                itself, a link, a device, an existing file */
  VCD_ERROR_NO_MEMORY = 11,
  VCD_ERROR_INTERNAL = 12 /* a fault of the library */
} vcd_error_t;

/* "not found", "permission denied", ...: a constant text; "unknown error"
   for a value outside the list. */
const char *vcd_error_name (vcd_error_t code);

/* The calling thread's last failure of a library call: set by every call
   of the disc tools that fails, whether or not an object keeps it too;
   left as it is by calls that succeed.  VCD_ERROR_NONE and "" before any
   failure.  The text stays valid until the thread's next failure. */
vcd_error_t vcd_last_error_code (void);
const char *vcd_last_error_text (void);

/* ---- error messages of the log kept as values ---- */

enum {
  /* Debug, info and warning messages on the thread are dropped too, not
     passed to the handler. */
  VCD_LOG_CAPTURE_QUIET = 1u
};

/* A capture lives on the caller's stack between begin and end; captures
   nest (the innermost takes the messages) and end innermost first. */
typedef struct {
  unsigned flags;
  unsigned errors; /* error-level messages taken */
  char text[1024]; /* the first of them, "" for none */
  void *outer;     /* the library's own */
} vcd_log_capture_t;

void vcd_log_capture_begin (vcd_log_capture_t *capture, unsigned flags);
void vcd_log_capture_end (vcd_log_capture_t *capture);

/* ---- a handler for one thread ---- */

/* The log's messages on the calling thread go to `handler' instead of the
   process's handler (installed with vcd_log_install_handler); NULL puts
   the process's handler back in charge.  Returns the thread's handler it
   replaces (NULL for none).  A capture on the thread still takes its
   errors first.  Other threads and the process's handler are untouched:
   a program can keep a step's messages to itself without swapping the
   handler every thread uses. */
vcd_log_handler vcd_log_install_thread_handler (vcd_log_handler handler);

/* The process's handler, without changing it. */
vcd_log_handler vcd_log_get_handler (void);

#ifdef __cplusplus
}

namespace strand {

/* The capture of a C++ scope:
     strand::LogCapture quiet (VCD_LOG_CAPTURE_QUIET);
     ...
     if (quiet.failed ()) ... quiet.text () ... */
class LogCapture {
public:
  explicit LogCapture (unsigned flags = 0) { vcd_log_capture_begin (&capture_, flags); }
  ~LogCapture () { vcd_log_capture_end (&capture_); }
  LogCapture (const LogCapture &) = delete;
  LogCapture &operator= (const LogCapture &) = delete;
  bool failed () const { return capture_.errors != 0; }
  const char *text () const { return capture_.text; }

private:
  vcd_log_capture_t capture_;
};

} // namespace strand
#endif

#endif
