/*
 * Builds source trees with fixed values, joins a publisher to a replica in one process, and feeds,
 * captures and reads the traffic between them. Mounted fills its three sources from the source
 * functions, mounts them on the publisher and calls settle so that the copies appear in the
 * replica's directory, where the copy functions and dumpAll find them. The live change functions
 * then edit members by the names and keys the source functions gave them, so the two sets have to
 * be changed together. Tap and inject both append to an endpoint's input: one forwards real
 * transmits while recording them, the other supplies arbitrary bytes.
 */
#include "fuzz/harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "tests/dcbx_dump.h"
#include "tests/pfc_dump.h"

namespace fuzzing {

Qoz::Ptr<Pfc::Config> sourceConfig(char const* name, int ports) {
  Qoz::Ptr<Pfc::Config> c = Pfc::configFactory(name);
  c->watchdogTimeoutIs(5.0);
  c->watchdogRecoveryCfgIs({30.0, true});
  c->watchdogActionIs(Pfc::drop);
  c->watchdogPollingIntervalIs(0.05);
  c->watchdogOperPollingIntervalIs(0.25);
  c->watchdogNonDisruptivePrioritiesIs(0x18);
  c->watchdogUseNonTcamDropIs(true);
  c->watchdogVersionInc(3);
  // Leaves 1 false, 3 and 4 true. liveChanges builds on this set: it turns 3 to false, deletes 4
  // and adds 7.
  for (unsigned char pri : {1, 3, 4}) c->hwMonitoredPriIs(pri, pri != 1);
  for (int i = 0; i < ports; ++i) {
    Qoz::Ptr<Pfc::PortConfig> p = c->portConfigIs(Qoz::Name("Et" + std::to_string(i)), i % 2 == 0);
    // The remainder is taken before the shift, so the result is one bit that fits a byte for every
    // port: port 3 gets 0x08, port 9 gets 0x02 again.
    p->prioritiesIs(static_cast<unsigned char>(1u << i % 8));
    p->watchdogEnabledIs(i % 3 != 0);
    p->watchdogPortActionIs(i % 2 ? Pfc::notifyOnly : Pfc::errdisable);
    // Index-based values make ports differ from one another: port 3 gets 1.5 and the pair {4.0,
    // false}, while port 0 gets 0.0 and {1.0, true}.
    p->portTimerConfigIs({true, 0.5 * i, {1.0 + i, i % 2 == 0}, 0.01, 0.02});
    p->portWatchdogVersionInc(static_cast<unsigned>(i));
  }
  return c;
}

// `round` shifts the values so that successive calls write new ones: the timeout goes from 5.0 in
// sourceConfig to 9.5 in round 0 and 10.5 in round 1.
void liveChanges(Pfc::Config& c, int round) {
  double const r = round;
  c.watchdogTimeoutIs(9.5 + r);
  c.watchdogRecoveryCfgIs({2.0 + r, round % 2 == 0});
  // Neither choice is `drop`, the value sourceConfig sets, so the first call is a real change
  // whichever round it uses.
  c.watchdogActionIs(round % 2 ? Pfc::errdisable : Pfc::notifyOnly);
  c.watchdogPollingIntervalIs(0.125);
  c.watchdogOperPollingIntervalIs(0.5 + r);
  c.watchdogNonDisruptivePrioritiesIs(static_cast<unsigned char>(0x81 + round));
  c.watchdogUseNonTcamDropIs(round % 2 != 0);
  c.watchdogVersionInc(1);
  c.hwMonitoredPriIs(7, true);
  c.hwMonitoredPriIs(3, false);
  c.hwMonitoredPriDel(4);
  c.portConfigDel("Et1");
  Qoz::Ptr<Pfc::PortConfig> added =
      c.portConfigIs(Qoz::Name("New" + std::to_string(round)), round % 2 == 0);
  added->prioritiesIs(0x42);
  // Et0 exists only if the source was built with at least one port. The two flags are flipped
  // rather than set, so they change on every call.
  if (Qoz::Ptr<Pfc::PortConfig> p = c.portConfig("Et0")) {
    p->enabledIs(!p->enabled());
    p->prioritiesIs(0xff);
    p->watchdogEnabledIs(!p->watchdogEnabled());
    p->watchdogPortActionIs(Pfc::drop);
    p->portTimerConfigIs({false, 7.0, {8.0, true}, 0.125, 0.25});
    p->portWatchdogVersionInc(2);
  }
}

Qoz::Ptr<Dcbx::Config> sourceDcbx(char const* name, int entries) {
  using Key = Dcbx::ApplicationPriorityEntry::Key;
  Qoz::Ptr<Dcbx::Config> c = Dcbx::configFactory(name);
  for (int i = 0; i < entries; ++i) {
    // The selector is part of the key along with the number. With six entries the pairs run from
    // selector 0 with 0x8900 to selector 5 with 0x8905, each mapped to a priority equal to its
    // selector.
    c->applicationPriorityEntryIs(
        {Key(static_cast<Dcbx::ApplicationPrioritySel>(i % 8), static_cast<uint16_t>(0x8900 + i)),
         static_cast<unsigned>(i % 8)});
  }
  for (int i = 0; i < 3; ++i) {
    std::string const port = "Ethernet" + std::to_string(i);
    c->portEnabledIs(port, static_cast<Dcbx::DcbxMode>(i % 3));
    c->portDcbxEnabledIs(port, i % 2 == 0);
  }
  Qoz::Ptr<Dcbx::CeeETSConfigInfo> ets = c->ceeETSConfigInfoIs("ets");
  ets->enableIs(true);
  // Reverses the order, 0 to 3 becoming 3 to 0, so no entry maps a number to itself.
  for (unsigned char k = 0; k < 4; ++k)
    ets->cosToTrafficClassIs(k, static_cast<unsigned char>(3 - k));
  // The two shares add up to 100.
  ets->trafficClassBandwidthIs(0, 60);
  ets->trafficClassBandwidthIs(1, 40);
  return c;
}

void liveDcbxChanges(Dcbx::Config& c, int round) {
  using Key = Dcbx::ApplicationPriorityEntry::Key;
  c.applicationPriorityEntryIs({Key(Dcbx::tcpSctp, static_cast<uint16_t>(3260 + round)), 4});
  c.applicationPriorityEntryIs({Key(Dcbx::ether, 0x8901), 7});
  // A deletion needs the whole key to match. 0x8902 is the number sourceDcbx writes at i = 2, so
  // selector and number there must stay in step with this line.
  c.applicationPriorityEntryDel(Key(Dcbx::tcpSctp, 0x8902));
  c.portEnabledIs("Ethernet0", Dcbx::modeCee);
  c.portEnabledDel("Ethernet1");
  c.portEnabledIs("Ethernet" + std::to_string(10 + round), Dcbx::modeIeee);
  c.portDcbxEnabledIs("Ethernet0", round % 2 != 0);
  c.portDcbxEnabledDel("Ethernet2");
  // Odd rounds ask for a child under a new name, such as "ets1"; even rounds keep whichever child
  // is there, so its existing maps are edited in place.
  Qoz::Ptr<Dcbx::CeeETSConfigInfo> ets =
      round % 2 ? c.ceeETSConfigInfoIs(Qoz::Name("ets" + std::to_string(round)))
                : c.ceeETSConfigInfo();
  // An even round may find no child at all, and the lines below dereference the pointer.
  if (!ets) ets = c.ceeETSConfigInfoIs("ets");
  ets->enableIs(!ets->enable());
  ets->cosToTrafficClassIs(7, 1);
  // 0 is one of the keys sourceDcbx fills, while 7 above is new, so the map sees both a removal
  // and an addition.
  ets->cosToTrafficClassDel(0);
  ets->trafficClassBandwidthIs(2, static_cast<unsigned char>(10 + round));
}

Qoz::Ptr<Dcbx::Status> sourceDcbxStatus(char const* name, int peers) {
  using Key = Dcbx::ApplicationPriorityEntry::Key;
  Qoz::Ptr<Dcbx::Status> s = Dcbx::statusFactory(name);
  for (int i = 0; i < peers; ++i) {
    Qoz::Ptr<Dcbx::PeerPortStatus> p =
        s->peerPortStatusIs(Qoz::Name("Ethernet" + std::to_string(i)));
    auto const n = static_cast<unsigned>(i);
    p->updateIs(1e9 + i);
    // Peer 0 starts at the greatest 32-bit value, so the increment in liveDcbxStatusChanges begins
    // at that limit.
    p->priorityFlowControlConfigTlvReceivedIs(0xffffffffu - n);
    // The counters from here to the ETS pair take consecutive offsets, 1 to 11 for peer 0, so that
    // no two of them in one peer hold the same value.
    p->priorityFlowControlConfigTlvMalformedIs(1 + n);
    // The remainder keeps the traffic classes within 0 to 15: peers 0, 1 and 2 get 15, 14 and 13.
    // The shift clears one high bit per peer, giving 0xff, 0x7f and 0x3f.
    p->priorityFlowControlConfigInfoIs(
        Dcbx::PriorityFlowControlConfigInfo::PriorityFlowControlConfigInfoIs(
            i % 2 == 0, true, Dcbx::TrafficClasses(15 - n % 16),
            static_cast<unsigned char>(0xff >> i)));
    p->applicationPriorityConfigTlvReceivedIs(2 + n);
    p->applicationPriorityConfigTlvMalformedIs(3 + n);
    p->ceeBaselineTlvReceivedIs(4 + n);
    p->ceeBaselineTlvMalformedIs(5 + n);
    p->ceePriorityFlowControlConfigTlvReceivedIs(6 + n);
    p->ceePriorityFlowControlConfigTlvMalformedIs(7 + n);
    p->ceeApplicationPriorityConfigTlvReceivedIs(8 + n);
    p->ceeApplicationPriorityConfigTlvMalformedIs(9 + n);
    p->ceeETSTlvReceivedIs(10 + n);
    p->ceeETSTlvMalformedIs(11 + n);
    p->ceeControlTlvInfoIs(Dcbx::CeeControlTlvInfo::CeeControlTlvInfoIs(100 + n, 99 + n));
    // With three peers, Ethernet2 is skipped. The test on i lets a lone peer keep its table, so
    // there is at least one table whenever there is a peer.
    if (i == peers - 1 && i > 0) continue;  // the last peer advertises no table
    Qoz::Ptr<Dcbx::ApplicationPriorityConfigInfo> t = p->applicationPriorityConfigInfoIs("app");
    for (int k = 0; k < 4; ++k) {
      // Selectors start at the peer's index and wrap at 8: peer 1 gets 1, 2, 3, 4 for the numbers
      // 3260 to 3263.
      t->applicationPriorityEntryIs({Key(static_cast<Dcbx::ApplicationPrioritySel>((i + k) % 8),
                                         static_cast<uint16_t>(3260 + k)),
                                     static_cast<unsigned>((i + k) % 8)});
    }
  }
  return s;
}

void liveDcbxStatusChanges(Dcbx::Status& s, int round) {
  using Key = Dcbx::ApplicationPriorityEntry::Key;
  auto const r = static_cast<unsigned>(round);
  if (Qoz::Ptr<Dcbx::PeerPortStatus> p = s.peerPortStatus("Ethernet0")) {
    p->updateIs(2e9 + round);
    p->priorityFlowControlConfigTlvReceivedIs(p->priorityFlowControlConfigTlvReceived() + 1);
    p->ceeETSTlvMalformedIs(r);
    p->priorityFlowControlConfigInfoIs(
        Dcbx::PriorityFlowControlConfigInfo::PriorityFlowControlConfigInfoIs(
            round % 2 != 0, false, Dcbx::TrafficClasses(r % 16),
            static_cast<unsigned char>(1u << r % 8)));
    p->ceeControlTlvInfoIs(Dcbx::CeeControlTlvInfo::CeeControlTlvInfoIs(0xffffffffu, r));
    Qoz::Ptr<Dcbx::ApplicationPriorityConfigInfo> t =
        round % 2 ? p->applicationPriorityConfigInfoIs(Qoz::Name("app" + std::to_string(round)))
                  : p->applicationPriorityConfigInfo();
    // Covers an even round on a peer whose table is absent, since the entries below need one.
    if (!t) t = p->applicationPriorityConfigInfoIs("app");
    t->applicationPriorityEntryIs({Key(Dcbx::udp, static_cast<uint16_t>(4791 + round)), 5});
    t->applicationPriorityEntryIs({Key(Dcbx::reserved0, 3260), 7});
    t->applicationPriorityEntryDel(Key(Dcbx::ether, 3261));
  }
  // Removes just the table and keeps the peer, whereas the next statement removes a whole peer.
  if (Qoz::Ptr<Dcbx::PeerPortStatus> p = s.peerPortStatus("Ethernet1"))
    p->applicationPriorityConfigInfoDel();
  s.peerPortStatusDel("Ethernet2");
  Qoz::Ptr<Dcbx::PeerPortStatus> added =
      s.peerPortStatusIs(Qoz::Name("Ethernet" + std::to_string(10 + round)));
  added->ceeBaselineTlvReceivedIs(1);
  added->applicationPriorityConfigInfoIs("app")->applicationPriorityEntryIs(
      {Key(Dcbx::tcpSctpUdp, 0xffff), 0});
}

// Both ends are pumped in every pass, so what `b` answers in one pass can be taken up by `a` in
// the next. Quiet is only recognised by a pass that finds nothing to do, so `rounds` must allow
// for that extra pass; zero rounds gives false at once.
bool settle(Endpoint* a, Endpoint* b, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    size_t moved = 0;
    if (a) moved += a->pump();
    if (b) moved += b->pump();
    // Bytes still unread count as pending work even if nothing moved, so leftover input keeps the
    // loop going until the rounds run out and the result is false.
    bool const waiting = (a && a->in()->unread()) || (b && b->in()->unread());
    if (!moved && !waiting) return true;
  }
  return false;
}

