/*
 * Drives the disc object through creation, parameters, sequences, segments, entries, pauses,
 * custom files and playback nodes, and checks its fields, its lists and its exact log texts. Most
 * input is synthetic: a small struct of settings becomes stream bytes, these a memory source, and
 * an append call scans that source and keeps it on success but leaves it to the test on refusal.
 * While a LogCapture lives, messages are recorded by level and errors do not end the process as
 * they otherwise do. The first tests take one call at a time; the VcdScenario tests run longer,
 * with state carried from step to step.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data_structures.h"
#include "fixtures/packs.h"
#include "mpeg_stream.h"
#include "pbc.h"
#include "stream.h"
#include "stream_stdio.h"
#include "support.h"
#include "vcd.h"
#include "vcd_obj.h"

namespace {

/* ---- synthetic program streams: one 2324-byte pack per sector ---- */

struct StreamDesc {
  // The defaults describe a stream that a VCD 2.0 accepts without a warning, and 100 packets are
  // clear of the 75 below which a warning is due. A test changes just the field it is about, so
  // one deviation gives the one expected message.
  unsigned packets = 100;
  int version = 1;
  bool video = true;                                      /* motion video, stream 0 */
  bool still = false;                                     /* a still-picture stream 1 */
  unsigned hsize = 352, vsize = 240, rate_code = 4;       /* NTSC SIF */
  // Each number is added to 0xC0 to form the stream id, so { 0, 1 } puts headers of the ids 0xC0
  // and 0xC1 into the stream. An empty vector means no audio.
  std::vector<int> audio = { 0 };                         /* audio streams present */
  unsigned layer_code = 2, bitrate_idx = 11, sr_code = 0; /* layer II, 224, 44.1 kHz */
};

// All stream headers go into the first pack; the later packs hold only a pack header and padding.
// That suffices for tests of counts and formats, but there are no pictures in it, so tests that
// need access points use other streams.
std::vector<uint8_t> make_stream (const StreamDesc &s)
{
  namespace fx = mpegfx;
  // The packet syntax has to match the pack header chosen below, hence both are picked by the same
  // version.
  auto pes = [&s] (uint8_t id, const fx::Bytes &payload) {
    return s.version == 1 ? fx::pes_v1 (id, payload) : fx::pes_v2 (id, payload);
  };
  std::vector<uint8_t> out;
  for (unsigned n = 0; n < s.packets; n++)
    {
      fx::Bytes pack = s.version == 1 ? fx::pack_header_v1 () : fx::pack_header_v2 ();
      if (n == 0)
        {
          // Every part is appended to the pack built so far, so the order in the sector is pack
          // header, motion video, still video, audio. All of it has to fit into one sector.
          if (s.video)
            pack = fx::cat (
              { pack, pes (0xE0, fx::seq_header (s.hsize, s.vsize, 1, s.rate_code)) });
          if (s.still)
            pack = fx::cat ({ pack, pes (0xE1, fx::seq_header (704, 480, 1, 4)) });
          for (int a : s.audio)
            pack = fx::cat (
              { pack, pes ((uint8_t) (0xC0 + a),
                           fx::audio_header (s.layer_code, s.bitrate_idx, s.sr_code)) });
        }
      // Brings the pack to the full sector size. One pack per sector is what lets s.packets turn
      // up unchanged as info->packets and in the placement sums.
      fx::Bytes sector = fx::sector (pack);
      out.insert (out.end (), sector.begin (), sector.end ());
    }
  return out;
}

// The caller gets a source that has not been scanned. A successful append hands it to the object;
// after a refusal the test has to destroy it itself.
VcdMpegSource *mpeg_source (const StreamDesc &s)
{
  return vcd_mpeg_source_new (memory_source (make_stream (s)));
}

// A default stream of n packets, for the tests in which only the length matters.
StreamDesc packets (unsigned n)
{
  StreamDesc s;
  s.packets = n;
  return s;
}

// The counterpart of the defaults for SVCD: MPEG-2, 480x576 at rate code 3 and 192 kbps audio. It
// keeps the default 100 packets, which the placement test counts on.
StreamDesc svcd_stream ()
{
  StreamDesc s;
  s.version = 2;
  s.hsize = 480, s.vsize = 576, s.rate_code = 3;
  s.bitrate_idx = 10;
  return s;
}

// Lets a unique_ptr own the object. The destroy call refuses an object whose in_output is set, so
// a test that sets the flag must clear it again or manage the object by hand.
struct ObjDeleter {
  void operator() (VcdObj *o) const { vcd_obj_destroy (o); }
};
using Obj = std::unique_ptr<VcdObj, ObjDeleter>;

// A refused type gives an empty pointer, which is why some callers assert on the result before
// they use it.
Obj make_obj (vcd_type_t type) { return Obj (vcd_obj_new (type)); }

// Copies the data pointers of a list into a vector in list order. The elements still belong to the
// list, and the vector does not follow later changes, so tests call this again after adding or
// removing. T must be the type the list really holds, as the cast from void pointers is not
// checked.
template <typename T> std::vector<T *> items (CdioList_t *list)
{
  std::vector<T *> out;
  for (CdioListNode_t *n = _cdio_list_begin (list); n; n = _cdio_list_node_next (n))
    out.push_back (static_cast<T *> (_cdio_list_node_data (n)));
  return out;
}

/* Runs in a fresh process: two objects, one banner; exits 0 when right. */
void banner_once_child ()
{
  // The capture has to exist before the first object does, since the banner is written while that
  // object is created.
  LogCapture log;
  VcdObj *a = vcd_obj_new (VCD_TYPE_VCD2);
  VcdObj *b = vcd_obj_new (VCD_TYPE_SVCD);
  // The first four lines are fixed texts. The fifth is checked by its start and its end only, and
  // the sixth is a single space.
  const std::vector<std::string> expected = {
    "initializing libstrand 0.7.23 [cygwin/i686]",
    " ",
    " this is the Beta development branch!",
    " use only if you know what you are doing",
  };
  const auto warns = log.at (VCD_LOG_WARN);
  // Six warnings for both objects together. A second banner would make it twelve, so this one
  // number proves that the second object was silent.
  bool ok = warns.size () == 6;
  for (size_t i = 0; ok && i < expected.size (); i++)
    ok = warns[i] == expected[i];
  const std::string tail = " for more information";
  // rfind with position 0 is a test for the beginning. The length must exceed the 5 characters of
  // " see " plus the tail, so something stands between them, and the subtraction in the next line
  // cannot wrap.
  ok = ok && warns[4].rfind (" see ", 0) == 0 && warns[4].size () > 5 + tail.size ()
       && warns[4].compare (warns[4].size () - tail.size (), tail.size (), tail) == 0
       && warns[5] == " ";
  // exit does not run the destructors of local objects, so both are released by hand before it.
  vcd_obj_destroy (a);
  vcd_obj_destroy (b);
  // The exit code is the only result that reaches the parent process; EXPECT_EXIT compares it with
  // 0.
  exit (ok ? 0 : 1);
}

} // namespace

/* ---- disc types and capabilities ---- */

TEST (VcdObj, CapabilityTable)
{
  LogCapture log;
  /* caps 0..7 per type 1..5 */
  const char *table[] = {
    "11000100", /* VCD 1.0 */
    "11000100", /* VCD 1.1 */
    "11011101", /* VCD 2.0 */
    "10110011", /* SVCD */
    "10110011", /* HQVCD */
  };
  // The disc types are numbered from 1, so type 1 reads row 0 of the table. The rows therefore
  // have to stay in the order of the type numbers.
  for (int type = 1; type <= 5; type++)
    {
      Obj obj = make_obj ((vcd_type_t) type);
      ASSERT_TRUE (obj);
      for (unsigned cap = 0; cap < 8; cap++)
        EXPECT_EQ (_vcd_obj_has_cap_p (obj.get (), cap), table[type - 1][cap] == '1')
          << "type " << type << " cap " << cap;
    }
  /* the order of the string is cap 0, 1, ...; spot-check by name */
  Obj vcd2 = make_obj (VCD_TYPE_VCD2);
  EXPECT_TRUE (_vcd_obj_has_cap_p (vcd2.get (), _CAP_PBC_X));
  EXPECT_FALSE (_vcd_obj_has_cap_p (vcd2.get (), _CAP_4C_SVCD));

  log.clear ();
  // 8 is the first number past the table. The answer is false, and an assertion is logged as well;
  // the capture is what lets the test continue behind it.
  EXPECT_FALSE (_vcd_obj_has_cap_p (vcd2.get (), 8));
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "file vcd: "));
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "should not be reached"));
}

TEST (VcdObj, InvalidTypesGiveNone)
{
  LogCapture log;
  EXPECT_EQ (vcd_obj_new (VCD_TYPE_INVALID), nullptr);
  // VCD_TYPE_INVALID is a known value and draws only the error. The number 6 below is no type at
  // all, so it draws an assertion in addition to the same error.
  EXPECT_TRUE (log.contains (VCD_LOG_ERROR, "VCD type not supported"));
  EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());

  log.clear ();
  EXPECT_EQ (vcd_obj_new ((vcd_type_t) 6), nullptr);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "should not be reached"));
  EXPECT_TRUE (log.contains (VCD_LOG_ERROR, "VCD type not supported"));
}

TEST (VcdObjDeathTest, InvalidTypeEndsProgramUnderDefaultHandler)
{
  // No LogCapture here, so the default handler is in charge: the error is printed and the process
  // ends with EXIT_FAILURE. The capturing test above sees the same call return null.
  EXPECT_EXIT (vcd_obj_new (VCD_TYPE_INVALID), testing::ExitedWithCode (EXIT_FAILURE),
               "VCD type not supported");
}

TEST (VcdObjDeathTest, BannerOncePerProcess)
{
  /* A fresh process, so that no earlier test has shown the banner. */
  const std::string style = GTEST_FLAG_GET (death_test_style);
  // The "threadsafe" style starts the test binary anew for the child instead of only forking, so
  // statics such as "banner already shown" begin fresh.
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  EXPECT_EXIT (banner_once_child (), testing::ExitedWithCode (0), "");
}

TEST (VcdObj, Defaults)
{
  LogCapture log;
  Obj obj = make_obj (VCD_TYPE_VCD2);
  ASSERT_TRUE (obj);
  VcdObj *o = obj.get ();
  EXPECT_EQ (o->type, (unsigned) VCD_TYPE_VCD2);
  EXPECT_STREQ (o->volume_label, "");
  EXPECT_STREQ (o->publisher_id, "");
  EXPECT_STREQ (o->application_id, "");
  EXPECT_STREQ (o->album_id, "");
  EXPECT_STREQ (o->preparer_id, "TAMSK ORVALEN 0.7.23 CYGWIN/I686");
  EXPECT_EQ (o->volume_count, 1u);
  EXPECT_EQ (o->volume_number, 1u);
  EXPECT_EQ (o->restriction, 0u);
  EXPECT_EQ (o->track_pregap, 150u);
  EXPECT_EQ (o->leadout_pregap, 150u);
  EXPECT_EQ (o->track_front_margin, 30u);
  EXPECT_EQ (o->track_rear_margin, 45u);
  // All flags in one expression: a single one that starts as true makes it fail.
  EXPECT_FALSE (o->update_scan_offsets || o->relaxed_aps || o->svcd_vcd3_mpegav
                || o->svcd_vcd3_entrysvd || o->svcd_vcd3_tracksvd || o->in_output
                || o->next_volume_use_lid2 || o->next_volume_use_sequence2);
  // The lists exist from the start and are empty, so the add calls and these tests never need to
  // ask for a null list.
  for (CdioList_t *l : { o->custom_file_list, o->custom_dir_list, o->mpeg_sequence_list,
                         o->mpeg_segment_list, o->pbc_list })
    {
      ASSERT_NE (l, nullptr);
      EXPECT_EQ (_cdio_list_length (l), 0u);
    }
  EXPECT_EQ (o->sequence_area_size, 0u);
  EXPECT_EQ (o->image_sink, nullptr);
  EXPECT_EQ (o->buffer_dict, nullptr);
  EXPECT_EQ (o->iso_bitmap, nullptr);
  EXPECT_EQ (o->directory, nullptr);
  EXPECT_FALSE (log.contains (VCD_LOG_WARN, "experimental"));
}

TEST (VcdObj, MarginsAndExperimentalWarningByType)
{
  struct {
    vcd_type_t type;
    unsigned front, rear;
    bool experimental;
  } cases[] = {
    { VCD_TYPE_VCD, 30, 45, true },   { VCD_TYPE_VCD11, 30, 45, false },
    { VCD_TYPE_VCD2, 30, 45, false }, { VCD_TYPE_SVCD, 0, 0, false },
    { VCD_TYPE_HQVCD, 0, 0, false },
  };
  // Object and capture are new in each round. The capture comes first, because the experimental
  // warning is written during creation, and an old capture would still hold the warning of VCD 1.0
  // when the next type is checked.
  for (const auto &c : cases)
    {
      LogCapture log;
      Obj obj = make_obj (c.type);
      ASSERT_TRUE (obj);
      EXPECT_EQ (obj->track_front_margin, c.front) << c.type;
      EXPECT_EQ (obj->track_rear_margin, c.rear) << c.type;
      // Compared with a bool, so the same line checks that VCD 1.0 warns and that the other four
      // types do not.
      EXPECT_EQ (
        log.contains (VCD_LOG_WARN, "VCD 1.0 support is experimental -- user feedback needed!"),
        c.experimental)
        << c.type;
    }
}

TEST (VcdObj, VersionTexts)
{
  EXPECT_STREQ (vcd_version_text (false), "Tamsk Orvalen 0.7.23 [cygwin/i686]");
  const std::string full = vcd_version_text (true);
  // The long text is a format string: the caller supplies one value for the %s at its very
  // beginning.
  EXPECT_EQ (full.substr (0, full.find ('\n')), "%s (Tamsk Orvalen) 0.7.23");
  EXPECT_GT (std::count (full.begin (), full.end (), '\n'), 2);
  // The search starts at 1 to skip the placeholder at 0. A further percent sign would make a
  // printf call read an argument that was never passed.
  EXPECT_EQ (full.find ('%', 1), std::string::npos); /* one placeholder only */
}

/* ---- parameters ---- */

