/* Ripping a disc: the reader's queries (info.h) for what the control files
   say, its layout queries (layout.h) for where the items lie and what the
   writing left behind (margins, ends of items), the sectors' sub-headers
   for auto-pause triggers, and the MPEG scanner for the times of entry
   points and pauses.  Sectors are read raw and checked (verify.h) where
   the source allows it, so that what could not be read is known. */
#include "rip.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cdio/cdio.h>
#include <cdio/iso9660.h>
#include <cdio/sector.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <tuple>

#include "condition.h"
#include "error_record.h"
#include "layout.h"
#include "logging.h"
#include "mpeg_stream.h"
#include "rip_output.h"
#include "rip_private.h"
#include "stream_stdio.h"
#include "vcd_format.h"
#include "verify.h"

namespace vcdrip {

namespace {

/* Sector sizes: Form 1 data, Form 2 data (one MPEG pack), and a Mode 2
   sector after its header (sub-header, data, EDC). */
constexpr uint32_t ISO_SECTOR_BYTES = ISO_BLOCKSIZE;
constexpr uint32_t FORM2_SECTOR_BYTES = M2F2_SECTOR_SIZE;
constexpr uint32_t MODE2_SECTOR_BYTES = M2RAW_SECTOR_SIZE;

/* Sub-header bytes of a Mode 2 sector as read with its sub-header, and
   the sub-mode bit of an auto-pause (CD-ROM XA, Green Book). */
constexpr unsigned SUBHEADER_BYTES = 8;
constexpr unsigned SH_SUBMODE = 2;
constexpr uint8_t SM_TRIGGER = 0x10;

/* What a rip takes: MPEG tracks 2 to 99. */
constexpr unsigned MAX_SEQUENCES = 98;

/* ---- Reading sectors ------------------------------------------------------ */

class Disc {
public:
  /* Opens `source'; false with `error' set when it is no Video CD. */
  bool open (const std::string &source, vcderror::Record *error)
  {
    char *name = strdup (source.c_str ());
    vcdinfo_open_return_t result;
    vcd_log_capture_t capture;
    /* what the reader logs as an error while refusing the source is the
       refusal the rip returns, not a message */
    vcd_log_capture_begin (&capture, 0);
    result = vcdinfo_open (&vcd_, &name, DRIVER_UNKNOWN, nullptr);
    vcd_log_capture_end (&capture);
    free (name);
    if (result == VCDINFO_OPEN_FAILED)
      {
        struct stat st;
        const vcd_error_t code = stat (source.c_str (), &st) != 0 ? vcderror::from_errno (errno)
                                 : access (source.c_str (), R_OK) != 0
                                   ? vcderror::from_errno (errno)
                                   : VCD_ERROR_FORMAT;
        return error->fail (code, "cannot open it as a disc or disc image");
      }
    if (result != VCDINFO_OPEN_FOUND)
      return error->fail (VCD_ERROR_FORMAT, "no Video CD, SVCD or HQ-VCD");
    /* the disc opened: what the reader said on the way is the caller's to
       see, as from any other open */
    if (capture.errors)
      vcd_log_error ("%s", capture.text);
    cdio_ = vcdinfo_get_source (vcd_);
    end_ = cdio_ ? cdio_get_disc_last_lsn (cdio_) : CDIO_INVALID_LSN;
    /* Raw sectors, checked and mended where Form 1 parity can; without
       them (a drive that refuses raw reads) libcdio's reads alone, which
       is no failure of the rip. */
    reader_ = vcd_sector_reader_open (source.c_str ());
    return true;
  }
  Disc () = default;
  ~Disc ()
  {
    if (reader_)
      vcd_sector_reader_close (reader_);
    if (vcd_)
      vcdinfo_close (vcd_);
  }
  Disc (const Disc &) = delete;
  Disc &operator= (const Disc &) = delete;

  vcdinfo_obj_t *vcd () const { return vcd_; }
  CdIo_t *cdio () const { return cdio_; }

