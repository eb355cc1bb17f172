/* Ripping a Video CD: each MPEG track (the packs of its sectors, without
   pregap, margins or padding), each segment item and each file of the
   disc's own file system copied out, each with its SHA-256 and the sectors
   of it that could not be read.

   Typical use:
     vcd_rip_t *rip = NULL;
     if (vcd_rip_open ("disc.cue", &rip) != VCD_RIP_OK)
       fprintf (stderr, "%s\n", vcd_rip_error (rip));
     else
       {
         vcd_rip_output_t *out = vcd_rip_output_new_directory ("ripped", false);
         vcd_rip_status_t st = vcd_rip_run (rip, out, NULL);
         if (st != VCD_RIP_FAILED && !vcd_rip_output_commit (out))
           st = VCD_RIP_FAILED;   (vcd_rip_output_error (out) says why)
         for (unsigned i = 0; i < vcd_rip_get_count (rip); i++)
           {
             const vcd_rip_item_t *it = vcd_rip_get_item (rip, i);
             printf ("%s %s lost: %s\n", it->name, it->sha256, it->lost_ranges);
           }
         vcd_rip_output_destroy (out);
       }
     vcd_rip_close (rip);

   Names: "sequence-01.mpg" for track 1 (CD track 2), "segment-0001.mpg"
   for the segment item at unit 0 (play item 1000), "files/DATA/NOTES.TXT"
   for a file of the disc, each relative to the output; "SHA256SUMS" (the
   `sha256sum -c' format) lists them all.  Damage ends nothing: sectors
   that cannot be read are written as read (zeros where nothing could be),
   counted from 0 within their item and listed with it (and by their
   place on the disc, as the verifier numbers them).  A disc whose control
   data is damaged (condition.h) rips as far as it can: without INFO's
   segment table the segment items are the files of /SEGMENT, tracks past
   the end of the image are left out, and the run says VCD_RIP_DAMAGED.  Problems of the
   disc that are no failure are warned about through the log. */
#ifndef STRAND_RIP_H
#define STRAND_RIP_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "info.h"
#include "layout.h"
#include "stream.h"
#include "vcd_error.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  VCD_RIP_OK = 0,      /* everything read and written */
  VCD_RIP_DAMAGED = 1, /* everything written, but sectors could not be read or
                          the control data is damaged */
  VCD_RIP_FAILED = 2   /* stopped: vcd_rip_error says why */
} vcd_rip_status_t;

typedef enum {
  VCD_RIP_SEQUENCE = 0, /* an MPEG track */
  VCD_RIP_SEGMENT = 1,  /* a segment play item */
  VCD_RIP_FILE = 2,     /* a file of the disc's file system */
  VCD_RIP_DIRECTORY = 3 /* a directory of it (nothing is written for it) */
} vcd_rip_kind_t;

/* An entry point inside a track, beyond the one the track starts at. */
typedef struct {
  unsigned number; /* of ENTRIES, from 0 */
  double time;     /* seconds: the time stamp of its access point */
} vcd_rip_entry_t;

/* One item of the rip.  Texts and arrays belong to the rip. */
typedef struct {
  vcd_rip_kind_t kind;
  /* Tracks: the track from 1 (track N); segment items: their first unit
     plus 1 (segment N, play item 999 + N); files and directories: 0. */
  unsigned number;
  /* Where the rip writes it, relative to the output ("sequence-01.mpg",
     "files/DATA/NOTES.TXT"); files that share their extent with an
     earlier file share its name and copy.  "" for directories. */
  const char *name;
  /* Files and directories: the path in the disc's file system without
     versions ("DATA/NOTES.TXT"), made a name that ISO 9660 allows and that
     no other file or directory has; "" for tracks and segment items. */
  const char *path;
  /* The path as recorded on the disc ("DATA/NOTES.TXT;2") when `path'
     differs from it, else "".  Raw bytes of the disc. */
  const char *recorded;
  lsn_t lsn;        /* its first sector */
  uint32_t sectors; /* sectors it spans: packets of tracks and segment items */
  uint32_t size;    /* files: bytes as recorded */
  bool raw;         /* files of Form 2 sectors, written whole (2336 bytes a sector) */
  bool shared;      /* files: it shares an earlier file's extent, name and copy */
  /* After vcd_rip_run, for what it copied or read: */
  uint32_t lost;           /* sectors that could not be read */
  const char *lost_ranges; /* "3-4, 10": those sectors, from 0; "" for none */
  const char *sha256;      /* of what was written, in hex; "" when nothing was */
  /* Tracks: the entry point it starts at (from 0), -1 for none; the other
     entry points on its access points, in ENTRIES order. */
  int first_entry;
  unsigned entry_count;
  const vcd_rip_entry_t *entries;
  /* Tracks and segment items: the times of its auto-pauses, in seconds. */
  unsigned pause_count;
  const double *pauses;
  /* After vcd_rip_run: the lost sectors as the disc numbers them (the
     verifier's numbering), "781-791"; "" for none. */
  const char *lost_sectors;
} vcd_rip_item_t;

