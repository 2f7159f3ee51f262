// The registration routine of one namespace, generated from all of its schemas.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "codegen/schema.h"

namespace qozc {

struct RegistrationSchema {
  Schema const* schema;
  std::string schemaName;  // the schema file as the banner names it
  std::string headerPath;  // its generated header, as the registration source includes it
};

// The source defining <nameSpace>::qozInit<nameSpace>(): the namespace's types in
// `order` (type names, which may interleave the schemas), or without one in schema order,
// then declaration order. Refused with std::runtime_error: a schema of another namespace,
// a type declared by two schemas, an order that misses a type, names one twice or names
// one that no schema declares, and a schema importing one that is not among `schemas`
// (its types would go unregistered). A namespace may declare no type yet. It also defines
// <nameSpace>::typeNodesIs(), which enters the same types in the type tree by qualified
// name (declared in every schema header, codegen/emit_inbound.h).
std::string emitRegistration(std::string const& nameSpace,
                             std::vector<RegistrationSchema> const& schemas,
                             std::optional<std::vector<std::string>> const& order = {});

struct NameSpaceSchemas {
  std::string nameSpace;
  std::vector<RegistrationSchema> schemas;
  std::optional<std::vector<std::string>> order;
};

// The library's registration unit: each namespace's routine as emitRegistration makes it,
// the load-time initialiser of each, in the order given (one unit, so that the language
// runs them in that order), the attribute descriptors they keep, and the assembler block
// of the type-name section .qoz.type. Refused as emitRegistration refuses.
std::string emitLibraryRegistration(std::vector<NameSpaceSchemas> const& nameSpaces);

// Where each name goes in the type-name section: the blocks one after the other, each
// starting on a multiple of 32, and within a block each name right after the previous
// NUL unless it takes 32 bytes or more with its NUL, which starts it on the next multiple
// of 32. The section ends with the last name's NUL.
struct TypeNameSlot {
  std::size_t offset;
  std::string name;
};
std::vector<TypeNameSlot> typeNameLayout(std::vector<std::vector<std::string>> const& blocks);

}  // namespace qozc
