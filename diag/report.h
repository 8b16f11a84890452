// Error reports: the status check, the report text and its line breaking, message output.
#pragma once

#include <cstdint>

inline constexpr int message_buffer_size = 256;  // at most 255 characters are shown

extern char message_buffer[message_buffer_size];
extern int message_length;  // characters in message_buffer, at most 255

// The report line being built; it is broken into lines of message_width characters.
inline constexpr int report_line_size = 512;
extern char report_line[report_line_size];
extern int report_line_length;

[[noreturn]] void io_emit_err(std::int32_t status);
[[noreturn]] void emit_error(std::int32_t code);
void append_text(const char* text);
void flush_line();
const char* decimal_text(std::uint32_t n);  // in a static area, valid until the next call
const char* hex_text(std::uint32_t n);
// Appends a stored text of at most room characters (ended earlier by a NUL), such as a
// unit's file name, by the rules of append_text.
void append_stored_text(const char* text, int room);
// Appends the section list of an error record and the fragment its kind selects.
void error_supplement(const std::uint8_t* record);

// The areas that decimal_text and hex_text return, and the report's error number.
inline constexpr int decimal_area_size = 12;
inline constexpr int hex_area_size = 9;
extern char decimal_area[decimal_area_size];
extern char hex_area[hex_area_size];
extern char error_number_text[decimal_area_size];
void emit_message_string_c(const char* text);
void emit_message_string_f(const char* text, int count);
void finish_message();
void show_message(const void* owner, const char* text, const char* caption, std::uint32_t style);
void display(const char* text, std::int32_t length);
