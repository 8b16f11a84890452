// Error reports in-process: the report's parts, its line breaking, escapes, the cut at 255
// characters, the traceback and the message output, compared byte for byte.
#include "diag/report.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "diag/error_file.h"
#include "diag/startup.h"
#include "diag/traceback.h"
#include "pass/statements.h"
#include "platform/test_os.h"
#include "tests/support/eer_file.h"
#include "tests/support/fixture.h"
#include "tests/support/runtime.h"
#include "units/console.h"
#include "units/fcb.h"
#include "units/unit_table.h"

namespace {

// Carries the line end before it and the one after it, so it follows the last report line directly
// and the pause text follows it directly.
const std::string trace_main = "\r\nIn routine _qz_main.\r\n";

// A started run-time with `file` as quelb.eer in the current folder.
void start_with(const eer_file& file) {
  // Tables call this once per row and then compare the whole of standard output, so every row has
  // to begin from a fresh start with nothing written yet.
  start_runtime();
  testos::put_file("quelb.eer", file.bytes);
}

// Gives an address as the report prints it: 8 hex digits when it fits in 32 bits, otherwise 16. So
// 0x401000 becomes 00401000 and 0x7F0012345678 becomes 00007F0012345678. The longest result takes
// 17 bytes with its NUL.
std::string address_text(const void* address) {
  const auto value = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address));
  char text[20];
  if ((value >> 32) != 0) {
    std::snprintf(text, sizeof text, "%08llX%08llX", value >> 32, value & 0xFFFFFFFFull);
  } else {
    std::snprintf(text, sizeof text, "%08llX", value);
  }
  return text;
}

TEST(Report, SubscriptReportHasStatementLineAndNoUnitDetails) {
  start_with(eer_file().fragments().text(15, "Subscript out of range"));
  // The statement number and source name come in as arguments of refbnda itself; no intrin_stat
  // call is needed before it.
  EXPECT_EQ(until_exit([] { refbnda(12, "bookdecode"); }), 4);
  EXPECT_EQ(testos::stdout_bytes(),
            "Subscript out of range.\r\nAt statement 12 of bookdecode" + trace_main + pause_text);
}

TEST(Report, StatusesMapToTheirTexts) {
  struct row {
    std::int32_t status;
    const char* text;
  };
  const row rows[] = {
      {-1, "end of file"},             // end of file is reported as 18525
      {-2, "end of record"},           // end of record as 22620
      {0x10000 + 16534, "not found"},  // only the low 16 bits count
      {16534, "not found"},            // unit bit set, but no failed unit held
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.status);
    // The low byte of a status picks the text: 18525 is 0x485D and gives text 93, 22620 is 0x585C
    // and gives 92, and 16534 is 0x4096 and gives 150. Adding 0x10000 leaves that byte as it was.
    start_with(eer_file()
                   .fragments()
                   .text(18525 & 255, "end of file")
                   .text(22620 & 255, "end of record")
                   .text(16534 & 255, "not found"));
    EXPECT_EQ(until_exit([&] { ioerr(r.status); }), 4);
    EXPECT_EQ(testos::stdout_bytes(), r.text + trace_main + pause_text);
  }
  start_with(eer_file().fragments());
  // Status 0 means no failure: ioerr has to return to its caller here, which is why no until_exit
  // surrounds it.
  ioerr(0);
  EXPECT_EQ(testos::stdout_bytes(), "");
}

TEST(Report, FailedUnitGivesFileUnitRecordAndColumn) {
  start_with(eer_file().fragments().text(111, "Bad value"));
  testos::set_stdin(testos::stdin_kind::file, "'a'b\r\n");
  std::int32_t status = 0;
  char letter = ' ';
  intrin_stat(23, "bookdecode");
  intzf(-32763, nullptr, 0, nullptr, 0, 0);
  inchr(&letter, 1, 1);
  // The results of the two calls before this are not looked at. Wherever in the statement the
  // failure is met, the status has to come out of the closing call, because that is the one given
  // to ioerr.
  status = indnf();
  // 22639 is 0x586F: the low byte 0x6F is text 111, 0x4000 asks for file and unit, and 0x0800 adds
  // record and column.
  EXPECT_EQ(status, 22639);
  EXPECT_EQ(until_exit([&] { ioerr(status); }), 4);
  EXPECT_EQ(testos::stdout_bytes(),
            "Bad value, FILE=STDIN, UNIT=* RECORD=1 COLUMN=4.\r\nAt statement 23 of bookdecode" +
                trace_main + pause_text);
}

