// Entities and their reactors.
//
// An entity is a named, counted object with a parent, two change counts and a list of
// reactors. A reactor (Entity::NotifieeConst) attaches to one entity, its notifier; while
// it is registered it is linked into the notifier's list, which notification passes walk.
//
// List order: reactors that work for an attribute-log state adapter are linked at the
// head, every other reactor at the tail. A strong reactor holds one counted reference to
// its notifier, a weak one none.
//
// A weak reactor must never be left pointing at a dead entity. An entity therefore knows
// every weak reactor attached to it: the registered ones through its reactor list, the
// unregistered ones parked after the list's members (qoz/list_raw.h), through the reactor's
// (then idle) list link. When the entity dies it clears the notifier of every one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "qoz/entity_pool.h"
#include "qoz/exception.h"
#include "qoz/list_raw.h"
#include "qoz/nbo.h"
#include "qoz/ptr.h"
#include "qoz/string.h"
#include "qoz/types.h"

namespace Qoz {

class QozType;

class PtrInterface::NotifieeConst : public PtrInterface {
 public:
  using BitSet = uint32_t;
  static constexpr BitSet outputEnabled = 0x4000000;

  NotifieeConst() noexcept { flagIs(kNotificationActiveBit, true); }

  bool notificationActive() const noexcept { return qozReferenceWord() & kNotificationActiveBit; }
  virtual void hasNotificationActiveIs(bool active) { flagIs(kNotificationActiveBit, active); }
  BitSet qoz_bitSet() const noexcept { return bitSet_; }
  void qoz_bitSetIs(BitSet bits) noexcept { bitSet_ = bits; }

  // The object this reactor works for; a state adapter's reactor answers with the adapter.
  virtual PtrInterface* qozReactor() noexcept { return this; }
  virtual void onNotificationException() {}
  // A callback of this reactor threw during a notification pass for the attribute `id`.
  virtual void onNotificationException(AttributeId) {}
  virtual void onZeroReferences() {}

 private:
  BitSet bitSet_ = outputEnabled;
};

class Entity : public PtrInterface {
 public:
  class NotifieeConst;
  class QozNboAttrLogSa;

  static constexpr uint32_t kFwkReserved = 0x88;

  explicit Entity(Name name) noexcept : name_(std::move(name)) {}
  ~Entity() override { qozReactorsDrop(); }
  QozKind qozKind() const noexcept final { return QozKind::entity; }
  // `p` as the entity it is, or null.
  static Entity const* qozEntityOf(PtrInterface const* p) noexcept {
    return p && p->qozKind() == QozKind::entity ? static_cast<Entity const*>(p) : nullptr;
  }
  Entity(Entity const&) = delete;
  Entity& operator=(Entity const&) = delete;

  // Entities take their memory from qoz/entity_pool.h: no allocator header per entity.
  static void* operator new(std::size_t size) { return internal::entityBlockNew(size); }
  static void operator delete(void* block, std::size_t size) noexcept {
    internal::entityBlockDelete(block, size);
  }
  static void* operator new(std::size_t size, std::align_val_t align) {
    return ::operator new(size, align);
  }
  static void operator delete(void* block, std::size_t, std::align_val_t align) noexcept {
    ::operator delete(block, align);
  }

  Name const& name() const noexcept { return name_; }
  // The names from the root down to this entity, '/'-separated ("replica/pfc/Ethernet1").
  String8 fullName() const;
  Entity const* parent() const noexcept { return parent_; }
  Entity* parent() noexcept { return parent_; }
  void parentIs(Entity* parent) noexcept { parent_ = parent; }
  AttributeId parentAttrId() const noexcept { return parentAttrId_; }
  void parentAttrIdIs(AttributeId id) noexcept { parentAttrId_ = id; }

  // The name of a framework attribute id; a type answers for its own ids first.
  virtual String8 attributeString(AttributeId id) const;
  virtual bool qozHasAttrLogInterface() const { return false; }
  // The attribute-log state adapters of this entity, one per output (qoz/stream_adapter.h;
  // generated entity types override these). Without an interface: no adapter, and
  // qozNboAttrLogSaIs raises Qoz::TypeException.
  virtual ValidPtr<QozNboAttrLogSa> qozNboAttrLogSaIs(PtrInterface::NotifieeConst::BitSet bits,
                                                      unsigned n, Ptr<NboAttrLog::Out> const& out,
                                                      PtrInterface* channel);
  virtual Ptr<QozNboAttrLogSa> qozNboAttrLogSa(Ptr<NboAttrLog::Out const> const& out);
  virtual Ptr<QozNboAttrLogSa> qozNboAttrLogSa(Ptr<NboAttrLog::Out const> const& out) const;
  virtual Ptr<QozNboAttrLogSa> qozNboAttrLogSaDel(Ptr<NboAttrLog::Out const> const& out);
  virtual Ptr<QozNboAttrLogSa> qozNboAttrLogSaForMsgChannel(
      Ptr<QozNboAttrLogSa> const& given) const;
  // The descriptor of the framework's entity type, and of this entity's own type.
  static QozType const* _fwkType();
  virtual QozType const* fwkType() const { return _fwkType(); }

