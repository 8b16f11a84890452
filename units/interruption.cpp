// Keeping the whole records of the file units when the process is interrupted.
#include "units/interruption.h"

#include <atomic>
#include <cstdint>

#include "units/counters.h"
#include "units/unit_table.h"

namespace {

template <typename T>
std::atomic_ref<T> shared(T& field) {
  static_assert(std::atomic_ref<T>::is_always_lock_free, "the routine needs lock-free access");
  return std::atomic_ref<T>(field);
}

// Later stores of the main flow (new bytes in a reused buffer, a freed record) must not be
// moved before the note that makes the routine leave them alone.
void settle() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// Writes the buffer's pending whole records of one unit and cuts the file after them. Any
// failure leaves the file as it is: there is nobody left to tell.
void keep(const fcb* f, std::int32_t base, std::int32_t end) {
  const plat::os_table* os = plat::os;
  const std::int64_t pending = std::int64_t{end} - base;
  if (pending > 0 && f->buffer != nullptr && pending <= f->buffer_size) {
    if (os->SetFilePointer(f->handle, base, nullptr, plat::FILE_BEGIN) ==
        plat::INVALID_SET_FILE_POINTER) {
      return;
    }
    const auto count = static_cast<plat::DWORD>(pending);
    plat::DWORD written = 0;
    if (!os->WriteFile(f->handle, f->buffer, count, &written, nullptr) || written != count) return;
  }
  // Bytes after the last whole record reached the file only with a full buffer written out in
  // the middle of a record.
  if (os->SetFilePointer(f->handle, end, nullptr, plat::FILE_BEGIN) ==
      plat::INVALID_SET_FILE_POINTER) {
    return;
  }
  os->SetEndOfFile(f->handle);
}

}  // namespace

plat::BOOL keep_completed_records(plat::DWORD) {
  for (fcb* f = shared(fcb_list).load(); f != nullptr; f = shared(f->next).load()) {
    // A device sees every record as it ends.
    if (shared(f->kept_on).load() == 0 || f->device != 0) continue;
    keep(f, shared(f->kept_base).load(), shared(f->kept_end).load());
  }
  return 0;
}

void note_writing_begun(fcb* f) {
  if (f->device != 0) return;
  const std::int32_t at = wrapping_add(f->buffer_offset, f->buffer_pos);
  shared(f->kept_base).store(f->buffer_offset);
  shared(f->kept_end).store(at);
  shared(f->kept_on).store(1);
}

void note_record_end(fcb* f) {
  // The base first: seen with the former end, it gives fewer bytes, never bytes of another
  // buffer.
  shared(f->kept_base).store(f->buffer_offset);
  shared(f->kept_end).store(wrapping_add(f->buffer_offset, f->buffer_pos));
}

void note_buffer_written(fcb* f, bool written) {
  if (written) {
    // Every whole record of the buffer is in the file now; none of its bytes is needed again.
    shared(f->kept_base).store(shared(f->kept_end).load());
  } else {
    // Records lost with a failed write cannot be kept, and the file's end is not known.
    shared(f->kept_on).store(0);
  }
  settle();
}

void note_writing_ended(fcb* f) {
  shared(f->kept_on).store(0);
  settle();
}

void set_link(fcb*& link, fcb* to) {
  shared(link).store(to);
}
