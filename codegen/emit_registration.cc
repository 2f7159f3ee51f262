// The registration routine: constant tables describing every type of a namespace, walked
// by dcbstate::internal::registerNameSpace (runtime/registration.h); for the library, the
// load-time initialisers and the type-name section too.
#include "codegen/emit_registration.h"

#include <algorithm>
#include <cstdio>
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

  // The namespace's types in registration order, each followed by its nested types.
  void resolve(std::vector<RegistrationSchema> const& schemas,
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
  }

  // The namespace's tables, its registration routine and its type-node routine; with
  // `loadTime`, also the rows of its load-time initialiser (kLoad).
  std::string body(bool loadTime) {
    p_.emit({{"ns", ns_}}, R"cc(

namespace $ns$ {
namespace {

using dcbstate::internal::ArgRow;
using dcbstate::internal::AttrRow;
using dcbstate::internal::AttrRowKind;
using dcbstate::internal::PreTouchRow;
using dcbstate::internal::TypeAccessor;
using dcbstate::internal::TypeRow;
using dcbstate::internal::TypeRowKind;
)cc");
    for (Decl const* d : decls_) rowsOf(*d);
    if (decls_.empty()) {
      // No type yet: the routine announces the namespace alone.
      p_.emit(R"cc(

constexpr std::span<TypeRow const> kTypes;
constexpr std::span<PreTouchRow const> kPreTouch;
)cc");
      p_.emit(loadTime
                  ? "constexpr std::span<dcbstate::internal::LoadRow const> kLoad;\n"
                  : "constexpr std::span<dcbstate::internal::TypeNodeRow const> kTypeNodes;\n");
    } else {
      typeTable();
      preTouchTable();
      if (loadTime) {
        loadTable();
      } else {
        typeNodeTable();
      }
    }
    p_.emit({{"ns", ns_}, {"nodes", loadTime ? "kLoad" : "kTypeNodes"}}, R"cc(

constexpr dcbstate::internal::NameSpaceRow kNameSpace{"$ns$", kPreTouch, kTypes};
unsigned char registered = 0;

}  // namespace

__attribute__((visibility("hidden"))) void qozInit$ns$() {
  dcbstate::internal::registerNameSpace(kNameSpace, registered);
}

void typeNodesIs() { dcbstate::internal::typeNodesIs($nodes$); }

}  // namespace $ns$
)cc");
    return p_.str();
  }

  // The qualified names in the order the load-time initialiser enters them: the nested
  // types first, then the others in registration order.
  std::vector<Decl const*> loadOrder() const {
    std::vector<Decl const*> nodes = decls_;
    std::stable_partition(nodes.begin(), nodes.end(),
                          [](Decl const* d) { return !d->scope.empty(); });
    return nodes;
  }
  std::vector<std::string> typeNames() const {
    std::vector<std::string> names;
    for (Decl const* d : loadOrder()) names.push_back(qualified(*d));
    return names;
  }

  std::string const& nameSpace() const { return ns_; }

 private:
  // A type, then its nested types: the rows right after it.
  void push(Decl const& d) {
    decls_.push_back(&d);
    for (Decl const* n : d.nested) decls_.push_back(n);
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
  static std::string argsTable(Decl const& d) {
    return std::string("k").append(tableName(d)).append("Args");
  }
  static std::string attrsTable(Decl const& d) {
    return std::string("k").append(tableName(d)).append("Attrs");
  }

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
    p_.emit("constexpr PreTouchRow kPreTouch[] = {\n");
    auto touch = [&](std::string const& accessor, std::string const& entity) {
      p_.emit({{"accessor", accessor}, {"entity", entity}},
              entity.empty()
                  ? "    {$accessor$},\n"
                  : "    {$accessor$, &dcbstate::internal::forcePointerAccess<$entity$>},\n");
    };
    for (Decl const* d : sorted) {
      touch(accessor(*d), d->kind == Decl::Kind::entity ? qualified(*d) : "");
    }
    bool entities = std::any_of(decls_.begin(), decls_.end(),
                                [](Decl const* d) { return d->kind == Decl::Kind::entity; });
    if (entities) touch(kEntityAccessor, "Qoz::Entity");
    std::set<std::string> bases;
    for (Decl const* d : decls_) {
      if (!d->base.name.empty() && bases.insert(accessor(d->base)).second)
        touch(accessor(d->base), "");
    }
    p_.emit("};\n");
  }

  // Every type by qualified name, for the type tree (typeNodesIs): the nested types first,
  // then the others in registration order.
  void typeNodeTable() {
    blankLine();
    p_.emit("constexpr dcbstate::internal::TypeNodeRow kTypeNodes[] = {\n");
    for (Decl const* d : loadOrder()) {
      p_.emit({{"name", qualified(*d)}, {"accessor", accessor(*d)}},
              "    {\"$name$\", $accessor$},\n");
    }
    p_.emit("};\n");
  }

  // The load-time initialiser's rows: every type by qualified name, in load order, and
  // for each entity type the names of the attribute descriptors kept at load: the
  // framework's two, the declared attributes by ascending id, and fwkKey for a member
  // of a child collection.
  void loadTable() {
    for (Decl const* d : loadOrder()) {
      if (d->kind != Decl::Kind::entity) continue;
      std::string const t = tableName(*d);
      blankLine();
      p_.emit({{"t", t}}, "constexpr char const* k$t$Kept[] = {\n");
      std::vector<std::string> names = {"qozNboAttrLogSaForMsgChannel", "qozHasAttrLogInterface"};
      std::vector<Attr const*> declared;
      for (Attr const& a : d->attrs) {
        if (a.kind != AttrKind::inherited) declared.push_back(&a);
      }
      std::stable_sort(declared.begin(), declared.end(),
                       [](Attr const* a, Attr const* b) { return a->id < b->id; });
      for (Attr const* a : declared) names.push_back(a->name);
      if (d->parentAttr) names.push_back("fwkKey");
      for (std::string const& n : names) p_.emit({{"n", n}}, "    \"$n$\",\n");
      p_.emit({{"t", t}}, R"cc(};
Qoz::QozAttr const* kept$t$[std::size(k$t$Kept)];
dcbstate::internal::CachedAttrs cached$t${k$t$Kept, kept$t$};
)cc");
    }
    blankLine();
    p_.emit("constexpr dcbstate::internal::LoadRow kLoad[] = {\n");
    for (Decl const* d : loadOrder()) {
      p_.emit({{"name", qualified(*d)},
               {"accessor", accessor(*d)},
               {"kept", d->kind == Decl::Kind::entity ? ", &cached" + tableName(*d) : ""}},
              "    {\"$name$\", $accessor$$kept$},\n");
    }
    p_.emit("};\n");
  }

  std::string ns_;
  std::vector<Decl const*> decls_;
  Printer p_;
};

