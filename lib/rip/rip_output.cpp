/* A rip's output directory, reached through descriptors only; see
   rip_output.h. */
#include "rip_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nettle/sha2.h>

#include "error_record.h"
#include "outputs.h"
#include "stream.h"

namespace vcdrip {

// Hashes each file of a rip while writing it under a flat name in a staging directory, then
// renames them all into place together with a checksum manifest. RipOutput keeps one Entry a file;
// create() hands out a RipFile holding that entry's index, and its close() stores the sum back
// there, so the output must outlive writes and closes. The order is open() or open_sinks(), then
// create, write and close for each file, then commit(), which refuses while an entry is unclosed.
// With a caller's sinks nothing is staged and commit() writes just the manifest.
const char RIP_MANIFEST_NAME[] = "SHA256SUMS";

namespace {

std::string errno_text () { return strerror (errno); }
/* the code of errno; a failure that set none is one of input or output */
vcd_error_t errno_code () { return errno ? vcderror::from_errno (errno) : VCD_ERROR_IO; }

// Splits at each '/' and keeps empty parts: "files/DATA/NOTES.TXT" gives three, "a//b" gives "a",
// "" and "b", and "" gives one empty part. The result is therefore never empty, which place()
// relies on when it takes the last part as the leaf, and rip_path_allowed() sees doubled, leading
// and trailing slashes as empty parts.
std::vector<std::string> components (const std::string &relative)
{
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;)
    {
      const size_t slash = relative.find ('/', start);
      parts.push_back (
        relative.substr (start, slash == std::string::npos ? std::string::npos : slash - start));
      if (slash == std::string::npos)
        return parts;
      start = slash + 1;
    }
}

/* Opens directory `name' inside `parent' without following a symlink;
   -1 with errno set otherwise. */
int open_dir_at (int parent, const std::string &name)
{
  return openat (parent, name.c_str (), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// High half of the byte first: 0xAF becomes "af", so a 32-byte SHA-256 gives 64 characters.
std::string hex (const uint8_t *digest, size_t n)
{
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++)
    {
      s += digits[digest[i] >> 4];
      s += digits[digest[i] & 15];
    }
  return s;
}

// Loops because write() may take fewer bytes than asked; an interrupted call is repeated. Zero
// bytes succeed without any call.
bool write_all (int fd, const void *data, size_t bytes)
{
  const auto *p = static_cast<const uint8_t *> (data);
  while (bytes)
    {
      const ssize_t w = ::write (fd, p, bytes);
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0)
        return false;
      p += w;
      bytes -= size_t (w);
    }
  return true;
}

} // namespace

// An absolute path is refused through its empty first part. Since spaces and line breaks are not
// allowed either, each manifest line keeps to one sum and one name.
bool rip_path_allowed (const std::string &relative)
{
  if (relative.empty () || relative.size () > 255)
    return false;
  for (const std::string &part : components (relative))
    {
      if (part.empty () || part == "." || part == "..")
        return false;
      for (char c : part)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.'
              || c == '_' || c == '-'))
          return false;
    }
  return true;
}

/* ---- RipFile ---- */

RipFile::RipFile (RipFile &&other) noexcept { *this = std::move (other); }

// The move constructor delegates here after the member initializers have set fd_ to -1 and the
// pointers to null, so nothing is released then. Assigning over a file still open drops it
// unfinished: its entry stays unclosed and commit() refuses.
RipFile &RipFile::operator= (RipFile &&other) noexcept
{
  if (this != &other)
    {
      if (fd_ >= 0)
        ::close (fd_);
      if (sink_)
        vcd_data_sink_destroy (sink_);
      delete sha_;
      owner_ = other.owner_;
      index_ = other.index_;
      fd_ = other.fd_;
      sink_ = other.sink_;
      sha_ = other.sha_;
      // Ownership has moved, so the source must let go of all three or its destructor would
      // release them a second time.
      other.fd_ = -1;
      other.sink_ = nullptr;
      other.sha_ = nullptr;
    }
  return *this;
}

