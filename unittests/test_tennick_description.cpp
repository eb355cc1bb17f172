/* tennick descriptions: the schema's refusals, every refusal of a bad
   description with its line, and writing a description back. */
#include <gtest/gtest.h>

#include <string>

#include "description.h"
#include "support.h"

using namespace tennick;

namespace {

/* Every feature of the format once; line numbers matter to the tests. */
const char FULL[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<videocd type="vcd2.0" created="2001-02-03T04:05:06Z">
  <volume label="MYDISC" publisher="ME" preparer="YOU" application="APP"/>
  <album id="ALBUM" count="2" number="1" restriction="1" next-volume-lid2="true" next-volume-sequence2="true"/>
  <options track-pregap="160" track-front-margin="20" track-rear-margin="40" leadout-pregap="170" relaxed-aps="true"/>
  <filesystem>
    <directory path="EXTRA"/>
    <file path="EXTRA/README.TXT" src="readme.txt"/>
    <file path="EXTRA/RAW.DAT" src="raw.dat" format="raw"/>
  </filesystem>
  <segments>
    <segment id="still" src="still.mpg">
      <pause at="0.5"/>
    </segment>
  </segments>
  <sequences>
    <sequence id="movie" entry="movie-start" src="movie.mpg">
      <entry id="chapter-2" at="1.25"/>
      <entry at="2"/>
      <pause at="0.75"/>
    </sequence>
    <sequence src="other.mpg"/>
  </sequences>
  <pbc>
    <selection-list id="menu" mode="normal" base="2" previous="menu" next="play" return="end" default="play" timeout="end" timeout-wait="30" loops="0" delayed-jump="true" item="still">
      <previous-area x1="0" y1="0" x2="10" y2="10"/>
      <next-area x1="10" y1="10" x2="20" y2="20"/>
      <return-area x1="20" y1="20" x2="30" y2="30"/>
      <default-area x1="30" y1="30" x2="40" y2="40"/>
      <select target="play">
        <area x1="1" y1="2" x2="3" y2="4"/>
      </select>
      <select/>
    </selection-list>
    <play-list id="play" rejected="true" previous="menu" next="end" return="menu" playing-time="12.34" wait="forever" auto-pause-wait="75">
      <play item="movie"/>
      <play item="chapter-2"/>
      <play/>
      <play item="still"/>
    </play-list>
    <end-list id="end" next-volume="2" change-picture="still"/>
  </pbc>
</videocd>
)";

// A problem is recorded with EXPECT rather than ASSERT, because a function that returns a value
// cannot use ASSERT. The test therefore runs on with whatever was read into the description, so
// callers still check sizes before they index.
Description parse_ok (const std::string &text)
{
  Description d;
  // The name disc.xml is only a label for messages; the text itself comes from memory.
  Problem p = parse_description_text (text, "disc.xml", &d);
  EXPECT_FALSE (p) << p.message;
  return d;
}

/* FULL with one piece of text replaced. */
std::string full_with (const std::string &from, const std::string &to)
{
  // Works on a fresh copy, so no test sees another's change.
  std::string s = FULL;
  size_t at = s.find (from);
  // Catches a test whose search text no longer occurs in FULL. Without it the unchanged, valid
  // document would be returned and the failure would look like the parser's.
  EXPECT_NE (at, std::string::npos) << from;
  if (at != std::string::npos)
    s.replace (at, from.size (), to);
  return s;
}

/* `n' attributes a1="1" a2="1" ... */
std::string crowd (int n)
{
  std::string s;
  // Each name gets its own number, so the attributes are not also duplicates, which XML forbids
  // and which could bring a different refusal. The trailing space lets the result stand directly
  // before another attribute, as the CrowdedElement case needs.
  for (int i = 1; i <= n; i++)
    s += "a" + std::to_string (i) + "=\"1\" ";
  return s;
}

} // namespace

