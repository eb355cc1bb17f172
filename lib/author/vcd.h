/* The authoring interface: a VcdObj describes one Video CD image (disc type,
   parameters, play items, entry points, pauses, playback control, custom
   files) from which the image is laid out and written.

   Typical use:
     VcdObj *obj = vcd_obj_new (VCD_TYPE_VCD2);
     vcd_obj_set_param_str (obj, VCD_PARAM_VOLUME_LABEL, "MYDISC");
     vcd_obj_append_sequence_play_item (obj, vcd_mpeg_source_new (src), "seq0", "entry0");
     vcd_obj_add_sequence_entry (obj, "seq0", 30.0, "chapter2");
     ... output ...
     vcd_obj_destroy (obj);

   All diagnostics go through the log (logging.h).  Errors refuse the call;
   under the built-in log handler an error also ends the program, so a front
   end that wants to carry on installs its own handler. */
#ifndef STRAND_VCD_H
#define STRAND_VCD_H

#include <stdbool.h>
#include <stdint.h>
#include <time.h>

#include "image.h"
#include "mpeg_stream.h"
#include "stream.h"
#include "vcd_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Parameter keys.  Each belongs to one setter: text (_str), number (_uint)
   or flag (_bool); a key given to another setter is an assertion failure and
   changes nothing. */
typedef enum {
  VCD_PARAM_VOLUME_LABEL = 1,    /* text, at most 32 chars, default "" */
  VCD_PARAM_PUBLISHER_ID = 2,    /* text, at most 128 chars, default "" */
  VCD_PARAM_PREPARER_ID = 3,     /* text, at most 128 chars, default: upper-case banner */
  VCD_PARAM_ALBUM_ID = 4,        /* text, at most 16 chars, default "" */
  VCD_PARAM_VOLUME_COUNT = 5,    /* number 1..65535, default 1 */
  VCD_PARAM_VOLUME_NUMBER = 6,   /* number 0..65534, default 1 */
  VCD_PARAM_RESTRICTION = 7,     /* number 0..3, default 0 */
  VCD_PARAM_NEXT_VOL_LID2 = 8,   /* flag, default false */
  VCD_PARAM_NEXT_VOL_SEQ2 = 9,   /* flag, default false */
  VCD_PARAM_APPLICATION_ID = 10, /* text, at most 128 chars, default "" */
  /* 11 is unused */
  VCD_PARAM_SVCD_VCD3_MPEGAV = 12,    /* flag, SVCD only: MPEGAV folder (VCD 3.0 layout) */
  VCD_PARAM_SVCD_VCD3_ENTRYSVD = 13,  /* flag, SVCD only: old ENTRIES.SVD signature */
  VCD_PARAM_SVCD_VCD3_TRACKSVD = 14,  /* flag, SVCD only: old TRACKS.SVD format */
  VCD_PARAM_UPDATE_SCAN_OFFSETS = 15, /* flag, SVCD and HQVCD: rewrite scan offsets */
  VCD_PARAM_RELAXED_APS = 16,         /* flag: relaxed access-point detection */
  VCD_PARAM_LEADOUT_PAUSE = 17,       /* flag, deprecated: sets the leadout pregap to 150 or 0 */
  VCD_PARAM_LEADOUT_PREGAP = 18,      /* number 0..300, default 150 */
  VCD_PARAM_TRACK_PREGAP = 19,        /* number 1..300, default 150 */
  VCD_PARAM_TRACK_FRONT_MARGIN = 20,  /* number 0..150, default 30 on VCD 1.x/2.0, else 0 */
  VCD_PARAM_TRACK_REAR_MARGIN = 21,   /* number 0..150, default 45 on VCD 1.x/2.0, else 0 */
  /* flag, default false: a sequence track shorter than the 300 sectors
     (4 seconds) a CD track needs gets empty sectors after its rear margin
     up to 300, with a warning; burners such as cdrdao refuse shorter
     tracks.  Read when a sequence is appended. */
  VCD_PARAM_PAD_SHORT_TRACKS = 22
} vcd_param_t;

typedef struct _VcdObj VcdObj;
typedef struct _VcdPbcNode VcdPbcNode; /* defined in pbc.h */

/* A new object for the disc type, with every parameter at its default;
   NULL (and the error "VCD type not supported") for an invalid type.  The
   first call in a process logs a start-up banner at warning level. */
VcdObj *vcd_obj_new (vcd_type_t vcd_type);

/* Releases the object with everything it holds: its texts, records and the
   MPEG sources (with their data sources) of its play items.  PBC nodes stay
   the caller's.  Not allowed while output is in progress. */
void vcd_obj_destroy (VcdObj *p_obj);

/* Setters; each gives 0.  Out-of-range numbers are clamped and over-long
   texts cut, each with a warning.  A flag the disc type cannot use draws the
   error "parameter not applicable for vcd type" and changes nothing.  The
   track pregap and margins are read when a sequence is appended: set them
   before appending sequences. */
int vcd_obj_set_param_uint (VcdObj *p_obj, vcd_param_t param, unsigned arg);
int vcd_obj_set_param_str (VcdObj *p_obj, vcd_param_t param, const char *arg);
int vcd_obj_set_param_bool (VcdObj *p_obj, vcd_param_t param, bool arg);

/* Constant version text, VERSION being the library's (0.7.23 at this
   writing).  Short: "Tamsk Orvalen VERSION [cygwin/i686]".  Full: several
   lines, the first "%s (Tamsk Orvalen) VERSION", into which the program
   puts its own name (use it as a printf format with one %s). */
const char *vcd_version_text (bool full_text);

