/* The ISO 9660 tree of an opened disc, read by the reader itself within
   the bounds the disc sets: every directory is read once, no further than
   its size, its extent and the disc allow, record by record inside its
   sector; a record that lies ends the reading of its sector, a loop ends
   at the directory already read.  The path tables (L and M) are read
   within the same bounds and held against the tree: where they disagree,
   one warning per table says how, and the tree answers.  The tree is kept
   with the object and answers the file questions of the layout and the
   track queries. */
#define VCD_MODULE "info"

#include "layout_private.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>

#include <cdio/xa.h>

#include "logging.h"
#include "vcd_format.h"
#include "condition.h"
#include "vcd_read.h"

namespace {

using vcdinfo::Bytes;
constexpr unsigned SECTOR = vcdfmt::ISO_SECTOR_BYTES;

/* Bounds of a tree a Video CD can have: a directory larger than this, or
   deeper, or a tree of more entries, is read no further. */
constexpr uint32_t MAX_DIRECTORY_SECTORS = 1024;
constexpr unsigned MAX_DEPTH = 64;
constexpr size_t MAX_ENTRIES = 65536;

/* ISO 9660 directory record fields (9.1). */
constexpr unsigned DR_LENGTH = 0, DR_EXTENT = 2, DR_SIZE = 10, DR_FLAGS = 25, DR_NAME_LEN = 32,
                   DR_NAME = 33;
constexpr unsigned PVD_ROOT_RECORD = 156;
/* Path tables (9.4): their size (both-endian) and where the L (little-
   endian) and M (big-endian) tables lie; a record's name length, extent,
   parent number and name. */
constexpr unsigned PVD_PATH_TABLE_SIZE = 132, PVD_L_PATH_TABLE = 140, PVD_M_PATH_TABLE = 148;
constexpr unsigned PT_NAME_LEN = 0, PT_EXTENT = 2, PT_PARENT = 6, PT_NAME = 8;
/* A path table larger than this is read no further. */
constexpr uint32_t MAX_PATH_TABLE_SECTORS = 64;
/* XA system-use record: attributes (big-endian) at 4, "XA" at 6. */
constexpr unsigned XA_ATTRIBUTES = 4, XA_SIGNATURE = 6, XA_BYTES = 14;

uint32_t le32 (const uint8_t *p)
{
  return uint32_t (p[0]) | uint32_t (p[1]) << 8 | uint32_t (p[2]) << 16 | uint32_t (p[3]) << 24;
}

uint32_t be32 (const uint8_t *p)
{
  return uint32_t (p[0]) << 24 | uint32_t (p[1]) << 16 | uint32_t (p[2]) << 8 | p[3];
}

/* What a path table says against the tree: the first difference, and how
   many there are. */
class Differences {
public:
  void note (const char *format, ...) __attribute__ ((format (printf, 2, 3)))
  {
    if (count_++ > 0)
      return;
    va_list ap;
    va_start (ap, format);
    vsnprintf (first_, sizeof first_, format, ap);
    va_end (ap);
  }
  unsigned count () const { return count_; }
  const char *first () const { return first_; }

private:
  unsigned count_ = 0;
  char first_[300] = "";
};

/* A directory record decoded; false for a record that lies. */
bool decode_record (const uint8_t *r, unsigned len, vcdinfo_tree_entry *e, bool *dot)
{
  if (len < DR_NAME + 1)
    return false;
  const unsigned name_len = r[DR_NAME_LEN];
  if (name_len == 0 || DR_NAME + name_len > len)
    return false;
  const char *name = reinterpret_cast<const char *> (r + DR_NAME);
  *dot = name_len == 1 && (name[0] == 0 || name[0] == 1);
  /* A name ends at its first NUL, as libcdio reads it. */
  e->path.assign (name, strnlen (name, name_len));
  e->lsn = lsn_t (le32 (r + DR_EXTENT) & 0x7FFFFFFF);
  e->size = le32 (r + DR_SIZE);
  e->xa_attributes = 0;
  const unsigned su = DR_NAME + name_len + (name_len % 2 == 0 ? 1 : 0);
  if (su + XA_BYTES <= len && r[su + XA_SIGNATURE] == 'X' && r[su + XA_SIGNATURE + 1] == 'A')
    e->xa_attributes = uint16_t (r[su + XA_ATTRIBUTES] << 8 | r[su + XA_ATTRIBUTES + 1]);
  if (r[DR_FLAGS] & ISO_DIRECTORY)
    e->kind = VCDINFO_FILE_DIRECTORY;
  else if (e->xa_attributes & XA_ATTR_MODE2FORM2)
    e->kind = VCDINFO_FILE_FORM2;
  else
    e->kind = VCDINFO_FILE_FORM1;
  return true;
}

class TreeReader {
public:
  TreeReader (const vcdinfo_obj_t *obj, vcdinfo_layout &layout) : obj_ (obj), layout_ (layout)
  {
    last_ = obj->source ? cdio_get_disc_last_lsn (obj->source) : CDIO_INVALID_LSN;
  }

