/* The front ends' authoring run; see authoring.h. */
#include "authoring.h"
#include "capture.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <strand/bincue.h>
#include <strand/checks.h>
#include <strand/disc_types.h>
#include <strand/image.h>
#include <strand/logging.h>
#include <strand/mpeg_stream.h>
#include <strand/params.h>
#include <strand/stream_stdio.h>

namespace fe {

namespace {

constexpr unsigned SECTOR_BYTES = 2352;
constexpr double MIB = 1024.0 * 1024.0;
constexpr unsigned SECTORS_PER_SECOND = 75;
constexpr unsigned SEGMENT_UNIT_SECTORS = 150;

/* Frees a node with what it holds: play item ids, the change picture. */
void free_node (VcdPbcNode *node)
{
  // The ids are freed here, before vcd_pbc_destroy (), while the list can still be walked. A play
  // list without items has a null play_items and is skipped.
  if (node->kind == VCD_PBC_PLAY_LIST && node->play_items)
    for (CdioListNode_t *n = _cdio_list_begin (node->play_items); n; n = _cdio_list_node_next (n))
      free (_cdio_list_node_data (n));
  if (node->kind == VCD_PBC_END_LIST)
    free (node->disc_change_picture);
  vcd_pbc_destroy (node);
  free (node);
}

std::string video_text (const vcd_mpeg_stream_info &info)
{
  char buf[160];
  // The text is built in the local buffer and copied into the returned string before the buffer
  // goes out of scope.
  return vcd_stream_video_text (&info, buf, sizeof buf);
}

std::string audio_text (const vcd_mpeg_stream_info &info)
{
  char buf[320];
  return vcd_stream_audio_text (&info, buf, sizeof buf);
}

// Turns an empty id into the null pointer the library takes for no id. The pointer belongs to S,
// so it may be used only while S lives and is unchanged.
const char *or_null (const std::string &s) { return s.empty () ? nullptr : s.c_str (); }

// Only moves the display. It returns 0 each time, so an error during the writing is left for write
// () to find through the result and Capture::failed ().
int on_progress (const VcdWriteProgress *p, void *user_data)
{
  static_cast<Progress *> (user_data)->update (p->sectors_written);
  return 0;
}

} // namespace

Authoring::Authoring () = default;

Authoring::~Authoring ()
{
  // An output begun but not ended, as after a failed begin_output, is closed before the object
  // goes. Nodes and data sources follow the object, which was given pointers to them. The members
  // lock_ and out_ are destroyed after this body, out_ first, so NAME stays locked while the
  // staged files are dealt with.
  if (obj_ && in_output_)
    vcd_obj_end_output (obj_);
  if (obj_)
    vcd_obj_destroy (obj_);
  for (VcdPbcNode *node : nodes_)
    free_node (node);
  for (VcdDataSource *file : files_)
    vcd_data_source_destroy (file);
}

std::string Authoring::library_problem (const std::string &where, const char *fallback)
{
  // The library was given the temporary names, so its message passes through final_names () before
  // the user sees it. FALLBACK is used only when no error was captured, and an empty WHERE adds no
  // prefix.
  std::string error = out_.final_names (Capture::failed () ? Capture::error () : fallback);
  return where.empty () ? error : where + ": " + error;
}

bool Authoring::stage (const std::string &name, bool toc)
{
  name_ = name;
  // The lock comes before any staging, so a second run with the same NAME is turned away before it
  // has made a file.
  if (std::string p = lock_.acquire (name); !p.empty ())
    {
      vcd_log_error ("%s", p.c_str ());
      return false;
    }
  bin_ = out_.stage (name + ".bin");
  // An empty name means that staging failed, and each later name is tried only if the one before
  // it succeeded. A filled cue_ therefore implies a filled bin_, which is why the return value
  // need not test bin_.
  cue_ = bin_.empty () ? "" : out_.stage (name + ".cue");
  if (toc)
    toc_ = cue_.empty () ? "" : out_.stage (name + ".toc");
  return !cue_.empty () && (!toc || !toc_.empty ());
}

std::string Authoring::begin (vcd_type_t type)
{
  {
    /* the start-up banner comes with the first object of the process */
    Capture muted (true);
    if (VcdObj *first = vcd_obj_new (VCD_TYPE_VCD2))
      vcd_obj_destroy (first);
  }
  Capture capture;
  type_ = type;
  obj_ = vcd_obj_new (type);
  // On failure obj_ may still be set; the destructor destroys it.
  if (!obj_ || Capture::failed ())
    return library_problem ("", "VCD type not supported");
  // The only place where the padding choice reaches the object, so pad_short_tracks () called
  // after begin () changes nothing there.
  if (pad_short_tracks_)
    vcd_obj_set_param_bool (obj_, VCD_PARAM_PAD_SHORT_TRACKS, true);
  return "";
}

std::string Authoring::set_param (const std::string &where, vcd_param_t key,
                                  const std::string &value)
{
  const vcd_param_info_t *info = vcd_param_info (key);
  if (!info)
    return where + ": unknown parameter";
  Capture capture;
  switch (info->kind)
    {
    case VCD_PARAM_KIND_TEXT:
      vcd_obj_set_param_str (obj_, key, value.c_str ());
      break;
    case VCD_PARAM_KIND_NUMBER:
      // Text that is no number becomes 0 here without an error, hence the check expected of the
      // caller.
      vcd_obj_set_param_uint (obj_, key, (unsigned) strtoul (value.c_str (), nullptr, 10));
      break;
    case VCD_PARAM_KIND_FLAG:
      // Only the exact text "true" switches a flag on. The two flags below are also kept in the
      // run, because add_sequence_source () scans a stream before the object sees it and
      // append_plan () hands them to the plan. They must be set before the first sequence is added
      // to have effect on its scan.
      vcd_obj_set_param_bool (obj_, key, value == "true");
      if (key == VCD_PARAM_RELAXED_APS)
        relaxed_aps_ = value == "true";
      if (key == VCD_PARAM_UPDATE_SCAN_OFFSETS)
        update_scan_offsets_ = value == "true";
      break;
    }
  return Capture::failed () ? library_problem (where, "") : "";
}

std::string Authoring::open_source (const std::string &where, const std::string &path_given,
                                    VcdDataSource **source)
{
  std::string path = path_given;
  // Standard input is first copied to a file, and the copy then passes the same checks as any
  // other path. This serves sequences, segments and custom files alike, but only one of them in a
  // run.
  if (path == "-")
    {
      if (std::string p = spool_stdin (where); !p.empty ())
        return p;
      path = stdin_spool_;
    }
  std::string problem = input_problem (path);
  if (!problem.empty ())
    return where + ": " + problem;
  Capture capture;
  *source = vcd_stdio_source_new (path.c_str ());
  if (!*source)
    return library_problem (where, "cannot open");
  return "";
}

std::string Authoring::spool_stdin (const std::string &where)
{
  // The name is kept once the temporary file has been named, even if the copying then fails,
  // because part of the input may be gone by then. A second "-" is refused for the same reason.
  if (!stdin_spool_.empty ())
    return where + ": standard input can be read only once";
  if (bin_.empty ())
    return where + ": standard input needs the output staged first";
  Capture capture;
  stdin_spool_ = out_.temporary (name_ + ".bin", ".stdin-spool.mpg");
  if (stdin_spool_.empty ())
    return library_problem (where, "no place for a copy of standard input");
  FILE *f = fopen (stdin_spool_.c_str (), "wb");
  if (!f)
    return where + ": cannot copy standard input: " + strerror (errno);
  std::vector<char> buf (1 << 16);
  size_t n;
  bool ok = true;
  unsigned long long total = 0;
  // A failed write clears ok, and the loop ends before another block is read. The total is tested
  // after each block of up to 65536 bytes, so an endless input stops soon after 2147483647 bytes
  // instead of filling the file system.
  while (ok && (n = fread (buf.data (), 1, buf.size (), stdin)) > 0)
    {
      ok = fwrite (buf.data (), 1, n, f) == n;
      total += n;
      if (total > (unsigned long long) INT32_MAX)
        {
          fclose (f);
          return where + ": larger than 2 GiB, more than a disc holds";
        }
    }
  // The read error is saved before fclose (), which may change errno.
  int err = ferror (stdin) ? errno : 0;
  if (fclose (f) != 0 || !ok)
    return where + ": cannot copy standard input: " + strerror (errno);
  if (err)
    return where + ": cannot read standard input: " + strerror (err);
  return "";
}

std::string Authoring::add_sequence (const std::string &where, const std::string &path,
                                     const std::string &id, const std::string &entry_id)
{
  VcdDataSource *data = nullptr;
  if (std::string p = open_source (where, path, &data); !p.empty ())
    return p;
  // The path serves twice: as the file name in the summary, and as the key under which an earlier
  // scan may be found.
  return add_sequence_source (where, data, path, id, entry_id, path);
}

std::string Authoring::add_sequence_source (const std::string &where, VcdDataSource *data,
                                            const std::string &file, const std::string &id,
                                            const std::string &entry_id,
                                            const std::string &scanned_path)
{
  Capture capture;
  /* scanned as the object would, then judged by the check table before
     the object sees it: a refused stream draws no warnings.  A file the
     suitability check scanned so already is not read again. */
  VcdMpegSource *mpeg = scanned_path.empty ()
                          ? nullptr
                          : vcd_mpeg_source_take_scanned (scanned_path.c_str (), !relaxed_aps_,
                                                          update_scan_offsets_);
  // A scan taken over brings its own source, so the one just opened is not needed. Otherwise the
  // new MPEG source takes DATA, and destroying it with true below releases both.
  if (mpeg)
    vcd_data_source_destroy (data);
  else
    {
      mpeg = vcd_mpeg_source_new (data);
      vcd_mpeg_source_scan (mpeg, !relaxed_aps_, update_scan_offsets_, nullptr, nullptr);
    }
  const vcd_mpeg_stream_info *info = Capture::failed () ? nullptr : vcd_mpeg_source_get_info (mpeg);
  std::string problem;
  if (info)
    {
      vcd_check_result_t results[VCD_CHECK_MAX_RESULTS];
      unsigned n = vcd_check_stream (type_, info, results, VCD_CHECK_MAX_RESULTS);
      // The count returned may exceed the array, so it is cut to the entries that were really
      // filled.
      if (const vcd_check_result_t *bad = vcd_check_first_unsuitable (
            results, n < VCD_CHECK_MAX_RESULTS ? n : VCD_CHECK_MAX_RESULTS))
        problem = where + ": " + bad->message;
    }
  // Stays -1 when the scan failed or a check refused the stream, so that these cases and a refusal
  // by the object share the one clean-up below.
  int index = -1;
  if (problem.empty () && !Capture::failed ())
    index = vcd_obj_append_sequence_play_item (obj_, mpeg, or_null (id), or_null (entry_id));
  if (index < 0)
    {
      vcd_mpeg_source_destroy (mpeg, true); /* not appended: still ours */
      return problem.empty () ? library_problem (where, "sequence refused") : problem;
    }
  // The sequence was appended but an error was reported. The object owns the source by now, so it
  // must not be destroyed here.
  if (Capture::failed ())
    return library_problem (where, "");
  TrackSummary t;
  t.file = file;
  t.seconds = info->playing_time;
  t.video = video_text (*info);
  t.audio = audio_text (*info);
  tracks_.push_back (t);
  return "";
}

std::string Authoring::add_segment (const std::string &where, const std::string &path,
                                    const std::string &id)
{
  VcdDataSource *data = nullptr;
  if (std::string p = open_source (where, path, &data); !p.empty ())
    return p;
  Capture capture;
  VcdMpegSource *mpeg = vcd_mpeg_source_new (data);
  // Success is 0 here, unlike the sequence call, which gives an index. Until it succeeds the
  // source is still the run's to destroy.
  if (vcd_obj_append_segment_play_item (obj_, mpeg, id.c_str ()) != 0)
    {
      vcd_mpeg_source_destroy (mpeg, true);
      return library_problem (where, "segment item refused");
    }
  if (Capture::failed ())
    return library_problem (where, "");
  /* the object owns the source now; its count is still ours to read */
  const vcd_mpeg_stream_info *info = vcd_mpeg_source_get_info (mpeg);
  // Rounded up, since a segment item takes whole units: 150 packets give 299 / 150 = 1 unit, 151
  // give 300 / 150 = 2. The sum runs over all segment items added so far, and exactly 1980 units
  // still pass.
  segment_units_ += (info->packets + SEGMENT_UNIT_SECTORS - 1) / SEGMENT_UNIT_SECTORS;
  if (segment_units_ > MAX_SEGMENT_UNITS)
    return where + ": segment items take more than " + std::to_string (MAX_SEGMENT_UNITS)
           + " units of 150 sectors";
  return "";
}

std::string Authoring::add_entry (const std::string &where, const std::string &sequence_id,
                                  double seconds, const std::string &entry_id)
{
  Capture capture;
  if (vcd_obj_add_sequence_entry (obj_, or_null (sequence_id), seconds, or_null (entry_id)) != 0
      || Capture::failed ())
    return library_problem (where, "entry point refused");
  return "";
}

std::string Authoring::add_pause (const std::string &where, const std::string &sequence_id,
                                  double seconds)
{
  Capture capture;
  if (vcd_obj_add_sequence_pause (obj_, or_null (sequence_id), seconds, nullptr) != 0
      || Capture::failed ())
    return library_problem (where, "pause refused");
  return "";
}

std::string Authoring::add_segment_pause (const std::string &where, const std::string &segment_id,
                                          double seconds)
{
  Capture capture;
  if (vcd_obj_add_segment_pause (obj_, or_null (segment_id), seconds, nullptr) != 0
      || Capture::failed ())
    return library_problem (where, "pause refused");
  return "";
}

std::string Authoring::add_dir (const std::string &where, const std::string &iso_path)
{
  std::string key = iso_path; /* the library upper-cases ISO names */
  for (char &c : key)
    c = (char) toupper ((unsigned char) c);
  // A directory already made by this run is no error, so add_file () can ask for the same parents
  // for each file. "Ext" and "EXT" count as one.
  for (const std::string &d : dirs_)
    if (d == key)
      return "";
  Capture capture;
  if (vcd_obj_add_dir (obj_, iso_path.c_str ()) != 0 || Capture::failed ())
    return library_problem (where, "directory refused");
  dirs_.push_back (key);
  return "";
}

std::string Authoring::add_file (const std::string &where, const std::string &iso_path,
                                 const std::string &path, bool raw, bool make_parents)
{
  VcdDataSource *data = nullptr;
  if (std::string p = open_source (where, path, &data); !p.empty ())
    return p;
  // Recorded before anything can fail, so the destructor frees the source on every path from here.
  files_.push_back (data); /* destroyed after the object */
  if (make_parents)
    for (size_t slash = iso_path.find ('/'); slash != std::string::npos;
         slash = iso_path.find ('/', slash + 1))
      if (std::string p = add_dir (where, iso_path.substr (0, slash)); !p.empty ())
        return p;
  Capture capture;
  if (vcd_obj_add_file (obj_, iso_path.c_str (), data, raw) != 0 || Capture::failed ())
    return library_problem (where, "file refused");
  return "";
}

std::string Authoring::add_list (const std::string &where, VcdPbcNode *node)
{
  nodes_.push_back (node); /* ours from now on, kept alive beyond the object */
  Capture capture;
  if (vcd_obj_append_pbc_node (obj_, node) != 0 || Capture::failed ())
    return library_problem (where, "list refused");
  return "";
}

long Authoring::layout ()
{
  Capture muted (true); /* its warnings come again when the image is written */
  const long sectors = vcd_obj_get_image_size (obj_);
  return Capture::failed () ? -1 : sectors;
}

std::string Authoring::write (time_t created, bool quiet)
{
  Capture capture;
  // Set before the call, so that the destructor ends the output also when laying it out fails.
  in_output_ = true;
  sectors_ = vcd_obj_begin_output (obj_);
  if (sectors_ < 0 || Capture::failed ())
    return library_problem ("", "the image could not be laid out");
  // Asked once the size is known and before the sink exists, so a refused image has cost no
  // writing.
  if (std::string p = size_check ? size_check (sectors_) : std::string (); !p.empty ())
    {
      vcd_obj_end_output (obj_);
      in_output_ = false;
      return p;
    }

  VcdImageSink *sink = vcd_image_sink_new_bincue ();
  // Stays -1 when there is no sink or it refuses a file name, which then ends in the same message
  // as a failed writing.
  int result = -1;
  {
    // The inner block ends the display before a problem is returned or the files are moved. The
    // bar is filled and finished only after a writing without errors.
    Progress progress ("writing", (uint64_t) sectors_, SECTOR_BYTES, progress_style (quiet));
    if (sink && vcd_image_sink_set_arg (sink, "bin", bin_.c_str ()) == 0
        && vcd_image_sink_set_arg (sink, "cue", cue_.c_str ()) == 0
        && (toc_.empty () || vcd_image_sink_set_arg (sink, "toc", toc_.c_str ()) == 0))
      result = vcd_obj_write_image (obj_, sink, on_progress, &progress, &created);
    if (result == 0)
      {
        sink = nullptr; /* the writer destroyed it */
        if (!Capture::failed ())
          {
            progress.update ((uint64_t) sectors_);
            progress.finish ();
          }
      }
  }
  // Reached with a sink only if the writer did not succeed; setting it to null above prevents a
  // second destruction.
  if (sink)
    vcd_image_sink_destroy (sink);
  vcd_obj_end_output (obj_);
  in_output_ = false;
  if (result != 0 || Capture::failed ())
    return library_problem ("", "the image could not be written");
  // The move comes last, after the output is ended and no error was heard. With hold_ set, the
  // caller must call commit () itself.
  return hold_ ? "" : commit ();
}

std::string Authoring::commit ()
{
  Capture capture;
  if (!out_.commit ())
    return library_problem ("", "the image could not be moved into place");
  return "";
}

std::string Authoring::minutes_text (double seconds)
{
  // Rounding comes before the split into minutes, so 59.5 gives 60 and "1:00", not "0:60".
  // Negative values give "0:00".
  long s = seconds > 0 ? (long) (seconds + 0.5) : 0;
  char buf[32];
  snprintf (buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  return buf;
}

void Authoring::print_summary (const std::string &name, const std::string &source,
                               const std::vector<std::string> &lines) const
{
  if (toc_.empty ())
    printf ("%s: wrote %s.bin and %s.cue%s%s\n", program_name (), name.c_str (), name.c_str (),
            source.empty () ? "" : " from ", source.c_str ());
  else
    printf ("%s: wrote %s.bin, %s.cue and %s.toc%s%s\n", program_name (), name.c_str (),
            name.c_str (), name.c_str (), source.empty () ? "" : " from ", source.c_str ());
  const char *type = vcd_type_display_name (type_);
  printf ("  type:     %s\n", type ? type : "?");
  for (const std::string &line : lines)
    printf ("  %s\n", line.c_str ());
  /* the .bin's megabytes are of raw 2352-byte sectors: more than the same
     disc's "700 MB", which counts 2048-byte ones */
  printf ("  image:    %ld sectors, %s minutes; %s.bin %.1f MB of raw sectors\n", sectors_,
          minutes_text (sectors_ / (double) SECTORS_PER_SECOND).c_str (), name.c_str (),
          sectors_ * (double) SECTOR_BYTES / MIB);
}

} // namespace fe
