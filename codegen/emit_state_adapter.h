// The attribute-log state adapter of an entity type: T::QozNboAttrLogSa, its reactor
// T::QozNboAttrLogSa::QozNboAttrLogSaAdapter_ and its flow T::QozNboAttrLogSa::FlowOut,
// the attachment family on T, and T::_Type::childAttrLogIs for types with children.
//
// Everything emitted is thin: one call into runtime/state_adapter.h per member, with the
// row of its attribute in the type's constant table (T::QozNboAttrLogSa::qozInfo()). The
// adapter's receiving side comes from codegen/emit_inbound.h.
// Replicated attributes are the non-constant ones, in declaration order; the i-th has
// bit 1 << (i + 1) of the flow's dirty word, so a type has at most 31 of them (qozc
// refuses more).
#pragma once

#include "codegen/printer.h"
#include "codegen/schema.h"

namespace qozc {

// Inside the class of T (public): the adapter's forward declaration and the attachment
// family (overrides of Qoz::Entity's).
void emitStateAdapterEntityMembers(Printer& p, Decl const& d);
// Inside T::_Type: childAttrLogIs, for types with child collections.
void emitStateAdapterTypeMembers(Printer& p, Decl const& d);
// After T and its reactor interface: the adapter, its reactor and its flow.
void emitStateAdapterHeader(Printer& p, Decl const& d);
void emitStateAdapterSource(Printer& p, Decl const& d, Schema const& s);

}  // namespace qozc
