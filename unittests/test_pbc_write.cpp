/*
 * Checks how play lists, selection lists and end lists are placed in the PSD, encoded as bytes and
 * indexed in the LOT. A test builds a Disc, appends nodes, runs _vcd_pbc_layout to fix sizes and
 * offsets, then writes into memory and compares the result with bytes put together by hand.
 * Whatever changes a descriptor's length has to be set before the layout, because the writers rely
 * on its offsets. Offsets inside descriptors and the LOT count units of 8 bytes, while psd_offset
 * and the sizes count bytes. LogCapture collects the messages and also keeps errors and assertions
 * from ending the process, so a test can go on to look at the output.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "pbc.h"
#include "support.h"
#include "vcd_obj.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stores the high byte first, the byte order of the 16-bit fields in the PSD and LOT: 1000 becomes
// 0x03, 0xE8. The caller must have sized the buffer to hold at + 1.
void put16 (Bytes &b, size_t at, unsigned v)
{
  b[at] = v >> 8;
  b[at + 1] = v & 0xFF;
}

// Overwrites bytes in place from position at onwards. The vector does not grow, so it must already
// be long enough.
void put_bytes (Bytes &b, size_t at, std::initializer_list<uint8_t> bytes)
{
  for (uint8_t v : bytes)
    b[at++] = v;
}

// Areas come from malloc because the lists that hold them are emptied with free.
VcdPbcArea *area (uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2)
{
  auto *a = static_cast<VcdPbcArea *> (malloc (sizeof (VcdPbcArea)));
  *a = { x1, y1, x2, y2 };
  return a;
}

/* An authoring object with hand-made play items and PBC nodes. */
class Disc {
public:
  explicit Disc (vcd_type_t type) : obj (vcd_obj_new (type)) {}
  // The nodes belong to this class and not to the object, so both are released here.
  // vcd_pbc_destroy releases what a node holds, and the node itself still needs free. The copied
  // play item ids are kept in strings_ and go last.
  ~Disc ()
  {
    vcd_obj_destroy (obj);
    for (VcdPbcNode *node : nodes_)
      {
        // The picture id has to be freed before vcd_pbc_destroy, while the node's fields can still
        // be read.
        if (node->kind == VCD_PBC_END_LIST)
          free (node->disc_change_picture);
        vcd_pbc_destroy (node);
        free (node);
      }
    for (char *s : strings_)
      free (s);
  }
  Disc (const Disc &) = delete;
  Disc &operator= (const Disc &) = delete;

  // Builds a sequence without any MPEG data: the source is marked as scanned and given one seen
  // video header, so its info can be used directly. Both id and default_entry may be null. The
  // call order of sequences decides their play item numbers.
  VcdSequence *sequence (const char *id, const char *default_entry = nullptr)
  {
    auto *seq = static_cast<VcdSequence *> (calloc (1, sizeof (VcdSequence)));
    seq->source = static_cast<VcdMpegSource *> (calloc (1, sizeof (VcdMpegSource)));
    seq->source->scanned = true;
    seq->source->info.shdr[0].seen = true;
    // Points into the source rather than to a copy, so later changes to source->info show through
    // info as well.
    seq->info = &seq->source->info;
    seq->id = id ? strdup (id) : nullptr;
    seq->default_entry_id = default_entry ? strdup (default_entry) : nullptr;
    seq->pause_list = _cdio_list_new ();
    seq->entry_list = _cdio_list_new ();
    _cdio_list_append (obj->mpeg_sequence_list, seq);
    return seq;
  }

  // Adds an entry point after those already in the sequence. The start of the sequence counts as
  // an entry point of its own, so one call here makes two.
  void entry (VcdSequence *seq, const char *id)
  {
    auto *e = static_cast<VcdEntry *> (calloc (1, sizeof (VcdEntry)));
    e->id = strdup (id);
    _cdio_list_append (seq->entry_list, e);
  }

  /* A segment item: a still unless `motion'. */
  VcdSegment *segment (const char *id, uint32_t units, bool motion = false)
  {
    auto *seg = static_cast<VcdSegment *> (calloc (1, sizeof (VcdSegment)));
    seg->source = static_cast<VcdMpegSource *> (calloc (1, sizeof (VcdMpegSource)));
    seg->source->scanned = true;
    // Slot 0 stands for motion video and slot 1 for a still picture. The end list tests change
    // these flags to turn a still into something else.
    seg->source->info.shdr[motion ? 0 : 1].seen = true;
    seg->info = &seg->source->info;
    seg->id = strdup (id);
    seg->pause_list = _cdio_list_new ();
    // The unit count moves the numbers of later segments: after a first segment of 3 units at item
    // 1000, the next one is item 1003.
    seg->segment_count = units;
    _cdio_list_append (obj->mpeg_segment_list, seg);
    return seg;
  }

  /* Items: ids, or NULL for play nothing. */
  VcdPbcNode *play (const char *id, std::initializer_list<const char *> items)
  {
    VcdPbcNode *node = make (VCD_PBC_PLAY_LIST, id);
    for (const char *item : items)
      {
        char *copy = item ? strdup (item) : nullptr;
        // Null stays in the list as a play nothing item, and only real copies are remembered for
        // the destructor.
        if (copy)
          strings_.push_back (copy);
        _cdio_list_append (node->play_items, copy);
      }
    return append (node);
  }

  /* Selections with no areas unless given. */
  VcdPbcNode *selection (const char *id, std::initializer_list<const char *> targets,
                         bool with_areas = true)
  {
    // The writer expects one area entry per selection, null meaning no area. Pass with_areas as
    // false only when the caller fills selection_areas itself, as Menu does.
    VcdPbcNode *node = make (VCD_PBC_SELECTION_LIST, id);
    node->base_selection = 1;
    for (const char *t : targets)
      {
        _cdio_list_append (node->selections, t ? strdup (t) : nullptr);
        if (with_areas)
          _cdio_list_append (node->selection_areas, nullptr);
      }
    return append (node);
  }

  VcdPbcNode *end (const char *id) { return append (make (VCD_PBC_END_LIST, id)); }

