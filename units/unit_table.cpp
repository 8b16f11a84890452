// The unit table: making, finding, naming and ending unit records, and opening, closing and
// deleting their files.
#include "units/unit_table.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "pass/status.h"
#include "pass/status_numbers.h"
#include "units/buffer.h"
#include "units/counters.h"
#include "units/heap.h"
#include "units/kept_records.h"

unit_table_state unit_table;

void reset_unit_table() {
  unit_table = {};
}

namespace {

// Room for the name when a record is made without one.
constexpr std::int64_t default_name_room = 64;

std::uint16_t low_bits(std::int32_t unit) {
  return static_cast<std::uint16_t>(unit & 0xFFFF);
}

// Takes f out of fcb_list without freeing it.
void unlink_record(fcb* f) {
  if (fcb_list == f) {
    set_link(fcb_list, f->next);
    return;
  }
  for (fcb* p = fcb_list; p != nullptr; p = p->next) {
    if (p->next == f) {
      set_link(p->next, f->next);
      return;
    }
  }
}

// Zero-filled block of `bytes` holding a fresh record, or null when the heap refuses.
fcb* new_record_block(std::uint32_t bytes) {
  void* block = heap_alloc(bytes);
  if (block == nullptr) return nullptr;
  std::memset(block, 0, bytes);
  fcb* f = new (block) fcb{};
  f->alloc_size = bytes;
  return f;
}

// Block size for a record with room for `room` name characters and the NUL; 0 when it
// does not fit a signed 32-bit count.
std::uint32_t record_bytes(std::int64_t room) {
  std::int64_t bytes = static_cast<std::int64_t>(sizeof(fcb)) + room + 1;
  if (bytes > std::numeric_limits<std::int32_t>::max()) return 0;
  return static_cast<std::uint32_t>(bytes);
}

bool is_white(char c) {
  return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

char upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

void set_default_buffer_size(std::int32_t size) {
  default_buffer_size = size;
  open_buffer_size = size;
}

// Statement steps.

fcb* alocfcb(std::int32_t unit, std::int32_t name_length) {
  if (iostat != 0) return nullptr;
  std::int64_t room = name_length > 0 ? name_length : default_name_room;
  std::uint32_t bytes = record_bytes(room);
  if (bytes == 0) {
    set_iostat(status_name_too_long);
    curfcb = nullptr;
    return nullptr;
  }
  // Dead records held for an earlier report go before a new one is made.
  while (fcb* dead = find_record(dead_unit))
    delfcb(*dead);
  curfcb = new_record_block(bytes);
  if (curfcb == nullptr) {
    set_iostat(status_no_memory);
    return nullptr;
  }
  curfcb->unit = low_bits(unit);
  curfcb->next = fcb_list;
  set_link(fcb_list, curfcb);
  return curfcb;
}

fcb& make_file_reader(void* storage, std::uint32_t size, std::uint8_t* buffer,
                      std::uint16_t buffer_size) {
  std::memset(storage, 0, size);
  fcb& f = *new (storage) fcb{};
  f.buffer_size = buffer_size;
  lend_buffer(f, buffer);
  f.alloc_size = size;
  return f;
}

// Steps on a record.

fcb& set_name(fcb& f, const char* text, std::int32_t length) {
  if (length <= 0 || text == nullptr) return f;
  std::int32_t first = 0;
  while (first < length - 1 && is_white(text[first]))
    ++first;
  std::int32_t end = length;
  while (end > first && (is_white(text[end - 1]) || text[end - 1] == '\0'))
    --end;
  std::int32_t trimmed = end - first;
  if (trimmed == 0) {
    set_iostat(status_name_empty);
    return f;
  }
  // name_length holds 16 bits; a longer name cannot be recorded faithfully.
  if (trimmed > std::numeric_limits<std::uint16_t>::max()) {
    set_iostat(status_name_too_long);
    return f;
  }
  fcb& named = static_cast<std::uint32_t>(trimmed) > f.name_room() ? reallocate_fcb(f, trimmed) : f;
  if (iostat != 0) return named;
  std::memcpy(named.name(), text + first, static_cast<std::size_t>(trimmed));
  named.name()[trimmed] = '\0';
  named.name_length = static_cast<std::uint16_t>(trimmed);
  return named;
}

fcb& reallocate_fcb(fcb& old, std::int32_t name_length) {
  if (iostat != 0) return old;
  std::uint32_t bytes = record_bytes(name_length > 0 ? name_length : default_name_room);
  if (bytes == 0) {
    set_iostat(status_name_too_long);
    return old;
  }
  fcb* moved = new_record_block(bytes);
  if (moved == nullptr) {
    set_iostat(status_no_memory);
    return old;
  }
  // The new block takes every setting of the old one but keeps its own size and link.
  std::uint32_t own_size = moved->alloc_size;
  *moved = old;
  moved->alloc_size = own_size;
  std::uint32_t name_bytes = std::min(old.name_room(), moved->name_room());
  std::memcpy(moved->name(), old.name(), name_bytes);
  moved->name()[name_bytes] = '\0';
  moved->next = fcb_list;
  set_link(fcb_list, moved);
  const bool was_err = err_fcb == &old;
  const bool was_current = curfcb == &old;
  delfcb(old);
  if (was_err) err_fcb = moved;
  if (was_current) curfcb = moved;
  return *moved;
}

void delfcb(fcb& f) {
  unlink_record(&f);
  // A freed record must not stay behind as the one the report prints from.
  if (err_fcb == &f) err_fcb = nullptr;
  if (curfcb == &f) curfcb = nullptr;
  f.~fcb();
  heap_free(&f);
}

void tag_fcb(fcb& f) {
  if (f.unit == dead_unit) return;
  f.seq_recl = f.unit;
  f.unit = dead_unit;
}

// Comparison helpers.

bool strcmpr(const char* keyword, std::int32_t keyword_length, const char* text,
             std::int32_t text_length) {
  if (keyword == nullptr || keyword_length < 0) keyword_length = 0;
  if (text == nullptr || text_length < 0) text_length = 0;
  std::int32_t common = std::min(keyword_length, text_length);
  for (std::int32_t i = 0; i < common; ++i) {
    if (upper(keyword[i]) != upper(text[i])) return false;
  }
  const char* rest = keyword_length > text_length ? keyword : text;
  std::int32_t rest_end = std::max(keyword_length, text_length);
  for (std::int32_t i = common; i < rest_end; ++i) {
    if (rest[i] != ' ') return false;
  }
  return true;
}

bool cmp_name(const fcb& f, const char* text, std::int32_t length) {
  std::int32_t first = 0;
  while (first < length && text[first] == ' ')
    ++first;
  return strcmpr(text + first, length - first, f.name(), f.name_length);
}

// Operating-system steps on a record's file.

int os_close(const fcb& f) {
  return plat::os->CloseHandle(f.handle) ? 0 : 1;
}

int os_unlink(const fcb& f) {
  return plat::os->DeleteFileA(f.name()) ? 0 : 1;
}

int os_open_existing(fcb& f, bool writable) {
  plat::DWORD access = plat::GENERIC_READ | (writable ? plat::GENERIC_WRITE : 0);
  plat::HANDLE h =
      plat::os->CreateFileA(f.name(), access, plat::FILE_SHARE_READ | plat::FILE_SHARE_WRITE,
                            nullptr, plat::OPEN_EXISTING, plat::FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == plat::INVALID_HANDLE_VALUE || h == nullptr) {
    f.handle = nullptr;
    return 1;
  }
  f.handle = h;
  return 0;
}
