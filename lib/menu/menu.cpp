/* Menu layout, its playback control, and the whole build (stills, segment
   items, lists). */
#define VCD_MODULE "menu"

#include "menu.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <cdio/ds.h>

#include "logging.h"
#include "menu_private.h"
#include "mpeg_stream.h"
#include "pbc.h"
#include "stream_stdio.h"

namespace {

/* Items keyed by their number on every page up to this many (BSN 1, at
   most 99 selections). */
constexpr unsigned GLOBAL_KEYS = 99;

// The copy is malloc memory, so the strings kept in item_ids can be released with free.
char *dup (const std::string &s) { return strdup (s.c_str ()); }

/* A rectangle in display units (one unit is the height of a pixel row). */
struct Box {
  double x, y, w, h;
};

vcd_menu_rect_t to_pixels (const Box &b, double pixel_aspect)
{
  // Both edges are rounded and the size is taken as their difference, so boxes that share an edge
  // in display units also share it in pixels. At 480x480 the pixel aspect is 4/3 and the safe box
  // runs from 64 to 576 units, which gives x 48, right edge 432 and width 384.
  const long x0 = std::lround (b.x / pixel_aspect);
  const long x1 = std::lround ((b.x + b.w) / pixel_aspect);
  const long y0 = std::lround (b.y);
  const long y1 = std::lround (b.y + b.h);
  vcd_menu_rect_t r;
  r.x = (unsigned) std::max (0L, x0);
  r.y = (unsigned) std::max (0L, y0);
  r.width = (unsigned) std::max (0L, x1 - x0);
  r.height = (unsigned) std::max (0L, y1 - y0);
  return r;
}

/* A picture rectangle as a selection area: 0..255 on both axes, covering
   every point the reader scales into it (x * 255 / width, truncated). */
VcdPbcArea *to_area (const vcd_menu_rect_t &r, unsigned width, unsigned height)
{
  // An empty rectangle has no area to select; a failed allocation gives the same null result.
  if (r.width == 0 || r.height == 0)
    return nullptr;
  auto *a = static_cast<VcdPbcArea *> (calloc (1, sizeof (VcdPbcArea)));
  if (!a)
    return nullptr;
  // The top left corner is truncated and the bottom right one rounded up, so the area never comes
  // out smaller than the rectangle. With x 48, width 384 and a picture 480 wide, 25.5 becomes 25
  // and 229.5 becomes 230.
  a->x1 = (uint8_t) (r.x * 255 / width);
  a->y1 = (uint8_t) (r.y * 255 / height);
  a->x2 = (uint8_t) std::min (255u, ((r.x + r.width) * 255 + width - 1) / width);
  a->y2 = (uint8_t) std::min (255u, ((r.y + r.height) * 255 + height - 1) / height);
  return a;
}

// Fills columns, slots, global_keys and pages from the items and the options. It reads width,
// height and pixel_aspect, so these must be set before the call.
void lay_out (vcd_menu &m)
{
  const unsigned n = (unsigned) m.items.size ();
  // Rounds up: 10 items give (10 + 8) / 9 = 2 pages.
  const unsigned page_count = (n + VCD_MENU_PAGE_ITEMS - 1) / VCD_MENU_PAGE_ITEMS;
  const double pa = m.pixel_aspect;
  const double display_w = m.width * pa;
  const double display_h = m.height;

  /* The title-safe area: a tenth of the picture in from every edge. */
  const Box safe { display_w * 0.1, display_h * 0.1, display_w * 0.8, display_h * 0.8 };
  // The strip for the page hints is taken from every page of a menu with several pages, so the
  // item cells keep their places when pages are turned.
  const double footer = page_count > 1 ? safe.h * 0.12 : 0.0;
  const Box body { safe.x, safe.y, safe.w, safe.h - footer };
  const double gap = safe.h * 0.02;

  unsigned rows;
  if (m.opts.thumbnails)
    {
      // The grid follows the item count of the whole menu: 4 items give 2x2, 5 give 3x3. A short
      // last page therefore keeps the 3x3 grid of the pages before it.
      m.columns = n <= 4 ? 2 : 3;
      rows = m.columns;
    }
  else
    {
      m.columns = 1;
      // At least 5 rows, so that a few titles are not stretched over the page, and at most 9: 3
      // items give 5 rows, 20 items give 9.
      rows = std::max (5u, std::min<unsigned> (VCD_MENU_PAGE_ITEMS, n));
    }
  m.slots = m.columns * rows;
  m.global_keys = n <= GLOBAL_KEYS;

  const double cell_w = body.w / m.columns;
  const double cell_h = body.h / rows;
  for (unsigned p = 0; p < page_count; p++)
    {
      vcd_menu_page_t page {};
      page.first_item = p * VCD_MENU_PAGE_ITEMS;
      page.item_count = std::min<unsigned> (VCD_MENU_PAGE_ITEMS, n - page.first_item);
      // The second page starts at item index 9: with 20 items its first key is 10, with 120 items
      // it is 1 again. This must agree with key_of and with the selections vcd_menu_append_lists
      // adds.
      page.first_key = m.global_keys ? page.first_item + 1 : 1;
      for (unsigned i = 0; i < page.item_count; i++)
        {
          const unsigned col = i % m.columns, row = i / m.columns;
          // Half a gap is left on each side of a cell, so neighbours stand a whole gap apart.
          const Box cell { body.x + col * cell_w + gap / 2, body.y + row * cell_h + gap / 2,
                           cell_w - gap, cell_h - gap };
          page.items[i] = to_pixels (cell, pa);
        }
      if (footer > 0)
        {
          // The hints take the left and right 30 percent of the footer. A page without a neighbour
          // on one side keeps the zeroed rectangle there, whose width of 0 means no hint.
          const double fy = body.y + body.h + gap / 2, fh = footer - gap / 2;
          if (p > 0)
            page.previous = to_pixels (Box { safe.x, fy, safe.w * 0.3, fh }, pa);
          if (p + 1 < page_count)
            page.next = to_pixels (Box { safe.x + safe.w * 0.7, fy, safe.w * 0.3, fh }, pa);
        }
      page.safe = to_pixels (safe, pa);
      m.pages.push_back (page);
    }
}

// The play lists hold the item_ids strings in their play_items, so the strings are freed after the
// nodes that point to them. Clearing both vectors leaves no stale pointers behind.
void free_nodes (vcd_menu &m)
{
  for (VcdPbcNode *node : m.nodes)
    {
      vcd_pbc_destroy (node);
      free (node);
    }
  m.nodes.clear ();
  for (char *s : m.item_ids)
    free (s);
  m.item_ids.clear ();
}

} // namespace

