// The flags of the statement in progress.
#include "listio/fmtflag.h"

fmtflag_set fmtflag = {};

void reset_fmtflag() {
  fmtflag = {};
}
