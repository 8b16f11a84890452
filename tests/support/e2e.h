// Running the built program end to end in a temporary folder.
#pragma once

#include <map>
#include <string>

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

// How standard input reaches the program.
enum class input_via { file, pipe, dev_null, closed };

struct run_result {
  int exit_code = -1;        // the process exit code; -1 when it died by a signal
  int signal = 0;            // the signal that ended it, if any
  std::string out;           // standard output bytes
  std::string err;           // standard error bytes
};

// Runs the program in `folder` with `input` on standard input. The program is the built
// bookdecode, or the command in the environment variable BOOKDECODE_RUNNER followed by the
// program path in BOOKDECODE_PROGRAM (how the Windows build runs under Wine). `env` adds
// variables; a value replaces the inherited one.
run_result run_bookdecode(const temp_folder& folder, const std::string& input,
                          input_via via = input_via::file,
                          const std::map<std::string, std::string>& env = {});

// The built error-text file, copied into `folder` as "quelb.eer".
void install_error_file(const temp_folder& folder);

// Whether the program runs under Wine (some POSIX-only cases are skipped there).
bool running_windows_build();
