// Error reports of the built program, end to end: the whole of standard output, byte for
// byte, with our error-text file beside it, on PATH, or nowhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/e2e.h"

namespace {

const std::string pause_text = "\nProgram completed\nPress Enter to Continue.";
const std::string statement_23 = ".\r\nAt statement 23 of bookdecode.f\r\nIn routine _qz_main.\r\n";

std::string values(int count) {
  std::string input;
  for (int i = 0; i < count; ++i)
    input += "a\r\n";
  return input;
}

TEST(ReportE2E, MissingBookFile) {
  temp_folder folder;
  install_error_file(folder);
  const run_result result = run_bookdecode(folder, values(400));
  EXPECT_EQ(result.exit_code, 4);
  EXPECT_EQ(result.out,
            "Error 151: File not found; check its name and that it is in the current\r\n"
            " folder, FILE=Book of the Law.txt, UNIT=1.\r\n"
            "At statement 15 of bookdecode.f\r\n"
            "In routine _qz_main.\r\n" +
                pause_text);
  EXPECT_EQ(result.err, "");
}

TEST(ReportE2E, InputFailures) {
  struct row {
    const char* what;
    std::string input;
    std::string report;
  };
  const row rows[] = {
      {"end of input at the first READ", "",
       "Error 94: End of input reached before all values were read, FILE=STDIN, UNIT=*\r\n"
       " RECORD=1 COLUMN=0"},
      {"end of input after 399 values", values(399),
       "Error 94: End of input reached before all values were read, FILE=STDIN, UNIT=*\r\n"
       " RECORD=400 COLUMN=0"},
      {"quoted value followed by a letter", values(2) + "'a'b\r\n",
       "Error 112: A quoted value must be followed by a blank, comma, slash or line\r\n"
       " end, FILE=STDIN, UNIT=* RECORD=3 COLUMN=4"},
      {"repeat count of 0", "0*x\r\n",
       "Error 126: Bad repeat count; it must be above 0 and the value short enough to\r\n"
       " repeat, FILE=STDIN, UNIT=* RECORD=1 COLUMN=3"},
      {"31 digits", std::string(31, '7') + "\r\n",
       "Error 113: Number too long; a value may start with at most 30 digits,\r\n"
       " FILE=STDIN, UNIT=* RECORD=1 COLUMN=0"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    temp_folder folder;
    install_error_file(folder);
    folder.write("Book of the Law.txt", "");
    const run_result result = run_bookdecode(folder, r.input);
    EXPECT_EQ(result.exit_code, 4);
    EXPECT_EQ(result.out, r.report + statement_23 + pause_text);
  }
}

TEST(ReportE2E, ErrorFileOnPathOrNowhere) {
  if (running_windows_build()) GTEST_SKIP() << "PATH here lists POSIX folders";
  struct row {
    const char* what;
    bool on_path;
    std::string report;
  };
  const row rows[] = {
      {"second folder of PATH", true,
       "Error 151: File not found; check its name and that it is in the current\r\n"
       " folder, FILE=Book of the Law.txt, UNIT=1.\r\n"
       "At statement 15 of bookdecode.f\r\n"
       "In routine _qz_main.\r\n"},
      {"nowhere", false, "Cannot open error file \"QUELB.EER\", error # 151\r\n_qz_main.\r\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    temp_folder folder;
    temp_folder texts;
    temp_folder empty;
    if (r.on_path) install_error_file(texts);
    const std::map<std::string, std::string> env = {{"PATH", empty.path + ":" + texts.path}};
    const run_result result = run_bookdecode(folder, "", input_via::file, env);
    EXPECT_EQ(result.exit_code, 4);
    EXPECT_EQ(result.out, r.report + pause_text);
    EXPECT_FALSE(folder.exists("quelb.eer"));
  }
}

}  // namespace
