// The POSIX backend's files: opening with the share mode as a lock, closing, deleting,
// and the size, position and end of a file.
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
// How often DeleteFileA probes a name anew after it took another file from under it than the
// one it had probed: each time, another process put a file there in between.
constexpr int delete_rounds = 8;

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

// The Windows error of an open that failed: one that would have to wait for another
// process's lease on the file (O_NONBLOCK refuses to) finds the file in use.
DWORD open_error(int error) {
  return error == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : windows_error(error);
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A hidden name in the folder of `name` that no one else uses, told apart by `salt`; false
// when it would be too long.
bool private_name(const char* name, std::uint64_t salt, char (&out)[PATH_MAX]) {
  const char* base = std::strrchr(name, '/');
  const std::size_t folder = base == nullptr ? 0 : static_cast<std::size_t>(base - name) + 1;
  static constexpr char prefix[] = ".bookdecode-";
  constexpr std::size_t digits = 16;
  if (folder + sizeof prefix + digits > sizeof out) return false;
  std::memcpy(out, name, folder);
  std::memcpy(out + folder, prefix, sizeof prefix - 1);
  char* at = out + folder + sizeof prefix - 1;
  for (std::size_t i = 0; i < digits; ++i, salt >>= 4)
    at[i] = "0123456789abcdef"[salt & 0xF];
  at[digits] = '\0';
  return true;
}

// renameat2 with RENAME_NOREPLACE: `to` is never replaced. A file system that cannot promise
// that gets a plain rename; only a private name is ever the `to` of one.
int rename_to_private(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  return ::rename(from, to);
}

// Gives a file taken away to `hidden` its name back, never replacing a file that another
// process has put under the name since: that one keeps the name, and the taken file the
// private name.
void give_back(const char* hidden, const char* name) {
  if (::renameat2(AT_FDCWD, hidden, AT_FDCWD, name, RENAME_NOREPLACE) == 0) return;
  if ((errno == EINVAL || errno == ENOSYS) && ::link(hidden, name) == 0) ::unlink(hidden);
}

// What `unlink_if_same` did.
enum class taking { removed, another_file, gone, failed };

// Removes `name` only while it leads to the file `probed`: the name is first taken away to a
// private name in the same folder, so that no process can put another file under it between
// the check and the removal; what was taken is then checked, and removed, or given back its
// name when it is another file. On `failed` errno tells why.
taking unlink_if_same(const char* name, const struct stat& probed) {
  char hidden[PATH_MAX];
  // The stack's address, which another process does not know, makes the name private; the
  // inode and the attempt tell apart the names one process uses.
  const std::uint64_t salt = reinterpret_cast<std::uintptr_t>(&hidden) ^
                             (static_cast<std::uint64_t>(probed.st_ino) * 0x9E3779B97F4A7C15u);
  int r = -1;
  for (std::uint64_t attempt = 0; r != 0 && attempt < 3; ++attempt) {
    if (!private_name(name, salt + attempt, hidden)) {
      errno = ENAMETOOLONG;
      return taking::failed;
    }
    r = rename_to_private(name, hidden);
    if (r != 0 && errno != EEXIST) break;
  }
  if (r != 0) return errno == ENOENT ? taking::gone : taking::failed;
  struct stat taken;
  const bool same = ::lstat(hidden, &taken) == 0 && same_file(taken, probed);
  if (same && ::unlink(hidden) == 0) return taking::removed;
  const int error = errno;
  give_back(hidden, name);
  if (!same) return taking::another_file;
  errno = error;
  return taking::failed;
}

// Undoes an open that cannot be completed: closes it and removes the file it made itself
// (`made`), and only that one, whatever another process has put under the name since.
HANDLE abandon_open(int fd, const char* name, const struct stat* made, DWORD error) {
  if (made != nullptr) unlink_if_same(name, *made);
  ::close(fd);
  fail(error);
  return INVALID_HANDLE_VALUE;
}

// Takes `how` (LOCK_SH or LOCK_EX) on `fd`'s file without waiting: flock's result, with its
// errno (EWOULDBLOCK while another open holds a lock that excludes it).
int lock_now(int fd, int how) {
  int r;
  do {
    r = ::flock(fd, how | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r;
}

// Whether another open holds a lock on `fd`'s file, as a handle of CreateFileA holds one for
// its share mode: a flock of either kind, or a record lock of another process (POSIX or
// open-file-description, reading or writing), which one query as if for writing the whole
// file finds. The flock taken here is held until `fd` is closed. A file system without locks
// has no holder.
bool held_elsewhere(int fd) {
  if (lock_now(fd, LOCK_EX) != 0 && errno == EWOULDBLOCK) return true;
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK;
}

// Opens name to probe it without following a link and without waiting: for reading, or for
// writing when the file grants that alone; never emptying it.
int open_probe(const char* name) {
  constexpr int how = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  int fd = ::open(name, O_RDONLY | how);
  if (fd < 0 && errno == EACCES) fd = ::open(name, O_WRONLY | how);
  return fd;
}

// What stands under a name that is to be deleted: `st` is what was found, `fd` an open of it
// (-1 for a link or a socket, which no open opens), locked until its caller closes it. A plain
// record, closed by hand: the backend needs no C++ run-time to unwind through it.
struct probed_name {
  int fd = -1;
  struct stat st {};
};

// The result of a probe that found a file put under the name while it looked.
constexpr DWORD name_changed = ~DWORD{0};

// Whether the probed file may be deleted: ERROR_SUCCESS, name_changed, or why not.
DWORD probe(const char* name, probed_name& found) {
  found.fd = open_probe(name);
  if (found.fd < 0) {
    const int error = errno;
    if (error != ELOOP && error != ENXIO) return open_error(error);
    // A link or a socket: nothing can hold it, so what it is is enough.
    if (::lstat(name, &found.st) != 0) return windows_error(errno);
    // A file there now was put under the name after the open failed: it is probed anew.
    if (S_ISREG(found.st.st_mode)) return name_changed;
  } else if (::fstat(found.fd, &found.st) != 0) {
    return windows_error(errno);
  }
  const mode_t mode = found.st.st_mode;
  // A folder is never deleted as a file.
  if (S_ISDIR(mode)) return ERROR_ACCESS_DENIED;
  // A file that grants no one writing stands for one with the read-only attribute, which
  // Windows refuses to delete; this holds for root too. A link has no attribute of its own.
  if (!S_ISLNK(mode) && (mode & 0222) == 0) return ERROR_ACCESS_DENIED;
  // A file held open through CreateFileA, by this process or any other, or locked by another
  // process: like Windows, refuse to delete it then, rather than pull the file from under the
  // holder. The lock taken to try is held until the file is gone, so no open can take the
  // file in between.
  if (S_ISREG(mode) && held_elsewhere(found.fd)) return ERROR_SHARING_VIOLATION;
  return ERROR_SUCCESS;
}

}  // namespace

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
  // Reads and writes of a regular file never wait, whatever the flag says; a device's must
  // be able to. The status flags are those the open was given.
  if (!S_ISREG(st.st_mode) && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return abandon_open(fd, name, made, windows_error(errno));
  }

  // The lock stands for the share mode and lasts as long as the descriptor. A file system
  // without locks still opens; only a lock held by another open is a sharing violation.
  int lock = (share & (FILE_SHARE_READ | FILE_SHARE_WRITE)) ? LOCK_SH : LOCK_EX;
  const int locked = lock_now(fd, lock);
  if (locked != 0 && errno == EWOULDBLOCK) {
    return abandon_open(fd, name, made, ERROR_SHARING_VIOLATION);
  }

  // Emptying waits for the lock, so a refused open never damages a file in use.
  bool empty_it = !created && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
  if (empty_it && S_ISREG(st.st_mode)) {
    int t = writing ? ::ftruncate(fd, 0) : ::truncate(name, 0);
    if (t != 0) return abandon_open(fd, name, nullptr, windows_error(errno));
    st.st_size = 0;
  }

  if (fd < followed_descriptors) {
    char* kept_name = ::strdup(name);
    if (kept_name == nullptr) return abandon_open(fd, name, made, ERROR_NOT_ENOUGH_MEMORY);
    std::free(opened_names[fd]);
    opened_names[fd] = kept_name;
    descriptor_facts& facts = descriptors[fd];
    facts = descriptor_facts{};
    facts.kind = st.st_mode & S_IFMT;
    facts.opened = true;
    // Held without sharing, the file changes size only through this handle.
    facts.size_known = locked == 0 && lock == LOCK_EX && S_ISREG(st.st_mode);
    facts.size = static_cast<std::uint64_t>(st.st_size);
    facts.device = st.st_dev;
    facts.inode = st.st_ino;
  }
  return handle_of(fd);
}

BOOL CloseHandle(HANDLE object) {
  int fd = fd_of(object);
  if (fd < 0) return fail(ERROR_INVALID_HANDLE);
  // The descriptor is gone whatever close says (after EINTR too, so it is never closed again:
  // that could hit another one), and what was known of it with it.
  const bool closed = ::close(fd) == 0 || errno == EINTR;
  const int close_error = errno;
  if (fd < followed_descriptors) {
    descriptors[fd] = descriptor_facts{};
    std::free(opened_names[fd]);
    opened_names[fd] = nullptr;
  }
  if (!closed) return fail(windows_error(close_error));
  // A standard descriptor closed here has no handle any more: a file opened later may take
  // its number.
  if (fd <= STDERR_FILENO) posix_std_closed[fd] = true;
  return 1;
}

BOOL DeleteFileA(const char* name) {
  if (name == nullptr || *name == '\0') return fail(ERROR_PATH_NOT_FOUND);
  // Only the file probed is ever removed. When the name led to another file by the time it was
  // taken away, another process put that one there: it is probed in its turn.
  for (int round = 0; round < delete_rounds; ++round) {
    probed_name found;
    const DWORD refusal = probe(name, found);
    const taking taken = refusal == ERROR_SUCCESS ? unlink_if_same(name, found.st) : taking::failed;
    const int error = errno;
    // The probe's lock is held until the file is gone or has its name back.
    if (found.fd >= 0) ::close(found.fd);
    if (refusal == name_changed) continue;
    if (refusal != ERROR_SUCCESS) return fail(refusal);
    switch (taken) {
      case taking::removed:
        return 1;
      case taking::gone:
        return fail(ERROR_FILE_NOT_FOUND);
      case taking::failed:
        return fail(windows_error(error));
      case taking::another_file:
        break;
    }
  }
  // Another file under the name at every round: it is in use.
  return fail(ERROR_SHARING_VIOLATION);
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
  descriptor_facts& facts = descriptors[fd];
  struct stat st;
  if (::fstatat(AT_FDCWD, opened_names[fd], &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      st.st_dev != facts.device || st.st_ino != facts.inode) {
    return fail(ERROR_FILE_NOT_FOUND);
  }
  // Cut where this descriptor left its end, the file keeps no byte another process added.
  if (facts.size_known && static_cast<std::uint64_t>(st.st_size) > facts.size &&
      ::ftruncate(fd, static_cast<off_t>(facts.size)) != 0) {
    return fail_errno();
  }
  return 1;
}

}  // namespace plat::posix
