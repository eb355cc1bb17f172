/* strand._strand: the library's public calls for Python (pybind11).  The
   package strand (strand/__init__.py) is what a script imports; this is
   its engine.

   The library reports through its log: a handler of the module's keeps
   every message of a call, so that an error becomes the text of the
   exception that call raises and warnings go to Python's logging (logger
   "strand") when the call returns.  A progress callback that raises stops
   what it can stop and its exception is raised again when the call
   returns. */
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <cdio/logging.h>

#include <strand/bincue.h>
#include <strand/checks.h>
#include <strand/outputs.h>
#ifdef STRAND_PYTHON_PLAN
#include <strand/plan.h>
#endif
#include <strand/disc_types.h>
#include <strand/info.h>
#include <strand/logging.h>
#include <strand/mpeg_stream.h>
#include <strand/report.h>
#include <strand/rip.h>
#include <strand/stream_stdio.h>
#include <strand/vcd_error.h>
#include <strand/vcd.h>
#include <strand/verify.h>

#include <unistd.h>

namespace py = pybind11;

namespace {

/* ---- the log ---- */

struct Message {
  vcd_log_level level;
  std::string text;
};

std::vector<Message> &messages ()
{
  static std::vector<Message> kept;
  return kept;
}

void keep_message (vcd_log_level level, const char message[])
{
  messages ().push_back ({ level, message ? message : "" });
}

/* libcdio's own log (image access, ISO 9660 names) numbers its levels like
   ours: kept the same way. */
void keep_cdio_message (cdio_log_level_t level, const char message[])
{
  keep_message (vcd_log_level (level), message);
}

/* The messages of one call of the library: warnings handed to Python's
   logging at the end, the first error kept for the exception. */
class Call {
public:
  Call () { messages ().clear (); }
  ~Call () { messages ().clear (); }

  /* The first error (or assertion) of the call, "" for none. */
  std::string error () const
  {
    for (const Message &m : messages ())
      if (m.level >= VCD_LOG_ERROR)
        return m.text;
    return "";
  }

  /* Hands the messages to the "strand" logger; when the call is about to
     raise its first error, that one is left to the exception. */
  void log (bool raising = false) const
  {
    if (messages ().empty ())
      return;
    py::object logger = py::module_::import ("logging").attr ("getLogger") ("strand");
    bool first_error = raising;
    for (const Message &m : messages ())
      {
        if (first_error && m.level >= VCD_LOG_ERROR)
          {
            first_error = false;
            continue;
          }
        const char *method = m.level >= VCD_LOG_ERROR  ? "error"
                             : m.level == VCD_LOG_WARN ? "warning"
                             : m.level == VCD_LOG_INFO ? "info"
                                                       : "debug";
        logger.attr (method) ("%s", m.text);
      }
  }
};

/* strand.Error, a RuntimeError: what a call of the library refused, in
   one line. */
struct StrandError {};
PyObject *error_type = nullptr;

/* With the library's code of the failure, the exception's `code' says it
   ("not found", "permission denied", ...; None when the library gave
   none), for a program to decide by instead of the text. */
[[noreturn]] void raise (const std::string &text, vcd_error_t code = VCD_ERROR_NONE)
{
  py::object error = py::reinterpret_borrow<py::object> (error_type) (text);
  error.attr ("code") = code == VCD_ERROR_NONE ? py::object (py::none ())
                                               : py::object (py::str (vcd_error_name (code)));
  PyErr_SetObject (error_type, error.ptr ());
  throw py::error_already_set ();
}

/* A Python callable called from the library's C code: it never lets an
   exception through, keeps the first one to be raised again later. */
struct Callback {
  py::object function;
  std::unique_ptr<py::error_already_set> raised;

