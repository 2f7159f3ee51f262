// Every type of the Pfc namespace.
#pragma once

#include "pfc/config/config.h"
#include "pfc/status/status.h"