  uint32_t qozWriteCount() const noexcept { return writeCount_; }
  uint32_t qozReadCount() const noexcept { return readCount_; }
  uint32_t qozFwkReserved() const noexcept { return kFwkReserved; }  // the same for every entity
  ListRaw<NotifieeConst> const& qozReactors() const noexcept { return reactors_; }

  // For generated classes and the runtime only.
  void qozWriteCountInc_() noexcept { ++writeCount_; }
  void qozReadCountInc_() const noexcept { ++readCount_; }
  // Forgets every reactor without calling any; each one's notifier is cleared.
  void qozReactorsDrop() noexcept;

 private:
  friend class NotifieeConst;

  // In this order the 32-bit members fill the holes: after the reference word, in the
  // name's last four bytes and in the reactor list's (the [[no_unique_address]] members
  // lend their tails), so that the entity has no padding and ends on 8 bytes: 64 in all on
  // a 64-bit target. The weak reactors attached but not registered are parked in the list.
  uint32_t writeCount_ = 0;
  [[no_unique_address]] Name name_;
  mutable uint32_t readCount_ = 0;
  [[no_unique_address]] ListRaw<NotifieeConst> reactors_;
  AttributeId parentAttrId_ = 0;
  Entity* parent_ = nullptr;
};

class Entity::NotifieeConst : public PtrInterface::NotifieeConst {
 public:
  NotifieeConst() noexcept = default;
  ~NotifieeConst() override;
  NotifieeConst(NotifieeConst const&) = delete;
  NotifieeConst& operator=(NotifieeConst const&) = delete;

  // Attaches to `notifier` (detaches for null); a generated reactor class refuses an entity
  // of another type by attaching to none.
  virtual void notifierIs(Ptr<PtrInterface const> const& notifier);
  // The notifier's name, or the empty name without one.
  virtual Name name() const;

  Entity* qozNotifier() const noexcept { return notifier_; }
  bool isWeakReference() const noexcept { return weak_; }
  void isWeakReferenceIs(bool weak) noexcept { attach(notifier_, registered_, weak); }
  bool isRegisteredNotifiee() const noexcept { return registered_; }
  virtual void isRegisteredNotifieeIs(bool registered) const noexcept {
    const_cast<NotifieeConst*>(this)->attach(notifier_, registered, weak_);
  }

  virtual void onParent() {}
  virtual void onVersion() {}

  // The next reactor of the notifier's list, or null at the last one; off the list its
  // answer means nothing.
  NotifieeConst* qozListNext() const noexcept {
    return isListMember(qozLink_) ? qozLink_ : nullptr;
  }
  // The list's raw link, which may hold a parked chain's tag; for ListRaw and Entity only.
  NotifieeConst* qozLink_ = nullptr;

 protected:
  // Moves to a new (notifier, registered, weak) state, keeping the list membership, the
  // parked idle weak reactors and the counted reference true to it.
  void attach(Entity* notifier, bool registered, bool weak) noexcept;
  // attach(&notifier, true, true) for a reactor attached to nothing, that works for a
  // state adapter: first in the list, where link() would put it, without asking.
  inline void attachFirstWeak(Entity& notifier) noexcept;
  // attach(&notifier, false, weak) for a reactor attached to nothing: parked when weak,
  // holding its notifier when strong.
  inline void attachIdle(Entity& notifier, bool weak) noexcept;

 private:
  friend class Entity;
  void link() noexcept;
  void unlink() noexcept;

  Entity* notifier_ = nullptr;

 public:
  // The list's count while this reactor is its head; for ListRaw only.
  uint32_t qozListCount_ = 0;

 private:
  // Last, so that a derived class's small members take the two bytes after them.
  bool weak_ = false;
  bool registered_ = false;
};

inline void Entity::NotifieeConst::attachFirstWeak(Entity& notifier) noexcept {
  notifier_ = &notifier;
  registered_ = true;
  weak_ = true;
  notifier.reactors_.pushFront(this);
}

inline void Entity::NotifieeConst::attachIdle(Entity& notifier, bool weak) noexcept {
  if (!weak) notifier.newRef();
  notifier_ = &notifier;
  registered_ = false;
  weak_ = weak;
  if (weak) notifier.reactors_.parkedPush(this);
}

// Entity::QozNboAttrLogSa, the state adapter of an entity on one attribute-log output, is
// in qoz/stream_adapter.h. Reactors working for one are linked at the head of their
// entity's list.

}  // namespace Qoz
