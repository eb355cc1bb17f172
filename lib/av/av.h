/* Pictures and video of any kind, through FFmpeg's libraries (libavformat,
   libavcodec, libswscale, libswresample) in-process: decoding a picture file
   or a frame of any video (also an MPEG program stream held in memory, read
   off a disc), and writing the still-picture MPEG streams of segment items.

   Typical use:
     vcd_av_picture_t pic;
     int rc = vcd_av_load_picture ("menu.png", &pic);
     if (rc != 0)
       fprintf (stderr, "menu.png: %s\n", vcd_av_strerror (rc));
     else
       {
         rc = vcd_av_write_still (&pic, VCD_TYPE_VCD2, VCD_AV_NORM_NTSC, false,
                                  "menu.mpg");
         vcd_av_picture_free (&pic);
       }

   Every call gives 0 on success or one of the negative VCD_AV_E* codes; the
   call then has left nothing behind (no output file, no picture to free).
   The functions never end the program and never throw; they are safe on
   damaged input.  FFmpeg's own messages are passed to the library log
   (logging.h) at debug level from the first call of this interface on. */
#ifndef STRAND_AV_H
#define STRAND_AV_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "vcd_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results.  vcd_av_strerror gives a constant text for each. */
enum {
  VCD_AV_OK = 0,
  VCD_AV_EOPEN = -1,      /* the file cannot be opened or read */
  VCD_AV_EFORMAT = -2,    /* no container or picture format recognised */
  VCD_AV_ENOVIDEO = -3,   /* no video stream */
  VCD_AV_ECODEC = -4,     /* the video codec is not supported */
  VCD_AV_EDECODE = -5,    /* no picture could be decoded */
  VCD_AV_EWRITE = -6,     /* the output cannot be written */
  VCD_AV_EARG = -7,       /* an argument is out of range (type, size, ...) */
  VCD_AV_ENOMEM = -8,     /* out of memory */
  VCD_AV_ECANCELLED = -9, /* a progress callback asked to stop */
  VCD_AV_EENCODE = -10,   /* the encoder or multiplexer failed */
  VCD_AV_EDAMAGED = -11,  /* the input is damaged: part of it cannot be read */
  VCD_AV_EGAP = -12,      /* the input's time stamps jump further than
                             VCD_AV_MAX_GAP_SECONDS */
  VCD_AV_ESIZE = -13,     /* a picture is larger than 8192 x 8192 */
  VCD_AV_ESUBTITLES = -14 /* the subtitles asked for cannot be read or shown */
};

/* "cannot open or read the file", "no video stream", ...: constant text. */
const char *vcd_av_strerror (int code);

/* FFmpeg's own messages go where FFmpeg sends them (standard error, or the
   callback its user set: FFmpeg has one for the process) unless the
   program calls this, once, typically at its start: from FFmpeg's first
   use on they then reach libstrand's log at debug level ("ffmpeg: ...").
   It loads nothing by itself; the library never sets FFmpeg's callback on
   its own. */
void vcd_av_route_ffmpeg_log (void);

/* Video norms of the streams this interface writes. */
typedef enum {
  VCD_AV_NORM_AUTO = 0, /* conversion: from the input's frame rate; stills: NTSC */
  VCD_AV_NORM_NTSC = 1, /* 29.97 (or 23.976 film) frames a second, 240/480 lines */
  VCD_AV_NORM_PAL = 2   /* 25 frames a second, 288/576 lines */
} vcd_av_norm_t;

/* A decoded picture: packed RGB24 (three bytes a pixel, R G B), `height'
   rows of `stride' bytes each (stride >= 3 * width), top row first.
   `pixel_aspect' is the width of one pixel over its height as the picture
   is meant to be shown (1.0 for square pixels; 352x240 at 4:3 gives
   about 0.909): width * pixel_aspect / height is the display aspect.
   The pixels are the caller's and freed by vcd_av_picture_free. */
