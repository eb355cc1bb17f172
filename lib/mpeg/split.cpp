/* Cutting a program stream into parts at sequence headers, pack for pack;
   see split.h.  The scan reads the file once, a megabyte at a time, walks
   its packs as the scanner of mpeg_stream does (same pack boundaries, so
   the same pack numbers), and follows the start codes of video stream 0xE0
   across its PES packets. */
#include "split.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr unsigned PACK_SIZE = 2324;   /* Mode 2 Form 2 user data: the largest pack */
constexpr size_t READ_SIZE = 1u << 20; /* bytes a read */
constexpr uint64_t PROGRESS_STEP = 4u << 20;
constexpr uint64_t NONE = UINT64_MAX;
constexpr uint64_t TS_MODULUS = 1ull << 33; /* PTS are 33-bit (ISO/IEC 11172-1 2.4.4.2) */
constexpr double TS_TICKS_PER_SECOND = 90000.0;
constexpr unsigned FIRST_PACKS = 256; /* packs of a part searched for its earliest PTS */
constexpr unsigned PACK_RING = 64;    /* recent packs remembered for a sequence header
                                              whose start code began in an earlier one */

constexpr uint8_t PACK_CODE = 0xBA;
constexpr uint8_t SYSTEM_HEADER = 0xBB;
constexpr uint8_t PRIVATE_1 = 0xBD;
constexpr uint8_t PADDING_STREAM = 0xBE;
constexpr uint8_t VIDEO_0 = 0xE0;
constexpr uint8_t SEQUENCE_HEADER = 0xB3;
constexpr uint8_t GOP_HEADER = 0xB8;
constexpr uint8_t PICTURE = 0x00;
constexpr uint8_t USER_DATA = 0xB2;
constexpr uint8_t EXTENSION = 0xB5;
constexpr uint8_t I_PICTURE = 1;
/* GOP header byte 3 after its start code: the last bit of time_code's
   pictures, then closed_gop and broken_link (ISO/IEC 11172-2 2.4.2.4) */
constexpr uint8_t CLOSED_GOP = 0x40;
constexpr uint8_t BROKEN_LINK = 0x20;

const double frame_rates[16] = {
  0, 24000.0 / 1001, 24, 25, 30000.0 / 1001, 30, 50, 60000.0 / 1001, 60, 0, 0, 0, 0, 0, 0, 0
};

/* Packets the scanner walks by their length field (ISO/IEC 11172-1
   2.4.4.2): the system header, private stream 1, padding, and audio and
   video streams 0 to 2.  Any other start code inside a pack is stepped
   over. */
bool is_packet (uint8_t id)
{
  return id == SYSTEM_HEADER || id == PRIVATE_1 || id == PADDING_STREAM
         || (id >= 0xC0 && id <= 0xC2) || (id >= 0xE0 && id <= 0xE2);
}

/* Packets that begin with a PES header. */
bool has_pes_header (uint8_t id)
{
  return is_packet (id) && id != SYSTEM_HEADER && id != PADDING_STREAM;
}

inline uint32_t be16 (const uint8_t *p) { return (uint32_t) p[0] << 8 | p[1]; }

/* a - b on the 33-bit circle, in (-2^32, 2^32]. */
int64_t ts_distance (uint64_t a, uint64_t b)
{
  int64_t d = (int64_t) ((a - b) & (TS_MODULUS - 1));
  if (d > (int64_t) (TS_MODULUS / 2))
    d -= (int64_t) TS_MODULUS;
  return d;
}

/* A 33-bit timestamp at `p' (ISO/IEC 11172-1 2.4.3.3): 4 bits prefix,
   3 bits, marker, 15 bits, marker, 15 bits, marker. */
uint64_t read_ts (const uint8_t *p)
{
  return ((uint64_t) (p[0] >> 1) & 7) << 30 | (uint64_t) p[1] << 22 | (uint64_t) (p[2] >> 1) << 15
         | (uint64_t) p[3] << 7 | (uint64_t) (p[4] >> 1);
}

/* The PES header of a packet whose data (after the length field) is `d'
   of `n' bytes: where its payload starts and its PTS.  False when the
   header runs past the packet. */
