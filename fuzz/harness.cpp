// Whole runs of the program in-process for the fuzz targets, and the checks every run must
// pass whatever its input.
#include "fuzz/harness.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "diag/error_file.h"
#include "diag/startup.h"
#include "pass/statements.h"
#include "platform/test_os.h"
#include "tests/support/eer_file.h"
#include "tests/support/runtime.h"

// The statement calls of the decoding pass, wrapped by the linker (--wrap) so that a run can
// be followed from outside the run-time.
extern "C" {
// With --wrap the linker binds a __real_ name to the run-time's own function and sends undefined
// references to the plain name to its __wrap_ counterpart.
std::int32_t __real_otchr(const char* item, std::int32_t item_length, std::int32_t count);
std::int32_t __real_otdnf();
std::int32_t __real_indnf();

// The bytes are noted before the real call but stay pending; they count as decoded once
// __wrap_otdnf sees the record end with status 0. The guard keeps a negative length or count from
// turning into a huge size_t.
std::int32_t __wrap_otchr(const char* item, std::int32_t item_length, std::int32_t count) {
  if (item_length > 0 && count > 0) {
    fuzz::observed.pending.append(
        item, static_cast<std::size_t>(item_length) * static_cast<std::size_t>(count));
  }
  return __real_otchr(item, item_length, count);
}

// Pending bytes are dropped on failure too, so a failed record cannot run into the next one.
std::int32_t __wrap_otdnf() {
  const std::int32_t status = __real_otdnf();
  if (status == 0) fuzz::observed.decoded += fuzz::observed.pending + "\r\n";
  fuzz::observed.pending.clear();
  return status;
}

std::int32_t __wrap_indnf() {
  const std::int32_t status = __real_indnf();
  if (status == 0) fuzz::observed.completed_reads += 1;
  return status;
}
}

namespace fuzz {

// Filled by the wrappers during a run and read by the checks afterwards.
pass_log observed;

namespace {
bool book_present = true;  // the run's folder holds the book
}  // namespace

// Each text carries the number that emit_error shows, which is the index plus one: index 1 holds
// "E2" and index 255 holds "E256".
std::string sample_error_file() {
  eer_file file;
  for (int index = 1; index <= 255; ++index)
    file.text(index, "E" + std::to_string(index + 1));
  return file.fragments().bytes;
}

// Must precede each run, since counts left in observed would add up across inputs in one process.
// A null error_file places none, which leaves the caller free to put its own. The stale decoded
// file lets check_run tell a run that never replaced it from one that wrote an empty file.
void prepare(const std::string* error_file, bool with_book) {
  reset_runtime();
  observed = pass_log{};
  book_present = with_book;
  if (with_book) testos::put_file(book_name, book_text);
  testos::put_file(decoded_name, stale_decoded);
  if (error_file != nullptr) testos::put_file("quelb.eer", *error_file);
}

void require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  // The size is printed separately because %s stops at the first NUL in the output.
  std::fprintf(stderr, "exit statement %d, standard output (%zu bytes):\n%s\n", line_of_error,
               testos::stdout_bytes().size(), testos::stdout_bytes().c_str());
  std::abort();
}

int run() {
  // run_program returns only through the exit step; any other end propagates and crashes.
  return run_program();
}

