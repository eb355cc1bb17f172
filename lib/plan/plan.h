/* The disc plan: what would be done with a set of files for a disc type,
   decided before anything is converted or written, as data.  Each file is
   taken as it is, converted, or refused, with the report whose rows
   decided it and the streams it takes and leaves out; the disc has one
   norm for what is converted, its estimated size against the CD and how
   full it is.  The same decisions orvalen and tennick take, and the
   document `orvalen --check --json' prints.

     vcd_plan_options_t o = { 0 };             // defaults: 80-minute CD, ...
     vcd_plan_t *plan = vcd_plan_new (VCD_TYPE_VCD2, &o);
     vcd_plan_add_file (plan, "holiday.mp4");
     vcd_plan_add_file (plan, "party.mpg");
     if (vcd_plan_decide (plan) != 0)
       fprintf (stderr, "%s\n", vcd_plan_disc (plan)->problem);
     for (unsigned i = 0; i < vcd_plan_file_count (plan); i++)
       {
         const vcd_plan_file_t *f = vcd_plan_file (plan, i);
         printf ("%s: %s\n", f->path, f->action == VCD_PLAN_TAKEN ? "as it is" : "converted");
       }
     char *doc = vcd_plan_json (plan);          // free() it
     VcdImageSink *sink = vcd_image_sink_new_bincue ();
     vcd_image_sink_set_arg (sink, "bin", "holiday.bin");
     vcd_image_sink_set_arg (sink, "cue", "holiday.cue");
     if (vcd_plan_execute (plan, NULL, sink, on_progress, NULL) != VCD_PLAN_OK)
       {
         fprintf (stderr, "%s\n", vcd_plan_error (plan));
         vcd_image_sink_destroy (sink);
       }
     vcd_plan_free (plan);

   The calls never end the program and never throw; a file that cannot be
   read is a refused file of the plan, not a failure of the call.  The plan
   reads the files only to check them (vcd_plan_decide) and writes
   nothing. */
#ifndef STRAND_PLAN_H
#define STRAND_PLAN_H

#include <stdbool.h>
#include <time.h>

#include "av.h"
#include "image.h"
#include "vcd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The choices of a plan; a cleared record gives the defaults. */
typedef struct {
  vcd_av_norm_t norm;           /* AUTO: files kept in their norm, converted ones in
                             the disc's; NTSC/PAL: every file of the other
                             norm is converted */
  unsigned cd_minutes;          /* the CD's minutes, 1 to 99 (74 and 80; 21 and 24
                             for 8 cm discs); 0 is 80 */
  bool overburn;                /* a disc larger than the CD is no refusal */
  bool no_convert;              /* what does not suit is refused, not converted */
  vcd_av_select_t audio;        /* the audio streams taken (av.h) */
  bool split;                   /* a set of discs, each within the CD size: the size
                             gives their number (`discs') and refuses nothing */
  vcd_av_subtitles_t subtitles; /* burned into every file read (av.h,
                                    vcd_av_check_subtitles): a file that has
                                    them is converted, one that has not is
                                    refused; the plan keeps its own copy of
                                    the file's name */
  bool fill;                    /* SVCD and HQ-VCD: the converted video at the
                                    average rate that fills the CD (the disc's
                                    `video_bit_rate'); no size refusal then.
                                    Refused on VCD, whose rate is fixed, and
                                    with `split' */
  bool two_pass;                /* conversions coded in two passes (always
                                    with `fill') */
} vcd_plan_options_t;

typedef enum {
  VCD_PLAN_TAKEN = 0,     /* on the disc byte for byte */
  VCD_PLAN_CONVERTED = 1, /* converted to suit the type */
  VCD_PLAN_REFUSED = 2    /* cannot go on the disc (see `problem') */
} vcd_plan_action_t;

