// The run-a-time reader against the byte-at-a-time one: the same inputs, delivered whole and
// in chunks, must leave every field the same after every READ and decode the same file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "diag/startup.h"
#include "pass/statements.h"
#include "platform/cpu.h"
#include "platform/test_os.h"
#include "tests/support/e2e.h"
#include "tests/support/fixture.h"
#include "tests/support/read_harness.h"
#include "tests/support/runtime.h"
#include "units/reading.h"
#include "units/unit_table.h"
#include "units/vector_scans.h"

namespace {

constexpr int max_reads = 40;

// What one READ leaves behind: its status and item, and the state of the input unit.
struct after_read {
  std::int32_t status;
  std::string item;
  std::uint8_t current;
  std::int32_t column;
  std::int32_t record_number;
  std::int32_t record_length;
  std::int32_t err_position;
  std::int32_t buffer_offset;
  std::int32_t tab_left;
  std::uint8_t record_start;
  std::uint8_t eor_seen;
  std::uint8_t eof_state;
  std::uint16_t buffer_fill;
  std::uint16_t buffer_pos;
  std::uint16_t held_replay;
  std::string held;  // the bytes held for stepping back before the buffer window
  int reads;         // ReadFile calls so far
  bool operator==(const after_read&) const = default;
};

void PrintTo(const after_read& r, std::ostream* out) {
  *out << "{status " << r.status << ", item \"" << r.item << "\", crrnt_char " << int(r.current)
       << ", column " << r.column << ", record_number " << r.record_number << ", record_length "
       << r.record_length << ", err_position " << r.err_position << ", buffer_offset "
       << r.buffer_offset << ", tab_left " << r.tab_left << ", record_start " << int(r.record_start)
       << ", eor_seen " << int(r.eor_seen) << ", eof_state " << int(r.eof_state) << ", buffer_fill "
       << r.buffer_fill << ", buffer_pos " << r.buffer_pos << ", held_replay " << r.held_replay
       << ", held " << r.held.size() << " bytes, reads " << r.reads << "}";
}

after_read snapshot(std::int32_t status, const std::string& item) {
  after_read r{};
  r.status = status;
  r.item = item;
  r.current = crrnt_char;
  r.err_position = err_position;
  r.reads = testos::calls(testos::op::ReadFile);
  if (const fcb* f = stdin_record()) {
    r.column = f->column;
    r.record_number = f->record_number;
    r.record_length = f->record_length;
    r.buffer_offset = f->buffer_offset;
    r.tab_left = f->tab_left;
    r.record_start = f->record_start;
    r.eor_seen = f->eor_seen;
    r.eof_state = f->eof_state;
    r.buffer_fill = f->buffer_fill;
    r.buffer_pos = f->buffer_pos;
    r.held_replay = f->held_replay;
    r.held.assign(reinterpret_cast<const char*>(f->held_tail), f->held_length);
  }
  return r;
}

// READs of one character item until one fails (or max_reads), the state after each.
struct reading {
  std::vector<after_read> reads;
  std::uint64_t passed_in_runs = 0;
};

// How each READ is made: its items, one after another, `length` bytes each. An item longer
// than one byte has a value's first bytes stored as well as counted; a second item starts at
// the separator that ended the first value.
struct items_shape {
  std::int32_t length;
  std::int32_t count;
};

// `narrow` takes the 16-byte scans where the processor would run wider ones.
reading read_all(const std::string& input, const std::vector<std::size_t>& chunks,
                 bool byte_at_a_time, items_shape items, bool narrow = false) {
  reset_runtime();
  testos::set_stdin(testos::stdin_kind::pipe, input, chunks);
  start_up();
  byte_at_a_time_reading = byte_at_a_time;
  narrow_scans_only = narrow;
  reading out;
  for (int i = 0; i < max_reads; ++i) {
    std::string item(static_cast<std::size_t>(items.length * items.count), '?');
    intzf(stdin_as_passed, nullptr, 0, nullptr, 0, 0);
    inchr(item.data(), items.length, items.count);
    const std::int32_t status = indnf();
    out.reads.push_back(snapshot(status, item));
    if (status != 0) break;
  }
  out.passed_in_runs = bytes_passed_in_runs;
  narrow_scans_only = false;
  return out;
}

std::string chunks_text(const std::vector<std::size_t>& chunks) {
  std::string text = "chunks {";
  for (std::size_t c : chunks)
    text += std::to_string(c) + ",";
  return text + "}";
}

// Runs `input` byte at a time and by runs, with the widest scans and with 16-byte ones, and
// expects the same state after every READ.
void expect_same_reads(const std::string& input, const std::vector<std::size_t>& chunks,
                       bool expect_runs, items_shape items = {1, 1}) {
  SCOPED_TRACE(chunks_text(chunks) + ", items " + std::to_string(items.count) + " of length " +
               std::to_string(items.length));
  const reading reference = read_all(input, chunks, true, items);
  EXPECT_EQ(reference.passed_in_runs, 0u);
  for (bool narrow : {false, true}) {
    SCOPED_TRACE(narrow ? "16-byte scans" : "widest scans");
    const reading fast = read_all(input, chunks, false, items, narrow);
    if (expect_runs) {
      EXPECT_GT(fast.passed_in_runs, 0u);
    }
    ASSERT_EQ(fast.reads.size(), reference.reads.size());
    for (std::size_t i = 0; i < fast.reads.size(); ++i)
      ASSERT_EQ(fast.reads[i], reference.reads[i]) << "after READ " << i + 1;
  }
}

std::string times(const std::string& text, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += text;
  return out;
}

struct reader_case {
  const char* name;
  std::string input;
  bool runs;  // whether the run-a-time reader has a run to pass
};

const std::vector<reader_case> reader_cases = {
    {"letters", "a\r\nb\r\nc\r\n", false},
    {"record tails", "ab cd\r\nxyz, 1\r\n'q' rest\r\nm/ n\r\n", true},
    {"blank and empty records", "\r\n\r\n   \r\n\t\r\nx\r\n \t y\r\n\r\n", true},
    {"CR without LF", "ab x\rcd\r\r\r\r  e\rf g", true},
    {"CR then bytes of every kind", "a\r1\r'q'\r \r,\r\n\r\r\nb\r\tc\r/ d\r9*\r", true},
    {"one-byte records, a CR then another byte", "x\r\na\rb\r\tc\r d\r'e'\r\nf\r1\r\n", true},
    {"one-byte records of each kind of byte",
     "x\r\n7\r\n,\r\n/\r\n \r\n\t\r\n\r\r\n\n\r\n\x1a\r\n\xff\r\n\"\r\nz\r\n", true},
    {"a quote alone in its record", "x\r\n'\r\ny\r\n'\r\n", true},
    {"LF is an ordinary byte", "a\nb c\nd\r\n \r\n  e\n f\r\n", true},
    {"end of file inside a record", "a\r\nbcd efg", true},
    {"end of file after blanks", "a\r\n\r\n\r\n   ", true},
    {"end of file after empty records", "a\r\n\r\n\r\n", true},
    {"end of file after a lone CR", "a b\r", true},
    {"numbers stepped back over", "12\r\n 34 x\r\n 3*x\r\n2* \r\n 007y\r\n 56", true},
    {"quoted value across records", "'\r\nb' tail\r\n\"\"\"\" z\r\n", true},
    {"value errors still skip the record", "k\r\n'a'b tail\r\nnext\r\n", true},
    {"a bad repeat count", "0*x tail\r\n", true},
    {"bytes above 127 and Ctrl-Z", "\x1a tail\r\n\xe9\xff rest\r\n", true},
    {"record longer than the buffer", "x " + std::string(20000, 'y') + "\r\nz\r\n", true},
    {"value longer than the buffer", "x" + std::string(9000, 'y') + " tail\r\nz\r\n", true},
    {"blanks longer than the buffer", std::string(9000, ' ') + "q\r\nr\r\n", true},
    {"runs of empty records of every length to nine",
     [] {
       std::string out;
       for (std::size_t k = 0; k <= 9; ++k)
         out +=
             times("\r\n", k) + static_cast<char>('a' + k) + "\r\n " + times("\r\r", k) + " x\r\n";
       return out;
     }(),
     true},
    {"runs of 32 to 47 empty records",
     // Each value lies at another byte of the 16 that a wide step compares at once.
     [] {
       std::string out;
       for (std::size_t k = 32; k < 48; ++k)
         out += times("\r\n", k) + static_cast<char>('a' + k % 26) + "\r\n";
       return out;
     }(),
     true},
    {"16 letters between blocks of empty records",
     // A stretch of 16 bytes that are no empty record, at each 16-byte offset of a 128-byte
     // step of the widest scan, with runs of empty records filling the rest of the step.
     [] {
       std::string out = "x\r\n";
       for (std::size_t k = 64; k < 128; k += 8)
         out += times("\r\n", k) + "abcdefghijklmnop\r\n";
       return out + times("\r\n", 64);
     }(),
     true},
    {"end of file after a blank record and empty ones", "a\r\n  " + times("\r\n", 9), true},
    {"empty records past the buffer", times("\r\n", 5000) + "w\r\n" + times(" \r\n", 3000), true},
    {"CR last in the buffer, LF in the next read",
     // CRs at offsets 8191 (in a record tail) and 16383 (after a run of blanks).
     "x " + std::string(8189, 'y') + "\r\n" + std::string(8190, ' ') + "\r\nv\r\n", true},
    {"CR last in the buffer, another byte in the next read",
     // CRs at offsets 8191 (in a record tail) and 16383 (after a run of blanks).
     "x " + std::string(8189, 'y') + "\r" + std::string(8191, ' ') + "\rv\r\n", true},
    {"value tail ending in a CR last in the buffer", "ab" + std::string(8189, 'c') + "\rd\r", true},
    {"long values ended by each separator",
     [] {
       std::string out;
       for (const char* separator : {" ", ",", "/", "\t", "\r"})
         out += "v" + std::string(8, 'y') + separator + std::string(64, 'z') + "\r\n";
       return out;
     }(),
     true},
    {"values of 128 to 280 bytes ended by each separator",
     // The separator at many offsets of a 128-byte step of the widest scan.
     [] {
       std::string out;
       for (const char* separator : {" ", ",", "/", "\t", "\r"})
         for (std::size_t length = 128; length <= 280; length += 19)
           out += "v" + std::string(length, 'y') + separator + "\r\n";
       return out;
     }(),
     true},
    {"runs of 60 to 200 empty records",
     [] {
       std::string out;
       for (std::size_t k = 60; k <= 200; k += 7)
         out += times("\r\n", k) + static_cast<char>('a' + k % 26) + "\r\n";
       return out;
     }(),
     true},
    {"quoted values with separators inside",
     "'hello, world' x\r\n\"a/b\tc\"\r\n  'it''s' tail\r\n\"say \"\"hi\"\"\",\r\n", true},
    {"quoted values over records", "'ab\r\ncd\r\n\r\nef' g\r\n'\r\n \r\n'\r\n\"x\r\n\"\"y\"/\r\n",
     true},
    {"quoted values with CR and no LF", "'ab\rcd' x\r'e\r\r'f\r\"g\r'h\"\r", true},
    {"empty and doubled quoted values", "''\r\n\"\"\r\n'''' x\r\n'a''''b'''\r\n\"''\"\r\n", true},
    {"text after a closing quote", "'abc'def tail\r\nz\r\n", true},
    {"quoted values under a repeat count",
     "3*'abc def' x\r\n2*'" + std::string(39, 'r') + "'\r\n2*'" + std::string(41, 'r') + "' z\r\n",
     true},
    {"quoted value ended by the end of the stream", "'a'\r\n'bcd efg", true},
    {"quoted value open at the end of the stream", "'a'\r\n'bcd\r\nefg", true},
    {"quoted bytes above 127, LF and Ctrl-Z", "'\xe9\n\x1a b\xff' rest\r\n\"\n\"\r\n", true},
    {"quoted value longer than the buffer",
     "'x" + times("ab, cd/ ", 1200) + "' tail\r\n\"" + std::string(9000, 'q') + "\"\r\nz\r\n",
     true},
    {"quoted value with a delimiter pair across refills",
     // The pairs at offsets 8190 and 8191, and 16383 and 16384.
     "'x" + std::string(8188, 'y') + "''" + std::string(8191, 'z') + "''w' v\r\nu\r\n", true},
    {"quoted value with a closing quote last in the buffer, then first in the next",
     // The closing quotes at offsets 8191 and 16384.
     "'x" + std::string(8189, 'y') + "' v\r\n'" + std::string(8187, 'y') + "'\r\nu\r\n", true},
    {"quoted value with a CR last in the buffer, then a CR before another byte",
     // The CRs at offsets 8191 and 16383.
     "'x" + std::string(8189, 'y') + "\r\nw" + std::string(8189, 'y') + "\rv'\r\nu\r\n", true},
};

void PrintTo(const reader_case& c, std::ostream* out) {
  *out << c.name;
}

class FastPath : public testing::TestWithParam<reader_case> {};

TEST_P(FastPath, LeavesTheSameFieldsAfterEveryRead) {
  const reader_case& c = GetParam();
  for (items_shape items : {items_shape{1, 1}, items_shape{3, 2}}) {
    // `runs` is said of one item a READ: a second item may take what the first left.
    expect_same_reads(c.input, {}, c.runs && items.count == 1, items);
    for (std::size_t size : {1, 2, 3, 5, 4096, 8191})
      expect_same_reads(c.input, {size}, false, items);
    // Every split of the stream into two deliveries, for inputs short enough.
    if (c.input.size() <= 400)
      for (std::size_t at = 1; at < c.input.size(); ++at)
        expect_same_reads(c.input, {at, 8192}, false, items);
  }
}

INSTANTIATE_TEST_SUITE_P(Reader, FastPath, testing::ValuesIn(reader_cases), named_case());

// Each record run takes bytes in some case of the table, so the comparison above covers them
// all.
TEST(FastPath, EveryRecordRunIsTaken) {
  const char* const names[run_kinds] = {"rest of record", "before a set of stops",
                                        "before one stop byte", "blanks and empty records",
                                        "a record of one byte"};
  std::uint64_t taken[run_kinds] = {};
  for (const reader_case& c : reader_cases) {
    read_all(c.input, {}, false, {1, 1});
    for (int kind = 0; kind < run_kinds; ++kind)
      taken[kind] += bytes_passed_by_run[kind];
  }
  for (int kind = 0; kind < run_kinds; ++kind)
    EXPECT_GT(taken[kind], 0u) << names[kind];
}

// The whole program, both ways: exit code, decoded file, report and system calls.
struct program_run {
  int exit_code;
  std::string decoded;
  std::string out;
  int reads;
  int writes;
  bool operator==(const program_run&) const = default;
};

program_run run_whole(const std::string& input, const std::vector<std::size_t>& chunks,
                      bool byte_at_a_time) {
  reset_runtime();
  testos::put_file("Book of the Law.txt", "In the beginning\r\n");
  testos::set_stdin(testos::stdin_kind::file, input, chunks);
  byte_at_a_time_reading = byte_at_a_time;
  program_run r{};
  r.exit_code = run_program();
  r.decoded = testos::file_bytes("Book of the Law Decoded.txt");
  r.out = testos::stdout_bytes();
  r.reads = testos::calls(testos::op::ReadFile);
  r.writes = testos::calls(testos::op::WriteFile);
  return r;
}

std::string values(std::size_t n, const std::string& before, const std::string& after) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i)
    out += before + static_cast<char>('a' + i % 26) + after + "\r\n";
  return out;
}

