/*
 * Turns schema text into a checked Schema. The Lexer cuts the text into tokens with positions, and
 * the Parser reads them by recursive descent, holding one current token, into imports and
 * declarations. parseWithImports then loads each import recursively and attaches it, and only
 * after that runs checkSchema on the importing schema, so imported schemas are checked first. A
 * syntax or import error stops everything at once with a SchemaError that gives file, line and
 * column, so no partial Schema is returned.
 */
#include "codegen/parser.h"

#include <cctype>
#include <set>
#include <utility>

namespace qozc {
namespace {

// The text of a string token leaves out its quotes. A default token is the end token, with empty
// text.
struct Token {
  enum class Kind { word, number, string, symbol, end } kind = Kind::end;
  std::string text;
  SourceLoc loc;
};

// Holds references to the text and file name, so both must outlive it. That also makes a copy
// cheap, which Parser::peek relies on.
class Lexer {
 public:
  Lexer(std::string const& text, std::string const& file) : text_(text), file_(file) {}

  // Returns the end token again on each call once the text is used up, so callers may ask past the
  // end. The branches are ordered: a '-' before a digit starts a number, before '>' an arrow, and
  // otherwise is an error.
  Token next() {
    skipSpaceAndComments();
    Token t;
    t.loc = {line_, column_};
    if (pos_ >= text_.size()) return t;
    char c = text_[pos_];
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      t.kind = Token::Kind::word;
      while (pos_ < text_.size() &&
             (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) {
        t.text += advance();
      }
    } else if (std::isdigit(static_cast<unsigned char>(c)) ||
               (c == '-' && pos_ + 1 < text_.size() &&
                std::isdigit(static_cast<unsigned char>(text_[pos_ + 1])))) {
      t.kind = Token::Kind::number;
      // Taken without a test because it may be the minus sign. It also makes t.text non-empty,
      // which signedExponent needs for back().
      t.text += advance();
      // Reads greedily and leaves validation to the users of the token: 12abc and 1.2.3 each
      // become one number token, so an error can quote the whole of it.
      while (pos_ < text_.size() &&
             (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '.' ||
              (signedExponent(t.text) && (text_[pos_] == '-' || text_[pos_] == '+')))) {
        t.text += advance();
      }
    } else if (c == '"') {
      t.kind = Token::Kind::string;
      advance();
      while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\n') t.text += advance();
      // A string ends on its own line and has no escapes. The error points at the opening quote,
      // not at the place where the text ran out.
      if (pos_ >= text_.size() || text_[pos_] != '"') fail(t.loc, "unterminated string");
      advance();
    } else if (c == '-' && pos_ + 1 < text_.size() && text_[pos_ + 1] == '>') {
      t.kind = Token::Kind::symbol;
      t.text = "->";
      advance();
      advance();
    } else if (c == ':' && pos_ + 1 < text_.size() && text_[pos_ + 1] == ':') {
      t.kind = Token::Kind::symbol;
      t.text = "::";
      advance();
      advance();
    } else if (std::string("{}[]():;=,.").find(c) != std::string::npos) {
      t.kind = Token::Kind::symbol;
      t.text = advance();
    } else {
      fail(t.loc, std::string("unexpected character '") + c + "'");
    }
    return t;
  }

  std::string lineAt(int line) const {
    std::size_t start = 0;
    for (int l = 1; l < line && start != std::string::npos; ++l) {
      start = text_.find('\n', start);
      if (start != std::string::npos) ++start;
    }
    if (start == std::string::npos) return {};
    std::size_t end = text_.find('\n', start);
    std::string s = text_.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::size_t first = s.find_first_not_of(" \t");
    return first == std::string::npos ? std::string() : s.substr(first);
  }

  [[noreturn]] void fail(SourceLoc loc, std::string const& message) const {
    throw SchemaError(file_ + ":" + std::to_string(loc.line) + ":" + std::to_string(loc.column) +
                      ": " + message);
  }

