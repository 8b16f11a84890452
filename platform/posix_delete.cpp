// The POSIX backend's deletion: a name is removed only while it leads to the file probed, and
// only when that file may be deleted (neither a folder, read-only, held nor locked elsewhere).
// The file is first taken away to a private name in its folder, checked there, then removed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__linux__)
#include <sys/auxv.h>
#else
#include <sys/random.h>
#endif

#include "platform/posix_internal.h"

namespace plat::posix {

namespace {

// How often DeleteFileA probes a name anew after it took another file from under it than the
// one it had probed: each time, another process put a file there in between.
constexpr int delete_rounds = 8;
// How many fresh private names one deletion tries while each is found taken. A name is 64
// random bits, so only a process that makes names in the folder by the thousand can take them.
constexpr int private_name_tries = 16;

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::uint64_t rotate(std::uint64_t x, int by) {
  return (x << by) | (x >> (64 - by));
}

// SipHash-2-4 of one word under a 128-bit key: a keyed function whose results tell nothing of
// the key, however many of them are seen.
std::uint64_t keyed_hash(const std::uint64_t (&key)[2], std::uint64_t word) {
  std::uint64_t v0 = key[0] ^ 0x736f6d6570736575u, v1 = key[1] ^ 0x646f72616e646f6du;
  std::uint64_t v2 = key[0] ^ 0x6c7967656e657261u, v3 = key[1] ^ 0x7465646279746573u;
  auto round = [&] {
    v0 += v1, v1 = rotate(v1, 13), v1 ^= v0, v0 = rotate(v0, 32);
    v2 += v3, v3 = rotate(v3, 16), v3 ^= v2;
    v0 += v3, v3 = rotate(v3, 21), v3 ^= v0;
    v2 += v1, v1 = rotate(v1, 17), v1 ^= v2, v2 = rotate(v2, 32);
  };
  auto take = [&](std::uint64_t m) {
    v3 ^= m;
    round();
    round();
    v0 ^= m;
  };
  take(word);
  take(std::uint64_t{8} << 56);  // the message's length, 8 bytes
  v2 ^= 0xFF;
  for (int i = 0; i < 4; ++i)
    round();
  return v0 ^ v1 ^ v2 ^ v3;
}

// The process's random key, read once: the 16 random bytes the kernel gives every process at
// its start (no call asks for them). The C library takes its stack guard from the same bytes,
// so a name shows only a keyed hash of them.
const std::uint64_t (&name_key())[2] {
  static std::uint64_t key[2];
  static bool known = false;
  if (!known) {
#if defined(__linux__)
    const void* bytes = reinterpret_cast<const void*>(::getauxval(AT_RANDOM));
    if (bytes != nullptr) std::memcpy(key, bytes, sizeof key);
#else
    (void)::getentropy(key, sizeof key);
#endif
    known = true;
  }
  return key;
}

// A fresh hidden name in the folder of `name`: ".bookdecode-" and 16 hex digits that no other
// process can foresee, each call another; false when it would be too long. `room` more bytes
// are kept free behind it.
bool private_name(const char* name, char (&out)[PATH_MAX], std::size_t room = 0) {
  static std::uint64_t names_made = 0;
  std::uint64_t bits = keyed_hash(name_key(), names_made++);
  const char* base = std::strrchr(name, '/');
  const std::size_t folder = base == nullptr ? 0 : static_cast<std::size_t>(base - name) + 1;
  static constexpr char prefix[] = ".bookdecode-";
  constexpr std::size_t digits = 16;
  if (folder + sizeof prefix + digits + room > sizeof out) return false;
  std::memcpy(out, name, folder);
  std::memcpy(out + folder, prefix, sizeof prefix - 1);
  char* at = out + folder + sizeof prefix - 1;
  for (std::size_t i = 0; i < digits; ++i, bits >>= 4)
    at[i] = "0123456789abcdef"[bits & 0xF];
  at[digits] = '\0';
  return true;
}

// A file taken away from its name: where it lies now, and, on a file system that cannot
// rename without replacing, the private folder made to hold it.
struct aside {
  char path[PATH_MAX];
  char folder[PATH_MAX];
  bool in_folder = false;
  int* holder = nullptr;  // a descriptor of the file, closed before the folder is removed
};

// Removes the private folder, once empty. A FUSE file system keeps a file that is still open
// under a hidden name of its own in the folder until it is closed, so the file's descriptor
// is closed first: the file has its name back or is gone by then.
void remove_private_folder(const aside& a) {
  if (a.holder != nullptr && *a.holder >= 0) {
    ::close(*a.holder);
    *a.holder = -1;
  }
  ::rmdir(a.folder);
}

// On a file system that cannot promise not to replace a name (FUSE, some network file
// systems), the private name is a folder made for the purpose, which holds nothing another
// process could lose: the file is renamed into it. EEXIST: the private name is taken.
int take_into_folder(const char* name, aside& a) {
  std::memcpy(a.folder, a.path, sizeof a.path);
  if (::mkdir(a.folder, 0700) != 0) return -1;
  std::strcat(a.path, "/f");
  if (::rename(name, a.path) == 0) {
    a.in_folder = true;
    return 0;
  }
  const int error = errno;
  ::rmdir(a.folder);
  errno = error;
  return -1;
}

// Renames `name` to the private name in `a` without ever replacing a file there. EEXIST: the
// private name is taken.
int take_aside(const char* name, aside& a) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
  if (::renameat2(AT_FDCWD, name, AT_FDCWD, a.path, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  return take_into_folder(name, a);
}

// Gives a file taken away its name back, never replacing a file that another process has put
// under the name since; false when one has.
bool give_back(aside& a, const char* name) {
  if (!a.in_folder) {
#if defined(__linux__) && defined(RENAME_NOREPLACE)
    return ::renameat2(AT_FDCWD, a.path, AT_FDCWD, name, RENAME_NOREPLACE) == 0;
#else
    return false;
#endif
  }
  // A link is refused where a name exists. A folder has no link: it is renamed, which
  // replaces nothing but an empty folder.
  struct stat st;
  const bool folder = ::lstat(a.path, &st) == 0 && S_ISDIR(st.st_mode);
  if (folder ? ::rename(a.path, name) != 0 : ::link(a.path, name) != 0) return false;
  // The name is back; the private one goes, unless the system refuses that too.
  if (!folder) ::unlink(a.path);
  remove_private_folder(a);
  return true;
}

// Removes the file taken away, and the private folder that held it.
bool remove_aside(const aside& a) {
  if (::unlink(a.path) != 0) return false;
  if (a.in_folder) remove_private_folder(a);
  return true;
}

// A failed step's error: why the name could not be taken, removed or given back.
DWORD deletion_error(int error) {
  // A name that is a mount point cannot be taken away: no one may delete it.
  return error == EBUSY ? ERROR_ACCESS_DENIED : windows_error(error);
}

// unlink_if_same, while no handled interruption can end the process.
taking take_check_remove(const char* name, const struct stat& probed, int* holder, DWORD* error) {
  aside a;
  a.holder = holder;
  int r = -1;
  for (int attempt = 0; r != 0 && attempt < private_name_tries; ++attempt) {
    if (!private_name(name, a.path, 2)) {
      *error = ERROR_FILENAME_EXCED_RANGE;
      return taking::failed;
    }
    r = take_aside(name, a);
    if (r != 0 && errno != EEXIST) break;
  }
  if (r != 0) {
    if (errno == ENOENT) return taking::gone;
    // Every private name tried was taken: the file stays, and nothing was made.
    *error = errno == EEXIST ? ERROR_GEN_FAILURE : deletion_error(errno);
    return taking::failed;
  }
  struct stat taken;
  const bool same = ::lstat(a.path, &taken) == 0 && same_file(taken, probed);
  if (same && remove_aside(a)) return taking::removed;
  *error = same ? deletion_error(errno) : ERROR_SUCCESS;
  // A file that cannot have its name back lies under the private name, and another file has
  // the name: the deletion fails as for a file in use, so that no run goes on without it.
  if (!give_back(a, name)) {
    *error = ERROR_SHARING_VIOLATION;
    return taking::failed;
  }
  // Given back through a new link, another program's file shows none of its holder's locks
  // on a FUSE file system: it is taken for a file in use rather than probed again.
  if (!same && a.in_folder) {
    *error = ERROR_SHARING_VIOLATION;
    return taking::failed;
  }
  return same ? taking::failed : taking::another_file;
}

}  // namespace

// A handled interruption waits until the file is removed or has its name back, so that none
// leaves a private name behind.
taking unlink_if_same(const char* name, const struct stat& probed, int* holder, DWORD* error) {
  hold_interruptions();
  const taking taken = take_check_remove(name, probed, holder, error);
  release_interruptions();
  return taken;
}

namespace {

// Whether another open holds a lock on `fd`'s file, as a handle of CreateFileA holds one for
// its share mode: a flock of either kind, or a record lock of another process (reading or
// writing), which one query as if for writing the whole file finds. The flock taken here is
// held until `fd` is closed. A file system without locks has no holder.
bool held_elsewhere(int fd) {
  if (lock_now(fd, LOCK_EX) != 0 && errno == EWOULDBLOCK) return true;
  struct flock query {};
  query.l_type = F_WRLCK;
  query.l_whence = SEEK_SET;
#if defined(F_OFD_GETLK)
  // Open-file-description locks too, whichever process holds them.
  return ::fcntl(fd, F_OFD_GETLK, &query) == 0 && query.l_type != F_UNLCK;
#else
  return ::fcntl(fd, F_GETLK, &query) == 0 && query.l_type != F_UNLCK;
#endif
}

// Opens name to probe it without following a link and without waiting, never emptying it:
// for writing where the file grants that, which another process's lease on the file refuses
// (EWOULDBLOCK), else for reading.
int open_probe(const char* name) {
  constexpr int how = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  int fd = ::open(name, O_WRONLY | how);
  if (fd < 0 && (errno == EACCES || errno == EISDIR || errno == ENXIO || errno == EROFS))
    fd = ::open(name, O_RDONLY | how);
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
    if (error == ETXTBSY) return ERROR_SHARING_VIOLATION;  // a program running from it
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

BOOL DeleteFileA(const char* name) {
  if (name == nullptr || *name == '\0') return fail(ERROR_PATH_NOT_FOUND);
  // Only the file probed is ever removed. When the name led to another file by the time it was
  // taken away, another process put that one there: it is probed in its turn.
  for (int round = 0; round < delete_rounds; ++round) {
    probed_name found;
    const DWORD refusal = probe(name, found);
    DWORD error = ERROR_SUCCESS;
    const taking taken = refusal == ERROR_SUCCESS
                             ? unlink_if_same(name, found.st, &found.fd, &error)
                             : taking::failed;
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
        return fail(error);
      case taking::another_file:
        break;
    }
  }
  // Another file under the name at every round: it is in use.
  return fail(ERROR_SHARING_VIOLATION);
}

}  // namespace plat::posix
