/*
 * Checks list sorting and indexing, and a tree whose siblings hang together as list nodes, by
 * turning each structure into a short string and comparing it. The lists hold pointers to stack
 * items and the trees mostly hold addresses of slots in a name array, so they are freed with
 * false, which leaves the data alone. Visitors and comparators receive untyped pointers and must
 * cast to the type the test stored. Bad arguments are tested under a LogCapture, which records the
 * failed assertion so that the return value can be checked as well.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "data_structures.h"
#include "support.h"

namespace {

struct Item {
  int key;
  char tag;
};

// Shared by the tests in this process and raised by each by_key call, so a test that reads it has
// to zero it first.
int compare_calls;

// The sign of the difference gives the order; the keys sorted here lie between 1 and 3, so the
// subtraction cannot overflow.
int by_key (void *a, void *b)
{
  compare_calls++;
  return static_cast<Item *> (a)->key - static_cast<Item *> (b)->key;
}

// Follows the forward links until null, so a node dropped or misplaced by a sort changes the
// string.
std::string tags (CdioList_t *list)
{
  std::string out;
  for (CdioListNode_t *n = _cdio_list_begin (list); n; n = _cdio_list_node_next (n))
    out += static_cast<Item *> (_cdio_list_node_data (n))->tag;
  return out;
}

// Node data is the address of a const char * slot, hence the double indirection; names pile up in
// the string in visiting order.
void record_name (vcd_tree_node_t *node, void *user_data)
{
  *static_cast<std::string *> (user_data) += *static_cast<const char **> (
    _vcd_tree_node_get_data (node));
}

} // namespace

TEST (DataStructures, ListSortIsStableAndKeepsTheTailRight)
{
  // By key this gives 1b 1e 2d 3a 3c: b stays before e and a before c because equal keys keep
  // their insertion order.
  Item items[] = { { 3, 'a' }, { 1, 'b' }, { 3, 'c' }, { 2, 'd' }, { 1, 'e' } };
  CdioList_t *list = _cdio_list_new ();
  for (auto &i : items)
    _cdio_list_append (list, &i);

  _vcd_list_sort (list, by_key);
  EXPECT_EQ (tags (list), "bedac");
  EXPECT_EQ (_cdio_list_length (list), 5u);

  // Key 0 would sort to the front, but an append must land behind c. A list end left stale by the
  // sort would lose or misplace it.
  Item last = { 0, 'z' };
  _cdio_list_append (list, &last);
  EXPECT_EQ (tags (list), "bedacz");
  _cdio_list_free (list, false, nullptr);
}

TEST (DataStructures, SortingShortListsNeverCompares)
{
  Item one = { 1, 'x' };
  CdioList_t *list = _cdio_list_new ();
  // Covers the empty list and then the list of one item with the same counter.
  compare_calls = 0;
  _vcd_list_sort (list, by_key);
  _cdio_list_append (list, &one);
  _vcd_list_sort (list, by_key);
  EXPECT_EQ (compare_calls, 0);
  EXPECT_EQ (tags (list), "x");
  _cdio_list_free (list, false, nullptr);
}

TEST (DataStructures, ListSortAssertsOnMissingArguments)
{
  LogCapture log;
  _vcd_list_sort (nullptr, by_key);
  CdioList_t *list = _cdio_list_new ();
  _vcd_list_sort (list, nullptr);
  _cdio_list_free (list, false, nullptr);

  auto asserts = log.at (VCD_LOG_ASSERT);
  ASSERT_EQ (asserts.size (), 2u);
  // The match stops before the line number, so the asserting code can move within its source.
  EXPECT_NE (asserts[0].find ("file data_structures: line "), std::string::npos);
  EXPECT_NE (asserts[0].find ("(_vcd_list_sort): assertion failed: (list != NULL)"),
             std::string::npos);
  EXPECT_NE (asserts[1].find ("assertion failed: (cmp_func != 0)"), std::string::npos);
}

TEST (DataStructures, ListAt)
{
  Item a = { 0, 'a' }, b = { 0, 'b' }, c = { 0, 'c' };
  CdioList_t *list = _cdio_list_new ();
  EXPECT_EQ (_vcd_list_at (list, 0), nullptr);
  EXPECT_EQ (_vcd_list_at (list, -1), nullptr);
  _cdio_list_append (list, &a);
  _cdio_list_append (list, &b);
  _cdio_list_append (list, &c);

  // Negative indexes count from the end and wrap: with three items -1 is c, -3 is a and -4 is c
  // again. Indexes past the end do not wrap, so 3 and 5 give null.
  struct {
    int idx;
    Item *expected;
  } cases[] = {
    { 0, &a }, { 2, &c }, { 3, nullptr }, { 5, nullptr }, { -1, &c }, { -3, &a }, { -4, &c },
  };
  for (const auto &t : cases)
    {
      CdioListNode_t *n = _vcd_list_at (list, t.idx);
      EXPECT_EQ (n ? _cdio_list_node_data (n) : nullptr, t.expected) << "index " << t.idx;
    }
  _cdio_list_free (list, false, nullptr);
}

// Gives each test a fresh four-node tree. The nodes point into names, which belongs to the fixture
// and so outlives the tree freed in TearDown.
class Tree : public testing::Test {
protected:
  /* root with children X and Y; X has the child Z */
  void SetUp () override
  {
    tree = _vcd_tree_create (&names[0]);
    root = _vcd_tree_get_root (tree);
    x = _vcd_tree_node_append_child (root, &names[1]);
    y = _vcd_tree_node_append_child (root, &names[2]);
    z = _vcd_tree_node_append_child (x, &names[3]);
  }
  void TearDown () override { _vcd_tree_free (tree, false); }

  std::string dfs (vcd_tree_node_t *from)
  {
    std::string out;
    _vcd_tree_node_traverse (from, record_name, &out);
    return out;
  }
  std::string bfs (vcd_tree_node_t *from)
  {
    std::string out;
    _vcd_tree_node_traverse_bf (from, record_name, &out);
    return out;
  }

  // SetUp uses the first four slots; "W" is left for tests that add a node of their own.
  const char *names[5] = { "R", "X", "Y", "Z", "W" };
  vcd_tree_t *tree;
  vcd_tree_node_t *root, *x, *y, *z;
};

