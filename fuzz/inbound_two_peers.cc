// Two peers mounting into one Qoz::Dir, with cuts between them: the input is a script
// (fuzz/harness.h, Script) that hands bytes to either peer's replica endpoint, pumps,
// cuts a peer (its endpoints go and a new pair joins the same directory) or closes one.
// The seeds are real publishers' streams: the same root from both peers, and a transfer
// cut in the middle and sent again over the next connection.
#include <array>

#include "fuzz/harness.h"

namespace {

struct Peer {
  Qoz::Ptr<fuzzing::Endpoint> pub, rep;
  void join(Qoz::Ptr<Qoz::Dir> const& dir) {
    rep = nullptr;
    pub = nullptr;
    std::tie(pub, rep) = fuzzing::Endpoint::localPairIs();
    rep->dirIs(dir);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  Qoz::Ptr<Qoz::Dir> dir(new Qoz::Dir("replicas"));
  std::array<Peer, 2> peers;
  for (Peer& p : peers) p.join(dir);
  fuzzing::Script script(data, size);
  fuzzing::Script::Step step;
  while (script.next(step)) {
    Peer& p = peers[step.peer];
    switch (step.op) {
      case fuzzing::Script::bytes:
        fuzzing::inject(*p.rep, step.bytes, step.size);
        break;
      case fuzzing::Script::settle:
        for (Peer& q : peers) fuzzing::settle(q.pub.ptr(), q.rep.ptr());
        break;
      case fuzzing::Script::cut:
        p.join(dir);
        break;
      case fuzzing::Script::close:
        p.rep->close();
        break;
    }
  }
  for (Peer& q : peers) fuzzing::settle(q.pub.ptr(), q.rep.ptr());
  fuzzing::dumpAll(*dir);
  for (Peer& q : peers) {
    q.rep = nullptr;
    q.pub = nullptr;
  }
  return 0;
}
