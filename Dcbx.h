// Every type of the Dcbx namespace.
#pragma once

#include "dcbx/config/config.h"
#include "dcbx/status/status.h"
