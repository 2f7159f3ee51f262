#include "qoz/entity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "qoz/stream_adapter.h"

namespace {

using Qoz::Entity;
using Qoz::Ptr;

class Reactor : public Entity::NotifieeConst {
 public:
  Reactor() { ++live; }
  ~Reactor() override { --live; }
  static inline int live = 0;
};

// A reactor working for an attribute-log state adapter.
class AdapterReactor : public Reactor {
 public:
  Qoz::PtrInterface* qozReactor() noexcept override { return &adapter_; }

 private:
  Entity::QozNboAttrLogSa adapter_;
};

Ptr<Entity> newEntity(char const* name) { return Ptr<Entity>(new Entity(Qoz::Name(name))); }

template <class R = Reactor>
Ptr<R> newReactor(Ptr<Entity> const& notifier, bool registered = true, bool weak = false) {
  Ptr<R> r(new R);
  r->isWeakReferenceIs(weak);
  r->notifierIs(notifier);
  r->isRegisteredNotifieeIs(registered);
  return r;
}

std::vector<Entity::NotifieeConst const*> listOf(Entity const& e) {
  std::vector<Entity::NotifieeConst const*> out;
  for (auto* r = e.qozReactors().head(); r; r = r->qozListNext()) out.push_back(r);
  EXPECT_EQ(out.size(), e.qozReactors().count());
  EXPECT_EQ(e.qozReactors().tail(), out.empty() ? nullptr : out.back());
  return out;
}

using List = std::vector<Entity::NotifieeConst const*>;

TEST(Entity, AdapterReactorsAtTheHeadOthersAtTheTail) {
  Ptr<Entity> e = newEntity("e");
  uint32_t mods = e->qozReactors().modifications();
  auto a = newReactor(e), b = newReactor(e);
  auto s1 = newReactor<AdapterReactor>(e), s2 = newReactor<AdapterReactor>(e);
  EXPECT_EQ(listOf(*e), (List{s2.ptr(), s1.ptr(), a.ptr(), b.ptr()}));
  EXPECT_EQ(e->qozReactors().modifications(), mods + 4);
  EXPECT_EQ(a->name(), Qoz::Name("e"));

  // Re-registering moves a reactor back to its end of the list.
  a->isRegisteredNotifieeIs(false);
  EXPECT_EQ(listOf(*e), (List{s2.ptr(), s1.ptr(), b.ptr()}));
  a->isRegisteredNotifieeIs(true);
  s1->isRegisteredNotifieeIs(false);
  s1->isRegisteredNotifieeIs(true);
  EXPECT_EQ(listOf(*e), (List{s1.ptr(), s2.ptr(), b.ptr(), a.ptr()}));
  EXPECT_EQ(e->qozReactors().modifications(), mods + 8);

  // Registering again while registered, and turning weak or strong, keep the position.
  uint32_t refs = e->references();
  a->isRegisteredNotifieeIs(true);
  s2->isWeakReferenceIs(true);
  b->isWeakReferenceIs(true);
  b->isWeakReferenceIs(false);
  EXPECT_EQ(listOf(*e), (List{s1.ptr(), s2.ptr(), b.ptr(), a.ptr()}));
  EXPECT_EQ(e->qozReactors().modifications(), mods + 8);
  EXPECT_EQ(e->references(), refs - 1);
}

TEST(Entity, StrongReactorsHoldTheNotifierWeakOnesDoNot) {
  struct Case {
    bool registered, weak;
  };
  for (Case c : {Case{false, false}, {false, true}, {true, false}, {true, true}}) {
    SCOPED_TRACE(testing::Message() << "registered " << c.registered << " weak " << c.weak);
    Ptr<Entity> e = newEntity("e");
    auto r = newReactor(e, c.registered, c.weak);
    EXPECT_EQ(r->qozNotifier(), e.ptr());
    // Flip the weak flag both ways: the count follows, the list does not change.
    r->isWeakReferenceIs(!c.weak);
    EXPECT_EQ(e->references(), c.weak ? 2u : 1u);
    r->isWeakReferenceIs(c.weak);
    EXPECT_EQ(e->references(), c.weak ? 1u : 2u);
    EXPECT_EQ(listOf(*e).size(), c.registered ? 1u : 0u);

    // Moving to another notifier moves the count and the list membership.
    Ptr<Entity> f = newEntity("f");
    r->notifierIs(f);
    EXPECT_EQ(e->references(), 1u);
    EXPECT_TRUE(listOf(*e).empty());
    EXPECT_EQ(f->references(), c.weak ? 1u : 2u);
    EXPECT_EQ(listOf(*f).size(), c.registered ? 1u : 0u);
    EXPECT_EQ(r->name(), Qoz::Name("f"));

    // Something that is not an entity detaches.
    r->notifierIs(Ptr<Qoz::PtrInterface const>(new Reactor));
    EXPECT_TRUE(r->qozNotifier() == nullptr && r->name().empty());
    EXPECT_EQ(f->references(), 1u);
    EXPECT_TRUE(listOf(*f).empty());
  }
}

TEST(Entity, DyingEntityClearsEveryWeakReactor) {
  Ptr<Entity> e = newEntity("e");
  std::vector<Ptr<Reactor>> registered, idle;
  for (int i = 0; i < 3; ++i) registered.push_back(newReactor(e, true, true));
  registered.push_back(newReactor<AdapterReactor>(e, true, true));
  for (int i = 0; i < 4; ++i) idle.push_back(newReactor(e, false, true));
  // Leaving the parked reactors from their middle, and coming back, must keep them whole.
  idle[1]->notifierIs(nullptr);
  idle[2]->isWeakReferenceIs(false);
  idle[2]->isWeakReferenceIs(true);
  registered[1]->isRegisteredNotifieeIs(false);  // registered, now idle
  idle[3]->isRegisteredNotifieeIs(true);         // idle, now registered
  EXPECT_EQ(e->references(), 1u);
  EXPECT_EQ(listOf(*e).size(), 4u);

  e = nullptr;
  for (auto* group : {&registered, &idle}) {
    for (auto const& r : *group) EXPECT_TRUE(!r->qozNotifier() && !r->qozListNext());
  }

  // The reactors are reusable and die cleanly.
  Ptr<Entity> f = newEntity("f");
  registered[0]->notifierIs(f);
  idle[0]->notifierIs(f);
  EXPECT_EQ(listOf(*f), (List{registered[0].ptr()}));
  registered.clear();
  idle.clear();
  EXPECT_TRUE(listOf(*f).empty());
  EXPECT_EQ(Reactor::live, 0);
  f = nullptr;  // would touch the dead idle reactor if it were still chained
}

// Weak reactors attached unregistered are parked after the list's members: every change of
// the list keeps them out of it and keeps them all, and parking counts as no modification.
TEST(Entity, ParkedWeakReactorsStayOutOfTheListThroughEveryChange) {
  Ptr<Entity> e = newEntity("e");
  std::vector<Ptr<Reactor>> idle;
  for (int i = 0; i < 3; ++i) idle.push_back(newReactor(e, false, true));
  uint32_t const mods = e->qozReactors().modifications();
  EXPECT_TRUE(listOf(*e).empty());
  EXPECT_TRUE(e->qozReactors().empty());

  auto a = newReactor(e), b = newReactor(e);   // at the tail, before the parked ones
  auto s = newReactor<AdapterReactor>(e);      // at the head
  idle.push_back(newReactor(e, false, true));  // parked behind members
  EXPECT_EQ(listOf(*e), (List{s.ptr(), a.ptr(), b.ptr()}));
  EXPECT_EQ(e->qozReactors().modifications(), mods + 3);
  for (auto const& r : idle) EXPECT_EQ(r->qozListNext(), nullptr);

  b->isRegisteredNotifieeIs(false);  // the tail goes: its link held the parked chain
  EXPECT_EQ(listOf(*e), (List{s.ptr(), a.ptr()}));
  idle[1]->notifierIs(nullptr);  // one leaves the middle of the parked chain
  s->isRegisteredNotifieeIs(false);
  a->isRegisteredNotifieeIs(false);  // no member left: the head holds the parked chain
  EXPECT_TRUE(listOf(*e).empty());
  b->isRegisteredNotifieeIs(true);
  EXPECT_EQ(listOf(*e), (List{b.ptr()}));
  EXPECT_EQ(e->qozReactors().modifications(), mods + 7);

  // Dropping the list keeps the parked reactors known: the entity's death still clears them.
  a->notifierIs(nullptr);
  s->notifierIs(nullptr);
  b->isWeakReferenceIs(true);  // held by none but `e`
  EXPECT_EQ(e->references(), 1u);
  e->qozReactorsDrop();
  EXPECT_TRUE(listOf(*e).empty());
  EXPECT_EQ(b->qozNotifier(), nullptr);
  EXPECT_EQ(idle[0]->qozNotifier(), nullptr);
  EXPECT_EQ(idle[1]->qozNotifier(), nullptr);
  idle[2]->notifierIs(e);  // parked again, then the entity dies
  EXPECT_EQ(idle[2]->qozNotifier(), e.ptr());
  e = nullptr;
  for (auto const& r : idle) EXPECT_TRUE(!r->qozNotifier() && !r->qozListNext());
}

TEST(Entity, DestroyedReactorIsAlwaysUnlinked) {
  Ptr<Entity> e = newEntity("e");
  auto keep = newReactor(e);
  {
    Reactor onStack;
    onStack.notifierIs(e);
    onStack.isRegisteredNotifieeIs(true);
    onStack.qozMarkedForDeletionIs(true);
    Reactor weakIdle;
    weakIdle.isWeakReferenceIs(true);
    weakIdle.notifierIs(e);
    EXPECT_EQ(e->references(), 3u);
    EXPECT_EQ(listOf(*e), (List{keep.ptr(), &onStack}));
  }
  EXPECT_EQ(listOf(*e), (List{keep.ptr()}));
  EXPECT_EQ(e->references(), 2u);
  keep = nullptr;
  EXPECT_TRUE(listOf(*e).empty());
  EXPECT_EQ(e->references(), 1u);
  e = nullptr;  // must not reach the dead weak reactor
}

class Snapshot : public ::testing::Test {
 protected:
  void make(int n) {
    e_ = newEntity("e");
    for (int i = 0; i < n; ++i) reactors_.push_back(newReactor(e_));
  }
  uint32_t total() const {
    uint32_t refs = 0;
    for (auto const& r : reactors_) refs += r ? r->references() : 0;
    return refs;
  }
  Ptr<Entity> e_;
  std::vector<Ptr<Reactor>> reactors_;
};

TEST_F(Snapshot, WalksInListOrderAndReleasesEverythingWhereverItStops) {
  for (int n : {0, 1, 8, 9, 40}) {
    for (int stop : {n, n / 2, n + 1}) {  // a pass may end early, as when a callback throws
      SCOPED_TRACE(testing::Message() << n << " reactors, stop after " << stop);
      reactors_.clear();
      make(n);
      List seen;
      {
        Qoz::SnapshotIterator<Entity::NotifieeConst> snap(e_->qozReactors());
        EXPECT_EQ(total(), 2u * n);
        for (int i = 0; i < stop; ++i) {
          if (auto* r = snap.next()) seen.push_back(r);
        }
      }
      List expected;
      for (int i = 0; i < std::min(n, stop); ++i) expected.push_back(reactors_[i].ptr());
      EXPECT_EQ(seen, expected);
      EXPECT_EQ(total(), static_cast<uint32_t>(n));
    }
  }
}

TEST_F(Snapshot, ReactorsChangingTheListDuringThePass) {
  int const liveBefore = Reactor::live;
  make(10);
  Ptr<Reactor> late;
  List seen;
  {
    Qoz::SnapshotIterator<Entity::NotifieeConst> snap(e_->qozReactors());
    while (auto* r = snap.next()) {
      seen.push_back(r);
      if (r == reactors_[0].ptr()) {
        reactors_[2] = nullptr;                       // only the snapshot holds it now
        reactors_[4]->isRegisteredNotifieeIs(false);  // unlinked but still held
        late = newReactor(e_);                        // waits for the next pass
      }
    }
  }
  List expected;
  for (int i : {0, 1, 3, 4, 5, 6, 7, 8, 9}) expected.push_back(reactors_[i].ptr());
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(Reactor::live - liveBefore, 10);  // nine kept and the late one
  EXPECT_EQ(listOf(*e_).size(), 9u);
  EXPECT_EQ(listOf(*e_).back(), late.ptr());
  EXPECT_EQ(total() + late->references(), 10u);
}

// The in-place walk answers what the counted copy answers, whatever the reactors do to the
// list, to each other and to the entity during the pass; each case runs both walks over
// the same script and compares what each saw, step by step.
class WalkTrace : public ::testing::Test {
 protected:
  // What a reactor does when it is reached: the step of the script at its index.
  enum class Act {
    none,
    dropLater,       // the only other reference to a reactor ahead goes
    unlinkLater,     // a reactor ahead is unregistered, still held
    parkLater,       // a reactor ahead turns weak and is unregistered: parked after the list
    dropSelf,        // the only other reference to the reactor itself goes
    linkNew,         // a new reactor is registered
    dropEntity,      // the only other reference to the entity goes
    nested,          // a nested walk over the same list, to its end
    dropLaterNested  // a nested walk in which a reactor ahead of the outer walk goes
  };

