/* The input of fuzz_image: a whole BIN/CUE image in a small form.

     u16 LE   length L of the cue sheet text
     L bytes  the cue sheet; "$BIN" stands for the BIN file's name
     u32 LE   sectors of the BIN (the target caps them)
     records  u32 LE sector, u16 LE length (at most 2352), a fill byte,
              then that many bytes of the raw sector from its start; the
              rest of the sector holds the fill byte, sectors without a
              record are zero.  A Mode 2 Form 1 sector gets its EDC and
              parity computed, unless bit 15 of its length (DAMAGED) says
              it is damaged: then it keeps what the record and the fill
              byte give

   Records come in the order the reader needs them (track 1 first), so
   that mutations of an input's first bytes reach the control files.

   An NRG image (Nero's DAO or TAO layout) has the same form: its "cue
   sheet" is "NER5", eight bytes XORed onto the chunk list's offset in the
   footer (zero: the true offset) and the chunk list itself (CUEX, DAOX,
   SINF or ETN2, SINF, then END!); its sectors are the NRG's blocks of
   NRG_BLOCK bytes (a raw sector less sync and header), numbered from the
   start of the file.  The target writes the blocks, the chunk list after
   them and the footer. */
#ifndef STRAND_FUZZ_IMAGE_SEED_H
#define STRAND_FUZZ_IMAGE_SEED_H

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "sector.h"