typedef struct vcd_rip_s vcd_rip_t;
typedef struct vcd_rip_output_s vcd_rip_output_t;

/* Opens `source' (whatever vcdinfo_open opens) and lays out what a rip
   takes: tracks, segment items, directories and files.  `*rip' receives
   the rip whatever the status (NULL only when memory ran out), so that
   vcd_rip_error says why it failed; the caller closes it. */
vcd_rip_status_t vcd_rip_open (const char *source, vcd_rip_t **rip);
void vcd_rip_close (vcd_rip_t *rip);

/* Why the last call failed ("no Video CD, SVCD or HQ-VCD"); "" when none
   did.  Its code (VCD_ERROR_FORMAT for that one, VCD_ERROR_NOT_FOUND for a
   source that is not there, VCD_ERROR_NONE when none failed); a NULL rip
   (memory ran out) gives VCD_ERROR_NO_MEMORY. */
const char *vcd_rip_error (const vcd_rip_t *rip);
vcd_error_t vcd_rip_error_code (const vcd_rip_t *rip);

/* The opened disc, for the reader's queries; NULL when it did not open.
   It belongs to the rip. */
vcdinfo_obj_t *vcd_rip_get_disc (const vcd_rip_t *rip);

/* Track `track' (from 1) as the open laid it out (vcdinfo_get_track_layout,
   read once); false for a track the disc does not have. */
bool vcd_rip_get_track_layout (const vcd_rip_t *rip, track_t track, vcdinfo_track_layout_t *layout);

typedef struct {
  /* Sectors read so far of all to read; may be NULL. */
  void (*progress) (uint64_t done, uint64_t total, void *user_data);
  void *user_data;
} vcd_rip_options_t;

/* Copies every item into `output' (NULL: only reads the tracks and
   segment items for their entry points and pauses) and fills each item's
   losses, sums, entries and pauses.  VCD_RIP_DAMAGED when sectors could
   not be read; the output is committed by the caller.  Once a rip. */
vcd_rip_status_t vcd_rip_run (vcd_rip_t *rip, vcd_rip_output_t *output,
                              const vcd_rip_options_t *options);

/* Items in the order the rip writes them: tracks, segment items, files
   (by their place on the disc); then the directories by path.  NULL out
   of range. */
unsigned vcd_rip_get_count (const vcd_rip_t *rip);
const vcd_rip_item_t *vcd_rip_get_item (const vcd_rip_t *rip, unsigned i);

/* True when an entry point lies where only relaxed access-point detection
   finds one (a track's access points were taken that way then). */
bool vcd_rip_relaxed_aps (const vcd_rip_t *rip);

/* ---- where a rip writes ---- */

/* The directory `dir', made with its parents when missing.  Files are
   written into a staging directory inside it and moved to their places by
   vcd_rip_output_commit, all or nothing: an existing file is refused
   unless `force', no symlink inside it is followed, and an output that is
   not committed leaves nothing behind (nor the directories it made).
   Never NULL but when memory runs out; vcd_rip_output_error says whether
   it opened. */
vcd_rip_output_t *vcd_rip_output_new_directory (const char *dir, bool force);

/* The caller's sinks: `create' makes the sink for each file of the rip
   as it is reached, and for SHA256SUMS at the commit (NULL refuses it and
   fails the rip); the output closes and destroys each sink when its file
   is written. */
vcd_rip_output_t *vcd_rip_output_new_sinks (VcdDataSink *(*create) (void *user_data,
                                                                    const char *name),
                                            void *user_data);

/* Adds a file of the caller's (a description of the rip) to the output
   and to its manifest; `name' as a rip names its files (letters, digits,
   '.', '_', '-' and '/' between components). */
bool vcd_rip_output_add (vcd_rip_output_t *output, const char *name, const void *data, size_t size);

/* Writes SHA256SUMS and moves everything into place. */
bool vcd_rip_output_commit (vcd_rip_output_t *output);

/* Why the output failed; "" while it is sound.  Its code (VCD_ERROR_REFUSED
   for a place taken or a link in the way, VCD_ERROR_NO_SPACE for a full
   disk, ...; VCD_ERROR_NONE while it is sound). */
const char *vcd_rip_output_error (const vcd_rip_output_t *output);
vcd_error_t vcd_rip_output_error_code (const vcd_rip_output_t *output);

/* Discards what was not committed. */
void vcd_rip_output_destroy (vcd_rip_output_t *output);

#ifdef __cplusplus
}
#endif

#endif
