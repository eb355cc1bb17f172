/* What every front end (orvalen, marlo, tennick) shares: one way to report,
   to show progress, to read options and to write output files.

   A program's main typically reads:

     int main (int argc, char *argv[]) {
       fe::init ("orvalen");              // name + returning log handler
       ... fe::getopt (argc, argv, ...) ...
       fe::StagedOutput out;
       std::string tmp = out.stage ("videocd.bin");
       ... library calls ...
       if (fe::log_failed ()) return fe::fail_logged ();   // one line, 1
       if (!out.commit ()) return fe::fail_logged ();
       return 0;
     }

   Everything here is single-threaded, like the library. */
#ifndef STRAND_FRONTEND_H
#define STRAND_FRONTEND_H

#include <getopt.h>
#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>
#include <vector>

namespace fe {

/* ---- Program name and log handler ---------------------------------------

   init() records the program name and installs a log handler that returns:
   - debug messages are shown as "PROG: debug: ..." at verbosity 2 or more,
   - info messages as "PROG: ..." at verbosity 1 or more,
   - warnings as "PROG: warning: ..." (unless muted, or after an error:
     then they are its consequences),
   - errors and failed assertions are not shown but remembered (the first
     one's text), so the command can end with one line after cleaning up.
   Messages go to standard error and never break a progress bar.  libcdio's
   own log is shown the same way. */
void init (const char *program_name);

/* Library warnings as the log handler shows them: known causes said
   plainly with what to do (DVD audio in a stream: "AC-3 audio is not
   allowed on a Video CD: ..."; ISO 9660 character errors with the
   characters allowed).  `refusal' is set for those that make a stream
   unusable: they end the command like an error.  Of warnings about one
   cause that follow each other (the same text but for its numbers) the
   first is shown, the rest counted in one line ("29 more like it") when
   another message comes or at flush_warnings(), which also runs at exit. */
std::string explain_warning (const char *message, bool *refusal);
void flush_warnings ();
const char *program_name ();

/* 0 (default): warnings only; 1: also info; 2: also debug. */
void set_verbosity (int level);

/* While muted, info and warnings are dropped (errors are still
   remembered); for library chatter a user has no use for, such as the
   start-up banner of vcd_obj_new. */
void set_muted (bool muted);

/* Warnings that contain one of these texts count as errors: library
   warnings that a command takes as a refusal. */
void set_fatal_warnings (std::vector<std::string> texts);

/* An error or assertion was logged since init() or log_clear(). */
bool log_failed ();
/* The first such message ("" when none); assertions read
   "internal error: ...". */
const std::string &log_error ();
void log_clear ();

/* Prints "PROG: TEXT" on standard error and gives 1, the exit status. */
int fail (const char *format, ...) __attribute__ ((format (printf, 1, 2)));
/* The same with the remembered error: "PROG: CONTEXT: ERROR" (without
   CONTEXT when NULL; "failed without saying why" when none was logged).
   Gives 1. */
int fail_logged (const char *context = nullptr);

/* ---- Options ------------------------------------------------------------ */

/* getopt_long with the program's own one-line messages: an unknown option
   or a missing argument prints "PROG: ... (see 'PROG --help')" and gives
   '?' (the caller then exits with 1).  Needs no ':' in `shortopts'. */
int getopt (int argc, char *const argv[], const char *shortopts, const struct option *longopts);

/* "PROG: TEXT (see 'PROG --help')"; gives 1. */
int usage_error (const char *format, ...) __attribute__ ((format (printf, 1, 2)));

/* Prints the library's full version text with the program's name on
   standard output; gives 0. */
int print_version ();

/* A text from a disc (an album id, a file name) made safe to print on a
   terminal: control characters and bytes outside ASCII as \xNN, a
   backslash doubled; printable ASCII stays as it is. */
std::string terminal_safe (const std::string &text);

/* Argument parsers.  `what' names the option in the error line, e.g.
   "--entry"; on a bad value they print "PROG: invalid --entry 'x': ..."
   and give false, leaving the outputs alone. */

/* Decimal digits only, within [min, max]. */
bool parse_uint (const char *what, const char *text, unsigned long min, unsigned long max,
                 unsigned long *value);
/* A finite decimal number of seconds, 0 or more. */
bool parse_seconds (const char *what, const char *text, double *seconds);
/* "TRACK:SECONDS": a track number within [min_track, max_track] and
   seconds as above. */
bool parse_track_time (const char *what, const char *text, unsigned min_track, unsigned max_track,
                       unsigned *track, double *seconds);
/* "LEFT<sep>RIGHT" split at the first `sep'; both parts non-empty. */
bool parse_pair (const char *what, const char *text, char sep, std::string *left,
                 std::string *right);

/* ---- Names, dates and bounds --------------------------------------------

   The decisions every program makes the same way about what a user names. */

/* An image NAME (NAME.bin and NAME.cue are written): "" or why it names no
   file: empty, ending in '/', "." or "..", or an existing directory. */
std::string output_name_problem (const std::string &name);

/* The problem of an input file before it is opened: "" when it is a
   regular file of at most 2 GiB (the byte streams count in 32 bits); else
   the reason ("No such file or directory", "Is a directory", "not a
   regular file (a FIFO)", ...).  With `devices', a block device (a disc
   drive) is accepted as well. */
std::string input_problem (const std::string &path, bool devices = false);

/* "YYYY-MM-DDTHH:MM:SSZ" (UTC, 1970 to 9999) as seconds since 1970; false
   for anything else, a day that does not exist (2024-02-31) included. */
bool parse_utc_time (const std::string &text, int64_t *seconds);

/* A bounded reading of a description (an XML file): at most `max_bytes'
   and a regular file (a FIFO would block).  "" or the problem, as
   "PATH: ...". */
std::string read_bounded_file (const std::string &path, size_t max_bytes, std::string *text);

/* The line of the first start tag of `text' with more than `max'
   attributes, 0 when none: checked before an XML parser, whose duplicate
   attribute check takes time quadratic in their number. */
int crowded_tag_line (const std::string &text, unsigned max);

/* ---- Progress ----------------------------------------------------------- */

enum class ProgressStyle {
  none, /* --quiet */
  bar,  /* a bar redrawn in place: standard error is a terminal */
  lines /* a plain line every few seconds: a log file or a pipe */
};

/* bar when standard error is a terminal, lines otherwise, none when quiet. */
ProgressStyle progress_style (bool quiet);

/* One progress display for a job of `total' units of `unit_bytes' bytes
   (sectors of 2352 bytes, for instance).  The clock gives seconds; tests
   pass their own, with their own output. */
class Progress {
public:
  Progress (const char *label, uint64_t total, unsigned unit_bytes, ProgressStyle style,
            FILE *out = stderr, std::function<double ()> clock = {});
  ~Progress ();
  Progress (const Progress &) = delete;
  Progress &operator= (const Progress &) = delete;

