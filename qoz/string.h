// Shared, counted, immutable byte strings: Qoz::String8 and Qoz::Name.
//
// A string holds one pointer to a heap block {count, size, hash, bytes}; copies share the
// block. The empty string holds no block at all, so default-constructed names cost nothing.
// The hash is computed once, when the block is made, because names are collection keys
// and are hashed on every lookup.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace Qoz {

// The framework's string hash: 32-bit FNV-1a over the bytes.
constexpr uint32_t stringHash(std::string_view s) noexcept {
  uint32_t h = 2166136261u;
  for (unsigned char c : s) h = (h ^ c) * 16777619u;
  return h;
}

constexpr uint32_t bitReverse(uint32_t v) noexcept {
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

  String8() noexcept = default;
  String8(char const* s) : String8(std::string_view(s)) {}
  String8(std::string_view s);
  String8(std::string const& s) : String8(std::string_view(s)) {}
  String8(String8 const& o) noexcept : rep_(o.rep_) { retain(); }
  String8(String8&& o) noexcept : rep_(o.rep_) { o.rep_ = nullptr; }
  String8& operator=(String8 o) noexcept {
    std::swap(rep_, o.rep_);
    return *this;
  }
  ~String8() { release(); }

  std::size_t size() const noexcept { return rep_ ? rep_->size : 0; }
  bool empty() const noexcept { return size() == 0; }
  // Every empty string's bytes are one object, so that begin() and end() of an empty
  // string meet (two evaluations of a literal "" need not be the same array).
  char const* data() const noexcept { return rep_ ? rep_->bytes : emptyBytes_; }
  std::string_view view() const noexcept { return {data(), size()}; }
  std::string str() const { return std::string(view()); }
  IteratorConst begin() const noexcept { return data(); }
  IteratorConst end() const noexcept { return data() + size(); }
  uint32_t hash() const noexcept { return rep_ ? rep_->hash : stringHash({}); }

  friend bool operator==(String8 const& a, String8 const& b) noexcept {
    return a.rep_ == b.rep_ || (a.hash() == b.hash() && a.view() == b.view());
  }
  friend bool operator<(String8 const& a, String8 const& b) noexcept { return a.view() < b.view(); }

 private:
  static constexpr char emptyBytes_[1] = {};
  struct Rep {
    std::atomic<uint32_t> count;
    uint32_t size;
    uint32_t hash;
    char bytes[1];
  };
  void retain() const noexcept;
  void release() noexcept;

  Rep* rep_ = nullptr;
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
