// The schema model: what a schema file declares, after parsing and checking.
//
// A schema file declares one namespace, the schema files whose types it uses (imports,
// of the same namespace), and, in order, its enumerations, value types and entities. Each
// declaration may only use types declared before it or by an imported schema.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qozc {

struct SourceLoc {
  int line = 0;
  int column = 0;
};

// A literal as written: a number, a word (true, false, an enumerator, a field or constant
// of the same type) or a quoted string; or a call `fn(field, ...)` that computes a value
// from fields.
struct Literal {
  enum class Kind { number, word, string, call } kind = Kind::number;
  std::string text;               // a call's function
  std::vector<std::string> args;  // a call's arguments
};

// `[flag, key = literal, ...]` after a declaration's name or a member.
using Options = std::map<std::string, std::optional<Literal>>;

struct Builtin;
struct Decl;

struct TypeRef {
  std::string name;
  SourceLoc loc;
  Builtin const* builtin = nullptr;  // resolved: exactly one of builtin and decl is set
  Decl const* decl = nullptr;
};

enum class AttrKind {
  scalar,  // a bool, integer, float or double held in place
  value,   // a value type held by value
  enumeration,
  counter,   // a u32 scalar that also has Inc
  constant,  // a fixed value: an accessor and nothing else
  key,       // an entity's identity in its parent's collection in place of a name: a value
             // given to the constructor and never changed; the entity's name is empty
  children,  // an instantiating collection of child entities keyed by name, or by the
             // members' key attribute; hashed, or `[ordered]` by key
  values,    // a hashed collection of plain values
  records,   // an ordered collection of value records, each keyed by its own field of the
             // key type (`records r: Rec::Key -> Rec [ordered]`)
  child,     // a single child entity made by name: null, or one child the entity owns
  // Value types only:
  alias,      // a second name of an earlier field, read and written as that field
  computed,   // read only, computed from fields by a runtime function
  derived,    // read only, a field of an earlier value-type field: `= field.sub`
  inherited,  // the one field of a type derived from a built-in: the base's value attribute
};

struct Attr {
  std::string name;
  AttrKind kind = AttrKind::scalar;
  bool ctorArg = false;  // a constructor argument (entities) -- also set by a collection's Is
  TypeRef type;          // the attribute's type; the member type of a collection
  TypeRef keyType;       // collections only
  std::string keyField;  // records: the member's field that is its key
  std::optional<Literal> defaultValue;
  Options options;
  SourceLoc loc;
  std::string sourceLine;  // echoed above the generated members
  int id = 0;

  bool hasOption(std::string const& key) const { return options.count(key) != 0; }
};

struct Enumerator {
  std::string name;
  long long value = 0;
  SourceLoc loc;
};

struct Decl {
  enum class Kind { enumeration, value, entity } kind = Kind::value;
  std::string name;
  Options options;
  std::vector<Attr> attrs;
  std::vector<Enumerator> enumerators;
  TypeRef base;  // value types derived from a built-in (`value T : String8`); else no name
  // A value type declared inside another's braces: the enclosing type's name; else empty.
  // It comes right before its enclosing type in the schema's declarations, and the
  // enclosing type lists it in `nested` (set by the checker).
  std::string scope;
  std::vector<Decl const*> nested;
  SourceLoc loc;
  std::string sourceLine;
  // For an entity held by an instantiating collection: that collection and its owner.
  Decl const* parent = nullptr;
  Attr const* parentAttr = nullptr;

  bool hasOption(std::string const& key) const { return options.count(key) != 0; }
  // The C++ name within the namespace: "Entry::Key" for a nested type.
  std::string cppName() const { return scope.empty() ? name : scope + "::" + name; }
  std::vector<Attr const*> ctorArgs() const;
  // An entity's key attribute, or null for an entity identified by its name.
  Attr const* keyAttr() const;
  // A value type's stored fields, in declaration order (inherited included).
  std::vector<Attr const*> storedFields() const;
  // A value type's `hash` member (an alias or a computed attribute), or null.
  Attr const* hashAttr() const;
};

struct Schema;

// `import "dcbx/config/config.qoz";`: the path is relative to the source root, and the
// imported schema's generated header sits at the same path with ".h" for ".qoz".
struct Import {
  std::string path;
  SourceLoc loc;
  std::shared_ptr<Schema const> schema;  // parsed and checked, with its own imports

  std::string headerPath() const;
};

struct Schema {
  std::string nameSpace;
  std::vector<Import> imports;  // in the order written
  std::vector<Decl> decls;      // in declaration order
};

// A built-in attribute type.
struct Builtin {
  char const* name;     // as written in a schema
  char const* cppType;  // as stored and returned
  char const* argType;  // as a setter takes it
  char const* zero;     // the default when the schema gives none
  enum class Kind { boolean, integer, floating, string } kind;
  // The id of its value attribute in the framework's descriptor, for a built-in that a
  // value type may derive from; 0 for the others.
  int valueAttrId;
  // alignof(cppType) on the targets we build for; the generator orders stored members by it
  // (a wrong figure costs padding, never correctness).
  int align;
};

Builtin const* findBuiltin(std::string const& name);

}  // namespace qozc
