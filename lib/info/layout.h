/* Where things lie on an opened disc: the files of its ISO 9660 tree, the
   MPEG tracks with their gaps and margins, the segment items, the PSD
   descriptors as laid out, and the facts of INFO, TRACKS.SVD and
   SEARCH.DAT.

   Every call takes an object of vcdinfo_open (info.h) and answers from it
   alone: the object keeps what it learns (the file tree is read once, on
   the first question that needs it) until vcdinfo_close, and two objects
   share nothing, so two threads may each use their own object.

   Ownership: results are plain structs the caller passes in and owns.
   Texts inside them (paths) point into the object and stay valid until
   vcdinfo_close; nothing here hands out memory for the caller to free.

   Damage: everything read from the disc is checked against what the disc
   holds.  A directory or descriptor that lies is warned about through the
   log once and left out (with what follows it in the same directory or
   PSD); the answers cover what can be read.

   Typical use:
     vcdinfo_file_t f;
     for (unsigned i = 0; vcdinfo_get_file (vcd, i, &f); i++)
       printf ("%s at %d, %u sectors\n", f.path, f.lsn, f.sectors);
     vcdinfo_track_layout_t t;
     for (track_t n = 1; vcdinfo_get_track_layout (vcd, n, &t); n++)
       printf ("track %u: %u packets\n", n, t.packets);
*/
#ifndef STRAND_LAYOUT_H
#define STRAND_LAYOUT_H

#include <stdbool.h>
#include <stdint.h>

#include "info.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- files of the ISO 9660 tree ---- */

typedef enum {
  VCDINFO_FILE_FORM1 = 1,    /* Mode 2 Form 1 data, 2048 bytes a sector */
  VCDINFO_FILE_FORM2 = 2,    /* Mode 2 Form 2 (MPEG packs, raw sectors), XA attribute */
  VCDINFO_FILE_DIRECTORY = 3 /* a directory (its records are Form 1) */
} vcdinfo_file_kind_t;

typedef struct {
  const char *path; /* "/", "/VCD", "/VCD/INFO.VCD;1": absolute, names as
                            recorded (version included); owned by the object */
  const char *name; /* the last component of path ("" for the root) */
  lsn_t lsn;        /* first sector of its extent */
  uint32_t size;    /* bytes, as its directory record says */
  uint32_t sectors; /* sectors its extent spans: size rounded up to 2048 */
  vcdinfo_file_kind_t kind;
  uint16_t xa_attributes;   /* the XA attribute word, 0 without XA record */
  unsigned depth;           /* 0 for the root, 1 for its entries, ... */
  bool beyond_disc;         /* the extent runs past the last sector of the disc */
  uint32_t missing_sectors; /* sectors of the extent past that end (an image
                               cut short), 0 for a whole file */
} vcdinfo_file_t;

/* File number `n' (from 0) of the tree: the root first, then depth first,
   each directory's entries in recorded order ("." and ".." left out).
   False when there is no such file.  Directories that lie (records
   running over their sector, an extent or size past the disc, a loop back
   to a directory already read, more than 64 levels) are warned about and
   read as far as they hold. */
bool vcdinfo_get_file (const vcdinfo_obj_t *obj, unsigned n, vcdinfo_file_t *file);
unsigned vcdinfo_get_num_files (const vcdinfo_obj_t *obj);
/* The file at an absolute path as recorded ("/SEGMENT/ITEM0001.DAT;1");
   false when there is none. */
bool vcdinfo_find_file (const vcdinfo_obj_t *obj, const char *path, vcdinfo_file_t *file);
/* The first file (not directory) whose extent starts at `lsn'. */
bool vcdinfo_find_file_at (const vcdinfo_obj_t *obj, lsn_t lsn, vcdinfo_file_t *file);

/* ---- MPEG tracks ---- */