std::string banner(std::string const& what, std::vector<RegistrationSchema> const& schemas) {
  std::string from, includes;
  for (RegistrationSchema const& s : schemas) {
    from += (from.empty() ? "" : ", ") + s.schemaName;
    includes += "#include \"" + s.headerPath + "\"\n";
  }
  Printer p;
  p.emit({{"from", from}, {"what", what}, {"includes", includes}}, R"cc(
// Generated by qozc from $from$. Do not edit.
//
// $what$
$includes$#include "qoz/builtin.h"
#include "runtime/registration.h"
)cc");
  return p.str();
}

// One gas line of explicit bytes, with what they are as a comment.
std::string byteLine(std::string const& bytes, std::string const& what) {
  std::string line = "    .byte ";
  char hex[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(hex, sizeof hex, "%s0x%02x", i ? "," : "", static_cast<unsigned char>(bytes[i]));
    line += hex;
  }
  return line + "  /* " + what + " */\n";
}

}  // namespace

std::vector<TypeNameSlot> typeNameLayout(std::vector<std::vector<std::string>> const& blocks) {
  constexpr std::size_t kAlign = 32;
  auto aligned = [](std::size_t at) { return (at + kAlign - 1) / kAlign * kAlign; };
  std::vector<TypeNameSlot> slots;
  std::size_t at = 0;
  for (std::vector<std::string> const& block : blocks) {
    at = aligned(at);
    for (std::string const& name : block) {
      if (name.size() + 1 >= kAlign) at = aligned(at);
      slots.push_back({at, name});
      at += name.size() + 1;
    }
  }
  return slots;
}

std::string emitRegistration(std::string const& nameSpace,
                             std::vector<RegistrationSchema> const& schemas,
                             std::optional<std::vector<std::string>> const& order) {
  Emitter e(nameSpace);
  e.resolve(schemas, order);
  return banner("Registers the " + nameSpace + " types with the introspection reactor.", schemas) +
         e.body(false);
}

std::string emitLibraryRegistration(std::vector<NameSpaceSchemas> const& nameSpaces) {
  std::vector<RegistrationSchema> all;
  std::vector<Emitter> emitters;
  for (NameSpaceSchemas const& n : nameSpaces) {
    all.insert(all.end(), n.schemas.begin(), n.schemas.end());
    emitters.emplace_back(n.nameSpace).resolve(n.schemas, n.order);
  }
  std::string out = banner(
      "Registers the library's types with the introspection reactor while the library is\n"
      "// loaded, and carries the section that lists their qualified names.",
      all);
  std::vector<std::vector<std::string>> blocks;
  for (Emitter& e : emitters) {
    out += e.body(true);
    std::vector<std::string> names = e.typeNames();
    blocks.emplace_back(names.rbegin(), names.rend());  // the last entered first
  }
  Printer p;
  p.emit(R"cc(

// Load-time registration, one initialiser per namespace in the order above. Both are in
// this one unit, so the language runs them in that order, after the rest of the library
// (this unit is linked last); an initialiser priority would run them before the
// runtime's own entry. Nothing catches: an exception here aborts the load.
namespace {
)cc");
  for (Emitter const& e : emitters) {
    p.emit({{"ns", e.nameSpace()}},
           "[[maybe_unused]] bool const $ns$Loaded =\n"
           "    (dcbstate::internal::loadNameSpace($ns$::kLoad, &$ns$::qozInit$ns$), true);\n");
  }
  p.emit(R"cc(}  // namespace

// Section .qoz.type: every qualified type name, NUL-terminated, a block per namespace
// (the names in the reverse of their load order), each block and each name of 32 bytes
// or more with its NUL starting on a multiple of 32, zero bytes between. Explicit bytes
// in one block: no symbol and no relocation lies in it, and nothing in the library reads
// it. Allocated and writable, so the link places it after .data.
asm(R"(
    .pushsection .qoz.type, "aw", @progbits
    .balign 32
)cc");
  std::size_t at = 0;
  for (TypeNameSlot const& slot : typeNameLayout(blocks)) {
    if (slot.offset > at) p.emit(Verbatim{byteLine(std::string(slot.offset - at, '\0'), "fill")});
    p.emit(Verbatim{byteLine(slot.name + '\0', slot.name)});
    at = slot.offset + slot.name.size() + 1;
  }
  p.emit(R"cc(    .popsection
)");
)cc");
  return out + p.str();
}

}  // namespace qozc
