/* Internal to libstrand (C++ only, not installed): unique_ptr owners of the MPEG sources. */
/* Beside the owners of record_ptr.h:

     mpeg_source_ptr src (vcd_mpeg_source_new (data));       // ..._destroy (src, false)
     mpeg_source_data_ptr own (vcd_mpeg_source_new (data));  // ..._destroy (src, true) */
#ifndef STRAND_MPEG_PTR_H
#define STRAND_MPEG_PTR_H

#ifndef __cplusplus
#error "mpeg_ptr.h is C++ only"
#endif

#include <memory>

#include "mpeg_stream.h"

/* An MPEG source; its data source stays the caller's. */
struct MpegSourceDestroy {
  void operator() (VcdMpegSource *s) const { vcd_mpeg_source_destroy (s, false); }
};
using mpeg_source_ptr = std::unique_ptr<VcdMpegSource, MpegSourceDestroy>;

/* An MPEG source together with its data source. */
struct MpegSourceWithDataDestroy {
  void operator() (VcdMpegSource *s) const { vcd_mpeg_source_destroy (s, true); }
};
using mpeg_source_data_ptr = std::unique_ptr<VcdMpegSource, MpegSourceWithDataDestroy>;

#endif
