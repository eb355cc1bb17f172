/* Internal to libstrand (C++ only, not installed): the on-disc facts of the Video CD formats. */
/* One place per fact, shared by the control-file writers, the image layout
   and the disc reader:

     vcdfmt::ISO_SECTOR_BYTES, FORM2_SECTOR_BYTES, ...   payload sizes
     vcdfmt::MAX_SEQUENCES, MAX_ENTRY_POINTS, ...        limits
     vcdfmt::INFO_VCD_SECTOR, ...                        fixed sectors of track 1
     vcdfmt::pin_kind (pin), pin_range (kind)            play-item number ranges
     vcdfmt::info::ALBUM_ID, entries::ENTRY (i), ...      field offsets
     vcdfmt::ceil_div, to_bcd8, put_be16, get_be32, ...   small helpers
     vcdfmt::shown_id (id), shown_id (id, "(no id)")      ids in messages

   Offsets are bytes from the start of the file (or of the descriptor);
   multi-byte fields are big-endian unless named otherwise. */
#ifndef STRAND_VCD_FORMAT_H
#define STRAND_VCD_FORMAT_H

#ifndef __cplusplus
#error "vcd_format.h is C++ only"
#endif

#include <climits>
#include <cstddef>
#include <cstdint>

#include <cdio/iso9660.h>
#include <cdio/sector.h>

#include "byte_order.h"