  template <class Walk>
  static Qoz::Entity::NotifieeConst* step(Walk& w, Qoz::Entity::NotifieeConst* done) {
    if constexpr (requires { w.next(done); }) {
      return w.next(done);
    } else {
      return w.next();
    }
  }

  // Runs the walk over `n` reactors, acting at reactor `at`; returns the trace. `parked`
  // weak reactors are attached unregistered first: no walk may see them.
  template <class Walk>
  std::vector<std::string> run(int n, int at, Act act, int parked = 0) {
    std::vector<std::string> trace;
    Ptr<Entity> e = newEntity("e");
    std::vector<Ptr<Reactor>> idle;
    for (int i = 0; i < parked; ++i) idle.push_back(newReactor(e, false, true));
    std::vector<Ptr<Reactor>> rs;
    for (int i = 0; i < n; ++i) rs.push_back(newReactor(e));
    auto indexOf = [&rs](Qoz::Entity::NotifieeConst const* r) {
      for (size_t i = 0; i < rs.size(); ++i) {
        if (rs[i].ptr() == r) return static_cast<int>(i);
      }
      return -1;
    };
    Entity const& list = *e;
    int const liveBefore = Reactor::live;
    {
      Walk w(list.qozReactors());
      Qoz::Entity::NotifieeConst* r = nullptr;
      int calls = 0;
      while ((r = step(w, r))) {
        int const i = indexOf(r);
        trace.push_back("call " + std::to_string(i) + " live " +
                        std::to_string(Reactor::live - liveBefore));
        if (calls++ != at) continue;
        int const later = std::min(i + 2, n - 1);
        switch (act) {
          case Act::none:
            break;
          case Act::dropLater:
            rs[later] = nullptr;
            break;
          case Act::unlinkLater:
            rs[later]->isRegisteredNotifieeIs(false);
            break;
          case Act::parkLater:
            rs[later]->isWeakReferenceIs(true);
            rs[later]->isRegisteredNotifieeIs(false);
            break;
          case Act::dropSelf:
            rs[i] = nullptr;
            break;
          case Act::linkNew:
            rs.push_back(newReactor(e));
            break;
          case Act::dropEntity:
            e = nullptr;
            break;
          case Act::nested:
          case Act::dropLaterNested: {
            Walk inner(list.qozReactors());
            Qoz::Entity::NotifieeConst* q = nullptr;
            bool dropped = false;
            while ((q = step(inner, q))) {
              trace.push_back("  inner " + std::to_string(indexOf(q)));
              if (act == Act::dropLaterNested && !dropped) {
                rs[later] = nullptr;
                dropped = true;
              }
            }
            break;
          }
        }
        trace.push_back("  live " + std::to_string(Reactor::live - liveBefore) + " listed " +
                        std::to_string(e ? e->qozReactors().count() : 0u));
      }
    }
    trace.push_back("after live " + std::to_string(Reactor::live - liveBefore));
    for (auto const& r : rs) {
      if (r) trace.push_back("refs " + std::to_string(r->references()));
    }
    return trace;
  }
};

TEST_F(WalkTrace, InPlaceWalkAnswersAsTheCountedCopy) {
  using InPlace = Qoz::InPlaceWalk<Entity::NotifieeConst>;
  using Counted = Qoz::SnapshotIterator<Entity::NotifieeConst>;
  for (Act act : {Act::none, Act::dropLater, Act::unlinkLater, Act::parkLater, Act::dropSelf,
                  Act::linkNew, Act::dropEntity, Act::nested, Act::dropLaterNested}) {
    for (int n : {1, 2, 5, 8}) {
      for (int at : {0, n / 2, n - 1}) {
        for (int parked : {0, 2}) {
          SCOPED_TRACE(testing::Message() << "act " << static_cast<int>(act) << ", " << n
                                          << " reactors, at " << at << ", parked " << parked);
          auto const trace = run<InPlace>(n, at, act, parked);
          EXPECT_EQ(trace, run<Counted>(n, at, act, parked));
          // Parked reactors change no call a walk makes.
          if (parked) {
            EXPECT_EQ(trace, run<InPlace>(n, at, act));
          }
        }
      }
    }
  }
}

TEST(InPlaceWalk, AReactorOfNoReferenceIsSkippedAsTheCopySkipsIt) {
  // A registered reactor no one holds: the copy would take it, skip it and let it go.
  Ptr<Entity> e = newEntity("e");
  auto first = newReactor(e);
  auto* orphan = new Reactor;
  orphan->notifierIs(e);
  orphan->isRegisteredNotifieeIs(true);
  auto last = newReactor(e);
  int const live = Reactor::live;
  List seen;
  {
    Qoz::InPlaceWalk<Entity::NotifieeConst> w(e->qozReactors());
    for (Entity::NotifieeConst* r = nullptr; (r = w.next(r));) seen.push_back(r);
  }
  EXPECT_EQ(seen, (List{first.ptr(), last.ptr()}));
  EXPECT_EQ(Reactor::live, live - 1);
  EXPECT_EQ(listOf(*e), (List{first.ptr(), last.ptr()}));
}

// Entities of several sizes made and dropped on four threads at once: each keeps its own
// bytes, and the memory of the dropped ones serves the next.
TEST(Entity, EntitiesOfEverySizeKeepTheirBytesOnManyThreads) {
  struct Sized : Entity {
    Sized(std::string const& name, std::size_t n) : Entity(Qoz::Name(name)), fill(n) {
      std::fill(bytes, bytes + n, static_cast<unsigned char>(n));
    }
    bool whole() const {
      return std::all_of(bytes, bytes + fill, [this](unsigned char b) { return b == fill; });
    }
    std::size_t fill;
    unsigned char bytes[200];
  };
  Qoz::VFPtrInterface::enableThreadSafePointers(true);
  std::atomic<int> broken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &broken] {
      std::vector<Ptr<Sized>> held;
      for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 300; ++i) {
          std::size_t const n = static_cast<std::size_t>((i * 7 + t) % 200);
          held.push_back(new Sized("e" + std::to_string(t) + "-" + std::to_string(i), n));
        }
        for (std::size_t i = 0; i < held.size(); ++i) {
          std::string const want = "e" + std::to_string(t) + "-" + std::to_string(i);
          if (!held[i]->whole() || held[i]->name() != Qoz::Name(want)) ++broken;
        }
        held.clear();
      }
    });
  }
  for (auto& th : threads) th.join();
  Qoz::VFPtrInterface::enableThreadSafePointers(false);
  EXPECT_EQ(broken.load(), 0);
}