TEST (TennickDescription, TypeNamesAndAliases)
{
  // Upper and lower case, with and without the dot, and the short form without a minor number:
  // each spelling must lead to the same enum value as its canonical name.
  const std::pair<const char *, vcd_type_t> cases[] = {
    { "vcd1.0", VCD_TYPE_VCD },   { "VCD10", VCD_TYPE_VCD },  { "vcd11", VCD_TYPE_VCD11 },
    { "vcd2", VCD_TYPE_VCD2 },    { "vcd20", VCD_TYPE_VCD2 }, { "SVCD", VCD_TYPE_SVCD },
    { "hq-vcd", VCD_TYPE_HQVCD },
  };
  for (const auto &c : cases)
    {
      // The smallest document used here for a disc type: one sequence with a source and nothing
      // else.
      Description d = parse_ok (std::string ("<videocd type=\"") + c.first
                                + "\"><sequences><sequence src=\"a.mpg\"/></sequences></videocd>");
      EXPECT_EQ (d.type, c.second) << c.first;
    }
  /* written back by its canonical name */
  Description d = parse_ok (
    "<videocd type=\"VCD2\"><sequences><sequence src=\"a.mpg\"/></sequences></videocd>");
  // The alias is not remembered: VCD2 goes in and vcd2.0 comes out.
  EXPECT_NE (write_description (d).find ("type=\"vcd2.0\""), std::string::npos);
}

TEST (TennickDescription, LeapDayIsATime)
{
  // The valid counterpart of the CreatedFeb29 case: 2024 has a 29 February and 2023 has not. The
  // last second of the day also shows that 23:59:59 is in range.
  Description d = parse_ok (
    full_with ("created=\"2001-02-03T04:05:06Z\"", "created=\"2024-02-29T23:59:59Z\""));
  // Stops here when no time was stored, as the next line dereferences it.
  ASSERT_TRUE (d.created);
  // One second before 2024-03-01T00:00:00Z, which is 1709251200, so the time is read as UTC and
  // not in the local zone.
  EXPECT_EQ (*d.created, 1709251199);
}

/* 200,000 attributes on one element: refused before any parser sees them */
TEST (TennickDescription, CrowdedElementIsRefusedAtOnce)
{
  Description d;
  Problem p = parse_description_text (
    "<videocd type=\"vcd2.0\" " + crowd (200000) + ">\n</videocd>\n", "disc.xml", &d);
  EXPECT_EQ (p.message, "disc.xml:1: more than 32 attributes on one element");
}

