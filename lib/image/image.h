/* The image sink: where the authoring library hands a finished image.  The
   writer (vcd_obj_write_image, vcd.h) gives the sink a cue sheet first, then
   every 2352-byte raw sector in ascending order from sector 0.  Concrete
   sinks (a BIN/CUE writer and the like) live outside the library: they fill
   a VcdImageSinkOps table and wrap their state with vcd_image_sink_new. */
#ifndef STRAND_IMAGE_H
#define STRAND_IMAGE_H

#include <stdint.h>
#include <cdio/ds.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Cue sheet record kinds. */
enum {
  VCD_CUE_TRACK_START = 1,  /* a track's first sector (index 1) */
  VCD_CUE_PREGAP_START = 2, /* a track's pregap (index 0) */
  VCD_CUE_SUBINDEX = 3,     /* an entry point inside a track (index 2, 3, ...) */
  VCD_CUE_END = 4           /* one past the image's last sector */
};

/* One cue sheet record; the sheet is a libcdio list of these, in ascending
   `lsn' order: track 1 at 0, per sequence its pregap, track start and entry
   points, the end record last. */
typedef struct {
  uint32_t lsn;  /* sector number counted from the image's first sector */
  uint32_t type; /* VCD_CUE_* */
} vcd_cue_t;

/* Progress of vcd_obj_write_image, handed to the caller's callback. */
typedef struct _VcdWriteProgress {
  uint32_t sectors_written;
  uint32_t total_sectors; /* track 1 and the sequence tracks; the post-gap is not counted */
  uint32_t current_track; /* 1 while track 1 is written */
  uint32_t track_count;   /* sequences + 1 */
} VcdWriteProgress;

/* The progress callback; non-zero (-1) asks the writer to stop.  Like the
   sink operations below it is called from the library's C code and never
   throws. */
typedef int (*vcd_progress_callback_t) (const VcdWriteProgress *progress, void *user_data);

/* The operations of a concrete sink, in slot order.  `set_cuesheet' gets
   the list once before any sector; the list and its records are freed as
   soon as it returns, so a sink that needs them copies them.  `write' gets
   one 2352-byte sector valid only during the call.  Both give 0 on success
   and non-zero (-1) on failure, which ends the writing; none of the
   operations throws.  `free' releases
   user_data.  `set_arg' configures the sink (keys and values are the sink's
   own business); it may be NULL. */
typedef struct {
  int (*set_cuesheet) (void *user_data, const CdioList_t *vcd_cue_list);
  int (*write) (void *user_data, const void *buf, uint32_t lsn);
  void (*free) (void *user_data);
  int (*set_arg) (void *user_data, const char key[], const char value[]);
} VcdImageSinkOps;

typedef struct _VcdImageSink {
  void *user_data;    /* the sink's private state */
  VcdImageSinkOps op; /* copied at creation */
} VcdImageSink;

/* A sink over the caller's state and a copy of `ops'. */
VcdImageSink *vcd_image_sink_new (void *user_data, const VcdImageSinkOps *ops);

/* Calls the `free' operation with user_data, then frees the sink. */
void vcd_image_sink_destroy (VcdImageSink *p_obj);

/* Dispatch: arguments pass unchanged to the operation and its result comes
   back unchanged.  A NULL sink is an assertion failure and gives -1; so do a
   NULL `set_arg' slot and a NULL key for vcd_image_sink_set_arg. */
int vcd_image_sink_set_cuesheet (VcdImageSink *p_obj, const CdioList_t *vcd_cue_list);
int vcd_image_sink_write (VcdImageSink *p_obj, const void *buf, uint32_t lsn);
int vcd_image_sink_set_arg (VcdImageSink *obj, const char key[], const char value[]);

#ifdef __cplusplus
}
#endif

#endif
