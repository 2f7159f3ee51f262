// The collections of Pfc::Config: the children in portConfig, the values in hwMonitoredPri,
// and the order in which a dying Config takes them apart; and new<X> of a present name in
// every collection of children keyed by name.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Pfc.h"

namespace {

using Pfc::Config;
using Pfc::PortConfig;
using Qoz::Ptr;
using Log = std::vector<std::string>;

// Records the collection callbacks of a Config; `onChange` runs inside each one.
class CollectionLog : public Config::Notifiee {
 public:
  using Config::Notifiee::onHwMonitoredPri;
  using Config::Notifiee::onPortConfig;

  void onPortConfig(Qoz::Name name) override { add("portConfig " + name.str()); }
  void onPortConfigqozImmediate() override { add("portConfig immediate"); }
  void onPortConfig() override { add("portConfig keyless"); }
  void onHwMonitoredPri(unsigned char key) override {
    add("hwMonitoredPri " + std::to_string(key));
  }
  void onHwMonitoredPriqozImmediate() override { add("hwMonitoredPri immediate"); }
  void onHwMonitoredPri() override { add("hwMonitoredPri keyless"); }
  void onWatchdogTimeout() override { add("watchdogTimeout"); }
  void onZeroReferences() override { add("zeroReferences"); }
  void onNotificationException(Qoz::AttributeId id) override {
    add("exception " + std::to_string(id));
  }

  Log seen;
  std::function<void(std::string const&)> onChange;

 private:
  void add(std::string what) {
    seen.push_back(what);
    if (onChange) onChange(what);
  }
};

class PortLog : public PortConfig::Notifiee {
 public:
  void onEnabled() override { seen.push_back("enabled"); }
  Log seen;
};

template <class R, class E>
Ptr<R> attach(Ptr<E> const& entity, bool weak = false) {
  Ptr<R> r = new R;
  r->isRegisteredNotifieeIs(true);
  r->notifierIs(entity);
  r->isWeakReferenceIs(weak);
  return r;
}

std::vector<std::string> childNames(Config& c) {
  std::vector<std::string> out;
  for (auto it = c.portConfigIter(); it; ++it) out.push_back(it->name().str());
  return out;
}

std::vector<int> priKeys(Config& c) {
  std::vector<int> out;
  for (auto it = c.hwMonitoredPriIter(); it; ++it) out.push_back(it->key());
  return out;
}

class PortConfigCollection : public ::testing::Test {
 protected:
  Ptr<Config> c_ = new Config("cfg");
  Ptr<CollectionLog> r_ = attach<CollectionLog>(c_);
};

TEST_F(PortConfigCollection, PortConfigIsMakesAnnouncesAndThenUpdates) {
  Ptr<PortConfig> child = c_->portConfigIs("et1", true);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->name(), Qoz::Name("et1"));
  EXPECT_TRUE(child->enabled());
  EXPECT_EQ(child->parent(), c_.ptr());
  EXPECT_EQ(child->parentAttrId(), 258);
  EXPECT_EQ(child->qozWriteCount(), 0u);
  EXPECT_EQ(child->qozFwkReserved(), 0x88u);
  EXPECT_EQ(c_->qozWriteCount(), 1u);
  EXPECT_EQ(c_->portConfigMembers(), 1u);
  EXPECT_EQ(c_->portConfig("et1"), child);
  EXPECT_EQ(r_->seen, Log{"portConfig et1"});

  // Again with another flag: the same child, updated and announced on the child only.
  auto childLog = attach<PortLog>(child);
  Ptr<PortConfig> again = c_->portConfigIs("et1", false);
  EXPECT_EQ(again, child);
  EXPECT_FALSE(child->enabled());
  EXPECT_EQ(child->qozWriteCount(), 1u);
  EXPECT_EQ(childLog->seen, Log{"enabled"});
  EXPECT_EQ(c_->qozWriteCount(), 2u);
  EXPECT_EQ(r_->seen, Log{"portConfig et1"});

