/* libstrand for C++: owners of the library's C objects, so that a program
   never spells out who frees what.  Header only; include it as
   <strand/strand.hpp> (it includes the C headers it needs).

     strand::Disc disc (VCD_TYPE_VCD2);                 // the authoring object
     strand::mpeg_source_ptr clip (strand::open_mpeg ("clip.mpg"));
     if (disc.append_sequence (clip, "clip", "start") < 0)
       return 1;                                        // clip is freed here
     strand::pbc_node_ptr play (vcd_pbc_new (VCD_PBC_PLAY_LIST));
     play->id = strdup ("play");
     _cdio_list_append (play->play_items, strdup ("clip"));
     disc.append_pbc_node (std::move (play));           // kept until ~Disc
     if (vcd_obj_begin_output (disc.get ()) < 0) ...
     strand::image_sink_ptr sink (vcd_image_sink_new_bincue ());
     vcd_image_sink_set_arg (sink.get (), "bin", "disc.bin");
     vcd_image_sink_set_arg (sink.get (), "cue", "disc.cue");
     int result = strand::write_image (disc.get (), sink, nullptr, nullptr, nullptr);
     vcd_obj_end_output (disc.get ());

     strand::Reader disc_image = strand::open_reader ("disc.cue");
     if (disc_image.result == VCDINFO_OPEN_FOUND)
       ... vcdinfo_get_num_tracks (disc_image.get ()) ...

   The rules these types carry (see the C headers): an MPEG source belongs to
   the authoring object once appended, and stays the caller's when the append
   is refused; custom-file sources and PBC nodes are borrowed by the object
   and must outlive it; a sink passes to vcd_obj_write_image only when the
   writing succeeds. */
#ifndef STRAND_STRAND_HPP
#define STRAND_STRAND_HPP

#ifndef __cplusplus
#error "strand.hpp is C++ only"
#endif

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "bincue.h"
#include "image.h"
#include "info.h"
#include "mpeg_stream.h"
#include "pbc.h"
#include "stream.h"
#include "stream_stdio.h"
#include "vcd.h"

namespace strand {

/* The deleter of a unique_ptr that calls a library function. */
template <auto Release> struct Deleter {
  template <typename T> void operator() (T *p) const noexcept { Release (p); }
};

/* Texts and buffers from malloc, such as vcdinfo_get_system_id's. */
using c_string = std::unique_ptr<char, Deleter<free>>;

using data_source_ptr = std::unique_ptr<VcdDataSource, Deleter<vcd_data_source_destroy>>;
using data_sink_ptr = std::unique_ptr<VcdDataSink, Deleter<vcd_data_sink_destroy>>;

/* An MPEG source together with its data source. */
inline void destroy_mpeg_source (VcdMpegSource *s) noexcept { vcd_mpeg_source_destroy (s, true); }
using mpeg_source_ptr = std::unique_ptr<VcdMpegSource, Deleter<destroy_mpeg_source>>;

using image_sink_ptr = std::unique_ptr<VcdImageSink, Deleter<vcd_image_sink_destroy>>;

/* A PBC node with everything it holds. */
using pbc_node_ptr = std::unique_ptr<VcdPbcNode, Deleter<vcd_pbc_node_free>>;

using obj_ptr = std::unique_ptr<VcdObj, Deleter<vcd_obj_destroy>>;
using reader_ptr = std::unique_ptr<vcdinfo_obj_t, Deleter<vcdinfo_close>>;

/* An MPEG source over a file (not yet scanned); empty when the file cannot
   be opened. */
inline mpeg_source_ptr open_mpeg (const char path[])
{
  data_source_ptr data (vcd_stdio_source_new (path));
  if (!data)
    return nullptr;
  mpeg_source_ptr source (vcd_mpeg_source_new (data.get ()));
  if (source)
    data.release ();
  return source;
}

/* vcd_obj_append_sequence_play_item: on success the object takes the
   source and `source' is left empty; on refusal it keeps it. */
inline int append_sequence (VcdObj *obj, mpeg_source_ptr &source, const char item_id[],
                            const char default_entry_id[])
{
  const int result = vcd_obj_append_sequence_play_item (obj, source.get (), item_id,
                                                        default_entry_id);
  if (result >= 0)
    source.release ();
  return result;
}

/* vcd_obj_append_segment_play_item, with the same hand-over. */
inline int append_segment (VcdObj *obj, mpeg_source_ptr &source, const char item_id[])
{
  const int result = vcd_obj_append_segment_play_item (obj, source.get (), item_id);
  if (result == 0)
    source.release ();
  return result;
}

/* vcd_obj_write_image: the sink is gone (and `sink' empty) when the
   writing succeeded; otherwise `sink' still holds it. */
inline int write_image (VcdObj *obj, image_sink_ptr &sink, vcd_progress_callback_t callback,
                        void *user_data, const time_t *create_time)
{
  const int result = vcd_obj_write_image (obj, sink.get (), callback, user_data, create_time);
  if (result == 0)
    sink.release ();
  return result;
}

/* An authoring object with what it borrows: the sources of its custom files
   and its PBC nodes live as long as the object and are freed after it. */
class Disc {
public:
  explicit Disc (vcd_type_t type) : obj_ (vcd_obj_new (type)) {}

