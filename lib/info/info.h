/* The disc-information reader: opens a Video CD, SVCD or HQ-VCD (a drive or
   any image libcdio opens), identifies it and answers questions about its
   tracks, entry points, segment play items and playback control.

   Typical use:
     vcdinfo_obj_t *vcd = NULL;
     char *source = strdup ("disc.cue");
     if (vcdinfo_open (&vcd, &source, DRIVER_UNKNOWN, NULL) == VCDINFO_OPEN_FOUND)
       {
         printf ("%s, %u tracks\n", vcdinfo_get_vcd_type_name (vcd),
                 vcdinfo_get_num_tracks (vcd));
         if (vcdinfo_read_psd (vcd))
           vcdinfo_visit_lot (vcd, false);     (then the LID queries)
         vcdinfo_close (vcd);
       }
     free (source);

   Numbering: tracks t count the MPEG tracks from 1 (CD track t + 1; 0 is
   the data track), entry points and segment units count from 0.  Sectors
   are LSNs unless a name says LBA (LSN + 150); VCDINFO_NULL_LSN is "no
   sector".  Texts come in three kinds, fixed per call: constant, a
   library buffer that a later call overwrites (marked "ring" or "static"),
   or allocated (the caller frees it with free). */
#ifndef STRAND_INFO_H
#define STRAND_INFO_H

#include <stdbool.h>
#include <stdint.h>

#include <cdio/cdio.h>
#include <cdio/ds.h>
#include <cdio/iso9660.h>

#include "vcd_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _vcdinfo_obj vcdinfo_obj_t;

typedef enum {
  VCDINFO_OPEN_FAILED = 0, /* no source, unreadable source or a failed read */
  VCDINFO_OPEN_FOUND = 1,  /* a Video CD of a known type */
  VCDINFO_OPEN_NOT_VCD = 2 /* readable, but no Video CD of a known type */
} vcdinfo_open_return_t;

/* libcdio's invalid sector value: what the sector queries give for none. */
#define VCDINFO_NULL_LSN CDIO_INVALID_LSN
#define VCDINFO_NULL_LBA CDIO_INVALID_LBA
#define VCDINFO_INVALID_TRACK 255
#define VCDINFO_INVALID_OFFSET 0xFFFF
#define VCDINFO_INVALID_LID 0xFFFF
#define VCDINFO_INVALID_ITEMID 0x8000
/* Sectors in one segment play-item unit. */
#define VCDINFO_SEGMENT_SECTOR_SIZE 150

/* List offsets that name no descriptor. */
#define PSD_OFS_DISABLED 0xFFFF
#define PSD_OFS_MULTI_DEF 0xFFFE
#define PSD_OFS_MULTI_DEF_NO_NUM 0xFFFD

/* PSD descriptor types (first byte). */
#define PSD_TYPE_PLAY_LIST 0x10
#define PSD_TYPE_SELECTION_LIST 0x18
#define PSD_TYPE_EXT_SELECTION_LIST 0x1A
#define PSD_TYPE_END_LIST 0x1F

typedef uint16_t lid_t;

/* ---- open and close ---- */

/* Opens `*source_name' (a device or image; NULL: a drive holding a Video CD
   when driver_id is 0, libcdio's default device of the driver otherwise)
   through libcdio driver `driver_id' (0 every driver, 11 any hardware
   device).  When *source_name is NULL and a source is chosen, an allocated
   copy of its name is stored there.  `access_mode' is libcdio's
   "access-mode" argument or NULL.  Only VCDINFO_OPEN_FOUND hands out an
   object.  Control sectors are checked as they are read: a damaged or
   missing control file does not hide a disc that is otherwise a Video CD
   (condition.h says what it cost). */
vcdinfo_open_return_t vcdinfo_open (vcdinfo_obj_t **obj_out, char *source_name[],
                                    driver_id_t driver_id, const char access_mode[]);

/* Releases the object and everything it holds; true, also for NULL. */
bool vcdinfo_close (vcdinfo_obj_t *obj);

