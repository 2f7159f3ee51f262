// The registration routine: constant tables describing every type of a namespace, walked
// by dcbstate::internal::registerNameSpace (runtime/registration.h).
#include "codegen/emit_registration.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>

#include "codegen/emit.h"

namespace qozc {
namespace {

struct BuiltinText {
  char const* accessor;  // its descriptor
  char const* argType;   // as a constructor argument's type is spelled
};

const std::map<std::string, BuiltinText> kBuiltinTexts = {
    {"bool", {"&Qoz::Builtin<bool>::_fwkType", "bool"}},
    {"u8", {"&Qoz::Builtin<unsigned char>::_fwkType", "U8"}},
    {"u16", {"&Qoz::Builtin<unsigned short>::_fwkType", "U16"}},
    {"u32", {"&Qoz::Builtin<unsigned int>::_fwkType", "U32"}},
    {"i32", {"&Qoz::Builtin<int>::_fwkType", "I32"}},
    {"float", {"&Qoz::Builtin<float>::_fwkType", "float"}},
    {"double", {"&Qoz::Builtin<double>::_fwkType", "double"}},
    {"Seconds", {"&Qoz::Builtin<double>::_fwkType", "Qoz::Seconds"}},
    {"Name", {"&Qoz::Name::_fwkType", "Qoz::Name"}},
    {"String8", {"&Qoz::Builtin<Qoz::String8>::_fwkType", "Qoz::String"}},
};

constexpr char const* kEntityAccessor = "&Qoz::Entity::_fwkType";

BuiltinText const& builtinText(TypeRef const& t) {
  auto it = kBuiltinTexts.find(t.builtin->name);
  if (it == kBuiltinTexts.end()) {
    throw std::logic_error(std::string("no registration text for built-in ") + t.builtin->name);
  }
  return it->second;
}

class Emitter {
 public:
  explicit Emitter(std::string nameSpace) : ns_(std::move(nameSpace)) {}

  std::string run(std::vector<RegistrationSchema> const& schemas,
                  std::optional<std::vector<std::string>> const& order) {
    std::map<std::string, Decl const*> byName;
    for (RegistrationSchema const& s : schemas) {
      if (s.schema->nameSpace != ns_) {
        throw std::runtime_error(s.schemaName + ": declares namespace " + s.schema->nameSpace +
                                 ", not " + ns_);
      }
      for (Import const& i : s.schema->imports) {
        bool given = std::any_of(schemas.begin(), schemas.end(), [&](RegistrationSchema const& r) {
          return r.schemaName == i.path;
        });
        if (!given) {
          throw std::runtime_error(s.schemaName + ": imports " + i.path + ", which the " + ns_ +
                                   " registration is not given");
        }
      }
      for (Decl const& d : s.schema->decls) {
        if (!d.scope.empty()) continue;  // registered inside the type that encloses it
        if (!byName.emplace(d.name, &d).second) {
          throw std::runtime_error(s.schemaName + ": " + ns_ + "::" + d.name +
                                   " is declared by an earlier schema too");
        }
        if (!order) push(d);
      }
    }
    if (order) {
      for (std::string const& name : *order) {
        auto it = byName.find(name);
        if (it == byName.end()) {
          bool listed = std::any_of(decls_.begin(), decls_.end(),
                                    [&](Decl const* d) { return d->name == name; });
          throw std::runtime_error("the " + ns_ + " registration order names " + name +
                                   (listed ? " twice" : ", which no schema declares"));
        }
        push(*it->second);
        byName.erase(it);
      }
      if (!byName.empty()) {
        throw std::runtime_error("the " + ns_ + " registration order leaves out " +
                                 byName.begin()->first);
      }
    }
    banner(schemas);
    p_.emit({{"ns", ns_}}, R"cc(

namespace $ns$ {
namespace {

using dcbstate::internal::ArgRow;
using dcbstate::internal::AttrRow;
using dcbstate::internal::AttrRowKind;
using dcbstate::internal::TypeAccessor;
using dcbstate::internal::TypeRow;
using dcbstate::internal::TypeRowKind;
)cc");
    for (Decl const* d : decls_) rowsOf(*d);
    if (decls_.empty()) {
      // No type yet: the routine announces the namespace alone.
      p_.emit(R"cc(

constexpr std::span<TypeRow const> kTypes;
constexpr std::span<TypeAccessor const> kPreTouch;
constexpr std::span<dcbstate::internal::TypeNodeRow const> kTypeNodes;
)cc");
    } else {
      typeTable();
      preTouchTable();
      typeNodeTable();
    }
    p_.emit({{"ns", ns_}}, R"cc(

constexpr dcbstate::internal::NameSpaceRow kNameSpace{"$ns$", kPreTouch, kTypes};
unsigned char registered = 0;

}  // namespace

__attribute__((visibility("hidden"))) void qozInit$ns$() {
  dcbstate::internal::registerNameSpace(kNameSpace, registered);
}

void typeNodesIs() { dcbstate::internal::typeNodesIs(kTypeNodes); }

}  // namespace $ns$
)cc");
    return p_.str();
  }

