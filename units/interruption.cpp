// Keeping the whole records of the file units when the process is interrupted.
#include "units/interruption.h"

#include <algorithm>
#include <cstdint>

#include "units/kept_records.h"
#include "units/unit_table.h"

namespace {

// Writes the buffer's pending whole records of one unit and cuts the file after the last whole
// record that reached it. Any failure leaves the file as it is: there is nobody left to tell.
void keep(fcb& f, std::int32_t base, std::int32_t end) {
  const plat::os_table* os = plat::os;
  const std::int64_t pending = std::int64_t{end} - base;
  if (pending > 0) {
    const auto count = static_cast<plat::DWORD>(pending);
    plat::DWORD reached = 0;
    const bool whole = f.buffer != nullptr && pending <= f.buffer_size &&
                       os->SetFilePointer(f.handle, base, nullptr, plat::FILE_BEGIN) !=
                           plat::INVALID_SET_FILE_POINTER &&
                       os->WriteFile(f.handle, f.buffer, count, &reached, nullptr) &&
                       reached == count;
    if (!whole) end = whole_records_end(f, base, std::min(reached, count));
  }
  // Bytes after the last whole record also reach the file with a full buffer written out in
  // the middle of a record.
  cut_file_at(f, end);
}

}  // namespace

plat::BOOL keep_completed_records(plat::DWORD) {
  for (fcb* f = shared(fcb_list).load(); f != nullptr; f = shared(f->next).load()) {
    // A device sees every record as it ends.
    if (shared(f->kept_on).load() == 0 || f->device != 0) continue;
    keep(*f, shared(f->kept_base).load(), shared(f->kept_end).load());
  }
  return 0;
}
