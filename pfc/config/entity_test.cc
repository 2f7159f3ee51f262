// Pfc::Config and Pfc::PortConfig: construction, attribute names, setters and counters,
// the write and read counts, and the notification pass that follows every change.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Pfc.h"
#include "tests/value_forms.h"

namespace {

using Pfc::Config;
using Pfc::PortConfig;
using Qoz::Ptr;

// NaN compares unequal to everything, itself included, so a setter that compares the old value
// with the new one sees a change on each call. Check a stored NaN with std::isnan, since EXPECT_EQ
// would fail even on the right value.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Writes the name of every callback it gets into `seen`, and into a log shared by several
// reactors when given one (prefixed with its tag). `onChange` runs inside each callback.
class ConfigLog : public Config::Notifiee {
 public:
  using Config::Notifiee::onHwMonitoredPri;
  using Config::Notifiee::onPortConfig;

  // With the default arguments a reactor fills only its own `seen`. A shared log is borrowed, not
  // owned, so the vector must outlive the reactor; the tests declare it before they attach
  // anything that writes to it.
  explicit ConfigLog(std::vector<std::string>* shared = nullptr, std::string tag = "")
      : shared_(shared), tag_(std::move(tag)) {}

  // Overriding one overload of onPortConfig hides the others of that name, which is why the using
  // declarations above bring them back into view. The key goes into the entry, so "et1" is logged
  // as "portConfig et1".
  void onPortConfig(Qoz::Name name) override { add("portConfig " + name.str()); }
  void onWatchdogTimeout() override { add("watchdogTimeout"); }
  void onWatchdogRecoveryCfg() override { add("watchdogRecoveryCfg"); }
  void onWatchdogAction() override { add("watchdogAction"); }
  void onWatchdogPollingInterval() override { add("watchdogPollingInterval"); }
  void onWatchdogOperPollingInterval() override { add("watchdogOperPollingInterval"); }
  void onWatchdogNonDisruptivePriorities() override { add("watchdogNonDisruptivePriorities"); }
  void onHwMonitoredPri(unsigned char key) override {
    add("hwMonitoredPri " + std::to_string(key));
  }
  void onWatchdogUseNonTcamDrop() override { add("watchdogUseNonTcamDrop"); }
  void onWatchdogVersion() override { add("watchdogVersion"); }
  // Logged like a change of an attribute, so a test that lets the last reference go finds this
  // entry in `seen` as well.
  void onZeroReferences() override { add("zeroReferences"); }
  // The report passes through add() too, so `onChange` also runs for it. A hook that throws on
  // every entry would therefore throw out of this handler as well; hooks that must not do that
  // compare the text they are given.
  void onNotificationException(Qoz::AttributeId id) override {
    add("exception " + std::to_string(id));
  }

  // Entries stay in the order of the calls. A test that has done some setup with the reactor
  // attached clears this before the step it wants to look at.
  std::vector<std::string> seen;
  // May be empty, and is then skipped. It may throw, which is how the tests turn this recorder
  // into a reactor with a failing callback.
  std::function<void(std::string const&)> onChange;

 private:
  // The entry is written to both logs before the hook runs, so a hook that throws or drops
  // references still leaves its callback on record. `what` is a copy of its own, so the hook may
  // clear `seen` without losing its argument.
  void add(std::string what) {
    seen.push_back(what);
    if (shared_) shared_->push_back(tag_ + what);
    if (onChange) onChange(what);
  }
  // Null when no log is shared. The tag lands only here, never in `seen`, which keeps the plain
  // callback name.
  std::vector<std::string>* shared_;
  std::string tag_;
};

// The counterpart of ConfigLog for a port, without hook or shared log: it can only listen, so
// tests that need a port's reactor to fail use PortConfigThrower.
class PortConfigLog : public PortConfig::Notifiee {
 public:
  void onEnabled() override { seen.push_back("enabled"); }
  void onPriorities() override { seen.push_back("priorities"); }
  void onWatchdogEnabled() override { seen.push_back("watchdogEnabled"); }
  void onWatchdogPortAction() override { seen.push_back("watchdogPortAction"); }
  void onPortTimerConfig() override { seen.push_back("portTimerConfig"); }
  void onPortWatchdogVersion() override { seen.push_back("portWatchdogVersion"); }
  void onZeroReferences() override { seen.push_back("zeroReferences"); }
  void onNotificationException(Qoz::AttributeId id) override {
    seen.push_back("exception " + std::to_string(id));
  }
  std::vector<std::string> seen;
};

// Throws from every callback and records the ids it is then given.
class ConfigThrower : public Config::Notifiee {
 public:
  using Config::Notifiee::onHwMonitoredPri;
  using Config::Notifiee::onPortConfig;

  void onPortConfig(Qoz::Name) override { throw std::runtime_error("portConfig"); }
  // An int shows that the pass catches whatever is thrown, not just types derived from
  // std::exception; the watchdogTimeoutIs row further down still expects id 259 to be reported.
  void onWatchdogTimeout() override { throw 42; }  // not even an exception class
  void onWatchdogRecoveryCfg() override { fail(); }
  void onWatchdogAction() override { fail(); }
  void onWatchdogPollingInterval() override { fail(); }
  void onWatchdogOperPollingInterval() override { fail(); }
  void onWatchdogNonDisruptivePriorities() override { fail(); }
  void onHwMonitoredPri(unsigned char) override { fail(); }
  void onWatchdogUseNonTcamDrop() override { fail(); }
  void onWatchdogVersion() override { fail(); }
  void onZeroReferences() override { fail(); }
  // This one must not throw: an exception leaving the handler ends the pass of a setter, and the
  // reactors attached later would hear nothing.
  void onNotificationException(Qoz::AttributeId id) override { ids.push_back(id); }

  // One entry for each callback that threw, so a vector with exactly one id also shows that the
  // failure was reported once.
  std::vector<Qoz::AttributeId> ids;

 private:
  [[noreturn]] static void fail() { throw Qoz::RangeException("from a callback"); }
};

// Two of these on the same port show that each thrower gets its own report, and that the second is
// still called after the first has failed.
class PortConfigThrower : public PortConfig::Notifiee {
 public:
  void onEnabled() override { fail(); }
  void onPriorities() override { fail(); }
  void onWatchdogEnabled() override { fail(); }
  void onWatchdogPortAction() override { fail(); }
  void onPortTimerConfig() override { fail(); }
  void onPortWatchdogVersion() override { fail(); }
  void onNotificationException(Qoz::AttributeId id) override { ids.push_back(id); }
  std::vector<Qoz::AttributeId> ids;

