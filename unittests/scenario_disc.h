/* Whole discs built by hand for the whole-scenario checks of the control
   files: scanned sources, records placed as the layout would place them. */
#ifndef STRAND_TEST_SCENARIO_DISC_H
#define STRAND_TEST_SCENARIO_DISC_H

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "files.h"
#include "pbc.h"
#include "vcd.h"
#include "vcd_obj.h"

namespace scn {

using Bytes = std::vector<uint8_t>;

// One access point: the pack it lies in and its time in seconds.
struct Ap {
  uint32_t packet;
  double time;
};

// A short description of an MPEG file, which source() turns into the result of a scan. A test sets
// only what its case needs; the defaults describe a stream with no video, audio or subtitles.
struct Stream {
  unsigned hsize = 0, vsize = 0; /* motion video (0xE0) when vsize != 0 */
  double rate = 0;
  unsigned still_vsize = 0;      /* still (0xE1) when != 0 */
  bool audio[3] = {false, false, false};
  unsigned audio_mode = 0;
  bool ogt[4] = {false, false, false, false};
  double playing_time = 0;
  unsigned packets = 0;
  std::vector<Ap> aps;
};

// Makes a source that looks already scanned, with no MPEG data behind it. The info record is
// filled directly from s, and the caller owns the result.
inline VcdMpegSource *source (const Stream &s)
{
  // calloc leaves each field not set below at zero, false or NULL, so a stream kind that s lacks
  // stays unseen.
  auto *src = static_cast<VcdMpegSource *> (calloc (1, sizeof (VcdMpegSource)));
  src->scanned = true;
  vcd_mpeg_stream_info &info = src->info;
  info.packets = s.packets;
  info.version = 2;
  info.playing_time = s.playing_time;
  if (s.vsize)
    {
      info.shdr[0].seen = true;
      info.shdr[0].hsize = s.hsize;
      info.shdr[0].vsize = s.vsize;
      info.shdr[0].frame_rate = s.rate;
      // Without access points the list stays NULL, and the loop below has nothing to append.
      if (!s.aps.empty ())
        info.shdr[0].aps_list = _cdio_list_new ();
      for (const Ap &ap : s.aps)
        {
          auto *e = static_cast<vcd_aps_entry *> (calloc (1, sizeof (vcd_aps_entry)));
          e->packet_no = ap.packet;
          e->timestamp = ap.time;
          _cdio_list_append (info.shdr[0].aps_list, e);
        }
    }
  // Stills go in the second video slot, with a fixed width: still_vsize 576 gives 704x576.
  if (s.still_vsize)
    {
      info.shdr[1].seen = true;
      info.shdr[1].hsize = 704;
      info.shdr[1].vsize = s.still_vsize;
    }
  // The slots are independent, so a stream may have audio 0 and 2 without 1. Those present share
  // one mode.
  for (int i = 0; i < 3; i++)
    if (s.audio[i])
      {
        info.ahdr[i].seen = true;
        info.ahdr[i].layer = 2;
        info.ahdr[i].mode = s.audio_mode;
      }
  for (int i = 0; i < 4; i++)
    info.ogt[i] = s.ogt[i];
  return src;
}

// Lets null through, since strdup needs a real string and some ids are optional.
inline char *dup (const char *s)
{
  return s ? strdup (s) : nullptr;
}

// Appends a sequence without running the library's own append. The returned pointer is what
// add_entry() needs; the object's list holds the sequence.
inline VcdSequence *add_sequence (VcdObj *obj, const Stream &s, const char *id,
                                  const char *default_entry, uint32_t relative_start)
{
  auto *seq = static_cast<VcdSequence *> (calloc (1, sizeof (VcdSequence)));
  seq->source = source (s);
  // Points into the source's own record, so it is valid only as long as the source.
  seq->info = &seq->source->info;
  seq->id = dup (id);
  seq->default_entry_id = dup (default_entry);
  seq->pause_list = _cdio_list_new ();
  seq->entry_list = _cdio_list_new ();
  // Taken as given, not worked out from the sequences before it: callers must add up packets,
  // margins and pregaps themselves.
  seq->relative_start = relative_start;
  _cdio_list_append (obj->mpeg_sequence_list, seq);
  return seq;
}

// packet and time should repeat one of the stream's access points. They are stored directly as the
// entry's access point, with no search for the nearest one.
inline void add_entry (VcdSequence *seq, const char *id, uint32_t packet, double time)
{
  auto *e = static_cast<VcdEntry *> (calloc (1, sizeof (VcdEntry)));
  e->time = time;
  e->aps.packet_no = packet;
  e->aps.timestamp = time;
  e->id = dup (id);
  _cdio_list_append (seq->entry_list, e);
}

// The segment counterpart of add_sequence(). units is not derived from s.packets, so the two must
// be kept in step by hand.
inline VcdSegment *add_segment (VcdObj *obj, const Stream &s, const char *id,
                                uint32_t units)
{
  auto *seg = static_cast<VcdSegment *> (calloc (1, sizeof (VcdSegment)));
  seg->source = source (s);
  seg->info = &seg->source->info;
  seg->id = dup (id);
  seg->pause_list = _cdio_list_new ();
  seg->segment_count = units;
  _cdio_list_append (obj->mpeg_segment_list, seg);
  return seg;
}

// Heap memory, because the areas are stored as pointers in nodes and lists. The corners are not
// checked or put in order, so a test can pass a reversed area.
inline VcdPbcArea *area (uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2)
{
  auto *a = static_cast<VcdPbcArea *> (malloc (sizeof (VcdPbcArea)));
  *a = VcdPbcArea{x1, y1, x2, y2};
  return a;
}

/* The object with its PBC nodes, which stay ours to release. */
struct ScnDisc {
  VcdObj *obj;
  std::vector<VcdPbcNode *> nodes;