  // A third time with the same flag: the child is silent, the parent still counts.
  EXPECT_EQ(c_->portConfigIs("et1", false), child);
  EXPECT_EQ(child->qozWriteCount(), 1u);
  EXPECT_EQ(childLog->seen, Log{"enabled"});
  EXPECT_EQ(c_->qozWriteCount(), 3u);
  EXPECT_EQ(r_->seen, Log{"portConfig et1"});
  EXPECT_EQ(c_->portConfigMembers(), 1u);
}

// The new child comes back even when a reactor has already taken it out again.
TEST_F(PortConfigCollection, PortConfigIsReturnsTheChildAReactorRemovedAtOnce) {
  r_->onChange = [&](std::string const&) { r_->notifier()->portConfigDel("et1"); };
  Ptr<PortConfig> child;
  EXPECT_NO_THROW(child = c_->portConfigIs("et1", true));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->name(), Qoz::Name("et1"));
  EXPECT_EQ(child->parent(), nullptr);
  EXPECT_EQ(c_->portConfigMembers(), 0u);
  EXPECT_EQ(r_->seen, (Log{"portConfig et1", "portConfig et1"}));
  EXPECT_EQ(c_->qozWriteCount(), 2u);
}

// A reactor of an existing child that takes it out of the parent while portConfigIs
// updates it: the call still hands back that child, whole and detached.
TEST_F(PortConfigCollection, PortConfigIsKeepsTheChildAReactorRemovesWhileUpdating) {
  class Remover : public PortConfig::Notifiee {
   public:
    void onEnabled() override { parent->portConfigDel("et1"); }
    Config* parent = nullptr;
  };
  c_->portConfigIs("et1", true);
  auto remover = attach<Remover>(c_->portConfig("et1"), true);  // weak: only the map holds it
  remover->parent = c_.ptr();
  r_->seen.clear();

  Ptr<PortConfig> child;
  EXPECT_NO_THROW(child = c_->portConfigIs("et1", false));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->name(), Qoz::Name("et1"));
  EXPECT_FALSE(child->enabled());
  EXPECT_EQ(child->parent(), nullptr);
  EXPECT_EQ(child->references(), 1u);
  EXPECT_EQ(c_->portConfigMembers(), 0u);
  EXPECT_EQ(r_->seen, Log{"portConfig et1"});
  EXPECT_EQ(c_->qozWriteCount(), 3u);
}

// new<X> on a key already present in a value collection: the new cell takes the present
// one's place, silently, and removing all leaves nothing behind.
TEST_F(PortConfigCollection, NewOnAPresentKeyReplacesTheValue) {
  Ptr<Config> c = new Config("cfg");
  auto log = attach<CollectionLog>(c);
  Ptr<Qoz::PtrInterface> first(c->newHwMonitoredPri(7, true));
  Ptr<Qoz::PtrInterface> second(c->newHwMonitoredPri(7, false));
  EXPECT_EQ(c->hwMonitoredPriMembers(), 1u);
  EXPECT_EQ(c->hwMonitoredPriIter().ptr(), second.ptr());
  EXPECT_EQ(first->references(), 1u) << "the map let go of the cell replaced";
  EXPECT_FALSE(c->hwMonitoredPri(7));
  EXPECT_EQ(c->qozWriteCount(), 0u);
  EXPECT_TRUE(log->seen.empty());
  c->hwMonitoredPriDelAll();
  EXPECT_EQ(c->hwMonitoredPriMembers(), 0u);
  EXPECT_EQ(log->seen.size(), 1u) << "one member, one removal";
}

// One collection of children keyed by name, as NamedChildren tests it: the root of type E
// named "root", and its mutators with the child's arguments after the name.
struct NamedKind {
  char const* name;
  std::function<Ptr<Qoz::Entity>()> root;
  std::function<Ptr<Qoz::Entity>(Qoz::Entity&)> is;  // makes the child "p"
  std::function<void(Qoz::Entity&)> make;            // new<X>("p")
  std::function<uint32_t(Qoz::Entity&)> members;
  std::function<Qoz::Entity*(Qoz::Entity&)> member;  // the child under "p"
};

