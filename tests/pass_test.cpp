// The decoding pass, its helpers, the statement status and start-up.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diag/startup.h"
#include "listio/fmtflag.h"
#include "pass/settings.h"
#include "pass/statements.h"
#include "pass/status_numbers.h"
#include "platform/test_os.h"
#include "tests/support/fixture.h"
#include "tests/support/read_harness.h"
#include "tests/support/runtime.h"
#include "units/console.h"
#include "units/heap.h"
#include "units/reading.h"
#include "units/unit_table.h"

namespace {

using testos::op;

const std::string book = "Book of the Law.txt";
const std::string decoded = "Book of the Law Decoded.txt";

// The bytes the first READ of standard input takes from a long file: one buffer of the size a
// unit connected now gets.
std::size_t bytes_the_first_read_takes() {
  testos::set_stdin(testos::stdin_kind::file, values(4000));
  EXPECT_EQ(read_value().status, 0);
  return testos::stdin_consumed();
}

// The calls of every operation so far.
std::vector<int> every_count() {
  std::vector<int> counts;
  for (int i = 0; i < testos::op_count; ++i)
    counts.push_back(testos::calls(static_cast<op>(i)));
  return counts;
}

TEST(PassCharacterAssignment, CopiesCutsPadsAndSurvivesOverlapBothWays) {
  struct {
    std::string area;  // the bytes before the assignment
    int source_at;     // where the source starts in the area
    int source_length;
    int target_at;
    int target_length;
    std::string after;  // the area after it
  } cases[] = {
      {"abcdef", 0, 3, 3, 3, "abcabc"},   // apart
      {"abcdef", 0, 2, 3, 3, "abcab "},   // blank-filled
      {"abcdef", 0, 5, 4, 2, "abcdab"},   // cut
      {"abcdef", 0, 4, 2, 4, "ababcd"},   // source before the target, overlapping
      {"abcdef", 2, 4, 0, 4, "cdefef"},   // source after the target, overlapping
      {"abcdef", 0, -3, 2, 2, "ab  ef"},  // a negative source length counts as none
      {"abcdef", 0, 3, 2, -1, "abcdef"},  // a negative target length too
  };
  for (const auto& c : cases) {
    std::string area = c.area;
    fcheqs(area.data() + c.source_at, c.source_length, area.data() + c.target_at, c.target_length);
    EXPECT_EQ(area, c.after) << c.source_at << "," << c.source_length << " -> " << c.target_at
                             << "," << c.target_length;
  }
}

TEST(PassStatus, TheFirstErrorOfAStatementWins) {
  reset_runtime();
  set_iostat(status_not_found);
  set_iostat(status_open_failed);
  EXPECT_EQ(iostat, status_not_found);
  iostat = 0;
  set_iostat(-1);
  EXPECT_EQ(iostat, -1);
}

// Records statement 7 from a routine of its own, so the test can see where the frame points.
__attribute__((noinline)) void record_statement_seven() {
  intrin_stat(7, "source.f");
  asm volatile("");  // keep the call from becoming a tail call
}

TEST(PassStatus, StatementPositionRecordsTheCallingRoutine) {
  reset_runtime();
  record_statement_seven();
  EXPECT_EQ(line_of_error, 7);
  EXPECT_STREQ(file_of_error, "source.f");
  auto caller = reinterpret_cast<std::uintptr_t>(&record_statement_seven);
  auto inside = reinterpret_cast<std::uintptr_t>(error_frame.return_address);
  EXPECT_GT(inside, caller);
  EXPECT_LT(inside, caller + 256);
  EXPECT_NE(error_frame.frame_address, nullptr);
  EXPECT_EQ(iostat, 0);
}

TEST(PassStartUp, AppliesTheSettingsTakesTheHandlesAndRegistersTheProgram) {
  reset_runtime();
  start_up();
  EXPECT_EQ(trap_mask, 13);
  EXPECT_EQ(trace, 1);
  EXPECT_EQ(pause_at_end, 1);
  EXPECT_EQ(no_head_flag, 0);
  EXPECT_EQ(console_app_flag, 1);
  EXPECT_EQ(console_open_flag, 1);
  EXPECT_EQ(stdin_handle, testos::table().GetStdHandle(plat::STD_INPUT_HANDLE));
  EXPECT_EQ(stdout_handle, testos::table().GetStdHandle(plat::STD_OUTPUT_HANDLE));
  EXPECT_EQ(stderr_handle, testos::table().GetStdHandle(plat::STD_ERROR_HANDLE));
  EXPECT_EQ(exit_func, testos::table().ExitProcess);
  EXPECT_EQ(win32s_flag, 0);
  EXPECT_EQ(process_heap, testos::table().GetProcessHeap());
  EXPECT_EQ(fpu_control_word, 0x03FF);  // the trap mask is applied only after it is loaded
  ASSERT_EQ(module_count, 1);
  EXPECT_EQ(module_table[0].handle, testos::table().GetModuleHandleA(nullptr));
  EXPECT_EQ(module_table[0].code_start, testos::table().ModuleCodeStart(nullptr));
  EXPECT_NE(stack_bottom, nullptr);
  // The settings' buffer size is the one units are connected with.
  EXPECT_EQ(bytes_the_first_read_takes(), 8192u);
}

// The frame of a routine called after start-up, on the machine's stack.
__attribute__((noinline)) std::uintptr_t frame_of_a_call() {
  const auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  asm volatile("");  // keep the call a call
  return frame;
}

// The traceback walks no frame beyond the stack bottom: start-up puts it a little above its
// own frame, so that the frames of what it calls afterwards lie below it, wherever the build
// keeps the locals of its routines (the sanitized one keeps them in frames of its own).
TEST(PassStartUp, TheStackBottomLiesJustAboveTheFramesCalledAfterIt) {
  reset_runtime();
  start_up();
  const auto bottom = reinterpret_cast<std::uintptr_t>(stack_bottom);
  const std::uintptr_t called = frame_of_a_call();
  EXPECT_LT(called, bottom);
  EXPECT_LT(bottom - called, 4096u);
}

#if (defined(__i386__) || defined(__x86_64__)) && (defined(__GNUC__) || defined(__clang__))
#define BOOKDECODE_X87 1
std::uint16_t x87_control_word() {
  std::uint16_t word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(word));
  return word;
}
void load_x87_control_word(std::uint16_t word) {
  __asm__ volatile("fldcw %0" : : "m"(word));
}
#else
#define BOOKDECODE_X87 0
#endif

