// Closing units: ending one unit's connection (CLOSE, a failed OPEN, a unit connected
// elsewhere), closing every unit (STOP, and before a report), and closing the handle of a
// record outside the unit list.
#pragma once

#include <cstdint>

#include "units/fcb.h"

// Closes the record's handle and forgets it, also when the system refused: 0, or 1 then.
int close_handle(fcb& f);
// Ends the record's connection: the line end a print-control record still owes, the buffer
// written out, the handle closed (never a device's), the file deleted when asked, the buffer
// freed. Nothing for an internal record or a dead one.
void close_connection(fcb& f);
// Closes every unit, newest first; the first that fails becomes err_fcb and is kept dead,
// unlinked but not freed, for the report. Returns the status.
std::int32_t close_all_units();