TEST (VcdObj, NumberParametersClampAndWarn)
{
  // `value' is what is given to the setter and `stored' what the field must hold afterwards. The
  // warnings are listed in the order in which they appear; the debug text is the one and only
  // debug message and shows the stored value.
  struct Case {
    vcd_type_t type;
    vcd_param_t key;
    unsigned value;
    unsigned stored;
    std::vector<std::string> warnings;
    std::string debug;
  };
  // These texts are compared whole, so they have to match the library's messages to the letter.
  const std::string count_clamp = "volume count out of range, clamping to range";
  const std::string pregap_low =
    "track pre gap set below 150 sectors; created (S)VCD may be non-working";
  const std::string leadout_low =
    "track leadout pregap set below 150 sectors; created (S)VCD may be non-working";
  // The rows show the limits: volume count 1 to 65535, volume number up to 65534, restriction up
  // to 3, leadout pregap 0 to 300, margins up to 150. Clamping comes before the advice on small
  // values: a track pregap of 0 becomes 1, and as 1 is below 150 it gets both warnings. The margin
  // advice depends on the type, so 10 warns on VCD 2.0 and is silent on SVCD.
  const Case cases[] = {
    { VCD_TYPE_VCD2, VCD_PARAM_VOLUME_COUNT, 0, 1, { count_clamp }, "changed volume count to 1" },
    { VCD_TYPE_VCD2,
      VCD_PARAM_VOLUME_COUNT,
      65536,
      65535,
      { count_clamp },
      "changed volume count to 65535" },
    { VCD_TYPE_VCD2, VCD_PARAM_VOLUME_COUNT, 7, 7, {}, "changed volume count to 7" },
    { VCD_TYPE_VCD2,
      VCD_PARAM_VOLUME_NUMBER,
      65535,
      65534,
      { "volume number out of range, clamping to range" },
      "changed volume number to 65534" },
    { VCD_TYPE_VCD2, VCD_PARAM_VOLUME_NUMBER, 0, 0, {}, "changed volume number to 0" },
    { VCD_TYPE_VCD2,
      VCD_PARAM_RESTRICTION,
      9,
      3,
      { "restriction out of range, clamping to range" },
      "changed restriction number to 3" },
    { VCD_TYPE_VCD2,
      VCD_PARAM_LEADOUT_PREGAP,
      0,
      0,
      { leadout_low },
      "changed leadout pregap to 0" },
    { VCD_TYPE_VCD2,
      VCD_PARAM_LEADOUT_PREGAP,
      301,
      300,
      { "ledout pregap out of range, clamping to allowed range" },
      "changed leadout pregap to 300" },
    { VCD_TYPE_VCD2,
      VCD_PARAM_TRACK_PREGAP,
      0,
      1,
      { "track pregap out of range, clamping to allowed range", pregap_low },
      "changed track pregap to 1" },
    { VCD_TYPE_VCD2, VCD_PARAM_TRACK_PREGAP, 150, 150, {}, "changed track pregap to 150" },
    { VCD_TYPE_VCD2,
      VCD_PARAM_TRACK_FRONT_MARGIN,
      10,
      10,
      { "front margin set smaller than recommended (10 < 15 sectors) for disc type used" },
      "changed front margin to 10" },
    { VCD_TYPE_SVCD, VCD_PARAM_TRACK_FRONT_MARGIN, 10, 10, {}, "changed front margin to 10" },
    { VCD_TYPE_SVCD,
      VCD_PARAM_TRACK_FRONT_MARGIN,
      151,
      150,
      { "front margin out of range, clamping to allowed range" },
      "changed front margin to 150" },
    { VCD_TYPE_VCD11,
      VCD_PARAM_TRACK_REAR_MARGIN,
      14,
      14,
      { "rear margin set smaller than recommended (14 < 15 sectors) for disc type used" },
      "changed rear margin to 14" },
    { VCD_TYPE_VCD11, VCD_PARAM_TRACK_REAR_MARGIN, 15, 15, {}, "changed rear margin to 15" },
    { VCD_TYPE_HQVCD,
      VCD_PARAM_TRACK_REAR_MARGIN,
      1000,
      150,
      { "rear margin out of range, clamping to allowed range" },
      "changed rear margin to 150" },
  };
  for (const Case &c : cases)
    {
      // Created before the capture, so that messages of the creation do not mix with those of the
      // setter, which are compared as complete lists.
      Obj obj = make_obj (c.type);
      LogCapture log;
      // A clamped value is no failure: the setter returns 0 and reports through the log alone.
      EXPECT_EQ (vcd_obj_set_param_uint (obj.get (), c.key, c.value), 0);
      unsigned stored = 0;
      // Finds the field that belongs to the key. A row with a key that is not listed here ends the
      // test through FAIL instead of comparing a 0 that came from nowhere.
      switch (c.key)
        {
        case VCD_PARAM_VOLUME_COUNT:
          stored = obj->volume_count;
          break;
        case VCD_PARAM_VOLUME_NUMBER:
          stored = obj->volume_number;
          break;
        case VCD_PARAM_RESTRICTION:
          stored = obj->restriction;
          break;
        case VCD_PARAM_LEADOUT_PREGAP:
          stored = obj->leadout_pregap;
          break;
        case VCD_PARAM_TRACK_PREGAP:
          stored = obj->track_pregap;
          break;
        case VCD_PARAM_TRACK_FRONT_MARGIN:
          stored = obj->track_front_margin;
          break;
        case VCD_PARAM_TRACK_REAR_MARGIN:
          stored = obj->track_rear_margin;
          break;
        default:
          FAIL ();
        }
      const std::string what = "key " + std::to_string (c.key) + " value "
                               + std::to_string (c.value);
      EXPECT_EQ (stored, c.stored) << what;
      // Equality of the whole vector also catches surplus warnings and a changed order, which a
      // search for one text would let pass.
      EXPECT_EQ (log.at (VCD_LOG_WARN), c.warnings) << what;
      EXPECT_EQ (log.at (VCD_LOG_DEBUG), std::vector<std::string> { c.debug }) << what;
    }
}

TEST (VcdObj, TextParametersTruncate)
{
  // `limit' counts the characters that are kept, without the closing zero. `field' is a pointer to
  // member, which lets one loop check five different texts.
  struct Case {
    vcd_param_t key;
    size_t limit;
    char *VcdObj::*field;
    const char *too_long;
    const char *changed;
  };
  const Case cases[] = {
    { VCD_PARAM_VOLUME_LABEL, 32, &VcdObj::volume_label, "Volume label too long, will be truncated",
      "changed volume label to `" },
    { VCD_PARAM_PUBLISHER_ID, 128, &VcdObj::publisher_id,
      "Publisher ID too long, will be truncated", "changed publisher id to `" },
    { VCD_PARAM_PREPARER_ID, 128, &VcdObj::preparer_id, "Preparer ID too long, will be truncated",
      "changed preparer id to `" },
    { VCD_PARAM_ALBUM_ID, 16, &VcdObj::album_id, "Album ID too long, will be truncated",
      "changed album id to `" },
    { VCD_PARAM_APPLICATION_ID, 128, &VcdObj::application_id,
      "Application ID too long, will be truncated", "changed application id to `" },
  };
  Obj obj = make_obj (VCD_TYPE_SVCD);
  for (const Case &c : cases)
    {
      std::string text;
      // Eight characters too many. The alphabet repeats every 26, so for a limit of 32 the text
      // has 40 characters and the cut one ends in 'f'; a cut one place off would end in another
      // letter.
      for (size_t i = 0; i < c.limit + 8; i++)
        text += (char) ('a' + i % 26);
      const std::string cut = text.substr (0, c.limit);

      LogCapture log;
      EXPECT_EQ (vcd_obj_set_param_str (obj.get (), c.key, text.c_str ()), 0);
      // The right side is a std::string, so the texts are compared and not the pointers.
      EXPECT_EQ (obj.get ()->*c.field, cut);
      EXPECT_EQ (log.at (VCD_LOG_WARN), std::vector<std::string> { c.too_long });
      // The debug message quotes the text after the cut, which shows that it is written from what
      // was stored and not from what was given.
      EXPECT_EQ (log.at (VCD_LOG_DEBUG),
                 std::vector<std::string> { std::string (c.changed) + cut + "'" });

      log.clear ();
      vcd_obj_set_param_str (obj.get (), c.key, cut.c_str ()); /* exactly at the limit */
      EXPECT_EQ (obj.get ()->*c.field, cut);
      EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());

      // The argument is the very memory the field points to. The setter must not give up the old
      // text before it has taken the new one, or this call would read released memory.
      vcd_obj_set_param_str (obj.get (), c.key, obj.get ()->*c.field); /* its own text */
      EXPECT_EQ (obj.get ()->*c.field, cut);
    }
}

TEST (VcdObj, FlagParameters)
{
  struct Case {
    vcd_type_t type;
    vcd_param_t key;
    bool VcdObj::*field;
    std::string warn;  /* when set to true; empty: none */
    std::string debug; /* "%d" replaced by the flag; empty: none */
  };
  const std::string deprecated = " -- SVCD will not be IEC62107 compliant !!";
  // The three VCD 3.0 flags warn when switched on and write no debug line; the other four write a
  // debug line for either value and never warn. SVCD, HQVCD and plain VCD types appear because
  // some keys are accepted on certain types only.
  const Case cases[] = {
    { VCD_TYPE_VCD2, VCD_PARAM_NEXT_VOL_LID2, &VcdObj::next_volume_use_lid2, "",
      "changing 'next volume use lid 2' to %d" },
    { VCD_TYPE_VCD2, VCD_PARAM_NEXT_VOL_SEQ2, &VcdObj::next_volume_use_sequence2, "",
      "changing 'next volume use sequence 2' to %d" },
    { VCD_TYPE_SVCD, VCD_PARAM_SVCD_VCD3_MPEGAV, &VcdObj::svcd_vcd3_mpegav,
      "!! enabling deprecated VCD3.0 MPEGAV folder" + deprecated, "" },
    { VCD_TYPE_SVCD, VCD_PARAM_SVCD_VCD3_ENTRYSVD, &VcdObj::svcd_vcd3_entrysvd,
      "!! enabling deprecated VCD3.0 ENTRYSVD signature" + deprecated, "" },
    { VCD_TYPE_SVCD, VCD_PARAM_SVCD_VCD3_TRACKSVD, &VcdObj::svcd_vcd3_tracksvd,
      "!! enabling deprecated VCD3.0 TRACK.SVD format" + deprecated, "" },
    { VCD_TYPE_HQVCD, VCD_PARAM_UPDATE_SCAN_OFFSETS, &VcdObj::update_scan_offsets, "",
      "changing 'update scan offsets' to %d" },
    { VCD_TYPE_VCD, VCD_PARAM_RELAXED_APS, &VcdObj::relaxed_aps, "",
      "changing 'relaxed aps' to %d" },
  };
  // Both values are tried on a new object each time, so that the result of true cannot be carried
  // into the round with false.
  for (const Case &c : cases)
    for (bool flag : { true, false })
      {
        Obj obj = make_obj (c.type);
        LogCapture log;
        EXPECT_EQ (vcd_obj_set_param_bool (obj.get (), c.key, flag), 0);
        EXPECT_EQ (obj.get ()->*c.field, flag) << c.key;
        std::vector<std::string> warns;
        if (flag && !c.warn.empty ())
          warns.push_back (c.warn);
        EXPECT_EQ (log.at (VCD_LOG_WARN), warns) << c.key;
        std::vector<std::string> debugs;
        if (!c.debug.empty ())
          {
            std::string d = c.debug;
            // The one %d of the pattern is filled in by hand, giving for instance "changing
            // 'relaxed aps' to 0".
            d.replace (d.find ("%d"), 2, flag ? "1" : "0");
            debugs.push_back (d);
          }
        EXPECT_EQ (log.at (VCD_LOG_DEBUG), debugs) << c.key;
        EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());
      }
}

TEST (VcdObj, FlagsNotApplicableForType)
{
  struct {
    vcd_type_t type;
    vcd_param_t key;
  } cases[] = {
    { VCD_TYPE_HQVCD, VCD_PARAM_SVCD_VCD3_MPEGAV },
    { VCD_TYPE_VCD2, VCD_PARAM_SVCD_VCD3_ENTRYSVD },
    { VCD_TYPE_VCD11, VCD_PARAM_SVCD_VCD3_TRACKSVD },
    { VCD_TYPE_VCD2, VCD_PARAM_UPDATE_SCAN_OFFSETS },
  };
  // The call returns 0 here as well, so the log entry is the only sign of the refusal. HQVCD turns
  // down the MPEGAV flag although SVCD accepts it, so the choice is by type and not by the
  // capabilities the two share.
  for (const auto &c : cases)
    {
      Obj obj = make_obj (c.type);
      LogCapture log;
      EXPECT_EQ (vcd_obj_set_param_bool (obj.get (), c.key, true), 0);
      EXPECT_EQ (log.at (VCD_LOG_ERROR),
                 std::vector<std::string> { "parameter not applicable for vcd type" });
      EXPECT_FALSE (obj->svcd_vcd3_mpegav || obj->svcd_vcd3_entrysvd || obj->svcd_vcd3_tracksvd
                    || obj->update_scan_offsets);
    }
}

TEST (VcdObj, LeadoutPauseSetsLeadoutPregap)
{
  const std::string deprecated = "use of 'leadout pause' is deprecated and may be removed in "
                                 "later releases; use 'leadout pregap' instead";
  // Created outside the capture; otherwise the warning lists below would begin with whatever the
  // creation wrote.
  Obj obj = make_obj (VCD_TYPE_VCD2);
  LogCapture log;
  // The old flag is mapped onto the pregap: false sets 0 and true sets 150. As 0 is below 150,
  // switching it off adds the usual low-value warning to the one about deprecation, while
  // switching it on does not.
  vcd_obj_set_param_bool (obj.get (), VCD_PARAM_LEADOUT_PAUSE, false);
  EXPECT_EQ (obj->leadout_pregap, 0u);
  EXPECT_EQ (log.at (VCD_LOG_WARN),
             (std::vector<std::string> { deprecated, "track leadout pregap set below 150 sectors; "
                                                     "created (S)VCD may be non-working" }));
  EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "changed leadout pregap to 0"));

  log.clear ();
  vcd_obj_set_param_bool (obj.get (), VCD_PARAM_LEADOUT_PAUSE, true);
  EXPECT_EQ (obj->leadout_pregap, 150u);
  EXPECT_EQ (log.at (VCD_LOG_WARN), std::vector<std::string> { deprecated });
}

TEST (VcdObj, KeyOfAnotherSetterIsAnAssertion)
{
  Obj obj = make_obj (VCD_TYPE_VCD2);
  LogCapture log;
  // Each setter handles its own keys. A key of another setter, or a number such as 11 that this
  // one does not handle, ends in an assertion, and yet the return value stays 0 and no field
  // changes.
  EXPECT_EQ (vcd_obj_set_param_uint (obj.get (), VCD_PARAM_VOLUME_LABEL, 5), 0);
  EXPECT_EQ (vcd_obj_set_param_str (obj.get (), VCD_PARAM_VOLUME_COUNT, "x"), 0);
  EXPECT_EQ (vcd_obj_set_param_bool (obj.get (), VCD_PARAM_TRACK_PREGAP, true), 0);
  EXPECT_EQ (vcd_obj_set_param_uint (obj.get (), (vcd_param_t) 11, 5), 0);
  EXPECT_EQ (log.at (VCD_LOG_ASSERT).size (), 4u);
  for (const auto &m : log.at (VCD_LOG_ASSERT))
    EXPECT_NE (m.find ("file vcd: line "), std::string::npos) << m;
  EXPECT_STREQ (obj->volume_label, "");
  EXPECT_EQ (obj->volume_count, 1u);
  EXPECT_EQ (obj->track_pregap, 150u);

  log.clear ();
  // Missing arguments are caught by named assertions, whose text repeats the condition. These
  // calls return 0 too.
  EXPECT_EQ (vcd_obj_set_param_uint (nullptr, VCD_PARAM_VOLUME_COUNT, 2), 0);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (p_obj != NULL)"));
  EXPECT_EQ (vcd_obj_set_param_str (obj.get (), VCD_PARAM_ALBUM_ID, nullptr), 0);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (arg != NULL)"));
}

TEST (VcdObj, DestroyInOutputIsRefused)
{
  // A plain pointer and not an Obj, since the test itself decides when each destroy call happens.
  VcdObj *obj = vcd_obj_new (VCD_TYPE_VCD2);
  obj->in_output = true;
  {
    // The capture lives only in this block. Here the refused destroy returns and the object stays
    // whole, which the steps below depend on.
    LogCapture log;
    vcd_obj_destroy (obj);
    EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (!p_obj->in_output)"));
  }
  // Now the default handler is back, so the same call ends the child process. The parent's object
  // is not touched by it. The brackets are escaped because the expected text is a regular
  // expression.
  EXPECT_DEATH (vcd_obj_destroy (obj), "file vcd: line [0-9]+ \\(vcd_obj_destroy\\): "
                                       "assertion failed: \\(!p_obj->in_output\\)");
  // With the flag cleared the object can be released for good.
  obj->in_output = false;
  vcd_obj_destroy (obj);
}

/* ---- sequences ---- */

