/* The front ends' menu: items from tracks and entry points, titles by id,
   by number and by file name. */
#include <gtest/gtest.h>

#include "menu_run.h"

namespace {

// The first track lasts 100 s and has entry points at 70 and 30 s, given in the wrong order on
// purpose; the second has none and a name without directory or extension.
std::vector<fe::MenuTrack> two_tracks ()
{
  fe::MenuTrack a { "/songs/first song.mpg", "sequence-1", 100.0, {} };
  a.entries = { { "entry-1-3", 70.0 }, { "entry-1-2", 30.0 } }; /* any order */
  fe::MenuTrack b { "second", "sequence-2", 50.0, {} };
  return { a, b };
}

TEST (MenuRun, TracksAsItems)
{
  fe::MenuSettings s;
  // A title given by id replaces the one made from the file name; the first track has none and
  // keeps its own.
  s.titles["sequence-2"] = "Zweites Lied";
  const std::vector<fe::MenuEntry> items = fe::menu_items (s, two_tracks ());
  ASSERT_EQ (items.size (), 2u);
  EXPECT_EQ (items[0].title, "first song");
  EXPECT_EQ (items[0].play_item, "sequence-1");
  EXPECT_EQ (items[0].seconds, 100.0);
  EXPECT_EQ (items[0].source, "/songs/first song.mpg");
  EXPECT_EQ (items[1].title, "Zweites Lied");
}

TEST (MenuRun, EntryPointsAsItemsWithTheirLengths)
{
  fe::MenuSettings s;
  s.entries = true;
  // The key is the item's number in the finished menu, counted over all tracks from 1, so it names
  // entry-1-2, which comes second once the entries are sorted by time.
  s.titles["2"] = "Chorus";
  const std::vector<fe::MenuEntry> items = fe::menu_items (s, two_tracks ());
  ASSERT_EQ (items.size (), 4u); /* a track without entry points is one item */
  const char *ids[] = { "sequence-1", "entry-1-2", "entry-1-3", "sequence-2" };
  // An item lasts until the next one starts, and the last one until the track ends: 0 to 30, 30 to
  // 70 and 70 to 100 give 30, 40 and 30. An untitled item takes its track's title and its
  // position, so the third is number 3 although the second has a title.
  const double starts[] = { 0, 30, 70, 0 }, lengths[] = { 30, 40, 30, 50 };
  const char *titles[] = { "first song 1", "Chorus", "first song 3", "second" };
  for (size_t i = 0; i < 4; i++)
    {
      EXPECT_EQ (items[i].play_item, ids[i]);
      EXPECT_EQ (items[i].start, starts[i]);
      EXPECT_EQ (items[i].seconds, lengths[i]);
      EXPECT_EQ (items[i].title, titles[i]);
    }
}

// The directory and the last extension go, earlier dots stay. A dot at the very start begins a
// name, not an extension.
TEST (MenuRun, BaseTitles)
{
  EXPECT_EQ (fe::base_title ("a/b/c.mpg"), "c");
  EXPECT_EQ (fe::base_title ("c.tar.mpg"), "c.tar");
  EXPECT_EQ (fe::base_title (".hidden"), ".hidden");
  EXPECT_EQ (fe::base_title ("plain"), "plain");
}

TEST (MenuRun, NormFromTheVideoSummary)
{
  EXPECT_TRUE (fe::is_pal ("MPEG-2 PAL 2/3 D1 480x576 25.00 fps"));
  // This summary names no norm, so the size and the rate have to be enough.
  EXPECT_TRUE (fe::is_pal ("MPEG-1 352x288 25.00 fps"));
  EXPECT_FALSE (fe::is_pal ("MPEG-1 NTSC SIF 352x240 29.97 fps"));
  EXPECT_FALSE (fe::is_pal ("no video"));
}

TEST (MenuRun, RefusesVcd11AndTooManyItems)
{
  fe::MenuRun run;
  fe::MenuSettings s;
  // No disc object is passed: both refusals come before one is needed.
  EXPECT_EQ (run.build ("menu", nullptr, VCD_TYPE_VCD11, s, two_tracks ()),
             "menu: menus need playback control: VCD 2.0, SVCD or HQ-VCD");
  fe::MenuRun many;
  std::vector<fe::MenuTrack> tracks (501, fe::MenuTrack { "x.mpg", "s", 1.0, {} });
  EXPECT_EQ (many.build ("menu", nullptr, VCD_TYPE_SVCD, s, tracks),
             "menu: 501 items, a menu holds 1 to 500");
}

} // namespace

/* Titles a file brings (its title tag, its chapters' titles) stand in for
   the file name, but those given by id or by number come first. */
TEST (MenuRun, DefaultTitlesAfterTheGivenOnes)
{
  // A given title wins over a default one, by id or by number. Once a track has a default title,
  // its first item takes it without a number, while a later entry with no title of its own gets it
  // with its position, as in Tagged Film 3.
  struct Case {
    bool entries;
    std::map<std::string, std::string> given;
    std::vector<std::string> titles;
  } cases[] = {
    { false, {}, { "Tagged Film", "second" } },
    { false, { { "1", "Mine" } }, { "Mine", "second" } },
    { true, {}, { "Tagged Film", "Verse", "Tagged Film 3", "second" } },
    { true, { { "entry-1-2", "Mine" } }, { "Tagged Film", "Mine", "Tagged Film 3", "second" } },
    { true, { { "2", "Mine" } }, { "Tagged Film", "Mine", "Tagged Film 3", "second" } },
  };
  for (const Case &c : cases)
    {
      fe::MenuSettings s;
      s.entries = c.entries;
      s.titles = c.given;
      s.default_titles["sequence-1"] = "Tagged Film";
      s.default_titles["entry-1-2"] = "Verse";
      const std::vector<fe::MenuEntry> items = fe::menu_items (s, two_tracks ());
      ASSERT_EQ (items.size (), c.titles.size ());
      for (size_t i = 0; i < items.size (); i++)
        EXPECT_EQ (items[i].title, c.titles[i]) << "item " << i + 1;
    }
}
