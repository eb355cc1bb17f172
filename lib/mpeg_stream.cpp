/* A program stream on a data source: one scan for the stream information and
   the access points, then packs fetched by number and padded to a sector. */
#include "mpeg_stream.h"

#include <stdlib.h>
#include <string.h>

#include <cdio/sector.h>

#include "logging.h"

namespace {

// Each pack is handed out in this size: shorter ones are zero-filled up to it, and no read asks
// for more.
constexpr unsigned PACK_SIZE = 2324;        /* Mode 2 Form 2 user data */
constexpr double SCAN_WINDOW = 10.0;        /* seconds for back/forward offsets */
// Stands for "no such access point"; _set_scan_msf turns it into three 0xFF bytes instead of a
// time.
constexpr uint32_t NO_PACK = UINT32_MAX;

// The lists own their entries, which append_aps allocates with calloc, so free is passed as the
// element destructor. Clearing the pointer lets a second call pass over the list.
void free_aps_lists (vcd_mpeg_stream_info *info)
{
  for (auto &shdr : info->shdr)
    if (shdr.aps_list)
      {
        _cdio_list_free (shdr.aps_list, true, free);
        shdr.aps_list = NULL;
      }
}

// The scan calls this with rising pack numbers, so each list is sorted by packet_no without
// duplicates; interpolate_time and rewrite_scan_offsets depend on that. The timestamp stored here
// is still the stream's own; the scan makes it relative at its end. If the entry cannot be
// allocated, the access point is dropped.
void append_aps (vcd_mpeg_video_header *shdr, uint32_t packet_no, double timestamp)
{
  vcd_aps_entry *entry = (vcd_aps_entry *) calloc (1, sizeof (vcd_aps_entry));
  if (entry == NULL)
    return;
  entry->packet_no = packet_no;
  entry->timestamp = timestamp;
  if (shdr->aps_list == NULL)
    shdr->aps_list = _cdio_list_new ();
  _cdio_list_append (shdr->aps_list, entry);
}

// Needs pos <= length, since the subtraction is unsigned. With length 5000 and pos 4648 it gives
// 352, the short tail of the stream.
inline unsigned read_size (unsigned length, unsigned pos)
{
  const unsigned remaining = length - pos;
  return remaining < PACK_SIZE ? remaining : PACK_SIZE;
}

void _set_scan_msf (uint8_t *field, uint32_t packet_no)
{
  if (packet_no == NO_PACK)
    {
      field[0] = field[1] = field[2] = 0xFF;
      return;
    }
  msf_t msf;
  cdio_lba_to_msf ((lba_t) packet_no, &msf);
  // The fields are BCD, so seconds (up to 0x59) and frames (up to 0x74) leave the top bit free for
  // the 0x80 mark. The pack number is taken as an LBA, so pack 0 is 00:00:00; pack 1000 is
  // 00:13:25 and is stored as 00 93 A5.
  field[0] = msf.m;
  field[1] = msf.s | 0x80;
  field[2] = msf.f | 0x80;
}

/* Time of pack `p' relative to the stream start, for a pack without PTS. */
double interpolate_time (const CdioList_t *list, uint32_t p)
{
  const vcd_aps_entry *before_last = NULL, *earlier = NULL, *later = NULL;
  const vcd_aps_entry *first = NULL, *second = NULL;

  if (list == NULL)
    return 0.0;

  for (CdioListNode_t *node = _cdio_list_begin (list); node; node = _cdio_list_node_next (node))
    {
      const vcd_aps_entry *e = (const vcd_aps_entry *) _cdio_list_node_data (node);
      if (!first)
        first = e;
      else if (!second)
        second = e;
      // An entry at p itself counts as later, so the result is then exactly its timestamp.
      if (e->packet_no < p)
        {
          before_last = earlier;
          earlier = e;
        }
      else if (!later)
        later = e;
      // The second entry matters only when nothing lies before p, but the loop has to go on until
      // it is known, even if the first entry is already the later one.
      if (later && second)
        break;
    }

  // Linear between the neighbours: with pack 100 at 2.0 s and pack 200 at 3.0 s, pack 150 gives
  // 2.5 s. The divisor cannot be zero, as earlier lies before p and later does not.
  if (earlier && later)
    return earlier->timestamp + (double) (p - earlier->packet_no)
      * (later->timestamp - earlier->timestamp)
      / (double) (later->packet_no - earlier->packet_no);

  // Past the last access point the slope of the last two is carried on: with the same two entries,
  // pack 250 gives 3.5 s.
  if (earlier && before_last)
    return earlier->timestamp + (double) (p - earlier->packet_no)
      * (earlier->timestamp - before_last->timestamp)
      / (double) (earlier->packet_no - before_last->packet_no);

  if (earlier)
    return earlier->timestamp;

  /* No access point before the pack: extrapolate back from the first two,
     never before the stream start. */
  if (first && second)
    {
      // With pack 100 at 1.0 s and pack 200 at 3.0 s, pack 80 gives 0.6 s; pack 40 would give -0.2
      // s and is held at 0.
      const double t = first->timestamp - (double) (first->packet_no - p)
        * (second->timestamp - first->timestamp)
        / (double) (second->packet_no - first->packet_no);
      return t > 0.0 ? t : 0.0;
    }
  if (first)
    return first->timestamp;
  return 0.0;
}

// Overwrites bytes 2 to 13 of the group with four 3-byte positions: previous, next, back and
// forward access point. Bytes 0 and 1 stay as they are. The lists must already be relative to
// min_pts, so this works only after a scan.
void rewrite_scan_offsets (const vcd_mpeg_stream_info *info, const vcd_mpeg_packet_info *packet,
                           uint32_t p, uint8_t *group)
{
  const int vid = packet->video[2] ? 2 : (packet->video[1] ? 1 : 0);
  const CdioList_t *list = info->shdr[vid].aps_list;

  // The pack's own PTS is on the stream's scale, while the list times are already relative, hence
  // the subtraction on one side only.
  const double t = packet->has_pts ? packet->pts - info->min_pts : interpolate_time (list, p);

  uint32_t prev = NO_PACK, next = NO_PACK, back = NO_PACK, forw = NO_PACK;
  if (list)
    for (CdioListNode_t *node = _cdio_list_begin (list); node;
         node = _cdio_list_node_next (node))
      {
        const vcd_aps_entry *e = (const vcd_aps_entry *) _cdio_list_node_data (node);
        if (e->packet_no == p)
          continue;
        if (e->packet_no < p)
          {
            prev = e->packet_no;
            // The list rises, so the first hit is the farthest access point less than 10 s back,
            // while forw below is overwritten until the farthest one ahead remains. With access
            // points every 4 s and t = 12, back is the one at 4 s, forw the one at 20 s, prev 8 s
            // and next 16 s.
            if (back == NO_PACK && t - e->timestamp < SCAN_WINDOW)
              back = e->packet_no;
          }
        else
          {
            if (next == NO_PACK)
              next = e->packet_no;
            if (e->timestamp - t < SCAN_WINDOW)
              forw = e->packet_no;
          }
      }

  // With nothing inside the window, back and forw point at the pack itself; prev and next stay
  // NO_PACK at the ends of the stream.
  if (back == NO_PACK)
    back = p;
  if (forw == NO_PACK)
    forw = p;

  _set_scan_msf (group + 2, prev);
  _set_scan_msf (group + 5, next);
  _set_scan_msf (group + 8, back);
  _set_scan_msf (group + 11, forw);
}

} // namespace

