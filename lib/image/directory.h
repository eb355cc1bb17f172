/* The ISO 9660 directory tree of track 1, with CD-ROM XA attributes: the
   layout registers every directory and file, asks for the directories'
   size, and the writer dumps the directory records and both path tables.
   Internal to the library; declared for the layout and for tests. */
#ifndef STRAND_DIRECTORY_H
#define STRAND_DIRECTORY_H

#include <stdbool.h>
#include <stdint.h>

#include "data_structures.h"

#ifdef __cplusplus
extern "C" {
#endif

/* XA attribute words (CD-ROM XA system use): 0x8000 directory, 0x1000
   Form 2, 0x0800 Form 1, 0x0555 read and execute for system, owner, group. */
enum { VCD_XA_ATTR_DIR = 0x8D55, VCD_XA_ATTR_FORM1_FILE = 0x0D55, VCD_XA_ATTR_FORM2_FILE = 0x1555 };

/* The recording time of every directory record: 1978-07-14 00:00:00 UTC. */
#define VCD_DIRECTORY_TIME ((time_t) 269222400)

/* One node of the tree. */
typedef struct {
  uint8_t is_dir;
  char *name;             /* last path component; "" for the root */
  uint16_t version;       /* 1 for files, 0 for directories */
  uint16_t xa_attributes; /* VCD_XA_ATTR_* */
  uint8_t xa_filenum;
  uint32_t extent; /* given for files, computed for directories */
  uint32_t size;   /* bytes; a multiple of 2048 for directories */
  uint16_t pt_id;  /* path-table record number of a directory */
} VcdDirEntry;

typedef struct _VcdDirectory {
  vcd_tree_t *tree; /* of VcdDirEntry; children sorted by name */
} VcdDirectory;

/* A tree holding only the root directory. */
VcdDirectory *_vcd_directory_new (void);
void _vcd_directory_destroy (VcdDirectory *dir);

/* Adds a directory (path relative to the root, '/'-separated).  Gives 0,
   or -1 when the parent is missing or the name exists (error and
   assertion logged, the tree unchanged). */
int _vcd_directory_mkdir (VcdDirectory *dir, const char pathname[]);

/* Adds a file with its first sector, byte size, sector form and XA file
   number; missing parent directories are created.  Gives 0, or -1 when a
   path component is a file or the name exists (the tree unchanged). */
int _vcd_directory_mkfile (VcdDirectory *dir, const char pathname[], uint32_t start, uint32_t size,
                           bool form2_flag, uint8_t filenum);

/* Computes every directory's size and gives the sectors all of them take. */
uint32_t _vcd_directory_get_size (VcdDirectory *dir);

/* Bytes of one path table for the tree's directories (ISO 9660 9.4). */
uint32_t _vcd_directory_get_pathtable_size (VcdDirectory *dir);

/* Places the directories from sector `extent' on (the root first, then
   depth-first pre-order) and writes all their records into `buf', zeroed,
   of `buf_sectors' sectors (_vcd_directory_get_size). */
void _vcd_directory_dump_entries (VcdDirectory *dir, void *buf, uint32_t buf_sectors,
                                  uint32_t extent);

/* Writes the type L and type M path tables into two zeroed one-sector
   buffers; after _vcd_directory_dump_entries, whose extents it uses.  A
   tree whose path table exceeds one sector is refused (assertion). */
void _vcd_directory_dump_pathtables (VcdDirectory *dir, void *ptl, void *ptm);

/* The entry at a path, or NULL; for tests and the layout. */
const VcdDirEntry *_vcd_directory_lookup (VcdDirectory *dir, const char pathname[]);

#ifdef __cplusplus
}
#endif

#endif
