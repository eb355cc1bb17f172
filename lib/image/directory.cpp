/*
 * Keeps a tree of directories and files in memory and turns it into ISO 9660 directory records and
 * path tables. Each pass leaves its results in the entries for the next: sizes come from the
 * children's names, extents from the sizes, and records from both. Entries are therefore
 * registered first, then the directory records are dumped, and the path tables last, because they
 * read the extents that the dump assigned. Siblings stay sorted at every insertion, so the passes
 * all meet them in the same order.
 */
#include "directory.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <cdio/iso9660.h>
#include <cdio/xa.h>

#include "logging.h"
#include "util.h"

namespace {

constexpr uint32_t BLOCK = ISO_BLOCKSIZE;

/* ISO 9660 9.1: 33 fixed bytes and the identifier, padded to even length;
   then the 14-byte CD-ROM XA system-use field, padded likewise. */
constexpr unsigned DIR_RECORD_FIXED = 33;
constexpr unsigned XA_SYSTEM_USE = sizeof (iso9660_xa_t);
static_assert (XA_SYSTEM_USE == 14, "CD-ROM XA system use field");

/* ISO 9660 9.4: 8 fixed bytes and the identifier, padded to even length. */
constexpr unsigned PATH_RECORD_FIXED = 8;

/* ISO 9660 9.1.6 file flags. */
constexpr uint8_t FILE_FLAG_DIRECTORY = 2;

// An object rather than the bare macro, because the libcdio calls take the time by address.
const time_t RECORDING_TIME = VCD_DIRECTORY_TIME;

unsigned record_length (size_t identifier_length)
{
  // A 1-byte identifier gives 33 + 1 + 14 = 48 bytes; a 12-byte one gives 45, padded to 46, plus
  // 14 = 60.
  unsigned len = DIR_RECORD_FIXED + (unsigned) identifier_length;
  len += len % 2;
  len += XA_SYSTEM_USE;
  len += len % 2;
  return len;
}

VcdDirEntry *entry_of (vcd_tree_node_t *node)
{
  return static_cast<VcdDirEntry *> (_vcd_tree_node_get_data (node));
}

/* The ISO 9660 identifier: a directory's name, a file's "NAME;1". */
std::string identifier (const VcdDirEntry *d)
{
  if (d->is_dir)
    return d->name;
  // The converted name is heap memory that must be freed here; if the conversion gives NULL, the
  // plain name stands in and free does nothing.
  char *iso = iso9660_pathname_isofy (d->name, d->version);
  std::string s = iso ? iso : d->name;
  free (iso);
  return s;
}

VcdDirEntry *new_entry (const char name[], bool is_dir, uint16_t attributes, uint8_t filenum)
{
  // Zeroed memory leaves extent, size and pt_id at 0 until a later pass or the caller fills them.
  // The entry owns its copy of the name, which free_name releases.
  auto *d = static_cast<VcdDirEntry *> (calloc (1, sizeof (VcdDirEntry)));
  d->is_dir = is_dir;
  d->name = strdup (name);
  d->version = is_dir ? 0 : 1;
  d->xa_attributes = attributes;
  d->xa_filenum = filenum;
  return d;
}

/* The children lists hold tree nodes. */
int by_name (void *a, void *b)
{
  // Compares bytes of the stored names, so case matters and a file's version suffix takes no part.
  return strcmp (entry_of (static_cast<vcd_tree_node_t *> (a))->name,
                 entry_of (static_cast<vcd_tree_node_t *> (b))->name);
}

vcd_tree_node_t *find_child (vcd_tree_node_t *parent, const char name[])
{
  // Files and directories share one set of names, so a match may be either kind; callers that want
  // to descend check is_dir themselves.
  for (vcd_tree_node_t *c = _vcd_tree_node_first_child (parent); c;
       c = _vcd_tree_node_next_sibling (c))
    if (!strcmp (entry_of (c)->name, name))
      return c;
  return NULL;
}

/* Owns the components of a split path. */
struct SplitPath {
  // Must stay declared before n: members are initialised in declaration order, and n is counted
  // from v.
  char **v;
  size_t n;
  explicit SplitPath (const char path[]) : v (_vcd_strsplit (path, '/')), n (_vcd_strlenv (v)) {}
  ~SplitPath () { _vcd_strfreev (v); }
  SplitPath (const SplitPath &) = delete;
  SplitPath &operator= (const SplitPath &) = delete;
  std::string prefix (size_t count) const
  {
    // For "a/b/c", a count of 2 gives "a/b"; the count must not exceed n.
    std::string s;
    for (size_t i = 0; i < count; i++)
      s += (i ? "/" : "") + std::string (v[i]);
    return s;
  }
};

/* ---- sizes and places ---- */

void compute_dir_size (vcd_tree_node_t *node, void *)
{
  VcdDirEntry *d = entry_of (node);
  if (!d->is_dir)
    return;

  /* The records for the directory itself and its parent: 1-byte ids. */
  uint32_t offset = 2 * record_length (1);
  // Padding depends on the order of the records, so this walk must follow the order in which
  // dump_entry adds them. Starting at 96 with 60-byte records, 32 of them reach 2016; the 33rd
  // does not fit in the remaining 32 bytes, starts at 2048 and ends at 2108.
  for (vcd_tree_node_t *c = _vcd_tree_node_first_child (node); c;
       c = _vcd_tree_node_next_sibling (c))
    {
      const unsigned len = record_length (identifier (entry_of (c)).size ());
      /* A record never crosses a sector boundary (ISO 9660 6.8.1.1). */
      if (BLOCK - offset % BLOCK < len)
        offset += BLOCK - offset % BLOCK;
      offset += len;
    }
  vcd_assert (offset > 0);
  // Rounds up to whole sectors, so 2108 becomes 4096.
  d->size = (offset + BLOCK - 1) / BLOCK * BLOCK;
}

void add_dir_sectors (vcd_tree_node_t *node, void *user_data)
{
  // Relies on compute_dir_size having run; a directory still at size 0 would add nothing to the
  // sum.
  VcdDirEntry *d = entry_of (node);
  if (!d->is_dir)
    return;
  vcd_assert (d->size % ISO_BLOCKSIZE == 0);
  *static_cast<uint32_t *> (user_data) += d->size / BLOCK;
}

uint32_t subtree_sectors (vcd_tree_node_t *node)
{
  // Counts the node itself when it is a directory; files add nothing, as their data lies outside
  // the directory area.
  uint32_t n = 0;
  _vcd_tree_node_traverse (node, add_dir_sectors, &n);
  return n;
}

/* The directories lie contiguously in pre-order: each directory's children
   follow its own sectors, each child with its whole subtree. */
void place_children (vcd_tree_node_t *node, void *)
{
  // Reads this directory's own extent, so its parent must have been visited before it; the root's
  // is set by the caller. With the root at 18 taking one sector and a first child whose subtree
  // takes three, that child lands at 19 and the next directory at 22.
  VcdDirEntry *d = entry_of (node);
  if (!d->is_dir)
    return;
  vcd_assert (d->size % ISO_BLOCKSIZE == 0);
  uint32_t next = d->extent + d->size / BLOCK;
  for (vcd_tree_node_t *c = _vcd_tree_node_first_child (node); c;
       c = _vcd_tree_node_next_sibling (c))
    {
      VcdDirEntry *cd = entry_of (c);
      vcd_assert (cd != NULL);
      if (!cd || !cd->is_dir)
        continue;
      // Only directories get here; a file keeps the extent it was registered with.
      cd->extent = next;
      next += subtree_sectors (c);
    }
}

/* ---- the dump ---- */

struct DumpArgs {
  uint8_t *buf;
  uint32_t buf_sectors;
  uint32_t root_extent;
};

/* A directory's area inside the buffer, or NULL when it lies outside. */
uint8_t *area (DumpArgs *a, const VcdDirEntry *d)
{
  // Wraps around if the extent lies before the root's, which is why the test below compares the
  // two extents before it looks at this value.
  const uint32_t first = d->extent - a->root_extent;
  const uint32_t sectors = d->size / BLOCK;
  // The order matters: once first is known not to exceed buf_sectors, the subtraction in the last
  // test cannot wrap.
  if (d->extent < a->root_extent || first > a->buf_sectors || sectors > a->buf_sectors - first)
    {
      vcd_assert_not_reached ();
      return NULL;
    }
  // Widened before multiplying so that the byte offset is not computed in 32 bits.
  return a->buf + (size_t) first * BLOCK;
}

// Works in two steps: a node adds its record to its parent's area, then a directory starts its own
// area with the records for itself and its parent. The parent's area must already be started when
// a child adds to it, so parents have to be visited first.
void dump_entry (vcd_tree_node_t *node, void *user_data)
{
  auto *a = static_cast<DumpArgs *> (user_data);
  VcdDirEntry *d = entry_of (node);

  iso9660_xa_t xa;
  iso9660_xa_init (&xa, 0, 0, d->xa_attributes, d->xa_filenum);

  if (!_vcd_tree_node_is_root_p (node))
    {
      VcdDirEntry *parent = entry_of (_vcd_tree_node_get_parent (node));
      uint8_t *dir_area = area (a, parent);
      if (dir_area)
        iso9660_dir_add_entry_su (dir_area, identifier (d).c_str (), d->extent, d->size,
                                  d->is_dir ? FILE_FLAG_DIRECTORY : 0, &xa, sizeof (xa),
                                  &RECORDING_TIME);
    }

  if (d->is_dir)
    {
      uint8_t *own_area = area (a, d);
      if (!own_area)
        return;
      // The root has no parent and names itself in the second record.
      const VcdDirEntry *parent = _vcd_tree_node_is_root_p (node)
                                    ? d
                                    : entry_of (_vcd_tree_node_get_parent (node));
      // One XA field serves both records, since every directory is created with the same
      // attributes and file number 0.
      iso9660_dir_init_new_su (own_area, d->extent, d->size, &xa, sizeof (xa), parent->extent,
                               parent->size, &xa, sizeof (xa), &RECORDING_TIME);
    }
}

struct PathTableArgs {
  void *ptl;
  void *ptm;
};

unsigned pathtable_record_length (const char name[])
{
  /* The root's identifier is one zero byte (ISO 9660 9.4.5). */
  const unsigned n = name[0] ? (unsigned) strlen (name) : 1;
  // An odd identifier gets one pad byte: 7 characters take 8 + 7 + 1 = 16 bytes, 6 take 14, and
  // the root takes 10.
  return PATH_RECORD_FIXED + n + n % 2;
}

void add_pathtable_bytes (vcd_tree_node_t *node, void *user_data)
{
  VcdDirEntry *d = entry_of (node);
  if (d->is_dir)
    *static_cast<uint32_t *> (user_data) += pathtable_record_length (d->name);
}

void dump_pathtable_entry (vcd_tree_node_t *node, void *user_data)
{
  auto *args = static_cast<PathTableArgs *> (user_data);
  VcdDirEntry *d = entry_of (node);
  vcd_assert_or_return (args != NULL);
  vcd_assert_or_return (d != NULL);
  if (!d->is_dir)
    return; /* files have no path-table record */

  // The parent's number must have been assigned already, which the breadth-first walk ensures. The
  // root counts as its own parent, and its record is number 1.
  const uint16_t parent_id = _vcd_tree_node_is_root_p (node)
                               ? 1
                               : entry_of (_vcd_tree_node_get_parent (node))->pt_id;
  const uint16_t id_l = iso9660_pathtable_l_add_entry (args->ptl, d->name, d->extent, parent_id);
  const uint16_t id_m = iso9660_pathtable_m_add_entry (args->ptm, d->name, d->extent, parent_id);
  // One pt_id serves as the parent number in both tables, so they must number their records alike.
  vcd_assert (id_l == id_m);
  d->pt_id = id_m;
}

void free_name (vcd_tree_node_t *node, void *) { free (entry_of (node)->name); }

} // namespace

