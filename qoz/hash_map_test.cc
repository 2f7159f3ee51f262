#include "qoz/hash_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

template <class Key>
class Member : public Qoz::PtrInterface {
 public:
  explicit Member(Key key) : key_(std::move(key)) { ++live; }
  ~Member() override { --live; }
  Key const& qozMapKey() const { return key_; }

  Qoz::Ptr<Member> qozChainNext_;
  static inline int live = 0;

 private:
  Key key_;
};

using U8 = unsigned char;
using ByteMember = Member<U8>;
using NameMember = Member<Qoz::Name>;
using ByteMap = Qoz::HashMap<ByteMember, U8, int>;
using NameMap = Qoz::HashMap<NameMember, Qoz::Name, int>;

// A key whose hash collides in groups of five, to exercise the ordering by key.
struct Colliding {
  int v;
  friend bool operator==(Colliding a, Colliding b) { return a.v == b.v; }
  friend bool operator<(Colliding a, Colliding b) { return a.v < b.v; }
};
uint32_t qozKeyHash(Colliding k) { return static_cast<uint32_t>(k.v / 5) * 0x9e3779b1u; }

template <class Key>
std::pair<uint32_t, Key> order(Key const& k) {
  using Qoz::qozKeyHash;
  return {Qoz::bitReverse(qozKeyHash(k)), k};
}

template <class Map>
auto keysInIterationOrder(Map const& map) {
  std::vector<std::decay_t<decltype(map.begin()->qozMapKey())>> keys;
  for (auto it = map.begin(); it; ++it) keys.push_back(it->qozMapKey());
  return keys;
}

// Inserts `keys` in the given order and checks, at every size, that each inserted key is
// found and iteration visits each member once in ascending (bitReverse(hash), key) order.
template <class Map, class Key>
void fillAndCheck(Map& map, std::vector<Key> const& keys) {
  using M = std::remove_pointer_t<decltype(map.find(keys[0]))>;
  std::vector<Key> inserted;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(map.find(keys[i]), nullptr);
    map.insert(new M(keys[i]));
    inserted.push_back(keys[i]);
    uint32_t n = static_cast<uint32_t>(inserted.size());
    ASSERT_EQ(map.members(), n);
    ASSERT_LE(map.members(), 2 * map.generic().buckets()) << "did not grow";
    bool check = (n & (n - 1)) == 0 || n == keys.size();  // at powers of two and at the end
    if (!check) continue;
    for (auto const& k : inserted) ASSERT_NE(map.find(k), nullptr) << n;
    auto expected = inserted;
    std::sort(expected.begin(), expected.end(),
              [](Key const& a, Key const& b) { return order(a) < order(b); });
    ASSERT_EQ(keysInIterationOrder(map), expected) << "after " << n << " insertions";
  }
}

TEST(HashMap, AllByteKeysStayFindableAndOrderedThroughGrowth) {
  std::vector<U8> keys;
  for (int k = 0; k < 256; ++k) keys.push_back(static_cast<U8>(k));
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  {
    ByteMap map(1);
    ASSERT_NO_FATAL_FAILURE(fillAndCheck(map, keys));
    EXPECT_EQ(map.generic().buckets(), 128u);
    EXPECT_EQ(ByteMember::live, 256);
  }
  EXPECT_EQ(ByteMember::live, 0);
}

TEST(HashMap, ThousandNamesStayFindableAndOrderedThroughGrowth) {
  std::vector<Qoz::Name> keys;
  for (int i = 0; i < 1000; ++i) keys.emplace_back("if" + std::to_string(i * 7919 % 1000));
  {
    NameMap map(4);
    ASSERT_NO_FATAL_FAILURE(fillAndCheck(map, keys));
    EXPECT_EQ(map.generic().buckets(), 512u);
    // A key equal to a member's but made apart from it is found too.
    EXPECT_NE(map.find(Qoz::Name(std::string("if999"))), nullptr);
    EXPECT_EQ(map.find(Qoz::Name("if1000")), nullptr);
  }
  EXPECT_EQ(NameMember::live, 0);
}

TEST(HashMap, MembersOfEqualHashAreOrderedByKey) {
  using M = Member<Colliding>;
  std::vector<Colliding> keys;
  for (int v = 0; v < 200; ++v) keys.push_back({v});
  std::shuffle(keys.begin(), keys.end(), std::mt19937(3));
  Qoz::HashMap<M, Colliding, int> map(1);
  ASSERT_NO_FATAL_FAILURE(fillAndCheck(map, keys));
  // Removing each member while standing on it still walks every key in order.
  std::vector<Colliding> all = keysInIterationOrder(map), seen;
  for (auto it = map.begin(); it; ++it) {
    seen.push_back(it->qozMapKey());
    map.remove(it.ptr());
  }
  EXPECT_EQ(seen, all);
  EXPECT_EQ(M::live, 0);
}