 private:
  [[noreturn]] static void fail() { throw std::logic_error("from a callback"); }
};

// Attaches the way the library's own adapters do: registered first, then the notifier.
template <class R, class E, class... Args>
Ptr<R> attach(Ptr<E> const& entity, Args&&... args) {
  // The returned Ptr is the only counted reference to the reactor; being linked to an entity adds
  // none. The caller has to keep it in a variable, or the reactor would be gone before the change
  // it should hear.
  Ptr<R> r = new R(std::forward<Args>(args)...);
  r->isRegisteredNotifieeIs(true);
  // From here on the reactor holds a counted reference to the entity. A test that wants the entity
  // to die must first call isWeakReferenceIs(true) on the reactor, or setting its own Ptr to null
  // would not release the last reference.
  r->notifierIs(entity);
  return r;
}

using Log = std::vector<std::string>;

// The order of the checks matters, because accessors change the read count: the zero counts are
// checked first, then the values, then the count those reads left behind.
TEST(PfcEntity, ConfigStartsWithItsDefaults) {
  Ptr<Config> c = new Config("cfg");
  EXPECT_EQ(c->name(), Qoz::Name("cfg"));
  EXPECT_EQ(c->qozWriteCount(), 0u);
  EXPECT_EQ(c->qozReadCount(), 0u);
  EXPECT_EQ(c->qozFwkReserved(), 0x88u);
  EXPECT_EQ(c->parent(), nullptr);
  EXPECT_TRUE(c->qozReactors().empty());
  EXPECT_EQ(c->portConfigMembers(), 0u);
  EXPECT_EQ(c->hwMonitoredPriMembers(), 0u);
  EXPECT_TRUE(c->qozHasAttrLogInterface());

  EXPECT_EQ(c->watchdogTimeout(), 0.0);
  EXPECT_EQ(c->watchdogRecoveryCfg(), Pfc::WatchdogRecoveryConfig(0.0, false));
  EXPECT_EQ(c->watchdogAction(), Pfc::errdisable);
  EXPECT_EQ(c->watchdogPollingInterval(), 0.0);
  EXPECT_EQ(c->watchdogOperPollingInterval(), 0.0);
  EXPECT_EQ(c->watchdogNonDisruptivePriorities(), 0);
  EXPECT_FALSE(c->watchdogUseNonTcamDrop());
  EXPECT_EQ(c->watchdogVersion(), 0u);
  // The eight lines from watchdogTimeout to watchdogVersion make eight reads. The calls before
  // them, such as name(), parent() and the member counts, add nothing, or the sum would be higher.
  EXPECT_EQ(c->qozReadCount(), 8u);  // one per accessor call
  EXPECT_EQ(c->watchdogMaxAutoPollInterval(), 0.1);
  EXPECT_EQ(c->qozReadCount(), 8u);  // the constant is not a read
  EXPECT_EQ(c->qozWriteCount(), 0u);

  // The factory has to give the same starting state as the constructor; a few values are compared
  // as a sample.
  Ptr<Config> made = Pfc::configFactory("other");
  EXPECT_EQ(made->name(), Qoz::Name("other"));
  EXPECT_EQ(made->watchdogAction(), Pfc::errdisable);
  EXPECT_EQ(made->qozFwkReserved(), 0x88u);
}

TEST(PfcEntity, PortConfigStartsWithItsDefaults) {
  for (bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    // One turn goes through the factory and the other through the constructor, so both ways of
    // making a port are held to the same defaults, with `enabled` alone following the argument.
    Ptr<PortConfig> p =
        enabled ? Pfc::portConfigFactory("et1", true) : new PortConfig("et1", false);
    EXPECT_EQ(p->name(), Qoz::Name("et1"));
    EXPECT_EQ(p->enabled(), enabled);
    EXPECT_EQ(p->priorities(), 0);
    EXPECT_TRUE(p->watchdogEnabled());
    // The port's own action starts as `invalid`, whereas the Config's action starts as
    // `errdisable`, so the two defaults must not be merged into one.
    EXPECT_EQ(p->watchdogPortAction(), Pfc::invalid);
    EXPECT_EQ(p->portTimerConfig(), Pfc::PortTimerConfig());
    EXPECT_EQ(p->portWatchdogVersion(), 0u);
    EXPECT_EQ(p->parent(), nullptr);
    EXPECT_EQ(p->qozFwkReserved(), 0x88u);
    EXPECT_EQ(p->qozWriteCount(), 0u);
    // Six accessors were called above, enabled() to portWatchdogVersion(), so six reads; name(),
    // parent() and the write count do not add to it.
    EXPECT_EQ(p->qozReadCount(), 6u);
    EXPECT_TRUE(p->qozHasAttrLogInterface());
  }
}

// Both classes number their attributes from 258, so an id means something only together with its
// class: 264 is watchdogOperPollingInterval on a Config but no attribute of its own on a
// PortConfig.
TEST(PfcEntity, AttributeNames) {
  Ptr<Config> c = new Config("c");
  Ptr<PortConfig> p = new PortConfig("p", true);
  char const* const configNames[] = {"portConfig",
                                     "watchdogTimeout",
                                     "watchdogRecoveryCfg",
                                     "watchdogAction",
                                     "watchdogMaxAutoPollInterval",
                                     "watchdogPollingInterval",
                                     "watchdogOperPollingInterval",
                                     "watchdogNonDisruptivePriorities",
                                     "hwMonitoredPri",
                                     "watchdogUseNonTcamDrop",
                                     "watchdogVersion"};
  // The position in the table is the id less 258, so the table must keep the order of the ids:
  // entry 0 is portConfig at 258, entry 10 is watchdogVersion at 268. An attribute added in
  // between shifts all later rows.
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(c->attributeString(258 + i), Qoz::String8(configNames[i])) << 258 + i;
  }
  char const* const portNames[] = {"enabled",         "priorities",
                                   "watchdogEnabled", "watchdogPortAction",
                                   "portTimerConfig", "portWatchdogVersion"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(p->attributeString(258 + i), Qoz::String8(portNames[i])) << 258 + i;
  }
  // Every other id is the framework's answer.
  auto framework = [&](Qoz::AttributeId id) { return p->Qoz::Entity::attributeString(id); };
  // The extremes are there for lookups that subtract the first id: kMin + 257 less 258 would fall
  // one below the smallest value, and must not end up as a valid table position.
  constexpr Qoz::AttributeId kMin = std::numeric_limits<Qoz::AttributeId>::min();
  constexpr Qoz::AttributeId kMax = std::numeric_limits<Qoz::AttributeId>::max();
  // 257 and 264 are the neighbours just outside the port's range of 258 to 263. The override has
  // to agree with the base class on each of these ids.
  for (Qoz::AttributeId id : {0, 5, 154, 257, 264, 1000, -1, -259, kMin, kMin + 257, kMax}) {
    EXPECT_EQ(p->attributeString(id), framework(id)) << id;
  }
  // For a Config the first id past the range is 269. The expected text still comes from the base
  // class call on `p`, so the framework's answer must not depend on which entity is asked.
  for (Qoz::AttributeId id : {0, 5, 154, 257, 269, 1000, -1, -258, kMin, kMin + 257, kMax}) {
    EXPECT_EQ(c->attributeString(id), framework(id)) << id;
  }
  EXPECT_EQ(p->attributeString(0), Qoz::String8("fwkKey"));
  EXPECT_EQ(c->attributeString(154), Qoz::String8("qozHasAttrLogInterface"));
  // The sum is zero only if all four counts are, so looking up names counts neither as a read nor
  // as a write on either entity.
  EXPECT_EQ(c->qozReadCount() + c->qozWriteCount() + p->qozReadCount() + p->qozWriteCount(), 0u);
}

