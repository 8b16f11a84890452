// Record writing: storing the bytes of output records in the unit's buffer.
#pragma once

#include <cstdint>

void set_write_mode();
void truncate();
void put_byte(std::uint8_t byte);
void put_fmt_byte(std::uint8_t byte);
void put_n_fmt_bytes(const std::uint8_t* bytes, std::int32_t count);
void end_output_record();
void next_wr_buffer();
