// Interrupting the built program with real signals while it waits for input on a FIFO or a
// pseudo-terminal: the records completed so far reach the decoded file, exactly those, and the
// process ends at once by that signal, without the end-of-program pause.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/e2e_cases.h"
#include "tests/support/fixture.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The exit code of a Windows program ended by a console control event (STATUS_CONTROL_C_EXIT),
// as Wine passes it on: its low 8 bits.
constexpr int windows_interrupted_code = 0x3A;

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ASSERT_GT(n, 0) << std::strerror(errno);
    done += static_cast<std::size_t>(n);
  }
}

// How the program's standard input is given, and how it is interrupted.
enum class input_kind { fifo, terminal };
constexpr int hang_up = -1;         // not a signal: the terminal's other side is closed
constexpr int ctrl_backslash = -2;  // not a signal: Ctrl-\ typed at the terminal

// Standard input for one run: a FIFO held open for writing by the test, or a pseudo-terminal
// in line mode without echo whose slave side becomes the program's controlling terminal.
struct program_input {
  input_kind kind;
  std::string fifo_path;
  int writer = -1;       // where the test types: the FIFO, or the terminal's master side
  int queue = -1;        // where the bytes not yet read can be counted
  std::string terminal;  // the slave's name

  program_input(input_kind k, const temp_folder& folder) : kind(k) {
    if (kind == input_kind::fifo) {
      fifo_path = folder.file("input.fifo");
      if (mkfifo(fifo_path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
      writer = ::open(fifo_path.c_str(), O_RDWR | O_CLOEXEC);
      queue = writer;
    } else {
      writer = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (writer < 0 || grantpt(writer) != 0 || unlockpt(writer) != 0) {
        throw std::runtime_error("no pseudo-terminal");
      }
      terminal = ptsname(writer);
      queue = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      termios mode{};
      tcgetattr(queue, &mode);
      mode.c_lflag |= ICANON;
      mode.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
      tcsetattr(queue, TCSANOW, &mode);
    }
    if (writer < 0 || queue < 0) throw std::runtime_error("cannot open the input");
  }
  ~program_input() {
    if (queue >= 0 && queue != writer) ::close(queue);
    if (writer >= 0) ::close(writer);
  }
  program_input(const program_input&) = delete;
  program_input& operator=(const program_input&) = delete;

  // Closes the typing side: the end of input of a FIFO, the hang-up of a terminal.
  void close_writer() {
    if (queue == writer) queue = -1;
    ::close(writer);
    writer = -1;
  }
  int unread() const {
    int n = 0;
    return queue >= 0 && ioctl(queue, FIONREAD, &n) == 0 ? n : 0;
  }
};

// The signals that stand for console control events.
constexpr int interruption_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGXCPU};

// The program running in `folder` with `input` on standard input; `ignored` (0 for none) is a
// signal it is started with set to be ignored, `file_limit` (0 for none) the largest file it
// may write, in bytes. It makes no core file.
class interrupted_program {
 public:
  interrupted_program(const temp_folder& folder, const program_input& input, int ignored,
                      rlim_t file_limit = 0) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> words = program_command();
    std::vector<char*> argv = exec_argv(words);
    std::vector<std::string> variables = program_environment();
    std::vector<char*> envp = exec_argv(variables);

    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      // The child: only async-signal-safe calls and exec from here on.
      int in = -1;
      if (input.kind == input_kind::terminal) {
        setsid();
        in = ::open(input.terminal.c_str(), O_RDWR);
        if (in < 0 || ioctl(in, TIOCSCTTY, 0) != 0) _exit(125);
      } else {
        in = ::open(input.fifo_path.c_str(), O_RDONLY);
      }
      if (in < 0) _exit(125);
      dup2(in, 0);
      dup2(out[1], 1);
      dup2(out[1], 2);
      for (int number : interruption_signals)
        signal(number, number == ignored ? SIG_IGN : SIG_DFL);
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      if (file_limit != 0) {
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = file_limit;
        setrlimit(RLIMIT_FSIZE, &limit);
      }
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (chdir(folder.path.c_str()) != 0) _exit(126);
      environ = envp.data();
      execvp(argv[0], argv.data());
      _exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
  }
  ~interrupted_program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  interrupted_program(const interrupted_program&) = delete;
  interrupted_program& operator=(const interrupted_program&) = delete;

  pid_t pid() const { return pid_; }

