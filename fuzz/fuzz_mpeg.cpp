/* The MPEG parser and scanner on arbitrary bytes: whole-file scan, every
   pack fetched with scan offsets rewritten, and the raw parser walking the
   input buffer pack by pack. */
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fixtures/memory.h"
#include "mpeg.h"
#include "mpeg_stream.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  install_quiet_log ();

  /* the parser alone, on exactly the bytes given (no padding behind them) */
  VcdMpegParseCtx ctx = {};
  size_t pos = 0;
  while (pos < size)
    {
      size_t chunk = std::min<size_t> (size - pos, 2324);
      std::vector<uint8_t> pack (data + pos, data + pos + chunk);
      int len = vcd_mpeg_parse_packet (pack.data (), (unsigned) pack.size (), true, &ctx);
      if (len <= 0)
        break;
      pos += (size_t) len;
    }
  for (auto &shdr : ctx.stream.shdr)
    if (shdr.aps_list)
      _cdio_list_free (shdr.aps_list, true, free);

  /* the scanner and the fetch path */
  for (bool update : { false, true })
    {
      VcdMpegSource *src = vcd_mpeg_source_new (memory_source_new (data, size));
      vcd_mpeg_source_scan (src, !update, update, nullptr, nullptr);
      const vcd_mpeg_stream_info *info = vcd_mpeg_source_get_info (src);
      uint8_t buf[2324];
      vcd_mpeg_packet_info pinfo;
      for (unsigned n = 0; info && n < info->packets && n < 4000; n++)
        vcd_mpeg_source_get_packet (src, n, buf, &pinfo, update);
      vcd_mpeg_source_destroy (src, true);
    }
  return 0;
}
