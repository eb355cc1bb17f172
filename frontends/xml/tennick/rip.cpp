/* From a disc back to a description: the reader's queries (info.h) for
   what the control files say, its layout queries (layout.h) for where the
   items lie and what the writing left behind (margins, ends of items), the
   sectors' sub-headers for auto-pause triggers, and the MPEG scanner for
   the times of entry points and pauses. */
#include "rip.h"

#include <cdio/cdio.h>
#include <cdio/iso9660.h>
#include <cdio/sector.h>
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
#include <tuple>

#include <strand/info.h>
#include <strand/layout.h>
#include <strand/logging.h>
#include <strand/mpeg_stream.h>
#include <strand/pbc.h>
#include <strand/stream.h>
#include <strand/stream_stdio.h>
#include <strand/verify.h>

#include "frontend.h"
#include "rip_output.h"
#include "vcd_limits.h"

namespace tennick {

const char RIP_DESCRIPTION_NAME[] = "videocd.xml";

namespace {

/* Sector sizes: Form 1 data, Form 2 data (one MPEG pack), and a Mode 2
   sector after its header (sub-header, data, EDC). */
constexpr uint32_t ISO_SECTOR_BYTES = ISO_BLOCKSIZE;
constexpr uint32_t FORM2_SECTOR_BYTES = M2F2_SECTOR_SIZE;
constexpr uint32_t MODE2_SECTOR_BYTES = M2RAW_SECTOR_SIZE;
constexpr uint32_t SEGMENT_UNIT_SECTORS = VCDINFO_SEGMENT_SECTOR_SIZE;

/* Sub-header bytes of a Mode 2 sector as read with its sub-header, and
   the sub-mode bit of an auto-pause (CD-ROM XA, Green Book). */
constexpr unsigned SUBHEADER_BYTES = 8;
constexpr unsigned SH_SUBMODE = 2;
constexpr uint8_t SM_TRIGGER = 0x10;

/* What a description can hold: MPEG tracks 2 to 99, selections 1 to 99. */
constexpr unsigned MAX_SEQUENCES = 98;
constexpr unsigned MAX_SELECTIONS = 99;
/* Play-item numbers of the first sequence and of segment unit 0. */
constexpr unsigned FIRST_SEQUENCE_ITEM = 2;
constexpr unsigned FIRST_SEGMENT_ITEM = 1000;

/* The file system is walked no deeper than ISO 9660 allows, and a disc
   whose directories hold more than this many entries is no Video CD. */
constexpr unsigned MAX_DIRECTORY_DEPTH = 8;
constexpr unsigned MAX_FILESYSTEM_ENTRIES = 20000;

struct Failure {
  std::string text;
};

[[noreturn]] void fail (std::string text) { throw Failure { std::move (text) }; }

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
    /* Raw sectors, checked and mended where Form 1 parity can; without
       them (a drive that refuses raw reads) libcdio's reads alone. */
    const int threshold = vcd_log_threshold;
    vcd_log_threshold = VCD_LOG_ERROR + 1; /* its refusal is no error of the rip */
    reader_ = vcd_sector_reader_open (source.c_str ());
    vcd_log_threshold = threshold;
  }
  ~Disc ()
  {
    vcd_sector_reader_close (reader_);
    vcdinfo_close (vcd_);
  }
  Disc (const Disc &) = delete;
  Disc &operator= (const Disc &) = delete;

  vcdinfo_obj_t *vcd () const { return vcd_; }
  CdIo_t *cdio () const { return cdio_; }

  /* Sub-header, 2324 bytes of data and the EDC: 2336 bytes, mended where
     Form 1 parity can.  Damage ends nothing: a sector that stays bad is
     taken as read, one that cannot be read is zeros, and both are noted
     lost. */
  bool try_read_form2 (lsn_t lsn, uint8_t *buf) const
  {
    read_form2 (lsn, buf);
    return true;
  }

