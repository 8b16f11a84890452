// Closing units: one connection's end, and every unit's.
#include "units/closing.h"

#include "pass/status.h"
#include "pass/status_numbers.h"
#include "units/buffer.h"
#include "units/kept_records.h"
#include "units/unit_table.h"
#include "units/writing.h"

// Ends connections singly or all together: pending output goes out while the handle is open, then
// the handle, file and buffer go in that order.
int close_handle(fcb& f) {
  const int refused = os_close(f);
  f.handle = nullptr;
  return refused;
}

void close_connection(fcb& f) {
  if (f.internal || f.unit == dead_unit) return;
  if (f.sequential && f.last_op == unit_op::write && f.print_control &&
      !(f.device & device_window)) {
    write_owed_line_end(f);
  }
  write_buffer(f);
  // Must precede closing the handle and freeing the buffer, which an interruption would otherwise
  // still use.
  note_writing_ended(f);
  // A device's handle (the standard handles among them) belongs to the process.
  if (f.device == 0 && f.handle != nullptr) {
    if (close_handle(f) != 0) set_iostat(status_close_failed);
  }
  // The file was opened without sharing, so it can be deleted only once its handle is closed.
  if (f.delete_on_close && os_unlink(f) != 0) set_iostat(status_delete_failed);
  free_buffer(f);
}

std::int32_t close_all_units() {
  clear_iostat();
  while (fcb_list != nullptr) {
    fcb& head = *fcb_list;
    curfcb = &head;
    close_connection(head);
    // The status stays set for later units, so err_fcb being null marks the first failure.
    if (iostat != 0 && err_fcb == nullptr) {
      err_fcb = &head;
      tag_fcb(head);
    }
    if (&head == err_fcb) {
      set_link(fcb_list, head.next);
      head.next = nullptr;
    } else {
      delfcb(head);
    }
  }
  curfcb = nullptr;
  return iostat;
}