typedef struct {
  track_t track;            /* MPEG track from 1 (CD track track + 1) */
  lsn_t pregap_lsn;         /* first sector after the previous track (or after
                             the ISO 9660 volume for track 1) */
  uint32_t pregap;          /* sectors from pregap_lsn up to lsn */
  lsn_t lsn;                /* first sector of the track */
  uint32_t sectors;         /* sectors of its file (or up to the next track) */
  uint32_t front_margin;    /* empty real-time Form 2 sectors before the packets */
  uint32_t rear_margin;     /* sectors after the last packet */
  lsn_t first_packet;       /* lsn + front_margin */
  uint32_t packets;         /* MPEG sectors: from first_packet through the one
                             marked end of record */
  bool end_found;           /* false: no end-of-record mark was found in the
                             last 151 sectors (or they could not be read);
                             packets then runs to the end of the track */
  const char *file;         /* path of the ISO 9660 file at lsn, or NULL */
  uint32_t missing_sectors; /* sectors of the track past the end of the disc
                               (an image cut short) */
} vcdinfo_track_layout_t;

/* Track `track' (1 to vcdinfo_get_num_tracks); reads the sub-headers of
   the margins.  False for a track the disc does not have. */
bool vcdinfo_get_track_layout (const vcdinfo_obj_t *obj, track_t track,
                               vcdinfo_track_layout_t *layout);

/* ---- segment items ---- */

typedef struct {
  unsigned unit;       /* its first unit from 0: play item 1000 + unit */
  unsigned units;      /* units it spans (its first and the continuing ones) */
  lsn_t lsn;           /* first sector */
  uint32_t sectors;    /* units x 150 */
  uint32_t packets;    /* sectors through the one marked end of file;
                             0 when no mark was found (or none could be read) */
  uint8_t content;     /* INFO's content byte of the first unit */
  unsigned audio_type; /* bits 0-1 (see vcdinfo_get_audio_type_name) */
  unsigned video_type; /* bits 2-4 (see vcdinfo_get_video_type_name) */
  unsigned ogt;        /* bits 6-7: subtitle streams */
  const char *file;    /* path of the ISO 9660 file at lsn, or NULL */
} vcdinfo_segment_layout_t;

/* Number of segment items: units that continue no other. */
unsigned vcdinfo_get_num_segment_items (const vcdinfo_obj_t *obj);
/* Segment item `n' from 0 (not the unit number); reads the sub-headers of
   its sectors from the end back to the end-of-file mark. */
bool vcdinfo_get_segment_layout (const vcdinfo_obj_t *obj, unsigned n,
                                 vcdinfo_segment_layout_t *layout);

/* ---- PSD descriptors ---- */

/* One selection area: x1, y1, x2, y2 (all 0: none). */
typedef struct {
  uint8_t x1, y1, x2, y2;
} vcdinfo_area_t;

#define VCDINFO_MAX_LIST_ITEMS 255

typedef struct {
  bool extended;     /* from the extended PSD (PSD_X) */
  uint32_t position; /* bytes from the start of the PSD */
  uint16_t offset;   /* position / offset multiplier: what links and
                               the LOT name */
  uint8_t type;      /* PSD_TYPE_PLAY_LIST, ..._SELECTION_LIST,
                               ..._EXT_SELECTION_LIST, ..._END_LIST */
  uint16_t length;   /* bytes of the descriptor */
  lid_t lid;         /* its own LID field (low 15 bits); 0 for an end list */
  bool rejected;     /* LID field bit 15 */
  lid_t lot_lid;     /* the lowest LID whose LOT word names it, 0 none */
  uint16_t prev_offset, next_offset, return_offset; /* PSD_OFS_DISABLED: none */

  /* play list */
  uint16_t playing_time;                  /* 1/15 s */
  int wait;                               /* seconds after playing, -1 without limit */
  int auto_pause_wait;                    /* seconds, -1 without limit */
  unsigned noi;                           /* items */
  uint16_t items[VCDINFO_MAX_LIST_ITEMS]; /* play-item numbers */

  /* selection lists */
  uint8_t flags;           /* bit 0: areas follow */
  unsigned bsn, nos;       /* base selection number, number of selections */
  uint16_t default_offset; /* PSD_OFS_MULTI_DEF, PSD_OFS_MULTI_DEF_NO_NUM too */
  uint16_t timeout_offset;
  int timeout_wait; /* seconds, -1 without limit */
  unsigned loops;
  bool delayed_jump;
  uint16_t item;                               /* play-item number shown */
  uint16_t selections[VCDINFO_MAX_LIST_ITEMS]; /* list offsets */
  bool has_areas;                              /* extended selection list or flag bit 0 */
  vcdinfo_area_t prev_area, next_area, return_area, default_area;
  vcdinfo_area_t areas[VCDINFO_MAX_LIST_ITEMS]; /* one per selection */

  /* end list */
  uint8_t next_volume;
  uint16_t change_picture; /* play-item number, 0 none */
} vcdinfo_descriptor_t;

