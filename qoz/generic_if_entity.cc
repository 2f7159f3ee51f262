/*
 * Answers the framework's own attributes for a wrapped entity, gives iterators that pass their
 * work on to their wrapper, and holds change callbacks back until a replay. An iterator owns its
 * state object and asks the wrapper to clone and free it. A deferred change goes from
 * qozOnAttribute through merged and enqueue into one process-wide queue; replayPending takes the
 * wrapper out again and calls handleNotification, which ends in onAttribute. A wrapper whose
 * pending id is 0 when its turn comes is skipped.
 */
#include "qoz/generic_if_entity.h"

#include <deque>

#include "qoz/exception.h"
#include "qoz/text.h"

namespace Qoz {

// ---- AttributeIteratorConst ------------------------------------------------------------

GenericIf::AttributeIteratorConst::AttributeIteratorConst(Ptr<GenericIfEntity const> owner,
                                                          AttributeId id, State* state) noexcept
    : owner_(std::move(owner)), id_(id), state_(state) {}

// Each iterator deletes its own state, so a copy needs a separate one. The owner makes it through
// a virtual call; without an owner the state clones itself, and with neither the copy's state
// stays null.
GenericIf::AttributeIteratorConst::AttributeIteratorConst(AttributeIteratorConst const& o)
    : owner_(o.owner_), id_(o.id_) {
  if (owner_) {
    state_ = owner_->attributeIterator_iterClone(o);
  } else if (o.state_) {
    state_ = o.state_->clone();
  }
}

GenericIf::AttributeIteratorConst::AttributeIteratorConst(AttributeIteratorConst&& o) noexcept
    : owner_(std::move(o.owner_)), id_(o.id_), state_(std::exchange(o.state_, nullptr)) {}

GenericIf::AttributeIteratorConst& GenericIf::AttributeIteratorConst::operator=(
    AttributeIteratorConst o) noexcept {
  // The parameter is already a finished copy, so a clone that throws leaves this iterator
  // unchanged and self-assignment works. The old owner and state leave with `o` and are released
  // by its destructor.
  std::swap(owner_, o.owner_);
  std::swap(id_, o.id_);
  std::swap(state_, o.state_);
  return *this;
}

// The owner's reference is dropped only after this body, so the state is freed while the wrapper
// is still held.
GenericIf::AttributeIteratorConst::~AttributeIteratorConst() {
  if (owner_) {
    owner_->attributeIterator_iterDel(*this);
  }
  delete state_;  // null once the owner freed it
}

void GenericIf::AttributeIteratorConst::stateIs(State* state) noexcept {
  // Without this test, setting the current state again would free it and keep a dangling pointer.
  if (state == state_) return;
  delete state_;
  state_ = state;
}

bool GenericIf::AttributeIteratorConst::nonNull() const {
  return owner_ && owner_->attributeIterator_nonNull(*this);
}

Ptr<GenericIf> GenericIf::AttributeIteratorConst::obj() const {
  if (!owner_) return nullptr;
  return const_cast<GenericIfEntity*>(owner_.ptr())->attributeIterator_iterObj(*this);
}

Ptr<GenericIf const> GenericIf::AttributeIteratorConst::key() const {
  return owner_ ? owner_->attributeIterator_iterKey(*this) : nullptr;
}

GenericIf::AttributeIteratorConst& GenericIf::AttributeIteratorConst::operator++() {
  if (owner_) owner_->attributeIterator_iterInc(*this);
  return *this;
}

// ---- GenericIfEntity -------------------------------------------------------------------

GenericIfEntity::GenericIfEntity(Ptr<Entity> const& entity, bool constFlag)
    : GenericIf(constFlag), entity_(entity) {}

GenericIfEntity::~GenericIfEntity() = default;

Entity& GenericIfEntity::entity() const {
  Entity const* e = obj();
  if (!e) throw TypeException(format("%s wrapper holds no entity", type()->name().data()));
  return *const_cast<Entity*>(e);
}

Ptr<GenericIf> GenericIfEntity::genericIfOf(Ptr<Entity> const& entity, bool constFlag) {
  if (!entity) return nullptr;
  return entity->fwkType()->genericIf_(entity.ptr(), constFlag);
}

AttributeId GenericIfEntity::attributeId(String8 const& name) const {
  if (name.view() == "fwkKey") return fwkKeyAttrId;
  if (name.view() == "qozHasAttrLogInterface") return qozHasAttrLogInterfaceAttrId;
  return GenericIf::attributeId(name);
}

Ptr<GenericIf> GenericIfEntity::attributeOp(AttributeOp const& op,
                                            Ptr<GenericIf const> const& index,
                                            Ptr<GenericIf> const& value) {
  // Comes before the id is looked at, so a write through a const wrapper gives the const error
  // even for an unknown id or a bad index.
  if (op.isWrite() && isConst()) throwConstException("attempting to modify a const instance");
  // Doubles as the test for a framework id: null sends the operation to the base class.
  char const* name = op.attribute == fwkKeyAttrId                   ? "fwkKey"
                     : op.attribute == qozHasAttrLogInterfaceAttrId ? "qozHasAttrLogInterface"
                                                                    : nullptr;
  if (!name) return GenericIf::attributeOp(op, index, value);
  if (index) throwBadIndexAttrException(name);
  if (op.op != AttributeOp::opGet) throwOpNotSupportedException(name, op.op, false);
  Entity const& e = entity();
  if (op.attribute == fwkKeyAttrId) {
    return GenericIfBuiltin<Name>::GenericIfBuiltinIs(e.name(), isConst());
  }
  return GenericIfBuiltin<bool>::GenericIfBuiltinIs(e.qozHasAttrLogInterface(), isConst());
}

String8 GenericIfEntity::strRep() const {
  Entity const* e = obj();
  // Tests for null itself instead of calling entity(), so that printing an empty wrapper does not
  // throw.
  if (!e) return "None";
  return format("%s(%s)", type()->name().data(), valueToStrep(e->name()).data());
}

GenericIf::AttributeIteratorConst GenericIfEntity::attributeIteratorConst(AttributeId id) const {
  return AttributeIteratorConst(Ptr<GenericIfEntity const>(this), id, nullptr);
}

GenericIf::AttributeIteratorConst GenericIfEntity::attributeIteratorKeyConst(
    AttributeId id, Ptr<GenericIf const> const&) const {
  return AttributeIteratorConst(Ptr<GenericIfEntity const>(this), id, nullptr);
}

Ptr<GenericIf> GenericIfEntity::attributeIterator_iterObj(AttributeIteratorConst const&) {
  return nullptr;
}

Ptr<GenericIf const> GenericIfEntity::attributeIterator_iterKey(
    AttributeIteratorConst const&) const {
  return nullptr;
}

void GenericIfEntity::attributeIterator_iterInc(AttributeIteratorConst&) const {}

GenericIf::AttributeIteratorConst::State* GenericIfEntity::attributeIterator_iterClone(
    AttributeIteratorConst const& it) const {
  return it.state() ? it.state()->clone() : nullptr;
}

bool GenericIfEntity::attributeIterator_nonNull(AttributeIteratorConst const&) const {
  return false;
}

void GenericIfEntity::attributeIterator_iterDel(AttributeIteratorConst& it) const {
  it.stateIs(nullptr);
}

void GenericIfEntity::onAttribute(AttributeId id, Ptr<GenericIf const> const&) { onAttribute(id); }

bool GenericIfEntity::qozOnAttribute(AttributeId id, uint8_t* pendingCount) {
  if (!NotificationDeferral::defer()) return false;
  // The bound keeps the 8-bit count from wrapping from 255 to 0, which would read as no pending
  // change.
  if (pendingCount && *pendingCount < maxPendingCount) ++*pendingCount;
  pendingId_ = NotificationDeferral::merged(pendingId_, id);
  NotificationDeferral::enqueue(*this);
  return true;
}

void GenericIfEntity::handleNotification(ActivityConfig*) {
  // Cleared before the callback runs, so a callback that throws is not replayed again, and a
  // replay it asks for itself merges with 0 rather than with the old id.
  AttributeId id = std::exchange(pendingId_, 0);
  if (id <= 0) return;
  actsm();
  onAttribute(id);
}

namespace {

struct DeferralState {
  bool on = false;
  bool replaying = false;
  std::deque<Ptr<GenericIfEntity>> queue;
};

DeferralState& deferral() {
  static DeferralState state;
  return state;
}

ActivityToken nextToken = 0;

}  // namespace

ActivityToken GenericIfEntity::actsm() noexcept { return ++nextToken; }

// ---- NotificationDeferral --------------------------------------------------------------

void NotificationDeferral::deferIs(bool on) noexcept { deferral().on = on; }

bool NotificationDeferral::defer() noexcept {
  DeferralState const& s = deferral();
  return s.on && !s.replaying;
}

std::size_t NotificationDeferral::pending() noexcept { return deferral().queue.size(); }

// From nothing pending, 7 gives 7, a second 7 keeps 7, and a 9 after it gives -1. Once either side
// is -2 the result is -2, so a keyless request outlasts later changes.
AttributeId NotificationDeferral::merged(AttributeId pending, AttributeId id) noexcept {
  if (pending == 0 || pending == id) return id;
  if (pending == GenericIfEntity::replayAllKeyless || id == GenericIfEntity::replayAllKeyless) {
    return GenericIfEntity::replayAllKeyless;
  }
  return GenericIfEntity::replayAll;
}

void NotificationDeferral::enqueue(GenericIfEntity& w) {
  if (w.queued_) return;
  deferral().queue.emplace_back(&w);
  // Set only after the insertion, so that a failed allocation does not leave the wrapper marked as
  // queued while absent from the queue.
  w.queued_ = true;
}

// Queues whether or not deferral is on; the request waits for the next replayPending.
void NotificationDeferral::replayIs(GenericIfEntity& w, AttributeId id) {
  w.pendingId_ = merged(w.pendingId_, id);
  enqueue(w);
}

void NotificationDeferral::replayPending(ActivityConfig* config) {
  DeferralState& s = deferral();
  // The former value is kept for nested calls: an inner replay puts back true, so deferral stays
  // suspended for the outer one.
  bool wasReplaying = std::exchange(s.replaying, true);
  struct Restore {
    DeferralState& s;
    bool was;
    ~Restore() { s.replaying = was; }
  } restore{s, wasReplaying};
  while (!s.queue.empty()) {
    // This local reference keeps the wrapper alive through its callback once the queue's entry is
    // gone.
    Ptr<GenericIfEntity> w = std::move(s.queue.front());
    s.queue.pop_front();
    // Cleared before the callback, so that a replayIs made inside it can queue the wrapper again;
    // it goes to the back and this same loop reaches it.
    w->queued_ = false;
    // Read ahead of the call, because handleNotification clears the pending id and the handler
    // below still needs it.
    AttributeId id = w->qozPendingAttributeId();
    if (id == 0) continue;
    try {
      w->handleNotification(config);
    } catch (...) {
      w->onNotificationException(id);
    }
  }
}

}  // namespace Qoz