TEST (VcdContent, SequencePlacement)
{
  Obj obj = make_obj (VCD_TYPE_VCD2);
  LogCapture log;
  // The return value is the index of the new sequence, 0 here and 1 for the next.
  EXPECT_EQ (
    vcd_obj_append_sequence_play_item (obj.get (), mpeg_source (packets (1000)), "a", nullptr), 0);
  EXPECT_TRUE (log.contains (VCD_LOG_INFO, "scanning mpeg sequence item #0 for scanpoints..."));
  auto seqs = items<VcdSequence> (obj->mpeg_sequence_list);
  ASSERT_EQ (seqs.size (), 1u);
  // A sequence starts one track pregap behind the area used so far: 0 + 150. The front margin is
  // not part of the start.
  EXPECT_EQ (seqs[0]->relative_start, 150u);
  // The area grows by pregap, front margin, packets and rear margin: 150 + 30 + 1000 + 45 = 1225.
  EXPECT_EQ (obj->sequence_area_size, 1225u);
  EXPECT_EQ (seqs[0]->info->packets, 1000u);
  // info points into the source and is no copy, so the source has to live as long as the sequence
  // does.
  EXPECT_EQ (seqs[0]->info, &seqs[0]->source->info);
  EXPECT_STREQ (seqs[0]->id, "a");
  EXPECT_EQ (seqs[0]->default_entry_id, nullptr);
  EXPECT_FALSE (seqs[0]->reached);

  EXPECT_EQ (
    vcd_obj_append_sequence_play_item (obj.get (), mpeg_source (packets (500)), nullptr, "b0"), 1);
  EXPECT_TRUE (log.contains (VCD_LOG_INFO, "scanning mpeg sequence item #1 for scanpoints..."));
  seqs = items<VcdSequence> (obj->mpeg_sequence_list);
  ASSERT_EQ (seqs.size (), 2u);
  // 1225 used sectors plus the pregap of 150. The area then grows by 150 + 30 + 500 + 45 = 725 to
  // 1950.
  EXPECT_EQ (seqs[1]->relative_start, 1375u);
  EXPECT_EQ (obj->sequence_area_size, 1950u);
  EXPECT_EQ (seqs[1]->id, nullptr);
  EXPECT_STREQ (seqs[1]->default_entry_id, "b0");

  /* a conforming VCD 2.0 stream draws no warnings */
  EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ()) << log.at (VCD_LOG_WARN)[0];
}

TEST (VcdContent, RemovingASequenceClosesTheGap)
{
  Obj obj = make_obj (VCD_TYPE_VCD2);
  LogCapture log;
  vcd_obj_append_sequence_play_item (obj.get (), mpeg_source (packets (1000)), "a", nullptr);
  vcd_obj_append_sequence_play_item (obj.get (), mpeg_source (packets (500)), "b", nullptr);
  vcd_obj_append_sequence_play_item (obj.get (), mpeg_source (packets (80)), "c", nullptr);
  // Index 1 is "b", the one in the middle, so there is a sequence before it that must stay and one
  // behind it that must move.
  _vcd_obj_remove_mpeg_track (obj.get (), 1);
  auto seqs = items<VcdSequence> (obj->mpeg_sequence_list);
  ASSERT_EQ (seqs.size (), 2u);
  EXPECT_STREQ (seqs[0]->id, "a");
  EXPECT_EQ (seqs[0]->relative_start, 150u);
  EXPECT_STREQ (seqs[1]->id, "c");
  // "c" was placed at 1950 + 150 = 2100. Taking out "b" frees its whole 725 sectors, gaps
  // included, so "c" moves to 1375, the place "b" had.
  EXPECT_EQ (seqs[1]->relative_start, 1950u + 150u - 725u);
  // "c" itself takes 150 + 30 + 80 + 45 = 305, so the area shrinks from 2255 to 1530.
  EXPECT_EQ (obj->sequence_area_size, 1950u + 305u - 725u);

  // There is no track 5: an assertion is logged and the list keeps its two sequences.
  _vcd_obj_remove_mpeg_track (obj.get (), 5);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (node != NULL)"));
  EXPECT_EQ (_cdio_list_length (obj->mpeg_sequence_list), 2u);
}

TEST (VcdContent, SequencePlacementUsesGapsCurrentAtAppend)
{
  Obj obj = make_obj (VCD_TYPE_SVCD); /* margins 0/0 */
  LogCapture log;
  vcd_obj_set_param_uint (obj.get (), VCD_PARAM_TRACK_PREGAP, 200);
  vcd_obj_append_sequence_play_item (obj.get (), mpeg_source (svcd_stream ()), "a", nullptr);
  // Set between the two appends, so it can affect the second sequence only.
  vcd_obj_set_param_uint (obj.get (), VCD_PARAM_TRACK_FRONT_MARGIN, 10);
  vcd_obj_append_sequence_play_item (obj.get (), mpeg_source (svcd_stream ()), "b", nullptr);
  auto seqs = items<VcdSequence> (obj->mpeg_sequence_list);
  EXPECT_EQ (seqs[0]->relative_start, 200u);
  // The first took 200 + 100 = 300 sectors and the second starts a pregap of 200 later, at 500.
  // Its front margin of 10 does not move the start but is counted in the area, which ends at 610.
  EXPECT_EQ (seqs[1]->relative_start, 200u + 100u + 200u);
  EXPECT_EQ (obj->sequence_area_size, 200u + 100u + 200u + 10u + 100u);
}

TEST (VcdContent, SequenceStreamWarnings)
{
  struct Case {
    std::string name;
    vcd_type_t type;
    StreamDesc stream;
    std::vector<std::string> expected; /* warnings, in order */
  };
  // Takes the description by value, so the change is made to a copy and each row can state its one
  // deviation in place.
  auto with = [] (StreamDesc s, auto change) {
    change (s);
    return s;
  };
  const std::string no_mpeg1 = "this VCD type should not contain MPEG1 streams";
  // Each row departs from a suitable stream in as little as possible. Such streams are doubtful
  // but not wrong: they are reported and added all the same. Where several warnings are due, their
  // order is that of the checks.
  const std::vector<Case> cases = {
    { "74 packets", VCD_TYPE_VCD2, packets (74), { "mpeg stream shorter than 75 sectors" } },
    { "75 packets", VCD_TYPE_VCD2, packets (75), {} },
    { "PAL on VCD 1.1",
      VCD_TYPE_VCD11,
      with (StreamDesc {},
            [] (StreamDesc &s) {
              s.vsize = 288;
              s.rate_code = 3;
            }),
      { "VCD 1.x should contain only NTSC/FILM video (may work with PAL nevertheless)" } },
    { "film on VCD 1.1",
      VCD_TYPE_VCD11,
      with (StreamDesc {}, [] (StreamDesc &s) { s.rate_code = 1; }),
      {} },
    { "PAL on VCD 2.0",
      VCD_TYPE_VCD2,
      with (StreamDesc {},
            [] (StreamDesc &s) {
              s.vsize = 288;
              s.rate_code = 3;
            }),
      {} },
    { "MPEG-2 on VCD 2.0",
      VCD_TYPE_VCD2,
      with (StreamDesc {}, [] (StreamDesc &s) { s.version = 2; }),
      { "this VCD type should not contain MPEG2 streams" } },
    { "MPEG-1 on SVCD",
      VCD_TYPE_SVCD,
      with (svcd_stream (), [] (StreamDesc &s) { s.version = 1; }),
      { no_mpeg1 } },
    { "192 kbps on VCD 2.0",
      VCD_TYPE_VCD2,
      with (StreamDesc {}, [] (StreamDesc &s) { s.bitrate_idx = 10; }),
      { "audio stream #0 has bitrate 192 kbps (should be 224 kbps for this vcd type)" } },
    { "192 kbps on SVCD", VCD_TYPE_SVCD, svcd_stream (), {} },
    { "no audio on SVCD",
      VCD_TYPE_SVCD,
      with (svcd_stream (), [] (StreamDesc &s) { s.audio = {}; }),
      {} },
    { "no audio on VCD 1.1",
      VCD_TYPE_VCD11,
      with (StreamDesc {}, [] (StreamDesc &s) { s.audio = {}; }),
      { "this VCD type requires an audio stream to be present" } },
    { "second audio on VCD 2.0",
      VCD_TYPE_VCD2,
      with (StreamDesc {},
            [] (StreamDesc &s) {
              s.audio = { 0, 1 };
            }),
      { "audio stream #1 not supported by this VCD type" } },
    { "three audio on SVCD",
      VCD_TYPE_SVCD,
      with (svcd_stream (),
            [] (StreamDesc &s) {
              s.audio = { 0, 1, 2 };
            }),
      {} },
    { "48 kHz layer I",
      VCD_TYPE_VCD2,
      with (StreamDesc {},
            [] (StreamDesc &s) {
              // Layer code 3 reads the bitrate index from another table than layer II does. Index
              // 7 means 224 kbps there, so the bitrate draws no warning and only frequency and
              // layer are reported.
              s.layer_code = 3;
              s.sr_code = 1;
              s.bitrate_idx = 7;
            }),
      { "audio stream #0 has sampling frequency 48000 Hz (should be 44100 Hz)",
        "audio stream #0 is not layer II" } },
    { "no video",
      VCD_TYPE_SVCD,
      with (svcd_stream (), [] (StreamDesc &s) { s.video = false; }),
      { "sequence items should contain a motion video stream!" } },
    { "still stream",
      VCD_TYPE_SVCD,
      with (svcd_stream (), [] (StreamDesc &s) { s.still = true; }),
      { "sequence items should contain a motion video stream!" } },
  };
  for (const Case &c : cases)
    {
      Obj obj = make_obj (c.type);
      LogCapture log;
      // A warning must not turn into a refusal, so any index from 0 up is right.
      EXPECT_GE (
        vcd_obj_append_sequence_play_item (obj.get (), mpeg_source (c.stream), nullptr, nullptr), 0)
        << c.name;
      // These streams carry no scan data, and the scanner says so. Its message is left out because
      // the rows list only the checks made on the format.
      std::vector<std::string> warns;
      for (const auto &w : log.at (VCD_LOG_WARN))
        if (w != "mpeg stream contained no scan information (user) data") /* the scanner's */
          warns.push_back (w);
      EXPECT_EQ (warns, c.expected) << c.name;
      EXPECT_EQ (_cdio_list_length (obj->mpeg_sequence_list), 1u) << c.name;
    }
}

TEST (VcdContent, CommittedStreams)
{
  // Real encoded streams this time. `packets' is the number of sectors in the committed file, so
  // replacing a sample means changing its rows.
  struct Case {
    const char *file;
    vcd_type_t type;
    unsigned packets;
    std::vector<std::string> expected; /* our own warnings, in order */
  };
  const std::string no_scan_data = "mpeg stream contained no scan information (user) data";
  const Case cases[] = {
    { "vcd_ntsc.mpg", VCD_TYPE_VCD2, 223, {} },
    { "vcd_ntsc.mpg", VCD_TYPE_VCD11, 223, {} },
    { "vcd_ntsc.mpg", VCD_TYPE_SVCD, 223, { "this VCD type should not contain MPEG1 streams" } },
    { "svcd_pal.mpg", VCD_TYPE_SVCD, 103, {} },
    { "svcd_pal.mpg", VCD_TYPE_HQVCD, 103, {} },
    { "svcd_pal.mpg",
      VCD_TYPE_VCD11,
      103,
      { "VCD 1.x should contain only NTSC/FILM video (may work with PAL nevertheless)",
        "this VCD type should not contain MPEG2 streams" } },
  };
  for (const Case &c : cases)
    {
      Obj obj = make_obj (c.type);
      LogCapture log;
      VcdMpegSource *src = vcd_mpeg_source_new (vcd_stdio_source_new (test_data (c.file).c_str ()));
      // ASSERT, because the first list element is used below and would not exist after a refusal.
      ASSERT_EQ (vcd_obj_append_sequence_play_item (obj.get (), src, "seq", "start"), 0);
      // The lambda is called on the spot, which allows the filtered list to be const.
      const std::vector<std::string> our_warnings = [&] {
        std::vector<std::string> w;
        for (const auto &m : log.at (VCD_LOG_WARN))
          if (m != no_scan_data)
            w.push_back (m);
        return w;
      }();
      EXPECT_EQ (our_warnings, c.expected) << c.file << " on type " << c.type;
      EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());
      auto *seq = items<VcdSequence> (obj->mpeg_sequence_list)[0];
      EXPECT_EQ (seq->info->packets, c.packets) << c.file;
      // The synthetic streams of this part have no pictures; only here does the scan find access
      // points and leave a list of them.
      EXPECT_NE (seq->info->shdr[0].aps_list, nullptr) << c.file;
      // With a single sequence the area is just its own share: 150 + 30 + 223 + 45 = 448 for the
      // NTSC file on VCD 2.0, and 150 + 103 = 253 for the PAL file on SVCD, which has no margins.
      EXPECT_EQ (obj->sequence_area_size,
                 150 + obj->track_front_margin + c.packets + obj->track_rear_margin);
      // A null sequence id means the sequence added last, here the only one.
      EXPECT_EQ (vcd_obj_add_sequence_entry (obj.get (), nullptr, 1.0, "one-second"), 0);
    }

  /* the SVCD stream as a segment item: 103 packets, one unit */
  Obj svcd = make_obj (VCD_TYPE_SVCD);
  LogCapture log;
  VcdMpegSource *src = vcd_mpeg_source_new (
    vcd_stdio_source_new (test_data ("svcd_pal.mpg").c_str ()));
  ASSERT_EQ (vcd_obj_append_segment_play_item (svcd.get (), src, "still"), 0);
  EXPECT_EQ (items<VcdSegment> (svcd->mpeg_segment_list)[0]->segment_count, 1u);
}

TEST (VcdContent, SequenceIdRefusals)
{
  Obj obj = make_obj (VCD_TYPE_VCD2);
  LogCapture log;
  // The next few calls put one id of every kind into the object: item, default entry, segment,
  // entry and playback node. They share one name space, so each of them has to block a new
  // sequence.
  ASSERT_EQ (
    vcd_obj_append_sequence_play_item (obj.get (), mpeg_source (packets (80)), "seq", "start"), 0);
  ASSERT_EQ (vcd_obj_append_segment_play_item (obj.get (), mpeg_source (packets (10)), "seg"), 0);
  ASSERT_EQ (vcd_obj_add_sequence_entry (obj.get (), "seq", 1.0, "chap"), 0);
  // The node is made and later released by the test. The object only lists it.
  VcdPbcNode *node = vcd_pbc_new (VCD_PBC_END_LIST);
  node->id = strdup ("menu");
  ASSERT_EQ (vcd_obj_append_pbc_node (obj.get (), node), 0);

  struct {
    const char *item, *entry;
    std::string error;
  } cases[] = {
    { "seq", nullptr, "item id (seq) exist already" },
    { "seg", nullptr, "item id (seg) exist already" },
    { "chap", nullptr, "item id (chap) exist already" },
    { "menu", nullptr, "item id (menu) exist already" },
    { "start", nullptr, "item id (start) exist already" },
    { "new", "seq", "default entry id (seq) exist already" },
    { nullptr, "menu", "default entry id (menu) exist already" },
    { "same", "same", "default entry id == item id (same)" },
  };
  // An id is checked against those in use and, in the last row, against the other id of the same
  // call. Each round needs a source of its own, because the test looks at whether this one has
  // been scanned.
  for (const auto &c : cases)
    {
      log.clear ();
      VcdMpegSource *src = mpeg_source (packets (80));
      EXPECT_EQ (vcd_obj_append_sequence_play_item (obj.get (), src, c.item, c.entry), -1);
      EXPECT_EQ (log.at (VCD_LOG_ERROR), std::vector<std::string> { c.error });
      EXPECT_FALSE (src->scanned); /* refused before the scan; still the caller's */
      // After a refusal the source still belongs to the test, so it has to be destroyed here.
      vcd_mpeg_source_destroy (src, true);
    }
  EXPECT_EQ (_cdio_list_length (obj->mpeg_sequence_list), 1u);
  // Just the share of "seq", 305 sectors. The eight refused sequences left no gap behind.
  EXPECT_EQ (obj->sequence_area_size, 150u + 30u + 80u + 45u);

  // vcd_pbc_destroy does not return the memory of the node itself, hence the free behind it.
  vcd_pbc_destroy (node);
  free (node);
}

