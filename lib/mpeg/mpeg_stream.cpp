/* A program stream on a data source: one scan for the stream information and
   the access points, then packs fetched by number and padded to a sector. */
#include "mpeg_stream.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include <cdio/sector.h>

#include "logging.h"
#include "scan_keep.h"

namespace {

constexpr unsigned PACK_SIZE = 2324; /* Mode 2 Form 2 user data */
constexpr double SCAN_WINDOW = 10.0; /* seconds for back/forward offsets */
constexpr uint32_t NO_PACK = UINT32_MAX;

void free_aps_lists (vcd_mpeg_stream_info *info)
{
  for (auto &shdr : info->shdr)
    if (shdr.aps_list)
      {
        _cdio_list_free (shdr.aps_list, true, free);
        shdr.aps_list = NULL;
      }
}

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

/* Reads a stream pack by pack from a byte offset.  Each pack is parsed in
   place in a window of two sectors that is topped up only when less than a
   sector is left in it: a stream of short packs costs neither a seek nor a
   sector's copy per pack, so the work stays linear in its bytes.  A stream
   of whole sectors is read one sector at a time, as before. */
class PackCursor {
public:
  PackCursor (VcdDataSource *source, unsigned length, unsigned pos)
    : source_ (source), length_ (length), pos_ (pos)
  {
    vcd_data_source_seek (source_, (int32_t) pos_);
  }

  bool at_end () const { return pos_ >= length_; }
  unsigned pos () const { return pos_; }

  /* Parses the pack at the cursor from the bytes offered (a sector, or what
     is left of the stream); its length, or 0 when it is no usable pack. */
  int parse (bool parse_pes, VcdMpegParseCtx *state)
  {
    offered_ = fill ();
    return vcd_mpeg_parse_packet (buf_ + start_, offered_, parse_pes, state);
  }

  /* Bytes the last parse was offered; a pack shorter than that is padded. */
  unsigned offered () const { return offered_; }

  /* The pack parsed last, valid until the next parse. */
  uint8_t *data () { return buf_ + start_; }

  void advance (unsigned pkt_len)
  {
    start_ += pkt_len;
    pos_ += pkt_len;
  }

private:
  /* Makes min (length - pos, PACK_SIZE) bytes from pos available at start_.
     Bytes the source fails to deliver read as zeros, as from a stream cut
     short since its size was taken. */
  unsigned fill ()
  {
    const unsigned remaining = length_ - pos_;
    const unsigned need = remaining < PACK_SIZE ? remaining : PACK_SIZE;
    const unsigned have = end_ - start_;
    if (have >= need)
      return need;

    memmove (buf_, buf_ + start_, have);
    start_ = 0;
    end_ = have;
    /* Whole sectors while the stream is aligned; otherwise as much as fits. */
    unsigned want = have ? (unsigned) sizeof (buf_) - have : need;
    if (want > remaining - have)
      want = remaining - have;
    const int32_t got = vcd_data_source_read (source_, buf_ + end_, want, 1);
    const unsigned delivered = got > 0 ? (unsigned) got : 0;
    if (delivered < want)
      memset (buf_ + end_ + delivered, 0, want - delivered);
    end_ += want;
    return need;
  }

  VcdDataSource *source_;
  unsigned length_;
  unsigned pos_;
  unsigned offered_ = 0;
  unsigned start_ = 0, end_ = 0; /* the window: stream bytes from pos_ on */
  uint8_t buf_[2 * PACK_SIZE];
};

unsigned source_length (VcdDataSource *source)
{
  const int32_t size = vcd_data_source_stat (source);
  return size > 0 ? (unsigned) size : 0;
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
  field[0] = msf.m;
  field[1] = msf.s | 0x80;
  field[2] = msf.f | 0x80;
}

} // namespace

/* The access points of each video stream in an array, for the scan-offset
   rewriting of every fetched pack: the scan appends them in pack order and
   in PTS order (an access point out of order is refused), so each lookup is
   a binary search. */
struct _VcdMpegApsIndex {
  struct Stream {
    const CdioList_t *list = nullptr;
    unsigned length = 0;
    std::vector<vcd_aps_entry> entries;
  };
  Stream streams[3];

  const std::vector<vcd_aps_entry> &of (const vcd_mpeg_stream_info &info, int vid)
  {
    Stream &s = streams[vid];
    const CdioList_t *list = info.shdr[vid].aps_list;
    const unsigned length = list ? _cdio_list_length (list) : 0;
    if (s.list != list || s.length != length)
      {
        s.list = list;
        s.length = length;
        s.entries.clear ();
        if (list)
          for (CdioListNode_t *node = _cdio_list_begin (list); node;
               node = _cdio_list_node_next (node))
            s.entries.push_back (*(const vcd_aps_entry *) _cdio_list_node_data (node));
      }
    return s.entries;
  }
};

