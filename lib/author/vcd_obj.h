/* Internal to libstrand (not installed): the authoring object inside. */
/* Inside the authoring object: the full VcdObj, its play-item records, the
   capability table and the lookups by id.  For the library's own modules
   (layout, writers, control files) and tests; front ends use vcd.h. */
#ifndef STRAND_VCD_OBJ_H
#define STRAND_VCD_OBJ_H

#include <stdbool.h>
#include <stdint.h>
#include <cdio/ds.h>

#include "mpeg.h"
#include "mpeg_stream.h"
#include "pbc.h"
#include "stream.h"
#include "vcd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Capabilities of the disc types, asked with _vcd_obj_has_cap_p. */
enum {
  _CAP_VALID = 0,         /* types 1..5 */
  _CAP_MPEG1 = 1,         /* VCD 1.0, 1.1, 2.0 */
  _CAP_MPEG2 = 2,         /* SVCD, HQVCD */
  _CAP_PBC = 3,           /* VCD 2.0, SVCD, HQVCD: segment items and PBC */
  _CAP_PBC_X = 4,         /* VCD 2.0: extended PSD and LOT */
  _CAP_TRACK_MARGINS = 5, /* VCD 1.0, 1.1, 2.0 */
  _CAP_4C_SVCD = 6,       /* SVCD, HQVCD: TRACKS.SVD, SEARCH.DAT, SCANDATA.DAT */
  _CAP_PAL_BITS = 7       /* VCD 2.0, SVCD, HQVCD: INFO can flag PAL */
};

/* Built during output by other modules. */
struct _VcdImageSink;
struct _VcdSalloc;
struct _VcdDirectory;

struct _VcdObj {
  unsigned type; /* vcd_type_t */

  bool svcd_vcd3_mpegav;
  bool svcd_vcd3_entrysvd;
  bool svcd_vcd3_tracksvd;
  bool update_scan_offsets;
  bool relaxed_aps;
  bool pad_short_tracks; /* VCD_PARAM_PAD_SHORT_TRACKS */

  uint32_t leadout_pregap; /* sectors */
  uint32_t track_pregap;
  uint32_t track_front_margin;
  uint32_t track_rear_margin;

  struct _VcdImageSink *image_sink; /* while writing only */

  uint32_t iso_size; /* sectors of track 1 (layout) */

  char *volume_label;
  char *publisher_id;
  char *application_id;
  char *preparer_id;

  char *album_id;
  unsigned volume_count;
  unsigned volume_number;
  unsigned restriction;
  bool next_volume_use_sequence2;
  bool next_volume_use_lid2;

  uint32_t mpeg_segment_start_extent;
  CdioList_t *mpeg_segment_list; /* of VcdSegment, in the order added */

  CdioList_t *mpeg_sequence_list; /* of VcdSequence; entry n is track n + 2 */
  uint32_t sequence_area_size;    /* sectors of all sequence tracks with gaps and margins */

  CdioList_t *pbc_list; /* of VcdPbcNode (the caller's), LID order */
  uint32_t psd_size;    /* bytes, set by the PBC layout */
  uint32_t psdx_size;

  uint32_t ext_file_start_extent;
  uint32_t custom_file_start_extent;

  CdioList_t *custom_file_list; /* of VcdCustomFile, in the order added */
  CdioList_t *custom_dir_list;  /* of char *, upper case, sorted */

  CdioList_t *buffer_dict;         /* file dictionary, during output only */
  struct _VcdSalloc *iso_bitmap;   /* during output only */
  struct _VcdDirectory *directory; /* during output only */

  bool in_output;
  uint32_t sectors_written;

  unsigned current_track;
  uint32_t last_progress_sector;
  vcd_progress_callback_t progress_callback;
  void *callback_user_data;
};

/* A sequence play item (MPEG track). */
typedef struct {
  VcdMpegSource *source;            /* owned by the object */
  char *id;                         /* or NULL */
  const vcd_mpeg_stream_info *info; /* the source's scanned info */
  CdioList_t *pause_list;           /* of VcdPause, by time */
  char *default_entry_id;           /* entry point at the start, or NULL */
  CdioList_t *entry_list;           /* of VcdEntry, by time */
  bool reached;                     /* PBC reachability mark */
  /* Sector where the front margin starts, counted from the end of track 1;
     the track's pregap lies track_pregap sectors before it. */
  uint32_t relative_start;
  /* Empty sectors after the rear margin that make a short track 300
     sectors long (VCD_PARAM_PAD_SHORT_TRACKS); 0 by default. */
  uint32_t padding;
} VcdSequence;

/* A segment play item (SEGMENT area of track 1). */
typedef struct {
  VcdMpegSource *source; /* owned by the object */
  char *id;              /* required */
  const vcd_mpeg_stream_info *info;
  CdioList_t *pause_list; /* of VcdPause, by time */
  bool reached;
  uint32_t segment_count; /* 150-sector units: packets / 150 rounded up */
  uint32_t start_extent;  /* first sector in track 1 (layout) */
} VcdSegment;

/* An entry point of a sequence. */
typedef struct {
  double time;       /* seconds, as requested */
  vcd_aps_entry aps; /* access point chosen by the layout */
  char *id;          /* or NULL */
} VcdEntry;

/* An auto-pause point. */
typedef struct {
  double time; /* seconds */
  char *id;    /* kept, but without meaning on disc */
} VcdPause;

/* A custom file of the ISO 9660 file system. */
typedef struct {
  char *iso_pathname;    /* upper case */
  VcdDataSource *file;   /* the caller's */
  bool raw_flag;         /* whole 2336-byte Mode 2 sectors */
  uint32_t size;         /* bytes */
  uint32_t start_extent; /* layout */
  uint32_t sectors;
} VcdCustomFile;

/* True when the object's disc type has the capability; false (with an
   assertion) for unknown types or capabilities. */
bool _vcd_obj_has_cap_p (const VcdObj *p_obj, unsigned capability);
/* The same for a disc type; false for an invalid one. */
bool _vcd_type_has_cap_p (vcd_type_t type, unsigned capability);

/* Lookups by id (byte-wise equality; records without an id are skipped). */
VcdSequence *_vcd_obj_get_sequence_by_id (const VcdObj *p_obj, const char sequence_id[]);
/* The first sequence whose default entry or one of whose entries has the id. */
VcdSequence *_vcd_obj_get_sequence_by_entry_id (const VcdObj *p_obj, const char entry_id[]);
VcdSegment *_vcd_obj_get_segment_by_id (const VcdObj *p_obj, const char segment_id[]);

/* Removes sequence `track' (0-based) with its MPEG source and data source,
   and moves the later sequences forward by its length in the sequence area
   (packets + pregap + margins as set now). */
void _vcd_obj_remove_mpeg_track (VcdObj *p_obj, int track);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <memory>

/* The owner of an authoring object (beside the owners of record_ptr.h). */
struct VcdObjDestroy {
  void operator() (VcdObj *o) const { vcd_obj_destroy (o); }
};
using vcd_obj_ptr = std::unique_ptr<VcdObj, VcdObjDestroy>;
#endif

#endif