VcdDirectory *_vcd_directory_new (void)
{
  auto *dir = static_cast<VcdDirectory *> (calloc (1, sizeof (VcdDirectory)));
  dir->tree = _vcd_tree_create (new_entry ("", true, VCD_XA_ATTR_DIR, 0));
  return dir;
}

void _vcd_directory_destroy (VcdDirectory *dir)
{
  vcd_assert_or_return (dir != NULL);
  // Names go first, while the entries that point to them still exist.
  _vcd_tree_node_traverse (_vcd_tree_get_root (dir->tree), free_name, NULL);
  _vcd_tree_free (dir->tree, true);
  free (dir);
}

int _vcd_directory_mkdir (VcdDirectory *dir, const char pathname[])
{
  vcd_assert_or_return (dir != NULL, -1);
  vcd_assert_or_return (pathname != NULL, -1);

  SplitPath path (pathname);
  vcd_tree_node_t *parent = _vcd_tree_get_root (dir->tree);
  // Written as level + 1 < n because n is unsigned and n - 1 would wrap for a path without
  // components.
  for (size_t level = 0; level + 1 < path.n; level++)
    {
      vcd_tree_node_t *next = find_child (parent, path.v[level]);
      if (!next || !entry_of (next)->is_dir)
        {
          vcd_log_error ("mkdir: parent dir `%s' (level=%d) for `%s' missing!", path.v[level],
                         (int) level, pathname);
          vcd_assert_not_reached ();
          return -1;
        }
      parent = next;
    }

  // The test for zero components comes first, so v[n - 1] is not read for an empty list. A file of
  // the same name blocks the directory too.
  if (path.n == 0 || find_child (parent, path.v[path.n - 1]))
    {
      vcd_log_error ("mkdir: `%s' already exists", pathname);
      vcd_assert_not_reached ();
      return -1;
    }

  _vcd_tree_node_append_child (parent, new_entry (path.v[path.n - 1], true, VCD_XA_ATTR_DIR, 0));
  // Sorting after each insertion keeps the order that the size, placement and dump passes share.
  _vcd_tree_node_sort_children (parent, by_name);
  return 0;
}