  bool call (uint64_t done, uint64_t total)
  {
    if (function.is_none () || raised)
      return !raised;
    try
      {
        function (done, total);
      }
    catch (py::error_already_set &e)
      {
        raised = std::make_unique<py::error_already_set> (std::move (e));
      }
    return !raised;
  }
  void raise_kept ()
  {
    if (raised)
      {
        std::unique_ptr<py::error_already_set> e = std::move (raised);
        throw std::move (*e);
      }
  }
};

/* ---- the disc ---- */

class Disc {
public:
  explicit Disc (const std::string &source) : source_ (source)
  {
    Call call;
    char *name = strdup (source.c_str ());
    const vcdinfo_open_return_t result = vcdinfo_open (&obj_, &name, DRIVER_UNKNOWN, nullptr);
    if (name)
      shown_ = name;
    else
      shown_ = source;
    free (name);
    /* A source that does not open leaves libcdio's guesses at what it
       might be in the log: the exception says it. */
    if (result == VCDINFO_OPEN_FOUND)
      call.log ();
    if (result != VCDINFO_OPEN_FOUND)
      {
        vcdinfo_close (obj_);
        obj_ = nullptr;
        const std::string why = call.error ();
        raise (shown_ + ": "
               + (!why.empty ()                    ? why
                  : result == VCDINFO_OPEN_NOT_VCD ? std::string ("no Video CD of a known type")
                                                   : std::string ("cannot be opened or read")));
      }
  }
  ~Disc () { close (); }

  void close ()
  {
    vcdinfo_close (obj_);
    obj_ = nullptr;
  }

  vcdinfo_obj_t *obj () const
  {
    if (!obj_)
      raise (shown_ + ": the disc is closed");
    return obj_;
  }

  const std::string &source () const { return shown_; }

  std::string type () const
  {
    const char *name = vcd_type_name (vcdinfo_get_vcd_type (obj ()));
    return name ? name : "";
  }

