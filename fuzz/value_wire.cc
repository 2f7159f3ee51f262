// Every value type's and enumeration's wire reader, and the built-ins' they are made of.
// The first byte picks the type (fuzz/value_types.h); the rest is the bytes. Bytes are
// refused with Qoz::Exception or read; what is read writes back as exactly the bytes it
// was read from, and a value type's wrapper takes it (every value a receiver reads can be
// held, and so sent again).
#include <cstring>

#include "fuzz/harness.h"
#include "fuzz/value_types.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size == 0) return 0;
  fuzzing::withValueType(data[0], [&]<class T>() {
    Qoz::NboAttrLog::In in(data + 1, size - 1);
    T value{};
    try {
      value = dcbstate::internal::readWire<T>(&in);
    } catch (Qoz::Exception const&) {
      // A composite (or an enumeration, refused after its number was read) may stop inside
      // its bytes; a built-in's single read leaves the position.
      if (dcbstate::internal::isBuiltin<T> && in.position() != 0) {
        std::fprintf(stderr, "a refused read moved the position\n");
        std::abort();
      }
      return;
    }
    Qoz::Ptr<Qoz::NboAttrLog::Out> out(new Qoz::NboAttrLog::Out);
    dcbstate::internal::writeWire(out, value);
    if (out->size() != in.position() || std::memcmp(out->data(), data + 1, out->size()) != 0) {
      std::fprintf(stderr, "a value read writes back other bytes\n");
      std::abort();
    }
    if constexpr (requires { typename T::GenericIf_; }) {
      try {
        T::GenericIf_::GenericIf_Is(T(), false)->valIs(value);
      } catch (Qoz::Exception const&) {
        std::fprintf(stderr, "a wrapper refuses a value the wire reader took\n");
        std::abort();
      }
    }
  });
  return 0;
}
