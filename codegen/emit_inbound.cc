/*
 * Writes the code with which an entity's state adapter applies incoming records. The overrides
 * placed in the adapter class hold no logic of their own: they hand the entity's table,
 * qozInInfo(), to the runtime. What differs between entities is that table, built with a row for
 * each attribute that is neither a constant nor a key. The members and the source must both be
 * emitted for the same entity, since one declares the table and the other defines it. The emitters
 * share no state beyond the Printer they are given.
 */
#include "codegen/emit_inbound.h"

#include <string>

#include "codegen/emit.h"

namespace qozc {
namespace {

// The kinds whose row needs nothing but the `Is` setter and the constructor-argument flag.
bool isScalar(Attr const& a) {
  return a.kind == AttrKind::scalar || a.kind == AttrKind::enumeration ||
         a.kind == AttrKind::counter || a.kind == AttrKind::value;
}

}  // namespace

void emitInboundMembers(Printer& p, Decl const& d) {
  p.emit({{"name", d.name}}, R"(

  // ---- Incoming records (runtime/inbound.h).
  void handleAttrDeserialization(Qoz::AttributeId id, Qoz::StreamAdapter::DeserializationOptions options,
                                 unsigned int u, Qoz::Ptr<Qoz::NboAttrLog::In> const& in) override {
    dcbstate::internal::inDeserialize(*this, qozInInfo(), id, options, u, in);
  }
  void handleAttrTransaction(Qoz::AttributeId id, Qoz::StreamAdapter::AttrTransactionType type,
                             unsigned int u) override {
    dcbstate::internal::inTransaction(*this, qozInInfo(), id, type, u);
  }
  void syncModeIs(Qoz::StreamAdapter::SyncMode mode) override {
    dcbstate::internal::inSyncModeIs(*this, qozInInfo(), mode);
  }
  void doRemountSelf(Qoz::Ptr<Qoz::NboAttrLog::Out> const& out) override {
    dcbstate::internal::inRemount(*this, qozInInfo(), out);
  }
  void doNotification(Qoz::AttributeId id, void* key) override {
    dcbstate::internal::inNotification(*this, qozInInfo(), id, key);
  }
  // The table the incoming records are applied from.
  static dcbstate::internal::InInfo const& qozInInfo();
)");
}

// The rows are collected before anything is printed, because an empty table needs another
// definition and the children flag is known only after the last attribute.
void emitInboundSource(Printer& p, Decl const& d) {
  std::string rows;
  bool children = false;
  unsigned index = 0;
  for (Attr const& a : d.attrs) {
    if (a.kind == AttrKind::constant || a.kind == AttrKind::key) continue;
    // The index advances only for attributes that get a row, as the skip comes first. Key, `a`,
    // constant, `b` gives `a` index 0 and `b` index 1, whatever their ids are.
    Vars v{{"name", a.name}, {"id", std::to_string(a.id)}, {"i", std::to_string(index++)}};
    Printer row;
    if (isScalar(a)) {
      v["ctorArg"] = a.ctorArg ? "true" : "false";
      row.emit(v, R"(
      dcbstate::internal::InScalar<E, &E::$name$Is>::row($id$, $i$, $ctorArg$),
)");
    } else if (a.kind == AttrKind::values) {
      v["key"] = keyArgOf(a);
      row.emit(v, R"(
      dcbstate::internal::InValues<E, &E::$name$Is,
                                   dcbstate::internal::keyedBy<$key$>(&E::$name$Del)>::row($id$, $i$),
)");
    } else if (a.kind == AttrKind::records) {
      v["key"] = keyArgOf(a);
      v["type"] = cppType(a.type);
      // A record carries its own key, so the row also names the member of the record type that
      // holds it.
      v["keyField"] = a.keyField;
      row.emit(v, R"(
      dcbstate::internal::InRecords<E, &E::$name$Is, dcbstate::internal::keyedBy<$key$>(&E::$name$Del),
                                    &$type$::$keyField$>::row($id$, $i$),
)");
    } else if (a.kind == AttrKind::child) {
      children = true;
      row.emit(v, R"(
      dcbstate::internal::InSingleChild<E, &E::$name$Is, &E::$name$Del, &E::$name$>::row($id$, $i$),
)");
    } else {
      // This branch takes whatever kind is left and reads a.type.decl and a.keyType, so it relies
      // on the attribute being a child collection.
      children = true;
      std::string args;
      // Each setter brings its own leading comma, so a member type without constructor attributes
      // adds nothing to the template's argument list. With `speed` and `mtu` on `Port` the text is
      // `, &Port::speedIs, &Port::mtuIs`.
      for (Attr const* c : a.type.decl->ctorArgs())
        args += ", &" + a.type.decl->name + "::" + c->name + "Is";
      v["args"] = args;
      v["key"] = cppType(a.keyType);
      v["keyArg"] = keyArgOf(a);
      row.emit(v, R"(
      dcbstate::internal::InChildren<E, $key$, &E::$name$Is, dcbstate::internal::keyedBy<$keyArg$>(&E::$name$Del),
                                     &E::$name$$args$>::row($id$, $i$),
)");
    }
    rows += row.str();
  }
  Vars const v{{"name", d.name}, {"rows", rows}, {"children", children ? "true" : "false"}};
  // An array cannot be empty, so the table is then an empty list with the children flag false.
  if (rows.empty()) {
    p.emit(v, R"(

dcbstate::internal::InInfo const& $name$::QozNboAttrLogSa::qozInInfo() {
  static constexpr dcbstate::internal::InInfo info{{}, &QozNboAttrLogSa::qozInfo, false};
  return info;
}
)");
    return;
  }
  p.emit(v, R"(

dcbstate::internal::InInfo const& $name$::QozNboAttrLogSa::qozInInfo() {
  using E = $name$;
  static constexpr dcbstate::internal::InAttr attrs[] = {
$rows$  };
  static constexpr dcbstate::internal::InInfo info{attrs, &QozNboAttrLogSa::qozInfo, $children$};
  return info;
}
)");
}

// The namespace appears only in the emitted comment. The declaration is the same for each schema,
// so it must be printed while that namespace is open.
void emitTypeNodesDeclaration(Printer& p, Schema const& s) {
  p.emit({{"ns", s.nameSpace}}, R"(

// Enters every type of namespace $ns$ in the framework's type tree under its qualified
// name ("$ns$::<Type>"), so that a connection can make the entities its peer mounts
// (qoz/connection.h). The library's namespaces are entered while it is loaded, so a
// receiver needs no call; calling it (again) changes nothing.
void typeNodesIs();
)");
}

}  // namespace qozc
