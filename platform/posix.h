// The POSIX backend's own state: the last error for GetLastError, the one-time signal set-up
// and what is known of the descriptors it follows.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/platform.h"

#if defined(__linux__)
struct dl_phdr_info;
#endif

namespace plat {

namespace posix {
// What the backend already knows of a descriptor whose life it follows: the standard ones,
// and those CreateFileA opened until CloseHandle closes them, whatever their number. A
// descriptor's kind of file never changes while it is open, so it is asked of the system once.
struct descriptor_facts {
  mode_t kind = 0;          // the S_IFMT bits; 0 while not yet known
  bool opened = false;      // opened by CreateFileA, by the name in `name`
  bool size_known = false;  // the file is held without sharing, so only this descriptor
                            // changes it: `size` is its size as the descriptor left it
  std::uint64_t size = 0;
  std::uint64_t position = 0;  // the descriptor's offset, followed for one CreateFileA opened
  dev_t device = 0;            // the file the open found or made, which its name must still lead to
  ino_t inode = 0;
  bool written = false;  // bytes were written through it
  // The name CreateFileA opened it by, a copy from the C library's heap (no C++ allocation,
  // which could throw), made before its handle is handed out and freed by CloseHandle; a
  // write (even in the console control routine) only reads it.
  char* name = nullptr;
};
// The descriptors whose facts are kept in the table itself; those of higher numbers, which a
// parent that leaves descriptors open gives, in a block from the C library's heap.
inline constexpr int listed_descriptors = 64;
}  // namespace posix

// The table's own state (platform/posix_table.cpp), as at process load.
struct posix_table_state {
  DWORD posix_last_error = ERROR_SUCCESS;  // Windows error number of the last failing call
  bool posix_signals_ready = false;        // SIGXFSZ and SIGPIPE are ignored from here on
  // Standard descriptors without a standard handle: closed when the backend was set up (each
  // is then held on /dev/null so that no file opened later takes its number) or closed since
  // through CloseHandle.
  bool posix_std_closed[3] = {};
  posix::descriptor_facts descriptors[posix::listed_descriptors] = {};
  // The facts of descriptors listed_descriptors and up, `more_count` of them, grown by
  // CreateFileA before it hands out such a descriptor.
  posix::descriptor_facts* more_descriptors = nullptr;
  int more_count = 0;
};
extern posix_table_state posix_table;
// The names the backend uses for its members.
inline constexpr DWORD& posix_last_error = posix_table.posix_last_error;
inline constexpr bool& posix_signals_ready = posix_table.posix_signals_ready;
inline constexpr auto& posix_std_closed = posix_table.posix_std_closed;

// The POSIX backend's state, the table's, the console's and the signals', as at process load;
// for tests that set the backend up again in one process. The system's own state (descriptors
// open, signal actions) stays as it is, and names still held for open descriptors are not
// freed; the block of facts of high descriptors is.
void reset_posix_os();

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
