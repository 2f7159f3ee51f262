#include "qoz/exception.h"

namespace Qoz {

void throwRangeException(char const* message) { throw RangeException(message); }

}  // namespace Qoz
