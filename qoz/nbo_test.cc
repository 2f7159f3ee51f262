/*
 * Checks the byte-order writer and reader against each other and against fixed hex. The writer
 * tests compare the buffer's bytes with literal text, which pins the wire format itself; the round
 * trip then feeds such a buffer to the reader and expects the same bits back. The refusal tests
 * build short or malformed input by hand and check two things after each failed read: the
 * exception's message and a position that has not moved.
 */
#include "qoz/nbo.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "qoz/exception.h"

namespace {

using Qoz::ByteConnection;
using Qoz::NboAttrLog;
using Qoz::Ptr;
using Qoz::String8;

using OutPtr = Ptr<NboAttrLog::Out>;

// Two digits per byte, high nibble first, so the text reads in wire order: 0xab gives "ab".
std::string hexOf(OutPtr const& out) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < out->size(); ++i) {
    s += digits[out->data()[i] >> 4];
    s += digits[out->data()[i] & 0xf];
  }
  return s;
}

// Turns the outcome of f into text that one comparison can check. A call that raises nothing
// yields a marker unlike the expected messages, so it fails the test too; an exception of another
// type passes through to the test framework.
template <class F>
std::string rangeError(F&& f) {
  try {
    f();
  } catch (Qoz::RangeException const& e) {
    return e.message().str();
  }
  return "<no exception>";
}

TEST(NboOut, WritesMostSignificantByteFirst) {
  struct Case {
    char const* name;
    std::function<void(OutPtr const&)> write;
    char const* hex;
  } const cases[] = {
      {"bool", [](OutPtr const& o) { o << true << false; }, "0100"},
      {"u8", [](OutPtr const& o) { o << static_cast<unsigned char>(0xab); }, "ab"},
      {"u16", [](OutPtr const& o) { o << static_cast<unsigned short>(0x0102); }, "0102"},
      {"u32", [](OutPtr const& o) { o << 0x01020304u; }, "01020304"},
      {"int", [](OutPtr const& o) { o << -2; }, "fffffffe"},
      {"u64", [](OutPtr const& o) { o << 0x0102030405060708ull; }, "0102030405060708"},
      {"uint64_t", [](OutPtr const& o) { o << uint64_t{0xa1}; }, "00000000000000a1"},
      {"float", [](OutPtr const& o) { o << 1.0f; }, "3f800000"},
      {"double", [](OutPtr const& o) { o << 1.0; }, "3ff0000000000000"},
      {"-0.0", [](OutPtr const& o) { o << -0.0; }, "8000000000000000"},
      {"string", [](OutPtr const& o) { o << String8("ab"); }, "000000026162"},
      {"empty string", [](OutPtr const& o) { o << String8(); }, "00000000"},
      {"literal", [](OutPtr const& o) { o << "xyz"; }, "0000000378797a"},
      {"chain", [](OutPtr const& o) { o << 1u << true << String8("a"); }, "00000001010000000161"},
  };
  for (auto const& c : cases) {
    // A fresh buffer for each case keeps earlier bytes out of the hex.
    OutPtr out(new NboAttrLog::Out);
    c.write(out);
    EXPECT_EQ(hexOf(out), c.hex) << c.name;
  }
}

TEST(NboOut, ClearEmptiesTheBuffer) {
  OutPtr out(new NboAttrLog::Out);
  out << 7u;
  out->writeBytes("zz", 2);
  // Four bytes for the number and two raw ones: writeBytes puts no length in front.
  EXPECT_EQ(out->size(), 6u);
  out->clear();
  EXPECT_EQ(out->size(), 0u);
  out << static_cast<unsigned short>(9);
  EXPECT_EQ(hexOf(out), "0009");
}

