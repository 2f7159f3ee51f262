// The byte stream a replica receives, from its first byte: a connection that has had no
// record yet takes whatever a peer sends (creation records of Pfc and Dcbx roots among
// the seeds), then both ends run until quiet.
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  auto [pub, rep] = fuzzing::Endpoint::localPairIs();
  fuzzing::inject(*rep, data, size);
  fuzzing::settle(pub.ptr(), rep.ptr());
  fuzzing::dumpAll(*rep->dir());
  return 0;
}