  std::string report_json (int indent) const
  {
    Call call;
    char *text = vcd_report_json (obj (), shown_.c_str (), indent);
    call.log (!text);
    if (!text)
      raise (shown_ + ": out of memory");
    std::string out = text;
    free (text);
    return out;
  }

private:
  std::string source_, shown_;
  vcdinfo_obj_t *obj_ = nullptr;
};

/* ---- verify ---- */

const char *status_name (vcd_verify_status_t status)
{
  switch (status)
    {
    case VCD_VERIFY_CLEAN:
      return "clean";
    case VCD_VERIFY_DAMAGED:
      return "damaged";
    case VCD_VERIFY_UNREADABLE:
      return "unreadable";
    default:
      return "failed";
    }
}

/* The verdict as the document the report's "verify" member holds, with
   the status beside it. */
py::object verify (const std::string &source, const py::object &progress, const py::object &repair)
{
  Call call;
  Callback callback { progress, nullptr };
  vcd_verify_options_t options = {};
  std::string repair_path;
  if (!repair.is_none ())
    {
      repair_path = py::str (repair);
      options.repair_path = repair_path.c_str ();
    }
  if (!progress.is_none ())
    {
      options.progress = [] (uint64_t done, uint64_t total, void *user) {
        static_cast<Callback *> (user)->call (done, total);
      };
      options.user_data = &callback;
    }
  vcd_damage_map_t *map = nullptr;
  const vcd_verify_status_t status = vcd_verify_source (source.c_str (), &options, &map);
  call.log (status == VCD_VERIFY_UNREADABLE || status == VCD_VERIFY_FAILED || !map);
  std::unique_ptr<vcd_damage_map_t, void (*) (vcd_damage_map_t *)> owned (map,
                                                                          vcd_damage_map_destroy);
  callback.raise_kept ();
  /* why it failed: the map's, else the thread's last failure */
  const vcd_error_t code = map && vcd_damage_map_error_code (map) != VCD_ERROR_NONE
                             ? vcd_damage_map_error_code (map)
                             : vcd_last_error_code ();
  const std::string why = map && vcd_damage_map_error_code (map) != VCD_ERROR_NONE
                            ? vcd_damage_map_error (map)
                            : vcd_last_error_text ();
  if (status == VCD_VERIFY_UNREADABLE || !map)
    raise (source + ": " + (why.empty () ? "cannot be verified" : why), code);
  char *text = vcd_report_damage_json (map, -1);
  if (!text)
    raise (source + ": out of memory");
  py::object doc = py::module_::import ("json").attr ("loads") (std::string (text));
  free (text);
  doc["status"] = status_name (status);
  if (status == VCD_VERIFY_FAILED)
    raise (source + ": " + (why.empty () ? "the repaired copy was not written" : why), code);
  return doc;
}

/* ---- rip ---- */

py::dict item_dict (const vcd_rip_item_t &it)
{
  static const char *const KINDS[] = { "sequence", "segment", "file", "directory" };
  py::dict d;
  d["kind"] = KINDS[it.kind];
  d["number"] = it.number;
  d["name"] = it.name;
  d["path"] = it.path;
  d["recorded"] = py::bytes (it.recorded);
  d["lsn"] = it.lsn;
  d["sectors"] = it.sectors;
  d["size"] = it.size;
  d["raw"] = it.raw;
  d["shared"] = it.shared;
  d["lost"] = it.lost;
  d["lost_ranges"] = it.lost_ranges;
  d["sha256"] = it.sha256;
  d["first_entry"] = it.first_entry >= 0 ? py::object (py::int_ (it.first_entry)) : py::none ();
  py::list entries;
  for (unsigned k = 0; k < it.entry_count; k++)
    entries.append (py::make_tuple (it.entries[k].number, it.entries[k].time));
  d["entries"] = entries;
  py::list pauses;
  for (unsigned k = 0; k < it.pause_count; k++)
    pauses.append (it.pauses[k]);
  d["pauses"] = pauses;
  return d;
}

py::dict rip (const std::string &source, const py::object &output_dir, bool force,
              const py::object &progress)
{
  Call call;
  vcd_rip_t *opened = nullptr;
  const vcd_rip_status_t open_status = vcd_rip_open (source.c_str (), &opened);
  std::unique_ptr<vcd_rip_t, void (*) (vcd_rip_t *)> r (opened, vcd_rip_close);
  if (open_status != VCD_RIP_OK)
    {
      call.log (true);
      raise (vcd_rip_error (r.get ()), vcd_rip_error_code (r.get ()));
    }
  std::unique_ptr<vcd_rip_output_t, void (*) (vcd_rip_output_t *)> out (nullptr,
                                                                        vcd_rip_output_destroy);
  if (!output_dir.is_none ())
    {
      out.reset (vcd_rip_output_new_directory (std::string (py::str (output_dir)).c_str (), force));
      if (!out || *vcd_rip_output_error (out.get ()))
        {
          call.log (true);
          raise (vcd_rip_output_error (out.get ()), vcd_rip_output_error_code (out.get ()));
        }
    }
  Callback callback { progress, nullptr };
  vcd_rip_options_t options = {};
  if (!progress.is_none ())
    {
      options.progress = [] (uint64_t done, uint64_t total, void *user) {
        static_cast<Callback *> (user)->call (done, total);
      };
      options.user_data = &callback;
    }
  const vcd_rip_status_t status = vcd_rip_run (r.get (), out.get (), &options);
  call.log (status == VCD_RIP_FAILED);
  callback.raise_kept ();
  if (status == VCD_RIP_FAILED)
    raise (vcd_rip_error (r.get ()), vcd_rip_error_code (r.get ()));
  if (out && !vcd_rip_output_commit (out.get ()))
    raise (vcd_rip_output_error (out.get ()), vcd_rip_output_error_code (out.get ()));
  py::dict result;
  result["status"] = status == VCD_RIP_OK ? "ok" : "damaged";
  result["relaxed_aps"] = vcd_rip_relaxed_aps (r.get ());
  py::list items;
  for (unsigned i = 0; i < vcd_rip_get_count (r.get ()); i++)
    items.append (item_dict (*vcd_rip_get_item (r.get (), i)));
  result["items"] = items;
  return result;
}

/* ---- author ---- */

struct MpegFree {
  void operator() (VcdMpegSource *s) const { vcd_mpeg_source_destroy (s, true); }
};

/* A scanned MPEG program stream from a file. */
std::unique_ptr<VcdMpegSource, MpegFree> scanned (const std::string &path, Call &call)
{
  VcdDataSource *data = vcd_stdio_source_new (path.c_str ());
  if (!data)
    raise (path + ": cannot be read");
  std::unique_ptr<VcdMpegSource, MpegFree> mpeg (vcd_mpeg_source_new (data));
  vcd_mpeg_source_scan (mpeg.get (), true, false, nullptr, nullptr);
  if (!call.error ().empty ())
    {
      call.log (true);
      raise (path + ": " + call.error ());
    }
  return mpeg;
}

/* The first reason why a disc of `type' cannot hold the stream as it is,
   "" for none. */
std::string unsuitable (vcd_type_t type, VcdMpegSource *mpeg)
{
  vcd_check_result_t results[VCD_CHECK_MAX_RESULTS];
  const unsigned n = vcd_check_stream (type, vcd_mpeg_source_get_info (mpeg), results,
                                       VCD_CHECK_MAX_RESULTS);
  for (unsigned i = 0; i < n && i < VCD_CHECK_MAX_RESULTS; i++)
    if (results[i].check->severity == VCD_CHECK_UNSUITABLE)
      return results[i].message;
  return "";
}

/* OUTPUT.bin and OUTPUT.cue written under their own names in a staging
   directory beside them (the process's temporary), moved into place
   together by commit(); removed with what it holds otherwise. */
class Staged {
public:
  explicit Staged (const std::string &output)
  {
    const size_t slash = output.rfind ('/');
    dir_ = slash == std::string::npos ? "" : slash == 0 ? "/" : output.substr (0, slash);
    base_ = output.substr (slash == std::string::npos ? 0 : slash + 1);
    if (base_.empty () || base_ == "." || base_ == "..")
      raise (output + ": not a name for an image");
    for (const char *suffix : { ".bin", ".cue" })
      if (const char *problem = vcd_output_problem ((output + suffix).c_str ()))
        raise ("cannot write " + output + suffix + ": " + problem);
    char *made = vcd_temp_make (dir_.c_str (), nullptr, nullptr);
    if (!made)
      raise ("cannot create files in " + (dir_.empty () ? std::string (".") : dir_) + ": "
             + strerror (errno));
    staging_ = made;
    free (made);
    output_ = output;
  }
  ~Staged ()
  {
    for (const char *suffix : { ".bin", ".cue" })
      unlink (staged (suffix).c_str ());
    rmdir (staging_.c_str ());
    vcd_temp_forget (staging_.c_str ());
  }

