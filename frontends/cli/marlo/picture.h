/* Decoded pictures for the HTML report: a frame of the MPEG stream on a
   range of sectors, drawn at its display aspect, with selection areas
   outlined and numbered, written as PNG with Cairo. */
#ifndef STRAND_MARLO_PICTURE_H
#define STRAND_MARLO_PICTURE_H

#include <cstdint>
#include <string>
#include <vector>

#include <cdio/cdio.h>

namespace marlo {

struct Picture {
  unsigned width = 0, height = 0; /* pixels as stored */
  double pixel_aspect = 1;
  std::vector<uint8_t> rgb; /* packed R G B, rows of 3 * width bytes */
};

/* Width over height as a player shows the picture: Video CD pictures go
   to a 4:3 screen whatever their stored size (352x240, 480x576, 704x480),
   unless the stream says 16:9. */
double display_aspect (const Picture &pic);

/* The first frame shown in `count' sectors from `lsn' (at most
   `max_sectors' are read); false when none decodes or no decoder is built
   in. */
bool decode_picture (CdIo_t *cdio, int32_t lsn, unsigned count, unsigned max_sectors, Picture *out);

struct Area {
  unsigned number;    /* the selection number shown */
  int x1, y1, x2, y2; /* 0-255 across the picture */
};

/* Writes `pic' as PNG at `width' display pixels (its height from the
   display aspect), with `areas' outlined; false on a write error. */
bool write_png (const Picture &pic, unsigned width, const std::vector<Area> &areas,
                const std::string &path, unsigned *shown_height);

} // namespace marlo

#endif
