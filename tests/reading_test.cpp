// Record reading from standard input: records cut at CR, end of file, kinds of standard
// input, stepping back across refills, and the read and allocation budgets.
#include "units/reading.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "pass/statements.h"
#include "pass/status_numbers.h"
#include "platform/test_os.h"
#include "tests/support/fixture.h"
#include "tests/support/output_unit.h"
#include "tests/support/read_harness.h"
#include "tests/support/runtime.h"
#include "units/buffer.h"
#include "units/unit_table.h"

namespace {

using testos::op;
using testos::stdin_kind;

// The items of READs made until one fails, followed by that READ's status.
struct reads {
  std::string items;    // one character per successful READ
  std::int32_t status;  // status of the last READ (0 when all `limit` succeeded)
};

reads read_all(std::size_t limit) {
  reads r{{}, 0};
  for (const read_outcome& o : read_values(limit)) {
    if (o.status == 0) r.items += o.item;
    r.status = o.status;
  }
  return r;
}

struct reader_case {
  const char* name;
  std::string input;
  std::string items;    // items of the successful READs
  std::int32_t status;  // status of the READ after them
  int read_calls;       // ReadFile calls when it is over
};

const reader_case reader_cases[] = {
    {"empty input", "", "", -1, 1},
    {"one letter without a line end", "x", "x", -1, 2},
    {"file ending in CR without LF", "a\r\nb\r", "ab", -1, 2},
    {"LF-only line ends make one record", "a\nb\nc\n", "a", -1, 2},
    {"CR followed by another byte starts a record with it", "a\rbc\rde\r\n", "abd", -1, 2},
    {"record longer than the buffer", std::string(9000, 'x') + "\r\ny\r\n", "xy", -1, 3},
    {"Ctrl-Z is an ordinary character", "\x1a\r\nb\x1a\r\n",
     "\x1a"
     "b",
     -1, 2},
    {"number last with no line end", "x\r\n12", "x1", -1, 2},
};

// Failure messages name the row.
void PrintTo(const reader_case& c, std::ostream* out) {
  *out << c.name;
}

class Reading : public ::testing::TestWithParam<reader_case> {};

TEST_P(Reading, IsCutIntoRecordsAtCr) {
  const reader_case& c = GetParam();
  start_runtime();
  testos::set_stdin(stdin_kind::file, c.input);
  const reads got = read_all(10);
  EXPECT_EQ(got.items, c.items);
  EXPECT_EQ(got.status, c.status);
  EXPECT_EQ(testos::calls(op::ReadFile), c.read_calls);
  // Once the end of a file has been reported, later READs report it without a read.
  EXPECT_EQ(read_value().status, -1);
  EXPECT_EQ(testos::calls(op::ReadFile), c.read_calls);
}

INSTANTIATE_TEST_SUITE_P(Streams, Reading, ::testing::ValuesIn(reader_cases), named_case());

TEST(Reading, RecordLongerThanBufferIsOneRecord) {
  start_runtime();
  testos::set_stdin(stdin_kind::file, std::string(9000, 'x') + "\r\ny\r\n");
  EXPECT_EQ(read_value().item, "x");
  EXPECT_EQ(read_value().item, "y");
  EXPECT_EQ(stdin_record()->record_number, 2);
}

TEST(Reading, ConnectsStandardInputOnFirstRead) {
  start_runtime();
  testos::set_stdin(stdin_kind::pipe, "a\r\n");
  ASSERT_EQ(stdin_record(), nullptr);
  const int allocations = testos::calls(op::HeapAlloc);
  EXPECT_EQ(read_value().item, "a");
  EXPECT_EQ(testos::calls(op::HeapAlloc) - allocations, 2);  // the record and its buffer
  const fcb* f = stdin_record();
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->name(), "STDIN");
  EXPECT_EQ(f->console, 0);
  EXPECT_EQ(f->device, device_char);
  EXPECT_EQ(f->sequential, 1);
  EXPECT_EQ(f->formatted, formatted_on);
  EXPECT_EQ(f->print_control, 1);
  EXPECT_EQ(f->seq_recl, 80);
  EXPECT_EQ(f->buffer_size, 8192);
  EXPECT_EQ(f->last_op, unit_op::read);
  // Unit 5 reads standard input through the same record.
  testos::set_stdin(stdin_kind::pipe, "b\r\n");
  char item = '?';
  intzf(5, nullptr, 0, nullptr, 0, 0);
  inchr(&item, 1, 1);
  EXPECT_EQ(indnf(), 0);
  EXPECT_EQ(item, 'b');
  EXPECT_EQ(stdin_record(), f);
}

