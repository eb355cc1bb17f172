/*
 * Checks that an image sink hands each call on to the function table it was built from. A Recorder
 * serves as the sink's user data: the rec_ functions in the table cast it back, note their name
 * and arguments in it and return its result field, so a test can compare what went in with what
 * came out. Destroying a sink calls the table's free function, which is counted but releases
 * nothing, because the recorders live on the test's stack. Dispatching without a sink, or through
 * an empty set_arg slot, has to log one assertion and answer -1.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <cdio/ds.h>

#include "image.h"
#include "support.h"

namespace {

/* Records every call a sink gets, with its arguments. */
struct Recorder {
  std::vector<std::string> calls;
  // Cues are copied by value, since the list nodes point at locals of the test and not at storage
  // the recorder owns.
  std::vector<vcd_cue_t> cues;
  std::vector<uint32_t> lsns;
  // Kept for comparing addresses only; the sector it points at belongs to the caller.
  const void *last_buf = nullptr;
  std::string key, value;
  int result = 0;
  int frees = 0;
};

int rec_set_cuesheet (void *ud, const CdioList_t *list)
{
  auto *r = static_cast<Recorder *> (ud);
  r->calls.push_back ("set_cuesheet");
  for (CdioListNode_t *n = _cdio_list_begin (list); n; n = _cdio_list_node_next (n))
    r->cues.push_back (*static_cast<vcd_cue_t *> (_cdio_list_node_data (n)));
  return r->result;
}

int rec_write (void *ud, const void *buf, uint32_t lsn)
{
  auto *r = static_cast<Recorder *> (ud);
  r->calls.push_back ("write");
  r->last_buf = buf;
  r->lsns.push_back (lsn);
  return r->result;
}

void rec_free (void *ud)
{
  auto *r = static_cast<Recorder *> (ud);
  r->calls.push_back ("free");
  r->frees++;
}

int rec_set_arg (void *ud, const char key[], const char value[])
{
  auto *r = static_cast<Recorder *> (ud);
  r->calls.push_back ("set_arg");
  r->key = key;
  // Null is recorded as text, as a std::string must not be assigned a null pointer.
  r->value = value ? value : "(null)";
  return r->result;
}

const VcdImageSinkOps RECORDER_OPS = { rec_set_cuesheet, rec_write, rec_free, rec_set_arg };

TEST (ImageSink, TakesACopyOfTheOps)
{
  Recorder rec;
  VcdImageSinkOps ops = RECORDER_OPS;
  VcdImageSink *sink = vcd_image_sink_new (&rec, &ops);
  ASSERT_NE (sink, nullptr);
  /* Changing the caller's table afterwards does not reach the sink. */
  ops.write = nullptr;
  // If the sink kept the caller's pointer, the write below would go through null and the free
  // count would stay at 0.
  ops.free = nullptr;
  EXPECT_EQ (sink->user_data, &rec);
  EXPECT_EQ (sink->op.write, &rec_write);
  uint8_t sector[2352] = {};
  EXPECT_EQ (vcd_image_sink_write (sink, sector, 7), 0);
  vcd_image_sink_destroy (sink);
  EXPECT_EQ (rec.frees, 1);
}

TEST (ImageSink, DestroyCallsFreeOnceWithUserData)
{
  Recorder rec;
  VcdImageSink *sink = vcd_image_sink_new (&rec, &RECORDER_OPS);
  vcd_image_sink_destroy (sink);
  EXPECT_EQ (rec.frees, 1);
  EXPECT_EQ (rec.calls, std::vector<std::string> ({ "free" }));
}

