// The reflection wrapper of an entity (T::GenericIf_) and its adapter. Everything they do
// is written once in runtime/entity_reflection.h; what is emitted here is the names: the
// callbacks (each one call into the runtime) and the attribute table. The source echoes no
// schema line: each collection's line is echoed once, above its own definitions.
#include "codegen/emit_entity_reflection.h"

#include <cctype>

#include "codegen/emit.h"

namespace qozc {
namespace {

// These three kinds are addressed by key. They get a keyed callback besides the plain one, and
// attrVars gives them a keyArg. A `child` holds a single object without a key, so it is treated
// like a scalar here.
bool isCollection(Attr const& a) {
  return a.kind == AttrKind::children || a.kind == AttrKind::values || a.kind == AttrKind::records;
}

// The template variables of an attribute. keyArg is set for collections alone, and read for values
// and records alone, so a template may name $keyArg$ or $read$ just for those kinds. An attribute
// `peer` of entity `Node` with id 5 gives name=peer, Name=Peer, id=5.
Vars attrVars(Decl const& d, Attr const& a) {
  Vars v{{"entity", d.name},
         {"name", a.name},
         {"Name", upperFirst(a.name)},
         {"id", std::to_string(a.id)}};
  if (isCollection(a)) v["keyArg"] = keyArgOf(a);
  if (a.kind == AttrKind::values || a.kind == AttrKind::records) v["read"] = valuesReader(a);
  return v;
}

// `"name", "<arg>", ...` of an entity's constructor.
std::string argNameList(Decl const& d) {
  // The key comes first, or the literal "name" for an entity without a key attribute, then the
  // constructor attributes in ctorArgs() order. With no key and arguments `a` and `b` the result
  // is `"name", "a", "b"`.
  Attr const* key = d.keyAttr();
  std::string names = "\"" + (key ? key->name : std::string("name")) + "\"";
  for (Attr const* c : d.ctorArgs()) names += ", \"" + c->name + "\"";
  return names;
}

// Lowers just the first letter, so `PortGroup` gives `&portGroupFactory`. The text becomes a
// template argument of entityListConstructor. The cast to unsigned char is needed because
// std::tolower is undefined for a negative char.
std::string factoryOf(Decl const& d) {
  std::string f = d.name;
  f[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(f[0])));
  return "&" + f + "Factory";
}

// Runs once for the wrapper with an empty suffix and once for the adapter with " override", which
// keeps the callback signatures of the two classes equal.
void emitDeclarations(Printer& p, Decl const& d, char const* suffix) {
  for (Attr const& a : d.attrs) {
    // Constants and keys get no callback. emitEntityReflectionSource skips the same two kinds; the
    // two conditions must stay equal, or a callback would be declared without a definition or
    // defined without a declaration.
    if (a.kind == AttrKind::constant || a.kind == AttrKind::key) continue;
    Vars v = attrVars(d, a);
    v["suffix"] = suffix;
    if (isCollection(a)) p.emit(v, "  void on$Name$($keyArg$ key)$suffix$;\n");
    p.emit(v, "  void on$Name$()$suffix$;\n");
  }
}

// Renders one row of the attribute table into a Printer of its own and returns the text, which
// emitTable joins. The rows use names that exist only inside the emitted qozInfo(): Self, and for
// collections Reactor and the argument-name arrays.
std::string tableEntry(Decl const& d, Attr const& a) {
  Vars v = attrVars(d, a);
  Printer line;
  switch (a.kind) {
    // These kinds return an empty string, so they add no row.
    case AttrKind::alias:  // value types only
    case AttrKind::computed:
    case AttrKind::inherited:
    case AttrKind::derived:
      break;
    case AttrKind::constant:
      line.emit(
          v, "      dcbstate::internal::ConstantAttrOps<&Self::$name$>::info(\"$name$\", $id$),\n");
      break;
    case AttrKind::key:
      line.emit(v,
                "      dcbstate::internal::KeyAttrOps<&Self::$name$>::info(\"$name$\", $id$),\n");
      break;
    // A row of these kinds is built from the getter and the `Is` setter, both named after the
    // attribute.
    case AttrKind::scalar:
    case AttrKind::enumeration:
    case AttrKind::value:
    case AttrKind::counter:
      line.emit(v, R"(
      dcbstate::internal::ScalarAttrOps<&Self::$name$, &Self::$name$Is>::info("$name$", $id$),
)");
      break;
    case AttrKind::values:
    case AttrKind::records:  // a record's set brings its key
      // Values and records share the template below and differ in this name alone. The notify part
      // points at the reactor's last-key and pending members of the attribute, so those member
      // names must match the ones the reactor classes are emitted with.
      v["ops"] = a.kind == AttrKind::values ? "ValueCollectionOps" : "RecordCollectionOps";
      line.emit(v, R"(
      dcbstate::internal::$ops$<
          &Self::$name$_, &Self::$read$, &Self::$name$Is,
          dcbstate::internal::keyedBy<$keyArg$>(&Self::$name$Del)>::
          info<dcbstate::internal::CollectionNotifyOps<GenericIf_, &Reactor::qoz$Name$LastKey_,
                                                       &Reactor::qoz$Name$Pending_>>("$name$", $id$),
)");
      break;
    case AttrKind::child:
      line.emit(v, R"(
      dcbstate::internal::SingleChildOps<&Self::$name$, &Self::$name$Is, &Self::$name$Del>::info(
          "$name$", $id$),
)");
      break;
    // Unlike the other collection rows, this one ends with k$Name$Args, the member type's
    // constructor argument names. emitTable declares that array for each children attribute; the
    // spelling has to agree in both places.
    case AttrKind::children:
      line.emit(v, R"(
      dcbstate::internal::ChildCollectionOps<
          &Self::$name$_, &Self::$name$, &Self::$name$Is,
          dcbstate::internal::keyedBy<$keyArg$>(&Self::$name$Del)>::
          info<dcbstate::internal::CollectionNotifyOps<GenericIf_, &Reactor::qoz$Name$LastKey_,
                                                       &Reactor::qoz$Name$Pending_>>(
              "$name$", $id$, k$Name$Args),
)");
      break;
  }
  return line.str();
}

// Builds the body of qozInfo() in two parts: the local declarations, then the rows that refer to
// them. The locals are therefore collected first and printed ahead of the table.
void emitTable(Printer& p, Decl const& d) {
  std::string locals;
  bool anyCollection = false;
  for (Attr const& a : d.attrs) {
    if (a.kind == AttrKind::children) {
      // The names come from the member entity, not from `d`. For an attribute `ports` this
      // declares kPortsArgs.
      locals += "  static constexpr char const* k" + upperFirst(a.name) + "Args[] = {" +
                argNameList(*a.type.decl) + "};\n";
    }
    anyCollection = anyCollection || isCollection(a);
  }
  // Only collection rows name Reactor, so the alias is left out when there is no collection.
  if (anyCollection) locals = "  using Reactor = " + d.name + "::NotifieeConst;\n" + locals;
  std::string entries;
  for (Attr const& a : d.attrs) entries += tableEntry(d, a);
  Vars v{{"name", d.name}, {"locals", locals}, {"entries", entries}, {"args", argNameList(d)}};
  p.emit(v, R"(
dcbstate::internal::EntityInfo const& $name$::GenericIf_::qozInfo() {
  using Self = $name$;
$locals$  static constexpr char const* kCtorArgs[] = {$args$};
)");
  // C++ has no arrays of length zero, so an entity without attributes gets an empty span instead.
  // It is called `attrs` as well, which lets the initialiser of `info` below serve both cases.
  if (d.attrs.empty()) {
    p.emit(v, "  static constexpr std::span<dcbstate::internal::EntityAttrInfo const> attrs;\n");
  } else {
    p.emit(v, R"(
  static constexpr dcbstate::internal::EntityAttrInfo attrs[] = {
$entries$  };
)");
  }
  // `info` and the arrays it refers to are static, so the returned reference stays valid after the
  // call.
  p.emit(v, R"(
  static constexpr dcbstate::internal::EntityInfo info{"$name$", attrs, kCtorArgs, &Self::_fwkType};
  return info;
}
)");
}

}  // namespace

