// The system calls of a normal run, traced with strace: the program asks the system nothing
// it already knows. Runs the built program (under no other runner) where strace is installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

const std::string book = "Book of the Law.txt";
const std::string decoded = "Book of the Law Decoded.txt";

// strace is installed and may trace here: a container or build chroot may forbid ptrace.
bool strace_can_trace() {
  return std::system("strace -qq -o /dev/null true >/dev/null 2>&1") == 0;
}

// One traced call: its name, its first argument, and what it returned.
struct call {
  std::string name;
  std::string first;
  std::string rest;
  long result = 0;
};

std::vector<call> read_trace(const std::string& path) {
  std::vector<call> calls;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const std::size_t open = line.find('(');
    if (open == std::string::npos || line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0)
      continue;
    call c;
    c.name = line.substr(0, open);
    const std::size_t comma = line.find_first_of(",)", open);
    c.first = line.substr(open + 1, comma - open - 1);
    c.rest = line.substr(comma);
    const std::size_t equals = line.rfind(" = ");
    if (equals != std::string::npos) c.result = std::strtol(line.c_str() + equals + 3, nullptr, 10);
    calls.push_back(c);
  }
  return calls;
}

bool is_stat(const std::string& name) {
  return name == "fstat" || name == "newfstatat" || name == "statx" || name == "fstatat64";
}

TEST(SystemCallsE2E, ANormalRunAsksNothingTwice) {
  if (running_windows_build() || running_through_runner())
    GTEST_SKIP() << "traces the built program itself";
  if (!strace_can_trace())
    GTEST_SKIP() << "strace cannot trace here: not installed (package strace), or ptrace is "
                    "not allowed";
  temp_folder folder;
  install_error_file(folder);
  folder.write(book, "the book\r\n");
  folder.write(decoded, "an old decoded file\r\n");
  std::string input;
  for (int i = 0; i < 400; ++i)
    input += "a\r\n";
  const std::string trace = folder.file("trace");
  run_result r;
  {
    const scoped_env traced("BOOKDECODE_RUNNER", "strace -qq -o " + trace);
    r = run_bookdecode(folder, input);
  }
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string lines;
  for (int i = 0; i < 20; ++i)
    lines += std::string(20, 'a') + "\r\n";
  EXPECT_EQ(folder.read(decoded), lines);

  // Per file: what was asked of its descriptor while it was open.
  struct per_file {
    int opens = 0;
    int stats = 0;
    int others = 0;  // flag changes and terminal queries
    int writes = 0;
  };
  std::map<std::string, per_file> files;
  std::map<long, std::string> open_fds = {{0, "stdin"}, {1, "stdout"}};
  int calls = 0;
  int stdin_reads = 0;
  int std_probes = 0;
  std::map<std::string, int> name_calls;  // calls that name a file, but for opens and stats
  int name_stats = 0;                     // stats of a name rather than a descriptor
  for (const call& c : read_trace(trace)) {
    // A coverage build writes its data files as it ends: those calls are not the program's.
    if (c.rest.find(".gcda\"") != std::string::npos) break;
    ++calls;
    if (c.name == "openat" && c.result >= 0) {
      for (const std::string& name : {book, decoded}) {
        if (c.rest.find("\"" + name + "\"") != std::string::npos) {
          open_fds[c.result] = name;
          files[name].opens += 1;
        }
      }
      continue;
    }
    if (c.name == "fcntl" && c.rest.find("F_GETFD") != std::string::npos &&
        (c.first == "0" || c.first == "1" || c.first == "2"))
      ++std_probes;
    if (c.first == "AT_FDCWD" || c.first.starts_with("\"")) {
      if (is_stat(c.name)) {
        ++name_stats;
      } else {
        name_calls[c.name] += 1;
      }
    }
    if (c.first.empty() || c.first.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto fd = open_fds.find(std::strtol(c.first.c_str(), nullptr, 10));
    if (fd == open_fds.end()) continue;
    per_file& file = files[fd->second];
    if (c.name == "close") open_fds.erase(fd);
    if (is_stat(c.name) && c.rest.find("AT_EMPTY_PATH") != std::string::npos) file.stats += 1;
    if (c.name == "fcntl" || c.name == "ioctl") file.others += 1;
    if (c.name == "write") file.writes += 1;
    if (c.name == "read" && fd->second == "stdin") ++stdin_reads;
  }
  EXPECT_EQ(std_probes, 0);
  EXPECT_EQ(stdin_reads, 1);  // 1,200 bytes: one buffer of 8192
  EXPECT_EQ(files["stdin"].stats, 1);
  EXPECT_EQ(files["stdin"].others, 0);   // a regular file is no terminal
  EXPECT_EQ(files["stdout"].writes, 3);  // the end-of-program pause
  EXPECT_EQ(files["stdout"].stats, 0);   // only written, never asked
  EXPECT_EQ(files[book].opens, 1);
  EXPECT_EQ(files[book].stats, 1);
  EXPECT_EQ(files[book].others, 0);
  // The old decoded file is opened once, asked once and queried once for record locks (its
  // flock is tried besides) before it is deleted; the new one is asked once at its open.
  EXPECT_EQ(files[decoded].opens, 2);
  EXPECT_EQ(files[decoded].stats, 2);
  EXPECT_EQ(files[decoded].others, 1);
  EXPECT_EQ(files[decoded].writes, 1);
  // By name: the old file is taken away to a private name, asked there and removed; after its
  // one write the new file's name is asked whether it still leads to it, which also gives its
  // size.
  EXPECT_EQ(name_calls["renameat2"], 1);
  EXPECT_EQ(name_calls["unlink"] + name_calls["unlinkat"], 1);
  EXPECT_EQ(name_stats, 2);
  // Without the dynamic loader the whole run, start-up included, stays within 47 calls, one of
  // them the cut of the new file to its records just before its close, behind a writer that
  // ignores its lock.
  if (BOOKDECODE_STATIC_PIE) {
    EXPECT_LE(calls, 47);
  }
}

}  // namespace