  VcdObj *obj;

private:
  VcdPbcNode *make (vcd_pbc_kind_t kind, const char *id)
  {
    VcdPbcNode *node = vcd_pbc_new (kind);
    node->id = strdup (id);
    nodes_.push_back (node);
    return node;
  }

  // Append order gives the list ids, counting from 1, and thereby the LOT slot of each node. A
  // node that fails to append is reported but still returned, and the destructor frees it either
  // way.
  VcdPbcNode *append (VcdPbcNode *node)
  {
    EXPECT_EQ (vcd_obj_append_pbc_node (obj, node), 0);
    return node;
  }

  std::vector<VcdPbcNode *> nodes_;
  std::vector<char *> strings_;
};

// Needs a finished layout. The buffer is rounded up to whole sectors of 2048 bytes, so a PSD of 32
// bytes gives 2048 and one of 3160 gives 4096. The zero fill lets the gaps between descriptors be
// compared too.
Bytes psd_of (const VcdObj *obj, bool extended)
{
  const uint32_t size = get_psd_size (obj, extended);
  Bytes b ((size + 2047) / 2048 * 2048, 0);
  set_psd_vcd (obj, b.data (), extended);
  return b;
}

// The LOT has a fixed size of 65536 bytes. Filling it with 0xAA first shows up every byte that
// set_lot_vcd fails to write, since unused slots are expected to be 0xFF.
Bytes lot_of (const VcdObj *obj, bool extended)
{
  Bytes b (65536, 0xAA);
  set_lot_vcd (obj, b.data (), extended);
  return b;
}

/* A LOT with the given list offsets for LIDs 1, 2, ... */
Bytes lot_with (std::initializer_list<unsigned> offsets)
{
  // A slot of 0xFFFF means that no list is reachable under that id. The first two bytes are zero,
  // and list id n sits at byte 2 * n, so id 1 starts at byte 2.
  Bytes b (65536, 0xFF);
  b[0] = b[1] = 0;
  size_t lid = 1;
  for (unsigned o : offsets)
    put16 (b, 2 * lid++, o);
  return b;
}

/* One descriptor, encoded alone into a zero-filled buffer. */
Bytes node_bytes (const VcdObj *obj, const VcdPbcNode *node, bool extended)
{
  Bytes b (_vcd_pbc_node_length (obj, node, extended), 0);
  // The 64 spare bytes catch a writer that runs past the length reported by _vcd_pbc_node_length.
  // They must still be zero afterwards.
  Bytes room (b.size () + 64, 0);
  _vcd_pbc_node_write (obj, node, room.data (), extended);
  for (size_t i = b.size (); i < room.size (); i++)
    EXPECT_EQ (room[i], 0) << "beyond the descriptor at " << i;
  memcpy (b.data (), room.data (), b.size ());
  return b;
}

} // namespace

TEST (PbcWrite, WaitTimeCodes)
{
  // Negative waits become 255, meaning no limit, and 0 to 60 are stored as they are. Above that
  // the code is 60 plus the tens of seconds beyond 60, with halves rounded to the even number: 65
  // gives 0.5, so 60; 75 gives 1.5, so 62; 85 gives 2.5, so 62 again; 1995 gives 193.5, so 254.
  const struct {
    int seconds;
    uint8_t code;
  } cases[] = {
    { -1, 255 }, { -300, 255 }, { 0, 0 },   { 1, 1 },      { 60, 60 },    { 61, 60 },
    { 65, 60 },  { 75, 62 },    { 85, 62 }, { 1990, 253 }, { 1995, 254 }, { 2000, 254 }
  };
  LogCapture log;
  for (const auto &c : cases)
    EXPECT_EQ (_vcd_pbc_wait_time_code (c.seconds), c.code) << c.seconds;
  EXPECT_TRUE (log.messages ().empty ());

  // 2000 seconds is the longest wait that can be coded, so 2001 yields the same code as 2000 and
  // adds a warning.
  EXPECT_EQ (_vcd_pbc_wait_time_code (2001), 254);
  EXPECT_EQ (log.at (VCD_LOG_WARN),
             std::vector<std::string> { "wait time of 2001s clipped to 2000s" });
}

TEST (PbcWrite, PlayListThenEndList)
{
  // The play list takes 14 bytes plus 2 for each of its two items, 18 in all, and is padded to 24.
  // The end list adds 8, which gives 32. Without selection lists the extended PSD comes out
  // identical.
  Disc disc (VCD_TYPE_VCD2);
  disc.sequence ("seq");
  disc.play ("A", { "seq", nullptr });
  disc.end ("B");

  LogCapture log;
  // The size summary is a debug message, so the threshold has to be lowered before the layout
  // runs.
  vcd_log_threshold = 1;
  _vcd_pbc_layout (disc.obj);
  EXPECT_TRUE (log.contains (VCD_LOG_DEBUG, "pbc: psd size 32 (extended psd 32)"));
  EXPECT_EQ (get_psd_size (disc.obj, false), 32u);
  EXPECT_EQ (get_psd_size (disc.obj, true), 32u);

  Bytes psd (2048, 0);
  put_bytes (psd, 0,
             { 0x10, 2, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0x00, 0x02,
               0x00, 0x00 });
  put_bytes (psd, 24, { 0x1F, 0, 0, 0, 0, 0, 0, 0 });
  EXPECT_TRUE (same_bytes (psd_of (disc.obj, false), psd));
  EXPECT_TRUE (same_bytes (psd_of (disc.obj, true), psd));
  // The end list starts at byte 24, which is 3 in units of 8.
  EXPECT_TRUE (same_bytes (lot_of (disc.obj, false), lot_with ({ 0, 3 })));
  EXPECT_TRUE (same_bytes (lot_of (disc.obj, true), lot_with ({ 0, 3 })));
}

