/* From a description to a VcdObj. */
#include "author.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include <strand/bincue.h>
#include <strand/image.h>
#include <strand/logging.h>
#include <strand/mpeg_stream.h>
#include <strand/stream_stdio.h>

namespace tennick {

namespace {

/* While alive, the first error (or assertion) the library logs is kept
   here instead of ending the command; everything else goes on to the
   handler installed before. */
class LibraryErrors {
public:
  LibraryErrors () { previous_ = vcd_log_install_handler (handler); }
  ~LibraryErrors () { vcd_log_install_handler (previous_); }

  static const std::string &peek () { return first_; }

  /* The first error since the last call, "" when none; clears it. */
  static std::string take ()
  {
    std::string e = std::move (first_);
    first_.clear ();
    return e;
  }

private:
  static void handler (vcd_log_level level, const char message[])
  {
    if (level >= VCD_LOG_ERROR)
      {
        if (first_.empty ())
          {
            first_ = level == VCD_LOG_ASSERT ? std::string ("internal error: ") + message : message;
            /* some library messages end in blanks or a newline */
            while (!first_.empty () && isspace (static_cast<unsigned char> (first_.back ())))
              first_.pop_back ();
          }
        return;
      }
    if (previous_)
      previous_ (level, message);
  }

  static vcd_log_handler previous_;
  static std::string first_;
};

vcd_log_handler LibraryErrors::previous_ = nullptr;
std::string LibraryErrors::first_;

char *dup (const std::optional<std::string> &s)
{
  return s ? strdup (s->c_str ()) : nullptr;
}

VcdPbcArea *dup (const std::optional<Area> &a)
{
  if (!a)
    return nullptr;
  auto *area = static_cast<VcdPbcArea *> (malloc (sizeof (VcdPbcArea)));
  *area = VcdPbcArea{a->x1, a->y1, a->x2, a->y2};
  return area;
}

void free_node (VcdPbcNode *node)
{
  if (node->kind == VCD_PBC_PLAY_LIST && node->play_items)
    for (CdioListNode_t *n = _cdio_list_begin (node->play_items); n; n = _cdio_list_node_next (n))
      free (_cdio_list_node_data (n));
  if (node->kind == VCD_PBC_END_LIST)
    free (node->disc_change_picture);
  vcd_pbc_destroy (node);
  free (node);
}

VcdPbcNode *make_node (const List &l)
{
  static constexpr vcd_pbc_kind_t KINDS[] = {VCD_PBC_PLAY_LIST, VCD_PBC_SELECTION_LIST,
                                            VCD_PBC_END_LIST};
  VcdPbcNode *n = vcd_pbc_new (KINDS[static_cast<int> (l.kind)]);
  n->id = strdup (l.id.c_str ());
  n->rejected = l.rejected;
  switch (l.kind)
    {
    case ListKind::play:
      n->previous_target = dup (l.previous);
      n->next_target = dup (l.next);
      n->return_target = dup (l.return_);
      n->total_time = l.playing_time;
      n->item_wait = l.wait;
      n->auto_pause_wait = l.auto_pause_wait;
      for (const auto &item : l.items)
        _cdio_list_append (n->play_items, dup (item));
      break;
    case ListKind::selection:
      n->previous_target = dup (l.previous);
      n->next_target = dup (l.next);
      n->return_target = dup (l.return_);
      n->selection_mode = l.mode;
      n->previous_area = dup (l.previous_area);
      n->next_area = dup (l.next_area);
      n->return_area = dup (l.return_area);
      n->default_area = dup (l.default_area);
      n->base_selection = l.base;
      n->default_target = dup (l.default_);
      n->timeout_target = dup (l.timeout);
      n->timeout_wait = l.timeout_wait;
      n->loops = l.loops;
      n->delayed_jump = l.delayed_jump;
      n->play_item = dup (l.item);
      /* one area (or none) per selection, as the encoder expects */
      for (const Select &s : l.selections)
        {
          _cdio_list_append (n->selections, dup (s.target));
          _cdio_list_append (n->selection_areas, dup (s.area));
        }
      break;
    case ListKind::end:
      n->next_volume = l.next_volume;
      n->disc_change_picture = dup (l.change_picture);
      break;
    }
  return n;
}

bool is_regular_file (const std::string &path)
{
  struct stat st;
  return stat (path.c_str (), &st) == 0 && S_ISREG (st.st_mode);
}

struct Context {
  const Description &desc;
  Authored *out;

