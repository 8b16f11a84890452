// The in-memory backend's own rules: sharing, scripted input, faults and heap accounting.
#include "platform/test_os.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

using namespace plat;

namespace {

// The tests call the backend through its table of functions and script or inspect it through the
// testos functions. The reset on both sides of a test keeps files, handles, counts and armed
// faults from reaching the next one, and frees heap blocks that a test leaves allocated.
class TestOs : public ::testing::Test {
 protected:
  void SetUp() override { testos::reset(); }
  void TearDown() override { testos::reset(); }

  // Bound once and still used after the resets that some tests make between their rows.
  const os_table& t = testos::table();

  // Hands back INVALID_HANDLE_VALUE unchecked, so that a test can expect an open to fail. The
  // default disposition does not create a missing file.
  HANDLE open(const char* name, DWORD access, DWORD share, DWORD disposition = OPEN_EXISTING) {
    return t.CreateFileA(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  // Trims the buffer to the count that ReadFile reports, so a short read shows as a shorter string
  // and the end of the file as an empty one. A read that fails is recorded as a test failure here.
  std::string read(HANDLE h, DWORD count) {
    std::string bytes(count, '\0');
    DWORD got = 0;
    EXPECT_TRUE(t.ReadFile(h, bytes.data(), count, &got, nullptr));
    bytes.resize(got);
    return bytes;
  }
  // Fetches the standard input handle at the time of the read, so it follows the latest set_stdin.
  std::string read_console(DWORD count) {
    std::string bytes(count, '\0');
    DWORD got = 0;
    EXPECT_TRUE(
        t.ReadConsoleA(t.GetStdHandle(STD_INPUT_HANDLE), bytes.data(), count, &got, nullptr));
    bytes.resize(got);
    return bytes;
  }
  // Returns the result without expecting success, since several tests want the write to fail; the
  // caller checks the count itself.
  bool write(HANDLE h, const std::string& bytes, DWORD* written) {
    return t.WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), written, nullptr);
  }
};

constexpr DWORD rw = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD share_rw = FILE_SHARE_READ | FILE_SHARE_WRITE;

// The second open succeeds only if the share mode of each open admits the access of the other. In
// the fifth row the second open shares everything, but it asks to write while the first shares
// reading only, so it is refused.
TEST_F(TestOs, SecondOpenOfAFileFollowsBothShareModes) {
  struct row {
    DWORD first_access, first_share, second_access, second_share;
    bool allowed;
  };
  const row rows[] = {
      {rw, 0, GENERIC_READ, share_rw, false},  // unshared first open blocks everyone
      {GENERIC_READ, share_rw, rw, 0, false},  // an unshared open conflicts with any open
      {rw, share_rw, rw, share_rw, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, true},
      {GENERIC_READ, FILE_SHARE_READ, GENERIC_WRITE, share_rw, false},  // first denies writing
      {GENERIC_WRITE, share_rw, GENERIC_READ, FILE_SHARE_READ, false},  // second denies writer
  };
  for (const row& r : rows) {
    // Drops the handles of the row before, which are not closed here and would conflict with this
    // row's opens and add to open_handles.
    testos::reset();
    testos::put_file("f", "x");
    HANDLE first = open("f", r.first_access, r.first_share);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    HANDLE second = open("f", r.second_access, r.second_share);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, r.allowed)
        << r.first_access << "/" << r.first_share << " then " << r.second_access << "/"
        << r.second_share;
    if (!r.allowed) {
      EXPECT_EQ(t.GetLastError(), ERROR_SHARING_VIOLATION);
    }
    // A refused open must leave no handle behind: only the first one counts then.
    EXPECT_EQ(testos::open_handles(), r.allowed ? 2 : 1);
  }
}

