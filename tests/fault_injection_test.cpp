// Every platform call of a whole run made to fail in turn, in each way it can fail: the run
// must end with exit code 4 and the report that failure gives, or end unharmed where the
// failure does not matter, and the decoded file must hold exactly what survives.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "diag/error_file.h"
#include "diag/startup.h"
#include "pass/status.h"
#include "platform/test_os.h"
#include "tests/support/eer_file.h"
#include "tests/support/fixture.h"
#include "tests/support/runtime.h"
#include "units/console.h"
#include "units/unit_table.h"

namespace {

using plat::DWORD;
using plat::HANDLE;
using testos::op;

const std::string book = "Book of the Law.txt";
const std::string decoded = "Book of the Law Decoded.txt";
const std::string book_text = "Had! The manifestation of Nuit.\r\n";
const std::string stale_decoded = "left by an earlier run\r\n";
const std::string pause_pieces[] = {"\n", "Program completed", "\nPress Enter to Continue."};
const std::string pause = pause_pieces[0] + pause_pieces[1] + pause_pieces[2];
const std::string traceback = "\r\nIn routine _qz_main.\r\n";
constexpr std::size_t stdin_chunk = 30;  // ten values per read of a file

// The error-text file of these runs: error index i reads "E" and its number i + 1.
std::string error_file() {
  eer_file file;
  for (int index = 1; index <= 255; ++index)
    // Appended, not "E" + std::to_string(...): GCC 12 at -O3 gives a false -Wrestrict
    // (an overlapping copy that cannot happen) inside std::string for a literal prepended to
    // a temporary.
    file.text(index, std::string("E").append(std::to_string(index + 1)));
  return file.fragments().bytes;
}

// Where a platform call was made, as the fault-free run saw it.
struct call_site {
  int statement = 0;          // line_of_error at the call
  bool in_statement = false;  // a statement held a unit record (curfcb set)
  bool error_file = false;    // a call on the error-text file's handle
  std::uint16_t unit = 0;     // the unit of that record
  std::int32_t record = 0;    // its record number
  bool reporting = false;     // the report has begun: a failed statement was held for it
  bool to_stdout = false;     // a write to standard output
  DWORD which = 0;            // GetStdHandle's selector
  int error_file_reads = 0;   // reads of the error-text file made before the call
};

std::vector<call_site> sites[testos::op_count];     // the run in progress
std::vector<call_site> baseline[testos::op_count];  // the scenario's fault-free run
bool report_begun = false;  // the run in progress has held a failed statement for its report
int error_file_reads = 0;   // reads of the error-text file in the run in progress

void note(op which, HANDLE handle = nullptr, DWORD selector = 0) {
  call_site site;
  site.statement = line_of_error;
  site.in_statement = curfcb != nullptr;
  site.error_file = handle != nullptr && handle == error_file_fcb->handle;
  site.unit = curfcb != nullptr ? curfcb->unit : 0;
  site.record = curfcb != nullptr ? curfcb->record_number : 0;
  // The report holds the failed record from the first of its calls on; every call from
  // then on belongs to the report.
  report_begun = report_begun || err_fcb != nullptr;
  site.reporting = report_begun;
  site.to_stdout = handle != nullptr && handle == stdout_handle;
  site.which = selector;
  site.error_file_reads = error_file_reads;
  if (which == op::ReadFile && site.error_file) ++error_file_reads;
  sites[static_cast<int>(which)].push_back(site);
}

// The test backend with every call noted before it is made.
const plat::os_table& tapped_os() {
  static const plat::os_table table = [] {
    plat::os_table t = testos::table();
// Every call is noted; the six below also note their handle or selector.
#define TAP(result, name, params, comment) \
  t.name = [](auto... a) {                 \
    note(op::name);                        \
    return testos::table().name(a...);     \
  };
    PLAT_OS_CALLS(TAP)
#undef TAP
    t.GetFileType = [](HANDLE f) {
      note(op::GetFileType, f);
      return testos::table().GetFileType(f);
    };
    t.SetFilePointer = [](HANDLE f, plat::LONG distance, plat::LONG* high, DWORD method) {
      note(op::SetFilePointer, f);
      return testos::table().SetFilePointer(f, distance, high, method);
    };
    t.GetStdHandle = [](DWORD which) {
      note(op::GetStdHandle, nullptr, which);
      return testos::table().GetStdHandle(which);
    };
    t.ReadFile = [](HANDLE f, void* b, DWORD n, DWORD* done, void* o) {
      note(op::ReadFile, f);
      return testos::table().ReadFile(f, b, n, done, o);
    };
    t.ReadConsoleA = [](HANDLE f, void* b, DWORD n, DWORD* done, void* r) {
      note(op::ReadConsoleA, f);
      return testos::table().ReadConsoleA(f, b, n, done, r);
    };
    t.WriteFile = [](HANDLE f, const void* b, DWORD n, DWORD* done, void* o) {
      note(op::WriteFile, f);
      return testos::table().WriteFile(f, b, n, done, o);
    };
    return t;
  }();
  return table;
}

// How standard input is given in a scenario.
struct scenario {
  const char* name;
  testos::stdin_kind kind;  // file (read in chunks) or console (one line per read)
  int values;               // values given; fewer than 400 makes the run fail at a READ
};

void script(const scenario& s) {
  reset_runtime();
  plat::use_os(&tapped_os());
  report_begun = false;
  error_file_reads = 0;
  for (auto& list : sites)
    list.clear();
  testos::put_file(book, book_text);
  testos::put_file(decoded, stale_decoded);
  testos::put_file("quelb.eer", error_file());
  std::string input;
  std::vector<std::string> lines;
  for (int i = 0; i < s.values; ++i) {
    lines.push_back(std::string(1, letter(i)) + "\r\n");
    input += lines.back();
  }
  if (s.kind == testos::stdin_kind::console) {
    testos::set_stdin(s.kind, "");
    testos::set_console_lines(lines);
  } else {
    testos::set_stdin(s.kind, input, {stdin_chunk});
  }
}

// What a run must leave.
struct outcome {
  int exit_code = 0;
  std::string out;         // standard output in full, when `out_prefix` is empty
  std::string out_prefix;  // otherwise: what it starts with (the traceback may vary)
  bool decoded_exists = true;
  std::string decoded_bytes;
};

// A report from the error-text file: the text of the error, its details, the statement line
// and the traceback, then the pause.
std::string report(int shown_number, const std::string& details, int statement,
                   const std::string& trace = traceback) {
  return "E" + std::to_string(shown_number) + details + ".\r\nAt statement " +
         std::to_string(statement) + " of bookdecode" + trace + pause;
}

std::string file_unit(const std::string& name, int unit) {
  return ", FILE=" + name + ", UNIT=" + std::to_string(unit);
}

std::string stdin_record(std::int32_t record) {
  return ", FILE=STDIN, UNIT=* RECORD=" + std::to_string(record) + " COLUMN=0";
}

// A failure at the READ of value `read` (1-based; 0 while the first READ connects standard
// input): the passes before it are kept.
outcome read_failure(int shown_number, const std::string& details, std::int32_t read) {
  outcome o;
  o.exit_code = 4;
  o.out = report(shown_number, details, 23);
  o.decoded_bytes = records(read > 0 ? (read - 1) / 20 : 0);
  return o;
}

// The outcome of the scenario's run without faults.
outcome fault_free(const scenario& s) {
  if (s.values == 400) return outcome{0, pause, "", true, records(20)};
  return read_failure(94, stdin_record(s.values + 1), s.values + 1);
}

// A way a platform call can fail.
struct fault_kind {
  const char* name;
  op which;
  DWORD error = plat::ERROR_GEN_FAILURE;
  long short_count = -1;  // a transfer that moves at most this many bytes instead
  int status = 0;         // for a failed open or deletion: the status the statement ends with
};

// The index of a site among the earlier sites of the same call that `same` accepts.
template <typename Same>
int rank(op which, std::size_t n, Same same) {
  int count = 0;
  for (std::size_t i = 0; i < n; ++i)
    count += same(baseline[static_cast<int>(which)][i]) ? 1 : 0;
  return count;
}

// Standard output when one of the writes to it failed or was cut: the writes in order are
// the report (when there is one) and the three pieces of the pause.
std::string out_with_cut_write(const std::string& report_text, int write_index, long keep) {
  std::vector<std::string> writes;
  if (!report_text.empty()) writes.push_back(report_text);
  for (const std::string& piece : pause_pieces)
    writes.push_back(piece);
  std::string out;
  for (int i = 0; i < static_cast<int>(writes.size()); ++i) {
    if (i != write_index) {
      out += writes[i];
    } else if (keep > 0) {
      out += writes[i].substr(0, static_cast<std::size_t>(keep));
    }
  }
  return out;
}

// A failure while the report closes the units or reads the error-text file: the report of
// the scenario's own failure still comes, and the decoded file keeps what reached it.
outcome report_path_failure(const scenario& s, const fault_kind& f, const call_site& site,
                            std::size_t n) {
  outcome o = fault_free(s);
  const std::string report_text = o.out.substr(0, o.out.size() - pause.size());
  const std::string number = "94";
  const std::string shown = "error # " + number;
  switch (f.which) {
    case op::SetFilePointer:
    case op::ReadFile:
      if (site.error_file) {
        // Record reads in order: the header, the 11 fragments, then the error's own record. A
        // seek belongs to the read after it; one to where the file stands already is left out.
        const int read = site.error_file_reads;
        const bool first_fragment_loaded = read >= 2;
        const std::string trace =
            std::string("\r\n") + (first_fragment_loaded ? "In routine " : "") + "_qz_main.\r\n";
        o.out = (read == 12 ? "Missing error text, " + shown
                            : "Incompatible error file \"QUELB.EER\", " + shown) +
                trace + pause;
      } else {
        // The buffered records of unit 2 are lost with the failed seek or write.
        o.decoded_bytes = "";
      }
      break;
    case op::WriteFile:
      if (site.to_stdout) {
        o.out = out_with_cut_write(
            report_text, rank(op::WriteFile, n, [](const call_site& c) { return c.to_stdout; }),
            f.short_count);
      } else {
        o.decoded_bytes = whole_records_within(records(s.values / 20), f.short_count);
      }
      break;
    case op::CreateFileA:
      o.out = "Cannot open error file \"QUELB.EER\", " + shown + "\r\n_qz_main.\r\n" + pause;
      break;
    case op::GetFileType:
      // An error-text file whose kind cannot be told is passed over like one that is absent.
      if (!site.error_file) break;
      o.out = "Cannot open error file \"QUELB.EER\", " + shown + "\r\n_qz_main.\r\n" + pause;
      break;
    case op::CaptureStackBackTrace:
    case op::ModulePublicName:
    case op::GetModuleFileNameA:
      // Only the traceback can change.
      o.out_prefix = report_text.substr(0, report_text.size() - traceback.size());
      break;
    default:
      break;  // closing a handle, freeing a block, the pause's read: nothing changes
  }
  return o;
}

// What a run must leave when the n-th call (0-based) of f.which fails in f's way.
outcome expected(const scenario& s, const fault_kind& f, std::size_t n) {
  const call_site& site = baseline[static_cast<int>(f.which)][n];
  if (site.reporting) return report_path_failure(s, f, site, n);
  const bool console = s.kind == testos::stdin_kind::console;
  outcome o = fault_free(s);
  outcome failed;
  failed.exit_code = 4;
  failed.decoded_bytes = stale_decoded;  // statement 15 leaves the old decoded file alone
  switch (f.which) {
    case op::HeapAlloc:
      if (site.statement == 0) return o;  // the traceback's module table: nothing shows
      if (site.statement == 23) return read_failure(80, "", site.record);
      failed.out = report(80, "", site.statement);
      // At statement 16 the old file goes once the record exists, before the buffer.
      if (site.statement == 16 && site.in_statement) failed.decoded_bytes = "";
      return failed;
    case op::CreateFileA: {
      const int status = f.status;
      const bool details = (status & 0x4000) != 0;
      const int unit = site.statement == 15 ? 1 : 2;
      failed.out =
          report(status % 256 + 1, details ? file_unit(unit == 1 ? book : decoded, unit) : "",
                 site.statement);
      if (unit == 2) failed.decoded_exists = false;  // "REPLACE" deleted it first
      return failed;
    }
    case op::GetStdHandle:
      if (site.statement == 23) return read_failure(137, ", FILE=, UNIT=*", site.record);
      if (site.which == plat::STD_OUTPUT_HANDLE) o.out = "";
      return o;
    case op::GetFileType:
      // A console taken for a file is read with the file read, which a console refuses.
      if (console && site.statement == 23) return read_failure(124, stdin_record(1), 1);
      return o;
    case op::ReadFile:
    case op::ReadConsoleA:
      if (!site.in_statement) return o;  // the pause's read
      if (f.short_count == 0) return read_failure(94, stdin_record(site.record), site.record);
      if (f.short_count > 0) return o;  // a record delivered in two reads is still one record
      return read_failure(124, stdin_record(site.record), site.record);
    case op::WriteFile:
      if (site.to_stdout) {
        o.out = out_with_cut_write(
            "", rank(op::WriteFile, n, [](const call_site& c) { return c.to_stdout; }),
            f.short_count);
        return o;
      }
      failed.out = report(125, file_unit(decoded, 2) + " RECORD=20 COLUMN=0", 33);
      // The bytes that did not reach the file are lost with the buffer, and the file is cut
      // back to the whole records among those that did.
      failed.decoded_bytes = whole_records_within(records(20), f.short_count);
      return failed;
    case op::DeleteFileA: {
      // The old decoded file stays. A deletion that failed fails the connection with its
      // reason; one that claims there was no file leaves it to the creation, which must make
      // a new file and so finds the old one still there.
      failed.out = report(f.status % 256 + 1, file_unit(decoded, 2), 16);
      return failed;
    }
    case op::SetFilePointer:
      failed.out = report(122, file_unit(decoded, 2), 33);
      failed.decoded_bytes = "";
      return failed;
    case op::CloseHandle: {
      const int unit = site.statement == 32 ? 1 : 2;
      failed.out = report(123, file_unit(unit == 1 ? book : decoded, unit), site.statement);
      failed.decoded_bytes = records(20);  // written before the close failed, or by the report
      return failed;
    }
    default:
      return o;  // version, heap handle, sizes, module, freeing: nothing shows
  }
}

// A failed open or deletion carries the status its statement must end with.
const fault_kind kinds[] = {
    {"failed allocation", op::HeapAlloc},
    {"open: file not found", op::CreateFileA, plat::ERROR_FILE_NOT_FOUND, -1, 16534},
    {"open: path not found", op::CreateFileA, plat::ERROR_PATH_NOT_FOUND, -1, 16520},
    {"open: access denied", op::CreateFileA, plat::ERROR_ACCESS_DENIED, -1, 16520},
    {"open: sharing violation", op::CreateFileA, plat::ERROR_SHARING_VIOLATION, -1, 16543},
    {"open: 1215", op::CreateFileA, plat::ERROR_DEVICE_REINITIALIZATION_NEEDED, -1, 16543},
    {"open: file exists", op::CreateFileA, plat::ERROR_FILE_EXISTS, -1, 16533},
    {"open: already exists", op::CreateFileA, plat::ERROR_ALREADY_EXISTS, -1, 16533},
    {"open: no more identifiers", op::CreateFileA, plat::ERROR_NO_MORE_SEARCH_HANDLES, -1, 141},
    {"null handle", op::GetStdHandle},
    {"failed file type", op::GetFileType},
    {"failed file read", op::ReadFile},
    {"file read of nothing", op::ReadFile, plat::ERROR_GEN_FAILURE, 0},
    {"file read of one byte", op::ReadFile, plat::ERROR_GEN_FAILURE, 1},
    {"failed console read", op::ReadConsoleA},
    {"console read of nothing", op::ReadConsoleA, plat::ERROR_GEN_FAILURE, 0},
    {"console read of one byte", op::ReadConsoleA, plat::ERROR_GEN_FAILURE, 1},
    {"failed write", op::WriteFile, plat::ERROR_DISK_FULL},
    {"write of nothing", op::WriteFile, plat::ERROR_GEN_FAILURE, 0},
    {"short write", op::WriteFile, plat::ERROR_GEN_FAILURE, 100},
    {"failed seek", op::SetFilePointer},
    {"failed size", op::GetFileSize},
    {"failed cut", op::SetEndOfFile},
    {"failed close", op::CloseHandle},
    {"failed delete", op::DeleteFileA, plat::ERROR_GEN_FAILURE, -1, 16520},
    {"delete: access denied", op::DeleteFileA, plat::ERROR_ACCESS_DENIED, -1, 16520},
    {"delete: sharing violation", op::DeleteFileA, plat::ERROR_SHARING_VIOLATION, -1, 16543},
    {"delete: file not found", op::DeleteFileA, plat::ERROR_FILE_NOT_FOUND, -1, 16533},
    {"failed free", op::HeapFree},
    {"failed version", op::GetVersion},
    {"null heap", op::GetProcessHeap},
    {"null module", op::GetModuleHandleA},
    {"no code start", op::ModuleCodeStart},
    {"no environment", op::GetEnvironmentVariableA},
    {"no stack trace", op::CaptureStackBackTrace},
    {"unreadable symbols", op::ModulePublicName},
    {"no module file name", op::GetModuleFileNameA},
};

// Runs the scenario with the n-th call (1-based) of f.which failing; false once the run no
// longer reaches that call.
bool run_with_fault(const scenario& s, const fault_kind& f, int n) {
  script(s);
  testos::arm({f.which, n, f.error, f.short_count, false});
  const int code = run_program();
  if (!testos::fault_fired()) return false;

  const outcome want = expected(s, f, static_cast<std::size_t>(n - 1));
  SCOPED_TRACE(std::string(s.name) + ", " + f.name + ", call " + std::to_string(n));
  EXPECT_EQ(code, want.exit_code);
  if (want.out_prefix.empty()) {
    EXPECT_EQ(testos::stdout_bytes(), want.out);
  } else {
    EXPECT_EQ(testos::stdout_bytes().substr(0, want.out_prefix.size()), want.out_prefix);
    EXPECT_EQ(testos::stdout_bytes().substr(testos::stdout_bytes().size() - pause.size()), pause);
  }
  EXPECT_EQ(testos::has_file(decoded), want.decoded_exists);
  if (want.decoded_exists) {
    EXPECT_EQ(testos::file_bytes(decoded), want.decoded_bytes);
  }
  EXPECT_EQ(testos::file_bytes(book), book_text);
  EXPECT_EQ(testos::stderr_bytes(), "");
  // Everything is given back but the traceback's module table and, after a report, the
  // record it named; a block whose freeing failed stays, as does a handle whose closing failed.
  const std::size_t kept =
      (module_table != nullptr ? 1 : 0) + (code == 4 ? 1 : 0) + (f.which == op::HeapFree ? 1 : 0);
  EXPECT_LE(testos::heap_blocks_in_use(), kept);
  const int open =
      (error_file_fcb->handle != nullptr ? 1 : 0) + (f.which == op::CloseHandle ? 1 : 0);
  EXPECT_EQ(testos::open_handles(), open);
  return true;
}

// Runs the whole table on a scenario and returns the number of faulted runs.
int run_table(const scenario& s, bool report_path_only) {
  script(s);
  const int code = run_program();
  const outcome base = fault_free(s);
  EXPECT_EQ(code, base.exit_code);
  EXPECT_EQ(testos::stdout_bytes(), base.out);
  EXPECT_EQ(testos::file_bytes(decoded), base.decoded_bytes);
  // Up to the failing call, a faulted run makes the same calls as this one.
  for (int i = 0; i < testos::op_count; ++i)
    baseline[i] = sites[i];

  int runs = 0;
  for (const fault_kind& f : kinds) {
    const auto& calls = baseline[static_cast<int>(f.which)];
    int kind_runs = 0;
    for (int n = 1;; ++n) {
      // Calls the fault-free run never made are not reached with a fault either.
      if (n > static_cast<int>(calls.size())) break;
      if (report_path_only && !calls[n - 1].reporting) continue;
      if (!run_with_fault(s, f, n)) break;
      ++kind_runs;
      if (::testing::Test::HasFailure()) return runs + kind_runs;  // one failure is enough
    }
    if (kind_runs > 0) std::printf("  %s: %d runs\n", f.name, kind_runs);
    runs += kind_runs;
  }
  plat::use_os(&testos::table());
  return runs;
}

TEST(FaultInjection, EveryCallOfAGoodRunFromAFile) {
  const int runs = run_table({"file", testos::stdin_kind::file, 400}, false);
  EXPECT_GT(runs, 100);
  std::printf("faulted runs: %d\n", runs);
}

TEST(FaultInjection, EveryCallOfAGoodRunFromAConsole) {
  const int runs = run_table({"console", testos::stdin_kind::console, 400}, false);
  EXPECT_GT(runs, 800);
  std::printf("faulted runs: %d\n", runs);
}

// A run that fails at its last READ: the faults that matter here are those of the report.
TEST(FaultInjection, EveryCallOfTheReportOfAFailingRun) {
  const int runs = run_table({"399 values", testos::stdin_kind::file, 399}, true);
  EXPECT_GT(runs, 20);
  std::printf("faulted runs: %d\n", runs);
}

}  // namespace
