#include "qoz/string.h"

#include <cstdarg>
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
  void* block = std::malloc(sizeof(Rep) + s.size());
  if (!block) throw std::bad_alloc();
  rep_ = new (block) Rep{{1}, static_cast<uint32_t>(s.size()), stringHash(s), {0}};
  std::memcpy(rep_->bytes, s.data(), s.size());
  rep_->bytes[s.size()] = '\0';
}

void String8::retain() const noexcept {
  if (rep_) internal::countAdd(rep_->count, 1);
}

void String8::release() noexcept {
  if (rep_ && internal::countAdd(rep_->count, -1) == 0) {
    rep_->~Rep();
    std::free(rep_);
  }
  rep_ = nullptr;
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
