// The error-text compiler: the records it writes, the lines it refuses, and the dump that
// compiles back to the same file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "pass/status.h"
#include "pass/status_numbers.h"
#include "tests/support/e2e.h"

namespace {

const std::string tool = BOOKDECODE_EERTOOL;

command_result run_tool(const temp_folder& folder, const std::string& arguments) {
  return run_command(folder, "'" + tool + "' " + arguments);
}

std::string record(const std::string& file, int index) {
  return file.substr(static_cast<std::size_t>(index) * 152, 152);
}

TEST(Eertool, CompilesEntriesIntoRecords) {
  temp_folder folder;
  folder.write("t.txt",
               "# comment\n"
               "\n"
               "150 \"Not found: \\\"%&\\\" %\\x13\"\n"
               "20 sections=9.4.1 kind=1 \"Sections\"\r\n"
               "256 \" of \"\n");
  const command_result result = run_tool(folder, "t.txt q.eer");
  ASSERT_EQ(result.status, 0) << result.err;
  const std::string file = folder.read("q.eer");
  ASSERT_EQ(file.size(), 269u * 152);
  EXPECT_EQ(record(file, 0), "#quelb 3.00" + std::string(141, '\0'));
  EXPECT_EQ(record(file, 150), "Not found: \"%&\" %\x13" + std::string(134, '\0'));
  EXPECT_EQ(record(file, 20),
            "Sections" + std::string(139, '\0') + "\x01\x09\x04\x01" + std::string(1, '\0'));
  EXPECT_EQ(record(file, 256), " of " + std::string(148, '\0'));
  EXPECT_EQ(record(file, 21), std::string(152, '\0'));
}

TEST(Eertool, RefusesBadLinesNamingThem) {
  const std::string longest(146, 'x');
  struct row {
    std::string line;
    std::string message;
  };
  const row rows[] = {
      {"5 \"" + longest + "x\"", "text of 147 characters is longer than 146"},
      {"256 \"0123456789abcdef\"", "text of 16 characters is longer than 15"},
      {"5 \"a\\qb\"", "bad escape \\q"},
      {"5 \"50%\"", "bad escape after %: use %&, %\\x13 or %\\x14"},
      {"5 \"a\\x1\"", "\\x needs two hexadecimal digits"},
      {"5 \"a\\x00\"", "a text cannot hold a zero byte"},
      {"1 \"dup\"", "index 1 already given at line 1"},
      {"0 \"header\"", "index 0 out of range 1 to 268"},
      {"269 \"beyond\"", "index 269 out of range 1 to 268"},
      {"263 \"unused\"", "record 263 is not used"},
      {"5 sections=1.2.3.4.5 \"x\"", "at most four section numbers"},
      {"5 sections=256 \"x\"", "section numbers must be 1 to 255"},
      {"260 kind=1 \"x\"", "a fragment takes no sections or kind"},
      {"5 \"open", "the text has no closing quote"},
      {"5 \"x\" y", "unexpected characters after the text"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    temp_folder folder;
    folder.write("t.txt", "1 \"first\"\n" + r.line + "\n");
    const command_result result = run_tool(folder, "t.txt q.eer");
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "t.txt:2: " + r.message + "\n");
    EXPECT_FALSE(folder.exists("q.eer"));
  }
  temp_folder folder;
  EXPECT_EQ(run_tool(folder, "missing.txt q.eer").status, 1);
  EXPECT_EQ(run_tool(folder, "--dump missing.eer").status, 1);
}

TEST(Eertool, DumpCompilesBackToTheSameFile) {
  temp_folder folder;
  folder.write("t.txt",
               "7 kind=3 \"\"\n"
               "20 sections=200.1 \"tab\\x09and\\r\\n%\\x14 \\\\ \\\"q\\\"\"\n"
               "268 \"near \"\n");
  ASSERT_EQ(run_tool(folder, "t.txt a.eer").status, 0);
  const command_result dumped = run_tool(folder, "--dump a.eer");
  ASSERT_EQ(dumped.status, 0);
  EXPECT_EQ(dumped.out,
            "# Dumped from a.eer\n"
            "7 kind=3 \"\"\n"
            "20 sections=200.1 \"tab\\x09and\\r\\n%\\x14 \\\\ \\\"q\\\"\"\n"
            "268 \"near \"\n");
  folder.write("d.txt", dumped.out);
  ASSERT_EQ(run_tool(folder, "d.txt b.eer").status, 0);
  EXPECT_EQ(folder.read("b.eer"), folder.read("a.eer"));

  // Our own texts survive the same round trip.
  folder.write("q.eer", [] {
    temp_folder scratch;
    install_error_file(scratch);
    return scratch.read("quelb.eer");
  }());
  ASSERT_EQ(folder.read("q.eer").size(), 269u * 152);
  const command_result ours = run_tool(folder, "--dump q.eer");
  ASSERT_EQ(ours.status, 0);
  folder.write("ours.txt", ours.out);
  ASSERT_EQ(run_tool(folder, "ours.txt again.eer").status, 0);
  EXPECT_EQ(folder.read("again.eer"), folder.read("q.eer"));
}

// Every status the run-time can report finds its own text in our file, and the number the
// text gives is the one the report shows; every fragment a report uses is there too.
TEST(Eertool, OurFileHasATextForEveryStatus) {
  // 16517, a device connected unformatted, has no name: no connection here can raise it.
  // clang-format off
  const std::int32_t statuses[] = {
      status_subscript, status_no_memory, status_write_after_eof, status_truncate_failed,
      status_bad_unit, status_in_progress, status_not_connected, status_no_identifiers,
      status_bad_record_length, status_bad_access, status_bad_form, status_bad_status,
      status_bad_blank, status_contradicts, status_no_write_routine, status_bad_carriage_control,
      status_record_on_sequential, status_seek_failed, status_close_failed, status_list_on_direct,
      status_delete_failed, status_unformatted_unit, status_open_failed, status_name_empty,
      status_exists, status_not_found, status_name_too_long, status_bad_action,
      status_bad_delimiter, status_bad_pad, status_bad_position, status_sharing,
      status_bad_block_size, status_eof_report, status_read_failed, status_write_failed,
      status_eor_report, status_illegal_character, status_after_delimiter, status_too_many_digits,
      status_bad_repeat, 16517};
  // clang-format on
  temp_folder folder;
  install_error_file(folder);
  const std::string file = folder.read("quelb.eer");
  ASSERT_EQ(file.size(), 269u * 152);
  for (const std::int32_t status : statuses) {
    SCOPED_TRACE(status);
    const int index = status & status_index_mask;
    const std::string text = record(file, index).c_str();
    EXPECT_EQ(text.rfind("Error " + std::to_string(index + 1) + ": ", 0), 0u) << text;
    EXPECT_GT(text.size(), 20u) << text;
  }
  for (int index : {256, 257, 258, 259, 260, 262, 264, 265, 267, 268}) {
    SCOPED_TRACE(index);
    EXPECT_NE(record(file, index)[0], '\0');
  }
}

TEST(Eertool, RefusesAFileThatIsNoErrorTextFile) {
  temp_folder folder;
  folder.write("short.eer", "#quelb 3.00");
  folder.write("other.eer", std::string(269 * 152, 'x'));
  for (const char* name : {"short.eer", "other.eer"}) {
    SCOPED_TRACE(name);
    const command_result result = run_tool(folder, std::string("--dump ") + name);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err.rfind(name, 0), 0u) << result.err;
  }
}

}  // namespace
