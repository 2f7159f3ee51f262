// Resolves and checks a parsed schema: types, kinds, defaults, ids and which collection
// holds each member entity.
#include <limits>
#include <map>
#include <set>

#include "codegen/parser.h"

namespace qozc {
namespace {

constexpr int kFirstEntityAttrId = 258;
constexpr int kFirstValueAttrId = 2;

// String8's value attribute id is the framework's (Qoz::stringValueAttrId, qoz/builtin.h).
const Builtin kBuiltins[] = {
    {"bool", "bool", "bool", "false", Builtin::Kind::boolean, 0, 1},
    {"u8", "unsigned char", "unsigned char", "0", Builtin::Kind::integer, 0, 1},
    {"u16", "unsigned short", "unsigned short", "0", Builtin::Kind::integer, 0, 2},
    {"u32", "unsigned int", "unsigned int", "0", Builtin::Kind::integer, 0, 4},
    {"i32", "int", "int", "0", Builtin::Kind::integer, 0, 4},
    {"float", "float", "float const&", "0.0f", Builtin::Kind::floating, 0, 4},
    {"double", "double", "double const&", "0.0", Builtin::Kind::floating, 0, 8},
    {"Seconds", "Qoz::Seconds", "Qoz::Seconds const&", "0.0", Builtin::Kind::floating, 0, 8},
    {"Name", "Qoz::Name", "Qoz::Name const&", "Qoz::Name()", Builtin::Kind::string, 0, 8},
    {"String8", "Qoz::String8", "Qoz::String8 const&", "Qoz::String8()", Builtin::Kind::string, 4,
     8},
};

// noCtorArgs: no field constructor and no constructor arguments: the list constructor takes
//   only the empty list; the value is built by its setters or by the static creator <T>Is.
// bareText: the text form is the one stored field's own text, with no "Value(" frame.
// ordered: <, <=, > and >=, field by field in declaration order.
// noEquality: reflection has no equality operation (id 0, operation 100).
// readOnly: reflection reads every field and writes none (an operation but a read raises
//   the not-supported error).
const std::set<std::string> kValueDeclOptions = {"noCtorArgs", "bareText", "ordered", "noEquality",
                                                 "readOnly"};
// wrapperCreator: the wrapper has a creator of its own name, <Enum>_GenericIf_Is(e, const).
const std::set<std::string> kEnumOptions = {"wrapperCreator"};
// Bounds of a stored field of a value type; every road that builds the value tests them
// before it stores (uncheckedOnWire: except the wire reader). named (an enumeration field):
// only an enumerator with a name, on every road, the wrapper's valIs included, as the wire
// reader refuses any other number.
const std::set<std::string> kBoundOptions = {"min", "max", "maxBytes", "uncheckedOnWire", "named"};
// The functions a computed attribute may name (runtime/fields.h).
const std::set<std::string> kComputeFunctions = {"oneAtATime", "highLow16"};

// factory: an exported <type>Factory(name, ctor args...), which the reflective list
//   constructor also uses; without one the type has no list constructor (a member type
//   made only by its parent).
// newEntity: the descriptor makes one from a name (and no directory).
// emptyValuesReversed: the destructor empties the value collections last one first.
// resumeLastCollection: a flow turn that leaves the last attribute, a collection, not done
//   returns its id (the next turn goes on with it) where the pattern ends the flow.
const std::set<std::string> kEntityOptions = {"factory", "newEntity", "emptyValuesReversed",
                                              "resumeLastCollection"};
// noAccessor (a value collection): no public read accessor; reflection reads a member
// through qoz<Name>Read, which counts the read as the accessor would.
// ordered (values or children): the collection is kept in key order (a red-black tree whose
// nodes are its members: the children themselves, or the value cells), where it is hashed
// by default; its key is an integer or an ordered value type (children: the latter).
const std::set<std::string> kValuesOptions = {"noAccessor", "ordered"};
const std::set<std::string> kChildrenOptions = {"ordered"};
const std::set<std::string> kRecordsOptions = {"ordered"};

class Checker {
 public:
  Checker(Schema& s, std::string const& file) : s_(s), file_(file) {}

