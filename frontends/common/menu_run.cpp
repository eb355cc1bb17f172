/* The menu of a front end's disc. */
#include "menu_run.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include <strand/outputs.h>

namespace fe {

// Turns tracks and their entry points into menu items and has the library build a menu from them
// into a disc object. menu_items decides the titles and playing spans; MenuRun::build passes the
// result to vcd_menu_new, makes a temporary directory and lets vcd_menu_build work there. The menu
// and the directory then belong to the MenuRun until its destructor, and problems come back as
// text, "" meaning success.
std::string base_title (const std::string &path)
{
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so a bare name is taken
  // whole.
  std::string name = path.substr (path.find_last_of ('/') + 1);
  const size_t dot = name.find_last_of ('.');
  // Only the last extension goes: "a.b.mpg" gives "a.b". A dot in first place is kept, or ".mpg"
  // would leave an empty title.
  if (dot != std::string::npos && dot > 0)
    name.resize (dot);
  return name;
}

bool is_pal (const std::string &video)
{
  return video.find ("PAL") != std::string::npos || video.find (" 25.00 fps") != std::string::npos;
}

std::vector<MenuEntry> menu_items (const MenuSettings &settings,
                                   const std::vector<MenuTrack> &tracks)
{
  std::vector<MenuEntry> items;
  // The number looked up is that of the item about to be added, items.size () + 1, so this must
  // run before the push_back of that item.
  auto title_of = [&] (const std::string &id, const std::string &fallback) {
    auto by_id = settings.titles.find (id);
    if (by_id != settings.titles.end ())
      return by_id->second;
    auto by_number = settings.titles.find (std::to_string (items.size () + 1));
    if (by_number != settings.titles.end ())
      return by_number->second;
    auto by_default = settings.default_titles.find (id);
    return by_default != settings.default_titles.end () ? by_default->second : fallback;
  };
  for (const MenuTrack &t : tracks)
    {
      auto own = settings.default_titles.find (t.sequence_id);
      const std::string title = own != settings.default_titles.end () ? own->second
                                                                      : base_title (t.path);
      auto entries = t.entries;
      // Sorts a copy, as the tracks are const; the stable sort keeps entries of equal time in
      // their given order.
      std::stable_sort (entries.begin (), entries.end (),
                        [] (const auto &a, const auto &b) { return a.second < b.second; });
      MenuEntry start;
      start.play_item = t.sequence_id;
      start.source = t.path;
      if (!settings.entries || entries.empty ())
        {
          start.title = title_of (t.sequence_id, title);
          start.seconds = t.seconds;
          items.push_back (start);
          continue;
        }
      std::vector<std::pair<std::string, double>> points;
      points.push_back ({ t.sequence_id, 0.0 });
      points.insert (points.end (), entries.begin (), entries.end ());
      for (size_t k = 0; k < points.size (); k++)
        {
          MenuEntry e;
          e.play_item = points[k].first;
          e.source = t.path;
          e.start = points[k].second;
          // A point lasts until the next one, the last until the track's end: points at 0, 60 and
          // 150 in a track of 200 seconds last 60, 90 and 50. An entry past the end would come out
          // negative and is held at 0.
          const double end = k + 1 < points.size () ? points[k + 1].second : t.seconds;
          e.seconds = std::max (0.0, end - e.start);
          // The start counts as 1, so the first entry point of "film" is titled "film 2".
          e.title = title_of (e.play_item, title + " " + std::to_string (k + 1));
          items.push_back (e);
        }
    }
  return items;
}

MenuRun::~MenuRun ()
{
  // The stills must go first, because rmdir removes only an empty directory.
  vcd_menu_free (menu_); /* removes the stills */
  if (!dir_.empty ())
    {
      rmdir (dir_.c_str ());
      vcd_temp_forget (dir_.c_str ());
    }
}

std::string MenuRun::build (const std::string &where, VcdObj *obj, vcd_type_t type,
                            const MenuSettings &settings, const std::vector<MenuTrack> &tracks)
{
  const std::vector<MenuEntry> entries = menu_items (settings, tracks);
  // These items hold pointers into the strings of `entries', which must therefore stay unchanged
  // until the menu is built.
  std::vector<vcd_menu_item_t> items;
  for (const MenuEntry &e : entries)
    items.push_back (vcd_menu_item_t { e.title.c_str (), e.play_item.c_str (), e.seconds,
                                       e.source.c_str (), e.start });
  vcd_menu_options_t opts;
  vcd_menu_options_init (&opts, type);
  opts.pal = settings.pal;
  opts.font = settings.font.empty () ? nullptr : settings.font.c_str ();
  opts.thumbnails = settings.thumbnails;
  opts.background = settings.background.empty () ? nullptr : settings.background.c_str ();
  opts.timeout = settings.timeout;
  opts.id_prefix = settings.id_prefix.empty () ? nullptr : settings.id_prefix.c_str ();
  int rc = vcd_menu_new (&opts, items.data (), (unsigned) items.size (), &menu_);
  if (rc == VCD_MENU_EITEMS)
    return where + ": " + std::to_string (items.size ()) + " items, a menu holds 1 to "
           + std::to_string (VCD_MENU_MAX_ITEMS);
  /* the picture interface's results are about the background */
  if (rc != 0 && rc > VCD_MENU_ETYPE && !settings.background.empty ())
    return where + ": " + settings.background + ": " + vcd_menu_strerror (rc);
  if (rc != 0)
    return where + ": " + vcd_menu_strerror (rc);
  items_ = (unsigned) items.size ();

  /* The stills' directory is the process's temporary: a signal removes it
     with the stills, a later run what a killed one left. */
  const char *tmp = getenv ("TMPDIR");
  // An empty TMPDIR counts as unset.
  const std::string parent = tmp && *tmp ? tmp : "/tmp";
  char *made = vcd_temp_make (parent.c_str (), nullptr, nullptr);
  if (!made)
    return where + ": cannot make a directory for the stills in " + parent + ": "
           + strerror (errno);
  // Stored before the build, so that the destructor removes the directory also when the build
  // fails.
  dir_ = made;
  free (made);
  rc = vcd_menu_build (menu_, obj, dir_.c_str ());
  if (rc != 0)
    return where + ": " + vcd_menu_strerror (rc);
  return "";
}

} // namespace fe