/* Zero-fills an object and initialises libcdio's drivers. */
bool vcdinfo_init (vcdinfo_obj_t *obj);

/* Type of a 2048-byte INFO sector, from its signature, version and system
   profile tag; unusual combinations are warned about. */
vcd_type_t vcd_files_info_detect_type (const void *info_buf);

/* "VCD 1.0", "SVCD", ...: a constant text ("????" for an unknown value). */
const char *vcdinfo_get_type_name (vcd_type_t type);

/* Loads LOT and PSD (sectors 152 and 184) after a successful open; false
   without playback control, for a PSD size above 262144 or a failed read. */
bool vcdinfo_read_psd (vcdinfo_obj_t *obj);

/* ---- object and volume ---- */

CdIo_t *vcdinfo_get_source (const vcdinfo_obj_t *obj);
char *vcdinfo_get_default_device (const vcdinfo_obj_t *obj); /* allocated */
vcd_type_t vcdinfo_get_vcd_type (const vcdinfo_obj_t *obj);
const char *vcdinfo_get_vcd_type_name (const vcdinfo_obj_t *obj);
bool vcdinfo_has_xa (const vcdinfo_obj_t *obj);
bool vcdinfo_has_pbc (const vcdinfo_obj_t *obj);
unsigned vcdinfo_get_volume_count (const vcdinfo_obj_t *obj);
unsigned vcdinfo_get_volume_num (const vcdinfo_obj_t *obj);
const char *vcdinfo_get_album_id (const vcdinfo_obj_t *obj);     /* static */
char *vcdinfo_get_system_id (const vcdinfo_obj_t *obj);          /* allocated */
const char *vcdinfo_get_volume_id (const vcdinfo_obj_t *obj);    /* static */
const char *vcdinfo_get_volumeset_id (const vcdinfo_obj_t *obj); /* static */
char *vcdinfo_get_publisher_id (const vcdinfo_obj_t *obj);       /* allocated */
char *vcdinfo_get_preparer_id (const vcdinfo_obj_t *obj);        /* allocated */
char *vcdinfo_get_application_id (const vcdinfo_obj_t *obj);     /* allocated */

/* The object's own copies (2048-byte sectors, file buffers), or NULL. */
const iso9660_pvd_t *vcdinfo_get_pvd (const vcdinfo_obj_t *obj);
const void *vcdinfo_get_info (const vcdinfo_obj_t *obj);
const void *vcdinfo_get_entries (const vcdinfo_obj_t *obj);
const void *vcdinfo_get_tracks_svd (const vcdinfo_obj_t *obj);
const void *vcdinfo_get_search_dat (const vcdinfo_obj_t *obj);
const void *vcdinfo_get_scandata (const vcdinfo_obj_t *obj);

/* ---- entry points ---- */

unsigned vcdinfo_get_num_entries (const vcdinfo_obj_t *obj);
const msf_t *vcdinfo_get_entry_msf (const vcdinfo_obj_t *obj, unsigned entry_num);
lsn_t vcdinfo_get_entry_lsn (const vcdinfo_obj_t *obj, unsigned entry_num);
lba_t vcdinfo_get_entry_lba (const vcdinfo_obj_t *obj, unsigned entry_num);
track_t vcdinfo_get_track_of_entry (const vcdinfo_obj_t *obj, unsigned entry_num);
uint32_t vcdinfo_get_entry_sect_count (const vcdinfo_obj_t *obj, unsigned entry_num);
/* The last entry point at or before `lsn' (0 for an LSN before the first). */
unsigned vcdinfo_lsn_get_entry (const vcdinfo_obj_t *obj, lsn_t lsn);
unsigned vcdinfo_track_get_entry (const vcdinfo_obj_t *obj, track_t track);

/* ---- tracks ---- */

