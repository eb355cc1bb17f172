/* What lies where on a disc, for naming what a bad sector hits, and the
   playing time of damage inside a sequence track. */
#include "verify_private.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "info.h"
#include "logging.h"
#include "mpeg.h"
#include "sector.h"
#include "vcd_format.h"

namespace vcdverify {

namespace {

/* Which region wins where regions overlap: what says most about the loss. */
int rank (vcd_hit_kind_t hit)
{
  switch (hit)
    {
    case VCD_HIT_CONTROL_FILE:
      return 0;
    case VCD_HIT_DIRECTORY:
      return 1;
    case VCD_HIT_SYSTEM_AREA:
      return 2;
    case VCD_HIT_SEGMENT:
      return 3;
    case VCD_HIT_MARGIN:
      return 4;
    case VCD_HIT_SEQUENCE:
      return 5;
    case VCD_HIT_PREGAP:
      return 6;
    case VCD_HIT_FILE:
      return 7;
    case VCD_HIT_GAP:
      return 8;
    default:
      return 9;
    }
}

std::string numbered (const char *kind, unsigned n)
{
  return std::string (kind) + "-" + std::to_string (n);
}

} // namespace

void Layout::add (uint32_t first, uint32_t count, vcd_hit_kind_t hit, std::string item,
                  unsigned number, bool claims)
{
  if (count == 0)
    return;
  /* Counts read from a disc are bounded by what a disc can hold. */
  if (first >= vcdfmt::MAX_IMAGE_SECTORS)
    return;
  count = std::min<uint32_t> (count, vcdfmt::MAX_IMAGE_SECTORS - first);
  regions.push_back ({ first, count, hit, std::move (item), number });
  /* A truncated image misses what the disc's sound tables claim. */
  if (claims)
    end = std::max (end, first + count);
}

const Region *Layout::at (uint32_t lsn) const
{
  const Region *best = nullptr;
  for (const Region &r : regions)
    if (lsn >= r.first && lsn - r.first < r.count && (!best || rank (r.hit) < rank (best->hit)))
      best = &r;
  return best;
}

uint32_t Layout::next_change (uint32_t lsn) const
{
  uint32_t next = UINT32_MAX;
  for (const Region &r : regions)
    {
      if (r.first > lsn)
        next = std::min (next, r.first);
      else if (uint64_t (r.first) + r.count > lsn)
        next = std::min<uint64_t> (next, uint64_t (r.first) + r.count);
    }
  return next;
}

namespace {

/* ---- the ISO 9660 file system, read from the source's own sectors ---- */

constexpr unsigned MAX_DIRECTORIES = 4096;
constexpr unsigned MAX_DIRECTORY_SECTORS = 64;
constexpr unsigned MAX_DEPTH = 8;

inline uint32_t le32 (const uint8_t *p)
{
  return uint32_t (p[0]) | uint32_t (p[1]) << 8 | uint32_t (p[2]) << 16 | uint32_t (p[3]) << 24;
}

/* The 2048 data bytes of Form 1 sector `lsn', mended where its parity
   can; false when the sector is missing or stays bad. */
bool form1_data (RawSource &source, uint32_t lsn, uint8_t *data)
{
  uint8_t raw[VCD_RAW_SECTOR_SIZE];
  if (lsn >= source.sectors () || source.read (lsn, 1, raw) != 1
      || vcd_sector_repair (raw, int32_t (lsn)) != 0)
    return false;
  memcpy (data, raw + (raw[15] == 1 ? 16 : 24), vcdfmt::ISO_SECTOR_BYTES);
  return true;
}

bool under (const std::string &path, const char *dir)
{
  const size_t n = strlen (dir);
  return path.size () > n && path.compare (0, n, dir) == 0 && path[n] == '/';
}

/* The Form 2 bit of an XA record's attributes, in their first (high) byte. */
constexpr uint8_t XA_ATTR_FORM2_HIGH = 0x10;

/* Control files: the Video CD's own directories, and the search files. */
bool control_file (const std::string &path)
{
  using namespace vcdfmt::names;
  if (under (path, DIR_VCD) || under (path, DIR_SVCD) || under (path, DIR_EXT))
    return true;
  const size_t slash = path.rfind ('/');
  const std::string leaf = slash == std::string::npos ? path : path.substr (slash + 1);
  return leaf == "SEARCH.DAT" || leaf == "SCANDATA.DAT";
}

std::string without_version (const std::string &name)
{
  const size_t semi = name.find (';');
  std::string n = semi == std::string::npos ? name : name.substr (0, semi);
  if (!n.empty () && n.back () == '.')
    n.pop_back ();
  return n;
}

class IsoWalk {
public:
  IsoWalk (RawSource &source, Layout &layout) : source_ (source), layout_ (layout) {}

