// The registration source of a namespace made from several schemas.
#include "codegen/emit_registration.h"

#include <gtest/gtest.h>

#include "codegen/parser.h"

namespace qozc {
namespace {

// The lines of `text` that contain `needle`, in order.
std::vector<std::string> linesWith(std::string const& text, std::string const& needle) {
  // Lines come back without their newline and leading spaces, so expectations do not depend on the
  // indentation of the generated source; trailing text such as a comma stays. The needle must hold
  // a character other than a space, since find_first_not_of then has something to find in each
  // matching line.
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // A last line without a newline still counts: end becomes the text's size, and the step past
    // it ends the loop.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find(needle) != std::string::npos)
      out.push_back(line.substr(line.find_first_not_of(' ')));
    start = end + 1;
  }
  return out;
}

// Holder is declared after Item, the type of its children, and the two are entities, whose
// attribute numbers differ from those of a value type in the expectations below.
const char* const kFirst = R"(namespace Pfc;
entity Item { ctor on: bool; }
entity Holder { children item: Name -> Item; }
)";
// A value type with one ordinary field and one constant, so that the two kinds of row can be told
// apart in one table.
const char* const kSecond = R"(namespace Pfc;
value Alpha { when: Seconds = 0.0; const max: u8 = 3; }
)";

// The same three types appear in two orders: the type rows run Item, Holder, Alpha, as the schemas
// give them, while the kPreTouch rows are sorted by qualified name, which puts Alpha first and
// Qoz::Entity last. Alpha is a value type, and its touch row carries no forcePointerAccess entry,
// unlike those of the entities.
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
  // Only Holder's collection has a key, so the whole source holds a single key type line.
  EXPECT_EQ(linesWith(out, ".fwkKeyType = "),
            (std::vector<std::string>{".fwkKeyType = &Qoz::Name::_fwkType},"}));
  // The text is cut to the kPreTouch initialiser, because a search for "&" would also match rows
  // of the other tables. If the table were absent, substr would throw on npos and the test would
  // fail.
  std::string touches = out.substr(out.find("kPreTouch[] = {"));
  touches = touches.substr(0, touches.find("};"));
  EXPECT_EQ(
      linesWith(touches, "&"),
      (std::vector<std::string>{
          "{&Pfc::Alpha::_fwkType},",
          "{&Pfc::Holder::_fwkType, &dcbstate::internal::forcePointerAccess<Pfc::Holder>},",
          "{&Pfc::Item::_fwkType, &dcbstate::internal::forcePointerAccess<Pfc::Item>},",
          "{&Qoz::Entity::_fwkType, &dcbstate::internal::forcePointerAccess<Qoz::Entity>},"}));
  // The schemas' own headers come first, in the order given, followed by the two that do not
  // depend on the schemas.
  EXPECT_EQ(linesWith(out, "#include \""),
            (std::vector<std::string>{"#include \"first.h\"", "#include \"second.h\"",
                                      "#include \"qoz/builtin.h\"",
                                      "#include \"runtime/registration.h\""}));
  // Numbering restarts in each type: on and item are both 258 in their entities, while Alpha's
  // fields start at 2. A constant takes a number from the same sequence, so max is 3 after when.
  // The rows name the underlying C++ types: Seconds gives double, and u8 gives unsigned char.
  EXPECT_EQ(linesWith(out, "{AttrRowKind::"),
            (std::vector<std::string>{
                "{AttrRowKind::ctorArgScalar, 258, \"on\", &Qoz::Builtin<bool>::_fwkType},",
                "{AttrRowKind::children, 258, \"item\", &Pfc::Item::_fwkType, "
                "&Qoz::Name::_fwkType, \"name\", kItemArgs},",
                "{AttrRowKind::ctorArgField, 2, \"when\", &Qoz::Builtin<double>::_fwkType},",
                "{AttrRowKind::constant, 3, \"max\", &Qoz::Builtin<unsigned char>::_fwkType},"}));
  // Beside the rows, the declared type name is kept as text, so when reads Qoz::Seconds here
  // although its row points at double.
  EXPECT_NE(out.find("{\"on\", \"bool\"}"), std::string::npos);
  EXPECT_NE(out.find("{\"when\", \"Qoz::Seconds\"}"), std::string::npos);
  EXPECT_NE(out.find("void qozInitPfc()"), std::string::npos);
}