TEST(NboRoundTrip, EveryWidthComesBackBitForBit) {
  // A NaN compares unequal even to itself, so these are built from bits and compared as bits after
  // the trip.
  float const floatNan = std::bit_cast<float>(0x7fc01234u);
  double const doubleNan = std::bit_cast<double>(0xfff8000000abcdefull);
  // The explicit length keeps the zero byte and what follows it; without it the string would end
  // after "a".
  std::string const bytes("a\0\xff\x7f z", 6);

  OutPtr out(new NboAttrLog::Out);
  out << true << false << static_cast<unsigned char>(0) << static_cast<unsigned char>(255)
      << std::numeric_limits<unsigned short>::max() << std::numeric_limits<unsigned int>::max()
      << std::numeric_limits<int>::min() << std::numeric_limits<int>::max()
      << std::numeric_limits<unsigned long long>::max() << floatNan << -0.0f
      << std::numeric_limits<float>::denorm_min() << doubleNan << -0.0
      << std::numeric_limits<double>::max() << std::numeric_limits<double>::denorm_min()
      << String8(bytes) << String8();

  // The reader borrows the writer's buffer, so out must stay alive and unwritten while in is used.
  NboAttrLog::In in(out->data(), out->size());
  EXPECT_EQ(in.remaining(), out->size());
  // The reads must follow the order and widths of the writes above, since the bytes carry no type
  // marks.
  EXPECT_TRUE(in.nextbool());
  EXPECT_FALSE(in.nextbool());
  EXPECT_EQ(in.nextU8(), 0);
  EXPECT_EQ(in.nextU8(), 255);
  EXPECT_EQ(in.nextU16(), 0xffff);
  EXPECT_EQ(in.nextU32(), 0xffffffffu);
  EXPECT_EQ(in.nextI32(), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(in.nextI32(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(in.nextU64(), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(std::bit_cast<uint32_t>(in.nextFloat()), 0x7fc01234u);
  // Compared as bits because -0.0f == 0.0f, which would hide a lost sign.
  EXPECT_EQ(std::bit_cast<uint32_t>(in.nextFloat()), 0x80000000u);
  EXPECT_EQ(in.nextFloat(), std::numeric_limits<float>::denorm_min());
  EXPECT_EQ(std::bit_cast<uint64_t>(in.nextSeconds()), 0xfff8000000abcdefull);
  EXPECT_EQ(std::bit_cast<uint64_t>(in.nextSeconds()), 0x8000000000000000ull);
  EXPECT_EQ(in.nextSeconds(), std::numeric_limits<double>::max());
  EXPECT_EQ(in.nextSeconds(), std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(in.nextString().str(), bytes);
  EXPECT_TRUE(in.nextString().empty());
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_EQ(in.position(), out->size());
}

TEST(NboIn, ReadingPastTheEndRaisesAndDoesNotMove) {
  struct Reader {
    char const* name;
    size_t width;
    std::function<void(ByteConnection::In&)> read;
  } const readers[] = {
      {"u8", 1, [](ByteConnection::In& in) { in.nextU8(); }},
      {"bool", 1, [](ByteConnection::In& in) { in.nextbool(); }},
      {"u16", 2, [](ByteConnection::In& in) { in.nextU16(); }},
      {"u32", 4, [](ByteConnection::In& in) { in.nextU32(); }},
      {"i32", 4, [](ByteConnection::In& in) { in.nextI32(); }},
      {"float", 4, [](ByteConnection::In& in) { in.nextFloat(); }},
      {"u64", 8, [](ByteConnection::In& in) { in.nextU64(); }},
      {"seconds", 8, [](ByteConnection::In& in) { in.nextSeconds(); }},
      {"string length", 4, [](ByteConnection::In& in) { in.nextString(); }},
      {"skip", 3, [](ByteConnection::In& in) { in.skip(3); }},
  };
  // One byte is read first, so that the position to keep is not the start.
  uint8_t const zeros[9] = {};
  for (auto const& r : readers) {
    // Tries each shortfall, from no bytes to one too few: for u32 that is 0, 1, 2 and 3.
    for (size_t available = 0; available < r.width; ++available) {
      ByteConnection::In in(zeros, 1 + available);
      in.nextU8();
      EXPECT_EQ(rangeError([&] { r.read(in); }), Qoz::attrRecordTruncatedText)
          << r.name << " with " << available << " bytes";
      EXPECT_EQ(in.position(), 1u) << r.name;
      EXPECT_EQ(in.remaining(), available) << r.name;
    }
    // With exactly enough bytes the read must succeed, which catches a bound that is one too
    // strict. Zero bytes suit each reader: they are a valid false, and a string of length 0 that
    // needs no body.
    ByteConnection::In exact(zeros, 1 + r.width);
    exact.nextU8();
    r.read(exact);
    EXPECT_EQ(exact.remaining(), 0u) << r.name;
  }
}

TEST(NboIn, StringLongerThanTheRestIsRefusedBeforeAllocation) {
  // Four bytes follow the length, so 5 is the smallest length to refuse and 0xffffffff the largest
  // a length word can hold.
  for (uint32_t length : {5u, 0xffffffffu}) {
    OutPtr out(new NboAttrLog::Out);
    out << length;
    out->writeBytes("abcd", 4);
    NboAttrLog::In in(out->data(), out->size());
    EXPECT_EQ(rangeError([&] { in.nextString(); }), Qoz::attrRecordTruncatedText) << length;
    // The length word itself was readable, so position 0 shows that nextString gave it back.
    EXPECT_EQ(in.position(), 0u);
  }
}

TEST(NboIn, BoolByteOtherThanZeroOrOneIsRefused) {
  for (uint8_t b : {uint8_t{2}, uint8_t{0xff}}) {
    // The valid first byte puts the position at 1, so staying put differs from going back to the
    // start.
    uint8_t const bytes[] = {1, b};
    ByteConnection::In in(bytes, sizeof bytes);
    EXPECT_TRUE(in.nextbool());
    EXPECT_EQ(rangeError([&] { in.nextbool(); }),
              Qoz::format("bad bool byte %u in attribute record", unsigned{b}).str());
    // nextbool looks at the byte before stepping over it, so the bad one is still unread.
    EXPECT_EQ(in.position(), 1u);
  }
}

}  // namespace
