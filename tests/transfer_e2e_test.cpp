// Full runs of the built program in a temporary folder, with standard input redirected from
// a file and from a pipe.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

#include "tests/support/e2e.h"
#include "tests/support/e2e_cases.h"

// Names a case in test output instead of dumping its bytes.
void PrintTo(const e2e_case& c, std::ostream* out) {
  *out << c.name;
}

namespace {

using run_param = std::tuple<e2e_case, input_via>;

class TransferE2E : public ::testing::TestWithParam<run_param> {};

// Each case through a file and through a pipe: both must leave the same decoded file, the
// one the case expects.
TEST_P(TransferE2E, LeavesItsDecodedFileAndExitCode) {
  const auto& [c, via] = GetParam();
  temp_folder folder;
  folder.write(book_name, book_bytes());
  install_error_file(folder);

  const run_result result = run_bookdecode(folder, c.input, via);

  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_code, c.exit_code);
  ASSERT_TRUE(folder.exists(decoded_name));
  EXPECT_EQ(folder.read(decoded_name), c.decoded);
  EXPECT_EQ(folder.read(book_name), book_bytes());
  if (c.out_check == nullptr) {
    EXPECT_EQ(result.out, c.out);
  } else {
    EXPECT_TRUE(c.out_check(result.out)) << result.out;
  }
  // Wine writes its own notes to standard error; the program itself never does.
  if (!running_windows_build()) {
    EXPECT_EQ(result.err, "");
  }
}

std::string run_name(const ::testing::TestParamInfo<run_param>& info) {
  return std::get<0>(info.param).name +
         (std::get<1>(info.param) == input_via::pipe ? "_pipe" : "_file");
}

INSTANTIATE_TEST_SUITE_P(Cases, TransferE2E,
                         ::testing::Combine(::testing::ValuesIn(transfer_cases()),
                                            ::testing::Values(input_via::file, input_via::pipe)),
                         run_name);

}  // namespace
