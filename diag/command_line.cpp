// The answers to --help and --version, written before start-up and before any file is touched.
#include "diag/command_line.h"

#include <algorithm>
#include <cstring>

#include "diag/error_file.h"
#include "platform/platform.h"

#ifndef BOOKDECODE_VERSION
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

void put_help(stream_writer& out, [[maybe_unused]] const char* data_folder) {
  for (const char* line : help_lines) {
    if (line == nullptr) {
      out.put("                               ");
#ifdef _WIN32
      out.put("the folder of bookdecode.exe");
#else
      out.put(data_folder);
#endif
    } else {
      out.put(line);
    }
    out.put(line_end);
  }
}

}  // namespace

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

std::optional<int> answer_command_line(int argc, const char* const* argv, const char* data_folder) {
  const command_line_request request = requested(argc, argv);
  if (request == command_line_request::run) return std::nullopt;
  stream_writer out(plat::STD_OUTPUT_HANDLE);
  if (request == command_line_request::help) {
    put_help(out, data_folder);
  } else {
    out.put("bookdecode " BOOKDECODE_VERSION);
    out.put(line_end);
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