  /* Sub-header, 2324 bytes of data and the EDC: 2336 bytes, mended where
     Form 1 parity can.  Damage ends nothing: a sector that stays bad is
     taken as read, one that cannot be read is zeros, and both are noted
     lost.  `whole': a sector of a raw file, whose 2336 bytes are the
     file's own as they stand (no EDC or parity of the writer's): only a
     sector out of its place or unreadable is lost. */
  void read_form2 (lsn_t lsn, uint8_t *buf, bool whole = false) const
  {
    /* past the end of the image: nothing to read (libcdio may still hand
       out the sector just past it) */
    if (end_ != CDIO_INVALID_LSN && lsn >= end_)
      {
        memset (buf, 0, MODE2_SECTOR_BYTES);
        lost_.insert (lsn);
        return;
      }
    if (reader_)
      {
        uint8_t raw[VCD_RAW_SECTOR_SIZE];
        unsigned faults = vcd_sector_reader_read (reader_, lsn, raw);
        if (whole)
          faults &= VCD_FAULT_SYNC | VCD_FAULT_ADDRESS | VCD_FAULT_MODE | VCD_FAULT_UNREADABLE;
        if (!(faults & VCD_FAULT_UNREADABLE))
          {
            memcpy (buf, raw + 16, MODE2_SECTOR_BYTES);
            if (faults)
              lost_.insert (lsn);
            return;
          }
      }
    if (cdio_read_mode2_sector (cdio_, buf, lsn, true) == DRIVER_OP_SUCCESS)
      return;
    memset (buf, 0, MODE2_SECTOR_BYTES);
    lost_.insert (lsn);
  }

  /* The 2048 bytes of a Form 1 sector, the same way. */
  void read_form1 (lsn_t lsn, uint8_t *buf) const
  {
    uint8_t sector[MODE2_SECTOR_BYTES];
    read_form2 (lsn, sector);
    memcpy (buf, sector + SUBHEADER_BYTES, ISO_SECTOR_BYTES);
  }

  /* The lost sectors among `count' from `first', as ranges counted from
   `origin' ("3-4, 10"), and how many. */
  std::string lost_in (lsn_t first, uint32_t count, uint32_t *lost, lsn_t origin) const
  {
    std::string ranges;
    *lost = 0;
    for (auto i = lost_.lower_bound (first); i != lost_.end () && *i < first + lsn_t (count);)
      {
        const lsn_t from = *i;
        lsn_t to = from;
        for (++i; i != lost_.end () && *i == to + 1 && *i < first + lsn_t (count); ++i)
          to++;
        *lost += uint32_t (to - from + 1);
        ranges += (ranges.empty () ? "" : ", ") + std::to_string (from - origin)
                  + (to == from ? "" : "-" + std::to_string (to - origin));
      }
    return ranges;
  }

  /* Sectors the source holds, for the output's bound. */
  uint32_t sectors () const
  {
    const lsn_t last = cdio_get_disc_last_lsn (cdio_);
    return last > 0 ? uint32_t (last) : 0;
  }

private:
  vcdinfo_obj_t *vcd_ = nullptr;
  CdIo_t *cdio_ = nullptr;
  lsn_t end_ = CDIO_INVALID_LSN;
  vcd_sector_reader_t *reader_ = nullptr;
  mutable std::set<lsn_t> lost_;
};

/* Counts the sectors read for the progress display. */
struct Progress {
  const vcd_rip_options_t *options;
  uint64_t done = 0, total = 0;

  void step ()
  {
    done++;
    if (options && options->progress && (done % 75 == 0 || done == total))
      options->progress (done, total, options->user_data);
  }
};

/* An MPEG item on the disc (sequence packets or segment packets) read as a
   byte stream of 2324-byte sectors; notes each sector's sub-mode.  Its
   operations are the library's callbacks. */
struct DiscRange {
  const Disc *disc;
  lsn_t first;
  uint32_t count;
  std::vector<int> *submodes; /* -1 for a sector not read yet */
  Progress *progress;
  int32_t pos = 0;

