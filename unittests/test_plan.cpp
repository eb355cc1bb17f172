/* The disc plan as data: for a set of files, which are taken as they are,
   which converted and which refused, with the streams left out; the disc's
   norm, size and fullness; the same as one JSON document. */
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures/av_media.h"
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
};

/* The files, made once: an NTSC VCD stream (committed), an MP4 (NTSC, to
   be converted), a PAL MKV, a PAL VCD-shaped program stream and a sound
   file without video. */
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
  }
  static void TearDownTestSuite ()
  {
    delete dir;
    dir = nullptr;
  }
  static std::string path (const std::string &name)
  {
    return name == "vcd_ntsc.mpg" ? test_data (name) : *dir / name;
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
    false },
  { "norms_kept_per_track",
    VCD_TYPE_VCD2,
    options (NONE, false),
    { { "vcd_ntsc.mpg", TAKEN, N }, { "pal.mpg", TAKEN, P } },
    true,
    N,
    true },
  { "converted_take_the_norm_of_most",
    VCD_TYPE_VCD2,
    options (NONE, false),
    { { "pal.mpg", TAKEN, P }, { "clip.mp4", CONVERTED, P }, { "pal.mkv", CONVERTED, P } },
    true,
    P,
    false },
  { "asked_norm_converts_the_other",
    VCD_TYPE_VCD2,
    options (N, false),
    { { "vcd_ntsc.mpg", TAKEN, N }, { "pal.mpg", CONVERTED, N } },
    true,
    N,
    false },
  { "pal_on_vcd11_kept",
    VCD_TYPE_VCD11,
    options (NONE, false),
    { { "pal.mpg", TAKEN, P } },
    true,
    N,
    false },
  { "no_convert_refuses",
    VCD_TYPE_VCD2,
    options (NONE, true),
    { { "vcd_ntsc.mpg", TAKEN, N }, { "clip.mp4", REFUSED, NONE } },
    false,
    N,
    false },
  { "no_video_refused",
    VCD_TYPE_SVCD,
    options (NONE, false),
    { { "sound.wav", REFUSED, NONE }, { "pal.mkv", CONVERTED, P } },
    false,
    P,
    false },
  { "unreadable_refused",
    VCD_TYPE_VCD2,
    options (NONE, false),
    { { "missing.mpg", REFUSED, NONE } },
    false,
    N,
    false },
};

TEST_P (Plan, DecidesEveryFileAndTheDisc)
{
  const PlanCase &c = GetParam ();
  vcd_plan_t *plan = vcd_plan_new (c.type, &c.options);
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
    }
  const vcd_plan_disc_t *d = vcd_plan_disc (plan);
  ASSERT_TRUE (d);
  EXPECT_EQ (d->authorable, c.authorable) << d->problem;
  EXPECT_EQ (d->problem[0] == 0, c.authorable);
  EXPECT_EQ (d->norm, c.disc_norm);
  EXPECT_EQ (d->mixed_norms, c.mixed);
  EXPECT_EQ (d->capacity, 360000ul);
  EXPECT_GT (d->sectors, 450ul);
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
  vcd_plan_free (plan);
}

INSTANTIATE_TEST_SUITE_P (Files, Plan, testing::ValuesIn (CASES),
                          [] (const testing::TestParamInfo<PlanCase> &i) { return i.param.name; });

TEST (PlanCalls, RefuseWhatMakesNoPlan)
{
  vcd_plan_options_t o {};
  EXPECT_EQ (vcd_plan_new (VCD_TYPE_INVALID, nullptr), nullptr);
  o.cd_minutes = 90;
  EXPECT_EQ (vcd_plan_new (VCD_TYPE_VCD2, &o), nullptr);
  vcd_plan_t *plan = vcd_plan_new (VCD_TYPE_VCD2, nullptr);
  ASSERT_TRUE (plan);
  EXPECT_EQ (vcd_plan_add_file (plan, ""), -1);
  EXPECT_EQ (vcd_plan_disc (plan), nullptr) << "nothing before deciding";
  EXPECT_EQ (vcd_plan_json (plan), nullptr);
  EXPECT_EQ (vcd_plan_decide (plan), 0) << "an empty disc can be made";
  EXPECT_EQ (vcd_plan_add_file (plan, "late.mpg"), -1) << "decided already";
  EXPECT_EQ (vcd_plan_decide (nullptr), -1);
  vcd_plan_free (plan);
  vcd_plan_free (nullptr);
}

/* A larger disc than the CD is refused, unless overburned; its size and
   fullness are the estimate. */
TEST (PlanDisc, SizeAgainstTheCd)
{
  TempDir dir;
  /* three frames, the last 90 minutes in: a long file of little data */
  fixture::Clip c { "matroska", AV_CODEC_ID_H264, 160, 120, NTSC, AV_CODEC_ID_NONE, 0, 0.1 };
  c.last_frame_at = 90 * 60;
  ASSERT_TRUE (fixture::write_clip (c, dir / "long.mkv"));
  for (bool overburn : { false, true })
    {
      vcd_plan_options_t o {};
      o.overburn = overburn;
      o.cd_minutes = 74;
      vcd_plan_t *plan = vcd_plan_new (VCD_TYPE_VCD2, &o);
      ASSERT_EQ (vcd_plan_add_file (plan, (dir / "long.mkv").c_str ()), 0);
      LogCapture log;
      EXPECT_EQ (vcd_plan_decide (plan), overburn ? 0 : 1);
      const vcd_plan_disc_t *d = vcd_plan_disc (plan);
      EXPECT_EQ (d->capacity, 333000ul);
      EXPECT_GT (d->fullness, 1.0);
      EXPECT_EQ (std::string (d->problem).find ("disc: about 90:"),
                 overburn ? std::string::npos : 0u)
        << d->problem;
      vcd_plan_free (plan);
    }
}

} // namespace