bool pes_header (const uint8_t *d, unsigned n, unsigned *payload, bool *has_pts, uint64_t *pts)
{
  *has_pts = false;
  if (n >= 3 && (d[0] >> 6) == 2)
    {
      /* ISO/IEC 13818-1 2.4.3.7: flags, PES_header_data_length, fields */
      const unsigned start = 3 + d[2];
      if (start > n)
        return false;
      if ((d[1] & 0x80) && n >= 8)
        {
          *has_pts = true;
          *pts = read_ts (d + 3);
        }
      *payload = start;
      return true;
    }
  /* ISO/IEC 11172-1 2.4.3.3: stuffing, STD buffer, PTS/DTS or 0x0F */
  unsigned i = 0;
  while (i < n && i < 16 && d[i] == 0xFF)
    i++;
  if (i < n && (d[i] >> 6) == 1)
    i += 2;
  if (i >= n)
    return false;
  if ((d[i] >> 4) == 2 || (d[i] >> 4) == 3)
    {
      const unsigned len = (d[i] >> 4) == 2 ? 5 : 10;
      if (i + len > n)
        return false;
      *has_pts = true;
      *pts = read_ts (d + i);
      i += len;
    }
  else
    i += 1; /* 0x0F: no timestamps */
  *payload = i;
  return true;
}

/* The file, read with 64-bit offsets. */
class File {
public:
  ~File () { close (); }
  int open (const char *path)
  {
    fd_ = ::open (path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0)
      return VCD_MPEG_SPLIT_EOPEN;
    struct stat st;
    if (fstat (fd_, &st) != 0 || !S_ISREG (st.st_mode))
      return VCD_MPEG_SPLIT_EOPEN; /* a pipe or device has no size to cut by */
    size_ = (uint64_t) st.st_size;
    return VCD_MPEG_SPLIT_OK;
  }
  void close ()
  {
    if (fd_ >= 0)
      ::close (fd_);
    fd_ = -1;
  }
  uint64_t size () const { return size_; }
  /* Reads up to `n' bytes at `offset'; the count read, -1 on error. */
  long read (uint64_t offset, void *buf, size_t n) const
  {
    size_t done = 0;
    while (done < n)
      {
        ssize_t r = pread (fd_, (char *) buf + done, n - done, (off_t) (offset + done));
        if (r < 0 && errno == EINTR)
          continue;
        if (r < 0)
          return -1;
        if (r == 0)
          break;
        done += (size_t) r;
      }
    return (long) done;
  }

private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

/* A point with what building its parts needs. */
struct Point {
  vcd_mpeg_split_point_t pub;
  uint64_t lead_from;      /* file offset of the first lead byte */
  uint64_t broken_link_at; /* file offset of the GOP header byte with the flags; NONE */
};

/* Where a byte of the video stream lies. */
struct Where {
  uint64_t offset = 0;
  uint32_t pack = 0;
  uint64_t pes = 0; /* serial of its PES packet */
};

/* One pack as the walker sees it. */
struct PackInfo {
  uint32_t number = 0;
  uint64_t offset = 0;
  uint64_t first_video_pes = NONE;  /* serial of its first packet of stream 0xE0 */
  uint64_t first_video_payload = 0; /* file offset of that packet's payload */
};

/* The packs of a stream, walked from a buffer the reader keeps topped up:
   the same boundaries as the scanner's (a pack runs to the next pack start
   code, at most 2324 bytes; an all-zero sector counts as one pack). */
class PackWalker {
public:
  PackWalker (const File &file, uint64_t start, uint64_t end)
    : file_ (file), pos_ (start), end_ (end)
  {}

  /* Called for each packet of the pack: stream id, the packet's data after
     its length field, and the file offset of that data. */
  template <class OnPacket> int next (OnPacket on_packet, bool *done)
  {
    *done = false;
    if (pos_ >= end_)
      {
        *done = true;
        return VCD_MPEG_SPLIT_OK;
      }
    if (!fill ())
      return VCD_MPEG_SPLIT_EOPEN;
    const uint8_t *p = buf_.data () + (pos_ - buf_at_);
    const unsigned avail = (unsigned) std::min<uint64_t> (PACK_SIZE, end_ - pos_);
    pack_offset_ = pos_;

    unsigned zeros = 0;
    while (zeros < avail && p[zeros] == 0)
      zeros++;
    if (zeros == avail)
      {
        pack_length_ = avail; /* an empty sector */
        return VCD_MPEG_SPLIT_OK;
      }
    if (avail < 4 || p[0] != 0 || p[1] != 0 || p[2] != 1 || p[3] != PACK_CODE)
      {
        *done = true; /* no pack: the stream ends before it */
        return VCD_MPEG_SPLIT_EFORMAT;
      }
    unsigned i;
    if (avail >= 5 && (p[4] >> 6) == 1)
      {
        if (avail < 14)
          return end_here (done);
        i = 14 + (p[13] & 7); /* ISO/IEC 13818-1 2.5.3.3 */
        version_ = 2;
      }
    else
      {
        i = 12; /* ISO/IEC 11172-1 2.4.3.2 */
        version_ = 1;
      }
    while (i + 4 <= avail)
      {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1)
          {
            i++;
            continue;
          }
        const uint8_t id = p[i + 3];
        if (id == PACK_CODE)
          break;
        if (!is_packet (id))
          {
            i += id == 0x00 ? 3 : 4; /* as the scanner steps */
            continue;
          }
        if (i + 6 > avail)
          return end_here (done);
        const unsigned len = be16 (p + i + 4);
        if (i + 6 + len > avail)
          return end_here (done); /* a packet past the pack: broken */
        on_packet (id, p + i + 6, len, pos_ + i + 6);
        i += 6 + len;
      }
    pack_length_ = std::min (i, avail);
    if (i + 4 > avail)
      pack_length_ = avail;
    return VCD_MPEG_SPLIT_OK;
  }

