// The error-text compiler: the records it writes, the lines it refuses, and the dump that
// compiles back to the same file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pass/status.h"
#include "pass/status_list.h"
#include "pass/status_numbers.h"
#include "tests/support/e2e.h"

namespace {

const std::string tool = BOOKDECODE_EERTOOL;

// The arguments are pasted in unquoted, so one string such as "t.txt q.eer" reaches the tool as
// two words; only the tool's own path is quoted. File names are relative to the test's folder,
// where the tests write the input and read the output back.
command_result run_tool(const temp_folder& folder, const std::string& arguments) {
  return run_command(folder, "'" + tool + "' " + arguments);
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Record n starts at byte n * 152, so the last one, 268, starts at 40736 and ends with the file at
// 40888. A start past the end makes substr throw, which is why callers assert the file's size
// first.
std::string record(const std::string& file, int index) {
  return file.substr(static_cast<std::size_t>(index) * 152, 152);
}

TEST(Eertool, CompilesEntriesIntoRecords) {
  temp_folder folder;
  // The entries are out of index order and one line ends in \r\n: the records go by index, and
  // either line end is taken.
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
  // The text area is 147 bytes, so the longest text, 146, still has a zero behind it. Then come
  // the kind (1) and four section bytes, 9, 4, 1 and a zero for the fourth, not given. That zero
  // is added as a counted string because a literal's conversion to std::string stops at its first
  // zero.
  EXPECT_EQ(record(file, 20),
            "Sections" + std::string(139, '\0') + "\x01\x09\x04\x01" + std::string(1, '\0'));
  EXPECT_EQ(record(file, 256), " of " + std::string(148, '\0'));
  // An index with no entry stays a record of zeros.
  EXPECT_EQ(record(file, 21), std::string(152, '\0'));
}

TEST(Eertool, RefusesBadLinesNamingThem) {
  // The longest text an ordinary record takes; the first row adds one character to reach 147.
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
    // A refused input must leave no output file behind.
    EXPECT_FALSE(folder.exists("q.eer"));
  }
  temp_folder folder;
  EXPECT_EQ(run_tool(folder, "missing.txt q.eer").status, 1);
  EXPECT_EQ(run_tool(folder, "--dump missing.eer").status, 1);
}

TEST(Eertool, DumpCompilesBackToTheSameFile) {
  temp_folder folder;
  // The input is already in the form the dump writes, in index order, so the dump must repeat it
  // under its heading. Entry 7 has a kind but an empty text and must not be dropped as unused;
  // section 200 would turn negative if read as a signed char.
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
  // The heading line stays in: it is a comment to the compiler, so a dump compiles without
  // editing.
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

// Every status of the run-time's list, and the one more below, finds its own text in our file,
// and the number the text gives is the one the report shows; every fragment a report uses is
// there too.
TEST(Eertool, OurFileHasATextForEveryStatus) {
// Each entry of the list expands to its name and a comma, which together fill the braces of the
// vector.
#define STATUS_VALUE(name, status, what) name,
  std::vector<std::int32_t> statuses = {PASS_STATUSES(STATUS_VALUE)};
#undef STATUS_VALUE
  // 16517, a device connected unformatted, has no name: no connection here can raise it.
  statuses.push_back(16517);
  temp_folder folder;
  install_error_file(folder);
  const std::string file = folder.read("quelb.eer");
  ASSERT_EQ(file.size(), 269u * 152);
  for (const std::int32_t status : statuses) {
    SCOPED_TRACE(status);
    // The low part of a status is its record index, and the error number is one more: 16534 gives
    // index 150 and "Error 151: ".
    const int index = status & status_index_mask;
    // Going through c_str() cuts the record at its first zero, dropping the padding, kind and
    // sections.
    const std::string text = record(file, index).c_str();
    EXPECT_EQ(text.rfind("Error " + std::to_string(index + 1) + ": ", 0), 0u) << text;
    // "Error 151: " alone is 11 characters, so a text must add at least 10 of its own to pass.
    EXPECT_GT(text.size(), 20u) << text;
  }
  // 261, 263 and 266 are left out of this list; the compiler refuses an entry for 263 as not used.
  for (int index : {256, 257, 258, 259, 260, 262, 264, 265, 267, 268}) {
    SCOPED_TRACE(index);
    EXPECT_NE(record(file, index)[0], '\0');
  }
}

// Each row of the list says its status in decimal and the error number a report shows, so
// that a reader finds the status of a report there.
TEST(Eertool, TheStatusListGivesEachStatusAndItsErrorNumber) {
#define STATUS_ROW(name, status, what) {#name, status, what},
  const struct {
    const char* name;
    std::int32_t status;
    std::string what;
  } rows[] = {PASS_STATUSES(STATUS_ROW)};
#undef STATUS_ROW
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // rfind from position 0 can match only at the very start, so this asks whether the description
    // begins with, say, "16534, error 151: ".
    EXPECT_EQ(r.what.rfind(std::to_string(r.status) + ", error " +
                               std::to_string((r.status & status_index_mask) + 1) + ": ",
                           0),
              0u)
        << r.what;
  }
}

// The check the build makes of the texts: our texts pass; without the text of one status of
// the run-time, or with a text that gives another number, it fails and names that status.
TEST(Eertool, CheckRefusesTextsThatMissAStatusOfTheRunTime) {
  temp_folder folder;
  const std::string texts = read_file(BOOKDECODE_SOURCE_DIR "/tools/quelb_texts.txt");
  folder.write("ours.txt", texts);
  const command_result ours = run_tool(folder, "--check ours.txt");
  EXPECT_EQ(ours.status, 0) << ours.err;
  EXPECT_EQ(ours.err, "");

  // The leading newline ties the match to the start of a line, and the position found is that
  // newline, not the entry's first digit.
  const std::size_t line = texts.find("\n150 run \"Error 151: ");
  ASSERT_NE(line, std::string::npos);
  // The search starts one further on, or it would find the same newline again.
  const std::size_t line_end = texts.find('\n', line + 1);
  struct row {
    std::string replacement;
    const char* case_name;
  };
  // The cut takes the newline before the entry and keeps the one after it. An empty replacement
  // therefore removes the whole line, while the other has to bring its own newline.
  const row rows[] = {{"", "left out"}, {"\n150 \"Error 150: not found\"", "another number"}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.case_name);
    folder.write("t.txt", texts.substr(0, line) + r.replacement + texts.substr(line_end));
    const command_result got = run_tool(folder, "--check t.txt");
    EXPECT_EQ(got.status, 1);
    // Both rows expect the same message: a missing text and one that starts with "Error 150: "
    // equally lack the "Error 151: " that index 150 needs.
    EXPECT_EQ(got.err,
              "t.txt: no text \"Error 151: ...\" at index 150 for status_not_found (16534, "
              "error 151: file not found)\n");
  }
}

TEST(Eertool, RefusesAFileThatIsNoErrorTextFile) {
  temp_folder folder;
  // One file has the right header but only 11 bytes, the other the right size but no header, so
  // neither check can stand in for the other.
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
