/* Whole discs of every type, with segments, PBC, entries, pauses and custom
   files, written through an image sink and read back: by iso-info, by
   cd-info over a cue sheet, and by a small ISO 9660 walker of this test. */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/image_sink.h"
#include "mpeg_stream.h"
#include "pbc.h"
#include "stream_stdio.h"
#include "support.h"
#include "temp_dir.h"
#include "vcd.h"
#include "vcd_obj.h"

namespace {

// A fixed time passed to vcd_obj_write_image, so the dates it is given do not change from run to
// run.
const time_t CREATE_TIME = 1000000000;

// Where a file lies and how long it is, in sectors and bytes. Equality covers both fields, which
// lets two whole listings be compared with one EXPECT_EQ.
struct FilePlace {
  uint32_t lsn;
  uint32_t size;
  bool operator== (const FilePlace &o) const { return lsn == o.lsn && size == o.size; }
};
using Listing = std::map<std::string, FilePlace>;

// Lets a failed comparison print the two numbers instead of raw bytes. It has to stay in the
// namespace of FilePlace, since gtest finds it by the argument's type.
std::ostream &operator<< (std::ostream &os, const FilePlace &p)
{
  return os << "(" << p.lsn << ", " << p.size << ")";
}

// The last byte is widened to uint32_t first, because a byte of 128 or more shifted by 24 does not
// fit an int. ISO 9660 stores these numbers in both byte orders, little-endian first, so reading
// at the field's start is enough.
uint32_t le32 (const uint8_t *p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t (p[3]) << 24; }

/* ISO 9660 read from the Form 1 user data: the primary volume descriptor
   at sector 16 (root record at byte 156, 8.4.18), then every directory's
   records (9.1); files are listed with their extent and data length,
   without the ";1". */
void walk (const MemoryImage &img, uint32_t extent, uint32_t size, const std::string &prefix,
           Listing &out, int depth)
{
  // Bounds the recursion if a damaged directory points back to one of its parents. The assertion
  // leaves only this call; the callers go on with their next record.
  ASSERT_LT (depth, 8);
  for (uint32_t s = 0; s < size / 2048; s++)
    {
      ASSERT_LT (extent + s, img.sector_count ());
      // A raw Mode 2 sector starts with 12 bytes of sync, 4 of header and 8 of subheader, so the
      // user data begins at byte 24.
      const uint8_t *d = img.sector (extent + s) + 24;
      // A record never crosses a sector boundary, and a length byte of 0 means the rest of the
      // sector is padding. The walk then goes on with the next sector of the directory.
      for (size_t off = 0; off < 2048 && d[off];)
        {
          const uint8_t *r = d + off;
          const unsigned n = r[32];
          std::string name (reinterpret_cast<const char *> (r + 33), n);
          const uint32_t rext = le32 (r + 2), rsize = le32 (r + 10);
          // Advance before the skip below, or the loop would stay on the same record for ever.
          off += r[0];
          // The one-byte names 0 and 1 are the directory itself and its parent; following them
          // would recurse without end.
          if (n == 1 && (name[0] == 0 || name[0] == 1))
            continue;
          if (r[25] & 2)
            walk (img, rext, rsize, prefix + name + "/", out, depth + 1);
          else
            out[prefix + name.substr (0, name.find (';'))] = { rext, rsize };
        }
    }
}

Listing walk_image (const MemoryImage &img)
{
  Listing out;
  const uint8_t *pvd = img.sector (16) + 24;
  // Type 1, the identifier CD001 and version 1 mark a primary volume descriptor. This only records
  // a failure, so the walk is still tried.
  EXPECT_EQ (memcmp (pvd, "\1CD001\1", 7), 0);
  const uint8_t *root = pvd + 156;
  walk (img, le32 (root + 2), le32 (root + 10), "", out, 0);
  return out;
}

// Collects what the command prints on its standard output. A pipe that cannot be opened gives an
// empty string and the exit status is dropped, so callers judge by the text, and add 2>&1 to see
// error messages in it.
std::string run (const std::string &cmd)
{
  std::string out;
  FILE *p = popen (cmd.c_str (), "r");
  if (!p)
    return out;
  char buf[4096];
  size_t n;
  while ((n = fread (buf, 1, sizeof buf, p)) > 0)
    out.append (buf, n);
  pclose (p);
  return out;
}

/* iso-info's `ls -lR' listing: directory lines "/path/:", then entries
   "... [LSN n] size [(size in 2048-byte terms)] date name"; iso-info shows
   names in lower case. */
Listing iso_info (const std::string &iso, std::string *raw)
{
  *raw = run ("iso-info --no-header -l -i '" + iso + "' 2>&1");
  auto upper = [] (std::string s) {
    for (char &ch : s)
      ch = (char) toupper ((unsigned char) ch);
    return s;
  };
  Listing out;
  std::istringstream in (*raw);
  std::string line, dir;
  while (std::getline (in, line))
    {
      if (!line.empty () && line[0] == '/' && line.back () == ':')
        {
          // Drops the leading slash and the colon: "/extra/:" becomes "EXTRA/", and the root's
          // "/:" becomes an empty prefix, the same form walk builds.
          dir = upper (line.substr (1, line.size () - 2));
          continue;
        }
      const size_t lsn_at = line.find ("[LSN");
      // Directory entries are left out because walk lists files only, and the two listings must
      // match exactly.
      if (lsn_at == std::string::npos || line.compare (0, 3, "  d") == 0)
        continue;
      char *end = nullptr;
      const uint32_t lsn = (uint32_t) strtoul (line.c_str () + lsn_at + 4, &end, 10);
      const char *after = strchr (end, ']') + 1;
      uint32_t size = (uint32_t) strtoul (after, &end, 10);
      while (*end == ' ')
        end++;
      // When a second size stands in parentheses it replaces the first, as the data length in the
      // directory record counts 2048 bytes a sector.
      if (*end == '(')
        size = (uint32_t) strtoul (end + 1, nullptr, 10);
      std::string name = upper (line.substr (line.rfind (' ') + 1));
      out[dir + name.substr (0, name.find (';'))] = { lsn, size };
    }
  return out;
}

/* A cue sheet in CDRWIN form from the writer's cue records, for cd-info. */
std::string cue_text (const MemoryImage &img, const std::string &bin)
{
  // 75 sectors make a second and 4500 a minute, so 4650 gives 01:02:00. No two-second lead is
  // added, since a cue sheet counts from the start of the file.
  auto msf = [] (uint32_t lsn) {
    char t[16];
    snprintf (t, sizeof t, "%02u:%02u:%02u", lsn / 4500, lsn / 75 % 60, lsn % 75);
    return std::string (t);
  };
  std::string out = "FILE \"" + bin + "\" BINARY\n";
  // Track 0 means no TRACK line has been written yet; index 0 means an INDEX 00 is waiting for its
  // INDEX 01.
  int track = 0, index = 1;
  for (const vcd_cue_t &c : img.cues)
    {
      char t[64];
      switch (c.type)
        {
        case VCD_CUE_TRACK_START:
          // The first track has no pregap record and opens its own TRACK line here. Later ones
          // were opened by their pregap, so a start, a pregap, a start and a subindex give TRACK
          // 01 with INDEX 01, then TRACK 02 with INDEX 00, 01 and 02.
          if (track == 0 || index == 0)
            {
              if (track == 0)
                {
                  snprintf (t, sizeof t, "  TRACK %02d MODE2/2352\n", ++track);
                  out += t;
                }
              out += "    INDEX 01 " + msf (c.lsn) + "\n";
              index = 1;
            }
          break;
        case VCD_CUE_PREGAP_START:
          snprintf (t, sizeof t, "  TRACK %02d MODE2/2352\n", ++track);
          out += t;
          out += "    INDEX 00 " + msf (c.lsn) + "\n";
          index = 0;
          break;
        case VCD_CUE_SUBINDEX:
          snprintf (t, sizeof t, "    INDEX %02d ", ++index);
          out += t + msf (c.lsn) + "\n";
          break;
        default:
          break;
        }
    }
  return out;
}

// One disc to build and what must be found on it. segment_file is null where segments_and_pbc is
// false.
struct DiscCase {
  vcd_type_t type;
  const char *stream;
  bool segments_and_pbc;
  const char *info_file;
  const char *sequence_file; /* of track 2 */
  const char *segment_file;
  /* libcdio's guess from INFO's signature; it has none for HQ-VCD. */
  const char *cd_info_says;
};

const DiscCase CASES[] = {
  { VCD_TYPE_VCD, "vcd_ntsc.mpg", false, "VCD/INFO.VCD", "MPEGAV/MUSIC01.DAT", nullptr,
    "Video CD" },
  { VCD_TYPE_VCD11, "vcd_ntsc.mpg", false, "VCD/INFO.VCD", "MPEGAV/AVSEQ01.DAT", nullptr,
    "Video CD" },
  { VCD_TYPE_VCD2, "vcd_ntsc.mpg", true, "VCD/INFO.VCD", "MPEGAV/AVSEQ01.DAT",
    "SEGMENT/ITEM0001.DAT", "Video CD" },
  { VCD_TYPE_SVCD, "svcd_pal.mpg", true, "SVCD/INFO.SVD", "MPEG2/AVSEQ01.MPG",
    "SEGMENT/ITEM0001.MPG", "Super Video CD" },
  { VCD_TYPE_HQVCD, "svcd_pal.mpg", true, "SVCD/INFO.SVD", "MPEG2/AVSEQ01.MPG",
    "SEGMENT/ITEM0001.MPG", "CD-ROM with CD-RTOS and ISO 9660 filesystem" },
};

// Opens the sample anew on each call, so no two items read from one source.
VcdMpegSource *sample (const char *name)
{
  VcdMpegSource *src = vcd_mpeg_source_new (vcd_stdio_source_new (test_data (name).c_str ()));
  return src;
}

class WholeDisc : public testing::TestWithParam<DiscCase> {};

TEST_P (WholeDisc, WrittenImageReadsBack)
{
  const DiscCase &c = GetParam ();
  const unsigned threshold = vcd_log_threshold;
  vcd_log_threshold = 4;
  LogCapture log;

  VcdObj *obj = vcd_obj_new (c.type);
  ASSERT_NE (obj, nullptr);
  vcd_obj_set_param_str (obj, VCD_PARAM_VOLUME_LABEL, "WHOLEDISC");
  // The append calls return the index of the new item, hence 0 here and 1 for the second sequence.
  ASSERT_EQ (vcd_obj_append_sequence_play_item (obj, sample (c.stream), "seq0", "entry0"), 0);
  ASSERT_EQ (vcd_obj_append_sequence_play_item (obj, sample (c.stream), "seq1", "entry1"), 1);
  ASSERT_EQ (vcd_obj_add_sequence_entry (obj, "seq0", 2.0, "chapter"), 0);
  ASSERT_EQ (vcd_obj_add_sequence_pause (obj, "seq1", 1.0, nullptr), 0);
  VcdPbcNode *play = nullptr;
  if (c.segments_and_pbc)
    {
      ASSERT_EQ (vcd_obj_append_segment_play_item (obj, sample (c.stream), "seg0"), 0);
      ASSERT_EQ (vcd_obj_add_segment_pause (obj, "seg0", 0.5, nullptr), 0);
      play = vcd_pbc_new (VCD_PBC_PLAY_LIST);
      play->id = strdup ("play");
      _cdio_list_append (play->play_items, strdup ("seg0"));
      _cdio_list_append (play->play_items, strdup ("seq0"));
      _cdio_list_append (play->play_items, strdup ("seq1"));
      ASSERT_EQ (vcd_obj_append_pbc_node (obj, play), 0);
    }
  std::string text (5000, 'x');
  // A period of 26 does not divide 2048, so the file's sectors start with different letters: A, U
  // and O.
  for (size_t i = 0; i < text.size (); i++)
    text[i] = char ('A' + i % 26);
  VcdDataSource *custom = memory_source (std::vector<uint8_t> (text.begin (), text.end ()));
  ASSERT_EQ (vcd_obj_add_dir (obj, "EXTRA"), 0);
  ASSERT_EQ (vcd_obj_add_file (obj, "EXTRA/README.TXT", custom, false), 0);
  VcdDataSource *empty = memory_source ({});
  ASSERT_EQ (vcd_obj_add_file (obj, "EMPTY.TXT", empty, false), 0);

  // Lays out the disc and gives its length in sectors; this comes before writing, and the sink
  // must receive exactly that many.
  const long size = vcd_obj_begin_output (obj);
  ASSERT_GT (size, 0);
  MemoryImage img;
  VcdImageSink *sink = img.sink ();
  ASSERT_EQ (vcd_obj_write_image (obj, sink, nullptr, nullptr, &CREATE_TIME), 0);
  EXPECT_EQ (img.sector_count (), (size_t) size);
  EXPECT_EQ (img.frees, 1u);

  /* What the layout placed, to compare with what is read back. */
  const uint32_t iso_size = obj->iso_size;
  auto *seq0 = static_cast<VcdSequence *> (
    _cdio_list_node_data (_cdio_list_begin (obj->mpeg_sequence_list)));
  const uint32_t seq0_start = iso_size + seq0->relative_start;
  // The extent takes in the margins around the packets, one sector for each packet, and the
  // directory counts every sector as 2048 bytes.
  const uint32_t seq0_size = (obj->track_front_margin + seq0->info->packets
                              + obj->track_rear_margin)
                             * 2048;
  auto *file = static_cast<VcdCustomFile *> (
    _cdio_list_node_data (_cdio_list_begin (obj->custom_file_list)));
  const uint32_t custom_start = file->start_extent;
  const uint32_t custom_file_start = obj->custom_file_start_extent;
  uint32_t segment_start = 0, segment_size = 0;
  if (c.segments_and_pbc)
    {
      auto *seg = static_cast<VcdSegment *> (
        _cdio_list_node_data (_cdio_list_begin (obj->mpeg_segment_list)));
      segment_start = seg->start_extent;
      segment_size = seg->info->packets * 2048;
    }
  // The layout numbers were copied out above because the object is gone after this. The two memory
  // sources remain the test's to destroy, and go after the object that was given them.
  vcd_obj_end_output (obj);
  vcd_obj_destroy (obj);
  vcd_data_source_destroy (custom);
  vcd_data_source_destroy (empty);
  if (play)
    {
      /* A play list's item strings stay ours. */
      for (CdioListNode_t *n = _cdio_list_begin (play->play_items); n; n = _cdio_list_node_next (n))
        free (_cdio_list_node_data (n));
      vcd_pbc_destroy (play);
      free (play);
    }
  vcd_log_threshold = threshold;
  EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ()) << log.at (VCD_LOG_ERROR)[0];

