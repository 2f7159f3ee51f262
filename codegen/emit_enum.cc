// Enumerations: a 32-bit enum, its instance functions and stringValue.
#include "codegen/emit.h"

namespace qozc {

void emitEnumHeader(Printer& p, Decl const& d) {
  Vars v{{"name", d.name}};
  p.emit(v, "enum $name$ : int32_t {\n");
  for (Enumerator const& e : d.enumerators) {
    p.emit({{"e", e.name}, {"value", std::to_string(e.value)}}, "  $e$ = $value$,\n");
  }
  p.emit(v, R"cc(
};

// The enumerator of a number or a name; Qoz::RangeException "$name$" for neither.
$name$ $name$Instance(unsigned int n);
$name$ $name$Instance(Qoz::String8 name);
// The enumerator's name, or "$name$(<number>)" for a number without one.
Qoz::String8 stringValue($name$ e);
)cc");
}

void emitEnumSource(Printer& p, Decl const& d) {
  Vars v{{"name", d.name}};
  p.emit(v, R"(
namespace {
constexpr dcbstate::internal::EnumEntry k$name$Entries[] = {
)");
  for (Enumerator const& e : d.enumerators) {
    p.emit({{"e", e.name}, {"value", std::to_string(e.value)}}, "    {\"$e$\", $value$},\n");
  }
  p.emit(v, R"(
};
constexpr dcbstate::internal::EnumInfo k$name$Info{"$name$", k$name$Entries};
}  // namespace

$name$ $name$Instance(unsigned int n) {
  return static_cast<$name$>(dcbstate::internal::enumByNumber(k$name$Info, n));
}

$name$ $name$Instance(Qoz::String8 name) {
  return static_cast<$name$>(dcbstate::internal::enumByName(k$name$Info, name));
}

Qoz::String8 stringValue($name$ e) { return dcbstate::internal::enumName(k$name$Info, e); }
)");
}

}  // namespace qozc
