// Connection and disconnection: the steps behind open_statement and close_statement.
#pragma once

#include <cstdint>

// The flags of the connection being made, cleared when the statement begins.
struct open_flags {
  bool old_file, new_file, unknown, scratch, append, replace, same_connection, callback;
};

void sure_the_file(const open_flags& flags);
void finish_open(const std::int32_t* record_length, const open_flags& flags);
void check_device_names();
