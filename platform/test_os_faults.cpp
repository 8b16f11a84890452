// The test backend's fault engine: the counters of every call, the failures armed on command,
// and the console control events a test makes arrive.
#include <algorithm>
#include <iterator>

#include "platform/test_os_state.h"

namespace testos {

namespace {

// A console control event: the registered routine runs, and unless it handles the event the
// event's own action ends the process.
void deliver(DWORD event) {
  if (fake.ctrl == nullptr || !fake.ctrl(event)) throw process_exit{STATUS_CONTROL_C_EXIT};
}

}  // namespace

// Counts the call, delivers an interruption that arrives in it, and applies the first armed
// fault that takes effect on it.
verdict enter(op which) {
  fake.counts[static_cast<int>(which)] += 1;
  fake.total += 1;
  armed_interruption& i = fake.interruption;
  if (i.armed && (i.which == which || i.which == op::any) && ++i.seen == i.nth) {
    i.armed = false;
    fake.interrupted = true;
    fake.interrupted_in = which;
    deliver(i.event);
  }
  verdict result;
  for (armed_fault& f : fake.faults) {
    if (f.what.which != which && f.what.which != op::any) continue;
    f.seen += 1;
    bool hit = f.what.every ? f.seen >= f.what.nth : f.seen == f.what.nth;
    if (!hit || result.fail || result.limit >= 0) continue;
    fake.fired = true;
    bool transfer = which == op::ReadFile || which == op::ReadConsoleA || which == op::WriteFile;
    if (transfer && f.what.short_count >= 0) {
      result.limit = f.what.short_count;
    } else {
      result.fail = true;
      fake.last_error = f.what.error;
    }
  }
  return result;
}

BOOL fail_with(DWORD error) {
  fake.last_error = error;
  return 0;
}

DWORD clamp_count(DWORD count, long limit) {
  if (limit >= 0 && static_cast<unsigned long>(limit) < count) return static_cast<DWORD>(limit);
  return count;
}

namespace ops {

DWORD GetLastError() {
  enter(op::GetLastError);  // a fault here leaves its code as the last error
  return fake.last_error;
}

// Holds one routine, as the POSIX backend does.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add) {
  if (enter(op::SetConsoleCtrlHandler).fail) return 0;
  if (routine == nullptr || (!add && fake.ctrl != routine))
    return fail_with(ERROR_INVALID_PARAMETER);
  fake.ctrl = add ? routine : nullptr;
  return 1;
}

}  // namespace ops

int calls(op which) {
  if (which == op::any) return fake.total;
  return fake.counts[static_cast<int>(which)];
}

int total_calls() {
  return fake.total;
}

void clear_counts() {
  std::fill(std::begin(fake.counts), std::end(fake.counts), 0);
  fake.total = 0;
}

void arm(fault f) {
  fake.faults.push_back(armed_fault{f, 0});
  fake.fired = false;
}

void disarm() {
  fake.faults.clear();
}

bool fault_fired() {
  return fake.fired;
}

PHANDLER_ROUTINE ctrl_routine() {
  return fake.ctrl;
}

void interrupt_at(op which, int nth, DWORD event) {
  fake.interruption = {true, which, nth, event, 0};
  fake.interrupted = false;
  fake.interrupted_in = op::any;
}

bool interruption_delivered() {
  return fake.interrupted;
}

op interrupted_in() {
  return fake.interrupted_in;
}

void send_ctrl_event(DWORD event) {
  deliver(event);
}

}  // namespace testos
