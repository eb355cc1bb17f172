/* The stream checks, the disc type names and the parameter table: the
   tables against what the library does with them. */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "checks.h"
#include "disc_types.h"
#include "mpeg_stream.h"
#include "params.h"
#include "stream_stdio.h"
#include "support.h"
#include "vcd.h"
#include "vcd_obj.h"

namespace {

// Lets a unique_ptr destroy the object through the library's own call, also when a failed ASSERT
// leaves the test early.
struct ObjDeleter {
  void operator() (VcdObj *o) const { vcd_obj_destroy (o); }
};
using Obj = std::unique_ptr<VcdObj, ObjDeleter>;

// The capture ends when this returns, so whatever creating the object logs stays out of a capture
// the caller opens afterwards. Callers that count messages therefore make the object first.
Obj make_obj (vcd_type_t type)
{
  LogCapture quiet;
  return Obj (vcd_obj_new (type));
}

// The order matters: the disc type test compares the library's name table and its own lists of
// names with this array index by index. A new type has to go into all of them at the same place.
const vcd_type_t TYPES[] = { VCD_TYPE_VCD, VCD_TYPE_VCD11, VCD_TYPE_VCD2, VCD_TYPE_SVCD,
                             VCD_TYPE_HQVCD };

std::vector<std::string> messages (const std::vector<vcd_check_result_t> &results)
{
  std::vector<std::string> out;
  for (const auto &r : results)
    out.push_back (r.message);
  return out;
}

// The returned count can be larger than the array, as the short array case in Verdicts shows, so
// it is compared with the size first. Growing the vector to such a count would add empty rows
// whose check pointer is null, and the callers follow that pointer.
std::vector<vcd_check_result_t> check (vcd_type_t type, const vcd_mpeg_stream_info *info)
{
  std::vector<vcd_check_result_t> r (VCD_CHECK_MAX_RESULTS);
  unsigned n = vcd_check_stream (type, info, r.data (), (unsigned) r.size ());
  EXPECT_LE (n, r.size ());
  r.resize (n);
  return r;
}

} // namespace

TEST (Checks, TableRowsAreDistinctAndFound)
{
  size_t count = 0;
  const vcd_check_t *rows = vcd_check_table (&count);
  ASSERT_GT (count, 0u);
  std::set<int> codes;
  std::set<std::string> names;
  for (size_t i = 0; i < count; i++)
    {
      // insert reports false in second when the value was already in the set, which is how a
      // duplicate code or name shows up.
      EXPECT_TRUE (codes.insert (rows[i].code).second) << rows[i].name;
      EXPECT_TRUE (names.insert (rows[i].name).second) << rows[i].name;
      // Compares addresses: the lookup has to hand out the row of the table itself, not an equal
      // copy.
      EXPECT_EQ (vcd_check_find (rows[i].code), &rows[i]);
      EXPECT_NE (rows[i].code, VCD_CHECK_NONE);
    }
  EXPECT_EQ (vcd_check_find (VCD_CHECK_NONE), nullptr);
  /* the refusals of the programs: what the disc type cannot hold */
  const std::set<int> unsuitable = { VCD_CHECK_NOT_PROGRAM_STREAM, VCD_CHECK_MPEG1_NOT_ALLOWED,
                                     VCD_CHECK_MPEG2_NOT_ALLOWED,  VCD_CHECK_NO_MOTION_VIDEO,
                                     VCD_CHECK_AUDIO_STREAM_COUNT, VCD_CHECK_NO_AUDIO };
  // The comparison works in both directions: a row that becomes unsuitable without being listed
  // fails, and so does a listed row given another severity.
  for (size_t i = 0; i < count; i++)
    EXPECT_EQ (rows[i].severity == VCD_CHECK_UNSUITABLE, unsuitable.count (rows[i].code) == 1)
      << rows[i].name;
}

/* Every committed stream on every type: the checks' logged rows are the
   warnings the object logs when the stream is appended, in order. */
