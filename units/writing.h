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
// Switches the unit to writing at the start of a WRITE: 18556 when its action forbids it; the
// first write after connection or after reading cuts the file at the write position.
void set_write_mode(fcb& f);
// Stores one byte of the record, writing out a full buffer first; dropped under a status.
void put_byte(fcb& f, std::uint8_t byte);
// Stores one byte of the record, or, at a print-control record's start, the line control it
// stands for.
void put_fmt_byte(fcb& f, std::uint8_t byte);
// Stores a run of record bytes: the first through put_fmt_byte, the rest copied in pieces as
// large as the buffer's room.
void put_n_fmt_bytes(fcb& f, const std::uint8_t* bytes, std::int32_t count);
// Ends the record being written (CR LF in list mode), with a status that still completes the
// record set aside meanwhile; under any other status the record stays open.
void end_output_record(fcb& f);
// The line end a print-control record still owes when its connection ends: CR LF after the
// buffer's data; an armed line-control hold is cleared instead.
void write_owed_line_end(fcb& f);
// Writes out the default output record before a STOP text or the pause, with the line end its
// pending record start owes; curfcb is left as it is.
void conflsh();
