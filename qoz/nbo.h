// Bytes in network byte order: the writer and the reader the attribute log is built on.
//
// Every multi-byte number goes most significant byte first. float and double travel as
// their IEEE-754 bit patterns, so every value, NaN payloads and -0.0 included, comes back
// bit for bit. A string is its byte count as a u32 followed by its bytes.
//
// On top of the bytes, Out frames attribute-log records and In reads them back one record
// at a time; qoz/attr_log.h describes the record format, and defines what is declared
// here for it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "qoz/ptr.h"
#include "qoz/string.h"

namespace Qoz {

// A tag argument that selects the byte-stream overload of an operation.
struct StreamBogon {};
inline constexpr StreamBogon streamBogon{};

// The message of the exception raised by a read past the end of the bytes.
inline constexpr char attrRecordTruncatedText[] = "attribute record truncated";

struct EntityId;

class NboAttrLog {
 public:
  class Out;
  class In;
  struct MsgHeader;   // qoz/attr_log.h
  struct HeaderTail;  // qoz/attr_log.h
  class FlowOut;      // qoz/flow.h
  class FlowIn;
  class Demuxer;         // qoz/demuxer.h
  class DemuxerManager;  // qoz/attr_log_in.h
};

// A growable byte buffer that the writers below append to.
//
// As the output of a connection it is also the attribute log's record writer: it frames
// records (nextHeaderIs opens one, the close token ends it), takes a record back that
// could not be finished (rollbackTo), has a capacity that says when it is full
// (hasSufficientBuffer), and hands whole records to the connection (transmit). Bytes stay
// here until transmitted; a record still open is never transmitted.
class NboAttrLog::Out : public PtrInterface {
 public:
  static constexpr size_t unbounded = std::numeric_limits<size_t>::max();

  Out() noexcept = default;
  ~Out() override;
  Out(Out const&) = delete;
  Out& operator=(Out const&) = delete;

  uint8_t const* data() const noexcept { return bytes_; }
  size_t size() const noexcept { return size_; }
  // Drops every pending byte, an open record's included.
  void clear() noexcept;
  void writeBytes(void const* bytes, size_t n) {
    if (n) std::memcpy(grow(n), bytes, n);
  }

