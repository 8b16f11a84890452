// The include graph of the run-time: layers point one way and no two modules include each
// other.
//
// The layers, lowest first: platform, units, listio, pass. A folder includes its own files and
// those of the layers below it. diag stands beside them: it uses units and platform, and start-up
// applies the pass's settings record, but no layer includes diag. The statement interface and
// the status convention (pass/statements.h, pass/status.h, pass/status_list.h,
// pass/status_numbers.h) are what every layer above platform implements, so they may be
// included from any of them.
//
// A module is a header with its source file (diag/report.h and diag/report.cpp); no chain of
// includes may lead from a module back to itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/source_tree.h"

namespace {

namespace fs = std::filesystem;

const std::set<std::string> shared_interface = {"pass/statements.h", "pass/status.h",
                                                "pass/status_list.h", "pass/status_numbers.h"};

// The folders each folder may include from, besides the shared interface.
const std::map<std::string, std::set<std::string>> allowed_folders = {
    {"platform", {"platform"}},
    {"units", {"units", "platform"}},
    {"listio", {"listio", "units", "platform"}},
    {"diag", {"diag", "units", "platform"}},
    {"pass", {"pass", "listio", "units", "platform"}},
};

// Single files a folder may include beyond its folders: start-up applies the settings record.
const std::set<std::pair<std::string, std::string>> allowed_files = {
    {"diag", "pass/settings.h"},
};

struct include_line {
  std::string target;  // the included path, relative to the source root
  int line;
};

// Every source file under the run-time's folders (relative to root) with its includes of
// project files: quoted ones, and angle-bracket ones that name one of the folders.
std::map<std::string, std::vector<include_line>> read_includes(const fs::path& root) {
  static const std::regex include_pattern(R"(^\s*#\s*include\s*([<"])([^">]+)[">])");
  std::map<std::string, std::vector<include_line>> files;
  for (const auto& [file, source] : run_time_sources(root)) {
    auto& includes = files[file];
    std::istringstream in(source);
    std::string text;
    for (int number = 1; std::getline(in, text); ++number) {
      std::smatch m;
      if (!std::regex_search(text, m, include_pattern)) continue;
      const std::string target = m[2].str();
      const std::string first = target.substr(0, target.find('/'));
      const bool ours = std::find(run_time_folders.begin(), run_time_folders.end(), first) !=
                        run_time_folders.end();
      if (m[1].str() == "\"" || ours) includes.push_back({target, number});
    }
  }
  return files;
}

std::string folder_of(const std::string& path) {
  return path.substr(0, path.find('/'));
}

std::string module_of(const std::string& path) {
  return path.substr(0, path.rfind('.'));
}

// What breaks the rules above in the tree at root, one line per fault; empty when none.
std::vector<std::string> layering_faults(const fs::path& root) {
  const auto files = read_includes(root);
  std::vector<std::string> faults;
  std::map<std::string, std::set<std::string>> uses;  // module -> modules it includes
  for (const auto& [file, includes] : files) {
    const std::string from = folder_of(file);
    for (const include_line& inc : includes) {
      const std::string where = file + ":" + std::to_string(inc.line) + " includes " + inc.target;
      const std::string to = folder_of(inc.target);
      if (files.count(inc.target) == 0) {
        faults.push_back(where + ", which is no file of the run-time");
        continue;
      }
      const bool allowed = allowed_folders.at(from).count(to) != 0 ||
                           (from != "platform" && shared_interface.count(inc.target) != 0) ||
                           allowed_files.count({from, inc.target}) != 0;
      if (!allowed) faults.push_back(where + ": " + from + " may not include from " + to);
      if (module_of(inc.target) != module_of(file))
        uses[module_of(file)].insert(module_of(inc.target));
    }
  }
  // Depth-first search; a module met again while it is on the path closes a cycle.
  std::map<std::string, int> state;  // 0 unseen, 1 on the path, 2 done
  std::vector<std::string> path;
  std::set<std::string> reported;
  auto visit = [&](auto& self, const std::string& module) -> void {
    state[module] = 1;
    path.push_back(module);
    for (const std::string& next : uses[module]) {
      if (state[next] == 1) {
        std::string cycle;
        for (auto it = std::find(path.begin(), path.end(), next); it != path.end(); ++it)
          cycle += *it + " -> ";
        cycle += next;
        if (reported.insert(cycle).second) faults.push_back("include cycle: " + cycle);
      } else if (state[next] == 0) {
        self(self, next);
      }
    }
    path.pop_back();
    state[module] = 2;
  };
  for (const auto& [file, includes] : files)
    if (state[module_of(file)] == 0) visit(visit, module_of(file));
  return faults;
}

