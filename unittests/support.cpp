#include "support.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

std::vector<std::pair<vcd_log_level, std::string>> captured;

void capture_handler (vcd_log_level level, const char message[])
{
  captured.emplace_back (level, message);
}

} // namespace

LogCapture::LogCapture ()
  : previous_ (vcd_log_install_handler (capture_handler)),
    previous_threshold_ (vcd_log_threshold)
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

void LogCapture::clear ()
{
  captured.clear ();
}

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
    return testing::AssertionFailure ()
      << "size " << actual.size () << " != " << expected.size ();
  std::string diffs;
  int shown = 0;
  for (size_t i = 0; i < actual.size (); i++)
    if (actual[i] != expected[i] && shown++ < 8)
      diffs += " @" + std::to_string (i) + ": " + std::to_string (actual[i])
        + " != " + std::to_string (expected[i]);
  if (shown)
    return testing::AssertionFailure () << shown << " bytes differ:" << diffs;
  return testing::AssertionSuccess ();
}

namespace {

struct MemoryFile {
  std::vector<uint8_t> bytes;
  int32_t pos = 0;
};

int memory_open (void *ud)
{
  static_cast<MemoryFile *> (ud)->pos = 0;
  return 0;
}

int32_t memory_seek (void *ud, int32_t offset)
{
  static_cast<MemoryFile *> (ud)->pos = offset;
  return 0;
}

int32_t memory_stat (void *ud)
{
  return (int32_t) static_cast<MemoryFile *> (ud)->bytes.size ();
}

int32_t memory_read (void *ud, void *buf, int32_t count)
{
  auto *f = static_cast<MemoryFile *> (ud);
  int32_t avail = (int32_t) f->bytes.size () - f->pos;
  if (count > avail)
    count = avail < 0 ? 0 : avail;
  if (count > 0)
    memcpy (buf, f->bytes.data () + f->pos, (size_t) count);
  f->pos += count;
  return count;
}

int memory_close (void *)
{
  return 0;
}

void memory_free (void *ud)
{
  delete static_cast<MemoryFile *> (ud);
}

} // namespace

VcdDataSource *memory_source (std::vector<uint8_t> bytes)
{
  static const VcdDataSourceOps ops = { memory_open, memory_seek, memory_stat,
                                        memory_read, memory_close, memory_free };
  auto *f = new MemoryFile;
  f->bytes = std::move (bytes);
  return vcd_data_source_new (f, &ops);
}
