/*
 * Checks playback control (PBC) nodes: how they are created and released, how they join an object,
 * how ids turn into list and play-item numbers, and which items can be reached. A typical test
 * builds an object, gives it sequences, segments and nodes, then compares results and captured log
 * messages with exact expectations. The first half uses sources marked as scanned and a fixture
 * that owns the nodes, while the scenario half uses generated MPEG streams and releases its nodes
 * by hand. An object only borrows its nodes, so the tests free them. Failed assertions can be
 * examined only while a LogCapture is alive; without one they end the process.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "mpeg_stream.h"
#include "pbc.h"
#include "support.h"
#include "vcd.h"
#include "vcd_obj.h"

namespace {

// Destroying the object leaves the appended nodes alone. Some tests rely on this, because their
// nodes are gone before the object is.
struct ObjDeleter {
  void operator() (VcdObj *o) const { vcd_obj_destroy (o); }
};
using Obj = std::unique_ptr<VcdObj, ObjDeleter>;

// The capture ends with this function, so messages from creating the object do not reach the log
// that a test examines.
Obj make_obj (vcd_type_t type)
{
  LogCapture quiet;
  return Obj (vcd_obj_new (type));
}

/* A source that counts as scanned, so no stream is needed. */
VcdMpegSource *fake_source (unsigned packets)
{
  // Zeroed memory leaves the other stream data empty, and the packet count is what the callers
  // vary. It decides how many segment units an item takes: 450 packets make 3 units of 150. Once
  // an append succeeds the object owns the source, so the helpers below never free it.
  auto *src = static_cast<VcdMpegSource *> (calloc (1, sizeof (VcdMpegSource)));
  src->scanned = true;
  src->info.packets = packets;
  return src;
}

// The assertions return from this helper only, not from the calling test, as is usual for fatal
// Google Test checks in a void function. A null default_entry leaves the start of the sequence
// without a name, but the start still uses up an entry number.
void add_sequence (VcdObj *obj, const char *id, const char *default_entry,
                   std::vector<const char *> entries = {})
{
  LogCapture quiet; /* the stream warnings of the fake source */
  ASSERT_GE (vcd_obj_append_sequence_play_item (obj, fake_source (100), id, default_entry), 0);
  // Each entry gets a later time than the one before (1.0, 2.0, ...), so the order by time equals
  // the order in the caller's list.
  double t = 1.0;
  for (const char *e : entries)
    ASSERT_EQ (vcd_obj_add_sequence_entry (obj, id, t++, e), 0);
}

// Units are rounded up: 1 packet takes 1 unit, 151 packets take 2 and 450 take 3.
void add_segment (VcdObj *obj, const char *id, unsigned packets)
{
  LogCapture quiet;
  ASSERT_EQ (vcd_obj_append_segment_play_item (obj, fake_source (packets), id), 0);
}

/* Nodes stay the caller's: the test owns them here, including the parts
   that vcd_pbc_destroy leaves alone. */
class Nodes {
public:
  // The order matters. The item strings are reached through the node's list, which vcd_pbc_destroy
  // releases, so they have to be freed first. The node's own memory goes last, since
  // vcd_pbc_destroy empties a node but does not free it.
  ~Nodes ()
  {
    for (VcdPbcNode *n : nodes_)
      {
        if (n->kind == VCD_PBC_PLAY_LIST)
          for (CdioListNode_t *l = _cdio_list_begin (n->play_items); l;
               l = _cdio_list_node_next (l))
            free (_cdio_list_node_data (l));
        // This is null for nodes without a picture, which free accepts.
        free (n->disc_change_picture);
        vcd_pbc_destroy (n);
        free (n);
      }
  }

  // The node is recorded as soon as it exists, so it is freed at the end of the test even when an
  // append refuses it or is never tried.
  VcdPbcNode *make (vcd_pbc_kind_t kind, const char *id)
  {
    VcdPbcNode *n = vcd_pbc_new (kind);
    n->id = id ? strdup (id) : nullptr;
    nodes_.push_back (n);
    return n;
  }

  // A null item is kept as a null list entry, meaning that nothing is played at that place. The
  // strings are copies, so the node never points at the caller's literals.
  VcdPbcNode *play (const char *id, std::vector<const char *> play_items,
                    const char *next = nullptr)
  {
    VcdPbcNode *n = make (VCD_PBC_PLAY_LIST, id);
    for (const char *item : play_items)
      _cdio_list_append (n->play_items, item ? strdup (item) : nullptr);
    n->next_target = next ? strdup (next) : nullptr;
    return n;
  }

  // Unlike play items, the selections go straight to strdup and must not be null.
  VcdPbcNode *selection (const char *id, std::vector<const char *> selections,
                         const char *play_item = nullptr)
  {
    VcdPbcNode *n = make (VCD_PBC_SELECTION_LIST, id);
    for (const char *s : selections)
      _cdio_list_append (n->selections, strdup (s));
    n->play_item = play_item ? strdup (play_item) : nullptr;
    n->base_selection = 1;
    return n;
  }

  VcdPbcNode *end (const char *id, const char *picture = nullptr)
  {
    VcdPbcNode *n = make (VCD_PBC_END_LIST, id);
    n->disc_change_picture = picture ? strdup (picture) : nullptr;
    return n;
  }

private:
  std::vector<VcdPbcNode *> nodes_;
};

// Stops at the first refusal and prints the node's id. Tests that expect a refusal call
// vcd_obj_append_pbc_node directly.
void append (VcdObj *obj, VcdPbcNode *node)
{
  ASSERT_EQ (vcd_obj_append_pbc_node (obj, node), 0) << node->id;
}

} // namespace

/* ---- nodes ---- */

TEST (Pbc, NewNodeByKind)
{
  // Each kind gets just the lists it uses: play items for a play list, selections and their areas
  // for a selection list, neither for an end list. Code that walks a list must therefore look at
  // the kind or test for null first.
  VcdPbcNode *play = vcd_pbc_new (VCD_PBC_PLAY_LIST);
  VcdPbcNode *sel = vcd_pbc_new (VCD_PBC_SELECTION_LIST);
  VcdPbcNode *end = vcd_pbc_new (VCD_PBC_END_LIST);

  EXPECT_EQ (play->kind, VCD_PBC_PLAY_LIST);
  ASSERT_NE (play->play_items, nullptr);
  EXPECT_EQ (_cdio_list_length (play->play_items), 0u);
  EXPECT_EQ (play->selections, nullptr);

  ASSERT_NE (sel->selections, nullptr);
  ASSERT_NE (sel->selection_areas, nullptr);
  EXPECT_EQ (sel->play_items, nullptr);
  EXPECT_EQ (sel->selection_mode, (unsigned) VCD_SELECTION_NORMAL);

  EXPECT_EQ (end->play_items, nullptr);
  EXPECT_EQ (end->selections, nullptr);
  EXPECT_EQ (end->id, nullptr);
  EXPECT_FALSE (end->rejected || end->reached);
  EXPECT_EQ (end->lid, 0u);

  for (VcdPbcNode *n : { play, sel, end })
    {
      // Two steps are needed: the first releases what the node holds, the second the node itself.
      vcd_pbc_destroy (n);
      free (n);
    }
}

