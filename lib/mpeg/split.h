/* A long MPEG program stream cut into parts, one for each disc of a set,
   without re-encoding a single picture.

   One pass over the file finds the places where a part may begin: a
   sequence header followed by a GOP header and an I picture (the split
   points).  A part runs from one split point to a later one and holds
   every pack of the stream in between, unchanged, with two exceptions
   that keep each part playable on its own:

   - when the GOP of the point where a part begins is open (its first B
     pictures refer to the last picture of the previous part), the GOP
     header's broken_link flag is set (ISO/IEC 11172-2 2.4.3.4, 13818-2
     6.3.8): players then skip those B pictures instead of showing them
     built on a picture they do not have;
   - the video bytes of the first pack that come before the sequence header
     (the end of the previous part's last picture) are copied into one pack
     added at the end of the previous part, so that its last picture is
     whole.  A part's first pack still holds them too; players skip them
     while they look for the sequence header.

   Every pack of the stream is thus in exactly one part, in order; the
   timestamps run on from part to part (nothing is re-stamped), and the
   coded pictures of the parts add up to those of the stream.  Files may
   be larger than 2 GiB; a part is at most 2 GiB (a disc holds far less).

     VcdMpegSplit *split = NULL;
     if (vcd_mpeg_split_open ("film.mpg", NULL, NULL, &split) != 0) ...
     unsigned from = 0, n = vcd_mpeg_split_count (split);
     while (from < n)
       {
         unsigned to = vcd_mpeg_split_choose (split, from, max_packets, min_packets,
                                              VCD_MPEG_SPLIT_WINDOW);
         if (to == from) ...                       // no point keeps the part that small
         VcdDataSource *part = vcd_mpeg_split_part_source (split, from, to);
         ...                                       // a VcdMpegSource on it, on a disc
         from = to;
       }
     vcd_mpeg_split_close (split);

   The calls never end the program and log nothing; they are safe on any
   input file. */
#ifndef STRAND_SPLIT_H
#define STRAND_SPLIT_H

#include <stdbool.h>
#include <stdint.h>

#include "stream.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results.  vcd_mpeg_split_strerror gives a constant text for each. */
enum {
  VCD_MPEG_SPLIT_OK = 0,
  VCD_MPEG_SPLIT_EOPEN = -1,      /* the file cannot be opened or read */
  VCD_MPEG_SPLIT_EFORMAT = -2,    /* no MPEG program stream: no pack at its start */
  VCD_MPEG_SPLIT_ENOVIDEO = -3,   /* no sequence header in video stream 0xE0 */
  VCD_MPEG_SPLIT_ECANCELLED = -4, /* the progress callback asked to stop */
  VCD_MPEG_SPLIT_EARG = -5        /* an argument is out of range */
};

const char *vcd_mpeg_split_strerror (int code);

typedef struct _VcdMpegSplit VcdMpegSplit;

/* One place where a part may begin.  Point 0 is the start of the stream;
   every later one is a pack holding the first byte of a sequence header
   that a GOP header and an I picture follow. */
typedef struct {
  uint64_t offset;     /* byte offset of the pack in the file */
  uint32_t packet_no;  /* its number, counting the stream's packs from 0 */
  double seconds;      /* presentation time of the I picture, from the stream's
                         first timestamp (0 for point 0) */
  uint32_t pictures;   /* coded pictures of the stream before this point */
  bool closed_gop;     /* the GOP needs nothing before it (point 0: true) */
  uint32_t lead_bytes; /* video bytes of the pack before the sequence header:
                          the closing pack of a part that ends here holds them */
  double scene;        /* how much the picture changes here, 0 to 1, as
                         vcd_mpeg_split_set_scene gave it; -1: unknown */
} vcd_mpeg_split_point_t;

/* Progress of the scan: a non-zero answer stops it. */
typedef int (*vcd_mpeg_split_progress_t) (uint64_t done_bytes, uint64_t total_bytes,
                                          void *user_data);

