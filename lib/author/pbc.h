/* Playback control: the node model (play, selection and end lists) that a
   front end builds and appends to a VcdObj, the translation of ids into list
   ids and play-item numbers, and the reachability check.

   A front end (VCD 2.0, SVCD, HQVCD) builds nodes after adding the play
   items they name, for example a menu that plays a still and offers two
   selections:

     VcdPbcNode *menu = vcd_pbc_new (VCD_PBC_SELECTION_LIST);
     menu->id = strdup ("menu");
     menu->play_item = strdup ("menu-still");       (a segment item id)
     menu->base_selection = 1;
     menu->timeout_wait = -1;                       (wait forever)
     _cdio_list_append (menu->selections, strdup ("play-1"));
     _cdio_list_append (menu->selections, strdup ("play-2"));
     vcd_obj_append_pbc_node (obj, menu);

   Targets, selections and play items are ids (of nodes, or of sequences,
   entry points and segment items), resolved when the image is written; the
   first node appended gets list id 1.  Nodes stay the caller's: free
   them with vcd_pbc_node_free after the object. */
#ifndef STRAND_PBC_H
#define STRAND_PBC_H

#include <stdbool.h>
#include <stdint.h>
#include <cdio/ds.h>

#include "vcd.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  VCD_PBC_PLAY_LIST = 1,
  VCD_PBC_SELECTION_LIST = 2,
  VCD_PBC_END_LIST = 3
} vcd_pbc_kind_t;

/* selection_mode of a selection list */
typedef enum {
  VCD_SELECTION_NORMAL = 0,
  VCD_SELECTION_MULTI_DEFAULT = 1,
  VCD_SELECTION_MULTI_DEFAULT_NO_NUM = 2
} vcd_pbc_selection_mode_t;

/* What an id names (_vcd_pbc_lookup). */
typedef enum {
  VCD_ITEM_KIND_NONE = 0,
  VCD_ITEM_KIND_SEQUENCE = 2,
  VCD_ITEM_KIND_ENTRY = 3,
  VCD_ITEM_KIND_SEGMENT = 4,
  VCD_ITEM_KIND_PBC = 5
} vcd_item_kind_t;

/* A screen area; all four values 0 counts as no area. */
typedef struct {
  uint8_t x1;
  uint8_t y1;
  uint8_t x2;
  uint8_t y2;
} VcdPbcArea;

/* One PBC node.  Make it with vcd_pbc_new, fill the fields of its kind with
   heap values (strdup'ed strings, malloc'ed areas), and append it with
   vcd_obj_append_pbc_node.  Target and item fields hold ids; NULL means
   none. */
struct _VcdPbcNode {
  vcd_pbc_kind_t kind;
  char *id;      /* required, unique among all ids of the object */
  bool rejected; /* not selectable by number: no LOT entry, LID bit 15 */
  bool reached;  /* scratch mark of the reachability check */

  /* play and selection lists */
  char *previous_target;
  char *next_target;
  char *return_target;

  /* play list */
  double total_time;      /* seconds */
  int item_wait;          /* seconds; negative: forever */
  int auto_pause_wait;    /* seconds; negative: forever */
  CdioList_t *play_items; /* of char *, in playing order; NULL data: play nothing */

  /* selection list */
  unsigned selection_mode; /* vcd_pbc_selection_mode_t */
  VcdPbcArea *previous_area;
  VcdPbcArea *next_area;
  VcdPbcArea *return_area;
  VcdPbcArea *default_area;
  CdioList_t *selection_areas; /* of VcdPbcArea *, one per selection (NULL data: none) */
  unsigned base_selection;     /* BSN, 1..99 */
  char *default_target;        /* ignored in the multi-default modes */
  char *timeout_target;
  int timeout_wait; /* seconds; negative: never */
  unsigned loops;   /* 0: endless */
  bool delayed_jump;
  char *play_item;
  CdioList_t *selections; /* of char *, node ids for BSN, BSN + 1, ... */

  /* end list (SVCD and HQVCD only) */
  char *disc_change_picture; /* still-picture segment item, or NULL */
  unsigned next_volume;      /* 0: none */

  /* assigned by the layout at the start of output */
  unsigned lid;
  unsigned psd_offset;
  unsigned psd_x_offset;
};

/* A zero-filled node of the kind: a play list gets an empty play_items list,
   a selection list empty selections and selection_areas lists. */