// Reads FULL once and checks each part of the result against it. The ASSERTs on sizes and optional
// values guard the indexing and dereferencing that follow; the EXPECTs let the remaining checks go
// on after a mismatch.
TEST (TennickDescription, ReadsEveryFeature)
{
  Description d = parse_ok (FULL);
  EXPECT_EQ (d.type, VCD_TYPE_VCD2);
  ASSERT_TRUE (d.created);
  // 2001-02-03T04:05:06Z in seconds since 1970.
  EXPECT_EQ (*d.created, 981173106);
  // Four attributes of volume, six of album and five of options each become one parameter: 4 + 6 +
  // 5 = 15. An attribute added to one of these elements in FULL changes this sum.
  EXPECT_EQ (d.parameters.size (), 15u);

  ASSERT_EQ (d.files.size (), 2u);
  EXPECT_EQ (d.files[1].path, "EXTRA/RAW.DAT");
  EXPECT_TRUE (d.files[1].raw);
  // A file without a format attribute is not raw.
  EXPECT_FALSE (d.files[0].raw);
  ASSERT_EQ (d.directories.size (), 1u);

  ASSERT_EQ (d.segments.size (), 1u);
  EXPECT_EQ (d.segments[0].pauses.size (), 1u);

  ASSERT_EQ (d.sequences.size (), 2u);
  const Sequence &movie = d.sequences[0];
  EXPECT_EQ (movie.id, "movie");
  EXPECT_EQ (movie.entry_id, "movie-start");
  ASSERT_EQ (movie.entries.size (), 2u);
  EXPECT_EQ (movie.entries[0].id, "chapter-2");
  EXPECT_DOUBLE_EQ (movie.entries[0].time, 1.25);
  // The second entry has no id in FULL, and that must stay distinguishable from an empty one,
  // which is refused elsewhere.
  EXPECT_FALSE (movie.entries[1].id);
  // Lines count from 1 at the XML declaration. Inserting a line into FULL above this entry shifts
  // this number and the ones in BAD_CASES.
  EXPECT_EQ (movie.entries[1].line, 19);
  EXPECT_FALSE (d.sequences[1].id);

  ASSERT_EQ (d.lists.size (), 3u);
  const List &menu = d.lists[0];
  EXPECT_EQ (menu.kind, ListKind::selection);
  EXPECT_EQ (menu.base, 2u);
  EXPECT_EQ (menu.timeout_wait, 30);
  // Zero is a value given in the text and a valid one; only numbers above the range are refused,
  // such as 128 in the Loops case.
  EXPECT_EQ (menu.loops, 0u);
  EXPECT_TRUE (menu.delayed_jump);
  ASSERT_EQ (menu.selections.size (), 2u);
  ASSERT_TRUE (menu.selections[0].area);
  EXPECT_EQ (menu.selections[0].area->y2, 4);
  // An empty select element still takes its place in the list, with no target, so the numbering of
  // the selections after it would not shift.
  EXPECT_FALSE (menu.selections[1].target);
  ASSERT_TRUE (menu.default_area);
  EXPECT_EQ (menu.default_area->x1, 30);

  const List &play = d.lists[1];
  EXPECT_TRUE (play.rejected);
  // The word forever is turned into a special value, while the plain number 75 on the next line is
  // kept as it is.
  EXPECT_EQ (play.wait, WAIT_FOREVER);
  EXPECT_EQ (play.auto_pause_wait, 75);
  ASSERT_EQ (play.items.size (), 4u);
  // The third play element has no item. It is kept as an empty entry instead of being dropped,
  // hence four items.
  EXPECT_FALSE (play.items[2]);

  const List &end = d.lists[2];
  EXPECT_EQ (end.next_volume, 2u);
  EXPECT_EQ (end.change_picture, "still");
}

// The first output cannot be compared with FULL, since defaults are dropped and the layout may
// differ. Instead it is read and written again: the second output must equal the first, so nothing
// that was written is lost or altered by reading it.
TEST (TennickDescription, WritesBackWhatItRead)
{
  Description d = parse_ok (FULL);
  std::string once = write_description (d);
  Description again = parse_ok (once);
  EXPECT_EQ (write_description (again), once);
  /* values equal to the defaults are left out */
  EXPECT_EQ (once.find ("mode=\"normal\""), std::string::npos);
  // The time is turned into seconds and back without change.
  EXPECT_NE (once.find ("created=\"2001-02-03T04:05:06Z\""), std::string::npos);
  EXPECT_NE (once.find ("playing-time=\"12.34\""), std::string::npos);
}

TEST (TennickDescription, DefaultsAreLeftOut)
{
  // Each value given here is the one assumed when the attribute is absent: this preparer text, a
  // margin of 0 and a pregap of 150.
  Description d = parse_ok (R"(<videocd type="svcd">
  <volume preparer="TAMSK ORVALEN 0.7.23 CYGWIN/I686"/>
  <options track-front-margin="0" track-pregap="150"/>
  <sequences><sequence src="a.mpg"/></sequences>
</videocd>)");
  // Once their attributes are gone, the volume and options elements must vanish too, not stay
  // behind empty. The exact text also fixes the indentation and the final newline.
  EXPECT_EQ (write_description (d), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<videocd type=\"svcd\">\n"
                                    "  <sequences>\n"
                                    "    <sequence src=\"a.mpg\"/>\n"
                                    "  </sequences>\n"
                                    "</videocd>\n");
  std::string text = write_description (d);
  EXPECT_EQ (text.find ("volume"), std::string::npos) << text;
  EXPECT_EQ (text.find ("options"), std::string::npos) << text;
}

