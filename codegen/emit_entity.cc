// Entities: storage, accessors and mutators, collections, the reactor classes, the
// destructor and the attribute names.
#include <algorithm>
#include <cctype>
#include <vector>

#include "codegen/emit.h"
#include "codegen/emit_entity_reflection.h"
#include "codegen/emit_state_adapter.h"

namespace qozc {
namespace {

// Kinds that keep many members under a key. They share map storage, a callback that takes the key,
// and the pending fields in NotifieeConst. A single child is not among them, so callers that mean
// it too test for it separately.
bool isCollection(Attr const& a) {
  return a.kind == AttrKind::children || a.kind == AttrKind::values || a.kind == AttrKind::records;
}

// Value and record collections: members in counted cells holding a key and a value.
bool isCellCollection(Attr const& a) {
  return a.kind == AttrKind::values || a.kind == AttrKind::records;
}

// Kinds held as one plain member of the attribute's own type, set from its default or by the
// constructor. Collections and single children hold storage too, but under other member types, so
// storageOf adds them itself.
bool stored(Attr const& a) {
  return a.kind == AttrKind::scalar || a.kind == AttrKind::enumeration ||
         a.kind == AttrKind::counter || a.kind == AttrKind::value || a.kind == AttrKind::key;
}

// An entity's constructor parameters and the arguments that pass them on: its name, or
// its key, then its constructor attributes.
std::string ctorParams(Decl const& d) {
  Attr const* key = d.keyAttr();
  std::string s = key ? argType(key->type) + " " + key->name : "Qoz::Name name";
  for (Attr const* c : d.ctorArgs()) s += ", " + argType(c->type) + " " + c->name;
  return s;
}

// Must visit the same attributes in the same order as ctorParams, because the generated code
// passes this list to a constructor declared with that one. For an unkeyed entity with the
// constructor attribute mtu it gives "name, mtu"; with a key attribute id it gives "id, mtu".
std::string ctorArgNames(Decl const& d) {
  Attr const* key = d.keyAttr();
  std::string args = key ? key->name : "name";
  for (Attr const* c : d.ctorArgs()) args += ", " + c->name;
  return args;
}

}  // namespace

// Declared in emit.h for the other emitters as well, so the unnamed namespace is closed before it
// and reopened after; inside, it would be a different function with internal linkage. A collection
// named route gives "route", or "qozRouteRead" under noAccessor.
std::string valuesReader(Attr const& a) {
  return a.hasOption("noAccessor") ? "qoz" + upperFirst(a.name) + "Read" : a.name;
}

namespace {

// Builds the substitutions for one attribute's templates. Some entries exist only for certain
// kinds: key and keyArg for collections, keyVar, params, args and update for children, Cell, read,
// keyOf, setParams and setArgs for cell collections. A template may use only what its kind sets,
// so a new placeholder needs its entry here.
Vars attrVars(Decl const& d, Attr const& a) {
  Vars v{{"entity", d.name},           {"name", a.name},          {"Name", upperFirst(a.name)},
         {"id", std::to_string(a.id)}, {"type", cppType(a.type)}, {"arg", argType(a.type)},
         {"value", defaultOf(a)}};
  if (isCollection(a)) {
    v["key"] = cppType(a.keyType);
    v["keyArg"] = keyArgOf(a);
  }
  if (a.kind == AttrKind::children) {
    // A children attribute must already be resolved to its entity's declaration here, since the
    // member's key and constructor attributes shape the parent's methods.
    Decl const& member = *a.type.decl;
    std::string updates;
    // When the child already exists, its constructor attributes are brought up to date through
    // their setters. A constructor attribute mtu adds " child.mtuIs(mtu);", which relies on that
    // attribute having a setter and on the parent's parameter bearing the same name.
    for (Attr const* c : member.ctorArgs()) updates += " child." + c->name + "Is(" + c->name + ");";
    Attr const* key = member.keyAttr();

    // The parent's parameter takes the name of the child's key attribute, so that params, args and
    // the lookup in the map all refer to one variable; an unkeyed child uses "name" for all three.
    v["keyVar"] = key ? key->name : "name";
    v["params"] = ctorParams(member);
    v["args"] = ctorArgNames(member);
    v["mapClass"] = a.hasOption("ordered") ? "Qoz::RbTreeMap" : "Qoz::HashMap";
    // With the constructor attribute mtu on the child Port this yields "[&](Port& child) {
    // child.mtuIs(mtu); }". With none, the lambda leaves its parameter unnamed and captures
    // nothing.
    v["update"] = updates.empty() ? "[](" + member.name + "&) {}"
                                  : "[&](" + member.name + "& child) {" + updates + " }";
    v["Map"] = upperFirst(a.name) + "Map";
  }
  if (isCellCollection(a)) {
    bool ordered = a.hasOption("ordered");
    v["mapClass"] = ordered ? "Qoz::RbTreeMap" : "Qoz::HashMap";
    // An ordered collection's cell needs tree links, supplied as one more template argument of
    // ValueCell. The text brings its own leading comma so that the template reads correctly when
    // it is empty.
    v["link"] = ordered ? ", Qoz::RbTreeMapLink<Qoz" + upperFirst(a.name) + ">" : "";
    v["Cell"] = "Qoz" + upperFirst(a.name);
    v["Map"] = upperFirst(a.name) + "Map";
    v["read"] = valuesReader(a);
    // A record carries its own key, so the setter takes only the entry and reads the key from it:
    // keyField id gives "entry.id()". A value collection has no such source and takes the key as a
    // separate parameter. setParams and setArgs follow the same split.
    v["keyOf"] = a.kind == AttrKind::records ? "entry." + a.keyField + "()" : "key";
    v["setParams"] = a.kind == AttrKind::records
                         ? argType(a.type) + " entry"
                         : keyArgOf(a) + " key, " + argType(a.type) + " value";
    v["setArgs"] = a.kind == AttrKind::records ? "entry" : "value";
  }
  return v;
}

// Lowers only the first letter, so PortSet gives "portSetFactory". The cast to unsigned char is
// required because tolower is undefined for a negative char other than EOF.
std::string factoryName(Decl const& d) {
  std::string name = d.name;
  name[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[0])));
  return name.append("Factory");
}

