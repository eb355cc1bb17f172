/*
 * Presents a caller's byte buffer as a VcdDataSource through a table of callbacks. They share one
 * Memory record: open rewinds it, seek and read move its position, and that position stays between
 * 0 and size.
 */
#include "memory_source.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "logging.h"

namespace {

struct Memory {
  const uint8_t *data;
  int32_t size;
  int32_t pos;
};

int mem_open (void *ud)
{
  static_cast<Memory *> (ud)->pos = 0;
  return 0;
}

int32_t mem_seek (void *ud, int32_t offset)
{
  auto *m = static_cast<Memory *> (ud);
  m->pos = std::clamp (offset, 0, m->size);
  return offset;
}

int32_t mem_stat (void *ud)
{
  return static_cast<Memory *> (ud)->size;
}

int32_t mem_read (void *ud, void *buf, int32_t count)
{
  auto *m = static_cast<Memory *> (ud);
  // Cuts a read at the end of the data: with size 10 and pos 8, a count of 5 gives 2. A negative
  // count gives 0.
  int32_t n = std::max (0, std::min (count, m->size - m->pos));
  memcpy (buf, m->data + m->pos, (size_t) n);
  m->pos += n;
  return n;
}

int mem_close (void *)
{
  return 0;
}

void mem_free (void *ud)
{
  free (ud);
}

void quiet_handler (vcd_log_level, const char[]) {}

} // namespace

VcdDataSource *memory_source_new (const uint8_t *data, size_t size)
{
  auto *m = static_cast<Memory *> (calloc (1, sizeof (Memory)));
  m->data = data;
  // Positions are int32_t, so bytes past INT32_MAX are out of reach.
  m->size = (int32_t) std::min<size_t> (size, INT32_MAX);
  VcdDataSourceOps ops = { mem_open, mem_seek, mem_stat, mem_read, mem_close, mem_free };
  return vcd_data_source_new (m, &ops);
}

void install_quiet_log (void)
{
  vcd_log_install_handler (quiet_handler);
}
