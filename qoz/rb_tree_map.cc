/*
 * Keeps members in key order in a red-black tree whose links lie in the members themselves and are
 * reached through ops_. A search yields the member found or the place where the key belongs;
 * insertion links a red member there and repairs upwards, while removal closes the gap and repairs
 * only if a black place was lost. A place taken from a search holds only until the map next
 * changes, and version_ moves with such changes so that iterators can notice.
 */
#include "qoz/rb_tree_map.h"

namespace Qoz {

// Reference counts: every member is held once by the link that points at it (its parent's
// left or right, or the root). An operation that moves a member from one link to another
// holds it in a local Ptr meanwhile, so no member dies half way through.

RbTreeMapGeneric::~RbTreeMapGeneric() { emptyAll(); }

RbTreeMapGeneric::Search RbTreeMapGeneric::search(void const* key) const noexcept {
  Search s;
  for (PtrInterface* m = root_.ptr(); m;) {
    if (ops_->keyEquals(key, m)) {
      s.found = m;
      return s;
    }
    s.last = m;
    s.goesLeft = ops_->keyLess(key, m);
    m = s.goesLeft ? L(m).left.ptr() : L(m).right.ptr();
  }
  return s;
}

void RbTreeMapGeneric::transplant(PtrInterface* old, PtrInterface* now) noexcept {
  PtrInterface* parent = L(old).parent;
  if (!parent) {
    root_ = Ptr<PtrInterface>(now);
  } else if (L(parent).left.ptr() == old) {
    L(parent).left = Ptr<PtrInterface>(now);
  } else {
    L(parent).right = Ptr<PtrInterface>(now);
  }
  if (now) L(now).parent = parent;
}

// Needs a right child y. With x = 10, y = 20 and y's left child b = 15, y rises, x becomes its
// left child and b becomes x's right, so the order 10, 15, 20 stays; colours are left to the
// caller.
void RbTreeMapGeneric::rotateLeft(PtrInterface* x) noexcept {
  Ptr<PtrInterface> holdX(x);
  Ptr<PtrInterface> y = L(x).right;
  PtrInterface* b = L(y.ptr()).left.ptr();
  L(x).right = Ptr<PtrInterface>(b);
  if (b) L(b).parent = x;
  transplant(x, y.ptr());
  L(y.ptr()).left = holdX;
  L(x).parent = y.ptr();
}

void RbTreeMapGeneric::rotateRight(PtrInterface* x) noexcept {
  Ptr<PtrInterface> holdX(x);
  Ptr<PtrInterface> y = L(x).left;
  PtrInterface* b = L(y.ptr()).right.ptr();
  L(x).left = Ptr<PtrInterface>(b);
  if (b) L(b).parent = x;
  transplant(x, y.ptr());
  L(y.ptr()).right = holdX;
  L(x).parent = y.ptr();
}

void RbTreeMapGeneric::memberNewChild(PtrInterface* last, PtrInterface* member,
                                      bool goesLeft) noexcept {
  RbTreeLinks& links = L(member);
  links.parent = last;
  links.left = nullptr;
  links.right = nullptr;
  // A red member leaves every path's black count as it was, so under a parent the one possible
  // breach is two reds in a row.
  colourIs(member, true);
  if (!last) {
    root_ = Ptr<PtrInterface>(member);
  } else if (goesLeft) {
    L(last).left = Ptr<PtrInterface>(member);
  } else {
    L(last).right = Ptr<PtrInterface>(member);
  }
  insertFixup(member);
  ++members_;
  ++version_;
}

void RbTreeMapGeneric::insertFixup(PtrInterface* z) noexcept {
  while (PtrInterface* p = L(z).parent) {
    if (!red(p)) break;
    PtrInterface* g = L(p).parent;  // p is red, so it is not the root
    bool pLeft = L(g).left.ptr() == p;
    PtrInterface* uncle = pLeft ? L(g).right.ptr() : L(g).left.ptr();
    // Parent and uncle take over g's black, which keeps the counts; g turns red and may now clash
    // with its own parent, two levels up.
    if (red(uncle)) {
      colourIs(p, false);
      colourIs(uncle, false);
      colourIs(g, true);
      z = g;
      continue;
    }
    // Turns an inner grandchild into an outer one. With g = 30, p = 10 and z = 20, this rotation
    // puts 20 above 10, and the rotation at g then leaves 20 on top of 10 and 30.
    if (pLeft && L(p).right.ptr() == z) {
      rotateLeft(p);
      z = p;
      p = L(z).parent;
    } else if (!pLeft && L(p).left.ptr() == z) {
      rotateRight(p);
      z = p;
      p = L(z).parent;
    }
    colourIs(p, false);
    colourIs(g, true);
    if (pLeft) {
      rotateRight(g);
    } else {
      rotateLeft(g);
    }
    break;
  }
  colourIs(root_.ptr(), false);
}

Ptr<PtrInterface> RbTreeMapGeneric::memberReplace(PtrInterface* present,
                                                  PtrInterface* member) noexcept {
  Ptr<PtrInterface> held(present);
  RbTreeLinks& from = L(present);
  RbTreeLinks& to = L(member);
  // Both members hold the subtrees until leave() clears the old links, so nothing below is freed;
  // the key is the same, so no rebalancing is needed.
  to.left = from.left;
  to.right = from.right;
  to.qozTreeWord = from.qozTreeWord;
  if (to.left) L(to.left.ptr()).parent = member;
  if (to.right) L(to.right.ptr()).parent = member;
  transplant(present, member);
  leave(present, from);
  ++version_;
  return held;
}

Ptr<PtrInterface> RbTreeMapGeneric::insertG(PtrInterface* member, void const* key) noexcept {
  Search s = search(key);
  if (s.found) return memberReplace(s.found, member);
  memberNewChild(s.last, member, s.goesLeft);
  return nullptr;
}

Ptr<PtrInterface> RbTreeMapGeneric::memberDelG(PtrInterface* z) noexcept {
  if (!L(z).parent && root_.ptr() != z) return nullptr;  // removed or displaced before
  Ptr<PtrInterface> held(z);
  // x is what moves up into the gap and may be null, so its parent is tracked apart in xParent.
  PtrInterface* x = nullptr;
  PtrInterface* xParent = nullptr;
  bool removedRed = red(z);
  if (!L(z).left) {
    x = L(z).right.ptr();
    xParent = L(z).parent;
    Ptr<PtrInterface> keep(x);
    transplant(z, x);
  } else if (!L(z).right) {
    x = L(z).left.ptr();
    xParent = L(z).parent;
    Ptr<PtrInterface> keep(x);
    transplant(z, x);
  } else {
    // Two subtrees: z's successor y (the leftmost of its right subtree) takes z's place.
    PtrInterface* y = L(z).right.ptr();
    while (L(y).left) y = L(y).left.ptr();
    Ptr<PtrInterface> holdY(y);
    // y will wear z's colour in z's place, so the colour lost from the tree is the one y has now.
    removedRed = red(y);
    x = L(y).right.ptr();
    if (L(y).parent == z) {
      xParent = y;
    } else {
      xParent = L(y).parent;
      Ptr<PtrInterface> keep(x);
      transplant(y, x);
      L(y).right = L(z).right;
      L(L(y).right.ptr()).parent = y;
    }
    transplant(z, y);
    L(y).left = L(z).left;
    L(L(y).left.ptr()).parent = y;
    colourIs(y, red(z));
  }
  if (!removedRed) deleteFixup(x, xParent);
  leave(z, L(z));
  --members_;
  ++version_;
  return held;
}

// Restores the black height after a black member left from above `x` (which may be none,
// standing for an empty subtree of `xParent`).
void RbTreeMapGeneric::deleteFixup(PtrInterface* x, PtrInterface* xParent) noexcept {
  // x's side is one black short. At the root the whole tree is short alike, and a red x is cured
  // by blackening it after the loop.
  while (x != root_.ptr() && !red(x)) {
    if (L(xParent).left.ptr() == x) {
      PtrInterface* w = L(xParent).right.ptr();  // not none: x's side is a black short
      // A red sibling is rotated above xParent so that x gets a black sibling and one of the cases
      // below applies.
      if (red(w)) {
        colourIs(w, false);
        colourIs(xParent, true);
        rotateLeft(xParent);
        w = L(xParent).right.ptr();
      }
      // Reddening w makes both sides equally short, so the lack moves up to xParent.
      if (!red(L(w).left.ptr()) && !red(L(w).right.ptr())) {
        colourIs(w, true);
        x = xParent;
        xParent = L(x).parent;
        continue;
      }
      // Only the nephew nearer to x is red; this rotation brings a red one to the far side, which
      // the last step needs.
      if (!red(L(w).right.ptr())) {
        colourIs(L(w).left.ptr(), false);
        colourIs(w, true);
        rotateRight(w);
        w = L(xParent).right.ptr();
      }
      // w replaces xParent in its colour and xParent goes down black on x's side, which supplies
      // the missing black, so the repair ends.
      colourIs(w, red(xParent));
      colourIs(xParent, false);
      colourIs(L(w).right.ptr(), false);
      rotateLeft(xParent);
    } else {
      PtrInterface* w = L(xParent).left.ptr();
      if (red(w)) {
        colourIs(w, false);
        colourIs(xParent, true);
        rotateRight(xParent);
        w = L(xParent).left.ptr();
      }
      if (!red(L(w).left.ptr()) && !red(L(w).right.ptr())) {
        colourIs(w, true);
        x = xParent;
        xParent = L(x).parent;
        continue;
      }
      if (!red(L(w).left.ptr())) {
        colourIs(L(w).right.ptr(), false);
        colourIs(w, true);
        rotateLeft(w);
        w = L(xParent).left.ptr();
      }
      colourIs(w, red(xParent));
      colourIs(xParent, false);
      colourIs(L(w).left.ptr(), false);
      rotateRight(xParent);
    }
    x = root_.ptr();
  }
  if (x) colourIs(x, false);
}

void RbTreeMapGeneric::leave(PtrInterface* m, RbTreeLinks& links) noexcept {
  links.parent = nullptr;
  links.left = nullptr;
  links.right = nullptr;
  links.qozTreeWord = 0;
  // The same bit keeps an object from being freed by its references, so it must not stay set on a
  // member that leaves.
  m->qozMarkedForDeletionIs(false);
}

void RbTreeMapGeneric::emptyAll() noexcept {
  if (members_) ++version_;
  members_ = 0;
  // Detach leaves bottom up, climbing back to the parent after each.
  PtrInterface* m = root_.ptr();
  while (m) {
    RbTreeLinks& links = L(m);
    if (links.left) {
      m = links.left.ptr();
    } else if (links.right) {
      m = links.right.ptr();
    } else {
      PtrInterface* parent = links.parent;
      m->qozMarkedForDeletionIs(false);
      links.parent = nullptr;
      links.qozTreeWord = 0;
      if (!parent) {
        root_ = nullptr;  // may free m
      } else if (L(parent).left.ptr() == m) {
        L(parent).left = nullptr;
      } else {
        L(parent).right = nullptr;
      }
      m = parent;
    }
  }
}

PtrInterface* RbTreeMapGeneric::firstG() const noexcept {
  PtrInterface* m = root_.ptr();
  if (!m) return nullptr;
  while (L(m).left) m = L(m).left.ptr();
  return m;
}

// In a tree with 20 at the root, 10 on its left and 15 to the right of 10, the successor of 15 is
// found by climbing past 10 to 20; climbing off the root gives null, the end.
PtrInterface* RbTreeMapGeneric::nextG(PtrInterface const* member) const noexcept {
  if (PtrInterface* m = L(member).right.ptr()) {
    while (L(m).left) m = L(m).left.ptr();
    return m;
  }
  PtrInterface const* m = member;
  PtrInterface* parent = L(m).parent;
  while (parent && L(parent).right.ptr() == m) {
    m = parent;
    parent = L(m).parent;
  }
  return parent;
}

// candidate is the last member where the walk turned left, the smallest one above key so far. With
// 20 at the root and 10 and 30 below it, key 15 gives 20 and key 20 gives 30.
PtrInterface* RbTreeMapGeneric::firstAfterG(void const* key) const noexcept {
  PtrInterface* candidate = nullptr;
  for (PtrInterface* m = root_.ptr(); m;) {
    if (ops_->keyEquals(key, m)) return nextG(m);
    if (ops_->keyLess(key, m)) {
      candidate = m;
      m = L(m).left.ptr();
    } else {
      m = L(m).right.ptr();
    }
  }
  return candidate;
}

PtrInterface* RbTreeMapGeneric::firstAfterMemberG(PtrInterface const* position) const noexcept {
  PtrInterface* candidate = nullptr;
  for (PtrInterface* m = root_.ptr(); m;) {
    // position may have left the map, so it is matched by key too, and the successor is taken from
    // m, whose links are live.
    if (m == position || ops_->memberEquals(position, m)) return nextG(m);
    if (ops_->memberLess(position, m)) {
      candidate = m;
      m = L(m).left.ptr();
    } else {
      m = L(m).right.ptr();
    }
  }
  return candidate;
}

PtrInterface* RbTreeMapGeneric::firstAtOrAfterG(void const* key) const noexcept {
  PtrInterface* candidate = nullptr;
  for (PtrInterface* m = root_.ptr(); m;) {
    if (ops_->keyEquals(key, m)) return m;
    if (ops_->keyLess(key, m)) {
      candidate = m;
      m = L(m).left.ptr();
    } else {
      m = L(m).right.ptr();
    }
  }
  return candidate;
}

// The black height of the subtree at `m`, or -1 when it breaks an invariant; counts its
// members into `count`.
int RbTreeMapGeneric::checkedBlackHeight(PtrInterface const* m, uint32_t& count) const noexcept {
  if (!m) return 1;
  ++count;
  RbTreeLinks const& links = L(m);
  PtrInterface const* left = links.left.ptr();
  PtrInterface const* right = links.right.ptr();
  if (left && (L(left).parent != m || !ops_->memberLess(left, m))) return -1;
  if (right && (L(right).parent != m || !ops_->memberLess(m, right))) return -1;
  if (red(m) && (red(left) || red(right))) return -1;
  int hl = checkedBlackHeight(left, count);
  int hr = checkedBlackHeight(right, count);
  if (hl < 0 || hl != hr) return -1;
  return hl + (red(m) ? 0 : 1);
}

bool RbTreeMapGeneric::valid() const noexcept {
  if (!root_) return members_ == 0;
  if (L(root_.ptr()).parent || red(root_.ptr())) return false;
  uint32_t count = 0;
  if (checkedBlackHeight(root_.ptr(), count) < 0 || count != members_) return false;
  // Order across subtrees: the in-order walk ascends.
  for (PtrInterface const *a = firstG(), *b = a ? nextG(a) : nullptr; b; a = b, b = nextG(b)) {
    // Catches what the parent-child checks cannot: 25 as the right child of 10 passes there, yet
    // on the left side of 20 it makes the walk read 10, 25, 20.
    if (!ops_->memberLess(a, b)) return false;
  }
  return true;
}

}  // namespace Qoz