template <class E, auto Is, auto New, auto Members, auto Get, auto... Args>
NamedKind namedKind(char const* name) {
  return {name,
          [] { return Ptr<Qoz::Entity>(new E(Qoz::Name("root"))); },
          [](Qoz::Entity& e) { return Ptr<Qoz::Entity>((static_cast<E&>(e).*Is)("p", Args...)); },
          [](Qoz::Entity& e) { (static_cast<E&>(e).*New)("p", !Args...); },
          [](Qoz::Entity& e) { return (static_cast<E&>(e).*Members)(); },
          [](Qoz::Entity& e) -> Qoz::Entity* { return (static_cast<E&>(e).*Get)("p").ptr(); }};
}

// new<X> of a name already present, for every collection of children keyed by name: refused,
// and nothing changes: the present child stays in place, attached, with its arguments, and
// nothing is counted.
TEST(NamedChildren, NewOnAPresentNameIsRefusedAndChangesNothing) {
  using Pfc::Status;
  NamedKind const kinds[] = {
      namedKind<Config, &Config::portConfigIs, &Config::newPortConfig, &Config::portConfigMembers,
                &Config::portConfig, true>("portConfig"),
      namedKind<Status, &Status::portStatusIs, &Status::newPortStatus, &Status::portStatusMembers,
                &Status::portStatus>("portStatus"),
      namedKind<Status, &Status::portWatchdogStatusIs, &Status::newPortWatchdogStatus,
                &Status::portWatchdogStatusMembers, &Status::portWatchdogStatus>(
          "portWatchdogStatus"),
  };
  for (NamedKind const& k : kinds) {
    SCOPED_TRACE(k.name);
    Ptr<Qoz::Entity> root = k.root();
    Ptr<Qoz::Entity> child = k.is(*root);
    uint32_t const writes = root->qozWriteCount(), refs = child->references();
    std::string error = "(no error)";
    try {
      k.make(*root);
    } catch (Qoz::NameInUseException const& e) {
      error = e.what();
    }
    EXPECT_EQ(error, std::string("root: ") + k.name + " already holds a child named p");
    EXPECT_EQ(k.members(*root), 1u);
    EXPECT_EQ(k.member(*root), child.ptr());
    EXPECT_EQ(child->parent(), root.ptr());
    EXPECT_EQ(child->references(), refs);
    EXPECT_EQ(root->qozWriteCount(), writes);
  }
  // The present child keeps its arguments.
  Ptr<Config> c = Pfc::configFactory("cfg");
  c->portConfigIs("p", true);
  EXPECT_THROW(c->newPortConfig("p", false), Qoz::NameInUseException);
  EXPECT_TRUE(c->portConfig("p")->enabled());
}

TEST_F(PortConfigCollection, NewPortConfigInsertsSilently) {
  Ptr<PortConfig> child = c_->newPortConfig("et2", false);
  EXPECT_EQ(child->parent(), c_.ptr());
  EXPECT_EQ(child->parentAttrId(), 258);
  EXPECT_EQ(c_->portConfig("et2"), child);
  EXPECT_EQ(c_->qozWriteCount(), 0u);
  EXPECT_TRUE(r_->seen.empty());
}

TEST_F(PortConfigCollection, AnyNameIsAKey) {
  std::string const names[] = {
      "", " ", "Et1", "et1", "a/b", std::string(300, 'x'), std::string("nul\0byte", 8)};
  for (auto const& n : names) c_->portConfigIs(Qoz::Name(n), true);
  EXPECT_EQ(c_->portConfigMembers(), std::size(names));
  for (auto const& n : names) {
    Ptr<PortConfig> child = c_->portConfig(Qoz::Name(n));
    ASSERT_NE(child, nullptr) << n;
    EXPECT_EQ(child->name().str(), n);
  }
  EXPECT_EQ(c_->portConfig(Qoz::Name(std::string("nul", 3))), nullptr);
  EXPECT_EQ(r_->seen.size(), std::size(names));
}

