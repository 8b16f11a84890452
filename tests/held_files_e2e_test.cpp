// Files that another instance or another program holds while the built program runs: the
// book held by a first instance, an old decoded file locked by another process, and a decoded
// name that is a link to the file a first instance still writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/support/e2e.h"
#include "tests/support/e2e_cases.h"
#include "tests/support/fixture.h"

namespace {

const std::string stale_decoded = "left by an earlier run\r\n";

class HeldFilesE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    folder.write(book_name, book_bytes());
    install_error_file(folder);
  }
  temp_folder folder;
};

// While one instance holds the book (it waits at its first READ), a second one in the same
// folder is refused at statement 15 and changes nothing; the first then completes.
TEST_F(HeldFilesE2E, ASecondInstanceIsRefusedTheBookWhileTheFirstHoldsIt) {
  running_program first(folder, input_via::pipe);
  // The first instance has created the decoded file once it holds the book; it keeps its
  // records in its buffer until the end. A mark shows that the second run leaves it alone.
  ASSERT_TRUE(wait_for_file(folder, decoded_name));
  folder.write(decoded_name, "held\r\n");

  const run_result second = run_bookdecode(folder, values(400), input_via::file);
  expect_report(second, 160, "FILE=Book of the Law.txt, UNIT=1", 15);
  EXPECT_EQ(folder.read(decoded_name), "held\r\n");

  const run_result r = first.finish(values(400));
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, pause_text);
  EXPECT_EQ(folder.read(decoded_name), records(20));
  EXPECT_EQ(folder.read(book_name), book_bytes());
}

// Another process holds the old decoded file under a lock of any kind (flock, a POSIX or an
// open-file-description record lock, a write lease): the program may not delete it under the
// holder, so statement 16 fails with the sharing violation, and the file, its name and the
// holder's open are left as they were.
TEST_F(HeldFilesE2E, AnOldDecodedFileLockedByAnotherProcessIsNotDeleted) {
  // Wine keeps its own share modes, which know nothing of another program's locks.
  if (running_windows_build()) GTEST_SKIP() << "POSIX locks of another process";
  for (const named_lock_kind& lock : every_lock_kind) {
    SCOPED_TRACE(lock.name);
    folder.write(decoded_name, stale_decoded);
    lock_holder holder(folder.file(decoded_name), lock.kind);
    ASSERT_TRUE(holder.holding());

    const run_result r = run_bookdecode(folder, values(400), input_via::file);

    EXPECT_TRUE(holder.release()) << "the holder lost its file";
    expect_report(r, 160, "FILE=Book of the Law Decoded.txt, UNIT=2", 16);
    EXPECT_EQ(folder.read(decoded_name), stale_decoded);
    EXPECT_EQ(folder.read(book_name), book_bytes());
  }
}

// A second instance whose decoded name is a link to the file a first instance still holds
// must not lose the first one's output: "REPLACE" deletes the link itself, as Windows deletes
// a symbolic link and not its target, and makes its own file in its place.
TEST_F(HeldFilesE2E, ALinkToTheDecodedFileAnotherInstanceHoldsIsReplacedNotWrittenThrough) {
  if (running_windows_build())
    GTEST_SKIP() << "Wine takes a Unix symbolic link for the file it points to, not for a link";
  temp_folder second_folder;
  second_folder.write(book_name, "");
  running_program holder(folder, input_via::pipe);
  ASSERT_TRUE(wait_for_file(folder, decoded_name));
  ASSERT_EQ(symlink(folder.file(decoded_name).c_str(), second_folder.file(decoded_name).c_str()),
            0);

  run_result second = run_bookdecode(second_folder, "", input_via::dev_null);
  EXPECT_EQ(second.exit_code, 4);  // the end of its input, at its first READ
  struct stat st {};
  ASSERT_EQ(lstat(second_folder.file(decoded_name).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));  // its own file now, no longer the link
  EXPECT_EQ(second_folder.read(decoded_name), "");

  // The holder still writes into the file it holds: 400 values make its 20 records.
  run_result first = holder.finish(values(400));
  EXPECT_EQ(first.exit_code, 0);
  EXPECT_EQ(folder.read(decoded_name), records(20));
  EXPECT_EQ(second_folder.read(decoded_name), "");
}

}  // namespace
