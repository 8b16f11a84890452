// The POSIX backend's signals: those that must not end the process (a file-size limit, a
// closed output pipe), and those that stand for the console control events.
#include <signal.h>

#include <cerrno>
#include <iterator>

#include "platform/atomic_field.h"
#include "platform/coverage.h"
#include "platform/posix_internal.h"

namespace plat::posix {

namespace {

void ignore_signal(int number) {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  ::sigaction(number, &action, nullptr);
}

// The signals that stand for the console control events: Ctrl-C, Ctrl-\ (as Ctrl-Break), the
// terminal's hang-up (the console window closed), and a request to end or the soft CPU limit
// (the system shutting down).
struct interruption {
  int number;
  DWORD event;
};
constexpr interruption interruptions[] = {
    {SIGINT, CTRL_C_EVENT},         {SIGQUIT, CTRL_BREAK_EVENT},    {SIGHUP, CTRL_CLOSE_EVENT},
    {SIGTERM, CTRL_SHUTDOWN_EVENT}, {SIGXCPU, CTRL_SHUTDOWN_EVENT},
};
constexpr std::size_t interruption_count = std::size(interruptions);

// What the signal handler shares with the main flow, as at process load; always reached through
// atomic accesses (signaled).
struct signals_state {
  PHANDLER_ROUTINE ctrl_routine = nullptr;
  // While the routine is being registered, whether each signal was ignored is not known yet:
  // a signal that arrives then is only noted (arrived_while_held), and delivered again once
  // that is known.
  // Words, not bytes, which some processors cannot store without a lock (or libatomic); a lock
  // in a signal handler could wait forever for the flow it interrupted.
  int registering = 0;
  // Likewise while a step that must not be cut short runs (hold_interruptions).
  int holding = 0;
  int arrived_while_held[interruption_count] = {};
};
signals_state signals;

// Atomic access to a field the handler shares.
template <typename T>
atomic_field<T> signaled(T& field) {
  static_assert(atomic_field<T>::is_always_lock_free, "a handler needs lock-free access");
  return atomic_field<T>(field);
}

std::size_t interruption_index(int number) {
  std::size_t i = 0;
  while (i + 1 < interruption_count && interruptions[i].number != number)
    ++i;
  return i;
}

// Runs the control routine for an interruption signal. Unless the routine handled the event,
// the signal then takes its own action (a core dump for Ctrl-\ and the CPU limit, where the
// limits allow one), so that whoever waits for the process sees it end by that signal. Only
// async-signal-safe calls are made here.
void on_interruption(int number) {
  const int saved_errno = errno;
  const std::size_t index = interruption_index(number);
  if (signaled(signals.registering).load() != 0 || signaled(signals.holding).load() != 0) {
    signaled(signals.arrived_while_held[index]).store(1);
    return;
  }
  PHANDLER_ROUTINE routine = signaled(signals.ctrl_routine).load();
  if (routine != nullptr && routine(interruptions[index].event)) {
    errno = saved_errno;
    return;
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(number, &action, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, number);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  flush_coverage();
  ::raise(number);
  errno = saved_errno;
}

// Installs the handler on every interruption signal, one call each that also tells the former
// action. A signal the process was started with ignored (nohup, a background job) is given
// its ignoring back, as it would stay ignored without the routine. Returns how many were set
// before a call failed.
std::size_t install_interruption_handler(struct sigaction (&before)[interruption_count]) {
  struct sigaction action {};
  action.sa_handler = on_interruption;
  // One interruption is handled at a time; interrupted calls go on if the routine returns.
  sigemptyset(&action.sa_mask);
  for (const interruption& i : interruptions)
    sigaddset(&action.sa_mask, i.number);
  action.sa_flags = SA_RESTART;
  std::size_t installed = 0;
  for (; installed < interruption_count; ++installed) {
    const int number = interruptions[installed].number;
    if (::sigaction(number, &action, &before[installed]) != 0) break;
    if (before[installed].sa_handler == SIG_IGN &&
        ::sigaction(number, &before[installed], nullptr) != 0) {
      ++installed;
      break;
    }
  }
  return installed;
}

// Delivers the interruptions noted while they could not be, unless a step still holds them.
void deliver_noted() {
  if (signaled(signals.registering).load() != 0 || signaled(signals.holding).load() != 0) return;
  for (std::size_t i = 0; i < interruption_count; ++i) {
    if (signaled(signals.arrived_while_held[i]).exchange(0) != 0) ::raise(interruptions[i].number);
  }
}

}  // namespace

void reset_posix_signals() {
  signals = {};
}

void hold_interruptions() {
  signaled(signals.holding).fetch_add(1);
}

void release_interruptions() {
  signaled(signals.holding).fetch_sub(1);
  deliver_noted();
}

// A file-size limit must show as a short write and a closed output pipe as a failed write,
// as on Windows, never as a killed process.
void ready_signals() {
  if (posix_signals_ready) return;
  ignore_signal(SIGXFSZ);
  ignore_signal(SIGPIPE);
  hold_closed_std_descriptors();
  posix_signals_ready = true;
}

// One routine at a time: adding replaces the one held.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add) {
  if (routine == nullptr) return fail(ERROR_INVALID_PARAMETER);
  if (!add) {
    if (signaled(signals.ctrl_routine).load() != routine) return fail(ERROR_INVALID_PARAMETER);
    signaled(signals.ctrl_routine).store(nullptr);
    return 1;
  }
  PHANDLER_ROUTINE const previous = signaled(signals.ctrl_routine).load();
  signaled(signals.ctrl_routine).store(routine);
  signaled(signals.registering).store(1);
  struct sigaction before[interruption_count] = {};
  const std::size_t installed = install_interruption_handler(before);
  const int error = errno;
  const bool done = installed == interruption_count;
  if (!done) {
    // A registration that fails leaves every signal and the routine as they were.
    for (std::size_t i = 0; i < installed; ++i)
      ::sigaction(interruptions[i].number, &before[i], nullptr);
    signaled(signals.ctrl_routine).store(previous);
  }
  signaled(signals.registering).store(0);
  // A signal that came meanwhile is delivered now, unless it is ignored.
  deliver_noted();
  return done ? 1 : fail(windows_error(error));
}

}  // namespace plat::posix
