/* The cue-sheet reader: what a sheet holds, and every limit at its edge,
   one case on each side where a limit has two. */
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "cue_sheet.h"
#include "fixtures/scratch_dir.h"

using vcdcue::Fault;

namespace {

const char *const HEAD = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";

struct Parsed {
  bool ok;
  vcdcue::Sheet sheet;
  vcdcue::Problem problem;
};

// Returns the verdict, the sheet and the problem together, so a test can look at the problem after
// a success as well as after a refusal. With the default empty folder, nothing is put in front of
// the file names.
Parsed parse (const std::string &text, const std::string &folder = "")
{
  Parsed p;
  p.ok = vcdcue::parse_sheet (text, folder, &p.sheet, &p.problem);
  return p;
}

} // namespace

// One sheet mixes what the reader has to take in its stride: CR LF line ends, keywords in either
// case, a quoted name with a space, a bare name, REM, TITLE and FLAGS lines, and a last line with
// no line end.
TEST (CueSheet, ReadsFilesTracksAndIndexes)
{
  const Parsed p = parse ("REM made by hand\r\n"
                          "TITLE \"a disc\"\r\n"
                          "file \"my disc.bin\" binary\r\n"
                          "  track 01 mode2/2352\r\n"
                          "    index 01 00:00:00\r\n"
                          "  TRACK 02 MODE2/2352\r\n"
                          "    FLAGS DCP\r\n"
                          "    INDEX 00 00:04:00\r\n"
                          "    INDEX 01 00:06:00\r\n"
                          "FILE /abs/audio.wav WAVE\r\n"
                          "  TRACK 03 AUDIO\r\n"
                          "    INDEX 01 00:00:74\r\n"
                          "    INDEX 02 01:00:00",
                          "sheets/");
  ASSERT_TRUE (p.ok) << vcdcue::describe (p.problem);
  ASSERT_EQ (p.sheet.files.size (), 2u);
  const vcdcue::File &bin = p.sheet.files[0];
  EXPECT_EQ (bin.name, "my disc.bin");
  // The folder is joined as it stands, so it has to bring its own trailing slash. The second
  // file's absolute path is expected back without the folder.
  EXPECT_EQ (bin.path, "sheets/my disc.bin");
  // The sheet says "binary" in lower case; type and mode are stored in capitals however they were
  // written.
  EXPECT_EQ (bin.type, "BINARY");
  ASSERT_EQ (bin.tracks.size (), 2u);
  EXPECT_EQ (bin.tracks[0].mode, "MODE2/2352");
  EXPECT_EQ (bin.tracks[0].sector_bytes, 2352u);
  // Track 1 has no INDEX 00. That is told by -1, because 0 is a real position.
  EXPECT_EQ (bin.tracks[0].pregap (), -1);
  EXPECT_EQ (bin.tracks[0].start (), 0);
  EXPECT_EQ (bin.tracks[1].number, 2u);
  // A second holds 75 sectors, so INDEX 00 at 00:04:00 is sector 300 and INDEX 01 at 00:06:00 is
  // sector 450. The pregap is given as the place where it begins, not as its length, which would
  // be 150.
  EXPECT_EQ (bin.tracks[1].pregap (), 4 * 75);
  EXPECT_EQ (bin.tracks[1].start (), 6 * 75);
  const vcdcue::File &wav = p.sheet.files[1];
  EXPECT_EQ (wav.path, "/abs/audio.wav");
  ASSERT_EQ (wav.tracks.size (), 1u);
  EXPECT_TRUE (wav.tracks[0].audio ());
  // Times count from the start of their own FILE, so sector 74 is accepted here although the track
  // before it, in the other file, starts at 450.
  EXPECT_EQ (wav.tracks[0].start (), 74);
  EXPECT_EQ (wav.tracks[0].index (2), 60 * 75);
}

// Seconds stop at 59 and frames at 74, while minutes may run to three digits: 100:00:00 is read
// and 1000:00:00 is not. The number of digits counts as well as the value, since 00:000:00 is
// refused though it would be zero. Signs, blanks and trailing characters are refused too.
TEST (CueSheet, TimesAreMinutesSecondsAndFramesWithinTheirRanges)
{
  const struct {
    const char *text;
    bool ok;
    uint32_t sectors;
  } cases[] = {
    { "00:00:00", true, 0 },
    { "00:00:74", true, 74 },
    { "00:00:75", false, 0 },
    { "00:59:00", true, 59 * 75 },
    { "00:60:00", false, 0 },
    { "99:59:74", true, 99 * 4500 + 59 * 75 + 74 },
    { "100:00:00", true, 100 * 4500 },
    { "1000:00:00", false, 0 },
    { "0:2:3", true, 2 * 75 + 3 },
    { "00:000:00", false, 0 },
    { "00:00", false, 0 },
    { "00:00:00:00", false, 0 },
    { "00:-1:00", false, 0 },
    { "00: 1:00", false, 0 },
    { "00:01:0x", false, 0 },
    { "", false, 0 },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.text);
      // A value that no row expects, so the check after the call can tell that a refused time
      // leaves the caller's number untouched.
      uint32_t sectors = 12345;
      EXPECT_EQ (vcdcue::msf_sectors (c.text, &sectors), c.ok);
      EXPECT_EQ (sectors, c.ok ? c.sectors : 12345u);
    }
}