TEST_F(PortConfigCollection, DeleteByName) {
  Ptr<PortConfig> child = c_->portConfigIs("et1", true);
  c_->portConfigIs("et2", true);
  r_->seen.clear();
  uint32_t const writes = c_->qozWriteCount();

  EXPECT_EQ(c_->portConfigDel("nope"), nullptr);
  EXPECT_EQ(c_->qozWriteCount(), writes);
  EXPECT_TRUE(r_->seen.empty());

  // Reactors hear of the removal once it is done.
  bool goneWhenTold = false;
  r_->onChange = [&](std::string const&) {
    goneWhenTold = !r_->notifier()->portConfig("et1") && child->parent() == nullptr;
  };
  Ptr<PortConfig> removed = c_->portConfigDel("et1");
  EXPECT_EQ(removed, child);
  EXPECT_TRUE(goneWhenTold);
  EXPECT_EQ(removed->parent(), nullptr);
  EXPECT_EQ(removed->parentAttrId(), 258);
  EXPECT_EQ(c_->qozWriteCount(), writes + 1);
  EXPECT_EQ(r_->seen, Log{"portConfig et1"});
  EXPECT_EQ(c_->portConfigMembers(), 1u);
  uint32_t const reads = c_->qozReadCount();
  EXPECT_EQ(c_->portConfig("et1"), nullptr);
  EXPECT_EQ(c_->qozReadCount(), reads + 1);

  // The removed child lives on only in the hands of whoever holds it.
  EXPECT_EQ(removed->references(), 2u);  // `child` and `removed`
  EXPECT_TRUE(removed->enabled());

  // The name is free again: a new child comes, not the removed one.
  Ptr<PortConfig> fresh = c_->portConfigIs("et1", false);
  EXPECT_NE(fresh, removed);
  EXPECT_EQ(removed->parent(), nullptr);
}

TEST_F(PortConfigCollection, DeleteByIteratorMovesToTheNextChild) {
  for (char const* n : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}) {
    c_->portConfigIs(n, true);
  }
  std::vector<std::string> order = childNames(*c_);
  ASSERT_EQ(order.size(), 10u);
  r_->seen.clear();
  uint32_t const writes = c_->qozWriteCount();

  // Remove every other child through one iterator.
  std::vector<std::string> removed, kept;
  auto it = c_->portConfigIter();
  while (it) {
    kept.push_back(it->name().str());
    ++it;
    if (!it) break;
    Ptr<PortConfig> gone = c_->portConfigDel(it);
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(gone->parent(), nullptr);
    removed.push_back(gone->name().str());
  }
  std::vector<std::string> expectKept, expectRemoved;
  for (std::size_t i = 0; i < order.size(); ++i)
    (i % 2 ? expectRemoved : expectKept).push_back(order[i]);
  EXPECT_EQ(kept, expectKept);
  EXPECT_EQ(removed, expectRemoved);
  EXPECT_EQ(childNames(*c_), expectKept);
  EXPECT_EQ(c_->qozWriteCount(), writes + expectRemoved.size());
  Log announced;
  for (auto const& n : expectRemoved) announced.push_back("portConfig " + n);
  EXPECT_EQ(r_->seen, announced);

  // An iterator past the end is at no member.
  EXPECT_FALSE(it);
  EXPECT_EQ(c_->portConfigDel(it), nullptr);
  EXPECT_EQ(c_->qozWriteCount(), writes + expectRemoved.size());
  EXPECT_EQ(r_->seen, announced);
}

// An iterator whose child was removed by other means since it got there removes nothing; it
// moves on to the next child, so a loop over the collection ends.
TEST_F(PortConfigCollection, DeleteByIteratorOfAChildAlreadyRemoved) {
  for (char const* n : {"a", "b", "c"}) c_->portConfigIs(n, true);
  std::vector<std::string> order = childNames(*c_);
  auto it = c_->portConfigIter();
  Ptr<PortConfig> first = c_->portConfigDel(it->name());
  Ptr<PortConfig> again = c_->portConfigIs(first->name(), true);  // same name, new child
  r_->seen.clear();
  uint32_t const writes = c_->qozWriteCount();

  EXPECT_EQ(c_->portConfigDel(it), nullptr);
  EXPECT_EQ(c_->qozWriteCount(), writes);
  EXPECT_TRUE(r_->seen.empty());
  EXPECT_EQ(c_->portConfigMembers(), 3u);
  EXPECT_EQ(c_->portConfig(first->name()), again);
  ASSERT_TRUE(it);
  EXPECT_EQ(it->name().str(), order[1]);
  EXPECT_EQ(c_->portConfigDel(it)->name().str(), order[1]);
  EXPECT_EQ(it->name().str(), order[2]);
}

