/* marlo --verify: every sector of a disc or image checked, the bad ones
   mapped to what they hit, a mended copy on request. */
#ifndef STRAND_MARLO_VERIFY_CMD_H
#define STRAND_MARLO_VERIFY_CMD_H

#include <cstdio>
#include <string>

#include <strand/info.h>
#include <strand/verify.h>

#include "frontend.h"

namespace marlo {

/* True when the command line asks for --verify (then verify_main runs the
   whole command). */
bool wants_verify (int argc, char *argv[]);

/* The command: exit status 0 clean, 1 damaged, 2 unreadable (or the copy
   could not be written). */
int verify_main (int argc, char *argv[]);

/* vcd_verify_source with a progress display of `style' (none, or made on
   the verifier's first report and finished when it returns). */
vcd_verify_status_t verify_with_progress (const char *source, vcd_verify_options_t *options,
                                          fe::ProgressStyle style, vcd_damage_map_t **map);

/* The map as text: a line in plain words for each run of damage (what it
   hits, for a track the playing time it takes, for a segment item what it
   shows as far as `disc', the disc opened, may tell; NULL: not opened),
   and with `technical' also every run's sectors and faults grouped by
   what is hit; and as one JSON document with every bad sector; for the
   report too. */
void print_damage_text (FILE *out, const vcd_damage_map_t *map, const vcdinfo_obj_t *disc,
                        bool technical);
std::string damage_json (const vcd_damage_map_t *map, int indent = 2);

/* What the reader found damaged in the control data of `disc', in plain
   words, as a "damage" section of the listing (nothing for a sound disc);
   with `technical' also the faults. */
void print_reader_damage (FILE *out, const vcdinfo_obj_t *disc, bool technical);

} // namespace marlo

#endif
