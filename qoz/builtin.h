// Descriptors and value wrappers of the built-in attribute types.
#pragma once

#include <new>

#include "qoz/generic_if.h"
#include "qoz/string.h"
#include "qoz/text.h"

namespace Qoz {

// The descriptor of a built-in type: bool, unsigned char, unsigned short, unsigned int,
// int, float, double, String8 and Name.
//
// The String8 descriptor carries one attribute, the string's contents, named "value" with
// the id stringValueAttrId; a value type derived from String8 (a bounded string) inherits
// it and is read and written through it. The other built-ins carry none.
inline constexpr AttributeId stringValueAttrId = 4;

template <class T>
class Builtin : public QozType {
 public:
  static QozType const* _fwkType();

  Ptr<GenericIf> genericIf(void const* value, bool constFlag) const override;
  Ptr<GenericIf> genericIf(String8 const& text, bool constFlag) const override;

  explicit Builtin(char const* shortName) : QozType(shortName, nullptr, nullptr) {}
};

// The wrapper of one built-in value. Besides its value it answers equality (id 0, op 100).
//
// Each thread keeps the last wrapper of each built-in type it made (GenericIf::
// qozKeepForThread). When only the keeping holds that wrapper, GenericIfBuiltinIs makes the
// new one in the same object: it takes the new value and is renewed (GenericIf::qozRenew),
// so that to its caller it is a new wrapper (its value, const flag, bits and reference word
// all fresh), and a steady run of gets touches neither the heap nor the block cache. The
// reference word is written once, with both references, so that a run of gets is not a
// chain of count changes through memory. With thread-safe pointers on it always makes a
// new one, since another thread may be dropping its reference to the kept one.
template <class T>
class GenericIfBuiltin : public GenericIf {
 public:
  static Ptr<GenericIfBuiltin> GenericIfBuiltinIs(T value, bool constFlag) {
    if (auto* kept = static_cast<GenericIfBuiltin*>(kept_);
        kept && kept->references() == 1 && !threadSafePointers()) [[likely]] {
      kept->value_ = std::move(value);
      kept->qozRenew(constFlag, 2);  // the keeping's reference and the caller's
      return Ptr<GenericIfBuiltin>(kept, adopt);
    }
    return made(std::move(value), constFlag);
  }

  T const& value() const noexcept { return value_; }
  QozType const* type() const override { return Builtin<T>::_fwkType(); }
  void const* voidPtrIs(Ptr<QozType const> const& t) const override;
  Ptr<GenericIf> attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& index,
                             Ptr<GenericIf> const& value) override;
  String8 strRep() const override;
  Ptr<GenericIf> clone() override { return GenericIfBuiltinIs(value_, isConst()); }

 private:
  GenericIfBuiltin(T value, bool constFlag) : GenericIf(constFlag), value_(std::move(value)) {}
  // A new wrapper, which the thread keeps when it keeps none of T yet.
  [[gnu::noinline]] static Ptr<GenericIfBuiltin> made(T value, bool constFlag) {
    Ptr<GenericIfBuiltin> w(new GenericIfBuiltin(std::move(value), constFlag));
    if (!kept_) qozKeepForThread(&kept_, w.ptr());
    return w;
  }

  T value_;
  [[gnu::tls_model("initial-exec")]] static inline thread_local constinit GenericIf* kept_ =
      nullptr;
};

// Text of a built-in value, and parsing one back; a number too wide for T is refused.
template <class T>
T parseBuiltin(TextPos& pos, TextPos const& end);

extern template class Builtin<bool>;
extern template class Builtin<unsigned char>;
extern template class Builtin<unsigned short>;
extern template class Builtin<unsigned int>;
extern template class Builtin<int>;
extern template class Builtin<float>;
extern template class Builtin<double>;
extern template class Builtin<String8>;
extern template class Builtin<Name>;
extern template class GenericIfBuiltin<bool>;
extern template class GenericIfBuiltin<unsigned char>;
extern template class GenericIfBuiltin<unsigned short>;
extern template class GenericIfBuiltin<unsigned int>;
extern template class GenericIfBuiltin<int>;
extern template class GenericIfBuiltin<float>;
extern template class GenericIfBuiltin<double>;
extern template class GenericIfBuiltin<String8>;
extern template class GenericIfBuiltin<Name>;

}  // namespace Qoz