  void advance () { pos_ += pack_length_; }
  uint64_t pack_offset () const { return pack_offset_; }
  uint64_t position () const { return pos_; }
  int version () const { return version_; }

private:
  int end_here (bool *done)
  {
    *done = true;
    return VCD_MPEG_SPLIT_EFORMAT;
  }

  /* At least a pack's worth (or the rest of the range) from pos_ on. */
  bool fill ()
  {
    const uint64_t want = std::min<uint64_t> (PACK_SIZE, end_ - pos_);
    if (pos_ >= buf_at_ && pos_ + want <= buf_at_ + buf_.size ())
      return true;
    const size_t n = (size_t) std::min<uint64_t> (std::max<size_t> (READ_SIZE, want), end_ - pos_);
    buf_.resize (n);
    const long got = file_.read (pos_, buf_.data (), n);
    if (got < 0 || (uint64_t) got < want)
      return false;
    buf_.resize ((size_t) got);
    buf_at_ = pos_;
    return true;
  }

  const File &file_;
  uint64_t pos_, end_;
  std::vector<uint8_t> buf_;
  uint64_t buf_at_ = 0;
  uint64_t pack_offset_ = 0;
  unsigned pack_length_ = 0;
  int version_ = 0;
};

/* The start codes of video stream 0xE0, followed across its packets. */
class VideoScan {
public:
  std::vector<Point> points;
  uint32_t pictures = 0;
  double frame_rate = 0;
  bool sequence_seen = false;

  /* Before each pack. */
  void begin_pack (uint32_t number, uint64_t offset)
  {
    PackInfo &info = ring_[number % PACK_RING];
    info = PackInfo ();
    info.number = number;
    info.offset = offset;
    pack_ = number;
  }

  /* One packet of stream 0xE0: its payload at file offset `at'. */
  void packet (const uint8_t *d, unsigned n, uint64_t at, bool has_pts, int64_t pts)
  {
    pes_++;
    PackInfo &info = ring_[pack_ % PACK_RING];
    if (info.first_video_pes == NONE)
      {
        info.first_video_pes = pes_;
        info.first_video_payload = at;
      }
    /* the PTS belongs to the first picture whose start code begins here
       (ISO/IEC 11172-1 2.4.3.3) */
    prev_pts_ = cur_pts_;
    cur_pts_ = { pes_, has_pts, pts, false };
    feed (d, n, at);
  }

private:
  enum State { SCAN, CODE, HEADER };
  enum Candidate { NOTHING, AFTER_SEQUENCE, AFTER_GOP };
  struct PesPts {
    uint64_t pes = 0;
    bool has = false;
    int64_t pts = 0;
    bool used = false;
  };

  void feed (const uint8_t *d, unsigned n, uint64_t at)
  {
    unsigned i = 0;
    while (i < n)
      {
        if (state_ == CODE)
          {
            on_code (d[i]);
            i++;
            continue;
          }
        if (state_ == HEADER)
          {
            while (i < n && got_ < want_)
              {
                header_[got_] = d[i];
                header_at_[got_++] = at + i;
                i++;
              }
            if (got_ == want_)
              on_header ();
            continue;
          }
        /* a start code whose prefix began in the packet before */
        if (i == 0 && history_ >= 2 && h_[0] == 0 && h_[1] == 0 && d[0] == 1)
          {
            code_at_ = w_[0];
            state_ = CODE;
            i = 1;
            continue;
          }
        if (i == 0 && n >= 2 && history_ >= 1 && h_[1] == 0 && d[0] == 0 && d[1] == 1)
          {
            code_at_ = w_[1];
            state_ = CODE;
            i = 2;
            continue;
          }
        /* the 0x01 of the next 00 00 01 at or after i + 2 */
        unsigned from = i + 2;
        bool found = false;
        while (from < n)
          {
            const void *hit = memchr (d + from, 0x01, n - from);
            if (!hit)
              break;
            const unsigned j = (unsigned) ((const uint8_t *) hit - d);
            if (d[j - 1] == 0 && d[j - 2] == 0)
              {
                code_at_ = Where { at + j - 2, pack_, pes_ };
                state_ = CODE;
                i = j + 1;
                found = true;
                break;
              }
            from = j + 1;
          }
        if (!found)
          i = n;
      }
    /* the last two bytes, for a prefix that goes on in the next packet */
    for (unsigned k = n >= 2 ? n - 2 : 0; k < n; k++)
      {
        h_[0] = h_[1];
        w_[0] = w_[1];
        h_[1] = d[k];
        w_[1] = Where { at + k, pack_, pes_ };
        if (history_ < 2)
          history_++;
      }
  }