namespace {

using ApsEntries = std::vector<vcd_aps_entry>;

/* Time of pack `p' relative to the stream start, for a pack without PTS;
   `at' is the first access point at or after `p'. */
double interpolate_time (const ApsEntries &aps, size_t at, uint32_t p)
{
  const vcd_aps_entry *earlier = at > 0 ? &aps[at - 1] : NULL;
  const vcd_aps_entry *before_last = at > 1 ? &aps[at - 2] : NULL;
  const vcd_aps_entry *later = at < aps.size () ? &aps[at] : NULL;

  if (earlier && later)
    return earlier->timestamp
           + (double) (p - earlier->packet_no) * (later->timestamp - earlier->timestamp)
               / (double) (later->packet_no - earlier->packet_no);

  if (earlier && before_last)
    return earlier->timestamp
           + (double) (p - earlier->packet_no) * (earlier->timestamp - before_last->timestamp)
               / (double) (earlier->packet_no - before_last->packet_no);

  if (earlier)
    return earlier->timestamp;

  /* No access point before the pack: extrapolate back from the first two,
     never before the stream start. */
  if (aps.size () >= 2)
    {
      const vcd_aps_entry &first = aps[0], &second = aps[1];
      const double t = first.timestamp
                       - (double) (first.packet_no - p) * (second.timestamp - first.timestamp)
                           / (double) (second.packet_no - first.packet_no);
      return t > 0.0 ? t : 0.0;
    }
  if (!aps.empty ())
    return aps[0].timestamp;
  return 0.0;
}

/* Points the scan-information group of pack `p' at its neighbouring access
   points: previous and next, and the furthest within SCAN_WINDOW seconds
   back and forward (the pack itself when there is none). */
void rewrite_scan_offsets (const vcd_mpeg_stream_info *info, const vcd_mpeg_packet_info *packet,
                           const ApsEntries &aps, uint32_t p, uint8_t *group)
{
  const auto by_pack = [] (const vcd_aps_entry &e, uint32_t n) { return e.packet_no < n; };
  const auto before = aps.begin ();
  const auto at = std::lower_bound (aps.begin (), aps.end (), p, by_pack);
  const auto after = (at != aps.end () && at->packet_no == p) ? at + 1 : at;

  const double t = packet->has_pts ? packet->pts - info->min_pts
                                   : interpolate_time (aps, (size_t) (at - before), p);

  const auto back = std::partition_point (
    before, at, [t] (const vcd_aps_entry &e) { return !(t - e.timestamp < SCAN_WINDOW); });
  const auto forw_end = std::partition_point (
    after, aps.end (), [t] (const vcd_aps_entry &e) { return e.timestamp - t < SCAN_WINDOW; });

  _set_scan_msf (group + 2, at != before ? (at - 1)->packet_no : NO_PACK);
  _set_scan_msf (group + 5, after != aps.end () ? after->packet_no : NO_PACK);
  _set_scan_msf (group + 8, back != at ? back->packet_no : p);
  _set_scan_msf (group + 11, forw_end != after ? (forw_end - 1)->packet_no : p);
}

/* The access point a scanned pack starts, if the scan keeps it. */
bool keeps_access_point (vcd_aps_type aps, bool strict_aps)
{
  switch (aps)
    {
    case VCD_APS_SEQ_GOP_I:
    case VCD_APS_ALIGNED_SEQ_GOP_I:
      return true;
    case VCD_APS_I:
    case VCD_APS_GOP_I:
      return !strict_aps;
    default:
      return false;
    }
}

/* What the scan gathers besides the parse context's stream information. */
struct ScanTally {
  unsigned packs = 0;
  uint64_t pad = 0; /* zero bytes autopadding adds: up to 2312 a pack */
  unsigned unaligned = 0;
};

/* Scan phase 1: every pack from the start, with its access point recorded.
   Ends at the stream's end or at the first pack that does not parse. */
void scan_packs (VcdMpegSource *obj, bool strict_aps, vcd_mpeg_scan_callback callback,
                 void *user_data, VcdMpegParseCtx *state, ScanTally *tally,
                 const vcd_mpeg_scan_watch *watch = nullptr)
{
  const unsigned length = source_length (obj->data_source);
  PackCursor cursor (obj->data_source, length, 0);

  vcd_mpeg_scan_progress progress = { 0, 0, (int) length };
  if (callback)
    callback (&progress, user_data);
  unsigned last_report = 0;

  while (!cursor.at_end ())
    {
      const unsigned pos = cursor.pos ();
      const int pkt_len = cursor.parse (true, state);
      if (pkt_len <= 0)
        {
          if (watch)
            watch->stopped (watch->user_data, pos);
          if (tally->packs == 0)
            vcd_log_error ("input mpeg stream has been deemed invalid -- aborting");
          vcd_log_warn ("bad packet at packet #%d (stream byte offset %d) -- remaining %d "
                        "bytes of stream will be ignored",
                        (int) tally->packs, (int) pos, (int) (length - pos));
          break;
        }

      if (callback && pos - last_report > length / 100)
        {
          progress.current_packet = tally->packs;
          progress.current_pos = pos;
          callback (&progress, user_data);
          last_report = pos;
        }

      if (watch)
        watch->pack (watch->user_data, cursor.data (), (unsigned) pkt_len, pos, state);

      const vcd_mpeg_packet_info &packet = state->packet;
      if (keeps_access_point (packet.aps, strict_aps) && packet.aps_idx >= 0 && packet.aps_idx < 3)
        append_aps (&state->stream.shdr[packet.aps_idx], tally->packs, packet.aps_pts);

      if ((unsigned) pkt_len != cursor.offered ())
        {
          tally->pad += PACK_SIZE - pkt_len;
          if (!tally->unaligned)
            vcd_log_warn ("mpeg stream will be padded on the fly -- hope that's ok for you!");
          tally->unaligned++;
        }
      cursor.advance ((unsigned) pkt_len);
      tally->packs++;
    }

  vcd_data_source_close (obj->data_source);
  if (callback)
    {
      progress.current_packet = tally->packs;
      progress.current_pos = length;
      callback (&progress, user_data);
    }
}

/* Scan phase 2: the stream information, with times from the first PTS. */
void finish_scan (VcdMpegSource *obj, const VcdMpegParseCtx &state, const ScanTally &tally)
{
  obj->info = state.stream;
  obj->scanned = true;

  vcd_mpeg_stream_info *info = &obj->info;
  info->playing_time = info->max_pts - info->min_pts;
  if (info->min_pts != 0)
    vcd_log_debug ("pts start offset %f (max pts = %f)", info->min_pts, info->max_pts);
  vcd_log_debug ("playing time %f", info->playing_time);

  if (!info->scan_data_count && info->version == 2)
    vcd_log_warn ("mpeg stream contained no scan information (user) data");

  for (auto &shdr : info->shdr)
    if (shdr.aps_list)
      for (CdioListNode_t *node = _cdio_list_begin (shdr.aps_list); node;
           node = _cdio_list_node_next (node))
        ((vcd_aps_entry *) _cdio_list_node_data (node))->timestamp -= info->min_pts;

  if (tally.unaligned)
    vcd_log_warn ("autopadding requires to insert additional %llu zero bytes into MPEG stream "
                  "(due to %d unaligned packets of %d total)",
                  (unsigned long long) tally.pad, (int) tally.unaligned, (int) info->packets);
}

/* Fetch phase 1: walks from the read cursor to pack `packet_no' and parses
   it, leaving the cursor on it.  Its length; 0 when a pack on the way does
   not parse, -1 when the stream ends first (it became shorter). */
int find_pack (unsigned long from, unsigned long packet_no, bool parse_pes, PackCursor *cursor,
               VcdMpegParseCtx *state)
{
  for (unsigned long n = from; !cursor->at_end (); n++)
    {
      const int pkt_len = cursor->parse (parse_pes, state);
      if (pkt_len <= 0)
        return 0;
      if (n == packet_no)
        return pkt_len;
      cursor->advance ((unsigned) pkt_len);
    }
  return -1;
}

void scan_source (VcdMpegSource *obj, bool strict_aps, bool update_scan_offsets,
                  vcd_mpeg_scan_callback callback, void *user_data,
                  const vcd_mpeg_scan_watch *watch)
{
  if (obj->scanned)
    {
      vcd_log_debug ("already scanned... not rescanning");
      return;
    }

  VcdMpegParseCtx state;
  memset (&state, 0, sizeof (state));
  if (update_scan_offsets)
    state.stream.scan_data_warnings = 9; /* they will be rewritten */

  ScanTally tally;
  scan_packs (obj, strict_aps, callback, user_data, &state, &tally, watch);
  finish_scan (obj, state, tally);
}

} // namespace

