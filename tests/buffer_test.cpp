// The unit's buffer read on its own: refilled window after window to the end of the stream,
// stepped back over the bytes before the position (in the window, in an earlier window that a
// file reads again, in the bytes a device holds), the position kept through both, and a
// failed refill.
#include "units/buffer.h"

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "pass/status.h"
#include "pass/status_numbers.h"
#include "platform/test_os.h"
#include "tests/support/runtime.h"
#include "units/unit_table.h"

namespace {

using testos::op;

// Where the bytes come from: a file on disk, which can seek, or standard input as a pipe, a
// device that cannot.
enum class source { file, device };

const char* name_of(source from) {
  return from == source::file ? "file" : "device";
}

// A record outside every list that reads `stream` through a buffer of `size` bytes (at most
// 256), after a fresh start of the run-time.
fcb& reader(source from, const std::string& stream, std::uint16_t size) {
  alignas(fcb) static unsigned char block[sizeof(fcb) + 8];
  static std::uint8_t buffer[256];
  start_runtime();
  fcb& f = *new (block) fcb{};
  f.alloc_size = sizeof block;
  f.buffer_size = size;
  lend_buffer(f, buffer);
  if (from == source::file) {
    testos::put_file("in.txt", stream);
    set_name(f, "in.txt", 6);
    EXPECT_EQ(os_open_existing(f, false), 0);
  } else {
    testos::set_stdin(testos::stdin_kind::pipe, stream);
    f.handle = plat::os->GetStdHandle(plat::STD_INPUT_HANDLE);
    f.device = device_char;
  }
  return f;
}

// How many bytes of the stream lie before the next one a take gives.
std::int64_t position(const fcb& f) {
  return std::int64_t{f.buffer_offset} + f.buffer_pos - f.held_replay;
}

std::string reversed(const std::string& text) {
  return std::string(text.rbegin(), text.rend());
}

// Every byte in order, one system read per window and one more that finds the end, which a
// later take reports again at once, without reading.
TEST(Buffer, TakingRefillsWindowAfterWindowAndMeetsTheEndOnce) {
  const std::string stream = "abcdefghij";
  for (source from : {source::file, source::device}) {
    for (std::uint16_t size : {1, 3, 5, 10, 16}) {
      SCOPED_TRACE(std::string(name_of(from)) + ", buffer of " + std::to_string(size));
      fcb& f = reader(from, stream, size);
      const int reads_before = testos::calls(op::ReadFile);
      std::string taken;
      // Bounded, so that a window taken twice over fails rather than never ends.
      for (int byte; taken.size() <= stream.size() && (byte = take_byte(f)) != -1;) {
        taken += static_cast<char>(byte);
        EXPECT_EQ(position(f), static_cast<std::int64_t>(taken.size()));
      }
      EXPECT_EQ(taken, stream);
      EXPECT_EQ(iostat, status_end_of_file);
      EXPECT_EQ(f.eof_state, eof_reported);
      const int reads = testos::calls(op::ReadFile) - reads_before;
      EXPECT_EQ(reads, (static_cast<int>(stream.size()) + size - 1) / size + 1);
      iostat = 0;
      EXPECT_EQ(take_byte(f), -1);
      EXPECT_EQ(iostat, status_end_of_file);
      EXPECT_EQ(testos::calls(op::ReadFile) - reads_before, reads);
    }
  }
}

// From every position, stepping back over each byte before it gives them newest first, and
// taking again gives them once more in order; a file reads an earlier window again, a device
// gives the bytes it holds and reads nothing. Before the first byte there is nothing.
TEST(Buffer, SteppingBackGivesTheBytesBeforeThePositionAndTakingGivesThemAgain) {
  const std::string stream = "abcdefghij";
  constexpr std::uint16_t size = 4;
  for (source from : {source::file, source::device}) {
    for (std::size_t taken = 0; taken <= stream.size(); ++taken) {
      for (std::size_t back = 0; back <= taken; ++back) {
        SCOPED_TRACE(std::string(name_of(from)) + ", " + std::to_string(back) + " back from " +
                     std::to_string(taken));
        fcb& f = reader(from, stream, size);
        for (std::size_t i = 0; i < taken; ++i)
          ASSERT_EQ(take_byte(f), stream[i]);
        const int reads = testos::calls(op::ReadFile);
        std::string stepped;
        for (std::size_t i = 0; i < back; ++i)
          stepped += static_cast<char>(back_byte(f));
        EXPECT_EQ(stepped, reversed(stream.substr(taken - back, back)));
        EXPECT_EQ(position(f), static_cast<std::int64_t>(taken - back));
        if (back == taken) {
          EXPECT_EQ(back_byte(f), -1);
        }
        // Only stepping back over a window's start reads, and only on a file.
        const bool past_window = taken > size && back > (taken - 1) % size + 1;
        EXPECT_EQ(testos::calls(op::ReadFile) > reads, from == source::file && past_window);
        std::string again;
        for (std::size_t i = 0; i < back; ++i)
          again += static_cast<char>(take_byte(f));
        EXPECT_EQ(again, stream.substr(taken - back, back));
        EXPECT_EQ(position(f), static_cast<std::int64_t>(taken));
        EXPECT_EQ(iostat, 0);
      }
    }
  }
}

// A device keeps only the newest bytes before its window, as many as its held tail takes,
// whether its windows are smaller or larger than that.
TEST(Buffer, ADeviceHoldsOnlyTheNewestBytesBeforeItsWindow) {
  std::string stream;
  for (int i = 0; i < 400; ++i)
    stream += static_cast<char>('!' + i * 7 % 90);
  constexpr std::size_t taken = 300;
  for (std::uint16_t size : {16, 200}) {
    SCOPED_TRACE(size);
    fcb& f = reader(source::device, stream, size);
    for (std::size_t i = 0; i < taken; ++i)
      ASSERT_EQ(take_byte(f), static_cast<unsigned char>(stream[i]));
    std::string stepped;
    for (int byte; stepped.size() <= taken && (byte = back_byte(f)) != -1;)
      stepped += static_cast<char>(byte);
    const std::size_t in_window = taken % size;
    EXPECT_EQ(stepped.size(), in_window + held_tail_size);
    EXPECT_EQ(stepped, reversed(stream.substr(taken - stepped.size(), stepped.size())));
  }
}

// A refill whose read fails gives no byte but the read's status, and an empty window.
TEST(Buffer, AFailedRefillGivesTheReadStatusAndNoByte) {
  for (source from : {source::file, source::device}) {
    SCOPED_TRACE(name_of(from));
    fcb& f = reader(from, "abcdef", 4);
    for (char c : std::string("abcd"))
      ASSERT_EQ(take_byte(f), c);
    testos::arm({.which = op::ReadFile});
    EXPECT_EQ(take_byte(f), -1);
    EXPECT_TRUE(testos::fault_fired());
    EXPECT_EQ(iostat, status_read_failed);
    EXPECT_EQ(f.buffer_fill, 0);
  }
}

}  // namespace
