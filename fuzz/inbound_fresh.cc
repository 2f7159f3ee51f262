// The byte stream a replica receives, from its first byte: a connection that has had no
// record yet takes whatever a peer sends, then both ends run until quiet.
#include "fuzz/harness.h"
#include "tests/pfc_dump.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  fuzzing::typesIs();
  auto [pub, rep] = fuzzing::Endpoint::localPairIs();
  fuzzing::inject(*rep, data, size);
  fuzzing::settle(pub.ptr(), rep.ptr());
  if (Qoz::Ptr<Pfc::Config> copy = fuzzing::copyIn(*rep->dir())) pfctest::dump(*copy);
  return 0;
}