  // Waits until the program has taken all its input and sits waiting for more: nothing left
  // unread and the process asleep for a while.
  bool wait_until_waiting(const program_input& input) const {
    const auto deadline = std::chrono::steady_clock::now() + deadline_of(60);
    int quiet = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      quiet = input.unread() == 0 && state() == 'S' ? quiet + 1 : 0;
      if (quiet == (running_windows_build() ? 25 : 10)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Waits for the end (killing the program after a minute) and collects its output.
  run_result finish() {
    run_result result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + deadline_of(60);
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) kill(pid_, SIGKILL);
      std::this_thread::sleep_for(10ms);
    }
    pid_ = -1;
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    char bytes[4096];
    for (ssize_t n; (n = ::read(out_, bytes, sizeof bytes)) > 0;)
      result.out.append(bytes, static_cast<std::size_t>(n));
    return result;
  }

 private:
  // The process state letter from /proc: 'S' while it sleeps in a call.
  char state() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() ? line[paren + 2] : '?';
  }

  pid_t pid_ = -1;
  int out_ = -1;  // the program's standard output and error
};

struct interruption_case {
  const char* name;
  input_kind input;
  int values;        // values typed before the interruption
  int how;           // the signal sent, hang_up or ctrl_backslash
  int ignored;       // a signal the program is started with ignored; 0 for none
  int kept;          // records the decoded file then holds
  int ended_by;      // the signal the process ends by; 0: it exits with code 4 instead
  const char* out;   // what standard output then holds; null: the end-of-input report
  rlim_t limit = 0;  // the largest file the program may write, in bytes; 0 for none
};

const interruption_case cases[] = {
    {"fifo_sigint", input_kind::fifo, 399, SIGINT, 0, 19, SIGINT, ""},
    {"fifo_sigterm", input_kind::fifo, 399, SIGTERM, 0, 19, SIGTERM, ""},
    {"fifo_sighup", input_kind::fifo, 399, SIGHUP, 0, 19, SIGHUP, ""},
    {"fifo_no_record_completed", input_kind::fifo, 19, SIGINT, 0, 0, SIGINT, ""},
    // Ctrl-\ and the soft CPU limit: the records are kept, then the signal's own action.
    {"fifo_sigquit", input_kind::fifo, 250, SIGQUIT, 0, 12, SIGQUIT, ""},
    {"fifo_sigxcpu", input_kind::fifo, 250, SIGXCPU, 0, 12, SIGXCPU, ""},
    {"terminal_ctrl_backslash", input_kind::terminal, 250, ctrl_backslash, 0, 12, SIGQUIT, ""},
    // A file-size limit cuts the routine's own write: the file keeps the whole records that
    // reached it.
    {"fifo_sigterm_limit_1", input_kind::fifo, 250, SIGTERM, 0, 0, SIGTERM, "", 1},
    {"fifo_sigterm_limit_21", input_kind::fifo, 250, SIGTERM, 0, 0, SIGTERM, "", 21},
    {"fifo_sigterm_limit_23", input_kind::fifo, 250, SIGTERM, 0, 1, SIGTERM, "", 23},
    {"fifo_sigterm_limit_100", input_kind::fifo, 250, SIGTERM, 0, 4, SIGTERM, "", 100},
    {"fifo_sigterm_limit_250", input_kind::fifo, 250, SIGTERM, 0, 11, SIGTERM, "", 250},
    {"fifo_sigterm_limit_439", input_kind::fifo, 250, SIGTERM, 0, 12, SIGTERM, "", 439},
    {"terminal_sigint", input_kind::terminal, 399, SIGINT, 0, 19, SIGINT, ""},
    {"terminal_sigterm", input_kind::terminal, 399, SIGTERM, 0, 19, SIGTERM, ""},
    {"terminal_hang_up", input_kind::terminal, 399, hang_up, 0, 19, SIGHUP, ""},
    // Waiting in the end-of-program pause, every unit already closed.
    {"terminal_sigint_in_the_pause", input_kind::terminal, 400, SIGINT, 0, 20, SIGINT,
     pause_text.c_str()},
    // Started ignoring SIGINT (a background job): the signal changes nothing, and the end of
    // input then ends the run with its report.
    {"fifo_sigint_ignored_from_the_start", input_kind::fifo, 399, SIGINT, SIGINT, 19, 0, nullptr},
    {"fifo_sigquit_ignored_from_the_start", input_kind::fifo, 399, SIGQUIT, SIGQUIT, 19, 0,
     nullptr},
    {"fifo_sigxcpu_ignored_from_the_start", input_kind::fifo, 399, SIGXCPU, SIGXCPU, 19, 0,
     nullptr},
};

void PrintTo(const interruption_case& c, std::ostream* out) {
  *out << c.name;
}

// Why a case cannot be run against the Windows build under Wine, or null when it can.
const char* wine_limit(const interruption_case& c) {
  if (c.input == input_kind::terminal) {
    return "under Wine a terminal is not the program's console, and its hang-up and signals "
           "do not reach it as console control events";
  }
  if (c.how != SIGINT) return "Wine turns only SIGINT into a console control event (Ctrl-C)";
  if (c.ignored != 0)
    return "Wine does not carry a signal ignored from the start over to the program";
  return nullptr;
}