// A kind outside the known ones logs a failed assertion, yet with the log captured the call goes
// on and returns a node without lists. Destroying that node complains again, because it also
// branches on the kind.
TEST (Pbc, InvalidKind)
{
  LogCapture log;
  VcdPbcNode *n = vcd_pbc_new ((vcd_pbc_kind_t) 0);
  ASSERT_NE (n, nullptr);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "file pbc: "));
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "should not be reached"));
  EXPECT_EQ (n->play_items, nullptr);
  EXPECT_EQ (n->selections, nullptr);
  EXPECT_EQ (n->selection_areas, nullptr);

  // Both calls log the same text, so without clearing here the message from creation would satisfy
  // the check on destruction.
  log.clear ();
  vcd_pbc_destroy (n);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "should not be reached"));
  free (n);
}

TEST (Pbc, DestroyReleasesWhatTheNodeOwns)
{
  /* Everything allocated here is released exactly once: the sanitizer
     build catches leaks and double frees. */
  VcdPbcNode *sel = vcd_pbc_new (VCD_PBC_SELECTION_LIST);
  // Each string gets its own heap copy. Sharing one literal or one copy between the fields would
  // make the releases invalid.
  sel->id = strdup ("menu");
  for (char **s : { &sel->previous_target, &sel->next_target, &sel->return_target,
                    &sel->default_target, &sel->timeout_target, &sel->play_item })
    *s = strdup ("x");
  for (VcdPbcArea **a :
       { &sel->previous_area, &sel->next_area, &sel->return_area, &sel->default_area })
    *a = static_cast<VcdPbcArea *> (calloc (1, sizeof (VcdPbcArea)));
  _cdio_list_append (sel->selections, strdup ("a"));
  _cdio_list_append (sel->selection_areas, calloc (1, sizeof (VcdPbcArea)));
  _cdio_list_append (sel->selection_areas, nullptr); /* no area for this one */
  vcd_pbc_destroy (sel);
  // The emptied fields are set to null while the node's memory is still valid, which is why it can
  // be read here before it is freed.
  EXPECT_EQ (sel->id, nullptr);
  EXPECT_EQ (sel->selections, nullptr);
  free (sel);

  /* a play list's item ids stay the caller's */
  char *item = strdup ("seq");
  // The list and its null entry go with the node, but the string has to survive: the test reads it
  // after the destroy and frees it itself. Freeing items inside vcd_pbc_destroy would break the
  // callers here that free them first.
  VcdPbcNode *play = vcd_pbc_new (VCD_PBC_PLAY_LIST);
  _cdio_list_append (play->play_items, item);
  _cdio_list_append (play->play_items, nullptr);
  vcd_pbc_destroy (play);
  EXPECT_STREQ (item, "seq");
  free (item);
  free (play);
}

/* ---- appending ---- */

TEST (Pbc, AppendRefusals)
{
  // Declared first and therefore destroyed last, so the nodes outlive the objects that borrow
  // them.
  Nodes nodes;
  LogCapture log;
  Obj vcd11 = make_obj (VCD_TYPE_VCD11);
  // The type is refused before anything is stored: the result is -1, one error is logged and the
  // list stays empty.
  EXPECT_EQ (vcd_obj_append_pbc_node (vcd11.get (), nodes.end ("e")), -1);
  EXPECT_EQ (log.at (VCD_LOG_ERROR),
             std::vector<std::string> { "PBC not supported for current VCD type" });
  EXPECT_EQ (_cdio_list_length (vcd11->pbc_list), 0u);

  Obj obj = make_obj (VCD_TYPE_SVCD);
  add_sequence (obj.get (), "seq", "seq-start", { "chap" });
  add_segment (obj.get (), "still", 1);
  log.clear ();

  /* a selection whose play item names an existing sequence is fine */
  append (obj.get (), nodes.selection ("menu", {}, "seq"));
  append (obj.get (), nodes.end (nullptr)); /* no id: nothing to clash with */
  // One id is taken from each source of names: a node, a sequence, its named start, an added entry
  // and a segment. They all share one id space.
  for (const char *taken : { "menu", "seq", "seq-start", "chap", "still" })
    {
      log.clear ();
      EXPECT_EQ (vcd_obj_append_pbc_node (obj.get (), nodes.end (taken)), -1) << taken;
      EXPECT_EQ (log.at (VCD_LOG_ERROR), std::vector<std::string> { std::string ("item id (")
                                                                    + taken + ") exists already" });
    }
  // Just the menu and the node without an id were stored; the five refusals left no trace in the
  // list.
  EXPECT_EQ (_cdio_list_length (obj->pbc_list), 2u);

  log.clear ();
  // Null arguments count as programming errors. They log an assertion rather than an ordinary
  // error, and return -1 while the log is captured.
  EXPECT_EQ (vcd_obj_append_pbc_node (obj.get (), nullptr), -1);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (p_pbc != NULL)"));
  EXPECT_EQ (vcd_obj_append_pbc_node (nullptr, nodes.end ("z")), -1);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (p_obj != NULL)"));
}

TEST (Pbc, AvailabilityAndLidCount)
{
  Nodes nodes;
  LogCapture log;
  Obj obj = make_obj (VCD_TYPE_VCD2);
  // A type that can hold PBC is not enough: with an empty list PBC counts as unavailable.
  EXPECT_FALSE (_vcd_pbc_available (obj.get ()));
  EXPECT_EQ (_vcd_pbc_lid_count (obj.get ()), 0u);
  append (obj.get (), nodes.end ("a"));
  append (obj.get (), nodes.end ("b"));
  EXPECT_TRUE (_vcd_pbc_available (obj.get ()));
  EXPECT_EQ (_vcd_pbc_lid_count (obj.get ()), 2u);
  EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());

  /* nodes smuggled into a type without PBC */
  Obj vcd11 = make_obj (VCD_TYPE_VCD11);
  // Going through the list directly gets round the type check of the append call. The node is then
  // ignored: one node is in the list, but the count is 0 and a warning is logged.
  _cdio_list_append (vcd11->pbc_list, nodes.end ("c"));
  EXPECT_FALSE (_vcd_pbc_available (vcd11.get ()));
  EXPECT_EQ (_vcd_pbc_lid_count (vcd11.get ()), 0u);
  EXPECT_TRUE (log.contains (VCD_LOG_WARN, "PBC list not empty but VCD type not capable of PBC!"));
}

/* ---- lookups ---- */

