/*
 * Linear scans of the enumeration's table convert both ways, so the first of duplicate entries
 * wins; a miss raises when seeking an enumerator but still gives text when seeking a name.
 */
#include "runtime/enums.h"

#include <string>

#include "qoz/exception.h"

namespace dcbstate::internal {

int32_t enumByNumber(EnumInfo const& info, unsigned int n) {
  for (EnumEntry const& e : info.entries) {
    // The cast lets a negative enumerator match: -1 is found by n = 4294967295.
    if (static_cast<unsigned int>(e.value) == n) return e.value;
  }
  Qoz::throwRangeException(info.typeName);
}

int32_t enumByName(EnumInfo const& info, Qoz::String8 const& name) {
  for (EnumEntry const& e : info.entries) {
    if (name.view() == e.name) return e.value;
  }
  Qoz::throwRangeException(info.typeName);
}

Qoz::String8 enumName(EnumInfo const& info, int32_t value) {
  for (EnumEntry const& e : info.entries) {
    if (e.value == value) return e.name;
  }
  return Qoz::format("%s(%d)", info.typeName, value);
}

Qoz::String8 enumStrep(EnumInfo const& info, int32_t value) {
  std::string const name = enumName(info, value).str();
  std::string s;
  // Room for both quotes, so the appends need not reallocate.
  s.reserve(name.size() + 2);
  s.append(1, '\'').append(name).append(1, '\'');
  return Qoz::String8(s);
}

}  // namespace dcbstate::internal