  void read ()
  {
    Bytes pvd (&obj_->pvd, sizeof obj_->pvd);
    const uint8_t *root = pvd.span (PVD_ROOT_RECORD, DR_NAME + 1);
    if (vcdinfo_get_fact_state (obj_, VCDINFO_FACT_VOLUME) == VCDINFO_FACT_LOST)
      {
        vcdinfo::set_fact (obj_, VCDINFO_FACT_FILES, VCDINFO_FACT_LOST);
        return;
      }
    if (!obj_->source || !root)
      return;
    vcdinfo_tree_entry r;
    bool dot;
    if (!decode_record (root, root[DR_LENGTH] < 34 ? 34 : root[DR_LENGTH], &r, &dot))
      return;
    r.path = "/";
    r.name_pos = 1;
    r.kind = VCDINFO_FILE_DIRECTORY;
    r.depth = 0;
    add (r, SIZE_MAX);

    walk (0);
    if (incomplete_ && recover_from_path_table () > 0)
      vcd_log_warn ("directories the damaged sectors hid are read where the path table places "
                    "them");
    else
      {
        check_path_table (true);
        check_path_table (false);
      }
    vcdinfo::set_fact (obj_, VCDINFO_FACT_FILES,
                       incomplete_ ? VCDINFO_FACT_INCOMPLETE : VCDINFO_FACT_KNOWN);
  }

private:
  /* The directory at `top' and everything below it, depth first in
     recorded order, on an explicit stack. */
  void walk (size_t top)
  {
    std::vector<size_t> todo { top };
    while (!todo.empty ())
      {
        const size_t dir = todo.back ();
        todo.pop_back ();
        const vcdinfo_tree_entry d = layout_.files[dir];
        if (!read_dirs_.insert (d.lsn).second)
          {
            vcd_log_warn ("directory %s repeats the directory at sector %d; not read again",
                          d.path.c_str (), int (d.lsn));
            continue;
          }
        if (d.depth >= MAX_DEPTH)
          {
            vcd_log_warn ("directory %s lies deeper than %u levels; not read", d.path.c_str (),
                          MAX_DEPTH);
            continue;
          }
        std::vector<size_t> children = read_directory (dir);
        for (auto it = children.rbegin (); it != children.rend (); ++it)
          if (layout_.files[*it].kind == VCDINFO_FILE_DIRECTORY)
            todo.push_back (*it);
      }
  }

  /* One directory a path table lists: its path (empty where the record
     lies) and extent. */
  struct TableRecord {
    std::string path;
    lsn_t extent = 0;
  };

