#include "qoz/rb_tree_map.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

// A key ordered by (group, number), with == and < written out as key types write them.
struct Key {
  int group;
  unsigned number;
  friend bool operator==(Key a, Key b) { return a.group == b.group && a.number == b.number; }
  friend bool operator<(Key a, Key b) {
    return a.group != b.group ? a.group < b.group : a.number < b.number;
  }
};

class Member : public Qoz::PtrInterface {
 public:
  Member(Key key, int value) : value(value), key_(key) { ++live; }
  ~Member() override { --live; }
  Key const& qozMapKey() const { return key_; }

  Qoz::RbTreeLinks qozTreeLinks_;
  int value;
  static inline int live = 0;

 private:
  Key key_;
};

using Map = Qoz::RbTreeMap<Member, Key, int>;
using Model = std::map<Key, int>;

std::vector<Key> keysOf(Map const& map) {
  std::vector<Key> keys;
  for (auto it = map.begin(); it; ++it) keys.push_back(it->qozMapKey());
  return keys;
}
std::vector<Key> keysOf(Model const& model) {
  std::vector<Key> keys;
  for (auto const& [k, v] : model) keys.push_back(k);
  return keys;
}

std::string text(std::optional<Key> k) {
  return k ? std::to_string(k->group) + "/" + std::to_string(k->number) : "end";
}
std::string text(Member const* m) { return m ? text(std::optional<Key>(m->qozMapKey())) : "end"; }
std::optional<Key> keyAt(Model::const_iterator it, Model const& model) {
  if (it == model.end()) return std::nullopt;
  return it->first;
}

// The map and std::map under random insertions, replacements and removals, with iterators
// held across the changes (some standing on members being removed): after every step the
// tree's invariants hold, the two agree on every member and on every search, and each
// iterator goes on at the smallest key greater than the one it stood on.
TEST(RbTreeMap, AgreesWithTheModelUnderRandomChangesAndIterators) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    auto key = [&] {
      return Key{static_cast<int>(rng() % 3) - 1, static_cast<unsigned>(rng() % 40)};
    };
    {
      Map map;
      Model model;
      struct Held {
        Map::Iterator it;
        Key at;
      };
      std::vector<Held> held;
      uint32_t version = map.version();
      for (int step = 0; step < 1500; ++step) {
        Key k = key();
        bool changed = false;  // whether the step changed the membership
        switch (rng() % 8) {
          case 0:
          case 1:
          case 2: {  // insert, or replace the member of that key
            Qoz::Ptr<Member> m(new Member(k, step));
            Qoz::Ptr<Member> displaced = map.insert(m.ptr());
            EXPECT_EQ(displaced != nullptr, model.count(k) == 1);
            if (displaced) {
              EXPECT_EQ(displaced->value, model[k]);
              EXPECT_FALSE(displaced->qozTreeLinks_.left || displaced->qozTreeLinks_.right ||
                           displaced->qozTreeLinks_.parent);
            }
            model[k] = step;
            changed = true;
            break;
          }
          case 3:
          case 4: {  // remove by key
            Member* m = map.find(k);
            EXPECT_EQ(m != nullptr, model.count(k) == 1);
            if (m) {
              Qoz::Ptr<Member> removed = map.remove(m);
              EXPECT_EQ(removed.ptr(), m);
              model.erase(k);
              changed = true;
            }
            break;
          }
          case 5: {  // remove the member an iterator stands on
            if (held.empty()) break;
            Held& h = held[rng() % held.size()];
            if (!h.it) break;
            // A member that was removed or replaced meanwhile is no member: nothing happens.
            bool member = map.find(h.at) == h.it.ptr();
            Qoz::Ptr<Member> removed = map.remove(h.it.ptr());
            EXPECT_EQ(removed != nullptr, member);
            if (member) model.erase(h.at);
            changed = member;
            break;
          }
          case 6: {  // a new iterator somewhere
            if (held.size() >= 6) held.erase(held.begin());
            Map::Iterator it = rng() % 2 ? map.begin() : map.startAt(k);
            if (!it) break;
            held.push_back({it, it->qozMapKey()});
            break;
          }
          case 7: {  // advance an iterator, across whatever changed since its last step
            if (held.empty()) break;
            Held& h = held[rng() % held.size()];
            if (!h.it) break;
            ++h.it;
            EXPECT_EQ(text(h.it.ptr()), text(keyAt(model.upper_bound(h.at), model)));
            if (h.it) h.at = h.it->qozMapKey();
            break;
          }
        }
        ASSERT_TRUE(map.generic().valid()) << "step " << step;
        ASSERT_EQ(map.members(), model.size());
        EXPECT_EQ(map.version() != version, changed);
        version = map.version();
        Key probe = key();
        Member* found = map.find(probe);
        ASSERT_EQ(found != nullptr, model.count(probe) == 1);
        if (found) {
          EXPECT_EQ(found->value, model[probe]);
        }
        EXPECT_EQ(text(map.startAt(probe).ptr()), text(keyAt(model.lower_bound(probe), model)));
        EXPECT_EQ(text(map.startAfter(probe).ptr()), text(keyAt(model.upper_bound(probe), model)));
      }
      EXPECT_EQ(keysOf(map), keysOf(model));
      held.clear();
      EXPECT_EQ(Member::live, static_cast<int>(model.size()));
    }
    EXPECT_EQ(Member::live, 0);
  }
}

