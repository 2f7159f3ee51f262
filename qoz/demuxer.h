// The demultiplexer of one connection end: its adapters by entity id, its flows and
// their scheduler, the entity ids it makes, and the receiving side's per-entity state.
//
// The scheduler runs flow turns in rounds while the output has room: each scheduled flow
// gets at most one turn a round, in the order the flows were made, a flow that has more
// to send goes to the back, and rounds go on while a round wrote something or finished a
// flow. A blocked flow (FlowOut::flowBlocked) therefore gets one turn per round and ends
// the rounds when nothing else moves, rather than spinning. A turn that answers 0 while
// its flow still has something to send (a change deferred during the turn, a pass that
// ended at the last attribute) starts again from the first entity attribute next time;
// a flow with nothing left is dropped (StreamAdapter::flowOutDel). The library starts no
// thread: whoever owns the connection calls runFlows (Connection::Endpoint::service).
//
// The queue is a list through the flows themselves (FlowOut's scheduler links): a flow is
// in it at most once, only while it is its adapter's and not taking its turn, and leaves
// it the moment its adapter lets it go (FlowOut::adapterIs). A flow asked to start over
// (StreamAdapter::doThis) while queued and held by nobody else is reused: it moves to the
// back, where a new flow would be queued, so the turns go as they would with a new one.
//
// Closing lets every flow of a registered adapter go before any adapter goes, and only
// then lets the adapters go, in the order of their ids (close). An adapter on this end's
// own output (out()) makes its flows here (its output's input names this demultiplexer
// from construction until after closing), so each flow it holds is queued or taking its
// turn: closing finds them all there, without visiting the other adapters. Adapters of
// another output, which only adapterIs registers, are counted, and while one is
// registered closing asks every adapter for its flow instead.
//
// Entity ids: qoz/attr_log.h. At most idLimit() adapters hold ids at once; asking for
// one more raises Qoz::EntityIdUnavailableException.
#pragma once

#include <atomic>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "qoz/attr_log.h"
#include "qoz/stream_adapter.h"

namespace Qoz {

// The adapters of a demultiplexer by entity id: an open-addressed table of (id, adapter)
// slots, probed linearly from the id's hash, so that a lookup reads one or two adjacent
// slots rather than a bucket and a node apart. A slot without an adapter is free (no
// adapter is ever registered null); at most three quarters of the slots are taken.
class AdapterTable {
 public:
  struct Slot {
    EntityId id;
    Ptr<StreamAdapter> sa;
  };

  AdapterTable() noexcept = default;
  AdapterTable(AdapterTable&& o) noexcept
      : slots_(std::move(o.slots_)), size_(std::exchange(o.size_, 0)) {
    o.slots_.clear();
    ++o.version_;
  }
  AdapterTable& operator=(AdapterTable&&) = delete;