// Each setter with a new value: stored, one write, one callback; with the same value again:
// nothing at all.
TEST(PfcEntity, EverySetterStoresCountsAndNotifiesOnlyOnChange) {
  // A row must set something other than the default, as a first call that changes nothing would be
  // silent and the row would fail: 5.0 over 0.0, or `drop` over `errdisable`.
  struct Case {
    char const* callback;
    std::function<void(Config&)> set;
    std::function<bool(Config const&)> stored;
  };
  // The lambdas in both tables, and `tc` below, use this value. The lambdas capture it by
  // reference, so it has to stay in scope until both loops are done.
  Pfc::WatchdogRecoveryConfig const rc(2.5, true);
  Case const configCases[] = {
      {"watchdogTimeout", [](Config& c) { c.watchdogTimeoutIs(5.0); },
       [](Config const& c) { return c.watchdogTimeout() == 5.0; }},
      {"watchdogRecoveryCfg", [&](Config& c) { c.watchdogRecoveryCfgIs(rc); },
       [&](Config const& c) { return c.watchdogRecoveryCfg() == rc; }},
      {"watchdogAction", [](Config& c) { c.watchdogActionIs(Pfc::drop); },
       [](Config const& c) { return c.watchdogAction() == Pfc::drop; }},
      {"watchdogPollingInterval", [](Config& c) { c.watchdogPollingIntervalIs(1.5); },
       [](Config const& c) { return c.watchdogPollingInterval() == 1.5; }},
      {"watchdogOperPollingInterval", [](Config& c) { c.watchdogOperPollingIntervalIs(-3.0); },
       [](Config const& c) { return c.watchdogOperPollingInterval() == -3.0; }},
      {"watchdogNonDisruptivePriorities",
       [](Config& c) { c.watchdogNonDisruptivePrioritiesIs(0x81); },
       [](Config const& c) { return c.watchdogNonDisruptivePriorities() == 0x81; }},
      {"watchdogUseNonTcamDrop", [](Config& c) { c.watchdogUseNonTcamDropIs(true); },
       [](Config const& c) { return c.watchdogUseNonTcamDrop(); }},
      {"watchdogVersion", [](Config& c) { c.watchdogVersionIs(0xffffffffu); },
       [](Config const& c) { return c.watchdogVersion() == 0xffffffffu; }},
  };
  for (Case const& k : configCases) {
    SCOPED_TRACE(k.callback);
    // A fresh entity for each row keeps the expected counts at plain 1 and 0, whatever the other
    // rows did.
    Ptr<Config> c = new Config("c");
    auto r = attach<ConfigLog>(c);
    k.set(*c);
    EXPECT_EQ(c->qozWriteCount(), 1u);
    // Must come before stored(), which calls an accessor and would itself count as a read.
    EXPECT_EQ(c->qozReadCount(), 0u);
    EXPECT_EQ(r->seen, Log{k.callback});
    EXPECT_TRUE(k.stored(*c));
    // Same value a second time: the write count and the log must stand exactly where the first
    // call left them.
    k.set(*c);
    EXPECT_EQ(c->qozWriteCount(), 1u);
    EXPECT_EQ(r->seen, Log{k.callback});
    EXPECT_TRUE(k.stored(*c));
  }

  struct PortCase {
    char const* callback;
    std::function<void(PortConfig&)> set;
    std::function<bool(PortConfig const&)> stored;
  };
  Pfc::PortTimerConfig const tc(true, 4.0, rc, 0.5, 0.25);
  PortCase const portCases[] = {
      {"enabled", [](PortConfig& p) { p.enabledIs(true); },
       [](PortConfig const& p) { return p.enabled(); }},
      {"priorities", [](PortConfig& p) { p.prioritiesIs(0xff); },
       [](PortConfig const& p) { return p.priorities() == 0xff; }},
      {"watchdogEnabled", [](PortConfig& p) { p.watchdogEnabledIs(false); },
       [](PortConfig const& p) { return !p.watchdogEnabled(); }},
      {"watchdogPortAction", [](PortConfig& p) { p.watchdogPortActionIs(Pfc::notifyOnly); },
       [](PortConfig const& p) { return p.watchdogPortAction() == Pfc::notifyOnly; }},
      {"portTimerConfig", [&](PortConfig& p) { p.portTimerConfigIs(tc); },
       [&](PortConfig const& p) { return p.portTimerConfig() == tc; }},
      {"portWatchdogVersion", [](PortConfig& p) { p.portWatchdogVersionIs(9); },
       [](PortConfig const& p) { return p.portWatchdogVersion() == 9; }},
  };
  for (PortCase const& k : portCases) {
    SCOPED_TRACE(k.callback);
    // Made with false, because the first row sets `enabled` to true and needs that to be a change.
    Ptr<PortConfig> p = new PortConfig("p", false);
    auto r = attach<PortConfigLog>(p);
    k.set(*p);
    EXPECT_EQ(p->qozWriteCount(), 1u);
    EXPECT_EQ(p->qozReadCount(), 0u);
    EXPECT_EQ(r->seen, Log{k.callback});
    k.set(*p);
    EXPECT_EQ(p->qozWriteCount(), 1u);
    EXPECT_EQ(r->seen, Log{k.callback});
    EXPECT_TRUE(k.stored(*p));
  }
}

