// The statement interface: the operations the decoding pass calls, with C linkage.
//
// Every argument is 32 bits wide or an address. A text is an address and a length (0: not
// given); a number that may be absent is the address of a value (null: not given). Each
// input/output operation returns the statement's status; the pass hands the last one to
// `ioerr`, which returns only when it is 0.
#pragma once

#include <cstdint>

#include "pass/status.h"

extern "C" {

// Touches each stack page below for `size` bytes of the caller's locals (none under a page).
void check_stack(std::int32_t size);
// Copies a text into a fixed-length character variable, padding it with blanks.
void fcheqs(const char* source, std::int32_t source_length, char* target,
            std::int32_t target_length);

// OPEN: connects a unit to a file with the keywords given (a null text: not given).
std::int32_t open_statement(std::int32_t unit, const char* file, std::int32_t file_length,
                            const char* status, std::int32_t status_length, const char* access,
                            std::int32_t access_length, const char* form, std::int32_t form_length,
                            const std::int32_t* record_length, const char* blank,
                            std::int32_t blank_length, const char* carriage_control,
                            std::int32_t carriage_control_length, const char* position,
                            std::int32_t position_length, const char* pad, std::int32_t pad_length,
                            const char* delimiter, std::int32_t delimiter_length,
                            const char* action, std::int32_t action_length,
                            const std::int32_t* block_size);
// CLOSE: ends a unit's connection, writing out its buffer; STATUS may delete the file.
std::int32_t close_statement(std::int32_t unit, const char* status, std::int32_t status_length);

// Begins a READ on a unit (list-directed when no format is given).
std::int32_t intzf(std::int32_t unit, const char* format, std::int32_t format_length,
                   const std::int32_t* record_number, std::int32_t unused1, std::int32_t unused2);
// Reads `count` character items of `item_length` characters into `item`.
std::int32_t inchr(char* item, std::int32_t item_length, std::int32_t count);
// Ends a READ: skips the rest of the input record and releases the unit.
std::int32_t indnf();

// Begins a WRITE on a unit (list-directed when no format is given).
std::int32_t ontzf(std::int32_t unit, const char* format, std::int32_t format_length,
                   const std::int32_t* record_number, std::int32_t unused1, std::int32_t unused2);
// Writes `count` character items of `item_length` characters from `item`.
std::int32_t otchr(const char* item, std::int32_t item_length, std::int32_t count);
// Ends a WRITE: ends the output record and releases the unit.
std::int32_t otdnf();

// The status check after each statement: returns when `status` is 0, else reports and ends.
void ioerr(std::int32_t status);
// Reports a subscript out of range at the statement `line` of `source`, and ends.
[[noreturn]] void refbnda(std::int32_t line, const char* source);

// STOP: closes every unit still connected and shows the stop text, if any.
std::int32_t stop_statement(const char* text, std::int32_t length);
// The process exit codes: after STOP, and after any report.
inline constexpr std::int32_t exit_after_stop = 0;
inline constexpr std::int32_t exit_after_report = 4;
// Ends the process with `code`, after the end-of-program pause.
[[noreturn]] void exitdos(std::int32_t code);

// The decoding pass, under its compiled name.
[[noreturn]] void _qz_main();
}
