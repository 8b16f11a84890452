// The traceback: the routines of the call chain named from the program's public names.
#include "diag/traceback.h"

void trace_back() {}