  /* False when the volume descriptor cannot be read. */
  bool run ()
  {
    uint8_t pvd[vcdfmt::ISO_SECTOR_BYTES];
    if (!form1_data (source_, vcdfmt::PVD_SECTOR, pvd) || pvd[0] != 1
        || memcmp (pvd + 1, "CD001", 5) != 0)
      return false;
    /* ISO 9660 8.4: path tables (L at 140, M at 148), root record at 156. */
    const uint32_t table_bytes = le32 (pvd + 132);
    const uint32_t table_sectors = vcdfmt::ceil_div (std::min<uint32_t> (table_bytes, 1u << 20),
                                                     vcdfmt::ISO_SECTOR_BYTES);
    const uint32_t m_table = uint32_t (pvd[148]) << 24 | uint32_t (pvd[149]) << 16
                             | uint32_t (pvd[150]) << 8 | pvd[151];
    layout_.add (le32 (pvd + 140), table_sectors, VCD_HIT_DIRECTORY, "(path table)");
    layout_.add (m_table, table_sectors, VCD_HIT_DIRECTORY, "(path table)");
    directory ("", le32 (pvd + 156 + 2), le32 (pvd + 156 + 10), 0);
    return true;
  }

private:
  void directory (const std::string &path, uint32_t extent, uint32_t size, unsigned depth)
  {
    const uint32_t sectors = std::min (vcdfmt::ceil_div (size, vcdfmt::ISO_SECTOR_BYTES),
                                       MAX_DIRECTORY_SECTORS);
    layout_.add (extent, sectors, VCD_HIT_DIRECTORY, path.empty () ? "/" : path, 0, true);
    if (depth > MAX_DEPTH || ++directories_ > MAX_DIRECTORIES
        || std::find (seen_.begin (), seen_.end (), extent) != seen_.end ())
      return;
    seen_.push_back (extent);
    uint8_t data[vcdfmt::ISO_SECTOR_BYTES];
    for (uint32_t s = 0; s < sectors; s++)
      {
        if (!form1_data (source_, extent + s, data))
          continue; /* named above; what it lists is lost */
        /* ISO 9660 9.1: records never cross a sector; a zero length ends
           the sector's records. */
        for (size_t at = 0; at + 33 < sizeof data;)
          {
            const uint8_t *rec = data + at;
            const unsigned length = rec[0], name_length = rec[32];
            if (length < 34 || at + length > sizeof data || 33 + name_length > length)
              break;
            at += length;
            if (name_length == 1 && (rec[33] == 0 || rec[33] == 1))
              continue; /* "." and ".." */
            const std::string name = without_version (
              std::string ((const char *) rec + 33, name_length));
            const std::string full = path.empty () ? name : path + "/" + name;
            const uint32_t child = le32 (rec + 2), bytes = le32 (rec + 10);
            if (rec[25] & 0x02)
              directory (full, child, bytes, depth + 1);
            else
              {
                const bool control = control_file (full);
                const size_t before = layout_.regions.size ();
                layout_.add (child, vcdfmt::ceil_div (bytes, vcdfmt::ISO_SECTOR_BYTES),
                             control ? VCD_HIT_CONTROL_FILE : VCD_HIT_FILE, full, 0, true);
                /* CD-ROM XA's record after the name (padded to an even
                   length): attributes (big-endian) at 4, "XA" at 6 */
                const size_t xa = 33 + name_length + (name_length % 2 ? 0 : 1);
                if (!control && xa + 14 <= length && rec[xa + 6] == 'X' && rec[xa + 7] == 'A'
                    && (rec[xa + 4] & XA_ATTR_FORM2_HIGH) && layout_.regions.size () > before)
                  layout_.regions.back ().whole = true;
              }
          }
      }
  }

