// Running list-directed READs of one character item in-process against scripted standard
// input, the way the decoding pass makes them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "units/fcb.h"

// The item and status of one READ.
struct read_outcome {
  std::string item;     // the item after the READ
  std::int32_t status;  // what indnf returned
};

// The unit number under which the decoding pass names standard input.
inline constexpr std::int32_t stdin_as_passed = -32763;

// One READ of an item of `length` bytes that holds `before` (blank-padded or cut) when the
// READ starts: intzf on the unit (standard input unless given), inchr, indnf.
read_outcome read_value(std::size_t length = 1, const std::string& before = "?",
                        std::int32_t unit = stdin_as_passed);

// READs one after another until one ends with a nonzero status or `limit` have been made;
// the last outcome is the failing one when a READ failed.
std::vector<read_outcome> read_values(std::size_t limit, std::size_t length = 1);

// The standard-input unit record, found without touching curfcb; null before the first READ.
fcb* stdin_record();
