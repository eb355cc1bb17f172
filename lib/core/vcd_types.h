/* The disc types: what a disc is authored as and what the reader detects.
   Every part names a disc type by these values; the authoring interface
   (vcd.h), the reader (info.h) and the media interface (av.h) include this
   header, so a caller of any of them has them. */
#ifndef STRAND_VCD_TYPES_H
#define STRAND_VCD_TYPES_H

#ifdef __cplusplus
extern "C" {
#endif

/* Disc types, as authored and as detected when reading a disc.  The guard
   STRAND_VCD_TYPE_T stays defined for callers that test it. */
#ifndef STRAND_VCD_TYPE_T
#define STRAND_VCD_TYPE_T
typedef enum {
  VCD_TYPE_INVALID = 0,
  VCD_TYPE_VCD = 1,   /* VCD 1.0 */
  VCD_TYPE_VCD11 = 2, /* VCD 1.1 */
  VCD_TYPE_VCD2 = 3,  /* VCD 2.0 */
  VCD_TYPE_SVCD = 4,
  VCD_TYPE_HQVCD = 5
} vcd_type_t;
#endif

#ifdef __cplusplus
}
#endif

#endif
