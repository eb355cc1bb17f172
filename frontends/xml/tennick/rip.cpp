/* From a disc back to a description: the reader (info.h) for what the
   control files say, the sectors' sub-headers for what only the writing
   left behind (margins, ends of items, auto-pause triggers), and the MPEG
   scanner for the times of entry points and pauses. */
#include "rip.h"

#include <cdio/bytesex.h>
#include <cdio/cdio.h>
#include <cdio/iso9660.h>
#include <cdio/xa.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <set>

#include <strand/info.h>
#include <strand/logging.h>
#include <strand/mpeg_stream.h>
#include <strand/stream.h>
#include <strand/stream_stdio.h>
#include "vcd_format.h"

namespace tennick {

const char RIP_DESCRIPTION_NAME[] = "videocd.xml";

namespace {

using namespace vcdfmt;

/* Sub-header bytes of a Mode 2 sector as read with its sub-header, and
   the sub-mode bits the writer leaves (CD-ROM XA, Green Book). */
constexpr unsigned SUBHEADER_BYTES = 8;
constexpr unsigned SH_CHANNEL = 1, SH_SUBMODE = 2, SH_CODING = 3;
constexpr uint8_t SM_EOR = 0x01, SM_TRIGGER = 0x10, SM_EOF = 0x80;
/* An empty sector of a track's margins: Form 2, real time, no data. */
constexpr uint8_t SM_MARGIN = 0x60;

/* The file system is walked no deeper than ISO 9660 allows, and a disc
   whose directories hold more than this many entries is no Video CD. */
constexpr unsigned MAX_DIRECTORY_DEPTH = 8;
constexpr unsigned MAX_FILESYSTEM_ENTRIES = 20000;

struct Failure {
  std::string text;
};

[[noreturn]] void fail (std::string text)
{
  throw Failure{std::move (text)};
}

/* ---- Reading sectors ------------------------------------------------------ */

class Disc {
public:
  explicit Disc (const std::string &source)
  {
    char *name = strdup (source.c_str ());
    vcdinfo_open_return_t result = vcdinfo_open (&vcd_, &name, DRIVER_UNKNOWN, nullptr);
    free (name);
    if (result == VCDINFO_OPEN_FAILED)
      fail ("cannot open it as a disc or disc image");
    if (result != VCDINFO_OPEN_FOUND)
      fail ("no Video CD, SVCD or HQ-VCD");
    cdio_ = vcdinfo_get_source (vcd_);
  }
  ~Disc () { vcdinfo_close (vcd_); }
  Disc (const Disc &) = delete;
  Disc &operator= (const Disc &) = delete;

  vcdinfo_obj_t *vcd () const { return vcd_; }
  CdIo_t *cdio () const { return cdio_; }

  /* Sub-header, 2324 bytes of data and the EDC: 2336 bytes. */
  void read_form2 (lsn_t lsn, uint8_t *buf) const
  {
    if (cdio_read_mode2_sector (cdio_, buf, lsn, true) != DRIVER_OP_SUCCESS)
      fail ("cannot read sector " + std::to_string (lsn));
  }

  void read_form1 (lsn_t lsn, uint8_t *buf) const
  {
    if (cdio_read_mode2_sector (cdio_, buf, lsn, false) != DRIVER_OP_SUCCESS)
      fail ("cannot read sector " + std::to_string (lsn));
  }

private:
  vcdinfo_obj_t *vcd_ = nullptr;
  CdIo_t *cdio_ = nullptr;
};

/* Counts the sectors read for the progress display. */
struct Progress {
  const RipOptions &options;
  uint64_t done = 0, total = 0;

  void step ()
  {
    done++;
    if (options.progress && (done % 75 == 0 || done == total))
      options.progress (done, total);
  }
};

/* An MPEG item on the disc (sequence packets or segment packets) read as a
   byte stream of 2324-byte sectors; notes each sector's sub-mode. */
struct DiscRange {
  const Disc *disc;
  lsn_t first;
  uint32_t count;
  std::vector<int> *submodes; /* -1 for a sector not read yet */
  Progress *progress;
  int32_t pos = 0;

