// The POSIX backend's own state: the last error for GetLastError and the one-time signal set-up.
#pragma once

#include <cstdint>

#include "platform/platform.h"

#if defined(__linux__)
struct dl_phdr_info;
#endif

namespace plat {

extern DWORD posix_last_error;    // Windows error number of the last failing call
extern bool posix_signals_ready;  // SIGXFSZ and SIGPIPE are ignored from here on
// Standard descriptors without a standard handle: closed when the backend was set up (each is
// then held on /dev/null so that no file opened later takes its number) or closed since
// through CloseHandle.
extern bool posix_std_closed[3];

// The return addresses of the calling chain from `first` on, `skip` of them passed over
// first: CaptureStackBackTrace for the backends of this system, which pass their own return
// address as `first`, the frame of their caller. The frames of the capture itself are found
// by that address, however many of them the compiler kept (a call it turned into a jump
// leaves none). No frame is given when `first` is not in the chain.
std::uint16_t back_trace(const void* first, DWORD skip, DWORD count, void** frames, DWORD* hash);

// The Windows error number for an errno value.
DWORD windows_error(int error);

#if defined(__linux__)
// The public name of an address inside a loaded object, from the object's own dynamic symbol
// table as it lies in memory (so also in a program linked statically): the defined global
// symbol that holds the address, else the nearest one below it. A `public_name_result`.
int public_name_in_object(const dl_phdr_info& object, const void* address, char* name, DWORD cap,
                          const void** start);
#endif

}  // namespace plat
