// eertool: compiles the readable error texts into quelb.eer, and prints a quelb.eer back.
//
//   eertool SOURCE OUTPUT      compile SOURCE into the record file OUTPUT
//   eertool --dump FILE        print FILE in the source format (compiling that gives FILE again)
//   eertool --markdown SOURCE  print the texts of SOURCE marked "run" as a Markdown table
//   eertool --check SOURCE     check that SOURCE has a text for every status the run-time
//                              raises (pass/status_list.h), each giving its error number
//
// Source format, one entry per line; blank lines and lines starting with '#' are ignored:
//
//   INDEX [run] [sections=N[.N[.N[.N]]]] [kind=K] "TEXT"
//
// INDEX 1 to 255 is an error text (at most 146 characters), 256 to 268 a message fragment
// (at most its fragment's length; 263 and 266 are not used). Sections and kind belong to
// error texts only: up to four section numbers 1 to 255, kind 0 to 255 (0 when not given).
// "run" marks an error that a run of bookdecode can report; it is not stored in the file, and
// its text must read "Error N: WHAT HAPPENED; WHAT TO DO" with N = INDEX + 1, which the
// Markdown table splits into its columns.
// TEXT escapes: \" \\ \r \n \xHH. In the text itself "%&" shows a percent sign and "%\x13" and
// "%\x14" expand to fragments 267 and 264; any other byte after '%' is refused.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "diag/error_file_format.h"
#include "pass/status_list.h"

namespace {

constexpr int record_size = error_record_size;
constexpr int record_count = error_record_count;  // header, error texts, fragments
constexpr int text_room = error_text_bytes - 1;   // text characters; its NUL follows
constexpr int kind_at = error_section_kind_at;
constexpr int sections_at = error_sections_at;
constexpr int section_room = error_section_count;
constexpr const char* header = error_file_header;
constexpr std::size_t header_length = sizeof error_file_header - 1;

int text_limit(int index) {
  return index <= last_error_text ? text_room : fragment_length(index);
}

struct entry {
  int index = 0;
  int kind = 0;
  bool run = false;
  std::vector<int> sections;
  std::string text;
};

// Reads one source line; returns an error message, empty on success.
class line_parser {
 public:
  explicit line_parser(const std::string& line) : line_(line) {}

  std::string parse(entry& out) {
    skip_blanks();
    if (!number(out.index)) return "expected an index";
    if (out.index < 1 || out.index > last_fragment)
      return "index " + std::to_string(out.index) + " out of range 1 to 268";
    if (text_limit(out.index) == 0) return "record " + std::to_string(out.index) + " is not used";
    for (;;) {
      skip_blanks();
      if (at("sections=")) {
        if (std::string e = parse_sections(out); !e.empty()) return e;
      } else if (at("kind=")) {
        if (!number(out.kind) || out.kind > 255) return "kind must be 0 to 255";
      } else if (at_word("run")) {
        if (out.index > 255) return "a fragment takes no run mark";
        out.run = true;
        continue;
      } else {
        break;
      }
      if (out.index > last_error_text) return "a fragment takes no sections or kind";
    }
    if (!at("\"")) return "expected a quoted text";
    if (std::string e = parse_text(out.text); !e.empty()) return e;
    skip_blanks();
    if (pos_ != line_.size()) return "unexpected characters after the text";
    if (std::string e = check_percent(out.text); !e.empty()) return e;
    const int limit = text_limit(out.index);
    if (static_cast<int>(out.text.size()) > limit)
      return "text of " + std::to_string(out.text.size()) + " characters is longer than " +
             std::to_string(limit);
    if (out.run) return check_run_text(out);
    return "";
  }

 private:
  void skip_blanks() {
    while (pos_ < line_.size() && (line_[pos_] == ' ' || line_[pos_] == '\t'))
      ++pos_;
  }

  bool at(const char* word) {
    const std::string w(word);
    if (line_.compare(pos_, w.size(), w) != 0) return false;
    pos_ += w.size();
    return true;
  }

  // A word followed by a blank.
  bool at_word(const char* word) {
    const std::string w = std::string(word) + ' ';
    if (line_.compare(pos_, w.size(), w) != 0) return false;
    pos_ += w.size();
    return true;
  }