// The output without the line qemu-user adds on standard error when a signal's own action
// dumps core (Ctrl-\); the program's own output is unchanged.
std::string without_emulator_note(std::string out) {
  const std::string note = "qemu: uncaught target signal ";
  if (!running_under_emulator()) return out;
  const std::size_t at = out.find(note);
  if (at != std::string::npos) out.erase(at, out.find('\n', at) + 1 - at);
  return out;
}

class InterruptionE2E : public ::testing::TestWithParam<interruption_case> {};

TEST_P(InterruptionE2E, KeepsTheCompletedRecordsAndEndsAtOnce) {
  const interruption_case& c = GetParam();
  const bool wine = running_windows_build();
  if (wine && wine_limit(c) != nullptr) GTEST_SKIP() << wine_limit(c);
  if (!wine && running_through_runner() && !running_under_emulator()) {
    GTEST_SKIP() << "the signal would reach the runner (BOOKDECODE_RUNNER), not the program";
  }
  if (c.input == input_kind::terminal && !pseudo_terminals_here())
    GTEST_SKIP() << "no pseudo-terminal here";

  temp_folder folder;
  folder.write(book_name, book_bytes());
  program_input input(c.input, folder);
  interrupted_program program(folder, input, c.ignored, c.limit);
  write_all(input.writer, values(c.values, c.input == input_kind::terminal ? "\n" : "\r\n"));
  ASSERT_TRUE(program.wait_until_waiting(input)) << "the program never waited for more input";
  ASSERT_TRUE(folder.exists(decoded_name));

  if (c.how == hang_up) {
    input.close_writer();
  } else if (c.how == ctrl_backslash) {
    write_all(input.writer, "\x1c");
  } else {
    ASSERT_EQ(kill(program.pid(), c.how), 0);
  }
  if (c.ignored != 0) {
    // Still waiting after the signal: only the end of its input ends it.
    ASSERT_TRUE(program.wait_until_waiting(input));
    input.close_writer();
  }
  const run_result got = program.finish();

  EXPECT_EQ(folder.read(decoded_name), records(c.kept));
  if (c.ended_by == 0) {
    EXPECT_EQ(got.signal, 0);
    EXPECT_EQ(got.exit_code, 4);
  } else if (wine) {
    // A Windows process has no signals: it ends with the code of a console control event.
    EXPECT_EQ(got.signal, 0);
    EXPECT_EQ(got.exit_code, windows_interrupted_code);
  } else {
    EXPECT_EQ(got.signal, c.ended_by) << "exit code " << got.exit_code;
  }
  if (c.out != nullptr) {
    EXPECT_EQ(without_emulator_note(got.out), c.out);
  } else {
    // The report of the missing 400th value, then the pause; with the texts where an
    // installed copy of the program keeps them, the report has its text.
    EXPECT_TRUE(got.out.find("error # 94") != std::string::npos ||
                got.out.rfind("Error 94: ", 0) == 0)
        << got.out;
    EXPECT_EQ(got.out.substr(got.out.size() - pause_text.size()), pause_text);
  }
  EXPECT_EQ(folder.read(book_name), book_bytes());
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptionE2E, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A real soft CPU limit: after 250 values the program reads one endless line (a hole of a
// sparse file, NUL bytes without a line end) until its second of CPU time is up. The signal
// the system then sends keeps the 12 whole records and ends the process.
TEST(InterruptionE2E, TheSoftCpuLimitKeepsTheCompletedRecords) {
  if (running_windows_build()) GTEST_SKIP() << "Windows has no CPU-time signal";
  if (running_through_runner()) GTEST_SKIP() << "the limit would cut the runner, not the program";
  if (std::system("command -v prlimit >/dev/null 2>&1") != 0) GTEST_SKIP() << "no prlimit";
  temp_folder folder;
  folder.write(book_name, book_bytes());
  install_error_file(folder);
  const std::string input = folder.file("input");
  const std::string head = values(250) + "A";
  folder.write("input", head);
  ASSERT_EQ(::truncate(input.c_str(), static_cast<off_t>(head.size() + (std::uint64_t{1} << 40))),
            0);

  // The hard limit, far above the soft one, ends a program that ignored the signal.
  const scoped_env limited("BOOKDECODE_RUNNER", "prlimit --cpu=1:120 --core=0");
  const run_result r = run_bookdecode(folder, input, input_via::named_file);

  EXPECT_EQ(r.signal, SIGXCPU) << "exit code " << r.exit_code << "\n" << r.out;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(folder.read(decoded_name), records(12));
  EXPECT_EQ(folder.read(book_name), book_bytes());
}

}  // namespace
