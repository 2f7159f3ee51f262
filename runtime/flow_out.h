// The flow of an entity's state adapter: the generic part of every T::QozNboAttrLogSa::FlowOut.
//
// A flow keeps, per replicated attribute in declaration order, one bit of a dirty word,
// starting at 0x2 (0x1 is never used; constants have none): for a scalar, set while its
// value is still to be sent; for a single child, set while it is still to be announced; for a
// collection, the has-synced bit, set once the peer has had the collection whole (a full pass
// ended). Per collection it also keeps a map of dirty keys, the members whose change is still to be
// sent; a key leaves it only once its record was written. Which bits a new flow sets depends on its
// start id (qozStartIs).
//
// The generated flow adds names: a QozDirtyBitSet0 with a setter per attribute, and
// qozIs<X>DirtyIs / qozIs<X>DirtyDel per collection.
#pragma once

#include <memory>
#include <vector>

#include "qoz/flow.h"
#include "runtime/walk.h"

namespace dcbstate::internal {

struct SaAttr;
struct SaInfo;

class DirtyWord {
 public:
  uint32_t bits() const noexcept { return bits_; }
  bool test(uint32_t mask) const noexcept { return bits_ & mask; }
  void bitIs(uint32_t mask, bool on) noexcept { bits_ = on ? bits_ | mask : bits_ & ~mask; }
  // The bits of `mask` become those of `bits`; the others stay.
  void bitsIs(uint32_t mask, uint32_t bits) noexcept { bits_ = (bits_ & ~mask) | (bits & mask); }

 private:
  uint32_t bits_ = 0;
};

// The dirty keys of one collection; the typed set is DirtyKeys<Map>, Map the collection's
// map. The set is of the collection's kind, so that it keeps the collection's order.
class DirtyKeysBase {
 public:
  virtual ~DirtyKeysBase() = default;
  virtual MapWalk walk() const noexcept = 0;
  uint32_t members() const noexcept { return walk().members(); }
  // Drops every key. The set walks in its collection's order however large it grew, so an
  // emptied set is as good as a new one.
  virtual void clear() noexcept = 0;
};

template <class Map>
class DirtyKeyCell : public Qoz::PtrInterface, public MapLinkOf<Map, DirtyKeyCell<Map>> {
 public:
  using Key = typename Map::KeyType;
  explicit DirtyKeyCell(Key const& key) : key_(key) {}
  Key const& qozMapKey() const noexcept { return key_; }

 private:
  Key key_;
};

template <class Map>
class DirtyKeys final : public DirtyKeysBase {
 public:
  MapWalk walk() const noexcept override { return MapWalk(map); }
  void clear() noexcept override { map.clear(); }
  KeySetOf<Map, DirtyKeyCell<Map>> map;
};

class EntityFlowOut : public Qoz::NboAttrLog::FlowOut {
 public:
  SaInfo const& qozSaInfo() const noexcept { return info_; }
  DirtyWord& qozWord() noexcept { return *word_; }
  DirtyWord const& qozWord() const noexcept { return *word_; }
  // The dirty keys of collection `a` (inline in runtime/state_adapter.h, which has SaAttr).
  DirtyKeysBase& qozKeys(SaAttr const& a) noexcept;
  // Marks `key` of collection `a` dirty (false: no longer).
  void qozDirtyKeyIs(SaAttr const& a, void const* key, bool dirty);
  // Drops `key`; whether it was there.
  bool qozDirtyKeyDel(SaAttr const& a, void const* key);
  bool qozDirtyKey(SaAttr const& a, void const* key) const;

  // The base's pending aborts, any dirty key, any dirty scalar, any collection not synced.
  bool hasDirtyAttributes() const override;
  // Also empties the dirty-key maps (last collection first) and sets the start bits anew.
  void restartIs(bool incremental, Qoz::AttributeId start) noexcept override;

 protected:
  EntityFlowOut(SaInfo const& info, Qoz::Ptr<Qoz::NboAttrLog::Out> const& out,
                Qoz::Ptr<Qoz::StreamAdapter> const& sa, Qoz::ConnectDesc const& cd,
                bool incremental, Qoz::AttributeId start);
  // Empties the dirty-key maps, last collection first.
  ~EntityFlowOut() override;
  // The word lives in the generated flow; it gives it here, then the start bits are set:
  // a scalar or single child is dirty when start <= its id, a collection synced when start > its id
  // (unsigned compares, so a negative start is after every id), a constructor argument's
  // bit is always clear (the creation and child records carry it).
  void qozWordIs(DirtyWord* word) noexcept;

 private:
  // restartIs of a flow that holds a bookmark or dirty-key maps. Out of line, so that the
  // restart of any other calls nothing.
  [[gnu::noinline]] void restartHeldIs(bool incremental, Qoz::AttributeId start) noexcept;

  SaInfo const& info_;
  DirtyWord* word_ = nullptr;
  std::vector<std::unique_ptr<DirtyKeysBase>> keys_;
};

// The generated flow's base: it owns the dirty word, of the generated type W.
template <class W>
class EntityFlowOutT : public EntityFlowOut {
 public:
  W& qozDirtyBitSet0() noexcept { return word_; }

 protected:
  EntityFlowOutT(SaInfo const& info, Qoz::Ptr<Qoz::NboAttrLog::Out> const& out,
                 Qoz::Ptr<Qoz::StreamAdapter> const& sa, Qoz::ConnectDesc const& cd,
                 bool incremental, Qoz::AttributeId start)
      : EntityFlowOut(info, out, sa, cd, incremental, start) {
    qozWordIs(&word_);
  }

 private:
  W word_;
};

}  // namespace dcbstate::internal
