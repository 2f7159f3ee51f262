// Reactors of Pfc::Config and Pfc::PortConfig: attaching, the order of the reactor list,
// weak references, what their destruction does, and how a pass treats a list that changes
// under it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Pfc.h"

namespace {

using Pfc::Config;
using Pfc::PortConfig;
using Qoz::Ptr;
using Log = std::vector<std::string>;

// Appends "<tag> <callback>" to a log shared by every reactor of a test; `onChange` runs
// inside each callback.
class Tagged : public Config::Notifiee {
 public:
  using Config::Notifiee::onPortConfig;

  Tagged(Log* log, std::string tag) : log_(log), tag_(std::move(tag)) { ++live; }
  ~Tagged() override { --live; }

  void onPortConfig(Qoz::Name name) override { add("portConfig " + name.str()); }
  void onWatchdogTimeout() override { add("watchdogTimeout"); }
  void onWatchdogVersion() override { add("watchdogVersion"); }
  void onZeroReferences() override { add("zeroReferences"); }

  std::string const& tag() const { return tag_; }
  std::function<void()> onChange;
  static inline int live = 0;

 private:
  void add(std::string const& what) {
    log_->push_back(tag_ + " " + what);
    if (onChange) onChange();
  }
  Log* log_;
  std::string tag_;
};

// Works for an attribute-log state adapter, so it is linked at the head of the list.
class AdapterTagged : public Tagged {
 public:
  using Tagged::Tagged;
  Qoz::PtrInterface* qozReactor() noexcept override { return adapter_.ptr(); }

 private:
  Ptr<Qoz::Entity::QozNboAttrLogSa> adapter_ = new Qoz::Entity::QozNboAttrLogSa;
};

class PfcReactor : public ::testing::Test {
 protected:
  void SetUp() override { liveBefore_ = Tagged::live; }
  void TearDown() override {
    c_ = nullptr;
    EXPECT_EQ(Tagged::live, liveBefore_);  // no reactor leaked
  }

  // Attaches the way the library's adapters do: registered first, then the notifier.
  template <class R = Tagged>
  Ptr<R> attach(std::string tag, Ptr<Config> const& to = nullptr) {
    Ptr<R> r = new R(&log_, std::move(tag));
    r->isRegisteredNotifieeIs(true);
    r->notifierIs(to ? to : c_);
    return r;
  }
  // The tags of the reactor list, head to tail, checked against its count and tail.
  std::vector<std::string> list(Config const& c) const {
    std::vector<std::string> out;
    Qoz::Entity::NotifieeConst const* last = nullptr;
    for (auto* r = c.qozReactors().head(); r; r = r->qozListNext()) {
      out.push_back(dynamic_cast<Tagged const&>(*r).tag());
      last = r;
    }
    EXPECT_EQ(out.size(), c.qozReactors().count());
    EXPECT_EQ(c.qozReactors().tail(), last);
    return out;
  }
  std::vector<std::string> list() const { return list(*c_); }
  // Who hears the next change, in order.
  std::vector<std::string> pass() {
    log_.clear();
    c_->watchdogTimeoutIs(c_->watchdogTimeout() + 1);
    std::vector<std::string> out;
    for (auto const& line : log_) out.push_back(line.substr(0, line.find(' ')));
    return out;
  }

