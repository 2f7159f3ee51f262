// Every value type and enumeration prints to text that parses back to an equal value, and
// writes wire bytes that read back to an equal value; every entity type's creation record
// reads back to an entity of the same identity (its name, or its key).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Dcbx.h"
#include "Pfc.h"

namespace {

// NaN is never equal to itself, so the tests compare sample values through same() instead of
// EXPECT_EQ; a plain equality check would fail on every row built from this constant.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sample values of each type: defaults, edges and oddities that printing or parsing could
// lose (negative zero, NaN, infinities, the extremes of every width).
template <class T>
std::vector<T> samples();

// The specialisations of samples() take no arguments and differ only in return type, so each call
// must name its type, as in samples<TypeParam>(). A type added to Types needs its own
// specialisation here, because the primary template is declared but has no body.
template <>
std::vector<Pfc::WatchdogAction> samples() {
  return {Pfc::invalid, Pfc::errdisable, Pfc::drop, Pfc::notifyOnly};
}

template <>
std::vector<Pfc::WatchdogRecoveryConfig> samples() {
  // 0.1 has no exact binary form and 5e-324 is the smallest positive double, so printing too few
  // digits or flushing tiny values to zero changes what is parsed back.
  return {{},           {0.1, true},    {-0.0, false}, {1e300, true}, {5e-324, false},
          {kInf, true}, {-kInf, false}, {kNaN, true}};
}

template <>
std::vector<Pfc::PortTimerConfig> samples() {
  // The largest double leaves no room for rounding up: text even slightly too large could parse as
  // infinity. 1.0 / 3.0 needs about 17 significant digits to come back as the same double.
  return {{},
          {true, 2.5, {10.0, true}, 0.02, 0.125},
          {false, -0.0, {kNaN, false}, kInf, -1e-300},
          {true, std::numeric_limits<double>::max(), {0.0, true}, 1.0 / 3.0, 123456789.0}};
}

template <>
std::vector<Pfc::QueueType> samples() {
  return {Pfc::ucqueue, Pfc::mcqueue};
}

template <>
std::vector<Pfc::WatchdogQueueState> samples() {
  return {Pfc::transmitting, Pfc::stuck};
}

template <>
std::vector<Pfc::TxQueueId> samples() {
  return {{}, Pfc::TxQueueId::TxQueueIdIs(0), Pfc::TxQueueId::TxQueueIdIs(15)};
}

template <>
std::vector<Pfc::TxQueue> samples() {
  using Pfc::TxQueue;
  using Pfc::TxQueueId;
  return {{},
          TxQueue::TxQueueIs(Pfc::mcqueue, TxQueueId::TxQueueIdIs(0)),
          TxQueue::TxQueueIs(Pfc::ucqueue, TxQueueId::TxQueueIdIs(15))};
}

template <>
std::vector<Pfc::WatchdogQueueStuckRecoveryEventInfo> samples() {
  // 4294967295 is the largest unsigned 32-bit value, so a signed or narrower step on the way would
  // change it.
  return {{}, {1e9, 4294967295u}, {-0.0, 1}, {kNaN, 0}, {kInf, 7}};
}

template <>
std::vector<Pfc::BoundedString44> samples() {
  // Quotes, newline, tab and backslash test the escaping in the text form, and the 0xff bytes are
  // not valid UTF-8. The last row passes the length 3 explicitly, since building the string from
  // the bare literal would stop at the NUL and leave just "a".
  return {{},
          Pfc::BoundedString44(Qoz::String8("Et1: it's \"stuck\"\n\t\\")),
          Pfc::BoundedString44(Qoz::String8(std::string(44, '\xff'))),
          Pfc::BoundedString44(Qoz::String8(std::string("a\0b", 3)))};
}

template <>
std::vector<Dcbx::ApplicationPrioritySel> samples() {
  return {Dcbx::reserved0,  Dcbx::ether,     Dcbx::tcpSctp,   Dcbx::udp,
          Dcbx::tcpSctpUdp, Dcbx::reserved5, Dcbx::reserved6, Dcbx::reserved7};
}

template <>
std::vector<Dcbx::DcbxMode> samples() {
  return {Dcbx::modeDisabled, Dcbx::modeIeee, Dcbx::modeCee};
}

template <>
std::vector<Dcbx::ApplicationPriorityEntry::Key> samples() {
  return {{}, {Dcbx::udp, 3260}, {Dcbx::reserved7, 65535}, {Dcbx::ether, 0x8906}};
}

template <>
std::vector<Dcbx::ApplicationPriorityEntry> samples() {
  // (A priority above 7 comes only by wire, and its text is refused.)
  using Key = Dcbx::ApplicationPriorityEntry::Key;
  return {{}, {Key(Dcbx::udp, 3260), 7}, {Key(Dcbx::reserved5, 65535), 0}};
}

template <>
std::vector<Dcbx::TrafficClasses> samples() {
  return {{}, Dcbx::TrafficClasses(15), Dcbx::TrafficClasses(1)};
}

template <>
std::vector<Dcbx::PriorityFlowControlConfigInfo> samples() {
  using P = Dcbx::PriorityFlowControlConfigInfo;
  // The two flags are opposite within each row, so a reader or writer that swapped them would give
  // an unequal value.
  return {{},
          P::PriorityFlowControlConfigInfoIs(true, false, Dcbx::TrafficClasses(15), 255),
          P::PriorityFlowControlConfigInfoIs(false, true, Dcbx::TrafficClasses(8), 1)};
}

template <>
std::vector<Dcbx::CeeControlTlvInfo> samples() {
  using C = Dcbx::CeeControlTlvInfo;
  return {{}, C::CeeControlTlvInfoIs(4294967295u, 0), C::CeeControlTlvInfoIs(1, 4294967295u)};
}

// Equal as the values' own comparison says, except that NaN fields compare by their text,
// since NaN never equals itself.
template <class T>
bool same(T const& a, T const& b) {
  // The text is compared only when == says no. For two {kNaN, true} values == is false, but both
  // print alike, so they count as the same; values that differ in both ways are still rejected.
  return a == b || valueToStrep(a) == valueToStrep(b);
}

template <class T>
T parse(Qoz::String8 const& text) {
  // The null pointer only carries the type T to the parser; there is no object behind it.
  return Qoz::strepToValue(text, static_cast<T*>(nullptr));
}

template <class T>
class RoundTrip : public ::testing::Test {};

using Types = ::testing::Types<
    Pfc::WatchdogAction, Pfc::WatchdogRecoveryConfig, Pfc::PortTimerConfig, Pfc::QueueType,
    Pfc::WatchdogQueueState, Pfc::TxQueueId, Pfc::TxQueue, Pfc::WatchdogQueueStuckRecoveryEventInfo,
    Pfc::BoundedString44, Dcbx::ApplicationPrioritySel, Dcbx::DcbxMode,
    Dcbx::ApplicationPriorityEntry::Key, Dcbx::ApplicationPriorityEntry, Dcbx::TrafficClasses,
    Dcbx::PriorityFlowControlConfigInfo, Dcbx::CeeControlTlvInfo>;
TYPED_TEST_SUITE(RoundTrip, Types);

TYPED_TEST(RoundTrip, TextParsesBackToAnEqualValue) {
  for (TypeParam const& v : samples<TypeParam>()) {
    Qoz::String8 text = valueToStrep(v);
    SCOPED_TRACE(text.str());
    EXPECT_TRUE(same(parse<TypeParam>(text), v));
    // The descriptor's text form parses the same text into a wrapper that prints it again.
    auto wrapper = dcbstate::internal::descriptorOf<TypeParam>()->genericIf(text, false);
    // Comparing text with text is stricter than == for some values: -0.0 == 0.0 holds, yet their
    // printed forms can differ.
    EXPECT_EQ(wrapper->strRep(), text);
  }
}

TYPED_TEST(RoundTrip, WireReadsBackToAnEqualValue) {
  for (TypeParam const& v : samples<TypeParam>()) {
    SCOPED_TRACE(valueToStrep(v).str());
    // Each sample gets a fresh buffer, so the reader sees the bytes of that one value and nothing
    // else.
    Qoz::Ptr<Qoz::NboAttrLog::Out> out(new Qoz::NboAttrLog::Out);
    dcbstate::internal::writeWire(out, v);
    Qoz::NboAttrLog::In in(out->data(), out->size());
    EXPECT_TRUE(same(dcbstate::internal::readWire<TypeParam>(&in), v));
    // The reader must consume exactly what the writer produced. Leftover bytes would be taken as
    // the start of whatever follows in a longer stream, even if this value came back equal.
    EXPECT_EQ(in.remaining(), 0u);
  }
}

TYPED_TEST(RoundTrip, WrapperCopiesTheValueAndClonesIt) {
  for (TypeParam const& v : samples<TypeParam>()) {
    auto wrapper = dcbstate::internal::descriptorOf<TypeParam>()->genericIf(&v, true);
    auto copy = wrapper->clone();
    EXPECT_TRUE(
        same(copy->template valueAs<TypeParam>(dcbstate::internal::descriptorOf<TypeParam>()), v));
    EXPECT_EQ(copy->strRep(), wrapper->strRep());
  }
}

// ---- Entities: the creation record's constructor arguments, read by the descriptor.

template <class E>
std::vector<Qoz::Ptr<E>> entities();

template <>
std::vector<Qoz::Ptr<Pfc::PortConfig>> entities() {
  return {Pfc::portConfigFactory("Et1", true), Pfc::portConfigFactory("", false)};
}

template <>
std::vector<Qoz::Ptr<Pfc::Config>> entities() {
  return {Pfc::configFactory("cfg")};
}

template <>
std::vector<Qoz::Ptr<Pfc::PortStatus>> entities() {
  return {new Pfc::PortStatus("Ethernet1/2"), new Pfc::PortStatus(std::string("a\0b", 3))};
}

template <>
std::vector<Qoz::Ptr<Pfc::PortWatchdogStatus>> entities() {
  return {new Pfc::PortWatchdogStatus("Et9")};
}

template <>
std::vector<Qoz::Ptr<Pfc::WatchdogQueueStatus>> entities() {
  std::vector<Qoz::Ptr<Pfc::WatchdogQueueStatus>> out;
  // Builds one entity per sample key, the default key included, so new TxQueue samples are covered
  // here too.
  for (Pfc::TxQueue const& k : samples<Pfc::TxQueue>())
    out.push_back(new Pfc::WatchdogQueueStatus(k));
  return out;
}

template <>
std::vector<Qoz::Ptr<Dcbx::ApplicationPriorityConfigInfo>> entities() {
  return {Dcbx::applicationPriorityConfigInfoFactory("Et4/1")};
}

template <>
std::vector<Qoz::Ptr<Dcbx::PeerPortStatus>> entities() {
  return {new Dcbx::PeerPortStatus("Ethernet3"), new Dcbx::PeerPortStatus("")};
}

// The constructor-argument section of the creation record that `e`'s adapter writes.
template <class E>
std::vector<uint8_t> creationArgs(E& e) {
  Qoz::Ptr<Qoz::NboAttrLog::Out> out(new Qoz::NboAttrLog::Out);
  auto sa = e.qozNboAttrLogSaIs(0, 1, out, nullptr);
  sa->qozOnInit();
  // Drops anything written during set-up, so that the first record read below is the one
  // doSerializeOrphan() writes.
  out->clear();
  sa->doSerializeOrphan();
  Qoz::NboAttrLog::In in(out->data(), out->size());
  Qoz::NboAttrLog::MsgHeader h;
  std::vector<uint8_t> args;
  // An empty result means there was no creation record, or that it held no constructor-argument
  // section.
  if (!in.nextRecord(h) || h.attrId != Qoz::creationAttrId) return args;
  // Each section is a one-byte tag, a 32-bit length and that many bytes: a 5-byte body takes 10
  // bytes in all. Bodies of other sections are read too, because that is what moves the reader to
  // the next tag. The loop runs to the end of the buffer, so it relies on the buffer holding this
  // single record.
  while (in.remaining()) {
    uint8_t const section = in.nextU8();
    std::vector<uint8_t> body(in.nextU32());
    for (uint8_t& b : body) b = in.nextU8();
    if (section == Qoz::sectionCtorArgs) args = body;
  }
  e.qozNboAttrLogSaDel(out);
  return args;
}

template <class E>
class EntityRoundTrip : public ::testing::Test {};

using EntityTypes = ::testing::Types<Pfc::Config, Pfc::PortConfig, Pfc::PortStatus,
                                     Pfc::PortWatchdogStatus, Pfc::WatchdogQueueStatus,
                                     Dcbx::ApplicationPriorityConfigInfo, Dcbx::PeerPortStatus>;
TYPED_TEST_SUITE(EntityRoundTrip, EntityTypes);

TYPED_TEST(EntityRoundTrip, TheCreationRecordReadsBackToTheSameIdentity) {
  for (Qoz::Ptr<TypeParam> const& e : entities<TypeParam>()) {
    SCOPED_TRACE(e->name().str());
    std::vector<uint8_t> args = creationArgs(*e);
    Qoz::Ptr<Qoz::NboAttrLog::In> in(new Qoz::NboAttrLog::In(args.data(), args.size()));
    Qoz::Ptr<Qoz::Entity> made = TypeParam::_fwkType()->newEntity(in, 0, 0, nullptr);
    // The cast gives null if the descriptor returned nothing or an entity of another type, and the
    // ASSERT then ends the test before copy is used.
    auto* copy = dynamic_cast<TypeParam*>(made.ptr());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name(), e->name());
    // Entity types without qozMapKey() drop this branch at compile time and are identified by name
    // alone; keyed ones must match on both.
    if constexpr (requires { e->qozMapKey(); }) {
      EXPECT_TRUE(copy->qozMapKey() == e->qozMapKey());
    }
    // The constructor must use up its whole argument section; a remainder would mean writer and
    // reader disagree on the layout.
    EXPECT_EQ(in->remaining(), 0u);
  }
}

}  // namespace
