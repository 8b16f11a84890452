// Who writes the fields of the unit record (units/fcb.h): each group of fields only the files
// its comment in fcb.h names (a field's own line may name one more), the record as a whole
// only the files the record's comment names, and listio no field at all. The writes are found
// in the compiler's syntax tree of every source of units/, listio/, diag/ and pass/ (through
// clang-query, of Debian's clang-tools), not in the text: any use of a field that is not a
// read is a write, so an assignment, an increment, a reference or pointer to the field that is
// not const (memset(&f.column, ...) among them), a group reached as a base that is not const
// (static_cast<record_position&>(f) = {}) and an assignment or memset of the whole record all
// count. The sources are read as this system and as Windows compile them. platform/ lies below
// units/ and cannot see the record (tests/layering_test.cpp). The statement status is checked the
// same way: `iostat` is written only by the steps of pass/status.h and pass/status.cpp, each named
// for its rule.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/source_tree.h"

namespace {

namespace fs = std::filesystem;

// The folders whose sources may write the record.
const std::vector<std::string> record_folders = {"units", "listio", "diag", "pass"};
// What the run-time's sources need defined to compile; no warnings, which differ from one
// compiler to the next.
const char* const compile_flags =
    "-std=c++20 -w -D_FILE_OFFSET_BITS=64 -DBOOKDECODE_DATA_DIR='\"\"' "
    "-DBOOKDECODE_VERSION='\"\"'";

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The groups of fields and their writers, as units/fcb.h states them.
struct record_owners {
  std::vector<std::string> groups;                          // the record's bases
  std::map<std::string, std::set<std::string>> of_group;    // "fcb": the record as a whole
  std::map<std::string, std::set<std::string>> also_field;  // a field's own further writer
};

// The paths of run-time files named in a text.
std::set<std::string> named_files(const std::string& text) {
  static const std::regex path(R"(\b(units|listio|diag|pass|platform)/\w+\.(h|cpp)\b)");
  std::set<std::string> files;
  for (std::sregex_iterator m(text.begin(), text.end(), path), end; m != end; ++m)
    files.insert(m->str());
  return files;
}

// Reads the owners from the header: the files named in each sentence "... only by FILES." in
// the comment above each struct, and "also written by FILE" in a field's line comment.
record_owners owners_in(const std::string& header) {
  static const std::regex opening(R"(^struct (\w+)( : ([\w, ]+))? \{)");
  static const std::regex also(R"(^\s+[^/]*?(\w+)\s*(\[[^\]]*\])?;\s*//.*also written by (.*)$)");
  record_owners owners;
  std::istringstream lines(header);
  std::string comment;
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (line.rfind("//", 0) == 0) {
      comment += line.substr(2);
      continue;
    }
    if (std::regex_search(line, m, opening)) {
      for (std::size_t by = comment.find("only by "); by != std::string::npos;
           by = comment.find("only by ", by + 1)) {
        const std::set<std::string> files =
            named_files(comment.substr(by, comment.find(". ", by) - by));
        owners.of_group[m[1].str()].insert(files.begin(), files.end());
      }
      if (m[1].str() == "fcb") {
        std::istringstream bases(m[3].str());
        for (std::string base; std::getline(bases >> std::ws, base, ',');)
          owners.groups.push_back(base);
      }
    } else if (std::regex_search(line, m, also)) {
      owners.also_field[m[1].str()] = named_files(m[3].str());
    }
    comment.clear();
  }
  return owners;
}

// A write the syntax tree shows: in `file` at `line`, of `field` of `group` ("fcb": the record's
// own fields), or of the whole group where `field` is empty; group "record" is the whole record
// and "iostat" the statement status.
struct field_write {
  std::string file;
  int line;
  std::string group;
  std::string field;
  bool operator<(const field_write& o) const {
    return std::tie(file, line, group, field) < std::tie(o.file, o.line, o.group, o.field);
  }
};

