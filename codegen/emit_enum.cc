// Enumerations: a 32-bit enum, its instance functions and stringValue.
#include "codegen/emit.h"

namespace qozc {

// Writes the enum and the declarations that go with it. emitEnumSource defines the ones that are
// not inline, so a signature changed here must change there too.
void emitEnumHeader(Printer& p, Decl const& d) {
  Vars v{{"name", d.name}};
  // The creator is rendered by a separate Printer because it is itself a value, $creator$, in the
  // larger template below. Without the option it is empty.
  if (d.hasOption("wrapperCreator")) {
    Printer creator;
    creator.emit(v, R"cc(// A wrapper of e with the const flag given, switched on.
inline Qoz::Ptr<$name$_GenericIf_> $name$_GenericIf_Is($name$ e, bool constFlag) {
  return $name$_GenericIf_::EnumGenericIfIs(e, constFlag);
}
)cc");
    v["creator"] = creator.str();
  } else {
    v["creator"] = "";
  }
  p.emit(v, "enum $name$ : int32_t {\n");
  for (Enumerator const& e : d.enumerators) {
    // Each value is written out, so gaps and the order of the schema are kept: values 1 and 5 stay
    // 1 and 5.
    p.emit({{"e", e.name}, {"value", std::to_string(e.value)}}, "  $e$ = $value$,\n");
  }
  // The unnamed pointer parameters only select the overload for this enum. The definitions never
  // read them, so a null pointer will do.
  p.emit(v, R"cc(
};

// The enumerator of a number or a name; Qoz::RangeException "$name$" for neither.
$name$ $name$Instance(unsigned int n);
$name$ $name$Instance(Qoz::String8 name);
// The enumerator's name, or "$name$(<number>)" for a number without one.
Qoz::String8 stringValue($name$ e);
// The text form 'name', the stream form (the bare name), and the parser of the text form.
Qoz::String8 valueToStrep($name$ e);
std::ostream& operator<<(std::ostream& os, $name$ e);
$name$ sequenceToValue(
    Qoz::String8::IteratorConst& pos, Qoz::String8::IteratorConst const& end, $name$*);

using $name$_GenericIf_ = dcbstate::internal::EnumGenericIf<$name$>;
using $name$__Type = dcbstate::internal::EnumType<$name$>;
Qoz::QozType const* _fwkType_$name$();
$creator$
// For the runtime's field templates.
dcbstate::internal::EnumInfo const& qozEnumInfo($name$ const*);
inline Qoz::QozType const* qozDescriptor($name$ const*) { return _fwkType_$name$(); }
inline $name$ qozEnumInstance($name$*, unsigned int n) { return $name$Instance(n); }
)cc");
}

// Apart from the type accessor, the definitions rest on one constant table of names and numbers.
// `init` names the schema's registration routine, whose address the type accessor passes on.
void emitEnumSource(Printer& p, Decl const& d, Schema const& s) {
  Vars v{{"name", d.name}, {"init", registrationRoutine(s)}};
  p.emit(v, R"(
namespace {
constexpr dcbstate::internal::EnumEntry k$name$Entries[] = {
)");
  for (Enumerator const& e : d.enumerators) {
    p.emit({{"e", e.name}, {"value", std::to_string(e.value)}}, "    {\"$e$\", $value$},\n");
  }
  // The table has internal linkage and is reached from outside through qozEnumInfo. The parser
  // reads a String8 and looks it up by name, so it accepts names, not numbers. The stream operator
  // goes through stringValue, so a number without a name still prints, as `Color(9)` for an enum
  // `Color`.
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

Qoz::String8 valueToStrep($name$ e) { return dcbstate::internal::enumStrep(k$name$Info, e); }

std::ostream& operator<<(std::ostream& os, $name$ e) { return os << stringValue(e); }

$name$ sequenceToValue(
    Qoz::String8::IteratorConst& pos, Qoz::String8::IteratorConst const& end, $name$*) {
  return $name$Instance(Qoz::sequenceToValue(pos, end, static_cast<Qoz::String8*>(nullptr)));
}

dcbstate::internal::EnumInfo const& qozEnumInfo($name$ const*) { return k$name$Info; }

Qoz::QozType const* _fwkType_$name$() {
  static Qoz::QozType* type = nullptr;
  return dcbstate::internal::typeAccessor<$name$__Type>(type, &$init$);
}
)");
}

}  // namespace qozc
