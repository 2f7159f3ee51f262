// Reflection wrappers of entities, their attribute iterators and deferred notification.
//
// An entity wrapper (a GenericIfEntity) stands for exactly one entity, which it holds
// counted; `obj()` answers it. A wrapper of a schema type is made by the type's descriptor
// (genericIf_) and answers attributeOp for the type's own attribute ids; this class answers
// for the framework's ids and refuses the rest:
//   0   fwkKey                  opGet: the entity's name (Qoz::Name)
//   154 qozHasAttrLogInterface  opGet: bool
//   any other id                UnknownAttrException (GenericIf::attributeOp)
// Every other operation on them raises op-not-supported, an index raises bad-index, and a
// write through a const wrapper raises the const error first. An operation that needs the
// entity on a wrapper of no entity raises Qoz::TypeException "<Type> wrapper holds no entity".
//
// A wrapper is a reactor that is never itself registered on its entity: a reactor of the
// entity's own reactor class (its adapter, made by the schema type's wrapper) is, and
// forwards each change to the wrapper's `on<Attr>()` members, which end in the virtual
// onAttribute(id) or onAttribute(id, key) that a user of the wrapper overrides.
//
// Deferred notification. While NotificationDeferral is on, a wrapper's callback asks
// qozOnAttribute first; the framework then records the attribute as the wrapper's pending
// attribute id, counts it in the collection's pending count (saturating at 255) and queues
// the wrapper. NotificationDeferral::replayPending() later runs handleNotification on each
// queued wrapper, which replays the pending attribute: a collection with one pending change
// as a keyed callback with the last key, with more as one keyless callback. The pending id
// holds one attribute: a second, different attribute deferred before the replay turns it
// into replayAll (-1), which replays every attribute of the type; replayAllKeyless (-2)
// replays every collection keyless. Id 0 means nothing is pending.
//
// Activities. Callbacks run synchronously in the thread that delivers them, so an activity
// is only a marker here: actsm() notes that a callback of the wrapper starts and returns a
// token, and a whole replay calls redispatch(token) between attributes. A framework that
// moves callbacks between activities would resume a replay there; this one goes on at once.
//
// Threads: no locks. Deferral, replay and every wrapper operation belong to one thread at
// a time; counted pointers are atomic only while enableThreadSafePointers is on.
#pragma once

#include <cstdint>
#include <memory>

#include "qoz/builtin.h"
#include "qoz/generic_if.h"

namespace Qoz {

class GenericIfEntity;

// The configuration a deferred replay runs under; opaque to the framework, passed through.
class ActivityConfig;
// Marks the start of one callback (see actsm).
using ActivityToken = uint64_t;

// An iterator over one collection attribute of an entity wrapper: the wrapper (counted, so
// that the wrapper, its entity and the collection outlive the iterator), the attribute id
// and the position, a state object that the wrapper makes and reads. Every operation is the
// wrapper's attributeIterator_* for it. Iteration reads the collection directly: it counts
// no read of the entity.
class GenericIf::AttributeIteratorConst {
 public:
  // The position. The wrapper makes it and is the only one to look inside.
  class State {
   public:
    virtual ~State() = default;
    virtual State* clone() const = 0;
  };

  AttributeIteratorConst() noexcept = default;
  AttributeIteratorConst(Ptr<GenericIfEntity const> owner, AttributeId id, State* state) noexcept;
  AttributeIteratorConst(AttributeIteratorConst const& o);
  AttributeIteratorConst(AttributeIteratorConst&& o) noexcept;
  AttributeIteratorConst& operator=(AttributeIteratorConst o) noexcept;
  ~AttributeIteratorConst();

  GenericIfEntity const* owner() const noexcept { return owner_.ptr(); }
  AttributeId attribute() const noexcept { return id_; }
  State* state() const noexcept { return state_; }
  // Replaces the state, freeing the old one; for the owner's operations.
  void stateIs(State* state) noexcept;

  // Stands on a member.
  bool nonNull() const;
  explicit operator bool() const { return nonNull(); }
  // The member (a wrapper made with the owner's const flag) and its key (always const);
  // null when the iterator stands on no member.
  Ptr<GenericIf> obj() const;
  Ptr<GenericIf const> key() const;
  // Steps to the next member; nothing when it stands on none.
  AttributeIteratorConst& operator++();

 private:
  Ptr<GenericIfEntity const> owner_;
  AttributeId id_ = 0;
  State* state_ = nullptr;
};

class GenericIfEntity : public GenericIf {
 public:
  // Replay requests a pending attribute id may hold besides an attribute.
  static constexpr AttributeId replayAll = -1;
  static constexpr AttributeId replayAllKeyless = -2;
  // The most a collection's pending count holds; it stays there however many more come.
  static constexpr uint8_t maxPendingCount = 255;