TEST (VcdContentDeathTest, RefusalEndsProgramUnderDefaultHandler)
{
  // The threshold is raised inside the statement, which runs in the child, so that nothing below
  // an error is printed there and the other tests keep their own threshold. VCD 1.1 has no
  // segments, and the error that says so ends the process.
  EXPECT_EXIT (
    {
      vcd_log_threshold = VCD_LOG_ERROR;
      VcdObj *obj = vcd_obj_new (VCD_TYPE_VCD11);
      vcd_obj_append_segment_play_item (obj, mpeg_source (packets (1)), "s");
    },
    testing::ExitedWithCode (EXIT_FAILURE),
    "\\*\\*ERROR: segment play items not supported for this vcd type");
}

/* ---- segments ---- */

TEST (VcdContent, SegmentUnits)
{
  // A unit holds 150 sectors and a started one counts in full. The rows sit on both sides of the
  // limits: 150 still fits into one unit, 151 needs two, 301 needs three.
  struct {
    unsigned packets;
    unsigned units;
  } cases[] = { { 1, 1 }, { 150, 1 }, { 151, 2 }, { 300, 2 }, { 301, 3 } };
  // One object for all rows, so i is at once the row, the suffix of the id and the index that the
  // scan message must name.
  Obj obj = make_obj (VCD_TYPE_SVCD);
  LogCapture log;
  int i = 0;
  for (const auto &c : cases)
    {
      const std::string id = "s" + std::to_string (i);
      // The log is cleared before each append, since the messages of the earlier rows would
      // otherwise be searched along with the new ones.
      log.clear ();
      StreamDesc s = svcd_stream ();
      s.packets = c.packets;
      ASSERT_EQ (vcd_obj_append_segment_play_item (obj.get (), mpeg_source (s), id.c_str ()), 0);
      EXPECT_TRUE (log.contains (VCD_LOG_INFO, "scanning mpeg segment item #" + std::to_string (i)
                                                 + " for scanpoints..."));
      EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "SPI length is " + std::to_string (c.packets)
                                                  + " sector(s), allocated "
                                                  + std::to_string (c.units) + " segment(s)"));
      // New segments go to the end of the list, so the last element is the one just added.
      auto *seg = items<VcdSegment> (obj->mpeg_segment_list).back ();
      EXPECT_EQ (seg->segment_count, c.units);
      EXPECT_EQ (seg->id, id);
      EXPECT_EQ (seg->info->packets, c.packets);
      EXPECT_FALSE (seg->reached);
      EXPECT_EQ (_cdio_list_length (seg->pause_list), 0u);
      i++;
    }
}

TEST (VcdContent, SegmentRefusals)
{
  LogCapture log;
  {
    // This refusal is about the disc type and comes before any question of ids, so it gets an
    // object of its own.
    Obj vcd11 = make_obj (VCD_TYPE_VCD11);
    VcdMpegSource *src = mpeg_source (packets (10));
    EXPECT_EQ (vcd_obj_append_segment_play_item (vcd11.get (), src, "s"), -1);
    EXPECT_EQ (log.at (VCD_LOG_ERROR),
               std::vector<std::string> { "segment play items not supported for this vcd type" });
    vcd_mpeg_source_destroy (src, true);
  }
  Obj obj = make_obj (VCD_TYPE_VCD2);
  ASSERT_EQ (vcd_obj_append_segment_play_item (obj.get (), mpeg_source (packets (10)), "s"), 0);
  ASSERT_EQ (vcd_obj_append_sequence_play_item (obj.get (), mpeg_source (packets (80)), "q", "q0"),
             0);

  // A segment needs an id, unlike a sequence, for which null is allowed. The ids of sequences and
  // of their default entries are taken for segments too.
  struct {
    const char *id;
    std::string error;
  } cases[] = {
    { nullptr, "no id given for segment play item" },
    { "s", "item id (s) exists already" },
    { "q", "item id (q) exists already" },
    { "q0", "item id (q0) exists already" },
  };
  for (const auto &c : cases)
    {
      log.clear ();
      VcdMpegSource *src = mpeg_source (packets (10));
      EXPECT_EQ (vcd_obj_append_segment_play_item (obj.get (), src, c.id), -1);
      EXPECT_EQ (log.at (VCD_LOG_ERROR), std::vector<std::string> { c.error });
      vcd_mpeg_source_destroy (src, true);
    }

  /* an empty stream is scanned and then refused; the source stays ours */
  log.clear ();
  // A source of zero bytes. That there are no packets shows only after the scan, so this refusal
  // finds the source scanned, while the refusal of an id comes before it.
  VcdMpegSource *empty = vcd_mpeg_source_new (memory_source ({}));
  EXPECT_EQ (vcd_obj_append_segment_play_item (obj.get (), empty, "e"), -1);
  EXPECT_EQ (log.at (VCD_LOG_ERROR), std::vector<std::string> { "mpeg is empty?" });
  EXPECT_TRUE (empty->scanned);
  vcd_mpeg_source_destroy (empty, true);
  EXPECT_EQ (_cdio_list_length (obj->mpeg_segment_list), 1u);
}

/* ---- entries and pauses ---- */

TEST (VcdContent, EntriesSortedStably)
{
  Obj obj = make_obj (VCD_TYPE_VCD2);
  LogCapture log;
  vcd_obj_append_sequence_play_item (obj.get (), mpeg_source (packets (80)), "a", nullptr);
  vcd_obj_append_sequence_play_item (obj.get (), mpeg_source (packets (80)), "b", nullptr);

  // Added out of order, and with three entries at the same time. The middle one of these has no
  // id, so its place among its neighbours can be recognised.
  struct {
    double t;
    const char *id;
  } adds[] = {
    { 30.0, "e30" }, { 10.0, "e10" }, { 20.0, "first20" }, { 20.0, nullptr }, { 20.0, "third20" }
  };
  for (const auto &a : adds)
    EXPECT_EQ (vcd_obj_add_sequence_entry (obj.get (), "a", a.t, a.id), 0);
  /* no sequence id: the last one */
  EXPECT_EQ (vcd_obj_add_sequence_entry (obj.get (), nullptr, 5.0, "bx"), 0);

  auto seqs = items<VcdSequence> (obj->mpeg_sequence_list);
  auto entries = items<VcdEntry> (seqs[0]->entry_list);
  ASSERT_EQ (entries.size (), 5u);
  // Sorted by time. The three at 20 keep the order in which they were added, so a new entry goes
  // behind those with an equal time.
  const double times[] = { 10, 20, 20, 20, 30 };
  const char *ids[] = { "e10", "first20", nullptr, "third20", "e30" };
  for (size_t i = 0; i < 5; i++)
    {
      EXPECT_EQ (entries[i]->time, times[i]);
      EXPECT_STREQ (entries[i]->id, ids[i]) << i;
      // Adding an entry records just the time that was asked for; the access point still holds its
      // zero value.
      EXPECT_EQ (entries[i]->aps.packet_no, 0u);
    }
  ASSERT_EQ (_cdio_list_length (seqs[1]->entry_list), 1u);
  EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());
}

TEST (VcdContent, EntryRefusals)
{
  Obj obj = make_obj (VCD_TYPE_VCD2);
  LogCapture log;
  // Without any sequence there is no last one for the null id to mean, so the call fails.
  EXPECT_EQ (vcd_obj_add_sequence_entry (obj.get (), nullptr, 1.0, nullptr), -1);
  EXPECT_EQ (log.at (VCD_LOG_ERROR).size (), 1u);
  // Only the beginning is compared, because what follows is a null id in print.
  EXPECT_EQ (log.at (VCD_LOG_ERROR)[0].rfind ("sequence id `", 0), 0u);

  vcd_obj_append_sequence_play_item (obj.get (), mpeg_source (packets (80)), "a", "a0");
  log.clear ();
  EXPECT_EQ (vcd_obj_add_sequence_entry (obj.get (), "nope", 1.0, nullptr), -1);
  EXPECT_EQ (log.at (VCD_LOG_ERROR), std::vector<std::string> { "sequence id `nope' not found" });

  log.clear ();
  // Both the id of the sequence and that of its default entry are taken, even for an entry of the
  // same sequence.
  for (const char *id : { "a", "a0" })
    EXPECT_EQ (vcd_obj_add_sequence_entry (obj.get (), "a", 1.0, id), -1);
  EXPECT_EQ (log.at (VCD_LOG_ERROR), (std::vector<std::string> { "item id (a) exists already",
                                                                 "item id (a0) exists already" }));

  log.clear ();
  // Times 0 to 98 without ids fill the sequence to its limit. The next call has a free id and a
  // valid time, so the number alone can be what stops it.
  for (int i = 0; i < 99; i++)
    ASSERT_EQ (vcd_obj_add_sequence_entry (obj.get (), "a", i, nullptr), 0);
  EXPECT_EQ (vcd_obj_add_sequence_entry (obj.get (), "a", 100.0, "hundredth"), -1);
  EXPECT_EQ (log.at (VCD_LOG_ERROR),
             std::vector<std::string> { "only 99 entries per sequence allowed!" });
  EXPECT_EQ (_cdio_list_length (items<VcdSequence> (obj->mpeg_sequence_list)[0]->entry_list), 99u);
}

TEST (VcdContent, Pauses)
{
  Obj obj = make_obj (VCD_TYPE_SVCD);
  LogCapture log;
  // Both pause calls need something to attach to. The object is still empty, so the null id and
  // the unknown id fail alike.
  EXPECT_EQ (vcd_obj_add_sequence_pause (obj.get (), nullptr, 1.0, nullptr), -1);
  EXPECT_EQ (vcd_obj_add_segment_pause (obj.get (), "x", 1.0, nullptr), -1);
  EXPECT_TRUE (log.contains (VCD_LOG_ERROR, "segment id `x' not found"));

  vcd_obj_append_sequence_play_item (obj.get (), mpeg_source (svcd_stream ()), "a", nullptr);
  vcd_obj_append_segment_play_item (obj.get (), mpeg_source (svcd_stream ()), "s");
  log.clear ();
  EXPECT_EQ (vcd_obj_add_sequence_pause (obj.get (), "a", 3.0, nullptr), 0);
  // An id on a pause draws a warning, but the checks below show that it is stored all the same.
  EXPECT_EQ (vcd_obj_add_sequence_pause (obj.get (), nullptr, 1.5, "p"), 0);
  EXPECT_EQ (vcd_obj_add_sequence_pause (obj.get (), "a", 1.5, nullptr), 0);
  EXPECT_EQ (log.at (VCD_LOG_WARN), std::vector<std::string> { "pause id ignored..." });
  EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "added autopause point at 3.000000"));
  EXPECT_EQ (vcd_obj_add_sequence_pause (obj.get (), "zz", 1.0, nullptr), -1);
  EXPECT_TRUE (log.contains (VCD_LOG_ERROR, "sequence id `zz' not found"));

  // Pauses are ordered like entries: by time, with equal times in the order of adding. So the two
  // at 1.5 come before the one at 3.0, which was added first.
  auto pauses = items<VcdPause> (items<VcdSequence> (obj->mpeg_sequence_list)[0]->pause_list);
  ASSERT_EQ (pauses.size (), 3u);
  EXPECT_EQ (pauses[0]->time, 1.5);
  EXPECT_STREQ (pauses[0]->id, "p"); /* kept, and first of the equal times */
  EXPECT_EQ (pauses[1]->time, 1.5);
  EXPECT_EQ (pauses[1]->id, nullptr);
  EXPECT_EQ (pauses[2]->time, 3.0);

  // The null id means the last segment, as it does for sequences. Both calls reach "s", and the
  // later one at 0.5 is sorted to the front.
  EXPECT_EQ (vcd_obj_add_segment_pause (obj.get (), nullptr, 2.0, nullptr), 0);
  EXPECT_EQ (vcd_obj_add_segment_pause (obj.get (), "s", 0.5, nullptr), 0);
  auto seg_pauses = items<VcdPause> (items<VcdSegment> (obj->mpeg_segment_list)[0]->pause_list);
  ASSERT_EQ (seg_pauses.size (), 2u);
  EXPECT_EQ (seg_pauses[0]->time, 0.5);
  EXPECT_EQ (seg_pauses[1]->time, 2.0);
}

/* ---- custom directories and files ---- */

TEST (VcdContent, CustomDirectories)
{
  Obj obj = make_obj (VCD_TYPE_VCD2);
  LogCapture log;
  EXPECT_EQ (vcd_obj_add_dir (obj.get (), "extra/sub"), 0);
  EXPECT_EQ (vcd_obj_add_dir (obj.get (), "extra"), 0);
  EXPECT_EQ (vcd_obj_add_dir (obj.get (), "ABC"), 0);
  // This list holds plain C strings, hence the element type char.
  auto dirs = items<char> (obj->custom_dir_list);
  ASSERT_EQ (dirs.size (), 3u);
  // Names are put into upper case and kept sorted. "EXTRA" is a prefix of "EXTRA/SUB" and
  // therefore sorts before it, although the deeper one was added first: a parent always stands
  // before what lies in it.
  EXPECT_STREQ (dirs[0], "ABC");
  EXPECT_STREQ (dirs[1], "EXTRA");
  EXPECT_STREQ (dirs[2], "EXTRA/SUB");

  // `shown' is the name as the error prints it, so the conversion to upper case happens before the
  // check. A space, a dot in a directory name, a trailing slash and an empty name are refused.
  struct {
    const char *given, *shown;
  } bad[] = {
    { "bad name", "BAD NAME" },
    { "a.b", "A.B" },
    { "x/", "X/" },
    { "", "" },
  };
  for (const auto &b : bad)
    {
      log.clear ();
      // The directory and file calls report failure as 1, where the append calls use -1.
      EXPECT_EQ (vcd_obj_add_dir (obj.get (), b.given), 1) << b.given;
      EXPECT_EQ (log.at (VCD_LOG_ERROR),
                 std::vector<std::string> { std::string ("pathname `") + b.shown
                                            + "' is not a valid iso pathname" })
        << b.given;
    }
  EXPECT_EQ (_cdio_list_length (obj->custom_dir_list), 3u);
}

