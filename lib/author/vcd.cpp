/* The authoring object: disc types and capabilities, creation, parameters,
   version texts, destruction and the lookups by id. */
#include "vcd.h"

#include <cstdlib>
#include <cstring>

#include "data_structures.h"
#include "logging.h"
#include "params.h"
#include "util.h"
#include "vcd_obj.h"

namespace {

constexpr const char VERSION[] = STRAND_VERSION; /* the project version (CMake) */
constexpr const char HOST[] = "cygwin/i686";
constexpr const char HOMEPAGE[] = "https://www.tamsk-orvalen.org/strand/";

constexpr const char SHORT_VERSION_TEXT[] = "Tamsk Orvalen " STRAND_VERSION " [cygwin/i686]";
constexpr const char FULL_VERSION_TEXT[] =
  "%s (Tamsk Orvalen) " STRAND_VERSION "\n"
  "Written by the Tamsk Orvalen developers.\n"
  "\n"
  "Home page: https://www.tamsk-orvalen.org/strand/\n"
  "\n"
  "This is free software; see the source for copying conditions.  There is NO\n"
  "warranty; not even for MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.\n";

/* Process-wide: the start-up banner is shown once. */
bool g_first_init = true;

/* Frees a list of records that own an `id' string. */
template <typename T> void free_records_with_id (CdioList_t *list)
{
  // A null list counts as empty here and in first_with_id, so records without an entry or pause
  // list need no special case in the callers.
  if (!list)
    return;
  // The ids go first because the list call below frees just the record blocks, after which the id
  // pointers could no longer be reached.
  for (CdioListNode_t *node = _cdio_list_begin (list); node; node = _cdio_list_node_next (node))
    free (static_cast<T *> (_cdio_list_node_data (node))->id);
  _cdio_list_free (list, true, free);
}

/* The first record of the list whose id is present and equal. */
template <typename T> T *first_with_id (CdioList_t *list, const char id[])
{
  // The id searched for must not be null, since it goes straight into strcmp; the public lookups
  // check that before calling. A record without an id can never match.
  if (!list)
    return nullptr;
  for (CdioListNode_t *node = _cdio_list_begin (list); node; node = _cdio_list_node_next (node))
    {
      auto *record = static_cast<T *> (_cdio_list_node_data (node));
      if (record->id && !strcmp (id, record->id))
        return record;
    }
  return nullptr;
}

// Releases the strings, entries, pauses and the record itself, but not the MPEG source.
// _vcd_obj_remove_mpeg_track destroys the source before it calls this, unlike free_segment, which
// destroys the source on its own.
void free_sequence (VcdSequence *seq)
{
  free (seq->id);
  free (seq->default_entry_id);
  free_records_with_id<VcdEntry> (seq->entry_list);
  free_records_with_id<VcdPause> (seq->pause_list);
  free (seq);
}

void free_segment (VcdSegment *seg)
{
  if (seg->source)
    vcd_mpeg_source_destroy (seg->source, true);
  free (seg->id);
  free_records_with_id<VcdPause> (seg->pause_list);
  free (seg);
}

/* Replaces a text field with a copy cut to `limit' characters. */
void set_text (char **field, const char *arg, size_t limit, const char *too_long,
               const char *changed)
{
  /* copy before freeing: `arg' may be the field's own text */
  char *copy = strdup (arg);
  free (*field);
  *field = copy;
  // The limit counts bytes without the terminator. With a limit of 32, a text of 32 bytes stays
  // whole and draws no warning, while one of 40 gets its terminator at index 32 and keeps the
  // first 32.
  if (strlen (*field) > limit)
    {
      (*field)[limit] = '\0';
      vcd_log_warn ("%s", too_long);
    }
  // The message is itself the format string, so each text row must supply one with exactly one %s.
  // It shows the text after cutting.
  vcd_log_debug (changed, *field);
}

/* Clamps to [lo, hi] with the warning when the value lies outside. */
unsigned clamp (unsigned arg, unsigned lo, unsigned hi, const char *warning)
{
  // Both ends are allowed values. For the track pregap, with its range 1..300, 0 becomes 1, 400
  // becomes 300, and 300 passes silently.
  if (arg < lo || arg > hi)
    {
      vcd_log_warn ("%s", warning);
      return arg < lo ? lo : hi;
    }
  return arg;
}

/* What each disc type can hold, one row per capability. */
constexpr unsigned CAPABILITY_COUNT = _CAP_PAL_BITS + 1;
// Indexed by capability first and disc type second. The row names are just comments, so the rows
// must stay in the numeric order of the _CAP_ constants, and the columns in that of vcd_type_t.
// _CAP_PAL_BITS sets the row count and so has to be the highest constant; one added above it would
// be treated as out of range by both lookups.
constexpr bool CAPABILITIES[CAPABILITY_COUNT][VCD_TYPE_HQVCD + 1] = {
  /*                     invalid  VCD 1.0  VCD 1.1  VCD 2.0  SVCD   HQVCD */
  /* _CAP_VALID */ { false, true, true, true, true, true },
  /* _CAP_MPEG1 */ { false, true, true, true, false, false },
  /* _CAP_MPEG2 */ { false, false, false, false, true, true },
  /* _CAP_PBC */ { false, false, false, true, true, true },
  /* _CAP_PBC_X */ { false, false, false, true, false, false },
  /* _CAP_TRACK_MARGINS */ { false, true, true, true, false, false },
  /* _CAP_4C_SVCD */ { false, false, false, false, true, true },
  /* _CAP_PAL_BITS */ { false, false, false, true, true, true },
};

/* The number parameters: field, the warning when clamped to the range of
   the parameter table (params.h), a recommended minimum with its warning,
   and the debug message. */
struct UintParam {
  vcd_param_t key;
  // A pointer to member, so that one setter and one loop in vcd_obj_new can serve every number
  // parameter.
  uint32_t VcdObj::*field;
  // Printed as plain text through "%s", whereas the two messages further down are format strings
  // and need a matching number placeholder.
  const char *out_of_range;
  unsigned recommended; /* 0: none */
  bool margin;          /* recommended only for types with track margins, message shows the value */
  // May be null when the recommended minimum is 0: an unsigned value is never below 0, so the
  // message is not reached.
  const char *below_recommended;
  const char *changed;
};

constexpr UintParam UINT_PARAMS[] = {
  { VCD_PARAM_VOLUME_COUNT, &VcdObj::volume_count, "volume count out of range, clamping to range",
    0, false, nullptr, "changed volume count to %u" },
  { VCD_PARAM_VOLUME_NUMBER, &VcdObj::volume_number,
    "volume number out of range, clamping to range", 0, false, nullptr,
    "changed volume number to %u" },
  { VCD_PARAM_RESTRICTION, &VcdObj::restriction, "restriction out of range, clamping to range", 0,
    false, nullptr, "changed restriction number to %u" },
  { VCD_PARAM_LEADOUT_PREGAP, &VcdObj::leadout_pregap,
    "ledout pregap out of range, clamping to allowed range", 150, false,
    "track leadout pregap set below %d sectors; created (S)VCD may be non-working",
    "changed leadout pregap to %u" },
  { VCD_PARAM_TRACK_PREGAP, &VcdObj::track_pregap,
    "track pregap out of range, clamping to allowed range", 150, false,
    "track pre gap set below %d sectors; created (S)VCD may be non-working",
    "changed track pregap to %u" },
  { VCD_PARAM_TRACK_FRONT_MARGIN, &VcdObj::track_front_margin,
    "front margin out of range, clamping to allowed range", 15, true,
    "front margin set smaller than recommended (%d < 15 sectors) for disc type used",
    "changed front margin to %u" },
  { VCD_PARAM_TRACK_REAR_MARGIN, &VcdObj::track_rear_margin,
    "rear margin out of range, clamping to allowed range", 15, true,
    "rear margin set smaller than recommended (%d < 15 sectors) for disc type used",
    "changed rear margin to %u" },
};

/* The text parameters: field and messages; the length limit is the
   table's. */
struct StrParam {
  vcd_param_t key;
  char *VcdObj::*field;
  const char *too_long;
  const char *changed;
};

// vcd_obj_new fills the fields by walking this table, but vcd_obj_destroy frees them by name. A
// new row therefore needs its own free there.
constexpr StrParam STR_PARAMS[] = {
  { VCD_PARAM_VOLUME_LABEL, &VcdObj::volume_label, "Volume label too long, will be truncated",
    "changed volume label to `%s'" },
  { VCD_PARAM_PUBLISHER_ID, &VcdObj::publisher_id, "Publisher ID too long, will be truncated",
    "changed publisher id to `%s'" },
  { VCD_PARAM_PREPARER_ID, &VcdObj::preparer_id, "Preparer ID too long, will be truncated",
    "changed preparer id to `%s'" },
  { VCD_PARAM_ALBUM_ID, &VcdObj::album_id, "Album ID too long, will be truncated",
    "changed album id to `%s'" },
  { VCD_PARAM_APPLICATION_ID, &VcdObj::application_id, "Application ID too long, will be truncated",
    "changed application id to `%s'" },
};

/* The flag parameters: field, and either a debug message of the new value
   or a warning when one is enabled; the disc types they apply to are the
   table's. */
struct BoolParam {
  vcd_param_t key;
  bool VcdObj::*field;
  const char *changed;   /* debug, with the value as 0 or 1 */
  const char *on_enable; /* warning */
};

// VCD_PARAM_LEADOUT_PAUSE has no row because the setter turns it into a number parameter before
// the lookup. No defaults are applied from this table either; the flags start as false through the
// zeroed allocation.
constexpr BoolParam BOOL_PARAMS[] = {
  { VCD_PARAM_NEXT_VOL_LID2, &VcdObj::next_volume_use_lid2,
    "changing 'next volume use lid 2' to %d", nullptr },
  { VCD_PARAM_NEXT_VOL_SEQ2, &VcdObj::next_volume_use_sequence2,
    "changing 'next volume use sequence 2' to %d", nullptr },
  { VCD_PARAM_SVCD_VCD3_MPEGAV, &VcdObj::svcd_vcd3_mpegav, nullptr,
    "!! enabling deprecated VCD3.0 MPEGAV folder -- SVCD will not be IEC62107 compliant !!" },
  { VCD_PARAM_SVCD_VCD3_ENTRYSVD, &VcdObj::svcd_vcd3_entrysvd, nullptr,
    "!! enabling deprecated VCD3.0 ENTRYSVD signature -- SVCD will not be IEC62107 compliant !!" },
  { VCD_PARAM_SVCD_VCD3_TRACKSVD, &VcdObj::svcd_vcd3_tracksvd, nullptr,
    "!! enabling deprecated VCD3.0 TRACK.SVD format -- SVCD will not be IEC62107 compliant !!" },
  { VCD_PARAM_UPDATE_SCAN_OFFSETS, &VcdObj::update_scan_offsets,
    "changing 'update scan offsets' to %d", nullptr },
  { VCD_PARAM_RELAXED_APS, &VcdObj::relaxed_aps, "changing 'relaxed aps' to %d", nullptr },
  { VCD_PARAM_PAD_SHORT_TRACKS, &VcdObj::pad_short_tracks, "changing 'pad short tracks' to %d",
    nullptr },
};

// Gives null for a key that is not in the table, which is how each setter notices a key belonging
// to another one. The array size is deduced, so new rows are searched without further changes.
template <typename Row, size_t N> const Row *row_of (const Row (&table)[N], vcd_param_t key)
{
  for (const Row &row : table)
    if (row.key == key)
      return &row;
  return nullptr;
}

} // namespace

