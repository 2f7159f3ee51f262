// The committed golden code is real code: it compiles, links and behaves.
#include <gtest/gtest.h>

#include "codegen/golden/more.h"

namespace {

// Builds objects through the generated factories, sets attributes and reads them back, so
// generated code that does not compile, link or keep its values fails here. The row goes in
// without a separate key and is found by the Id it was constructed with.
TEST(GoldenSchema, GeneratedCodeBuildsAndWorks) {
  Qoz::Ptr<Golden::Tree> tree = Golden::treeFactory("t");
  Qoz::Ptr<Golden::Leaf> leaf = tree->leafIs("a", true);
  EXPECT_TRUE(leaf->lit());
  tree->markIs(3, true);
  EXPECT_TRUE(tree->mark(3));
  EXPECT_EQ(tree->ringsInc(2), 2u);
  EXPECT_EQ(Golden::Tree::depth(), 4u);
  EXPECT_EQ(Golden::Span().colour(), Golden::green);
  EXPECT_EQ(Golden::Pair().right().colour(), Golden::green);
  Qoz::Ptr<Golden::Shelf> shelf = Golden::shelfFactory("s");
  shelf->rowsIs(Golden::Row(Golden::Row::Id(Golden::red, 2), 5));
  EXPECT_EQ(shelf->rows(Golden::Row::Id(Golden::red, 2)).weight(), 5u);
  EXPECT_EQ(shelf->lampIs("l")->parent(), shelf.ptr());
  shelf->paintIs("p", Golden::green);
  EXPECT_EQ(shelf->paint("p"), Golden::green);
}

}  // namespace
