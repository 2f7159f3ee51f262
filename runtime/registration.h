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
//
// The library registers its namespaces while it is loaded: one initialiser per namespace
// (loadNameSpace) enters every type in the type tree by qualified name, keeps the
// attribute descriptors of each entity type (cachedAttr), and calls the routine a last
// time. The first accessor it calls runs the routine, so a process whose reactor is
// active at load has every type registered before main.
#pragma once

#include <cstdint>
#include <span>

#include "qoz/introspection.h"

namespace dcbstate::internal {

// A descriptor accessor: a type's _fwkType(), or _fwkType_<Enum>() of an enumeration.
using TypeAccessor = Qoz::QozType const* (*)();

// One accessor the routine touches before it announces anything, and for an entity type
// the hint that keeps its counted pointer's accessors (Qoz::forcePointerAccessH).
struct PreTouchRow {
  TypeAccessor type;
  void (*pointerAccess)() = nullptr;
};

// Hints the framework to keep Qoz::Ptr<E>'s operator* and operator->, in that order.
template <class E>
void forcePointerAccess() {
  static constexpr E& (Qoz::Ptr<E>::*star)() const noexcept = &Qoz::Ptr<E>::operator*;
  static constexpr E* (Qoz::Ptr<E>::*arrow)() const noexcept = &Qoz::Ptr<E>::operator->;
  Qoz::forcePointerAccessH(&star);
  Qoz::forcePointerAccessH(&arrow);
}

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
  std::span<PreTouchRow const> preTouch;  // every accessor the routine touches, in order
  std::span<TypeRow const> types;         // registration order
};

// The registration routine of one namespace; `registered` is its guard byte.
void registerNameSpace(NameSpaceRow const& nameSpace, unsigned char& registered);

// The attribute descriptors of one entity type, looked up by name once, at load, and kept
// without a count of their own (the type's table keeps them for the process's life); a
// slot stays null when its type's table held no such attribute then.
struct CachedAttrs {
  std::span<char const* const> names;
  Qoz::QozAttr const** slots;          // one per name
  Qoz::QozType const* type = nullptr;  // written at load
  CachedAttrs* next = nullptr;         // every entity type of the library
};

// One type as the load-time initialiser enters it; an entity type keeps its attributes.
struct LoadRow {
  char const* qualifiedName;
  TypeAccessor type;
  CachedAttrs* attrs = nullptr;
};

// A namespace's load-time initialiser: each row's type in the type tree (an entity's
// attribute descriptors kept right after it), then the registration routine once more.
// Raises whatever they raise; nothing is caught, so an exception aborts the load.
void loadNameSpace(std::span<LoadRow const> rows, void (*registration)());
// The same entries in the type tree again, for a process that enters them itself.
void typeNodesIs(std::span<LoadRow const> rows);

// The attribute descriptor of `type` named `name` that was kept at load: null when the
// type was not registered then. A type the library did not load (a test's schema) has
// none kept, and its table is asked now.
Qoz::QozAttr const* cachedAttr(Qoz::QozType const* type, char const* name);

}  // namespace dcbstate::internal
