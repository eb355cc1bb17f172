/* Disc type names, one table for every program: the canonical name that
   every program writes ("vcd2.0"), the aliases every program accepts as
   well ("vcd2", "vcd20"), case-insensitively, and the name shown to people
   ("VCD 2.0").

     vcd_type_t t = vcd_type_from_name ("VCD2");     // VCD_TYPE_VCD2
     printf ("%s\n", vcd_type_display_name (t));     // VCD 2.0
*/
#ifndef STRAND_DISC_TYPES_H
#define STRAND_DISC_TYPES_H

#include <stddef.h>

#include "vcd.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  vcd_type_t type;
  const char *name;         /* canonical: "vcd1.0", "vcd1.1", "vcd2.0", "svcd", "hqvcd" */
  const char *display_name; /* "VCD 1.0", "VCD 1.1", "VCD 2.0", "SVCD", "HQ-VCD" */
  const char *aliases[3];   /* also accepted, NULL-terminated when fewer */
} vcd_type_name_t;

/* The table, one row per authorable type, in type order; `count' (may be
   NULL) gets its size. */
const vcd_type_name_t *vcd_type_name_table (size_t *count);

/* The type a canonical name or an alias names, case-insensitively;
   VCD_TYPE_INVALID for anything else (and for NULL). */
vcd_type_t vcd_type_from_name (const char *name);

/* The canonical name and the display name; NULL for an invalid type. */
const char *vcd_type_name (vcd_type_t type);
const char *vcd_type_display_name (vcd_type_t type);

/* "vcd1.0, vcd1.1, vcd2.0, svcd or hqvcd": the canonical names for help
   texts and error messages. */
const char *vcd_type_names_text (void);

#ifdef __cplusplus
}
#endif

#endif