typedef struct {
  uint8_t *rgb;
  unsigned width, height;
  size_t stride;
  double pixel_aspect;
} vcd_av_picture_t;

/* Decodes a picture file (PNG, JPEG, BMP, GIF, TIFF, WebP, ... anything
   libavformat opens as a picture; of a video, its first frame).  Pictures
   above 8192 x 8192 are refused (VCD_AV_ESIZE) by the size they declare,
   before they are decoded; so are the frames of the calls below. */
int vcd_av_load_picture (const char *path, vcd_av_picture_t *out);

/* Decodes the frame of any video file that is shown at `at_seconds' from
   its start (the first frame for 0 or less, the last one for a time beyond
   the end), e.g. a thumbnail. */
int vcd_av_decode_frame (const char *path, double at_seconds, vcd_av_picture_t *out);

/* The same from `size' bytes of an MPEG program stream in memory (packs read
   off a disc, or any container libavformat recognises by its content). */
int vcd_av_decode_frame_buffer (const uint8_t *data, size_t size, double at_seconds,
                                vcd_av_picture_t *out);

/* Frees the pixels and clears the record; a cleared record is fine too. */
void vcd_av_picture_free (vcd_av_picture_t *pic);

/* Writes the still-picture MPEG program stream of a segment item showing
   `pic' to `path': the picture scaled to the 4:3 frame with its aspect kept
   (black bars, never stretched), one I picture and the sequence end code,
   in the still-picture video streams, so that the authoring object, the
   reader and players take it as a still:
     VCD 2.0, low resolution:  MPEG-1 352x240 (PAL 352x288) in stream 0xE1;
     VCD 2.0, high resolution: that picture in 0xE1 and MPEG-1 704x480
                               (PAL 704x576) in 0xE2;
     SVCD, HQ-VCD:             MPEG-2 480x480 (PAL 480x576), or with high
                               resolution 704x480 (PAL 704x576), in 0xE1.
   VCD 1.0 and 1.1 have no segment items (VCD_AV_EARG).  The file is
   written under a temporary name beside `path' and renamed at the end;
   an existing file of that name is replaced. */
int vcd_av_write_still (const vcd_av_picture_t *pic, vcd_type_t type, vcd_av_norm_t norm,
                        bool high_resolution, const char *path);

/* Which audio streams a track takes.  A cleared record (or NULL) takes the
   file's default audio stream. */
typedef struct {
  /* [0]: the audio stream by its number from 1, or 0 to choose by
     language[0] (the file's default stream when that is "" too);
     [1]: a second audio stream for SVCD and HQ-VCD, which carry two, chosen
     the same way (none when 0 and ""). */
  int audio[2];
  char language[2][8]; /* ISO 639 codes: "eng", "de", ... */
} vcd_av_select_t;

/* ---- Conversion ----------------------------------------------------- */

/* The norm of a frame rate: PAL for 25 and 50 frames a second, NTSC for
   every other (23.976, 24, 29.97, 30, 59.94, ...). */
vcd_av_norm_t vcd_av_norm_of_rate (double frames_per_second);

/* Progress of a conversion, in seconds of the input. */
typedef struct {
  double done_seconds;
  double total_seconds; /* 0 when the input does not say */
} vcd_av_progress_t;

/* Called about every half second of input (at most some 400 times): a
   non-zero answer stops the conversion (VCD_AV_ECANCELLED).  Callbacks
   return and never throw. */
typedef int (*vcd_av_progress_callback_t) (const vcd_av_progress_t *progress, void *user_data);

