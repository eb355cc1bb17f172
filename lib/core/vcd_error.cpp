/* Failures as values: the thread's last failure, the codes' names, and
   the log's captures. */
#include "vcd_error.h"

#include <cdio/logging.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "error_record.h"

namespace {

// Each thread has its own last failure, so threads do not overwrite one another's. Nothing here
// clears it after a success; it means something only once a call has reported failure.
thread_local vcd_error_t last_code = VCD_ERROR_NONE;
thread_local std::string last_text;

// The innermost open capture of this thread. The records belong to the callers and are chained
// through their outer fields.
thread_local vcd_log_capture_t *current_capture = nullptr;

constexpr size_t CAPTURE_TEXT_LIMIT = sizeof (vcd_log_capture_t::text) - 1;

// Keeps the text of the first error and only counts the later ones. The "%s" keeps percent signs
// in an already formatted message from being read as conversions.
void take (vcd_log_capture_t *capture, const char *text)
{
  if (capture->errors++ == 0)
    snprintf (capture->text, CAPTURE_TEXT_LIMIT, "%s", text);
}

/* libcdio has one log handler for the process.  The first capture puts
   this one in front of whatever handler is installed then: on a thread
   with a capture it takes libcdio's errors as ours are taken, everywhere
   else it hands every message on unchanged. */
cdio_log_handler_t cdio_handler_behind = nullptr;

void cdio_in_front (cdio_log_level_t level, const char message[])
{
  if (vcd_log_capture_t *capture = current_capture)
    {
      if (level == CDIO_LOG_ERROR)
        {
          take (capture, message);
          return;
        }
      // Errors have returned above, so quiet drops only what ranks below them. Levels above error
      // always go on to the handler behind.
      if (level < CDIO_LOG_ERROR && (capture->flags & VCD_LOG_CAPTURE_QUIET))
        return;
    }
  if (cdio_handler_behind)
    cdio_handler_behind (level, message);
}

void put_cdio_in_front ()
{
  // Once per process: a second installation would get cdio_in_front back as the handler behind it,
  // and the function would then call itself without end.
  static std::once_flag once;
  std::call_once (once, [] { cdio_handler_behind = cdio_log_set_handler (cdio_in_front); });
}

} // namespace

namespace vcderror {

// Records the failure both in this object and as the thread's last one. The result is always
// false, so a function returning bool can fail with a single return statement.
bool Record::fail (vcd_error_t failure, const std::string &why)
{
  code = failure;
  text = why;
  return fail_last (failure, why);
}

bool fail_last (vcd_error_t failure, const std::string &why)
{
  last_code = failure;
  last_text = why;
  return false;
}

vcd_error_t from_errno (int err)
{
  switch (err)
    {
    case 0:
      return VCD_ERROR_NONE;
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
      return VCD_ERROR_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return VCD_ERROR_ACCESS;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return VCD_ERROR_NO_SPACE;
    case ENOMEM:
      return VCD_ERROR_NO_MEMORY;
    case EEXIST:
      return VCD_ERROR_REFUSED;
    case EISDIR:
    case ELOOP:
    case ENAMETOOLONG:
    case EINVAL:
      return VCD_ERROR_INVALID_ARGUMENT;
    case ECANCELED:
      return VCD_ERROR_CANCELLED;
    // On Linux EOPNOTSUPP has the same value, so it lands here too and cannot have a case label of
    // its own.
    case ENOTSUP:
      return VCD_ERROR_UNSUPPORTED;
    default:
      return VCD_ERROR_IO;
    }
}

// True means the message has been dealt with, either taken as an error or dropped as quiet. False
// leaves it to the caller, as happens without a capture or for levels above error.
bool captured (vcd_log_level level, const char *format, va_list args)
{
  vcd_log_capture_t *capture = current_capture;
  if (!capture)
    return false;
  if (level == VCD_LOG_ERROR)
    {
      char text[sizeof capture->text] = { 0 };
      va_list copy;
      // Formatting uses a copy, so the caller's args stay unread.
      va_copy (copy, args);
      vsnprintf (text, CAPTURE_TEXT_LIMIT, format, copy);
      va_end (copy);
      take (capture, text);
      return true;
    }
  return level < VCD_LOG_ERROR && (capture->flags & VCD_LOG_CAPTURE_QUIET);
}

} // namespace vcderror

const char *vcd_error_name (vcd_error_t code)
{
  switch (code)
    {
    case VCD_ERROR_NONE:
      return "no error";
    case VCD_ERROR_INVALID_ARGUMENT:
      return "invalid argument";
    case VCD_ERROR_NOT_FOUND:
      return "not found";
    case VCD_ERROR_ACCESS:
      return "permission denied";
    case VCD_ERROR_IO:
      return "input/output error";
    case VCD_ERROR_FORMAT:
      return "not in the expected format";
    case VCD_ERROR_DAMAGED:
      return "damaged";
    case VCD_ERROR_NO_SPACE:
      return "no space left";
    case VCD_ERROR_CANCELLED:
      return "cancelled";
    case VCD_ERROR_UNSUPPORTED:
      return "unsupported";
    case VCD_ERROR_REFUSED:
      return "refused";
    case VCD_ERROR_NO_MEMORY:
      return "out of memory";
    case VCD_ERROR_INTERNAL:
      return "internal error";
    }
  // Reached by values that none of the cases name. Every result is constant text, not to be freed.
  return "unknown error";
}

vcd_error_t vcd_last_error_code (void) { return last_code; }

// The pointer leads into the thread's own string, so it holds only until the next failure recorded
// on this thread.
const char *vcd_last_error_text (void) { return last_text.c_str (); }

void vcd_log_capture_begin (vcd_log_capture_t *capture, unsigned flags)
{
  if (!capture)
    return;
  put_cdio_in_front ();
  // Wipes the record, outer link included, so a capture that is still open must not be begun
  // again: it would become its own outer and the chain would never end.
  std::memset (capture, 0, sizeof *capture);
  capture->flags = flags;
  capture->outer = current_capture;
  current_capture = capture;
}

// Must run on the thread that began the capture, since the chain is per thread. The error count
// and text stay in the record for the caller to read.
void vcd_log_capture_end (vcd_log_capture_t *capture)
{
  if (!capture)
    return;
  /* innermost first; one ended out of order is taken out of the chain */
  if (current_capture == capture)
    current_capture = static_cast<vcd_log_capture_t *> (capture->outer);
  else
    for (vcd_log_capture_t *c = current_capture; c; c = static_cast<vcd_log_capture_t *> (c->outer))
      if (c->outer == capture)
        {
          // With C inside B inside A, ending B first links C straight to A, and C stays the
          // current capture.
          c->outer = capture->outer;
          break;
        }
  capture->outer = nullptr;
}