TEST(Layering, TheRunTimeIncludesOnlyDownwardAndWithoutCycles) {
  const fs::path root = BOOKDECODE_SOURCE_DIR;
  const auto files = read_includes(root);
  // The walk must see the tree: its files and a known include.
  ASSERT_GE(files.size(), 40u);
  ASSERT_EQ(files.count("units/unit_table.cpp"), 1u);
  const auto& table = files.at("units/unit_table.cpp");
  EXPECT_TRUE(std::any_of(table.begin(), table.end(),
                          [](const include_line& i) { return i.target == "units/unit_table.h"; }));

  const std::vector<std::string> faults = layering_faults(root);
  EXPECT_TRUE(faults.empty()) << one_per_line(faults);
}

TEST(Layering, TheCheckFindsUpwardIncludesCyclesAndMissingFiles) {
  const std::vector<planted_case> cases = {
      {"downward includes and the shared interface",
       {{"platform/p.h", ""},
        {"pass/status.h", ""},
        {"units/u.h", "#include \"platform/p.h\"\n#include \"pass/status.h\"\n"},
        {"listio/l.cpp", "#include <cstdint>\n#include \"units/u.h\"\n"},
        {"diag/d.cpp", "#include \"units/u.h\"\n#include \"pass/settings.h\"\n"},
        {"pass/settings.h", ""}},
       {}},
      {"units including diag",
       {{"diag/startup.h", ""}, {"units/reading.cpp", "// reads\n#include \"diag/startup.h\"\n"}},
       {"units/reading.cpp:2 includes diag/startup.h: units may not include from diag"}},
      {"platform including the interface and units",
       {{"pass/status.h", ""},
        {"units/fcb.h", ""},
        {"platform/os.cpp", "#include \"pass/status.h\"\n#  include <units/fcb.h>\n"}},
       {"platform/os.cpp:1 includes pass/status.h: platform may not include from pass",
        "platform/os.cpp:2 includes units/fcb.h: platform may not include from units"}},
      {"listio including a pass file outside the interface",
       {{"pass/settings.h", ""}, {"listio/input.cpp", "#include \"pass/settings.h\"\n"}},
       {"listio/input.cpp:1 includes pass/settings.h: listio may not include from pass"}},
      {"two modules including each other",
       {{"diag/report.h", ""},
        {"diag/report.cpp", "#include \"diag/report.h\"\n#include \"diag/traceback.h\"\n"},
        {"diag/traceback.h", ""},
        {"diag/traceback.cpp", "#include \"diag/traceback.h\"\n#include \"diag/report.h\"\n"}},
       {"include cycle: diag/report -> diag/traceback -> diag/report"}},
      {"a cycle through three headers",
       {{"units/a.h", "#include \"units/b.h\"\n"},
        {"units/b.h", "#include \"units/c.h\"\n"},
        {"units/c.h", "#include \"units/a.h\"\n"}},
       {"include cycle: units/a -> units/b -> units/c -> units/a"}},
      {"an include of no file",
       {{"units/a.h", "#include \"units/gone.h\"\n"}},
       {"units/a.h:1 includes units/gone.h, which is no file of the run-time"}},
  };
  expect_planted_faults(cases, layering_faults);
}

}  // namespace
