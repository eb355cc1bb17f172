/* Cutting arbitrary bytes into parts: the scan for split points, the
   choice of cuts for small parts, and every part read back through its
   data source.  The cutter reads files, so each input is written to one
   temporary file first. */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "split.h"
#include "stream.h"

namespace {

const std::string &scratch_file ()
{
  static std::string path;
  if (path.empty ())
    {
      char tmpl[] = "/tmp/fuzz_split.XXXXXX";
      const int fd = mkstemp (tmpl);
      if (fd >= 0)
        close (fd);
      path = tmpl;
      atexit ([] { unlink (scratch_file ().c_str ()); });
    }
  return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  const std::string &path = scratch_file ();
  FILE *f = fopen (path.c_str (), "wb");
  if (!f)
    return 0;
  const bool written = fwrite (data, 1, size, f) == size;
  if (fclose (f) != 0 || !written)
    return 0;

  VcdMpegSplit *split = nullptr;
  if (vcd_mpeg_split_open (path.c_str (), nullptr, nullptr, &split) != VCD_MPEG_SPLIT_OK)
    return 0;
  const unsigned n = vcd_mpeg_split_count (split);
  for (unsigned i = 0; i < n; i += 3)
    vcd_mpeg_split_set_scene (split, i, 0.5);
  std::vector<uint8_t> buf (4096);
  unsigned from = 0;
  while (from < n)
    {
      unsigned to = vcd_mpeg_split_choose (split, from, 40, 30, 1.0);
      if (to == from)
        to = from + 1;
      vcd_mpeg_split_part_t part;
      vcd_mpeg_split_part (split, from, to, &part);
      if (VcdDataSource *src = vcd_mpeg_split_part_source (split, from, to))
        {
          while (vcd_data_source_read (src, buf.data (), 1, (uint32_t) buf.size ()) > 0)
            {}
          vcd_data_source_destroy (src);
        }
      from = to;
    }
  vcd_mpeg_split_close (split);
  return 0;
}
