/* Internal to libstrand (C++ only, not installed): the parts of the
   verifier, declared for one another and for tests. */
#ifndef STRAND_VERIFY_PRIVATE_H
#define STRAND_VERIFY_PRIVATE_H

#ifndef __cplusplus
#error "verify_private.h is C++ only"
#endif

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "error_record.h"
#include "verify.h"

typedef struct _vcdinfo_obj vcdinfo_obj_t;

namespace vcdverify {

/* ---- raw sectors from a source ---- */

/* One track of a cue sheet: where its pregap (INDEX 00) and its start
   (INDEX 01) lie, as LSNs over all of the sheet's files. */
struct CueTrack {
  unsigned number = 0;
  bool audio = false;
  int64_t pregap = -1; /* -1: none */
  int64_t start = -1;
};

struct CueFile {
  std::string path; /* relative names made relative to the sheet */
  std::vector<CueTrack> tracks;
};

/* A cue sheet's files and their tracks (INDEX times relative to their
   file) through the library's cue-sheet reader; false with `error' set for
   a sheet that cannot be read or that breaks its limits (cue_sheet.h). */
bool parse_cue (const std::string &cue_path, std::vector<CueFile> *files, vcderror::Record *error);

class RawSource {
public:
  virtual ~RawSource () = default;
  /* Sectors the source holds. */
  virtual uint32_t sectors () const = 0;
  /* Reads up to `n' sectors from `lsn' into `buf'; gives how many sectors
     from `lsn' on were read whole (0: the sector at `lsn' is unreadable). */
  virtual uint32_t read (uint32_t lsn, uint32_t n, uint8_t *buf) = 0;
  /* Whether reads may run on several threads at once (positional reads of
     files); a drive is read in order by one. */
  virtual bool parallel_reads () const { return false; }
  /* Track starts (LSN of INDEX 01) and pregaps as the source describes
     them; the first is the data track. */
  std::vector<CueTrack> tracks;
  /* The highest sector the source's own table promises, plus one. */
  uint32_t promised = 0;
  /* Files the source reads, to refuse writing a copy over one. */
  std::vector<std::string> files;
  std::string name;
};

/* A cue sheet's BIN files read directly, or any other image or a drive
   through libcdio's raw reads; NULL with `error' set when it cannot be
   opened. */
std::unique_ptr<RawSource> open_raw_source (const std::string &source, vcderror::Record *error);

/* ---- the pass over every sector ---- */

/* How the pass is cut: sectors a block, and threads checking blocks side
   by side (0: one per processor, at most two; sources that are read in
   order get one).  The map does not depend on it.  A block of 128 sectors
   (301 KB) is read and then checked while it is still in the processor's
   cache. */
struct PassShape {
  uint32_t block = 128;
  unsigned threads = 0;
};

vcd_verify_status_t verify_source (const char *source, const vcd_verify_options_t *options,
                                   const PassShape &shape, vcd_damage_map_t **map_out);

/* ---- what lies where ---- */

struct Region {
  uint32_t first = 0;
  uint32_t count = 0;
  vcd_hit_kind_t hit = VCD_HIT_UNKNOWN;
  std::string item;
  unsigned number = 0;
  /* a file of whole 2336-byte sectors (an XA Form 2 file outside the
     tracks): their sub-headers, EDC and parity are the file's own bytes,
     only a sector out of its place is damaged */
  bool whole = false;
};

struct Layout {
  std::vector<Region> regions;
  bool known = false; /* from the disc's own file system and control files */
  uint32_t end = 0;   /* past the last sector any region claims */

  /* `claims': the region comes from a sound table and says how far the
     image reaches. */
  void add (uint32_t first, uint32_t count, vcd_hit_kind_t hit, std::string item,
            unsigned number = 0, bool claims = false);
  /* The region that says most about `lsn' (a control file before the
     file system, a segment or track before the file that holds it, a
     margin before its track), or NULL. */
  const Region *at (uint32_t lsn) const;
  /* The first sector after `lsn' where at() may answer otherwise: a
     region's start or end (UINT32_MAX past the last). */
  uint32_t next_change (uint32_t lsn) const;
};

/* What a disc holds where: the source's tracks, the ISO 9660 file system
   read from the source's own sectors (mended where parity can), and what
   the reader knows of segment items and tracks when `obj' is not NULL. */
Layout disc_layout (vcdinfo_obj_t *obj, RawSource &source);

/* The playing times (seconds since the track's first timestamp) of the
   first and the last of the `count' bad sectors from `first' on inside
   the track whose packs are `track', from the nearest sound packs around
   them (the sectors between lie in proportion); negative where none is
   found. */
void damage_times (RawSource &source, const Region &track, uint32_t first, uint32_t count,
                   double *first_time, double *last_time);

/* The playing time of the track whose packs are `track': from its first
   timestamp to its last; negative when either cannot be read. */
double track_time (RawSource &source, const Region &track);

/* The cue sheet of a copy of `source' written as one BIN named
   `bin_name': its tracks where the source has them, those starting at or
   past `sectors' (the copy's end) left out. */
std::string copy_cue_sheet (const RawSource &source, const std::string &bin_name, uint32_t sectors);
/* The same tracks as a cdrdao TOC file: each a MODE2_RAW (or AUDIO)
   stretch of the BIN from its pregap to the next track's, START where the
   pregap ends. */
std::string copy_toc_file (const RawSource &source, const std::string &bin_name, uint32_t sectors);

} // namespace vcdverify

#endif