 private:
  // A decimal number so far ending in its exponent mark, so a sign may follow (1e-3).
  static bool signedExponent(std::string const& number) {
    // An 'e' in a hexadecimal number is a digit, not an exponent mark, so 0x1e-3 stops before the
    // '-', while 1e-3 is one token.
    return (number.back() == 'e' || number.back() == 'E') &&
           number.find_first_of("xX") == std::string::npos;
  }
  // The one place that moves pos_, which keeps line_ and column_ in step with it. Columns count
  // bytes, and a tab counts as one.
  char advance() {
    char c = text_[pos_++];
    if (c == '\n') {
      ++line_;
      column_ = 1;
    } else {
      ++column_;
    }
    return c;
  }
  // A comment is skipped up to its newline but not past it; the next round takes the newline as
  // space, and advance counts the line.
  void skipSpaceAndComments() {
    while (pos_ < text_.size()) {
      if (std::isspace(static_cast<unsigned char>(text_[pos_]))) {
        advance();
      } else if (text_.compare(pos_, 2, "//") == 0) {
        while (pos_ < text_.size() && text_[pos_] != '\n') advance();
      } else {
        break;
      }
    }
  }

  std::string const& text_;
  std::string const& file_;
  std::size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
};

// Member modifiers, written before the member's name.
const std::set<std::string> kModifiers = {"const",    "ctor",      "counter", "children",
                                          "values",   "records",   "child",   "alias",
                                          "computed", "inherited", "derived", "key"};

class Parser {
 public:
  // Reads the first token, so tok_ is valid before any parse method looks at it.
  Parser(std::string const& text, std::string const& file) : lex_(text, file) { take(); }

  Schema parse() {
    Schema s;
    expectWord("namespace");
    s.nameSpace = expectName("a namespace name");
    expectSymbol(";");
    // Imports are accepted only before the first declaration; a later one reaches parseDecl and is
    // refused there as an unknown declaration.
    while (isWord("import")) {
      take();
      Import i;
      // The position is that of the path, not of the word import, so errors found later while
      // loading point at the path: column 8 in 'import "a.qoz";'.
      i.loc = tok_.loc;
      if (tok_.kind != Token::Kind::string)
        fail(tok_.loc, "expected the imported schema's path, found " + describe());
      i.path = tok_.text;
      take();
      expectSymbol(";");
      for (Import const& earlier : s.imports) {
        if (earlier.path == i.path) fail(i.loc, "'" + i.path + "' is imported twice");
      }
      // At least five characters means that something stands before .qoz. headerPath relies on the
      // suffix when it cuts four characters off.
      if (i.path.size() < 5 || i.path.compare(i.path.size() - 4, 4, ".qoz") != 0)
        fail(i.loc, "an imported schema's path ends in .qoz");
      s.imports.push_back(std::move(i));
    }
    while (tok_.kind != Token::Kind::end) {
      Decl d = parseDecl();
      // A nested type comes right before the type it is declared in.
      for (Decl& n : nested_) s.decls.push_back(std::move(n));
      // The elements were moved from, so they must go before the next declaration collects its own
      // nested types.
      nested_.clear();
      s.decls.push_back(std::move(d));
    }
    return s;
  }

  [[noreturn]] void fail(SourceLoc loc, std::string const& m) const { lex_.fail(loc, m); }

 private:
  void take() { tok_ = lex_.next(); }
  // The token after the current one.
  Token peek() const {
    // Lexing on a copy leaves the position of lex_ untouched, so the token seen here is read again
    // by the next take.
    Lexer ahead = lex_;
    return ahead.next();
  }
  bool isSymbol(char const* s) const { return tok_.kind == Token::Kind::symbol && tok_.text == s; }
  bool isWord(char const* s) const { return tok_.kind == Token::Kind::word && tok_.text == s; }
  std::string describe() const {
    return tok_.kind == Token::Kind::end ? "end of file" : "'" + tok_.text + "'";
  }
  void expectSymbol(char const* s) {
    if (!isSymbol(s)) fail(tok_.loc, std::string("expected '") + s + "', found " + describe());
    take();
  }
  void expectWord(char const* w) {
    if (!isWord(w)) fail(tok_.loc, std::string("expected '") + w + "', found " + describe());
    take();
  }
  std::string expectName(char const* what) {
    if (tok_.kind != Token::Kind::word)
      fail(tok_.loc, std::string("expected ") + what + ", found " + describe());
    // Copied before take, which overwrites tok_.
    std::string s = tok_.text;
    take();
    return s;
  }