void check_run(int code, const std::string& decoded) {
  require(code == 0 || code == 4, "exit code 0 or 4");
  const std::string out = testos::stdout_bytes();
  // The size test comes first: it keeps the subtraction here and the one for report_size from
  // wrapping below zero.
  require(out.size() >= pause_text.size() &&
              out.compare(out.size() - pause_text.size(), pause_text.size(), pause_text) == 0,
          "standard output ends with the pause");
  const std::size_t report_size = out.size() - pause_text.size();
  if (code == 0) {
    require(report_size == 0, "a good run shows no report");
    require(observed.completed_reads == 400, "a good run reads 400 values");
  } else {
    require(report_size <= report_limit, "a report of at most 255 bytes");
  }
  require(testos::stderr_bytes().empty(), "standard error is never written");
  // A missing decoded file is accepted only after a failing run that was expected to leave no
  // bytes.
  require(testos::has_file(decoded_name) ? testos::file_bytes(decoded_name) == decoded
                                         : decoded.empty() && code == 4,
          "the decoded file holds exactly what survives");
  require(book_present ? testos::file_bytes(book_name) == book_text : !testos::has_file(book_name),
          "the book is untouched");
  // The module table, and the record a report names, live until the process ends.
  const std::size_t kept = (module_table != nullptr ? 1 : 0) + (code == 4 ? 1 : 0);
  // An upper limit, not an exact count: a failing run with a module table may hold two blocks, but
  // may also hold fewer.
  require(testos::heap_blocks_in_use() <= kept, "no heap block is held beyond the run");
  const int error_file_open = error_file_fcb->handle != nullptr ? 1 : 0;
  require(testos::open_handles() == error_file_open, "every file but the error-text file closed");
}

void check_records() {
  const std::string& d = observed.decoded;
  // This also keeps the indexing below in range, as each step then has a full 22 bytes: 20 of
  // text, then CR LF.
  require(d.size() % 22 == 0, "whole records of 22 bytes");
  for (std::size_t at = 0; at < d.size(); at += 22) {
    require(d[at + 20] == '\r' && d[at + 21] == '\n', "each record ends with CR LF");
  }
  // Integer division ignores an unfinished group: 399 reads give 19 records, or 418 bytes.
  require(d.size() / 22 == static_cast<std::size_t>(observed.completed_reads / 20),
          "one record per 20 values read");
}

namespace {

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  require(static_cast<bool>(out), "the real run's folder can be written");
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

// Call it after the in-process run and before the next prepare, because the expected file is taken
// from the test system's current state. The run compared must have had the book and the sample
// error file, as the real folder gets both. Without FUZZ_REAL_PROGRAM nothing is done.
void check_real_run(const std::string& input, int code) {
  static const char* const program = std::getenv("FUZZ_REAL_PROGRAM");
  if (program == nullptr || *program == '\0') return;
  static const std::string error_file = sample_error_file();
  // A writable array, since mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/bookdecode-fuzz-XXXXXX";
  require(mkdtemp(pattern) != nullptr, "a folder for the real run");
  const std::string folder = pattern;
  write_file(folder + "/" + book_name, book_text);
  write_file(folder + "/" + decoded_name, stale_decoded);
  write_file(folder + "/quelb.eer", error_file);
  write_file(folder + "/input", input);
  const std::string expected =
      testos::has_file(decoded_name) ? testos::file_bytes(decoded_name) : "";
  // Kept apart from the bytes, as an absent file and an empty one both give an empty string.
  const bool expect_file = testos::has_file(decoded_name);

  const pid_t pid = fork();
  require(pid >= 0, "fork");
  if (pid == 0) {
    const int in = open((folder + "/input").c_str(), O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    // _exit skips the exit handlers and stdio flushing inherited from the parent. Codes 126 and
    // 127 differ from the 0 and 4 that check_run allows, so a failed launch shows up as a wrong
    // exit code.
    if (in < 0 || out < 0 || chdir(folder.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    // execl searches no PATH, and a relative program path would be resolved in the new folder.
    execl(program, program, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait with -1, so it is taken up again until status is filled in.
  while (waitpid(pid, &status, 0) < 0) {
  }
  const bool exited = WIFEXITED(status);
  const int real_code = exited ? WEXITSTATUS(status) : -1;
  const bool has_decoded = std::filesystem::exists(folder + "/" + decoded_name);
  const std::string decoded = has_decoded ? read_file(folder + "/" + decoded_name) : "";
  std::error_code ignored;
  // Removed before the checks, because a failing require aborts and would leave the folder behind.
  // The error code overload keeps a failed removal from throwing.
  std::filesystem::remove_all(folder, ignored);
  require(exited, "the real program ends by its own exit, not by a signal");
  require(real_code == code, "the real program ends with the in-process exit code");
  require(has_decoded == expect_file && decoded == expected,
          "the real program's decoded file holds the completed records");
}

}  // namespace fuzz
