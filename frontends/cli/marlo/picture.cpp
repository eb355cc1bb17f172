/* Decoding a frame through the library's FFmpeg interface, and drawing it
   with Cairo. */
#include "picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <cairo.h>

#include <cstdlib>
#include <memory>

#include <strand/av.h>
#include <strand/report.h>

namespace marlo {

// Turns sectors of a disc into a decoded frame, and a decoded frame into a PNG file.
// `decode_picture` reads the packs, decodes one frame and copies it into a Picture with its rows
// packed, so nothing of the decoder's is kept. `write_png` copies those pixels to a Cairo surface,
// scales them to the shape `display_aspect` chooses and has `draw_areas` mark the areas on top.
// Surface and Context release their Cairo objects at the end of their scope.
bool decode_picture (CdIo_t *cdio, int32_t lsn, unsigned count, unsigned max_sectors, Picture *out)
{
  size_t size = 0;
  const std::unique_ptr<uint8_t, void (*) (void *)> bytes (
    vcd_report_picture_packs (cdio, lsn, count, max_sectors, &size), free);
  if (!bytes)
    return false;
  vcd_av_picture_t pic;
  memset (&pic, 0, sizeof pic);
  if (vcd_av_decode_frame_buffer (bytes.get (), size, 0, &pic) != 0)
    return false;
  out->width = pic.width;
  out->height = pic.height;
  // An aspect of 0 or less counts as square pixels, since display_aspect multiplies by this value.
  out->pixel_aspect = pic.pixel_aspect > 0 ? pic.pixel_aspect : 1;
  out->rgb.resize (size_t (pic.width) * pic.height * 3);
  // The decoder's rows lie `stride` bytes apart, which may exceed 3 * width, so each row is copied
  // by itself.
  for (unsigned y = 0; y < pic.height; y++)
    memcpy (&out->rgb[size_t (y) * pic.width * 3], pic.rgb + y * pic.stride,
            size_t (pic.width) * 3);
  vcd_av_picture_free (&pic);
  return out->width > 0 && out->height > 0;
}

double display_aspect (const Picture &pic)
{
  if (pic.width == 0 || pic.height == 0)
    return 4.0 / 3.0;
  /* nearer to 16:9 than to 4:3 */
  const double stored = pic.width * pic.pixel_aspect / pic.height;
  // 1.55 is about midway between 1.33 and 1.78. With square pixels 352x240 gives 1.47 and becomes
  // 4:3; with a pixel aspect of 1.25 it gives 1.83 and becomes 16:9.
  return stored > 1.55 ? 16.0 / 9.0 : 4.0 / 3.0;
}

namespace {

struct Surface {
  cairo_surface_t *s;
  explicit Surface (cairo_surface_t *surface) : s (surface) {}
  ~Surface () { cairo_surface_destroy (s); }
};

struct Context {
  cairo_t *c;
  explicit Context (cairo_surface_t *s) : c (cairo_create (s)) {}
  ~Context () { cairo_destroy (c); }
};

void draw_areas (cairo_t *c, const std::vector<Area> &areas, double w, double h)
{
  // Sizes grow with the picture but have a floor: at 320 wide, 1.3 is raised to 2; at 960 the line
  // is 4.
  const double line = std::max (2.0, w / 240);
  cairo_select_font_face (c, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size (c, std::max (11.0, h / 18));
  for (const Area &a : areas)
    {
      // 255 is the far edge: at w = 320, x = 128 lands at 160.6.
      const double x1 = a.x1 * w / 255, y1 = a.y1 * h / 255;
      const double x2 = a.x2 * w / 255, y2 = a.y2 * h / 255;
      /* A dark edge under a bright one: visible on any picture. */
      cairo_set_line_width (c, line + 2);
      cairo_set_source_rgb (c, 0, 0, 0);
      cairo_rectangle (c, x1, y1, x2 - x1, y2 - y1);
      cairo_stroke (c);
      cairo_set_line_width (c, line);
      cairo_set_source_rgb (c, 1, 0.85, 0);
      cairo_rectangle (c, x1, y1, x2 - x1, y2 - y1);
      cairo_stroke (c);
      const std::string text = std::to_string (a.number);
      cairo_text_extents_t ext;
      cairo_text_extents (c, text.c_str (), &ext);
      const double pad = 3;
      cairo_set_source_rgb (c, 1, 0.85, 0);
      cairo_rectangle (c, x1, y1, ext.x_advance + 2 * pad, ext.height + 2 * pad);
      cairo_fill (c);
      cairo_set_source_rgb (c, 0, 0, 0);
      // Cairo places text by its baseline origin; taking off the bearings puts the ink itself
      // `pad` inside the box.
      cairo_move_to (c, x1 + pad - ext.x_bearing, y1 + pad - ext.y_bearing);
      cairo_show_text (c, text.c_str ());
    }
}

} // namespace

bool write_png (const Picture &pic, unsigned width, const std::vector<Area> &areas,
                const std::string &path, unsigned *shown_height)
{
  // The copy below reads 3 * width * height bytes, so a shorter vector is refused.
  if (pic.width == 0 || pic.height == 0 || pic.rgb.size () < size_t (pic.width) * pic.height * 3)
    return false;
  Surface frame (
    cairo_image_surface_create (CAIRO_FORMAT_RGB24, int (pic.width), int (pic.height)));
  if (cairo_surface_status (frame.s) != CAIRO_STATUS_SUCCESS)
    return false;
  // Cairo needs a flush before its pixels are touched directly and mark_dirty afterwards, or it
  // may draw from stale contents.
  cairo_surface_flush (frame.s);
  unsigned char *data = cairo_image_surface_get_data (frame.s);
  const int stride = cairo_image_surface_get_stride (frame.s);
  for (unsigned y = 0; y < pic.height; y++)
    {
      auto *row = reinterpret_cast<uint32_t *> (data + size_t (y) * stride);
      const uint8_t *src = &pic.rgb[size_t (y) * pic.width * 3];
      // RGB24 holds a pixel in a native 32-bit word with red in bits 16 to 23: R 1, G 2, B 3
      // becomes 0xFF010203.
      for (unsigned x = 0; x < pic.width; x++, src += 3)
        row[x] = 0xFF000000u | uint32_t (src[0]) << 16 | uint32_t (src[1]) << 8 | src[2];
    }
  cairo_surface_mark_dirty (frame.s);

  // 320 wide gives 240 rows at 4:3 and 180 at 16:9; at least one row is kept.
  const unsigned height = std::max (1u, unsigned (std::lround (width / display_aspect (pic))));
  Surface shown (cairo_image_surface_create (CAIRO_FORMAT_RGB24, int (width), int (height)));
  if (cairo_surface_status (shown.s) != CAIRO_STATUS_SUCCESS)
    return false;
  {
    Context c (shown.s);
    cairo_scale (c.c, double (width) / pic.width, double (height) / pic.height);
    cairo_set_source_surface (c.c, frame.s, 0, 0);
    cairo_pattern_set_filter (cairo_get_source (c.c), CAIRO_FILTER_GOOD);
    cairo_paint (c.c);
    // Back to output pixels, so that outlines and numbers are not stretched with the picture.
    cairo_identity_matrix (c.c);
    draw_areas (c.c, areas, width, height);
  }
  if (shown_height)
    *shown_height = height;
  return cairo_surface_write_to_png (shown.s, path.c_str ()) == CAIRO_STATUS_SUCCESS;
}

} // namespace marlo