  void run() {
    checkImports();
    std::set<std::string> names;
    for (Decl& d : s_.decls) {
      current_ = &d;
      if (findBuiltin(d.name)) fail(d.loc, "'" + d.name + "' is a built-in type");
      if (!names.insert(d.cppName()).second) fail(d.loc, "'" + d.cppName() + "' is declared twice");
      if (Import const* i = importOf(d.cppName()))
        fail(d.loc, "'" + d.cppName() + "' is declared by '" + i->path + "' too");
      checkOptions(d);
      switch (d.kind) {
        case Decl::Kind::enumeration:
          checkEnum(d);
          break;
        case Decl::Kind::value:
          checkAttrs(d, kFirstValueAttrId);
          checkValue(d);
          break;
        case Decl::Kind::entity:
          checkAttrs(d, kFirstEntityAttrId);
          break;
      }
      declared_.push_back(&d);
    }
    for (Decl& d : s_.decls) {
      for (Decl const& n : s_.decls) {
        if (n.scope == d.name && d.scope.empty()) d.nested.push_back(&n);
      }
    }
  }

 private:
  [[noreturn]] void fail(SourceLoc loc, std::string const& m) const {
    throw SchemaError(file_ + ":" + std::to_string(loc.line) + ":" + std::to_string(loc.column) +
                      ": " + m);
  }

  // Two imports must not declare the same type: the name would be ambiguous, and the
  // namespace's registration would take the type twice.
  void checkImports() {
    for (std::size_t a = 0; a < s_.imports.size(); ++a) {
      for (Decl const& d : s_.imports[a].schema->decls) {
        for (std::size_t b = a + 1; b < s_.imports.size(); ++b) {
          for (Decl const& e : s_.imports[b].schema->decls) {
            if (d.name == e.name) {
              fail(s_.imports[b].loc, "'" + d.name + "' is declared by '" + s_.imports[a].path +
                                          "' and '" + s_.imports[b].path + "'");
            }
          }
        }
      }
    }
  }

  void checkOptions(Decl const& d) {
    for (auto const& [key, value] : d.options) {
      bool known = d.kind == Decl::Kind::entity  ? kEntityOptions.count(key) != 0
                   : d.kind == Decl::Kind::value ? kValueDeclOptions.count(key) != 0
                                                 : kEnumOptions.count(key) != 0;
      if (!known) fail(d.loc, d.name + ": unknown option '" + key + "'");
      if (value) fail(d.loc, d.name + ": option '" + key + "' takes no value");
    }
  }

  void checkEnum(Decl const& d) {
    if (d.enumerators.empty()) fail(d.loc, d.name + ": an enumeration needs an enumerator");
    std::set<std::string> names;
    std::set<long long> values;
    for (Enumerator const& e : d.enumerators) {
      if (!names.insert(e.name).second)
        fail(e.loc, d.name + ": enumerator '" + e.name + "' is declared twice");
      auto [owner, fresh] = enumerators_.emplace(e.name, d.name);
      if (!fresh && owner->second != d.name) {
        fail(e.loc,
             d.name + ": enumerator '" + e.name + "' is already declared by " + owner->second);
      }
      if (!values.insert(e.value).second)
        fail(e.loc, d.name + ": value " + std::to_string(e.value) + " is used twice");
      if (e.value < std::numeric_limits<int>::min() || e.value > std::numeric_limits<int>::max()) {
        fail(e.loc, d.name + ": enumerator '" + e.name + "' does not fit 32 bits");
      }
    }
  }