TEST_F(PortConfigCollection, DeleteAll) {
  std::vector<Ptr<PortConfig>> children;
  for (char const* n : {"x", "y", "z"}) children.push_back(c_->portConfigIs(n, true));
  std::vector<std::string> order = childNames(*c_);
  r_->seen.clear();
  uint32_t const writes = c_->qozWriteCount();

  c_->portConfigDelAll();
  Log announced;
  for (auto const& n : order) announced.push_back("portConfig " + n);
  EXPECT_EQ(r_->seen, announced);
  EXPECT_EQ(c_->qozWriteCount(), writes + 3);
  EXPECT_EQ(c_->portConfigMembers(), 0u);
  EXPECT_FALSE(c_->portConfigIter());
  for (auto const& child : children) {
    EXPECT_EQ(child->parent(), nullptr);
    EXPECT_EQ(child->references(), 1u);  // only ours
  }
  c_->portConfigDelAll();  // nothing left: nothing happens
  EXPECT_EQ(c_->qozWriteCount(), writes + 3);
}

// A reactor that removes other children while the collection is being emptied must not make
// it skip, repeat or lose a child.
TEST_F(PortConfigCollection, DeleteAllWhileAReactorRemovesChildren) {
  for (int i = 0; i < 40; ++i) c_->portConfigIs(Qoz::Name("p" + std::to_string(i)), true);
  std::vector<std::string> order = childNames(*c_);
  r_->seen.clear();
  std::set<std::string> removedByReactor;
  r_->onChange = [&](std::string const& what) {
    if (r_->seen.size() % 3 != 1) return;
    // Take out the child two places further on in the iteration order.
    std::string const name = what.substr(std::string("portConfig ").size());
    auto at = std::find(order.begin(), order.end(), name);
    if (order.end() - at <= 2) return;
    if (r_->notifier()->portConfigDel(Qoz::Name(*(at + 2)))) removedByReactor.insert(*(at + 2));
  };
  c_->portConfigDelAll();
  EXPECT_EQ(c_->portConfigMembers(), 0u);
  EXPECT_FALSE(removedByReactor.empty());
  std::multiset<std::string> announced;
  for (auto const& s : r_->seen) announced.insert(s.substr(std::string("portConfig ").size()));
  EXPECT_EQ(announced, std::multiset<std::string>(order.begin(), order.end()));
  EXPECT_EQ(c_->qozWriteCount(), 80u);
}

TEST_F(PortConfigCollection, ManyChildrenAreAllFoundAndVisitedOnce) {
  std::set<std::string> names;
  for (int i = 0; i < 500; ++i) {
    std::string n = "Ethernet" + std::to_string(i);
    names.insert(n);
    c_->portConfigIs(Qoz::Name(n), i % 2);
  }
  EXPECT_EQ(c_->portConfigMembers(), 500u);
  for (auto const& n : names) {
    Ptr<PortConfig> child = c_->portConfig(Qoz::Name(n));
    ASSERT_NE(child, nullptr) << n;
    EXPECT_EQ(child->name().str(), n);
  }
  std::vector<std::string> visited = childNames(*c_);
  EXPECT_EQ(std::set<std::string>(visited.begin(), visited.end()), names);
  EXPECT_EQ(visited.size(), 500u);
  // Removing half keeps the rest reachable.
  for (int i = 0; i < 500; i += 2) {
    ASSERT_NE(c_->portConfigDel(Qoz::Name("Ethernet" + std::to_string(i))), nullptr) << i;
  }
  for (int i = 0; i < 500; ++i) {
    EXPECT_EQ(c_->portConfig(Qoz::Name("Ethernet" + std::to_string(i))) != nullptr, i % 2 == 1)
        << i;
  }
  EXPECT_EQ(childNames(*c_).size(), 250u);
}

TEST_F(PortConfigCollection, NotifyAnnouncesAnyName) {
  c_->portConfigIs("et1", true);
  r_->seen.clear();
  uint32_t const writes = c_->qozWriteCount(), reads = c_->qozReadCount();
  c_->portConfigNotify("et1");
  c_->portConfigNotify("never");
  c_->portConfigNotify("");
  EXPECT_EQ(r_->seen, (Log{"portConfig et1", "portConfig never", "portConfig "}));
  EXPECT_EQ(c_->qozWriteCount(), writes);
  EXPECT_EQ(c_->qozReadCount(), reads);
  EXPECT_EQ(c_->portConfigMembers(), 1u);
}

