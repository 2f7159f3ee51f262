#include "runtime/notify.h"

namespace dcbstate::internal {

void notifyPass(Qoz::Entity const& e, Qoz::AttributeId id, NotifyFn fn, void const* key) {
  if (e.qozReactors().empty()) return;
  Qoz::SnapshotIterator<Qoz::Entity::NotifieeConst> snapshot(e.qozReactors());
  while (Qoz::Entity::NotifieeConst* reactor = snapshot.next()) {
    try {
      Qoz::Expect guard(Qoz::notificationExpectId);
      fn(*reactor, key);
    } catch (...) {
      reactor->onNotificationException(id);
    }
  }
}

void zeroReferencesPass(Qoz::Entity const& e) {
  notifyPass(e, Qoz::zeroReferencesAttrId,
             [](Qoz::Entity::NotifieeConst& r, void const*) { r.onZeroReferences(); });
}

}  // namespace dcbstate::internal