void emitClassMembers(Printer& p, Decl const& d, Attr const& a) {
  Vars v = attrVars(d, a);
  p.emit(echo(a.sourceLine));
  switch (a.kind) {
    case AttrKind::alias:  // value types only
    // These kinds get only their schema line here, yet emitCallbacks still gives them a callback
    // and emitEntitySource lists their names.
    case AttrKind::computed:
    case AttrKind::inherited:
    case AttrKind::derived:
      break;
    case AttrKind::constant:
      p.emit(v, "  static constexpr $type$ $name$() { return $value$; }\n");
      break;
    case AttrKind::key:
      p.emit(v, R"(
  // Fixed at construction: the entity's identity in its parent's collection.
  using QozKey = $type$;
  $type$ const& $name$() const { qozReadCountInc_(); return $name$_; }
)");
      break;
    case AttrKind::scalar:
    case AttrKind::enumeration:
    case AttrKind::value:
      // Only the setter's declaration goes into the class. Its body names a member of
      // NotifieeConst, which is still incomplete at this point, so emitInlineDefinitions writes it
      // after that class.
      p.emit(v, R"(
  $type$ $name$() const { qozReadCountInc_(); return $name$_; }
  void $name$Is($arg$ v);
)");
      break;
    case AttrKind::counter:
      p.emit(v, R"(
  $type$ $name$() const { qozReadCountInc_(); return $name$_; }
  void $name$Is($arg$ v);
  // Adds delta (modulo 2^32) and returns the new value; counts a read, not a write.
  $type$ $name$Inc($type$ delta);
)");
      break;
    case AttrKind::children:
      // The lookup by key counts a read; the iterators, the member count and the version go
      // straight to the map and count none. The mutators are defined in the generated source by
      // emitSourceDefinitions.
      p.emit(v, R"(
  using $Map$ = $mapClass$<$type$, $key$, $type$>;
  // The child of that key, made (and announced) when absent; always counts a write.
  Qoz::ValidPtr<$type$> $name$Is($params$);
  Qoz::Ptr<$type$> new$Name$($params$);
  Qoz::Ptr<$type$> $name$($keyArg$ $keyVar$) const { qozReadCountInc_(); return $name$_.find($keyVar$); }
  Qoz::Ptr<$type$> $name$Del($keyArg$ $keyVar$);
  // Removes the iterator's child and leaves the iterator at the next one.
  Qoz::Ptr<$type$> $name$Del($Map$::Iterator& at);
  void $name$DelAll();
  void $name$Notify($keyArg$ $keyVar$);
  $Map$::Iterator $name$Iter() { return $name$_.begin(); }
  $Map$::IteratorConst $name$IterConst() const { return $name$_.begin(); }
  uint32_t $name$Members() const { return $name$_.members(); }
  uint32_t $name$Version() const { return $name$_.version(); }
)");
      break;
    case AttrKind::child:
      p.emit(v, R"(
  // The child of that name: made (and announced) when there is none or it has another
  // name; the same name only counts a write.
  Qoz::ValidPtr<$type$> $name$Is(Qoz::Name name);
  // A child for the slot, attached to this entity but not stored: $name$Is stores it.
  Qoz::Ptr<$type$> new$Name$(Qoz::Name name);
  Qoz::Ptr<$type$> $name$() const { qozReadCountInc_(); return $name$_; }
  // Detaches and announces the child; null when there is none.
  Qoz::Ptr<$type$> $name$Del();
)");
      break;
    case AttrKind::records:
    case AttrKind::values:
      // The cell is a class of its own, passed to its base as a template argument, so the map has
      // a distinct node type per collection. The inherited constructors are all it needs.
      p.emit(v, R"(
  class $Cell$ : public dcbstate::internal::ValueCell<$Cell$, $key$, $type$$link$> {
   public:
    using ValueCell::ValueCell;
  };
  using $Map$ = $mapClass$<$Cell$, $key$, $type$>;
)");
      if (a.kind == AttrKind::records) {
        p.emit(v, R"(
  // The record of entry's key: overwritten in place, or inserted.
  void $name$Is($arg$ entry);
  // A member holding `entry`, in place of one of the same key; counts and tells nothing.
  Qoz::Ptr<$Cell$> new$Name$($arg$ entry);
)");
      } else {
        p.emit(v, R"(
  void $name$Is($keyArg$ key, $arg$ value);
  Qoz::Ptr<$Cell$> new$Name$($keyArg$ key, $arg$ value);
)");
      }
      if (a.hasOption("noAccessor")) {
        // The reader is still generated, under the name valuesReader gives, because reflection has
        // to reach the value by some member function. Its definition uses the same name through
        // $read$.
        p.emit(v, R"(
  // The member's value, the default when absent, as reflection reads it (counting a read):
  // $entity$ offers no read accessor of its own.
  $type$ $read$($keyArg$ key) const;
)");
      } else {
        p.emit(v, R"(
  // The member's value, the default when absent.
  $type$ $name$($keyArg$ key) const;
)");
      }
      p.emit(v, R"(
  $type$ $name$Del($keyArg$ key);
  // Removes the iterator's member and leaves the iterator at the next one.
  $type$ $name$Del($Map$::Iterator& at);
  void $name$DelAll();
  void $name$Notify($keyArg$ key);
  $Map$::Iterator $name$Iter() { return $name$_.begin(); }
  $Map$::IteratorConst $name$IterConst() const { return $name$_.begin(); }
  uint32_t $name$Members() const { return $name$_.members(); }
  uint32_t $name$Version() const { return $name$_.version(); }
)");
      break;
  }
}