  Listing mine = walk_image (img);
  // A path missing from the map yields a zero FilePlace here, so the comparison fails with a
  // readable message.
  EXPECT_EQ (mine[c.info_file], (FilePlace { 150, 2048 }));
  EXPECT_EQ (mine[c.sequence_file], (FilePlace { seq0_start, seq0_size }));
  EXPECT_EQ (mine["EXTRA/README.TXT"], (FilePlace { custom_start, 5000 }));
  EXPECT_EQ (mine["EMPTY.TXT"], (FilePlace { custom_file_start, 0 }));
  if (c.segment_file)
    {
      EXPECT_EQ (mine[c.segment_file], (FilePlace { segment_start, segment_size }));
    }

  /* The custom file's three sectors: 2048, 2048 and 904 bytes of data, the
     last one ending the file. */
  EXPECT_EQ (img.submode (custom_start), 0x08);
  EXPECT_EQ (img.submode (custom_start + 1), 0x08);
  EXPECT_EQ (img.submode (custom_start + 2), 0x88);
  EXPECT_EQ (img.sector (custom_start + 2)[24 + 903], text[4096 + 903]);
  // 4096 + 904 is 5000, so this is the first byte after the file's end, and the rest of the sector
  // must be zero filled.
  EXPECT_EQ (img.sector (custom_start + 2)[24 + 904], 0);

