#include "runtime/notify.h"

namespace dcbstate::internal {

namespace {

// `lastReference`: the pass runs inside the release of the last reference, which cannot
// raise, so an exception from a handler has nowhere to go; it is dropped and the reactors
// after that one still hear of it.
void pass(Qoz::Entity const& e, Qoz::AttributeId id, NotifyFn fn, void const* key,
          bool lastReference) {
  if (e.qozReactors().empty()) return;
  Qoz::SnapshotIterator<Qoz::Entity::NotifieeConst> snapshot(e.qozReactors());
  while (Qoz::Entity::NotifieeConst* reactor = snapshot.next()) {
    try {
      Qoz::Expect guard(Qoz::notificationExpectId);
      fn(*reactor, key);
    } catch (...) {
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