  // Reads one declaration through its closing brace and returns it. Types nested in it do not come
  // back in the result but are left in nested_ for parse to place.
  Decl parseDecl() {
    Decl d;
    d.loc = tok_.loc;
    d.sourceLine = lex_.lineAt(d.loc.line);
    if (isWord("enum")) {
      d.kind = Decl::Kind::enumeration;
    } else if (isWord("value")) {
      d.kind = Decl::Kind::value;
    } else if (isWord("entity")) {
      d.kind = Decl::Kind::entity;
    } else {
      fail(tok_.loc, "expected 'enum', 'value' or 'entity', found " + describe());
    }
    take();
    d.name = expectName("a type name");
    if (isSymbol(":")) {
      if (d.kind != Decl::Kind::value) fail(tok_.loc, d.name + ": only a value type has a base");
      take();
      d.base = parseType();
    }
    d.options = parseOptions();
    expectSymbol("{");
    while (!isSymbol("}")) {
      // Checked ahead of the member parsers so that the error names the declaration left open
      // instead of a missing member name.
      if (tok_.kind == Token::Kind::end) fail(tok_.loc, "expected '}' to close " + d.name);
      if (d.kind == Decl::Kind::enumeration) {
        d.enumerators.push_back(parseEnumerator());
      } else if ((isWord("value") || isWord("enum") || isWord("entity")) &&
                 !(peek().kind == Token::Kind::symbol && peek().text == ":")) {
        // `value Name ...` (not `value: T`, a field named value) declares a nested type.
        if (d.kind != Decl::Kind::value || depth_ > 0 || !isWord("value"))
          fail(tok_.loc, d.name + ": only a value type is declared inside a value type");
        // depth_ is 1 while the nested declaration is read, so a further value type inside it is
        // refused. With one level of nesting, the enclosing name alone is the full scope.
        ++depth_;
        Decl n = parseDecl();
        --depth_;
        n.scope = d.name;
        nested_.push_back(std::move(n));
      } else {
        d.attrs.push_back(parseAttr());
      }
    }
    take();
    return d;
  }

  Enumerator parseEnumerator() {
    Enumerator e;
    e.loc = tok_.loc;
    e.name = expectName("an enumerator name");
    expectSymbol("=");
    if (tok_.kind != Token::Kind::number)
      fail(tok_.loc, "expected the enumerator's value, found " + describe());
    try {
      std::size_t used = 0;
      // Base 0 reads 0x10 as 16 and 010 as 8. stoll stops at the first character it cannot use, so
      // for 12abc it yields 12 with used at 2 of 5, and the size test refuses it. A value outside
      // long long throws, and the same handler reports it.
      e.value = std::stoll(tok_.text, &used, 0);
      if (used != tok_.text.size()) throw std::invalid_argument("junk");
    } catch (std::exception const&) {
      fail(tok_.loc, "bad enumerator value '" + tok_.text + "'");
    }
    take();
    expectSymbol(";");
    return e;
  }

  // Reads modifiers, name, type, then an optional '-> type', default and options. Nothing is
  // judged until classify runs at the end, because its rules depend on the modifiers, key type and
  // default together.
  Attr parseAttr() {
    Attr a;
    a.loc = tok_.loc;
    a.sourceLine = lex_.lineAt(a.loc.line);
    std::set<std::string> mods;
    // A modifier's word followed by ':' is the member's name ("key: Key;").
    while (tok_.kind == Token::Kind::word && kModifiers.count(tok_.text) &&
           !(peek().kind == Token::Kind::symbol && peek().text == ":")) {
      if (!mods.insert(tok_.text).second) fail(tok_.loc, "repeated modifier '" + tok_.text + "'");
      take();
    }
    a.name = expectName("an attribute name");
    expectSymbol(":");
    a.type = parseType();
    if (isSymbol("->")) {
      take();
      // The first type is known to be the key only once the arrow appears, so it is moved over and
      // the member type read in its place.
      a.keyType = a.type;
      a.type = parseType();
    }
    if (isSymbol("=")) {
      take();
      a.defaultValue = parseLiteral();
    }
    a.options = parseOptions();
    expectSymbol(";");
    classify(a, mods);
    return a;
  }

