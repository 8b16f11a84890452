// What a user reads: every report a run can give fits its 255 characters with our texts, the
// README's table of errors is the one eertool makes from those texts, the README opens with
// its two commands, and the manual page renders cleanly and is installed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "diag/report.h"
#include "pass/statements.h"
#include "platform/test_os.h"
#include "tests/support/e2e.h"
#include "tests/support/fixture.h"
#include "tests/support/runtime.h"
#include "units/fcb.h"
#include "units/unit_table.h"

namespace {

const std::string source_dir = BOOKDECODE_SOURCE_DIR;
const std::string build_dir = BOOKDECODE_BUILD_DIR;
const std::string tool = BOOKDECODE_EERTOOL;  // the error-text compiler

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The units a report can name: the two files of the program and standard input.
struct named_unit {
  const char* name;
  std::uint16_t unit;
};
const named_unit book = {"Book of the Law.txt", 1};
const named_unit decoded = {"Book of the Law Decoded.txt", 2};
const named_unit standard_input = {"STDIN", static_cast<std::uint16_t>(STDIN_UNIT)};

// Every status a run of the program can report, with the units it can name and a statement
// where it can arise (every statement number has two digits).
struct reachable {
  std::int32_t status;
  int statement;
  std::vector<named_unit> units;  // empty: the report names none
};
const std::vector<reachable> reachable_statuses = {
    {15, 23, {}},                                  // subscript out of range
    {79, 23, {}},                                  // no memory for a record or buffer
    {94, 33, {}},                                  // cutting the file failed
    {141, 16, {}},                                 // no more file handles
    {16505, 33, {decoded}},                        // seeking before a write failed
    {16506, 33, {book, decoded}},                  // closing failed
    {16520, 16, {book, decoded, standard_input}},  // the open failed
    {16533, 16, {decoded}},                        // made by another program meanwhile
    {16534, 15, {book, decoded}},                  // not found
    {16543, 16, {book, decoded}},                  // held by another program
    {18525, 23, {standard_input}},                 // end of input
    {18555, 23, {standard_input}},                 // a read failed
    {18556, 33, {decoded}},                        // a write failed
    {22620, 23, {standard_input}},                 // end of record
    {22639, 23, {standard_input}},                 // text after a closing quote
    {22640, 23, {standard_input}},                 // more than 30 digits
    {22653, 23, {standard_input}},                 // bad repeat count
};

// The report of `status` for `unit`, with the widest record number and column there are, as
// the program shows it with our error-text file.
std::string longest_report(const reachable& r, const named_unit* unit) {
  start_runtime();
  testos::put_file("quelb.eer", read_whole(build_dir + "/quelb.eer"));
  intrin_stat(r.statement, "bookdecode");
  alignas(fcb) static unsigned char block[sizeof(fcb) + 64];
  if (unit != nullptr) {
    std::memset(block, 0, sizeof block);
    fcb* failed = new (block) fcb{};
    failed->alloc_size = static_cast<std::uint32_t>(sizeof(fcb) + std::strlen(unit->name) + 1);
    std::strcpy(failed->name(), unit->name);
    failed->unit = unit->unit;
    failed->record_number = INT32_MAX;
    err_position = INT32_MAX;
    err_fcb = failed;
  }
  EXPECT_EQ(until_exit([&] { ioerr(r.status); }), 4);
  return testos::stdout_bytes();
}

TEST(UserDocs, EveryReportKeepsItsStatementAndTracebackLines) {
  for (const reachable& r : reachable_statuses) {
    std::vector<const named_unit*> units;
    for (const named_unit& u : r.units)
      units.push_back(&u);
    if (units.empty()) units.push_back(nullptr);
    for (const named_unit* unit : units) {
      SCOPED_TRACE(std::to_string(r.status) + " " + (unit != nullptr ? unit->name : "no unit"));
      std::string out = longest_report(r, unit);
      ASSERT_GE(out.size(), pause_text.size());
      ASSERT_EQ(out.substr(out.size() - pause_text.size()), pause_text) << out;
      const std::string report = out.substr(0, out.size() - pause_text.size());
      EXPECT_LE(report.size(), 255u) << report;
      const std::string number = std::to_string((r.status & 255) + 1);
      EXPECT_EQ(report.rfind("Error " + number + ": ", 0), 0u) << report;
      const std::string ending = ".\r\nAt statement " + std::to_string(r.statement) +
                                 " of bookdecode\r\nIn routine _qz_main.\r\n";
      ASSERT_GE(report.size(), ending.size());
      EXPECT_EQ(report.substr(report.size() - ending.size()), ending) << report;
      if (unit != nullptr) {
        // The file name may be broken across lines at a blank; without the breaks it is whole.
        std::string joined;
        for (std::size_t i = 0; i < report.size(); ++i) {
          if (report.compare(i, 2, "\r\n") == 0 && i + 2 < report.size() && report[i + 2] == ' ')
            ++i;
          else
            joined += report[i];
        }
        EXPECT_NE(joined.find(std::string(" FILE=") + unit->name), std::string::npos) << report;
      }
    }
  }
}

// The README's table between its markers, and the numbers of its rows.
std::string readme_table(const std::string& readme) {
  const std::string start =
      "<!-- error table: made by eertool --markdown tools/quelb_texts.txt -->\n";
  const std::string end = "<!-- end of the error table -->\n";
  const std::size_t from = readme.find(start);
  const std::size_t to = readme.find(end);
  if (from == std::string::npos || to == std::string::npos || to < from) return "";
  return readme.substr(from + start.size(), to - from - start.size());
}

TEST(UserDocs, ReadmeTableIsTheToolsTableOfTheErrorsARunCanReport) {
  temp_folder folder;
  const command_result made =
      run_command(folder, "'" + tool + "' --markdown '" + source_dir + "/tools/quelb_texts.txt'");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(readme_table(read_whole(source_dir + "/README.md")), made.out)
      << "put the output of `build/eertool --markdown tools/quelb_texts.txt` between the "
         "markers of README.md";

  std::set<int> rows;
  std::istringstream lines(made.out);
  for (std::string line; std::getline(lines, line);)
    if (line.size() > 2 && line[2] >= '0' && line[2] <= '9')
      rows.insert(std::atoi(line.c_str() + 2));
  std::set<int> expected;
  for (const reachable& r : reachable_statuses)
    expected.insert((r.status & 255) + 1);
  EXPECT_EQ(rows, expected);
}

TEST(UserDocs, MarkdownSplitsRunTextsAndRefusesOthers) {
  temp_folder folder;
  folder.write("t.txt",
               "151 run \"Error 152: Not found; put a*b | c here\"\n"
               "20 run \"Error 21: short; try `x`\"\n"
               "30 \"Error 31: not run; not in the table\"\n");
  const command_result made = run_command(folder, "'" + tool + "' --markdown t.txt");
  ASSERT_EQ(made.status, 0) << made.err;
  EXPECT_EQ(made.out,
            "| Error | What happened | What to do |\n"
            "| ---: | --- | --- |\n"
            "| 21 | Short | Try \\`x\\` |\n"
            "| 152 | Not found | Put a\\*b \\| c here |\n");
  struct row {
    std::string line;
    std::string message;
  };
  const row rows[] = {
      {"5 run \"Error 5: x; y\"", "a run text must begin \"Error 6: \""},
      {"5 run \"Error 6: nothing to do\"",
       "a run text must say what happened, \"; \" and what to do"},
      {"5 run \"Error 6: ; y\"", "a run text must say what happened, \"; \" and what to do"},
      {"256 run \" of \"", "a fragment takes no run mark"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    folder.write("bad.txt", r.line + "\n");
    for (const std::string& command :
         {std::string("--markdown bad.txt"), std::string("bad.txt q.eer")}) {
      const command_result refused = run_command(folder, "'" + tool + "' " + command);
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(refused.err, "bad.txt:1: " + r.message + "\n");
    }
  }
}

TEST(UserDocs, ReadmeOpensWithItsTwoCommands) {
  std::istringstream readme(read_whole(source_dir + "/README.md"));
  bool run = false;
  bool test = false;
  std::string line;
  for (int n = 0; n < 40 && std::getline(readme, line); ++n) {
    run = run || line.rfind("make run ", 0) == 0;
    test = test || line.rfind("make test ", 0) == 0;
  }
  EXPECT_TRUE(run && test)
      << "README.md must show `make run` and `make test` in its first 40 lines";
}

// The README's sample sessions are what the program gives, as a terminal shows it (the CR of
// the report's CR LF line ends unseen): the redirected run of the sample input with its first
// two decoded lines, and the report of a missing book.
TEST(UserDocs, ReadmeSessionsAreWhatTheProgramGives) {
  const std::string readme = read_whole(source_dir + "/README.md");
  temp_folder folder;
  install_error_file(folder);
  folder.write("Book of the Law.txt", "");
  const run_result sample = run_bookdecode(folder, read_whole(source_dir + "/demo/letters.txt"));
  ASSERT_EQ(sample.exit_code, 0) << sample.out;
  EXPECT_NE(readme.find("$ cd demo && ../build-run/bookdecode < letters.txt\n" + sample.out +
                        "$ echo $?\n0\n"),
            std::string::npos)
      << sample.out;
  std::string decoded = folder.read("Book of the Law Decoded.txt");
  std::erase(decoded, '\r');
  const std::string first_two = decoded.substr(0, decoded.find('\n', decoded.find('\n') + 1) + 1);
  EXPECT_NE(readme.find("$ head -n 2 \"Book of the Law Decoded.txt\"\n" + first_two),
            std::string::npos)
      << first_two;

  temp_folder no_book;
  install_error_file(no_book);
  const run_result failed = run_bookdecode(no_book, "", input_via::dev_null);
  ASSERT_EQ(failed.exit_code, 4) << failed.out;
  std::string shown = failed.out;
  std::erase(shown, '\r');
  EXPECT_NE(readme.find("./bookdecode < /dev/null\n" + shown + "$ echo $?\n4\n"), std::string::npos)
      << shown;
}

// The heading a Markdown link's #anchor names, as GitHub spells it: lower case, blanks as
// hyphens, other punctuation dropped.
std::string anchor_of(const std::string& heading) {
  std::string anchor;
  for (char c : heading) {
    if (c == ' ') {
      anchor += '-';
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') {
      anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return anchor;
}

// Each link between the README, doc/DEVELOPING.md and doc/PACKAGING.md leads to a file of the
// sources, and to a heading there when it names one.
TEST(UserDocs, TheDocumentsLinksLeadToFilesAndHeadings) {
  for (const std::string doc : {"README.md", "doc/DEVELOPING.md", "doc/PACKAGING.md"}) {
    SCOPED_TRACE(doc);
    const std::string text = read_whole(source_dir + "/" + doc);
    ASSERT_FALSE(text.empty());
    const std::string folder = doc.find('/') == std::string::npos ? "" : "doc/";
    int links = 0;
    for (std::size_t at = text.find("]("); at != std::string::npos; at = text.find("](", at + 1)) {
      const std::string target = text.substr(at + 2, text.find(')', at) - at - 2);
      if (target.starts_with("http")) continue;
      ++links;
      const std::size_t hash = target.find('#');
      const std::string path = source_dir + "/" + folder + target.substr(0, hash);
      EXPECT_TRUE(std::filesystem::is_regular_file(path)) << target;
      if (hash == std::string::npos) continue;
      std::istringstream lines(read_whole(path));
      bool found = false;
      for (std::string line; std::getline(lines, line);)
        if (line.starts_with("#"))
          found = found || anchor_of(line.substr(line.find(' ') + 1)) == target.substr(hash + 1);
      EXPECT_TRUE(found) << target;
    }
    EXPECT_GT(links, 0);
  }
}

// A plain `make`, as a new user types it, builds the program alone and installs only what that
// build needs, never the test set.
TEST(UserDocs, PlainMakeBuildsTheProgramWithoutTheTestSet) {
  temp_folder folder;
  const command_result planned = run_command(folder, "make -n -C '" + source_dir + "'");
  ASSERT_EQ(planned.status, 0) << planned.err;
  EXPECT_NE(planned.out.find("tools/install-deps.sh run\n"), std::string::npos) << planned.out;
  EXPECT_NE(planned.out.find("tools/cmake-build.sh build-run "), std::string::npos) << planned.out;
  EXPECT_NE(planned.out.find("-DBOOKDECODE_TESTS=OFF"), std::string::npos) << planned.out;
  EXPECT_EQ(planned.out.find("install-deps.sh test"), std::string::npos) << planned.out;
}

TEST(UserDocs, ManualPageRendersWithoutWarningsAndIsInstalled) {
  temp_folder folder;
  const std::string page = source_dir + "/doc/bookdecode.1";
  if (std::system("command -v man >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "man is not installed (package man-db)";
  const command_result shown =
      run_command(folder, "MANWIDTH=80 MANPAGER=cat man --warnings -l '" + page + "'");
  EXPECT_EQ(shown.status, 0) << shown.err;
  EXPECT_EQ(shown.err, "");
  for (const char* heading : {"NAME", "SYNOPSIS", "DESCRIPTION", "INPUT", "FILES", "EXIT STATUS",
                              "ENVIRONMENT", "EXAMPLES"})
    EXPECT_NE(shown.out.find(std::string("\n") + heading + "\n"), std::string::npos) << heading;

  const command_result installed =
      run_command(folder, "cmake --install '" + build_dir + "' --prefix '" + folder.path + "/usr'");
  ASSERT_EQ(installed.status, 0) << installed.err;
  EXPECT_EQ(folder.read("usr/share/man/man1/bookdecode.1"), read_whole(page));
  EXPECT_TRUE(folder.exists("usr/bin/bookdecode"));
  EXPECT_TRUE(folder.exists("usr/share/bookdecode/quelb.eer"));
  EXPECT_FALSE(folder.exists("usr/bin/quelb.eer"));
}

}  // namespace
