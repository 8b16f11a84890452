// The POSIX backend's files: opening with the share mode as a lock, closing, and the size,
// position and end of a file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/posix_internal.h"

namespace plat::posix {

namespace {

// How often an open that found no file tries again after its creating open found one: each
// time, another process made a file there in between. A name that is a link to nothing is
// both at once for ever (the plain open follows it, the creating one does not), so the rounds
// are counted.
constexpr int open_rounds = 4;

// Opens name with the given flags, reporting whether this call created the file. A file is
// made only with O_EXCL, so a name that exists by then (a link included) is never written
// through by the creating open.
int open_file(const char* name, int flags, DWORD disposition, bool* created) {
  constexpr int make = O_CREAT | O_EXCL | O_NOFOLLOW;
  *created = false;
  if (disposition == CREATE_NEW) {
    int fd = ::open(name, flags | make, 0666);
    *created = fd >= 0;
    return fd;
  }
  if (disposition != OPEN_ALWAYS && disposition != CREATE_ALWAYS) return ::open(name, flags);
  // Try the existing file first, so that a file made here can be told from one found here.
  for (int round = 0; round < open_rounds; ++round) {
    int fd = ::open(name, flags);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::open(name, flags | make, 0666);
    if (fd >= 0) {
      *created = true;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;  // the name is taken, and by nothing that opens: EEXIST
}

// Undoes an open that cannot be completed: closes it and removes the file it made itself
// (`made`), and only that one, whatever another process has put under the name since.
HANDLE abandon_open(int fd, const char* name, const struct stat* made, DWORD error) {
  DWORD ignored = ERROR_SUCCESS;
  if (made != nullptr) unlink_if_same(name, *made, &fd, &ignored);
  if (fd >= 0) ::close(fd);
  fail(error);
  return INVALID_HANDLE_VALUE;
}

}  // namespace

DWORD open_error(int error) {
  return error == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : windows_error(error);
}

int lock_now(int fd, int how) {
  int r;
  do {
    r = ::flock(fd, how | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r;
}

HANDLE CreateFileA(const char* name, DWORD access, DWORD share, void*, DWORD disposition, DWORD,
                   HANDLE) {
  if (DWORD error = create_file_argument_error(name, access, disposition)) {
    fail(error);
    return INVALID_HANDLE_VALUE;
  }
  bool reading = access & GENERIC_READ;
  bool writing = access & GENERIC_WRITE;
  int flags = writing ? (reading ? O_RDWR : O_WRONLY) : O_RDONLY;
  // The open itself must never wait (for a FIFO's other end, a serial line's carrier); what
  // it found is checked below before anything else is done with it.
  flags |= O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

  bool created = false;
  int fd = open_file(name, flags, disposition, &created);
  if (fd < 0) {
    fail(open_error(errno));
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  // A file made here that cannot be told by its inode is left where it is: no other is
  // removed in its place.
  if (::fstat(fd, &st) != 0) return abandon_open(fd, name, nullptr, windows_error(errno));
  const struct stat* made = created ? &st : nullptr;
  // A name in a folder is a file or a device to Windows: a folder, FIFO, socket or block
  // device opens as nothing the program can use, and is refused as access denied.
  if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
    return abandon_open(fd, name, made, ERROR_ACCESS_DENIED);
  }
  // A file that grants no one writing stands for one with the read-only attribute, which
  // refuses every open for writing, root's too. A file this call made is writable whatever
  // the umask gave it.
  if (writing && !created && S_ISREG(st.st_mode) && (st.st_mode & 0222) == 0) {
    return abandon_open(fd, name, nullptr, ERROR_ACCESS_DENIED);
  }
  // A file made here is its owner's to read and write, as Windows makes it, whatever the umask
  // took away: else the next run would find it read-only.
  if (created && (st.st_mode & 0600) != 0600 && ::fchmod(fd, (st.st_mode & 07777) | 0600) == 0) {
    st.st_mode |= 0600;
  }
  // Reads and writes of a regular file never wait, whatever the flag says; a device's must
  // be able to. The status flags are those the open was given.
  if (!S_ISREG(st.st_mode) && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return abandon_open(fd, name, made, windows_error(errno));
  }

  // The lock stands for the share mode and lasts as long as the descriptor. A file system
  // without locks still opens; only a lock held by another open is a sharing violation. A
  // device has no share mode, so another process's lock on it (/dev/null) refuses nothing.
  int lock = (share & (FILE_SHARE_READ | FILE_SHARE_WRITE)) ? LOCK_SH : LOCK_EX;
  int locked = -1;
  if (!S_ISCHR(st.st_mode)) {
    locked = lock_now(fd, lock);
    if (locked != 0 && errno == EWOULDBLOCK) {
      return abandon_open(fd, name, made, ERROR_SHARING_VIOLATION);
    }
  }

  // Emptying waits for the lock, so a refused open never damages a file in use.
  bool empty_it = !created && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
  if (empty_it && S_ISREG(st.st_mode)) {
    int t = writing ? ::ftruncate(fd, 0) : ::truncate(name, 0);
    if (t != 0) return abandon_open(fd, name, nullptr, windows_error(errno));
    st.st_size = 0;
  }

  char* kept_name = ::strdup(name);
  descriptor_facts* facts = facts_place(fd);
  if (kept_name == nullptr || facts == nullptr) {
    std::free(kept_name);
    return abandon_open(fd, name, made, ERROR_NOT_ENOUGH_MEMORY);
  }
  std::free(facts->name);
  *facts = descriptor_facts{};
  facts->name = kept_name;
  facts->kind = st.st_mode & S_IFMT;
  facts->opened = true;
  // Held without sharing, the file changes size only through this handle.
  facts->size_known = locked == 0 && lock == LOCK_EX && S_ISREG(st.st_mode);
  facts->size = static_cast<std::uint64_t>(st.st_size);
  facts->device = st.st_dev;
  facts->inode = st.st_ino;
  return handle_of(fd);
}

BOOL CloseHandle(HANDLE object) {
  int fd = fd_of(object);
  if (fd < 0) return fail(ERROR_INVALID_HANDLE);
  descriptor_facts* facts = facts_of(fd);
  // Bytes that a writer ignoring the lock added behind a file held without sharing since its
  // last write was checked are cut just before the close. A cut that fails leaves them: the
  // records are in the file all the same.
  if (facts != nullptr && facts->size_known && facts->written &&
      ::ftruncate(fd, static_cast<off_t>(facts->size)) != 0) {
  }
  // The descriptor is gone whatever close says (after EINTR too, so it is never closed again:
  // that could hit another one), and what was known of it with it.
  const bool closed = ::close(fd) == 0 || errno == EINTR;
  const int close_error = errno;
  if (facts != nullptr) {
    std::free(facts->name);
    *facts = descriptor_facts{};
  }
  if (!closed) return fail(windows_error(close_error));
  // A standard descriptor closed here has no handle any more: a file opened later may take
  // its number.
  if (fd <= STDERR_FILENO) posix_std_closed[fd] = true;
  return 1;
}

DWORD GetFileSize(HANDLE file, DWORD* high) {
  const int fd = fd_of(file);
  descriptor_facts* facts = facts_of(fd);
  std::uint64_t size = 0;
  if (facts != nullptr && facts->size_known) {
    size = facts->size;
  } else {
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      fail(ERROR_INVALID_HANDLE);
      return INVALID_FILE_SIZE;
    }
    size = static_cast<std::uint64_t>(st.st_size);
  }
  if (high != nullptr) *high = static_cast<DWORD>(size >> 32);
  return static_cast<DWORD>(size);
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* high, DWORD method) {
  int fd = fd_of(file);
  const mode_t kind = kind_of(fd);
  if (kind == 0) {
    fail(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  // Pipes and terminals have no position (some systems would let lseek pretend otherwise).
  if (S_ISFIFO(kind) || S_ISSOCK(kind) || (S_ISCHR(kind) && ::isatty(fd))) {
    fail(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : SEEK_END;
  if (method > FILE_END) {
    fail(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  // Without a high part the distance is a signed 32-bit value.
  std::int64_t move = distance;
  if (high != nullptr) {
    move = static_cast<std::int64_t>((std::uint64_t{static_cast<DWORD>(*high)} << 32) |
                                     static_cast<DWORD>(distance));
  }
  off_t pos = ::lseek(fd, static_cast<off_t>(move), whence);
  if (pos < 0) {
    fail_errno();
    return INVALID_SET_FILE_POINTER;
  }
  auto at = static_cast<std::uint64_t>(pos);
  moved_to(fd, at);
  if (high != nullptr) *high = static_cast<LONG>(at >> 32);
  return static_cast<DWORD>(at);
}

BOOL SetEndOfFile(HANDLE file) {
  int fd = fd_of(file);
  if (fd < 0) return fail(ERROR_INVALID_HANDLE);
  off_t pos = ::lseek(fd, 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(fd, pos) != 0) return fail_errno();
  moved_to(fd, static_cast<std::uint64_t>(pos), true);
  return 1;
}

BOOL check_written_file(int fd) {
  descriptor_facts& facts = *facts_of(fd);
  struct stat st;
  if (::fstatat(AT_FDCWD, facts.name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // Only a name that leads nowhere shows it lost; one that cannot be looked up (a folder on
    // the way that lost its search bit) shows nothing, and the bytes are where they were put.
    if (errno == ENOENT || errno == ENOTDIR) return fail(ERROR_FILE_NOT_FOUND);
    if (facts.size_known && ::ftruncate(fd, static_cast<off_t>(facts.size)) != 0)
      return fail_errno();
    return 1;
  }
  if (st.st_dev != facts.device || st.st_ino != facts.inode) return fail(ERROR_FILE_NOT_FOUND);
  // Cut where this descriptor left its end, the file keeps no byte another process added.
  if (facts.size_known && static_cast<std::uint64_t>(st.st_size) > facts.size &&
      ::ftruncate(fd, static_cast<off_t>(facts.size)) != 0) {
    return fail_errno();
  }
  return 1;
}

}  // namespace plat::posix
