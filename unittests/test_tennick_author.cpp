/* tennick: a description mapped onto the authoring object, and the
   refusals that only the files or the library can give. */
#include <gtest/gtest.h>

#include <string>

#include "author.h"
#include "description.h"
#include "fixtures/scratch_dir.h"
#include "support.h"
#include "vcd_obj.h"

using namespace tennick;

namespace {

using Scratch = fixture::ScratchDir;

/* Parses `text' as if it were the file `name' in the scratch directory and
   maps it; the problem of either step. */
Problem author (const Scratch &s, const std::string &text, Authored *out)
{
  // Only the text is parsed: disc.xml is never written to the scratch directory, but its path
  // prefixes the messages and is the base for relative sources.
  Description d;
  // A Problem tests true when something went wrong, so a parse error returns here and
  // author_description never sees a half-filled description.
  if (Problem p = parse_description_text (text, s.path ("disc.xml"), &d))
    return p;
  return author_description (d, out);
}

// Collects the data pointers in list order, null ones included. The pointers still belong to the
// list, and T must match what the list really stores, since the cast from void pointer checks
// nothing.
template <typename T> std::vector<T *> records (CdioList_t *list)
{
  std::vector<T *> v;
  for (CdioListNode_t *n = _cdio_list_begin (list); n; n = _cdio_list_node_next (n))
    v.push_back (static_cast<T *> (_cdio_list_node_data (n)));
  return v;
}

// Shows a null entry as "(none)", so that a whole list, gaps included, can be compared in one
// expectation.
std::vector<std::string> strings (CdioList_t *list)
{
  std::vector<std::string> v;
  for (char *s : records<char> (list))
    v.push_back (s ? s : "(none)");
  return v;
}

// Builds one description that sets nearly every attribute to a value of its own, so a mix-up
// between two fields shows. The paths go into the XML unescaped, so they must not contain quotes
// or ampersands. The entry at 2 is listed before the one at 1 to test sorting, and mixed-case
// paths test the change to upper case.
std::string menu_description (const std::string &still, const std::string &movie)
{
  return R"(<videocd type="vcd2.0" created="2001-02-03T04:05:06Z">
  <volume label="MYDISC" publisher="ME" preparer="YOU" application="APP"/>
  <album id="ALBUM" count="2" number="2" restriction="1" next-volume-lid2="true" next-volume-sequence2="true"/>
  <options track-pregap="160" track-front-margin="20" track-rear-margin="40" leadout-pregap="170" relaxed-aps="true"/>
  <filesystem>
    <directory path="extra"/>
    <directory path="EXTRA/DEEP"/>
    <file path="extra/readme.txt" src="readme.txt"/>
    <file path="EXTRA/RAW.DAT" src="raw.dat" format="raw"/>
  </filesystem>
  <segments>
    <segment id="still" src=")"
         + still + R"(">
      <pause at="0"/>
    </segment>
  </segments>
  <sequences>
    <sequence id="movie" entry="movie-start" src=")"
         + movie + R"(">
      <entry id="late" at="2"/>
      <entry id="early" at="1"/>
      <pause at="1.5"/>
    </sequence>
    <sequence src=")"
         + movie + R"("/>
  </sequences>
  <pbc>
    <selection-list id="menu" base="2" next="play" default="play" timeout="end" timeout-wait="30" loops="5" delayed-jump="true" item="still">
      <default-area x1="30" y1="30" x2="40" y2="40"/>
      <select target="play">
        <area x1="1" y1="2" x2="3" y2="4"/>
      </select>
      <select/>
    </selection-list>
    <play-list id="play" rejected="true" previous="menu" next="end" playing-time="12.34" wait="forever" auto-pause-wait="75">
      <play item="movie"/>
      <play/>
      <play item="late"/>
    </play-list>
    <end-list id="end" next-volume="2" change-picture="still"/>
  </pbc>
</videocd>
)";
}

} // namespace