// The setters compare with ordinary floating-point equality, and both halves follow from it: NaN
// differs from itself, while -0.0 equals 0.0. Comparing the bytes instead would turn both results
// round.
TEST(PfcEntity, NaNIsAlwaysAChangeAndSignedZeroNever) {
  Ptr<Config> c = new Config("c");
  auto r = attach<ConfigLog>(c);

  c->watchdogTimeoutIs(kNaN);
  c->watchdogTimeoutIs(kNaN);
  EXPECT_TRUE(std::isnan(c->watchdogTimeout()));
  EXPECT_EQ(c->qozWriteCount(), 2u);
  EXPECT_EQ(r->seen, (Log{"watchdogTimeout", "watchdogTimeout"}));

  // The rule carries into compound values: two copies of the same recovery configuration are
  // unequal when the double inside is NaN, so each of the next two calls is a write, taking the
  // count from 2 to 4.
  Pfc::WatchdogRecoveryConfig const nanCfg(kNaN, false);
  c->watchdogRecoveryCfgIs(nanCfg);
  c->watchdogRecoveryCfgIs(nanCfg);
  EXPECT_EQ(c->qozWriteCount(), 4u);
  EXPECT_EQ(r->seen.size(), 4u);
  EXPECT_EQ(r->seen.back(), "watchdogRecoveryCfg");
  // Going back from a NaN to a plain value is a change too.
  c->watchdogRecoveryCfgIs(Pfc::WatchdogRecoveryConfig());
  EXPECT_EQ(c->qozWriteCount(), 5u);

  // -0.0 over +0.0 is no change and keeps the stored +0.0; likewise the other way round.
  r->seen.clear();
  // Equal to the stored 0.0, so nothing is written. The sign bit on the next line proves it, since
  // comparing the values could not tell the two zeros apart.
  c->watchdogPollingIntervalIs(-0.0);
  EXPECT_FALSE(std::signbit(c->watchdogPollingInterval()));
  // Moves the value off zero first, so that storing -0.0 afterwards is a real change. Setting +0.0
  // over that is none, and the negative sign stays.
  c->watchdogOperPollingIntervalIs(-1.0);
  c->watchdogOperPollingIntervalIs(-0.0);
  c->watchdogOperPollingIntervalIs(+0.0);
  EXPECT_TRUE(std::signbit(c->watchdogOperPollingInterval()));
  EXPECT_EQ(r->seen, (Log{"watchdogOperPollingInterval", "watchdogOperPollingInterval"}));
  // Five writes before this part, then one for -1.0 and one for -0.0; the two calls that put one
  // zero over the other add nothing.
  EXPECT_EQ(c->qozWriteCount(), 7u);

  // A NaN nested inside a port's timer settings counts as well.
  Ptr<PortConfig> p = new PortConfig("p", true);
  auto pr = attach<PortConfigLog>(p);
  // Here the NaN sits two levels down, in the recovery configuration inside the timer
  // configuration, and must still make the whole value unequal to itself.
  Pfc::PortTimerConfig const nanTimer(false, 0.0, nanCfg, 0.0, 0.0);
  p->portTimerConfigIs(nanTimer);
  p->portTimerConfigIs(nanTimer);
  EXPECT_EQ(p->qozWriteCount(), 2u);
  EXPECT_EQ(pr->seen, (Log{"portTimerConfig", "portTimerConfig"}));
  Pfc::PortTimerConfig const negZero(false, -0.0, Pfc::WatchdogRecoveryConfig(-0.0, false), -0.0,
                                     0.0);
  // Leaving the NaN is the third write. The next call differs from this value only in the signs of
  // its zeros, so the count stays at 3 and the stored sign stays positive.
  p->portTimerConfigIs(Pfc::PortTimerConfig());
  p->portTimerConfigIs(negZero);
  EXPECT_EQ(p->qozWriteCount(), 3u);
  EXPECT_FALSE(std::signbit(p->portTimerConfig().portWatchdogTimeout()));
}

// The setter does no range check: a number without an enumerator is stored, counted and announced
// like any other, and the text form falls back to the type name with the number in brackets.
TEST(PfcEntity, EnumerationNumbersWithoutANameAreStored) {
  Ptr<Config> c = new Config("c");
  auto r = attach<ConfigLog>(c);
  c->watchdogActionIs(static_cast<Pfc::WatchdogAction>(7));
  EXPECT_EQ(static_cast<int32_t>(c->watchdogAction()), 7);
  c->watchdogActionIs(static_cast<Pfc::WatchdogAction>(-2));
  EXPECT_EQ(static_cast<int32_t>(c->watchdogAction()), -2);
  EXPECT_EQ(c->qozWriteCount(), 2u);
  EXPECT_EQ(r->seen, (Log{"watchdogAction", "watchdogAction"}));
  EXPECT_EQ(Pfc::stringValue(c->watchdogAction()), Qoz::String8("WatchdogAction(-2)"));
}

// An increment counts as one read and no write, even when it changes the value, so the write count
// alone does not reveal every change. Reactors are told unless the amount is zero.
TEST(PfcEntity, CountersIncrementWithoutCountingAWrite) {
  Ptr<Config> c = new Config("c");
  auto r = attach<ConfigLog>(c);
  c->watchdogVersionIs(2);
  ASSERT_EQ(c->qozWriteCount(), 1u);
  r->seen.clear();

  // Adding zero returns the present value, 2, and tells nobody, yet still counts as a read.
  EXPECT_EQ(c->watchdogVersionInc(0), 2u);
  EXPECT_EQ(c->qozReadCount(), 1u);
  EXPECT_TRUE(r->seen.empty());

  EXPECT_EQ(c->watchdogVersionInc(5), 7u);
  EXPECT_EQ(c->qozReadCount(), 2u);
  EXPECT_EQ(r->seen, Log{"watchdogVersion"});

  c->watchdogVersionIs(0xffffffffu);
  EXPECT_EQ(c->qozWriteCount(), 2u);
  // Unsigned arithmetic modulo 2^32: 0xffffffff plus 1 gives 0. This is still announced as a
  // change.
  EXPECT_EQ(c->watchdogVersionInc(1), 0u);  // wraps
  EXPECT_EQ(c->watchdogVersion(), 0u);
  EXPECT_EQ(c->qozWriteCount(), 2u);
  // The three entries come from the increment by 5, the plain set to 0xffffffff and the increment
  // that wrapped.
  EXPECT_EQ(r->seen, (Log{"watchdogVersion", "watchdogVersion", "watchdogVersion"}));
  // Adding 2^32 - 1 is subtracting one.
  EXPECT_EQ(c->watchdogVersionInc(0xffffffffu), 0xffffffffu);

  Ptr<PortConfig> p = new PortConfig("p", true);
  auto pr = attach<PortConfigLog>(p);
  EXPECT_EQ(p->portWatchdogVersionInc(0), 0u);
  EXPECT_TRUE(pr->seen.empty());
  EXPECT_EQ(p->portWatchdogVersionInc(3), 3u);
  EXPECT_EQ(p->portWatchdogVersionInc(3), 6u);
  EXPECT_EQ(p->portWatchdogVersion(), 6u);
  EXPECT_EQ(p->qozWriteCount(), 0u);
  // Three increments, the one by zero included, and one accessor call.
  EXPECT_EQ(p->qozReadCount(), 4u);
  EXPECT_EQ(pr->seen, (Log{"portWatchdogVersion", "portWatchdogVersion"}));
}