// What is a write, in clang-query's matchers: a use of a field is a read only where its value
// is taken, it is bound to a const reference, its address or its array goes to a pointer to
// const, or it stands in sizeof. Uses in the compiler's own copy and assignment functions show
// at their callers.
const char* const write_rules = R"query(
set output diag
let generated hasAncestor(functionDecl(isImplicit()))
let toconst implicitCastExpr(hasType(pointerType(pointee(isConstQualified()))))
let reading anyOf(generated,
  allOf(hasType(qualType(isConstQualified())), unless(hasParent(cxxConstCastExpr()))),
  hasParent(implicitCastExpr(hasCastKind("CK_LValueToRValue"))),
  hasParent(implicitCastExpr(hasCastKind("CK_NoOp"), hasType(qualType(isConstQualified())))),
  hasParent(unaryExprOrTypeTraitExpr()),
  hasParent(unaryOperator(hasOperatorName("&"), hasParent(toconst))),
  hasParent(implicitCastExpr(hasCastKind("CK_ArrayToPointerDecay"),
    anyOf(hasParent(toconst),
          hasParent(arraySubscriptExpr(
            hasParent(implicitCastExpr(hasCastKind("CK_LValueToRValue")))))))))
let record cxxRecordDecl(hasName("::fcb"))
# The whole record assigned, or given as a pointer to bytes to fill; a pointer past it, to the
# name's room, is none.
match cxxOperatorCallExpr(hasOverloadedOperatorName("="),
  hasArgument(0, expr(hasType(qualType(hasDeclaration(record)))))).bind("record")
match castExpr(
  hasSourceExpression(expr(hasType(pointerType(pointee(hasDeclaration(record)))),
    unless(ignoringParenImpCasts(binaryOperator())))),
  hasType(pointerType(pointee(unless(isConstQualified()),
    unless(hasDeclaration(cxxRecordDecl()))))),
  unless(generated)).bind("record")
)query";

// The statement status written other than by reading, by name or as the member it names.
const char* const status_rules = R"query(
match declRefExpr(to(varDecl(hasName("::iostat"))), unless(reading)).bind("iostat")
match expr(ignoringParens(memberExpr(member(fieldDecl(hasName("iostat"),
  hasParent(cxxRecordDecl(hasName("::statement_state"))))))),
  unless(hasParent(parenExpr())), unless(reading)).bind("iostat")
)query";

// The files that write the statement status.
const std::set<std::string> status_steps = {"pass/status.h", "pass/status.cpp"};

// The matchers of a group of fields, GROUP standing for its name ("fcb": the record's own
// fields): a field used other than by reading, or by a pointer to member.
const char* const field_rules = R"query(
let group cxxRecordDecl(hasName("::GROUP"))
let field fieldDecl(hasParent(group)).bind("field")
match expr(ignoringParens(memberExpr(member(field))), unless(hasParent(parenExpr())),
  unless(reading)).bind("GROUP")
match unaryOperator(hasOperatorName("&"), hasUnaryOperand(declRefExpr(to(field)))).bind("GROUP")
)query";

// The group as a whole, reached as a base of the record that is not const.
const char* const group_rules = R"query(
let open qualType(hasDeclaration(group), unless(isConstQualified()))
match castExpr(anyOf(hasCastKind("CK_DerivedToBase"), hasCastKind("CK_UncheckedDerivedToBase")),
  anyOf(hasType(open), hasType(pointerType(pointee(open)))),
  unless(hasParent(memberExpr())), unless(generated)).bind("GROUP")
)query";

std::string for_group(std::string rules, const std::string& group) {
  for (std::size_t at; (at = rules.find("GROUP")) != std::string::npos;)
    rules.replace(at, 5, group);
  return rules;
}

// The whole clang-query script for the record's groups.
std::string query_script(const std::vector<std::string>& groups) {
  std::string script = std::string(write_rules) + status_rules;
  for (const std::string& group : groups)
    script += for_group(field_rules, group) + for_group(group_rules, group);
  return script + for_group(field_rules, "fcb");
}

// The run-time sources of the tree at root that may write the record.
std::vector<fs::path> record_sources(const fs::path& root) {
  std::vector<fs::path> sources;
  for (const std::string& folder : record_folders) {
    if (!fs::is_directory(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder))
      if (entry.is_regular_file() && entry.path().extension() == ".cpp")
        sources.push_back(entry.path());
  }
  return sources;
}

bool have_clang_query() {
  return std::system("command -v clang-query >/dev/null 2>&1") == 0;
}

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word)
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The systems whose branches of the sources are read: this one, and Windows.
const std::vector<std::string> systems = {"", "-D_WIN32"};

