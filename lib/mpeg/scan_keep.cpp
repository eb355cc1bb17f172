/* Scanned sources kept between the suitability check and the authoring; see
   mpeg_stream.h. */
#include "scan_keep.h"

#include <stdint.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "logging.h"
#include "stream.h"
#include "stream_stdio.h"

namespace {

/* What names one version of a file. */
struct FileState {
  // Device and inode tell a file renamed into place over the path from the one scanned, even when
  // size and time match.
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  bool operator== (const FileState &o) const
  {
    return dev == o.dev && ino == o.ino && size == o.size && mtime_ns == o.mtime_ns;
  }
};

// Follows symbolic links, and writes `st' only on success; a missing path or anything but a
// regular file gives false.
bool file_state (const char *path, FileState *st)
{
  struct stat sb;
  if (stat (path, &sb) != 0 || !S_ISREG (sb.st_mode))
    return false;
  st->dev = sb.st_dev;
  st->ino = sb.st_ino;
  st->size = sb.st_size;
  // Seconds and nanoseconds joined in one integer: 2 s and 5 ns give 2000000005.
  st->mtime_ns = (int64_t) sb.st_mtim.tv_sec * 1000000000 + sb.st_mtim.tv_nsec;
  return true;
}

// Destroys the data source along with the source, so dropping a Kept frees both.
struct SourceDelete {
  void operator() (VcdMpegSource *s) const { vcd_mpeg_source_destroy (s, true); }
};

struct Kept {
  FileState state;
  bool strict_aps = false, update_scan_offsets = false;
  std::unique_ptr<VcdMpegSource, SourceDelete> source;
  std::vector<std::pair<vcd_log_level, std::string>> messages; /* held back, in order */
};

std::map<std::string, Kept> &kept ()
{
  static std::map<std::string, Kept> sources;
  return sources;
}

/* The messages of one scan, held back while it runs. */
class HoldMessages {
public:
  // The handler goes in while messages_ is not yet constructed, as previous_ is declared first;
  // held_ is therefore set only in the body, and hold() checks it for NULL.
  HoldMessages () : previous_ (vcd_log_install_handler (hold))
  {
    held_ = &messages_;
    failed_ = false;
  }
  ~HoldMessages ()
  {
    vcd_log_install_handler (previous_);
    held_ = nullptr;
  }
  HoldMessages (const HoldMessages &) = delete;
  HoldMessages &operator= (const HoldMessages &) = delete;

  bool failed () const { return failed_; }
  std::vector<std::pair<vcd_log_level, std::string>> take () { return std::move (messages_); }

private:
  // The log handler takes no user pointer, so it reaches the current object through static
  // members; only one HoldMessages may live at a time.
  static void hold (vcd_log_level level, const char message[])
  {
    failed_ = failed_ || level >= VCD_LOG_ERROR;
    if (held_)
      held_->emplace_back (level, message);
  }

  vcd_log_handler previous_;
  std::vector<std::pair<vcd_log_level, std::string>> messages_;
  static std::vector<std::pair<vcd_log_level, std::string>> *held_;
  static bool failed_;
};

std::vector<std::pair<vcd_log_level, std::string>> *HoldMessages::held_ = nullptr;
bool HoldMessages::failed_ = false;

/* Where a watched scan stopped early, besides what the caller watches. */
struct StopWatch {
  const vcd_mpeg_scan_watch *outer;
  bool stopped = false;
};

// Only the keeping side reads this; taking needs no check, because switching it off also empties
// the map.
bool keeping = true;

} // namespace

void vcd_mpeg_source_keep_scans (bool on)
{
  keeping = on;
  // Destroys the kept sources, so stream information handed out earlier is no longer valid.
  if (!on)
    kept ().clear ();
}

const vcd_mpeg_stream_info *vcd_mpeg_source_keep_scanned (const char *path, bool strict_aps,
                                                          bool update_scan_offsets,
                                                          const vcd_mpeg_scan_watch *watch)
{
  if (!path || !keeping)
    return nullptr;
  // Dropped before anything can fail, so that no failure below leaves an older scan of this path
  // behind.
  kept ().erase (path);
  Kept k;
  /* the data source measures a stream in 32 bits */
  if (!file_state (path, &k.state) || k.state.size <= 0 || k.state.size > INT32_MAX)
    return nullptr;
  VcdDataSource *data = vcd_stdio_source_new (path);
  if (!data)
    return nullptr;
  k.source.reset (vcd_mpeg_source_new (data));
  if (!k.source)
    {
      // The source was not made, so the data source still has no other owner and is freed here.
      vcd_data_source_destroy (data);
      return nullptr;
    }
  StopWatch stop { watch };
  // Both lambdas capture nothing, as they must to become plain function pointers; they find the
  // StopWatch through user_data and pass events on with the caller's own pointer.
  const vcd_mpeg_scan_watch mine = {
    [] (void *user, const uint8_t *d, unsigned len, uint64_t pos, const VcdMpegParseCtx *state) {
      const vcd_mpeg_scan_watch *w = static_cast<StopWatch *> (user)->outer;
      if (w && w->pack)
        w->pack (w->user_data, d, len, pos, state);
    },
    [] (void *user, uint64_t pos) {
      StopWatch *s = static_cast<StopWatch *> (user);
      s->stopped = true;
      if (s->outer && s->outer->stopped)
        s->outer->stopped (s->outer->user_data, pos);
    },
    &stop,
  };
  bool failed;
  {
    // The block ends the hold right after the scan, so later messages reach the previous handler
    // again.
    HoldMessages hold;
    _vcd_mpeg_source_scan_watched (k.source.get (), strict_aps, update_scan_offsets, &mine);
    failed = hold.failed ();
    k.messages = hold.take ();
  }
  // Compared with the state taken before the scan, this catches a file that changed while it was
  // read.
  FileState after;
  if (failed || stop.stopped || !file_state (path, &after) || !(after == k.state))
    return nullptr;
  k.strict_aps = strict_aps;
  k.update_scan_offsets = update_scan_offsets;
  // The move hands over only the pointer to the source, and a map entry keeps its address when
  // other paths are added.
  Kept &placed = kept ()[path] = std::move (k);
  return vcd_mpeg_source_get_info (placed.source.get ());
}

VcdMpegSource *vcd_mpeg_source_take_scanned (const char *path, bool strict_aps,
                                             bool update_scan_offsets)
{
  if (!path)
    return nullptr;
  auto it = kept ().find (path);
  if (it == kept ().end ())
    return nullptr;
  // Taken out of the map before the checks: on a mismatch `k' destroys the source on return, and a
  // second take finds nothing.
  Kept k = std::move (it->second);
  kept ().erase (it);
  FileState now;
  if (k.strict_aps != strict_aps || k.update_scan_offsets != update_scan_offsets
      || !file_state (path, &now) || !(now == k.state))
    return nullptr;
  // The text is already formatted, so it goes through "%s" to keep a percent sign in it from being
  // read as a conversion.
  for (const auto &m : k.messages)
    vcd_log (m.first, "%s", m.second.c_str ());
  return k.source.release ();
}