TEST (Pbc, LidLookup)
{
  Nodes nodes;
  Obj obj = make_obj (VCD_TYPE_SVCD);
  append (obj.get (), nodes.play ("first", {}));
  append (obj.get (), nodes.end (nullptr));
  append (obj.get (), nodes.selection ("third", {}));
  // The list id is the position in the list counted from 1, so 0 is free to mean "not found". The
  // node without an id cannot be found but still takes number 2, which makes "third" 3.
  EXPECT_EQ (_vcd_pbc_lid_lookup (obj.get (), "first"), 1u);
  EXPECT_EQ (_vcd_pbc_lid_lookup (obj.get (), "third"), 3u);
  EXPECT_EQ (_vcd_pbc_lid_lookup (obj.get (), "nope"), 0u);
  EXPECT_EQ (_vcd_pbc_lid_lookup (obj.get (), nullptr), 0u);
}

TEST (Pbc, LidLookupStopsAt0x8000)
{
  Obj obj = make_obj (VCD_TYPE_SVCD);
  /* appended straight to the list: the uniqueness check would make this
     quadratic, and the ids are unique anyway */
  std::vector<VcdPbcNode> records (32768);
  // Both vectors get their full size at once. The list keeps pointers to the records and the
  // records point into the strings, so growing either vector later would leave those pointers
  // dangling.
  std::vector<std::string> ids (32768);
  for (size_t i = 0; i < records.size (); i++)
    {
      ids[i] = "n" + std::to_string (i);
      records[i].kind = VCD_PBC_END_LIST;
      records[i].id = ids[i].data ();
      _cdio_list_append (obj->pbc_list, &records[i]);
    }
  LogCapture log;
  // Positions count from 0 and ids from 1. "n32766" is at position 32766 and gets 32767, the
  // largest id below 0x8000. The next one would get 32768, so the lookup logs an assertion and
  // returns 0.
  EXPECT_EQ (_vcd_pbc_lid_lookup (obj.get (), "n32766"), 32767u);
  EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
  EXPECT_EQ (_vcd_pbc_lid_lookup (obj.get (), "n32767"), 0u);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (n < 0x8000)"));
}

TEST (Pbc, PlayItemNumbers)
{
  Obj obj = make_obj (VCD_TYPE_VCD2);
  add_sequence (obj.get (), "a", nullptr, { "a1", "a2" });
  add_sequence (obj.get (), "b", "bstart");
  add_sequence (obj.get (), "c", "cstart", { "c1" });
  add_segment (obj.get (), "s1", 450); /* 3 units */
  add_segment (obj.get (), "s2", 151);
  add_segment (obj.get (), "s3", 1);
  Nodes nodes;
  append (obj.get (), nodes.end ("node"));

  // Sequences count from 2 and entries from 100. Each sequence's start takes an entry number even
  // without a name: the start of "a" uses 100, so "a1" is 101 and "bstart" is 103. Segments count
  // from 1000 in units: "s1" fills 1000 to 1002, "s2" with 151 packets fills 1003 and 1004, so
  // "s3" is 1005. A node has a kind but no play-item number.
  struct {
    const char *id;
    unsigned pin;
    vcd_item_kind_t kind;
  } cases[] = {
    { "a", 2, VCD_ITEM_KIND_SEQUENCE },     { "b", 3, VCD_ITEM_KIND_SEQUENCE },
    { "c", 4, VCD_ITEM_KIND_SEQUENCE },     { "a1", 101, VCD_ITEM_KIND_ENTRY },
    { "a2", 102, VCD_ITEM_KIND_ENTRY },     { "bstart", 103, VCD_ITEM_KIND_ENTRY },
    { "cstart", 104, VCD_ITEM_KIND_ENTRY }, { "c1", 105, VCD_ITEM_KIND_ENTRY },
    { "s1", 1000, VCD_ITEM_KIND_SEGMENT },  { "s2", 1003, VCD_ITEM_KIND_SEGMENT },
    { "s3", 1005, VCD_ITEM_KIND_SEGMENT },  { "node", 0, VCD_ITEM_KIND_PBC },
    { "unknown", 0, VCD_ITEM_KIND_NONE },
  };
  LogCapture log;
  for (const auto &c : cases)
    {
      EXPECT_EQ (_vcd_pbc_pin_lookup (obj.get (), c.id), c.pin) << c.id;
      EXPECT_EQ (_vcd_pbc_lookup (obj.get (), c.id), c.kind) << c.id;
    }
  // The two lookups treat null differently: the number lookup quietly returns 0, while the kind
  // lookup logs an assertion. The empty-log check between them pins that down.
  EXPECT_EQ (_vcd_pbc_pin_lookup (obj.get (), nullptr), 0u);
  EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
  EXPECT_EQ (_vcd_pbc_lookup (obj.get (), nullptr), VCD_ITEM_KIND_NONE);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (item_id != NULL)"));
}

