// Small error-text files built in a test, record by record, so every expected byte is known.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diag/error_file.h"

struct eer_file {
  static constexpr int records = last_fragment + 1;
  std::string bytes = std::string(records * error_record_size, '\0');

  eer_file() { bytes.replace(0, sizeof error_file_header - 1, error_file_header); }

  // Record `index` holds `text` (NUL-padded), the section numbers and the kind byte.
  eer_file& text(int index, const std::string& text, std::vector<std::uint8_t> sections = {},
                 std::uint8_t kind = 0) {
    std::string record(error_record_size, '\0');
    record.replace(0, text.size(), text);
    record[error_section_kind_at] = static_cast<char>(kind);
    for (std::size_t i = 0; i < sections.size(); ++i)
      record[error_sections_at + i] = static_cast<char>(sections[i]);
    bytes.replace(static_cast<std::size_t>(index) * error_record_size, error_record_size, record);
    return *this;
  }

  // The fragments a report uses, each a distinct visible text.
  eer_file& fragments() {
    return text(256, " of ")
        .text(257, "At statement ")
        .text(258, "Called from ")
        .text(259, "In routine ")
        .text(260, " COLUMN=")
        .text(262, " (see ")
        .text(264, " of the guide)")
        .text(265, " of the reference)")
        .text(267, "<267>")
        .text(268, "near ");
  }

  // Keeps only the first `count` records, as a file cut short would.
  eer_file& cut_to(int count) {
    bytes.resize(static_cast<std::size_t>(count) * error_record_size);
    return *this;
  }
};
