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

// A literal as written: a number, a word (true, false, an enumerator) or a quoted string.
struct Literal {
  enum class Kind { number, word, string } kind = Kind::number;
  std::string text;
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
  children,  // a hashed, instantiating collection of child entities keyed by name
  values,    // a hashed collection of plain values
};

struct Attr {
  std::string name;
  AttrKind kind = AttrKind::scalar;
  bool ctorArg = false;  // a constructor argument (entities) -- also set by a collection's Is
  TypeRef type;          // the attribute's type; the member type of a collection
  TypeRef keyType;       // collections only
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
  SourceLoc loc;
  std::string sourceLine;
  // For an entity held by an instantiating collection: that collection and its owner.
  Decl const* parent = nullptr;
  Attr const* parentAttr = nullptr;

  bool hasOption(std::string const& key) const { return options.count(key) != 0; }
  std::vector<Attr const*> ctorArgs() const;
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
};

Builtin const* findBuiltin(std::string const& name);

}  // namespace qozc
