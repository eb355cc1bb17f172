/* The BIN/CUE image sink; see bincue.h. */
#include "bincue.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include <cdio/ds.h>
#include <cdio/sector.h>

#include "logging.h"

namespace {

constexpr unsigned SECTOR_BYTES = CDIO_CD_FRAMESIZE_RAW; /* 2352 */
constexpr unsigned MAX_INDEX = 99;                       /* CDRWIN: INDEX 00 to 99 */
constexpr unsigned MAX_TRACK = 99;
constexpr size_t BIN_BUFFER = 256 * 1024;

/* The cue sheet's records, in order. */
std::vector<const vcd_cue_t *> cue_records (const CdioList_t *cue_list)
{
  std::vector<const vcd_cue_t *> records;
  if (cue_list)
    for (CdioListNode_t *node = _cdio_list_begin (cue_list); node;
         node = _cdio_list_node_next (node))
      records.push_back (static_cast<const vcd_cue_t *> (_cdio_list_node_data (node)));
  return records;
}

struct BinCue {
  std::string bin_path = "videocd.bin";
  std::string cue_path = "videocd.cue";
  std::string toc_path; /* "": no TOC file */
  FILE *bin = nullptr;
  std::vector<char> bin_buffer;
  uint32_t next_lsn = 0;
  uint32_t end_lsn = 0; /* from the cue sheet's end record; 0: unknown */
  bool started = false; /* files created: the names are fixed */
  bool closed = false;  /* the bin is complete */
  bool failed = false;  /* an error was logged; later calls fail quietly */
};

int fail_io (BinCue *s, const char *doing, const std::string &path, int err)
{
  vcd_log_error ("cannot %s `%s': %s", doing, path.c_str (), strerror (err));
  s->failed = true;
  return -1;
}

/* "mm:ss:ff" of a sector counted from the start of the file. */
std::string msf_text (uint32_t lsn)
{
  char buf[32];
  snprintf (buf, sizeof buf, "%02u:%02u:%02u", lsn / (CDIO_CD_FRAMES_PER_SEC * 60),
            lsn / CDIO_CD_FRAMES_PER_SEC % 60, lsn % CDIO_CD_FRAMES_PER_SEC);
  return buf;
}

/* The bin as a file beside it names it (a cue sheet, a TOC file):
   relative to that file's directory, or absolute when there is no
   relative way. */
std::string bin_name_for (const std::string &bin_path, const std::string &beside)
{
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path bin = fs::absolute (bin_path, ec).lexically_normal ();
  fs::path cue = fs::absolute (beside, ec).lexically_normal ();
  if (ec)
    return bin_path;
  fs::path rel = bin.lexically_relative (cue.parent_path ());
  return rel.empty () ? bin.string () : rel.string ();
}

/* One track as the cue records give it. */
struct TrackMarks {
  bool has_pregap = false;
  uint32_t pregap = 0;           /* INDEX 00 */
  uint32_t start = 0;            /* INDEX 01 */
  std::vector<uint32_t> entries; /* INDEX 02 to 99 */
  uint32_t first () const { return has_pregap ? pregap : start; }
};

/* The tracks of the cue records, or false after logging why there are
   none.  Entry points beyond index 99 are left out with a warning. */
bool collect_tracks (const CdioList_t *cue_list, std::vector<TrackMarks> *tracks, uint32_t *end_lsn)
{
  unsigned left_out = 0;
  bool in_pregap = false;
  *end_lsn = 0;
  auto end_track = [&] {
    if (left_out)
      vcd_log_warn ("track %u: %u entry point(s) beyond index %u left out of the cue sheet",
                    (unsigned) tracks->size (), left_out, MAX_INDEX);
    left_out = 0;
  };
  auto start_track = [&] () -> bool {
    end_track ();
    if (tracks->size () + 1 > MAX_TRACK)
      {
        vcd_log_error ("more than %u tracks: no cue sheet can hold them", MAX_TRACK);
        return false;
      }
    tracks->emplace_back ();
    return true;
  };
  for (const vcd_cue_t *cue : cue_records (cue_list))
    {
      switch (cue->type)
        {
        case VCD_CUE_PREGAP_START:
          if (!start_track ())
            return false;
          tracks->back ().has_pregap = true;
          tracks->back ().pregap = cue->lsn;
          in_pregap = true;
          break;
        case VCD_CUE_TRACK_START:
          if (!in_pregap && !start_track ())
            return false;
          in_pregap = false;
          tracks->back ().start = cue->lsn;
          break;
        case VCD_CUE_SUBINDEX:
          if (tracks->empty () || in_pregap)
            {
              vcd_log_error ("cue sheet: entry point at sector %u outside a track", cue->lsn);
              return false;
            }
          if (tracks->back ().entries.size () + 1 < MAX_INDEX)
            tracks->back ().entries.push_back (cue->lsn);
          else
            left_out++;
          break;
        case VCD_CUE_END:
          *end_lsn = cue->lsn;
          break;
        default:
          vcd_log_error ("cue sheet: record of unknown type %u", cue->type);
          return false;
        }
    }
  end_track ();
  if (tracks->empty ())
    {
      vcd_log_error ("cue sheet without tracks");
      return false;
    }
  return true;
}

/* The image's name as a cue sheet or TOC file names it, or "" after
   logging that it cannot (a quote or a control character; in a TOC file,
   whose strings have escapes, also a backslash). */
std::string quotable_bin_name (const BinCue *s, const std::string &beside, bool toc)
{
  std::string name = bin_name_for (s->bin_path, beside);
  for (unsigned char c : name)
    if (c == '"' || c < 0x20 || c == 0x7f)
      {
        vcd_log_error ("a %s cannot name `%s' (quote or control character)",
                       toc ? "TOC file" : "cue sheet", name.c_str ());
        return "";
      }
    else if (toc && c == '\\')
      {
        vcd_log_error ("a TOC file cannot name `%s' (backslash)", name.c_str ());
        return "";
      }
  return name;
}

/* The CDRWIN cue sheet: indices count from the start of the file. */
std::string cue_text (const std::string &bin_name, const std::vector<TrackMarks> &tracks)
{
  std::string text = "FILE \"" + bin_name + "\" BINARY\n";
  char line[64];
  auto add_index = [&] (unsigned number, uint32_t lsn) {
    snprintf (line, sizeof line, "    INDEX %02u %s\n", number, msf_text (lsn).c_str ());
    text += line;
  };
  for (size_t i = 0; i < tracks.size (); i++)
    {
      const TrackMarks &t = tracks[i];
      snprintf (line, sizeof line, "  TRACK %02zu MODE2/2352\n", i + 1);
      text += line;
      if (t.has_pregap)
        add_index (0, t.pregap);
      add_index (1, t.start);
      unsigned index = 1;
      for (uint32_t lsn : t.entries)
        add_index (++index, lsn);
    }
  return text;
}

/* The cdrdao TOC file: every track a MODE2_RAW stretch of the image from
   its pregap to the next track's, START after the pregap, and INDEX
   positions counted from the track's start (its INDEX 01), as the TOC
   format has them. */
std::string toc_text (const std::string &bin_name, const std::vector<TrackMarks> &tracks,
                      uint32_t end_lsn)
{
  std::string text = "CD_ROM_XA\n";
  char line[128];
  for (size_t i = 0; i < tracks.size (); i++)
    {
      const TrackMarks &t = tracks[i];
      const uint32_t first = t.first ();
      const uint32_t next = i + 1 < tracks.size () ? tracks[i + 1].first () : end_lsn;
      snprintf (line, sizeof line, "\n// track %zu\nTRACK MODE2_RAW\n", i + 1);
      text += line;
      text += "DATAFILE \"" + bin_name + "\" #" + std::to_string ((uint64_t) first * SECTOR_BYTES);
      if (next > first)
        text += " " + msf_text (next - first);
      text += "\n";
      if (t.has_pregap && t.start > t.pregap)
        text += "START " + msf_text (t.start - t.pregap) + "\n";
      for (uint32_t lsn : t.entries)
        text += "INDEX " + msf_text (lsn - t.start) + "\n";
    }
  return text;
}

/* Writes `text' to `path'; -1 after logging why it could not. */
int write_text_file (BinCue *s, const std::string &path, const std::string &text)
{
  s->started = true;
  FILE *f = fopen (path.c_str (), "w");
  if (!f)
    return fail_io (s, "create", path, errno);
  bool written = fputs (text.c_str (), f) >= 0 && fflush (f) == 0;
  int err = errno;
  if (fclose (f) != 0 && written)
    {
      written = false;
      err = errno;
    }
  if (!written)
    return fail_io (s, "write", path, err);
  return 0;
}

int open_bin (BinCue *s)
{
  s->started = true;
  s->bin = fopen (s->bin_path.c_str (), "wb");
  if (!s->bin)
    return fail_io (s, "create", s->bin_path, errno);
  s->bin_buffer.resize (BIN_BUFFER);
  setvbuf (s->bin, s->bin_buffer.data (), _IOFBF, s->bin_buffer.size ());
  return 0;
}

int close_bin (BinCue *s)
{
  FILE *f = s->bin;
  s->bin = nullptr;
  s->closed = true;
  if (f && fclose (f) != 0)
    return fail_io (s, "write", s->bin_path, errno);
  return 0;
}

int bincue_set_cuesheet (void *user_data, const CdioList_t *cue_list)
{
  BinCue *s = static_cast<BinCue *> (user_data);
  if (s->failed)
    return -1;
  std::string cue_name = quotable_bin_name (s, s->cue_path, false);
  std::string toc_name = s->toc_path.empty () || cue_name.empty ()
                           ? ""
                           : quotable_bin_name (s, s->toc_path, true);
  std::vector<TrackMarks> tracks;
  uint32_t end_lsn = 0;
  if (cue_name.empty () || (!s->toc_path.empty () && toc_name.empty ())
      || !collect_tracks (cue_list, &tracks, &end_lsn))
    {
      s->failed = true;
      return -1;
    }
  s->end_lsn = end_lsn;
  if (write_text_file (s, s->cue_path, cue_text (cue_name, tracks)) != 0)
    return -1;
  if (!s->toc_path.empty ()
      && write_text_file (s, s->toc_path, toc_text (toc_name, tracks, end_lsn)) != 0)
    return -1;
  return s->bin ? 0 : open_bin (s);
}

int bincue_write (void *user_data, const void *buf, uint32_t lsn)
{
  BinCue *s = static_cast<BinCue *> (user_data);
  if (s->failed)
    return -1;
  if (s->closed)
    {
      vcd_log_error ("`%s': sector %u beyond the image's end (%u)", s->bin_path.c_str (), lsn,
                     s->end_lsn);
      s->failed = true;
      return -1;
    }
  if (!s->bin && open_bin (s) != 0)
    return -1;
  if (lsn != s->next_lsn)
    {
      vcd_log_error ("`%s': sector %u out of order (expected %u)", s->bin_path.c_str (), lsn,
                     s->next_lsn);
      s->failed = true;
      return -1;
    }
  if (fwrite (buf, SECTOR_BYTES, 1, s->bin) != 1)
    return fail_io (s, "write", s->bin_path, errno);
  s->next_lsn++;
  /* Closing after the last sector lets a full disk show as this write's
     failure rather than in free, which cannot report one. */
  if (s->end_lsn && s->next_lsn == s->end_lsn)
    return close_bin (s);
  return 0;
}

void bincue_free (void *user_data)
{
  BinCue *s = static_cast<BinCue *> (user_data);
  if (s->bin && s->failed)
    fclose (s->bin); /* its error is known already */
  else if (s->bin)
    close_bin (s);
  delete s;
}

int bincue_set_arg (void *user_data, const char key[], const char value[])
{
  BinCue *s = static_cast<BinCue *> (user_data);
  std::string *field = strcmp (key, "bin") == 0   ? &s->bin_path
                       : strcmp (key, "cue") == 0 ? &s->cue_path
                       : strcmp (key, "toc") == 0 ? &s->toc_path
                                                  : nullptr;
  if (!field)
    {
      vcd_log_error ("bin/cue image sink: unknown argument `%s' (known: bin, cue, toc)", key);
      return -1;
    }
  if (!value || !*value)
    {
      vcd_log_error ("bin/cue image sink: `%s' needs a file name", key);
      return -1;
    }
  if (s->started)
    {
      vcd_log_error ("bin/cue image sink: `%s' cannot change once writing began", key);
      return -1;
    }
  *field = value;
  return 0;
}

constexpr VcdImageSinkOps BIN_CUE_OPS = {
  bincue_set_cuesheet,
  bincue_write,
  bincue_free,
  bincue_set_arg,
};

} // namespace

VcdImageSink *vcd_image_sink_new_bincue (void)
{
  return vcd_image_sink_new (new BinCue, &BIN_CUE_OPS);
}
