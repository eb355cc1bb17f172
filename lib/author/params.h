/* The authoring parameters described as data: name, kind, range, default
   and the disc types each applies to.  The setters of vcd.h clamp and
   refuse by this table; programs check their input, show defaults and
   write their --help texts from it.

     const vcd_param_info_t *p = vcd_param_info (VCD_PARAM_VOLUME_LABEL);
     printf ("--%s=TEXT  %s (at most %u characters)\n", p->name, p->description, p->max);
*/
#ifndef STRAND_PARAMS_H
#define STRAND_PARAMS_H

#include <stdbool.h>
#include <stddef.h>

#include "vcd.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  VCD_PARAM_KIND_TEXT = 0,   /* vcd_obj_set_param_str */
  VCD_PARAM_KIND_NUMBER = 1, /* vcd_obj_set_param_uint */
  VCD_PARAM_KIND_FLAG = 2    /* vcd_obj_set_param_bool */
} vcd_param_kind_t;

/* A set of disc types: bit (1u << type) for each vcd_type_t. */
#define VCD_TYPE_BIT(type) (1u << (unsigned) (type))
#define VCD_TYPES_ALL                                                                         \
  (VCD_TYPE_BIT (VCD_TYPE_VCD) | VCD_TYPE_BIT (VCD_TYPE_VCD11) | VCD_TYPE_BIT (VCD_TYPE_VCD2) \
   | VCD_TYPE_BIT (VCD_TYPE_SVCD) | VCD_TYPE_BIT (VCD_TYPE_HQVCD))

typedef struct {
  vcd_param_t key;
  const char *name; /* stable, e.g. "volume-label", "track-pregap" */
  vcd_param_kind_t kind;
  unsigned min, max;       /* numbers: the range (setters clamp to it);
                                texts: max is the length (setters cut to it) */
  unsigned types;          /* the disc types it applies to; a flag set on
                                another type is refused by the setter */
  unsigned default_number; /* numbers: the default on `default_types', 0 elsewhere */
  unsigned default_types;
  const char *default_text; /* texts: the default */
  const char *description;  /* one line for help texts, e.g. "ISO 9660 volume label" */
} vcd_param_info_t;

/* Every parameter, in key order; `count' (may be NULL) gets its size. */
const vcd_param_info_t *vcd_param_table (size_t *count);

/* The row of a key; NULL for an unknown key. */
const vcd_param_info_t *vcd_param_info (vcd_param_t key);

/* Whether a parameter applies to the disc type. */
bool vcd_param_applies (vcd_param_t key, vcd_type_t type);

/* The default number of a number parameter on the disc type (0 for other
   kinds). */
unsigned vcd_param_default_number (vcd_param_t key, vcd_type_t type);

#ifdef __cplusplus
}
#endif

#endif
