/* Byte-by-byte builders of MPEG-1/MPEG-2 packs for the whole-scenario
   checks of the MPEG suites. */
#ifndef STRAND_TEST_SCENARIO_PACKS_H
#define STRAND_TEST_SCENARIO_PACKS_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include <cdio/ds.h>

#include "mpeg.h"

namespace scenario {


using Bytes = std::vector<uint8_t>;
constexpr unsigned kSector = 2324;

/* MSB-first bit writer for header fields. */
class Bits {
public:
  Bits &put (uint64_t value, unsigned n)
  {
    while (n-- > 0)
      {
        if (nbits_ % 8 == 0)
          out_.push_back (0);
        if ((value >> n) & 1)
          out_.back () |= 0x80 >> (nbits_ % 8);
        nbits_++;
      }
    return *this;
  }
  Bytes bytes () const { return out_; }

private:
  Bytes out_;
  unsigned nbits_ = 0;
};

Bytes join (std::initializer_list<Bytes> parts)
{
  Bytes out;
  for (const Bytes &p : parts)
    out.insert (out.end (), p.begin (), p.end ());
  return out;
}

Bytes start_code (uint8_t code) { return Bytes{0x00, 0x00, 0x01, code}; }

Bytes mpeg1_pack_header (uint64_t scr, unsigned mux)
{
  return Bits ().put (0x1BA, 32).put (2, 4).put (scr >> 30, 3).put (1, 1)
    .put ((scr >> 15) & 0x7fff, 15).put (1, 1).put (scr & 0x7fff, 15).put (1, 1)
    .put (1, 1).put (mux, 22).put (1, 1).bytes ();
}

Bytes mpeg2_pack_header (uint64_t base, unsigned ext, unsigned mux, unsigned stuffing = 0)
{
  Bytes b = Bits ().put (0x1BA, 32).put (1, 2).put (base >> 30, 3).put (1, 1)
    .put ((base >> 15) & 0x7fff, 15).put (1, 1).put (base & 0x7fff, 15).put (1, 1)
    .put (ext, 9).put (1, 1).put (mux, 22).put (3, 2).put (0x1f, 5).put (stuffing, 3)
    .bytes ();
  b.insert (b.end (), stuffing, 0xff);
  return b;
}

/* 5-byte time stamp field with its 4-bit prefix. */
Bytes ts_field (unsigned prefix, uint64_t ts)
{
  return Bits ().put (prefix, 4).put (ts >> 30, 3).put (1, 1).put ((ts >> 15) & 0x7fff, 15)
    .put (1, 1).put (ts & 0x7fff, 15).put (1, 1).bytes ();
}

/* MPEG-1 PES header: optional stuffing and STD field, then PTS, PTS+DTS or 0x0F. */
Bytes pes1_header (long pts, long dts = -1, unsigned stuffing = 0, bool std_field = false)
{
  Bytes h (stuffing, 0xff);
  if (std_field)
    h = join ({h, Bytes{0x60, 0x2e}});
  if (pts < 0)
    return join ({h, Bytes{0x0f}});
  if (dts < 0)
    return join ({h, ts_field (2, pts)});
  return join ({h, ts_field (3, pts), ts_field (1, dts)});
}

/* MPEG-2 PES header with PTS only or nothing. */
Bytes pes2_header (long pts)
{
  if (pts < 0)
    return Bytes{0x81, 0x00, 0x00};
  return join ({Bytes{0x81, 0x80, 0x05}, ts_field (2, pts)});
}

Bytes pes (uint8_t id, const Bytes &header, const Bytes &payload)
{
  const size_t len = header.size () + payload.size ();
  return join ({start_code (id), Bytes{uint8_t (len >> 8), uint8_t (len)}, header, payload});
}

/* A padding stream packet of `total' bytes, start code included. */
Bytes padding_packet (size_t total)
{
  return pes (0xBE, Bytes{}, Bytes (total - 6, 0xff));
}

/* Completes a pack with a padding packet to exactly `size' bytes. */
Bytes fill (Bytes pack, size_t size = kSector)
{
  if (pack.size () < size)
    pack = join ({pack, padding_packet (size - pack.size ())});
  return pack;
}

Bytes system_header (std::initializer_list<uint8_t> ids)
{
  Bits b;
  b.put (1, 1).put (3528, 22).put (1, 1).put (1, 6).put (0, 1).put (1, 1).put (1, 1)
    .put (1, 1).put (1, 1).put (1, 5).put (0xff, 8);
  for (uint8_t id : ids)
    b.put (id, 8).put (3, 2).put (1, 1).put (46, 13);
  return pes (0xBB, Bytes{}, b.bytes ());
}

Bytes sequence_header (unsigned h, unsigned v, unsigned aspect, unsigned rate,
                       unsigned bitrate, unsigned vbv, bool constrained)
{
  return join ({start_code (0xB3),
               Bits ().put (h, 12).put (v, 12).put (aspect, 4).put (rate, 4)
                 .put (bitrate, 18).put (1, 1).put (vbv, 10).put (constrained, 1)
                 .put (0, 2).bytes ()});
}

Bytes gop_header (unsigned hours, unsigned minutes, unsigned seconds, unsigned pictures)
{
  return join ({start_code (0xB8),
               Bits ().put (0, 1).put (hours, 5).put (minutes, 6).put (1, 1)
                 .put (seconds, 6).put (pictures, 6).put (1, 1).put (0, 1).put (0, 5)
                 .bytes ()});
}

Bytes picture_header (unsigned type)
{
  return join ({start_code (0x00),
               Bits ().put (0, 10).put (type, 3).put (0xffff, 16).put (0, 3).bytes ()});
}

/* User data holding one scan-information group with the 12 given field bytes. */
Bytes scan_user_data (const Bytes &fields)
{
  return join ({start_code (0xB2), Bytes{0x10, 14}, fields});
}

const Bytes kFiller{0xaa, 0x55, 0xaa, 0x55, 0xaa, 0x55, 0xaa, 0x55};

std::vector<std::string> warnings (const LogCapture &log)
{
  return log.at (VCD_LOG_WARN);
}

std::vector<std::pair<uint32_t, double>> aps_of (const vcd_mpeg_video_header &h)
{
  std::vector<std::pair<uint32_t, double>> out;
  if (h.aps_list == NULL)
    return out;
  for (CdioListNode_t *n = _cdio_list_begin (h.aps_list); n != NULL;
       n = _cdio_list_node_next (n))
    {
      auto *e = static_cast<vcd_aps_entry *> (_cdio_list_node_data (n));
      out.emplace_back (e->packet_no, e->timestamp);
    }
  return out;

} // namespace scenario

#endif