  size_t size() const noexcept { return size_; }
  // Counts the changes of the slots (an entry, a replacement, an erasure, a growth, the
  // table moved away): a slot found under one count is still in place and holds the same
  // adapter under the same id while the count stays.
  uint64_t version() const noexcept { return version_; }
  // Where a lookup of an id starts: the id's hash, whatever the table's size.
  static size_t hashOf(EntityId id) noexcept { return std::hash<EntityId>()(id); }
  // Lookups in the slots as they are until the table next changes, which read nothing of
  // the table itself: a caller that stores anything meanwhile needs no reload of it.
  struct Probe {
    Slot* slots;  // null while the table has no slots
    size_t mask;
    // The slot a lookup of an id of hash `hash` reads first, or null.
    Slot* home(size_t hash) const noexcept { return slots ? slots + (hash & mask) : nullptr; }
    // The slot of `id` of hash `hash`, or null.
    Slot* find(EntityId id, size_t hash) const noexcept {
      if (!slots) return nullptr;
      for (size_t i = hash & mask;; i = (i + 1) & mask) {
        Slot& s = slots[i];
        if (!s.sa) return nullptr;
        if (s.id == id) return &s;
      }
    }
  };
  Probe probe() noexcept { return {slots_.empty() ? nullptr : slots_.data(), slots_.size() - 1}; }
  Probe probe() const noexcept { return const_cast<AdapterTable*>(this)->probe(); }
  // The slot of `id`, or null.
  Slot* find(EntityId id) noexcept { return probe().find(id, hashOf(id)); }
  Slot const* find(EntityId id) const noexcept { return const_cast<AdapterTable*>(this)->find(id); }
  // The slot a lookup of `id` reads first, or null while the table has no slots.
  Slot const* home(EntityId id) const noexcept { return probe().home(hashOf(id)); }
  // Enters `sa` (not null) under `id`, in place of the adapter a slot holds under it, which
  // is the result (null for none). `refuse(slot)` is asked first about a slot holding an
  // adapter under `id`, in the same lookup: when it raises, the table holds the same
  // adapters as before (it may have grown).
  template <class Refuse>
  Ptr<StreamAdapter> put(EntityId id, Ptr<StreamAdapter> sa, Refuse&& refuse) {
    Slot& s = slotFor(id);
    if (s.sa) {
      refuse(static_cast<Slot const&>(s));
    } else {
      ++size_;
    }
    std::swap(s.sa, sa);
    ++version_;
    return sa;
  }
  Ptr<StreamAdapter> put(EntityId id, Ptr<StreamAdapter> sa) {
    return put(id, std::move(sa), [](Slot const&) {});
  }
  // Frees slot `s`, whose adapter was taken out of it already.
  void erase(Slot* s) noexcept;
  // Room for `n` adapters in all, so that entering that many grows nothing.
  void reserve(size_t n);
  // Every taken slot, in table order.
  template <class F>
  void forEach(F&& f) {
    for (Slot& s : slots_) {
      if (s.sa) f(s);
    }
  }
  // Takes every adapter out, in table order: f(id, adapter) gets each one with the table's
  // reference to it, and the slots are freed at once, while the walk left them in the cache.
  template <class F>
  void drain(F&& f) noexcept {
    for (Slot& s : slots_) {
      if (s.sa) f(s.id, s.sa.release());
    }
    std::vector<Slot>().swap(slots_);
    size_ = 0;
    ++version_;
  }

 private:
  void grow();
  // Enters every adapter again in a table of `slots` slots (a power of two, above size()).
  void rehash(size_t slots);
  // The slot of `id`, or the free slot it would take (its id set, no adapter yet: the caller
  // fills it at once), the table grown first when one more would pass three quarters.
  Slot& slotFor(EntityId id);

  std::vector<Slot> slots_;  // empty, or a power of two of them
  size_t size_ = 0;
  uint64_t version_ = 0;
};

class NboAttrLog::Demuxer : public PtrInterface {
 public:
  // The state word: adapters made while it is at most resyncing open their collections'
  // transactions (the receiving side); a closed demultiplexer holds nothing.
  enum State : uint32_t { open = 0, resyncing = 1, closed = 2 };

  // Enters itself in the process's demultiplexer manager (qoz/attr_log_in.h) until it goes.
  Demuxer(Ptr<Out> const& out, Ptr<In> const& in, uint32_t sideTag);
  ~Demuxer() override;
  Demuxer(Demuxer const&) = delete;
  Demuxer& operator=(Demuxer const&) = delete;

  State state() const noexcept { return state_; }
  void stateIs(State state) noexcept { state_ = state; }
  Ptr<Out> const& out() const noexcept { return out_; }
  Ptr<In> const& in() const noexcept { return in_; }

  // ---- Entity ids.
  // A new id of this side, never one an adapter holds here; EntityIdUnavailableException
  // once idLimit() adapters are registered, or once maxSerial ids were made (word0 would
  // wrap).
  static constexpr uint32_t maxSerial = 0x7fffffff;
  EntityId entityIdNew();
  uint32_t idLimit() const noexcept { return idLimit_; }
  void idLimitIs(uint32_t limit) noexcept { idLimit_ = limit; }
  // Whether `id` has the form of the ids this side makes: {odd, this side's tag}.
  bool madeHere(EntityId id) const noexcept { return id.registered() && id.word1 == sideTag_; }
  // The check of an id a record from the peer names `entity` by (null: one to be made):
  // an id of this side's own form is refused as a malformed record unless it is the one
  // this side gave that very entity, so that every such id is still free when made here.
  void peerIdCheck(EntityId id, Entity const* entity) const;