  void expect (unsigned bytes)
  {
    want_ = bytes;
    got_ = 0;
    state_ = HEADER;
  }

  void on_code (uint8_t code)
  {
    code_ = code;
    state_ = SCAN;
    switch (code)
      {
      case SEQUENCE_HEADER:
        sequence_at_ = code_at_;
        candidate_ = AFTER_SEQUENCE;
        expect (4); /* sizes, aspect ratio, picture rate */
        break;
      case GOP_HEADER:
        if (candidate_ == AFTER_SEQUENCE)
          expect (4);
        else
          candidate_ = NOTHING;
        break;
      case PICTURE:
        picture_at_ = code_at_;
        pictures++;
        expect (2); /* temporal reference, picture coding type */
        break;
      case USER_DATA:
      case EXTENSION:
        break; /* between the headers of an access point */
      default:
        candidate_ = NOTHING;
        break;
      }
  }

  void on_header ()
  {
    state_ = SCAN;
    switch (code_)
      {
      case SEQUENCE_HEADER:
        sequence_seen = true;
        if (frame_rate == 0)
          frame_rate = frame_rates[header_[3] & 15];
        break;
      case GOP_HEADER:
        closed_ = (header_[3] & CLOSED_GOP) != 0;
        gop_flags_at_ = header_at_[3];
        candidate_ = AFTER_GOP;
        break;
        case PICTURE: {
          const unsigned type = (header_[1] >> 3) & 7;
          PesPts *owner = picture_at_.pes == cur_pts_.pes    ? &cur_pts_
                          : picture_at_.pes == prev_pts_.pes ? &prev_pts_
                                                             : nullptr;
          const bool has_pts = owner && owner->has && !owner->used;
          if (owner)
            owner->used = true;
          if (candidate_ == AFTER_GOP && type == I_PICTURE)
            add_point (has_pts, has_pts ? owner->pts : 0);
          candidate_ = NOTHING;
        }
        break;
      default:
        break;
      }
  }

  void add_point (bool has_pts, int64_t pts)
  {
    const PackInfo &pack = ring_[sequence_at_.pack % PACK_RING];
    /* the pack must still be known, hold the header's first byte in its
       first video packet, and come after the last point's */
    if (pack.number != sequence_at_.pack || pack.first_video_pes != sequence_at_.pes)
      return;
    if (sequence_at_.pack == 0 || pictures == 1
        || (!points.empty () && points.back ().pub.packet_no >= pack.number))
      return; /* no picture before it, or no pack of its own */
    Point p {};
    p.pub.offset = pack.offset;
    p.pub.packet_no = pack.number;
    p.pub.seconds = has_pts ? (double) pts : NAN; /* ticks until the scan ends */
    p.pub.pictures = pictures - 1;                /* this I picture is the part's first */
    p.pub.closed_gop = closed_;
    p.pub.lead_bytes = (uint32_t) (sequence_at_.offset - pack.first_video_payload);
    p.pub.scene = -1;
    p.lead_from = pack.first_video_payload;
    p.broken_link_at = closed_ ? NONE : gop_flags_at_;
    points.push_back (p);
  }

  PackInfo ring_[PACK_RING];
  uint32_t pack_ = 0;
  uint64_t pes_ = 0;
  PesPts cur_pts_, prev_pts_;
  State state_ = SCAN;
  uint8_t h_[2] = { 0, 0 };
  Where w_[2];
  unsigned history_ = 0;
  Where code_at_, sequence_at_, picture_at_;
  uint8_t code_ = 0;
  uint8_t header_[4] = { 0, 0, 0, 0 };
  uint64_t header_at_[4] = { 0, 0, 0, 0 };
  unsigned want_ = 0, got_ = 0;
  Candidate candidate_ = NOTHING;
  bool closed_ = false;
  uint64_t gop_flags_at_ = NONE;
};

/* Timestamps counted on from the stream's first one, so that a stream that
   crosses the 33-bit wrap keeps rising. */
