/* convert_stream TYPE INPUT OUTPUT: converts INPUT into the MPEG program
   stream of the disc type (vcd2 or svcd) with the library's converter, for
   bench/convert_vs_ffmpeg.sh. */
#include <cstdio>
#include <cstring>

#include <strand/av.h>

int main (int argc, char *argv[])
{
  if (argc != 4)
    {
      fprintf (stderr, "usage: convert_stream vcd2|svcd INPUT OUTPUT\n");
      return 2;
    }
  vcd_type_t type = strcmp (argv[1], "svcd") == 0 ? VCD_TYPE_SVCD : VCD_TYPE_VCD2;
  int rc = vcd_av_convert (argv[2], type, VCD_AV_NORM_AUTO, argv[3], nullptr, nullptr);
  if (rc != 0)
    {
      fprintf (stderr, "convert_stream: %s: %s\n", argv[2], vcd_av_strerror (rc));
      return 1;
    }
  return 0;
}
