// The error-text file in-process: where it is found, its header, the fragments it loads and
// the reports given when it is missing, incompatible or fails to deliver the error's record.
#include "diag/error_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "diag/report.h"
#include "pass/statements.h"
#include "platform/test_os.h"
#include "tests/support/eer_file.h"
#include "tests/support/fixture.h"
#include "tests/support/runtime.h"
#include "units/unit_table.h"

namespace {

// Every fragment record filled to the end with its own letter, to show where each is cut.
eer_file long_fragments() {
  // Starts from a default file, which other tests here open as usable, so the fragment texts are
  // all that differs.
  eer_file file;
  // Record 256 is filled with 'a', 257 with 'b' and so on, so a fragment loaded from the wrong
  // record shows as a wrong letter even where two lengths agree.
  for (int record = first_fragment; record <= last_fragment; ++record)
    file.text(record, std::string(error_record_size - 1, static_cast<char>('a' + record - 256)));
  return file;
}

TEST(ErrorFile, FragmentsAreCutAtTheirLengths) {
  start_runtime();
  testos::put_file("quelb.eer", long_fragments().bytes);
  // State 1 means found and usable. The tests below also expect 2 for a file that was not found
  // and 3 for one that was found but has a wrong header or a fragment that cannot be read.
  EXPECT_EQ(open_error_file(), 1);
  // Each pair is a record and the number of characters kept from it. Records 263 and 266 keep
  // nothing, although the file holds text for them.
  const std::pair<int, std::size_t> lengths[] = {
      {256, 15}, {257, 31}, {258, 63}, {259, 15}, {260, 15}, {261, 63}, {262, 31},
      {263, 0},  {264, 63}, {265, 63}, {266, 0},  {267, 15}, {268, 15}};
  for (const auto& [record, length] : lengths) {
    SCOPED_TRACE(record);
    EXPECT_EQ(std::string(fragment(record)),
              std::string(length, static_cast<char>('a' + record - 256)));
  }
  // A record number outside the fragments has none: one empty text that lies in no slot of
  // the table (a slot past its end may happen to start with a zero byte).
  const char* none = fragment(0);
  EXPECT_STREQ(none, "");
  // Compares addresses, not texts: each bad number must give the same pointer as fragment(0). 255
  // and 269 lie just outside the range, and the large values would land far from the table if they
  // were used as an index.
  for (int record : {255, 269, -1, 1000, 2147483647, -2147483000})
    EXPECT_EQ(fragment(record), none) << record;
}

TEST(ErrorFile, FragmentsLoadInOrderUntilAReadFails) {
  // Reads: the header, then 259, 257, 258, 260, 261, 262, 256, 264, 265, 268, 267.
  struct row {
    // Counted from 1 with the header as read 1, so a failure at read 4 comes after two fragments,
    // 259 and 257, have been loaded.
    int failing_read;
    std::vector<int> loaded;
  };
  const row rows[] = {
      {1, {}},
      {2, {}},
      {3, {259}},
      {4, {259, 257}},
      {8, {259, 257, 258, 260, 261, 262}},
      {12, {259, 257, 258, 260, 261, 262, 256, 264, 265, 268}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.failing_read);
    start_runtime();
    testos::put_file("quelb.eer", long_fragments().bytes);
    // Armed just before the open, so that the count starts at the header read.
    testos::arm({.which = testos::op::ReadFile, .nth = r.failing_read});
    EXPECT_EQ(open_error_file(), 3);
    // 263 and 266 are left out because they are empty whether or not the load succeeds.
    for (int record : {256, 257, 258, 259, 260, 261, 262, 264, 265, 267, 268}) {
      const bool loaded = std::find(r.loaded.begin(), r.loaded.end(), record) != r.loaded.end();
      // Record 256 has a built-in text that stands until the file replaces it; the other fragments
      // start empty.
      const std::string unloaded = record == 256 ? " of " : "";
      // More than 4 characters means loaded: the longest unloaded text, " of ", has 4, and the
      // shortest loaded one here has 15.
      EXPECT_EQ(std::string(fragment(record)).size() > 4, loaded) << record;
      if (!loaded) {
        EXPECT_EQ(std::string(fragment(record)), unloaded) << record;
      }
    }
  }
}

TEST(ErrorFile, OnlyAFileWithTheHeaderAndEveryFragmentIsUsable) {
  struct row {
    const char* what;
    std::string bytes;
    int state;
  };
  std::string lower_header = eer_file().bytes;
  // Replaces six bytes with six, so the length and the later offsets stay the same and the case of
  // the name is the one difference.
  lower_header.replace(0, 6, "#QUELB");
  std::string old_version = eer_file().bytes;
  old_version[10] = '1';
  // An empty file gives 3 and not 2, because it was found. In the cut rows the header is good but
  // a fragment read comes up short; a single missing byte at the end is enough.
  const row rows[] = {
      {"good", eer_file().bytes, 1},
      {"header in other case", lower_header, 3},
      {"other version", old_version, 3},
      {"empty", "", 3},
      {"cut inside the fragments", eer_file().cut_to(258).bytes, 3},
      {"cut after the last fragment's first bytes",
       eer_file().bytes.substr(0, eer_file().bytes.size() - 1), 3},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    start_runtime();
    testos::put_file("quelb.eer", r.bytes);
    EXPECT_EQ(open_error_file(), r.state);
  }
}

TEST(ErrorFile, SearchesTheCurrentFolderThenPath) {
  // /b comes first and holds the file, so a miss can only come from the length of PATH: 3 + 253 =
  // 256 characters is refused as a whole, while 3 + 252 = 255 is searched.
  const std::string long_path = "/b:" + std::string(253, 'p');  // 256 characters
  const std::string longest_path = "/b:" + std::string(252, 'p');
  struct row {
    const char* what;
    const char* path;  // null: no PATH
    std::string file;  // where quelb.eer is
    int state;
    std::string opened;
  };
  // The longer folder before /b shows that nothing of an earlier candidate name is left in the
  // next one, and "/b/" shows that no second separator is added.
  const row rows[] = {
      {"current folder first", "/a:/b", "quelb.eer", 1, "quelb.eer"},
      {"second element", "/a:/b", "/b/quelb.eer", 1, "/b/quelb.eer"},
      {"after a longer folder", "/a/longer:/b", "/b/quelb.eer", 1, "/b/quelb.eer"},
      {"element ending in a separator", "/a:/b/", "/b/quelb.eer", 1, "/b/quelb.eer"},
      {"empty elements skipped", "::/b:", "/b/quelb.eer", 1, "/b/quelb.eer"},
      {"nowhere", "/a:/b", "/c/quelb.eer", 2, ""},
      {"no PATH", nullptr, "/b/quelb.eer", 2, ""},
      {"PATH of 255 characters", longest_path.c_str(), "/b/quelb.eer", 1, "/b/quelb.eer"},
      {"PATH of 256 characters", long_path.c_str(), "/b/quelb.eer", 2, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    start_runtime();
    testos::put_folder("/a");
    testos::put_folder("/b");
    testos::put_file(r.file, eer_file().bytes);
    // A null path leaves PATH unset, which is a different case from a PATH with empty elements.
    if (r.path != nullptr) testos::set_env("PATH", r.path);
    EXPECT_EQ(open_error_file(), r.state);
    if (r.state == 1) {
      EXPECT_STREQ(error_file_fcb->name(), r.opened.c_str());
    }
  }
}

TEST(ErrorFile, TheInstalledFolderComesAfterTheCurrentFolderAndPath) {
  const std::string installed = std::string(installed_error_file_folder) + "/quelb.eer";
  const std::string long_path = "/b:" + std::string(253, 'p');  // 256 characters: not searched
  struct row {
    const char* what;
    const char* path;  // null: no PATH
    std::vector<std::string> files;
    std::string opened;  // empty: none found
  };
  // Rows with two files prove the order, since either file alone would be usable. A PATH that is
  // too long is passed over by itself; the installed folder is still tried.
  const row rows[] = {
      {"only there", "/a:/b", {installed}, installed},
      {"no PATH", nullptr, {installed}, installed},
      {"PATH too long to search", long_path.c_str(), {installed}, installed},
      {"PATH first", "/a:/b", {"/b/quelb.eer", installed}, "/b/quelb.eer"},
      {"current folder first", "/a:/b", {"quelb.eer", installed}, "quelb.eer"},
      {"nowhere", "/a:/b", {"/c/quelb.eer"}, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    start_runtime();
    testos::put_folder("/a");
    testos::put_folder("/b");
    for (const std::string& file : r.files)
      testos::put_file(file, eer_file().bytes);
    if (r.path != nullptr) testos::set_env("PATH", r.path);
    EXPECT_EQ(open_error_file(), r.opened.empty() ? 2 : 1);
    if (!r.opened.empty()) {
      EXPECT_EQ(std::string(error_file_fcb->name()), r.opened);
    }
  }
}

TEST(ErrorFile, FoldersOver1014CharactersAreSkipped) {
  for (const std::size_t length : {std::size_t{1014}, std::size_t{1015}}) {
    SCOPED_TRACE(length);
    start_runtime();
    // GCC 12 at -O3 warns of an overlapping copy (-Wrestrict) inside std::string when a
    // literal is prepended to a temporary string, a known false positive of its inlining; the
    // folder is built by appending instead.
    std::string folder = "/";
    // The leading slash counts towards the length, hence length - 1 letters. With the ten
    // characters of "/quelb.eer", a folder of 1014 gives a name of 1024.
    folder.append(length - 1, 'd');
    testos::put_file(folder + "/quelb.eer", eer_file().bytes);
    testos::put_file("/b/quelb.eer", eer_file().bytes);
    ASSERT_EQ(open_error_file(), 2);  // not in the current folder, no PATH
    const std::string list = folder + ":/b";
    // Called directly because open_error_file does not search a PATH of more than 255 characters,
    // so a folder this long could not reach the limit that way.
    EXPECT_TRUE(search_folders(list.c_str(), static_cast<int>(list.size())));
    // Both files exist: at 1014 the long folder wins as the first element, and at 1015 it is
    // skipped and the search goes on to /b.
    EXPECT_EQ(std::string(error_file_fcb->name()),
              (length == 1014 ? folder : std::string("/b")) + "/quelb.eer");
  }
}

TEST(ErrorFile, TriedOnceAndNeverListed) {
  start_runtime();
  EXPECT_EQ(open_error_file(), 2);
  testos::put_file("quelb.eer", eer_file().bytes);
  // Drops the calls made by the first search, so the zero below speaks for the second call alone.
  testos::clear_counts();
  // The failed result is remembered: the file is there now, yet the answer stays 2 and no file is
  // opened.
  EXPECT_EQ(open_error_file(), 2);
  EXPECT_EQ(testos::calls(testos::op::CreateFileA), 0);
  for (fcb* f = fcb_list; f != nullptr; f = f->next)
    EXPECT_NE(f, error_file_fcb);
}

TEST(ErrorFile, ReadsOneRecordOfExactly152Bytes) {
  start_runtime();
  testos::put_file("quelb.eer", eer_file().text(150, "not found", {2, 1}, 1).bytes);
  ASSERT_EQ(open_error_file(), 1);
  ASSERT_TRUE(read_error_record(150));
  EXPECT_STREQ(reinterpret_cast<const char*>(error_record), "not found");
  // The text starts the record and three single bytes end this check: the last argument of text()
  // is at 147 and the pair {2, 1} follows at 148 and 149.
  EXPECT_EQ(error_record[147], 1);
  EXPECT_EQ(error_record[148], 2);
  EXPECT_EQ(error_record[149], 1);
  EXPECT_FALSE(read_error_record(269));  // past the end: no bytes
  // 151 bytes is one short of a record, and a short read counts as a failure even though the call
  // delivered data.
  testos::arm({.which = testos::op::ReadFile, .short_count = 151});
  EXPECT_FALSE(read_error_record(150));
}

TEST(ErrorFile, ReportsWhenTheFileCannotBeUsed) {
  struct row {
    const char* what;
    std::function<void()> arrange;
    std::string expected;
  };
  // "In routine " comes from a loaded fragment. The first two rows fail before any is loaded and
  // print the bare routine name; the last two have it.
  const row rows[] = {
      {"not found", [] {}, "Cannot open error file \"QUELB.EER\", error # 151\r\n_qz_main.\r\n"},
      {"wrong header",
       [] {
         std::string bytes = eer_file().fragments().bytes;
         bytes[1] = 'Q';
         testos::put_file("quelb.eer", bytes);
       },
       "Incompatible error file \"QUELB.EER\", error # 151\r\n_qz_main.\r\n"},
      {"fragments loaded before the fault stay",
       [] { testos::put_file("quelb.eer", eer_file().fragments().cut_to(260).bytes); },
       "Incompatible error file \"QUELB.EER\", error # 151\r\nIn routine _qz_main.\r\n"},
      {"the error's record cannot be read",
       [] {
         testos::put_file("quelb.eer", eer_file().fragments().text(150, "x").bytes);
         // Opening here uses up the header and fragment reads, so the armed failure meets the read
         // of the error's own record. Without it the header read would fail and the report would
         // be "Incompatible error file".
         ASSERT_EQ(open_error_file(), 1);
         testos::arm({.which = testos::op::ReadFile});
       },
       "Missing error text, error # 151\r\nIn routine _qz_main.\r\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    start_runtime();
    // Runs after start_runtime, so the files and the armed failure belong to the runtime under
    // test.
    r.arrange();
    intrin_stat(15, "bookdecode");  // no statement line in these messages
    // ioerr ends the program, so until_exit catches the exit and gives its code, 4 in each row.
    // Error 16534 is printed as 151, while its text is stored in record 150.
    EXPECT_EQ(until_exit([] { ioerr(16534); }), 4);
    EXPECT_EQ(testos::stdout_bytes(), r.expected + pause_text);
  }
}

}  // namespace
