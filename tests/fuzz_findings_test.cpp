// Inputs the fuzz targets found to break the program, kept as tests of the mended behaviour.
#include <gtest/gtest.h>

#include <string>

#include "platform/test_os.h"
#include "tests/support/eer_file.h"
#include "tests/support/fixture.h"
#include "tests/support/runtime.h"

namespace {

// An error text that fills all 147 text bytes of its record, with no zero byte to end it and
// none among the record's kind and section bytes either, is shown as those 147 characters:
// nothing after the record is read.
TEST(FuzzFindings, AnErrorTextWithoutItsZeroByteEndsWithItsRecord) {
  reset_runtime();
  eer_file file;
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