// The sink gets this object's address as its context, so a tap must stay where it was built and
// not be copied or moved while in use.
Tap::Tap(Endpoint& e) : endpoint_(e) { e.out()->sinkIs(&Tap::sink, this); }

// Swapping with an empty vector hands the bytes over without copying and leaves the record empty
// for the next capture.
Bytes Tap::take() {
  Bytes taken;
  taken.swap(bytes_);
  return taken;
}

size_t Tap::sink(void* self, uint8_t const* bytes, size_t n) {
  Tap& tap = *static_cast<Tap*>(self);
  Endpoint* peer = tap.endpoint_.peer();
  // Without a peer nothing is recorded and 0 is reported as taken, so the record holds only bytes
  // that were handed on.
  if (!peer) return 0;
  tap.bytes_.insert(tap.bytes_.end(), bytes, bytes + n);
  peer->in()->bytesAppend(bytes, n);
  return n;
}

Mounted::Mounted(Qoz::Ptr<Qoz::Dir> dir, Qoz::StreamAdapter::BitSet bits) {
  std::tie(pub, rep) = Endpoint::localPairIs();
  // Has to come before the mounts, so that the copies arrive in the caller's directory.
  if (dir) rep->dirIs(dir);
  source = sourceConfig();
  dcbx = sourceDcbx();
  peers = sourceDcbxStatus();
  pub->mount(source, Qoz::StreamAdapter::weakAdapter | bits);
  pub->mount(dcbx, Qoz::StreamAdapter::weakAdapter | bits);
  pub->mount(peers, Qoz::StreamAdapter::weakAdapter | bits);
  // Until this has run, the copies are not there to be looked up. The result is not checked, which
  // is why a caller should test copy() for null.
  settle(pub.ptr(), rep.ptr());
}

