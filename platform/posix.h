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

// The return addresses of the calling chain, from the caller of this function's caller on,
// `skip` of them passed over first: CaptureStackBackTrace for the backends of this system.
[[gnu::noinline]] std::uint16_t back_trace(DWORD skip, DWORD count, void** frames, DWORD* hash);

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
