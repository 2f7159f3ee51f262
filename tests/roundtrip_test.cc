// Every value type and enumeration prints to text that parses back to an equal value, and
// writes wire bytes that read back to an equal value.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Pfc.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Sample values of each type: defaults, edges and oddities that printing or parsing could
// lose (negative zero, NaN, infinities, the extremes of every width).
template <class T>
std::vector<T> samples();

template <>
std::vector<Pfc::WatchdogAction> samples() {
  return {Pfc::invalid, Pfc::errdisable, Pfc::drop, Pfc::notifyOnly};
}

template <>
std::vector<Pfc::WatchdogRecoveryConfig> samples() {
  return {{},           {0.1, true},    {-0.0, false}, {1e300, true}, {5e-324, false},
          {kInf, true}, {-kInf, false}, {kNaN, true}};
}

template <>
std::vector<Pfc::PortTimerConfig> samples() {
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
  return {{}, {1e9, 4294967295u}, {-0.0, 1}, {kNaN, 0}, {kInf, 7}};
}

template <>
std::vector<Pfc::BoundedString44> samples() {
  return {{},
          Pfc::BoundedString44(Qoz::String8("Et1: it's \"stuck\"\n\t\\")),
          Pfc::BoundedString44(Qoz::String8(std::string(44, '\xff'))),
          Pfc::BoundedString44(Qoz::String8(std::string("a\0b", 3)))};
}

// Equal as the values' own comparison says, except that NaN fields compare by their text,
// since NaN never equals itself.
template <class T>
bool same(T const& a, T const& b) {
  return a == b || Pfc::valueToStrep(a) == Pfc::valueToStrep(b);
}

template <class T>
T parse(Qoz::String8 const& text) {
  return Qoz::strepToValue(text, static_cast<T*>(nullptr));
}

template <class T>
class RoundTrip : public ::testing::Test {};

using Types =
    ::testing::Types<Pfc::WatchdogAction, Pfc::WatchdogRecoveryConfig, Pfc::PortTimerConfig,
                     Pfc::QueueType, Pfc::WatchdogQueueState, Pfc::TxQueueId, Pfc::TxQueue,
                     Pfc::WatchdogQueueStuckRecoveryEventInfo, Pfc::BoundedString44>;
TYPED_TEST_SUITE(RoundTrip, Types);

TYPED_TEST(RoundTrip, TextParsesBackToAnEqualValue) {
  for (TypeParam const& v : samples<TypeParam>()) {
    Qoz::String8 text = Pfc::valueToStrep(v);
    SCOPED_TRACE(text.str());
    EXPECT_TRUE(same(parse<TypeParam>(text), v));
    // The descriptor's text form parses the same text into a wrapper that prints it again.
    auto wrapper = dcbstate::internal::descriptorOf<TypeParam>()->genericIf(text, false);
    EXPECT_EQ(wrapper->strRep(), text);
  }
}

TYPED_TEST(RoundTrip, WireReadsBackToAnEqualValue) {
  for (TypeParam const& v : samples<TypeParam>()) {
    SCOPED_TRACE(Pfc::valueToStrep(v).str());
    Qoz::Ptr<Qoz::NboAttrLog::Out> out(new Qoz::NboAttrLog::Out);
    dcbstate::internal::writeWire(out, v);
    Qoz::NboAttrLog::In in(out->data(), out->size());
    EXPECT_TRUE(same(dcbstate::internal::readWire<TypeParam>(&in), v));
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

}  // namespace