int _vcd_directory_mkfile (VcdDirectory *dir, const char pathname[], uint32_t start, uint32_t size,
                           bool form2_flag, uint8_t filenum)
{
  vcd_assert_or_return (dir != NULL, -1);
  vcd_assert_or_return (pathname != NULL, -1);

  SplitPath path (pathname);
  vcd_tree_node_t *parent = _vcd_tree_get_root (dir->tree);
  // The header has no increment because creating a directory restarts the walk. For "a/b/f" in an
  // empty tree it creates "a", restarts, enters it, creates "a/b", restarts, and then descends
  // through both to reach the parent of "f".
  for (size_t level = 0; level + 1 < path.n;)
    {
      vcd_tree_node_t *next = find_child (parent, path.v[level]);
      if (!next)
        {
          const std::string newdir = path.prefix (level + 1);
          vcd_log_info ("autocreating directory `%s' for file `%s'", newdir.c_str (), pathname);
          // Only the first missing level is created in each round, so its parent exists as mkdir
          // demands.
          if (_vcd_directory_mkdir (dir, newdir.c_str ()))
            return -1;
          /* Walk again from the root. */
          parent = _vcd_tree_get_root (dir->tree);
          level = 0;
          continue;
        }
      if (!entry_of (next)->is_dir)
        {
          vcd_log_error ("mkfile: `%s' not a directory", path.prefix (level + 1).c_str ());
          return -1;
        }
      parent = next;
      level++;
    }

  // A directory of the same name counts as a clash as well.
  if (path.n == 0 || find_child (parent, path.v[path.n - 1]))
    {
      vcd_log_error ("mkfile: `%s' already exists", pathname);
      return -1;
    }

  VcdDirEntry *d = new_entry (path.v[path.n - 1], false,
                              form2_flag ? VCD_XA_ATTR_FORM2_FILE : VCD_XA_ATTR_FORM1_FILE,
                              filenum);
  // Both values are stored as given and later copied into the file's directory record; no pass
  // here recomputes them.
  d->extent = start;
  d->size = size;
  _vcd_tree_node_append_child (parent, d);
  _vcd_tree_node_sort_children (parent, by_name);
  return 0;
}

