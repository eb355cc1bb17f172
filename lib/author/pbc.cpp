/* The playback-control model: nodes, id lookups, play-item numbering and
   the reachability check.  The PSD and LOT encoding is in pbc_write.cpp. */
#include "pbc.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "logging.h"
#include "list_iter.h"
#include "vcd_format.h"
#include "vcd_obj.h"

namespace {

// A missing id matches nothing, not even another missing one, so the lookups below pass over nodes
// and items that have no id.
bool same_id (const char *a, const char *b) { return a && b && !strcmp (a, b); }

const char *shown (const char *id) { return vcdfmt::shown_id (id, "(no id)"); }

/* Numbers the items of one play-item range in order.  `fits' asserts (in
   the lookup's name, with the documented text) that the next number is
   still inside the range. */
class PinCounter {
public:
  PinCounter (vcdfmt::PinKind kind, const char *limit_text)
    : range_ (vcdfmt::pin_range (kind)), limit_text_ (limit_text)
  {}

  // pin () and advance () check nothing themselves, so a caller that must stay inside the range
  // asks here first. With a capacity of 98 the test holds for n_ from 0 to 97 and fails at 98.
  bool fits () const
  {
    const bool inside = n_ < range_.capacity ();
    vcd_assert_text_in ("_vcd_pbc_pin_lookup", inside, limit_text_);
    return inside;
  }
  unsigned pin () const { return range_.first + n_; }
  // A count above 1 serves segment items, which use up one number per unit and not one per item.
  void advance (unsigned count = 1) { n_ += count; }

private:
  const vcdfmt::PinRange &range_;
  const char *limit_text_;
  unsigned n_ = 0;
};

/* First node of each id, so that marking stays linear in the number of
   nodes and references. */
class NodeIndex {
public:
  // The ids are copied as keys but the nodes are only pointed to, so an index must not be used
  // once the object's nodes have been freed. Nodes without an id are left out.
  explicit NodeIndex (const VcdObj *obj)
  {
    FOREACH (node, obj->pbc_list)
      {
        auto *pbc = data_of<VcdPbcNode> (node);
        if (pbc->id)
          index_.emplace (pbc->id, pbc); /* keeps the first */
      }
  }

  VcdPbcNode *find (const char *id) const
  {
    // Unset targets arrive here as null, and building a std::string key from null would be
    // undefined.
    if (!id)
      return nullptr;
    auto it = index_.find (id);
    return it == index_.end () ? nullptr : it->second;
  }

private:
  std::unordered_map<std::string, VcdPbcNode *> index_;
};

/* Marks the node named by `id' and everything it leads to.  Iterative, so
   that long chains of lists cannot exhaust the stack; a reached node is not
   followed again, which ends cycles. */
void mark_from (VcdObj *obj, const NodeIndex &index, const char *id)
{
  // The stack holds borrowed id pointers, nulls and unknown ids included, because find () answers
  // null for whatever is not a node. The cases below can therefore push a field without testing
  // it.
  std::vector<const char *> pending { id };

  while (!pending.empty ())
    {
      const char *next_id = pending.back ();
      pending.pop_back ();

      VcdPbcNode *pbc = index.find (next_id);
      if (!pbc || pbc->reached)
        continue;
      // The mark is set before the targets are pushed, so lists that name each other are expanded
      // once. With a -> b -> a, the second "a" is popped, found marked and dropped.
      pbc->reached = true;

      switch (pbc->kind)
        {
        case VCD_PBC_PLAY_LIST:
          pending.push_back (pbc->previous_target);
          pending.push_back (pbc->next_target);
          pending.push_back (pbc->return_target);
          FOREACH (node, pbc->play_items)
            _vcd_pin_mark_id (obj, data_of<const char> (node));
          break;

        case VCD_PBC_SELECTION_LIST:
          pending.push_back (pbc->previous_target);
          pending.push_back (pbc->next_target);
          pending.push_back (pbc->return_target);
          // The multi-default modes do not encode the default target, so following it there would
          // mark a node the disc never leads to.
          if (pbc->selection_mode == VCD_SELECTION_NORMAL)
            pending.push_back (pbc->default_target);
          pending.push_back (pbc->timeout_target);
          _vcd_pin_mark_id (obj, pbc->play_item);
          FOREACH (node, pbc->selections)
            pending.push_back (data_of<const char> (node));
          break;

        case VCD_PBC_END_LIST:
          _vcd_pin_mark_id (obj, pbc->disc_change_picture);
          break;

        default:
          vcd_assert_not_reached ();
          break;
        }
    }
}

} // namespace

