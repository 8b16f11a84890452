// The writing side's notes of the whole records an interruption keeps.
#include "units/kept_records.h"

#include <algorithm>
#include <cstdint>

#include "units/counters.h"

namespace {

// Later stores of the main flow (new bytes in a reused buffer, a freed record) must not be
// moved before the note that makes the routine leave them alone.
void settle() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

}  // namespace

void note_writing_begun(fcb& f) {
  if (f.device != 0) return;
  const std::int32_t at = wrapping_add(f.buffer_offset, f.buffer_pos);
  shared(f.kept_base).store(f.buffer_offset);
  shared(f.kept_end).store(at);
  // Writing begins at a record's start, and the file has been cut there.
  shared(f.kept_file_end).store(at);
  shared(f.kept_on).store(1);
}

void note_record_end(fcb& f) {
  // The base first: seen with the former end, it gives fewer bytes, never bytes of another
  // buffer.
  shared(f.kept_base).store(f.buffer_offset);
  shared(f.kept_end).store(wrapping_add(f.buffer_offset, f.buffer_pos));
}

void note_buffer_written(fcb& f, bool written) {
  if (written) {
    // Every whole record of the buffer is in the file now; none of its bytes is needed again.
    const std::int32_t end = shared(f.kept_end).load();
    shared(f.kept_file_end).store(end);
    shared(f.kept_base).store(end);
  } else {
    // Records lost with a failed write cannot be kept, and the file's end is not known.
    shared(f.kept_on).store(0);
  }
  settle();
}

void note_writing_ended(fcb& f) {
  shared(f.kept_on).store(0);
  settle();
}

std::int32_t whole_records_end(fcb& f, std::int32_t base, plat::DWORD reached) {
  const std::int32_t before = shared(f.kept_file_end).load();
  if (f.buffer == nullptr) return before;
  // A record of a formatted file ends with CR LF, and a reader of the file finds a record end
  // at every CR: the last CR LF that reached the file ends its last whole record. Only bytes
  // past the records already there can end a later one.
  const std::int64_t from = std::max<std::int64_t>(std::int64_t{before} - base, 0);
  const std::int64_t to = std::min<std::int64_t>(reached, f.buffer_size);
  for (std::int64_t i = to; i - 2 >= from; --i) {
    if (f.buffer[i - 2] == carriage_return && f.buffer[i - 1] == line_feed)
      return wrapping_add(base, static_cast<std::int32_t>(i));
  }
  return before;
}

void cut_to_whole_records(fcb& f, std::int32_t base, plat::DWORD reached) {
  if (f.device != 0 || shared(f.kept_on).load() == 0) return;
  const std::int32_t end = whole_records_end(f, base, reached);
  cut_file_at(f, end);
  shared(f.kept_file_end).store(end);
}

bool cut_file_at(const fcb& f, std::int32_t at) {
  const plat::os_table* os = plat::os;
  return os->SetFilePointer(f.handle, at, nullptr, plat::FILE_BEGIN) !=
             plat::INVALID_SET_FILE_POINTER &&
         os->SetEndOfFile(f.handle);
}

void set_link(fcb*& link, fcb* to) {
  shared(link).store(to);
}