uint32_t _vcd_directory_get_size (VcdDirectory *dir)
{
  vcd_assert_or_return (dir != NULL, 0);
  vcd_tree_node_t *root = _vcd_tree_get_root (dir->tree);
  // Sizes are recomputed on every call, so entries added since the last one are counted.
  _vcd_tree_node_traverse (root, compute_dir_size, NULL);
  return subtree_sectors (root);
}

uint32_t _vcd_directory_get_pathtable_size (VcdDirectory *dir)
{
  vcd_assert_or_return (dir != NULL, 0);
  uint32_t bytes = 0;
  // Needs only the names, so it can be called before sizes or extents are known.
  _vcd_tree_node_traverse (_vcd_tree_get_root (dir->tree), add_pathtable_bytes, &bytes);
  return bytes;
}

void _vcd_directory_dump_entries (VcdDirectory *dir, void *buf, uint32_t buf_sectors,
                                  uint32_t extent)
{
  vcd_assert_or_return (dir != NULL);
  vcd_assert_or_return (buf != NULL);

  vcd_tree_node_t *root = _vcd_tree_get_root (dir->tree);
  // Called for its side effect as well: it refreshes the sizes that placing and dumping depend on.
  const uint32_t sectors = _vcd_directory_get_size (dir);
  vcd_assert_or_return (sectors <= buf_sectors);

  // Seeds the placement, which derives the other directories' extents from this one.
  entry_of (root)->extent = extent;
  _vcd_tree_node_traverse (root, place_children, NULL);

  DumpArgs args = { static_cast<uint8_t *> (buf), buf_sectors, extent };
  _vcd_tree_node_traverse (root, dump_entry, &args);
}

