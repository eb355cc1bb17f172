/* The BIN/CUE image sink: cue sheet text, the raw image, file naming and
   every way writing can fail. */
#include <stdio.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <cdio/ds.h>

#include "bincue.h"
#include "image.h"
#include "support.h"
#include "temp_dir.h"

namespace {

constexpr unsigned SECTOR_LEN = 2352;

/* A cue sheet as the writer hands it over: a libcdio list of records. */
class CueList {
public:
  // The list holds pointers into records_, so the vector is filled completely before the first
  // address is taken. Appending in the first loop would leave dangling pointers whenever the
  // vector grew.
  explicit CueList (std::vector<std::pair<uint32_t, uint32_t>> records)
  {
    for (auto [lsn, type] : records)
      records_.push_back ({ lsn, type });
    for (vcd_cue_t &r : records_)
      _cdio_list_append (list_, &r);
  }
  // Frees the nodes alone; the records belong to the vector.
  ~CueList () { _cdio_list_free (list_, false, nullptr); }
  const CdioList_t *get () const { return list_; }

private:
  std::vector<vcd_cue_t> records_;
  CdioList_t *list_ = _cdio_list_new ();
};

/* One sequence on a VCD 2.0 disc: track 1 of 300 sectors, the pregap of
   track 2 at 300, its start at 450, the end after 1675 sectors. */
const std::vector<std::pair<uint32_t, uint32_t>> ONE_SEQUENCE = { { 0, VCD_CUE_TRACK_START },
                                                                  { 300, VCD_CUE_PREGAP_START },
                                                                  { 450, VCD_CUE_TRACK_START },
                                                                  { 1675, VCD_CUE_END } };

// Byte i of a sector is (7 * lsn + i) mod 256, so sector 0 starts with 0, sector 1 with 7 and
// sector 299 with 45. Neighbouring sectors differ, which exposes a swapped or shifted one; the
// pattern repeats every 256 sectors.
std::vector<uint8_t> sector_of (uint32_t lsn)
{
  std::vector<uint8_t> s (SECTOR_LEN);
  for (unsigned i = 0; i < SECTOR_LEN; i++)
    s[i] = (uint8_t) (lsn * 7 + i);
  return s;
}

std::string read_text (const std::string &path)
{
  std::vector<unsigned char> bytes = read_file (path);
  return std::string (bytes.begin (), bytes.end ());
}

/* A BIN/CUE sink with its files named. */
struct Sink {
  VcdImageSink *sink = vcd_image_sink_new_bincue ();
  Sink (const std::string &bin, const std::string &cue)
  {
    EXPECT_EQ (vcd_image_sink_set_arg (sink, "bin", bin.c_str ()), 0);
    EXPECT_EQ (vcd_image_sink_set_arg (sink, "cue", cue.c_str ()), 0);
  }
  // Leaves both names unset, for the test of the default names.
  Sink () = default;
  ~Sink () { vcd_image_sink_destroy (sink); }
  /* Writes sectors [from, to); gives the first failing lsn or `to'. */
  uint32_t write (uint32_t from, uint32_t to)
  {
    // Stops at the first refusal, so a result equal to `to' means that every sector was accepted.
    for (uint32_t lsn = from; lsn < to; lsn++)
      if (vcd_image_sink_write (sink, sector_of (lsn).data (), lsn) != 0)
        return lsn;
    return to;
  }
};

TEST (BinCueSink, WritesTheCueSheetAndEverySectorInOrder)
{
  TempDir dir;
  LogCapture log;
  {
    Sink s (dir / "d.bin", dir / "d.cue");
    CueList cues (ONE_SEQUENCE);
    ASSERT_EQ (vcd_image_sink_set_cuesheet (s.sink, cues.get ()), 0);
    EXPECT_EQ (s.write (0, 1675), 1675u);
  }
  // Times are minutes, seconds and frames at 75 sectors a second, counted from sector 0 of the
  // image: 300 / 75 gives 00:04:00 and 450 / 75 gives 00:06:00. The two-second lead of disc
  // addresses is not added.
  EXPECT_EQ (read_text (dir / "d.cue"), "FILE \"d.bin\" BINARY\n"
                                        "  TRACK 01 MODE2/2352\n"
                                        "    INDEX 01 00:00:00\n"
                                        "  TRACK 02 MODE2/2352\n"
                                        "    INDEX 00 00:04:00\n"
                                        "    INDEX 01 00:06:00\n");
  std::vector<unsigned char> bin = read_file (dir / "d.bin");
  ASSERT_EQ (bin.size (), 1675u * SECTOR_LEN);
  // The first two sectors, the last one before the pregap and the last of the image.
  for (uint32_t lsn : { 0u, 1u, 299u, 1674u })
    EXPECT_TRUE (std::equal (bin.begin () + lsn * SECTOR_LEN, bin.begin () + (lsn + 1) * SECTOR_LEN,
                             sector_of (lsn).begin ()))
      << lsn;
  EXPECT_TRUE (log.messages ().empty ());
}

TEST (BinCueSink, EntryPointsBecomeIndicesUpTo99PerTrack)
{
  TempDir dir;
  LogCapture log;
  /* Track 2 with 100 entry points, track 3 with one; only INDEX 02..99 fit. */
  std::vector<std::pair<uint32_t, uint32_t>> records = { { 0, VCD_CUE_TRACK_START },
                                                         { 300, VCD_CUE_PREGAP_START },
                                                         { 450, VCD_CUE_TRACK_START } };
  // Entry i becomes index i + 2, since 00 and 01 are the pregap and the track start. Entry 97 is
  // therefore index 99, at sector 480 + 75 * 97 = 7755, which is 103 seconds and 30 frames, or
  // 01:43:30. Entries 98 and 99 would need 100 and 101.
  for (uint32_t i = 0; i < 100; i++)
    records.push_back ({ 480 + 75 * i, VCD_CUE_SUBINDEX });
  records.insert (records.end (), { { 8000, VCD_CUE_PREGAP_START },
                                    { 8150, VCD_CUE_TRACK_START },
                                    { 8180 + 75 * 60 + 1, VCD_CUE_SUBINDEX },
                                    { 9000, VCD_CUE_END } });
  CueList cues (records);
  Sink s (dir / "d.bin", dir / "d.cue");
  ASSERT_EQ (vcd_image_sink_set_cuesheet (s.sink, cues.get ()), 0);
  // The cue sheet is complete on disk once vcd_image_sink_set_cuesheet returns, so it can be read
  // while the sink is still open and before any sector is written.
  std::string cue = read_text (dir / "d.cue");
  EXPECT_NE (cue.find ("    INDEX 01 00:06:00\n    INDEX 02 00:06:30\n    INDEX 03 00:07:30\n"),
             std::string::npos)
    << cue;
  // Numbering starts again at 02 in track 3. Its entry point is sector 8180 + 4501 = 12681, which
  // is 169 seconds and 6 frames, or 02:49:06.
  EXPECT_NE (cue.find ("    INDEX 99 01:43:30\n  TRACK 03 MODE2/2352\n"
                       "    INDEX 00 01:46:50\n    INDEX 01 01:48:50\n"
                       "    INDEX 02 02:49:06\n"),
             std::string::npos)
    << cue;
  EXPECT_EQ (cue.find ("INDEX 100"), std::string::npos);
  // One message per track gives the number left out, and a track whose entries all fit gives none.
  EXPECT_EQ (log.at (VCD_LOG_WARN),
             std::vector<std::string> {
               "track 2: 2 entry point(s) beyond index 99 left out of the cue sheet" });
}

TEST (BinCueSink, TheCueSheetNamesTheBinRelativeToItself)
{
  TempDir dir;
  // The directory has to exist for the third case too, whose path passes through img/.. on its way
  // to b.bin.
  ASSERT_EQ (mkdir ((dir / "img").c_str (), 0755), 0);
  // The bin is named by the way from the cue's directory to it: a cue inside img reaches a.bin
  // through "..". In the third case both paths lead to the same directory once "img/.." and "."
  // are resolved, so the bare name remains.
  struct Case {
    std::string bin, cue, named;
  } cases[] = {
    { dir / "img/a.bin", dir / "a.cue", "img/a.bin" },
    { dir / "a.bin", dir / "img/a.cue", "../a.bin" },
    { dir / "img/../b.bin", dir / "./b.cue", "b.bin" },
  };
  LogCapture log;
  for (const Case &c : cases)
    {
      Sink s (c.bin, c.cue);
      CueList cues (ONE_SEQUENCE);
      ASSERT_EQ (vcd_image_sink_set_cuesheet (s.sink, cues.get ()), 0);
      EXPECT_EQ (read_text (c.cue).substr (0, read_text (c.cue).find ('\n')),
                 "FILE \"" + c.named + "\" BINARY");
    }
  /* A name no cue sheet can hold. */
  Sink s (dir / "say\"hi\".bin", dir / "q.cue");
  CueList cues (ONE_SEQUENCE);
  // The sink takes the name as an argument and refuses it here, where it has to go between the
  // double quotes of the FILE line.
  EXPECT_EQ (vcd_image_sink_set_cuesheet (s.sink, cues.get ()), -1);
  EXPECT_TRUE (log.contains (VCD_LOG_ERROR, "cannot name"));
}

TEST (BinCueSink, DefaultNamesAreVideocdBinAndCue)
{
  TempDir dir;
  char old[4096];
  ASSERT_NE (getcwd (old, sizeof old), nullptr);
  // The default names are relative, so the test moves into the temporary directory to have the
  // files made there.
  ASSERT_EQ (chdir (dir.path ().c_str ()), 0);
  {
    Sink s;
    CueList cues ({ { 0, VCD_CUE_TRACK_START }, { 2, VCD_CUE_END } });
    EXPECT_EQ (vcd_image_sink_set_cuesheet (s.sink, cues.get ()), 0);
    EXPECT_EQ (s.write (0, 2), 2u);
  }
  EXPECT_EQ (chdir (old), 0);
  // The whole directory listing is compared, so a leftover or additional file would fail the test.
  EXPECT_EQ (dir.entries (), (std::vector<std::string> { "videocd.bin", "videocd.cue" }));
  EXPECT_EQ (read_text (dir / "videocd.cue"),
             "FILE \"videocd.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
}

TEST (BinCueSink, ArgumentsAreCheckedAndFixedOnceWritingBegins)
{
  TempDir dir;
  LogCapture log;
  Sink s (dir / "a.bin", dir / "a.cue");
  EXPECT_EQ (vcd_image_sink_set_arg (s.sink, "iso", "x"), -1);
  EXPECT_TRUE (log.contains (VCD_LOG_ERROR, "unknown argument `iso'"));
  EXPECT_EQ (vcd_image_sink_set_arg (s.sink, "bin", ""), -1);
  EXPECT_EQ (vcd_image_sink_set_arg (s.sink, "bin", nullptr), -1);
  CueList cues (ONE_SEQUENCE);
  ASSERT_EQ (vcd_image_sink_set_cuesheet (s.sink, cues.get ()), 0);
  // Setting the cue sheet already counts as the beginning, although no sector has been written:
  // the cue sheet on disk names the bin by then.
  EXPECT_EQ (vcd_image_sink_set_arg (s.sink, "bin", (dir / "b.bin").c_str ()), -1);
  EXPECT_TRUE (log.contains (VCD_LOG_ERROR, "cannot change once writing began"));
}

TEST (BinCueSink, SectorsOutOfOrderOrPastTheEndAreRefused)
{
  TempDir dir;
  LogCapture log;
  {
    Sink s (dir / "a.bin", dir / "a.cue");
    // The end record gives the image's length, so sectors 0 to 2 are valid and 3 is the first
    // beyond it.
    CueList cues ({ { 0, VCD_CUE_TRACK_START }, { 3, VCD_CUE_END } });
    ASSERT_EQ (vcd_image_sink_set_cuesheet (s.sink, cues.get ()), 0);
    EXPECT_EQ (s.write (0, 3), 3u);
    EXPECT_EQ (s.write (3, 4), 3u);
    EXPECT_TRUE (log.contains (VCD_LOG_ERROR, "sector 3 beyond the image's end (3)"));
  }
  // The refused sector added nothing to the file.
  EXPECT_EQ (read_file (dir / "a.bin").size (), 3u * SECTOR_LEN);
  log.clear ();
  Sink s (dir / "b.bin", dir / "b.cue");
  EXPECT_EQ (s.write (0, 1), 1u); /* no cue sheet: the bin is made on demand */
  EXPECT_EQ (s.write (2, 3), 2u);
  EXPECT_TRUE (log.contains (VCD_LOG_ERROR, "sector 2 out of order (expected 1)"));
  // Sector 1 is the one that was expected, yet it is refused as well: after one failure the sink
  // takes no more sectors.
  EXPECT_EQ (s.write (1, 2), 1u); /* failed for good, without a new message */
  EXPECT_EQ (log.at (VCD_LOG_ERROR).size (), 1u);
}

/* Where writing cannot succeed, the failing operation gives -1 after one
   error that names the file and the system's reason. */
TEST (BinCueSink, FailuresNameTheFileAndTheReason)
{
  TempDir dir;
  // cuesheet_result tells where the failure shows. The first three cases fail while the cue sheet
  // is set, which includes creating the bin; with /dev/full as the bin, opening succeeds and the
  // error comes with the sectors.
  struct Case {
    const char *what;
    std::string bin, cue;
    int cuesheet_result;
    std::string error;
  } cases[] = {
    { "missing directory", dir / "no/a.bin", dir / "a.cue", -1,
      "cannot create `" + (dir / "no/a.bin") + "': No such file or directory" },
    { "cue is a directory", dir / "a.bin", dir.path (), -1,
      "cannot create `" + dir.path () + "': Is a directory" },
    { "full disk under the cue", dir / "a.bin", "/dev/full", -1,
      "cannot write `/dev/full': No space left on device" },
    { "full disk under the bin", "/dev/full", dir / "a.cue", 0,
      "cannot write `/dev/full': No space left on device" },
  };
  for (const Case &c : cases)
    {
      LogCapture log;
      {
        Sink s (c.bin, c.cue);
        CueList cues (ONE_SEQUENCE);
        EXPECT_EQ (vcd_image_sink_set_cuesheet (s.sink, cues.get ()), c.cuesheet_result) << c.what;
        if (c.cuesheet_result == 0)
          {
            // Buffering decides which sector meets the error, so the test asks just that one
            // before the end does.
            EXPECT_LT (s.write (0, 1675), 1675u) << c.what;
          }
      }
      // Compared after the sink is destroyed and for the full list, so neither further writes nor
      // the cleanup may add a second error.
      EXPECT_EQ (log.at (VCD_LOG_ERROR), std::vector<std::string> { c.error }) << c.what;
    }
}

TEST (BinCueSink, AFullDiskAtTheVeryEndFailsTheLastWrite)
{
  /* Few enough sectors to stay in the stream's buffer until the close. */
  LogCapture log;
  TempDir dir;
  Sink s ("/dev/full", dir / "a.cue");
  CueList cues ({ { 0, VCD_CUE_TRACK_START }, { 4, VCD_CUE_END } });
  ASSERT_EQ (vcd_image_sink_set_cuesheet (s.sink, cues.get ()), 0);
  // Sectors 0 to 2 are accepted into the buffer. Sector 3 completes the image, and its write
  // reports the failure of flushing them all, so the caller learns of it from a return value.
  EXPECT_EQ (s.write (0, 4), 3u);
  EXPECT_TRUE (log.contains (VCD_LOG_ERROR, "cannot write `/dev/full'"));
}

} // namespace
