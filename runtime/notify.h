// The notification pass: how an entity tells its reactors of one change.
#pragma once

#include "qoz/entity.h"

namespace dcbstate::internal {

// Calls one generated callback on a reactor; `key` is the collection key or null.
using NotifyFn = void (*)(Qoz::Entity::NotifieeConst& reactor, void const* key);

// Calls `fn` on every reactor of `e`, in list order, as over a counted snapshot of the list
// (Qoz::InPlaceWalk, which takes the copy only once something could tell the difference):
// a reactor linked during the pass waits for the next change, one unlinked but still held
// elsewhere is still called, one that only the snapshot still holds is skipped. A callback
// that throws is reported to that reactor's onNotificationException(id) and the pass goes
// on; an exception from onNotificationException itself ends the pass.
void notifyPass(Qoz::Entity const& e, Qoz::AttributeId id, NotifyFn fn, void const* key = nullptr);

// Tells every reactor of `e` that its last reference is going (zeroReferencesIs). The same
// pass, except that it never raises: it runs inside a release, so an exception from an
// onNotificationException is dropped and the pass goes on with the next reactor.
void zeroReferencesPass(Qoz::Entity const& e);

}  // namespace dcbstate::internal
