// The cases of a full run of the built program, one list for every runner.
#include "tests/support/e2e_cases.h"

#include "tests/support/fixture.h"

namespace {

// One record per value: `value(index)` followed by CR LF, for values first to last - 1.
template <typename Value>
std::string lines(int first, int last, Value value) {
  std::string text;
  for (int index = first; index < last; ++index)
    text += value(index) + "\r\n";
  return text;
}

// The decoded records of passes first to last - 1 when value i was `letter(i)`.
std::string records(int first, int last) {
  std::string text;
  for (int pass = first; pass < last; ++pass) {
    for (int i = 0; i < 20; ++i)
      text += letter(pass * 20 + i);
    text += "\r\n";
  }
  return text;
}

std::string one_letter(int index) {
  return std::string(1, letter(index));
}

// A failed run at a READ: a report naming standard input and statement 23, then the same
// pause as a good run.
bool report_then_pause(const std::string& out) {
  return out.size() > pause_text.size() &&
         out.compare(out.size() - pause_text.size(), pause_text.size(), pause_text) == 0 &&
         out.find("STDIN") != std::string::npos && out.find("23") != std::string::npos;
}

}  // namespace

std::string book_bytes() {
  return "Had! The manifestation of Nuit.\r\n";
}

const std::vector<e2e_case>& transfer_cases() {
  static const std::vector<e2e_case> cases = {
      {"exactly_400_values", lines(0, 400, one_letter), records(0, 20), 0, pause_text, nullptr},
      {"last_value_without_line_end", lines(0, 399, one_letter) + one_letter(399), records(0, 20),
       0, pause_text, nullptr},
      {"values_longer_than_one_character",
       lines(0, 400, [](int i) { return one_letter(i) + "xyz, and more"; }), records(0, 20), 0,
       pause_text, nullptr},
      {"a_pass_of_null_values",
       lines(0, 20, [](int) { return std::string(","); }) + lines(20, 400, one_letter),
       std::string(20, ' ') + "\r\n" + records(1, 20), 0, pause_text, nullptr},
      {"399_values", lines(0, 399, one_letter), records(0, 19), 4, "", report_then_pause},
  };
  return cases;
}