  GenericIfEntity(Ptr<Entity> const& entity, bool constFlag);
  ~GenericIfEntity() override;

  // The entity; null for a wrapper of no entity. Schema wrappers answer with their type.
  virtual Entity const* obj() const { return entity_.ptr(); }
  virtual Entity* obj() { return entity_.ptr(); }
  // The entity, or Qoz::TypeException "<Type> wrapper holds no entity".
  Entity& entity() const;
  // Makes `entity` the wrapper's entity (counted).
  virtual void notifierIs(Ptr<Entity> const& entity) { entity_ = entity; }

  // The wrapper of `entity` made by its own type's descriptor, or null for null.
  static Ptr<GenericIf> genericIfOf(Ptr<Entity> const& entity, bool constFlag);

  AttributeId attributeId(String8 const& name) const override;
  Ptr<GenericIf> attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& index,
                             Ptr<GenericIf> const& value) override;
  // "<Type>('<name>')", or "None" for a wrapper of no entity.
  String8 strRep() const override;

  // Iterators. The framework's own give an iterator standing on no member, which every
  // other operation below treats as empty; schema wrappers answer for their collections.
  virtual AttributeIteratorConst attributeIteratorConst(AttributeId id) const;
  virtual AttributeIteratorConst attributeIteratorKeyConst(AttributeId id,
                                                           Ptr<GenericIf const> const& key) const;
  virtual Ptr<GenericIf> attributeIterator_iterObj(AttributeIteratorConst const& it);
  Ptr<GenericIf const> attributeIterator_iterObj(AttributeIteratorConst const& it) const {
    return const_cast<GenericIfEntity*>(this)->attributeIterator_iterObj(it);
  }
  virtual Ptr<GenericIf const> attributeIterator_iterKey(AttributeIteratorConst const& it) const;
  virtual void attributeIterator_iterInc(AttributeIteratorConst& it) const;
  virtual AttributeIteratorConst::State* attributeIterator_iterClone(
      AttributeIteratorConst const& it) const;
  virtual bool attributeIterator_nonNull(AttributeIteratorConst const& it) const;
  // Frees the state (and with it the member it held); removes nothing.
  virtual void attributeIterator_iterDel(AttributeIteratorConst& it) const;

  // What a user of the wrapper overrides: a change of attribute `id`, and a change of the
  // member of collection `id` under `key` (by default the keyless callback).
  virtual void onAttribute(AttributeId) {}
  virtual void onAttribute(AttributeId id, Ptr<GenericIf const> const& key);

  // Deferred notification (see the top of this file).
  AttributeId qozPendingAttributeId() const noexcept { return pendingId_; }
  void qozPendingAttributeIdIs(AttributeId id) noexcept { pendingId_ = id; }
  // True when the framework defers this notification of `id`: then it has counted it in
  // *pendingCount (when given, saturating), merged `id` into the pending id and queued the
  // wrapper. False when it is to be delivered now.
  bool qozOnAttribute(AttributeId id, uint8_t* pendingCount);
  // Replays the pending notification. The framework's takes the pending id and clears it;
  // an attribute id (> 0) reaches onAttribute(id), anything else nothing.
  virtual void handleNotification(ActivityConfig* config);
  ActivityToken actsm() noexcept;
  virtual void redispatch(ActivityToken) {}

 private:
  friend class NotificationDeferral;

  Ptr<Entity> entity_;
  AttributeId pendingId_ = 0;
  bool queued_ = false;
};

// The process-wide switch of deferred notification and its queue of wrappers. The queue
// holds each wrapper counted until its replay.
class NotificationDeferral {
 public:
  // While on, wrapper callbacks are deferred until replayPending.
  static void deferIs(bool on) noexcept;
  static bool defer() noexcept;
  // Runs handleNotification(config) on every queued wrapper whose pending id is still set,
  // in the order in which each was first queued, until the queue is empty. Deferral is
  // suspended meanwhile, so what a replayed callback changes is delivered at once. A
  // callback that throws is reported to that wrapper's onNotificationException(id) and the
  // replay goes on.
  static void replayPending(ActivityConfig* config = nullptr);
  // Wrappers waiting for a replay.
  static std::size_t pending() noexcept;
  // Asks for a replay of `id` (an attribute, replayAll or replayAllKeyless) on `w`,
  // merged into what is pending like a deferred change.
  static void replayIs(GenericIfEntity& w, AttributeId id);
  // The pending id that `pending` and a new `id` make together.
  static AttributeId merged(AttributeId pending, AttributeId id) noexcept;

 private:
  friend class GenericIfEntity;
  static void enqueue(GenericIfEntity& w);
};

}  // namespace Qoz
