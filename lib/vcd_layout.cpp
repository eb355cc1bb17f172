/* Image layout: track 1's sectors, the file dictionary's entries, the ISO
   9660 tree and the entry points, from a VcdObj's content. */
#define VCD_MODULE "vcd"

#include "vcd_obj.h"

#include "logging.h"

long vcd_obj_begin_output (VcdObj *p_obj)
{
  vcd_assert (p_obj != NULL);
  vcd_log_error ("image layout not available yet");
  return -1;
}

void vcd_obj_end_output (VcdObj *p_obj)
{
  vcd_assert (p_obj != NULL);
}

long vcd_obj_get_image_size (VcdObj *p_obj)
{
  vcd_assert (p_obj != NULL);
  vcd_log_error ("image layout not available yet");
  return -1;
}
