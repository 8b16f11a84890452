// Running the built program end to end: temporary folders, a child process with chosen
// standard input, and its captured output and exit code.
#include "tests/support/e2e.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "tests/support/fixture.h"

// POSIX leaves this declaration to the program. The parent reads it in program_environment, and
// the forked child points it at its own list.
extern char** environ;

namespace {

// Bytes handed to an input pipe per write, so the program sees its input arrive in pieces.
constexpr std::size_t pipe_piece = 7;

// A TMPDIR that is set but empty counts as unset; otherwise the names built from it would land in
// the root folder.
std::string temp_root() {
  const char* dir = std::getenv("TMPDIR");
  return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// The message is made from errno, so call this directly after the call that failed.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A pipe whose ends are not inherited across exec (the child gets only its dup2 copies).
void make_pipe(int ends[2]) {
  if (pipe(ends) != 0) fail("pipe");
  // If the program inherited the write end of its own input pipe, it would hold that pipe open and
  // never see the end of its input.
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  fcntl(ends[1], F_SETFD, FD_CLOEXEC);
}

// A file holding `bytes`, already unlinked, positioned at its start.
int input_file(const std::string& bytes) {
  std::string name = temp_root() + "/bookdecode-input-XXXXXX";
  int fd = mkstemp(name.data());
  if (fd < 0) fail("mkstemp");
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  // The open descriptor keeps the file alive without its name, so nothing is left on disk even
  // when the test is killed.
  unlink(name.c_str());
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("write input file");
    done += static_cast<std::size_t>(n);
  }
  // The child's copy of the descriptor shares this position. Without the seek the program would
  // start at the end and read nothing.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// The -1 makes a second call harmless, and it is also how finish knows that a stream is done.
void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

// Puts the words of BOOKDECODE_RUNNER first, then the program, then its arguments. A runner of '/a
// b/run' -q gives the two words /a b/run and -q: the quotes are dropped and the blank between them
// is kept.
std::vector<std::string> program_command(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  const char* runner = std::getenv("BOOKDECODE_RUNNER");
  // Words part at blanks, but not inside single quotes: a path in the build folder may hold
  // blanks (a checkout in "My Projects").
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (const char* at = runner != nullptr ? runner : ""; *at != '\0'; ++at) {
    if (*at == '\'') {
      quoted = !quoted;
      // A quote opens a word by itself, so a pair with nothing between them still gives an empty
      // argument.
      in_word = true;
    } else if (!quoted && (*at == ' ' || *at == '\t')) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += *at;
      in_word = true;
    }
  }
  // The last word has no blank after it to end it.
  if (in_word) words.push_back(word);
  const char* program = std::getenv("BOOKDECODE_PROGRAM");
  words.push_back(program != nullptr && *program != '\0' ? program : BOOKDECODE_BINARY);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

// The pointers lead into the strings of `words`, so that vector must outlive the result and stay
// unchanged until exec. The closing null is what exec needs to find the end, for arguments and for
// environment entries alike.
std::vector<char*> exec_argv(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

// Later layers win: the inherited variables, then the fixed PATH, then `env`, which may therefore
// replace PATH too. The map leaves one entry for each name.
std::vector<std::string> program_environment(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    // The split is at the first equals sign, so A=b=c gives the name A and the value b=c.
    std::size_t equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  variables["PATH"] = system_path;
  for (const auto& [name, value] : env)
    variables[name] = value;
  std::vector<std::string> assignments;
  for (const auto& [name, value] : variables)
    assignments.push_back(name + "=" + value);
  return assignments;
}

temp_folder::temp_folder() {
  std::string pattern = temp_root() + "/bookdecode-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  path = pattern;
}

// The error_code form keeps a failed removal from throwing out of the destructor.
temp_folder::~temp_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string temp_folder::file(const std::string& name) const {
  return path + "/" + name;
}

void temp_folder::write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file(name));
}

// A file that is missing throws, so a test cannot mistake it for an empty one.
std::string temp_folder::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file(name));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool temp_folder::exists(const std::string& name) const {
  std::error_code ignored;
  return std::filesystem::exists(file(name), ignored);
}