// The write and read count of every kind of operation, with and without a reactor linked.
TEST(PfcEntity, WriteAndReadCountOfEveryOperation) {
  using Iter = Config::PortConfigMap::Iterator;
  using PriIter = Config::HwMonitoredPriMap::Iterator;
  // `writes` and `reads` are what the operation adds, not totals. Rows rely on the setup in the
  // loop below, a child "p" with its flag true and key 1 holding true; that is why removing all
  // children counts one write.
  struct Case {
    char const* what;
    std::function<void(Config&)> op;
    uint32_t writes, reads;
  };
  Case const cases[] = {
      {"scalar, new value", [](Config& c) { c.watchdogTimeoutIs(1.0); }, 1, 0},
      {"scalar, same value", [](Config& c) { c.watchdogTimeoutIs(0.0); }, 0, 0},
      {"scalar, NaN", [](Config& c) { c.watchdogTimeoutIs(kNaN); }, 1, 0},
      {"scalar, -0.0 over 0.0", [](Config& c) { c.watchdogTimeoutIs(-0.0); }, 0, 0},
      {"u8, new value", [](Config& c) { c.watchdogNonDisruptivePrioritiesIs(1); }, 1, 0},
      {"bool, same value", [](Config& c) { c.watchdogUseNonTcamDropIs(false); }, 0, 0},
      {"value, new value",
       [](Config& c) { c.watchdogRecoveryCfgIs(Pfc::WatchdogRecoveryConfig(0.0, true)); }, 1, 0},
      {"value, same value",
       [](Config& c) { c.watchdogRecoveryCfgIs(Pfc::WatchdogRecoveryConfig()); }, 0, 0},
      {"enumeration, same", [](Config& c) { c.watchdogActionIs(Pfc::errdisable); }, 0, 0},
      {"enumeration, unnamed number",
       [](Config& c) { c.watchdogActionIs(static_cast<Pfc::WatchdogAction>(7)); }, 1, 0},
      {"counter set", [](Config& c) { c.watchdogVersionIs(3); }, 1, 0},
      {"counter set, same", [](Config& c) { c.watchdogVersionIs(0); }, 0, 0},
      {"counter increment by 0", [](Config& c) { c.watchdogVersionInc(0); }, 0, 1},
      {"counter increment", [](Config& c) { c.watchdogVersionInc(2); }, 0, 1},
      {"accessor", [](Config& c) { (void)c.watchdogOperPollingInterval(); }, 0, 1},
      {"constant", [](Config& c) { (void)c.watchdogMaxAutoPollInterval(); }, 0, 0},
      {"portConfigIs, new key", [](Config& c) { c.portConfigIs("q", true); }, 1, 0},
      {"portConfigIs, existing key", [](Config& c) { c.portConfigIs("p", true); }, 1, 0},
      {"portConfigIs, existing key, other flag", [](Config& c) { c.portConfigIs("p", false); }, 1,
       0},
      {"newPortConfig", [](Config& c) { c.newPortConfig("q", true); }, 0, 0},
      {"portConfigDel, present", [](Config& c) { c.portConfigDel("p"); }, 1, 0},
      {"portConfigDel, absent", [](Config& c) { c.portConfigDel("zz"); }, 0, 0},
      {"portConfigDel, iterator",
       [](Config& c) {
         // "p" is the only child, so the fresh iterator stands on it. It needs a name because the
         // delete call moves the iterator on.
         Iter it = c.portConfigIter();
         c.portConfigDel(it);
       },
       1, 0},
      {"portConfigDel, iterator at no member",
       [](Config& c) {
         // A default-constructed iterator stands at no member, and deleting through it must change
         // and count nothing.
         Iter it;
         c.portConfigDel(it);
       },
       0, 0},
      {"portConfigDelAll", [](Config& c) { c.portConfigDelAll(); }, 1, 0},
      {"portConfigNotify", [](Config& c) { c.portConfigNotify("p"); }, 0, 0},
      {"portConfig lookup", [](Config& c) { (void)c.portConfig("p"); }, 0, 1},
      {"portConfig lookup, absent", [](Config& c) { (void)c.portConfig("zz"); }, 0, 1},
      {"hwMonitoredPriIs, same value", [](Config& c) { c.hwMonitoredPriIs(1, true); }, 0, 0},
      {"hwMonitoredPriIs, changed", [](Config& c) { c.hwMonitoredPriIs(1, false); }, 1, 0},
      {"hwMonitoredPriIs, inserted", [](Config& c) { c.hwMonitoredPriIs(2, false); }, 1, 0},
      {"newHwMonitoredPri", [](Config& c) { c.newHwMonitoredPri(9, true); }, 0, 0},
      {"hwMonitoredPri lookup", [](Config& c) { (void)c.hwMonitoredPri(1); }, 0, 1},
      {"hwMonitoredPri lookup, absent", [](Config& c) { (void)c.hwMonitoredPri(2); }, 0, 1},
      {"hwMonitoredPriDel, present", [](Config& c) { c.hwMonitoredPriDel(1); }, 1, 0},
      {"hwMonitoredPriDel, absent", [](Config& c) { c.hwMonitoredPriDel(2); }, 0, 0},
      {"hwMonitoredPriDel, iterator",
       [](Config& c) {
         PriIter it = c.hwMonitoredPriIter();
         c.hwMonitoredPriDel(it);
       },
       1, 0},
      {"hwMonitoredPriDel, iterator at no member",
       [](Config& c) {
         PriIter it;
         c.hwMonitoredPriDel(it);
       },
       0, 0},
      {"hwMonitoredPriDelAll", [](Config& c) { c.hwMonitoredPriDelAll(); }, 1, 0},
      {"hwMonitoredPriNotify", [](Config& c) { c.hwMonitoredPriNotify(200); }, 0, 0},
      {"zeroReferencesIs", [](Config& c) { c.zeroReferencesIs(false); }, 0, 0},
      {"attributeString", [](Config& c) { (void)c.attributeString(259); }, 0, 0},
  };
  // Each row runs twice, since telling a reactor must not disturb the counts.
  for (bool withReactor : {false, true}) {
    for (Case const& k : cases) {
      SCOPED_TRACE(testing::Message() << k.what << (withReactor ? ", with a reactor" : ""));
      Ptr<Config> c = new Config("c");
      c->portConfigIs("p", true);
      c->hwMonitoredPriIs(1, true);
      // Declared outside the condition so that the reactor lives until the end of the turn; as a
      // local of the if it would be gone before the operation.
      Ptr<ConfigLog> r;
      if (withReactor) r = attach<ConfigLog>(c);
      // Taken after the setup, whose two insertions are writes themselves and would otherwise be
      // added to the row's result.
      uint32_t const writes = c->qozWriteCount(), reads = c->qozReadCount();
      k.op(*c);
      EXPECT_EQ(c->qozWriteCount() - writes, k.writes);
      EXPECT_EQ(c->qozReadCount() - reads, k.reads);
    }
  }
}