track_t vcdinfo_get_num_tracks (const vcdinfo_obj_t *obj);
lba_t vcdinfo_get_track_lba (const vcdinfo_obj_t *obj, track_t track);
lsn_t vcdinfo_get_track_lsn (const vcdinfo_obj_t *obj, track_t track);
int vcdinfo_get_track_msf (const vcdinfo_obj_t *obj, track_t track, uint8_t *minutes,
                           uint8_t *seconds, uint8_t *frames);
unsigned vcdinfo_get_track_sect_count (const vcdinfo_obj_t *obj, track_t track);
unsigned vcdinfo_get_track_size (const vcdinfo_obj_t *obj, track_t track);
unsigned vcdinfo_get_track_audio_type (const vcdinfo_obj_t *obj, track_t track);

/* ---- segment play-item units ---- */

unsigned vcdinfo_get_num_segments (const vcdinfo_obj_t *obj);
lsn_t vcdinfo_get_seg_lsn (const vcdinfo_obj_t *obj, unsigned seg_num);
lba_t vcdinfo_get_seg_lba (const vcdinfo_obj_t *obj, unsigned seg_num);
const msf_t *vcdinfo_get_seg_msf (const vcdinfo_obj_t *obj, unsigned seg_num); /* static */
uint32_t vcdinfo_get_seg_sector_count (const vcdinfo_obj_t *obj, unsigned seg_num);
unsigned vcdinfo_get_seg_audio_type (const vcdinfo_obj_t *obj, unsigned seg_num);
bool vcdinfo_get_seg_continue (const vcdinfo_obj_t *obj, unsigned seg_num);
unsigned vcdinfo_get_seg_video_type (const vcdinfo_obj_t *obj, unsigned seg_num);
const char *vcdinfo_get_video_type_name (const vcdinfo_obj_t *obj, unsigned seg_num);
/* Names the subtitle bits; "INVALID ENTRY" for a null object or a segment
   number out of range. */
const char *vcdinfo_get_ogt_name (const vcdinfo_obj_t *obj, unsigned seg_num);
void vcdinfo_get_seg_resolution (const vcdinfo_obj_t *obj, unsigned seg_num, uint16_t *width,
                                 uint16_t *height);

const char *vcdinfo_get_audio_type_name (const vcdinfo_obj_t *obj, unsigned audio_type);
unsigned vcdinfo_audio_type_num_channels (const vcdinfo_obj_t *obj, unsigned audio_type);

/* ---- play-item numbers ---- */

typedef enum {
  VCDINFO_ITEM_SEQUENCE = 0,
  VCDINFO_ITEM_ENTRY = 1,
  VCDINFO_ITEM_SEGMENT = 2,
  VCDINFO_ITEM_SPARE = 3,
  VCDINFO_ITEM_SPARE2 = 4,
  VCDINFO_ITEM_NOTHING = 5
} vcdinfo_item_enum_t;

typedef struct {
  uint16_t num; /* number within the kind */
  vcdinfo_item_enum_t type;
} vcdinfo_itemid_t;

void vcdinfo_classify_itemid (uint16_t itemid, vcdinfo_itemid_t *result);
/* "SEQUENCE[0] (0x0002)", ...: ring of 16 buffers. */
const char *vcdinfo_item_description (uint16_t itemid);

/* ---- text and time ---- */

/* At most n (below 1024) characters without trailing blanks: static. */
const char *vcdinfo_strip_trail (const char text[], size_t n);
void vcdinfo_inc_msf (uint8_t *minutes, uint8_t *seconds, uint8_t *frames);

/* Bare-sector twins of the INFO and ENTRIES queries (0 or NULL for NULL). */
const char *vcdinf_get_album_id (const void *info);
unsigned vcdinf_get_volume_count (const void *info);
unsigned vcdinf_get_volume_num (const void *info);
unsigned vcdinf_get_num_segments (const void *info);
unsigned vcdinf_get_num_LIDs (const void *info);
uint32_t vcdinf_get_psd_size (const void *info);
unsigned vcdinf_get_num_entries (const void *entries);
const msf_t *vcdinf_get_entry_msf (const void *entries, unsigned entry_num);
lba_t vcdinf_get_entry_lba (const void *entries, unsigned entry_num);
/* The entry's CD track number as stored (not less 1); 255 out of range. */
track_t vcdinf_get_track_of_entry (const void *entries, unsigned entry_num);