class Clock {
public:
  int64_t take (uint64_t pts)
  {
    if (!seen_)
      {
        seen_ = true;
        first_ = pts;
        latest_ = (int64_t) pts;
        min_ = max_ = latest_;
        return latest_;
      }
    const int64_t t = latest_ + ts_distance (pts, (uint64_t) latest_ & (TS_MODULUS - 1));
    latest_ = std::max (latest_, t);
    min_ = std::min (min_, t);
    max_ = std::max (max_, t);
    return t;
  }
  bool seen () const { return seen_; }
  /* the first PTS as read: the base of every count */
  uint64_t first () const { return first_; }
  int64_t min () const { return min_; }
  int64_t max () const { return max_; }

private:
  bool seen_ = false;
  uint64_t first_ = 0;
  int64_t latest_ = 0, min_ = 0, max_ = 0;
};

} // namespace

struct _VcdMpegSplit {
  std::string path;
  std::vector<Point> points;
  uint64_t bytes = 0;
  uint32_t packets = 0, pictures = 0;
  double seconds = 0, frame_rate = 0;
  int version = 1;
  uint64_t first_pts = 0; /* the stream's first PTS as read (33 bits) */
  int64_t min_ticks = 0;  /* its earliest, counted from the first */
};

namespace {

/* The earliest timestamp of the packs in [from, end) (at most
   FIRST_PACKS of them), in seconds of the stream's time; `fallback' when
   they hold none. */
double earliest_seconds (const VcdMpegSplit *s, uint64_t from, uint64_t end, double fallback)
{
  File file;
  if (file.open (s->path.c_str ()) != VCD_MPEG_SPLIT_OK)
    return fallback;
  PackWalker walker (file, from, end);
  bool seen = false;
  int64_t earliest = 0;
  for (unsigned n = 0; n < FIRST_PACKS; n++)
    {
      bool done = false;
      walker.next (
        [&] (uint8_t id, const uint8_t *d, unsigned len, uint64_t) {
          unsigned payload;
          bool has_pts;
          uint64_t pts = 0;
          if (has_pes_header (id) && pes_header (d, len, &payload, &has_pts, &pts) && has_pts)
            {
              const int64_t t = (int64_t) s->first_pts + ts_distance (pts, s->first_pts);
              earliest = seen ? std::min (earliest, t) : t;
              seen = true;
            }
        },
        &done);
      if (done)
        break;
      walker.advance ();
    }
  return seen ? (double) (earliest - s->min_ticks) / TS_TICKS_PER_SECOND : fallback;
}

/* Where part [from, to) ends in the file. */
uint64_t part_end (const VcdMpegSplit *s, unsigned to)
{
  return to < s->points.size () ? s->points[to].pub.offset : s->bytes;
}

/* The pack added at the end of a part that ends at point `to': the pack
   header of the point's pack, then a video packet of its lead bytes
   without timestamps, then padding to 2324 bytes.  Empty when the lead is
   empty or cannot be read. */
std::vector<uint8_t> closing_pack (const VcdMpegSplit *s, unsigned to)
{
  std::vector<uint8_t> pack;
  if (to >= s->points.size () || to == 0)
    return pack;
  const Point &p = s->points[to];
  const unsigned lead = p.pub.lead_bytes;
  if (lead == 0)
    return pack;
  File file;
  uint8_t head[14];
  std::vector<uint8_t> bytes (lead);
  if (file.open (s->path.c_str ()) != VCD_MPEG_SPLIT_OK
      || file.read (p.pub.offset, head, sizeof head) != (long) sizeof head
      || file.read (p.lead_from, bytes.data (), lead) != (long) lead)
    return pack;
  const bool mpeg2 = (head[4] >> 6) == 1;
  pack.assign (head, head + (mpeg2 ? 14 : 12));
  if (mpeg2)
    pack[13] &= ~7; /* no pack stuffing */
  /* PES header: MPEG-2 '10' flags, no fields; MPEG-1 0x0F, no timestamps */
  std::vector<uint8_t> header = mpeg2 ? std::vector<uint8_t> { 0x80, 0x00, 0x00 }
                                      : std::vector<uint8_t> { 0x0F };
  size_t used = pack.size () + 6 + header.size () + lead;
  if (used > PACK_SIZE)
    return {};
  size_t rest = PACK_SIZE - used;
  if (rest > 0 && rest < 6)
    {
      /* too little for a padding packet: stuffing bytes in the PES header */
      if (mpeg2)
        {
          header.insert (header.end (), rest, 0xFF);
          header[2] = (uint8_t) rest;
        }
      else
        header.insert (header.begin (), rest, 0xFF);
      rest = 0;
    }
  const size_t pes_len = header.size () + lead;
  const uint8_t start[] = { 0, 0, 1, VIDEO_0, (uint8_t) (pes_len >> 8), (uint8_t) pes_len };
  pack.insert (pack.end (), start, start + sizeof start);
  pack.insert (pack.end (), header.begin (), header.end ());
  pack.insert (pack.end (), bytes.begin (), bytes.end ());
  if (rest > 0)
    {
      const size_t pad = rest - 6;
      const uint8_t pad_start[] = { 0, 0, 1, PADDING_STREAM, (uint8_t) (pad >> 8), (uint8_t) pad };
      pack.insert (pack.end (), pad_start, pad_start + sizeof pad_start);
      pack.insert (pack.end (), pad, 0xFF);
    }
  return pack;
}

/* The data source of one part. */
struct PartState {
  std::string path;
  File file;
  uint64_t start = 0, length = 0; /* the stream's bytes */
  uint64_t patch_at = NONE;       /* file offset of the byte to get BROKEN_LINK */
  std::vector<uint8_t> closing;
  uint64_t pos = 0;
  /* the file's bytes from `ahead_at' on, read in large pieces: the
     stream's reader asks for a packet or less at a time */
  std::vector<uint8_t> ahead;
  uint64_t ahead_at = 0;
  size_t ahead_len = 0;
};

constexpr size_t READ_AHEAD = 256 * 1024;

/* Up to `n' bytes of the file at `offset' through the read-ahead; the
   count read (fewer at the file's end), -1 on error. */
long read_ahead (PartState *st, uint64_t offset, uint8_t *out, size_t n)
{
  size_t done = 0;
  while (done < n)
    {
      const uint64_t at = offset + done;
      if (at >= st->ahead_at && at - st->ahead_at < st->ahead_len)
        {
          const size_t k = std::min<uint64_t> (n - done, st->ahead_len - (at - st->ahead_at));
          memcpy (out + done, st->ahead.data () + (at - st->ahead_at), k);
          done += k;
          continue;
        }
      if (st->ahead.size () != READ_AHEAD)
        st->ahead.resize (READ_AHEAD);
      const long got = st->file.read (at, st->ahead.data (), READ_AHEAD);
      if (got < 0)
        return -1;
      st->ahead_at = at;
      st->ahead_len = (size_t) got;
      if (got == 0)
        break;
    }
  return (long) done;
}

int part_open (void *user)
{
  auto *st = static_cast<PartState *> (user);
  st->file.close ();
  st->pos = 0; /* a stream opens at its start */
  st->ahead_len = 0;
  return st->file.open (st->path.c_str ()) == VCD_MPEG_SPLIT_OK ? 0 : -1;
}

int32_t part_seek (void *user, int32_t offset)
{
  auto *st = static_cast<PartState *> (user);
  if (offset < 0)
    return -1;
  st->pos = (uint64_t) offset;
  return offset;
}

int32_t part_stat (void *user)
{
  auto *st = static_cast<PartState *> (user);
  return (int32_t) (st->length + st->closing.size ());
}

int32_t part_read (void *user, void *buf, int32_t count)
{
  auto *st = static_cast<PartState *> (user);
  if (count < 0)
    return -1;
  uint8_t *out = static_cast<uint8_t *> (buf);
  const uint64_t total = st->length + st->closing.size ();
  uint64_t want = std::min<uint64_t> ((uint64_t) count, total > st->pos ? total - st->pos : 0);
  uint64_t done = 0;
  if (st->pos < st->length)
    {
      const uint64_t n = std::min (want, st->length - st->pos);
      const long got = read_ahead (st, st->start + st->pos, out, (size_t) n);
      if (got < 0)
        return -1;
      if (st->patch_at != NONE && st->patch_at >= st->start + st->pos
          && st->patch_at < st->start + st->pos + (uint64_t) got)
        out[st->patch_at - st->start - st->pos] |= BROKEN_LINK;
      done = (uint64_t) got;
      if (done < n)
        {
          st->pos += done;
          return (int32_t) done; /* the file became shorter */
        }
    }
  if (done < want)
    {
      const uint64_t from = st->pos + done - st->length;
      const uint64_t n = want - done;
      memcpy (out + done, st->closing.data () + from, (size_t) n);
      done += n;
    }
  st->pos += done;
  return (int32_t) done;
}

int part_close (void *user)
{
  static_cast<PartState *> (user)->file.close ();
  return 0;
}

void part_free (void *user) { delete static_cast<PartState *> (user); }

} // namespace

