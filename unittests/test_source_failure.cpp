/* A data source that fails half way, as a damaged disc does: its read
   gives -1 (it never throws through the library), the scan ends with what
   it found, and everything is released (the ASan build's LeakSanitizer
   checks the release). */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mpeg_stream.h"
#include "stream.h"
#include "support.h"

namespace {

struct Failing {
  std::vector<unsigned char> bytes;
  size_t fail_at;
  int32_t pos = 0;
  unsigned failures = 0;
  std::string reason;

  static int open (void *) { return 0; }
  static int32_t seek (void *u, int32_t offset)
  {
    static_cast<Failing *> (u)->pos = offset;
    return offset;
  }
  static int32_t stat (void *u) { return int32_t (static_cast<Failing *> (u)->bytes.size ()); }
  static int32_t read (void *u, void *buf, int32_t count)
  {
    auto *f = static_cast<Failing *> (u);
    if (size_t (f->pos) + size_t (count) > f->fail_at)
      {
        f->failures++;
        f->reason = "cannot read sector " + std::to_string (f->pos / 2324);
        return -1;
      }
    memcpy (buf, f->bytes.data () + f->pos, size_t (count));
    f->pos += count;
    return count;
  }
  static int close (void *) { return 0; }
  static void free_it (void *) {}
};

TEST (SourceFailure, ScanThroughAFailingSourceEndsAndReleasesEverything)
{
  const std::vector<unsigned char> stream = read_file (test_data ("vcd_ntsc.mpg"));
  ASSERT_GT (stream.size (), 100000u);
  for (size_t fail_at : { stream.size () / 2, size_t (2324 * 3), stream.size () - 1 })
    {
      SCOPED_TRACE (fail_at);
      LogCapture log;
      Failing f { stream, fail_at, 0, 0, {} };
      static const VcdDataSourceOps ops = { Failing::open, Failing::seek,  Failing::stat,
                                            Failing::read, Failing::close, Failing::free_it };
      VcdMpegSource *src = vcd_mpeg_source_new (vcd_data_source_new (&f, &ops));
      vcd_mpeg_source_scan (src, true, false, nullptr, nullptr);
      EXPECT_GT (f.failures, 0u);
      EXPECT_FALSE (f.reason.empty ());
      /* the access points before the failure were found */
      const vcd_mpeg_stream_info *info = vcd_mpeg_source_get_info (src);
      if (fail_at > stream.size () / 4)
        {
          EXPECT_NE (info->shdr[0].aps_list, nullptr);
        }
      vcd_mpeg_source_destroy (src, true);
    }
}

} // namespace