/* One file of the plan. */
typedef struct {
  const char *path; /* as added; the plan's own copy */
  vcd_plan_action_t action;
  vcd_av_norm_t norm;     /* of its track on the disc; AUTO when refused */
  bool norm_converted;    /* converted to the disc's norm from its own */
  vcd_av_report_t report; /* the rows that decided it, its streams taken
                               and left out (empty when it cannot be read
                               or was not read) */
  bool unread;            /* added with vcd_plan_add_taken */
  char problem[256];      /* refused: why, for people; else "" */
} vcd_plan_file_t;

/* The disc of the plan. */
typedef struct {
  vcd_type_t type;
  unsigned cd_minutes;
  vcd_av_norm_t norm;       /* what converted files and stills get */
  bool mixed_norms;         /* NTSC and PAL tracks, each kept in its norm */
  unsigned long sectors;    /* estimated size of the image, over every file
                                that could be read */
  unsigned long capacity;   /* sectors of the CD */
  double fullness;          /* sectors over capacity */
  vcd_av_check_t checks[2]; /* "norm" and "disc-size" (av.h), over every
                                file that could be read; with `split' the
                                size row is ok and its advice gives the
                                number of discs */
  unsigned discs;           /* the CDs the tracks take: 1, or more with
                                `split' (an estimate) */
  bool authorable;          /* no file refused and the disc fits (or overburn
                                or split) */
  bool as_it_is;            /* authorable with every file taken as it is */
  bool suitable;            /* every file and the disc's rules suit as they
                                are (what `orvalen --check' exits 0 for) */
  char problem[512];        /* the first refusal, "PATH: why" or "disc: ...";
                                "" when authorable.  A file that cannot be
                                read or cannot go on the disc comes before one
                                refused for want of conversion. */
  int problem_file;         /* the file `problem' is about, or -1 */
  long video_bit_rate;      /* with `fill': the average video rate of the
                                conversions (bits a second, at most
                                VCD_AV_MAX_VIDEO_BIT_RATE); 0 when nothing is
                                converted, or without `fill' (the type's
                                usual rate) */
  bool video_rate_capped;   /* the type's highest rate leaves the CD short */
} vcd_plan_disc_t;

typedef struct vcd_plan vcd_plan_t;

/* A plan for a disc of `type' (VCD 1.0 to HQ-VCD); NULL for another type,
   a CD size above 99 minutes, another norm, or without memory.  `options'
   may be NULL (the defaults). */
vcd_plan_t *vcd_plan_new (vcd_type_t type, const vcd_plan_options_t *options);

/* Adds a file for the next track; 0, or -1 for a NULL path or a plan
   already decided (an empty path is a file that cannot be read). */
int vcd_plan_add_file (vcd_plan_t *plan, const char *path);

/* Adds a track taken as it is without reading it (an MPEG program stream
   that can be read only once, such as standard input): it counts as a
   track of unknown norm and no size of its own.  Returns as
   vcd_plan_add_file. */
int vcd_plan_add_taken (vcd_plan_t *plan, const char *name);

/* Checks every file (vcd_av_check_file_select) and decides: 0 when the disc
   can be made (vcd_plan_disc's `authorable'), 1 when it cannot (its
   `problem' says why), -1 for a NULL plan.  Deciding again gives the same
   answer. */
int vcd_plan_decide (vcd_plan_t *plan);

/* The files in the order added, and the disc; NULL before deciding or past
   the end. */
unsigned vcd_plan_file_count (const vcd_plan_t *plan);
const vcd_plan_file_t *vcd_plan_file (const vcd_plan_t *plan, unsigned i);
const vcd_plan_disc_t *vcd_plan_disc (const vcd_plan_t *plan);

/* The plan as a JSON document (UTF-8, the caller frees it): "type",
   "cd_minutes", "files" (each "file", "verdict", "norm", "seconds",
   "sectors", "checks", "streams", "action", "track_norm" and, when refused,
   "problem"; a file that cannot be read has only "file", "verdict",
   "problem" and "action"), "disc" (the disc's rules), "discs" (with
   split), "suitable" (every file as it is), "norm", "sectors", "capacity",
   "authorable" and, when not, "problem"; with `fill', "video_bit_rate"
   and "video_rate_capped" once a rate is chosen.  NULL before deciding or
   without memory. */
