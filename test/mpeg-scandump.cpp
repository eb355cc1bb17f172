/* Prints, pack by pack, the scan offsets an MPEG program stream carries in its
   video, then the picture parameters of video stream 0. */
#include <stdio.h>
#include <string.h>

#include <cdio/sector.h>

#include "logging.h"
#include "mpeg.h"
#include "mpeg_stream.h"
#include "stream_stdio.h"
#include "program_help.h"

namespace {

// Both the size of the read buffer and the length handed to the parser, so the two cannot drift
// apart.
constexpr unsigned PACK_SIZE = 2324;

// Prints the bytes as hex, which suits BCD digits. Unless the first byte is 0xFF, the top bit of
// the other two is masked off: 00 82 90 prints as 00:02.10, while FF FF FF stays ff:ff.ff.
void print_offset (const uint8_t field[3])
{
  if (field[0] != 0xFF)
    printf (" %.2x:%.2x.%.2x ", field[0], field[1] & 0x7f, field[2] & 0x7f);
  else
    printf (" %.2x:%.2x.%.2x ", field[0], field[1], field[2]);
}

} // namespace

namespace {

constexpr const char *USAGE =
  "Usage: %s FILE\n"
  "Scans the MPEG program stream FILE and prints, pack by pack, the scan\n"
  "offsets its video carries, then the picture parameters of video stream 0.\n"
  "\n"
  "  -h, --help     show this help and exit\n"
  "  -V, --version  show the version and exit\n"
  "\n"
  "Exit status: 0 when the stream was scanned, 1 for a wrong command line or\n"
  "a file that cannot be opened.\n";

} // namespace

int main (int argc, const char *argv[])
{
  // Only -1 lets the program go on; 0 and 1 are already exit statuses.
  if (int status = program_help (argc, argv, "mpeg-scandump", USAGE); status >= 0)
    return status;
  if (argc != 2)
    return 1;

  VcdDataSource *data_source = vcd_stdio_source_new (argv[1]);
  if (data_source == NULL)
    return 1;

  VcdMpegSource *mpeg_source = vcd_mpeg_source_new (data_source);
  vcd_mpeg_source_scan (mpeg_source, true, true, NULL, NULL);
  const vcd_mpeg_stream_info *info = vcd_mpeg_source_get_info (mpeg_source);

  printf ("packets: %d\n", (int) info->packets);

  VcdMpegParseCtx state;
  // One context serves the whole loop. Clearing it has to come before the two counters are set, or
  // they would go back to zero.
  memset (&state, 0, sizeof (state));
  state.stream.scan_data_warnings = 9;
  state.stream.pts_warnings = 9; /* the scan has reported them */

  printf ("cur_ofs  (lba) aps prev_ofs  next_ofs  back_ofs  forw_ofs\n");

  uint8_t buf[PACK_SIZE];
  for (unsigned i = 0; i < info->packets; i++)
    {
      // A pack that cannot be read is left out, but the later ones keep their own numbers.
      if (vcd_mpeg_source_get_packet (mpeg_source, i, buf, NULL, false) != 0)
        continue;
      vcd_mpeg_parse_packet (buf, PACK_SIZE, true, &state);

      const uint8_t *group = state.packet.scan_data_group;
      if (group == NULL)
        continue;

      msf_t msf;
      // The pack number is taken as an LBA without adding a pregap, so pack 80 prints as 00:01.05.
      cdio_lba_to_msf ((lba_t) i, &msf);
      printf ("%.2x:%.2x.%.2x (%4d) %d ", msf.m, msf.s, msf.f, (int) i, (int) state.packet.aps);
      // Skips the two bytes ahead of the fields, then steps by three: offsets 2, 5, 8 and 11.
      for (unsigned k = 0; k < 4; k++)
        print_offset (group + 2 + 3 * k);
      printf ("\n");
    }

  printf ("mpeg info\n");
  printf (" %d x %d (%f:1) @%f v%d\n", (int) info->shdr[0].hsize, (int) info->shdr[0].vsize,
          info->shdr[0].aspect_ratio, info->shdr[0].frame_rate, info->version);

  vcd_mpeg_source_destroy (mpeg_source, true);
  return 0;
}