/* removing a sequence */

void _vcd_obj_remove_mpeg_track (VcdObj *p_obj, int track)
{
  vcd_assert_or_return (p_obj != NULL);
  CdioListNode_t *node = _vcd_list_at (p_obj->mpeg_sequence_list, track);
  vcd_assert_or_return (node != NULL);

  auto *seq = static_cast<VcdSequence *> (_cdio_list_node_data (node));
  // Adds up the sectors the track occupies, before the source and info are dropped below. For
  // example, 1000 packets with pregap 150, margins 30 and 45 and no padding make 1225. A sequence
  // without info counts 0 packets.
  uint32_t length = seq->info ? seq->info->packets : 0;
  length += p_obj->track_pregap + p_obj->track_front_margin + p_obj->track_rear_margin
            + seq->padding;

  if (seq->source)
    vcd_mpeg_source_destroy (seq->source, true);
  seq->source = nullptr;
  seq->info = nullptr;

  // Closes the gap: tracks after the removed one move down by its length, earlier ones keep their
  // start. The node must still be linked here, as the walk begins from it.
  for (CdioListNode_t *later = _cdio_list_node_next (node); later;
       later = _cdio_list_node_next (later))
    static_cast<VcdSequence *> (_cdio_list_node_data (later))->relative_start -= length;
  p_obj->sequence_area_size -= length;

  free_sequence (seq);
  // The record is already freed, so the node is released without touching its data.
  _cdio_list_node_free (node, false, nullptr);
}

