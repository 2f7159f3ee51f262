// The value types of the PFC configuration and the WatchdogAction enumeration.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <type_traits>

#include "Pfc.h"

namespace {

using Pfc::PortTimerConfig;
using Pfc::WatchdogAction;
using Pfc::WatchdogRecoveryConfig;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Checks a == b as expected, and that != says the opposite both ways round.
template <class T>
void expectEqual(T const& a, T const& b, bool equal) {
  // Both operand orders are tried because a hand-written comparison can be asymmetric, and != is
  // tested separately because it need not be derived from ==. Passing the same object twice is
  // allowed and is how the NaN cases check self-comparison.
  EXPECT_EQ(a == b, equal);
  EXPECT_EQ(b == a, equal);
  EXPECT_EQ(a != b, !equal);
  EXPECT_EQ(b != a, !equal);
}

TEST(PfcValues, DefaultsAndFieldConstructors) {
  WatchdogRecoveryConfig const rc;
  EXPECT_EQ(rc.recoveryTime(), 0.0);
  EXPECT_FALSE(rc.forcedRecovery());
  expectEqual(rc, WatchdogRecoveryConfig(0.0, false), true);

  PortTimerConfig const tc;
  EXPECT_FALSE(tc.usePerPortTimerValues());
  EXPECT_EQ(tc.portWatchdogTimeout(), 0.0);
  EXPECT_EQ(tc.portWatchdogRecoveryCfg(), WatchdogRecoveryConfig());
  EXPECT_EQ(tc.portWatchdogPollingInterval(), 0.0);
  EXPECT_EQ(tc.portWatchdogOperPollingInterval(), 0.0);
  expectEqual(tc, PortTimerConfig(false, 0.0, WatchdogRecoveryConfig(0.0, false), 0.0, 0.0), true);

  // The constant is the same for every value and for the Config attribute of that name.
  EXPECT_EQ(PortTimerConfig::portWatchdogMaxAutoPollInterval(), 0.1);
  EXPECT_EQ(Pfc::Config::watchdogMaxAutoPollInterval(), 0.1);

  // Field constructors store every argument in declaration order, untested.
  WatchdogRecoveryConfig const odd(-7.5, true);
  // A negative time is kept as given: the constructor neither clamps nor refuses it, so code that
  // uses these values cannot assume that they are in range.
  EXPECT_EQ(odd.recoveryTime(), -7.5);
  EXPECT_TRUE(odd.forcedRecovery());
  PortTimerConfig const full(true, kInf, odd, -1.0, kNaN);
  EXPECT_TRUE(full.usePerPortTimerValues());
  EXPECT_EQ(full.portWatchdogTimeout(), kInf);
  EXPECT_EQ(full.portWatchdogRecoveryCfg(), odd);
  EXPECT_EQ(full.portWatchdogPollingInterval(), -1.0);
  // NaN compares unequal to itself, so EXPECT_EQ against kNaN would fail even when the field was
  // stored correctly.
  EXPECT_TRUE(std::isnan(full.portWatchdogOperPollingInterval()));
  // -0.0 == 0.0 holds, so an equality test could not tell whether the sign survived; signbit can.
  EXPECT_TRUE(std::signbit(WatchdogRecoveryConfig(-0.0, false).recoveryTime()));

  // Copies are whole and independent.
  PortTimerConfig copy = PortTimerConfig(true, 1.0, odd, 2.0, 3.0);
  PortTimerConfig other = copy;
  other.portWatchdogRecoveryCfgIs(WatchdogRecoveryConfig(1.0, false));
  // The setter ran on the second object, so the first must still hold the old nested value. The
  // assignment that follows then has to restore an object that has really changed.
  EXPECT_EQ(copy.portWatchdogRecoveryCfg(), odd);
  EXPECT_NE(copy, other);
  other = copy;
  EXPECT_EQ(other, copy);
  // Trivial copying lets these types be copied byte by byte. Adding a member or a destructor that
  // breaks this stops the build here instead of failing at run time.
  static_assert(std::is_trivially_copyable_v<WatchdogRecoveryConfig>);
  static_assert(std::is_trivially_copyable_v<PortTimerConfig>);
}

// Equality follows the == of double and not the stored bits. 0.0 and -0.0 differ in their sign bit
// yet are equal, while two NaNs with the same bits are unequal, so a memcmp would give the wrong
// answer in both cases.
TEST(PfcValues, RecoveryConfigEquality) {
  struct Case {
    WatchdogRecoveryConfig a, b;
    bool equal;
  } const cases[] = {
      {{1.5, true}, {1.5, true}, true},      {{1.5, true}, {1.5, false}, false},
      {{1.5, true}, {2.5, true}, false},     {{0.0, false}, {-0.0, false}, true},
      {{kInf, false}, {kInf, false}, true},  {{kInf, false}, {-kInf, false}, false},
      {{kNaN, false}, {kNaN, false}, false}, {{kNaN, true}, {0.0, true}, false},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(testing::Message() << k.a.recoveryTime() << "/" << k.a.forcedRecovery() << " vs "
                                    << k.b.recoveryTime() << "/" << k.b.forcedRecovery());
    expectEqual(k.a, k.b, k.equal);
  }
  WatchdogRecoveryConfig const nan(kNaN, false);
  expectEqual(nan, nan, false);  // not even equal to itself
}

TEST(PfcValues, PortTimerConfigEquality) {
  WatchdogRecoveryConfig const rc(3.0, false);
  PortTimerConfig const base(true, 1.0, rc, 2.0, 4.0);
  struct Case {
    char const* what;
    PortTimerConfig other;
    bool equal;
  } const cases[] = {
      {"identical", PortTimerConfig(true, 1.0, rc, 2.0, 4.0), true},
      {"usePerPortTimerValues", PortTimerConfig(false, 1.0, rc, 2.0, 4.0), false},
      {"portWatchdogTimeout", PortTimerConfig(true, 1.5, rc, 2.0, 4.0), false},
      {"recoveryTime inside", PortTimerConfig(true, 1.0, {3.5, false}, 2.0, 4.0), false},
      {"forcedRecovery inside", PortTimerConfig(true, 1.0, {3.0, true}, 2.0, 4.0), false},
      {"portWatchdogPollingInterval", PortTimerConfig(true, 1.0, rc, 2.5, 4.0), false},
      {"portWatchdogOperPollingInterval", PortTimerConfig(true, 1.0, rc, 2.0, 4.5), false},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.what);
    expectEqual(base, k.other, k.equal);
  }

