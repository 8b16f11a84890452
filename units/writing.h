// Record writing: output records laid into the unit's buffer (units/buffer.h), their control
// bytes, columns and ends.
#pragma once

#include <cstdint>

#include "units/fcb.h"

// Steps on the record being written.
void set_write_mode(fcb& f);
void put_byte(fcb& f, std::uint8_t byte);
void put_fmt_byte(fcb& f, std::uint8_t byte);
void put_n_fmt_bytes(fcb& f, const std::uint8_t* bytes, std::int32_t count);
void end_output_record(fcb& f);
// The line end a print-control record still owes when its connection ends: CR LF after the
// buffer's data; an armed line-control hold is cleared instead.
void write_owed_line_end(fcb& f);
// Writes out the default output record before a STOP text or the pause, with the line end its
// pending record start owes; curfcb is left as it is.
void conflsh();
