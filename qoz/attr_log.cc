#include "qoz/attr_log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "qoz/exception.h"

namespace Qoz {
namespace {

void putU32(uint8_t* at, uint32_t v) noexcept { NboAttrLog::Out::putU32(at, v); }

}  // namespace

void throwMalformedRecord(String8 const& what) {
  if (what.empty()) throw RangeException("attribute record malformed");
  throw RangeException("attribute record malformed: " + what.str());
}

// ---- writing records

NboAttrLog::Out::~Out() { std::free(bytes_); }

void NboAttrLog::Out::reserve(size_t more) {
  if (more > unbounded - size_) throw std::bad_alloc();
  size_t const need = size_ + more;
  size_t want = allocated_ ? allocated_ : 256;
  while (want < need) want = want > unbounded / 2 ? need : want * 2;
  auto* grown = static_cast<uint8_t*>(std::realloc(bytes_, want));
  if (!grown) throw std::bad_alloc();
  bytes_ = grown;
  allocated_ = want;
  stepEndMake();
}

void NboAttrLog::Out::clear() noexcept {
  size_ = 0;
  recordStart_ = sectionStart_ = npos;
}

void NboAttrLog::Out::dropOpenRecord() noexcept {
  if (recordStart_ == npos) return;
  size_ = recordStart_;
  recordStart_ = sectionStart_ = npos;
}

void NboAttrLog::Out::nextHeaderIs(MsgHeader const& h) {
  if (recordOpen()) {
    dropOpenRecord();
    throw AttrLogRecordException("attribute record left open");
  }
  size_t const start = size_;
  putHeader(grow(4 + MsgHeader::bytes), h);  // the length is filled in by the close token
  recordStart_ = start;
}

void NboAttrLog::Out::endSection() noexcept {
  if (sectionStart_ == npos) return;
  putU32(bytes_ + sectionStart_, static_cast<uint32_t>(size_ - sectionStart_ - 4));
  sectionStart_ = npos;
}

void NboAttrLog::Out::recordTokenIs(uint8_t token) {
  if (!recordOpen()) throw AttrLogRecordException("attribute record token outside a record");
  if (token != Connection::Out::transactTokenClose) {
    writeU8(token);
    return;
  }
  endSection();
  writeU8(token);
  size_t const length = size_ - recordStart_;
  if (length > recordLimit_) {
    dropOpenRecord();
    throw AttrLogRecordException(
        format("attribute record of %zu bytes over the limit of %zu", length, recordLimit_));
  }
  putU32(bytes_ + recordStart_, static_cast<uint32_t>(length));
  recordStart_ = npos;
  ++records_;
}

void NboAttrLog::Out::currentPayloadSectionIs(uint8_t section) {
  if (!recordOpen()) throw AttrLogRecordException("payload section outside a record");
  endSection();
  writeU8(section);
  sectionStart_ = size_;
  writeU32(0);
}

void NboAttrLog::Out::rollbackTo(uint64_t mark) {
  if (mark < transmitted_) throw InternalException("rollback into transmitted bytes");
  if (mark >= position()) return;
  auto const offset = static_cast<size_t>(mark - transmitted_);
  if (recordStart_ != npos && recordStart_ >= offset) recordStart_ = npos;
  if (sectionStart_ != npos && (recordStart_ == npos || sectionStart_ >= offset))
    sectionStart_ = npos;
  size_ = offset;
}

size_t NboAttrLog::Out::transmit() {
  size_t const ready = recordOpen() ? recordStart_ : size_;
  if (!sink_ || ready == 0) return 0;
  size_t const taken = sink_(sinkContext_, bytes_, ready);
  if (taken == 0) return 0;
  std::memmove(bytes_, bytes_ + taken, size_ - taken);
  size_ -= taken;
  transmitted_ += taken;
  if (recordStart_ != npos) recordStart_ -= taken;
  if (sectionStart_ != npos) sectionStart_ -= taken;
  return taken;
}

Ptr<NboAttrLog::In> NboAttrLog::Out::reverseLog() const noexcept { return Ptr<In>(reverse_); }

void RecordWriter::takeBack() noexcept {
  // Nothing of an open record is ever transmitted, so the mark is still in the output;
  // should it not be, nothing is taken back rather than raise from a destructor.
  if (out_ && mark_ >= out_->transmitted()) out_->rollbackTo(mark_);
}

using OutPtr = Ptr<NboAttrLog::Out>;

OutPtr const& operator<<(OutPtr const& out, Connection::Out::TransactToken token) {
  out->recordTokenIs(token);
  return out;
}

// ---- reading records

void NboAttrLog::In::bytesAppend(uint8_t const* bytes, size_t n) {
  uint8_t* const at = appendRoom(n);  // refuses a reader of foreign bytes, also for none
  if (n) std::memcpy(at, bytes, n);
  bytesAppended(n);
}

uint8_t* NboAttrLog::In::appendRoom(size_t n) {
  if (!owning_) throw InternalException("bytes appended to a reader of foreign bytes");
  if (n > allocated_ - buffered_) roomMake(n);
  uint8_t* const at = buffer_.get() + buffered_;
  buffered_ += n;
  room_ = n;
  return at;
}

void NboAttrLog::In::roomMake(size_t n) {
  // Nothing points into the bytes already passed once no record is open: they go, and
  // only the bytes after them move. They move to the front of the buffer as it is when at
  // least as many go as stay (so that each byte moves at most once on average, however
  // much arrives at a time) and the rest fits; otherwise into a buffer twice the size.
  size_t const drop = recordEnd_ ? 0 : position_;
  size_t const keep = buffered_ - drop;
  if (n > std::numeric_limits<size_t>::max() / 2 - keep) throw std::bad_alloc();
  if (drop >= keep && n <= allocated_ - keep) {
    std::memmove(buffer_.get(), buffer_.get() + drop, keep);
  } else {
    size_t const want = std::max({allocated_ * 2, keep + n, size_t{4096}});
    std::unique_ptr<uint8_t[]> grown(new uint8_t[want]);
    if (keep) std::memcpy(grown.get(), buffer_.get() + drop, keep);
    buffer_ = std::move(grown);
    allocated_ = want;
  }
  buffered_ = keep;
  position_ -= drop;
  peekAt_ = peekAt_ > drop ? peekAt_ - drop : 0;
  begin_ = buffer_.get();
  size_ = recordEnd_ ? recordEnd_ - 1 : buffered_;
}

void NboAttrLog::In::bytesAppended(size_t filled) noexcept {
  buffered_ = buffered_ - room_ + std::min(filled, room_);
  room_ = 0;
  begin_ = buffer_.get();
  size_ = recordEnd_ ? recordEnd_ - 1 : buffered_;
}

EntityId NboAttrLog::In::nextEntityId() {
  if (remaining() < 8) throw RangeException(attrRecordTruncatedText);
  EntityId id;
  id.word0 = nextU32();
  id.word1 = nextU32();
  return id;
}

void NboAttrLog::In::entityIdAt(size_t position, EntityId const& id) {
  if (!owning_) throw InternalException("entity id written into foreign bytes");
  if (position > buffered_ || buffered_ - position < 8) {
    throw RangeException(attrRecordTruncatedText);
  }
  putU32(buffer_.get() + position, id.word0);
  putU32(buffer_.get() + position + 4, id.word1);
}

}  // namespace Qoz
