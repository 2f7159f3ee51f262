// Value types: stored fields with accessors and setters, constants, aliases and computed
// attributes, the constructors (field, text and wire), comparison and order, and the
// members of the value pattern that the runtime implements over the type's field table.
#include <stdexcept>

#include "codegen/emit.h"

namespace qozc {
namespace {

// These four options decide together whether a field gets a generated qozCheck_ function, a
// testing setter and BoundedFieldOps in the field table. An option added here also needs its own
// branch in checkCall, whose last return takes whatever is left to be a max.
bool bounded(Attr const& a) {
  return a.hasOption("min") || a.hasOption("max") || a.hasOption("maxBytes") ||
         a.hasOption("named");
}

// Looks at the type's own stored fields only, not inside fields of value type. The answer decides
// whether the field constructor ends with a checkValue call.
bool anyBounded(Decl const& d) {
  for (Attr const* a : d.storedFields()) {
    if (bounded(*a)) return true;
  }
  return false;
}

// An alias keeps the name of its stored field as the text of its default value. No match means the
// schema model is inconsistent, hence a logic_error and not a message about the schema.
Attr const& aliasTarget(Decl const& d, Attr const& alias) {
  for (Attr const* a : d.storedFields()) {
    if (a->name == alias.defaultValue->text) return *a;
  }
  throw std::logic_error("an alias without its field");
}

// A bound as the range error names it ("TxQueueId::invalid", "15") and as C++ reads it.
std::string boundText(Decl const& d, Literal const& l) {
  return l.kind == Literal::Kind::word ? d.name + "::" + l.text : l.text;
}
std::string boundExpr(Literal const& l) {
  // A word bound names a constant of the same type, and constants are emitted as static functions,
  // so "invalid" becomes the call invalid(). It resolves unqualified because the check is a member
  // of the class.
  return l.kind == Literal::Kind::word ? l.text + "()" : l.text;
}

// The body of a bounded field's check: one runtime call with the schema's range text.
std::string checkCall(Decl const& d, Attr const& a) {
  // The lookup expects the option to be there, so each use follows a hasOption test or, for the
  // last return, the caller's bounded() test.
  auto at = [&](char const* key) -> Literal const& { return *a.options.at(key); };
  std::string field = d.name + "::" + a.name;
  // The first match wins, so a field gets one check even if it carries several options: "named"
  // comes before "maxBytes", and that before the numeric bounds.
  if (a.hasOption("named")) return "dcbstate::internal::checkNamed(v)";
  if (a.hasOption("maxBytes")) {
    return "dcbstate::internal::checkBytesAtMost(v, " + at("maxBytes").text + ", \"" + d.name +
           "::bytes > " + at("maxBytes").text + " not allowed\")";
  }
  // Has to come before the test for min alone, which would otherwise take a field with both bounds
  // and drop its max. For type TxQueueId with field value, min 0 and max 15, the result is
  // checkWithin(v, 0, 15, "TxQueueId::value < 0 or > 15 not allowed").
  if (a.hasOption("min") && a.hasOption("max")) {
    return "dcbstate::internal::checkWithin(v, " + boundExpr(at("min")) + ", " +
           boundExpr(at("max")) + ", \"" + field + " < " + boundText(d, at("min")) + " or > " +
           boundText(d, at("max")) + " not allowed\")";
  }
  if (a.hasOption("min")) {
    return "dcbstate::internal::checkAtLeast(v, " + boundExpr(at("min")) + ", \"" + field + " < " +
           boundText(d, at("min")) + " not allowed\")";
  }
  return "dcbstate::internal::checkAtMost(v, " + boundExpr(at("max")) + ", \"" + field + " > " +
         boundText(d, at("max")) + " not allowed\")";
}

// The FieldOps of a stored field, with its check.
std::string fieldOps(Attr const& a) {
  // The text refers to Self, so it compiles only where that alias exists, as in the generated
  // qozInfo(). Being a member, qozInfo() may also name the private field and its private check.
  std::string type = cppType(a.type), member = "&Self::" + a.name + "_";
  if (!bounded(a)) return "dcbstate::internal::FieldOps<Self, " + type + ", " + member + ">";
  // A bound holds on the wire and in the wrapper's valIs, unless uncheckedOnWire.
  std::string const wire = a.hasOption("uncheckedOnWire") ? ", false>" : ">";
  return "dcbstate::internal::BoundedFieldOps<Self, " + type + ", " + member +
         ", &Self::qozCheck_" + a.name + wire;
}

// Whether a stored field of the type has a test the wire reader runs (checkWire): a bound
// not marked uncheckedOnWire, an enumeration's name, or such a test of a value-type field.
// The runtime's field table decides the same per field (FieldOps::info, BoundedFieldOps).
bool wireChecked(Decl const& d) {
  for (Attr const* a : d.storedFields()) {
    if (bounded(*a)) {
      if (!a->hasOption("uncheckedOnWire")) return true;
      // For a bounded field the bound alone decides: one marked uncheckedOnWire does not count,
      // even if its type is an enumeration or a value type with tests of its own.
      continue;
    }
    // The declaration is null for a type the schema does not declare, such as a builtin; an
    // unbounded field of that kind has nothing to test.
    Decl const* type = a->type.decl;
    if (type && type->kind == Decl::Kind::enumeration) return true;
    if (type && type->kind == Decl::Kind::value && wireChecked(*type)) return true;
  }
  return false;
}

// Arguments are field names and are passed as the stored members, not through accessors. A default
// value with text f and arguments a and b gives dcbstate::internal::f(a_, b_).
std::string computedCall(Attr const& a) {
  std::string args;
  for (std::string const& f : a.defaultValue->args) args += (args.empty() ? "" : ", ") + f + "_";
  return "dcbstate::internal::" + a.defaultValue->text + "(" + args + ")";
}

// The class itself, from its head to its closing brace; a nested type's class is printed
// inside its enclosing type's.
void emitValueClass(Printer& p, Decl const& d) {
  Vars v{{"name", d.name}};
  std::vector<Attr const*> fields = d.storedFields();
  // Two orders are in play. Parameters, comparison, setter calls and wire reads follow declaration
  // order, which callers and the wire form depend on; the data members and the constructor's
  // initializers follow storage order. Mixing them up would change the wire form or the meaning of
  // a comparison.
  std::vector<Attr const*> const storage = storageOrder(fields);
  std::string params, inits, tie, sets, reads;
  for (Attr const* a : fields) {
    // One separator serves both lists, since params and tie grow together and are empty only at
    // the first field.
    std::string sep = params.empty() ? "" : ", ";
    params += sep + argType(a->type) + " " + a->name;
    tie += sep + a->name + "_";
    sets += "v." + a->name + "Is(" + a->name + "); ";
    reads += " dcbstate::internal::readStored(" + a->name + "_, in);";
  }
  // C++ initializes members in the order they are declared in the class, so the initializers are
  // listed in that same storage order.
  for (Attr const* a : storage)
    inits += (inits.empty() ? "" : ", ") + a->name + "_(" + a->name + ")";
  v["params"] = params;
  v["inits"] = inits;
  v["tie"] = tie;
  v["sets"] = sets;
  v["reads"] = reads;
  // Without stored fields the body of qozReadFields is empty, so its parameter is left unnamed and
  // cannot raise an unused-parameter warning.
  v["in"] = fields.empty() ? "" : " in";
  // The field constructor stores all its arguments first and then tests the whole value through
  // the field table. Types without bounded fields get an empty body.
  v["check"] = anyBounded(d) ? " dcbstate::internal::checkValue(qozInfo(), this); " : "";
  p.emit(v, R"cc(
class $name$ {
 public:
  class GenericIf_;
  class _Type;
)cc");
  // Nested classes come before the enclosing type's members because a field of a nested type needs
  // the complete class. Each is printed on its own first and then shifted right as a block, so
  // deeper levels gain one indent per level.
  for (Decl const* n : d.nested) {
    Printer inner;
    inner.emit(echo(n->sourceLine, ""));
    emitValueClass(inner, *n);
    std::string indented;
    std::string const text = inner.str();
    for (std::size_t at = 0; at < text.size();) {
      std::size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size() - 1;
      // Here end is the index of the line's newline, so end equal to at means an empty line, which
      // gets no indent. "a\n\nb\n" becomes "  a\n\n  b\n". The copy of end + 1 - at characters
      // takes the newline along.
      if (end > at) indented += "  ";
      indented.append(text, at, end + 1 - at);
      at = end + 1;
    }
    p.blankLine();
    p.emit(Verbatim{indented});
  }
  p.emit(v, R"cc(

  $name$() = default;
)cc");
  // The named builder goes through the setters, so each bounded field is tested as it is set and
  // no checkValue call is needed.
  if (d.hasOption("noCtorArgs")) {
    p.emit(v, R"cc(
  // The type takes no constructor arguments; this builds a value through the setters.
  static $name$ $name$Is($params$) { $name$ v; $sets$return v; }
)cc");
  } else {
    p.emit(v, "  $name$($params$) : $inits$ {$check$}\n");
  }
  p.emit(v, R"cc(
  // Parses the text form at pos (see valueToStrep).
  $name$(Qoz::String8::IteratorConst& pos, Qoz::String8::IteratorConst const& end) {
    dcbstate::internal::parseValue(qozInfo(), this, pos, end);
  }
  // Reads the wire form: the stored fields in declaration order, every one before any is
  // tested, so that a refused value leaves the input past the whole record.
  $name$(Qoz::NboAttrLog::In* in, Qoz::StreamBogon) {
    qozReadFields(in);
    dcbstate::internal::checkWire(qozInfo(), this);
  }
  // The stored fields as they come, in declaration order, tested for nothing.
  void qozReadFields(Qoz::NboAttrLog::In*$in$) {$reads$ }

)cc");
  for (Attr const& a : d.attrs) {
    // An inherited attribute is kept away from defaultOf; its initial value is the builtin's zero,
    // chosen where the members are printed.
    Vars f{{"name", a.name},
           {"type", cppType(a.type)},
           {"arg", argType(a.type)},
           {"value", a.kind == AttrKind::inherited ? "" : defaultOf(a)}};
    p.emit(echo(a.sourceLine));
    switch (a.kind) {
      case AttrKind::constant:
        p.emit(f, "  static constexpr $type$ $name$() { return $value$; }\n");
        break;
      case AttrKind::alias:
        f["field"] = a.defaultValue->text;
        // Reads go straight to the target's member, but writes go through the target's setter, so
        // a bound on the target also holds for the alias.
        p.emit(f, R"cc(
  $type$ $name$() const { return $field$_; }
  void $name$Is($arg$ v) { $field$Is(v); }
)cc");
        break;
      case AttrKind::computed:
        f["call"] = computedCall(a);
        p.emit(f, "  $type$ $name$() const { return $call$; }\n");
        break;
      case AttrKind::derived: {
        std::string const& path = a.defaultValue->text;
        // The path splits at its first dot: "from.x" gives field "from" and sub "x", and so the
        // accessor body from_.x(). There is no setter, as the value belongs to the inner field.
        f["field"] = path.substr(0, path.find('.'));
        f["sub"] = path.substr(path.find('.') + 1);
        p.emit(f, "  $type$ $name$() const { return $field$_.$sub$(); }\n");
        break;
      }
      default:
        p.emit(f, "  $type$ $name$() const { return $name$_; }\n");
        p.emit(f, bounded(a) ? R"cc(
  // Tested before it is stored.
  void $name$Is($arg$ v) { dcbstate::internal::setChecked($name$_, v, &qozCheck_$name$); }
)cc"
                             : "  void $name$Is($arg$ v) { $name$_ = v; }\n");
        break;
    }
  }
  p.emit(v, R"cc(

  // The stored fields in declaration order.
  auto qozFields() const { return std::tie($tie$); }
  // Field by field in declaration order, stopping at the first difference; doubles compare
  // by IEEE rules, so a value holding NaN equals nothing.
  bool operator==($name$ const& o) const { return qozFields() == o.qozFields(); }
  bool operator!=($name$ const& o) const { return !(*this == o); }
)cc");
  // Only operator< compares fields; the other three are built from it, so a change to the order
  // belongs there or in qozFields().
  if (d.hasOption("ordered")) {
    p.emit(v, R"cc(
  // Field by field in declaration order, each by its own order.
  bool operator<($name$ const& o) const { return qozFields() < o.qozFields(); }
  bool operator<=($name$ const& o) const { return !(o < *this); }
  bool operator>($name$ const& o) const { return !(*this <= o); }
  bool operator>=($name$ const& o) const { return !(*this < o); }
)cc");
  }
  p.emit(v, R"cc(

  static Qoz::QozType const* _fwkType();
  Qoz::QozType const* fwkType() const { return _fwkType(); }
  // The field table the runtime works from.
  static dcbstate::internal::ValueInfo const& qozInfo();

 private:
)cc");
  for (Attr const* a : storage) {
    Vars f{{"name", a->name},
           {"type", cppType(a->type)},
           {"arg", argType(a->type)},
           {"attrs", storageAttributes(*a)}};
    f["value"] = a->kind == AttrKind::inherited ? a->type.builtin->zero : defaultOf(*a);
    p.emit(f, "  $attrs$$type$ $name$_ = $value$;\n");
    // The check is a private static function declared after the setters that take its address.
    // That works because member function bodies are compiled as if after the whole class.
    if (bounded(*a)) {
      f["call"] = checkCall(d, *a);
      p.emit(f, "  static void qozCheck_$name$($type$ const& v) { $call$; }\n");
    }
  }
  p.emit("};\n");
}

// What follows a value type's class at namespace level: its functions, wrapper and
// descriptor; a nested type's before its enclosing type's.
void emitValueFunctions(Printer& p, Decl const& d) {
  for (Decl const* n : d.nested) emitValueFunctions(p, *n);
  // At namespace level a nested type needs the name that reaches it from outside its enclosing
  // class, hence cppName() here and the plain name inside emitValueClass.
  Vars v{{"name", d.cppName()}};
  bool bare = d.hasOption("bareText") || !d.base.name.empty();
  v["streamForm"] = !d.base.name.empty() ? "the string's raw bytes"
                    : bare               ? "its field's"
                                         : "the same text";
  v["textForm"] = !d.base.name.empty() ? "The text of its String8"
                  : bare               ? "The bare text of its field"
                                       : "\"Value('<type>', ** {'<field>': <text>, ...})\"";
  p.emit(v, R"cc(

// $textForm$; the stream form is $streamForm$.
Qoz::String8 valueToStrep($name$ const& v);
std::ostream& operator<<(std::ostream& os, $name$ const& v);
Qoz::Ptr<Qoz::NboAttrLog::Out> const& operator<<(Qoz::Ptr<Qoz::NboAttrLog::Out> const& out,
                                                 $name$ const& v);
)cc");
  // Any attribute with an accessor can serve as the hash, a computed one included, because the
  // function calls the accessor and not the member.
  if (Attr const* h = d.hashAttr()) {
    p.emit({{"name", d.cppName()}, {"hash", h->name}}, R"cc(
// The key hash of hashed collections (which take its bit reversal).
inline uint32_t qozKeyHash($name$ const& k) noexcept { return k.$hash$(); }
)cc");
  }
  p.emit(v, R"cc(

// The reflection wrapper of a $name$: its own copy of the value.
class $name$::GenericIf_ : public dcbstate::internal::ValueGenericIf<$name$> {
 public:
  static Qoz::Ptr<GenericIf_> GenericIf_Is($name$ const& v, bool constFlag);
)cc");
  p.emit(v, d.hasOption("noCtorArgs") ? R"cc(
  // Only an empty list: the default value.
)cc"
                                      : R"cc(
  // An empty list gives the default value, else exactly the stored fields in order.
)cc");
  p.emit(v, R"cc(
  static Qoz::Ptr<Qoz::GenericIf> genericIfListConstructor(Qoz::Ptr<Qoz::GenericIf const> const& args);

 private:
  using ValueGenericIf::ValueGenericIf;
};

class $name$::_Type : public dcbstate::internal::ValueType<$name$> {};
)cc");
}

}  // namespace

