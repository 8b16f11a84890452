// Record writing: bytes in the unit buffer, when they reach the file, the cut at the write
// position, record-start control bytes and record ends under a status.
#include "units/writing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pass/statements.h"
#include "pass/status_numbers.h"
#include "platform/test_os.h"
#include "tests/support/e2e.h"
#include "tests/support/output_unit.h"
#include "tests/support/runtime.h"
#include "units/console.h"
#include "units/heap.h"
#include "units/unit_table.h"

namespace {

using testos::op;

const std::string out_name = "out.txt";

// The 20 letters of pass `pass` (0-based): the alphabet shifted by the pass.
std::string pass_letters(int pass) {
  std::string letters;
  for (int i = 0; i < 20; ++i)
    letters += static_cast<char>('A' + (pass + i) % 26);
  return letters;
}

std::int32_t close_unit(std::int32_t unit) {
  return close_statement(unit, nullptr, 0);
}

// Stores the bytes in the record of the WRITE in progress.
void put_run(const std::string& bytes) {
  put_n_fmt_bytes(*curfcb, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                  static_cast<std::int32_t>(bytes.size()));
}

class Writing : public ::testing::Test {
 protected:
  void SetUp() override { start_runtime(); }
};

TEST_F(Writing, OneWriteHoldsItsTwentyTwoBytesInTheBuffer) {
  ASSERT_EQ(connect_unit(2, out_name), 0);
  testos::clear_counts();

  ASSERT_EQ(write_chars(2, "ABCDEFGHIJKLMNOPQRST"), 0);

  const fcb* record = unit_record(2);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(buffered(record), "ABCDEFGHIJKLMNOPQRST\r\n");
  EXPECT_EQ(record->buffer_pos, 22);
  EXPECT_EQ(record->dirty, 1);
  EXPECT_EQ(record->column, 0);
  EXPECT_EQ(record->last_op, unit_op::write);
  EXPECT_EQ(testos::file_bytes(out_name), "");
  EXPECT_EQ(testos::calls(op::WriteFile), 0);
  EXPECT_EQ(testos::calls(op::SetEndOfFile), 0);  // an empty file has nothing to cut
  EXPECT_EQ(testos::calls(op::HeapAlloc), 0);
}

TEST_F(Writing, TwentyPassesReachTheFileInOneWriteAtClose) {
  ASSERT_EQ(connect_unit(2, out_name), 0);
  testos::clear_counts();
  std::string expected;
  for (int pass = 0; pass < 20; ++pass) {
    ASSERT_EQ(write_chars(2, pass_letters(pass)), 0);
    expected += pass_letters(pass) + "\r\n";
  }
  EXPECT_EQ(testos::calls(op::WriteFile), 0);
  EXPECT_EQ(testos::calls(op::HeapAlloc), 0);
  EXPECT_EQ(testos::file_bytes(out_name), "");

  ASSERT_EQ(close_unit(2), 0);
  EXPECT_EQ(testos::calls(op::WriteFile), 1);
  ASSERT_EQ(expected.size(), 440u);
  EXPECT_EQ(testos::file_bytes(out_name), expected);  // from offset 0, nothing after CR LF
}

TEST_F(Writing, AByteIntoAFullBufferWritesItAtItsOffsetFirst) {
  ASSERT_EQ(connect_unit(2, out_name), 0);
  testos::clear_counts();
  ASSERT_EQ(ontzf(2, nullptr, 0, nullptr, 0, 0), 0);
  fcb* record = curfcb;
  ASSERT_EQ(record->buffer_size, 8192);

  put_run(std::string(8192, 'a'));
  EXPECT_EQ(record->buffer_pos, 8192);
  EXPECT_EQ(testos::calls(op::WriteFile), 0);

  put_fmt_byte(*record, 'b');
  EXPECT_EQ(testos::calls(op::WriteFile), 1);
  EXPECT_EQ(testos::file_bytes(out_name), std::string(8192, 'a'));
  EXPECT_EQ(record->buffer[0], 'b');
  EXPECT_EQ(record->buffer_pos, 1);
  EXPECT_EQ(record->buffer_fill, 1);
  EXPECT_EQ(record->buffer_offset, 8192);

  // The second full buffer lands at 8192, right after the first.
  put_run(std::string(8191, 'c'));
  put_fmt_byte(*record, 'd');
  EXPECT_EQ(record->buffer_offset, 16384);
  EXPECT_EQ(testos::file_bytes(out_name), std::string(8192, 'a') + "b" + std::string(8191, 'c'));

  ASSERT_EQ(otdnf(), 0);
  ASSERT_EQ(close_unit(2), 0);
  EXPECT_EQ(testos::file_bytes(out_name),
            std::string(8192, 'a') + "b" + std::string(8191, 'c') + "d\r\n");
}

TEST_F(Writing, ARunLongerThanTheBufferIsCopiedInPieces) {
  std::string run;
  for (int i = 0; i < 20000; ++i)
    run += static_cast<char>('0' + i % 10);
  ASSERT_EQ(connect_unit(2, out_name), 0);
  testos::clear_counts();
  ASSERT_EQ(ontzf(2, nullptr, 0, nullptr, 0, 0), 0);
  fcb* record = curfcb;

  put_run(run);
  EXPECT_EQ(testos::calls(op::WriteFile), 2);
  EXPECT_EQ(testos::calls(op::ReadFile), 0);  // a new buffer of a file being written is not read
  EXPECT_EQ(record->column, 20000);
  EXPECT_EQ(record->record_length, 20000);
  EXPECT_EQ(record->buffer_pos, 20000 - 16384);
  EXPECT_EQ(record->buffer_offset, 16384);

  ASSERT_EQ(otdnf(), 0);
  ASSERT_EQ(close_unit(2), 0);
  EXPECT_EQ(testos::file_bytes(out_name), run + "\r\n");
}

// A store into a full buffer whose write fails: the buffer is emptied and moves on, and
// nothing of the store lands in it, neither a single byte nor any byte of a run.
TEST_F(Writing, AFailedBufferWriteEmptiesTheBufferAndMovesOn) {
  const std::vector<std::pair<const char*, std::function<void()>>> stores = {
      {"one byte", [] { put_fmt_byte(*curfcb, 'b'); }},
      {"a run", [] { put_run("bcd"); }},
  };
  for (const auto& [name, store] : stores) {
    SCOPED_TRACE(name);
    start_runtime();
    ASSERT_EQ(connect_unit(2, out_name), 0);
    ASSERT_EQ(ontzf(2, nullptr, 0, nullptr, 0, 0), 0);
    fcb* record = curfcb;
    put_run(std::string(8192, 'a'));
    testos::arm({.which = op::WriteFile});

    store();
    EXPECT_EQ(iostat, status_write_failed);
    EXPECT_EQ(record->buffer_pos, 0);
    EXPECT_EQ(record->buffer_fill, 0);
    EXPECT_EQ(record->dirty, 0);
    EXPECT_EQ(record->buffer_offset, 8192);

    EXPECT_EQ(otdnf(), status_write_failed);
    EXPECT_EQ(record->buffer_fill, 0);  // the record is left without CR LF
  }
}

TEST_F(Writing, CloseReports18556WhenTheDiskTakesLessThanTheBuffer) {
  for (const long taken : {-1L, 0L, 21L}) {
    SCOPED_TRACE(taken);
    start_runtime();
    ASSERT_EQ(connect_unit(2, out_name), 0);
    ASSERT_EQ(write_chars(2, pass_letters(0)), 0);
    testos::arm({.which = op::WriteFile, .short_count = taken});
    EXPECT_EQ(close_unit(2), status_write_failed);
    EXPECT_TRUE(testos::fault_fired());
  }
}

TEST_F(Writing, TheFirstWriteCutsTheFileAtTheWritePosition) {
  testos::put_file(out_name, "bytes of an earlier run\r\n");
  ASSERT_EQ(connect_unit(2, out_name, "OLD"), 0);
  testos::clear_counts();

  ASSERT_EQ(write_chars(2, "AB"), 0);
  EXPECT_EQ(testos::file_bytes(out_name), "");  // cut before any new byte is written
  EXPECT_EQ(testos::calls(op::SetEndOfFile), 1);

  ASSERT_EQ(write_chars(2, "CD"), 0);  // already writing: no second cut
  EXPECT_EQ(testos::calls(op::SetEndOfFile), 1);
  ASSERT_EQ(close_unit(2), 0);
  EXPECT_EQ(testos::file_bytes(out_name), "AB\r\nCD\r\n");
}

TEST_F(Writing, AFailingCutGives94) {
  for (const op failing : {op::SetFilePointer, op::SetEndOfFile}) {
    SCOPED_TRACE(testos::op_name(failing));
    start_runtime();
    testos::put_file(out_name, "old bytes");
    ASSERT_EQ(connect_unit(2, out_name, "OLD"), 0);
    testos::arm({.which = failing});

    std::int32_t begin = 0;
    EXPECT_EQ(write_items(2, "AB", 1, 2, &begin), 94);
    EXPECT_EQ(begin, 94);
    EXPECT_TRUE(testos::fault_fired());
    EXPECT_EQ(buffered(unit_record(2)), "");
  }
}

// What put_fmt_byte writes for each byte given to it at a record start, and the columns
// it leaves. The record stood at column 5 with tab_left 3 before.
TEST_F(Writing, ARecordStartWritesTheControlBytesOfItsCharacter) {
  struct row {
    std::uint8_t record_start;
    std::uint8_t byte;
    std::string written;
    std::int32_t column, record_length, tab_left;
  };
  const std::vector<row> rows = {
      {1, ' ', "\r\n", 1, 1, 0},   {1, '+', "\r", 1, 1, 0}, {1, '0', "\r\n\r\n", 1, 1, 0},
      {1, '1', "\r\n\f", 1, 1, 0}, {1, '&', "", 5, 5, 3},   {1, 'Q', "\r\n", 1, 1, 0},
      {0, 'Q', "Q", 6, 6, 3},  // not at a record start: the byte itself
  };
  ASSERT_EQ(connect_unit(2, out_name), 0);
  ASSERT_EQ(ontzf(2, nullptr, 0, nullptr, 0, 0), 0);
  fcb* record = curfcb;
  for (const row& r : rows) {
    SCOPED_TRACE(static_cast<char>(r.byte));
    record->buffer_pos = record->buffer_fill = 0;
    record->column = record->record_length = 5;
    record->tab_left = 3;
    record->record_start = r.record_start;

    put_fmt_byte(*record, r.byte);
    EXPECT_EQ(buffered(record), r.written);
    EXPECT_EQ(record->record_start, 0);
    EXPECT_EQ(record->column, r.column);
    EXPECT_EQ(record->record_length, r.record_length);
    EXPECT_EQ(record->tab_left, r.tab_left);
  }
}

// A record end completes the record under a status that carries the completion bit, and
// keeps that status; under any other status the record stays without CR LF.
TEST_F(Writing, ARecordEndsUnderAStatusOnlyWhenTheStatusCompletesIt) {
  struct row {
    std::int32_t status;
    std::string record;
    std::int32_t err_position;
  };
  const std::vector<row> rows = {
      {0, "AB\r\n", 0}, {0x1000 | 25, "AB\r\n", 2}, {status_write_failed, "AB", 0},
      {-1, "AB", 0},  // its bits include the completion bit, but it is end of file
      {-2, "AB", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.status);
    start_runtime();
    ASSERT_EQ(connect_unit(2, out_name), 0);
    ASSERT_EQ(ontzf(2, nullptr, 0, nullptr, 0, 0), 0);
    put_run("AB");
    iostat = r.status;

    end_output_record(*curfcb);
    EXPECT_EQ(iostat, r.status);
    EXPECT_EQ(buffered(curfcb), r.record);
    EXPECT_EQ(err_position, r.err_position);
  }
}

// A line end whose buffer write fails under a status that lets the record complete leaves
// that status: the write's failure gives way to it.
TEST_F(Writing, ALineEndFailingUnderAStatusThatCompletesTheRecordKeepsThatStatus) {
  ASSERT_EQ(connect_unit(2, out_name), 0);
  ASSERT_EQ(ontzf(2, nullptr, 0, nullptr, 0, 0), 0);
  put_run(std::string(curfcb->buffer_size, 'x'));  // the buffer is full
  const std::int32_t value_error = 0x1000 | 25;
  iostat = value_error;
  testos::arm({.which = op::WriteFile});

  end_output_record(*curfcb);
  EXPECT_TRUE(testos::fault_fired());
  EXPECT_EQ(iostat, value_error);
  EXPECT_EQ(err_position, curfcb->buffer_size);
}

// A whole run in-process, with every WriteFile logged by handle.
std::vector<std::pair<plat::HANDLE, plat::DWORD>> logged_writes;

plat::BOOL logging_write(plat::HANDLE file, const void* bytes, plat::DWORD count,
                         plat::DWORD* written, void* overlapped) {
  logged_writes.emplace_back(file, count);
  return testos::table().WriteFile(file, bytes, count, written, overlapped);
}

// A record of fixed length (direct access) takes bytes up to its length, or up to the end of
// its buffer, and then answers each further byte with end of record, storing nothing.
TEST_F(Writing, AFullFixedLengthRecordGivesEndOfRecord) {
  struct row {
    const char* name;
    std::int32_t record_length;
    std::uint16_t buffer_size;
    std::string stored;  // of "abcdef", before the end of record
  };
  const row rows[] = {{"record length 3", 3, 8, "abc"}, {"buffer of 2 bytes", 10, 2, "ab"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    start_runtime();
    fcb f{};
    std::uint8_t buffer[8] = {};
    f.buffer = buffer;
    f.buffer_size = r.buffer_size;
    f.record_length = r.record_length;
    f.column = 1;
    std::string stored;
    for (char c : std::string("abcdef")) {
      put_byte(f, static_cast<std::uint8_t>(c));
      if (iostat != 0) break;
      stored += c;
    }
    EXPECT_EQ(iostat, -2);
    EXPECT_EQ(stored, r.stored);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), f.buffer_pos), r.stored);
    EXPECT_EQ(f.column, 1 + static_cast<std::int32_t>(r.stored.size()));
  }
}