  Ptr<Config> c_ = new Config("cfg");
  Log log_;
  int liveBefore_ = 0;
};

using Tags = std::vector<std::string>;

TEST_F(PfcReactor, StateAdapterReactorsFirstThenTheOthersInLinkOrder) {
  uint32_t const mods = c_->qozReactors().modifications();
  auto a = attach("A");
  auto b = attach("B");
  auto s1 = attach<AdapterTagged>("S1");
  auto s2 = attach<AdapterTagged>("S2");
  EXPECT_EQ(list(), (Tags{"S2", "S1", "A", "B"}));
  EXPECT_EQ(c_->qozReactors().modifications(), mods + 4);
  EXPECT_EQ(pass(), (Tags{"S2", "S1", "A", "B"}));

  // Taken out and put back: a plain reactor goes to the tail, an adapter one to the head.
  a->isRegisteredNotifieeIs(false);
  EXPECT_EQ(list(), (Tags{"S2", "S1", "B"}));
  EXPECT_EQ(pass(), (Tags{"S2", "S1", "B"}));
  a->isRegisteredNotifieeIs(true);
  s1->isRegisteredNotifieeIs(false);
  s1->isRegisteredNotifieeIs(true);
  EXPECT_EQ(list(), (Tags{"S1", "S2", "B", "A"}));
  EXPECT_EQ(pass(), (Tags{"S1", "S2", "B", "A"}));
  EXPECT_EQ(c_->qozReactors().modifications(), mods + 8);
  // The collection passes walk the same list.
  log_.clear();
  c_->portConfigNotify("x");
  EXPECT_EQ(log_, (Log{"S1 portConfig x", "S2 portConfig x", "B portConfig x", "A portConfig x"}));
}

TEST_F(PfcReactor, NotifierIsWithTheSameNotifierChangesNothing) {
  auto a = attach("A");
  auto b = attach("B");
  uint32_t const mods = c_->qozReactors().modifications(), refs = c_->references();
  a->notifierIs(c_);
  a->isRegisteredNotifieeIs(true);
  EXPECT_EQ(list(), (Tags{"A", "B"}));
  EXPECT_EQ(c_->qozReactors().modifications(), mods);
  EXPECT_EQ(c_->references(), refs);
}

TEST_F(PfcReactor, NotifierIsWithAnEntityOfAnotherTypeDetaches) {
  auto a = attach("A");
  auto b = attach("B");
  ASSERT_EQ(c_->references(), 3u);
  Ptr<PortConfig> port = new PortConfig("et1", true);
  a->notifierIs(port);
  EXPECT_EQ(a->qozNotifier(), nullptr);
  EXPECT_EQ(a->notifier(), nullptr);
  EXPECT_TRUE(a->name().empty());
  EXPECT_EQ(list(), Tags{"B"});
  EXPECT_EQ(c_->references(), 2u);
  EXPECT_EQ(port->references(), 1u);
  EXPECT_TRUE(port->qozReactors().empty());
  EXPECT_TRUE(a->isRegisteredNotifiee());
  EXPECT_EQ(pass(), Tags{"B"});
}

TEST_F(PfcReactor, MovingToAnotherConfig) {
  Ptr<Config> other = new Config("other");
  auto a = attach("A");
  auto b = attach("B", other);
  EXPECT_EQ(a->name(), Qoz::Name("cfg"));
  a->notifierIs(other);
  EXPECT_EQ(a->name(), Qoz::Name("other"));
  EXPECT_EQ(a->notifier(), other);
  EXPECT_TRUE(list().empty());
  EXPECT_EQ(list(*other), (Tags{"B", "A"}));
  EXPECT_EQ(c_->references(), 1u);
  EXPECT_EQ(other->references(), 3u);
  EXPECT_TRUE(pass().empty());
  other->watchdogVersionIs(1);
  EXPECT_EQ(log_, (Log{"B watchdogVersion", "A watchdogVersion"}));
}

TEST_F(PfcReactor, AnUnregisteredReactorHearsNothingUntilRegistered) {
  Ptr<Tagged> r = new Tagged(&log_, "R");
  r->notifierIs(c_);
  EXPECT_EQ(r->notifier(), c_);
  EXPECT_EQ(c_->references(), 2u);  // a strong reactor holds its notifier even unregistered
  EXPECT_TRUE(list().empty());
  EXPECT_TRUE(pass().empty());
  r->isRegisteredNotifieeIs(true);
  EXPECT_EQ(list(), Tags{"R"});
  EXPECT_EQ(pass(), Tags{"R"});
}

TEST_F(PfcReactor, AttachingTheWayTheAdaptersDo) {
  Ptr<Tagged> r = new Tagged(&log_, "R");
  r->isRegisteredNotifieeIs(true);  // no notifier yet: only the flag
  EXPECT_TRUE(r->isRegisteredNotifiee());
  EXPECT_TRUE(list().empty());
  EXPECT_TRUE(r->name().empty());
  r->notifierIs(c_);
  EXPECT_EQ(list(), Tags{"R"});
  EXPECT_EQ(c_->references(), 2u);
  r->isWeakReferenceIs(true);
  EXPECT_EQ(c_->references(), 1u);
  EXPECT_EQ(list(), Tags{"R"});
  EXPECT_EQ(pass(), Tags{"R"});
  EXPECT_EQ(r->name(), Qoz::Name("cfg"));
}

TEST_F(PfcReactor, ADestroyedReactorLeavesTheList) {
  auto a = attach("A");
  auto b = attach("B");
  auto c = attach("C");
  uint32_t const refs = c_->references();
  b = nullptr;
  EXPECT_EQ(list(), (Tags{"A", "C"}));
  EXPECT_EQ(c_->references(), refs - 1);

  // Whatever its marked-for-deletion bit says.
  auto* marked = new Tagged(&log_, "M");
  marked->isRegisteredNotifieeIs(true);
  marked->notifierIs(c_);
  marked->qozMarkedForDeletionIs(true);
  EXPECT_EQ(list(), (Tags{"A", "C", "M"}));
  delete marked;
  EXPECT_EQ(list(), (Tags{"A", "C"}));
  EXPECT_EQ(pass(), (Tags{"A", "C"}));  // and no pass reaches it
}

// A weak reactor never outlives its notifier's memory: a dying Config clears its notifier,
// registered or not.
TEST_F(PfcReactor, AWeakReactorOutlivesItsConfig) {
  auto linked = attach("L");
  linked->isWeakReferenceIs(true);
  Ptr<Tagged> idle = new Tagged(&log_, "I");
  idle->isWeakReferenceIs(true);
  idle->notifierIs(c_);
  ASSERT_EQ(c_->references(), 1u);

  c_ = nullptr;
  EXPECT_EQ(log_, Log{"L zeroReferences"});
  for (Tagged* r : {linked.ptr(), idle.ptr()}) {
    SCOPED_TRACE(r->tag());
    EXPECT_EQ(r->qozNotifier(), nullptr);
    EXPECT_EQ(r->notifier(), nullptr);
    EXPECT_TRUE(r->name().empty());
  }
  c_ = new Config("again");
  linked->notifierIs(c_);
  idle->notifierIs(c_);
  idle->isRegisteredNotifieeIs(true);
  EXPECT_EQ(list(), (Tags{"L", "I"}));
  EXPECT_EQ(c_->references(), 1u);
  EXPECT_EQ(pass(), (Tags{"L", "I"}));
}

TEST_F(PfcReactor, PortConfigReactors) {
  struct PortTagged : PortConfig::Notifiee {
    void onEnabled() override { seen.push_back("enabled " + name().str()); }
    void onPriorities() override { seen.push_back("priorities"); }
    Log seen;
  };
  Ptr<PortConfig> port = c_->portConfigIs("et1", true);
  Ptr<PortTagged> r = new PortTagged;
  r->isRegisteredNotifieeIs(true);
  r->notifierIs(port);
  EXPECT_EQ(r->notifier(), port);
  port->enabledIs(false);
  port->prioritiesIs(4);
  EXPECT_EQ(r->seen, (Log{"enabled et1", "priorities"}));
  // A Config is not a PortConfig.
  r->notifierIs(c_);
  EXPECT_EQ(r->notifier(), nullptr);
  EXPECT_EQ(c_->references(), 1u);
  EXPECT_TRUE(port->qozReactors().empty());
}

// A reactor whose notifiee is not its first base is called at its notifiee, by every kind
// of pass: alone and in a list, for a scalar, a collection's key and its last reference.
TEST_F(PfcReactor, AReactorWhoseNotifieeIsNotItsFirstBase) {
  struct Padding {
    virtual ~Padding() = default;
    virtual void pad() {}
    long bytes[3] = {};
  };
  struct Mixed : Padding, Tagged {
    using Tagged::Tagged;
  };
  Ptr<Mixed> r = attach<Mixed>("m");
  ASSERT_NE(static_cast<void*>(static_cast<Tagged*>(r.ptr())), static_cast<void*>(r.ptr()));
  c_->watchdogTimeoutIs(1);
  c_->portConfigIs("et1", true);
  EXPECT_EQ(log_, (Log{"m watchdogTimeout", "m portConfig et1"}));
  Ptr<Tagged> a = attach("a"), b = attach("b");
  log_.clear();
  c_->portConfigDel("et1");
  c_->watchdogTimeoutIs(2);
  EXPECT_EQ(log_, (Log{"m portConfig et1", "a portConfig et1", "b portConfig et1",
                       "m watchdogTimeout", "a watchdogTimeout", "b watchdogTimeout"}));
  for (Tagged* x : {static_cast<Tagged*>(r.ptr()), a.ptr(), b.ptr()}) x->isWeakReferenceIs(true);
  log_.clear();
  c_ = nullptr;
  EXPECT_EQ(log_, (Log{"m zeroReferences", "a zeroReferences", "b zeroReferences"}));
}

// Through Notifiee a reactor may change its notifier; that change is told in full, to
// everyone, before the pass that caused it goes on.
TEST_F(PfcReactor, AChangeMadeInsideACallback) {
  auto a = attach("A");
  auto b = attach("B");
  a->onChange = [&] {
    if (log_.size() == 1) a->notifier()->watchdogVersionIs(7);
  };
  c_->watchdogTimeoutIs(1.0);
  EXPECT_EQ(log_, (Log{"A watchdogTimeout", "A watchdogVersion", "B watchdogVersion",
                       "B watchdogTimeout"}));
  EXPECT_EQ(c_->watchdogVersion(), 7u);
  EXPECT_EQ(c_->qozWriteCount(), 2u);
}

TEST_F(PfcReactor, AReactorLinkedDuringAPassWaitsForTheNextChange) {
  auto a = attach("A");
  Ptr<Tagged> late, lateAdapter;
  a->onChange = [&] {
    if (!late) {
      late = attach("late");
      lateAdapter = attach<AdapterTagged>("lateS");
    }
  };
  EXPECT_EQ(pass(), Tags{"A"});
  EXPECT_EQ(list(), (Tags{"lateS", "A", "late"}));
  EXPECT_EQ(pass(), (Tags{"lateS", "A", "late"}));
}

// A reactor that everyone else let go during a pass is not called; one that was only
// unlinked, but is still held, still hears this change.
TEST_F(PfcReactor, ReactorsReleasedOrUnlinkedDuringAPass) {
  auto a = attach("A");
  auto b = attach("B");
  auto c = attach("C");
  auto d = attach("D");
  int const live = Tagged::live;
  a->onChange = [&] {
    b = nullptr;                       // only the pass holds B now
    c->isRegisteredNotifieeIs(false);  // C is out of the list but still ours
  };
  EXPECT_EQ(pass(), (Tags{"A", "C", "D"}));
  EXPECT_EQ(Tagged::live, live - 1);  // B is gone once the pass let go of it
  EXPECT_EQ(list(), (Tags{"A", "D"}));
  EXPECT_EQ(c_->references(), 4u);  // A, C and D, plus ours
  a->onChange = nullptr;
  EXPECT_EQ(pass(), (Tags{"A", "D"}));
}

TEST_F(PfcReactor, AReactorDetachingItselfDuringAPass) {
  auto a = attach("A");
  auto b = attach("B");
  a->onChange = [&] { a->notifierIs(nullptr); };
  EXPECT_EQ(pass(), (Tags{"A", "B"}));
  EXPECT_EQ(list(), Tags{"B"});
  EXPECT_EQ(a->qozNotifier(), nullptr);
  EXPECT_EQ(pass(), Tags{"B"});
}

TEST_F(PfcReactor, ReleasingTheLastOtherReferenceToItselfDuringAPass) {
  auto a = attach("A");
  auto b = attach("B");
  int const live = Tagged::live;
  a->onChange = [&] { a = nullptr; };  // A is called to the end, then goes
  EXPECT_EQ(pass(), (Tags{"A", "B"}));
  EXPECT_EQ(Tagged::live, live - 1);
  EXPECT_EQ(list(), Tags{"B"});
}

// The same for a reactor alone in its list, and for one that lets the other go: a lone
// reactor is held across its callback as well.
TEST_F(PfcReactor, ALoneReactorReleasingItselfOrAnotherDuringAPass) {
  auto a = attach("A");
  int const live = Tagged::live;
  a->onChange = [&] {
    a = nullptr;
    EXPECT_EQ(Tagged::live, live);  // still here until its callback is over
  };
  EXPECT_EQ(pass(), (Tags{"A"}));
  EXPECT_EQ(Tagged::live, live - 1);
  EXPECT_TRUE(list().empty());

  auto b = attach("B");
  auto other = attach("O", new Config("other"));
  b->onChange = [&] { other = nullptr; };
  EXPECT_EQ(pass(), (Tags{"B"}));
  EXPECT_EQ(Tagged::live, live);  // B, in A's place
  EXPECT_EQ(list(), Tags{"B"});
}

// Lists longer than the short ones kept without allocating behave the same.
TEST_F(PfcReactor, LongListsKeepTheirOrder) {
  std::vector<Ptr<Tagged>> rs;
  Tags expected;
  for (int i = 0; i < 20; ++i) {
    std::string tag = "R" + std::to_string(i);
    rs.push_back(i % 5 == 4 ? attach<AdapterTagged>(tag) : attach(tag));
  }
  for (int i = 19; i >= 0; --i) {
    if (i % 5 == 4) expected.push_back("R" + std::to_string(i));
  }
  for (int i = 0; i < 20; ++i) {
    if (i % 5 != 4) expected.push_back("R" + std::to_string(i));
  }
  EXPECT_EQ(list(), expected);
  // Releasing some of them from the first callback skips exactly those.
  rs[0]->onChange = [&] {
    for (int i : {3, 4, 11, 19}) rs[i] = nullptr;
  };
  Tags const heard = pass();
  Tags survivors;
  for (auto const& t : expected) {
    if (t != "R3" && t != "R4" && t != "R11" && t != "R19") survivors.push_back(t);
  }
  // R19 and R4 came before R0 in the list and were already called.
  Tags expectedHeard;
  for (auto const& t : expected) {
    bool const before = t == "R19" || t == "R14" || t == "R9" || t == "R4";
    if (before || (t != "R3" && t != "R11")) expectedHeard.push_back(t);
  }
  EXPECT_EQ(heard, expectedHeard);
  EXPECT_EQ(list(), survivors);
  rs[0]->onChange = nullptr;
  EXPECT_EQ(pass(), survivors);
  for (auto const& r : rs) {
    if (r) {
      EXPECT_EQ(r->references(), 1u);
    }
  }
}

}  // namespace