  std::string staged (const char *suffix) const { return staging_ + "/" + base_ + suffix; }
  /* The directory the files go to. */
  std::string directory () const { return dir_.empty () ? "." : dir_; }

  /* Both files into place; "" or why not. */
  std::string commit () const
  {
    for (const char *suffix : { ".bin", ".cue" })
      if (const char *problem = vcd_output_problem ((output_ + suffix).c_str ()))
        return "cannot write " + output_ + suffix + ": " + problem;
    for (const char *suffix : { ".bin", ".cue" })
      if (rename (staged (suffix).c_str (), (output_ + suffix).c_str ()) != 0)
        return "cannot write " + output_ + suffix + ": " + strerror (errno);
    return "";
  }

private:
  std::string dir_, base_, output_, staging_;
};

int write_progress (const VcdWriteProgress *p, void *user)
{
  return static_cast<Callback *> (user)->call (p->sectors_written, p->total_sectors) ? 0 : -1;
}

/* Writes OUTPUT.bin and OUTPUT.cue from MPEG program streams that suit
   the type as they are; gives the cue sheet's path. */
std::string author (const std::string &output, const std::vector<std::string> &sequences,
                    const std::string &type_name, const std::vector<std::string> &segments,
                    const py::object &label, const py::object &progress)
{
  Call call;
  const vcd_type_t type = vcd_type_from_name (type_name.c_str ());
  if (type == VCD_TYPE_INVALID)
    raise ("unknown disc type '" + type_name + "'");
  if (sequences.empty ())
    raise ("a disc needs at least one track");
  std::unique_ptr<VcdObj, void (*) (VcdObj *)> obj (vcd_obj_new (type), vcd_obj_destroy);
  if (!obj)
    raise (call.error ().empty () ? "cannot author a " + type_name : call.error ());
  if (!label.is_none ())
    vcd_obj_set_param_str (obj.get (), VCD_PARAM_VOLUME_LABEL,
                           std::string (py::str (label)).c_str ());
  for (const std::string &path : sequences)
    {
      auto mpeg = scanned (path, call);
      if (const std::string why = unsuitable (type, mpeg.get ()); !why.empty ())
        raise (path + ": " + why);
      if (vcd_obj_append_sequence_play_item (obj.get (), mpeg.get (), nullptr, nullptr) < 0)
        {
          call.log (true);
          raise (path + ": " + call.error ());
        }
      mpeg.release ();
    }
  for (size_t k = 0; k < segments.size (); k++)
    {
      auto mpeg = scanned (segments[k], call);
      const std::string id = "segment-" + std::to_string (k + 1);
      if (vcd_obj_append_segment_play_item (obj.get (), mpeg.get (), id.c_str ()) < 0)
        {
          call.log (true);
          raise (segments[k] + ": " + call.error ());
        }
      mpeg.release ();
    }
  if (vcd_obj_begin_output (obj.get ()) < 0 || !call.error ().empty ())
    {
      vcd_obj_end_output (obj.get ());
      call.log (true);
      raise (output + ": " + (call.error ().empty () ? "no image can be laid out" : call.error ()));
    }
  int written = -1;
  Callback callback { progress, nullptr };
  {
    Staged files (output);
    VcdImageSink *sink = vcd_image_sink_new_bincue ();
    if (sink && vcd_image_sink_set_arg (sink, "bin", files.staged (".bin").c_str ()) == 0
        && vcd_image_sink_set_arg (sink, "cue", files.staged (".cue").c_str ()) == 0)
      written = vcd_obj_write_image (obj.get (), sink, write_progress, &callback, nullptr);
    if (written != 0 && sink)
      vcd_image_sink_destroy (sink);
    vcd_obj_end_output (obj.get ());
    const bool failed = written != 0 || !call.error ().empty ();
    call.log (failed);
    callback.raise_kept ();
    if (failed)
      raise (output + ": "
             + (call.error ().empty () ? "the image was not written" : call.error ()));
    if (const std::string why = files.commit (); !why.empty ())
      raise (why);
  }
  return output + ".cue";
}

#ifdef STRAND_PYTHON_PLAN
/* ---- the disc plan: any video in ---- */

/* A plan of files for a disc type: what would be done, as the document
   `orvalen --check --json' prints, and carried out into an image. */
class Plan {
public:
  Plan (const std::vector<std::string> &files, const std::string &type_name, const py::object &norm,
        unsigned cd_minutes, bool overburn, bool convert, bool split, bool fill, bool two_pass)
  {
    Call call;
    const vcd_type_t type = vcd_type_from_name (type_name.c_str ());
    if (type == VCD_TYPE_INVALID)
      raise ("unknown disc type '" + type_name + "'");
    if (files.empty ())
      raise ("a disc needs at least one track");
    vcd_plan_options_t o {};
    if (!norm.is_none ())
      {
        const std::string n = py::str (norm);
        if (n != "ntsc" && n != "pal")
          raise ("norm: 'ntsc' or 'pal', not '" + n + "'");
        o.norm = n == "ntsc" ? VCD_AV_NORM_NTSC : VCD_AV_NORM_PAL;
      }
    o.cd_minutes = cd_minutes;
    o.overburn = overburn;
    o.no_convert = !convert;
    o.split = split;
    o.fill = fill;
    o.two_pass = two_pass;
    plan_ = vcd_plan_new (type, &o);
    if (!plan_)
      raise ("no plan for " + type_name + " on a " + std::to_string (cd_minutes) + "-minute CD");
    for (const std::string &f : files)
      vcd_plan_add_file (plan_, f.c_str ());
    vcd_plan_decide (plan_);
    call.log ();
  }
  ~Plan () { vcd_plan_free (plan_); }
  Plan (const Plan &) = delete;
  Plan &operator= (const Plan &) = delete;