// The attributes that the entity holds storage for, in the order it declares them.
std::vector<Attr const*> storageOf(Decl const& d) {
  std::vector<Attr const*> held;
  for (Attr const& a : d.attrs) {
    if (stored(a) || isCollection(a) || a.kind == AttrKind::child) held.push_back(&a);
  }
  // Both the member declarations and the constructor's initializer list come from this order. C++
  // initializes members in declaration order whatever the list says, so taking both from one place
  // keeps the text and the real order alike. The pointers refer into d.attrs, so the declaration
  // must outlive the result.
  return storageOrder(held);
}

void emitStorage(Printer& p, Decl const& d, Attr const& a) {
  Vars v = attrVars(d, a);
  v["attrs"] = storageAttributes(a);
  if (stored(a)) {
    // Key and constructor attributes get no default, since the constructor always initializes
    // them. The test must match the one that builds the initializer list in emitEntitySource: a
    // member left out of both would start without its schema default.
    p.emit(v, a.ctorArg || a.kind == AttrKind::key ? "  $attrs$$type$ $name$_;\n"
                                                   : "  $attrs$$type$ $name$_ = $value$;\n");
  } else if (isCollection(a) && a.hasOption("ordered")) {
    p.emit(v, "  $Map$ $name$_;\n");
  } else if (isCollection(a)) {
    p.emit(v, "  $Map$ $name$_{4};\n");
  } else if (a.kind == AttrKind::child) {
    p.emit(v, "  Qoz::Ptr<$type$> $name$_;\n");
  }
}

