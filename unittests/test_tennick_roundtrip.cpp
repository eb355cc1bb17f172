/* tennick's round trip on the committed samples: a description built into
   an image, the image ripped back into a description and its files, that
   built again: the same bytes, for every disc type.  Also the description
   of one image against its golden file. */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "author.h"
#include "description.h"
#include "fixtures/scratch_dir.h"
#include "describe.h"
#include "support.h"

using namespace tennick;

namespace {

// Reads in binary, so the bytes compare exactly. A path that cannot be opened gives an empty
// string and no failure here.
std::string slurp (const std::string &path)
{
  std::ifstream in (path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf ();
  return s.str ();
}

/* The cue sheet without its FILE line, which names the bin. */
std::string cue_body (const std::string &path)
{
  // Everything up to and including the first newline is dropped. A text without a newline is kept
  // whole, since npos + 1 wraps to 0.
  std::string cue = slurp (path);
  return cue.substr (cue.find ('\n') + 1);
}

/* Builds the description file `xml' into `bin' and `cue', NAME.bin and
   NAME.cue. */
void build (const std::string &xml, const std::string &bin, const std::string &cue)
{
  // The last four characters are taken as the extension: "menu.bin" gives "menu", which is also
  // the name passed to stage below. The cue path must share that stem.
  const std::string name = bin.substr (0, bin.size () - 4);
  ASSERT_EQ (cue, name + ".cue");
  Description d;
  Problem p = parse_description (xml, &d);
  // A Problem tests true when something went wrong. An ASSERT here leaves only this function, so
  // callers have to ask HasFatalFailure before they go on.
  ASSERT_FALSE (p) << p.message;
  Authored a;
  // The order matters: the run gets its name first, then author_description fills the same
  // Authored from the description, and write_image takes both.
  ASSERT_TRUE (a.run.stage (name));
  p = author_description (d, &a);
  ASSERT_FALSE (p) << p.message;
  p = write_image (d, a, true);
  ASSERT_FALSE (p) << p.message;
  EXPECT_GT (a.run.sectors (), 0);
}

/* Rips `cue' into `dir' and writes the description there; gives its text. */
std::string rip (const std::string &cue, const std::string &dir)
{
  // With copy set the streams and files are written out too; the round trip reads them back from
  // `dir' afterwards.
  RipOptions options;
  options.copy = true;
  options.output_dir = dir;
  Description d;
  Problem p = describe_disc (cue, options, &d);
  // EXPECT and not ASSERT, because an ASSERT needs a function that returns void and this one
  // returns the text.
  EXPECT_FALSE (p) << p.message;
  std::string text = write_description (d);
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // next build can read the file at once.
  std::ofstream (d.file, std::ios::binary) << text;
  return text;
}

std::string data (const std::string &name) { return test_data (name); }

// One case of the parameterised test. The name becomes the test's suffix, so it has to be unique
// and made of letters and digits; its first letter also tells which sample stream sequence 1 was
// built from.
struct Disc {
  const char *name;
  std::string description;
};

/* Every feature each disc type can hold, on the samples. */
std::vector<Disc> discs ()
{
  const std::string ntsc = data ("vcd_ntsc.mpg"), pal = data ("svcd_pal.mpg"),
                    still = data ("still.mpg");
  // Shared by five of the six descriptions; "SvcdVcd30" goes without. The src names are those of
  // the files the test writes beside disc.xml, and the path RAW.DAT later serves as the sign that
  // the disc carries them.
  const std::string files = R"(
  <filesystem>
    <directory path="EXTRA"/>
    <directory path="EXTRA/DEEP"/>
    <file path="EXTRA/README.TXT" src="readme.txt"/>
    <file path="EXTRA/EMPTY.TXT" src="empty.txt"/>
    <file path="EXTRA/DEEP/RAW.DAT" src="raw.dat" format="raw"/>
    <file path="LAST.TXT" src="readme.txt"/>
  </filesystem>)";
  // The three VCD cases use the NTSC stream and the other three the PAL one. Segments and playback
  // lists appear in "Vcd20", "Svcd" and "Hqvcd". A new case must keep to this naming, or the check
  // of sequence 1 compares with the wrong sample.
  return {
    { "Vcd10", R"(<videocd type="vcd1.0" created="1999-12-31T23:59:58Z">
  <volume label="OLD" publisher="PUB" preparer="PREP" application="APP"/>
  <album id="ALBUM" count="3" number="2"/>
  <options track-pregap="151" track-front-margin="16" track-rear-margin="17" leadout-pregap="152"/>)"
                 + files + R"(
  <sequences>
    <sequence src=")"
                 + ntsc + R"(">
      <entry at="1.2"/>
      <pause at="0.5"/>
      <pause at="1.9"/>
    </sequence>
    <sequence src=")"
                 + ntsc + R"("/>
  </sequences>
</videocd>
)" },
    { "Vcd11", R"(<videocd type="vcd1.1">
  <album restriction="2" next-volume-lid2="true" next-volume-sequence2="true"/>
  <options track-front-margin="0" track-rear-margin="0" leadout-pregap="0"/>)"
                 + files + R"(
  <sequences>
    <sequence src=")"
                 + ntsc + R"(">
      <entry at="0.6"/>
      <entry at="0.62"/>
      <pause at="2.0"/>
      <pause at="2.01"/>
    </sequence>
  </sequences>
</videocd>
)" },
    { "Vcd20", R"(<videocd type="vcd2.0" created="2001-02-03T04:05:06Z">
  <volume label="EVERYTHING" publisher="PUB" preparer="PREP" application="APP"/>
  <album id="ALBUM" count="2" number="1" restriction="1" next-volume-lid2="true"/>
  <options track-pregap="160" track-front-margin="20" track-rear-margin="40" leadout-pregap="170" relaxed-aps="true"/>)"
                 + files + R"(
  <segments>
    <segment id="still" src=")"
                 + still + R"(">
      <pause at="0"/>
    </segment>
    <segment id="clip" src=")"
                 + ntsc + R"(">
      <pause at="1"/>
    </segment>
  </segments>
  <sequences>
    <sequence id="movie" entry="movie-start" src=")"
                 + ntsc + R"(">
      <entry id="chapter-2" at="1.3"/>
      <pause at="0.75"/>
    </sequence>
    <sequence id="other" src=")"
                 + ntsc + R"("/>
  </sequences>
  <pbc>
    <selection-list id="menu" base="2" previous="end" next="play" return="menu" default="play" timeout="end" timeout-wait="75" loops="3" delayed-jump="true" item="still">
      <previous-area x1="0" y1="0" x2="10" y2="10"/>
      <next-area x1="10" y1="10" x2="20" y2="20"/>
      <return-area x1="20" y1="20" x2="30" y2="30"/>
      <default-area x1="30" y1="30" x2="40" y2="40"/>
      <select target="play">
        <area x1="1" y1="2" x2="3" y2="4"/>
      </select>
      <select/>
      <select target="chapters"/>
    </selection-list>
    <selection-list id="chapters" mode="multi-default" return="menu" timeout-wait="forever" loops="0" item="movie">
      <select target="play"/>
      <select target="hidden"/>
    </selection-list>
    <play-list id="play" next="end" return="menu" playing-time="12.34" wait="forever" auto-pause-wait="75">
      <play item="movie"/>
      <play item="chapter-2"/>
      <play/>
      <play item="clip"/>
      <play item="other"/>
    </play-list>
    <play-list id="hidden" rejected="true" previous="play" wait="5">
      <play item="movie-start"/>
    </play-list>
    <end-list id="end"/>
  </pbc>
</videocd>
)" },
    { "Svcd", R"(<videocd type="svcd">
  <volume label="SUPER"/>
  <options update-scan-offsets="true" track-front-margin="5"/>)"
                + files + R"(
  <segments>
    <segment id="picture" src=")"
                + still + R"("/>
  </segments>
  <sequences>
    <sequence id="one" src=")"
                + pal + R"(">
      <entry id="one-b" at="1.2"/>
      <pause at="1.5"/>
    </sequence>
    <sequence id="two" src=")"
                + pal + R"("/>
  </sequences>
  <pbc>
    <selection-list id="menu" timeout="end" timeout-wait="10" item="picture">
      <default-area x1="5" y1="5" x2="250" y2="250"/>
      <select target="p1">
        <area x1="0" y1="0" x2="127" y2="255"/>
      </select>
      <select target="p2">
        <area x1="128" y1="0" x2="255" y2="255"/>
      </select>
    </selection-list>
    <play-list id="p1" next="menu"><play item="one"/><play item="one-b"/></play-list>
    <play-list id="p2" next="menu"><play item="two"/></play-list>
    <end-list id="end" next-volume="2" change-picture="picture"/>
  </pbc>