  static int open (void *) { return 0; }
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
        int32_t n = std::min<int32_t> (size - done, static_cast<int32_t> (FORM2_SECTOR_BYTES - within));
        memcpy (static_cast<uint8_t *> (buf) + done, sector + SUBHEADER_BYTES + within, static_cast<size_t> (n));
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
  std::string file;          /* the rip's name, relative to the output directory */
  std::string written;       /* where the rip wrote it, "" when not ripped */
  std::vector<int> submodes; /* one per packet */
  std::unique_ptr<DiscRange> range;
  MpegPtr mpeg;
};

/* Scans the item with strict or relaxed access points; reads it first (and
   writes it when ripping) if that has not been done. */
void scan_item (const Disc &disc, Item &item, bool strict, Progress &progress)
{
  item.mpeg.reset ();
  if (item.submodes.empty ())
    item.submodes.assign (item.packets, -1);
  VcdDataSource *source = nullptr;
  if (!item.written.empty ())
    source = vcd_stdio_source_new (item.written.c_str ());
  else
    {
      item.range.reset (new DiscRange{&disc, item.first, item.packets, &item.submodes, &progress});
      static const VcdDataSourceOps ops = {DiscRange::open, DiscRange::seek, DiscRange::stat,
                                           DiscRange::read, DiscRange::close, DiscRange::free_it};
      source = vcd_data_source_new (item.range.get (), &ops);
    }
  if (!source)
    fail ("cannot read " + item.file);
  item.mpeg.reset (vcd_mpeg_source_new (source));
  vcd_mpeg_source_scan (item.mpeg.get (), strict, false, nullptr, nullptr);
  /* a sector the scan passed over still counts for its sub-mode */
  uint8_t sector[MODE2_SECTOR_BYTES];
  for (uint32_t i = 0; i < item.packets; i++)
    if (item.submodes[i] < 0)
      {
        disc.read_form2 (item.first + static_cast<lsn_t> (i), sector);
        item.submodes[i] = sector[SH_SUBMODE];
      }
}

/* Where to write the file whose final place is `final_path' (below the
   output directory), its parent directories made. */
std::string place_for (const RipOptions &options, const std::string &final_path)
{
  for (size_t slash = final_path.find ('/', options.output_dir.size () + 1); slash != std::string::npos;
       slash = final_path.find ('/', slash + 1))
    {
      std::string dir = final_path.substr (0, slash);
      if (mkdir (dir.c_str (), 0777) != 0 && errno != EEXIST)
        fail ("cannot create directory " + dir + ": " + strerror (errno));
    }
  std::string path = options.stage ? options.stage (final_path) : final_path;
  if (path.empty ())
    fail ("cannot write " + final_path);
  return path;
}

/* Rips the item's packets to its file (through the caller's staging). */
void rip_item (const Disc &disc, Item &item, const RipOptions &options, Progress &progress)
{
  std::string final_path = options.output_dir + "/" + item.file;
  item.written = place_for (options, final_path);
  FILE *out = fopen (item.written.c_str (), "wb");
  if (!out)
    fail ("cannot write " + final_path + ": " + strerror (errno));
  item.submodes.assign (item.packets, -1);
  uint8_t sector[MODE2_SECTOR_BYTES];
  bool ok = true;
  try
    {
      for (uint32_t i = 0; i < item.packets && ok; i++)
        {
          disc.read_form2 (item.first + static_cast<lsn_t> (i), sector);
          item.submodes[i] = sector[SH_SUBMODE];
          ok = fwrite (sector + SUBHEADER_BYTES, FORM2_SECTOR_BYTES, 1, out) == 1;
          progress.step ();
        }
    }
  catch (...)
    {
      fclose (out);
      throw;
    }
  if (fclose (out) != 0 || !ok)
    fail ("cannot write " + final_path + ": " + strerror (errno));
}

/* Auto-pause times that mark the same packets again.  The writer marks the
   first packet, from the previous mark on, whose time reaches the pause;
   taking each marked packet's time, lowered to the smallest of the later
   marks (times need not grow from packet to packet), keeps every pause on
   its packet. */
std::vector<Pause> pauses_of (Item &item)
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
          vcd_log_warn ("auto-pause at packet %u of %s has no time stamp; left out", i, item.file.c_str ());
          continue;
        }
      times.push_back (info.pts);
    }
  for (size_t k = times.size (); k-- > 1;)
    times[k - 1] = std::min (times[k - 1], times[k]);
  std::vector<Pause> pauses;
  for (double t : times)
    {
      Pause p;
      p.time = std::max (t, 0.0);
      pauses.push_back (p);
    }
  return pauses;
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

/* ---- The layout of the tracks ------------------------------------------- */

struct Track {
  lsn_t start = 0;       /* the file: front margin, packets, rear margin */
  uint32_t sectors = 0;
  uint32_t front = 0;    /* empty sectors before the first packet */
  uint32_t last = 0;     /* index of the last packet's sector in the file */
};

bool margin_sector (const uint8_t *sector)
{
  if (sector[SH_SUBMODE] != SM_MARGIN || sector[SH_CHANNEL] || sector[SH_CODING])
    return false;
  const uint8_t *data = sector + SUBHEADER_BYTES;
  return std::all_of (data, data + FORM2_SECTOR_BYTES, [] (uint8_t b) { return b == 0; });
}

/* Margins are found by the writer's marks: empty real-time sectors before
   the first packet, and the end-of-record mark on the last packet. */
void measure_track (const Disc &disc, Track &t)
{
  uint8_t sector[MODE2_SECTOR_BYTES];
  t.front = 0;
  while (t.front < t.sectors && t.front < 150)
    {
      disc.read_form2 (t.start + static_cast<lsn_t> (t.front), sector);
      if (!margin_sector (sector))
        break;
      t.front++;
    }
  for (uint32_t i = t.sectors; i-- > t.front;)
    {
      disc.read_form2 (t.start + static_cast<lsn_t> (i), sector);
      if (sector[SH_SUBMODE] & SM_EOR)
        {
          t.last = i;
          return;
        }
      if (t.sectors - i > 151)
        break;
    }
  fail ("track at sector " + std::to_string (t.start) + " has no end of its MPEG data");
}

/* ---- The file system ---------------------------------------------------- */