TEST(PfcEntity, ReactorsSeeTheChangeAlreadyMadeInsideAGuard) {
  Ptr<Config> c = new Config("c");
  auto r = attach<ConfigLog>(c);
  // The starting values are ones the callback cannot produce here: the timeout is 0.0 by default
  // and 5.0 later, and -1 stands for "no guard", so the guard starts at -2. A callback that never
  // ran would thus fail the checks.
  double seenValue = -1;
  uint32_t seenWrites = 0;
  int seenGuard = -2;
  r->onChange = [&](std::string const&) {
    seenValue = r->notifier()->watchdogTimeout();
    // Expected to be 1 already inside the callback: the value is stored and the write counted
    // before the pass starts.
    seenWrites = r->notifier()->qozWriteCount();
    seenGuard = Qoz::Expect::current();
  };
  c->watchdogTimeoutIs(5.0);
  EXPECT_EQ(seenValue, 5.0);
  EXPECT_EQ(seenWrites, 1u);
  EXPECT_EQ(seenGuard, Qoz::notificationExpectId);
  // The guard ends with the pass, so code after the setter runs without one again.
  EXPECT_EQ(Qoz::Expect::current(), -1);
}

// A throwing callback is reported to the same reactor with the attribute's id and the pass
// goes on to the reactors after it.
TEST(PfcEntity, CallbackExceptionsGoToTheReactorWithTheAttributeId) {
  // `id` is what the failing reactor must be told, and `after` is the one entry the next reactor
  // may have. For a collection the id belongs to the collection as a whole, so 266 is reported
  // whatever the key.
  struct Case {
    char const* what;
    std::function<void(Config&)> op;
    Qoz::AttributeId id;
    char const* after;  // what the reactor after the thrower hears
  };
  Case const cases[] = {
      {"portConfigIs", [](Config& c) { c.portConfigIs("p", true); }, 258, "portConfig p"},
      {"portConfigNotify", [](Config& c) { c.portConfigNotify("x"); }, 258, "portConfig x"},
      {"watchdogTimeoutIs", [](Config& c) { c.watchdogTimeoutIs(1); }, 259, "watchdogTimeout"},
      {"watchdogRecoveryCfgIs",
       [](Config& c) { c.watchdogRecoveryCfgIs(Pfc::WatchdogRecoveryConfig(1, true)); }, 260,
       "watchdogRecoveryCfg"},
      {"watchdogActionIs", [](Config& c) { c.watchdogActionIs(Pfc::drop); }, 261, "watchdogAction"},
      {"watchdogPollingIntervalIs", [](Config& c) { c.watchdogPollingIntervalIs(1); }, 263,
       "watchdogPollingInterval"},
      {"watchdogOperPollingIntervalIs", [](Config& c) { c.watchdogOperPollingIntervalIs(1); }, 264,
       "watchdogOperPollingInterval"},
      {"watchdogNonDisruptivePrioritiesIs",
       [](Config& c) { c.watchdogNonDisruptivePrioritiesIs(1); }, 265,
       "watchdogNonDisruptivePriorities"},
      {"hwMonitoredPriIs", [](Config& c) { c.hwMonitoredPriIs(4, true); }, 266, "hwMonitoredPri 4"},
      {"hwMonitoredPriNotify", [](Config& c) { c.hwMonitoredPriNotify(4); }, 266,
       "hwMonitoredPri 4"},
      {"watchdogUseNonTcamDropIs", [](Config& c) { c.watchdogUseNonTcamDropIs(true); }, 267,
       "watchdogUseNonTcamDrop"},
      {"watchdogVersionIs", [](Config& c) { c.watchdogVersionIs(1); }, 268, "watchdogVersion"},
      {"watchdogVersionInc", [](Config& c) { c.watchdogVersionInc(1); }, 268, "watchdogVersion"},
      {"zeroReferencesIs", [](Config& c) { c.zeroReferencesIs(true); }, 5, "zeroReferences"},
  };
  for (Case const& k : cases) {
    SCOPED_TRACE(k.what);
    Ptr<Config> c = new Config("c");
    // Reactors are called in the order in which they were attached, so the thrower must come
    // first; attached after the log it would not show that the pass goes on.
    auto thrower = attach<ConfigThrower>(c);
    auto log = attach<ConfigLog>(c);
    EXPECT_NO_THROW(k.op(*c));
    EXPECT_EQ(thrower->ids, std::vector<Qoz::AttributeId>{k.id});
    // A single entry: the second reactor hears of the change, but not of the other one's failure.
    EXPECT_EQ(log->seen, Log{k.after});
  }

  struct PortCase {
    std::function<void(PortConfig&)> op;
    Qoz::AttributeId id;
  };
  PortCase const portCases[] = {
      {[](PortConfig& p) { p.enabledIs(false); }, 258},
      {[](PortConfig& p) { p.prioritiesIs(3); }, 259},
      {[](PortConfig& p) { p.watchdogEnabledIs(false); }, 260},
      {[](PortConfig& p) { p.watchdogPortActionIs(Pfc::drop); }, 261},
      {[](PortConfig& p) { p.portTimerConfigIs(Pfc::PortTimerConfig(true, 0, {}, 0, 0)); }, 262},
      {[](PortConfig& p) { p.portWatchdogVersionIs(1); }, 263},
      {[](PortConfig& p) { p.portWatchdogVersionInc(1); }, 263},
  };
  for (PortCase const& k : portCases) {
    // The id serves as the label. Both version rows share 263, as setting and incrementing report
    // under the same attribute.
    SCOPED_TRACE(k.id);
    Ptr<PortConfig> p = new PortConfig("p", true);
    auto first = attach<PortConfigThrower>(p);
    auto second = attach<PortConfigThrower>(p);
    EXPECT_NO_THROW(k.op(*p));
    EXPECT_EQ(first->ids, std::vector<Qoz::AttributeId>{k.id});
    EXPECT_EQ(second->ids, std::vector<Qoz::AttributeId>{k.id});
  }
}

