#include "runtime/notify.h"

namespace dcbstate::internal {

namespace {

// `lastReference`: the pass runs inside the release of the last reference, which cannot
// raise, so an exception from a handler has nowhere to go; it is dropped and the reactors
// after that one still hear of it.
template <class Walk>
void passOver(Walk& walk, Qoz::AttributeId id, NotifyFn fn, void const* key, bool lastReference,
              int outer) {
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

void pass(Qoz::Entity const& e, Qoz::AttributeId id, NotifyFn fn, void const* key,
          bool lastReference) {
  auto const& reactors = e.qozReactors();
  if (reactors.empty()) return;
  // One guard for the whole pass; a reactor's onNotificationException runs under the
  // caller's, as it would outside the pass.
  int const outer = Qoz::Expect::current();
  Qoz::Expect guard(Qoz::notificationExpectId);
  if (Qoz::InPlaceWalk<Qoz::Entity::NotifieeConst>::fits(reactors)) [[likely]] {
    Qoz::InPlaceWalk<Qoz::Entity::NotifieeConst> walk(reactors);
    passOver(walk, id, fn, key, lastReference, outer);
  } else {
    CountedWalk walk(reactors);
    passOver(walk, id, fn, key, lastReference, outer);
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