TEST_F(TestOs, OpenAndDeleteFailuresCarryWindowsErrors) {
  testos::put_file("ro", "x", true);
  testos::put_file("plain", "abc");
  testos::put_folder("dir");
  struct row {
    const char* name;
    DWORD access, disposition, error;
  };
  const row rows[] = {
      {"missing", rw, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"missing", rw, TRUNCATE_EXISTING, ERROR_FILE_NOT_FOUND},
      {"plain", rw, CREATE_NEW, ERROR_FILE_EXISTS},
      {"ro", rw, OPEN_EXISTING, ERROR_ACCESS_DENIED},
      {"dir", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
  };
  for (const row& r : rows) {
    EXPECT_EQ(open(r.name, r.access, 0, r.disposition), INVALID_HANDLE_VALUE) << r.name;
    EXPECT_EQ(t.GetLastError(), r.error) << r.name;
  }
  // Neither of the failed opens of this name, TRUNCATE_EXISTING included, may have created the
  // file.
  EXPECT_FALSE(testos::has_file("missing"));
  // The read-only mark refuses write access, not reading. This handle stays open to the end of the
  // test, so the later delete of "ro" shows that the mark is reported ahead of the sharing
  // conflict.
  EXPECT_NE(open("ro", GENERIC_READ, share_rw), INVALID_HANDLE_VALUE);

  // While this handle is open the delete fails; the same delete succeeds once the handle is
  // closed.
  HANDLE held = open("plain", rw, 0);
  EXPECT_FALSE(t.DeleteFileA("plain"));
  EXPECT_EQ(t.GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(t.DeleteFileA("missing"));
  EXPECT_EQ(t.GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(t.DeleteFileA("ro"));
  EXPECT_EQ(t.GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(t.CloseHandle(held));
  EXPECT_TRUE(t.DeleteFileA("plain"));
  EXPECT_FALSE(testos::has_file("plain"));
}

TEST_F(TestOs, HandlesKeepTheirOwnPositionAndWritesPastTheEndFillWithZeros) {
  testos::put_file("f", "abcdef");
  HANDLE a = open("f", rw, share_rw);
  HANDLE b = open("f", rw, share_rw);
  // After these reads a stands at 4 and b at 2. The next read of a asks for 10 bytes, gets the 2
  // that are left and ends at 6.
  EXPECT_EQ(read(a, 4), "abcd");
  EXPECT_EQ(read(b, 2), "ab");
  EXPECT_EQ(read(a, 10), "ef");
  EXPECT_EQ(read(a, 10), "");  // end of file: success with no bytes

  // Position 8 lies past the 6 bytes of the file. The write then puts X and Y at 8 and 9 and zeros
  // at 6 and 7, which makes 10 bytes.
  EXPECT_EQ(t.SetFilePointer(b, 8, nullptr, FILE_BEGIN), 8u);
  DWORD written = 0;
  EXPECT_TRUE(write(b, "XY", &written));
  EXPECT_EQ(written, 2u);
  // The length is given because the text holds zero bytes, at the first of which a plain literal
  // would end.
  EXPECT_EQ(testos::file_bytes("f"), std::string("abcdef\0\0XY", 10));
  // Starts at a value other than 0, so that the check below proves the call stored the high half.
  DWORD high = 7;
  EXPECT_EQ(t.GetFileSize(a, &high), 10u);
  EXPECT_EQ(high, 0u);

  // From the end, 10 - 7 gives 3, and SetEndOfFile cuts the file at that position of b.
  EXPECT_EQ(t.SetFilePointer(b, -7, nullptr, FILE_END), 3u);
  EXPECT_TRUE(t.SetEndOfFile(b));
  EXPECT_EQ(testos::file_bytes("f"), "abc");
  // 3 - 4 would fall before the start of the file. The refused move leaves b at 3, as the next
  // move shows by giving 2.
  EXPECT_EQ(t.SetFilePointer(b, -4, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  // A move from the current position starts at that handle's own position.
  EXPECT_EQ(t.SetFilePointer(b, -1, nullptr, FILE_CURRENT), 2u);
  // Handle a still stands at 6, where its reads ended, although the file was cut to 3 bytes since:
  // 6 - 5 gives 1.
  EXPECT_EQ(t.SetFilePointer(a, -5, nullptr, FILE_CURRENT), 1u);

  // One byte is stored like any other write.
  EXPECT_TRUE(write(b, "Z", &written));
  EXPECT_EQ(written, 1u);
  // The byte went to position 2, where b stood, and replaced the "c" without changing the size.
  EXPECT_EQ(testos::file_bytes("f"), "abZ");

  // A handle that stands for no file has no size.
  high = 7;
  EXPECT_EQ(t.GetFileSize(reinterpret_cast<HANDLE>(std::uintptr_t{0x2000}), &high),
            INVALID_FILE_SIZE);
  EXPECT_EQ(t.GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(t.GetFileSize(t.GetStdHandle(STD_OUTPUT_HANDLE), nullptr), INVALID_FILE_SIZE);
}

// A file put under the name of an open one, as another process would: the open's writes fail
// as the system's do, and reach neither file.
TEST_F(TestOs, AWriteFailsOnceAnotherFileTookTheNameOfItsFile) {
  HANDLE h = open("f", rw, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(write(h, "ab", &written));
  // put_file does not go through the share modes: h was opened unshared, yet its name now leads to
  // another file.
  testos::put_file("f", "");
  EXPECT_FALSE(write(h, "cd", &written));
  EXPECT_EQ(t.GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(testos::file_bytes("f"), "");
}

// As the real program's symbols, every address of the default mode lies in one routine, which
// begins where the module's code begins.
TEST_F(TestOs, MainOnlySymbolsPlaceEveryAddressInOneRoutine) {
  HMODULE self = t.GetModuleHandleA(nullptr);
  const void* code = t.ModuleCodeStart(self);
  // Offset 0 is the start of the routine and the others lie inside it. The start reported must be
  // that of the routine, not the address asked about.
  for (std::uintptr_t offset : {std::uintptr_t{0}, std::uintptr_t{0x40}, std::uintptr_t{0x1234}}) {
    const void* address = static_cast<const char*>(code) + offset;
    char name[32] = {};
    const void* start = nullptr;
    EXPECT_EQ(t.ModulePublicName(self, address, name, sizeof name, &start), public_name_exact);
    EXPECT_STREQ(name, "_qz_main");
    EXPECT_EQ(start, code) << offset;
  }
}

TEST_F(TestOs, StandardInputArrivesInTheScriptedChunks) {
  // The 8 bytes arrive as 3, then 2, and the 3 left after the scripted sizes come as one more
  // chunk. A read does not run on into the next chunk, even when it asks for 100 bytes.
  testos::set_stdin(testos::stdin_kind::pipe, "abcdefgh", {3, 2});
  HANDLE in = t.GetStdHandle(STD_INPUT_HANDLE);
  EXPECT_EQ(t.GetFileType(in), FILE_TYPE_PIPE);
  EXPECT_EQ(read(in, 100), "abc");
  EXPECT_EQ(read(in, 100), "de");
  EXPECT_EQ(read(in, 1), "f");  // the request is smaller than the chunk
  EXPECT_EQ(read(in, 100), "gh");
  EXPECT_EQ(read(in, 100), "");
  EXPECT_EQ(testos::stdin_consumed(), 8u);
  // Set to 9 so that the 0 expected below must come from the refused call.
  DWORD got = 9;
  char byte;
  EXPECT_FALSE(t.ReadConsoleA(in, &byte, 1, &got, nullptr));
  EXPECT_EQ(t.GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(got, 0u);
}

TEST_F(TestOs, ConsoleDeliversOneLinePerReadAndCharDeviceRefusesBoth) {
  testos::set_stdin(testos::stdin_kind::console, "ignored");
  // Console reads take these lines, not the bytes given to set_stdin. The empty line is a
  // successful read of no bytes in the middle of the script, and the line after it is still
  // delivered.
  testos::set_console_lines({"ab\r\n", "", "c\r\n"});
  EXPECT_EQ(t.GetFileType(t.GetStdHandle(STD_INPUT_HANDLE)), FILE_TYPE_CHAR);
  EXPECT_EQ(read_console(80), "ab\r\n");
  EXPECT_EQ(read_console(80), "");
  EXPECT_EQ(read_console(2), "c\r");  // a long line is delivered over several reads
  EXPECT_EQ(read_console(80), "\n");
  EXPECT_EQ(read_console(80), "");  // after the script: zero-byte reads

  testos::set_stdin(testos::stdin_kind::char_device, "x");
  HANDLE in = t.GetStdHandle(STD_INPUT_HANDLE);
  EXPECT_EQ(t.GetFileType(in), FILE_TYPE_CHAR);
  char buffer[4];
  DWORD got = 0;
  // The file type is the same as a console's, so only the failing reads tell this device from one.
  EXPECT_FALSE(t.ReadConsoleA(in, buffer, 4, &got, nullptr));
  EXPECT_FALSE(t.ReadFile(in, buffer, 4, &got, nullptr));

  testos::set_stdin(testos::stdin_kind::closed, "");
  EXPECT_EQ(t.GetStdHandle(STD_INPUT_HANDLE), nullptr);
  testos::set_std_handle_null(STD_ERROR_HANDLE);
  EXPECT_EQ(t.GetStdHandle(STD_ERROR_HANDLE), nullptr);
  EXPECT_NE(t.GetStdHandle(STD_OUTPUT_HANDLE), nullptr);
}

TEST_F(TestOs, FaultFiresOnTheNthCallOnceOrFromThenOn) {
  HANDLE out = t.GetStdHandle(STD_OUTPUT_HANDLE);
  // The fault gives the call it watches, which one fails, the error, the bytes a short write still
  // passes (-1 for a plain failure) and whether it goes on failing. With 3 and 1 the third write
  // succeeds with 1 byte of 2, seen as "oos".
  struct row {
    testos::fault f;
    const char* outcome;  // per write: o ok, x failed, s short
  };
  const row rows[] = {
      {{testos::op::WriteFile, 2, ERROR_DISK_FULL, -1, false}, "oxoo"},
      {{testos::op::WriteFile, 2, ERROR_DISK_FULL, -1, true}, "oxxx"},
      {{testos::op::WriteFile, 3, ERROR_DISK_FULL, 1, false}, "oosoo"},
      {{testos::op::any, 3, ERROR_DISK_FULL, -1, false}, "oxoo"},  // GetLastError counts too
  };
  for (const row& r : rows) {
    testos::reset();
    testos::arm(r.f);
    std::string seen;
    for (std::size_t i = 0; i < std::strlen(r.outcome); ++i) {
      DWORD written = 99;
      bool ok = write(out, "ab", &written);
      seen += !ok ? 'x' : written == 1 ? 's' : 'o';
      if (!ok) {
        EXPECT_EQ(t.GetLastError(), ERROR_DISK_FULL);
        EXPECT_EQ(written, 0u);
      }
      // Makes a second counted call per round for op::any: the first write is call 1, this is call
      // 2, and the second write is call 3, which fails.
      if (r.f.which == testos::op::any) t.GetLastError();
    }
    EXPECT_EQ(seen, r.outcome) << testos::op_name(r.f.which) << " nth " << r.f.nth;
    EXPECT_TRUE(testos::fault_fired());
    // The writes that failed or fell short are counted as well.
    EXPECT_EQ(testos::calls(testos::op::WriteFile), static_cast<int>(seen.size()));
  }
  testos::reset();
  HANDLE heap = t.GetProcessHeap();
  // Leaves only the two allocations below for total_calls to count.
  testos::clear_counts();
  testos::arm({testos::op::HeapAlloc, 2});
  EXPECT_NE(t.HeapAlloc(heap, 0, 8), nullptr);
  EXPECT_FALSE(testos::fault_fired());
  EXPECT_EQ(t.HeapAlloc(heap, 0, 8), nullptr);
  EXPECT_TRUE(testos::fault_fired());
  EXPECT_EQ(testos::total_calls(), 2);
}

// A failed call reports its failure to its caller, whatever the call does on success.
TEST_F(TestOs, AFaultedCallReportsItsFailure) {
  // The fields left out make the fault fire once, so the same call succeeds when it is repeated
  // below. In between, no routine may be installed.
  testos::arm({testos::op::SetConsoleCtrlHandler, 1, ERROR_GEN_FAILURE});
  const PHANDLER_ROUTINE routine = [](DWORD) -> BOOL { return 1; };
  EXPECT_FALSE(t.SetConsoleCtrlHandler(routine, 1));
  EXPECT_EQ(t.GetLastError(), ERROR_GEN_FAILURE);
  EXPECT_EQ(testos::ctrl_routine(), nullptr);
  EXPECT_TRUE(t.SetConsoleCtrlHandler(routine, 1));
  EXPECT_EQ(testos::ctrl_routine(), routine);
  EXPECT_FALSE(t.SetConsoleCtrlHandler(nullptr, 1));
  EXPECT_EQ(t.GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(TestOs, HeapBlocksAreCountedAndResetFreesThem) {
  HANDLE heap = t.GetProcessHeap();
  auto* zeroed = static_cast<unsigned char*>(t.HeapAlloc(heap, HEAP_ZERO_MEMORY, 100));
  void* other = t.HeapAlloc(heap, 0, 28);
  ASSERT_NE(zeroed, nullptr);
  ASSERT_NE(other, nullptr);
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(zeroed[i], 0) << i;
  EXPECT_EQ(testos::heap_blocks_in_use(), 2u);
  EXPECT_EQ(testos::heap_bytes_in_use(), 128u);

  EXPECT_TRUE(t.HeapFree(heap, 0, other));
  EXPECT_FALSE(t.HeapFree(heap, 0, other));  // no longer a live block
  int local = 0;
  EXPECT_FALSE(t.HeapFree(heap, 0, &local));
  // The two refused frees changed nothing: of 2 blocks and 128 bytes, only the one of 28 bytes is
  // gone.
  EXPECT_EQ(testos::heap_blocks_in_use(), 1u);
  EXPECT_EQ(testos::heap_bytes_in_use(), 100u);

  // The block still live is freed here; LeakSanitizer would report it otherwise.
  testos::reset();
  EXPECT_EQ(testos::heap_blocks_in_use(), 0u);
  EXPECT_EQ(testos::heap_bytes_in_use(), 0u);
}

TEST_F(TestOs, ExitThrowsAndStandardOutputIsCaptured) {
  DWORD written = 0;
  EXPECT_TRUE(write(t.GetStdHandle(STD_OUTPUT_HANDLE), "out", &written));
  EXPECT_TRUE(write(t.GetStdHandle(STD_ERROR_HANDLE), "err", &written));
  EXPECT_EQ(testos::stdout_bytes(), "out");
  EXPECT_EQ(testos::stderr_bytes(), "err");
  try {
    // Ends the run by throwing process_exit with the code, so the test process lives on; the line
    // after it is reached only if the call returns.
    t.ExitProcess(4);
    ADD_FAILURE() << "ExitProcess returned";
  } catch (const testos::process_exit& end) {
    EXPECT_EQ(end.code, 4u);
  }
}

}  // namespace