/* capabilities */

bool _vcd_obj_has_cap_p (const VcdObj *p_obj, unsigned capability)
{
  vcd_assert_or_return (p_obj != NULL, false);

  const unsigned type = p_obj->type;
  // The invalid type has a column of its own and simply yields false; this branch catches numbers
  // beyond the table, where indexing would read outside it.
  if (type > VCD_TYPE_HQVCD || capability >= CAPABILITY_COUNT)
    {
      vcd_assert_not_reached ();
      return false;
    }
  return CAPABILITIES[capability][type];
}

// Same table lookup for a bare type, without an object. Out-of-range arguments quietly give false
// instead of raising an assertion.
bool _vcd_type_has_cap_p (vcd_type_t type, unsigned capability)
{
  return (unsigned) type <= VCD_TYPE_HQVCD && capability < CAPABILITY_COUNT
         && CAPABILITIES[capability][type];
}

/* creation and destruction */

VcdObj *vcd_obj_new (vcd_type_t vcd_type)
{
  // Runs before the type is checked, so a first call that fails still uses up the banner.
  if (g_first_init)
    {
      vcd_log_warn ("initializing libstrand %s [%s]", VERSION, HOST);
      vcd_log_warn (" ");
      vcd_log_warn (" this is the Beta development branch!");
      vcd_log_warn (" use only if you know what you are doing");
      vcd_log_warn (" see %s for more information", HOMEPAGE);
      vcd_log_warn (" ");
      g_first_init = false;
    }

  // Zeroed memory gives the flags, the sequence area size and the output state their starting
  // values, so just the texts, numbers and lists need setting below.
  auto *p_obj = static_cast<VcdObj *> (calloc (1, sizeof (VcdObj)));
  if (!p_obj)
    return nullptr;
  p_obj->type = vcd_type;

  // Reads the type from the object, which is why it is stored first. Nothing else is allocated
  // yet, so a plain free is enough on refusal.
  if (!_vcd_obj_has_cap_p (p_obj, _CAP_VALID))
    {
      vcd_log_error ("VCD type not supported");
      free (p_obj);
      return nullptr;
    }

  if (vcd_type == VCD_TYPE_VCD)
    vcd_log_warn ("VCD 1.0 support is experimental -- user feedback needed!");

  // Each default is duplicated on the heap because set_text and vcd_obj_destroy free the field's
  // old text.
  for (const StrParam &row : STR_PARAMS)
    p_obj->*row.field = strdup (vcd_param_info (row.key)->default_text);
  // Some defaults depend on the disc type: the front margin starts at 30 on VCD 2.0 but at 0 on
  // SVCD.
  for (const UintParam &row : UINT_PARAMS)
    p_obj->*row.field = vcd_param_default_number (row.key, vcd_type);

  p_obj->custom_file_list = _cdio_list_new ();
  p_obj->custom_dir_list = _cdio_list_new ();
  p_obj->mpeg_sequence_list = _cdio_list_new ();
  p_obj->mpeg_segment_list = _cdio_list_new ();
  p_obj->pbc_list = _cdio_list_new ();

  return p_obj;
}

