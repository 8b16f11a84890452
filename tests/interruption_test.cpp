// An interruption (a console control event) keeps exactly the whole records written so far:
// in-process against the test backend, which delivers the event in the middle of any call.
#include "units/interruption.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "diag/startup.h"
#include "pass/statements.h"
#include "platform/test_os.h"
#include "tests/support/fixture.h"
#include "tests/support/output_unit.h"
#include "tests/support/read_harness.h"
#include "tests/support/runtime.h"
#include "units/unit_table.h"

namespace {

using testos::op;

const std::string book = "Book of the Law.txt";
const std::string decoded = "Book of the Law Decoded.txt";
const std::string out_name = "out.txt";
const int interrupted_code = static_cast<int>(plat::STATUS_CONTROL_C_EXIT);

// A whole run reading `values` console lines, one letter each.
void script(int values) {
  reset_runtime();
  testos::put_file(book, "Had! The manifestation of Nuit.\r\n");
  testos::set_stdin(testos::stdin_kind::console, "");
  std::vector<std::string> lines;
  for (int i = 0; i < values; ++i)
    lines.push_back(std::string(1, letter(i)) + "\r\n");
  testos::set_console_lines(lines);
}

TEST(Interruption, StartUpRegistersTheRoutineOnce) {
  start_runtime();
  EXPECT_EQ(testos::calls(op::SetConsoleCtrlHandler), 1);
  EXPECT_EQ(testos::ctrl_routine(), &keep_completed_records);
}

TEST(Interruption, AFailedRegistrationChangesNothingElse) {
  script(400);
  testos::arm({op::SetConsoleCtrlHandler, 1, plat::ERROR_GEN_FAILURE, -1, false});
  EXPECT_EQ(run_program(), 0);
  EXPECT_TRUE(testos::fault_fired());
  EXPECT_EQ(testos::ctrl_routine(), nullptr);
  EXPECT_EQ(testos::file_bytes(decoded), records(20));
}

// Every kind of event, arriving while the 300th READ waits for its line: 14 records are whole.
TEST(Interruption, EveryEventKeepsTheCompletedRecordsAndEndsWithoutThePause) {
  for (plat::DWORD event : {plat::CTRL_C_EVENT, plat::CTRL_BREAK_EVENT, plat::CTRL_CLOSE_EVENT,
                            plat::CTRL_LOGOFF_EVENT, plat::CTRL_SHUTDOWN_EVENT}) {
    SCOPED_TRACE("event " + std::to_string(event));
    script(400);
    testos::interrupt_at(op::ReadConsoleA, 300, event);
    EXPECT_EQ(run_program(), interrupted_code);
    EXPECT_TRUE(testos::interruption_delivered());
    EXPECT_EQ(testos::file_bytes(decoded), records(14));
    EXPECT_EQ(testos::stdout_bytes(), "");
  }
}

// The event arrives in each call of a whole run in turn. The decoded file then holds exactly
// the records whose WRITE had ended, every one of them whole, and the program ends at once: its
// output stops where the interruption found it.
void interrupt_every_call(int values) {
  script(values);
  const int code = run_program();
  const std::string full_out = testos::stdout_bytes();
  const int calls = testos::total_calls();
  ASSERT_GT(calls, values);
  for (int n = 1; n <= calls; ++n) {
    script(values);
    testos::interrupt_at(op::any, n);
    const int got = run_program();
    SCOPED_TRACE("call " + std::to_string(n) + " (" + testos::op_name(testos::interrupted_in()) +
                 ")");
    ASSERT_TRUE(testos::interruption_delivered());
    EXPECT_EQ(got, interrupted_code);
    // The run stops where the event found it: the statement then in progress tells whether
    // the record of the last 20 values was still being written.
    const int reads =
        testos::calls(op::ReadConsoleA) - (testos::interrupted_in() == op::ReadConsoleA ? 1 : 0);
    const bool writing = curfcb != nullptr && line_of_error == 29;
    const int whole = std::min(values / 20, reads / 20) - (writing ? 1 : 0);
    if (testos::has_file(decoded)) {
      EXPECT_EQ(testos::file_bytes(decoded), records(whole));
    } else {
      EXPECT_EQ(reads, 0);  // only before statement 16 is there no decoded file
    }
    const std::string out = testos::stdout_bytes();
    EXPECT_EQ(out, full_out.substr(0, out.size()));
    if (::testing::Test::HasFailure()) return;  // one failing call is enough
  }
  EXPECT_EQ(code, values == 400 ? 0 : 4);
}

TEST(Interruption, InEveryCallOfAGoodRunKeepsTheWholeRecords) {
  interrupt_every_call(400);
}

TEST(Interruption, InEveryCallOfARunThatEndsInAReportKeepsTheWholeRecords) {
  interrupt_every_call(399);
}

// Unit 2 with a 30-byte buffer, so that records of 22 bytes cross its end and a full buffer
// goes to the file in the middle of a record.
class InterruptionSmallBuffer : public ::testing::Test {
 protected:
  void SetUp() override { connect(""); }
  // Connects unit 2 afresh, or, after `existing` bytes, for appending to them.
  void connect(const std::string& existing) {
    start_runtime();
    open_buffer_size = 30;
    if (existing.empty()) {
      ASSERT_EQ(connect_unit(2, out_name), 0);
    } else {
      testos::put_file(out_name, existing);
      ASSERT_EQ(connect_unit(2, out_name, "OLD", "APPEND"), 0);
      ASSERT_EQ(unit_record(2)->buffer_offset, static_cast<std::int32_t>(existing.size()));
    }
    ASSERT_EQ(unit_record(2)->buffer_size, 30);
  }
  // Writes a record of `length` values, going on from the values written before.
  void write_record(int length) {
    std::string text;
    for (int i = 0; i < length; ++i)
      text += letter(next_value_++);
    ASSERT_EQ(write_chars(2, text), 0);
  }
  int next_value_ = 0;
};

struct boundary_case {
  const char* name;
  int before;      // records of 20 values written first
  int next;        // then a record of this many values, or 0 for none
  int write_call;  // the event arrives in this WriteFile call of that record; 0: after it
  int kept;        // whole records the file must hold: 22 bytes each
};

const boundary_case boundary_cases[] = {
    {"one record in the buffer", 1, 0, 0, 1},
    {"two records, the first buffer out in the middle of the second", 2, 0, 0, 2},
    {"a full buffer going out in the middle of a record", 1, 20, 1, 1},
    {"the start of a record already in the file is cut", 1, 70, 2, 1},
    {"no whole record yet, part of one in the file", 0, 70, 2, 0},
    {"no record begun", 0, 0, 0, 0},
};

// Writing that begins at the end of bytes already in the file keeps them and adds the whole
// records after them.
TEST_F(InterruptionSmallBuffer, TheFileHoldsExactlyTheWholeRecords) {
  for (const std::string existing : {"", "an old line\r\n"})
    for (const boundary_case& c : boundary_cases) {
      SCOPED_TRACE(std::string(c.name) + (existing.empty() ? "" : ", after old bytes"));
      connect(existing);
      next_value_ = 0;
      for (int i = 0; i < c.before; ++i)
        write_record(20);
      int code = -1;
      if (c.write_call > 0) {
        testos::interrupt_at(op::WriteFile, c.write_call);
        code = until_exit([&] { write_record(c.next); });
      } else {
        if (c.next > 0) write_record(c.next);
        code = until_exit([] { testos::send_ctrl_event(plat::CTRL_C_EVENT); });
      }
      EXPECT_EQ(code, interrupted_code);
      EXPECT_EQ(testos::file_bytes(out_name), existing + records(c.kept));
    }
}

// A buffer write that fails or stops short, in the middle of a record or of its line end:
// the file is cut back to the whole records that reached it, the ones in earlier buffers too.
TEST_F(InterruptionSmallBuffer, AShortBufferWriteLeavesOnlyWholeRecords) {
  for (int call = 1; call <= 3; ++call) {
    for (long reached : {0L, 5L, 13L, 27L}) {
      SCOPED_TRACE("write " + std::to_string(call) + " takes " + std::to_string(reached));
      SetUp();
      next_value_ = 0;
      testos::arm({op::WriteFile, call, plat::ERROR_DISK_FULL, reached, false});
      std::int32_t status = 0;
      for (int i = 0; i < 4 && status == 0; ++i) {
        std::string text;
        for (int j = 0; j < 20; ++j)
          text += letter(next_value_++);
        status = write_chars(2, text);
      }
      if (status == 0) status = close_statement(2, nullptr, 0);
      ASSERT_TRUE(testos::fault_fired());
      EXPECT_NE(status, 0);
      // Earlier buffers of 30 bytes went out whole; the failing one took `reached` bytes.
      EXPECT_EQ(testos::file_bytes(out_name),
                whole_records_within(records(4), 30 * (call - 1) + reached));
    }
  }
}

// Writing after reading begins inside the buffer's window, past the bytes read. The
// interruption writes the window out again from its start; when that write stops part-way,
// before the new record's line end, the file keeps the bytes from before the writing.
TEST(Interruption, AWriteStoppedPartWayNeverCutsBelowWhereTheWritingBegan) {
  const std::string old_lines = "old\r\nline\r\n";
  for (long reached : {8L, 20L}) {  // inside the old lines; inside the new record
    SCOPED_TRACE(reached);
    start_runtime();
    testos::put_file(out_name, old_lines + "rest\r\n");
    ASSERT_EQ(connect_unit(2, out_name, "OLD"), 0);
    ASSERT_EQ(read_value(1, "?", 2).status, 0);
    ASSERT_EQ(read_value(1, "?", 2).status, 0);
    ASSERT_EQ(write_chars(2, "ABCDEFGHIJKLMNOPQRST"), 0);
    ASSERT_EQ(unit_record(2)->buffer_offset, 0);  // the window begins before the writing
    testos::arm({op::WriteFile, 1, plat::ERROR_DISK_FULL, reached, false});
    EXPECT_EQ(until_exit([] { testos::send_ctrl_event(plat::CTRL_C_EVENT); }), interrupted_code);
    EXPECT_TRUE(testos::fault_fired());
    EXPECT_EQ(testos::file_bytes(out_name), old_lines);
  }
}

TEST_F(InterruptionSmallBuffer, AClosedUnitIsLeftAlone) {
  write_record(20);
  write_record(20);
  ASSERT_EQ(close_statement(2, nullptr, 0), 0);
  ASSERT_EQ(testos::file_bytes(out_name), records(2));
  testos::clear_counts();
  EXPECT_EQ(until_exit([] { testos::send_ctrl_event(plat::CTRL_CLOSE_EVENT); }), interrupted_code);
  EXPECT_EQ(testos::total_calls(), 0);
  EXPECT_EQ(testos::file_bytes(out_name), records(2));
}

}  // namespace