TEST_F (Tree, TraversalOrders)
{
  EXPECT_EQ (bfs (root), "RXYZ");
  EXPECT_EQ (dfs (root), "RXZY");
  // W sits on the same level as Z and under the last child, so it comes last in both orders.
  vcd_tree_node_t *w = _vcd_tree_node_append_child (y, &names[4]);
  EXPECT_EQ (bfs (root), "RXYZW");
  EXPECT_EQ (dfs (root), "RXZYW");
  // A traversal stays within the subtree it starts from: Y, the sibling of X, is not visited.
  EXPECT_EQ (dfs (x), "XZ");

  EXPECT_EQ (_vcd_tree_node_get_parent (w), y);
  EXPECT_EQ (_vcd_tree_node_get_root (w), root);
  EXPECT_TRUE (_vcd_tree_node_is_root_p (root));
  EXPECT_FALSE (_vcd_tree_node_is_root_p (z));
  EXPECT_EQ (_vcd_tree_node_next_sibling (root), nullptr);
  EXPECT_EQ (_vcd_tree_node_first_child (z), nullptr);
}

TEST_F (Tree, DestroyUnlinksFromParent)
{
  // With W added, Y is a middle child, so its removal has to join X to W.
  vcd_tree_node_t *w = _vcd_tree_node_append_child (root, &names[4]);
  EXPECT_EQ (_vcd_tree_node_next_sibling (y), w);

  _vcd_tree_node_destroy (y, false);
  EXPECT_EQ (_vcd_tree_node_next_sibling (x), w);
  EXPECT_EQ (dfs (root), "RXZW");

  // Destroying X takes its child Z along, and the first child of the root moves on to W.
  _vcd_tree_node_destroy (x, false);
  EXPECT_EQ (_vcd_tree_node_first_child (root), w);
  EXPECT_EQ (bfs (root), "RW");
}

namespace {

// Sorting children hands over the nodes themselves, not their data, so the names are fetched here.
// Comparing b with a reverses the order.
int by_name_desc (void *a, void *b)
{
  const char *na = *static_cast<const char **> (
    _vcd_tree_node_get_data (static_cast<vcd_tree_node_t *> (a)));
  const char *nb = *static_cast<const char **> (
    _vcd_tree_node_get_data (static_cast<vcd_tree_node_t *> (b)));
  return std::string (nb).compare (na);
}

} // namespace

TEST (TreeSort, SortingChildrenKeepsSiblingLinksValid)
{
  // Children are added as a, c, b, so the descending result c, b, a needs real moves. The node
  // pointers taken before the sort must stay usable after it.
  const char *names[] = { "r", "a", "c", "b" };
  vcd_tree_t *tree = _vcd_tree_create (&names[0]);
  vcd_tree_node_t *root = _vcd_tree_get_root (tree);
  vcd_tree_node_t *a = _vcd_tree_node_append_child (root, &names[1]);
  _vcd_tree_node_append_child (root, &names[2]);
  vcd_tree_node_t *b = _vcd_tree_node_append_child (root, &names[3]);

  _vcd_tree_node_sort_children (root, by_name_desc);
  std::string order;
  _vcd_tree_node_traverse (root, record_name, &order);
  EXPECT_EQ (order, "rcba");
  EXPECT_EQ (_vcd_tree_node_next_sibling (b), a);
  EXPECT_EQ (_vcd_tree_node_next_sibling (a), nullptr);

  /* destroying after a sort must unlink through the new list nodes */
  _vcd_tree_node_destroy (b, false);
  order.clear ();
  _vcd_tree_node_traverse (root, record_name, &order);
  EXPECT_EQ (order, "rca");
  _vcd_tree_free (tree, false);
}

TEST (TreeSort, FreeDataReleasesNodeData)
{
  // Here each node owns a heap string, so the tree is freed with true and must release data on all
  // three levels.
  vcd_tree_t *tree = _vcd_tree_create (strdup ("root"));
  vcd_tree_node_t *root = _vcd_tree_get_root (tree);
  vcd_tree_node_t *child = _vcd_tree_node_append_child (root, strdup ("child"));
  _vcd_tree_node_append_child (child, strdup ("grandchild"));
  _vcd_tree_free (tree, true); /* leak checkers see anything left behind */
}

TEST (TreeSort, NodeOperationsAssertOnNull)
{
  LogCapture log;
  EXPECT_EQ (_vcd_tree_node_append_child (nullptr, nullptr), nullptr);
  EXPECT_EQ (_vcd_tree_node_first_child (nullptr), nullptr);
  EXPECT_EQ (_vcd_tree_node_next_sibling (nullptr), nullptr);
  _vcd_tree_node_destroy (nullptr, false);
  auto asserts = log.at (VCD_LOG_ASSERT);
  // One assertion for each of the four calls, and each must name the node argument.
  ASSERT_EQ (asserts.size (), 4u);
  for (const auto &a : asserts)
    EXPECT_NE (a.find ("assertion failed: (p_node != NULL)"), std::string::npos) << a;
}
