// The options the program answers instead of running: --help and --version, and /? on
// Windows. Any other option is a usage error; arguments that are not options are ignored.
#pragma once

#include <optional>

enum class command_line_request { run, help, version, usage_error };

// What the command line asks for: the first option decides. An option is an argument that
// begins with '-' (or '/' on Windows), except "-" alone; "--" ends the options.
command_line_request requested(int argc, const char* const* argv);

// Writes the usage or the version to standard output when the command line asks for one, or
// a usage error to standard error when it holds an unknown option, having opened no file,
// and gives the exit code: 0 for an answer, 1 when the answer could not be written (a full
// or closed standard output), which standard error then says, 2 for a usage error. Gives
// nothing, having done nothing, when the program is to run. `data_folder` is the folder the
// usage names as the last place searched for the error texts.
std::optional<int> answer_command_line(int argc, const char* const* argv, const char* data_folder);
// The same, naming the data folder the program was built for.
std::optional<int> answer_command_line(int argc, const char* const* argv);
