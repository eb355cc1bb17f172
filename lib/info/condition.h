/* What an opened disc's control data is worth: every control sector the
   reader takes (the ISO 9660 volume descriptor, path tables and
   directories, INFO, ENTRIES, LOT, PSD and their extended forms,
   TRACKS.SVD, SEARCH.DAT, SCANDATA.DAT) is checked against its codes as it
   is read (sync pattern, header address, sub-header, EDC, Form 1 P and Q
   parity) where the source hands out whole sectors.  A damaged sector that
   the parity can mend is mended and noted; one that cannot makes its file
   count as missing (its buffer stays empty or the file is not loaded).

   A damaged or missing control file never hides the disc: vcdinfo_open
   still finds it.  The disc type then comes from what survives (INFO, else
   the names of the ISO 9660 tree, else the tracks and their streams);
   without ENTRIES the chapters are the tracks of the CD table of contents;
   playback control whose LOT or PSD is damaged is lost, never guessed.  The
   reader's other queries answer from what was read as before: a lost
   file's copy is empty, so they answer as for a disc without it.  The
   queries here say which facts are known, which were rebuilt and which are
   lost, and which sectors were damaged.

   Typical use:
     if (vcdinfo_is_damaged (vcd))
       for (unsigned n = 0; n < vcdinfo_get_num_damaged (vcd); n++)
         {
           vcdinfo_damage_t d;
           vcdinfo_get_damage (vcd, n, &d);
           printf ("%s: sectors %d-%d %s\n", vcdinfo_fact_name (d.fact), d.lsn,
                   d.lsn + (int) d.count - 1, d.mended ? "mended" : "lost");
         }

   A source read without whole sectors (a drive that refuses raw reads, an
   image whose sectors carry no codes) is taken as read: nothing is known
   to be damaged. */
#ifndef STRAND_CONDITION_H
#define STRAND_CONDITION_H

#include <stdbool.h>
#include <stdint.h>

#include "info.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The facts a disc's control data carries. */
typedef enum {
  VCDINFO_FACT_TYPE = 0,         /* the disc type (INFO's signature) */
  VCDINFO_FACT_VOLUME = 1,       /* the ISO 9660 volume descriptor: identifiers, the tree's root */
  VCDINFO_FACT_FILES = 2,        /* the ISO 9660 directories and path tables */
  VCDINFO_FACT_ALBUM = 3,        /* INFO: album, volume count and number */
  VCDINFO_FACT_SEGMENTS = 4,     /* INFO: the segment items and what they hold */
  VCDINFO_FACT_ENTRIES = 5,      /* ENTRIES: the chapters (entry points) */
  VCDINFO_FACT_TRACKS = 6,       /* TRACKS.SVD: playing times and contents of the tracks */
  VCDINFO_FACT_PBC = 7,          /* INFO's PSD size, LOT and PSD: playback control */
  VCDINFO_FACT_EXTENDED_PBC = 8, /* LOT_X and PSD_X */
  VCDINFO_FACT_SEARCH = 9,       /* SEARCH.DAT: the scan points */
  VCDINFO_FACT_SCANDATA = 10,    /* SCANDATA.DAT */
  VCDINFO_FACT_CONTENT = 11      /* the tracks' sectors the table of contents places
                                    on the disc: INCOMPLETE when some lie past the end
                                    of the image (cut short, or a cue sheet pointing
                                    past its BIN); one run a track, file "track N" */
} vcdinfo_fact_t;

#define VCDINFO_FACT_COUNT 12

typedef enum {
  VCDINFO_FACT_ABSENT = 0,        /* the disc has none (its type or its maker left it out) */
  VCDINFO_FACT_KNOWN = 1,         /* read from sound sectors (or ones the parity mended) */
  VCDINFO_FACT_RECONSTRUCTED = 2, /* its file is damaged: taken from what survives */
  VCDINFO_FACT_INCOMPLETE = 3,    /* part of it is damaged and left out, the rest known */
  VCDINFO_FACT_LOST = 4           /* its file is damaged: nothing to take it from */
} vcdinfo_fact_state_t;

/* What the reader knows of `fact' so far (the tree and the playback
   control are read on the first question that needs them; vcdinfo_open
   reads the tree, vcdinfo_read_psd the LOT and PSD).  ABSENT for a NULL
   object. */
vcdinfo_fact_state_t vcdinfo_get_fact_state (const vcdinfo_obj_t *obj, vcdinfo_fact_t fact);

/* "the chapter list (ENTRIES)", ...: a constant text naming a fact for
   people; NULL for an unknown value. */
const char *vcdinfo_fact_name (vcdinfo_fact_t fact);
/* What damage to `fact' costs, for people: "chapters are taken from the
   CD table of contents", ...; a constant text, NULL for an unknown value. */
const char *vcdinfo_fact_loss (vcdinfo_fact_t fact);
/* The fact a control file carries, by its path on the disc
   ("/VCD/ENTRIES.VCD;1", "SVCD/PSD.SVD": any case, with or without the
   leading slash and version); false for a file that is none. */
bool vcdinfo_fact_of_file (const char *path, vcdinfo_fact_t *fact);
/* "known", "reconstructed", "incomplete", "lost", "absent": a constant
   text; NULL for an unknown value. */
const char *vcdinfo_fact_state_name (vcdinfo_fact_state_t state);

/* A run of damaged control sectors of one file, in the order they were
   read.  Texts belong to the object until vcdinfo_close. */
typedef struct {
  vcdinfo_fact_t fact; /* the fact the file carries */
  const char *file;    /* "/VCD/ENTRIES.VCD;1", "/SEGMENT" (a directory), "L path
                             table", "volume descriptor", or the control file's
                             name where the tree does not give its path */
  lsn_t lsn;           /* first sector of the run */
  uint32_t count;      /* sectors in the run */
  unsigned faults;     /* vcd_sector_fault_t bits (verify.h) found in the run, as read */
  bool mended;         /* the parity mended every sector of the run: nothing lost */
} vcdinfo_damage_t;

unsigned vcdinfo_get_num_damaged (const vcdinfo_obj_t *obj);
/* Run `n' (from 0); false when there is none. */
bool vcdinfo_get_damage (const vcdinfo_obj_t *obj, unsigned n, vcdinfo_damage_t *damage);

/* True when any control sector read so far was damaged (mended or not) or
   any fact is not what the disc should carry (rebuilt, incomplete, lost). */
bool vcdinfo_is_damaged (const vcdinfo_obj_t *obj);

/* The chapters as known or rebuilt: ENTRIES' entry points, or, when
   ENTRIES is lost, the start of every track of the CD table of contents
   (one chapter a track).  `n' counts from 0; false when there is none. */
unsigned vcdinfo_get_num_chapters (const vcdinfo_obj_t *obj);
bool vcdinfo_get_chapter (const vcdinfo_obj_t *obj, unsigned n, track_t *track, lsn_t *lsn);

#ifdef __cplusplus
}
#endif

#endif
