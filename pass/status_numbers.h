// Every error status the run-time raises, by name, as pass/status_list.h lists them: the bits
// that say what the report shows or'ed with the 8-bit index of the error's text.
#pragma once

#include <cstdint>

#include "pass/status.h"
#include "pass/status_list.h"

#define PASS_STATUS_CONSTANT(name, status, what) inline constexpr std::int32_t name = status;
PASS_STATUSES(PASS_STATUS_CONSTANT)
#undef PASS_STATUS_CONSTANT
