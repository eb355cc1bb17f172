/* What the reader checks of an image before libcdio opens it: libcdio
   trusts what it is handed, so a FIFO would block its open, a cue sheet
   that lies would send it past its data and an NRG whose chunks lie into
   a crash.  Sources that are neither regular files nor block devices are
   refused; a cue sheet's files must be regular files of a known type,
   each followed by a track, its tracks in order, and what it promises
   beyond its BIN is reported as missing; an NRG's chunk list must lie
   inside the file and hold what libcdio's driver can take. */
#define VCD_MODULE "vcd_read"

#include "layout_private.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cue_sheet.h"
#include "logging.h"

namespace {

constexpr uint64_t RAW_SECTOR = vcdcue::RAW_SECTOR_BYTES;

bool ends_with (const std::string &name, const char *suffix)
{
  const size_t n = strlen (suffix);
  if (name.size () < n)
    return false;
  for (size_t i = 0; i < n; i++)
    if (tolower ((unsigned char) name[name.size () - n + i]) != suffix[i])
      return false;
  return true;
}

const char *kind_of (mode_t mode)
{
  if (S_ISDIR (mode))
    return "a directory";
  if (S_ISFIFO (mode))
    return "a FIFO";
  if (S_ISSOCK (mode))
    return "a socket";
  if (S_ISCHR (mode))
    return "a character device";
  return "not a regular file";
}

/* A file an image driver may open: a regular file (or, for a drive, a
   block device). */
bool usable (const std::string &name, bool device_ok, const char *what, struct stat *st)
{
  if (stat (name.c_str (), st) != 0)
    return true; /* libcdio reports what does not exist */
  if (S_ISREG (st->st_mode) || (device_ok && S_ISBLK (st->st_mode)))
    return true;
  vcd_log_error ("%s %s is %s; not opened", what, name.c_str (), kind_of (st->st_mode));
  return false;
}

/* A cue sheet is held to the reader's limits (cue_sheet.h); then each of
   its files must be there, a regular file, and what the sheet places
   beyond the end of a BIN is reported as missing. */
bool check_cue (const std::string &cue)
{
  vcdcue::Sheet sheet;
  vcdcue::Problem problem;
  if (!vcdcue::read_sheet (cue, &sheet, &problem))
    {
      if (problem.fault == vcdcue::Fault::CANNOT_OPEN)
        return true; /* libcdio reports what cannot be opened */
      vcd_log_error ("cue sheet %s: %s; not opened", cue.c_str (),
                     vcdcue::describe (problem).c_str ());
      return false;
    }
  for (const vcdcue::File &file : sheet.files)
    {
      const std::string &bin = file.path;
      struct stat st;
      if (stat (bin.c_str (), &st) != 0)
        {
          vcd_log_error ("cue sheet %s names %s, which cannot be found", cue.c_str (),
                         bin.c_str ());
          return false;
        }
      if (!usable (bin, false, "BIN file", &st))
        return false;
      const vcdcue::Track &first = file.tracks.front ();
      if (st.st_size % RAW_SECTOR && first.sector_bytes == RAW_SECTOR)
        vcd_log_warn ("%s is not a whole number of %u-byte sectors; its last %u bytes are left out",
                      bin.c_str (), unsigned (RAW_SECTOR), unsigned (st.st_size % RAW_SECTOR));
      const uint64_t bin_sectors = uint64_t (st.st_size) / RAW_SECTOR;
      for (const vcdcue::Track &track : file.tracks)
        for (const vcdcue::Index &index : track.indexes)
          if (track.sector_bytes == RAW_SECTOR && bin_sectors && index.sector >= bin_sectors)
            vcd_log_warn (
              "cue sheet %s places INDEX %02u of track %u at sector %u, past the end of %s "
              "(%u sectors): sectors %u to %u are missing",
              cue.c_str (), index.number, track.number, unsigned (index.sector), bin.c_str (),
              unsigned (bin_sectors), unsigned (bin_sectors), unsigned (index.sector));
    }
  return true;
}

uint32_t be32 (const unsigned char *p)
{
  return uint32_t (p[0]) << 24 | uint32_t (p[1]) << 16 | uint32_t (p[2]) << 8 | p[3];
}

/* What libcdio's NRG driver takes of a chunk list without reading past a
   chunk, its track table or its footer buffer: one track list (CUEX,
   CUES, ETNF or ETN2) of at most 99 tracks in whole entries, one DAOX or
   DAOI holding an entry for each track listed before it, SINF and MTYP of
   4 bytes, no CD-TEXT and no footer id as a chunk.  The
   reason it does not take the chunk, or nullptr. */
class NrgChunks {
public:
  const char *take (const unsigned char *head, const unsigned char *data, uint32_t len)
  {
    const std::string id (reinterpret_cast<const char *> (head), 4);
    if (id == "CUEX" || id == "CUES" || id == "ETNF" || id == "ETN2")
      {
        const uint32_t entry = id == "ETNF" ? 20 : id == "ETN2" ? 32 : 8;
        if (tracks_listed_)
          return "a second track list";
        tracks_listed_ = true;
        if (len % entry)
          return "a track list of broken entries";
        const uint32_t entries = len / entry;
        if (id == "CUEX" || id == "CUES")
          {
            /* pairs of index entries after the lead-in's */
            if (entries < 2 || (id == "CUEX" && entries % 2))
              return "a track list of broken entries";
            if (id == "CUEX" && int32_t (be32 (data + 4)) != -150)
              return "a track list not starting at the disc's start";
            tracks_ = id == "CUEX" ? (entries - 2) / 2 : (entries - 1) / 2;
          }
        else
          tracks_ = entries;
        return tracks_ > 99 ? "more than 99 tracks" : nullptr;
      }
    if (id == "DAOX" || id == "DAOI")
      {
        /* 22 bytes, then 42 (DAOX) or 30 (DAOI) per track */
        if (dao_)
          return "a second track layout";
        dao_ = true;
        return len < 22 + uint64_t (tracks_) * (id == "DAOX" ? 42 : 30)
                 ? "a track layout shorter than its tracks"
                 : nullptr;
      }
    if ((id == "SINF" || id == "MTYP") && len != 4)
      return "a session or media chunk of the wrong size";
    /* libcdio frees CD-TEXT it cannot parse twice */
    if (id == "CDTX")
      return "CD-TEXT, which is not read from NRG images";
    if (id == "NERO" || id == "NER5")
      return "a footer among its chunks";
    return nullptr;
  }

private:
  bool tracks_listed_ = false, dao_ = false;
  uint32_t tracks_ = 0;
};

/* An NRG image ends with "NER5" and a 64-bit offset (or "NERO" and a
   32-bit one) of its chunk list; every chunk (4-byte id, 32-bit length)
   must lie inside the file, up to "END!", and hold what its kind needs
   (NrgChunks).  The list is read once, at most MAX_NRG_CHUNKS bytes. */
constexpr uint64_t MAX_NRG_CHUNKS = 1 << 20;

const char *nrg_problem (const std::string &name, off_t size)
{
  FILE *f = fopen (name.c_str (), "rb");
  if (!f)
    return nullptr;
  std::unique_ptr<FILE, int (*) (FILE *)> closer (f, fclose);
  unsigned char tail[12];
  if (size < 12 || fseeko (f, size - 12, SEEK_SET) != 0 || fread (tail, 1, 12, f) != 12)
    return nullptr; /* not an NRG image: libcdio's other drivers decide */
  uint64_t offset;
  if (!memcmp (tail, "NER5", 4))
    offset = uint64_t (be32 (tail + 4)) << 32 | be32 (tail + 8);
  else if (!memcmp (tail + 4, "NERO", 4))
    offset = be32 (tail + 8);
  else
    return nullptr;
  const char *problem = nullptr;
  std::string list;
  if (offset >= uint64_t (size))
    problem = "its chunks beyond the end of the file";
  else if (uint64_t (size) - offset > MAX_NRG_CHUNKS)
    problem = "more than 1 MiB of chunks";
  else
    {
      list.resize (size_t (uint64_t (size) - offset));
      if (fseeko (f, off_t (offset), SEEK_SET) != 0
          || fread (&list[0], 1, list.size (), f) != list.size ())
        problem = "its chunks beyond the end of the file";
    }
  const auto *bytes = reinterpret_cast<const unsigned char *> (list.data ());
  NrgChunks chunks;
  for (size_t pos = 0; !problem;)
    {
      if (pos + 8 > list.size ())
        problem = "a chunk beyond the end of the file";
      else if (!memcmp (bytes + pos, "END!", 4))
        break;
      else if (be32 (bytes + pos + 4) > list.size () - pos - 8)
        problem = "a chunk longer than the file";
      else
        {
          const uint32_t len = be32 (bytes + pos + 4);
          problem = chunks.take (bytes + pos, bytes + pos + 8, len);
          pos += 8 + size_t (len);
        }
    }
  return problem;
}

bool check_nrg (const std::string &name, off_t size)
{
  const char *problem = nrg_problem (name, size);
  if (!problem)
    return true;
  vcd_log_error ("NRG image %s lists %s; not opened", name.c_str (), problem);
  return false;
}

} // namespace

