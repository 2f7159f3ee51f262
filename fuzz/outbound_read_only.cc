// The bytes a publisher receives back from a replica that may only read: its trees (a Pfc
// root and two Dcbx roots) are mounted as read-only proxies, so no record of any kind (writes,
// child announcements, transaction markers, creation records sent again) may change the
// sources. The seeds are those of outbound_reply.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/harness.h"
#include "tests/dcbx_dump.h"
#include "tests/pfc_dump.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  fuzzing::Mounted m(nullptr, Qoz::StreamAdapter::readOnlyProxy);
  auto const dumps = [&] {
    return pfctest::dump(*m.source) + dcbxtest::dump(*m.dcbx) + dcbxtest::dump(*m.peers);
  };
  std::string const before = dumps();
  fuzzing::inject(*m.pub, data, size);
  fuzzing::settle(m.pub.ptr(), m.rep.ptr());
  std::string const after = dumps();
  if (after != before) {
    std::fprintf(stderr, "a read-only peer changed the source:\n%s\nbecame\n%s\n", before.c_str(),
                 after.c_str());
    std::abort();
  }
  return 0;
}
