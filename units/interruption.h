// What an interruption keeps: when Ctrl-C, Ctrl-Break or the console's closing (on POSIX
// SIGINT, SIGHUP or SIGTERM) ends the process, the whole records written to every file unit
// reach the file first, and nothing of a record in progress does. The writing side notes
// them as it goes (units/kept_records.h).
#pragma once

#include "platform/platform.h"

// The control routine start-up registers: writes out the whole records of every file unit
// being written and cuts each such file after its last whole record. Makes only the table's
// file calls (async-signal-safe on POSIX). Returns 0, so the event's own action then ends the
// process.
plat::BOOL keep_completed_records(plat::DWORD event);
