/* Menus through the programs: orvalen --menu (a karaoke disc of the
   samples, read back through the reader: every selection leads to its
   track and back), its refusal on VCD 1.1, marlo's listing and graph of
   the pages, and tennick's <menu>: built, described as the lists it made,
   and that description built again into the same bytes. */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "info.h"
#include "support.h"
#include "temp_dir.h"

namespace {

// What a finished program left behind. The status stays -1 if it did not exit by itself, for
// example when a signal ended it.
struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string text_of (const std::string &path)
{
  const std::vector<unsigned char> bytes = read_file (path);
  return std::string (bytes.begin (), bytes.end ());
}

// Makes one shell word of any text. Within single quotes the quote itself alone is special: it
// closes the word, is added escaped, and opens the word again.
std::string quoted (const std::string &s)
{
  std::string q = "'";
  for (char c : s)
    q += c == '\'' ? std::string ("'\\''") : std::string (1, c);
  return q + "'";
}

std::string program (const char *path)
{
  return quoted (std::string (STRAND_BUILD_DIR) + "/frontends/" + path);
}

// Runs in the test's directory, so relative names in the command land there. Both output files are
// overwritten by the next run, which is why their text is read into the result at once. In a chain
// joined by && the redirection covers the last command alone.
Outcome run (const TempDir &dir, const std::string &command)
{
  Outcome r;
  const std::string out = dir / "run.out", err = dir / "run.err";
  const int rc = system (
    ("cd " + quoted (dir.path ()) + " && " + command + " >" + quoted (out) + " 2>" + quoted (err))
      .c_str ());
  r.status = WIFEXITED (rc) ? WEXITSTATUS (rc) : -1;
  r.out = text_of (out);
  r.err = text_of (err);
  return r;
}

bool exists (const std::string &path) { return access (path.c_str (), F_OK) == 0; }

TEST (MenuPrograms, OrvalenRefusesAMenuOnVcd11)
{
  TempDir dir;
  const Outcome r = run (dir, program ("cli/orvalen") + " -t vcd1.1 --menu -o m "
                                + quoted (test_data ("vcd_ntsc.mpg")));
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, "orvalen: --menu: menus need playback control: VCD 2.0, SVCD or HQ-VCD\n");
  // The refusal has to come before any output is created, so neither half of the image may exist.
  EXPECT_FALSE (exists (dir / "m.bin"));
  EXPECT_FALSE (exists (dir / "m.cue"));
}

TEST (MenuPrograms, OrvalenKaraokeDiscLeadsToEveryTrackAndBack)
{
  TempDir dir;
  std::string files;
  for (int i = 0; i < 12; i++)
    files += " " + quoted (test_data ("svcd_pal.mpg"));
  const Outcome r = run (dir, program ("cli/orvalen")
                                + " -q -t svcd --menu --menu-thumbnails --menu-timeout=20"
                                  " --title=2:Катюша --title=3:東京の夜 -o karaoke"
                                + files);
  ASSERT_EQ (r.status, 0) << r.err;

  vcdinfo_obj_t *v = nullptr;
  char *name = strdup ((dir / "karaoke.cue").c_str ());
  ASSERT_EQ (vcdinfo_open (&v, &name, DRIVER_UNKNOWN, nullptr), VCDINFO_OPEN_FOUND);
  free (name);
  ASSERT_TRUE (vcdinfo_read_psd (v));
  ASSERT_TRUE (vcdinfo_visit_lot (v, false));
  /* 2 pages, then the 12 tracks' play lists */
  ASSERT_EQ (vcdinfo_get_num_LIDs (v), 14u);
  // Twelve items stay below 100, so both pages accept all twelve keys. Key 10 leads to list 2 + 10
  // = 12, which plays item 11, the tenth track, and returns to page 2, where that track is shown,
  // whichever page the key was pressed on.
  for (lid_t page = 1; page <= 2; page++)
    for (unsigned key = 1; key <= 12; key++)
      {
        const lid_t play = vcdinfo_selection_get_lid (v, page, key);
        ASSERT_EQ (play, 2 + key);
        vcdinfo_lid_descriptor_t d;
        ASSERT_TRUE (vcdinfo_lid_lookup (v, play, &d));
        ASSERT_NE (d.play_list, nullptr);
        EXPECT_EQ (vcdinf_pld_get_itemid (d.play_list, 0), 1 + key); /* track `key' */
        const vcdinfo_psd_offset_t *back = vcdinfo_offset_lookup (
          v, vcdinf_pld_get_return_offset (d.play_list));
        ASSERT_NE (back, nullptr);
        EXPECT_EQ (back->lid, key <= 9 ? 1 : 2);
      }
  vcdinfo_close (v);

  const Outcome listing = run (dir, program ("cli/marlo") + " -i karaoke.cue");
  EXPECT_EQ (listing.status, 0);
  EXPECT_NE (listing.out.find ("selection"), std::string::npos);
  const Outcome dot = run (dir, program ("cli/marlo") + " -i karaoke.cue --dot");
  EXPECT_EQ (dot.status, 0);
  /* the pages and what they lead to, down to the last track */
  EXPECT_NE (dot.out.find ("\"list-1\" -> \"list-2\" [label=\"next\"]"), std::string::npos);
  EXPECT_NE (dot.out.find ("track-12"), std::string::npos);
}

TEST (MenuPrograms, TennickMenuExpandsIntoListsThatBuildTheSameBytes)
{
  TempDir dir;
  // The first sequence has an extra entry point with a title of its own in Thai; the second has
  // none and appears in the menu by its start.
  std::ofstream (dir / "disc.xml") << R"(<?xml version="1.0" encoding="UTF-8"?>
<videocd type="svcd">
  <sequences>
    <sequence id="one" src=")" + test_data ("svcd_pal.mpg")
                                        + R"(">
      <entry id="one-b" at="1.0"/>
    </sequence>
    <sequence id="two" src=")" + test_data ("svcd_pal.mpg")
                                        + R"("/>
  </sequences>
  <menu items="entries" timeout="15">
    <title item="one-b" text="ลอยกระทง"/>
  </menu>
</videocd>
)";
  const std::string tennick = program ("xml/tennick");
  Outcome r = run (dir, tennick + " --build disc.xml -o first");
  ASSERT_EQ (r.status, 0) << r.err;
  // This run prints the description without extracting the streams. The menu element must be gone
  // from it and the plain lists it expanded to must stand in its place.
  r = run (dir, tennick + " --norip --input=first.cue");
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.out.find ("<menu"), std::string::npos);
  EXPECT_NE (r.out.find ("<selection-list"), std::string::npos);
  EXPECT_NE (r.out.find ("<play-list"), std::string::npos);

  // Now the streams are extracted as well, into a directory of their own, so that the description
  // found there can be built again.
  r = run (dir, "mkdir rip && " + tennick + " --input=first.cue --output-dir=rip");
  ASSERT_EQ (r.status, 0) << r.err;
  r = run (dir, tennick + " --build rip/videocd.xml -o second");
  ASSERT_EQ (r.status, 0) << r.err;
  // Equal images show that the description lost nothing: list order, offsets, stills and streams
  // all come back in the same place.
  EXPECT_TRUE (same_bytes (read_file (dir / "second.bin"), read_file (dir / "first.bin")));
}

} // namespace
