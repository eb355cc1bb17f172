/* What the MPEG stream of a range of disc sectors says about itself: its
   video and audio formats and its timestamps, read with the library's pack
   parser from the sectors' Mode 2 Form 2 payloads.  Only the head and the
   tail of a long range are read, so a whole disc is probed in little time. */
#ifndef STRAND_REPORT_PROBE_H
#define STRAND_REPORT_PROBE_H

#include <cstdint>
#include <string>
#include <vector>

#include <cdio/cdio.h>
#include "mpeg.h"

namespace vcdreport {

struct VideoFacts {
  int version = 0; /* MPEG-1 or MPEG-2 */
  unsigned width = 0, height = 0;
  double frame_rate = 0, aspect_ratio = 0;
  unsigned bit_rate = 0; /* bits per second, as the sequence header says */
  vcd_mpeg_norm norm = VCD_MPEG_NORM_OTHER;
};

struct AudioFacts {
  unsigned stream = 0; /* 0 to 2 */
  unsigned layer = 0, sample_rate = 0, bit_rate = 0, mode = 0;
};

struct StreamFacts {
  bool mpeg = false; /* at least one pack was found */
  bool has_video = false;
  VideoFacts video;
  std::vector<AudioFacts> audio;
  bool subtitles[4] = {};
  bool has_pts = false;
  double first_pts = 0, last_pts = 0; /* seconds */
  unsigned pictures = 0; /* video packs that start a picture with a PTS, in what was read */
  bool read_whole = false;
  unsigned unreadable = 0; /* sectors that could not be read */
  /* Seconds from the first to the last timestamp, or a negative value. */
  double duration () const { return has_pts ? last_pts - first_pts : -1; }
};

/* Reads `count' sectors from `lsn' as Mode 2 Form 2 payloads (2324 bytes
   each, back to back) into `out'; sectors that cannot be read are left out
   and counted.  Returns the number of sectors read. */
unsigned read_payloads (CdIo_t *cdio, lsn_t lsn, unsigned count, std::vector<uint8_t> &out,
                        unsigned *unreadable = nullptr);

/* The facts of the stream in `count' sectors from `lsn'; ranges longer than
   `whole_limit' sectors are read at their head and tail only. */
StreamFacts probe_stream (CdIo_t *cdio, lsn_t lsn, unsigned count, unsigned whole_limit = 300);

/* The first video timestamp at or after `lsn' within `count' sectors
   (seconds), or a negative value. */
double first_pts_at (CdIo_t *cdio, lsn_t lsn, unsigned count);

/* The payload bytes of the first video picture's packs (from the first
   sequence header on, up to `max_sectors'), for a decoder. */
std::vector<uint8_t> picture_bytes (CdIo_t *cdio, lsn_t lsn, unsigned count, unsigned max_sectors);

const char *norm_name (vcd_mpeg_norm norm); /* "ntsc", "pal", "film" or nullptr */
unsigned audio_channels (unsigned mode);

} // namespace vcdreport

#endif