TEST (TennickAuthor, MapsEveryFeature)
{
  LogCapture log;
  Scratch s;
  s.write ("readme.txt", "hello\n");
  // Two raw sectors of 2336 bytes each, which is where the sector count of 2 checked below comes
  // from.
  s.write ("raw.dat", std::string (2 * 2336, 'r'));
  Authored a;
  Problem p = author (s, menu_description (test_data ("still.mpg"), test_data ("vcd_ntsc.mpg")),
                      &a);
  ASSERT_FALSE (p) << p.message;
  VcdObj *obj = a.obj;
  // 2001-02-03T04:05:06Z in seconds since 1970: midnight of that day is 981158400, and 4:05:06
  // adds 14706.
  EXPECT_EQ (a.created, 981173106);

  EXPECT_EQ (obj->type, unsigned (VCD_TYPE_VCD2));
  EXPECT_STREQ (obj->volume_label, "MYDISC");
  EXPECT_STREQ (obj->publisher_id, "ME");
  EXPECT_STREQ (obj->preparer_id, "YOU");
  EXPECT_STREQ (obj->application_id, "APP");
  EXPECT_STREQ (obj->album_id, "ALBUM");
  EXPECT_EQ (obj->volume_count, 2u);
  EXPECT_EQ (obj->volume_number, 2u);
  EXPECT_EQ (obj->restriction, 1u);
  EXPECT_TRUE (obj->next_volume_use_lid2);
  EXPECT_TRUE (obj->next_volume_use_sequence2);
  EXPECT_EQ (obj->track_pregap, 160u);
  EXPECT_EQ (obj->track_front_margin, 20u);
  EXPECT_EQ (obj->track_rear_margin, 40u);
  EXPECT_EQ (obj->leadout_pregap, 170u);
  EXPECT_TRUE (obj->relaxed_aps);

  // "extra" was given in lower case and arrives in upper case, so it matches the parent of
  // "EXTRA/DEEP".
  EXPECT_EQ (strings (obj->custom_dir_list), (std::vector<std::string> { "EXTRA", "EXTRA/DEEP" }));
  auto files = records<VcdCustomFile> (obj->custom_file_list);
  ASSERT_EQ (files.size (), 2u);
  EXPECT_STREQ (files[0]->iso_pathname, "EXTRA/README.TXT");
  EXPECT_FALSE (files[0]->raw_flag);
  // The five letters of "hello" and the newline.
  EXPECT_EQ (files[0]->size, 6u);
  EXPECT_TRUE (files[1]->raw_flag);
  EXPECT_EQ (files[1]->sectors, 2u);

  auto segments = records<VcdSegment> (obj->mpeg_segment_list);
  ASSERT_EQ (segments.size (), 1u);
  EXPECT_STREQ (segments[0]->id, "still");
  EXPECT_EQ (records<VcdPause> (segments[0]->pause_list).size (), 1u);

  auto sequences = records<VcdSequence> (obj->mpeg_sequence_list);
  ASSERT_EQ (sequences.size (), 2u);
  EXPECT_STREQ (sequences[0]->id, "movie");
  EXPECT_STREQ (sequences[0]->default_entry_id, "movie-start");
  auto entries = records<VcdEntry> (sequences[0]->entry_list);
  ASSERT_EQ (entries.size (), 2u);
  EXPECT_STREQ (entries[0]->id, "early"); /* kept in time order */
  // This is "late", which came first in the description.
  EXPECT_DOUBLE_EQ (entries[1]->time, 2.0);
  auto pauses = records<VcdPause> (sequences[0]->pause_list);
  ASSERT_EQ (pauses.size (), 1u);
  EXPECT_DOUBLE_EQ (pauses[0]->time, 1.5);
  // The second sequence names neither an id nor an entry. Both stay null rather than becoming
  // empty strings.
  EXPECT_EQ (sequences[1]->id, nullptr);
  EXPECT_EQ (sequences[1]->default_entry_id, nullptr);
  /* the gaps and margins were in place when the tracks were appended */
  EXPECT_EQ (sequences[0]->relative_start, 160u);

  auto nodes = records<VcdPbcNode> (obj->pbc_list);
  ASSERT_EQ (nodes.size (), 3u);
  const VcdPbcNode *menu = nodes[0];
  EXPECT_EQ (menu->kind, VCD_PBC_SELECTION_LIST);
  EXPECT_STREQ (menu->id, "menu");
  EXPECT_EQ (menu->base_selection, 2u);
  EXPECT_STREQ (menu->next_target, "play");
  // The menu has no previous attribute, and a target left out stays null.
  EXPECT_EQ (menu->previous_target, nullptr);
  EXPECT_STREQ (menu->default_target, "play");
  EXPECT_STREQ (menu->timeout_target, "end");
  EXPECT_EQ (menu->timeout_wait, 30);
  EXPECT_EQ (menu->loops, 5u);
  EXPECT_TRUE (menu->delayed_jump);
  EXPECT_STREQ (menu->play_item, "still");
  ASSERT_NE (menu->default_area, nullptr);
  EXPECT_EQ (menu->default_area->x2, 40);
  EXPECT_EQ (menu->previous_area, nullptr);
  // The select without a target keeps its place as a null entry, so the numbering of later
  // selections would not shift.
  EXPECT_EQ (strings (menu->selections), (std::vector<std::string> { "play", "(none)" }));
  auto areas = records<VcdPbcArea> (menu->selection_areas);
  // Runs parallel to the selections: the second select has no area, and a null entry holds its
  // place so that equal indexes belong together.
  ASSERT_EQ (areas.size (), 2u);
  ASSERT_NE (areas[0], nullptr);
  EXPECT_EQ (areas[0]->y1, 2);
  EXPECT_EQ (areas[1], nullptr);

  const VcdPbcNode *play = nodes[1];
  EXPECT_EQ (play->kind, VCD_PBC_PLAY_LIST);
  EXPECT_TRUE (play->rejected);
  EXPECT_DOUBLE_EQ (play->total_time, 12.34);
  // "forever" is stored as a negative wait. Only the sign is checked, not the exact value.
  EXPECT_LT (play->item_wait, 0);
  EXPECT_EQ (play->auto_pause_wait, 75);
  // The play without an item is kept as an empty step between the other two.
  EXPECT_EQ (strings (play->play_items), (std::vector<std::string> { "movie", "(none)", "late" }));

  const VcdPbcNode *end = nodes[2];
  EXPECT_EQ (end->kind, VCD_PBC_END_LIST);
  EXPECT_EQ (end->next_volume, 2u);
  EXPECT_STREQ (end->disc_change_picture, "still");
}

