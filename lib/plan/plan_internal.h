/* The plan's record, shared by its deciding and its carrying out. */
#ifndef STRAND_PLAN_INTERNAL_H
#define STRAND_PLAN_INTERNAL_H

#include <memory>
#include <string>
#include <vector>

#include "plan.h"

struct vcd_plan {
  vcd_type_t type;
  vcd_plan_options_t options;
  std::string subtitle_file; /* options.subtitles.file points here */
  std::vector<std::string> paths;
  std::vector<bool> unread;           /* added with vcd_plan_add_taken */
  std::vector<vcd_plan_file_t> files; /* once decided */
  vcd_plan_disc_t disc {};
  bool decided = false;
  bool executed = false;
  std::vector<std::string> converted; /* per file, "" when taken as it is */
  std::string error;                  /* of the last vcd_plan_execute */
  int error_file = -1, error_av = 0;  /* what it failed on */
  long image_sectors = -1;            /* as the last vcd_plan_execute laid it out */
  /* per file, set with vcd_plan_set_track */
  struct Track {
    std::string name, id, entry_id, source;
    bool has_name = false, has_id = false;
  };
  std::vector<Track> tracks;
  std::vector<vcd_plan_track_summary_t> summaries; /* per file, once scanned */
  /* carrying out in two steps (vcd_plan_append, vcd_plan_write) */
  struct ObjFree {
    void operator() (VcdObj *obj) const { vcd_obj_destroy (obj); }
  };
  std::unique_ptr<VcdObj, ObjFree> own_obj; /* made for the job */
  VcdObj *obj = nullptr;                    /* the tracks' object */
  bool appended = false;                    /* and not yet written */
  time_t create_time = 0;
  bool has_create_time = false;
  unsigned long job_done = 0, job_total = 0, job_base = 0;
  std::vector<bool> scanned;

  ~vcd_plan (); /* removes the conversions still in their place */
};

#endif
