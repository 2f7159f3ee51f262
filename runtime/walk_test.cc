#include "runtime/walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "runtime/collections.h"
#include "runtime/entity_reflection.h"
#include "runtime/state_adapter.h"

namespace {

using dcbstate::internal::MapWalk;
using dcbstate::internal::ValueCell;
using dcbstate::internal::Walker;
using Key = unsigned char;

// The two kinds of collection, each with its own order over the same keys.
struct Hashed {
  class Cell : public ValueCell<Cell, Key, unsigned> {
   public:
    using ValueCell::ValueCell;
  };
  struct Map : Qoz::HashMap<Cell, Key, unsigned> {
    Map() noexcept : HashMap(4) {}
  };
  // Bucket order: by member hash, the key's bits reversed (a u8 key is its own hash).
  static bool before(Key a, Key b) { return Qoz::bitReverse(a) < Qoz::bitReverse(b); }
};

struct Ordered {
  class Cell : public ValueCell<Cell, Key, unsigned, Qoz::RbTreeMapLink<Cell>> {
   public:
    using ValueCell::ValueCell;
  };
  using Map = Qoz::RbTreeMap<Cell, Key, unsigned>;
  static bool before(Key a, Key b) { return a < b; }
};

// An entity holding one collection of the kind, as generated entities hold theirs.
template <class Kind>
class Holder : public Qoz::Entity {
 public:
  Holder() : Entity(Qoz::Name("holder")) {}
  typename Kind::Map map;
};

// Records the keys it is told of; `onKey` may change the collection meanwhile.
class KeyReactor : public Qoz::Entity::NotifieeConst {
 public:
  std::vector<Key> keys;
  std::function<void(Key)> onKey;
};

void recordKey(Qoz::Entity::NotifieeConst& r, void const* key) {
  auto& reactor = static_cast<KeyReactor&>(r);
  Key const k = *static_cast<Key const*>(key);
  reactor.keys.push_back(k);
  if (reactor.onKey) reactor.onKey(k);
}

template <class Kind>
class WalkTest : public ::testing::Test {
 protected:
  using Map = typename Kind::Map;
  using Cell = typename Kind::Cell;

  void insert(Key k) { map().insert(new Cell(k, k)); }
  void remove(Key k) {
    if (Cell* c = map().find(k)) map().remove(c);
  }
  Map& map() { return holder_->map; }
  MapWalk walk() { return MapWalk(map()); }

  // Empties the map and fills it with up to 40 random keys; returns them.
  std::set<Key> refilled(std::mt19937& rng) {
    std::set<Key> keys;
    map().clear();
    for (int i = 0; i < 40; ++i) {
      Key const k = static_cast<Key>(rng());
      if (keys.insert(k).second) insert(k);
    }
    return keys;
  }
  // The keys a walk from the first member visits.
  std::vector<Key> walked(MapWalk w) {
    std::vector<Key> keys;
    for (Walker at = Walker::fromFirst(w); at.at(); at.next()) keys.push_back(keyOf(at.at()));
    return keys;
  }
  static Key keyOf(Qoz::PtrInterface const* m) { return static_cast<Cell const*>(m)->key(); }
  static std::vector<Key> inOrder(std::set<Key> const& keys) {
    std::vector<Key> v(keys.begin(), keys.end());
    std::sort(v.begin(), v.end(), &Kind::before);
    return v;
  }
  // The first key of `keys` ordered after `k` (at or after it with `orAt`), or none.
  static std::optional<Key> after(std::set<Key> const& keys, Key k, bool orAt) {
    std::optional<Key> best;
    for (Key c : keys) {
      bool const follows = Kind::before(k, c) || (orAt && c == k);
      if (follows && (!best || Kind::before(c, *best))) best = c;
    }
    return best;
  }
  static std::optional<Key> at(Walker const& w) {
    return w.at() ? std::optional<Key>(keyOf(w.at())) : std::nullopt;
  }

