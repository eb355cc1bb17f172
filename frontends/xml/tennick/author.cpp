/* From a description to an authoring run. */
#include "author.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include <strand/pbc.h>

namespace tennick {

namespace {

// Carries a parsed description into an authoring run, and later has the image written from it.
// author_description begins the run and calls the steps one after another; each reads the
// description through a Context, adds its part to the run in Authored and returns a Problem, an
// empty one meaning success. Relative sources are resolved against the description's place, and
// messages start with the line of the element concerned. write_image works on the same Authored
// afterwards and finds the line for a library error from the id it quotes.
char *dup (const std::optional<std::string> &s) { return s ? strdup (s->c_str ()) : nullptr; }

// An area that is not given becomes a null pointer. The memory comes from malloc, as that of the
// strings from strdup, since both go into a node of the library.
VcdPbcArea *dup (const std::optional<Area> &a)
{
  if (!a)
    return nullptr;
  auto *area = static_cast<VcdPbcArea *> (malloc (sizeof (VcdPbcArea)));
  *area = VcdPbcArea { a->x1, a->y1, a->x2, a->y2 };
  return area;
}

VcdPbcNode *make_node (const List &l)
{
  // Indexed by the value of ListKind, so the order here must follow that of its enumerators.
  static constexpr vcd_pbc_kind_t KINDS[] = { VCD_PBC_PLAY_LIST, VCD_PBC_SELECTION_LIST,
                                              VCD_PBC_END_LIST };
  VcdPbcNode *n = vcd_pbc_new (KINDS[static_cast<int> (l.kind)]);
  // The node gets copies of all its texts and does not point into the description.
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

struct Context {
  const Description &desc;
  Authored *out;

  std::string where (int line) const { return desc.file + ":" + std::to_string (line); }

  Problem problem (int line, const std::string &text) const
  {
    return { where (line) + ": " + text };
  }

  /* The path of `src', or the problem of a source that is missing or no
     regular file (refused before it is opened). */
  Problem source (int line, const std::string &src, std::string *path) const
  {
    *path = resolve_source (desc, src);
    // input_problem finds any trouble with the path; the stat below only chooses the words. A path
    // that does not exist or is a directory is called a missing file, anything else keeps the
    // reason input_problem gave.
    std::string why = fe::input_problem (*path);
    if (why.empty ())
      return {};
    struct stat st;
    if (stat (path->c_str (), &st) != 0 || S_ISDIR (st.st_mode))
      return problem (line, "missing file '" + src + "'");
    return problem (line, src + ": " + why);
  }
};

// The run's calls are given the position themselves, so their text is wrapped as it is and not
// prefixed again. An empty text makes the Problem that tests false.
Problem checked (const std::string &problem) { return { problem }; }

Problem set_parameters (const Context &c)
{
  for (const Parameter &p : c.desc.parameters)
    if (Problem r = checked (c.out->run.set_param (c.where (p.line), p.key, p.value)))
      return r;
  return {};
}

Problem add_files (const Context &c)
{
  for (const Directory &d : c.desc.directories)
    if (Problem r = checked (c.out->run.add_dir (c.where (d.line), d.path)))
      return r;
  for (const File &f : c.desc.files)
    {
      std::string path;
      if (Problem p = c.source (f.line, f.src, &path))
        return p;
      if (Problem r = checked (c.out->run.add_file (c.where (f.line), f.path, path, f.raw, false)))
        return r;
    }
  return {};
}

/* Checks the sequences' files and decides the disc's norm before any
   item is added (stills from pictures take that norm). */
Problem plan_media (const Context &c)
{
  /* missing files in the order the items are added */
  for (const Segment &s : c.desc.segments)
    {
      std::string path;
      // Only the check counts here: a missing segment file is reported before any media work
      // starts. add_segments resolves the path again.
      if (Problem p = c.source (s.line, s.src, &path))
        return p;
    }
  std::vector<std::pair<std::string, std::string>> tracks;
  for (const Sequence &s : c.desc.sequences)
    {
      std::string path;
      if (Problem p = c.source (s.line, s.src, &path))
        return p;
      tracks.push_back ({ c.where (s.line), path });
    }
  // Checked here too, although add_menu is the one to use it: otherwise a missing background would
  // show only after all sequences were converted and added.
  if (c.desc.menu && !c.desc.menu->background.empty ())
    {
      std::string path;
      if (Problem p = c.source (c.desc.menu->line, c.desc.menu->background, &path))
        return p;
    }
  // Takes the options and the output name as they are now, so the caller must have set both in
  // Authored before author_description. That media is set also decides how write_image writes.
  c.out->media.reset (new fe::MediaInputs (c.out->media_options, c.desc.type, c.out->output));
  const fe::MediaOptions &o = c.out->media_options;
  // The check holds its own copy of the options; later changes to media_options do not reach it.
  c.out->run.size_check = [o] (long sectors) { return fe::size_problem (o, sectors); };
  return checked (c.out->media->plan (tracks));
}

Problem add_segments (const Context &c)
{
  for (const Segment &s : c.desc.segments)
    {
      std::string path;
      if (Problem p = c.source (s.line, s.src, &path))
        return p;
      std::string problem;
      // May give another file than the source, which is then the one added. An empty path means
      // failure, with the reason in `problem'.
      path = c.out->media->segment_path (c.where (s.line), path, &problem);
      if (path.empty ())
        return { problem };
      if (Problem r = checked (c.out->run.add_segment (c.where (s.line), path, s.id)))
        return r;
      // Pauses find their segment by its id, so the segment has to be added before them.
      for (const Pause &p : s.pauses)
        if (Problem r = checked (c.out->run.add_segment_pause (c.where (p.line), s.id, p.time)))
          return r;
    }
  return {};
}

/* A menu names its items by id: sequences and entry points without one get
   an id of the menu's own (ids are not on the disc), under a prefix no id
   of the description starts with. */
std::string menu_prefix (const Description &d)
{
  std::vector<std::string> ids;
  for (const Segment &s : d.segments)
    ids.push_back (s.id);
  for (const Sequence &s : d.sequences)
    {
      // A missing id goes in as "", which never matches a prefix.
      ids.push_back (s.id.value_or (""));
      ids.push_back (s.entry_id.value_or (""));
      for (const Entry &e : s.entries)
        ids.push_back (e.id.value_or (""));
    }
  for (const List &l : d.lists)
    ids.push_back (l.id);
  std::string prefix = "menu";
  auto taken = [&] {
    // Compares with the hyphen included: "menus" or plain "menu" leaves "menu" free, while
    // "menu-1" takes it and "menux" is tried next. The loop below ends because the prefix at last
    // grows longer than every id.
    for (const std::string &id : ids)
      if (id.compare (0, prefix.size () + 1, prefix + "-") == 0)
        return true;
    return false;
  };
  while (taken ())
    prefix += "x";
  return prefix;
}

// The id of sequence `i', counted from 0: its own, else "" without a menu, else one like
// "menu-track-1" for the first. add_sequences and add_menu both ask here, so the menu's items name
// the very ids the sequences were added with.
std::string sequence_id (const Context &c, size_t i)
{
  const Sequence &s = c.desc.sequences[i];
  if (s.id || !c.desc.menu)
    return s.id.value_or ("");
  return menu_prefix (c.desc) + "-track-" + std::to_string (i + 1);
}

// Makes an id only when the menu lists entry points. Numbers count the track's start as 1, so the
// first entry of the first sequence becomes "menu-entry-1-2".
std::string entry_id (const Context &c, size_t i, size_t k)
{
  const Entry &e = c.desc.sequences[i].entries[k];
  if (e.id || !c.desc.menu || !c.desc.menu->entries)
    return e.id.value_or ("");
  return menu_prefix (c.desc) + "-entry-" + std::to_string (i + 1) + "-" + std::to_string (k + 2);
}

/* The sequences as the library's plan carries them out: each converted if
   need be and appended, then its entry points and pauses. */
Problem add_sequences (const Context &c)
{
  std::vector<std::pair<std::string, std::string>> ids;
  // One pair for each sequence, in the order plan_media gave the tracks to the plan, so that an
  // index means the same sequence in both.
  for (size_t i = 0; i < c.desc.sequences.size (); i++)
    ids.push_back ({ sequence_id (c, i), c.desc.sequences[i].entry_id.value_or ("") });
  // Called with the index of the track just appended. It must do its work before the next track is
  // appended, since the empty id below means the latest sequence.
  auto track_added = [&c] (unsigned i) -> std::string {
    const Sequence &s = c.desc.sequences[i];
    /* no id: the sequence just appended, also when it has no id */
    for (size_t k = 0; k < s.entries.size (); k++)
      if (std::string p = c.out->run.add_entry (c.where (s.entries[k].line), "", s.entries[k].time,
                                                entry_id (c, i, k));
          !p.empty ())
        return p;
    for (const Pause &p : s.pauses)
      if (std::string r = c.out->run.add_pause (c.where (p.line), "", p.time); !r.empty ())
        return r;
    return "";
  };
  vcd_plan_execute_options_t o = c.out->media->execute_options ();
  // The options keep only a pointer to this local, which has to live until append_plan returns.
  const time_t created = static_cast<time_t> (c.out->created);
  o.create_time = &created;
  return checked (c.out->run.append_plan (c.out->media->library_plan (), c.out->media->names (),
                                          ids, o, track_added, c.out->media_options.quiet));
}

/* <menu>: its stills and lists, before the description's own lists so
   that the disc starts on its first page. */
Problem add_menu (const Context &c)
{
  if (!c.desc.menu)
    return {};
  const Menu &m = *c.desc.menu;
  fe::MenuSettings settings;
  settings.entries = m.entries;
  settings.font = m.font;
  settings.thumbnails = m.thumbnails;
  if (!m.background.empty ())
    if (Problem p = c.source (m.line, m.background, &settings.background))
      return p;
  settings.timeout = m.timeout;
  settings.id_prefix = menu_prefix (c.desc);
  for (const MenuTitle &t : m.titles)
    settings.titles[t.item] = t.text;
  std::vector<fe::MenuTrack> tracks;
  const std::vector<fe::TrackSummary> &summaries = c.out->run.tracks ();
  // The lengths come from the run's summaries, which exist only after add_sequences; the loop
  // stops at the shorter of the two lists.
  for (size_t i = 0; i < c.desc.sequences.size () && i < summaries.size (); i++)
    {
      const Sequence &s = c.desc.sequences[i];
      fe::MenuTrack t {
        resolve_source (c.desc, s.src), sequence_id (c, i), summaries[i].seconds, {}
      };
      // Without entry points in the menu these ids may be empty; menu_items then makes no items of
      // them.
      for (size_t k = 0; k < s.entries.size (); k++)
        t.entries.push_back ({ entry_id (c, i, k), s.entries[k].time });
      tracks.push_back (t);
    }
  // The first track decides the norm of the stills for the whole menu.
  settings.pal = !summaries.empty () && fe::is_pal (summaries[0].video);
  // Kept in Authored and not in a local, because its destructor removes the stills, which have to
  // last beyond this step.
  c.out->menu = std::make_unique<fe::MenuRun> ();
  std::string problem = c.out->menu->build (c.where (m.line), c.out->obj, c.desc.type, settings,
                                            tracks);
  return problem.empty () ? Problem {} : Problem { problem };
}

Problem add_lists (const Context &c)
{
  for (const List &l : c.desc.lists)
    if (Problem r = checked (c.out->run.add_list (c.where (l.line), make_node (l))))
      return r;
  return {};
}

/* The line of the element a library message names by its id, 0 when none
   does: the PSD messages quote the list or item they are about. */
int line_of_quoted_id (const Description &d, const std::string &message)
{
  // The quotes belong to the search, so an id "list-1" is not found in a message about 'list-10'.
  auto quoted = [&] (const std::string &id) {
    return message.find ("'" + id + "'") != std::string::npos;
  };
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

} // namespace

Problem write_image (const Description &desc, Authored &a, bool quiet)
{
  std::string error = a.media ? a.run.write_plan (a.media->library_plan (), quiet)
                              : a.run.write (static_cast<time_t> (a.created), quiet);
  if (error.empty ())
    return {};
  int line = line_of_quoted_id (desc, error);
  // With a line this reads "disc.xml:12: message", without one "disc.xml: message".
  return { desc.file + (line ? ":" + std::to_string (line) : std::string ()) + ": " + error };
}

std::string resolve_source (const Description &desc, const std::string &src)
{
  if (src.empty () || src[0] == '/')
    return src;
  size_t slash = desc.file.rfind ('/');
  // For "discs/a.xml" the source "b.mpg" becomes "discs/b.mpg". A description named without a
  // directory leaves the source relative to the current one.
  return slash == std::string::npos ? src : desc.file.substr (0, slash + 1) + src;
}

Problem author_description (const Description &desc, Authored *out)
{
  out->created = desc.created.value_or (FIXED_CREATION_TIME);
  // Must precede the steps: the object they add to is taken from the run only after it has begun.
  if (std::string p = out->run.begin (desc.type); !p.empty ())
    return { desc.file + ": " + p };
  out->obj = out->run.obj ();
  Context c { desc, out };
  // The order is needed: add_segments uses the media object that plan_media makes, and add_menu
  // reads the tracks that add_sequences appended. The first problem ends the loop and leaves `out'
  // partly filled.
  for (auto step :
       { set_parameters, add_files, plan_media, add_segments, add_sequences, add_menu, add_lists })
    if (Problem p = step (c))
      return p;
  return {};
}

} // namespace tennick
