// Two connected endpoints in one process, and the exchange between them until both sides
// go quiet, for tests of a source and its replica.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "qoz/attr_log.h"
#include "qoz/connection.h"
#include "tests/records_in.h"

namespace dcbstate::testing {

// Moves bytes both ways until neither side has anything left to read or send; a test
// failure when that never happens.
inline void pumpUntilQuiet(Qoz::Connection::Endpoint& a, Qoz::Connection::Endpoint& b) {
  for (int i = 0; i < 100000; ++i) {
    size_t const moved = a.pump() + b.pump();
    if (!moved && !a.in()->unread() && !b.in()->unread()) return;
  }
  ADD_FAILURE() << "the connection never went quiet";
}

// Hands `receiver` one record with header `h` and the fields `body` writes, as if its peer
// had sent it, and applies what it can.
inline void injectRecord(Qoz::Connection::Endpoint& receiver, Qoz::NboAttrLog::MsgHeader const& h,
                         std::function<void(Qoz::Ptr<Qoz::NboAttrLog::Out> const&)> const& body) {
  Qoz::Ptr<Qoz::NboAttrLog::Out> const o = recordOf(h, body);
  receiver.in()->bytesAppend(o->data(), o->size());
  receiver.receive();
}

// Hands `to` (an adapter of `receiver`) one record, as its source would send it.
inline void injectRecord(Qoz::Connection::Endpoint& receiver, Qoz::Entity::QozNboAttrLogSa& to,
                         Qoz::AttributeId id, uint8_t variableSize, uint32_t fixedSize,
                         std::function<void(Qoz::Ptr<Qoz::NboAttrLog::Out> const&)> const& body) {
  injectRecord(receiver, {to.entityId(), id, variableSize, fixedSize, 0, 0}, body);
}

}  // namespace dcbstate::testing
