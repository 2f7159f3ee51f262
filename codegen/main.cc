// qozc: compiles one schema file into a C++ header and source.
//
//   qozc --schema <file> --name <as the banner names it> --out-dir <dir>
//        --include <the header as the source includes it> --basename <name>
//        [--import-root <dir>]
//
// or writes the registration routine of one namespace from all of its schemas, each
// given with its banner name and generated header, in the registration order given
// (every type the schemas declare, each once, top-level names separated by commas):
//
//   qozc --registration <namespace> --out-dir <dir> --basename <name>
//        [--import-root <dir>] [--order <Type>,<Type>...]
//        (--schema <file> --name <banner name> --include <its header>)...
//
// A schema's imports are read from the import root (the source tree), "." by default.
//
// An output is rewritten only when its text changed, so an unchanged schema rebuilds
// nothing that depends on it.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "codegen/emit.h"
#include "codegen/emit_registration.h"
#include "codegen/parser.h"

namespace {

std::string readFile(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeIfChanged(std::filesystem::path const& path, std::string const& text) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    if (readFile(path.string()) == text) return;
  }
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();  // a write that fails on close (a full disk) must not be renamed into place
    if (!out) throw std::runtime_error("cannot write " + temp.string());
  }
  std::filesystem::rename(temp, path);
}

struct SchemaArg {
  std::string file, name, include;
};

qozc::ImportLoader importLoader(std::map<std::string, std::string> const& args) {
  auto root = args.count("--import-root") ? args.at("--import-root") : std::string(".");
  return [root](std::string const& path) {
    return readFile((std::filesystem::path(root) / path).string());
  };
}

std::vector<std::string> splitOrder(std::string const& text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// The --registration mode: each --schema starts an entry that the next --name and
// --include complete.
int registration(int argc, char** argv) {
  std::map<std::string, std::string> args;
  std::vector<SchemaArg> schemaArgs;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--schema") {
      schemaArgs.push_back({value, "", ""});
    } else if ((key == "--name" || key == "--include") && !schemaArgs.empty()) {
      (key == "--name" ? schemaArgs.back().name : schemaArgs.back().include) = value;
    } else if (key == "--registration" || key == "--out-dir" || key == "--basename" ||
               key == "--import-root" || key == "--order") {
      args[key] = value;
    } else {
      std::cerr << "qozc: unexpected " << key << "\n";
      return 2;
    }
  }
  for (char const* required : {"--out-dir", "--basename"}) {
    if (!args.count(required)) {
      std::cerr << "qozc: missing " << required << "\n";
      return 2;
    }
  }
  if (schemaArgs.empty()) {
    std::cerr << "qozc: missing --schema\n";
    return 2;
  }
  for (SchemaArg const& a : schemaArgs) {
    if (a.name.empty() || a.include.empty()) {
      std::cerr << "qozc: --schema " << a.file << " needs --name and --include\n";
      return 2;
    }
  }
  try {
    std::vector<qozc::Schema> schemas;
    schemas.reserve(schemaArgs.size());
    std::vector<qozc::RegistrationSchema> inputs;
    for (SchemaArg const& a : schemaArgs) {
      schemas.push_back(qozc::parseSchema(readFile(a.file), a.name, importLoader(args)));
      inputs.push_back({&schemas.back(), a.name, a.include});
    }
    std::optional<std::vector<std::string>> order;
    if (args.count("--order")) order = splitOrder(args["--order"]);
    std::filesystem::path dir = args["--out-dir"];
    writeIfChanged(dir / (args["--basename"] + ".cc"),
                   qozc::emitRegistration(args["--registration"], inputs, order));
  } catch (std::exception const& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--registration") return registration(argc, argv);
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  for (char const* required : {"--schema", "--name", "--out-dir", "--include", "--basename"}) {
    if (!args.count(required)) {
      std::cerr << "qozc: missing " << required << "\n";
      return 2;
    }
  }
  try {
    qozc::Schema schema =
        qozc::parseSchema(readFile(args["--schema"]), args["--name"], importLoader(args));
    qozc::Output out{args["--name"], args["--include"]};
    std::filesystem::path dir = args["--out-dir"];
    writeIfChanged(dir / (args["--basename"] + ".h"), qozc::emitHeader(schema, out));
    writeIfChanged(dir / (args["--basename"] + ".cc"), qozc::emitSource(schema, out));
  } catch (std::exception const& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