TEST_F(PortConfigCollection, ReactorExceptionsCarryTheCollectionId) {
  auto second = attach<CollectionLog>(c_);
  r_->onChange = [](std::string const& what) {
    if (what.rfind("exception", 0) != 0) throw std::runtime_error(what);
  };
  Ptr<PortConfig> child = c_->portConfigIs("et1", true);
  c_->portConfigDel("et1");
  c_->hwMonitoredPriIs(7, true);
  c_->hwMonitoredPriDel(7);
  EXPECT_EQ(r_->seen,
            (Log{"portConfig et1", "exception 258", "portConfig et1", "exception 258",
                 "hwMonitoredPri 7", "exception 266", "hwMonitoredPri 7", "exception 266"}));
  EXPECT_EQ(second->seen,
            (Log{"portConfig et1", "portConfig et1", "hwMonitoredPri 7", "hwMonitoredPri 7"}));
  EXPECT_EQ(child->parent(), nullptr);
  EXPECT_EQ(c_->portConfigMembers(), 0u);
  EXPECT_EQ(c_->hwMonitoredPriMembers(), 0u);
}

class HwMonitoredPriCollection : public PortConfigCollection {};

TEST_F(HwMonitoredPriCollection, SetInsertsFalseLikeAnyOtherValue) {
  EXPECT_FALSE(c_->hwMonitoredPri(3));
  c_->hwMonitoredPriIs(3, false);
  EXPECT_EQ(c_->hwMonitoredPriMembers(), 1u);
  EXPECT_EQ(c_->qozWriteCount(), 1u);
  EXPECT_EQ(r_->seen, Log{"hwMonitoredPri 3"});
  EXPECT_FALSE(c_->hwMonitoredPri(3));
  EXPECT_EQ(priKeys(*c_), std::vector<int>{3});

  c_->hwMonitoredPriIs(3, false);  // same value: nothing
  EXPECT_EQ(c_->qozWriteCount(), 1u);
  EXPECT_EQ(r_->seen, Log{"hwMonitoredPri 3"});

  c_->hwMonitoredPriIs(3, true);  // changed
  EXPECT_TRUE(c_->hwMonitoredPri(3));
  EXPECT_EQ(c_->qozWriteCount(), 2u);
  EXPECT_EQ(r_->seen, (Log{"hwMonitoredPri 3", "hwMonitoredPri 3"}));
  EXPECT_EQ(c_->hwMonitoredPriMembers(), 1u);
  EXPECT_EQ(c_->qozReadCount(), 3u);

  c_->hwMonitoredPriIs(3, false);  // back to false: still a member
  EXPECT_EQ(c_->hwMonitoredPriMembers(), 1u);
  EXPECT_EQ(priKeys(*c_), std::vector<int>{3});
  EXPECT_EQ(c_->qozWriteCount(), 3u);
  EXPECT_EQ(r_->seen.size(), 3u);
}

TEST_F(HwMonitoredPriCollection, NewHwMonitoredPriInsertsSilently) {
  auto cell = c_->newHwMonitoredPri(200, true);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->key(), 200);
  EXPECT_TRUE(cell->value());
  EXPECT_TRUE(c_->hwMonitoredPri(200));
  EXPECT_EQ(c_->qozWriteCount(), 0u);
  EXPECT_TRUE(r_->seen.empty());
}

