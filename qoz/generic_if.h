// Reflection: wrappers that read and write any value or entity by attribute id.
//
// A GenericIf wraps one value (its own copy) or one entity and answers attributeOp for
// the attribute ids of its type. Operation numbers: 0 get, 1 count, 2 version, 3 exists,
// 100 equals, 128 set, 129 del; every number from 128 up is a write, and a wrapper made
// const refuses writes. Values cross the interface as wrappers too: a caller unwraps one
// with voidPtrIs(descriptor), which refuses a wrapper of another type.
//
// Refusals raise through the static raisers below, which fix the texts:
//   throwTypeException(what)            TypeException     "bad or missing <what>"
//   throwConstException(text)           TypeException     <text>
//   throwBadIndexAttrException(name)    RangeException    "<name> takes no index"
//   throwOpNotSupportedException(n,op)  TypeException     "operation <op> not supported by <n>"
//   throwUnknownArgException(name)      RangeException    "too many arguments for <name>"
//   throwUnknownAttrException(name)     UnknownAttrException "unknown attribute: <name>"
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qoz/entity.h"
#include "qoz/type.h"

namespace Qoz {

class GenericIf : public PtrInterface::NotifieeConst {
 public:
  struct AttributeOp {
    enum OpId : uint32_t {
      opGet = 0,
      opCount = 1,
      opVersion = 2,
      opExists = 3,
      opEquals = 100,
      opSet = 128,
      opDel = 129,
    };
    AttributeId attribute = 0;
    uint32_t op = opGet;

    bool isWrite() const noexcept { return op >= 128; }
  };
  class List;
  class List_;
  class AttributeIteratorConst;  // qoz/generic_if_entity.h

  // Set in the bit set while notification is off, when the wrapper was registered before.
  static constexpr BitSet wasRegistered = 0x80000;

  explicit GenericIf(bool constFlag) noexcept : const_(constFlag) {}

  // Every reflection get makes a wrapper and its caller soon drops it, so wrappers take
  // their memory from a per-thread cache of freed wrapper blocks (up to kRecycledBytes, a
  // few dozen blocks a size) before the heap: a steady run of gets allocates nothing. A
  // block freed on another thread than it was made on joins that thread's cache.
  static constexpr std::size_t kRecycledBytes = 128;
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size) noexcept;

  // A wrapper class may go further and keep, per thread, the last wrapper it made: a get
  // whose kept wrapper only the keeping still holds makes its result again in that object
  // instead of making a new one (GenericIfBuiltin does). `slot` is the class's thread_local
  // pointer, set to `w` with one counted reference; when the thread ends the slot is
  // cleared and the reference dropped. Keeps nothing (and answers false) once the thread's
  // caches are closed or its slots are taken.
  static bool qozKeepForThread(GenericIf** slot, GenericIf* w) noexcept;

  bool isConst() const noexcept { return const_; }
  bool isRegisteredNotifiee() const noexcept { return registered_; }
  virtual void isRegisteredNotifieeIs(bool registered) { registered_ = registered; }
  // Turning notification off unregisters the wrapper (remembering that it was registered);
  // turning it on again registers it again.
  void hasNotificationActiveIs(bool active) override;
  virtual void qozDoZombieReactors(bool zombie);

  virtual QozType const* type() const = 0;
  // The wrapped value as a `t`; raises throwTypeException(<short type name>) for another type.
  virtual void const* voidPtrIs(Ptr<QozType const> const& t) const = 0;
  template <class T>
  T const& valueAs(QozType const* t) const {
    return *static_cast<T const*>(voidPtrIs(Ptr<QozType const>(t)));
  }
  // The id of the attribute named `name` in the type's table.
  virtual AttributeId attributeId(String8 const& name) const;
  virtual Ptr<GenericIf> attributeOp(AttributeOp const& op, Ptr<GenericIf const> const& index,
                                     Ptr<GenericIf> const& value);
  virtual String8 strRep() const = 0;
  virtual Ptr<GenericIf> clone() = 0;
  Ptr<GenericIf const> clone() const { return const_cast<GenericIf*>(this)->clone(); }

  [[noreturn]] static void throwTypeException(String8 const& what);
  [[noreturn]] static void throwConstException(String8 const& text);
  [[noreturn]] static void throwBadIndexAttrException(String8 const& name);
  [[noreturn]] static void throwOpNotSupportedException(String8 const& name, uint32_t op, bool);
  [[noreturn]] static void throwUnknownArgException(String8 const& name);
  [[noreturn]] static void throwUnknownAttrException(String8 const& name);

 protected:
  // Makes this wrapper read as one just made with `constFlag` and held by `references`
  // counted references: notification active, output enabled, registered, not marked. What a
  // class that keeps its last wrapper for the thread (qozKeepForThread) hands out again.
  void qozRenew(bool constFlag, uint32_t references) noexcept {
    const_ = constFlag;
    registered_ = true;
    qoz_bitSetIs(outputEnabled);
    qozReferenceWordIs(kNotificationActiveBit | references);
  }

 private:
  bool const_;
  bool registered_ = true;
};

// An argument list: the value that list constructors and child sets take.
class GenericIf::List {
 public:
  static QozType const* _fwkType();

  std::vector<Ptr<GenericIf const>> items;
};

class GenericIf::List_ : public GenericIf {
 public:
  static Ptr<List_> List_Is(std::vector<Ptr<GenericIf const>> items, bool constFlag = false);

  List const& list() const noexcept { return list_; }
  QozType const* type() const override { return List::_fwkType(); }
  void const* voidPtrIs(Ptr<QozType const> const& t) const override;
  String8 strRep() const override;
  Ptr<GenericIf> clone() override { return List_Is(list_.items, isConst()); }

 private:
  List_(List list, bool constFlag) : GenericIf(constFlag), list_(std::move(list)) {}
  List list_;
};

}  // namespace Qoz