  // A type is written by its name or qualified by the schema's namespace ("Dcbx::Entry");
  // it is one of this schema's earlier declarations or one of an imported schema's.
  void resolve(TypeRef& t) {
    if ((t.builtin = findBuiltin(t.name))) return;
    std::string const prefix = s_.nameSpace + "::";
    std::string const name =
        t.name.compare(0, prefix.size(), prefix) == 0 ? t.name.substr(prefix.size()) : t.name;
    // Inside a type, its nested types by their own names; elsewhere as "Outer::Nested".
    auto named = [&](Decl const& d) {
      return d.cppName() == name ||
             (!d.scope.empty() && current_ && d.scope == current_->name && d.name == name);
    };
    for (Decl const* d : declared_) {
      if (named(*d)) {
        t.decl = d;
        return;
      }
    }
    for (Decl const& d : s_.decls) {
      if (named(d)) fail(t.loc, "'" + t.name + "' is used before it is declared");
    }
    if (Decl const* d = imported(name)) {
      t.decl = d;
      return;
    }
    fail(t.loc, "unknown type '" + t.name + "'");
  }

  // By its C++ name: a nested type of an imported schema is "Outer::Nested" here.
  Decl const* imported(std::string const& name) const {
    for (Import const& i : s_.imports) {
      for (Decl const& d : i.schema->decls) {
        if (d.cppName() == name) return &d;
      }
    }
    return nullptr;
  }

  // Which import declares `name`, if any.
  Import const* importOf(std::string const& name) const {
    for (Import const& i : s_.imports) {
      for (Decl const& d : i.schema->decls) {
        if (d.cppName() == name) return &i;
      }
    }
    return nullptr;
  }

  void checkAttrs(Decl& d, int firstId) {
    bool entity = d.kind == Decl::Kind::entity;
    std::set<std::string> names;
    int id = firstId;
    for (Attr& a : d.attrs) {
      if (!names.insert(a.name).second)
        fail(a.loc, d.name + ": '" + a.name + "' is declared twice");
      a.id = id++;
      for (auto const& [key, value] : a.options) {
        bool bound = !entity && kBoundOptions.count(key) &&
                     (a.kind == AttrKind::scalar || a.kind == AttrKind::inherited);
        bool collection = (a.kind == AttrKind::values && kValuesOptions.count(key)) ||
                          (a.kind == AttrKind::children && kChildrenOptions.count(key)) ||
                          (a.kind == AttrKind::records && kRecordsOptions.count(key));
        if (!bound && !collection) fail(a.loc, a.name + ": unknown option '" + key + "'");
        if (!bound && value) fail(a.loc, a.name + ": option '" + key + "' takes no value");
      }
      if (a.kind == AttrKind::alias || a.kind == AttrKind::computed ||
          a.kind == AttrKind::inherited || a.kind == AttrKind::derived) {
        if (entity) fail(a.loc, d.name + "." + a.name + ": only a value type has this member");
        resolve(a.type);
        continue;
      }
      resolve(a.type);
      if (!a.keyType.name.empty()) resolve(a.keyType);
      if (!entity && (a.ctorArg || a.kind == AttrKind::counter || a.kind == AttrKind::children ||
                      a.kind == AttrKind::values || a.kind == AttrKind::records ||
                      a.kind == AttrKind::child || a.kind == AttrKind::key)) {
        fail(a.loc, d.name + "." + a.name + ": a value type holds plain fields and constants only");
      }
      switch (a.kind) {
        case AttrKind::children:
          checkChildren(d, a);
          break;
        case AttrKind::records:
          checkRecords(a);
          break;
        case AttrKind::child:
          if (!a.type.decl || a.type.decl->kind != Decl::Kind::entity)
            fail(a.type.loc, a.name + ": a child is an entity");
          if (a.type.decl->keyAttr() || !a.type.decl->ctorArgs().empty())
            fail(a.type.loc, a.name + ": a single child is made by its name alone");
          break;
        case AttrKind::key:
          if (!a.type.decl || a.type.decl->kind != Decl::Kind::value)
            fail(a.type.loc, a.name + ": a key is a value type");
          if (d.keyAttr() != &a) fail(a.loc, d.name + ": an entity has one key");
          // Its id is the first: a flow hands the ids up to the key's to the framework.
          if (&a != &d.attrs.front()) fail(a.loc, a.name + ": a key is the first attribute");
          break;
        case AttrKind::values:
          if (a.hasOption("ordered")) {
            if (!orderedKey(a.keyType)) {
              fail(a.keyType.loc,
                   a.name +
                       ": an ordered collection is keyed by an integer or an ordered value type");
            }
          } else if (!hashedKey(a.keyType)) {
            fail(a.keyType.loc, a.name +
                                    ": a value collection is keyed by an integer, a string or a "
                                    "value type with a hash");
          }
          if (!a.type.builtin && (!a.type.decl || a.type.decl->kind != Decl::Kind::enumeration))
            fail(a.type.loc,
                 a.name + ": a value collection holds a built-in type or an enumeration");
          break;
        case AttrKind::constant:
          if (!a.type.builtin || a.type.builtin->kind == Builtin::Kind::string) {
            fail(a.type.loc, a.name + ": a constant is a bool or a number");
          }
          checkLiteral(a);
          break;
        default:
          checkStored(d, a);
          break;
      }
    }
  }

