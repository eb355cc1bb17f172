/* An MPEG program stream read through a data source: scanned once for its
   stream information and access points, then fetched pack by pack, each
   padded to a 2324-byte Mode 2 Form 2 sector. */
#ifndef STRAND_MPEG_STREAM_H
#define STRAND_MPEG_STREAM_H

#include <stdbool.h>
#include <stdint.h>

#include "mpeg.h"
#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _VcdMpegSource {
  VcdDataSource *data_source;
  bool scanned;
  unsigned read_pkt_pos;     /* byte offset of the pack under the read cursor */
  unsigned read_pkt_no;      /* its number */
  vcd_mpeg_stream_info info; /* valid once scanned; owns the aps lists */
  /* Internal: the access points indexed for scan-offset rewriting, built by
     the first rewriting fetch and freed by destroy; NULL until then. */
  struct _VcdMpegApsIndex *aps_index;
} VcdMpegSource;

typedef struct {
  int current_packet; /* packs done */
  int current_pos;    /* byte offset reached */
  int length;         /* stream length in bytes */
} vcd_mpeg_scan_progress;

/* Called from the scan's C code: it never throws. */
typedef void (*vcd_mpeg_scan_callback) (const vcd_mpeg_scan_progress *progress, void *user_data);

VcdMpegSource *vcd_mpeg_source_new (VcdDataSource *mpeg_file);
/* Frees the access point lists; the data source too when asked. */
void vcd_mpeg_source_destroy (VcdMpegSource *obj, bool destroy_data_source);

/* Reads the whole stream once; a second call only logs.  `callback' may be
   NULL. */
void vcd_mpeg_source_scan (VcdMpegSource *obj, bool strict_aps, bool update_scan_offsets,
                           vcd_mpeg_scan_callback callback, void *user_data);

vcd_mpeg_stream_info *vcd_mpeg_source_get_info (VcdMpegSource *obj);

/* Size once every pack is padded to 2324 bytes. */
long vcd_mpeg_source_stat (VcdMpegSource *obj);

/* Copies pack `packet_no' into the 2324 bytes of `packet_buf', zero padded;
   `packet_info' may be NULL.  0 on success, -1 on failure. */
int vcd_mpeg_source_get_packet (VcdMpegSource *obj, unsigned long packet_no, void *packet_buf,
                                vcd_mpeg_packet_info *packet_info, bool update_scan_offsets);

/* Releases the file; the next fetch reopens it. */
void vcd_mpeg_source_close (VcdMpegSource *p_vcdmpegsource);

#ifdef __cplusplus
}
#endif

#endif
