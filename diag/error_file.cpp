// The error-text file: finding it, checking its header, loading its fragments, reading records.
#include "diag/error_file.h"

#include <cstring>
#include <new>

#include "units/buffer.h"
#include "units/closing.h"
#include "units/unit_table.h"

error_file_module error_file;
fcb* const error_file_fcb = new (error_file_storage) fcb{};
#if defined(_WIN32)
const char installed_error_file_folder[] = "";
#elif defined(BOOKDECODE_DATA_DIR)
const char installed_error_file_folder[] = BOOKDECODE_DATA_DIR;
#else
#error "The build names the data folder: BOOKDECODE_DATA_DIR (cmake/sources.cmake)"
#endif

void reset_error_file() {
  error_file = {};
}

namespace {

#ifdef _WIN32
constexpr char path_list_separator = ';';
constexpr char folder_separator = '\\';
#else
constexpr char path_list_separator = ':';
constexpr char folder_separator = '/';
#endif

constexpr char error_file_name[] = "quelb.eer";
constexpr int error_file_name_length = sizeof error_file_name - 1;
// Longest folder searched: the folder, a separator and the file name fill the name room.
constexpr int longest_folder = error_file_name_room - error_file_name_length - 1;

// A cleared record for reading the file, its buffer the static error_record.
void prepare_error_file_fcb() {
  make_file_reader(error_file_storage, sizeof error_file_storage, error_record, error_record_size);
}

void set_error_file_name(const char* folder, int folder_length) {
  char* name = error_file_fcb->name();
  std::memcpy(name, folder, static_cast<std::size_t>(folder_length));
  int length = folder_length;
  if (length > 0 && name[length - 1] != folder_separator) name[length++] = folder_separator;
  std::memcpy(name + length, error_file_name, error_file_name_length + 1);
  error_file_fcb->name_length = static_cast<std::uint16_t>(length + error_file_name_length);
}

// Only a file on disk can be the error-text file: anything else of that name (a device, a
// pipe) is closed again and passed over as if it were absent.
bool open_named_error_file() {
  if (os_open_existing(*error_file_fcb, false) != 0) return false;
  if (plat::os->GetFileType(error_file_fcb->handle) == plat::FILE_TYPE_DISK) return true;
  close_handle(*error_file_fcb);
  return false;
}

// Tries the folders of PATH in turn. A value too long for its area is not searched.
bool search_path() {
  const plat::DWORD length = plat::os->GetEnvironmentVariableA(
      "PATH", path_value, static_cast<plat::DWORD>(path_value_size));
  if (length == 0 || length >= static_cast<plat::DWORD>(path_value_size)) return false;
  return search_folders(path_value, static_cast<int>(length));
}

// Tries quelb.eer in one folder; a folder too long for the name room is passed over.
bool open_in_folder(const char* folder, int length) {
  if (length <= 0 || length > longest_folder) return false;
  set_error_file_name(folder, length);
  return open_named_error_file();
}

// The place an installed program keeps its error texts, tried when neither the current folder
// nor PATH has them: the folder of the program's own .exe on Windows (where its zip puts
// quelb.eer), the data folder fixed at build time elsewhere.
bool search_installed_folder() {
#ifdef _WIN32
  char program[error_file_name_room + 1];
  const plat::DWORD length =
      plat::os->GetModuleFileNameA(plat::os->GetModuleHandleA(nullptr), program, sizeof program);
  if (length == 0 || length >= sizeof program) return false;
  int folder = static_cast<int>(length);
  while (folder > 0 && program[folder - 1] != '\\' && program[folder - 1] != '/')
    --folder;
  return open_in_folder(program, folder);
#else
  return open_in_folder(installed_error_file_folder,
                        static_cast<int>(std::strlen(installed_error_file_folder)));
#endif
}

void load_fragment(const fragment_slot& slot) {
  char* text = fragment_table[slot.record - first_fragment];
  std::memcpy(text, error_record, static_cast<std::size_t>(slot.max_length));
  text[slot.max_length] = '\0';
}

}  // namespace

const char* fragment(int record) {
  if (record < first_fragment || record > last_fragment) return "";
  return fragment_table[record - first_fragment];
}

bool search_folders(const char* list, int length) {
  const char* element = list;
  const char* end = list + length;
  for (;;) {
    const char* stop = static_cast<const char*>(
        std::memchr(element, path_list_separator, static_cast<std::size_t>(end - element)));
    if (stop == nullptr) stop = end;
    const int element_length = static_cast<int>(stop - element);
    if (open_in_folder(element, element_length)) return true;
    if (stop == end) return false;
    element = stop + 1;
  }
}

int open_error_file() {
  if (error_file_state != error_file_untried) return error_file_state;
  prepare_error_file_fcb();
  set_error_file_name("", 0);
  if (open_named_error_file()) {
    error_file_state = error_file_usable;
  } else {
    error_file_state = error_file_missing;
    if (search_path() || search_installed_folder()) error_file_state = error_file_usable;
  }
  check_error_file();
  return error_file_state;
}

void check_error_file() {
  if (error_file_state != error_file_usable) return;
  if (!read_error_record(0) ||
      std::memcmp(error_record, error_file_header, sizeof error_file_header - 1) != 0) {
    error_file_state = error_file_incompatible;
    return;
  }
  for (const fragment_slot& slot : fragment_order) {
    if (!read_error_record(slot.record)) {
      error_file_state = error_file_incompatible;
      return;
    }
    load_fragment(slot);
  }
}

bool read_error_record(int n) {
  if (os_seek(*error_file_fcb, n * error_record_size, plat::FILE_BEGIN) < 0) return false;
  return raw_read(*error_file_fcb) == error_record_size;
}
