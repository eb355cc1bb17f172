/* The authoring run's hold on the library's messages: the first error of
   a step becomes the step's problem instead of a line of its own. */
#ifndef STRAND_FRONTEND_CAPTURE_H
#define STRAND_FRONTEND_CAPTURE_H

#include <cctype>
#include <string>

#include <strand/logging.h>
#include <strand/vcd_error.h>

#include "frontend.h"

namespace fe {

/* While alive, the library's first error (or failed assertion) on this
   thread is kept instead of reaching the installed handler; everything
   else goes on to that handler, except after an error (its echoes) and
   while muted.  It listens through a handler of the thread alone, so the
   process's handler stays as it is.  One made while another is alive (a
   step of a larger one) shares its error and hands the thread back to it. */
class Capture {
public:
  explicit Capture (bool muted = false) : was_muted_ (muted_), outer_ (depth_++ == 0)
  {
    muted_ = muted_ || muted;
    if (outer_)
      {
        first_.clear ();
        previous_ = vcd_log_install_thread_handler (handler);
      }
  }
  ~Capture ()
  {
    if (outer_)
      vcd_log_install_thread_handler (previous_);
    muted_ = was_muted_;
    depth_--;
  }
  Capture (const Capture &) = delete;
  Capture &operator= (const Capture &) = delete;

  /* While passing, every message goes on to the handler as if no capture
     were alive (a conversion's own messages, for instance). */
  static void pass (bool on) { passing_ = on; }
  static bool failed () { return !first_.empty (); }
  static const std::string &error () { return first_; }

private:
  /* what the thread had before: its own handler, or the process's */
  static void pass_on (vcd_log_level level, const char message[])
  {
    if (vcd_log_handler next = previous_ ? previous_ : vcd_log_get_handler ())
      next (level, message);
  }

  static void handler (vcd_log_level level, const char message[])
  {
    if (passing_)
      {
        pass_on (level, message);
        return;
      }
    if (level >= VCD_LOG_ERROR)
      {
        if (first_.empty ())
          {
            first_ = level == VCD_LOG_ERROR ? message : std::string ("internal error: ") + message;
            /* some library messages end in blanks or a newline */
            while (!first_.empty () && isspace (static_cast<unsigned char> (first_.back ())))
              first_.pop_back ();
            if (first_.empty ())
              first_ = "failed without saying why";
          }
        return;
      }
    if (level == VCD_LOG_WARN && first_.empty ())
      {
        bool refusal = false;
        std::string text = explain_warning (message, &refusal);
        if (refusal)
          {
            first_ = text; /* a stream no disc type takes */
            return;
          }
      }
    if (!muted_ && first_.empty ())
      pass_on (level, message);
  }

  static inline vcd_log_handler previous_ = nullptr;
  static inline std::string first_;
  static inline bool muted_ = false, passing_ = false;
  static inline unsigned depth_ = 0;
  const bool was_muted_, outer_;
};

} // namespace fe

#endif
