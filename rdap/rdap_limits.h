#pragma once
// The HTTP front end's bounds: RdapLimits lives among every other limit, in
// limits/limits.h (Limits::rdap), each with the reason for its value. The
// server hands the front end a copy; tests pass small values.

#include "limits/limits.h"

namespace rdap {

using RdapLimits = ::RdapLimits;

}  // namespace rdap