/* Each limit, met and broken: the sheet is refused at the line that breaks it. */
TEST (CueSheet, LimitsAtTheirEdges)
{
  // A std::string, because the rows join it to literals with +, which two plain character pointers
  // do not allow.
  const std::string head = HEAD;
  // The limit of a CD belongs to the sheet, not to the time format: 99:57:74 is sector 449849 and
  // passes, 99:58:00 is 449850 and is refused, though the time reader by itself accepts 99:59:74.
  const struct {
    const char *name;
    std::string text;
    Fault fault; /* NONE: read */
    // Zero where no single line is to blame: a sheet that is read, one that names no file, one
    // that is too long. A missing INDEX 01 is reported at its TRACK line and a missing TRACK at
    // its FILE line, not at the later line where the lack shows.
    unsigned line;
  } cases[] = {
    { "the last frame of a second", head + "  TRACK 02 MODE2/2352\n    INDEX 01 00:02:74\n",
      Fault::NONE, 0 },
    { "frame 75", head + "  TRACK 02 MODE2/2352\n    INDEX 01 00:02:75\n", Fault::INDEX_NOT_TIME,
      5 },
    { "second 60", head + "  TRACK 02 MODE2/2352\n    INDEX 01 00:60:00\n", Fault::INDEX_NOT_TIME,
      5 },
    { "the last sector of a CD", head + "  TRACK 02 MODE2/2352\n    INDEX 01 99:57:74\n",
      Fault::NONE, 0 },
    { "the first sector past a CD", head + "  TRACK 02 MODE2/2352\n    INDEX 01 99:58:00\n",
      Fault::INDEX_BEYOND_CD, 5 },
    { "track 99", head + "  TRACK 99 AUDIO\n    INDEX 01 00:02:00\n", Fault::NONE, 0 },
    { "track 100", head + "  TRACK 100 AUDIO\n    INDEX 01 00:02:00\n", Fault::TRACK_ORDER, 4 },
    { "track 0", "FILE d.bin BINARY\n  TRACK 00 AUDIO\n    INDEX 01 00:00:00\n", Fault::TRACK_ORDER,
      2 },
    { "a track number repeated", head + "  TRACK 01 MODE2/2352\n    INDEX 01 00:02:00\n",
      Fault::TRACK_ORDER, 4 },
    { "tracks going down",
      "FILE d.bin BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
      "  TRACK 01 AUDIO\n    INDEX 01 00:02:00\n",
      Fault::TRACK_ORDER, 4 },
    { "a gap in the track numbers", head + "  TRACK 05 MODE2/2352\n    INDEX 01 00:02:00\n",
      Fault::NONE, 0 },
    { "no track number", head + "  TRACK two MODE2/2352\n", Fault::TRACK_ORDER, 4 },
    { "an unknown mode", head + "  TRACK 02 MODE3/2352\n    INDEX 01 00:02:00\n",
      Fault::UNKNOWN_MODE, 4 },
    { "a track without INDEX 01", head + "  TRACK 02 MODE2/2352\n    INDEX 00 00:02:00\n",
      Fault::TRACK_WITHOUT_START, 4 },
    { "the last track without INDEX 01", head + "  TRACK 02 MODE2/2352\n",
      Fault::TRACK_WITHOUT_START, 4 },
    { "INDEX 99", head + "    INDEX 99 00:02:00\n", Fault::NONE, 0 },
    { "INDEX 100", head + "    INDEX 100 00:02:00\n", Fault::INDEX_ORDER, 4 },
    { "INDEX numbers going down",
      head + "  TRACK 02 MODE2/2352\n    INDEX 01 00:02:00\n    INDEX 00 00:03:00\n",
      Fault::INDEX_ORDER, 6 },
    { "INDEX at the same place as the last", head + "    INDEX 02 00:00:00\n", Fault::NONE, 0 },
    { "INDEX going back",
      head
        + "  TRACK 02 MODE2/2352\n    INDEX 01 00:02:00\n"
          "  TRACK 03 MODE2/2352\n    INDEX 01 00:01:74\n",
      Fault::INDEX_GOES_BACK, 7 },
    { "a second FILE starts its times again",
      head + "FILE e.bin BINARY\n  TRACK 02 MODE2/2352\n    INDEX 01 00:00:00\n", Fault::NONE, 0 },
    { "INDEX before any TRACK", "FILE d.bin BINARY\n    INDEX 01 00:00:00\n",
      Fault::FILE_WITHOUT_TRACK, 1 },
    { "INDEX before any FILE", "INDEX 01 00:00:00\n" + head, Fault::INDEX_WITHOUT_TRACK, 1 },
    { "TRACK before any FILE", "TRACK 01 AUDIO\n" + head, Fault::TRACK_WITHOUT_FILE, 1 },
    { "a FILE no track follows", "FILE a.bin BINARY\n" + head, Fault::FILE_WITHOUT_TRACK, 1 },
    { "a FILE at the end", head + "FILE a.bin BINARY\n", Fault::FILE_WITHOUT_TRACK, 4 },
    { "a remark between FILE and TRACK",
      "FILE d.bin BINARY\nREM x\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n", Fault::NONE, 0 },
    { "FLAGS between FILE and TRACK",
      "FILE d.bin BINARY\nFLAGS DCP\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n",
      Fault::FILE_WITHOUT_TRACK, 1 },
    { "a FILE of no known type", "FILE \"disc.bin\" BI", Fault::UNKNOWN_FILE_TYPE, 1 },
    { "a FILE without a type", "FILE \"disc.bin\"\n", Fault::UNKNOWN_FILE_TYPE, 1 },
    { "a FILE name's quote left open", "FILE \"disc.bin BINARY\n", Fault::BAD_FILE, 1 },
    { "a FILE without a name", "FILE \"\" BINARY\n", Fault::BAD_FILE, 1 },
    { "no FILE at all", "REM nothing\n", Fault::NO_FILE, 0 },
    { "an empty sheet", "", Fault::NO_FILE, 0 },
    { "a sheet of the greatest length",
      head + std::string (vcdcue::MAX_SHEET_BYTES - head.size (), '\n'), Fault::NONE, 0 },
    { "a sheet one byte longer",
      head + std::string (vcdcue::MAX_SHEET_BYTES - head.size () + 1, '\n'), Fault::TOO_LONG, 0 },
  };
  for (const auto &c : cases)
    {
      SCOPED_TRACE (c.name);
      const Parsed p = parse (c.text);
      EXPECT_EQ (p.ok, c.fault == Fault::NONE) << vcdcue::describe (p.problem);
      // Checked for the sheets that are read as well, so a success has to leave the fault at NONE
      // and the line at 0.
      EXPECT_EQ (p.problem.fault, c.fault) << vcdcue::describe (p.problem);
      EXPECT_EQ (p.problem.line, c.line) << vcdcue::describe (p.problem);
      // A refusal needs its text even for an empty sheet, where there is nothing to quote.
      if (c.fault != Fault::NONE)
        {
          EXPECT_FALSE (p.problem.text.empty ());
        }
    }
}

