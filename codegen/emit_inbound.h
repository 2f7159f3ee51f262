// The receiving side of an entity type's attribute-log state adapter: the overrides of
// T::QozNboAttrLogSa that apply incoming records, and their constant table
// T::QozNboAttrLogSa::qozInInfo() (runtime/inbound.h).
//
// Each override is one call into runtime/inbound.h with the table; each row is one
// template of the attribute's kind, naming its mutators. The rows follow the adapter
// table's (emit_state_adapter.h): the replicated attributes in declaration order.
//
// Also the namespace's type-node routine typeNodesIs(), declared in every schema header
// and defined with the registration routine (emit_registration.h).
#pragma once

#include "codegen/printer.h"
#include "codegen/schema.h"

namespace qozc {

// Inside the class T::QozNboAttrLogSa (public).
void emitInboundMembers(Printer& p, Decl const& d);
// With the adapter's other definitions.
void emitInboundSource(Printer& p, Decl const& d);
// At namespace level in the schema's header: the declaration of typeNodesIs().
void emitTypeNodesDeclaration(Printer& p, Schema const& s);

}  // namespace qozc
