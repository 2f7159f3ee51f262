#include "qoz/entity.h"

#include "qoz/stream_adapter.h"

namespace Qoz {

// Every byte of the base is every entity's: see the order of its members.
static_assert(sizeof(Entity) == 64);

String8 Entity::attributeString(AttributeId id) const {
  switch (id) {
    case fwkKeyAttrId:
      return "fwkKey";
    case qozHasAttrLogInterfaceAttrId:
      return "qozHasAttrLogInterface";
    default:
      return String8();
  }
}

String8 Entity::fullName() const {
  std::string path = name_.str();
  for (Entity const* p = parent_; p; p = p->parent_) path = p->name_.str() + "/" + path;
  return String8(path);
}

void Entity::qozReactorsDrop() noexcept {
  auto const forget = [](NotifieeConst* r) { r->notifier_ = nullptr; };
  reactors_.drop(forget);
  reactors_.parkedDrop(forget);
}

Entity::NotifieeConst::~NotifieeConst() {
  // Unlinked whatever the marked-for-deletion bit says: a dead reactor left in a list
  // would be called by the next pass. What attach(nullptr, registered_, weak_) does.
  Entity* const old = notifier_;
  if (!old) return;
  unlink();
  notifier_ = nullptr;
  if (!weak_) old->deleteRef();  // last: it may free the notifier
}

void Entity::NotifieeConst::notifierIs(Ptr<PtrInterface const> const& notifier) {
  auto* entity = const_cast<Entity*>(Entity::qozEntityOf(notifier.ptr()));
  attach(entity, registered_, weak_);
}

Name Entity::NotifieeConst::name() const { return notifier_ ? notifier_->name() : Name(); }

void Entity::NotifieeConst::link() noexcept {
  if (registered_) {
    if (PtrInterface const* r = qozReactor(); r && r->qozKind() == QozKind::stateAdapter) {
      notifier_->reactors_.pushFront(this);
    } else {
      notifier_->reactors_.pushBack(this);
    }
  } else if (weak_) {
    notifier_->reactors_.parkedPush(this);
  }
}

void Entity::NotifieeConst::unlink() noexcept {
  if (registered_) {
    notifier_->reactors_.remove(this);
  } else if (weak_) {
    notifier_->reactors_.parkedRemove(this);
  }
}

void Entity::NotifieeConst::attach(Entity* notifier, bool registered, bool weak) noexcept {
  if (notifier == notifier_ && registered == registered_ && weak == weak_) return;
  // Turning weak or strong in place keeps a registered reactor where it is in the list.
  bool relink = notifier != notifier_ || registered != registered_ || !registered;
  Entity* old = notifier_;
  bool oldHeld = old && !weak_;
  if (relink && old) unlink();
  if (notifier && !weak) notifier->newRef();
  notifier_ = notifier;
  registered_ = registered;
  weak_ = weak;
  if (relink && notifier) link();
  // Last, because it may free the old notifier, which no longer needs this reactor.
  if (oldHeld) old->deleteRef();
}

}  // namespace Qoz