TEST (Checks, LoggedRowsAreTheObjectsWarnings)
{
  for (const char *file : { "vcd_ntsc.mpg", "svcd_pal.mpg", "still.mpg", "padded_2048.mpg" })
    for (vcd_type_t type : TYPES)
      {
        Obj obj = make_obj (type);
        LogCapture log;
        VcdMpegSource *src = vcd_mpeg_source_new (vcd_stdio_source_new (test_data (file).c_str ()));
        /* scanned as the object would: its warnings are the scanner's */
        vcd_mpeg_source_scan (src, true, false, nullptr, nullptr);
        // Drops what the scan logged, so the warnings compared below come from the append alone.
        log.clear ();
        ASSERT_GE (vcd_obj_append_sequence_play_item (obj.get (), src, nullptr, nullptr), 0);
        std::vector<std::string> expected;
        // The expected texts are made from the same scanned info the object was given. Rows not
        // marked as logged are skipped, since the object is not expected to warn about them.
        for (const auto &r : check (type, vcd_mpeg_source_get_info (src)))
          if (r.check->logged)
            expected.push_back (r.message);
        std::vector<std::string> warned;
        for (const std::string &w : log.at (VCD_LOG_WARN))
          warned.push_back (w);
        EXPECT_EQ (warned, expected) << file << " on " << vcd_type_name (type);
      }
}

TEST (Checks, Verdicts)
{
  struct Case {
    const char *file;
    vcd_type_t type;
    vcd_check_code_t first_unsuitable; /* NONE: suitable */
  };
  const Case cases[] = {
    { "vcd_ntsc.mpg", VCD_TYPE_VCD2, VCD_CHECK_NONE },
    { "vcd_ntsc.mpg", VCD_TYPE_VCD, VCD_CHECK_NONE },
    { "vcd_ntsc.mpg", VCD_TYPE_SVCD, VCD_CHECK_MPEG1_NOT_ALLOWED },
    { "svcd_pal.mpg", VCD_TYPE_SVCD, VCD_CHECK_NONE },
    { "svcd_pal.mpg", VCD_TYPE_HQVCD, VCD_CHECK_NONE },
    { "svcd_pal.mpg", VCD_TYPE_VCD2, VCD_CHECK_MPEG2_NOT_ALLOWED },
    { "svcd_pal.mpg", VCD_TYPE_VCD11, VCD_CHECK_MPEG2_NOT_ALLOWED },
  };
  for (const Case &c : cases)
    {
      LogCapture log;
      VcdMpegSource *src = vcd_mpeg_source_new (vcd_stdio_source_new (test_data (c.file).c_str ()));
      vcd_mpeg_source_scan (src, true, false, nullptr, nullptr);
      auto results = check (c.type, vcd_mpeg_source_get_info (src));
      // The result is null when no row is unsuitable, which the comparison below turns into
      // VCD_CHECK_NONE. Rows of a lesser severity may still be present for a suitable stream.
      const vcd_check_result_t *bad = vcd_check_first_unsuitable (results.data (),
                                                                  (unsigned) results.size ());
      EXPECT_EQ (bad ? bad->check->code : VCD_CHECK_NONE, c.first_unsuitable)
        << c.file << " on " << vcd_type_name (c.type);
      vcd_mpeg_source_destroy (src, true);
    }

  /* no pack at all: not a program stream, before anything else */
  vcd_mpeg_stream_info empty = {};
  // The zeroed info fails more than one could list at a glance, but the missing packs must come
  // first, because programs report the first unsuitable row.
  auto results = check (VCD_TYPE_SVCD, &empty);
  ASSERT_FALSE (results.empty ());
  EXPECT_EQ (results[0].check->code, VCD_CHECK_NOT_PROGRAM_STREAM);
  EXPECT_EQ (results[0].check->logged, false);
  EXPECT_EQ (std::string (results[0].message), "not an MPEG program stream (no MPEG packs in it)");

  /* per-audio rows: stream number and value in the text */
  vcd_mpeg_stream_info two = {};
  // Packets, version and picture are filled in so that they pass on a VCD 2.0, which leaves only
  // audio rows in the list expected below.
  two.packets = 100;
  two.version = 1;
  two.shdr[0].seen = true;
  two.shdr[0].hsize = 352, two.shdr[0].vsize = 240, two.shdr[0].frame_rate = 29.97;
  // The bit rate is in units of 1024: 192 * 1024 is 196608, which the messages show as 192 kbps.
  // Dividing by 1000 would give 196.
  for (int i : { 0, 1 })
    two.ahdr[i] = { true, 2, 192 * 1024, 48000, 1 };
  // Rows are grouped by stream: two for stream 0, then three for stream 1. An audio stream the
  // type does not support still has its frequency and bit rate checked.
  EXPECT_EQ (messages (check (VCD_TYPE_VCD2, &two)),
             (std::vector<std::string> {
               "audio stream #0 has sampling frequency 48000 Hz (should be 44100 Hz)",
               "audio stream #0 has bitrate 192 kbps (should be 224 kbps for this vcd type)",
               "audio stream #1 not supported by this VCD type",
               "audio stream #1 has sampling frequency 48000 Hz (should be 44100 Hz)",
               "audio stream #1 has bitrate 192 kbps (should be 224 kbps for this vcd type)" }));
  auto r = check (VCD_TYPE_VCD2, &two);
  // Row 1 is the bit rate of stream 0, with its value in kbps as in the text, and row 2 is the
  // refusal of stream 1 as a whole.
  EXPECT_EQ (r[1].stream, 0);
  EXPECT_EQ (r[1].value, 192);
  EXPECT_EQ (r[2].stream, 1);

  /* a short array: the count still says how many failed */
  vcd_check_result_t one;
  // There is room for one row while five fail. A caller must limit its loop to the size of its
  // array, not to the returned count.
  EXPECT_EQ (vcd_check_stream (VCD_TYPE_VCD2, &two, &one, 1), 5u);
  // An invalid type or missing info also gives 0, the same answer as a stream with no failed
  // check, so a caller has to rule these out beforehand.
  EXPECT_EQ (vcd_check_stream (VCD_TYPE_INVALID, &two, &one, 1), 0u);
  EXPECT_EQ (vcd_check_stream (VCD_TYPE_VCD2, nullptr, &one, 1), 0u);
}

