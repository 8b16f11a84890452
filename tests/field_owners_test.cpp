// Who writes the fields of the unit record (units/fcb.h): the buffer's window only the buffer
// module, the record position only steps in units/ (each field from three files at most), and
// listio no field of the record at all. A write is an assignment, a compound assignment or an
// increment of `.field` or `->field` in the run-time's sources, comments and texts left out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/source_tree.h"

namespace {

namespace fs = std::filesystem;

// The only writers of the buffer's window.
const std::set<std::string> buffer_module = {"units/buffer.h", "units/buffer.cpp"};
constexpr std::size_t most_record_writers = 3;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text with comments and the insides of string and character literals blanked, lines kept.
std::string code_only(const std::string& text) {
  std::string out = text;
  enum { code, line_comment, block_comment, literal } state = code;
  char quote = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    const char next = i + 1 < out.size() ? out[i + 1] : '\0';
    switch (state) {
      case code:
        if (c == '/' && next == '/') {
          state = line_comment;
        } else if (c == '/' && next == '*') {
          state = block_comment;
        } else if (c == '"' || c == '\'') {
          state = literal;
          quote = c;
          continue;
        } else {
          continue;
        }
        out[i] = ' ';
        break;
      case line_comment:
        if (c == '\n') {
          state = code;
        } else {
          out[i] = ' ';
        }
        break;
      case block_comment:
        if (c == '*' && next == '/') {
          out[i] = out[i + 1] = ' ';
          ++i;
          state = code;
        } else if (c != '\n') {
          out[i] = ' ';
        }
        break;
      case literal:
        if (c == '\\') {
          out[i] = ' ';
          if (i + 1 < out.size()) out[++i] = ' ';
        } else if (c == quote) {
          state = code;
        } else if (c != '\n') {
          out[i] = ' ';
        }
        break;
    }
  }
  return out;
}

// The members of each struct declared in the header: a declaration line that ends in ';'
// and is no function.
std::map<std::string, std::vector<std::string>> struct_members(const fs::path& header) {
  static const std::regex opening(R"(^struct (\w+)\b[^;]*\{\s*$)");
  static const std::regex member(R"(^\s+[\w:<>]+[\s\*]+(\w+)\s*(\[[^\]]*\])?;)");
  std::map<std::string, std::vector<std::string>> structs;
  std::istringstream lines(code_only(read_text(header)));
  std::string current;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, opening)) {
      current = m[1].str();
    } else if (line.rfind("};", 0) == 0) {
      current.clear();
    } else if (!current.empty() && std::regex_search(line, m, member)) {
      structs[current].push_back(m[1].str());
    }
  }
  return structs;
}

// The files of the run-time (relative to root) in which `field` is written.
std::set<std::string> writers_of(const std::map<std::string, std::string>& sources,
                                 const std::string& field) {
  const std::regex write(
      "(\\.|->)" + field +
      "\\b\\s*([-+*/%|&^]?=[^=]|\\+\\+|--)|(\\+\\+|--)\\s*[\\w.>\\-\\[\\]()*]*(\\.|->)" + field +
      "\\b");
  std::set<std::string> files;
  for (const auto& [file, text] : sources)
    if (text.find(field) != std::string::npos && std::regex_search(text, write)) files.insert(file);
  return files;
}

// The run-time's sources with comments and texts blanked.
std::map<std::string, std::string> run_time_code(const fs::path& root) {
  std::map<std::string, std::string> code;
  for (const auto& [file, text] : run_time_sources(root))
    code[file] = code_only(text);
  return code;
}

std::string joined(const std::set<std::string>& files) {
  std::string text;
  for (const std::string& file : files)
    text += (text.empty() ? "" : " ") + file;
  return text;
}

