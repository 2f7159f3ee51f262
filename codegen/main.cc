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
// or, with --load-time yes, the library's registration unit: every namespace given (each
// --registration followed by its --order and --schema entries), its routine and its
// load-time initialiser, in the order given, and the type-name section.
//
// A schema's imports are read from the import root (the source tree), "." by default.
//
// An output is rewritten only when its text changed, so an unchanged schema rebuilds
// nothing that depends on it.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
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

// The --registration mode: each --registration starts a namespace, which the --order and
// the --schema entries after it complete; each --schema starts an entry that the next
// --name and --include complete. Without --load-time, one namespace's routine; with
// --load-time yes, the library's unit holding every namespace given, in that order.
int registration(int argc, char** argv) {
  struct Group {
    std::string nameSpace;
    std::optional<std::string> order;
    std::vector<SchemaArg> schemas;
  };
  std::map<std::string, std::string> args;
  std::vector<Group> groups;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i], value = argv[i + 1];
    if (key == "--registration") {
      groups.push_back({value, {}, {}});
    } else if (groups.empty()) {
      std::cerr << "qozc: " << key << " before --registration\n";
      return 2;
    } else if (key == "--order") {
      groups.back().order = value;
    } else if (key == "--schema") {
      groups.back().schemas.push_back({value, "", ""});
    } else if ((key == "--name" || key == "--include") && !groups.back().schemas.empty()) {
      SchemaArg& a = groups.back().schemas.back();
      (key == "--name" ? a.name : a.include) = value;
    } else if (key == "--out-dir" || key == "--basename" || key == "--import-root" ||
               key == "--load-time") {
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
  bool const loadTime = args.count("--load-time") && args["--load-time"] == "yes";
  if (!loadTime && groups.size() != 1) {
    std::cerr << "qozc: one --registration without --load-time yes\n";
    return 2;
  }
  for (Group const& g : groups) {
    if (g.schemas.empty()) {
      std::cerr << "qozc: missing --schema for " << g.nameSpace << "\n";
      return 2;
    }
    for (SchemaArg const& a : g.schemas) {
      if (a.name.empty() || a.include.empty()) {
        std::cerr << "qozc: --schema " << a.file << " needs --name and --include\n";
        return 2;
      }
    }
  }
  try {
    std::list<qozc::Schema> schemas;  // stable addresses for the inputs
    std::vector<qozc::NameSpaceSchemas> inputs;
    for (Group const& g : groups) {
      qozc::NameSpaceSchemas n{g.nameSpace, {}, {}};
      for (SchemaArg const& a : g.schemas) {
        schemas.push_back(qozc::parseSchema(readFile(a.file), a.name, importLoader(args)));
        n.schemas.push_back({&schemas.back(), a.name, a.include});
      }
      if (g.order) n.order = splitOrder(*g.order);
      inputs.push_back(std::move(n));
    }
    std::filesystem::path dir = args["--out-dir"];
    writeIfChanged(
        dir / (args["--basename"] + ".cc"),
        loadTime ? qozc::emitLibraryRegistration(inputs)
                 : qozc::emitRegistration(inputs[0].nameSpace, inputs[0].schemas, inputs[0].order));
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