// Sets the options that the menu description leaves out, on a disc type where they apply, and
// otherwise relies on defaults.
TEST (TennickAuthor, SvcdFlagsReachTheObject)
{
  LogCapture log;
  Scratch s;
  Authored a;
  Problem p = author (s,
                      R"(<videocd type="svcd">
  <options svcd-vcd3-mpegav="true" svcd-vcd3-entrysvd="true" svcd-vcd3-tracksvd="true" update-scan-offsets="true"/>
  <sequences><sequence src=")"
                        + test_data ("svcd_pal.mpg") + R"("/></sequences>
</videocd>)",
                      &a);
  ASSERT_FALSE (p) << p.message;
  EXPECT_TRUE (a.obj->svcd_vcd3_mpegav);
  EXPECT_TRUE (a.obj->svcd_vcd3_entrysvd);
  EXPECT_TRUE (a.obj->svcd_vcd3_tracksvd);
  EXPECT_TRUE (a.obj->update_scan_offsets);
  EXPECT_EQ (a.obj->track_front_margin, 0u); /* the type's own default */
  // The description has no created attribute, so the fixed time is used and not the clock.
  EXPECT_EQ (a.created, FIXED_CREATION_TIME);
}

struct FileCase {
  // Becomes part of the test's name, so it must be unique among the cases and made of characters
  // that googletest accepts there.
  const char *name;
  std::string filesystem; /* the <filesystem> content, on line 2 */
  // The text after the "file:line: " prefix, which the test adds itself.
  const char *message;
};

