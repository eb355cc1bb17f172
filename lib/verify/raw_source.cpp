/* Raw 2352-byte sectors from a source: a cue sheet's BIN files read
   directly (the fast path: large sequential reads, nothing cached), any
   other image through libcdio's raw reads, a drive through MMC READ CD
   with sync, header, user data and EDC/ECC where it allows that. */
#include "verify_private.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include <cdio/cdio.h>
#include <cdio/mmc_ll_cmds.h>

#include "cue_sheet.h"
#include "vcd_read.h"

namespace vcdverify {

namespace {

// The unit of every count here: read () with n sectors needs a buffer of n times this many bytes.
constexpr uint32_t RAW_SECTOR_LEN = VCD_RAW_SECTOR_SIZE;

bool ends_with_cue (const std::string &name)
{
  // Without this, size () - 4 would wrap for a shorter name and substr would throw.
  if (name.size () < 4)
    return false;
  std::string ext = name.substr (name.size () - 4);
  // The cast matters for names with bytes above 127: a negative char is undefined input for
  // tolower.
  for (char &c : ext)
    c = char (tolower ((unsigned char) c));
  return ext == ".cue";
}

/* Opens a regular file for reading; a FIFO, device or directory is refused
   before anything waits on it. */
int open_regular (const std::string &path, vcderror::Record *error)
{
  // O_NONBLOCK lets the open of a FIFO without a writer return at once, and O_NOCTTY keeps a
  // terminal from becoming the controlling one.
  const int fd = open (path.c_str (), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    {
      // Kept first, because building the message may change errno.
      const int err = errno;
      error->fail (vcderror::from_errno (err), path + ": " + strerror (err));
      return -1;
    }
  struct stat st;
  // Asked of the descriptor, so the answer holds for what was opened even if the path is replaced
  // meanwhile.
  if (fstat (fd, &st) != 0 || !S_ISREG (st.st_mode))
    {
      error->fail (VCD_ERROR_INVALID_ARGUMENT, path + ": not a regular file");
      close (fd);
      return -1;
    }
  fcntl (fd, F_SETFL, fcntl (fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

/* ---- a cue sheet's BIN files, read directly ---- */

class BinSource : public RawSource {
public:
  // Also covers an open () that failed midway: each descriptor enters bins_ before a later step
  // can fail.
  ~BinSource () override
  {
    for (const Bin &b : bins_)
      close (b.fd);
  }

  // Lays the files end to end in one run of LSNs, the first from 0 and each next one where the
  // last ended. After false the object is half filled and can only be dropped.
  bool open (const std::string &cue, vcderror::Record *error)
  {
    std::vector<CueFile> sheet;
    if (!parse_cue (cue, &sheet, error))
      return false;
    name = cue;
    // 64 bits wide so that the limit test below sees the true sum; that test, made after each
    // file, keeps the next file's first LSN in range for its cast.
    uint64_t lsn = 0;
    for (const CueFile &f : sheet)
      {
        const int fd = open_regular (f.path, error);
        if (fd < 0)
          return false;
        struct stat st;
        fstat (fd, &st);
        posix_fadvise (fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        /* A sector cut short at the end counts as there but unreadable. */
        const uint64_t whole = uint64_t (st.st_size) / RAW_SECTOR_LEN;
        // For example, 4714 bytes are 2 whole sectors and 10 bytes more, so the file takes up 3
        // LSNs.
        const bool cut = uint64_t (st.st_size) % RAW_SECTOR_LEN != 0;
        bins_.push_back ({ fd, uint32_t (lsn), uint32_t (whole), cut });
        files.push_back (f.path);
        // Positions arrive relative to their own file and are shifted on a copy: with 1000 sectors
        // before it, a start of 150 becomes 1150. Negative values mean no position and stay as
        // they are.
        for (CueTrack t : f.tracks)
          {
            if (t.pregap >= 0)
              t.pregap += int64_t (lsn);
            if (t.start >= 0)
              t.start += int64_t (lsn);
            // The + 1 turns the furthest LSN into a count, so a track starting at 500 promises at
            // least 501 sectors even when the files end earlier.
            promised = std::max<uint64_t> (promised, uint64_t (std::max (t.pregap, t.start) + 1));
            tracks.push_back (t);
          }
        lsn += whole + (cut ? 1 : 0);
        if (lsn > 0x7FFFFFFF)
          {
            return error->fail (VCD_ERROR_FORMAT, f.path + ": too large for a disc image");
          }
      }
    total_ = uint32_t (lsn);
    promised = std::max (promised, total_);
    return true;
  }

  uint32_t sectors () const override { return total_; }
  // Holds because read () uses pread, which moves no shared file position, and changes no member.
  bool parallel_reads () const override { return true; }

  // Returns how many sectors from lsn on were read before the first unreadable one; check_block
  // marks that one and resumes after it. A run may cross files: with files of 100 and 50 sectors,
  // 20 sectors from 90 are 10 from each.
  uint32_t read (uint32_t lsn, uint32_t n, uint8_t *buf) override
  {
    uint32_t done = 0;
    for (const Bin &b : bins_)
      {
        if (done == n)
          break;
        const uint32_t at = lsn + done;
        if (at < b.first || at >= b.first + b.whole)
          {
            if (b.cut && at == b.first + b.whole)
              return done; /* the cut sector */
            // The files are in ascending LSN order, so one walk forward is enough; an lsn past the
            // end matches none and gives 0.
            continue;
          }
        const uint32_t want = std::min (n - done, b.first + b.whole - at);
        const uint32_t got = read_bin (b, at - b.first, want, buf + size_t (done) * RAW_SECTOR_LEN);
        done += got;
        if (got < want)
          return done;
      }
    return done;
  }

private:
  struct Bin {
    int fd;
    uint32_t first; /* LSN of its first sector */
    uint32_t whole; /* whole sectors */
    bool cut;       /* a partial sector follows */
  };

  // Repeats pread until all is there, the file ends or an error comes. A sector read in part is
  // not counted: 5000 bytes give 2.
  static uint32_t read_bin (const Bin &b, uint32_t index, uint32_t n, uint8_t *buf)
  {
    size_t want = size_t (n) * RAW_SECTOR_LEN, got = 0;
    // Widened before multiplying: from index 1826092 on, the product no longer fits 32 bits.
    off_t at = off_t (index) * RAW_SECTOR_LEN;
    while (got < want)
      {
        const ssize_t r = pread (b.fd, buf + got, want - got, at + off_t (got));
        if (r < 0 && errno == EINTR)
          continue;
        if (r <= 0)
          break;
        got += size_t (r);
      }
    return uint32_t (got / RAW_SECTOR_LEN);
  }

  std::vector<Bin> bins_;
  uint32_t total_ = 0;
};

/* ---- anything else libcdio opens ---- */

class CdioSource : public RawSource {
public:
  ~CdioSource () override
  {
    if (cdio_)
      cdio_destroy (cdio_);
  }

  bool open (const std::string &source, vcderror::Record *error)
  {
    name = source;
    struct stat st;
    // A name that stat cannot find still goes to cdio_open below, as do block and character
    // devices.
    if (stat (source.c_str (), &st) == 0 && S_ISREG (st.st_mode))
      {
        /* Refuses a FIFO before libcdio would wait on it. */
        const int fd = open_regular (source, error);
        if (fd < 0)
          return false;
        close (fd);
        if (const char *problem = vcdinf_nrg_problem (source.c_str ()))
          {
            return error->fail (VCD_ERROR_FORMAT, source + ": an NRG image listing " + problem);
          }
        // Copy::open compares its target with this list to refuse writing over the image; for a
        // drive the list stays empty.
        files.push_back (source);
      }
    else if (stat (source.c_str (), &st) == 0 && !S_ISBLK (st.st_mode) && !S_ISCHR (st.st_mode))
      {
        return error->fail (VCD_ERROR_INVALID_ARGUMENT,
                            source + ": neither an image file nor a drive");
      }
    cdio_ = cdio_open (source.c_str (), DRIVER_UNKNOWN);
    if (!cdio_)
      {
        /* a name that is nowhere is not found; anything else libcdio refused */
        return error->fail (stat (source.c_str (), &st) != 0 && errno == ENOENT
                              ? VCD_ERROR_NOT_FOUND
                              : VCD_ERROR_FORMAT,
                            source + ": cannot be opened");
      }
    const driver_id_t id = cdio_get_driver_id (cdio_);
    // Whatever is not one of these three image drivers is read by MMC commands in read_block.
    device_ = !(id == DRIVER_BINCUE || id == DRIVER_NRG || id == DRIVER_CDRDAO);
    const lsn_t last = cdio_get_disc_last_lsn (cdio_);
    if (last == CDIO_INVALID_LSN || last < 0)
      {
        return error->fail (VCD_ERROR_FORMAT, source + ": no table of contents");
      }
    /* An image's table can claim anything: more than a CD holds is no CD */
    if (uint32_t (last) > vcdcue::CD_SECTORS)
      {
        return error->fail (VCD_ERROR_FORMAT, source + ": its table of contents claims "
                                                + std::to_string (last)
                                                + " sectors, more than a CD holds");
      }
    // Taken as a count: read () serves LSNs 0 to last - 1.
    total_ = uint32_t (last);
    const track_t first_track = cdio_get_first_track_num (cdio_);
    const track_t num = cdio_get_num_tracks (cdio_);
    // The CDIO_CD_MAX_TRACKS bound also ends the loop when a bogus table puts the sum beyond what
    // the 8-bit t can reach.
    if (first_track != CDIO_INVALID_TRACK && num != CDIO_INVALID_TRACK)
      for (track_t t = first_track; t < first_track + num && t <= CDIO_CD_MAX_TRACKS; t++)
        {
          CueTrack ct;
          ct.number = t;
          ct.audio = cdio_get_track_format (cdio_, t) == TRACK_FORMAT_AUDIO;
          const lsn_t start = cdio_get_track_lsn (cdio_, t);
          if (start == CDIO_INVALID_LSN)
            continue;
          ct.start = start;
          const lsn_t pregap = cdio_get_track_pregap_lsn (cdio_, t);
          // A pregap libcdio reports is used if it lies before the start. Otherwise a track after
          // the first is given the standard 150 sectors, so a start of 1000 yields 850.
          if (pregap != CDIO_INVALID_LSN && pregap < start)
            ct.pregap = pregap;
          else if (t != first_track && start >= CDIO_PREGAP_SECTORS)
            ct.pregap = start - CDIO_PREGAP_SECTORS;
          tracks.push_back (ct);
        }
    promised = total_;
    return true;
  }

  uint32_t sectors () const override { return total_; }

  uint32_t read (uint32_t lsn, uint32_t n, uint8_t *buf) override
  {
    // The inner min stops the subtraction from wrapping: of 1000 sectors, lsn 990 with n 20 leaves
    // 10, and lsn 1200 leaves 0.
    n = std::min (n, total_ - std::min (total_, lsn));
    if (n == 0)
      return 0;
    if (read_block (lsn, n, buf))
      return n;
    /* A block failed: sector by sector up to the first bad one. */
    uint32_t done = 0;
    // A failed block does not tell which sector was at fault, so its sectors are read again
    // singly, giving the same kind of count as BinSource::read.
    while (done < n && read_block (lsn + done, 1, buf + size_t (done) * RAW_SECTOR_LEN))
      done++;
    return done;
  }

private:
  bool read_block (uint32_t lsn, uint32_t n, uint8_t *buf)
  {
    // The two zeros ask for no C2 error data and no sub-channel, either of which would make a
    // sector longer than RAW_SECTOR_LEN.
    if (device_)
      return mmc_read_cd (cdio_, buf, lsn_t (lsn), 0 /* any type */, false, true /* sync */,
                          3 /* all headers */, true, true /* EDC/ECC */, 0, 0, RAW_SECTOR_LEN, n)
             == DRIVER_OP_SUCCESS;
    // An audio read hands over all 2352 bytes as stored, so it serves for data tracks of an image
    // too.
    return cdio_read_audio_sectors (cdio_, buf, lsn_t (lsn), n) == DRIVER_OP_SUCCESS;
  }

  CdIo_t *cdio_ = nullptr;
  bool device_ = false;
  uint32_t total_ = 0;
};

} // namespace

// Positions stay relative to each file; BinSource::open makes them disc LSNs. The list is emptied
// first, so a sheet that cannot be read leaves it empty.
bool parse_cue (const std::string &cue_path, std::vector<CueFile> *files, vcderror::Record *error)
{
  files->clear ();
  vcdcue::Sheet sheet;
  vcdcue::Problem problem;
  if (!vcdcue::read_sheet (cue_path, &sheet, &problem))
    {
      // Stands for faults in the sheet's content; only a file that could not be opened or is not
      // regular gets another code.
      vcd_error_t code = VCD_ERROR_FORMAT;
      if (problem.fault == vcdcue::Fault::CANNOT_OPEN)
        code = problem.system_error ? vcderror::from_errno (problem.system_error) : VCD_ERROR_IO;
      else if (problem.fault == vcdcue::Fault::NOT_REGULAR)
        code = VCD_ERROR_INVALID_ARGUMENT;
      return error->fail (code, cue_path + ": " + vcdcue::describe (problem));
    }
  for (const vcdcue::File &f : sheet.files)
    {
      files->push_back ({ f.path, {} });
      for (const vcdcue::Track &t : f.tracks)
        {
          CueTrack track;
          track.number = t.number;
          track.audio = t.audio ();
          track.pregap = t.pregap ();
          track.start = t.start ();
          files->back ().tracks.push_back (track);
        }
    }
  return true;
}

// The caller owns the result; null means the reason is in *error.
std::unique_ptr<RawSource> open_raw_source (const std::string &source, vcderror::Record *error)
{
  // The name alone decides: a .cue that fails to parse or open is not tried again through libcdio.
  if (ends_with_cue (source))
    {
      auto bin = std::make_unique<BinSource> ();
      if (!bin->open (source, error))
        return nullptr;
      return bin;
    }
  auto other = std::make_unique<CdioSource> ();
  if (!other->open (source, error))
    return nullptr;
  return other;
}

} // namespace vcdverify