void vcd_obj_destroy (VcdObj *p_obj)
{
  vcd_assert_or_return (p_obj != NULL);
  /* The output state is not ours to tear down; leaking beats freeing what
     the layout still uses. */
  vcd_assert_or_return (!p_obj->in_output);

  free (p_obj->volume_label);
  free (p_obj->publisher_id);
  free (p_obj->application_id);
  free (p_obj->preparer_id);
  free (p_obj->album_id);

  // Frees the path held by each file record. The data source is left alone, since the caller
  // destroys it after the object.
  for (CdioListNode_t *node = _cdio_list_begin (p_obj->custom_file_list); node;
       node = _cdio_list_node_next (node))
    free (static_cast<VcdCustomFile *> (_cdio_list_node_data (node))->iso_pathname);
  _cdio_list_free (p_obj->custom_file_list, true, free);
  _cdio_list_free (p_obj->custom_dir_list, true, free);

  // Removing index 0 moves the next sequence to the front, so the loop ends with an empty list.
  // Going through the removal function also releases each source.
  while (_cdio_list_length (p_obj->mpeg_sequence_list))
    _vcd_obj_remove_mpeg_track (p_obj, 0);
  _cdio_list_free (p_obj->mpeg_sequence_list, false, nullptr);

  // Segments need no position bookkeeping on removal, so they are freed directly and the list is
  // then dropped without its data.
  for (CdioListNode_t *node = _cdio_list_begin (p_obj->mpeg_segment_list); node;
       node = _cdio_list_node_next (node))
    free_segment (static_cast<VcdSegment *> (_cdio_list_node_data (node)));
  _cdio_list_free (p_obj->mpeg_segment_list, false, nullptr);

  /* The nodes are the caller's. */
  _cdio_list_free (p_obj->pbc_list, false, nullptr);

  free (p_obj);
}