  /* `done' units so far; draws when due (10 times a second for a bar, every
     5 seconds for lines). */
  void update (uint64_t done);
  /* Draws the final state and ends the line; no-op the second time. */
  void finish ();
  /* Erases a drawn bar so that a message can be printed (the next update
     draws it again); done by the log handler. */
  void clear ();

private:
  void draw (double now);
  std::string label_;
  uint64_t total_, done_ = 0;
  unsigned unit_bytes_;
  ProgressStyle style_;
  FILE *out_;
  std::function<double ()> clock_;
  double start_, last_draw_ = -1e9;
  size_t drawn_width_ = 0;
  bool drawn_ = false, finished_ = false;
};

/* The text of one progress line, e.g.
   "[#####.....]  50%  1200/2400 sectors  3.5 MB/s  0:02 left" (bar) or
   "50% (1200/2400 sectors, 3.5 MB/s, 0:02 left)" (no bar).  Rate and time
   left are left out until a little time has passed. */
std::string progress_text (uint64_t done, uint64_t total, unsigned unit_bytes, double elapsed,
                           bool with_bar);

/* ---- Output files -------------------------------------------------------

   A file of the program's own (a temporary) that SIGINT, SIGTERM and
   SIGHUP remove, as they remove staged files; keep_on_signal forgets it
   again (once it is removed or kept). */
void remove_on_signal (const std::string &path);
void keep_on_signal (const std::string &path);

/* Files are written in a staging directory created beside their final
   place and moved there by commit(); whatever is not committed (an error,
   an early return, SIGINT/SIGTERM/SIGHUP) is removed.  A file keeps its
   own name in the staging directory, so files naming each other by
   relative names (a cue sheet and its bin) stay valid. */
class StagedOutput {
public:
  StagedOutput ();
  ~StagedOutput (); /* discard() unless committed */
  StagedOutput (const StagedOutput &) = delete;
  StagedOutput &operator= (const StagedOutput &) = delete;

  /* The path to write instead of `final_path'; "" after logging an error
     (the directory is not writable, the path names a directory, or
     anything else that is not a regular file: a symbolic link, a FIFO, a
     device is never replaced). */
  std::string stage (const std::string &final_path);
  /* A scratch file NAME in the staging directory beside `beside' (a path
     as stage() takes), removed by commit() and discard() alike, never
     moved: a spool of standard input, for instance.  "" after logging an
     error. */
  std::string temporary (const std::string &beside, const std::string &name);
  /* Moves every staged file to its final path (replacing what is there)
     and removes the staging directories.  False after logging an error; the
     files not yet moved are then removed. */
  bool commit ();
  /* Removes the staged files and directories. */
  void discard ();
  /* `text' with every staged path replaced by its final path; errors
     remembered by the log handler are shown that way, so users read the
     names they asked for. */
  std::string final_names (std::string text) const;

private:
  struct Entry {
    std::string staged, final_path;
    bool temporary = false;
  };
  std::vector<Entry> files_;
  std::vector<std::string> dirs_; /* staging directories, one per parent */
  std::vector<std::string> parents_;
};

/* One run at a time writes an image NAME: an advisory lock (flock) on
   .NAME.strand-lock beside it, held from before the first file is staged
   until the end, when the file goes (one left by a killed run is removed
   by the next run that stages there).  A second run on the same NAME is refused
   at once with one line instead of committing a bin of one run beside a
   cue of the other. */
class NameLock {
public:
  NameLock () = default;
  ~NameLock (); /* release () */
  NameLock (const NameLock &) = delete;
  NameLock &operator= (const NameLock &) = delete;

  /* "" once the lock is held, else the problem ("NAME is being written by
     another run (process 123)", or why the lock file cannot be made). */
  std::string acquire (const std::string &name);
  void release ();

private:
  std::string path_;
  int fd_ = -1;
};

} // namespace fe

#endif