TEST (PbcWrite, NoDescriptorCrossesASector)
{
  Disc disc (VCD_TYPE_SVCD);
  // Play nothing items need no lookup, which makes them a cheap way to reach a chosen length: 14 +
  // 2 * 493 is 1000 bytes, and 14 + 2 * 543 is 1100.
  VcdPbcNode *a = disc.play ("A", {});
  for (int i = 0; i < 493; i++)
    _cdio_list_append (a->play_items, nullptr);
  VcdPbcNode *b = disc.play ("B", {});
  for (int i = 0; i < 543; i++)
    _cdio_list_append (b->play_items, nullptr);
  disc.end ("C");

  EXPECT_EQ (_vcd_pbc_node_length (disc.obj, a, false), 1000u);
  EXPECT_EQ (_vcd_pbc_node_length (disc.obj, b, false), 1100u);
  _vcd_pbc_layout (disc.obj);
  EXPECT_EQ (a->psd_offset, 0u);
  // Placed directly after the first list, the second would run from 1000 to 2100 and cross the
  // boundary at 2048, so it moves to the next sector. Its 1100 bytes are padded to 1104, and the
  // end list follows at 3152.
  EXPECT_EQ (b->psd_offset, 2048u);
  EXPECT_EQ (disc.obj->psd_size, 2048u + 1104 + 8);

  Bytes psd = psd_of (disc.obj, false);
  // Stops the test here on a wrong size, because the lines below index up to byte 3152.
  ASSERT_EQ (psd.size (), 4096u);
  EXPECT_EQ (psd[0], 0x10);
  // The item count has a single byte, so only the low 8 bits of 493 appear, which is 237.
  EXPECT_EQ (psd[1], 493 & 0xFF);
  EXPECT_EQ (psd[2048], 0x10);
  EXPECT_EQ (psd[2049], 543 & 0xFF);
  EXPECT_EQ (psd[2048 + 1104], 0x1F);
  EXPECT_TRUE (same_bytes (lot_of (disc.obj, false), lot_with ({ 0, 256, 256 + 138 })));
}

TEST (PbcWrite, RejectedNodeKeepsDescriptorButNoLotEntry)
{
  Disc disc (VCD_TYPE_VCD2);
  disc.end ("first");
  VcdPbcNode *r = disc.play ("hidden", {});
  // Must be set before the layout and the write. The node keeps its id and its place in the PSD,
  // but the top bit of the id field is set, giving 0x8002, and its LOT slot stays 0xFFFF.
  r->rejected = true;
  disc.end ("last");
  _vcd_pbc_layout (disc.obj);

  EXPECT_EQ (r->lid, 2u);
  Bytes psd = psd_of (disc.obj, false);
  // The first end list fills bytes 0 to 7, so the rejected list begins at 8. Its 14 bytes are
  // padded to 16, which puts the last list at byte 24, or LOT value 3.
  EXPECT_EQ (Bytes (psd.begin () + 8, psd.begin () + 12), (Bytes { 0x10, 0, 0x80, 0x02 }));
  EXPECT_TRUE (same_bytes (lot_of (disc.obj, false), lot_with ({ 0, 0xFFFF, 3 })));
}

namespace {

/* play -> sel -> end with every field that the three kinds carry. */
struct Menu {
  // Targets are given by id and resolved only when the bytes are written, so play can name sel and
  // end before those exist. The layout comes last, once every length is known.
  explicit Menu (vcd_type_t type) : disc (type)
  {
    disc.sequence ("seq");
    disc.segment ("menu", 1);

    play = disc.play ("play", { "seq", "menu" });
    play->next_target = strdup ("sel");
    play->return_target = strdup ("end");
    // Playing time is stored in fifteenths of a second: 12.34 * 15 is 185.1, stored as 185 or
    // 0xB9.
    play->total_time = 12.34;
    play->item_wait = 5;
    play->auto_pause_wait = -1;

    sel = disc.selection ("sel", { "play", "end" }, false);
    sel->previous_target = strdup ("play");
    sel->return_target = strdup ("end");
    sel->default_target = strdup ("play");
    sel->timeout_target = strdup ("end");
    sel->timeout_wait = 10;
    sel->loops = 3;
    sel->play_item = strdup ("menu");
    sel->previous_area = area (1, 2, 3, 4);
    sel->default_area = area (10, 20, 30, 40);
    _cdio_list_append (sel->selection_areas, area (5, 6, 7, 8));
    // The second selection has no area of its own. The null keeps the two lists equally long and
    // is written as four zero bytes.
    _cdio_list_append (sel->selection_areas, nullptr);

    end = disc.end ("end");
    _vcd_pbc_layout (disc.obj);
  }

  Disc disc;
  VcdPbcNode *play, *sel, *end;
};

// Only the position of the end list differs between the forms of the PSD, so it is the one
// parameter, in units of 8 bytes. The missing previous target reads 0xFFFF, next is 3 for byte 24,
// and the items are 2 for the first sequence and 1000 for the first segment.
Bytes play_bytes (unsigned end_offset)
{
  Bytes b (18, 0);
  put_bytes (b, 0, { 0x10, 2, 0x00, 0x01, 0xFF, 0xFF, 0x00, 0x03 });
  put16 (b, 8, end_offset);
  put_bytes (b, 10, { 0x00, 0xB9, 5, 255, 0x00, 0x02, 0x03, 0xE8 });
  return b;
}

// Expected bytes of the sel node, with or without areas. The fixed part takes 20 bytes and two
// selections add 4, making 24. Areas add four fixed ones and one per selection, 4 bytes each,
// making 48.
Bytes selection_bytes (uint8_t tag, uint8_t flags, unsigned end_offset, bool areas)
{
  Bytes b (areas ? 48 : 24, 0);
  put_bytes (b, 0, { tag, flags, 2, 1, 0x00, 0x02, 0x00, 0x00, 0xFF, 0xFF });
  put16 (b, 10, end_offset);
  // The default target is play, which lies at offset 0. Zero is thus a real target here, and
  // 0xFFFF marks an absent one.
  put16 (b, 12, 0);
  put16 (b, 14, end_offset);
  put_bytes (b, 16, { 10, 3, 0x03, 0xE8, 0x00, 0x00 });
  put16 (b, 22, end_offset);
  if (areas)
    {
      // The fixed areas follow the selections in the order previous, next, return, default. Next
      // and return were not given, so bytes 28 to 35 stay zero, and the selection areas begin at
      // 40.
      put_bytes (b, 24, { 1, 2, 3, 4 });
      put_bytes (b, 36, { 10, 20, 30, 40 });
      put_bytes (b, 40, { 5, 6, 7, 8 });
    }
  return b;
}

// Places each part at its byte offset in a single zeroed sector. Parts must end within 2048 bytes,
// as nothing checks this.
Bytes psd_with (std::initializer_list<std::pair<unsigned, Bytes>> parts)
{
  Bytes b (2048, 0);
  for (const auto &p : parts)
    memcpy (&b[p.first], p.second.data (), p.second.size ());
  return b;
}

const Bytes end_bytes { 0x1F, 0, 0, 0, 0, 0, 0, 0 };

} // namespace

