/* Internal to libstrand (C++ only, not installed): walking libcdio lists. */
#ifndef STRAND_LIST_ITER_H
#define STRAND_LIST_ITER_H

#include <vector>

#include <cdio/ds.h>

/* A missing list (a record made by hand) counts as empty. */
#define FOREACH(node, list)                                                     \
  for (CdioListNode_t *node = (list) ? _cdio_list_begin (list) : nullptr; node; \
       node = _cdio_list_node_next (node))

template <typename T> T *data_of (CdioListNode_t *node)
{
  return static_cast<T *> (_cdio_list_node_data (node));
}

/* The list's data pointers, in order. */
template <typename T> std::vector<T *> items_of (const CdioList_t *list)
{
  std::vector<T *> out;
  FOREACH (node, list)
    out.push_back (data_of<T> (node));
  return out;
}

#endif