TEST (Pbc, PlayItemNumberLimits)
{
  /* records appended by hand: the limits lie beyond what a disc can hold */
  LogCapture log;
  {
    // Each case has its own scope, so its object is destroyed before the next is built. The log is
    // shared and has to be cleared between cases.
    Obj obj = make_obj (VCD_TYPE_VCD2);
    for (int i = 0; i < 99; i++)
      {
        auto *seq = static_cast<VcdSequence *> (calloc (1, sizeof (VcdSequence)));
        seq->id = strdup (("q" + std::to_string (i)).c_str ());
        // calloc leaves the list pointers null, so empty lists are made by hand for code that
        // walks the entries and pauses of a sequence.
        seq->entry_list = _cdio_list_new ();
        seq->pause_list = _cdio_list_new ();
        _cdio_list_append (obj->mpeg_sequence_list, seq);
      }
    // The number is the position plus 2. "q97" at position 97 gets 99, the highest sequence
    // number; "q98" would get 100 and is refused with 0.
    EXPECT_EQ (_vcd_pbc_pin_lookup (obj.get (), "q97"), 99u);
    EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
    EXPECT_EQ (_vcd_pbc_pin_lookup (obj.get (), "q98"), 0u);
    EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (n < 98)"));
  }
  log.clear ();
  {
    Obj obj = make_obj (VCD_TYPE_VCD2);
    for (int s = 0; s < 6; s++)
      add_sequence (obj.get (), nullptr, nullptr);
    /* 6 sequences of 1 + 99 entries: entry numbers run out after 500 */
    int n = 0;
    for (CdioListNode_t *l = _cdio_list_begin (obj->mpeg_sequence_list); l;
         l = _cdio_list_node_next (l))
      {
        auto *seq = static_cast<VcdSequence *> (_cdio_list_node_data (l));
        // Counting the start keeps n equal to the entry's slot, so the id "e" plus n always
        // belongs to number 100 + n. The first sequence holds e1 to e99, and the second begins
        // with e101 because slot 100 is its start.
        n++; /* its default entry slot */
        for (int i = 0; i < 99; i++, n++)
          {
            auto *entry = static_cast<VcdEntry *> (calloc (1, sizeof (VcdEntry)));
            entry->id = strdup (("e" + std::to_string (n)).c_str ());
            _cdio_list_append (seq->entry_list, entry);
          }
      }
    // Slot 499 is the last entry of the fifth sequence and gives 599. Slot 500 is the start of the
    // sixth, so "e501" is the first added entry past the limit.
    EXPECT_EQ (_vcd_pbc_pin_lookup (obj.get (), "e499"), 599u);
    EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
    EXPECT_EQ (_vcd_pbc_pin_lookup (obj.get (), "e501"), 0u);
    EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (n < 500)"));
  }
  log.clear ();
  {
    /* 500 entries, then a sixth track with only its own start: the start is
       not range-checked by the number lookup, so later ids are still found;
       its number (600) is refused by _vcd_pbc_lookup */
    Obj obj = make_obj (VCD_TYPE_VCD2);
    for (int s = 0; s < 5; s++)
      add_sequence (obj.get (), nullptr, nullptr);
    // These entries have no ids and exist just to use up numbers: five sequences of 1 + 99 fill
    // slots 0 to 499. The next start therefore lands on slot 500, number 600.
    for (CdioListNode_t *l = _cdio_list_begin (obj->mpeg_sequence_list); l;
         l = _cdio_list_node_next (l))
      for (int i = 0; i < 99; i++)
        _cdio_list_append (static_cast<VcdSequence *> (_cdio_list_node_data (l))->entry_list,
                           calloc (1, sizeof (VcdEntry)));
    add_sequence (obj.get (), nullptr, "late-start");
    add_segment (obj.get (), "s", 1);
    log.clear ();
    EXPECT_EQ (_vcd_pbc_pin_lookup (obj.get (), "s"), 1000u);
    EXPECT_EQ (_vcd_pbc_lookup (obj.get (), "s"), VCD_ITEM_KIND_SEGMENT);
    EXPECT_EQ (_vcd_pbc_pin_lookup (obj.get (), "late-start"), 600u);
    EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
    // The kind follows from the range the number falls in. 600 lies above the entries (100 to 599)
    // and below the segments (from 1000), so no kind fits.
    EXPECT_EQ (_vcd_pbc_lookup (obj.get (), "late-start"), VCD_ITEM_KIND_NONE);
    EXPECT_EQ (log.at (VCD_LOG_ASSERT).size (), 1u);
    EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "should not be reached"));
  }
  log.clear ();
  {
    Obj obj = make_obj (VCD_TYPE_SVCD);
    // The packets make exactly 1979 units, numbers 1000 to 2978. That leaves one unit for "last"
    // at 2979, and "beyond" would start at unit 1980, which is refused.
    add_segment (obj.get (), "big", 1979 * 150);
    add_segment (obj.get (), "last", 1);
    add_segment (obj.get (), "beyond", 1);
    EXPECT_EQ (_vcd_pbc_pin_lookup (obj.get (), "last"), 2979u);
    EXPECT_EQ (_vcd_pbc_lookup (obj.get (), "last"), VCD_ITEM_KIND_SEGMENT);
    EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
    EXPECT_EQ (_vcd_pbc_pin_lookup (obj.get (), "beyond"), 0u);
    EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (n < 1980)"));
  }
}

/* ---- reachability ---- */

TEST (Pbc, Reachability)
{
  // A node that is not marked rejected is a starting point by itself. A rejected one has to be
  // referred to by a reached node, which is why the nodes meant to be unreachable are marked.
  Obj obj = make_obj (VCD_TYPE_SVCD);
  add_sequence (obj.get (), "intro", nullptr);
  add_sequence (obj.get (), "movie", "movie-start", { "chapter2" });
  add_sequence (obj.get (), "extra", nullptr);
  add_segment (obj.get (), "menu-bg", 1);
  add_segment (obj.get (), "bye-pic", 1);
  add_segment (obj.get (), "orphan-pic", 1);

  Nodes nodes;
  /* start: play intro, then the menu */
  VcdPbcNode *start = nodes.play ("start", { "intro", nullptr }, "menu");
  /* menu: plays a segment; selections; default only in normal mode */
  VcdPbcNode *menu = nodes.selection ("menu", { "play-movie", "loop-a" }, "menu-bg");
  // In this mode the default target is not followed, which leaves "hidden-default", and "extra"
  // that only it plays, without a way in.
  menu->selection_mode = VCD_SELECTION_MULTI_DEFAULT;
  menu->default_target = strdup ("hidden-default");
  menu->timeout_target = strdup ("bye");
  /* movie is reached only through an entry id */
  VcdPbcNode *play_movie = nodes.play ("play-movie", { "chapter2" }, "menu");
  /* a cycle of next references */
  VcdPbcNode *loop_a = nodes.play ("loop-a", {}, "loop-b");
  // The two nodes refer to each other, so the check also has to come to an end on a cycle.
  VcdPbcNode *loop_b = nodes.play ("loop-b", {}, "loop-a");
  VcdPbcNode *bye = nodes.end ("bye", "bye-pic");
  VcdPbcNode *hidden = nodes.play ("hidden-default", { "extra" });
  hidden->rejected = true;
  VcdPbcNode *lonely = nodes.end ("lonely"); /* not rejected: a starting point */
  VcdPbcNode *lost = nodes.end ("lost");
  lost->rejected = true;

  // The order of appending matters, because the warnings about nodes come out in list order.
  for (VcdPbcNode *n : { start, menu, play_movie, loop_a, loop_b, bye, hidden, lonely, lost })
    append (obj.get (), n);

  LogCapture log;
  _vcd_pbc_check_unreferenced (obj.get ());
  // The comparison is exact, order included: nodes first, then sequences, then segments. "movie"
  // is listed although "play-movie" is reached, because playing the entry "chapter2" does not mark
  // the sequence that contains it.
  EXPECT_EQ (log.at (VCD_LOG_WARN), (std::vector<std::string> {
                                      "PSD item 'hidden-default' is unreachable",
                                      "PSD item 'lost' is unreachable",
                                      "sequence 'movie' is not reachable by PBC",
                                      "sequence 'extra' is not reachable by PBC",
                                      "segment item 'orphan-pic' is unreachable",
                                    }));
  EXPECT_TRUE (start->reached && menu->reached && loop_a->reached && loop_b->reached && bye->reached
               && lonely->reached);

  /* in normal mode the default target counts, and with it 'extra' */
  menu->selection_mode = VCD_SELECTION_NORMAL;
  // The object and its nodes are reused. Marks left by the first check must not leak into the
  // second, and clearing the log keeps the two lists of warnings apart.
  log.clear ();
  _vcd_pbc_check_unreferenced (obj.get ());
  EXPECT_EQ (log.at (VCD_LOG_WARN), (std::vector<std::string> {
                                      "PSD item 'lost' is unreachable",
                                      "sequence 'movie' is not reachable by PBC",
                                      "segment item 'orphan-pic' is unreachable",
                                    }));
}

