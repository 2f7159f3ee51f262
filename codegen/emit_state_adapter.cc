/*
 * Writes the C++ text of the attribute-log state adapter of an entity: members for the entity
 * class and its type class, the adapter with its reactor and flow-out classes, and their
 * definitions. The header and source emitters each number the entity's attributes with
 * replicated() and turn each one into template substitutions with varsOf(). The header refers to
 * an attribute by its index in a table that the source writes, so both must keep that one order.
 * In the generated code a change reaches the reactor, which calls the adapter's handler, which
 * passes the attribute's table row to the runtime.
 */
#include "codegen/emit_state_adapter.h"

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "codegen/emit.h"
#include "codegen/emit_inbound.h"

namespace qozc {
namespace {

// A single value object counts as a scalar here, because it is sent whole and has no key; the
// keyed kinds are values and records.
bool isScalar(Attr const& a) {
  return a.kind == AttrKind::scalar || a.kind == AttrKind::enumeration ||
         a.kind == AttrKind::counter || a.kind == AttrKind::value;
}
// These are the kinds with a key type. A single child is not among them, so it gets neither a
// collection slot nor key substitutions.
bool isCollection(Attr const& a) {
  return a.kind == AttrKind::children || a.kind == AttrKind::values || a.kind == AttrKind::records;
}
// The emitters test for scalars, then for these, and treat what is left as a child or a child
// collection. A new AttrKind must therefore be placed in one of these predicates, or it would be
// written as children.
bool isValues(Attr const& a) { return a.kind == AttrKind::values || a.kind == AttrKind::records; }
// Announced through a child adapter: a child collection's members, or a single child.
bool announces(Attr const& a) { return a.kind == AttrKind::children || a.kind == AttrKind::child; }

// The replicated attributes with their table index, bit and collection slot.
struct Replicated {
  // The pointer refers into the declaration's attribute list, so the Decl must outlive this
  // record. The index counts replicated attributes, the slot counts collections alone and is
  // meaningful only for them, and the bit is the mask for the dirty word.
  Attr const* attr;
  unsigned index;
  unsigned slot;
  uint32_t bit;
};

// Numbers the attributes densely in declaration order. For a key, a scalar, a child collection and
// a values collection, the key is skipped; the scalar gets index 0 and bit 0x2, the children index
// 1, slot 0 and bit 0x4, and the values index 2, slot 1 and bit 0x8.
std::vector<Replicated> replicated(Decl const& d) {
  std::vector<Replicated> out;
  unsigned slot = 0;
  for (Attr const& a : d.attrs) {
    // A key never changes: the creation and child records carry it.
    if (a.kind == AttrKind::constant || a.kind == AttrKind::key) continue;
    auto index = static_cast<unsigned>(out.size());
    // Bit 0 is left out of the numbering, so 31 attributes fill the word: index 30 uses bit 31,
    // while index 31 would shift a 32-bit value by 32, which is undefined.
    if (index >= 31) {
      throw std::runtime_error(d.name + ": more than 31 replicated attributes for one dirty word");
    }
    // The slot counter advances only for a collection; the other kinds carry a 0 that their table
    // rows do not use.
    out.push_back({&a, index, isCollection(a) ? slot++ : 0, 1u << (index + 1)});
  }
  return out;
}

// The longest result, 0x80000000, takes 11 bytes with its NUL and fits the buffer.
std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  return b;
}

// Two numbers must not be confused: id is the attribute's number in the schema, whereas i is its
// position in the generated table, which skips keys and constants. Name is the capitalised form
// used inside method names.
Vars varsOf(Decl const& d, Replicated const& r) {
  Attr const& a = *r.attr;
  Vars v{{"entity", d.name},
         {"name", a.name},
         {"Name", upperFirst(a.name)},
         {"id", std::to_string(a.id)},
         {"i", std::to_string(r.index)},
         {"slot", std::to_string(r.slot)},
         {"bit", hex(r.bit)},
         {"type", cppType(a.type)},
         {"arg", argType(a.type)},
         {"ctorArg", a.ctorArg ? "true" : "false"}};
  // Only collections have a key type, so a template that uses key or keyArg must be kept to them.
  if (isCollection(a)) {
    v["key"] = cppType(a.keyType);
    v["keyArg"] = keyArgOf(a);
  }
  return v;
}

// Decides both whether childAttrLogIs is declared and whether it is defined, so that the two stay
// in step.
bool hasChildren(Decl const& d) {
  for (Attr const& a : d.attrs) {
    if (announces(a)) return true;
  }
  return false;
}

}  // namespace