// The decoded file of the first n values of `values`: 20 to a line.
std::string decoded(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i + 20 <= n; i += 20) {
    for (std::size_t j = i; j < i + 20; ++j)
      out += static_cast<char>('a' + j % 26);
    out += "\r\n";
  }
  return out;
}

TEST(FastPathProgram, DecodesTheSameFile) {
  struct program_case {
    std::string input;
    int exit_code;
    std::string decoded;
  };
  const std::vector<program_case> cases = {
      {values(400, "", ""), 0, decoded(400)},
      {values(400, "", " " + std::string(300, 't')), 0, decoded(400)},
      {values(400, times("\r\n", 30) + times("  \r\n", 5) + " ", ""), 0, decoded(400)},
      {values(399, "", " tail"), 4, decoded(380)},
  };
  for (const program_case& c : cases) {
    for (const std::vector<std::size_t>& chunks :
         std::vector<std::vector<std::size_t>>{{}, {5}, {8191}}) {
      SCOPED_TRACE(chunks_text(chunks));
      const program_run reference = run_whole(c.input, chunks, true);
      const program_run fast = run_whole(c.input, chunks, false);
      EXPECT_EQ(reference.exit_code, c.exit_code);
      EXPECT_EQ(reference.decoded, c.decoded);
      EXPECT_EQ(fast, reference);
    }
  }
}

