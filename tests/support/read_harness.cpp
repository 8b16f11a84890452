// Running list-directed READs in-process against scripted standard input.
#include "tests/support/read_harness.h"

#include "pass/statements.h"
#include "units/unit_table.h"

read_outcome read_value(std::size_t length, const std::string& before, std::int32_t unit) {
  std::string item = before;
  // Pads or cuts: "?" at length 3 becomes "?" and two blanks.
  item.resize(length, ' ');
  intzf(unit, nullptr, 0, nullptr, 0, 0);
  inchr(item.data(), static_cast<std::int32_t>(length), 1);
  // Only this last status is kept; those of `intzf` and `inchr` are dropped.
  const std::int32_t status = indnf();
  return {item, status};
}

std::vector<read_outcome> read_values(std::size_t limit, std::size_t length) {
  std::vector<read_outcome> outcomes;
  while (outcomes.size() < limit) {
    outcomes.push_back(read_value(length));
    // Tested after the push, so the failing outcome stays in the list; a `limit` of 0 makes no
    // READ.
    if (outcomes.back().status != 0) break;
  }
  return outcomes;
}

fcb* stdin_record() {
  for (fcb* f = fcb_list; f != nullptr; f = f->next) {
    if (f->unit == static_cast<std::uint16_t>(STDIN_UNIT)) return f;
  }
  return nullptr;
}