void emitCallbacks(Printer& p, Decl const& d, Attr const& a) {
  // Constants and keys cannot change after construction, so there is nothing to notify.
  // emitTrampoline must skip the same kinds, because each trampoline calls the callback declared
  // here.
  if (a.kind == AttrKind::constant || a.kind == AttrKind::key) return;
  Vars v = attrVars(d, a);
  p.emit(echo(a.sourceLine));
  if (isCollection(a)) {
    p.emit(v, R"(
  virtual void on$Name$($keyArg$) {}
  virtual void on$Name$qozImmediate() {}
  virtual void on$Name$() {}
)");
  } else {
    p.emit(v, "  virtual void on$Name$() {}\n");
  }
}

// Writes the static function that turns a notification pass's untyped call into the attribute's
// virtual callback. Every trampoline has the same signature, so the runtime can take any of them
// as a plain function pointer. The casts are unchecked: the reactor must be of this entity's
// NotifieeConst, and for a collection the pointer must address an object of exactly the key type.
void emitTrampoline(Printer& p, Decl const& d, Attr const& a) {
  if (a.kind == AttrKind::constant || a.kind == AttrKind::key) return;
  Vars v = attrVars(d, a);
  if (isCollection(a)) {
    p.emit(v, R"(
  static void qozOn$Name$_(Qoz::Entity::NotifieeConst& r, void const* key) {
    static_cast<NotifieeConst&>(r).on$Name$(*static_cast<$key$ const*>(key));
  }
)");
  } else {
    p.emit(v, R"(
  static void qozOn$Name$_(Qoz::Entity::NotifieeConst& r, void const*) {
    static_cast<NotifieeConst&>(r).on$Name$();
  }
)");
  }
}

// Writes setter bodies for the header, after the reactor classes, because the trampoline is passed
// as a template argument and must be declared by then. Other kinds are left to
// emitSourceDefinitions or need no body.
void emitInlineDefinitions(Printer& p, Decl const& d, Attr const& a) {
  Vars v = attrVars(d, a);
  switch (a.kind) {
    case AttrKind::scalar:
    case AttrKind::enumeration:
    case AttrKind::value:
    case AttrKind::counter:
      p.blankLine();
      p.emit(echo(a.sourceLine, ""));
      p.emit(v, R"(
inline void $entity$::$name$Is($arg$ v) {
  dcbstate::internal::setAttr<&NotifieeConst::qozOn$Name$_>(*this, $name$_, v, $id$);
}
)");
      if (a.kind == AttrKind::counter) {
        // The old value is fetched through the accessor rather than the field, and that call is
        // what counts the read.
        p.emit(v, R"(

inline $type$ $entity$::$name$Inc($type$ delta) {
  return dcbstate::internal::incCounter<&NotifieeConst::qozOn$Name$_>(*this, $name$(), $name$_,
                                                                      delta, $id$);
}
)");
      }
      break;
    default:
      break;
  }
}

