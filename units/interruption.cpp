// Keeping the whole records of the file units when the process is interrupted.
#include "units/interruption.h"

#include <cstdint>

#include "units/kept_records.h"
#include "units/unit_table.h"

namespace {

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