  /* (re)opened at its start: the library takes an opened source to be
     there and seeks only away from it, so a packet fetched after the scan
     (an auto-pause's time stamp) reads from the item's start, not from
     where the scan ended */
  static int open (void *user)
  {
    static_cast<DiscRange *> (user)->pos = 0;
    return 0;
  }
  static int32_t seek (void *user, int32_t offset)
  {
    static_cast<DiscRange *> (user)->pos = offset;
    return offset;
  }
  static int32_t stat (void *user)
  {
    auto *r = static_cast<DiscRange *> (user);
    return static_cast<int32_t> (r->count * FORM2_SECTOR_BYTES);
  }
  static int32_t read (void *user, void *buf, int32_t size)
  {
    auto *r = static_cast<DiscRange *> (user);
    int32_t done = 0;
    uint8_t sector[MODE2_SECTOR_BYTES];
    while (done < size && r->pos < stat (user))
      {
        uint32_t index = static_cast<uint32_t> (r->pos) / FORM2_SECTOR_BYTES;
        uint32_t within = static_cast<uint32_t> (r->pos) % FORM2_SECTOR_BYTES;
        r->disc->read_form2 (r->first + static_cast<lsn_t> (index), sector);
        if ((*r->submodes)[index] < 0)
          {
            (*r->submodes)[index] = sector[SH_SUBMODE];
            r->progress->step ();
          }
        int32_t n = std::min<int32_t> (size - done,
                                       static_cast<int32_t> (FORM2_SECTOR_BYTES - within));
        memcpy (static_cast<uint8_t *> (buf) + done, sector + SUBHEADER_BYTES + within,
                static_cast<size_t> (n));
        done += n;
        r->pos += n;
      }
    return done;
  }
  static int close (void *) { return 0; }
  static void free_it (void *) {}
};

/* A VcdMpegSource released with its data source. */
struct MpegFree {
  void operator() (VcdMpegSource *s) const { vcd_mpeg_source_destroy (s, true); }
};
using MpegPtr = std::unique_ptr<VcdMpegSource, MpegFree>;

/* One MPEG item: where it lies, its packets' sub-modes, and its stream
   scanned from the disc or from the ripped file. */
struct Item {
  lsn_t first = 0;
  uint32_t packets = 0;
  std::string file;          /* the rip's name, relative to the output */
  std::string written;       /* where the rip wrote it, "" when not written or not readable */
  std::vector<int> submodes; /* one per packet */
  std::unique_ptr<DiscRange> range;
  MpegPtr mpeg;
};

/* Entry points beyond the first of a track, where they lie. */
struct EntryPoint {
  unsigned number, track;
  uint32_t packet;
};

struct Entries {
  std::vector<EntryPoint> extra;
  std::vector<unsigned> start; /* per track, ~0u for none */
};

std::string two_digits (unsigned n, unsigned width)
{
  char buf[16];
  snprintf (buf, sizeof buf, "%0*u", static_cast<int> (width), n);
  return buf;
}

} // namespace

/* What the rip keeps of one item for its caller: the record and the texts
   and arrays it points into. */
struct Record {
  vcd_rip_item_t item {};
  std::string name, path, recorded, lost_ranges, lost_sectors, sha256;
  std::vector<vcd_rip_entry_t> entries;
  std::vector<double> pauses;

  void point ()
  {
    item.name = name.c_str ();
    item.path = path.c_str ();
    item.recorded = recorded.c_str ();
    item.lost_ranges = lost_ranges.c_str ();
    item.lost_sectors = lost_sectors.c_str ();
    item.sha256 = sha256.c_str ();
    item.entry_count = unsigned (entries.size ());
    item.entries = entries.empty () ? nullptr : entries.data ();
    item.pause_count = unsigned (pauses.size ());
    item.pauses = pauses.empty () ? nullptr : pauses.data ();
  }
};

} // namespace vcdrip

using namespace vcdrip;

struct vcd_rip_s {
  std::string source;
  std::string error;
  vcd_error_t code = VCD_ERROR_NONE;
  Disc disc;
  bool opened = false, ran = false, relaxed = false;
  std::vector<vcdinfo_track_layout_t> tracks;
  std::vector<Item> sequences, segments;
  std::vector<unsigned> segment_units;
  std::vector<TreeDirectory> dirs;
  std::vector<TreeFile> files;
  std::vector<Record> records; /* sequences, segments, files, directories */

  bool fail (vcd_error_t failure, const std::string &text)
  {
    error = source + ": " + text;
    code = failure;
    return vcderror::fail_last (code, error);
  }
};

struct vcd_rip_output_s {
  RipOutput out;
  std::string error;
  vcd_error_t code = VCD_ERROR_NONE;

  bool fail (vcd_error_t failure, const std::string &text)
  {
    error = text;
    code = failure;
    return vcderror::fail_last (code, error);
  }
  /* the output's own failure, just met */
  bool failed () { return fail (out.error_code (), error); }
};

