// The value-type pattern, written once over a per-type table of fields: the text form and
// its parser, the wire form, reflection by field id and the list constructor.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "qoz/generic_if.h"
#include "qoz/nbo.h"
#include "qoz/text.h"
#include "runtime/fields.h"

namespace dcbstate::internal {

// The setter of a bounded field: the value is tested before it is stored, and setting the
// value the field holds does nothing (not even the test).
template <class F>
void setChecked(F& field, F const& v, void (*check)(F const&)) {
  if (field == v) return;
  check(v);
  field = v;
}

// What a member of a value type is. Only stored fields take part in the text, wire and
// list forms; the others are reflection's.
enum class FieldKind : uint8_t {
  stored,    // a field held by the value
  constant,  // no storage: only `get` is set
  alias,     // a second name of a stored field, with that field's operations
  computed,  // read only, computed from the fields: only `get` is set; its index is an
             // empty argument list
  derived,   // read only, a field of a value-type field: only `get` is set
};

// One member of a value type. Functions take the value as void* so that one table type
// serves every value type.
struct FieldInfo {
  char const* name;
  Qoz::AttributeId id;
  FieldKind kind;
  void (*print)(void const* value, std::string& out);
  void (*parse)(void* value, Qoz::TextPos& pos, Qoz::TextPos const& end);
  void (*write)(void const* value, Qoz::Ptr<Qoz::NboAttrLog::Out> const& out);
  Qoz::Ptr<Qoz::GenericIf> (*get)(void const* value, bool constFlag);
  void (*set)(void* value, Qoz::GenericIf const& v);
  // Raises the field's range error when the value's field is out of its bounds; null for a
  // field without bounds.
  void (*check)(void const* value);
  // What the wire reader tests once the whole value is read (readStored tests nothing):
  // a bound that holds on the wire, or a value-type field's own such tests; null for none.
  // It holds on every road, the wrapper's valIs included, so that every value a wrapper
  // can hold can be sent and received.
  void (*wireCheck)(void const* value) = nullptr;
};

// How a value type's text reads.
enum class TextForm : uint8_t {
  framed,  // "Value('NS::T', ** {'field': text, ...})"
  bare,    // the one stored field's text; its parse errors name the field
  base,    // the text of the built-in the type derives from, and that text's own errors
};

struct ValueInfo {
  char const* qualifiedName;          // "Pfc::PortTimerConfig"
  char const* shortName;              // "PortTimerConfig"
  std::span<FieldInfo const> fields;  // declaration order, constants included
  Qoz::QozType const* (*type)();
  bool (*equals)(void const* a, void const* b);
  TextForm text = TextForm::framed;
  bool ctorArgs = true;                     // false: the list constructor takes only the empty list
  bool reflectiveEquality = true;           // id 0, operation 100
  Qoz::QozType const* (*base)() = nullptr;  // the built-in a type derives from
  bool reflectiveWrites = true;             // false: every field reads only, through reflection
  // false: no stored field has a test on the wire (FieldInfo::wireCheck), nor has any
  // value-type field's type, so that checkWire has nothing to do.
  bool wireChecked = true;
};

// Raises the first error of the tests that hold on every road (FieldInfo::wireCheck),
// those of value-type fields included.
void checkWire(ValueInfo const& info, void const* value);

template <class F>
concept SchemaValue = requires {
  F::qozInfo();
};

// Reads one stored field of a value as it comes, tested for nothing: a value-type field
// whole (its own stored fields, through the reader its class has, qozReadFields), an
// enumeration's number as it is; the tests wait until every byte of the value is read
// (checkWire).
template <class F>
void readStored(F& field, Qoz::NboAttrLog::In* in) {
  if constexpr (SchemaValue<F>) {
    field.qozReadFields(in);
  } else if constexpr (std::is_enum_v<F>) {
    field = static_cast<F>(in->nextU32());
  } else {
    field = readWire<F>(in);
  }
}

// The operations of one stored field `M` of `T`, of type `F`.
template <class T, class F, F T::*M>
struct FieldOps {
  static T& self(void* v) { return *static_cast<T*>(v); }
  static T const& self(void const* v) { return *static_cast<T const*>(v); }
  static void print(void const* v, std::string& out) { appendText(out, self(v).*M); }
  static void parse(void* v, Qoz::TextPos& pos, Qoz::TextPos const& end) {
    self(v).*M = parseText<F>(pos, end);
  }
  static void write(void const* v, Qoz::Ptr<Qoz::NboAttrLog::Out> const& out) {
    writeWire(out, self(v).*M);
  }
  static void checkOnWire(void const* v) {
    if constexpr (SchemaValue<F>) {
      checkWire(F::qozInfo(), &(self(v).*M));
    } else {
      checkNamed(self(v).*M);
    }
  }
  static Qoz::Ptr<Qoz::GenericIf> get(void const* v, bool c) { return wrap(self(v).*M, c); }
  static void set(void* v, Qoz::GenericIf const& g) { self(v).*M = unwrap<F>(g); }

