// What the files of the POSIX backend share: the table's operations, declared once from the
// table's own list, the handles that stand for descriptors, the facts kept of the descriptors
// whose life the backend follows, and the error of the last failing call.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "platform/posix.h"

namespace plat::posix {

// Every operation of the table; each file of the backend defines those of its concern.
#define PLAT_POSIX_DECLARE(result, name, params, comment) result name params;
PLAT_OS_CALLS(PLAT_POSIX_DECLARE)
#undef PLAT_POSIX_DECLARE

// A handle is the file descriptor plus one, so descriptor 0 never comes out as the null handle.
HANDLE handle_of(int fd);
// The descriptor behind a handle, or -1 for the null and the invalid handle.
int fd_of(HANDLE handle);

// Failing calls: set the last error and return 0 (FALSE).
BOOL fail(DWORD error);
// Fails with the Windows error for errno.
BOOL fail_errno();

// The facts of a descriptor whose life the backend follows, or null.
descriptor_facts* facts_of(int fd);
// The place of the facts of `fd`, made if need be for a descriptor CreateFileA hands out;
// null when no memory is left for it.
descriptor_facts* facts_place(int fd);
// The descriptor's kind of file, asked of the system only when not known; 0 when it fails.
mode_t kind_of(int fd);
// The descriptor's offset moved to `at` (a seek, or a cut at the offset when `cut`).
void moved_to(int fd, std::uint64_t at, bool cut = false);
// `bytes` were read or written at the descriptor's offset, which moved past them.
void transferred(int fd, std::uint64_t bytes, bool written);

// After bytes were written through a file CreateFileA opened: false, with the last error set,
// when its name no longer leads to it (renamed, deleted or replaced by another process), as
// Windows lets no one do while it is open; bytes another process added behind a file held
// without sharing are cut off, as no one else may extend it.
BOOL check_written_file(int fd);

// Takes `how` (LOCK_SH or LOCK_EX) on `fd`'s file without waiting: flock's result, with its
// errno (EWOULDBLOCK while another open holds a lock that excludes it).
int lock_now(int fd, int how);
// The Windows error of an open that failed: one that would have to wait for another
// process's lease on the file (O_NONBLOCK refuses to) finds the file in use.
DWORD open_error(int error);

// What `unlink_if_same` did.
enum class taking { removed, another_file, gone, failed };
// Removes `name` only while it leads to the file `probed`: the name is first taken away to a
// private name in the same folder (".bookdecode-" and 16 hex digits no other process can
// foresee), so that no process can put another file under it between the check and the
// removal; what was taken is then checked, and removed, or given back its name when it is
// another file. On `failed`, `error` tells why; a file that cannot have its name back (another
// process has put a third one under it) stays under the private name and fails as in use.
// `holder` is a descriptor of the file that this process holds, or -1: it may be closed (and
// set to -1) once the file is gone or has its name back.
taking unlink_if_same(const char* name, const struct stat& probed, int* holder, DWORD* error);

// While held, a handled interruption signal is only noted; releasing delivers it. For steps
// that must be done or undone whole before the process may end.
void hold_interruptions();
void release_interruptions();

// One read(), retried when interrupted or when the descriptor is non-blocking.
ssize_t read_some(int fd, void* buffer, std::size_t count);

// The set-up the backend makes once, before its table is first used: the signals that must
// not kill the process, and the standard descriptors that start closed.
void ready_signals();
// Holds each standard descriptor that starts closed on /dev/null, so that no file opened
// later takes its number; it has no standard handle.
void hold_closed_std_descriptors();

// The console's and the signals' own state as at process load (reset_posix_os).
// The console's own state as at process load (reset_posix_os).
void reset_posix_console();
// The signals' own state as at process load (reset_posix_os).
void reset_posix_signals();

}  // namespace plat::posix
