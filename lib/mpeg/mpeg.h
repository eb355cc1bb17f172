/* MPEG-1/MPEG-2 program-stream packs: the parser, what it learns about one
   pack and about a whole stream, access points and video norms. */
#ifndef STRAND_MPEG_H
#define STRAND_MPEG_H

#include <stdbool.h>
#include <stdint.h>
#include <cdio/ds.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Kind of access point a video packet starts. */
typedef enum {
  VCD_APS_NONE = 0,             /* no I picture, no PTS, or rejected */
  VCD_APS_I = 1,                /* an I picture */
  VCD_APS_GOP_I = 2,            /* a GOP header before the I picture */
  VCD_APS_SEQ_GOP_I = 3,        /* sequence header, GOP header, I picture */
  VCD_APS_ALIGNED_SEQ_GOP_I = 4 /* as above, sequence header first in payload */
} vcd_aps_type;

typedef enum {
  VCD_MPEG_PACKET_INVALID = 0,
  VCD_MPEG_PACKET_VIDEO = 1,
  VCD_MPEG_PACKET_AUDIO = 2,
  VCD_MPEG_PACKET_OGT = 3,
  VCD_MPEG_PACKET_ZERO = 4,
  VCD_MPEG_PACKET_EMPTY = 5
} vcd_mpeg_packet_type;

typedef enum {
  VCD_MPEG_NORM_OTHER = 0,
  VCD_MPEG_NORM_PAL_SIF = 1,  /* 352 x 288 @ 25 */
  VCD_MPEG_NORM_NTSC_SIF = 2, /* 352 x 240 @ 30000/1001 */
  VCD_MPEG_NORM_FILM_SIF = 3, /* 352 x 240 @ 24000/1001 */
  VCD_MPEG_NORM_PAL_23D1 = 4, /* 480 x 576 @ 25 */
  VCD_MPEG_NORM_NTSC_23D1 = 5 /* 480 x 480 @ 30000/1001 */
} vcd_mpeg_norm;

/* One access point of a video stream (element of `aps_list'). */
typedef struct {
  uint32_t packet_no; /* pack number within the stream, from 0 */
  double timestamp;   /* seconds */
} vcd_aps_entry;

typedef struct {
  bool seen;
  unsigned hsize; /* pixels */
  unsigned vsize; /* pixels */
  double aspect_ratio;
  double frame_rate; /* frames per second */
  unsigned bitrate;  /* bits per second */
  unsigned vbv_size; /* bits */
  bool constrained;
  CdioList_t *aps_list; /* of vcd_aps_entry; created with its first entry */
  double last_aps_pts;  /* seconds */
} vcd_mpeg_video_header;

typedef struct {
  bool seen;
  unsigned layer;       /* 0 to 3 */
  unsigned bitrate;     /* kbit/s table value x 1024 */
  unsigned sample_rate; /* Hz */
  unsigned mode;        /* 1 stereo, 2 joint stereo, 3 dual channel, 4 single channel */
} vcd_mpeg_audio_header;

typedef struct {
  uint8_t hours;
  uint8_t minutes;
  uint8_t seconds;
  uint8_t pictures;
} vcd_mpeg_gop_time;

/* What the parser learned about the pack it parsed last. */
typedef struct {
  bool video[3];
  bool audio[3];
  bool ogt[4];
  bool padding;
  bool pem;
  bool zero;
  bool system_header;
  /* Tag byte of the scan-information group in the caller's buffer, or NULL;
     valid only as long as that buffer. */
  const uint8_t *scan_data_group;
  vcd_aps_type aps;
  double aps_pts; /* seconds */
  int aps_idx;    /* video stream 0 to 2 */
  bool has_pts;
  double pts;   /* seconds */
  uint64_t scr; /* MPEG-1: 90 kHz units; MPEG-2: 27 MHz units */
  int muxrate;  /* bits per second */
  bool gop_present;
  vcd_mpeg_gop_time gop_time;
} vcd_mpeg_packet_info;

/* What the parser accumulates over all packs of one stream. */
typedef struct {
  unsigned packets; /* packs parsed successfully */
  int version;      /* 0 before the first pack header, then 1 or 2 */
  bool ogt[4];
  vcd_mpeg_video_header shdr[3];
  vcd_mpeg_audio_header ahdr[3];
  int muxrate; /* bits per second */
  bool seen_pts;
  double min_pts;      /* seconds */
  double max_pts;      /* seconds */
  double playing_time; /* seconds; set by the scanner */
  unsigned scan_data_count;
  /* Scan-information problems reported so far; 9 or more silences them. */
  unsigned scan_data_warnings;
  /* PTS ignored for departing from both their pack's SCR and the stream's
     range, reported so far; 9 or more silences them (as for re-reading a
     stream that was scanned already). */
  unsigned pts_warnings;
} vcd_mpeg_stream_info;

/* Clear to zero before the first pack of a stream; pass the same context for
   every later pack of that stream. */
typedef struct {
  vcd_mpeg_packet_info packet;
  vcd_mpeg_stream_info stream;
} VcdMpegParseCtx;

/* Length of the pack at the start of `buf', or 0 when there is no usable pack
   (no pack header, or a packet running past `buflen').  With `parse_pes' the
   video and audio payloads are analysed too. */
int vcd_mpeg_parse_packet (const void *buf, unsigned buflen, bool parse_pes, VcdMpegParseCtx *ctx);

vcd_mpeg_packet_type vcd_mpeg_packet_get_type (const vcd_mpeg_packet_info *packet);

vcd_mpeg_norm vcd_mpeg_get_norm (const vcd_mpeg_video_header *header);

#ifdef __cplusplus
}
#endif

#endif
