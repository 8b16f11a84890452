// Whole runs of the program in-process for the fuzz targets, and the checks every run must
// pass whatever its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/fixture.h"

namespace fuzz {

inline const std::string book_name = "Book of the Law.txt";
inline const std::string decoded_name = "Book of the Law Decoded.txt";
inline const std::string book_text = "Had! The manifestation of Nuit.\r\n";
inline const std::string stale_decoded = "left by an earlier run\r\n";
inline constexpr std::size_t report_limit = 255;  // characters a report can show

// What the decoding pass handed to the statement interface during one run, seen from outside
// the run-time (the calls are wrapped at link time).
struct pass_log {
  std::string decoded;      // the 20 items of every WRITE that ended with status 0, + CR LF
  std::string pending;      // the items of the WRITE in progress
  int completed_reads = 0;  // READs that ended with status 0
};
extern pass_log observed;

// An error-text file with a distinct text for every error and the fragments a report uses.
std::string sample_error_file();

// Resets the run-time and the test backend and lays out the folder of a run: the book (when
// `with_book`), a decoded file left by an earlier run and, unless `error_file` is null, the
// error-text file.
void prepare(const std::string* error_file, bool with_book = true);

// Runs the whole program and returns its exit code; aborts when it ends any other way.
int run();

// Aborts the process with the message when the condition does not hold, so that libFuzzer
// records the input.
void require(bool condition, const char* what);

// Checks that hold after every run: the exit code is 0 or 4, standard output is the pause
// alone (0) or a report of at most 255 bytes and then the pause (4), the decoded file holds
// `decoded` exactly, the book is untouched, and nothing is held but the traceback's module
// table and, after a report, the record it named.
void check_run(int code, const std::string& decoded);

// The records of `observed` are whole: 20 items and CR LF each, one per 20 READs that ended
// well before the run stopped.
void check_records();

// When FUZZ_REAL_PROGRAM names the built program, runs it as a process on the same standard
// input (a file) in a folder laid out as `prepare` lays out the in-process one: it must end
// by its own exit, not by a signal, with the exit code `code` of the in-process run, and the
// decoded file must hold the records completed in-process. Does nothing otherwise.
void check_real_run(const std::string& input, int code);

}  // namespace fuzz
