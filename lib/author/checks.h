/* Stream suitability as data: one table of checks of an MPEG stream against
   a disc type.  Each row has a stable `code', a severity and the message
   the library logs for it.  The authoring object logs the failed rows of
   a sequence as warnings when it is appended (vcd_obj_append_sequence_play_item),
   with exactly these texts; programs decide by `code' and `severity', never
   by the wording.

   Typical use, before handing a scanned source to the object:

     vcd_check_result_t r[VCD_CHECK_MAX_RESULTS];
     unsigned n = vcd_check_stream (VCD_TYPE_VCD2, vcd_mpeg_source_get_info (src),
                                    r, VCD_CHECK_MAX_RESULTS);
     for (unsigned i = 0; i < n && i < VCD_CHECK_MAX_RESULTS; i++)
       if (r[i].check->severity == VCD_CHECK_UNSUITABLE)
         refuse (r[i].message);

   Adding a check:
   1. add its code at the end of vcd_check_code_t (codes never change
      meaning and are never reused: scripts and reports keep them);
   2. add one row to the table in checks.cpp, in the place where it should
      be evaluated, with its severity, its message (a printf format taking
      the stream number and the measured value, in that order, where it
      names them) and a predicate over the stream's facts.  Rows marked
      `per_audio' are evaluated once for each audio stream present; a run
      of consecutive such rows is evaluated stream by stream;
   3. `logged': whether vcd_obj_append_sequence_play_item logs it.  Rows the
      library has always logged keep their texts byte for byte; new rows
      are not logged (programs report them), so that the library's output
      stays as it is;
   4. a facts-only row (a container or codec that only a demuxer can tell)
      has no predicate: the code that knows the fact reports the row by
      vcd_check_find (code), with the same severity and text.
   The tests compare the table against the library's messages. */
#ifndef STRAND_CHECKS_H
#define STRAND_CHECKS_H

#include <stdbool.h>
#include <stddef.h>

#include "mpeg.h"
#include "vcd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a check is about.  Values are stable. */
typedef enum {
  VCD_CHECK_NONE = 0,
  VCD_CHECK_SHORT_STREAM = 1,       /* fewer than 75 sectors */
  VCD_CHECK_VCD1_NORM = 2,          /* VCD 1.x with other than NTSC/film video */
  VCD_CHECK_MPEG1_NOT_ALLOWED = 3,  /* MPEG-1 on SVCD or HQ-VCD */
  VCD_CHECK_MPEG2_NOT_ALLOWED = 4,  /* MPEG-2 on VCD */
  VCD_CHECK_NO_MOTION_VIDEO = 5,    /* no video stream 0, or streams 1 and 2 */
  VCD_CHECK_AUDIO_STREAM_COUNT = 6, /* a second or third audio stream on VCD */
  VCD_CHECK_AUDIO_SAMPLE_RATE = 7,  /* not 44100 Hz */
  VCD_CHECK_AUDIO_LAYER = 8,        /* not layer II */
  VCD_CHECK_AUDIO_BITRATE = 9,      /* not 224 kbit/s on VCD */
  VCD_CHECK_NO_AUDIO = 10,          /* VCD without an audio stream */
  VCD_CHECK_NOT_PROGRAM_STREAM = 11 /* no MPEG program stream pack at all */
} vcd_check_code_t;

typedef enum {
  VCD_CHECK_ADVICE = 0,    /* the disc plays, but players may stumble */
  VCD_CHECK_UNSUITABLE = 1 /* the disc type cannot hold the stream: programs refuse */
} vcd_check_severity_t;

/* One row of the table. */
typedef struct {
  vcd_check_code_t code;
  vcd_check_severity_t severity;
  const char *name;    /* short stable name, e.g. "mpeg2-not-allowed" */
  const char *message; /* printf format: stream number, then value, where used */
  bool per_audio;      /* evaluated for each audio stream */
  bool logged;         /* logged by the authoring object when a sequence is appended */
} vcd_check_t;

/* One failed check. */
typedef struct {
  const vcd_check_t *check;
  int stream;        /* audio stream number for per_audio rows, else -1 */
  int value;         /* the measured value the message shows (Hz, kbit/s), else 0 */
  char message[160]; /* the message as logged */
} vcd_check_result_t;

/* Enough results for every row and every audio stream. */
#define VCD_CHECK_MAX_RESULTS 32

/* The table in evaluation order; `count' (may be NULL) gets its size. */
const vcd_check_t *vcd_check_table (size_t *count);

/* The row of a code; NULL for an unknown one. */
const vcd_check_t *vcd_check_find (vcd_check_code_t code);

/* Evaluates every row with a predicate for a sequence (motion) item of a
   disc of `type' against the facts of a scanned stream.  Writes at most
   `max' results in table order and gives the number of failed checks
   (which may exceed `max').  Logs nothing.  0 for an invalid type or a
   NULL `info'. */
unsigned vcd_check_stream (vcd_type_t type, const vcd_mpeg_stream_info *info,
                           vcd_check_result_t *results, unsigned max);

/* The first result of severity VCD_CHECK_UNSUITABLE among `count', or
   NULL. */
const vcd_check_result_t *vcd_check_first_unsuitable (const vcd_check_result_t *results,
                                                      unsigned count);

/* The stream described for people, as summaries show it: the video as
   "MPEG-1 NTSC SIF 352x240 29.97 fps" (or "no video"), the audio streams
   as "layer II 224 kbit/s 44.1 kHz stereo", comma-separated (or "no
   audio").  Always terminated within `size'; gives `buf'. */
char *vcd_stream_video_text (const vcd_mpeg_stream_info *info, char *buf, size_t size);
char *vcd_stream_audio_text (const vcd_mpeg_stream_info *info, char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif
