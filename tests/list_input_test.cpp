// List-directed value input: what one READ of a character item takes from the records it
// meets, the status it ends with, and the repeat buffer it makes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "listio/fmtflag.h"
#include "listio/input.h"
#include "pass/statements.h"
#include "pass/status_numbers.h"
#include "platform/test_os.h"
#include "tests/support/fixture.h"
#include "tests/support/output_unit.h"
#include "tests/support/read_harness.h"
#include "tests/support/runtime.h"
#include "units/reading.h"
#include "units/unit_table.h"

namespace {

using testos::op;

constexpr int any = -1000;  // the field is not checked in this row

struct scan_case {
  const char* name;
  std::string input;        // standard input, a redirected file
  std::size_t length;       // item length; the item holds "?" and blanks before the READ
  std::string item;         // the item after the READ
  std::int32_t status;      // what the READ ends with
  int record_number = any;  // of the standard-input unit after the READ
  int err_position = any;   // column noted for the report
};

const std::string forty_one(41, 'v');

const scan_case scan_cases[] = {
    {"plain", "x\r\n", 1, "x", 0, 1},
    {"long value keeps its first character", "xyz\r\n", 1, "x", 0},
    {"short value is blank-padded", "ab\r\n", 3, "ab ", 0},
    {"blanks and tab before", "  \tx\r\n", 1, "x", 0},
    {"apostrophes", "'hello'\r\n", 1, "h", 0},
    {"quotation marks", "\"hello\"\r\n", 1, "h", 0},
    {"quoted value into a longer item", "'a b'\r\n", 4, "a b ", 0},
    {"empty quoted value", "''\r\n", 1, " ", 0},
    {"doubled apostrophes", "''''\r\n", 1, "'", 0},
    {"doubled delimiter inside a value", "'a''b'\r\n", 3, "a'b", 0},
    {"apostrophe between quotation marks", "\"'\"\r\n", 1, "'", 0},
    {"quoted value continued on the next record", "'\r\nb'\r\n", 1, "b", 0, 2},
    {"record end inside quotes adds nothing", "'a\r\nb'\r\n", 3, "ab ", 0, 2},
    {"delimiter followed by a letter", "'a'b\r\n", 1, "a", status_after_delimiter, 1, 4},
    {"comma: null value", ",x\r\n", 1, "?", 0},
    {"blanks and comma: null value", "   ,x\r\n", 1, "?", 0},
    {"slash: null value", "/x\r\n", 1, "?", 0},
    {"comma ends a value", "a,b\r\n", 1, "a", 0},
    {"slash ends a value", "a/b\r\n", 3, "a  ", 0},
    {"blank and empty records skipped", "\r\n \t \r\n\r\nx\r\n", 1, "x", 0, 4},
    {"one digit", "5\r\n", 1, "5", 0},
    {"number without a count", "12\r\n", 1, "1", 0, 1},
    {"number read again whole", "12\r\n", 3, "12 ", 0},
    {"sign after the digits", "12+\r\n", 3, "12+", 0},
    {"count of three", "3*x\r\n", 1, "x", 0},
    {"count of one", "1*x\r\n", 1, "x", 0},
    {"count alone: null value", "3*\r\n", 1, "?", 0},
    {"count and blank: null value", "3* x\r\n", 1, "?", 0},
    {"count of zero", "0*x\r\n", 1, "?", status_bad_repeat, 1, 3},
    {"count too large wraps negative", "2147483649*x\r\n", 1, "?", status_bad_repeat},
    {"value longer than the repeat buffer", "2*" + forty_one + "\r\n", 1, "v", status_bad_repeat, 1,
     43},
    {"value as long as the repeat buffer", "2*" + std::string(40, 'w') + "\r\n", 1, "w", 0},
    {"30 digits", std::string(30, '7') + "\r\n", 1, "7", 0},
    {"31 digits", std::string(31, '7') + "\r\n", 1, "?", status_too_many_digits, 1, 0},
    {"LF is an ordinary character", "\nx\r\n", 1, "\n", 0},
    {"LF inside a value", "a\nb\r\n", 3, "a\nb", 0},
    {"bytes above 127 unchanged", "\xe9\xff\r\n", 2, "\xe9\xff", 0},
    {"end of file before any value", "", 1, "?", -1},
    {"end of file after blank records", "\r\n  \r\n", 1, "?", -1, 3},
    {"end of file in a quoted value", "'a", 1, "a", -1},
};

// Failure messages name the row.
void PrintTo(const scan_case& c, std::ostream* out) {
  *out << c.name;
}

class ListInput : public ::testing::TestWithParam<scan_case> {};

TEST_P(ListInput, IsReadIntoTheItemOrGivesItsStatus) {
  const scan_case& c = GetParam();
  start_runtime();
  testos::set_stdin(testos::stdin_kind::file, c.input);
  err_position = any;
  const read_outcome got = read_value(c.length);
  EXPECT_EQ(got.item, c.item);
  EXPECT_EQ(got.status, c.status);
  ASSERT_NE(stdin_record(), nullptr);
  if (c.record_number != any) {
    EXPECT_EQ(stdin_record()->record_number, c.record_number);
  }
  if (c.err_position != any) {
    EXPECT_EQ(err_position, c.err_position);
  }
  EXPECT_EQ(curfcb, nullptr);
  EXPECT_EQ(repeat_buffer, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Records, ListInput, ::testing::ValuesIn(scan_cases), named_case());

// A value error still skips the rest of its record: the next READ starts on the next one.
TEST(ListInput, ValueErrorSkipsRestOfRecord) {
  start_runtime();
  testos::set_stdin(testos::stdin_kind::file, "'a'b c d\r\nz\r\n");
  EXPECT_EQ(read_value().status, status_after_delimiter);
  const read_outcome next = read_value();
  EXPECT_EQ(next.item, "z");
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(stdin_record()->record_number, 2);
}

// Only a count of 2 or more makes a repeat buffer, of max(2 x length, 40) bytes, and indnf
// releases it.
TEST(ListInput, RepeatBufferOnlyForCountsOfTwoOrMore) {
  struct row {
    std::string record;
    std::size_t length;
    int allocations;
  };
  const row rows[] = {
      {"1*x\r\n", 1, 0}, {"3*x\r\n", 1, 1}, {"2*'abc'\r\n", 30, 1}, {"x\r\n", 1, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.record);
    start_runtime();
    testos::set_stdin(testos::stdin_kind::file, "-\r\n" + r.record);
    ASSERT_EQ(read_value().status, 0);  // connects the unit
    const std::size_t blocks = testos::heap_blocks_in_use();
    const int before = testos::calls(op::HeapAlloc);
    EXPECT_EQ(read_value(r.length).status, 0);
    EXPECT_EQ(testos::calls(op::HeapAlloc) - before, r.allocations);
    EXPECT_EQ(testos::heap_blocks_in_use(), blocks);
    EXPECT_EQ(repeat_buffer, nullptr);
    EXPECT_EQ(repeat_size, 0);
  }
}

// The repeat buffer grows with the item: a value of 60 characters fits the 60-byte buffer of
// a 30-byte item, and 61 does not.
TEST(ListInput, RepeatBufferIsTwiceTheItemLength) {
  start_runtime();
  testos::set_stdin(testos::stdin_kind::file,
                    "2*" + std::string(60, 'a') + "\r\n2*" + std::string(61, 'b') + "\r\n");
  EXPECT_EQ(read_value(30).item, std::string(30, 'a'));
  const read_outcome second = read_value(30);
  EXPECT_EQ(second.status, status_bad_repeat);
  EXPECT_EQ(second.item, std::string(30, 'b'));
}

// A repeat buffer that cannot be made fails the READ with 79 and leaves the item alone.
TEST(ListInput, ARepeatBufferThatCannotBeMadeGives79) {
  start_runtime();
  testos::set_stdin(testos::stdin_kind::file, "-\r\n3*x\r\n");
  ASSERT_EQ(read_value().status, 0);
  testos::arm({.which = op::HeapAlloc});
  const read_outcome got = read_value();
  EXPECT_EQ(got.status, 79);
  EXPECT_EQ(got.item, "?");
  EXPECT_EQ(repeat_size, 0);
}

// A count from one item covers the following items of the same READ; a second count makes a
// new repeat buffer in place of the first, and every block is given back at the end.
TEST(ListInput, CountCoversLaterItemsOfOneRead) {
  struct row {
    const char* record;
    std::string items;  // after the READ, from "......"
    int allocations;
  };
  const row rows[] = {
      {"3*'ab' 2*,q\r\n", "aaa..q", 1},
      {"2*A,b\r\n", "AAb...", 1},
      {"2*a 2*b 2*c\r\n", "aabbcc", 3},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.record);
    start_runtime();
    testos::set_stdin(testos::stdin_kind::file, r.record);
    const std::size_t blocks = testos::heap_blocks_in_use();
    char items[6] = {'.', '.', '.', '.', '.', '.'};
    ASSERT_EQ(intzf(stdin_as_passed, nullptr, 0, nullptr, 0, 0), 0);
    const std::size_t connected = testos::heap_blocks_in_use();  // the unit and its buffer
    const int before = testos::calls(op::HeapAlloc);
    inchr(items, 1, static_cast<std::int32_t>(r.items.find_last_not_of('.') + 1));
    EXPECT_EQ(testos::calls(op::HeapAlloc) - before, r.allocations);
    EXPECT_LE(testos::heap_blocks_in_use(), connected + 1);  // one repeat buffer at a time
    EXPECT_EQ(indnf(), 0);
    EXPECT_EQ(std::string(items, 6), r.items);
    EXPECT_EQ(testos::heap_blocks_in_use(), connected);
    EXPECT_GT(connected, blocks);
  }
}

// Each READ starts with its own statement flags: a formatted READ after a list-directed one
// takes no value (this program has no formats), and the list-directed READ after it does.
TEST(ListInput, AReadClearsTheFlagsOfTheOneBefore) {
  start_runtime();
  testos::set_stdin(testos::stdin_kind::file, "x\r\ny\r\nz\r\n");
  EXPECT_EQ(read_value().item, "x");
  char item = '?';
  const char format[] = "(A1)";
  ASSERT_EQ(intzf(stdin_as_passed, format, 4, nullptr, 0, 0), 0);
  EXPECT_EQ(fmtflag.list_directed, 0);
  EXPECT_EQ(inchr(&item, 1, 1), 0);
  EXPECT_EQ(indnf(), 0);
  EXPECT_EQ(item, '?');
  EXPECT_EQ(read_value().item, "z");
}

TEST(ListInput, AsciiToLongWrapsIn32Bits) {
  start_runtime();
  struct row {
    const char* digits;
    std::int32_t value;
  };
  const row rows[] = {{"0", 0},
                      {"42", 42},
                      {"-42", -42},
                      {"+7", 7},
                      {"2147483647", 2147483647},
                      {"2147483648", INT32_MIN},
                      {"4294967297", 1},
                      {"999999999999999999999999999999", 1073741823}};
  for (const row& r : rows)
    EXPECT_EQ(ascii_to_long(r.digits), r.value) << r.digits;
  iostat = status_too_many_digits;
  EXPECT_EQ(ascii_to_long("42"), 0);
}

// A digit scan starts afresh, whatever the scan before it left, and keeps a sign that comes
// first; a sign after a digit or a second sign stops it.
TEST(ListInput, TheDigitScanStartsAfreshAndTakesALeadingSign) {
  struct row {
    const char* record;
    const char* text;  // what the scan keeps
    std::uint16_t consumed;
    char stop;
  };
  const row rows[] = {{"-12 x", "-12", 3, ' '},
                      {"+7*x", "+7", 2, '*'},
                      {"34-5", "34", 2, '-'},
                      {"--1", "-", 1, '-'},
                      {"5", "5", 1, ' '}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.record);
    start_runtime();
    testos::set_stdin(testos::stdin_kind::file, std::string(r.record) + "\r\n");
    ASSERT_EQ(intzf(stdin_as_passed, nullptr, 0, nullptr, 0, 0), 0);
    fcb& f = *curfcb;
    get_fmt_byte(f, true);                 // the record's first character is the current one
    digit_scan scan{7, 3, 'x', 1, "999"};  // as an earlier scan left it
    scan_digits(f, scan);
    EXPECT_STREQ(scan.text, r.text);
    EXPECT_EQ(scan.stored, std::strlen(r.text));
    EXPECT_EQ(scan.consumed, r.consumed);
    EXPECT_EQ(scan.stop, static_cast<std::uint8_t>(r.stop));
    indnf();
  }
}