TEST (Pbc, MarkIdAndNodesWithoutId)
{
  Obj obj = make_obj (VCD_TYPE_VCD2);
  add_sequence (obj.get (), "a", nullptr);
  Nodes nodes;
  VcdPbcNode *p = nodes.play ("p", { "a" });
  append (obj.get (), p);

  LogCapture log;
  // Neither null nor an unknown id is an error here: nothing is marked and, as the check further
  // down shows, nothing is logged.
  _vcd_pbc_mark_id (obj.get (), nullptr);
  _vcd_pbc_mark_id (obj.get (), "nothing");
  EXPECT_FALSE (p->reached);
  // Marking a node passes the mark on to what it plays, so sequence "a" becomes reached without
  // being named here.
  _vcd_pbc_mark_id (obj.get (), "p");
  EXPECT_TRUE (p->reached);
  auto *seq = static_cast<VcdSequence *> (
    _cdio_list_node_data (_cdio_list_begin (obj->mpeg_sequence_list)));
  EXPECT_TRUE (seq->reached);
  _vcd_pin_mark_id (obj.get (), nullptr);
  EXPECT_TRUE (log.messages ().empty ());

  /* a node without id cannot be checked */
  VcdPbcNode *anon = nodes.end (nullptr);
  // An append accepts a node without an id, but the reachability check needs one. With the log
  // captured the failed assertion is recorded and the check runs on.
  append (obj.get (), anon);
  _vcd_pbc_check_unreferenced (obj.get ());
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "file pbc: "));
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (_pbc->id != NULL)"));
  EXPECT_EQ (log.at (VCD_LOG_WARN).size (), 1u);
}

// No LogCapture is set up, so the failed assertion ends the process. Google Test runs the
// statement in a child process, which is why nothing needs to be freed. The last argument is a
// regular expression, hence the escaped parentheses.
TEST (PbcDeathTest, NodeWithoutIdAbortsCheck)
{
  EXPECT_DEATH (
    {
      VcdObj *obj = vcd_obj_new (VCD_TYPE_SVCD);
      vcd_obj_append_pbc_node (obj, vcd_pbc_new (VCD_PBC_END_LIST));
      _vcd_pbc_check_unreferenced (obj);
    },
    "assertion failed: \\(_pbc->id != NULL\\)");
}

/* ---- whole-scenario checks ---- */

#include "fixtures/packs.h"

namespace pbc_scenario {

using mpegfx::Bytes;
using Strings = std::vector<std::string>;

/* A stream of `packs' packs: an access point with a sequence header, one
   layer II frame at 224 kbit/s, then padding packs. */
inline VcdMpegSource *stream (int version, unsigned packs)
{
  // Picks the packet layout for the MPEG version, so the code below can be written once for both.
  auto pes = [&] (uint8_t id, const Bytes &payload, double pts) {
    return version == 2 ? mpegfx::pes_v2 (id, payload, pts) : mpegfx::pes_v1 (id, payload, pts);
  };
  // Version 2 streams also carry scan user data with all four fields set to "none"; version 1
  // streams leave that part out.
  const Bytes video = mpegfx::cat (
    { mpegfx::seq_header (),
      version == 2 ? mpegfx::scan_user_data (mpegfx::NONE_FIELD, mpegfx::NONE_FIELD,
                                             mpegfx::NONE_FIELD, mpegfx::NONE_FIELD)
                   : Bytes (),
      mpegfx::gop_header (), mpegfx::picture_header (1), mpegfx::picture_data () });
  Bytes out;
  for (unsigned n = 0; n < packs; n++)
    {
      Bytes pack = version == 2 ? mpegfx::pack_header_v2 () : mpegfx::pack_header_v1 ();
      // The first pack holds the video with time stamp 0, the second the audio without one. A
      // stream of a single pack therefore has no audio, which is enough for tests that only need
      // the item to exist.
      if (n == 0)
        pack = mpegfx::cat ({ pack, pes (0xE0, video, 0.0) });
      else if (n == 1)
        pack = mpegfx::cat ({ pack, pes (0xC0, mpegfx::audio_header (), mpegfx::NO_PTS) });
      out = mpegfx::cat ({ out, mpegfx::sector (pack) });
    }
  // Unlike the sources of the first half, this one is not marked as scanned, so it has to hold up
  // as a real stream.
  return vcd_mpeg_source_new (memory_source (out));
}

// Lets the builders pass optional names straight through, since strdup itself must not be given
// null.
inline char *dup (const char *s) { return s ? strdup (s) : nullptr; }

// Nothing records the node, unlike in the fixture of the first half. The caller has to hand it to
// release once the object that borrows it is gone.
inline VcdPbcNode *play_list (const char *id, std::vector<const char *> play_items,
                              const char *next = nullptr, const char *ret = nullptr)
{
  VcdPbcNode *n = vcd_pbc_new (VCD_PBC_PLAY_LIST);
  n->id = dup (id);
  n->next_target = dup (next);
  n->return_target = dup (ret);
  for (const char *p : play_items)
    _cdio_list_append (n->play_items, dup (p));
  return n;
}

// dflt is set in either mode; whether it is followed depends on the mode alone.
inline VcdPbcNode *selection (const char *id, unsigned mode, const char *play_item,
                              std::vector<const char *> selections, const char *dflt)
{
  VcdPbcNode *n = vcd_pbc_new (VCD_PBC_SELECTION_LIST);
  n->id = dup (id);
  n->selection_mode = mode;
  n->play_item = dup (play_item);
  n->base_selection = 1;
  n->timeout_wait = -1;
  n->default_target = dup (dflt);
  for (const char *s : selections)
    _cdio_list_append (n->selections, dup (s));
  return n;
}

/* Frees a node the way its ownership rules say: play-item strings and the
   end list's picture are the caller's. */
inline void release (VcdPbcNode *n)
{
  // The strings are freed while the list still exists, since vcd_pbc_destroy releases the list.
  if (n->kind == VCD_PBC_PLAY_LIST && n->play_items)
    for (CdioListNode_t *l = _cdio_list_begin (n->play_items); l; l = _cdio_list_node_next (l))
      free (_cdio_list_node_data (l));
  if (n->kind == VCD_PBC_END_LIST)
    free (n->disc_change_picture);
  vcd_pbc_destroy (n);
  free (n);
}

} // namespace pbc_scenario