</videocd>
)" },
    { "SvcdVcd30", R"(<videocd type="svcd">
  <options svcd-vcd3-mpegav="true" svcd-vcd3-entrysvd="true" svcd-vcd3-tracksvd="true"/>
  <sequences>
    <sequence src=")" + pal
                     + R"("><entry at="1.8"/></sequence>
    <sequence src=")" + pal
                     + R"("/>
  </sequences>
</videocd>
)" },
    { "Hqvcd", R"(<videocd type="hqvcd">
  <album id="HQ"/>)"
                 + files + R"(
  <segments>
    <segment id="picture" src=")"
                 + still + R"("/>
  </segments>
  <sequences>
    <sequence id="one" src=")"
                 + pal + R"("><pause at="1"/></sequence>
  </sequences>
  <pbc>
    <play-list id="start" next="end"><play item="picture"/><play item="one"/></play-list>
    <end-list id="end"/>
  </pbc>
</videocd>
)" },
  };
}

class TennickRoundTrip : public testing::TestWithParam<Disc> {};

// Goes disc.xml to first.bin, first.bin to rip, rip/videocd.xml to second.bin, and second.bin to
// again. Images are compared with images and descriptions with descriptions, so a loss in either
// direction shows up.
TEST_P (TennickRoundTrip, BuildRipBuildGivesTheSameBytes)
{
  LogCapture log;
  fixture::ScratchDir s;
  s.write ("disc.xml", GetParam ().description);
  // 5000 bytes are two full 2048-byte sectors and 904 bytes of a third, so the rip has to restore
  // the exact length and not the padded one.
  s.write ("readme.txt", std::string (5000, 'x'));
  s.write ("empty.txt", "");
  std::string raw;
  // Two raw sectors of 2336 bytes, 4672 in all. As 7 is odd, i * 7 runs through all 256 byte
  // values before it repeats, so shifted or lost bytes are noticed.
  for (int i = 0; i < 2 * 2336; i++)
    raw += char (i * 7);
  s.write ("raw.dat", raw);
  build (s.path ("disc.xml"), s.path ("first.bin"), s.path ("first.cue"));
  // The ASSERTs inside build end build alone; without this check the test would go on to rip an
  // image that was never finished.
  ASSERT_FALSE (testing::Test::HasFatalFailure ());

  // Both output directories are made before any rip is asked to write there. The quotes keep a
  // scratch path with spaces in one piece.
  ASSERT_EQ (0, system (("mkdir '" + s.path ("rip") + "' '" + s.path ("again") + "'").c_str ()));
  std::string described = rip (s.path ("first.cue"), s.path ("rip"));
  build (s.path ("rip/videocd.xml"), s.path ("second.bin"), s.path ("second.cue"));
  ASSERT_FALSE (testing::Test::HasFatalFailure ());

  // The two builds start from different descriptions, the handwritten one and the ripped one, yet
  // have to agree in each byte of the bin. The cue sheets can agree only below the FILE line,
  // which names first.bin or second.bin.
  EXPECT_TRUE (same_bytes (read_file (s.path ("second.bin")), read_file (s.path ("first.bin"))));
  EXPECT_EQ (cue_body (s.path ("second.cue")), cue_body (s.path ("first.cue")));
  /* the ripped files are those the description was built from */
  if (GetParam ().description.find ("RAW.DAT") != std::string::npos)
    {
      // Compared with == inside EXPECT_TRUE, so a mismatch does not print thousands of raw bytes.
      EXPECT_TRUE (slurp (s.path ("rip/files/EXTRA/DEEP/RAW.DAT")) == raw);
      EXPECT_TRUE (slurp (s.path ("rip/files/EXTRA/README.TXT")) == std::string (5000, 'x'));
      EXPECT_TRUE (slurp (s.path ("rip/files/EXTRA/EMPTY.TXT")).empty ());
    }
  /* unless the writer rewrote its scan offsets */
  if (GetParam ().description.find ("update-scan-offsets") == std::string::npos)
    {
      // The names "Vcd10", "Vcd11" and "Vcd20" start with V and mean the NTSC sample. Those
      // starting with S or H mean the PAL one.
      EXPECT_TRUE (
        slurp (s.path ("rip/sequence-01.mpg"))
        == slurp (GetParam ().name[0] == 'V' ? data ("vcd_ntsc.mpg") : data ("svcd_pal.mpg")))
        << "sequence 1 is not the stream it was made from";
    }
  /* and the second image describes as the first */
  EXPECT_EQ (rip (s.path ("second.cue"), s.path ("again")), described);
  /* describing without ripping reads the disc alike: auto-pauses, entries
     and lists come out as the rip gives them */
  RipOptions norip;
  // The same output directory as for the rip, with copy left at its default, so that the two texts
  // can be compared in full.
  norip.output_dir = s.path ("rip");
  Description d;
  Problem p = describe_disc (s.path ("first.cue"), norip, &d);
  ASSERT_FALSE (p) << p.message;
  EXPECT_EQ (write_description (d), described);
}

