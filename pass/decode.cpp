// The decoding pass: connect the two files, 20 passes of 20 values read and one record
// written, disconnect, stop. Also its settings record and its two helpers.
#include <cstddef>
#include <cstdint>
#include <functional>

#include "pass/settings.h"
#include "pass/statements.h"

// Buffer 8192; traps invalid, zero divide, overflow; traceback on; end-of-program pause on.
const std::int32_t FLG2RT_ARRAY[settings_words] = {0, 8192, 1, 4, 8, 0, 0, 0,
                                                   0, 1,    1, 0, 0, 0, 0, 0};

// Shown in reports after the statement number: "At statement 23 of bookdecode".
const char main_source_name[] = "bookdecode";

namespace {

constexpr std::int32_t page_size = 4096;

// Texts of the pass; their lengths are passed beside them.
constexpr char source_file[] = "Book of the Law.txt";
constexpr char source_status[] = "OLD";
constexpr char decoded_file[] = "Book of the Law Decoded.txt";
constexpr char decoded_status[] = "REPLACE";
constexpr char blank[] = " ";
constexpr char stop_text[] = "";

constexpr std::int32_t source_unit = 1;
constexpr std::int32_t decoded_unit = 2;
constexpr std::int32_t input_unit = static_cast<std::int32_t>(0xFFFF8005u);  // STDIN_UNIT
constexpr std::int32_t passes = 20;
constexpr std::int32_t letters_per_pass = 20;

}  // namespace

extern "C" {

void check_stack(std::int32_t size) {
  if (size <= page_size) return;
  // Touch one word in each page of the area about to be used, nearest page first, so that
  // the pages below the stack are committed in order.
  std::int32_t pages = size / page_size;
  auto* area = static_cast<volatile char*>(__builtin_alloca(static_cast<std::size_t>(size)));
  for (std::int32_t page = 1; page <= pages; ++page) {
    area[size - page * page_size] = 0;
  }
}

void fcheqs(const char* source, std::int32_t source_length, char* target,
            std::int32_t target_length) {
  if (source_length < 0) source_length = 0;
  if (target_length < 0) target_length = 0;
  std::int32_t n = source_length < target_length ? source_length : target_length;
  // A source that starts before the target and reaches into it is copied from its end, so
  // that no byte is overwritten before it has been copied.
  std::less<const char*> before;
  if (n > 0 && before(source, target) && before(target, source + n)) {
    for (std::int32_t i = n - 1; i >= 0; --i)
      target[i] = source[i];
  } else {
    for (std::int32_t i = 0; i < n; ++i)
      target[i] = source[i];
  }
  for (std::int32_t i = n; i < target_length; ++i)
    target[i] = ' ';
}

__attribute__((noinline)) void _qz_main() {
  char LETTERS[letters_per_pass];
  std::int32_t I;
  std::int32_t J;
  check_stack(144);

  intrin_stat(15, main_source_name);
  ioerr(open_statement(source_unit, source_file, 19, source_status, 3, nullptr, 0, nullptr, 0,
                       nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                       0, nullptr));

  intrin_stat(16, main_source_name);
  ioerr(open_statement(decoded_unit, decoded_file, 27, decoded_status, 7, nullptr, 0, nullptr, 0,
                       nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr,
                       0, nullptr));

  I = 1;  // 18
  do {
    J = 1;  // 19
    do {
      // 20: blank one element.
      if (J < 1 || J > letters_per_pass) refbnda(20, main_source_name);
      fcheqs(blank, 1, &LETTERS[J - 1], 1);
      J = J + 1;  // 21
    } while (J <= letters_per_pass);

    J = 1;  // 22
    do {
      // 23: read one value.
      intrin_stat(23, main_source_name);
      intzf(input_unit, nullptr, 0, nullptr, 0, 0);
      if (J < 1 || J > letters_per_pass) refbnda(23, main_source_name);
      inchr(&LETTERS[J - 1], 1, 1);
      ioerr(indnf());
      J = J + 1;  // 28
    } while (J <= letters_per_pass);

    // 29: write the pass's record.
    intrin_stat(29, main_source_name);
    ontzf(decoded_unit, nullptr, 0, nullptr, 0, 0);
    otchr(&LETTERS[0], 1, letters_per_pass);
    ioerr(otdnf());
    I = I + 1;  // 30
  } while (I <= passes);

  intrin_stat(32, main_source_name);
  ioerr(close_statement(source_unit, nullptr, 0));

  intrin_stat(33, main_source_name);
  ioerr(close_statement(decoded_unit, nullptr, 0));

  // 34: STOP, which records no statement number of its own.
  ioerr(stop_statement(stop_text, 0));
  exitdos(exit_after_stop);
}
}