TEST (VcdContent, CustomFiles)
{
  struct Case {
    const char *path;
    size_t size;
    bool raw;
    int result;
    uint32_t sectors;
    std::string error;
  };
  // Raw files are counted in sectors of 2336 bytes and must fill them exactly: 4672 bytes are two
  // sectors and 4673 are refused. Other files are rounded up to 2048: 2048 bytes take one sector,
  // 2049 take two, and an empty file takes none and is accepted.
  const Case cases[] = {
    { "data/raw.bin", 2 * 2336, true, 0, 2, "" },
    { "raw2.bin", 2 * 2336 + 1, true, 1, 0, "raw mode2 file must have size multiple of 2336 \n" },
    { "raw3.bin", 0, true, 1, 0, "raw mode2 file must not be empty\n" },
    { "file.txt", 2049, false, 0, 2, "" },
    { "empty.txt", 0, false, 0, 0, "" },
    { "one.txt", 2048, false, 0, 1, "" },
    { "bad name.txt", 10, false, 1, 0, "pathname `BAD NAME.TXT' is not a valid iso pathname" },
  };
  Obj obj = make_obj (VCD_TYPE_VCD2);
  // Keeps each source, also those of refused files, since the object never takes them over and the
  // test has to release them at the end.
  std::vector<VcdDataSource *> sources;
  uint32_t added = 0;
  for (const Case &c : cases)
    {
      LogCapture log;
      VcdDataSource *src = memory_source (std::vector<uint8_t> (c.size, 0x5A));
      sources.push_back (src);
      EXPECT_EQ (vcd_obj_add_file (obj.get (), c.path, src, c.raw), c.result) << c.path;
      EXPECT_FALSE (src->is_open) << c.path; /* closed again until written */
      const std::string &error = c.error;
      EXPECT_EQ (log.at (VCD_LOG_ERROR),
                 error.empty () ? std::vector<std::string> {} : std::vector<std::string> { error })
        << c.path;
      if (c.result == 0)
        {
          auto *f = items<VcdCustomFile> (obj->custom_file_list).back ();
          std::string upper = c.path;
          // The cast keeps the argument of toupper in the range it is defined for, should char be
          // signed.
          for (char &ch : upper)
            ch = (char) toupper ((unsigned char) ch);
          EXPECT_EQ (f->iso_pathname, upper);
          EXPECT_EQ (f->file, src);
          EXPECT_EQ (f->raw_flag, c.raw);
          EXPECT_EQ (f->size, c.size);
          // No place on the disc is given to the file yet; adding it settles only the size and the
          // number of sectors.
          EXPECT_EQ (f->start_extent, 0u);
          EXPECT_EQ (f->sectors, c.sectors) << c.path;
          added++;
        }
    }
  EXPECT_EQ (_cdio_list_length (obj->custom_file_list), added);
  /* order of adding is kept */
  auto files = items<VcdCustomFile> (obj->custom_file_list);
  // Files are not sorted, unlike directories. "one.txt" is the last because the row behind it was
  // refused.
  EXPECT_STREQ (files.front ()->iso_pathname, "DATA/RAW.BIN");
  EXPECT_STREQ (files.back ()->iso_pathname, "ONE.TXT");

  obj.reset (); /* the sources are the caller's, also after the object */
  for (VcdDataSource *src : sources)
    vcd_data_source_destroy (src);
}

TEST (VcdContent, AddFileAssertions)
{
  Obj obj = make_obj (VCD_TYPE_VCD2);
  LogCapture log;
  VcdDataSource *src = memory_source ({ 1, 2, 3 });
  // An empty path is asserted here by its length, whereas the directory call reports an empty name
  // as an ordinary error.
  EXPECT_EQ (vcd_obj_add_file (obj.get (), "", src, false), 1);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (strlen (iso_pathname) > 0)"));
  EXPECT_EQ (vcd_obj_add_file (obj.get (), "A.TXT", nullptr, false), 1);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (file != NULL)"));
  EXPECT_EQ (vcd_obj_add_file (obj.get (), nullptr, src, false), 1);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (iso_pathname != NULL)"));
  EXPECT_EQ (_cdio_list_length (obj->custom_file_list), 0u);
  vcd_data_source_destroy (src);
}

TEST (VcdContent, RemoveItemIsNotSupported)
{
  Obj obj = make_obj (VCD_TYPE_VCD2);
  LogCapture log;
  // Removal by id only writes a warning and returns -1, even for an id such as "x" that does not
  // exist.
  EXPECT_EQ (vcd_obj_remove_item (obj.get (), "x"), -1);
  EXPECT_EQ (log.at (VCD_LOG_WARN),
             std::vector<std::string> { "vcd_obj_remove_item('x') not implemented yet!" });
}

/* ---- lookups by id ---- */

TEST (VcdLookup, SequencesEntriesSegments)
{
  Obj obj = make_obj (VCD_TYPE_VCD2);
  LogCapture log;
  // Three sequences with different ids: one with a default entry only, one with an item id only,
  // one with both. This lets each lookup show which kind of id it looks at.
  vcd_obj_append_sequence_play_item (obj.get (), mpeg_source (packets (80)), nullptr, "anon0");
  vcd_obj_append_sequence_play_item (obj.get (), mpeg_source (packets (80)), "a", nullptr);
  vcd_obj_append_sequence_play_item (obj.get (), mpeg_source (packets (80)), "b", "b0");
  // The null id adds this entry to the last sequence, "b", so "b1" has to lead there.
  vcd_obj_add_sequence_entry (obj.get (), nullptr, 2.0, "b1");
  vcd_obj_add_sequence_entry (obj.get (), "a", 2.0, "a1");
  vcd_obj_append_segment_play_item (obj.get (), mpeg_source (packets (10)), "s");
  auto seqs = items<VcdSequence> (obj->mpeg_sequence_list);

  /* a sequence without id is not found by id, but by its entry ids */
  EXPECT_EQ (_vcd_obj_get_sequence_by_id (obj.get (), "anon0"), nullptr);
  EXPECT_EQ (_vcd_obj_get_sequence_by_entry_id (obj.get (), "anon0"), seqs[0]);
  EXPECT_EQ (_vcd_obj_get_sequence_by_id (obj.get (), "a"), seqs[1]);
  EXPECT_EQ (_vcd_obj_get_sequence_by_id (obj.get (), "b"), seqs[2]);
  EXPECT_EQ (_vcd_obj_get_sequence_by_entry_id (obj.get (), "a1"), seqs[1]);
  EXPECT_EQ (_vcd_obj_get_sequence_by_entry_id (obj.get (), "b0"), seqs[2]);
  EXPECT_EQ (_vcd_obj_get_sequence_by_entry_id (obj.get (), "b1"), seqs[2]);
  // An item id is no entry id, although both share one name space when ids are given out.
  EXPECT_EQ (_vcd_obj_get_sequence_by_entry_id (obj.get (), "b"), nullptr);

  /* segments and sequences do not find each other */
  auto *seg = items<VcdSegment> (obj->mpeg_segment_list)[0];
  EXPECT_EQ (_vcd_obj_get_segment_by_id (obj.get (), "s"), seg);
  EXPECT_EQ (_vcd_obj_get_sequence_by_id (obj.get (), "s"), nullptr);
  EXPECT_EQ (_vcd_obj_get_sequence_by_entry_id (obj.get (), "s"), nullptr);
  EXPECT_EQ (_vcd_obj_get_segment_by_id (obj.get (), "a"), nullptr);

  /* an entry id shared by two sequences (added by hand): the first wins */
  auto *dup = static_cast<VcdEntry *> (calloc (1, sizeof (VcdEntry)));
  dup->id = strdup ("a1");
  _cdio_list_append (seqs[0]->entry_list, dup);
  EXPECT_EQ (_vcd_obj_get_sequence_by_entry_id (obj.get (), "a1"), seqs[0]);

  // An id that is not found is a normal answer and leaves no assertion behind. The null arguments
  // below do assert, and return null as well.
  EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
  EXPECT_EQ (_vcd_obj_get_sequence_by_id (obj.get (), nullptr), nullptr);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (sequence_id != NULL)"));
  EXPECT_EQ (_vcd_obj_get_sequence_by_entry_id (nullptr, "a"), nullptr);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (p_obj != NULL)"));
  EXPECT_EQ (_vcd_obj_get_segment_by_id (obj.get (), nullptr), nullptr);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (segment_id != NULL)"));
}

/* ---- whole-scenario checks ---- */

#include <cstdio>
#include <functional>
#include <memory>

namespace vcd_scenario {

using mpegfx::Bytes;

/* What a synthetic stream holds: pack 0 carries the video access point,
   pack 1 the first audio frame header, pack 2 an optional second audio
   stream, pack 3 an optional still-picture stream; the rest is padding. */
struct ScenarioStream {
  // The defaults give the plain MPEG-1 stream for VCD. Compared with StreamDesc this one holds a
  // complete access point and not just a sequence header.
  int version = 1;
  // 75 is the shortest length that draws no warning, which keeps the tests quick.
  unsigned packs = 75;
  bool video = true;
  unsigned hsize = 352, vsize = 240, frc = 4;
  bool audio = true;
  // `sampling' is the code of the frequency: the rows below use 0 for 44100 Hz, 1 for 48000 Hz and
  // 2 for 32000 Hz.
  unsigned layer_code = 2, bitrate_idx = 11, sampling = 0;
  bool audio1 = false;
  bool still = false;
};

// Each kind of content has its own pack, so a stream with fewer than four packs lacks the later
// kinds and one with none is empty. The segment test relies on that for its "empty" row.
inline Bytes make_stream (const ScenarioStream &s)
{
  auto pes = [&] (uint8_t id, const Bytes &payload, double pts) {
    return s.version == 2 ? mpegfx::pes_v2 (id, payload, pts) : mpegfx::pes_v1 (id, payload, pts);
  };
  // The parts follow the order in which a decoder expects them. MPEG-2 streams get a block of scan
  // user data with no offsets set, so the scanner does not complain about missing scan information
  // and the tests can compare the warnings unfiltered.
  const Bytes video = mpegfx::cat (
    { mpegfx::seq_header (s.hsize, s.vsize, 1, s.frc),
      s.version == 2 ? mpegfx::scan_user_data (mpegfx::NONE_FIELD, mpegfx::NONE_FIELD,
                                               mpegfx::NONE_FIELD, mpegfx::NONE_FIELD)
                     : Bytes (),
      mpegfx::gop_header (), mpegfx::picture_header (1), mpegfx::picture_data () });
  const Bytes audio = mpegfx::audio_header (s.layer_code, s.bitrate_idx, s.sampling);
  Bytes out;
  // At most one payload goes into a pack, through the chain of else branches; the packs from
  // number 4 on are padding.
  for (unsigned n = 0; n < s.packs; n++)
    {
      Bytes pack = s.version == 2 ? mpegfx::pack_header_v2 () : mpegfx::pack_header_v1 ();
      if (n == 0 && s.video)
        pack = mpegfx::cat ({ pack, pes (0xE0, video, 0.0) });
      else if (n == 1 && s.audio)
        pack = mpegfx::cat ({ pack, pes (0xC0, audio, mpegfx::NO_PTS) });
      else if (n == 2 && s.audio1)
        pack = mpegfx::cat ({ pack, pes (0xC1, audio, mpegfx::NO_PTS) });
      else if (n == 3 && s.still)
        pack = mpegfx::cat ({ pack, pes (0xE1, video, 0.0) });
      out = mpegfx::cat ({ out, mpegfx::sector (pack) });
    }
  return out;
}

inline VcdMpegSource *make_source (const ScenarioStream &s)
{
  return vcd_mpeg_source_new (memory_source (make_stream (s)));
}

// The mildest stream for each type: the MPEG version that fits it and every other setting at its
// default. Picture size and bitrate stay those of VCD, and SVCD and HQVCD take these without a
// warning too.
inline ScenarioStream native_spec (vcd_type_t type, unsigned packs = 75)
{
  ScenarioStream s;
  s.version = (type == VCD_TYPE_SVCD || type == VCD_TYPE_HQVCD) ? 2 : 1;
  s.packs = packs;
  return s;
}

/* Appends, and takes the source back when the object refused it. */
inline int append_seq (VcdObj *obj, const ScenarioStream &s, const char *id, const char *entry)
{
  // The source is made here and never leaves this function: on success the object has it and on
  // refusal it is destroyed at once. Tests can therefore repeat refused calls without cleaning up.
  VcdMpegSource *src = make_source (s);
  const int rc = vcd_obj_append_sequence_play_item (obj, src, id, entry);
  if (rc < 0)
    vcd_mpeg_source_destroy (src, true);
  return rc;
}

// As for sequences, but a success returns 0 each time and not an index.
inline int append_seg (VcdObj *obj, const ScenarioStream &s, const char *id)
{
  VcdMpegSource *src = make_source (s);
  const int rc = vcd_obj_append_segment_play_item (obj, src, id);
  if (rc < 0)
    vcd_mpeg_source_destroy (src, true);
  return rc;
}

// The pointers belong to the list. After a removal the vectors taken before are out of date and
// must be fetched again.
template <typename T> std::vector<T *> list_items (CdioList_t *list)
{
  std::vector<T *> out;
  for (CdioListNode_t *n = _cdio_list_begin (list); n; n = _cdio_list_node_next (n))
    out.push_back (static_cast<T *> (_cdio_list_node_data (n)));
  return out;
}

using Strings = std::vector<std::string>;

} // namespace vcd_scenario

TEST (VcdScenario, BannerOncePerProcess)
{
  /* A fresh process, so that the first object of the process is ours. */
  const std::string style = GTEST_FLAG_GET (death_test_style);
  // The style is set for this one test, since only a newly started process can be sure to show the
  // banner.
  GTEST_FLAG_SET (death_test_style, "threadsafe");
  // The warnings of both objects are copied apart, with the log cleared in between. So the first
  // must have brought all six lines and the second none, which the sum alone could not tell.
  EXPECT_EXIT (
    {
      LogCapture log;
      VcdObj *a = vcd_obj_new (VCD_TYPE_VCD2);
      const auto first = log.at (VCD_LOG_WARN);
      log.clear ();
      VcdObj *b = vcd_obj_new (VCD_TYPE_SVCD);
      const auto second = log.at (VCD_LOG_WARN);
      bool ok = a && b && first.size () == 6 && second.empty ()
                && first[0] == "initializing libstrand 0.7.23 [cygwin/i686]" && first[1] == " "
                && first[2] == " this is the Beta development branch!"
                && first[3] == " use only if you know what you are doing"
                && first[4].rfind (" see ", 0) == 0
                && first[4].size () > strlen (" for more information")
                && first[4].compare (first[4].size () - strlen (" for more information"),
                                     std::string::npos, " for more information")
                     == 0
                && first[5] == " ";
      vcd_obj_destroy (a);
      vcd_obj_destroy (b);
      std::exit (ok ? 0 : 1);
    },
    ::testing::ExitedWithCode (0), "");
  // The flag is global to the test program; setting it back keeps the later death tests in the
  // style they had.
  GTEST_FLAG_SET (death_test_style, style);
}

