// The runs in one test process start as at process load only when every object of the
// run-time that a run changes is put back: each writable object of the run-time's library, as
// its symbol table lists them, is one that reset_runtime resets or one it leaves alone for a
// reason given where that list is.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/e2e.h"
#include "tests/support/runtime.h"

namespace {

// The objects of the library in writable data: .data and .bss, not the data that is only
// written while the program is loaded (.data.rel.ro). Names the compiler makes for itself
// (guard variables, the reference to the exception personality routine, and those of
// sanitizers and coverage, which begin with "__") are left out.
std::set<std::string> writable_objects(const std::string& objdump_output) {
  // ADDRESS FLAGS SECTION<tab>SIZE NAME, as objdump -t prints an entry.
  static const std::regex entry(R"(^[0-9a-fA-F]+ (.{7}) (\S+)\t[0-9a-fA-F]+ (.+)$)");
  std::set<std::string> objects;
  std::istringstream lines(objdump_output);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, entry) || m[1].str().find('O') == std::string::npos) continue;
    const std::string section = m[2];
    const bool writable = section.starts_with(".bss") ||
                          (section.starts_with(".data") && !section.starts_with(".data.rel.ro"));
    std::string name = m[3];
    if (name.starts_with(".hidden ")) name.erase(0, 8);  // the symbol's visibility
    if (!writable || name.starts_with("__") || name.starts_with("guard variable") ||
        name.starts_with("DW.ref."))
      continue;
    objects.insert(name);
  }
  return objects;
}

// Whether `name` is the listed one; a '*' in the listed name stands for any text.
bool names(const std::string& listed, const std::string& name) {
  const std::size_t star = listed.find('*');
  if (star == std::string::npos) return listed == name;
  const std::string before = listed.substr(0, star);
  const std::string after = listed.substr(star + 1);
  return name.size() >= before.size() + after.size() && name.starts_with(before) &&
         name.ends_with(after);
}

bool listed(const std::string& object) {
  for (const runtime_state& state : runtime_state_resets)
    if (state.object == object) return true;
  for (const char* left_alone : runtime_state_left_alone)
    if (names(left_alone, object)) return true;
  return false;
}

TEST(RuntimeReset, EveryWritableObjectOfTheRunTimeIsResetOrLeftAloneForAReason) {
  temp_folder folder;
  const command_result table =
      run_command(folder, "'" BOOKDECODE_OBJDUMP "' -t -C '" BOOKDECODE_RUNTIME_LIBRARY "'");
  ASSERT_EQ(table.status, 0) << table.err;
  const std::set<std::string> found = writable_objects(table.out);
  // The library has its state objects: the listing was read.
  ASSERT_TRUE(found.contains("unit_table")) << table.out;
  std::set<std::string> resets;
  for (const runtime_state& state : runtime_state_resets)
    EXPECT_TRUE(resets.insert(state.object).second) << state.object << " is reset twice";
  for (const std::string& object : found)
    EXPECT_TRUE(listed(object))
        << object << " is state of the run-time that reset_runtime does not put back: add its "
        << "reset to runtime_states in tests/support/runtime.cpp";
  // A reset names an object that is there; of those left alone, a compiler may put one that is
  // set once at load (error_file_fcb) in data only the loader writes.
  for (const runtime_state& state : runtime_state_resets)
    EXPECT_TRUE(found.contains(state.object)) << state.object << " is reset but not in the library";
}

TEST(RuntimeReset, AStarInANameLeftAloneStandsForAnyText) {
  EXPECT_TRUE(names("f(*)::n", "f(char const*, unsigned long)::n"));
  EXPECT_TRUE(names("f(*)::n", "f()::n"));
  EXPECT_FALSE(names("f(*)::n", "f()::m"));
  EXPECT_FALSE(names("f(*)::n", "g()::n"));
  EXPECT_TRUE(names("unit_table", "unit_table"));
  EXPECT_FALSE(names("unit_table", "unit_tables"));
}

// The reading of the symbol table: writable sections only, in every spelling they come in.
TEST(RuntimeReset, OnlyObjectsInWritableDataCount) {
  const std::string listing =
      "0000000000000000 g     O .bss\t0000000000000028 unit_table\n"
      "0000000000000000 g     O .bss.record_reading\t0000000000000038 record_reading\n"
      "0000000000000000 l     O .data\t0000000000000a00 (anonymous namespace)::kept state\n"
      "0000000000000000 l     O .data.rel.ro.local\t0000000000000040 help_lines\n"
      "0000000000000000 g     O .rodata\t0000000000000040 a_constant\n"
      "0000000000000000 g     F .text\t0000000000000040 a_function\n"
      "0000000000000000 l     O .bss\t0000000000000008 guard variable for x\n"
      "0000000000000000 l     O .bss\t0000000000000008 __gcov0.reset_heap\n"
      "0000000000000000 w     O .data.DW.ref.__gxx_personality_v0\t0000000000000008 .hidden "
      "DW.ref.__gxx_personality_v0\n"
      "0000000000000000 g     O .bss\t0000000000000008 .hidden hidden_state\n";
  EXPECT_EQ(writable_objects(listing),
            (std::set<std::string>{"unit_table", "record_reading",
                                   "(anonymous namespace)::kept state", "hidden_state"}));
}

}  // namespace
