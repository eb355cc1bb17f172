/* Any video in: what orvalen and tennick share to take the files people
   have.  The suitability report as a table (--check), the disc's one norm,
   conversion of the files that do not suit (into temporary files beside
   the output, removed at the end, on failure and on Ctrl-C; kept with
   --keep-converted=DIR), pictures turned into stills for segment items,
   and the CD size.

     fe::MediaOptions media;                      // filled by the options below
     fe::MediaInputs in (media, VCD_TYPE_VCD2, "out/disc");
     if (std::string p = in.plan ({{"clip.mp4", "clip.mp4"}}); !p.empty ()) fail (p);
     std::string path = in.track_path (0, &problem);   // converts now, with progress
     run.add_sequence ("clip.mp4", path, ...);
     std::string still = in.segment_path ("menu.png", "menu.png", &problem);
     ...
     in.keep ();                                  // --keep-converted, after success

   Every problem is one line "WHERE: what" for the program to print. */
#ifndef STRAND_FRONTEND_MEDIA_H
#define STRAND_FRONTEND_MEDIA_H

#include <stdio.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <strand/av.h>
#include <strand/plan.h>

namespace fe {

/* A plan of the library (plan.h), freed with it. */
struct PlanFree {
  void operator() (vcd_plan_t *p) const { vcd_plan_free (p); }
};
using PlanPtr = std::unique_ptr<vcd_plan_t, PlanFree>;

/* The options of the "any video in" steps. */
struct MediaOptions {
  bool convert = true;                   /* --no-convert: false */
  vcd_av_norm_t norm = VCD_AV_NORM_AUTO; /* --norm=ntsc|pal */
  std::string keep_dir;                  /* --keep-converted=DIR */
  unsigned cd_minutes = 80;              /* --cd-size=MINUTES: 74, 80, 21, 24, 1-99 */
  bool overburn = false;                 /* --overburn */
  vcd_av_select_t audio {};              /* --audio=N|LANG[,N|LANG] */
  bool split = false;                    /* --split: a set of discs, each within the CD size */
  vcd_av_quality_t quality {};           /* --quality=fast|good|best ({}: good) */
  bool accept_damaged = false;           /* --accept-damaged */
  int subtitle_stream = 0;               /* --subtitles=N: each file's subtitle stream N */
  std::string subtitle_file;             /* --subtitles=FILE.srt|.ass */
  bool fill = false;                     /* --fill: converted video at the rate that fills the CD */
  bool two_pass = false;                 /* --two-pass (on with --fill) */
  bool quiet = false;                    /* no progress */
};

/* The options' long names (without "--"), whether they take an argument,
   and their help lines; `apply_media_option' takes one of them.  Gives 0,
   or 1 after printing the usage error. */
struct MediaOptionRow {
  const char *name;
  const char *arg; /* NULL: none */
  const char *help;
};
const std::vector<MediaOptionRow> &media_option_rows ();
int apply_media_option (MediaOptions &o, const char *name, const char *arg);

/* The CD's capacity in sectors for the options. */
unsigned long cd_capacity (const MediaOptions &o);

/* The line a summary shows: "disc:     31% of an 80-minute CD (112000 of
   360000 sectors)". */
std::string fullness_line (const MediaOptions &o, long sectors);

/* "" or the refusal of an image of `sectors' sectors that does not fit
   the CD (never with --overburn). */
std::string size_problem (const MediaOptions &o, long sectors);

/* "video 1 MPEG-1 352x240 29.97 fps; audio 1 ...; left out: subtitle 1
   SubRip (eng)": the streams a track takes and those it leaves out. */
std::string streams_line (const vcd_av_report_t &r);
/* "" or the streams a track leaves out: "audio 2 AC-3 ... (ger); subtitle 1 ...". */
std::string left_out_line (const vcd_av_report_t &r);
/* --check: the library's plan of the files for the type, as a table on
   `out' (or its JSON document): every file's report and the disc-wide
   rules; with `split' the disc size gives the number of discs (JSON:
   "discs").  Writes nothing else; gives the exit status: 0 when every file
   can be authored as it is, 1 otherwise. */
int check_files (const std::vector<std::string> &files, vcd_type_t type, const MediaOptions &o,
                 bool json, FILE *out = stdout);

/* The tracks and segments of one disc. */
class MediaInputs {
public:
  /* `output' is the image's NAME (NAME.bin): temporary files go beside it. */
  MediaInputs (const MediaOptions &o, vcd_type_t type, const std::string &output);
  ~MediaInputs (); /* removes the temporary files */
  MediaInputs (const MediaInputs &) = delete;
  MediaInputs &operator= (const MediaInputs &) = delete;

