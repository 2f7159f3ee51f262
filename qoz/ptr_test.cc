/*
 * Checks how counted pointers take, pass on and drop references, then the exception for a null
 * ValidPtr, the short and long forms of strings, bit reversal and the per-thread Expect guards.
 * Tracked objects report through counters that the test owns, so a test can tell how often an
 * object was freed and how often its last reference was announced. The two fixtures set the
 * process-wide counting switch before a test body runs and turn it off afterwards, so the mode
 * does not carry over to the next test.
 */
#include "qoz/ptr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "qoz/exception.h"
#include "qoz/string.h"

namespace {

// Records its own destruction and every last-reference call.
class Tracked : public Qoz::PtrInterface {
 public:
  // Both counters belong to the test and must outlive the object, since the destructor writes
  // through destroyed_; zeroCalls may be null when a test does not count those calls.
  explicit Tracked(int* destroyed, int* zeroCalls = nullptr)
      : destroyed_(destroyed), zeroCalls_(zeroCalls) {}
  ~Tracked() override {
    ++*destroyed_;
    // A reference taken and dropped while dying must not free the object again.
    Qoz::Ptr<Tracked> self(this);
  }
  void zeroReferencesIs(bool) override {
    EXPECT_EQ(references(), 1u) << "still counted once";
    if (zeroCalls_) ++*zeroCalls_;
    // Storing this raises the count from 1 to 2, so the release in progress brings it back to 1
    // and the object lives on.
    if (keepAlive_) keeper_ = this;
  }
  bool keepAlive_ = false;
  static inline Qoz::Ptr<Tracked> keeper_;

 private:
  int* destroyed_;
  int* zeroCalls_;
};

// Restores the process-wide switch whatever a test did with it.
class ThreadSafeSwitch : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { Qoz::VFPtrInterface::enableThreadSafePointers(GetParam()); }
  void TearDown() override { Qoz::VFPtrInterface::enableThreadSafePointers(false); }
};

TEST_P(ThreadSafeSwitch, CopiesMovesAndAdoptionCountRight) {
  EXPECT_EQ(Qoz::VFPtrInterface::threadSafePointers(), GetParam());
  int destroyed = 0, zeroCalls = 0;
  {
    Qoz::Ptr<Tracked> a(new Tracked(&destroyed, &zeroCalls));
    Qoz::Ptr<Tracked> b = a;
    Qoz::Ptr<Qoz::PtrInterface> base = b;
    EXPECT_EQ(a->references(), 3u);
    Qoz::Ptr<Tracked> c = std::move(b);
    EXPECT_FALSE(b);
    // The argument is a copy made before the swap, so the count goes to 4 and returns to 3 when
    // that copy dies.
    c = c;  // self-assignment keeps the count
    EXPECT_EQ(a->references(), 3u);
    base = nullptr;
    c = Qoz::Ptr<Tracked>();
    EXPECT_EQ(a->references(), 1u);
    // release() leaves the count at 1 with no pointer to drop it; adopting adds nothing, whereas
    // an ordinary Ptr made from raw would give 2.
    Tracked* raw = a.release();
    Qoz::Ptr<Tracked> adopted(raw, Qoz::adopt);
    EXPECT_EQ(raw->references(), 1u);
    EXPECT_EQ(Qoz::ptr_cast<Tracked>(Qoz::Ptr<Qoz::PtrInterface>(raw)).ptr(), raw);
    EXPECT_EQ(destroyed + zeroCalls, 0);
  }
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(zeroCalls, 1);
}

INSTANTIATE_TEST_SUITE_P(Ptr, ThreadSafeSwitch, ::testing::Bool(),
                         [](auto const& info) { return info.param ? "atomic" : "plain"; });

// Objects shared between threads need the switch on.
class SharedAcrossThreads : public ::testing::Test {
 protected:
  // The switch goes on before the test body starts a thread, so no count change is a plain load
  // and store while another thread makes one.
  void SetUp() override { Qoz::VFPtrInterface::enableThreadSafePointers(true); }
  void TearDown() override { Qoz::VFPtrInterface::enableThreadSafePointers(false); }
};

TEST_F(SharedAcrossThreads, ManyCopiesEndCountedOnce) {
  int destroyed = 0;
  Qoz::Ptr<Tracked> shared(new Tracked(&destroyed));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Four threads make 4 x 20000 x 2 = 160000 increments and as many decrements on one word; a
      // lost update could leave the count other than 1.
      for (int i = 0; i < 20000; ++i) {
        Qoz::Ptr<Tracked> copy = shared;
        Qoz::Ptr<Tracked> other = copy;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared->references(), 1u);
  shared = nullptr;
  EXPECT_EQ(destroyed, 1);
}