TEST(Reading, ConsoleReadsOneLinePerRead) {
  start_runtime();
  testos::set_stdin(stdin_kind::console, "");
  testos::set_console_lines({"a\r\n", "\x1a\r\n", "  \r\n", "c\r\n"});
  const reads got = read_all(3);
  EXPECT_EQ(got.items,
            "a\x1a"
            "c");
  EXPECT_EQ(stdin_record()->console, 1);
  EXPECT_EQ(stdin_record()->record_number, 4);
  EXPECT_EQ(testos::calls(op::ReadConsoleA), 4);
  EXPECT_EQ(testos::calls(op::ReadFile), 0);
  EXPECT_EQ(output_append_reset_by_input, 1);
}

// A console that once returned zero bytes is asked again at the next READ; a file or a pipe
// keeps its end of file.
TEST(Reading, ZeroByteReadIsFinalOnlyForFileAndPipe) {
  start_runtime();
  testos::set_stdin(stdin_kind::console, "");
  testos::set_console_lines({"", "q\r\n"});
  EXPECT_EQ(read_value().status, -1);
  const read_outcome again = read_value();
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.item, "q");
  EXPECT_EQ(testos::calls(op::ReadConsoleA), 2);

  for (stdin_kind kind : {stdin_kind::file, stdin_kind::pipe}) {
    start_runtime();
    testos::set_stdin(kind, "");
    EXPECT_EQ(read_value().status, -1);
    EXPECT_EQ(read_value().status, -1);
    EXPECT_EQ(testos::calls(op::ReadFile), 1);
  }
}

TEST(Reading, StandardInputThatCannotBeHadOrReadFailsTheFirstRead) {
  struct row {
    stdin_kind kind;
    std::int32_t status;
  };
  for (const row& r : {row{stdin_kind::char_device, status_read_failed},
                       row{stdin_kind::closed, status_open_failed}}) {
    start_runtime();
    testos::set_stdin(r.kind, "x\r\n");
    const read_outcome got = read_value();
    EXPECT_EQ(got.status, r.status);
    EXPECT_EQ(got.item, "?");
    EXPECT_EQ(err_fcb, stdin_record());
  }
}

// A unit left without its handle or buffer by a failed first READ fails later READs with a
// read failure instead of reading through a null buffer.
TEST(Reading, HalfConnectedUnitFailsLaterReads) {
  struct row {
    const char* name;
    stdin_kind kind;
    int failing_allocation;  // 0: none
    std::int32_t first;
  };
  const row rows[] = {{"no buffer", stdin_kind::pipe, 2, 79},
                      {"null handle", stdin_kind::closed, 0, status_open_failed}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    start_runtime();
    testos::set_stdin(r.kind, "x\r\n");
    if (r.failing_allocation) {
      testos::arm({.which = op::HeapAlloc, .nth = r.failing_allocation});
    }
    EXPECT_EQ(read_value().status, r.first);
    ASSERT_NE(stdin_record(), nullptr);
    EXPECT_EQ(stdin_record()->buffer, nullptr);
    EXPECT_EQ(read_value().status, status_read_failed);
  }
}

// A read that fails after some records were taken fails only the READ that needs it.
TEST(Reading, AReadFailingAfterDataFailsOnlyTheReadThatNeedsIt) {
  start_runtime();
  testos::set_stdin(stdin_kind::pipe, "a\r\nb", {3});
  testos::arm({.which = op::ReadFile, .nth = 2, .error = plat::ERROR_BROKEN_PIPE});
  EXPECT_EQ(read_value().item, "a");
  const read_outcome got = read_value();
  EXPECT_EQ(got.status, status_read_failed);
  EXPECT_EQ(got.item, "?");
  EXPECT_EQ(stdin_record()->buffer_fill, 0);
}