void emitValueHeader(Printer& p, Decl const& d) {
  // The class has to come first: the wrapper and descriptor are defined outside it as its members,
  // and the wrapper holds a copy of the value, which needs the complete type.
  emitValueClass(p, d);
  emitValueFunctions(p, d);
}

void emitValueSource(Printer& p, Decl const& d, Schema const& s) {
  for (Decl const* n : d.nested) {
    p.emit(echo(n->sourceLine, ""));
    emitValueSource(p, *n, s);
    p.blankLine();
  }
  // Every attribute gets a row, in declaration order and with its schema id, not just the stored
  // ones; the ops template chosen per kind tells the runtime how to reach it.
  std::string fields;
  for (Attr const& a : d.attrs) {
    Vars f{{"name", a.name}, {"type", cppType(a.type)}, {"id", std::to_string(a.id)}};
    fields += echo(a.sourceLine, "      ").text;
    Printer line;
    switch (a.kind) {
      case AttrKind::constant:
        line.emit(f,
                  "      dcbstate::internal::ConstantOps<$type$, &Self::$name$>::info(\"$name$\", "
                  "$id$),\n");
        break;
      case AttrKind::alias:
        // The row uses the ops of the target field, so it reaches the same member with the same
        // check; only the name, the id and the alias kind are its own.
        f["ops"] = fieldOps(aliasTarget(d, a));
        line.emit(f,
                  "      $ops$::info(\"$name$\", $id$, dcbstate::internal::FieldKind::alias),\n");
        break;
      case AttrKind::computed:
        line.emit(f,
                  "      dcbstate::internal::ComputedOps<Self, $type$, &Self::$name$>::info("
                  "\"$name$\", $id$),\n");
        break;
      case AttrKind::derived:
        line.emit(f,
                  "      dcbstate::internal::DerivedOps<Self, $type$, &Self::$name$>::info("
                  "\"$name$\", $id$),\n");
        break;
      default:
        f["ops"] = fieldOps(a);
        line.emit(f, "      $ops$::info(\"$name$\", $id$),\n");
        break;
    }
    fields += line.str();
  }
  // Only settings that differ from the defaults are written. They become designated initializers,
  // which C++ requires in the order ValueInfo declares its members, so these blocks cannot be
  // reordered freely and a new one must go in its member's place.
  std::string extra;
  if (!d.base.name.empty()) {
    extra += "      .text = dcbstate::internal::TextForm::base,\n";
  } else if (d.hasOption("bareText")) {
    extra += "      .text = dcbstate::internal::TextForm::bare,\n";
  }
  if (d.hasOption("noCtorArgs")) extra += "      .ctorArgs = false,\n";
  if (d.hasOption("noEquality")) extra += "      .reflectiveEquality = false,\n";
  if (!d.base.name.empty()) {
    // The address of the accessor is stored, not its result: the table is constexpr, and the
    // descriptor exists only at run time.
    extra +=
        std::string("      .base = &Qoz::Builtin<") + d.base.builtin->cppType + ">::_fwkType,\n";
  }
  if (d.hasOption("readOnly")) extra += "      .reflectiveWrites = false,\n";
  if (!wireChecked(d)) extra += "      .wireChecked = false,\n";
  Vars v{{"name", d.cppName()}, {"short", d.name}, {"ns", s.nameSpace},
         {"fields", fields},    {"extra", extra},  {"init", registrationRoutine(s)}};
  // Takes the first stored field, so a type with a base or the bareText option must have at least
  // one; front() on an empty list is undefined.
  Attr const* bareField =
      d.hasOption("bareText") || !d.base.name.empty() ? d.storedFields().front() : nullptr;
  // A bare type streams its field directly instead of going through valueToStrep, so its stream
  // and text forms are produced by different code. For other types the stream form is the text
  // form.
  v["stream"] = bareField ? "dcbstate::internal::streamField(os, v." + bareField->name + "())"
                          : "os << valueToStrep(v)";
  // The tables are constexpr statics inside qozInfo(), so they are ready before any dynamic
  // initialization and can be used from other static initializers. The list constructor fills a
  // default value from the arguments and wraps it as non-const.
  p.emit(v, R"cc(
dcbstate::internal::ValueInfo const& $name$::qozInfo() {
  using Self = $name$;
  static constexpr dcbstate::internal::FieldInfo fields[] = {
$fields$  };
  static constexpr dcbstate::internal::ValueInfo info{
      .qualifiedName = "$ns$::$name$",
      .shortName = "$short$",
      .fields = fields,
      .type = &Self::_fwkType,
      .equals = &dcbstate::internal::equalsOf<Self>,
$extra$  };
  return info;
}

Qoz::QozType const* $name$::_fwkType() {
  static Qoz::QozType* type = nullptr;
  return dcbstate::internal::typeAccessor<_Type>(type, &$init$);
}

Qoz::String8 valueToStrep($name$ const& v) {
  return Qoz::String8(dcbstate::internal::valueText($name$::qozInfo(), &v));
}

std::ostream& operator<<(std::ostream& os, $name$ const& v) { return $stream$; }

Qoz::Ptr<Qoz::NboAttrLog::Out> const& operator<<(Qoz::Ptr<Qoz::NboAttrLog::Out> const& out,
                                                 $name$ const& v) {
  dcbstate::internal::writeValue($name$::qozInfo(), &v, out);
  return out;
}

Qoz::Ptr<$name$::GenericIf_> $name$::GenericIf_::GenericIf_Is($name$ const& v, bool constFlag) {
  Qoz::Ptr<GenericIf_> w(new GenericIf_(v, constFlag));
  w->hasNotificationActiveIs(true);
  return w;
}

Qoz::Ptr<Qoz::GenericIf> $name$::GenericIf_::genericIfListConstructor(
    Qoz::Ptr<Qoz::GenericIf const> const& args) {
  $name$ v;
  dcbstate::internal::valueFromList(qozInfo(), &v, args.ptr());
  return GenericIf_Is(v, false);
}
)cc");
}

}  // namespace qozc
