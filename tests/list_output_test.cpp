// List-directed WRITE: the bytes of a record of character items, the margin rule, and the
// statuses of the begin step.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "listio/fmtflag.h"
#include "listio/output.h"
#include "pass/statements.h"
#include "pass/status_numbers.h"
#include "platform/test_os.h"
#include "tests/support/output_unit.h"
#include "tests/support/read_harness.h"
#include "tests/support/runtime.h"
#include "units/unit_table.h"

namespace {

const std::string out_name = "out.txt";

class ListOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    start_runtime();
    ASSERT_EQ(connect_unit(2, out_name), 0);
  }
  fcb* unit2() { return unit_record(2); }
};

// Each element goes out as its one byte, unchanged, with no separator and no delimiter.
TEST_F(ListOutput, OneCharacterElementsAreWrittenAsTheyAre) {
  const std::vector<std::string> contents = {
      "ABCDEFGHIJKLMNOPQRST",
      std::string(20, ' '),
      "'\"',/'\"',/'\"',/'\"',/",
      std::string("a\tb\x01\x7f\x80\xff\r\n z") + std::string(9, '.'),
  };
  for (const std::string& letters : contents) {
    SCOPED_TRACE(letters);
    ASSERT_EQ(letters.size(), 20u);
    const std::string before = buffered(unit2());
    ASSERT_EQ(write_chars(2, letters), 0);
    EXPECT_EQ(buffered(unit2()), before + letters + "\r\n");
  }
  EXPECT_EQ(unit2()->record_number, 4);
}

// Records produced by one WRITE of `count` elements of `length` characters, with 80 as the
// record length limit.
TEST_F(ListOutput, TheMarginRuleStartsANewRecordBeforeAnItemThatDoesNotFit) {
  struct row {
    std::int32_t length, count;
    std::vector<std::int32_t> records;  // lengths of the records written
  };
  const std::vector<row> rows = {
      {1, 80, {80}},
      {1, 81, {80, 1}},
      {1, 170, {80, 80, 10}},
      {30, 3, {60, 30}},
      // Longer than the limit at a record start: written whole.
      {100, 1, {100}},
      {100, 2, {100, 100}},
      {2, 41, {80, 2}},
      // Lengths beyond 16 bits are still the item's own length.
      {40000, 2, {40000, 40000}},
      {65537, 1, {65537}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.length << " x " << r.count);
    start_runtime();
    ASSERT_EQ(connect_unit(2, out_name), 0);
    std::string items;
    for (std::int32_t i = 0; i < r.length * r.count; ++i)
      items += static_cast<char>('a' + i % 26);

    ASSERT_EQ(write_items(2, items, r.length, r.count), 0);

    std::string expected;
    std::size_t taken = 0;
    for (const std::int32_t record : r.records) {
      expected += items.substr(taken, static_cast<std::size_t>(record)) + "\r\n";
      taken += static_cast<std::size_t>(record);
    }
    // Long items pass through the file; the rest is still in the buffer.
    const std::string written = testos::file_bytes(out_name) + buffered(unit2());
    EXPECT_EQ(written, expected);  // no leading blank in a continued record
    EXPECT_EQ(unit2()->record_number, static_cast<std::int32_t>(r.records.size()));
  }
}

// The record count stops at its largest value instead of overflowing.
TEST_F(ListOutput, TheRecordNumberStopsAtItsLargestValue) {
  unit2()->record_number = INT32_MAX - 1;
  ASSERT_EQ(write_items(2, std::string(81, 'a'), 1, 81), 0);  // a WRITE and a margin record
  EXPECT_EQ(unit2()->record_number, INT32_MAX);
  EXPECT_EQ(buffered(unit2()), std::string(80, 'a') + "\r\na\r\n");
}