  // What only value types have: a base, aliases, computed attributes, bounds, options.
  void checkValue(Decl& d) {
    std::vector<Attr*> stored;
    for (Attr& a : d.attrs) {
      if (isStored(a)) stored.push_back(&a);
    }
    if (!d.base.name.empty()) {
      resolve(d.base);
      if (!d.base.builtin || !d.base.builtin->valueAttrId)
        fail(d.base.loc, d.name + ": a value type derives from String8 only");
      if (d.attrs.size() != 1 || d.attrs[0].kind != AttrKind::inherited)
        fail(d.loc, d.name + ": a derived value type has one member, its inherited field");
    }
    for (Attr& a : d.attrs) {
      if (a.kind == AttrKind::inherited) {
        if (d.base.name.empty()) fail(a.loc, a.name + ": only a derived value type inherits");
        if (a.name != "value" || a.type.builtin != d.base.builtin)
          fail(a.loc, a.name + ": the inherited field is 'value: " + d.base.name + "'");
        a.id = d.base.builtin->valueAttrId;
      }
      if (a.kind == AttrKind::alias) checkAlias(d, a);
      if (a.kind == AttrKind::computed) checkComputed(d, a);
      if (a.kind == AttrKind::derived) checkDerived(d, a);
      if (isStored(a)) checkBounds(d, a);
    }
    if (d.hasOption("bareText") && stored.size() != 1)
      fail(d.loc, d.name + ": a bare text form needs exactly one stored field");
    if (d.hasOption("ordered")) {
      for (Attr const* a : stored) {
        Decl const* t = a->type.decl;
        if (t && t->kind == Decl::Kind::value && !t->hasOption("ordered"))
          fail(a->loc, a->name + ": an ordered type's fields are ordered; " + t->name + " is not");
      }
    }
  }

  Attr const* storedNamed(Decl const& d, std::string const& name, Attr const* before) const {
    for (Attr const& f : d.attrs) {
      if (&f == before) break;
      if (f.name == name && isStored(f)) return &f;
    }
    return nullptr;
  }

  // `derived sub: T = field.sub`: field is an earlier field of a value type, sub one of its
  // stored fields, of type T.
  void checkDerived(Decl const& d, Attr const& a) {
    std::string const& path = a.defaultValue->text;
    std::size_t dot = path.find('.');
    std::string const field = path.substr(0, dot), sub = path.substr(dot + 1);
    Attr const* source = storedNamed(d, field, &a);
    if (!source) fail(a.loc, a.name + ": '" + field + "' is no earlier field");
    Decl const* t = source->type.decl;
    if (!t || t->kind != Decl::Kind::value)
      fail(a.loc, a.name + ": '" + field + "' is no field of a value type");
    Attr const* target =
        sub.find('.') == std::string::npos ? storedNamed(*t, sub, nullptr) : nullptr;
    if (!target) fail(a.loc, a.name + ": '" + sub + "' is no field of " + t->cppName());
    if (target->type.builtin != a.type.builtin || target->type.decl != a.type.decl)
      fail(a.type.loc, a.name + ": a derived field has its source's type, " + target->type.name);
    if (!a.options.empty()) fail(a.loc, a.name + ": a derived field takes no option");
  }