  static constexpr FieldInfo info(char const* name, Qoz::AttributeId id,
                                  FieldKind kind = FieldKind::stored) {
    void (*wireCheck)(void const*) = nullptr;
    if constexpr (SchemaValue<F> || std::is_enum_v<F>) wireCheck = &checkOnWire;
    return {name, id, kind, &print, &parse, &write, &get, &set, nullptr, wireCheck};
  }
};

// A stored field with bounds: `Check` raises its range error, and every road that stores
// the field runs it first, except the wire reader and the wrapper's valIs when
// `WireChecked` is false.
template <class T, class F, F T::*M, void (*Check)(F const&), bool WireChecked = true>
struct BoundedFieldOps : FieldOps<T, F, M> {
  using Base = FieldOps<T, F, M>;
  static void set(void* v, Qoz::GenericIf const& g) {
    setChecked(Base::self(v).*M, unwrap<F>(g), Check);
  }
  static void check(void const* v) { Check(Base::self(v).*M); }

  static constexpr FieldInfo info(char const* name, Qoz::AttributeId id,
                                  FieldKind kind = FieldKind::stored) {
    return {name,         id,         kind, &Base::print, &Base::parse,
            &Base::write, &Base::get, &set, &check,       WireChecked ? &check : nullptr};
  }
};

// A constant of a value type: read-only through reflection, nowhere else.
template <class F, F (*Value)()>
struct ConstantOps {
  static Qoz::Ptr<Qoz::GenericIf> get(void const*, bool c) { return wrap(Value(), c); }

  static constexpr FieldInfo info(char const* name, Qoz::AttributeId id) {
    return {name, id, FieldKind::constant, nullptr, nullptr, nullptr, &get, nullptr, nullptr};
  }
};

// A computed attribute of T, or (Kind derived) a field of one of its value-type fields:
// reflection reads it through the member function `Get`.
template <class T, class F, F (T::*Get)() const, FieldKind Kind = FieldKind::computed>
struct ComputedOps {
  static Qoz::Ptr<Qoz::GenericIf> get(void const* v, bool c) {
    return wrap((static_cast<T const*>(v)->*Get)(), c);
  }

  static constexpr FieldInfo info(char const* name, Qoz::AttributeId id) {
    return {name, id, Kind, nullptr, nullptr, nullptr, &get, nullptr, nullptr};
  }
};
template <class T, class F, F (T::*Get)() const>
using DerivedOps = ComputedOps<T, F, Get, FieldKind::derived>;

template <class T>
bool equalsOf(void const* a, void const* b) {
  return *static_cast<T const*>(a) == *static_cast<T const*>(b);
}

// The field or constant with id `id` when it stands in its declaration slot (ids are given
// in declaration order from the first field's), else null.
inline FieldInfo const* fieldAtSlot(ValueInfo const& info, Qoz::AttributeId id) noexcept {
  if (id < Qoz::firstValueAttrId || info.fields.empty()) return nullptr;
  auto slot = static_cast<uint64_t>(int64_t{id} - info.fields.front().id);
  return slot < info.fields.size() && info.fields[slot].id == id ? &info.fields[slot] : nullptr;
}

// "Value('NS::T', ** {'field': text, ...})", stored fields in declaration order.
std::string valueText(ValueInfo const& info, void const* value);
// Parses that text into `value` (which holds the defaults): fields in any order, a field
// named twice takes the later value, a missing one keeps its default. The bounds are
// tested once the whole text is read.
void parseValue(ValueInfo const& info, void* value, Qoz::TextPos& pos, Qoz::TextPos const& end);
void writeValue(ValueInfo const& info, void const* value,
                Qoz::Ptr<Qoz::NboAttrLog::Out> const& out);
// Raises the range error of the first stored field that is out of its bounds.
void checkValue(ValueInfo const& info, void const* value);

// Reflection on a value held by a wrapper: field reads and writes, constants, aliases, a
// computed attribute (read only; its index is an empty argument list), equality.
Qoz::Ptr<Qoz::GenericIf> valueAttributeOp(ValueInfo const& info, void* value, bool constFlag,
                                          Qoz::GenericIf& self,
                                          Qoz::GenericIf::AttributeOp const& op,
                                          Qoz::Ptr<Qoz::GenericIf const> const& index,
                                          Qoz::Ptr<Qoz::GenericIf> const& v);
Qoz::AttributeId valueAttributeId(ValueInfo const& info, Qoz::GenericIf const& self,
                                  Qoz::String8 const& name);
// Fills `value` (holding the defaults) from an argument list: empty, or exactly the stored
// fields in order (only empty for a type without constructor arguments).
void valueFromList(ValueInfo const& info, void* value, Qoz::GenericIf const* args);

// The wrapper of a value type T (T::GenericIf_ derives from it).
template <class T>
class ValueGenericIf : public Qoz::GenericIf {
 public:
  ValueGenericIf(T const& v, bool constFlag) : GenericIf(constFlag), value_(v) {}