// The declaration order is a = 1, b = 0, and the expected rows are b then a: they are sorted by
// value, and that value stands where an attribute row has its number.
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

// Holder comes before Item, the type of its children, with Alpha from the other schema between
// them. An order is therefore taken as given, with no need for a type to follow those it uses.
TEST(EmitRegistration, AnExplicitOrderInterleavesTheSchemas) {
  Schema first = parseSchema(kFirst, "first.qoz");
  Schema second = parseSchema(kSecond, "second.qoz");
  std::string out = emitRegistration(
      "Pfc", {{&first, "first.qoz", "first.h"}, {&second, "second.qoz", "second.h"}},
      std::vector<std::string>{"Holder", "Alpha", "Item"});
  EXPECT_EQ(linesWith(out, ".type = "), (std::vector<std::string>{
                                            ".type = &Pfc::Holder::_fwkType,",
                                            ".type = &Pfc::Alpha::_fwkType,",
                                            ".type = &Pfc::Item::_fwkType,",
                                        }));
}

TEST(EmitRegistration, RefusesAnOrderThatMissesRepeatsOrInventsAType) {
  Schema first = parseSchema(kFirst, "first.qoz");
  Schema second = parseSchema(kSecond, "second.qoz");
  std::vector<RegistrationSchema> const both = {{&first, "first.qoz", "first.h"},
                                                {&second, "second.qoz", "second.h"}};
  struct Row {
    std::vector<std::string> order;
    char const* error;
  };
  // Each row breaks one rule only. The second and third still name all three declared types, so
  // their messages cannot come from a missing type.
  for (Row const& r : {
           Row{{"Holder", "Item"}, "the Pfc registration order leaves out Alpha"},
           Row{{"Holder", "Alpha", "Holder", "Item"},
               "the Pfc registration order names Holder twice"},
           Row{{"Holder", "Alpha", "Item", "Beta"},
               "the Pfc registration order names Beta, which no schema declares"},
       }) {
    try {
      emitRegistration("Pfc", both, r.order);
      // Reached only if the call returned. ADD_FAILURE does not end the test, so the remaining
      // rows still run.
      ADD_FAILURE() << "accepted " << r.error;
    } catch (std::runtime_error const& e) {
      // One side is a std::string, which makes EXPECT_EQ compare the text and not two pointers.
      EXPECT_EQ(e.what(), std::string(r.error));
    }
  }
}

// Each type is registered by the schema that declares it, never by one importing it; a
// schema whose import is not given would leave that schema's types unregistered.
TEST(EmitRegistration, ImportedTypesAreRegisteredOnceByTheirOwnSchema) {
  // Serves the one import that uses.qoz has; a request for another path throws and fails the test.
  auto load = [](std::string const& path) -> std::string {
    if (path == "second.qoz") return kSecond;
    throw std::runtime_error("no file " + path);
  };
  // Alpha reaches the generator along two paths, through this schema and through the import in
  // uses.qoz, yet one row is expected for it.
  Schema second = parseSchema(kSecond, "second.qoz");
  Schema uses = parseSchema(
      "namespace Pfc;\nimport \"second.qoz\";\nvalue Beta {\n  a: Alpha;\n}\n", "uses.qoz", load);
  std::string out =
      emitRegistration("Pfc", {{&second, "second.qoz", "second.h"}, {&uses, "uses.qoz", "uses.h"}});
  EXPECT_EQ(linesWith(out, ".type = "),
            (std::vector<std::string>{".type = &Pfc::Alpha::_fwkType,",
                                      ".type = &Pfc::Beta::_fwkType,"}));
  // The same importing schema, now without second.qoz in the list: the message must name both the
  // importer and the import.
  try {
    emitRegistration("Pfc", {{&uses, "uses.qoz", "uses.h"}});
    ADD_FAILURE() << "registered without the imported schema";
  } catch (std::runtime_error const& e) {
    EXPECT_EQ(e.what(),
              std::string("uses.qoz: imports second.qoz, which the Pfc registration is not given"));
  }
}

