// The framework's exceptions and the expectation guard.
#pragma once

#include <exception>
#include <string>

#include "qoz/string.h"

namespace Qoz {

class Exception : public std::exception {
 public:
  enum Id : int {
    internal = 1,
    range,
    type,
    unknownAttr,
    nameInUse,
    entityIdUnavailable,
    attrLogRecord,
  };

  Exception(Id id, String8 message) : id_(id), message_(std::move(message)) {}
  Id id() const noexcept { return id_; }
  String8 const& message() const noexcept { return message_; }
  char const* what() const noexcept override { return message_.data(); }

 private:
  Id id_;
  String8 message_;
};

#define QOZ_EXCEPTION_CLASS(Class, idValue)                                     \
  class Class : public Exception {                                              \
   public:                                                                      \
    explicit Class(String8 message) : Exception(idValue, std::move(message)) {} \
  };

QOZ_EXCEPTION_CLASS(InternalException, internal)
QOZ_EXCEPTION_CLASS(RangeException, range)
QOZ_EXCEPTION_CLASS(TypeException, type)
QOZ_EXCEPTION_CLASS(UnknownAttrException, unknownAttr)
QOZ_EXCEPTION_CLASS(NameInUseException, nameInUse)
QOZ_EXCEPTION_CLASS(EntityIdUnavailableException, entityIdUnavailable)
QOZ_EXCEPTION_CLASS(AttrLogRecordException, attrLogRecord)
#undef QOZ_EXCEPTION_CLASS

[[noreturn]] void throwRangeException(char const* message);
// A write that a read-only proxy's peer may not make; an InternalException, so that it is
// refused like one, and its own type so that the receiver can answer it.
class ReadOnlyProxyException : public InternalException {
 public:
  using InternalException::InternalException;
};

[[noreturn]] void throwInternalException(char const* message);
[[noreturn]] void throwInternalException(String8 const& message);

// Marks a region in which the library expects, catches and handles exceptions of one kind
// (notification passes use id 0). Guards nest; the innermost id of the calling thread is
// what Expect::current() reports, -1 outside every guard. The guard only records: it
// catches nothing itself.
class Expect {
 public:
  explicit Expect(int id) noexcept : id_(id), outer_(current_) { current_ = this; }
  ~Expect() { current_ = outer_; }
  Expect(Expect const&) = delete;
  Expect& operator=(Expect const&) = delete;

  static int current() noexcept { return current_ ? current_->id_ : -1; }
  // What current() reported before this guard was made.
  int outerId() const noexcept { return outer_ ? outer_->id_ : -1; }
  // The same of the innermost guard (-1 without one): its holder need not keep it at hand.
  static int currentOuterId() noexcept { return current_ ? current_->outerId() : -1; }

 private:
  int id_;
  Expect* outer_;
  // Initial-exec and constant-initialised, so that a guard costs two plain moves even
  // from another shared library.
  [[gnu::tls_model("initial-exec")]] static inline thread_local constinit Expect* current_ =
      nullptr;
};

}  // namespace Qoz
