// Descriptor accessors and the descriptors of entity types.
#pragma once

#include "qoz/type.h"

namespace dcbstate::internal {

// The body of every descriptor accessor. The first call runs the namespace's registration
// routine, which may make the descriptor itself (through a nested call of this accessor);
// when there is still none afterwards, a bare one is made and kept. A type with a base
// type enters itself in the base's list of derived types.
template <class D>
Qoz::QozType const* typeAccessor(Qoz::QozType*& slot, void (*registration)()) {
  if (slot) return slot;
  registration();
  if (slot) return slot;
  slot = Qoz::newPermanentType<D>();
  if (Qoz::QozType const* base = slot->base()) {
    const_cast<Qoz::QozType*>(base)->derivedTypeQEnq(Qoz::Ptr<Qoz::QozType const>(slot));
  }
  return slot;
}

// The descriptor of entity type T, whose base is the framework's entity type.
template <class T>
class EntityType : public Qoz::QozType {
 public:
  EntityType() : QozType(T::qozShortName, nullptr, Qoz::Entity::_fwkType()) {}

  // Reads the constructor arguments of a creation record, in declaration order.
  Qoz::Ptr<Qoz::Entity> newEntity(Qoz::Ptr<Qoz::NboAttrLog::In> const& in,
                                  Qoz::PtrInterface::NotifieeConst::BitSet, unsigned,
                                  Qoz::PtrInterface*) const override {
    return T::qozNewFromInput(in.ptr());
  }
  using QozType::newEntity;
};

}  // namespace dcbstate::internal
