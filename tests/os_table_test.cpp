// What every backend of the table does alike, the POSIX one on real files and the test one in
// memory: bad arguments and failed calls leave their own last error, the creation
// dispositions by their Windows numbers, deletion by an empty or missing name, and the call
// chain the traceback captures. Numbers are written as Windows gives them, since they cross
// the kernel32 backend unchanged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "platform/test_os.h"
#include "tests/support/e2e.h"

using namespace plat;

namespace {

constexpr DWORD rw = 0x80000000u | 0x40000000u;  // GENERIC_READ | GENERIC_WRITE
constexpr DWORD read_only_access = 0x80000000u;  // GENERIC_READ
constexpr DWORD open_existing = 3;

class OsTable : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { testos::reset(); }
  void TearDown() override { testos::reset(); }

  bool posix() const { return std::string(GetParam()) == "posix"; }
  const os_table& os() const { return posix() ? posix_os() : testos::table(); }
  // The name a file of the case is opened by.
  std::string name(const std::string& file) const { return posix() ? dir.file(file) : file; }
  // A file that grants no one writing stands for one with the read-only attribute.
  void put(const std::string& file, const std::string& bytes, bool read_only = false) {
    if (!posix()) {
      testos::put_file(file, bytes, read_only);
      return;
    }
    dir.write(file, bytes);
    if (read_only) {
      ASSERT_EQ(::chmod(dir.file(file).c_str(), 0444), 0);
    }
  }
  std::string bytes(const std::string& file) const {
    return posix() ? dir.read(file) : testos::file_bytes(file);
  }
  bool exists(const std::string& file) const {
    return posix() ? dir.exists(file) : testos::has_file(file);
  }
  HANDLE open_name(const char* name, DWORD access, DWORD disposition) {
    return os().CreateFileA(name, access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  HANDLE open(const std::string& file, DWORD access, DWORD disposition) {
    return open_name(name(file).c_str(), access, disposition);
  }
  // Leaves 2 (file not found) as the last error, which no case below expects.
  void stale_error() {
    EXPECT_EQ(open("never made", rw, open_existing), INVALID_HANDLE_VALUE);
    ASSERT_EQ(os().GetLastError(), 2u);
  }
  std::string read_all(HANDLE h) {
    char buffer[64];
    DWORD got = 0;
    EXPECT_TRUE(os().ReadFile(h, buffer, sizeof buffer, &got, nullptr));
    return std::string(buffer, got);
  }

  temp_folder dir;
};

INSTANTIATE_TEST_SUITE_P(Backends, OsTable, ::testing::Values("posix", "test"),
                         [](const auto& info) { return std::string(info.param); });

// An open no backend can act on is refused with its own error, and touches no file.
TEST_P(OsTable, BadCreateArgumentsLeaveTheirOwnError) {
  put("f", "abc");
  const std::string f = name("f");
  struct row {
    const char* what;
    const char* name;
    DWORD access, disposition, error;
  };
  const row rows[] = {
      {"no name", nullptr, rw, open_existing, 3},
      {"an empty name", "", rw, open_existing, 3},
      {"disposition 0", f.c_str(), rw, 0, 87},
      {"a disposition past TRUNCATE_EXISTING", f.c_str(), rw, 6, 87},
      {"emptying without writing", f.c_str(), read_only_access, 5, 87},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    stale_error();
    EXPECT_EQ(open_name(r.name, r.access, r.disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(os().GetLastError(), r.error);
  }
  EXPECT_EQ(bytes("f"), "abc");
}

// The five dispositions by their Windows numbers, on a file that exists and on one that does
// not: only CREATE_ALWAYS and TRUNCATE_EXISTING empty a file, OPEN_ALWAYS never does.
TEST_P(OsTable, DispositionsMakeOpenOrEmptyAsTheirNumbersSay) {
  struct row {
    DWORD disposition;
    DWORD error_if_present, error_if_missing;  // 0: the open succeeds
    const char* bytes_after;                   // of the file that existed
  };
  const row rows[] = {
      {1, 80, 0, "abc"},  // CREATE_NEW
      {2, 0, 0, ""},      // CREATE_ALWAYS
      {3, 0, 2, "abc"},   // OPEN_EXISTING
      {4, 0, 0, "abc"},   // OPEN_ALWAYS
      {5, 0, 2, ""},      // TRUNCATE_EXISTING
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.disposition);
    for (const bool present : {true, false}) {
      const std::string file =
          std::string(present ? "present" : "missing") + std::to_string(r.disposition);
      if (present) put(file, "abc");
      const DWORD error = present ? r.error_if_present : r.error_if_missing;
      const HANDLE h = open(file, rw, r.disposition);
      EXPECT_EQ(h == INVALID_HANDLE_VALUE, error != 0) << file;
      if (h != INVALID_HANDLE_VALUE) {
        EXPECT_EQ(os().GetFileSize(h, nullptr), present ? std::string(r.bytes_after).size() : 0u)
            << file;
        EXPECT_TRUE(os().CloseHandle(h));
      } else {
        EXPECT_EQ(os().GetLastError(), error) << file;
      }
      EXPECT_EQ(exists(file), present || error == 0) << file;
      if (present) {
        EXPECT_EQ(bytes(file), r.bytes_after) << file;
      }
    }
  }
}

// An open for reading only asks for nothing more: a read-only file opens for reading, with
// OPEN_EXISTING and with OPEN_ALWAYS, keeps its bytes, and is refused only to writing.
TEST_P(OsTable, AReadOnlyFileOpensForReadingOnly) {
  put("ro", "abc", true);
  for (const DWORD disposition : {DWORD{3}, DWORD{4}}) {
    SCOPED_TRACE(disposition);
    const HANDLE h = open("ro", read_only_access, disposition);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(read_all(h), "abc");
    EXPECT_TRUE(os().CloseHandle(h));
    stale_error();
    EXPECT_EQ(open("ro", rw, disposition), INVALID_HANDLE_VALUE);
    EXPECT_EQ(os().GetLastError(), 5u);
  }
  EXPECT_EQ(bytes("ro"), "abc");
}

// A positioning that fails leaves its own error, not one of an earlier call.
TEST_P(OsTable, AFailedSetFilePointerLeavesItsError) {
  put("f", "abc");
  const HANDLE h = open("f", rw, open_existing);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  stale_error();
  EXPECT_EQ(os().SetFilePointer(h, -1, nullptr, 0), 0xFFFFFFFFu);  // before the start
  EXPECT_NE(os().GetLastError(), 2u);
  EXPECT_NE(os().GetLastError(), 0u);
  stale_error();
  EXPECT_EQ(os().SetFilePointer(h, 0, nullptr, 3), 0xFFFFFFFFu);  // no such move method
  EXPECT_EQ(os().GetLastError(), 87u);
  EXPECT_TRUE(os().CloseHandle(h));
  stale_error();
  EXPECT_EQ(os().SetFilePointer(h, 0, nullptr, 0), 0xFFFFFFFFu);  // a closed handle
  EXPECT_EQ(os().GetLastError(), 6u);
}

// Deleting by an empty name is path-not-found, by no name an error and no crash; a missing
// file is file-not-found, and a file that is there goes.
TEST_P(OsTable, DeletingRefusesAnEmptyOrMissingNameAndTakesAPresentFile) {
  put("f", "abc");
  stale_error();
  EXPECT_FALSE(os().DeleteFileA(""));
  EXPECT_EQ(os().GetLastError(), 3u);
  stale_error();
  EXPECT_FALSE(os().DeleteFileA(nullptr));
  EXPECT_EQ(os().GetLastError(), 3u);
  EXPECT_FALSE(os().DeleteFileA(name("missing").c_str()));
  EXPECT_EQ(os().GetLastError(), 2u);
  EXPECT_TRUE(os().DeleteFileA(name("f").c_str()));
  EXPECT_FALSE(exists("f"));
}

// The chain as captured from a routine of its own, with where that routine returns to.
struct capture {
  void* frames[8];
  DWORD hash;
  std::uint16_t count;
  const void* return_address;
};

[[gnu::noinline]] capture capture_here(const os_table& os, DWORD skip) {
  capture c{};
  c.count = os.CaptureStackBackTrace(skip, 8, c.frames, &c.hash);
  c.return_address = __builtin_return_address(0);
  asm volatile("");  // keeps the call above from moving past the return address
  return c;
}

// A return address as a captured chain holds it: on 32-bit Arm one into Thumb code has bit 0
// set to say so, and the chain, as the unwinder gives it, holds the address with that bit clear.
const void* as_captured(const void* return_address) {
  auto at = reinterpret_cast<std::uintptr_t>(return_address);
#if defined(__arm__)
  at &= ~std::uintptr_t{1};
#endif
  return reinterpret_cast<const void*>(at);
}

// The first frame is the caller of CaptureStackBackTrace, unless frames are skipped: each one
// skipped drops exactly one. The hash is the sum of the addresses captured.
TEST_P(OsTable, StackCapturesSkipExactlyTheFramesAskedAndHashTheirSum) {
  const capture whole = capture_here(os(), 0);
  const capture skipped = capture_here(os(), 1);
  ASSERT_GE(whole.count, 3);
  ASSERT_GE(skipped.count, 2);
  const auto inside = reinterpret_cast<std::uintptr_t>(whole.frames[0]);
  const auto routine = reinterpret_cast<std::uintptr_t>(&capture_here);
  EXPECT_GT(inside, routine);
  EXPECT_LT(inside, routine + 512);
  EXPECT_EQ(whole.frames[1], as_captured(whole.return_address));
  EXPECT_EQ(skipped.frames[0], as_captured(skipped.return_address));
  for (const capture* c : {&whole, &skipped}) {
    std::uintptr_t sum = 0;
    for (int i = 0; i < c->count; ++i)
      sum += reinterpret_cast<std::uintptr_t>(c->frames[i]);
    EXPECT_EQ(c->hash, static_cast<DWORD>(sum));
  }
}

}  // namespace