 private:
  // A type, then its nested types: the rows right after it.
  void push(Decl const& d) {
    decls_.push_back(&d);
    for (Decl const* n : d.nested) decls_.push_back(n);
  }

  void banner(std::vector<RegistrationSchema> const& schemas) {
    std::string from, includes;
    for (RegistrationSchema const& s : schemas) {
      from += (from.empty() ? "" : ", ") + s.schemaName;
      includes += "#include \"" + s.headerPath + "\"\n";
    }
    p_.emit({{"from", from}, {"ns", ns_}, {"includes", includes}}, R"cc(
// Generated by qozc from $from$. Do not edit.
//
// Registers the $ns$ types with the introspection reactor.
$includes$#include "qoz/builtin.h"
#include "runtime/registration.h"
)cc");
  }

  // (The printer drops a template's first newline.)
  void blankLine() { p_.blankLine(); }

  std::string qualified(Decl const& d) const { return ns_ + "::" + d.cppName(); }

  std::string accessor(Decl const& d) const {
    return d.kind == Decl::Kind::enumeration ? "&" + ns_ + "::_fwkType_" + d.name
                                             : "&" + qualified(d) + "::_fwkType";
  }

  std::string accessor(TypeRef const& t) const {
    return t.builtin ? builtinText(t).accessor : accessor(*t.decl);
  }

  std::string argType(TypeRef const& t) const {
    return t.builtin ? builtinText(t).argType : qualified(*t.decl);
  }

  // The constructor arguments: a value type's stored fields; an entity's name and its
  // constructor attributes.
  std::vector<std::pair<std::string, std::string>> ctorArgs(Decl const& d) const {
    std::vector<std::pair<std::string, std::string>> args;
    switch (d.kind) {
      case Decl::Kind::enumeration:
        break;
      case Decl::Kind::value:
        if (d.hasOption("noCtorArgs")) break;
        for (Attr const* a : d.storedFields()) args.emplace_back(a->name, argType(a->type));
        break;
      case Decl::Kind::entity:
        if (Attr const* key = d.keyAttr()) {
          args.emplace_back(key->name, argType(key->type));
        } else {
          args.emplace_back("name", "Qoz::Name");
        }
        for (Attr const* a : d.ctorArgs()) args.emplace_back(a->name, argType(a->type));
        break;
    }
    return args;
  }

  static std::string tableName(Decl const& d) {
    return d.scope.empty() ? d.name : d.scope + "_" + d.name;
  }
  static std::string argsTable(Decl const& d) { return "k" + tableName(d) + "Args"; }
  static std::string attrsTable(Decl const& d) { return "k" + tableName(d) + "Attrs"; }

  void rowsOf(Decl const& d) {
    blankLine();
    p_.emit(echo(d.sourceLine, ""));
    auto args = ctorArgs(d);
    if (!args.empty()) {
      p_.emit({{"table", argsTable(d)}}, "constexpr ArgRow $table$[] = {\n");
      for (auto const& [name, type] : args) {
        p_.emit({{"name", name}, {"type", type}}, "    {\"$name$\", \"$type$\"},\n");
      }
      p_.emit("};\n");
    }
    std::vector<std::string> rows = attrRows(d, !args.empty());
    if (rows.empty()) return;
    p_.emit({{"table", attrsTable(d)}}, "constexpr AttrRow $table$[] = {\n");
    for (std::string const& row : rows) p_.emit({{"row", row}}, "    $row$,\n");
    p_.emit("};\n");
  }

  std::vector<std::string> attrRows(Decl const& d, bool hasCtorArgs) const {
    std::vector<std::string> rows;
    auto row = [&](char const* kind, long long id, std::string const& name, std::string const& type,
                   std::string const& rest = "") {
      rows.push_back("{AttrRowKind::" + std::string(kind) + ", " + std::to_string(id) + ", \"" +
                     name + "\", " + type + rest + "}");
    };
    if (d.kind == Decl::Kind::enumeration) {
      std::vector<Enumerator> byValue = d.enumerators;
      std::stable_sort(byValue.begin(), byValue.end(),
                       [](Enumerator const& a, Enumerator const& b) { return a.value < b.value; });
      for (Enumerator const& e : byValue) row("enumerator", e.value, e.name, accessor(d));
      return rows;
    }
    for (Attr const& a : d.attrs) {
      if (a.kind == AttrKind::inherited) {
        continue;  // the base's attribute, which the type inherits
      } else if (a.kind == AttrKind::constant) {
        row("constant", a.id, a.name, accessor(a.type));
      } else if (a.kind == AttrKind::alias) {
        row("scalarHash", a.id, a.name, accessor(a.type));
      } else if (a.kind == AttrKind::computed) {
        row("compositeHash", a.id, a.name, accessor(a.type));
      } else if (a.kind == AttrKind::derived) {
        row("derivedField", a.id, a.name, accessor(a.type));
      } else if (d.kind == Decl::Kind::value) {
        char const* kind = !hasCtorArgs              ? "field"
                           : d.hasOption("readOnly") ? "readOnlyCtorArgField"
                                                     : "ctorArgField";
        row(kind, a.id, a.name, accessor(a.type));
      } else if (a.kind == AttrKind::values) {
        row("valueCollection", a.id, a.name, accessor(a.type), ", " + accessor(a.keyType));
      } else if (a.kind == AttrKind::records) {
        row("memberKeyedValues", a.id, a.name, accessor(a.type),
            ", " + accessor(a.keyType) + ", \"" + a.keyField + "\"");
      } else if (a.kind == AttrKind::child) {
        row("child", a.id, a.name, accessor(a.type),
            ", nullptr, nullptr, " + argsTable(*a.type.decl));
      } else if (a.kind == AttrKind::children) {
        Decl const& member = *a.type.decl;
        Attr const* key = member.keyAttr();
        row("children", a.id, a.name, accessor(a.type),
            ", " + accessor(a.keyType) + ", \"" + (key ? key->name : std::string("name")) + "\", " +
                argsTable(member));
      } else if (a.kind == AttrKind::key) {
        row("keyCtorArg", a.id, a.name, accessor(a.type));
      } else {
        row(a.ctorArg ? "ctorArgScalar" : "scalar", a.id, a.name, accessor(a.type));
      }
    }
    return rows;
  }

