/*
 * Drives the data source and data sink wrappers and checks what they pass on to their backend,
 * what they answer themselves and what they log. Most tests put a MemBackend behind the wrapper:
 * its callbacks receive it as the user pointer and count their calls, so a test acts on the
 * wrapper and then reads the counters. The stdio tests use real files under /tmp instead and
 * remove them at the end. Where a log is checked, a LogCapture is created before the calls that
 * write to it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "stream.h"
#include "stream_stdio.h"
#include "support.h"

namespace {

/* An in-memory backend that counts every call it gets. */
struct MemBackend {
  // Serves as the content of a source and as the output of a sink. Only mem_write changes its
  // size.
  std::vector<unsigned char> data;
  int32_t pos = 0;
  bool fail_open = false;
  int opens = 0, seeks = 0, stats = 0, reads = 0, writes = 0, closes = 0, frees = 0;
  int32_t last_seek = -1;
};

// Counts the attempt before it can fail, so opens includes refused ones. A successful reopen
// rewinds pos but keeps data.
int mem_open (void *ud)
{
  auto *m = static_cast<MemBackend *> (ud);
  m->opens++;
  if (m->fail_open)
    return 1;
  m->pos = 0;
  return 0;
}

// Accepts offsets past the end: mem_read then returns 0 bytes, and mem_write fills the gap with
// zeros.
int32_t mem_seek (void *ud, int32_t offset)
{
  auto *m = static_cast<MemBackend *> (ud);
  m->seeks++;
  m->last_seek = offset;
  m->pos = offset;
  return offset;
}

int32_t mem_stat (void *ud)
{
  auto *m = static_cast<MemBackend *> (ud);
  m->stats++;
  return (int32_t) m->data.size ();
}

int32_t mem_read (void *ud, void *buf, int32_t count)
{
  auto *m = static_cast<MemBackend *> (ud);
  m->reads++;
  int32_t avail = (int32_t) m->data.size () - m->pos;
  // With 300 bytes, pos 250 and count 100, avail is 50 and so is n. The outer max turns a negative
  // avail, from a pos past the end, into an empty read.
  int32_t n = std::max (0, std::min (avail, count));
  memcpy (buf, m->data.data () + m->pos, (size_t) n);
  m->pos += n;
  return n;
}

int32_t mem_write (void *ud, const void *buf, int32_t count)
{
  auto *m = static_cast<MemBackend *> (ud);
  m->writes++;
  // Grows only when the write runs past the end, so an overwrite in the middle keeps the tail.
  // Five bytes written at pos 1 over "hello" need 6 in all.
  if ((size_t) m->pos + count > m->data.size ())
    m->data.resize ((size_t) m->pos + count);
  memcpy (m->data.data () + m->pos, buf, (size_t) count);
  m->pos += count;
  return count;
}

int mem_close (void *ud)
{
  static_cast<MemBackend *> (ud)->closes++;
  return 0;
}

// Only counts: the MemBackend is a local of the test, which still reads its counters after the
// wrapper is destroyed.
void mem_free (void *ud) { static_cast<MemBackend *> (ud)->frees++; }

// The operations are matched by position, so their order here matters. m must outlive the source,
// because destroying it calls mem_free and, if it is open, mem_close.
VcdDataSource *mem_source (MemBackend *m)
{
  VcdDataSourceOps ops = { mem_open, mem_seek, mem_stat, mem_read, mem_close, mem_free };
  return vcd_data_source_new (m, &ops);
}

VcdDataSink *mem_sink (MemBackend *m)
{
  VcdDataSinkOps ops = { mem_open, mem_seek, mem_write, mem_close, mem_free };
  return vcd_data_sink_new (m, &ops);
}

// The process id keeps concurrent runs apart, and the tag separates the files of one run.
std::string temp_path (const char *tag)
{
  return "/tmp/strand_stream_" + std::to_string (getpid ()) + "_" + tag;
}

} // namespace

