// Record writing: storing the bytes of output records in the unit's buffer.
#include "units/writing.h"

void set_write_mode() {}
void truncate() {}
void put_byte(std::uint8_t) {}
void put_fmt_byte(std::uint8_t) {}
void put_n_fmt_bytes(const std::uint8_t*, std::int32_t) {}
void end_output_record() {}
void next_wr_buffer() {}
