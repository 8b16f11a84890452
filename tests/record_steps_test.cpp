// The steps below the statements work on the record they are given: a record that is in no
// list and no statement's can write, position and read its file, and the error-text file is
// read while the failed statement's record stays the current one.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "diag/error_file.h"
#include "platform/test_os.h"
#include "tests/support/eer_file.h"
#include "tests/support/runtime.h"
#include "units/buffer.h"
#include "units/reading.h"
#include "units/unit_table.h"

namespace {

TEST(RecordSteps, ARecordMadeByHandWritesPositionsAndReadsItsFile) {
  start_runtime();
  testos::put_file("r.txt", "0123456789");
  alignas(fcb) unsigned char block[sizeof(fcb) + 16] = {};
  fcb& f = *new (block) fcb{};
  f.alloc_size = sizeof block;
  EXPECT_EQ(&set_name(f, " r.txt ", 7), &f);  // room enough: the record stays where it is
  EXPECT_STREQ(f.name(), "r.txt");
  ASSERT_EQ(os_open_existing(f, true), 0);

  std::uint8_t buffer[16];
  f.buffer = buffer;
  f.buffer_size = sizeof buffer;
  std::memcpy(buffer, "AB", 2);
  f.buffer_fill = 2;
  f.buffer_offset = 4;
  f.dirty = 1;
  EXPECT_EQ(write_buffer(f), 2);
  EXPECT_EQ(testos::file_bytes("r.txt"), "0123AB6789");

  EXPECT_EQ(os_seek(f, 3, plat::FILE_BEGIN), 3);
  EXPECT_EQ(f.buffer_offset, 3);
  EXPECT_EQ(raw_read(f), 7);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 7), "3AB6789");
  EXPECT_EQ(os_size(f), 10);
  EXPECT_EQ(os_close(f), 0);
  EXPECT_EQ(testos::open_handles(), 0);
  EXPECT_EQ(curfcb, nullptr);
  EXPECT_EQ(fcb_list, nullptr);
}

TEST(RecordSteps, ReadingTheErrorFileLeavesTheCurrentRecordAlone) {
  start_runtime();
  eer_file file;
  file.fragments().text(93, "Error ninety-four");
  testos::put_file("quelb.eer", file.bytes);
  fcb* in_progress = alocfcb(2, 0);
  ASSERT_NE(in_progress, nullptr);

  EXPECT_EQ(open_error_file(), 1);
  ASSERT_TRUE(read_error_record(93));
  EXPECT_STREQ(reinterpret_cast<const char*>(error_record), "Error ninety-four");
  EXPECT_EQ(curfcb, in_progress);
  EXPECT_EQ(fcb_list, in_progress);
  EXPECT_EQ(in_progress->next, nullptr);
}

}  // namespace