TEST (Stream, SourcePositionTrackingAvoidsBackendSeeks)
{
  MemBackend m;
  m.data.assign (300, 7);
  VcdDataSource *src = mem_source (&m);

  EXPECT_EQ (m.opens, 0); /* lazy */
  EXPECT_EQ (vcd_data_source_seek (src, 0), 0);
  EXPECT_EQ (m.opens, 1);
  // The position after opening is already 0, so the wrapper answers the seek without the backend.
  EXPECT_EQ (m.seeks, 0);

  unsigned char buf[100];
  EXPECT_EQ (vcd_data_source_read (src, buf, 1, 100), 100);
  EXPECT_EQ (src->position, 100);
  // A seek to the current position returns 0, not 100. One that really moves returns the new
  // offset, as the next seek to 50 does.
  EXPECT_EQ (vcd_data_source_seek (src, 100), 0);
  EXPECT_EQ (m.seeks, 0);
  EXPECT_EQ (vcd_data_source_seek (src, 50), 50);
  EXPECT_EQ (m.seeks, 1);
  EXPECT_EQ (src->position, 50);

  /* size x nmemb bytes, and a short read at the end advances by what came */
  EXPECT_EQ (vcd_data_source_seek (src, 250), 250);
  // Asks for 100 bytes with 50 left. The result counts bytes, not items, so it is 50 rather than
  // 5.
  EXPECT_EQ (vcd_data_source_read (src, buf, 10, 10), 50);
  EXPECT_EQ (src->position, 300);
  EXPECT_EQ (vcd_data_source_seek (src, 0), 0);
  EXPECT_EQ (vcd_data_source_read (src, buf, 1, 10), 10);

  EXPECT_EQ (vcd_data_source_stat (src), 300);
  EXPECT_EQ (vcd_data_source_close (src), 0);
  EXPECT_EQ (src->is_open, 0);
  EXPECT_EQ (src->position, 0);
  EXPECT_EQ (m.closes, 1);

  /* closed again: close does not reach the backend; stat reopens */
  EXPECT_EQ (vcd_data_source_close (src), 0);
  EXPECT_EQ (m.closes, 1);
  EXPECT_EQ (vcd_data_source_stat (src), 300);
  EXPECT_EQ (m.opens, 2);

  // The stat above left the source open again, hence the second close before the single free.
  vcd_data_source_destroy (src);
  EXPECT_EQ (m.closes, 2);
  EXPECT_EQ (m.frees, 1);
}

TEST (Stream, FailedOpenNeverReachesTheBackend)
{
  // With the log captured, an error returns to the caller and the test can go on. Without it the
  // same error exits, as the death test below shows.
  LogCapture log;
  MemBackend m;
  m.fail_open = true;
  m.data.assign (10, 1);

  VcdDataSource *src = mem_source (&m);
  unsigned char buf[10];
  EXPECT_EQ (vcd_data_source_read (src, buf, 1, 10), 0);
  EXPECT_EQ (vcd_data_source_seek (src, 5), -1);
  EXPECT_EQ (vcd_data_source_stat (src), 0);
  // The counters never go down, so a zero sum means each of them is zero.
  EXPECT_EQ (m.reads + m.seeks + m.stats, 0);
  EXPECT_EQ (src->is_open, 0);
  EXPECT_TRUE (log.contains (VCD_LOG_ERROR, "could not opening input stream..."));
  vcd_data_source_destroy (src);
  EXPECT_EQ (m.closes, 0);

  // Drops the input stream errors, so that only the sink's own calls can supply the message
  // checked below.
  log.clear ();
  MemBackend k;
  k.fail_open = true;
  VcdDataSink *sink = mem_sink (&k);
  EXPECT_EQ (vcd_data_sink_write (sink, "abc", 1, 3), 0);
  EXPECT_EQ (vcd_data_sink_seek (sink, 3), -1);
  EXPECT_EQ (k.writes + k.seeks, 0);
  EXPECT_TRUE (log.contains (VCD_LOG_ERROR, "could not opening output stream..."));
  vcd_data_sink_destroy (sink);
}

TEST (StreamDeathTest, FailedOpenEndsTheProgramUnderTheBuiltInHandler)
{
  MemBackend m;
  m.fail_open = true;
  VcdDataSource *src = mem_source (&m);
  unsigned char buf[4];
  // The statement runs in a child process, so the exit leaves this one alive and src still has to
  // be destroyed here. The pattern is a regular expression, hence the escaped asterisks.
  EXPECT_EXIT (vcd_data_source_read (src, buf, 1, 4), testing::ExitedWithCode (1),
               "\\*\\*ERROR: could not opening input stream...");
  vcd_data_source_destroy (src);
}