/* nodes */

VcdPbcNode *vcd_pbc_new (vcd_pbc_kind_t type)
{
  // Zero filling already means no targets, endless loops and the normal selection mode. A wait of
  // 0 is not "forever", though, and base_selection 0 lies outside 1..99, so the caller has to set
  // those.
  auto *p_pbc = static_cast<VcdPbcNode *> (calloc (1, sizeof (VcdPbcNode)));
  if (!p_pbc)
    return nullptr;
  p_pbc->kind = type;

  switch (type)
    {
    case VCD_PBC_PLAY_LIST:
      p_pbc->play_items = _cdio_list_new ();
      break;
    case VCD_PBC_SELECTION_LIST:
      p_pbc->selections = _cdio_list_new ();
      p_pbc->selection_areas = _cdio_list_new ();
      break;
    case VCD_PBC_END_LIST:
      break;
    default:
      vcd_assert_not_reached ();
      break;
    }

  return p_pbc;
}

// The kind must still be the one the node was made with, since it decides which lists are
// released. Freed members are nulled because the record itself lives on.
void vcd_pbc_destroy (VcdPbcNode *p_pbc)
{
  vcd_assert_or_return (p_pbc != NULL);

  char **strings[] = { &p_pbc->default_target,  &p_pbc->id,
                       &p_pbc->previous_target, &p_pbc->next_target,
                       &p_pbc->return_target,   &p_pbc->timeout_target,
                       &p_pbc->play_item };
  for (char **s : strings)
    {
      free (*s);
      *s = nullptr;
    }
  VcdPbcArea **areas[] = { &p_pbc->previous_area, &p_pbc->next_area, &p_pbc->default_area,
                           &p_pbc->return_area };
  for (VcdPbcArea **a : areas)
    {
      free (*a);
      *a = nullptr;
    }

  switch (p_pbc->kind)
    {
    case VCD_PBC_PLAY_LIST:
      /* The item ids stay the caller's. */
      if (p_pbc->play_items)
        _cdio_list_free (p_pbc->play_items, false, nullptr);
      p_pbc->play_items = nullptr;
      break;
    case VCD_PBC_SELECTION_LIST:
      // The contents go through free, so selection ids and areas must be heap values; free ignores
      // the null entries that stand for "no area".
      if (p_pbc->selections)
        _cdio_list_free (p_pbc->selections, true, free);
      if (p_pbc->selection_areas)
        _cdio_list_free (p_pbc->selection_areas, true, free);
      p_pbc->selections = nullptr;
      p_pbc->selection_areas = nullptr;
      break;
    case VCD_PBC_END_LIST:
      break;
    default:
      vcd_assert_not_reached ();
      break;
    }
}

void vcd_pbc_node_free (VcdPbcNode *node)
{
  if (!node)
    return;
  /* What vcd_pbc_destroy leaves to the caller: a play list's item ids and an
     end list's picture. */
  if (node->kind == VCD_PBC_PLAY_LIST && node->play_items)
    {
      // This has to precede vcd_pbc_destroy, which would drop the list and with it the pointers to
      // the strings. Nulling the member makes that call skip the list and not free it a second
      // time.
      _cdio_list_free (node->play_items, true, free);
      node->play_items = nullptr;
    }
  free (node->disc_change_picture);
  node->disc_change_picture = nullptr;
  vcd_pbc_destroy (node);
  free (node);
}

