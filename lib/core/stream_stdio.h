/* The file backend of the byte streams: buffered file I/O on named files. */
#ifndef STRAND_STREAM_STDIO_H
#define STRAND_STREAM_STDIO_H

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the I/O buffer installed on every opened file. */
#define VCD_STDIO_BUFSIZE (128 * 1024)

/* Null (with an error logged) when the file's status cannot be queried, when
   it is not a regular file (after following symlinks) or when its size does
   not fit a signed 32-bit number.  The file is opened on first use; its size
   is the one seen here. */
VcdDataSource *vcd_stdio_source_new (const char pathname[]);

/* Warns when the file exists; it is truncated when first written or sought. */
VcdDataSink *vcd_stdio_sink_new (const char pathname[]);

#ifdef __cplusplus
}
#endif

#endif