  static std::string check_run_text(const entry& e) {
    const std::string opening = "Error " + std::to_string(e.index + 1) + ": ";
    if (e.text.rfind(opening, 0) != 0) return "a run text must begin \"" + opening + "\"";
    const std::size_t split = e.text.find("; ", opening.size());
    if (split == std::string::npos || split == opening.size() || split + 2 == e.text.size())
      return "a run text must say what happened, \"; \" and what to do";
    return "";
  }

  bool number(int& out) {
    std::size_t start = pos_;
    long value = 0;
    while (pos_ < line_.size() && line_[pos_] >= '0' && line_[pos_] <= '9' && pos_ - start < 6)
      value = value * 10 + (line_[pos_++] - '0');
    if (pos_ == start) return false;
    if (pos_ < line_.size() && line_[pos_] >= '0' && line_[pos_] <= '9') value = 1000000;
    out = static_cast<int>(value);
    return true;
  }

  std::string parse_sections(entry& out) {
    for (;;) {
      int n = 0;
      if (!number(n) || n < 1 || n > 255) return "section numbers must be 1 to 255";
      out.sections.push_back(n);
      if (!at(".")) break;
    }
    if (static_cast<int>(out.sections.size()) > section_room) return "at most four section numbers";
    return "";
  }

  static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  std::string parse_text(std::string& out) {
    while (pos_ < line_.size()) {
      const char c = line_[pos_++];
      if (c == '"') return "";
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= line_.size()) break;
      const char e = line_[pos_++];
      if (e == '"' || e == '\\') {
        out += e;
      } else if (e == 'r') {
        out += '\r';
      } else if (e == 'n') {
        out += '\n';
      } else if (e == 'x') {
        const int hi = pos_ < line_.size() ? hex_digit(line_[pos_]) : -1;
        const int lo = pos_ + 1 < line_.size() ? hex_digit(line_[pos_ + 1]) : -1;
        if (hi < 0 || lo < 0) return "\\x needs two hexadecimal digits";
        if (hi == 0 && lo == 0) return "a text cannot hold a zero byte";
        out += static_cast<char>(hi * 16 + lo);
        pos_ += 2;
      } else {
        return std::string("bad escape \\") + e;
      }
    }
    return "the text has no closing quote";
  }

  static std::string check_percent(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '%') continue;
      const char next = i + 1 < text.size() ? text[i + 1] : '\0';
      if (next != 0x13 && next != 0x14 && next != '&')
        return "bad escape after %: use %&, %\\x13 or %\\x14";
      ++i;
    }
    return "";
  }

  const std::string& line_;
  std::size_t pos_ = 0;
};

void put_record(std::vector<std::uint8_t>& file, const entry& e) {
  std::uint8_t* r = file.data() + static_cast<std::size_t>(e.index) * record_size;
  for (std::size_t i = 0; i < e.text.size(); ++i)
    r[i] = static_cast<std::uint8_t>(e.text[i]);
  if (e.index > last_error_text) return;
  r[kind_at] = static_cast<std::uint8_t>(e.kind);
  for (std::size_t i = 0; i < e.sections.size(); ++i)
    r[sections_at + i] = static_cast<std::uint8_t>(e.sections[i]);
}

// Reads every entry of SOURCE; false after naming each bad line on standard error.
bool read_source(const std::string& source, std::vector<entry>& entries) {
  std::ifstream in(source, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open\n", source.c_str());
    return false;
  }
  std::map<int, int> seen;  // index -> line where it was given
  std::string line;
  int number = 0;
  bool failed = false;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    entry e;
    std::string error = line_parser(line).parse(e);
    if (error.empty() && seen.count(e.index))
      error = "index " + std::to_string(e.index) + " already given at line " +
              std::to_string(seen[e.index]);
    if (!error.empty()) {
      std::fprintf(stderr, "%s:%d: %s\n", source.c_str(), number, error.c_str());
      failed = true;
      continue;
    }
    seen[e.index] = number;
    entries.push_back(e);
  }
  return !failed;
}

int compile(const std::string& source, const std::string& output) {
  std::vector<entry> entries;
  if (!read_source(source, entries)) return 1;
  std::vector<std::uint8_t> file(static_cast<std::size_t>(record_count) * record_size, 0);
  for (std::size_t i = 0; i < header_length; ++i)
    file[i] = static_cast<std::uint8_t>(header[i]);
  for (const entry& e : entries)
    put_record(file, e);
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  out.close();  // a failure to write the last bytes shows only when the file is closed
  if (!out) {
    std::fprintf(stderr, "%s: cannot write\n", output.c_str());
    return 1;
  }
  return 0;
}