// What clang-query prints for the script over the sources, its messages included, read as
// each of the systems compiles them, all at once; the highest exit status in `status`.
std::string run_clang_query(const fs::path& root, const std::string& script, int& status) {
  file_tree scratch;
  scratch.file("query", script);
  std::string sources;
  for (const fs::path& source : record_sources(root))
    sources += " " + quoted(source.string());
  std::vector<FILE*> runs;
  for (const std::string& system : systems) {
    const std::string command = "clang-query -f " + quoted((scratch.root() / "query").string()) +
                                sources + " -- " + compile_flags + " " + system + " -I" +
                                quoted(root.string()) + " 2>&1";
    runs.push_back(popen(command.c_str(), "r"));
  }
  std::string text;
  status = 0;
  for (FILE* out : runs) {
    if (out == nullptr) {
      status = -1;
      continue;
    }
    char chunk[4096];
    for (std::size_t n; (n = fread(chunk, 1, sizeof chunk, out)) > 0;)
      text.append(chunk, n);
    const int wait_status = pclose(out);
    status = std::max(status, WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 255);
  }
  return text;
}

// The field declared on a line of the header.
std::string field_on(const std::vector<std::string>& header_lines, int line) {
  static const std::regex declared(R"((\w+)\s*(\[[^\]]*\])?\s*;)");
  std::smatch m;
  if (line < 1 || line > static_cast<int>(header_lines.size())) return "?";
  const std::string& text = header_lines[static_cast<std::size_t>(line - 1)];
  return std::regex_search(text, m, declared) ? m[1].str() : "?";
}

// The writes in clang-query's matches, and in `faults` every message of the compiler (a source
// that does not compile is not checked, so it fails the check).
std::set<field_write> writes_in(const fs::path& root, const std::string& output,
                                const std::set<std::string>& ids,
                                std::vector<std::string>& faults) {
  static const std::regex bound(R"re(^(.+):(\d+):\d+: note: "(\w+)" binds here$)re");
  static const std::regex message(R"(^(.+):(\d+):\d+: (fatal error|error): (.*)$)");
  std::vector<std::string> header_lines;
  {
    std::istringstream header(read_text(root / "units/fcb.h"));
    for (std::string line; std::getline(header, line);)
      header_lines.push_back(line);
  }
  std::set<field_write> writes;
  field_write current{};
  auto finish = [&] {
    if (!current.group.empty()) writes.insert(current);
    current = {};
  };
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (line.rfind("Match #", 0) == 0) {
      finish();
    } else if (std::regex_match(line, m, message)) {
      // Each system's reading shows the same message once.
      const std::string fault = "does not compile: " + line;
      if (std::find(faults.begin(), faults.end(), fault) == faults.end()) faults.push_back(fault);
    } else if (std::regex_match(line, m, bound)) {
      const std::string id = m[3].str();
      const std::string file =
          fs::path(m[1].str()).lexically_normal().lexically_relative(root).generic_string();
      if (id == "field") {
        current.field = field_on(header_lines, std::stoi(m[2].str()));
      } else if (ids.count(id) != 0) {
        current.file = file;
        current.line = std::stoi(m[2].str());
        current.group = id;
      }
    }
  }
  finish();
  return writes;
}

// The writes of the record's fields in the tree at root; in `faults` what kept them from being
// found.
std::set<field_write> record_writes(const fs::path& root, const record_owners& owners,
                                    std::vector<std::string>& faults) {
  int status = 0;
  const std::string output = run_clang_query(root, query_script(owners.groups), status);
  std::set<std::string> ids = {"record", "fcb", "iostat"};
  ids.insert(owners.groups.begin(), owners.groups.end());
  const std::set<field_write> writes = writes_in(root, output, ids, faults);
  // Without a compiler's message, its first line says why it failed (a matcher it lacks).
  if (status != 0 && faults.empty())
    faults.push_back("clang-query ended with " + std::to_string(status) + ": " +
                     output.substr(0, output.find('\n')));
  return writes;
}

std::string joined(const std::set<std::string>& files) {
  std::string text;
  for (const std::string& file : files)
    text += (text.empty() ? "" : " ") + file;
  return text;
}

