/* convert_stream [--quality=fast|good|best] [--accept-damaged] [--rate=BITS]
   [--two-pass] TYPE INPUT OUTPUT:
   converts INPUT into the MPEG program stream of the disc type (vcd2 or
   svcd) with the library's converter, for bench/convert_vs_ffmpeg.sh and
   bench/quality_vs_ffmpeg.sh and bench/fill_two_pass.sh (--rate: SVCD's
   average video rate); says on standard error what it found. */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <strand/av.h>

int main (int argc, char *argv[])
{
  vcd_av_convert_options_t opt {};
  int i = 1;
  for (; i < argc && strncmp (argv[i], "--", 2) == 0; i++)
    {
      if (strcmp (argv[i], "--quality=fast") == 0)
        opt.quality = VCD_AV_QUALITY_FAST;
      else if (strcmp (argv[i], "--quality=good") == 0)
        opt.quality = VCD_AV_QUALITY_GOOD;
      else if (strcmp (argv[i], "--quality=best") == 0)
        opt.quality = VCD_AV_QUALITY_BEST;
      else if (strcmp (argv[i], "--accept-damaged") == 0)
        opt.accept_damaged = true;
      else if (strncmp (argv[i], "--rate=", 7) == 0)
        opt.video_bit_rate = atol (argv[i] + 7);
      else if (strcmp (argv[i], "--two-pass") == 0)
        opt.two_pass = true;
      else
        break;
    }
  if (argc - i != 3)
    {
      fprintf (stderr, "usage: convert_stream [--quality=fast|good|best] [--accept-damaged] "
                       "[--rate=BITS] [--two-pass] vcd2|svcd INPUT OUTPUT\n");
      return 2;
    }
  vcd_type_t type = strcmp (argv[i], "svcd") == 0 ? VCD_TYPE_SVCD : VCD_TYPE_VCD2;
  vcd_av_convert_result_t r;
  int rc = vcd_av_convert_with (argv[i + 1], type, VCD_AV_NORM_AUTO, &opt, argv[i + 2], nullptr,
                                nullptr, &r);
  fprintf (stderr,
           "convert_stream: %.3f s written of %.3f s; %.3f s lost, %u damaged packets%s; "
           "%s%s; turned %d degrees\n",
           r.seconds, r.input_seconds, r.lost_seconds, r.damaged_packets,
           r.ends_early ? ", ends early" : "", r.interlaced ? "interlaced" : "progressive",
           r.kept_interlaced ? " (fields kept)" : "", r.rotation);
  if (rc != 0)
    {
      fprintf (stderr, "convert_stream: %s: %s\n", argv[i + 1], vcd_av_strerror (rc));
      if (rc == VCD_AV_EGAP)
        fprintf (stderr, "convert_stream: jump of %.1f s at %.1f s\n", r.gap_seconds, r.gap_at);
      return 1;
    }
  return 0;
}
