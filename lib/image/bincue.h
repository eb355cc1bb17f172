/* The BIN/CUE image sink: a raw image of 2352-byte sectors and a CDRWIN cue
   sheet naming it, the pair that burners (cdrdao) and image tools (libcdio,
   bchunk) take.

     VcdImageSink *sink = vcd_image_sink_new_bincue ();
     vcd_image_sink_set_arg (sink, "bin", "disc.bin");  // default "videocd.bin"
     vcd_image_sink_set_arg (sink, "cue", "disc.cue");  // default "videocd.cue"
     vcd_image_sink_set_arg (sink, "toc", "disc.toc");  // optional, default none
     vcd_obj_write_image (obj, sink, ...);              // destroys it on success

   The cue sheet is written when the writer hands it over: one FILE line
   naming the bin relative to the cue sheet's directory, every track as
   MODE2/2352 with INDEX 00 at its pregap, INDEX 01 at its start and INDEX
   02 to 99 at its entry points (further entry points are left out with a
   warning).  The bin is created then too and closed after its last sector.

   With "toc", a cdrdao TOC file of the same image is written beside the cue
   sheet: CD_ROM_XA, every track a MODE2_RAW stretch of the bin
   (DATAFILE "NAME.bin" #OFFSET LENGTH) from its pregap to the next one,
   START where the pregap ends and INDEX at its entry points, counted from
   the track's start as the TOC format has them.  cdrdao 1.2.4 reads the
   INDEX 02 and up of a cue sheet as counted from the track's start too,
   while CDRWIN cue sheets count from the file's start: an image with entry
   points is burned with cdrdao from its TOC file.
   Every failure to create, write or close either file is logged as an error
   naming the file and the system's reason, and the operation gives -1. */
#ifndef STRAND_BINCUE_H
#define STRAND_BINCUE_H

#include "image.h"

#ifdef __cplusplus
extern "C" {
#endif

VcdImageSink *vcd_image_sink_new_bincue (void);

#ifdef __cplusplus
}
#endif

#endif