struct StatFree {
  void operator() (CdioList_t *l) const { iso9660_filelist_free (l); }
};

std::string without_version (const std::string &name)
{
  size_t semicolon = name.find (';');
  std::string n = semicolon == std::string::npos ? name : name.substr (0, semicolon);
  /* a name without extension is recorded with a trailing dot */
  if (!n.empty () && n.back () == '.')
    n.pop_back ();
  return n;
}

bool matches (const std::string &name, const char *prefix, unsigned digits, const char *suffix)
{
  size_t p = strlen (prefix), s = strlen (suffix);
  if (name.size () != p + digits + s || name.compare (0, p, prefix) || name.compare (p + digits, s, suffix))
    return false;
  return std::all_of (name.begin () + static_cast<long> (p), name.begin () + static_cast<long> (p + digits),
                      [] (char c) { return c >= '0' && c <= '9'; });
}

/* What the authoring library writes by itself. */
bool system_directory (const std::string &path)
{
  static const std::set<std::string> names = {"EXT", "MPEGAV", "MPEG2", "SEGMENT", "VCD", "SVCD"};
  return names.count (path) != 0;
}

bool system_file (const std::string &path)
{
  static const std::set<std::string> names = {
    "VCD/INFO.VCD",   "VCD/ENTRIES.VCD",  "VCD/LOT.VCD",     "VCD/PSD.VCD",
    "SVCD/INFO.SVD",  "SVCD/ENTRIES.SVD", "SVCD/LOT.SVD",    "SVCD/PSD.SVD",
    "SVCD/TRACKS.SVD", "SVCD/SEARCH.DAT", "EXT/PSD_X.VCD",   "EXT/LOT_X.VCD",
    "EXT/SCANDATA.DAT"};
  return names.count (path) || matches (path, "SEGMENT/ITEM", 4, ".DAT") || matches (path, "SEGMENT/ITEM", 4, ".MPG")
         || matches (path, "MPEGAV/AVSEQ", 2, ".DAT") || matches (path, "MPEGAV/AVSEQ", 2, ".MPG")
         || matches (path, "MPEGAV/MUSIC", 2, ".DAT") || matches (path, "MPEG2/AVSEQ", 2, ".MPG");
}

struct CustomFile {
  std::string path;
  lsn_t lsn;
  uint32_t size;
  bool raw;
};

void walk_directory (const Disc &disc, const std::string &dir, unsigned depth, unsigned *entries,
                     std::vector<std::string> *dirs, std::vector<CustomFile> *files)
{
  if (depth > MAX_DIRECTORY_DEPTH)
    fail ("directories nested deeper than " + std::to_string (MAX_DIRECTORY_DEPTH) + " levels");
  std::unique_ptr<CdioList_t, StatFree> list (iso9660_fs_readdir (disc.cdio (), ("/" + dir).c_str ()));
  if (!list)
    fail ("cannot read directory /" + dir);
  for (CdioListNode_t *n = _cdio_list_begin (list.get ()); n; n = _cdio_list_node_next (n))
    {
      const auto *st = static_cast<const iso9660_stat_t *> (_cdio_list_node_data (n));
      std::string name = st->filename;
      if (name == "." || name == ".." || name.empty () || name[0] == '\0' || name[0] == '\1')
        continue;
      if (++*entries > MAX_FILESYSTEM_ENTRIES)
        fail ("more than " + std::to_string (MAX_FILESYSTEM_ENTRIES) + " files and directories");
      std::string path = (dir.empty () ? "" : dir + "/") + without_version (name);
      if (st->type == iso9660_stat_s::_STAT_DIR)
        {
          if (!system_directory (path))
            dirs->push_back (path);
          walk_directory (disc, path, depth + 1, entries, dirs, files);
        }
      else if (!system_file (path))
        {
          bool raw = st->b_xa && (uint16_from_be (st->xa.attributes) & XA_ATTR_MODE2FORM2);
          files->push_back (CustomFile{path, st->lsn, st->size, raw});
        }
    }
}

void rip_file (const Disc &disc, const CustomFile &f, const std::string &final_path,
               const RipOptions &options, Progress &progress)
{
  std::string written = place_for (options, final_path);
  FILE *out = fopen (written.c_str (), "wb");
  if (!out)
    fail ("cannot write " + final_path + ": " + strerror (errno));
  uint8_t sector[MODE2_SECTOR_BYTES];
  bool ok = true;
  try
    {
      if (f.raw)
        /* listed with 2048 bytes a sector; each holds a whole 2336-byte one */
        for (uint32_t i = 0; i < f.size / ISO_SECTOR_BYTES && ok; i++)
          {
            disc.read_form2 (f.lsn + static_cast<lsn_t> (i), sector);
            ok = fwrite (sector, MODE2_SECTOR_BYTES, 1, out) == 1;
            progress.step ();
          }
      else
        for (uint32_t left = f.size, i = 0; left > 0 && ok; i++)
          {
            disc.read_form1 (f.lsn + static_cast<lsn_t> (i), sector);
            uint32_t n = std::min (left, ISO_SECTOR_BYTES);
            ok = fwrite (sector, n, 1, out) == 1;
            left -= n;
            progress.step ();
          }
    }
  catch (...)
    {
      fclose (out);
      throw;
    }
  if (fclose (out) != 0 || !ok)
    fail ("cannot write " + final_path + ": " + strerror (errno));
}