// Keeps the pointer to the data source; whether it is destroyed along with the object is decided
// in vcd_mpeg_source_destroy. The zeroed object starts out unscanned, with the read position at
// pack 0.
VcdMpegSource *vcd_mpeg_source_new (VcdDataSource *mpeg_file)
{
  vcd_assert (mpeg_file != NULL);
  if (mpeg_file == NULL)
    return NULL;

  VcdMpegSource *obj = (VcdMpegSource *) calloc (1, sizeof (VcdMpegSource));
  if (obj)
    obj->data_source = mpeg_file;
  return obj;
}

// Also frees the access point lists, so a pointer from vcd_mpeg_source_get_info must not be used
// afterwards.
void vcd_mpeg_source_destroy (VcdMpegSource *obj, bool destroy_data_source)
{
  vcd_assert (obj != NULL);
  if (obj == NULL)
    return;

  if (destroy_data_source && obj->data_source)
    vcd_data_source_destroy (obj->data_source);
  free_aps_lists (&obj->info);
  free (obj);
}

// Walks the stream once, pack by pack, and leaves the result in obj->info. It has to run before
// the information, the size or a pack is asked for; a second call returns without touching
// anything or calling back.
void vcd_mpeg_source_scan (VcdMpegSource *obj, bool strict_aps, bool update_scan_offsets,
                           vcd_mpeg_scan_callback callback, void *user_data)
{
  vcd_assert (obj != NULL);
  if (obj == NULL)
    return;

  if (obj->scanned)
    {
      vcd_log_debug ("already scanned... not rescanning");
      return;
    }

  VcdMpegParseCtx state;
  memset (&state, 0, sizeof (state));
  if (update_scan_offsets)
    state.stream.scan_data_warnings = 9;

  vcd_data_source_seek (obj->data_source, 0);
  const int32_t size = vcd_data_source_stat (obj->data_source);
  const unsigned length = size > 0 ? (unsigned) size : 0;

  vcd_mpeg_scan_progress progress = { 0, 0, (int) length };
  if (callback)
    callback (&progress, user_data);

  unsigned pos = 0, n = 0, pad = 0, unaligned = 0, last_report = 0;
  uint8_t buf[PACK_SIZE];

  while (pos < length)
    {
      const unsigned read_len = read_size (length, pos);
      memset (buf, 0, sizeof (buf));
      vcd_data_source_read (obj->data_source, buf, read_len, 1);

      const int pkt_len = vcd_mpeg_parse_packet (buf, read_len, true, &state);
      // The packs before a bad one stay usable. Setting pos to length drops the rest and keeps the
      // assertion after the loop true.
      if (pkt_len <= 0)
        {
          if (n == 0)
            vcd_log_error ("input mpeg stream has been deemed invalid -- aborting");
          vcd_log_warn ("bad packet at packet #%d (stream byte offset %d) -- remaining %d "
                        "bytes of stream will be ignored", (int) n, (int) pos,
                        (int) (length - pos));
          pos = length;
          break;
        }

      // Reports once more than a hundredth of the stream has passed: for 1,000,000 bytes in full
      // packs, at every fifth pack (11,620 bytes).
      if (callback && pos - last_report > length / 100)
        {
          progress.current_packet = n;
          progress.current_pos = pos;
          callback (&progress, user_data);
          last_report = pos;
        }

      const vcd_mpeg_packet_info &packet = state.packet;
      bool record = false;
      switch (packet.aps)
        {
        case VCD_APS_SEQ_GOP_I:
        case VCD_APS_ALIGNED_SEQ_GOP_I:
          record = true;
          break;
        case VCD_APS_I:
        case VCD_APS_GOP_I:
          record = !strict_aps;
          break;
        default:
          break;
        }
      if (record && packet.aps_idx >= 0 && packet.aps_idx < 3)
        append_aps (&state.stream.shdr[packet.aps_idx], n, packet.aps_pts);

      pos += pkt_len;
      n++;

      // The read went beyond the end of this pack, so the source must be moved back to where the
      // next one starts. A pack of 2048 bytes in a 2324-byte read adds 276 to pad.
      if ((unsigned) pkt_len != read_len)
        {
          pad += PACK_SIZE - pkt_len;
          if (!unaligned)
            vcd_log_warn ("mpeg stream will be padded on the fly -- hope that's ok for you!");
          unaligned++;
          vcd_data_source_seek (obj->data_source, pos);
        }
    }

  vcd_data_source_close (obj->data_source);
  if (callback)
    {
      progress.current_packet = n;
      progress.current_pos = pos;
      callback (&progress, user_data);
    }
  vcd_assert (pos == length);

  // The struct copy hands the access point lists over to obj; state must not free them.
  obj->info = state.stream;
  obj->scanned = true;

  vcd_mpeg_stream_info *info = &obj->info;
  info->playing_time = info->max_pts - info->min_pts;
  if (info->min_pts != 0)
    vcd_log_debug ("pts start offset %f (max pts = %f)", info->min_pts, info->max_pts);
  vcd_log_debug ("playing time %f", info->playing_time);

  if (!info->scan_data_count && info->version == 2)
    vcd_log_warn ("mpeg stream contained no scan information (user) data");

  // Only now is min_pts final, since a later pack may carry a smaller PTS than the first one.
  for (auto &shdr : info->shdr)
    if (shdr.aps_list)
      for (CdioListNode_t *node = _cdio_list_begin (shdr.aps_list); node;
           node = _cdio_list_node_next (node))
        ((vcd_aps_entry *) _cdio_list_node_data (node))->timestamp -= info->min_pts;

  if (unaligned)
    vcd_log_warn ("autopadding requires to insert additional %d zero bytes into MPEG stream "
                  "(due to %d unaligned packets of %d total)", (int) pad, (int) unaligned,
                  (int) info->packets);
}

