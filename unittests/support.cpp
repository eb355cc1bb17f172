/*
 * Collects the library's log messages in one file-level vector while a LogCapture object lives,
 * and gives the tests helpers for fixture paths, whole files and byte comparison. The constructor
 * swaps in a handler that appends to the vector, the query methods only read it, and the
 * destructor puts the old handler and threshold back. All instances share the vector, so creating
 * or destroying a nested capture also empties what the outer one has gathered.
 */
#include "support.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// File-level because the handler is a plain function without a context argument and has no other
// way to reach its store.
std::vector<std::pair<vcd_log_level, std::string>> captured;

void capture_handler (vcd_log_level level, const char message[])
{
  captured.emplace_back (level, message);
}

} // namespace

LogCapture::LogCapture ()
  : previous_ (vcd_log_install_handler (capture_handler)), previous_threshold_ (vcd_log_threshold)
{
  captured.clear ();
}

LogCapture::~LogCapture ()
{
  vcd_log_install_handler (previous_);
  vcd_log_threshold = previous_threshold_;
  captured.clear ();
}

const std::vector<std::pair<vcd_log_level, std::string>> &LogCapture::messages () const
{
  return captured;
}

std::vector<std::string> LogCapture::at (vcd_log_level level) const
{
  std::vector<std::string> out;
  for (const auto &m : captured)
    if (m.first == level)
      out.push_back (m.second);
  return out;
}

bool LogCapture::contains (vcd_log_level level, const std::string &text) const
{
  for (const auto &m : captured)
    if (m.first == level && m.second.find (text) != std::string::npos)
      return true;
  return false;
}

void LogCapture::clear () { captured.clear (); }

std::string test_data (const std::string &name)
{
  return std::string (STRAND_TEST_DATA) + "/" + name;
}

std::vector<unsigned char> read_file (const std::string &path)
{
  std::ifstream in (path, std::ios::binary);
  return std::vector<unsigned char> (std::istreambuf_iterator<char> (in),
                                     std::istreambuf_iterator<char> ());
}

testing::AssertionResult same_bytes (const std::vector<uint8_t> &actual,
                                     const std::vector<uint8_t> &expected)
{
  if (actual.size () != expected.size ())
    return testing::AssertionFailure () << "size " << actual.size () << " != " << expected.size ();
  std::string diffs;
  int shown = 0;
  // The counter goes up for each differing byte but only the first eight are written out: 20
  // differences give "20 bytes differ" and eight offsets.
  for (size_t i = 0; i < actual.size (); i++)
    if (actual[i] != expected[i] && shown++ < 8)
      diffs += " @" + std::to_string (i) + ": " + std::to_string (actual[i])
               + " != " + std::to_string (expected[i]);
  if (shown)
    return testing::AssertionFailure () << shown << " bytes differ:" << diffs;
  return testing::AssertionSuccess ();
}
