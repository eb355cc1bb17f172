/* The Video CD control files of track 1: INFO, ENTRIES and, on SVCD and
   HQ-VCD, TRACKS.SVD, SEARCH.DAT and SCANDATA.DAT.  Each writer composes its
   file from the authoring object into the caller's zero-filled buffer of the
   file's whole sectors; problems are reported through the log only. */
#ifndef STRAND_FILES_H
#define STRAND_FILES_H

#include <stdbool.h>
#include <stdint.h>

#include "mpeg.h"
#include "vcd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Segment play-item units INFO can describe. */
#ifndef MAX_SEGMENTS
#define MAX_SEGMENTS 1980
#endif

/* Entry points ENTRIES can hold. */
#ifndef MAX_ENTRIES
#define MAX_ENTRIES 500
#endif

/* INFO.VCD / INFO.SVD, one sector. */
void set_info_vcd (const VcdObj *p_obj, void *buf);

/* ENTRIES.VCD / ENTRIES.SVD, one sector. */
void set_entries_vcd (const VcdObj *obj, void *buf);

/* SVCD/TRACKS.SVD, one sector; the older VCD 3.0 layout when the object's
   svcd_vcd3_tracksvd option is set. */
void set_tracks_svd (const VcdObj *p_vcdobj, void *buf);

/* SVCD/SEARCH.DAT, get_search_dat_bytes bytes. */
void set_search_dat (const VcdObj *p_vcdobj, void *buf);

/* EXT/SCANDATA.DAT, get_scandata_dat_bytes bytes. */
void set_scandata_dat (const VcdObj *p_vcdobj, void *buf);

uint32_t get_search_dat_bytes (const VcdObj *obj);
uint32_t get_scandata_dat_bytes (const VcdObj *obj);

/* Scan points of the whole disc: one per started half second of the summed
   playing times. */
unsigned _get_scanpoint_count (const VcdObj *obj);
/* Scan points of one sequence. */
unsigned _get_scandata_count (const vcd_mpeg_stream_info *info);

/* Summed playing time of the first `count' sequences (all of them, with a
   warning, when there are fewer). */
double _sum_playing_times (const VcdObj *obj, unsigned count);

/* Fields of the content byte of a segment unit or track; `svcd' is true for
   SVCD and HQ-VCD. */
unsigned _get_video_type (const vcd_mpeg_stream_info *info, bool svcd); /* bits 2-4 */
unsigned _get_audio_type (const vcd_mpeg_stream_info *info, bool svcd); /* bits 0-1 */
unsigned _get_ogt_type (const vcd_mpeg_stream_info *info, bool svcd);   /* bits 6-7 */

#ifdef __cplusplus
}
#endif

#endif
