// Inputs longer than 2^31 bytes, made up by the test backend as they are read: every count
// that input length drives stops at its largest value, and nothing is stored outside an item.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "diag/startup.h"
#include "listio/input.h"
#include "pass/statements.h"
#include "platform/test_os.h"
#include "tests/support/read_harness.h"
#include "tests/support/runtime.h"
#include "units/reading.h"
#include "units/unit_table.h"

namespace {

constexpr std::uint64_t past_2_gib = (std::uint64_t{1} << 31) + 100;

std::string times(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += text;
  return out;
}

// The whole program on 20 values and then a value of 2^31 NUL bytes that the stream ends in:
// the value is taken (its first character kept), the next READ meets the end of the input,
// and the first record is in the decoded file.
TEST(LongInput, AValueOf2GiBEndsAtTheEndOfInput) {
  for (testos::stdin_kind kind : {testos::stdin_kind::file, testos::stdin_kind::pipe}) {
    SCOPED_TRACE(kind == testos::stdin_kind::file ? "file" : "pipe");
    reset_runtime();
    testos::put_file("Book of the Law.txt", "In the beginning\r\n");
    testos::set_stdin_stretched(kind, times("A\r\n", 20) + "B", '\0', std::uint64_t{1} << 31);
    EXPECT_EQ(run_program(), 4);
    EXPECT_EQ(line_of_error, 23);
    // Without an error-text file the report names the error by number: 94 is end of input.
    EXPECT_NE(testos::stdout_bytes().find("error # 94"), std::string::npos)
        << testos::stdout_bytes();
    EXPECT_EQ(testos::file_bytes("Book of the Law Decoded.txt"), std::string(20, 'A') + "\r\n");
    EXPECT_EQ(testos::stdin_consumed(), 61 + (std::size_t{1} << 31));
  }
}

// One READ of a value longer than 2^31 characters into an item of 3: the item gets the first
// three and the rest is only counted; the record's length and the stream offset stop at
// their largest values, and the next record is read whole.
TEST(LongInput, ALongValueKeepsTheItemWhole) {
  reset_runtime();
  testos::set_stdin_stretched(testos::stdin_kind::pipe, "xy", 'z', past_2_gib, " tail\r\nw\r\n");
  start_up();
  // The item lies between two guards that no store may touch.
  char area[7];
  std::memcpy(area, "[???]", 6);
  intzf(stdin_as_passed, nullptr, 0, nullptr, 0, 0);
  inchr(area + 1, 3, 1);
  EXPECT_EQ(indnf(), 0);
  EXPECT_STREQ(area, "[xyz]");
  const fcb* f = stdin_record();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->record_length, INT32_MAX - 1);
  EXPECT_EQ(f->buffer_offset, INT32_MAX);
  // All but about the first byte of each buffer were passed a run at a time.
  EXPECT_GT(bytes_passed_in_runs, std::uint64_t{1} << 30);
  const read_outcome next = read_value();
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(next.item, "w");
  EXPECT_EQ(stdin_record()->record_number, 2);
}

// Runs of more than 2^31 blanks, and more than 2^31 empty records ended by a CR alone: the
// column and the record number stop at the largest value.
TEST(LongInput, ColumnAndRecordNumberStopAtTheirLargestValues) {
  struct row {
    const char* name;
    char fill;
    std::int32_t record_number;  // after the READ that finds q
  };
  const row rows[] = {{"blanks", ' ', 2}, {"CR alone", '\r', INT32_MAX}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    reset_runtime();
    testos::set_stdin_stretched(testos::stdin_kind::pipe, "", r.fill, past_2_gib, "\rq\r");
    start_up();
    const read_outcome got = read_value();
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.item, "q");
    const fcb* f = stdin_record();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->record_number, r.record_number);
    EXPECT_EQ(f->buffer_offset, INT32_MAX);
    EXPECT_EQ(read_value().status, -1);
  }
}

// The count of a value's characters stops at its largest value instead of wrapping, so a
// character past it is never stored, whichever reading path counted up to there.
TEST(LongInput, TheValueCountStopsAtTheLargestValue) {
  start_runtime();
  char area[4] = {'[', '?', '?', ']'};
  crrnt_char = 'k';
  std::int32_t count = INT32_MAX - 1;
  store_char(area + 1, 2, count);
  EXPECT_EQ(count, INT32_MAX);
  store_char(area + 1, 2, count);
  EXPECT_EQ(count, INT32_MAX);
  EXPECT_EQ(std::string(area, 4), "[??]");
  count = 1;
  store_char(area + 1, 2, count);
  EXPECT_EQ(std::string(area, 4), "[?k]");
}

}  // namespace
