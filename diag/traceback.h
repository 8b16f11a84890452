// The traceback: the routines of the call chain named from the program's public names.
#pragma once

inline constexpr int trace_frame_capacity = 64;     // return addresses captured of the call chain
inline constexpr int trace_name_size = 256;         // room for one public name and its NUL
inline constexpr int module_file_name_size = 1025;  // room for a module's file name and its NUL

// Appends the traceback to the report: the routines of the call chain from the error frame
// outward, by their public names, the run-time's own left out, up to the main program.
void trace_back();
