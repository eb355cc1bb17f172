/* A program that uses libstrand-media over libstrand, built against the
   installed copies: the still size of a menu and the norm of a rate.
     consumer_media */
#include <stdio.h>

#include <strand/av.h>
#include <strand/logging.h>
#include <strand/menu.h>

int main (void)
{
  unsigned width = 0, height = 0;
  double aspect = 0;
  vcd_menu_picture_size (VCD_TYPE_SVCD, true, &width, &height, &aspect);
  printf ("SVCD PAL menu %ux%u, %s at 25 fps\n", width, height,
          vcd_av_norm_of_rate (25) == VCD_AV_NORM_PAL ? "PAL" : "NTSC");
  return width == 480 && height == 576 && vcd_av_norm_of_rate (25) == VCD_AV_NORM_PAL ? 0 : 1;
}