  // The writers append in place: one capacity test, then the bytes.
  void writeU8(uint8_t v) { *grow(1) = v; }
  void writeU16(uint16_t v) { putU16(grow(2), v); }
  void writeU32(uint32_t v) { putU32(grow(4), v); }
  void writeU64(uint64_t v) { putU64(grow(8), v); }
  // The next n bytes, to be filled by the caller.
  uint8_t* grow(size_t n) {
    if (allocated_ - size_ < n) reserve(n);
    uint8_t* at = bytes_ + size_;
    size_ += n;
    return at;
  }
  static void putBigEndian(uint8_t* at, uint64_t v, int n) noexcept {
    for (int i = 0; i < n; ++i) at[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
  }
  // The fixed widths, as one byte swap and one store each.
  static void putU16(uint8_t* at, uint16_t v) noexcept {
    v = __builtin_bswap16(v);
    std::memcpy(at, &v, 2);
  }
  static void putU32(uint8_t* at, uint32_t v) noexcept {
    v = __builtin_bswap32(v);
    std::memcpy(at, &v, 4);
  }
  static void putU64(uint8_t* at, uint64_t v) noexcept {
    v = __builtin_bswap64(v);
    std::memcpy(at, &v, 8);
  }

  // ---- Records (qoz/attr_log.h).
  // Opens a record: its length word (filled in when it ends) and the header. A record
  // still open is dropped and Qoz::AttrLogRecordException raised: its writer was cut off,
  // and the caller is to write its own record again.
  void nextHeaderIs(MsgHeader const& header);
  // The body's open token (1) or close token (3); the close token ends the record and
  // fills in its length. A record longer than recordLimit() is dropped and
  // Qoz::AttrLogRecordException raised; so is a token outside a record.
  void recordTokenIs(uint8_t token);
  // Starts payload section `section` of the open record (the previous one ends).
  void currentPayloadSectionIs(uint8_t section);
  // A whole record's framing in two steps, each inline (qoz/attr_log.h): recordBeginIs is
  // nextHeaderIs and the open token, recordEnd the close token, with what either raises.
  void recordBeginIs(MsgHeader const& header);
  void recordEnd();
  // A whole record whose fields, `fields` bytes, are known in size before they are written:
  // the length, the header and both tokens in one step, with one capacity test. Returns
  // where the caller puts the fields (it must put every byte, and raise nothing), or null,
  // having written nothing, when the record cannot go this way: a record is open, or this
  // one would be over the limit, or the buffer must grow first. The caller then frames it
  // with recordBeginIs and recordEnd, which grow the buffer and raise as they say.
  uint8_t* recordOfSizeIs(MsgHeader const& header, size_t fields);
  // The same with the header's bytes after the entity id made beforehand (a writer of many
  // records under one attribute id and shape keeps them), so that only the length and the
  // entity id are put in wire order here.
  uint8_t* recordOfSizeIs(EntityId entityId, HeaderTail const& tail, size_t fields);
  // Whether recordOfSizeIs would take such a record now (it would not answer null).
  bool recordOfSizeFits(size_t fields) const noexcept;
  // A stricter and quicker form of hasSufficientBuffer() && recordOfSizeFits(fields) for a
  // record of `length` bytes (minRecordBytes + fields, at most stepMaxBytes): no record is
  // open, and the record ends within the buffer and the capacity. Where it says no, the
  // two may still say yes (the record ends past the capacity, or the limit is under
  // stepMaxBytes): the caller then asks them.
  static constexpr size_t stepMaxBytes = 512;
  bool recordAtOnceFits(size_t length) const noexcept {
    return !recordOpen() && size_ + length <= stepEnd_;
  }
  // The record of recordOfSizeIs(entityId, tail, fields) where recordAtOnceFits(length)
  // said yes: no test.
  uint8_t* recordAtOnceIs(EntityId entityId, HeaderTail const& tail, size_t fields) noexcept;
  bool recordOpen() const noexcept { return recordStart_ != npos; }
  // Records ended so far.
  uint64_t records() const noexcept { return records_; }
  // Bytes ever written, transmitted ones included: a mark for rollbackTo.
  uint64_t position() const noexcept { return transmitted_ + size_; }
  // Drops everything written after `mark` (an open record started after it included).
  // A mark inside bytes already transmitted raises Qoz::InternalException.
  void rollbackTo(uint64_t mark);
  size_t recordLimit() const noexcept { return recordLimit_; }
  void recordLimitIs(size_t bytes) noexcept {
    recordLimit_ = bytes;
    stepEndMake();
  }

  // ---- Room. Full once the pending bytes reach the capacity; a record begun while there
  // was room is finished whatever its size (records are never split). Unbounded unless
  // set; a connection sets its own.
  size_t capacity() const noexcept { return capacity_; }
  void capacityIs(size_t bytes) noexcept {
    capacity_ = bytes;
    stepEndMake();
  }
  bool hasSufficientBuffer() const noexcept { return size_ < capacity_; }

  // ---- The connection this is the output of (none for a bare buffer).
  // The input of the same connection: what the peer sends back.
  Ptr<In> reverseLog() const noexcept;
  In* reverseIn() const noexcept { return reverse_; }  // the same, uncounted
  void reverseLogIs(In* in) noexcept { reverse_ = in; }
  // Adapters on this output decide by room whether to write a change at once or leave it
  // to their flow, rather than asking prepareImmediateTransmission.
  bool flowOnDemand() const noexcept { return flowOnDemand_; }
  void flowOnDemandIs(bool on) noexcept { flowOnDemand_ = on; }
  String8 const& peerName() const noexcept { return peerName_; }
  void peerNameIs(String8 name) noexcept { peerName_ = std::move(name); }
  // Where transmitted bytes go: the sink takes up to n bytes and says how many it took.
  using Sink = size_t (*)(void* context, uint8_t const* bytes, size_t n);
  void sinkIs(Sink sink, void* context) noexcept {
    sink_ = sink;
    sinkContext_ = context;
  }
  // Hands the pending bytes before any open record to the sink; returns how many it took.
  size_t transmit();
  uint64_t transmitted() const noexcept { return transmitted_; }

 private:
  static constexpr size_t npos = std::numeric_limits<size_t>::max();
  void endSection() noexcept;
  void dropOpenRecord() noexcept;
  // The length word (0 until the record ends, unless known) and the header, at `at`.
  static void putHeader(uint8_t* at, MsgHeader const& h, uint32_t length = 0) noexcept;
  void reserve(size_t more);
  // stepEnd_ from what it depends on: the buffer, the capacity and the limit.
  void stepEndMake() noexcept {
    stepEnd_ = recordLimit_ < stepMaxBytes ? 0 : std::min(allocated_, capacity_);
  }

  uint8_t* bytes_ = nullptr;  // pending bytes: size_ of allocated_
  size_t size_ = 0;
  size_t allocated_ = 0;
  size_t recordStart_ = npos;  // offset in bytes_ of the open record
  // The end of the room a record of up to stepMaxBytes may take in one step
  // (recordAtOnceFits): the buffer's end or the capacity, whichever comes first; 0 when
  // the limit is under stepMaxBytes, so that the limit needs no test of its own there.
  size_t stepEnd_ = 0;
  // Offset of the open section's length word; a section is open only in an open record.
  size_t sectionStart_ = npos;
  uint64_t transmitted_ = 0;
  uint64_t records_ = 0;
  size_t capacity_ = unbounded;
  size_t recordLimit_ = std::numeric_limits<uint32_t>::max();
  In* reverse_ = nullptr;
  bool flowOnDemand_ = false;
  String8 peerName_;
  Sink sink_ = nullptr;
  void* sinkContext_ = nullptr;
};

// The numbers of a fixed size on the wire: their byte count and how they are put in place.
// The writers below go through it, and so does a record whose size is known before it is
// written (qoz/attr_log.h, NboAttrLog::Out::recordOfSizeIs). Not defined for a type of no
// fixed size (a string).
template <class T>
struct FixedWire;

// A number travels as the unsigned word of its size: bool as 0 or 1, a signed number in
// two's complement, a float as its IEEE-754 bits.
template <class T, class Word>
struct FixedWireAs {
  static constexpr size_t bytes = sizeof(Word);
  static void put(uint8_t* at, T v) noexcept {
    Word w;
    if constexpr (std::is_floating_point_v<T>) {
      w = std::bit_cast<Word>(v);
    } else {
      w = static_cast<Word>(v);
    }
    if constexpr (bytes == 1) {
      *at = w;
    } else if constexpr (bytes == 2) {
      NboAttrLog::Out::putU16(at, w);
    } else if constexpr (bytes == 4) {
      NboAttrLog::Out::putU32(at, w);
    } else {
      NboAttrLog::Out::putU64(at, w);
    }
  }
};
template <>
struct FixedWire<bool> : FixedWireAs<bool, uint8_t> {};
template <>
struct FixedWire<unsigned char> : FixedWireAs<unsigned char, uint8_t> {};
template <>
struct FixedWire<unsigned short> : FixedWireAs<unsigned short, uint16_t> {};
template <>
struct FixedWire<unsigned int> : FixedWireAs<unsigned int, uint32_t> {};
template <>
struct FixedWire<int> : FixedWireAs<int, uint32_t> {};
// 8 bytes; both spellings so that uint64_t picks one whatever type it names.
template <>
struct FixedWire<unsigned long long> : FixedWireAs<unsigned long long, uint64_t> {};
template <>
struct FixedWire<unsigned long> : FixedWireAs<unsigned long, uint64_t> {};
template <>
struct FixedWire<float> : FixedWireAs<float, uint32_t> {};
template <>
struct FixedWire<double> : FixedWireAs<double, uint64_t> {};

// Writers; each returns its first argument so that writes chain.
template <class T>
inline Ptr<NboAttrLog::Out> const& writeFixed(Ptr<NboAttrLog::Out> const& out, T v) {
  FixedWire<T>::put(out->grow(FixedWire<T>::bytes), v);
  return out;
}
inline Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, bool v) {
  return writeFixed(out, v);
}
inline Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, unsigned char v) {
  return writeFixed(out, v);
}
inline Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, unsigned short v) {
  return writeFixed(out, v);
}
inline Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, unsigned int v) {
  return writeFixed(out, v);
}
inline Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, int v) {
  return writeFixed(out, v);
}
inline Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out,
                                              unsigned long long v) {
  return writeFixed(out, v);
}
inline Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, unsigned long v) {
  return writeFixed(out, v);
}
inline Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, float v) {
  return writeFixed(out, v);
}
inline Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, double const& v) {
  return writeFixed(out, v);
}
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
  // Moves the read position (a peek reads, then comes back); past the end raises
  // RangeException attrRecordTruncatedText.
  void positionIs(size_t position);

  // The fixed-size reads are inline: a record's fields are read one call each.
  uint8_t nextU8() { return *take(1); }
  uint16_t nextU16();
  uint32_t nextU32() { return getU32(take(4)); }
  // The 32-bit number at `at`, unchecked: for a caller that checked its bytes are there.
  static uint32_t getU32(uint8_t const* at) noexcept {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return __builtin_bswap32(v);
  }
  int32_t nextI32() { return static_cast<int32_t>(nextU32()); }
  uint64_t nextU64() {
    uint64_t v;
    std::memcpy(&v, take(8), 8);
    return __builtin_bswap64(v);
  }
  float nextFloat() { return std::bit_cast<float>(nextU32()); }
  // Any double: 8 bytes of IEEE bits.
  double nextSeconds() { return std::bit_cast<double>(nextU64()); }
  // A byte other than 0 or 1 raises RangeException.
  bool nextbool() {
    if (!remaining()) [[unlikely]]
      throwTruncated();
    uint8_t const b = begin_[position_];
    if (b > 1) [[unlikely]]
      throwBadBool(b);
    ++position_;
    return b == 1;
  }
  // The length is checked against the bytes remaining before the string is made.
  String8 nextString();
  void skip(size_t n);

 protected:
  uint8_t const* begin_;
  size_t size_;  // reads stop here: the end of the bytes, or of the current record
  size_t position_ = 0;

 private:
  // Checks that n bytes remain and returns where they start, moving past them.
  uint8_t const* take(size_t n) {
    if (n > remaining()) [[unlikely]]
      throwTruncated();
    uint8_t const* at = begin_ + position_;
    position_ += n;
    return at;
  }
  [[noreturn]] static void throwTruncated();
  [[noreturn]] static void throwBadBool(uint8_t b);
  uint64_t nextBigEndian(size_t n);
};

