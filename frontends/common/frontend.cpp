/* The front ends' shared helpers; see frontend.h. */
#include "frontend.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <utility>

#include <cdio/logging.h>

#include <strand/logging.h>
#include <strand/outputs.h>
#include <strand/vcd.h>

namespace fe {

namespace {

std::string g_name = "strand";
int g_verbosity = 0;
bool g_muted = false;
std::vector<std::string> g_fatal_warnings;
bool g_failed = false;
std::string g_error;
Progress *g_progress = nullptr; /* the one being drawn, erased before messages */

void install_cleanup_handlers ();

/* Library texts sometimes end in a newline; our lines add their own. */
std::string trimmed (const char *text)
{
  std::string s = text ? text : "";
  while (!s.empty () && (s.back () == '\n' || s.back () == '\r'))
    s.pop_back ();
  return s;
}

void show_now (const char *prefix, const std::string &message)
{
  if (g_progress)
    g_progress->clear ();
  fprintf (stderr, "%s: %s%s\n", g_name.c_str (), prefix, message.c_str ());
  fflush (stderr);
}

/* Repeated warnings about one cause (the same text but for its numbers):
   the first is shown, the others counted and said in one line ("N more
   like it") when another message comes, or at the end. */
struct HeldWarning {
  std::string key, text;
  unsigned count = 0;
} g_held;

std::string warning_key (const std::string &text)
{
  std::string key;
  for (size_t i = 0; i < text.size ();)
    {
      size_t j = i;
      if (text.compare (i, 2, "0x") == 0 && i + 2 < text.size ()
          && isxdigit ((unsigned char) text[i + 2]))
        for (j = i + 2; j < text.size () && isxdigit ((unsigned char) text[j]); j++)
          ;
      else
        while (j < text.size () && isdigit ((unsigned char) text[j]))
          j++;
      if (j > i)
        {
          key += '#';
          i = j;
        }
      else
        key += text[i++];
    }
  return key;
}

void show_held ()
{
  const unsigned more = g_held.count > 1 ? g_held.count - 1 : 0;
  g_held = HeldWarning ();
  if (more)
    show_now ("warning: ", std::to_string (more) + " more like it");
}

void show (const char *prefix, const char *message)
{
  show_held ();
  show_now (prefix, trimmed (message));
}

void hold_warning (const std::string &text)
{
  std::string key = warning_key (text);
  if (g_held.count && key == g_held.key)
    {
      g_held.count++;
      return;
    }
  show_held ();
  g_held.key = key;
  g_held.text = text;
  g_held.count = 1;
  show_now ("warning: ", text);
}

std::vector<const StagedOutput *> g_staged; /* alive, for naming files in errors */

void remember (const std::string &message)
{
  if (!g_failed)
    {
      g_error = message;
      for (const StagedOutput *out : g_staged)
        g_error = out->final_names (g_error);
    }
  g_failed = true;
}

/* Returns for every level, errors included: the program decides how to
   end, after it has cleaned up. */
void log_handler (vcd_log_level level, const char message[])
{
  switch (level)
    {
    case VCD_LOG_DEBUG:
      if (g_verbosity >= 2 && !g_muted)
        show ("debug: ", message);
      break;
    case VCD_LOG_INFO:
      if (g_verbosity >= 1 && !g_muted)
        show ("", message);
      break;
    case VCD_LOG_WARN:
      for (const std::string &text : g_fatal_warnings)
        if (strstr (message, text.c_str ()))
          {
            remember (trimmed (message));
            return;
          }
      /* After an error, warnings are mostly its echoes ("stream too
         short" for a stream that could not be read): the error line says
         it better. */
      if (!g_muted && !g_failed)
        {
          bool refusal = false;
          std::string text = explain_warning (message, &refusal);
          if (refusal)
            remember (text);
          else
            hold_warning (text);
        }
      break;
    case VCD_LOG_ERROR:
      remember (trimmed (message));
      break;
    default: /* assertions, and levels that should not exist */
      remember ("internal error: " + trimmed (message));
      break;
    }
}

/* libcdio has its own log (ISO 9660 name checks, image access); its levels
   are numbered like ours, and its messages are shown the same way. */
void cdio_handler (cdio_log_level_t level, const char message[])
{
  log_handler ((vcd_log_level) level, message);
}

std::string vformat (const char *format, va_list args)
{
  char buf[1024];
  vsnprintf (buf, sizeof buf, format, args);
  return buf;
}

} // namespace

std::string explain_warning (const char *message, bool *refusal)
{
  std::string text = trimmed (message);
  *refusal = false;
  /* private stream 1 carries DVD audio: the sub-stream id names its kind */
  unsigned id = 0;
  if (sscanf (text.c_str (), "unknown private_data_id for private stream 1 seen (0x%x)", &id) == 1)
    {
      const char *kind = id >= 0x80 && id <= 0x87   ? "AC-3"
                         : id >= 0x88 && id <= 0x8f ? "DTS"
                         : id >= 0xa0 && id <= 0xa7 ? "LPCM"
                                                    : nullptr;
      if (kind)
        {
          *refusal = true;
          return std::string (kind)
                 + " audio is not allowed on a Video CD: convert the audio to MPEG-1 layer II,"
                   " e.g. ffmpeg -i IN -target ntsc-vcd OUT.mpg (or pal-vcd, ntsc-svcd, pal-svcd)";
        }
      return text;
    }
  if (text.find ("fails d-character constraint") != std::string::npos)
    return text + ": an ISO 9660 name allows only A-Z, 0-9 and _ (no spaces)";
  if (text.find ("fails a-character constraint") != std::string::npos)
    return text + ": allowed are A-Z, 0-9, space and !\"%&'()*+,-./:;<=>?_";
  return text;
}

void flush_warnings () { show_held (); }

/* A program that ends with 0 has written all of its standard output: a
   help text or a listing sent to a full disk or a closed pipe is an error
   (exit 1), not a success.  A program that already failed has said why. */
void check_output_at_exit (int status, void *)
{
  if (status != 0)
    return;
  errno = 0;
  const bool flushed = fflush (stdout) == 0;
  const int error = flushed ? 0 : errno;
  if (!flushed || ferror (stdout))
    {
      fprintf (stderr, "%s: cannot write to standard output%s%s\n", g_name.c_str (),
               error ? ": " : "", error ? strerror (error) : "");
      fflush (stderr);
      _exit (1);
    }
}

void init (const char *program_name)
{
  g_name = program_name;
  static bool flush_at_exit = false;
  if (!flush_at_exit)
    {
      /* Handlers run in the reverse order: held warnings first, then the
         check of standard output. */
      on_exit (check_output_at_exit, nullptr);
      atexit (flush_warnings);
    }
  flush_at_exit = true;
  /* From the start: the library registers temporaries of its own. */
  install_cleanup_handlers ();
  vcd_log_install_handler (log_handler);
  cdio_log_set_handler (cdio_handler);
}

const char *program_name () { return g_name.c_str (); }
void set_verbosity (int level) { g_verbosity = level; }
void set_muted (bool muted) { g_muted = muted; }
void set_fatal_warnings (std::vector<std::string> texts) { g_fatal_warnings = std::move (texts); }
bool log_failed () { return g_failed; }
const std::string &log_error () { return g_error; }

void log_clear ()
{
  g_failed = false;
  g_error.clear ();
}

int fail (const char *format, ...)
{
  va_list args;
  va_start (args, format);
  std::string text = vformat (format, args);
  va_end (args);
  show_held ();
  if (g_progress)
    g_progress->clear ();
  fprintf (stderr, "%s: %s\n", g_name.c_str (), text.c_str ());
  return 1;
}

int fail_logged (const char *context)
{
  const char *error = g_failed ? g_error.c_str () : "failed without saying why";
  if (context)
    return fail ("%s: %s", context, error);
  return fail ("%s", error);
}

/* ---- Options ------------------------------------------------------------ */

int usage_error (const char *format, ...)
{
  va_list args;
  va_start (args, format);
  std::string text = vformat (format, args);
  va_end (args);
  return fail ("%s (see '%s --help')", text.c_str (), g_name.c_str ());
}

namespace {

/* Why getopt_long refused the long option `arg' ("--name[=value]"). */
std::string long_option_problem (const char *arg, const struct option *longopts)
{
  std::string word = arg + 2;
  size_t eq = word.find ('=');
  std::string name = word.substr (0, eq);
  int prefix_matches = 0;
  const struct option *match = nullptr;
  for (const struct option *o = longopts; o && o->name; o++)
    {
      if (name == o->name)
        {
          match = o;
          prefix_matches = 1;
          break;
        }
      if (!name.empty () && strncmp (o->name, name.c_str (), name.size ()) == 0)
        {
          match = o;
          prefix_matches++;
        }
    }
  if (prefix_matches > 1)
    return "option '--" + name + "' is ambiguous";
  if (!match)
    return "unrecognized option '--" + name + "'";
  if (match->has_arg == no_argument && eq != std::string::npos)
    return "option '--" + std::string (match->name) + "' takes no value";
  return "option '--" + std::string (match->name) + "' needs a value";
}

} // namespace

int getopt (int argc, char *const argv[], const char *shortopts, const struct option *longopts)
{
  opterr = 0;
  int c = getopt_long (argc, argv, shortopts, longopts, nullptr);
  if (c != '?')
    return c;
  /* getopt_long leaves in optopt the short option, or the value of a long
     option given with a value it takes none of or without the one it needs,
     or 0 for an unknown long option. */
  const char *arg = optind > 0 && optind <= argc ? argv[optind - 1] : nullptr;
  bool long_form = arg && strncmp (arg, "--", 2) == 0 && arg[2] != '\0';
  if (long_form && optopt != 0)
    {
      std::string name = std::string (arg + 2).substr (0, std::string (arg + 2).find ('='));
      long_form = false;
      for (const struct option *o = longopts; o && o->name; o++)
        if (o->val == optopt && strncmp (o->name, name.c_str (), name.size ()) == 0)
          long_form = true;
    }
  if (long_form)
    usage_error ("%s", long_option_problem (arg, longopts).c_str ());
  else if (optopt != 0 && strchr (shortopts, optopt))
    usage_error ("option '-%c' needs a value", optopt);
  else if (optopt > ' ' && optopt < 127)
    usage_error ("unrecognized option '-%c'", optopt);
  else
    usage_error ("unrecognized option");
  return '?';
}

int print_version ()
{
  /* The text holds one "%s" for the program's name; anything else in it is
     printed as it stands. */
  std::string text = vcd_version_text (true);
  size_t at = text.find ("%s");
  if (at != std::string::npos)
    text.replace (at, 2, g_name);
  fputs (text.c_str (), stdout);
  if (text.empty () || text.back () != '\n')
    fputc ('\n', stdout);
  return 0;
}

std::string terminal_safe (const std::string &text)
{
  std::string out;
  for (unsigned char c : text)
    {
      if (c == '\\')
        out += "\\\\";
      else if (c < 0x20 || c >= 0x7F)
        {
          char esc[8];
          snprintf (esc, sizeof esc, "\\x%02X", c);
          out += esc;
        }
      else
        out += char (c);
    }
  return out;
}

bool parse_uint (const char *what, const char *text, unsigned long min, unsigned long max,
                 unsigned long *value)
{
  bool ok = text && *text;
  for (const char *p = text; ok && *p; p++)
    ok = *p >= '0' && *p <= '9';
  unsigned long v = 0;
  if (ok)
    {
      errno = 0;
      v = strtoul (text, nullptr, 10);
      ok = errno == 0 && v >= min && v <= max;
    }
  if (!ok)
    {
      usage_error ("invalid %s '%s': expected a whole number from %lu to %lu", what,
                   text ? text : "", min, max);
      return false;
    }
  *value = v;
  return true;
}

namespace {

bool seconds_value (const char *text, double *seconds)
{
  if (!text || !((*text >= '0' && *text <= '9') || *text == '.') || strpbrk (text, "xXpP"))
    return false;
  char *end = nullptr;
  errno = 0;
  double v = strtod (text, &end);
  if (errno != 0 || *end != '\0' || !std::isfinite (v) || v < 0)
    return false;
  *seconds = v;
  return true;
}

} // namespace

bool parse_seconds (const char *what, const char *text, double *seconds)
{
  double v;
  if (!seconds_value (text, &v))
    {
      usage_error ("invalid %s '%s': expected a number of seconds", what, text ? text : "");
      return false;
    }
  *seconds = v;
  return true;
}

bool parse_track_time (const char *what, const char *text, unsigned min_track, unsigned max_track,
                       unsigned *track, double *seconds)
{
  const char *colon = text ? strchr (text, ':') : nullptr;
  std::string number = colon ? std::string (text, colon) : "";
  bool ok = colon && !number.empty ()
            && number.find_first_not_of ("0123456789") == std::string::npos;
  unsigned long t = 0;
  double s = 0;
  if (ok)
    {
      errno = 0;
      t = strtoul (number.c_str (), nullptr, 10);
      ok = errno == 0 && t >= min_track && t <= max_track && seconds_value (colon + 1, &s);
    }
  if (!ok)
    {
      usage_error ("invalid %s '%s': expected TRACK:SECONDS with TRACK from %u to %u", what,
                   text ? text : "", min_track, max_track);
      return false;
    }
  *track = (unsigned) t;
  *seconds = s;
  return true;
}

bool parse_pair (const char *what, const char *text, char sep, std::string *left,
                 std::string *right)
{
  const char *at = text ? strchr (text, sep) : nullptr;
  if (!at || at == text || at[1] == '\0')
    {
      usage_error ("invalid %s '%s': expected two parts around '%c'", what, text ? text : "", sep);
      return false;
    }
  *left = std::string (text, at);
  *right = at + 1;
  return true;
}

/* ---- Names, dates and bounds ---------------------------------------------- */

std::string output_name_problem (const std::string &name)
{
  if (name.empty ())
    return "is empty";
  if (name.back () == '/')
    return "ends in '/'";
  size_t slash = name.find_last_of ('/');
  std::string base = slash == std::string::npos ? name : name.substr (slash + 1);
  struct stat st;
  if (base == "." || base == ".." || (stat (name.c_str (), &st) == 0 && S_ISDIR (st.st_mode)))
    return "is a directory";
  return "";
}

std::string input_problem (const std::string &path, bool devices)
{
  struct stat st;
  if (path.empty ())
    return strerror (ENOENT);
  if (stat (path.c_str (), &st) != 0)
    return strerror (errno);
  if (S_ISDIR (st.st_mode))
    return strerror (EISDIR);
  if (S_ISBLK (st.st_mode) && devices)
    return "";
  if (!S_ISREG (st.st_mode))
    return std::string ("not a regular file (")
           + (S_ISFIFO (st.st_mode)   ? "a FIFO"
              : S_ISCHR (st.st_mode)  ? "a character device"
              : S_ISBLK (st.st_mode)  ? "a block device"
              : S_ISSOCK (st.st_mode) ? "a socket"
                                      : "of another kind")
           + ")";
  if (st.st_size > (long long) INT32_MAX /* the byte streams count in 32 bits */)
    return "larger than 2 GiB, more than a disc holds";
  return "";
}

bool parse_utc_time (const std::string &text, int64_t *seconds)
{
  /* exactly YYYY-MM-DDTHH:MM:SSZ, digits where digits belong */
  static const char form[] = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size () != sizeof form - 1)
    return false;
  for (size_t i = 0; i < text.size (); i++)
    if (form[i] == 'd' ? !isdigit ((unsigned char) text[i]) : text[i] != form[i])
      return false;
  auto num = [&] (size_t at, size_t len) { return atoi (text.substr (at, len).c_str ()); };
  int y = num (0, 4), mo = num (5, 2), d = num (8, 2), h = num (11, 2), mi = num (14, 2),
      s = num (17, 2);
  static const int days[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (y < 1970 || mo < 1 || mo > 12 || d < 1 || d > days[mo - 1] + (mo == 2 && leap) || h > 23
      || mi > 59 || s > 59)
    return false;
  /* days from 1970-01-01 to the date (civil calendar) */
  int64_t yy = y - (mo <= 2);
  int64_t era = yy / 400;
  int64_t yoe = yy - era * 400;
  int64_t doy = (153 * (mo + (mo > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t day = era * 146097 + doe - 719468;
  *seconds = day * 86400 + h * 3600 + mi * 60 + s;
  return true;
}

std::string read_bounded_file (const std::string &path, size_t max_bytes, std::string *text)
{
  struct stat st;
  if (stat (path.c_str (), &st) != 0)
    return path + ": cannot open: " + strerror (errno);
  if (S_ISDIR (st.st_mode))
    return path + ": cannot open: " + strerror (EISDIR);
  if (!S_ISREG (st.st_mode))
    return path + ": cannot open: not a regular file";
  FILE *f = fopen (path.c_str (), "rb");
  if (!f)
    return path + ": cannot open: " + strerror (errno);
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = fread (buf, 1, sizeof buf, f)) > 0)
    {
      out.append (buf, n);
      if (out.size () > max_bytes)
        break;
    }
  bool bad = ferror (f);
  int saved = errno;
  fclose (f);
  if (bad)
    return path + ": cannot read: " + strerror (saved);
  *text = std::move (out);
  return "";
}

int crowded_tag_line (const std::string &text, unsigned max)
{
  int line = 1;
  size_t n = text.size ();
  for (size_t i = 0; i < n; i++)
    {
      if (text[i] == '\n')
        line++;
      if (text[i] != '<')
        continue;
      /* markup that holds no attributes: skipped whole */
      for (const auto &pair : { std::pair<const char *, const char *> { "<!--", "-->" },
                                { "<![CDATA[", "]]>" },
                                { "<?", "?>" } })
        if (text.compare (i, strlen (pair.first), pair.first) == 0)
          {
            size_t end = text.find (pair.second, i);
            end = end == std::string::npos ? n : end;
            line += (int) std::count (text.begin () + (long) i, text.begin () + (long) end, '\n');
            i = end;
            break;
          }
      if (i >= n || text[i] != '<' || i + 1 >= n
          || !(isalpha ((unsigned char) text[i + 1]) || text[i + 1] == '_'))
        continue;
      /* a start tag: '=' outside quotes, up to its '>' */
      int tag_line = line;
      unsigned count = 0;
      char quote = 0;
      for (i++; i < n && (quote || text[i] != '>'); i++)
        {
          if (text[i] == '\n')
            line++;
          if (quote)
            quote = text[i] == quote ? 0 : quote;
          else if (text[i] == '"' || text[i] == '\'')
            quote = text[i];
          else if (text[i] == '=' && ++count > max)
            return tag_line;
        }
    }
  return 0;
}

/* ---- Progress ----------------------------------------------------------- */

ProgressStyle progress_style (bool quiet)
{
  if (quiet)
    return ProgressStyle::none;
  return isatty (STDERR_FILENO) ? ProgressStyle::bar : ProgressStyle::lines;
}

namespace {

constexpr double MIB = 1024.0 * 1024.0;
constexpr int BAR_WIDTH = 20;
constexpr double BAR_INTERVAL = 0.1;  /* seconds between redraws */
constexpr double LINE_INTERVAL = 5.0; /* seconds between plain lines */
constexpr double RATE_AFTER = 0.5;    /* no rate before this many seconds */

double steady_seconds ()
{
  using namespace std::chrono;
  return duration<double> (steady_clock::now ().time_since_epoch ()).count ();
}

std::string clock_text (double seconds)
{
  long s = seconds < 0 ? 0 : seconds > 359999 ? 359999 : (long) std::lround (seconds);
  char buf[32];
  if (s >= 3600)
    snprintf (buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    snprintf (buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

} // namespace

std::string progress_text (uint64_t done, uint64_t total, unsigned unit_bytes, double elapsed,
                           bool with_bar)
{
  if (done > total)
    done = total;
  unsigned percent = total ? (unsigned) (done * 100 / total) : 100;
  char buf[160];
  std::string text;
  if (with_bar)
    {
      int filled = total ? (int) (done * BAR_WIDTH / total) : BAR_WIDTH;
      text = "[" + std::string (filled, '#') + std::string (BAR_WIDTH - filled, '.') + "] ";
    }
  snprintf (buf, sizeof buf, "%3u%%", percent);
  text += with_bar ? buf : std::to_string (percent) + "%";
  std::vector<std::string> parts;
  snprintf (buf, sizeof buf, "%llu/%llu sectors", (unsigned long long) done,
            (unsigned long long) total);
  parts.push_back (buf);
  if (elapsed >= RATE_AFTER && done > 0)
    {
      snprintf (buf, sizeof buf, "%.1f MB/s", done * (double) unit_bytes / MIB / elapsed);
      parts.push_back (buf);
      double left = (double) (total - done) * elapsed / (double) done;
      parts.push_back (clock_text (left) + " left");
    }
  if (with_bar)
    {
      for (const std::string &p : parts)
        text += "  " + p;
      return text;
    }
  text += " (";
  for (size_t i = 0; i < parts.size (); i++)
    text += (i ? ", " : "") + parts[i];
  return text + ")";
}

Progress::Progress (const char *label, uint64_t total, unsigned unit_bytes, ProgressStyle style,
                    FILE *out, std::function<double ()> clock)
  : label_ (label), total_ (total), unit_bytes_ (unit_bytes), style_ (style), out_ (out),
    clock_ (clock ? std::move (clock) : std::function<double ()> (steady_seconds))
{
  start_ = clock_ ();
  if (style_ == ProgressStyle::lines)
    last_draw_ = start_; /* the first line after an interval: short jobs stay quiet */
  if (style_ != ProgressStyle::none)
    g_progress = this;
}

Progress::~Progress ()
{
  clear ();
  if (g_progress == this)
    g_progress = nullptr;
}

void Progress::update (uint64_t done)
{
  done_ = done;
  if (style_ == ProgressStyle::none || finished_)
    return;
  double now = clock_ ();
  double interval = style_ == ProgressStyle::bar ? BAR_INTERVAL : LINE_INTERVAL;
  if (now - last_draw_ >= interval)
    draw (now);
}

void Progress::draw (double now)
{
  last_draw_ = now;
  bool bar = style_ == ProgressStyle::bar;
  std::string text = progress_text (done_, total_, unit_bytes_, now - start_, bar);
  if (bar)
    {
      /* Padded to the last line drawn, so a shorter one leaves no tail. */
      std::string line = label_ + ": " + text;
      size_t width = std::max (line.size (), drawn_width_);
      fprintf (out_, "\r%-*s", (int) width, line.c_str ());
      drawn_width_ = line.size ();
      drawn_ = true;
    }
  else
    fprintf (out_, "%s: %s: %s\n", g_name.c_str (), label_.c_str (), text.c_str ());
  fflush (out_);
}

void Progress::finish ()
{
  if (style_ == ProgressStyle::none || finished_)
    return;
  draw (clock_ ());
  if (style_ == ProgressStyle::bar)
    fputc ('\n', out_);
  fflush (out_);
  drawn_ = false;
  finished_ = true;
  if (g_progress == this)
    g_progress = nullptr;
}

void Progress::clear ()
{
  if (style_ != ProgressStyle::bar || !drawn_)
    return;
  fprintf (out_, "\r%*s\r", (int) drawn_width_, "");
  fflush (out_);
  drawn_ = false;
  drawn_width_ = 0;
  last_draw_ = -1e9; /* redraw on the next update */
}

/* ---- Output files ------------------------------------------------------- */

namespace {

/* A signal that ends the program removes its temporaries first: the
   staged files and directories, the library's own (a repaired copy being
   written, a rip's staging directory), the scratch files of conversions;
   one registry for all of them, kept by the library. */
extern "C" void cleanup_on_signal (int sig)
{
  vcd_temp_remove_all ();
  signal (sig, SIG_DFL);
  raise (sig);
}

void install_cleanup_handlers ()
{
  static bool installed = false;
  if (installed)
    return;
  installed = true;
  for (int sig : { SIGINT, SIGTERM, SIGHUP })
    {
      struct sigaction old;
      sigaction (sig, nullptr, &old);
      if (old.sa_handler == SIG_IGN) /* nohup and friends: keep ignoring */
        continue;
      struct sigaction sa = {};
      sa.sa_handler = cleanup_on_signal;
      sigemptyset (&sa.sa_mask);
      sigaction (sig, &sa, nullptr);
    }
}

void cleanup_add (const std::string &path) { vcd_temp_add (path.c_str ()); }
void cleanup_remove (const std::string &path) { vcd_temp_forget (path.c_str ()); }

/* "" when nothing or a regular file stands under `path' (not following a
   symbolic link), else what stands there. */
std::string not_regular (const std::string &path)
{
  const char *problem = vcd_output_problem (path.c_str ());
  return problem ? problem : "";
}

/* NameLock's file beside an image NAME: ".NAME.strand-lock". */
constexpr char LOCK_SUFFIX[] = ".strand-lock";

/* A lock file that no process holds (its run was killed) is removed; one
   held is left alone.  A run that opened it meanwhile finds that it no
   longer stands under its name and makes a new one. */
void remove_unheld_lock (const std::string &path)
{
  const int fd = open (path.c_str (), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return;
  if (flock (fd, LOCK_EX | LOCK_NB) == 0)
    unlink (path.c_str ());
  close (fd);
}

/* Staging directories are named ".PROG-PID-XXXXXX" after the process that
   made them.  One whose process is gone (killed before it could clean up)
   is removed by the next run that stages in the same directory; only
   directories of our programs, owned by this user, are touched. */
std::string staging_prefix ()
{
  return "." + g_name + "-" + std::to_string ((long) getpid ()) + "-";
}

void remove_stale_staging (const std::string &parent)
{
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it (parent.empty () ? "." : parent, ec), end;
  for (; !ec && it != end; it.increment (ec))
    {
      const std::string name = it->path ().filename ().string ();
      const size_t lock_at = name.size () - std::min (name.size (), sizeof LOCK_SUFFIX - 1);
      struct stat lock_st;
      if (name.size () > sizeof LOCK_SUFFIX && name[0] == '.'
          && name.compare (lock_at, std::string::npos, LOCK_SUFFIX) == 0
          && lstat (it->path ().c_str (), &lock_st) == 0 && S_ISREG (lock_st.st_mode)
          && lock_st.st_uid == getuid ())
        {
          remove_unheld_lock (it->path ().string ());
          continue;
        }
      size_t dash = name.find ('-');
      if (name.size () < 2 || name[0] != '.' || dash == std::string::npos)
        continue;
      const std::string program = name.substr (1, dash - 1);
      if (program != "orvalen" && program != "tennick" && program != "marlo")
        continue;
      char *after = nullptr;
      errno = 0;
      long pid = strtol (name.c_str () + dash + 1, &after, 10);
      if (errno || pid <= 0 || !after || *after != '-' || strlen (after + 1) != 6)
        continue;
      struct stat st;
      if (lstat (it->path ().c_str (), &st) != 0 || !S_ISDIR (st.st_mode) || st.st_uid != getuid ())
        continue;
      if (kill ((pid_t) pid, 0) == 0 || errno != ESRCH)
        continue; /* alive, or not ours to ask about */
      std::error_code rm;
      fs::remove_all (it->path (), rm);
    }
  vcd_temp_sweep (parent.c_str ());
}

void split_path (const std::string &path, std::string *parent, std::string *base)
{
  size_t slash = path.find_last_of ('/');
  if (slash == std::string::npos)
    {
      *parent = ".";
      *base = path;
    }
  else
    {
      *parent = slash == 0 ? "/" : path.substr (0, slash);
      *base = path.substr (slash + 1);
    }
}

} // namespace

void remove_on_signal (const std::string &path)
{
  install_cleanup_handlers ();
  cleanup_add (path);
}

void keep_on_signal (const std::string &path) { cleanup_remove (path); }

StagedOutput::StagedOutput () { g_staged.push_back (this); }

StagedOutput::~StagedOutput ()
{
  discard ();
  g_staged.erase (std::find (g_staged.begin (), g_staged.end (), this));
}

std::string StagedOutput::final_names (std::string text) const
{
  for (const Entry &e : files_)
    for (size_t at = text.find (e.staged); at != std::string::npos;
         at = text.find (e.staged, at + e.final_path.size ()))
      text.replace (at, e.staged.size (), e.final_path);
  return text;
}

std::string StagedOutput::stage (const std::string &final_path)
{
  std::string parent, base;
  split_path (final_path, &parent, &base);
  struct stat st;
  if (base.empty () || base == "." || base == ".."
      || (stat (final_path.c_str (), &st) == 0 && S_ISDIR (st.st_mode)))
    {
      vcd_log_error ("cannot write `%s': %s", final_path.c_str (), strerror (EISDIR));
      return "";
    }
  if (std::string kind = not_regular (final_path); !kind.empty ())
    {
      vcd_log_error ("cannot write `%s': %s", final_path.c_str (), kind.c_str ());
      return "";
    }
  for (const Entry &e : files_)
    if (e.final_path == final_path)
      return e.staged;

  size_t d = std::find (parents_.begin (), parents_.end (), parent) - parents_.begin ();
  if (d == parents_.size ())
    {
      remove_stale_staging (parent);
      std::string templ = (parent == "/" ? "" : parent) + "/" + staging_prefix () + "XXXXXX";
      std::vector<char> buf (templ.begin (), templ.end ());
      buf.push_back ('\0');
      install_cleanup_handlers ();
      if (!mkdtemp (buf.data ()))
        {
          vcd_log_error ("cannot create files in `%s': %s", parent.c_str (), strerror (errno));
          return "";
        }
      parents_.push_back (parent);
      dirs_.push_back (buf.data ());
      cleanup_add (dirs_.back ());
    }
  Entry e = { dirs_[d] + "/" + base, final_path };
  files_.push_back (e);
  cleanup_add (e.staged);
  return e.staged;
}

std::string StagedOutput::temporary (const std::string &beside, const std::string &name)
{
  std::string parent, base;
  split_path (beside, &parent, &base);
  std::string staged = stage ((parent == "/" ? "" : parent) + "/" + name);
  if (!staged.empty ())
    files_.back ().temporary = true;
  return staged;
}

bool StagedOutput::commit ()
{
  bool ok = true;
  for (const Entry &e : files_)
    {
      if (!ok)
        break;
      if (e.temporary)
        continue; /* removed by discard () */
      /* what appeared meanwhile under the name is not ours to replace */
      if (std::string kind = not_regular (e.final_path); !kind.empty ())
        {
          vcd_log_error ("cannot write `%s': %s", e.final_path.c_str (), kind.c_str ());
          ok = false;
        }
      else if (rename (e.staged.c_str (), e.final_path.c_str ()) != 0)
        {
          vcd_log_error ("cannot move the new `%s' into place: %s", e.final_path.c_str (),
                         strerror (errno));
          ok = false;
        }
      else
        cleanup_remove (e.staged);
    }
  discard ();
  return ok;
}

void StagedOutput::discard ()
{
  for (const Entry &e : files_)
    {
      unlink (e.staged.c_str ()); /* gone already when it was moved */
      cleanup_remove (e.staged);
    }
  for (const std::string &d : dirs_)
    {
      rmdir (d.c_str ());
      cleanup_remove (d);
    }
  files_.clear ();
  dirs_.clear ();
  parents_.clear ();
}

NameLock::~NameLock () { release (); }

std::string NameLock::acquire (const std::string &name)
{
  release ();
  std::string parent, base;
  split_path (name, &parent, &base);
  const std::string path = (parent == "/" ? "" : parent) + "/." + base + LOCK_SUFFIX;
  /* The file a holder unlinks on its way out may be the one just opened:
     the lock counts only on the file that still stands under the name. */
  for (int attempt = 0; attempt < 100; attempt++)
    {
      const int fd = open (path.c_str (), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0)
        return "cannot create files in `" + parent + "': " + strerror (errno);
      if (flock (fd, LOCK_EX | LOCK_NB) != 0)
        {
          const int error = errno;
          char pid[32] = "";
          const ssize_t n = pread (fd, pid, sizeof pid - 1, 0);
          pid[n > 0 ? n : 0] = '\0';
          close (fd);
          if (error != EWOULDBLOCK)
            return path + ": " + strerror (error);
          const long holder = strtol (pid, nullptr, 10);
          return name + " is being written by another run"
                 + (holder > 0 ? " (process " + std::to_string (holder) + ")" : std::string ())
                 + "; try again when it has ended";
        }
      struct stat held, named;
      if (fstat (fd, &held) != 0 || lstat (path.c_str (), &named) != 0
          || held.st_ino != named.st_ino || held.st_dev != named.st_dev)
        {
          close (fd);
          continue;
        }
      const std::string pid = std::to_string ((long) getpid ()) + "\n";
      const bool noted = ftruncate (fd, 0) == 0
                         && pwrite (fd, pid.data (), pid.size (), 0) == (ssize_t) pid.size ();
      (void) noted; /* the id only makes another run's refusal clearer */
      fd_ = fd;
      path_ = path;
      cleanup_add (path_);
      return "";
    }
  return path + ": cannot be locked";
}

void NameLock::release ()
{
  if (fd_ < 0)
    return;
  /* unlinked while still locked: a run that opened it meanwhile sees that
     it no longer stands under the name and makes its own */
  unlink (path_.c_str ());
  cleanup_remove (path_);
  close (fd_);
  fd_ = -1;
  path_.clear ();
}

} // namespace fe
