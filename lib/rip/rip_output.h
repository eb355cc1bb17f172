/* Where a rip writes: one output directory, reached only through its
   directory descriptor, so that nothing it writes leaves it.

     RipOutput out;
     if (!out.open ("ripped", force, &error)) ...      created when missing
     RipFile f = out.create ("files/DATA/NOTES.TXT", &error);
     f.write (data, n); ...; f.close (&error);
     if (!out.commit (&error)) ...                        all or nothing

   Files are written under flat names in a staging directory inside the
   output directory and moved to their places by commit(): before anything
   moves, every place is checked (an existing file is refused unless
   `force'); directories are made component by component without following
   a symlink (openat with O_NOFOLLOW).  A rip that does not commit leaves
   nothing behind.  Each file's SHA-256 is taken as it is written, and
   commit() writes them all to SHA256SUMS (the `sha256sum -c' format)
   beside the other files.

   Opened on a caller's sinks instead (open_sinks), every file and the
   manifest go to a sink the caller makes for its name, as they are
   written; nothing is staged, and commit() only adds the manifest. */
#ifndef STRAND_RIP_OUTPUT_H
#define STRAND_RIP_OUTPUT_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "vcd_error.h"

struct sha256_ctx;
struct _VcdDataSink;

namespace vcdrip {

extern const char RIP_MANIFEST_NAME[]; /* "SHA256SUMS" */

class RipOutput;

/* One file being written; moves, does not copy. */
class RipFile {
public:
  RipFile () = default;
  RipFile (RipFile &&other) noexcept;
  RipFile &operator= (RipFile &&other) noexcept;
  ~RipFile ();

  explicit operator bool () const { return fd_ >= 0 || sink_; }
  bool write (const void *data, size_t bytes, std::string *error);
  /* Ends the file and records its SHA-256 for the manifest. */
  bool close (std::string *error);

private:
  friend class RipOutput;
  RipOutput *owner_ = nullptr;
  size_t index_ = 0;
  int fd_ = -1;
  _VcdDataSink *sink_ = nullptr;
  sha256_ctx *sha_ = nullptr;
};

/* Makes the sink for the file `name' of a rip; NULL refuses it. */
typedef _VcdDataSink *(*RipSinkFactory) (void *user_data, const char *name);

class RipOutput {
public:
  RipOutput () = default;
  ~RipOutput (); /* discards what was not committed */
  RipOutput (const RipOutput &) = delete;
  RipOutput &operator= (const RipOutput &) = delete;

  /* Opens (or creates, with its missing parents) `dir'; false with
     `error' set when it is no directory or a symlink. */
  bool open (const std::string &dir, bool force, std::string *error);
  /* Writes through the caller's sinks instead; never fails. */
  void open_sinks (RipSinkFactory factory, void *user_data);

  /* A new file whose final place is `relative' (below the directory;
     components of letters, digits and ._- only, never "." or "..", never
     given twice); an empty RipFile with `error' set otherwise. */
  RipFile create (const std::string &relative, std::string *error);

  /* Moves every closed file to its place and writes the manifest; false
     with `error' set, and nothing moved, when a place is taken (and not
     `force') or cannot be made. */
  bool commit (std::string *error);

  /* Removes the staging directory and what is in it. */
  void discard ();

  /* The code of the last failure of the output or one of its files. */
  vcd_error_t error_code () const { return code_; }

  const std::string &dir () const { return dir_; }
  /* The SHA-256 of the closed file `relative' in hex; "" for none. */
  std::string sha256_of (const std::string &relative) const;
  /* Where the file made for `relative' is written until commit(), to be
     read back meanwhile; "" for none. */
  std::string staged_path (const std::string &relative) const;

private:
  friend class RipFile;
  struct Entry {
    std::string relative, staged, sha256;
    bool closed = false;
  };
  bool commit_sinks (std::string *error);
  bool place (const Entry &e, int *parent_fd, std::string *leaf, std::string *error,
              std::vector<std::string> *made);

  std::string dir_;
  RipSinkFactory factory_ = nullptr;
  void *factory_data_ = nullptr;
  int dir_fd_ = -1, stage_fd_ = -1;
  std::string stage_name_, stage_path_;
  bool force_ = false, committed_ = false;
  vcd_error_t code_ = VCD_ERROR_NONE;
  std::vector<Entry> entries_;
  std::vector<std::string> made_; /* the directory and parents open() made */
};

/* True when `relative' is a path a rip may write: components of ASCII
   letters, digits, '.', '_' and '-', none empty, "." or "..", at most 255
   characters. */
bool rip_path_allowed (const std::string &relative);

} // namespace vcdrip

#endif
