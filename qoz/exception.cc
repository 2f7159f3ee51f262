/*
 * Raisers defined out of line: each wraps its message in the matching exception class and throws.
 */
#include "qoz/exception.h"

namespace Qoz {

void throwRangeException(char const* message) { throw RangeException(message); }
void throwInternalException(char const* message) { throw InternalException(message); }
void throwInternalException(String8 const& message) { throw InternalException(message); }

}  // namespace Qoz