/* ---- Playback control ---------------------------------------------------- */

/* One descriptor of a PSD, found by walking it as the layout placed them:
   back to back on multiples of 8 bytes, none across a sector boundary. */
struct Descriptor {
  unsigned offset;   /* bytes */
  const uint8_t *p;  /* inside the PSD copy, `length' bytes available */
  unsigned length;
};

std::vector<Descriptor> walk_psd (const uint8_t *psd, uint32_t size, bool areas_in_selections)
{
  std::vector<Descriptor> out;
  uint32_t pos = 0;
  while (pos < size)
    {
      uint8_t type = psd[pos];
      unsigned length = 0;
      if (type == 0)
        {
          /* the rest of a sector the next descriptor did not fit in */
          pos = ceil_to (pos + 1, ISO_SECTOR_BYTES);
          continue;
        }
      bool in_sector = pos % ISO_SECTOR_BYTES + 4 <= ISO_SECTOR_BYTES;
      if (in_sector && size - pos >= 4)
        switch (type)
          {
          case psd::PLAY_LIST:
            length = psd::play::length (psd[pos + psd::play::NOI]);
            break;
          case psd::SELECTION_LIST:
          case psd::EXT_SELECTION_LIST:
            length = psd::selection::length (psd[pos + psd::selection::NOS],
                                             areas_in_selections || type == psd::EXT_SELECTION_LIST);
            break;
          case psd::END_LIST:
            length = psd::end::LENGTH;
            break;
          default:
            break;
          }
      if (!length || length > size - pos)
        fail ("PSD descriptor at byte " + std::to_string (pos) + " is damaged");
      out.push_back (Descriptor{pos, psd + pos, length});
      pos += ceil_to (length, OFFSET_MULT);
    }
  return out;
}

unsigned be16 (const uint8_t *p)
{
  return get_be16 (p);
}

struct PlayItems {
  std::map<unsigned, std::string> ids; /* play-item number -> id */
  std::set<unsigned> wanted_entries;   /* entry numbers that lists name */

  std::optional<std::string> id (unsigned number, const std::string &list)
  {
    if (number == 0)
      return std::nullopt;
    if (pin_kind (number) == PinKind::entry)
      wanted_entries.insert (number - pin_range (PinKind::entry).first);
    auto it = ids.find (number);
    if (it != ids.end ())
      return it->second;
    if (pin_kind (number) == PinKind::entry)
      return "entry-" + std::to_string (number - pin_range (PinKind::entry).first + 1);
    vcd_log_warn ("list '%s' names play item %u, which is no item of the disc; left out", list.c_str (), number);
    return std::nullopt;
  }
};

std::string list_id (uint8_t type, unsigned lid)
{
  const char *prefix = type == psd::PLAY_LIST ? "play-" : type == psd::END_LIST ? "end-" : "menu-";
  return prefix + std::to_string (lid);
}

std::optional<Area> area_at (const uint8_t *p)
{
  Area a{p[0], p[1], p[2], p[3]};
  if (!a.x1 && !a.y1 && !a.x2 && !a.y2)
    return std::nullopt;
  return a;
}

int wait_of (uint8_t code)
{
  return vcdinf_get_wait_time (code);
}