TEST (VcdScenario, EveryDiscTypeStepByStep)
{
  using namespace vcd_scenario;
  // `caps' is indexed by the capability number, so the later steps can ask the row what to expect,
  // as in r.caps[_CAP_PBC], and need no list of types.
  struct Row {
    vcd_type_t type;
    bool caps[8];
    unsigned front, rear;
    bool experimental;
  };
  const Row rows[] = {
    { VCD_TYPE_VCD, { 1, 1, 0, 0, 0, 1, 0, 0 }, 30, 45, true },
    { VCD_TYPE_VCD11, { 1, 1, 0, 0, 0, 1, 0, 0 }, 30, 45, false },
    { VCD_TYPE_VCD2, { 1, 1, 0, 1, 1, 1, 0, 1 }, 30, 45, false },
    { VCD_TYPE_SVCD, { 1, 0, 1, 1, 0, 0, 1, 1 }, 0, 0, false },
    { VCD_TYPE_HQVCD, { 1, 0, 1, 1, 0, 0, 1, 1 }, 0, 0, false },
  };
  // One object per type goes through all the steps. Settings made early in the round, such as the
  // front margin of 10, still count in the sums further down.
  for (const Row &r : rows)
    {
      SCOPED_TRACE (r.type);
      // Before the object, as the experimental warning is part of its creation.
      LogCapture log;
      VcdObj *obj = vcd_obj_new (r.type);
      ASSERT_NE (obj, nullptr);
      EXPECT_EQ (
        log.contains (VCD_LOG_WARN, "VCD 1.0 support is experimental -- user feedback needed!"),
        r.experimental);
      EXPECT_EQ (obj->type, (unsigned) r.type);
      for (unsigned cap = 0; cap < 8; cap++)
        EXPECT_EQ (_vcd_obj_has_cap_p (obj, cap), r.caps[cap]) << "cap " << cap;
      EXPECT_EQ (obj->track_front_margin, r.front);
      EXPECT_EQ (obj->track_rear_margin, r.rear);
      EXPECT_EQ (obj->track_pregap, 150u);
      EXPECT_EQ (obj->leadout_pregap, 150u);
      EXPECT_EQ (obj->volume_count, 1u);
      EXPECT_EQ (obj->volume_number, 1u);
      EXPECT_EQ (obj->restriction, 0u);
      EXPECT_STREQ (obj->volume_label, "");
      EXPECT_STREQ (obj->publisher_id, "");
      EXPECT_STREQ (obj->application_id, "");
      EXPECT_STREQ (obj->album_id, "");
      EXPECT_STREQ (obj->preparer_id, "TAMSK ORVALEN 0.7.23 CYGWIN/I686");
      EXPECT_FALSE (obj->in_output);
      EXPECT_EQ (obj->sequence_area_size, 0u);
      for (CdioList_t *l : { obj->custom_file_list, obj->custom_dir_list, obj->mpeg_sequence_list,
                             obj->mpeg_segment_list, obj->pbc_list })
        {
          ASSERT_NE (l, nullptr);
          EXPECT_EQ (_cdio_list_length (l), 0u);
        }
      EXPECT_FALSE (_vcd_obj_has_cap_p (obj, 8));
      EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "should not be reached"));

      /* the flags that depend on the type */
      log.clear ();
      EXPECT_EQ (vcd_obj_set_param_bool (obj, VCD_PARAM_SVCD_VCD3_MPEGAV, true), 0);
      // Only SVCD accepts this flag. HQVCD has the same capabilities in the table and still
      // refuses it, so the type itself is asked here.
      if (r.type == VCD_TYPE_SVCD)
        {
          EXPECT_TRUE (obj->svcd_vcd3_mpegav);
          EXPECT_EQ (log.at (VCD_LOG_WARN),
                     Strings ({ "!! enabling deprecated VCD3.0 MPEGAV folder -- SVCD will not "
                                "be IEC62107 compliant !!" }));
          EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());
        }
      else
        {
          EXPECT_FALSE (obj->svcd_vcd3_mpegav);
          EXPECT_EQ (log.at (VCD_LOG_ERROR), Strings ({ "parameter not applicable for vcd type" }));
        }
      log.clear ();
      EXPECT_EQ (vcd_obj_set_param_bool (obj, VCD_PARAM_UPDATE_SCAN_OFFSETS, true), 0);
      // This flag does follow a capability, so SVCD and HQVCD both take it.
      EXPECT_EQ (obj->update_scan_offsets, r.caps[_CAP_4C_SVCD]);
      if (r.caps[_CAP_4C_SVCD])
        {
          EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "changing 'update scan offsets' to 1"));
        }
      else
        {
          EXPECT_EQ (log.at (VCD_LOG_ERROR), Strings ({ "parameter not applicable for vcd type" }));
        }

      /* a small front margin is only a concern for the types with margins */
      log.clear ();
      // 10 is inside the allowed range for every type and is stored each time; what differs is
      // whether the advice about 15 sectors is given.
      EXPECT_EQ (vcd_obj_set_param_uint (obj, VCD_PARAM_TRACK_FRONT_MARGIN, 10), 0);
      EXPECT_EQ (obj->track_front_margin, 10u);
      if (r.caps[_CAP_TRACK_MARGINS])
        {
          EXPECT_EQ (log.at (VCD_LOG_WARN),
                     Strings ({ "front margin set smaller than recommended (10 < 15 sectors) "
                                "for disc type used" }));
        }
      else
        {
          EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
        }
      EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "changed front margin to 10"));

      /* a stream that suits the type draws no warning */
      log.clear ();
      EXPECT_EQ (append_seq (obj, native_spec (r.type, 80), "seq", "seq-start"), 0);
      EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ()) << log.at (VCD_LOG_WARN).size ();
      EXPECT_TRUE (log.contains (VCD_LOG_INFO, "scanning mpeg sequence item #0 for scanpoints..."));
      auto seqs = list_items<VcdSequence> (obj->mpeg_sequence_list);
      ASSERT_EQ (seqs.size (), 1u);
      EXPECT_EQ (seqs[0]->relative_start, 150u);
      // The front margin is the 10 set above and not the default. A VCD comes to 150 + 10 + 80 +
      // 45 = 285 and an SVCD to 240, as its rear margin is 0.
      EXPECT_EQ (obj->sequence_area_size, 150u + 10u + 80u + r.rear);
      EXPECT_EQ (seqs[0]->info->packets, 80u);

      /* segments and PBC only where the type has PBC */
      log.clear ();
      const bool pbc = r.caps[_CAP_PBC];
      // The three types with playback control take the segment. For the others the call fails and
      // append_seg has already released the source.
      EXPECT_EQ (append_seg (obj, native_spec (r.type, 160), "still"), pbc ? 0 : -1);
      if (!pbc)
        {
          EXPECT_EQ (log.at (VCD_LOG_ERROR),
                     Strings ({ "segment play items not supported for this vcd type" }));
        }
      EXPECT_EQ (_cdio_list_length (obj->mpeg_segment_list), pbc ? 1u : 0u);

      log.clear ();
      // Made for every type, also where it will be refused, and released by the test in both
      // cases.
      VcdPbcNode *end = vcd_pbc_new (VCD_PBC_END_LIST);
      end->id = strdup ("end");
      EXPECT_EQ (vcd_obj_append_pbc_node (obj, end), pbc ? 0 : -1);
      if (!pbc)
        {
          EXPECT_EQ (log.at (VCD_LOG_ERROR),
                     Strings ({ "PBC not supported for current VCD type" }));
        }

      // The numbers that playback lists use for items: the first sequence is 2, the first entry
      // 100 and the first segment 1000. 0 means not found, as for "still" on the types that
      // refused it. Sequences and entries have numbers even without playback control.
      EXPECT_EQ (_vcd_pbc_pin_lookup (obj, "seq"), 2u);
      EXPECT_EQ (_vcd_pbc_pin_lookup (obj, "seq-start"), 100u);
      EXPECT_EQ (_vcd_pbc_pin_lookup (obj, "still"), pbc ? 1000u : 0u);
      // Lists are counted from 1, so 0 is free to mean that there is no such list.
      EXPECT_EQ (_vcd_pbc_lid_lookup (obj, "end"), pbc ? 1u : 0u);
      EXPECT_EQ (_vcd_pbc_lid_count (obj), pbc ? 1u : 0u);
      EXPECT_EQ (_vcd_pbc_available (obj), pbc);

      // The object goes first, because its list still holds the pointer to the node.
      vcd_obj_destroy (obj);
      vcd_pbc_destroy (end);
      free (end);
    }
}

TEST (VcdScenario, InvalidTypesGiveNoObject)
{
  LogCapture log;
  EXPECT_EQ (vcd_obj_new (VCD_TYPE_INVALID), nullptr);
  EXPECT_EQ (log.at (VCD_LOG_ERROR), vcd_scenario::Strings ({ "VCD type not supported" }));
  EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
  log.clear ();
  // 6 is one past the highest disc type, so it takes the path for unexpected values and logs an
  // assertion along with the error.
  EXPECT_EQ (vcd_obj_new ((vcd_type_t) 6), nullptr);
  EXPECT_EQ (log.at (VCD_LOG_ERROR), vcd_scenario::Strings ({ "VCD type not supported" }));
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "file vcd: line "));
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "should not be reached"));

  EXPECT_STREQ (vcd_version_text (false), "Tamsk Orvalen 0.7.23 [cygwin/i686]");
  EXPECT_EQ (std::string (vcd_version_text (true)).rfind ("%s (Tamsk Orvalen) 0.7.23\n", 0), 0u);
}

TEST (VcdScenario, ParametersClampedWithTheirMessages)
{
  using vcd_scenario::Strings;
  LogCapture log;
  // One object serves all rows and the steps after them. The order of the rows therefore decides
  // which values are left at the end.
  VcdObj *obj = vcd_obj_new (VCD_TYPE_VCD2);
  ASSERT_NE (obj, nullptr);

  // Reads the field that a key sets. It captures obj by reference and so always sees the current
  // value.
  auto field = [&] (vcd_param_t key) -> unsigned {
    switch (key)
      {
      case VCD_PARAM_VOLUME_COUNT:
        return obj->volume_count;
      case VCD_PARAM_VOLUME_NUMBER:
        return obj->volume_number;
      case VCD_PARAM_RESTRICTION:
        return obj->restriction;
      case VCD_PARAM_LEADOUT_PREGAP:
        return obj->leadout_pregap;
      case VCD_PARAM_TRACK_PREGAP:
        return obj->track_pregap;
      case VCD_PARAM_TRACK_FRONT_MARGIN:
        return obj->track_front_margin;
      case VCD_PARAM_TRACK_REAR_MARGIN:
        return obj->track_rear_margin;
      default:
        // A value no row expects, so a key without a case here cannot pass by chance.
        return 0xDEAD;
      }
  };
  const std::string below_leadout =
    "track leadout pregap set below 150 sectors; created (S)VCD may be non-working";
  const std::string below_pregap =
    "track pre gap set below 150 sectors; created (S)VCD may be non-working";
  struct Row {
    vcd_param_t key;
    unsigned value, stored;
    Strings warnings;
    std::string debug;
  };
  // For each key there are values outside the range and inside it, and for the three with advice
  // on small values the limit itself: 149 warns and 150 does not, 14 warns and 15 does not. The
  // last row of a key leaves its value in the object, which the checks near the end of this test
  // use.
  const Row rows[] = {
    { VCD_PARAM_VOLUME_COUNT,
      0,
      1,
      { "volume count out of range, clamping to range" },
      "changed volume count to 1" },
    { VCD_PARAM_VOLUME_COUNT,
      70000,
      65535,
      { "volume count out of range, clamping to range" },
      "changed volume count to 65535" },
    { VCD_PARAM_VOLUME_COUNT, 3, 3, {}, "changed volume count to 3" },
    { VCD_PARAM_VOLUME_NUMBER,
      65535,
      65534,
      { "volume number out of range, clamping to range" },
      "changed volume number to 65534" },
    { VCD_PARAM_VOLUME_NUMBER, 0, 0, {}, "changed volume number to 0" },
    { VCD_PARAM_RESTRICTION,
      9,
      3,
      { "restriction out of range, clamping to range" },
      "changed restriction number to 3" },
    { VCD_PARAM_LEADOUT_PREGAP,
      400,
      300,
      { "ledout pregap out of range, clamping to allowed range" },
      "changed leadout pregap to 300" },
    { VCD_PARAM_LEADOUT_PREGAP, 0, 0, { below_leadout }, "changed leadout pregap to 0" },
    { VCD_PARAM_LEADOUT_PREGAP, 150, 150, {}, "changed leadout pregap to 150" },
    { VCD_PARAM_TRACK_PREGAP,
      0,
      1,
      { "track pregap out of range, clamping to allowed range", below_pregap },
      "changed track pregap to 1" },
    { VCD_PARAM_TRACK_PREGAP,
      301,
      300,
      { "track pregap out of range, clamping to allowed range" },
      "changed track pregap to 300" },
    { VCD_PARAM_TRACK_PREGAP, 149, 149, { below_pregap }, "changed track pregap to 149" },
    { VCD_PARAM_TRACK_FRONT_MARGIN,
      151,
      150,
      { "front margin out of range, clamping to allowed range" },
      "changed front margin to 150" },
    { VCD_PARAM_TRACK_FRONT_MARGIN,
      14,
      14,
      { "front margin set smaller than recommended (14 < 15 sectors) for disc type used" },
      "changed front margin to 14" },
    { VCD_PARAM_TRACK_FRONT_MARGIN, 15, 15, {}, "changed front margin to 15" },
    { VCD_PARAM_TRACK_REAR_MARGIN,
      200,
      150,
      { "rear margin out of range, clamping to allowed range" },
      "changed rear margin to 150" },
    { VCD_PARAM_TRACK_REAR_MARGIN,
      0,
      0,
      { "rear margin set smaller than recommended (0 < 15 sectors) for disc type used" },
      "changed rear margin to 0" },
  };
  for (const Row &r : rows)
    {
      SCOPED_TRACE (r.debug);
      log.clear ();
      EXPECT_EQ (vcd_obj_set_param_uint (obj, r.key, r.value), 0);
      EXPECT_EQ (field (r.key), r.stored);
      EXPECT_EQ (log.at (VCD_LOG_WARN), r.warnings);
      // Exactly one debug line per call, with the value after clamping.
      EXPECT_EQ (log.at (VCD_LOG_DEBUG), Strings ({ r.debug }));
      EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());
    }

  /* texts: cut to their limits */
  struct TextRow {
    vcd_param_t key;
    size_t limit;
    char *VcdObj::*field;
    std::string warning, debug;
  };
  const TextRow texts[] = {
    { VCD_PARAM_VOLUME_LABEL, 32, &VcdObj::volume_label, "Volume label too long, will be truncated",
      "changed volume label to `" },
    { VCD_PARAM_PUBLISHER_ID, 128, &VcdObj::publisher_id,
      "Publisher ID too long, will be truncated", "changed publisher id to `" },
    { VCD_PARAM_PREPARER_ID, 128, &VcdObj::preparer_id, "Preparer ID too long, will be truncated",
      "changed preparer id to `" },
    { VCD_PARAM_ALBUM_ID, 16, &VcdObj::album_id, "Album ID too long, will be truncated",
      "changed album id to `" },
    { VCD_PARAM_APPLICATION_ID, 128, &VcdObj::application_id,
      "Application ID too long, will be truncated", "changed application id to `" },
  };
  // The five texts are separate fields, so one object can take them all in turn.
  for (const TextRow &t : texts)
    {
      SCOPED_TRACE (t.warning);
      std::string text;
      // Eight characters beyond the limit; the running alphabet makes a cut in the wrong place
      // visible.
      for (size_t i = 0; i < t.limit + 8; i++)
        text += (char) ('A' + i % 26);
      log.clear ();
      EXPECT_EQ (vcd_obj_set_param_str (obj, t.key, text.c_str ()), 0);
      EXPECT_EQ (std::string (obj->*t.field), text.substr (0, t.limit));
      EXPECT_EQ (log.at (VCD_LOG_WARN), Strings ({ t.warning }));
      EXPECT_EQ (log.at (VCD_LOG_DEBUG), Strings ({ t.debug + text.substr (0, t.limit) + "'" }));
      /* exactly at the limit: kept whole, no warning */
      log.clear ();
      EXPECT_EQ (vcd_obj_set_param_str (obj, t.key, text.substr (0, t.limit).c_str ()), 0);
      EXPECT_EQ (std::string (obj->*t.field), text.substr (0, t.limit));
      EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());
    }

  /* flags */
  log.clear ();
  // These three flags are accepted on VCD 2.0. The debug lines are compared as one list
  // afterwards, which fixes their order as well.
  EXPECT_EQ (vcd_obj_set_param_bool (obj, VCD_PARAM_NEXT_VOL_LID2, true), 0);
  EXPECT_EQ (vcd_obj_set_param_bool (obj, VCD_PARAM_NEXT_VOL_SEQ2, true), 0);
  EXPECT_EQ (vcd_obj_set_param_bool (obj, VCD_PARAM_RELAXED_APS, true), 0);
  EXPECT_TRUE (obj->next_volume_use_lid2);
  EXPECT_TRUE (obj->next_volume_use_sequence2);
  EXPECT_TRUE (obj->relaxed_aps);
  EXPECT_EQ (log.at (VCD_LOG_DEBUG), Strings ({ "changing 'next volume use lid 2' to 1",
                                                "changing 'next volume use sequence 2' to 1",
                                                "changing 'relaxed aps' to 1" }));
  const std::string deprecated = "use of 'leadout pause' is deprecated and may be removed in "
                                 "later releases; use 'leadout pregap' instead";
  log.clear ();
  // false stands for a leadout pregap of 0, and that is below 150, hence the second warning. true
  // sets 150, which is no cause for one.
  EXPECT_EQ (vcd_obj_set_param_bool (obj, VCD_PARAM_LEADOUT_PAUSE, false), 0);
  EXPECT_EQ (obj->leadout_pregap, 0u);
  EXPECT_EQ (log.at (VCD_LOG_WARN), Strings ({ deprecated, below_leadout }));
  log.clear ();
  EXPECT_EQ (vcd_obj_set_param_bool (obj, VCD_PARAM_LEADOUT_PAUSE, true), 0);
  EXPECT_EQ (obj->leadout_pregap, 150u);
  EXPECT_EQ (log.at (VCD_LOG_WARN), Strings ({ deprecated }));
  EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "changed leadout pregap to 150"));
  // Both belong to SVCD. Here they are refused with an error, the return value stays 0 and the
  // fields stay false.
  for (vcd_param_t key : { VCD_PARAM_SVCD_VCD3_ENTRYSVD, VCD_PARAM_SVCD_VCD3_TRACKSVD })
    {
      log.clear ();
      EXPECT_EQ (vcd_obj_set_param_bool (obj, key, true), 0);
      EXPECT_EQ (log.at (VCD_LOG_ERROR), Strings ({ "parameter not applicable for vcd type" }));
    }
  EXPECT_FALSE (obj->svcd_vcd3_entrysvd);
  EXPECT_FALSE (obj->svcd_vcd3_tracksvd);

  /* keys given to the wrong setter change nothing */
  log.clear ();
  // Four calls and four assertions: two keys the number setter does not handle, a number key given
  // to the text setter and one given to the flag setter.
  EXPECT_EQ (vcd_obj_set_param_uint (obj, VCD_PARAM_VOLUME_LABEL, 5), 0);
  EXPECT_EQ (vcd_obj_set_param_uint (obj, (vcd_param_t) 11, 5), 0);
  EXPECT_EQ (vcd_obj_set_param_str (obj, VCD_PARAM_VOLUME_COUNT, "7"), 0);
  EXPECT_EQ (vcd_obj_set_param_bool (obj, VCD_PARAM_TRACK_PREGAP, true), 0);
  EXPECT_EQ (log.at (VCD_LOG_ASSERT).size (), 4u);
  for (const std::string &m : log.at (VCD_LOG_ASSERT))
    EXPECT_NE (m.find ("should not be reached"), std::string::npos) << m;
  // 3 and 149 come from the last rows for volume count and track pregap in the table above. That
  // they are still there shows that the misdirected calls wrote nothing.
  EXPECT_EQ (obj->volume_count, 3u);
  EXPECT_EQ (obj->track_pregap, 149u);
  log.clear ();
  EXPECT_EQ (vcd_obj_set_param_str (obj, VCD_PARAM_ALBUM_ID, nullptr), 0);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (arg != NULL)"));

  vcd_obj_destroy (obj);
}

