/* Readable and writable byte streams over a table of backend operations.
   Streams open their backend lazily and track the position themselves, so
   that a seek to where the stream already is never reaches the backend. */
#ifndef STRAND_STREAM_H
#define STRAND_STREAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The backend operations are called from the library's C code: they report
   failure by their result (-1 from read, seek, stat and write; non-zero
   from open and close) and never throw.  A C++ backend catches what its
   own code throws and keeps the reason in its user_data. */
typedef int (*vcd_data_open_t) (void *user_data);
typedef int32_t (*vcd_data_seek_t) (void *user_data, int32_t offset);
typedef int32_t (*vcd_data_stat_t) (void *user_data);
typedef int32_t (*vcd_data_read_t) (void *user_data, void *buf, int32_t count);
typedef int32_t (*vcd_data_write_t) (void *user_data, const void *buf, int32_t count);
typedef int (*vcd_data_close_t) (void *user_data);
typedef void (*vcd_data_free_t) (void *user_data);

typedef struct {
  vcd_data_open_t open; /* 0 on success */
  vcd_data_seek_t seek; /* absolute; the answer is passed through */
  vcd_data_stat_t stat; /* total size in bytes */
  vcd_data_read_t read; /* bytes actually read */
  vcd_data_close_t close;
  vcd_data_free_t free; /* releases user_data */
} VcdDataSourceOps;

typedef struct {
  vcd_data_open_t open;
  vcd_data_seek_t seek;
  vcd_data_write_t write; /* bytes actually written */
  vcd_data_close_t close;
  vcd_data_free_t free;
} VcdDataSinkOps;

typedef struct _VcdDataSource {
  void *user_data;
  VcdDataSourceOps op;
  int is_open;
  int32_t position; /* 0 whenever is_open is false */
} VcdDataSource;

typedef struct _VcdDataSink {
  void *user_data;
  VcdDataSinkOps op;
  int is_open;
  int32_t position;
} VcdDataSink;

/* Sources.  After a failed open, read returns 0, seek -1 and stat 0; the
   backend is not called again until an open succeeds. */
VcdDataSource *vcd_data_source_new (void *user_data, const VcdDataSourceOps *funcs);
int32_t vcd_data_source_read (VcdDataSource *obj, void *ptr, uint32_t size, uint32_t nmemb);
int32_t vcd_data_source_seek (VcdDataSource *p_obj, int32_t offset);
int32_t vcd_data_source_stat (VcdDataSource *p_obj);
int vcd_data_source_close (VcdDataSource *p_obj);
/* Closes the source, frees the backend state and the object itself. */
void vcd_data_source_destroy (VcdDataSource *p_obj);

/* Sinks.  After a failed open, write returns 0 and seek -1. */
VcdDataSink *vcd_data_sink_new (void *user_data, const VcdDataSinkOps *funcs);
int32_t vcd_data_sink_write (VcdDataSink *obj, const void *ptr, uint32_t size, uint32_t nmemb);
int32_t vcd_data_sink_printf (VcdDataSink *obj, const char format[], ...)
  __attribute__ ((format (printf, 2, 3)));
int32_t vcd_data_sink_seek (VcdDataSink *obj, int32_t offset);
int vcd_data_sink_close (VcdDataSink *obj);
void vcd_data_sink_destroy (VcdDataSink *obj);

#ifdef __cplusplus
}
#endif

#endif
