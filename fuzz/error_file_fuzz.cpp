// Fuzz target: the bytes of the error-text file behind a failing run.
//
//   byte 0     the failure (modulo 5): 0 the book is missing, 1 standard input ends after 399
//              values, 2 the first value is malformed, 3 the first read fails, 4 writing the
//              decoded file at its close fails
//   byte 1     where the file lies (modulo 3): 0 the current folder, 1 a folder on PATH,
//              2 a folder on a PATH too long to be searched; and (byte 1 / 3, odd) whether the
//              rest is a patch of a sound file rather than the whole file
//   the rest   the error-text file; or, for a patch, a 16-bit offset (low byte first) into a
//              sound file and the bytes written over it from there
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/harness.h"
#include "pass/status.h"
#include "platform/test_os.h"

namespace {

struct failure {
  std::string input;   // standard input
  int statement;       // the statement the report names
  int decoded_passes;  // records that reach the decoded file; -1: the old file stays
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const failure failures[] = {
      {values(400), 15, -1}, {values(399), 23, 19}, {"'a'b\r\n" + values(399), 23, 0},
      {values(400), 23, 0},  {values(400), 33, 0},
  };
  const int which = data[0] % 5;
  const failure& f = failures[which];
  std::string file(reinterpret_cast<const char*>(data) + 2, size - 2);
  if ((data[1] / 3) % 2 == 1) {
    // Damage in one place of a file that is otherwise sound reaches every record in turn.
    static const std::string sound = fuzz::sample_error_file();
    if (size < 4) return 0;
    const std::size_t offset = (data[2] | (data[3] << 8)) % sound.size();
    const std::string patch(reinterpret_cast<const char*>(data) + 4, size - 4);
    file = sound;
    file.replace(offset, std::min(patch.size(), file.size() - offset), patch);
  }

  fuzz::prepare(nullptr, which != 0);
  switch (data[1] % 3) {
    case 0:
      testos::put_file("quelb.eer", file);
      break;
    case 1:
      testos::put_file("lib/quelb.eer", file);
      testos::set_env("PATH", "missing:lib");
      break;
    default:
      testos::put_file("lib/quelb.eer", file);
      testos::set_env("PATH", std::string(300, 'x') + ":lib");
      break;
  }
  testos::set_stdin(testos::stdin_kind::file, f.input);
  if (which == 3) testos::arm({testos::op::ReadFile, 1});
  if (which == 4) testos::arm({testos::op::WriteFile, 1, plat::ERROR_DISK_FULL});

  const int code = fuzz::run();
  fuzz::require(code == 4, "a failing run exits with 4");
  fuzz::require(line_of_error == f.statement, "the report names the failing statement");
  std::string decoded = fuzz::stale_decoded;
  if (f.decoded_passes >= 0) decoded = fuzz::observed.decoded.substr(0, 22 * f.decoded_passes);
  if (which == 4) decoded = "";  // the buffered records are lost with the failed write
  fuzz::check_run(code, decoded);
  return 0;
}