TEST_F(SharedAcrossThreads, LastTwoReferencesDroppedTogetherFreeOnce) {
  constexpr int kRounds = 20000;
  int destroyed = 0;
  std::atomic<int> ready{0};
  for (int round = 0; round < kRounds; ++round) {
    Qoz::Ptr<Tracked> first(new Tracked(&destroyed));
    Qoz::Ptr<Tracked> second = first;
    ready = 0;
    auto drop = [&ready](Qoz::Ptr<Tracked>& p) {
      ready.fetch_add(1);
      // Each side waits until both have arrived, which brings the two releases close together.
      while (ready.load() < 2) {
      }
      p = nullptr;
    };
    std::thread other(drop, std::ref(second));
    drop(first);
    // The join orders the other thread's write to destroyed, a plain int, before the next round
    // and the final check.
    other.join();
  }
  EXPECT_EQ(destroyed, kRounds);
}

TEST(Ptr, ZeroReferencesThatTakesAReferenceKeepsTheObject) {
  int destroyed = 0, zeroCalls = 0;
  Qoz::Ptr<Tracked> p(new Tracked(&destroyed, &zeroCalls));
  Tracked* raw = p.ptr();
  raw->keepAlive_ = true;
  p = nullptr;
  EXPECT_EQ(zeroCalls, 1);
  EXPECT_EQ(destroyed, 0);
  ASSERT_EQ(Tracked::keeper_.ptr(), raw);
  // The whole word is compared, so a leftover flag bit would show as well as a wrong count.
  EXPECT_EQ(raw->qozReferenceWord(), 1u) << "counted once, not marked";
  // Cleared before keeper_ lets go; otherwise zeroReferencesIs would store the object in keeper_
  // again instead of letting it be freed.
  raw->keepAlive_ = false;
  Tracked::keeper_ = nullptr;
  EXPECT_EQ(zeroCalls, 2);
  EXPECT_EQ(destroyed, 1);
}

// A release cannot raise: an exception from zeroReferencesIs is dropped and the object freed.
TEST(Ptr, ZeroReferencesThatThrowsStillFreesTheObject) {
  struct Thrower : Tracked {
    using Tracked::Tracked;
    void zeroReferencesIs(bool last) override {
      Tracked::zeroReferencesIs(last);
      throw std::runtime_error("from zeroReferencesIs");
    }
  };
  int destroyed = 0, zeroCalls = 0;
  Qoz::Ptr<Thrower> p(new Thrower(&destroyed, &zeroCalls));
  p = nullptr;
  EXPECT_EQ(zeroCalls, 1);
  EXPECT_EQ(destroyed, 1);
}

