// The unit record: one heap block per connected unit, its file name stored after it, in three
// groups of fields by their writers.
#pragma once

#include <cstdint>

#include "platform/platform.h"

// Default units; a record keeps and compares only the low 16 bits of a unit number.
inline constexpr std::int32_t STDIN_UNIT = 32773;
inline constexpr std::int32_t STDOUT_UNIT = 32774;
inline constexpr std::uint16_t dead_unit = 65535;  // a failed record kept for the report
// The numbers under which statements name the default units: the two plain unit numbers, which
// read and write the standard streams while no file of their own is connected, and the negative
// numbers whose low 16 bits are STDIN_UNIT and STDOUT_UNIT.
inline constexpr std::int32_t standard_input_unit = 5;
inline constexpr std::int32_t standard_output_unit = 6;
inline constexpr std::int32_t stdin_alias = -32763;
inline constexpr std::int32_t stdout_alias = -32762;

// The record length limit of a formatted sequential unit connected without one.
inline constexpr std::uint16_t default_record_limit = 80;

// Bits of `device`.
inline constexpr std::uint8_t device_char = 0x01;      // character device: no seek, no close
inline constexpr std::uint8_t device_window = 0x08;    // window unit
inline constexpr std::uint8_t device_callback = 0x10;  // callback unit

// Bits of `formatted`.
inline constexpr std::uint8_t formatted_on = 0x01;
inline constexpr std::uint8_t formatted_pad_no = 0x02;
inline constexpr std::uint8_t formatted_delim_apostrophe = 0x04;
inline constexpr std::uint8_t formatted_delim_quote = 0x08;

// Values of `eof_state`: where the end of the input stream stands.
inline constexpr std::uint8_t eof_none = 0;
inline constexpr std::uint8_t eof_pending = 1;   // ended inside a record, still to be reported
inline constexpr std::uint8_t eof_reported = 3;  // reported; a refill reports it again at once

// The bytes that end a record: a CR, and the LF that goes with it.
inline constexpr std::uint8_t carriage_return = '\r';
inline constexpr std::uint8_t line_feed = '\n';
// The end-of-file mark (Ctrl-Z) of a formatted sequential file; a device passes it through.
inline constexpr std::uint8_t ctrl_z = 0x1A;

// Bits of `eor_seen`: how the record being read has ended; eor_none inside a record.
inline constexpr std::uint8_t eor_none = 0;
inline constexpr std::uint8_t eor_at_cr = 0x01;          // its CR met, or its end-blank taken
inline constexpr std::uint8_t eor_at_stream_end = 0x02;  // the stream ended after a byte of it

// The direction of a unit's last transfer (`last_op`), as the character of each.
enum class unit_op : std::uint8_t { none = 0, read = 'r', write = 'w' };

// Bits of `action`; 0 places no restriction.
inline constexpr std::uint8_t action_read = 0x01;
inline constexpr std::uint8_t action_write = 0x02;

// Bytes before the buffer window that a character-device unit holds for stepping back: a
// repeat-count probe steps back over at most 81 characters, a CR LF pair counting as one.
inline constexpr int held_tail_size = 168;

// The record is three groups of fields, each with its own writers, and the record's own links
// and notes. A unit's steps may read every field.

// What a connection fixes: set when the unit is connected (OPEN, the first use of a default
// unit) and afterwards changed only by the connection statements (the same connection opened
// again, CLOSE's keyword, the end of the connection). Written only by units/connect.cpp (OPEN,
// a default unit's first use), units/closing.cpp (the end of a connection) and
// units/unit_table.cpp (a record made or opened outside the list, a dead record's unit number).
struct unit_connection {
  std::uint8_t print_control;      // 1: first byte of each output record is a control byte
  std::uint8_t delete_on_close;    // delete the file when the connection ends
  std::uint8_t direct;             // direct access (not used by this program)
  std::uint8_t sequential;         // sequential access
  std::uint8_t byte_stream;        // byte-stream access (not used)
  std::uint8_t internal;           // internal file (not used)
  std::uint8_t device;             // device_* bits
  std::uint8_t console;            // reads go through the console read call
  std::uint8_t unformatted;        // unformatted connection (not used)
  std::uint8_t formatted;          // formatted_* bits
  std::uint8_t blank_zero;         // blank keyword "ZERO"
  std::uint8_t action;             // action_* bits
  std::uint8_t flush_each_record;  // flush the buffer after every output record
  std::int32_t file_size;          // size of the file when connected; 0 for "REPLACE"
  std::uint16_t seq_recl;          // record length limit; in a dead record, its unit number
  std::uint16_t buffer_size;       // capacity of the buffer
  plat::HANDLE handle;             // the file handle; 0 = none
};