  PortTimerConfig const zero(false, 0.0, {0.0, false}, 0.0, 0.0);
  expectEqual(zero, PortTimerConfig(false, -0.0, {-0.0, false}, -0.0, -0.0), true);

  // A NaN in any time field, the nested one too, makes a value equal to nothing.
  PortTimerConfig const nans[] = {
      PortTimerConfig(false, kNaN, {}, 0.0, 0.0),
      PortTimerConfig(false, 0.0, {kNaN, false}, 0.0, 0.0),
      PortTimerConfig(false, 0.0, {}, kNaN, 0.0),
      PortTimerConfig(false, 0.0, {}, 0.0, kNaN),
  };
  for (std::size_t i = 0; i < std::size(nans); ++i) {
    SCOPED_TRACE(i);
    // Comparing an element with itself rules out a shortcut in operator== that returns true when
    // both addresses are the same.
    expectEqual(nans[i], nans[i], false);
    expectEqual(nans[i], zero, false);
  }
}

TEST(PfcValues, WatchdogActionIsASigned32BitEnumeration) {
  static_assert(sizeof(WatchdogAction) == 4);
  // The sign matters for text: the value with all bits set must print as WatchdogAction(-1) and
  // not as 4294967295.
  static_assert(std::is_signed_v<std::underlying_type_t<WatchdogAction>>);
  EXPECT_EQ(Pfc::invalid, 0);
  EXPECT_EQ(Pfc::errdisable, 1);
  EXPECT_EQ(Pfc::drop, 2);
  EXPECT_EQ(Pfc::notifyOnly, 3);
  // Value-initialization gives an enumeration the value 0 whatever its enumerators are, so invalid
  // has to keep that number to remain the default.
  EXPECT_EQ(WatchdogAction(), Pfc::invalid);
}

