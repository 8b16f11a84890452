// The sample input and the commonest mistake with a file of values, end to end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/e2e.h"
#include "tests/support/fixture.h"

namespace {

const std::string source_dir = BOOKDECODE_SOURCE_DIR;

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// demo/letters.txt: 400 one-letter lines ending in CR LF, a whole run.
TEST(SampleInputE2E, SampleInputDoesAWholeRun) {
  const std::string letters = read_whole(source_dir + "/demo/letters.txt");
  ASSERT_EQ(letters.size(), 400u * 3);
  std::string expected;
  for (std::size_t i = 0; i < 400; ++i) {
    const char letter = letters[3 * i];
    EXPECT_TRUE(letter >= 'A' && letter <= 'Z') << "line " << i + 1;
    EXPECT_EQ(letters.substr(3 * i + 1, 2), "\r\n") << "line " << i + 1;
    expected += letter;
    if (i % 20 == 19) expected += "\r\n";
  }
  temp_folder folder;
  install_error_file(folder);
  folder.write("Book of the Law.txt", read_whole(source_dir + "/demo/Book of the Law.txt"));
  const run_result r = run_bookdecode(folder, letters);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, pause_text);
  EXPECT_EQ(folder.read("Book of the Law Decoded.txt"), expected);
}

// A report without its line breaks (each break is CR LF before a blank).
std::string unbroken(const std::string& report) {
  std::string out;
  for (std::size_t i = 0; i < report.size(); ++i) {
    if (report.compare(i, 3, "\r\n ") == 0)
      i += 1;
    else
      out += report[i];
  }
  return out;
}

// The commonest mistake: LF line ends make the whole input one record. The report says what
// the line ends must be and how to convert the file, and the conversion the README gives works.
TEST(SampleInputE2E, LfOnlyInputIsToldHowToConvert) {
  std::string input;
  for (int i = 0; i < 400; ++i)
    input += "a\n";
  temp_folder folder;
  install_error_file(folder);
  folder.write("Book of the Law.txt", "");
  const run_result r = run_bookdecode(folder, input);
  EXPECT_EQ(r.exit_code, 4);
  const std::string report = unbroken(r.out);
  EXPECT_EQ(report.rfind("Error 94: ", 0), 0u) << r.out;
  EXPECT_NE(report.find("CR LF"), std::string::npos) << r.out;
  EXPECT_NE(report.find("unix2dos"), std::string::npos) << r.out;
  EXPECT_NE(report.find("RECORD=2 "), std::string::npos) << r.out;
  EXPECT_EQ(folder.read("Book of the Law Decoded.txt"), "");

  folder.write("lf.txt", input);
  const std::string convert = "cd '" + folder.path + "' && sed 's/$/\\r/' lf.txt > crlf.txt";
  ASSERT_EQ(std::system(convert.c_str()), 0);
  const run_result converted = run_bookdecode(folder, folder.read("crlf.txt"));
  EXPECT_EQ(converted.exit_code, 0) << converted.out;
  std::string records;
  for (int i = 0; i < 20; ++i)
    records += std::string(20, 'a') + "\r\n";
  EXPECT_EQ(folder.read("Book of the Law Decoded.txt"), records);
}

}  // namespace
