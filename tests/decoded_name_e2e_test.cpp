// The decoded name stays the program's from its replacement to its closing, whatever another
// process does meanwhile. The program is traced system call by system call, so that a file can
// be put under the name at every moment of statement 16; and while it waits for its last value
// the name is taken from its file, or bytes are added behind it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/e2e_cases.h"
#include "tests/support/fixture.h"

namespace {

const std::string stale_decoded = "left by an earlier run\r\n";
const std::string decoded_unit = "FILE=Book of the Law Decoded.txt, UNIT=2";

// One system call of a traced run: its number, its arguments and its result.
struct system_call {
  std::uint64_t nr = 0;
  std::uint64_t args[6] = {};
  std::int64_t result = 0;
};

struct traced_run {
  std::string untraceable;  // why the program could not be traced; empty when it was
  run_result result;
  std::vector<system_call> calls;
};

// Runs the program in `folder` with `input` on standard input, stopped at every system call
// it makes; `before_call` runs while it is stopped before each call from the book's lock on,
// with the call's number and the program's process. The calls are numbered from 1 at the
// first flock, the book's at statement 15: what start-up asks before it varies (a sanitizer
// may map its memory twice, a runner makes calls of its own). A run that outlives its
// deadline is killed.
traced_run run_traced(const temp_folder& folder, const std::string& input,
                      const std::function<void(std::size_t, pid_t)>& before_call) {
  traced_run run;
  temp_folder streams;
  streams.write("in", input);
  const int in = ::open(streams.file("in").c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(streams.file("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  const int err = ::open(streams.file("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  std::vector<std::string> words = program_command();
  std::vector<char*> argv = exec_argv(words);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (::chdir(folder.path.c_str()) != 0) _exit(126);
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(125);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  ::close(in);
  ::close(out);
  ::close(err);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFSTOPPED(status)) {
    run.untraceable = "ptrace is not permitted here";
    return run;
  }
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL | PTRACE_O_TRACEEXEC);
  const auto deadline = std::chrono::steady_clock::now() + deadline_of(20);
  int pass_on = 0;             // a signal the program received, handed on to it
  std::size_t first_lock = 0;  // the index of the first flock, from 1
  while (::ptrace(PTRACE_SYSCALL, pid, nullptr, pass_on) == 0 &&
         ::waitpid(pid, &status, 0) == pid && WIFSTOPPED(status)) {
    pass_on = 0;
    if (std::chrono::steady_clock::now() > deadline) ::kill(pid, SIGKILL);
    // A runner's exec of the program stops it once more, with no signal to pass on.
    if (status >> 16 == PTRACE_EVENT_EXEC) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pass_on = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, sizeof info, &info) <= 0) {
      run.untraceable = "the system does not describe a traced call (PTRACE_GET_SYSCALL_INFO)";
      ::kill(pid, SIGKILL);
      continue;
    }
    if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
      system_call call;
      call.nr = info.entry.nr;
      for (int i = 0; i < 6; ++i)
        call.args[i] = info.entry.args[i];
      run.calls.push_back(call);
      if (first_lock == 0 && call.nr == SYS_flock) first_lock = run.calls.size();
      if (first_lock != 0) before_call(run.calls.size() - first_lock + 1, pid);
    } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && !run.calls.empty()) {
      run.calls.back().result = info.exit.rval;
    }
  }
  if (WIFSTOPPED(status)) ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) run.result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.result.signal = WTERMSIG(status);
  run.result.out = streams.read("out");
  run.result.err = streams.read("err");
  return run;
}

// The same, where `act` runs before the `moment`-th call alone (0: never).
traced_run run_traced(const temp_folder& folder, const std::string& input, std::size_t moment,
                      const std::function<void()>& act) {
  return run_traced(folder, input, [&](std::size_t number, pid_t) {
    if (number == moment) act();
  });
}