// One item call for `count` elements stores them as the steps for one element at a time do,
// each after its margin check: the same bytes in the file and the buffer, the same fields and the
// same status, with the elements filling a record exactly, crossing its margin, filling the buffer
// on the way, meeting a failed write of the buffer, on a print-control unit (its first element the
// control byte of a non-advancing record), in delimiter mode, and in a record that earlier items
// have begun.
TEST_F(ListOutput, ElementsInOneItemCallAreWrittenAsOneAtATime) {
  struct row {
    const char* name;
    std::int32_t unit;  // 2: a file; 6: standard output, which has print control
    std::int32_t length, count;
    std::int32_t begun;  // elements of one byte written first in the same statement
    std::int32_t buffer_size;
    bool write_fails;  // the first write of the buffer fails
    std::uint8_t delimiter_bits;
    bool nonadvancing = false;  // a print-control record whose first element is its control byte
  };
  const row rows[] = {
      {"a record of 20", 2, 1, 20, 0, 8192, false, 0},
      {"a record filled exactly", 2, 2, 40, 0, 8192, false, 0},
      {"across the margin", 2, 3, 30, 0, 8192, false, 0},
      {"after items begun", 2, 1, 70, 10, 8192, false, 0},
      {"after items begun, across the margin", 2, 1, 75, 10, 8192, false, 0},
      {"the buffer filled on the way", 2, 1, 20, 5, 8, false, 0},
      {"a failed write on the way", 2, 1, 20, 5, 8, true, 0},
      {"print control", 6, 1, 20, 0, 8192, false, 0},
      {"print control, after items begun", 6, 1, 79, 1, 8192, false, 0},
      {"delimiter mode", 2, 1, 20, 0, 8192, false, formatted_delim_apostrophe},
      {"print control, non-advancing", 6, 1, 81, 0, 8192, false, 0, true},
  };
  struct result {
    std::int32_t status;
    std::string written;
    std::int32_t column, record_length, record_number;
    int writes;
    bool operator==(const result&) const = default;
  };
  const auto run = [](const row& r, bool one_call) {
    start_runtime();
    open_buffer_size = r.buffer_size;
    EXPECT_EQ(connect_unit(2, out_name), 0);
    if (r.unit == 6) {
      EXPECT_EQ(write_chars(6, "x"), 0);  // standard output connected
    }
    fcb* f = unit_record(r.unit == 6 ? STDOUT_UNIT : r.unit);
    if (f == nullptr) return result{};
    f->formatted = static_cast<std::uint8_t>(f->formatted | r.delimiter_bits);
    if (r.write_fails) testos::arm({testos::op::WriteFile, 1, plat::ERROR_DISK_FULL});
    testos::clear_counts();
    if (r.nonadvancing) output_advance = 2;
    std::string items;
    for (std::int32_t i = 0; i < r.length * r.count; ++i)
      items += static_cast<char>('a' + i % 26);
    ontzf(r.unit, nullptr, 0, nullptr, 0, 0);
    for (std::int32_t i = 0; i < r.begun; ++i)
      otchr("-", 1, 1);
    if (one_call) {
      otchr(items.data(), r.length, r.count);
    } else {
      otchr(items.data(), r.length, 0);  // the item call's own settings, no element
      for (std::int32_t i = 0; i < r.count && iostat == 0; ++i) {
        margin_check(*curfcb, r.length);
        output_item(*curfcb, items.data() + i * r.length, r.length);
      }
    }
    result out{};
    out.column = f->column;
    out.record_length = f->record_length;
    out.record_number = f->record_number;
    out.status = otdnf();
    out.written = testos::file_bytes(out_name) + testos::stdout_bytes() + buffered(f);
    out.writes = testos::calls(testos::op::WriteFile);
    return out;
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const result reference = run(r, false);
    EXPECT_EQ(reference.written.empty(), r.write_fails);  // a failed write loses the buffer
    EXPECT_EQ(run(r, true), reference);
    EXPECT_EQ(reference.status, r.write_fails ? status_write_failed : 0);
  }
}

