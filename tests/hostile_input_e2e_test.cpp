// The built program on input shaped to break it: a value of 2^31 bytes from a sparse file,
// and a file whose lines end in a CR alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "tests/support/e2e.h"
#include "tests/support/e2e_cases.h"

namespace {

void prepare(const temp_folder& folder) {
  folder.write(book_name, book_bytes());
  install_error_file(folder);
}

bool ends_with_pause(const std::string& out) {
  return out.size() >= pause_text.size() &&
         out.compare(out.size() - pause_text.size(), pause_text.size(), pause_text) == 0;
}

// 20 values, then a B and 2^31 NUL bytes up to the end of the file (made sparse, so it takes
// no room): the B is the first value of the second pass, the next READ meets the end of the
// input, and the first record is in the decoded file.
TEST(HostileInputE2E, AValueOf2GiBFromASparseFileEndsAtTheEndOfInput) {
  // valgrind needs many minutes for 2 GiB; the sanitized build reads them all.
  if (std::getenv("BOOKDECODE_MEMCHECK") != nullptr)
    GTEST_SKIP() << "2 GiB take too long under memcheck";
  temp_folder folder;
  prepare(folder);
  std::string head;
  for (int i = 0; i < 20; ++i)
    head += "A\r\n";
  head += "B";
  const std::string input = folder.file("input");
  folder.write("input", head);
  ASSERT_EQ(::truncate(input.c_str(), static_cast<off_t>(head.size() + (std::uint64_t{1} << 31))),
            0);
  const run_result r = run_bookdecode(folder, input, input_via::named_file);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out.rfind("Error 94: Input ended", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("At statement 23 of "), std::string::npos) << r.out;
  EXPECT_TRUE(ends_with_pause(r.out)) << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(folder.read(decoded_name), std::string(20, 'A') + "\r\n");
  EXPECT_EQ(folder.read(book_name), book_bytes());
}

// 400 lines of one letter, each ended by a CR alone, decode in full.
TEST(HostileInputE2E, LinesEndedByACrAloneDecodeInFull) {
  temp_folder folder;
  prepare(folder);
  std::string input;
  std::string decoded;
  for (int i = 0; i < 400; ++i) {
    const char letter = static_cast<char>('a' + i % 26);
    input += std::string(1, letter) + "\r";
    decoded += letter;
    if (i % 20 == 19) decoded += "\r\n";
  }
  for (input_via via : {input_via::file, input_via::pipe}) {
    SCOPED_TRACE(via == input_via::file ? "file" : "pipe");
    const run_result r = run_bookdecode(folder, input, via);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, pause_text);
    EXPECT_EQ(folder.read(decoded_name).size(), 440u);
    EXPECT_EQ(folder.read(decoded_name), decoded);
  }
}

}  // namespace
