/* Internal to libstrand (C++ only, not installed): a bounded byte writer for every encoder. */
/* The writer knows where its buffer ends: a write that would pass the end
   writes nothing and sets a flag that the encoder checks once, at its end,
   together with the length its size function promised:

     ByteWriter w (buf, get_search_dat_bytes (obj));   // or ByteWriter::Sector
     w.bytes (vcdfmt::SIG_SEARCHSV, 8);
     w.u8 (1).u8 (0).be16 (points).u8 (1);            // sequential
     w.be16_at (vcdfmt::search::SCAN_POINTS, points); // positioned, cursor stays
     w.seek (offset);                                 // move the cursor
     ...
     vcd_assert_text (w.ends_at (expected_length),
                      "SEARCH.DAT written == get_search_dat_bytes (obj)");

   `ends_at' is false when the writer refused a write past its buffer or when
   the furthest byte written (or sought to) differs from the promised length;
   positioned writes count towards that furthest byte too.  The ISO 9660
   forms (little-endian and both-endian 16/32, ISO 9660 7.2.1-7.3.3) are here
   for the directory records. */
#ifndef STRAND_BYTE_WRITER_H
#define STRAND_BYTE_WRITER_H

#ifndef __cplusplus
#error "byte_writer.h is C++ only"
#endif

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "logging.h"

class ByteWriter {
public:
  ByteWriter (void *buf, size_t size) : buf_ (static_cast<uint8_t *> (buf)), size_ (size) {}

  ByteWriter (const ByteWriter &) = delete;
  ByteWriter &operator= (const ByteWriter &) = delete;

  /* sequential writes at the cursor */
  ByteWriter &bytes (const void *data, size_t len) { return at_cursor (data, len); }
  ByteWriter &fill (uint8_t value, size_t len)
  {
    if (!room (pos_, len))
      return *this;
    memset (buf_ + pos_, value, len);
    advance (len);
    return *this;
  }
  ByteWriter &u8 (unsigned v)
  {
    const uint8_t b[1] = { uint8_t (v) };
    return at_cursor (b, 1);
  }
  ByteWriter &be16 (unsigned v)
  {
    auto b = be16_bytes (v);
    return at_cursor (b.data (), 2);
  }
  ByteWriter &be32 (uint32_t v)
  {
    auto b = be32_bytes (v);
    return at_cursor (b.data (), 4);
  }
  ByteWriter &le16 (unsigned v)
  {
    auto b = le16_bytes (v);
    return at_cursor (b.data (), 2);
  }
  ByteWriter &le32 (uint32_t v)
  {
    auto b = le32_bytes (v);
    return at_cursor (b.data (), 4);
  }
  /* ISO 9660 7.2.3 / 7.3.3: little-endian, then big-endian. */
  ByteWriter &both16 (unsigned v) { return le16 (v).be16 (v); }
  ByteWriter &both32 (uint32_t v) { return le32 (v).be32 (v); }

  /* positioned writes; the cursor stays */
  ByteWriter &bytes_at (size_t offset, const void *data, size_t len)
  {
    if (room (offset, len))
      {
        memcpy (buf_ + offset, data, len);
        reach (offset + len);
      }
    return *this;
  }
  ByteWriter &u8_at (size_t offset, unsigned v)
  {
    const uint8_t b[1] = { uint8_t (v) };
    return bytes_at (offset, b, 1);
  }
  ByteWriter &be16_at (size_t offset, unsigned v)
  {
    auto b = be16_bytes (v);
    return bytes_at (offset, b.data (), 2);
  }
  ByteWriter &be32_at (size_t offset, uint32_t v)
  {
    auto b = be32_bytes (v);
    return bytes_at (offset, b.data (), 4);
  }
  ByteWriter &le16_at (size_t offset, unsigned v)
  {
    auto b = le16_bytes (v);
    return bytes_at (offset, b.data (), 2);
  }
  ByteWriter &le32_at (size_t offset, uint32_t v)
  {
    auto b = le32_bytes (v);
    return bytes_at (offset, b.data (), 4);
  }
  ByteWriter &both16_at (size_t offset, unsigned v)
  {
    return le16_at (offset, v).be16_at (offset + 2, v);
  }
  ByteWriter &both32_at (size_t offset, uint32_t v)
  {
    return le32_at (offset, v).be32_at (offset + 4, v);
  }
  /* ORs bits into a byte already in the buffer. */
  ByteWriter &or8_at (size_t offset, unsigned v)
  {
    if (room (offset, 1))
      {
        buf_[offset] |= uint8_t (v);
        reach (offset + 1);
      }
    return *this;
  }

  /* Moves the cursor; a position past the end is an overrun. */
  ByteWriter &seek (size_t offset)
  {
    if (offset > size_)
      overrun_ = true;
    else
      {
        pos_ = offset;
        reach (offset);
      }
    return *this;
  }

  size_t pos () const { return pos_; }
  size_t size () const { return size_; }
  /* One past the furthest byte written or sought. */
  size_t length () const { return end_; }
  bool overrun () const { return overrun_; }
  uint8_t *data () { return buf_; }

  /* True when nothing overran and the furthest byte is the promised end. */
  bool ends_at (size_t expected) const { return !overrun_ && end_ == expected; }
  /* The same for files whose zero tail is left unwritten (one-sector files). */
  bool ends_within (size_t expected) const { return !overrun_ && end_ <= expected; }

  /* A zero-filled 2048-byte block: the control files of one sector are
     composed in one and copied out whole. */
  class Sector;

private:
  bool room (size_t offset, size_t len)
  {
    if (offset <= size_ && len <= size_ - offset)
      return true;
    overrun_ = true;
    return false;
  }
  ByteWriter &at_cursor (const void *data, size_t len)
  {
    if (room (pos_, len))
      {
        memcpy (buf_ + pos_, data, len);
        advance (len);
      }
    return *this;
  }
  void advance (size_t len)
  {
    pos_ += len;
    reach (pos_);
  }
  void reach (size_t end)
  {
    if (end > end_)
      end_ = end;
  }
  static std::array<uint8_t, 2> be16_bytes (unsigned v)
  {
    return { uint8_t ((v >> 8) & 0xFF), uint8_t (v & 0xFF) };
  }
  static std::array<uint8_t, 4> be32_bytes (uint32_t v)
  {
    return { uint8_t (v >> 24), uint8_t ((v >> 16) & 0xFF), uint8_t ((v >> 8) & 0xFF),
             uint8_t (v & 0xFF) };
  }
  static std::array<uint8_t, 2> le16_bytes (unsigned v)
  {
    return { uint8_t (v & 0xFF), uint8_t ((v >> 8) & 0xFF) };
  }
  static std::array<uint8_t, 4> le32_bytes (uint32_t v)
  {
    return { uint8_t (v & 0xFF), uint8_t ((v >> 8) & 0xFF), uint8_t ((v >> 16) & 0xFF),
             uint8_t (v >> 24) };
  }

  uint8_t *buf_;
  size_t size_;
  size_t pos_ = 0;
  size_t end_ = 0;
  bool overrun_ = false;
};

/* The block comes first, so it exists (zero-filled) before the writer. */
struct ZeroBlock2048 {
  std::array<uint8_t, 2048> block_ {};
};

class ByteWriter::Sector : private ZeroBlock2048, public ByteWriter {
public:
  static constexpr size_t BYTES = 2048;
  Sector () : ByteWriter (block_.data (), BYTES) {}
  void copy_to (void *buf) const { memcpy (buf, block_.data (), BYTES); }
};

#endif