VcdMpegSource *vcd_mpeg_source_new (VcdDataSource *mpeg_file)
{
  vcd_assert_or_return (mpeg_file != NULL, NULL);

  VcdMpegSource *obj = (VcdMpegSource *) calloc (1, sizeof (VcdMpegSource));
  if (obj)
    obj->data_source = mpeg_file;
  return obj;
}

void vcd_mpeg_source_destroy (VcdMpegSource *obj, bool destroy_data_source)
{
  vcd_assert_or_return (obj != NULL);

  if (destroy_data_source && obj->data_source)
    vcd_data_source_destroy (obj->data_source);
  free_aps_lists (&obj->info);
  delete obj->aps_index;
  free (obj);
}

void vcd_mpeg_source_scan (VcdMpegSource *obj, bool strict_aps, bool update_scan_offsets,
                           vcd_mpeg_scan_callback callback, void *user_data)
{
  vcd_assert_or_return (obj != NULL);
  scan_source (obj, strict_aps, update_scan_offsets, callback, user_data, nullptr);
}

void _vcd_mpeg_source_scan_watched (VcdMpegSource *obj, bool strict_aps, bool update_scan_offsets,
                                    const vcd_mpeg_scan_watch *watch)
{
  vcd_assert_or_return (obj != NULL);
  scan_source (obj, strict_aps, update_scan_offsets, nullptr, nullptr, watch);
}

