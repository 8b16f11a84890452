// The built program end to end: its start, its two files, and failures at connection.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/e2e.h"

namespace {

const std::string book = "Book of the Law.txt";
const std::string decoded = "Book of the Law Decoded.txt";

// Waits until `name` exists in `folder`; false after ten seconds.
bool wait_for(const temp_folder& folder, const std::string& name) {
  for (int i = 0; i < 1000; ++i) {
    if (folder.exists(name)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(Foundation, WithoutTheBookTheRunEndsWithCode4AndKeepsTheDecodedFile) {
  temp_folder folder;
  install_error_file(folder);
  folder.write(decoded, "earlier output\r\n");
  for (input_via via : {input_via::file, input_via::dev_null, input_via::closed}) {
    run_result r = run_bookdecode(folder, "A\r\n", via, {}, {"extra", "words"});
    EXPECT_EQ(r.exit_code, 4) << static_cast<int>(via);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(folder.read(decoded), "earlier output\r\n");
    EXPECT_FALSE(folder.exists(book));
    EXPECT_EQ(r.err, "");  // standard error is never written
  }
}

// A first instance waits at its first READ on an open pipe, holding both files without
// sharing; a second one in the same folder cannot connect the book.
TEST(Foundation, ABookHeldByAnotherInstanceCannotBeConnected) {
  temp_folder folder;
  install_error_file(folder);
  folder.write(book, "the book\r\n");
  running_program holder(folder, input_via::pipe);
  ASSERT_TRUE(wait_for(folder, decoded));
  // The holder has replaced the decoded file with an empty one and keeps it in its buffer
  // until the end; mark it to see that the second run leaves it alone.
  folder.write(decoded, "held\r\n");

  run_result second = run_bookdecode(folder, "", input_via::dev_null);
  EXPECT_EQ(second.exit_code, 4);
  // The sharing failure (16543, shown as error 160) at statement 15, naming the book.
  EXPECT_EQ(second.out.rfind("Error 160: ", 0), 0u) << second.out;
  EXPECT_NE(second.out.find("FILE=Book of the Law.txt, UNIT=1"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find("At statement 15 of bookdecode\r\n"), std::string::npos) << second.out;
  EXPECT_EQ(folder.read(decoded), "held\r\n");
  EXPECT_EQ(folder.read(book), "the book\r\n");

  run_result first = holder.finish();  // input ends before the first value
  EXPECT_EQ(first.exit_code, 4);
  EXPECT_EQ(folder.read(book), "the book\r\n");
}

// A second instance whose decoded name is a link to the file a first instance still holds
// must not lose the first one's output: "REPLACE" deletes the link itself, as Windows deletes
// a symbolic link and not its target, and makes its own file in its place.
TEST(Foundation, ADecodedFileHeldByAnotherInstanceIsNotReplaced) {
  if (running_windows_build())
    GTEST_SKIP() << "Wine takes a Unix symbolic link for the file it points to, not for a link";
  temp_folder first_folder;
  temp_folder second_folder;
  first_folder.write(book, "");
  second_folder.write(book, "");
  running_program holder(first_folder, input_via::pipe);
  ASSERT_TRUE(wait_for(first_folder, decoded));
  ASSERT_EQ(symlink(first_folder.file(decoded).c_str(), second_folder.file(decoded).c_str()), 0);

  run_result second = run_bookdecode(second_folder, "", input_via::dev_null);
  EXPECT_EQ(second.exit_code, 4);  // the end of its input, at its first READ
  struct stat st {};
  ASSERT_EQ(lstat(second_folder.file(decoded).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));  // its own file now, no longer the link
  EXPECT_EQ(second_folder.read(decoded), "");

  // The holder still writes into the file it holds: 400 values make its 20 records.
  std::string input;
  for (int n = 0; n < 400; ++n)
    input += "Q\r\n";
  run_result first = holder.finish(input);
  EXPECT_EQ(first.exit_code, 0);
  std::string records;
  for (int p = 0; p < 20; ++p)
    records += std::string(20, 'Q') + "\r\n";
  EXPECT_EQ(first_folder.read(decoded), records);
  EXPECT_EQ(second_folder.read(decoded), "");
}

}  // namespace
