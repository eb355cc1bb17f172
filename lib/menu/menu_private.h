/* The menu record shared by the layout, the renderer and the builder. */
#ifndef STRAND_MENU_PRIVATE_H
#define STRAND_MENU_PRIVATE_H

#include <string>
#include <vector>

#include "menu.h"
#include "pbc.h"

struct MenuItem {
  std::string title;
  std::string play_item;
  std::string source;
  double seconds = 0;
  double start = 0;
};

struct vcd_menu {
  vcd_menu_options_t opts {}; /* its texts point into the strings below */
  std::string font, background_path, prefix;
  std::vector<MenuItem> items;
  std::vector<vcd_menu_page_t> pages;
  unsigned width = 0, height = 0;
  double pixel_aspect = 1.0;
  unsigned slots = 0;       /* item places on a page */
  unsigned columns = 1;     /* 1: a list; more: a grid with thumbnails */
  bool global_keys = false; /* items keyed 1..N on every page */

  /* the background (read by vcd_menu_new: 1 when there is one), and the
     thumbnails read on first use: 0 not tried, 1 loaded, -1 failed */
  int background_state = 0;
  vcd_av_picture_t background {};
  std::vector<int> thumbnail_state;
  std::vector<vcd_av_picture_t> thumbnails;

  std::vector<VcdPbcNode *> nodes; /* the lists appended, freed with the menu */
  std::vector<char *> item_ids;    /* play-list item strings (the caller's part) */
  std::vector<std::string> files;  /* the stills written */

  ~vcd_menu ();
  std::string id (const char *kind, unsigned number) const;
  unsigned key_of (unsigned item) const;
};

#endif