INSTANTIATE_TEST_SUITE_P (EachType, TennickRoundTrip, testing::ValuesIn (discs ()),
                          [] (const testing::TestParamInfo<Disc> &info) {
                            // The suffix alone; the full test name is built from EachType, the
                            // fixture, the test and this.
                            return info.param.name;
                          });

/* The menu example of the README: built, then described without ripping,
   it gives the golden description; that is the example itself but for
   the names of the files a rip would write. */
TEST (TennickGolden, DescribesTheMenuExample)
{
  LogCapture log;
  fixture::ScratchDir s;
  // The example is built as it stands in the test data, so its src names must resolve from there.
  build (data ("menu.xml"), s.path ("menu.bin"), s.path ("menu.cue"));
  ASSERT_FALSE (testing::Test::HasFatalFailure ());
  RipOptions options;
  Description d;
  Problem p = describe_disc (s.path ("menu.cue"), options, &d);
  ASSERT_FALSE (p) << p.message;
  std::string golden = slurp (data ("menu.norip.xml"));
  EXPECT_EQ (write_description (d), golden);

  std::string example = slurp (data ("menu.xml"));
  // The replacements run in order, each on the first match. The second and third pairs look for
  // the same text: once the first use of the stream has become sequence-01, the next match is the
  // second use. Each name has to be present, as replace throws on npos.
  for (auto [from, to] : { std::pair<std::string, std::string> { "still.mpg", "segment-0001.mpg" },
                           { "\"vcd_ntsc.mpg\"", "\"sequence-01.mpg\"" },
                           { "\"vcd_ntsc.mpg\"", "\"sequence-02.mpg\"" } })
    example.replace (example.find (from), from.size (), to);
  EXPECT_EQ (example, golden);
}

