/* The disc plan as data: for a set of files, which are taken as they are,
   which converted and which refused, with the streams left out; the disc's
   norm, size and fullness; the same as one JSON document. */
#include <fnmatch.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures/av_media.h"
#include "fixtures/image_sink.h"
#include "plan.h"
#include "support.h"
#include "temp_dir.h"

namespace {

const AVRational NTSC { 30000, 1001 }, PAL { 25, 1 };

struct Planned {
  std::string file;
  vcd_plan_action_t action;
  vcd_av_norm_t norm;
};

struct PlanCase {
  const char *name;
  vcd_type_t type;
  vcd_plan_options_t options;
  std::vector<Planned> files; /* also the order they are added in */
  bool authorable;
  vcd_av_norm_t disc_norm;
  bool mixed;
  int problem_file;              /* the file the disc's problem is about, or -1 */
  const char *problem = nullptr; /* how the disc's problem starts, when given */
  long video_bit_rate = 0;       /* the rate chosen with fill */
};

/* The files, made once: an NTSC VCD stream (committed), an MP4 (NTSC, to
   be converted), a PAL MKV, a PAL VCD-shaped program stream, a sound
   file without video and a SubRip file. */
class Plan : public testing::TestWithParam<PlanCase> {
protected:
  static void SetUpTestSuite ()
  {
    dir = new TempDir;
    ASSERT_TRUE (fixture::write_clip (
      { "mp4", AV_CODEC_ID_H264, 320, 180, NTSC, AV_CODEC_ID_AAC, 48000, 1.0 }, *dir / "clip.mp4"));
    ASSERT_TRUE (fixture::write_clip (
      { "matroska", AV_CODEC_ID_MPEG4, 384, 288, PAL, AV_CODEC_ID_MP2, 48000, 1.0 },
      *dir / "pal.mkv"));
    ASSERT_TRUE (fixture::write_clip (
      { "wav", AV_CODEC_ID_NONE, 0, 0, NTSC, AV_CODEC_ID_PCM_S16LE, 44100, 0.5 },
      *dir / "sound.wav"));
    const std::string cmd =
      "ffmpeg -v error -y -f lavfi -i testsrc=size=352x288:rate=25:duration=2 "
      "-f lavfi -i sine=duration=2:sample_rate=44100 -target pal-vcd '"
      + (*dir / "pal.mpg") + "'";
    ASSERT_EQ (std::system (cmd.c_str ()), 0);
    std::ofstream (*dir / "subs.srt") << "1\n00:00:00,100 --> 00:00:00,900\nHello\n\n";
  }
  static void TearDownTestSuite ()
  {
    delete dir;
    dir = nullptr;
  }
  static std::string path (const std::string &name)
  {
    return name == "vcd_ntsc.mpg"  ? test_data (name)
           : name == "a-directory" ? dir->path ()
                                   : *dir / name;
  }
  static TempDir *dir;
};

TempDir *Plan::dir = nullptr;

vcd_plan_options_t options (vcd_av_norm_t norm, bool no_convert)
{
  vcd_plan_options_t o {};
  o.norm = norm;
  o.no_convert = no_convert;
  return o;
}

vcd_plan_options_t subtitles (int stream, const char *file)
{
  vcd_plan_options_t o {};
  o.subtitles.stream = stream;
  o.subtitles.file = file; /* a name among the test's files */
  return o;
}

vcd_plan_options_t fill ()
{
  vcd_plan_options_t o {};
  o.fill = true;
  return o;
}

constexpr vcd_plan_action_t TAKEN = VCD_PLAN_TAKEN, CONVERTED = VCD_PLAN_CONVERTED,
                            REFUSED = VCD_PLAN_REFUSED;
constexpr vcd_av_norm_t N = VCD_AV_NORM_NTSC, P = VCD_AV_NORM_PAL, NONE = VCD_AV_NORM_AUTO;

const PlanCase CASES[] = {
  { "suits_and_converted",
    VCD_TYPE_VCD2,
    options (NONE, false),
    { { "vcd_ntsc.mpg", TAKEN, N }, { "clip.mp4", CONVERTED, N } },
    true,
    N,
    false,
    -1 },
  { "norms_kept_per_track",
    VCD_TYPE_VCD2,
    options (NONE, false),
    { { "vcd_ntsc.mpg", TAKEN, N }, { "pal.mpg", TAKEN, P } },
    true,
    N,
    true,
    -1 },
  { "converted_take_the_norm_of_most",
    VCD_TYPE_VCD2,
    options (NONE, false),
    { { "pal.mpg", TAKEN, P }, { "clip.mp4", CONVERTED, P }, { "pal.mkv", CONVERTED, P } },
    true,
    P,
    false,
    -1 },
  { "asked_norm_converts_the_other",
    VCD_TYPE_VCD2,
    options (N, false),
    { { "vcd_ntsc.mpg", TAKEN, N }, { "pal.mpg", CONVERTED, N } },
    true,
    N,
    false,
    -1 },
  { "pal_on_vcd11_kept",
    VCD_TYPE_VCD11,
    options (NONE, false),
    { { "pal.mpg", TAKEN, P } },
    true,
    N,
    false,
    -1 },
  { "no_convert_refuses",
    VCD_TYPE_VCD2,
    options (NONE, true),
    { { "vcd_ntsc.mpg", TAKEN, N }, { "clip.mp4", REFUSED, NONE } },
    false,
    N,
    false,
    1 },
  { "no_video_refused",
    VCD_TYPE_SVCD,
    options (NONE, false),
    { { "sound.wav", REFUSED, NONE }, { "pal.mkv", CONVERTED, P } },
    false,
    P,
    false,
    0 },
  { "unreadable_refused",
    VCD_TYPE_VCD2,
    options (NONE, false),
    { { "missing.mpg", REFUSED, NONE } },
    false,
    N,
    false,
    0 },
  /* a tie among the files taken as they are: the first file of a known
     norm decides, also when it is converted */
  { "tie_goes_to_the_first_file",
    VCD_TYPE_VCD2,
    options (NONE, false),
    { { "pal.mkv", CONVERTED, P }, { "vcd_ntsc.mpg", TAKEN, N }, { "pal.mpg", TAKEN, P } },
    true,
    P,
    true,
    -1 },
  /* a file that cannot go on the disc is named before one that only may
     not be converted */
  { "unusable_before_no_convert",
    VCD_TYPE_VCD2,
    options (NONE, true),
    { { "clip.mp4", REFUSED, NONE },
      { "sound.wav", REFUSED, NONE },
      { "a-directory", REFUSED, NONE } },
    false,
    N,
    false,
    1 },
  { "asked_norm_without_conversion",
    VCD_TYPE_SVCD,
    options (P, true),
    { { "pal.mpg", REFUSED, NONE }, { "pal.mkv", REFUSED, NONE } },
    false,
    P,
    false,
    0 },
  /* subtitles are burned in by a conversion, also into a file that suits */
  { "subtitle_file_converts",
    VCD_TYPE_VCD2,
    subtitles (0, "subs.srt"),
    { { "vcd_ntsc.mpg", CONVERTED, N } },
    true,
    N,
    false,
    -1 },
  { "missing_subtitle_stream_refused",
    VCD_TYPE_SVCD,
    subtitles (1, nullptr),
    { { "pal.mpg", REFUSED, NONE } },
    false,
    N,
    false,
    0,
    "no subtitle stream 1" },
  /* fill: the conversions' rate is chosen to fill the CD (a short clip
     gets the type's highest) */
  { "fill_chooses_the_rate",
    VCD_TYPE_SVCD,
    fill (),
    { { "clip.mp4", CONVERTED, N } },
    true,
    N,
    false,
    -1,
    nullptr,
    VCD_AV_MAX_VIDEO_BIT_RATE },
  { "fill_refused_where_the_rate_is_fixed",
    VCD_TYPE_VCD2,
    fill (),
    { { "vcd_ntsc.mpg", TAKEN, N }, { "clip.mp4", CONVERTED, N } },
    false,
    N,
    false,
    -1,
    "--fill: the video rate of VCD 2.0 is fixed at 1150 kbit/s; use -t svcd (up to 2516 "
    "kbit/s) to fill the CD, or --split for a set of discs" },
};

TEST_P (Plan, DecidesEveryFileAndTheDisc)
{
  const PlanCase &c = GetParam ();
  vcd_plan_options_t o = c.options;
  const std::string subtitle_file = o.subtitles.file ? path (o.subtitles.file) : "";
  if (o.subtitles.file)
    o.subtitles.file = subtitle_file.c_str ();
  vcd_plan_t *plan = vcd_plan_new (c.type, &o);
  ASSERT_TRUE (plan);
  for (const Planned &f : c.files)
    ASSERT_EQ (vcd_plan_add_file (plan, path (f.file).c_str ()), 0);
  LogCapture log;
  EXPECT_EQ (vcd_plan_decide (plan), c.authorable ? 0 : 1);
  ASSERT_EQ (vcd_plan_file_count (plan), c.files.size ());
  for (unsigned i = 0; i < c.files.size (); i++)
    {
      const vcd_plan_file_t *f = vcd_plan_file (plan, i);
      ASSERT_TRUE (f);
      EXPECT_EQ (f->path, path (c.files[i].file));
      EXPECT_EQ (f->action, c.files[i].action) << c.files[i].file;
      EXPECT_EQ (f->norm, f->action == REFUSED ? NONE : c.files[i].norm) << c.files[i].file;
      EXPECT_EQ (f->problem[0] != 0, f->action == REFUSED) << c.files[i].file;
      /* subtitles asked for: the row that decided it */
      if (o.subtitles.stream || o.subtitles.file)
        {
          const vcd_av_check_t *row = nullptr;
          for (unsigned k = 0; k < f->report.count; k++)
            if (!strcmp (f->report.checks[k].code, "subtitles"))
              row = &f->report.checks[k];
          ASSERT_TRUE (row) << c.files[i].file;
          EXPECT_EQ (row->verdict, f->action == REFUSED ? VCD_AV_CHECK_FAIL : VCD_AV_CHECK_CONVERT);
        }
    }
  const vcd_plan_disc_t *d = vcd_plan_disc (plan);
  ASSERT_TRUE (d);
  EXPECT_EQ (d->authorable, c.authorable) << d->problem;
  EXPECT_EQ (d->problem[0] == 0, c.authorable);
  EXPECT_EQ (d->norm, c.disc_norm);
  EXPECT_EQ (d->mixed_norms, c.mixed);
  EXPECT_EQ (d->problem_file, c.problem_file) << d->problem;
  const std::string where = c.problem_file >= 0 ? path (c.files[c.problem_file].file) + ": "
                                                : std::string ();
  if (c.problem_file >= 0 || c.problem)
    {
      EXPECT_EQ (std::string (d->problem).rfind (where + (c.problem ? c.problem : ""), 0), 0u)
        << d->problem;
    }
  EXPECT_EQ (d->video_bit_rate, c.video_bit_rate);
  EXPECT_EQ (d->capacity, 360000ul);
  EXPECT_GE (d->sectors, 450ul);
  EXPECT_NEAR (d->fullness, double (d->sectors) / d->capacity, 1e-9);

  /* the document says the same */
  char *text = vcd_plan_json (plan);
  ASSERT_TRUE (text);
  nlohmann::json doc = nlohmann::json::parse (text);
  free (text);
  EXPECT_EQ (doc["authorable"], c.authorable);
  ASSERT_EQ (doc["files"].size (), c.files.size ());
  static const char *const words[] = { "taken", "converted", "refused" };
  for (unsigned i = 0; i < c.files.size (); i++)
    EXPECT_EQ (doc["files"][i]["action"], words[c.files[i].action]) << c.files[i].file;
  EXPECT_EQ (doc["disc"].size (), 2u);
  EXPECT_EQ (doc.value ("video_bit_rate", 0l), c.video_bit_rate);
  vcd_plan_free (plan);
}

INSTANTIATE_TEST_SUITE_P (Files, Plan, testing::ValuesIn (CASES),
                          [] (const testing::TestParamInfo<PlanCase> &i) { return i.param.name; });

/* Carrying a plan out: every phase of the job in one progress that only
   grows to its total, the image through the caller's sink, conversions
   kept until the plan is freed. */
TEST_F (Plan, ExecuteWritesTheDiscWithOneProgress)
{
  TempDir work;
  vcd_plan_t *plan = vcd_plan_new (VCD_TYPE_VCD2, nullptr);
  ASSERT_EQ (vcd_plan_add_file (plan, path ("vcd_ntsc.mpg").c_str ()), 0);
  ASSERT_EQ (vcd_plan_add_file (plan, path ("clip.mp4").c_str ()), 0);
  struct Seen {
    std::vector<vcd_plan_progress_t> steps;
    unsigned prepared = 0;
  } seen;
  vcd_plan_execute_options_t o {};
  o.temp_dir = work.path ().c_str ();
  o.prepare = [] (VcdObj *obj, void *user) {
    static_cast<Seen *> (user)->prepared++;
    return vcd_obj_add_sequence_entry (obj, "sequence-1", 1.0, nullptr);
  };
  o.prepare_data = &seen;
  MemoryImage img;
  LogCapture log;
  const int rc = vcd_plan_execute (
    plan, &o, img.sink (),
    [] (const vcd_plan_progress_t *p, void *user) {
      static_cast<Seen *> (user)->steps.push_back (*p);
      return 0;
    },
    &seen);
  ASSERT_EQ (rc, VCD_PLAN_OK) << vcd_plan_error (plan);
  EXPECT_STREQ (vcd_plan_error (plan), "");
  EXPECT_EQ (img.frees, 1u) << "the sink is consumed";
  EXPECT_EQ (seen.prepared, 1u);
  unsigned starts = 0, entries = 0;
  for (const vcd_cue_t &c : img.cues)
    {
      starts += c.type == VCD_CUE_TRACK_START;
      entries += c.type == VCD_CUE_SUBINDEX;
    }
  EXPECT_EQ (starts, 3u) << "track 1 and two sequences";
  EXPECT_EQ (entries, 1u) << "the entry point prepare added";

  ASSERT_FALSE (seen.steps.empty ());
  const vcd_plan_progress_t &last = seen.steps.back ();
  EXPECT_EQ (last.phase, VCD_PLAN_WRITING);
  EXPECT_EQ (last.done, last.total);
  EXPECT_EQ (last.total, img.sector_count () + vcd_plan_file (plan, 0)->report.sectors
                           + 2 * vcd_plan_file (plan, 1)->report.sectors)
    << "conversion, scans and the image";
  for (size_t i = 1; i < seen.steps.size (); i++)
    {
      EXPECT_GE (seen.steps[i].done, seen.steps[i - 1].done) << i;
      /* each file converted, then scanned; the writing comes last */
      if (seen.steps[i - 1].phase == VCD_PLAN_WRITING)
        EXPECT_EQ (seen.steps[i].phase, VCD_PLAN_WRITING) << i;
      else if (seen.steps[i].phase != VCD_PLAN_WRITING)
        EXPECT_GE (seen.steps[i].file, seen.steps[i - 1].file) << i;
      EXPECT_LE (seen.steps[i].done, seen.steps[i].total) << i;
    }

  EXPECT_EQ (vcd_plan_converted_path (plan, 0), nullptr) << "taken as it is";
  const std::string converted = vcd_plan_converted_path (plan, 1);
  EXPECT_EQ (converted.rfind (work.path () + "/", 0), 0u) << converted;
  EXPECT_EQ (access (converted.c_str (), R_OK), 0);
  VcdImageSink *again = img.sink ();
  EXPECT_EQ (vcd_plan_execute (plan, &o, again, nullptr, nullptr), VCD_PLAN_EARG)
    << "once per plan";
  vcd_image_sink_destroy (again); /* still ours */
  vcd_plan_free (plan);
  EXPECT_TRUE (work.entries ().empty ()) << "the conversion goes with the plan";
}

/* A stop asked by the progress, by prepare, or a plan that cannot be
   carried out: the sink stays the caller's and no conversion is left. */
TEST_F (Plan, ExecuteStopsCleanly)
{
  enum Stop { PROGRESS, PREPARE, REFUSED, UNREAD, NO_SINK };
  const struct {
    Stop stop;
    int rc;
  } cases[] = { { PROGRESS, VCD_PLAN_ECANCELLED },
                { PREPARE, VCD_PLAN_EPREPARE },
                { REFUSED, VCD_PLAN_EREFUSED },
                { UNREAD, VCD_PLAN_EARG },
                { NO_SINK, VCD_PLAN_EARG } };
  for (const auto &c : cases)
    {
      TempDir work;
      vcd_plan_t *plan = vcd_plan_new (VCD_TYPE_VCD2, nullptr);
      ASSERT_EQ (vcd_plan_add_file (plan, path ("clip.mp4").c_str ()), 0);
      if (c.stop == REFUSED)
        {
          ASSERT_EQ (vcd_plan_add_file (plan, path ("sound.wav").c_str ()), 0);
        }
      if (c.stop == UNREAD)
        {
          ASSERT_EQ (vcd_plan_add_taken (plan, "-"), 0);
        }
      vcd_plan_execute_options_t o {};
      o.temp_dir = work.path ().c_str ();
      if (c.stop == PREPARE)
        o.prepare = [] (VcdObj *, void *) { return 1; };
      MemoryImage img;
      VcdImageSink *sink = c.stop == NO_SINK ? nullptr : img.sink ();
      LogCapture log;
      /* stops once the conversion has begun */
      const vcd_plan_progress_callback_t stop_when_begun =
        [] (const vcd_plan_progress_t *p, void *) { return p->done > 0 ? 1 : 0; };
      const int rc = vcd_plan_execute (plan, &o, sink,
                                       c.stop == PROGRESS ? stop_when_begun : nullptr, nullptr);
      EXPECT_EQ (rc, c.rc) << c.stop;
      EXPECT_STRNE (vcd_plan_error (plan), "") << c.stop;
      if (c.stop == REFUSED)
        {
          EXPECT_STREQ (vcd_plan_error (plan), vcd_plan_disc (plan)->problem);
        }
      EXPECT_EQ (vcd_plan_converted_path (plan, 0), nullptr) << c.stop;
      EXPECT_TRUE (work.entries ().empty ()) << c.stop;
      EXPECT_EQ (img.frees, 0u) << c.stop;
      EXPECT_TRUE (img.bytes.empty ()) << c.stop;
      if (sink)
        vcd_image_sink_destroy (sink);
      vcd_plan_free (plan);
    }
}

/* The caller names each track for the job's messages, gives its ids and,
   for a stream taken unread, the file it is read from; the tracks appended
   tell what they hold, each hook sees its own, and the layout's size is
   kept. */
TEST_F (Plan, ExecuteTakesTheCallersTracks)
{
  vcd_plan_t *plan = vcd_plan_new (VCD_TYPE_VCD2, nullptr);
  ASSERT_EQ (vcd_plan_add_taken (plan, "-"), 0);
  ASSERT_EQ (vcd_plan_add_file (plan, path ("vcd_ntsc.mpg").c_str ()), 0);
  const std::string source = path ("vcd_ntsc.mpg");
  const vcd_plan_track_t first { "standard input", "", "start", source.c_str () };
  const vcd_plan_track_t second { "disc.xml:7", "movie", nullptr, nullptr };
  ASSERT_EQ (vcd_plan_set_track (plan, 0, &first), 0);
  ASSERT_EQ (vcd_plan_set_track (plan, 1, &second), 0);
  EXPECT_EQ (vcd_plan_set_track (plan, 2, &second), -1) << "no such file";
  EXPECT_EQ (vcd_plan_image_sectors (plan), -1);
  struct Seen {
    vcd_plan_t *plan;
    std::vector<unsigned> added;
    std::vector<double> seconds;
  } seen { plan, {}, {} };
  vcd_plan_execute_options_t o {};
  o.prepare_data = &seen;
  o.track_added = [] (VcdObj *obj, unsigned i, void *user) {
    Seen &s = *static_cast<Seen *> (user);
    s.added.push_back (i);
    const vcd_plan_track_summary_t *t = vcd_plan_track_summary (s.plan, i);
    s.seconds.push_back (t ? t->seconds : -1);
    /* the object's last sequence is this track: an entry point lands in it */
    return vcd_obj_add_sequence_entry (obj, nullptr, 1.0, nullptr);
  };
  o.prepare = [] (VcdObj *obj, void *) {
    /* the ids the caller gave */
    return vcd_obj_add_sequence_entry (obj, "movie", 2.0, nullptr);
  };
  MemoryImage img;
  LogCapture log;
  ASSERT_EQ (vcd_plan_execute (plan, &o, img.sink (), nullptr, nullptr), VCD_PLAN_OK)
    << vcd_plan_error (plan);
  EXPECT_EQ (seen.added, (std::vector<unsigned> { 0, 1 }));
  ASSERT_EQ (seen.seconds.size (), 2u);
  EXPECT_GT (seen.seconds[0], 1.0);
  EXPECT_DOUBLE_EQ (seen.seconds[0], seen.seconds[1]) << "the same stream";
  const vcd_plan_track_summary_t *t = vcd_plan_track_summary (plan, 1);
  ASSERT_NE (t, nullptr);
  EXPECT_NE (std::string (t->video).find ("352x240"), std::string::npos) << t->video;
  EXPECT_EQ (vcd_plan_image_sectors (plan), (long) img.sector_count ());
  unsigned entries = 0;
  for (const vcd_cue_t &c : img.cues)
    entries += c.type == VCD_CUE_SUBINDEX;
  EXPECT_EQ (entries, 3u) << "one per track and the one by id";
  vcd_plan_free (plan);
}

/* The job in two steps: the tracks appended to the caller's object, which
   the caller works on, then the image written; the progress goes on from
   one step to the next, and each step comes once and in order. */
TEST_F (Plan, AppendThenWrite)
{
  vcd_plan_t *plan = vcd_plan_new (VCD_TYPE_VCD2, nullptr);
  ASSERT_EQ (vcd_plan_add_file (plan, path ("vcd_ntsc.mpg").c_str ()), 0);
  MemoryImage img;
  VcdImageSink *early = img.sink ();
  LogCapture log;
  EXPECT_EQ (vcd_plan_write (plan, early, nullptr, nullptr), VCD_PLAN_EARG) << "nothing appended";
  vcd_image_sink_destroy (early);
  VcdObj *obj = vcd_obj_new (VCD_TYPE_VCD2);
  vcd_plan_execute_options_t o {};
  o.obj = obj;
  std::vector<vcd_plan_progress_t> steps;
  auto record = [] (const vcd_plan_progress_t *p, void *user) {
    static_cast<std::vector<vcd_plan_progress_t> *> (user)->push_back (*p);
    return 0;
  };
  ASSERT_EQ (vcd_plan_append (plan, &o, record, &steps), VCD_PLAN_OK) << vcd_plan_error (plan);
  ASSERT_FALSE (steps.empty ());
  const unsigned long appended = steps.back ().done;
  EXPECT_GT (appended, 0u);
  /* the caller's own work between the steps */
  EXPECT_EQ (vcd_obj_add_sequence_entry (obj, "sequence-1", 2.0, nullptr), 0);
  ASSERT_EQ (vcd_plan_write (plan, img.sink (), record, &steps), VCD_PLAN_OK)
    << vcd_plan_error (plan);
  EXPECT_GE (steps.back ().done, appended);
  EXPECT_EQ (steps.back ().done, steps.back ().total);
  for (size_t i = 1; i < steps.size (); i++)
    EXPECT_GE (steps[i].done, steps[i - 1].done) << i;
  unsigned entries = 0;
  for (const vcd_cue_t &c : img.cues)
    entries += c.type == VCD_CUE_SUBINDEX;
  EXPECT_EQ (entries, 1u) << "the caller's entry point";
  VcdImageSink *again = img.sink ();
  EXPECT_EQ (vcd_plan_write (plan, again, nullptr, nullptr), VCD_PLAN_EARG) << "once";
  vcd_image_sink_destroy (again);
  EXPECT_EQ (vcd_plan_append (plan, &o, nullptr, nullptr), VCD_PLAN_EARG) << "once";
  vcd_plan_free (plan);
  vcd_obj_destroy (obj); /* the caller's all along */
}

/* A stream the disc type cannot hold is refused by the check table with
   the caller's name for it, before the object sees it. */
TEST_F (Plan, ExecuteRefusesAStreamByItsName)
{
  vcd_plan_t *plan = vcd_plan_new (VCD_TYPE_VCD2, nullptr);
  ASSERT_EQ (vcd_plan_add_taken (plan, "-"), 0);
  const std::string source = test_data ("svcd_pal.mpg");
  const vcd_plan_track_t named { "standard input", nullptr, nullptr, source.c_str () };
  ASSERT_EQ (vcd_plan_set_track (plan, 0, &named), 0);
  MemoryImage img;
  VcdImageSink *sink = img.sink ();
  LogCapture log;
  EXPECT_EQ (vcd_plan_execute (plan, nullptr, sink, nullptr, nullptr), VCD_PLAN_ESTREAM);
  EXPECT_EQ (std::string (vcd_plan_error (plan)).rfind ("standard input: ", 0), 0u)
    << vcd_plan_error (plan);
  EXPECT_EQ (vcd_plan_error_file (plan), 0);
  EXPECT_EQ (vcd_plan_track_summary (plan, 0), nullptr);
  vcd_image_sink_destroy (sink);
  vcd_plan_free (plan);
}

TEST (PlanCalls, RefuseWhatMakesNoPlan)
{
  vcd_plan_options_t o {};
  EXPECT_EQ (vcd_plan_new (VCD_TYPE_INVALID, nullptr), nullptr);
  o.cd_minutes = 100;
  EXPECT_EQ (vcd_plan_new (VCD_TYPE_VCD2, &o), nullptr);
  vcd_plan_t *plan = vcd_plan_new (VCD_TYPE_VCD2, nullptr);
  ASSERT_TRUE (plan);
  EXPECT_EQ (vcd_plan_add_file (plan, nullptr), -1);
  EXPECT_EQ (vcd_plan_disc (plan), nullptr) << "nothing before deciding";
  EXPECT_EQ (vcd_plan_json (plan), nullptr);
  EXPECT_EQ (vcd_plan_decide (plan), 0) << "an empty disc can be made";
  EXPECT_EQ (vcd_plan_add_file (plan, "late.mpg"), -1) << "decided already";
  EXPECT_EQ (vcd_plan_decide (nullptr), -1);
  vcd_plan_free (plan);
  vcd_plan_free (nullptr);
}

/* A larger disc than the CD is refused, unless overburned or split into a
   set of discs; its size and fullness are the estimate. */
TEST (PlanDisc, SizeAgainstTheCd)
{
  TempDir dir;
  /* three frames, the last 90 minutes in: a long file of little data */
  fixture::Clip c { "matroska", AV_CODEC_ID_H264, 160, 120, NTSC, AV_CODEC_ID_NONE, 0, 0.1 };
  c.last_frame_at = 90 * 60;
  ASSERT_TRUE (fixture::write_clip (c, dir / "long.mkv"));
  struct {
    bool overburn, split;
    int decided;
    unsigned discs;
  } const cases[] = { { false, false, 1, 1 }, { true, false, 0, 1 }, { false, true, 0, 2 } };
  for (const auto &k : cases)
    {
      vcd_plan_options_t o {};
      o.overburn = k.overburn;
      o.split = k.split;
      o.cd_minutes = 74;
      vcd_plan_t *plan = vcd_plan_new (VCD_TYPE_VCD2, &o);
      ASSERT_EQ (vcd_plan_add_file (plan, (dir / "long.mkv").c_str ()), 0);
      LogCapture log;
      EXPECT_EQ (vcd_plan_decide (plan), k.decided);
      const vcd_plan_disc_t *d = vcd_plan_disc (plan);
      EXPECT_EQ (d->capacity, 333000ul);
      EXPECT_GT (d->fullness, 1.0);
      EXPECT_EQ (d->discs, k.discs);
      EXPECT_EQ (std::string (d->problem).find ("disc: about 90:"),
                 k.decided ? 0u : std::string::npos)
        << d->problem;
      EXPECT_EQ (d->checks[1].verdict == VCD_AV_CHECK_OK, k.split);
      char *text = vcd_plan_json (plan);
      nlohmann::json doc = nlohmann::json::parse (text);
      free (text);
      EXPECT_EQ (doc.contains ("discs"), k.split);
      if (k.split)
        {
          EXPECT_EQ (doc["discs"], 2);
        }
      EXPECT_EQ (doc["suitable"], false) << "converted, so not as it is";
      vcd_plan_free (plan);
    }
}

/* With fill the conversions' rate makes the disc's size: a long file the
   usual rate would take past the CD gets a lower rate, one too long even
   at the lowest is refused with what to do. */
TEST (PlanDisc, FillTakesTheCdsSize)
{
  TempDir dir;
  fixture::Clip c { "matroska", AV_CODEC_ID_H264, 160, 120, NTSC, AV_CODEC_ID_NONE, 0, 0.1 };
  c.last_frame_at = 90 * 60 + 20;
  ASSERT_TRUE (fixture::write_clip (c, dir / "long.mkv"));
  struct {
    unsigned cd_minutes;
    bool split;
    const char *problem;
  } const cases[] = {
    { 80, false, "" },
    { 21, false,
      "--fill: the converted files last 90:?? minutes, too long for a 21-minute CD even at 200 "
      "kbit/s of video; use --split for a set of discs" },
    { 80, true, "--fill goes without --split: it fills one CD" },
  };
  for (const auto &k : cases)
    {
      vcd_plan_options_t o = fill ();
      o.cd_minutes = k.cd_minutes;
      o.split = k.split;
      vcd_plan_t *plan = vcd_plan_new (VCD_TYPE_SVCD, &o);
      ASSERT_TRUE (plan);
      ASSERT_EQ (vcd_plan_add_file (plan, (dir / "long.mkv").c_str ()), 0);
      LogCapture log;
      EXPECT_EQ (vcd_plan_decide (plan), *k.problem ? 1 : 0);
      const vcd_plan_disc_t *d = vcd_plan_disc (plan);
      EXPECT_EQ (fnmatch (k.problem, d->problem, 0), 0) << d->problem; /* ?: the seconds */
      EXPECT_EQ (d->problem_file, -1);
      if (!*k.problem)
        {
          /* the usual rate's estimate is past the CD: its row still says so */
          EXPECT_NE (d->checks[1].verdict, VCD_AV_CHECK_OK);
          EXPECT_GE (d->video_bit_rate, VCD_AV_MIN_VIDEO_BIT_RATE);
          EXPECT_LT (d->video_bit_rate, 2040000);
          EXPECT_FALSE (d->video_rate_capped);
        }
      else
        EXPECT_EQ (d->video_bit_rate, 0);
      vcd_plan_free (plan);
    }
}

/* A stream read only once (standard input) is taken unread: a track of no
   known norm or size; an 8 cm CD is a size of its own. */
TEST (PlanDisc, UnreadTrackOnASmallCd)
{
  vcd_plan_options_t o {};
  o.cd_minutes = 21;
  o.no_convert = true;
  vcd_plan_t *plan = vcd_plan_new (VCD_TYPE_VCD2, &o);
  ASSERT_TRUE (plan);
  ASSERT_EQ (vcd_plan_add_taken (plan, "-"), 0);
  ASSERT_EQ (vcd_plan_add_file (plan, test_data ("vcd_ntsc.mpg").c_str ()), 0);
  LogCapture log;
  EXPECT_EQ (vcd_plan_decide (plan), 0) << vcd_plan_disc (plan)->problem;
  const vcd_plan_file_t *unread = vcd_plan_file (plan, 0);
  EXPECT_TRUE (unread->unread);
  EXPECT_EQ (unread->action, VCD_PLAN_TAKEN);
  EXPECT_EQ (unread->norm, VCD_AV_NORM_AUTO);
  EXPECT_FALSE (vcd_plan_file (plan, 1)->unread);
  const vcd_plan_disc_t *d = vcd_plan_disc (plan);
  EXPECT_EQ (d->capacity, 21ul * 60 * 75);
  EXPECT_TRUE (d->as_it_is);
  EXPECT_TRUE (d->suitable);
  EXPECT_FALSE (d->mixed_norms);
  /* the unread track counts with its gaps: more than the one file's */
  vcd_av_report_t one = vcd_plan_file (plan, 1)->report;
  EXPECT_GT (d->sectors, vcd_av_disc_sectors (&one, 1, VCD_TYPE_VCD2));
  vcd_plan_free (plan);
}

} // namespace
