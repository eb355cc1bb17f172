/* Reading a description's tree, once libxml2 has parsed and validated it:
   the parts of description.cpp's reader that know the elements. */
#ifndef TENNICK_DESCRIPTION_TREE_H
#define TENNICK_DESCRIPTION_TREE_H

#include <string>

#include <libxml/tree.h>

#include "description.h"

namespace tennick {

/* What the tree is refused for: thrown by read_tree, with the element's
   line (0: none). */
struct Refusal {
  int line;
  std::string text;
};

/* The root element's description into `desc', its ids and links checked;
   throws Refusal. */
void read_tree (const xmlNode *root, Description *desc);

/* The ids unique, the links to ids there, the counts within the disc's
   limits; throws Refusal. */
void check_ids (const Description &desc);

} // namespace tennick

#endif
