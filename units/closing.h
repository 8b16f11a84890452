// Closing units: ending one unit's connection (CLOSE, a failed OPEN, a unit connected
// elsewhere) and closing every unit (STOP, and before a report).
#pragma once

#include <cstdint>

#include "units/fcb.h"

// Ends the record's connection: the line end a print-control record still owes, the buffer
// written out, the handle closed (never a device's), the file deleted when asked, the buffer
// freed. Nothing for an internal record or a dead one.
void close_connection(fcb& f);
// Closes every unit, newest first; the first that fails becomes err_fcb and is kept dead,
// unlinked but not freed, for the report. Returns the status.
std::int32_t close_all_units();
