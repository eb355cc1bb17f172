/* Output places and the process's temporaries; see outputs.h. */
#include "outputs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

const char *kind_problem (const struct stat &st)
{
  if (S_ISREG (st.st_mode))
    return nullptr;
  if (S_ISLNK (st.st_mode))
    return "not a regular file (a symbolic link), not replaced";
  if (S_ISFIFO (st.st_mode))
    return "not a regular file (a FIFO), not replaced";
  if (S_ISCHR (st.st_mode))
    return "not a regular file (a character device), not replaced";
  if (S_ISBLK (st.st_mode))
    return "not a regular file (a block device), not replaced";
  if (S_ISDIR (st.st_mode))
    return "not a regular file (a directory), not replaced";
  if (S_ISSOCK (st.st_mode))
    return "not a regular file (a socket), not replaced";
  return "not a regular file (of another kind), not replaced";
}

/* ---- The registry ----

   The paths live in a list guarded by a mutex.  A signal handler cannot
   take the mutex (it may have interrupted its holder) nor walk a list that
   is being changed, so every change publishes a new snapshot (an array of
   the paths) through one atomic pointer, and the handler walks the
   snapshot it loads.  A snapshot and the paths it names are freed when a
   newer one replaces them, unless a removal has begun: then nothing is
   freed any more, as the handler may still be reading (the process ends
   right after it anyway). */
struct Snapshot {
  size_t count;
  char *paths[1]; /* `count' of them */
};

std::mutex g_mutex;
std::vector<char *> g_paths; /* registration order */
std::atomic<Snapshot *> g_snapshot { nullptr };
std::atomic<bool> g_removing { false };

/* Publishes g_paths (the mutex held); frees the previous snapshot and the
   paths in `dropped'.  False when out of memory (nothing changed then). */
bool publish (std::vector<char *> &dropped)
{
  const size_t n = g_paths.size ();
  auto *next = static_cast<Snapshot *> (malloc (sizeof (Snapshot) + n * sizeof (char *)));
  if (!next)
    return false;
  next->count = n;
  std::copy (g_paths.begin (), g_paths.end (), next->paths);
  Snapshot *old = g_snapshot.exchange (next);
  if (!g_removing.load ())
    {
      free (old);
      for (char *p : dropped)
        free (p);
    }
  dropped.clear ();
  return true;
}

/* The directory entries of `fd' ("." and ".." left out), removed; entries
   that are directories get the same one level further down while `depth'
   allows.  Plain system calls only: this runs in signal handlers. */