// The 32-byte scans a whole run of the program makes on input with long value tails and runs
// of empty records, with the in-process switch on or off; the run must decode its file.
std::uint64_t wide_scans_of_a_run(bool narrow) {
  const std::string input = values(400, times("\r\n", 30), " " + std::string(300, 't'));
  reset_runtime();
  testos::put_file("Book of the Law.txt", "In the beginning\r\n");
  testos::set_stdin(testos::stdin_kind::file, input);
  narrow_scans_only = narrow;
  EXPECT_EQ(run_program(), 0);
  narrow_scans_only = false;
  EXPECT_EQ(testos::file_bytes("Book of the Law Decoded.txt"), decoded(400));
  return wide_scans_taken;
}

// The in-process switch keeps every scan 16 bytes wide; without it the 32-byte scans run
// exactly where the processor has AVX2, so the count tells the widths apart.
TEST(FastPathProgram, TheSwitchKeepsEveryScan16BytesWide) {
  EXPECT_EQ(wide_scans_of_a_run(true), 0u);
  EXPECT_EQ(wide_scans_of_a_run(false) > 0, plat::cpu_has_avx2());
}

// The run-time's answer is the processor's own, as the compiler's run-time reads it, wherever
// the C library tells it and no tunable of the C library turns AVX2 off.
TEST(FastPathProgram, TheRunTimeSeesAvx2WhereTheProcessorHasIt) {
#if defined(__x86_64__) && defined(__linux__) && __has_include(<sys/platform/x86.h>)
  if (std::getenv("GLIBC_TUNABLES") != nullptr) GTEST_SKIP() << "the C library's tunables are set";
  EXPECT_EQ(plat::cpu_has_avx2(), __builtin_cpu_supports("avx2") != 0);
#else
  EXPECT_FALSE(plat::cpu_has_avx2());
#endif
}

