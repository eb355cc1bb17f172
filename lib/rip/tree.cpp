/* The disc's file system as a rip takes it: what the authoring library
   writes by itself left out, names made ones the authoring library takes
   again (ISO 9660 components, versions apart, refused names mapped), the
   disc's own noted where they differ. */
#include <cdio/iso9660.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "layout.h"
#include "rip_private.h"

namespace vcdrip {

namespace {

/* The file system is walked no deeper than ISO 9660 allows, and a disc
   whose directories hold more than this many entries is no Video CD. */
constexpr unsigned MAX_DIRECTORY_DEPTH = 8;
constexpr unsigned MAX_FILESYSTEM_ENTRIES = 20000;

std::string without_version (const std::string &name)
{
  size_t semicolon = name.find (';');
  std::string n = semicolon == std::string::npos ? name : name.substr (0, semicolon);
  /* a name without extension is recorded with a trailing dot */
  if (!n.empty () && n.back () == '.')
    n.pop_back ();
  return n;
}

/* A path of the tree ("/DATA/NOTES.TXT;1") without versions
   ("DATA/NOTES.TXT"). */
std::string plain_path (const char *tree_path)
{
  std::string out;
  std::string path = tree_path;
  for (size_t start = 1; start <= path.size ();)
    {
      size_t slash = path.find ('/', start);
      if (slash == std::string::npos)
        slash = path.size ();
      out += (out.empty () ? "" : "/") + without_version (path.substr (start, slash - start));
      start = slash + 1;
    }
  return out;
}

bool matches (const std::string &name, const char *prefix, unsigned digits, const char *suffix)
{
  size_t p = strlen (prefix), s = strlen (suffix);
  if (name.size () != p + digits + s || name.compare (0, p, prefix)
      || name.compare (p + digits, s, suffix))
    return false;
  return std::all_of (name.begin () + static_cast<long> (p),
                      name.begin () + static_cast<long> (p + digits),
                      [] (char c) { return c >= '0' && c <= '9'; });
}

/* What the authoring library writes by itself. */
bool system_directory (const std::string &path)
{
  static const std::set<std::string> names = { "EXT", "MPEGAV", "MPEG2", "SEGMENT", "VCD", "SVCD" };
  return names.count (path) != 0;
}

bool system_file (const std::string &path)
{
  static const std::set<std::string> names = {
    "VCD/INFO.VCD",     "VCD/ENTRIES.VCD", "VCD/LOT.VCD",     "VCD/PSD.VCD",     "SVCD/INFO.SVD",
    "SVCD/ENTRIES.SVD", "SVCD/LOT.SVD",    "SVCD/PSD.SVD",    "SVCD/TRACKS.SVD", "SVCD/SEARCH.DAT",
    "EXT/PSD_X.VCD",    "EXT/LOT_X.VCD",   "EXT/SCANDATA.DAT"
  };
  return names.count (path) || matches (path, "SEGMENT/ITEM", 4, ".DAT")
         || matches (path, "SEGMENT/ITEM", 4, ".MPG") || matches (path, "MPEGAV/AVSEQ", 2, ".DAT")
         || matches (path, "MPEGAV/AVSEQ", 2, ".MPG") || matches (path, "MPEGAV/MUSIC", 2, ".DAT")
         || matches (path, "MPEG2/AVSEQ", 2, ".MPG");
}

/* ISO 9660 d-characters (7.4.1): what the authoring library takes in a name. */
bool d_character (char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

/* `name' as d-characters: lower case raised, anything else '_', at most
   `max' characters, never empty. */
std::string d_characters (const std::string &name, size_t max)
{
  std::string out;
  for (char c : name)
    {
      if (out.size () == max)
        break;
      const char u = (c >= 'a' && c <= 'z') ? char (c - 'a' + 'A') : c;
      out += d_character (u) ? u : '_';
    }
  return out.empty () ? "X" : out;
}

/* Names the authoring library takes and writes again, one per disc name
   (versions apart, names it refuses mapped); each name given out once
   within its directory. */
class Names {
public:
  /* The path of a directory `name' inside `parent' (its path as given
     here, "" for the root). */
  std::string directory (const std::string &parent, const std::string &name)
  {
    const std::string wanted = join (parent, name);
    if (iso9660_dirname_valid_p (wanted.c_str ()) && take (wanted))
      return wanted;
    const std::string base = d_characters (name, 8);
    for (unsigned n = 0;; n++)
      {
        const std::string candidate = join (parent, numbered (base, n, 8));
        if (iso9660_dirname_valid_p (candidate.c_str ()) && take (candidate))
          return candidate;
      }
  }

  /* The same for a file recorded as `name' ("NOTES.TXT;2"). */
  std::string file (const std::string &parent, const std::string &name)
  {
    std::string plain = name.substr (0, name.find (';'));
    const std::string wanted = join (parent, plain);
    if (iso9660_pathname_valid_p (wanted.c_str ()) && take (wanted))
      return wanted;
    const size_t dot = plain.rfind ('.');
    const std::string base = d_characters (plain.substr (0, dot), 8);
    std::string ext = dot == std::string::npos ? "" : plain.substr (dot + 1);
    ext = ext.empty () ? "" : d_characters (ext, 3);
    for (unsigned n = 0;; n++)
      {
        const std::string candidate = join (parent, numbered (base, n, 8) + "." + ext);
        if (iso9660_pathname_valid_p (candidate.c_str ()) && take (candidate))
          return candidate;
      }
  }

private:
  static std::string join (const std::string &parent, const std::string &name)
  {
    return parent.empty () ? name : parent + "/" + name;
  }
  /* `base' the first time, then with a number at its end in its room. */
  static std::string numbered (const std::string &base, unsigned n, size_t room)
  {
    if (n == 0)
      return base;
    const std::string digits = std::to_string (n);
    return base.substr (0, room - std::min (room, digits.size ())) + digits;
  }
  bool take (const std::string &path) { return taken_.insert (path).second; }

  std::set<std::string> taken_;
};

} // namespace

bool take_tree (vcdinfo_obj_t *vcd, std::vector<TreeDirectory> *dirs, std::vector<TreeFile> *files,
                std::string *error)
{
  const unsigned n = vcdinfo_get_num_files (vcd);
  if (n == 0)
    {
      *error = "cannot read directory /";
      return false;
    }
  if (n - 1 > MAX_FILESYSTEM_ENTRIES)
    {
      *error = "more than " + std::to_string (MAX_FILESYSTEM_ENTRIES) + " files and directories";
      return false;
    }
  Names names;
  std::map<std::string, std::string> dir_names; /* tree path -> the rip's path */
  dir_names["/"] = "";
  vcdinfo_file_t f;
  for (unsigned i = 1; vcdinfo_get_file (vcd, i, &f); i++)
    {
      const std::string tree_path = f.path;
      const std::string parent_tree = tree_path.substr (
        0, std::max<size_t> (1, tree_path.rfind ('/')));
      const auto parent = dir_names.find (parent_tree);
      if (parent == dir_names.end ())
        continue; /* below a directory left out */
      const std::string path = plain_path (f.path);
      if (f.kind == VCDINFO_FILE_DIRECTORY)
        {
          if (f.depth > MAX_DIRECTORY_DEPTH)
            {
              *error = "directories nested deeper than " + std::to_string (MAX_DIRECTORY_DEPTH)
                       + " levels";
              return false;
            }
          const std::string mapped = names.directory (parent->second, f.name);
          dir_names[tree_path] = mapped;
          if (!system_directory (path))
            {
              TreeDirectory d;
              d.path = mapped;
              if (mapped != path)
                d.recorded = tree_path.substr (1);
              dirs->push_back (d);
            }
        }
      else if (!system_file (path))
        {
          const std::string mapped = names.file (parent->second, f.name);
          const std::string plain = std::string (f.name).substr (0,
                                                                 std::string (f.name).find (';'));
          const std::string as_recorded = parent->second.empty () ? plain
                                                                  : parent->second + "/" + plain;
          files->push_back (TreeFile { mapped, f.lsn, f.size, f.sectors,
                                       f.kind == VCDINFO_FILE_FORM2,
                                       mapped != as_recorded ? tree_path.substr (1) : "" });
        }
    }
  std::stable_sort (files->begin (), files->end (),
                    [] (const TreeFile &a, const TreeFile &b) { return a.lsn < b.lsn; });
  std::sort (dirs->begin (), dirs->end (),
             [] (const TreeDirectory &a, const TreeDirectory &b) { return a.path < b.path; });
  return true;
}

} // namespace vcdrip