char *vcd_plan_json (const vcd_plan_t *plan);

/* Carrying a plan out: each file in turn converted (into a temporary) if
   the plan converts it and scanned into the disc's object, the disc laid
   out, checked against the CD's size and written through a sink, with one
   progress for the whole job. */

/* Where the job is.  `done' and `total' count sectors of work: each
   conversion its estimated output, each track's scan its stream, the
   writing the image (a conversion's sectors take far longer than the
   others').  `total' is fixed once the image is laid out; `done' never goes
   back. */
typedef enum {
  VCD_PLAN_CONVERTING = 0,
  VCD_PLAN_SCANNING = 1,
  VCD_PLAN_WRITING = 2
} vcd_plan_phase_t;

typedef struct {
  vcd_plan_phase_t phase;
  unsigned file; /* the file converted or scanned (index); 0 while writing */
  unsigned long done;
  unsigned long total;
} vcd_plan_progress_t;

/* Called often (at least once a second of work): a non-zero answer stops
   the job (VCD_PLAN_ECANCELLED); a scan stops at the end of its file.
   Never throws. */
typedef int (*vcd_plan_progress_callback_t) (const vcd_plan_progress_t *progress, void *user_data);

/* The choices of carrying out; a cleared record gives the defaults. */
typedef struct {
  const char *temp_dir;     /* where conversions are made (NULL: ".") */
  vcd_av_quality_t quality; /* of the conversions (av.h) */
  bool accept_damaged;      /* convert a damaged file as far as it reads */
  bool relaxed_aps;         /* the object's VCD_PARAM_RELAXED_APS */
  bool update_scan_offsets; /* the object's VCD_PARAM_UPDATE_SCAN_OFFSETS */
  /* Called with the disc's object once its tracks are appended (sequence
     n is track n + 2, ids "sequence-N" from 1) and before it is laid out:
     entry points, segment items, parameters, playback control, custom
     files.  Non-zero stops the job (VCD_PLAN_EPREPARE). */
  int (*prepare) (VcdObj *obj, void *user_data);
  void *prepare_data;
  const time_t *create_time; /* of the volume (NULL: now) */
  /* The caller's object of the plan's type, made and set up already
     (parameters, custom files, segment items): the tracks are appended to
     it, laid out and written, and it stays the caller's (its output ended).
     NULL: one is made for the job and freed with it. */
  VcdObj *obj;
  /* Tracks shorter than 4 seconds get empty sectors up to 300 (the
     object's VCD_PARAM_PAD_SHORT_TRACKS, with its warning). */
  bool pad_short_tracks;
  /* Called right after track i is appended, with `prepare_data': its entry
     points and pauses (the object's "last sequence" is that track).
     Non-zero stops the job (VCD_PLAN_EPREPARE). */
  int (*track_added) (VcdObj *obj, unsigned i, void *user_data);
} vcd_plan_execute_options_t;

/* Results of vcd_plan_execute (vcd_plan_error tells more). */
enum {
  VCD_PLAN_OK = 0,
  VCD_PLAN_EREFUSED = -1,   /* the plan cannot be carried out (disc problem) */
  VCD_PLAN_EARG = -2,       /* no plan or sink, a track taken unread, or carried
                               out already */
  VCD_PLAN_ECONVERT = -3,   /* a conversion failed */
  VCD_PLAN_ESTREAM = -4,    /* a stream was refused by the disc's object */
  VCD_PLAN_EPREPARE = -5,   /* the caller's prepare stopped the job */
  VCD_PLAN_ELAYOUT = -6,    /* the disc cannot be laid out */
  VCD_PLAN_EWRITE = -7,     /* the sink failed, or a stream changed under it */
  VCD_PLAN_ECANCELLED = -8, /* the progress callback asked to stop */
  VCD_PLAN_ENOMEM = -9,
  VCD_PLAN_ESIZE = -10 /* the image as laid out is larger than the CD (and
                          the plan neither overburns nor splits); nothing
                          was written (vcd_plan_image_sectors) */
};

