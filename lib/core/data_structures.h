/* Sorting and indexing of libcdio lists, and an n-ary tree on top of them. */
#ifndef STRAND_DATA_STRUCTURES_H
#define STRAND_DATA_STRUCTURES_H

#include <stdbool.h>
#include <cdio/ds.h>

#ifdef __cplusplus
extern "C" {
#endif

/* > 0 when the first element belongs behind the second. */
typedef int (*_vcd_list_cmp_func) (void *data1, void *data2);

/* Stable sort in place.  The data pointers are kept, but the list's nodes
   are replaced: node pointers held from before the sort are invalid. */
void _vcd_list_sort (CdioList_t *list, _vcd_list_cmp_func cmp_func);

/* Node at a 0-based index; a negative index counts from the end (-1 is the
   last node).  NULL when there is no such node. */
CdioListNode_t *_vcd_list_at (CdioList_t *list, int idx);

typedef struct _VcdTreeNode vcd_tree_node_t;
typedef struct _VcdTree vcd_tree_t;

struct _VcdTreeNode {
  void *data;
  CdioListNode_t *listnode; /* this node's place in its parent's children */
  vcd_tree_t *tree;
  vcd_tree_node_t *parent;
  CdioList_t *children; /* NULL until the first child is appended */
};

struct _VcdTree {
  vcd_tree_node_t *root;
};

typedef void (*_vcd_tree_node_traversal_func) (vcd_tree_node_t *node, void *user_data);

vcd_tree_t *_vcd_tree_create (void *root_data);
void _vcd_tree_free (vcd_tree_t *tree, bool free_data);
vcd_tree_node_t *_vcd_tree_get_root (vcd_tree_t *tree);

void *_vcd_tree_node_get_data (vcd_tree_node_t *node);
void *_vcd_tree_node_replace_data (vcd_tree_node_t *node, void *new_data);
vcd_tree_node_t *_vcd_tree_node_get_parent (vcd_tree_node_t *node);
vcd_tree_node_t *_vcd_tree_node_get_root (vcd_tree_node_t *node);
bool _vcd_tree_node_is_root_p (vcd_tree_node_t *node);

vcd_tree_node_t *_vcd_tree_node_append_child (vcd_tree_node_t *p_node, void *cdata);
vcd_tree_node_t *_vcd_tree_node_first_child (vcd_tree_node_t *p_node);
vcd_tree_node_t *_vcd_tree_node_next_sibling (vcd_tree_node_t *p_node);
/* Stable; keeps every child's link to its place valid. */
void _vcd_tree_node_sort_children (vcd_tree_node_t *p_node, _vcd_list_cmp_func cmp_func);

/* Depth-first, pre-order. */
void _vcd_tree_node_traverse (vcd_tree_node_t *p_node, _vcd_tree_node_traversal_func trav_func,
                              void *user_data);
/* Breadth-first: level by level, children in order. */
void _vcd_tree_node_traverse_bf (vcd_tree_node_t *p_node, _vcd_tree_node_traversal_func trav_func,
                                 void *user_data);

/* Destroys the subtree below the node and the node; a non-root node is also
   unlinked from its parent.  The root's memory goes with _vcd_tree_free. */
void _vcd_tree_node_destroy (vcd_tree_node_t *p_node, bool free_data);

#ifdef __cplusplus
}
#endif

#endif