// Members are destroyed in reverse order of declaration, which would release the three sources
// before the endpoints. Clearing the endpoints in the body drops them first.
Mounted::~Mounted() {
  // The replica first, so that the publisher hears no more while it goes.
  rep = nullptr;
  pub = nullptr;
}

// These look in the directory on every call, under the default names that the source functions
// also use; changing a default means changing both.
Qoz::Ptr<Pfc::Config> Mounted::copy() const { return copyIn(*rep->dir()); }
Qoz::Ptr<Dcbx::Config> Mounted::dcbxCopy() const { return dcbxCopyIn(*rep->dir()); }
Qoz::Ptr<Dcbx::Status> Mounted::peersCopy() const { return peersCopyIn(*rep->dir()); }

void inject(Endpoint& e, uint8_t const* bytes, size_t n) {
  // The counters cover more than this call, so the values from before are kept and the trace
  // prints the differences.
  uint64_t const received = e.recordsReceived(), refused = e.recordsRefused();
  e.in()->bytesAppend(bytes, n);
  e.receive();
  // FUZZ_TRACE=1 tells what became of the records, to see where an input goes.
  static bool const trace = std::getenv("FUZZ_TRACE") != nullptr;
  if (trace) {
    std::fprintf(stderr, "records %llu, refused %llu%s%s\n",
                 static_cast<unsigned long long>(e.recordsReceived() - received),
                 static_cast<unsigned long long>(e.recordsRefused() - refused),
                 e.recordsRefused() > refused ? ", last: " : "",
                 e.recordsRefused() > refused ? e.lastRefusal().str().c_str() : "");
  }
}

