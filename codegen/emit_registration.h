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

}  // namespace qozc
