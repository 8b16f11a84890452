// Connecting the default units: standard input and output get their records on the first
// statement that names them.
#pragma once

#include <cstdint>

// Makes and connects the record of a default unit on its first use; a statement step.
void ensure_tty(std::int32_t unit);
