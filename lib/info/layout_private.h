/* What a reader object learns about its disc's layout, kept with the
   object (built on the first question, released by vcdinfo_close). */
#ifndef STRAND_LAYOUT_PRIVATE_H
#define STRAND_LAYOUT_PRIVATE_H

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "condition.h"
#include "info_private.h"
#include "layout.h"

/* One entry of the ISO 9660 tree. */
struct vcdinfo_tree_entry {
  std::string path;
  size_t name_pos = 0; /* where the last component starts in path */
  lsn_t lsn = 0;
  uint32_t size = 0;
  vcdinfo_file_kind_t kind = VCDINFO_FILE_FORM1;
  uint16_t xa_attributes = 0;
  unsigned depth = 0;
  bool beyond_disc = false;
  lsn_t last = CDIO_INVALID_LSN; /* the disc's last sector when it was read */
};

/* One walk of a PSD in layout order. */
struct vcdinfo_psd_walk {
  const uint8_t *psd = nullptr; /* the copy walked (a reload walks again) */
  uint32_t size = 0;
  const uint8_t *lot = nullptr;
  bool done = false;
  unsigned generation = 0;
  std::vector<uint32_t> positions;                  /* bytes */
  std::unordered_map<unsigned, unsigned> by_offset; /* list offset -> index */
  std::unordered_map<unsigned, unsigned> lot_lid;   /* list offset -> lowest LID */
  uint32_t damaged_at = UINT32_MAX;
};

/* Lookups into one long record list of a visit (info.cpp). */
struct vcdinfo_list_index {
  bool built = false;
  CdioList_t *list = nullptr;
  unsigned generation = 0;
  std::unordered_map<unsigned, vcdinfo_psd_offset_t *> by_offset; /* first record */
  std::unordered_map<unsigned, vcdinfo_lid_descriptor_t> by_lid;  /* first descriptor */
  bool described = false; /* some record's descriptor lies in the PSD */
  uint8_t last_type = 0;  /* the type of the last such descriptor */
};

/* A run of damaged control sectors of one file (condition.h). */
struct vcdinfo_damage_run {
  vcdinfo_fact_t fact = VCDINFO_FACT_TYPE;
  std::string file;
  lsn_t lsn = 0;
  uint32_t count = 0;
  unsigned faults = 0;
  bool mended = false;
};

/* What the reader learnt of its control sectors: the damaged runs in the
   order read, and the state of each fact (ABSENT until a load says). */
struct vcdinfo_condition {
  std::vector<vcdinfo_damage_run> runs;
  vcdinfo_fact_state_t facts[VCDINFO_FACT_COUNT] = {};
  const char *type_from = ""; /* what a rebuilt type was taken from */
  int raw_layout = -1;        /* whole sectors as the data is laid out: 1 yes, 0 no, -1 untried */
};

struct vcdinfo_layout {
  unsigned generation = 0;     /* bumped by each visit and PSD load */
  vcdinfo_list_index lists[2]; /* offset_list, offset_x_list */
  bool tree_read = false;
  std::vector<vcdinfo_tree_entry> files;
  std::unordered_map<std::string, size_t> by_path;
  std::map<lsn_t, size_t> by_lsn; /* first file (not directory) at a sector */
  vcdinfo_psd_walk psd[2];        /* standard, extended */
  vcdinfo_condition condition;
};

namespace vcdinfo {

/* The object's layout record, made on first use. */
vcdinfo_layout &layout_of (const vcdinfo_obj_t *obj);
/* The tree, read on first use. */
const vcdinfo_layout &tree_of (const vcdinfo_obj_t *obj);
/* The entry at an absolute path, or null. */
const vcdinfo_tree_entry *entry_at_path (const vcdinfo_obj_t *obj, const std::string &path);
/* The first file (not directory) whose extent starts at lsn, or null. */
const vcdinfo_tree_entry *file_at_lsn (const vcdinfo_obj_t *obj, lsn_t lsn);
/* Entries of one directory (absolute path, no trailing slash but "/"), in
   recorded order; empty when there is no such directory. */
std::vector<const vcdinfo_tree_entry *> directory_entries (const vcdinfo_obj_t *obj,
                                                           const std::string &path);
/* Sectors rounded up from bytes, without overflow. */
uint32_t sectors_of (uint32_t bytes);

/* What a checked read of control sectors found (condition.cpp). */
struct CheckedRead {
  uint32_t read = 0;   /* sectors whose bytes are in the buffer */
  uint32_t mended = 0; /* of those, mended by their parity */
  uint32_t lost = 0;   /* damaged beyond mending or unreadable: zero-filled */
};

/* `count' sectors' 2048 data bytes from `lsn' into `buf', each checked
   against its codes where the source hands out whole sectors and mended
   where the parity can; damaged runs are noted for `file', which carries
   `fact'.  Sectors past the end of the disc count as unreadable. */
CheckedRead read_checked (const vcdinfo_obj_t *obj, void *buf, lsn_t lsn, uint32_t count,
                          vcdinfo_fact_t fact, const std::string &file);
/* Notes `count' sectors from `lsn' of `file' as missing from the disc. */
/* About how long `sectors' play at the Video CD's rate of 75 sectors a
   second, for people: "3 s", "1 min 12 s", "1 h 2 min". */
std::string play_time_text (uint32_t sectors);
void note_missing (const vcdinfo_obj_t *obj, vcdinfo_fact_t fact, const std::string &file,
                   lsn_t lsn, uint32_t count);
/* Logs the faults of the damaged runs from `from_run' on (info level). */
void report_damage (const vcdinfo_obj_t *obj, size_t from_run);
/* The object's record of its sectors and facts. */
vcdinfo_condition &condition_of (const vcdinfo_obj_t *obj);
void set_fact (const vcdinfo_obj_t *obj, vcdinfo_fact_t fact, vcdinfo_fact_state_t state);

} // namespace vcdinfo

extern "C" {
/* Releases the layout record (vcdinfo_close does). */
void vcdinf_free_layout (vcdinfo_obj_t *obj);
}

#endif