void empty_directory (int fd, int depth)
{
  struct Entry {
    uint64_t ino;
    int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
  };
  alignas (8) char buf[4096];
  /* Entries removed while the directory is read may hide others: read it
     again until a pass finds nothing left to remove (bounded). */
  for (int pass = 0; pass < 64; pass++)
    {
      bool removed = false;
      lseek (fd, 0, SEEK_SET);
      for (;;)
        {
          const long got = syscall (SYS_getdents64, fd, buf, sizeof buf);
          if (got <= 0)
            break;
          for (long at = 0; at < got;)
            {
              const Entry *e = reinterpret_cast<const Entry *> (buf + at);
              if (e->reclen == 0)
                break;
              at += e->reclen;
              const char *name = e->name;
              if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                continue;
              if (unlinkat (fd, name, 0) == 0)
                removed = true;
              else if (depth > 0 && (errno == EISDIR || errno == EPERM))
                {
                  const int sub = openat (fd, name,
                                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                  if (sub >= 0)
                    {
                      empty_directory (sub, depth - 1);
                      close (sub);
                    }
                  if (unlinkat (fd, name, AT_REMOVEDIR) == 0)
                    removed = true;
                }
            }
        }
      if (!removed)
        break;
    }
}

void remove_one (const char *path)
{
  if (unlink (path) == 0 || errno == ENOENT)
    return;
  const int fd = open (path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return;
  empty_directory (fd, 2);
  close (fd);
  rmdir (path);
}

/* ---- Names of the temporaries ---- */

constexpr char PREFIX[] = ".strand-";
constexpr size_t RANDOM_PART = 6; /* mkstemp's XXXXXX */

/* The process id a temporary's name carries, 0 when it is no such name. */
long temp_owner_pid (const char *name)
{
  if (strncmp (name, PREFIX, sizeof PREFIX - 1) != 0)
    return 0;
  const char *p = name + sizeof PREFIX - 1;
  long pid = 0;
  const char *digits = p;
  while (*p >= '0' && *p <= '9' && p - digits < 10)
    pid = pid * 10 + (*p++ - '0');
  if (p == digits || *p != '-')
    return 0;
  p++;
  for (size_t i = 0; i < RANDOM_PART; i++, p++)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')))
      return 0;
  return *p == '\0' || *p == '.' ? pid : 0;
}

std::set<std::string> g_swept; /* directories swept by this process (under g_mutex) */

} // namespace

extern "C" const char *vcd_output_problem_at (int dir_fd, const char *name)
{
  struct stat st;
  if (!name || fstatat (dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return nullptr;
  return kind_problem (st);
}

extern "C" const char *vcd_output_problem (const char *path)
{
  return vcd_output_problem_at (AT_FDCWD, path);
}

extern "C" int vcd_temp_add (const char *path)
{
  if (!path || !*path)
    return -1;
  char *copy = strdup (path);
  if (!copy)
    return -1;
  std::lock_guard<std::mutex> lock (g_mutex);
  g_paths.push_back (copy);
  std::vector<char *> none;
  if (!publish (none))
    {
      g_paths.pop_back ();
      free (copy);
      return -1;
    }
  return 0;
}

extern "C" void vcd_temp_forget (const char *path)
{
  if (!path)
    return;
  std::lock_guard<std::mutex> lock (g_mutex);
  /* the latest registration of the path */
  for (size_t i = g_paths.size (); i-- > 0;)
    if (strcmp (g_paths[i], path) == 0)
      {
        std::vector<char *> dropped { g_paths[i] };
        g_paths.erase (g_paths.begin () + static_cast<long> (i));
        /* Out of memory for a new snapshot, the old one stays: a removal
           then tries the old name too, and finds nothing there. */
        publish (dropped);
        return;
      }
}

extern "C" void vcd_temp_remove_all (void)
{
  g_removing.store (true);
  const Snapshot *s = g_snapshot.load ();
  if (!s)
    return;
  for (size_t i = s->count; i-- > 0;)
    remove_one (s->paths[i]);
}

extern "C" void vcd_temp_sweep (const char *dir)
{
  namespace fs = std::filesystem;
  const std::string where = dir && *dir ? dir : ".";
  DIR *d = opendir (where.c_str ());
  if (!d)
    return;
  std::vector<std::string> stale;
  while (const dirent *e = readdir (d))
    {
      const long pid = temp_owner_pid (e->d_name);
      if (pid <= 0 || pid == static_cast<long> (getpid ()))
        continue;
      struct stat st;
      if (fstatat (dirfd (d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != getuid ()
          || !(S_ISREG (st.st_mode) || S_ISDIR (st.st_mode)))
        continue;
      if (kill (static_cast<pid_t> (pid), 0) == 0 || errno != ESRCH)
        continue; /* alive, or not ours to ask about */
      stale.push_back (where + "/" + e->d_name);
    }
  closedir (d);
  for (const std::string &path : stale)
    {
      std::error_code ec;
      fs::remove_all (path, ec);
    }
}

extern "C" char *vcd_temp_make (const char *dir, const char *suffix, int *fd)
{
  const std::string where = dir && *dir ? dir : ".";
  const std::string tail = suffix ? suffix : "";
  if ((!tail.empty () && (tail[0] != '.' || !fd)) || tail.find ('/') != std::string::npos)
    {
      errno = EINVAL;
      return nullptr;
    }
  bool sweep;
  {
    std::lock_guard<std::mutex> lock (g_mutex);
    sweep = g_swept.insert (where).second;
  }
  if (sweep)
    vcd_temp_sweep (where.c_str ());
  std::string name = (where == "/" ? "" : where) + "/" + PREFIX
                     + std::to_string (static_cast<long> (getpid ())) + "-XXXXXX" + tail;
  std::vector<char> buf (name.begin (), name.end ());
  buf.push_back ('\0');
  if (fd)
    {
      /* as mkstemps, but with the mode of any file the process creates
         (0666 less the umask): the file is moved into place as it is */
      static const char LETTERS[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
      char *x = buf.data () + name.size () - tail.size () - RANDOM_PART;
      static std::atomic<unsigned> counter { 0 };
      *fd = -1;
      for (int attempt = 0; attempt < 100 && *fd < 0; attempt++)
        {
          unsigned char r[RANDOM_PART];
          if (getrandom (r, sizeof r, GRND_NONBLOCK) != ssize_t (sizeof r))
            for (size_t i = 0; i < RANDOM_PART; i++)
              r[i] = static_cast<unsigned char> ((counter++ * 2654435761u) >> (i * 3));
          for (size_t i = 0; i < RANDOM_PART; i++)
            x[i] = LETTERS[r[i] % (sizeof LETTERS - 1)];
          *fd = open (buf.data (), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
          if (*fd < 0 && errno != EEXIST)
            return nullptr;
        }
      if (*fd < 0)
        return nullptr;
    }
  else if (!mkdtemp (buf.data ()))
    return nullptr;
  char *path = strdup (buf.data ());
  if (!path || vcd_temp_add (path) != 0)
    {
      const int saved = ENOMEM;
      if (fd)
        {
          close (*fd);
          *fd = -1;
          unlink (buf.data ());
        }
      else
        rmdir (buf.data ());
      free (path);
      errno = saved;
      return nullptr;
    }
  return path;
}