// The buffer's window on the file or stream. Written only by units/buffer.h and
// units/buffer.cpp.
struct buffer_window {
  std::uint8_t* buffer;        // transfer buffer of buffer_size bytes, or null
  std::int32_t buffer_offset;  // stream offset of the buffer's first byte
  std::uint16_t buffer_fill;   // valid bytes in the buffer
  std::uint16_t buffer_pos;    // index of the next byte in the buffer
  std::uint8_t dirty;          // the buffer holds output not yet written
  std::uint8_t read_back;      // reading stepped back into an earlier buffer
  // Stepping back on a unit that cannot seek: the last stream bytes before the buffer
  // window, and how many of them are being delivered again before the window's first byte.
  std::uint8_t held_tail[held_tail_size];
  std::uint16_t held_length;  // bytes of held_tail in use (the newest at the end)
  std::uint16_t held_replay;  // held bytes still to deliver again; 0 = reading the buffer
  // The file offset of the handle where the unit's own calls left it, so that a positioning to
  // where the handle already stands is left out: 0 for a handle just opened, -1 when not known.
  std::int32_t handle_offset;
};

// Where the unit stands in its records: the record in progress and the statement's way
// through it. Written only by the record steps of units/reading.h, units/reading.cpp,
// units/record_runs.cpp and units/writing.cpp, and eof_state by the buffer too, as its line
// says.
struct record_position {
  std::int32_t column;             // bytes transferred in the current record
  std::int32_t record_length;      // current record length
  std::int32_t record_number;      // current record number
  std::int32_t tab_left;           // column at which the statement's transfer began
  std::uint8_t record_start;       // at the start of a record
  std::uint8_t eor_seen;           // input: eor_* bits; eor_none inside a record
  std::uint8_t eof_state;          // one of the eof_* values; also written by units/buffer.cpp
  unit_op last_op;                 // unit_op::none before the first transfer
  std::uint8_t nonadvancing;       // the statement in progress is non-advancing
  std::uint8_t prev_nonadvancing;  // the previous statement was non-advancing
  std::uint8_t cc_mode_a;          // line-control hold of edit descriptors (not used)
  std::uint8_t cc_mode_b;          // second line-control hold (not used)
};

// The unit record: one heap block per connected unit, all of it zero when made, the file name
// stored after it. Moved to a larger block and freed as a whole only by units/unit_table.cpp.
struct fcb : unit_connection, buffer_window, record_position {
  fcb* next;                  // next (older) record in fcb_list
  std::uint16_t unit;         // unit number (low 16 bits); dead_unit marks a dead record
  std::uint16_t name_length;  // length of the stored name; 0 = no name
  std::uint32_t alloc_size;   // size of this record's block, name room included

  // The whole records an interruption writes out (units/kept_records.h), kept current by the
  // writing side and read by the interruption routine, always through atomic accesses.
  std::int32_t kept_base;      // file offset of the buffer's first byte when last noted
  std::int32_t kept_end;       // file offset just past the last whole record written to the unit
  std::int32_t kept_file_end;  // file offset just past the last whole record already in the file
  // 1 while the unit is being written and the three above hold. A word, not a byte: stores of
  // a word are lock-free on every processor, where some have no lock-free byte store.
  std::int32_t kept_on;

  // A dead record keeps in seq_recl, which it no longer uses, the unit number it had.
  std::uint16_t dead_unit_number() const { return seq_recl; }
  // A failed connection gives up its name: no later statement takes the record for a connection
  // to that file, but the name's characters stay in the block for the report (kept_name).
  void give_up_name() { name_length = 0; }
  // The name's characters, also once the record has given up its name: at most name_room() of
  // them, ended by a NUL.
  const char* kept_name() const { return name(); }

  // The trimmed file name and its NUL, stored in the same block right after the record.
  char* name() { return reinterpret_cast<char*>(this + 1); }
  // The same name, read only.
  const char* name() const { return reinterpret_cast<const char*>(this + 1); }
  // Room for name characters (without the NUL) in this block.
  std::uint32_t name_room() const {
    return alloc_size > sizeof(fcb) ? alloc_size - static_cast<std::uint32_t>(sizeof(fcb)) - 1 : 0;
  }
};
