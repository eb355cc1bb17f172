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

#ifdef __cplusplus
extern "C" {
#endif

#ifndef STRAND_VCD_TYPE_T
#define STRAND_VCD_TYPE_T
/* Disc types, as authored and as detected when reading a disc (vcd.h). */
typedef enum {
  VCD_TYPE_INVALID = 0,
  VCD_TYPE_VCD = 1,   /* VCD 1.0 */
  VCD_TYPE_VCD11 = 2, /* VCD 1.1 */
  VCD_TYPE_VCD2 = 3,  /* VCD 2.0 */
  VCD_TYPE_SVCD = 4,
  VCD_TYPE_HQVCD = 5
} vcd_type_t;
#endif

/* Results.  vcd_av_strerror gives a constant text for each. */
enum {
  VCD_AV_OK = 0,
  VCD_AV_EOPEN = -1,        /* the file cannot be opened or read */
  VCD_AV_EFORMAT = -2,      /* no container or picture format recognised */
  VCD_AV_ENOVIDEO = -3,     /* no video stream */
  VCD_AV_ECODEC = -4,       /* the video codec is not supported */
  VCD_AV_EDECODE = -5,      /* no picture could be decoded */
  VCD_AV_EWRITE = -6,       /* the output cannot be written */
  VCD_AV_EARG = -7,         /* an argument is out of range (type, size, ...) */
  VCD_AV_ENOMEM = -8,       /* out of memory */
  VCD_AV_ECANCELLED = -9,   /* a progress callback asked to stop */
  VCD_AV_EENCODE = -10      /* the encoder or multiplexer failed */
};

/* "cannot open or read the file", "no video stream", ...: constant text. */
const char *vcd_av_strerror (int code);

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
   above 8192 x 8192 are refused (VCD_AV_EARG). */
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

#ifdef __cplusplus
}
#endif

#endif