  // ---- Adapters by entity id.
  Ptr<StreamAdapter> adapter(EntityId id) const;
  // Registers `sa` under `id`. An adapter registered under it whose entity is gone is let
  // go; one whose entity lives stays, and Qoz::RangeException refuses `sa`.
  void adapterIs(EntityId id, Ptr<StreamAdapter> const& sa);
  // Qoz::RangeException when `id` names a live adapter here other than `sa`.
  void adapterFreeCheck(EntityId id, StreamAdapter const* sa) const;
  // Lets the adapter of `id` go: its flow first, then its registration. Returns it.
  Ptr<StreamAdapter> reactorDel(EntityId id);
  size_t adapters() const noexcept { return adapters_.size(); }
  // Room for `n` adapters in all, made ahead of a pass that registers about as many.
  void adaptersReserve(size_t n) { adapters_.reserve(n); }
  AdapterTable const& adapterTable() const noexcept { return adapters_; }

  // ---- Flows.
  // The adapter's flow: the one it has, or a new one from sa->flowOutIs, scheduled.
  Ptr<FlowOut> createFlowOut(Ptr<StreamAdapter> const& sa, ConnectDesc const& cd, bool incremental,
                             AttributeId start);
  // Flows scheduled and still their adapter's: those in the queue.
  size_t flowsOut() const noexcept { return flowCount_; }
  // Whether one of those is the flow of `root`'s adapter or of an entity below `root`.
  bool flowsOutUnder(Entity const* root) const noexcept;
  // Runs flow turns as described above; returns how many turns ran. A turn that raises
  // lets its flow go (StreamAdapter::flowTurn), and its exception ends the rounds.
  size_t runFlows();

  // ---- The receiving side.
  Ptr<FlowIn> flowIn(EntityId id) const;
  size_t flowsIn() const noexcept { return flowsIn_.size(); }
  // Whether any demultiplexer of the process has an incoming pass open: when none has,
  // neither has the one of any connection, which a writer learns in one load rather than
  // three in turn (out, its reverse input, that input's demultiplexer).
  static bool flowsInAnywhere() noexcept {
    return flowsInAnywhere_.load(std::memory_order_relaxed) != 0;
  }
  Ptr<FlowIn> flowInIs(EntityId id);
  void flowInDel(EntityId id) noexcept {
    size_t const before = flowsIn_.size();
    flowsIn_.erase(id);
    flowsInCounted(before);
  }
  uint32_t unknownEnums() const noexcept { return unknownEnums_; }
  void unknownEnumsInc(uint32_t n) noexcept { unknownEnums_ += n; }
  // A child announcement names entity id `id` for `existing` (the child of that name here,
  // or null). Ids name one entity while it lives, so an adapter of another entity still
  // registered under `id` is left from an entity that is gone: when that entity is gone
  // indeed (a weak adapter's, or one no collection holds any more), the adapter leaves
  // the table and true is answered; when it is alive, the id cannot be both's and
  // Qoz::RangeException refuses the announcement. False when no other adapter has `id`.
  bool checkEphemeralEntityDeletion(Entity const* existing, EntityId id, bool applying);

  // Lets every flow and adapter go; the state becomes closed.
  void close() noexcept;

 private:
  friend class StreamAdapter;
  // An adapter leaving (its destructor, or a new id): forgets it without releasing it.
  void adapterForget(EntityId id, StreamAdapter const* sa) noexcept;
  // adapterIs for `sa`, which is registered nowhere: adapterFreeCheck and the entry in one
  // lookup (a refusal changes nothing). Returns the adapter it replaced (a gone entity's),
  // for the caller to let go once all is set.
  [[nodiscard]] Ptr<StreamAdapter> adapterEnter(EntityId id, Ptr<StreamAdapter> const& sa);
  friend class FlowOut;
  // The queue: links `flow` at the back (the queue takes a reference); takes it out (the
  // reference goes to the result); takes a flow its adapter let go out and releases it.
  void flowSchedule(FlowOut* flow) noexcept;
  Ptr<FlowOut> flowUnlink(FlowOut* flow) noexcept;
  void flowUnschedule(FlowOut* flow) noexcept { flowUnlink(flow); }
  // Whether `sa` is counted in foreignAdapters_ while registered.
  bool foreign(StreamAdapter const& sa) const noexcept { return sa.out_.ptr() != out_.ptr(); }
  // Whether every flow of a registered adapter is queued or taking its turn (see above).
  bool flowsAllHere() const noexcept;
  // Whether `sa` is in the table under its own id: registered here again while closing.
  bool registeredAgain(StreamAdapter const& sa) const noexcept {
    AdapterTable::Slot const* at = adapters_.size() ? adapters_.find(sa.entityId_) : nullptr;
    return at && at->sa.ptr() == &sa;
  }
  // Starts `sa`'s flow over and moves it to the back of the queue, when it is queued here
  // and held by the adapter and the queue alone; false, changing nothing, otherwise.
  bool flowRestart(StreamAdapter& sa, bool incremental, AttributeId start);

