/*
 * Keeps the name map, each entity's parent and each entry's back pointer in step, so that an entry
 * still held after it leaves reports nothing.
 */
#include "qoz/dir.h"

namespace Qoz {

Dir::~Dir() {
  for (auto& [name, entry] : entries_) {
    // An entity given another parent meanwhile keeps that one.
    if (entry->entity_->parent() == this) entry->entity_->parentIs(nullptr);
    entry->dir_ = nullptr;
  }
}

Ptr<Dir::Entry> Dir::entry(Name const& name) const {
  auto at = entries_.find(name);
  return at == entries_.end() ? nullptr : at->second;
}

Ptr<Dir::Entry> Dir::entryIs(Ptr<Entity> const& entity, uint32_t state) {
  if (!entity) throwNullValidPtr();
  Ptr<Entry> made(new Entry(this, entity, state));
  Ptr<Entry>& slot = entries_[entity->name()];
  if (slot) {
    // Entering the same entity again replaces only its entry; its parent stays set.
    if (slot->entity_ != entity && slot->entity_->parent() == this)
      slot->entity_->parentIs(nullptr);
    slot->dir_ = nullptr;
  }
  slot = made;
  entity->parentIs(this);
  // Last, so the callback finds the entry in place; `made` keeps it alive even if the callback
  // removes it.
  told(*made);
  return made;
}

Ptr<Entity> Dir::entryDel(Name const& name) {
  auto at = entries_.find(name);
  if (at == entries_.end()) return nullptr;
  Ptr<Entry> gone = std::move(at->second);
  entries_.erase(at);
  gone->dir_ = nullptr;
  if (gone->entity_->parent() == this) gone->entity_->parentIs(nullptr);
  return gone->entity_;
}

std::vector<Ptr<Dir::Entry>> Dir::entryList() const {
  std::vector<Ptr<Entry>> out;
  out.reserve(entries_.size());
  for (auto const& [name, entry] : entries_) out.push_back(entry);
  return out;
}

void Dir::told(Entry& entry) {
  if (onEntry_) onEntry_(entry);
}

void Dir::Entry::stateIs(uint32_t state) {
  if (state == state_) return;
  state_ = state;
  // The new state is already stored, so the callback reads it.
  if (dir_) dir_->told(*this);
}

}  // namespace Qoz
