/* The cue-sheet reader: a sheet's text line by line, each FILE, TRACK and
   INDEX line held to the limits in cue_sheet.h as it comes; every other
   keyword (REM, TITLE, PERFORMER, FLAGS, PREGAP, ...) is left alone. */
#include "cue_sheet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace vcdcue {

namespace {

std::string upper (std::string s)
{
  for (char &c : s)
    c = char (toupper ((unsigned char) c));
  return s;
}

std::string format (const char *f, ...) __attribute__ ((format (printf, 1, 2)));
std::string format (const char *f, ...)
{
  // vsnprintf cuts longer text at 511 characters and still terminates it, so a very long file name
  // shortens the message.
  char buf[512];
  va_list ap;
  va_start (ap, f);
  vsnprintf (buf, sizeof buf, f, ap);
  va_end (ap);
  return buf;
}

/* The words of one line; a word in double quotes may hold blanks.  `open'
   is set when a quote is left open. */
std::vector<std::string> words_of (const std::string &line, bool *open)
{
  std::vector<std::string> words;
  *open = false;
  size_t i = 0;
  while (i < line.size ())
    {
      while (i < line.size () && isspace ((unsigned char) line[i]))
        i++;
      if (i == line.size ())
        break;
      if (line[i] == '"')
        {
          // The closing quote is the next one on the line; there is no escape. FILE "a b.bin"
          // BINARY gives three words, and "" gives an empty one.
          const size_t close = line.find ('"', i + 1);
          if (close == std::string::npos)
            {
              *open = true;
              words.push_back (line.substr (i + 1));
              break;
            }
          words.push_back (line.substr (i + 1, close - i - 1));
          i = close + 1;
          continue;
        }
      // A quote inside an unquoted word is an ordinary character: ab"c stays one word.
      const size_t start = i;
      while (i < line.size () && !isspace ((unsigned char) line[i]))
        i++;
      words.push_back (line.substr (start, i - start));
    }
  return words;
}

/* A number of at most three decimal digits, nothing else. */
bool small_number (const std::string &text, unsigned *value)
{
  // Three digits hold the value to 999, so the sum cannot overflow. Leading zeros pass ("007" is
  // 7), and *value is written only on success.
  if (text.empty () || text.size () > 3)
    return false;
  unsigned v = 0;
  for (char c : text)
    {
      if (c < '0' || c > '9')
        return false;
      v = v * 10 + unsigned (c - '0');
    }
  *value = v;
  return true;
}

/* Where the sheet stands while its lines are read. */
class Reader {
public:
  Reader (const std::string &folder, Sheet *sheet, Problem *problem)
    : folder_ (folder), sheet_ (sheet), problem_ (problem)
  {}

  // Needs at least one word, since w[0] is read unchecked; parse_sheet skips blank lines for that
  // reason.
  bool line (const std::vector<std::string> &w, bool open_quote, unsigned number)
  {
    line_ = number;
    const std::string key = upper (w[0]);
    /* libcdio keeps the name of a FILE that no TRACK follows nowhere it
       frees: nothing but a remark comes between the two */
    if (!sheet_->files.empty () && sheet_->files.back ().tracks.empty () && key != "TRACK"
        && key != "REM")
      return file_done ();
    if (key == "FILE")
      return file (w, open_quote);
    if (key == "TRACK")
      return track (w);
    if (key == "INDEX")
      return index (w);
    // An open quote is a fault in a FILE line only; in an ignored keyword's line it passes.
    return true;
  }

  bool finish ()
  {
    if (sheet_->files.empty ())
      return fail (0, Fault::NO_FILE, "names no file");
    // No further TRACK or FILE line comes to close the last track and file, so their checks run
    // here.
    return track_done () && file_done ();
  }

private:
  // Returns false in every case, so a caller can record the fault and leave in one return
  // statement.
  bool fail (unsigned line, Fault fault, std::string text)
  {
    problem_->fault = fault;
    problem_->line = line;
    problem_->text = std::move (text);
    return false;
  }
  bool fail (Fault fault, std::string text) { return fail (line_, fault, std::move (text)); }

  /* The track that ends here has a start. */
  bool track_done ()
  {
    if (!in_track_)
      return true;
    // Cleared before the check, so a track is closed once however many callers ask. A fault names
    // the TRACK line, not the later line that ended the track.
    in_track_ = false;
    const Track &t = sheet_->files.back ().tracks.back ();
    if (t.start () < 0)
      return fail (track_line_, Fault::TRACK_WITHOUT_START,
                   format ("track %u has no INDEX 01", t.number));
    return true;
  }

  /* The FILE that ends here holds a track. */
  bool file_done ()
  {
    if (!sheet_->files.empty () && sheet_->files.back ().tracks.empty ())
      return fail (file_line_, Fault::FILE_WITHOUT_TRACK,
                   format ("%s is not followed by a track", sheet_->files.back ().name.c_str ()));
    return true;
  }

