/* A C program that plans and authors a disc through the installed
   libstrand-media: the plan of one MPEG file, carried out into a BIN/CUE
   image with one progress for the job.
     consumer_plan FILE.mpg DIR */
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <strand/bincue.h>
#include <strand/plan.h>

static int on_progress (const vcd_plan_progress_t *p, void *user)
{
  *(unsigned long *) user = p->done == p->total ? p->total : 0;
  return 0;
}

int main (int argc, char **argv)
{
  if (argc != 3)
    return 2;
  vcd_plan_t *plan = vcd_plan_new (VCD_TYPE_VCD2, NULL);
  if (!plan || vcd_plan_add_file (plan, argv[1]) != 0 || vcd_plan_decide (plan) != 0)
    return 1;
  const int taken = vcd_plan_file (plan, 0)->action == VCD_PLAN_TAKEN;
  printf ("%s: %s\n", argv[1], taken ? "taken as it is" : "not taken");
  char bin[4096], cue[4096];
  snprintf (bin, sizeof bin, "%s/plan.bin", argv[2]);
  snprintf (cue, sizeof cue, "%s/plan.cue", argv[2]);
  VcdImageSink *sink = vcd_image_sink_new_bincue ();
  vcd_image_sink_set_arg (sink, "bin", bin);
  vcd_image_sink_set_arg (sink, "cue", cue);
  unsigned long finished = 0;
  if (vcd_plan_execute (plan, NULL, sink, on_progress, &finished) != VCD_PLAN_OK)
    {
      fprintf (stderr, "consumer_plan: %s\n", vcd_plan_error (plan));
      vcd_image_sink_destroy (sink);
      return 1;
    }
  vcd_plan_free (plan);
  struct stat st;
  if (stat (bin, &st) != 0 || st.st_size == 0 || st.st_size % 2352 != 0 || finished == 0)
    return 1;
  printf ("%s: %ld sectors\n", bin, (long) (st.st_size / 2352));
  return taken ? 0 : 1;
}