// Where the steps of statement 16 and of the decoded file's closing lie in a run's calls,
// each the number of its call as run_traced numbers them (the book's lock is 1).
struct landmarks {
  std::size_t book_locked = 0;  // the book's lock, the end of statement 15
  std::size_t taken = 0;        // the old decoded file's name first taken away or removed
  std::size_t created = 0;      // the new decoded file made
  std::size_t locked = 0;       // the new decoded file's lock
  std::size_t checked = 0;      // after its one write, the name asked whether it leads to it
};

bool removes_a_name(std::uint64_t nr) {
#if defined(SYS_unlink)
  if (nr == SYS_unlink) return true;
#endif
  return nr == SYS_renameat2 || nr == SYS_unlinkat;
}

landmarks find_landmarks(const std::vector<system_call>& calls) {
  landmarks at;
  std::int64_t made = -1;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const system_call& c = calls[i];
    const std::size_t number = i + 1;
    if (c.nr == SYS_flock && at.book_locked == 0) at.book_locked = number;
    if (removes_a_name(c.nr) && at.taken == 0) at.taken = number;
    if (c.nr == SYS_openat && (c.args[2] & O_CREAT) != 0 && at.created == 0) {
      at.created = number;
      made = c.result;
    }
    if (c.nr == SYS_flock && made >= 0 && c.args[0] == static_cast<std::uint64_t>(made) &&
        at.locked == 0)
      at.locked = number;
    if (c.nr == SYS_write && made >= 0 && c.args[0] == static_cast<std::uint64_t>(made) &&
        at.checked == 0)
      at.checked = number + 1;
  }
  // Numbered from the book's lock on.
  if (at.book_locked == 0) return at;
  for (std::size_t* step : {&at.taken, &at.created, &at.locked, &at.checked, &at.book_locked})
    if (*step != 0) *step -= at.book_locked - 1;
  return at;
}

// Names of the folder's files that the program made for itself and left behind.
std::vector<std::string> private_names_left(const temp_folder& folder) {
  std::vector<std::string> left;
  DIR* dir = ::opendir(folder.path.c_str());
  while (dirent* entry = dir != nullptr ? ::readdir(dir) : nullptr) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name.rfind(".", 0) == 0) left.push_back(name);
  }
  if (dir != nullptr) ::closedir(dir);
  return left;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every descriptor from 3 to 70 left open to the programs started meanwhile, as a careless
// parent leaves them: the program's own files get numbers of 64 and up.
class leaky_parent {
 public:
  leaky_parent() {
    const int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    for (int fd = 3; fd <= 70; ++fd) {
      if (fd == spare || ::fcntl(fd, F_GETFD) >= 0) continue;
      if (::dup2(spare, fd) == fd) left_.push_back(fd);
    }
    ::close(spare);
  }
  ~leaky_parent() {
    for (const int fd : left_)
      ::close(fd);
  }
  leaky_parent(const leaky_parent&) = delete;
  leaky_parent& operator=(const leaky_parent&) = delete;

 private:
  std::vector<int> left_;
};

class DecodedNameE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (running_windows_build())
      GTEST_SKIP() << "another process changes what Windows lets no one change of an open file";
  }
  // The book and the error texts, and an old decoded file unless the run is to be watched
  // making its own.
  void fill(const temp_folder& folder, bool old_decoded = true) {
    folder.write(book_name, book_bytes());
    install_error_file(folder);
    if (old_decoded) folder.write(decoded_name, stale_decoded);
  }
  // A run without interference, traced, and where its steps lie; none when it cannot be
  // traced, and `untraced` says why.
  landmarks plain_run() {
    if (running_through_runner()) {
      untraced = "traces the built program itself, not a runner";
      return {};
    }
    temp_folder folder;
    fill(folder);
    traced_run run = run_traced(folder, values(400), 0, [] {});
    untraced = run.untraceable;
    if (!untraced.empty()) return {};
    EXPECT_EQ(run.result.exit_code, 0) << run.result.out;
    const landmarks at = find_landmarks(run.calls);
    EXPECT_TRUE(at.book_locked < at.taken && at.taken < at.created && at.created < at.locked &&
                at.locked < at.checked && at.checked <= run.calls.size())
        << at.book_locked << " " << at.taken << " " << at.created << " " << at.locked << " "
        << at.checked;
    return at;
  }
  std::string untraced;
};