// What `input` means depends on `via`: the bytes themselves for file, a path for named_file. For
// the pipes it is not used here, as send or finish supplies the bytes later.
running_program::running_program(const temp_folder& folder, input_via via,
                                 const std::map<std::string, std::string>& env,
                                 const std::vector<std::string>& args, const std::string& input) {
  // A program that ends before it has read all its input must not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  int in_pipe[2] = {-1, -1};
  int out_pipe[2];
  int err_pipe[2];
  make_pipe(out_pipe);
  make_pipe(err_pipe);
  const bool piped = via == input_via::pipe || via == input_via::nonblocking_pipe;
  if (piped) make_pipe(in_pipe);
  // The flag belongs to the open pipe end, not to the descriptor, so the child's dup2 copy has it
  // as well. The write end stays blocking.
  if (via == input_via::nonblocking_pipe) fcntl(in_pipe[0], F_SETFL, O_NONBLOCK);
  slow_ = via == input_via::nonblocking_pipe;
  int in_fd = -1;
  if (via == input_via::file) in_fd = input_file(input);
  if (via == input_via::dev_null) in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (via == input_via::named_file) {
    in_fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) fail("open " + input);
  }
  if (via == input_via::folder)
    in_fd = open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (piped) in_fd = in_pipe[0];

  // The child's environment is built here: the child may only make async-signal-safe calls.
  std::vector<std::string> assignments = program_environment(env);
  // envp points into `assignments`, so both have to live until the child has called exec.
  std::vector<char*> envp = exec_argv(assignments);

  std::vector<std::string> words = program_command(args);
  std::vector<char*> argv = exec_argv(words);

  pid_ = fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    // The child: only async-signal-safe calls and exec from here on.
    if (in_fd >= 0) {
      // dup2 gives a copy without the close-on-exec flag, so descriptor 0 survives the exec while
      // the original is closed.
      dup2(in_fd, 0);
    } else {
      close(0);
    }
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // Set before execvp, which looks up a name without a slash through the PATH of this
    // environment.
    environ = envp.data();
    // The program runs inside the test's folder, so it finds its files by their bare names. _exit
    // leaves out the exit handlers and stream buffers copied from the parent.
    if (chdir(folder.path.c_str()) != 0) _exit(126);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (!piped && in_fd >= 0) close(in_fd);
  if (piped) {
    close(in_pipe[0]);
    in_fd_ = in_pipe[1];
  }
  // The parent must give up its write ends; while it held them, reading the output would never
  // come to an end and finish would not return.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
}

running_program::~running_program() {
  // pid_ is positive only while the child has not been waited for. finish sets it to -1, so a
  // process number that was used again is not killed here.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close_fd(in_fd_);
  close_fd(out_fd_);
  close_fd(err_fd_);
}

