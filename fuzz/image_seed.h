/* The input of fuzz_image: a whole BIN/CUE image in a small form.

     u16 LE   length L of the cue sheet text
     L bytes  the cue sheet; "$BIN" stands for the BIN file's name
     u32 LE   sectors of the BIN (the target caps them)
     records  u32 LE sector, u16 LE length (at most 2352), a fill byte,
              then that many bytes of the raw sector from its start; the
              rest of the sector holds the fill byte, sectors without a
              record are zero

   Records come in the order the reader needs them (track 1 first), so
   that mutations of an input's first bytes reach the control files. */
#ifndef STRAND_FUZZ_IMAGE_SEED_H
#define STRAND_FUZZ_IMAGE_SEED_H

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace image_seed {

constexpr size_t RAW_SECTOR = 2352;
/* Sectors kept at each end of a track: where the margins lie. */
constexpr uint32_t TRACK_WINDOW = 160;

inline void put16 (std::vector<uint8_t> &out, unsigned v)
{
  out.push_back (uint8_t (v));
  out.push_back (uint8_t (v >> 8));
}

inline void put32 (std::vector<uint8_t> &out, uint32_t v)
{
  put16 (out, v & 0xFFFF);
  put16 (out, v >> 16);
}

/* The seed of a BIN image and its cue sheet (with "$BIN" for the BIN's
   name).  Track 1 (sectors below `track1') is kept where it is not empty:
   Form 1 sectors whole (less a tail of one repeated byte), Form 2 ones
   (sub-mode bit 5) by their header and sub-header; of the MPEG tracks
   (first and last sector of each) the headers and sub-headers of
   TRACK_WINDOW sectors at either end. */
inline std::vector<uint8_t> encode (const std::string &cue, const std::vector<uint8_t> &bin,
                                    uint32_t track1,
                                    const std::vector<std::pair<uint32_t, uint32_t>> &tracks)
{
  std::vector<uint8_t> out;
  put16 (out, unsigned (cue.size ()));
  out.insert (out.end (), cue.begin (), cue.end ());
  const uint32_t sectors = uint32_t (bin.size () / RAW_SECTOR);
  put32 (out, sectors);
  auto wanted = [&] (uint32_t s) {
    if (s < track1)
      return true;
    for (const auto &t : tracks)
      if ((s >= t.first && s < t.first + TRACK_WINDOW)
          || (s <= t.second && s + TRACK_WINDOW > t.second))
        return true;
    return false;
  };
  for (uint32_t s = 0; s < sectors; s++)
    {
      if (!wanted (s))
        continue;
      const uint8_t *p = bin.data () + size_t (s) * RAW_SECTOR;
      size_t len = s < track1 && !(p[18] & 0x20) ? RAW_SECTOR : 24;
      const uint8_t fill = len == RAW_SECTOR ? p[24 + 2047] : 0;
      if (len == RAW_SECTOR)
        {
          /* the user data's tail of one byte; EDC and parity are not kept */
          len = 24 + 2048;
          while (len > 24 && p[len - 1] == fill)
            len--;
        }
      if (len <= 24 && fill == 0 && s < track1 && !(p[18] & 0x20))
        continue; /* an empty Form 1 sector: zero is the default */
      put32 (out, s);
      put16 (out, unsigned (len));
      out.push_back (fill);
      out.insert (out.end (), p, p + len);
    }
  return out;
}

} // namespace image_seed

#endif