TEST (CueSheet, ProblemsSayWhatAndWhere)
{
  const Parsed p = parse (std::string (HEAD) + "  TRACK 02 MODE2/2352\n    INDEX 01 00:02:75\n");
  EXPECT_EQ (vcdcue::describe (p.problem),
             "line 5: track 2 has an INDEX that is no time: \"00:02:75\"");
  EXPECT_EQ (vcdcue::describe (parse ("").problem), "names no file");
}

TEST (CueSheet, ReadsOnlyRegularFiles)
{
  fixture::ScratchDir scratch;
  scratch.write ("d.cue", HEAD);
  vcdcue::Sheet sheet;
  vcdcue::Problem problem;
  ASSERT_TRUE (vcdcue::read_sheet (scratch.path ("d.cue"), &sheet, &problem));
  ASSERT_EQ (sheet.files.size (), 1u);
  // The caller passes no folder here; it is taken from the place of the cue sheet itself.
  EXPECT_EQ (sheet.files[0].path, scratch.path ("disc.bin"));

  EXPECT_FALSE (vcdcue::read_sheet (scratch.path ("none.cue"), &sheet, &problem));
  EXPECT_EQ (problem.fault, Fault::CANNOT_OPEN);
  // The same sheet object still held one file from the read before, so this shows that a failed
  // read empties it.
  EXPECT_TRUE (sheet.files.empty ());

  /* a FIFO is refused at once, not waited on */
  ASSERT_EQ (mkfifo (scratch.path ("fifo.cue").c_str (), 0600), 0);
  // Nobody writes to this FIFO, so a reader that opened it in the ordinary blocking way would hang
  // the test here.
  EXPECT_FALSE (vcdcue::read_sheet (scratch.path ("fifo.cue"), &sheet, &problem));
  EXPECT_EQ (problem.fault, Fault::NOT_REGULAR);
  // A directory exists and can be opened for reading on POSIX systems, so it has to be refused by
  // its kind and not by a failed open.
  EXPECT_FALSE (vcdcue::read_sheet (scratch.dir (), &sheet, &problem));
  EXPECT_EQ (problem.fault, Fault::NOT_REGULAR);

  // The blanks alone fill the limit, so the sheet is too long by exactly the length of HEAD.
  scratch.write ("long.cue", std::string (HEAD) + std::string (vcdcue::MAX_SHEET_BYTES, ' '));
  EXPECT_FALSE (vcdcue::read_sheet (scratch.path ("long.cue"), &sheet, &problem));
  EXPECT_EQ (problem.fault, Fault::TOO_LONG);
}