  explicit ScnDisc (vcd_type_t type) : obj (vcd_obj_new (type)) {}
  // The destructor releases the object and nodes, so a copy would release them twice.
  ScnDisc (const ScnDisc &) = delete;
  ScnDisc &operator= (const ScnDisc &) = delete;
  ~ScnDisc ()
  {
    // The object goes first, while the nodes appended to it still exist.
    vcd_obj_destroy (obj);
    for (VcdPbcNode *n : nodes)
      {
        // The item strings are freed while the list can still be walked, before vcd_pbc_destroy()
        // gets the node. A null item is fine for free().
        if (n->kind == VCD_PBC_PLAY_LIST)
          for (CdioListNode_t *i = _cdio_list_begin (n->play_items); i;
               i = _cdio_list_node_next (i))
            free (_cdio_list_node_data (i));
        free (n->disc_change_picture);
        vcd_pbc_destroy (n);
        // The struct goes last, as the steps above still read through n.
        free (n);
      }
  }

  // Creates the node and records it for release, but does not append it. Builders can so fill in
  // all nodes first and append them in one pass.
  VcdPbcNode *node (vcd_pbc_kind_t kind, const char *id)
  {
    VcdPbcNode *n = vcd_pbc_new (kind);
    n->id = dup (id);
    nodes.push_back (n);
    return n;
  }

  /* appends in LID order */
  int append (VcdPbcNode *n) { return vcd_obj_append_pbc_node (obj, n); }
};

// Two decimal digits in one byte, for v up to 99: 59 becomes 0x59.
inline uint8_t to_bcd (unsigned v)
{
  return static_cast<uint8_t> ((v / 10) << 4 | (v % 10));
}

/* msf_t of logical sector lsn */
inline Bytes msf (uint32_t lsn)
{
  // Sector 0 lies 150 frames, or two seconds, into the disc, at 75 frames a second. Sector 225 is
  // thus frame 375, 00:05:00.
  const uint32_t f = lsn + 150;
  return {to_bcd (f / 75 / 60), to_bcd (f / 75 % 60), to_bcd (f % 75)};
}

// Overwrites bytes in place and never grows b, which must already reach off + v.size ().
inline void put (Bytes &b, size_t off, const Bytes &v)
{
  std::copy (v.begin (), v.end (), b.begin () + off);
}

// Copies the characters without the terminating zero, so the bytes after the text keep their
// value.
inline void put (Bytes &b, size_t off, const char *text)
{
  memcpy (b.data () + off, text, strlen (text));
}

inline Bytes cat (std::initializer_list<Bytes> parts)
{
  Bytes all;
  for (const Bytes &p : parts)
    all.insert (all.end (), p.begin (), p.end ());
  return all;
}

} // namespace scn