// Whenever this returns -1 the node has not been appended. On success the list holds the pointer
// itself, so the node must stay valid while the object uses it.
int vcd_obj_append_pbc_node (VcdObj *p_obj, VcdPbcNode *p_pbc)
{
  vcd_assert_or_return (p_obj != NULL, -1);
  vcd_assert_or_return (p_pbc != NULL, -1);

  if (!_vcd_obj_has_cap_p (p_obj, _CAP_PBC))
    {
      vcd_log_error ("PBC not supported for current VCD type");
      return -1;
    }

  // The lookup covers sequences, entry points and segment items as well as nodes, so a node named
  // like a sequence already added is refused too. Its id would otherwise resolve to the sequence.
  // A node without an id skips this test.
  if (p_pbc->id && _vcd_pbc_lookup (p_obj, p_pbc->id))
    {
      vcd_log_error ("item id (%s) exists already", p_pbc->id);
      return -1;
    }

  _cdio_list_append (p_obj->pbc_list, p_pbc);
  return 0;
}

/* counts and lookups */

bool _vcd_pbc_available (const VcdObj *obj)
{
  vcd_assert_or_return (obj != NULL, false);
  vcd_assert_or_return (obj->pbc_list != NULL, false);
  // An empty list is the ordinary disc without PBC and stays silent; the warning below is for
  // nodes on a type that cannot hold them.
  if (!_cdio_list_length (obj->pbc_list))
    return false;

  if (!_vcd_obj_has_cap_p (obj, _CAP_PBC))
    {
      vcd_log_warn ("PBC list not empty but VCD type not capable of PBC!");
      return false;
    }
  return true;
}

unsigned _vcd_pbc_lid_count (const VcdObj *obj)
{
  if (!_vcd_pbc_available (obj))
    return 0;
  return _cdio_list_length (obj->pbc_list);
}

unsigned _vcd_pbc_lid_lookup (const VcdObj *obj, const char item_id[])
{
  vcd_assert_or_return (obj != NULL, 0);
  if (!item_id)
    return 0;

  unsigned n = 1;
  FOREACH (node, obj->pbc_list)
    {
      // Bit 15 of the encoded list id is the rejected mark, so 32767 is the last position that can
      // be returned.
      vcd_assert_or_return (n < 0x8000, 0);
      if (same_id (data_of<VcdPbcNode> (node)->id, item_id))
        return n;
      n++;
    }
  return 0;
}

// Searches sequences, then entry points, then segment items, and returns the first match. Numbers
// are counted afresh on each call, so inserting an item shifts the numbers of those after it.
unsigned _vcd_pbc_pin_lookup (const VcdObj *obj, const char item_id[])
{
  vcd_assert_or_return (obj != NULL, 0);
  if (!item_id)
    return 0;

  using vcdfmt::PinKind;

  /* sequences: tracks 2..99 */
  PinCounter sequences (PinKind::sequence, "n < 98");
  FOREACH (node, obj->mpeg_sequence_list)
    {
      if (!sequences.fits ())
        break;
      if (same_id (data_of<VcdSequence> (node)->id, item_id))
        return sequences.pin ();
      sequences.advance ();
    }

  /* entry points 100..599, numbered as in ENTRIES */
  PinCounter entries (PinKind::entry, "n < 500");
  bool full = false;
  for (CdioListNode_t *node = _cdio_list_begin (obj->mpeg_sequence_list); node && !full;
       node = _cdio_list_node_next (node))
    {
      auto *seq = data_of<VcdSequence> (node);

      /* A track's own start is not range-checked here: beyond the 500th
         entry it gives a number that _vcd_pbc_lookup refuses. */
      if (same_id (seq->default_entry_id, item_id))
        return entries.pin ();
      // The default entry uses up a number whether or not it has an id. If the first sequence has
      // three further entries, they get 101 to 103 and the second sequence's default entry gets
      // 104.
      entries.advance ();

      FOREACH (enode, seq->entry_list)
        {
          if (!entries.fits ())
            {
              // The break ends only the inner loop; the flag ends the outer one, and the search
              // goes on with the segment items.
              full = true;
              break;
            }
          if (same_id (data_of<VcdEntry> (enode)->id, item_id))
            return entries.pin ();
          entries.advance ();
        }
    }

  /* segment items: 1000 + first unit */
  PinCounter segments (PinKind::segment, "n < 1980");
  FOREACH (node, obj->mpeg_segment_list)
    {
      auto *seg = data_of<VcdSegment> (node);
      if (!segments.fits ())
        break;
      if (same_id (seg->id, item_id))
        return segments.pin ();
      // An item of three units at 1000 puts the next item at 1003.
      segments.advance (seg->segment_count);
    }

  return 0;
}