bool Script::next(Step& step) {
  if (at_ >= size_) return false;
  uint8_t const op = data_[at_++];
  // Two bits cover exactly the four values of Op, so any byte decodes to a valid step, and the
  // upper five bits are ignored. 0x05, for example, is `settle` for peer 1.
  step = {static_cast<Op>(op & 3), (op >> 2) & 1u, nullptr, 0};
  if (step.op != bytes) return true;
  size_t n = 0;
  // Low byte first: 0x02 then 0x01 gives 258. If the input ends early, the missing length bytes
  // count as zero.
  for (int i = 0; i < 2 && at_ < size_; ++i) n |= size_t{data_[at_++]} << 8 * i;
  // Points into the input instead of copying, so the input must outlive the step.
  step.bytes = data_ + at_;
  // Cuts the length to what remains, so at_ never passes size_: a length of 258 with 10 bytes left
  // yields 10.
  step.size = std::min(n, size_ - at_);
  at_ += step.size;
  return true;
}

void Script::write(Bytes& out, Op op, unsigned peer, Bytes const& bytes) {
  out.push_back(static_cast<uint8_t>(op | (peer & 1) << 2));
  // The qualifier is needed because the parameter `bytes` hides the enumerator of that name.
  if (op != Script::bytes) return;
  // Longer streams go as several steps.
  size_t at = 0;
  // The body runs at least once so that an empty stream still gets its zero length; otherwise next
  // would read the following step as the length.
  do {
    size_t const n = std::min<size_t>(bytes.size() - at, 0xffff);
    // The first op byte is already written above, so only later pieces add one. 70000 bytes become
    // a step of 65535 and another of 4465.
    if (at) out.push_back(static_cast<uint8_t>(op | (peer & 1) << 2));
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.insert(out.end(), bytes.begin() + static_cast<ptrdiff_t>(at),
               bytes.begin() + static_cast<ptrdiff_t>(at + n));
    at += n;
  } while (at < bytes.size());
}

