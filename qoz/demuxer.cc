#include "qoz/demuxer.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "qoz/attr_log_in.h"
#include "qoz/exception.h"
#include "qoz/linear_probe.h"

namespace Qoz {

AdapterTable::Slot& AdapterTable::slotFor(EntityId id) {
  if ((size_ + 1) * 4 > slots_.size() * 3) grow();
  size_t const mask = slots_.size() - 1;
  for (size_t i = std::hash<EntityId>()(id) & mask;; i = (i + 1) & mask) {
    Slot& s = slots_[i];
    if (!s.sa) {
      s.id = id;
      return s;
    }
    if (s.id == id) return s;
  }
}

void AdapterTable::erase(Slot* s) noexcept {
  size_t const mask = slots_.size() - 1;
  size_t const gap = static_cast<size_t>(s - slots_.data());
  slots_[gap].sa = nullptr;
  --size_;
  ++version_;
  closeProbeGap(
      gap, mask, [this](size_t j) { return slots_[j].sa != nullptr; },
      [this, mask](size_t j) { return std::hash<EntityId>()(slots_[j].id) & mask; },
      [this](size_t j, size_t to) {
        slots_[to].id = slots_[j].id;
        slots_[to].sa = std::move(slots_[j].sa);
      });
}

void AdapterTable::grow() { rehash(slots_.empty() ? 16 : slots_.size() * 2); }

void AdapterTable::reserve(size_t n) {
  if (n * 4 > slots_.size() * 3) rehash(std::bit_ceil(std::max<size_t>(16, n * 4 / 3 + 1)));
}

void AdapterTable::rehash(size_t slots) {
  std::vector<Slot> old(slots);
  old.swap(slots_);
  size_ = 0;
  ++version_;
  size_t const mask = slots_.size() - 1;
  for (Slot& s : old) {
    if (!s.sa) continue;
    size_t i = std::hash<EntityId>()(s.id) & mask;
    while (slots_[i].sa) i = (i + 1) & mask;
    slots_[i].id = s.id;
    slots_[i].sa = std::move(s.sa);
    ++size_;
  }
}

NboAttrLog::Demuxer::Demuxer(Ptr<Out> const& out, Ptr<In> const& in, uint32_t sideTag)
    : out_(out), in_(in), sideTag_(sideTag ? sideTag : 1) {
  globalNboAttrLogDemuxerManager()->demuxerIs(this);
}

NboAttrLog::Demuxer::~Demuxer() {
  globalNboAttrLogDemuxerManager()->demuxerDel(this);
  close();
  flowsInClear();  // what the adapters' release may have opened
}

EntityId NboAttrLog::Demuxer::entityIdNew() {
  if (adapters_.size() >= idLimit_) {
    throw EntityIdUnavailableException("no entity id left on this connection");
  }
  // word0 is serial << 1 | 1: past 2^31 - 1 serials it would wrap onto ids handed out
  // before, which may still name live adapters.
  // An id in use here (taken over from an adapter of a former id, say) is passed over.
  for (;;) {
    if (serial_ >= maxSerial) {
      throw EntityIdUnavailableException("entity ids of this connection used up");
    }
    ++serial_;
    EntityId const id{serial_ << 1 | 1, sideTag_};
    if (!adapters_.find(id)) return id;
  }
}

void NboAttrLog::Demuxer::peerIdCheck(EntityId id, Entity const* entity) const {
  if (!madeHere(id)) return;
  Ptr<StreamAdapter> const holder = adapter(id);
  if (entity && holder && holder->qozNotifierEntity() == entity) return;
  throwMalformedRecord(format("entity id %u:%u is of this side's own ids", id.word0, id.word1));
}

namespace {

[[noreturn]] void throwIdNames(EntityId id, Entity const& holder) {
  throw RangeException(
      format("entity id %u:%u already names %s here", id.word0, id.word1, holder.name().data()));
}

// Qoz::RangeException when `at`, an adapter registered under `id`, has its entity alive.
void liveAdapterRefuse(EntityId id, StreamAdapter const& at) {
  if (Entity const* holder = at.qozNotifierEntity()) throwIdNames(id, *holder);
}

}  // namespace

void NboAttrLog::Demuxer::adapterFreeCheck(EntityId id, StreamAdapter const* sa) const {
  AdapterTable::Slot const* at = adapters_.find(id);
  if (at && at->sa.ptr() != sa) liveAdapterRefuse(id, *at->sa);
}

Ptr<StreamAdapter> NboAttrLog::Demuxer::adapter(EntityId id) const {
  AdapterTable::Slot const* at = adapters_.find(id);
  return at ? at->sa : nullptr;
}

AdapterLookahead::AdapterLookahead(NboAttrLog::In& in, NboAttrLog::Demuxer const& demux) noexcept
    : in_(in),
      table_(demux.adapterTable()),
      version_(table_.version()),
      on_(table_.size() >= kFromAdapters) {
  in.peekRestart();
}

void NboAttrLog::Demuxer::adapterIs(EntityId id, Ptr<StreamAdapter> const& sa) {
  if (!sa) return;
  Ptr<StreamAdapter> const held = sa;
  if (Demuxer* old = sa->registeredWith_) {
    adapterFreeCheck(id, sa.ptr());  // before its former registration goes
    sa->registeredWith_ = nullptr;
    old->adapterForget(sa->entityId_, sa.ptr());
  }
  Ptr<StreamAdapter> const replaced = adapterEnter(id, held);  // released once all is set
}

Ptr<StreamAdapter> NboAttrLog::Demuxer::adapterEnter(EntityId id, Ptr<StreamAdapter> const& sa) {
  Ptr<StreamAdapter> replaced = adapters_.put(id, sa, [id, &sa](AdapterTable::Slot const& s) {
    if (s.sa != sa) liveAdapterRefuse(id, *s.sa);
  });
  if (replaced) {
    replaced->registeredWith_ = nullptr;
    foreignAdapters_ -= foreign(*replaced);
  }
  sa->registeredWith_ = this;
  foreignAdapters_ += foreign(*sa);
  return replaced;
}

void NboAttrLog::Demuxer::adapterForget(EntityId id, StreamAdapter const* sa) noexcept {
  AdapterTable::Slot* at = adapters_.find(id);
  if (!at || at->sa.ptr() != sa) return;
  Ptr<StreamAdapter> gone = std::move(at->sa);  // released after the table is consistent
  adapters_.erase(at);
  foreignAdapters_ -= foreign(*gone);
}

Ptr<StreamAdapter> NboAttrLog::Demuxer::reactorDel(EntityId id) {
  AdapterTable::Slot* at = adapters_.find(id);
  if (!at) return nullptr;
  Ptr<StreamAdapter> sa = std::move(at->sa);
  adapters_.erase(at);
  foreignAdapters_ -= foreign(*sa);
  sa->registeredWith_ = nullptr;
  sa->flowOutDel();
  return sa;
}

Ptr<NboAttrLog::FlowOut> NboAttrLog::Demuxer::createFlowOut(Ptr<StreamAdapter> const& sa,
                                                            ConnectDesc const& cd, bool incremental,
                                                            AttributeId start) {
  if (!sa) return nullptr;
  if (sa->flow_) return sa->flow_;
  Ptr<FlowOut> flow = sa->flowOutIs(sa->nboAttrLogOut(), cd, incremental, start);
  if (!flow) return nullptr;
  sa->flow_ = flow;
  flowSchedule(flow.ptr());
  return flow;
}

void NboAttrLog::Demuxer::flowSchedule(FlowOut* flow) noexcept {
  flow->newRef();
  flow->scheduler_ = this;
  flow->schedStamp_ = flowStamp_++;
  flow->schedPrev_ = flowTail_;
  flow->schedNext_ = nullptr;
  (flowTail_ ? flowTail_->schedNext_ : flowHead_) = flow;
  flowTail_ = flow;
  ++flowCount_;
}

Ptr<NboAttrLog::FlowOut> NboAttrLog::Demuxer::flowUnlink(FlowOut* flow) noexcept {
  (flow->schedPrev_ ? flow->schedPrev_->schedNext_ : flowHead_) = flow->schedNext_;
  (flow->schedNext_ ? flow->schedNext_->schedPrev_ : flowTail_) = flow->schedPrev_;
  flow->schedPrev_ = flow->schedNext_ = nullptr;
  flow->scheduler_ = nullptr;
  --flowCount_;
  return Ptr<FlowOut>(flow, adopt);
}

bool NboAttrLog::Demuxer::flowRestart(StreamAdapter& sa, bool incremental, AttributeId start) {
  FlowOut* flow = sa.flow_.ptr();
  // Anyone else holding the flow (a turn under way, a caller) would see it start over
  // under its hands: such a flow is let go and a new one made instead.
  if (!flow || flow->scheduler_ != this || flow->references() != 2) return false;
  // To the back, where a new flow would be queued; the queue's reference stays as it is.
  // Moved first, so that little is kept across the calls below.
  flow->schedStamp_ = flowStamp_++;
  if (flow != flowTail_) {
    (flow->schedPrev_ ? flow->schedPrev_->schedNext_ : flowHead_) = flow->schedNext_;
    flow->schedNext_->schedPrev_ = flow->schedPrev_;  // not the tail: it has a next
    flow->schedPrev_ = flowTail_;
    flow->schedNext_ = nullptr;
    flowTail_->schedNext_ = flow;
    flowTail_ = flow;
  }
  sa.flowSettle(sa.flow_);
  flow->restartIs(incremental, start);
  return true;
}

bool NboAttrLog::Demuxer::flowsOutUnder(Entity const* root) const noexcept {
  for (FlowOut const* f = flowHead_; f; f = f->schedNext_) {
    StreamAdapter const* sa = f->adapter();
    if (!sa) continue;
    for (Entity const* e = sa->qozNotifierEntity(); e; e = e->parent()) {
      if (e == root) return true;
    }
  }
  return false;
}

size_t NboAttrLog::Demuxer::runFlows() {
  size_t turns = 0;
  for (;;) {
    bool progress = false;
    // A round takes the flows queued before it began, each once.
    uint64_t const roundEnd = flowStamp_;
    while (flowHead_ && flowHead_->schedStamp_ < roundEnd && out_->hasSufficientBuffer()) {
      Ptr<FlowOut> flow = flowUnlink(flowHead_);
      StreamAdapter* sa = flow->adapter();
      if (!sa || sa->flow_ != flow) continue;  // cannot be: a let-go flow leaves the queue
      Ptr<StreamAdapter> hold(sa);
      uint64_t const before = out_->position();
      // A turn that raises lets its flow go (flowTurn): it is not queued again.
      AttributeId next;
      {
        Turn const turn(turns_, flow.ptr());
        next = sa->flowTurn(flow->attrId());
      }
      ++turns;
      if (out_->position() != before) progress = true;
      if (sa->flow_ != flow) continue;  // dropped during the turn
      if (next == 0 && !flow->hasDirtyAttributes()) {
        sa->flowOutDel();
        progress = true;
        continue;
      }
      flow->attrIdIs(next ? next : firstEntityAttrId);
      flowSchedule(flow.ptr());
    }
    if (!progress || !flowHead_ || !out_->hasSufficientBuffer()) break;
  }
  return turns;
}

Ptr<NboAttrLog::FlowIn> NboAttrLog::Demuxer::flowIn(EntityId id) const {
  if (flowsIn_.empty()) return nullptr;
  auto at = flowsIn_.find(id);
  return at == flowsIn_.end() ? nullptr : at->second;
}

Ptr<NboAttrLog::FlowIn> NboAttrLog::Demuxer::flowInIs(EntityId id) {
  size_t const before = flowsIn_.size();
  Ptr<FlowIn>& slot = flowsIn_[id];
  flowsInCounted(before);
  if (!slot) slot = new FlowIn(id);
  return slot;
}

bool NboAttrLog::Demuxer::checkEphemeralEntityDeletion(Entity const* existing, EntityId id, bool) {
  AdapterTable::Slot const* at = adapters_.find(id);
  if (!at) return false;
  Entity const* holder = at->sa->qozNotifierEntity();
  if (holder && holder == existing) return false;
  if (holder && (holder->parent() || holder->references() > 1)) throwIdNames(id, *holder);
  reactorDel(id);
  return true;
}

namespace {

// An adapter the closing demultiplexer lets go: it owns the table's reference.
struct Held {
  uint64_t key;  // word1:word0 of its id
  StreamAdapter* sa;
};

uint64_t keyOf(EntityId id) noexcept { return uint64_t{id.word1} << 32 | id.word0; }

// Sorts `v` (keys unique) by placing each adapter at its offset, half its key's distance
// from the least key, when the keys are all odd or all even (registered ids are odd) and
// the offsets stay below twice their count: the ids of one side, which makes its serials
// one after another. False, changing nothing, otherwise or without room for the offsets.
bool sortByPlace(std::vector<Held>& v) noexcept {
  uint64_t lo = v.front().key, hi = lo, differ = 0;
  for (Held const& h : v) {
    lo = std::min(lo, h.key);
    hi = std::max(hi, h.key);
    differ |= h.key ^ v.front().key;
  }
  if ((differ & 1) || (hi - lo) >> 1 >= 2 * v.size()) return false;
  std::vector<StreamAdapter*> at;
  try {
    at.resize(((hi - lo) >> 1) + 1);
  } catch (...) {
    return false;
  }
  for (Held const& h : v) {
    StreamAdapter*& place = at[(h.key - lo) >> 1];
    if (place) return false;  // a key twice: the sort below keeps both
    place = h.sa;
  }
  size_t i = 0;
  for (size_t k = 0; k < at.size(); ++k) {
    if (at[k]) v[i++] = {lo + (uint64_t{k} << 1), at[k]};
  }
  return true;
}

// Sorts by key (keys unique): by place (above), else by a least-significant-digit radix
// sort over the digits in which the keys differ, or, without room for its second buffer,
// a comparison sort.
void sortByKey(std::vector<Held>& v) noexcept {
  auto byKey = [](Held const& a, Held const& b) { return a.key < b.key; };
  if (v.size() < 64) {
    std::sort(v.begin(), v.end(), byKey);
    return;
  }
  if (sortByPlace(v)) return;
  std::vector<Held> other;
  try {
    other.resize(v.size());
  } catch (...) {
    std::sort(v.begin(), v.end(), byKey);
    return;
  }
  // Digits of 11 bits: the serials of up to about two million adapters take two passes.
  constexpr int digitBits = 11;
  constexpr uint64_t digitMask = (uint64_t{1} << digitBits) - 1;
  uint64_t differ = 0;
  for (Held const& h : v) differ |= h.key ^ v.front().key;
  for (int shift = 0; shift < 64; shift += digitBits) {
    if (((differ >> shift) & digitMask) == 0) continue;
    size_t start[digitMask + 2] = {};
    for (Held const& h : v) ++start[((h.key >> shift) & digitMask) + 1];
    for (size_t d = 0; d <= digitMask; ++d) start[d + 1] += start[d];
    for (Held const& h : v) other[start[(h.key >> shift) & digitMask]++] = h;
    v.swap(other);
  }
}

}  // namespace

bool NboAttrLog::Demuxer::flowsAllHere() const noexcept {
  return foreignAdapters_ == 0 && out_ && in_ && out_->reverseIn() == in_.ptr() &&
         in_->demuxer() == this;
}

void NboAttrLog::Demuxer::close() noexcept {
  state_ = closed;
  // First every flow of a registered adapter goes, in the order of the adapters' ids. When
  // they are all queued or taking a turn (flowsAllHere), they are found there; otherwise
  // (or without room for their list) every adapter is asked, in the same order.
  std::vector<Held> flowing;
  bool flowsFound = flowsAllHere();
  auto note = [this, &flowing, &flowsFound](FlowOut* flow) {
    StreamAdapter* sa = flow->adapter();
    if (!sa || sa->registeredWith_ != this || sa->flow_.ptr() != flow) return;
    // Its id in the table: an adapter that adapterIs registered may hold another one.
    AdapterTable::Slot const* at = adapters_.find(sa->entityId_);
    if (!at || at->sa.ptr() != sa) {
      flowsFound = false;
      return;
    }
    try {
      flowing.push_back({keyOf(at->id), sa});
    } catch (...) {
      flowsFound = false;
    }
  };
  for (FlowOut* f = flowHead_; f && flowsFound; f = f->schedNext_) note(f);
  for (Turn const* t = turns_; t && flowsFound; t = t->outer) note(t->flow);
  foreignAdapters_ = 0;
  AdapterTable table = std::move(adapters_);
  // The adapters go in the order of their ids, the order they were made in on either
  // side and so about the order they lie in memory: in the table's (hash) order every
  // adapter, and what it lets go, would miss the cache once they outgrow it.
  std::vector<Held> adapters;
  try {
    adapters.reserve(table.size());
  } catch (...) {
    // No room for the list: they go in the table's order.
  }
  bool const listed = adapters.capacity() >= table.size();
  if (listed) {
    table.drain([&adapters](EntityId id, StreamAdapter* sa) {
      adapters.push_back({keyOf(id), sa});
    });
    sortByKey(adapters);
  }
  auto flowDel = [](StreamAdapter* sa) {
    try {
      sa->flowOutDel();
    } catch (...) {
      // Closing goes on: the flow's aborts are lost with the connection.
    }
  };
  // Each pass over the adapters fetches the adapter a few ahead: they lie about in this
  // order, but apart and among other objects, where the cache's own look-ahead loses them.
  // The line before an adapter is fetched with its first two: an adapter's maker may keep
  // its parts there (the runtime keeps the adapter's reactor, which leaves the entity's list
  // when the adapter goes, and, for a small reactor, the block's count).
  constexpr size_t ahead = 8;
  auto fetch = [](StreamAdapter const* sa) {
    __builtin_prefetch(reinterpret_cast<char const*>(sa) - 64);
    __builtin_prefetch(sa);
    __builtin_prefetch(reinterpret_cast<char const*>(sa) + 64);
  };
  if (!listed) {
    table.forEach([&flowDel](AdapterTable::Slot& s) {
      s.sa->registeredWith_ = nullptr;
      flowDel(s.sa.ptr());
    });
  } else if (flowsFound) {
    sortByKey(flowing);
    for (Held const& h : flowing) flowDel(h.sa);
  } else {
    for (size_t i = 0; i < adapters.size(); ++i) {
      if (i + ahead < adapters.size()) fetch(adapters[i + ahead].sa);
      adapters[i].sa->registeredWith_ = nullptr;
      flowDel(adapters[i].sa);
    }
  }
  while (flowHead_) flowUnlink(flowHead_);
  flowsInClear();
  // The adapters go last: an adapter's entity may die with it and tell other adapters.
  // Each one leaves its entity's reactor list, and the entities need not lie in the
  // adapters' order (a publisher's lie in the order they were made, its adapters in the
  // order of its first pass), so each is a miss of its own. Once every `ahead` adapters the
  // entities of the next `ahead` are fetched together, so that those misses overlap rather
  // than follow one another; each of those adapters was fetched a while before (and is
  // still held, so its entity is alive or cleared). One registered here again meanwhile
  // keeps that registration.
  size_t const n = adapters.size();
  for (size_t i = 0; i < n; ++i) {
    if (i + 2 * ahead < n) fetch(adapters[i + 2 * ahead].sa);
    if (i % ahead == 0) {
      for (size_t j = i + ahead; j < std::min(n, i + 2 * ahead); ++j) {
        if (Entity const* e = adapters[j].sa->qozNotifier()) {
          __builtin_prefetch(e);
          __builtin_prefetch(reinterpret_cast<char const*>(e) + 64);
        }
      }
    }
    StreamAdapter* sa = adapters[i].sa;
    if (sa->registeredWith_ == this && !registeredAgain(*sa)) sa->registeredWith_ = nullptr;
    sa->deleteRef();
  }
}

NboAttrLog::Demuxer* demuxFor(NboAttrLog::In const* in) noexcept {
  return in ? in->demuxer() : nullptr;
}

}  // namespace Qoz