  void typeTable() {
    blankLine();
    p_.emit("constexpr TypeRow kTypes[] = {\n");
    for (Decl const* d : decls_) {
      std::string row;
      auto field = [&](std::string const& name, std::string const& value) {
        row += (row.empty() ? "" : ",\n     ") + ("." + name + " = " + value);
      };
      switch (d->kind) {
        case Decl::Kind::enumeration:
          field("kind", "TypeRowKind::enumeration");
          break;
        case Decl::Kind::value:
          field("kind", "TypeRowKind::value");
          break;
        case Decl::Kind::entity:
          field("kind", "TypeRowKind::entity");
          break;
      }
      field("type", accessor(*d));
      field("size", "sizeof(" + qualified(*d) + ")");
      if (d->kind == Decl::Kind::entity) field("base", kEntityAccessor);
      if (!d->base.name.empty()) field("base", accessor(d->base));
      if (!ctorArgs(*d).empty()) field("ctorArgs", argsTable(*d));
      if (!attrRows(*d, !ctorArgs(*d).empty()).empty()) field("attrs", attrsTable(*d));
      if (hasValueAttr(*d)) field("valueAttr", "\"value\"");
      if (d->parentAttr) field("fwkKeyType", accessor(d->parentAttr->keyType));
      if (!d->nested.empty()) field("nestedTypes", std::to_string(d->nested.size()));
      p_.emit({{"row", row}}, "    {$row$},\n");
    }
    p_.emit("};\n");
  }

  // An enumeration always looks its value attribute up; a value type when it has a field
  // named "value".
  static bool hasValueAttr(Decl const& d) {
    if (d.kind == Decl::Kind::enumeration) return true;
    if (d.kind == Decl::Kind::entity) return false;
    return std::any_of(d.attrs.begin(), d.attrs.end(),
                       [](Attr const& a) { return a.name == "value"; });
  }

  // Every accessor of the namespace by type name, then the bases the types are announced with.
  void preTouchTable() {
    std::vector<Decl const*> sorted = decls_;
    std::sort(sorted.begin(), sorted.end(),
              [](Decl const* a, Decl const* b) { return a->cppName() < b->cppName(); });
    blankLine();
    p_.emit("constexpr TypeAccessor kPreTouch[] = {\n");
    for (Decl const* d : sorted) p_.emit({{"accessor", accessor(*d)}}, "    $accessor$,\n");
    bool entities = std::any_of(decls_.begin(), decls_.end(),
                                [](Decl const* d) { return d->kind == Decl::Kind::entity; });
    if (entities) p_.emit({{"accessor", kEntityAccessor}}, "    $accessor$,\n");
    std::set<std::string> bases;
    for (Decl const* d : decls_) {
      if (!d->base.name.empty() && bases.insert(accessor(d->base)).second)
        p_.emit({{"accessor", accessor(d->base)}}, "    $accessor$,\n");
    }
    p_.emit("};\n");
  }

  // Every type by qualified name, for the type tree (typeNodesIs): the nested types first,
  // then the others in registration order.
  void typeNodeTable() {
    blankLine();
    p_.emit("constexpr dcbstate::internal::TypeNodeRow kTypeNodes[] = {\n");
    std::vector<Decl const*> nodes = decls_;
    std::stable_partition(nodes.begin(), nodes.end(),
                          [](Decl const* d) { return !d->scope.empty(); });
    for (Decl const* d : nodes) {
      p_.emit({{"name", qualified(*d)}, {"accessor", accessor(*d)}},
              "    {\"$name$\", $accessor$},\n");
    }
    p_.emit("};\n");
  }

  std::string ns_;
  std::vector<Decl const*> decls_;
  Printer p_;
};

}  // namespace

std::string emitRegistration(std::string const& nameSpace,
                             std::vector<RegistrationSchema> const& schemas,
                             std::optional<std::vector<std::string>> const& order) {
  return Emitter(nameSpace).run(schemas, order);
}

}  // namespace qozc
