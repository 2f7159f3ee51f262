/*
 * Keeps short text inside the string object and longer text in a reference-counted heap block,
 * hashing non-empty text at construction. retainBlock and releaseBlock move that block's count,
 * and the last release frees it. format builds its result through the same constructor.
 */
#include "qoz/string.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <ostream>

#include "qoz/exception.h"
#include "qoz/ptr.h"

namespace Qoz {

String8::String8(std::string_view s) {
  if (s.empty()) return;
  if (s.size() > std::numeric_limits<uint32_t>::max() - sizeof(Rep)) {
    throw RangeException("String8 longer than 4 GiB not allowed");
  }
  auto const size = static_cast<uint32_t>(s.size());
  if (size > kInlineBytes) {
    void* block = std::malloc(offsetof(Rep, bytes) + size + 1);
    if (!block) throw std::bad_alloc();
    Rep* rep = new (block) Rep{{1}, {0}};
    std::memcpy(rep->bytes, s.data(), size);
    rep->bytes[size] = '\0';
    std::memcpy(bytes_, &rep, sizeof rep);
    std::memcpy(bytes_ + sizeof rep, &size, sizeof size);
    bytes_[kInlineBytes] = static_cast<char>(kHeapTag);
  } else {
    std::memcpy(bytes_, s.data(), size);  // the bytes after them are zero already
    // The tag counts the unused inline bytes, so at size kInlineBytes it is 0 and doubles as the
    // terminator.
    bytes_[kInlineBytes] = static_cast<char>(kInlineBytes - size);
  }
  hash_ = stringHash(s);
}

void String8::retainBlock() const noexcept { internal::countAdd(rep()->count, 1); }

void String8::releaseBlock() noexcept {
  Rep* const r = rep();
  // countAdd's result is the count after the change: 0 means no holder is left.
  if (internal::countAdd(r->count, -1) == 0) {
    r->~Rep();
    std::free(r);
  }
  clear();
}

std::ostream& operator<<(std::ostream& os, String8 const& s) { return os << s.view(); }

String8 format(char const* fmt, ...) {
  char small[128];
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  if (n < 0) throw RangeException("format failed");
  // n leaves out the terminator: 127 characters fit in small, 128 take the second pass.
  if (static_cast<std::size_t>(n) < sizeof small) return String8(std::string_view(small, n));
  std::string big(static_cast<std::size_t>(n), '\0');
  // The first pass used up args, so it must be started again.
  va_start(args, fmt);
  std::vsnprintf(big.data(), big.size() + 1, fmt, args);
  va_end(args);
  return String8(big);
}

}  // namespace Qoz
