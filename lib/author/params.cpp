/* The parameter table; see params.h. */
#include "params.h"

namespace {

// Describes the authoring parameters as constant rows and answers questions about them by key.
// vcd_param_info finds the row; vcd_param_applies and vcd_param_default_number build on it and
// test the disc type's bit in one of the row's two type masks. Nothing here changes at run time,
// so the calls can come in any order.
constexpr unsigned ALL = VCD_TYPES_ALL;
constexpr unsigned SVCD = VCD_TYPE_BIT (VCD_TYPE_SVCD);
constexpr unsigned SVCD_LIKE = VCD_TYPE_BIT (VCD_TYPE_SVCD) | VCD_TYPE_BIT (VCD_TYPE_HQVCD);
// Selects who gets the nonzero margin defaults, not who may set margins: the margin rows
// themselves are marked ALL.
constexpr unsigned MARGINS = VCD_TYPE_BIT (VCD_TYPE_VCD) | VCD_TYPE_BIT (VCD_TYPE_VCD11)
                             | VCD_TYPE_BIT (VCD_TYPE_VCD2);

constexpr vcd_param_kind_t TEXT = VCD_PARAM_KIND_TEXT;
constexpr vcd_param_kind_t NUMBER = VCD_PARAM_KIND_NUMBER;
constexpr vcd_param_kind_t FLAG = VCD_PARAM_KIND_FLAG;

/* The preparer id default: the short version text without its brackets,
   upper-cased. */
constexpr const char PREPARER_DEFAULT[] = "TAMSK ORVALEN " STRAND_VERSION " CYGWIN/I686";

// Rows are positional. After the two bounds come the mask of types the parameter applies to, the
// default number, the mask of types that get that number, and the default text. TEXT and FLAG rows
// leave the number and its mask at 0, and rows other than TEXT have null text.
constexpr vcd_param_info_t PARAMS[] = {
  { VCD_PARAM_VOLUME_LABEL, "volume-label", TEXT, 0, 32, ALL, 0, 0, "", "ISO 9660 volume label" },
  { VCD_PARAM_PUBLISHER_ID, "publisher-id", TEXT, 0, 128, ALL, 0, 0, "", "ISO 9660 publisher" },
  { VCD_PARAM_PREPARER_ID, "preparer-id", TEXT, 0, 128, ALL, 0, 0, PREPARER_DEFAULT,
    "ISO 9660 data preparer" },
  { VCD_PARAM_ALBUM_ID, "album-id", TEXT, 0, 16, ALL, 0, 0, "", "album name in the INFO file" },
  { VCD_PARAM_VOLUME_COUNT, "volume-count", NUMBER, 1, 65535, ALL, 1, ALL, nullptr,
    "number of discs in the album" },
  { VCD_PARAM_VOLUME_NUMBER, "volume-number", NUMBER, 0, 65534, ALL, 1, ALL, nullptr,
    "number of this disc in the album" },
  { VCD_PARAM_RESTRICTION, "restriction", NUMBER, 0, 3, ALL, 0, ALL, nullptr,
    "viewing restriction category (0: none)" },
  { VCD_PARAM_NEXT_VOL_LID2, "next-volume-lid2", FLAG, 0, 1, ALL, 0, 0, nullptr,
    "the next disc of the album starts at list 2" },
  { VCD_PARAM_NEXT_VOL_SEQ2, "next-volume-sequence2", FLAG, 0, 1, ALL, 0, 0, nullptr,
    "the next disc of the album starts at its second track" },
  { VCD_PARAM_APPLICATION_ID, "application-id", TEXT, 0, 128, ALL, 0, 0, "",
    "ISO 9660 application id" },
  { VCD_PARAM_SVCD_VCD3_MPEGAV, "svcd-vcd3-mpegav", FLAG, 0, 1, SVCD, 0, 0, nullptr,
    "MPEGAV folder of the VCD 3.0 layout (not IEC 62107)" },
  { VCD_PARAM_SVCD_VCD3_ENTRYSVD, "svcd-vcd3-entrysvd", FLAG, 0, 1, SVCD, 0, 0, nullptr,
    "ENTRIES.SVD signature of VCD 3.0 (not IEC 62107)" },
  { VCD_PARAM_SVCD_VCD3_TRACKSVD, "svcd-vcd3-tracksvd", FLAG, 0, 1, SVCD, 0, 0, nullptr,
    "TRACKS.SVD format of VCD 3.0 (not IEC 62107)" },
  { VCD_PARAM_UPDATE_SCAN_OFFSETS, "update-scan-offsets", FLAG, 0, 1, SVCD_LIKE, 0, 0, nullptr,
    "rewrite the scan offsets in the streams" },
  { VCD_PARAM_RELAXED_APS, "relaxed-aps", FLAG, 0, 1, ALL, 0, 0, nullptr,
    "relaxed access-point detection" },
  { VCD_PARAM_LEADOUT_PAUSE, "leadout-pause", FLAG, 0, 1, ALL, 0, 0, nullptr,
    "deprecated: a leadout pregap of 150 sectors or none" },
  { VCD_PARAM_LEADOUT_PREGAP, "leadout-pregap", NUMBER, 0, 300, ALL, 150, ALL, nullptr,
    "sectors of pregap before the leadout" },
  { VCD_PARAM_TRACK_PREGAP, "track-pregap", NUMBER, 1, 300, ALL, 150, ALL, nullptr,
    "sectors of pregap before each track" },
  { VCD_PARAM_TRACK_FRONT_MARGIN, "track-front-margin", NUMBER, 0, 150, ALL, 30, MARGINS, nullptr,
    "empty sectors before a track's stream" },
  { VCD_PARAM_TRACK_REAR_MARGIN, "track-rear-margin", NUMBER, 0, 150, ALL, 45, MARGINS, nullptr,
    "empty sectors after a track's stream" },
  { VCD_PARAM_PAD_SHORT_TRACKS, "pad-short-tracks", FLAG, 0, 1, ALL, 0, 0, nullptr,
    "tracks under 4 seconds padded to 300 sectors, the CD minimum" },
};

} // namespace

const vcd_param_info_t *vcd_param_table (size_t *count)
{
  if (count)
    *count = sizeof PARAMS / sizeof PARAMS[0];
  return PARAMS;
}

const vcd_param_info_t *vcd_param_info (vcd_param_t key)
{
  // Compares the stored key instead of indexing by it, so rows may stand in any order. A key
  // without a row gives null, which both functions below check.
  for (const vcd_param_info_t &row : PARAMS)
    if (row.key == key)
      return &row;
  return nullptr;
}

bool vcd_param_applies (vcd_param_t key, vcd_type_t type)
{
  const vcd_param_info_t *row = vcd_param_info (key);
  // The cast turns a negative type into a huge unsigned value, so one comparison rejects both ends
  // before VCD_TYPE_BIT is applied.
  return row && (unsigned) type < 32 && (row->types & VCD_TYPE_BIT (type));
}

unsigned vcd_param_default_number (vcd_param_t key, vcd_type_t type)
{
  const vcd_param_info_t *row = vcd_param_info (key);
  // The 0 returned here can't be told from a real default of 0, such as that of restriction.
  if (!row || row->kind != VCD_PARAM_KIND_NUMBER || (unsigned) type >= 32)
    return 0;
  // Tests default_types, not types: track-rear-margin gives 45 for VCD 1.1 but 0 for SVCD.
  return (row->default_types & VCD_TYPE_BIT (type)) ? row->default_number : 0;
}