void emitEntityReflectionHeader(Printer& p, Decl const& d) {
  Attr const* key = d.keyAttr();
  // This list serves only the comment emitted above genericIfListConstructor. It follows the order
  // of argNameList, key or "name" first, so the comment agrees with kCtorArgs.
  std::string args = key ? key->name : "name";
  for (Attr const* c : d.ctorArgs()) args += ", " + c->name;
  Vars v{{"name", d.name}, {"args", args}};
  p.emit(v, R"(

// The reflection wrapper of a $name$: its attributes by id, and its changes, heard through
// an adapter that the wrapper registers on the $name$.
class $name$::GenericIf_ : public dcbstate::internal::EntityGenericIf<$name$> {
 public:
  class GenericIf_Adapter_;

  // A wrapper of `entity` (of none for null).
  GenericIf_(Qoz::Ptr<$name$> const& entity, bool constFlag);
)");
  // emitEntityReflectionSource tests the same option before it writes the definition; the two
  // tests must agree.
  if (d.hasOption("factory")) {
    p.emit(v, R"(
  // A new $name$ from the list ($args$), wrapped non-const.
  static Qoz::Ptr<Qoz::GenericIf> genericIfListConstructor(Qoz::Ptr<Qoz::GenericIf const> const& args);
)");
  }
  p.emit(v, R"(

  // What the adapter forwards. Each reaches onAttribute unless notification is deferred; a
  // keyed one first becomes the adapter's last key.
)");
  emitDeclarations(p, d, "");
  p.emit(v, R"(

  // The attribute table the runtime works from.
  static dcbstate::internal::EntityInfo const& qozInfo();
};

// The reactor through which a $name$::GenericIf_ hears of the $name$'s changes. It gets
// its owner raw: the wrapper that makes it is still being constructed.
class $name$::GenericIf_::GenericIf_Adapter_
    : public dcbstate::internal::EntityAdapter<$name$::Notifiee, $name$::GenericIf_> {
 public:
  GenericIf_Adapter_(Qoz::Ptr<$name$> const& entity, GenericIf_* owner);
  static Qoz::Ptr<GenericIf_Adapter_> GenericIf_Adapter_Is(
      Qoz::Ptr<$name$> const& entity, GenericIf_* owner);

)");
  emitDeclarations(p, d, " override");
  p.emit("};\n");
}

void emitEntityReflectionSource(Printer& p, Decl const& d, Schema const&) {
  Vars v{{"name", d.name}, {"factory", factoryOf(d)}};
  // The base constructor takes only the const flag. The adapter is made in the body, where it can
  // be given `this`, and is then handed to qozAttach together with the entity.
  p.emit(v, R"(

$name$::GenericIf_::GenericIf_(Qoz::Ptr<$name$> const& entity, bool constFlag)
    : EntityGenericIf(constFlag) {
  qozAttach(GenericIf_Adapter_::GenericIf_Adapter_Is(entity, this), entity);
}
)");
  if (d.hasOption("factory")) {
    p.emit(v, R"(

Qoz::Ptr<Qoz::GenericIf> $name$::GenericIf_::genericIfListConstructor(
    Qoz::Ptr<Qoz::GenericIf const> const& args) {
  return dcbstate::internal::entityListConstructor<$factory$>(qozInfo(), args);
}
)");
  }
  // The adapter's constructor does not switch notification on. GenericIf_Adapter_Is does so
  // afterwards, once the object is fully built and held by a Ptr, so adapters should be made
  // through it.
  p.emit(v, R"(

$name$::GenericIf_::GenericIf_Adapter_::GenericIf_Adapter_(
    Qoz::Ptr<$name$> const& entity, GenericIf_* owner)
    : EntityAdapter(entity, owner) {}

Qoz::Ptr<$name$::GenericIf_::GenericIf_Adapter_> $name$::GenericIf_::GenericIf_Adapter_::GenericIf_Adapter_Is(
    Qoz::Ptr<$name$> const& entity, GenericIf_* owner) {
  Qoz::Ptr<GenericIf_Adapter_> adapter(new GenericIf_Adapter_(entity, owner));
  adapter->hasNotificationActiveIs(true);
  return adapter;
}
)");
  for (Attr const& a : d.attrs) {
    if (a.kind == AttrKind::constant || a.kind == AttrKind::key) continue;
    Vars av = attrVars(d, a);
    p.blankLine();
    if (isCollection(a)) {
      // A keyed change goes from the adapter to the wrapper's callback of the same name and on to
      // entityOnKey with the attribute's id and the key's address. A keyless one goes from the
      // adapter straight to onAttribute, past the wrapper's own keyless callback. When qozOwner()
      // gives null, the adapter drops the change.
      p.emit(av, R"(
void $entity$::GenericIf_::on$Name$($keyArg$ key) {
  dcbstate::internal::entityOnKey(qozInfo(), *this, $id$, &key);
}
void $entity$::GenericIf_::on$Name$() { onAttribute($id$); }
void $entity$::GenericIf_::GenericIf_Adapter_::on$Name$($keyArg$ key) {
  if (GenericIf_* owner = qozOwner()) owner->on$Name$(key);
}
void $entity$::GenericIf_::GenericIf_Adapter_::on$Name$() {
  if (GenericIf_* owner = qozOwner()) owner->onAttribute($id$);
}
)");
    } else {
      // Here the adapter does go through the wrapper's callback, which leads to entityOnScalar
      // rather than directly to onAttribute.
      p.emit(av, R"(
void $entity$::GenericIf_::on$Name$() { dcbstate::internal::entityOnScalar(*this, $id$); }
void $entity$::GenericIf_::GenericIf_Adapter_::on$Name$() {
  if (GenericIf_* owner = qozOwner()) owner->on$Name$();
}
)");
    }
  }
  p.blankLine();
  emitTable(p, d);
}

}  // namespace qozc