const char *vcd_mpeg_split_strerror (int code)
{
  switch (code)
    {
    case VCD_MPEG_SPLIT_OK:
      return "success";
    case VCD_MPEG_SPLIT_EOPEN:
      return "cannot open or read the file";
    case VCD_MPEG_SPLIT_EFORMAT:
      return "not an MPEG program stream";
    case VCD_MPEG_SPLIT_ENOVIDEO:
      return "no MPEG video stream 0xE0 with a sequence header";
    case VCD_MPEG_SPLIT_ECANCELLED:
      return "cancelled";
    case VCD_MPEG_SPLIT_EARG:
      return "argument out of range";
    default:
      return "unknown error";
    }
}

int vcd_mpeg_split_open (const char *path, vcd_mpeg_split_progress_t progress, void *user_data,
                         VcdMpegSplit **out)
{
  if (!out)
    return VCD_MPEG_SPLIT_EARG;
  *out = nullptr;
  if (!path)
    return VCD_MPEG_SPLIT_EARG;
  File file;
  if (int rc = file.open (path))
    return rc;
  auto *s = new (std::nothrow) VcdMpegSplit;
  if (!s)
    return VCD_MPEG_SPLIT_EOPEN;
  s->path = path;

  PackWalker walker (file, 0, file.size ());
  VideoScan video;
  Clock clock;
  uint64_t reported = 0;
  int rc = VCD_MPEG_SPLIT_OK;
  for (;;)
    {
      bool done = false;
      video.begin_pack (s->packets, walker.position ());
      const int r = walker.next (
        [&] (uint8_t id, const uint8_t *d, unsigned len, uint64_t at) {
          if (!has_pes_header (id))
            return;
          unsigned payload;
          bool has_pts;
          uint64_t pts = 0;
          if (!pes_header (d, len, &payload, &has_pts, &pts))
            return;
          const int64_t ticks = has_pts ? clock.take (pts) : 0;
          if (id == VIDEO_0)
            video.packet (d + payload, len - payload, at + payload, has_pts, ticks);
        },
        &done);
      if (done)
        {
          /* a broken pack after good ones ends the stream, as in the scanner */
          if (r != VCD_MPEG_SPLIT_OK && s->packets == 0)
            rc = r;
          if (r == VCD_MPEG_SPLIT_EOPEN)
            rc = r;
          break;
        }
      if (r != VCD_MPEG_SPLIT_OK)
        {
          rc = r;
          break;
        }
      if (s->packets == 0)
        s->version = walker.version ();
      walker.advance ();
      s->packets++;
      if (progress && walker.position () - reported >= PROGRESS_STEP)
        {
          reported = walker.position ();
          if (progress (reported, file.size (), user_data))
            {
              rc = VCD_MPEG_SPLIT_ECANCELLED;
              break;
            }
        }
    }
  if (rc == VCD_MPEG_SPLIT_OK && s->packets == 0)
    rc = VCD_MPEG_SPLIT_EFORMAT; /* an empty file */
  if (rc == VCD_MPEG_SPLIT_OK && !video.sequence_seen)
    rc = VCD_MPEG_SPLIT_ENOVIDEO;
  if (rc != VCD_MPEG_SPLIT_OK)
    {
      delete s;
      return rc;
    }
  if (progress && progress (file.size (), file.size (), user_data))
    {
      delete s;
      return VCD_MPEG_SPLIT_ECANCELLED;
    }

  s->bytes = walker.position ();
  s->pictures = video.pictures;
  s->frame_rate = video.frame_rate;
  s->min_ticks = clock.min ();
  s->seconds = clock.seen () ? (double) (clock.max () - clock.min ()) / TS_TICKS_PER_SECOND : 0;
  s->first_pts = clock.first ();

  Point start {};
  start.pub.closed_gop = true;
  start.pub.scene = -1;
  start.broken_link_at = NONE;
  s->points.push_back (start);
  for (Point &p : video.points)
    {
      /* ticks counted from the first PTS to seconds from the earliest; a
         point without its own PTS is placed by its picture count */
      if (std::isnan (p.pub.seconds))
        {
          const Point &before = s->points.back ();
          p.pub.seconds = before.pub.seconds
                          + (s->frame_rate > 0
                               ? (p.pub.pictures - before.pub.pictures) / s->frame_rate
                               : 0);
        }
      else
        p.pub.seconds = (p.pub.seconds - (double) s->min_ticks) / TS_TICKS_PER_SECOND;
      s->points.push_back (p);
    }
  *out = s;
  return VCD_MPEG_SPLIT_OK;
}

