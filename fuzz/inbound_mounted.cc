// The byte stream a replica receives once a whole Pfc::Config, a whole Dcbx::Config and a
// whole Dcbx::Status have arrived and synced: the seeds are what a publisher sends next
// (live changes of every attribute kind, a resync with its transactions and sweeps,
// sync-mode records), so that mutations reach the members, children (the single children
// too, and the peers' tables below the children) and markers of a live copy.
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  fuzzing::Mounted m;
  fuzzing::inject(*m.rep, data, size);
  fuzzing::settle(m.pub.ptr(), m.rep.ptr());
  // The connection goes on working: a change at the source still reaches the copy.
  fuzzing::liveChanges(*m.source, 1);
  fuzzing::liveDcbxChanges(*m.dcbx, 1);
  fuzzing::liveDcbxStatusChanges(*m.peers, 1);
  fuzzing::settle(m.pub.ptr(), m.rep.ptr());
  fuzzing::dumpAll(*m.rep->dir());
  return 0;
}