TEST (Stream, SinkRepositioningIsReported)
{
  LogCapture log;
  MemBackend m;
  VcdDataSink *sink = mem_sink (&m);

  EXPECT_EQ (vcd_data_sink_write (sink, "hello", 1, 5), 5);
  // The five bytes just written put the position at 5 already: no move, no warning, and 0 as the
  // result.
  EXPECT_EQ (vcd_data_sink_seek (sink, 5), 0);
  EXPECT_TRUE (log.messages ().empty ());
  EXPECT_EQ (m.seeks, 0);

  EXPECT_EQ (vcd_data_sink_seek (sink, 1), 1);
  EXPECT_EQ (log.at (VCD_LOG_WARN),
             std::vector<std::string> { "had to reposition DataSink from 5 to 1!" });
  EXPECT_EQ (vcd_data_sink_printf (sink, "%s-%d", "ab", 42), 5);
  // The seek to 1 keeps the "h", and the five characters "ab-42" replace "ello" and add one byte.
  EXPECT_EQ (std::string (m.data.begin (), m.data.end ()), "hab-42");

  vcd_data_sink_destroy (sink);
  EXPECT_EQ (m.closes, 1);
  EXPECT_EQ (m.frees, 1);
}

TEST (Stream, OverlongPrintfIsAnErrorAndStaysInsideItsBuffer)
{
  LogCapture log;
  MemBackend m;
  VcdDataSink *sink = mem_sink (&m);
  const std::string big (5000, 'z');

  // vsnprintf returns the length the full text needs, not what fitted, so the logged 5000 is the
  // size of the input.
  int32_t written = vcd_data_sink_printf (sink, "%s", big.c_str ());
  EXPECT_EQ (log.at (VCD_LOG_ERROR), std::vector<std::string> { "vsnprintf() returned 5000" });
  EXPECT_LE (written, 4095);
  // Ties the returned count to the bytes that reached the backend. The exact count is left open
  // within the limit above.
  EXPECT_EQ (m.data.size (), (size_t) written);
  vcd_data_sink_destroy (sink);
}

TEST (Stream, FileSourceKeepsItsCreationSizeAndReadsShortAtEnd)
{
  const std::string path = temp_path ("src");
  FILE *f = fopen (path.c_str (), "wb");
  fwrite ("0123456789", 1, 10, f);
  fclose (f);

  VcdDataSource *src = vcd_stdio_source_new (path.c_str ());
  ASSERT_NE (src, nullptr);

  // Appends after the source was created but before its first use, which separates the remembered
  // size of 10 from the 14 bytes on disk.
  f = fopen (path.c_str (), "ab");
  fwrite ("more", 1, 4, f);
  fclose (f);
  EXPECT_EQ (vcd_data_source_stat (src), 10);

  char buf[32] = { 0 };
  EXPECT_EQ (vcd_data_source_seek (src, 8), 8);
  EXPECT_EQ (vcd_data_source_read (src, buf, 1, 20), 6); /* the file grew on disk */
  EXPECT_EQ (std::string (buf), "89more");
  EXPECT_EQ (vcd_data_source_seek (src, 2), 2);
  EXPECT_EQ (vcd_data_source_read (src, buf, 1, 3), 3);
  // Needs the explicit length: the buffer now holds "234ore", since the read replaced only the
  // first three bytes of "89more".
  EXPECT_EQ (std::string (buf, 3), "234");

  vcd_data_source_destroy (src);
  unlink (path.c_str ());
}

TEST (Stream, FileSourceOnMissingFile)
{
  LogCapture log;
  // The file is examined at creation, so a missing one gives a null source at once instead of
  // failing at the first read.
  EXPECT_EQ (vcd_stdio_source_new ("/nonexistent/strand/file.mpg"), nullptr);
  EXPECT_EQ (log.at (VCD_LOG_ERROR),
             std::vector<std::string> {
               "could not stat() file `/nonexistent/strand/file.mpg': No such file or directory" });
}

/* Refused at creation, before any open: a FIFO without a writer would block
   the open forever, and devices report no size to scan by. */