/* Number of descriptors laid out back to back in the standard or extended
   PSD, walked from its start in 8-byte steps (a sector's zero tail
   skipped).  Needs vcdinfo_read_psd for the standard PSD (0 before).  A
   descriptor that is damaged (an unknown type, a length past the PSD)
   ends the walk with a warning; `damaged_at', when not NULL, receives its
   byte position, or UINT32_MAX when the walk reached the PSD's end. */
unsigned vcdinfo_get_num_descriptors (const vcdinfo_obj_t *obj, bool extended,
                                      uint32_t *damaged_at);
/* Descriptor `n' (from 0, in PSD order) of that walk. */
bool vcdinfo_get_descriptor (const vcdinfo_obj_t *obj, bool extended, unsigned n,
                             vcdinfo_descriptor_t *descriptor);
/* The descriptor of that walk starting at list offset `offset'; false
   when none starts there. */
bool vcdinfo_find_descriptor (const vcdinfo_obj_t *obj, bool extended, uint16_t offset,
                              vcdinfo_descriptor_t *descriptor);
/* Index (from 0) of that descriptor in the walk, or -1. */
int vcdinfo_descriptor_index (const vcdinfo_obj_t *obj, bool extended, uint16_t offset);

/* ---- INFO and TRACKS.SVD ---- */

typedef struct {
  uint8_t version;            /* INFO byte 8 */
  uint8_t profile_tag;        /* byte 9 */
  uint8_t flags;              /* byte 43, as recorded */
  unsigned restriction;       /* flags bits 1-2: 0 none ... 3 */
  bool next_volume_lid2;      /* bit 5: the next volume starts at LID 2 */
  bool next_volume_sequence2; /* bit 6: ... at sequence 2 */
  bool extended_pbc;          /* bit 7: PSD_X is present */
  uint32_t psd_size;          /* bytes */
  unsigned offset_mult;       /* byte 51 */
  unsigned lot_entries;       /* highest LID */
  unsigned segment_units;     /* unit count (at most 1980) */
  lsn_t first_segment_lsn;
  uint8_t pal_flags[13]; /* bit i % 8 of byte i / 8: track i + 1 is PAL */
  bool entries_svd;      /* ENTRIES carries the "ENTRYSVD" signature */
  bool mpegav_directory; /* SVCD/HQ-VCD with an /MPEGAV directory */
} vcdinfo_info_facts_t;

bool vcdinfo_get_info_facts (const vcdinfo_obj_t *obj, vcdinfo_info_facts_t *facts);

typedef struct {
  unsigned count;         /* tracks it lists (byte 10) */
  bool five_byte_records; /* laid out with 5 bytes a track (time, subtitle,
                               audio) instead of times then content bytes */
  struct {
    uint8_t minutes, seconds, frames; /* playing time */
    uint8_t content;                  /* content byte (standard layout) */
    uint8_t ogt, audio;               /* the two bytes of the 5-byte layout */
  } tracks[99];                       /* the first min (count, 99) are filled */
} vcdinfo_tracks_svd_facts_t;

/* False without TRACKS.SVD (VCD types, or a disc without it). */
bool vcdinfo_get_tracks_svd_facts (const vcdinfo_obj_t *obj, vcdinfo_tracks_svd_facts_t *facts);

/* ---- SEARCH.DAT ---- */

typedef struct {
  unsigned scan_points;   /* scan points it lists (bytes 10-11) */
  unsigned time_interval; /* between two of them, in units of 0.5 s (byte 12) */
} vcdinfo_search_dat_facts_t;

/* False without SEARCH.DAT (VCD types, or a disc without it). */
bool vcdinfo_get_search_dat_facts (const vcdinfo_obj_t *obj, vcdinfo_search_dat_facts_t *facts);

#ifdef __cplusplus
}
#endif

#endif
