// The registration source of a namespace made from several schemas.
#include "codegen/emit_registration.h"

#include <gtest/gtest.h>

#include "codegen/parser.h"

namespace qozc {
namespace {

// The lines of `text` that contain `needle`, in order.
std::vector<std::string> linesWith(std::string const& text, std::string const& needle) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find(needle) != std::string::npos)
      out.push_back(line.substr(line.find_first_not_of(' ')));
    start = end + 1;
  }
  return out;
}

const char* const kFirst = R"(namespace Pfc;
entity Item { ctor on: bool; }
entity Holder { children item: Name -> Item; }
)";
const char* const kSecond = R"(namespace Pfc;
value Alpha { when: Seconds = 0.0; const max: u8 = 3; }
)";

TEST(EmitRegistration, TypesFollowSchemaThenDeclarationOrderAndTouchesAreSorted) {
  Schema first = parseSchema(kFirst, "first.qoz");
  Schema second = parseSchema(kSecond, "second.qoz");
  std::string out = emitRegistration(
      "Pfc", {{&first, "first.qoz", "first.h"}, {&second, "second.qoz", "second.h"}});

  EXPECT_EQ(linesWith(out, ".type = "), (std::vector<std::string>{
                                            ".type = &Pfc::Item::_fwkType,",
                                            ".type = &Pfc::Holder::_fwkType,",
                                            ".type = &Pfc::Alpha::_fwkType,",
                                        }));
  EXPECT_EQ(linesWith(out, ".fwkKeyType = "),
            (std::vector<std::string>{".fwkKeyType = &Qoz::Name::_fwkType},"}));
  std::string touches = out.substr(out.find("kPreTouch[] = {"));
  touches = touches.substr(0, touches.find("};"));
  EXPECT_EQ(linesWith(touches, "&"),
            (std::vector<std::string>{"&Pfc::Alpha::_fwkType,", "&Pfc::Holder::_fwkType,",
                                      "&Pfc::Item::_fwkType,", "&Qoz::Entity::_fwkType,"}));
  EXPECT_EQ(linesWith(out, "#include \""),
            (std::vector<std::string>{"#include \"first.h\"", "#include \"second.h\"",
                                      "#include \"qoz/builtin.h\"",
                                      "#include \"runtime/registration.h\""}));
  EXPECT_EQ(linesWith(out, "{AttrRowKind::"),
            (std::vector<std::string>{
                "{AttrRowKind::ctorArgScalar, 258, \"on\", &Qoz::Builtin<bool>::_fwkType},",
                "{AttrRowKind::children, 258, \"item\", &Pfc::Item::_fwkType, "
                "&Qoz::Name::_fwkType, \"name\", kItemArgs},",
                "{AttrRowKind::ctorArgField, 2, \"when\", &Qoz::Builtin<double>::_fwkType},",
                "{AttrRowKind::constant, 3, \"max\", &Qoz::Builtin<unsigned char>::_fwkType},"}));
  EXPECT_NE(out.find("{\"on\", \"bool\"}"), std::string::npos);
  EXPECT_NE(out.find("{\"when\", \"Qoz::Seconds\"}"), std::string::npos);
  EXPECT_NE(out.find("void qozInitPfc()"), std::string::npos);
}

TEST(EmitRegistration, EnumeratorsAreRegisteredByValue) {
  Schema s = parseSchema(R"(namespace Pfc;
enum Zeta { a = 1; b = 0; }
)",
                         "z.qoz");
  std::string out = emitRegistration("Pfc", {{&s, "z.qoz", "z.h"}});
  EXPECT_EQ(
      linesWith(out, "{AttrRowKind::"),
      (std::vector<std::string>{"{AttrRowKind::enumerator, 0, \"b\", &Pfc::_fwkType_Zeta},",
                                "{AttrRowKind::enumerator, 1, \"a\", &Pfc::_fwkType_Zeta},"}));
}

TEST(EmitRegistration, RefusesForeignNamespacesAndRepeatedTypes) {
  Schema pfc = parseSchema(kSecond, "second.qoz");
  Schema again = parseSchema(kSecond, "again.qoz");
  Schema other = parseSchema("namespace Dcbx;\nvalue Alpha { x: bool = false; }\n", "dcbx.qoz");
  EXPECT_THROW(emitRegistration("Pfc", {{&pfc, "second.qoz", "a.h"}, {&other, "dcbx.qoz", "b.h"}}),
               std::runtime_error);
  EXPECT_THROW(emitRegistration("Pfc", {{&pfc, "second.qoz", "a.h"}, {&again, "again.qoz", "b.h"}}),
               std::runtime_error);
}

}  // namespace
}  // namespace qozc
