// The Qoz object framework: everything a schema type builds on.
#pragma once

#include "qoz/entity.h"
#include "qoz/exception.h"
#include "qoz/hash_map.h"
#include "qoz/list_raw.h"
#include "qoz/ptr.h"
#include "qoz/string.h"
#include "qoz/types.h"
#include "qoz/builtin.h"
#include "qoz/generic_if.h"
#include "qoz/generic_if_entity.h"
#include "qoz/introspection.h"
#include "qoz/nbo.h"
#include "qoz/text.h"
#include "qoz/type.h"
