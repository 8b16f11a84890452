// The questions the program answers instead of running: --help and --version, and /? on
// Windows. Every other argument is ignored.
#pragma once

enum class command_line_request { run, help, version };

// What the command line asks for: the first argument that is a question decides.
command_line_request requested(int argc, const char* const* argv);

// Writes the usage or the version to standard output and returns true when the command line
// asks a question (the program then ends with exit code 0, having opened no file); returns
// false, having done nothing, when the program is to run.
bool answer_command_line(int argc, const char* const* argv);