// What breaks the rules above in the tree at root, one line per fault; empty when none.
std::vector<std::string> ownership_faults(const fs::path& root) {
  const auto structs = struct_members(root / "units/fcb.h");
  const auto sources = run_time_code(root);
  std::vector<std::string> faults;
  auto fields_of = [&structs](const std::string& name) {
    const auto found = structs.find(name);
    return found != structs.end() ? found->second : std::vector<std::string>{};
  };
  for (const std::string& field : fields_of("buffer_window")) {
    std::set<std::string> others;
    for (const std::string& file : writers_of(sources, field))
      if (buffer_module.count(file) == 0) others.insert(file);
    if (!others.empty()) faults.push_back(field + " written outside the buffer: " + joined(others));
  }
  for (const std::string& field : fields_of("record_position")) {
    const std::set<std::string> files = writers_of(sources, field);
    std::set<std::string> outside;
    for (const std::string& file : files)
      if (file.rfind("units/", 0) != 0) outside.insert(file);
    if (!outside.empty()) faults.push_back(field + " written outside units: " + joined(outside));
    if (files.size() > most_record_writers)
      faults.push_back(field + " written from " + std::to_string(files.size()) +
                       " files: " + joined(files));
  }
  std::set<std::string> every_field;
  for (const auto& [name, members] : structs)
    every_field.insert(members.begin(), members.end());
  for (const std::string& field : every_field) {
    std::set<std::string> in_listio;
    for (const std::string& file : writers_of(sources, field))
      if (file.rfind("listio/", 0) == 0) in_listio.insert(file);
    if (!in_listio.empty()) faults.push_back(field + " written by listio: " + joined(in_listio));
  }
  return faults;
}

TEST(FieldOwners, EachFieldOfTheUnitRecordIsWrittenOnlyByItsOwners) {
  const fs::path root = BOOKDECODE_SOURCE_DIR;
  // The check must see the record's groups and a write it allows.
  const auto structs = struct_members(root / "units/fcb.h");
  ASSERT_GE(structs.count("buffer_window") + structs.count("record_position"), 2u);
  EXPECT_GE(structs.at("record_position").size(), 8u);
  EXPECT_EQ(writers_of(run_time_code(root), "buffer_pos"), buffer_module);

  const std::vector<std::string> faults = ownership_faults(root);
  EXPECT_TRUE(faults.empty()) << one_per_line(faults);
}

TEST(FieldOwners, TheCheckFindsEveryKindOfWriteAndNoRead) {
  const std::string header =
      "struct buffer_window {\n  std::uint16_t buffer_pos;  // index\n  std::uint8_t "
      "held[4];\n};\nstruct record_position {\n  std::int32_t column;\n};\n"
      "struct fcb : buffer_window, record_position {\n  fcb* next;\n  int name() const;\n};\n";
  const std::vector<planted_case> cases = {
      {"reads, comparisons, comments and texts",
       {{"listio/a.cpp",
         "if (f.column == 0 && f->buffer_pos != 2) x = f.column;\n"
         "// f.column = 1;\nconst char* t = \"f.column = 2\";\n/* f->next = 0; */\n"}},
       {}},
      {"writes where they belong",
       {{"units/buffer.cpp", "f.buffer_pos = 0;\n++f.buffer_pos;\n"},
        {"units/reading.cpp", "f.column += 1;\n"}},
       {}},
      {"a record field written from four files and outside units",
       {{"units/a.cpp", "f.column = 1;\n"},
        {"units/b.cpp", "f->column -= 1;\n"},
        {"units/c.cpp", "--f.column;\n"},
        {"diag/d.cpp", "err->column++;\n"}},
       {"column written outside units: diag/d.cpp",
        "column written from 4 files: diag/d.cpp units/a.cpp units/b.cpp units/c.cpp"}},
      {"the buffer moved by a record step",
       {{"units/reading.cpp", "f.buffer_pos |= 1;\n"}},
       {"buffer_pos written outside the buffer: units/reading.cpp"}},
      {"listio writing a field of any group",
       {{"listio/output.cpp", "f.next = nullptr;\n"}},
       {"next written by listio: listio/output.cpp"}},
  };
  expect_planted_faults(cases, ownership_faults, {{"units/fcb.h", header}});
}

}  // namespace