void vcd_mpeg_split_close (VcdMpegSplit *split) { delete split; }

uint32_t vcd_mpeg_split_packets (const VcdMpegSplit *s) { return s ? s->packets : 0; }
uint64_t vcd_mpeg_split_bytes (const VcdMpegSplit *s) { return s ? s->bytes : 0; }
uint32_t vcd_mpeg_split_pictures (const VcdMpegSplit *s) { return s ? s->pictures : 0; }
double vcd_mpeg_split_seconds (const VcdMpegSplit *s) { return s ? s->seconds : 0; }
double vcd_mpeg_split_frame_rate (const VcdMpegSplit *s) { return s ? s->frame_rate : 0; }

unsigned vcd_mpeg_split_count (const VcdMpegSplit *s)
{
  return s ? (unsigned) s->points.size () : 0;
}

const vcd_mpeg_split_point_t *vcd_mpeg_split_point (const VcdMpegSplit *s, unsigned i)
{
  return s && i < s->points.size () ? &s->points[i].pub : nullptr;
}

int vcd_mpeg_split_set_scene (VcdMpegSplit *s, unsigned i, double score)
{
  if (!s || i >= s->points.size () || !(score >= 0 && score <= 1))
    return VCD_MPEG_SPLIT_EARG;
  s->points[i].pub.scene = score;
  return VCD_MPEG_SPLIT_OK;
}