TEST_F(HwMonitoredPriCollection, DeleteReturnsTheValueHeld) {
  c_->hwMonitoredPriIs(3, true);
  c_->hwMonitoredPriIs(4, false);
  r_->seen.clear();
  uint32_t const writes = c_->qozWriteCount();

  EXPECT_FALSE(c_->hwMonitoredPriDel(9));
  EXPECT_EQ(c_->qozWriteCount(), writes);
  EXPECT_TRUE(r_->seen.empty());

  bool goneWhenTold = false;
  r_->onChange = [&](std::string const&) {
    goneWhenTold = r_->notifier()->hwMonitoredPriMembers() == 1;
  };
  EXPECT_TRUE(c_->hwMonitoredPriDel(3));
  EXPECT_TRUE(goneWhenTold);
  EXPECT_FALSE(c_->hwMonitoredPriDel(4));  // held false
  EXPECT_EQ(c_->qozWriteCount(), writes + 2);
  EXPECT_EQ(r_->seen, (Log{"hwMonitoredPri 3", "hwMonitoredPri 4"}));
  EXPECT_EQ(c_->hwMonitoredPriMembers(), 0u);
  EXPECT_FALSE(c_->hwMonitoredPriDel(3));
  EXPECT_EQ(c_->qozWriteCount(), writes + 2);
}

// Every u8 key is accepted; iteration, deletion through an iterator and deletion of all.
TEST_F(HwMonitoredPriCollection, EveryKeyAndTheIterators) {
  for (int k = 255; k >= 0; --k) c_->hwMonitoredPriIs(static_cast<unsigned char>(k), k % 3 == 0);
  EXPECT_EQ(c_->hwMonitoredPriMembers(), 256u);
  EXPECT_EQ(c_->qozWriteCount(), 256u);
  for (int k = 0; k < 256; ++k) EXPECT_EQ(c_->hwMonitoredPri(k), k % 3 == 0) << k;
  std::vector<int> order = priKeys(*c_);
  ASSERT_EQ(order.size(), 256u);
  EXPECT_EQ(std::set<int>(order.begin(), order.end()).size(), 256u);
  r_->seen.clear();

  // Through an iterator: the values come back, the iterator moves on to the next key.
  auto it = c_->hwMonitoredPriIter();
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(it);
    int const key = it->key();
    EXPECT_EQ(key, order[i]);
    EXPECT_EQ(c_->hwMonitoredPriDel(it), key % 3 == 0);
    EXPECT_EQ(r_->seen.back(), "hwMonitoredPri " + std::to_string(key));
  }
  ASSERT_TRUE(it);
  EXPECT_EQ(it->key(), order[10]);
  EXPECT_EQ(c_->qozWriteCount(), 266u);

  // The rest, in iteration order.
  r_->seen.clear();
  c_->hwMonitoredPriDelAll();
  EXPECT_EQ(c_->hwMonitoredPriMembers(), 0u);
  EXPECT_EQ(c_->qozWriteCount(), 512u);
  ASSERT_EQ(r_->seen.size(), 246u);
  for (int i = 0; i < 246; ++i) {
    EXPECT_EQ(r_->seen[i], "hwMonitoredPri " + std::to_string(order[10 + i]));
  }
  Config::HwMonitoredPriMap::Iterator none;
  EXPECT_FALSE(c_->hwMonitoredPriDel(none));
  EXPECT_EQ(c_->qozWriteCount(), 512u);
}

TEST_F(HwMonitoredPriCollection, DeleteByIteratorOfAKeyAlreadyRemoved) {
  for (unsigned char k : {10, 20, 30}) c_->hwMonitoredPriIs(k, true);
  std::vector<int> order = priKeys(*c_);
  auto it = c_->hwMonitoredPriIter();
  ASSERT_TRUE(c_->hwMonitoredPriDel(it->key()));
  c_->hwMonitoredPriIs(static_cast<unsigned char>(order[0]), true);  // back, as a new cell
  r_->seen.clear();
  uint32_t const writes = c_->qozWriteCount();

  EXPECT_FALSE(c_->hwMonitoredPriDel(it));
  EXPECT_EQ(c_->qozWriteCount(), writes);
  EXPECT_TRUE(r_->seen.empty());
  EXPECT_EQ(c_->hwMonitoredPriMembers(), 3u);
  ASSERT_TRUE(it);
  EXPECT_EQ(it->key(), order[1]);
}

TEST_F(HwMonitoredPriCollection, NotifyAnnouncesAnyKey) {
  c_->hwMonitoredPriNotify(0);
  c_->hwMonitoredPriNotify(255);
  EXPECT_EQ(r_->seen, (Log{"hwMonitoredPri 0", "hwMonitoredPri 255"}));
  EXPECT_EQ(c_->hwMonitoredPriMembers(), 0u);
  EXPECT_EQ(c_->qozWriteCount(), 0u);
  EXPECT_EQ(c_->qozReadCount(), 0u);
}

