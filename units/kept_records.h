// What the interruption routine (units/interruption.h) reads of the main flow: when the process
// is interrupted, the whole records written to every file unit reach the file first, and nothing
// of a record in progress does. The buffer (units/buffer.h) notes them as it goes.
//
// The routine may run between any two instructions of the main flow, which it never resumes.
// So the writing side keeps, per unit and through atomic stores made in a fixed order, where the
// unit's last whole record ends in the file (`kept_end`) and where its buffer begins there
// (`kept_base`): the first kept_end - kept_base bytes of the buffer are whole records that may
// not be in the file yet, and they stay unchanged until the buffer has been written out and
// `kept_base` has moved past them. Links of `fcb_list` are stored the same way, so the routine
// only ever walks records that are complete and not yet freed.
#pragma once

#include "platform/atomic_field.h"
#include "units/fcb.h"

// Atomic access to a field shared with the interruption routine.
template <typename T>
atomic_field<T> shared(T& field) {
  static_assert(atomic_field<T>::is_always_lock_free, "the routine needs lock-free access");
  return atomic_field<T>(field);
}

// Stores a link of fcb_list (the head or a record's `next`), after everything stored before it.
inline void set_link(fcb*& link, fcb* to) {
  shared(link).store(to);
}
