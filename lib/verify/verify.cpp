/* The verifier: one pass over every sector of a source (memory flat: a
   few blocks of sectors at a time, checked on up to two threads), then the
   bad ones mapped to what they hit, and a mended copy written beside when
   asked for. */
#include "verify.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "info.h"
#include "logging.h"
#include "outputs.h"
#include "verify_private.h"

struct vcd_damage_map_s {
  std::vector<vcd_damage_range_t> ranges;
  std::vector<std::string> items; /* the texts ranges[i].item point into */
  std::vector<uint64_t> ends;     /* bad sectors in ranges 0 .. i */
  vcd_damage_t sector {};         /* what vcd_damage_map_get hands out */
  vcd_verify_summary_t summary {};
  std::string source;
  vcderror::Record error; /* why the copy failed */
};

namespace {

using namespace vcdverify;

/* The repaired copy: written under a temporary name beside its final
   place (a registered temporary: a signal removes it, a later run removes
   it after a kill), renamed when complete. */
class Copy {
public:
  /* `error' keeps why the copy failed. */
  explicit Copy (vcderror::Record &error) : error_ (error) {}
  ~Copy ()
  {
    if (fd_ >= 0)
      close (fd_);
    if (!temp_.empty ())
      {
        unlink (temp_.c_str ());
        vcd_temp_forget (temp_.c_str ());
      }
  }

