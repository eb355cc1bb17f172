/* Internal to libstrand (C++ only, not installed): the one reader of CDRWIN
   cue sheets.  It reads the FILE, TRACK and INDEX lines of a sheet and holds
   them to the limits of a CD in one place; what a sheet names on disk (its
   files' kinds and sizes) is for the caller to judge.

     vcdcue::Sheet sheet;
     vcdcue::Problem problem;
     if (!vcdcue::read_sheet ("disc.cue", &sheet, &problem))
       vcd_log_error ("cue sheet disc.cue: %s", vcdcue::describe (problem).c_str ());

   The limits: at most MAX_SHEET_BYTES of text; every FILE of a known type
   and followed by a track; tracks numbered upwards from 1 to 99, each of a
   known mode, inside a FILE, with an INDEX 01; INDEX numbers 0 to 99 upwards
   inside their track; INDEX times mm:ss:ff with seconds 0-59 and frames 0-74,
   never going back inside their file and lying inside a CD's size. */
#ifndef STRAND_CUE_SHEET_H
#define STRAND_CUE_SHEET_H

#ifndef __cplusplus
#error "cue_sheet.h is C++ only"
#endif

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <cdio/sector.h>
#include <cdio/cdio.h>

namespace vcdcue {

/* A sheet longer than this is no cue sheet of a CD. */
constexpr size_t MAX_SHEET_BYTES = size_t (1) << 20;
constexpr unsigned FRAMES_PER_SECOND = CDIO_CD_FRAMES_PER_SEC; /* 75 */
constexpr unsigned SECONDS_PER_MINUTE = CDIO_CD_SECS_PER_MIN;  /* 60 */
/* Sectors a CD's program area can hold at most (100 minutes less the
   2-second pregap of track 1): an INDEX lies before this. */
constexpr uint32_t CD_SECTORS = CDIO_CD_MAX_SECTORS;
constexpr unsigned MAX_TRACK = CDIO_CD_MAX_TRACKS; /* 99 */
constexpr unsigned MAX_INDEX = 99;
constexpr unsigned RAW_SECTOR_BYTES = CDIO_CD_FRAMESIZE_RAW; /* 2352 */

/* What was wrong with a sheet, as a code for programs to act on. */
enum class Fault {
  NONE = 0,
  CANNOT_OPEN,         /* the sheet cannot be opened (text: the system's reason) */
  NOT_REGULAR,         /* a FIFO, a device or a directory */
  TOO_LONG,            /* more than MAX_SHEET_BYTES */
  NO_FILE,             /* no FILE line at all */
  BAD_FILE,            /* a FILE without a name or with a quote left open */
  UNKNOWN_FILE_TYPE,   /* not BINARY, MOTOROLA, WAVE, AIFF or MP3 */
  FILE_WITHOUT_TRACK,  /* a FILE that no TRACK follows */
  TRACK_WITHOUT_FILE,  /* a TRACK before any FILE */
  TRACK_ORDER,         /* a track number that is none, not above the last or above 99 */
  UNKNOWN_MODE,        /* a track mode of no known sector size */
  TRACK_WITHOUT_START, /* a track without INDEX 01 */
  INDEX_WITHOUT_TRACK, /* an INDEX before any TRACK */
  INDEX_ORDER,         /* an INDEX number that is none, not above the last or above 99 */
  INDEX_NOT_TIME,      /* no mm:ss:ff with seconds 0-59 and frames 0-74 */
  INDEX_BEYOND_CD,     /* at or past CD_SECTORS */
  INDEX_GOES_BACK,     /* before the INDEX it follows in its file */
};

struct Problem {
  Fault fault = Fault::NONE;
  unsigned line = 0;    /* the sheet's line, from 1; 0 for the sheet as a whole */
  std::string text;     /* what is wrong, for people */
  int system_error = 0; /* CANNOT_OPEN: the system's errno */
};

struct Index {
  unsigned number = 0;
  uint32_t sector = 0; /* from the start of its FILE */
};

struct Track {
  unsigned number = 0;
  std::string mode;          /* upper case, as AUDIO or MODE2/2352 */
  unsigned sector_bytes = 0; /* of each sector in its FILE: 2352, 2336 or 2048 */
  std::vector<Index> indexes;

  bool audio () const { return mode == "AUDIO"; }
  /* The sector of INDEX `number' inside its FILE; -1 when it has none. */
  int64_t index (unsigned number) const;
  int64_t pregap () const { return index (0); }
  int64_t start () const { return index (1); }
};

struct File {
  std::string name; /* as the sheet writes it */
  std::string path; /* a relative name made relative to the sheet's folder */
  std::string type; /* upper case, as BINARY */
  std::vector<Track> tracks;
};

struct Sheet {
  std::vector<File> files;
};

/* mm:ss:ff to sectors; false for anything else, for seconds above 59 and
   for frames above 74. */
bool msf_sectors (const std::string &text, uint32_t *sectors);

/* Bytes of one sector of a track mode (upper case); 0 for an unknown mode. */
unsigned mode_sector_bytes (const std::string &mode);

/* Reads the text of a sheet; `folder' is what relative FILE names are
   taken from ("" or ending in '/').  False with `problem' set at the first
   line that breaks a limit. */
bool parse_sheet (const std::string &text, const std::string &folder, Sheet *sheet,
                  Problem *problem);

/* Reads the sheet at `path', a regular file (a FIFO is refused without
   waiting on it). */
bool read_sheet (const std::string &path, Sheet *sheet, Problem *problem);

/* "line 3: track 2 follows track 4", or the text alone for the sheet as a whole. */
std::string describe (const Problem &problem);

} // namespace vcdcue

#endif
