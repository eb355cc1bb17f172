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
#include "fixtures/av_media.h"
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

// Handed to vcd_obj_write_image in place of the current time, so that the date given to the writer
// is the same in each run.
const time_t CREATE_TIME = 1000000000;

// Owns a menu for the length of a scope. The destructor also runs when an ASSERT leaves the test
// early, and with m still null after a refused vcd_menu_new.
struct MenuPtr {
  vcd_menu_t *m = nullptr;
  ~MenuPtr () { vcd_menu_free (m); }
};

// Owns the pixels that a render or a decode puts into p. The braces zero p first, so the
// destructor has a defined value to free even when nothing was ever filled in.
struct Picture {
  vcd_av_picture_t p {};
  ~Picture () { vcd_av_picture_free (&p); }
  // Pixels are three bytes each and rows start stride bytes apart, so x = 2, y = 1 lies at stride
  // + 6. Stepping by 3 * width instead would go wrong where rows are padded. The coordinates are
  // not checked.
  const uint8_t *at (unsigned x, unsigned y) const { return p.rgb + y * p.stride + 3 * x; }
};

// The items hold the c_str () pointers of ids and the title pointer itself, not copies. Both must
// outlive the items, and ids must not be changed or grown meanwhile. Each item is given 3 seconds.
std::vector<vcd_menu_item_t> items_of (const std::vector<std::string> &ids, const char *title)
{
  std::vector<vcd_menu_item_t> items;
  for (size_t i = 0; i < ids.size (); i++)
    items.push_back (vcd_menu_item_t { title, ids[i].c_str (), 3.0, nullptr, 0.0 });
  return items;
}

// Counts from 1, as keys and tracks do: numbered ("track-", 3) gives track-1, track-2 and track-3.
std::vector<std::string> numbered (const std::string &prefix, unsigned n)
{
  std::vector<std::string> v;
  for (unsigned i = 1; i <= n; i++)
    v.push_back (prefix + std::to_string (i));
  return v;
}

// The right and bottom edges are exclusive: x = 10 with width 5 covers 10 to 14. A rectangle of
// zero width therefore holds no pixel.
bool inside (const vcd_menu_rect_t &r, unsigned x, unsigned y)
{
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

// One colour channel further away than the threshold is enough; a difference equal to it still
// counts as the same. Threshold 0 thus compares exactly, and the bytes are promoted to int, so the
// subtraction may go negative.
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
  // This points into the picture itself. The comparison works because the background is one flat
  // colour; a picture laid behind the items would count as drawing all over the margin.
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
        // The loop does not stop at the first hit: a pixel counts for each rectangle that holds
        // it, so the counts of the items do not depend on their order.
        for (unsigned i = 0; i < page.item_count; i++)
          if (inside (page.items[i], x, y))
            in_item[i]++;
      }
  EXPECT_EQ (outside, 0u);
  // More than 20 pixels are asked for, so that a few stray dots cannot pass for a drawn item.
  for (unsigned i = 0; i < page.item_count; i++)
    EXPECT_GT (in_item[i], 20u) << "item " << i;
}

/* ---- layout ---- */

struct LayoutCase {
  unsigned items;
  bool thumbnails;
  unsigned pages;
  unsigned last_page_items;
  // Key of the first item on the last page. Up to 99 items the keys run on over the pages, so 10
  // items start page 2 at key 10. From 100 items on, the keys start again at 1 on each page.
  unsigned last_first_key;
};