// One member per key: a member inserted under a present key takes that member's place in its
// chain, whether it is first, inside or last among keys of one hash, and at any size.
TEST(HashMap, InsertingUnderAPresentKeyReplacesTheMember) {
  using M = Member<Colliding>;
  for (int size : {1, 5, 12, 200}) {
    SCOPED_TRACE(size);
    Qoz::HashMap<M, Colliding, int> map(1);
    for (int v = 0; v < size; ++v) map.insert(new M({v}));
    std::vector<Colliding> const keys = keysInIterationOrder(map);
    for (Colliding k : keys) {
      Qoz::Ptr<M> present = map.find(k);
      Qoz::Ptr<M> replacement = new M(k);
      uint32_t const version = map.version();
      Qoz::Ptr<M> replaced = map.insert(replacement.ptr());
      ASSERT_EQ(replaced, present) << k.v;
      EXPECT_EQ(replaced->qozChainNext_, nullptr);
      EXPECT_EQ(replaced->references(), 2u) << "ours and the result's";
      EXPECT_EQ(map.find(k), replacement.ptr());
      EXPECT_NE(map.version(), version);
      ASSERT_EQ(map.members(), static_cast<uint32_t>(size));
    }
    EXPECT_EQ(keysInIterationOrder(map), keys);
    Qoz::Ptr<M> first = map.find(keys[0]);
    EXPECT_EQ(map.insert(first.ptr()), nullptr) << "a member inserted again stays put";
    EXPECT_EQ(map.members(), static_cast<uint32_t>(size));
  }
  EXPECT_EQ(M::live, 0);
}

TEST(HashMap, InitialBucketsRoundUpToAPowerOfTwo) {
  std::pair<uint32_t, uint32_t> const cases[] = {{0, 1}, {1, 1}, {2, 2}, {5, 8}, {8, 8}, {9, 16}};
  for (auto [asked, got] : cases) {
    ByteMap map(asked);
    EXPECT_EQ(map.generic().buckets(), 0u) << "allocates on the first insertion";
    EXPECT_FALSE(map.begin() || map.find(U8{1}));
    map.insert(new ByteMember(1));
    EXPECT_EQ(map.generic().buckets(), got) << asked;
  }
}

TEST(HashMap, MemberReferenceCounts) {
  std::vector<Qoz::Ptr<ByteMember>> held;
  for (int k = 0; k < 40; ++k) held.emplace_back(new ByteMember(static_cast<U8>(k * 5)));
  auto refsAre = [&](uint32_t inMap, uint32_t outOfMap, ByteMap const& map) {
    for (auto const& m : held) {
      bool in = map.find(m->qozMapKey()) == m.ptr();
      EXPECT_EQ(m->references(), in ? inMap : outOfMap) << int(m->qozMapKey());
    }
  };
  {
    ByteMap map(2);
    for (auto const& m : held) map.insert(m.ptr());
    refsAre(2, 1, map);
    for (std::size_t i = 0; i < held.size(); i += 3) {
      Qoz::Ptr<ByteMember> removed = map.remove(held[i].ptr());
      EXPECT_EQ(removed, held[i]);
      EXPECT_EQ(held[i]->references(), 2u);  // ours and the result's
      EXPECT_EQ(removed->qozChainNext_, nullptr);
    }
    EXPECT_EQ(map.members(), 26u);
    refsAre(2, 1, map);
    map.clear();
    EXPECT_FALSE(map.begin() || map.members());
    for (auto const& m : held) EXPECT_TRUE(m->references() == 1 && !m->qozChainNext_);
    for (auto const& m : held) map.insert(m.ptr());  // the emptied map is as good as new
    refsAre(2, 1, map);
  }
  for (auto const& m : held) EXPECT_EQ(m->references(), 1u) << "map destruction";

  // Members only the map holds die when it lets go of them.
  held.clear();
  ByteMap map(1);
  for (int k = 0; k < 10; ++k) map.insert(new ByteMember(static_cast<U8>(k)));
  map.remove(map.find(U8{3}));
  EXPECT_EQ(ByteMember::live, 9);
  map.clear();
  EXPECT_EQ(ByteMember::live, 0);
}