/* Content.  Every MPEG item is scanned when it is added.  Ids are copied;
   sequence ids, (default) entry ids, segment ids and PBC node ids share one
   name space and must be unique.  Refusals are logged at error level. */

/* Appends a sequence (MPEG track n + 2 for index n).  Both ids may be NULL;
   `default_entry_id' names the entry point at the track's start.  The object
   takes the source (and its data source) once appended.  Gives the index, or
   -1 when an id is refused (the source then stays the caller's).  Stream
   problems are warnings only. */
int vcd_obj_append_sequence_play_item (VcdObj *p_vcdobj, VcdMpegSource *p_mpeg_source,
                                       const char item_id[], const char default_entry_id[]);

/* Appends a segment play item (VCD 2.0, SVCD, HQVCD); the id is required.
   Gives 0, or -1 on refusal (the source then stays the caller's). */
int vcd_obj_append_segment_play_item (VcdObj *p_vcdobj, VcdMpegSource *p_mpeg_source,
                                      const char item_id[]);

/* Adds an entry point at `entry_time' seconds into a sequence (NULL: the
   last appended one); at most 99 per sequence; `entry_id' may be NULL.
   Entries are kept in time order.  Gives 0 or -1. */
int vcd_obj_add_sequence_entry (VcdObj *p_obj, const char sequence_id[], double entry_time,
                                const char entry_id[]);

/* Adds an auto-pause point to a sequence or segment item (NULL: the last
   appended one).  Pause ids have no meaning on disc (a warning).  Gives 0 or
   -1. */
int vcd_obj_add_sequence_pause (VcdObj *obj, const char sequence_id[], double pause_time,
                                const char pause_id[]);
int vcd_obj_add_segment_pause (VcdObj *p_obj, const char segment_id[], double pause_time,
                               const char pause_id[]);

/* Adds a custom ISO 9660 directory (the path is upper-cased).  Gives 0, or
   1 when it is no valid ISO 9660 directory name. */
int vcd_obj_add_dir (VcdObj *p_obj, const char iso_pathname[]);

/* Adds a custom file read from `file' (upper-cased path).  A raw file holds
   whole Mode 2 sectors of 2336 bytes each.  The object keeps the source and
   closes it until it is written; the caller destroys it after the object.
   Gives 0, or 1 for an invalid path, an empty raw file or a raw size that is
   no multiple of 2336. */
int vcd_obj_add_file (VcdObj *p_obj, const char iso_pathname[], VcdDataSource *file, bool raw_flag);

/* Not supported: warns and gives -1. */
int vcd_obj_remove_item (VcdObj *p_obj, const char item_id[]);

/* Appends a playback-control node (VCD 2.0, SVCD, HQVCD); the order of
   appending gives the list ids 1, 2, ...  The node is not copied and stays
   the caller's; keep it alive as long as the object.  Gives 0, or -1 when the
   type has no PBC or the node's id is in use.  See pbc.h. */
int vcd_obj_append_pbc_node (VcdObj *p_obj, VcdPbcNode *p_pbc);

/* Output.  vcd_obj_begin_output lays the image out (track 1 with its ISO
   9660 file system and control files, segment items, EXT and custom files,
   then the sequence tracks) and gives its size in sectors; the object then
   stays in output until vcd_obj_end_output, which must follow in any case.
   Content must not change in between.  The object needs at least one
   sequence and at most 98.  An image above 449850 sectors is an error, one
   above 333000 a warning (it may not fit on 74-minute media); both still
   give the size.  A directory section above 54 sectors on VCD (129 on
   SVCD and HQ-VCD) is an error that still gives the size.
   Gives -1 when the layout cannot be made: directories and path tables
   that would reach INFO (sector 150), a path table beyond one sector, a
   custom directory or file that the ISO 9660 tree refuses (parent missing,
   a name already taken, a path through a file), more than 98 sequences, or
   entry points on a sequence without access points; the object is in
   output all the same, so vcd_obj_end_output follows as usual.  A call
   without sequences or during output is an assertion failure and gives -1
   without entering output. */
long vcd_obj_begin_output (VcdObj *p_obj);

/* Releases the layout and leaves output. */
void vcd_obj_end_output (VcdObj *p_obj);

/* The image size in sectors, by a begin/end output cycle (its messages are
   logged each time); -1 without sequences or when the layout fails. */
long vcd_obj_get_image_size (VcdObj *p_obj);

/* Writes the image laid out by vcd_obj_begin_output to `image_sink' (see
   image.h): the cue sheet, then every sector in order.  At most once per
   output cycle.  `callback' (may be NULL) gets progress about once per 75
   sectors, at the start and at each sequence track; a non-zero answer
   stops the writing at once.  `create_time' is the creation time of the
   primary volume descriptor (NULL: now).
   Gives 0 on success, and the sink has then been destroyed.
   Gives 1 when the callback asked to stop, or when an MPEG packet is
   invalid or cannot be read again (the stream changed since it was
   scanned), or when a custom file can no longer be opened; the sectors
   before have been delivered.
   Gives -1 when no sink is given, or when the sink's set_cuesheet or write
   reports a failure (non-zero): the writing stops at that call and no
   later sector is handed over.
   On any result but 0 the sink stays the caller's, who destroys it.
   A custom file is written with the size it had when it was added: bytes
   beyond are left out, missing bytes are zeros. */
int vcd_obj_write_image (VcdObj *p_obj, VcdImageSink *image_sink, vcd_progress_callback_t callback,
                         void *user_data, const time_t *create_time);

#ifdef __cplusplus
}
#endif

#endif