void describe_pbc (const Disc &disc, vcd_type_t type, PlayItems &items, Description &d)
{
  if (!vcdinfo_has_pbc (disc.vcd ()) || !vcdinfo_read_psd (disc.vcd ()))
    return;
  const auto *psd = static_cast<const uint8_t *> (vcdinfo_get_psd (disc.vcd ()));
  uint32_t size = vcdinfo_get_psd_size (disc.vcd ());
  bool svcd = type == VCD_TYPE_SVCD || type == VCD_TYPE_HQVCD;
  std::vector<Descriptor> lists = walk_psd (psd, size, svcd);

  /* VCD 2.0 keeps the selection areas in the extended PSD only */
  std::vector<Descriptor> extended;
  if (type == VCD_TYPE_VCD2 && vcdinfo_get_psd_x (disc.vcd ()) && vcdinfo_get_psd_x_size (disc.vcd ()))
    {
      extended = walk_psd (static_cast<const uint8_t *> (vcdinfo_get_psd_x (disc.vcd ())),
                           vcdinfo_get_psd_x_size (disc.vcd ()), true);
      if (extended.size () != lists.size ())
        {
          vcd_log_warn ("the extended PSD holds %zu lists, the PSD %zu; selection areas left out",
                        extended.size (), lists.size ());
          extended.clear ();
        }
    }

  std::map<unsigned, std::string> by_offset;
  for (size_t i = 0; i < lists.size (); i++)
    by_offset[lists[i].offset / OFFSET_MULT] = list_id (lists[i].p[psd::TYPE], static_cast<unsigned> (i + 1));
  auto target = [&] (unsigned offset, const std::string &from) -> std::optional<std::string> {
    if (offset == NO_LIST)
      return std::nullopt;
    auto it = by_offset.find (offset);
    if (it == by_offset.end ())
      {
        vcd_log_warn ("list '%s' links to offset 0x%04x, where no list starts; left out", from.c_str (), offset);
        return std::nullopt;
      }
    return it->second;
  };

  for (size_t i = 0; i < lists.size (); i++)
    {
      const uint8_t *p = lists[i].p;
      List l;
      l.id = list_id (p[psd::TYPE], static_cast<unsigned> (i + 1));
      switch (p[psd::TYPE])
        {
        case psd::PLAY_LIST:
          {
            l.kind = ListKind::play;
            l.rejected = be16 (p + psd::play::LID) & LID_REJECTED;
            l.previous = target (be16 (p + psd::play::PREV), l.id);
            l.next = target (be16 (p + psd::play::NEXT), l.id);
            l.return_ = target (be16 (p + psd::play::RETURN), l.id);
            l.playing_time = be16 (p + psd::play::PLAYING_TIME) / 15.0;
            l.wait = wait_of (p[psd::play::WAIT]);
            l.auto_pause_wait = wait_of (p[psd::play::AUTO_PAUSE_WAIT]);
            for (unsigned k = 0; k < p[psd::play::NOI]; k++)
              l.items.push_back (items.id (be16 (p + psd::play::ITEMS + 2 * k), l.id));
            break;
          }
        case psd::END_LIST:
          l.kind = ListKind::end;
          if (svcd)
            {
              l.next_volume = p[psd::end::NEXT_VOLUME];
              l.change_picture = items.id (be16 (p + psd::end::CHANGE_PICTURE), l.id);
            }
          break;
        default:
          {
            namespace s = psd::selection;
            l.kind = ListKind::selection;
            unsigned nos = p[s::NOS];
            l.base = p[s::BSN];
            l.rejected = be16 (p + s::LID) & LID_REJECTED;
            l.previous = target (be16 (p + s::PREV), l.id);
            l.next = target (be16 (p + s::NEXT), l.id);
            l.return_ = target (be16 (p + s::RETURN), l.id);
            unsigned def = be16 (p + s::DEFAULT);
            l.mode = def == MULTI_DEFAULT          ? VCD_SELECTION_MULTI_DEFAULT
                     : def == MULTI_DEFAULT_NO_NUM ? VCD_SELECTION_MULTI_DEFAULT_NO_NUM
                                                   : VCD_SELECTION_NORMAL;
            if (l.mode == VCD_SELECTION_NORMAL)
              l.default_ = target (def, l.id);
            l.timeout = target (be16 (p + s::TIMEOUT), l.id);
            l.timeout_wait = wait_of (p[s::TIMEOUT_WAIT]);
            l.loops = p[s::LOOP] & s::LOOP_MAX;
            l.delayed_jump = p[s::LOOP] & s::DELAYED_JUMP;
            l.item = items.id (be16 (p + s::ITEM), l.id);
            const uint8_t *a = nullptr;
            if (!extended.empty () && extended[i].p[psd::TYPE] == psd::EXT_SELECTION_LIST)
              a = extended[i].p;
            else if (svcd)
              a = p;
            for (unsigned k = 0; k < nos; k++)
              {
                Select sel;
                sel.target = target (be16 (p + s::SELECTIONS + 2 * k), l.id);
                if (a)
                  sel.area = area_at (a + s::SELECTION_AREAS (nos) + psd::AREA_BYTES * k);
                l.selections.push_back (sel);
              }
            if (a)
              {
                l.previous_area = area_at (a + s::AREAS (nos));
                l.next_area = area_at (a + s::AREAS (nos) + psd::AREA_BYTES);
                l.return_area = area_at (a + s::AREAS (nos) + 2 * psd::AREA_BYTES);
                l.default_area = area_at (a + s::AREAS (nos) + 3 * psd::AREA_BYTES);
              }
            if (l.base < 1 || l.base > MAX_SELECTIONS || l.base + nos > MAX_SELECTIONS + 1)
              fail ("list " + std::to_string (i + 1) + " has selections numbered beyond 1 to 99");
            break;
          }
        }
      d.lists.push_back (std::move (l));
    }
}

/* ---- Putting it together ------------------------------------------------ */

int64_t creation_time (const iso9660_pvd_t *pvd)
{
  const iso9660_ltime_t &t = pvd->creation_date;
  auto digits = [] (const char *p, int n) {
    int v = 0;
    for (int i = 0; i < n; i++)
      {
        if (p[i] < '0' || p[i] > '9')
          return -1;
        v = v * 10 + (p[i] - '0');
      }
    return v;
  };
  struct tm tm = {};
  tm.tm_year = digits (t.lt_year, 4) - 1900;
  tm.tm_mon = digits (t.lt_month, 2) - 1;
  tm.tm_mday = digits (t.lt_day, 2);
  tm.tm_hour = digits (t.lt_hour, 2);
  tm.tm_min = digits (t.lt_minute, 2);
  tm.tm_sec = digits (t.lt_second, 2);
  if (tm.tm_year < 70 || tm.tm_mon < 0 || tm.tm_mday < 1 || tm.tm_hour < 0 || tm.tm_min < 0 || tm.tm_sec < 0)
    return FIXED_CREATION_TIME;
  /* recorded as local time with its offset in quarters of an hour */
  return static_cast<int64_t> (timegm (&tm)) - static_cast<int8_t> (t.lt_gmtoff) * 15 * 60;
}

