/*
 * Sorts and indexes libcdio lists, and builds a tree whose nodes keep their children in such a
 * list. A child is linked both ways: its parent's list holds it as data, and its listnode points
 * back at the list node holding it. Stepping to a sibling and unlinking on destruction both go
 * through listnode, so code that replaces list nodes has to renew those pointers.
 */
#include "data_structures.h"

#include <cstdlib>
#include <vector>

#include "logging.h"

namespace {

/* Pulls every data pointer out of the list and leaves it empty. */
std::vector<void *> drain (CdioList_t *list)
{
  std::vector<void *> items;
  items.reserve (_cdio_list_length (list));
  CdioListNode_t *node;
  while ((node = _cdio_list_begin (list)) != nullptr)
    {
      items.push_back (_cdio_list_node_data (node));
      // Frees the list node but not its data, which items now holds; the next round asks for the
      // first node afresh.
      _cdio_list_node_free (node, false, nullptr);
    }
  return items;
}

// Points each child's listnode at the list node that now holds it, since a sort rebuilds the list
// with new nodes.
void relink_children (vcd_tree_node_t *p_node)
{
  for (CdioListNode_t *node = _cdio_list_begin (p_node->children); node;
       node = _cdio_list_node_next (node))
    static_cast<vcd_tree_node_t *> (_cdio_list_node_data (node))->listnode = node;
}

} // namespace

void _vcd_list_sort (CdioList_t *list, _vcd_list_cmp_func cmp_func)
{
  vcd_assert_or_return (list != NULL);
  vcd_assert_or_return (cmp_func != 0);
  if (_cdio_list_length (list) < 2)
    return;

  /* The list is opaque, so the bubble sort runs over its data pointers with
     the same comparisons a relinking sort would make, and the list is then
     rebuilt in the new order.  Equal elements never swap: stable. */
  std::vector<void *> items = drain (list);
  // A pass without a swap ends the loop: 3, 1, 2 becomes 1, 2, 3 in the first pass and the second
  // swaps nothing. A cmp_func that returns more than 0 for a pair in both orders would never let
  // it end. The list itself is empty while cmp_func runs.
  bool swapped;
  do
    {
      swapped = false;
      for (size_t i = 0; i + 1 < items.size (); i++)
        if (cmp_func (items[i], items[i + 1]) > 0)
          {
            std::swap (items[i], items[i + 1]);
            swapped = true;
          }
    }
  while (swapped);

  for (void *data : items)
    _cdio_list_append (list, data);
}

CdioListNode_t *_vcd_list_at (CdioList_t *list, int idx)
{
  if (!list)
    return nullptr;

  const int length = (int) _cdio_list_length (list);
  if (idx < 0)
    {
      if (length == 0)
        return nullptr;
      // In a list of 5, -1 becomes 4, while -7 becomes -2 and then 3: an index before the front
      // wraps round. One past the end is not wrapped and gives NULL.
      idx %= length;
      if (idx < 0)
        idx += length;
    }

  CdioListNode_t *node = _cdio_list_begin (list);
  while (node && idx)
    {
      node = _cdio_list_node_next (node);
      idx--;
    }
  return node;
}

vcd_tree_t *_vcd_tree_create (void *root_data)
{
  auto *tree = static_cast<vcd_tree_t *> (calloc (1, sizeof (vcd_tree_t)));
  tree->root = static_cast<vcd_tree_node_t *> (calloc (1, sizeof (vcd_tree_node_t)));
  tree->root->data = root_data;
  tree->root->tree = tree;
  return tree;
}

void _vcd_tree_free (vcd_tree_t *tree, bool free_data)
{
  // Destroying a node without a parent leaves its own memory in place, so the root is freed here,
  // after its subtree.
  _vcd_tree_node_destroy (tree->root, free_data);
  free (tree->root);
  free (tree);
}

vcd_tree_node_t *_vcd_tree_get_root (vcd_tree_t *tree) { return tree->root; }

void *_vcd_tree_node_get_data (vcd_tree_node_t *node) { return node->data; }

void *_vcd_tree_node_replace_data (vcd_tree_node_t *node, void *new_data)
{
  void *old = node->data;
  node->data = new_data;
  return old;
}

vcd_tree_node_t *_vcd_tree_node_get_parent (vcd_tree_node_t *node) { return node->parent; }

vcd_tree_node_t *_vcd_tree_node_get_root (vcd_tree_node_t *node) { return node->tree->root; }

