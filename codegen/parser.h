// Reading schema text into a checked Schema.
#pragma once

#include <stdexcept>
#include <string>

#include "codegen/schema.h"

namespace qozc {

// A schema error: "<file>:<line>:<column>: <message>".
class SchemaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses and checks a whole schema; `fileName` only names it in errors.
Schema parseSchema(std::string const& text, std::string const& fileName);

}  // namespace qozc