// When the exception handler throws too, the exception leaves the mutator: the change stays
// made and the reactors after that one do not hear of it.
TEST(PfcEntity, AnExceptionFromTheHandlerEndsThePass) {
  // Overrides the handler without calling the base, so its failure leaves no entry in `seen`. A
  // throw from here has nowhere else to go and reaches the caller of the setter.
  struct Rethrower : ConfigLog {
    void onNotificationException(Qoz::AttributeId) override { throw std::out_of_range("again"); }
  };
  Log order;
  Ptr<Config> c = new Config("c");
  // The order of these three calls fixes who is told: the failing reactor stands in the middle, so
  // one neighbour is called before it and one would be called after it.
  auto before = attach<ConfigLog>(c, &order, "before ");
  auto bad = attach<Rethrower>(c);
  auto after = attach<ConfigLog>(c, &order, "after ");
  bad->onChange = [](std::string const&) { throw std::runtime_error("first"); };

  EXPECT_THROW(c->watchdogTimeoutIs(2.0), std::out_of_range);
  // The exception does not undo the change, so a caller that catches it must treat the value as
  // set.
  EXPECT_EQ(c->watchdogTimeout(), 2.0);
  EXPECT_EQ(c->qozWriteCount(), 1u);
  EXPECT_EQ(order, Log{"before watchdogTimeout"});
  // The pass released what it held, and the next change reaches everyone again.
  EXPECT_EQ(before->references(), 1u);
  EXPECT_EQ(bad->references(), 1u);
  EXPECT_EQ(after->references(), 1u);
  // Without the hook the middle reactor no longer throws, which lets the second change run through
  // to the last one.
  bad->onChange = nullptr;
  c->watchdogTimeoutIs(3.0);
  EXPECT_EQ(order,
            (Log{"before watchdogTimeout", "before watchdogTimeout", "after watchdogTimeout"}));
}

// A setter's pass takes a list of one reactor, a short list and a long one each its own way,
// and counted atomically another: every way calls each reactor once, in order, under the
// guard; reports a throwing callback to its reactor and goes on; keeps a reactor whose last
// reference goes inside its own callback alive until that callback returns; and leaves
// every count as it found it.
TEST(PfcEntity, EveryListLengthOfASettersPassTellsEachReactorOnce) {
  // Read from the walk's own constant, so the rows for kInline and kInline + 1 stay on either side
  // of the limit if that number changes.
  uint32_t const kInline = Qoz::InPlaceWalk<Qoz::Entity::NotifieeConst>::kInline;
  // `caller`: the guard the setter is called under, -1 for none.
  struct Case {
    uint32_t reactors;
    bool atomic;
    int caller = -1;
  } const cases[] = {{1, false},          {2, false},
                     {kInline, false},    {kInline + 1, false},
                     {1, true},           {2, true},
                     {kInline + 1, true}, {1, false, 77},
                     {2, false, 77},      {kInline + 1, false, 77},
                     {1, true, 77}};
  for (Case const& k : cases) {
    SCOPED_TRACE(std::to_string(k.reactors) + (k.atomic ? " atomic" : " plain") + " under " +
                 std::to_string(k.caller));
    // A setting for the whole process, not for this entity. It is set before the row makes its
    // pointers and put back at the end of the row, so later tests do not run with atomic counting.
    Qoz::VFPtrInterface::enableThreadSafePointers(k.atomic);
    Log order, expected;
    Ptr<Config> c = new Config("c");
    std::vector<Ptr<ConfigLog>> rs;
    for (uint32_t i = 0; i < k.reactors; ++i)
      rs.push_back(attach<ConfigLog>(c, &order, std::to_string(i) + " "));
    // The first throws; the last lets its last reference go while it is called.
    std::vector<int> guards;
    bool lastAlive = false;
    for (uint32_t i = 0; i < k.reactors; ++i) {
      // The raw pointer is needed because the hook sets rs[i] to null and must still look at the
      // reactor afterwards.
      ConfigLog* const r = rs[i].ptr();
      // With a single reactor both are true: it gives up its last reference and then throws, so
      // the pass must keep it alive for its exception handler as well.
      bool const throws = i == 0, letsGo = i + 1 == k.reactors;
      r->onChange = [&, r, i, throws, letsGo](std::string const& what) {
        // Noted before the filter below, so that the handler's entry, which also arrives through
        // this hook, has its guard recorded too.
        guards.push_back(Qoz::Expect::current());
        if (what != "watchdogTimeout") return;
        if (letsGo) {
          // The test's reference goes here, in the middle of the callback. The count of 1 read
          // next can only be the pass's own hold; without it the running hook would be destroyed
          // under its own feet.
          rs[i] = nullptr;
          lastAlive = r->references() == 1 && r->qozNotifier() == c.ptr();
        }
        // Comes after the release, as otherwise the row with one reactor would never get to drop
        // its reference.
        if (throws) throw std::runtime_error("first");
      };
    }
    // The failure is reported before the next reactor is called: for two reactors the log reads "0
    // watchdogTimeout", "0 exception 259", "1 watchdogTimeout".
    for (uint32_t i = 0; i < k.reactors; ++i) {
      expected.push_back(std::to_string(i) + " watchdogTimeout");
      if (i == 0) expected.push_back("0 exception 259");
    }

    // An optional lets the guard exist only in rows that ask for one, and lets it end at a chosen
    // point before the block does.
    std::optional<Qoz::Expect> callerGuard;
    if (k.caller != -1) callerGuard.emplace(k.caller);
    EXPECT_NO_THROW(c->watchdogTimeoutIs(1.0));
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(lastAlive) << "the pass holds a reactor across its own callback";
    // One entry per callback and one for the handler of the first reactor, so two reactors give
    // three.
    EXPECT_EQ(guards.size(), size_t{k.reactors} + 1);  // the exception's handler included
    for (size_t i = 0; i < guards.size(); ++i) {
      // The handler runs under the caller's guard, each callback under the pass's.
      EXPECT_EQ(guards[i], i == 1 ? k.caller : Qoz::notificationExpectId) << i;
    }
    EXPECT_EQ(Qoz::Expect::current(), k.caller);
    callerGuard.reset();
    // The last reactor died once the pass let go of it, and took itself off the entity's list.
    EXPECT_EQ(c->qozReactors().count(), k.reactors - 1);
    // Removes the slot that the hook set to null; the loop on the next line would otherwise go
    // through a null pointer.
    rs.pop_back();
    for (auto const& r : rs) EXPECT_EQ(r->references(), 1u);
    EXPECT_EQ(c->references(), 1 + rs.size()) << "this test's and each reactor's";
    Qoz::VFPtrInterface::enableThreadSafePointers(false);
  }
}

