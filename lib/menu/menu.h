/* Menus made for a disc: pages of numbered, titled items (tracks or entry
   points) rendered into still pictures with Cairo and Pango, encoded as
   still segment items, and the playback control behind them: one selection
   list per page, one play list per item.

   Typical use (VCD 2.0, SVCD or HQ-VCD; the items' sequences and entry
   points already appended to the object):
     vcd_menu_options_t opts;
     vcd_menu_options_init (&opts, VCD_TYPE_SVCD);
     opts.thumbnails = true;
     vcd_menu_item_t items[2] = {
       { "Holiday", "track-1", 62.0, "holiday.mpg", 0.0 },
       { "Праздник", "track-2", 95.5, "prazdnik.mpg", 0.0 } };
     vcd_menu_t *menu;
     int rc = vcd_menu_new (&opts, items, 2, &menu);
     if (rc == 0)
       rc = vcd_menu_build (menu, obj, "/tmp");   (stills, segments, lists)
     if (rc != 0)
       fprintf (stderr, "menu: %s\n", vcd_menu_strerror (rc));
     ... write the image ...
     vcd_obj_destroy (obj);
     vcd_menu_free (menu);                         (after the object)

   The disc starts on page 1 (the first list appended).  Every page's
   selection list numbers the items from 1 across pages as long as the disc
   can (99 numbers): with up to 99 items any item is chosen by its number on
   any page; with more, each page numbers its own items 1 to 9.  The previous
   and next keys turn the pages, return leads to page 1; an item's play list
   plays it and comes back to the item's page.  Selection areas (SVCD,
   HQ-VCD, and VCD 2.0's extended PSD) are the items' rectangles on the
   picture. */
#ifndef STRAND_MENU_H
#define STRAND_MENU_H

#include <stdbool.h>
#include <stddef.h>

#include "av.h"
#include "vcd.h"

#ifdef __cplusplus
extern "C" {
#endif

/* At most this many items on one page (legible on a TV). */
#define VCD_MENU_PAGE_ITEMS 9
/* At most this many items in one menu (the disc's entry-point limit). */
#define VCD_MENU_MAX_ITEMS 500

/* Results.  vcd_menu_strerror gives a constant text for each; a result of
   the picture interface (av.h, VCD_AV_E*) is passed on as it is. */
enum {
  VCD_MENU_OK = 0,
  VCD_MENU_ETYPE = -101,   /* the disc type has no playback control (VCD 1.x) */
  VCD_MENU_EITEMS = -102,  /* no items, or more than VCD_MENU_MAX_ITEMS */
  VCD_MENU_EARG = -103,    /* a missing or invalid argument */
  VCD_MENU_ERENDER = -104, /* Cairo or Pango failed */
  VCD_MENU_EAUTHOR = -105  /* the object refused a segment item or a list */
};

const char *vcd_menu_strerror (int code);

/* One item of the menu.  The texts are copied by vcd_menu_new. */
typedef struct {
  const char *title;            /* UTF-8, any script; NULL or "": the number only */
  const char *play_item;        /* id of the sequence or entry point played */
  double seconds;               /* its playing time (the play list's), 0 unknown */
  const char *thumbnail_source; /* video file of the thumbnail, NULL: none */
  double thumbnail_start;       /* where the item starts in that file, seconds */
} vcd_menu_item_t;

typedef struct {
  vcd_type_t type;        /* VCD 2.0, SVCD or HQ-VCD */
  bool pal;               /* PAL stills (288/576 lines), else NTSC (240/480) */
  const char *font;       /* Pango family tried first; NULL: the default set */
  bool thumbnails;        /* a frame about a tenth into each item */
  const char *background; /* picture file behind the menu; NULL: plain */
  int timeout;            /* seconds until the first item plays; negative: never */
  const char *id_prefix;  /* prefix of the ids made (segments, lists); NULL: "menu" */
} vcd_menu_options_t;

/* Defaults for the type: NTSC, the default fonts, no thumbnails, no
   background, no timeout, prefix "menu". */
void vcd_menu_options_init (vcd_menu_options_t *opts, vcd_type_t type);

/* A rectangle in pixels of the still picture. */
typedef struct {
  unsigned x, y, width, height;
} vcd_menu_rect_t;

/* The layout of one page. */
typedef struct {
  unsigned first_item;                        /* index of its first item */
  unsigned item_count;                        /* 1 to VCD_MENU_PAGE_ITEMS */
  unsigned first_key;                         /* the number shown (and keyed) for its first item */
  vcd_menu_rect_t items[VCD_MENU_PAGE_ITEMS]; /* item i of the page */
  vcd_menu_rect_t previous;                   /* the "previous page" hint, width 0 when none */
  vcd_menu_rect_t next;                       /* the "next page" hint, width 0 when none */
  vcd_menu_rect_t safe;                       /* everything drawn but the background lies inside */
} vcd_menu_page_t;

typedef struct vcd_menu vcd_menu_t;

/* Lays out the menu of `count' items and reads its background.  Gives 0
   and the menu in *out, or VCD_MENU_ETYPE, VCD_MENU_EITEMS, VCD_MENU_EARG
   (an item without play_item), or the picture interface's result for a
   background that cannot be used (VCD_AV_EOPEN for a missing file,
   VCD_AV_ESIZE for one larger than a picture may be, ...). */
int vcd_menu_new (const vcd_menu_options_t *opts, const vcd_menu_item_t *items, unsigned count,
                  vcd_menu_t **out);

/* Frees the menu with its lists, and removes the still files it wrote.
   Call it after the object the menu was built into is destroyed. */
void vcd_menu_free (vcd_menu_t *menu);

/* The pages: their number, and the layout of page `page' (from 0; NULL
   beyond the last). */
unsigned vcd_menu_page_count (const vcd_menu_t *menu);
const vcd_menu_page_t *vcd_menu_get_page (const vcd_menu_t *menu, unsigned page);

/* The still picture's size for the type and norm, and the width over the
   height of one of its pixels on a 4:3 screen. */
void vcd_menu_picture_size (vcd_type_t type, bool pal, unsigned *width, unsigned *height,
                            double *pixel_aspect);

/* Renders page `page' into *out (packed RGB24 at the still's size; free it
   with vcd_av_picture_free).  The thumbnails are read on first use; one
   that cannot be read is left out with a warning.
   `unknown_glyphs' (may be NULL) gets the number of characters no font
   could show. */
int vcd_menu_render_page (vcd_menu_t *menu, unsigned page, vcd_av_picture_t *out,
                          unsigned *unknown_glyphs);

/* Appends the playback control: page p (from 0) plays the segment item
   still_ids[p]; items play their play_item.  Lists get the ids
   PREFIX-page-N and PREFIX-item-N (from 1).  Gives 0, VCD_MENU_ETYPE when
   the object takes no lists, VCD_MENU_EAUTHOR when it refuses one. */
int vcd_menu_append_lists (vcd_menu_t *menu, VcdObj *obj, const char *const *still_ids);

/* All of it: renders every page, writes it as a still (DIR/PREFIX-still-N.mpg),
   appends it as the segment item PREFIX-still-N and appends the lists. */
int vcd_menu_build (vcd_menu_t *menu, VcdObj *obj, const char *dir);

#ifdef __cplusplus
}
#endif

#endif