// The attribute log's reader: bytes read the same way, and records one at a time. Over
// bytes it does not own, or, as the input of a connection, over the bytes the connection
// gives it (bytesAppend). Inside a record every read is bounded by the record's end.
class NboAttrLog::In : public ByteConnection::In {
 public:
  In(uint8_t const* begin, size_t size) noexcept : ByteConnection::In(begin, size), total_(size) {}
  // A connection's input, empty until bytes arrive.
  In() noexcept : ByteConnection::In(nullptr, 0), owning_(true) {}

  // Appends received bytes (a connection's input only).
  void bytesAppend(uint8_t const* bytes, size_t n);
  // The same without the copy, in two steps: room for up to `n` bytes at the end, for the
  // caller to fill, then bytesAppended with how many of them it filled. Nothing else may
  // be called on the input between the two.
  uint8_t* appendRoom(size_t n);
  void bytesAppended(size_t filled) noexcept;
  // Bytes after the read position, past the current record's end included.
  size_t unread() const noexcept { return total() - position_; }
  // Passes over what is left of the current record and reads the next one's header; false
  // while no whole record is there. Malformed framing raises RangeException, and so does
  // a length over recordLimit() (the framing is then lost: nothing of it is buffered).
  bool nextRecord(MsgHeader& header);
  // The longest record taken, its length word included; defaultRecordLimit unless set.
  static constexpr size_t defaultRecordLimit = 16 * 1024 * 1024;
  size_t recordLimit() const noexcept { return recordLimit_; }
  void recordLimitIs(size_t bytes) noexcept { recordLimit_ = bytes; }
  // The current record's end, 0 outside a record.
  size_t recordEnd() const noexcept { return recordEnd_; }
  EntityId nextEntityId();
  // Lookahead, for fetching what the records ahead will touch before they are read: the
  // entity id of the next whole record after the current one and after those peeked at
  // already; false while none is buffered. Only the length and id words are read and
  // nothing is checked (nextRecord checks each record as it comes to it): a peeked id may
  // be anything, and is good for nothing but a hint.
  bool peekEntityId(EntityId& id) noexcept;
  // The same for up to `most` records: f(id) for each, in order; how many there were.
  template <class F>
  size_t peekEntityIds(size_t most, F&& f) noexcept;
  // The next peek reads the record after the current one again.
  void peekRestart() noexcept { peekAt_ = 0; }
  // Overwrites the eight bytes at `position` (of a connection's input) with `id`.
  void entityIdAt(size_t position, EntityId const& id);