  Disc (const Disc &) = delete;
  Disc &operator= (const Disc &) = delete;
  Disc (Disc &&) noexcept = default;
  Disc &operator= (Disc &&other) noexcept
  {
    obj_ = std::move (other.obj_); // the old object first, then what it borrowed
    files_ = std::move (other.files_);
    nodes_ = std::move (other.nodes_);
    return *this;
  }
  ~Disc () { obj_.reset (); }

  /* Null when vcd_obj_new refused the type. */
  VcdObj *get () const noexcept { return obj_.get (); }
  explicit operator bool () const noexcept { return obj_ != nullptr; }

  int append_sequence (mpeg_source_ptr &source, const char item_id[] = nullptr,
                       const char default_entry_id[] = nullptr)
  {
    return strand::append_sequence (obj_.get (), source, item_id, default_entry_id);
  }
  int append_segment (mpeg_source_ptr &source, const char item_id[])
  {
    return strand::append_segment (obj_.get (), source, item_id);
  }

  /* vcd_obj_add_file; the source is kept whatever the answer. */
  int add_file (const char iso_pathname[], data_source_ptr file, bool raw_flag = false)
  {
    VcdDataSource *borrowed = file.get ();
    files_.push_back (std::move (file));
    return vcd_obj_add_file (obj_.get (), iso_pathname, borrowed, raw_flag);
  }

  /* vcd_obj_append_pbc_node; a refused node is freed at once. */
  int append_pbc_node (pbc_node_ptr node)
  {
    const int result = vcd_obj_append_pbc_node (obj_.get (), node.get ());
    if (result == 0)
      nodes_.push_back (std::move (node));
    return result;
  }

private:
  /* Destroyed in reverse order: the object before what it borrowed. */
  std::vector<data_source_ptr> files_;
  std::vector<pbc_node_ptr> nodes_;
  obj_ptr obj_;
};

/* vcdinfo_open's answer: the object only with VCDINFO_OPEN_FOUND, and the
   source name (the chosen device when none was given). */
struct Reader {
  vcdinfo_open_return_t result = VCDINFO_OPEN_FAILED;
  reader_ptr reader;
  c_string source_name;

  vcdinfo_obj_t *get () const noexcept { return reader.get (); }
};

/* vcdinfo_open on a source (null: the first drive holding a Video CD, with
   driver DRIVER_DEVICE) through driver `driver_id'. */
inline Reader open_reader (const char source_name[], driver_id_t driver_id = DRIVER_UNKNOWN,
                           const char access_mode[] = nullptr)
{
  Reader opened;
  char *name = nullptr;
  if (source_name)
    {
      name = strdup (source_name);
      if (!name)
        return opened;
    }
  vcdinfo_obj_t *obj = nullptr;
  opened.result = vcdinfo_open (&obj, &name, driver_id, access_mode);
  opened.reader.reset (obj);
  opened.source_name.reset (name);
  return opened;
}

} // namespace strand

#endif
