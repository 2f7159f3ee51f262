/*
 * Turns a namespace's constant tables into calls on the introspection reactor, and keeps a
 * load-time cache of attribute descriptors. registerNameSpace drives a Walker over the type rows;
 * for each attribute the walker either lets the reactor define it or has the owner's table make it
 * and then announces it. loadNameSpace fills each CachedAttrs and links it into the list at
 * cachedHead, which cachedAttr searches by type and then by name.
 */
#include "runtime/registration.h"

#include <cstring>
#include <vector>

#include "qoz/builtin.h"

namespace dcbstate::internal {
namespace {

using Qoz::AttributeId;
using Qoz::IntrospectionReactor;
using Qoz::Name;
using Qoz::Ptr;
using Qoz::QozAttr;
using Qoz::QozType;

// The flags an attribute is registered with: two attribute words and the introspection word.
struct AttrFlagSet {
  QozAttr::AttrFlags flags;
  QozAttr::QozAttrIntrospectionFlags introspection;
};

constexpr AttrFlagSet kEnumeratorFlags{{0x20001, 0x40200400}, 0x0};
constexpr AttrFlagSet kCtorArgFieldFlags{{0x22010f, 0x400}, 0x2};
constexpr AttrFlagSet kFieldFlags{{0x220107, 0x400}, 0x2};
// Against a constructor-argument field: not writable (0x2 and 0x4 of word 0 clear), read
// only (0x40000000 of word 1) -- the words of an entity's key constructor argument.
constexpr AttrFlagSet kReadOnlyCtorArgFieldFlags{{0x220109, 0x40000400}, 0x2};
// A constant's words without the constant bit 0x10 of word 1.
constexpr AttrFlagSet kDerivedFieldFlags{{0x220001, 0x40000400}, 0x0};
constexpr AttrFlagSet kConstantFlags{{0x220001, 0x40000410}, 0x0};
constexpr AttrFlagSet kScalarHashFlags{{0x220007, 0x400}, 0x0};
constexpr AttrFlagSet kCompositeHashFlags{{0x20001, 0x400}, 0x8};
constexpr AttrFlagSet kScalarFlags{{0x220143, 0x1000400}, 0x2};
constexpr AttrFlagSet kCtorArgScalarFlags{{0x22014b, 0x1000400}, 0x2};
constexpr AttrFlagSet kKeyCtorArgFlags{{0x220109, 0x40000400}, 0x2};
constexpr AttrFlagSet kValueCollectionFlags{{0x1a20143, 0x1000400}, 0x2};
// Registered through attrIs, which takes no introspection word.
constexpr AttrFlagSet kChildrenFlags{{0x9a20143, 0x11000400}, 0x0};
constexpr AttrFlagSet kChildFlags{{0x8220143, 0x11000400}, 0x0};
// Every entity type has these two: the first, the last only when a collection holds it.
constexpr AttrFlagSet kAttrLogInterfaceFlags{{0x22001, 0x400}, 0x8};
constexpr AttrFlagSet kFwkKeyFlags{{0x200001, 0x400}, 0x0};

// The attribute kinds an attribute registered through attrIs gets.
constexpr uint32_t kCollectionAttrKind = 0x22;
constexpr uint32_t kChildAttrKind = 0x2;
// The member option of an instantiating collection.
constexpr uint32_t kInstantiatingMemberOption = 0;

constexpr AttrFlagSet flagsOf(AttrRowKind kind) {
  switch (kind) {
    case AttrRowKind::enumerator:
      return kEnumeratorFlags;
    case AttrRowKind::ctorArgField:
      return kCtorArgFieldFlags;
    case AttrRowKind::field:
      return kFieldFlags;
    case AttrRowKind::readOnlyCtorArgField:
      return kReadOnlyCtorArgFieldFlags;
    case AttrRowKind::derivedField:
      return kDerivedFieldFlags;
    case AttrRowKind::constant:
      return kConstantFlags;
    case AttrRowKind::scalarHash:
      return kScalarHashFlags;
    case AttrRowKind::compositeHash:
      return kCompositeHashFlags;
    case AttrRowKind::scalar:
      return kScalarFlags;
    case AttrRowKind::ctorArgScalar:
      return kCtorArgScalarFlags;
    case AttrRowKind::keyCtorArg:
      return kKeyCtorArgFlags;
    case AttrRowKind::valueCollection:
    case AttrRowKind::memberKeyedValues:
      return kValueCollectionFlags;
    case AttrRowKind::children:
      return kChildrenFlags;
    case AttrRowKind::child:
      return kChildFlags;
  }
  // Each declared kind returns above, so these zero flags are reached only by a value outside the
  // enumeration.
  return {};
}

// Descriptors are kept for the process's life; the reactor takes them as counted pointers.
Ptr<QozType> owned(QozType const* type) { return Ptr<QozType>(const_cast<QozType*>(type)); }
// A null accessor becomes a null pointer, which is how a type without a base and an attribute
// without a key type are passed on.
Ptr<QozType const> counted(TypeAccessor accessor) {
  return accessor ? Ptr<QozType const>(accessor()) : Ptr<QozType const>();
}

class Walker {
 public:
  explicit Walker(IntrospectionReactor& reactor) : r_(reactor) {}

