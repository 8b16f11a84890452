// The writing side's notes of the whole records an interruption keeps.
#include "units/kept_records.h"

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
    shared(f.kept_base).store(shared(f.kept_end).load());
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

void set_link(fcb*& link, fcb* to) {
  shared(link).store(to);
}