// What is put under the name.
enum class planted { held_file, read_only_file, link_to_nothing };

// A held file, a read-only file and a link to nothing, each renamed over the decoded name
// before every call from the end of statement 15 to the end of the closing of the decoded
// file. Only the old decoded file is ever deleted: a held or read-only file found under the
// name keeps it (statement 16 fails as it would have had it been there from the start);
// one put there once the old file is gone is refused as existing; one put over the new file
// fails the closing, whose records no longer reach the name; one put there after the last
// write leaves a completed run. A link, which can be neither held nor read-only, is replaced.
TEST_F(DecodedNameE2E, AFilePutUnderTheNameAtAnyMomentOfItsReplacementKeepsIt) {
  const landmarks at = plain_run();
  if (!untraced.empty()) GTEST_SKIP() << untraced;
  if (HasFailure()) return;
  struct row {
    const char* name;
    planted what;
    int refused_with;  // the report while the old file is not yet taken away; 0: replaced
  };
  const row rows[] = {
      {"a held file", planted::held_file, 160},
      {"a read-only file", planted::read_only_file, 137},
      {"a link to nothing", planted::link_to_nothing, 0},
  };
  const std::string other_text = "another program's file\r\n";
  for (const row& c : rows) {
    for (std::size_t moment = at.book_locked; moment <= at.checked + 1; ++moment) {
      SCOPED_TRACE(std::string(c.name) + " put under the name before call " +
                   std::to_string(moment));
      temp_folder folder;
      fill(folder);
      const std::string other = folder.file("other");
      std::optional<lock_holder> holder;
      if (c.what == planted::link_to_nothing) {
        ASSERT_EQ(::symlink("nowhere", other.c_str()), 0);
      } else {
        folder.write("other", other_text);
        if (c.what == planted::read_only_file) {
          ASSERT_EQ(::chmod(other.c_str(), 0444), 0);
        }
        if (c.what == planted::held_file) {
          holder.emplace(other, lock_kind::flock_shared);
          ASSERT_TRUE(holder->holding());
        }
      }
      const ino_t planted_inode = inode_of(other);

      const traced_run run = run_traced(folder, values(400), moment, [&] {
        ASSERT_EQ(::rename(other.c_str(), folder.file(decoded_name).c_str()), 0);
      });

      const run_result& r = run.result;
      if (moment <= at.taken && c.refused_with == 0) {
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, pause_text);
        EXPECT_EQ(folder.read(decoded_name), records(20));
      } else {
        ASSERT_EQ(inode_of(folder.file(decoded_name)), planted_inode)
            << "the file put under the name lost it";
        if (c.what != planted::link_to_nothing) {
          EXPECT_EQ(folder.read(decoded_name), other_text);
        }
        if (moment <= at.taken) {
          expect_report(r, c.refused_with, decoded_unit, 16);
        } else if (moment <= at.created) {
          expect_report(r, 150, decoded_unit, 16);
        } else if (moment <= at.checked) {
          expect_report(r, 125, decoded_unit + " RECORD=20", 33);
        } else {
          EXPECT_EQ(r.exit_code, 0);
          EXPECT_EQ(r.out, pause_text);
        }
      }
      if (holder) {
        EXPECT_TRUE(holder->release()) << "the holder lost its file";
      }
      EXPECT_EQ(private_names_left(folder), std::vector<std::string>{});
      if (HasFailure()) return;
    }
  }
}