  void read_form2 (lsn_t lsn, uint8_t *buf) const
  {
    if (reader_)
      {
        uint8_t raw[VCD_RAW_SECTOR_SIZE];
        const unsigned faults = vcd_sector_reader_read (reader_, lsn, raw);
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
   `first' ("3-4, 10"), and how many. */
  std::string lost_in (lsn_t first, uint32_t count, uint32_t *lost) const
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
        ranges += (ranges.empty () ? "" : ", ") + std::to_string (from - first)
                  + (to == from ? "" : "-" + std::to_string (to - first));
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
  vcd_sector_reader_t *reader_ = nullptr;
  mutable std::set<lsn_t> lost_;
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
   byte stream of 2324-byte sectors; notes each sector's sub-mode.  Its
   operations are the library's callbacks: they never throw, a sector that
   cannot be read makes `read' give -1 and keeps the reason in `failed'. */
struct DiscRange {
  const Disc *disc;
  lsn_t first;
  uint32_t count;
  std::vector<int> *submodes; /* -1 for a sector not read yet */
  Progress *progress;
  int32_t pos = 0;
  std::string failed;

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
        const lsn_t lsn = r->first + static_cast<lsn_t> (index);
        if (!r->disc->try_read_form2 (lsn, sector))
          {
            if (r->failed.empty ())
              r->failed = "cannot read sector " + std::to_string (lsn);
            return -1;
          }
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
      item.range.reset (
        new DiscRange { &disc, item.first, item.packets, &item.submodes, &progress, 0, {} });
      static const VcdDataSourceOps ops = { DiscRange::open, DiscRange::seek,  DiscRange::stat,
                                            DiscRange::read, DiscRange::close, DiscRange::free_it };
      source = vcd_data_source_new (item.range.get (), &ops);
    }
  if (!source)
    fail ("cannot read " + item.file);
  item.mpeg.reset (vcd_mpeg_source_new (source));
  vcd_mpeg_source_scan (item.mpeg.get (), strict, false, nullptr, nullptr);
  if (item.range && !item.range->failed.empty ())
    fail (item.range->failed);
  /* a sector the scan passed over still counts for its sub-mode */
  uint8_t sector[MODE2_SECTOR_BYTES];
  for (uint32_t i = 0; i < item.packets; i++)
    if (item.submodes[i] < 0)
      {
        disc.read_form2 (item.first + static_cast<lsn_t> (i), sector);
        item.submodes[i] = sector[SH_SUBMODE];
      }
}

/* A new file of the rip, `relative' to the output directory. */
RipFile create_file (const RipOptions &options, const std::string &relative)
{
  std::string error;
  RipFile f = options.output->create (relative, &error);
  if (!f)
    fail (error);
  return f;
}

void write_file (RipFile &f, const void *data, size_t bytes)
{
  std::string error;
  if (!f.write (data, bytes, &error))
    fail (error);
}

void close_file (RipFile &f)
{
  std::string error;
  if (!f.close (&error))
    fail (error);
}

/* Rips the item's packets to its file. */
void rip_item (const Disc &disc, Item &item, const RipOptions &options, Progress &progress)
{
  RipFile out = create_file (options, item.file);
  item.written = options.output->staged_path (item.file);
  item.submodes.assign (item.packets, -1);
  uint8_t sector[MODE2_SECTOR_BYTES];
  for (uint32_t i = 0; i < item.packets; i++)
    {
      disc.read_form2 (item.first + static_cast<lsn_t> (i), sector);
      item.submodes[i] = sector[SH_SUBMODE];
      write_file (out, sector + SUBHEADER_BYTES, FORM2_SECTOR_BYTES);
      progress.step ();
    }
  close_file (out);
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
          vcd_log_warn ("auto-pause at packet %u of %s has no time stamp; left out", i,
                        item.file.c_str ());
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

/* ---- The file system ---------------------------------------------------- */

std::string without_version (const std::string &name)
{
  size_t semicolon = name.find (';');
  std::string n = semicolon == std::string::npos ? name : name.substr (0, semicolon);
  /* a name without extension is recorded with a trailing dot */
  if (!n.empty () && n.back () == '.')
    n.pop_back ();
  return n;
}

/* A path of the tree ("/DATA/NOTES.TXT;1") as the description names it
   ("DATA/NOTES.TXT"). */
std::string description_path (const char *tree_path)
{
  std::string out;
  std::string path = tree_path;
  for (size_t start = 1; start <= path.size ();)
    {
      size_t slash = path.find ('/', start);
      if (slash == std::string::npos)
        slash = path.size ();
      out += (out.empty () ? "" : "/") + without_version (path.substr (start, slash - start));
      start = slash + 1;
    }
  return out;
}

bool matches (const std::string &name, const char *prefix, unsigned digits, const char *suffix)
{
  size_t p = strlen (prefix), s = strlen (suffix);
  if (name.size () != p + digits + s || name.compare (0, p, prefix)
      || name.compare (p + digits, s, suffix))
    return false;
  return std::all_of (name.begin () + static_cast<long> (p),
                      name.begin () + static_cast<long> (p + digits),
                      [] (char c) { return c >= '0' && c <= '9'; });
}

/* What the authoring library writes by itself. */
bool system_directory (const std::string &path)
{
  static const std::set<std::string> names = { "EXT", "MPEGAV", "MPEG2", "SEGMENT", "VCD", "SVCD" };
  return names.count (path) != 0;
}

bool system_file (const std::string &path)
{
  static const std::set<std::string> names = {
    "VCD/INFO.VCD",     "VCD/ENTRIES.VCD", "VCD/LOT.VCD",     "VCD/PSD.VCD",     "SVCD/INFO.SVD",
    "SVCD/ENTRIES.SVD", "SVCD/LOT.SVD",    "SVCD/PSD.SVD",    "SVCD/TRACKS.SVD", "SVCD/SEARCH.DAT",
    "EXT/PSD_X.VCD",    "EXT/LOT_X.VCD",   "EXT/SCANDATA.DAT"
  };
  return names.count (path) || matches (path, "SEGMENT/ITEM", 4, ".DAT")
         || matches (path, "SEGMENT/ITEM", 4, ".MPG") || matches (path, "MPEGAV/AVSEQ", 2, ".DAT")
         || matches (path, "MPEGAV/AVSEQ", 2, ".MPG") || matches (path, "MPEGAV/MUSIC", 2, ".DAT")
         || matches (path, "MPEG2/AVSEQ", 2, ".MPG");
}

struct CustomFile {
  std::string path; /* the description's name */
  lsn_t lsn;
  uint32_t size;
  uint32_t sectors;
  bool raw;
  std::string recorded; /* the name on the disc, when the description's differs */
};

/* ISO 9660 d-characters (7.4.1): what the builder takes in a name. */
bool d_character (char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

/* `name' as d-characters: lower case raised, anything else '_', at most
   `max' characters, never empty. */
std::string d_characters (const std::string &name, size_t max)
{
  std::string out;
  for (char c : name)
    {
      if (out.size () == max)
        break;
      const char u = (c >= 'a' && c <= 'z') ? char (c - 'a' + 'A') : c;
      out += d_character (u) ? u : '_';
    }
  return out.empty () ? "X" : out;
}

/* Names the description can hold and the builder write again, one per
   disc name (versions apart, names it refuses mapped); each name given
   out once within its directory. */
class Names {
public:
  /* The description's path of a directory `name' inside `parent' (its
     description path, "" for the root). */
  std::string directory (const std::string &parent, const std::string &name)
  {
    const std::string wanted = join (parent, name);
    if (iso9660_dirname_valid_p (wanted.c_str ()) && take (wanted))
      return wanted;
    const std::string base = d_characters (name, 8);
    for (unsigned n = 0;; n++)
      {
        const std::string candidate = join (parent, numbered (base, n, 8));
        if (iso9660_dirname_valid_p (candidate.c_str ()) && take (candidate))
          return candidate;
      }
  }

  /* The same for a file recorded as `name' ("NOTES.TXT;2"). */
  std::string file (const std::string &parent, const std::string &name)
  {
    std::string plain = name.substr (0, name.find (';'));
    const std::string wanted = join (parent, plain);
    if (iso9660_pathname_valid_p (wanted.c_str ()) && take (wanted))
      return wanted;
    const size_t dot = plain.rfind ('.');
    const std::string base = d_characters (plain.substr (0, dot), 8);
    std::string ext = dot == std::string::npos ? "" : plain.substr (dot + 1);
    ext = ext.empty () ? "" : d_characters (ext, 3);
    for (unsigned n = 0;; n++)
      {
        const std::string candidate = join (parent, numbered (base, n, 8) + "." + ext);
        if (iso9660_pathname_valid_p (candidate.c_str ()) && take (candidate))
          return candidate;
      }
  }

private:
  static std::string join (const std::string &parent, const std::string &name)
  {
    return parent.empty () ? name : parent + "/" + name;
  }
  /* `base' the first time, then with a number at its end in its room. */
  static std::string numbered (const std::string &base, unsigned n, size_t room)
  {
    if (n == 0)
      return base;
    const std::string digits = std::to_string (n);
    return base.substr (0, room - std::min (room, digits.size ())) + digits;
  }
  bool take (const std::string &path) { return taken_.insert (path).second; }

  std::set<std::string> taken_;
};

/* The directories and files the description lists: the disc's tree less
   what the authoring library writes by itself, with names the builder
   takes (the disc's own noted where they differ). */
void describe_tree (vcdinfo_obj_t *vcd, std::vector<Directory> *dirs,
                    std::vector<CustomFile> *files)
{
  const unsigned n = vcdinfo_get_num_files (vcd);
  if (n == 0)
    fail ("cannot read directory /");
  if (n - 1 > MAX_FILESYSTEM_ENTRIES)
    fail ("more than " + std::to_string (MAX_FILESYSTEM_ENTRIES) + " files and directories");
  Names names;
  std::map<std::string, std::string> dir_names; /* tree path -> description path */
  dir_names["/"] = "";
  vcdinfo_file_t f;
  for (unsigned i = 1; vcdinfo_get_file (vcd, i, &f); i++)
    {
      const std::string tree_path = f.path;
      const std::string parent_tree = tree_path.substr (
        0, std::max<size_t> (1, tree_path.rfind ('/')));
      const auto parent = dir_names.find (parent_tree);
      if (parent == dir_names.end ())
        continue; /* below a directory left out */
      const std::string path = description_path (f.path);
      if (f.kind == VCDINFO_FILE_DIRECTORY)
        {
          if (f.depth > MAX_DIRECTORY_DEPTH)
            fail ("directories nested deeper than " + std::to_string (MAX_DIRECTORY_DEPTH)
                  + " levels");
          const std::string mapped = names.directory (parent->second, f.name);
          dir_names[tree_path] = mapped;
          if (!system_directory (path))
            {
              Directory d;
              d.path = mapped;
              if (mapped != path)
                d.note = "named " + fe::terminal_safe (tree_path.substr (1)) + " on the disc";
              dirs->push_back (d);
            }
        }
      else if (!system_file (path))
        {
          const std::string mapped = names.file (parent->second, f.name);
          const std::string plain = std::string (f.name).substr (0,
                                                                 std::string (f.name).find (';'));
          const std::string as_recorded = parent->second.empty () ? plain
                                                                  : parent->second + "/" + plain;
          files->push_back (CustomFile { mapped, f.lsn, f.size, f.sectors,
                                         f.kind == VCDINFO_FILE_FORM2,
                                         mapped != as_recorded ? tree_path.substr (1) : "" });
        }
    }
  std::stable_sort (files->begin (), files->end (),
                    [] (const CustomFile &a, const CustomFile &b) { return a.lsn < b.lsn; });
  std::sort (dirs->begin (), dirs->end (),
             [] (const Directory &a, const Directory &b) { return a.path < b.path; });
}

void rip_file (const Disc &disc, const CustomFile &f, const std::string &relative,
               const RipOptions &options, Progress &progress)
{
  RipFile out = create_file (options, relative);
  uint8_t sector[MODE2_SECTOR_BYTES];
  if (f.raw)
    /* listed with 2048 bytes a sector; each holds a whole 2336-byte one */
    for (uint32_t i = 0; i < f.size / ISO_SECTOR_BYTES; i++)
      {
        disc.read_form2 (f.lsn + static_cast<lsn_t> (i), sector);
        write_file (out, sector, MODE2_SECTOR_BYTES);
        progress.step ();
      }
  else
    for (uint32_t left = f.size, i = 0; left > 0; i++)
      {
        disc.read_form1 (f.lsn + static_cast<lsn_t> (i), sector);
        uint32_t n = std::min (left, ISO_SECTOR_BYTES);
        write_file (out, sector, n);
        left -= n;
        progress.step ();
      }
  close_file (out);
}

/* ---- Playback control ---------------------------------------------------- */

struct PlayItems {
  std::map<unsigned, std::string> ids; /* play-item number -> id */
  std::set<unsigned> wanted_entries;   /* entry numbers that lists name */

  std::optional<std::string> id (unsigned number, const std::string &list)
  {
    if (number == 0)
      return std::nullopt;
    vcdinfo_itemid_t item;
    vcdinfo_classify_itemid (static_cast<uint16_t> (number), &item);
    if (item.type == VCDINFO_ITEM_ENTRY)
      wanted_entries.insert (item.num);
    auto it = ids.find (number);
    if (it != ids.end ())
      return it->second;
    if (item.type == VCDINFO_ITEM_ENTRY)
      return "entry-" + std::to_string (item.num + 1);
    vcd_log_warn ("list '%s' names play item %u, which is no item of the disc; left out",
                  list.c_str (), number);
    return std::nullopt;
  }
};

std::string list_id (uint8_t type, unsigned lid)
{
  const char *prefix = type == PSD_TYPE_PLAY_LIST  ? "play-"
                       : type == PSD_TYPE_END_LIST ? "end-"
                                                   : "menu-";
  return prefix + std::to_string (lid);
}

std::optional<Area> area_of (const vcdinfo_area_t &a)
{
  if (!a.x1 && !a.y1 && !a.x2 && !a.y2)
    return std::nullopt;
  return Area { a.x1, a.y1, a.x2, a.y2 };
}

/* The descriptors of the standard or extended PSD, in layout order. */
std::vector<vcdinfo_descriptor_t> descriptors_of (vcdinfo_obj_t *vcd, bool extended)
{
  uint32_t damaged_at;
  const unsigned n = vcdinfo_get_num_descriptors (vcd, extended, &damaged_at);
  if (damaged_at != UINT32_MAX && !extended)
    fail ("PSD descriptor at byte " + std::to_string (damaged_at) + " is damaged");
  std::vector<vcdinfo_descriptor_t> out (n);
  for (unsigned i = 0; i < n; i++)
    vcdinfo_get_descriptor (vcd, extended, i, &out[i]);
  if (damaged_at != UINT32_MAX)
    fail ("PSD descriptor at byte " + std::to_string (damaged_at) + " is damaged");
  return out;
}

List describe_list (
  const vcdinfo_descriptor_t &p, const vcdinfo_descriptor_t *with_areas, unsigned number, bool svcd,
  PlayItems &items,
  const std::function<std::optional<std::string> (unsigned, const std::string &)> &target)
{
  List l;
  l.id = list_id (p.type, number);
  l.rejected = p.rejected;
  l.previous = target (p.prev_offset, l.id);
  l.next = target (p.next_offset, l.id);
  l.return_ = target (p.return_offset, l.id);
  switch (p.type)
    {
    case PSD_TYPE_PLAY_LIST:
      l.kind = ListKind::play;
      l.playing_time = p.playing_time / 15.0;
      l.wait = p.wait;
      l.auto_pause_wait = p.auto_pause_wait;
      for (unsigned k = 0; k < p.noi; k++)
        l.items.push_back (items.id (p.items[k], l.id));
      break;
    case PSD_TYPE_END_LIST:
      l.kind = ListKind::end;
      if (svcd)
        {
          l.next_volume = p.next_volume;
          l.change_picture = items.id (p.change_picture, l.id);
        }
      break;
      default: {
        l.kind = ListKind::selection;
        l.base = p.bsn;
        l.mode = p.default_offset == PSD_OFS_MULTI_DEF          ? VCD_SELECTION_MULTI_DEFAULT
                 : p.default_offset == PSD_OFS_MULTI_DEF_NO_NUM ? VCD_SELECTION_MULTI_DEFAULT_NO_NUM
                                                                : VCD_SELECTION_NORMAL;
        if (l.mode == VCD_SELECTION_NORMAL)
          l.default_ = target (p.default_offset, l.id);
        l.timeout = target (p.timeout_offset, l.id);
        l.timeout_wait = p.timeout_wait;
        l.loops = p.loops;
        l.delayed_jump = p.delayed_jump;
        l.item = items.id (p.item, l.id);
        for (unsigned k = 0; k < p.nos; k++)
          {
            Select sel;
            sel.target = target (p.selections[k], l.id);
            if (with_areas)
              sel.area = area_of (with_areas->areas[k]);
            l.selections.push_back (sel);
          }
        if (with_areas)
          {
            l.previous_area = area_of (with_areas->prev_area);
            l.next_area = area_of (with_areas->next_area);
            l.return_area = area_of (with_areas->return_area);
            l.default_area = area_of (with_areas->default_area);
          }
        if (l.base < 1 || l.base > MAX_SELECTIONS || l.base + p.nos > MAX_SELECTIONS + 1)
          fail ("list " + std::to_string (number) + " has selections numbered beyond 1 to 99");
        break;
      }
    }
  return l;
}

void describe_pbc (const Disc &disc, vcd_type_t type, PlayItems &items, Description &d)
{
  vcdinfo_obj_t *vcd = disc.vcd ();
  if (!vcdinfo_has_pbc (vcd) || !vcdinfo_read_psd (vcd))
    return;
  const bool svcd = type == VCD_TYPE_SVCD || type == VCD_TYPE_HQVCD;
  std::vector<vcdinfo_descriptor_t> lists = descriptors_of (vcd, false);

  /* VCD 2.0 keeps the selection areas in the extended PSD only */
  std::vector<vcdinfo_descriptor_t> extended;
  if (type == VCD_TYPE_VCD2 && vcdinfo_get_psd_x (vcd) && vcdinfo_get_psd_x_size (vcd))
    {
      extended = descriptors_of (vcd, true);
      if (extended.size () != lists.size ())
        {
          vcd_log_warn ("the extended PSD holds %zu lists, the PSD %zu; selection areas left out",
                        extended.size (), lists.size ());
          extended.clear ();
        }
    }

  std::map<unsigned, std::string> by_offset;
  for (size_t i = 0; i < lists.size (); i++)
    by_offset[lists[i].offset] = list_id (lists[i].type, static_cast<unsigned> (i + 1));
  auto target = [&] (unsigned offset, const std::string &from) -> std::optional<std::string> {
    if (offset == PSD_OFS_DISABLED)
      return std::nullopt;
    auto it = by_offset.find (offset);
    if (it == by_offset.end ())
      {
        vcd_log_warn ("list '%s' links to offset 0x%04x, where no list starts; left out",
                      from.c_str (), offset);
        return std::nullopt;
      }
    return it->second;
  };

  for (size_t i = 0; i < lists.size (); i++)
    {
      const vcdinfo_descriptor_t *with_areas = nullptr;
      if (!extended.empty () && extended[i].type == PSD_TYPE_EXT_SELECTION_LIST)
        with_areas = &extended[i];
      else if (svcd)
        with_areas = &lists[i];
      d.lists.push_back (
        describe_list (lists[i], with_areas, static_cast<unsigned> (i + 1), svcd, items, target));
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
  if (tm.tm_year < 70 || tm.tm_mon < 0 || tm.tm_mday < 1 || tm.tm_hour < 0 || tm.tm_min < 0
      || tm.tm_sec < 0)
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

std::string flag (bool b) { return b ? "true" : "false"; }

std::string allocated (char *s)
{
  std::string v = s ? s : "";
  free (s);
  return v;
}

void describe_parameters (const Disc &disc, vcd_type_t type, Description &d)
{
  vcdinfo_obj_t *vcd = disc.vcd ();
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
  vcdinfo_info_facts_t info;
  vcdinfo_get_info_facts (vcd, &info);
  add_parameter (d, VCD_PARAM_RESTRICTION, std::to_string (info.restriction));
  add_parameter (d, VCD_PARAM_NEXT_VOL_LID2, flag (info.next_volume_lid2));
  add_parameter (d, VCD_PARAM_NEXT_VOL_SEQ2, flag (info.next_volume_sequence2));

  if (type == VCD_TYPE_SVCD)
    {
      /* the old layout of TRACKS.SVD has 5 bytes a track */
      vcdinfo_tracks_svd_facts_t tracks;
      const bool tracksvd = vcdinfo_get_tracks_svd_facts (vcd, &tracks) && tracks.five_byte_records;
      add_parameter (d, VCD_PARAM_SVCD_VCD3_MPEGAV, flag (info.mpegav_directory));
      add_parameter (d, VCD_PARAM_SVCD_VCD3_ENTRYSVD, flag (info.entries_svd));
      add_parameter (d, VCD_PARAM_SVCD_VCD3_TRACKSVD, flag (tracksvd));
    }
}

std::string two_digits (unsigned n, unsigned width)
{
  char buf[16];
  snprintf (buf, sizeof buf, "%0*u", static_cast<int> (width), n);
  return buf;
}

std::string sequence_id (unsigned t) { return "sequence-" + two_digits (t + 1, 2); }

std::string segment_id (unsigned unit) { return "segment-" + two_digits (unit + 1, 4); }

/* The sequences: where their packets lie, and the gaps and margins around
   them as parameters (those of track 2; others that differ are warned
   about). */
std::vector<Item> describe_tracks (vcdinfo_obj_t *vcd, Description &d)
{
  unsigned n_tracks = vcdinfo_get_num_tracks (vcd);
  if (n_tracks == 0 || n_tracks > MAX_SEQUENCES)
    fail ("holds " + std::to_string (n_tracks) + " MPEG tracks (1 to 98 can be described)");
  std::vector<vcdinfo_track_layout_t> tracks (n_tracks);
  for (unsigned t = 0; t < n_tracks; t++)
    {
      vcdinfo_track_layout_t &l = tracks[t];
      if (!vcdinfo_get_track_layout (vcd, static_cast<track_t> (t + 1), &l) || l.sectors == 0)
        fail ("track " + std::to_string (t + 2) + " has no place on the disc");
      if (!l.end_found)
        vcd_log_warn (
          "track %u has no end of its MPEG data (damaged or cut short); ripped to its end", t + 2);
    }
  uint32_t front = 150;
  for (const vcdinfo_track_layout_t &t : tracks)
    front = std::min (front, t.front_margin);
  const uint32_t rear = tracks[0].rear_margin;
  const uint32_t pregap = std::clamp<uint32_t> (tracks[0].pregap, 1, 300);
  /* A track under 4 seconds may be followed by empty sectors up to 300
     (orvalen's and tennick's padding), which a build gives it again. */
  constexpr uint32_t MIN_TRACK_SECTORS = 300; /* 4 seconds, what burners accept */
  auto padding_after = [] (const vcdinfo_track_layout_t &t) -> uint32_t {
    return t.sectors < MIN_TRACK_SECTORS ? MIN_TRACK_SECTORS - t.sectors : 0;
  };
  bool padded = false, unpadded = false;
  for (unsigned t = 1; t < n_tracks; t++)
    {
      int64_t gap = int64_t (tracks[t].lsn) - tracks[t].pregap_lsn;
      if (const uint32_t padding = padding_after (tracks[t - 1]))
        {
          if (gap == int64_t (pregap + padding))
            {
              gap = pregap;
              padded = true;
            }
          else if (gap == pregap)
            unpadded = true;
        }
      if (gap != pregap)
        vcd_log_warn ("track %u has a pregap of %lld sectors, track 2 of %u; described with %u",
                      t + 2, static_cast<long long> (gap), pregap, pregap);
      if (tracks[t].rear_margin != rear)
        vcd_log_warn ("track %u has a rear margin of %u sectors, track 2 of %u; described with %u",
                      t + 2, tracks[t].rear_margin, rear, rear);
    }
  const vcdinfo_track_layout_t &last = tracks.back ();
  int64_t leadout = cdio_get_disc_last_lsn (vcdinfo_get_source (vcd))
                    - (last.lsn + int64_t (last.sectors));
  if (!unpadded && leadout >= padding_after (last))
    leadout -= padding_after (last);
  else if (unpadded && !padded)
    vcd_log_warn ("tracks shorter than 4 seconds are not padded on this disc:"
                  " build with --no-padding to get the same image");
  add_parameter (d, VCD_PARAM_TRACK_PREGAP, std::to_string (pregap));
  add_parameter (d, VCD_PARAM_TRACK_FRONT_MARGIN, std::to_string (front));
  add_parameter (d, VCD_PARAM_TRACK_REAR_MARGIN, std::to_string (std::min (rear, 150u)));
  add_parameter (d, VCD_PARAM_LEADOUT_PREGAP,
                 std::to_string (std::clamp<int64_t> (leadout, 0, 300)));

  std::vector<Item> sequences (n_tracks);
  for (unsigned t = 0; t < n_tracks; t++)
    {
      Item &item = sequences[t];
      item.first = tracks[t].lsn + static_cast<lsn_t> (front);
      item.packets = tracks[t].front_margin + tracks[t].packets - front;
      item.file = sequence_id (t) + ".mpg";
    }
  return sequences;
}

/* The segment items, one per unit that continues none, with their first
   units. */
std::vector<Item> describe_segments (vcdinfo_obj_t *vcd, std::vector<unsigned> *units)
{
  std::vector<Item> segments;
  vcdinfo_segment_layout_t s;
  for (unsigned n = 0; vcdinfo_get_segment_layout (vcd, n, &s); n++)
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
      item.file = segment_id (s.unit) + ".mpg";
      segments.push_back (std::move (item));
      units->push_back (s.unit);
    }
  return segments;
}

/* Entry points beyond the first of a track, where they lie. */
struct EntryPoint {
  unsigned number, track;
  uint32_t packet;
};

struct Entries {
  std::vector<EntryPoint> extra;
  std::vector<unsigned> start; /* per track, ~0u for none */
};

Entries describe_entries (vcdinfo_obj_t *vcd, const std::vector<Item> &sequences)
{
  const unsigned n_tracks = static_cast<unsigned> (sequences.size ());
  Entries out;
  out.start.assign (n_tracks, ~0u);
  unsigned n_entries = std::min (vcdinfo_get_num_entries (vcd), fe::MAX_ENTRIES);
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

Sequence sequence_of (unsigned t, Item &item, const Entries &entries,
                      const std::function<std::optional<std::string> (unsigned)> &entry_id)
{
  Sequence s;
  s.id = sequence_id (t);
  if (entries.start[t] != ~0u)
    s.entry_id = entry_id (entries.start[t]);
  s.src = item.file;
  for (const EntryPoint &e : entries.extra)
    {
      if (e.track != t)
        continue;
      Entry entry;
      entry.id = entry_id (e.number);
      std::optional<double> time = access_point_time (item, e.packet);
      if (!time)
        {
          vcd_log_warn ("entry point %u is on no access point (packet %u of track %u); left out",
                        e.number + 1, e.packet, t + 2);
          continue;
        }
      entry.time = *time;
      s.entries.push_back (entry);
    }
  s.pauses = pauses_of (item);
  return s;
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
      std::string part = iso_path.substr (start, slash == std::string::npos ? std::string::npos
                                                                            : slash - start);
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

Problem describe_disc (const std::string &source, const RipOptions &given, Description *out,
                       std::vector<RipLoss> *losses)
{
  /* A copy without an output directory of the caller's: one of its own,
     moved into place at the end. */
  RipOptions options = given;
  std::unique_ptr<RipOutput> own;
  if (options.copy && !options.output)
    {
      own.reset (new RipOutput);
      std::string error;
      if (!own->open (options.output_dir, true, &error))
        return { source + ": " + error };
      options.output = own.get ();
    }
  if (losses)
    losses->clear ();
  try
    {
      Disc disc (source);
      vcdinfo_obj_t *vcd = disc.vcd ();
      Description d;
      d.file = options.output_dir + "/" + RIP_DESCRIPTION_NAME;
      d.type = vcdinfo_get_vcd_type (vcd);
      d.created = creation_time (vcdinfo_get_pvd (vcd));
      describe_parameters (disc, d.type, d);

      std::vector<Item> sequences = describe_tracks (vcd, d);
      std::vector<unsigned> segment_units;
      std::vector<Item> segments = describe_segments (vcd, &segment_units);
      std::vector<Directory> dirs;
      std::vector<CustomFile> files;
      describe_tree (vcd, &dirs, &files);

      /* Files that share an extent share their copy, and a rip writes no
         more than the disc holds. */
      std::map<std::tuple<lsn_t, uint32_t, bool>, std::string> copies;
      uint64_t to_write = 0;
      for (const std::vector<Item> *items : { &sequences, &segments })
        for (const Item &i : *items)
          to_write += i.packets;
      for (const CustomFile &f : files)
        if (copies.emplace (std::make_tuple (f.lsn, f.size, f.raw), "").second)
          to_write += f.sectors;
      if (options.copy && to_write > uint64_t (disc.sectors ()) + 150)
        fail ("its file system claims " + std::to_string (to_write)
              + " sectors of content, more than the " + std::to_string (disc.sectors ())
              + " the disc holds");
      copies.clear ();

      Progress progress { options };
      for (const Item &i : sequences)
        progress.total += i.packets;
      for (const Item &i : segments)
        progress.total += i.packets;
      if (options.copy)
        for (const CustomFile &f : files)
          progress.total += f.sectors;
      /* What could not be read of an item or file, noted in the
         description beside it and reported. */
      auto note_loss = [&] (Origin &o, const std::string &file, lsn_t first, uint32_t count) {
        uint32_t lost = 0;
        const std::string ranges = disc.lost_in (first, count, &lost);
        if (!lost)
          return;
        o.note = std::to_string (lost) + " of its " + std::to_string (count)
                 + " sectors could not be read (sectors " + ranges + ", from 0); "
                 + (options.copy ? "filled with what could be read, zeros where nothing could"
                                 : "");
        if (losses)
          losses->push_back ({ file, ranges, lost });
      };
      for (std::vector<Item> *items : { &sequences, &segments })
        for (Item &item : *items)
          {
            if (options.copy)
              rip_item (disc, item, options, progress);
            scan_item (disc, item, true, progress);
          }

      /* an entry on a point only relaxed detection finds sets relaxed-aps */
      Entries entries = describe_entries (vcd, sequences);
      bool relaxed = false;
      for (const EntryPoint &e : entries.extra)
        relaxed = relaxed || !access_point_time (sequences[e.track], e.packet);
      if (relaxed)
        for (Item &item : sequences)
          scan_item (disc, item, false, progress);
      add_parameter (d, VCD_PARAM_RELAXED_APS, flag (relaxed));

      /* ids, for the lists to name */
      PlayItems items;
      for (unsigned t = 0; t < sequences.size (); t++)
        items.ids[FIRST_SEQUENCE_ITEM + t] = sequence_id (t);
      for (unsigned unit : segment_units)
        items.ids[FIRST_SEGMENT_ITEM + unit] = segment_id (unit);
      describe_pbc (disc, d.type, items, d);
      auto entry_id = [&] (unsigned e) -> std::optional<std::string> {
        if (!items.wanted_entries.count (e))
          return std::nullopt;
        return "entry-" + std::to_string (e + 1);
      };

      for (unsigned t = 0; t < sequences.size (); t++)
        {
          d.sequences.push_back (sequence_of (t, sequences[t], entries, entry_id));
          note_loss (d.sequences.back (), sequences[t].file, sequences[t].first,
                     sequences[t].packets);
        }
      for (size_t k = 0; k < segments.size (); k++)
        {
          Segment s;
          s.id = segment_id (segment_units[k]);
          s.src = segments[k].file;
          s.pauses = pauses_of (segments[k]);
          note_loss (s, segments[k].file, segments[k].first, segments[k].packets);
          d.segments.push_back (std::move (s));
        }
      d.directories = dirs;
      for (const CustomFile &f : files)
        {
          File file;
          file.path = f.path;
          file.raw = f.raw;
          std::string &copy = copies[std::make_tuple (f.lsn, f.size, f.raw)];
          const bool first = copy.empty ();
          if (first)
            copy = "files/" + f.path;
          file.src = copy;
          if (options.copy && first)
            rip_file (disc, f, file.src, options, progress);
          if (!f.recorded.empty ())
            file.note = "named " + fe::terminal_safe (f.recorded) + " on the disc";
          if (first)
            {
              Origin loss;
              note_loss (loss, file.src, f.lsn, f.sectors);
              if (!loss.note.empty ())
                file.note += (file.note.empty () ? "" : "; ") + loss.note;
            }
          d.files.push_back (file);
        }
      if (own)
        {
          std::string error;
          RipFile text = own->create (RIP_DESCRIPTION_NAME, &error);
          const std::string xml = write_description (d);
          if (!text || !text.write (xml.data (), xml.size (), &error) || !text.close (&error)
              || !own->commit (&error))
            fail (error);
        }
      *out = std::move (d);
      return {};
    }
  catch (const Failure &f)
    {
      return { source + ": " + f.text };
    }
}

} // namespace tennick