void _vcd_directory_dump_pathtables (VcdDirectory *dir, void *ptl, void *ptm)
{
  vcd_assert_or_return (dir != NULL);
  vcd_assert_or_return (ptl != NULL && ptm != NULL);

  iso9660_pathtable_init (ptl);
  iso9660_pathtable_init (ptm);

  /* Both tables take one sector; a larger tree is refused before it would
     write past them. */
  const uint32_t bytes = _vcd_directory_get_pathtable_size (dir);
  vcd_assert_or_return (bytes <= ISO_BLOCKSIZE);

  PathTableArgs args = { ptl, ptm };
  // Path table records must be ordered by level, then by parent, then by name; a breadth-first
  // walk over sorted siblings yields that.
  _vcd_tree_node_traverse_bf (_vcd_tree_get_root (dir->tree), dump_pathtable_entry, &args);
}

const VcdDirEntry *_vcd_directory_lookup (VcdDirectory *dir, const char pathname[])
{
  vcd_assert_or_return (dir != NULL, NULL);
  vcd_assert_or_return (pathname != NULL, NULL);
  SplitPath path (pathname);
  vcd_tree_node_t *node = _vcd_tree_get_root (dir->tree);
  // Stops at the first component not found. A path without components gives the root, and the
  // result still belongs to the tree.
  for (size_t i = 0; node && i < path.n; i++)
    node = find_child (node, path.v[i]);
  return node ? entry_of (node) : NULL;
}
