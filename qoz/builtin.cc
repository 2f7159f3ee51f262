/*
 * Gives each built-in attribute type its descriptor, its text parsing and the out-of-line
 * behaviour of its value wrapper. A descriptor is built on first use and then shared, so the code
 * tests for a type by comparing descriptor pointers. Values enter as raw memory or as text, and
 * both paths end in GenericIfBuiltinIs, which hands back a wrapper. The templates are defined here
 * and instantiated at the end for a fixed list of types.
 */
#include "qoz/builtin.h"

namespace Qoz {
namespace {

template <class T>
constexpr char const* builtinName() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  if constexpr (std::is_same_v<T, unsigned char>) return "U8";
  if constexpr (std::is_same_v<T, unsigned short>) return "U16";
  if constexpr (std::is_same_v<T, unsigned int>) return "U32";
  if constexpr (std::is_same_v<T, int>) return "I32";
  if constexpr (std::is_same_v<T, float>) return "float";
  if constexpr (std::is_same_v<T, double>) return "double";
  if constexpr (std::is_same_v<T, Name>) return "Name";
  if constexpr (std::is_same_v<T, String8>) return "String";
}

template <class T>
QozType* withOwnAttributes(QozType* type) {
  // Uses the type passed in, not descriptor<T>(): this runs inside that function's static
  // initialiser, which must not be re-entered.
  if constexpr (std::is_same_v<T, String8>) {
    // Flagged as a constructor argument's field: a derived type is built from the string.
    type->attributeQEnq(Ptr<QozAttr>(new QozAttr(type, Name("value"), type, nullptr,
                                                 {0x22010f, 0x400}, 0x2, stringValueAttrId)));
  }
  return type;
}

// The descriptor, here with internal linkage so that this file's own uses inline it.
template <class T>
QozType const* descriptor() {
  // The attribute is attached within the initialiser, so no caller can see the String8 descriptor
  // without it.
  static QozType const* type = withOwnAttributes<T>(newPermanentType<Builtin<T>>(builtinName<T>()));
  return type;
}

}  // namespace

template <class T>
T parseBuiltin(TextPos& pos, TextPos const& end) {
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> ||
                std::is_same_v<T, String8>) {
    return sequenceToValue(pos, end, static_cast<T*>(nullptr));
  } else if constexpr (std::is_same_v<T, Name>) {
    return Name(sequenceToValue(pos, end, static_cast<String8*>(nullptr)));
  } else if constexpr (std::is_same_v<T, float>) {
    // Rounds instead of refusing: 16777217 becomes 16777216, the nearest float.
    return static_cast<float>(sequenceToValue(pos, end, static_cast<double*>(nullptr)));
  } else if constexpr (std::is_signed_v<T>) {
    // is_signed_v also holds for float and double, so their branches must come first.
    return narrowOrThrow<T>(sequenceToValue(pos, end, static_cast<long long*>(nullptr)));
  } else {
    // Read wide, then narrowed: 300 for an unsigned char is parsed whole and refused, not wrapped
    // to 44.
    return narrowOrThrow<T>(sequenceToValue(pos, end, static_cast<unsigned long long*>(nullptr)));
  }
}

template <class T>
QozType const* Builtin<T>::_fwkType() {
  return descriptor<T>();
}

template <class T>
Ptr<GenericIf> Builtin<T>::genericIf(void const* value, bool constFlag) const {
  // A null value yields T{}, such as 0, false or an empty string.
  return GenericIfBuiltin<T>::GenericIfBuiltinIs(value ? *static_cast<T const*>(value) : T{},
                                                 constFlag);
}

template <class T>
Ptr<GenericIf> Builtin<T>::genericIf(String8 const& text, bool constFlag) const {
  return GenericIfBuiltin<T>::GenericIfBuiltinIs(
      strepToValue<T>(text,
                      [](TextPos& pos, TextPos const& end) { return parseBuiltin<T>(pos, end); }),
      constFlag);
}

template <class T>
void const* GenericIfBuiltin<T>::voidPtrIs(Ptr<QozType const> const& t) const {
  // Only T's own descriptor matches; one derived from it is refused.
  if (t.ptr() != descriptor<T>()) throwTypeException(builtinName<T>());
  // Points into this wrapper, so hold a reference while using it: a released wrapper may be
  // refilled with another value.
  return &value_;
}

template <class T>
Ptr<GenericIf> GenericIfBuiltin<T>::attributeOp(AttributeOp const& op,
                                                Ptr<GenericIf const> const& index,
                                                Ptr<GenericIf> const& value) {
  if (op.isWrite() && isConst()) throwConstException("attempting to modify a const instance");
  if (op.attribute == 0 && op.op == AttributeOp::opEquals) {
    // For equality, index carries the right-hand operand, not a position.
    if (!index) throwTypeException("qozOpArg");
    bool equal = index->valueAs<T>(Builtin<T>::_fwkType()) == value_;
    return GenericIfBuiltin<bool>::GenericIfBuiltinIs(equal, isConst());
  }
  return GenericIf::attributeOp(op, index, value);
}

template <class T>
String8 GenericIfBuiltin<T>::strRep() const {
  if constexpr (std::is_same_v<T, float>) {
    // Widening to double is exact, and parseBuiltin reads a float back through double too.
    return valueToStrep(static_cast<double>(value_));
  } else {
    return valueToStrep(value_);
  }
}

// Keep this list in step with the extern template declarations in the header, which rely on these
// instantiations to link.
#define QOZ_BUILTIN(T)                \
  template class Builtin<T>;          \
  template class GenericIfBuiltin<T>; \
  template T parseBuiltin<T>(TextPos & pos, TextPos const& end);
QOZ_BUILTIN(bool)
QOZ_BUILTIN(unsigned char)
QOZ_BUILTIN(unsigned short)
QOZ_BUILTIN(unsigned int)
QOZ_BUILTIN(int)
QOZ_BUILTIN(float)
QOZ_BUILTIN(double)
QOZ_BUILTIN(String8)
QOZ_BUILTIN(Name)
#undef QOZ_BUILTIN

QozType const* Name::_fwkType() { return Builtin<Name>::_fwkType(); }

}  // namespace Qoz
