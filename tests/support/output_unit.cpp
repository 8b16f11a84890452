// Helpers for tests that connect a file unit and write records to it in-process.
#include "tests/support/output_unit.h"

#include <cstring>

#include "pass/statements.h"
#include "units/unit_table.h"

namespace {

// A null keyword counts as length 0, so an absent argument reaches open_statement as a null
// pointer with a zero length.
std::int32_t length(const char* text) {
  return text == nullptr ? 0 : static_cast<std::int32_t>(std::strlen(text));
}

}  // namespace

std::int32_t open_unit(std::int32_t unit, const std::string& name, const char* status,
                       const open_args& a) {
  return open_statement(
      unit, name.data(), static_cast<std::int32_t>(name.size()), status, length(status), a.access,
      length(a.access), a.form, length(a.form), a.record_length, a.blank, length(a.blank),
      a.carriage_control, length(a.carriage_control), a.position, length(a.position), a.pad,
      length(a.pad), a.delimiter, length(a.delimiter), a.action, length(a.action), a.block_size);
}

std::int32_t connect_unit(std::int32_t unit, const std::string& name, const std::string& status,
                          const std::string& access) {
  // An empty access becomes null, meaning not given, while an empty status still goes on as a
  // non-null pointer of length 0.
  return open_unit(unit, name, status.c_str(),
                   {.access = access.empty() ? nullptr : access.c_str()});
}

std::int32_t write_items(std::int32_t unit, const std::string& items, std::int32_t length,
                         std::int32_t count, std::int32_t* begin, std::int32_t* items_status) {
  // Only this call names the unit; the item and end calls rely on the statement begun here, so the
  // order matters. The end call runs whatever the first two returned.
  const std::int32_t begun = ontzf(unit, nullptr, 0, nullptr, 0, 0);
  const std::int32_t transferred = otchr(items.data(), length, count);
  if (begin != nullptr) *begin = begun;
  if (items_status != nullptr) *items_status = transferred;
  return otdnf();
}

std::int32_t write_chars(std::int32_t unit, const std::string& text) {
  // "ABC" goes out as three elements of one byte each.
  return write_items(unit, text, 1, static_cast<std::int32_t>(text.size()));
}

fcb* unit_record(std::int32_t unit) {
  // The cast wraps negative units to 16 bits before comparing: -32763 is looked up as 32773.
  for (fcb* record = fcb_list; record != nullptr; record = record->next)
    if (record->unit == static_cast<std::uint16_t>(unit)) return record;
  return nullptr;
}

std::string buffered(const fcb* record) {
  // Accepting null lets the result of unit_record be passed straight in.
  if (record == nullptr || record->buffer == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(record->buffer), record->buffer_fill);
}