  Ptr<Out> out_;
  Ptr<In> in_;
  uint32_t sideTag_;
  uint32_t serial_ = 0;
  uint32_t idLimit_ = std::numeric_limits<uint32_t>::max();
  State state_ = open;
  uint32_t unknownEnums_ = 0;
  AdapterTable adapters_;
  uint32_t foreignAdapters_ = 0;  // registered adapters of an output other than out_
  FlowOut* flowHead_ = nullptr;
  FlowOut* flowTail_ = nullptr;
  // The flows taking their turns (runFlows), innermost first: each is out of the queue.
  struct Turn {
    Turn(Turn*& top, FlowOut* turning) noexcept
        : flow(turning), outer(std::exchange(top, this)), top_(top) {}
    ~Turn() { top_ = outer; }
    Turn(Turn const&) = delete;
    Turn& operator=(Turn const&) = delete;
    FlowOut* const flow;
    Turn* const outer;

   private:
    Turn*& top_;
  };
  Turn* turns_ = nullptr;
  size_t flowCount_ = 0;
  uint64_t flowStamp_ = 0;  // the next queued flow's schedStamp_
  std::unordered_map<EntityId, Ptr<FlowIn>> flowsIn_;
  // Adds what flowsIn_ grew by since it held `before` to flowsInAnywhere_ (modulo 2^64:
  // what it shrank by is taken off); every change of flowsIn_'s size goes through here.
  void flowsInCounted(size_t before) noexcept {
    flowsInAnywhere_.fetch_add(flowsIn_.size() - before, std::memory_order_relaxed);
  }
  void flowsInClear() noexcept {
    size_t const before = flowsIn_.size();
    flowsIn_.clear();
    flowsInCounted(before);
  }
  // The sum of every demultiplexer's flowsIn(). Atomic: demultiplexers may live on
  // different threads; each one's own reads and writes are on its thread, in order.
  static inline std::atomic<size_t> flowsInAnywhere_{0};
};

// The records buffered after the current one, a window of them by entity id, and fetches
// ahead of each into the cache of what handling it reads first, in steps that each read
// only what the one before fetched a few records earlier, so that its memory latency passes
// while those records are handled: as a record enters the window, the table slot its id
// hashes to; kSlotAt records ahead, its adapter (the slot is looked up and kept, and the
// adapter's lines fetched: the one before it too, where an adapter's maker may keep its
// parts, the runtime its reactor); kEntityAt ahead, the adapter's entity; kReactorAt ahead,
// the reactor after the entity's first one. Below kFromAdapters what records touch stays in
// the cache, and fetching ahead would cost more than it saves.
//
// Entries are numbered in record order. A kept slot is what the table held under the
// entry's id when the slot step looked it up: the table's version (AdapterTable::version)
// is read once a record, and once it changed every kept slot is dropped. An entry of the
// same id as the one before it (a run of one entity's records) takes none of the fetches,
// which the entry before took one record earlier, and keeps that entry's slot. An entry
// taken by next() is cleared, so that the window's places after its last entry hold
// nothing kept.
// Nothing is held or counted: between two calls of next() the records' handling may let
// any adapter or entity go, which changes the table or clears the adapter's entity.
class AdapterLookahead {
 public:
  AdapterLookahead(NboAttrLog::In& in, NboAttrLog::Demuxer const& demux) noexcept;
  AdapterLookahead(AdapterLookahead const&) = delete;
  AdapterLookahead& operator=(AdapterLookahead const&) = delete;
  // The current record was read, of entity id `current`: its entry leaves the window,
  // the window is filled up again and the entries at the steps' distances take them. The
  // result is the current record's table slot when its entry kept one: valid until the
  // record's handling runs anything (take its adapter at once), null when the caller
  // must find the id itself.
  AdapterTable::Slot const* next(EntityId current) noexcept;