/* Scans `path' once for its split points; `progress' may be NULL (it is
   called every few megabytes).  The stream ends at its last whole pack:
   bytes after a broken one are left out, as the scanner leaves them.  On
   success *out is the new object (vcd_mpeg_split_close frees it); on
   failure it is NULL. */
int vcd_mpeg_split_open (const char *path, vcd_mpeg_split_progress_t progress, void *user_data,
                         VcdMpegSplit **out);
void vcd_mpeg_split_close (VcdMpegSplit *split);

/* The stream as a whole: packs (its sectors), bytes taken, coded
   pictures of video stream 0xE0, playing time in seconds, pictures a
   second. */
uint32_t vcd_mpeg_split_packets (const VcdMpegSplit *split);
uint64_t vcd_mpeg_split_bytes (const VcdMpegSplit *split);
uint32_t vcd_mpeg_split_pictures (const VcdMpegSplit *split);
double vcd_mpeg_split_seconds (const VcdMpegSplit *split);
double vcd_mpeg_split_frame_rate (const VcdMpegSplit *split);

/* Split points: their count (at least 1) and point i (NULL beyond). */
unsigned vcd_mpeg_split_count (const VcdMpegSplit *split);
const vcd_mpeg_split_point_t *vcd_mpeg_split_point (const VcdMpegSplit *split, unsigned i);

/* Records the scene change score of point i (libavfilter's scene score is
   one measure: 0 the same picture, 1 nothing alike).  VCD_MPEG_SPLIT_EARG
   for a point or a score out of range. */
int vcd_mpeg_split_set_scene (VcdMpegSplit *split, unsigned i, double score);

/* A part from point `from' up to point `to' (the point count: the end of
   the stream). */
typedef struct {
  uint32_t packets;     /* its packs, the closing pack included: the sectors it takes */
  uint64_t bytes;       /* the size of its data source */
  double start_seconds; /* where it begins in the stream's time */
  double seconds;       /* how long it plays */
  uint32_t pictures;    /* coded pictures */
  double first_seconds; /* the earliest timestamp of its packs, in the stream's
                           time: its own time 0 once it is scanned on its own
                           (a time t of the stream is t - first_seconds there) */
  bool closing_pack;    /* a pack is added at its end */
  bool broken_link;     /* its first GOP header gets the broken_link flag */
} vcd_mpeg_split_part_t;

int vcd_mpeg_split_part (const VcdMpegSplit *split, unsigned from, unsigned to,
                         vcd_mpeg_split_part_t *out);

/* Scene change scores from this much up count as a scene change. */
#define VCD_MPEG_SPLIT_SCENE_CHANGE 0.3
/* How far before the latest possible end a scene change is preferred. */
#define VCD_MPEG_SPLIT_WINDOW 30.0

/* Where the part that begins at point `from' should end: the latest point
   that keeps it within `max_packets' packs; but when a point of a scene
   change (score of at least VCD_MPEG_SPLIT_SCENE_CHANGE) lies within
   `window_seconds' before that one and still gives the part at least
   `min_packets' packs, the latest such point.  The point count when the
   rest of the stream fits; `from' when no point keeps the part within
   `max_packets' (or `from' is out of range). */
unsigned vcd_mpeg_split_choose (const VcdMpegSplit *split, unsigned from, uint32_t max_packets,
                                uint32_t min_packets, double window_seconds);

/* A data source on the part from point `from' to point `to': the stream's
   bytes with the broken_link flag set where needed and the closing pack
   after them.  It opens the file on its first read and outlives the split
   object.  NULL when the points are out of order or the part is larger
   than 2 GiB. */
VcdDataSource *vcd_mpeg_split_part_source (const VcdMpegSplit *split, unsigned from, unsigned to);

#ifdef __cplusplus
}
#endif

#endif