/* ---- playback control ---- */

/* One reachable descriptor, found by vcdinfo_visit_lot. */
typedef struct {
  uint8_t descriptor_type;
  lid_t lid;       /* 0 while none is known */
  uint16_t offset; /* list offset (bytes / offset multiplier) */
  bool in_lot;     /* a LOT word points here */
  bool extended;   /* from the extended PSD */
} vcdinfo_psd_offset_t;

/* Descriptors inside the object's PSD copies.  Every descriptor pointer
   the reader hands out is followed by at least VCDINFO_DESCRIPTOR_REACH
   readable bytes, so the getters below stay inside the copy whatever the
   descriptor's counts say. */
typedef struct vcdinf_pld_s vcdinf_pld_t; /* play list */
typedef struct vcdinf_sld_s vcdinf_sld_t; /* selection list */

typedef struct {
  uint8_t descriptor_type;
  const vcdinf_pld_t *play_list;      /* set for PSD_TYPE_PLAY_LIST */
  const vcdinf_sld_t *selection_list; /* set for the two selection lists */
} vcdinfo_lid_descriptor_t;

const void *vcdinfo_get_lot (const vcdinfo_obj_t *obj);
const void *vcdinfo_get_lot_x (const vcdinfo_obj_t *obj);
const void *vcdinfo_get_psd (const vcdinfo_obj_t *obj);
const void *vcdinfo_get_psd_x (const vcdinfo_obj_t *obj);
uint32_t vcdinfo_get_psd_size (const vcdinfo_obj_t *obj);
uint32_t vcdinfo_get_psd_x_size (const vcdinfo_obj_t *obj);
unsigned vcdinfo_get_num_LIDs (const vcdinfo_obj_t *obj);
unsigned vcdinfo_get_offset_mult (const vcdinfo_obj_t *obj);
/* Lists of vcdinfo_psd_offset_t, in LID order; NULL before a visit. */
CdioList_t *vcdinfo_get_offset_list (const vcdinfo_obj_t *obj);
CdioList_t *vcdinfo_get_offset_x_list (const vcdinfo_obj_t *obj);

/* Walks the standard or extended LOT and PSD and replaces both lists;
   false for an empty PSD or when a branch was out of range or corrupt. */
bool vcdinfo_visit_lot (vcdinfo_obj_t *obj, bool extended);
vcdinfo_psd_offset_t *vcdinfo_offset_lookup (const vcdinfo_obj_t *obj, uint16_t offset);
/* "LID[2] @0x0003", "disabled", ...: ring of 16 buffers. */
const char *vcdinfo_offset_description (const vcdinfo_obj_t *obj, uint16_t offset, bool extended);
bool vcdinfo_lid_lookup (const vcdinfo_obj_t *obj, lid_t lid, vcdinfo_lid_descriptor_t *result);
/* The descriptor of a visited record (also one whose own LID field is 0);
   false when its offset lies outside its PSD. */
bool vcdinfo_offset_descriptor (const vcdinfo_obj_t *obj, const vcdinfo_psd_offset_t *ofs,
                                vcdinfo_lid_descriptor_t *result);
uint16_t vcdinfo_lid_get_itemid (const vcdinfo_obj_t *obj, lid_t lid);
uint16_t vcdinfo_get_default_offset (const vcdinfo_obj_t *obj, lid_t lid);
uint16_t vcdinfo_get_return_offset (const vcdinfo_obj_t *obj, lid_t lid);
uint16_t vcdinfo_selection_get_offset (const vcdinfo_obj_t *obj, lid_t lid, unsigned selection);
lid_t vcdinfo_selection_get_lid (const vcdinfo_obj_t *obj, lid_t lid, unsigned selection);
uint16_t vcdinfo_get_multi_default_offset (const vcdinfo_obj_t *obj, lid_t lid, unsigned entry_num);
lid_t vcdinfo_get_multi_default_lid (const vcdinfo_obj_t *obj, lid_t lid, lsn_t lsn);
/* Selection number hit at (x, y) of a max_x by max_y screen; -1 no
   descriptor, -2 no areas, -3 no hit (also for a zero maximum). */