  Qoz::Ptr<Holder<Kind>> holder_{new Holder<Kind>};
};

using Kinds = ::testing::Types<Hashed, Ordered>;
TYPED_TEST_SUITE(WalkTest, Kinds);

TYPED_TEST(WalkTest, VisitsEveryMemberOnceInTheMapsOrder) {
  std::set<Key> keys;
  std::mt19937 rng(7);
  MapWalk const w = this->walk();
  EXPECT_EQ(w.members(), 0u);
  EXPECT_EQ(w.firstG(), nullptr);
  for (int i = 0; i < 60; ++i) {
    Key const k = static_cast<Key>(rng());
    uint32_t const version = w.version();
    bool const added = keys.insert(k).second;
    if (added) this->insert(k);
    EXPECT_EQ(w.version() != version, added);
  }
  EXPECT_EQ(w.members(), keys.size());
  EXPECT_EQ(this->walked(w), this->inOrder(keys));
  // The typed iterator goes the same way.
  std::vector<Key> typed;
  for (auto it = this->map().begin(); it; ++it) typed.push_back(it->key());
  EXPECT_EQ(typed, this->inOrder(keys));
}

// Every step of a standing walk lands on the first member ordered after the one it stood
// on, whatever was inserted or removed meanwhile, the member it stood on included. A walk
// that looks ahead (as a full pass does, to fetch the next member early) is told the member
// the next step would land on at that moment, and a change after the look moves the step on
// from the member it stands on all the same: a member looked at and then removed is never
// landed on.
TYPED_TEST(WalkTest, GoesOnAfterItsMemberWhateverChangedMeanwhile) {
  for (bool const looks : {false, true}) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << (looks ? ", looking ahead" : ""));
      std::mt19937 rng(seed);
      std::set<Key> keys = this->refilled(rng);
      Walker w = Walker::fromFirst(this->walk());
      while (auto stood = this->at(w)) {
        auto look = [&] {
          if (!looks) return;
          Qoz::PtrInterface* const ahead = w.ahead();
          auto const expected = this->after(keys, *stood, false);
          ASSERT_EQ(ahead ? std::optional<Key>(this->keyOf(ahead)) : std::nullopt, expected);
          EXPECT_EQ(w.ahead(), ahead);  // asked again, the same
        };
        look();
        for (int changes = static_cast<int>(rng() % 4); changes > 0; --changes) {
          // The member stood on, the one after it, or any.
          auto const next = this->after(keys, *stood, false);
          unsigned const pick = rng() % 4;
          Key const k = pick == 0 ? *stood : pick == 1 && next ? *next : static_cast<Key>(rng());
          if (rng() % 2) {
            if (keys.insert(k).second) this->insert(k);
          } else if (keys.erase(k)) {
            this->remove(k);
          }
          if (rng() % 2) look();
        }
        w.next();
        ASSERT_EQ(this->at(w), this->after(keys, *stood, false)) << "after " << int(*stood);
      }
      w.next();  // at the end it stays there
      EXPECT_EQ(w.at(), nullptr);
      if (looks) {
        EXPECT_EQ(w.ahead(), nullptr);  // and has nothing ahead
      }
    }
  }
}

TYPED_TEST(WalkTest, HoldsTheMemberItStandsOnWhenItIsRemoved) {
  for (Key k : {10, 20, 30, 40}) this->insert(k);
  std::vector<Key> const order = this->walked(this->walk());
  Walker w = Walker::fromFirst(this->walk());
  w.next();
  Key const stood = order[1];
  this->remove(stood);
  ASSERT_NE(w.at(), nullptr);
  EXPECT_EQ(this->keyOf(w.at()), stood);  // still held, though out of the map
  EXPECT_EQ(this->map().find(stood), nullptr);
  w.next();
  EXPECT_EQ(this->at(w), order[2]);
  // Removed and put back under the same key: the walk does not visit that key again.
  this->remove(order[2]);
  this->insert(order[2]);
  w.next();
  EXPECT_EQ(this->at(w), order[3]);
}

TYPED_TEST(WalkTest, BookmarkResumesAtTheFirstMemberAtOrAfterItsKey) {
  std::set<Key> const all = {3, 50, 77, 128, 200, 254};
  for (Key k : all) this->insert(k);
  std::vector<Key> const order = this->inOrder(all);
  for (Key bookmark : {Key{0}, Key{3}, Key{77}, Key{90}, Key{128}, Key{255}, order.back()}) {
    for (bool removed : {false, true}) {
      SCOPED_TRACE(testing::Message() << int(bookmark) << (removed ? " removed" : ""));
      std::set<Key> keys = all;
      if (removed && keys.erase(bookmark)) this->remove(bookmark);
      Walker const w = Walker::fromKey(this->walk(), &bookmark);
      EXPECT_EQ(this->at(w), this->after(keys, bookmark, true));
      if (removed && all.count(bookmark)) this->insert(bookmark);
    }
  }
}