  Problem problem (int line, const std::string &text) const
  {
    return {desc.file + ":" + std::to_string (line) + ": " + text};
  }

  /* The library's refusal of the element at `line'. */
  Problem refused (int line, const char *what) const
  {
    std::string error = LibraryErrors::take ();
    return problem (line, error.empty () ? std::string (what) + " refused" : error);
  }

  Problem source (int line, const std::string &src, VcdDataSource **file) const
  {
    std::string path = resolve_source (desc, src);
    if (!is_regular_file (path))
      return problem (line, "missing file '" + src + "'");
    *file = vcd_stdio_source_new (path.c_str ());
    if (!*file)
      return refused (line, "file");
    return {};
  }
};

Problem set_parameters (const Context &c)
{
  if (c.out->pad_short_tracks)
    vcd_obj_set_param_bool (c.out->obj, VCD_PARAM_PAD_SHORT_TRACKS, true);
  for (const Parameter &p : c.desc.parameters)
    {
      const ParamSpec *row = find_parameter (p.key);
      if (!row)
        continue;
      switch (row->kind)
        {
        case ParamKind::text:
          vcd_obj_set_param_str (c.out->obj, p.key, p.value.c_str ());
          break;
        case ParamKind::number:
          vcd_obj_set_param_uint (c.out->obj, p.key, static_cast<unsigned> (strtoul (p.value.c_str (), nullptr, 10)));
          break;
        case ParamKind::flag:
          vcd_obj_set_param_bool (c.out->obj, p.key, p.value == "true");
          break;
        }
      std::string error = LibraryErrors::take ();
      if (!error.empty ())
        return c.problem (p.line, error);
    }
  return {};
}

Problem add_files (const Context &c)
{
  for (const Directory &d : c.desc.directories)
    if (vcd_obj_add_dir (c.out->obj, d.path.c_str ()))
      return c.refused (d.line, "directory");
  for (const File &f : c.desc.files)
    {
      VcdDataSource *file = nullptr;
      if (Problem p = c.source (f.line, f.src, &file))
        return p;
      if (vcd_obj_add_file (c.out->obj, f.path.c_str (), file, f.raw))
        {
          vcd_data_source_destroy (file);
          return c.refused (f.line, "file");
        }
      c.out->files.push_back (file);
    }
  return {};
}

constexpr unsigned MAX_SEGMENT_UNITS = 1980;
constexpr unsigned SEGMENT_UNIT_SECTORS = 150;

Problem add_segments (const Context &c)
{
  unsigned units = 0;
  for (const Segment &s : c.desc.segments)
    {
      VcdDataSource *file = nullptr;
      if (Problem p = c.source (s.line, s.src, &file))
        return p;
      VcdMpegSource *mpeg = vcd_mpeg_source_new (file);
      if (vcd_obj_append_segment_play_item (c.out->obj, mpeg, s.id.c_str ()))
        {
          vcd_mpeg_source_destroy (mpeg, true);
          return c.refused (s.line, "segment item");
        }
      /* the object owns the source now; its count is still ours to read */
      const vcd_mpeg_stream_info *info = vcd_mpeg_source_get_info (mpeg);
      units += (info->packets + SEGMENT_UNIT_SECTORS - 1) / SEGMENT_UNIT_SECTORS;
      if (units > MAX_SEGMENT_UNITS)
        return c.problem (s.line, "segment items take more than " + std::to_string (MAX_SEGMENT_UNITS) +
                                    " units of 150 sectors");
      for (const Pause &p : s.pauses)
        if (vcd_obj_add_segment_pause (c.out->obj, s.id.c_str (), p.time, nullptr))
          return c.refused (p.line, "pause");
    }
  return {};
}

Problem add_sequences (const Context &c)
{
  for (const Sequence &s : c.desc.sequences)
    {
      VcdDataSource *file = nullptr;
      if (Problem p = c.source (s.line, s.src, &file))
        return p;
      VcdMpegSource *mpeg = vcd_mpeg_source_new (file);
      if (vcd_obj_append_sequence_play_item (c.out->obj, mpeg, s.id ? s.id->c_str () : nullptr,
                                             s.entry_id ? s.entry_id->c_str () : nullptr) < 0)
        {
          vcd_mpeg_source_destroy (mpeg, true);
          return c.refused (s.line, "sequence");
        }
      /* NULL: the sequence just appended, also when it has no id */
      for (const Entry &e : s.entries)
        if (vcd_obj_add_sequence_entry (c.out->obj, nullptr, e.time, e.id ? e.id->c_str () : nullptr))
          return c.refused (e.line, "entry point");
      for (const Pause &p : s.pauses)
        if (vcd_obj_add_sequence_pause (c.out->obj, nullptr, p.time, nullptr))
          return c.refused (p.line, "pause");
    }
  return {};
}

Problem add_lists (const Context &c)
{
  for (const List &l : c.desc.lists)
    {
      VcdPbcNode *node = make_node (l);
      if (vcd_obj_append_pbc_node (c.out->obj, node))
        {
          free_node (node);
          return c.refused (l.line, "list");
        }
      c.out->nodes.push_back (node);
    }
  return {};
}

/* The line of the element a library message names by its id, 0 when none
   does: the PSD messages quote the list or item they are about. */
int line_of_quoted_id (const Description &d, const std::string &message)
{
  auto quoted = [&] (const std::string &id) { return message.find ("'" + id + "'") != std::string::npos; };
  for (const List &l : d.lists)
    if (quoted (l.id))
      return l.line;
  for (const Sequence &s : d.sequences)
    if ((s.id && quoted (*s.id)) || (s.entry_id && quoted (*s.entry_id)))
      return s.line;
  for (const Segment &s : d.segments)
    if (quoted (s.id))
      return s.line;
  return 0;
}

struct Writing {
  const std::function<void (uint64_t, uint64_t)> &progress;
  uint64_t total;

