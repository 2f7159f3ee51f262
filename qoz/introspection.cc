/*
 * Keeps the process-wide reactor and the optional observer, and gives the default reactor its
 * scope bookkeeping. Types push onto a stack that scope exits pop, so exits must mirror
 * announcements. The observer is held by raw pointer and must stay alive while installed.
 */
#include "qoz/introspection.h"

namespace Qoz {
namespace {

Ptr<IntrospectionReactor>& installed() {
  // Built on first use, so registration during static initialization finds it, and never deleted,
  // so static destructors can still reach it.
  static auto* reactor = new Ptr<IntrospectionReactor>(new IntrospectionReactor);
  return *reactor;
}

IntrospectionObserver* observer = nullptr;

}  // namespace

Ptr<IntrospectionReactor> IntrospectionReactor::global() {
  if (observer) observer->onGlobal();
  return installed();
}

void forcePointerAccessH(void const* address) noexcept {
  if (observer) observer->onPointerAccess(address);
}

void introspectionObserverIs(IntrospectionObserver* o) noexcept { observer = o; }

IntrospectionObserver* introspectionObserver() noexcept { return observer; }

void IntrospectionReactor::globalIs(Ptr<IntrospectionReactor> const& reactor) {
  // Null installs a fresh reactor, active and with no open scopes.
  installed() = reactor ? reactor : Ptr<IntrospectionReactor>(new IntrospectionReactor);
}

void IntrospectionReactor::handleNameSpace(Name const& name) {
  nameSpace_ = name;
  scopes_.clear();
}

void IntrospectionReactor::handleType(Ptr<QozType> const& type, Ptr<QozType const> const&) {
  scopes_.push_back(type);
}

void IntrospectionReactor::handleScopeExit() {
  // With no type open, the exit closes the namespace: after one handleType, the first exit pops
  // the type and the second clears the name.
  if (scopes_.empty()) {
    nameSpace_ = Name();
  } else {
    scopes_.pop_back();
  }
}

Ptr<QozAttr> IntrospectionReactor::defNoninstantiatingAttr(
    Ptr<QozType> const& owner, Name const& name, Ptr<QozType const> const& attrType,
    Ptr<QozType const> const& keyType, QozAttr::AttrFlags const& flags,
    QozAttr::QozAttrIntrospectionFlags introspection, AttributeId id) {
  Ptr<QozAttr> attr(
      new QozAttr(owner.ptr(), name, attrType.ptr(), keyType.ptr(), flags, introspection, id));
  owner->attributeQEnq(attr);
  return attr;
}

void IntrospectionReactor::handleAttr(Ptr<QozAttr> const&) {}

void IntrospectionReactor::handleAttrContextExit() {}

}  // namespace Qoz