TEST_F(ListOutput, DelimiterModeQuotesAndDoublesTheDelimiter) {
  struct row {
    int bits;
    std::string record;
  };
  const std::vector<row> rows = {
      {formatted_delim_apostrophe, "'a''b\"c''\"'\r\n"},
      {formatted_delim_quote, "\"a'b\"\"c'\"\"\"\r\n"},
      {formatted_delim_apostrophe | formatted_delim_quote, "\"a'b\"\"c'\"\"\"\r\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.record);
    start_runtime();
    ASSERT_EQ(connect_unit(2, out_name), 0);
    unit2()->formatted = static_cast<std::uint8_t>(unit2()->formatted | r.bits);
    ASSERT_EQ(write_items(2, "a'b\"c'\"", 7, 1), 0);
    EXPECT_EQ(buffered(unit2()), r.record);
  }
}

// Begin-step failures: the item and end calls change nothing and return the first status.
TEST_F(ListOutput, TheBeginStepRefusesWhatCannotBeWritten) {
  struct row {
    const char* name;
    std::int32_t unit;
    std::function<void()> setup;
    std::int32_t status;
    bool record_kept;  // the failing unit's record becomes err_fcb
  };
  const std::int32_t record_number = 1;
  const std::vector<row> rows = {
      {"not connected", 3, [] {}, 138, false},
      {"unit number out of range", 32768, [] {}, 114, false},
      {"negative unit number", -1, [] {}, 114, false},
      {"statement in progress", 2, [] { ASSERT_EQ(ontzf(2, nullptr, 0, nullptr, 0, 0), 0); }, 115,
       false},
      {"unformatted unit", 2, [] { unit_record(2)->unformatted = 1; }, status_unformatted_unit,
       true},
      {"read-only unit", 2, [] { unit_record(2)->action = action_read; }, status_write_failed,
       true},
      {"end of file met by a READ", 2, [] { unit_record(2)->eof_state = eof_reported; }, 89, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    start_runtime();
    ASSERT_EQ(connect_unit(2, out_name), 0);
    r.setup();
    std::int32_t begin = 0, items = 0;
    EXPECT_EQ(write_items(r.unit, "ABCDEFGHIJKLMNOPQRST", 1, 20, &begin, &items), r.status);
    EXPECT_EQ(begin, r.status);
    EXPECT_EQ(items, r.status);
    EXPECT_EQ(buffered(unit_record(2)), "");
    EXPECT_EQ(curfcb, nullptr);
    EXPECT_EQ(err_fcb, r.record_kept ? unit_record(2) : nullptr);
  }

  start_runtime();
  ASSERT_EQ(connect_unit(2, out_name), 0);
  EXPECT_EQ(ontzf(2, nullptr, 0, &record_number, 0, 0), status_record_on_sequential);
  EXPECT_EQ(otchr("A", 1, 1), status_record_on_sequential);
  EXPECT_EQ(otdnf(), status_record_on_sequential);
  EXPECT_EQ(buffered(unit_record(2)), "");
}

// A WRITE on a unit whose READ met the end of its file: refused while that end of file was
// reported, leaving the unit as it was; allowed, and the end of file forgotten, when it was
// still pending or when the buffer went to the file first.
TEST_F(ListOutput, AWriteAfterAReadMetTheEndOfFileGives89) {
  const std::string io_name = "io.txt";
  struct row {
    const char* name;
    std::string bytes;  // of the file, read by one READ, then a second when `second_read`
    bool second_read;
    std::int32_t status;     // of the WRITE of "b"
    std::uint8_t eof_after;  // the unit's end-of-file state after it
    std::string file_after;  // once the unit is closed
  };
  const std::string full = std::string(28, 'x') + "\r\n";  // one buffer of 30 bytes
  const row rows[] = {
      {"end of file reported", "a\r\n", true, 89, eof_reported, "a\r\n"},
      {"end of file pending", "a", false, 0, eof_none, "ab\r\n"},
      {"buffer written out first", full, true, 0, eof_none, full + "b\r\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    start_runtime();
    open_buffer_size = 30;
    testos::put_file(io_name, r.bytes);
    ASSERT_EQ(connect_unit(3, io_name, "OLD"), 0);
    fcb* f = unit_record(3);
    ASSERT_EQ(read_value(1, "?", 3).status, 0);
    if (r.second_read) {
      EXPECT_EQ(read_value(1, "?", 3).status, -1);
      // A full buffer whose bytes are not all in the file yet is written out when writing
      // begins, which ends the buffer's end of file with it.
      if (r.bytes.size() == 30) {
        f->buffer_offset = 0;
        f->buffer_pos = 30;
        f->buffer_fill = 30;
        f->dirty = 1;
      }
    }
    const std::uint8_t eof_before = f->eof_state;
    const std::int32_t column = f->column;
    const std::int32_t record_length = f->record_length;
    EXPECT_EQ(write_chars(3, "b"), r.status);
    EXPECT_EQ(f->eof_state, r.eof_after);
    if (r.status != 0) {
      EXPECT_EQ(f->eof_state, eof_before);
      EXPECT_EQ(f->column, column);
      EXPECT_EQ(f->record_length, record_length);
    }
    close_statement(3, nullptr, 0);
    EXPECT_EQ(testos::file_bytes(io_name), r.file_after);
  }
}

// The default output unit, named 6 or *, is connected to standard output by its first WRITE,
// once: later WRITEs under either name go through the same record. Each record is written at
// its end, after the line control its first byte stands for.
TEST_F(ListOutput, Unit6AndStarConnectStandardOutputOnFirstUseOnce) {
  constexpr std::int32_t star = -32762;  // STDOUT_UNIT as statements pass it
  for (const std::int32_t first : {6, star}) {
    SCOPED_TRACE(first);
    start_runtime();
    ASSERT_EQ(connect_unit(2, out_name), 0);
    testos::clear_counts();
    ASSERT_EQ(write_chars(first, "AB"), 0);
    ASSERT_EQ(write_chars(first == 6 ? star : 6, "CD"), 0);
    ASSERT_EQ(write_chars(first, "E"), 0);
    EXPECT_EQ(testos::stdout_bytes(), "\r\nAB\r\nCD\r\nE");
    const fcb* out = unit_record(STDOUT_UNIT);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out->name(), "STDOUT");
    int records = 0;
    for (const fcb* f = fcb_list; f != nullptr; f = f->next)
      ++records;
    EXPECT_EQ(records, 2);  // unit 2 and standard output
    EXPECT_EQ(testos::calls(testos::op::GetStdHandle), 1);
  }
}

// A print-control record with no item still gets its line control: a WRITE with a format
// writes no control byte when it begins, so its end writes the CR LF of the empty record.
TEST_F(ListOutput, AnEmptyPrintControlRecordStillGetsItsLineControl) {
  ASSERT_EQ(ontzf(6, "()", 2, nullptr, 0, 0), 0);
  ASSERT_EQ(otdnf(), 0);
  EXPECT_EQ(testos::stdout_bytes(), "\r\n");
}

// An edit width wider than the item puts blanks before it; a narrower one cuts the item.
TEST_F(ListOutput, AnEditWidthWiderThanTheItemPadsWithLeadingBlanks) {
  struct row {
    std::int16_t width;
    const char* record;
  };
  for (const row& r : {row{5, "   ab"}, row{3, " ab"}, row{2, "ab"}, row{1, "a"}, row{0, "ab"}}) {
    SCOPED_TRACE(r.width);
    start_runtime();
    ASSERT_EQ(connect_unit(2, out_name), 0);
    ASSERT_EQ(ontzf(2, nullptr, 0, nullptr, 0, 0), 0);
    output_fmt = {1, r.width};
    a_fmt_output(*curfcb, "ab", 2);
    ASSERT_EQ(otdnf(), 0);
    EXPECT_EQ(buffered(unit2()), std::string(r.record) + "\r\n");
  }
}

// A WRITE after a non-advancing one continues that record: no line end and no new line
// control between them, with print control or without.
TEST_F(ListOutput, AWriteAfterANonAdvancingOneContinuesItsRecord) {
  for (const char* control : {"FORTRAN", "LIST"}) {
    SCOPED_TRACE(control);
    start_runtime();
    open_args a;
    a.carriage_control = control;
    ASSERT_EQ(open_unit(3, "p.txt", "REPLACE", a), 0);
    output_advance = 2;  // the next WRITE does not advance
    ASSERT_EQ(write_chars(3, "ab"), 0);
    ASSERT_EQ(write_chars(3, "cd"), 0);
    ASSERT_EQ(write_chars(3, "e"), 0);
    ASSERT_EQ(close_statement(3, nullptr, 0), 0);
    // With print control the first byte of a record is its line control, here the "a".
    EXPECT_EQ(testos::file_bytes("p.txt"),
              std::string(control) == "LIST" ? "abcd\r\ne\r\n" : "\r\nbcd\r\ne\r\n");
  }
}

TEST_F(ListOutput, AWriteSetsTheStatementStateItUses) {
  ASSERT_EQ(ontzf(2, nullptr, 0, nullptr, 0, 0), 0);
  EXPECT_EQ(fmtflag.list_directed, 1);
  EXPECT_EQ(fmtflag.reading, 0);
  EXPECT_EQ(curfcb, unit2());
  EXPECT_EQ(otchr("xyz", 3, 1), 0);
  EXPECT_EQ(output_fmt.kind, 1);
  EXPECT_EQ(output_fmt.width, 3);
  EXPECT_EQ(fmtflag.item_type[item_type_character], 1);
  EXPECT_EQ(otdnf(), 0);
  EXPECT_EQ(fmtflag.ending, 1);
  EXPECT_EQ(output_advance, 1);
  EXPECT_EQ(curfcb, nullptr);
  EXPECT_EQ(unit2()->column, 0);
  EXPECT_EQ(unit2()->record_length, 0);
  EXPECT_EQ(buffered(unit2()), "xyz\r\n");
}

}  // namespace
