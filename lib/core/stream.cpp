/*
 * Carries each read, write, seek and stat from the caller to a backend's operation table. The
 * first such call opens the backend, and the position then moves by the count the backend reports
 * or to the offset sought. Sources and sinks are separate types with the same steps, so the shared
 * work sits in templates. A closed stream may be used again: the next call opens the backend anew
 * at position 0.
 */
#include "stream.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "logging.h"

namespace {

constexpr size_t PRINTF_BUFFER = 4096;

/* Sources and sinks share their record's shape (user_data, op, is_open,
   position) and these steps; the public calls keep their own checks. */

template <typename Stream, typename Ops> Stream *new_stream (void *user_data, const Ops *funcs)
{
  // The zero fill makes the stream start closed at position 0. The table is copied below, so a
  // caller may pass one that lives on its stack, as the stdio constructors do.
  auto *obj = static_cast<Stream *> (calloc (1, sizeof (Stream)));
  if (!obj)
    return nullptr;
  obj->user_data = user_data;
  obj->op = *funcs;
  return obj;
}

// A failed open leaves is_open at 0, so the next call on the stream tries again. There is no
// result to return: callers test is_open afterwards.
template <typename Stream> void open_lazily (Stream *obj, const char *failure)
{
  if (obj->is_open)
    return;
  if (obj->op.open (obj->user_data))
    vcd_log_error ("%s", failure);
  else
    {
      obj->is_open = 1;
      obj->position = 0;
    }
}

template <typename Stream> int close_stream (Stream *obj)
{
  // Never opened, or closed already: this counts as success and the backend is not called.
  if (!obj->is_open)
    return 0;
  int result = obj->op.close (obj->user_data);
  // Marked closed whatever the backend answered, so one open is never closed twice.
  obj->is_open = 0;
  obj->position = 0;
  return result;
}

template <typename Stream> void free_stream (Stream *obj)
{
  // The backend state goes first, because the table holding this operation lives in the record
  // freed next.
  obj->op.free (obj->user_data);
  free (obj);
}

} // namespace

/* Both lazy openers keep the names that show in their assertion messages. */
static void _vcd_data_source_open_if_necessary (VcdDataSource *obj)
{
  vcd_assert_or_return (obj != NULL);
  open_lazily (obj, "could not opening input stream...");
}

static void _vcd_data_sink_open_if_necessary (VcdDataSink *obj)
{
  vcd_assert_or_return (obj != NULL);
  open_lazily (obj, "could not opening output stream...");
}

VcdDataSource *vcd_data_source_new (void *user_data, const VcdDataSourceOps *funcs)
{
  return new_stream<VcdDataSource> (user_data, funcs);
}

int32_t vcd_data_source_read (VcdDataSource *obj, void *ptr, uint32_t size, uint32_t nmemb)
{
  vcd_assert_or_return (obj != NULL, 0);

  _vcd_data_source_open_if_necessary (obj);
  if (!obj->is_open)
    return 0;

  int32_t read_bytes = obj->op.read (obj->user_data, ptr, (int32_t) (size * nmemb));
  obj->position += read_bytes;
  return read_bytes;
}

int32_t vcd_data_source_seek (VcdDataSource *p_obj, int32_t offset)
{
  vcd_assert_or_return (p_obj != NULL, -1);

  _vcd_data_source_open_if_necessary (p_obj);
  if (!p_obj->is_open)
    return -1;

  // After 2048 bytes read from the start, a seek to 2048 ends here with 0. A seek that does reach
  // the backend returns the backend's own answer, which for stdio is the offset.
  if (offset == p_obj->position)
    return 0;

  p_obj->position = offset;
  return p_obj->op.seek (p_obj->user_data, offset);
}

int32_t vcd_data_source_stat (VcdDataSource *p_obj)
{
  vcd_assert_or_return (p_obj != NULL, 0);

  _vcd_data_source_open_if_necessary (p_obj);
  if (!p_obj->is_open)
    return 0;

  return p_obj->op.stat (p_obj->user_data);
}

int vcd_data_source_close (VcdDataSource *p_obj)
{
  vcd_assert_or_return (p_obj != NULL, 0);
  return close_stream (p_obj);
}

void vcd_data_source_destroy (VcdDataSource *p_obj)
{
  vcd_assert_or_return (p_obj != NULL);

  vcd_data_source_close (p_obj);
  free_stream (p_obj);
}

VcdDataSink *vcd_data_sink_new (void *user_data, const VcdDataSinkOps *funcs)
{
  return new_stream<VcdDataSink> (user_data, funcs);
}

int32_t vcd_data_sink_seek (VcdDataSink *obj, int32_t offset)
{
  vcd_assert_or_return (obj != NULL, -1);

  _vcd_data_sink_open_if_necessary (obj);
  if (!obj->is_open)
    return -1;

  if (offset == obj->position)
    return 0;

  vcd_log_warn ("had to reposition DataSink from %ld to %ld!", (long) obj->position, (long) offset);
  obj->position = offset;
  return obj->op.seek (obj->user_data, offset);
}

int32_t vcd_data_sink_write (VcdDataSink *obj, const void *ptr, uint32_t size, uint32_t nmemb)
{
  vcd_assert_or_return (obj != NULL, 0);

  _vcd_data_sink_open_if_necessary (obj);
  if (!obj->is_open)
    return 0;

  int32_t written = obj->op.write (obj->user_data, ptr, (int32_t) (size * nmemb));
  obj->position += written;
  return written;
}

int32_t vcd_data_sink_printf (VcdDataSink *obj, const char format[], ...)
{
  char buf[PRINTF_BUFFER] = { 0 };
  va_list args;

  va_start (args, format);
  int len = vsnprintf (buf, sizeof buf, format, args);
  va_end (args);

  // The cast turns a negative len into a huge number, so one test catches both a failed format and
  // a cut text. A text of 4095 characters passes; one of 5000 is logged and then written as its
  // first 4095.
  if ((unsigned) len > sizeof buf - 1)
    {
      vcd_log_error ("vsnprintf() returned %d", len);
      /* A handler that returns gets what fitted, never more than the buffer. */
      len = len < 0 ? 0 : (int) strlen (buf);
    }

  return vcd_data_sink_write (obj, buf, 1, (uint32_t) len);
}

int vcd_data_sink_close (VcdDataSink *obj)
{
  vcd_assert_or_return (obj != NULL, 0);
  return close_stream (obj);
}

void vcd_data_sink_destroy (VcdDataSink *obj)
{
  vcd_assert_or_return (obj != NULL);

  vcd_data_sink_close (obj);
  free_stream (obj);
}
