/* orvalen: authors a Video CD image from MPEG program streams, one
   sequence track per file, written as NAME.bin and NAME.cue. */
#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <set>
#include <string>
#include <vector>

#include <strand/bincue.h>
#include "frontend.h"
#include <strand/image.h>
#include <strand/mpeg_stream.h>
#include <strand/stream_stdio.h>
#include <strand/vcd.h>

namespace {

constexpr unsigned kSectorBytes = 2352;
constexpr double kMB = 1024.0 * 1024.0;
constexpr unsigned kSectorsPerSecond = 75;
/* The byte streams count in 32 bits. */
constexpr long long kMaxInputBytes = INT32_MAX;

struct DiscType {
  const char *name;
  vcd_type_t type;
  const char *title;
};

constexpr DiscType kTypes[] = {
  {"vcd11", VCD_TYPE_VCD11, "VCD 1.1"},
  {"vcd2", VCD_TYPE_VCD2, "VCD 2.0"},
  {"svcd", VCD_TYPE_SVCD, "SVCD"},
  {"hqvcd", VCD_TYPE_HQVCD, "HQ-VCD"},
};

/* Library warnings that mean the disc type cannot hold the stream: the
   file is refused with them. */
const std::vector<std::string> kRefusals = {
  "this VCD type should not contain MPEG1 streams",
  "this VCD type should not contain MPEG2 streams",
  "sequence items should contain a motion video stream!",
  "not supported by this VCD type",
  "this VCD type requires an audio stream to be present",
};

void print_help ()
{
  printf (
      "Usage: orvalen -t TYPE [OPTION]... FILE.mpg...\n"
      "Author a Video CD image from MPEG program streams: one track per FILE,\n"
      "written as NAME.bin (raw 2352-byte sectors) and NAME.cue (CDRWIN cue sheet).\n"
      "\n"
      "  -t, --type=TYPE              disc type: vcd11, vcd2, svcd or hqvcd\n"
      "  -o, --output=NAME            write NAME.bin and NAME.cue (default: videocd)\n"
      "      --volume-label=TEXT      ISO 9660 volume label (at most 32 characters)\n"
      "      --album-id=TEXT          album name in the INFO file (at most 16 characters)\n"
      "      --entry=TRACK:SECONDS    an entry point (chapter) SECONDS into TRACK;\n"
      "                               TRACK counts the FILEs from 1 (CD track TRACK+1)\n"
      "      --pause=TRACK:SECONDS    an auto-pause SECONDS into TRACK\n"
      "      --segment=FILE           add FILE as a segment play item (vcd2, svcd, hqvcd)\n"
      "      --add-file=ISO_PATH=FILE put FILE on the disc as ISO_PATH, e.g. DATA/NOTES.TXT\n"
      "      --update-scan-offsets    rewrite the scan offsets in the streams (svcd, hqvcd)\n"
      "      --toc                    also write NAME.toc, a cdrdao TOC file of the image\n"
      "                               (burn images with --entry from it: cdrdao write NAME.toc)\n"
      "      --no-padding             leave tracks shorter than 4 seconds as they are\n"
      "                               (by default they are padded to 4 seconds, the CD\n"
      "                               minimum, with a warning)\n"
      "  -q, --quiet                  no progress and no summary\n"
      "  -h, --help                   show this help and exit\n"
      "  -V, --version                show the version and exit\n"
      "\n"
      "Options may be repeated where it makes sense (--entry, --pause, --segment,\n"
      "--add-file).  Progress goes to standard error, the summary to standard output.\n"
      "On any error orvalen says so in one line, exits with status 1 and leaves no\n"
      "output file behind.\n"
      "\n"
      "Example:\n"
      "  orvalen -t vcd2 -o holiday --entry=1:30 beach.mpg harbour.mpg\n"
      "  writes holiday.bin and holiday.cue: a VCD 2.0 with two tracks and a\n"
      "  chapter 30 seconds into the first; `cdrdao write holiday.cue' burns it.\n");
}

struct Options {
  const DiscType *type = nullptr;
  std::string name = "videocd";
  const char *volume_label = nullptr;
  const char *album_id = nullptr;
  std::vector<const char *> entries, pauses;  /* TRACK:SECONDS, checked once files are known */
  std::vector<const char *> segments;
  std::vector<std::pair<std::string, std::string>> add_files;
  bool update_scan_offsets = false;
  bool toc = false;
  bool padding = true;
  bool quiet = false;
  std::vector<const char *> files;
};

enum { OPT_VOLUME_LABEL = 256, OPT_ALBUM_ID, OPT_ENTRY, OPT_PAUSE, OPT_SEGMENT, OPT_ADD_FILE,
       OPT_UPDATE_SCAN_OFFSETS, OPT_TOC, OPT_NO_PADDING };

/* 0: go on; otherwise the exit status (help and version give 0 through
   `done'). */
int parse_options (int argc, char *argv[], Options *o, bool *done)
{
  static const struct option longopts[] = {
    {"type", required_argument, nullptr, 't'},
    {"output", required_argument, nullptr, 'o'},
    {"volume-label", required_argument, nullptr, OPT_VOLUME_LABEL},
    {"album-id", required_argument, nullptr, OPT_ALBUM_ID},
    {"entry", required_argument, nullptr, OPT_ENTRY},
    {"pause", required_argument, nullptr, OPT_PAUSE},
    {"segment", required_argument, nullptr, OPT_SEGMENT},
    {"add-file", required_argument, nullptr, OPT_ADD_FILE},
    {"update-scan-offsets", no_argument, nullptr, OPT_UPDATE_SCAN_OFFSETS},
    {"toc", no_argument, nullptr, OPT_TOC},
    {"no-padding", no_argument, nullptr, OPT_NO_PADDING},
    {"quiet", no_argument, nullptr, 'q'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
  };
  *done = false;
  int c;
  while ((c = fe::getopt (argc, argv, "t:o:qhV", longopts)) != -1)
    switch (c)
      {
      case 't':
        o->type = nullptr;
        for (const DiscType &t : kTypes)
          if (strcmp (optarg, t.name) == 0)
            o->type = &t;
        if (!o->type)
          return fe::usage_error ("unknown disc type '%s': use vcd11, vcd2, svcd or hqvcd",
                                  optarg);
        break;
      case 'o':
        o->name = optarg;
        break;
      case OPT_VOLUME_LABEL:
        o->volume_label = optarg;
        break;
      case OPT_ALBUM_ID:
        o->album_id = optarg;
        break;
      case OPT_ENTRY:
        o->entries.push_back (optarg);
        break;
      case OPT_PAUSE:
        o->pauses.push_back (optarg);
        break;
      case OPT_SEGMENT:
        o->segments.push_back (optarg);
        break;
      case OPT_ADD_FILE:
        {
          std::string iso_path, file;
          if (!fe::parse_pair ("--add-file", optarg, '=', &iso_path, &file))
            return 1;
          o->add_files.push_back ({iso_path, file});
          break;
        }
      case OPT_UPDATE_SCAN_OFFSETS:
        o->update_scan_offsets = true;
        break;
      case OPT_TOC:
        o->toc = true;
        break;
      case OPT_NO_PADDING:
        o->padding = false;
        break;
      case 'q':
        o->quiet = true;
        break;
      case 'h':
        print_help ();
        *done = true;
        return 0;
      case 'V':
        *done = true;
        return fe::print_version ();
      default:
        return 1;
      }
  for (int i = optind; i < argc; i++)
    o->files.push_back (argv[i]);
  if (!o->type)
    return fe::usage_error ("no disc type given: use -t vcd11, vcd2, svcd or hqvcd");
  if (o->files.empty ())
    return fe::usage_error ("no MPEG file given");
  if (o->name.empty () || o->name.back () == '/')
    return fe::usage_error ("output NAME '%s' names no file", o->name.c_str ());
  return 0;
}

/* One placed point (entry or pause) of a track. */
struct TrackTime {
  unsigned track;
  double seconds;
};

bool parse_track_times (const char *what, const std::vector<const char *> &texts,
                        unsigned tracks, std::vector<TrackTime> *out)
{
  for (const char *text : texts)
    {
      TrackTime t;
      if (!fe::parse_track_time (what, text, 1, tracks, &t.track, &t.seconds))
        return false;
      out->push_back (t);
    }
  return true;
}

/* An input that can be read as a file; "" or the reason it cannot. */
std::string input_problem (const char *path)
{
  struct stat st;
  if (stat (path, &st) != 0)
    return strerror (errno);
  if (S_ISDIR (st.st_mode))
    return strerror (EISDIR);
  if (S_ISREG (st.st_mode) && st.st_size > kMaxInputBytes)
    return "larger than 2 GiB, more than a disc holds";
  FILE *f = fopen (path, "rb");
  if (!f)
    return strerror (errno);
  fclose (f);
  return "";
}

/* What the summary shows of one track, taken when it is added. */
struct TrackSummary {
  std::string file;
  double seconds = 0;
  std::string video, audio;
};

std::string describe_video (const vcd_mpeg_stream_info &info)
{
  const vcd_mpeg_video_header &v = info.shdr[0];
  if (!v.seen)
    return "no video";
  static const char *const norms[] = {nullptr, "PAL SIF", "NTSC SIF", "FILM SIF",
                                      "PAL 2/3 D1", "NTSC 2/3 D1"};
  vcd_mpeg_norm norm = vcd_mpeg_get_norm (&v);
  char buf[128];
  snprintf (buf, sizeof buf, "MPEG-%d %s%s%ux%u %.2f fps", info.version,
            norm > 0 && norm < 6 ? norms[norm] : "", norm > 0 && norm < 6 ? " " : "", v.hsize,
            v.vsize, v.frame_rate);
  return buf;
}

std::string describe_audio (const vcd_mpeg_stream_info &info)
{
  static const char *const modes[] = {"", "stereo", "joint stereo", "dual channel", "mono"};
  static const char *const layers[] = {"?", "I", "II", "III"};
  std::string text;
  for (const vcd_mpeg_audio_header &a : info.ahdr)
    {
      if (!a.seen)
        continue;
      char buf[128];
      snprintf (buf, sizeof buf, "%slayer %s %u kbit/s %.1f kHz %s", text.empty () ? "" : ", ",
                layers[a.layer < 4 ? a.layer : 0], a.bitrate / 1024, a.sample_rate / 1000.0,
                modes[a.mode < 5 ? a.mode : 0]);
      text += buf;
    }
  return text.empty () ? "no audio" : text;
}

std::string minutes_text (double seconds)
{
  long s = seconds > 0 ? (long) (seconds + 0.5) : 0;
  char buf[32];
  snprintf (buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

/* The object with what it needs released after it. */
class Disc {
public:
  ~Disc ()
  {
    if (obj && in_output)
      vcd_obj_end_output (obj);
    if (obj)
      vcd_obj_destroy (obj);
    for (VcdDataSource *s : files)
      vcd_data_source_destroy (s);
    if (sink)
      vcd_image_sink_destroy (sink);
  }
  VcdObj *obj = nullptr;
  bool in_output = false;
  std::vector<VcdDataSource *> files;  /* custom files: destroyed after the object */
  VcdImageSink *sink = nullptr;        /* ours until the writer succeeds */
};

int add_sequence (Disc &d, const char *path, unsigned n, std::vector<TrackSummary> *tracks)
{
  std::string problem = input_problem (path);
  if (!problem.empty ())
    return fe::fail ("%s: %s", path, problem.c_str ());
  VcdDataSource *data = vcd_stdio_source_new (path);
  if (!data)
    return fe::fail_logged (path);
  VcdMpegSource *mpeg = vcd_mpeg_source_new (data);
  std::string id = "sequence-" + std::to_string (n);
  std::string entry = "entry-" + std::to_string (n);
  int index = vcd_obj_append_sequence_play_item (d.obj, mpeg, id.c_str (), entry.c_str ());
  if (index < 0)
    {
      vcd_mpeg_source_destroy (mpeg, true);
      return fe::fail_logged (path);
    }
  if (fe::log_failed ())
    return fe::fail_logged (path);
  const vcd_mpeg_stream_info *info = vcd_mpeg_source_get_info (mpeg);
  if (info->packets == 0)
    return fe::fail ("%s: no MPEG packs in it", path);
  TrackSummary t;
  t.file = path;
  t.seconds = info->playing_time;
  t.video = describe_video (*info);
  t.audio = describe_audio (*info);
  tracks->push_back (t);
  return 0;
}

int add_segment (Disc &d, const char *path, unsigned n)
{
  std::string problem = input_problem (path);
  if (!problem.empty ())
    return fe::fail ("%s: %s", path, problem.c_str ());
  VcdDataSource *data = vcd_stdio_source_new (path);
  if (!data)
    return fe::fail_logged (path);
  VcdMpegSource *mpeg = vcd_mpeg_source_new (data);
  std::string id = "segment-" + std::to_string (n);
  if (vcd_obj_append_segment_play_item (d.obj, mpeg, id.c_str ()) != 0)
    {
      vcd_mpeg_source_destroy (mpeg, true);
      return fe::fail_logged (path);
    }
  return fe::log_failed () ? fe::fail_logged (path) : 0;
}

int add_custom_file (Disc &d, const std::string &iso_path, const std::string &path,
                     std::set<std::string> *dirs)
{
  std::string problem = input_problem (path.c_str ());
  if (!problem.empty ())
    return fe::fail ("%s: %s", path.c_str (), problem.c_str ());
  /* Parent directories first: the ISO 9660 tree needs them. */
  for (size_t slash = iso_path.find ('/'); slash != std::string::npos;
       slash = iso_path.find ('/', slash + 1))
    {
      std::string dir = iso_path.substr (0, slash);
      std::string key = dir;  /* the library upper-cases ISO names */
      for (char &c : key)
        c = (char) toupper ((unsigned char) c);
      if (dirs->insert (key).second && vcd_obj_add_dir (d.obj, dir.c_str ()) != 0)
        return fe::fail_logged ("--add-file");
    }
  VcdDataSource *data = vcd_stdio_source_new (path.c_str ());
  if (!data)
    return fe::fail_logged (path.c_str ());
  d.files.push_back (data);
  if (vcd_obj_add_file (d.obj, iso_path.c_str (), data, false) != 0 || fe::log_failed ())
    return fe::fail_logged ("--add-file");
  return 0;
}

int on_progress (const VcdWriteProgress *p, void *user_data)
{
  static_cast<fe::Progress *> (user_data)->update (p->sectors_written);
  return 0;
}

void print_summary (const Options &o, const std::vector<TrackSummary> &tracks, long sectors)
{
  if (o.toc)
    printf ("orvalen: wrote %s.bin, %s.cue and %s.toc\n", o.name.c_str (), o.name.c_str (),
            o.name.c_str ());
  else
    printf ("orvalen: wrote %s.bin and %s.cue\n", o.name.c_str (), o.name.c_str ());
  printf ("  type:     %s\n", o.type->title);
  for (size_t i = 0; i < tracks.size (); i++)
    printf ("  track %zu:  %s, %s, %s, %s (CD track %zu)\n", i + 1, tracks[i].file.c_str (),
            minutes_text (tracks[i].seconds).c_str (), tracks[i].video.c_str (),
            tracks[i].audio.c_str (), i + 2);
  printf ("  image:    %ld sectors, %.1f MB, %s minutes\n", sectors,
          sectors * (double) kSectorBytes / kMB,
          minutes_text (sectors / (double) kSectorsPerSecond).c_str ());
}

int run (int argc, char *argv[])
{
  Options o;
  bool done;
  if (int status = parse_options (argc, argv, &o, &done))
    return status;
  if (done)
    return 0;
  std::vector<TrackTime> entries, pauses;
  unsigned tracks = (unsigned) o.files.size ();
  if (!parse_track_times ("--entry", o.entries, tracks, &entries)
      || !parse_track_times ("--pause", o.pauses, tracks, &pauses))
    return 1;
  for (const char *suffix : {".bin", ".cue", ".toc"})
    if (o.name.size () > 4 && o.name.compare (o.name.size () - 4, 4, suffix) == 0)
      o.name.resize (o.name.size () - 4);

  /* The output place first: a wrong directory is found before any scan. */
  fe::StagedOutput out;
  std::string bin = out.stage (o.name + ".bin");
  std::string cue = bin.empty () ? "" : out.stage (o.name + ".cue");
  std::string toc = cue.empty () || !o.toc ? "" : out.stage (o.name + ".toc");
  if (cue.empty () || (o.toc && toc.empty ()))
    return fe::fail_logged ();

  Disc d;
  fe::set_muted (true);  /* the library's start-up banner */
  d.obj = vcd_obj_new (o.type->type);
  fe::set_muted (false);
  if (!d.obj || fe::log_failed ())
    return fe::fail_logged ();
  if (o.volume_label)
    vcd_obj_set_param_str (d.obj, VCD_PARAM_VOLUME_LABEL, o.volume_label);
  if (o.album_id)
    vcd_obj_set_param_str (d.obj, VCD_PARAM_ALBUM_ID, o.album_id);
  if (o.padding)
    vcd_obj_set_param_bool (d.obj, VCD_PARAM_PAD_SHORT_TRACKS, true);
  if (o.update_scan_offsets)
    {
      vcd_obj_set_param_bool (d.obj, VCD_PARAM_UPDATE_SCAN_OFFSETS, true);
      if (fe::log_failed ())
        return fe::fail_logged ("--update-scan-offsets");
    }

  fe::set_fatal_warnings (kRefusals);
  std::vector<TrackSummary> summaries;
  for (unsigned i = 0; i < tracks; i++)
    if (int status = add_sequence (d, o.files[i], i + 1, &summaries))
      return status;
  for (unsigned i = 0; i < o.segments.size (); i++)
    if (int status = add_segment (d, o.segments[i], i + 1))
      return status;
  fe::set_fatal_warnings ({});
  for (const TrackTime &e : entries)
    {
      std::string id = "sequence-" + std::to_string (e.track);
      if (vcd_obj_add_sequence_entry (d.obj, id.c_str (), e.seconds, nullptr) != 0
          || fe::log_failed ())
        return fe::fail_logged ("--entry");
    }
  for (const TrackTime &p : pauses)
    {
      std::string id = "sequence-" + std::to_string (p.track);
      if (vcd_obj_add_sequence_pause (d.obj, id.c_str (), p.seconds, nullptr) != 0
          || fe::log_failed ())
        return fe::fail_logged ("--pause");
    }
  std::set<std::string> dirs;
  for (const auto &f : o.add_files)
    if (int status = add_custom_file (d, f.first, f.second, &dirs))
      return status;

  d.in_output = true;
  long sectors = vcd_obj_begin_output (d.obj);
  if (sectors < 0 || fe::log_failed ())
    return fe::fail_logged ();

  d.sink = vcd_image_sink_new_bincue ();
  if (vcd_image_sink_set_arg (d.sink, "bin", bin.c_str ()) != 0
      || vcd_image_sink_set_arg (d.sink, "cue", cue.c_str ()) != 0
      || (o.toc && vcd_image_sink_set_arg (d.sink, "toc", toc.c_str ()) != 0))
    return fe::fail_logged ();
  fe::Progress progress ("writing", (uint64_t) sectors, kSectorBytes,
                         fe::progress_style (o.quiet));
  time_t now = time (nullptr);
  int result = vcd_obj_write_image (d.obj, d.sink, on_progress, &progress, &now);
  if (result == 0)
    d.sink = nullptr;  /* the writer destroyed it */
  if (result != 0 || fe::log_failed ())
    return fe::fail_logged ();
  progress.update ((uint64_t) sectors);
  progress.finish ();
  vcd_obj_end_output (d.obj);
  d.in_output = false;
  if (fe::log_failed () || !out.commit ())
    return fe::fail_logged ();
  if (!o.quiet)
    print_summary (o, summaries, sectors);
  return 0;
}

}  // namespace

int main (int argc, char *argv[])
{
  fe::init ("orvalen");
  return run (argc, argv);
}
