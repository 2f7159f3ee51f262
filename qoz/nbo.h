// Bytes in network byte order: the writer and the reader the attribute log is built on.
//
// Every multi-byte number goes most significant byte first. float and double travel as
// their IEEE-754 bit patterns, so every value, NaN payloads and -0.0 included, comes back
// bit for bit. A string is its byte count as a u32 followed by its bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qoz/ptr.h"
#include "qoz/string.h"

namespace Qoz {

// A tag argument that selects the byte-stream overload of an operation.
struct StreamBogon {};
inline constexpr StreamBogon streamBogon{};

// The message of the exception raised by a read past the end of the bytes.
inline constexpr char attrRecordTruncatedText[] = "attribute record truncated";

class NboAttrLog {
 public:
  class Out;
  class In;
};

// A growable byte buffer that the writers below append to.
class NboAttrLog::Out : public PtrInterface {
 public:
  uint8_t const* data() const noexcept { return bytes_.data(); }
  size_t size() const noexcept { return bytes_.size(); }
  void clear() noexcept { bytes_.clear(); }
  void writeBytes(void const* bytes, size_t n);

  void writeU8(uint8_t v) { bytes_.push_back(v); }
  void writeU16(uint16_t v);
  void writeU32(uint32_t v);
  void writeU64(uint64_t v);

 private:
  std::vector<uint8_t> bytes_;
};

// Writers; each returns its first argument so that writes chain.
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, bool v);  // 1 byte, 0 or 1
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, unsigned char v);
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, unsigned short v);
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, unsigned int v);
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, int v);
// 8 bytes; both spellings so that uint64_t picks one whatever type it names.
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, unsigned long long v);
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, unsigned long v);
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, float v);
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, double const& v);
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, String8 const& v);
// A string literal is written as a string (it would otherwise convert to bool).
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, char const* v);

class ByteConnection {
 public:
  class In;
};

// Reads numbers and strings from a byte range it does not own. A read past the end raises
// RangeException attrRecordTruncatedText; a read that raises leaves the position where it
// was.
class ByteConnection::In : public PtrInterface {
 public:
  In(uint8_t const* begin, size_t size) noexcept : begin_(begin), size_(size) {}

  size_t remaining() const noexcept { return size_ - position_; }
  size_t position() const noexcept { return position_; }

  uint8_t nextU8();
  uint16_t nextU16();
  uint32_t nextU32();
  int32_t nextI32();
  uint64_t nextU64();
  float nextFloat();
  double nextSeconds();  // any double: 8 bytes of IEEE bits
  // A byte other than 0 or 1 raises RangeException.
  bool nextbool();
  // The length is checked against the bytes remaining before the string is made.
  String8 nextString();
  void skip(size_t n);

 private:
  // Checks that n bytes remain and returns where they start, moving past them.
  uint8_t const* take(size_t n);
  uint64_t nextBigEndian(size_t n);

  uint8_t const* begin_;
  size_t size_;
  size_t position_ = 0;
};

// The attribute log's reader: bytes read the same way (record framing comes on top).
class NboAttrLog::In : public ByteConnection::In {
 public:
  using ByteConnection::In::In;
};

}  // namespace Qoz