/* Each identifier of the volume descriptor in its own field, read back
   by the reader. */
TEST (TennickRip, VolumeIdentifiersKeepTheirFields)
{
  LogCapture log;
  fixture::ScratchDir s;
  s.write ("disc.xml", R"(<videocd type="vcd2.0" created="2020-06-07T08:09:10Z">
  <volume label="LABEL" publisher="THE PUBLISHER" preparer="THE PREPARER" application="THE APPLICATION"/>
  <sequences><sequence src=")"
                         + data ("vcd_ntsc.mpg") + R"("/></sequences>
</videocd>)");
  build (s.path ("disc.xml"), s.path ("d.bin"), s.path ("d.cue"));
  ASSERT_FALSE (testing::Test::HasFatalFailure ());
  Description d;
  Problem p = describe_disc (s.path ("d.cue"), RipOptions (), &d);
  ASSERT_FALSE (p) << p.message;
  // Looking up a key that the reader did not deliver gives an empty string, so a missing
  // identifier fails its comparison below. For a repeated key the last value counts.
  std::map<vcd_param_t, std::string> values;
  for (const Parameter &param : d.parameters)
    values[param.key] = param.value;
  EXPECT_EQ (values[VCD_PARAM_VOLUME_LABEL], "LABEL");
  EXPECT_EQ (values[VCD_PARAM_PUBLISHER_ID], "THE PUBLISHER");
  EXPECT_EQ (values[VCD_PARAM_PREPARER_ID], "THE PREPARER");
  EXPECT_EQ (values[VCD_PARAM_APPLICATION_ID], "THE APPLICATION");
  // ASSERT, because the next line dereferences the time.
  ASSERT_TRUE (d.created);
  // 2020-06-07 is day 18420 since 1970, which makes 1591488000 seconds; 08:09:10 adds 29350.
  EXPECT_EQ (*d.created, 1591517350);
}

TEST (TennickRip, RefusesWhatIsNoVideoCd)
{
  LogCapture log;
  fixture::ScratchDir s;
  s.write ("plain.bin", std::string (2352 * 20, '\0'));
  RipOptions options;
  Description d;
  Problem p = describe_disc (s.path ("nothere.cue"), options, &d);
  EXPECT_EQ (p.message, s.path ("nothere.cue") + ": cannot open it as a disc or disc image");
  // An MPEG stream can be opened as a file but is no disc. Only the refusal is checked here, not
  // its wording.
  p = describe_disc (data ("vcd_ntsc.mpg"), options, &d);
  EXPECT_TRUE (p);
}

// An accepted path comes back unchanged and a refused one as an empty string, so a caller can tell
// them apart by the result alone.
TEST (TennickRip, PathsFromADiscStayBelowTheOutput)
{
  EXPECT_EQ (safe_relative_path ("EXTRA/README.TXT"), "EXTRA/README.TXT");
  // Refused are the empty and the absolute path, steps upward even behind a directory, empty and
  // "." components, a trailing slash, a backslash, and characters such as lower case letters and
  // spaces.
  for (const char *bad : { "", "/ETC/PASSWD", "../UP", "A/../../B", "A//B", "A/./B", "a/lower",
                           "A/B C", "A/", "A\\B" })
    EXPECT_EQ (safe_relative_path (bad), "") << bad;
}

} // namespace
