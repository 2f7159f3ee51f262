// Immutable byte strings: Qoz::String8 and Qoz::Name.
//
// A string holds its size and hash beside its bytes. Up to kInlineBytes bytes are held in
// the string itself (so the name of a typical entity costs no heap block of its own);
// a longer string holds one pointer to a counted heap block {count, bytes}, which copies
// share. Either way the bytes are NUL-terminated. The hash is computed once, when the
// string is made, because names are collection keys and are hashed on every lookup.
//
// The bytes of a short string are its own: a pointer or view into them lasts only as long
// as that string object (not as long as some copy of it), and moves with it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace Qoz {

// The framework's string hash: 32-bit FNV-1a over the bytes.
constexpr uint32_t stringHash(std::string_view s) noexcept {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

// Inlined always: a map finds a bucket from it on every lookup and at every chain's end of
// a walk, where a call (through the library's symbol table) would cost as much again.
[[gnu::always_inline]] constexpr uint32_t bitReverse(uint32_t v) noexcept {
  v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
  v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
  v = ((v >> 4) & 0x0f0f0f0fu) | ((v & 0x0f0f0f0fu) << 4);
  v = ((v >> 8) & 0x00ff00ffu) | ((v & 0x00ff00ffu) << 8);
  return (v >> 16) | (v << 16);
}

class String8 {
 public:
  // A read position in a string's bytes, used by the text parsers.
  using IteratorConst = char const*;

  static constexpr std::size_t kInlineBytes = 15;

  String8() noexcept = default;
  String8(char const* s) : String8(std::string_view(s)) {}
  String8(std::string_view s);
  String8(std::string const& s) : String8(std::string_view(s)) {}
  String8(String8 const& o) noexcept {
    copyFrom(o);
    retain();
  }
  String8(String8&& o) noexcept {
    copyFrom(o);
    o.clear();
  }
  String8& operator=(String8 o) noexcept {
    String8 const was(std::move(*this));  // released when it goes
    copyFrom(o);
    o.clear();
    return *this;
  }
  ~String8() { release(); }

  std::size_t size() const noexcept { return onHeap() ? heapSize() : kInlineBytes - tag(); }
  bool empty() const noexcept { return tag() == kInlineBytes; }
  // Every empty string's bytes are one object, so that begin() of one empty string meets
  // end() of any other.
  char const* data() const noexcept {
    return onHeap() ? rep()->bytes : empty() ? emptyBytes_ : bytes_;
  }
  std::string_view view() const noexcept { return {data(), size()}; }
  std::string str() const { return std::string(view()); }
  IteratorConst begin() const noexcept { return data(); }
  IteratorConst end() const noexcept { return data() + size(); }
  uint32_t hash() const noexcept { return hash_; }

  friend bool operator==(String8 const& a, String8 const& b) noexcept {
    if (a.hash_ != b.hash_) return false;
    // A short string's 16 bytes hold its size (in the tag) and zeros after its bytes: they
    // compare whole, without a call, and differ from any long string's in the tag.
    if (!a.onHeap()) return std::memcmp(a.bytes_, b.bytes_, sizeof a.bytes_) == 0;
    if (!b.onHeap() || a.heapSize() != b.heapSize()) return false;
    return a.rep() == b.rep() || a.view() == b.view();
  }
  friend bool operator<(String8 const& a, String8 const& b) noexcept { return a.view() < b.view(); }

 private:
  static constexpr char emptyBytes_[1] = {};
  static constexpr unsigned char kHeapTag = 0x80;
  struct Rep {
    std::atomic<uint32_t> count;
    char bytes[1];
  };
  // The last of the 16 bytes is the tag. A short string keeps its bytes first, zeros after
  // them, and kInlineBytes - size in the tag (at full length the tag is its terminating
  // NUL). A long string keeps its block's pointer first, its 32-bit size after it and
  // kHeapTag in the tag. No padding follows the hash, so that a member declared after a
  // [[no_unique_address]] string sits in its last four bytes.
  unsigned char tag() const noexcept { return static_cast<unsigned char>(bytes_[kInlineBytes]); }
  bool onHeap() const noexcept { return tag() == kHeapTag; }
  Rep* rep() const noexcept {
    Rep* r;
    std::memcpy(&r, bytes_, sizeof r);
    return r;
  }
  uint32_t heapSize() const noexcept {
    uint32_t n;
    std::memcpy(&n, bytes_ + sizeof(Rep*), sizeof n);
    return n;
  }
  // Member by member, never as a whole object: a string may share its tail padding.
  void copyFrom(String8 const& o) noexcept {
    std::memcpy(bytes_, o.bytes_, sizeof bytes_);
    hash_ = o.hash_;
  }
  // The empty string's state, owning nothing.
  void clear() noexcept {
    std::memset(bytes_, 0, sizeof bytes_);
    bytes_[kInlineBytes] = static_cast<char>(kInlineBytes);
    hash_ = stringHash({});
  }
  void retain() const noexcept {
    if (onHeap()) retainBlock();
  }
  void release() noexcept {
    if (onHeap()) releaseBlock();
  }
  void retainBlock() const noexcept;
  void releaseBlock() noexcept;

  alignas(Rep*) char bytes_[kInlineBytes + 1] = {
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, static_cast<char>(kInlineBytes)};
  uint32_t hash_ = stringHash({});
};

std::ostream& operator<<(std::ostream& os, String8 const& s);

// printf-style formatting into a new string.
String8 format(char const* fmt, ...) __attribute__((format(printf, 1, 2)));

// The name of an entity and the key of collections of named children.
class QozType;

class Name : public String8 {
 public:
  static QozType const* _fwkType();

  using String8::String8;
  Name() noexcept = default;
  explicit Name(String8 const& s) noexcept : String8(s) {}
};

}  // namespace Qoz

template <>
struct std::hash<Qoz::String8> {
  std::size_t operator()(Qoz::String8 const& s) const noexcept { return s.hash(); }
};
template <>
struct std::hash<Qoz::Name> {
  std::size_t operator()(Qoz::Name const& s) const noexcept { return s.hash(); }
};