// Writes the out-of-line bodies for collections and single children. Each one forwards to a
// runtime helper with the entity, the storage, the attribute id and the trampoline, so the
// generated code holds only what depends on the schema.
void emitSourceDefinitions(Printer& p, Decl const& d, Attr const& a) {
  Vars v = attrVars(d, a);
  if (a.kind == AttrKind::children) {
    p.emit(echo(a.sourceLine, ""));
    // The runtime decides between the two lambdas: one updates a present child, the other makes a
    // missing one through the generated new method. Both may capture the setter's parameters by
    // reference, which ties their use to the duration of this call.
    p.emit(v, R"(
Qoz::ValidPtr<$type$> $entity$::$name$Is($params$) {
  return dcbstate::internal::childIs(
      *this, $name$_, $keyVar$, $id$, &NotifieeConst::qozOn$Name$_,
      $update$, [&] { return new$Name$($args$); });
}
)");
    p.blankLine();
    // A present name is refused; a child keyed by its key attribute takes the place of the
    // present one (runtime/collections.h).
    if (a.type.decl->keyAttr()) {
      // The child is constructed before newChild runs, which suits a keyed child, since it is
      // taken in any case.
      p.emit(v, R"(
Qoz::Ptr<$type$> $entity$::new$Name$($params$) {
  return dcbstate::internal::newChild(*this, $name$_, $id$, new $type$($args$));
}
)");
    } else {
      // Construction is wrapped in a lambda so that the runtime can check the name first and make
      // no child when it refuses. The key variable can be written as name because a child without
      // a key attribute always uses that parameter. The attribute's name is passed along as text.
      p.emit(v, R"(
Qoz::Ptr<$type$> $entity$::new$Name$($params$) {
  return dcbstate::internal::newNamedChild(*this, $name$_, $id$, "$name$", name,
                                           [&] { return new $type$($args$); });
}
)");
    }
    p.blankLine();
    // Notify passes the address of its own parameter, which the trampoline casts back to the key
    // type. The type keyArgOf gives must therefore be the key type itself or a reference to it,
    // never a different type that merely converts.
    p.emit(v, R"(
Qoz::Ptr<$type$> $entity$::$name$Del($keyArg$ $keyVar$) {
  return dcbstate::internal::childDel(*this, $name$_, $name$_.find($keyVar$), $keyVar$, $id$,
                                      &NotifieeConst::qozOn$Name$_);
}

Qoz::Ptr<$type$> $entity$::$name$Del($Map$::Iterator& at) {
  return dcbstate::internal::childDelAt(*this, $name$_, at, $id$, &NotifieeConst::qozOn$Name$_);
}

void $entity$::$name$DelAll() {
  dcbstate::internal::childDelAll(*this, $name$_, $id$, &NotifieeConst::qozOn$Name$_);
}

void $entity$::$name$Notify($keyArg$ $keyVar$) {
  dcbstate::internal::notifyPass(*this, $id$, &NotifieeConst::qozOn$Name$_, &$keyVar$);
}
)");
  } else if (a.kind == AttrKind::child) {
    p.emit(echo(a.sourceLine, ""));
    // The slot's child is constructed from a name alone, so its entity can have neither a key nor
    // constructor attributes. The new method hands the runtime no slot, which is why a child made
    // that way stays unstored; the setter's lambda copies the name because the call still uses it.
    p.emit(v, R"(
Qoz::ValidPtr<$type$> $entity$::$name$Is(Qoz::Name name) {
  return dcbstate::internal::singleChildIs(*this, $name$_, name, $id$,
                                           &NotifieeConst::qozOn$Name$_,
                                           [&] { return new$Name$(name); });
}

Qoz::Ptr<$type$> $entity$::new$Name$(Qoz::Name name) {
  return dcbstate::internal::newSingleChild(*this, $id$, new $type$(std::move(name)));
}

Qoz::Ptr<$type$> $entity$::$name$Del() {
  return dcbstate::internal::singleChildDel(*this, $name$_, $id$, &NotifieeConst::qozOn$Name$_);
}
)");
  } else if (isCellCollection(a)) {
    p.emit(echo(a.sourceLine, ""));
    // newCell receives neither the entity nor the attribute id, so it has no means to count a
    // write or notify. The reader counts its read before the lookup, so a miss counts as well, and
    // returns a value-initialized result when no cell is found.
    p.emit(v, R"(
void $entity$::$name$Is($setParams$) {
  dcbstate::internal::valueIs(*this, $name$_, $keyOf$, $setArgs$, $id$, &NotifieeConst::qozOn$Name$_);
}

Qoz::Ptr<$entity$::$Cell$> $entity$::new$Name$($setParams$) {
  return dcbstate::internal::newCell($name$_, $keyOf$, $setArgs$);
}

$type$ $entity$::$read$($keyArg$ key) const {
  qozReadCountInc_();
  $Cell$ const* cell = $name$_.find(key);
  if (!cell) return {};
  return cell->value();
}

$type$ $entity$::$name$Del($keyArg$ key) {
  return dcbstate::internal::valueDel(*this, $name$_, $name$_.find(key), $id$,
                                      &NotifieeConst::qozOn$Name$_);
}

$type$ $entity$::$name$Del($Map$::Iterator& at) {
  return dcbstate::internal::valueDelAt(*this, $name$_, at, $id$, &NotifieeConst::qozOn$Name$_);
}

void $entity$::$name$DelAll() {
  dcbstate::internal::valueDelAll(*this, $name$_, $id$, &NotifieeConst::qozOn$Name$_);
}

void $entity$::$name$Notify($keyArg$ key) {
  dcbstate::internal::notifyPass(*this, $id$, &NotifieeConst::qozOn$Name$_, &key);
}
)");
  }
}

}  // namespace

