/* Prints the access points of video stream 0 of an MPEG program stream and,
   for every half second of playing time, the nearest one; then the picture
   parameters. */
#include <math.h>
#include <stdio.h>

#include <cdio/ds.h>

#include "logging.h"
#include "mpeg.h"
#include "mpeg_stream.h"
#include "stream_stdio.h"
#include "program_help.h"

namespace {

constexpr const char *USAGE =
  "Usage: %s FILE\n"
  "Scans the MPEG program stream FILE and prints the access points of its\n"
  "video stream 0, then for every half second of playing time the nearest\n"
  "one, then the picture parameters.\n"
  "\n"
  "  -h, --help     show this help and exit\n"
  "  -V, --version  show the version and exit\n"
  "\n"
  "Exit status: 0 when the stream was scanned, 1 for a wrong command line or\n"
  "a file that cannot be opened.\n";

} // namespace

// Everything printed comes from the info that the scan fills in. The access point list is walked
// twice: once to print it whole, then with a cursor that moves along it as the playing time
// advances.
int main (int argc, const char *argv[])
{
  // A negative status means no help or version option ended the run, so the program goes on.
  if (int status = program_help (argc, argv, "mpeg-apstable", USAGE); status >= 0)
    return status;
  if (argc != 2)
    return 1;

  VcdDataSource *data_source = vcd_stdio_source_new (argv[1]);
  if (data_source == NULL)
    return 1;

  VcdMpegSource *mpeg_source = vcd_mpeg_source_new (data_source);
  // The scan has to come before the reads below, which take the packet count, access points and
  // playing time from its results.
  vcd_mpeg_source_scan (mpeg_source, true, false, NULL, NULL);
  const vcd_mpeg_stream_info *info = vcd_mpeg_source_get_info (mpeg_source);

  printf ("packets: %d\n", (int) info->packets);

  CdioList_t *aps_list = info->shdr[0].aps_list;
  // A missing list and an empty one both give NULL here, so the one test further down covers both.
  CdioListNode_t *node = aps_list ? _cdio_list_begin (aps_list) : NULL;

  for (CdioListNode_t *n = node; n; n = _cdio_list_node_next (n))
    {
      const vcd_aps_entry *aps = (const vcd_aps_entry *) _cdio_list_node_data (n);
      printf ("aps: %u %f\n", (unsigned) aps->packet_no, aps->timestamp);
    }

  if (node == NULL)
    /* Nothing to be near to: the table is left out. */
    vcd_log_warn ("no access points in video stream 0 -- no nearest access point table");
  else
    for (double t = 0.0; info->playing_time >= t; t += 0.5)
      {
        // The cursor keeps its place from one t to the next instead of restarting. This relies on
        // timestamps that ascend through the list, since it can't step back.
        const vcd_aps_entry *cur = (const vcd_aps_entry *) _cdio_list_node_data (node);
        for (CdioListNode_t *next = _cdio_list_node_next (node); next;
             next = _cdio_list_node_next (node))
          {
            const vcd_aps_entry *succ = (const vcd_aps_entry *) _cdio_list_node_data (next);
            // Only a strictly nearer successor moves the cursor, so a tie keeps the earlier entry.
            // With entries at 0.0 and 1.0, t = 0.5 stays on 0.0 and t = 1.0 moves on.
            if (!(fabs (succ->timestamp - t) < fabs (cur->timestamp - t)))
              break;
            node = next;
            cur = succ;
          }
        printf ("%f %f %d\n", t, cur->timestamp, (int) cur->packet_no);
      }

  printf ("mpeg info\n");
  printf (" %d x %d (%f:1) @%f v%d\n", (int) info->shdr[0].hsize, (int) info->shdr[0].vsize,
          info->shdr[0].aspect_ratio, info->shdr[0].frame_rate, info->version);

  // The info and list nodes are used up to the last printf, so the source is destroyed only after
  // it.
  vcd_mpeg_source_destroy (mpeg_source, true);
  return 0;
}