// Each of the writes that breaks the rules, after the faults already found: one line per
// fault, empty when none.
std::vector<std::string> ownership_faults(const record_owners& owners,
                                          const std::set<field_write>& writes,
                                          std::vector<std::string> faults) {
  for (const std::string& group : owners.groups)
    if (owners.of_group.count(group) == 0)
      faults.push_back(group + " names no writers in units/fcb.h");
  for (const field_write& w : writes) {
    const std::string where = w.file + ":" + std::to_string(w.line);
    if (w.group == "iostat") {
      if (status_steps.count(w.file) == 0)
        faults.push_back("iostat written by " + where + ", not through pass/status.h");
      continue;
    }
    if (w.group == "fcb") {
      if (w.file.rfind("listio/", 0) == 0)
        faults.push_back(w.field + " written by listio: " + where);
      continue;
    }
    const std::string whole = w.group == "record" ? "fcb" : w.group;
    std::set<std::string> allowed =
        owners.of_group.count(whole) ? owners.of_group.at(whole) : std::set<std::string>{};
    if (w.field.empty()) {
      if (allowed.count(w.file) == 0)
        faults.push_back((w.group == "record" ? "the record" : w.group) +
                         " written as a whole by " + where + ", not by " + joined(allowed));
      continue;
    }
    if (owners.also_field.count(w.field))
      allowed.insert(owners.also_field.at(w.field).begin(), owners.also_field.at(w.field).end());
    if (allowed.count(w.file) == 0) faults.push_back(w.field + " written by " + where);
  }
  return faults;
}

// What breaks the rules in the tree at root.
std::vector<std::string> ownership_faults(const fs::path& root) {
  const record_owners owners = owners_in(read_text(root / "units/fcb.h"));
  std::vector<std::string> faults;
  const std::set<field_write> writes = record_writes(root, owners, faults);
  return ownership_faults(owners, writes, faults);
}

TEST(FieldOwners, TheUnitRecordAndTheStatusAreWrittenOnlyByTheirOwners) {
  if (!have_clang_query()) GTEST_SKIP() << "no clang-query: install clang-tools to run this check";
  const fs::path root = BOOKDECODE_SOURCE_DIR;
  const record_owners owners = owners_in(read_text(root / "units/fcb.h"));
  ASSERT_EQ(owners.groups.size(), 3u) << "the record's groups of fields, as its bases";
  std::vector<std::string> faults;
  const std::set<field_write> writes = record_writes(root, owners, faults);
  // The check must see the writes it allows.
  std::set<std::string> buffer_pos_writers;
  for (const field_write& w : writes)
    if (w.field == "buffer_pos") buffer_pos_writers.insert(w.file);
  EXPECT_EQ(buffer_pos_writers, (std::set<std::string>{"units/buffer.h", "units/buffer.cpp"}));
  faults = ownership_faults(owners, writes, faults);
  EXPECT_TRUE(faults.empty()) << one_per_line(faults);
}

// A planted source: the real header, and a function of the given body over records f and g.
std::pair<std::string, std::string> planted(const std::string& file, const std::string& body) {
  return {
      file,
      "#include <cstring>\n#include <algorithm>\n#include <utility>\n#include \"pass/status.h\"\n"
      "#include \"units/fcb.h\"\nvoid take(std::int32_t&);\nvoid look(const std::int32_t&);\n"
      "void plant(fcb& f, fcb* g) {\n" +
          body + "\n}\n"};
}