namespace vcdrip {

namespace {

/* Scans the item with strict or relaxed access points; reads it first if
   that has not been done. */
bool scan_item (vcd_rip_t *rip, Item &item, bool strict, Progress &progress)
{
  item.mpeg.reset ();
  if (item.submodes.empty ())
    item.submodes.assign (item.packets, -1);
  VcdDataSource *source = nullptr;
  if (!item.written.empty ())
    source = vcd_stdio_source_new (item.written.c_str ());
  else
    {
      item.range.reset (
        new DiscRange { &rip->disc, item.first, item.packets, &item.submodes, &progress, 0 });
      static const VcdDataSourceOps ops = { DiscRange::open, DiscRange::seek,  DiscRange::stat,
                                            DiscRange::read, DiscRange::close, DiscRange::free_it };
      source = vcd_data_source_new (item.range.get (), &ops);
    }
  if (!source)
    return rip->fail (VCD_ERROR_IO, "cannot read " + item.file);
  item.mpeg.reset (vcd_mpeg_source_new (source));
  vcd_mpeg_source_scan (item.mpeg.get (), strict, false, nullptr, nullptr);
  /* a sector the scan passed over still counts for its sub-mode */
  uint8_t sector[MODE2_SECTOR_BYTES];
  for (uint32_t i = 0; i < item.packets; i++)
    if (item.submodes[i] < 0)
      {
        rip->disc.read_form2 (item.first + static_cast<lsn_t> (i), sector);
        item.submodes[i] = sector[SH_SUBMODE];
      }
  return true;
}

/* Rips the item's packets to its file. */
bool rip_item (vcd_rip_t *rip, Item &item, RipOutput *out, Progress &progress)
{
  std::string error;
  RipFile f = out->create (item.file, &error);
  if (!f)
    return rip->fail (out->error_code (), error);
  item.written = out->staged_path (item.file);
  item.submodes.assign (item.packets, -1);
  uint8_t sector[MODE2_SECTOR_BYTES];
  for (uint32_t i = 0; i < item.packets; i++)
    {
      rip->disc.read_form2 (item.first + static_cast<lsn_t> (i), sector);
      item.submodes[i] = sector[SH_SUBMODE];
      if (!f.write (sector + SUBHEADER_BYTES, FORM2_SECTOR_BYTES, &error))
        return rip->fail (out->error_code (), error);
      progress.step ();
    }
  if (!f.close (&error))
    return rip->fail (out->error_code (), error);
  return true;
}

bool rip_file (vcd_rip_t *rip, const TreeFile &tf, const std::string &relative, RipOutput *out,
               Progress &progress)
{
  std::string error;
  RipFile f = out->create (relative, &error);
  if (!f)
    return rip->fail (out->error_code (), error);
  uint8_t sector[MODE2_SECTOR_BYTES];
  if (tf.raw)
    /* listed with 2048 bytes a sector; each holds a whole 2336-byte one */
    for (uint32_t i = 0; i < tf.size / ISO_SECTOR_BYTES; i++)
      {
        rip->disc.read_form2 (tf.lsn + static_cast<lsn_t> (i), sector, true);
        if (!f.write (sector, MODE2_SECTOR_BYTES, &error))
          return rip->fail (out->error_code (), error);
        progress.step ();
      }
  else
    for (uint32_t left = tf.size, i = 0; left > 0; i++)
      {
        rip->disc.read_form1 (tf.lsn + static_cast<lsn_t> (i), sector);
        uint32_t n = std::min (left, ISO_SECTOR_BYTES);
        if (!f.write (sector, n, &error))
          return rip->fail (out->error_code (), error);
        left -= n;
        progress.step ();
      }
  if (!f.close (&error))
    return rip->fail (out->error_code (), error);
  return true;
}

/* Auto-pause times that mark the same packets again.  The writer marks the
   first packet, from the previous mark on, whose time reaches the pause;
   taking each marked packet's time, lowered to the smallest of the later
   marks (times need not grow from packet to packet), keeps every pause on
   its packet. */
std::vector<double> pauses_of (Item &item)
{
  std::vector<double> times;
  uint8_t buf[FORM2_SECTOR_BYTES];
  for (uint32_t i = 0; i < item.packets; i++)
    {
      if (item.submodes[i] < 0 || !(item.submodes[i] & SM_TRIGGER))
        continue;
      vcd_mpeg_packet_info info = {};
      if (vcd_mpeg_source_get_packet (item.mpeg.get (), i, buf, &info, false) || !info.has_pts)
        {
          vcd_log_warn ("auto-pause at packet %u of %s has no time stamp; left out", i,
                        item.file.c_str ());
          continue;
        }
      times.push_back (info.pts);
    }
  for (size_t k = times.size (); k-- > 1;)
    times[k - 1] = std::min (times[k - 1], times[k]);
  for (double &t : times)
    t = std::max (t, 0.0);
  return times;
}

/* The time of the access point at `packet', when the scan found one. */
std::optional<double> access_point_time (const Item &item, uint32_t packet)
{
  const CdioList_t *list = vcd_mpeg_source_get_info (item.mpeg.get ())->shdr[0].aps_list;
  if (!list)
    return std::nullopt;
  for (CdioListNode_t *n = _cdio_list_begin (list); n; n = _cdio_list_node_next (n))
    {
      const auto *aps = static_cast<const vcd_aps_entry *> (_cdio_list_node_data (n));
      if (aps->packet_no == packet)
        return aps->timestamp;
    }
  return std::nullopt;
}

std::string sequence_file (unsigned t) { return "sequence-" + two_digits (t + 1, 2) + ".mpg"; }

std::string segment_file (unsigned unit) { return "segment-" + two_digits (unit + 1, 4) + ".mpg"; }

/* The tracks: where their packets lie, from the smallest front margin of
   all on (the margin an authoring run gives them all again). */
bool take_tracks (vcd_rip_t *rip)
{
  vcdinfo_obj_t *vcd = rip->disc.vcd ();
  unsigned n_tracks = vcdinfo_get_num_tracks (vcd);
  if (n_tracks == 0 || n_tracks > MAX_SEQUENCES)
    return rip->fail (VCD_ERROR_UNSUPPORTED, "holds " + std::to_string (n_tracks)
                                               + " MPEG tracks (1 to 98 can be described)");
  std::vector<vcdinfo_track_layout_t> &tracks = rip->tracks;
  tracks.resize (n_tracks);
  for (unsigned t = 0; t < n_tracks; t++)
    {
      vcdinfo_track_layout_t &l = tracks[t];
      if (!vcdinfo_get_track_layout (vcd, static_cast<track_t> (t + 1), &l) || l.sectors == 0)
        {
          /* Tracks the table of contents places past the end of the image
             (a cue sheet pointing past its BIN) have nothing to rip: the
             ones before them are ripped all the same. */
          if (t == 0)
            return rip->fail (VCD_ERROR_DAMAGED, "track 2 has no place on the disc");
          for (unsigned rest = t; rest < n_tracks; rest++)
            vcd_log_warn ("track %u has no place on the disc (past the end of the image); left out",
                          rest + 2);
          n_tracks = t;
          tracks.resize (n_tracks);
          break;
        }
      if (!l.end_found)
        vcd_log_warn (
          "track %u has no end of its MPEG data (damaged or cut short); ripped to its end", t + 2);
    }
  uint32_t front = 150;
  for (const vcdinfo_track_layout_t &t : tracks)
    front = std::min (front, t.front_margin);
  rip->sequences.resize (n_tracks);
  for (unsigned t = 0; t < n_tracks; t++)
    {
      Item &item = rip->sequences[t];
      item.first = tracks[t].lsn + static_cast<lsn_t> (front);
      item.packets = tracks[t].front_margin + tracks[t].packets - front;
      item.file = sequence_file (t);
    }
  return true;
}

/* "ITEM0001.DAT" or "ITEM0001.MPG;1": the item's first unit plus 1, or 0. */
unsigned segment_file_unit (const char *name)
{
  unsigned n = 0;
  if (strncmp (name, "ITEM", 4) != 0)
    return 0;
  for (unsigned i = 4; i < 8; i++)
    {
      if (name[i] < '0' || name[i] > '9')
        return 0;
      n = n * 10 + unsigned (name[i] - '0');
    }
  if (strncmp (name + 8, ".DAT", 4) != 0 && strncmp (name + 8, ".MPG", 4) != 0)
    return 0;
  return n <= vcdfmt::MAX_SEGMENT_UNITS ? n : 0;
}

/* The segment items as the file system names them (/SEGMENT/ITEMnnnn),
   where the segment table of a damaged INFO is lost: each file whole. */
void take_segment_files (vcd_rip_t *rip)
{
  vcdinfo_obj_t *vcd = rip->disc.vcd ();
  std::set<unsigned> units;
  vcdinfo_file_t f;
  for (unsigned n = 0; vcdinfo_get_file (vcd, n, &f); n++)
    {
      if (f.kind != VCDINFO_FILE_FORM2 || f.depth != 2 || strncmp (f.path, "/SEGMENT/", 9) != 0)
        continue;
      const unsigned number = segment_file_unit (f.name);
      if (number == 0 || f.sectors == 0 || !units.insert (number - 1).second)
        continue;
      Item item;
      item.first = f.lsn;
      item.packets = f.sectors - std::min (f.sectors, f.missing_sectors);
      item.file = segment_file (number - 1);
      rip->segments.push_back (std::move (item));
      rip->segment_units.push_back (number - 1);
    }
  if (!units.empty ())
    vcd_log_warn ("the segment items are taken from the files of /SEGMENT (INFO is damaged)");
}

/* The segment items, one per unit that continues none, with their first
   units. */
void take_segments (vcd_rip_t *rip)
{
  if (vcdinfo_get_fact_state (rip->disc.vcd (), VCDINFO_FACT_SEGMENTS) == VCDINFO_FACT_LOST)
    {
      take_segment_files (rip);
      return;
    }
  vcdinfo_segment_layout_t s;
  for (unsigned n = 0; vcdinfo_get_segment_layout (rip->disc.vcd (), n, &s); n++)
    {
      if (!s.packets)
        {
          vcd_log_warn (
            "segment item at unit %u has no end of its MPEG data (damaged or cut short); "
            "ripped whole",
            s.unit);
          s.packets = s.sectors;
        }
      Item item;
      item.first = s.lsn;
      item.packets = s.packets;
      item.file = segment_file (s.unit);
      rip->segments.push_back (std::move (item));
      rip->segment_units.push_back (s.unit);
    }
}

Entries take_entries (vcdinfo_obj_t *vcd, const std::vector<Item> &sequences)
{
  const unsigned n_tracks = static_cast<unsigned> (sequences.size ());
  Entries out;
  out.start.assign (n_tracks, ~0u);
  unsigned n_entries = std::min (vcdinfo_get_num_entries (vcd), vcdfmt::MAX_ENTRY_POINTS);
  for (unsigned e = 0; e < n_entries; e++)
    {
      unsigned t = vcdinfo_get_track_of_entry (vcd, e);
      lsn_t lsn = vcdinfo_get_entry_lsn (vcd, e);
      if (t < 1 || t > n_tracks || lsn == VCDINFO_NULL_LSN)
        {
          vcd_log_warn ("entry point %u names no MPEG track; left out", e + 1);
          continue;
        }
      const Item &seq = sequences[t - 1];
      if (out.start[t - 1] == ~0u)
        out.start[t - 1] = e;
      else if (lsn >= seq.first && lsn < seq.first + static_cast<lsn_t> (seq.packets))
        out.extra.push_back (EntryPoint { e, t - 1, static_cast<uint32_t> (lsn - seq.first) });
      else
        vcd_log_warn ("entry point %u lies outside the MPEG data of its track; left out", e + 1);
    }
  return out;
}

/* The records a caller reads, as laid out by the open. */
void make_records (vcd_rip_t *rip)
{
  auto add = [&] (vcd_rip_kind_t kind, unsigned number, const Item *item) {
    Record r;
    r.item.kind = kind;
    r.item.number = number;
    r.item.first_entry = -1;
    if (item)
      {
        r.name = item->file;
        r.item.lsn = item->first;
        r.item.sectors = item->packets;
      }
    rip->records.push_back (std::move (r));
  };
  for (unsigned t = 0; t < rip->sequences.size (); t++)
    add (VCD_RIP_SEQUENCE, t + 1, &rip->sequences[t]);
  for (size_t k = 0; k < rip->segments.size (); k++)
    add (VCD_RIP_SEGMENT, rip->segment_units[k] + 1, &rip->segments[k]);
  /* Files that share an extent share their copy. */
  std::map<std::tuple<lsn_t, uint32_t, bool>, std::string> copies;
  for (const TreeFile &f : rip->files)
    {
      add (VCD_RIP_FILE, 0, nullptr);
      Record &r = rip->records.back ();
      std::string &copy = copies[std::make_tuple (f.lsn, f.size, f.raw)];
      r.item.shared = !copy.empty ();
      if (copy.empty ())
        copy = "files/" + f.path;
      r.name = copy;
      r.path = f.path;
      r.recorded = f.recorded;
      r.item.lsn = f.lsn;
      r.item.sectors = f.sectors;
      r.item.size = f.size;
      r.item.raw = f.raw;
    }
  for (const TreeDirectory &d : rip->dirs)
    {
      add (VCD_RIP_DIRECTORY, 0, nullptr);
      rip->records.back ().path = d.path;
      rip->records.back ().recorded = d.recorded;
    }
  for (Record &r : rip->records)
    r.point ();
}

bool open_rip (vcd_rip_t *rip)
{
  vcderror::Record opened;
  if (!rip->disc.open (rip->source, &opened))
    return rip->fail (opened.code, opened.text);
  if (!take_tracks (rip))
    return false;
  take_segments (rip);
  std::string error;
  if (!take_tree (rip->disc.vcd (), &rip->dirs, &rip->files, &error))
    return rip->fail (VCD_ERROR_DAMAGED, error);
  make_records (rip);
  rip->opened = true;
  return true;
}

bool run_rip (vcd_rip_t *rip, RipOutput *out, const vcd_rip_options_t *options)
{
  const size_t n_sequences = rip->sequences.size (), n_segments = rip->segments.size ();
  Record *records = rip->records.data ();
  Record *file_records = records + n_sequences + n_segments;

  /* A rip writes no more than the disc holds. */
  uint64_t to_write = 0;
  for (const std::vector<Item> *items : { &rip->sequences, &rip->segments })
    for (const Item &i : *items)
      to_write += i.packets;
  for (size_t k = 0; k < rip->files.size (); k++)
    if (!file_records[k].item.shared)
      to_write += rip->files[k].sectors;
  if (out && to_write > uint64_t (rip->disc.sectors ()) + 150)
    return rip->fail (VCD_ERROR_DAMAGED, "its file system claims " + std::to_string (to_write)
                                           + " sectors of content, more than the "
                                           + std::to_string (rip->disc.sectors ())
                                           + " the disc holds");

  Progress progress { options };
  for (const Item &i : rip->sequences)
    progress.total += i.packets;
  for (const Item &i : rip->segments)
    progress.total += i.packets;
  if (out)
    for (const TreeFile &f : rip->files)
      progress.total += f.sectors;

  for (std::vector<Item> *items : { &rip->sequences, &rip->segments })
    for (Item &item : *items)
      {
        if (out && !rip_item (rip, item, out, progress))
          return false;
        if (!scan_item (rip, item, true, progress))
          return false;
      }

  /* an entry on a point only relaxed detection finds: all tracks taken so */
  Entries entries = take_entries (rip->disc.vcd (), rip->sequences);
  for (const EntryPoint &e : entries.extra)
    rip->relaxed = rip->relaxed || !access_point_time (rip->sequences[e.track], e.packet);
  if (rip->relaxed)
    for (Item &item : rip->sequences)
      if (!scan_item (rip, item, false, progress))
        return false;

  for (size_t k = 0; k < rip->files.size (); k++)
    if (out && !file_records[k].item.shared
        && !rip_file (rip, rip->files[k], file_records[k].name, out, progress))
      return false;

  /* What each item kept: entry points, pauses, losses, sums. */
  auto losses = [&] (Record &r) {
    r.lost_ranges = rip->disc.lost_in (r.item.lsn, r.item.sectors, &r.item.lost, r.item.lsn);
    r.lost_sectors = rip->disc.lost_in (r.item.lsn, r.item.sectors, &r.item.lost, 0);
    if (out)
      r.sha256 = out->sha256_of (r.name);
  };
  for (unsigned t = 0; t < n_sequences; t++)
    {
      Record &r = records[t];
      Item &item = rip->sequences[t];
      r.item.first_entry = entries.start[t] == ~0u ? -1 : int (entries.start[t]);
      for (const EntryPoint &e : entries.extra)
        {
          if (e.track != t)
            continue;
          std::optional<double> time = access_point_time (item, e.packet);
          if (!time)
            {
              vcd_log_warn (
                "entry point %u is on no access point (packet %u of track %u); left out",
                e.number + 1, e.packet, t + 2);
              continue;
            }
          r.entries.push_back ({ e.number, *time });
        }
      r.pauses = pauses_of (item);
      losses (r);
    }
  for (size_t k = 0; k < n_segments; k++)
    {
      Record &r = records[n_sequences + k];
      r.pauses = pauses_of (rip->segments[k]);
      losses (r);
    }
  for (size_t k = 0; k < rip->files.size (); k++)
    if (!file_records[k].item.shared)
      losses (file_records[k]);
    else if (out)
      file_records[k].sha256 = out->sha256_of (file_records[k].name);
  for (Record &r : rip->records)
    r.point ();
  return true;
}

} // namespace

} // namespace vcdrip

