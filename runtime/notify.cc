/*
 * Runs the passes whose callback is given as a pointer at run time. Both entry points go through
 * any(), which returns at once for an empty list and otherwise picks a walk by the list's shape,
 * while raised() handles a callback that threw.
 */
#include "runtime/notify.h"

namespace dcbstate::internal {

namespace pass {

void raised(Reactor& reactor, Qoz::AttributeId id, bool lastReference) {
  Qoz::Expect caller(Qoz::Expect::currentOuterId());
  if (!lastReference) {
    reactor.onNotificationException(id);
    return;
  }
  try {
    reactor.onNotificationException(id);
  } catch (...) {
  }
}

namespace {

// SnapshotIterator's next, in the in-place walk's form.
struct CountedWalk : Qoz::SnapshotIterator<Reactor> {
  using SnapshotIterator::SnapshotIterator;
  // Ignores the reactor passed in, because the snapshot keeps its own position; the parameter is
  // there so that over() can drive this walk and the in-place one with the same loop.
  Reactor* next(Reactor*) noexcept { return SnapshotIterator::next(); }
};

void any(Qoz::Entity const& e, Qoz::AttributeId id, NotifyFn fn, void const* key,
         bool lastReference) {
  auto const& reactors = e.qozReactors();
  Reactor* const head = reactors.head();
  if (!head) return;
  Given const call{fn, lastReference};
  if (!head->qozListNext()) return one(head, id, call, key);
  if (Qoz::InPlaceWalk<Reactor>::fits(reactors)) [[likely]]
    return inPlace(reactors, id, call, key);
  CountedWalk walk(reactors);
  over(walk, id, call, key);
}

}  // namespace
}  // namespace pass

void notifyPass(Qoz::Entity const& e, Qoz::AttributeId id, NotifyFn fn, void const* key) {
  pass::any(e, id, fn, key, false);
}

void zeroReferencesPass(Qoz::Entity const& e) {
  pass::any(
      e, Qoz::zeroReferencesAttrId,
      [](Qoz::Entity::NotifieeConst& r, void const*) { r.onZeroReferences(); }, nullptr, true);
}

}  // namespace dcbstate::internal