  /* The library's plan of the track files (WHERE, PATH; "-" standard input,
     taken as it is), before anything is converted:
     unreadable files, files without video or with a codec that cannot be
     decoded, stills, files that do not suit with --no-convert, and an
     estimated disc above the CD size (unless --overburn) are refused.
     Decides the disc's norm: --norm, else NTSC on VCD 1.x, else that of
     most tracks taken as they are (of all tracks when none is; of the
     first on a tie).  Files converted anyway get the disc's norm; files
     taken as they are keep theirs (the format records the norm per track),
     with a warning naming the tracks when the disc has both, unless --norm
     asks for one: then the other norm's files are converted.  "" or the
     problem. */
  std::string plan (const std::vector<std::pair<std::string, std::string>> &tracks);

  vcd_av_norm_t norm () const { return norm_; }
  /* With --fill: the average video rate of the conversions, chosen by plan
     so that the disc is full (within the type's highest rate); 0 when
     nothing is converted.  Whether that highest rate leaves it short. */
  long fill_rate () const { return fill_rate_; }
  bool fill_capped () const { return fill_capped_; }
  /* Whether track i is converted (known after plan). */
  bool converts (size_t i) const { return i < tracks_.size () && tracks_[i].convert; }
  /* The report of track i (known after plan). */
  const vcd_av_report_t *report (size_t i) const
  {
    return i < tracks_.size () ? &tracks_[i].report : nullptr;
  }

  /* The library's plan made by plan(), for carrying it out
     (Authoring::execute); NULL before. */
  vcd_plan_t *library_plan () const { return plan_.get (); }
  /* The choices of carrying out the plan: conversions beside the output,
     of the quality asked. */
  vcd_plan_execute_options_t execute_options () const;
  /* The names track i has in messages, as passed to plan(). */
  std::vector<std::string> names () const;

  /* The file to author as track i: its own path when it suits (never
     re-encoded), else its conversion, made now with progress on a
     terminal. */
  std::string track_path (size_t i, std::string *problem);

  /* A segment item's file: an MPEG program stream as it is; a picture
     (PNG, JPEG, ...) turned into a still of the type and norm. */
  std::string segment_path (const std::string &where, const std::string &path,
                            std::string *problem);

  /* With --keep-converted=DIR: moves the conversions there (NAME.mpg after
     the input's name), making DIR and its parents when missing, as
     tennick's --output-dir does.  "" or the problem.  Call after the image
     is written. */
  std::string keep ();

private:
  struct Track {
    std::string where, path, converted;
    vcd_av_report_t report {};
    bool convert = false;
  };
  std::string temp_path (const std::string &stem);
  void forget (const std::string &path);

  MediaOptions o_;
  vcd_type_t type_;
  std::string dir_, base_;
  vcd_av_norm_t norm_ = VCD_AV_NORM_NTSC;
  long fill_rate_ = 0;
  bool fill_capped_ = false;
  std::vector<Track> tracks_;
  PlanPtr plan_;
  std::vector<std::string> temps_; /* removed by the destructor */
  unsigned serial_ = 0;
};

} // namespace fe

#endif
