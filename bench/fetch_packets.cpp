/* Fetching every pack of a scanned stream in order, as the image writer
   does: plainly, and with the scan offsets rewritten.  Both passes run side
   by side in one process; the best of RUNS passes counts.

     fetch_packets FILE [RUNS] */
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "logging.h"
#include "mpeg_stream.h"
#include "stream_stdio.h"

namespace {

double fetch_all (VcdMpegSource *src, unsigned packets, bool rewrite)
{
  static unsigned char buf[2324];
  const auto start = std::chrono::steady_clock::now ();
  for (unsigned i = 0; i < packets; i++)
    if (vcd_mpeg_source_get_packet (src, i, buf, NULL, rewrite) != 0)
      {
        std::fprintf (stderr, "fetch of pack %u failed\n", i);
        std::exit (1);
      }
  return std::chrono::duration<double> (std::chrono::steady_clock::now () - start).count ();
}

} // namespace

int main (int argc, char *argv[])
{
  if (argc < 2 || argc > 3)
    {
      std::fprintf (stderr, "usage: %s FILE [RUNS]\n", argv[0]);
      return 1;
    }
  const int runs = argc == 3 ? std::atoi (argv[2]) : 3;
  vcd_log_threshold = VCD_LOG_ERROR; /* no rewinding notes between passes */

  VcdDataSource *data = vcd_stdio_source_new (argv[1]);
  if (data == NULL)
    return 1;
  VcdMpegSource *src = vcd_mpeg_source_new (data);
  vcd_mpeg_source_scan (src, true, true, NULL, NULL);
  const unsigned packets = vcd_mpeg_source_get_info (src)->packets;

  double plain = 0, rewriting = 0;
  for (int r = 0; r < runs; r++)
    {
      const double p = fetch_all (src, packets, false);
      const double w = fetch_all (src, packets, true);
      plain = (r == 0 || p < plain) ? p : plain;
      rewriting = (r == 0 || w < rewriting) ? w : rewriting;
    }

  std::printf ("%u packs, best of %d runs\n", packets, runs);
  std::printf ("  plain fetch              %8.3f s\n", plain);
  std::printf ("  rewriting fetch          %8.3f s\n", rewriting);
  std::printf ("ratio rewriting / plain fetch:       %.3f   (goal < 1.5)\n", rewriting / plain);
  vcd_mpeg_source_destroy (src, true);
  return 0;
}
