/* Menus: the page layout, the rendered pictures (text of several scripts,
   everything inside the safe area), the stills decoded again, and whole
   discs authored with a menu and read back through the reader's
   navigation. */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "av.h"
#include "bincue.h"
#include "info.h"
#include "menu.h"
#include "mpeg_stream.h"
#include "pbc.h"
#include "stream_stdio.h"
#include "support.h"
#include "temp_dir.h"
#include "vcd.h"

namespace {

const time_t kCreateTime = 1000000000;

struct MenuPtr {
  vcd_menu_t *m = nullptr;
  ~MenuPtr () { vcd_menu_free (m); }
};

struct Picture {
  vcd_av_picture_t p{};
  ~Picture () { vcd_av_picture_free (&p); }
  const uint8_t *at (unsigned x, unsigned y) const { return p.rgb + y * p.stride + 3 * x; }
};

std::vector<vcd_menu_item_t> items_of (const std::vector<std::string> &ids, const char *title)
{
  std::vector<vcd_menu_item_t> items;
  for (size_t i = 0; i < ids.size (); i++)
    items.push_back (vcd_menu_item_t{ title, ids[i].c_str (),
                                      3.0, nullptr, 0.0 });
  return items;
}

std::vector<std::string> numbered (const std::string &prefix, unsigned n)
{
  std::vector<std::string> v;
  for (unsigned i = 1; i <= n; i++)
    v.push_back (prefix + std::to_string (i));
  return v;
}

bool inside (const vcd_menu_rect_t &r, unsigned x, unsigned y)
{
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

bool differs (const uint8_t *a, const uint8_t *b, int threshold)
{
  for (int c = 0; c < 3; c++)
    if (std::abs (a[c] - b[c]) > threshold)
      return true;
  return false;
}

/* Pixels that differ from the background (the top-left corner's colour):
   none outside the safe area, some inside every item's rectangle. */
void check_picture (const Picture &pic, const vcd_menu_page_t &page, int threshold)
{
  const uint8_t *bg = pic.at (0, 0);
  std::vector<unsigned> in_item (page.item_count, 0);
  unsigned outside = 0;
  for (unsigned y = 0; y < pic.p.height; y++)
    for (unsigned x = 0; x < pic.p.width; x++)
      {
        if (!differs (pic.at (x, y), bg, threshold))
          continue;
        if (!inside (page.safe, x, y))
          outside++;
        for (unsigned i = 0; i < page.item_count; i++)
          if (inside (page.items[i], x, y))
            in_item[i]++;
      }
  EXPECT_EQ (outside, 0u);
  for (unsigned i = 0; i < page.item_count; i++)
    EXPECT_GT (in_item[i], 20u) << "item " << i;
}

/* ---- layout ---- */

struct LayoutCase {
  unsigned items;
  bool thumbnails;
  unsigned pages;
  unsigned last_page_items;
  unsigned last_first_key;
};

TEST (MenuLayout, PagesOfAtMostNineItems)
{
  const LayoutCase cases[] = {
    { 1, false, 1, 1, 1 },  { 9, false, 1, 9, 1 },   { 10, false, 2, 1, 10 },
    { 10, true, 2, 1, 10 }, { 99, false, 11, 9, 91 }, { 100, false, 12, 1, 1 },
    { 300, false, 34, 3, 1 }, { 500, true, 56, 5, 1 },
  };
  for (const LayoutCase &c : cases)
    for (vcd_type_t type : { VCD_TYPE_VCD2, VCD_TYPE_SVCD })
      {
        SCOPED_TRACE (std::to_string (c.items) + " items");
        const std::vector<std::string> ids = numbered ("track-", c.items);
        const std::vector<vcd_menu_item_t> items = items_of (ids, "Song");
        vcd_menu_options_t opts;
        vcd_menu_options_init (&opts, type);
        opts.thumbnails = c.thumbnails;
        MenuPtr menu;
        ASSERT_EQ (vcd_menu_new (&opts, items.data (), c.items, &menu.m), 0);
        ASSERT_EQ (vcd_menu_page_count (menu.m), c.pages);
        const vcd_menu_page_t *last = vcd_menu_get_page (menu.m, c.pages - 1);
        EXPECT_EQ (last->item_count, c.last_page_items);
        EXPECT_EQ (last->first_key, c.last_first_key);
        EXPECT_EQ (vcd_menu_get_page (menu.m, c.pages), nullptr);
        unsigned w, h;
        vcd_menu_picture_size (type, false, &w, &h, nullptr);
        for (unsigned p = 0; p < c.pages; p++)
          {
            const vcd_menu_page_t *page = vcd_menu_get_page (menu.m, p);
            EXPECT_EQ (page->first_item, p * 9);
            EXPECT_EQ (page->previous.width != 0, p > 0);
            EXPECT_EQ (page->next.width != 0, p + 1 < c.pages);
            const vcd_menu_rect_t &s = page->safe;
            EXPECT_GE (s.x, w / 10 - 1);
            EXPECT_LE (s.x + s.width, w - w / 10 + 1);
            for (unsigned i = 0; i < page->item_count; i++)
              {
                const vcd_menu_rect_t &r = page->items[i];
                EXPECT_GE (r.x, s.x);
                EXPECT_GE (r.y, s.y);
                EXPECT_LE (r.x + r.width, s.x + s.width);
                EXPECT_LE (r.y + r.height, s.y + s.height);
                EXPECT_GT (r.width, 10u);
                EXPECT_GT (r.height, 10u);
              }
          }
      }
}

TEST (MenuLayout, RefusedTypesAndItems)
{
  const std::vector<std::string> ids = numbered ("track-", 501);
  const std::vector<vcd_menu_item_t> items = items_of (ids, "x");
  vcd_menu_options_t opts;
  MenuPtr menu;
  for (vcd_type_t type : { VCD_TYPE_VCD, VCD_TYPE_VCD11, VCD_TYPE_INVALID })
    {
      vcd_menu_options_init (&opts, type);
      EXPECT_EQ (vcd_menu_new (&opts, items.data (), 3, &menu.m), VCD_MENU_ETYPE);
      EXPECT_EQ (menu.m, nullptr);
    }
  EXPECT_STREQ (vcd_menu_strerror (VCD_MENU_ETYPE),
                "menus need playback control: VCD 2.0, SVCD or HQ-VCD");
  vcd_menu_options_init (&opts, VCD_TYPE_SVCD);
  EXPECT_EQ (vcd_menu_new (&opts, items.data (), 0, &menu.m), VCD_MENU_EITEMS);
  EXPECT_EQ (vcd_menu_new (&opts, items.data (), 501, &menu.m), VCD_MENU_EITEMS);
  vcd_menu_item_t no_id{ "x", nullptr, 0, nullptr, 0 };
  EXPECT_EQ (vcd_menu_new (&opts, &no_id, 1, &menu.m), VCD_MENU_EARG);
  EXPECT_EQ (vcd_menu_new (&opts, nullptr, 1, &menu.m), VCD_MENU_EARG);
}

/* ---- rendering ---- */

struct ScriptCase {
  const char *script;
  const char *title;
};

TEST (MenuRender, TitlesOfEveryScriptInsideTheirRectangles)
{
  const ScriptCase scripts[] = {
    { "Latin", "Frère Jacques" },
    { "Cyrillic", "Катюша" },
    { "CJK", "東京の夜 서울 北京" },
    { "Thai", "ลอยกระทง" },
    { "Arabic", "أغنية الصباح" },
  };
  for (vcd_type_t type : { VCD_TYPE_VCD2, VCD_TYPE_SVCD })
    for (bool pal : { false, true })
      for (const ScriptCase &s : scripts)
        {
          SCOPED_TRACE (std::string (s.script) + (pal ? " PAL" : " NTSC"));
          const std::vector<std::string> ids = numbered ("track-", 12);
          const std::vector<vcd_menu_item_t> items = items_of (ids, s.title);
          vcd_menu_options_t opts;
          vcd_menu_options_init (&opts, type);
          opts.pal = pal;
          MenuPtr menu;
          ASSERT_EQ (vcd_menu_new (&opts, items.data (), 12, &menu.m), 0);
          Picture pic;
          unsigned unknown = 99;
          ASSERT_EQ (vcd_menu_render_page (menu.m, 0, &pic.p, &unknown), 0);
          EXPECT_EQ (unknown, 0u);
          unsigned w, h;
          vcd_menu_picture_size (type, pal, &w, &h, nullptr);
          ASSERT_EQ (pic.p.width, w);
          ASSERT_EQ (pic.p.height, h);
          check_picture (pic, *vcd_menu_get_page (menu.m, 0), 0);
        }
}

TEST (MenuRender, FontNameAndMissingGlyphsReported)
{
  /* A private-use character no font has is counted as unknown. */
  const std::vector<std::string> ids = numbered ("track-", 1);
  const std::vector<vcd_menu_item_t> items = items_of (ids, "\xEE\x80\x80");
  vcd_menu_options_t opts;
  vcd_menu_options_init (&opts, VCD_TYPE_SVCD);
  opts.font = "DejaVu Sans";
  MenuPtr menu;
  ASSERT_EQ (vcd_menu_new (&opts, items.data (), 1, &menu.m), 0);
  Picture pic;
  unsigned unknown = 0;
  ASSERT_EQ (vcd_menu_render_page (menu.m, 0, &pic.p, &unknown), 0);
  EXPECT_GT (unknown, 0u);
  EXPECT_EQ (vcd_menu_render_page (menu.m, 1, &pic.p, &unknown), VCD_MENU_EARG);
}

} // namespace