// A handled interruption (Ctrl-C, Ctrl-\\, a hang-up, a request to end) that comes while the
// old file lies under its private name waits until the file is removed: the run then ends by
// that signal as it would have a moment later, and leaves no private name.
TEST_F(DecodedNameE2E, AnInterruptionWhileTheOldFileIsAsideLeavesNoPrivateName) {
  const landmarks at = plain_run();
  if (!untraced.empty()) GTEST_SKIP() << untraced;
  if (HasFailure()) return;
  for (const int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
    for (const std::size_t moment : {at.taken, at.taken + 1}) {
      SCOPED_TRACE(std::string(strsignal(signal)) + " before call " + std::to_string(moment));
      temp_folder folder;
      fill(folder);
      const traced_run run = run_traced(folder, values(400), [&](std::size_t number, pid_t pid) {
        if (number == moment) ::kill(pid, signal);
      });
      EXPECT_EQ(run.result.signal, signal) << run.result.out;
      EXPECT_FALSE(folder.exists(decoded_name));
      EXPECT_EQ(private_names_left(folder), std::vector<std::string>{});
      if (HasFailure()) return;
    }
  }
}

// Another program swaps a held file under the name just before the old file is taken away,
// and a third file takes the name as soon as the held one has been taken instead: the held
// file cannot have its name back. The run fails as for a file in use (error 160 at statement
// 16), never succeeds: the held file keeps its bytes under the one private name left, and the
// third file keeps the name.
TEST_F(DecodedNameE2E, AFileThatCannotHaveItsNameBackFailsTheRunAsInUse) {
  const landmarks at = plain_run();
  if (!untraced.empty()) GTEST_SKIP() << untraced;
  if (HasFailure()) return;
  temp_folder folder;
  fill(folder);
  const std::string held_text = "a held file\r\n";
  const std::string third_text = "a third file\r\n";
  folder.write("held", held_text);
  folder.write("third", third_text);
  lock_holder holder(folder.file("held"), lock_kind::flock_shared);
  ASSERT_TRUE(holder.holding());
  const std::string name = folder.file(decoded_name);
  const traced_run run = run_traced(folder, values(400), [&](std::size_t number, pid_t) {
    if (number == at.taken) {
      ASSERT_EQ(::rename(folder.file("held").c_str(), name.c_str()), 0);
    }
    if (number == at.taken + 1) {
      ASSERT_EQ(::rename(folder.file("third").c_str(), name.c_str()), 0);
    }
  });
  expect_report(run.result, 160, decoded_unit, 16);
  EXPECT_EQ(folder.read(decoded_name), third_text);
  const std::vector<std::string> left = private_names_left(folder);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(folder.read(left[0]), held_text);
  EXPECT_TRUE(holder.release()) << "the held file lost its name or its bytes";
}

// The private name is ".bookdecode-" and 16 hex digits in the decoded file's folder, and no
// run can foresee another's: with address randomisation off and the same old file (its inode
// kept by a second link), two runs take it away to different names.
TEST_F(DecodedNameE2E, ThePrivateNameIsNewEachRunAndOfOneForm) {
  if (running_through_runner()) GTEST_SKIP() << "watches the built program's own names";
  temp_folder folder;
  fill(folder);
  ASSERT_EQ(::link(folder.file(decoded_name).c_str(), folder.file("kept").c_str()), 0);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, folder.path.c_str(), IN_MOVED_TO), 0);
  const int persona = ::personality(0xffffffff);
  ASSERT_NE(::personality(static_cast<unsigned long>(persona) | ADDR_NO_RANDOMIZE), -1);
  std::vector<std::string> names;
  for (int run = 0; run < 2; ++run) {
    if (run > 0) {
      ASSERT_EQ(::unlink(folder.file(decoded_name).c_str()), 0);
      ASSERT_EQ(::link(folder.file("kept").c_str(), folder.file(decoded_name).c_str()), 0);
    }
    const run_result r = run_bookdecode(folder, values(400));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    alignas(inotify_event) char events[4096];
    const ssize_t n = ::read(watch, events, sizeof events);
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(events + at);
      if (event->len > 0) names.push_back(event->name);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  ::personality(static_cast<unsigned long>(persona));
  ::close(watch);
  ASSERT_EQ(names.size(), 2u);
  const std::regex form(R"(\.bookdecode-[0-9a-f]{16})");
  for (const std::string& name : names)
    EXPECT_TRUE(std::regex_match(name, form)) << name;
  EXPECT_NE(names[0], names[1]);
}