  /* The L (little-endian) or M path table's records in order, each path
     made from its parent's; what lies about it noted in `diff'.  False
     when the disc has none or a sector of it is damaged. */
  bool read_path_table (bool little, Differences &diff, std::vector<TableRecord> &records)
  {
    Bytes pvd (&obj_->pvd, sizeof obj_->pvd);
    const uint8_t *size_field = pvd.span (PVD_PATH_TABLE_SIZE, 4);
    const uint8_t *where = pvd.span (little ? PVD_L_PATH_TABLE : PVD_M_PATH_TABLE, 4);
    if (!size_field || !where)
      return false;
    const char *const name = little ? "L" : "M";
    uint32_t size = le32 (size_field);
    if (size == 0)
      return false; /* no path table */
    const lsn_t lsn = lsn_t ((little ? le32 (where) : be32 (where)) & 0x7FFFFFFF);
    uint32_t sectors = vcdinfo::sectors_of (size);
    if (sectors > MAX_PATH_TABLE_SECTORS)
      {
        diff.note ("its size (%u bytes) is larger than a path table can be", size);
        sectors = MAX_PATH_TABLE_SECTORS;
      }
    if (last_ == CDIO_INVALID_LSN || lsn > last_ || uint64_t (lsn) + sectors - 1 > uint64_t (last_))
      {
        diff.note ("it lies at sectors %d to %d, past the end of the disc (sector %d)", int (lsn),
                   int (lsn + lsn_t (sectors) - 1), int (last_));
        sectors = last_ == CDIO_INVALID_LSN || lsn > last_ ? 0 : uint32_t (last_ - lsn + 1);
      }
    size = std::min<uint32_t> (size, sectors * SECTOR);
    std::vector<uint8_t> table (size_t (sectors) * SECTOR);
    for (uint32_t s = 0; s < sectors; s++)
      if (vcdinfo::read_checked (obj_, table.data () + s * SECTOR, lsn + lsn_t (s), 1,
                                 VCDINFO_FACT_FILES, std::string (name) + " path table")
            .lost)
        {
          /* the tree answers: a damaged table is only noted */
          vcd_log_warn ("the %s path table is damaged (sector %d); the directory tree is used",
                        name, int (lsn + lsn_t (s)));
          return false;
        }

    /* Records in order, each naming its parent by an earlier number. */
    auto read32 = [little] (const uint8_t *p) { return little ? le32 (p) : be32 (p); };
    for (uint32_t pos = 0; pos + PT_NAME <= size && records.size () < MAX_ENTRIES;)
      {
        const uint8_t *r = table.data () + pos;
        const unsigned len = r[PT_NAME_LEN];
        const unsigned number = unsigned (records.size ()) + 1;
        if (len == 0 || pos + PT_NAME + len > size)
          {
            diff.note (len == 0 ? "record %u has a name of length 0"
                                : "record %u runs past the end of the table",
                       number);
            break;
          }
        const unsigned parent = little ? unsigned (r[PT_PARENT] | r[PT_PARENT + 1] << 8)
                                       : unsigned (r[PT_PARENT] << 8 | r[PT_PARENT + 1]);
        TableRecord record;
        record.extent = lsn_t (read32 (r + PT_EXTENT) & 0x7FFFFFFF);
        pos += PT_NAME + len + (len & 1);
        record.path = "/";
        if (number > 1)
          {
            if (parent == 0 || parent >= number)
              {
                diff.note ("record %u names record %u as its parent, not one before it", number,
                           parent);
                record.path.clear ();
              }
            else if (records[parent - 1].path.empty ())
              record.path.clear (); /* below a record already found wrong */
            else
              {
                const char *n = reinterpret_cast<const char *> (r + PT_NAME);
                record.path = (parent == 1 ? "/" : records[parent - 1].path + "/")
                              + std::string (n, strnlen (n, len));
              }
          }
        records.push_back (std::move (record));
      }
    return true;
  }