TYPED_TEST(WalkTest, DirtyKeysAndTheCollectionWalkInOneOrder) {
  using Values = dcbstate::internal::SaValues<Holder<TypeParam>, &Holder<TypeParam>::map>;
  dcbstate::internal::SaCollOps const& c = Values::ops;
  std::vector<Key> keys = {9, 200, 1, 64, 130, 17, 255, 0};
  for (Key k : keys) this->insert(k);
  std::unique_ptr<dcbstate::internal::DirtyKeysBase> dirty = c.newDirtyKeys();
  std::shuffle(keys.begin(), keys.end(), std::mt19937(3));
  for (Key k : keys) c.dirtyIs(*dirty, &k);
  c.dirtyIs(*dirty, &keys[0]);  // once only
  EXPECT_EQ(dirty->members(), keys.size());
  std::vector<Key> dirtyOrder;
  for (Walker at = Walker::fromFirst(dirty->walk()); at.at(); at.next())
    dirtyOrder.push_back(*static_cast<Key const*>(c.dirtyKey(at.at())));
  EXPECT_EQ(dirtyOrder, this->walked(c.members(*this->holder_)));
  Key const gone = 64, never = 65;
  EXPECT_TRUE(c.dirtyDel(*dirty, &gone));
  EXPECT_FALSE(c.dirtyDel(*dirty, &never));
  for (Key k : keys) EXPECT_EQ(c.dirty(*dirty, &k), k != gone) << int(k);
  // The reflection row reaches the same map.
  using Row = dcbstate::internal::CollectionMap<&Holder<TypeParam>::map>;
  EXPECT_EQ(Row::map(*this->holder_).members(), keys.size());
  EXPECT_EQ(this->walked(Row::map(*this->holder_)), this->walked(this->walk()));
}

// Removing every member walks in the map's order and also takes what a reactor adds or
// removes meanwhile; one count and one notification per member removed.
TYPED_TEST(WalkTest, RemovingEveryMemberTakesWhatReactorsChange) {
  auto& e = *this->holder_;
  std::set<Key> keys = {5, 6, 100, 101, 180};
  for (Key k : keys) dcbstate::internal::valueIs(e, e.map, k, unsigned{k}, 300, &recordKey);
  Qoz::Ptr<KeyReactor> r(new KeyReactor);
  r->notifierIs(Qoz::Ptr<Qoz::Entity>(&e));
  r->isRegisteredNotifieeIs(true);
  std::vector<Key> const order = this->inOrder(keys);
  r->onKey = [&](Key k) {
    if (k != order[0]) return;
    // Removes the member after the first and adds another.
    dcbstate::internal::valueDel(e, e.map, e.map.find(order[1]), 300, &recordKey);
    dcbstate::internal::valueIs(e, e.map, Key{7}, 7u, 300, &recordKey);
  };
  uint32_t const writes = e.qozWriteCount();
  dcbstate::internal::valueDelAll(e, e.map, 300, &recordKey);
  EXPECT_EQ(e.map.members(), 0u);
  std::multiset<Key> told(r->keys.begin(), r->keys.end());
  std::multiset<Key> const expected = {5, 6, 7, 7, 100, 101, 180};  // 7 added, then removed
  EXPECT_EQ(told, expected);
  EXPECT_EQ(r->keys.front(), order[0]);
  EXPECT_EQ(e.qozWriteCount() - writes, 7u);
  r->notifierIs(nullptr);
}

// Runs notes and takes of `keys` at random on `ids` against a model: each take gives the id
// noted last for its key, once, a key never noted or taken already gives none, a note made
// by idSwap gives what a take would have, and the table counts the keys noted. Some notes come in
// runs of consecutive keys, as a full pass notes its children, so that a run goes along the order
// an earlier one noted them in, past the keys taken meanwhile. Room for `room` ids is made before
// the step `roomAt`.
template <class K>
void checkChildIds(dcbstate::internal::ChildIdsBase& ids, std::vector<K> const& keys,
                   uint32_t roomAt = 0, size_t room = 0) {
  std::vector<std::optional<Qoz::EntityId>> model(keys.size());
  size_t noted = 0;
  std::mt19937 rng(7);
  for (uint32_t step = 1; step <= 40 * keys.size(); ++step) {
    if (step == roomAt) ids.reserve(room);
    size_t const k = rng() % keys.size();
    auto const note = [&](size_t i, Qoz::EntityId id) {
      noted += !model[i].has_value();
      if (id.word0 % 4 == 3) {
        ASSERT_EQ(ids.idSwap(&keys[i], id), model[i].value_or(Qoz::EntityId{})) << i;
      } else {
        ids.idIs(&keys[i], id);
      }
      model[i] = id;
    };
    if (rng() % 16 == 0) {
      size_t const end = std::min(keys.size(), k + 1 + rng() % 64);
      for (size_t run = k; run < end; ++run)
        note(run, Qoz::EntityId{2 * step + 1, static_cast<uint32_t>(run)});
    } else if (rng() % 3) {
      note(k, Qoz::EntityId{2 * step + 1, 5});
    } else {
      ASSERT_EQ(ids.idTake(&keys[k]), model[k].value_or(Qoz::EntityId{})) << k;
      noted -= model[k].has_value();
      model[k].reset();
    }
    ASSERT_EQ(ids.size(), noted) << step;
  }
  for (size_t k = 0; k < keys.size(); ++k) {
    EXPECT_EQ(ids.idTake(&keys[k]), model[k].value_or(Qoz::EntityId{})) << k;
    EXPECT_EQ(ids.idTake(&keys[k]), Qoz::EntityId{}) << k;
  }
}

