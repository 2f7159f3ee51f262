// Reading schema text into a checked Schema.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "codegen/schema.h"

namespace qozc {

// A schema error: "<file>:<line>:<column>: <message>".
class SchemaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text of an imported schema, by its import path; throws when it cannot be read.
using ImportLoader = std::function<std::string(std::string const& path)>;

// Parses and checks a whole schema; `fileName` names it in errors (and an imported schema
// is named by its import path). Imports are read through `load`; without one, a schema
// that imports raises a SchemaError.
Schema parseSchema(std::string const& text, std::string const& fileName,
                   ImportLoader const& load = {});

}  // namespace qozc