  void checkAlias(Decl const& d, Attr const& a) {
    Attr const* target = storedNamed(d, a.defaultValue->text, &a);
    if (!target) fail(a.loc, a.name + ": '" + a.defaultValue->text + "' is no earlier field");
    if (target->type.name != a.type.name)
      fail(a.type.loc, a.name + ": an alias has its field's type, " + target->type.name);
    if (!a.options.empty()) fail(a.loc, a.name + ": an alias takes no option");
  }

  void checkComputed(Decl const& d, Attr const& a) {
    Literal const& call = *a.defaultValue;
    if (!kComputeFunctions.count(call.text))
      fail(a.loc, a.name + ": unknown function '" + call.text + "'");
    if (a.type.name != "u32") fail(a.type.loc, a.name + ": " + call.text + " is a u32");
    if (call.args.empty()) fail(a.loc, a.name + ": " + call.text + " needs a field");
    for (std::string const& arg : call.args) {
      if (!storedNamed(d, arg, &a)) fail(a.loc, a.name + ": '" + arg + "' is no earlier field");
    }
    if (!a.options.empty()) fail(a.loc, a.name + ": a computed attribute takes no option");
  }

  // A bound is a number, or a constant of the same type (its value); returns the value.
  long long boundValue(Decl const& d, Attr const& a, std::string const& key) {
    Literal const& l = *a.options.at(key);
    if (l.kind == Literal::Kind::word) {
      for (Attr const& c : d.attrs) {
        if (c.kind == AttrKind::constant && c.name == l.text) {
          if (c.type.name != a.type.name)
            fail(a.loc, a.name + ": bound '" + l.text + "' is no " + a.type.name);
          return std::stoll(c.defaultValue->text, nullptr, 0);
        }
      }
      fail(a.loc, a.name + ": bound '" + l.text + "' is no constant of " + d.name);
    }
    Attr probe = a;
    probe.defaultValue = l;
    if (key == "maxBytes") probe.type.name = "u32";
    checkInteger(probe, l);
    return std::stoll(l.text, nullptr, 0);
  }

  void checkBounds(Decl const& d, Attr const& a) {
    bool integer = a.type.builtin && a.type.builtin->kind == Builtin::Kind::integer;
    bool string = a.type.builtin && a.type.builtin->kind == Builtin::Kind::string;
    std::optional<long long> lo, hi;
    for (auto const& [key, value] : a.options) {
      if (key == "named") {
        if (value) fail(a.loc, a.name + ": option '" + key + "' takes no value");
        if (!a.type.decl || a.type.decl->kind != Decl::Kind::enumeration)
          fail(a.loc, a.name + ": only an enumeration field is named");
        continue;
      }
      if (key == "uncheckedOnWire") {
        if (value) fail(a.loc, a.name + ": option '" + key + "' takes no value");
        if (a.options.size() == 1) fail(a.loc, a.name + ": '" + key + "' needs a bound");
        continue;
      }
      if (!value) fail(a.loc, a.name + ": option '" + key + "' needs a value");
      if (key == "maxBytes" ? !string : !integer) {
        fail(a.loc,
             a.name + ": " + key + (key == "maxBytes" ? " bounds a string" : " bounds an integer"));
      }
      (key == "min" ? lo : hi) = boundValue(d, a, key);
    }
    if (lo && hi && *lo > *hi) fail(a.loc, a.name + ": min is above max");
    if (!a.defaultValue || !integer) return;
    long long v = std::stoll(a.defaultValue->text, nullptr, 0);
    if ((lo && v < *lo) || (hi && v > *hi))
      fail(a.loc, a.name + ": the default " + a.defaultValue->text + " is out of bounds");
  }