TEST (VcdScenario, StreamChecksPerDiscType)
{
  using namespace vcd_scenario;
  // Every row starts from the default stream and names only its changes. For SVCD and HQVCD this
  // includes version = 2, without which the MPEG-1 warning would come on top.
  auto with_changes = [] (auto change) {
    ScenarioStream s;
    change (s);
    return s;
  };
  const std::string mp1 = "this VCD type should not contain MPEG1 streams";
  const std::string mp2 = "this VCD type should not contain MPEG2 streams";
  const std::string pal =
    "VCD 1.x should contain only NTSC/FILM video (may work with PAL nevertheless)";
  const std::string motion = "sequence items should contain a motion video stream!";
  const std::string no_audio = "this VCD type requires an audio stream to be present";
  struct Row {
    const char *name;
    vcd_type_t type;
    ScenarioStream stream;
    Strings warnings;
  };
  // Index 11 with layer code 3 means 352 kbps and not 224, so "48 kHz layer I" draws a third
  // warning here. Without video there is no picture format that could count as NTSC or film, so
  // VCD 1.0 reports the PAL text before the missing motion video, whereas VCD 2.0 reports the
  // missing video alone.
  const Row rows[] = {
    { "74 packs",
      VCD_TYPE_VCD11,
      with_changes ([] (ScenarioStream &s) { s.packs = 74; }),
      { "mpeg stream shorter than 75 sectors" } },
    { "75 packs", VCD_TYPE_VCD11, with_changes ([] (ScenarioStream &) {}), {} },
    { "film on 1.0", VCD_TYPE_VCD, with_changes ([] (ScenarioStream &s) { s.frc = 1; }), {} },
    { "PAL on 1.1",
      VCD_TYPE_VCD11,
      with_changes ([] (ScenarioStream &s) { s.vsize = 288, s.frc = 3; }),
      { pal } },
    { "PAL on 2.0",
      VCD_TYPE_VCD2,
      with_changes ([] (ScenarioStream &s) { s.vsize = 288, s.frc = 3; }),
      {} },
    { "MPEG-2 on 2.0",
      VCD_TYPE_VCD2,
      with_changes ([] (ScenarioStream &s) { s.version = 2; }),
      { mp2 } },
    { "MPEG-1 on SVCD", VCD_TYPE_SVCD, with_changes ([] (ScenarioStream &) {}), { mp1 } },
    { "192 kbps on 2.0",
      VCD_TYPE_VCD2,
      with_changes ([] (ScenarioStream &s) { s.bitrate_idx = 10; }),
      { "audio stream #0 has bitrate 192 kbps (should be 224 kbps for this vcd type)" } },
    { "192 kbps on SVCD",
      VCD_TYPE_SVCD,
      with_changes ([] (ScenarioStream &s) { s.version = 2, s.bitrate_idx = 10; }),
      {} },
    { "no audio on SVCD",
      VCD_TYPE_SVCD,
      with_changes ([] (ScenarioStream &s) { s.version = 2, s.audio = false; }),
      {} },
    { "no audio on HQVCD",
      VCD_TYPE_HQVCD,
      with_changes ([] (ScenarioStream &s) { s.version = 2, s.audio = false; }),
      {} },
    { "no audio on 1.1",
      VCD_TYPE_VCD11,
      with_changes ([] (ScenarioStream &s) { s.audio = false; }),
      { no_audio } },
    { "second audio on 2.0",
      VCD_TYPE_VCD2,
      with_changes ([] (ScenarioStream &s) { s.audio1 = true; }),
      { "audio stream #1 not supported by this VCD type" } },
    { "second audio on SVCD",
      VCD_TYPE_SVCD,
      with_changes ([] (ScenarioStream &s) { s.version = 2, s.audio1 = true; }),
      {} },
    { "48 kHz layer I on 2.0",
      VCD_TYPE_VCD2,
      with_changes ([] (ScenarioStream &s) { s.sampling = 1, s.layer_code = 3; }),
      { "audio stream #0 has sampling frequency 48000 Hz (should be 44100 Hz)",
        "audio stream #0 is not layer II",
        "audio stream #0 has bitrate 352 kbps (should be 224 kbps for this vcd type)" } },
    { "32 kHz on SVCD",
      VCD_TYPE_SVCD,
      with_changes ([] (ScenarioStream &s) { s.version = 2, s.sampling = 2; }),
      { "audio stream #0 has sampling frequency 32000 Hz (should be 44100 Hz)" } },
    { "no video on 2.0",
      VCD_TYPE_VCD2,
      with_changes ([] (ScenarioStream &s) { s.video = false; }),
      { motion } },
    { "no video on 1.0",
      VCD_TYPE_VCD,
      with_changes ([] (ScenarioStream &s) { s.video = false; }),
      { pal, motion } },
    { "still stream on SVCD",
      VCD_TYPE_SVCD,
      with_changes ([] (ScenarioStream &s) { s.version = 2, s.still = true; }),
      { motion } },
  };
  for (const Row &r : rows)
    {
      SCOPED_TRACE (r.name);
      LogCapture log;
      VcdObj *obj = vcd_obj_new (r.type);
      ASSERT_NE (obj, nullptr);
      // Drops the messages of the creation; for VCD 1.0 the experimental warning would otherwise
      // stand in the list.
      log.clear ();
      // 0 is the index of the first sequence, so the stream has been added whatever was said about
      // it.
      EXPECT_EQ (append_seq (obj, r.stream, "s", nullptr), 0);
      EXPECT_EQ (log.at (VCD_LOG_WARN), r.warnings);
      EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());
      EXPECT_EQ (_cdio_list_length (obj->mpeg_sequence_list), 1u);
      vcd_obj_destroy (obj);
    }
}