TEST (DiscTypes, NamesAliasesAndDisplayNames)
{
  struct Case {
    const char *text;
    vcd_type_t type;
  };
  // Letter case is ignored, but the rest must match exactly: "svcd " with its trailing space is
  // refused, and plain "vcd" is too, as it does not say which version.
  const Case cases[] = {
    { "vcd1.0", VCD_TYPE_VCD },   { "vcd10", VCD_TYPE_VCD },    { "VCD1.1", VCD_TYPE_VCD11 },
    { "vcd11", VCD_TYPE_VCD11 },  { "vcd2.0", VCD_TYPE_VCD2 },  { "vcd2", VCD_TYPE_VCD2 },
    { "Vcd20", VCD_TYPE_VCD2 },   { "svcd", VCD_TYPE_SVCD },    { "SVCD", VCD_TYPE_SVCD },
    { "hqvcd", VCD_TYPE_HQVCD },  { "HQ-VCD", VCD_TYPE_HQVCD }, { "vcd", VCD_TYPE_INVALID },
    { "vcd3", VCD_TYPE_INVALID }, { "", VCD_TYPE_INVALID },     { "svcd ", VCD_TYPE_INVALID },
  };
  for (const Case &c : cases)
    EXPECT_EQ (vcd_type_from_name (c.text), c.type) << c.text;
  EXPECT_EQ (vcd_type_from_name (nullptr), VCD_TYPE_INVALID);

  // Both lists run parallel to TYPES.
  const char *names[] = { "vcd1.0", "vcd1.1", "vcd2.0", "svcd", "hqvcd" };
  const char *shown[] = { "VCD 1.0", "VCD 1.1", "VCD 2.0", "SVCD", "HQ-VCD" };
  size_t count = 0;
  const vcd_type_name_t *table = vcd_type_name_table (&count);
  ASSERT_EQ (count, 5u);
  for (size_t i = 0; i < count; i++)
    {
      EXPECT_EQ (table[i].type, TYPES[i]);
      EXPECT_STREQ (vcd_type_name (TYPES[i]), names[i]);
      EXPECT_STREQ (vcd_type_display_name (TYPES[i]), shown[i]);
      EXPECT_EQ (vcd_type_from_name (names[i]), TYPES[i]);
      Obj obj = make_obj (TYPES[i]); /* every named type can be authored */
      EXPECT_NE (obj, nullptr);
    }
  EXPECT_EQ (vcd_type_name (VCD_TYPE_INVALID), nullptr);
  // A number outside the table gives null, so callers must be ready for a null name before
  // printing it.
  EXPECT_EQ (vcd_type_display_name ((vcd_type_t) 9), nullptr);
  // This sentence names each type, so it changes along with the table.
  EXPECT_STREQ (vcd_type_names_text (), "vcd1.0, vcd1.1, vcd2.0, svcd or hqvcd");
}

