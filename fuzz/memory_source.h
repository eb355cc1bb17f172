/* A data source over a byte buffer, and a log handler that returns. */
#ifndef STRAND_FUZZ_MEMORY_SOURCE_H
#define STRAND_FUZZ_MEMORY_SOURCE_H

#include <cstddef>
#include <cstdint>

#include "stream.h"

/* The source reads from `data', which must outlive it; destroying the
   source frees only the backend record. */
VcdDataSource *memory_source_new (const uint8_t *data, size_t size);

/* Silences the log and keeps errors and assertions from ending the process. */
void install_quiet_log (void);

#endif