// A dying Config first takes out its children, telling the reactors still linked, then drops
// its reactors and its values without a word.
TEST(ConfigDestruction, ChildrenAreAnnouncedThenNothing) {
  Ptr<Config> c = new Config("cfg");
  Ptr<PortConfig> held = c->portConfigIs("held", true);
  Ptr<PortConfig> dropped = c->portConfigIs("dropped", true);
  c->portConfigIs("third", false);
  c->hwMonitoredPriIs(1, true);
  c->hwMonitoredPriIs(2, false);
  std::vector<std::string> order = childNames(*c);

  auto weak = attach<CollectionLog>(c, true);
  auto weakOnChild = attach<PortLog>(dropped, true);
  ASSERT_EQ(c->references(), 1u);
  dropped = nullptr;  // now only the Config holds that child

  std::vector<uint32_t> membersWhenTold;
  weak->onChange = [&](std::string const& what) {
    if (what.rfind("portConfig ", 0) == 0) {
      membersWhenTold.push_back(weak->notifier()->portConfigMembers());
    }
  };
  c = nullptr;

  Log expected{"zeroReferences"};
  for (auto const& n : order) expected.push_back("portConfig " + n);
  EXPECT_EQ(weak->seen, expected);
  EXPECT_EQ(membersWhenTold, (std::vector<uint32_t>{2, 1, 0}));
  // The reactors are cut loose, none is left pointing at the dead entities.
  EXPECT_EQ(weak->qozNotifier(), nullptr);
  EXPECT_EQ(weak->qozListNext(), nullptr);
  EXPECT_EQ(weakOnChild->qozNotifier(), nullptr);
  // A child held elsewhere survives, detached.
  EXPECT_EQ(held->parent(), nullptr);
  EXPECT_EQ(held->parentAttrId(), 258);
  EXPECT_EQ(held->references(), 1u);
  EXPECT_EQ(held->name(), Qoz::Name("held"));

  // The reactors can be used again.
  Ptr<Config> next = new Config("next");
  weak->notifierIs(next);
  next->watchdogTimeoutIs(1.0);
  EXPECT_EQ(weak->seen.back(), "watchdogTimeout");
  EXPECT_EQ(weak->qozNotifier(), next.ptr());
}

// A reactor that puts children back while the dying Config takes them out (under the key just
// removed, which the walk has passed): those are taken out too, and none is left pointing at
// the dead Config.
TEST(ConfigDestruction, ChildrenAddedWhileDyingAreTakenOutToo) {
  Ptr<Config> c = new Config("cfg");
  for (char const* n : {"a", "b", "c"}) c->portConfigIs(n, true);
  auto weak = attach<CollectionLog>(c, true);
  std::vector<Ptr<PortConfig>> putBack;
  weak->onChange = [&](std::string const& what) {
    if (putBack.size() == 4 || what.rfind("portConfig ", 0) != 0) return;
    Qoz::Name name(what.substr(std::string("portConfig ").size()));
    if (!weak->notifier()->portConfig(name))
      putBack.push_back(weak->notifier()->portConfigIs(name, false));
  };
  c = nullptr;
  ASSERT_EQ(putBack.size(), 4u);
  for (auto const& child : putBack) {
    EXPECT_EQ(child->parent(), nullptr) << child->name();
    EXPECT_EQ(child->references(), 1u) << child->name();
  }
  EXPECT_EQ(weak->qozNotifier(), nullptr);
}

TEST(ConfigDestruction, UnregisteredWeakReactorIsCutLooseToo) {
  Ptr<Config> c = new Config("cfg");
  c->portConfigIs("a", true);
  Ptr<CollectionLog> idle = new CollectionLog;
  idle->isWeakReferenceIs(true);
  idle->notifierIs(c);
  ASSERT_EQ(c->references(), 1u);
  c = nullptr;
  EXPECT_TRUE(idle->seen.empty());
  EXPECT_EQ(idle->qozNotifier(), nullptr);
}

}  // namespace