vcd_menu::~vcd_menu ()
{
  free_nodes (*this);
  vcd_av_picture_free (&background);
  for (vcd_av_picture_t &pic : thumbnails)
    vcd_av_picture_free (&pic);
  for (const std::string &f : files)
    remove (f.c_str ());
}

// Lists are named and linked through this one function, so a target such as "menu-page-2" matches
// the id of the list it leads to. Numbers start at 1 here, while page and item indexes start at 0.
std::string vcd_menu::id (const char *kind, unsigned number) const
{
  return prefix + "-" + kind + "-" + std::to_string (number);
}

// Takes the item's index in the whole menu: index 10 has key 11 with global keys, else 10 % 9 + 1
// = 2.
unsigned vcd_menu::key_of (unsigned item) const
{
  return global_keys ? item + 1 : item % VCD_MENU_PAGE_ITEMS + 1;
}

const char *vcd_menu_strerror (int code)
{
  switch (code)
    {
    case VCD_MENU_OK:
      return "success";
    case VCD_MENU_ETYPE:
      return "menus need playback control: VCD 2.0, SVCD or HQ-VCD";
    case VCD_MENU_EITEMS:
      // The limit is written out in the text and has to change together with VCD_MENU_MAX_ITEMS.
      return "a menu holds 1 to 500 items";
    case VCD_MENU_EARG:
      return "invalid menu argument";
    case VCD_MENU_ERENDER:
      return "the menu picture could not be drawn";
    case VCD_MENU_EAUTHOR:
      return "the disc refused the menu's stills or lists";
    default:
      return vcd_av_strerror (code);
    }
}

void vcd_menu_options_init (vcd_menu_options_t *opts, vcd_type_t type)
{
  if (!opts)
    return;
  *opts = vcd_menu_options_t {};
  opts->type = type;
  // Zero would count as a real timeout, because vcd_menu_append_lists sets a target for any value
  // from 0 up.
  opts->timeout = -1;
}

void vcd_menu_picture_size (vcd_type_t type, bool pal, unsigned *width, unsigned *height,
                            double *pixel_aspect)
{
  const unsigned w = type == VCD_TYPE_SVCD || type == VCD_TYPE_HQVCD ? 480 : 352;
  const unsigned h = pal ? 288 : 240;
  const unsigned hh = w == 480 ? 2 * h : h;
  if (width)
    *width = w;
  if (height)
    *height = hh;
  // The picture fills a 4:3 screen whatever its pixel count: 480x576 gives 4/3 * 576 / 480 = 1.6,
  // 352x240 about 0.91.
  if (pixel_aspect)
    *pixel_aspect = 4.0 / 3.0 * hh / w;
}