// Null stands both for a name that has no entry and for an entity the cast does not accept as this
// type. The two functions below work the same way.
Qoz::Ptr<Pfc::Config> copyIn(Qoz::Dir const& dir, char const* name) {
  Qoz::Ptr<Qoz::Dir::Entry> entry = dir.entry(name);
  return entry ? Qoz::ptr_cast<Pfc::Config>(entry->entity()) : nullptr;
}

Qoz::Ptr<Dcbx::Config> dcbxCopyIn(Qoz::Dir const& dir, char const* name) {
  Qoz::Ptr<Qoz::Dir::Entry> entry = dir.entry(name);
  return entry ? Qoz::ptr_cast<Dcbx::Config>(entry->entity()) : nullptr;
}

Qoz::Ptr<Dcbx::Status> peersCopyIn(Qoz::Dir const& dir, char const* name) {
  Qoz::Ptr<Qoz::Dir::Entry> entry = dir.entry(name);
  return entry ? Qoz::ptr_cast<Dcbx::Status>(entry->entity()) : nullptr;
}

void dumpAll(Qoz::Dir const& dir) {
  // Each entry is tried against every type in turn, and a cast that yields null skips that reader.
  for (Qoz::Ptr<Qoz::Dir::Entry> const& e : dir.entryList()) {
    if (auto c = Qoz::ptr_cast<Pfc::Config>(e->entity())) pfctest::dump(*c);
    if (auto c = Qoz::ptr_cast<Pfc::Status>(e->entity())) pfctest::dump(*c);
    if (auto c = Qoz::ptr_cast<Dcbx::Config>(e->entity())) dcbxtest::dump(*c);
    if (auto c = Qoz::ptr_cast<Dcbx::Status>(e->entity())) dcbxtest::dump(*c);
    if (auto c = Qoz::ptr_cast<Dcbx::PeerPortStatus>(e->entity())) {
      // The map is thrown away; filling it is what makes the peer's attributes be read.
      std::map<std::string, std::string> m;
      dcbxtest::flattenPeer(*c, m);
    }
  }
}

}  // namespace fuzzing
