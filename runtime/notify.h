// The notification pass: how an entity tells its reactors of one change.
#pragma once

#include "qoz/entity.h"

namespace dcbstate::internal {

// Calls one generated callback on a reactor; `key` is the collection key or null.
using NotifyFn = void (*)(Qoz::Entity::NotifieeConst& reactor, void const* key);

// Calls `fn` on every reactor of `e`, in list order, as over a counted snapshot of the list
// (Qoz::InPlaceWalk, which takes the copy only once something could tell the difference):
// a reactor linked during the pass waits for the next change, one unlinked but still held
// elsewhere is still called, one that only the snapshot still holds is skipped. A callback
// that throws is reported to that reactor's onNotificationException(id) and the pass goes
// on; an exception from onNotificationException itself ends the pass.
void notifyPass(Qoz::Entity const& e, Qoz::AttributeId id, NotifyFn fn, void const* key = nullptr);

// The same pass with the callback known where it is called (a setter's), so that the walk
// calls it directly: one indirect call per reactor, its virtual one. Each callback has its
// own copy of the walks over one reactor and over a list the in-place walk takes; the
// rest goes to notifyPass.
template <NotifyFn Fn>
void notifyPassOf(Qoz::Entity const& e, Qoz::AttributeId id, void const* key = nullptr);

// Tells every reactor of `e` that its last reference is going (zeroReferencesIs). The same
// pass, except that it never raises: it runs inside a release, so an exception from an
// onNotificationException is dropped and the pass goes on with the next reactor.
void zeroReferencesPass(Qoz::Entity const& e);

// ---- The walks the passes share.
namespace pass {

using Reactor = Qoz::Entity::NotifieeConst;

// The callback: a given pointer, or one known at compile time (a setter's, never inside
// the release of a last reference).
struct Given {
  NotifyFn fn;
  bool lastReference;  // the pass runs inside the release of a last reference
  void operator()(Reactor& r, void const* key) const { fn(r, key); }
};
template <NotifyFn Fn>
struct Known {
  static constexpr bool lastReference = false;
  void operator()(Reactor& r, void const* key) const { Fn(r, key); }
};

// A list of one reactor: the counted copy is the reactor's own reference, held across its
// callback; it is skipped when that reference is the only one.
class OneReactorWalk {
 public:
  explicit OneReactorWalk(Reactor* r) noexcept : r_(r) { r->newRef(); }
  ~OneReactorWalk() { r_->deleteRef(); }
  OneReactorWalk(OneReactorWalk const&) = delete;
  OneReactorWalk& operator=(OneReactorWalk const&) = delete;
  // Whether the reactor is to be called: a reference besides the walk's holds it.
  bool heldElsewhere() const noexcept { return r_->references() != 1; }

 private:
  Reactor* r_;
};

// A reactor's callback raised (the exception is the current one) under the walk's guard,
// the innermost one: tells the reactor under the caller's guard. `lastReference`: the pass
// runs inside the release of the last reference, which cannot raise, so an exception from
// the handler has nowhere to go; it is dropped and the reactors after that one still hear
// of it.
void raised(Reactor& reactor, Qoz::AttributeId id, bool lastReference);

// One guard for the whole walk (the walk's own releases, when it ends, go outside it); a
// reactor's onNotificationException runs under the caller's, as it would outside the pass.
template <class Walk, class Call>
void over(Walk& walk, Qoz::AttributeId id, Call call, void const* key) {
  Qoz::Expect guard(Qoz::notificationExpectId);
  Reactor* reactor = nullptr;
  while ((reactor = walk.next(reactor))) {
    try {
      call(*reactor, key);
    } catch (...) {
      raised(*reactor, id, call.lastReference);
    }
  }
}

// Each walk apart, so that a pass saves only the registers its own walk needs.
// The one reactor's walk is over() unrolled: the reactor is called once or not at all.
template <class Call>
[[gnu::noinline]] void one(Reactor* reactor, Qoz::AttributeId id, Call call, void const* key) {
  OneReactorWalk walk(reactor);
  Qoz::Expect guard(Qoz::notificationExpectId);
  if (!walk.heldElsewhere()) [[unlikely]]
    return;
  try {
    call(*reactor, key);
  } catch (...) {
    raised(*reactor, id, call.lastReference);
  }
}
template <class Call>
[[gnu::noinline]] void inPlace(Qoz::ListRaw<Reactor> const& reactors, Qoz::AttributeId id,
                               Call call, void const* key) {
  Qoz::InPlaceWalk<Reactor> walk(reactors);
  over(walk, id, call, key);
}

// The lists notifyPassOf does not take inline.
template <NotifyFn Fn>
[[gnu::noinline]] void many(Qoz::Entity const& e, Qoz::AttributeId id, void const* key) {
  auto const& reactors = e.qozReactors();
  if (Qoz::InPlaceWalk<Reactor>::fits(reactors)) [[likely]]
    return inPlace(reactors, id, Known<Fn>{}, key);
  notifyPass(e, id, Fn, key);
}

}  // namespace pass

template <NotifyFn Fn>
inline void notifyPassOf(Qoz::Entity const& e, Qoz::AttributeId id, void const* key) {
  // One reactor: the head, with no next.
  Qoz::Entity::NotifieeConst* const head = e.qozReactors().head();
  if (!head) return;
  if (!head->qozListNext()) return pass::one(head, id, pass::Known<Fn>{}, key);
  pass::many<Fn>(e, id, key);
}

}  // namespace dcbstate::internal
