// The POSIX backend's reading and writing: reads retried until they deliver, writes until
// everything or nothing more goes.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_internal.h"

namespace plat::posix {

namespace {

// Waits until a non-blocking descriptor is ready, so a read or write can be retried.
bool wait_ready(int fd, short events) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, -1);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

}  // namespace

ssize_t read_some(int fd, void* buffer, std::size_t count) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, count);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if ((errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLIN)) continue;
    return -1;
  }
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read, void*) {
  if (read != nullptr) *read = 0;
  int fd = fd_of(file);
  if (fd < 0) return fail(ERROR_INVALID_HANDLE);
  ssize_t n = read_some(fd, buffer, count);
  if (n < 0) return fail_errno();
  transferred(fd, static_cast<std::uint64_t>(n), false);
  if (read != nullptr) *read = static_cast<DWORD>(n);
  return 1;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD count, DWORD* written, void*) {
  if (written != nullptr) *written = 0;
  int fd = fd_of(file);
  if (fd < 0) return fail(ERROR_INVALID_HANDLE);
  const char* bytes = static_cast<const char*>(buffer);
  DWORD done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<DWORD>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLOUT)) continue;
    // Nothing more goes: a partial write is a success with the count, as on Windows.
    if (done > 0) break;
    return n < 0 ? fail_errno() : fail(ERROR_GEN_FAILURE);
  }
  if (written != nullptr) *written = done;
  transferred(fd, done, true);
  // Only a regular file the program opened is asked after the write; the standard streams are
  // whatever the program was started with.
  const descriptor_facts* facts = facts_of(fd);
  if (facts != nullptr) return facts->opened && S_ISREG(facts->kind) ? check_written_file(fd) : 1;
  // A descriptor the backend does not follow has no name kept: a file whose last name is gone
  // keeps taking bytes that no one can ever read, so that write has failed.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0)
    return fail(ERROR_FILE_NOT_FOUND);
  return 1;
}

}  // namespace plat::posix
