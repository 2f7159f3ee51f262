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
  String8(String8 const& o) noexcept : s_(o.s_) { retain(); }
  String8(String8&& o) noexcept : s_(o.s_) { o.s_ = Storage(); }
  String8& operator=(String8 o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~String8() { release(); }

  std::size_t size() const noexcept { return s_.size; }
  bool empty() const noexcept { return size() == 0; }
  // Every empty string's bytes are one object, so that begin() of one empty string meets
  // end() of any other.
  char const* data() const noexcept {
    return onHeap() ? s_.rep->bytes : s_.size ? s_.bytes : emptyBytes_;
  }
  std::string_view view() const noexcept { return {data(), size()}; }
  std::string str() const { return std::string(view()); }
  IteratorConst begin() const noexcept { return data(); }
  IteratorConst end() const noexcept { return data() + size(); }
  uint32_t hash() const noexcept { return s_.hash; }

  friend bool operator==(String8 const& a, String8 const& b) noexcept {
    if (a.s_.hash != b.s_.hash || a.s_.size != b.s_.size) return false;
    // A short string's unused bytes are zero: its bytes compare whole, without a call.
    if (!a.onHeap()) return std::memcmp(a.s_.bytes, b.s_.bytes, sizeof a.s_.bytes) == 0;
    return a.s_.rep == b.s_.rep || a.view() == b.view();
  }
  friend bool operator<(String8 const& a, String8 const& b) noexcept { return a.view() < b.view(); }

 private:
  static constexpr char emptyBytes_[1] = {};
  struct Rep {
    std::atomic<uint32_t> count;
    char bytes[1];
  };
  // Trivially copyable, so that moves and swaps copy it whole; a short string's unused
  // bytes are zero.
  struct Storage {
    union {
      Rep* rep;
      char bytes[kInlineBytes + 1] = {};
    };
    uint32_t size = 0;
    uint32_t hash = stringHash({});
  };
  bool onHeap() const noexcept { return s_.size > kInlineBytes; }
  void retain() const noexcept {
    if (onHeap()) retainBlock();
  }
  void release() noexcept {
    if (onHeap()) releaseBlock();
  }
  void retainBlock() const noexcept;
  void releaseBlock() noexcept;

  Storage s_;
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