// The text belongs inside the entity's class body. The adapter class is only declared there, which
// is enough for members that mention the base adapter type; emitStateAdapterHeader writes its
// definition outside the class. These members do not depend on the attributes, so an entity that
// replicates nothing gets them too.
void emitStateAdapterEntityMembers(Printer& p, Decl const& d) {
  p.emit({{"name", d.name}}, R"(

  // The attribute-log state adapters of this $name$, one per output.
  class QozNboAttrLogSa;
  Qoz::ValidPtr<Qoz::Entity::QozNboAttrLogSa> qozNboAttrLogSaIs(
      Qoz::PtrInterface::NotifieeConst::BitSet bits, unsigned int n,
      Qoz::Ptr<Qoz::NboAttrLog::Out> const& out, Qoz::PtrInterface* channel) override;
  Qoz::Ptr<Qoz::Entity::QozNboAttrLogSa> qozNboAttrLogSa(
      Qoz::Ptr<Qoz::NboAttrLog::Out const> const& out) override;
  Qoz::Ptr<Qoz::Entity::QozNboAttrLogSa> qozNboAttrLogSa(
      Qoz::Ptr<Qoz::NboAttrLog::Out const> const& out) const override;
  Qoz::Ptr<Qoz::Entity::QozNboAttrLogSa> qozNboAttrLogSaDel(
      Qoz::Ptr<Qoz::NboAttrLog::Out const> const& out) override;
  Qoz::Ptr<Qoz::Entity::QozNboAttrLogSa> qozNboAttrLogSaForMsgChannel(
      Qoz::Ptr<Qoz::Entity::QozNboAttrLogSa> const& given) const override;
)");
}

void emitStateAdapterTypeMembers(Printer& p, Decl const& d) {
  // Without an announcing attribute no override is written, and the type keeps the childAttrLogIs
  // it inherits.
  if (!hasChildren(d)) return;
  p.emit(R"(
 public:
  // Announces `child`, a member of the child collection or the single child `attr`,
  // through its parent's adapter on `out`; any other attribute goes to the base type.
)");
  p.emit(R"(
  Qoz::Ptr<Qoz::Entity::QozNboAttrLogSa> childAttrLogIs(
      Qoz::Ptr<Qoz::QozAttr const> const& attr, Qoz::Ptr<Qoz::PtrInterface> const& child,
      Qoz::Ptr<Qoz::NboAttrLog::Out> const& out) const override;
)");
}

