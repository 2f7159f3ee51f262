// Value types: stored fields with accessors and setters, constants, the field constructor
// and comparison.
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
  p.emit(v, R"(
class $name$ {
 public:
  $name$() = default;
  $name$($params$) : $inits$ {}

)");
  for (Attr const& a : d.attrs) {
    Vars f{{"name", a.name}, {"type", cppType(a.type)}, {"arg", argType(a.type)},
           {"value", defaultOf(a)}};
    p.emit(echo(a.sourceLine));
    if (a.kind == AttrKind::constant) {
      p.emit(f, "  static constexpr $type$ $name$() { return $value$; }\n");
      continue;
    }
    p.emit(f, R"(
  $type$ $name$() const { return $name$_; }
  void $name$Is($arg$ v) { $name$_ = v; }
)");
  }
  p.emit(v, R"(

  // The stored fields in declaration order.
  auto qozFields() const { return std::tie($tie$); }
  // Field by field in declaration order, stopping at the first difference; doubles compare
  // by IEEE rules, so a value holding NaN equals nothing.
  bool operator==($name$ const& o) const { return qozFields() == o.qozFields(); }
  bool operator!=($name$ const& o) const { return !(*this == o); }

 private:
)");
  for (Attr const* a : fields) {
    p.emit({{"name", a->name}, {"type", cppType(a->type)}, {"value", defaultOf(*a)}},
           "  $type$ $name$_ = $value$;\n");
  }
  p.emit("};\n");
}

void emitValueSource(Printer&, Decl const&) {}

}  // namespace qozc
