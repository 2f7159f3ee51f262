#include "runtime/notify.h"

namespace dcbstate::internal {

namespace {

// `lastReference`: the pass runs inside the release of the last reference, which cannot
// raise, so an exception from a handler has nowhere to go; it is dropped and the reactors
// after that one still hear of it.
// One guard for the whole walk (the walk's own releases, when it ends, go outside it); a
// reactor's onNotificationException runs under the caller's, as it would outside the pass.
template <class Walk>
void passOver(Walk& walk, Qoz::AttributeId id, NotifyFn fn, void const* key, bool lastReference) {
  int const outer = Qoz::Expect::current();
  Qoz::Expect guard(Qoz::notificationExpectId);
  Qoz::Entity::NotifieeConst* reactor = nullptr;
  while ((reactor = walk.next(reactor))) {
    try {
      fn(*reactor, key);
    } catch (...) {
      Qoz::Expect caller(outer);
      if (!lastReference) {
        reactor->onNotificationException(id);
        continue;
      }
      try {
        reactor->onNotificationException(id);
      } catch (...) {
      }
    }
  }
}

// SnapshotIterator's next, in the in-place walk's form.
struct CountedWalk : Qoz::SnapshotIterator<Qoz::Entity::NotifieeConst> {
  using SnapshotIterator::SnapshotIterator;
  Qoz::Entity::NotifieeConst* next(Qoz::Entity::NotifieeConst*) noexcept {
    return SnapshotIterator::next();
  }
};

// A list of one reactor: the counted copy is the reactor's own reference, held across its
// callback; it is skipped when that reference is the only one.
class OneReactorWalk {
 public:
  explicit OneReactorWalk(Qoz::Entity::NotifieeConst* r) noexcept : r_(r) { r->newRef(); }
  ~OneReactorWalk() { r_->deleteRef(); }
  OneReactorWalk(OneReactorWalk const&) = delete;
  OneReactorWalk& operator=(OneReactorWalk const&) = delete;
  Qoz::Entity::NotifieeConst* next(Qoz::Entity::NotifieeConst* done) const noexcept {
    return !done && r_->references() != 1 ? r_ : nullptr;
  }

 private:
  Qoz::Entity::NotifieeConst* r_;
};

void pass(Qoz::Entity const& e, Qoz::AttributeId id, NotifyFn fn, void const* key,
          bool lastReference) {
  auto const& reactors = e.qozReactors();
  if (reactors.empty()) return;
  if (reactors.count() == 1) {
    OneReactorWalk walk(reactors.head());
    passOver(walk, id, fn, key, lastReference);
  } else if (Qoz::InPlaceWalk<Qoz::Entity::NotifieeConst>::fits(reactors)) [[likely]] {
    Qoz::InPlaceWalk<Qoz::Entity::NotifieeConst> walk(reactors);
    passOver(walk, id, fn, key, lastReference);
  } else {
    CountedWalk walk(reactors);
    passOver(walk, id, fn, key, lastReference);
  }
}

}  // namespace

void notifyPass(Qoz::Entity const& e, Qoz::AttributeId id, NotifyFn fn, void const* key) {
  pass(e, id, fn, key, false);
}

void zeroReferencesPass(Qoz::Entity const& e) {
  pass(
      e, Qoz::zeroReferencesAttrId,
      [](Qoz::Entity::NotifieeConst& r, void const*) { r.onZeroReferences(); }, nullptr, true);
}

}  // namespace dcbstate::internal
