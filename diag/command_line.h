// The questions the program answers instead of running: --help and --version, and /? on
// Windows. Every other argument is ignored.
#pragma once

#include <optional>

#include "diag/error_file.h"

enum class command_line_request { run, help, version };

// What the command line asks for: the first argument that is a question decides.
command_line_request requested(int argc, const char* const* argv);

// Writes the usage or the version to standard output when the command line asks a question,
// having opened no file, and gives the exit code: 0, or 1 when the answer could not be
// written (a full or closed standard output), which standard error then says. Gives nothing,
// having done nothing, when the program is to run. The usage names `data_folder` as the
// place looked in last for the error texts (on Windows, the folder of the program instead).
std::optional<int> answer_command_line(int argc, const char* const* argv,
                                       const char* data_folder = installed_error_file_folder);
