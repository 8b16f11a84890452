// Helpers for tests that connect a file unit, with any of the OPEN keywords, and write records
// to it in-process.
#pragma once

#include <cstdint>
#include <string>

#include "units/fcb.h"

// The keyword and number arguments of open_statement after the unit, name and status; null:
// not given.
struct open_args {
  const char* access = nullptr;
  const char* form = nullptr;
  const std::int32_t* record_length = nullptr;
  const char* blank = nullptr;
  const char* carriage_control = nullptr;
  const char* position = nullptr;
  const char* pad = nullptr;
  const char* delimiter = nullptr;
  const char* action = nullptr;
  const std::int32_t* block_size = nullptr;
};

// OPEN of `unit` on `name` with the status keyword (null: not given) and the other arguments;
// returns the statement's status.
std::int32_t open_unit(std::int32_t unit, const std::string& name, const char* status,
                       const open_args& args = {});

// Connects `unit` to `name` with the given status keyword and, when not empty, access keyword;
// every other keyword absent.
std::int32_t connect_unit(std::int32_t unit, const std::string& name,
                          const std::string& status = "REPLACE", const std::string& access = "");

// One list-directed WRITE of `count` elements of `length` bytes taken from `items`; returns
// the status of the end call. `begin` and `items_status`, when given, receive the results of
// the begin and item calls.
std::int32_t write_items(std::int32_t unit, const std::string& items, std::int32_t length,
                         std::int32_t count, std::int32_t* begin = nullptr,
                         std::int32_t* items_status = nullptr);

// A WRITE of the characters of `text`, one element per character.
std::int32_t write_chars(std::int32_t unit, const std::string& text);

// The record of a connected unit, found without touching curfcb; null when none.
fcb* unit_record(std::int32_t unit);

// The bytes held in the unit's buffer.
std::string buffered(const fcb* record);