/* Converts any video file that libavformat opens into the MPEG program
   stream the disc type plays, written to `output':
     VCD 1.0, 1.1, 2.0: MPEG-1 video 352x240 at 29.97 (or 23.976 for film
       input) or 352x288 at 25 frames a second, 1150 kbit/s constant;
     SVCD, HQ-VCD: MPEG-2 video 480x480 at 29.97 or 480x576 at 25 frames a
       second, at most 2516 kbit/s, with scan information;
     both with MPEG-1 layer II audio, 44.1 kHz stereo 224 kbit/s (silence
     for an input without audio), multiplexed one pack a 2324-byte sector
     by libavformat's VCD/SVCD muxer.
   VCD 1.0 and 1.1 play NTSC only: AUTO gives NTSC there.
   The picture is scaled into the 4:3 frame with its aspect kept (black
   bars, never stretched); frames are repeated or left out to reach the
   norm's rate.  `norm' AUTO takes the norm of the input's frame rate.
   One pass over the input, memory flat whatever its length.  Interlaced
   sources are deinterlaced (on SVCD and HQ-VCD, with the frame's lines at
   their field rate, coded as fields), pictures stored on their side turned
   upright; the encoder works at VCD_AV_QUALITY_GOOD.  A damaged input
   fails with VCD_AV_EDAMAGED (vcd_av_convert_with can accept it).
   `callback' may be NULL.  On any failure (also when stopped) the output
   file is removed.  An existing file of that name is replaced. */
int vcd_av_convert (const char *input, vcd_type_t type, vcd_av_norm_t norm, const char *output,
                    vcd_av_progress_callback_t callback, void *user_data);

/* How much work the encoder spends on each picture, at the same bit rate.
   Costs are CPU time against FFmpeg's defaults (`ffmpeg -target'), whose
   picture FAST matches: see bench/quality_vs_ffmpeg.sh. */
typedef enum {
  VCD_AV_QUALITY_GOOD = 0, /* the default: rate-distortion decisions, trellis */
  VCD_AV_QUALITY_FAST = 1, /* FFmpeg's defaults, with the better scaler */
  VCD_AV_QUALITY_BEST = 2  /* GOOD with a wider motion search and B-picture choice */
} vcd_av_quality_t;

/* The longest stretch without a picture or sound that a conversion codes
   (a still shown that long); a longer jump of the input's time stamps is
   refused (VCD_AV_EGAP). */
#define VCD_AV_MAX_GAP_SECONDS 60

/* Subtitles burned into the pictures of a conversion; a cleared record
   burns none. */
typedef struct {
  /* the file's subtitle stream by its number from 1 among its subtitle
     streams (as the report numbers them): text (SubRip, ASS, WebVTT,
     mov_text ...) rendered with libass, bitmaps (DVD, PGS, DVB) laid over
     the picture; 0: none */
  int stream;
  /* else a text subtitle file (SubRip .srt, ASS/SSA .ass, WebVTT .vtt, ...),
     its times those of the video file; NULL or "": none */
  const char *file;
} vcd_av_subtitles_t;

/* The highest average video rate of SVCD and HQ-VCD conversions, and the
   lowest one asked for (vcd_av_convert_options_t.video_bit_rate). */
#define VCD_AV_MAX_VIDEO_BIT_RATE 2516000
#define VCD_AV_MIN_VIDEO_BIT_RATE 200000

/* Choices of a conversion; a cleared record gives the defaults. */
typedef struct {
  vcd_av_quality_t quality;
  /* A damaged input (cut short, read errors, packets that cannot be
     decoded) is converted as far as it can be read; without this the
     conversion fails with VCD_AV_EDAMAGED. */
  bool accept_damaged;
  /* The audio streams taken (see vcd_av_check_file_select; cleared: the
     file's default): on SVCD and HQ-VCD a second stream asked for becomes
     the disc's second audio stream (0xC1).  VCD_AV_EARG for a second stream
     on VCD or a stream the file does not have. */
  vcd_av_select_t audio;
  /* Subtitles burned into the picture (vcd_av_check_subtitles says whether
     the file has them).  A subtitle stream the file does not have gives
     VCD_AV_EARG; a file or stream that cannot be read or rendered
     VCD_AV_ESUBTITLES. */
  vcd_av_subtitles_t subtitles;
  /* SVCD and HQ-VCD: the average video bit rate, from
     VCD_AV_MIN_VIDEO_BIT_RATE to VCD_AV_MAX_VIDEO_BIT_RATE (the peak stays
     within the type's maximum and buffer); 0: the type's usual 2040000.
     VCD's rate is fixed: any other value there is VCD_AV_EARG. */
  long video_bit_rate;
  /* Codes the video twice: the first pass measures every picture, the
     second spends the bits where they are needed, so that the stream's
     size is that of its average rate (libavcodec's rate control). */
  bool two_pass;
  /* Every GOP closed: its pictures refer to none before it, so that the
     stream can be cut at any GOP without losing a picture (a set of discs).
     The encoder then starts GOPs only at its fixed distance, never at a
     change of scene. */
  bool closed_gops;
} vcd_av_convert_options_t;

