// The attribute log: entity state as a stream of records over a byte connection.
//
// A sender's state adapter (qoz/stream_adapter.h) writes one record per change, and its
// flow (qoz/flow.h) writes the whole state when the peer needs it; the receiver applies
// the records to its own copy of each entity.
//
// Framing. Every record starts with its total length, so that a reader bounds every read
// to the record it is in, and can pass over a record, or the rest of one, that it does
// not understand:
//
//   record  := length:u32  header  body
//   header  := entityId:u32 u32  attrId:i32  variableSize:u8  fixedSize:u32
//              childRef:u32  headerReserved:u8                       (22 bytes)
//   body    := 0x01 (transactTokenOpen)  fields...  0x03 (transactTokenClose)
//
// `length` counts the whole record, its own four bytes included, so a record is at least
// minRecordBytes long. Numbers are in network byte order (qoz/nbo.h).
//
// variableSize 0 says the fields are bool, u8 and u32 values only, and fixedSize is their
// byte count (bool and u8 one byte, u32 four): such a record is exactly
// minRecordBytes + fixedSize long, which a reader may check. variableSize 1 (fixedSize 0)
// says nothing of the fields' size; the length bounds them. childRef is childRefCode in
// the record that announces a new child, else 0. headerReserved is always 0.
//
// The attribute id is the attribute's own id for a change, its negation for the removal
// of a collection member or child, and one of the framework ids below otherwise.
//
// Payload sections (the creation record only) divide a body into parts a reader can find
// and pass over:  section := sectionId:u8  length:u32  bytes   (length counts `bytes`).
//
// Transaction markers bracket the full pass over a collection (qoz/flow.h):
//   {entity, transactionMarkerAttrId, 0, 5, 0, 0}  body: attrId:i32  type:u8
// with type transactionBegin, transactionAbort or transactionEnd. The receiver marks
// every member at Begin, unmarks each one the pass sends, and removes those still marked
// at End; Abort closes the pass and changes nothing.
//
// Entity ids. An adapter's id names its entity on the connection in every header. A
// demultiplexer makes the ids of its own side: word0 = (serial << 1) | 1, word1 = the
// demultiplexer's side tag, which is never 0; bit 0 of word0 therefore marks an id that
// a demultiplexer made (and has registered), and {1, 0}, the creation record's entity id,
// is never made.
//
// Type ids name a type by its qualified name ("Pfc::PortConfig"): word0 is the name's
// 32-bit FNV-1a hash (Qoz::stringHash) and word1 its 32-bit one-at-a-time hash, two
// unrelated functions, so two names share an id only if both collide.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>

#include "qoz/nbo.h"
#include "qoz/types.h"

namespace Qoz {

// Raises RangeException "attribute record malformed: <what>" ("attribute record malformed"
// for an empty `what`): the refusal of every record that breaks the format above.
[[noreturn]] void throwMalformedRecord(String8 const& what = String8());

struct EntityId {
  uint32_t word0 = 0;
  uint32_t word1 = 0;

  // Made, and registered, by a demultiplexer.
  bool registered() const noexcept { return word0 & 1; }
  explicit operator bool() const noexcept { return word0 || word1; }
  friend bool operator==(EntityId const&, EntityId const&) = default;
};

struct TypeId {
  uint32_t word0 = 0;
  uint32_t word1 = 0;

  static constexpr TypeId of(std::string_view qualifiedName) noexcept {
    uint32_t h = 0;
    for (unsigned char c : qualifiedName) {
      h += c;
      h += h << 10;
      h ^= h >> 6;
    }
    h += h << 3;
    h ^= h >> 11;
    h += h << 15;
    return {stringHash(qualifiedName), h};
  }
  friend bool operator==(TypeId const&, TypeId const&) = default;
};

// Framework attribute ids.
inline constexpr AttributeId syncModeAttrId = 135;
inline constexpr AttributeId creationAttrId = 136;
inline constexpr AttributeId transactionMarkerAttrId = 137;
inline constexpr AttributeId envelopeAttrId = 144;

// The creation record's entity id (a record about no entity yet).
inline constexpr EntityId creationEntityId{1, 0};
inline constexpr uint32_t childRefCode = 0x97;
// The payload sections of the creation record: the type, the constructor arguments (the
// name first), the new entity's id.
inline constexpr uint8_t sectionTypeId = 1;
inline constexpr uint8_t sectionCtorArgs = 3;
inline constexpr uint8_t sectionEntityId = 4;
// The start of a flow that has nothing to send yet (qoz/flow.h).
inline constexpr AttributeId emptyFlowStart = 0x7fffffff;
// The Expect id of a child announcement.
inline constexpr int childAdapterExpectId = 48;

class Connection {
 public:
  class Out {
   public:
    enum TransactToken : uint8_t { transactTokenOpen = 1, transactTokenClose = 3 };
  };
  class Endpoint;  // qoz/connection.h
};

struct NboAttrLog::MsgHeader {
  static constexpr size_t bytes = 22;

