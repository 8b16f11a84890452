// The POSIX backend's console control routine: which signal stands for which event, a handled
// event lets the program go on (even a read that was waiting), and registration errors.
#include <gtest/gtest.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/posix.h"
#include "tests/support/refused_call.h"

using namespace plat;

namespace {

std::atomic<int> events_seen{0};
std::atomic<DWORD> last_event{~DWORD{0}};

BOOL handled(DWORD event) {
  last_event = event;
  ++events_seen;
  return 1;
}

HANDLE handle_of(int fd) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(fd) + 1);
}

struct signal_event {
  int number;
  DWORD event;
};

TEST(PosixCtrlHandler, EachInterruptionSignalIsItsEventAndAHandledOneChangesNothing) {
  const os_table& os = posix_os();
  ASSERT_TRUE(os.SetConsoleCtrlHandler(handled, 1));
  for (signal_event s :
       {signal_event{SIGINT, CTRL_C_EVENT}, signal_event{SIGQUIT, CTRL_BREAK_EVENT},
        signal_event{SIGHUP, CTRL_CLOSE_EVENT}, signal_event{SIGTERM, CTRL_SHUTDOWN_EVENT},
        signal_event{SIGXCPU, CTRL_SHUTDOWN_EVENT}}) {
    SCOPED_TRACE(s.number);
    const int before = events_seen;
    ASSERT_EQ(raise(s.number), 0);
    EXPECT_EQ(events_seen, before + 1);
    EXPECT_EQ(last_event, s.event);
  }

#if defined(__i386__)
  // Under qemu-i386 the program aborts once the second thread below has signalled the first.
  if (*BOOKDECODE_EMULATOR != '\0')
    GTEST_SKIP() << "qemu-i386 aborts the program once one thread has signalled another";
#endif
  // A read waiting on a pipe goes on after a handled event and returns what comes next.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pthread_t reader = pthread_self();
  const int before = events_seen;
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the read is waiting by now
    while (events_seen == before) {
      pthread_kill(reader, SIGINT);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(::write(ends[1], "A\r\n", 3), 3);
  });
  char bytes[8] = {};
  DWORD got = 0;
  EXPECT_TRUE(os.ReadFile(handle_of(ends[0]), bytes, sizeof bytes, &got, nullptr));
  typist.join();
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(std::string(bytes, got), "A\r\n");
  ::close(ends[0]);
  ::close(ends[1]);

  EXPECT_TRUE(os.SetConsoleCtrlHandler(handled, 0));
  EXPECT_FALSE(os.SetConsoleCtrlHandler(handled, 0));  // no longer registered
  EXPECT_EQ(os.GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(os.SetConsoleCtrlHandler(nullptr, 1));
  EXPECT_EQ(os.GetLastError(), ERROR_INVALID_PARAMETER);
}

// Ctrl-C reaches the routine as event 0, the number Windows gives it; a routine that handles
// an interruption leaves errno as the interrupted flow had it, whatever it did meanwhile.
TEST(PosixCtrlHandler, CtrlCIsEvent0AndErrnoIsKeptAcrossTheRoutine) {
  const os_table& os = posix_os();
  const PHANDLER_ROUTINE clobbers_errno = [](DWORD event) -> BOOL {
    last_event = event;
    errno = EIO;
    return 1;
  };
  ASSERT_TRUE(os.SetConsoleCtrlHandler(clobbers_errno, 1));
  for (const int number : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(number);
    errno = EDOM;
    ASSERT_EQ(raise(number), 0);
    EXPECT_EQ(errno, EDOM);
  }
  ASSERT_EQ(raise(SIGINT), 0);
  EXPECT_EQ(last_event, 0u);
  EXPECT_TRUE(os.SetConsoleCtrlHandler(clobbers_errno, 0));
}

// Without a routine that handles it, the signal takes its own action: the process ends by it,
// and by no other signal blocked meanwhile.
TEST(PosixCtrlHandler, AnUnhandledEventEndsTheProcessByItsSignal) {
  for (int number : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGXCPU}) {
    SCOPED_TRACE(number);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit no_core{0, 0};  // Ctrl-\ and the CPU limit would dump one
      setrlimit(RLIMIT_CORE, &no_core);
      // Another signal waits, blocked: it stays blocked, so it cannot end the process first.
      sigset_t waiting;
      sigemptyset(&waiting);
      sigaddset(&waiting, SIGUSR1);
      sigprocmask(SIG_BLOCK, &waiting, nullptr);
      raise(SIGUSR1);
      posix_os().SetConsoleCtrlHandler([](DWORD) -> BOOL { return 0; }, 1);
      raise(number);
      _exit(0);  // not reached when the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), number);
  }
}

// Setting the backend up again forgets the routine: an interruption then takes its own action.
TEST(PosixCtrlHandler, ASetUpAgainForgetsTheRoutine) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    posix_os().SetConsoleCtrlHandler(handled, 1);
    reset_posix_os();
    raise(SIGINT);
    _exit(0);  // not reached when the signal ends the process
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
}

