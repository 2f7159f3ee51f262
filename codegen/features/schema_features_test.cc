// Schema features through generated test types: a schema using another's types, the
// namespace's registration in an order that interleaves the two files, member types
// without a factory, a value collection without a read accessor, and one kept in key order.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codegen/features/uses.h"
#include "qoz/builtin.h"
#include "registration/recording_reactor.h"

namespace {

using Qoz::GenericIf;
using Qoz::GenericIfEntity;
using Qoz::Ptr;
using Op = GenericIf::AttributeOp;

template <class T>
concept HasListConstructor = requires {
  &T::GenericIf_::genericIfListConstructor;
};
template <class T>
concept HasTagAccessor = requires(T const& s) {
  s.tag(1);
};
template <class T>
concept HasFirstAccessor = requires(T const& s) {
  s.first(1);
};

// Registration runs once per process: the first call records it, whichever test asks.
std::vector<std::string> const& registrationCalls() {
  static std::vector<std::string> const* calls = [] {
    Qoz::Ptr<dcbstate::testing::RecordingReactor> reactor =
        dcbstate::testing::RecordingReactor::installed();
    Probe::Rack::_fwkType();
    auto* out = new std::vector<std::string>(reactor->calls);
    dcbstate::testing::RecordingReactor::uninstalled();
    return out;
  }();
  return *calls;
}

TEST(SchemaImports, RegistrationFollowsTheOrderAcrossFilesAndTakesEachTypeOnce) {
  std::vector<std::string> types;
  for (std::string const& call : registrationCalls()) {
    if (call.rfind("type ", 0) == 0) types.push_back(call.substr(5, call.find(' ', 5) - 5));
  }
  EXPECT_EQ(types,
            (std::vector<std::string>{"Point", "Segment", "Mode", "Part", "Rack", "Shelf", "Row"}));
  // The routine asks for the reactor first, and announces the namespace after its pre-touch.
  EXPECT_EQ(registrationCalls().front(), "global");
  EXPECT_EQ(
      *std::find_if(registrationCalls().begin(), registrationCalls().end(),
                    [](std::string const& c) { return c != "global" && c != "pointer access"; }),
      "namespace Probe");
}

TEST(SchemaImports, ImportedTypesAreTheImportedSchemasOwn) {
  registrationCalls();
  Probe::Point p;
  p.xIs(7);
  Probe::Segment s;
  s.fromIs(p);
  EXPECT_EQ(s.from(), p);
  EXPECT_EQ(s.mode(), Probe::on);
  Ptr<Probe::Rack> rack = Probe::rackFactory("r");
  rack->segmentIs(s);
  EXPECT_EQ(rack->segment().from().x(), 7);
  EXPECT_EQ(Probe::valueToStrep(rack->segment()),
            "Value('Probe::Segment', ** {'from': Value('Probe::Point', ** {'x': 7}), "
            "'mode': 'on'})");
}

// A member type without a factory gets no list constructor: the descriptor refuses a
// list as the framework does, while a type with a factory builds from one.
TEST(EntityOptions, MemberWithoutFactoryHasNoListConstructor) {
  registrationCalls();
  static_assert(!HasListConstructor<Probe::Part>);
  static_assert(HasListConstructor<Probe::Shelf>);
  Ptr<GenericIf> args = GenericIf::List_::List_Is(
      {Qoz::GenericIfBuiltin<Qoz::Name>::GenericIfBuiltinIs(Qoz::Name("p"), false),
       Qoz::GenericIfBuiltin<bool>::GenericIfBuiltinIs(true, false)});
  try {
    Probe::Part::_fwkType()->genericIf(static_cast<GenericIf const*>(args.ptr()), false);
    ADD_FAILURE() << "a list made a Part";
  } catch (Qoz::TypeException const& e) {
    EXPECT_EQ(e.message().str(), "Part has no list constructor");
  }
  Ptr<GenericIf> shelf = Probe::Shelf::_fwkType()->genericIf(
      static_cast<GenericIf const*>(
          GenericIf::List_::List_Is(
              {Qoz::GenericIfBuiltin<Qoz::Name>::GenericIfBuiltinIs(Qoz::Name("s"), false)})
              .ptr()),
      false);
  EXPECT_EQ(shelf->strRep().str(), "Shelf('s')");
}

// `tag` has no public accessor; reflection still reads it, counting one read, and the
// other collections keep theirs.
TEST(EntityOptions, ValueCollectionWithoutAccessorIsReadThroughReflection) {
  registrationCalls();
  static_assert(!HasTagAccessor<Probe::Shelf>);
  static_assert(HasFirstAccessor<Probe::Shelf>);
  Ptr<Probe::Shelf> shelf = Probe::shelfFactory("s");
  shelf->tagIs(4, true);
  Ptr<GenericIf> w = GenericIfEntity::genericIfOf(shelf, false);
  Ptr<GenericIf> key = Qoz::GenericIfBuiltin<unsigned char>::GenericIfBuiltinIs(4, false);
  Ptr<GenericIf> absent = Qoz::GenericIfBuiltin<unsigned char>::GenericIfBuiltinIs(5, false);
  uint32_t reads = shelf->qozReadCount();
  EXPECT_EQ(w->attributeOp(Op{259, Op::opGet}, key, nullptr)->strRep(), "True");
  EXPECT_EQ(w->attributeOp(Op{259, Op::opGet}, absent, nullptr)->strRep(), "False");
  EXPECT_EQ(shelf->qozReadCount() - reads, 2u);
  EXPECT_EQ(w->attributeOp(Op{259, Op::opExists}, key, nullptr)->strRep(), "True");
  EXPECT_EQ(shelf->qozReadCount() - reads, 2u);
  EXPECT_TRUE(shelf->tagDel(4));
  EXPECT_EQ(shelf->tagMembers(), 0u);
}

// An ordered value collection walks in key order, also after changes under an iterator,
// and reflection's iterators and removals follow the same order.
TEST(EntityOptions, OrderedValueCollectionKeepsKeyOrder) {
  registrationCalls();
  Ptr<Probe::Row> row = Probe::rowFactory("r");
  for (unsigned char k : {9, 2, 200, 5}) row->slotIs(k, static_cast<unsigned char>(k + 1));
  std::vector<int> keys;
  for (auto it = row->slotIterConst(); it; ++it) keys.push_back(it->key());
  EXPECT_EQ(keys, (std::vector<int>{2, 5, 9, 200}));
  auto it = row->slotIter();
  ++it;  // at 5
  row->slotDel(5);
  row->slotDel(9);
  ++it;
  ASSERT_TRUE(it);
  EXPECT_EQ(it->key(), 200);
  Ptr<GenericIf> w = GenericIfEntity::genericIfOf(row, false);
  std::vector<std::string> seen;
  for (auto i = static_cast<GenericIfEntity&>(*w).attributeIteratorConst(258); i.nonNull(); ++i) {
    seen.push_back(i.key()->strRep().str() + "=" + i.obj()->strRep().str());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"2=3", "200=201"}));
  EXPECT_EQ(row->slot(7), 0);
  EXPECT_EQ(row->slotDel(200), 201);
  row->slotDelAll();
  EXPECT_EQ(row->slotMembers(), 0u);
}

}  // namespace
