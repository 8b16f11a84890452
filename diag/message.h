// Message building: the report line and its breaking into lines, numbers as text, and the
// message buffer that is shown on standard output in one write.
#pragma once

#include <cstdint>

// The line width of reports, as a run starts.
inline constexpr std::int32_t default_message_width = 79;
inline constexpr int message_buffer_size = 256;  // at most 255 characters are shown
inline constexpr int report_line_size = 512;
// The areas that decimal_text and hex_text return.
inline constexpr int decimal_area_size = 12;
inline constexpr int hex_area_size = 9;

// The message being built, as at process load.
struct message_state {
  std::int32_t message_width = default_message_width;  // line width of reports
  char message_buffer[message_buffer_size] = {};
  int message_length = 0;  // characters in message_buffer, at most 255
  // The report line being built; it is broken into lines of message_width characters.
  char report_line[report_line_size] = {};
  int report_line_length = 0;
  char decimal_area[decimal_area_size] = {};
  char hex_area[hex_area_size] = {};
};
extern message_state messages;
// The names the report uses for its members.
inline constexpr std::int32_t& message_width = messages.message_width;
inline constexpr auto& message_buffer = messages.message_buffer;
inline constexpr int& message_length = messages.message_length;
inline constexpr auto& report_line = messages.report_line;
inline constexpr int& report_line_length = messages.report_line_length;
inline constexpr auto& decimal_area = messages.decimal_area;
inline constexpr auto& hex_area = messages.hex_area;

// Appends a text to the report line, expanding its % escapes and breaking the line at
// message_width; a null text appends nothing.
void append_text(const char* text);
// Appends a stored text of at most room characters (ended earlier by a NUL), such as a
// unit's file name, by the rules of append_text.
void append_stored_text(const char* text, int room);
// Moves what the report line holds to the message buffer, unbroken.
void flush_line();

// The number in decimal without leading zeros, in decimal_area: valid until the next call.
const char* decimal_text(std::uint32_t n);
// The number as eight upper-case hexadecimal digits, in hex_area: valid until the next call.
const char* hex_text(std::uint32_t n);
// Empty message buffers and the console width; for tests that run the run-time again in one
// process.
void reset_messages();

// Adds a text up to its NUL to the message buffer, as far as the buffer's 255 characters allow.
void emit_message_string_c(const char* text);
// Adds `count` characters of a text to the message buffer, as far as its 255 characters allow.
void emit_message_string_f(const char* text, int count);
// Shows the message buffer on standard output in one write, whatever its outcome, and empties
// it.
void finish_message();