// The argument makes no difference to whether the pass runs. It is a bare announcement: the entity
// lives on and neither count moves.
TEST(PfcEntity, ZeroReferencesPassWhateverTheArgument) {
  Ptr<Config> c = new Config("c");
  auto r = attach<ConfigLog>(c);
  c->zeroReferencesIs(false);
  c->zeroReferencesIs(true);
  EXPECT_EQ(r->seen, (Log{"zeroReferences", "zeroReferences"}));
  EXPECT_EQ(c->qozWriteCount(), 0u);
  EXPECT_EQ(c->qozReadCount(), 0u);

  Ptr<PortConfig> p = new PortConfig("p", true);
  auto pr = attach<PortConfigLog>(p);
  p->zeroReferencesIs(false);
  EXPECT_EQ(pr->seen, Log{"zeroReferences"});
}

// The last reference goes inside a release, which cannot raise: a reactor whose
// onZeroReferences throws and whose handler throws too neither ends the process nor keeps
// the reactors after it from hearing of it, and the entity is freed.
TEST(PfcEntity, AnExceptionFromTheHandlerDuringTheLastReferenceIsDropped) {
  struct Rethrower : ConfigLog {
    using ConfigLog::ConfigLog;
    // Records first and throws afterwards, so the log proves that the handler was reached before
    // its exception was dropped.
    void onNotificationException(Qoz::AttributeId id) override {
      ConfigLog::onNotificationException(id);
      throw std::out_of_range("again");
    }
  };
  Log order;
  Ptr<Config> c = new Config("c");
  auto bad = attach<Rethrower>(c, &order, "bad ");
  auto after = attach<ConfigLog>(c, &order, "after ");
  bad->onChange = [](std::string const& what) {
    // Without this test the hook would throw again while the handler logs "exception 5", and the
    // handler would be left before reaching its own throw.
    if (what == "zeroReferences") throw std::runtime_error("first");
  };
  // Both have to be weak: a strong reactor holds the entity, and setting `c` to null would then
  // not be the end of it.
  bad->isWeakReferenceIs(true);
  after->isWeakReferenceIs(true);
  ASSERT_EQ(c->references(), 1u);
  c = nullptr;
  // Unlike the pass of a setter, this one goes on after the handler has thrown, and the last
  // reactor is still told.
  EXPECT_EQ(order, (Log{"bad zeroReferences", "bad exception 5", "after zeroReferences"}));
  EXPECT_EQ(bad->qozNotifier(), nullptr) << "freed, and the reactors cut loose";
  EXPECT_EQ(after->qozNotifier(), nullptr);
}

// The last reference going: a weak reactor hears it first, and may keep the entity alive by
// taking a reference of its own.
TEST(PfcEntity, LastReferenceGoingTellsWeakReactors) {
  // The non-default timeout marks this entity, so the check after the rescue shows that it is the
  // same one with its state intact.
  Ptr<Config> c = new Config("c");
  c->watchdogTimeoutIs(4.0);
  auto r = attach<ConfigLog>(c);
  r->isWeakReferenceIs(true);
  ASSERT_EQ(c->references(), 1u);

  Ptr<Config> kept;
  r->onChange = [&](std::string const& what) {
    // Limited to the first announcement. Without the size check the second release would bring the
    // entity back again, and it would not die where the test expects it.
    if (what == "zeroReferences" && r->seen.size() == 1) kept = r->notifier();
  };
  c = nullptr;
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->references(), 1u);
  EXPECT_EQ(kept->watchdogTimeout(), 4.0);
  // The rescue leaves the link in place, so the reactor needs no second attach to hear the next
  // release.
  EXPECT_EQ(r->qozNotifier(), kept.ptr());

  kept = nullptr;  // this time nobody keeps it
  // Two entries, because each time the count falls to zero the reactors are told anew, even if an
  // earlier round ended in a rescue.
  EXPECT_EQ(r->seen, (Log{"zeroReferences", "zeroReferences"}));
  EXPECT_EQ(r->qozNotifier(), nullptr);
  // Once cut loose the reactor has no entity to be named after, and asking for its name must still
  // work.
  EXPECT_TRUE(r->name().empty());
}

// The timer value's tail padding holds smaller attributes stored after it: each road that
// writes the value in place leaves them as they were.
TEST(PfcEntity, WritingTheTimerValueKeepsTheAttributesStoredBesideIt) {
  Pfc::PortTimerConfig const timers(true, 1.0, {2.0, true}, 3.0, 4.0);
  // Each road stores the same `timers` value. A further way of writing this attribute in place
  // belongs here as a row of its own.
  struct Road {
    char const* what;
    std::function<void(Ptr<PortConfig> const&)> write;
  } const roads[] = {
      {"setter", [&](Ptr<PortConfig> const& p) { p->portTimerConfigIs(timers); }},
      {"reflection",
       [&](Ptr<PortConfig> const& p) {
         // Sets the attribute by number instead of by its setter: 262 is 258 + 4, portTimerConfig
         // in the port's name table.
         Qoz::GenericIfEntity::genericIfOf(p, false)->attributeOp(
             {262, Qoz::GenericIf::AttributeOp::opSet}, nullptr,
             Pfc::PortTimerConfig::_fwkType()->genericIf(&timers, false));
       }},
  };
  for (Road const& road : roads) {
    SCOPED_TRACE(road.what);
    Ptr<PortConfig> p = new PortConfig("et1", true);
    // The neighbours get values that differ from their defaults before the write. A copy that ran
    // into the padding would overwrite some of them with foreign bytes, and with default values
    // such as zero that could go unnoticed.
    p->prioritiesIs(0xa5);
    p->watchdogEnabledIs(false);
    p->watchdogPortActionIs(Pfc::drop);
    p->portWatchdogVersionIs(0xdeadbeef);
    road.write(p);
    EXPECT_EQ(p->portTimerConfig(), timers);
    EXPECT_TRUE(p->enabled());
    EXPECT_EQ(p->priorities(), 0xa5);
    EXPECT_FALSE(p->watchdogEnabled());
    EXPECT_EQ(p->watchdogPortAction(), Pfc::drop);
    EXPECT_EQ(p->portWatchdogVersion(), 0xdeadbeefu);
  }
}

}  // namespace