  TempDir tmp;
  ASSERT_TRUE (img.write_iso (tmp / "disc.iso"));
  std::string raw;
  Listing theirs = iso_info (tmp / "disc.iso", &raw);
  // Comparing whole maps also catches a file that only one of the two readers sees.
  EXPECT_EQ (theirs, mine) << raw;

  /* libcdio over the raw image and a cue sheet: a Video CD with its tracks. */
  ASSERT_TRUE (img.write_bin (tmp / "disc.bin"));
  FILE *f = fopen ((tmp / "disc.cue").c_str (), "w");
  ASSERT_NE (f, nullptr);
  fputs (cue_text (img, "disc.bin").c_str (), f);
  fclose (f);
  const std::string info = run ("cd-info --no-device-info --no-cddb --cue-file '"
                                + (tmp / "disc.cue") + "' 2>&1");
  EXPECT_NE (info.find (c.cd_info_says), std::string::npos) << info;
  // Track 1 holds the ISO 9660 file system, and each of the two sequences has a track of its own.
  EXPECT_NE (info.find ("CD-ROM Track List (1 - 3)"), std::string::npos) << info;
}

// Indexed by the value of vcd_type_t, so the order must follow that enum. gtest allows only
// letters, digits and underscores in these names.
std::string type_name (const testing::TestParamInfo<DiscCase> &i)
{
  static const char *const names[] = { "", "vcd10", "vcd11", "vcd2", "svcd", "hqvcd" };
  return names[i.param.type];
}

INSTANTIATE_TEST_SUITE_P (AllTypes, WholeDisc, testing::ValuesIn (CASES), type_name);

} // namespace
