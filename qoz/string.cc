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
  char* bytes = s_.bytes;
  if (s.size() > kInlineBytes) {
    void* block = std::malloc(offsetof(Rep, bytes) + s.size() + 1);
    if (!block) throw std::bad_alloc();
    s_.rep = new (block) Rep{{1}, {0}};
    bytes = s_.rep->bytes;
  }
  std::memcpy(bytes, s.data(), s.size());
  bytes[s.size()] = '\0';
  s_.size = static_cast<uint32_t>(s.size());
  s_.hash = stringHash(s);
}

void String8::retainBlock() const noexcept { internal::countAdd(s_.rep->count, 1); }

void String8::releaseBlock() noexcept {
  if (internal::countAdd(s_.rep->count, -1) == 0) {
    s_.rep->~Rep();
    std::free(s_.rep);
  }
  s_ = Storage();
}

std::ostream& operator<<(std::ostream& os, String8 const& s) { return os << s.view(); }

String8 format(char const* fmt, ...) {
  char small[128];
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(small, sizeof small, fmt, args);
  va_end(args);
  if (n < 0) throw RangeException("format failed");
  if (static_cast<std::size_t>(n) < sizeof small) return String8(std::string_view(small, n));
  std::string big(static_cast<std::size_t>(n), '\0');
  va_start(args, fmt);
  std::vsnprintf(big.data(), big.size() + 1, fmt, args);
  va_end(args);
  return String8(big);
}

}  // namespace Qoz