int vcd_menu_new (const vcd_menu_options_t *opts, const vcd_menu_item_t *items, unsigned count,
                  vcd_menu_t **out)
{
  // A null items pointer with a count of 0 passes here and is reported as VCD_MENU_EITEMS below.
  if (!opts || !out || (count > 0 && !items))
    return VCD_MENU_EARG;
  *out = nullptr;
  if (opts->type != VCD_TYPE_VCD2 && opts->type != VCD_TYPE_SVCD && opts->type != VCD_TYPE_HQVCD)
    return VCD_MENU_ETYPE;
  if (count == 0 || count > VCD_MENU_MAX_ITEMS)
    return VCD_MENU_EITEMS;
  for (unsigned i = 0; i < count; i++)
    if (!items[i].play_item || !*items[i].play_item)
      return VCD_MENU_EARG;

  auto *m = new (std::nothrow) vcd_menu;
  if (!m)
    return VCD_AV_ENOMEM;
  m->opts = *opts;
  m->font = opts->font ? opts->font : "";
  m->background_path = opts->background ? opts->background : "";
  m->prefix = opts->id_prefix && *opts->id_prefix ? opts->id_prefix : "menu";
  // The copied options still point at the caller's strings, so they are turned to the menu's own
  // copies. Those strings must not be changed afterwards, or the pointers would go stale.
  m->opts.font = m->font.empty () ? nullptr : m->font.c_str ();
  m->opts.background = m->background_path.empty () ? nullptr : m->background_path.c_str ();
  m->opts.id_prefix = m->prefix.c_str ();
  for (unsigned i = 0; i < count; i++)
    {
      MenuItem item;
      item.title = items[i].title ? items[i].title : "";
      item.play_item = items[i].play_item;
      item.source = items[i].thumbnail_source ? items[i].thumbnail_source : "";
      // NaN, infinite and negative times become 0, the value for unknown.
      item.seconds = std::isfinite (items[i].seconds) && items[i].seconds > 0 ? items[i].seconds
                                                                              : 0.0;
      item.start = std::isfinite (items[i].thumbnail_start) && items[i].thumbnail_start > 0
                     ? items[i].thumbnail_start
                     : 0.0;
      m->items.push_back (std::move (item));
    }
  // Both vectors run parallel to items, one entry for each index.
  m->thumbnail_state.assign (count, 0);
  m->thumbnails.assign (count, vcd_av_picture_t {});
  vcd_menu_picture_size (opts->type, opts->pal, &m->width, &m->height, &m->pixel_aspect);
  lay_out (*m);
  /* The background is read now: one asked for and not usable (missing, no
     picture, too large) is refused with its reason, never left out. */
  if (!m->background_path.empty ())
    {
      const int rc = vcd_av_load_picture (m->background_path.c_str (), &m->background);
      if (rc != VCD_AV_OK)
        {
          delete m;
          return rc;
        }
      m->background_state = 1;
    }
  *out = m;
  return VCD_MENU_OK;
}

void vcd_menu_free (vcd_menu_t *menu) { delete menu; }

unsigned vcd_menu_page_count (const vcd_menu_t *menu)
{
  return menu ? (unsigned) menu->pages.size () : 0;
}

const vcd_menu_page_t *vcd_menu_get_page (const vcd_menu_t *menu, unsigned page)
{
  if (!menu || page >= menu->pages.size ())
    return nullptr;
  return &menu->pages[page];
}