  /* `also' is one more file the copy never goes over (a cue sheet the
     source was read through). */
  bool open (const std::string &path, const RawSource &source, const std::string &also = "")
  {
    path_ = path;
    if (!also.empty ())
      {
        struct stat a, b;
        if (path == also
            || (stat (path.c_str (), &a) == 0 && stat (also.c_str (), &b) == 0
                && a.st_dev == b.st_dev && a.st_ino == b.st_ino))
          return fail (VCD_ERROR_REFUSED,
                       path + ": is the image being verified; the copy goes elsewhere");
      }
    struct stat out;
    if (stat (path.c_str (), &out) == 0)
      {
        if (S_ISDIR (out.st_mode))
          return fail (VCD_ERROR_INVALID_ARGUMENT, path + ": is a directory");
        for (const std::string &f : source.files)
          {
            struct stat in;
            if (stat (f.c_str (), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino)
              return fail (VCD_ERROR_REFUSED,
                           path + ": is the image being verified; the copy goes elsewhere");
          }
      }
    for (const std::string &f : source.files)
      if (f == path)
        return fail (VCD_ERROR_REFUSED,
                     path + ": is the image being verified; the copy goes elsewhere");
    /* a link, a FIFO or a device (/dev/null) is never replaced by the copy */
    if (const char *problem = vcd_output_problem (path.c_str ()))
      return fail (VCD_ERROR_REFUSED, path + ": " + problem);
    const size_t slash = path.rfind ('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr (0, slash ? slash : 1);
    char *temp = vcd_temp_make (dir.c_str (), nullptr, &fd_);
    if (!temp)
      return fail_errno (path);
    temp_ = temp;
    free (temp);
    /* made 0666 less the umask: no write for group and others, as 0644
       less the umask would be, without asking the process for its umask */
    struct stat made;
    if (fstat (fd_, &made) == 0)
      fchmod (fd_, made.st_mode & 0644);
    return true;
  }

  bool write (const uint8_t *data, size_t bytes)
  {
    while (bytes)
      {
        const ssize_t w = ::write (fd_, data, bytes);
        if (w < 0 && errno == EINTR)
          continue;
        if (w <= 0)
          return fail_errno (path_);
        data += w;
        bytes -= size_t (w);
      }
    return true;
  }

  bool commit () { return finish () && place (); }

  /* Every byte on the disk, under the temporary name still. */
  bool finish ()
  {
    if (fd_ < 0)
      return true;
    if (fsync (fd_) != 0 || close (fd_) != 0)
      {
        fd_ = -1;
        return fail_errno (path_);
      }
    fd_ = -1;
    return true;
  }

  /* Moved in under its final name. */
  bool place ()
  {
    /* what appeared meanwhile under the name is not ours to replace */
    if (const char *problem = vcd_output_problem (path_.c_str ()))
      return fail (VCD_ERROR_REFUSED, path_ + ": " + problem);
    if (rename (temp_.c_str (), path_.c_str ()) != 0)
      return fail_errno (path_);
    vcd_temp_forget (temp_.c_str ());
    temp_.clear ();
    return true;
  }

private:
  bool fail (vcd_error_t code, const std::string &why) { return error_.fail (code, why); }
  bool fail_errno (const std::string &path)
  {
    const int err = errno;
    /* a short write without a reason is a full disk */
    return fail (err ? vcderror::from_errno (err) : VCD_ERROR_NO_SPACE,
                 path + ": " + strerror (err));
  }

  vcderror::Record &error_;
  std::string path_, temp_;
  int fd_ = -1;
};

/* How the cue sheet at `cue' names the BIN at `bin': by its name alone
   beside it, else by its whole path. */
std::string bin_name_for (const std::string &bin, const std::string &cue)
{
  auto folder = [] (const std::string &p) {
    const size_t slash = p.rfind ('/');
    return slash == std::string::npos ? std::string () : p.substr (0, slash + 1);
  };
  if (folder (bin) == folder (cue))
    return bin.substr (folder (bin).size ());
  if (!bin.empty () && bin[0] == '/')
    return bin;
  char here[4096];
  return getcwd (here, sizeof here) ? std::string (here) + "/" + bin : bin;
}

struct Bad {
  uint32_t lsn;
  unsigned faults;
  bool repaired;
};

/* One block of the pass: its sectors as read (mended where asked) and its
   bad ones. */
struct Block {
  uint32_t first = 0, count = 0;
  std::vector<uint8_t> data;
  std::vector<Bad> bad;
};

/* Reads and checks the sectors of `b', mending them in place when
   `repairing'; a sector that cannot be read is zero-filled (it keeps its
   place in the copy) and the reading goes on after it. */
void check_block (RawSource &raw, Block &b, bool repairing)
{
  b.data.resize (size_t (b.count) * VCD_RAW_SECTOR_SIZE);
  b.bad.clear ();
  for (uint32_t at = 0; at < b.count;)
    {
      uint8_t *const base = b.data.data () + size_t (at) * VCD_RAW_SECTOR_SIZE;
      const uint32_t got = std::min (raw.read (b.first + at, b.count - at, base), b.count - at);
      for (uint32_t i = 0; i < got; i++)
        {
          uint8_t *sector = base + size_t (i) * VCD_RAW_SECTOR_SIZE;
          const int32_t lsn = int32_t (b.first + at + i);
          const unsigned faults = vcd_sector_check (sector, lsn);
          if (faults)
            b.bad.push_back (
              { uint32_t (lsn), faults, repairing && vcd_sector_repair (sector, lsn) == 0 });
        }
      at += got;
      if (at < b.count)
        {
          memset (base + size_t (got) * VCD_RAW_SECTOR_SIZE, 0, VCD_RAW_SECTOR_SIZE);
          b.bad.push_back ({ b.first + at, VCD_FAULT_UNREADABLE, false });
          at++;
        }
    }
}

/* The blocks of sectors 0 .. present - 1 checked on `threads' threads,
   two blocks in flight per thread, and handed to `take' in order on the
   caller's thread: the map, the copy and the progress are those of a
   single thread. */
class Pass {
public:
  Pass (RawSource &raw, uint32_t present, uint32_t block, bool repairing)
    : raw_ (raw), present_ (present), block_ (std::max<uint32_t> (block, 1)),
      repairing_ (repairing), blocks_ ((uint64_t (present) + block_ - 1) / block_)
  {}

  void run (unsigned threads, const std::function<void (const Block &)> &take)
  {
    threads = unsigned (std::min<uint64_t> (std::max (threads, 1u), blocks_));
    slots_.resize (std::max (2 * threads, 1u));
    ready_.assign (slots_.size (), false);
    std::vector<pthread_t> workers;
    for (unsigned t = 1; t < threads; t++)
      {
        pthread_t id;
        if (pthread_create (&id, NULL, work, this) == 0)
          workers.push_back (id);
      }
    /* The caller's thread checks blocks too while the one it takes next
       is not ready (alone, every block), and waits only when no block is
       left to check or none has room. */
    for (uint64_t k = 0; k < blocks_; k++)
      {
        Block &b = slots_[k % slots_.size ()];
        {
          std::unique_lock<std::mutex> lock (mutex_);
          while (!ready_[k % slots_.size ()])
            if (next_ < blocks_ && next_ < taken_ + slots_.size ())
              check_next (lock);
            else
              filled_.wait (lock);
        }
        take (b);
        std::lock_guard<std::mutex> lock (mutex_);
        ready_[k % slots_.size ()] = false;
        taken_ = k + 1;
        space_.notify_all ();
      }
    for (pthread_t id : workers)
      pthread_join (id, NULL);
  }

private:
  void fill (uint64_t k, Block &b)
  {
    b.first = uint32_t (k * block_);
    b.count = std::min (block_, present_ - b.first);
    check_block (raw_, b, repairing_);
  }

  static void *work (void *self)
  {
    static_cast<Pass *> (self)->worker ();
    return NULL;
  }

  /* Claims the next block and checks it outside the lock. */
  void check_next (std::unique_lock<std::mutex> &lock)
  {
    const uint64_t k = next_++;
    lock.unlock ();
    fill (k, slots_[k % slots_.size ()]);
    lock.lock ();
    ready_[k % slots_.size ()] = true;
  }

  void worker ()
  {
    std::unique_lock<std::mutex> lock (mutex_);
    for (;;)
      {
        space_.wait (lock, [&] { return next_ >= blocks_ || next_ < taken_ + slots_.size (); });
        if (next_ >= blocks_)
          return;
        check_next (lock);
        filled_.notify_one ();
      }
  }

  RawSource &raw_;
  const uint32_t present_, block_;
  const bool repairing_;
  const uint64_t blocks_;
  std::vector<Block> slots_;
  std::vector<bool> ready_; /* per slot, under mutex_ */
  uint64_t next_ = 0;       /* the next block to check, under mutex_ */
  uint64_t taken_ = 0;      /* blocks handed on, under mutex_ */
  std::mutex mutex_;
  std::condition_variable space_, filled_;
};

unsigned default_threads ()
{
  return std::min (2u, std::max (1u, std::thread::hardware_concurrency ()));
}

/* The bad sectors as they come, in ascending order, gathered into runs
   of one region each (a region's start or end splits a run), with what
   they hit; the playing time of a run inside a track from the sound packs
   around it.  Runs whose faults differ are kept apart up to MAX_RANGES,
   joined beyond: the map stays small whatever the source holds. */
class Mapper {
public:
  static constexpr size_t MAX_RANGES = 65536;
  /* what damages even a sector whose other bytes are a file's own */
  static constexpr unsigned PLACE_FAULTS = VCD_FAULT_SYNC | VCD_FAULT_ADDRESS | VCD_FAULT_MODE
                                           | VCD_FAULT_UNREADABLE;

  Mapper (vcd_damage_map_s &map, const Layout &layout) : map_ (map), layout_ (layout) {}

  void add (uint32_t lsn, uint32_t count, unsigned faults, bool repaired)
  {
    while (count > 0)
      {
        if (lsn < region_first_ || lsn >= region_limit_)
          {
            region_ = layout_.at (lsn);
            region_first_ = lsn;
            region_limit_ = layout_.next_change (lsn);
          }
        const uint32_t n = uint32_t (std::min<uint64_t> (count, uint64_t (region_limit_) - lsn));
        /* a raw file's sub-headers, EDC and parity are its own bytes */
        const unsigned kept = region_ && region_->whole ? faults & PLACE_FAULTS : faults;
        if (kept)
          add_in_region (lsn, n, kept, repaired);
        lsn += n;
        count -= n;
      }
  }

  /* Texts, times and the running counts, once every run is in. */
  void finish (RawSource &source)
  {
    std::vector<const Region *> seen;
    for (size_t k = 0; k < map_.ranges.size (); k++)
      {
        vcd_damage_range_t &r = map_.ranges[k];
        const Region *region = region_of_[k];
        r.time = r.time_end = r.item_time = -1;
        if (region && region->hit == VCD_HIT_SEQUENCE)
          {
            damage_times (source, *region, uint32_t (r.first), r.count, &r.time, &r.time_end);
            auto known = track_times_.find (region);
            if (known == track_times_.end ())
              known = track_times_.emplace (region, track_time (source, *region)).first;
            r.item_time = known->second;
          }
        size_t item = SIZE_MAX;
        if (region)
          {
            const auto at = std::find (seen.begin (), seen.end (), region);
            item = size_t (at - seen.begin ());
            if (at == seen.end ())
              {
                seen.push_back (region);
                map_.items.push_back (region->item);
              }
          }
        item_of_.push_back (item);
        map_.ends.push_back ((map_.ends.empty () ? 0 : map_.ends.back ()) + r.count);
      }
    static const char empty[] = "";
    for (size_t k = 0; k < map_.ranges.size (); k++)
      map_.ranges[k].item = item_of_[k] == SIZE_MAX ? empty : map_.items[item_of_[k]].c_str ();
  }

private:
  void add_in_region (uint32_t lsn, uint32_t n, unsigned faults, bool repaired)
  {
    vcd_verify_summary_t &sum = map_.summary;
    sum.bad += n;
    if (repaired)
      sum.repaired += n;
    if (region_ && vcd_damage_hit_harmless (region_->hit))
      sum.harmless += n;
    if (!map_.ranges.empty ())
      {
        vcd_damage_range_t &last = map_.ranges.back ();
        if (uint64_t (last.first) + last.count == lsn && region_of_.back () == region_
            && last.repaired == repaired
            && (last.faults == faults || map_.ranges.size () >= MAX_RANGES))
          {
            last.count += n;
            last.faults |= faults;
            return;
          }
      }
    vcd_damage_range_t r {};
    r.first = int32_t (lsn);
    r.count = n;
    r.faults = faults;
    r.repaired = repaired;
    r.hit = region_ ? region_->hit : VCD_HIT_UNKNOWN;
    r.number = region_ ? region_->number : 0;
    r.offset = region_ ? lsn - region_->first : 0;
    map_.ranges.push_back (r);
    region_of_.push_back (region_);
  }

  vcd_damage_map_s &map_;
  const Layout &layout_;
  const Region *region_ = nullptr;
  uint32_t region_first_ = 1, region_limit_ = 0; /* none yet */
  std::vector<const Region *> region_of_;        /* per range */
  std::map<const Region *, double> track_times_; /* playing times of the tracks hit */
  std::vector<size_t> item_of_;                  /* per range: index into items */
};

} // namespace

vcd_verify_status_t vcdverify::verify_source (const char *source,
                                              const vcd_verify_options_t *options,
                                              const PassShape &shape, vcd_damage_map_t **map_out)
{
  vcd_assert_or_return (map_out != NULL, VCD_VERIFY_UNREADABLE);
  *map_out = NULL;
  vcd_assert_or_return (source != NULL, VCD_VERIFY_UNREADABLE);
  const vcd_verify_options_t none {};
  if (!options)
    options = &none;

  /* Failures come back as the status and the thread's last error (the
     map's too, once there is one).  What libcdio or the reader log as an
     error while the source opens is no failure of the verifying: a disc
     whose tables cannot be read is checked sector by sector all the same. */
  vcderror::Record error;
  std::unique_ptr<RawSource> raw;
  {
    strand::LogCapture capture;
    raw = open_raw_source (source, &error);
  }
  if (!raw)
    return VCD_VERIFY_UNREADABLE;

  /* What lies where, from the disc's own tables where they can be read. */
  Layout layout;
  {
    strand::LogCapture capture;
    vcdinfo_obj_t *obj = NULL;
    char *name = strdup (source);
    if (vcdinfo_open (&obj, &name, DRIVER_UNKNOWN, NULL) != VCDINFO_OPEN_FOUND)
      obj = NULL;
    if (obj)
      vcdinfo_read_psd (obj);
    layout = disc_layout (obj, *raw);
    vcdinfo_close (obj);
    free (name);
  }

  auto map = std::make_unique<vcd_damage_map_s> ();
  map->source = raw->name;
  const uint32_t present = raw->sectors ();
  const uint32_t promised = std::max ({ present, raw->promised, layout.end });
  map->summary.sectors = promised;
  map->summary.layout_known = layout.known;

  Copy copy (map->error);
  const bool repairing = options->repair_path != NULL;
  if (repairing && !copy.open (options->repair_path, *raw))
    return VCD_VERIFY_FAILED;
  /* The copy's cue sheet: staged beside it, moved in after it. */
  Copy cue (map->error);
  const bool with_cue = repairing && options->repair_cue_path;
  std::string bin_name;
  if (with_cue)
    {
      bin_name = bin_name_for (options->repair_path, options->repair_cue_path);
      if (bin_name.find_first_of ("\"\r\n") != std::string::npos)
        {
          map->error.fail (VCD_ERROR_INVALID_ARGUMENT, std::string (options->repair_path)
                                                         + ": a cue sheet cannot name this file");
          return VCD_VERIFY_FAILED;
        }
      if (!cue.open (options->repair_cue_path, *raw, source))
        return VCD_VERIFY_FAILED;
    }
  /* and its TOC file alike */
  Copy toc (map->error);
  const bool with_toc = repairing && options->repair_toc_path;
  std::string toc_bin_name;
  if (with_toc)
    {
      toc_bin_name = bin_name_for (options->repair_path, options->repair_toc_path);
      if (toc_bin_name.find_first_of ("\"\\\r\n") != std::string::npos)
        {
          map->error.fail (VCD_ERROR_INVALID_ARGUMENT, std::string (options->repair_path)
                                                         + ": a TOC file cannot name this file");
          return VCD_VERIFY_FAILED;
        }
      if (!toc.open (options->repair_toc_path, *raw, source))
        return VCD_VERIFY_FAILED;
    }

  Mapper mapper (*map, layout);
  bool copy_ok = true;
  Pass pass (*raw, present, shape.block, repairing);
  pass.run (raw->parallel_reads () ? (shape.threads ? shape.threads : default_threads ()) : 1,
            [&] (const Block &b) {
              for (const Bad &bad : b.bad)
                mapper.add (bad.lsn, 1, bad.faults, bad.repaired);
              if (repairing && copy_ok)
                copy_ok = copy.write (b.data.data (), b.data.size ());
              if (options->progress)
                options->progress (b.first + b.count, promised, options->user_data);
            });
  /* What the source promises but does not hold: one run a region. */
  mapper.add (present, promised - present, VCD_FAULT_UNREADABLE, false);
  map->summary.present = present;
  mapper.finish (*raw);

  vcd_verify_status_t status = map->ranges.empty () ? VCD_VERIFY_CLEAN : VCD_VERIFY_DAMAGED;
  if (repairing)
    {
      /* The copy, its cue sheet and its TOC file all written before any
         takes its name: a full disk leaves none of them. */
      const std::string sheet = with_cue ? copy_cue_sheet (*raw, bin_name, present) : "";
      const std::string file = with_toc ? copy_toc_file (*raw, toc_bin_name, present) : "";
      const auto text = [] (const std::string &t) {
        return reinterpret_cast<const uint8_t *> (t.data ());
      };
      const bool written = copy_ok && (!with_cue || cue.write (text (sheet), sheet.size ()))
                           && (!with_toc || toc.write (text (file), file.size ())) && copy.finish ()
                           && (!with_cue || cue.finish ()) && (!with_toc || toc.finish ());
      if (!written || !copy.place ())
        status = VCD_VERIFY_FAILED;
      else
        {
          map->summary.copy_written = true;
          if ((with_cue && !cue.place ()) || (with_toc && !toc.place ()))
            status = VCD_VERIFY_FAILED;
        }
    }
  *map_out = map.release ();
  return status;
}

vcd_verify_status_t vcd_verify_source (const char *source, const vcd_verify_options_t *options,
                                       vcd_damage_map_t **map_out)
{
  return verify_source (source, options, PassShape {}, map_out);
}

unsigned vcd_damage_map_range_count (const vcd_damage_map_t *map)
{
  return map ? unsigned (map->ranges.size ()) : 0;
}

const vcd_damage_range_t *vcd_damage_map_range (const vcd_damage_map_t *map, unsigned i)
{
  return map && i < map->ranges.size () ? &map->ranges[i] : NULL;
}

unsigned vcd_damage_map_count (const vcd_damage_map_t *map)
{
  return map && !map->ends.empty () ? unsigned (map->ends.back ()) : 0;
}

const vcd_damage_t *vcd_damage_map_get (const vcd_damage_map_t *map, unsigned i)
{
  if (!map || i >= vcd_damage_map_count (map))
    return NULL;
  const size_t k = size_t (std::upper_bound (map->ends.begin (), map->ends.end (), uint64_t (i))
                           - map->ends.begin ());
  const vcd_damage_range_t &r = map->ranges[k];
  const uint32_t within = uint32_t (i - (k ? map->ends[k - 1] : 0));
  vcd_damage_t &d = const_cast<vcd_damage_map_t *> (map)->sector;
  d.lsn = r.first + int32_t (within);
  d.faults = r.faults;
  d.repaired = r.repaired;
  d.hit = r.hit;
  d.item = r.item;
  d.number = r.number;
  d.offset = r.offset + within;
  d.time = r.time;
  if (r.time >= 0 && r.count > 1)
    d.time = r.time + (r.time_end - r.time) * double (within) / double (r.count - 1);
  return &d;
}

const vcd_verify_summary_t *vcd_damage_map_summary (const vcd_damage_map_t *map)
{
  return map ? &map->summary : NULL;
}

const char *vcd_damage_map_source (const vcd_damage_map_t *map)
{
  return map ? map->source.c_str () : NULL;
}

vcd_error_t vcd_damage_map_error_code (const vcd_damage_map_t *map)
{
  return map ? map->error.code : VCD_ERROR_NONE;
}

const char *vcd_damage_map_error (const vcd_damage_map_t *map)
{
  return map ? map->error.text.c_str () : "";
}

void vcd_damage_map_destroy (vcd_damage_map_t *map) { delete map; }

const char *vcd_damage_hit_name (vcd_hit_kind_t hit)
{
  switch (hit)
    {
    case VCD_HIT_SYSTEM_AREA:
      return "system area";
    case VCD_HIT_CONTROL_FILE:
      return "control file";
    case VCD_HIT_DIRECTORY:
      return "directory";
    case VCD_HIT_FILE:
      return "file";
    case VCD_HIT_SEGMENT:
      return "segment item";
    case VCD_HIT_SEQUENCE:
      return "sequence track";
    case VCD_HIT_PREGAP:
      return "pregap";
    case VCD_HIT_MARGIN:
      return "margin";
    case VCD_HIT_GAP:
      return "gap";
    default:
      return "unknown";
    }
}

bool vcd_damage_hit_harmless (vcd_hit_kind_t hit)
{
  return hit == VCD_HIT_PREGAP || hit == VCD_HIT_MARGIN || hit == VCD_HIT_GAP;
}

struct vcd_sector_reader_s {
  std::unique_ptr<RawSource> source;
};

vcd_sector_reader_t *vcd_sector_reader_open (const char *source)
{
  vcd_assert_or_return (source != NULL, NULL);
  strand::LogCapture capture; /* libcdio's refusal is the result, not a message */
  vcderror::Record error;
  std::unique_ptr<RawSource> raw = open_raw_source (source, &error);
  if (!raw)
    return NULL;
  return new vcd_sector_reader_s { std::move (raw) };
}

uint32_t vcd_sector_reader_count (const vcd_sector_reader_t *reader)
{
  return reader ? reader->source->sectors () : 0;
}

unsigned vcd_sector_reader_read (vcd_sector_reader_t *reader, int32_t lsn, uint8_t *raw)
{
  vcd_assert_or_return (reader != NULL && raw != NULL, VCD_FAULT_UNREADABLE);
  if (lsn < 0 || reader->source->read (uint32_t (lsn), 1, raw) != 1)
    {
      memset (raw, 0, VCD_RAW_SECTOR_SIZE);
      return VCD_FAULT_UNREADABLE;
    }
  return vcd_sector_repair (raw, lsn);
}

void vcd_sector_reader_close (vcd_sector_reader_t *reader) { delete reader; }
