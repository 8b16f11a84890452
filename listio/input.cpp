// List-directed value input: intzf, inchr, indnf and the value scanner.
#include "listio/input.h"

#include "pass/statements.h"

std::int32_t rep_cnt = 0;
char* repeat_buffer = nullptr;
std::int32_t repeat_size = 0;
std::int32_t repeat_stored = 0;
std::uint8_t repeat_kind = 0;
std::uint8_t input_advance = 0;

void skip_spaces() {}
void eol_ff() {}
bool scan_to_value() { return false; }
void scan_repeat() {}
std::int32_t ascii_to_long(const char*) { return 0; }
void char_free_fmt_input(char*, std::int32_t) {}
void check_delimiter() {}
bool recover_error() { return false; }
void scan_digits(digit_scan&) {}

extern "C" {
std::int32_t intzf(std::int32_t, const char*, std::int32_t, const std::int32_t*, std::int32_t,
                   std::int32_t) {
  return iostat;
}
std::int32_t inchr(char*, std::int32_t, std::int32_t) { return iostat; }
std::int32_t indnf() { return iostat; }
}