  // Registers types[at] and its nested types; returns the index of the next row.
  std::size_t type(std::span<TypeRow const> types, std::size_t at) {
    TypeRow const& row = types[at];
    QozType* t = const_cast<QozType*>(row.type());
    header(row, t);
    if (row.base) inherited(row.base(), t);
    std::size_t next = at + 1;
    // Each call consumes a row together with its own nested rows, so nestedTypes counts direct
    // children only. If row 0 declares 2 and row 1 declares 1, the first call takes rows 1 and 2
    // and returns 3, the second takes row 3, and next ends at 4.
    for (unsigned n = 0; n < row.nestedTypes; ++n) next = type(types, next);
    if (row.kind == TypeRowKind::entity) {
      define(t, Name("qozHasAttrLogInterface"), &Qoz::Builtin<bool>::_fwkType, nullptr,
             kAttrLogInterfaceFlags, Qoz::qozHasAttrLogInterfaceAttrId);
    }
    for (AttrRow const& a : row.attrs) attr(t, a);
    if (row.fwkKeyType) {
      define(t, Name("fwkKey"), row.fwkKeyType, nullptr, kFwkKeyFlags, Qoz::fwkKeyAttrId);
    }
    if (row.valueAttr) t->valAttrIs(t->attr(Name(row.valueAttr)).ptr());
    // Closes the scope opened by handleType in header(); the nested types have opened and closed
    // theirs by now.
    r_.handleScopeExit();
    return next;
  }

 private:
  void header(TypeRow const& row, QozType* t) {
    r_.handleType(owned(t), counted(row.base));
    t->sizeIs(row.size);
    switch (row.kind) {
      case TypeRowKind::enumeration:
        // An enumeration is marked as a value type too, so it carries both marks.
        t->isValueIs(true);
        t->isEnumTypeIs(true);
        break;
      case TypeRowKind::value:
        t->isValueIs(true);
        break;
      case TypeRowKind::entity:
        t->isEntityIs(true);
        break;
    }
    t->hasGenericIfSupportIs(true);
    // Names and types go into two queues in step, so the nth name belongs to the nth type.
    for (ArgRow const& arg : row.ctorArgs) {
      t->constructorArgNameQEnq(Name(arg.name));
      t->constructorArgTypeQEnq(Name(arg.type));
    }
  }

  // Copies every attribute of the base, in its table's order, into the type's table.
  void inherited(QozType const* base, QozType* t) {
    // Reads the base's queue as it stands now. Attributes the base gains later do not reach this
    // type through the loop, so the base must be filled before the types derived from it.
    std::vector<Ptr<QozAttr>> const& queue = base->attributeQ();
    for (std::size_t i = 0; i < queue.size(); ++i) {
      Ptr<QozAttr> copy = queue[i]->inheritedAttr(owned(t));
      t->attributeQEnq(copy);
      r_.handleAttr(copy);
      r_.handleAttrContextExit();
    }
  }

  // Hands the whole definition to the reactor in one call; unlike instantiating(), it does not
  // touch the owner's attribute queue itself.
  void define(QozType* owner, Name const& name, TypeAccessor type, TypeAccessor keyType,
              AttrFlagSet const& f, AttributeId id) {
    r_.defNoninstantiatingAttr(owned(owner), name, counted(type), counted(keyType), f.flags,
                               f.introspection, id);
  }

  void attr(QozType* owner, AttrRow const& a) {
    switch (a.kind) {
      // Has the same flags as valueCollection but needs this path, because its key is one of the
      // owner's named attributes and only instantiating() passes that name on.
      case AttrRowKind::memberKeyedValues:
      case AttrRowKind::children:
      case AttrRowKind::child:
        instantiating(owner, a);
        return;
      case AttrRowKind::valueCollection:
        define(owner, Name(a.name), a.type, a.keyType, flagsOf(a.kind), a.id);
        return;
      // These kinds have no key, so a key type set in the row is ignored.
      default:
        define(owner, Name(a.name), a.type, nullptr, flagsOf(a.kind), a.id);
        return;
    }
  }