TEST(Ptr, MarkedObjectIsNotFreedByItsReferences) {
  int destroyed = 0, zeroCalls = 0;
  {
    Tracked onStack(&destroyed, &zeroCalls);
    onStack.qozMarkedForDeletionIs(true);
    { Qoz::Ptr<Tracked> p(&onStack); }
    // The count went 0, 1, 0 with the mark untouched, so only bit 31 remains; the object is on the
    // stack and must not be freed through a pointer.
    EXPECT_EQ(onStack.qozReferenceWord(), Qoz::PtrInterface::kMarkedForDeletionBit);
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(zeroCalls, 0);
}

TEST(ValidPtr, NullIsARangeException) {
  auto expectNull = [](auto make) {
    try {
      make();
      ADD_FAILURE() << "no exception";
    } catch (Qoz::RangeException const& e) {
      EXPECT_STREQ(e.what(), "null ValidPtr");
      EXPECT_EQ(e.id(), Qoz::Exception::range);
    }
  };
  expectNull([] { Qoz::ValidPtr<Tracked> v(static_cast<Tracked*>(nullptr)); });
  // The braces keep this from being parsed as a function declaration; it takes the converting
  // constructor, while the line before takes the one from a raw pointer.
  expectNull([] { Qoz::ValidPtr<Qoz::PtrInterface> v{Qoz::Ptr<Tracked>()}; });

  int destroyed = 0;
  {
    Qoz::Ptr<Tracked> p(new Tracked(&destroyed));
    Qoz::ValidPtr<Qoz::PtrInterface const> v(p);
    EXPECT_EQ(p->references(), 2u);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(String8, CopiesShareOneHashedBlock) {
  EXPECT_EQ(Qoz::String8().hash(), Qoz::stringHash(""));
  EXPECT_EQ(Qoz::String8(), Qoz::String8(""));
  Qoz::String8 a("interface");
  Qoz::Name n(a);
  EXPECT_NE(n.data(), a.data());  // short: held in each string
  Qoz::String8 longer("interface-of-a-longer-name");
  Qoz::Name shared(longer);
  EXPECT_EQ(shared.data(), longer.data());  // long: one block, shared
  EXPECT_EQ(a, Qoz::String8(std::string("interface")));
  // Same length and differing only in the last byte, so a comparison that stopped early would miss
  // it.
  EXPECT_FALSE(a == Qoz::String8("interfacf"));
  EXPECT_EQ(std::hash<Qoz::Name>()(n), Qoz::stringHash("interface"));
  // Published 32-bit FNV-1a values.
  EXPECT_EQ(Qoz::stringHash(""), 0x811c9dc5u);
  EXPECT_EQ(Qoz::stringHash("foobar"), 0xbf9cf968u);
}

// Around the size a string holds in itself: copies, moves and swaps keep the bytes (NUL-
// terminated), the size and the hash; a moved-from string is empty; strings of equal bytes
// are equal whatever each was made from.
TEST(String8, ShortAndLongFormsKeepTheirBytesThroughCopiesAndMoves) {
  std::size_t const inl = Qoz::String8::kInlineBytes;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, inl - 1, inl, inl + 1, 3 * inl}) {
    SCOPED_TRACE(size);
    std::string text(size, 'x');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    if (size > 2) text[1] = '\0';  // bytes, not a C string
    Qoz::String8 const made(text);
    auto expectText = [&](Qoz::String8 const& s) {
      EXPECT_EQ(s.view(), text);
      EXPECT_EQ(s.size(), size);
      EXPECT_EQ(s.hash(), Qoz::stringHash(text));
      EXPECT_EQ(s.data()[size], '\0');
      EXPECT_EQ(s, made);
    };
    expectText(made);
    Qoz::String8 copy(made);
    expectText(copy);
    Qoz::String8 moved(std::move(copy));
    expectText(moved);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(copy, Qoz::String8());
    Qoz::String8 other("other");
    other = moved;
    expectText(other);
    // copy is empty here, so above size 0 the swap is between a filled and an empty string.
    std::swap(other, copy);
    expectText(copy);
    EXPECT_TRUE(other.empty());
    EXPECT_FALSE(made == Qoz::String8(text + "y"));
  }
}

// A string in a [[no_unique_address]] member lends its last bytes to the member after it:
// nothing a string does to itself may write there.
TEST(String8, KeepsToItsOwnBytesWhenAMemberSitsInItsTail) {
  struct Shared {
    [[no_unique_address]] Qoz::Name name;
    uint32_t after = 0x5a5a5a5au;
  };
  // Proves that after lies inside the tail of name; were it placed behind, the checks below could
  // not catch a stray write there.
  static_assert(sizeof(Shared) == sizeof(Qoz::Name));
  std::size_t const inl = Qoz::String8::kInlineBytes;
  for (std::size_t size : {std::size_t{0}, inl, inl + 1}) {
    SCOPED_TRACE(size);
    Qoz::Name const text(std::string(size, 'n'));
    Shared s;
    s.name = text;
    EXPECT_EQ(s.after, 0x5a5a5a5au);
    Shared t;
    t.name = std::move(s.name);
    EXPECT_EQ(t.name, text);
    EXPECT_TRUE(s.name.empty());
    std::swap(s.name, t.name);
    EXPECT_EQ(s.name, text);
    EXPECT_EQ(s.after, 0x5a5a5a5au);
    EXPECT_EQ(t.after, 0x5a5a5a5au);
  }
}

TEST(String8, BitReverse) {
  std::pair<uint32_t, uint32_t> const cases[] = {
      {0, 0}, {1, 0x80000000u}, {0xff, 0xff000000u}, {0x12345678u, 0x1e6a2c48u}};
  for (auto [in, out] : cases) {
    EXPECT_EQ(Qoz::bitReverse(in), out) << std::hex << in;
    EXPECT_EQ(Qoz::bitReverse(out), in) << std::hex << out;
  }
}

TEST(Expect, GuardsNestPerThread) {
  EXPECT_EQ(Qoz::Expect::current(), -1);
  {
    Qoz::Expect outer(0);
    {
      Qoz::Expect inner(Qoz::Exception::range);
      EXPECT_EQ(Qoz::Expect::current(), Qoz::Exception::range);
      int other = 0;
      // A new thread starts with no guard although two are open here; the join makes other ready
      // to read.
      std::thread([&] { other = Qoz::Expect::current(); }).join();
      EXPECT_EQ(other, -1);
    }
    EXPECT_EQ(Qoz::Expect::current(), 0);
  }
  EXPECT_EQ(Qoz::Expect::current(), -1);
}

}  // namespace
