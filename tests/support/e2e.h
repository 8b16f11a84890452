// Running the built program end to end in a temporary folder.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

// A temporary folder, removed with everything in it when the object goes away.
struct temp_folder {
  temp_folder();
  ~temp_folder();
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;

  std::string path;
  std::string file(const std::string& name) const;  // path of a file in the folder
  void write(const std::string& name, const std::string& bytes) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
};

// How standard input reaches the program. named_file: the `input` argument is the path of
// an existing file to read, for inputs too large to pass as bytes. nonblocking_pipe: a pipe
// whose reading end has O_NONBLOCK set, fed a piece at a time with pauses. folder: the run's
// own folder, opened for reading.
enum class input_via { file, pipe, dev_null, closed, named_file, nonblocking_pipe, folder };

struct run_result {
  int exit_code = -1;  // the process exit code; -1 when it died by a signal
  int signal = 0;      // the signal that ended it, if any
  std::string out;     // standard output bytes
  std::string err;     // standard error bytes
};

// Runs the program in `folder` with `input` on standard input. The program is the built
// bookdecode, or the command in the environment variable BOOKDECODE_RUNNER followed by the
// program path in BOOKDECODE_PROGRAM (how the Windows build runs under Wine). `env` adds
// variables; a value replaces the inherited one.
// `args` are extra words on the command line.
run_result run_bookdecode(const temp_folder& folder, const std::string& input,
                          input_via via = input_via::file,
                          const std::map<std::string, std::string>& env = {},
                          const std::vector<std::string>& args = {});

// A run started in the background, for cases where two instances must overlap. With
// input_via::pipe standard input stays open until `finish`, so the program waits at its first
// READ; `finish` then sends `input` in small pieces, closes the pipe and collects the result.
class running_program {
 public:
  running_program(const temp_folder& folder, input_via via,
                  const std::map<std::string, std::string>& env = {},
                  const std::vector<std::string>& args = {}, const std::string& input = {});
  ~running_program();  // kills the process if it was never finished
  running_program(const running_program&) = delete;
  running_program& operator=(const running_program&) = delete;

  // Sends part of the input (pipe only) and leaves the pipe open.
  void send(const std::string& input);
  // Sends the rest of the input (pipe only), closes it and waits; kills the process after
  // `timeout_seconds` (the result then carries the signal).
  run_result finish(const std::string& input = {}, int timeout_seconds = 60);

 private:
  pid_t pid_ = -1;
  int in_fd_ = -1;     // write end of the input pipe, or -1
  int out_fd_ = -1;    // read end of standard output
  int err_fd_ = -1;    // read end of standard error
  bool slow_ = false;  // input pieces go with a pause between them
};

// Waits until `name` exists in `folder` (a program started in the background has made it);
// false when it does not within ten seconds, scaled by slowdown().
bool wait_for_file(const temp_folder& folder, const std::string& name);

// The built error-text file, copied into `folder` as "quelb.eer".
void install_error_file(const temp_folder& folder);

// How many times its plain length every deadline of a test is: more for an instrumented
// build or a machine with few processors, where a correct program is slower.
int slowdown();
// `seconds` scaled by slowdown().
inline std::chrono::seconds deadline_of(int seconds) {
  return std::chrono::seconds(seconds * slowdown());
}

// Whether the program runs through a runner (under Wine or valgrind).
bool running_through_runner();

// Whether each run of the program also starts a host that runs it: Wine or valgrind (a
// runner), or the emulator of a cross build. Cases that make many runs make fewer there.
bool runs_through_a_host();

// Whether a pseudo-terminal can be opened here: a build chroot may have no /dev/pts.
bool pseudo_terminals_here();

// Whether the runner is the emulator of a cross build (qemu-user), which passes the signals
// sent to it on to the program.
bool running_under_emulator();

// Whether the program under test is a Windows .exe, run under Wine; a few cases differ there.
bool running_windows_build();

// The checks of a failed run: exit 4 without a signal, the report of error `shown` with
// `details` at `statement`, then the pause, and nothing on standard error.
void expect_report(const run_result& r, int shown, const std::string& details, int statement);

// The outcome of a shell command: its exit status (-1 when it did not exit) and both outputs.
struct command_result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a shell command in `folder`, capturing both outputs in files there.
command_result run_command(const temp_folder& folder, const std::string& command);

// The command that runs the program: the runner's words (BOOKDECODE_RUNNER, parted at blanks
// outside single quotes), if any, the program, then `args`.
std::vector<std::string> program_command(const std::vector<std::string>& args = {});
// The argument vector for exec of `words`, ended by a null pointer; it points into `words`.
// The same makes the environment vector of the entries of program_environment.
std::vector<char*> exec_argv(std::vector<std::string>& words);

// The folders of the system's own commands: the PATH every run of the program starts with
// unless its case sets one. The caller's PATH could hold error texts, or be too long to search,
// and change what a case sees.
inline constexpr const char* system_path = "/usr/bin:/bin";

// The environment a run of the program starts with, as NAME=VALUE entries: the tests' own, with
// PATH set to system_path, then `env`, whose values replace those.
std::vector<std::string> program_environment(const std::map<std::string, std::string>& env = {});

// Sets an environment variable for the life of the object.
class scoped_env {
 public:
  scoped_env(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~scoped_env() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

// The locks another process may hold on a file: flock's two kinds, POSIX record locks and
// open-file-description record locks for reading and for writing, and a lease of either kind.
enum class lock_kind {
  flock_shared,
  flock_exclusive,
  posix_read,
  posix_write,
  ofd_read,
  ofd_write,
  write_lease,
  read_lease
};
struct named_lock_kind {
  lock_kind kind;
  const char* name;
};
inline constexpr named_lock_kind every_lock_kind[] = {
    {lock_kind::flock_shared, "flock shared"},
    {lock_kind::flock_exclusive, "flock exclusive"},
    {lock_kind::posix_read, "POSIX read lock"},
    {lock_kind::posix_write, "POSIX write lock"},
    {lock_kind::ofd_read, "open-file-description read lock"},
    {lock_kind::ofd_write, "open-file-description write lock"},
    {lock_kind::write_lease, "write lease"},
    {lock_kind::read_lease, "read lease"},
};

// A child process that opens `path` and holds it under a lock of `kind` until `release`.
class lock_holder {
 public:
  lock_holder(const std::string& path, lock_kind kind);
  ~lock_holder();  // releases it if `release` was not called
  lock_holder(const lock_holder&) = delete;
  lock_holder& operator=(const lock_holder&) = delete;

  // Whether the child took its lock; when not, it has ended.
  bool holding() const { return holding_; }
  // Ends the child: true when its file still had a name and the bytes it had when locked.
  bool release();

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool holding_ = false;
};
