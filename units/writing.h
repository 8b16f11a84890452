// Record writing: storing the bytes of output records in the unit's buffer.
#pragma once

#include <cstdint>

#include "units/fcb.h"

// Steps on the record being written.
void set_write_mode(fcb& f);
void truncate(fcb& f);
void put_byte(fcb& f, std::uint8_t byte);
void put_fmt_byte(fcb& f, std::uint8_t byte);
void put_n_fmt_bytes(fcb& f, const std::uint8_t* bytes, std::int32_t count);
void end_output_record(fcb& f);
void next_wr_buffer(fcb& f);
