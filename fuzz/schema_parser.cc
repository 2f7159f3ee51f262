// The schema compiler's parser and checker: a text is refused with a SchemaError naming
// its place, or compiles, and a schema that compiles is emitted without an error.
#include <cstdint>
#include <string>

#include "codegen/emit.h"
#include "codegen/parser.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  std::string const text(reinterpret_cast<char const*>(data), size);
  qozc::Schema schema;
  try {
    schema = qozc::parseSchema(text, "fuzz.qoz");
  } catch (qozc::SchemaError const&) {
    return 0;
  }
  qozc::Output const out{"fuzz.qoz", "fuzz.h"};
  qozc::emitHeader(schema, out);
  qozc::emitSource(schema, out);
  return 0;
}
