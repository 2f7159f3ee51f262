#include "qoz/generic_if.h"

#include "qoz/exception.h"
#include "qoz/text.h"

namespace Qoz {

void GenericIf::hasNotificationActiveIs(bool active) {
  if (notificationActive() == active) return;
  PtrInterface::NotifieeConst::hasNotificationActiveIs(active);
  if (!active) {
    qoz_bitSetIs(registered_ ? (qoz_bitSet() | wasRegistered) : (qoz_bitSet() & ~wasRegistered));
    isRegisteredNotifieeIs(false);
  } else if (qoz_bitSet() & wasRegistered) {
    isRegisteredNotifieeIs(true);
  }
}

void GenericIf::qozDoZombieReactors(bool zombie) {
  if (qozMarkedForDeletion() != zombie) qozMarkedForDeletionIs(zombie);
}

AttributeId GenericIf::attributeId(String8 const& name) const {
  if (Ptr<QozAttr> attr = type()->attr(Name(name))) return attr->id();
  throwUnknownAttrException(name);
}

Ptr<GenericIf> GenericIf::attributeOp(AttributeOp const&, Ptr<GenericIf const> const&,
                                      Ptr<GenericIf> const&) {
  throwUnknownAttrException(type()->name());
}

void GenericIf::throwTypeException(String8 const& what) {
  throw TypeException(format("bad or missing %s", what.data()));
}

void GenericIf::throwConstException(String8 const& text) { throw TypeException(text); }

void GenericIf::throwBadIndexAttrException(String8 const& name) {
  throw RangeException(format("%s takes no index", name.data()));
}

void GenericIf::throwOpNotSupportedException(String8 const& name, uint32_t op, bool) {
  throw TypeException(format("operation %u not supported by %s", op, name.data()));
}

void GenericIf::throwUnknownArgException(String8 const& name) {
  throw RangeException(format("too many arguments for %s", name.data()));
}

void GenericIf::throwUnknownAttrException(String8 const& name) {
  throw UnknownAttrException(format("unknown attribute: %s", name.data()));
}

QozType const* GenericIf::List::_fwkType() {
  static QozType const* type = newPermanentType<QozType>("List", nullptr, nullptr);
  return type;
}

Ptr<GenericIf::List_> GenericIf::List_::List_Is(std::vector<Ptr<GenericIf const>> items,
                                                bool constFlag) {
  return Ptr<List_>(new List_(List{std::move(items)}, constFlag));
}

void const* GenericIf::List_::voidPtrIs(Ptr<QozType const> const& t) const {
  if (t.ptr() != List::_fwkType()) throwTypeException("Qoz::GenericIf::List_");
  return &list_;
}

String8 GenericIf::List_::strRep() const {
  std::string text = "[";
  for (auto const& item : list_.items) {
    if (text.size() > 1) text += ", ";
    text += item ? item->strRep().view() : "None";
  }
  return String8(text + "]");
}

}  // namespace Qoz