int vcdinfo_get_area_selection (const vcdinfo_obj_t *obj, lid_t lid, int16_t x, int16_t y,
                                uint16_t max_x, uint16_t max_y);
/* "disabled" or "[  1,  2] - [ 10, 20]": a ring of 16 buffers of its own. */
const char *vcdinfo_area_description (const void *area);

/* Coded wait time to seconds (-1: without limit). */
int vcdinf_get_wait_time (uint8_t wait_time);
/* Offset of LID n + 1 in a 65536-byte LOT. */
uint16_t vcdinf_get_lot_offset (const void *lot, unsigned n);

/* Maximum bytes any getter reads from the start of a descriptor. */
#define VCDINFO_DESCRIPTOR_REACH 2048

unsigned vcdinf_pld_get_noi (const vcdinf_pld_t *pld);
lid_t vcdinf_pld_get_lid (const vcdinf_pld_t *pld);
uint16_t vcdinf_pld_get_prev_offset (const vcdinf_pld_t *pld);
uint16_t vcdinf_pld_get_next_offset (const vcdinf_pld_t *pld);
uint16_t vcdinf_pld_get_return_offset (const vcdinf_pld_t *pld);
int vcdinf_pld_get_wait_time (const vcdinf_pld_t *pld);
int vcdinf_pld_get_autowait_time (const vcdinf_pld_t *pld);
/* Item i from 0; 0 when i is not below NOI. */
uint16_t vcdinf_pld_get_itemid (const vcdinf_pld_t *pld, unsigned i);

unsigned vcdinf_psd_get_nos (const vcdinf_sld_t *sld);
unsigned vcdinf_psd_get_bsn (const vcdinf_sld_t *sld);
lid_t vcdinf_psd_get_lid (const vcdinf_sld_t *sld);
bool vcdinf_psd_get_lid_rejected (const vcdinf_sld_t *sld);
uint16_t vcdinf_psd_get_prev_offset (const vcdinf_sld_t *sld);
uint16_t vcdinf_psd_get_next_offset (const vcdinf_sld_t *sld);
uint16_t vcdinf_psd_get_return_offset (const vcdinf_sld_t *sld);
uint16_t vcdinf_psd_get_default_offset (const vcdinf_sld_t *sld);
uint16_t vcdinf_psd_get_timeout_offset (const vcdinf_sld_t *sld);
int vcdinf_psd_get_timeout_time (const vcdinf_sld_t *sld);
unsigned vcdinf_psd_get_loop_count (const vcdinf_sld_t *sld);
bool vcdinf_psd_get_jump_timing (const vcdinf_sld_t *sld);
uint16_t vcdinf_psd_get_itemid (const vcdinf_sld_t *sld);
/* Selection offset i from 0; 0xFFFF when i is not below NOS. */
uint16_t vcdinf_psd_get_offset (const vcdinf_sld_t *sld, unsigned i);
/* Selection i's area (4 bytes x1, y1, x2, y2), NULL when i is not below
   NOS; the key areas: 0 previous, 1 next, 2 return, 3 default.  Only
   meaningful when the list carries areas. */
const uint8_t *vcdinf_psd_get_area (const vcdinf_sld_t *sld, unsigned i);
const uint8_t *vcdinf_psd_get_key_area (const vcdinf_sld_t *sld, unsigned key);
/* True for an extended selection list or one with flag bit 0. */
bool vcdinf_psd_has_areas (const vcdinf_sld_t *sld);

#ifdef __cplusplus
}
#endif

#endif