 private:
  static constexpr size_t kFromAdapters = 4096;
  static constexpr size_t kWindow = 16;  // a power of two
  // The distances of the steps after the first, counted from the current record.
  static constexpr size_t kSlotAt = 10;
  static constexpr size_t kEntityAt = 5;
  static constexpr size_t kReactorAt = 2;
  static_assert(kReactorAt < kEntityAt && kEntityAt < kSlotAt && kSlotAt < kWindow);
  struct Entry {
    EntityId id;
    size_t hash;                     // AdapterTable::hashOf(id)
    AdapterTable::Slot const* slot;  // kept by the slot step; else null
    // The slot's adapter, for the steps after the slot step; null for a repeat.
    StreamAdapter const* sa;
  };
  Entry& at(size_t n) noexcept { return window_[n & (kWindow - 1)]; }

  NboAttrLog::In& in_;
  AdapterTable const& table_;
  Entry window_[kWindow] = {};
  size_t read_ = 0;    // records next() was called for; the current one's entry is read_ - 1
  size_t peeked_ = 0;  // entries made: those after the current one are the window
  uint64_t version_;
  bool on_;
};

// Inline in the receive loop, which calls it once a record. Its prefetches are written out
// one by one: GCC drops those it finds in a lambda or a loop once inlined here.
[[gnu::always_inline]] inline AdapterTable::Slot const* AdapterLookahead::next(
    EntityId current) noexcept {
  if (!on_) return nullptr;
  size_t const n = read_++;  // the current record's entry
  size_t peeked = peeked_;
  if (table_.version() != version_) [[unlikely]] {
    version_ = table_.version();
    for (size_t i = n; i < std::min(peeked, n + kSlotAt); ++i) {
      at(i).slot = nullptr;
      at(i).sa = nullptr;
    }
  }
  AdapterTable::Slot const* found = nullptr;
  if (n < peeked) {
    Entry& e = at(n);
    if (e.id == current) found = e.slot;
    e.slot = nullptr;
    e.sa = nullptr;
  } else {
    // The window is empty: the current record was not peeked at.
    peeked = n + 1;
    at(n).id = current;
  }
  // Nothing here changes the table: its slots stay put until next() returns.
  AdapterTable::Probe const probe = table_.probe();
  in_.peekEntityIds(n + kWindow + 1 - peeked, [this, &peeked, probe](EntityId id) {
    bool const repeat = id == at(peeked - 1).id;
    Entry& e = at(peeked++);
    e.id = id;
    e.hash = AdapterTable::hashOf(id);
    if (repeat) return;
    if (AdapterTable::Slot const* home = probe.home(e.hash)) __builtin_prefetch(home);
  });
  peeked_ = peeked;
  if (size_t const s = n + kSlotAt; s < peeked) {
    Entry& e = at(s);
    Entry const& before = at(s - 1);
    bool const repeat = e.id == before.id;
    e.slot = repeat && before.slot ? before.slot : probe.find(e.id, e.hash);
    if (e.slot && !repeat) {
      e.sa = e.slot->sa.ptr();
      char const* const p = reinterpret_cast<char const*>(e.sa);
      __builtin_prefetch(p - 64);
      __builtin_prefetch(p);
      __builtin_prefetch(p + 64);
      __builtin_prefetch(p + 128);
    }
  }
  // The table holds the adapter, and an adapter's entity is alive while it names it.
  // The entity's first three lines: its base and the attributes after it, one of which the
  // record sets (all of an entity of up to 128 bytes wherever it starts in its line).
  if (StreamAdapter const* sa = at(n + kEntityAt).sa) {
    if (Entity const* e = sa->qozNotifier()) {
      char const* const p = reinterpret_cast<char const*>(e);
      __builtin_prefetch(p);
      __builtin_prefetch(p + 64);
      __builtin_prefetch(p + 128);
    }
  }
  if (StreamAdapter const* sa = at(n + kReactorAt).sa) {
    Entity const* e = sa->qozNotifier();
    Entity::NotifieeConst const* r = e ? e->qozReactors().head() : nullptr;
    if (r && (r = r->qozListNext())) __builtin_prefetch(r);
  }
  return found;
}

// The demultiplexer of the connection `in` is the input of; null for none.
NboAttrLog::Demuxer* demuxFor(NboAttrLog::In const* in) noexcept;
inline NboAttrLog::Demuxer* demuxFor(Ptr<NboAttrLog::In> const& in) noexcept {
  return demuxFor(in.ptr());
}

}  // namespace Qoz
