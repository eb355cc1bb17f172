// Implements the stream operations on top of C stdio files. The two constructors check the path,
// put a StdioState in user_data and hand over a table of the functions here; no file is opened
// until the stream layer calls the open operation. Each open pairs a FILE with its own large
// buffer, and closing releases both but keeps the path, so the same state can be opened again. The
// state itself lives until the free operation.
#define VCD_MODULE "stream"
#include "stream_stdio.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>

#include "logging.h"

namespace {

struct StdioState {
  char *pathname;
  // A stdio stream, not a descriptor. It is null while the file is closed, which the operations
  // below test before using it.
  FILE *fd;
  char *fd_buf;
  int64_t st_size; /* sources only: the size seen at creation */
};

int open_with_buffer (StdioState *ud, const char *mode)
{
  ud->fd = fopen (ud->pathname, mode);
  if (!ud->fd)
    return 1;
  ud->fd_buf = static_cast<char *> (calloc (1, VCD_STDIO_BUFSIZE));
  // setvbuf has to come before any other operation on the FILE. The buffer stays ours to free, and
  // must outlive the FILE.
  setvbuf (ud->fd, ud->fd_buf, _IOFBF, VCD_STDIO_BUFSIZE);
  return 0;
}

int stdio_open_source (void *user_data)
{
  return open_with_buffer (static_cast<StdioState *> (user_data), "rb");
}

int stdio_open_sink (void *user_data)
{
  // Mode "wb" empties the file at every open, so a sink used again after a close starts over with
  // an empty file.
  return open_with_buffer (static_cast<StdioState *> (user_data), "wb");
}

int stdio_close (void *user_data)
{
  auto *ud = static_cast<StdioState *> (user_data);
  // fclose still flushes from fd_buf, so the buffer may be freed only after it.
  if (ud->fd && fclose (ud->fd))
    vcd_log_error ("fclose (): %s", strerror (errno));
  ud->fd = nullptr;
  free (ud->fd_buf);
  ud->fd_buf = nullptr;
  return 0;
}

void stdio_free (void *user_data)
{
  auto *ud = static_cast<StdioState *> (user_data);
  if (ud->fd)
    stdio_close (ud);
  free (ud->pathname);
  free (ud);
}

int32_t stdio_seek (void *user_data, int32_t offset)
{
  auto *ud = static_cast<StdioState *> (user_data);
  // Without a FILE no call has set errno, so EBADF is reported in its place.
  if (!ud->fd || fseek (ud->fd, offset, SEEK_SET))
    vcd_log_error ("fseek (): %s", strerror (ud->fd ? errno : EBADF));
  return offset;
}

int32_t stdio_stat (void *user_data)
{
  // The narrowing loses nothing, since vcd_stdio_source_new refuses sizes above INT32_MAX. A file
  // that grows later still reports its old size.
  return (int32_t) static_cast<StdioState *> (user_data)->st_size;
}

int32_t stdio_read (void *user_data, void *buf, int32_t count)
{
  auto *ud = static_cast<StdioState *> (user_data);
  if (!ud->fd || count <= 0)
    return 0;

  int32_t read = (int32_t) fread (buf, 1, (size_t) count, ud->fd);
  if (read != count)
    {
      const bool at_eof = feof (ud->fd), failed = ferror (ud->fd);
      if (at_eof)
        vcd_log_debug ("fread (): EOF encountered");
      if (failed)
        vcd_log_error ("fread (): %s", strerror (errno));
      // The end-of-file mark would otherwise stick and could make later reads give nothing. The
      // stream layer skips a seek to the current position, so fseek cannot be relied on to clear
      // it.
      if (at_eof || failed)
        clearerr (ud->fd);
      else
        vcd_log_debug ("fread (): short read and no EOF?!?");
    }
  return read;
}

int32_t stdio_write (void *user_data, const void *buf, int32_t count)
{
  auto *ud = static_cast<StdioState *> (user_data);
  if (!ud->fd || count <= 0)
    return 0;

  int32_t written = (int32_t) fwrite (buf, 1, (size_t) count, ud->fd);
  // Data may still sit in the buffer after a full count, so a full disk can show up as late as the
  // fclose in stdio_close.
  if (written != count)
    vcd_log_error ("fwrite (): %s", strerror (errno));
  return written;
}

StdioState *new_state (const char *pathname)
{
  auto *ud = static_cast<StdioState *> (calloc (1, sizeof (StdioState)));
  ud->pathname = strdup (pathname);
  return ud;
}

} // namespace

VcdDataSource *vcd_stdio_source_new (const char pathname[])
{
  struct stat statbuf;

  if (stat (pathname, &statbuf))
    {
      vcd_log_error ("could not stat() file `%s': %s", pathname, strerror (errno));
      return nullptr;
    }

  /* Refused before any open: opening a FIFO without a writer blocks, and
     devices, pipes and directories have no size to scan by. */
  if (!S_ISREG (statbuf.st_mode))
    {
      vcd_log_error ("file `%s' is not a regular file", pathname);
      return nullptr;
    }

  /* Sizes and offsets are 32-bit; a whole disc (449,850 sectors) fits. */
  if (statbuf.st_size > INT32_MAX)
    {
      vcd_log_error ("file `%s' is too large (%lld bytes; at most %ld supported)", pathname,
                     (long long) statbuf.st_size, (long) INT32_MAX);
      return nullptr;
    }

  StdioState *ud = new_state (pathname);
  ud->st_size = statbuf.st_size;

  VcdDataSourceOps ops = {};
  ops.open = stdio_open_source;
  ops.seek = stdio_seek;
  ops.stat = stdio_stat;
  ops.read = stdio_read;
  ops.close = stdio_close;
  ops.free = stdio_free;

  return vcd_data_source_new (ud, &ops);
}

VcdDataSink *vcd_stdio_sink_new (const char pathname[])
{
  struct stat statbuf;

  // Only a warning: the file keeps its content until the sink is first used. Even a write of zero
  // bytes opens the sink and so empties the file.
  if (!stat (pathname, &statbuf))
    vcd_log_warn ("file `%s' exist already, will get overwritten!", pathname);

  StdioState *ud = new_state (pathname);

  VcdDataSinkOps ops = {};
  ops.open = stdio_open_sink;
  ops.seek = stdio_seek;
  ops.write = stdio_write;
  ops.close = stdio_close;
  ops.free = stdio_free;

  return vcd_data_sink_new (ud, &ops);
}
