// Conversions of enumerations, driven by a per-enumeration table of its enumerators.
#pragma once

#include <cstdint>
#include <span>

#include "qoz/string.h"

namespace dcbstate::internal {

struct EnumEntry {
  char const* name;
  int32_t value;
};

struct EnumInfo {
  char const* typeName;  // the short type name, also the text of a range error
  std::span<EnumEntry const> entries;
};

// The enumerator of number `n` (compared unsigned); raises Qoz::RangeException with the
// type name when no enumerator has it.
int32_t enumByNumber(EnumInfo const& info, unsigned int n);
// The first enumerator whose name equals `name` byte for byte; raises like enumByNumber.
int32_t enumByName(EnumInfo const& info, Qoz::String8 const& name);
// The enumerator's name, or "<Type>(<number>)" for a number without one.
Qoz::String8 enumName(EnumInfo const& info, int32_t value);
// enumName's text in single quotes, the enumeration's text form.
Qoz::String8 enumStrep(EnumInfo const& info, int32_t value);

}  // namespace dcbstate::internal

#include "qoz/builtin.h"
#include "qoz/generic_if.h"
#include "qoz/text.h"

namespace dcbstate::internal {

// The wrapper of an enumerator. Its one attribute is `value` (id 1), which reads as a new,
// non-const wrapper of the same enumerator whatever the operation.
template <class E>
class EnumGenericIf : public Qoz::GenericIf {
 public:
  static Qoz::Ptr<EnumGenericIf> EnumGenericIfIs(E v, bool constFlag) {
    Qoz::Ptr<EnumGenericIf> w(new EnumGenericIf(v, constFlag));
    w->hasNotificationActiveIs(true);
    return w;
  }

  E val() const noexcept { return value_; }
  virtual void valIs(E v) { value_ = v; }

  Qoz::QozType const* type() const override {
    return qozDescriptor(static_cast<E const*>(nullptr));
  }
  void const* voidPtrIs(Qoz::Ptr<Qoz::QozType const> const& t) const override {
    if (t.ptr() != type()) throwTypeException(info().typeName);
    return &value_;
  }
  Qoz::AttributeId attributeId(Qoz::String8 const& name) const override {
    if (name.view() == "value") return 1;
    return GenericIf::attributeId(name);
  }
  Qoz::Ptr<Qoz::GenericIf> attributeOp(AttributeOp const& op, Qoz::Ptr<Qoz::GenericIf const> const&,
                                       Qoz::Ptr<Qoz::GenericIf> const&) override {
    if (op.attribute != 1) throwUnknownAttrException(info().typeName);
    return EnumGenericIfIs(value_, false);
  }
  Qoz::String8 strRep() const override { return valueToStrep(value_); }
  Qoz::Ptr<Qoz::GenericIf> clone() override { return EnumGenericIfIs(value_, isConst()); }

 protected:
  EnumGenericIf(E v, bool constFlag) : GenericIf(constFlag), value_(v) {}

 private:
  static EnumInfo const& info() { return qozEnumInfo(static_cast<E const*>(nullptr)); }
  E value_;
};

// The descriptor of an enumeration.
template <class E>
class EnumType : public Qoz::QozType {
 public:
  EnumType() : QozType(qozEnumInfo(static_cast<E const*>(nullptr)).typeName, nullptr, nullptr) {}

  Qoz::Ptr<Qoz::GenericIf> genericIf(void const* p, bool constFlag) const override {
    return EnumGenericIf<E>::EnumGenericIfIs(p ? *static_cast<E const*>(p) : E(0), constFlag);
  }
  Qoz::Ptr<Qoz::GenericIf> genericIf(Qoz::String8 const& text, bool constFlag) const override {
    return EnumGenericIf<E>::EnumGenericIfIs(Qoz::strepToValue(text, static_cast<E*>(nullptr)),
                                             constFlag);
  }
};

}  // namespace dcbstate::internal
