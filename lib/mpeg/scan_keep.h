/* The watched scan behind vcd_mpeg_source_keep_scanned (mpeg_stream.h). */
#ifndef STRAND_SCAN_KEEP_H
#define STRAND_SCAN_KEEP_H

#include "mpeg_stream.h"

/* vcd_mpeg_source_scan without a progress callback, `watch' told of every
   pack. */
void _vcd_mpeg_source_scan_watched (VcdMpegSource *obj, bool strict_aps, bool update_scan_offsets,
                                    const vcd_mpeg_scan_watch *watch);

#endif
