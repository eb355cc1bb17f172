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

/* One read of a file for two readers: a suitability check scans a program
   stream as the authoring will, gathering facts of its own pack by pack on
   the way, and keeps the scanned source; the authoring then takes it
   instead of reading the file again.  Sources are kept per path name, for
   the life of the process or until taken. */

/* What a watched scan shows of every pack it reads. */
typedef struct {
  /* A pack parsed: its `len' bytes, its byte offset in the stream, and the
     parse state after it. */
  void (*pack) (void *user_data, const uint8_t *data, unsigned len, uint64_t pos,
                const VcdMpegParseCtx *state);
  /* The scan stopped at a pack that does not parse, at byte offset `pos'. */
  void (*stopped) (void *user_data, uint64_t pos);
  void *user_data;
} vcd_mpeg_scan_watch;

/* Scans the file `path' as vcd_mpeg_source_scan would with these settings,
   `watch' (or NULL) told of every pack, the scan's messages held back.
   When the scan read the whole file and logged no error, the source is kept
   and its stream information given (valid while it is kept); otherwise
   NULL, and nothing is kept for `path'.  A file of 2 GiB or more is not
   scanned (NULL). */
const vcd_mpeg_stream_info *vcd_mpeg_source_keep_scanned (const char *path, bool strict_aps,
                                                          bool update_scan_offsets,
                                                          const vcd_mpeg_scan_watch *watch);

/* Whether vcd_mpeg_source_keep_scanned scans and keeps at all (on at
   start): a program whose files are not authored whole (cut into parts)
   turns it off, and the checks walk the files in their own lighter way. */
void vcd_mpeg_source_keep_scans (bool on);

/* The source kept for `path' when it was scanned with these settings and
   the file is unchanged since (the same file, size and modification time):
   its held-back messages are logged now, and the caller owns it, scanned,
   with its data source.  NULL otherwise (a kept source that does not fit
   is dropped): open and scan the file as usual. */
VcdMpegSource *vcd_mpeg_source_take_scanned (const char *path, bool strict_aps,
                                             bool update_scan_offsets);

#ifdef __cplusplus
}
#endif

#endif
