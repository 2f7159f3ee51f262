// The records an output holds, as text, for tests of what a state adapter writes.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "qoz/attr_log.h"

namespace dcbstate::testing {

inline std::string hex(std::vector<uint8_t> const& bytes) {
  std::string s;
  for (uint8_t b : bytes) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", b);
    s += h;
  }
  return s;
}

inline std::string hex32(uint32_t v) {
  char b[9];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

// A Qoz::String8 as the log writes it: its length, then its bytes.
inline std::string hexString(std::string const& s) {
  return hex32(static_cast<uint32_t>(s.size())) + hex(std::vector<uint8_t>(s.begin(), s.end()));
}

// "<attr id> <variableSize> <fixedSize> | <fields>", transaction markers "B259"/"E259".
inline std::vector<std::string> recordsIn(Qoz::Ptr<Qoz::NboAttrLog::Out> const& out) {
  Qoz::NboAttrLog::In in(out->data(), out->size());
  std::vector<std::string> records;
  Qoz::NboAttrLog::MsgHeader h;
  while (in.nextRecord(h)) {
    std::vector<uint8_t> body;
    while (in.remaining()) body.push_back(in.nextU8());
    if (h.attrId == Qoz::transactionMarkerAttrId) {
      records.push_back(
          std::string(1, "BAE"[body[4]]) +
          std::to_string((body[0] << 24) | (body[1] << 16) | (body[2] << 8) | body[3]));
    } else {
      records.push_back(std::to_string(h.attrId) + " " + std::to_string(h.variableSize) + " " +
                        std::to_string(h.fixedSize) + " | " + hex(body));
    }
  }
  out->clear();
  return records;
}

// One record with header `h` and the fields `body` writes, on an output of its own.
inline Qoz::Ptr<Qoz::NboAttrLog::Out> recordOf(
    Qoz::NboAttrLog::MsgHeader const& h,
    std::function<void(Qoz::Ptr<Qoz::NboAttrLog::Out> const&)> const& body) {
  Qoz::Ptr<Qoz::NboAttrLog::Out> o(new Qoz::NboAttrLog::Out);
  Qoz::RecordWriter record(o, h);
  body(o);
  record.end();
  return o;
}

}  // namespace dcbstate::testing