// What a terminal's other end receives within a few seconds, up to `length` bytes.
std::string received(int master, std::size_t length) {
  std::string bytes;
  while (bytes.size() < length) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 2000 * slowdown()) <= 0) break;
    char buffer[256];
    const ssize_t n = ::read(master, buffer, std::min(sizeof buffer, length - bytes.size()));
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  return bytes;
}

// A unit whose file is a terminal (its name a link to a pseudo-terminal), on the POSIX
// backend: each record reaches the terminal whole when it ends, and every record after the
// first starts with its own first byte, nothing of the record before it.
TEST(WritingToATerminal, EachRecordReachesItWholeWhenItEnds) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
    GTEST_SKIP() << "no pseudo-terminal here";
  const std::string terminal = ::ptsname(master);
  // Held open so that the terminal keeps its raw mode: the bytes arrive as written.
  const int slave = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios mode{};
  ASSERT_EQ(::tcgetattr(slave, &mode), 0);
  ::cfmakeraw(&mode);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &mode), 0);
  temp_folder dir;
  const std::string link = dir.file("decoded.txt");
  ASSERT_EQ(::symlink(terminal.c_str(), link.c_str()), 0);

  reset_runtime();
  plat::use_os(&plat::posix_os());
  take_process_heap();
  set_default_buffer_size(8192);
  ASSERT_EQ(connect_unit(2, link, "OLD"), 0);
  EXPECT_EQ(unit_record(2)->device, device_char);
  for (const std::string record : {"ABC", "DEFGH", "I", "JK"}) {
    SCOPED_TRACE(record);
    ASSERT_EQ(write_chars(2, record), 0);
    EXPECT_EQ(received(master, record.size() + 2), record + "\r\n");
  }
  // A device's handle belongs to the process: the unit's ending leaves it open.
  const plat::HANDLE handle = unit_record(2)->handle;
  EXPECT_EQ(close_unit(2), 0);
  EXPECT_TRUE(plat::posix_os().CloseHandle(handle));
  reset_runtime();
  ::close(slave);
  ::close(master);
}

