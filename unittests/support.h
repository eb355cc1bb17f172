/* Helpers shared by the unit test suites. */
#ifndef STRAND_TEST_SUPPORT_H
#define STRAND_TEST_SUPPORT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/memory.h"
#include "logging.h"
#include "stream.h"

/* Installs a handler that records every message and returns, and restores
   the previous handler and threshold when it goes out of scope. */
class LogCapture {
public:
  LogCapture ();
  ~LogCapture ();
  LogCapture (const LogCapture &) = delete;
  LogCapture &operator= (const LogCapture &) = delete;

  const std::vector<std::pair<vcd_log_level, std::string>> &messages () const;
  /* Messages at exactly this level. */
  std::vector<std::string> at (vcd_log_level level) const;
  /* True when some message at the level contains `text'. */
  bool contains (vcd_log_level level, const std::string &text) const;
  void clear ();

private:
  vcd_log_handler previous_;
  unsigned previous_threshold_;
};

/* Path of a committed fixture in unittests/data. */
std::string test_data (const std::string &name);

/* Reads a whole file; empty when it cannot be read. */
std::vector<unsigned char> read_file (const std::string &path);

/* Equal buffers, or the size difference or the first few differing offsets. */
testing::AssertionResult same_bytes (const std::vector<uint8_t> &actual,
                                     const std::vector<uint8_t> &expected);

#endif