/* What a conversion found (also on VCD_AV_EDAMAGED and VCD_AV_EGAP). */
typedef struct {
  double seconds;           /* length of the stream written */
  double input_seconds;     /* the input's length: as its container says, or
                               measured where it does not; 0 unknown */
  double lost_seconds;      /* of the input lost to damage */
  unsigned damaged_packets; /* packets that could not be read or decoded */
  bool ends_early;          /* the input ends before the length it declares */
  double gap_at;            /* VCD_AV_EGAP: the input time (seconds from
                               its start) where the time stamps jump, */
  double gap_seconds;       /*   and how far */
  bool interlaced;          /* the source is interlaced */
  bool kept_interlaced;     /* ... and its fields are kept (SVCD, HQ-VCD) */
  int rotation;             /* degrees clockwise the picture was turned to stand
                               upright: 0, 90, 180 or 270 */
  bool subtitled;           /* subtitles were burned into the picture */
  long video_bit_rate;      /* the video's average rate as coded (bits a second) */
} vcd_av_convert_result_t;

/* vcd_av_convert with choices (`options' NULL: the defaults), and what it
   found in `result' (may be NULL).  A damaged input is converted and
   reported in `result'; it fails with VCD_AV_EDAMAGED (no output) unless
   `accept_damaged' is set.  The stream lasts as long as the input: every
   input frame is shown for its whole duration, the last one too; audio
   that ends early or is missing is filled with silence, pictures that end
   early are held, and nothing runs past the input's length. */
int vcd_av_convert_with (const char *input, vcd_type_t type, vcd_av_norm_t norm,
                         const vcd_av_convert_options_t *options, const char *output,
                         vcd_av_progress_callback_t callback, void *user_data,
                         vcd_av_convert_result_t *result);

/* ---- Previews for a browser ----------------------------------------- */

/* Reads at most `size' bytes into `buf': the number read, 0 at the end of
   the input, negative on a read error.  Returns and never throws. */
typedef int (*vcd_av_read_callback_t) (void *user_data, uint8_t *buf, int size);

/* What a preview is made of: the file `path', or (path NULL) the bytes
   `read' hands out, e.g. the packs of a disc's track read sector by sector. */
typedef struct {
  const char *path;
  vcd_av_read_callback_t read;
  void *read_data;
  double seconds;        /* playing time, for progress (0: as the input says) */
  double display_aspect; /* width over height as shown (4:3 is 1.333...); 0:
                            from the stream's own pixel aspect */
} vcd_av_preview_input_t;

/* Writes a small WebM of any video or audio that browsers play as it is:
   VP8 video (libvpx, real-time settings, about 120 kbit/s) at most 352
   pixels across with square pixels at the display aspect, at the input's
   frame rate up to 30 frames a second with a key frame every 2 seconds,
   and Opus audio at 32 kbit/s (else Vorbis at 48), 48 kHz stereo.  An input with
   video only or audio only gives that stream only.  Times are the input's
   timestamps less its first picture's (its first sound's without video),
   so that a time into the input (an entry
   point, an auto-pause) is the same time into the preview.  One pass over
   the input, memory flat whatever its length.  Written under a temporary
   name beside `output' and renamed at the end; on any failure (also when
   stopped by `callback', which may be NULL) nothing is left behind. */