// The order passed here is present but empty, which differs from giving none; it is accepted
// because there is no type for it to miss. C++ has no arrays of length zero, so the type table is
// expected as an empty span.
TEST(EmitRegistration, ANamespaceWithoutTypesAnnouncesItselfAlone) {
  Schema empty = parseSchema("namespace Dcbx;\n", "empty.qoz");
  std::string out =
      emitRegistration("Dcbx", {{&empty, "empty.qoz", "empty.h"}}, std::vector<std::string>{});
  EXPECT_NE(out.find("constexpr std::span<TypeRow const> kTypes;"), std::string::npos);
  EXPECT_NE(out.find("void qozInitDcbx()"), std::string::npos);
}

// The first call mixes a Dcbx schema into Pfc. The second gives the same text under two paths, so
// that Pfc's Alpha is declared twice.
TEST(EmitRegistration, RefusesForeignNamespacesAndRepeatedTypes) {
  Schema pfc = parseSchema(kSecond, "second.qoz");
  Schema again = parseSchema(kSecond, "again.qoz");
  Schema other = parseSchema("namespace Dcbx;\nvalue Alpha { x: bool = false; }\n", "dcbx.qoz");
  EXPECT_THROW(emitRegistration("Pfc", {{&pfc, "second.qoz", "a.h"}, {&other, "dcbx.qoz", "b.h"}}),
               std::runtime_error);
  EXPECT_THROW(emitRegistration("Pfc", {{&pfc, "second.qoz", "a.h"}, {&again, "again.qoz", "b.h"}}),
               std::runtime_error);
}

// The type-name section of the library's 27 types: the offsets of the names, 601 bytes
// of names and 70 of fill, 671 in all.
TEST(TypeNameLayout, PlacesTheLibrarysNamesOnTheirOffsets) {
  // Dcbx::Status takes 13 bytes with its NUL, so the next name starts at 13.
  // Dcbx::CeeControlTlvInfo ends at 109, and the name after it needs 36 bytes, so it moves up to
  // 128. Dcbx::ApplicationPriorityEntry needs 31, one below the limit, and stays at 164 directly
  // behind its predecessor.
  std::vector<std::vector<std::string>> const blocks = {
      {"Dcbx::Status", "Dcbx::PeerPortStatus", "Dcbx::Config", "Dcbx::DcbxMode",
       "Dcbx::CeeETSConfigInfo", "Dcbx::CeeControlTlvInfo", "Dcbx::ApplicationPriorityConfigInfo",
       "Dcbx::ApplicationPriorityEntry", "Dcbx::ApplicationPrioritySel",
       "Dcbx::PriorityFlowControlConfigInfo", "Dcbx::TrafficClasses",
       "Dcbx::ApplicationPriorityEntry::Key"},
      {"Pfc::Status", "Pfc::PortStatus", "Pfc::PortWatchdogStatus", "Pfc::WatchdogQueueStatus",
       "Pfc::TxQueue", "Pfc::TxQueueId", "Pfc::QueueType", "Pfc::WatchdogQueueState",
       "Pfc::WatchdogQueueStuckRecoveryEventInfo", "Pfc::BoundedString44", "Pfc::Config",
       "Pfc::PortConfig", "Pfc::PortTimerConfig", "Pfc::WatchdogRecoveryConfig",
       "Pfc::WatchdogAction"},
  };
  // The 70 bytes of fill come from four gaps: 109 to 128, 281 to 288, 324 to 352 where the Pfc
  // block starts, and 496 to 512, which is 19 + 7 + 28 + 16.
  std::vector<std::size_t> const offsets = {0,   13,  34,  47,  62,  85,  128, 164, 195,
                                            224, 260, 288, 352, 364, 380, 404, 429, 442,
                                            457, 472, 512, 553, 574, 586, 602, 623, 651};
  std::vector<TypeNameSlot> const slots = typeNameLayout(blocks);
  ASSERT_EQ(slots.size(), offsets.size());
  std::size_t names = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    EXPECT_EQ(slots[i].offset, offsets[i]) << slots[i].name;
    // The added one is the name's NUL.
    names += slots[i].name.size() + 1;
  }
  EXPECT_EQ(slots.back().offset + slots.back().name.size() + 1, 671u);
  EXPECT_EQ(names, 601u);
}

