// The POSIX backend: the Windows-shaped table over file descriptors, flock and the C library.
// This file holds the table itself, the handles and what is known of their descriptors, and
// the mapping of errno values to Windows errors; each other posix_*.cpp file holds one concern.
#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>

#include "platform/posix_internal.h"

namespace plat {

posix_table_state posix_table;

void reset_posix_os() {
  std::free(posix_table.more_descriptors);
  posix_table = {};
  posix::reset_posix_console();
  posix::reset_posix_signals();
}

namespace posix {

// Descriptor 0 becomes handle 1, and -1 wraps round to 0, the null handle.
HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(fd) + 1);
}

int fd_of(HANDLE handle) {
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  // The upper bound keeps the cast below within int: handle 1 gives descriptor 0, while a value
  // whose descriptor would exceed INT_MAX gives -1.
  if (value == 0 || handle == INVALID_HANDLE_VALUE || value - 1 > INT_MAX) return -1;
  return static_cast<int>(value - 1);
}

BOOL fail(DWORD error) {
  posix_last_error = error;
  return 0;
}

namespace {

// Where the facts of `fd` are kept, or null while no place is made for them.
descriptor_facts* place_of(int fd) {
  if (fd < 0) return nullptr;
  if (fd < listed_descriptors) return &posix_table.descriptors[fd];
  const int more = fd - listed_descriptors;
  return more < posix_table.more_count ? &posix_table.more_descriptors[more] : nullptr;
}

}  // namespace

descriptor_facts* facts_of(int fd) {
  descriptor_facts* facts = place_of(fd);
  if (facts == nullptr || (fd > STDERR_FILENO && !facts->opened)) return nullptr;
  return facts;
}

descriptor_facts* facts_place(int fd) {
  if (descriptor_facts* facts = place_of(fd)) return facts;
  if (fd < 0) return nullptr;
  // Grown to twice what is needed, so that a run opening ever higher numbers grows it seldom.
  // The control routine may read the facts at any moment: the old block stays whole until
  // the new one, with every fact copied, is in place.
  const int count = 2 * (fd - listed_descriptors + 1);
  auto* more = static_cast<descriptor_facts*>(
      std::malloc(sizeof(descriptor_facts) * static_cast<std::size_t>(count)));
  if (more == nullptr) return nullptr;
  descriptor_facts* const old = posix_table.more_descriptors;
  for (int i = 0; i < count; ++i)
    more[i] = i < posix_table.more_count ? old[i] : descriptor_facts{};
  posix_table.more_descriptors = more;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  posix_table.more_count = count;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::free(old);
  return &more[fd - listed_descriptors];
}

mode_t kind_of(int fd) {
  descriptor_facts* facts = facts_of(fd);
  if (facts != nullptr && facts->kind != 0) return facts->kind;
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0) return 0;
  if (facts != nullptr) facts->kind = st.st_mode & S_IFMT;
  return st.st_mode & S_IFMT;
}

void moved_to(int fd, std::uint64_t at, bool cut) {
  descriptor_facts* facts = facts_of(fd);
  if (facts == nullptr || !facts->opened) return;
  facts->position = at;
  if (cut) facts->size = at;
}

void transferred(int fd, std::uint64_t bytes, bool written) {
  descriptor_facts* facts = facts_of(fd);
  if (facts == nullptr || !facts->opened) return;
  facts->position += bytes;
  if (!written) return;
  facts->written = facts->written || bytes > 0;
  if (facts->position > facts->size) facts->size = facts->position;
}

BOOL fail_errno() {
  // errno must still be that of the failed call, so nothing that may change it can run in between.
  return fail(windows_error(errno));
}

DWORD GetFileType(HANDLE file) {
  const mode_t kind = kind_of(fd_of(file));
  // A bad handle and a failed fstat both give 0, so both are reported as an invalid handle.
  if (kind == 0) {
    fail(ERROR_INVALID_HANDLE);
    return FILE_TYPE_UNKNOWN;
  }
  if (S_ISCHR(kind)) return FILE_TYPE_CHAR;
  if (S_ISFIFO(kind) || S_ISSOCK(kind)) return FILE_TYPE_PIPE;
  if (S_ISREG(kind) || S_ISBLK(kind)) return FILE_TYPE_DISK;
  return FILE_TYPE_UNKNOWN;
}

DWORD GetLastError() {
  return posix_last_error;
}

}  // namespace posix

DWORD windows_error(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ERROR_ACCESS_DENIED;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

const os_table& posix_os() {
  using namespace posix;
  static const os_table table = {.backend_name = "posix", PLAT_OS_CALLS(PLAT_OS_FILL)};
  // Runs at every request, but returns at once after the first.
  ready_signals();
  return table;
}

}  // namespace plat