// Setting the backend up again also forgets an interruption noted while a registration was
// under way, as one cut short leaves it: the next registration delivers nothing that was not
// sent, and an interruption after it reaches the routine.
TEST(PosixCtrlHandler, ASetUpAgainForgetsAnInterruptionNotedWhileRegistering) {
#if defined(__i386__)
  if (*BOOKDECODE_EMULATOR != '\0')
    GTEST_SKIP() << "qemu-i386 aborts the program once one thread has signalled another";
#endif
  for (const bool register_again : {true, false}) {
    SCOPED_TRACE(register_again ? "registered again" : "not registered again");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      static std::atomic<int> seen{0};
      static sigjmp_buf cut_short;
      const PHANDLER_ROUTINE counting = [](DWORD) -> BOOL {
        ++seen;
        return 1;
      };
      if (!posix_os().SetConsoleCtrlHandler(counting, 1)) _exit(1);
      // A probe sends Ctrl-C; one that the routine does not see landed inside a registration,
      // which is then left there, as if the run had ended in it.
      struct sigaction probe {};
      probe.sa_handler = [](int) {
        const int before = seen;
        raise(SIGINT);
        if (seen == before) siglongjmp(cut_short, 1);
      };
      sigemptyset(&probe.sa_mask);
      sigaction(SIGUSR2, &probe, nullptr);
      std::atomic<bool> probing{true};
      const pthread_t registering = pthread_self();
      std::thread prober([&] {
        while (probing) {
          pthread_kill(registering, SIGUSR2);
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
      });
      if (sigsetjmp(cut_short, 1) == 0) {
        for (;;)
          posix_os().SetConsoleCtrlHandler(counting, 1);
      }
      sigset_t probes;
      sigemptyset(&probes);
      sigaddset(&probes, SIGUSR2);
      sigprocmask(SIG_BLOCK, &probes, nullptr);
      probing = false;
      prober.join();

      reset_posix_os();
      if (!register_again) {
        raise(SIGINT);  // no routine: it ends the process, unless it were taken as noted
        _exit(5);
      }
      const int before = seen;
      if (!posix_os().SetConsoleCtrlHandler(counting, 1)) _exit(2);
      if (seen != before) _exit(3);  // the interruption noted before was delivered
      raise(SIGINT);
      if (seen != before + 1) _exit(4);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (register_again) {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 0);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), SIGINT);
    }
  }
}

// An interruption that arrives while the routine is being registered is acted on as soon as
// the registration ends, never dropped.
TEST(PosixCtrlHandler, AnInterruptionDuringRegistrationReachesTheRoutine) {
#if defined(__i386__)
  if (*BOOKDECODE_EMULATOR != '\0')
    GTEST_SKIP() << "qemu-i386 aborts the program once one thread has signalled another";
#endif
  static std::atomic<int> seen{0};
  const PHANDLER_ROUTINE counting = [](DWORD) -> BOOL {
    ++seen;
    return 1;
  };
  const os_table& os = posix_os();
  ASSERT_TRUE(os.SetConsoleCtrlHandler(counting, 1));
  std::atomic<bool> sending{true};
  const pthread_t registering = pthread_self();
  std::thread interrupter([&] {
    // The registering thread spends most of its time inside a registration, so most of these
    // arrive there; each must reach the routine before the next is sent.
    for (int i = 0; i < 200; ++i) {
      const int before = seen;
      pthread_kill(registering, SIGINT);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (seen == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      if (seen == before) {
        ADD_FAILURE() << "interruption " << i << " never reached the routine";
        break;
      }
    }
    sending = false;
  });
  while (sending)
    os.SetConsoleCtrlHandler(counting, 1);
  interrupter.join();
  EXPECT_TRUE(os.SetConsoleCtrlHandler(counting, 0));
}

// A registration the system refuses for one signal stops there, fails with its error, and
// gives every signal it changed its former action back; the routine is not registered.
TEST(PosixCtrlHandler, ARefusedRegistrationRestoresTheSignalsItChanged) {
  constexpr int no_filter = 77;
  static std::atomic<int> former_ran{0};
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct sigaction former {};
    former.sa_handler = [](int) { ++former_ran; };
    sigemptyset(&former.sa_mask);
    const int numbers[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGXCPU};
    for (int number : numbers)
      sigaction(number, &former, nullptr);
    if (!refuse_system_call(SYS_rt_sigaction, 0, SIGHUP, ENOSPC)) _exit(no_filter);
    if (posix_os().SetConsoleCtrlHandler(handled, 1)) _exit(1);
    if (posix_os().GetLastError() != ERROR_DISK_FULL) _exit(2);
    for (int number : {SIGINT, SIGQUIT, SIGTERM, SIGXCPU}) {
      struct sigaction now {};
      if (sigaction(number, nullptr, &now) != 0 || now.sa_handler != former.sa_handler) _exit(3);
    }
    const int events = events_seen;
    raise(SIGINT);
    if (former_ran != 1 || events_seen != events) _exit(4);
    if (posix_os().SetConsoleCtrlHandler(handled, 0)) _exit(5);  // it was never registered
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == no_filter) GTEST_SKIP() << "system calls cannot be filtered here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