namespace vcdfmt {

/* ---- sector payloads: ECMA-130 sector modes 1 and 2, CD-ROM XA Mode 2
   Form 1 (ISO 9660 data, control files) and Form 2 (MPEG packs) ---- */

constexpr unsigned ISO_SECTOR_BYTES = CDIO_CD_FRAMESIZE;     /* 2048: Mode 1 / Mode 2 Form 1 */
constexpr unsigned FORM2_SECTOR_BYTES = M2F2_SECTOR_SIZE;    /* 2324: Mode 2 Form 2 (MPEG) */
constexpr unsigned MODE2_SECTOR_BYTES = M2RAW_SECTOR_SIZE;   /* 2336: Mode 2 after the header */
constexpr unsigned RAW_SECTOR_BYTES = CDIO_CD_FRAMESIZE_RAW; /* 2352: whole sector */
static_assert (ISO_SECTOR_BYTES == 2048 && FORM2_SECTOR_BYTES == 2324 && MODE2_SECTOR_BYTES == 2336
                 && RAW_SECTOR_BYTES == 2352,
               "libcdio's sector sizes");

/* Logical sector n is frame n + 150 (the 2-second pregap of track 1). */
constexpr unsigned PREGAP_SECTORS = CDIO_PREGAP_SECTORS;
constexpr unsigned SECTORS_PER_SECOND = CDIO_CD_FRAMES_PER_SEC; /* 75 */

/* ---- limits ---- */

constexpr unsigned MAX_SEQUENCES = 98; /* tracks 2..99 */
/* files.h names the next two MAX_ENTRIES and MAX_SEGMENTS, as macros. */
constexpr unsigned MAX_ENTRY_POINTS = 500;   /* ENTRIES slots */
constexpr unsigned MAX_SEGMENT_UNITS = 1980; /* segment play-item units of INFO */
constexpr unsigned MAX_ENTRIES_PER_SEQUENCE = 99;
constexpr unsigned MAX_SELECTIONS = 99;   /* NOS; BSN 1..99, BSN + NOS <= 100 */
constexpr unsigned MAX_LID = 0x7FFF;      /* LOT slots 1..32767 */
constexpr unsigned LID_REJECTED = 0x8000; /* LID field bit 15 */
constexpr unsigned SEGMENT_UNIT_SECTORS = 150;
constexpr unsigned MIN_TRACK_SECTORS = 4 * SECTORS_PER_SECOND; /* what burners accept */
constexpr unsigned OFFSET_MULT = 8;                            /* PSD list offset unit, bytes */
constexpr unsigned LOT_BYTES = 65536;
constexpr unsigned LOT_SECTORS = LOT_BYTES / ISO_SECTOR_BYTES; /* 32 */
constexpr unsigned MAX_PSD_BYTES = 0x40000;                    /* what a reader accepts */
constexpr unsigned PAL_FLAG_BYTES = 13;                        /* one bit per sequence */
constexpr uint16_t NO_LIST = 0xFFFF;                           /* list offset: none */
constexpr uint16_t MULTI_DEFAULT = 0xFFFE;                     /* selection default field */
constexpr uint16_t MULTI_DEFAULT_NO_NUM = 0xFFFD;

#ifdef MAX_ENTRIES
static_assert (MAX_ENTRIES == MAX_ENTRY_POINTS, "files.h agrees");
#endif
#ifdef MAX_SEGMENTS
static_assert (MAX_SEGMENTS == MAX_SEGMENT_UNITS, "files.h agrees");
#endif
#ifdef INFO_OFFSET_MULT
static_assert (INFO_OFFSET_MULT == OFFSET_MULT, "pbc.h agrees");
#endif

/* ---- fixed sectors of track 1 ---- */

constexpr unsigned INFO_VCD_SECTOR = 150;
constexpr unsigned ENTRIES_VCD_SECTOR = 151;
constexpr unsigned LOT_VCD_SECTOR = 152;
constexpr unsigned PSD_VCD_SECTOR = LOT_VCD_SECTOR + LOT_SECTORS; /* 184 */
constexpr unsigned TRACK1_MIN_SECTORS = MIN_ISO_SIZE;             /* libcdio: 300 */

/* The ISO 9660 area in front of INFO (ISO 9660 6.2.1, 8.1). */
constexpr unsigned SYSTEM_AREA_SECTORS = 16; /* 0..15, zero */
constexpr unsigned PVD_SECTOR = 16;
constexpr unsigned EVD_SECTOR = 17;          /* volume descriptor set terminator */
constexpr unsigned DIR_SECTOR = 18;          /* root directory, then the others */
constexpr unsigned DIR_SECTION_SECTORS = 57; /* 18..74 kept for directories */
constexpr unsigned RESERVED_SECTOR = 75;     /* 75..149 zero */
constexpr unsigned RESERVED_SECTORS = INFO_VCD_SECTOR - RESERVED_SECTOR;
/* The directory section with its two path tables must stay below this many
   sectors, else an error: 74 on VCD, 149 on SVCD and HQ-VCD. */
constexpr unsigned DIR_LIMIT_VCD = 74;
constexpr unsigned DIR_LIMIT_SVCD = 149;
constexpr unsigned DIR_LIMIT_SLACK = 20;              /* d + 20 is compared */
constexpr unsigned TRACK1_ALIGN = SECTORS_PER_SECOND; /* segment area on a 75-sector boundary */

/* Image sizes: 99:58:00 at most, 74:00:00 fit any CD-R. */
constexpr unsigned MAX_IMAGE_SECTORS = 449850;
constexpr unsigned CDR74_SECTORS = 333000;

/* ---- track 1 file system names (relative to the root) ---- */
namespace names {
constexpr char DIR_EXT[] = "EXT";
constexpr char DIR_MPEGAV[] = "MPEGAV";
constexpr char DIR_MPEG2[] = "MPEG2";
constexpr char DIR_SEGMENT[] = "SEGMENT";
constexpr char DIR_VCD[] = "VCD";
constexpr char DIR_SVCD[] = "SVCD";
constexpr char VCD_ENTRIES[] = "VCD/ENTRIES.VCD";
constexpr char VCD_INFO[] = "VCD/INFO.VCD";
constexpr char VCD_LOT[] = "VCD/LOT.VCD";
constexpr char VCD_PSD[] = "VCD/PSD.VCD";
constexpr char SVCD_ENTRIES[] = "SVCD/ENTRIES.SVD";
constexpr char SVCD_INFO[] = "SVCD/INFO.SVD";
constexpr char SVCD_LOT[] = "SVCD/LOT.SVD";
constexpr char SVCD_PSD[] = "SVCD/PSD.SVD";
constexpr char SVCD_SEARCH[] = "SVCD/SEARCH.DAT";
constexpr char SVCD_TRACKS[] = "SVCD/TRACKS.SVD";
constexpr char EXT_PSD_X[] = "EXT/PSD_X.VCD";
constexpr char EXT_LOT_X[] = "EXT/LOT_X.VCD";
constexpr char EXT_SCANDATA[] = "EXT/SCANDATA.DAT";
/* printf formats: the segment number, the track number */
constexpr char SEGMENT_VCD[] = "SEGMENT/ITEM%4.4d.DAT";
constexpr char SEGMENT_SVCD[] = "SEGMENT/ITEM%4.4d.MPG";
constexpr char SEQUENCE_VCD10[] = "MPEGAV/MUSIC%2.2d.DAT";
constexpr char SEQUENCE_VCD[] = "MPEGAV/AVSEQ%2.2d.DAT";
constexpr char SEQUENCE_SVCD[] = "MPEG2/AVSEQ%2.2d.MPG";
constexpr char SEQUENCE_SVCD_VCD3[] = "MPEGAV/AVSEQ%2.2d.MPG";
} // namespace names

/* ---- play-item numbers ---- */

/* What a 16-bit play-item number names.  Writers number sequences, entry
   points and segment items in the first, entry and segment ranges; a reader
   classifies any number. */
enum class PinKind { nothing, sequence, entry, spare, segment, spare2 };

struct PinRange {
  PinKind kind;
  unsigned first; /* number of item 0 of the kind */
  unsigned last;  /* inclusive */
  constexpr unsigned capacity () const { return last - first + 1; }
  constexpr bool holds (unsigned pin) const { return pin >= first && pin <= last; }
};

constexpr PinRange PIN_RANGES[] = {
  { PinKind::nothing, 0, 1 },          { PinKind::sequence, 2, 99 },     /* CD tracks 2..99 */
  { PinKind::entry, 100, 599 },                                          /* ENTRIES slots 0..499 */
  { PinKind::spare, 600, 999 },        { PinKind::segment, 1000, 2979 }, /* 1000 + first unit */
  { PinKind::spare2, 2980, UINT_MAX },
};

constexpr const PinRange &pin_range (PinKind kind)
{
  return PIN_RANGES[static_cast<unsigned> (kind)];
}

constexpr PinKind pin_kind (unsigned pin)
{
  for (const PinRange &r : PIN_RANGES)
    if (r.holds (pin))
      return r.kind;
  return PinKind::spare2;
}

static_assert (pin_range (PinKind::sequence).capacity () == MAX_SEQUENCES, "sequence range");
static_assert (pin_range (PinKind::entry).capacity () == MAX_ENTRY_POINTS, "entry range");
static_assert (pin_range (PinKind::segment).capacity () == MAX_SEGMENT_UNITS, "segment range");
static_assert (pin_kind (2980) == PinKind::spare2 && pin_kind (1) == PinKind::nothing,
               "range borders");

/* ---- signatures (8 bytes, no terminator on disc) ---- */

constexpr char SIG_VIDEO_CD[] = "VIDEO_CD";
constexpr char SIG_SUPERVCD[] = "SUPERVCD";
constexpr char SIG_HQ_VCD[] = "HQ-VCD  ";
constexpr char SIG_ENTRYVCD[] = "ENTRYVCD";
constexpr char SIG_ENTRYSVD[] = "ENTRYSVD";
constexpr char SIG_TRACKSVD[] = "TRACKSVD";
constexpr char SIG_SEARCHSV[] = "SEARCHSV";
constexpr char SIG_SCAN_VCD[] = "SCAN_VCD";
constexpr unsigned SIG_BYTES = 8;

/* ---- field offsets ---- */

/* Every control file but PSD and LOT starts with a signature, a version
   byte and a system profile tag (or reserved) byte. */
constexpr unsigned SIGNATURE = 0;
constexpr unsigned VERSION = 8;
constexpr unsigned SYS_PROFILE_TAG = 9;

/* INFO.VCD / INFO.SVD, one sector. */
namespace info {
constexpr unsigned ALBUM_ID = 10; /* 16 d-characters, space padded */
constexpr unsigned ALBUM_ID_BYTES = 16;
constexpr unsigned VOLUME_COUNT = 26;   /* 16 bits */
constexpr unsigned VOLUME_NUMBER = 28;  /* 16 bits */
constexpr unsigned PAL_FLAGS = 30;      /* 13 bytes, bit i % 8 of byte i / 8 */
constexpr unsigned FLAGS = 43;          /* restriction bits 1-2, lid2 5, seq2 6, PSD_X 7 */
constexpr unsigned PSD_SIZE = 44;       /* 32 bits, bytes */
constexpr unsigned FIRST_SEG_ADDR = 48; /* msf_t */
constexpr unsigned OFFSET_MULT = 51;
constexpr unsigned LOT_ENTRIES = 52;  /* 16 bits: highest LID */
constexpr unsigned ITEM_COUNT = 54;   /* 16 bits: segment units */
constexpr unsigned SPI_CONTENTS = 56; /* MAX_SEGMENT_UNITS content bytes */
constexpr unsigned RESERVED = SPI_CONTENTS + MAX_SEGMENT_UNITS; /* 2036, 12 bytes */
constexpr unsigned FLAG_RESTRICTION_SHIFT = 1;
constexpr unsigned FLAG_USE_LID2 = 1u << 5;
constexpr unsigned FLAG_USE_SEQUENCE2 = 1u << 6;
constexpr unsigned FLAG_PBC_X = 1u << 7;
constexpr unsigned CONTENT_CONTINUED = 1u << 5; /* a unit after an item's first */
static_assert (RESERVED + 12 == ISO_SECTOR_BYTES, "INFO fills one sector");
} // namespace info

/* The content byte of a segment unit (INFO) or a track (TRACKS.SVD). */
namespace content {
constexpr unsigned audio (unsigned c) { return c & 0x3; }                            /* bits 0-1 */
constexpr unsigned video (unsigned c) { return (c >> 2) & 0x7; }                     /* bits 2-4 */
constexpr bool continued (unsigned c) { return (c & info::CONTENT_CONTINUED) != 0; } /* bit 5 */
constexpr unsigned ogt (unsigned c) { return (c >> 6) & 0x3; }                       /* bits 6-7 */
static_assert (audio (0xFF) == 3 && video (0xFF) == 7 && ogt (0xFF) == 3, "field widths");
} // namespace content

/* ENTRIES.VCD / ENTRIES.SVD, one sector. */
namespace entries {
constexpr unsigned COUNT = 10;       /* 16 bits */
constexpr unsigned FIRST = 12;       /* MAX_ENTRY_POINTS records of 4 bytes */
constexpr unsigned RECORD_BYTES = 4; /* BCD track, msf_t */
constexpr unsigned ENTRY (unsigned i) { return FIRST + RECORD_BYTES * i; }
constexpr unsigned ENTRY_TRACK = 0;
constexpr unsigned ENTRY_MSF = 1;
static_assert (ENTRY (MAX_ENTRY_POINTS) + 36 == ISO_SECTOR_BYTES, "ENTRIES fills one sector");
} // namespace entries

/* SVCD/TRACKS.SVD, one sector; n tracks. */
namespace tracks {
constexpr unsigned COUNT = 10; /* 8 bits */
constexpr unsigned TIMES = 11; /* standard: n playing times of 3 bytes */
constexpr unsigned TIME (unsigned k) { return TIMES + 3 * k; }
constexpr unsigned CONTENT (unsigned n, unsigned k) { return TIMES + 3 * n + k; }
/* The VCD 3.0 layout: 5-byte records of running time, OGT and audio flags. */
constexpr unsigned V3_RECORD_BYTES = 5;
constexpr unsigned V3_TIME (unsigned k) { return TIMES + V3_RECORD_BYTES * k; }
constexpr unsigned V3_OGT (unsigned k) { return V3_TIME (k) + 3; }
constexpr unsigned V3_AUDIO (unsigned k) { return V3_TIME (k) + 4; }
} // namespace tracks

/* SVCD/SEARCH.DAT, 13 + 3 N bytes. */
namespace search {
constexpr unsigned SCAN_POINTS = 10;   /* 16 bits: N */
constexpr unsigned TIME_INTERVAL = 12; /* units of 0.5 s */
constexpr unsigned POINTS = 13;        /* N msf_t */
constexpr unsigned bytes (unsigned points) { return POINTS + 3 * points; }
} // namespace search

/* EXT/SCANDATA.DAT, n tracks, M scan points in all. */
namespace scandata {
constexpr unsigned SCAN_POINTS = 10; /* 16 bits: disc-wide N */
constexpr unsigned TRACK_COUNT = 12; /* 16 bits: n */
constexpr unsigned SPI_COUNT = 14;   /* 16 bits, 0 */
constexpr unsigned END_TIMES = 16;   /* n running times of 3 bytes */
constexpr unsigned BEGIN_OFFSET (unsigned n) { return END_TIMES + 3 * n; } /* 16 bits: 3n */
/* Offsets in the index count from here. */
constexpr unsigned INDEX (unsigned n) { return BEGIN_OFFSET (n) + 2; }
constexpr unsigned INDEX_RECORD_BYTES = 3; /* plain track number, 16-bit offset */
constexpr unsigned POINTS (unsigned n) { return INDEX (n) + INDEX_RECORD_BYTES * n; }
constexpr unsigned bytes (unsigned n, unsigned points) { return POINTS (n) + 3 * points; }
} // namespace scandata

/* PSD descriptors. */
namespace psd {
constexpr uint8_t PLAY_LIST = 0x10;
constexpr uint8_t SELECTION_LIST = 0x18;
constexpr uint8_t EXT_SELECTION_LIST = 0x1A;
constexpr uint8_t END_LIST = 0x1F;
constexpr unsigned TYPE = 0;
constexpr unsigned AREA_BYTES = 4; /* x1, y1, x2, y2 */

namespace play {
constexpr unsigned NOI = 1;
constexpr unsigned LID = 2;
constexpr unsigned PREV = 4;
constexpr unsigned NEXT = 6;
constexpr unsigned RETURN = 8;
constexpr unsigned PLAYING_TIME = 10; /* 1/15 s */
constexpr unsigned WAIT = 12;
constexpr unsigned AUTO_PAUSE_WAIT = 13;
constexpr unsigned ITEMS = 14; /* NOI play-item numbers */
constexpr unsigned length (unsigned noi) { return ITEMS + 2 * noi; }
} // namespace play

namespace selection {
constexpr unsigned FLAGS = 1;         /* bit 0: SVCD */
constexpr unsigned FLAG_AREAS = 0x01; /* selection areas follow (SVCD) */
constexpr unsigned NOS = 2;
constexpr unsigned BSN = 3;
constexpr unsigned LID = 4;
constexpr unsigned PREV = 6;
constexpr unsigned NEXT = 8;
constexpr unsigned RETURN = 10;
constexpr unsigned DEFAULT = 12;
constexpr unsigned TIMEOUT = 14;
constexpr unsigned TIMEOUT_WAIT = 16;
constexpr unsigned LOOP = 17; /* bits 0-6 loops, bit 7 delayed jump */
constexpr unsigned ITEM = 18;
constexpr unsigned SELECTIONS = 20; /* NOS list offsets */
constexpr unsigned AREAS (unsigned nos)
{
  return SELECTIONS + 2 * nos;
} /* prev, next, return, default */
constexpr unsigned SELECTION_AREAS (unsigned nos) { return AREAS (nos) + 4 * AREA_BYTES; }
constexpr unsigned length (unsigned nos, bool areas)
{
  return areas ? SELECTION_AREAS (nos) + AREA_BYTES * nos : AREAS (nos);
}
constexpr unsigned LOOP_MAX = 127;
constexpr unsigned DELAYED_JUMP = 0x80;
} // namespace selection

namespace end {
constexpr unsigned NEXT_VOLUME = 1;
constexpr unsigned CHANGE_PICTURE = 2; /* play-item number */
constexpr unsigned LENGTH = 8;
} // namespace end
} // namespace psd

/* LOT: 16-bit list offset of LID L at 2 L; word 0 is 0. */
namespace lot {
constexpr unsigned SLOT (unsigned lid) { return 2 * lid; }
} // namespace lot

/* ---- helpers ---- */

/* Without overflow near the type's end. */
constexpr uint32_t ceil_div (uint32_t value, uint32_t unit)
{
  return value / unit + (value % unit ? 1 : 0);
}
constexpr uint32_t ceil_to (uint32_t value, uint32_t unit) { return ceil_div (value, unit) * unit; }

/* 0..99 as one BCD byte; the same bits as libcdio's cdio_to_bcd8, constexpr. */
constexpr uint8_t to_bcd8 (uint8_t n) { return uint8_t ((n / 10) << 4 | n % 10); }
constexpr unsigned from_bcd8 (uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

/* Big-endian fields (byte_order.h). */
using vcdbytes::get_be16;
using vcdbytes::get_be32;
using vcdbytes::put_be16;
using vcdbytes::put_be32;

/* An id as a message shows it: the id, or the placeholder a message chose
   for none ("" by default). */
inline const char *shown_id (const char *id, const char *none = "") { return id ? id : none; }

} // namespace vcdfmt

#endif