  /* The L or M path table held against the tree. */
  void check_path_table (bool little)
  {
    const char *const name = little ? "L" : "M";
    Differences diff;
    std::vector<TableRecord> records;
    if (!read_path_table (little, diff, records) && diff.count () == 0)
      return;
    size_t listed = 0;
    for (TableRecord &record : records)
      {
        if (record.path.empty ())
          continue;
        auto it = layout_.by_path.find (record.path);
        if (it == layout_.by_path.end ()
            || layout_.files[it->second].kind != VCDINFO_FILE_DIRECTORY)
          {
            diff.note ("it lists directory %s, which the tree does not hold", record.path.c_str ());
            continue;
          }
        if (layout_.files[it->second].lsn != record.extent)
          diff.note ("it places directory %s at sector %d, the tree at sector %d",
                     record.path.c_str (), int (record.extent),
                     int (layout_.files[it->second].lsn));
        listed++;
      }
    size_t tree_dirs = 0;
    for (const vcdinfo_tree_entry &e : layout_.files)
      tree_dirs += e.kind == VCDINFO_FILE_DIRECTORY;
    if (diff.count () == 0 && listed != tree_dirs)
      diff.note ("it lists %zu directories, the tree holds %zu", listed, tree_dirs);
    if (diff.count () == 0)
      return;
    if (diff.count () == 1)
      vcd_log_warn ("the %s path table disagrees with the directory tree: %s; the tree is used",
                    name, diff.first ());
    else
      vcd_log_warn ("the %s path table disagrees with the directory tree: %s (and %u more "
                    "differences); the tree is used",
                    name, diff.first (), diff.count () - 1);
  }

  /* A damaged directory sector hid directories: those the path table
     lists below a directory the tree holds are read from the extent it
     gives (their size from their own "." record), parents first.  Gives
     how many were found again. */
  size_t recover_from_path_table ()
  {
    Differences ignored;
    std::vector<TableRecord> records;
    if (!read_path_table (true, ignored, records) || ignored.count () > 0)
      {
        records.clear ();
        Differences ignored_m;
        if (!read_path_table (false, ignored_m, records) || ignored_m.count () > 0)
          return 0;
      }
    size_t found = 0;
    for (const TableRecord &record : records)
      {
        if (record.path.size () < 2 || layout_.by_path.count (record.path))
          continue;
        const size_t slash = record.path.rfind ('/');
        const std::string parent_path = slash == 0 ? "/" : record.path.substr (0, slash);
        auto parent = layout_.by_path.find (parent_path);
        if (parent == layout_.by_path.end ()
            || layout_.files[parent->second].kind != VCDINFO_FILE_DIRECTORY)
          continue;
        uint8_t buf[SECTOR];
        vcdinfo_tree_entry e;
        bool dot = false;
        if (last_ == CDIO_INVALID_LSN || record.extent > last_
            || vcdinfo::read_checked (obj_, buf, record.extent, 1, VCDINFO_FACT_FILES, record.path)
                 .lost
            || buf[DR_LENGTH] > SECTOR || !decode_record (buf, buf[DR_LENGTH], &e, &dot) || !dot
            || e.lsn != record.extent)
          continue;
        e.path = record.path;
        e.name_pos = slash + 1;
        e.kind = VCDINFO_FILE_DIRECTORY;
        e.depth = layout_.files[parent->second].depth + 1;
        const size_t index = add (std::move (e), parent->second);
        walk (index);
        found++;
      }
    return found;
  }

  size_t add (vcdinfo_tree_entry e, size_t parent)
  {
    (void) parent;
    const uint32_t sectors = vcdinfo::sectors_of (e.size);
    e.last = last_;
    e.beyond_disc = last_ == CDIO_INVALID_LSN || e.lsn > last_
                    || (sectors > 0 && uint64_t (e.lsn) + sectors - 1 > uint64_t (last_));
    const size_t index = layout_.files.size ();
    layout_.by_path.emplace (e.path, index);
    if (e.kind != VCDINFO_FILE_DIRECTORY)
      layout_.by_lsn.emplace (e.lsn, index);
    layout_.files.push_back (std::move (e));
    return index;
  }

