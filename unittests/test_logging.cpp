/*
 * Tests the logging functions through two kinds of handler. With a LogCapture or another installed
 * handler, messages are collected and control comes back even after errors and failed assertions.
 * With the default handler, the threshold decides what is printed, and errors and assertions end
 * the process, so those cases run in death tests. Handler and threshold are global state, which
 * each test has to put back for the next one. The last part covers the assertion macros that
 * report and then return, or report and go on.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "logging.h"
#include "support.h"

namespace {

// Sets the global threshold for one scope and restores the old value on the way out, also when a
// failed ASSERT leaves the test early.
class ThresholdGuard {
public:
  explicit ThresholdGuard (unsigned t) : saved_ (vcd_log_threshold) { vcd_log_threshold = t; }
  ~ThresholdGuard () { vcd_log_threshold = saved_; }

private:
  unsigned saved_;
};

void noop_handler (vcd_log_level, const char[]) {}

} // namespace

TEST (Logging, MessagesAreCutAt1022Characters)
{
  LogCapture log;
  // One string exactly at the limit and one a character over it: the first must arrive whole, the
  // second without its last character and with no mark of the cut.
  const std::string fits (1022, 'x');
  const std::string too_long (1023, 'y');

  vcd_log_warn ("%s", fits.c_str ());
  vcd_log_warn ("%s", too_long.c_str ());

  ASSERT_EQ (log.messages ().size (), 2u);
  EXPECT_EQ (log.messages ()[0].second, fits);
  EXPECT_EQ (log.messages ()[1].second, std::string (1022, 'y'));
}

TEST (Logging, WrappersUseTheirLevels)
{
  LogCapture log;
  vcd_log_debug ("d");
  vcd_log_info ("i");
  vcd_log_warn ("w %d", 3);
  vcd_log_error ("e");
  vcd_log (VCD_LOG_ASSERT, "a");

  const std::vector<std::pair<vcd_log_level, std::string>> expected = {
    { VCD_LOG_DEBUG, "d" }, { VCD_LOG_INFO, "i" },   { VCD_LOG_WARN, "w 3" },
    { VCD_LOG_ERROR, "e" }, { VCD_LOG_ASSERT, "a" },
  };
  EXPECT_EQ (log.messages (), expected);
}

TEST (Logging, DefaultHandlerAtThresholdThree)
{
  // Levels below the threshold are dropped and the threshold's own level is shown: at 3, debug and
  // info vanish and a warning is printed.
  ThresholdGuard t (3);
  testing::internal::CaptureStdout ();
  vcd_log_debug ("hidden debug");
  vcd_log_info ("hidden info");
  vcd_log_warn ("careful");
  EXPECT_EQ (testing::internal::GetCapturedStdout (), "++ WARN: careful\n");

  // The default handler exits with status 1 on an error. EXPECT_EXIT runs the call in a child
  // process and matches what it wrote to stderr.
  EXPECT_EXIT (vcd_log_error ("broken %s", "input"), testing::ExitedWithCode (1),
               "^\\*\\*ERROR: broken input\n$");
}

TEST (Logging, DefaultHandlerAtThresholdOneShowsEverything)
{
  ThresholdGuard t (1);
  testing::internal::CaptureStdout ();
  vcd_log_debug ("tracing");
  vcd_log_info ("progress");
  EXPECT_EQ (testing::internal::GetCapturedStdout (), "--DEBUG: tracing\n   INFO: progress\n");
}

TEST (Logging, ErrorBelowThresholdIsNotFatal)
{
  // At 5 an error is under the threshold, so it is neither printed nor fatal; reaching the checks
  // below shows that the process lived on.
  ThresholdGuard t (5);
  testing::internal::CaptureStdout ();
  testing::internal::CaptureStderr ();
  vcd_log_error ("ignored");
  EXPECT_EQ (testing::internal::GetCapturedStderr (), "");
  EXPECT_EQ (testing::internal::GetCapturedStdout (), "");
}

TEST (LoggingDeathTest, AssertionsAbort)
{
  {
    ThresholdGuard t (3);
    EXPECT_EXIT (
      {
        int obj = 0;
        vcd_assert (obj != 0);
      },
      testing::KilledBySignal (SIGABRT),
      "^!ASSERT: file test_logging: line [0-9]+ \\(TestBody\\): assertion failed: \\(obj != "
      "0\\)\n$");
  }
  {
    // The threshold silences only the text of an assertion: at 6 nothing is printed, hence the
    // empty pattern, but the process still aborts.
    ThresholdGuard t (6);
    EXPECT_EXIT (vcd_assert_not_reached (), testing::KilledBySignal (SIGABRT), "^$");
  }
  /* An unknown level reaches the handler's own unreachable check, which re-enters. */
  EXPECT_EXIT (vcd_log (0, "what level?"), testing::KilledBySignal (SIGABRT),
               "!ASSERT: file logging: line [0-9]+ \\(vcd_logv\\): should not be reached");
}