TEST (Stream, FileSourceRefusesWhatIsNotARegularFile)
{
  const std::string fifo = temp_path ("fifo"), dir = temp_path ("dir"),
                    link_fifo = temp_path ("link_fifo"), link_file = temp_path ("link_file"),
                    file = temp_path ("file");
  ASSERT_EQ (mkfifo (fifo.c_str (), 0600), 0);
  ASSERT_EQ (mkdir (dir.c_str (), 0700), 0);
  ASSERT_EQ (symlink (fifo.c_str (), link_fifo.c_str ()), 0);
  FILE *f = fopen (file.c_str (), "wb");
  fwrite ("0123", 1, 4, f);
  fclose (f);
  ASSERT_EQ (symlink (file.c_str (), link_file.c_str ()), 0);

  for (const std::string &path :
       { fifo, link_fifo, dir, std::string ("/dev/null"), std::string ("/dev/zero") })
    {
      // A fresh capture for each path, so the list compared below holds just that path's error.
      LogCapture log;
      EXPECT_EQ (vcd_stdio_source_new (path.c_str ()), nullptr) << path;
      EXPECT_EQ (log.at (VCD_LOG_ERROR),
                 std::vector<std::string> { "file `" + path + "' is not a regular file" });
    }

  /* A symlink is followed: one to a regular file is that file. */
  VcdDataSource *src = vcd_stdio_source_new (link_file.c_str ());
  ASSERT_NE (src, nullptr);
  EXPECT_EQ (vcd_data_source_stat (src), 4);
  vcd_data_source_destroy (src);

  for (const std::string &path : { link_file, file, link_fifo, fifo })
    unlink (path.c_str ());
  rmdir (dir.c_str ());
}

/* Sizes are 32-bit: a file whose size does not fit is refused, not scanned
   by a truncated size.  Sparse files, so nothing is written. */
TEST (Stream, FileSourceRefusesSizesBeyond32Bits)
{
  struct Case {
    long long size;
    bool accepted;
  };
  // The first two sizes sit on either side of the largest int32_t. Cut to 32 bits, 3000000000
  // would turn negative, but 4400000000 would become 105032704, a plausible size that a mere sign
  // check would let through.
  for (const Case c : { Case { 2147483647LL, true }, Case { 2147483648LL, false },
                        Case { 3000000000LL, false }, Case { 4400000000LL, false } })
    {
      const std::string path = temp_path ("sparse");
      FILE *f = fopen (path.c_str (), "wb");
      ASSERT_NE (f, nullptr);
      ASSERT_EQ (ftruncate (fileno (f), (off_t) c.size), 0);
      fclose (f);

      LogCapture log;
      VcdDataSource *src = vcd_stdio_source_new (path.c_str ());
      if (c.accepted)
        {
          ASSERT_NE (src, nullptr);
          EXPECT_EQ (vcd_data_source_stat (src), (int32_t) c.size);
          EXPECT_TRUE (log.messages ().empty ());
          vcd_data_source_destroy (src);
        }
      else
        {
          EXPECT_EQ (src, nullptr);
          EXPECT_EQ (log.at (VCD_LOG_ERROR),
                     std::vector<std::string> { "file `" + path + "' is too large ("
                                                + std::to_string (c.size)
                                                + " bytes; at most 2147483647 supported)" });
        }
      unlink (path.c_str ());
    }
}

TEST (Stream, FileSinkWarnsOnExistingFileAndTruncatesOnFirstWrite)
{
  LogCapture log;
  const std::string path = temp_path ("sink");
  FILE *f = fopen (path.c_str (), "wb");
  fwrite ("old contents", 1, 12, f);
  fclose (f);

  VcdDataSink *sink = vcd_stdio_sink_new (path.c_str ());
  ASSERT_NE (sink, nullptr);
  EXPECT_EQ (log.at (VCD_LOG_WARN), std::vector<std::string> {
                                      "file `" + path + "' exist already, will get overwritten!" });
  EXPECT_EQ (read_file (path).size (), 12u); /* not touched before the first write */

  EXPECT_EQ (vcd_data_sink_write (sink, "new", 1, 3), 3);
  // Closing comes before reading the file back, so that no written bytes are still held in a
  // buffer.
  vcd_data_sink_close (sink);
  auto bytes = read_file (path);
  // Without truncation the file would read "new contents".
  EXPECT_EQ (std::string (bytes.begin (), bytes.end ()), "new");

  vcd_data_sink_destroy (sink);
  unlink (path.c_str ());
}
