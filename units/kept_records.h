// The writing side's notes of what an interruption keeps (units/interruption.h): when the
// process is interrupted, the whole records written to every file unit reach the file first,
// and nothing of a record in progress does.
//
// The routine may run between any two instructions of the main flow, which it never resumes.
// So the writing side keeps, per unit and through atomic stores made in a fixed order, where the
// unit's last whole record ends in the file (`kept_end`) and where its buffer begins there
// (`kept_base`): the first kept_end - kept_base bytes of the buffer are whole records that may
// not be in the file yet, and they stay unchanged until the buffer has been written out and
// `kept_base` has moved past them. Links of `fcb_list` are stored the same way, so the routine
// only ever walks records that are complete and not yet freed.
#pragma once

#include <atomic>

#include "units/fcb.h"

// Atomic access to a field shared with the interruption routine.
template <typename T>
std::atomic_ref<T> shared(T& field) {
  static_assert(std::atomic_ref<T>::is_always_lock_free, "the routine needs lock-free access");
  return std::atomic_ref<T>(field);
}

// Notes of the writing side, on the unit's record.
void note_writing_begun(fcb& f);                 // switched to writing at buffer_pos
void note_record_end(fcb& f);                    // a record has just ended at buffer_pos
void note_buffer_written(fcb& f, bool written);  // the buffer went out (or was lost)
void note_writing_ended(fcb& f);                 // the connection ends; nothing more to keep

// A write of the buffer from file offset `base` that stored only its first `reached` bytes
// may have left part of a record in the file. These find the end of the last whole record
// there and cut the file at it, without a status: the failed write has its own.
std::int32_t whole_records_end(fcb& f, std::int32_t base, plat::DWORD reached);
void cut_to_whole_records(fcb& f, std::int32_t base, plat::DWORD reached);
// Cuts a file unit's file at `at`: false when the system refused (the file is then as it was,
// or not cut), with no status set.
bool cut_file_at(const fcb& f, std::int32_t at);

// Stores a link of fcb_list (the head or a record's `next`), after everything stored before it.
void set_link(fcb*& link, fcb* to);
