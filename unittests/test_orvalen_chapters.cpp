/* orvalen and the chapters of MP4 and Matroska files: each an entry point
   at its time (an access point within a GOP of it), a menu item, and none
   of it with --no-chapters. */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/made_streams.h"
#include "fixtures/programs.h"
#include "info.h"
#include "mpeg_stream.h"
#include "support.h"

namespace {

const std::string ORVALEN = std::string (STRAND_BUILD_DIR) + "/frontends/cli/orvalen";
constexpr double GOP_SECONDS = 18 / 25.0; /* the longest GOP a conversion writes */

/* The times of an image's entry points in its first track: each entry's
   pack found among the track's access points. */
std::vector<double> entry_times (const std::string &cue)
{
  std::vector<double> times;
  vcdinfo_obj_t *info = nullptr;
  char *source = strdup (cue.c_str ());
  if (vcdinfo_open (&info, &source, DRIVER_BINCUE, nullptr) != VCDINFO_OPEN_FOUND)
    {
      free (source);
      return times;
    }
  const unsigned n = vcdinfo_get_num_entries (info);
  std::vector<lsn_t> lsns;
  for (unsigned e = 0; e < n; e++)
    lsns.push_back (vcdinfo_get_entry_lsn (info, e));
  const lsn_t end = vcdinfo_get_track_lsn (info, 1) + vcdinfo_get_track_sect_count (info, 1);
  vcdinfo_close (info);
  free (source);

  /* the packs from the first after the track's empty front margin (where
     the track's own entry points) */
  const std::vector<unsigned char> raw = read_file (cue.substr (0, cue.size () - 4) + ".bin");
  const auto payload = [&] (lsn_t l) { return &raw[l * 2352ul + 24]; };
  lsn_t first = lsns[0];
  while (first < end && (first + 1) * 2352ul <= raw.size ()
         && std::all_of (payload (first), payload (first) + 2324, [] (uint8_t b) { return !b; }))
    first++;
  std::vector<uint8_t> stream;
  for (lsn_t l = first; l < end && (l + 1) * 2352ul <= raw.size (); l++)
    if (raw[l * 2352ul + 18] & 0x20)
      stream.insert (stream.end (), payload (l), payload (l) + 2324);
  VcdMpegSource *src = vcd_mpeg_source_new (memory_source (stream));
  {
    LogCapture log;
    vcd_mpeg_source_scan (src, true, false, nullptr, nullptr);
  }
  const vcd_mpeg_stream_info *si = vcd_mpeg_source_get_info (src);
  /* each entry's pack, or the first access point after it (the track's
     own entry lies before the first pack) */
  for (lsn_t l : lsns)
    {
      const uint32_t pack = (uint32_t) std::max (0, l - first);
      CdioListNode_t *node = si->shdr[0].aps_list ? _cdio_list_begin (si->shdr[0].aps_list)
                                                  : nullptr;
      for (; node; node = _cdio_list_node_next (node))
        {
          const auto *aps = static_cast<vcd_aps_entry *> (_cdio_list_node_data (node));
          if (aps->packet_no >= pack)
            {
              times.push_back (aps->timestamp);
              break;
            }
        }
    }
  vcd_mpeg_source_destroy (src, true);
  return times;
}

TEST (OrvalenChapters, EntryPointsAndMenuItems)
{
  fixture::ScratchDir dir;
  const std::string clip = dir.path ("film.mkv");
  ASSERT_TRUE (fixture::chaptered_clip (
    12, "Ein Film", { { 0, "Opening" }, { 4, "Middle" }, { 8.5, "The End" } }, "matroska", clip));
  struct Case {
    std::string options;
    std::vector<double> times;
    const char *menu_line;
  } cases[] = {
    { "", { 0, 4, 8.5 }, nullptr },
    { "--menu --menu-items=entries", { 0, 4, 8.5 }, "  menu:     1 page of 3 entry points\n" },
    { "--no-chapters", { 0 }, nullptr },
    /* chapters come after the entry points given */
    { "--entry=1:6", { 0, 4, 6, 8.5 }, nullptr },
  };
  for (const Case &c : cases)
    {
      SCOPED_TRACE (c.options);
      const fixture::Outcome r = fixture::run_in (dir, "cd " + fixture::shell_quoted (dir.dir ())
                                                         + " && " + ORVALEN + " -t vcd2 -o d "
                                                         + c.options + " film.mkv");
      ASSERT_EQ (r.status, 0) << r.err;
      if (c.menu_line)
        {
          EXPECT_NE (r.out.find (c.menu_line), std::string::npos) << r.out;
        }
      const std::vector<double> times = entry_times (dir.path ("d.cue"));
      ASSERT_EQ (times.size (), c.times.size ());
      for (size_t i = 0; i < times.size (); i++)
        {
          /* an access point within a GOP of the chapter's start */
          EXPECT_NEAR (times[i], c.times[i], GOP_SECONDS) << "entry " << i + 1;
        }
    }
}

} // namespace
