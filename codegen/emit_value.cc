// Value types: stored fields with accessors and setters, constants, the constructors
// (field, text and wire), comparison, and the members of the value pattern that the
// runtime implements over the type's field table.
#include "codegen/emit.h"

namespace qozc {
namespace {

std::vector<Attr const*> storedFields(Decl const& d) {
  std::vector<Attr const*> out;
  for (Attr const& a : d.attrs) {
    if (a.kind != AttrKind::constant) out.push_back(&a);
  }
  return out;
}

}  // namespace

void emitValueHeader(Printer& p, Decl const& d) {
  Vars v{{"name", d.name}};
  std::vector<Attr const*> fields = storedFields(d);
  std::string params, inits, tie;
  for (Attr const* a : fields) {
    std::string sep = params.empty() ? "" : ", ";
    params += sep + argType(a->type) + " " + a->name;
    inits += sep + a->name + "_(" + a->name + ")";
    tie += sep + a->name + "_";
  }
  v["params"] = params;
  v["inits"] = inits;
  v["tie"] = tie;
  p.emit(v, R"cc(
class $name$ {
 public:
  class GenericIf_;
  class _Type;

  $name$() = default;
  $name$($params$) : $inits$ {}
  // Parses the text form at pos (see valueToStrep).
  $name$(Qoz::String8::IteratorConst& pos, Qoz::String8::IteratorConst const& end) {
    dcbstate::internal::parseValue(qozInfo(), this, pos, end);
  }
  // Reads the wire form: the stored fields in declaration order.
  $name$(Qoz::NboAttrLog::In* in, Qoz::StreamBogon) {
    dcbstate::internal::readValue(qozInfo(), this, in);
  }

)cc");
  for (Attr const& a : d.attrs) {
    Vars f{{"name", a.name},
           {"type", cppType(a.type)},
           {"arg", argType(a.type)},
           {"value", defaultOf(a)}};
    p.emit(echo(a.sourceLine));
    if (a.kind == AttrKind::constant) {
      p.emit(f, "  static constexpr $type$ $name$() { return $value$; }\n");
      continue;
    }
    p.emit(f, R"cc(
  $type$ $name$() const { return $name$_; }
  void $name$Is($arg$ v) { $name$_ = v; }
)cc");
  }
  p.emit(v, R"cc(

  // The stored fields in declaration order.
  auto qozFields() const { return std::tie($tie$); }
  // Field by field in declaration order, stopping at the first difference; doubles compare
  // by IEEE rules, so a value holding NaN equals nothing.
  bool operator==($name$ const& o) const { return qozFields() == o.qozFields(); }
  bool operator!=($name$ const& o) const { return !(*this == o); }

  static Qoz::QozType const* _fwkType();
  Qoz::QozType const* fwkType() const { return _fwkType(); }
  // The field table the runtime works from.
  static dcbstate::internal::ValueInfo const& qozInfo();

 private:
)cc");
  for (Attr const* a : fields) {
    p.emit({{"name", a->name}, {"type", cppType(a->type)}, {"value", defaultOf(*a)}},
           "  $type$ $name$_ = $value$;\n");
  }
  p.emit(v, R"cc(
};

// "Value('<type>', ** {'<field>': <text>, ...})"; the stream form is the same text.
Qoz::String8 valueToStrep($name$ const& v);
std::ostream& operator<<(std::ostream& os, $name$ const& v);
Qoz::Ptr<Qoz::NboAttrLog::Out> const& operator<<(Qoz::Ptr<Qoz::NboAttrLog::Out> const& out,
                                                 $name$ const& v);

// The reflection wrapper of a $name$: its own copy of the value.
class $name$::GenericIf_ : public dcbstate::internal::ValueGenericIf<$name$> {
 public:
  static Qoz::Ptr<GenericIf_> GenericIf_Is($name$ const& v, bool constFlag);
  // An empty list gives the default value, else exactly the stored fields in order.
  static Qoz::Ptr<Qoz::GenericIf> genericIfListConstructor(Qoz::Ptr<Qoz::GenericIf const> const& args);

 private:
  using ValueGenericIf::ValueGenericIf;
};

class $name$::_Type : public dcbstate::internal::ValueType<$name$> {};
)cc");
}

void emitValueSource(Printer& p, Decl const& d, Schema const& s) {
  std::string fields;
  for (Attr const& a : d.attrs) {
    Vars f{{"name", a.name}, {"type", cppType(a.type)}, {"id", std::to_string(a.id)}};
    fields += echo(a.sourceLine, "      ").text;
    Printer line;
    line.emit(f, a.kind == AttrKind::constant ? "      dcbstate::internal::ConstantOps<$type$, "
                                                "&Self::$name$>::info(\"$name$\", $id$),\n"
                                              : "      dcbstate::internal::FieldOps<Self, $type$, "
                                                "&Self::$name$_>::info(\"$name$\", $id$),\n");
    fields += line.str();
  }
  Vars v{
      {"name", d.name}, {"ns", s.nameSpace}, {"fields", fields}, {"init", registrationRoutine(s)}};
  p.emit(v, R"cc(
dcbstate::internal::ValueInfo const& $name$::qozInfo() {
  using Self = $name$;
  static constexpr dcbstate::internal::FieldInfo fields[] = {
$fields$  };
  static constexpr dcbstate::internal::ValueInfo info{
      "$ns$::$name$", "$name$", fields, &Self::_fwkType, &dcbstate::internal::equalsOf<Self>};
  return info;
}

Qoz::QozType const* $name$::_fwkType() {
  static Qoz::QozType* type = nullptr;
  return dcbstate::internal::typeAccessor<_Type>(type, &$init$);
}

Qoz::String8 valueToStrep($name$ const& v) {
  return Qoz::String8(dcbstate::internal::valueText($name$::qozInfo(), &v));
}

std::ostream& operator<<(std::ostream& os, $name$ const& v) { return os << valueToStrep(v); }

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