int vcd_av_write_preview (const vcd_av_preview_input_t *input, const char *output,
                          vcd_av_progress_callback_t callback, void *user_data);
/* ---- Chapters and title ---------------------------------------------- */

/* One chapter of a file: where it starts and its title tag. */
typedef struct {
  double start; /* seconds from the start of the file's playing time */
  char *title;  /* UTF-8; NULL when it has none */
} vcd_av_chapter_t;

/* The most chapters read from one file (a Video CD holds at most 500
   entry points). */
#define VCD_AV_MAX_CHAPTERS 1000
/* Longest title kept, in bytes (cut at a whole UTF-8 character). */
#define VCD_AV_MAX_TITLE 255

/* What a file says about itself for a menu: its title tag and its
   chapters (MP4, Matroska, ... as libavformat reads them), in time order,
   each starting within the file's playing time. */
typedef struct {
  char *title; /* UTF-8; NULL when it has none */
  vcd_av_chapter_t *chapters;
  unsigned count;
} vcd_av_chapters_t;

/* Reads `path's title and chapters into `out' (freed by
   vcd_av_chapters_free, also after a failure).  A file without either
   gives 0 and an empty record. */
int vcd_av_read_chapters (const char *path, vcd_av_chapters_t *out);
void vcd_av_chapters_free (vcd_av_chapters_t *chapters);

/* ---- Suitability ---------------------------------------------------- */

typedef enum {
  VCD_AV_CHECK_OK = 0,      /* suits the type as it is */
  VCD_AV_CHECK_CONVERT = 1, /* does not suit; a conversion makes it suit */
  VCD_AV_CHECK_FAIL = 2     /* cannot go on the disc, not even converted */
} vcd_av_verdict_t;

/* One rule and its verdict for a file (or a disc). */
typedef struct {
  const char *code; /* constant: "container", "pack-size", "stream-rate",
                               "video-codec", "kind", "picture-size", "frame-rate",
                               "aspect-ratio", "video-bit-rate", "video-buffer",
                               "audio-select", "audio-codec", "sampling-rate",
                               "channels", "audio-bit-rate"; disc: "norm",
                               "disc-size" */
  const char *rule; /* constant, for people: "container", "frame rate and norm" */
  vcd_av_verdict_t verdict;
  char found[80];          /* what the file has: "MPEG-4 part 14 (MP4)", "1280x720" */
  char wanted[80];         /* what the type takes */
  char advice[160];        /* what to do or what happens; "" when it suits */
  int check_code;          /* the vcd_check_code_t of the library's stream checks
                               (checks.h) the rule stands for, 0 when none; a
                               program stream failing one of those checks is never
                               judged VCD_AV_CHECK_OK (a check that only
                               advises leaves the row OK: its message is then
                               a warning, as the authoring logs it) */
  char check_message[160]; /* that check's message when it failed, else "" */
} vcd_av_check_t;

#define VCD_AV_MAX_CHECKS 24

/* The kinds of stream a file may hold. */
typedef enum {
  VCD_AV_STREAM_VIDEO = 0,
  VCD_AV_STREAM_AUDIO = 1,
  VCD_AV_STREAM_SUBTITLE = 2,
  VCD_AV_STREAM_DATA = 3 /* anything else: data, attachments, still-picture streams */
} vcd_av_stream_kind_t;

/* One stream of a file and whether the track takes it. */
typedef struct {
  vcd_av_stream_kind_t kind;
  int number;       /* among the file's streams of its kind, from 1 (--audio=N) */
  char codec[32];   /* "MPEG-1", "AC-3", "SubRip" */
  char language[8]; /* its ISO 639 code, "" when the file does not say */
  char detail[64];  /* "352x240 29.97 fps", "stereo 44.1 kHz 224 kbit/s" */
  bool taken;       /* on the disc: kept as it is, or converted */
} vcd_av_stream_t;