  // An attribute the owner's table makes itself, then announces.
  void instantiating(QozType* owner, AttrRow const& a) {
    bool collection = a.kind != AttrRowKind::child;
    Name name(a.name);
    // Any entry of this name goes first, so that attrIs starts without one.
    owner->attrDel(name);
    Ptr<QozAttr> made;
    {
      Ptr<QozAttr> key = collection ? owner->attr(Name(a.keyAttrName)) : Ptr<QozAttr>();
      made = owner->attrIs(name, counted(a.type), key.ptr(), nullptr, flagsOf(a.kind).flags, a.id);
    }
    if (collection) made->keyTypeIs(a.keyType ? a.keyType() : nullptr);
    for (ArgRow const& arg : a.childArgs) {
      made->childArgNameQEnq(Name(arg.name));
      made->childArgTypeQEnq(Name(arg.type));
    }
    if (collection) made->keyAttrNameIs(Name(a.keyAttrName));
    // Value collections keyed by a member are collections too, but they skip this option.
    if (a.kind == AttrRowKind::children) made->memberOptionIs(kInstantiatingMemberOption);
    made->attrKindIs(collection ? kCollectionAttrKind : kChildAttrKind);
    // Queued only once fully set up, since inherited() copies from this queue and the reactor is
    // told next.
    owner->attributeQEnq(made);
    r_.handleAttr(made);
    r_.handleAttrContextExit();
  }

  IntrospectionReactor& r_;
};

// Every entity type's kept descriptors; written during load only.
CachedAttrs* cachedHead = nullptr;

}  // namespace

void registerNameSpace(NameSpaceRow const& nameSpace, unsigned char& registered) {
  if (registered) return;
  Ptr<IntrospectionReactor> reactor = IntrospectionReactor::global();
  if (!reactor || !reactor->active()) return;
  // Set before any accessor runs: an accessor can enter this routine again, and that inner call
  // must return at once instead of registering the namespace twice.
  registered = 1;
  for (PreTouchRow const& touch : nameSpace.preTouch) {
    touch.type();
    if (touch.pointerAccess) touch.pointerAccess();
  }
  reactor->handleNameSpace(Name(nameSpace.name));
  Walker walk(*reactor);
  // Advances by what type() consumed, not by one. With five rows where row 0 takes rows 1 to 3, at
  // goes 0, 4, 5.
  for (std::size_t at = 0; at < nameSpace.types.size();) at = walk.type(nameSpace.types, at);
  reactor->handleScopeExit();
}

void loadNameSpace(std::span<LoadRow const> rows, void (*registration)()) {
  for (LoadRow const& row : rows) {
    // With an active reactor, this accessor call can already run the whole registration, which is
    // what lets the lookups below find attributes.
    QozType::typeNodeIs(row.type(), Name(row.qualifiedName));
    CachedAttrs* kept = row.attrs;
    if (!kept) continue;
    for (std::size_t i = 0; i < kept->names.size(); ++i) {
      Ptr<QozAttr const> found = row.type()->attr(Name(kept->names[i]));
      kept->slots[i] = found.ptr();
    }
    // Running the same rows again refreshes the slots but must not link the node twice: relinking
    // the head would make it its own next, and cachedAttr would loop forever on a type not found.
    if (!kept->type) {
      kept->type = row.type();
      kept->next = cachedHead;
      cachedHead = kept;
    }
  }
  registration();
}

void typeNodesIs(std::span<LoadRow const> rows) {
  // Enters the names only; the kept slots and the list stay as they were.
  for (LoadRow const& row : rows) QozType::typeNodeIs(row.type(), Name(row.qualifiedName));
}

QozAttr const* cachedAttr(QozType const* type, char const* name) {
  for (CachedAttrs const* kept = cachedHead; kept; kept = kept->next) {
    if (kept->type != type) continue;
    for (std::size_t i = 0; i < kept->names.size(); ++i) {
      if (std::strcmp(kept->names[i], name) == 0) return kept->slots[i];
    }
    // A kept type answers from its slots alone, so a name not listed gives null even if the type's
    // table has it.
    return nullptr;
  }
  // The result carries no count, so it is valid only while the type's table keeps the attribute.
  return type ? type->attr(Name(name)).ptr() : nullptr;
}

}  // namespace dcbstate::internal
