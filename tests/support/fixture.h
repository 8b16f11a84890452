// What the tests share: the pause text, the letters, inputs and records of a standard run, the
// report without its line breaks, and test names from case texts.
#pragma once

#include <cctype>
#include <string>

// What a run leaves on standard output after STOP.
inline const std::string pause_text = "\nProgram completed\nPress Enter to Continue.";

// The letter of value i in the standard run: the alphabet, over and over.
inline char letter(int i) {
  return static_cast<char>('A' + i % 26);
}

// The first `count` values of the standard run, one letter per line ending in `line_end`.
inline std::string values(int count, const std::string& line_end = "\r\n") {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += letter(i) + line_end;
  return text;
}

// The first `passes` records those values decode to: 20 letters and CR LF each.
inline std::string records(int passes) {
  std::string text;
  for (int i = 0; i < passes * 20; ++i) {
    text += letter(i);
    if (i % 20 == 19) text += "\r\n";
  }
  return text;
}

// The whole records among the first `reached` bytes of `records` (none when negative): what a
// file holds after a write that took only those bytes and was cut back to its last CR LF.
inline std::string whole_records_within(const std::string& records, long long reached) {
  const std::string got = records.substr(0, reached > 0 ? static_cast<std::size_t>(reached) : 0);
  const std::size_t end = got.rfind("\r\n");
  return end == std::string::npos ? "" : got.substr(0, end + 2);
}

// A report with every CR LF removed, so that a detail broken across lines is found whole.
inline std::string unbroken(std::string out) {
  for (std::size_t at; (at = out.find("\r\n")) != std::string::npos;)
    out.erase(at, 2);
  return out;
}

// A test name made from a case's text: letters and digits kept, anything else an underscore.
inline std::string case_name(const std::string& text) {
  std::string name;
  for (unsigned char c : text)
    name += std::isalnum(c) ? static_cast<char>(c) : '_';
  return name;
}

// Names each case of a parameterized test after the case's `name` field.
struct named_case {
  template <typename Info>
  std::string operator()(const Info& info) const {
    return case_name(info.param.name);
  }
};
