// The reflection wrapper of entities: T::GenericIf_, its adapter and the attribute table
// they work from (runtime/entity_reflection.h).
#pragma once

#include "codegen/printer.h"
#include "codegen/schema.h"

namespace qozc {

// The wrapper and adapter classes; emitted after the entity's reactor classes.
void emitEntityReflectionHeader(Printer& p, Decl const& d);
// Their out-of-line members and the attribute table.
void emitEntityReflectionSource(Printer& p, Decl const& d, Schema const& s);

}  // namespace qozc
