/* Drawing a menu page with Cairo (shapes, pictures) and Pango (text of any
   script, laid out with fallback through the font set). */
#define VCD_MODULE "menu"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <cairo.h>
#include <pango/pangocairo.h>

#include "logging.h"
#include "menu.h"
#include "menu_private.h"

namespace {

/* Families tried in order for every character, from Debian's fonts-noto-core,
   fonts-noto-cjk and fonts-dejavu-core. */
constexpr const char *DEFAULT_FONTS =
  "Noto Sans,Noto Sans CJK JP,Noto Sans Thai,Noto Sans Arabic,Noto Sans Hebrew,"
  "Noto Sans Devanagari,DejaVu Sans,sans-serif";

// Channels run from 0 to 1, as Cairo takes them. Painter::text multiplies them by 65535 for
// Pango's 16-bit colours, so 0.82 becomes 53738.
struct Rgb {
  double r, g, b;
};
constexpr Rgb BACKGROUND_COLOUR { 16 / 255.0, 32 / 255.0, 72 / 255.0 };
constexpr Rgb NUMBER_COLOUR { 1.0, 0.82, 0.25 };
constexpr Rgb TITLE_COLOUR { 1.0, 1.0, 1.0 };
constexpr Rgb FOOTER_COLOUR { 0.78, 0.82, 0.9 };

/* The canvas is drawn at this many times the picture's size. */
constexpr double SUPERSAMPLE = 2.0;

// The release function is a template argument, so the deleter holds no state, and each early
// return below still releases the surfaces and contexts made so far.
template <typename T, void (*F) (T *)> struct Deleter {
  void operator() (T *p) const
  {
    if (p)
      F (p);
  }
};
using SurfacePtr =
  std::unique_ptr<cairo_surface_t, Deleter<cairo_surface_t, cairo_surface_destroy>>;
using CairoPtr = std::unique_ptr<cairo_t, Deleter<cairo_t, cairo_destroy>>;
// Takes a void pointer, so one deleter serves both the layout and the context. It gives up one
// reference; the object lives on while something else holds another.
struct GDeleter {
  void operator() (void *p) const
  {
    if (p)
      g_object_unref (p);
  }
};
using FontDescPtr =
  std::unique_ptr<PangoFontDescription, Deleter<PangoFontDescription, pango_font_description_free>>;

/* A Cairo surface holding an RGB24 picture, or null. */
SurfacePtr surface_of (const vcd_av_picture_t &pic)
{
  // A row needs three bytes a pixel, 1056 for a width of 352. A shorter stride would let the copy
  // below read past a row; the size_t cast keeps the product from wrapping.
  if (!pic.rgb || pic.width == 0 || pic.height == 0 || pic.stride < 3 * (size_t) pic.width)
    return nullptr;
  SurfacePtr s (cairo_image_surface_create (CAIRO_FORMAT_RGB24, (int) pic.width, (int) pic.height));
  // Cairo reports failure through an error surface, not a null pointer, so the status has to be
  // asked before the pixel data is touched.
  if (cairo_surface_status (s.get ()) != CAIRO_STATUS_SUCCESS)
    return nullptr;
  // Direct access to the pixels must lie between this flush and the mark_dirty below, or Cairo may
  // work from stale contents.
  cairo_surface_flush (s.get ());
  unsigned char *data = cairo_image_surface_get_data (s.get ());
  const int stride = cairo_image_surface_get_stride (s.get ());
  for (unsigned y = 0; y < pic.height; y++)
    {
      const uint8_t *in = pic.rgb + y * pic.stride;
      auto *out = reinterpret_cast<uint32_t *> (data + (size_t) y * stride);
      // Each Cairo pixel is a 32-bit word in native byte order with its top byte unused: the bytes
      // 12 34 56 (hex) become 0x00123456.
      for (unsigned x = 0; x < pic.width; x++, in += 3)
        out[x] = (uint32_t) in[0] << 16 | (uint32_t) in[1] << 8 | in[2];
    }
  cairo_surface_mark_dirty (s.get ());
  return s;
}

/* Draws a picture scaled into the box (display units) with its aspect
   kept: `cover' fills the box and crops, otherwise it fits inside. */
void draw_picture (cairo_t *cr, const vcd_av_picture_t &pic, double x, double y, double w, double h,
                   bool cover)
{
  SurfacePtr s = surface_of (pic);
  if (!s)
    return;
  // A pixel aspect that is zero or negative counts as square pixels.
  const double pa = pic.pixel_aspect > 0 ? pic.pixel_aspect : 1.0;
  const double pw = pic.width * pa, ph = pic.height;
  // For a 352x288 picture with square pixels in a 400x300 box the ratios are 1.136 and 1.042.
  // Covering takes the larger and gives 400x327.3; fitting takes the smaller and gives 366.7x300.
  const double scale = cover ? std::max (w / pw, h / ph) : std::min (w / pw, h / ph);
  const double dw = pw * scale, dh = ph * scale;
  cairo_save (cr);
  cairo_rectangle (cr, x, y, w, h);
  cairo_clip (cr);
  // Centres the picture. When covering, an offset can be negative, -13.6 vertically in the example
  // above, and the clip cuts off what sticks out.
  cairo_translate (cr, x + (w - dw) / 2, y + (h - dh) / 2);
  // The source is in stored pixels while scale was worked out for display width, so the pixel
  // aspect goes into the horizontal factor only.
  cairo_scale (cr, scale * pa, scale);
  cairo_set_source_surface (cr, s.get (), 0, 0);
  // The filter belongs to the source pattern, so it can only be set once the surface has been made
  // the source.
  cairo_pattern_set_filter (cairo_get_source (cr), CAIRO_FILTER_GOOD);
  cairo_paint (cr);
  cairo_restore (cr);
}

// Borrows the Cairo and Pango contexts, which must outlive it, and carries the font list and the
// glyph count from one text call to the next.
struct Painter {
  cairo_t *cr;
  PangoContext *context;
  std::string fonts;
  // Characters that no font in the list could draw, summed over the whole page.
  unsigned unknown = 0;