// Writes the header text in an order the generated code depends on: the entity class with its
// storage, its type class, the optional factory, the reactor classes, then the inline setters,
// reflection and state adapter parts. The nested classes are declared first inside the entity and
// defined later, once the entity is complete.
void emitEntityHeader(Printer& p, Decl const& d) {
  Vars v{{"name", d.name}, {"params", ctorParams(d)}};
  p.emit(v, R"(
class $name$ : public Qoz::Entity {
 public:
  class NotifieeConst;
  class Notifiee;
  class GenericIf_;

  explicit $name$($params$);
  ~$name$() override;

)");
  for (Attr const& a : d.attrs) emitClassMembers(p, d, a);
  p.emit(v, R"(

  Qoz::String8 attributeString(Qoz::AttributeId id) const override;
  // Tells every reactor that the last reference is going.
  void zeroReferencesIs(bool) override;
  bool qozHasAttrLogInterface() const override { return true; }

  class _Type;
  static Qoz::QozType const* _fwkType();
  Qoz::QozType const* fwkType() const override { return _fwkType(); }
  static constexpr char const* qozShortName = "$name$";
  // Makes an entity from the constructor arguments of a creation record.
  static Qoz::Ptr<$name$> qozNewFromInput(Qoz::NboAttrLog::In* in);
)");
  emitStateAdapterEntityMembers(p, d);
  if (d.parent) {
    Attr const* key = d.keyAttr();
    // parentAttr must be set whenever parent is. The map key is read from the key field rather
    // than its accessor, so map lookups do not add to the entity's read count.
    Vars pv{{"name", d.name},
            {"parent", d.parent->name},
            {"attr", d.parentAttr->name},
            {"key", key ? cppType(key->type) : "Qoz::Name"},
            {"keyField", key ? key->name + "_" : "name()"}};
    // The entity is itself the node of its parent's map, so it carries the link, and the kind of
    // link must match the map class that attrVars picks from the same option: tree links for the
    // ordered map, a chain pointer for the hash map.
    if (d.parentAttr->hasOption("ordered")) {
      p.emit(pv, R"(

  // The key and tree links through which $parent$::$attr$ holds this entity: it is its
  // own node of the parent's tree.
  $key$ const& qozMapKey() const noexcept { return $keyField$; }
  Qoz::RbTreeLinks qozTreeLinks_;
)");
    } else {
      p.emit(pv, R"(

  // The key and chain link through which $parent$::$attr$ holds this entity.
  $key$ const& qozMapKey() const noexcept { return $keyField$; }
  Qoz::Ptr<$name$> qozChainNext_;
)");
    }
  }
  p.blankLine();
  p.emit(" private:\n");
  for (Attr const* a : storageOf(d)) emitStorage(p, d, *a);
  p.emit("};\n\n");
  p.emit(v, "class $name$::_Type : public dcbstate::internal::EntityType<$name$> {\n");
  if (d.hasOption("newEntity")) {
    // The using declaration keeps the base's newEntity overloads visible, which the override would
    // otherwise hide.
    p.emit(v, R"(
 public:
  using EntityType::newEntity;
  // A new $name$ of that name; the directory is not consulted.
  Qoz::Ptr<Qoz::Entity> newEntity(Qoz::Name const& name, Qoz::Dir*) const override;
)");
  }
  emitStateAdapterTypeMembers(p, d);
  p.emit("};\n\n");
  if (d.hasOption("factory")) {
    p.emit({{"name", d.name}, {"factory", factoryName(d)}, {"params", ctorParams(d)}},
           "Qoz::Ptr<$name$> $factory$($params$);\n\n");
  }

  // The reactor interface: one callback per attribute in declaration order.
  p.emit(v, R"(
class $name$::NotifieeConst : public Qoz::Entity::NotifieeConst {
 public:
  Qoz::Ptr<$name$ const> notifier() const { return static_cast<$name$ const*>(qozNotifier()); }
  // Attaches to a $name$; anything else detaches.
  void notifierIs(Qoz::Ptr<Qoz::PtrInterface const> const& n) override {
    Qoz::Entity::NotifieeConst::notifierIs(Qoz::ptr_cast<$name$ const>(n));
  }

)");
  for (Attr const& a : d.attrs) emitCallbacks(p, d, a);
  bool anyCollection = false;
  for (Attr const& a : d.attrs) {
    if (!isCollection(a)) continue;
    // The heading comment is printed once, before the first collection, and not at all for an
    // entity without any.
    if (!anyCollection) {
      p.blankLine();
      p.emit("  // Deferred collection notifications: the last key and how many are pending.\n");
    }
    anyCollection = true;
    p.emit(attrVars(d, a), "  $key$ qoz$Name$LastKey_{};\n  uint8_t qoz$Name$Pending_ = 0;\n");
  }
  p.blankLine();
  p.emit("  // What the notification passes call.\n");
  for (Attr const& a : d.attrs) emitTrampoline(p, d, a);
  p.emit(v, R"(
};

class $name$::Notifiee : public $name$::NotifieeConst {
 public:
  Qoz::Ptr<$name$> notifier() const { return static_cast<$name$*>(qozNotifier()); }
};
)");
  for (Attr const& a : d.attrs) emitInlineDefinitions(p, d, a);
  emitEntityReflectionHeader(p, d);
  emitStateAdapterHeader(p, d);
}

// Writes the constructor, destructor and the remaining out-of-line members. The strings that vary
// in length, such as initializers, names and wire reads, are assembled first and then substituted
// into one template.
void emitEntitySource(Printer& p, Decl const& d, Schema const& s) {
  Attr const* key = d.keyAttr();
  // An entity with a key has the empty name.
  std::string inits = key ? "Qoz::Entity(Qoz::Name())" : "Qoz::Entity(std::move(name))";
  for (Attr const* a : storageOf(d)) {
    // The key is recognized by address, so keyAttr must return a pointer to the element of d.attrs
    // itself, not to a copy.
    if (a == key || a->ctorArg) inits += ", " + a->name + "_(" + a->name + ")";
  }
  std::string names;
  // Every attribute is listed, constants included, because the table carries only these names and
  // the first id. Ids must therefore run on without gaps in declaration order: if the first is
  // 300, the third name stands for 302.
  for (Attr const& a : d.attrs) names += "    \"" + a.name + "\",\n";
  std::string reads = key ? "  auto " + key->name + " = dcbstate::internal::readWire<" +
                                cppType(key->type) + ">(in);\n"
                          : "  Qoz::Name name(in->nextString());\n";
  // Each value is read in a statement of its own, since C++ leaves the evaluation order of
  // function arguments unspecified and reading inside the constructor call could take them off the
  // wire in the wrong order. The locals carry the parameter names, so ctorArgNames can pass them
  // on. A creation record must hold the key or name first, then the constructor attributes in this
  // order.
  for (Attr const* c : d.ctorArgs()) {
    reads +=
        "  auto " + c->name + " = dcbstate::internal::readWire<" + cppType(c->type) + ">(in);\n";
  }
  Vars v{{"name", d.name},
         {"params", ctorParams(d)},
         {"inits", inits},
         {"names", names},
         {"first", std::to_string(d.attrs.empty() ? 258 : d.attrs.front().id)},
         {"init", registrationRoutine(s)},
         {"reads", reads},
         {"args", ctorArgNames(d)}};
  p.emit(v, R"(
namespace {
constexpr char const* k$name$AttrNameList[] = {
$names$};
constexpr dcbstate::internal::AttrNames k$name$AttrNames{$first$, k$name$AttrNameList};
}  // namespace

$name$::$name$($params$) : $inits$ {}

)");
  // Children and single children go first, announced while the reactors still listen;
  // then the reactor list;
  // then value collections, silently; the maps themselves go with the members.
  p.emit(v, "$name$::~$name$() {\n");
  for (Attr const& a : d.attrs) {
    if (a.kind == AttrKind::children) p.emit(attrVars(d, a), "  $name$DelAll();\n");
    if (a.kind == AttrKind::child) p.emit(attrVars(d, a), "  $name$Del();\n");
  }
  p.emit("  qozReactorsDrop();\n");
  std::vector<Attr const*> values;
  for (Attr const& a : d.attrs) {
    if (a.kind == AttrKind::values) values.push_back(&a);
  }
  // By default the value collections are cleared in declaration order; this option turns that
  // around, which changes the order in which their members are released.
  if (d.hasOption("emptyValuesReversed")) std::reverse(values.begin(), values.end());
  for (Attr const* a : values) p.emit(attrVars(d, *a), "  $name$_.clear();\n");
  p.emit(v, R"(
}

Qoz::String8 $name$::attributeString(Qoz::AttributeId id) const {
  if (char const* own = k$name$AttrNames.find(id)) return own;
  return Qoz::Entity::attributeString(id);
}

void $name$::zeroReferencesIs(bool) { dcbstate::internal::zeroReferencesPass(*this); }

Qoz::QozType const* $name$::_fwkType() {
  static Qoz::QozType* type = nullptr;
  return dcbstate::internal::typeAccessor<_Type>(type, &$init$);
}

Qoz::Ptr<$name$> $name$::qozNewFromInput(Qoz::NboAttrLog::In* in) {
$reads$  return new $name$($args$);
}
)");
  if (d.hasOption("newEntity")) {
    // Only name is in scope in this body, while args also lists any constructor attributes, so the
    // option fits an entity that is built from a name alone.
    p.emit(v, R"(

Qoz::Ptr<Qoz::Entity> $name$::_Type::newEntity(Qoz::Name const& name, Qoz::Dir*) const {
  return new $name$($args$);
}
)");
  }
  if (d.hasOption("factory")) {
    p.emit({{"name", d.name},
            {"factory", factoryName(d)},
            {"params", ctorParams(d)},
            {"args", ctorArgNames(d)}},
           R"(

Qoz::Ptr<$name$> $factory$($params$) { return new $name$($args$); }
)");
  }
  // Only these kinds have out-of-line bodies. The test keeps the blank line from being printed for
  // attributes that emitSourceDefinitions would write nothing for.
  for (Attr const& a : d.attrs) {
    if (isCollection(a) || a.kind == AttrKind::child) {
      p.blankLine();
      emitSourceDefinitions(p, d, a);
    }
  }
  emitEntityReflectionSource(p, d, s);
  emitStateAdapterSource(p, d, s);
}

}  // namespace qozc