// A text as a Markdown table cell: the characters that mark up text are escaped, and the
// first letter is made upper case.
std::string cell(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\' || c == '`' || c == '*' || c == '_' || c == '|' || c == '<' || c == '[' ||
        c == ']')
      out += '\\';
    out += c;
  }
  if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 32);
  return out;
}

int markdown(const std::string& source) {
  std::vector<entry> entries;
  if (!read_source(source, entries)) return 1;
  std::map<int, const entry*> run;  // by the number a report shows
  for (const entry& e : entries)
    if (e.run) run[e.index + 1] = &e;
  std::printf("| Error | What happened | What to do |\n| ---: | --- | --- |\n");
  for (const auto& [shown, e] : run) {
    const std::size_t start = e->text.find(": ") + 2;
    const std::size_t split = e->text.find("; ", start);
    std::printf("| %d | %s | %s |\n", shown, cell(e->text.substr(start, split - start)).c_str(),
                cell(e->text.substr(split + 2)).c_str());
  }
  return 0;
}

struct listed_status {
  const char* name;
  std::int32_t status;
  const char* what;
};
#define LISTED_STATUS(name, status, what) {#name, status, what},
constexpr listed_status run_time_statuses[] = {PASS_STATUSES(LISTED_STATUS)};
#undef LISTED_STATUS

// A report of a status shows the text at the status's index, which must give the number the
// report shows: the index plus one.
int check(const std::string& source) {
  std::vector<entry> entries;
  if (!read_source(source, entries)) return 1;
  std::map<int, const entry*> by_index;
  for (const entry& e : entries)
    by_index[e.index] = &e;
  int missing = 0;
  for (const listed_status& s : run_time_statuses) {
    const int index = s.status & status_index_mask;
    const std::string opening = "Error " + std::to_string(index + 1) + ": ";
    const auto found = by_index.find(index);
    if (found != by_index.end() && found->second->text.rfind(opening, 0) == 0) continue;
    std::fprintf(stderr, "%s: no text \"%s...\" at index %d for %s (%s)\n", source.c_str(),
                 opening.c_str(), index, s.name, s.what);
    ++missing;
  }
  return missing == 0 ? 0 : 1;
}

std::string quoted(const std::uint8_t* text, int limit) {
  std::string out = "\"";
  for (int i = 0; i < limit && text[i] != 0; ++i) {
    const char c = static_cast<char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (text[i] < 0x20 || text[i] > 0x7E) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", text[i]);
      out += hex;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

int dump(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open\n", path.c_str());
    return 1;
  }
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  if (file.size() < static_cast<std::size_t>(record_count) * record_size) {
    std::fprintf(stderr, "%s: shorter than %d records\n", path.c_str(), record_count);
    return 1;
  }
  if (std::string(file.begin(), file.begin() + header_length) != header) {
    std::fprintf(stderr, "%s: no \"%s\" header\n", path.c_str(), header);
    return 1;
  }
  std::printf("# Dumped from %s\n", path.c_str());
  for (int index = 1; index < record_count; ++index) {
    const int limit = text_limit(index);
    if (limit == 0) continue;
    const std::uint8_t* r = file.data() + static_cast<std::size_t>(index) * record_size;
    std::ostringstream line;
    line << index;
    bool used = r[0] != 0;
    if (index <= last_error_text) {
      if (r[sections_at] != 0) {
        line << " sections=";
        for (int i = 0; i < section_room && r[sections_at + i] != 0; ++i)
          line << (i ? "." : "") << static_cast<int>(r[sections_at + i]);
        used = true;
      }
      if (r[kind_at] != 0) {
        line << " kind=" << static_cast<int>(r[kind_at]);
        used = true;
      }
    }
    if (!used) continue;
    line << ' ' << quoted(r, limit);
    std::printf("%s\n", line.str().c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--dump") return dump(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--markdown") return markdown(argv[2]);
  if (argc == 3 && std::string(argv[1]) == "--check") return check(argv[2]);
  if (argc == 3) return compile(argv[1], argv[2]);
  std::fprintf(stderr,
               "usage: eertool SOURCE OUTPUT\n       eertool --dump FILE\n"
               "       eertool --markdown SOURCE\n       eertool --check SOURCE\n");
  return 2;
}