TEST(RbTreeMap, VersionStartsAtOneAndMovesWithEveryChangeOfMembership) {
  Map map;
  EXPECT_EQ(map.version(), 1u);
  EXPECT_EQ(map.members(), 0u);
  map.insert(new Member({0, 1}, 1));
  EXPECT_EQ(map.version(), 2u);
  map.insert(new Member({0, 1}, 2));  // a replacement
  EXPECT_EQ(map.version(), 3u);
  EXPECT_EQ(map.members(), 1u);
  map.find({0, 1})->value = 5;  // a change inside a member is no change of the map
  EXPECT_EQ(map.version(), 3u);
  map.remove(map.find({0, 1}));
  EXPECT_EQ(map.version(), 4u);
  map.clear();  // nothing to drop
  EXPECT_EQ(map.version(), 4u);
}

// The two halves of an insertion, as the generated mutators use them: a search that
// remembers where it ended, then a new child there or a replacement of the present member.
TEST(RbTreeMap, SearchThenNewChildOrReplace) {
  Map map;
  Map::Search s = map.search({1, 2});
  EXPECT_EQ(s.found, nullptr);
  EXPECT_EQ(s.last, nullptr);
  EXPECT_TRUE(s.goesLeft);
  Qoz::Ptr<Member> first(new Member({1, 2}, 1));
  map.memberNewChild(s, first.ptr());
  s = map.search({1, 0});
  EXPECT_EQ(s.last, first.ptr());
  EXPECT_TRUE(s.goesLeft);
  map.memberNewChild(s, new Member({1, 0}, 2));
  s = map.search({2, 0});
  EXPECT_FALSE(s.goesLeft);
  map.memberNewChild(s, new Member({2, 0}, 3));

  s = map.search({1, 2});
  ASSERT_EQ(s.found, first.ptr());
  Qoz::Ptr<Member> second(new Member({1, 2}, 4));
  Qoz::Ptr<Member> displaced = map.memberReplace(static_cast<Member*>(s.found), second.ptr());
  EXPECT_EQ(displaced, first);
  EXPECT_EQ(map.find({1, 2}), second.ptr());
  EXPECT_TRUE(map.generic().valid());
  EXPECT_EQ(keysOf(map), (std::vector<Key>{{1, 0}, {1, 2}, {2, 0}}));
  EXPECT_FALSE(first->qozTreeLinks_.parent || first->qozTreeLinks_.left ||
               first->qozTreeLinks_.right);
}