/* ---- The C interface ---- */

vcd_rip_status_t vcd_rip_open (const char *source, vcd_rip_t **rip)
{
  if (!rip)
    return VCD_RIP_FAILED;
  *rip = new (std::nothrow) vcd_rip_s;
  if (!*rip)
    return VCD_RIP_FAILED;
  (*rip)->source = source ? source : "";
  if (!source)
    {
      (*rip)->code = VCD_ERROR_INVALID_ARGUMENT;
      (*rip)->error = "no source given";
      vcderror::fail_last ((*rip)->code, (*rip)->error);
      return VCD_RIP_FAILED;
    }
  return open_rip (*rip) ? VCD_RIP_OK : VCD_RIP_FAILED;
}

void vcd_rip_close (vcd_rip_t *rip) { delete rip; }

const char *vcd_rip_error (const vcd_rip_t *rip)
{
  return rip ? rip->error.c_str () : "out of memory";
}

vcd_error_t vcd_rip_error_code (const vcd_rip_t *rip)
{
  return rip ? rip->code : VCD_ERROR_NO_MEMORY;
}

vcdinfo_obj_t *vcd_rip_get_disc (const vcd_rip_t *rip)
{
  return rip && rip->opened ? rip->disc.vcd () : nullptr;
}

bool vcd_rip_get_track_layout (const vcd_rip_t *rip, track_t track, vcdinfo_track_layout_t *layout)
{
  if (!rip || !rip->opened || track < 1 || track > rip->tracks.size () || !layout)
    return false;
  *layout = rip->tracks[track - 1u];
  return true;
}

