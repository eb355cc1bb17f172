/* The reader's object and the state of a playback-control visit (declared
   for the library and its tests). */
#ifndef STRAND_INFO_PRIVATE_H
#define STRAND_INFO_PRIVATE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <cdio/cdio.h>
#include <cdio/ds.h>
#include <cdio/iso9660.h>

#include "info.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One opened disc.  Every buffer that holds a file is a whole number of
   2048-byte sectors, zero-filled beyond what was read; the PSD buffers carry
   one more zero sector so that no descriptor getter can leave them. */
struct _vcdinfo_obj {
  vcd_type_t vcd_type;
  CdIo_t *source;
  iso9660_pvd_t pvd;           /* sector 16 */
  uint8_t info[2048];          /* sector 150 */
  uint8_t entries[2048];       /* sector 151 */
  CdioList_t *offset_list;     /* vcdinfo_psd_offset_t, standard PSD */
  CdioList_t *offset_x_list;   /* vcdinfo_psd_offset_t, extended PSD */
  uint32_t *seg_sector_counts; /* one per segment unit INFO counts */
  lsn_t first_segment_lsn;
  uint8_t *lot;          /* LOT.VCD, 65536 bytes */
  uint8_t *lot_x;        /* EXT/LOT_X.VCD, at least 65536 bytes */
  uint8_t *psd;          /* PSD.VCD / PSD.SVD */
  uint8_t *psd_x;        /* EXT/PSD_X.VCD */
  uint32_t psd_x_size;   /* bytes, from its directory record */
  bool has_xa;           /* "CD-XA001" in the PVD */
  uint8_t *tracks_buf;   /* SVCD/TRACKS.SVD, one sector */
  uint8_t *search_buf;   /* SVCD/SEARCH.DAT */
  uint8_t *scandata_buf; /* EXT/SCANDATA.DAT */
  char *source_name;
  struct vcdinfo_layout *layout; /* what the layout queries learnt, or NULL */
};

/* State of one walk over a LOT and its PSD. */
typedef struct {
  uint32_t psd_size;
  unsigned offset_mult;
  CdioList_t *offset_x_list;
  CdioList_t *offset_list;
  const uint8_t *lot;
  const uint8_t *lot_x;
  const uint8_t *psd;
  const uint8_t *psd_x;
  uint32_t psd_x_size;
  bool extended;
} vcdinf_visit_ctx_t;

/* Walks every LID of the context's LOT; false for an empty PSD or when a
   branch failed. */
bool vcdinf_visit_lot (vcdinf_visit_ctx_t *obj);
/* Walks one descriptor and, depth first, all it links to. */
bool vcdinf_visit_pbc (vcdinf_visit_ctx_t *obj, lid_t lid, unsigned offset, bool in_lot);
/* Records with a LID first, by LID, then the others by offset. */
int vcdinf_lid_compare (void *a, void *b);

/* The segment-unit walk over the SEGMENT directory: fills `counts' (one per
   unit) from the directory's files (lsn and secsize, directories skipped)
   and the INFO content bytes (continuation bit). */
void vcdinf_walk_segments (const uint8_t *info, unsigned num_units, CdioList_t *entlist,
                           uint32_t *counts);

/* Releases a list of vcdinfo_psd_offset_t with its records. */
void vcdinf_free_offset_list (CdioList_t *list);

/* Drops what the object learnt of its file system and layout
   (vcdinfo_close does). */
void vcdinf_forget_files (const vcdinfo_obj_t *obj);

/* Bytes a PSD buffer of `size' bytes occupies (whole sectors plus the
   zero sector that bounds the descriptor getters). */
size_t vcdinf_psd_buffer_bytes (uint32_t size);

#ifdef __cplusplus
}

#include <cstring>
#include <vector>

namespace vcdinfo {

/* Ring of result buffers: each call takes the next one. */
template <unsigned N, unsigned SIZE> class Ring {
public:
  char *next ()
  {
    index_ = (index_ + 1) % N;
    memset (bufs_[index_], 0, SIZE);
    return bufs_[index_];
  }

private:
  char bufs_[N][SIZE] = {};
  unsigned index_ = 0;
};

/* Bytes of one description buffer. */
constexpr unsigned DESCRIPTION_BYTES = 80;
/* The next buffer of the ring that the item and offset descriptions share. */
char *next_description ();

/* A record of the SEGMENT directory, for the segment-unit walk. */
struct SegmentFile {
  lsn_t lsn;
  uint32_t secsize;
  bool directory;
};

/* vcdinf_walk_segments over records in directory order. */
void walk_segments (const uint8_t *info, unsigned num_units, const std::vector<SegmentFile> &files,
                    uint32_t *counts);

/* A bounded view of a control-file buffer: reads outside it give zeros (or
   an empty span) and mark the view as overrun instead of leaving the
   buffer. */
class Bytes {
public:
  Bytes () = default;
  Bytes (const void *data, size_t size)
    : data_ (static_cast<const uint8_t *> (data)), size_ (data ? size : 0)
  {}

  size_t size () const { return size_; }
  bool overrun () const { return overrun_; }
  bool holds (size_t offset, size_t len) const { return offset <= size_ && len <= size_ - offset; }

  unsigned u8 (size_t offset) const
  {
    const uint8_t *p = span (offset, 1);
    return p ? p[0] : 0;
  }
  unsigned be16 (size_t offset) const
  {
    const uint8_t *p = span (offset, 2);
    return p ? unsigned (p[0]) << 8 | p[1] : 0;
  }
  uint32_t be32 (size_t offset) const
  {
    const uint8_t *p = span (offset, 4);
    return p ? uint32_t (p[0]) << 24 | uint32_t (p[1]) << 16 | uint32_t (p[2]) << 8 | p[3] : 0;
  }
  bool equals (size_t offset, const char *text, size_t len) const
  {
    const uint8_t *p = span (offset, len);
    return p && memcmp (p, text, len) == 0;
  }
  /* Start of `len' bytes at `offset', or NULL when they are not all inside. */
  const uint8_t *span (size_t offset, size_t len) const
  {
    if (holds (offset, len))
      return data_ + offset;
    overrun_ = true;
    return nullptr;
  }
  /* The view from `offset' on (empty beyond the end). */
  Bytes from (size_t offset) const
  {
    return offset <= size_ ? Bytes (data_ + offset, size_ - offset) : Bytes ();
  }

private:
  const uint8_t *data_ = nullptr;
  size_t size_ = 0;
  mutable bool overrun_ = false;
};

} // namespace vcdinfo

#endif

#endif