/* Carries the plan out (deciding it first if need be) and writes the image
   to `sink'.  On VCD_PLAN_OK the sink has been consumed (destroyed); on
   any other result it stays the caller's.  Conversions are made under
   `temp_dir' as the process's temporaries (core's outputs.h) and stay
   until vcd_plan_free, so that a caller may keep them
   (vcd_plan_converted_path); they are removed on failure.  Once per
   plan. */
int vcd_plan_execute (vcd_plan_t *plan, const vcd_plan_execute_options_t *options,
                      VcdImageSink *sink, vcd_plan_progress_callback_t callback, void *user_data);

/* vcd_plan_execute in two steps, for a caller that works on the object
   between them (its menus, its lists): vcd_plan_append converts and
   appends every track (the options' `prepare' is not called), then
   vcd_plan_write lays the disc out, checks its size and writes it through
   `sink' (consumed on VCD_PLAN_OK).  The progress goes on from one step to
   the next; results and the conversions' life as vcd_plan_execute's.  Once
   per plan each, in this order; an object made for the job lives until
   the image is written or the plan freed. */
int vcd_plan_append (vcd_plan_t *plan, const vcd_plan_execute_options_t *options,
                     vcd_plan_progress_callback_t callback, void *user_data);
int vcd_plan_write (vcd_plan_t *plan, VcdImageSink *sink, vcd_plan_progress_callback_t callback,
                    void *user_data);

/* After vcd_plan_execute: the conversion of file i, or NULL for a file
   taken as it is.  Renaming it keeps it: vcd_plan_free removes only what
   is still there. */
const char *vcd_plan_converted_path (const vcd_plan_t *plan, unsigned i);

/* Why the last vcd_plan_execute failed, for people ("PATH: why"); "" when
   it did not. */
const char *vcd_plan_error (const vcd_plan_t *plan);

/* How carrying out names and reads file i; set before vcd_plan_execute,
   each field optional (NULL: the default). */
typedef struct {
  const char *name;     /* in the messages of the job, "NAME: why" (NULL:
                           the path) */
  const char *id;       /* the sequence's id on the object (NULL:
                           "sequence-N"; "": none) */
  const char *entry_id; /* the id of its first entry point (NULL: none) */
  const char *source;   /* for a track added with vcd_plan_add_taken: the
                           file it is read from (standard input copied to a
                           file, for instance) */
} vcd_plan_track_t;

/* Sets the above for file i (the plan keeps its own copies); 0, or -1 for
   no such file or a plan carried out already. */
int vcd_plan_set_track (vcd_plan_t *plan, unsigned i, const vcd_plan_track_t *track);

/* What the disc's object found in track i once it was scanned (also within
   the hooks of vcd_plan_execute); NULL before. */
typedef struct {
  double seconds;  /* playing time */
  char video[160]; /* "MPEG-1 NTSC SIF 352x240 29.97 fps" */
  char audio[320];
} vcd_plan_track_summary_t;
const vcd_plan_track_summary_t *vcd_plan_track_summary (const vcd_plan_t *plan, unsigned i);

/* The image's size in sectors as the last vcd_plan_execute laid it out, or
   -1 when it got no layout. */
long vcd_plan_image_sectors (const vcd_plan_t *plan);

/* The file the last vcd_plan_execute failed on (its conversion or its
   stream), or -1 when the failure was not about one file; for a failed
   conversion, av.h's result (VCD_AV_EDAMAGED, ...), else 0. */
int vcd_plan_error_file (const vcd_plan_t *plan);
int vcd_plan_error_av (const vcd_plan_t *plan);

/* Frees the plan and removes the conversions still in their place. */
void vcd_plan_free (vcd_plan_t *plan);

#ifdef __cplusplus
}
#endif

#endif