#define VCD_AV_MAX_STREAMS 16

/* The report on one file for one disc type, as a track. */
typedef struct {
  vcd_av_check_t checks[VCD_AV_MAX_CHECKS];
  unsigned count;
  vcd_av_verdict_t verdict; /* the worst verdict of the checks */
  vcd_av_norm_t norm;       /* the file's norm; AUTO without video */
  bool program_stream;      /* an MPEG program stream */
  double seconds;           /* playing time, 0 when unknown */
  unsigned long sectors;    /* sectors of the track's stream: as it is, or once
                               converted (an estimate) */
  /* The file's streams in its own order (at most VCD_AV_MAX_STREAMS; more
     are counted in stream_count), each taken or left out. */
  vcd_av_stream_t streams[VCD_AV_MAX_STREAMS];
  unsigned stream_count;
  unsigned warnings; /* rows of verdict OK whose check_message is a warning */
} vcd_av_report_t;

/* Checks `path' against the rules of `type' for a track: an MPEG program
   stream through the library's scanner (its messages go to the log), any
   other file through libavformat.  0, or VCD_AV_EOPEN/VCD_AV_EFORMAT for
   a file that cannot be read at all (the report is then empty). */
int vcd_av_check_file (const char *path, vcd_type_t type, vcd_av_report_t *out);

/* The same with a choice of audio streams (`select' may be NULL): an audio
   stream asked for that the file does not have fails the "audio-select"
   rule; a program stream whose audio streams are not exactly the ones
   taken is converted. */
int vcd_av_check_file_select (const char *path, vcd_type_t type, const vcd_av_select_t *select,
                              vcd_av_report_t *out);

/* Adds the row "subtitles" to a report of vcd_av_check_file_select for
   the subtitles asked for: verdict CONVERT (they are burned into the
   picture, so a stream that suits as it is is converted too), or FAIL
   when the file has no such subtitle stream or the subtitle file cannot
   be read as text subtitles.  The stream is then listed as taken and the
   report's verdict follows (a stream that suits keeps about its size).  Nothing changes when none is
   asked for.  0, or VCD_AV_EARG for a report without room or NULL. */
int vcd_av_check_subtitles (const vcd_av_subtitles_t *subtitles, vcd_av_report_t *report);

/* The average video rate (bits a second) at which converted SVCD or HQ-VCD
   streams lasting `seconds' in all, each with `audio_streams' audio
   streams of 224 kbit/s, take about `sectors' sectors: for filling a CD
   (vcd_av_convert_options_t.video_bit_rate, with two_pass so that the
   size is kept).  It may lie outside VCD_AV_MIN_VIDEO_BIT_RATE to
   VCD_AV_MAX_VIDEO_BIT_RATE, which the caller then keeps to; 0 without
   time. */
long vcd_av_fill_video_rate (unsigned long sectors, double seconds, unsigned audio_streams);

/* Sectors of a CD of that many minutes (74: 333000, 80: 360000). */
unsigned long vcd_av_cd_sectors (unsigned minutes);

/* The estimated sectors of an image of these tracks: the files' sectors,
   each track's gaps and track 1 (ISO 9660 and the control files). */
unsigned long vcd_av_disc_sectors (const vcd_av_report_t *files, unsigned n, vcd_type_t type);

/* The disc-wide rules over the files' reports: out[0] one norm for all
   tracks (`norm' AUTO: the norm of most files), out[1] the estimated image
   size against a CD of `cd_minutes'. */
void vcd_av_check_disc (const vcd_av_report_t *files, unsigned n, vcd_type_t type,
                        vcd_av_norm_t norm, unsigned cd_minutes, vcd_av_check_t out[2]);

#ifdef __cplusplus
}
#endif

#endif