  // Sets the member's kind from its modifiers and refuses combinations that make no sense. The
  // order of the tests decides which error is raised: 'ctor children' is reported as 'children'
  // taking no other modifier. All errors point at the start of the member.
  void classify(Attr& a, std::set<std::string> const& mods) {
    // Called only for a modifier known to be present, so a size above one means that another
    // stands beside it.
    auto only = [&](char const* m) {
      if (mods.size() > 1) fail(a.loc, std::string("'") + m + "' takes no other modifier");
    };
    bool collection = !a.keyType.name.empty();
    if (mods.count("derived")) {
      if (collection)
        fail(a.loc, a.name + ": 'Key -> Member' needs 'children', 'values' or 'records'");
      only("derived");
      a.kind = AttrKind::derived;
      // The lexer gives no dotted words; parseLiteral joins them, so k.x arrives as one word with
      // a dot. Only the presence of a dot is tested, and k.x.y passes this step too.
      bool path = a.defaultValue && a.defaultValue->kind == Literal::Kind::word &&
                  a.defaultValue->text.find('.') != std::string::npos;
      if (!path)
        fail(a.loc, a.name + ": a derived field names its source: 'derived " + a.name +
                        ": T = field.sub'");
      return;
    }
    for (auto [mod, kind] :
         {std::pair{"children", AttrKind::children}, std::pair{"values", AttrKind::values},
          std::pair{"records", AttrKind::records}}) {
      if (!mods.count(mod)) continue;
      if (!collection) fail(a.loc, a.name + ": a collection needs 'Key -> Member'");
      only(mod);
      a.kind = kind;
      if (a.defaultValue) fail(a.loc, a.name + ": a collection has no default");
      return;
    }
    if (collection)
      fail(a.loc, a.name + ": 'Key -> Member' needs 'children', 'values' or 'records'");
    if (mods.count("child")) {
      only("child");
      a.kind = AttrKind::child;
      if (a.defaultValue) fail(a.loc, a.name + ": a child has no default");
      return;
    }
    for (auto [mod, kind] :
         {std::pair{"alias", AttrKind::alias}, std::pair{"computed", AttrKind::computed},
          std::pair{"inherited", AttrKind::inherited}}) {
      if (!mods.count(mod)) continue;
      only(mod);
      a.kind = kind;
      bool call = a.defaultValue && a.defaultValue->kind == Literal::Kind::call;
      bool word = a.defaultValue && a.defaultValue->kind == Literal::Kind::word;
      if (kind == AttrKind::alias && !word)
        fail(a.loc, a.name + ": an alias names its field: 'alias " + a.name + ": T = field'");
      if (kind == AttrKind::computed && !call)
        fail(a.loc, a.name + ": a computed attribute needs 'fn(field, ...)'");
      if (kind == AttrKind::inherited && a.defaultValue)
        fail(a.loc, a.name + ": an inherited field takes its base's default");
      return;
    }
    // The computed kind has returned by now, so a call here belongs to a key, constant, counter or
    // plain member, none of which may have one.
    if (a.defaultValue && a.defaultValue->kind == Literal::Kind::call)
      fail(a.loc, a.name + ": only a computed attribute is computed");
    if (mods.count("key")) {
      only("key");
      a.kind = AttrKind::key;
      if (a.defaultValue) fail(a.loc, a.name + ": a key is given to the constructor");
      return;
    }
    if (mods.count("const")) {
      only("const");
      a.kind = AttrKind::constant;
      if (!a.defaultValue) fail(a.loc, a.name + ": a constant needs a value");
      return;
    }
    // Only ctor and counter can be left at this point, and they may occur together. A member
    // without counter becomes a scalar whatever its type, since type names are still plain text
    // here.
    a.ctorArg = mods.count("ctor") != 0;
    a.kind = mods.count("counter") ? AttrKind::counter : AttrKind::scalar;
    if (a.ctorArg && a.defaultValue)
      fail(a.loc, a.name + ": a constructor argument has no default");
  }

  // Keeps a qualified name as one text, such as N::V::K, without looking it up.
  TypeRef parseType() {
    TypeRef t;
    t.loc = tok_.loc;
    t.name = expectName("a type");
    while (isSymbol("::")) {
      take();
      t.name += "::" + expectName("a type");
    }
    return t;
  }