// The unit itself holds 03FF after start-up, every exception masked, whatever it held before:
// the trap mask of the settings comes after it and never reaches the unit.
TEST(PassStartUp, TheX87ControlWordIs03FFWithEveryExceptionMasked) {
#if BOOKDECODE_X87
  reset_runtime();
  load_x87_control_word(0x027F);  // double precision, as another program might leave it
  start_up();
  // The unit keeps the exception masks, the precision and the rounding of the word loaded;
  // its other bits are reserved (bit 7 reads back as 0, bit 6 as 1).
  constexpr std::uint16_t kept_bits = 0x0F3F;
  EXPECT_EQ(x87_control_word() & kept_bits, 0x03FF & kept_bits);
  EXPECT_EQ(trap_mask, 13);
  load_x87_control_word(0x037F);  // the unit's own starting value
#else
  GTEST_SKIP() << "not x86: only the x87 unit has this control word";
#endif
}

// The resets leave nothing of an earlier run: a console is asked for again, and started
// again the run-time makes the same calls as the first time and ends up set up the same: its
// settings applied, the program registered once.
TEST(PassStartUp, TheResetsLeaveNothingOfAnEarlierRun) {
  reset_runtime();
  start_up();
  const std::vector<int> first = every_count();
  reset_startup();
  reset_console();
  testos::clear_counts();
  EXPECT_EQ(ensure_console_open(), 1);
  EXPECT_EQ(testos::calls(op::AllocConsole), 1);
  reset_console();
  testos::clear_counts();
  start_up();
  EXPECT_EQ(every_count(), first);
  EXPECT_EQ(fpu_control_word, 0x03FF);
  EXPECT_EQ(trap_mask, 13);
  EXPECT_EQ(module_count, 1);
  EXPECT_EQ(stdin_handle, testos::table().GetStdHandle(plat::STD_INPUT_HANDLE));
}

TEST(PassStartUp, ANullStandardHandleIsKeptUnasked) {
  reset_runtime();
  testos::set_std_handle_null(plat::STD_INPUT_HANDLE);
  testos::set_std_handle_null(plat::STD_OUTPUT_HANDLE);
  start_up();
  EXPECT_EQ(stdin_handle, nullptr);
  EXPECT_EQ(stdout_handle, nullptr);
  EXPECT_EQ(testos::calls(op::GetFileType), 0);
}