  RawSource &source_;
  Layout &layout_;
  unsigned directories_ = 0;
  std::vector<uint32_t> seen_;
};

} // namespace

namespace {

/* ---- packs of a sequence track ---- */

enum class Probe { missing, pack, other };

/* What sector `lsn' holds by its content: a Form 2 sector starting with a
   pack header (ISO 11172-1 2.4.3.2), or another one (a margin's empty
   packet, a zero sector); missing when it cannot be read.  `sound' says
   whether its codes hold; the raw sector is left in `raw'. */
Probe probe (RawSource &source, uint32_t lsn, uint8_t *raw, bool *sound)
{
  *sound = false;
  if (lsn >= source.sectors () || source.read (lsn, 1, raw) != 1)
    return Probe::missing;
  *sound = vcd_sector_check (raw, int32_t (lsn)) == 0;
  static const uint8_t pack_start[4] = { 0x00, 0x00, 0x01, 0xBA };
  return (raw[18] & XA_SM_FORM2) && memcmp (raw + 24, pack_start, sizeof pack_start) == 0
           ? Probe::pack
           : Probe::other;
}

/* The SCR of the pack in sound sector `lsn', in seconds; false when the
   sector cannot be read, is not sound or holds no pack. */
bool pack_time (RawSource &source, uint32_t lsn, double *seconds)
{
  uint8_t raw[VCD_RAW_SECTOR_SIZE];
  bool sound;
  if (probe (source, lsn, raw, &sound) != Probe::pack || !sound)
    return false;
  VcdMpegParseCtx ctx;
  memset (&ctx, 0, sizeof ctx);
  if (vcd_mpeg_parse_packet (raw + 24, vcdfmt::FORM2_SECTOR_BYTES, false, &ctx) <= 0)
    return false;
  const double clock = ctx.stream.version == 2 ? 27e6 : 90e3;
  *seconds = double (ctx.packet.scr) / clock;
  return true;
}

constexpr uint32_t SEARCH_SPAN = 300; /* sectors looked at on either side */

/* The margins of a track: the sectors without packs in front of its first
   pack and after its last (the rear margin, and the post-gap after
   the last track), judged by their content, damaged or not.  A missing
   sector on the way leaves that side unknown: its damage is then counted
   against the track. */
void add_margins (RawSource &source, Layout &layout, uint32_t first, uint32_t count, unsigned track)
{
  uint8_t raw[VCD_RAW_SECTOR_SIZE];
  bool sound = false;
  const uint32_t end = first + count;
  uint32_t i = first;
  Probe p = Probe::other;
  while (i < end && i - first < SEARCH_SPAN && (p = probe (source, i, raw, &sound)) == Probe::other)
    i++;
  if (p == Probe::pack && i > first)
    layout.add (first, i - first, VCD_HIT_MARGIN, numbered ("track", track), track);
  uint32_t j = end;
  p = Probe::other;
  while (j > i && end - j < SEARCH_SPAN && (p = probe (source, j - 1, raw, &sound)) == Probe::other)
    j--;
  if (p == Probe::pack && j < end)
    layout.add (j, end - j, VCD_HIT_MARGIN, numbered ("track", track), track);
}

} // namespace

Layout disc_layout (vcdinfo_obj_t *obj, RawSource &source)
{
  Layout layout;
  /* The source's tracks: the data track, then MPEG tracks after their
     pregaps, each up to the next track's pregap. */
  const std::vector<CueTrack> &tracks = source.tracks;
  for (size_t i = 0; i < tracks.size (); i++)
    {
      const CueTrack &t = tracks[i];
      if (t.start < 0)
        continue;
      int64_t next = i + 1 < tracks.size ()
                       ? (tracks[i + 1].pregap >= 0 ? tracks[i + 1].pregap : tracks[i + 1].start)
                       : int64_t (source.sectors ());
      if (t.pregap >= 0 && t.pregap < t.start)
        layout.add (uint32_t (t.pregap), uint32_t (t.start - t.pregap), VCD_HIT_PREGAP,
                    i == 0 ? "track-0" : numbered ("track", unsigned (i)), unsigned (i));
      if (next > t.start)
        {
          if (i == 0)
            layout.add (uint32_t (t.start), uint32_t (next - t.start), VCD_HIT_GAP, "");
          else
            {
              layout.add (uint32_t (t.start), uint32_t (next - t.start), VCD_HIT_SEQUENCE,
                          numbered ("track", unsigned (i)), unsigned (i));
              add_margins (source, layout, uint32_t (t.start), uint32_t (next - t.start),
                           unsigned (i));
            }
        }
    }
  /* The file system, from the sectors themselves: a damaged INFO does
     not hide it. */
  layout.add (0, vcdfmt::SYSTEM_AREA_SECTORS + 2, VCD_HIT_SYSTEM_AREA, "");
  layout.known = IsoWalk (source, layout).run ();
  if (!obj)
    return layout;

  /* Track 1's fixed places. */
  const bool svcd = vcdinfo_get_vcd_type (obj) == VCD_TYPE_SVCD
                    || vcdinfo_get_vcd_type (obj) == VCD_TYPE_HQVCD;
  const char *dir = svcd ? "SVCD/" : "VCD/";
  const char *ext = svcd ? ".SVD" : ".VCD";
  layout.add (vcdfmt::INFO_VCD_SECTOR, 1, VCD_HIT_CONTROL_FILE, std::string (dir) + "INFO" + ext);
  layout.add (vcdfmt::ENTRIES_VCD_SECTOR, 1, VCD_HIT_CONTROL_FILE,
              std::string (dir) + "ENTRIES" + ext);
  if (vcdinfo_has_pbc (obj))
    {
      layout.add (vcdfmt::LOT_VCD_SECTOR, vcdfmt::LOT_SECTORS, VCD_HIT_CONTROL_FILE,
                  std::string (dir) + "LOT" + ext);
      const uint32_t psd = std::min<uint32_t> (vcdinfo_get_psd_size (obj), vcdfmt::MAX_PSD_BYTES);
      layout.add (vcdfmt::PSD_VCD_SECTOR, vcdfmt::ceil_div (psd, vcdfmt::ISO_SECTOR_BYTES),
                  VCD_HIT_CONTROL_FILE, std::string (dir) + "PSD" + ext);
    }

  /* Segment items: units from the first, each item up to the next unit
     that does not continue it. */
  const unsigned units = std::min (vcdinfo_get_num_segments (obj), vcdfmt::MAX_SEGMENT_UNITS);
  for (unsigned u = 0; u < units;)
    {
      const lsn_t lsn = vcdinfo_get_seg_lsn (obj, u);
      unsigned n = 1;
      while (u + n < units && vcdinfo_get_seg_continue (obj, u + n))
        n++;
      if (lsn != VCDINFO_NULL_LSN && lsn >= 0)
        layout.add (uint32_t (lsn), n * vcdfmt::SEGMENT_UNIT_SECTORS, VCD_HIT_SEGMENT,
                    numbered ("segment", u + 1), u + 1);
      u += n;
    }

  /* Sequence tracks as the reader knows them. */
  const unsigned num = vcdinfo_get_num_tracks (obj);
  for (unsigned t = 1; t <= num && t <= vcdfmt::MAX_SEQUENCES; t++)
    {
      const lsn_t lsn = vcdinfo_get_track_lsn (obj, track_t (t));
      if (lsn == VCDINFO_NULL_LSN || lsn < 0)
        continue;
      layout.add (uint32_t (lsn), vcdinfo_get_track_sect_count (obj, track_t (t)), VCD_HIT_SEQUENCE,
                  numbered ("track", t), t);
    }
  return layout;
}

void damage_times (RawSource &source, const Region &track, uint32_t first, uint32_t count,
                   double *first_time, double *last_time)
{
  *first_time = *last_time = -1;
  if (count == 0)
    return;
  const uint32_t end = track.first + track.count;
  double start = 0, before = 0, after = 0;
  uint32_t i;
  for (i = track.first; i < end && i - track.first < SEARCH_SPAN * 2; i++)
    if (pack_time (source, i, &start))
      break;
  if (i == end || i - track.first == SEARCH_SPAN * 2)
    return;

  /* The nearest sound packs before the run and after it. */
  const uint32_t last = first + count - 1;
  int64_t b = -1, a = -1;
  for (uint32_t k = 1; k <= SEARCH_SPAN && first >= track.first + k; k++)
    if (pack_time (source, first - k, &before))
      {
        b = int64_t (first - k);
        break;
      }
  for (uint32_t k = 1; k <= SEARCH_SPAN && last + k < end; k++)
    if (pack_time (source, last + k, &after))
      {
        a = int64_t (last + k);
        break;
      }
  for (double *time : { first_time, last_time })
    {
      const int64_t lsn = time == first_time ? int64_t (first) : int64_t (last);
      double at;
      if (b >= 0 && a >= 0 && after >= before)
        at = before + (after - before) * double (lsn - b) / double (a - b);
      else if (b >= 0)
        at = before + double (lsn - b) / vcdfmt::SECTORS_PER_SECOND;
      else if (a >= 0)
        at = after - double (a - lsn) / vcdfmt::SECTORS_PER_SECOND;
      else
        return;
      *time = std::max (0.0, at - start);
    }
}

double track_time (RawSource &source, const Region &track)
{
  const uint32_t end = track.first + track.count;
  if (end > source.sectors ())
    return -1; /* its end is not in the image */
  double start = 0, last = 0;
  uint32_t i, k;
  for (i = track.first; i < end && i - track.first < SEARCH_SPAN * 2; i++)
    if (pack_time (source, i, &start))
      break;
  if (i == end || i - track.first == SEARCH_SPAN * 2)
    return -1;
  for (k = end; k > i && end - k < SEARCH_SPAN * 2; k--)
    if (pack_time (source, k - 1, &last))
      break;
  if (k == i || end - k == SEARCH_SPAN * 2 || last < start)
    return -1;
  return last - start;
}

namespace {

std::string msf_text (int64_t lsn)
{
  char t[16];
  snprintf (t, sizeof t, "%02d:%02d:%02d", int (lsn / (60 * 75)), int (lsn / 75 % 60),
            int (lsn % 75));
  return t;
}

/* The source's tracks a copy of `sectors' sectors holds (a warning for
   each one left out). */
std::vector<CueTrack> tracks_in_copy (const RawSource &source, uint32_t sectors, const char *what)
{
  std::vector<CueTrack> kept;
  for (const CueTrack &t : source.tracks)
    if (t.start < 0 || t.start >= int64_t (sectors))
      vcd_log_warn ("track %u starts past the end of the copy: left out of its %s", t.number, what);
    else
      kept.push_back (t);
  return kept;
}

bool has_pregap (const CueTrack &t) { return t.pregap >= 0 && t.pregap < t.start; }

} // namespace

std::string copy_cue_sheet (const RawSource &source, const std::string &bin_name, uint32_t sectors)
{
  std::string sheet = "FILE \"" + bin_name + "\" BINARY\n";
  unsigned number = 0;
  for (const CueTrack &t : tracks_in_copy (source, sectors, "cue sheet"))
    {
      char line[64];
      snprintf (line, sizeof line, "  TRACK %02u %s\n", ++number, t.audio ? "AUDIO" : "MODE2/2352");
      sheet += line;
      if (has_pregap (t))
        sheet += "    INDEX 00 " + msf_text (t.pregap) + "\n";
      sheet += "    INDEX 01 " + msf_text (t.start) + "\n";
    }
  return sheet;
}

std::string copy_toc_file (const RawSource &source, const std::string &bin_name, uint32_t sectors)
{
  const std::vector<CueTrack> tracks = tracks_in_copy (source, sectors, "TOC file");
  std::string text = "CD_ROM_XA\n";
  for (size_t i = 0; i < tracks.size (); i++)
    {
      const CueTrack &t = tracks[i];
      const int64_t first = has_pregap (t) ? t.pregap : t.start;
      const int64_t next = i + 1 < tracks.size ()
                             ? (has_pregap (tracks[i + 1]) ? tracks[i + 1].pregap
                                                           : tracks[i + 1].start)
                             : int64_t (sectors);
      text += "\n// track " + std::to_string (i + 1) + "\n";
      /* a BIN keeps audio samples little-endian, cdrdao reads them big-endian */
      text += t.audio ? "TRACK AUDIO\nAUDIOFILE \"" + bin_name + "\" SWAP #"
                      : "TRACK MODE2_RAW\nDATAFILE \"" + bin_name + "\" #";
      text += std::to_string (uint64_t (first) * 2352);
      if (t.audio)
        text += " 0";
      if (next > first)
        text += " " + msf_text (next - first);
      text += "\n";
      if (has_pregap (t))
        text += "START " + msf_text (t.start - t.pregap) + "\n";
    }
  return text;
}

} // namespace vcdverify