  std::string json () const
  {
    char *doc = vcd_plan_json (plan_);
    if (!doc)
      raise ("out of memory");
    std::string text = doc;
    free (doc);
    return text;
  }

  /* Converts what the plan converts and writes OUTPUT.bin and OUTPUT.cue,
     all or nothing; progress(done, total) over the whole job. */
  std::string author (const std::string &output, const py::object &label,
                      const py::object &progress, const py::object &temp_dir)
  {
    Call call;
    if (const vcd_plan_disc_t *d = vcd_plan_disc (plan_); !d->authorable)
      raise (d->problem);
    Staged files (output);
    std::unique_ptr<VcdObj, void (*) (VcdObj *)> obj (vcd_obj_new (vcd_plan_disc (plan_)->type),
                                                      vcd_obj_destroy);
    if (!obj)
      raise ("out of memory");
    if (!label.is_none ())
      vcd_obj_set_param_str (obj.get (), VCD_PARAM_VOLUME_LABEL,
                             std::string (py::str (label)).c_str ());
    /* conversions beside the image unless asked elsewhere */
    const std::string dir = temp_dir.is_none () ? files.directory ()
                                                : std::string (py::str (temp_dir));
    vcd_plan_execute_options_t o {};
    o.obj = obj.get ();
    o.temp_dir = dir.c_str ();
    Callback callback { progress, nullptr };
    VcdImageSink *sink = vcd_image_sink_new_bincue ();
    int rc = VCD_PLAN_ENOMEM;
    if (sink && vcd_image_sink_set_arg (sink, "bin", files.staged (".bin").c_str ()) == 0
        && vcd_image_sink_set_arg (sink, "cue", files.staged (".cue").c_str ()) == 0)
      rc = vcd_plan_execute (
        plan_, &o, sink,
        [] (const vcd_plan_progress_t *p, void *user) {
          return static_cast<Callback *> (user)->call (p->done, p->total) ? 0 : 1;
        },
        &callback);
    if (rc != VCD_PLAN_OK && sink)
      vcd_image_sink_destroy (sink);
    /* the conversions are in the image now */
    for (unsigned i = 0; i < vcd_plan_file_count (plan_); i++)
      if (const char *c = vcd_plan_converted_path (plan_, i))
        unlink (c);
    const bool failed = rc != VCD_PLAN_OK || !call.error ().empty ();
    call.log (failed);
    callback.raise_kept ();
    if (failed)
      {
        const std::string why = call.error ();
        raise (why.empty () ? std::string (vcd_plan_error (plan_)) : output + ": " + why);
      }
    if (const std::string why = files.commit (); !why.empty ())
      raise (why);
    return output + ".cue";
  }

private:
  vcd_plan_t *plan_ = nullptr;
};
#endif

} // namespace