  static int report (const VcdWriteProgress *p, void *user)
  {
    auto *self = static_cast<Writing *> (user);
    if (self->progress)
      self->progress (p->sectors_written, self->total);
    return 0;
  }
};

} // namespace

Problem write_image (const Description &desc, Authored &a, const std::string &bin, const std::string &cue,
                     const std::function<void (uint64_t, uint64_t)> &progress, long *sectors,
                     const std::string &toc)
{
  LibraryErrors errors;
  LibraryErrors::take ();
  auto refused = [&] () -> Problem {
    std::string error = LibraryErrors::take ();
    if (error.empty ())
      error = "the image could not be written";
    int line = line_of_quoted_id (desc, error);
    return {desc.file + (line ? ":" + std::to_string (line) : std::string ()) + ": " + error};
  };

  *sectors = vcd_obj_begin_output (a.obj);
  if (*sectors < 0 || !LibraryErrors::peek ().empty ())
    {
      vcd_obj_end_output (a.obj);
      return refused ();
    }
  VcdImageSink *sink = vcd_image_sink_new_bincue ();
  int result = -1;
  if (vcd_image_sink_set_arg (sink, "bin", bin.c_str ()) == 0
      && vcd_image_sink_set_arg (sink, "cue", cue.c_str ()) == 0
      && (toc.empty () || vcd_image_sink_set_arg (sink, "toc", toc.c_str ()) == 0))
    {
      Writing writing{progress, static_cast<uint64_t> (*sectors)};
      time_t created = static_cast<time_t> (a.created);
      result = vcd_obj_write_image (a.obj, sink, Writing::report, &writing, &created);
      if (result == 0)
        sink = nullptr; /* the writer destroyed it */
    }
  if (sink)
    vcd_image_sink_destroy (sink);
  vcd_obj_end_output (a.obj);
  if (result != 0 || !LibraryErrors::peek ().empty ())
    return refused ();
  if (progress)
    progress (static_cast<uint64_t> (*sectors), static_cast<uint64_t> (*sectors));
  return {};
}

Authored::~Authored ()
{
  if (obj)
    vcd_obj_destroy (obj);
  for (VcdPbcNode *node : nodes)
    free_node (node);
  for (VcdDataSource *file : files)
    vcd_data_source_destroy (file);
}

std::string resolve_source (const Description &desc, const std::string &src)
{
  if (src.empty () || src[0] == '/')
    return src;
  size_t slash = desc.file.rfind ('/');
  return slash == std::string::npos ? src : desc.file.substr (0, slash + 1) + src;
}

Problem author_description (const Description &desc, Authored *out)
{
  LibraryErrors errors;
  LibraryErrors::take ();
  out->created = desc.created.value_or (FIXED_CREATION_TIME);
  out->obj = vcd_obj_new (desc.type);
  if (!out->obj)
    return {desc.file + ": " + LibraryErrors::take ()};
  Context c{desc, out};
  for (auto step : {set_parameters, add_files, add_segments, add_sequences, add_lists})
    if (Problem p = step (c))
      return p;
  return {};
}

} // namespace tennick