namespace {

/* The field a parameter sets, read back as text. */
std::string field_text (const VcdObj *o, vcd_param_t key)
{
  // Reads the object's members directly, so the setters are tested without relying on any getter.
  // Numbers and flags become text to allow one kind of comparison for every parameter.
  switch (key)
    {
    case VCD_PARAM_VOLUME_LABEL:
      return o->volume_label;
    case VCD_PARAM_PUBLISHER_ID:
      return o->publisher_id;
    case VCD_PARAM_PREPARER_ID:
      return o->preparer_id;
    case VCD_PARAM_ALBUM_ID:
      return o->album_id;
    case VCD_PARAM_APPLICATION_ID:
      return o->application_id;
    case VCD_PARAM_VOLUME_COUNT:
      return std::to_string (o->volume_count);
    case VCD_PARAM_VOLUME_NUMBER:
      return std::to_string (o->volume_number);
    case VCD_PARAM_RESTRICTION:
      return std::to_string (o->restriction);
    case VCD_PARAM_LEADOUT_PREGAP:
      return std::to_string (o->leadout_pregap);
    case VCD_PARAM_TRACK_PREGAP:
      return std::to_string (o->track_pregap);
    case VCD_PARAM_TRACK_FRONT_MARGIN:
      return std::to_string (o->track_front_margin);
    case VCD_PARAM_TRACK_REAR_MARGIN:
      return std::to_string (o->track_rear_margin);
    case VCD_PARAM_NEXT_VOL_LID2:
      return o->next_volume_use_lid2 ? "true" : "false";
    case VCD_PARAM_NEXT_VOL_SEQ2:
      return o->next_volume_use_sequence2 ? "true" : "false";
    case VCD_PARAM_SVCD_VCD3_MPEGAV:
      return o->svcd_vcd3_mpegav ? "true" : "false";
    case VCD_PARAM_SVCD_VCD3_ENTRYSVD:
      return o->svcd_vcd3_entrysvd ? "true" : "false";
    case VCD_PARAM_SVCD_VCD3_TRACKSVD:
      return o->svcd_vcd3_tracksvd ? "true" : "false";
    case VCD_PARAM_UPDATE_SCAN_OFFSETS:
      return o->update_scan_offsets ? "true" : "false";
    case VCD_PARAM_RELAXED_APS:
      return o->relaxed_aps ? "true" : "false";
    case VCD_PARAM_PAD_SHORT_TRACKS:
      return o->pad_short_tracks ? "true" : "false";
    // "?" is neither a number nor a flag's text, so a number or flag parameter added to the table
    // without a case here fails the test.
    default:
      return "?";
    }
}

} // namespace

/* The table is what the setters do: defaults, ranges, lengths and the
   types a flag applies to, on every disc type. */
TEST (Params, TableIsWhatTheSettersDo)
{
  size_t count = 0;
  const vcd_param_info_t *table = vcd_param_table (&count);
  // The 21 rows are the 20 fields read by field_text and the leadout pause, which is skipped
  // below.
  ASSERT_EQ (count, 21u);
  for (size_t i = 0; i < count; i++)
    {
      const vcd_param_info_t &p = table[i];
      EXPECT_EQ (vcd_param_info (p.key), &p);
      if (p.key == VCD_PARAM_LEADOUT_PAUSE)
        continue; /* sets the leadout pregap; the object has no field of its own */
      for (vcd_type_t type : TYPES)
        {
          const std::string where = std::string (p.name) + " on " + vcd_type_name (type);
          // A new object for each parameter and type, so the default is read before any setter has
          // run and no earlier setting carries over.
          Obj obj = make_obj (type);
          LogCapture log;
          switch (p.kind)
            {
              case VCD_PARAM_KIND_TEXT: {
                EXPECT_EQ (field_text (obj.get (), p.key), p.default_text) << where;
                // Five characters too many: the setter must keep the first p.max of them and warn
                // exactly once.
                std::string text (p.max + 5, 'A');
                vcd_obj_set_param_str (obj.get (), p.key, text.c_str ());
                EXPECT_EQ (field_text (obj.get (), p.key), text.substr (0, p.max)) << where;
                EXPECT_EQ (log.at (VCD_LOG_WARN).size (), 1u) << where;
                break;
              }
            case VCD_PARAM_KIND_NUMBER:
              // The default is asked for by type, as it can differ between types; the track
              // margins are an example, checked at the end of this test.
              EXPECT_EQ (field_text (obj.get (), p.key),
                         std::to_string (vcd_param_default_number (p.key, type)))
                << where;
              // One above the range is brought back to the maximum, not refused.
              vcd_obj_set_param_uint (obj.get (), p.key, p.max + 1);
              EXPECT_EQ (field_text (obj.get (), p.key), std::to_string (p.max)) << where;
              // With a minimum of 0 there is nothing below to try: 0 - 1 passed as an unsigned
              // number would be the largest one, and would test the upper limit again.
              if (p.min > 0)
                {
                  vcd_obj_set_param_uint (obj.get (), p.key, p.min - 1);
                  EXPECT_EQ (field_text (obj.get (), p.key), std::to_string (p.min)) << where;
                }
              // The minimum itself is accepted. Where it is 0, this is also the step that moves
              // the field down from the maximum.
              vcd_obj_set_param_uint (obj.get (), p.key, p.min);
              EXPECT_EQ (field_text (obj.get (), p.key), std::to_string (p.min)) << where;
              break;
            case VCD_PARAM_KIND_FLAG:
              EXPECT_EQ (field_text (obj.get (), p.key), "false") << where;
              vcd_obj_set_param_bool (obj.get (), p.key, true);
              // Setting a flag on a type it does not apply to logs an error and leaves the field
              // false; on the other types it is set with no error.
              EXPECT_EQ (log.at (VCD_LOG_ERROR).empty (), vcd_param_applies (p.key, type)) << where;
              EXPECT_EQ (field_text (obj.get (), p.key),
                         vcd_param_applies (p.key, type) ? "true" : "false")
                << where;
              break;
            }
        }
    }
  // The number 11 belongs to no parameter. The lookup must say so with null and not return a
  // neighbouring row.
  EXPECT_EQ (vcd_param_info ((vcd_param_t) 11), nullptr);
  EXPECT_FALSE (vcd_param_applies ((vcd_param_t) 11, VCD_TYPE_VCD2));
  /* the margins' defaults follow the types with track margins */
  for (vcd_type_t type : TYPES)
    EXPECT_EQ (vcd_param_default_number (VCD_PARAM_TRACK_FRONT_MARGIN, type) != 0,
               _vcd_type_has_cap_p (type, _CAP_TRACK_MARGINS));
}

