// What the fuzz targets and their seed generator share: a publisher's tree, connections
// brought to a known state, a tap on what an endpoint transmits, and a loop that pumps a
// pair until it goes quiet.
//
// Everything here is deterministic: a fresh pair of endpoints hands out the same entity
// ids in the same order every time, so the records the seed generator captures after a
// prelude (Mounted) name the entities that the same prelude makes inside a target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Dcbx.h"
#include "Pfc.h"

namespace fuzzing {

using Endpoint = Qoz::Connection::Endpoint;
using Bytes = std::vector<uint8_t>;

// A tree with every attribute kind away from its default: ports with each kind of
// attribute set, both collections, both counters.
Qoz::Ptr<Pfc::Config> sourceConfig(char const* name = "pfc", int ports = 4);

// Changes every attribute kind of `c` once: scalars, value types, enumerations, counters,
// members added, changed and removed, ports added and removed, a port's own attributes.
void liveChanges(Pfc::Config& c, int round = 0);

// A DCBX configuration with every attribute kind away from its default: application-
// priority records of several selectors, each port's mode and flag, and a CEE ETS child
// with both of its maps.
Qoz::Ptr<Dcbx::Config> sourceDcbx(char const* name = "dcbx", int entries = 6);

// Changes every attribute kind of `c` once: records added, changed and removed, modes
// and flags set and removed, the child's own attributes; on odd rounds the child is
// replaced by one of another name.
void liveDcbxChanges(Dcbx::Config& c, int round = 0);

// A DCBX peer status with every attribute kind away from its default: peers with every
// counter, time and value type set (traffic classes at 15, counters at their greatest),
// tables of application priorities of several selectors, and a peer without a table.
Qoz::Ptr<Dcbx::Status> sourceDcbxStatus(char const* name = "dcbxPeers", int peers = 3);

// Changes every attribute kind of `s` once: a peer's counters, time and value types, its
// table's records added, changed and removed, a peer removed and one added, a table
// removed and one made; on odd rounds a table is replaced by one of another name.
void liveDcbxStatusChanges(Dcbx::Status& s, int round = 0);

// Pumps both endpoints until neither moves a byte, or `rounds` passes went by; false
// when the pair never went quiet. Either may be null (a cut end).
bool settle(Endpoint* a, Endpoint* b, int rounds = 64);

// Records what an endpoint of a local pair transmits while still handing it to the peer
// (with no window, as a pair made without one does). The endpoint must outlive the tap's
// use, and the tap the endpoint's transmits.
class Tap {
 public:
  explicit Tap(Endpoint& e);
  // The bytes transmitted since the last take.
  Bytes take();

 private:
  static size_t sink(void* self, uint8_t const* bytes, size_t n);
  Endpoint& endpoint_;
  Bytes bytes_;
};

// A publisher joined to a replica in this process: the sources (a PFC and a DCBX
// configuration and a DCBX peer status, mounted in that order) mounted with `bits` (a weak
// adapter and what else is given), their whole state received, the copies synced in the
// replica's directory.
struct Mounted {
  explicit Mounted(Qoz::Ptr<Qoz::Dir> dir = nullptr, Qoz::StreamAdapter::BitSet bits = 0);
  ~Mounted();
  Qoz::Ptr<Pfc::Config> copy() const;
  Qoz::Ptr<Dcbx::Config> dcbxCopy() const;
  Qoz::Ptr<Dcbx::Status> peersCopy() const;

  Qoz::Ptr<Endpoint> pub, rep;
  Qoz::Ptr<Pfc::Config> source;
  Qoz::Ptr<Dcbx::Config> dcbx;
  Qoz::Ptr<Dcbx::Status> peers;
};

// Hands `bytes` to `e` as if its peer had sent them, and applies what it can.
void inject(Endpoint& e, uint8_t const* bytes, size_t n);

// The input of a target that drives several connections: a sequence of steps, each an
// op byte (the low two bits the op, bit 2 the peer) followed, for `bytes`, by a 16-bit
// little-endian length and that many bytes (fewer when the input ends first).
class Script {
 public:
  enum Op : uint8_t { bytes = 0, settle = 1, cut = 2, close = 3 };
  struct Step {
    Op op;
    unsigned peer;
    uint8_t const* bytes;
    size_t size;
  };
  Script(uint8_t const* data, size_t size) : data_(data), size_(size) {}
  bool next(Step& step);

  // The same steps, written (for the seed generator).
  static void write(Bytes& out, Op op, unsigned peer, Bytes const& bytes = {});

 private:
  uint8_t const* data_;
  size_t size_;
  size_t at_ = 0;
};

// The replica's copy named `name` in `dir`, or null.
Qoz::Ptr<Pfc::Config> copyIn(Qoz::Dir const& dir, char const* name = "pfc");
Qoz::Ptr<Dcbx::Config> dcbxCopyIn(Qoz::Dir const& dir, char const* name = "dcbx");
Qoz::Ptr<Dcbx::Status> peersCopyIn(Qoz::Dir const& dir, char const* name = "dcbxPeers");

// Reads every copy in `dir` whole, as a test would compare it: the Pfc and Dcbx roots, the
// status roots and peers mounted as roots of their own among them.
void dumpAll(Qoz::Dir const& dir);

}  // namespace fuzzing
