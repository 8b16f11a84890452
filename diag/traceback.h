// The traceback: the routines of the call chain named from the program's public names.
#pragma once

void trace_back();