// A file unit, unlike standard input, ends its data at a Ctrl-Z, and steps back into an
// earlier window by reading it again.
TEST(Reading, FileUnitCutsAtCtrlZAndReReadsToStepBack) {
  start_runtime();
  testos::put_file("in.txt", "x\r\n12\r\n\x1a\r\nz\r\n");
  ASSERT_EQ(connect_unit(1, "in.txt", "OLD"), 0);
  // The first read stops inside the number, so its first digit lies in the earlier window.
  testos::arm({.which = op::ReadFile, .nth = 1, .short_count = 4});
  EXPECT_EQ(read_value(1, "?", 1).item, "x");
  const read_outcome number = read_value(3, "?", 1);
  EXPECT_EQ(number.item, "12 ");
  EXPECT_EQ(number.status, 0);
  EXPECT_EQ(read_value(1, "?", 1).status, -1);
}

// Only a unit that is no device of any kind ends its data at a Ctrl-Z.
TEST(Reading, CtrlZCutsOnlyUnitsThatAreNoDevice) {
  struct row {
    std::uint8_t device;
    std::int32_t status;  // of the READ that meets the Ctrl-Z
    const char* item;
  };
  for (const row& r : {row{0, -1, "?"}, row{device_window, 0, "\x1a"}}) {
    SCOPED_TRACE(int(r.device));
    start_runtime();
    testos::put_file("in.txt", "\x1a\r\n");
    ASSERT_EQ(connect_unit(1, "in.txt", "OLD"), 0);
    fndunit(1)->device = r.device;
    curfcb = nullptr;  // the lookup made it current; no statement is in progress
    const read_outcome got = read_value(1, "?", 1);
    EXPECT_EQ(got.status, r.status);
    EXPECT_EQ(got.item, r.item);
  }
}

// The digits of a value stepped back over must come back the same however the stream is cut
// into reads: every split point, and runs of equal small chunks.
TEST(Reading, SteppingBackGivesTheBytesBackAcrossRefills) {
  struct stream {
    std::string bytes;
    std::string items;
  };
  const stream streams[] = {{"x\r\n123\r\ny\r\n", "x1y"},  // digits, then a line end
                            {"x\r\n123", "x1"},            // digits last, no line end
                            {"45", "4"},                   // digits are the whole stream
                            {"x\r\n1\n2\r\n", "x1"},       // a lone LF after a digit
                            {"x\r\n12\rzy\r\n", "x1z"}};   // a CR followed by another byte
  for (const stream& s : streams) {
    std::vector<std::vector<std::size_t>> deliveries;
    for (std::size_t split = 1; split < s.bytes.size(); ++split) {
      deliveries.push_back({split, s.bytes.size()});
    }
    for (std::size_t size = 1; size <= 4; ++size)
      deliveries.push_back({size});
    for (const auto& chunks : deliveries) {
      SCOPED_TRACE(::testing::PrintToString(s.bytes) + " in chunks " +
                   ::testing::PrintToString(chunks));
      start_runtime();
      testos::set_stdin(stdin_kind::pipe, s.bytes, chunks);
      const reads got = read_all(10);
      EXPECT_EQ(got.items, s.items);
      EXPECT_EQ(got.status, -1);
      EXPECT_EQ(testos::stdin_consumed(), s.bytes.size());
    }
  }
}

