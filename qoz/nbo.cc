/*
 * Writes strings as a length word and their bytes, and holds the reader's out-of-line parts. The
 * reads here go through take, which checks the bounds before it moves the position, so a refused
 * read changes nothing.
 */
#include "qoz/nbo.h"

#include <bit>
#include <cstring>

#include "qoz/exception.h"

namespace Qoz {

// ---- writing (the buffer and the record framing: qoz/attr_log.cc)

using OutPtr = Ptr<NboAttrLog::Out>;

OutPtr const& operator<<(OutPtr const& out, String8 const& v) {
  out->writeU32(static_cast<uint32_t>(v.size()));
  out->writeBytes(v.data(), v.size());
  return out;
}
OutPtr const& operator<<(OutPtr const& out, char const* v) { return out << String8(v); }

// ---- reading

void ByteConnection::In::throwTruncated() { throw RangeException(attrRecordTruncatedText); }
void ByteConnection::In::throwBadBool(uint8_t b) {
  throw RangeException(format("bad bool byte %u in attribute record", unsigned{b}));
}

uint64_t ByteConnection::In::nextBigEndian(size_t n) {
  uint8_t const* b = take(n);
  uint64_t v = 0;
  // Bytes 01 02 make v 0x01, then 0x0102.
  for (size_t i = 0; i < n; ++i) v = (v << 8) | b[i];
  return v;
}

uint16_t ByteConnection::In::nextU16() { return static_cast<uint16_t>(nextBigEndian(2)); }

String8 ByteConnection::In::nextString() {
  size_t const start = position_;
  // The length word is already passed here, so a body cut short must put the position back by
  // hand.
  size_t n = nextU32();
  if (n > remaining()) {
    position_ = start;
    throw RangeException(attrRecordTruncatedText);
  }
  auto const* bytes = reinterpret_cast<char const*>(take(n));
  return String8(std::string_view(bytes, n));
}

void ByteConnection::In::skip(size_t n) { take(n); }

void ByteConnection::In::positionIs(size_t position) {
  // A position equal to size_ is allowed: nothing remains there.
  if (position > size_) throw RangeException(attrRecordTruncatedText);
  position_ = position;
}

}  // namespace Qoz
