/* The report of a disc: one document of everything the reader says about
   an opened disc (volume, files, tracks, entry points, segment items,
   search data, playback control) and what each track's and segment item's
   MPEG stream says about itself (formats, playing time), read with the
   library's own pack parser from the head and tail of each stream.  Its
   shape is described by the JSON Schema marlo.schema.json (installed with
   the documentation); `marlo --json' prints it.

   Typical use:
     char *json = vcd_report_json (obj, "disc.cue", 2);
     if (json)
       puts (json);
     free (json);

   Items are named alike everywhere: ids "track-1", "entry-1",
   "segment-1", "list-1".  Times are seconds; sector counts are called
   sectors.  The "verify" member is null: a verification (verify.h) fills
   it in the programs that run one.  The "damage" member says what the
   reader found damaged while opening the disc (condition.h), in plain
   words and with its faults: {"facts": [], "ranges": []} for a sound
   disc; a verification adds its runs of bad sectors to it
   (vcd_report_damage_section_json). */
#ifndef STRAND_REPORT_H
#define STRAND_REPORT_H

#include <stddef.h>
#include <stdint.h>

#include "info.h"
#include "verify.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Raised whenever a key of the document changes meaning or goes away. */
#define VCD_REPORT_SCHEMA_VERSION 1

/* The document of the opened disc `obj' as JSON text: UTF-8 (bytes of
   the disc's texts that are not are replaced by U+FFFD), `indent' spaces
   a level, or one line for a negative `indent'.  `source' names the disc
   in it ("" for NULL).  Malloc'd: the caller frees it; NULL when memory
   runs out.  The stream probes' own messages are dropped; the reader's
   warnings go to the log as its queries give them. */
char *vcd_report_json (vcdinfo_obj_t *obj, const char *source, int indent);

/* The verifier's map (verify.h) as the document the "verify" member
   holds: the summary and every run of bad sectors ("damaged_ranges":
   first, count, faults, what it hits and where).  As vcd_report_json gives its text; NULL for no map. */
char *vcd_report_damage_json (const vcd_damage_map_t *map, int indent);

/* The document the "damage" member holds: the facts of `obj' that are
   rebuilt, incomplete or lost, and its runs of damaged sectors (what they
   hit, their sectors and faults, "text" in plain words: "the chapter list
   (ENTRIES) is damaged: chapters are taken from the CD table of contents
   (/VCD/ENTRIES.VCD;1, sector 151)"), first those the reader found, then
   with `map' the verification's, grouped by what they hit, consecutive
   sectors joined.  `obj' may be NULL (only the map's runs; segment items
   are then not named by what they show); the playback control read
   (vcdinfo_read_psd, vcdinfo_visit_lot) lets a menu's picture be named
   so.  As vcd_report_json gives its text. */
char *vcd_report_damage_section_json (const vcdinfo_obj_t *obj, const vcd_damage_map_t *map,
                                      int indent);

/* The packs at the head of the MPEG stream in `count' sectors from `lsn'
   of `cdio' (vcdinfo_get_source),
   at most `max_sectors' of them (enough for a decoder to show its first
   picture): the Form 2 payloads that start with a pack header, back to
   back.  Malloc'd, `*size' its bytes; NULL with `*size' 0 when there are
   none. */
uint8_t *vcd_report_picture_packs (CdIo_t *cdio, lsn_t lsn, unsigned count, unsigned max_sectors,
                                   size_t *size);

/* The time stamp of the first picture at or after `lsn' within `count'
   sectors of `cdio' (at most 75 are read), in seconds; negative for none.
   Entry points' times in the document count from their track's. */
double vcd_report_first_pts (CdIo_t *cdio, lsn_t lsn, unsigned count);

#ifdef __cplusplus
}
#endif

#endif