namespace image_seed {

constexpr size_t RAW_SECTOR = 2352;
/* Bit 15 of a record's length: the sector keeps its codes as given. */
constexpr unsigned DAMAGED = 0x8000;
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

struct Track {
  uint32_t index0, index1, end; /* pregap start, start, one past the last sector */
};

/* Kept of a sector at `lsn' (data track below `track1', `tracks' the MPEG
   tracks' first and last sectors): all of track 1, TRACK_WINDOW sectors at
   either end of the MPEG tracks. */
inline bool wanted (uint32_t lsn, uint32_t track1,
                    const std::vector<std::pair<uint32_t, uint32_t>> &tracks)
{
  if (lsn < track1)
    return true;
  for (const auto &t : tracks)
    if ((lsn >= t.first && lsn < t.first + TRACK_WINDOW)
        || (lsn <= t.second && lsn + TRACK_WINDOW > t.second))
      return true;
  return false;
}

/* The record of one block (`head' bytes before the user data): Form 1
   sectors of track 1 whole (less a tail of one repeated byte), the others
   by their header and sub-header; false for an empty Form 1 sector (zero
   is the default). */
inline void put_record (std::vector<uint8_t> &out, uint32_t at, const uint8_t *p, size_t head,
                        bool data_track)
{
  const bool form2 = p[head - 6] & 0x20;
  size_t len = data_track && !form2 ? head + 2048 : head;
  const uint8_t fill = len > head ? p[head + 2047] : 0;
  if (len > head)
    {
      /* the user data's tail of one byte; EDC and parity are not kept */
      while (len > head && p[len - 1] == fill)
        len--;
      if (len == head && fill == 0)
        return;
    }
  put32 (out, at);
  put16 (out, unsigned (len));
  out.push_back (fill);
  out.insert (out.end (), p, p + len);
}

/* The seed of a BIN image and its cue sheet (with "$BIN" for the BIN's
   name).  Track 1 (sectors below `track1') is kept where it is not empty,
   of the MPEG tracks (first and last sector of each) TRACK_WINDOW sectors
   at either end (see put_record).  The `damaged' sectors are left out:
   zero, as a copy program fills what it could not read. */
inline std::vector<uint8_t> encode (const std::string &cue, const std::vector<uint8_t> &bin,
                                    uint32_t track1,
                                    const std::vector<std::pair<uint32_t, uint32_t>> &tracks,
                                    const std::vector<uint32_t> &damaged = {})
{
  std::vector<uint8_t> out;
  put16 (out, unsigned (cue.size ()));
  out.insert (out.end (), cue.begin (), cue.end ());
  const uint32_t sectors = uint32_t (bin.size () / RAW_SECTOR);
  put32 (out, sectors);
  for (uint32_t s = 0; s < sectors; s++)
    if (wanted (s, track1, tracks)
        && std::find (damaged.begin (), damaged.end (), s) == damaged.end ())
      put_record (out, s, bin.data () + size_t (s) * RAW_SECTOR, 24, s < track1);
  return out;
}

/* Big-endian fields of NRG chunks. */
inline void put_be (std::vector<uint8_t> &out, uint64_t v, unsigned bytes)
{
  for (unsigned i = bytes; i-- > 0;)
    out.push_back (uint8_t (v >> (8 * i)));
}

inline void put_chunk (std::vector<uint8_t> &out, const char *id, const std::vector<uint8_t> &data)
{
  out.insert (out.end (), id, id + 4);
  put_be (out, data.size (), 4);
  out.insert (out.end (), data.begin (), data.end ());
}

constexpr size_t NRG_BLOCK = 2336;
constexpr uint32_t PREGAP = 150;

/* The seed of an NRG image of the BIN's sectors, `disc' its tracks (the
   data track first).  DAO: every sector from the disc's start (its
   150-sector pregap included), described by CUEX and DAOX; TAO: the
   tracks without their pregaps, described by ETN2. */
inline std::vector<uint8_t> encode_nrg (const std::vector<uint8_t> &bin,
                                        const std::vector<Track> &disc, bool dao)
{
  const uint32_t sectors = uint32_t (bin.size () / RAW_SECTOR);
  std::vector<std::pair<uint32_t, uint32_t>> mpeg;
  for (size_t t = 1; t < disc.size (); t++)
    mpeg.emplace_back (disc[t].index1, disc[t].end - 1);
  const uint32_t track1 = disc.size () > 1 ? disc[1].index0 : sectors;

  /* block of the file -> sector of the disc */
  std::vector<std::pair<uint32_t, uint32_t>> blocks;
  std::vector<uint8_t> chunks;
  if (dao)
    {
      for (uint32_t s = 0; s < sectors; s++)
        blocks.emplace_back (PREGAP + s, s);
      std::vector<uint8_t> cuex, daox;
      auto entry = [&] (unsigned track, unsigned index, int32_t lsn) {
        cuex.push_back (0x41); /* a data track */
        cuex.push_back (uint8_t (track));
        cuex.push_back (uint8_t (index));
        cuex.push_back (0);
        put_be (cuex, uint32_t (lsn), 4);
      };
      entry (0, 0, -int32_t (PREGAP));
      put_be (daox, 0, 4);              /* its size, below */
      daox.insert (daox.end (), 14, 0); /* no catalogue number */
      put_be (daox, 0x20, 2);           /* Mode 2 */
      daox.push_back (1);
      daox.push_back (uint8_t (disc.size ()));
      for (size_t t = 0; t < disc.size (); t++)
        {
          const unsigned n = unsigned (t + 1); /* BCD: fewer than ten tracks */
          entry (n, 0, t == 0 ? -int32_t (PREGAP) : int32_t (disc[t].index0));
          entry (n, 1, int32_t (disc[t].index1));
          daox.insert (daox.end (), 12, 0); /* no ISRC */
          put_be (daox, NRG_BLOCK, 2);
          for (uint8_t b : { 3, 0, 3, 0 }) /* Mode 2 */
            daox.push_back (b);
          const uint64_t index0 = t == 0 ? 0 : disc[t].index0 + PREGAP;
          put_be (daox, index0 * NRG_BLOCK, 8);
          put_be (daox, uint64_t (disc[t].index1 + PREGAP) * NRG_BLOCK, 8);
          put_be (daox, uint64_t (disc[t].end + PREGAP) * NRG_BLOCK, 8);
        }
      entry (0xAA, 1, int32_t (disc.back ().end));
      for (unsigned i = 0; i < 4; i++)
        daox[i] = uint8_t ((daox.size () + 8) >> (8 * (3 - i)));
      put_chunk (chunks, "CUEX", cuex);
      put_chunk (chunks, "DAOX", daox);
    }
  else
    {
      std::vector<uint8_t> etn2;
      for (const Track &t : disc)
        {
          const uint32_t start = uint32_t (blocks.size ());
          for (uint32_t s = t.index1; s < t.end && s < sectors; s++)
            blocks.emplace_back (uint32_t (blocks.size ()), s);
          put_be (etn2, uint64_t (start) * NRG_BLOCK, 8);
          put_be (etn2, uint64_t (t.end - t.index1) * NRG_BLOCK, 8);
          put_be (etn2, 3, 4); /* Mode 2, 2336 bytes */
          put_be (etn2, start, 4);
          put_be (etn2, 0, 8);
        }
      put_chunk (chunks, "ETN2", etn2);
    }
  put_chunk (chunks, "SINF", { 0, 0, 0, 1 });
  put_chunk (chunks, "END!", {});

  std::vector<uint8_t> out;
  put16 (out, unsigned (12 + chunks.size ()));
  out.insert (out.end (), { 'N', 'E', 'R', '5' });
  out.insert (out.end (), 8, 0);
  out.insert (out.end (), chunks.begin (), chunks.end ());
  put32 (out, blocks.empty () ? 0 : blocks.back ().first + 1);
  for (const auto &b : blocks)
    if (wanted (b.second, track1, mpeg))
      put_record (out, b.first, bin.data () + size_t (b.second) * RAW_SECTOR + 16, 8,
                  b.second < track1);
  return out;
}

inline unsigned le16 (const uint8_t *p) { return unsigned (p[0]) | unsigned (p[1]) << 8; }
inline uint32_t le32 (const uint8_t *p) { return le16 (p) | uint32_t (le16 (p + 2)) << 16; }

/* Writes the image an input describes: the cue sheet `cue_name' and the
   BIN `bin_name' (which the cue sheet names), or the NRG `nrg_name', of
   at most `max_sectors' sectors.  The name to open, or empty. */
inline std::string write_image (const uint8_t *data, size_t size, const std::string &cue_name,
                                const std::string &bin_name, const std::string &nrg_name,
                                uint32_t max_sectors)
{
  if (size < 2)
    return "";
  const size_t cue_len = std::min<size_t> (le16 (data), size - 2);
  std::string cue (reinterpret_cast<const char *> (data + 2), cue_len);
  const bool nrg = cue.size () >= 12 && cue.compare (0, 4, "NER5") == 0;
  const size_t block = nrg ? NRG_BLOCK : RAW_SECTOR;
  for (size_t at; !nrg && (at = cue.find ("$BIN")) != std::string::npos;)
    cue.replace (at, 4, bin_name);
  size_t pos = 2 + cue_len;
  uint32_t sectors = pos + 4 <= size ? le32 (data + pos) : 0;
  pos += 4;
  sectors = std::min (sectors, max_sectors);

  if (!nrg)
    {
      FILE *c = fopen (cue_name.c_str (), "wb");
      if (!c)
        return "";
      fwrite (cue.data (), 1, cue.size (), c);
      fclose (c);
    }
  const std::string &image = nrg ? nrg_name : bin_name;
  const int fd = open (image.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0)
    return "";
  const off_t end = off_t (sectors) * off_t (block);
  bool ok = ftruncate (fd, end) == 0;
  uint8_t raw[RAW_SECTOR];
  while (ok && pos + 7 <= size)
    {
      const uint32_t sector = le32 (data + pos);
      const bool damaged = le16 (data + pos + 4) & DAMAGED;
      const size_t len = std::min<size_t> (
        { le16 (data + pos + 4) & ~DAMAGED, block, size - pos - 7 });
      memset (raw, data[pos + 6], block);
      pos += 7;
      memcpy (raw, data + pos, len);
      /* Mode 2 Form 1 (CD-ROM XA sub-mode bit 5 clear): its codes */
      if (!nrg && !damaged && raw[15] == 2 && !(raw[18] & XA_SM_FORM2))
        do_encode_L2 (raw, VCD_SECTOR_MODE2_FORM1, sector + 150);
      if (sector < sectors)
        ok = pwrite (fd, raw, block, off_t (sector) * off_t (block)) == ssize_t (block);
      pos += len;
    }
  if (ok && nrg)
    {
      /* the chunk list after the blocks, then the footer with its offset */
      uint64_t offset = uint64_t (end);
      for (size_t i = 0; i < 8; i++)
        offset ^= uint64_t (uint8_t (cue[4 + i])) << (8 * (7 - i));
      std::string tail = cue.substr (12) + "NER5";
      for (int i = 7; i >= 0; i--)
        tail.push_back (char (offset >> (8 * i)));
      ok = pwrite (fd, tail.data (), tail.size (), end) == ssize_t (tail.size ());
    }
  close (fd);
  return ok ? image : "";
}

} // namespace image_seed

#endif
