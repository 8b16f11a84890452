// STOP, the end-of-program pause and the exit.
#include "diag/stop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "diag/startup.h"
#include "pass/statements.h"
#include "pass/status_numbers.h"
#include "platform/test_os.h"
#include "tests/support/fixture.h"
#include "tests/support/runtime.h"
#include "units/buffer.h"
#include "units/console.h"
#include "units/unit_table.h"

namespace {

using testos::op;

// Runs exitdos and returns the exit code it ended the process with.
unsigned exit_code_of(std::int32_t code) {
  try {
    // The test OS ends a process by throwing process_exit, so the code reaches the test as an
    // exception and the test goes on.
    exitdos(code);
  } catch (const testos::process_exit& end) {
    return end.code;
  }
}

class Stop : public ::testing::Test {
 protected:
  // start_runtime also empties the captured output and the counters, which is why the tests can
  // compare exact totals.
  void SetUp() override { start_runtime(); }
};

TEST_F(Stop, AnEmptyStopThenTheExitWritesOnlyThePauseAndDoesNotWaitOnAFile) {
  testos::set_stdin(testos::stdin_kind::file, "more input\r\n");
  EXPECT_EQ(stop_statement("", 0), 0);
  EXPECT_EQ(testos::stdout_bytes(), "");
  EXPECT_EQ(exit_code_of(0), 0u);
  EXPECT_EQ(testos::stdout_bytes(), pause_text);
  // The pause text goes out in three writes. The one console read that follows takes nothing from
  // a file, so the waiting line stays unread.
  EXPECT_EQ(testos::calls(op::WriteFile), 3);
  EXPECT_EQ(testos::calls(op::ReadConsoleA), 1);
  EXPECT_EQ(testos::calls(op::ReadFile), 0);
  EXPECT_EQ(testos::stdin_consumed(), 0u);
  EXPECT_EQ(testos::stderr_bytes(), "");
}

TEST_F(Stop, ThePauseWaitsForOneConsoleLine) {
  testos::set_stdin(testos::stdin_kind::console, "");
  testos::set_console_lines({"\r\n", "next\r\n"});
  EXPECT_EQ(exit_code_of(4), 4u);
  EXPECT_EQ(testos::stdout_bytes(), pause_text);
  // Only the first line's CR LF is taken, 2 of the 8 bytes typed.
  EXPECT_EQ(testos::stdin_consumed(), 2u);
}

// The pause reads the typed line whole, however long, so that nothing of it is left for the
// shell that started the program; a line typed after it stays for the shell.
TEST_F(Stop, ThePauseReadsTheTypedLineWhole) {
  // With its CR LF the typed line is 2, 80, 81, 82 or 202 bytes long, so the lengths fall on both
  // sides of 80 bytes.
  for (std::size_t length : {0, 78, 79, 80, 200}) {
    SCOPED_TRACE(length);
    // Each length needs its own start: output left from the last round would put a second pause
    // text in stdout_bytes.
    start_runtime();
    testos::set_stdin(testos::stdin_kind::console, "");
    const std::string line = std::string(length, 'x') + "\r\n";
    testos::set_console_lines({line, "dir\r\n"});
    EXPECT_EQ(exit_code_of(0), 0u);
    EXPECT_EQ(testos::stdin_consumed(), line.size());
    EXPECT_EQ(testos::stdout_bytes(), pause_text);
  }
}

TEST_F(Stop, NoPauseWhenTheSettingsAskForNone) {
  pause_at_end = 0;
  EXPECT_EQ(exit_code_of(0), 0u);
  EXPECT_EQ(testos::stdout_bytes(), "");
  EXPECT_EQ(testos::calls(op::ReadConsoleA), 0);
}

TEST_F(Stop, AStopTextIsWrittenAfterALineEndInTwoWrites) {
  // The 6 is the length of the text. The line end is one write and the text the other, with no
  // line end after it.
  EXPECT_EQ(stop_statement("HALT 7", 6), 0);
  EXPECT_EQ(testos::stdout_bytes(), "\r\nHALT 7");
  EXPECT_EQ(testos::calls(op::WriteFile), 2);
}

TEST_F(Stop, StopClosesEveryUnitButNotTheStandardInputHandle) {
  testos::put_file("d.txt", "");
  fcb* file = &set_name(*alocfcb(2, 5), "d.txt", 5);
  os_open_existing(*file, true);
  // alloc_buffer is handed only the control block, so the size has to be in it before the call.
  file->buffer_size = 64;
  alloc_buffer(*file);
  std::memcpy(file->buffer, "XY\r\n", 4);
  file->buffer_fill = 4;
  // The four bytes are so far only in the buffer. Finding them in d.txt afterwards shows that the
  // stop wrote them out before it closed the file.
  file->dirty = 1;
  fcb* in = alocfcb(STDIN_UNIT, 5);
  in->handle = stdin_handle;
  in->device = device_char;
  curfcb = nullptr;

  EXPECT_EQ(stop_statement(nullptr, 0), 0);
  EXPECT_EQ(testos::file_bytes("d.txt"), "XY\r\n");
  EXPECT_EQ(fcb_list, nullptr);
  EXPECT_EQ(curfcb, nullptr);
  // Two units were open but one handle is closed, that of d.txt; standard input's unit goes while
  // its handle stays open.
  EXPECT_EQ(testos::calls(op::CloseHandle), 1);
  EXPECT_EQ(testos::heap_blocks_in_use(), 1u);  // the module table
}

TEST_F(Stop, AFailureWhileClosingIsTheStopStatus) {
  testos::put_file("d.txt", "");
  fcb* file = &set_name(*alocfcb(2, 5), "d.txt", 5);
  os_open_existing(*file, true);
  curfcb = nullptr;
  // The first CloseHandle is made to fail, and the stop must hand back that status and leave
  // err_fcb on the unit concerned.
  testos::arm({op::CloseHandle, 1});
  EXPECT_EQ(stop_statement(nullptr, 0), status_close_failed);
  EXPECT_EQ(err_fcb, file);
  EXPECT_EQ(file->seq_recl, 2);
}

}  // namespace
