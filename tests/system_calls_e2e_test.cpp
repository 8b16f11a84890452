// The system calls of a normal run, traced with strace: the program asks the system nothing
// it already knows. Runs the built program (under no other runner) where strace is installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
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

// One line of strace's output, or nothing for a line that is no call (a signal, the exit).
std::optional<call> parse_call(const std::string& line) {
  const std::size_t open = line.find('(');
  if (open == std::string::npos || line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0)
    return std::nullopt;
  call c;
  c.name = line.substr(0, open);
  const std::size_t comma = line.find_first_of(",)", open);
  c.first = line.substr(open + 1, comma - open - 1);
  c.rest = line.substr(comma);
  const std::size_t equals = line.rfind(" = ");
  if (equals != std::string::npos) c.result = std::strtol(line.c_str() + equals + 3, nullptr, 10);
  return c;
}

std::vector<call> read_trace(const std::string& path) {
  std::vector<call> calls;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (std::optional<call> c = parse_call(line)) calls.push_back(*c);
  return calls;
}

// What a call of the stat family asks about. The C library spells one question in many ways,
// by its version and the processor: the status of a descriptor is fstat or fstat64, or one of
// the at-calls with an empty name and AT_EMPTY_PATH; that of a name is stat, lstat or their
// 64-bit forms, or an at-call with the name.
enum class stat_of { nothing, descriptor, name };

stat_of what_stat_asks(const call& c) {
  static const std::set<std::string> of_descriptor = {"fstat", "fstat64"};
  static const std::set<std::string> of_name = {"stat", "lstat", "stat64", "lstat64"};
  static const std::set<std::string> at_calls = {"newfstatat", "fstatat64", "statx"};
  if (of_descriptor.contains(c.name)) return stat_of::descriptor;
  if (of_name.contains(c.name)) return stat_of::name;
  if (!at_calls.contains(c.name)) return stat_of::nothing;
  const bool empty_name = c.rest.starts_with(", \"\",");
  return empty_name && c.rest.find("AT_EMPTY_PATH") != std::string::npos ? stat_of::descriptor
                                                                         : stat_of::name;
}

TEST(SystemCallsE2E, AStatCountsForWhatItAsksHoweverTheCLibrarySpellsIt) {
  const std::pair<const char*, stat_of> lines[] = {
      {"fstat(3, {st_mode=S_IFREG|0644, st_size=3, ...}) = 0", stat_of::descriptor},
      {"fstat64(3, {st_mode=S_IFREG|0644, st_size=3, ...}) = 0", stat_of::descriptor},
      {"newfstatat(3, \"\", {st_mode=S_IFREG|0644, ...}, AT_EMPTY_PATH) = 0", stat_of::descriptor},
      {"fstatat64(0, \"\", {st_mode=S_IFREG|0644, ...}, AT_EMPTY_PATH) = 0", stat_of::descriptor},
      {"statx(4, \"\", AT_STATX_SYNC_AS_STAT|AT_EMPTY_PATH, STATX_BASIC_STATS, {...}) = 0",
       stat_of::descriptor},
      {"newfstatat(AT_FDCWD, \"a.txt\", {st_mode=S_IFREG|0644, ...}, AT_SYMLINK_NOFOLLOW) = 0",
       stat_of::name},
      {"statx(AT_FDCWD, \"a.txt\", AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS, {...}) = 0",
       stat_of::name},
      {"fstatat64(3, \"a.txt\", 0xffd0, 0) = -1 ENOENT (No such file or directory)", stat_of::name},
      // A name given: the flag for an empty one changes nothing.
      {"statx(3, \"a.txt\", AT_STATX_SYNC_AS_STAT|AT_EMPTY_PATH, STATX_BASIC_STATS, {...}) = 0",
       stat_of::name},
      {"stat(\"a.txt\", {st_mode=S_IFREG|0644, ...}) = 0", stat_of::name},
      {"lstat64(\"a.txt\", {st_mode=S_IFREG|0644, ...}) = 0", stat_of::name},
      {"fstatfs(3, {f_type=EXT2_SUPER_MAGIC, ...}) = 0", stat_of::nothing},
      {"read(3, \"\", 8192) = 0", stat_of::nothing},
  };
  for (const auto& [line, asks] : lines) {
    SCOPED_TRACE(line);
    const std::optional<call> c = parse_call(line);
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(what_stat_asks(*c), asks);
  }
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
    const stat_of asks = what_stat_asks(c);
    if (asks == stat_of::name) ++name_stats;
    if (asks == stat_of::nothing && (c.first == "AT_FDCWD" || c.first.starts_with("\"")))
      name_calls[c.name] += 1;
    if (c.first.empty() || c.first.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto fd = open_fds.find(std::strtol(c.first.c_str(), nullptr, 10));
    if (fd == open_fds.end()) continue;
    per_file& file = files[fd->second];
    if (c.name == "close") open_fds.erase(fd);
    if (asks == stat_of::descriptor) file.stats += 1;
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