// Where the file system cannot rename without replacing, a folder that another program swaps
// under the name just before the old file is taken away gets its name back: the run fails as
// for a name in use (error 160), and leaves no private name.
TEST_F(DecodedNameE2E, WithoutNoReplaceAFolderSwappedUnderTheNameGetsItBack) {
  if (running_through_runner()) GTEST_SKIP() << "traces the built program itself, not a runner";
  const scoped_env refusing("BOOKDECODE_RUNNER",
                            "'" + std::string(BOOKDECODE_REFUSE_CALLS) + "' renameat2=EINVAL --");
  temp_folder plain;
  fill(plain);
  const traced_run first = run_traced(plain, values(400), 0, [] {});
  if (!first.untraceable.empty()) GTEST_SKIP() << first.untraceable;
  if (first.result.exit_code == 125) GTEST_SKIP() << first.result.err;  // no seccomp here
  ASSERT_EQ(first.result.exit_code, 0) << first.result.out << first.result.err;
  const landmarks at = find_landmarks(first.calls);
  temp_folder folder;
  fill(folder);
  ASSERT_EQ(::mkdir(folder.file("folder").c_str(), 0755), 0);
  folder.write("folder/inside", "kept\r\n");
  const std::string name = folder.file(decoded_name);
  const traced_run run = run_traced(folder, values(400), at.taken, [&] {
    ASSERT_EQ(::rename(name.c_str(), folder.file("moved").c_str()), 0);
    ASSERT_EQ(::rename(folder.file("folder").c_str(), name.c_str()), 0);
  });
  expect_report(run.result, 160, decoded_unit, 16);
  EXPECT_EQ(folder.read(decoded_name + "/inside"), "kept\r\n");
  EXPECT_EQ(private_names_left(folder), std::vector<std::string>{});
}

// A process takes the lock of the new decoded file before the program can (statement 16 then
// fails with the sharing violation), and may have put another file under the name: only the
// file the program made is removed again.
TEST_F(DecodedNameE2E, ANewFileLockedBeforeTheProgramIsRemovedButNoOtherFile) {
  const landmarks at = plain_run();
  if (!untraced.empty()) GTEST_SKIP() << untraced;
  if (HasFailure()) return;
  const std::string other_text = "another program's file\r\n";
  for (const bool put_another : {false, true}) {
    SCOPED_TRACE(put_another ? "another file put under the name" : "the name left alone");
    temp_folder folder;
    fill(folder);
    folder.write("other", other_text);
    const ino_t other_inode = inode_of(folder.file("other"));
    std::optional<lock_holder> holder;

    const traced_run run = run_traced(folder, values(400), at.locked, [&] {
      holder.emplace(folder.file(decoded_name), lock_kind::flock_shared);
      ASSERT_TRUE(holder->holding());
      if (put_another) {
        ASSERT_EQ(::rename(folder.file("other").c_str(), folder.file(decoded_name).c_str()), 0);
      }
    });

    expect_report(run.result, 160, decoded_unit, 16);
    if (put_another) {
      ASSERT_EQ(inode_of(folder.file(decoded_name)), other_inode) << "the other file lost its name";
      EXPECT_EQ(folder.read(decoded_name), other_text);
    } else {
      EXPECT_FALSE(folder.exists(decoded_name));
    }
    EXPECT_EQ(private_names_left(folder), std::vector<std::string>{});
  }
}