// Parameters can be filled from a disc and then hold bytes that XML cannot carry. The value is put
// into the description directly, since no XML text could bring it in through the parser.
TEST (TennickDescription, TextsFromADiscAlwaysMakeXml)
{
  Description d = parse_ok (
    R"(<videocd type="vcd2.0"><sequences><sequence src="a.mpg"/></sequences></videocd>)");
  Parameter p;
  p.key = VCD_PARAM_PUBLISHER_ID;
  // Split after \x01 because a hex escape takes every hex digit that follows, and B is one. The
  // value mixes a control character, a byte that is never valid in UTF-8, three characters that
  // XML must escape, and a valid two-byte character.
  p.value = "A\x01"
            "B\xff<&\"\xc3\xa9";
  d.parameters.push_back (p);
  Description again = parse_ok (write_description (d));
  ASSERT_EQ (again.parameters.size (), 1u);
  // The control character and the stray byte each become a question mark. The markup characters
  // come back unchanged through escaping, and the valid two-byte character is left alone.
  EXPECT_EQ (again.parameters[0].value, "A?B?<&\"\xc3\xa9");
}

// The comparison is exact, not within a tolerance: text from format_seconds must give back the
// identical double. Values such as 0.1 and 1.0 / 3 have no finite binary form and fail if too few
// digits are written.
TEST (TennickDescription, TimesKeepEveryBit)
{
  for (double t : { 0.0, 0.1, 1.0 / 3, 12.345678901234567, 3600.5, 1e-6 })
    EXPECT_EQ (strtod (format_seconds (t).c_str (), nullptr), t) << format_seconds (t);
  // Exactness must not cost readability: no trailing zeros, and no decimal point for a whole
  // number.
  EXPECT_EQ (format_seconds (0.5), "0.5");
  EXPECT_EQ (format_seconds (2), "2");
}

TEST (TennickDescription, AcceptsADoctypeWithoutDeclarations)
{
  // Here the DOCTYPE only names an external DTD. The OwnDtd case differs by having declarations in
  // brackets, and that is what gets refused. The returned description is not needed, since
  // parse_ok reports a failure itself.
  parse_ok (R"(<?xml version="1.0"?>
<!DOCTYPE videocd SYSTEM "videocd.dtd">
<videocd type="vcd1.1"><sequences><sequence src="a.mpg"/></sequences></videocd>)");
}

// One text that must be refused and the place and wording expected of the refusal.
struct BadCase {
  // Becomes part of the test's name, so it must be unique and may hold only letters, digits and
  // underscores.
  const char *name;
  std::string text;
  int line;
  // A fragment of the message, so the wording around it may change.
  const char *message;
};

class TennickRefusal : public testing::TestWithParam<BadCase> {};

TEST_P (TennickRefusal, NamesFileAndLine)
{
  const BadCase &c = GetParam ();
  Description d;
  Problem p = parse_description_text (c.text, "disc.xml", &d);
  // Stops if the text was accepted, as there is then no message to look at.
  ASSERT_TRUE (p) << "accepted";
  std::string where = "disc.xml:" + std::to_string (c.line) + ": ";
  // Searching backwards from position 0 can match only at the very start, so this is a test for
  // the prefix.
  EXPECT_EQ (p.message.rfind (where, 0), 0u) << p.message;
  EXPECT_NE (p.message.find (c.message), std::string::npos) << p.message;
  EXPECT_EQ (p.message.find ('\n'), std::string::npos) << "one line: " << p.message;
}

