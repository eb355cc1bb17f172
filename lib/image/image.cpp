/*
 * Wraps a concrete sink's state and its operation table in one heap object and forwards calls to
 * the matching slot, passing the state first.
 */
#include "image.h"

#include <cstdlib>

#include "logging.h"

VcdImageSink *vcd_image_sink_new (void *user_data, const VcdImageSinkOps *ops)
{
  vcd_assert_or_return (ops != NULL, NULL);

  VcdImageSink *sink = static_cast<VcdImageSink *> (calloc (1, sizeof (VcdImageSink)));
  sink->user_data = user_data;
  sink->op = *ops;
  return sink;
}

void vcd_image_sink_destroy (VcdImageSink *p_obj)
{
  vcd_assert_or_return (p_obj != NULL);

  // The slot may be empty, and user_data is then left alone. It must run before the sink is freed,
  // because both the function pointer and its argument are read from there.
  if (p_obj->op.free)
    p_obj->op.free (p_obj->user_data);
  free (p_obj);
}

int vcd_image_sink_set_cuesheet (VcdImageSink *p_obj, const CdioList_t *vcd_cue_list)
{
  vcd_assert_or_return (p_obj != NULL, -1);

  return p_obj->op.set_cuesheet (p_obj->user_data, vcd_cue_list);
}

int vcd_image_sink_write (VcdImageSink *p_obj, const void *buf, uint32_t lsn)
{
  vcd_assert_or_return (p_obj != NULL, -1);

  return p_obj->op.write (p_obj->user_data, buf, lsn);
}

int vcd_image_sink_set_arg (VcdImageSink *obj, const char key[], const char value[])
{
  vcd_assert_or_return (obj != NULL, -1);
  vcd_assert_or_return (obj->op.set_arg != NULL, -1);
  vcd_assert_or_return (key != NULL, -1);

  return obj->op.set_arg (obj->user_data, key, value);
}