TEST (PbcWrite, Vcd2StandardAndExtended)
{
  Menu m (VCD_TYPE_VCD2);
  LogCapture log;

  // The selection list starts at 24 in both forms. It takes 24 bytes in the standard PSD and 48 in
  // the extended one, so the end list lies at 48 or at 72, and the sizes are 56 and 80.
  EXPECT_EQ (m.sel->psd_offset, 24u);
  EXPECT_EQ (m.end->psd_offset, 48u);
  EXPECT_EQ (m.end->psd_x_offset, 72u);
  EXPECT_EQ (get_psd_size (m.disc.obj, false), 56u);
  EXPECT_EQ (get_psd_size (m.disc.obj, true), 80u);

  EXPECT_TRUE (same_bytes (
    psd_of (m.disc.obj, false),
    psd_with (
      { { 0, play_bytes (6) }, { 24, selection_bytes (0x18, 0, 6, false) }, { 48, end_bytes } })));
  // The extended form differs in the tag 0x1A, the added areas and the end list offset, 72 / 8 =
  // 9. The flags byte remains 0.
  EXPECT_TRUE (same_bytes (
    psd_of (m.disc.obj, true),
    psd_with (
      { { 0, play_bytes (9) }, { 24, selection_bytes (0x1A, 0, 9, true) }, { 72, end_bytes } })));
  EXPECT_TRUE (same_bytes (lot_of (m.disc.obj, false), lot_with ({ 0, 3, 6 })));
  EXPECT_TRUE (same_bytes (lot_of (m.disc.obj, true), lot_with ({ 0, 3, 9 })));
  EXPECT_TRUE (log.messages ().empty ());
}

TEST (PbcWrite, SvcdSelectionCarriesAreas)
{
  // These types put the areas into their ordinary PSD: the tag stays 0x18 and the flags byte
  // becomes 1. The sizes therefore match the extended PSD of VCD 2.0.
  for (vcd_type_t type : { VCD_TYPE_SVCD, VCD_TYPE_HQVCD })
    {
      Menu m (type);
      LogCapture log;
      EXPECT_EQ (get_psd_size (m.disc.obj, false), 80u);
      EXPECT_TRUE (same_bytes (psd_of (m.disc.obj, false),
                               psd_with ({ { 0, play_bytes (9) },
                                           { 24, selection_bytes (0x18, 1, 9, true) },
                                           { 72, end_bytes } })));
      EXPECT_TRUE (log.messages ().empty ());
    }
}

TEST (PbcWrite, PlayItemNumbers)
{
  Disc disc (VCD_TYPE_VCD2);
  VcdSequence *a = disc.sequence ("a");
  disc.entry (a, "a1");
  disc.entry (a, "a2");
  disc.sequence ("b", "bstart");
  disc.segment ("s1", 3);
  disc.segment ("s2", 1);
  // Sequences count from 2 and segments from 1000. Entry points count from 100 across all
  // sequences, and each sequence start takes a number: the start of a is 100, a1 is 101, a2 is 102
  // and bstart is 103. The first segment covers 3 units, so s2 is 1003, or 0x03EB.
  VcdPbcNode *p = disc.play ("p", { "a", "b", "a1", "a2", "bstart", "s1", "s2", nullptr, "nope" });
  _vcd_pbc_layout (disc.obj);

  LogCapture log;
  Bytes got = node_bytes (disc.obj, p, false);
  // The items begin after the 14 fixed bytes. Null and an unknown id both end up as 0, but only
  // the unknown id logs an error.
  EXPECT_EQ (Bytes (got.begin () + 14, got.end ()),
             (Bytes { 0, 2, 0, 3, 0, 101, 0, 102, 0, 103, 0x03, 0xE8, 0x03, 0xEB, 0, 0, 0, 0 }));
  EXPECT_EQ (log.at (VCD_LOG_ERROR),
             std::vector<std::string> { "PSD: referenced play item 'nope' not found" });
}

TEST (PbcWrite, PlayListTimesAndWaits)
{
  Disc disc (VCD_TYPE_VCD2);
  VcdPbcNode *p = disc.play ("p", {});
  // At 15 units per second this is exactly 65535, the largest value the 16-bit time field holds.
  p->total_time = 4369.0; /* 65535 units */
  p->item_wait = 75;
  p->auto_pause_wait = 3000;
  // An unknown target is written as 0xFFFF, just like an absent one, so the error message is the
  // only sign of it.
  p->previous_target = strdup ("ghost");
  _vcd_pbc_layout (disc.obj);

  LogCapture log;
  Bytes got = node_bytes (disc.obj, p, false);
  EXPECT_EQ (got,
             (Bytes { 0x10, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 62, 254 }));
  EXPECT_EQ (log.at (VCD_LOG_ERROR),
             std::vector<std::string> { "PSD: referenced PSD 'ghost' not found" });
  EXPECT_EQ (log.at (VCD_LOG_WARN),
             std::vector<std::string> { "wait time of 3000s clipped to 2000s" });
}