// Only unit 0 lets the user type a bad value again.
TEST(ListInput, RecoverErrorOnlyOnUnitZero) {
  start_runtime();
  testos::set_stdin(testos::stdin_kind::file, "x\r\n");
  intzf(stdin_as_passed, nullptr, 0, nullptr, 0, 0);
  iostat = status_after_delimiter;
  EXPECT_FALSE(recover_error(*curfcb));
  EXPECT_EQ(iostat, status_after_delimiter);
  curfcb->unit = 0;
  iostat = status_read_failed;
  EXPECT_FALSE(recover_error(*curfcb));
  iostat = status_bad_repeat;
  rep_cnt = 4;
  EXPECT_TRUE(recover_error(*curfcb));
  EXPECT_EQ(iostat, 0);
  EXPECT_EQ(rep_cnt, 0);
  EXPECT_EQ(crrnt_char, ',');
  EXPECT_EQ(testos::stdout_bytes(), "<-- Illegal list-directed input, re-type");
  curfcb->unit = static_cast<std::uint16_t>(STDIN_UNIT);
  curfcb->dirty = 0;
  indnf();
}

// On unit 0 the line typed again after the re-type prompt is read as a fresh value: nothing of
// the refused line is left to take its place.
TEST(ListInput, TheLineTypedAgainOnUnitZeroIsAFreshValue) {
  start_runtime();
  testos::set_stdin(testos::stdin_kind::console, "");
  testos::set_console_lines({"0*x,w\r\n", "y\r\n"});
  ASSERT_EQ(intzf(stdin_as_passed, nullptr, 0, nullptr, 0, 0), 0);
  curfcb->unit = 0;
  char item = '?';
  EXPECT_EQ(inchr(&item, 1, 1), 0);
  EXPECT_EQ(item, 'y');
  EXPECT_EQ(testos::stdout_bytes(), "<-- Illegal list-directed input, re-type");
  curfcb->unit = static_cast<std::uint16_t>(STDIN_UNIT);
  EXPECT_EQ(indnf(), 0);
}