  void checkStored(Decl const& d, Attr& a) {
    if (a.type.decl) {
      switch (a.type.decl->kind) {
        case Decl::Kind::entity:
          fail(a.type.loc, a.name + ": an entity is held only by a collection");
        case Decl::Kind::value:
          if (a.kind == AttrKind::counter) fail(a.type.loc, a.name + ": a counter is a u32");
          if (a.defaultValue)
            fail(a.loc, a.name + ": a value-type attribute takes its type's default");
          a.kind = AttrKind::value;
          break;
        case Decl::Kind::enumeration:
          if (a.kind == AttrKind::counter) fail(a.type.loc, a.name + ": a counter is a u32");
          a.kind = AttrKind::enumeration;
          break;
      }
    } else if (a.kind == AttrKind::counter && a.type.name != "u32") {
      fail(a.type.loc, a.name + ": a counter is a u32");
    }
    if (a.ctorArg && a.kind != AttrKind::scalar && a.kind != AttrKind::enumeration) {
      fail(a.loc, d.name + "." + a.name + ": only a scalar can be a constructor argument");
    }
    if (a.defaultValue) checkLiteral(a);
  }

  // A hashed collection's key: its hash is the built-in's, or the value type's `hash`.
  static bool hashedKey(TypeRef const& t) {
    if (t.builtin) return t.builtin->kind != Builtin::Kind::floating;
    return t.decl->kind == Decl::Kind::value && t.decl->hashAttr();
  }

  static bool orderedKey(TypeRef const& t) {
    if (t.builtin) return t.builtin->kind == Builtin::Kind::integer;
    return t.decl->kind == Decl::Kind::value && t.decl->hasOption("ordered");
  }

  // An ordered collection of records, each keyed by its one field of the key type.
  void checkRecords(Attr& a) const {
    Decl const* record = a.type.decl;
    if (!record || record->kind != Decl::Kind::value || record->hasOption("noEquality"))
      fail(a.type.loc, a.name + ": a record collection holds a value type with equality");
    if (!a.hasOption("ordered")) fail(a.loc, a.name + ": a record collection is [ordered]");
    if (!a.keyType.decl || !a.keyType.decl->hasOption("ordered"))
      fail(a.keyType.loc, a.name + ": a record collection's key is an ordered value type");
    for (Attr const* f : record->storedFields()) {
      if (f->type.decl != a.keyType.decl) continue;
      if (!a.keyField.empty())
        fail(a.keyType.loc,
             a.name + ": " + record->name + " has more than one " + a.keyType.name + " field");
      a.keyField = f->name;
    }
    if (a.keyField.empty())
      fail(a.keyType.loc, a.name + ": " + record->name + " has no " + a.keyType.name + " field");
  }

  void checkChildren(Decl const& d, Attr& a) {
    Decl* member = a.type.decl ? const_cast<Decl*>(a.type.decl) : nullptr;
    if (!member || member->kind != Decl::Kind::entity) {
      fail(a.type.loc, a.name + ": children are entities");
    }
    // A child is found by its name, or by its key attribute where it has one.
    if (Attr const* key = member->keyAttr()) {
      if (a.keyType.decl != key->type.decl) {
        fail(a.keyType.loc, a.name + ": " + member->name + " is keyed by its " + key->name + " (" +
                                key->type.name + ")");
      }
    } else if (a.keyType.name != "Name") {
      fail(a.keyType.loc, a.name + ": children are keyed by Name, or by their key attribute");
    }
    if (a.hasOption("ordered")) {
      if (!a.keyType.decl || !a.keyType.decl->hasOption("ordered"))
        fail(a.keyType.loc, a.name + ": an ordered collection's key is an ordered value type");
    } else if (!hashedKey(a.keyType)) {
      fail(a.keyType.loc, a.name + ": a hashed collection's key has a hash");
    }
    // The member's class carries the collection's links, so it is generated with its owner.
    if (importOf(member->name))
      fail(a.type.loc, a.name + ": children are declared in the same schema file");
    if (member->parent)
      fail(a.type.loc, "'" + member->name + "' is already held by " + member->parent->name);
    member->parent = &d;
    member->parentAttr = &a;
  }

