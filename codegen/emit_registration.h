// The registration routine of one namespace, generated from all of its schemas.
#pragma once

#include <string>
#include <vector>

#include "codegen/schema.h"

namespace qozc {

struct RegistrationSchema {
  Schema const* schema;
  std::string schemaName;  // the schema file as the banner names it
  std::string headerPath;  // its generated header, as the registration source includes it
};

// The source defining <nameSpace>::qozInit<nameSpace>(): the namespace's types in schema
// order, then declaration order. Every schema must declare `nameSpace`; a type name
// declared by two of them is refused (std::runtime_error). It also defines
// <nameSpace>::typeNodesIs(), which enters the same types in the type tree by qualified
// name (declared in every schema header, codegen/emit_inbound.h).
std::string emitRegistration(std::string const& nameSpace,
                             std::vector<RegistrationSchema> const& schemas);

}  // namespace qozc
