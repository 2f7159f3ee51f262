// qozc: compiles one schema file into a C++ header and source.
//
//   qozc --schema <file> --name <as the banner names it> --out-dir <dir>
//        --include <the header as the source includes it> --basename <name>
//
// An output is rewritten only when its text changed, so an unchanged schema rebuilds
// nothing that depends on it.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "codegen/emit.h"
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
    if (!out) throw std::runtime_error("cannot write " + temp.string());
  }
  std::filesystem::rename(temp, path);
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> args;
  for (int i = 1; i + 1 < argc; i += 2) args[argv[i]] = argv[i + 1];
  for (char const* required : {"--schema", "--name", "--out-dir", "--include", "--basename"}) {
    if (!args.count(required)) {
      std::cerr << "qozc: missing " << required << "\n";
      return 2;
    }
  }
  try {
    qozc::Schema schema = qozc::parseSchema(readFile(args["--schema"]), args["--name"]);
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
