// The unit's buffer and its whole life: made and freed, filled from the file or stream, its
// bytes taken and stepped back over, its bytes stored, written out, its window moved, and the
// file cut at the write position or after the whole records a short write left.
//
// Only this module moves the buffer: it alone writes `buffer`, `buffer_fill`, `buffer_pos`,
// `buffer_offset`, `dirty`, `read_back` and the held tail. The record steps (units/reading.cpp,
// units/writing.cpp) call it; it calls none of them. It also keeps the notes of the whole
// records an interruption writes out (units/kept_records.h), since only it knows when they
// reach the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "units/fcb.h"

// Making and ending the buffer.
// Gives the record a buffer of buffer_size bytes from the heap; 79 when there is no room. Under
// a status the record only loses its buffer.
void alloc_buffer(fcb& f);
// Gives the record a buffer of the caller's, buffer_size bytes, which it never frees.
void lend_buffer(fcb& f, std::uint8_t* bytes);
// Frees the buffer alloc_buffer made; the record has none afterwards.
void free_buffer(fcb& f);
// The next buffer's first byte lies at `offset` in the file (a unit connected for appending,
// whose handle the connection has moved).
void start_window_at(fcb& f, std::int32_t offset);

// Taking bytes.
// The next byte of the stream when it is not the buffer's next one: a byte stepped back over
// before the window, or the first byte of a refill; -1 when the refill raised a status.
int take_byte_past_window(fcb& f);
// The next byte of the stream, 0 to 255: held bytes first, then the buffer, refilled when it is
// used up; -1 when the refill raised a status (the end of the stream, a failed read).
inline int take_byte(fcb& f) {
  if (f.held_replay == 0 && f.buffer_pos < f.buffer_fill) return f.buffer[f.buffer_pos++];
  return take_byte_past_window(f);
}
// Takes `n` bytes of the buffer at once: the record runs, which have looked at them in place.
inline void pass_bytes(fcb& f, std::size_t n) {
  f.buffer_pos = static_cast<std::uint16_t>(f.buffer_pos + n);
}
// Gives the byte just taken back, so that the next take delivers it again; `from_held` says it
// came from the held tail.
void give_back_byte(fcb& f, bool from_held);
// Steps back over the byte before the position and returns it: from the buffer, from the held
// tail before the window of a unit that cannot seek, or by reading the stretch before the
// window again. -1 at the start of the stream, or when nothing can be read again.
int back_byte(fcb& f);
// Drops the bytes of the buffer not taken yet, so that the next take reads again.
void drop_unread_bytes(fcb& f);
// Moves on to the next window of the stream and fills it (write_buffer first, for a buffer
// that holds output); a unit that cannot seek keeps the tail of the window it leaves.
void next_buffer(fcb& f);
// One refill at buffer_offset: end of file (-1) at once once it has been met, else one read;
// zero bytes is the end of file, a failed read 18555.
void read_buffer(fcb& f);
// One system read into the buffer: a console read, or a file read cut at a Ctrl-Z of a
// formatted sequential file that is no device. The count, or -1 when the read failed.
std::int32_t raw_read(fcb& f);
// Readies the window for reading after writing: the output written out, the window past it.
void window_for_reading(fcb& f);

// Storing bytes.
// Readies the window for the first write after connection or after reading: the file is cut
// at the write position (truncate), bytes read ahead of it are dropped, and a full buffer is
// written out first.
void window_for_writing(fcb& f);
// Cuts a sequential file at the write position when it holds bytes beyond it; 94 on failure.
void truncate(fcb& f);
// Makes room at the position for one byte, writing out a full buffer first: false, and nothing
// is to be stored, when a status stands.
bool room_for_byte(fcb& f);
// Stores one byte at the position, in the room made for it.
void store_byte(fcb& f, std::uint8_t byte);
// Stores `count` bytes at the position in pieces as large as the room allows, writing out each
// full buffer; the bytes stored, fewer when a buffer write failed.
std::int32_t store_bytes(fcb& f, const std::uint8_t* bytes, std::int32_t count);
// Writes out the full buffer and moves on to the next window, empty; one that reading stepped
// back into is read again first.
void next_wr_buffer(fcb& f);
// Moves the position to the end of the buffer's data, where an owed line end goes.
void move_to_data_end(fcb& f);
// Stores one byte of an owed line end at the position, writing out a full buffer first; done
// also under a status.
void store_owed_byte(fcb& f, std::uint8_t byte);

// Writing out and the file's position, size and end.
// Writes out the buffer when it holds unwritten output and empties it; the bytes written.
std::int32_t write_buffer(fcb& f);
// One write of the buffer's first `count` bytes: 0, or -1 when it failed or came up short;
// `reached` (when given) takes the number of bytes the file did take.
int raw_write(const fcb& f, std::int32_t count, plat::DWORD* reached = nullptr);
// Positions a file (a device: nothing); the new position, also in buffer_offset, or -1. A file
// whose handle stands at the offset asked already is not asked again.
std::int32_t os_seek(fcb& f, std::int32_t offset, plat::DWORD method);
// The file's size, 0 when it cannot be told.
std::int32_t os_size(const fcb& f);
// Cuts the file at `offset`, where the handle then stands; 94 when that fails.
void chopfil(fcb& f, std::int32_t offset);
// Cuts a file unit's file at `at`: false when the system refused (the file is then as it was,
// or not cut), with no status set. It moves the handle without noting it (the interruption
// routine, which writes nothing of the record, calls it too): its callers in the main flow
// note where the handle stands.
bool cut_file_at(const fcb& f, std::int32_t at);
// Where the last whole record ends in the file after a write of the buffer from file offset
// `base` that stored only its first `reached` bytes: the last CR LF that reached the file, or
// the end of the whole records already there.
std::int32_t whole_records_end(fcb& f, std::int32_t base, plat::DWORD reached);
// Cuts the file after its last whole record once such a write may have left part of one, with
// no status: the failed write has its own.
void cut_to_whole_records(fcb& f, std::int32_t base, plat::DWORD reached);

// The notes of the whole records an interruption writes out.
// Writing begins at buffer_pos, at a record's start, with the file cut there.
void note_writing_begun(fcb& f);
// A record has just ended at buffer_pos.
void note_record_end(fcb& f);
// The connection ends: nothing more is to be kept.
void note_writing_ended(fcb& f);
