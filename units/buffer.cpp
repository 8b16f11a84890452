// The unit's buffer: made, filled, taken from, stored into, written out, moved and cut.
#include "units/buffer.h"

#include <algorithm>
#include <cstring>

#include "pass/status.h"
#include "pass/status_numbers.h"
#include "units/counters.h"
#include "units/heap.h"
#include "units/kept_records.h"

namespace {

// A device never seeks, so the bytes before its buffer window are held for stepping back,
// and its data is never cut at a Ctrl-Z.
bool is_device(const fcb& f) {
  return f.device != 0;
}

// Appends the bytes of the buffer being left to the held tail of a unit that cannot seek,
// keeping only the newest held_tail_size bytes.
void hold_buffer_tail(fcb& f) {
  const std::size_t fill = f.buffer_fill;
  if (fill == 0 || f.buffer == nullptr) return;
  if (fill >= static_cast<std::size_t>(held_tail_size)) {
    std::memcpy(f.held_tail, f.buffer + fill - held_tail_size, held_tail_size);
    f.held_length = held_tail_size;
    return;
  }
  const std::size_t keep = std::min<std::size_t>(f.held_length, held_tail_size - fill);
  std::memmove(f.held_tail, f.held_tail + f.held_length - keep, keep);
  std::memcpy(f.held_tail + keep, f.buffer, fill);
  f.held_length = static_cast<std::uint16_t>(keep + fill);
}

// Steps back into the bytes before the buffer window of a unit that can seek: re-reads the
// buffer-sized stretch before the current window.
void reread_previous_window(fcb& f) {
  const std::int32_t old_offset = f.buffer_offset;
  f.buffer_offset = std::max<std::int32_t>(0, old_offset - f.buffer_size);
  read_buffer(f);
  // Never past what the read delivered, so no stale byte is handed out again.
  const std::int32_t end = old_offset < f.buffer_size ? old_offset : f.buffer_fill;
  f.buffer_pos = static_cast<std::uint16_t>(std::min<std::int32_t>(end, f.buffer_fill));
  // The writing side must refill this window before it writes into it.
  f.read_back = 1;
}

// The handle's offset moved on by `n` bytes read or written; not known past 2 GiB.
void handle_moved_by(fcb& f, plat::DWORD n) {
  const std::int64_t at = std::int64_t{f.handle_offset} + n;
  f.handle_offset = f.handle_offset < 0 || at > INT32_MAX ? -1 : static_cast<std::int32_t>(at);
}

// Later stores of the main flow (new bytes in a reused buffer, a freed record) must not be
// moved before the note that makes the interruption routine leave them alone.
void settle() {
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The buffer went out (or was lost with a failed write).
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

}  // namespace

// Making and ending the buffer.

void alloc_buffer(fcb& f) {
  if (iostat != 0) {
    f.buffer = nullptr;
    return;
  }
  f.buffer = static_cast<std::uint8_t*>(heap_alloc(f.buffer_size));
  if (f.buffer == nullptr) set_iostat(status_no_memory);
}

void lend_buffer(fcb& f, std::uint8_t* bytes) {
  f.buffer = bytes;
}

void free_buffer(fcb& f) {
  if (f.buffer == nullptr) return;
  heap_free(f.buffer);
  f.buffer = nullptr;
}

void start_window_at(fcb& f, std::int32_t offset) {
  f.buffer_offset = offset;
  f.handle_offset = -1;
}

// Taking bytes.

int take_byte_past_window(fcb& f) {
  // Bytes stepped back over before the buffer window come first, in stream order.
  if (f.held_replay > 0) {
    const int byte = f.held_tail[f.held_length - f.held_replay];
    f.held_replay -= 1;
    return byte;
  }
  if (f.buffer_pos >= f.buffer_fill) {
    next_buffer(f);
    if (iostat != 0) return -1;
  }
  return f.buffer[f.buffer_pos++];
}

void give_back_byte(fcb& f, bool from_held) {
  if (from_held) {
    f.held_replay += 1;
  } else {
    f.buffer_pos -= 1;
  }
}

int back_byte(fcb& f) {
  if (f.buffer_pos == 0) {
    if (f.buffer_offset == 0) return -1;
    if (is_device(f)) {
      // The bytes before the window are held in memory: nothing is re-read, so the end of
      // file state stays as it is.
      if (f.held_replay >= f.held_length) return -1;
      f.held_replay += 1;
      return f.held_tail[f.held_length - f.held_replay];
    }
    if (iostat != 0) return -1;  // nothing can be read again under a status
    f.eof_state = eof_none;
    reread_previous_window(f);
    if (f.buffer_pos == 0) return -1;
  }
  f.buffer_pos -= 1;
  return f.buffer[f.buffer_pos];
}

// The bytes taken stay as they were read: nothing is written back, which a console's input
// or a file open for reading only would refuse.
void drop_unread_bytes(fcb& f) {
  f.buffer_fill = f.buffer_pos;
}

void next_buffer(fcb& f) {
  const std::int32_t written = write_buffer(f);
  if (is_device(f)) hold_buffer_tail(f);
  f.buffer_pos = 0;
  f.buffer_offset = bounded_add(f.buffer_offset, std::int64_t{written} + f.buffer_fill);
  read_buffer(f);
}

void read_buffer(fcb& f) {
  if (iostat != 0) return;
  if (f.eof_state != eof_none) {
    f.eof_state = eof_reported;
    f.buffer_fill = 0;
    set_iostat(status_end_of_file);
  } else {
    if (!is_device(f)) os_seek(f, f.buffer_offset, plat::FILE_BEGIN);
    f.buffer_fill = 0;
    const std::int32_t n = raw_read(f);
    if (n == -1) {
      set_iostat(status_read_failed);
    } else {
      f.buffer_fill = static_cast<std::uint16_t>(n);
      if (n <= f.buffer_pos) {
        f.eof_state = eof_reported;
        set_iostat(status_end_of_file);
      }
    }
  }
  f.dirty = 0;
}

std::int32_t raw_read(fcb& f) {
  // A unit whose buffer could not be made has nothing to read into.
  if (f.buffer == nullptr || f.buffer_size == 0) return -1;
  plat::DWORD count = 0;
  const plat::BOOL ok =
      f.console ? plat::os->ReadConsoleA(f.handle, f.buffer, f.buffer_size, &count, nullptr)
                : plat::os->ReadFile(f.handle, f.buffer, f.buffer_size, &count, nullptr);
  if (!ok) {
    f.handle_offset = -1;
    return -1;
  }
  count = std::min<plat::DWORD>(count, f.buffer_size);
  // A device has no offset to follow.
  if (!is_device(f)) handle_moved_by(f, count);
  // A Ctrl-Z ends the data of a formatted sequential file; devices pass it through.
  if (f.formatted && f.sequential && !is_device(f)) {
    const void* cut = std::memchr(f.buffer, ctrl_z, count);
    if (cut != nullptr)
      count = static_cast<plat::DWORD>(static_cast<const std::uint8_t*>(cut) - f.buffer);
  }
  return static_cast<std::int32_t>(count);
}

void window_for_reading(fcb& f) {
  f.buffer_offset = bounded_add(f.buffer_offset, write_buffer(f));
}

// Storing bytes.

void window_for_writing(fcb& f) {
  truncate(f);
  if (f.device != 0) {
    f.buffer_fill = 0;
    f.buffer_pos = 0;
    f.eof_state = eof_none;
  } else {
    if (f.buffer_pos == f.buffer_size) {
      write_buffer(f);
      f.buffer_offset = wrapping_add(f.buffer_offset, f.buffer_size);
      f.buffer_pos = 0;
    }
    // Bytes read ahead beyond the write position are dropped.
    f.buffer_fill = f.buffer_pos;
  }
  if (iostat == 0) note_writing_begun(f);
}

void truncate(fcb& f) {
  if (iostat != 0 || f.device != 0) return;
  if (f.sequential == 0) return;  // direct and byte-stream cuts are not used by this program

  const std::int32_t position = f.buffer_offset + f.buffer_pos;
  f.buffer_fill = f.buffer_pos;
  // chopfil stores 94 itself when the seek or the end-of-file step fails.
  if (os_size(f) > position) chopfil(f, position);
}

bool room_for_byte(fcb& f) {
  if (f.buffer_pos >= f.buffer_size) next_wr_buffer(f);
  if (iostat != 0) return false;
  if (f.buffer_fill < f.buffer_pos + 1)
    f.buffer_fill = static_cast<std::uint16_t>(f.buffer_pos + 1);
  return true;
}

void store_byte(fcb& f, std::uint8_t byte) {
  f.buffer[f.buffer_pos] = byte;
  ++f.buffer_pos;
  f.dirty = 1;
}

std::int32_t store_bytes(fcb& f, const std::uint8_t* bytes, std::int32_t count) {
  std::int32_t stored = 0;
  while (stored < count) {
    if (f.buffer_pos == f.buffer_size) {
      next_wr_buffer(f);
      if (iostat != 0) break;
      continue;
    }
    const std::int32_t piece = std::min<std::int32_t>(count - stored, f.buffer_size - f.buffer_pos);
    std::memcpy(f.buffer + f.buffer_pos, bytes + stored, static_cast<std::size_t>(piece));
    // Set for every piece: writing out a full buffer clears it.
    f.dirty = 1;
    f.buffer_pos = static_cast<std::uint16_t>(f.buffer_pos + piece);
    if (f.buffer_fill < f.buffer_pos) f.buffer_fill = f.buffer_pos;
    stored += piece;
  }
  return stored;
}

void next_wr_buffer(fcb& f) {
  write_buffer(f);
  // The buffer moves on even when the write failed: those bytes are lost.
  f.buffer_offset = wrapping_add(f.buffer_offset, f.buffer_size);
  f.buffer_fill = 0;
  f.buffer_pos = 0;
  if (f.read_back != 0) {
    // Reading stepped back into an earlier buffer: bring the following one back in.
    f.read_back = 0;
    const std::int32_t before = iostat;
    read_buffer(f);
    restore_iostat(before);
    f.eof_state = eof_none;
  }
}

void move_to_data_end(fcb& f) {
  f.buffer_pos = f.buffer_fill;
}

void store_owed_byte(fcb& f, std::uint8_t byte) {
  if (f.buffer == nullptr || f.buffer_size == 0) return;
  if (f.buffer_pos >= f.buffer_size) {
    write_buffer(f);
    f.buffer_offset = wrapping_add(f.buffer_offset, f.buffer_size);
    f.buffer_fill = 0;
    f.buffer_pos = 0;
  }
  f.buffer[f.buffer_pos++] = byte;
  if (f.buffer_pos > f.buffer_fill) f.buffer_fill = f.buffer_pos;
  f.dirty = 1;
}

// Writing out and the file's position, size and end.

std::int32_t write_buffer(fcb& f) {
  if (!f.dirty) return 0;
  std::int32_t written = 0;
  bool out = false;  // everything the buffer held is in the file
  if (f.device & device_callback) {
    // This run-time makes no callback units, so such a record has no write routine.
    set_iostat(status_no_write_routine);
  } else if (os_seek(f, f.buffer_offset, plat::FILE_BEGIN) == -1) {
    set_iostat(status_seek_failed);
  } else if (f.buffer_fill > 0) {
    plat::DWORD reached = 0;
    if (raw_write(f, f.buffer_fill, &reached) == 0) {
      written = f.buffer_fill;
      out = true;
      handle_moved_by(f, static_cast<plat::DWORD>(written));
    } else {
      // Where a failed write left the handle is not known.
      f.handle_offset = -1;
      set_iostat(status_write_failed);
      // The file keeps whole records only, however far the write got.
      cut_to_whole_records(f, f.buffer_offset, reached);
    }
  } else {
    out = true;
  }
  note_buffer_written(f, out);
  // What did not reach the file is dropped with the rest of the buffer.
  f.buffer_fill = 0;
  f.buffer_pos = 0;
  f.dirty = 0;
  f.eof_state = eof_none;
  return written;
}

int raw_write(const fcb& f, std::int32_t count, plat::DWORD* reached) {
  plat::DWORD written = 0;
  plat::DWORD asked = count > 0 ? static_cast<plat::DWORD>(count) : 0;
  plat::BOOL ok = plat::os->WriteFile(f.handle, f.buffer, asked, &written, nullptr);
  if (reached != nullptr) *reached = std::min(written, asked);
  return ok && written == asked ? 0 : -1;
}

std::int32_t os_seek(fcb& f, std::int32_t offset, plat::DWORD method) {
  if (f.device != 0) return 0;
  if (method == plat::FILE_BEGIN && offset >= 0 && offset == f.handle_offset) {
    f.buffer_offset = offset;
    return offset;
  }
  plat::DWORD at = plat::os->SetFilePointer(f.handle, offset, nullptr, method);
  f.buffer_offset = static_cast<std::int32_t>(at);
  f.handle_offset = f.buffer_offset;
  return f.buffer_offset;
}

std::int32_t os_size(const fcb& f) {
  plat::DWORD size = plat::os->GetFileSize(f.handle, nullptr);
  return size == plat::INVALID_FILE_SIZE ? 0 : static_cast<std::int32_t>(size);
}

void chopfil(fcb& f, std::int32_t offset) {
  const bool cut = cut_file_at(f, offset);
  f.handle_offset = cut ? offset : -1;
  if (!cut) replace_iostat(status_truncate_failed);
}

bool cut_file_at(const fcb& f, std::int32_t at) {
  const plat::os_table* os = plat::os;
  return os->SetFilePointer(f.handle, at, nullptr, plat::FILE_BEGIN) !=
             plat::INVALID_SET_FILE_POINTER &&
         os->SetEndOfFile(f.handle);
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
  f.handle_offset = -1;
  shared(f.kept_file_end).store(end);
}

// The notes of the whole records an interruption writes out.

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

void note_writing_ended(fcb& f) {
  shared(f.kept_on).store(0);
  settle();
}
