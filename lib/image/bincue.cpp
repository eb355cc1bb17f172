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

constexpr unsigned kSectorBytes = CDIO_CD_FRAMESIZE_RAW;  /* 2352 */
constexpr unsigned kMaxIndex = 99;   /* CDRWIN: INDEX 00 to 99 */
constexpr unsigned kMaxTrack = 99;
constexpr size_t kBinBuffer = 256 * 1024;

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
  FILE *bin = nullptr;
  std::vector<char> bin_buffer;
  uint32_t next_lsn = 0;
  uint32_t end_lsn = 0;  /* from the cue sheet's end record; 0: unknown */
  bool started = false;  /* files created: the names are fixed */
  bool closed = false;   /* the bin is complete */
  bool failed = false;   /* an error was logged; later calls fail quietly */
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

/* The bin as the cue sheet names it: relative to the cue sheet's
   directory, or absolute when there is no relative way. */
std::string bin_name_for_cue (const BinCue *s)
{
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path bin = fs::absolute (s->bin_path, ec).lexically_normal ();
  fs::path cue = fs::absolute (s->cue_path, ec).lexically_normal ();
  if (ec)
    return s->bin_path;
  fs::path rel = bin.lexically_relative (cue.parent_path ());
  return rel.empty () ? bin.string () : rel.string ();
}

/* The cue sheet's text, or "" after logging why there is none. */
std::string cue_text (const BinCue *s, const CdioList_t *cue_list)
{
  std::string name = bin_name_for_cue (s);
  for (unsigned char c : name)
    if (c == '"' || c < 0x20 || c == 0x7f)
      {
        vcd_log_error ("a cue sheet cannot name `%s' (quote or control character)",
                       name.c_str ());
        return "";
      }
  std::string text = "FILE \"" + name + "\" BINARY\n";
  unsigned track = 0, index = 0, left_out = 0;
  bool in_pregap = false;
  char line[64];
  auto end_track = [&] {
    if (left_out)
      vcd_log_warn ("track %u: %u entry point(s) beyond index %u left out of the cue sheet",
                    track, left_out, kMaxIndex);
    left_out = 0;
  };
  auto start_track = [&]() -> bool {
    end_track ();
    if (++track > kMaxTrack)
      {
        vcd_log_error ("more than %u tracks: no cue sheet can hold them", kMaxTrack);
        return false;
      }
    snprintf (line, sizeof line, "  TRACK %02u MODE2/2352\n", track);
    text += line;
    return true;
  };
  auto add_index = [&] (unsigned number, uint32_t lsn) {
    snprintf (line, sizeof line, "    INDEX %02u %s\n", number, msf_text (lsn).c_str ());
    text += line;
  };
  for (const vcd_cue_t *cue : cue_records (cue_list))
    {
      switch (cue->type)
        {
        case VCD_CUE_PREGAP_START:
          if (!start_track ())
            return "";
          add_index (0, cue->lsn);
          in_pregap = true;
          break;
        case VCD_CUE_TRACK_START:
          if (!in_pregap && !start_track ())
            return "";
          in_pregap = false;
          add_index (index = 1, cue->lsn);
          break;
        case VCD_CUE_SUBINDEX:
          if (track == 0 || in_pregap)
            {
              vcd_log_error ("cue sheet: entry point at sector %u outside a track", cue->lsn);
              return "";
            }
          if (index < kMaxIndex)
            add_index (++index, cue->lsn);
          else
            left_out++;
          break;
        case VCD_CUE_END:
          break;
        default:
          vcd_log_error ("cue sheet: record of unknown type %u", cue->type);
          return "";
        }
    }
  end_track ();
  if (track == 0)
    {
      vcd_log_error ("cue sheet without tracks");
      return "";
    }
  return text;
}

int open_bin (BinCue *s)
{
  s->started = true;
  s->bin = fopen (s->bin_path.c_str (), "wb");
  if (!s->bin)
    return fail_io (s, "create", s->bin_path, errno);
  s->bin_buffer.resize (kBinBuffer);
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
  std::string text = cue_text (s, cue_list);
  if (text.empty ())
    {
      s->failed = true;
      return -1;
    }
  for (const vcd_cue_t *cue : cue_records (cue_list))
    if (cue->type == VCD_CUE_END)
      s->end_lsn = cue->lsn;

  s->started = true;
  FILE *f = fopen (s->cue_path.c_str (), "w");
  if (!f)
    return fail_io (s, "create", s->cue_path, errno);
  bool written = fputs (text.c_str (), f) >= 0 && fflush (f) == 0;
  int err = errno;
  if (fclose (f) != 0 && written)
    {
      written = false;
      err = errno;
    }
  if (!written)
    return fail_io (s, "write", s->cue_path, err);
  return s->bin ? 0 : open_bin (s);
}

int bincue_write (void *user_data, const void *buf, uint32_t lsn)
{
  BinCue *s = static_cast<BinCue *> (user_data);
  if (s->failed)
    return -1;
  if (s->closed)
    {
      vcd_log_error ("`%s': sector %u beyond the image's end (%u)", s->bin_path.c_str (),
                     lsn, s->end_lsn);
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
  if (fwrite (buf, kSectorBytes, 1, s->bin) != 1)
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
    fclose (s->bin);  /* its error is known already */
  else if (s->bin)
    close_bin (s);
  delete s;
}

int bincue_set_arg (void *user_data, const char key[], const char value[])
{
  BinCue *s = static_cast<BinCue *> (user_data);
  std::string *field = strcmp (key, "bin") == 0   ? &s->bin_path
                       : strcmp (key, "cue") == 0 ? &s->cue_path
                                                  : nullptr;
  if (!field)
    {
      vcd_log_error ("bin/cue image sink: unknown argument `%s' (known: bin, cue)", key);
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

constexpr VcdImageSinkOps kBinCueOps = {
  bincue_set_cuesheet,
  bincue_write,
  bincue_free,
  bincue_set_arg,
};

}  // namespace

VcdImageSink *vcd_image_sink_new_bincue (void)
{
  return vcd_image_sink_new (new BinCue, &kBinCueOps);
}