// A byte-keyed map iterated while it changes.
class HashMapIteration : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int k = 0; k < 256; k += 2) map_.insert(new ByteMember(static_cast<U8>(k)));
  }
  static bool less(U8 a, U8 b) { return order(a) < order(b); }
  std::vector<U8> orderedKeys() { return keysInIterationOrder(map_); }

  ByteMap map_{1};
};

TEST_F(HashMapIteration, RemovingTheCurrentMemberContinuesAtTheNext) {
  std::vector<U8> all = orderedKeys(), seen;
  for (auto it = map_.begin(); it; ++it) {
    seen.push_back(it->qozMapKey());
    map_.remove(it.ptr());
    EXPECT_EQ(it->references(), 1u) << "the iterator alone keeps it";
  }
  EXPECT_EQ(seen, all);
  EXPECT_EQ(ByteMember::live, 0);
}

TEST_F(HashMapIteration, ChangesBeforeAndAfterThePosition) {
  std::vector<U8> all = orderedKeys();
  auto it = map_.at(map_.find(all[40]));
  U8 here = it->qozMapKey();
  // Remove members on both sides, add odd keys on both sides, and grow the map meanwhile.
  map_.remove(map_.find(all[39]));
  map_.remove(map_.find(all[41]));
  std::set<U8> addedAfter;
  for (int k = 1; k < 256; k += 2) {
    map_.insert(new ByteMember(static_cast<U8>(k)));
    if (less(here, static_cast<U8>(k))) addedAfter.insert(static_cast<U8>(k));
  }
  // The member stood on is replaced by a new one of the same key: that is not "after" it.
  map_.remove(it.ptr());
  map_.insert(new ByteMember(here));
  std::vector<U8> rest;
  for (++it; it; ++it) rest.push_back(it->qozMapKey());
  std::vector<U8> expected(all.begin() + 42, all.end());
  expected.insert(expected.end(), addedAfter.begin(), addedAfter.end());
  std::sort(expected.begin(), expected.end(), less);
  EXPECT_EQ(rest, expected);
}

TEST_F(HashMapIteration, RandomChangesNeverRepeatOrSkipAMember) {
  std::mt19937 rng(11);
  for (int round = 0; round < 20; ++round) {
    map_.clear();
    SetUp();
    std::set<U8> mustSee;  // members ordered after the position and still in the map
    for (auto it = map_.begin(); it; ++it) mustSee.insert(it->qozMapKey());
    std::vector<U8> seen;
    for (auto it = map_.begin(); it; ++it) {
      U8 here = it->qozMapKey();
      ASSERT_TRUE(seen.empty() || less(seen.back(), here)) << "out of order or repeated";
      ASSERT_EQ(mustSee.erase(here), 1u) << "visited a member already passed or removed";
      seen.push_back(here);
      for (int op = static_cast<int>(rng() % 4); op > 0; --op) {
        auto k = static_cast<U8>(rng() % 256);
        ByteMember* m = map_.find(k);
        if (m) {
          map_.remove(m);
          mustSee.erase(k);
        } else {
          map_.insert(new ByteMember(k));
          if (less(here, k)) mustSee.insert(k);
        }
      }
    }
    EXPECT_TRUE(mustSee.empty()) << mustSee.size() << " members skipped in round " << round;
  }
}

TEST(HashMap, StartAtAKeyFindsItsPlaceWhetherOrNotTheKeyIsThere) {
  using CollidingMember = Member<Colliding>;
  Qoz::HashMap<CollidingMember, Colliding, int> map(2);
  for (int v : {0, 2, 4, 5, 9, 13, 20, 31}) map.insert(new CollidingMember(Colliding{v}));
  std::vector<Colliding> const all = keysInIterationOrder(map);
  for (int v = 0; v <= 35; ++v) {
    SCOPED_TRACE(v);
    // The first member ordered at or after v, in iteration order.
    auto at = std::find_if(all.begin(), all.end(),
                           [&](Colliding k) { return !(order(k) < order(Colliding{v})); });
    auto it = map.startAt(Colliding{v});
    if (at == all.end()) {
      EXPECT_FALSE(it);
    } else {
      ASSERT_TRUE(it);
      EXPECT_EQ(it->qozMapKey(), *at);
    }
  }
  Qoz::HashMap<CollidingMember, Colliding, int> const empty(4);
  EXPECT_FALSE(empty.startAt(Colliding{1}));
}

}  // namespace