// GCC's macro, or clang's feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QOZ_TEST_ADDRESS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QOZ_TEST_ADDRESS_SANITIZED)
// The entity pool stands aside for the address sanitizer, which then reports a use of an
// entity after its last reference went.
TEST(EntityDeathTest, AUseAfterFreeIsReportedUnderTheAddressSanitizer) {
  EXPECT_DEATH(
      {
        Entity* e = new Entity(Qoz::Name("gone"));
        e->newRef();
        e->deleteRef();
        std::printf("%u\n", static_cast<unsigned>(e->qozWriteCount()));
      },
      "use-after-free");
}
#endif

TEST(InPlaceWalk, FitsShortListsOfPlainlyCountedProcesses) {
  Ptr<Entity> e = newEntity("e");
  std::vector<Ptr<Reactor>> rs;
  for (uint32_t i = 0; i < Qoz::InPlaceWalk<Entity::NotifieeConst>::kInline; ++i)
    rs.push_back(newReactor(e));
  EXPECT_TRUE(Qoz::InPlaceWalk<Entity::NotifieeConst>::fits(e->qozReactors()));
  Qoz::VFPtrInterface::enableThreadSafePointers(true);
  EXPECT_FALSE(Qoz::InPlaceWalk<Entity::NotifieeConst>::fits(e->qozReactors()));
  Qoz::VFPtrInterface::enableThreadSafePointers(false);
  rs.push_back(newReactor(e));
  EXPECT_FALSE(Qoz::InPlaceWalk<Entity::NotifieeConst>::fits(e->qozReactors()));
}

}  // namespace