// The library's unit: both routines, then the initialisers in the order given, the names
// kept per entity type, and one assembler block of the section with no label in it.
TEST(EmitLibraryRegistration, InitialisersInTheGivenOrderAndOneSectionBlock) {
  Schema first = parseSchema(kFirst, "first.qoz");
  Schema dcbx = parseSchema("namespace Dcbx;\nentity Root { a: u8; const b: u8 = 1; }\n", "d.qoz");
  // The empty braces at the end of each entry leave the order unset, so the types follow their
  // declarations.
  std::string out = emitLibraryRegistration(
      {{"Dcbx", {{&dcbx, "d.qoz", "d.h"}}, {}}, {"Pfc", {{&first, "first.qoz", "first.h"}}, {}}});
  EXPECT_EQ(linesWith(out, "loadNameSpace("),
            (std::vector<std::string>{
                "(dcbstate::internal::loadNameSpace(Dcbx::kLoad, &Dcbx::qozInitDcbx), true);",
                "(dcbstate::internal::loadNameSpace(Pfc::kLoad, &Pfc::qozInitPfc), true);"}));
  // The initialisers must rely on their position within the unit, not on priority or constructor
  // attributes.
  EXPECT_EQ(out.find("init_priority"), std::string::npos);
  EXPECT_EQ(out.find("constructor("), std::string::npos);
  // Cut to Item's own table, since quoted names occur in many other places of the source.
  std::string kept = out.substr(out.find("kItemKept[] = {"));
  kept = kept.substr(0, kept.find("};"));
  EXPECT_EQ(linesWith(kept, "\""),
            (std::vector<std::string>{"\"qozNboAttrLogSaForMsgChannel\",",
                                      "\"qozHasAttrLogInterface\",", "\"on\",", "\"fwkKey\","}));
  EXPECT_EQ(
      linesWith(out, "{\"Pfc::Holder\""),
      (std::vector<std::string>{"{\"Pfc::Holder\", &Pfc::Holder::_fwkType, &cachedHolder},"}));
  EXPECT_EQ(linesWith(out, ".pushsection").size(), 1u);
  std::string section = out.substr(out.find(".pushsection"));
  section = section.substr(0, section.find(".popsection"));
  EXPECT_EQ(linesWith(section, ".pushsection"),
            (std::vector<std::string>{".pushsection .qoz.type, \"aw\", @progbits"}));
  // One alignment serves both blocks; the start of the second is reached by explicit fill.
  EXPECT_EQ(linesWith(section, ".balign").size(), 1u);
  EXPECT_EQ(linesWith(section, ":\n").size(), 0u);
  // Dcbx's block, then Pfc's, each in the reverse of its load order.
  std::vector<std::string> named;
  for (std::string const& l : linesWith(section, "/* ")) {
    named.push_back(l.substr(l.find("/* ") + 3, l.find(" */") - l.find("/* ") - 3));
  }
  // Dcbx::Root ends at byte 11, so fill runs up to 32, where the Pfc block starts. Item is
  // declared, and so loaded, before Holder, which puts Holder's name first.
  EXPECT_EQ(named, (std::vector<std::string>{"Dcbx::Root", "fill", "Pfc::Holder", "Pfc::Item"}));
}

}  // namespace
}  // namespace qozc