TEST (PbcWrite, SelectionLoopAndDefaultModes)
{
  Disc disc (VCD_TYPE_VCD2);
  disc.sequence ("seq");
  VcdPbcNode *s = disc.selection ("s", { "s" });
  // Byte 17 holds the loop count in its low 7 bits and the delayed jump flag in the top bit. 200
  // is cut to 127, and with the flag the byte becomes 0x7F + 0x80 = 0xFF.
  s->loops = 200;
  s->delayed_jump = true;
  s->timeout_wait = -1;
  _vcd_pbc_layout (disc.obj);

  {
    LogCapture log;
    Bytes got = node_bytes (disc.obj, s, false);
    EXPECT_EQ (got[17], 0xFF);
    EXPECT_EQ (got[16], 255);
    EXPECT_EQ (log.at (VCD_LOG_WARN), std::vector<std::string> { "loop count 200 > 127" });
  }

  // The changes from here on leave the number of selections alone, so the descriptor keeps its
  // length and the earlier layout still holds.
  s->loops = 1;
  s->delayed_jump = false;
  // A sequence without added entries has one entry point, which equals the one selection. The
  // multi default modes demand this match, so no error is expected below.
  s->play_item = strdup ("seq");
  s->default_target = strdup ("s");
  const struct {
    unsigned mode;
    uint8_t hi, lo;
    const char *warning;
  } modes[] = {
    { VCD_SELECTION_NORMAL, 0x00, 0x00, nullptr },
    { VCD_SELECTION_MULTI_DEFAULT, 0xFF, 0xFE,
      "ignoring default target 's' for multi default selection 's'" },
    { VCD_SELECTION_MULTI_DEFAULT_NO_NUM, 0xFF, 0xFD,
      "ignoring default target 's' for multi default (w/o num) selection 's'" },
  };
  for (const auto &m : modes)
    {
      s->selection_mode = m.mode;
      LogCapture log;
      Bytes got = node_bytes (disc.obj, s, false);
      // In normal mode the default target is s itself at offset 0. The multi default modes put
      // 0xFFFE or 0xFFFD in that field instead and warn that the given target is ignored.
      EXPECT_EQ (got[12], m.hi) << m.mode;
      EXPECT_EQ (got[13], m.lo) << m.mode;
      EXPECT_EQ (got[17], 1);
      std::vector<std::string> want;
      if (m.warning)
        want.push_back (m.warning);
      EXPECT_EQ (log.at (VCD_LOG_WARN), want);
      // The index at the end is evaluated only when the check fails, that is, when there is a
      // first message to show.
      EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ()) << log.at (VCD_LOG_ERROR)[0];
    }
}

/* The consistency rules of a selection list, one by one. */
struct SelectionRule {
  const char *name;
  // Spoils one thing in an otherwise valid selection list. It runs before the layout, so it may
  // also change the number of selections.
  void (*setup) (VcdPbcNode *s);
  // The level at which the messages are expected. Others at error level or above fail the test,
  // while extra warnings beside an expected error are let through.
  vcd_log_level level;
  // For errors and warnings this is the full list in order. For an assertion only the first entry
  // is used, as a part of the logged text.
  std::vector<std::string> messages;
};