  /* The entries of one directory, appended to the tree; their indexes. */
  std::vector<size_t> read_directory (size_t dir)
  {
    std::vector<size_t> children;
    const vcdinfo_tree_entry d = layout_.files[dir];
    uint32_t sectors = vcdinfo::sectors_of (d.size);
    if (d.beyond_disc)
      {
        const uint32_t on_disc = last_ == CDIO_INVALID_LSN || d.lsn > last_
                                   ? 0
                                   : uint32_t (last_ - d.lsn + 1);
        vcd_log_warn ("directory %s (sector %d, %u bytes) runs past the end of the disc; %u of its "
                      "%u sectors read",
                      d.path.c_str (), int (d.lsn), d.size, on_disc < sectors ? on_disc : sectors,
                      sectors);
        sectors = on_disc < sectors ? on_disc : sectors;
      }
    if (sectors > MAX_DIRECTORY_SECTORS)
      {
        vcd_log_warn ("directory %s claims %u sectors; the first %u read", d.path.c_str (), sectors,
                      MAX_DIRECTORY_SECTORS);
        sectors = MAX_DIRECTORY_SECTORS;
      }
    uint8_t buf[SECTOR];
    for (uint32_t s = 0; s < sectors; s++)
      {
        if (vcdinfo::read_checked (obj_, buf, d.lsn + lsn_t (s), 1, VCDINFO_FACT_FILES, d.path)
              .lost)
          {
            vcd_log_warn ("directory %s is damaged (sector %d): its entries there are left out",
                          d.path.c_str (), int (d.lsn + lsn_t (s)));
            incomplete_ = true;
            continue;
          }
        for (unsigned pos = 0; pos < SECTOR;)
          {
            const unsigned len = buf[pos + DR_LENGTH];
            if (len == 0)
              break; /* the rest of the sector is padding */
            vcdinfo_tree_entry e;
            bool dot = false;
            if (pos + len > SECTOR || !decode_record (buf + pos, len, &e, &dot))
              {
                vcd_log_warn ("directory %s: the record at byte %u of sector %d lies (length %u); "
                              "the rest of the sector is left out",
                              d.path.c_str (), pos, int (d.lsn + lsn_t (s)), len);
                break;
              }
            pos += len;
            if (dot)
              continue;
            if (e.path.empty ())
              {
                vcd_log_warn ("directory %s: a record without a name is left out", d.path.c_str ());
                continue;
              }
            if (layout_.files.size () >= MAX_ENTRIES)
              {
                vcd_log_warn ("the file system holds more than %zu entries; the rest is left out",
                              MAX_ENTRIES);
                return children;
              }
            e.name_pos = d.path.size () == 1 ? 1 : d.path.size () + 1;
            e.path = (d.path.size () == 1 ? "/" : d.path + "/") + e.path;
            e.depth = d.depth + 1;
            children.push_back (add (std::move (e), dir));
          }
      }
    return children;
  }

  const vcdinfo_obj_t *obj_;
  vcdinfo_layout &layout_;
  lsn_t last_;
  bool incomplete_ = false; /* a damaged directory sector's entries are left out */
  std::set<lsn_t> read_dirs_;
};

void fill (const vcdinfo_tree_entry &e, vcdinfo_file_t *file)
{
  file->path = e.path.c_str ();
  file->name = e.path.c_str () + (e.name_pos <= e.path.size () ? e.name_pos : e.path.size ());
  file->lsn = e.lsn;
  file->size = e.size;
  file->sectors = vcdinfo::sectors_of (e.size);
  file->kind = e.kind;
  file->xa_attributes = e.xa_attributes;
  file->depth = e.depth;
  file->beyond_disc = e.beyond_disc;
  file->missing_sectors = 0;
  if (e.beyond_disc && e.last != CDIO_INVALID_LSN)
    {
      const uint64_t end = uint64_t (e.lsn) + file->sectors;
      const uint64_t present = e.lsn > e.last ? uint64_t (e.lsn) : uint64_t (e.last) + 1;
      file->missing_sectors = end > present ? uint32_t (end - present) : 0;
    }
  else if (e.beyond_disc)
    file->missing_sectors = file->sectors;
}

} // namespace

