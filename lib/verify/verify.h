/* Sector verification of a disc or image: every raw 2352-byte sector
   checked against its codes (sync pattern, header address, mode, the two
   sub-header copies, EDC, Form 1 P and Q parity), Form 1 sectors mended
   where the parity can, and every bad sector mapped to what it hits on a
   Video CD (control file, ISO 9660 file or directory, segment item,
   sequence track with the playing time of the damage, pregap, margin or
   gap).

   Typical use:
     vcd_damage_map_t *map = NULL;
     vcd_verify_status_t st = vcd_verify_source ("disc.cue", NULL, &map);
     for (unsigned i = 0; i < vcd_damage_map_range_count (map); i++)
       {
         const vcd_damage_range_t *r = vcd_damage_map_range (map, i);
         printf ("%d+%u %s %s\n", r->first, r->count, vcd_damage_hit_name (r->hit), r->item);
       }
     vcd_damage_map_destroy (map);

   Numbering: sectors are LSNs, counted from the start of the image's
   first track (logical sector n carries the address of frame n + 150). */
#ifndef STRAND_VERIFY_H
#define STRAND_VERIFY_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "sector_check.h"
#include "vcd_error.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- what a bad sector hits ---- */

typedef enum {
  VCD_HIT_UNKNOWN = 0,      /* nothing known lies there */
  VCD_HIT_SYSTEM_AREA = 1,  /* ISO 9660 system area and volume descriptors */
  VCD_HIT_CONTROL_FILE = 2, /* INFO, ENTRIES, LOT, PSD, SEARCH, TRACKS, SCANDATA, ... */
  VCD_HIT_DIRECTORY = 3,    /* an ISO 9660 directory or path table */
  VCD_HIT_FILE = 4,         /* an ISO 9660 file (not a control file) */
  VCD_HIT_SEGMENT = 5,      /* a segment play item */
  VCD_HIT_SEQUENCE = 6,     /* an MPEG track's packs */
  VCD_HIT_PREGAP = 7,       /* harmless: a track's pregap */
  VCD_HIT_MARGIN = 8,       /* harmless: a track's front or rear margin */
  VCD_HIT_GAP = 9           /* harmless: unused sectors of track 1, post-gap */
} vcd_hit_kind_t;

/* "control file", "sequence", ...: a constant text. */
const char *vcd_damage_hit_name (vcd_hit_kind_t hit);
/* True for the kinds whose damage loses nothing a player shows. */
bool vcd_damage_hit_harmless (vcd_hit_kind_t hit);

/* A run of bad sectors: consecutive, hitting one thing, all mended in the
   repaired copy or none, with the same faults (a map of very many runs
   joins neighbours whose faults differ: `faults' then holds them all).
   Texts belong to the map. */
typedef struct {
  int32_t first;   /* its first sector (LSN) */
  uint32_t count;  /* sectors in the run */
  unsigned faults; /* vcd_sector_fault_t bits as read */
  bool repaired;   /* sound in the repaired copy */
  vcd_hit_kind_t hit;
  const char *item; /* "SVCD/INFO.SVD", "track-1", "segment-2", "" */
  unsigned number;  /* track or segment number from 1; 0 otherwise */
  uint32_t offset;  /* its first sector's place within the file or item, in sectors */
  double time;      /* seconds into the track of its first sector; negative when unknown */
  double time_end;  /* ... of its last sector */
  double item_time; /* tracks: the whole track's playing time, negative when unknown */
} vcd_damage_range_t;

/* One bad sector.  Texts belong to the map. */
typedef struct {
  int32_t lsn;
  unsigned faults; /* vcd_sector_fault_t bits as read */
  bool repaired;   /* sound in the repaired copy */
  vcd_hit_kind_t hit;
  const char *item; /* "SVCD/INFO.SVD", "track-1", "segment-2", "" */
  unsigned number;  /* track or segment number from 1; 0 otherwise */
  uint32_t offset;  /* sector's place within the file or item, in sectors */
  double time;      /* seconds into the track; negative when unknown */
} vcd_damage_t;

typedef struct vcd_damage_map_s vcd_damage_map_t;

/* The whole verdict. */
typedef struct {
  uint32_t sectors;  /* sectors the source promises (cue sheet, TOC, file system) */
  uint32_t present;  /* sectors the source holds */
  uint32_t bad;      /* bad sectors, the missing ones included */
  uint32_t repaired; /* of those, sound in the repaired copy */
  uint32_t harmless; /* of the bad ones, in pregaps, margins and gaps */
  bool layout_known; /* the disc's file system and control files were read */
  bool copy_written; /* a repaired copy was written */
} vcd_verify_summary_t;

