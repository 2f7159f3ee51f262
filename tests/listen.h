// A reactor registered with an entity, for tests of what the entity tells its reactors.
#pragma once

#include "qoz/entity.h"

namespace dcbstate::testing {

// A new reactor of type `R` on `e`, registered; a weak one does not keep `e` alive.
template <class R, class E>
Qoz::Ptr<R> listen(Qoz::Ptr<E> const& e, bool weak = false) {
  Qoz::Ptr<R> r(new R);
  r->notifierIs(e);
  r->isRegisteredNotifieeIs(true);
  if (weak) r->isWeakReferenceIs(true);
  return r;
}

}  // namespace dcbstate::testing