vcd_rip_status_t vcd_rip_run (vcd_rip_t *rip, vcd_rip_output_t *output,
                              const vcd_rip_options_t *options)
{
  if (!rip)
    return VCD_RIP_FAILED;
  if (!rip->opened || rip->ran)
    {
      rip->fail (VCD_ERROR_INVALID_ARGUMENT,
                 rip->opened ? "a rip runs once" : "the disc did not open");
      return VCD_RIP_FAILED;
    }
  rip->ran = true;
  if (output && !output->error.empty ())
    {
      rip->error = output->error;
      rip->code = output->code;
      vcderror::fail_last (rip->code, rip->error);
      return VCD_RIP_FAILED;
    }
  if (!run_rip (rip, output ? &output->out : nullptr, options))
    {
      if (output)
        output->fail (rip->code, rip->error);
      vcderror::fail_last (rip->code, rip->error);
      return VCD_RIP_FAILED;
    }
  for (const Record &r : rip->records)
    if (r.item.lost)
      return VCD_RIP_DAMAGED;
  return vcdinfo_is_damaged (rip->disc.vcd ()) ? VCD_RIP_DAMAGED : VCD_RIP_OK;
}

unsigned vcd_rip_get_count (const vcd_rip_t *rip)
{
  return rip ? unsigned (rip->records.size ()) : 0;
}