namespace scn {

/* SVCD: PAL and NTSC sequences with extra entries, a 2-unit PAL still and a
   motion clip, and play list -> selection list (with areas) -> end list,
   plus a rejected play list nobody names. */
inline void build_svcd (ScnDisc &d)
{
  // The disc is put together in three steps: parameters and positions, then sequences and
  // segments, then the PBC nodes that name them by id.
  VcdObj *obj = d.obj;
  vcd_obj_set_param_str (obj, VCD_PARAM_ALBUM_ID, "ALBUM_1");
  vcd_obj_set_param_uint (obj, VCD_PARAM_VOLUME_COUNT, 2);
  vcd_obj_set_param_uint (obj, VCD_PARAM_VOLUME_NUMBER, 1);
  vcd_obj_set_param_uint (obj, VCD_PARAM_RESTRICTION, 1);
  vcd_obj_set_param_bool (obj, VCD_PARAM_NEXT_VOL_LID2, true);
  obj->iso_size = 300;
  obj->mpeg_segment_start_extent = 225;

  Stream pal;
  pal.hsize = 480, pal.vsize = 576, pal.rate = 25.0;
  pal.audio[0] = pal.audio[1] = true;
  pal.ogt[0] = pal.ogt[1] = true;
  pal.playing_time = 1.25;
  pal.packets = 80;
  // The entries added below repeat the second and third of these points.
  pal.aps = {{0, 0.0}, {30, 0.48}, {64, 1.01}};
  VcdSequence *s0 = add_sequence (obj, pal, "seq0", "s0start", 150);
  add_entry (s0, "e0a", 30, 0.48);
  add_entry (s0, "e0b", 64, 1.01);

  Stream ntsc;
  ntsc.hsize = 480, ntsc.vsize = 480, ntsc.rate = 30000.0 / 1001;
  // Leaves a gap at audio stream 1.
  ntsc.audio[0] = ntsc.audio[2] = true;
  ntsc.playing_time = 1.75;
  ntsc.packets = 60;
  ntsc.aps = {{0, 0.0}, {20, 0.75}, {45, 1.25}};
  /* front margin 0 on SVCD: 150 + 80 packets + 150 pregap */
  VcdSequence *s1 = add_sequence (obj, ntsc, "seq1", nullptr, 380);
  add_entry (s1, "e1a", 45, 1.25);

  Stream still;
  still.still_vsize = 576;
  still.packets = 200;
  // 200 packets, spread over two segment units.
  add_segment (obj, still, "still", 2);

  Stream clip;
  clip.hsize = 480, clip.vsize = 480, clip.rate = 30000.0 / 1001;
  clip.audio[0] = true;
  clip.packets = 100;
  add_segment (obj, clip, "clip", 1);

  VcdPbcNode *play = d.node (VCD_PBC_PLAY_LIST, "play1");
  // The three items name different kinds of target: a sequence, an entry inside the second
  // sequence, and a segment.
  _cdio_list_append (play->play_items, strdup ("seq0"));
  _cdio_list_append (play->play_items, strdup ("e1a"));
  _cdio_list_append (play->play_items, strdup ("clip"));
  play->total_time = 12.34;
  play->item_wait = 5;
  play->auto_pause_wait = 75;
  // Targets are names, so a list can point to a node that is created only further down.
  play->next_target = strdup ("menu");
  play->return_target = strdup ("menu");

  VcdPbcNode *menu = d.node (VCD_PBC_SELECTION_LIST, "menu");
  // Numbering starts at 1: "play1" is selection 1 and "end" is selection 2.
  menu->base_selection = 1;
  _cdio_list_append (menu->selections, strdup ("play1"));
  _cdio_list_append (menu->selections, strdup ("end"));
  menu->play_item = strdup ("still");
  menu->default_target = strdup ("play1");
  menu->timeout_target = strdup ("end");
  menu->timeout_wait = 10;
  menu->loops = 1;
  menu->next_area = area (10, 20, 30, 40);
  menu->return_area = area (50, 5, 40, 60); /* x1 >= x2 */
  _cdio_list_append (menu->selection_areas, area (1, 2, 100, 50));
  // The areas run parallel to the selections, so the null keeps the place of "end", which has no
  // area.
  _cdio_list_append (menu->selection_areas, nullptr);

  VcdPbcNode *end = d.node (VCD_PBC_END_LIST, "end");
  end->next_volume = 2;
  end->disc_change_picture = strdup ("still");

  VcdPbcNode *hidden = d.node (VCD_PBC_PLAY_LIST, "hidden");
  // Set before the append loop below, so the object receives the node already rejected. Being
  // last, it follows the lists that are in use.
  hidden->rejected = true;

  // Appends in order of creation: play1, menu, end, hidden.
  for (VcdPbcNode *n : d.nodes)
    EXPECT_EQ (d.append (n), 0);
}

/* VCD 2.0: a PAL sequence with an entry, a 352x288 sequence at 29.97 fps, an
   NTSC still and an audio-only segment, and a PBC of play list, selection
   list (with areas for the extended PSD), end list and a play list with
   dangling references. */
inline void build_vcd2 (ScnDisc &d)
{
  // Uses the same three steps as build_svcd(), without album or volume parameters.
  VcdObj *obj = d.obj;
  obj->iso_size = 400;
  obj->mpeg_segment_start_extent = 225;

  Stream pal;
  pal.hsize = 352, pal.vsize = 288, pal.rate = 25.0;
  pal.audio[0] = true;
  pal.audio_mode = 1;
  pal.playing_time = 8.0;
  pal.packets = 200;
  // The second point is the one entry "e0" repeats.
  pal.aps = {{0, 0.0}, {100, 4.0}};
  VcdSequence *s0 = add_sequence (obj, pal, "s0", nullptr, 150);
  add_entry (s0, "e0", 100, 4.0);

  Stream odd;
  odd.hsize = 352, odd.vsize = 288, odd.rate = 30000.0 / 1001;
  odd.audio[0] = true;
  // The streams with audio use different modes, 1, 2 and 4, so a mix-up between them shows.
  odd.audio_mode = 2;
  odd.playing_time = 4.0;
  odd.packets = 100;
  odd.aps = {{0, 0.0}};
  /* 150 + 200 packets + 30 + 45 margins + 150 pregap */
  add_sequence (obj, odd, "s1", nullptr, 575);

  Stream still;
  still.still_vsize = 240;
  still.packets = 20;
  add_segment (obj, still, "menu-still", 1);

  Stream song;
  // With neither vsize nor still_vsize set, source() leaves both video slots unseen.
  song.audio[0] = true;
  song.audio_mode = 4;
  song.packets = 50;
  add_segment (obj, song, "song", 1);

  VcdPbcNode *intro = d.node (VCD_PBC_PLAY_LIST, "intro");
  _cdio_list_append (intro->play_items, strdup ("e0"));
  _cdio_list_append (intro->play_items, strdup ("menu-still"));
  intro->total_time = 2.5;
  intro->item_wait = -1;
  intro->auto_pause_wait = 65;
  intro->next_target = strdup ("menu");
  intro->return_target = strdup ("menu");

  VcdPbcNode *menu = d.node (VCD_PBC_SELECTION_LIST, "menu");
  // Numbering starts at 2, so the three selections are 2, 3 and 4.
  menu->base_selection = 2;
  _cdio_list_append (menu->selections, strdup ("intro"));
  // The menu may name itself as a target.
  _cdio_list_append (menu->selections, strdup ("menu"));
  _cdio_list_append (menu->selections, strdup ("end"));
  menu->play_item = strdup ("menu-still");
  menu->default_target = strdup ("intro");
  menu->timeout_target = strdup ("end");
  menu->timeout_wait = 2001;
  menu->loops = 200;
  menu->delayed_jump = true;
  menu->next_area = area (5, 5, 50, 50);
  _cdio_list_append (menu->selection_areas, area (1, 1, 2, 2));
  // The middle selection has no area; without this null the third area would move to it.
  _cdio_list_append (menu->selection_areas, nullptr);
  _cdio_list_append (menu->selection_areas, area (3, 3, 4, 4));

  VcdPbcNode *end = d.node (VCD_PBC_END_LIST, "end");
  end->next_volume = 3;
  end->disc_change_picture = strdup ("menu-still");

  VcdPbcNode *broken = d.node (VCD_PBC_PLAY_LIST, "broken");
  // No sequence, entry or segment here has this id, and the next item has no name at all.
  _cdio_list_append (broken->play_items, strdup ("nosuch"));
  _cdio_list_append (broken->play_items, nullptr);
  broken->next_target = strdup ("ghost");

  // The append must return 0 for "broken" too: names that lead nowhere are no reason to refuse a
  // node at this point.
  for (VcdPbcNode *n : d.nodes)
    EXPECT_EQ (d.append (n), 0);
}

} // namespace scn

#endif