TEST (PbcWrite, SelectionRules)
{
  const SelectionRule rules[] = {
    { "bsn 0",
      [] (VcdPbcNode *s) { s->base_selection = 0; },
      VCD_LOG_ERROR,
      { "selection 's': BSN (0) not in range [1..99]" } },
    { "bsn 99 + 2",
      [] (VcdPbcNode *s) { s->base_selection = 99; },
      VCD_LOG_ERROR,
      { "selection 's': BSN + NOS (99 + 2) > 100" } },
    { "bsn 100",
      [] (VcdPbcNode *s) { s->base_selection = 100; },
      VCD_LOG_ERROR,
      { "selection 's': BSN (100) not in range [1..99]",
        "selection 's': BSN + NOS (100 + 2) > 100" } },
    { "nos 100",
      [] (VcdPbcNode *s) {
        // With the two targets already present this makes 100 selections, one over the limit.
        // Areas are added in step so that the check on equal list lengths stays quiet.
        for (int i = 0; i < 98; i++)
          {
            _cdio_list_append (s->selections, strdup ("t"));
            _cdio_list_append (s->selection_areas, nullptr);
          }
      },
      VCD_LOG_ERROR,
      { "selection 's': too many selections (100 > 99)",
        "selection 's': BSN + NOS (1 + 100) > 100" } },
    { "mode 3",
      [] (VcdPbcNode *s) { s->selection_mode = 3; },
      VCD_LOG_ASSERT,
      { "(_vcd_pbc_node_write): should not be reached" } },
    { "no way out",
      [] (VcdPbcNode *s) {
        // Removes both ways of choosing a target. With a finite loop count, a finite wait and no
        // timeout target, playback would have nowhere to go, which is what the warning reports.
        _cdio_list_free (s->selections, true, free);
        _cdio_list_free (s->selection_areas, true, free);
        s->selections = _cdio_list_new ();
        s->selection_areas = _cdio_list_new ();
        s->loops = 2;
        s->timeout_wait = 0;
      },
      VCD_LOG_WARN,
      { "PSD: selection 's': neither timeout nor select target available, but neither loop count is"
        " infinite nor timeout wait time" } },
    { "timeout never (wait)",
      [] (VcdPbcNode *s) {
        // A wait of -1 lasts forever, so the timeout target can never be reached. The next rule
        // gets the same result with a loop count of 0, which repeats endlessly.
        s->timeout_target = strdup ("t");
        s->timeout_wait = -1;
      },
      VCD_LOG_WARN,
      { "PSD: selection 's': timeout target 't' is never used due to loop count or timeout wait"
        " time given" } },
    { "timeout never (loops)",
      [] (VcdPbcNode *s) {
        s->timeout_target = strdup ("t");
        s->loops = 0;
      },
      VCD_LOG_WARN,
      { "PSD: selection 's': timeout target 't' is never used due to loop count or timeout wait"
        " time given" } },
    { "unknown play item",
      [] (VcdPbcNode *s) { s->play_item = strdup ("nothing"); },
      VCD_LOG_ERROR,
      { "PSD: referenced play item 'nothing' not found" } },
    { "unknown target",
      [] (VcdPbcNode *s) { s->next_target = strdup ("nowhere"); },
      VCD_LOG_ERROR,
      { "PSD: referenced PSD 'nowhere' not found" } },
    { "unknown selection",
      [] (VcdPbcNode *s) {
        _cdio_list_append (s->selections, strdup ("void"));
        _cdio_list_append (s->selection_areas, nullptr);
      },
      VCD_LOG_ERROR,
      { "PSD: referenced PSD 'void' not found" } },
    { "multi default, delayed",
      [] (VcdPbcNode *s) {
        s->selection_mode = VCD_SELECTION_MULTI_DEFAULT;
        // This sequence has two entry points to match the two selections, so the delayed jump is
        // the only thing left to complain about.
        s->play_item = strdup ("other");
        s->delayed_jump = true;
      },
      VCD_LOG_WARN,
      { "selection 's': jump timing shall be immediate" } },
    { "multi default, bsn 2",
      [] (VcdPbcNode *s) {
        s->selection_mode = VCD_SELECTION_MULTI_DEFAULT;
        // An entry point id is accepted as well as a sequence id, and the entry count is taken
        // from the sequence it belongs to.
        s->play_item = strdup ("other_e1");
        s->base_selection = 2;
      },
      VCD_LOG_ERROR,
      { "selection 's': BSN != 1 for multi default selection" } },
    { "multi default, no play item",
      [] (VcdPbcNode *s) { s->selection_mode = VCD_SELECTION_MULTI_DEFAULT_NO_NUM; },
      VCD_LOG_ERROR,
      { "selection 's': play nothing play item not allowed for multidefault list" } },
    { "multi default, entry count",
      [] (VcdPbcNode *s) {
        s->selection_mode = VCD_SELECTION_MULTI_DEFAULT;
        // This sequence has only its start as entry point, one against two selections.
        s->play_item = strdup ("seq");
      },
      VCD_LOG_ERROR,
      { "selection 's': number of entrypoints (1 for sequence 'seq') != number of"
        " selections (2)" } },
    { "multi default, segment",
      [] (VcdPbcNode *s) {
        s->selection_mode = VCD_SELECTION_MULTI_DEFAULT;
        s->play_item = strdup ("still");
      },
      VCD_LOG_ERROR,
      { "selection 's': play item 'still' is requried to be sequence or entry point item for"
        " multi default selecton" } },
    { "area x",
      [] (VcdPbcNode *s) { s->next_area = area (9, 1, 9, 2); },
      VCD_LOG_ERROR,
      { "selection 's': area x1 >= x2 (9 >= 9)" } },
    { "area y",
      [] (VcdPbcNode *s) { s->return_area = area (1, 7, 2, 3); },
      VCD_LOG_ERROR,
      { "selection 's': area y1 >= y2 (7 >= 3)" } },
    { "area x zero, y set",
      [] (VcdPbcNode *s) { s->default_area = area (0, 1, 0, 2); },
      VCD_LOG_ERROR,
      { "selection 's': area x1 >= x2 (0 >= 0)" } },
    { "selection area both",
      [] (VcdPbcNode *s) {
        _cdio_list_free (s->selection_areas, true, free);
        s->selection_areas = _cdio_list_new ();
        // Both coordinates are the wrong way round, and each is reported on its own, x before y.
        _cdio_list_append (s->selection_areas, area (5, 5, 1, 1));
        _cdio_list_append (s->selection_areas, nullptr);
      },
      VCD_LOG_ERROR,
      { "selection 's': area x1 >= x2 (5 >= 1)", "selection 's': area y1 >= y2 (5 >= 1)" } },
    { "areas short",
      [] (VcdPbcNode *s) {
        _cdio_list_free (s->selection_areas, true, free);
        s->selection_areas = _cdio_list_new ();
        // One valid area for two selections, so nothing but the length check can fire.
        _cdio_list_append (s->selection_areas, area (1, 1, 2, 2));
      },
      VCD_LOG_ASSERT,
      { "(_vcd_pbc_node_write): assertion failed: (n == _nos)" } },
  };

  for (const auto &rule : rules)
    {
      // On this type the ordinary PSD carries areas, so one write covers the area rules too.
      Disc disc (VCD_TYPE_SVCD);
      disc.sequence ("seq");
      VcdSequence *other = disc.sequence ("other"); /* two entry points */
      disc.entry (other, "other_e1");
      disc.segment ("still", 1);
      VcdPbcNode *s = disc.selection ("s", { "t", "t" });
      s->loops = 1;
      s->timeout_wait = 5;
      disc.end ("t");
      rule.setup (s);
      _vcd_pbc_layout (disc.obj);

      // Starts after the layout so that only messages from the size query and the writing are
      // compared.
      LogCapture log;
      Bytes psd = psd_of (disc.obj, false);
      std::vector<std::string> got = log.at (rule.level);
      if (rule.level == VCD_LOG_ASSERT)
        {
          // Ends the test if there is no message, since got[0] is read next. The logged assertion
          // includes a source line number, which is why only parts of the text are compared.
          ASSERT_EQ (got.size (), 1u) << rule.name;
          EXPECT_NE (got[0].find ("file pbc: line"), std::string::npos) << got[0];
          EXPECT_NE (got[0].find (rule.messages[0]), std::string::npos) << rule.name << got[0];
        }
      else
        EXPECT_EQ (got, rule.messages) << rule.name;
      /* nothing else at error level or above */
      for (const auto &msg : log.messages ())
        if (msg.first != rule.level && msg.first >= VCD_LOG_ERROR)
          ADD_FAILURE () << rule.name << ": " << msg.second;
    }
}

TEST (PbcWrite, AreasStoredUnchangedWhenWrong)
{
  Disc disc (VCD_TYPE_VCD2);
  VcdPbcNode *s = disc.selection ("s", { "s" });
  s->loops = 1;
  s->timeout_wait = -1;
  // x1 equals x2, which is already an error because an area needs x1 < x2. The writer reports it
  // and still stores the four values as given.
  s->next_area = area (9, 1, 9, 2);
  _vcd_pbc_layout (disc.obj);

  LogCapture log;
  Bytes x = node_bytes (disc.obj, s, true);
  // 20 fixed bytes, 2 for the selection, 16 for the four fixed areas and 4 for the selection area
  // give 42. The fixed areas start at 22, so the next area lies at 26.
  Bytes want (42, 0);
  put_bytes (want, 0, { 0x1A, 0,    1,    1,    0,    1,   0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 255, 1,    0,    0,    0,    0 });
  put_bytes (want, 26, { 9, 1, 9, 2 });
  EXPECT_TRUE (same_bytes (x, want));
  EXPECT_EQ (log.at (VCD_LOG_ERROR),
             std::vector<std::string> { "selection 's': area x1 >= x2 (9 >= 9)" });

  /* the standard PSD of VCD 2.0 has no areas and no area checks */
  log.clear ();
  Bytes std_psd = node_bytes (disc.obj, s, false);
  EXPECT_EQ (std_psd.size (), 22u);
  EXPECT_EQ (std_psd[0], 0x18);
  EXPECT_TRUE (log.messages ().empty ());
}