// A READ's begin marks the statement a READ, and its end call marks the end begun.
TEST(ListInput, AReadSetsTheStatementFlagsOfItsSteps) {
  start_runtime();
  testos::set_stdin(testos::stdin_kind::file, "x\r\n");
  ASSERT_EQ(intzf(stdin_as_passed, nullptr, 0, nullptr, 0, 0), 0);
  EXPECT_EQ(fmtflag.reading, 1);
  EXPECT_EQ(fmtflag.ending, 0);
  char item = '?';
  EXPECT_EQ(inchr(&item, 1, 1), 0);
  EXPECT_EQ(indnf(), 0);
  EXPECT_EQ(fmtflag.ending, 1);
}

// A unit connected only for writing cannot be read.
TEST(ListInput, AReadOfAUnitConnectedForWritingOnlyFails) {
  for (const char* action : {"WRITE", "READ"}) {
    SCOPED_TRACE(action);
    start_runtime();
    testos::put_file("w.txt", "x\r\n");
    open_args a;
    a.action = action;
    ASSERT_EQ(open_unit(3, "w.txt", "OLD", a), 0);
    const std::int32_t want = std::string(action) == "WRITE" ? status_read_failed : 0;
    EXPECT_EQ(read_value(1, "?", 3).status, want);
  }
}

// The begin call refuses bad units and record numbers; the item and end calls then do
// nothing but return the status.
TEST(ListInput, ARefusedBeginLeavesTheItemAndEveryCallReturnsItsStatus) {
  struct row {
    std::int32_t unit;
    bool record_number;
    std::int32_t status;
  };
  const row rows[] = {{32768, false, 114},
                      {-1, false, 114},
                      {7, false, 138},
                      {stdin_as_passed, true, status_record_on_sequential}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.unit);
    start_runtime();
    testos::set_stdin(testos::stdin_kind::file, "x\r\n");
    const std::int32_t rec = 1;
    char item = '?';
    EXPECT_EQ(intzf(r.unit, nullptr, 0, r.record_number ? &rec : nullptr, 0, 0), r.status);
    EXPECT_EQ(inchr(&item, 1, 1), r.status);
    EXPECT_EQ(indnf(), r.status);
    EXPECT_EQ(item, '?');
    EXPECT_EQ(curfcb, nullptr);
  }
}

}  // namespace