// The entity ids a parent's adapter notes of its children, by key, in the table of either
// kind of collection, through the table's growth, its probes past colliding keys and the
// moves its removals make.
TEST(ChildIds, GiveBackTheLastIdNotedForEachKeyOnce) {
  using dcbstate::internal::SaCollBase;
  std::vector<Key> bytes;
  for (unsigned k = 0; k < 256; ++k) bytes.push_back(static_cast<Key>(k));
  std::vector<Qoz::Name> names;  // enough of them that probes collide
  for (int k = 0; k < 3000; ++k) names.emplace_back("Ethernet" + std::to_string(k));
  {
    SCOPED_TRACE("hashed");
    checkChildIds(*SaCollBase<Holder<Hashed>, &Holder<Hashed>::map>::newChildIds(), bytes);
  }
  {
    SCOPED_TRACE("ordered");
    checkChildIds(*SaCollBase<Holder<Ordered>, &Holder<Ordered>::map>::newChildIds(), bytes);
  }
  // Room made for every key before the first, for fewer keys than are noted, and for more
  // once the table holds many.
  struct Room {
    char const* name;
    uint32_t at;
    size_t ids;
  } const rooms[] = {{"no room made", 0, 0},
                     {"room for all first", 1, 3000},
                     {"room for fewer first", 1, 100},
                     {"room for more midway", 20000, 5000}};
  for (Room const& r : rooms) {
    SCOPED_TRACE(std::string("hashed by name, ") + r.name);
    dcbstate::internal::HashedChildIds<Qoz::Name> ids;
    checkChildIds(ids, names, r.at, r.ids);
  }
  {
    SCOPED_TRACE("ordered, room asked for");
    checkChildIds(*SaCollBase<Holder<Ordered>, &Holder<Ordered>::map>::newChildIds(), bytes, 1,
                  256);
  }
}

// A child record's key put in one step (a child record framed at once) is the bytes the
// key's writer writes, for every kind of key that has such a form; a value type has none.
enum class Colour { red = 1, blue = -7 };
struct Point {
  int x;
};

template <class K>
void checkKeyWire(K const& key) {
  using Wire = dcbstate::internal::SaKeyWire<K>;
  ASSERT_TRUE(Wire::known);
  Qoz::Ptr<Qoz::NboAttrLog::Out> out(new Qoz::NboAttrLog::Out);
  dcbstate::internal::writeWire(out, key);
  std::vector<uint8_t> put(Wire::bytes(&key) + 1, 0xee);
  Wire::put(&key, put.data());
  EXPECT_EQ(put.back(), 0xee);  // nothing past its bytes
  put.pop_back();
  EXPECT_EQ(put, std::vector<uint8_t>(out->data(), out->data() + out->size()));
}

TEST(KeyWire, PutsTheBytesTheKeysWriterWrites) {
  checkKeyWire(true);
  checkKeyWire(static_cast<unsigned char>(0xa5));
  checkKeyWire(0x01020304u);
  checkKeyWire(-2);
  checkKeyWire(Colour::red);
  checkKeyWire(Colour::blue);
  checkKeyWire(Qoz::Name(""));
  checkKeyWire(Qoz::Name("Ethernet12"));
  checkKeyWire(Qoz::Name("exactly15bytes."));
  checkKeyWire(Qoz::Name("a name longer than the inline bytes"));
  checkKeyWire(Qoz::String8("Ethernet0"));
  EXPECT_FALSE(dcbstate::internal::SaKeyWire<Point>::known);
}

}  // namespace