// Each 32-byte scan taken is counted once: three searches for a stop and one run of empty
// records make four where the processor has AVX2, none elsewhere.
TEST(FastPathProgram, EachWideScanTakenIsCountedOnce) {
  reset_runtime();
  std::string bytes(200, 'x');
  bytes[150] = '\r';
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  constexpr std::uint8_t comma[] = {','};
  constexpr run_stops stops = make_run_stops(comma);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(find_stop(p, p + bytes.size(), stops), p + 150);
  const std::string empty_records = times("\r\n", 40) + "x";
  std::int64_t records = 0;
  EXPECT_EQ(pass_empty_records(reinterpret_cast<const std::uint8_t*>(empty_records.data()), 0,
                               empty_records.size(), records),
            80u);
  EXPECT_EQ(records, 40);
  EXPECT_EQ(wide_scans_taken, plat::cpu_has_avx2() ? 4u : 0u);
}

// With AVX2 turned off for the C library (GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2), the
// processor still has the instructions, but no 32-byte scan runs. The test runs itself again
// in a process started that way.
TEST(FastPathProgram, No32ByteScanRunsWithAvx2TurnedOff) {
#if defined(__x86_64__) && defined(__linux__)
  if (!__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 to turn off";
  if (std::getenv("BOOKDECODE_AVX2_TURNED_OFF") != nullptr) {
    EXPECT_FALSE(plat::cpu_has_avx2());
    EXPECT_EQ(wide_scans_of_a_run(false), 0u);
    return;
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("GLIBC_TUNABLES", "glibc.cpu.hwcaps=-AVX2", 1);
    ::setenv("BOOKDECODE_AVX2_TURNED_OFF", "1", 1);
    ::execl("/proc/self/exe", "fast_path_test",
            "--gtest_filter=FastPathProgram.No32ByteScanRunsWithAvx2TurnedOff",
            static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run without AVX2 failed";
#else
  GTEST_SKIP() << "not x86-64 on Linux: no C library switch for AVX2 here";
#endif
}

// A run ends at the record's CR whatever stops it is given: a run of the set kind and of the
// one-byte kind over records shorter and longer than a 64-byte step of the wide scan.
TEST(FastPath, ARunStopsAtTheRecordEndWhateverItsStops) {
  constexpr std::uint8_t comma[] = {','};
  constexpr run_stops comma_only = make_run_stops(comma);
  for (std::size_t length : {5, 70, 200}) {
    for (bool set_kind : {true, false}) {
      SCOPED_TRACE(std::to_string(length) + (set_kind ? " bytes, a set" : " bytes, one byte"));
      reset_runtime();
      testos::set_stdin(testos::stdin_kind::pipe, std::string(length, 'q') + "\r\nz,\r\n", {});
      start_up();
      intzf(stdin_as_passed, nullptr, 0, nullptr, 0, 0);
      ASSERT_NE(curfcb, nullptr);
      fcb& f = *curfcb;
      ASSERT_EQ(get_fmt_byte(f, true), 'q');
      const record_run run = set_kind ? take_run_before(f, comma_only) : take_run_before(f, ',');
      EXPECT_EQ(run.length, length - 1);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(run.bytes), run.length),
                std::string(length - 1, 'q'));
      EXPECT_EQ(f.column, static_cast<std::int32_t>(length));
      EXPECT_EQ(get_fmt_byte(f, true), ' ');
      EXPECT_EQ(f.record_length, static_cast<std::int32_t>(length));
      EXPECT_TRUE(record_ended(f));
      indnf();
    }
  }
}

// Counts of a stream longer than 2 GiB stop at the largest value instead of overflowing;
// the counters are moved close to the limit so that a short record crosses it.
TEST(FastPath, CountersStopAtTheLargestValue) {
  for (bool byte_at_a_time : {true, false}) {
    SCOPED_TRACE(byte_at_a_time ? "byte at a time" : "a run at a time");
    reset_runtime();
    testos::set_stdin(testos::stdin_kind::pipe, "x " + std::string(100, 'y') + "\r\n\r\n\r\nz\r\n",
                      {50, 8192});
    start_up();
    byte_at_a_time_reading = byte_at_a_time;
    char item = ' ';
    intzf(stdin_as_passed, nullptr, 0, nullptr, 0, 0);
    inchr(&item, 1, 1);
    fcb* f = curfcb;
    ASSERT_NE(f, nullptr);
    f->column = INT32_MAX - 10;
    f->buffer_offset = INT32_MAX - 20;
    ASSERT_EQ(indnf(), 0);
    EXPECT_EQ(f->record_length, INT32_MAX - 1);
    EXPECT_EQ(f->buffer_offset, INT32_MAX);
    f->record_number = INT32_MAX - 1;
    intzf(stdin_as_passed, nullptr, 0, nullptr, 0, 0);
    inchr(&item, 1, 1);
    ASSERT_EQ(indnf(), 0);
    EXPECT_EQ(item, 'z');
    EXPECT_EQ(f->record_number, INT32_MAX);
  }
}

}  // namespace
