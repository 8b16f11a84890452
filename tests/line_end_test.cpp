// Record ends: a CR ends a record, an LF right after it goes with it, and any other byte after
// it is the first byte of the next record. Every case runs over both reading paths (a run at
// a time and byte at a time) and over deliveries that put the CR last in a refill.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "diag/startup.h"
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

using testos::stdin_kind;

// The items of the READs until one fails, that READ's status, and the records counted.
struct outcome {
  std::string items;
  std::int32_t status = 0;
  std::int32_t records = 0;  // record_number when it is over
  bool operator==(const outcome&) const = default;
};

void PrintTo(const outcome& o, std::ostream* out) {
  *out << "{items " << testing::PrintToString(o.items) << ", status " << o.status << ", records "
       << o.records << "}";
}

outcome read_stream(const std::string& input, const std::vector<std::size_t>& chunks,
                    bool byte_at_a_time) {
  reset_runtime();
  testos::set_stdin(stdin_kind::pipe, input, chunks);
  start_up();
  byte_at_a_time_reading = byte_at_a_time;
  outcome o;
  for (const read_outcome& r : read_values(20)) {
    if (r.status == 0) o.items += r.item;
    o.status = r.status;
  }
  o.records = stdin_record() != nullptr ? stdin_record()->record_number : 0;
  return o;
}

struct line_end_case {
  const char* name;
  std::string input;
  outcome expected;
};

void PrintTo(const line_end_case& c, std::ostream* out) {
  *out << c.name;
}

// Puts `tail` so that its first byte lies at offset 8191, the last byte of the first refill.
std::string at_refill_end(const std::string& head, const std::string& tail) {
  return head + std::string(8191 - head.size(), ' ') + tail;
}

// The READ that meets the end of the input still counts a record.
const line_end_case line_end_cases[] = {
    {"CR LF", "a\r\nb\r\n", {"ab", -1, 3}},
    {"CR alone", "a\rb\rc\r", {"abc", -1, 4}},
    {"CR CR LF is an empty record", "a\r\r\nb\r\n", {"ab", -1, 4}},
    {"CR at the end of the stream", "a\rb\r", {"ab", -1, 3}},
    {"last record without a line end", "a\rb", {"ab", -1, 3}},
    {"LF alone is an ordinary character", "\nx\r\na\nb\r", {"\na", -1, 3}},
    {"CR LF LF starts a record with an LF", "a\r\n\nb\r", {"a\n", -1, 3}},
    {"CR then blanks and empty records", "a\r  \r\r\t\rb\r", {"ab", -1, 6}},
    {"CR then a number stepped back over", "x\r12\r3\r4", {"x134", -1, 5}},
    {"CR then a quoted value", "a\r'q'\r\"r\"", {"aqr", -1, 4}},
    {"CR then a value error", "a\r'q'z\rb\r", {"a", status_after_delimiter, 2}},
    {"CR then repeat counts", "a\r3*k\r2*\rm", {"ak?m", -1, 5}},
    {"CR LF as last bytes of a refill", at_refill_end("x\r", "\r\nz\r"), {"xz", -1, 4}},
    {"CR as last byte of a refill", at_refill_end("x\r", "\rz\r"), {"xz", -1, 4}},
    {"number across a refill, then CR", at_refill_end("x\r", "12\rz\r"), {"x1z", -1, 4}},
    {"number then CR as last byte of a refill",
     "x\r" + std::string(8187, ' ') + "12\rz\r",
     {"x1z", -1, 4}},
    {"CR in a record tail, last in a refill", at_refill_end("x yy", "\rz\r"), {"xz", -1, 3}},
};

class LineEnd : public testing::TestWithParam<line_end_case> {};

TEST_P(LineEnd, BothPathsReadTheSameOverEveryDelivery) {
  const line_end_case& c = GetParam();
  std::vector<std::vector<std::size_t>> deliveries = {{}, {1}, {2}, {3}, {8191}, {8193}};
  if (c.input.size() <= 64) {
    for (std::size_t at = 1; at < c.input.size(); ++at)
      deliveries.push_back({at, 8192});
  } else {
    // Around the CR that the case puts at the end of the first refill.
    for (std::size_t at = 8188; at <= 8196; ++at)
      deliveries.push_back({at, 8192});
  }
  for (bool byte_at_a_time : {false, true}) {
    for (const std::vector<std::size_t>& chunks : deliveries) {
      SCOPED_TRACE(std::string(byte_at_a_time ? "byte at a time" : "a run at a time") +
                   ", chunks " + testing::PrintToString(chunks));
      EXPECT_EQ(read_stream(c.input, chunks, byte_at_a_time), c.expected);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Records, LineEnd, testing::ValuesIn(line_end_cases), named_case());

// A read that fails while the byte after a CR is looked for does not fail the READ that met
// the CR; the next READ reads again.
TEST(LineEnd, AFailureAfterACrIsDiscarded) {
  for (bool byte_at_a_time : {false, true}) {
    SCOPED_TRACE(byte_at_a_time ? "byte at a time" : "a run at a time");
    reset_runtime();
    testos::set_stdin(stdin_kind::pipe, "a\rb\r", {2});
    testos::arm({.which = testos::op::ReadFile, .nth = 2, .error = plat::ERROR_BROKEN_PIPE});
    start_up();
    byte_at_a_time_reading = byte_at_a_time;
    const read_outcome first = read_value();
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.item, "a");
    EXPECT_TRUE(testos::fault_fired());
    const read_outcome second = read_value();
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.item, "b");
    EXPECT_EQ(read_value().status, -1);
  }
}

// A file unit that can seek steps back over a CR and the byte it put back by reading the
// earlier window again, wherever its first read stopped.
TEST(LineEnd, AFileUnitStepsBackOverACrAcrossReads) {
  const std::string bytes = "x\r12\rz\r\n45\r\n";
  for (long first_read = 1; first_read < static_cast<long>(bytes.size()); ++first_read) {
    SCOPED_TRACE(first_read);
    start_runtime();
    testos::put_file("in.txt", bytes);
    ASSERT_EQ(connect_unit(1, "in.txt", "OLD"), 0);
    testos::arm({.which = testos::op::ReadFile, .nth = 1, .short_count = first_read});
    std::string items;
    for (int i = 0; i < 4; ++i) {
      const read_outcome r = read_value(1, "?", 1);
      ASSERT_EQ(r.status, 0) << "READ " << i + 1;
      items += r.item;
    }
    EXPECT_EQ(items, "x1z4");
    EXPECT_EQ(read_value(1, "?", 1).status, -1);
  }
}

}  // namespace