TEST(WritingWholeRunBudget, OneWriteFileForTheDecodedFileAndNoHeapBlockPerWrite) {
  std::string input;
  std::string expected;
  for (int pass = 0; pass < 20; ++pass) {
    for (const char letter : pass_letters(pass))
      input += std::string(1, letter) + "\r\n";
    expected += pass_letters(pass) + "\r\n";
  }
  reset_runtime();
  testos::put_file("Book of the Law.txt", "the book\r\n");
  testos::set_stdin(testos::stdin_kind::file, input);
  plat::os_table logging = testos::table();
  logging.WriteFile = logging_write;
  logged_writes.clear();
  plat::use_os(&logging);

  const int code = run_program();
  plat::use_os(&testos::table());

  EXPECT_EQ(code, 0);
  EXPECT_EQ(testos::file_bytes("Book of the Law Decoded.txt"), expected);
  std::vector<plat::DWORD> file_writes;
  for (const auto& [file, count] : logged_writes)
    if (file != stdout_handle) file_writes.push_back(count);
  EXPECT_EQ(file_writes, std::vector<plat::DWORD>{440});
  // Records, buffers and start-up tables only: fewer blocks than the run's 20 WRITEs.
  EXPECT_LT(testos::calls(op::HeapAlloc), 20);
}

}  // namespace
