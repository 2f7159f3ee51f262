// An introspection reactor that writes down every registration call as one line of text,
// then does what the framework's reactor does (so attribute tables fill as usual). It
// also watches the calls made outside the reactor (the lookups of the process's reactor,
// the pointer-access hints, entries in the type tree), and writes down what the calls on
// a descriptor left in it: a type's header at the first call after its handleType, its
// value attribute at its scope exit, an attribute's settings when it is announced.
// Optionally throws at the n-th announced type, before announcing it.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "qoz/introspection.h"

namespace dcbstate::testing {

class RecordingReactor : public Qoz::IntrospectionReactor, public Qoz::IntrospectionObserver {
 public:
  // Installs a fresh recorder as the process's reactor and observer.
  static Qoz::Ptr<RecordingReactor> installed(bool active = true) {
    Qoz::Ptr<RecordingReactor> r(new RecordingReactor);
    r->activeIs(active);
    globalIs(r);
    Qoz::introspectionObserverIs(r.ptr());
    return r;
  }
  // The recorder installed() made, found without asking for the reactor (which would
  // be written down).
  static RecordingReactor& current() {
    return *static_cast<RecordingReactor*>(Qoz::introspectionObserver());
  }
  // Stops watching and restores the framework's reactor.
  static void uninstalled() {
    Qoz::introspectionObserverIs(nullptr);
    globalIs(nullptr);
  }

  std::vector<std::string> calls;
  int throwAtType = 0;       // 1 for the first handleType; 0 never
  std::string activeAtType;  // the reactor turns active once this name enters the type tree

  void onGlobal() override { calls.push_back("global"); }
  void onPointerAccess(void const*) override { calls.push_back("pointer access"); }
  void onTypeNode(Qoz::QozType const*, Qoz::Name const& name) override {
    calls.push_back("typeNode " + name.str());
    if (!activeAtType.empty() && name.str() == activeAtType) activeIs(true);
  }

  void handleNameSpace(Qoz::Name const& name) override {
    calls.push_back("namespace " + name.str());
    IntrospectionReactor::handleNameSpace(name);
  }
  void handleType(Qoz::Ptr<Qoz::QozType> const& type,
                  Qoz::Ptr<Qoz::QozType const> const& base) override {
    header();
    if (++types_ == throwAtType) throw std::runtime_error("refused " + type->name().str());
    calls.push_back("type " + type->name().str() + " base " + nameOf(base.ptr()));
    IntrospectionReactor::handleType(type, base);
    pending_ = type.ptr();
  }
  void handleScopeExit() override {
    header();
    Qoz::QozType const* scope = currentScope();
    if (!scope) {
      calls.push_back("exit namespace");
    } else {
      Qoz::QozAttr const* value = scope->valAttr();
      calls.push_back("exit " + scope->name().str() + " value " +
                      (value ? value->name().str() + " " + std::to_string(value->id()) : "-"));
    }
    IntrospectionReactor::handleScopeExit();
  }
  Qoz::Ptr<Qoz::QozAttr> defNoninstantiatingAttr(
      Qoz::Ptr<Qoz::QozType> const& owner, Qoz::Name const& name,
      Qoz::Ptr<Qoz::QozType const> const& attrType, Qoz::Ptr<Qoz::QozType const> const& keyType,
      Qoz::QozAttr::AttrFlags const& flags, Qoz::QozAttr::QozAttrIntrospectionFlags introspection,
      Qoz::AttributeId id) override {
    header();
    calls.push_back("define " + owner->name().str() + "." + name.str() + " " + std::to_string(id) +
                    " " + nameOf(attrType.ptr()) + " key " + nameOf(keyType.ptr()) + " " +
                    hex(flags.w0) + "/" + hex(flags.w1) + "/" + hex(introspection));
    return IntrospectionReactor::defNoninstantiatingAttr(owner, name, attrType, keyType, flags,
                                                         introspection, id);
  }
  void handleAttr(Qoz::Ptr<Qoz::QozAttr> const& attr) override {
    header();
    Qoz::QozAttr::AttrFlags const f = attr->flags();
    std::string line = "attr " + attr->owner()->name().str() + "." + attr->name().str() + " " +
                       std::to_string(attr->id()) + " " + nameOf(attr->type()) + " key " +
                       nameOf(attr->keyType()) + " " + hex(f.w0) + "/" + hex(f.w1) + "/" +
                       hex(attr->introspectionFlags());
    if (attr->attrKind()) {
      line += " kind " + hex(attr->attrKind()) + " option " + hex(attr->memberOption()) +
              " keyAttr " + (attr->keyAttr() ? attr->keyAttr()->name().str() : "-") + " keyName " +
              (attr->keyAttrName().empty() ? "-" : attr->keyAttrName().str()) + " args" +
              pairs(attr->childArgNames(), attr->childArgTypes());
    }
    calls.push_back(line);
  }
  void handleAttrContextExit() override { calls.push_back("attr exit"); }

 private:
  static std::string nameOf(Qoz::QozType const* t) { return t ? t->name().str() : "-"; }
  static std::string hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
  }
  static std::string pairs(std::vector<Qoz::Name> const& names,
                           std::vector<Qoz::Name> const& types) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
      out += " " + names[i].str() + ":" + (i < types.size() ? types[i].str() : "?");
    }
    return out.empty() ? " -" : out;
  }
  // What the header calls left on the type announced last (its size is checked apart:
  // it moves with the class layout).
  void header() {
    if (!pending_) return;
    Qoz::QozType const* t = pending_;
    pending_ = nullptr;
    std::string line = std::string("  header") + (t->size() ? " sized" : " unsized") +
                       (t->isValue() ? " value" : "") + (t->isEnumType() ? " enum" : "") +
                       (t->isEntity() ? " entity" : "") +
                       (t->hasGenericIfSupport() ? " generic" : "") + " args" +
                       pairs(t->constructorArgNames(), t->constructorArgTypes());
    calls.push_back(line);
  }

  int types_ = 0;
  Qoz::QozType const* pending_ = nullptr;
};

}  // namespace dcbstate::testing
