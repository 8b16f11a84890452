// Keeping the whole records of the file units when the process is interrupted.
#include "units/interruption.h"

#include <cstdint>

#include "units/buffer.h"
#include "units/kept_records.h"
#include "units/unit_table.h"

namespace {

// Writes the buffer's pending whole records of one unit and cuts the file after the last whole
// record that reached it. No failure is reported: there is nobody left to tell.
void keep(fcb& f, std::int32_t base, std::int32_t end) {
  const std::int64_t pending = std::int64_t{end} - base;
  if (pending > 0) {
    plat::DWORD reached = 0;
    const bool whole = f.buffer != nullptr && pending <= f.buffer_size &&
                       plat::os->SetFilePointer(f.handle, base, nullptr, plat::FILE_BEGIN) !=
                           plat::INVALID_SET_FILE_POINTER &&
                       raw_write(f, static_cast<std::int32_t>(pending), &reached) == 0;
    if (!whole) end = whole_records_end(f, base, reached);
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