TEST(Report, UnitDetailsNameTheUnitByItsKind) {
  struct row {
    const char* what;
    std::int32_t code;
    std::uint16_t unit;
    const char* name;  // stored without its NUL when it fills the room
    std::string expected;
  };
  const row rows[] = {
      {"dead record names its saved unit", 0x4000 | 20, dead_unit, "a.txt",
       "T, FILE=a.txt, UNIT=7"},
      {"default output", 0x4000 | 20, 32774, "OUT", "T, FILE=OUT, UNIT=*"},
      {"no unit number", 0x4000 | 20, 32768, "b", "T, FILE=b"},
      {"record and column", 0x4800 | 20, 5, "c", "T, FILE=c, UNIT=5 RECORD=12 COLUMN=9"},
      {"no unit bit", 0x0800 | 20, 5, "c", "T"},
      {"name filling its room", 0x4000 | 20, 5, "0123456789abcdefXYZ",
       "T, FILE=0123456789abcdef, UNIT=5"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    start_with(eer_file().fragments().text(20, "T"));
    constexpr std::size_t room = 16;
    alignas(fcb) unsigned char block[sizeof(fcb) + room + 8] = {};
    fcb* failed = new (block) fcb{};
    failed->alloc_size = sizeof(fcb) + room + 1;
    std::memcpy(failed->name(), r.name, std::min(std::strlen(r.name), room + 8));
    failed->unit = r.unit;
    failed->seq_recl = 7;
    failed->record_number = 12;
    err_position = 9;
    err_fcb = failed;
    EXPECT_EQ(until_exit([&] { ioerr(r.code); }), 4);
    EXPECT_EQ(testos::stdout_bytes(), r.expected + trace_main + pause_text);
  }
}

TEST(Report, ASectionListIsFollowedByTheFragmentOfItsKind) {
  struct row {
    std::vector<std::uint8_t> sections;
    std::uint8_t kind;
    const char* expected;
  };
  const row rows[] = {
      {{9, 4, 1}, 0, "Text (see 9.4.1 of the guide)"},
      {{9, 4, 1}, 1, "Text (see 9.4.1 of the reference)"},
      {{9, 4, 1}, 7, "Text (see 9.4.1"},
      {{200, 3, 2, 1}, 0, "Text (see 200.3.2.1 of the guide)"},
      {{}, 1, "Text"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.expected);
    start_with(eer_file().fragments().text(20, "Text", r.sections, r.kind));
    EXPECT_EQ(until_exit([] { ioerr(20); }), 4);
    EXPECT_EQ(testos::stdout_bytes(), r.expected + trace_main + pause_text);
  }
}

TEST(Report, PercentEscapesExpandToTheirFragments) {
  struct row {
    const char* text;
    const char* expected;
  };
  const row rows[] = {
      {"A%\x13"
       "B",
       "A<267>B"},
      {"A%\x14", "A of the guide)"},
      {"100%&", "100%"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.expected);
    start_with(eer_file().fragments().text(20, r.text));
    EXPECT_EQ(until_exit([] { ioerr(20); }), 4);
    EXPECT_EQ(testos::stdout_bytes(), r.expected + trace_main + pause_text);
  }
}

TEST(Report, UnknownEscapeEndsWithoutShowingTheReport) {
  start_with(eer_file().fragments().text(20, "first%zsecond"));
  EXPECT_EQ(until_exit([] { ioerr(20); }), 4);
  // Neither the words before the unknown escape nor the traceback reach standard output; the run
  // goes straight to the pause and still ends with code 4.
  EXPECT_EQ(testos::stdout_bytes(), pause_text);
  EXPECT_STREQ(message_buffer, "Error # ");
}

TEST(Report, LinesBreakAtTheLastBlankWithin79) {
  const std::string a40(40, 'a'), a50(50, 'a'), a78(78, 'a'), a79(79, 'a');
  struct row {
    const char* what;
    std::string text;
    std::string expected;
  };
  // A line is broken as soon as it holds 79 characters, even when nothing follows, so 79
  // characters gain a CR LF and 78 do not. The blank at a break moves to the next line and counts
  // there: with the blank at 1, the second line is that blank and 78 of the 90 b's, which leaves
  // 12. A blank that starts a line is not used for a break again, since that would leave an empty
  // line.
  const row rows[] = {
      {"78 without blank", a78, a78},
      {"79 without blank", a79, a79 + "\r\n"},
      {"146 without blank", std::string(146, 'x'),
       std::string(79, 'x') + "\r\n" + std::string(67, 'x')},
      {"blank at 50", a50 + " " + std::string(40, 'b'), a50 + "\r\n " + std::string(40, 'b')},
      {"blank at 79", a79 + " bbbbb", a79 + "\r\n bbbbb"},
      {"blank at 1 only", "a " + std::string(90, 'b'),
       "a\r\n " + std::string(78, 'b') + "\r\n" + std::string(12, 'b')},
      {"79 ending in a blank", a78 + " ", a78 + "\r\n "},
      {"continuation with its blank only", a40 + " " + std::string(100, 'b'),
       a40 + "\r\n " + std::string(78, 'b') + "\r\n" + std::string(22, 'b')},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    start_with(eer_file().fragments().text(20, r.text));
    EXPECT_EQ(until_exit([] { ioerr(20); }), 4);
    EXPECT_EQ(testos::stdout_bytes(), r.expected + trace_main + pause_text);
  }
}

TEST(Report, ReportIsCutAt255Characters) {
  const std::string name(70, 'n');
  start_with(eer_file().fragments().text(20, std::string(146, 'x')));
  intrin_stat(5, name.c_str());
  // Clears what the start-up counted, so the number of writes checked below belongs to ioerr
  // alone.
  testos::clear_counts();
  EXPECT_EQ(until_exit([] { ioerr(20); }), 4);
  // The CR LF of the statement line counts as two characters of the line being broken.
  const std::string whole = std::string(79, 'x') + "\r\n" + std::string(67, 'x') +
                            ".\r\nAt statement 5 of\r\n " + name + trace_main;
  // The whole report would be 265 characters, so the cut takes the last 10 and leaves the routine
  // line ending in its first underscore. If the texts above are shortened to 255 or fewer, nothing
  // is cut and the test proves nothing.
  ASSERT_GT(whole.size(), 255u);
  EXPECT_EQ(testos::stdout_bytes(), whole.substr(0, 255) + pause_text);
  EXPECT_EQ(testos::calls(testos::op::WriteFile), 4);  // the report, then the pause's three
}

TEST(Report, WithoutUsableSymbolsTheTracebackPointsToTheMapFile) {
  struct row {
    testos::symbol_mode mode;
    std::int32_t line;
    bool try_locating;
    std::string expected;
  };
  const row rows[] = {
      {testos::symbol_mode::unreadable, 0, true, "\r\n"},
      {testos::symbol_mode::none, 0, true, "\r\n"},
      {testos::symbol_mode::unreadable, 3, false, ""},
      {testos::symbol_mode::none, 3, false, "\r\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    start_with(eer_file().fragments().text(20, "T"));
    testos::set_symbol_mode(r.mode);
    testos::set_module_file_name("C:\\run\\bookdecode.exe");
    line_of_error = r.line;
    file_of_error = "b.f";
    EXPECT_EQ(until_exit([] { ioerr(20); }), 4);
    std::string expected = r.line ? "T.\r\nAt statement 3 of b.f" : "T";
    expected += r.expected;
    if (r.try_locating)
      expected +=
          "Try locating a routine in the .MAP file for C:\\run\\bookdecode.exe which\r\n"
          " contains address " +
          address_text(error_frame.return_address);
    EXPECT_EQ(testos::stdout_bytes(), expected + ".\r\n" + pause_text);
  }
}

// A module file name as long as the buffer for it, or longer, is cut inside that buffer; the
// report shows it up to its own limit of 255 characters.
TEST(Report, TryLocatingWithAModuleNameThatFillsItsBuffer) {
  for (const std::size_t length :
       {std::size_t{module_file_name_size - 1}, std::size_t{module_file_name_size},
        std::size_t{module_file_name_size + 100}}) {
    SCOPED_TRACE(length);
    start_with(eer_file().fragments().text(20, "T"));
    testos::set_symbol_mode(testos::symbol_mode::none);
    testos::set_module_file_name(std::string(length, 'p'));
    line_of_error = 0;
    EXPECT_EQ(until_exit([] { ioerr(20); }), 4);
    const std::string out = testos::stdout_bytes();
    // Even the shortest of these names is longer than the room left in the report, so all three
    // lengths give exactly 255 characters before the pause.
    ASSERT_EQ(out.size(), 255 + pause_text.size());
    const std::string shown = unbroken(out.substr(0, 255));
    // The doubled T is right: the first is the error text, and unbroken has taken out the line end
    // between it and the hint.
    const std::string head = "TTry locating a routine in the .MAP file for ";
    EXPECT_EQ(shown.substr(0, head.size()), head);
    // Past the fixed words there may be nothing but the letters of the name, so a stray byte from
    // beyond the buffer would be found here.
    EXPECT_EQ(shown.find_first_not_of('p', head.size()), std::string::npos);
  }
}

// A small call chain: the test body calls outer_routine, which calls inner_routine, which
// fails. Each notes its return address so that symbols can be placed at the real addresses.
const void* volatile return_into_body = nullptr;
const void* volatile return_into_outer = nullptr;
volatile int after_call = 0;

// It must not be inlined: the builtin would then give the return address of an outer routine, and
// the chain would be one frame short.
__attribute__((noinline)) void inner_routine() {
  return_into_outer = __builtin_return_address(0);
  ioerr(20);
  after_call = after_call + 1;  // keeps the call from becoming a jump
}

__attribute__((noinline)) void outer_routine() {
  return_into_body = __builtin_return_address(0);
  inner_routine();
  after_call = after_call + 1;
}

TEST(Report, TracebackWalksOutwardFromTheErrorFrame) {
  // A first run learns the addresses; the chain is the same in the second.
  start_with(eer_file().fragments().text(20, "T"));
  ASSERT_EQ(until_exit(outer_routine), 4);
  const auto in_inner = reinterpret_cast<std::uintptr_t>(error_frame.return_address);
  const auto in_outer = reinterpret_cast<std::uintptr_t>(return_into_outer);
  const auto in_body = reinterpret_cast<std::uintptr_t>(return_into_body);

  enum class setup {
    plain,
    nearest,
    inner_at_module_start,
    stack_bottom_below,
    chain_without_the_address,
    same_routine_only_past_the_chain,
    no_stack_bottom,
    chain_of_other_routines,
    called_from_the_entry_routine,
    chain_deeper_than_the_capture,
    chain_with_a_frame_below_the_code,
    walk_reaching_below_the_code,
    walk_starting_below_the_code
  };
  struct row {
    const char* what;
    setup how;
    std::string expected;
  };
  const row rows[] = {
      {"run-time name hidden, then two shown", setup::plain,
       "\r\n\r\nIn routine outer_routine\r\nCalled from _qz_main"},
      {"nearest name", setup::nearest,
       "\r\n\r\nIn routine near outer_routine\r\nCalled from _qz_main"},
      {"start of a module passed over", setup::inner_at_module_start,
       "\r\nIn routine outer_routine\r\nCalled from _qz_main"},
      {"no walk past the stack bottom", setup::stack_bottom_below, "\r\n"},
      // The chain holds another address of the failing routine: the walk goes on from there.
      {"same routine at another address", setup::chain_without_the_address,
       "\r\n\r\nIn routine outer_routine\r\nCalled from _qz_main"},
      // Only what lies past the captured frames would match: nothing is read there.
      {"nothing read past the chain", setup::same_routine_only_past_the_chain, "\r\n"},
      {"no stack bottom recorded: the walk still goes outward", setup::no_stack_bottom,
       "\r\n\r\nIn routine outer_routine\r\nCalled from _qz_main"},
      // The failing routine is missing from the chain: no frame of it is taken for a caller.
      {"a chain of other routines only", setup::chain_of_other_routines, "\r\n"},
      // A routine called from the entry routine, outside the decoding pass: the walk ends
      // there, without naming the entry routine or what called it.
      {"the entry routine ends the walk", setup::called_from_the_entry_routine,
       "\r\n\r\nIn routine outer_routine"},
      // 64 return addresses are captured: the caller in the 64th is named, the 65th is not.
      {"64 frames captured of a deeper chain", setup::chain_deeper_than_the_capture,
       "\r\n\r\nIn routine outer_routine"},
      // A frame below the program's code is no routine of it: the search passes over it.
      {"a frame below the code passed over", setup::chain_with_a_frame_below_the_code,
       "\r\n\r\nIn routine outer_routine\r\nCalled from _qz_main"},
      // The walk ends at an address outside the program's code.
      {"the walk ends below the code", setup::walk_reaching_below_the_code, "\r\n"},
      // An error raised outside the program's code has no routine to name.
      {"the walk starts below the code", setup::walk_starting_below_the_code, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    start_with(eer_file().fragments().text(20, "T"));
    stack_bottom = reinterpret_cast<const void*>(
        reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)) + 256);
    testos::set_symbol_mode(testos::symbol_mode::table);
    // Each name covers its noted return address and the byte below: the chain may hold the
    // address without the mark of the instruction set (ARM's Thumb bit), one below. The
    // nearest name ends below both.
    const bool nearest = r.how == setup::nearest;
    const auto entry = reinterpret_cast<std::uintptr_t>(&qz_start);
    testos::set_symbols({{"_qz_inner", in_inner - 1, 2},
                         {"outer_routine", in_outer - (nearest ? 2 : 1), nearest ? 1u : 2u},
                         {"_qz_main", in_body - 1, 2},
                         {"entry_routine", entry, 64}});
    if (r.how == setup::inner_at_module_start)
      newmodule(module_table[0].handle, reinterpret_cast<const void*>(in_inner - 4));
    if (r.how == setup::stack_bottom_below) stack_bottom = reinterpret_cast<const void*>(16);
    auto* inner_start = reinterpret_cast<void*>(in_inner - 1);
    if (r.how == setup::chain_without_the_address)
      testos::set_stack_frames(
          {inner_start, reinterpret_cast<void*>(in_outer), reinterpret_cast<void*>(in_body)});
    if (r.how == setup::same_routine_only_past_the_chain)
      testos::set_stack_frames({reinterpret_cast<void*>(in_outer)}, inner_start);
    if (r.how == setup::no_stack_bottom) stack_bottom = nullptr;
    if (r.how == setup::chain_of_other_routines)
      testos::set_stack_frames(
          {reinterpret_cast<void*>(in_body), reinterpret_cast<void*>(in_outer)});
    if (r.how == setup::called_from_the_entry_routine)
      testos::set_stack_frames(
          {reinterpret_cast<void*>(in_inner), reinterpret_cast<void*>(in_outer),
           reinterpret_cast<void*>(entry + 16), reinterpret_cast<void*>(in_body)});
    if (r.how == setup::chain_deeper_than_the_capture) {
      // Frames at the start of the module's code are passed over without a line.
      constexpr std::size_t captured = 64;
      std::vector<void*> chain(captured + 1, const_cast<void*>(module_table[0].code_start));
      chain.front() = reinterpret_cast<void*>(in_inner);
      chain[captured - 1] = reinterpret_cast<void*>(in_outer);
      chain.back() = reinterpret_cast<void*>(in_body);
      testos::set_stack_frames(chain);
    }
    auto* below_code = const_cast<void*>(
        static_cast<const void*>(static_cast<const char*>(module_table[0].code_start) - 16));
    if (r.how == setup::chain_with_a_frame_below_the_code)
      testos::set_stack_frames({below_code, inner_start, reinterpret_cast<void*>(in_outer),
                                reinterpret_cast<void*>(in_body)});
    if (r.how == setup::walk_reaching_below_the_code)
      testos::set_stack_frames({reinterpret_cast<void*>(in_inner), below_code,
                                reinterpret_cast<void*>(in_outer),
                                reinterpret_cast<void*>(in_body)});
    if (r.how == setup::walk_starting_below_the_code)
      module_table[0].code_start = reinterpret_cast<const void*>(in_inner + 1);
    EXPECT_EQ(until_exit(outer_routine), 4);
    EXPECT_EQ(testos::stdout_bytes(), "T" + r.expected + ".\r\n" + pause_text);
    // The failing routine, then the one frame of the chain.
    if (r.how == setup::same_routine_only_past_the_chain) {
      EXPECT_EQ(testos::calls(testos::op::ModulePublicName), 2);
    }
  }
}

// A negative count adds nothing, to the message buffer or to the report line.
TEST(Report, ANegativeCountWritesNothing) {
  start_runtime();
  emit_message_string_c("kept");
  emit_message_string_f("lost", -3);
  append_stored_text("lost", -1);
  flush_line();
  EXPECT_EQ(message_length, 4);
  EXPECT_STREQ(message_buffer, "kept");
}

TEST(Report, NumbersAreWrittenInDecimalAndInEightHexDigits) {
  const std::pair<std::uint32_t, const char*> decimals[] = {
      {0, "0"}, {7, "7"}, {151, "151"}, {4294967295u, "4294967295"}};
  for (const auto& [n, text] : decimals)
    EXPECT_STREQ(decimal_text(n), text);
  const std::pair<std::uint32_t, const char*> hexes[] = {
      {0, "00000000"}, {0x4096, "00004096"}, {0xDEADBEEFu, "DEADBEEF"}};
  for (const auto& [n, text] : hexes)
    EXPECT_STREQ(hex_text(n), text);
}

TEST(Report, TheMessageIsShownInOneWriteOfAtMost255Characters) {
  start_runtime();
  const std::string first(200, 'y');
  const std::string second = std::string(55, 'z') + "LOST!";
  emit_message_string_c(first.c_str());
  emit_message_string_f(second.c_str(), static_cast<int>(second.size()));
  emit_message_string_c("more");
  EXPECT_EQ(message_length, 255);
  testos::clear_counts();
  finish_message();
  EXPECT_EQ(testos::calls(testos::op::WriteFile), 1);
  EXPECT_EQ(message_length, 0);
  EXPECT_EQ(testos::stdout_bytes(), first + std::string(55, 'z'));

  const std::string wide = std::string(79, 'w') + "cut";
  display(wide.c_str(), static_cast<std::int32_t>(wide.size()));
  display("abcdef", 3);
  show_message(nullptr, "shown", "ERROR", 0);
  EXPECT_EQ(testos::stdout_bytes(),
            first + std::string(55, 'z') + std::string(79, 'w') + "abc" + "shown");
}

// An error text that fills all 147 text bytes of its record, with no zero byte to end it and
// none among the record's kind and section bytes either, is shown as those 147 characters:
// nothing after the record is read.
TEST(Report, AnErrorTextWithoutItsZeroByteEndsWithItsRecord) {
  reset_runtime();
  eer_file file;
  // Text 150 is the one that status 16534 selects. Kind 2 is neither guide nor reference, so the
  // parenthesis stays open in the expected text, and it leaves no zero byte in the record that
  // could end the text by chance.
  file.fragments().text(150, std::string(147, 'x'), {9, 4, 1, 2}, 2);
  testos::put_file("quelb.eer", file.bytes);  // no book: statement 15 fails with 16534

  EXPECT_EQ(run_program(), 4);

  const std::string expected = std::string(147, 'x') + " (see 9.4.1.2" +
                               ", FILE=Book of the Law.txt, UNIT=1.At statement 15 of "
                               "bookdecode";
  EXPECT_EQ(unbroken(testos::stdout_bytes()).substr(0, expected.size()), expected)
      << testos::stdout_bytes();
}

}  // namespace