int vcd_mpeg_split_part (const VcdMpegSplit *s, unsigned from, unsigned to,
                         vcd_mpeg_split_part_t *out)
{
  if (!s || !out || from >= to || to > s->points.size ())
    return VCD_MPEG_SPLIT_EARG;
  const Point &a = s->points[from];
  const bool last = to == s->points.size ();
  const uint64_t end = part_end (s, to);
  vcd_mpeg_split_part_t part {};
  part.closing_pack = !last && s->points[to].pub.lead_bytes > 0;
  part.broken_link = a.broken_link_at != NONE;
  part.bytes = end - a.pub.offset + (part.closing_pack ? PACK_SIZE : 0);
  part.packets = (last ? s->packets : s->points[to].pub.packet_no) - a.pub.packet_no
                 + (part.closing_pack ? 1 : 0);
  part.start_seconds = a.pub.seconds;
  part.seconds = (last ? s->seconds : s->points[to].pub.seconds) - a.pub.seconds;
  part.pictures = (last ? s->pictures : s->points[to].pub.pictures) - a.pub.pictures;
  part.first_seconds = earliest_seconds (s, a.pub.offset, end, a.pub.seconds);
  *out = part;
  return VCD_MPEG_SPLIT_OK;
}

unsigned vcd_mpeg_split_choose (const VcdMpegSplit *s, unsigned from, uint32_t max_packets,
                                uint32_t min_packets, double window_seconds)
{
  if (!s || from >= s->points.size ())
    return from;
  const unsigned count = (unsigned) s->points.size ();
  const uint32_t start = s->points[from].pub.packet_no;
  if (s->packets - start <= max_packets)
    return count;
  /* the latest point that keeps the part within max_packets, its closing
     pack included */
  unsigned latest = from;
  for (unsigned i = from + 1; i < count; i++)
    {
      const Point &p = s->points[i];
      const uint32_t packets = p.pub.packet_no - start + (p.pub.lead_bytes > 0 ? 1 : 0);
      if (packets > max_packets)
        break;
      latest = i;
    }
  if (latest == from)
    return from;
  const double limit = s->points[latest].pub.seconds - window_seconds;
  for (unsigned i = latest; i > from; i--)
    {
      const Point &p = s->points[i];
      if (p.pub.seconds < limit || p.pub.packet_no - start < min_packets)
        break;
      if (p.pub.scene >= VCD_MPEG_SPLIT_SCENE_CHANGE)
        return i;
    }
  return latest;
}

VcdDataSource *vcd_mpeg_split_part_source (const VcdMpegSplit *s, unsigned from, unsigned to)
{
  if (!s || from >= to || to > s->points.size ())
    return nullptr;
  const Point &a = s->points[from];
  const uint64_t end = part_end (s, to);
  auto *st = new (std::nothrow) PartState;
  if (!st)
    return nullptr;
  st->path = s->path;
  st->start = a.pub.offset;
  st->length = end - a.pub.offset;
  st->patch_at = a.broken_link_at;
  st->closing = closing_pack (s, to);
  if (st->length + st->closing.size () > (uint64_t) INT32_MAX)
    {
      delete st;
      return nullptr;
    }
  VcdDataSourceOps ops = {};
  ops.open = part_open;
  ops.seek = part_seek;
  ops.stat = part_stat;
  ops.read = part_read;
  ops.close = part_close;
  ops.free = part_free;
  VcdDataSource *source = vcd_data_source_new (st, &ops);
  if (!source)
    delete st;
  return source;
}
