// The test backend's in-memory file system: named files and folders, handles with their own
// positions, share modes, deletion and sizes.
#include <algorithm>
#include <cstring>

#include "platform/test_os_state.h"

namespace testos {

namespace {

// Whether a new open (access, share) may coexist with every open already made of name.
bool sharing_allows(const std::string& name, DWORD access, DWORD share) {
  // Entries of closed handles stay in the list, so each loop must test the open flag before it
  // trusts one.
  for (const open_file& other : fake.handles) {
    if (!other.open || other.name != name) continue;
    // A share of 0 on either side is exclusive, even when the other open asked for neither reading
    // nor writing.
    if (share == 0 || other.share == 0) return false;
    // The test runs both ways: the new access against the older share, then the older access
    // against the new share. With an older open that reads and shares reading, a new GENERIC_WRITE
    // is refused, while a new GENERIC_READ that shares reading passes.
    if ((access & GENERIC_READ) && !(other.share & FILE_SHARE_READ)) return false;
    if ((access & GENERIC_WRITE) && !(other.share & FILE_SHARE_WRITE)) return false;
    if ((other.access & GENERIC_READ) && !(share & FILE_SHARE_READ)) return false;
    if ((other.access & GENERIC_WRITE) && !(share & FILE_SHARE_WRITE)) return false;
  }
  return true;
}

bool open_anywhere(const std::string& name) {
  return std::any_of(fake.handles.begin(), fake.handles.end(),
                     [&](const open_file& f) { return f.open && f.name == name; });
}

}  // namespace

// The open file a handle stands for, or null.
open_file* file_of(HANDLE handle) {
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  // The lower bound comes first because the subtraction is unsigned and would wrap. Handles are 4
  // apart: first_file_handle + 8 is index 2, while first_file_handle + 6 leaves a remainder and is
  // refused.
  if (value < first_file_handle || (value - first_file_handle) % 4 != 0) return nullptr;
  std::size_t index = (value - first_file_handle) / 4;
  if (index >= fake.handles.size() || !fake.handles[index].open) return nullptr;
  return &fake.handles[index];
}

// Counts no call and applies no fault itself; the caller hands in the limit, negative for none. At
// position 8 of 10 bytes, a request for 5 reads 2, or 1 with a limit of 1.
BOOL read_file(open_file& f, void* buffer, DWORD count, DWORD* read, long limit) {
  if (!(f.access & GENERIC_READ)) return fail_with(ERROR_ACCESS_DENIED);
  const std::string& bytes = fake.files[f.name].bytes;
  std::size_t n = 0;
  // A position at or past the end leaves n at 0, so the read succeeds with zero bytes, and the
  // unsigned subtraction cannot wrap.
  if (f.pos < bytes.size()) n = std::min<std::size_t>(count, bytes.size() - f.pos);
  n = clamp_count(static_cast<DWORD>(n), limit);
  if (n > 0) std::memcpy(buffer, bytes.data() + f.pos, n);
  f.pos += n;
  *read = static_cast<DWORD>(n);
  return 1;
}

BOOL write_file(open_file& f, const void* buffer, DWORD count, DWORD* written) {
  if (!(f.access & GENERIC_WRITE)) return fail_with(ERROR_ACCESS_DENIED);
  // A file put under the name by a test since the open stands for another process's: the
  // bytes go to neither, and the write fails as the system's does.
  auto it = fake.files.find(f.name);
  // Comparing serials rather than bytes notices a replacement even when its contents are
  // identical.
  if (it == fake.files.end() || it->second.serial != f.serial)
    return fail_with(ERROR_FILE_NOT_FOUND);
  std::string& bytes = it->second.bytes;
  // Writing past the end fills the gap with zeros, as Windows does.
  if (bytes.size() < f.pos + count) bytes.resize(f.pos + count, '\0');
  if (count > 0) std::memcpy(bytes.data() + f.pos, buffer, count);
  f.pos += count;
  *written = count;
  return 1;
}

namespace ops {

HANDLE CreateFileA(const char* name, DWORD access, DWORD share, void*, DWORD disposition, DWORD,
                   HANDLE) {
  // Counting comes before the argument checks, so refused calls count too. An injected failure has
  // already set the last error.
  if (enter(op::CreateFileA).fail) return INVALID_HANDLE_VALUE;
  if (DWORD error = create_file_argument_error(name, access, disposition)) {
    fail_with(error);
    return INVALID_HANDLE_VALUE;
  }
  auto it = fake.files.find(name);
  bool exists = it != fake.files.end();
  DWORD error = ERROR_SUCCESS;
  // The first matching case decides the error: CREATE_NEW on an existing folder gives
  // ERROR_FILE_EXISTS, and writing to a read-only file that is also open elsewhere gives
  // ERROR_ACCESS_DENIED, not a sharing violation.
  if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
    error = ERROR_FILE_NOT_FOUND;
  } else if (exists && disposition == CREATE_NEW) {
    error = ERROR_FILE_EXISTS;
  } else if (exists && it->second.folder) {
    error = ERROR_ACCESS_DENIED;
  } else if (exists && it->second.read_only &&
             ((access & GENERIC_WRITE) || disposition == CREATE_ALWAYS ||
              disposition == TRUNCATE_EXISTING)) {
    error = ERROR_ACCESS_DENIED;
  } else if (exists && !sharing_allows(name, access, share)) {
    error = ERROR_SHARING_VIOLATION;
  }
  if (error != ERROR_SUCCESS) {
    fail_with(error);
    return INVALID_HANDLE_VALUE;
  }
  // The index operator creates a missing entry, so this must follow every refusal; otherwise a
  // failed open would leave an empty file behind.
  node& file = fake.files[name];
  // An existing file keeps its serial even when truncated below, so handles opened earlier can
  // still write to it.
  if (!exists) file.serial = ++fake.serials;
  if (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) file.bytes.clear();
  fake.handles.push_back(open_file{name, access, share, 0, true, file.serial});
  return reinterpret_cast<HANDLE>(first_file_handle + 4 * (fake.handles.size() - 1));
}

BOOL CloseHandle(HANDLE object) {
  if (enter(op::CloseHandle).fail) return 0;
  if (open_file* f = file_of(object)) {
    // The entry is marked, not removed: handle values are computed from indexes, and erasing one
    // would shift those after it.
    f->open = false;
    return 1;
  }
  if (is_stdin(object) || object == std_output || object == std_error) return 1;
  return fail_with(ERROR_INVALID_HANDLE);
}

BOOL DeleteFileA(const char* name) {
  if (enter(op::DeleteFileA).fail) return 0;
  if (name == nullptr || *name == '\0') return fail_with(ERROR_PATH_NOT_FOUND);
  auto it = fake.files.find(name);
  if (it == fake.files.end()) return fail_with(ERROR_FILE_NOT_FOUND);
  if (it->second.folder || it->second.read_only) return fail_with(ERROR_ACCESS_DENIED);
  // Windows refuses to delete a file that is open without delete sharing.
  if (open_anywhere(it->first)) return fail_with(ERROR_SHARING_VIOLATION);
  fake.files.erase(it);
  return 1;
}

DWORD GetFileSize(HANDLE file, DWORD* high) {
  if (enter(op::GetFileSize).fail) return INVALID_FILE_SIZE;
  std::uint64_t size = 0;
  if (open_file* f = file_of(file)) {
    size = fake.files[f->name].bytes.size();
  } else if (is_stdin(file) && fake.in_kind == stdin_kind::file) {
    size = stdin_size();
  } else {
    fail_with(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  // A size of 0x100000005 gives 1 in the high half and returns 5.
  if (high != nullptr) *high = static_cast<DWORD>(size >> 32);
  return static_cast<DWORD>(size);
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* high, DWORD method) {
  if (enter(op::SetFilePointer).fail) return INVALID_SET_FILE_POINTER;
  open_file* f = file_of(file);
  bool stdin_file = is_stdin(file) && fake.in_kind == stdin_kind::file;
  if (f == nullptr && !stdin_file) {
    fail_with(ERROR_INVALID_HANDLE);
    return INVALID_SET_FILE_POINTER;
  }
  std::int64_t move = distance;
  if (high != nullptr) {
    // With a high half, distance is the unsigned low half; the DWORD cast stops its sign from
    // spreading over the high bits. High 0 and distance -1 move forward 4294967295 bytes, while
    // high -1 and distance -10 move back 10.
    move = static_cast<std::int64_t>((static_cast<std::uint64_t>(static_cast<DWORD>(*high)) << 32) |
                                     static_cast<DWORD>(distance));
  }
  std::uint64_t current = f != nullptr ? f->pos : fake.consumed;
  std::uint64_t size = f != nullptr ? fake.files[f->name].bytes.size() : stdin_size();
  std::int64_t base = 0;
  if (method == FILE_CURRENT) {
    base = static_cast<std::int64_t>(current);
  } else if (method == FILE_END) {
    base = static_cast<std::int64_t>(size);
  } else if (method != FILE_BEGIN) {
    fail_with(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  std::int64_t target = base + move;
  // Refused before anything is stored, so a failed seek leaves the old position in place.
  if (target < 0) {
    fail_with(error_negative_seek);
    return INVALID_SET_FILE_POINTER;
  }
  auto pos = static_cast<std::uint64_t>(target);
  if (f != nullptr) {
    // A file position may lie past the end; the size does not change until a write or
    // SetEndOfFile.
    f->pos = pos;
  } else {
    // Standard input has no separate position: seeking moves the consumed count itself, held to
    // the input's length.
    fake.consumed = static_cast<std::size_t>(std::min<std::uint64_t>(pos, stdin_size()));
  }
  if (high != nullptr) *high = static_cast<LONG>(pos >> 32);
  return static_cast<DWORD>(pos);
}

BOOL SetEndOfFile(HANDLE file) {
  if (enter(op::SetEndOfFile).fail) return 0;
  open_file* f = file_of(file);
  if (f == nullptr) return fail_with(ERROR_INVALID_HANDLE);
  if (!(f->access & GENERIC_WRITE)) return fail_with(ERROR_ACCESS_DENIED);
  // Cuts or extends to the current position, which stays put: 10 bytes become 4 at position 4, or
  // gain two zeros at position 12.
  fake.files[f->name].bytes.resize(f->pos, '\0');
  return 1;
}

}  // namespace ops

void put_file(const std::string& name, const std::string& bytes, bool read_only) {
  // The whole node is replaced under a fresh serial, which is how write_file recognises that an
  // earlier open has lost its file.
  fake.files[name] = node{false, read_only, false, bytes, ++fake.serials};
}

void put_folder(const std::string& name) {
  fake.files[name] = node{true, false, false, {}, ++fake.serials};
}

void put_device(const std::string& name) {
  fake.files[name] = node{false, false, true, {}, ++fake.serials};
}

bool has_file(const std::string& name) {
  auto it = fake.files.find(name);
  // Folders do not count here, but devices do.
  return it != fake.files.end() && !it->second.folder;
}

std::string file_bytes(const std::string& name) {
  // Uses find because indexing would create the file being asked about.
  auto it = fake.files.find(name);
  return it == fake.files.end() ? std::string{} : it->second.bytes;
}

int open_handles() {
  return static_cast<int>(std::count_if(fake.handles.begin(), fake.handles.end(),
                                        [](const open_file& f) { return f.open; }));
}

}  // namespace testos
