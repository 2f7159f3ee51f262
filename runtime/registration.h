// Schema registration: telling the introspection reactor about a namespace's types.
//
// Each namespace has one registration routine, generated from all of its schemas. The
// routine is a guard byte, a set of constant tables and one call of registerNameSpace,
// which walks the tables:
//
//   - nothing, once the guard is set;
//   - nothing, with the guard left clear, while the process's reactor is inactive (the
//     descriptors made meanwhile stay bare, and a later call registers them too);
//   - otherwise: set the guard, touch every accessor of the namespace (so each descriptor
//     exists before any is announced), announce the namespace, then each type in table
//     order -- header, inherited attributes, nested types, own attributes, scope exit --
//     and close the namespace.
//
// Exceptions propagate unchanged: the guard stays set, open scopes stay open.
#pragma once

#include <cstdint>
#include <span>

#include "qoz/introspection.h"

namespace dcbstate::internal {

// A descriptor accessor: a type's _fwkType(), or _fwkType_<Enum>() of an enumeration.
using TypeAccessor = Qoz::QozType const* (*)();

// One constructor argument (of a type, or of the member of a child collection).
struct ArgRow {
  char const* name;
  char const* type;  // as the schema's C++ spells it: "Qoz::Name", "U32", "Pfc::PortTimerConfig"
};

// What an attribute is; the walker derives the flags and the calls from it.
enum class AttrRowKind : uint8_t {
  enumerator,            // an enumerator; the id is its value, the type its enumeration
  ctorArgField,          // a stored field of a value type that has a field constructor
  field,                 // a stored field of a value type without one
  readOnlyCtorArgField,  // a constructor-argument field of a type read only through reflection
  derivedField,          // a field of a value type that reads a field of its value-type field
  constant,              // a constant of a value type or an entity
  scalarHash,            // the hash of a value type identified by one scalar field
  compositeHash,         // the hash of a value type identified by several fields
  scalar,                // an entity's builtin, enumeration, value-type or counter attribute
  ctorArgScalar,         // the same, and a constructor argument
  keyCtorArg,            // the key of a collection member, a constructor argument
  valueCollection,       // a collection of values with a key type of its own
  memberKeyedValues,     // a collection of values keyed by one of their fields
  children,              // an instantiating collection of child entities
  child,                 // a single child entity
};

struct AttrRow {
  AttrRowKind kind;
  Qoz::AttributeId id;
  char const* name;
  TypeAccessor type;                       // the attribute's type; a collection's member type
  TypeAccessor keyType = nullptr;          // collections
  char const* keyAttrName = nullptr;       // collections registered through attrIs
  std::span<ArgRow const> childArgs = {};  // child entities: the member's constructor arguments
};

enum class TypeRowKind : uint8_t { enumeration, value, entity };

struct TypeRow {
  TypeRowKind kind;
  TypeAccessor type;
  unsigned size;                // sizeof the class (or the enumeration)
  TypeAccessor base = nullptr;  // announced with the type; its attributes are inherited
  std::span<ArgRow const> ctorArgs = {};
  std::span<AttrRow const> attrs = {};  // ascending id
  char const* valueAttr = nullptr;      // looked up after the attributes, made the value attribute
  TypeAccessor fwkKeyType = nullptr;    // members of an instantiating collection: its key type
  unsigned nestedTypes = 0;             // the rows right after this one are its nested types
};

struct NameSpaceRow {
  char const* name;
  std::span<TypeAccessor const> preTouch;  // every accessor the routine touches, in order
  std::span<TypeRow const> types;          // registration order
};

// The registration routine of one namespace; `registered` is its guard byte.
void registerNameSpace(NameSpaceRow const& nameSpace, unsigned char& registered);

}  // namespace dcbstate::internal