/* The map keeps runs, however many sectors they hold (a cut image, a cue
   sheet promising more than its BIN): memory follows the damage's shape,
   not its size. */
unsigned vcd_damage_map_range_count (const vcd_damage_map_t *map);
/* Run i in ascending LSN order, NULL out of range. */
const vcd_damage_range_t *vcd_damage_map_range (const vcd_damage_map_t *map, unsigned i);

/* The same damage sector by sector: bad sectors in all (the summary's
   `bad'), and bad sector i in ascending LSN order, NULL out of range.  The
   record is made from its run (its time in proportion between the run's
   ends) and stays valid until the next call on the map. */
unsigned vcd_damage_map_count (const vcd_damage_map_t *map);
const vcd_damage_t *vcd_damage_map_get (const vcd_damage_map_t *map, unsigned i);
const vcd_verify_summary_t *vcd_damage_map_summary (const vcd_damage_map_t *map);
/* The source's name as opened (the BIN's for a cue sheet read directly). */
const char *vcd_damage_map_source (const vcd_damage_map_t *map);
void vcd_damage_map_destroy (vcd_damage_map_t *map);

/* ---- a whole source ---- */

typedef enum {
  VCD_VERIFY_CLEAN = 0,      /* every sector sound */
  VCD_VERIFY_DAMAGED = 1,    /* bad or missing sectors (see the map) */
  VCD_VERIFY_UNREADABLE = 2, /* the source cannot be opened or read at all */
  VCD_VERIFY_FAILED = 3      /* the repaired copy could not be written */
} vcd_verify_status_t;

typedef struct {
  /* Writes a copy of the image with every mendable sector mended here (a
     BIN: every sector the source holds, bad ones as read).  Never the
     source itself.  NULL: no copy. */
  const char *repair_path;
  /* With repair_path: a cue sheet for the copy written here too (its
     tracks where the source has them, those past the copy's end left
     out), with the same care; NULL: none. */
  const char *repair_cue_path;
  /* Sectors checked so far of all, always on the caller's thread (the
     sectors of a BIN may be checked on two); may be NULL. */
  void (*progress) (uint64_t done, uint64_t total, void *user_data);
  void *user_data;
  /* With repair_path: a cdrdao TOC file for the copy written here too
     (every track the cue sheet would list, a MODE2_RAW stretch of the
     copy), with the same care; NULL: none. */
  const char *repair_toc_path;
} vcd_verify_options_t;

/* Checks every sector of `source' (a cue sheet: its BIN read directly; any
   other image or a drive: raw reads through libcdio where it allows them)
   and maps the bad ones.  `*map_out' receives the map, which the caller
   destroys, for every status but VCD_VERIFY_UNREADABLE, and but a
   VCD_VERIFY_FAILED for a copy that could not even be begun (a repair
   path that is the source, a directory, a link; NULL then).  Why a source
   is unreadable or a copy failed is the thread's last error
   (vcd_last_error_code, vcd_last_error_text) and the map's, when there is
   one; nothing is logged as an error, so the call returns under any log
   handler. */
vcd_verify_status_t vcd_verify_source (const char *source, const vcd_verify_options_t *options,
                                       vcd_damage_map_t **map_out);

/* Why the repaired copy failed: VCD_ERROR_NONE and "" when it did not. */
vcd_error_t vcd_damage_map_error_code (const vcd_damage_map_t *map);
const char *vcd_damage_map_error (const vcd_damage_map_t *map);

/* ---- sector by sector ---- */

/* Raw sectors of a source as vcd_verify_source reads them, each checked and
   mended where Form 1 parity can: for a program that copies what it can
   read (a rip) and must know what it could not. */
typedef struct vcd_sector_reader_s vcd_sector_reader_t;

/* NULL when the source cannot be opened: the thread's last error says
   why (vcd_last_error_code, vcd_last_error_text). */
vcd_sector_reader_t *vcd_sector_reader_open (const char *source);
/* Sectors the source holds. */
uint32_t vcd_sector_reader_count (const vcd_sector_reader_t *reader);
/* Reads sector `lsn' into `raw' (2352 bytes, mended where it can be) and
   gives the faults left: 0 for a sound sector, VCD_FAULT_UNREADABLE (and
   `raw' zero-filled) for one that cannot be read or lies past the end. */
unsigned vcd_sector_reader_read (vcd_sector_reader_t *reader, int32_t lsn, uint8_t *raw);
void vcd_sector_reader_close (vcd_sector_reader_t *reader);

#ifdef __cplusplus
}
#endif

#endif