  void checkLiteral(Attr const& a) {
    Literal const& l = *a.defaultValue;
    if (a.type.decl) {  // an enumeration
      for (Enumerator const& e : a.type.decl->enumerators) {
        if (l.kind == Literal::Kind::word && e.name == l.text) return;
      }
      fail(a.loc, a.name + ": '" + l.text + "' is no enumerator of " + a.type.decl->name);
    }
    switch (a.type.builtin->kind) {
      case Builtin::Kind::boolean:
        if (l.kind != Literal::Kind::word || (l.text != "true" && l.text != "false")) {
          fail(a.loc, a.name + ": a bool is true or false");
        }
        return;
      case Builtin::Kind::integer:
        checkInteger(a, l);
        return;
      case Builtin::Kind::floating:
        if (l.kind != Literal::Kind::number) fail(a.loc, a.name + ": expected a number");
        try {
          std::size_t used = 0;
          std::stod(l.text, &used);
          if (used != l.text.size()) throw std::invalid_argument("junk");
        } catch (std::exception const&) {
          fail(a.loc, a.name + ": bad number '" + l.text + "'");
        }
        return;
      case Builtin::Kind::string:
        if (l.kind != Literal::Kind::string) fail(a.loc, a.name + ": expected a quoted string");
        return;
    }
  }

  void checkInteger(Attr const& a, Literal const& l) {
    long long v = 0;
    try {
      std::size_t used = 0;
      if (l.kind != Literal::Kind::number) throw std::invalid_argument("word");
      v = std::stoll(l.text, &used, 0);
      if (used != l.text.size()) throw std::invalid_argument("junk");
    } catch (std::exception const&) {
      fail(a.loc, a.name + ": expected an integer, found '" + l.text + "'");
    }
    std::string const& t = a.type.name;
    long long lo = t == "i32" ? std::numeric_limits<int>::min() : 0;
    long long hi = t == "u8"    ? 0xff
                   : t == "u16" ? 0xffff
                   : t == "i32" ? std::numeric_limits<int>::max()
                                : 0xffffffffLL;
    if (v < lo || v > hi) fail(a.loc, a.name + ": " + l.text + " does not fit " + t);
  }

  static bool isStored(Attr const& a) {
    return a.kind != AttrKind::constant && a.kind != AttrKind::alias &&
           a.kind != AttrKind::computed && a.kind != AttrKind::derived;
  }

  Schema& s_;
  std::string const& file_;
  Decl const* current_ = nullptr;  // the declaration being checked
  std::vector<Decl const*> declared_;
  std::map<std::string, std::string> enumerators_;  // enumerator -> its enumeration
};

}  // namespace

Builtin const* findBuiltin(std::string const& name) {
  for (Builtin const& b : kBuiltins) {
    if (name == b.name) return &b;
  }
  return nullptr;
}

std::vector<Attr const*> Decl::storedFields() const {
  std::vector<Attr const*> out;
  for (Attr const& a : attrs) {
    if (a.kind != AttrKind::constant && a.kind != AttrKind::alias && a.kind != AttrKind::computed &&
        a.kind != AttrKind::derived)
      out.push_back(&a);
  }
  return out;
}

Attr const* Decl::hashAttr() const {
  for (Attr const& a : attrs) {
    if (a.name == "hash" && (a.kind == AttrKind::alias || a.kind == AttrKind::computed)) return &a;
  }
  return nullptr;
}

Attr const* Decl::keyAttr() const {
  for (Attr const& a : attrs) {
    if (a.kind == AttrKind::key) return &a;
  }
  return nullptr;
}

std::vector<Attr const*> Decl::ctorArgs() const {
  std::vector<Attr const*> args;
  for (Attr const& a : attrs) {
    if (a.ctorArg) args.push_back(&a);
  }
  return args;
}

void checkSchema(Schema& schema, std::string const& fileName) { Checker(schema, fileName).run(); }

}  // namespace qozc
