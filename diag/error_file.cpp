// The error-text file: finding it, checking its header, loading its fragments, reading records.
#include "diag/error_file.h"

#include <cstring>

int error_file_state = 0;
std::uint8_t error_record[error_record_size];
char fragment_table[last_fragment - first_fragment + 1][64];
fcb* error_file_fcb = nullptr;

void reset_fragments() {
  std::memset(fragment_table, 0, sizeof fragment_table);
  std::memcpy(fragment_table[0], " of ", 5);
}

const char* fragment(int record) { return fragment_table[record - first_fragment]; }

int open_error_file() {
  if (error_file_state == 0) error_file_state = 2;
  return error_file_state;
}
void check_error_file() {}
bool read_error_record(int) { return false; }
