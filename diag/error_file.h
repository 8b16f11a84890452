// The error-text file: fixed 152-byte records of error texts and message fragments.
#pragma once

#include <cstdint>

#include "diag/error_file_format.h"
#include "units/fcb.h"

// What is known of the error-text file (error_file_state): it is tried at most once, on the
// first report.
inline constexpr int error_file_untried = 0;
inline constexpr int error_file_usable = 1;
inline constexpr int error_file_missing = 2;
inline constexpr int error_file_incompatible = 3;  // its header or a record does not fit

inline constexpr int fragment_count = last_fragment - first_fragment + 1;
inline constexpr int fragment_room = 64;  // a fragment of at most 63 characters and its NUL
// Room for the name of the record through which the file is read, and the record's storage:
// the record, then the name and its NUL.
inline constexpr int error_file_name_room = 1024;
inline constexpr int error_file_storage_size =
    static_cast<int>(sizeof(fcb)) + error_file_name_room + 1;
// The value of PATH while it is searched; a value that does not fit is not searched.
inline constexpr int path_value_size = 256;

// The error-text file not tried yet, as at process load: every fragment empty except
// fragment_source, which is " of ", until the file is loaded.
struct error_file_module {
  int error_file_state = error_file_untried;          // one of the error_file_* states above
  std::uint8_t error_record[error_record_size] = {};  // the last record read
  // The fragment texts of records 256 to 268 (index record - 256).
  char fragment_table[fragment_count][fragment_room] = {" of "};
  // The storage of the record through which the file is read.
  alignas(fcb) unsigned char error_file_storage[error_file_storage_size] = {};
  char path_value[path_value_size] = {};
};
extern error_file_module error_file;
// The names the report uses for its members.
inline constexpr int& error_file_state = error_file.error_file_state;
inline constexpr auto& error_record = error_file.error_record;
inline constexpr auto& fragment_table = error_file.fragment_table;
inline constexpr auto& error_file_storage = error_file.error_file_storage;
inline constexpr auto& path_value = error_file.path_value;
// The record through which the error-text file is read, in error_file_storage; never in
// fcb_list, never curfcb.
extern fcb* const error_file_fcb;
// The error-text file not tried yet, its record and fragments as before loading; for tests that
// run the run-time again in one process.
void reset_error_file();

// The text of fragment `record` as loaded; the empty text for a record that is no fragment.
const char* fragment(int record);

// The place looked in last, after the current folder and PATH: on Linux this data folder, fixed
// when the program is built (where the installed package keeps quelb.eer); on Windows the
// folder of the program's own .exe, and this text is empty.
extern const char installed_error_file_folder[];

// Finds and checks the error-text file once: the current folder, then PATH, then the
// installed folder; its header and fragments are loaded. Returns error_file_state.
int open_error_file();
// Opens quelb.eer in the first folder of a PATH-style list that holds it (separated by ':' and
// joined with '/', on Windows by ';' and '\\'); empty folders and folders over 1014 characters
// are skipped. Call with error_file_fcb prepared.
bool search_folders(const char* list, int length);
// Checks the header of the file found and loads its fragments in their order; a record that
// cannot be read, or another header, makes the file incompatible.
void check_error_file();
// Reads record `n` of the file into error_record: false unless all 152 bytes came.
bool read_error_record(int n);