TEST (ImageSink, DispatchPassesArgumentsAndResultsUnchanged)
{
  for (int result : { 0, 1, -1, 42 })
    {
      Recorder rec;
      rec.result = result;
      VcdImageSink *sink = vcd_image_sink_new (&rec, &RECORDER_OPS);

      CdioList_t *cues = _cdio_list_new ();
      vcd_cue_t a = { 0, VCD_CUE_TRACK_START }, b = { 1675, VCD_CUE_END };
      _cdio_list_append (cues, &a);
      _cdio_list_append (cues, &b);
      EXPECT_EQ (vcd_image_sink_set_cuesheet (sink, cues), result);
      // False leaves the cue data alone: a and b are on the stack, so just the list and its nodes
      // are freed.
      _cdio_list_free (cues, false, nullptr);

      uint8_t sector[2352] = {};
      // This sector number needs all 32 bits, so passing it through a narrower type would show up
      // in rec.lsns.
      EXPECT_EQ (vcd_image_sink_write (sink, sector, 0xFFFFFFFEu), result);
      EXPECT_EQ (vcd_image_sink_set_arg (sink, "bin", "out.bin"), result);

      ASSERT_EQ (rec.cues.size (), 2u);
      EXPECT_EQ (rec.cues[0].lsn, 0u);
      EXPECT_EQ (rec.cues[0].type, (uint32_t) VCD_CUE_TRACK_START);
      EXPECT_EQ (rec.cues[1].lsn, 1675u);
      EXPECT_EQ (rec.cues[1].type, (uint32_t) VCD_CUE_END);
      EXPECT_EQ (rec.last_buf, sector);
      EXPECT_EQ (rec.lsns, std::vector<uint32_t> ({ 0xFFFFFFFEu }));
      EXPECT_EQ (rec.key, "bin");
      EXPECT_EQ (rec.value, "out.bin");
      vcd_image_sink_destroy (sink);
      EXPECT_EQ (rec.calls,
                 std::vector<std::string> ({ "set_cuesheet", "write", "set_arg", "free" }));
    }
}

TEST (ImageSink, EmptySetArgSlotOnlyFailsSetArg)
{
  LogCapture log;
  Recorder rec;
  VcdImageSinkOps ops = RECORDER_OPS;
  // Cleared before the sink is made, because the sink copies the table at that moment.
  ops.set_arg = nullptr;
  VcdImageSink *sink = vcd_image_sink_new (&rec, &ops);
  uint8_t sector[2352] = {};
  EXPECT_EQ (vcd_image_sink_write (sink, sector, 0), 0);
  EXPECT_TRUE (log.messages ().empty ());

  EXPECT_EQ (vcd_image_sink_set_arg (sink, "bin", "x"), -1);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "image: line"));
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(obj->op.set_arg != NULL)"));
  EXPECT_EQ (log.at (VCD_LOG_ASSERT).size (), 1u);
  vcd_image_sink_destroy (sink);
}

TEST (ImageSink, MissingSinkOrKeyAreAssertionsInOrder)
{
  struct Case {
    const char *what;
    int (*call) (VcdImageSink *);
    bool with_sink;
    const char *expr;
  };
  const Case cases[] = {
    { "set_cuesheet", [] (VcdImageSink *s) { return vcd_image_sink_set_cuesheet (s, nullptr); },
      false, "(p_obj != NULL)" },
    { "write", [] (VcdImageSink *s) { return vcd_image_sink_write (s, nullptr, 0); }, false,
      "(p_obj != NULL)" },
    { "set_arg", [] (VcdImageSink *s) { return vcd_image_sink_set_arg (s, "k", "v"); }, false,
      "(obj != NULL)" },
    { "set_arg key", [] (VcdImageSink *s) { return vcd_image_sink_set_arg (s, nullptr, "v"); },
      true, "(key != NULL)" },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.what);
      LogCapture log;
      Recorder rec;
      VcdImageSink *sink = c.with_sink ? vcd_image_sink_new (&rec, &RECORDER_OPS) : nullptr;
      EXPECT_EQ (c.call (sink), -1);
      // The log capture is created anew for each case, so the count of one covers this call alone.
      ASSERT_EQ (log.at (VCD_LOG_ASSERT).size (), 1u);
      EXPECT_NE (log.at (VCD_LOG_ASSERT)[0].find (c.expr), std::string::npos)
        << log.at (VCD_LOG_ASSERT)[0];
      // Has to come before the sink is destroyed, which would add "free" to the calls.
      EXPECT_TRUE (rec.calls.empty ());
      if (sink)
        vcd_image_sink_destroy (sink);
    }
  LogCapture log;
  vcd_image_sink_destroy (nullptr);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(p_obj != NULL)"));
}

} // namespace