/* parameters */

int vcd_obj_set_param_uint (VcdObj *p_obj, vcd_param_t param, unsigned arg)
{
  vcd_assert_or_return (p_obj != NULL, 0);

  const UintParam *row = row_of (UINT_PARAMS, param);
  const vcd_param_info_t *info = vcd_param_info (param);
  // A key of the text or flag setters has no row here and ends in the assertion, leaving the
  // object unchanged.
  if (!row || !info)
    {
      vcd_assert_not_reached ();
      return 0;
    }

  const unsigned value = clamp (arg, info->min, info->max, row->out_of_range);
  p_obj->*row->field = value;
  // The value is already stored; a recommendation only warns. A front margin of 10 is kept and
  // warned about on VCD 2.0 but passes silently on SVCD, which has no track margins. For pregaps
  // the message shows the recommended number instead: 100 is reported as below 150.
  if (row->margin)
    {
      if (_vcd_obj_has_cap_p (p_obj, _CAP_TRACK_MARGINS) && value < row->recommended)
        vcd_log_warn (row->below_recommended, (int) value);
    }
  else if (value < row->recommended)
    vcd_log_warn (row->below_recommended, (int) row->recommended);
  vcd_log_debug (row->changed, value);
  return 0;
}

int vcd_obj_set_param_str (VcdObj *p_obj, vcd_param_t param, const char *arg)
{
  vcd_assert_or_return (p_obj != NULL, 0);
  vcd_assert_or_return (arg != NULL, 0);

  // For text parameters the table's maximum is a length limit, so an over-long text is cut rather
  // than refused.
  const StrParam *row = row_of (STR_PARAMS, param);
  const vcd_param_info_t *info = vcd_param_info (param);
  if (row && info)
    set_text (&(p_obj->*row->field), arg, info->max, row->too_long, row->changed);
  else
    vcd_assert_not_reached ();
  return 0;
}

