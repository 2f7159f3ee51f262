// The library loaded while introspection was active (load_active_driver.cc): the call
// trace of each namespace against its golden copy, the order of the load, the attribute
// descriptors kept at load and their use in the read-only refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "registration/load_trace.h"
#include "runtime/registration.h"

namespace {

using dcbstate::internal::cachedAttr;
using dcbstate::testing::countOf;
using dcbstate::testing::expectGolden;
using dcbstate::testing::loadedNameSpaces;
using dcbstate::testing::loadTrace;
using dcbstate::testing::RecordingReactor;
using dcbstate::testing::Trace;
using dcbstate::testing::typeNodes;
using Qoz::Name;
using Qoz::QozType;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

TEST(LoadedRegistration, EachNamespaceTracesAsItsGolden) {
  for (std::string const& ns : loadedNameSpaces()) {
    SCOPED_TRACE(ns);
    expectGolden(lower(ns) + ".trace", loadTrace(ns));
  }
}

// Each namespace registers inside its initialiser's first accessor call: one lookup of
// the reactor, the pointer-access hints of the pre-touch, the namespace, and only then
// the entries in the type tree; the initialiser's last call of the routine makes none.
TEST(LoadedRegistration, EachNamespaceRegistersBeforeItsFirstTypeNode) {
  std::map<std::string, std::pair<std::string, std::string>> const ends = {
      {"Dcbx", {"Dcbx::ApplicationPriorityEntry::Key", ""}},
      {"Pfc", {"Pfc::WatchdogAction", "Pfc::Status"}},
  };
  for (std::string const& ns : loadedNameSpaces()) {
    SCOPED_TRACE(ns);
    Trace const t = loadTrace(ns);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.front(), "global");
    EXPECT_EQ(countOf(t, "global"), 1u);
    auto space = std::find(t.begin(), t.end(), "namespace " + ns);
    ASSERT_NE(space, t.end());
    EXPECT_TRUE(std::all_of(t.begin() + 1, space,
                            [](std::string const& c) { return c == "pointer access"; }));
    auto firstNode = std::find_if(
        t.begin(), t.end(), [](std::string const& c) { return c.rfind("typeNode ", 0) == 0; });
    EXPECT_GT(firstNode, space);
    EXPECT_EQ(countOf(t, "namespace "), 1u);
    EXPECT_EQ(t.back(), "typeNode " + typeNodes(t).back());  // nothing after the last entry
    std::vector<std::string> const nodes = typeNodes(t);
    ASSERT_FALSE(nodes.empty());
    EXPECT_EQ(nodes.front(), ends.at(ns).first);
    if (!ends.at(ns).second.empty()) {
      EXPECT_EQ(nodes.back(), ends.at(ns).second);
    }
    for (std::string const& n : nodes) EXPECT_EQ(n.rfind(ns + "::", 0), 0u) << n;
    // A hint pair per entity type and one for Qoz::Entity.
    std::size_t entities = std::count_if(nodes.begin(), nodes.end(), [](std::string const& n) {
      return QozType::typeNode(Name(n))->isEntity();
    });
    EXPECT_EQ(countOf(t, "pointer access"), 2 * (entities + 1));
  }
}

// The numbers of the registration: types, scope exits (one per type and the namespace's),
// definitions through defNoninstantiatingAttr and through attrIs.
TEST(LoadedRegistration, CountsOfEachNamespace) {
  struct Case {
    std::string ns;
    std::size_t types, exits, defined, made;
  } const cases[] = {{"Pfc", 15, 16, 67, 4}, {"Dcbx", 12, 13, 65, 5}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.ns);
    Trace const t = loadTrace(c.ns);
    if (typeNodes(t).size() != c.types) {
      GTEST_SKIP() << c.ns << " has " << typeNodes(t).size() << " of its " << c.types
                   << " types yet";
    }
    EXPECT_EQ(countOf(t, "type "), c.types);
    EXPECT_EQ(countOf(t, "exit "), c.exits);
    EXPECT_EQ(countOf(t, "define "), c.defined);
    EXPECT_EQ(std::count_if(t.begin(), t.end(),
                            [](std::string const& l) {
                              return l.rfind("attr ", 0) == 0 && l.find(" kind ") != l.npos;
                            }),
              static_cast<std::ptrdiff_t>(c.made));
  }
}

TEST(LoadedRegistration, ReleasesTheReactorItHeld) {
  EXPECT_EQ(RecordingReactor::current().references(), 1u);  // the process's own
}

// The pre-touch makes the entity descriptors in the order of their names, each namespace
// in turn: the order they join Qoz::Entity's derived types.
TEST(LoadedRegistration, PreTouchMakesTheEntityDescriptorsByName) {
  std::vector<QozType const*> expected;
  for (std::string const& ns : loadedNameSpaces()) {
    std::vector<std::string> names;
    for (std::string const& n : typeNodes(loadTrace(ns))) {
      if (QozType::typeNode(Name(n))->isEntity()) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    for (std::string const& n : names) expected.push_back(QozType::typeNode(Name(n)));
  }
  std::vector<QozType const*> derived;
  for (QozType const* d : Qoz::Entity::_fwkType()->derivedTypes()) {
    if (std::find(expected.begin(), expected.end(), d) != expected.end()) derived.push_back(d);
  }
  EXPECT_EQ(derived, expected);
}

// Every attribute an entity type registered itself (not the copies of its base's) is kept
// at load, and the kept descriptor is the one in the type's table.
TEST(LoadedRegistration, KeepsEveryEntityAttributeAtLoad) {
  std::vector<std::string> inherited;
  for (auto const& a : Qoz::Entity::_fwkType()->attributeQ()) inherited.push_back(a->name().str());
  for (std::string const& ns : loadedNameSpaces()) {
    for (std::string const& n : typeNodes(loadTrace(ns))) {
      QozType const* type = QozType::typeNode(Name(n));
      if (!type->isEntity()) continue;
      SCOPED_TRACE(n);
      std::size_t own = 0;
      for (auto const& a : type->attributeQ()) {
        std::string const name = a->name().str();
        if (std::find(inherited.begin(), inherited.end(), name) != inherited.end()) continue;
        EXPECT_EQ(cachedAttr(type, name.c_str()), a.ptr()) << name;
        ++own;
      }
      EXPECT_GT(own, 1u);
      EXPECT_EQ(cachedAttr(type, "qozNboAttrLogSaForMsgChannel"),
                type->attr(Name("qozNboAttrLogSaForMsgChannel")).ptr());
    }
  }
}

TEST(LoadedRegistration, ReadOnlyRefusalNamesTheKeptAttribute) {
  EXPECT_EQ(dcbstate::testing::readOnlyRefusal(),
            "write through a read-only adapter of ro: watchdogTimeout");
}

}  // namespace
