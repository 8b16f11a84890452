// Error reports of the built program, end to end: the whole of standard output, byte for
// byte, with our error-text file beside it, on PATH, or nowhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "diag/error_file.h"
#include "tests/support/e2e.h"
#include "tests/support/e2e_cases.h"
#include "tests/support/fixture.h"

namespace {

// Begins with the full stop and line end that close the report's sentence, so a report text placed
// before it must stop right after its last detail, such as COLUMN=0.
const std::string statement_23 = ".\r\nAt statement 23 of bookdecode\r\nIn routine _qz_main.\r\n";

TEST(ReportE2E, AMissingBookIsReportedAtStatement15) {
  temp_folder folder;
  install_error_file(folder);
  const run_result result = run_bookdecode(folder, values(400));
  EXPECT_EQ(result.exit_code, 4);
  EXPECT_EQ(result.out,
            "Error 151: File not found; put it in the current folder, or run the program\r\n"
            " from the folder that holds it, FILE=Book of the Law.txt, UNIT=1.\r\n"
            "At statement 15 of bookdecode\r\n"
            "In routine _qz_main.\r\n" +
                pause_text);
  EXPECT_EQ(result.err, "");
}

// Without the book every way of giving standard input ends with code 4, with arguments too,
// and the old decoded file is left as it was.
TEST(ReportE2E, WithoutTheBookTheRunEndsWithCode4AndKeepsTheDecodedFile) {
  temp_folder folder;
  install_error_file(folder);
  folder.write(decoded_name, "earlier output\r\n");
  // The three runs share one folder, so the old decoded file has to survive each of them in turn,
  // and no run may leave an empty book behind for the next.
  for (input_via via : {input_via::file, input_via::dev_null, input_via::closed}) {
    run_result r = run_bookdecode(folder, "A\r\n", via, {}, {"extra", "words"});
    EXPECT_EQ(r.exit_code, 4) << static_cast<int>(via);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(folder.read(decoded_name), "earlier output\r\n");
    EXPECT_FALSE(folder.exists(book_name));
    EXPECT_EQ(r.err, "");  // standard error is never written
  }
}

TEST(ReportE2E, EachInputFailureHasItsReport) {
  struct row {
    const char* what;
    std::string input;
    std::string report;
  };
  const row rows[] = {
      {"end of input at the first READ", "",
       "Error 94: Input ended before all 400 values were read; give 400 lines ending in\r\n"
       " CR LF (unix2dos converts a file with LF line ends), FILE=STDIN, UNIT=*\r\n"
       " RECORD=1 COLUMN=0"},
      {"end of input after 399 values", values(399),
       "Error 94: Input ended before all 400 values were read; give 400 lines ending in\r\n"
       " CR LF (unix2dos converts a file with LF line ends), FILE=STDIN, UNIT=*\r\n"
       " RECORD=400 COLUMN=0"},
      {"quoted value followed by a letter", values(2) + "'a'b\r\n",
       "Error 112: Text follows a closing quote; end the value at the quote, and write\r\n"
       " a quote inside quotes twice, FILE=STDIN, UNIT=* RECORD=3 COLUMN=4"},
      {"repeat count of 0", "0*x\r\n",
       "Error 126: Bad repeat count; in N*value, N must be 1 or more and the value at\r\n"
       " most 40 characters, FILE=STDIN, UNIT=* RECORD=1 COLUMN=3"},
      {"31 digits", std::string(31, '7') + "\r\n",
       "Error 113: A value starts with more than 30 digits; shorten it (only its first\r\n"
       " character is kept), FILE=STDIN, UNIT=* RECORD=1 COLUMN=0"},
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

TEST(ReportE2E, TheErrorFileIsFoundOnPathAndItsAbsenceIsReported) {
  struct row {
    const char* what;
    bool on_path;
    std::string report;
  };
  const row rows[] = {
      {"second folder of PATH", true,
       "Error 151: File not found; put it in the current folder, or run the program\r\n"
       " from the folder that holds it, FILE=Book of the Law.txt, UNIT=1.\r\n"
       "At statement 15 of bookdecode\r\n"
       "In routine _qz_main.\r\n"},
      {"nowhere", false, "Cannot open error file \"QUELB.EER\", error # 151\r\n_qz_main.\r\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // The program looks last in the data folder it was built for; a build for the system's
    // folder (a package build) on a machine where the package is installed finds the texts.
    const std::string installed = std::string(installed_error_file_folder) + "/quelb.eer";
    if (!r.on_path && !running_windows_build() && std::filesystem::exists(installed))
      GTEST_SKIP() << "the texts are installed in " << installed;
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