TEST (PbcWrite, ExtraSelectionAreasStayInside)
{
  Disc disc (VCD_TYPE_SVCD);
  VcdPbcNode *s = disc.selection ("s", { "s", "s" }, false);
  s->loops = 1;
  // Five areas for two selections: the three surplus ones would take 12 bytes past the end of the
  // descriptor, well within the 64 spare bytes that node_bytes checks.
  for (int i = 0; i < 5; i++)
    _cdio_list_append (s->selection_areas, area (1, 1, 2, 2));
  _vcd_pbc_layout (disc.obj);

  LogCapture log;
  Bytes got = node_bytes (disc.obj, s, false); /* checks the bytes beyond */
  EXPECT_EQ (got.size (), 48u);
  // Two selections put the first selection area at 20 + 4 + 16 = 40, and exactly two are written.
  EXPECT_EQ (Bytes (got.begin () + 40, got.end ()), (Bytes { 1, 1, 2, 2, 1, 1, 2, 2 }));
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(n == _nos)"));
}

TEST (PbcWrite, EndListOnVcd2IgnoresExtendedAttributes)
{
  Disc disc (VCD_TYPE_VCD2);
  disc.segment ("pic", 1);
  VcdPbcNode *e = disc.end ("e");
  e->next_volume = 2;
  e->disc_change_picture = strdup ("pic");
  _vcd_pbc_layout (disc.obj);

  LogCapture log;
  EXPECT_EQ (node_bytes (disc.obj, e, false), end_bytes);
  EXPECT_EQ (node_bytes (disc.obj, e, true), end_bytes);
  // One warning for each of the two writes. Neither form takes over the volume or the picture, so
  // both equal a plain end list.
  EXPECT_EQ (log.at (VCD_LOG_WARN),
             (std::vector<std::string> { "extended end list attributes ignored for non-SVCD",
                                         "extended end list attributes ignored for non-SVCD" }));
}

TEST (PbcWrite, EndListOnSvcd)
{
  const struct {
    const char *picture;
    unsigned next_volume;
    // Byte 1 holds the next volume, and bytes 2 and 3 hold the picture's play item number. A
    // doubtful picture is still written with its number and only causes a warning, while an
    // unknown id gives 0 and an error.
    Bytes bytes;
    vcd_log_level level;
    std::vector<std::string> messages;
  } cases[] = {
    { nullptr, 3, { 0x1F, 3, 0, 0, 0, 0, 0, 0 }, VCD_LOG_WARN, {} },
    { "pic", 2, { 0x1F, 2, 0x03, 0xE8, 0, 0, 0, 0 }, VCD_LOG_WARN, {} },
    { "pic",
      0,
      { 0x1F, 0, 0x03, 0xE8, 0, 0, 0, 0 },
      VCD_LOG_WARN,
      { "PSD: endlist 'e': change disc picture given, but next volume is 0" } },
    { "clip",
      2,
      { 0x1F, 2, 0x03, 0xE9, 0, 0, 0, 0 },
      VCD_LOG_WARN,
      { "PSD: endlist 'e': referenced play item 'clip' should be a still picture" } },
    { "seq",
      2,
      { 0x1F, 2, 0, 2, 0, 0, 0, 0 },
      VCD_LOG_WARN,
      { "PSD: endlist 'e': referenced play item 'seq' is not a segment play item" } },
    { "gone",
      2,
      { 0x1F, 2, 0, 0, 0, 0, 0, 0 },
      VCD_LOG_ERROR,
      { "PSD: referenced play item 'gone' not found" } },
    { "empty",
      2,
      { 0x1F, 2, 0x03, 0xEA, 0, 0, 0, 0 },
      VCD_LOG_WARN,
      { "PSD: endlist 'e': referenced play item 'empty' should be a still picture" } },
    { "hires", 2, { 0x1F, 2, 0x03, 0xEB, 0, 0, 0, 0 }, VCD_LOG_WARN, {} },
  };
  for (const auto &c : cases)
    {
      Disc disc (VCD_TYPE_SVCD);
      disc.sequence ("seq");
      disc.segment ("pic", 1);
      // The segments have one unit each and are numbered in this order: pic 1000, clip 1001, empty
      // 1002, hires 1003.
      disc.segment ("clip", 1, true);
      // With no video header seen at all the segment does not count as a still picture either.
      disc.segment ("empty", 1)->source->info.shdr[1].seen = false;
      VcdSegment *hires = disc.segment ("hires", 1);
      hires->source->info.shdr[1].seen = false;
      // Slot 2 alone is enough to count as a still picture, so this case expects no warning.
      hires->source->info.shdr[2].seen = true;
      VcdPbcNode *e = disc.end ("e");
      e->next_volume = c.next_volume;
      e->disc_change_picture = c.picture ? strdup (c.picture) : nullptr;
      _vcd_pbc_layout (disc.obj);

      LogCapture log;
      EXPECT_EQ (node_bytes (disc.obj, e, false), c.bytes) << (c.picture ? c.picture : "-");
      EXPECT_EQ (log.at (c.level), c.messages) << (c.picture ? c.picture : "-");
    }
}

