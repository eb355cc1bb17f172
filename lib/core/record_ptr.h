/* Internal to libstrand (C++ only, not installed): unique_ptr owners for the library's C records. */
/* A record is built in an owner and released into its list only once every
   step has succeeded; every early return frees it:

     record_ptr<VcdSequence> seq (calloc_record<VcdSequence> ());
     if (!seq) return -1;
     seq->entry_list = _cdio_list_new ();
     if (!ok) return -1;                        // freed here
     _cdio_list_append (obj->mpeg_sequence_list, seq.release ());

     c_ptr<char> text (strdup (s));                        // free ()
     list_ptr ids (_cdio_list_new ());                     // _cdio_list_free (l, false, NULL)
     owning_list_ptr names (_cdio_list_new ());            // ... with free () of each datum
     data_source_ptr file (vcd_stdio_source_new (path));

   A part adds the owners of its own records beside them, with a functor and
   an alias (mpeg_ptr.h: the MPEG sources; vcd_obj.h: the authoring object):

     struct DirectoryDestroy { void operator() (VcdDirectory *d) const { _vcd_directory_destroy (d); } };
     using directory_ptr = std::unique_ptr<VcdDirectory, DirectoryDestroy>; */
#ifndef STRAND_RECORD_PTR_H
#define STRAND_RECORD_PTR_H

#ifndef __cplusplus
#error "record_ptr.h is C++ only"
#endif

#include <cstdlib>
#include <memory>

#include <cdio/ds.h>

#include "stream.h"

/* Memory from malloc, calloc, strdup: free (). */
struct FreeDestroy {
  void operator() (void *p) const { free (p); }
};
template <typename T> using c_ptr = std::unique_ptr<T, FreeDestroy>;
/* A plain record, zero-filled, owned by free (); its fields stay the caller's. */
template <typename T> using record_ptr = c_ptr<T>;

template <typename T> T *calloc_record () { return static_cast<T *> (calloc (1, sizeof (T))); }

/* A libcdio list whose data belong to someone else. */
struct ListDestroy {
  void operator() (CdioList_t *l) const { _cdio_list_free (l, false, nullptr); }
};
using list_ptr = std::unique_ptr<CdioList_t, ListDestroy>;

/* A libcdio list that owns its data (malloc'd): each datum is freed too. */
struct OwningListDestroy {
  void operator() (CdioList_t *l) const { _cdio_list_free (l, true, free); }
};
using owning_list_ptr = std::unique_ptr<CdioList_t, OwningListDestroy>;

struct DataSourceDestroy {
  void operator() (VcdDataSource *s) const { vcd_data_source_destroy (s); }
};
using data_source_ptr = std::unique_ptr<VcdDataSource, DataSourceDestroy>;

struct DataSinkDestroy {
  void operator() (VcdDataSink *s) const { vcd_data_sink_destroy (s); }
};
using data_sink_ptr = std::unique_ptr<VcdDataSink, DataSinkDestroy>;

#endif