// The order of the generated classes matters. The reactor's inline handlers call the adapter, so
// the adapter comes first; FlowOut's base is instantiated with the dirty-bit struct, so that
// precedes FlowOut; and the inline flowOut() closes the text because its cast needs the complete
// FlowOut.
void emitStateAdapterHeader(Printer& p, Decl const& d) {
  std::vector<Replicated> const attrs = replicated(d);
  Vars const v{{"name", d.name}};
  p.emit(v, R"(

// The attribute-log state adapter of a $name$ on one output.
class $name$::QozNboAttrLogSa : public dcbstate::internal::EntitySa {
 public:
  class QozNboAttrLogSaAdapter_;
  class FlowOut;
  struct QozDirtyBitSet0;
  using BitSet = Qoz::PtrInterface::NotifieeConst::BitSet;

  QozNboAttrLogSa(BitSet bits, Qoz::Ptr<$name$> const& entity, unsigned int n,
                  Qoz::Ptr<Qoz::NboAttrLog::Out> const& out, Qoz::PtrInterface* channel);
  // Allocated with the room of its reactor (runtime/state_adapter.h, SaBlock).
  static void* operator new(std::size_t size);
  static void operator delete(void* p) noexcept;

  Qoz::Ptr<$name$> notifier() const { return static_cast<$name$*>(qozNotifierEntity()); }
  Qoz::Ptr<FlowOut> flowOut() const;
  Qoz::Ptr<Qoz::NboAttrLog::FlowOut> flowOutIs(Qoz::Ptr<Qoz::NboAttrLog::Out> const& out,
                                               Qoz::ConnectDesc const& cd, bool incremental,
                                               Qoz::AttributeId start) override;

)");
  // Each attribute gets its change handler, which passes on the table row at its index. Handlers
  // for keyed kinds pass the key by address without its type, so the row at that index must be the
  // one made for this attribute.
  for (Replicated const& r : attrs) {
    Attr const& a = *r.attr;
    Vars const av = varsOf(d, r);
    p.emit(echo(a.sourceLine));
    if (isScalar(a)) {
      p.emit(av, "  virtual void on$Name$() { qozWriteScalar(qozAttr($i$)); }\n");
    } else if (isValues(a)) {
      // One changed key and a whole collection take separate ways: SerializeSing sends a single
      // entry and says whether it was removed, and SerializeColl walks the collection through its
      // row.
      p.emit(av, R"(
  virtual void on$Name$($keyArg$ key) { qozOnValueKey(qozAttr($i$), &key); }
  void qozHandle$Name$SerializeSing($keyArg$ key, $arg$ value, bool removed) {
    qozSendValue(qozAttr($i$), &key, &value, removed);
  }
  bool qozHandle$Name$SerializeColl() { return qozSerializeColl(qozAttr($i$)); }
)");
    } else {
      // A single child has no key, so its handler takes no argument and it needs no serialising
      // methods for members.
      p.emit(av, a.kind == AttrKind::child ? R"(
  virtual void on$Name$() { qozOnSingleChild(qozAttr($i$)); }
)"
                                           : R"(
  virtual void on$Name$($keyArg$ key) { qozOnChildKey(qozAttr($i$), &key); }
  void qozHandle$Name$SerializeSing($keyArg$ key, Qoz::Ptr<$type$> const& child) {
    qozSendChild(qozAttr($i$), &key, child.ptr());
  }
  bool qozHandle$Name$SerializeColl() { return qozSerializeColl(qozAttr($i$)); }
)");
      // Written for both child kinds. The first two are only declared here and are defined by
      // emitStateAdapterSource; the lookup is inline and casts the runtime's base adapter to the
      // child's own adapter type.
      p.emit(av, R"(  Qoz::Ptr<$type$::QozNboAttrLogSa> $name$NboAttrLogAdapterIs(
      BitSet bits, Qoz::Ptr<$type$> const& child, unsigned int n,
      Qoz::Ptr<Qoz::NboAttrLog::Out> const& out, Qoz::PtrInterface* channel);
  Qoz::Ptr<$type$::QozNboAttrLogSa> $name$NboAttrLogAdapterDel(Qoz::Ptr<$type$> const& child);
  // The child's adapter on this adapter's output, null when it has none there.
  Qoz::Ptr<$type$::QozNboAttrLogSa> $name$NboAttrLogAdapter(Qoz::Ptr<$type$ const> const& child) const {
    return static_cast<$type$::QozNboAttrLogSa*>(qozChildAdapter(qozAttr($i$), child.ptr()).ptr());
  }
)");
    }
  }
  // The adapter class is still open and public at this point, so the inbound members become public
  // members of it.
  emitInboundMembers(p, d);
  // The reactor is built in memory that belongs to the adapter's own block, found from the
  // adapter's address. An adapter must therefore come from its class's operator new, which
  // reserves that room. Notifications are switched on only after the reactor is fully constructed
  // and held by a Ptr.
  p.emit(v, R"(

  // The attribute table the runtime works from.
  static dcbstate::internal::SaInfo const& qozInfo();

 private:
  static dcbstate::internal::SaAttr const& qozAttr(unsigned i) { return qozInfo().attrs[i]; }
};

