// The answers to --help and --version, written before start-up and before any file is touched.
#include "diag/command_line.h"

#include <cstring>

#include "diag/error_file.h"
#include "platform/platform.h"

#ifndef BOOKDECODE_VERSION
// Used when the build sets no version. A replacement must also be a quoted string literal, because
// it is joined to the program name at compile time; this default prints "bookdecode 0.0.0".
#define BOOKDECODE_VERSION "0.0.0"
#endif

namespace {

#ifdef _WIN32
constexpr const char line_end[] = "\r\n";
#else
constexpr const char line_end[] = "\n";
#endif

// Goes through plat::os, so a system table must be installed before any question is answered; main
// sees to that first.
void write_out(const char* text, std::size_t length) {
  const plat::HANDLE out = plat::os->GetStdHandle(plat::STD_OUTPUT_HANDLE);
  if (out == nullptr || out == plat::INVALID_HANDLE_VALUE) return;
  while (length > 0) {
    plat::DWORD written = 0;
    // One call may take only part of the text, so the loop goes on from the first unwritten byte.
    // A call that succeeds but writes nothing also ends it, or it would repeat forever.
    if (!plat::os->WriteFile(out, text, static_cast<plat::DWORD>(length), &written, nullptr) ||
        written == 0)
      return;
    text += written;
    length -= written;
  }
}

void write_out(const char* text) {
  write_out(text, std::strlen(text));
}

// The usage, one line each; the data folder goes after the line that names it.
constexpr const char* help_lines[] = {
    "Usage: bookdecode [--help | --version]",
    "",
    "Decodes a book from 400 typed letters. \"Book of the Law.txt\" must exist in the",
    "current folder; \"Book of the Law Decoded.txt\" there is replaced by 20 lines of",
    "20 values read from standard input, one value per line (lines end in CR LF).",
    "",
    "Files:",
    "  Book of the Law.txt          must exist; held open, never read",
    "  Book of the Law Decoded.txt  replaced; 20 lines of 20 values",
    "  quelb.eer                    the error texts: first in the current folder,",
    "                               then in each folder of PATH, then in",
    nullptr,  // the data folder
    "",
    "Exit codes: 0 when all 400 values were read and the decoded file is complete,",
    "4 after an error report.",
    "",
    "  --help     show this text and exit",
    "  --version  show the name and version and exit",
#ifdef _WIN32
    "  /?         the same as --help",
    "",
    "More in README.txt beside bookdecode.exe.",
#else
    "",
    "More in the manual page: man bookdecode",
#endif
};

void write_help() {
  for (const char* line : help_lines) {
    // The null entry must be caught before write_out, which takes strlen of its argument. An empty
    // string is different: it gives a blank line.
    if (line == nullptr) {
      // Indents to the column of the descriptions under "Files:"; the folder follows on the same
      // line.
      write_out("                               ");
#ifdef _WIN32
      write_out("the folder of bookdecode.exe");
#else
      write_out(installed_error_file_folder);
#endif
    } else {
      write_out(line);
    }
    write_out(line_end);
  }
}

}  // namespace

// Arguments must match whole and in case. For "x --version --help", x matches nothing and
// --version returns before --help is looked at.
command_line_request requested(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg == nullptr) break;
    if (std::strcmp(arg, "--help") == 0) return command_line_request::help;
    if (std::strcmp(arg, "--version") == 0) return command_line_request::version;
#ifdef _WIN32
    if (std::strcmp(arg, "/?") == 0) return command_line_request::help;
#endif
  }
  return command_line_request::run;
}

bool answer_command_line(int argc, const char* const* argv) {
  switch (requested(argc, argv)) {
    case command_line_request::run:
      return false;
    case command_line_request::help:
      write_help();
      return true;
    case command_line_request::version:
      write_out("bookdecode " BOOKDECODE_VERSION);
      write_out(line_end);
      return true;
  }
  // Reached only by a value outside the three enumerators, which counts as no question.
  return false;
}