// Returns once the pipe has taken all the bytes, and leaves it open: the program sees more input
// but not yet its end. It needs a run started with one of the pipe kinds.
void running_program::send(const std::string& input) {
  for (std::size_t sent = 0; sent < input.size();) {
    const ssize_t n = write(in_fd_, input.data() + sent, input.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail("write input pipe");
    sent += static_cast<std::size_t>(n);
  }
}

// Feeds the input and drains both outputs in one poll loop, so that neither side can block for
// good on a full pipe. The loop ends when both outputs are closed; only then is the child waited
// for.
run_result running_program::finish(const std::string& input, int timeout_seconds) {
  run_result result;
  std::size_t sent = 0;
  if (in_fd_ >= 0 && input.empty()) close_fd(in_fd_);
  auto deadline = std::chrono::steady_clock::now() + deadline_of(timeout_seconds);
  bool killed = false;
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    pollfd fds[3];
    int count = 0;
    if (out_fd_ >= 0) fds[count++] = {out_fd_, POLLIN, 0};
    if (err_fd_ >= 0) fds[count++] = {err_fd_, POLLIN, 0};
    if (in_fd_ >= 0) fds[count++] = {in_fd_, POLLOUT, 0};
    // The wait of at most 100 ms lets the deadline be checked even when the program is silent.
    int ready = poll(fds, static_cast<nfds_t>(count), 100);
    if (ready < 0 && errno != EINTR) fail("poll");
    // After the kill the loop goes on, so output written before it is still collected until the
    // pipes close.
    if (!killed && std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      killed = true;
    }
    // When poll was interrupted or timed out, `ready` is not positive and the revents fields are
    // not looked at.
    for (int i = 0; i < count && ready > 0; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd_) {
        // An input of 16 bytes goes out as 7, 7 and 2.
        std::size_t piece = std::min(pipe_piece, input.size() - sent);
        ssize_t n = write(in_fd_, input.data() + sent, piece);
        if (n > 0) sent += static_cast<std::size_t>(n);
        // Slow enough that a reader that does not wait finds the pipe empty again and again.
        if (slow_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A program that ends early makes the write fail with EPIPE, which just stops the sending.
        // Closing after the last byte is what tells the program that its input is over.
        if ((n < 0 && errno != EINTR && errno != EAGAIN) || sent == input.size()) close_fd(in_fd_);
        continue;
      }
      char bytes[4096];
      // A closed pipe also wakes poll. The read then returns 0, which closes that stream and takes
      // it out of the next round.
      ssize_t n = ::read(fds[i].fd, bytes, sizeof bytes);
      if (n < 0 && errno == EINTR) continue;
      std::string& sink = fds[i].fd == out_fd_ ? result.out : result.err;
      if (n > 0) {
        sink.append(bytes, static_cast<std::size_t>(n));
      } else if (fds[i].fd == out_fd_) {
        close_fd(out_fd_);
      } else {
        close_fd(err_fd_);
      }
    }
  }
  close_fd(in_fd_);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  // Only one of the two applies: a program ended by a signal keeps the exit_code that run_result
  // starts with.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

run_result run_bookdecode(const temp_folder& folder, const std::string& input, input_via via,
                          const std::map<std::string, std::string>& env,
                          const std::vector<std::string>& args) {
  running_program program(folder, via, env, args, input);
  const bool piped = via == input_via::pipe || via == input_via::nonblocking_pipe;
  // Only a pipe still has its input to come; the other kinds were given theirs in the constructor.
  return program.finish(piped ? input : std::string{});
}

// True means only that the name is there; the program may still be writing the contents.
bool wait_for_file(const temp_folder& folder, const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + deadline_of(10);
  while (!folder.exists(name)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void install_error_file(const temp_folder& folder) {
  std::string built = std::string(BOOKDECODE_BUILD_DIR) + "/quelb.eer";
  std::error_code ignored;
  // Without a built file nothing is copied and nothing is reported, so the run goes ahead without
  // it.
  if (std::filesystem::exists(built, ignored)) {
    std::filesystem::copy_file(built, folder.file("quelb.eer"),
                               std::filesystem::copy_options::overwrite_existing, ignored);
  }
}

int slowdown() {
  const unsigned processors = std::thread::hardware_concurrency();
  // hardware_concurrency gives 0 when the number is unknown, which does not count as few. With a
  // factor of 3, two processors give 6 and eight give 3.
  return BOOKDECODE_TEST_SLOWDOWN * (processors != 0 && processors < 4 ? 2 : 1);
}

bool running_through_runner() {
  const char* runner = std::getenv("BOOKDECODE_RUNNER");
  return runner != nullptr && *runner != '\0';
}

bool runs_through_a_host() {
  return running_through_runner() || BOOKDECODE_CROSS_BUILD;
}

bool pseudo_terminals_here() {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return false;
  // Opening the master is not enough, as the other end may still be refused; each step is tried.
  // O_NOCTTY keeps the terminal from becoming the controlling one of the test process.
  bool usable = ::grantpt(master) == 0 && ::unlockpt(master) == 0;
  if (usable) {
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    usable = slave >= 0;
    if (usable) ::close(slave);
  }
  ::close(master);
  return usable;
}

bool running_under_emulator() {
  const char* runner = std::getenv("BOOKDECODE_RUNNER");
  // The whole runner text has to match, so a runner with any further words gives false, as does a
  // build with no emulator.
  return *BOOKDECODE_EMULATOR != '\0' && runner != nullptr &&
         std::string_view(runner) == BOOKDECODE_EMULATOR;
}

bool running_windows_build() {
  const char* program = std::getenv("BOOKDECODE_PROGRAM");
  const std::string_view name = program != nullptr ? program : "";
  return name.ends_with(".exe");
}

void expect_report(const run_result& r, int shown, const std::string& details, int statement) {
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 4);
  // Searching backwards from position 0 can match only at the very start, so no output may come
  // before the report.
  EXPECT_EQ(r.out.rfind("Error " + std::to_string(shown) + ":", 0), 0u) << r.out;
  // A line break may fall inside the wanted text, so the search runs on the report with its breaks
  // taken out.
  const std::string text = unbroken(r.out);
  EXPECT_NE(text.find(details), std::string::npos) << r.out;
  EXPECT_NE(text.find("At statement " + std::to_string(statement) + " of "), std::string::npos)
      << r.out;
  // The pause must come last with something before it. The size test goes first because the
  // subtraction would wrap round on a shorter output.
  EXPECT_TRUE(r.out.size() > pause_text.size() &&
              r.out.compare(r.out.size() - pause_text.size(), pause_text.size(), pause_text) == 0)
      << r.out;
  EXPECT_EQ(r.err, "");
}

command_result run_command(const temp_folder& folder, const std::string& command) {
  // The parentheses make the redirection cover the whole of a command with several parts. Both
  // files stay in the folder and are overwritten by the next call.
  const std::string line = "cd '" + folder.path + "' && (" + command + ") >out.txt 2>err.txt";
  const int raw = std::system(line.c_str());
  command_result result;
  if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
  result.out = folder.read("out.txt");
  result.err = folder.read("err.txt");
  return result;
}

namespace {

// Takes a lock of `kind` on the whole of fd's file: 0, or -1 with errno.
int take_lock(int fd, lock_kind kind) {
  // Zeroed start and length mean the whole file, however far it grows. The zero l_pid is needed as
  // well: the ofd commands refuse any other value.
  struct flock range {};
  range.l_whence = SEEK_SET;
  switch (kind) {
    case lock_kind::flock_shared:
      // flock waits for a lock in its way, while the fcntl calls below fail at once.
      return flock(fd, LOCK_SH);
    case lock_kind::flock_exclusive:
      return flock(fd, LOCK_EX);
    case lock_kind::posix_read:
    case lock_kind::ofd_read:
      range.l_type = F_RDLCK;
      break;
    case lock_kind::posix_write:
    case lock_kind::ofd_write:
      range.l_type = F_WRLCK;
      break;
    case lock_kind::write_lease:
    case lock_kind::read_lease:
      // Breaking the lease signals the holder, which keeps it for as long as it may.
      signal(SIGIO, SIG_IGN);
      return fcntl(fd, F_SETLEASE, kind == lock_kind::write_lease ? F_WRLCK : F_RDLCK);
  }
  const bool ofd = kind == lock_kind::ofd_read || kind == lock_kind::ofd_write;
  return fcntl(fd, ofd ? F_OFD_SETLK : F_SETLK, &range);
}

// pread brings its own offset, so the descriptor's position does not move. A read error ends the
// loop just as the end of the file does.
std::string bytes_of(int fd) {
  std::string bytes;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

}  // namespace

// Holds the lock in a child process, since a POSIX lock does not conflict with others of the same
// process. The child locks, notes the file's bytes, sends one byte through `ready` and then sleeps
// on `release`. The constructor returns once that byte arrives or the child has ended.
lock_holder::lock_holder(const std::string& path, lock_kind kind) {
  int ready[2];
  int release[2];
  make_pipe(ready);
  make_pipe(release);
  pid_ = fork();
  if (pid_ < 0) fail("fork");
  if (pid_ == 0) {
    close(ready[0]);
    // There is no exec here to close these ends. A child that kept the write end of `release`
    // would wait for itself for ever.
    close(release[1]);
    // A read lease is taken only through a descriptor open for reading alone.
    const int fd = open(path.c_str(), kind == lock_kind::read_lease ? O_RDONLY : O_RDWR);
    if (fd < 0 || take_lock(fd, kind) != 0) _exit(2);
    const std::string locked = bytes_of(fd);
    if (write(ready[1], "x", 1) != 1) _exit(2);
    char byte;
    (void)!read(release[0], &byte, 1);
    struct stat st {};
    // Status 0 means the file kept its name and its bytes while locked. A deleted or replaced file
    // has no links left and gives 1; a lock that was not obtained gives 2 earlier.
    _exit(fstat(fd, &st) == 0 && st.st_nlink > 0 && bytes_of(fd) == locked ? 0 : 1);
  }
  // With this copy closed, a child that ends without its lock makes the read below return 0, so
  // holding_ becomes false and nothing hangs.
  close(ready[1]);
  close(release[0]);
  release_fd_ = release[1];
  char byte = 0;
  holding_ = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
}

lock_holder::~lock_holder() {
  release();
}

// Closing the pipe wakes the child, whose exit status is the answer: true when the file was found
// unchanged. A second call gives false, and so the destructor may follow an explicit release.
bool lock_holder::release() {
  if (pid_ < 0) return false;
  close_fd(release_fd_);
  int status = -1;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