TEST (MenuLayout, PagesOfAtMostNineItems)
{
  // The counts sit at the edges of a page and of the key scheme. 99 items fill 11 pages with 99 -
  // 90 = 9 on the last, first key 91; 100 items need 12 pages with one item on the last, key 1;
  // 500 leave 500 - 55 * 9 = 5 on page 56.
  const LayoutCase cases[] = {
    { 1, false, 1, 1, 1 },    { 9, false, 1, 9, 1 },    { 10, false, 2, 1, 10 },
    { 10, true, 2, 1, 10 },   { 99, false, 11, 9, 91 }, { 100, false, 12, 1, 1 },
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
        // Declared after ids and items, so it is destroyed before the strings its items point to.
        MenuPtr menu;
        ASSERT_EQ (vcd_menu_new (&opts, items.data (), c.items, &menu.m), 0);
        ASSERT_EQ (vcd_menu_page_count (menu.m), c.pages);
        const vcd_menu_page_t *last = vcd_menu_get_page (menu.m, c.pages - 1);
        EXPECT_EQ (last->item_count, c.last_page_items);
        EXPECT_EQ (last->first_key, c.last_first_key);
        // Pages are numbered from 0, so the page count is itself the first index out of range and
        // yields null.
        EXPECT_EQ (vcd_menu_get_page (menu.m, c.pages), nullptr);
        unsigned w, h;
        vcd_menu_picture_size (type, false, &w, &h, nullptr);
        for (unsigned p = 0; p < c.pages; p++)
          {
            const vcd_menu_page_t *page = vcd_menu_get_page (menu.m, p);
            EXPECT_EQ (page->first_item, p * 9);
            // A rectangle of zero width stands for a missing link: the first page has no previous,
            // the last no next, and a single page has neither.
            EXPECT_EQ (page->previous.width != 0, p > 0);
            EXPECT_EQ (page->next.width != 0, p + 1 < c.pages);
            const vcd_menu_rect_t &s = page->safe;
            // A tenth of the width is kept free on each side, with one pixel of tolerance for
            // rounding. A width of 480 would allow x from 47 and a right edge up to 433.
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
  // One more than a menu may hold. The same array serves the valid count 3 and the refused counts
  // 0 and 501, since the count is passed separately.
  const std::vector<std::string> ids = numbered ("track-", 501);
  const std::vector<vcd_menu_item_t> items = items_of (ids, "x");
  vcd_menu_options_t opts;
  MenuPtr menu;
  for (vcd_type_t type : { VCD_TYPE_VCD, VCD_TYPE_VCD11, VCD_TYPE_INVALID })
    {
      vcd_menu_options_init (&opts, type);
      EXPECT_EQ (vcd_menu_new (&opts, items.data (), 3, &menu.m), VCD_MENU_ETYPE);
      // A refusal leaves the output pointer null, which lets the single MenuPtr serve one call
      // after another.
      EXPECT_EQ (menu.m, nullptr);
    }
  EXPECT_STREQ (vcd_menu_strerror (VCD_MENU_ETYPE),
                "menus need playback control: VCD 2.0, SVCD or HQ-VCD");
  vcd_menu_options_init (&opts, VCD_TYPE_SVCD);
  EXPECT_EQ (vcd_menu_new (&opts, items.data (), 0, &menu.m), VCD_MENU_EITEMS);
  EXPECT_EQ (vcd_menu_new (&opts, items.data (), 501, &menu.m), VCD_MENU_EITEMS);
  // An item without an id has nothing to play and is an argument error, which is told apart from a
  // wrong number of items.
  vcd_menu_item_t no_id { "x", nullptr, 0, nullptr, 0 };
  EXPECT_EQ (vcd_menu_new (&opts, &no_id, 1, &menu.m), VCD_MENU_EARG);
  EXPECT_EQ (vcd_menu_new (&opts, nullptr, 1, &menu.m), VCD_MENU_EARG);
}

/* A background asked for is read when the menu is made: one that cannot
   be used is refused with its reason, never left out. */
TEST (MenuLayout, BackgroundThatCannotBeUsedIsRefused)
{
  TempDir dir;
  // The bomb is expected to be refused for its size: 16000 by 16000 pixels of 3 bytes would take
  // 768,000,000 bytes. The good picture is a plain grey of 32 by 24.
  const std::string bomb = dir / "bomb.png", text = dir / "text.png", good = dir / "good.png";
  for (const auto &f : { std::make_pair (bomb, fixture::png_declaring (16000, 16000)),
                         std::make_pair (text, std::string ("not a picture")) })
    {
      FILE *out = fopen (f.first.c_str (), "wb");
      // fopen is tested before fwrite touches the stream, and the file is closed before a menu
      // reads it, so that no bytes are left in the buffer.
      ASSERT_TRUE (out && fwrite (f.second.data (), 1, f.second.size (), out) == f.second.size ());
      fclose (out);
    }
  ASSERT_TRUE (fixture::write_png (std::vector<uint8_t> (32 * 24 * 3, 200), 32, 24, good));
  const std::vector<std::string> ids = numbered ("track-", 2);
  const std::vector<vcd_menu_item_t> items = items_of (ids, "x");
  const struct {
    std::string background;
    int rc;
  } cases[] = {
    { dir / "missing.png", VCD_AV_EOPEN },
    { bomb, VCD_AV_ESIZE },
    { text, VCD_AV_EFORMAT },
    { good, VCD_MENU_OK },
  };
  for (const auto &c : cases)
    {
      vcd_menu_options_t opts;
      vcd_menu_options_init (&opts, VCD_TYPE_SVCD);
      opts.background = c.background.c_str ();
      MenuPtr menu;
      const int rc = vcd_menu_new (&opts, items.data (), 2, &menu.m);
      /* text named .png: refused by the demuxer or taken and not decoded */
      EXPECT_TRUE (rc == c.rc || (c.rc == VCD_AV_EFORMAT && rc == VCD_AV_EDECODE))
        << c.background << ": " << rc;
      // The menu exists exactly when the call succeeded; a bad background does not yield a menu
      // without one.
      EXPECT_EQ (menu.m != nullptr, c.rc == VCD_MENU_OK) << c.background;
    }
}

/* ---- rendering ---- */

struct ScriptCase {
  // Goes into the trace of a failure and has no part in the rendering; the title is the UTF-8 text
  // that gets drawn.
  const char *script;
  const char *title;
};

TEST (MenuRender, TitlesOfEveryScriptInsideTheirRectangles)
{
  const ScriptCase scripts[] = {
    { "Latin", "Frère Jacques" }, { "Cyrillic", "Катюша" },     { "CJK", "東京の夜 서울 北京" },
    { "Thai", "ลอยกระทง" },       { "Arabic", "أغنية الصباح" },
  };
  for (vcd_type_t type : { VCD_TYPE_VCD2, VCD_TYPE_SVCD })
    for (bool pal : { false, true })
      for (const ScriptCase &s : scripts)
        {
          SCOPED_TRACE (std::string (s.script) + (pal ? " PAL" : " NTSC"));
          // Twelve items make two pages, so page 0 is full with nine titles and also has to fit a
          // link to the next page into the safe area.
          const std::vector<std::string> ids = numbered ("track-", 12);
          const std::vector<vcd_menu_item_t> items = items_of (ids, s.title);
          vcd_menu_options_t opts;
          vcd_menu_options_init (&opts, type);
          opts.pal = pal;
          MenuPtr menu;
          ASSERT_EQ (vcd_menu_new (&opts, items.data (), 12, &menu.m), 0);
          Picture pic;
          // Preset to a value that fails the check below, so that a render that never writes the
          // count is noticed.
          unsigned unknown = 99;
          ASSERT_EQ (vcd_menu_render_page (menu.m, 0, &pic.p, &unknown), 0);
          EXPECT_EQ (unknown, 0u);
          unsigned w, h;
          vcd_menu_picture_size (type, pal, &w, &h, nullptr);
          ASSERT_EQ (pic.p.width, w);
          ASSERT_EQ (pic.p.height, h);
          // Nothing has been through the encoder yet, so threshold 0 is right: the margin must
          // have exactly the corner's colour.
          check_picture (pic, *vcd_menu_get_page (menu.m, 0), 0);
        }
}

TEST (MenuRender, FontNameAndMissingGlyphsReported)
{
  /* A private-use character no font has is counted as unknown. */
  const std::vector<std::string> ids = numbered ("track-", 1);
  // These three bytes are U+E000 in UTF-8, the first code point of the private use area.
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
  // One item makes one page, so index 1 is out of range and refused.
  EXPECT_EQ (vcd_menu_render_page (menu.m, 1, &pic.p, &unknown), VCD_MENU_EARG);
}

/* ---- whole discs ---- */

struct DiscCase {
  // Becomes part of the test's name, which limits it to letters, digits and underscores, and it
  // must be unique in the table.
  const char *name;
  vcd_type_t type;
  unsigned tracks;
  unsigned per_track; /* entry points of each track (its start included) */
  bool entries;       /* the menu's items are the entry points */
};

/* A disc of the committed sample streams with a menu, written and open in
   the reader. */
class MenuDisc {
public:
  // Sets up the disc in the order the calls depend on: sequences, their entry points, the menu
  // that refers to both, then the image. The checks are EXPECTs because an ASSERT cannot return
  // from a constructor. The case is kept by reference and must outlive the object.
  MenuDisc (const DiscCase &c, const TempDir &dir) : c_ (c)
  {
    const bool svcd = c.type != VCD_TYPE_VCD2;
    obj_ = vcd_obj_new (c.type);
    const std::string stream = test_data (svcd ? "svcd_pal.mpg" : "vcd_ntsc.mpg");
    // Used as the length of a track, both to spread the entry points over it and to give the items
    // their seconds.
    const double length = svcd ? 1.9 : 2.9;
    for (unsigned t = 1; t <= c.tracks; t++)
      {
        const std::string track = "track-" + std::to_string (t);
        VcdMpegSource *src = vcd_mpeg_source_new (vcd_stdio_source_new (stream.c_str ()));
        EXPECT_GE (vcd_obj_append_sequence_play_item (obj_, src, track.c_str (),
                                                      (track + "-entry-1").c_str ()),
                   0);
        /* A track's first entry item plays the track itself (the same
           place), so that the sequence counts as reached. */
        ids_.push_back (track);
        // The first track is play item 2, so track 3 gets number 4.
        numbers_.push_back (2 + t - 1);
        for (unsigned e = 2; e <= c.per_track; e++)
          {
            const std::string id = track + "-entry-" + std::to_string (e);
            // Entry points are spread evenly: with 5 per track and 1.9 s, entry 2 lies at 0.38 s.
            // They are added even when the menu lists tracks, so that a case can have more entries
            // than items.
            EXPECT_EQ (vcd_obj_add_sequence_entry (obj_, track.c_str (),
                                                   length * (e - 1) / c.per_track, id.c_str ()),
                       0);
            if (c.entries)
              {
                ids_.push_back (id);
                // Entry numbers start at 100 and count each track's own start as well. With 5 per
                // track, entry 3 of track 2 is 100 + 5 + 2 = 107, and 105 is that track's start.
                numbers_.push_back (100 + (t - 1) * c.per_track + e - 1);
              }
          }
      }
    const double seconds = c.entries ? length / c.per_track : length;
    // Runs once ids_ is complete: the items keep pointers into its strings, and a later push_back
    // could move them.
    for (const std::string &id : ids_)
      items_.push_back (vcd_menu_item_t { "Song", id.c_str (), seconds, nullptr, 0 });
    vcd_menu_options_t opts;
    vcd_menu_options_init (&opts, c.type);
    opts.pal = svcd;
    opts.timeout = 30;
    EXPECT_EQ (vcd_menu_new (&opts, items_.data (), (unsigned) items_.size (), &menu_), 0);
    // Adds the pages and lists to the object and writes the stills into the directory. It comes
    // after the play items it refers to and before the output is begun.
    EXPECT_EQ (vcd_menu_build (menu_, obj_, dir.path ().c_str ()), 0);
    still_ = dir / "menu-still-1.mpg";

    cue_ = dir / "disc.cue";
    EXPECT_GT (vcd_obj_begin_output (obj_), 0);
    VcdImageSink *sink = vcd_image_sink_new_bincue ();
    vcd_image_sink_set_arg (sink, "bin", (dir / "disc.bin").c_str ());
    vcd_image_sink_set_arg (sink, "cue", cue_.c_str ());
    EXPECT_EQ (vcd_obj_write_image (obj_, sink, nullptr, nullptr, &CREATE_TIME), 0);
    vcd_obj_end_output (obj_);
  }
  ~MenuDisc ()
  {
    vcd_obj_destroy (obj_);
    vcd_menu_free (menu_);
  }

  const DiscCase &c_;
  // This and menu_ are owned and released by the destructor, so a MenuDisc must not be copied.
  VcdObj *obj_;
  vcd_menu_t *menu_ = nullptr;
  std::vector<std::string> ids_;
  std::vector<unsigned> numbers_; /* the play-item numbers of the items */
  std::vector<vcd_menu_item_t> items_;
  std::string cue_, still_;
};

// An opened disc with its list data read, closed at the end of the scope. vcdinfo_open takes the
// address of a char pointer, hence the writable copy of the name, which is freed afterwards.
struct Reader {
  vcdinfo_obj_t *obj = nullptr;
  explicit Reader (const std::string &cue)
  {
    char *name = strdup (cue.c_str ());
    EXPECT_EQ (vcdinfo_open (&obj, &name, DRIVER_UNKNOWN, nullptr), VCDINFO_OPEN_FOUND);
    free (name);
    EXPECT_TRUE (vcdinfo_read_psd (obj));
  }
  ~Reader () { vcdinfo_close (obj); }
};

// List number at an offset. Offset 0xFFFF means that there is no link and gives 0, which no list
// has; an offset where no list starts gives 0xFFFF, so a broken link cannot pass for a missing
// one.
lid_t lid_at (vcdinfo_obj_t *v, uint16_t offset)
{
  if (offset == 0xFFFF)
    return 0;
  const vcdinfo_psd_offset_t *rec = vcdinfo_offset_lookup (v, offset);
  return rec ? rec->lid : 0xFFFF;
}

/* Every page and item list as the reader's navigation sees it. */
void check_lists (const MenuDisc &disc, vcdinfo_obj_t *v, bool extended)
{
  const unsigned n = (unsigned) disc.ids_.size ();
  const unsigned pages = vcd_menu_page_count (disc.menu_);
  // Rounds up to whole pages: 9 items give 1, 10 give 2, 300 give 34. The pages take the first
  // list numbers and one play list per item follows, so 300 items make 334 lists.
  ASSERT_EQ (pages, (n + 8) / 9);
  ASSERT_EQ (vcdinfo_get_num_LIDs (v), pages + n);
  ASSERT_TRUE (vcdinfo_visit_lot (v, extended));
  unsigned w, h;
  vcd_menu_picture_size (disc.c_.type, disc.c_.type != VCD_TYPE_VCD2, &w, &h, nullptr);
  // Areas on the picture are checked in SVCD type lists and in the extended lists of VCD 2.0, not
  // in its plain ones.
  const bool areas = extended || disc.c_.type != VCD_TYPE_VCD2;

  for (unsigned p = 0; p < pages; p++)
    {
      SCOPED_TRACE ("page " + std::to_string (p + 1));
      const vcd_menu_page_t *page = vcd_menu_get_page (disc.menu_, p);
      const lid_t lid = p + 1;
      vcdinfo_lid_descriptor_t d;
      ASSERT_TRUE (vcdinfo_lid_lookup (v, lid, &d));
      ASSERT_NE (d.selection_list, nullptr);
      EXPECT_EQ (vcdinf_psd_get_bsn (d.selection_list), 1u);
      // With up to 99 items each page takes the number of any item, even one shown on another
      // page. Beyond that a page knows its own items alone.
      EXPECT_EQ (vcdinf_psd_get_nos (d.selection_list), n <= 99 ? n : page->item_count);
      EXPECT_GE (vcdinfo_lid_get_itemid (v, lid), 1000); /* the page's still */
      // List numbers count from 1 and p from 0, so the previous page of index p has number p and
      // the next one p + 2.
      EXPECT_EQ (lid_at (v, vcdinf_psd_get_prev_offset (d.selection_list)), p > 0 ? p : 0);
      EXPECT_EQ (lid_at (v, vcdinf_psd_get_next_offset (d.selection_list)),
                 p + 1 < pages ? p + 2 : 0);
      EXPECT_EQ (lid_at (v, vcdinfo_get_return_offset (v, lid)), p > 0 ? 1 : 0);
      // The default leads to the page's own first item, while the timeout leads to the first item
      // of the whole menu. With 12 items on 2 pages, page 2 defaults to list 2 + 9 + 1 = 12 and
      // times out to list 3.
      EXPECT_EQ (lid_at (v, vcdinfo_get_default_offset (v, lid)), pages + page->first_item + 1);
      EXPECT_EQ (lid_at (v, vcdinf_psd_get_timeout_offset (d.selection_list)), pages + 1);
      EXPECT_EQ (vcdinf_psd_get_timeout_time (d.selection_list), 30);
      for (unsigned i = 0; i < page->item_count; i++)
        {
          const unsigned item = page->first_item + i;
          const unsigned key = page->first_key + i;
          EXPECT_EQ (key, n <= 99 ? item + 1 : i + 1);
          // The key is turned back into the item. Of 300 items, key 1 on page 2 is item index 9,
          // list 34 + 9 + 1 = 44; of 10 items, key 10 on either of the two pages is list 12,
          // checked here on its own page.
          EXPECT_EQ (vcdinfo_selection_get_lid (v, lid, key), pages + item + 1);
          if (areas)
            {
              const vcd_menu_rect_t &r = page->items[i];
              // The middle of the rectangle is probed, which rounding to the disc's coarser
              // coordinates cannot push over an edge.
              EXPECT_EQ (vcdinfo_get_area_selection (v, lid, (int16_t) (r.x + r.width / 2),
                                                     (int16_t) (r.y + r.height / 2), (uint16_t) w,
                                                     (uint16_t) h),
                         (int) key);
            }
        }
      if (areas)
        {
          // Pixel 2, 2 lies in the margin outside the safe area, where no item may answer; -3 is
          // the reader's result for that.
          EXPECT_EQ (vcdinfo_get_area_selection (v, lid, 2, 2, (uint16_t) w, (uint16_t) h), -3);
        }
    }
  for (unsigned i = 0; i < n; i++)
    {
      const lid_t lid = pages + i + 1;
      vcdinfo_lid_descriptor_t d;
      ASSERT_TRUE (vcdinfo_lid_lookup (v, lid, &d));
      ASSERT_NE (d.play_list, nullptr);
      ASSERT_EQ (vcdinf_pld_get_noi (d.play_list), 1u);
      /* tracks from play item 2, entry points from 100 */
      EXPECT_EQ (vcdinf_pld_get_itemid (d.play_list, 0), disc.numbers_[i]);
      // Return and next both go to the page that shows the item: index 8 leads to page 1, index 9
      // to page 2.
      EXPECT_EQ (lid_at (v, vcdinf_pld_get_return_offset (d.play_list)), i / 9 + 1);
      EXPECT_EQ (lid_at (v, vcdinf_pld_get_next_offset (d.play_list)), i / 9 + 1);
      /* the playing time in 1/15 s */
      const auto *bytes = reinterpret_cast<const uint8_t *> (d.play_list);
      // The time is a big-endian 16-bit value at bytes 10 and 11 of the list. An item of 0.38 s
      // gives 5.7, rounded to 6.
      EXPECT_EQ ((bytes[10] << 8 | bytes[11]), (int) std::lrint (disc.items_[i].seconds * 15));
    }
}

class MenuDiscs : public testing::TestWithParam<DiscCase> {};

TEST_P (MenuDiscs, ListsReadBackThroughTheReader)
{
  TempDir dir;
  MenuDisc disc (GetParam (), dir);
  {
    /* the first page's still, decoded again at the type's size */
    Picture pic;
    ASSERT_EQ (vcd_av_decode_frame (disc.still_.c_str (), 0, &pic.p), 0);
    unsigned w, h;
    vcd_menu_picture_size (GetParam ().type, GetParam ().type != VCD_TYPE_VCD2, &w, &h, nullptr);
    EXPECT_EQ (pic.p.width, w);
    EXPECT_EQ (pic.p.height, h);
    // The still went through a lossy encoder, so small deviations around the text are allowed up
    // to 48 per channel, where the fresh rendering is held to 0.
    check_picture (pic, *vcd_menu_get_page (disc.menu_, 0), 48);
  }
  Reader r (disc.cue_);
  ASSERT_NE (r.obj, nullptr);
  EXPECT_EQ (vcdinfo_get_num_entries (r.obj), GetParam ().tracks * GetParam ().per_track);
  EXPECT_EQ (vcdinfo_get_num_segments (r.obj), vcd_menu_page_count (disc.menu_));
  check_lists (disc, r.obj, false);
  // A VCD 2.0 disc carries its lists twice, plain and extended, and both have to lead to the same
  // places.
  if (GetParam ().type == VCD_TYPE_VCD2)
    check_lists (disc, r.obj, true);
}

// Item counts of 1, 9 and 10 lie around the first page break, and 300 is past the 99 keys that run
// on over the pages. The case of 10 tracks with 2 entries each checks that entries not in the menu
// leave its lists alone.
const DiscCase DISC_CASES[] = {
  { "svcd_1_track", VCD_TYPE_SVCD, 1, 1, false },
  { "svcd_9_tracks", VCD_TYPE_SVCD, 9, 1, false },
  { "hqvcd_10_tracks", VCD_TYPE_HQVCD, 10, 1, false },
  { "vcd2_10_tracks", VCD_TYPE_VCD2, 10, 2, false },
  { "svcd_10_entries", VCD_TYPE_SVCD, 2, 5, true },
  { "vcd2_300_entries", VCD_TYPE_VCD2, 4, 75, true },
  { "svcd_300_entries", VCD_TYPE_SVCD, 4, 75, true },
};

INSTANTIATE_TEST_SUITE_P (Menus, MenuDiscs, testing::ValuesIn (DISC_CASES),
                          [] (const testing::TestParamInfo<DiscCase> &i) { return i.param.name; });

} // namespace