// Most entries are FULL with one fault, so the refusal can only stem from that fault. The table is
// filled before main runs, each full_with call included. Limits are tried just outside the range
// where one is known: 151 for a margin, 17 characters for an album id, and base 99 with two
// selections, where 99 + 2 = 101 exceeds 100.
const BadCase BAD_CASES[] = {
  /* well-formedness and the schema */
  { "Unclosed", full_with ("</sequences>", "</sequence>"), 23, "not well-formed" },
  { "Empty", "", 1, "not well-formed" },
  { "UnknownElement", full_with ("<pause at=\"0.5\"/>", "<wait at=\"0.5\"/>"), 12,
    "does not validate" },
  { "UnknownAttribute", full_with ("<entry at=\"2\"/>", "<entry at=\"2\" colour=\"red\"/>"), 19,
    "does not validate" },
  { "MissingSource", full_with ("<sequence src=\"other.mpg\"/>", "<sequence/>"), 22,
    "does not validate" },
  { "BadType", full_with ("type=\"vcd2.0\"", "type=\"dvd\""), 2, "unknown disc type 'dvd'" },
  { "WrongOrder", full_with ("<volume", "<pbc><end-list id=\"x\"/></pbc><volume"), 2,
    "does not validate" },
  { "BadFlag", full_with ("relaxed-aps=\"true\"", "relaxed-aps=\"yes\""), 5, "does not validate" },
  { "OwnDtd",
    "<?xml version=\"1.0\"?>\n<!DOCTYPE videocd [\n<!ENTITY x \"a.mpg\">\n]>\n"
    "<videocd type=\"vcd2.0\"><sequences><sequence src=\"&x;\"/></sequences></videocd>",
    2, "must not declare its own DTD" },
  { "ExternalEntity",
    "<?xml version=\"1.0\"?>\n<!DOCTYPE videocd [\n<!ENTITY x SYSTEM \"file:///etc/passwd\">\n]>\n"
    "<videocd type=\"vcd2.0\"><sequences><sequence src=\"&x;\"/></sequences></videocd>",
    5, "references external entity" },
  /* ids and links */
  { "DuplicateId", full_with ("id=\"chapter-2\"", "id=\"still\""), 18,
    "duplicate id 'still' (first used on line 12)" },
  { "DuplicateListId", full_with ("<end-list id=\"end\"", "<end-list id=\"menu\""), 41,
    "duplicate id 'menu' (first used on line 25)" },
  { "MissingList", full_with ("next=\"end\" return=\"menu\"", "next=\"nowhere\" return=\"menu\""),
    35, "link to a missing list 'nowhere'" },
  { "MissingSelectTarget", full_with ("<select target=\"play\">", "<select target=\"gone\">"), 30,
    "link to a missing list 'gone'" },
  { "LinkToAnItem", full_with ("timeout=\"end\"", "timeout=\"movie\""), 25, "'movie' is no list" },
  { "UnknownItem", full_with ("<play item=\"movie\"/>", "<play item=\"film\"/>"), 35,
    "unknown play item 'film'" },
  { "ListAsItem", full_with ("item=\"still\">", "item=\"end\">"), 25,
    "'end' is a list, not a play item" },
  { "PictureNoSegment", full_with ("change-picture=\"still\"", "change-picture=\"movie\""), 41,
    "is no segment item" },
  { "EmptyId", full_with ("<segment id=\"still\"", "<segment id=\"\""), 12,
    "'id' must not be empty" },
  /* values out of range */
  { "PregapZero", full_with ("track-pregap=\"160\"", "track-pregap=\"0\""), 5,
    "'track-pregap' out of range: 0 (1 to 300)" },
  { "MarginHigh", full_with ("track-rear-margin=\"40\"", "track-rear-margin=\"151\""), 5,
    "'track-rear-margin' out of range" },
  { "Restriction", full_with ("restriction=\"1\"", "restriction=\"4\""), 4,
    "'restriction' out of range" },
  { "CountZero", full_with ("count=\"2\"", "count=\"0\""), 4, "'count' out of range" },
  { "NotANumber", full_with ("number=\"1\"", "number=\"one\""), 4,
    "'number' must be a whole number" },
  { "LabelTooLong", full_with ("label=\"MYDISC\"", "label=\"" + std::string (33, 'A') + "\""), 3,
    "'label' too long: 33 characters (at most 32)" },
  { "AlbumTooLong", full_with ("id=\"ALBUM\"", "id=\"" + std::string (17, 'A') + "\""), 4,
    "'id' too long" },
  { "NegativeTime", full_with ("at=\"1.25\"", "at=\"-1\""), 18,
    "'at' must be a number of seconds" },
  { "TimeText", full_with ("<pause at=\"0.75\"/>", "<pause at=\"soon\"/>"), 20,
    "'at' must be a number of seconds" },
  { "InfiniteTime", full_with ("at=\"2\"", "at=\"inf\""), 19, "'at' must be a number of seconds" },
  { "AreaCoordinate", full_with ("x1=\"1\" y1=\"2\"", "x1=\"256\" y1=\"2\""), 31,
    "'x1' out of range" },
  { "AreaInverted", full_with ("x1=\"1\" y1=\"2\" x2=\"3\"", "x1=\"3\" y1=\"2\" x2=\"3\""), 31,
    "area x1 >= x2 (3 >= 3)" },
  { "AreaInvertedY",
    full_with ("x1=\"30\" y1=\"30\" x2=\"40\" y2=\"40\"", "x1=\"30\" y1=\"30\" x2=\"40\" y2=\"0\""),
    29, "area y1 >= y2" },
  { "BaseZero", full_with ("base=\"2\"", "base=\"0\""), 25, "'base' out of range" },
  { "BasePlusSelections", full_with ("base=\"2\"", "base=\"99\""), 25,
    "base + selections (99 + 2) > 100" },
  { "Loops", full_with ("loops=\"0\"", "loops=\"128\""), 25, "'loops' out of range" },
  { "WaitTooLong", full_with ("auto-pause-wait=\"75\"", "auto-pause-wait=\"2001\""), 35,
    "'auto-pause-wait' out of range" },
  { "WaitWord", full_with ("timeout-wait=\"30\"", "timeout-wait=\"never\""), 25,
    "'timeout-wait' must be a whole number" },
  { "PlayingTime", full_with ("playing-time=\"12.34\"", "playing-time=\"4370\""), 35,
    "'playing-time' out of range" },
  { "NextVolume", full_with ("next-volume=\"2\"", "next-volume=\"256\""), 41,
    "'next-volume' out of range" },
  { "Created", full_with ("created=\"2001-02-03T04:05:06Z\"", "created=\"yesterday\""), 2,
    "'created' must be a time" },
  { "CreatedZone",
    full_with ("created=\"2001-02-03T04:05:06Z\"", "created=\"2001-02-03T04:05:06+01\""), 2,
    "'created' must be a time" },
  /* days that do not exist are no time, not the next month's */
  { "CreatedFeb31",
    full_with ("created=\"2001-02-03T04:05:06Z\"", "created=\"2024-02-31T00:00:00Z\""), 2,
    "'created' must be a time" },
  { "CreatedFeb29",
    full_with ("created=\"2001-02-03T04:05:06Z\"", "created=\"2023-02-29T00:00:00Z\""), 2,
    "'created' must be a time" },
  { "CreatedApril31",
    full_with ("created=\"2001-02-03T04:05:06Z\"", "created=\"2024-04-31T00:00:00Z\""), 2,
    "'created' must be a time" },
  /* an element crowded with attributes is refused before the parser */
  { "CrowdedElement", full_with ("<volume", "<volume " + crowd (40)), 3,
    "more than 32 attributes on one element" },
  /* what the disc type cannot hold */
  { "SvcdFlagOnVcd", full_with ("relaxed-aps=\"true\"", "svcd-vcd3-mpegav=\"true\""), 5,
    "'svcd-vcd3-mpegav' does not apply to vcd2.0" },
  { "ScanOffsetsOnVcd", full_with ("relaxed-aps=\"true\"", "update-scan-offsets=\"true\""), 5,
    "'update-scan-offsets' does not apply to vcd2.0" },
  { "SegmentsOnVcd11", full_with ("type=\"vcd2.0\"", "type=\"vcd1.1\""), 11,
    "segment items need a disc type with playback control" },
};

INSTANTIATE_TEST_SUITE_P (All, TennickRefusal, testing::ValuesIn (BAD_CASES),
                          [] (const testing::TestParamInfo<BadCase> &info) {
                            // Names each test after its case, so a single one can be picked with a
                            // filter, instead of the running number used by default.
                            return info.param.name;
                          });
