// The bytes a publisher receives back from its replica: the seeds are what a replica
// sends (its own changes to the copy, children it adds and removes, a root of its own
// mounted back), after which the publisher's tree and connection must still hold.
#include "fuzz/harness.h"
#include "tests/dcbx_dump.h"
#include "tests/pfc_dump.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  fuzzing::Mounted m;
  fuzzing::inject(*m.pub, data, size);
  fuzzing::settle(m.pub.ptr(), m.rep.ptr());
  fuzzing::liveChanges(*m.source, 1);
  fuzzing::liveDcbxChanges(*m.dcbx, 1);
  fuzzing::liveDcbxStatusChanges(*m.peers, 1);
  fuzzing::settle(m.pub.ptr(), m.rep.ptr());
  pfctest::dump(*m.source);
  dcbxtest::dump(*m.dcbx);
  dcbxtest::dump(*m.peers);
  fuzzing::dumpAll(*m.rep->dir());
  return 0;
}
