/*
 * Joins a table of callbacks and their user data into one image sink. Calls check the sink
 * pointer, then forward to the matching callback and return its result unchanged; destroying the
 * sink has the user data freed first, if a callback exists for it.
 */
#include "image.h"

#include <cstdlib>

#include "logging.h"

VcdImageSink *vcd_image_sink_new (void *user_data, const VcdImageSinkOps *ops)
{
  vcd_assert (ops != NULL);
  if (!ops)
    return NULL;

  VcdImageSink *sink = static_cast<VcdImageSink *> (calloc (1, sizeof (VcdImageSink)));
  sink->user_data = user_data;
  // The table is copied, so the caller's need not outlive this call, unlike the user data, which
  // stays a plain pointer.
  sink->op = *ops;
  return sink;
}

void vcd_image_sink_destroy (VcdImageSink *p_obj)
{
  vcd_assert (p_obj != NULL);
  if (!p_obj)
    return;

  if (p_obj->op.free)
    p_obj->op.free (p_obj->user_data);
  free (p_obj);
}

int vcd_image_sink_set_cuesheet (VcdImageSink *p_obj, const CdioList_t *vcd_cue_list)
{
  vcd_assert (p_obj != NULL);
  if (!p_obj)
    return -1;

  return p_obj->op.set_cuesheet (p_obj->user_data, vcd_cue_list);
}

int vcd_image_sink_write (VcdImageSink *p_obj, const void *buf, uint32_t lsn)
{
  vcd_assert (p_obj != NULL);
  if (!p_obj)
    return -1;

  return p_obj->op.write (p_obj->user_data, buf, lsn);
}

int vcd_image_sink_set_arg (VcdImageSink *obj, const char key[], const char value[])
{
  vcd_assert (obj != NULL);
  if (!obj)
    return -1;
  vcd_assert (obj->op.set_arg != NULL);
  if (!obj->op.set_arg)
    return -1;
  vcd_assert (key != NULL);
  if (!key)
    return -1;

  return obj->op.set_arg (obj->user_data, key, value);
}