// Releases the handles without recording a sum. A file dropped before close() therefore keeps its
// entry unclosed, which makes commit() fail rather than publish a partial file.
RipFile::~RipFile ()
{
  if (fd_ >= 0)
    ::close (fd_);
  if (sink_)
    vcd_data_sink_destroy (sink_);
  delete sha_;
}

bool RipFile::write (const void *data, size_t bytes, std::string *error)
{
  if (!*this)
    {
      // owner_ is null in a RipFile that create() returned empty or that was default constructed;
      // after close() it is still set.
      if (owner_)
        owner_->code_ = VCD_ERROR_INVALID_ARGUMENT;
      *error = "write to a closed file";
      return false;
    }
  // The sink reports its count as a signed 32-bit number, so a larger block is refused before the
  // call, and a short count is a failure.
  if (sink_ ? bytes > INT32_MAX
                || vcd_data_sink_write (sink_, data, 1, uint32_t (bytes)) != int32_t (bytes)
            : !write_all (fd_, data, bytes))
    {
      owner_->code_ = errno_code ();
      *error = "cannot write " + owner_->entries_[index_].relative + ": " + errno_text ();
      return false;
    }
  // Hashed only after the write succeeded, so the sum covers the bytes that were accepted, in
  // their order.
  sha256_update (sha_, bytes, static_cast<const uint8_t *> (data));
  return true;
}

// Closing an empty or already closed file does nothing and returns true, even when the first close
// failed; the failure still shows at commit(), because the entry was never marked closed.
bool RipFile::close (std::string *error)
{
  if (!*this)
    return true;
  const int fd = fd_;
  _VcdDataSink *sink = sink_;
  // Cleared before the handles are closed, so that neither a failed close nor the destructor
  // closes them again.
  fd_ = -1;
  sink_ = nullptr;
  RipOutput::Entry &e = owner_->entries_[index_];
  int closed = 0;
  if (sink)
    {
      closed = vcd_data_sink_close (sink);
      vcd_data_sink_destroy (sink);
    }
  else
    closed = ::close (fd);
  // An error of earlier writes can surface only at close, so the entry gets its sum and its closed
  // mark after this check.
  if (closed != 0)
    {
      owner_->code_ = errno_code ();
      *error = "cannot write " + e.relative + ": " + errno_text ();
      return false;
    }
  uint8_t digest[32];
  sha256_digest (sha_, sizeof digest, digest);
  e.sha256 = hex (digest, sizeof digest);
  e.closed = true;
  return true;
}

/* ---- RipOutput ---- */

RipOutput::~RipOutput ()
{
  // Goes first: discard() needs dir_fd_ to remove the staging directory, and the directories made
  // by open() can only be removed, deepest first, once it is gone.
  discard ();
  if (dir_fd_ >= 0)
    close (dir_fd_);
  /* A rip that did not commit leaves no directory it made either. */
  if (!committed_)
    for (size_t k = made_.size (); k-- > 0;)
      rmdir (made_[k].c_str ());
}

bool RipOutput::open (const std::string &dir, bool force, std::string *error)
{
  dir_ = dir.empty () ? "." : dir;
  force_ = force;
  /* The directory itself and its parents are the user's to name; they are
     made when missing.  Inside it, nothing is followed. */
  for (size_t slash = dir_.find ('/', 1);; slash = dir_.find ('/', slash + 1))
    {
      const std::string part = dir_.substr (0, slash);
      if (!part.empty () && mkdir (part.c_str (), 0777) != 0)
        {
          // EEXIST also comes back when a plain file has that name; the open with O_DIRECTORY
          // below catches that for the last component, and the next mkdir fails for a parent.
          if (errno != EEXIST)
            {
              code_ = errno_code ();
              *error = part + ": " + errno_text ();
              return false;
            }
        }
      else if (!part.empty ())
        made_.push_back (part);
      if (slash == std::string::npos)
        break;
    }
  // Without O_NOFOLLOW, so the output directory itself may be reached through a symlink. From here
  // on the files are placed relative to this descriptor.
  dir_fd_ = ::open (dir_.c_str (), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0)
    {
      code_ = errno == ENOTDIR ? VCD_ERROR_REFUSED : errno_code ();
      *error = dir_ + ": " + (errno == ENOTDIR ? std::string ("not a directory") : errno_text ());
      return false;
    }
  /* The staging directory is the process's temporary: a signal removes it
     with what it holds, a later run what a killed one left. */
  char *stage = vcd_temp_make (dir_.c_str (), nullptr, nullptr);
  if (!stage)
    {
      code_ = errno_code ();
      *error = dir_ + ": cannot make a staging directory: " + errno_text ();
      return false;
    }
  stage_path_ = stage;
  free (stage);
  stage_name_ = stage_path_.substr (stage_path_.rfind ('/') + 1);
  stage_fd_ = open_dir_at (dir_fd_, stage_name_);
  if (stage_fd_ < 0)
    {
      code_ = errno_code ();
      *error = dir_ + ": cannot make a staging directory: " + errno_text ();
      return false;
    }
  return true;
}