// The result points into obj and is not a copy.
vcd_mpeg_stream_info *vcd_mpeg_source_get_info (VcdMpegSource *obj)
{
  vcd_assert (obj != NULL);
  if (obj == NULL)
    return NULL;
  vcd_assert (obj->scanned);
  return &obj->info;
}

// Size with padding, which can exceed that of the data source: 3 packs give 6972 bytes, however
// short they are in the stream.
long vcd_mpeg_source_stat (VcdMpegSource *obj)
{
  vcd_assert (obj != NULL);
  if (obj == NULL)
    return 0;
  vcd_assert (obj->scanned);
  return (long) obj->info.packets * PACK_SIZE;
}

// Fetches one pack into packet_buf, which must hold 2324 bytes; returns 0, or -1 on failure.
// Reading in rising order is cheap, because the object remembers where the pack after the last
// delivered one begins.
int vcd_mpeg_source_get_packet (VcdMpegSource *obj, unsigned long packet_no,
                                void *packet_buf, vcd_mpeg_packet_info *packet_info,
                                bool update_scan_offsets)
{
  vcd_assert (obj != NULL);
  if (obj == NULL)
    return -1;
  vcd_assert (obj->scanned);
  vcd_assert (packet_buf != NULL);
  if (!obj->scanned || packet_buf == NULL)
    return -1;

  if (packet_no >= obj->info.packets)
    {
      vcd_log_error ("invalid argument");
      return -1;
    }

  // Packs differ in length, so the offset of an earlier one is unknown and the walk restarts at
  // the beginning. After pack 9 was delivered, asking for pack 9 again rewinds too.
  if (packet_no < obj->read_pkt_no)
    {
      vcd_log_warn ("rewinding mpeg stream...");
      obj->read_pkt_no = 0;
      obj->read_pkt_pos = 0;
    }

  VcdMpegParseCtx state;
  memset (&state, 0, sizeof (state));
  state.stream.scan_data_warnings = 9;

  unsigned pos = obj->read_pkt_pos;
  unsigned long n = obj->read_pkt_no;

  /* Timestamps are counted on from the scan's range, so that a stream that
     crosses the 33-bit wrap, or a corrupt PTS, reads as it did in the scan,
     which reported what was wrong. */
  state.stream.seen_pts = obj->info.seen_pts;
  state.stream.min_pts = obj->info.min_pts;
  state.stream.max_pts = obj->info.max_pts;
  state.stream.pts_warnings = 9;
  const int32_t size = vcd_data_source_stat (obj->data_source);
  const unsigned length = size > 0 ? (unsigned) size : 0;

  uint8_t buf[PACK_SIZE];
  vcd_data_source_seek (obj->data_source, pos);

  while (pos < length)
    {
      const unsigned read_len = read_size (length, pos);
      memset (buf, 0, sizeof (buf));
      vcd_data_source_read (obj->data_source, buf, read_len, 1);

      // Packs before the wanted one are parsed as well, since their length is what leads to the
      // next.
      const int pkt_len = vcd_mpeg_parse_packet (buf, read_len, update_scan_offsets, &state);
      vcd_assert (pkt_len > 0);
      if (pkt_len <= 0)
        return -1;

      if (n == packet_no)
        {
          obj->read_pkt_pos = pos + pkt_len;
          obj->read_pkt_no = n + 1;

          uint8_t *group = NULL;
          if (state.packet.scan_data_group)
            group = buf + (state.packet.scan_data_group - buf);

          // Must come before the copy below, as it patches buf. It takes the packet with its PTS
          // unshifted, because it subtracts min_pts itself.
          if (update_scan_offsets && group && obj->info.version == 2)
            rewrite_scan_offsets (&obj->info, &state.packet, (uint32_t) packet_no, group);

          // Clearing first pads a short pack: 2048 bytes are followed by 276 zeros.
          memset (packet_buf, 0, PACK_SIZE);
          memcpy (packet_buf, buf, pkt_len);

          if (packet_info)
            {
              *packet_info = state.packet;
              packet_info->pts -= obj->info.min_pts;
              /* The group lies in our scratch buffer: point at the copy. */
              if (group)
                packet_info->scan_data_group
                  = static_cast<uint8_t *> (packet_buf) + (group - buf);
            }
          return 0;
        }

      pos += pkt_len;
      n++;
      if ((unsigned) pkt_len != read_len)
        vcd_data_source_seek (obj->data_source, pos);
    }

  vcd_assert (pos == length);
  vcd_log_error ("shouldn't be reached...");
  return -1;
}

// Closes just the data source; the scan result and the read position are kept.
void vcd_mpeg_source_close (VcdMpegSource *p_vcdmpegsource)
{
  vcd_assert (p_vcdmpegsource != NULL);
  if (p_vcdmpegsource == NULL)
    return;
  vcd_data_source_close (p_vcdmpegsource->data_source);
}