// Has no state of its own and only hands each test its FileCase.
class TennickAuthorRefusal : public testing::TestWithParam<FileCase> {};

TEST_P (TennickAuthorRefusal, NamesFileAndLine)
{
  LogCapture log;
  Scratch s;
  // One byte more than a raw sector of 2336, so the size is not a multiple of it.
  s.write ("raw.dat", std::string (2337, 'r'));
  s.write ("empty.dat", "");
  s.write ("readme.txt", "hello\n");
  Authored a;
  Problem p = author (s,
                      "<videocd type=\"vcd2.0\">\n  <filesystem>" + GetParam ().filesystem
                        + "</filesystem>\n  <sequences><sequence src=\""
                        + test_data ("vcd_ntsc.mpg") + "\"/></sequences>\n</videocd>\n",
                      &a);
  ASSERT_TRUE (p) << "accepted";
  EXPECT_EQ (p.message, s.path ("disc.xml") + ":2: " + GetParam ().message);
}

// An empty raw file has its own message, since 0 is a multiple of 2336 and would pass the size
// rule. A directory given as a source counts as a missing file. The path messages quote the name
// in upper case, so the conversion happens before the check.
const FileCase FILE_CASES[] = {
  { "MissingFile", "<file path=\"A.TXT\" src=\"nothere.txt\"/>", "missing file 'nothere.txt'" },
  { "DirectoryAsFile", "<file path=\"A.TXT\" src=\".\"/>", "missing file '.'" },
  { "RawSize", "<file path=\"RAW.DAT\" src=\"raw.dat\" format=\"raw\"/>",
    "raw mode2 file must have size multiple of 2336" },
  { "RawEmpty", "<file path=\"RAW.DAT\" src=\"empty.dat\" format=\"raw\"/>",
    "raw mode2 file must not be empty" },
  { "BadPath", "<file path=\"a b.txt\" src=\"readme.txt\"/>",
    "pathname `A B.TXT' is not a valid iso pathname" },
  { "BadDirectory", "<directory path=\"../up\"/>", "pathname `../UP' is not a valid iso pathname" },
};

INSTANTIATE_TEST_SUITE_P (All, TennickAuthorRefusal, testing::ValuesIn (FILE_CASES),
                          [] (const testing::TestParamInfo<FileCase> &info) {
                            // Names each test after its case instead of its index, so a failure
                            // shows which refusal broke.
                            return info.param.name;
                          });

TEST (TennickAuthor, MissingStreamNamesItsLine)
{
  LogCapture log;
  Scratch s;
  Authored a;
  Problem p = author (
    s,
    "<videocd type=\"vcd2.0\">\n<segments>\n<segment id=\"x\" src=\"gone.mpg\"/>\n"
    "</segments>\n<sequences><sequence src=\"gone.mpg\"/></sequences></videocd>",
    &a);
  EXPECT_EQ (p.message, s.path ("disc.xml") + ":3: missing file 'gone.mpg'");
}

// Checks the path arithmetic alone: none of these files need to exist.
TEST (TennickAuthor, SourcesAreFoundBesideTheDescription)
{
  Description d;
  d.file = "/a/b/disc.xml";
  EXPECT_EQ (resolve_source (d, "x.mpg"), "/a/b/x.mpg");
  EXPECT_EQ (resolve_source (d, "sub/x.mpg"), "/a/b/sub/x.mpg");
  // An absolute source is kept as it is, without the description's directory.
  EXPECT_EQ (resolve_source (d, "/abs/x.mpg"), "/abs/x.mpg");
  // A description named without a directory adds no prefix, so the source stays relative to the
  // working directory.
  d.file = "disc.xml";
  EXPECT_EQ (resolve_source (d, "x.mpg"), "x.mpg");
}
