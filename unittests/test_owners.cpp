/* The owner types of <strand/strand.hpp> and vcd_pbc_node_free: every
   hand-over rule of the C interface, held by a type.  Leaks and double
   frees show under the sanitizer build. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

#include <cdio/logging.h>

#include <strand/strand.hpp>

#include "fixtures/image_sink.h"
#include "fixtures/memory.h"
#include "support.h"

namespace {

const std::string CLIP_PATH = std::string (STRAND_TEST_DATA) + "/vcd_ntsc.mpg";

// The area is zeroed and comes from calloc, so free can release it. The callers pass 1 to 5, which
// tells the areas of one node apart.
VcdPbcArea *area (uint8_t x)
{
  auto *a = static_cast<VcdPbcArea *> (calloc (1, sizeof (VcdPbcArea)));
  a->x1 = x;
  return a;
}

/* A node of each kind with every field it can hold filled with heap values. */
strand::pbc_node_ptr full_node (vcd_pbc_kind_t kind)
{
  // The smart pointer owns the node from the start. The strings come from strdup to match free,
  // which a test below also calls on them.
  strand::pbc_node_ptr node (vcd_pbc_new (kind));
  node->id = strdup ("node");
  node->previous_target = strdup ("prev");
  node->next_target = strdup ("next");
  node->return_target = strdup ("return");
  switch (kind)
    {
    case VCD_PBC_PLAY_LIST:
      _cdio_list_append (node->play_items, strdup ("clip"));
      _cdio_list_append (node->play_items, nullptr); // play nothing
      break;
    case VCD_PBC_SELECTION_LIST:
      node->default_target = strdup ("default");
      node->timeout_target = strdup ("timeout");
      node->play_item = strdup ("clip");
      node->previous_area = area (1);
      node->next_area = area (2);
      node->return_area = area (3);
      node->default_area = area (4);
      _cdio_list_append (node->selections, strdup ("a"));
      _cdio_list_append (node->selection_areas, area (5));
      // A null entry stands for a selection without an area, and releasing the list has to step
      // over it.
      _cdio_list_append (node->selection_areas, nullptr);
      break;
    case VCD_PBC_END_LIST:
      node->disc_change_picture = strdup ("still");
      break;
    }
  return node;
}

TEST (PbcNodeFree, FreesEverythingANodeOfEachKindHolds)
{
  for (vcd_pbc_kind_t kind : { VCD_PBC_PLAY_LIST, VCD_PBC_SELECTION_LIST, VCD_PBC_END_LIST })
    {
      SCOPED_TRACE (kind);
      // release () gives up the pointer. With get () the smart pointer would free the node a
      // second time.
      vcd_pbc_node_free (full_node (kind).release ());
      vcd_pbc_node_free (vcd_pbc_new (kind)); // fresh, nothing filled
    }
  vcd_pbc_node_free (nullptr);
}

TEST (Owners, RefusedAppendLeavesTheSourceWithTheCaller)
{
  install_quiet_log ();
  strand::Disc disc (VCD_TYPE_VCD2);
  ASSERT_TRUE (disc);
  strand::mpeg_source_ptr first (strand::open_mpeg (CLIP_PATH.c_str ()));
  strand::mpeg_source_ptr second (strand::open_mpeg (CLIP_PATH.c_str ()));
  ASSERT_TRUE (first && second);
  // The call gets the smart pointer itself and empties it when it succeeds, so the pointer's state
  // tells who must free the source.
  EXPECT_EQ (disc.append_sequence (first, "clip"), 0);
  EXPECT_FALSE (first);                                 // the object's now
  EXPECT_LT (disc.append_sequence (second, "clip"), 0); // id in use
  EXPECT_TRUE (second);                                 // still ours
  // Sequences and segments share one id space, so "clip" is refused for a segment too.
  EXPECT_NE (disc.append_segment (second, "clip"), 0);
  EXPECT_TRUE (second);
  // After two refusals the same source is still usable, and a free id makes the object take it.
  EXPECT_EQ (disc.append_segment (second, "still"), 0);
  EXPECT_FALSE (second);
}

