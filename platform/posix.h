// The POSIX backend's own state: the last error for GetLastError and the one-time signal set-up.
#pragma once

#include "platform/platform.h"

namespace plat {

extern DWORD posix_last_error;    // Windows error number of the last failing call
extern bool posix_signals_ready;  // SIGXFSZ and SIGPIPE are ignored from here on
// Standard descriptors that were closed when the backend was set up; each is held on
// /dev/null so that no file opened later takes its number, and has no standard handle.
extern bool posix_std_closed[3];

// The Windows error number for an errno value.
DWORD windows_error(int error);

}  // namespace plat
