// Record writing: output records laid into the unit's buffer (units/buffer.h), their control
// bytes, columns and ends.
#pragma once

#include <cstdint>

#include "units/fcb.h"

// Steps on the record being written.
// Begins the record of a WRITE on a sequential unit: counts it, switches the unit to writing
// and sets the columns the statement starts from; a statement after a non-advancing one goes on
// with that record. `nonadvancing`: this statement leaves its record open. False, with 89, when
// the last READ on the unit met its end of file: the statement ends at once.
bool begin_output_record(fcb& f, bool nonadvancing);
// Starts the statement's record: list mode with its first item byte; print-control mode first
// owes the record's control bytes, which a list-directed advancing statement writes at once.
void start_output_record(fcb& f, bool list_directed);
// Ends the record for a further one of the same statement (the margin rule), and counts it.
void next_output_record(fcb& f);
// Ends the statement's record at its end call: a non-advancing print-control statement owes no
// control bytes to the next; a sequential unit or byte stream ends its record.
void end_statement_record(fcb& f);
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
