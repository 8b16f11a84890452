// The answers to --help and --version, and the usage error for an unknown option, written
// before start-up and before any file is touched.
#include "diag/command_line.h"

#include <algorithm>
#include <cstring>
#include <iterator>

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

// Text for one standard stream, gathered and written in as few writes as it takes, as a
// stream would: a reader that stops early (`| head -n 3`) finds the whole usage in the pipe.
// The first failure is kept and ends the writing.
class stream_writer {
 public:
  explicit stream_writer(plat::DWORD which) : which_(which) {}

  void put(const char* text) { put(text, std::strlen(text)); }

  void put(const char* text, std::size_t length) {
    while (length > 0) {
      if (used_ == sizeof buffer_) flush();
      const std::size_t n = std::min(length, sizeof buffer_ - used_);
      std::memcpy(buffer_ + used_, text, n);
      used_ += n;
      text += n;
      length -= n;
    }
  }

  // Writes what is gathered; ERROR_SUCCESS while every byte so far went, else the error of
  // the write that failed (ERROR_INVALID_HANDLE: the stream is closed).
  plat::DWORD flush() {
    const char* bytes = buffer_;
    while (used_ > 0 && error_ == plat::ERROR_SUCCESS) {
      const plat::HANDLE stream = plat::os->GetStdHandle(which_);
      plat::DWORD written = 0;
      if (stream == nullptr || stream == plat::INVALID_HANDLE_VALUE) {
        error_ = plat::ERROR_INVALID_HANDLE;
      } else if (!plat::os->WriteFile(stream, bytes, static_cast<plat::DWORD>(used_), &written,
                                      nullptr)) {
        error_ = plat::os->GetLastError();
        if (error_ == plat::ERROR_SUCCESS) error_ = plat::ERROR_GEN_FAILURE;
      } else if (written == 0) {
        error_ = plat::ERROR_GEN_FAILURE;
      } else {
        bytes += written;
        used_ -= written;
      }
    }
    used_ = 0;
    return error_;
  }

 private:
  plat::DWORD which_;
  char buffer_[2048];
  std::size_t used_ = 0;
  plat::DWORD error_ = plat::ERROR_SUCCESS;
};

// The C library's words for the errors a write of standard output meets, as other console
// tools print them.
const char* write_error_text(plat::DWORD error) {
  switch (error) {
    case plat::ERROR_DISK_FULL:
      return "No space left on device";
    case plat::ERROR_INVALID_HANDLE:
      return "Bad file descriptor";
    case plat::ERROR_BROKEN_PIPE:
      return "Broken pipe";
    case plat::ERROR_ACCESS_DENIED:
      return "Permission denied";
    default:
      return "Input/output error";
  }
}

constexpr const char usage_line[] = "Usage: bookdecode [--help | --version]";

// The usage, one line each; the data folder goes after the line that names it.
constexpr const char* help_lines[] = {
    usage_line,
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
    "4 after an error report, 2 for an unknown option.",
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
    "",
    // The package's maintainers, as debian/control names them.
    "Report bugs to: maintainers@users.noreply.c-seed-56f88fea.example",
};

// The answer to --version, in the form of GNU tools: name and version, the copyright of
// LICENSE and the licence.
constexpr const char* version_lines[] = {
    ("bookdecode " BOOKDECODE_VERSION),  // one line, the name joined to the version
    "Copyright (c) 2026 bookdecode developers",
    "License MIT: <https://opensource.org/license/mit>.",
    "This is free software: you are free to change and redistribute it.",
    "There is NO WARRANTY, to the extent permitted by law.",
};

void put_lines(stream_writer& out, const char* const* lines, std::size_t count,
               const char* data_folder) {
  for (std::size_t i = 0; i < count; ++i) {
    if (lines[i] == nullptr) {
      out.put("                               ");
      out.put(data_folder);
    } else {
      out.put(lines[i]);
    }
    out.put(line_end);
  }
}

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// An option: an argument that begins with '-', or '/' on Windows. A lone "-" names standard
// input by custom and is no option.
bool is_option(const char* arg) {
#ifdef _WIN32
  if (arg[0] == '/') return true;
#endif
  return arg[0] == '-' && arg[1] != '\0';
}

// The first option of the command line, or null when there is none.
const char* first_option(int argc, const char* const* argv) {
  for (int i = 1; i < argc && argv[i] != nullptr; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return nullptr;  // the options end here
    if (is_option(argv[i])) return argv[i];
  }
  return nullptr;
}

command_line_request classify(const char* option) {
  if (option == nullptr) return command_line_request::run;
  if (std::strcmp(option, "--help") == 0) return command_line_request::help;
  if (std::strcmp(option, "--version") == 0) return command_line_request::version;
#ifdef _WIN32
  if (std::strcmp(option, "/?") == 0) return command_line_request::help;
#endif
  return command_line_request::usage_error;
}

// What is wrong with `option`, in the words of GNU tools, then the usage and where to read
// more.
void put_usage_error(stream_writer& err, const char* option) {
  const bool takes_no_value = starts_with(option, "--help=") || starts_with(option, "--version=");
  if (takes_no_value) {
    err.put("bookdecode: option '");
    err.put(option, static_cast<std::size_t>(std::strchr(option, '=') - option));
    err.put("' doesn't allow an argument");
  } else {
    err.put("bookdecode: unrecognized option '");
    err.put(option);
    err.put("'");
  }
  err.put(line_end);
  err.put(usage_line);
  err.put(line_end);
  err.put("Try 'bookdecode --help' for more information.");
  err.put(line_end);
}

}  // namespace

command_line_request requested(int argc, const char* const* argv) {
  return classify(first_option(argc, argv));
}

std::optional<int> answer_command_line(int argc, const char* const* argv, const char* data_folder) {
  const char* option = first_option(argc, argv);
  const command_line_request request = classify(option);
  if (request == command_line_request::run) return std::nullopt;
  if (request == command_line_request::usage_error) {
    stream_writer err(plat::STD_ERROR_HANDLE);
    put_usage_error(err, option);
    err.flush();
    return 2;
  }
  stream_writer out(plat::STD_OUTPUT_HANDLE);
  if (request == command_line_request::help) {
    put_lines(out, help_lines, std::size(help_lines), data_folder);
  } else {
    put_lines(out, version_lines, std::size(version_lines), data_folder);
  }
  const plat::DWORD error = out.flush();
  if (error == plat::ERROR_SUCCESS) return 0;
  // An answer that did not reach its reader is a failure the caller must see, as with any
  // console tool; the message's own failure leaves nothing more to tell.
  stream_writer message(plat::STD_ERROR_HANDLE);
  message.put("bookdecode: write error: ");
  message.put(write_error_text(error));
  message.put(line_end);
  message.flush();
  return 1;
}

std::optional<int> answer_command_line(int argc, const char* const* argv) {
#ifdef _WIN32
  return answer_command_line(argc, argv, "the folder of bookdecode.exe");
#else
  return answer_command_line(argc, argv, installed_error_file_folder);
#endif
}