extern "C" {

const char *vcdinf_nrg_problem (const char *name)
{
  struct stat st;
  if (!name || stat (name, &st) != 0 || !S_ISREG (st.st_mode))
    return nullptr;
  return nrg_problem (name, st.st_size);
}

bool vcdinf_check_source (const char *source_name)
{
  if (!source_name)
    return true;
  const std::string name = source_name;
  struct stat st;
  if (!usable (name, true, "source", &st))
    return false;
  if (stat (name.c_str (), &st) != 0 || !S_ISREG (st.st_mode))
    return true;
  /* libcdio tries each of its drivers on the file, whatever its name: its
     NRG driver reads a footer of 12 bytes, also from a shorter file. */
  if (st.st_size < 12)
    {
      vcd_log_error ("%s holds %u bytes, too few for a disc image; not opened", name.c_str (),
                     unsigned (st.st_size));
      return false;
    }
  if (!check_nrg (name, st.st_size))
    return false;
  if (ends_with (name, ".cue"))
    return check_cue (name);
  if (ends_with (name, ".bin"))
    {
      /* libcdio opens the cue sheet of the same name */
      const std::string cue = name.substr (0, name.size () - 4) + ".cue";
      struct stat cst;
      if (!usable (cue, false, "cue sheet", &cst))
        return false;
      return stat (cue.c_str (), &cst) != 0 || check_cue (cue);
    }
  return true;
}

} // extern "C"