// Runs `f`, which must raise Qoz::RangeException "WatchdogAction".
template <class F>
void expectRangeError(F&& f) {
  try {
    f();
    // Without this line a call that throws nothing would pass unnoticed. An exception of another
    // type is not caught here and leaves the helper, which fails the test as well.
    ADD_FAILURE() << "no exception";
  } catch (Qoz::RangeException const& e) {
    EXPECT_EQ(e.message(), Qoz::String8("WatchdogAction"));
    EXPECT_EQ(e.id(), Qoz::Exception::range);
  }
}

TEST(PfcValues, WatchdogActionFromANumber) {
  // The array is indexed by the number itself, so its order must follow the numeric values 0 to 3.
  WatchdogAction const named[] = {Pfc::invalid, Pfc::errdisable, Pfc::drop, Pfc::notifyOnly};
  for (unsigned int n = 0; n < 4; ++n) EXPECT_EQ(Pfc::WatchdogActionInstance(n), named[n]);
  // 4 is the first number past the last enumerator. From 0x80000000 upwards the numbers turn
  // negative when converted to 32-bit signed, 0xffffffff becoming -1, so a signed check with just
  // an upper bound would let them through.
  for (unsigned int n : {4u, 7u, 0x7fffffffu, 0x80000000u, 0xfffffffeu, 0xffffffffu}) {
    SCOPED_TRACE(n);
    expectRangeError([n] { Pfc::WatchdogActionInstance(n); });
  }
}

TEST(PfcValues, WatchdogActionFromAName) {
  struct Case {
    char const* name;
    WatchdogAction value;
  } const named[] = {{"invalid", Pfc::invalid},
                     {"errdisable", Pfc::errdisable},
                     {"drop", Pfc::drop},
                     {"notifyOnly", Pfc::notifyOnly}};
  for (auto const& k : named) {
    EXPECT_EQ(Pfc::WatchdogActionInstance(Qoz::String8(k.name)), k.value) << k.name;
  }
  // These are std::string and not char const* because of the last entry. Its length of 5 keeps the
  // trailing NUL, whereas as a C string it would end after "drop" and be accepted. Digits and the
  // WatchdogAction(2) form are refused too, even though 2 is the number of drop.
  std::string const refused[] = {"Drop",
                                 "DROP",
                                 "",
                                 " drop",
                                 "drop ",
                                 "dro",
                                 "drops",
                                 "notifyonly",
                                 "2",
                                 "WatchdogAction(2)",
                                 std::string("drop\0", 5)};
  for (auto const& name : refused) {
    SCOPED_TRACE("'" + name + "'");
    expectRangeError([&] { Pfc::WatchdogActionInstance(Qoz::String8(name)); });
  }
}

TEST(PfcValues, WatchdogActionText) {
  struct Case {
    int32_t value;
    char const* text;
  } const cases[] = {
      {0, "invalid"},
      {1, "errdisable"},
      {2, "drop"},
      {3, "notifyOnly"},
      {4, "WatchdogAction(4)"},
      {7, "WatchdogAction(7)"},
      {-1, "WatchdogAction(-1)"},
      {-2, "WatchdogAction(-2)"},
      {std::numeric_limits<int32_t>::max(), "WatchdogAction(2147483647)"},
      {std::numeric_limits<int32_t>::min(), "WatchdogAction(-2147483648)"},
  };
  // Numbers without a name never raise an error on the way out; they print in the fallback form
  // with their signed value, down to the smallest 32-bit integer.
  for (auto const& k : cases) {
    EXPECT_EQ(Pfc::stringValue(static_cast<WatchdogAction>(k.value)), Qoz::String8(k.text))
        << k.value;
  }
  // The names read back as their values.
  for (WatchdogAction a : {Pfc::invalid, Pfc::errdisable, Pfc::drop, Pfc::notifyOnly}) {
    // This round trip holds just for the four named values. The fallback text is output only,
    // since WatchdogActionInstance refuses that form.
    EXPECT_EQ(Pfc::WatchdogActionInstance(Pfc::stringValue(a)), a);
  }
}

}  // namespace
