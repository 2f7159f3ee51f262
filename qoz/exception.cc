#include "qoz/exception.h"

namespace Qoz {

thread_local Expect* Expect::current_ = nullptr;

void throwRangeException(char const* message) { throw RangeException(message); }

}  // namespace Qoz
