/* Internal to libstrand (not installed): the file dictionary of a layout. */
/* One zero-filled buffer per generated file of track 1 (ISO 9660
   structures, control files), tied to its sector range.  The layout
   inserts, the writer fills and copies them. */
#ifndef STRAND_DICT_H
#define STRAND_DICT_H

#include <stdint.h>

#include "vcd_obj.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _VcdDictEntry {
  char *key;       /* owned */
  uint32_t sector; /* first sector in track 1 */
  uint32_t length; /* sectors, at least 1 */
  void *buf;       /* owned, length x 2048 bytes */
  uint8_t flags;   /* XA sub-mode bits for the entry's last sector (EOR, EOF) */
} VcdDictEntry;

/* Takes `length' sectors from the object's bitmap at `sector' (first fit
   for SECTOR_NIL) and puts a new entry at the front of the dictionary.
   Gives the entry, or NULL when the sectors are not free ("should not be
   reached" logged, nothing inserted). */
VcdDictEntry *_dict_insert (VcdObj *obj, const char key[], uint32_t sector, uint32_t length,
                            uint8_t end_flags);

/* The newest entry with the key, or NULL. */
VcdDictEntry *_dict_get_bykey (VcdObj *obj, const char key[]);

/* The newest entry covering the sector, or NULL. */
VcdDictEntry *_dict_get_bysector (VcdObj *obj, uint32_t sector);

/* The 2048 bytes of the entry's buffer that belong to the sector, or NULL. */
void *_dict_get_sector (VcdObj *obj, uint32_t sector);

/* The entry's flags when the sector is its last one, else 0. */
uint8_t _dict_get_sector_flags (VcdObj *obj, uint32_t sector);

/* Removes every entry with its key and buffer. */
void _dict_clean (VcdObj *obj);

/* libcdio list-search predicates: entry `a' has key / covers sector `b'. */
int _dict_key_cmp (void *a, void *b);
int _dict_sector_cmp (void *a, void *b);

#ifdef __cplusplus
}
#endif

#endif