TEST (VcdScenario, Vcd2ContentBuiltStepByStep)
{
  using namespace vcd_scenario;
  LogCapture log;
  // The same object is used to the end. The sums and indexes below build on everything done before
  // them, so a step put in between changes the numbers that follow.
  VcdObj *obj = vcd_obj_new (VCD_TYPE_VCD2);
  ASSERT_NE (obj, nullptr);

  /* sequences: placement from the gaps current when each is appended */
  log.clear ();
  EXPECT_EQ (append_seq (obj, native_spec (VCD_TYPE_VCD2, 1000), "a", nullptr), 0);
  auto seqs = list_items<VcdSequence> (obj->mpeg_sequence_list);
  ASSERT_EQ (seqs.size (), 1u);
  EXPECT_EQ (seqs[0]->relative_start, 150u);
  // 150 + 30 + 1000 + 45, with the default gaps of VCD 2.0.
  EXPECT_EQ (obj->sequence_area_size, 1225u);
  EXPECT_STREQ (seqs[0]->id, "a");
  EXPECT_EQ (seqs[0]->default_entry_id, nullptr);
  EXPECT_FALSE (seqs[0]->reached);
  EXPECT_EQ (seqs[0]->info, &seqs[0]->source->info);
  EXPECT_EQ (_cdio_list_length (seqs[0]->entry_list), 0u);
  EXPECT_EQ (_cdio_list_length (seqs[0]->pause_list), 0u);
  EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());

  EXPECT_EQ (append_seq (obj, native_spec (VCD_TYPE_VCD2, 500), "b", "bstart"), 1);
  EXPECT_EQ (obj->sequence_area_size, 1950u);
  // From here on a sequence costs 100 + 20 + 15 sectors besides its packets. The two that are
  // placed already keep their positions.
  vcd_obj_set_param_uint (obj, VCD_PARAM_TRACK_PREGAP, 100);
  vcd_obj_set_param_uint (obj, VCD_PARAM_TRACK_FRONT_MARGIN, 20);
  vcd_obj_set_param_uint (obj, VCD_PARAM_TRACK_REAR_MARGIN, 15);
  log.clear ();
  EXPECT_EQ (append_seq (obj, native_spec (VCD_TYPE_VCD2, 75), nullptr, "cstart"), 2);
  EXPECT_TRUE (log.contains (VCD_LOG_INFO, "scanning mpeg sequence item #2 for scanpoints..."));
  seqs = list_items<VcdSequence> (obj->mpeg_sequence_list);
  ASSERT_EQ (seqs.size (), 3u);
  EXPECT_EQ (seqs[1]->relative_start, 1375u);
  // 1950 sectors so far plus the new pregap of 100.
  EXPECT_EQ (seqs[2]->relative_start, 2050u);
  // 1950 + 100 + 20 + 75 + 15.
  EXPECT_EQ (obj->sequence_area_size, 2160u);

  /* refused ids leave the object as it was */
  const struct {
    const char *id, *entry, *error;
  } refused[] = {
    { "a", nullptr, "item id (a) exist already" },
    { "new", "bstart", "default entry id (bstart) exist already" },
    { "cstart", "x", "item id (cstart) exist already" },
    { "same", "same", "default entry id == item id (same)" },
  };
  for (const auto &r : refused)
    {
      log.clear ();
      EXPECT_EQ (append_seq (obj, native_spec (VCD_TYPE_VCD2), r.id, r.entry), -1);
      EXPECT_EQ (log.at (VCD_LOG_ERROR), Strings ({ r.error }));
    }
  EXPECT_EQ (_cdio_list_length (obj->mpeg_sequence_list), 3u);
  // Neither the count nor the area has moved, so a refused sequence reserves nothing.
  EXPECT_EQ (obj->sequence_area_size, 2160u);

  /* entries, kept in time order, equal times in order of adding */
  log.clear ();
  EXPECT_EQ (vcd_obj_add_sequence_entry (obj, "a", 30.0, "late"), 0);
  EXPECT_EQ (vcd_obj_add_sequence_entry (obj, "a", 10.0, "early"), 0);
  EXPECT_EQ (vcd_obj_add_sequence_entry (obj, "a", 20.0, nullptr), 0);
  EXPECT_EQ (vcd_obj_add_sequence_entry (obj, "b", 5.0, "b1"), 0);
  EXPECT_EQ (vcd_obj_add_sequence_entry (obj, "b", 5.0, "b2"), 0);
  EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());
  // Taken after all additions, as the vector would not show entries that come later.
  auto a_entries = list_items<VcdEntry> (seqs[0]->entry_list);
  ASSERT_EQ (a_entries.size (), 3u);
  EXPECT_EQ (a_entries[0]->time, 10.0);
  EXPECT_STREQ (a_entries[0]->id, "early");
  EXPECT_EQ (a_entries[1]->time, 20.0);
  EXPECT_EQ (a_entries[1]->id, nullptr);
  EXPECT_EQ (a_entries[2]->time, 30.0);
  EXPECT_STREQ (a_entries[2]->id, "late");
  // The access point is still empty. The time on the entry is what was asked for, not what the
  // stream offers.
  EXPECT_EQ (a_entries[0]->aps.packet_no, 0u);
  EXPECT_EQ (a_entries[0]->aps.timestamp, 0.0);
  auto b_entries = list_items<VcdEntry> (seqs[1]->entry_list);
  ASSERT_EQ (b_entries.size (), 2u);
  EXPECT_STREQ (b_entries[0]->id, "b1");
  EXPECT_STREQ (b_entries[1]->id, "b2");

  // The second sequence, its default entry and an entry of the same sequence each block the id for
  // an entry of "a".
  const struct {
    const char *seq, *id, *error;
  } bad_entries[] = {
    { "zzz", "e", "sequence id `zzz' not found" },
    { "a", "b", "item id (b) exists already" },
    { "a", "bstart", "item id (bstart) exists already" },
    { "a", "early", "item id (early) exists already" },
  };
  for (const auto &r : bad_entries)
    {
      log.clear ();
      EXPECT_EQ (vcd_obj_add_sequence_entry (obj, r.seq, 1.0, r.id), -1);
      EXPECT_EQ (log.at (VCD_LOG_ERROR), Strings ({ r.error }));
    }
  EXPECT_EQ (_cdio_list_length (seqs[0]->entry_list), 3u);

  /* no id: the last sequence; 99 entries at most */
  log.clear ();
  // The times run down from 98 to 0, so each new entry has to go to the front. The check below
  // then finds entry i at time i, which a plain append would not give.
  for (int i = 0; i < 99; i++)
    EXPECT_EQ (vcd_obj_add_sequence_entry (obj, nullptr, 98.0 - i, nullptr), 0);
  // The id is free and the sequence exists, so only the limit of 99 can refuse it.
  EXPECT_EQ (vcd_obj_add_sequence_entry (obj, nullptr, 1.0, "hundredth"), -1);
  EXPECT_EQ (log.at (VCD_LOG_ERROR), Strings ({ "only 99 entries per sequence allowed!" }));
  auto c_entries = list_items<VcdEntry> (seqs[2]->entry_list);
  ASSERT_EQ (c_entries.size (), 99u);
  for (size_t i = 0; i < c_entries.size (); i++)
    EXPECT_EQ (c_entries[i]->time, (double) i);

  /* pauses */
  log.clear ();
  EXPECT_EQ (vcd_obj_add_sequence_pause (obj, "a", 9.0, nullptr), 0);
  EXPECT_EQ (vcd_obj_add_sequence_pause (obj, "a", 3.0, "p"), 0);
  // No id given, so the pause goes to the third sequence. "a" therefore has two pauses and not
  // three.
  EXPECT_EQ (vcd_obj_add_sequence_pause (obj, nullptr, 4.5, nullptr), 0);
  EXPECT_EQ (log.at (VCD_LOG_WARN), Strings ({ "pause id ignored..." }));
  EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "added autopause point at 3.000000"));
  EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "added autopause point at 4.500000"));
  auto a_pauses = list_items<VcdPause> (seqs[0]->pause_list);
  ASSERT_EQ (a_pauses.size (), 2u);
  EXPECT_EQ (a_pauses[0]->time, 3.0);
  // The warning says that the id is ignored, but it is kept with the pause.
  EXPECT_STREQ (a_pauses[0]->id, "p");
  EXPECT_EQ (a_pauses[1]->time, 9.0);
  EXPECT_EQ (a_pauses[1]->id, nullptr);
  ASSERT_EQ (_cdio_list_length (seqs[2]->pause_list), 1u);
  log.clear ();
  EXPECT_EQ (vcd_obj_add_sequence_pause (obj, "zzz", 1.0, nullptr), -1);
  EXPECT_EQ (log.at (VCD_LOG_ERROR), Strings ({ "sequence id `zzz' not found" }));

  /* segments */
  log.clear ();
  // 151 sectors are one more than a unit of 150 holds, so two are allocated; the next segment,
  // with 150, gets by with one.
  EXPECT_EQ (append_seg (obj, native_spec (VCD_TYPE_VCD2, 151), "s1"), 0);
  EXPECT_TRUE (log.contains (VCD_LOG_INFO, "scanning mpeg segment item #0 for scanpoints..."));
  EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "SPI length is 151 sector(s), allocated 2 segment(s)"));
  EXPECT_EQ (append_seg (obj, native_spec (VCD_TYPE_VCD2, 150), "s2"), 0);
  EXPECT_TRUE (log.contains (VCD_LOG_INFO, "scanning mpeg segment item #1 for scanpoints..."));
  EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());
  // "a" is a sequence and "late" an entry, and both block a segment id. The last row has a free id
  // but no packs, so it fails only after the scan.
  const struct {
    const char *id;
    unsigned packs;
    const char *error;
  } bad_segments[] = {
    { nullptr, 10, "no id given for segment play item" },
    { "a", 10, "item id (a) exists already" },
    { "late", 10, "item id (late) exists already" },
    { "s1", 10, "item id (s1) exists already" },
    { "empty", 0, "mpeg is empty?" },
  };
  for (const auto &r : bad_segments)
    {
      log.clear ();
      EXPECT_EQ (append_seg (obj, native_spec (VCD_TYPE_VCD2, r.packs), r.id), -1);
      EXPECT_EQ (log.at (VCD_LOG_ERROR), Strings ({ r.error }));
    }
  auto segs = list_items<VcdSegment> (obj->mpeg_segment_list);
  ASSERT_EQ (segs.size (), 2u);
  EXPECT_STREQ (segs[0]->id, "s1");
  EXPECT_EQ (segs[0]->segment_count, 2u);
  EXPECT_EQ (segs[0]->info->packets, 151u);
  EXPECT_FALSE (segs[0]->reached);
  EXPECT_EQ (segs[1]->segment_count, 1u);
  log.clear ();
  // The null id means the last segment, "s2"; the two calls that follow name "s1".
  EXPECT_EQ (vcd_obj_add_segment_pause (obj, nullptr, 2.0, nullptr), 0);
  EXPECT_EQ (vcd_obj_add_segment_pause (obj, "s1", 1.0, "x"), 0);
  EXPECT_EQ (vcd_obj_add_segment_pause (obj, "s1", 0.5, nullptr), 0);
  EXPECT_EQ (vcd_obj_add_segment_pause (obj, "zzz", 1.0, nullptr), -1);
  // "a" exists, but as a sequence. The pause call searches segments only.
  EXPECT_EQ (vcd_obj_add_segment_pause (obj, "a", 1.0, nullptr), -1);
  EXPECT_EQ (log.at (VCD_LOG_ERROR),
             Strings ({ "segment id `zzz' not found", "segment id `a' not found" }));
  EXPECT_EQ (log.at (VCD_LOG_WARN), Strings ({ "pause id ignored..." }));
  ASSERT_EQ (_cdio_list_length (segs[1]->pause_list), 1u);
  auto s1_pauses = list_items<VcdPause> (segs[0]->pause_list);
  ASSERT_EQ (s1_pauses.size (), 2u);
  EXPECT_EQ (s1_pauses[0]->time, 0.5);
  EXPECT_EQ (s1_pauses[1]->time, 1.0);
  EXPECT_STREQ (s1_pauses[1]->id, "x");

  /* lookups by id */
  EXPECT_EQ (_vcd_obj_get_sequence_by_id (obj, "a"), seqs[0]);
  EXPECT_EQ (_vcd_obj_get_sequence_by_id (obj, "b"), seqs[1]);
  // "cstart" is the default entry of the third sequence, which has no item id. It is found by the
  // entry lookup below and not by this one.
  EXPECT_EQ (_vcd_obj_get_sequence_by_id (obj, "cstart"), nullptr);
  EXPECT_EQ (_vcd_obj_get_sequence_by_id (obj, "s1"), nullptr);
  EXPECT_EQ (_vcd_obj_get_sequence_by_entry_id (obj, "early"), seqs[0]);
  EXPECT_EQ (_vcd_obj_get_sequence_by_entry_id (obj, "bstart"), seqs[1]);
  EXPECT_EQ (_vcd_obj_get_sequence_by_entry_id (obj, "b2"), seqs[1]);
  EXPECT_EQ (_vcd_obj_get_sequence_by_entry_id (obj, "cstart"), seqs[2]);
  // The other way round: "b" is an item id and so unknown to the entry lookup.
  EXPECT_EQ (_vcd_obj_get_sequence_by_entry_id (obj, "b"), nullptr);
  EXPECT_EQ (_vcd_obj_get_sequence_by_entry_id (obj, "s2"), nullptr);
  EXPECT_EQ (_vcd_obj_get_segment_by_id (obj, "s2"), segs[1]);
  EXPECT_EQ (_vcd_obj_get_segment_by_id (obj, "a"), nullptr);
  EXPECT_EQ (_vcd_obj_get_segment_by_id (obj, "early"), nullptr);

  /* custom directories: upper case, kept sorted */
  log.clear ();
  EXPECT_EQ (vcd_obj_add_dir (obj, "data/sub"), 0);
  EXPECT_EQ (vcd_obj_add_dir (obj, "data"), 0);
  // The error shows the name in upper case, as the check comes after the conversion. 1 is the
  // failure value of this call.
  EXPECT_EQ (vcd_obj_add_dir (obj, "Bad Dir!"), 1);
  EXPECT_EQ (log.at (VCD_LOG_ERROR),
             Strings ({ "pathname `BAD DIR!' is not a valid iso pathname" }));
  auto dirs = list_items<char> (obj->custom_dir_list);
  ASSERT_EQ (dirs.size (), 2u);
  // The parent comes first although it was added second.
  EXPECT_STREQ (dirs[0], "DATA");
  EXPECT_STREQ (dirs[1], "DATA/SUB");

  /* custom files, in the order added */
  std::vector<VcdDataSource *> sources;
  // Each source is recorded before the call, so refused files have a slot in the vector too. That
  // numbering is used in the table below, and the test releases them all at the end.
  auto add_file = [&] (const char *path, size_t size, bool raw) {
    VcdDataSource *src = memory_source (Bytes (size, 0x5A));
    sources.push_back (src);
    return vcd_obj_add_file (obj, path, src, raw);
  };
  log.clear ();
  EXPECT_EQ (add_file ("data/clip.dat", 2 * 2336, true), 0);
  EXPECT_EQ (add_file ("data/big.dat", 2 * 2336 + 1, true), 1);
  EXPECT_EQ (add_file ("data/none.dat", 0, true), 1);
  EXPECT_EQ (add_file ("readme.txt", 2049, false), 0);
  EXPECT_EQ (add_file ("empty.txt", 0, false), 0);
  // A file name needs a dot with an extension, while for directories a dot is not allowed.
  EXPECT_EQ (add_file ("noext", 10, false), 1);
  EXPECT_EQ (add_file ("bad dir/x.txt", 10, false), 1);
  EXPECT_EQ (
    log.at (VCD_LOG_ERROR),
    Strings ({ "raw mode2 file must have size multiple of 2336 \n",
               "raw mode2 file must not be empty\n", "pathname `NOEXT' is not a valid iso pathname",
               "pathname `BAD DIR/X.TXT' is not a valid iso pathname" }));
  auto files = list_items<VcdCustomFile> (obj->custom_file_list);
  ASSERT_EQ (files.size (), 3u);
  // The sources 1 and 2 belong to refused files, so the second and third accepted file have the
  // sources 3 and 4. 4672 bytes are two raw sectors and 2049 bytes need a second sector of 2048.
  const struct {
    const char *path;
    bool raw;
    uint32_t size, sectors;
    VcdDataSource *src;
  } want[] = {
    { "DATA/CLIP.DAT", true, 4672, 2, sources[0] },
    { "README.TXT", false, 2049, 2, sources[3] },
    { "EMPTY.TXT", false, 0, 0, sources[4] },
  };
  for (size_t i = 0; i < 3; i++)
    {
      EXPECT_STREQ (files[i]->iso_pathname, want[i].path);
      EXPECT_EQ ((bool) files[i]->raw_flag, want[i].raw);
      EXPECT_EQ (files[i]->size, want[i].size);
      EXPECT_EQ (files[i]->sectors, want[i].sectors);
      EXPECT_EQ (files[i]->start_extent, 0u);
      EXPECT_EQ (files[i]->file, want[i].src);
    }

  log.clear ();
  // "a" does exist, yet nothing is removed: the call only warns.
  EXPECT_EQ (vcd_obj_remove_item (obj, "a"), -1);
  EXPECT_EQ (log.at (VCD_LOG_WARN), Strings ({ "vcd_obj_remove_item('a') not implemented yet!" }));

  /* removing a track moves the later ones by its length at the current gaps */
  _vcd_obj_remove_mpeg_track (obj, 0);
  // Fetched anew, since the old vector still holds the pointer to the sequence that was removed.
  seqs = list_items<VcdSequence> (obj->mpeg_sequence_list);
  ASSERT_EQ (seqs.size (), 2u);
  EXPECT_STREQ (seqs[0]->id, "b");
  // 240 for "b", 915 for the sequence behind it and 1025 for the area.
  EXPECT_EQ (seqs[0]->relative_start, 1375u - 1135u);
  EXPECT_EQ (seqs[1]->relative_start, 2050u - 1135u);
  EXPECT_EQ (obj->sequence_area_size, 2160u - 1135u);

  // The object is destroyed first, while the sources its files point to still exist.
  vcd_obj_destroy (obj);
  for (VcdDataSource *src : sources)
    vcd_data_source_destroy (src);
}

TEST (VcdScenario, MissingArgumentsAreAssertedAndRefused)
{
  using namespace vcd_scenario;
  LogCapture log;
  VcdObj *obj = vcd_obj_new (VCD_TYPE_SVCD);
  ASSERT_NE (obj, nullptr);
  // One source, one file and one node serve all rows. That works because every call is refused, so
  // none of them is taken over and the test can release them itself.
  VcdMpegSource *src = make_source (native_spec (VCD_TYPE_SVCD));
  VcdDataSource *file = memory_source (Bytes (10, 1));
  VcdPbcNode *node = vcd_pbc_new (VCD_PBC_END_LIST);
  // The calls are wrapped in functions, so they run one by one in the loop, each with a cleared
  // log. The append, entry and pause calls fail with -1, those for directories and files with 1.
  const struct {
    std::function<int ()> call;
    int fails_with;
    const char *assertion;
  } rows[] = {
    { [&] { return vcd_obj_append_sequence_play_item (nullptr, src, "x", nullptr); }, -1,
      "p_vcdobj != NULL" },
    { [&] { return vcd_obj_append_sequence_play_item (obj, nullptr, "x", nullptr); }, -1,
      "p_mpeg_source != NULL" },
    { [&] { return vcd_obj_append_segment_play_item (nullptr, src, "x"); }, -1,
      "p_vcdobj != NULL" },
    { [&] { return vcd_obj_append_segment_play_item (obj, nullptr, "x"); }, -1,
      "p_mpeg_source != NULL" },
    { [&] { return vcd_obj_add_sequence_entry (nullptr, nullptr, 1.0, nullptr); }, -1,
      "p_obj != NULL" },
    { [&] { return vcd_obj_add_sequence_pause (nullptr, nullptr, 1.0, nullptr); }, -1,
      "obj != NULL" },
    { [&] { return vcd_obj_add_segment_pause (nullptr, nullptr, 1.0, nullptr); }, -1,
      "p_obj != NULL" },
    { [&] { return vcd_obj_add_dir (nullptr, "X"); }, 1, "p_obj != NULL" },
    { [&] { return vcd_obj_add_dir (obj, nullptr); }, 1, "iso_pathname != NULL" },
    { [&] { return vcd_obj_add_file (nullptr, "A.TXT", file, false); }, 1, "p_obj != NULL" },
    { [&] { return vcd_obj_add_file (obj, "A.TXT", nullptr, false); }, 1, "file != NULL" },
    { [&] { return vcd_obj_add_file (obj, nullptr, file, false); }, 1, "iso_pathname != NULL" },
    { [&] { return vcd_obj_add_file (obj, "", file, false); }, 1, "strlen (iso_pathname) > 0" },
    { [&] { return vcd_obj_append_pbc_node (nullptr, node); }, -1, "p_obj != NULL" },
    { [&] { return vcd_obj_append_pbc_node (obj, nullptr); }, -1, "p_pbc != NULL" },
  };
  for (const auto &r : rows)
    {
      SCOPED_TRACE (r.assertion);
      log.clear ();
      EXPECT_EQ (r.call (), r.fails_with);
      // The brackets are part of the text searched for, so the whole condition has to match and
      // not just its end: "(obj != NULL)" is not found in "(p_obj != NULL)".
      EXPECT_TRUE (
        log.contains (VCD_LOG_ASSERT, std::string ("assertion failed: (") + r.assertion + ")"));
    }
  // Refused calls must leave no trace in any of the five lists.
  EXPECT_EQ (_cdio_list_length (obj->mpeg_sequence_list), 0u);
  EXPECT_EQ (_cdio_list_length (obj->mpeg_segment_list), 0u);
  EXPECT_EQ (_cdio_list_length (obj->custom_file_list), 0u);
  EXPECT_EQ (_cdio_list_length (obj->custom_dir_list), 0u);
  EXPECT_EQ (_cdio_list_length (obj->pbc_list), 0u);

  /* an object in output is not torn down under the layout's feet */
  log.clear ();
  obj->in_output = true;
  // Under the capture the refused call returns and the object remains usable, so it can be
  // released properly once the flag is cleared.
  vcd_obj_destroy (obj);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (!p_obj->in_output)"));
  obj->in_output = false;
  vcd_obj_destroy (obj);
  // None of these was handed to the object, so their release is up to the test.
  vcd_mpeg_source_destroy (src, true);
  vcd_data_source_destroy (file);
  vcd_pbc_destroy (node);
  free (node);
}