TEST (Logging, AssertionMessagesAndReturningHandler)
{
  LogCapture log;
  bool continued = false;
  // Ending the process is the default handler's doing. The capturing handler returns, so these
  // three calls must all come back.
  vcd_assert (1 == 2);
  vcd_assert_not_reached ();
  vcd_log_error ("not fatal here");
  continued = true;

  EXPECT_TRUE (continued);
  auto asserts = log.at (VCD_LOG_ASSERT);
  ASSERT_EQ (asserts.size (), 2u);
  EXPECT_TRUE (testing::internal::RE::FullMatch (
    asserts[0], "file test_logging: line [0-9]+ \\(TestBody\\): assertion failed: \\(1 == 2\\)"));
  EXPECT_TRUE (testing::internal::RE::FullMatch (
    asserts[1], "file test_logging: line [0-9]+ \\(TestBody\\): should not be reached"));
}

TEST (Logging, InstallHandlerReturnsPrevious)
{
  vcd_log_handler first = vcd_log_install_handler (noop_handler);
  // Holds only if earlier tests in the process have put the default handler back.
  EXPECT_EQ (first, default_vcd_log_handler);
  EXPECT_EQ (vcd_log_install_handler (first), noop_handler);
}

namespace {

// Global because a handler is a plain function that gets no context pointer to store its messages
// through.
std::vector<std::pair<vcd_log_level, std::string>> nested;

// Logs again only on a warning; the info message it sends comes back here without causing another.
void logging_handler (vcd_log_level level, const char message[])
{
  nested.emplace_back (level, message);
  if (level == VCD_LOG_WARN)
    vcd_log_info ("from inside");
}

} // namespace

TEST (Logging, HandlerThatLogsIsReportedAsReentry)
{
  nested.clear ();
  vcd_log_handler old = vcd_log_install_handler (logging_handler);
  vcd_log_warn ("outer");
  vcd_log_install_handler (old);

  // The inner call finds the handler still running, so it first reports an assertion and then
  // delivers its own message: warning, assertion, info.
  ASSERT_EQ (nested.size (), 3u);
  EXPECT_EQ (nested[0], std::make_pair ((vcd_log_level) VCD_LOG_WARN, std::string ("outer")));
  EXPECT_EQ (nested[1].first, (vcd_log_level) VCD_LOG_ASSERT);
  EXPECT_TRUE (testing::internal::RE::FullMatch (
    nested[1].second, "file logging: line [0-9]+ \\(vcd_logv\\): should not be reached"));
  EXPECT_EQ (nested[2], std::make_pair ((vcd_log_level) VCD_LOG_INFO, std::string ("from inside")));
}

/* The internal check forms: the message vcd_assert gives, then a return. */

namespace {

// The return value is the macro's second argument; without that return, the next line would
// dereference null.
int checked_value (const int *p)
{
  vcd_assert_or_return (p != NULL, -1);
  return *p;
}

bool reached_end = false;

// The macro also works without a value, for void functions. The flag is reset first, so it tells
// whether this call got past the check.
void checked_void (const int *p)
{
  reached_end = false;
  vcd_assert_or_return (p != NULL);
  reached_end = true;
}

// Each check fails for its own input: 12 stops at the first and returns 0, 5 and 6 are reported
// and still give 1, and 3 passes them all.
int checked_text (unsigned n)
{
  vcd_assert_text_or_return (n < 10, "n < MAX", 0);
  vcd_assert_text (n != 5, "n is not five");
  vcd_assert_text_in ("the_operation", n != 6, "n is not six");
  return 1;
}

} // namespace

TEST (Logging, AssertOrReturnLogsLikeAssertThenReturns)
{
  LogCapture log;
  const int v = 7;
  EXPECT_EQ (checked_value (&v), 7);
  EXPECT_TRUE (log.messages ().empty ());

  EXPECT_EQ (checked_value (nullptr), -1);
  ASSERT_EQ (log.at (VCD_LOG_ASSERT).size (), 1u);
  const std::string m = log.at (VCD_LOG_ASSERT)[0];
  // Position 0 means that the message must start with the file name; the line number after it is
  // left open.
  EXPECT_EQ (m.find ("file test_logging: line "), 0u) << m;
  EXPECT_NE (m.find ("(checked_value): assertion failed: (p != NULL)"), std::string::npos) << m;

  log.clear ();
  checked_void (&v);
  EXPECT_TRUE (reached_end);
  checked_void (nullptr);
  EXPECT_FALSE (reached_end);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(checked_void): assertion failed: (p != NULL)"));
}

TEST (Logging, TextFormsShowTheGivenTextAndFunction)
{
  LogCapture log;
  EXPECT_EQ (checked_text (3), 1);
  EXPECT_TRUE (log.messages ().empty ());

  EXPECT_EQ (checked_text (12), 0);
  // The text passed to the macro is shown, "n < MAX", and not the expression tested, n < 10.
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(checked_text): assertion failed: (n < MAX)"));

  log.clear ();
  EXPECT_EQ (checked_text (5), 1); /* no return: the check only reports */
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(checked_text): assertion failed: (n is not five)"));

  log.clear ();
  EXPECT_EQ (checked_text (6), 1);
  // This form names the function it was given in place of checked_text, the one it was called
  // from.
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(the_operation): assertion failed: (n is not six)"));
}