int vcd_obj_set_param_bool (VcdObj *p_obj, vcd_param_t param, bool arg)
{
  vcd_assert_or_return (p_obj != NULL, 0);

  const bool flag = arg;

  // Must come before the row lookup, which would reject this key. True sets the leadout pregap to
  // 150; false sets it to 0, which also draws the warning for a pregap below 150.
  if (param == VCD_PARAM_LEADOUT_PAUSE)
    {
      vcd_log_warn ("use of 'leadout pause' is deprecated and may be removed in later releases;"
                    " use 'leadout pregap' instead");
      vcd_obj_set_param_uint (p_obj, VCD_PARAM_LEADOUT_PREGAP, flag ? 150 : 0);
      return 0;
    }

  const BoolParam *row = row_of (BOOL_PARAMS, param);
  if (!row)
    {
      vcd_assert_not_reached ();
      return 0;
    }
  // Checked before the store, so a refused flag keeps its old value. The result is 0 here too; the
  // refusal shows up in the log alone.
  if (!vcd_param_applies (param, (vcd_type_t) p_obj->type))
    {
      vcd_log_error ("parameter not applicable for vcd type");
      return 0;
    }

  p_obj->*row->field = flag;
  if (row->changed)
    vcd_log_debug (row->changed, flag ? 1 : 0);
  // Switching one of these flags off is silent, as their rows have no debug message.
  if (row->on_enable && flag)
    vcd_log_warn ("%s", row->on_enable);
  return 0;
}

// Both texts are static constants, so the caller must not free them.
const char *vcd_version_text (bool full_text)
{
  return full_text ? FULL_VERSION_TEXT : SHORT_VERSION_TEXT;
}

/* lookups by id */

VcdSequence *_vcd_obj_get_sequence_by_id (const VcdObj *p_obj, const char sequence_id[])
{
  vcd_assert_or_return (sequence_id != NULL, nullptr);
  vcd_assert_or_return (p_obj != NULL, nullptr);

  return first_with_id<VcdSequence> (p_obj->mpeg_sequence_list, sequence_id);
}

VcdSequence *_vcd_obj_get_sequence_by_entry_id (const VcdObj *p_obj, const char entry_id[])
{
  vcd_assert_or_return (entry_id != NULL, nullptr);
  vcd_assert_or_return (p_obj != NULL, nullptr);

  // An entry id can sit in two places: the default entry id is a field of the sequence, while
  // added entries are in its list. In the header's example "entry0" matches the field and
  // "chapter2" the list, and both give the sequence "seq0", not the entry.
  for (CdioListNode_t *node = _cdio_list_begin (p_obj->mpeg_sequence_list); node;
       node = _cdio_list_node_next (node))
    {
      auto *seq = static_cast<VcdSequence *> (_cdio_list_node_data (node));
      if (seq->default_entry_id && !strcmp (entry_id, seq->default_entry_id))
        return seq;
      if (first_with_id<VcdEntry> (seq->entry_list, entry_id))
        return seq;
    }
  return nullptr;
}

VcdSegment *_vcd_obj_get_segment_by_id (const VcdObj *p_obj, const char segment_id[])
{
  vcd_assert_or_return (segment_id != NULL, nullptr);
  vcd_assert_or_return (p_obj != NULL, nullptr);

  // The result points at the object's own record, so it is valid only until that record is freed
  // and must not be freed by the caller.
  return first_with_id<VcdSegment> (p_obj->mpeg_segment_list, segment_id);
}
