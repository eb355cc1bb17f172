/* Failures as values: the log's captures on one thread, and the disc
   tools' calls failing under the built-in handler with a status, a code
   and a text, the process alive. */
#include <sys/stat.h>
#include <unistd.h>

#include <cdio/logging.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fixtures/scratch_dir.h"
#include "logging.h"
#include "rip.h"
#include "support.h"
#include "vcd_error.h"
#include "verify.h"

namespace {

/* The handler a program has when it installs none: an error ends it. */
class BuiltInHandler {
public:
  BuiltInHandler ()
    : previous_ (vcd_log_install_handler (default_vcd_log_handler)), threshold_ (vcd_log_threshold)
  {
    vcd_log_threshold = VCD_LOG_WARN;
  }
  ~BuiltInHandler ()
  {
    vcd_log_install_handler (previous_);
    vcd_log_threshold = threshold_;
  }

private:
  vcd_log_handler previous_;
  unsigned threshold_;
};

TEST (LogCaptureScope, ErrorsAreKeptAndWarningsPassOn)
{
  LogCapture log;
  {
    strand::LogCapture capture;
    vcd_log_warn ("careful %d", 1);
    vcd_log_error ("first %s", "failure");
    vcd_log_error ("second");
    EXPECT_TRUE (capture.failed ());
    EXPECT_STREQ (capture.text (), "first failure");
  }
  vcd_log_error ("after");
  const std::vector<std::pair<vcd_log_level, std::string>> expected = {
    { VCD_LOG_WARN, "careful 1" },
    { VCD_LOG_ERROR, "after" },
  };
  EXPECT_EQ (log.messages (), expected);
}

TEST (LogCaptureScope, QuietDropsTheRestAndAssertionsStillReachTheHandler)
{
  LogCapture log;
  vcd_log_capture_t capture;
  vcd_log_capture_begin (&capture, VCD_LOG_CAPTURE_QUIET);
  vcd_log_debug ("d");
  vcd_log_info ("i");
  vcd_log_warn ("w");
  vcd_assert (1 + 1 == 3);
  vcd_log_capture_end (&capture);
  EXPECT_EQ (capture.errors, 0u);
  ASSERT_EQ (log.messages ().size (), 1u);
  EXPECT_EQ (log.messages ()[0].first, VCD_LOG_ASSERT);
}

TEST (LogCaptureScope, NestedCapturesTakeInnermostFirst)
{
  vcd_log_capture_t outer, inner;
  vcd_log_capture_begin (&outer, 0);
  vcd_log_capture_begin (&inner, 0);
  vcd_log_error ("inner");
  vcd_log_capture_end (&inner);
  vcd_log_error ("outer");
  vcd_log_capture_end (&outer);
  EXPECT_EQ (inner.errors, 1u);
  EXPECT_STREQ (inner.text, "inner");
  EXPECT_EQ (outer.errors, 1u);
  EXPECT_STREQ (outer.text, "outer");

  /* one ended out of order leaves the chain whole */
  LogCapture log;
  vcd_log_capture_begin (&outer, 0);
  vcd_log_capture_begin (&inner, 0);
  vcd_log_capture_end (&outer);
  vcd_log_error ("to inner");
  vcd_log_capture_end (&inner);
  vcd_log_error ("to the handler");
  EXPECT_STREQ (inner.text, "to inner");
  EXPECT_EQ (outer.errors, 0u);
  EXPECT_TRUE (log.contains (VCD_LOG_ERROR, "to the handler"));
}

/* A capture is the calling thread's: another thread's errors reach the
   handler as before, and the process's handler is never swapped. */
TEST (LogCaptureScope, OtherThreadsAreUntouched)
{
  LogCapture log;
  const vcd_log_handler installed = vcd_log_install_handler (nullptr);
  vcd_log_install_handler (installed);
  strand::LogCapture capture;
  std::thread ([] { vcd_log_error ("from another thread"); }).join ();
  vcd_log_error ("from this one");
  EXPECT_TRUE (log.contains (VCD_LOG_ERROR, "from another thread"));
  EXPECT_FALSE (log.contains (VCD_LOG_ERROR, "from this one"));
  EXPECT_STREQ (capture.text (), "from this one");
  EXPECT_EQ (vcd_log_install_handler (installed), installed);
}

/* A handler of one thread: that thread's messages go to it, another
   thread's to the process's handler, which is never swapped; a capture on
   the thread still takes the errors first; NULL gives the thread back. */
std::vector<std::string> g_thread_messages;
void thread_handler (vcd_log_level level, const char message[])
{
  g_thread_messages.push_back (std::to_string (level) + " " + message);
}

TEST (LogThreadHandler, TakesTheThreadsMessagesOnly)
{
  LogCapture log;
  const vcd_log_handler process = vcd_log_get_handler ();
  g_thread_messages.clear ();
  EXPECT_EQ (vcd_log_install_thread_handler (thread_handler), nullptr);
  vcd_log_warn ("mine");
  std::thread ([] { vcd_log_warn ("theirs"); }).join ();
  {
    strand::LogCapture capture;
    vcd_log_error ("kept");
    vcd_log_warn ("passed");
    EXPECT_STREQ (capture.text (), "kept");
  }
  vcd_log_error ("mine too");
  EXPECT_EQ (vcd_log_install_thread_handler (nullptr), thread_handler);
  vcd_log_warn ("back");
  EXPECT_EQ (vcd_log_get_handler (), process);
  EXPECT_EQ (g_thread_messages, (std::vector<std::string> { "3 mine", "3 passed", "4 mine too" }));
  const std::vector<std::pair<vcd_log_level, std::string>> expected = {
    { VCD_LOG_WARN, "theirs" },
    { VCD_LOG_WARN, "back" },
  };
  EXPECT_EQ (log.messages (), expected);
}

/* libcdio's built-in handler ends the process on an error too; inside a
   capture its errors are kept like ours. */
TEST (LogCaptureScope, LibcdioErrorsAreKept)
{
  BuiltInHandler builtin;
  strand::LogCapture capture;
  cdio_log (CDIO_LOG_ERROR, "from libcdio %d", 2);
  EXPECT_STREQ (capture.text (), "from libcdio 2");
}

/* Under the built-in handler an error ends the process: a capture keeps
   it from doing so, the same message outside one still does. */
TEST (LogCaptureScope, BuiltInHandlerReturnsInsideACapture)
{
  BuiltInHandler builtin;
  {
    strand::LogCapture capture;
    vcd_log_error ("kept");
    EXPECT_STREQ (capture.text (), "kept");
  }
  EXPECT_EXIT (vcd_log_error ("ends it"), testing::ExitedWithCode (1), "\\*\\*ERROR: ends it");
}

TEST (ErrorCodes, EachHasAName)
{
  EXPECT_STREQ (vcd_error_name (VCD_ERROR_NONE), "no error");
  EXPECT_STREQ (vcd_error_name (VCD_ERROR_NOT_FOUND), "not found");
  EXPECT_STREQ (vcd_error_name (VCD_ERROR_NO_SPACE), "no space left");
  EXPECT_STREQ (vcd_error_name (vcd_error_t (99)), "unknown error");
  for (int c = VCD_ERROR_NONE; c <= VCD_ERROR_INTERNAL; c++)
    EXPECT_STRNE (vcd_error_name (vcd_error_t (c)), "unknown error") << c;
}

/* A directory this process cannot create files in, root or not. */
std::string unwritable_dir (const fixture::ScratchDir &scratch)
{
  if (geteuid () == 0)
    return "/sys";
  const std::string dir = scratch.path ("locked");
  mkdir (dir.c_str (), 0555);
  return dir;
}

/* A small image of sound sectors and its cue sheet. */
void write_image (const fixture::ScratchDir &scratch)
{
  scratch.write ("d.bin", std::string (4 * 2352, '\0'));
  scratch.write ("d.cue", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
}

/* Each failure of the verifier and the sector reader comes back as a
   status, a code and a text naming the cause, under the handler that ends
   the process for any error logged. */
TEST (FailuresAsValues, VerifyAndTheSectorReader)
{
  fixture::ScratchDir scratch;
  write_image (scratch);
  scratch.write ("frame75.cue", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                "    INDEX 01 00:00:00\n  TRACK 02 MODE2/2352\n"
                                "    INDEX 01 00:02:75\n");
  scratch.write ("lost.cue", "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                             "    INDEX 01 00:00:00\n");
  mkdir (scratch.path ("adir").c_str (), 0755);
  const std::string locked = unwritable_dir (scratch) + "/copy.bin";
  BuiltInHandler builtin;

  const struct {
    const char *name;
    std::string source, repair;
    vcd_verify_status_t status;
    vcd_error_t code;
    std::string says;
  } cases[] = {
    { "missing cue sheet", "/nonexistent.cue", "", VCD_VERIFY_UNREADABLE, VCD_ERROR_NOT_FOUND,
      "/nonexistent.cue: No such file or directory" },
    { "missing image", scratch.path ("none.bin"), "", VCD_VERIFY_UNREADABLE, VCD_ERROR_NOT_FOUND,
      "none.bin: cannot be opened" },
    { "frame 75", scratch.path ("frame75.cue"), "", VCD_VERIFY_UNREADABLE, VCD_ERROR_FORMAT,
      "track 2 has an INDEX that is no time" },
    { "cue sheet naming a missing BIN", scratch.path ("lost.cue"), "", VCD_VERIFY_UNREADABLE,
      VCD_ERROR_NOT_FOUND, "gone.bin: No such file or directory" },
    { "a directory as the source", scratch.path ("adir"), "", VCD_VERIFY_UNREADABLE,
      VCD_ERROR_INVALID_ARGUMENT, "adir: neither an image file nor a drive" },
    { "copy into an unwritable directory", scratch.path ("d.cue"), locked, VCD_VERIFY_FAILED,
      VCD_ERROR_ACCESS, locked + ": Permission denied" },
    { "copy onto a directory", scratch.path ("d.cue"), scratch.path ("adir"), VCD_VERIFY_FAILED,
      VCD_ERROR_INVALID_ARGUMENT, "adir: is a directory" },
    { "copy onto the source", scratch.path ("d.cue"), scratch.path ("d.bin"), VCD_VERIFY_FAILED,
      VCD_ERROR_REFUSED, "d.bin: is the image being verified" },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      vcd_verify_options_t options {};
      options.repair_path = c.repair.empty () ? nullptr : c.repair.c_str ();
      vcd_damage_map_t *map = nullptr;
      EXPECT_EQ (vcd_verify_source (c.source.c_str (), &options, &map), c.status);
      EXPECT_EQ (map, nullptr);
      EXPECT_EQ (vcd_last_error_code (), c.code) << vcd_error_name (vcd_last_error_code ());
      EXPECT_NE (std::string (vcd_last_error_text ()).find (c.says), std::string::npos)
        << vcd_last_error_text ();
      vcd_damage_map_destroy (map);
      if (c.status != VCD_VERIFY_UNREADABLE)
        continue;
      EXPECT_EQ (vcd_sector_reader_open (c.source.c_str ()), nullptr);
      EXPECT_EQ (vcd_last_error_code (), c.code);
      EXPECT_NE (std::string (vcd_last_error_text ()).find (c.says), std::string::npos)
        << vcd_last_error_text ();
    }
}

/* A copy that fails once the pass is done (a link appeared meanwhile
   where its cue sheet goes) leaves the map, which keeps why. */
TEST (FailuresAsValues, TheMapKeepsWhyTheCopyFailed)
{
  fixture::ScratchDir scratch;
  write_image (scratch);
  BuiltInHandler builtin;
  const std::string copy = scratch.path ("copy.bin"), sheet = scratch.path ("copy.cue");
  vcd_verify_options_t options {};
  options.repair_path = copy.c_str ();
  options.repair_cue_path = sheet.c_str ();
  options.user_data = const_cast<std::string *> (&sheet);
  options.progress = [] (uint64_t, uint64_t, void *user) {
    symlink ("elsewhere", static_cast<std::string *> (user)->c_str ());
  };
  vcd_damage_map_t *map = nullptr;
  EXPECT_EQ (vcd_verify_source (scratch.path ("d.cue").c_str (), &options, &map),
             VCD_VERIFY_FAILED);
  ASSERT_NE (map, nullptr);
  EXPECT_TRUE (vcd_damage_map_summary (map)->copy_written);
  EXPECT_EQ (vcd_damage_map_error_code (map), VCD_ERROR_REFUSED);
  EXPECT_NE (std::string (vcd_damage_map_error (map)).find ("copy.cue"), std::string::npos)
    << vcd_damage_map_error (map);
  EXPECT_EQ (vcd_last_error_code (), VCD_ERROR_REFUSED);
  vcd_damage_map_destroy (map);

  /* a sound run keeps no error */
  map = nullptr;
  EXPECT_EQ (vcd_verify_source (scratch.path ("d.cue").c_str (), nullptr, &map),
             VCD_VERIFY_DAMAGED);
  EXPECT_EQ (vcd_damage_map_error_code (map), VCD_ERROR_NONE);
  EXPECT_STREQ (vcd_damage_map_error (map), "");
  vcd_damage_map_destroy (map);
}

/* The rip alike: its open and its output fail with a status, the rip's
   or the output's code and text, and the thread's last failure. */
TEST (FailuresAsValues, TheRipAndItsOutput)
{
  fixture::ScratchDir scratch;
  write_image (scratch);
  scratch.write ("frame75.cue", "FILE \"d.bin\" BINARY\n  TRACK 01 MODE2/2352\n"
                                "    INDEX 01 00:00:75\n");
  const std::string locked = unwritable_dir (scratch) + "/ripped";
  BuiltInHandler builtin;

  const struct {
    const char *name;
    std::string source;
    vcd_error_t code;
  } opens[] = {
    { "missing cue sheet", "/nonexistent.cue", VCD_ERROR_NOT_FOUND },
    { "frame 75", scratch.path ("frame75.cue"), VCD_ERROR_FORMAT },
    { "no Video CD", scratch.path ("d.cue"), VCD_ERROR_FORMAT },
  };
  for (const auto &c : opens)
    {
      SCOPED_TRACE (c.name);
      vcd_rip_t *rip = nullptr;
      EXPECT_EQ (vcd_rip_open (c.source.c_str (), &rip), VCD_RIP_FAILED);
      ASSERT_NE (rip, nullptr);
      EXPECT_EQ (vcd_rip_error_code (rip), c.code) << vcd_error_name (vcd_rip_error_code (rip));
      EXPECT_EQ (std::string (vcd_rip_error (rip)).rfind (c.source + ": ", 0), 0u)
        << vcd_rip_error (rip);
      EXPECT_EQ (vcd_last_error_code (), c.code);
      EXPECT_STREQ (vcd_last_error_text (), vcd_rip_error (rip));
      vcd_rip_close (rip);
    }

  vcd_rip_output_t *out = vcd_rip_output_new_directory (locked.c_str (), false);
  ASSERT_NE (out, nullptr);
  EXPECT_EQ (vcd_rip_output_error_code (out), VCD_ERROR_ACCESS);
  EXPECT_EQ (std::string (vcd_rip_output_error (out)).rfind (locked + ": ", 0), 0u)
    << vcd_rip_output_error (out);
  EXPECT_FALSE (vcd_rip_output_commit (out));
  vcd_rip_output_destroy (out);
}

} // namespace