TEST (PbcScenario, WholeMenuOnEveryPbcType)
{
  using namespace pbc_scenario;
  for (vcd_type_t type : { VCD_TYPE_VCD2, VCD_TYPE_SVCD, VCD_TYPE_HQVCD })
    {
      SCOPED_TRACE (type);
      // VCD 2.0 takes MPEG-1 streams, the two super formats MPEG-2.
      const int v = type == VCD_TYPE_VCD2 ? 1 : 2;
      LogCapture log;
      VcdObj *obj = vcd_obj_new (type);
      ASSERT_NE (obj, nullptr);

      /* play items: three sequences, three segment items */
      ASSERT_EQ (vcd_obj_append_sequence_play_item (obj, stream (v, 75), "a", nullptr), 0);
      // The append returns the index of the new sequence, which is why the expected results run 0,
      // 1, 2 rather than all being 0.
      ASSERT_EQ (vcd_obj_append_sequence_play_item (obj, stream (v, 75), "b", "bstart"), 1);
      ASSERT_EQ (vcd_obj_append_sequence_play_item (obj, stream (v, 75), "c", "cstart"), 2);
      // The later entry is added first on purpose. Entries are numbered by time, so "a-early" at
      // 10.0 gets 101 and "a-late" at 30.0 gets 102.
      ASSERT_EQ (vcd_obj_add_sequence_entry (obj, "a", 30.0, "a-late"), 0);
      ASSERT_EQ (vcd_obj_add_sequence_entry (obj, "a", 10.0, "a-early"), 0);
      // An entry without an id cannot be looked up but still takes number 105, so "c2" is 106.
      ASSERT_EQ (vcd_obj_add_sequence_entry (obj, "c", 1.0, nullptr), 0);
      ASSERT_EQ (vcd_obj_add_sequence_entry (obj, "c", 2.0, "c2"), 0);
      // 301 packs need 3 units, so "s1" fills 1000 to 1002. "s2" takes 1003, and "s3" with exactly
      // 150 packs fits in one unit at 1004.
      ASSERT_EQ (vcd_obj_append_segment_play_item (obj, stream (v, 301), "s1"), 0);
      ASSERT_EQ (vcd_obj_append_segment_play_item (obj, stream (v, 1), "s2"), 0);
      ASSERT_EQ (vcd_obj_append_segment_play_item (obj, stream (v, 150), "s3"), 0);
      EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());

      /* play-item numbers: sequences, entries in ENTRIES order, segment units */
      const struct {
        const char *id;
        unsigned pin;
        vcd_item_kind_t kind;
      } pins[] = {
        { "a", 2, VCD_ITEM_KIND_SEQUENCE },     { "b", 3, VCD_ITEM_KIND_SEQUENCE },
        { "c", 4, VCD_ITEM_KIND_SEQUENCE },     { "a-early", 101, VCD_ITEM_KIND_ENTRY },
        { "a-late", 102, VCD_ITEM_KIND_ENTRY }, { "bstart", 103, VCD_ITEM_KIND_ENTRY },
        { "cstart", 104, VCD_ITEM_KIND_ENTRY }, { "c2", 106, VCD_ITEM_KIND_ENTRY },
        { "s1", 1000, VCD_ITEM_KIND_SEGMENT },  { "s2", 1003, VCD_ITEM_KIND_SEGMENT },
        { "s3", 1004, VCD_ITEM_KIND_SEGMENT },  { "zzz", 0, VCD_ITEM_KIND_NONE },
      };
      for (const auto &p : pins)
        {
          EXPECT_EQ (_vcd_pbc_pin_lookup (obj, p.id), p.pin) << p.id;
          EXPECT_EQ (_vcd_pbc_lookup (obj, p.id), p.kind) << p.id;
        }
      EXPECT_EQ (_vcd_pbc_pin_lookup (obj, nullptr), 0u);
      EXPECT_FALSE (_vcd_pbc_available (obj));
      EXPECT_EQ (_vcd_pbc_lid_count (obj), 0u);

      /* the nodes; a menu that loops back to the play list */
      VcdPbcNode *end = vcd_pbc_new (VCD_PBC_END_LIST);
      end->id = dup ("end");
      end->disc_change_picture = dup ("s2");
      end->next_volume = 2;
      // Rejected, so not a starting point. It is reached as the return target of "play", and the
      // entry id it plays leaves sequence "c" unmarked.
      VcdPbcNode *ret = play_list ("ret", { "c2" });
      ret->rejected = true;
      // This one and "md-dflt" differ in the mode of the list that names them as default: normal
      // mode follows the target, multi-default mode does not. One is expected to be reached, the
      // other not.
      VcdPbcNode *dflt = play_list ("dflt", {});
      dflt->rejected = true;
      VcdPbcNode *md_dflt = play_list ("md-dflt", {});
      md_dflt->rejected = true;
      VcdPbcNode *orphan = vcd_pbc_new (VCD_PBC_END_LIST);
      orphan->id = dup ("orphan");
      orphan->rejected = true;
      std::vector<VcdPbcNode *> nodes = {
        play_list ("play", { "a", "a-early", nullptr, "b" }, "menu", "ret"),
        selection ("menu", VCD_SELECTION_NORMAL, "s1", { "play", "end" }, "dflt"),
        selection ("md", VCD_SELECTION_MULTI_DEFAULT, "cstart", { "play", "play" }, "md-dflt"),
        end,
        ret,
        dflt,
        md_dflt,
        orphan,
      };
      log.clear ();
      // The object borrows these nodes, so the vector stays the owner and frees them at the end of
      // the round.
      for (VcdPbcNode *n : nodes)
        EXPECT_EQ (vcd_obj_append_pbc_node (obj, n), 0) << n->id;
      EXPECT_TRUE (log.at (VCD_LOG_ERROR).empty ());

      /* one id space for nodes and play items */
      std::vector<VcdPbcNode *> refused;
      for (const char *id : { "a", "bstart", "a-late", "s3", "menu", "orphan" })
        {
          log.clear ();
          VcdPbcNode *n = vcd_pbc_new (VCD_PBC_END_LIST);
          n->id = dup (id);
          // A refused node still belongs to the test, so it is kept for release.
          refused.push_back (n);
          EXPECT_EQ (vcd_obj_append_pbc_node (obj, n), -1) << id;
          EXPECT_EQ (log.at (VCD_LOG_ERROR),
                     Strings ({ std::string ("item id (") + id + ") exists already" }));
        }
      log.clear ();
      VcdMpegSource *src = stream (v, 75);
      // One source serves all three refused appends, because a refusal does not take it. It is
      // destroyed once, by the test.
      EXPECT_EQ (vcd_obj_append_sequence_play_item (obj, src, "menu", nullptr), -1);
      EXPECT_EQ (vcd_obj_append_sequence_play_item (obj, src, nullptr, "play"), -1);
      EXPECT_EQ (vcd_obj_append_segment_play_item (obj, src, "end"), -1);
      EXPECT_EQ (vcd_obj_add_sequence_entry (obj, "a", 3.0, "md"), -1);
      vcd_mpeg_source_destroy (src, true);
      // The texts are compared word for word, and they differ: appending a sequence says "exist",
      // the other two calls say "exists". Changing a message means changing this list.
      EXPECT_EQ (log.at (VCD_LOG_ERROR),
                 Strings ({ "item id (menu) exist already", "default entry id (play) exist already",
                            "item id (end) exists already", "item id (md) exists already" }));

      /* list ids in the order of appending */
      EXPECT_TRUE (_vcd_pbc_available (obj));
      EXPECT_EQ (_vcd_pbc_lid_count (obj), 8u);
      // This order has to match the vector of nodes above, since the same index is used for the
      // ids, the list numbers and the expected marks.
      const char *order[] = { "play", "menu", "md", "end", "ret", "dflt", "md-dflt", "orphan" };
      for (unsigned i = 0; i < 8; i++)
        {
          EXPECT_EQ (_vcd_pbc_lid_lookup (obj, order[i]), i + 1) << order[i];
          EXPECT_EQ (_vcd_pbc_lookup (obj, order[i]), VCD_ITEM_KIND_PBC) << order[i];
          // A node's number comes from the list lookup, so the play-item lookup gives 0 for it,
          // the same as for an unknown id. The kind lookup tells the two apart.
          EXPECT_EQ (_vcd_pbc_pin_lookup (obj, order[i]), 0u) << order[i];
        }
      EXPECT_EQ (_vcd_pbc_lid_lookup (obj, "a"), 0u);
      EXPECT_EQ (_vcd_pbc_lid_lookup (obj, "zzz"), 0u);

      /* reachability, twice: the marks are recomputed each time */
      for (int round = 0; round < 2; round++)
        {
          log.clear ();
          _vcd_pbc_check_unreferenced (obj);
          // "c" is warned about although reached nodes play "cstart" and "c2", because both are
          // entry ids. No node refers to "s3".
          EXPECT_EQ (log.at (VCD_LOG_WARN), Strings ({ "PSD item 'md-dflt' is unreachable",
                                                       "PSD item 'orphan' is unreachable",
                                                       "sequence 'c' is not reachable by PBC",
                                                       "segment item 's3' is unreachable" }));
          EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
          // Listed in the order of the nodes. The last two are "md-dflt" and "orphan", both
          // rejected and without a reference that counts.
          const bool reached[] = { true, true, true, true, true, true, false, false };
          for (unsigned i = 0; i < 8; i++)
            EXPECT_EQ (nodes[i]->reached, reached[i]) << order[i];
          EXPECT_TRUE (_vcd_obj_get_sequence_by_id (obj, "a")->reached);
          EXPECT_TRUE (_vcd_obj_get_sequence_by_id (obj, "b")->reached);
          EXPECT_FALSE (_vcd_obj_get_sequence_by_id (obj, "c")->reached);
          EXPECT_TRUE (_vcd_obj_get_segment_by_id (obj, "s1")->reached);
          EXPECT_TRUE (_vcd_obj_get_segment_by_id (obj, "s2")->reached);
          EXPECT_FALSE (_vcd_obj_get_segment_by_id (obj, "s3")->reached);
        }

      /* marking by hand: an entry id marks nothing, a node id its closure */
      _vcd_pin_mark_id (obj, "cstart");
      _vcd_pin_mark_id (obj, nullptr);
      EXPECT_FALSE (_vcd_obj_get_sequence_by_id (obj, "c")->reached);
      // The id of a sequence or a segment does mark the item, in contrast to the entry id tried
      // just before.
      _vcd_pin_mark_id (obj, "c");
      _vcd_pin_mark_id (obj, "s3");
      EXPECT_TRUE (_vcd_obj_get_sequence_by_id (obj, "c")->reached);
      EXPECT_TRUE (_vcd_obj_get_segment_by_id (obj, "s3")->reached);
      _vcd_pbc_mark_id (obj, "zzz");
      _vcd_pbc_mark_id (obj, nullptr);
      EXPECT_FALSE (md_dflt->reached);
      _vcd_pbc_mark_id (obj, "md-dflt");
      EXPECT_TRUE (md_dflt->reached);

      // The object goes first, while the nodes in its list are still valid, and the nodes are
      // released after it.
      vcd_obj_destroy (obj);
      for (VcdPbcNode *n : nodes)
        release (n);
      for (VcdPbcNode *n : refused)
        release (n);
    }
}