vcd_mpeg_stream_info *vcd_mpeg_source_get_info (VcdMpegSource *obj)
{
  vcd_assert_or_return (obj != NULL, NULL);
  vcd_assert (obj->scanned);
  return &obj->info;
}

long vcd_mpeg_source_stat (VcdMpegSource *obj)
{
  vcd_assert_or_return (obj != NULL, 0);
  vcd_assert (obj->scanned);
  return (long) obj->info.packets * PACK_SIZE;
}

int vcd_mpeg_source_get_packet (VcdMpegSource *obj, unsigned long packet_no, void *packet_buf,
                                vcd_mpeg_packet_info *packet_info, bool update_scan_offsets)
{
  vcd_assert_or_return (obj != NULL, -1);
  vcd_assert_or_return (obj->scanned, -1);
  vcd_assert_or_return (packet_buf != NULL, -1);

  if (packet_no >= obj->info.packets)
    {
      vcd_log_error ("invalid argument");
      return -1;
    }

  if (packet_no < obj->read_pkt_no)
    {
      vcd_log_warn ("rewinding mpeg stream...");
      obj->read_pkt_no = 0;
      obj->read_pkt_pos = 0;
    }

  /* Scan-data problems go unreported while fetching.  Timestamps are counted
     on from the scan's range, so that a stream that crosses the 33-bit wrap,
     or a corrupt PTS, reads as it did in the scan, which reported it. */
  VcdMpegParseCtx state;
  memset (&state, 0, sizeof (state));
  state.stream.scan_data_warnings = 9;
  state.stream.seen_pts = obj->info.seen_pts;
  state.stream.min_pts = obj->info.min_pts;
  state.stream.max_pts = obj->info.max_pts;
  state.stream.pts_warnings = 9;

  PackCursor cursor (obj->data_source, source_length (obj->data_source), obj->read_pkt_pos);
  const int pkt_len = find_pack (obj->read_pkt_no, packet_no, update_scan_offsets, &cursor, &state);
  if (pkt_len < 0)
    {
      vcd_log_error ("shouldn't be reached...");
      return -1;
    }
  vcd_assert_or_return (pkt_len > 0, -1);

  obj->read_pkt_pos = cursor.pos () + pkt_len;
  obj->read_pkt_no = packet_no + 1;

  uint8_t *const pack = cursor.data ();
  const ptrdiff_t group = state.packet.scan_data_group ? state.packet.scan_data_group - pack : -1;
  if (update_scan_offsets && group >= 0 && obj->info.version == 2)
    {
      if (obj->aps_index == NULL)
        obj->aps_index = new _VcdMpegApsIndex;
      const int vid = state.packet.video[2] ? 2 : (state.packet.video[1] ? 1 : 0);
      rewrite_scan_offsets (&obj->info, &state.packet, obj->aps_index->of (obj->info, vid),
                            (uint32_t) packet_no, pack + group);
    }

  memset (packet_buf, 0, PACK_SIZE);
  memcpy (packet_buf, pack, pkt_len);

  if (packet_info)
    {
      *packet_info = state.packet;
      packet_info->pts -= obj->info.min_pts;
      /* The group lay in the cursor's window: point at the copy. */
      if (group >= 0)
        packet_info->scan_data_group = static_cast<uint8_t *> (packet_buf) + group;
    }
  return 0;
}

void vcd_mpeg_source_close (VcdMpegSource *p_vcdmpegsource)
{
  vcd_assert_or_return (p_vcdmpegsource != NULL);
  vcd_data_source_close (p_vcdmpegsource->data_source);
}
