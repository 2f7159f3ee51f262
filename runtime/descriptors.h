// Descriptor accessors and the descriptors of entity types.
#pragma once

#include "qoz/type.h"
#include "runtime/entity_reflection.h"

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

// The descriptor of entity type T, whose base is the framework's entity type. Its wrapper
// forms make a T::GenericIf_ (runtime/entity_reflection.h).
template <class T>
class EntityType : public Qoz::QozType {
 public:
  EntityType() : QozType(T::qozShortName, nullptr, Qoz::Entity::_fwkType()) {}

  // A new wrapper of `object` as a T, of no entity when it is null or another type.
  Qoz::Ptr<Qoz::GenericIf> genericIf_(Qoz::PtrInterface* object, bool constFlag) const override {
    return entityWrapperOf<T>(object, constFlag);
  }
  // A new T from a list of its constructor arguments; its wrapper is never const. A type
  // without a factory has no list constructor: the framework refuses the list.
  Qoz::Ptr<Qoz::GenericIf> genericIf(Qoz::GenericIf const* args, bool constFlag) const override {
    if constexpr (requires { &T::GenericIf_::genericIfListConstructor; }) {
      return T::GenericIf_::genericIfListConstructor(Qoz::Ptr<Qoz::GenericIf const>(args));
    } else {
      return QozType::genericIf(args, constFlag);
    }
  }
  // A text would name an existing entity, and there is no directory to find one in: every
  // text is refused with Qoz::TypeException "cannot convert '<text>' to <T>".
  Qoz::Ptr<Qoz::GenericIf> genericIf(Qoz::String8 const& text, bool) const override {
    entityFromText(T::qozShortName, text);
  }
  using QozType::genericIf;

  // Reads the constructor arguments of a creation record, in declaration order.
  Qoz::Ptr<Qoz::Entity> newEntity(Qoz::Ptr<Qoz::NboAttrLog::In> const& in,
                                  Qoz::PtrInterface::NotifieeConst::BitSet, unsigned,
                                  Qoz::PtrInterface*) const override {
    return T::qozNewFromInput(in.ptr());
  }
  using QozType::newEntity;
};

}  // namespace dcbstate::internal
