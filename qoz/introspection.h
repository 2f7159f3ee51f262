// The introspection reactor: what schema registration tells the framework about types.
//
// A registration routine announces each type (handleType), its attributes
// (defNoninstantiatingAttr, or attrIs on the owner followed by handleAttr) and closes the
// type's scope (handleScopeExit). The framework's reactor keeps the scope stack and enters
// every attribute it defines in its owner's attribute table, so that reflection finds
// attributes by name and id.
//
// Registration runs only while the process-wide reactor is active. Tests switch it with
// activeIs(), and may install a reactor of their own with globalIs() to watch the calls.
// Since the library registers its types while it is being loaded, a test that watches
// that installs its reactor first and loads the library afterwards (dlopen).
#pragma once

#include <vector>

#include "qoz/type.h"

namespace Qoz {

class IntrospectionReactor : public PtrInterface {
 public:
  // The process's reactor; never null.
  static Ptr<IntrospectionReactor> global();
  // Installs `reactor` as the process's reactor (null restores the framework's own).
  static void globalIs(Ptr<IntrospectionReactor> const& reactor);

  bool active() const noexcept { return active_; }
  void activeIs(bool active) noexcept { active_ = active; }

  virtual void handleNameSpace(Name const& name);
  virtual void handleType(Ptr<QozType> const& type, Ptr<QozType const> const& base);
  virtual void handleScopeExit();
  virtual Ptr<QozAttr> defNoninstantiatingAttr(Ptr<QozType> const& owner, Name const& name,
                                               Ptr<QozType const> const& attrType,
                                               Ptr<QozType const> const& keyType,
                                               QozAttr::AttrFlags const& flags,
                                               QozAttr::QozAttrIntrospectionFlags introspection,
                                               AttributeId id);
  virtual void handleAttr(Ptr<QozAttr> const& attr);
  virtual void handleAttrContextExit();

  // The innermost open scope: a type, or null inside a namespace only.
  QozType const* currentScope() const noexcept {
    return scopes_.empty() ? nullptr : scopes_.back().ptr();
  }
  Name const& currentNameSpace() const noexcept { return nameSpace_; }

 private:
  bool active_ = true;
  Name nameSpace_;
  std::vector<Ptr<QozType const>> scopes_;
};

// Asks the framework to keep the member function whose member-function pointer lies at
// `address` (the registration passes Ptr<E>::operator* and operator-> of every entity
// type E). Nothing is done with it beyond telling the observer.
void forcePointerAccessH(void const* address) noexcept;

// Watches the registration calls that are not made on the reactor: lookups of the
// process's reactor, pointer-access hints and entries in the type tree. One per process,
// none by default; tests install one to trace a registration.
class IntrospectionObserver {
 public:
  virtual ~IntrospectionObserver() = default;
  virtual void onGlobal() {}
  virtual void onPointerAccess(void const* address) { (void)address; }
  virtual void onTypeNode(QozType const* type, Name const& qualifiedName) {
    (void)type;
    (void)qualifiedName;
  }
};
void introspectionObserverIs(IntrospectionObserver* observer) noexcept;
IntrospectionObserver* introspectionObserver() noexcept;

}  // namespace Qoz