  /* One line of text in the box (display units), cut with an ellipsis
     when too long; `align' 0 left, 1 centre, 2 right. */
  void text (const std::string &s, double x, double y, double w, double h, double size, bool bold,
             const Rgb &colour, int align, const std::string &lead = "",
             const Rgb &lead_colour = NUMBER_COLOUR)
  {
    std::unique_ptr<PangoLayout, GDeleter> layout (pango_layout_new (context));
    FontDescPtr desc (pango_font_description_from_string (fonts.c_str ()));
    // An absolute size is in drawing units and not in points, so the text follows the box height
    // whatever the font resolution is.
    pango_font_description_set_absolute_size (desc.get (), size * PANGO_SCALE);
    pango_font_description_set_weight (desc.get (), bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description (layout.get (), desc.get ());
    /* Invalid UTF-8 (a title from outside) shows as replacement characters. */
    gchar *valid = g_utf8_make_valid ((lead + s).c_str (), -1);
    pango_layout_set_text (layout.get (), valid, -1);
    g_free (valid);
    // A line break inside a title must not start a second line, since the box has room for one.
    pango_layout_set_single_paragraph_mode (layout.get (), TRUE);
    pango_layout_set_auto_dir (layout.get (), FALSE); /* keep the alignment asked for */
    // Both the ellipsis and the alignment need a width. Pango counts in units of PANGO_SCALE.
    pango_layout_set_width (layout.get (), (int) (w * PANGO_SCALE));
    pango_layout_set_ellipsize (layout.get (), PANGO_ELLIPSIZE_END);
    pango_layout_set_alignment (layout.get (), align == 0   ? PANGO_ALIGN_LEFT
                                               : align == 1 ? PANGO_ALIGN_CENTER
                                                            : PANGO_ALIGN_RIGHT);
    PangoAttrList *attrs = pango_attr_list_new ();
    if (!lead.empty ())
      {
        PangoAttribute *a = pango_attr_foreground_new ((guint16) (lead_colour.r * 65535),
                                                       (guint16) (lead_colour.g * 65535),
                                                       (guint16) (lead_colour.b * 65535));
        a->start_index = 0;
        // Attribute ranges count bytes and exclude the end: the lead "12 " covers bytes 0 to 2,
        // with 3 as its end.
        a->end_index = (guint) lead.size ();
        // The list takes over the attribute, so it is not freed here.
        pango_attr_list_insert (attrs, a);
        PangoAttribute *weight = pango_attr_weight_new (PANGO_WEIGHT_BOLD);
        weight->start_index = 0;
        weight->end_index = (guint) lead.size ();
        pango_attr_list_insert (attrs, weight);
      }
    pango_layout_set_attributes (layout.get (), attrs);
    pango_attr_list_unref (attrs);
    unknown += (unsigned) pango_layout_get_unknown_glyphs_count (layout.get ());

    PangoRectangle ink, logical;
    pango_layout_get_extents (layout.get (), &ink, &logical);
    // The logical height covers the font's ascent and descent, not the ink, so in one font a title
    // with descenders sits at the same height as one without.
    const double lh = logical.height / (double) PANGO_SCALE;
    cairo_save (cr);
    cairo_rectangle (cr, x, y, w, h);
    cairo_clip (cr);
    cairo_set_source_rgb (cr, colour.r, colour.g, colour.b);
    cairo_move_to (cr, x, y + (h - lh) / 2);
    pango_cairo_show_layout (cr, layout.get ());
    cairo_restore (cr);
  }
};

// Fills the menu's thumbnail cache for one page, so drawing the page again decodes nothing twice.
// Both thumbnail vectors are indexed like the items and must be as long.
void load_pictures (vcd_menu &m, const vcd_menu_page_t &page)
{
  if (!m.opts.thumbnails)
    return;
  for (unsigned i = page.first_item; i < page.first_item + page.item_count; i++)
    {
      MenuItem &item = m.items[i];
      // An item without a source stays at 0 and is drawn as an empty box.
      if (m.thumbnail_state[i] != 0 || item.source.empty ())
        continue;
      // Takes the frame a tenth of the way in: start 30 and length 200 give second 50. With no
      // known length it is the start itself.
      const double at = item.start + (item.seconds > 0 ? item.seconds / 10 : 0.0);
      const int rc = vcd_av_decode_frame (item.source.c_str (), at, &m.thumbnails[i]);
      // A failure is remembered too, so it is warned about once and the page is still drawn.
      m.thumbnail_state[i] = rc == 0 ? 1 : -1;
      if (rc != 0)
        vcd_log_warn ("thumbnail of '%s' left out: %s", item.source.c_str (), vcd_av_strerror (rc));
    }
}

} // namespace

// Stays without a picture in out on failure, because out is emptied first and filled last. On
// success out holds a malloc'ed buffer that passes to the caller. Rendering also changes the menu,
// through its thumbnail cache.
int vcd_menu_render_page (vcd_menu_t *menu, unsigned page_number, vcd_av_picture_t *out,
                          unsigned *unknown_glyphs)
{
  if (!menu || !out || page_number >= menu->pages.size ())
    return VCD_MENU_EARG;
  *out = vcd_av_picture_t {};
  vcd_menu &m = *menu;
  const vcd_menu_page_t &page = m.pages[page_number];
  load_pictures (m, page);

  /* Drawn in display units (one unit is a pixel row's height, a picture
     pixel is pixel_aspect units wide) on a canvas of square pixels, at
     SUPERSAMPLE times the size, then scaled into the picture: text laid
     out under a non-uniform scale would be spaced unevenly. */
  const double pa = m.pixel_aspect;
  // A width of 352 with a pixel aspect of 12/11 is 384 display units; with a height of 288 the
  // canvas is then 768x576.
  const double dw = m.width * pa, dh = m.height;
  const int canvas_w = (int) std::lround (dw * SUPERSAMPLE);
  const int canvas_h = (int) std::lround (dh * SUPERSAMPLE);
  SurfacePtr canvas (cairo_image_surface_create (CAIRO_FORMAT_RGB24, canvas_w, canvas_h));
  SurfacePtr surface (
    cairo_image_surface_create (CAIRO_FORMAT_RGB24, (int) m.width, (int) m.height));
  if (cairo_surface_status (canvas.get ()) != CAIRO_STATUS_SUCCESS
      || cairo_surface_status (surface.get ()) != CAIRO_STATUS_SUCCESS)
    return VCD_MENU_ERENDER;
  CairoPtr cr (cairo_create (canvas.get ()));
  cairo_scale (cr.get (), SUPERSAMPLE, SUPERSAMPLE);

  // Painted even when there is a background picture, since draw_picture returns without drawing if
  // it cannot use the picture.
  cairo_set_source_rgb (cr.get (), BACKGROUND_COLOUR.r, BACKGROUND_COLOUR.g, BACKGROUND_COLOUR.b);
  cairo_paint (cr.get ());
  if (m.background_state == 1)
    {
      draw_picture (cr.get (), m.background, 0, 0, dw, dh, true);
      /* darkened so that the text stays legible */
      cairo_set_source_rgba (cr.get (), 0, 0, 0, 0.45);
      // Black at 0.45 leaves 55 percent of the brightness: a level of 200 becomes 110.
      cairo_paint (cr.get ());
    }

  std::unique_ptr<PangoContext, GDeleter> context (pango_cairo_create_context (cr.get ()));
  cairo_font_options_t *options = cairo_font_options_create ();
  // Hinting would fit glyphs and advances to the canvas's pixel grid, which the final scaling does
  // not keep.
  cairo_font_options_set_hint_metrics (options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style (options, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_antialias (options, CAIRO_ANTIALIAS_GRAY);
  pango_cairo_context_set_font_options (context.get (), options);
  pango_context_set_round_glyph_positions (context.get (), FALSE);
  // Together with the disabled automatic direction in Painter::text this keeps left meaning left
  // for Arabic and Hebrew titles as well.
  pango_context_set_base_dir (context.get (), PANGO_DIRECTION_LTR);
  cairo_font_options_destroy (options);

  Painter painter { cr.get (), context.get (),
                    m.font.empty () ? DEFAULT_FONTS : m.font + "," + DEFAULT_FONTS };

  // Page rectangles are in picture pixels; only the horizontal values need the pixel aspect to
  // become display units.
  auto box_of = [&] (const vcd_menu_rect_t &r, double &x, double &y, double &w, double &h) {
    x = r.x * pa;
    y = r.y;
    w = r.width * pa;
    h = r.height;
  };
  for (unsigned i = 0; i < page.item_count; i++)
    {
      // The rectangles are numbered within the page, but items, thumbnails and keys go by the
      // number within the whole menu.
      const unsigned item = page.first_item + i;
      double x, y, w, h;
      box_of (page.items[i], x, y, w, h);
      const std::string key = std::to_string (m.key_of (item));
      if (m.opts.thumbnails)
        {
          /* picture above, a 4:3 box; number and title below */
          const double text_h = h * 0.3;
          const double pic_h = h - text_h;
          // In a box 120 wide and 100 high the picture part is 70 high and 93.3 wide, and starts
          // 13.3 from the left.
          const double pic_w = std::min (w, pic_h * 4 / 3);
          const double px = x + (w - pic_w) / 2;
          // This dark box shows where a thumbnail is absent or does not fill the 4:3 shape.
          cairo_set_source_rgb (cr.get (), 0.05, 0.08, 0.15);
          cairo_rectangle (cr.get (), px, y, pic_w, pic_h);
          cairo_fill (cr.get ());
          if (m.thumbnail_state[item] == 1)
            draw_picture (cr.get (), m.thumbnails[item], px, y, pic_w, pic_h, false);
          painter.text (m.items[item].title, x, y + pic_h, w, text_h, text_h * 0.72, false,
                        TITLE_COLOUR, 1, key + " ");
        }
      else
        {
          // A row 40 high gives text of size 28, a number column 61.6 wide and a title starting at
          // 78.4. Numbers are right-aligned, so their last digits line up.
          const double size = h * 0.7;
          const double key_w = size * 2.2;
          painter.text (key, x, y, key_w, h, size, true, NUMBER_COLOUR, 2);
          painter.text (m.items[item].title, x + key_w + size * 0.6, y, w - key_w - size * 0.6, h,
                        size, false, TITLE_COLOUR, 0);
        }
    }
  const unsigned page_count = (unsigned) m.pages.size ();
  if (page_count > 1)
    {
      double x, y, w, h;
      const vcd_menu_rect_t &s = page.safe;
      // A width of 0 marks a link the page lacks, so the first page takes the footer's height and
      // position from its next link.
      const vcd_menu_rect_t footer { s.x, page.previous.width ? page.previous.y : page.next.y,
                                     s.width,
                                     page.previous.width ? page.previous.height
                                                         : page.next.height };
      box_of (footer, x, y, w, h);
      const double size = h * 0.6;
      const std::string label = "page " + std::to_string (page_number + 1) + " of "
                                + std::to_string (page_count);
      // The label keeps to the middle 40 percent, leaving 30 percent free at each side.
      painter.text (label, x + w * 0.3, y, w * 0.4, h, size, false, FOOTER_COLOUR, 1);
      if (page.previous.width)
        {
          box_of (page.previous, x, y, w, h);
          painter.text ("\u25C0 previous", x, y, w, h, size, false, FOOTER_COLOUR, 0);
        }
      if (page.next.width)
        {
          box_of (page.next, x, y, w, h);
          painter.text ("next \u25B6", x, y, w, h, size, false, FOOTER_COLOUR, 2);
        }
    }
  cairo_surface_flush (canvas.get ());
  CairoPtr out_cr (cairo_create (surface.get ()));
  // Uses the rounded canvas size, not SUPERSAMPLE, so the canvas fills the picture exactly. In the
  // example above the factors are 0.458 across and 0.5 down, which brings back the stored pixel
  // shape.
  cairo_scale (out_cr.get (), (double) m.width / canvas_w, (double) m.height / canvas_h);
  cairo_set_source_surface (out_cr.get (), canvas.get (), 0, 0);
  cairo_pattern_set_filter (cairo_get_source (out_cr.get ()), CAIRO_FILTER_GOOD);
  cairo_paint (out_cr.get ());
  cairo_surface_flush (surface.get ());
  // Cairo's drawing calls return nothing; a context keeps its first error, so one check at the end
  // covers all the drawing.
  if (cairo_status (cr.get ()) != CAIRO_STATUS_SUCCESS
      || cairo_status (out_cr.get ()) != CAIRO_STATUS_SUCCESS)
    return VCD_MENU_ERENDER;

  const size_t stride = 3 * (size_t) m.width;
  auto *rgb = static_cast<uint8_t *> (malloc (stride * m.height));
  if (!rgb)
    return VCD_AV_ENOMEM;
  const unsigned char *data = cairo_image_surface_get_data (surface.get ());
  const int in_stride = cairo_image_surface_get_stride (surface.get ());
  // The reverse of the packing in surface_of; output rows are packed without padding.
  for (unsigned y = 0; y < m.height; y++)
    {
      const auto *in = reinterpret_cast<const uint32_t *> (data + (size_t) y * in_stride);
      uint8_t *o = rgb + y * stride;
      for (unsigned x = 0; x < m.width; x++)
        {
          o[3 * x] = (uint8_t) (in[x] >> 16);
          o[3 * x + 1] = (uint8_t) (in[x] >> 8);
          o[3 * x + 2] = (uint8_t) in[x];
        }
    }
  out->rgb = rgb;
  out->width = m.width;
  out->height = m.height;
  out->stride = stride;
  out->pixel_aspect = pa;
  if (unknown_glyphs)
    *unknown_glyphs = painter.unknown;
  return VCD_MENU_OK;
}

#if defined(__SANITIZE_ADDRESS__)
/* Fontconfig loses some of the cache records it keeps for the life of the
   process; LeakSanitizer is told so instead of failing every program that
   draws a menu. */
extern "C" const char *__lsan_default_suppressions () { return "leak:libfontconfig.so\n"; }
#endif