const vcd_rip_item_t *vcd_rip_get_item (const vcd_rip_t *rip, unsigned i)
{
  return rip && i < rip->records.size () ? &rip->records[i].item : nullptr;
}

bool vcd_rip_relaxed_aps (const vcd_rip_t *rip) { return rip && rip->relaxed; }

vcd_rip_output_t *vcd_rip_output_new_directory (const char *dir, bool force)
{
  auto *output = new (std::nothrow) vcd_rip_output_s;
  if (output && !output->out.open (dir ? dir : "", force, &output->error))
    {
      if (output->error.empty ())
        output->fail (VCD_ERROR_IO, "cannot open the output directory");
      else
        output->failed ();
    }
  return output;
}

vcd_rip_output_t *vcd_rip_output_new_sinks (VcdDataSink *(*create) (void *user_data,
                                                                    const char *name),
                                            void *user_data)
{
  auto *output = new (std::nothrow) vcd_rip_output_s;
  if (output)
    {
      if (create)
        output->out.open_sinks (create, user_data);
      else
        output->fail (VCD_ERROR_INVALID_ARGUMENT, "no sinks given");
    }
  return output;
}

bool vcd_rip_output_add (vcd_rip_output_t *output, const char *name, const void *data, size_t size)
{
  if (!output || !output->error.empty ())
    return false;
  std::string error;
  RipFile f = output->out.create (name ? name : "", &error);
  if (!f || !f.write (data, size, &error) || !f.close (&error))
    {
      output->error = error;
      return output->failed ();
    }
  return true;
}

bool vcd_rip_output_commit (vcd_rip_output_t *output)
{
  if (!output || !output->error.empty ())
    return false;
  return output->out.commit (&output->error) || output->failed ();
}

const char *vcd_rip_output_error (const vcd_rip_output_t *output)
{
  return output ? output->error.c_str () : "out of memory";
}

vcd_error_t vcd_rip_output_error_code (const vcd_rip_output_t *output)
{
  return output ? output->code : VCD_ERROR_NO_MEMORY;
}

void vcd_rip_output_destroy (vcd_rip_output_t *output) { delete output; }