TEST (Owners, OpenMpegOfAMissingFileIsEmpty)
{
  install_quiet_log ();
  EXPECT_FALSE (strand::open_mpeg ("/nonexistent/clip.mpg"));
}

/* Custom files and PBC nodes are borrowed by the object until it is gone:
   writing the image after they were handed to the Disc reads them, and the
   Disc frees them after the object. */
TEST (Owners, DiscKeepsBorrowedFilesAndNodesAndWritesTheImage)
{
  install_quiet_log ();
  strand::Disc disc (VCD_TYPE_VCD2);
  strand::mpeg_source_ptr clip (strand::open_mpeg (CLIP_PATH.c_str ()));
  ASSERT_EQ (disc.append_sequence (clip, "clip", "start"), 0);
  EXPECT_EQ (
    disc.add_file ("DATA/NOTE.TXT", strand::data_source_ptr (memory_source ({ 'h', 'i' }))), 0);
  // The source is a temporary, so the test keeps no handle to free after this refusal. A leak
  // would show under the sanitizer.
  EXPECT_NE (disc.add_file ("bad;name;", strand::data_source_ptr (memory_source ({ 1 }))), 0);
  strand::pbc_node_ptr play = full_node (VCD_PBC_PLAY_LIST);
  // The helper's "prev", "next" and "return" name nothing on this disc, so they are removed before
  // the image is written. They must also become null, or releasing the node would free them again.
  // The item "clip" can stay, since it is the id of the sequence above.
  free (play->previous_target);
  free (play->next_target);
  free (play->return_target);
  play->previous_target = play->next_target = play->return_target = nullptr;
  EXPECT_EQ (disc.append_pbc_node (std::move (play)), 0);
  EXPECT_NE (disc.append_pbc_node (full_node (VCD_PBC_END_LIST)), 0); // "node" in use

  ASSERT_GT (vcd_obj_begin_output (disc.get ()), 0);
  MemoryImage image;
  strand::image_sink_ptr sink (image.sink ());
  const time_t when = 0;
  EXPECT_EQ (strand::write_image (disc.get (), sink, nullptr, nullptr, &when), 0);
  // Success empties the pointer, and the count shows that the sink was freed once, before the call
  // returned.
  EXPECT_FALSE (sink);
  EXPECT_EQ (image.frees, 1u);
  vcd_obj_end_output (disc.get ());
  EXPECT_GT (image.sector_count (), 300u);

  strand::Disc moved (std::move (disc));
  EXPECT_FALSE (disc);
  EXPECT_TRUE (moved);
}

TEST (Owners, FailedWriteLeavesTheSinkWithTheCaller)
{
  install_quiet_log ();
  strand::Disc disc (VCD_TYPE_VCD11);
  strand::mpeg_source_ptr clip (strand::open_mpeg (CLIP_PATH.c_str ()));
  ASSERT_EQ (disc.append_sequence (clip), 0);
  ASSERT_GT (vcd_obj_begin_output (disc.get ()), 0);
  MemoryImage image;
  // The write stops part way with -1. The free count stays 0 until the test resets the sink
  // itself, then becomes 1.
  image.fail_at_sector = 20;
  strand::image_sink_ptr sink (image.sink ());
  EXPECT_EQ (strand::write_image (disc.get (), sink, nullptr, nullptr, nullptr), -1);
  EXPECT_TRUE (sink);
  EXPECT_EQ (image.frees, 0u);
  vcd_obj_end_output (disc.get ());
  sink.reset ();
  EXPECT_EQ (image.frees, 1u);
}

TEST (Owners, ReaderOfAMissingImageHoldsNoObject)
{
  install_quiet_log ();
  // This libcdio threshold is global to the process, so messages below error stay quiet from here
  // on.
  cdio_loglevel_default = CDIO_LOG_ERROR;
  strand::Reader r = strand::open_reader ("/nonexistent/disc.cue");
  EXPECT_NE (r.result, VCDINFO_OPEN_FOUND);
  EXPECT_FALSE (r.reader);
  // The name is kept although nothing was opened, so a caller can still report which image failed.
  ASSERT_TRUE (r.source_name);
  EXPECT_STREQ (r.source_name.get (), "/nonexistent/disc.cue");
}

} // namespace
