// The cases of a full run of the built program, one list for every runner (native, and the
// Windows build under Wine).
#pragma once

#include <string>
#include <vector>

#include "tests/support/fixture.h"

inline const std::string book_name = "Book of the Law.txt";
inline const std::string decoded_name = "Book of the Law Decoded.txt";

struct e2e_case {
  std::string name;     // test name: letters, digits and underscores only
  std::string input;    // standard-input bytes
  std::string decoded;  // the decoded file the run must leave
  int exit_code;        // expected process exit code
  std::string out;      // expected standard output in full; empty: `out_check` decides
  // For runs whose output is not known byte for byte: true when it is acceptable.
  bool (*out_check)(const std::string& out);
};

// The book file every case starts with; a run must leave it as it was.
std::string book_bytes();

// The full-run transfer cases.
const std::vector<e2e_case>& transfer_cases();
