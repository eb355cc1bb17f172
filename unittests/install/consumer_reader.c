/* A program that only reads a disc, built against the installed libstrand:
   the disc type and tracks of the image or drive given.
     consumer_reader IMAGE */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <strand/info.h>
#include <strand/logging.h>

static void quiet (vcd_log_level level, const char message[])
{
  if (level >= VCD_LOG_ERROR)
    fprintf (stderr, "%s\n", message);
}

int main (int argc, char *argv[])
{
  if (argc != 2)
    return 2;
  vcd_log_install_handler (quiet);
  char *source = strdup (argv[1]);
  vcdinfo_obj_t *vcd = NULL;
  if (vcdinfo_open (&vcd, &source, DRIVER_UNKNOWN, NULL) != VCDINFO_OPEN_FOUND)
    {
      free (source);
      return 1;
    }
  printf ("%s, %u tracks\n", vcdinfo_get_vcd_type_name (vcd), vcdinfo_get_num_tracks (vcd));
  vcdinfo_close (vcd);
  free (source);
  return 0;
}
