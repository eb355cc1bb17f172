/* A file's title tag and chapters as the library reads them for entry
   points and menu titles. */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "av.h"
#include "fixtures/made_streams.h"
#include "fixtures/scratch_dir.h"
#include "support.h"

namespace {

// Frees the record on scope exit, which also covers an ASSERT that leaves the test early. It
// starts zeroed, so the destructor has a defined record even when the read was never reached.
struct ChaptersFree {
  vcd_av_chapters_t c {};
  ~ChaptersFree () { vcd_av_chapters_free (&c); }
};

TEST (AvChapters, TitleAndChapters)
{
  fixture::ScratchDir dir;
  struct Case {
    const char *container;
    std::string title;
    std::vector<std::pair<double, std::string>> given;
    std::vector<std::pair<double, std::string>> read; /* "" for none */
  } cases[] = {
    { "matroska",
      "Ein Film",
      { { 0, "Opening" }, { 4, "Middle" }, { 8.5, "The End" } },
      { { 0, "Opening" }, { 4, "Middle" }, { 8.5, "The End" } } },
    { "mp4", "Clip", { { 0, "A" }, { 3.25, "B" } }, { { 0, "A" }, { 3.25, "B" } } },
    /* untitled chapters; one past the end is none */
    { "matroska", "", { { 0, "" }, { 5, "" }, { 30, "Later" } }, { { 0, "" }, { 5, "" } } },
    { "matroska", "", {}, {} },
  };
  // Each clip is 10 seconds long and gets the chapters in `given'; `read' is what must come back.
  // In the third case the chapter at 30 lies past the end, so three go in and two come out.
  for (const Case &c : cases)
    {
      SCOPED_TRACE (std::string (c.container) + " " + c.title);
      const std::string path = dir.path ("clip");
      ASSERT_TRUE (fixture::chaptered_clip (10, c.title, c.given, c.container, path));
      ChaptersFree got;
      ASSERT_EQ (vcd_av_read_chapters (path.c_str (), &got.c), VCD_AV_OK);
      // A missing title is a null pointer or an empty string here; both compare equal to "".
      EXPECT_EQ (got.c.title ? std::string (got.c.title) : "", c.title);
      // Has to stop the test on a mismatch, because the loop below indexes c.read by the count the
      // library returned.
      ASSERT_EQ (got.c.count, c.read.size ());
      for (unsigned i = 0; i < got.c.count; i++)
        {
          EXPECT_NEAR (got.c.chapters[i].start, c.read[i].first, 0.001);
          EXPECT_EQ (got.c.chapters[i].title ? std::string (got.c.chapters[i].title) : "",
                     c.read[i].second);
        }
    }
}

/* Bounds: a long title is cut at a whole character, a file with very many
   chapters gives the first VCD_AV_MAX_CHAPTERS of them. */
TEST (AvChapters, Bounded)
{
  fixture::ScratchDir dir;
  std::string title;
  // In UTF-8 each repetition is 12 bytes (two of its ten characters take two bytes), so the loop
  // ends at 34 repetitions, 408 bytes.
  while (title.size () < 400)
    title += "Überlänge ";
  std::vector<std::pair<double, std::string>> many;
  // The last chapter starts at 11.99 seconds, inside the 13-second clip, so none is dropped for
  // lying past the end.
  for (int i = 0; i < 1200; i++)
    many.push_back ({ i * 0.01, "c" + std::to_string (i) });
  const std::string path = dir.path ("many.mkv");
  ASSERT_TRUE (fixture::chaptered_clip (13, title, many, "matroska", path));
  ChaptersFree got;
  ASSERT_EQ (vcd_av_read_chapters (path.c_str (), &got.c), VCD_AV_OK);
  ASSERT_TRUE (got.c.title);
  const size_t n = strlen (got.c.title);
  EXPECT_LE (n, (size_t) VCD_AV_MAX_TITLE);
  // A UTF-8 character has at most four bytes, so cutting at a whole one gives up at most three
  // bytes of the limit.
  EXPECT_GT (n, (size_t) VCD_AV_MAX_TITLE - 4);
  EXPECT_EQ (0, title.compare (0, n, got.c.title)); /* its start, no broken character */
  EXPECT_EQ (got.c.count, (unsigned) VCD_AV_MAX_CHAPTERS);
  // Names count from c0, so c999 in the last place means that the first 1000 were kept, in order.
  EXPECT_STREQ (got.c.chapters[VCD_AV_MAX_CHAPTERS - 1].title, "c999");
}

TEST (AvChapters, Failures)
{
  fixture::ScratchDir dir;
  dir.write ("text.txt", "no video here");
  // One record serves all the calls: after three failed reads it must still hold no chapters and
  // no title.
  ChaptersFree got;
  EXPECT_EQ (vcd_av_read_chapters (dir.path ("missing.mkv").c_str (), &got.c), VCD_AV_EOPEN);
  EXPECT_EQ (vcd_av_read_chapters (dir.dir ().c_str (), &got.c), VCD_AV_EOPEN);
  EXPECT_EQ (vcd_av_read_chapters (dir.path ("text.txt").c_str (), &got.c), VCD_AV_EFORMAT);
  EXPECT_EQ (got.c.count, 0u);
  EXPECT_EQ (got.c.title, nullptr);
  EXPECT_EQ (vcd_av_read_chapters (nullptr, &got.c), VCD_AV_EARG);
  // The path need not exist: EARG, not EOPEN, is expected, so the arguments are judged before any
  // file is opened.
  EXPECT_EQ (vcd_av_read_chapters ("x", nullptr), VCD_AV_EARG);
  /* an MPEG program stream has none */
  EXPECT_EQ (vcd_av_read_chapters (test_data ("vcd_ntsc.mpg").c_str (), &got.c), VCD_AV_OK);
  EXPECT_EQ (got.c.count, 0u);
  vcd_av_chapters_free (nullptr);
}

} // namespace