  // The demultiplexer of the connection this is the input of; the input's output.
  Demuxer* demuxer() const noexcept { return demuxer_; }
  void demuxerIs(Demuxer* demuxer) noexcept { demuxer_ = demuxer; }
  Out* reverseLog() const noexcept { return reverse_; }
  void reverseLogIs(Out* out) noexcept { reverse_ = out; }
  // Set on the input of a message channel.
  bool messageChannel() const noexcept { return messageChannel_; }
  void messageChannelIs(bool on) noexcept { messageChannel_ = on; }

 private:
  size_t total() const noexcept { return owning_ ? buffered_ : total_; }
  // Room for `n` more bytes after buffered_, dropping the bytes already passed when no
  // record is open: the only place the buffered bytes move (a record's positions stay put
  // while it is read and while more bytes arrive).
  void roomMake(size_t n);

  // A connection's input: buffered_ bytes of allocated_, the first position_ of them passed
  // already and kept until roomMake drops them (or nextRecord, once every byte is passed). Room a
  // read is about to fill (appendRoom) is neither zeroed nor copied first.
  std::unique_ptr<uint8_t[]> buffer_;
  size_t buffered_ = 0;
  size_t allocated_ = 0;
  size_t room_ = 0;   // bytes of appendRoom not yet accounted for
  size_t total_ = 0;  // over foreign bytes: how many
  size_t recordEnd_ = 0;
  size_t peekAt_ = 0;  // where the next record to peek at starts, when past the current one
  size_t recordLimit_ = defaultRecordLimit;
  bool owning_ = false;
  bool messageChannel_ = false;
  Demuxer* demuxer_ = nullptr;
  Out* reverse_ = nullptr;
};

}  // namespace Qoz