  T const& val() const noexcept { return value_; }
  // Replaces the value, tested as the wire reader tests it (a bound left unchecked on the
  // wire is the building roads' alone), so that the wrapper holds nothing a receiver refuses.
  virtual void valIs(T const& v) {
    checkWire(T::qozInfo(), &v);
    value_ = v;
  }

  Qoz::QozType const* type() const override { return T::_fwkType(); }
  void const* voidPtrIs(Qoz::Ptr<Qoz::QozType const> const& t) const override {
    if (t.ptr() != T::_fwkType()) throwTypeException(T::qozInfo().shortName);
    return &value_;
  }
  Qoz::AttributeId attributeId(Qoz::String8 const& name) const override {
    return valueAttributeId(T::qozInfo(), *this, name);
  }
  Qoz::Ptr<Qoz::GenericIf> attributeOp(AttributeOp const& op,
                                       Qoz::Ptr<Qoz::GenericIf const> const& index,
                                       Qoz::Ptr<Qoz::GenericIf> const& v) override {
    ValueInfo const& info = T::qozInfo();
    // A field's get and set without an index, here; every other case and every refusal
    // in valueAttributeOp.
    if (!index) {
      FieldInfo const* f = fieldAtSlot(info, op.attribute);
      if (f && f->kind != FieldKind::computed) {  // a computed field takes a list index
        if (op.op == AttributeOp::opGet) return f->get(&value_, isConst());
        if (op.op == AttributeOp::opSet && v && f->set && !isConst() && info.reflectiveWrites) {
          f->set(&value_, *v);
          return nullptr;
        }
      }
    }
    return valueAttributeOp(info, &value_, isConst(), *this, op, index, v);
  }
  Qoz::String8 strRep() const override { return valueToStrep(value_); }
  Qoz::Ptr<Qoz::GenericIf> clone() override {
    return T::GenericIf_::GenericIf_Is(value_, isConst());
  }

 private:
  T value_;
};

// The descriptor of a value type T (T::_Type derives from it).
template <class T>
class ValueType : public Qoz::QozType {
 public:
  ValueType()
      : QozType(T::qozInfo().shortName, nullptr,
                T::qozInfo().base ? T::qozInfo().base() : nullptr) {}

  Qoz::Ptr<Qoz::GenericIf> genericIf(void const* p, bool constFlag) const override {
    return T::GenericIf_::GenericIf_Is(p ? *static_cast<T const*>(p) : T(), constFlag);
  }
  Qoz::Ptr<Qoz::GenericIf> genericIf(Qoz::GenericIf const* args, bool) const override {
    return T::GenericIf_::genericIfListConstructor(Qoz::Ptr<Qoz::GenericIf const>(args));
  }
  Qoz::Ptr<Qoz::GenericIf> genericIf(Qoz::String8 const& text, bool constFlag) const override {
    return T::GenericIf_::GenericIf_Is(Qoz::strepToValue(text, static_cast<T*>(nullptr)),
                                       constFlag);
  }
};

}  // namespace dcbstate::internal