  EntityId entityId;
  AttributeId attrId = 0;
  uint8_t variableSize = 0;
  uint32_t fixedSize = 0;
  uint32_t childRef = 0;
  uint8_t headerReserved = 0;

  friend bool operator==(MsgHeader const&, MsgHeader const&) = default;
};

// Length word, header, open and close tokens.
inline constexpr size_t minRecordBytes = 4 + NboAttrLog::MsgHeader::bytes + 2;

// A header's bytes after its entity id, in wire order, and the open token after them:
// what every record of one attribute id and shape shares, made once (at compile time for
// a table row) and put in place as one block by Out::recordOfSizeIs. The block is
// `bytes` long: its last byte is the record's next one, which the fields or the close
// token then write over, so it fits in every record (minRecordBytes).
struct NboAttrLog::HeaderTail {
  static constexpr size_t bytes = 16;
  static_assert(4 + 8 + bytes <= minRecordBytes);

  uint8_t wire[bytes] = {};

  constexpr HeaderTail() noexcept = default;
  // `h`'s attribute id, sizes, childRef and reserved byte; its entity id is left out.
  constexpr explicit HeaderTail(MsgHeader const& h) noexcept {
    auto put32 = [this](size_t at, uint32_t v) {
      for (size_t i = 0; i < 4; ++i) wire[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    put32(0, static_cast<uint32_t>(h.attrId));
    wire[4] = h.variableSize;
    put32(5, h.fixedSize);
    put32(9, h.childRef);
    wire[13] = h.headerReserved;
    wire[14] = Connection::Out::transactTokenOpen;
  }
};

// Inline: the receive loop's look-ahead peeks once a record. The input's words are read
// once a call, not once a record: what `f` stores cannot move them.
template <class F>
inline size_t NboAttrLog::In::peekEntityIds(size_t most, F&& f) noexcept {
  size_t at = std::max(peekAt_, recordEnd_ ? recordEnd_ : position_);
  size_t const buffered = total();
  uint8_t const* const bytes = begin_;
  size_t n = 0;
  for (; n < most && buffered >= at && buffered - at >= minRecordBytes; ++n) {
    uint32_t const length = getU32(bytes + at);
    if (length < minRecordBytes || length > buffered - at) break;
    f(EntityId{getU32(bytes + at + 4), getU32(bytes + at + 8)});
    at += length;
  }
  if (n) peekAt_ = at;
  return n;
}

inline bool NboAttrLog::In::peekEntityId(EntityId& id) noexcept {
  return peekEntityIds(1, [&id](EntityId peeked) { id = peeked; }) == 1;
}

// Inline: the receive loop reads one header a record.
inline bool NboAttrLog::In::nextRecord(MsgHeader& h) {
  if (recordEnd_) {
    position_ = recordEnd_;
    recordEnd_ = 0;
  }
  // Once every byte is passed the next ones go to the front again, at no cost; otherwise
  // the passed bytes stay until the room for more is made (appendRoom).
  if (owning_ && position_ == buffered_) {
    position_ = 0;
    buffered_ = 0;
    peekAt_ = 0;
  }
  size_ = total();
  if (remaining() < 4) return false;
  uint32_t const length = getU32(begin_ + position_);
  if (length < minRecordBytes || length > recordLimit_) throwMalformedRecord();
  if (remaining() < length) return false;
  size_t const start = position_;
  uint8_t const* record = begin_ + start;
  uint8_t const variableSize = record[4 + 12];
  uint32_t const fixedSize = getU32(record + 4 + 13);
  if (record[4 + MsgHeader::bytes] != Connection::Out::transactTokenOpen ||
      record[length - 1] != Connection::Out::transactTokenClose ||
      (variableSize == 0 && length != minRecordBytes + uint64_t{fixedSize})) {
    throwMalformedRecord();
  }
  // The length covers the header: it is read in place, without a bound per field.
  h.entityId = {getU32(record + 4), getU32(record + 8)};
  h.attrId = static_cast<AttributeId>(getU32(record + 12));
  h.variableSize = variableSize;
  h.fixedSize = fixedSize;
  h.childRef = getU32(record + 21);
  h.headerReserved = record[25];
  position_ = start + 4 + MsgHeader::bytes + 1;  // past the open token
  recordEnd_ = start + length;
  size_ = recordEnd_ - 1;  // reads stop before the close token
  return true;
}

// A record's framing, inline: one capacity test for the length word, the header and the
// open token; the close token with the length. Whatever is not the plain case (a record
// left open, an open section, a record over the limit) goes the out-of-line way, which
// raises as nextHeaderIs and recordTokenIs say.
inline void NboAttrLog::Out::putHeader(uint8_t* at, MsgHeader const& h, uint32_t length) noexcept {
  putU32(at, length);
  putU32(at + 4, h.entityId.word0);
  putU32(at + 8, h.entityId.word1);
  putU32(at + 12, static_cast<uint32_t>(h.attrId));
  at[16] = h.variableSize;
  putU32(at + 17, h.fixedSize);
  putU32(at + 21, h.childRef);
  at[25] = h.headerReserved;
}

inline void NboAttrLog::Out::recordBeginIs(MsgHeader const& h) {
  if (recordOpen()) [[unlikely]] {
    nextHeaderIs(h);  // raises
    return;
  }
  size_t const start = size_;
  uint8_t* at = grow(4 + MsgHeader::bytes + 1);
  putHeader(at, h);
  at[4 + MsgHeader::bytes] = Connection::Out::transactTokenOpen;
  recordStart_ = start;
}

inline bool NboAttrLog::Out::recordOfSizeFits(size_t fields) const noexcept {
  size_t const length = minRecordBytes + fields;
  return !recordOpen() && length <= recordLimit_ && allocated_ - size_ >= length;
}

inline uint8_t* NboAttrLog::Out::recordOfSizeIs(MsgHeader const& h, size_t fields) {
  size_t const length = minRecordBytes + fields;
  if (!recordOfSizeFits(fields)) [[unlikely]]
    return nullptr;
  uint8_t* const at = bytes_ + size_;
  size_ += length;
  putHeader(at, h, static_cast<uint32_t>(length));
  at[4 + MsgHeader::bytes] = Connection::Out::transactTokenOpen;
  at[length - 1] = Connection::Out::transactTokenClose;
  ++records_;
  return at + 4 + MsgHeader::bytes + 1;
}

inline uint8_t* NboAttrLog::Out::recordOfSizeIs(EntityId id, HeaderTail const& tail,
                                                size_t fields) {
  if (!recordOfSizeFits(fields)) [[unlikely]]
    return nullptr;
  return recordAtOnceIs(id, tail, fields);
}

inline uint8_t* NboAttrLog::Out::recordAtOnceIs(EntityId id, HeaderTail const& tail,
                                                size_t fields) noexcept {
  size_t const length = minRecordBytes + fields;
  uint8_t* const at = bytes_ + size_;
  size_ += length;
  putU32(at, static_cast<uint32_t>(length));
  putU32(at + 4, id.word0);
  putU32(at + 8, id.word1);
  std::memcpy(at + 12, tail.wire, HeaderTail::bytes);
  at[length - 1] = Connection::Out::transactTokenClose;  // after the tail's spare byte
  ++records_;
  return at + 4 + MsgHeader::bytes + 1;
}

inline void NboAttrLog::Out::recordEnd() {
  if (!recordOpen() || sectionStart_ != npos || size_ + 1 - recordStart_ > recordLimit_)
      [[unlikely]] {
    recordTokenIs(Connection::Out::transactTokenClose);
    return;
  }
  writeU8(Connection::Out::transactTokenClose);
  putU32(bytes_ + recordStart_, static_cast<uint32_t>(size_ - recordStart_));
  recordStart_ = npos;
  ++records_;
}

// Writes one record: the header and the open token when made, the close token at end().
// A record that is not ended (its writer raised) is taken back out of the output.
class RecordWriter {
 public:
  RecordWriter(Ptr<NboAttrLog::Out> const& out, NboAttrLog::MsgHeader const& header)
      : out_(out), mark_(out->position()) {
    out->recordBeginIs(header);
  }
  ~RecordWriter() {
    if (!ended_) [[unlikely]]
      takeBack();
  }
  RecordWriter(RecordWriter const&) = delete;
  RecordWriter& operator=(RecordWriter const&) = delete;
  void end() {
    out_->recordEnd();
    ended_ = true;
  }

 private:
  void takeBack() noexcept;

  Ptr<NboAttrLog::Out> const& out_;
  uint64_t mark_;
  bool ended_ = false;
};

inline Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, EntityId const& id) {
  out->writeU64(uint64_t{id.word0} << 32 | id.word1);
  return out;
}
inline Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out, TypeId const& id) {
  out->writeU64(uint64_t{id.word0} << 32 | id.word1);
  return out;
}
Ptr<NboAttrLog::Out> const& operator<<(Ptr<NboAttrLog::Out> const& out,
                                       Connection::Out::TransactToken token);

}  // namespace Qoz

template <>
struct std::hash<Qoz::EntityId> {
  std::size_t operator()(Qoz::EntityId const& id) const noexcept {
    return static_cast<std::size_t>((uint64_t{id.word1} << 32 | id.word0) * 0x9e3779b97f4a7c15ull >>
                                    16);
  }
};
