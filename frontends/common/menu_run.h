/* The menu of a front end's disc (orvalen --menu, tennick's <menu>): its
   items from the tracks and their entry points, and the menu built into
   the object through <strand/menu.h>, its stills in a temporary directory
   that lives as long as the run.

     fe::MenuRun menu;                      // declared before the object's
     std::vector<fe::MenuTrack> tracks = ...;  owner: it must outlive it
     std::string problem = menu.build ("--menu", obj, type, settings, tracks);

   Problems are "WHERE: message" lines for the caller to print. */
#ifndef STRAND_FRONTEND_MENU_RUN_H
#define STRAND_FRONTEND_MENU_RUN_H

#include <map>
#include <string>
#include <vector>

#include <strand/menu.h>
#include <strand/vcd.h>

namespace fe {

struct MenuSettings {
  bool entries = false; /* items: every entry point, else the tracks */
  std::string font;     /* tried before the default fonts; "": none */
  bool thumbnails = false;
  std::string background; /* picture file; "": none */
  int timeout = -1;       /* seconds; negative: wait forever */
  bool pal = false;       /* PAL stills (the tracks' norm, is_pal) */
  std::string id_prefix;  /* of the ids made; "": "menu" */
  /* titles by item: the item's id (sequence or entry id) or its number
     from 1 as text ("3") */
  std::map<std::string, std::string> titles;
  /* titles by item id in place of the file name, after those above: a
     file's title tag, its chapters' titles */
  std::map<std::string, std::string> default_titles;
};

/* One track: its file, its sequence id, its length, and its entry points
   after the start (id and seconds, any order). */
struct MenuTrack {
  std::string path;
  std::string sequence_id;
  double seconds = 0;
  std::vector<std::pair<std::string, double>> entries;
};

/* One menu item before the menu is made. */
struct MenuEntry {
  std::string title, play_item, source;
  double seconds = 0, start = 0;
};

/* The items in disc order: each track, or each track's start followed by
   its entry points in time order.  A track's start plays the track itself
   (the same place as its first entry point, and the track counts as
   reached).  Default titles: those of the settings by id, else the file
   name without its extension (the title by the track's sequence id in
   its place), for entry points followed by their number within the
   track. */
std::vector<MenuEntry> menu_items (const MenuSettings &settings,
                                   const std::vector<MenuTrack> &tracks);

/* True for a track whose video summary ("MPEG-1 PAL SIF 352x288 25.00 fps")
   names a PAL picture or 25 frames a second. */
bool is_pal (const std::string &video);

/* The file name of `path' without directories and extension. */
std::string base_title (const std::string &path);

class MenuRun {
public:
  MenuRun () = default;
  ~MenuRun ();
  MenuRun (const MenuRun &) = delete;
  MenuRun &operator= (const MenuRun &) = delete;

  /* Renders and encodes the pages, appends them as segment items and the
     lists to `obj' (before any other list: the disc starts on page 1).
     "" or the problem. */
  std::string build (const std::string &where, VcdObj *obj, vcd_type_t type,
                     const MenuSettings &settings, const std::vector<MenuTrack> &tracks);
  unsigned pages () const { return vcd_menu_page_count (menu_); }
  unsigned items () const { return items_; }

private:
  vcd_menu_t *menu_ = nullptr;
  std::string dir_;
  unsigned items_ = 0;
};

} // namespace fe

#endif
