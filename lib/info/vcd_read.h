/* Sector and file reads of the disc-information reader (declared for the
   library and its tests). */
#ifndef STRAND_VCD_READ_H
#define STRAND_VCD_READ_H

#include <stdbool.h>
#include <stdint.h>

#include <cdio/cdio.h>
#include <cdio/iso9660.h>

#include "info_private.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sector 16 into a 2048-byte buffer: type 1 and "CD001", else an error. */
bool read_pvd (CdIo_t *p_cdio, iso9660_pvd_t *p_pvd);
/* Sector 150; stores the detected type into obj; false for an unreadable
   sector or an unknown type. */
bool read_info (CdIo_t *p_cdio, void *p_buf, vcdinfo_obj_t *obj);
/* Sector 151; "ENTRYVCD" or, with a warning, "ENTRYSVD". */
bool read_entries (CdIo_t *p_cdio, void *p_buf);

/* Checks an image before libcdio opens it (a FIFO, socket, directory or
   character device is refused; a cue sheet's BIN files must be regular
   files and its tracks in order; an NRG's chunks must lie inside it);
   false, with an error logged, for a source not to open. */
bool vcdinf_check_source (const char *source_name);

/* NULL, or why the regular file `name', an NRG image by its footer, is not
   to be handed to libcdio ("its chunks beyond the end of the file", ...):
   libcdio's NRG driver trusts the lengths its chunks give. */
const char *vcdinf_nrg_problem (const char *name);

/* `count' Mode 2 Form 1 sectors from `lsn' into `buf'; false on a failed
   read (also one past the end of the disc). */
bool vcdinf_read_sectors (CdIo_t *p_cdio, void *buf, lsn_t lsn, uint32_t count);

/* `count' whole 2352-byte sectors from `lsn' into `buf' (an image's raw
   sectors, a drive's MMC READ CD with sync, headers and EDC/ECC); false
   when the source does not hand them out or a sector lies past the end. */
bool vcdinf_read_raw_sectors (CdIo_t *p_cdio, void *buf, lsn_t lsn, uint32_t count);

#ifdef __cplusplus
}
#endif

#endif