VcdPbcNode *vcd_pbc_new (vcd_pbc_kind_t type);

/* Frees the node's strings and areas and its lists.  Ownership differs by
   list: a play list's play_items list is freed but its strings stay the
   caller's; a selection list's selections and selection_areas are freed with
   their contents.  An end list's disc_change_picture and the node record
   itself stay the caller's to free (free). */
void vcd_pbc_destroy (VcdPbcNode *p_pbc);

/* Frees everything the node holds, filled with heap values as above: its
   strings and areas, its lists with their contents (a play list's item ids
   too), the end list's disc_change_picture, and the node itself.  NULL is
   allowed.  Call it once the object the node was appended to is destroyed. */
void vcd_pbc_node_free (VcdPbcNode *node);

/* vcd_obj_append_pbc_node is declared in vcd.h. */

/* STRAND_INTERNAL_BEGIN: the library's own calls, declared here for its
   parts and its tests; the installed copy of this header leaves them out. */

/* True when the object has nodes and its type can hold PBC. */
bool _vcd_pbc_available (const VcdObj *obj);

/* Number of lists (LIDs): the number of nodes when PBC is available, else 0. */
unsigned _vcd_pbc_lid_count (const VcdObj *obj);

/* LID (1-based position in the object's pbc_list) of the first node with this
   id, or 0. */
unsigned _vcd_pbc_lid_lookup (const VcdObj *obj, const char item_id[]);

/* Play-item number of an id: 2 + n for sequence n, 100 + n for entry point n
   (numbered as in ENTRIES: per sequence its default entry, then its entries),
   1000 + u for the segment item whose first unit is u; 0 for NULL or an id
   that names none of these. */
unsigned _vcd_pbc_pin_lookup (const VcdObj *obj, const char item_id[]);

/* What an id names: sequence, entry point, segment item, PBC node or none. */
vcd_item_kind_t _vcd_pbc_lookup (const VcdObj *obj, const char item_id[]);

/* Reachability.  _vcd_pbc_check_unreferenced clears all marks, marks what
   the non-rejected nodes reach and warns about every node, sequence and
   segment item left unmarked. */
void _vcd_pin_mark_id (VcdObj *obj, const char item_id[]);
void _vcd_pbc_mark_id (VcdObj *obj, const char item_id[]);
void _vcd_pbc_check_unreferenced (VcdObj *obj);

/* PSD and LOT encoding (pbc_write.cpp) */

/* Descriptors start on multiples of this many bytes; a list offset is a
   descriptor's byte offset divided by it. */
#ifndef INFO_OFFSET_MULT
#define INFO_OFFSET_MULT 8
#endif

/* Numbers the nodes (lid), places their descriptors in the standard and, on
   VCD 2.0, the extended PSD (psd_offset, psd_x_offset) and sets the object's
   psd_size and psdx_size.  Run once at the start of output. */
void _vcd_pbc_layout (VcdObj *obj);

/* Unpadded descriptor length in bytes; 0 for an unknown kind. */
unsigned _vcd_pbc_node_length (const VcdObj *obj, const VcdPbcNode *node, bool extended);

/* List offset (byte offset / 8) of the first node with the id; 0xFFFF for
   NULL and, after an error, for an id no node has. */
uint16_t _lookup_psd_offset (const VcdObj *obj, const char psd_id[], bool extended);

/* One-byte code of a wait time in seconds: 255 forever (negative), 0..60 as
   is, then steps of 10 s up to 254 (2000 s; longer waits are clipped with a
   warning). */
uint8_t _vcd_pbc_wait_time_code (int seconds);

/* Encodes one descriptor at `buf' (the zero-filled PSD buffer plus the
   node's offset), applying and reporting the consistency rules. */
void _vcd_pbc_node_write (const VcdObj *obj, const VcdPbcNode *p_pbc, void *buf, bool extended);

/* Bytes of the standard or extended PSD; 0 without PBC. */
uint32_t get_psd_size (const VcdObj *obj, bool extended);

/* The whole PSD (get_psd_size bytes, the buffer of whole sectors zero-filled)
   and the 65536-byte LOT. */
void set_psd_vcd (const VcdObj *p_obj, void *buf, bool extended);
void set_lot_vcd (const VcdObj *p_obj, void *buf, bool extended);

/* end of PSD and LOT encoding */

/* STRAND_INTERNAL_END */

#ifdef __cplusplus
}
#endif

#endif