TEST(PassStartUp, SettingsAreAppliedOnceOnly) {
  start_runtime();
  std::int32_t other[settings_words] = {1, 512, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  setup_flg2rt(other);
  EXPECT_EQ(bytes_the_first_read_takes(), 8192u);
  EXPECT_EQ(pause_at_end, 1);
}

TEST(PassStartUp, TheModuleTableGrowsBy16Entries) {
  start_runtime();
  for (int i = 2; i <= 17; ++i) {
    newmodule(reinterpret_cast<plat::HMODULE>(std::uintptr_t(i) << 16), nullptr);
  }
  EXPECT_EQ(module_count, 17);
  EXPECT_EQ(module_capacity, 32);
  EXPECT_EQ(module_table[0].handle, testos::table().GetModuleHandleA(nullptr));
  EXPECT_EQ(module_table[16].handle, reinterpret_cast<plat::HMODULE>(std::uintptr_t(17) << 16));
  EXPECT_EQ(testos::heap_blocks_in_use(), 1u);  // the old table was given back
}

// 400 one-letter values, one per line; pass p gives the letters of `row(p)`.
std::string row(int pass) {
  std::string letters;
  for (int i = 0; i < 20; ++i)
    letters += static_cast<char>('A' + (pass + i) % 26);
  return letters;
}

// The first `count` values of the sample input: pass p gives the letters of `row(p)`.
std::string sample_values(int count) {
  std::string input;
  for (int n = 0; n < count; ++n) {
    input += row(n / 20)[n % 20];
    input += "\r\n";
  }
  return input;
}

TEST(Pass, WithoutTheBookItEndsAtStatement15AndLeavesTheDecodedFile) {
  reset_runtime();
  testos::put_file(decoded, "kept\r\n");
  EXPECT_EQ(run_program(), 4);
  EXPECT_EQ(line_of_error, 15);
  EXPECT_EQ(testos::file_bytes(decoded), "kept\r\n");
  EXPECT_FALSE(testos::has_file(book));
}

TEST(Pass, FourHundredValuesMakeTwentyRecordsAndExitCode0) {
  reset_runtime();
  testos::put_file(book, "the book\r\n");
  testos::put_file(decoded, "old contents");
  testos::set_stdin(testos::stdin_kind::file, sample_values(400));
  EXPECT_EQ(run_program(), 0);
  std::string expected;
  for (int p = 0; p < 20; ++p)
    expected += row(p) + "\r\n";
  EXPECT_EQ(testos::file_bytes(decoded), expected);
  EXPECT_EQ(testos::file_bytes(book), "the book\r\n");
  EXPECT_EQ(line_of_error, 33);
  EXPECT_EQ(testos::open_handles(), 0);
  EXPECT_EQ(testos::stdout_bytes(), pause_text);
  // Every block comes from the heap start-up took, asked for once.
  EXPECT_EQ(testos::calls(testos::op::GetProcessHeap), 1);
  EXPECT_GT(testos::calls(testos::op::HeapAlloc), 0);
}

TEST(Pass, InputEndingEarlyKeepsTheCompletedPasses) {
  reset_runtime();
  testos::put_file(book, "");
  testos::set_stdin(testos::stdin_kind::file, sample_values(399));
  EXPECT_EQ(run_program(), 4);
  EXPECT_EQ(line_of_error, 23);
  std::string expected;
  for (int p = 0; p < 19; ++p)
    expected += row(p) + "\r\n";
  EXPECT_EQ(testos::file_bytes(decoded), expected);
  EXPECT_EQ(testos::open_handles(), 0);
}

// Another run in the same process starts as at load, whatever the run before left: no
// statement flag is still set, and blocks before start-up are taken from a heap asked for anew.
TEST(Pass, ARunAfterAnotherStartsAsAtLoad) {
  reset_runtime();
  testos::put_file(book, "");
  testos::set_stdin(testos::stdin_kind::file, sample_values(399));
  ASSERT_EQ(run_program(), 4);  // ends inside a READ, its flags set
  ASSERT_NE(process_heap, nullptr);
  reset_runtime();
  const fmtflag_set none{};
  EXPECT_EQ(std::memcmp(&fmtflag, &none, sizeof none), 0);
  void* block = heap_alloc(8);
  EXPECT_NE(block, nullptr);
  EXPECT_EQ(testos::calls(testos::op::GetProcessHeap), 1);
  heap_free(block);
}

}  // namespace