TEST(FieldOwners, TheCheckFindsEveryKindOfWriteAndNoRead) {
  if (!have_clang_query()) GTEST_SKIP() << "no clang-query: install clang-tools to run this check";
  const fs::path real = BOOKDECODE_SOURCE_DIR;
  std::vector<std::pair<std::string, std::string>> header;
  for (const char* file : {"units/fcb.h", "platform/platform.h", "platform/os_calls.h",
                           "pass/status.h", "pass/status_list.h"})
    header.emplace_back(file, read_text(real / file));
  // The planted body starts on line 9.
  const std::vector<planted_case> cases = {
      {"reads of every kind",
       {planted(
           "listio/a.cpp",
           "std::int32_t x = f.column + g->column; look(f.column); x = std::min(f.column, x);\n"
           "x += sizeof(f.column) + f.held_tail[3] + (f.record_length);\n"
           "std::memcpy(&x, &f.column, sizeof x); std::memcpy(&x, f.held_tail, 1);\n"
           "const record_position& p = f; record_position copy = f; look(p.column);\n"
           "if (f.last_op == unit_op::read && copy.column == 0) look(x);")},
       {}},
      {"writes where they belong",
       {planted("units/buffer.cpp", "++f.buffer_pos; f.eof_state = eof_none; f.held_tail[0] = 1;"),
        planted("units/connect.cpp", "f.handle = nullptr; f.seq_recl += 1;"),
        planted("units/reading.cpp", "f.column = 0; take(f.tab_left);"),
        planted("units/unit_table.cpp", "*g = f;")},
       {}},
      {"a position field set by connect",
       {planted("units/connect.cpp", "f.record_number = 0;")},
       {"record_number written by units/connect.cpp:9"}},
      {"a connection's handle closed by hand outside connecting and closing",
       {planted("diag/error_file.cpp", "f.handle = nullptr;")},
       {"handle written by diag/error_file.cpp:9"}},
      {"a field the header gives one more writer, written by a third",
       {planted("units/connect.cpp", "f.eof_state = eof_none;")},
       {"eof_state written by units/connect.cpp:9"}},
      {"through a reference, a pointer, a call",
       {planted("units/connect.cpp",
                "std::int32_t& c = f.column; c = 0;\n"
                "std::int32_t* p = &f.tab_left; *p = 1;\n"
                "take(f.record_length); std::swap(f.record_number, *p);\n"
                "auto later = [&f] { f.record_start = 1; }; later();\n"
                "const fcb& r = f; const_cast<std::int32_t&>(r.column) = 1;")},
       {"column written by units/connect.cpp:9", "tab_left written by units/connect.cpp:10",
        "record_length written by units/connect.cpp:11",
        "record_number written by units/connect.cpp:11",
        "record_start written by units/connect.cpp:12", "column written by units/connect.cpp:13"}},
      {"memset and memcpy into a field",
       {planted(
           "units/connect.cpp",
           "std::memset(&f.column, 0, sizeof f.column);\nstd::memcpy(f.held_tail, \"ab\", 2);")},
       {"column written by units/connect.cpp:9", "held_tail written by units/connect.cpp:10"}},
      {"a group written at once through its base",
       {planted("units/connect.cpp",
                "static_cast<record_position&>(f) = {};\n"
                "std::memset(static_cast<buffer_window*>(&f), 0, sizeof(buffer_window));"),
        planted("units/writing.cpp", "unit_connection& c = f; look(c.file_size);")},
       {"record_position written as a whole by units/connect.cpp:9, not by units/reading.cpp "
        "units/reading.h units/record_runs.cpp units/writing.cpp",
        "buffer_window written as a whole by units/connect.cpp:10, not by units/buffer.cpp "
        "units/buffer.h",
        "unit_connection written as a whole by units/writing.cpp:9, not by units/closing.cpp "
        "units/connect.cpp units/unit_table.cpp"}},
      {"the whole record assigned and cleared",
       {planted("units/reading.cpp", "f = *g;\nstd::memset(g, 0, sizeof *g);")},
       {"the record written as a whole by units/reading.cpp:9, not by units/unit_table.cpp",
        "the record written as a whole by units/reading.cpp:10, not by units/unit_table.cpp"}},
      {"a field reached through a pointer to member",
       {planted("units/closing.cpp",
                "std::int32_t record_position::*m = &record_position::column;\n"
                "f.*m = 0;")},
       {"column written by units/closing.cpp:9",
        "record_position written as a whole by units/closing.cpp:10, not by units/reading.cpp "
        "units/reading.h units/record_runs.cpp units/writing.cpp"}},
      {"listio writing a field of any group",
       {planted("listio/output.cpp", "f.next = nullptr; f.buffer_fill = 0;")},
       {"buffer_fill written by listio/output.cpp:9",
        "next written by listio: listio/output.cpp:9"}},
      {"the statement status written directly",
       {planted("units/connect.cpp",
                "if (iostat == 0) look(iostat);\niostat = 0;\n"
                "std::int32_t& s = statement_status.iostat; s = 1;")},
       {"iostat written by units/connect.cpp:10, not through pass/status.h",
        "iostat written by units/connect.cpp:11, not through pass/status.h"}},
      {"a source that does not compile",
       {planted("units/connect.cpp", "f.no_such_field = 0;")},
       {"does not compile"}},
  };
  // A compiler's message is shown whole; the case names only its start.
  auto faults_shortened = [](const fs::path& root) {
    std::vector<std::string> faults = ownership_faults(root);
    for (std::string& fault : faults)
      if (fault.rfind("does not compile", 0) == 0) fault = "does not compile";
    return faults;
  };
  expect_planted_faults(cases, faults_shortened, header);
}

}  // namespace
