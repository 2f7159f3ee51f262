// Directories: named entities kept together, such as the roots that the peers of a
// process's connections put there.
//
// A replica keeps what its peers mount in a directory (Connection::Endpoint takes one):
// each root that arrives over a connection becomes an entry, named as the root, with the
// directory as the root's parent. The directory outlives connections, so that when a
// peer mounts the same root again after a cut, the connection finds the copy it already
// has (same name, same type) and brings it up to date instead of making a second one.
//
// An entry's state says where its copy stands; the directory tells its callback of every
// entry that is made and of every change of state. Callbacks run inside the caller's
// pump of the connection, never on a thread of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "qoz/entity.h"

namespace Qoz {

class Dir : public Entity {
 public:
  class Entry;

  // The state of an entry's copy.
  enum EntryState : uint32_t {
    entryDetached = 0,   // no connection brings it changes (it went, or none came yet)
    entryMounted = 1,    // a peer mounted it: a new copy, its whole state on the way
    entryResyncing = 2,  // a peer mounted it again over the copy here: on the way
    entrySynced = 3,     // the peer's whole state has arrived; changes follow as they happen
  };

  using EntryFn = std::function<void(Entry& entry)>;

  explicit Dir(Name name) noexcept : Entity(std::move(name)) {}
  // Every entry's entity loses this directory as its parent.
  ~Dir() override;

  // The entry of `name`, or null.
  Ptr<Entry> entry(Name const& name) const;
  // Enters `entity` under its own name, as its parent; an entry of that name is replaced.
  // The callback hears of the new entry.
  Ptr<Entry> entryIs(Ptr<Entity> const& entity, uint32_t state = entryDetached);
  // Removes the entry of `name` and returns its entity (null for none), parent cleared.
  Ptr<Entity> entryDel(Name const& name);
  size_t entries() const noexcept { return entries_.size(); }
  // The entries, in name order.
  std::vector<Ptr<Entry>> entryList() const;

  // Told of each new entry and each change of an entry's state.
  void onEntryIs(EntryFn fn) { onEntry_ = std::move(fn); }

 private:
  friend class Entry;
  void told(Entry& entry);

  std::map<Name, Ptr<Entry>> entries_;
  EntryFn onEntry_;
};

class Dir::Entry : public PtrInterface {
 public:
  Name const& name() const noexcept { return name_; }
  Ptr<Entity> const& entity() const noexcept { return entity_; }
  uint32_t state() const noexcept { return state_; }
  // Sets the state; the directory's callback hears of a change (not of the same state).
  void stateIs(uint32_t state);
  // The directory; null once the entry left it.
  Dir* dir() const noexcept { return dir_; }
  // What brings the copy its changes (a connection endpoint, opaque here), null for none.
  void const* source() const noexcept { return source_; }
  void sourceIs(void const* source) noexcept { source_ = source; }

 private:
  friend class Dir;
  Entry(Dir* dir, Ptr<Entity> entity, uint32_t state) noexcept
      : dir_(dir), name_(entity->name()), entity_(std::move(entity)), state_(state) {}

  Dir* dir_;
  Name name_;
  Ptr<Entity> entity_;
  uint32_t state_;
  void const* source_ = nullptr;
};

}  // namespace Qoz