int vcd_menu_append_lists (vcd_menu_t *menu, VcdObj *obj, const char *const *still_ids)
{
  if (!menu || !obj)
    return VCD_MENU_EARG;
  vcd_menu &m = *menu;
  const unsigned n = (unsigned) m.items.size ();
  const unsigned page_count = (unsigned) m.pages.size ();
  auto page_of = [&] (unsigned item) { return item / VCD_MENU_PAGE_ITEMS; };

  std::vector<VcdPbcNode *> made;
  for (unsigned p = 0; p < page_count; p++)
    {
      const vcd_menu_page_t &page = m.pages[p];
      VcdPbcNode *node = vcd_pbc_new (VCD_PBC_SELECTION_LIST);
      made.push_back (node);
      node->id = dup (m.id ("page", p + 1));
      if (still_ids && still_ids[p])
        node->play_item = strdup (still_ids[p]);
      node->base_selection = 1;
      node->loops = 1;
      node->timeout_wait = m.opts.timeout;
      // The timeout leads to the first item of the menu from every page, while the default target
      // below is the first item of the page shown.
      if (m.opts.timeout >= 0)
        node->timeout_target = dup (m.id ("item", 1));
      node->default_target = dup (m.id ("item", page.first_item + 1));
      // p counts from 0 and the ids from 1, so id ("page", p) is the page before and p + 2 the one
      // after: for p = 1 these are pages 1 and 3.
      if (p > 0)
        {
          node->previous_target = dup (m.id ("page", p));
          node->return_target = dup (m.id ("page", 1));
          node->previous_area = to_area (page.previous, m.width, m.height);
        }
      if (p + 1 < page_count)
        {
          node->next_target = dup (m.id ("page", p + 2));
          node->next_area = to_area (page.next, m.width, m.height);
        }
      // With global keys each page lists all items, so a number works on pages that do not show
      // its item: 20 items give 20 selections on each of the 3 pages. Otherwise only the page's
      // own items are listed.
      const unsigned first = m.global_keys ? 0 : page.first_item;
      const unsigned last = m.global_keys ? n : page.first_item + page.item_count;
      for (unsigned i = first; i < last; i++)
        {
          _cdio_list_append (node->selections, dup (m.id ("item", i + 1)));
          // An item shown on another page gets a null entry, which keeps selection_areas in step
          // with selections. The page test also keeps the index into page.items within the page.
          VcdPbcArea *area = nullptr;
          if (page_of (i) == p)
            area = to_area (page.items[i - page.first_item], m.width, m.height);
          _cdio_list_append (node->selection_areas, area);
        }
    }
  for (unsigned i = 0; i < n; i++)
    {
      VcdPbcNode *node = vcd_pbc_new (VCD_PBC_PLAY_LIST);
      made.push_back (node);
      node->id = dup (m.id ("item", i + 1));
      char *item = dup (m.items[i].play_item);
      // The menu keeps the string as well as the node, so it is released with the menu even when
      // the node is refused below.
      m.item_ids.push_back (item);
      _cdio_list_append (node->play_items, item);
      node->total_time = m.items[i].seconds;
      node->item_wait = 0;
      node->auto_pause_wait = -1;
      // Playing on and returning both lead to the page that shows the item: index 10 goes to page
      // 2.
      node->next_target = dup (m.id ("page", page_of (i) + 1));
      node->return_target = dup (m.id ("page", page_of (i) + 1));
    }

  int rc = VCD_MENU_OK;
  size_t appended = 0;
  for (VcdPbcNode *node : made)
    {
      // The first refusal ends the loop, so `appended` splits `made` into nodes the object holds
      // and nodes it does not. Lists already appended stay in the object.
      if (vcd_obj_append_pbc_node (obj, node) != 0)
        {
          rc = VCD_MENU_EAUTHOR;
          break;
        }
      appended++;
    }
  /* Nodes the object holds must live as long as it does; the others are
     released now. */
  for (size_t i = 0; i < made.size (); i++)
    if (i < appended)
      m.nodes.push_back (made[i]);
    else
      {
        vcd_pbc_destroy (made[i]);
        free (made[i]);
      }
  return rc;
}

// Segments are appended before the lists that name them. A failure on a later page does not take
// back the segments already in the object.
int vcd_menu_build (vcd_menu_t *menu, VcdObj *obj, const char *dir)
{
  if (!menu || !obj || !dir || !*dir)
    return VCD_MENU_EARG;
  vcd_menu &m = *menu;
  if (m.opts.type != VCD_TYPE_VCD2 && m.opts.type != VCD_TYPE_SVCD && m.opts.type != VCD_TYPE_HQVCD)
    return VCD_MENU_ETYPE;
  const vcd_av_norm_t norm = m.opts.pal ? VCD_AV_NORM_PAL : VCD_AV_NORM_NTSC;
  std::vector<std::string> ids;
  for (unsigned p = 0; p < m.pages.size (); p++)
    {
      vcd_av_picture_t pic {};
      int rc = vcd_menu_render_page (menu, p, &pic, nullptr);
      if (rc != 0)
        return rc;
      const std::string id = m.id ("still", p + 1);
      const std::string path = std::string (dir) + "/" + id + ".mpg";
      rc = vcd_av_write_still (&pic, m.opts.type, norm, false, path.c_str ());
      // Freed before the result is tested, so a failed write does not leak the picture.
      vcd_av_picture_free (&pic);
      if (rc != 0)
        return rc;
      // Recorded before the steps that can still fail, so that freeing the menu removes the file
      // in those cases too.
      m.files.push_back (path);
      VcdDataSource *file = vcd_stdio_source_new (path.c_str ());
      if (!file)
        return VCD_AV_EOPEN;
      VcdMpegSource *source = vcd_mpeg_source_new (file);
      if (vcd_obj_append_segment_play_item (obj, source, id.c_str ()) != 0)
        {
          // A refused source is still owned here and must be destroyed; an accepted one is left to
          // the object.
          vcd_mpeg_source_destroy (source, true);
          return VCD_MENU_EAUTHOR;
        }
      ids.push_back (id);
    }
  // The pointers are collected only once ids is complete, since a growing vector may move its
  // strings and invalidate earlier c_str results. They need to last only for the call below, which
  // copies them.
  std::vector<const char *> still_ids;
  for (const std::string &id : ids)
    still_ids.push_back (id.c_str ());
  return vcd_menu_append_lists (menu, obj, still_ids.data ());
}