TEST (Checks, StreamsDescribedForPeople)
{
  LogCapture log;
  char video[160], audio[320];
  for (const auto &c : { std::make_tuple ("vcd_ntsc.mpg", "MPEG-1 NTSC SIF 352x240 29.97 fps",
                                          "layer II 224 kbit/s 44.1 kHz stereo"),
                         std::make_tuple ("svcd_pal.mpg", "MPEG-2 PAL 2/3 D1 480x576 25.00 fps",
                                          "layer II 224 kbit/s 44.1 kHz mono") })
    {
      VcdMpegSource *src = vcd_mpeg_source_new (
        vcd_stdio_source_new (test_data (std::get<0> (c)).c_str ()));
      // The scan comes before the info is fetched, since the texts describe what it found.
      vcd_mpeg_source_scan (src, true, false, nullptr, nullptr);
      const vcd_mpeg_stream_info *info = vcd_mpeg_source_get_info (src);
      EXPECT_STREQ (vcd_stream_video_text (info, video, sizeof video), std::get<1> (c));
      EXPECT_STREQ (vcd_stream_audio_text (info, audio, sizeof audio), std::get<2> (c));
      /* cut, never overrun */
      char small[8];
      // The full texts have 35 and 33 characters, so 8 bytes hold seven of them and the closing
      // null.
      EXPECT_EQ (strlen (vcd_stream_audio_text (info, small, sizeof small)), 7u);
      // Destroyed only now, because info was obtained from this source and is used up to the line
      // above.
      vcd_mpeg_source_destroy (src, true);
    }
  // In a zeroed info no stream is marked as seen, which gives a text of its own and not an empty
  // string.
  vcd_mpeg_stream_info none = {};
  EXPECT_STREQ (vcd_stream_video_text (&none, video, sizeof video), "no video");
  EXPECT_STREQ (vcd_stream_audio_text (&none, audio, sizeof audio), "no audio");
  vcd_mpeg_stream_info three = {};
  // Fills every audio slot; the expected text has three entries, so it depends on the array having
  // three.
  for (auto &a : three.ahdr)
    a = { true, 2, 224 * 1024, 44100, 1 };
  // The entries are joined by a comma and a space: three times 35 characters and two separators
  // make 109, well within the 320 bytes of the buffer.
  EXPECT_EQ (std::string (vcd_stream_audio_text (&three, audio, sizeof audio)),
             "layer II 224 kbit/s 44.1 kHz stereo, layer II 224 kbit/s 44.1 kHz stereo, "
             "layer II 224 kbit/s 44.1 kHz stereo");
}