TEST (PbcScenario, NoPbcOnVcd1)
{
  using namespace pbc_scenario;
  for (vcd_type_t type : { VCD_TYPE_VCD, VCD_TYPE_VCD11 })
    {
      LogCapture log;
      VcdObj *obj = vcd_obj_new (type);
      ASSERT_NE (obj, nullptr);
      ASSERT_EQ (vcd_obj_append_sequence_play_item (obj, stream (1, 75), "a", "astart"), 0);
      // Play-item numbers do not depend on PBC: the first sequence is 2 and its start is 100 here
      // too.
      EXPECT_EQ (_vcd_pbc_pin_lookup (obj, "a"), 2u);
      EXPECT_EQ (_vcd_pbc_pin_lookup (obj, "astart"), 100u);
      log.clear ();
      VcdPbcNode *n = play_list ("play", { "a" });
      EXPECT_EQ (vcd_obj_append_pbc_node (obj, n), -1);
      EXPECT_EQ (log.at (VCD_LOG_ERROR), Strings ({ "PBC not supported for current VCD type" }));
      EXPECT_EQ (_cdio_list_length (obj->pbc_list), 0u);
      log.clear ();
      // With an empty list the answer is no without a warning. The warning belongs to the
      // contradiction of a filled list on a type that cannot use it.
      EXPECT_FALSE (_vcd_pbc_available (obj));
      EXPECT_TRUE (log.at (VCD_LOG_WARN).empty ());

      /* a list smuggled in anyway is not used */
      _cdio_list_append (obj->pbc_list, n);
      EXPECT_FALSE (_vcd_pbc_available (obj));
      EXPECT_EQ (log.at (VCD_LOG_WARN),
                 Strings ({ "PBC list not empty but VCD type not capable of PBC!" }));
      EXPECT_EQ (_vcd_pbc_lid_count (obj), 0u);
      vcd_obj_destroy (obj);
      // The refused node is still the test's, even though it was put in the list by hand. It is
      // released after the object whose list points to it.
      release (n);
    }
}

TEST (PbcScenario, NodeKindsAndTheirLists)
{
  using namespace pbc_scenario;
  LogCapture log;
  VcdPbcNode *p = vcd_pbc_new (VCD_PBC_PLAY_LIST);
  VcdPbcNode *s = vcd_pbc_new (VCD_PBC_SELECTION_LIST);
  VcdPbcNode *e = vcd_pbc_new (VCD_PBC_END_LIST);
  ASSERT_TRUE (p && s && e);
  EXPECT_EQ (p->kind, VCD_PBC_PLAY_LIST);
  EXPECT_NE (p->play_items, nullptr);
  EXPECT_EQ (p->selections, nullptr);
  EXPECT_EQ (p->selection_areas, nullptr);
  EXPECT_EQ (_cdio_list_length (p->play_items), 0u);
  EXPECT_EQ (s->play_items, nullptr);
  EXPECT_NE (s->selections, nullptr);
  EXPECT_NE (s->selection_areas, nullptr);
  EXPECT_EQ (e->play_items, nullptr);
  EXPECT_EQ (e->selections, nullptr);
  EXPECT_EQ (e->selection_areas, nullptr);
  EXPECT_EQ (e->id, nullptr);
  EXPECT_EQ (e->lid, 0u);
  // Valid kinds are created without any message, so what is logged for the invalid kind further
  // down comes from that kind alone.
  EXPECT_TRUE (log.messages ().empty ());

  /* everything the node owns goes with it (checked by the leak sanitizer) */
  s->id = dup ("sel");
  s->previous_target = dup ("x");
  s->next_target = dup ("y");
  s->return_target = dup ("z");
  s->default_target = dup ("d");
  s->timeout_target = dup ("t");
  s->play_item = dup ("p");
  for (VcdPbcArea **a : { &s->previous_area, &s->next_area, &s->return_area, &s->default_area })
    *a = static_cast<VcdPbcArea *> (calloc (1, sizeof (VcdPbcArea)));
  _cdio_list_append (s->selections, dup ("one"));
  _cdio_list_append (s->selection_areas, calloc (1, sizeof (VcdPbcArea)));
  // Releases one empty play list, one filled selection list and one empty end list, so null fields
  // and filled ones both pass through.
  release (p);
  release (s);
  release (e);
  EXPECT_TRUE (log.messages ().empty ());

  VcdPbcNode *bad = vcd_pbc_new ((vcd_pbc_kind_t) 0 /* 7 would be outside the enum's range */);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "should not be reached"));
  ASSERT_NE (bad, nullptr);
  EXPECT_EQ (bad->play_items, nullptr);
  EXPECT_EQ (bad->selections, nullptr);
  log.clear ();
  // Called directly rather than through release, so the message has to come from vcd_pbc_destroy
  // itself.
  vcd_pbc_destroy (bad);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "should not be reached"));
  free (bad);
}