PYBIND11_MODULE (_strand, m)
{
  m.doc () = "libstrand's public calls; use the package strand.";
  /* Errors end a call, never the interpreter. */
  vcd_log_install_handler (keep_message);
  cdio_log_set_handler (keep_cdio_message);
  /* The start-up banner comes with the first authoring object of the
     process: made and dropped here, unheard. */
  if (VcdObj *first = vcd_obj_new (VCD_TYPE_VCD2))
    vcd_obj_destroy (first);
  messages ().clear ();
  static py::exception<StrandError> error (m, "Error", PyExc_RuntimeError);
  error_type = error.ptr ();

  m.attr ("version") = vcd_version_text (false);
  m.attr ("REPORT_SCHEMA_VERSION") = VCD_REPORT_SCHEMA_VERSION;

  py::class_<Disc> (m, "Disc")
    .def (py::init<const std::string &> (), py::arg ("path"))
    .def_property_readonly ("source", &Disc::source)
    .def_property_readonly ("type", &Disc::type)
    .def ("report_json", &Disc::report_json, py::arg ("indent") = -1)
    .def ("close", &Disc::close);

  m.def ("verify", &verify, py::arg ("source"), py::arg ("progress") = py::none (),
         py::arg ("repair") = py::none ());
  m.def ("rip", &rip, py::arg ("source"), py::arg ("output_dir") = py::none (),
         py::arg ("force") = false, py::arg ("progress") = py::none ());
#ifdef STRAND_PYTHON_PLAN
  py::class_<Plan> (m, "Plan")
    .def (py::init<const std::vector<std::string> &, const std::string &, const py::object &,
                   unsigned, bool, bool, bool, bool, bool> (),
          py::arg ("files"), py::arg ("type"), py::arg ("norm") = py::none (),
          py::arg ("cd_minutes") = 80, py::arg ("overburn") = false, py::arg ("convert") = true,
          py::arg ("split") = false, py::arg ("fill") = false, py::arg ("two_pass") = false)
    .def ("json", &Plan::json)
    .def ("author", &Plan::author, py::arg ("output"), py::arg ("label") = py::none (),
          py::arg ("progress") = py::none (), py::arg ("temp_dir") = py::none ());
#endif
  m.def ("author", &author, py::arg ("output"), py::arg ("sequences"), py::arg ("type"),
         py::arg ("segments") = std::vector<std::string> (), py::arg ("label") = py::none (),
         py::arg ("progress") = py::none ());
}