  // For a call, text holds the function name and args the field names. The word case consumes its
  // own tokens and returns; the other cases share the take at the end.
  Literal parseLiteral() {
    Literal l;
    l.text = tok_.text;
    switch (tok_.kind) {
      case Token::Kind::number:
        l.kind = Literal::Kind::number;
        break;
      case Token::Kind::word:
        l.kind = Literal::Kind::word;
        take();
        while (isSymbol(".")) {  // a field of a field: key.sel
          take();
          l.text += "." + expectName("a field name");
        }
        if (isSymbol("(")) {
          l.kind = Literal::Kind::call;
          take();
          // An empty list is accepted, but a trailing comma is not, as a name must follow it. At
          // the end of the text one of the two expect calls throws, so the loop ends.
          while (!isSymbol(")")) {
            if (!l.args.empty()) expectSymbol(",");
            l.args.push_back(expectName("a field name"));
          }
          take();
        }
        return l;
      case Token::Kind::string:
        l.kind = Literal::Kind::string;
        break;
      default:
        fail(tok_.loc, "expected a value, found " + describe());
    }
    take();
    return l;
  }

  // Without '[' the result is empty and no token is used. A name is read before ']' is tested, so
  // both [] and a trailing comma are errors.
  Options parseOptions() {
    Options opts;
    if (!isSymbol("[")) return opts;
    take();
    while (true) {
      SourceLoc at = tok_.loc;
      std::string key = expectName("an option");
      std::optional<Literal> value;
      if (isSymbol("=")) {
        take();
        value = parseLiteral();
      }
      // An option without '=' is stored with no value, which keeps [max] distinct from [max = 3].
      if (!opts.emplace(key, value).second) fail(at, "repeated option '" + key + "'");
      if (isSymbol("]")) break;
      expectSymbol(",");
    }
    take();
    return opts;
  }

  // Already past tok_, so its next token is the one after the current.
  Lexer lex_;
  Token tok_;
  std::vector<Decl> nested_;  // the nested types of the declaration being read
  int depth_ = 0;             // inside a declaration's braces: 1
};

}  // namespace

// Declared between the unnamed namespaces to give it external linkage; inside one it would name a
// different function, local to this file.
void checkSchema(Schema& schema, std::string const& fileName);

namespace {

// Gives the same message format as Lexer::fail, for errors found once the parser is gone.
[[noreturn]] void failAt(std::string const& file, SourceLoc loc, std::string const& m) {
  throw SchemaError(file + ":" + std::to_string(loc.line) + ":" + std::to_string(loc.column) +
                    ": " + m);
}

// `importing` holds the schemas being read, outermost first, to refuse an import cycle.
Schema parseWithImports(std::string const& text, std::string const& fileName,
                        ImportLoader const& load, std::vector<std::string>& importing) {
  Schema s = Parser(text, fileName).parse();
  // Pushed before the loop so that a schema importing itself is caught. If main.qoz imports a.qoz
  // and that imports main.qoz, the list is main.qoz, a.qoz, and the error is placed in a.qoz.
  // Paths are compared as text.
  importing.push_back(fileName);
  for (Import& i : s.imports) {
    for (std::string const& open : importing) {
      if (open == i.path) failAt(fileName, i.loc, "'" + i.path + "' imports itself");
    }
    if (!load) failAt(fileName, i.loc, "cannot import '" + i.path + "' here");
    std::string imported;
    // Only the load is inside the try. An error in the imported schema's own text passes through
    // with its own file and position, while a failed read is reported at the import.
    try {
      imported = load(i.path);
    } catch (std::exception const& e) {
      failAt(fileName, i.loc, "cannot import '" + i.path + "': " + e.what());
    }
    auto schema = std::make_shared<Schema>(parseWithImports(imported, i.path, load, importing));
    if (schema->nameSpace != s.nameSpace) {
      failAt(fileName, i.loc,
             "'" + i.path + "' declares namespace " + schema->nameSpace + ", not " + s.nameSpace);
    }
    i.schema = std::move(schema);
  }
  // Only schemas still being read stay in the list, so two imports may share a third. That one is
  // then loaded and parsed once for each, giving separate Schema objects.
  importing.pop_back();
  checkSchema(s, fileName);
  return s;
}

}  // namespace

// Needs a path ending in .qoz, which parse has checked: x/base.qoz gives x/base.h.
std::string Import::headerPath() const { return path.substr(0, path.size() - 4) + ".h"; }

Schema parseSchema(std::string const& text, std::string const& fileName, ImportLoader const& load) {
  // Starts empty on each call, so a call that throws leaves no stale names behind for the next.
  std::vector<std::string> importing;
  return parseWithImports(text, fileName, load, importing);
}

}  // namespace qozc