// An iterator on a member that is removed (or replaced) goes on at the next greater key; a
// bookmark kept as a removed key resumes at the first key not below it.
TEST(RbTreeMap, IteratorsAndBookmarksFindTheirPlaceAfterChanges) {
  Map map;
  for (unsigned n : {2u, 4u, 6u, 8u}) map.insert(new Member({0, n}, 0));
  Map::Iterator it = map.startAt({0, 4});
  Map::Iterator other = map.startAt({0, 4});
  Qoz::Ptr<Member> gone = map.remove(it.ptr());
  EXPECT_EQ(gone->references(), 3u);  // the result and both iterators hold it
  ++it;
  EXPECT_EQ(text(it.ptr()), "0/6");
  map.insert(new Member({0, 5}, 0));
  ++other;  // the map changed twice since: the smallest key greater than 4
  EXPECT_EQ(text(other.ptr()), "0/5");

  Map::Iterator onSix = map.startAt({0, 6});
  map.insert(new Member({0, 6}, 1));  // replaced under the iterator: its key is skipped
  ++onSix;
  EXPECT_EQ(text(onSix.ptr()), "0/8");

  EXPECT_EQ(text(map.startAt({0, 7}).ptr()), "0/8");  // a bookmark of a removed key
  EXPECT_EQ(text(map.startAt({0, 9}).ptr()), "end");  // nothing at or above it
  EXPECT_EQ(text(map.startAfter({0, 8}).ptr()), "end");
  ++it;
  ++it;
  EXPECT_FALSE(it);
  ++it;  // stays at the end
  EXPECT_FALSE(it);
}

// Emptying detaches every member, so one held elsewhere keeps nothing else alive; marks
// end with membership; a large map empties without deep recursion.
TEST(RbTreeMap, EmptyingDetachesEveryMemberAndClearsMarks) {
  Qoz::Ptr<Member> kept;
  {
    Map map;
    for (unsigned n = 0; n < 100000; ++n) map.insert(new Member({0, n}, 0));
    EXPECT_TRUE(map.generic().valid());
    kept = map.find({0, 50000});
    kept->qozMarkedForDeletionIs(true);
    map.clear();
    EXPECT_EQ(map.members(), 0u);
    EXPECT_FALSE(map.begin());
  }
  EXPECT_EQ(Member::live, 1);
  EXPECT_FALSE(kept->qozMarkedForDeletion());
  EXPECT_FALSE(kept->qozTreeLinks_.left || kept->qozTreeLinks_.right || kept->qozTreeLinks_.parent);
  kept = nullptr;
  EXPECT_EQ(Member::live, 0);

  Map map;
  Qoz::Ptr<Member> m(new Member({0, 1}, 0));
  map.insert(m.ptr());
  m->qozMarkedForDeletionIs(true);
  map.remove(m.ptr());
  EXPECT_FALSE(m->qozMarkedForDeletion());
}

// The cells of ordered value and record collections.
struct Record {
  Key k;
  int priority = 0;
  Key key() const { return k; }  // by value, as generated accessors return
  friend bool operator==(Record const& a, Record const& b) {
    return a.k == b.k && a.priority == b.priority;
  }
};
class RecordCell : public Qoz::RbTreeRecordCell<RecordCell, Record, &Record::key> {
 public:
  using RbTreeRecordCell::RbTreeRecordCell;
};
class ValueCell : public Qoz::RbTreeValueCell<ValueCell, Key, bool> {
 public:
  using RbTreeValueCell::RbTreeValueCell;
};

TEST(RbTreeMap, CellsOfValueAndRecordCollections) {
  Qoz::RbTreeMap<RecordCell, Key, Record> records;
  records.insert(new RecordCell({{1, 3}, 7}));
  records.insert(new RecordCell({{-1, 9}, 2}));
  records.insert(new RecordCell({{1, 1}, 5}));
  RecordCell* cell = records.find({1, 3});
  ASSERT_NE(cell, nullptr);
  cell->valueIs({{1, 3}, 6});  // in place: the key and so the place stay
  EXPECT_EQ(records.find({1, 3})->value(), (Record{{1, 3}, 6}));
  std::vector<int> priorities;
  for (auto it = records.begin(); it; ++it) priorities.push_back(it->value().priority);
  EXPECT_EQ(priorities, (std::vector<int>{2, 5, 6}));
  EXPECT_TRUE(records.generic().valid());

  Qoz::RbTreeMap<ValueCell, Key, bool> values;
  values.insert(new ValueCell({0, 2}, true));
  values.insert(new ValueCell({0, 1}, false));
  EXPECT_EQ(text(values.begin().ptr() ? std::optional<Key>(values.begin()->key()) : std::nullopt),
            "0/1");
  EXPECT_FALSE(values.find({0, 1})->value());
  EXPECT_EQ(values.find({0, 3}), nullptr);
}

}  // namespace