  bool file (const std::vector<std::string> &w, bool open_quote)
  {
    // Must run before the push below: both checks look at files.back (), which would then be the
    // new FILE.
    if (!track_done () || !file_done ())
      return false;
    if (open_quote)
      return fail (Fault::BAD_FILE, "the quote of a FILE name is not closed");
    if (w.size () < 2 || w[1].empty ())
      return fail (Fault::BAD_FILE, "a FILE line names no file");
    File f;
    f.name = w[1];
    // The folder is joined without a separator, so it has to end in a slash or be empty. An
    // absolute name ignores it.
    f.path = f.name[0] == '/' ? f.name : folder_ + f.name;
    // A missing type becomes "", which is not in the list below and is refused like an unknown
    // one.
    f.type = w.size () > 2 ? upper (w[2]) : "";
    if (f.type != "BINARY" && f.type != "MOTOROLA" && f.type != "WAVE" && f.type != "AIFF"
        && f.type != "MP3")
      return fail (Fault::UNKNOWN_FILE_TYPE, format ("the file %s has the unknown type %s",
                                                     f.name.c_str (), f.type.c_str ()));
    sheet_->files.push_back (std::move (f));
    file_line_ = line_;
    // INDEX times count from the start of their own FILE, so the order check starts again.
    // last_track_ is kept, because track numbers go on rising across files.
    last_sector_ = 0;
    return true;
  }

  bool track (const std::vector<std::string> &w)
  {
    const std::string number_text = w.size () > 1 ? w[1] : "";
    unsigned number = 0;
    if (sheet_->files.empty ())
      return fail (Fault::TRACK_WITHOUT_FILE,
                   format ("track %s comes before any FILE", number_text.c_str ()));
    // Comes before the checks on the new number, so a fault in the previous track is reported
    // first.
    if (!track_done ())
      return false;
    if (!small_number (number_text, &number))
      return fail (Fault::TRACK_ORDER, format ("\"%s\" is no track number", number_text.c_str ()));
    // Numbers must rise but may leave gaps: 1, 2, 5 passes. last_track_ starts at 0, which also
    // refuses track 0.
    if (number <= last_track_ || number > MAX_TRACK)
      return fail (Fault::TRACK_ORDER,
                   number > MAX_TRACK ? format ("track %u is above %u", number, MAX_TRACK)
                                      : format ("track %u follows track %u", number, last_track_));
    Track t;
    t.number = number;
    t.mode = w.size () > 2 ? upper (w[2]) : "";
    t.sector_bytes = mode_sector_bytes (t.mode);
    // A TRACK line without a mode ends here too, as "" has no sector size.
    if (t.sector_bytes == 0)
      return fail (Fault::UNKNOWN_MODE,
                   format ("track %u has the unknown mode %s", number, t.mode.c_str ()));
    sheet_->files.back ().tracks.push_back (std::move (t));
    last_track_ = number;
    in_track_ = true;
    track_line_ = line_;
    return true;
  }

  bool index (const std::vector<std::string> &w)
  {
    const std::string number_text = w.size () > 1 ? w[1] : "";
    if (!in_track_)
      return fail (Fault::INDEX_WITHOUT_TRACK,
                   format ("INDEX %s comes before any TRACK", number_text.c_str ()));
    // in_track_ is set only after a track was pushed, and a new FILE clears it, so both back ()
    // calls find an element.
    Track &t = sheet_->files.back ().tracks.back ();
    unsigned number = 0;
    if (!small_number (number_text, &number) || number > MAX_INDEX)
      return fail (Fault::INDEX_ORDER, format ("\"%s\" is no index number of track %u",
                                               number_text.c_str (), t.number));
    // Strictly rising, so a repeated number is refused, while 00, 01, 03 passes.
    if (!t.indexes.empty () && number <= t.indexes.back ().number)
      return fail (Fault::INDEX_ORDER, format ("INDEX %02u of track %u follows INDEX %02u", number,
                                               t.number, t.indexes.back ().number));
    const std::string when = w.size () > 2 ? w[2] : "";
    uint32_t sector = 0;
    if (!msf_sectors (when, &sector))
      return fail (Fault::INDEX_NOT_TIME, format ("track %u has an INDEX that is no time: \"%s\"",
                                                  t.number, when.c_str ()));
    if (sector >= CD_SECTORS)
      return fail (Fault::INDEX_BEYOND_CD,
                   format ("INDEX %02u of track %u lies at %s, beyond the %u sectors of a CD",
                           number, t.number, when.c_str (), unsigned (CD_SECTORS)));
    // Equal sectors pass, so INDEX 00 and INDEX 01 may coincide. The bound carries over from one
    // track to the next within a FILE.
    if (sector < last_sector_)
      return fail (
        Fault::INDEX_GOES_BACK,
        format ("INDEX %02u of track %u lies before the one it follows", number, t.number));
    last_sector_ = sector;
    t.indexes.push_back ({ number, sector });
    return true;
  }

  const std::string folder_;
  Sheet *sheet_;
  Problem *problem_;
  unsigned line_ = 0, file_line_ = 0, track_line_ = 0;
  unsigned last_track_ = 0;
  bool in_track_ = false;
  uint32_t last_sector_ = 0; /* of the last INDEX in the current FILE */
};

} // namespace