// The end of a READ with a status that lets its record be finished: an advancing READ skips
// the rest of the record and keeps the status; a non-advancing one leaves the record where
// it is and gives back the status it set aside.
TEST(Reading, TheEndOfAReadKeepsTheStatusItSetAside) {
  for (const bool nonadvancing : {false, true}) {
    SCOPED_TRACE(nonadvancing ? "non-advancing" : "advancing");
    start_runtime();
    testos::set_stdin(stdin_kind::file, "ab cd\r\nz\r\n");
    ASSERT_EQ(intzf(stdin_as_passed, nullptr, 0, nullptr, 0, 0), 0);
    fcb& f = *curfcb;
    get_fmt_byte(f, true);  // a
    get_fmt_byte(f, true);  // b
    f.nonadvancing = nonadvancing ? 1 : 0;
    set_iostat(status_after_delimiter);
    end_input_record(f, true);
    EXPECT_EQ(iostat, status_after_delimiter);
    EXPECT_EQ(err_position, 2);
    EXPECT_EQ(f.column, nonadvancing ? 2 : 0);
    EXPECT_EQ(f.buffer_pos, nonadvancing ? 2 : 7);
    iostat = 0;
    release_fcb();
  }
}

// A read that fails while the rest of the record is skipped after a value error is what the
// READ reports: the value error set aside gives way to it.
TEST(Reading, AReadFailingWhileTheRecordIsSkippedIsTheStatusOfTheRead) {
  start_runtime();
  testos::set_stdin(stdin_kind::file, "ab cd\r\n", {2});
  ASSERT_EQ(intzf(stdin_as_passed, nullptr, 0, nullptr, 0, 0), 0);
  fcb& f = *curfcb;
  get_fmt_byte(f, true);  // a
  get_fmt_byte(f, true);  // b, the last byte of the first read
  set_iostat(status_after_delimiter);
  testos::arm({.which = op::ReadFile});
  end_input_record(f, true);
  EXPECT_TRUE(testos::fault_fired());
  EXPECT_EQ(iostat, status_read_failed);
  EXPECT_EQ(err_position, 2);
  iostat = 0;
  release_fcb();
}

// A READ with a format meets the end of a short record as blanks while the unit pads, and as
// the end of the record with PAD='NO'.
TEST(Reading, AFormattedReadOfAShortRecordIsPaddedUnlessPadIsNo) {
  for (const bool pad_no : {false, true}) {
    SCOPED_TRACE(pad_no ? "PAD='NO'" : "padded");
    start_runtime();
    testos::set_stdin(stdin_kind::file, "ab\r\nz\r\n");
    ASSERT_EQ(intzf(stdin_as_passed, "(A4)", 4, nullptr, 0, 0), 0);
    fcb& f = *curfcb;
    if (pad_no) f.formatted |= formatted_pad_no;
    EXPECT_EQ(get_fmt_byte(f, false), 'a');
    EXPECT_EQ(get_fmt_byte(f, false), 'b');
    const int end = get_fmt_byte(f, false);
    EXPECT_EQ(iostat, pad_no ? -2 : 0);
    if (!pad_no) {
      EXPECT_EQ(end, ' ');
      EXPECT_EQ(get_fmt_byte(f, false), ' ');
      EXPECT_EQ(iostat, 0);
    }
    iostat = 0;
    release_fcb();
  }
}

// A device cannot be read again: stepping back goes through the bytes it still holds from
// earlier reads, and one step past them fails.
TEST(Reading, SteppingBackOnADevicePastTheBytesItHoldsFails) {
  start_runtime();
  testos::set_stdin(stdin_kind::pipe, "abcd", {2});
  ASSERT_EQ(intzf(stdin_as_passed, nullptr, 0, nullptr, 0, 0), 0);
  fcb& f = *curfcb;
  for (int i = 0; i < 3; ++i)
    get_byte(f);  // the second read holds "cd"; "ab" is held from the first
  ASSERT_GT(f.buffer_offset, 0);
  std::string back;
  int c;
  while ((c = back_byte(f)) >= 0 && back.size() < 8)
    back += static_cast<char>(c);
  EXPECT_EQ(back, "cba");
  EXPECT_EQ(c, -1);
  indnf();
}

