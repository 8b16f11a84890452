// The unit table: unit numbers, making and naming records, ending connections, closing all.
#include "units/unit_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "pass/status.h"
#include "pass/status_numbers.h"
#include "platform/test_os.h"
#include "tests/support/runtime.h"
#include "units/buffer.h"
#include "units/closing.h"
#include "units/console.h"
#include "units/writing.h"

namespace {

using testos::op;

// These tests check the list of unit records and the global state its functions share: `fcb_list`
// (newest record first), `curfcb` (the record in use), `err_fcb` (the record that failed) and
// `iostat` (the status). Most functions report through `iostat`, and some do nothing while it is
// nonzero, so tests clear it between cases. A record is made by alocfcb, named by set_name,
// opened, given a buffer and at last ended by close_connection or close_all_units. The in-memory
// system underneath shows the resulting file bytes, call counts, open handles and heap blocks.
class UnitTable : public ::testing::Test {
 protected:
  void SetUp() override { start_runtime(); }

  // A record for `unit` whose file `name` (created empty) is open for reading and writing,
  // with a buffer holding `bytes` not yet written.
  fcb* open_record(std::int32_t unit, const std::string& name, const std::string& bytes = {}) {
    testos::put_file(name, "");
    // The record is taken from set_name's result, since a name that does not fit moves the record
    // and leaves the earlier pointer stale.
    fcb* f = &set_name(*alocfcb(unit, static_cast<std::int32_t>(name.size())), name.data(),
                       static_cast<std::int32_t>(name.size()));
    EXPECT_EQ(os_open_existing(*f, true), 0);
    f->sequential = 1;
    // The size has to be set before alloc_buffer, which is given only the record. `bytes` must fit
    // in it, as the copy below is not checked.
    f->buffer_size = 8192;
    alloc_buffer(*f);
    std::memcpy(f->buffer, bytes.data(), bytes.size());
    f->buffer_fill = static_cast<std::uint16_t>(bytes.size());
    f->buffer_pos = f->buffer_fill;
    // An empty buffer is not marked dirty, so ending such a record has nothing to write.
    f->dirty = bytes.empty() ? 0 : 1;
    // alocfcb left the new record current; tests start with none in use.
    curfcb = nullptr;
    return f;
  }
};

TEST_F(UnitTable, UnitNumbersOutsideTheRangeAndNotDefaultUnitsAreRefused) {
  // Only the low 16 bits count: -32763 + 65536 = 32773 and 98309 - 65536 = 32773, both accepted,
  // while -1 becomes 65535 and is refused. Ordinary units end at 32767.
  struct {
    std::int32_t unit;
    std::int32_t status;
  } cases[] = {{0, 0},      {32767, 0},  {32768, 114}, {-1, 114}, {32773, 0},
               {-32763, 0}, {-32762, 0}, {65535, 114}, {98309, 0} /* low 16 bits 32773 */};
  for (const auto& c : cases) {
    iostat = 0;
    unit_check(c.unit);
    EXPECT_EQ(iostat, c.status) << c.unit;
  }
}

TEST_F(UnitTable, RecordsAreFoundByTheLow16BitsOfTheUnit) {
  // The low half of -32763 matches this record's unit, so the lookup below finds it under the
  // negative number too.
  fcb* in = alocfcb(STDIN_UNIT, 5);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(in->unit, STDIN_UNIT);
  EXPECT_EQ(fndunit(-32763), in);
  EXPECT_EQ(fndunit(6), nullptr);
  iostat = status_not_found;
  EXPECT_EQ(fndunit(-32763), nullptr);  // no search once a status stands
}

TEST_F(UnitTable, NewRecordsArePushedAtTheHeadZeroFilled) {
  fcb* one = alocfcb(1, 0);
  fcb* two = alocfcb(2, 0);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(fcb_list, two);
  // The older record follows the newer one, an order that close_all_units depends on.
  EXPECT_EQ(two->next, one);
  EXPECT_EQ(curfcb, two);
  // Room for a short name is there even when a length of 0 was asked for, so naming such a record
  // need not move it.
  EXPECT_GE(two->name_room(), 64u);
  EXPECT_EQ(two->handle, nullptr);
  EXPECT_EQ(two->buffer, nullptr);
  EXPECT_EQ(two->name_length, 0);
}

TEST_F(UnitTable, MakingARecordFailsCleanly) {
  // A length this large is refused when the record is made, with a status and no current record.
  EXPECT_EQ(alocfcb(1, 0x7FFFFFFF), nullptr);
  EXPECT_EQ(iostat, status_name_too_long);
  EXPECT_EQ(curfcb, nullptr);

  // name_length holds 16 bits: a longer name is refused rather than recorded cut short.
  iostat = 0;
  std::string huge(70000, 'a');
  // Making the record succeeds with 70000 bytes of room; it is set_name that refuses, because
  // 70000 is above 65535.
  fcb* named = alocfcb(1, static_cast<std::int32_t>(huge.size()));
  ASSERT_NE(named, nullptr);
  set_name(*named, huge.data(), static_cast<std::int32_t>(huge.size()));
  EXPECT_EQ(iostat, status_name_too_long);
  EXPECT_EQ(curfcb->name_length, 0);
  // Removed so that the empty list checked at the end shows the failed allocation linked nothing.
  delfcb(*named);

  iostat = 0;
  testos::arm({op::HeapAlloc});
  EXPECT_EQ(alocfcb(1, 10), nullptr);
  EXPECT_EQ(iostat, 79);
  EXPECT_EQ(fcb_list, nullptr);
}

TEST_F(UnitTable, DeadRecordsGoBeforeANewOneAndDoNotStayAsTheReportedRecord) {
  // Tagging keeps the record linked and current, but replaces its unit by `dead_unit` and moves
  // the old number, here 1, to `seq_recl`. The next alocfcb frees it.
  tag_fcb(*alocfcb(1, 0));
  EXPECT_EQ(curfcb->unit, dead_unit);
  EXPECT_EQ(curfcb->seq_recl, 1);
  // Set by hand, to give alocfcb a pointer to the record it is about to free.
  err_fcb = curfcb;
  fcb* fresh = alocfcb(2, 0);
  EXPECT_EQ(fcb_list, fresh);
  EXPECT_EQ(fresh->next, nullptr);
  EXPECT_EQ(err_fcb, nullptr);                  // never left pointing at the freed record
  EXPECT_EQ(testos::heap_blocks_in_use(), 2u);  // the module table and the new record
}

// Blanks, tabs, line ends and zero bytes around the name go, while the two blanks inside "Book Of
// X.txt" stay. A name of blanks alone is refused as empty.
TEST_F(UnitTable, NamesAreTrimmedAndKeepCaseAndInnerBlanks) {
  struct {
    std::string given;
    std::string stored;
    std::int32_t status;
  } cases[] = {
      {"Book of the Law.txt", "Book of the Law.txt", 0},
      {"  \tBook Of  X.txt \r\n", "Book Of  X.txt", 0},
      {std::string("a.txt\0\0", 7), "a.txt", 0},
      {"x", "x", 0},
      {"    ", "", status_name_empty},
      {" ", "", status_name_empty},
  };
  for (const auto& c : cases) {
    iostat = 0;
    fcb* f = alocfcb(1, static_cast<std::int32_t>(c.given.size()));
    set_name(*f, c.given.data(), static_cast<std::int32_t>(c.given.size()));
    EXPECT_EQ(iostat, c.status) << c.given;
    EXPECT_EQ(std::string(f->name(), f->name_length), c.stored) << c.given;
    if (c.status == 0) {
      // The stored name is also zero-terminated, beyond what `name_length` counts.
      EXPECT_EQ(f->name()[f->name_length], '\0');
    }
    delfcb(*f);
  }
}

TEST_F(UnitTable, ALongerNameMovesTheRecordWhichKeepsItsPlaceAndSettings) {
  fcb* older = alocfcb(1, 0);
  fcb* f = alocfcb(7, 3);
  f->seq_recl = 99;
  f->action = action_write;
  f->buffer_size = 512;
  alloc_buffer(*f);
  // The buffer is a block of its own, so a move must carry this same pointer over, neither copying
  // nor freeing it.
  std::uint8_t* buffer = f->buffer;
  // Read now because `f` must not be used after the naming below, which replaces the record with a
  // larger block.
  std::uint32_t small_size = f->alloc_size;

  std::string name(200, 'n');
  set_name(*f, name.data(), static_cast<std::int32_t>(name.size()));
  ASSERT_EQ(iostat, 0);
  // The moved record is current and takes the old one's place at the head of the list, still
  // linked to `older`.
  fcb* moved = curfcb;
  EXPECT_EQ(fcb_list, moved);
  EXPECT_EQ(moved->next, older);
  EXPECT_EQ(moved->unit, 7);
  EXPECT_EQ(moved->seq_recl, 99);
  EXPECT_EQ(moved->action, action_write);
  EXPECT_EQ(moved->buffer, buffer);
  EXPECT_GT(moved->alloc_size, small_size);
  EXPECT_EQ(std::string(moved->name(), moved->name_length), name);
  // The module table, the older record, the moved record and its buffer.
  EXPECT_EQ(testos::heap_blocks_in_use(), 4u);
}

// The record the report prints from follows a record that moves only when it was that one.
TEST_F(UnitTable, AMovedRecordTakesTheReportedRecordAlongOnlyIfItWasThatOne) {
  const std::string name(200, 'n');
  for (bool reported : {true, false}) {
    start_runtime();
    fcb* other = alocfcb(1, 0);
    fcb* f = alocfcb(7, 3);
    err_fcb = reported ? f : other;
    fcb& moved = set_name(*f, name.data(), static_cast<std::int32_t>(name.size()));
    ASSERT_NE(&moved, f);
    EXPECT_EQ(err_fcb, reported ? &moved : other) << reported;
  }
}

// An open of an existing file that fails leaves no handle behind, also in a record that
// held one before.
TEST_F(UnitTable, AFailedOpenOfAnExistingFileLeavesNoHandle) {
  fcb* f = open_record(2, "d.txt");
  ASSERT_NE(f->handle, nullptr);
  ASSERT_EQ(os_close(*f), 0);
  testos::arm({op::CreateFileA, 1, plat::ERROR_ACCESS_DENIED});
  EXPECT_EQ(os_open_existing(*f, true), 1);
  EXPECT_EQ(f->handle, nullptr);
}

TEST_F(UnitTable, KeywordComparisonIgnoresCaseAndTrailingBlanksOnly) {
  // The keyword comes first and the text second, each with its own length. Blanks after the text
  // are ignored but a leading blank makes a mismatch.
  struct {
    const char* text;
    bool match;
  } cases[] = {{"OLD", true}, {"old", true},   {"oLd   ", true}, {" OLD", false},
               {"OL", false}, {"OLDX", false}, {"", false},      {"0LD", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(strcmpr("OLD", 3, c.text, static_cast<std::int32_t>(std::strlen(c.text))), c.match)
        << '"' << c.text << '"';
  }
  // A negative length is no text: it matches only a keyword that is empty or blank.
  EXPECT_FALSE(strcmpr("OLD", 3, "OLD", -1));
  EXPECT_FALSE(strcmpr("OLD", -3, "OLD", 3));
  // Passing `blanks + 1` puts an 'x' just before the text, so a scan that ran back past the start
  // would meet it.
  const char blanks[] = "x   ";  // blanks after a byte that is not one
  EXPECT_TRUE(strcmpr(blanks + 1, 3, "OLD", -1));
  EXPECT_TRUE(strcmpr("OLD", -1, blanks + 1, 3));
  fcb& book = set_name(*alocfcb(2, 0), "Book.txt", 8);
  // Unlike strcmpr, the file name comparison drops leading blanks as well.
  EXPECT_TRUE(cmp_name(book, "  book.TXT  ", 12));
  EXPECT_FALSE(cmp_name(book, "Book.txt2", 9));
}

TEST_F(UnitTable, StatementStepsMarkTheStatementInProgressAndTheFailedRecord) {
  EXPECT_EQ(check_for_io(), 0);
  fcb* f = alocfcb(3, 0);
  // A status left over from earlier: check_for_io must return 115 for the record still in use and
  // clear `iostat`.
  iostat = 99;
  EXPECT_EQ(check_for_io(), 115);
  EXPECT_EQ(iostat, 0);

  iostat = status_not_found;
  // With a nonzero status, the record in use becomes the failed one; in either case none is
  // current afterwards.
  release_fcb();
  EXPECT_EQ(err_fcb, f);
  EXPECT_EQ(curfcb, nullptr);

  // The status still stands, so this search finds nothing, and the release after it must not
  // replace the failed record by null.
  fndunit(3);
  release_fcb();  // the first failed record stays until a statement succeeds
  EXPECT_EQ(err_fcb, f);
  iostat = 0;
  release_fcb();
  EXPECT_EQ(err_fcb, nullptr);
}

TEST_F(UnitTable, EndingAConnectionWritesTheBufferOnceClosesAndFrees) {
  fcb* f = open_record(2, "d.txt", std::string(440, 'x'));
  // Counting starts after the setup, so the single HeapFree below is the buffer's. The record
  // itself stays allocated, which is why `f` can still be read.
  testos::clear_counts();
  close_connection(*f);
  EXPECT_EQ(iostat, 0);
  EXPECT_EQ(testos::calls(op::WriteFile), 1);
  EXPECT_EQ(testos::file_bytes("d.txt"), std::string(440, 'x'));
  EXPECT_EQ(testos::calls(op::CloseHandle), 1);
  EXPECT_EQ(testos::open_handles(), 0);
  EXPECT_EQ(f->buffer, nullptr);
  EXPECT_EQ(testos::calls(op::HeapFree), 1);
}

// Whatever the buffer holds when the connection ends reaches the file, down to one byte.
TEST_F(UnitTable, AFinalBufferOfOneByteIsWritten) {
  for (const std::string bytes : {"x", "yz"}) {
    SCOPED_TRACE(bytes);
    start_runtime();
    fcb* f = open_record(2, "d.txt", bytes);
    close_connection(*f);
    EXPECT_EQ(iostat, 0);
    EXPECT_EQ(testos::file_bytes("d.txt"), bytes);
  }
}

TEST_F(UnitTable, ABufferIsWrittenAtItsFileOffset) {
  testos::put_file("d.txt", "0123456789");
  fcb* f = &set_name(*alocfcb(2, 5), "d.txt", 5);
  os_open_existing(*f, true);
  f->buffer_size = 16;
  alloc_buffer(*f);
  std::memcpy(f->buffer, "AB", 2);
  f->buffer_fill = 2;
  // The two bytes belong at offset 4, so they replace "45" and leave the rest of the file alone.
  f->buffer_offset = 4;
  f->dirty = 1;
  // Returns the number of bytes written, then leaves the buffer empty and no longer dirty, so a
  // second call writes nothing.
  EXPECT_EQ(write_buffer(*f), 2);
  EXPECT_EQ(testos::file_bytes("d.txt"), "0123AB6789");
  EXPECT_EQ(f->buffer_fill, 0);
  EXPECT_EQ(f->dirty, 0);
  EXPECT_EQ(write_buffer(*f), 0);  // nothing left to write
}

// A buffer goes out without a seek where the unit's own calls left the handle at the buffer's
// offset, and after a seek wherever they moved the handle elsewhere or left it unknown.
TEST_F(UnitTable, ABufferIsWrittenWithoutASeekWhereTheHandleStandsAlready) {
  // Writes `bytes` out as a buffer at `offset`.
  const auto put = [](fcb& f, const std::string& bytes, std::int32_t offset) {
    std::memcpy(f.buffer, bytes.data(), bytes.size());
    f.buffer_fill = static_cast<std::uint16_t>(bytes.size());
    f.buffer_pos = f.buffer_fill;
    f.buffer_offset = offset;
    f.dirty = 1;
    write_buffer(f);
  };
  struct {
    const char* what;
    void (*before)(fcb& f);  // what the unit did with its handle before the write
    std::int32_t offset;     // where the write goes
    int seeks;
    const char* file;
  } cases[] = {
      {"a handle just opened", [](fcb&) {}, 0, 0, "AB23456789"},
      {"after a read of the whole file", [](fcb& f) { read_buffer(f); }, 0, 1, "AB23456789"},
      {"after a write of the four bytes before",
       [](fcb& f) {
         std::memcpy(f.buffer, "wxyz", 4);
         f.buffer_fill = 4;
         f.dirty = 1;
         write_buffer(f);
       },
       4, 0, "wxyzAB6789"},
      {"after a failed write",
       [](fcb& f) {
         testos::arm({op::WriteFile, 1, plat::ERROR_DISK_FULL});
         f.buffer_fill = 4;
         f.dirty = 1;
         write_buffer(f);
         iostat = 0;
       },
       0, 1, "AB23456789"},
      {"after a cut", [](fcb& f) { chopfil(f, 8); }, 8, 0, "01234567AB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_runtime();
    testos::put_file("d.txt", "0123456789");
    fcb* f = &set_name(*alocfcb(2, 5), "d.txt", 5);
    ASSERT_EQ(os_open_existing(*f, true), 0);
    f->sequential = 1;
    f->buffer_size = 16;
    alloc_buffer(*f);
    c.before(*f);
    testos::clear_counts();
    put(*f, "AB", c.offset);
    EXPECT_EQ(iostat, 0);
    EXPECT_EQ(testos::calls(op::SetFilePointer), c.seeks);
    EXPECT_EQ(testos::file_bytes("d.txt"), c.file);
  }
}

TEST_F(UnitTable, FailuresWhileEndingAConnectionStillCloseAndFree) {
  struct {
    testos::fault fault;
    std::int32_t status;
    bool handle_moved;  // the handle's offset is not known, so the buffer's write seeks first
  } cases[] = {
      {{op::WriteFile, 1, plat::ERROR_DISK_FULL, 100},
       status_write_failed,
       false},  // the disk takes 100 bytes
      {{op::WriteFile, 1, plat::ERROR_DISK_FULL}, status_write_failed, false},
      {{op::SetFilePointer, 1}, status_seek_failed, true},
      {{op::CloseHandle, 1}, status_close_failed, false},
  };
  for (const auto& c : cases) {
    start_runtime();
    fcb* f = open_record(2, "d.txt", std::string(440, 'x'));
    if (c.handle_moved) f->handle_offset = -1;
    testos::arm(c.fault);
    close_connection(*f);
    EXPECT_EQ(iostat, c.status) << testos::op_name(c.fault.which);
    EXPECT_EQ(testos::calls(op::CloseHandle), 1) << testos::op_name(c.fault.which);
    EXPECT_EQ(f->buffer, nullptr);
    EXPECT_EQ(f->buffer_fill, 0);
  }
}

TEST_F(UnitTable, APrintControlRecordGetsItsOwedLineEndWhenItsConnectionEnds) {
  struct {
    const char* what;
    std::uint16_t buffer_size;
    std::string on_disk;   // the file before the connection ends
    std::string buffered;  // the buffer's bytes
    bool dirty;
    std::uint8_t cc_mode;
    std::string after;
    std::uint8_t device = 0;
  } cases[] = {
      {"room left", 8, "", "AB", true, 0, "AB\r\n"},
      {"full buffer", 4, "", "ABCD", true, 0, "ABCD\r\n"},
      {"full buffer already written", 4, "ABCD", "ABCD", false, 0, "ABCD\r\n"},
      {"line control held", 8, "", "AB", true, 1, "AB"},
      {"a character device", 8, "", "AB", true, 0, "AB\r\n", device_char},
  };
  for (const auto& c : cases) {
    start_runtime();
    testos::put_file("p.txt", c.on_disk);
    fcb* f = &set_name(*alocfcb(3, 5), "p.txt", 5);
    os_open_existing(*f, true);
    f->sequential = 1;
    f->print_control = 1;
    f->device = c.device;
    f->last_op = unit_op::write;
    f->cc_mode_a = c.cc_mode;
    f->buffer_size = c.buffer_size;
    alloc_buffer(*f);
    std::memcpy(f->buffer, c.buffered.data(), c.buffered.size());
    f->buffer_fill = static_cast<std::uint16_t>(c.buffered.size());
    f->dirty = c.dirty ? 1 : 0;
    close_connection(*f);
    EXPECT_EQ(iostat, 0) << c.what;
    EXPECT_EQ(testos::file_bytes("p.txt"), c.after) << c.what;
    EXPECT_EQ(f->cc_mode_a, 0) << c.what;
    if (c.device != 0) testos::table().CloseHandle(f->handle);  // a device's stays open
  }
}

TEST_F(UnitTable, ADeviceIsNeitherPositionedNorClosed) {
  fcb* f = alocfcb(STDIN_UNIT, 5);
  f->handle = stdin_handle;
  f->device = device_char;
  f->buffer_size = 256;
  alloc_buffer(*f);
  // Three bytes are marked as pending, so the absence of a seek does not come from an empty
  // buffer.
  f->buffer_fill = 3;
  f->dirty = 1;
  testos::clear_counts();
  close_connection(*f);
  EXPECT_EQ(testos::calls(op::SetFilePointer), 0);
  EXPECT_EQ(testos::calls(op::CloseHandle), 0);
  EXPECT_EQ(f->buffer, nullptr);
}

TEST_F(UnitTable, ClosingEveryUnitGoesNewestFirstAndKeepsTheFailingRecord) {
  open_record(1, "book.txt", "one\r\n");
  fcb* two = open_record(2, "decoded.txt", "two\r\n");
  fcb* in = alocfcb(STDIN_UNIT, 5);
  in->handle = stdin_handle;
  in->device = device_char;
  in->buffer_size = 256;
  alloc_buffer(*in);
  curfcb = nullptr;
  // The first write fails: it belongs to unit 2, the newer of the two files.
  testos::arm({op::WriteFile, 1});
  EXPECT_EQ(close_all_units(), status_write_failed);
  EXPECT_EQ(fcb_list, nullptr);
  EXPECT_EQ(curfcb, nullptr);
  EXPECT_EQ(err_fcb, two);
  EXPECT_EQ(two->next, nullptr);  // never into the records freed after it
  EXPECT_EQ(two->unit, dead_unit);
  EXPECT_EQ(two->seq_recl, 2);
  EXPECT_EQ(std::string(two->name()), "decoded.txt");
  EXPECT_EQ(testos::file_bytes("book.txt"), "one\r\n");
  EXPECT_EQ(testos::file_bytes("decoded.txt"), "");
  EXPECT_EQ(testos::open_handles(), 0);
  EXPECT_EQ(testos::calls(op::CloseHandle), 2);  // the standard input handle stays open
  // Left: the module table and the failed record, unlinked but not freed.
  EXPECT_EQ(testos::heap_blocks_in_use(), 2u);
}

TEST_F(UnitTable, TheDefaultOutputRecordIsFlushedWithItsOwedLineEnd) {
  fcb* out = alocfcb(STDOUT_UNIT, 6);
  out->handle = stdout_handle;
  out->device = device_char;
  out->buffer_size = 256;
  alloc_buffer(*out);
  std::memcpy(out->buffer, "ab", 2);
  out->buffer_fill = 2;
  out->dirty = 1;
  out->last_op = unit_op::write;
  out->record_start = 1;
  fcb* other = alocfcb(4, 0);
  conflsh();
  EXPECT_EQ(testos::stdout_bytes(), "ab\r\n");
  EXPECT_EQ(curfcb, other);
}

TEST_F(UnitTable, ATruncationFailureSetsItsStatus) {
  // Opened with no buffered bytes, so the armed SetEndOfFile fault is the only failure that can
  // set the status.
  fcb* f = open_record(2, "d.txt");
  testos::arm({op::SetEndOfFile, 1});
  chopfil(*f, 0);
  EXPECT_EQ(iostat, 94);
}

}  // namespace