bool _vcd_tree_node_is_root_p (vcd_tree_node_t *node) { return node->parent == nullptr; }

vcd_tree_node_t *_vcd_tree_node_append_child (vcd_tree_node_t *p_node, void *cdata)
{
  vcd_assert_or_return (p_node != NULL, nullptr);

  if (!p_node->children)
    p_node->children = _cdio_list_new ();

  auto *nnode = static_cast<vcd_tree_node_t *> (calloc (1, sizeof (vcd_tree_node_t)));
  nnode->data = cdata;
  nnode->parent = p_node;
  nnode->tree = p_node->tree;
  _cdio_list_append (p_node->children, nnode);
  nnode->listnode = _cdio_list_end (p_node->children);
  return nnode;
}

vcd_tree_node_t *_vcd_tree_node_first_child (vcd_tree_node_t *p_node)
{
  vcd_assert_or_return (p_node != NULL, nullptr);
  if (!p_node->children)
    return nullptr;

  return static_cast<vcd_tree_node_t *> (
    _cdio_list_node_data (_cdio_list_begin (p_node->children)));
}

vcd_tree_node_t *_vcd_tree_node_next_sibling (vcd_tree_node_t *p_node)
{
  vcd_assert_or_return (p_node != NULL, nullptr);
  if (!p_node->listnode)
    return nullptr;

  return static_cast<vcd_tree_node_t *> (
    _cdio_list_node_data (_cdio_list_node_next (p_node->listnode)));
}

void _vcd_tree_node_sort_children (vcd_tree_node_t *p_node, _vcd_list_cmp_func cmp_func)
{
  vcd_assert_or_return (p_node != NULL);
  if (!p_node->children)
    return;

  _vcd_list_sort (p_node->children, cmp_func);
  relink_children (p_node);
}

void _vcd_tree_node_traverse (vcd_tree_node_t *p_node, _vcd_tree_node_traversal_func trav_func,
                              void *user_data)
{
  vcd_assert_or_return (p_node != NULL);

  // Runs before the children are looked up, so children it appends here are visited too, and it
  // must not destroy the node.
  trav_func (p_node, user_data);

  for (vcd_tree_node_t *child = _vcd_tree_node_first_child (p_node); child;
       child = _vcd_tree_node_next_sibling (child))
    _vcd_tree_node_traverse (child, trav_func, user_data);
}

void _vcd_tree_node_traverse_bf (vcd_tree_node_t *p_node, _vcd_tree_node_traversal_func trav_func,
                                 void *user_data)
{
  vcd_assert_or_return (p_node != NULL);

  CdioList_t *queue = _cdio_list_new ();
  _cdio_list_prepend (queue, p_node);

  while (_cdio_list_length (queue))
    {
      CdioListNode_t *lastnode = _cdio_list_end (queue);
      auto *treenode = static_cast<vcd_tree_node_t *> (_cdio_list_node_data (lastnode));
      _cdio_list_node_free (lastnode, false, nullptr);

      trav_func (treenode, user_data);

      // Children enter at the front and nodes leave from the end, first in, first out: children A
      // and B of the root stand as B, A, and A is visited next.
      for (vcd_tree_node_t *child = _vcd_tree_node_first_child (treenode); child;
           child = _vcd_tree_node_next_sibling (child))
        _cdio_list_prepend (queue, child);
    }

  _cdio_list_free (queue, false, nullptr);
}

void _vcd_tree_node_destroy (vcd_tree_node_t *p_node, bool free_data)
{
  vcd_assert_or_return (p_node != NULL);

  vcd_tree_node_t *child = _vcd_tree_node_first_child (p_node);
  while (child)
    {
      // Fetched before the destroy call, which frees both child and the list node this step reads.
      vcd_tree_node_t *nxt_child = _vcd_tree_node_next_sibling (child);
      _vcd_tree_node_destroy (child, free_data);
      child = nxt_child;
    }

  if (p_node->children)
    {
      // Each child has unlinked itself from this list in its own destroy call.
      vcd_assert (_cdio_list_length (p_node->children) == 0);
      _cdio_list_free (p_node->children, false, nullptr);
      p_node->children = nullptr;
    }

  if (free_data)
    free (_vcd_tree_node_replace_data (p_node, nullptr));

  // The list node's data is p_node itself, so this unlinks the node and frees it in one step;
  // p_node is invalid afterwards.
  if (p_node->parent)
    _cdio_list_node_free (p_node->listnode, true, free);
  else
    _vcd_tree_node_replace_data (p_node, nullptr);
}