void add_parameter (Description &d, vcd_param_t key, const std::string &value)
{
  Parameter p;
  p.key = key;
  p.value = value;
  d.parameters.push_back (p);
}

std::string flag (bool b)
{
  return b ? "true" : "false";
}

std::string allocated (char *s)
{
  std::string v = s ? s : "";
  free (s);
  return v;
}

void describe_parameters (const Disc &disc, vcd_type_t type, Description &d)
{
  vcdinfo_obj_t *vcd = disc.vcd ();
  const auto *info = static_cast<const uint8_t *> (vcdinfo_get_info (vcd));
  const char *label = vcdinfo_get_volume_id (vcd);
  add_parameter (d, VCD_PARAM_VOLUME_LABEL, label ? label : "");
  add_parameter (d, VCD_PARAM_PUBLISHER_ID, allocated (vcdinfo_get_publisher_id (vcd)));
  add_parameter (d, VCD_PARAM_PREPARER_ID, allocated (vcdinfo_get_preparer_id (vcd)));
  add_parameter (d, VCD_PARAM_APPLICATION_ID, allocated (vcdinfo_get_application_id (vcd)));
  const char *album = vcdinfo_get_album_id (vcd);
  add_parameter (d, VCD_PARAM_ALBUM_ID, album ? album : "");
  unsigned count = vcdinfo_get_volume_count (vcd), number = vcdinfo_get_volume_num (vcd);
  add_parameter (d, VCD_PARAM_VOLUME_COUNT, std::to_string (std::max (1u, count)));
  add_parameter (d, VCD_PARAM_VOLUME_NUMBER, std::to_string (std::min (number, 65534u)));
  unsigned flags = info[info::FLAGS];
  add_parameter (d, VCD_PARAM_RESTRICTION, std::to_string ((flags >> info::FLAG_RESTRICTION_SHIFT) & 3));
  add_parameter (d, VCD_PARAM_NEXT_VOL_LID2, flag (flags & info::FLAG_USE_LID2));
  add_parameter (d, VCD_PARAM_NEXT_VOL_SEQ2, flag (flags & info::FLAG_USE_SEQUENCE2));

  if (type == VCD_TYPE_SVCD)
    {
      const auto *entries = static_cast<const uint8_t *> (vcdinfo_get_entries (vcd));
      bool entrysvd = !memcmp (entries, SIG_ENTRYSVD, SIG_BYTES);
      std::unique_ptr<iso9660_stat_t, void (*) (iso9660_stat_t *)> mpegav (
        iso9660_fs_stat (disc.cdio (), "/MPEGAV"), iso9660_stat_free);
      bool tracksvd = false;
      if (const auto *tracks = static_cast<const uint8_t *> (vcdinfo_get_tracks_svd (vcd)))
        {
          /* the old layout has 5 bytes a track where the standard one has 4
             and then zeros */
          unsigned n = tracks[tracks::COUNT];
          for (unsigned i = tracks::CONTENT (n, n); i < tracks::V3_TIME (n) && i < ISO_SECTOR_BYTES; i++)
            tracksvd = tracksvd || tracks[i];
        }
      add_parameter (d, VCD_PARAM_SVCD_VCD3_MPEGAV, flag (mpegav != nullptr));
      add_parameter (d, VCD_PARAM_SVCD_VCD3_ENTRYSVD, flag (entrysvd));
      add_parameter (d, VCD_PARAM_SVCD_VCD3_TRACKSVD, flag (tracksvd));
    }
}

std::string two_digits (unsigned n, unsigned width)
{
  char buf[16];
  snprintf (buf, sizeof buf, "%0*u", static_cast<int> (width), n);
  return buf;
}

} // namespace

std::string safe_relative_path (const std::string &iso_path)
{
  if (iso_path.empty () || iso_path.size () > 255 || iso_path[0] == '/')
    return "";
  size_t start = 0;
  while (start <= iso_path.size ())
    {
      size_t slash = iso_path.find ('/', start);
      std::string part = iso_path.substr (start, slash == std::string::npos ? std::string::npos : slash - start);
      if (part.empty () || part == "." || part == "..")
        return "";
      for (char c : part)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.'))
          return "";
      if (slash == std::string::npos)
        break;
      start = slash + 1;
    }
  return iso_path;
}

