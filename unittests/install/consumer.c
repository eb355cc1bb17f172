/* A C program that uses the installed public headers and library. */
#include <stdio.h>
#include <string.h>

#include <strand/logging.h>
#include <strand/vcd.h>

static void quiet (vcd_log_level level, const char message[])
{
  (void) level;
  (void) message;
}

int main (void)
{
  vcd_log_install_handler (quiet);
  VcdObj *obj = vcd_obj_new (VCD_TYPE_SVCD);
  if (!obj)
    return 1;
  vcd_obj_set_param_str (obj, VCD_PARAM_ALBUM_ID, "CONSUMER");
  vcd_obj_destroy (obj);
  const char *version = vcd_version_text (false);
  printf ("%s\n", version);
  return strstr (version, "0.7") ? 0 : 1;
}
