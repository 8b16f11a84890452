// Fuzz target: a whole run in-process, the input being standard input. The leading bytes say
// what standard input is (a file, a pipe or a console) and how many bytes each read returns.
//
//   byte 0       kind: 0 file, 1 pipe, 2 console (modulo 3)
//   byte 1       how many chunk sizes follow (modulo 4); none: each read returns all it may
//   next bytes   chunk sizes: a byte b below 64 is b + 1 bytes, else (b - 63) * 128 bytes
//   the rest     the bytes of standard input; a console returns one line (up to and with its
//                LF) per read
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "pass/status.h"
#include "platform/test_os.h"

namespace {

std::size_t chunk_size(std::uint8_t b) {
  return b < 64 ? static_cast<std::size_t>(b) + 1 : static_cast<std::size_t>(b - 63) * 128;
}

std::vector<std::string> console_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    end = end == std::string::npos ? bytes.size() : end + 1;
    lines.push_back(bytes.substr(start, end - start));
    start = end;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int kind = data[0] % 3;
  const std::size_t chunk_count = data[1] % 4;
  if (size < 2 + chunk_count) return 0;
  std::vector<std::size_t> chunks;
  for (std::size_t i = 0; i < chunk_count; ++i)
    chunks.push_back(chunk_size(data[2 + i]));
  const std::string input(reinterpret_cast<const char*>(data) + 2 + chunk_count,
                          size - 2 - chunk_count);

  static const std::string error_file = fuzz::sample_error_file();
  fuzz::prepare(&error_file);
  if (kind == 2) {
    testos::set_stdin(testos::stdin_kind::console, "");
    testos::set_console_lines(console_lines(input));
  } else {
    testos::set_stdin(kind == 0 ? testos::stdin_kind::file : testos::stdin_kind::pipe, input,
                      chunks);
  }

  const int code = fuzz::run();
  fuzz::check_run(code, fuzz::observed.decoded);
  fuzz::check_records();
  // Only standard input can fail here, and only at a READ.
  fuzz::require(code == 0 || line_of_error == 23, "a failure is reported at statement 23");
  // The built program on the same bytes, where it reads them the same way (a console is not
  // reproduced; the records do not depend on how the reads are cut).
  if (kind != 2) fuzz::check_real_run(input, code);
  return 0;
}
