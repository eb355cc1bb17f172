/* Builders for synthetic MPEG program-stream packs, shared by the MPEG
   suites (header only: every suite is its own executable). */
#ifndef STRAND_TEST_MPEG_PACKS_H
#define STRAND_TEST_MPEG_PACKS_H

#include <stdint.h>

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

namespace mpegfx {

using Bytes = std::vector<uint8_t>;

// The size that sector() fills a pack up to unless told otherwise.
constexpr unsigned SECTOR = 2324;
// The PES builders test for pts >= 0, so a time of 0.0 is a real time stamp and any negative value
// means none.
constexpr double NO_PTS = -1.0;

// Packs fields of any width into bytes, highest bit first. The header builders below list their
// fields in stream order and rely on the widths adding up to whole bytes; a last byte that is not
// filled keeps zeros in its low bits.
class BitWriter {
public:
  void put (uint64_t value, unsigned bits)
  {
    // Only the low `bits' bits of value are taken, which is why callers can pass ts >> 15 for a
    // 15-bit field without masking it.
    for (unsigned i = bits; i-- > 0;)
      {
        // Starts a zero byte at each byte boundary, so only the one bits need setting: put (5, 3)
        // on an empty writer gives 0xA0.
        if (nbits_ % 8 == 0)
          bytes_.push_back (0);
        if ((value >> i) & 1)
          bytes_.back () |= 0x80 >> (nbits_ % 8);
        nbits_++;
      }
  }
  const Bytes &bytes () const { return bytes_; }

private:
  Bytes bytes_;
  // Bits written so far; modulo 8 it gives the position inside the last byte.
  unsigned nbits_ = 0;
};

inline Bytes cat (std::initializer_list<Bytes> parts)
{
  Bytes out;
  for (const Bytes &p : parts)
    out.insert (out.end (), p.begin (), p.end ());
  return out;
}

inline Bytes start_code (uint8_t code) { return { 0x00, 0x00, 0x01, code }; }

// Converts to the 90 kHz clock, rounded to the nearest tick: 0.48 s gives 43200.
inline uint64_t ticks (double seconds) { return (uint64_t) std::llround (seconds * 90000.0); }

/* The 5-byte PTS/DTS field with its 4-bit prefix. */
inline Bytes timestamp_field (unsigned prefix, uint64_t ts)
{
  // The 33-bit time is split 3, 15 and 15, with a marker bit after each part. With the prefix that
  // makes 40 bits; prefix 2 and time 0 give 21 00 01 00 01.
  BitWriter w;
  w.put (prefix, 4);
  w.put (ts >> 30, 3);
  w.put (1, 1);
  w.put (ts >> 15, 15);
  w.put (1, 1);
  w.put (ts, 15);
  w.put (1, 1);
  return w.bytes ();
}

// The fields add up to 96 bits, a 12-byte header. The clock is split like a time stamp, behind the
// prefix 0010.
inline Bytes pack_header_v1 (uint64_t scr = 0, unsigned muxrate = 3528)
{
  BitWriter w;
  w.put (0x000001BA, 32);
  w.put (0x2, 4);
  w.put (scr >> 30, 3);
  w.put (1, 1);
  w.put (scr >> 15, 15);
  w.put (1, 1);
  w.put (scr, 15);
  w.put (1, 1);
  w.put (1, 1);
  w.put (muxrate, 22);
  w.put (1, 1);
  return w.bytes ();
}

// Takes 14 bytes plus the stuffing. The prefix is 01, and the clock has a 9-bit extension.
inline Bytes pack_header_v2 (uint64_t base = 0, unsigned ext = 0, unsigned muxrate = 6972,
                             unsigned stuffing = 0)
{
  BitWriter w;
  w.put (0x000001BA, 32);
  w.put (0x1, 2);
  w.put (base >> 30, 3);
  w.put (1, 1);
  w.put (base >> 15, 15);
  w.put (1, 1);
  w.put (base, 15);
  w.put (1, 1);
  w.put (ext, 9);
  w.put (1, 1);
  w.put (muxrate, 22);
  w.put (3, 2);
  w.put (0x1F, 5);
  w.put (stuffing, 3);
  Bytes out = w.bytes ();
  // The count was written in three bits, so it agrees with the bytes added here only up to 7.
  out.insert (out.end (), stuffing, 0xFF);
  return out;
}

/* A packet with a 16-bit length in front of `data'. */
inline Bytes packet (uint8_t streamid, const Bytes &data)
{
  Bytes out = start_code (streamid);
  // High byte first. The length covers data alone, not the six bytes of start code and length, and
  // must fit in 16 bits.
  out.push_back ((uint8_t) (data.size () >> 8));
  out.push_back ((uint8_t) data.size ());
  out.insert (out.end (), data.begin (), data.end ());
  return out;
}

/* ISO 11172 PES header: a PTS or the 0x0F byte. */
inline Bytes pes_v1 (uint8_t streamid, const Bytes &payload, double pts = NO_PTS)
{
  Bytes hdr = pts >= 0 ? timestamp_field (0x2, ticks (pts)) : Bytes { 0x0F };
  return packet (streamid, cat ({ hdr, payload }));
}

/* ISO 13818 PES header, PTS only or nothing. */
inline Bytes pes_v2 (uint8_t streamid, const Bytes &payload, double pts = NO_PTS)
{
  // The second byte flags a PTS and the third gives the length of the optional part, 5 or 0.
  Bytes hdr = { 0x81, (uint8_t) (pts >= 0 ? 0x80 : 0x00), (uint8_t) (pts >= 0 ? 5 : 0) };
  if (pts >= 0)
    hdr = cat ({ hdr, timestamp_field (0x2, ticks (pts)) });
  return packet (streamid, cat ({ hdr, payload }));
}

// total includes the six header bytes and must be at least 6, since the subtraction is unsigned. A
// total of 100 carries 94 bytes of 0xFF.
inline Bytes padding_packet (unsigned total)
{
  return packet (0xBE, Bytes (total - 6, 0xFF));
}

// Six fixed bytes, then three for each stream id: two ids make 12 bytes of data, 18 with the
// packet header.
inline Bytes system_header (std::initializer_list<uint8_t> ids)
{
  BitWriter w;
  w.put (1, 1);
  w.put (3528, 22);
  w.put (1, 1);
  w.put (1, 6);
  w.put (0, 1);
  w.put (1, 1);
  w.put (1, 1);
  w.put (1, 1);
  w.put (1, 1);
  w.put (1, 5);
  w.put (0, 1);
  w.put (0x7F, 7);
  for (uint8_t id : ids)
    {
      w.put (id, 8);
      w.put (3, 2);
      w.put (1, 1);
      w.put (46, 13);
    }
  return packet (0xBB, w.bytes ());
}

/* Fills a pack up to a whole sector with a padding packet (zeros when less
   than a packet header's worth is left). */
inline Bytes sector (Bytes pack, unsigned size = SECTOR)
{
  // The pack must not be longer than size, as the difference is unsigned. A 2320-byte pack leaves
  // 4 bytes, too few for a packet header, and gets zeros.
  const unsigned left = size - (unsigned) pack.size ();
  if (left >= 6)
    return cat ({ pack, padding_packet (left) });
  pack.resize (size, 0);
  return pack;
}

// Gives 12 bytes, start code included. Values wider than their field lose their high bits.
inline Bytes seq_header (unsigned hsize = 352, unsigned vsize = 240, unsigned aspect = 1,
                         unsigned frc = 4, unsigned bitrate = 2875, unsigned vbv = 20,
                         bool constrained = true)
{
  BitWriter w;
  w.put (0x000001B3, 32);
  w.put (hsize, 12);
  w.put (vsize, 12);
  w.put (aspect, 4);
  w.put (frc, 4);
  w.put (bitrate, 18);
  w.put (1, 1);
  w.put (vbv, 10);
  w.put (constrained, 1);
  w.put (0, 2);
  return w.bytes ();
}

// Gives 8 bytes; the marker bit sits between minutes and seconds.
inline Bytes gop_header (unsigned h = 0, unsigned m = 0, unsigned s = 0, unsigned pictures = 0)
{
  BitWriter w;
  w.put (0x000001B8, 32);
  w.put (0, 1);
  w.put (h, 5);
  w.put (m, 6);
  w.put (1, 1);
  w.put (s, 6);
  w.put (pictures, 6);
  w.put (1, 1);
  w.put (0, 1);
  w.put (0, 5);
  return w.bytes ();
}

inline Bytes picture_header (unsigned type, unsigned temporal_ref = 0)
{
  BitWriter w;
  w.put (0x00000100, 32);
  w.put (temporal_ref, 10);
  w.put (type, 3);
  w.put (0xFFFF, 16);
  w.put (0, 3);
  return w.bytes ();
}

/* Some slice-like bytes without start codes. */
inline Bytes picture_data (unsigned n = 40) { return Bytes (n, 0x55); }

using Field = std::vector<uint8_t>;

// A first byte of 0xFF marks a field without an offset.
inline const Field NONE_FIELD = { 0xFF, 0xFF, 0xFF };

/* The user data start code with one scan-information group. */
inline Bytes scan_user_data (const Field &prev, const Field &next, const Field &back,
                             const Field &forw, uint8_t len = 14)
{
  Bytes out = start_code (0xB2);
  out.push_back (0x10);
  // The default 14 counts the tag, this byte and four fields of three bytes. Another len changes
  // only this byte, not the data that follows.
  out.push_back (len);
  for (const Field *f : { &prev, &next, &back, &forw })
    out.insert (out.end (), f->begin (), f->end ());
  return out;
}

// Gives the 4 bytes of one frame header and no frame data; the defaults yield FF FD B0 04.
inline Bytes audio_header (unsigned layer_code = 2, unsigned bitrate_idx = 11,
                           unsigned sampling = 0, unsigned mode = 0, unsigned id = 1)
{
  BitWriter w;
  w.put (0xFFF, 12);
  w.put (id, 1);
  w.put (layer_code, 2);
  w.put (1, 1);
  w.put (bitrate_idx, 4);
  w.put (sampling, 2);
  w.put (0, 1);
  w.put (0, 1);
  w.put (mode, 2);
  w.put (0, 2);
  w.put (0, 1);
  w.put (1, 1);
  w.put (0, 2);
  return w.bytes ();
}

/* A video payload that starts an access point: sequence header, GOP header
   and I picture, then picture data. */
inline Bytes iframe_payload () { return cat ({ seq_header (), gop_header (), picture_header (1), picture_data () }); }

// Opens with the picture header, without a sequence or GOP header, so it does not start an access
// point like iframe_payload().
inline Bytes pframe_payload () { return cat ({ picture_header (2), picture_data () }); }

// Binary mode keeps the bytes unchanged, and an existing file is replaced.
inline void write_file (const std::string &path, const Bytes &data)
{
  FILE *f = std::fopen (path.c_str (), "wb");
  if (f)
    {
      std::fwrite (data.data (), 1, data.size (), f);
      std::fclose (f);
    }
}

} // namespace mpegfx

#endif