// Stepping back over no character gives 0 and leaves the reading position, inside a record
// and at its end.
TEST(Reading, SteppingBackOverNothingGivesZero) {
  start_runtime();
  testos::set_stdin(stdin_kind::file, "ab\r\nz\r\n");
  ASSERT_EQ(intzf(stdin_as_passed, nullptr, 0, nullptr, 0, 0), 0);
  fcb& f = *curfcb;
  for (int taken = 1; taken <= 3; ++taken) {
    SCOPED_TRACE(taken);
    get_fmt_byte(f, true);
    const std::uint16_t at = f.buffer_pos;
    const std::int32_t column = f.column;
    EXPECT_EQ(step_back(f, 0), 0);
    EXPECT_EQ(f.buffer_pos, at);
    EXPECT_EQ(f.column, column);
  }
  indnf();
}

// Stepping back over the end of a record goes back over its CR and the LF after it (if any)
// as one character, so the number is read again from its first digit and its record has
// the same length the second time.
TEST(Reading, SteppingBackOverARecordEndTakesItsCrAndLfAsOne) {
  struct row {
    const char* name;
    std::string input;
    std::int32_t record_length;  // after the READ
  };
  const row rows[] = {{"CR LF", "12\r\n", 2},
                      {"CR and another byte", "12\rz3\r\n", 2},
                      {"two CRs", "12\r\r\n", 2},
                      {"CR last in the stream", "12\r", 2},
                      {"end of the stream", "12", 32767},
                      {"lone LF", "1\n2\r\n", 3}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    start_runtime();
    testos::set_stdin(stdin_kind::file, r.input);
    const read_outcome got = read_value();
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.item, "1");
    EXPECT_EQ(stdin_record()->record_length, r.record_length);
  }
}

// Stepping back never needs more than the held tail: many numbers delivered one byte at a
// time leave the heap as it was after the first READ.
TEST(Reading, StepBackKeepsMemoryBounded) {
  start_runtime();
  std::string input;
  for (int i = 0; i < 300; ++i)
    input += std::to_string(100 + i) + "\r\n";
  testos::set_stdin(stdin_kind::pipe, input, {1});
  ASSERT_EQ(read_value().item, "1");
  const std::size_t blocks = testos::heap_blocks_in_use();
  const std::size_t bytes = testos::heap_bytes_in_use();
  const int allocations = testos::calls(op::HeapAlloc);
  for (int i = 1; i < 300; ++i) {
    const read_outcome got = read_value();
    ASSERT_EQ(got.status, 0);
    ASSERT_EQ(got.item, std::to_string(100 + i).substr(0, 1));
    ASSERT_EQ(testos::heap_blocks_in_use(), blocks);
  }
  EXPECT_EQ(testos::heap_bytes_in_use(), bytes);
  EXPECT_EQ(testos::calls(op::HeapAlloc), allocations);
}

// One ReadFile per 8192-byte buffer of consumed input, one more only to learn of the end,
// and no allocation after the first READ has made the record and its buffer.
TEST(Reading, ReadsAreOnePerBufferAndNothingIsAllocatedPerRead) {
  struct row {
    std::string record;  // repeated `count` times
    int count;
    int reads_for_data;  // ReadFile calls for the READs of the data
  };
  const row rows[] = {{"a\r\n", 400, 1},          // 1200 bytes: one buffer
                      {"abc\r\n", 4096, 3},       // 20480 bytes: three buffers
                      {"abcdefg\r\n", 1024, 2}};  // 9216 bytes: the 1024th record straddles
  for (const row& r : rows) {
    SCOPED_TRACE(r.record);
    start_runtime();
    std::string input;
    for (int i = 0; i < r.count; ++i)
      input += r.record;
    testos::set_stdin(stdin_kind::file, input);
    ASSERT_EQ(read_value().status, 0);
    const int allocations = testos::calls(op::HeapAlloc);
    const reads rest = read_all(static_cast<std::size_t>(r.count - 1));
    EXPECT_EQ(rest.status, 0);
    EXPECT_EQ(rest.items, std::string(static_cast<std::size_t>(r.count - 1), r.record[0]));
    EXPECT_EQ(testos::calls(op::HeapAlloc), allocations);
    EXPECT_EQ(testos::calls(op::ReadFile), r.reads_for_data);
    EXPECT_EQ(read_value().status, -1);
    EXPECT_EQ(testos::calls(op::ReadFile), r.reads_for_data + 1);
  }
}

}  // namespace