vcd_item_kind_t _vcd_pbc_lookup (const VcdObj *obj, const char item_id[])
{
  vcd_assert_or_return (item_id != NULL, VCD_ITEM_KIND_NONE);
  if (!obj)
    return VCD_ITEM_KIND_NONE;

  const unsigned pin = _vcd_pbc_pin_lookup (obj, item_id);

  // The range of the number tells the kind. Nodes are searched only when the number is 0, so a
  // play item takes precedence over a node of the same id.
  switch (vcdfmt::pin_kind (pin))
    {
    case vcdfmt::PinKind::sequence:
      return VCD_ITEM_KIND_SEQUENCE;
    case vcdfmt::PinKind::entry:
      return VCD_ITEM_KIND_ENTRY;
    case vcdfmt::PinKind::segment:
      return VCD_ITEM_KIND_SEGMENT;
    default:
      break;
    }
  if (pin)
    {
      vcd_assert_not_reached ();
      return VCD_ITEM_KIND_NONE;
    }

  return _vcd_pbc_lid_lookup (obj, item_id) ? VCD_ITEM_KIND_PBC : VCD_ITEM_KIND_NONE;
}

/* reachability */

void _vcd_pin_mark_id (VcdObj *obj, const char item_id[])
{
  vcd_assert_or_return (obj != NULL);
  if (!item_id)
    return;

  // An id that names neither is ignored here; the encoder reports unknown play items.
  if (VcdSequence *seq = _vcd_obj_get_sequence_by_id (obj, item_id))
    seq->reached = true;
  if (VcdSegment *seg = _vcd_obj_get_segment_by_id (obj, item_id))
    seg->reached = true;
}

void _vcd_pbc_mark_id (VcdObj *obj, const char item_id[])
{
  vcd_assert_or_return (obj != NULL);
  if (!item_id)
    return;

  // Marks are added to those already set, and nodes marked earlier are not followed again.
  mark_from (obj, NodeIndex (obj), item_id);
}

void _vcd_pbc_check_unreferenced (VcdObj *obj)
{
  vcd_assert_or_return (obj != NULL);

  // Clearing comes first because mark_from stops at a marked node, so a mark from an earlier run
  // would hide everything behind it.
  FOREACH (node, obj->pbc_list)
    data_of<VcdPbcNode> (node)->reached = false;
  FOREACH (node, obj->mpeg_sequence_list)
    data_of<VcdSequence> (node)->reached = false;
  FOREACH (node, obj->mpeg_segment_list)
    data_of<VcdSegment> (node)->reached = false;

  const NodeIndex index (obj);
  FOREACH (node, obj->pbc_list)
    {
      auto *_pbc = data_of<VcdPbcNode> (node);
      vcd_assert (_pbc->id != NULL);
      // Each list selectable by number is a starting point. A rejected one counts as reached only
      // when another list leads to it, so a rejected list that no reached list names draws the
      // warning below.
      if (_pbc->id && !_pbc->rejected)
        mark_from (obj, index, _pbc->id);
    }

  FOREACH (node, obj->pbc_list)
    {
      auto *pbc = data_of<VcdPbcNode> (node);
      if (!pbc->reached)
        vcd_log_warn ("PSD item '%s' is unreachable", shown (pbc->id));
    }
  FOREACH (node, obj->mpeg_sequence_list)
    {
      auto *seq = data_of<VcdSequence> (node);
      if (!seq->reached)
        vcd_log_warn ("sequence '%s' is not reachable by PBC", shown (seq->id));
    }
  FOREACH (node, obj->mpeg_segment_list)
    {
      auto *seg = data_of<VcdSegment> (node);
      if (!seg->reached)
        vcd_log_warn ("segment item '%s' is unreachable", shown (seg->id));
    }
}