// The adapter's reactor on the $name$: tells the adapter of every change.
class $name$::QozNboAttrLogSa::QozNboAttrLogSaAdapter_
    : public dcbstate::internal::SaReactor<$name$::Notifiee> {
 public:
  static Qoz::Ptr<QozNboAttrLogSaAdapter_> QozNboAttrLogSaAdapter_Is(
      Qoz::Ptr<$name$> const& entity, QozNboAttrLogSa* sa) {
    dcbstate::internal::SaReactorRoom const room =
        dcbstate::internal::SaBlock<QozNboAttrLogSaAdapter_>::reactorRoom(sa);
    Qoz::Ptr<QozNboAttrLogSaAdapter_> r(new (room) QozNboAttrLogSaAdapter_(entity, sa));
    r->hasNotificationActiveIs(true);
    return r;
  }
  QozNboAttrLogSaAdapter_(Qoz::Ptr<$name$> const& entity, QozNboAttrLogSa* sa) : SaReactor(*entity, sa) {}

  Qoz::Ptr<QozNboAttrLogSa> qozReactorAdapter() const { return back(); }
  void qozReactorAdapterIs(Qoz::Ptr<QozNboAttrLogSa> const& sa) { qozBackIs(sa.ptr()); }

)");
  for (Replicated const& r : attrs) {
    Attr const& a = *r.attr;
    Vars av = varsOf(d, r);
    // A single child is grouped with the scalars because its notification carries no key either.
    // The generated handler checks back() first, so a reactor without an adapter drops the change.
    if (isScalar(a) || a.kind == AttrKind::child) {
      p.emit(av,
             "  void on$Name$() override { if (QozNboAttrLogSa* sa = back()) sa->on$Name$(); }\n");
    } else {
      av["param"] = keyArgOf(a);
      av["entity"] = d.name;
      // Overriding one overload would hide the others of that name in the base class; the using
      // declaration keeps them visible.
      p.emit(av, R"(
  using $entity$::Notifiee::on$Name$;
  void on$Name$($param$ key) override {
    if (QozNboAttrLogSa* sa = back()) sa->on$Name$(key);
  }
)");
    }
  }
  p.emit(v, R"(

 private:
  QozNboAttrLogSa* back() const { return static_cast<QozNboAttrLogSa*>(qozBack()); }
};

// One bit per replicated attribute: a scalar's dirty bit, a collection's has-synced bit.
struct $name$::QozNboAttrLogSa::QozDirtyBitSet0 : dcbstate::internal::DirtyWord {
)");
  // The same bit has two meanings: for a collection it records that it has synced, and for a
  // scalar or a single child that it is dirty. A third replicated attribute uses 0x8 in either
  // case.
  for (Replicated const& r : attrs) {
    Vars const av = varsOf(d, r);
    p.emit(av, isCollection(*r.attr) ? "  void qoz$Name$HasSyncedIs(bool v) { bitIs($bit$, v); }\n"
                                     : "  void qozIs$Name$DirtyIs(bool v) { bitIs($bit$, v); }\n");
  }
  p.emit(v, R"(};

// What the adapter still has to send on its output.
class $name$::QozNboAttrLogSa::FlowOut
    : public dcbstate::internal::EntityFlowOutT<$name$::QozNboAttrLogSa::QozDirtyBitSet0> {
 public:
  using QozDirtyBitSet0 = $name$::QozNboAttrLogSa::QozDirtyBitSet0;

  FlowOut(Qoz::Ptr<Qoz::NboAttrLog::Out> const& out, Qoz::Ptr<Qoz::Entity::QozNboAttrLogSa> const& sa,
          Qoz::ConnectDesc const& cd, bool incremental, Qoz::AttributeId start)
      : EntityFlowOutT($name$::QozNboAttrLogSa::qozInfo(), out, sa, cd, incremental, start) {}
)");
  for (Replicated const& r : attrs) {
    // Dirty keys are tracked per member, so only collections need these methods; for the other
    // kinds the bit above says it all.
    if (!isCollection(*r.attr)) continue;
    Vars av = varsOf(d, r);
    av["param"] = keyArgOf(*r.attr);
    // The adapter's qozAttr is private, but FlowOut is nested in the adapter and may call it.
    p.emit(av, R"(
  // $name$: the members still to send.
  void qozIs$Name$DirtyIs($param$ key, bool dirty) { qozDirtyKeyIs($entity$::QozNboAttrLogSa::qozAttr($i$), &key, dirty); }
  bool qozIs$Name$DirtyDel($param$ key) { return qozDirtyKeyDel($entity$::QozNboAttrLogSa::qozAttr($i$), &key); }
  bool qozIs$Name$Dirty($param$ key) const { return qozDirtyKey($entity$::QozNboAttrLogSa::qozAttr($i$), &key); }
)");
  }
  p.emit(v, R"(};

inline Qoz::Ptr<$name$::QozNboAttrLogSa::FlowOut> $name$::QozNboAttrLogSa::flowOut() const {
  return static_cast<FlowOut*>(EntitySa::flowOut().ptr());
}
)");
}