int64_t Track::index (unsigned number) const
{
  for (const Index &i : indexes)
    if (i.number == number)
      return i.sector;
  // -1 lies outside the uint32_t sectors, hence the wider signed return type; sector 0 is a valid
  // result.
  return -1;
}

bool msf_sectors (const std::string &text, uint32_t *sectors)
{
  const size_t first = text.find (':');
  // A missing first colon hands npos on to second, so the one test below covers both.
  const size_t second = first == std::string::npos ? first : text.find (':', first + 1);
  if (second == std::string::npos)
    return false;
  unsigned m, s, f;
  const std::string seconds = text.substr (first + 1, second - first - 1);
  const std::string frames = text.substr (second + 1);
  // Minutes may have three digits, seconds and frames two. The order matters: s and f are compared
  // only once small_number has set them. A third colon stays in frames and is refused there. At 75
  // frames a second, "02:30:10" gives (2 * 60 + 30) * 75 + 10 = 11260.
  if (!small_number (text.substr (0, first), &m) || seconds.size () > 2
      || !small_number (seconds, &s) || frames.size () > 2 || !small_number (frames, &f)
      || s >= SECONDS_PER_MINUTE || f >= FRAMES_PER_SECOND)
    return false;
  *sectors = (uint32_t (m) * SECONDS_PER_MINUTE + s) * FRAMES_PER_SECOND + f;
  return true;
}

unsigned mode_sector_bytes (const std::string &mode)
{
  // The comparison is exact, so the mode must already be in upper case, as track passes it.
  if (mode == "AUDIO" || mode == "MODE1/2352" || mode == "MODE2/2352")
    return RAW_SECTOR_BYTES;
  if (mode == "MODE2/2336")
    return 2336;
  if (mode == "MODE1/2048" || mode == "MODE2/2048")
    return 2048;
  return 0;
}

bool parse_sheet (const std::string &text, const std::string &folder, Sheet *sheet,
                  Problem *problem)
{
  // Cleared first, so nothing of an earlier sheet remains. After a fault the sheet still holds the
  // files and tracks read up to that line.
  sheet->files.clear ();
  *problem = Problem ();
  if (text.size () > MAX_SHEET_BYTES)
    {
      problem->fault = Fault::TOO_LONG;
      problem->text = format ("longer than %u bytes", unsigned (MAX_SHEET_BYTES));
      return false;
    }
  Reader reader (folder, sheet, problem);
  unsigned number = 0;
  for (size_t at = 0; at < text.size ();)
    {
      size_t end = text.find ('\n', at);
      if (end == std::string::npos)
        end = text.size ();
      // Blank lines count too, so the number in a message matches the line in a text editor.
      number++;
      bool open_quote;
      const std::vector<std::string> w = words_of (text.substr (at, end - at), &open_quote);
      // After a last line without a newline this passes text.size (), which ends the loop. The
      // '\r' of a CRLF line end is a blank to words_of.
      at = end + 1;
      if (!w.empty () && !reader.line (w, open_quote, number))
        return false;
    }
  return reader.finish ();
}

bool read_sheet (const std::string &path, Sheet *sheet, Problem *problem)
{
  sheet->files.clear ();
  *problem = Problem ();
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang before fstat could refuse it;
  // O_NOCTTY keeps a terminal from becoming the controlling one.
  const int fd = open (path.c_str (), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    {
      problem->fault = Fault::CANNOT_OPEN;
      problem->system_error = errno;
      problem->text = strerror (problem->system_error);
      return false;
    }
  struct stat st;
  // Asks the open descriptor, not the path, so the file checked is the file read.
  if (fstat (fd, &st) != 0 || !S_ISREG (st.st_mode))
    {
      close (fd);
      problem->fault = Fault::NOT_REGULAR;
      problem->text = "not a regular file";
      return false;
    }
  std::string text;
  char buf[16384];
  ssize_t r = 0;
  // Reads at most one buffer past the limit: enough for parse_sheet to report TOO_LONG without
  // loading a huge file.
  while (text.size () <= MAX_SHEET_BYTES)
    {
      r = read (fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR)
        continue;
      if (r <= 0)
        break;
      text.append (buf, size_t (r));
    }
  // Saved before close, which may change errno.
  const int read_errno = errno;
  close (fd);
  if (r < 0)
    {
      problem->fault = Fault::CANNOT_OPEN;
      problem->system_error = read_errno;
      problem->text = strerror (read_errno);
      return false;
    }
  // The slash stays in the folder, as file expects: "/a/b.cue" gives "/a/", and a bare "b.cue"
  // gives "".
  const size_t slash = path.rfind ('/');
  return parse_sheet (text, slash == std::string::npos ? "" : path.substr (0, slash + 1), sheet,
                      problem);
}

std::string describe (const Problem &problem)
{
  return problem.line ? format ("line %u: %s", problem.line, problem.text.c_str ()) : problem.text;
}

} // namespace vcdcue