Problem describe_disc (const std::string &source, const RipOptions &options, Description *out)
{
  try
    {
      Disc disc (source);
      vcdinfo_obj_t *vcd = disc.vcd ();
      Description d;
      d.file = options.output_dir + "/" + RIP_DESCRIPTION_NAME;
      d.type = vcdinfo_get_vcd_type (vcd);
      const iso9660_pvd_t *pvd = vcdinfo_get_pvd (vcd);
      d.created = creation_time (pvd);
      describe_parameters (disc, d.type, d);
      const uint32_t iso_size = static_cast<uint32_t> (iso9660_get_pvd_space_size (pvd));

      /* sequences: their place, margins and gaps */
      unsigned n_tracks = vcdinfo_get_num_tracks (vcd);
      if (n_tracks == 0 || n_tracks > MAX_SEQUENCES)
        fail ("holds " + std::to_string (n_tracks) + " MPEG tracks (1 to 98 can be described)");
      std::vector<Track> tracks (n_tracks);
      for (unsigned t = 0; t < n_tracks; t++)
        {
          tracks[t].start = vcdinfo_get_track_lsn (vcd, static_cast<track_t> (t + 1));
          tracks[t].sectors = vcdinfo_get_track_sect_count (vcd, static_cast<track_t> (t + 1));
          if (tracks[t].start == VCDINFO_NULL_LSN || tracks[t].sectors == 0)
            fail ("track " + std::to_string (t + 2) + " has no place on the disc");
          measure_track (disc, tracks[t]);
        }
      uint32_t front = 150, rear = 0, pregap = 0;
      for (const Track &t : tracks)
        front = std::min (front, t.front);
      rear = tracks[0].sectors - 1 - tracks[0].last;
      /* A track under 4 seconds may be followed by empty sectors up to 300
         (orvalen's and tennick's padding), which a build gives it again. */
      auto padding_after = [] (const Track &t) -> uint32_t {
        return t.sectors < MIN_TRACK_SECTORS ? MIN_TRACK_SECTORS - t.sectors : 0;
      };
      bool padded = false, unpadded = false;
      int64_t previous_end = iso_size;
      for (unsigned t = 0; t < n_tracks; t++)
        {
          int64_t gap = tracks[t].start - previous_end;
          if (t > 0 && padding_after (tracks[t - 1]))
            {
              if (gap == pregap + padding_after (tracks[t - 1]))
                {
                  gap = pregap;
                  padded = true;
                }
              else if (gap == pregap)
                unpadded = true;
            }
          if (t == 0)
            pregap = static_cast<uint32_t> (std::clamp<int64_t> (gap, 1, 300));
          else if (gap != pregap)
            vcd_log_warn ("track %u has a pregap of %lld sectors, track 2 of %u; described with %u",
                          t + 2, static_cast<long long> (gap), pregap, pregap);
          if (tracks[t].sectors - 1 - tracks[t].last != rear)
            vcd_log_warn ("track %u has a rear margin of %u sectors, track 2 of %u; described with %u", t + 2,
                          tracks[t].sectors - 1 - tracks[t].last, rear, rear);
          previous_end = tracks[t].start + tracks[t].sectors;
        }
      int64_t leadout = cdio_get_disc_last_lsn (disc.cdio ()) - previous_end;
      if (!unpadded && leadout >= padding_after (tracks.back ()))
        leadout -= padding_after (tracks.back ());
      else if (unpadded && !padded)
        vcd_log_warn ("tracks shorter than 4 seconds are not padded on this disc:"
                      " build with --no-padding to get the same image");
      add_parameter (d, VCD_PARAM_TRACK_PREGAP, std::to_string (pregap));
      add_parameter (d, VCD_PARAM_TRACK_FRONT_MARGIN, std::to_string (front));
      add_parameter (d, VCD_PARAM_TRACK_REAR_MARGIN, std::to_string (std::min (rear, 150u)));
      add_parameter (d, VCD_PARAM_LEADOUT_PREGAP, std::to_string (std::clamp<int64_t> (leadout, 0, 300)));

      std::vector<Item> sequences (n_tracks);
      for (unsigned t = 0; t < n_tracks; t++)
        {
          Item &item = sequences[t];
          item.first = tracks[t].start + static_cast<lsn_t> (front);
          item.packets = tracks[t].last + 1 - front;
          item.file = "sequence-" + two_digits (t + 1, 2) + ".mpg";
        }

      /* segment items: one per unit that continues none */
      std::vector<Item> segments;
      std::vector<unsigned> segment_units;
      unsigned units = vcdinfo_get_num_segments (vcd);
      if (units > MAX_SEGMENT_UNITS)
        fail ("counts more than " + std::to_string (MAX_SEGMENT_UNITS) + " segment units");
      for (unsigned u = 0; u < units;)
        {
          unsigned count = 1;
          while (u + count < units && vcdinfo_get_seg_continue (vcd, u + count))
            count++;
          Item item;
          item.first = vcdinfo_get_seg_lsn (vcd, u);
          item.file = "segment-" + two_digits (u + 1, 4) + ".mpg";
          /* the last packet carries the end-of-file mark; padding follows */
          uint8_t sector[MODE2_SECTOR_BYTES];
          for (uint32_t i = count * SEGMENT_UNIT_SECTORS; i-- > 0;)
            {
              disc.read_form2 (item.first + static_cast<lsn_t> (i), sector);
              if (sector[SH_SUBMODE] & SM_EOF)
                {
                  item.packets = i + 1;
                  break;
                }
            }
          if (!item.packets)
            fail ("segment item at unit " + std::to_string (u) + " holds no MPEG data");
          segments.push_back (std::move (item));
          segment_units.push_back (u);
          u += count;
        }

      /* custom files */
      std::vector<std::string> dirs;
      std::vector<CustomFile> files;
      unsigned fs_entries = 0;
      walk_directory (disc, "", 0, &fs_entries, &dirs, &files);
      std::stable_sort (files.begin (), files.end (),
                        [] (const CustomFile &a, const CustomFile &b) { return a.lsn < b.lsn; });
      std::sort (dirs.begin (), dirs.end ());
      for (const std::string &p : dirs)
        if (safe_relative_path (p).empty ())
          fail ("directory name '" + p + "' is not safe to write");
      for (const CustomFile &f : files)
        if (safe_relative_path (f.path).empty ())
          fail ("file name '" + f.path + "' is not safe to write");

      Progress progress{options};
      for (const Item &i : sequences)
        progress.total += i.packets;
      for (const Item &i : segments)
        progress.total += i.packets;
      if (options.copy)
        for (const CustomFile &f : files)
          progress.total += ceil_div (f.size, ISO_SECTOR_BYTES);

      auto load = [&] (Item &item) {
        if (options.copy)
          rip_item (disc, item, options, progress);
        scan_item (disc, item, true, progress);
      };
      for (Item &item : sequences)
        load (item);
      for (Item &item : segments)
        load (item);

      /* entry points: the first of each track is its start */
      struct EntryPoint {
        unsigned number, track;
        uint32_t packet;
      };
      std::vector<EntryPoint> extra;
      std::vector<unsigned> start_entry (n_tracks, ~0u);
      unsigned n_entries = std::min (vcdinfo_get_num_entries (vcd), MAX_ENTRY_POINTS);
      for (unsigned e = 0; e < n_entries; e++)
        {
          unsigned t = vcdinfo_get_track_of_entry (vcd, e);
          lsn_t lsn = vcdinfo_get_entry_lsn (vcd, e);
          if (t < 1 || t > n_tracks || lsn == VCDINFO_NULL_LSN)
            {
              vcd_log_warn ("entry point %u names no MPEG track; left out", e + 1);
              continue;
            }
          if (start_entry[t - 1] == ~0u)
            start_entry[t - 1] = e;
          else if (lsn >= sequences[t - 1].first && lsn < sequences[t - 1].first + static_cast<lsn_t> (sequences[t - 1].packets))
            extra.push_back (EntryPoint{e, t - 1, static_cast<uint32_t> (lsn - sequences[t - 1].first)});
          else
            vcd_log_warn ("entry point %u lies outside the MPEG data of its track; left out", e + 1);
        }
      /* an entry on a point only relaxed detection finds sets relaxed-aps */
      bool relaxed = false;
      for (const EntryPoint &e : extra)
        relaxed = relaxed || !access_point_time (sequences[e.track], e.packet);
      if (relaxed)
        for (Item &item : sequences)
          scan_item (disc, item, false, progress);
      add_parameter (d, VCD_PARAM_RELAXED_APS, flag (relaxed));

      /* ids, for the lists to name */
      PlayItems items;
      for (unsigned t = 0; t < n_tracks; t++)
        items.ids[pin_range (PinKind::sequence).first + t] = "sequence-" + two_digits (t + 1, 2);
      for (size_t s = 0; s < segments.size (); s++)
        items.ids[pin_range (PinKind::segment).first + segment_units[s]] = "segment-" + two_digits (segment_units[s] + 1, 4);
      describe_pbc (disc, d.type, items, d);
      auto entry_id = [&] (unsigned e) -> std::optional<std::string> {
        if (!items.wanted_entries.count (e))
          return std::nullopt;
        return "entry-" + std::to_string (e + 1);
      };

      for (unsigned t = 0; t < n_tracks; t++)
        {
          Sequence s;
          s.id = "sequence-" + two_digits (t + 1, 2);
          if (start_entry[t] != ~0u)
            s.entry_id = entry_id (start_entry[t]);
          s.src = sequences[t].file;
          for (const EntryPoint &e : extra)
            {
              if (e.track != t)
                continue;
              Entry entry;
              entry.id = entry_id (e.number);
              std::optional<double> time = access_point_time (sequences[t], e.packet);
              if (!time)
                {
                  vcd_log_warn ("entry point %u is on no access point (packet %u of track %u); left out",
                                e.number + 1, e.packet, t + 2);
                  continue;
                }
              entry.time = *time;
              s.entries.push_back (entry);
            }
          s.pauses = pauses_of (sequences[t]);
          d.sequences.push_back (std::move (s));
        }
      for (size_t k = 0; k < segments.size (); k++)
        {
          Segment s;
          s.id = "segment-" + two_digits (segment_units[k] + 1, 4);
          s.src = segments[k].file;
          s.pauses = pauses_of (segments[k]);
          d.segments.push_back (std::move (s));
        }

      for (const std::string &p : dirs)
        {
          Directory dir;
          dir.path = p;
          d.directories.push_back (dir);
        }
      for (const CustomFile &f : files)
        {
          File file;
          file.path = f.path;
          file.src = "files/" + safe_relative_path (f.path);
          file.raw = f.raw;
          if (options.copy)
            rip_file (disc, f, options.output_dir + "/" + file.src, options, progress);
          d.files.push_back (file);
        }
      *out = std::move (d);
      return {};
    }
  catch (const Failure &f)
    {
      return {source + ": " + f.text};
    }
}

} // namespace tennick