namespace vcdinfo {

uint32_t sectors_of (uint32_t bytes) { return vcdfmt::ceil_div (bytes, SECTOR); }

vcdinfo_layout &layout_of (const vcdinfo_obj_t *obj)
{
  /* The object's own cache: filled on first use, whatever the caller's
     view of the object. */
  auto *o = const_cast<vcdinfo_obj_t *> (obj);
  if (!o->layout)
    o->layout = new vcdinfo_layout;
  return *o->layout;
}

const vcdinfo_layout &tree_of (const vcdinfo_obj_t *obj)
{
  vcdinfo_layout &layout = layout_of (obj);
  if (!layout.tree_read)
    {
      layout.tree_read = true;
      TreeReader (obj, layout).read ();
    }
  return layout;
}

const vcdinfo_tree_entry *entry_at_path (const vcdinfo_obj_t *obj, const std::string &path)
{
  const vcdinfo_layout &t = tree_of (obj);
  auto it = t.by_path.find (path);
  return it == t.by_path.end () ? nullptr : &t.files[it->second];
}

const vcdinfo_tree_entry *file_at_lsn (const vcdinfo_obj_t *obj, lsn_t lsn)
{
  const vcdinfo_layout &t = tree_of (obj);
  auto it = t.by_lsn.find (lsn);
  return it == t.by_lsn.end () ? nullptr : &t.files[it->second];
}

std::vector<const vcdinfo_tree_entry *> directory_entries (const vcdinfo_obj_t *obj,
                                                           const std::string &path)
{
  std::vector<const vcdinfo_tree_entry *> out;
  const vcdinfo_tree_entry *dir = entry_at_path (obj, path);
  if (!dir || dir->kind != VCDINFO_FILE_DIRECTORY)
    return out;
  const std::string prefix = path == "/" ? "/" : path + "/";
  for (const vcdinfo_tree_entry &e : tree_of (obj).files)
    if (e.depth == dir->depth + 1 && e.path.compare (0, prefix.size (), prefix) == 0)
      out.push_back (&e);
  return out;
}

} // namespace vcdinfo

extern "C" {

void vcdinf_free_layout (vcdinfo_obj_t *obj)
{
  if (!obj)
    return;
  delete obj->layout;
  obj->layout = nullptr;
}

unsigned vcdinfo_get_num_files (const vcdinfo_obj_t *obj)
{
  return obj ? unsigned (vcdinfo::tree_of (obj).files.size ()) : 0;
}

bool vcdinfo_get_file (const vcdinfo_obj_t *obj, unsigned n, vcdinfo_file_t *file)
{
  if (!obj || !file)
    return false;
  const vcdinfo_layout &t = vcdinfo::tree_of (obj);
  if (n >= t.files.size ())
    return false;
  fill (t.files[n], file);
  return true;
}

bool vcdinfo_find_file (const vcdinfo_obj_t *obj, const char *path, vcdinfo_file_t *file)
{
  if (!obj || !path || !file)
    return false;
  const vcdinfo_tree_entry *e = vcdinfo::entry_at_path (obj, path);
  if (e)
    fill (*e, file);
  return e != nullptr;
}

bool vcdinfo_find_file_at (const vcdinfo_obj_t *obj, lsn_t lsn, vcdinfo_file_t *file)
{
  if (!obj || !file)
    return false;
  const vcdinfo_tree_entry *e = vcdinfo::file_at_lsn (obj, lsn);
  if (e)
    fill (*e, file);
  return e != nullptr;
}

} // extern "C"