// While the run waits for its last value, another process takes the name from the decoded
// file: renames it, gives it another name and removes this one, or renames it and puts an
// empty file in its place. The records no longer reach the name, so the closing fails as a
// failed write (error 125 at statement 33), and a file put in its place is left alone.
TEST_F(DecodedNameE2E, TheNameTakenFromTheDecodedFileFailsItsClosing) {
  struct row {
    const char* name;
    std::function<void(const temp_folder&)> take;
    bool empty_file_left;
  };
  const auto moved = [](const temp_folder& f) {
    ASSERT_EQ(::rename(f.file(decoded_name).c_str(), f.file("moved").c_str()), 0);
  };
  const row rows[] = {
      {"renamed away", moved, false},
      {"linked elsewhere and unlinked",
       [](const temp_folder& f) {
         ASSERT_EQ(::link(f.file(decoded_name).c_str(), f.file("moved").c_str()), 0);
         ASSERT_EQ(::unlink(f.file(decoded_name).c_str()), 0);
       },
       false},
      {"renamed away and an empty file put in its place",
       [&](const temp_folder& f) {
         moved(f);
         f.write(decoded_name, "");
       },
       true},
  };
  const std::string all = values(400);
  const std::size_t last = values(399).size();
  for (const bool leaky : {false, true}) {
    for (const row& c : rows) {
      SCOPED_TRACE(std::string(c.name) + (leaky ? ", 68 descriptors left open" : ""));
      temp_folder folder;
      fill(folder, false);
      std::optional<leaky_parent> parent;
      if (leaky) parent.emplace();
      running_program p(folder, input_via::pipe);
      parent.reset();
      ASSERT_TRUE(wait_for_file(folder, decoded_name));
      p.send(all.substr(0, last));
      c.take(folder);

      const run_result r = p.finish(all.substr(last));

      expect_report(r, 125, decoded_unit + " RECORD=20", 33);
      EXPECT_EQ(folder.exists(decoded_name), c.empty_file_left);
      if (c.empty_file_left) {
        EXPECT_EQ(folder.read(decoded_name), "");
      }
    }
  }
}

// A process that ignores locks appends to the decoded file once its last write was checked:
// the closing cuts those bytes too, just before the file is closed.
TEST_F(DecodedNameE2E, BytesAppendedAfterTheLastWritesCheckAreCutAtTheClose) {
  const landmarks at = plain_run();
  if (!untraced.empty()) GTEST_SKIP() << untraced;
  if (HasFailure()) return;
  temp_folder folder;
  fill(folder);
  const traced_run run = run_traced(folder, values(400), at.checked + 1, [&] {
    const int fd = ::open(folder.file(decoded_name).c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    ::close(fd);
  });
  EXPECT_EQ(run.result.exit_code, 0) << run.result.out;
  EXPECT_EQ(folder.read(decoded_name), records(20));
}

// Whatever the umask, the decoded file is its owner's to read and write, as Windows makes it:
// the next run replaces it, root's too.
TEST_F(DecodedNameE2E, AFileMadeUnderARestrictiveUmaskIsReplacedByTheNextRun) {
  for (const mode_t mask : {0222, 0277, 0777}) {
    SCOPED_TRACE(mask);
    temp_folder folder;
    fill(folder, false);
    const mode_t before = ::umask(mask);
    const run_result first = run_bookdecode(folder, values(400));
    const run_result second = run_bookdecode(folder, values(400));
    ::umask(before);
    EXPECT_EQ(first.exit_code, 0) << first.out;
    EXPECT_EQ(second.exit_code, 0) << second.out;
    struct stat st {};
    ASSERT_EQ(::stat(folder.file(decoded_name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0600, 0600u);
    EXPECT_EQ(folder.read(decoded_name), records(20));
  }
}

// A process that ignores locks appends to the decoded file while the run waits for its last
// value: the closing cuts the file where its records end, so it holds them and nothing else;
// also when the parent left descriptors open.
TEST_F(DecodedNameE2E, BytesAppendedBehindTheRunAreCutAtTheClosing) {
  for (const bool leaky : {false, true}) {
    SCOPED_TRACE(leaky ? "68 descriptors left open" : "no descriptor left open");
    temp_folder folder;
    fill(folder, false);
    std::optional<leaky_parent> parent;
    if (leaky) parent.emplace();
    running_program p(folder, input_via::pipe);
    parent.reset();
    ASSERT_TRUE(wait_for_file(folder, decoded_name));
    const std::string all = values(400);
    const std::size_t last = values(399).size();
    p.send(all.substr(0, last));
    const int fd = ::open(folder.file(decoded_name).c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const std::string junk(1600, 'x');
    ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
    ::close(fd);

    const run_result r = p.finish(all.substr(last));

    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, pause_text);
    EXPECT_EQ(folder.read(decoded_name), records(20));
  }
}

}  // namespace
