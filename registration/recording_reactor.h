// An introspection reactor that writes down every call as one line of text, then does what
// the framework's reactor does (so attribute tables fill as usual). Optionally throws at
// the n-th announced type, before announcing it.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "qoz/introspection.h"

namespace dcbstate::testing {

class RecordingReactor : public Qoz::IntrospectionReactor {
 public:
  // Installs a fresh recorder as the process's reactor.
  static Qoz::Ptr<RecordingReactor> installed(bool active = true) {
    Qoz::Ptr<RecordingReactor> r(new RecordingReactor);
    r->activeIs(active);
    globalIs(r);
    return r;
  }

  std::vector<std::string> calls;
  int throwAtType = 0;  // 1 for the first handleType; 0 never

  void handleNameSpace(Qoz::Name const& name) override {
    calls.push_back("namespace " + name.str());
    IntrospectionReactor::handleNameSpace(name);
  }
  void handleType(Qoz::Ptr<Qoz::QozType> const& type,
                  Qoz::Ptr<Qoz::QozType const> const& base) override {
    if (++types_ == throwAtType) throw std::runtime_error("refused " + type->name().str());
    calls.push_back("type " + type->name().str() + " base " + nameOf(base.ptr()));
    IntrospectionReactor::handleType(type, base);
  }
  void handleScopeExit() override {
    calls.push_back("exit");
    IntrospectionReactor::handleScopeExit();
  }
  Qoz::Ptr<Qoz::QozAttr> defNoninstantiatingAttr(
      Qoz::Ptr<Qoz::QozType> const& owner, Qoz::Name const& name,
      Qoz::Ptr<Qoz::QozType const> const& attrType, Qoz::Ptr<Qoz::QozType const> const& keyType,
      Qoz::QozAttr::AttrFlags const& flags, Qoz::QozAttr::QozAttrIntrospectionFlags introspection,
      Qoz::AttributeId id) override {
    char text[64];
    std::snprintf(text, sizeof text, " 0x%x/0x%x/0x%x", flags.w0, flags.w1, introspection);
    calls.push_back("define " + owner->name().str() + "." + name.str() + " " + std::to_string(id) +
                    " " + nameOf(attrType.ptr()) + " key " + nameOf(keyType.ptr()) + text);
    return IntrospectionReactor::defNoninstantiatingAttr(owner, name, attrType, keyType, flags,
                                                         introspection, id);
  }
  void handleAttr(Qoz::Ptr<Qoz::QozAttr> const& attr) override {
    calls.push_back("attr " + attr->owner()->name().str() + "." + attr->name().str() + " " +
                    std::to_string(attr->id()));
  }
  void handleAttrContextExit() override { calls.push_back("attr exit"); }

 private:
  static std::string nameOf(Qoz::QozType const* t) { return t ? t->name().str() : "-"; }
  int types_ = 0;
};

}  // namespace dcbstate::testing