// Defines what the other three emitters declare, so a changed signature there has to be changed
// here as well.
void emitStateAdapterSource(Printer& p, Decl const& d, Schema const& s) {
  std::vector<Replicated> const attrs = replicated(d);
  Attr const* key = d.keyAttr();  // the first attribute: its id goes to the framework too
  Vars v{{"name", d.name}, {"qualified", s.nameSpace + "::" + d.name}};
  // The adapter's constructor passes the static table to its base before it creates the reactor,
  // and hands that reactor to qozAttach. Both operator new and operator delete go through SaBlock
  // with the same reactor type, so they agree on the layout of the shared block. The const lookup
  // forwards to the non-const one.
  p.emit(v, R"(

// ---- The attribute-log state adapter of $name$.

Qoz::ValidPtr<Qoz::Entity::QozNboAttrLogSa> $name$::qozNboAttrLogSaIs(
    Qoz::PtrInterface::NotifieeConst::BitSet bits, unsigned int n,
    Qoz::Ptr<Qoz::NboAttrLog::Out> const& out, Qoz::PtrInterface* channel) {
  return dcbstate::internal::saAttach(*this, QozNboAttrLogSa::qozInfo(), bits, n, out, channel);
}

Qoz::Ptr<Qoz::Entity::QozNboAttrLogSa> $name$::qozNboAttrLogSa(
    Qoz::Ptr<Qoz::NboAttrLog::Out const> const& out) {
  return dcbstate::internal::saFind(*this, out);
}

Qoz::Ptr<Qoz::Entity::QozNboAttrLogSa> $name$::qozNboAttrLogSa(
    Qoz::Ptr<Qoz::NboAttrLog::Out const> const& out) const {
  return const_cast<$name$*>(this)->qozNboAttrLogSa(out);
}

Qoz::Ptr<Qoz::Entity::QozNboAttrLogSa> $name$::qozNboAttrLogSaDel(
    Qoz::Ptr<Qoz::NboAttrLog::Out const> const& out) {
  return dcbstate::internal::saDel(*this, out);
}

Qoz::Ptr<Qoz::Entity::QozNboAttrLogSa> $name$::qozNboAttrLogSaForMsgChannel(
    Qoz::Ptr<Qoz::Entity::QozNboAttrLogSa> const& given) const {
  return dcbstate::internal::saForMsgChannel(*this, given);
}

$name$::QozNboAttrLogSa::QozNboAttrLogSa(
    BitSet bits, Qoz::Ptr<$name$> const& entity, unsigned int n,
    Qoz::Ptr<Qoz::NboAttrLog::Out> const& out, Qoz::PtrInterface* channel)
    : EntitySa(qozInfo(), bits, n, out, channel) {
  qozAttach(*entity, QozNboAttrLogSaAdapter_::QozNboAttrLogSaAdapter_Is(entity, this));
}

void* $name$::QozNboAttrLogSa::operator new(std::size_t size) {
  return dcbstate::internal::SaBlock<QozNboAttrLogSaAdapter_>::adapterNew(size);
}

void $name$::QozNboAttrLogSa::operator delete(void* p) noexcept {
  dcbstate::internal::SaBlock<QozNboAttrLogSaAdapter_>::adapterDelete(p);
}

Qoz::Ptr<Qoz::NboAttrLog::FlowOut> $name$::QozNboAttrLogSa::flowOutIs(
    Qoz::Ptr<Qoz::NboAttrLog::Out> const& out, Qoz::ConnectDesc const& cd, bool incremental,
    Qoz::AttributeId start) {
  return new FlowOut(out, this, cd, incremental, start);
}
)");
  // Must be the same test as in emitStateAdapterTypeMembers: a definition without its declaration
  // would not compile.
  if (hasChildren(d)) {
    p.emit(v, R"(

Qoz::Ptr<Qoz::Entity::QozNboAttrLogSa> $name$::_Type::childAttrLogIs(
    Qoz::Ptr<Qoz::QozAttr const> const& attr, Qoz::Ptr<Qoz::PtrInterface> const& child,
    Qoz::Ptr<Qoz::NboAttrLog::Out> const& out) const {
  return dcbstate::internal::childAttrLogIs($name$::QozNboAttrLogSa::qozInfo(), *this, attr,
                                            child, out);
}
)");
  }
  for (Replicated const& r : attrs) {
    // Covers single children and child collections alike. The out parameter stays unnamed in the
    // generated definition, as the call to qozChildAdapterIs does not pass it on.
    if (!announces(*r.attr)) continue;
    p.emit(varsOf(d, r), R"(

Qoz::Ptr<$type$::QozNboAttrLogSa> $entity$::QozNboAttrLogSa::$name$NboAttrLogAdapterIs(
    BitSet bits, Qoz::Ptr<$type$> const& child, unsigned int n, Qoz::Ptr<Qoz::NboAttrLog::Out> const&,
    Qoz::PtrInterface* channel) {
  return static_cast<$type$::QozNboAttrLogSa*>(qozChildAdapterIs(qozAttr($i$), bits, *child, n, channel).ptr());
}

Qoz::Ptr<$type$::QozNboAttrLogSa> $entity$::QozNboAttrLogSa::$name$NboAttrLogAdapterDel(
    Qoz::Ptr<$type$> const& child) {
  return static_cast<$type$::QozNboAttrLogSa*>(qozChildAdapterDel(qozAttr($i$), child.ptr()).ptr());
}
)");
  }
  // Opens the body of qozInfo(), which the last template below closes; E and Sa are the short
  // names that the table rows use.
  p.emit(v, R"(

dcbstate::internal::SaInfo const& $name$::QozNboAttrLogSa::qozInfo() {
  using E = $name$;
  using Sa = QozNboAttrLogSa;
)");
  // An array of length zero is not valid C++, so an entity without replicated attributes gets an
  // empty span under the same name, and the saInfo call need not change.
  if (attrs.empty()) {
    p.emit("  static constexpr std::span<dcbstate::internal::SaAttr const> attrs{};\n");
  } else {
    p.emit("  static constexpr dcbstate::internal::SaAttr attrs[] = {\n");
    // Rows follow the order of replicated(), so the row at position i is the one that the header
    // reaches through qozAttr(i).
    for (Replicated const& r : attrs) {
      Attr const& a = *r.attr;
      Vars const av = varsOf(d, r);
      // Scalar rows point at the member named as in the schema and say whether it is a constructor
      // argument. Rows of the other kinds point at the member with a trailing underscore.
      if (isScalar(a)) {
        p.emit(av, R"(      dcbstate::internal::SaScalar<E, &E::$name$>::row(
          $id$, "$name$", $bit$, $ctorArg$, &dcbstate::internal::callOn<Sa, &Sa::on$Name$>),
)");
      } else if (isValues(a)) {
        // Records and values differ only in the row maker; both pass a collection slot and a
        // callback that takes the key.
        p.emit(av, a.kind == AttrKind::records
                       ? R"(      dcbstate::internal::SaRecords<E, &E::$name$_>::row(
          $id$, "$name$", $bit$, $slot$, &dcbstate::internal::callOnKey<Sa, $keyArg$, &Sa::on$Name$>),
)"
                       : R"(      dcbstate::internal::SaValues<E, &E::$name$_>::row(
          $id$, "$name$", $bit$, $slot$, &dcbstate::internal::callOnKey<Sa, $keyArg$, &Sa::on$Name$>),
)");
      } else if (a.kind == AttrKind::child) {
        // No slot is passed, and the callback is the one without a key, matching the handler
        // written in the header.
        p.emit(av, R"(      dcbstate::internal::SaSingleChild<E, &E::$name$_>::row(
          $id$, "$name$", $bit$, &dcbstate::internal::callOn<Sa, &Sa::on$Name$>),
)");
      } else {
        p.emit(av, R"(      dcbstate::internal::SaChildren<E, &E::$name$_>::row(
          $id$, "$name$", $bit$, $slot$, &dcbstate::internal::callOnKey<Sa, $keyArg$, &Sa::on$Name$>),
)");
      }
    }
    p.emit("  };\n");
  }
  // saInfo's trailing arguments, given only where they differ from their defaults.
  bool const resumes = d.hasOption("resumeLastCollection");
  // The arguments are positional, so the resume flag needs the first id before it. A key with id
  // 300 gives ", 301"; the option alone gives ", Qoz::firstEntityAttrId, true"; both give ", 301,
  // true"; neither gives nothing.
  v["options"] = key || resumes
                     ? ", " + (key ? std::to_string(key->id + 1) : "Qoz::firstEntityAttrId") +
                           (resumes ? ", true" : "")
                     : "";
  // The info object is a static constant inside the function, so the returned reference stays
  // valid after the call.
  p.emit(v, R"(
  static constexpr dcbstate::internal::SaInfo info = dcbstate::internal::saInfo<E, Sa>("$qualified$", attrs$options$);
  return info;
}
)");
  emitInboundSource(p, d);
}

}  // namespace qozc