TEST (PbcWrite, ExtendedOnlyOnVcd2)
{
  Disc disc (VCD_TYPE_SVCD);
  VcdPbcNode *e = disc.end ("e");
  _vcd_pbc_layout (disc.obj);
  EXPECT_EQ (disc.obj->psdx_size, 0u);

  LogCapture log;
  const std::string cap = "assertion failed: (_vcd_obj_has_cap_p (obj, _CAP_PBC_X))";
  // The assertion is logged, and under the capture the function carries on and returns the usual
  // length of an end list.
  EXPECT_EQ (_vcd_pbc_node_length (disc.obj, e, true), 8u);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, cap));
  log.clear ();
  EXPECT_EQ (_lookup_psd_offset (disc.obj, "e", true), 0u);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, cap));
  log.clear ();
  get_psd_size (disc.obj, true);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, cap));

  /* the extended files were never sized: nothing is written */
  log.clear ();
  // The 0xAA fill would reveal any write. Both calls must stop before touching the buffer, each
  // with one assertion.
  Bytes psd (64, 0xAA), lot (65536, 0xAA);
  set_psd_vcd (disc.obj, psd.data (), true);
  set_lot_vcd (disc.obj, lot.data (), true);
  EXPECT_EQ (log.at (VCD_LOG_ASSERT).size (), 2u);
  // The assertion text quotes the argument by name. It is p_obj in these writers and obj in the
  // functions above, hence the separate string.
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(_vcd_obj_has_cap_p (p_obj, _CAP_PBC_X))"));
  EXPECT_EQ (psd, Bytes (64, 0xAA));
  EXPECT_EQ (lot, Bytes (65536, 0xAA));
}

TEST (PbcWrite, WithoutPbc)
{
  Disc disc (VCD_TYPE_VCD2);
  // The layout accepts an object without nodes and leaves both sizes at 0. Querying the size is
  // allowed too, but the writers insist that there is something to write.
  _vcd_pbc_layout (disc.obj);
  EXPECT_EQ (disc.obj->psd_size, 0u);
  EXPECT_EQ (disc.obj->psdx_size, 0u);
  EXPECT_EQ (get_psd_size (disc.obj, false), 0u);

  LogCapture log;
  Bytes lot (65536, 0xAA);
  set_lot_vcd (disc.obj, lot.data (), false);
  // The LOT buffer can serve for the PSD as well, because neither call may change it.
  set_psd_vcd (disc.obj, lot.data (), false);
  EXPECT_EQ (log.at (VCD_LOG_ASSERT).size (), 2u);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(_vcd_pbc_available (p_obj))"));
  EXPECT_EQ (lot, Bytes (65536, 0xAA));
}

TEST (PbcWrite, LookupPsdOffset)
{
  Disc disc (VCD_TYPE_VCD2);
  // 14 bytes plus one item make 16, so b starts at byte 16, which is 2 in units of 8.
  disc.play ("a", { nullptr });
  disc.end ("b");
  _vcd_pbc_layout (disc.obj);

  {
    LogCapture log;
    // A null id means that no target was given and yields 0xFFFF without a message. An unknown id
    // yields the same value but logs an error.
    EXPECT_EQ (_lookup_psd_offset (disc.obj, nullptr, false), 0xFFFF);
    EXPECT_EQ (_lookup_psd_offset (disc.obj, "a", false), 0);
    EXPECT_EQ (_lookup_psd_offset (disc.obj, "b", false), 2);
    EXPECT_EQ (_lookup_psd_offset (disc.obj, "b", true), 2);
    EXPECT_TRUE (log.messages ().empty ());
    EXPECT_EQ (_lookup_psd_offset (disc.obj, "c", false), 0xFFFF);
    EXPECT_EQ (log.at (VCD_LOG_ERROR),
               std::vector<std::string> { "PSD: referenced PSD 'c' not found" });
  }

  // With the capture gone, an error ends the process with status 1. The call therefore runs in a
  // child process, and the test itself continues.
  EXPECT_EXIT (_lookup_psd_offset (disc.obj, "c", false), ::testing::ExitedWithCode (1),
               "\\*\\*ERROR: PSD: referenced PSD 'c' not found");
}

TEST (PbcWrite, NodeWriteArgumentsAndKinds)
{
  Disc disc (VCD_TYPE_VCD2);
  VcdPbcNode *e = disc.end ("e");
  _vcd_pbc_layout (disc.obj);

  {
    LogCapture log;
    Bytes buf (8, 0);
    // Each null argument trips its own assertion before anything is written, so the buffer stays
    // zero.
    _vcd_pbc_node_write (nullptr, e, buf.data (), false);
    _vcd_pbc_node_write (disc.obj, nullptr, buf.data (), false);
    _vcd_pbc_node_write (disc.obj, e, nullptr, false);
    EXPECT_EQ (log.at (VCD_LOG_ASSERT).size (), 3u);
    EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(obj != NULL)"));
    EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(p_pbc != NULL)"));
    EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(buf != NULL)"));
    EXPECT_EQ (buf, Bytes (8, 0));

    log.clear ();
    // A zeroed node of a kind that neither function handles. It is never appended to the disc, so
    // it is freed here and not by the destructor.
    auto *odd = static_cast<VcdPbcNode *> (calloc (1, sizeof (VcdPbcNode)));
    odd->kind = static_cast<vcd_pbc_kind_t> (0);
    EXPECT_EQ (_vcd_pbc_node_length (disc.obj, odd, false), 0u);
    _vcd_pbc_node_write (disc.obj, odd, buf.data (), false);
    EXPECT_EQ (log.at (VCD_LOG_ASSERT).size (), 2u);
    EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(_vcd_pbc_node_length): should not be reached"));
    EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "(_vcd_pbc_node_write): should not be reached"));
    EXPECT_EQ (buf, Bytes (8, 0));
    free (odd);
  }

  // Outside the capture a failed assertion kills the process, so this too needs a child process.
  EXPECT_DEATH (_vcd_pbc_node_write (disc.obj, e, nullptr, false),
                "assertion failed: \\(buf != NULL\\)");
}

TEST (PbcWrite, LidBeyond32767)
{
  Disc disc (VCD_TYPE_VCD2);
  VcdPbcNode *p = disc.play ("p", {});
  _vcd_pbc_layout (disc.obj);
  // Set after the layout, which would otherwise work with the changed id. List ids have 15 bits,
  // because the top bit marks a rejected list. The LOT sets the same limit: id 32767 uses the last
  // two bytes, and 0x8000 would land at byte 65536, just past the end.
  p->lid = 0x8000;

  LogCapture log;
  Bytes psd = psd_of (disc.obj, false);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT,
                             "(_vcd_pbc_node_write): assertion failed: (p_pbc->lid < 0x8000)"));
  Bytes lot = lot_of (disc.obj, false);
  // The list gets no slot, so the LOT looks as if there were no lists at all.
  EXPECT_TRUE (same_bytes (lot, lot_with ({})));
}
