// Connection and disconnection: status keywords, open failures, re-connection, block sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "pass/statements.h"
#include "pass/status_numbers.h"
#include "platform/test_os.h"
#include "tests/support/output_unit.h"
#include "tests/support/runtime.h"
#include "units/unit_table.h"

namespace {

using testos::op;

// Drives open_statement and close_statement against a simulated system and compares the returned
// status, the connection record and the bytes left in the files. open_unit spreads C strings and
// an open_args over the long argument list, and record_of then finds the resulting record in
// fcb_list. A connection that fails is looked up through err_fcb instead, because its record no
// longer carries the unit number. The runtime is global state, so start_runtime runs before each
// test and again inside the tables whose rows need a fresh start.
const std::string book = "Book of the Law.txt";
const std::string decoded = "Book of the Law Decoded.txt";

class Connect : public ::testing::Test {
 protected:
  // Tests that loop over cases call start_runtime again themselves, since this runs once per test.
  void SetUp() override { start_runtime(); }
};

// The book as the program connects it: held without sharing while connected, so no other
// open of it succeeds, never written, and free again once it is closed.
TEST_F(Connect, TheBookIsHeldWithoutSharingAndLeftAsItWas) {
  testos::put_file(book, "some text");
  ASSERT_EQ(open_unit(1, book, "OLD"), 0);
  const plat::os_table& os = testos::table();
  // This open goes straight to the system table, past the runtime. It offers to share both reading
  // and writing, and still fails because the handle already held shares nothing.
  EXPECT_EQ(os.CreateFileA(book.c_str(), plat::GENERIC_READ,
                           plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE, nullptr,
                           plat::OPEN_EXISTING, plat::FILE_ATTRIBUTE_NORMAL, nullptr),
            plat::INVALID_HANDLE_VALUE);
  EXPECT_EQ(os.GetLastError(), plat::ERROR_SHARING_VIOLATION);

  // Without a status keyword the file stays on disk after the close.
  ASSERT_EQ(close_statement(1, nullptr, 0), 0);
  EXPECT_EQ(testos::file_bytes(book), "some text");
  EXPECT_EQ(testos::open_handles(), 0);
}

TEST_F(Connect, OldOnAMissingFileCreatesNothing) {
  EXPECT_EQ(open_unit(1, book, "OLD"), status_not_found);
  EXPECT_FALSE(testos::has_file(book));
  ASSERT_NE(err_fcb, nullptr);
  EXPECT_EQ(err_fcb->name_length, 0);
  EXPECT_EQ(std::string(err_fcb->name()), book);  // still there for the report
  EXPECT_EQ(err_fcb->unit, dead_unit);
  EXPECT_EQ(err_fcb->seq_recl, 1);
  EXPECT_EQ(curfcb, nullptr);
  EXPECT_EQ(unit_record(1), nullptr);
}

TEST_F(Connect, ReplaceEmptiesAnExistingFileOrCreatesOne) {
  for (bool existing : {true, false}) {
    start_runtime();
    if (existing) testos::put_file(decoded, "old records\r\n");
    ASSERT_EQ(open_unit(2, decoded, "REPLACE"), 0) << existing;
    EXPECT_TRUE(testos::has_file(decoded));
    EXPECT_EQ(testos::file_bytes(decoded), "");
    EXPECT_EQ(unit_record(2)->file_size, 0);
    EXPECT_EQ(testos::calls(op::DeleteFileA), 1);
  }
}

TEST_F(Connect, OpenFailuresAreSortedIntoStatuses) {
  struct {
    plat::DWORD error;
    std::int32_t status;
  } cases[] = {{2, status_not_found},     {32, status_sharing},     {1215, status_sharing},
               {80, status_exists},       {183, status_exists},     {113, status_no_identifiers},
               {3, status_open_failed},   {5, status_open_failed},  {19, status_open_failed},
               {206, status_open_failed}, {267, status_open_failed}};
  for (const auto& c : cases) {
    start_runtime();
    testos::put_file(book, "");
    testos::arm({op::CreateFileA, 1, c.error});
    EXPECT_EQ(open_unit(1, book, "OLD"), c.status) << c.error;
    EXPECT_EQ(unit_record(1), nullptr);
  }
}

TEST_F(Connect, FilesThatCannotBeHeldForWritingAreRefused) {
  testos::put_file(book, "");
  testos::put_file("locked.txt", "", true);
  ASSERT_EQ(open_unit(1, book, "OLD"), 0);
  EXPECT_EQ(open_unit(3, book, "OLD"), status_sharing);  // names are not compared across units
  EXPECT_EQ(open_unit(4, "locked.txt", "OLD"), status_open_failed);
  // Asking to read only leaves a read-only file usable.
  open_args read_only;
  read_only.action = "READ";
  EXPECT_EQ(open_unit(4, "locked.txt", "OLD", read_only), 0);
  EXPECT_EQ(unit_record(4)->action, action_read);
}

// Trailing blanks are dropped but a leading blank is not, and the whole word must match: "Old   "
// passes, while " OLD" and "OLDX" are refused.
TEST_F(Connect, StatusKeywordsMatchInAnyCaseWithTrailingBlanks) {
  struct {
    const char* status;
    std::int32_t result;
  } cases[] = {{"old", 0},
               {"Old   ", 0},
               {"OLD", 0},
               {" OLD", status_bad_status},
               {"OLDX", status_bad_status},
               {"unknown", 0},
               {"SCRATCH", status_bad_status},
               {"3RDPARTY", status_bad_status}};
  for (const auto& c : cases) {
    start_runtime();
    // The file has to exist, so that OLD can succeed and a failure comes from the keyword.
    testos::put_file(book, "");
    EXPECT_EQ(open_unit(1, book, c.status), c.result) << '"' << c.status << '"';
  }
}

TEST_F(Connect, UnsupportedOrUnknownKeywordsHaveTheirOwnStatus) {
  struct {
    open_args args;
    std::int32_t status;
  } cases[] = {
      // Each keyword has its own number, and so its own text in the error-text file.
      {{.form = "UNFORMATTED"}, 16482},
      {{.form = "BINARY"}, 16482},
      {{.access = "DIRECT"}, 16481},
      {{.blank = "ONE"}, 16484},
      {{.carriage_control = "ASA"}, 16491},
      {{.position = "END"}, 16541},
      {{.pad = "MAYBE"}, 16540},
      {{.delimiter = "STAR"}, 16539},
      {{.action = "READ,DENYWRITE"}, 16538},
      {{.action = "RUN"}, 16538},
      {{.access = "sequential",
        .form = "formatted",
        .blank = "zero",
        .carriage_control = "FORTRAN",
        .position = "rewind",
        .pad = "no",
        .delimiter = "quote",
        .action = "READ,WRITE"},
       0},
  };
  for (const auto& c : cases) {
    start_runtime();
    testos::put_file(book, "");
    EXPECT_EQ(open_unit(1, book, "OLD", c.args), c.status);
    // A refused connection leaves nothing open behind.
    EXPECT_EQ(testos::open_handles(), c.status == 0 ? 1 : 0);
  }
  fcb* f = unit_record(1);
  EXPECT_EQ(f->blank_zero, 1);
  EXPECT_EQ(f->print_control, 1);
  EXPECT_EQ(f->formatted, formatted_on | formatted_pad_no | formatted_delim_quote);
}

// What each accepted keyword does to the connection it makes.
TEST_F(Connect, AcceptedKeywordsSetTheConnection) {
  const std::int32_t recl = 1000;
  struct row {
    const char* what;
    const char* name;
    open_args args;
    std::function<void(fcb&)> check;
  };
  const row rows[] = {
      {"ACCESS='APPEND' starts at the end",
       "log.txt",
       {.access = "APPEND"},
       [](fcb& f) { EXPECT_EQ(f.buffer_offset, 3); }},
      {"ACCESS='SEQUENTIAL' starts at the beginning",
       "log.txt",
       {.access = "SEQUENTIAL"},
       [](fcb& f) { EXPECT_EQ(f.buffer_offset, 0); }},
      {"PAD='NO' stops padding",
       "log.txt",
       {.pad = "NO"},
       [](fcb& f) { EXPECT_NE(f.formatted & formatted_pad_no, 0); }},
      {"PAD='YES' pads and leaves the unit formatted",
       "log.txt",
       {.pad = "YES"},
       [](fcb& f) { EXPECT_EQ(f.formatted, formatted_on); }},
      {"RECL= as given",
       "log.txt",
       {.record_length = &recl},
       [](fcb& f) { EXPECT_EQ(f.seq_recl, 1000); }},
      {"a device name asks for print control",
       "CON",
       {},
       [](fcb& f) { EXPECT_EQ(f.print_control, 1); }},
      {"CARRIAGECONTROL='LIST' turns it off",
       "CON",
       {.carriage_control = "LIST"},
       [](fcb& f) { EXPECT_EQ(f.print_control, 0); }},
      {"DELIM='APOSTROPHE' quotes list output with apostrophes",
       "log.txt",
       {.delimiter = "APOSTROPHE"},
       [](fcb& f) {
         EXPECT_EQ(f.formatted & (formatted_delim_apostrophe | formatted_delim_quote),
                   formatted_delim_apostrophe);
         ASSERT_EQ(ontzf(3, nullptr, 0, nullptr, 0, 0), 0);
         ASSERT_EQ(otchr("a'b", 3, 1), 0);
         ASSERT_EQ(otdnf(), 0);
         EXPECT_EQ(std::string(reinterpret_cast<char*>(f.buffer), f.buffer_fill), "'a''b'\r\n");
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    start_runtime();
    testos::put_file("log.txt", "abc");
    testos::put_file("CON", "");
    ASSERT_EQ(open_unit(3, r.name, "OLD", r.args), 0);
    r.check(*unit_record(3));
  }
}

// Keywords given again on a connected unit replace what it had: the delimiter either way
// round or taken away, the pad setting back and forth, the form never touched.
TEST_F(Connect, KeywordsGivenAgainReplaceTheOldSettings) {
  constexpr auto delimiters =
      static_cast<std::uint8_t>(formatted_delim_apostrophe | formatted_delim_quote);
  struct row {
    open_args first, then;
    std::uint8_t formatted;  // the unit's bits after both
  };
  const row rows[] = {
      {{.delimiter = "APOSTROPHE"}, {.delimiter = "QUOTE"}, formatted_on | formatted_delim_quote},
      {{.delimiter = "QUOTE"},
       {.delimiter = "APOSTROPHE"},
       formatted_on | formatted_delim_apostrophe},
      {{.delimiter = "QUOTE"}, {.delimiter = "NONE"}, formatted_on},
      {{.pad = "NO"}, {.pad = "YES"}, formatted_on},
      {{.pad = "YES"}, {.pad = "NO"}, formatted_on | formatted_pad_no},
  };
  for (const row& r : rows) {
    start_runtime();
    testos::put_file("log.txt", "");
    ASSERT_EQ(open_unit(3, "log.txt", "OLD", r.first), 0);
    ASSERT_EQ(open_unit(3, "log.txt", nullptr, r.then), 0);
    EXPECT_EQ(unit_record(3)->formatted, r.formatted) << int{r.formatted};
    EXPECT_EQ(unit_record(3)->formatted & delimiters, r.formatted & delimiters);
  }
}

// The names of character devices, with or without a drive or a colon after them.
TEST_F(Connect, DeviceNamesAreKnownWithOrWithoutADrive) {
  struct row {
    const char* name;
    bool device;
  };
  const row rows[] = {{"CON", true},     {"prn", true},   {"AUX", true},  {"COM1", true},
                      {"LPT1", true},    {"C:CON", true}, {"CON:", true}, {"CONX", false},
                      {"C:COM1:", true}, {"XCON", false}, {"CO", false}};
  for (const row& r : rows) {
    start_runtime();
    testos::put_file(r.name, "");
    ASSERT_EQ(open_unit(3, r.name, "OLD"), 0) << r.name;
    EXPECT_EQ(unit_record(3)->print_control, r.device ? 1 : 0) << r.name;
  }
  // What the system says is a character device gets the small buffer of a device.
  start_runtime();
  testos::put_device("CON");
  ASSERT_EQ(open_unit(3, "CON", "OLD"), 0);
  EXPECT_EQ(unit_record(3)->device, device_char);
  EXPECT_EQ(unit_record(3)->buffer_size, 256);
}

// A unit that stays connected keeps its form: the other form is refused, either way round,
// and a record length given again is kept exactly.
TEST_F(Connect, ReconnectingKeepsTheFormAndTakesTheRecordLength) {
  testos::put_file(book, "");
  ASSERT_EQ(open_unit(1, book, "OLD"), 0);
  EXPECT_EQ(open_unit(1, book, nullptr, {.form = "UNFORMATTED"}), status_contradicts);
  start_runtime();
  testos::put_file(book, "");
  ASSERT_EQ(open_unit(1, book, "OLD"), 0);
  fcb* f = unit_record(1);
  f->unformatted = 1;
  f->formatted = 0;
  EXPECT_EQ(open_unit(1, book, nullptr, {.form = "FORMATTED"}), status_contradicts);
  start_runtime();
  testos::put_file(book, "");
  ASSERT_EQ(open_unit(1, book, "OLD"), 0);
  for (std::int32_t recl : {300, 65535, 1}) {
    open_args a;
    a.record_length = &recl;
    EXPECT_EQ(open_unit(1, book, nullptr, a), 0);
    EXPECT_EQ(unit_record(1)->seq_recl, recl);
  }
}

TEST_F(Connect, AConnectionWithoutANameIsRefusedUnlessOld) {
  EXPECT_EQ(open_unit(3, "", "UNKNOWN"), status_open_failed);  // it would be a scratch file
  // The refusal comes before the system is asked for a file.
  EXPECT_EQ(testos::calls(op::CreateFileA), 0);
}

TEST_F(Connect, BlockSizesOutsideTheRangeAreRefusedAndTheDefaultComesBack) {
  testos::put_file(book, "");
  for (std::int32_t size : {0, 65536, -1}) {
    SCOPED_TRACE(size);
    open_args a;
    a.block_size = &size;
    EXPECT_EQ(open_unit(1, book, "OLD", a), status_bad_block_size);
    // The connection after a refused size is made with the default one.
    ASSERT_EQ(open_unit(2, decoded, "REPLACE"), 0);
    EXPECT_EQ(unit_record(2)->buffer_size, 8192);
    ASSERT_EQ(close_statement(2, nullptr, 0), 0);
  }
  std::int32_t small = 1024;
  open_args a;
  a.block_size = &small;
  ASSERT_EQ(open_unit(1, book, "OLD", a), 0);
  EXPECT_EQ(unit_record(1)->buffer_size, 1024);
  ASSERT_EQ(open_unit(2, decoded, "REPLACE"), 0);
  EXPECT_EQ(unit_record(2)->buffer_size, 8192);
}

// Without BLOCKSIZE= the connection takes the default size, which must fit a buffer too.
TEST_F(Connect, ADefaultBlockSizeOutsideTheRangeIsRefused) {
  for (std::int32_t size : {-1, 65536}) {
    start_runtime();
    testos::put_file(book, "");
    set_default_buffer_size(size);
    EXPECT_EQ(open_unit(1, book, "OLD"), status_bad_block_size) << size;
    EXPECT_EQ(testos::open_handles(), 0) << size;
  }
}

// Before start-up has taken the default size from the settings, a connection gets the size
// held at load, 0.
TEST_F(Connect, AnOpenBeforeStartUpGetsTheLoadTimeBlockSize) {
  reset_runtime();
  testos::put_file(book, "");
  ASSERT_EQ(open_unit(1, book, "OLD"), 0);
  EXPECT_EQ(unit_record(1)->buffer_size, 0);
}

// A refused PAD= or DELIMITER= fails the OPEN before any file is opened or made, with its
// own status rather than that of an open it never tried.
TEST_F(Connect, ARefusedPadOrDelimiterFailsBeforeTheFileIsOpened) {
  struct {
    open_args args;
    std::int32_t status;
  } cases[] = {{{.pad = "MAYBE"}, status_bad_pad}, {{.delimiter = "STAR"}, status_bad_delimiter}};
  for (const auto& c : cases) {
    for (const char* status : {"UNKNOWN", "OLD"}) {
      start_runtime();
      EXPECT_EQ(open_unit(1, "missing.txt", status, c.args), c.status) << status;
      EXPECT_FALSE(testos::has_file("missing.txt")) << status;
      EXPECT_EQ(testos::calls(op::CreateFileA), 0) << status;
    }
  }
}

// Unit 0 is a unit like any other: making another record, or ending its own connection,
// never takes it for a record kept dead for a report.
TEST_F(Connect, UnitZeroIsAnOrdinaryUnit) {
  testos::put_file(book, "");
  ASSERT_EQ(open_unit(0, "zero.txt", "REPLACE"), 0);
  ASSERT_EQ(write_chars(0, "A"), 0);
  ASSERT_EQ(open_unit(1, book, "OLD"), 0);
  ASSERT_NE(unit_record(0), nullptr);
  ASSERT_EQ(write_chars(0, "B"), 0);
  ASSERT_EQ(close_statement(0, nullptr, 0), 0);
  EXPECT_EQ(testos::file_bytes("zero.txt"), "A\r\nB\r\n");
  EXPECT_EQ(unit_record(0), nullptr);
}

TEST_F(Connect, ReconnectingWithNoNameOrTheSameNameKeepsTheConnection) {
  testos::put_file(book, "");
  ASSERT_EQ(open_unit(1, book, "OLD"), 0);
  fcb* f = unit_record(1);
  testos::clear_counts();
  EXPECT_EQ(open_unit(1, "", "OLD"), 0);
  EXPECT_EQ(open_unit(1, "  book of the LAW.TXT  ", "OLD"), 0);
  std::int32_t recl = 132;
  open_args a;
  a.record_length = &recl;
  EXPECT_EQ(open_unit(1, book, nullptr, a), 0);
  EXPECT_EQ(testos::calls(op::CreateFileA), 0);
  EXPECT_EQ(testos::calls(op::CloseHandle), 0);
  EXPECT_EQ(unit_record(1), f);
  EXPECT_EQ(f->seq_recl, 132);
  EXPECT_EQ(fcb_list, f);
  EXPECT_EQ(f->next, nullptr);
}

// A failed connection leaves no connection, also when the unit was connected before: its
// buffered output is written, its file closed, and its record kept dead for the report.
TEST_F(Connect, AFailedReconnectionLeavesTheUnitUnconnected) {
  std::int32_t bad_size = 0;
  open_args bad_block;
  bad_block.block_size = &bad_size;
  open_args bad_blank;
  bad_blank.blank = "ONE";
  struct {
    const char* what;
    open_args args;
    std::int32_t status;
  } cases[] = {{"block size", bad_block, status_bad_block_size},
               {"blank keyword", bad_blank, status_bad_blank}};
  for (const auto& c : cases) {
    start_runtime();
    ASSERT_EQ(open_unit(2, decoded, "REPLACE"), 0) << c.what;
    fcb* f = unit_record(2);
    std::memcpy(f->buffer, "AB\r\n", 4);
    f->buffer_fill = 4;
    f->dirty = 1;
    EXPECT_EQ(open_unit(2, decoded, nullptr, c.args), c.status) << c.what;
    EXPECT_EQ(unit_record(2), nullptr) << c.what;
    EXPECT_EQ(err_fcb, f) << c.what;
    EXPECT_EQ(f->unit, dead_unit) << c.what;
    EXPECT_EQ(f->seq_recl, 2) << c.what;
    EXPECT_EQ(f->name_length, 0) << c.what;
    EXPECT_EQ(testos::file_bytes(decoded), "AB\r\n") << c.what;
    EXPECT_EQ(testos::open_handles(), 0) << c.what;
    EXPECT_EQ(curfcb, nullptr) << c.what;
  }
}

TEST_F(Connect, ReconnectingWithAnotherNameEndsTheOldConnection) {
  testos::put_file(book, "");
  testos::put_file("other.txt", "abc");
  ASSERT_EQ(open_unit(1, book, "OLD"), 0);
  ASSERT_EQ(open_unit(1, "other.txt", "OLD"), 0);
  EXPECT_EQ(testos::open_handles(), 1);
  EXPECT_EQ(std::string(unit_record(1)->name()), "other.txt");
  EXPECT_EQ(unit_record(1)->file_size, 3);
  EXPECT_EQ(fcb_list->next, nullptr);
}

TEST_F(Connect, PositionAppendStartsAtTheEndWithoutEndOfFileMarks) {
  testos::put_file("log.txt", "abc\x1a\x1a");
  open_args a;
  a.position = "APPEND";
  ASSERT_EQ(open_unit(3, "log.txt", "OLD", a), 0);
  EXPECT_EQ(testos::file_bytes("log.txt"), "abc");
  EXPECT_EQ(unit_record(3)->buffer_offset, 3);
  EXPECT_EQ(unit_record(3)->file_size, 3);
}

TEST_F(Connect, DefaultUnitsCannotBeConnectedByANegativeNumber) {
  open_args a;
  a.blank = "ZERO";
  // Calls open_statement directly to pass a null name, where open_unit would pass a pointer with
  // length 0.
  EXPECT_EQ(open_statement(-32763, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, a.blank,
                           4, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr),
            status_bad_blank);
  // Any other setting is refused with the number of its kind; none at all is accepted.
  const std::int32_t recl = 80;
  struct {
    open_args args;
    std::int32_t status;
  } settings[] = {{{.delimiter = "QUOTE"}, status_bad_delimiter},
                  {{.record_length = &recl}, status_bad_record_length},
                  {{.pad = "YES"}, status_bad_pad},
                  {{}, 0}};
  for (const auto& c : settings) {
    start_runtime();
    EXPECT_EQ(open_unit(-32763, "", nullptr, c.args), c.status);
    // Neither a refusal nor the accepted empty open creates a record for a default unit.
    EXPECT_EQ(fcb_list, nullptr);
  }
  start_runtime();
  // Other negative numbers are not valid units: -1 gets 114, the same status as 40000 in a close.
  EXPECT_EQ(open_unit(-1, book, "OLD"), 114);
  EXPECT_EQ(fcb_list, nullptr);
}

TEST_F(Connect, AStatementInProgressRefusesAnother) {
  testos::put_file(book, "");
  // alocfcb leaves its record as the current statement, and that blocks an open even on a
  // different unit.
  alocfcb(9, 0);  // a transfer on unit 9 has begun
  EXPECT_EQ(open_unit(1, book, "OLD"), 115);
  EXPECT_EQ(testos::calls(op::CreateFileA), 0);
}

// CLOSE begins like every statement: a status left from before does not stop it, and it is
// refused while another statement is in progress, leaving the unit connected.
TEST_F(Connect, CloseStartsFromACleanStatusAndWaitsForNoStatement) {
  testos::put_file(book, "");
  ASSERT_EQ(open_unit(1, book, "OLD"), 0);
  iostat = status_not_found;  // left by an earlier statement
  EXPECT_EQ(close_statement(1, nullptr, 0), 0);
  EXPECT_EQ(unit_record(1), nullptr);
  EXPECT_EQ(testos::open_handles(), 0);

  ASSERT_EQ(open_unit(1, book, "OLD"), 0);
  alocfcb(9, 0);  // a transfer on unit 9 has begun
  EXPECT_EQ(close_statement(1, nullptr, 0), 115);
  EXPECT_NE(unit_record(1), nullptr);
  EXPECT_EQ(testos::open_handles(), 1);
}

TEST_F(Connect, ClosingAnUnconnectedUnitDoesNothing) {
  testos::clear_counts();
  EXPECT_EQ(close_statement(7, nullptr, 0), 0);
  EXPECT_EQ(testos::total_calls(), 0);
  // The unit number is checked first, so an impossible unit is an error while a valid, unconnected
  // one is not.
  EXPECT_EQ(close_statement(40000, nullptr, 0), 114);
}

TEST_F(Connect, ClosingEndsTheConnectionAndFreesTheRecord) {
  testos::put_file(book, "");
  ASSERT_EQ(open_unit(1, book, "OLD"), 0);
  ASSERT_EQ(open_unit(2, decoded, "REPLACE"), 0);
  EXPECT_EQ(close_statement(1, nullptr, 0), 0);
  // DELETE removes the file after the close; unit 1, closed without a keyword, keeps its file.
  EXPECT_EQ(close_statement(2, "DELETE", 6), 0);
  EXPECT_EQ(fcb_list, nullptr);
  EXPECT_EQ(testos::open_handles(), 0);
  EXPECT_TRUE(testos::has_file(book));
  EXPECT_FALSE(testos::has_file(decoded));
  // Records and buffers of both units have been given back, so a higher count here means a leak.
  EXPECT_EQ(testos::heap_blocks_in_use(), 1u);  // the module table
}

TEST_F(Connect, ARefusedCloseKeywordStillWritesAndClosesTheFile) {
  ASSERT_EQ(open_unit(2, decoded, "REPLACE"), 0);
  fcb* f = unit_record(2);
  std::memcpy(f->buffer, "AB\r\n", 4);
  f->buffer_fill = 4;
  f->dirty = 1;
  EXPECT_EQ(close_statement(2, "KEEP IT", 7), status_bad_status);
  EXPECT_EQ(testos::file_bytes(decoded), "AB\r\n");
  EXPECT_EQ(testos::open_handles(), 0);
  EXPECT_EQ(err_fcb, f);
  EXPECT_EQ(f->unit, dead_unit);
  EXPECT_EQ(f->seq_recl, 2);
}

}  // namespace
