/* Image writing: the cue sheet and every sector of a laid-out image, handed
   to an image sink. */
#define VCD_MODULE "vcd"

#include "vcd_obj.h"

#include "image.h"
#include "logging.h"

int vcd_obj_write_image (VcdObj *p_obj, VcdImageSink *image_sink,
                         vcd_progress_callback_t callback, void *user_data,
                         const time_t *create_time)
{
  (void) callback;
  (void) user_data;
  (void) create_time;
  vcd_assert (p_obj != NULL);
  if (!image_sink)
    return -1;
  vcd_log_error ("image writing not available yet");
  return -1;
}
