/* The converter's encoder settings: at every quality the streams it makes
   pass the stream checks of their type (buffer, access points as the scan
   points want them, scan information on SVCD); interlaced sources are
   found and either deinterlaced (no combing left) or, on SVCD at the
   source's own lines and field rate, coded with their fields; an unknown
   quality is refused. */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "av.h"
#include "fixtures/programs.h"
#include "mpeg.h"
#include "mpeg_stream.h"
#include "stream_stdio.h"
#include "support.h"

namespace {

const std::string ORVALEN = std::string (STRAND_BUILD_DIR) + "/frontends/cli/orvalen";

/* Runs `command' in `dir'; its standard error. */
fixture::Outcome in_dir (const fixture::ScratchDir &dir, const std::string &command)
{
  return fixture::run_in (dir,
                          "cd " + fixture::shell_quoted (dir.dir ()) + " && { " + command + "; }");
}

bool ffmpeg (const fixture::ScratchDir &dir, const std::string &args)
{
  return in_dir (dir, "ffmpeg -nostdin -hide_banner -loglevel error -y " + args).status == 0;
}

/* Share of the frames libavfilter's idet finds interlaced (combed). */
double combed_share (const fixture::ScratchDir &dir, const std::string &file)
{
  fixture::Outcome r = in_dir (dir, "ffmpeg -nostdin -hide_banner -i " + file
                                      + " -vf idet -f null - 2>&1 | grep 'Multi frame'");
  unsigned tff = 0, bff = 0, progressive = 0, undetermined = 0;
  if (sscanf (r.out.c_str (), "%*[^:]: TFF: %u BFF: %u Progressive: %u Undetermined: %u", &tff,
              &bff, &progressive, &undetermined)
      != 4)
    return -1;
  return double (tff + bff) / std::max (1u, tff + bff + progressive + undetermined);
}

struct StreamFacts {
  std::string complaints;
  unsigned vbv_bits = 0;
  double longest_ap_gap = 0; /* seconds between access points */
  unsigned access_points = 0, scan_data = 0, scan_warnings = 0;
  /* sequence headers, and those whose picture start code the muxer put
     in the next pack: that pack has no time stamp, so no reader finds an
     access point there */
  unsigned sequence_headers = 0, split_headers = 0;
};

/* Counts the sequence headers of a stream of 2324-byte packs, and those
   split from their picture by a pack boundary. */
void count_sequence_headers (const std::string &path, StreamFacts &f)
{
  std::string d;
  if (FILE *in = fopen (path.c_str (), "rb"))
    {
      char buf[65536];
      size_t n;
      while ((n = fread (buf, 1, sizeof buf, in)) > 0)
        d.append (buf, n);
      fclose (in);
    }
  const std::string seq ("\x00\x00\x01\xb3", 4), pic ("\x00\x00\x01\x00", 4);
  for (size_t at = d.find (seq); at != std::string::npos; at = d.find (seq, at + 4))
    {
      f.sequence_headers++;
      const size_t picture = d.find (pic, at);
      if (picture == std::string::npos || picture / 2324 != at / 2324)
        f.split_headers++;
    }
}

StreamFacts scan (const std::string &path)
{
  StreamFacts f;
  LogCapture log;
  VcdMpegSource *src = vcd_mpeg_source_new (vcd_stdio_source_new (path.c_str ()));
  vcd_mpeg_source_scan (src, true, false, nullptr, nullptr);
  const vcd_mpeg_stream_info *info = vcd_mpeg_source_get_info (src);
  f.vbv_bits = info->shdr[0].vbv_size;
  f.scan_data = info->scan_data_count;
  f.scan_warnings = info->scan_data_warnings;
  double last = -1;
  if (info->shdr[0].aps_list)
    for (CdioListNode_t *n = _cdio_list_begin (info->shdr[0].aps_list); n;
         n = _cdio_list_node_next (n))
      {
        const auto *ap = static_cast<const vcd_aps_entry *> (_cdio_list_node_data (n));
        if (last >= 0)
          f.longest_ap_gap = std::max (f.longest_ap_gap, ap->timestamp - last);
        last = ap->timestamp;
        f.access_points++;
      }
  vcd_mpeg_source_destroy (src, true);
  count_sequence_headers (path, f);
  for (const auto &m : log.messages ())
    if (m.first >= VCD_LOG_WARN)
      f.complaints += m.second + "\n";
  return f;
}

TEST (ConversionEncoder, StreamsOfEveryQualityPassTheStreamChecks)
{
  fixture::ScratchDir dir;
  ASSERT_TRUE (ffmpeg (dir, "-f lavfi -i testsrc2=size=320x240:rate=30000/1001 -f lavfi -i "
                            "sine=sample_rate=48000 -t 3 -c:v libx264 -preset ultrafast -c:a aac "
                            "in.mp4"));
  const std::string in = dir.path ("in.mp4"), out = dir.path ("out.mpg");
  for (vcd_type_t type : { VCD_TYPE_VCD2, VCD_TYPE_SVCD })
    for (vcd_av_quality_t q : { VCD_AV_QUALITY_FAST, VCD_AV_QUALITY_GOOD, VCD_AV_QUALITY_BEST })
      {
        SCOPED_TRACE (std::string (type == VCD_TYPE_SVCD ? "SVCD" : "VCD") + " quality "
                      + std::to_string (q));
        vcd_av_convert_options_t opt {};
        opt.quality = q;
        ASSERT_EQ (vcd_av_convert_with (in.c_str (), type, VCD_AV_NORM_NTSC, &opt, out.c_str (),
                                        nullptr, nullptr, nullptr),
                   VCD_AV_OK);
        vcd_av_report_t report;
        ASSERT_EQ (vcd_av_check_file (out.c_str (), type, &report), VCD_AV_OK);
        EXPECT_EQ (report.verdict, VCD_AV_CHECK_OK);
        StreamFacts f = scan (out);
        EXPECT_EQ (f.complaints, "");
        EXPECT_LE (f.vbv_bits, type == VCD_TYPE_SVCD ? 224u * 1024 * 8 : 40u * 1024 * 8);
        EXPECT_GE (f.sequence_headers, 5u);
        /* Every GOP starts an access point, except where FFmpeg's muxer
           splits the I-picture's headers over two packs (a fault still
           open: about one access point in a hundred is lost that way, as
           with ffmpeg -target).  A scan point every half second finds an
           access point close by. */
        EXPECT_EQ (f.access_points + f.split_headers, f.sequence_headers);
        EXPECT_LE (f.split_headers, 1u);
        EXPECT_LE (f.longest_ap_gap, f.split_headers ? 1.22 : 0.61);
        if (type == VCD_TYPE_SVCD)
          {
            EXPECT_GT (f.scan_data, 0u) << "scan information in the pictures";
            EXPECT_EQ (f.scan_warnings, 0u);
          }
      }
}

/* A DVD-like source: 60 pictures a second woven into 29.97 interlaced
   frames, 720x480 MPEG-2 with moving edges. */
TEST (ConversionEncoder, InterlacedSourcesAreFoundAndNotCombed)
{
  fixture::ScratchDir dir;
  ASSERT_TRUE (ffmpeg (dir, "-f lavfi -i testsrc2=size=720x480:rate=60000/1001,scroll=horizontal="
                            "0.01,tinterlace=mode=interleave_top,setfield=tff -t 2 -c:v "
                            "mpeg2video -b:v 6M -flags +ildct+ilme -top 1 -an -f vob dvd.mpg"));
  ASSERT_TRUE (ffmpeg (dir, "-f lavfi -i testsrc2=size=640x480:rate=30000/1001,scroll=horizontal="
                            "0.01 -t 2 -c:v libx264 -preset ultrafast progressive.mp4"));
  ASSERT_GT (combed_share (dir, "dvd.mpg"), 0.5) << "the source is combed";
  struct Case {
    const char *in;
    vcd_type_t type;
    bool interlaced, kept;
  } cases[] = {
    { "dvd.mpg", VCD_TYPE_VCD2, true, false },
    { "dvd.mpg", VCD_TYPE_SVCD, true, true },
    { "progressive.mp4", VCD_TYPE_SVCD, false, false },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (std::string (c.in) + (c.type == VCD_TYPE_SVCD ? " on SVCD" : " on VCD"));
      vcd_av_convert_result_t r;
      ASSERT_EQ (vcd_av_convert_with (dir.path (c.in).c_str (), c.type, VCD_AV_NORM_NTSC, nullptr,
                                      dir.path ("out.mpg").c_str (), nullptr, nullptr, &r),
                 VCD_AV_OK);
      EXPECT_EQ (r.interlaced, c.interlaced);
      EXPECT_EQ (r.kept_interlaced, c.kept);
      fixture::Outcome coded = in_dir (
        dir, "ffprobe -v error -select_streams v -show_entries frame=interlaced_frame "
             "-of csv=p=0 -read_intervals %+#4 out.mpg | grep -o '^[01]' | tr -d '\\n'");
      EXPECT_EQ (coded.out, c.kept ? "1111" : "0000") << "coded as fields";
      if (!c.kept)
        {
          EXPECT_LT (combed_share (dir, "out.mpg"), 0.05);
        }
    }
}

TEST (ConversionEncoder, UnknownQualityIsRefused)
{
  fixture::ScratchDir dir;
  ASSERT_TRUE (ffmpeg (dir, "-f lavfi -i testsrc2=size=160x120:rate=25 -t 1 -c:v mpeg4 in.mkv"));
  vcd_av_convert_options_t opt {};
  const int unknown = 7; /* as a C caller may give it */
  memcpy (&opt.quality, &unknown, sizeof unknown);
  EXPECT_EQ (vcd_av_convert_with (dir.path ("in.mkv").c_str (), VCD_TYPE_VCD2, VCD_AV_NORM_AUTO,
                                  &opt, dir.path ("out.mpg").c_str (), nullptr, nullptr, nullptr),
             VCD_AV_EARG);
  fixture::Outcome r = in_dir (dir, fixture::shell_quoted (ORVALEN)
                                      + " -t vcd2 --quality=finest in.mkv");
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, "orvalen: invalid --quality 'finest': use fast, good or best (see 'orvalen "
                    "--help')\n");
  EXPECT_EQ (fixture::tree (dir.dir ()),
             (std::set<std::string> { "in.mkv", "run.out", "run.err" }));
}

} // namespace
