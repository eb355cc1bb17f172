/* Internal to libstrand (C++ only, not installed): what an object keeps of
   its last failure, and the hook by which the log hands error messages to
   a capture (vcd_error.h).

     vcderror::Record error_;                  // a member of the object
     ...
     if (fd < 0)
       return error_.fail (vcderror::from_errno (errno), path + ": " + strerror (errno));

   fail() keeps the code and text in the record and as the thread's last
   failure, and gives false for `return'. */
#ifndef STRAND_ERROR_RECORD_H
#define STRAND_ERROR_RECORD_H

#ifndef __cplusplus
#error "error_record.h is C++ only"
#endif

#include <cstdarg>
#include <string>

#include "logging.h"
#include "vcd_error.h"

namespace vcderror {

struct Record {
  vcd_error_t code = VCD_ERROR_NONE;
  std::string text;

  bool fail (vcd_error_t failure, const std::string &why);
  /* The same failure another record keeps (a part's failure, handed on). */
  bool fail (const Record &inner) { return fail (inner.code, inner.text); }
  void clear ()
  {
    code = VCD_ERROR_NONE;
    text.clear ();
  }
  explicit operator bool () const { return code != VCD_ERROR_NONE; }
};

/* Keeps a failure as the thread's last one alone; false. */
bool fail_last (vcd_error_t failure, const std::string &why);

/* ENOENT -> VCD_ERROR_NOT_FOUND, EACCES -> VCD_ERROR_ACCESS, ENOSPC ->
   VCD_ERROR_NO_SPACE, ...; VCD_ERROR_IO for the rest. */
vcd_error_t from_errno (int err);

/* For the log: true when a capture on this thread took the message (an
   error) or dropped it (a quieter one under VCD_LOG_CAPTURE_QUIET); the
   handler is not called then. */
bool captured (vcd_log_level level, const char *format, va_list args);

} // namespace vcderror

#endif
