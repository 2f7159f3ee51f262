// The one header that generated schema code includes.
#pragma once

#include <cstdint>
#include <ostream>
#include <tuple>

#include "qoz/Qoz.h"
#include "runtime/attributes.h"
#include "runtime/collections.h"
#include "runtime/descriptors.h"
#include "runtime/enums.h"
#include "runtime/inbound.h"
#include "runtime/mutators.h"
#include "runtime/notify.h"
#include "runtime/state_adapter.h"
#include "runtime/values.h"