TEST (PbcScenario, LidsEndBelow0x8000)
{
  using namespace pbc_scenario;
  LogCapture log;
  VcdObj *obj = vcd_obj_new (VCD_TYPE_SVCD);
  ASSERT_NE (obj, nullptr);
  std::vector<VcdPbcNode *> nodes;
  for (unsigned i = 0; i < 0x8000; i++)
    {
      VcdPbcNode *n = vcd_pbc_new (VCD_PBC_END_LIST);
      n->id = dup (("n" + std::to_string (i)).c_str ());
      nodes.push_back (n);
      // Appended straight to the list, which skips the search for a clashing id on each of the
      // 32768 nodes.
      _cdio_list_append (obj->pbc_list, n);
    }
  log.clear ();
  EXPECT_EQ (_vcd_pbc_lid_lookup (obj, "n0"), 1u);
  EXPECT_EQ (_vcd_pbc_lid_lookup (obj, "n32766"), 32767u);
  EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
  // The result is not looked at; the failed assertion is what counts. Position 32767 would need
  // the id 0x8000.
  _vcd_pbc_lid_lookup (obj, "n32767");
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (n < 0x8000)"));
  vcd_obj_destroy (obj);
  for (VcdPbcNode *n : nodes)
    release (n);
}

TEST (PbcScenario, NumberRangesEndWhereTheDiscFormatEnds)
{
  using namespace pbc_scenario;
  LogCapture log;
  VcdObj *obj = vcd_obj_new (VCD_TYPE_VCD2);
  ASSERT_NE (obj, nullptr);

  /* entries: five tracks of 1 + 99 numbers fill 100..599 */
  for (int k = 0; k < 5; k++)
    {
      const std::string id = "e" + std::to_string (k);
      ASSERT_EQ (vcd_obj_append_sequence_play_item (obj, stream (1, 1), id.c_str (), nullptr), k);
      // Without a sequence id the entry goes to the sequence appended last. The fifth one gets 98
      // entries here, leaving its final place for "last".
      for (int i = 0; i < (k == 4 ? 98 : 99); i++)
        ASSERT_EQ (vcd_obj_add_sequence_entry (obj, nullptr, i, nullptr), 0);
    }
  // The times used so far end at 97, so 1000.0 sorts this entry to the end. It gets slot 499 and
  // number 599.
  ASSERT_EQ (vcd_obj_add_sequence_entry (obj, "e4", 1000.0, "last"), 0);
  ASSERT_EQ (vcd_obj_append_sequence_play_item (obj, stream (1, 1), "e5", "e5start"), 5);
  // A start alone does not trip the range check. This entry after the start of "e5" is the one
  // whose slot, 501, lies past the limit.
  ASSERT_EQ (vcd_obj_add_sequence_entry (obj, nullptr, 1.0, nullptr), 0);
  log.clear ();
  EXPECT_EQ (_vcd_pbc_pin_lookup (obj, "last"), 599u);
  EXPECT_EQ (_vcd_pbc_lookup (obj, "last"), VCD_ITEM_KIND_ENTRY);
  EXPECT_EQ (_vcd_pbc_pin_lookup (obj, "e5"), 7u);
  EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
  /* a track's own start is not range checked, its number is refused later */
  EXPECT_EQ (_vcd_pbc_pin_lookup (obj, "e5start"), 600u);
  EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
  EXPECT_EQ (_vcd_pbc_lookup (obj, "e5start"), VCD_ITEM_KIND_NONE);
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "should not be reached"));
  log.clear ();
  // An id that matches nothing makes the lookup go through all the entries, so it comes to the one
  // past the limit.
  _vcd_pbc_pin_lookup (obj, "nowhere");
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (n < 500)"));

  /* segment units end at 1979 */
  ASSERT_EQ (vcd_obj_append_segment_play_item (obj, stream (1, 1), "g0"), 0);
  // The unit count is overwritten, which saves building a stream of 1979 * 150 packs. "g1" then
  // starts at unit 1979, number 2979, and "g2" at unit 1980, which is refused.
  _vcd_obj_get_segment_by_id (obj, "g0")->segment_count = 1979;
  ASSERT_EQ (vcd_obj_append_segment_play_item (obj, stream (1, 1), "g1"), 0);
  ASSERT_EQ (vcd_obj_append_segment_play_item (obj, stream (1, 1), "g2"), 0);
  log.clear ();
  // The segment is found although this object holds more entries than can be numbered.
  EXPECT_EQ (_vcd_pbc_pin_lookup (obj, "g1"), 2979u);
  EXPECT_EQ (_vcd_pbc_lookup (obj, "g1"), VCD_ITEM_KIND_SEGMENT);
  log.clear ();
  _vcd_pbc_pin_lookup (obj, "g2");
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (n < 1980)"));
  vcd_obj_destroy (obj);

  /* sequences end at track 99 */
  obj = vcd_obj_new (VCD_TYPE_VCD2);
  ASSERT_NE (obj, nullptr);
  for (int k = 0; k < 99; k++)
    {
      const std::string id = "q" + std::to_string (k);
      // The append itself accepts all 99 sequences and returns 0 to 98. The limit shows in the
      // lookup: position 97 gives 99, position 98 fails the assertion.
      ASSERT_EQ (vcd_obj_append_sequence_play_item (obj, stream (1, 1), id.c_str (), nullptr), k);
    }
  log.clear ();
  EXPECT_EQ (_vcd_pbc_pin_lookup (obj, "q97"), 99u);
  EXPECT_TRUE (log.at (VCD_LOG_ASSERT).empty ());
  _vcd_pbc_pin_lookup (obj, "q98");
  EXPECT_TRUE (log.contains (VCD_LOG_ASSERT, "assertion failed: (n < 98)"));
  vcd_obj_destroy (obj);
}