void RipOutput::open_sinks (RipSinkFactory factory, void *user_data)
{
  factory_ = factory;
  factory_data_ = user_data;
}

RipFile RipOutput::create (const std::string &relative, std::string *error)
{
  RipFile f;
  if (stage_fd_ < 0 && !factory_)
    {
      code_ = VCD_ERROR_INVALID_ARGUMENT;
      *error = "the output directory is not open";
      return f;
    }
  if (!rip_path_allowed (relative) || relative == RIP_MANIFEST_NAME)
    {
      code_ = VCD_ERROR_INVALID_ARGUMENT;
      *error = "'" + relative + "' is no name a rip writes";
      return f;
    }
  // Exact comparison with every earlier name. Two entries with one name would compete for the same
  // place at commit().
  for (const Entry &e : entries_)
    if (e.relative == relative)
      {
        code_ = VCD_ERROR_INVALID_ARGUMENT;
        *error = relative + " is written twice";
        return f;
      }
  char staged[32];
  // The entry's index names the staged file: the third one created is "f000002", whatever its
  // final path. No subdirectories are needed in the staging directory.
  snprintf (staged, sizeof staged, "f%06zu", entries_.size ());
  if (factory_)
    {
      f.sink_ = factory_ (factory_data_, relative.c_str ());
      if (!f.sink_)
        {
          code_ = VCD_ERROR_REFUSED;
          *error = relative + ": no sink was given for it";
          return f;
        }
    }
  else
    {
      f.fd_ = openat (stage_fd_, staged, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
      if (f.fd_ < 0)
        {
          code_ = errno_code ();
          *error = dir_ + "/" + relative + ": " + errno_text ();
          return f;
        }
    }
  // Added only once the file or sink exists, so a refused create() leaves no unclosed entry to
  // block commit() and does not use up a number.
  entries_.push_back ({ relative, staged, "", false });
  f.owner_ = this;
  // An index and not a pointer, because entries_ may move its elements as it grows.
  f.index_ = entries_.size () - 1;
  f.sha_ = new sha256_ctx;
  sha256_init (f.sha_);
  return f;
}

/* The directory that will hold `e' (made now when `made' is given, else
   only checked) and the leaf name; false when a component is no
   directory (a symlink, a file) or the place is taken. */
bool RipOutput::place (const Entry &e, int *parent_fd, std::string *leaf, std::string *error,
                       std::vector<std::string> *made)
{
  std::vector<std::string> parts = components (e.relative);
  *leaf = parts.back ();
  parts.pop_back ();
  // A duplicate, so that the loop can close each parent as it steps down while dir_fd_ stays open.
  // For a name without directories this duplicate is itself the parent returned.
  int fd = dup (dir_fd_);
  std::string so_far;
  for (const std::string &part : parts)
    {
      // The path from the output directory down to this part: "files", then "files/DATA" for
      // "files/DATA/NOTES.TXT". It serves the messages and, in `made', the removal on failure.
      so_far += (so_far.empty () ? "" : "/") + part;
      int next = open_dir_at (fd, part);
      if (next < 0 && errno == ENOENT)
        {
          if (!made)
            {
              close (fd);
              *parent_fd = -1; /* missing: the place is free */
              return true;
            }
          if (mkdirat (fd, part.c_str (), 0777) != 0)
            {
              code_ = errno_code ();
              *error = dir_ + "/" + so_far + ": " + errno_text ();
              close (fd);
              return false;
            }
          made->push_back (so_far);
          // Opened again without following links, so whatever now stands at the name must be a
          // real directory.
          next = open_dir_at (fd, part);
        }
      close (fd);
      if (next < 0)
        {
          code_ = errno_code ();
          *error = dir_ + "/" + so_far + ": "
                   + (errno == ELOOP || errno == ENOTDIR
                        ? std::string ("not a directory (a symlink is not followed)")
                        : errno_text ());
          return false;
        }
      fd = next;
    }
  struct stat st;
  // Looks at the name itself and not at a link's target. When nothing has the name the call fails
  // and the place counts as free.
  if (fstatat (fd, leaf->c_str (), &st, AT_SYMLINK_NOFOLLOW) == 0)
    {
      if (S_ISDIR (st.st_mode))
        {
          code_ = VCD_ERROR_REFUSED;
          *error = dir_ + "/" + e.relative + ": is a directory";
          close (fd);
          return false;
        }
      /* a link, a FIFO or a device is never replaced, --force or not */
      if (const char *problem = vcd_output_problem_at (fd, leaf->c_str ()))
        {
          code_ = VCD_ERROR_REFUSED;
          *error = dir_ + "/" + e.relative + ": " + problem;
          close (fd);
          return false;
        }
      if (!force_)
        {
          code_ = VCD_ERROR_REFUSED;
          *error = dir_ + "/" + e.relative + ": exists (--force replaces it)";
          close (fd);
          return false;
        }
    }
  *parent_fd = fd;
  return true;
}

bool RipOutput::commit (std::string *error)
{
  if (factory_)
    return commit_sinks (error);
  if (stage_fd_ < 0)
    {
      code_ = VCD_ERROR_INVALID_ARGUMENT;
      *error = "the output directory is not open";
      return false;
    }
  // Checked before the manifest is built, since an unclosed entry has no sum yet.
  for (const Entry &e : entries_)
    if (!e.closed)
      {
        code_ = VCD_ERROR_INVALID_ARGUMENT;
        *error = e.relative + " was not finished";
        return false;
      }
  /* The manifest, in the order the files were made. */
  {
    // Built before the manifest gets its own entry, so it does not list itself. Two spaces
    // separate sum and name.
    std::string text;
    for (const Entry &e : entries_)
      text += e.sha256 + "  " + e.relative + "\n";
    char staged[32];
    snprintf (staged, sizeof staged, "f%06zu", entries_.size ());
    const int fd = openat (stage_fd_, staged, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           0666);
    if (fd < 0 || !write_all (fd, text.data (), text.size ()) || close (fd) != 0)
      {
        code_ = errno_code ();
        *error = dir_ + "/" + RIP_MANIFEST_NAME + ": " + errno_text ();
        return false;
      }
    // As an ordinary closed entry the manifest goes through the same checks and moves as the
    // files, and an existing SHA256SUMS is refused without `force' too.
    entries_.push_back ({ RIP_MANIFEST_NAME, staged, "", true });
  }

  /* Every place first: nothing moves when one is taken. */
  for (const Entry &e : entries_)
    {
      int parent = -1;
      std::string leaf;
      if (!place (e, &parent, &leaf, error, nullptr))
        {
          // Both the staged file and its entry must go: the next commit() would pick the same
          // number, and O_EXCL would refuse a file still there.
          unlinkat (stage_fd_, entries_.back ().staged.c_str (), 0);
          entries_.pop_back (); /* the manifest: made again by the next commit */
          return false;
        }
      // parent stays -1 when a directory on the way is missing; the second pass makes it.
      if (parent >= 0)
        close (parent);
    }

  std::vector<std::string> made;
  // The parent descriptors stay open past the loop, so that a failure can rename each file back
  // and a success can sync the directories.
  std::vector<std::pair<int, std::string>> moved; /* parent fd, leaf */
  std::vector<size_t> moved_index;
  bool ok = true;
  for (size_t i = 0; i < entries_.size () && ok; i++)
    {
      int parent = -1;
      std::string leaf;
      // Checks the place again, now making missing directories and noting them in `made', as the
      // tree may have changed since the first pass.
      ok = place (entries_[i], &parent, &leaf, error, &made);
      if (ok && renameat (stage_fd_, entries_[i].staged.c_str (), parent, leaf.c_str ()) != 0)
        {
          code_ = errno_code ();
          *error = dir_ + "/" + entries_[i].relative + ": " + errno_text ();
          ok = false;
        }
      if (ok)
        {
          moved.push_back ({ parent, leaf });
          moved_index.push_back (i);
        }
      else if (parent >= 0)
        close (parent);
    }
  if (!ok)
    {
      /* Back where they came from, and the directories made go again. */
      for (size_t k = moved.size (); k-- > 0;)
        renameat (moved[k].first, moved[k].second.c_str (), stage_fd_,
                  entries_[moved_index[k]].staged.c_str ());
      // In reverse, so that "files/DATA" goes before "files".
      for (size_t k = made.size (); k-- > 0;)
        unlinkat (dir_fd_, made[k].c_str (), AT_REMOVEDIR);
    }
  for (auto &m : moved)
    {
      // Syncs the directory holding the new name, once for each file moved, so that the rename
      // itself reaches the disk.
      if (ok)
        fsync (m.first);
      close (m.first);
    }
  if (!ok)
    return false;
  // Keeps the destructor from removing the directories open() made. discard() then finds the
  // staged names already moved away and removes the empty staging directory.
  committed_ = true;
  discard ();
  return true;
}

/* The caller's sinks hold every file already: only the manifest is
   left to write. */
bool RipOutput::commit_sinks (std::string *error)
{
  for (const Entry &e : entries_)
    if (!e.closed)
      {
        code_ = VCD_ERROR_INVALID_ARGUMENT;
        *error = e.relative + " was not finished";
        return false;
      }
  std::string text;
  for (const Entry &e : entries_)
    text += e.sha256 + "  " + e.relative + "\n";
  _VcdDataSink *sink = factory_ (factory_data_, RIP_MANIFEST_NAME);
  if (!sink)
    {
      code_ = VCD_ERROR_REFUSED;
      *error = std::string (RIP_MANIFEST_NAME) + ": no sink was given for it";
      return false;
    }
  // A failed write skips the close, but the sink is destroyed either way.
  const bool ok = vcd_data_sink_write (sink, text.data (), 1, uint32_t (text.size ()))
                    == int32_t (text.size ())
                  && vcd_data_sink_close (sink) == 0;
  vcd_data_sink_destroy (sink);
  if (!ok)
    {
      code_ = VCD_ERROR_IO;
      *error = std::string ("cannot write ") + RIP_MANIFEST_NAME;
      return false;
    }
  committed_ = true;
  return true;
}

// The manifest's own entry holds an empty sum, so asking for it gives "" as for an unknown or
// unfinished file.
std::string RipOutput::sha256_of (const std::string &relative) const
{
  for (const Entry &e : entries_)
    if (e.relative == relative && e.closed)
      return e.sha256;
  return "";
}

std::string RipOutput::staged_path (const std::string &relative) const
{
  if (factory_)
    return "";
  for (const Entry &e : entries_)
    if (e.relative == relative)
      return dir_ + "/" + stage_name_ + "/" + e.staged;
  return "";
}

// Does nothing a second time or with a caller's sinks, as stage_fd_ is -1 then. The files go
// first, because the directory can only be removed empty; afterwards create() on a directory
// output is refused as not open.
void RipOutput::discard ()
{
  if (stage_fd_ < 0)
    return;
  for (const Entry &e : entries_)
    unlinkat (stage_fd_, e.staged.c_str (), 0);
  close (stage_fd_);
  stage_fd_ = -1;
  unlinkat (dir_fd_, stage_name_.c_str (), AT_REMOVEDIR);
  vcd_temp_forget (stage_path_.c_str ());
}

} // namespace vcdrip
