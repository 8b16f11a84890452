// What the tests that read the run-time's own sources share: its folders, its source files,
// a fresh tree of files to plant faults in, and the faults such a check finds, shown.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// The run-time's folders, lowest layer first.
inline const std::vector<std::string> run_time_folders = {"platform", "units", "listio", "diag",
                                                          "pass"};

// The text of every header and source file under the run-time's folders of the tree at root,
// by its path relative to root.
inline std::map<std::string, std::string> run_time_sources(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> sources;
  for (const std::string& folder : run_time_folders) {
    if (!fs::is_directory(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = entry.path().extension().string();
      if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      sources[fs::relative(entry.path(), root).generic_string()] = text.str();
    }
  }
  return sources;
}

// The faults a check found, one per line, for its failure message.
inline std::string one_per_line(const std::vector<std::string>& faults) {
  std::string shown;
  for (const std::string& fault : faults)
    shown += fault + "\n";
  return shown;
}

// A check planted in a small tree: the files written there and the faults the check must find.
struct planted_case {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // path and text
  std::vector<std::string> faults;
};

// A small tree of files written to a fresh folder, removed with it.
class file_tree {
 public:
  file_tree() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tree-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
  }
  ~file_tree() { std::filesystem::remove_all(root_); }
  file_tree(const file_tree&) = delete;
  file_tree& operator=(const file_tree&) = delete;
  void file(const std::string& path, const std::string& text) {
    std::filesystem::create_directories((root_ / path).parent_path());
    std::ofstream(root_ / path) << text;
  }
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// Writes each case's files, after the `common` ones, to a fresh tree, and expects `check` of the
// tree's root to give the case's faults.
template <typename Check>
void expect_planted_faults(const std::vector<planted_case>& cases, Check check,
                           const std::vector<std::pair<std::string, std::string>>& common = {}) {
  for (const planted_case& c : cases) {
    SCOPED_TRACE(c.what);
    file_tree tree;
    for (const auto& [path, text] : common)
      tree.file(path, text);
    for (const auto& [path, text] : c.files)
      tree.file(path, text);
    EXPECT_EQ(check(tree.root()), c.faults);
  }
}
