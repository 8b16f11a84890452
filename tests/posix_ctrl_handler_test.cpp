// The POSIX backend's console control routine: which signal stands for which event, a handled
// event lets the program go on (even a read that was waiting), and registration errors.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "platform/platform.h"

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

// Without a routine that handles it, the signal takes its own action: the process ends by it.
TEST(PosixCtrlHandler, AnUnhandledEventEndsTheProcessByItsSignal) {
  for (int number : {SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGXCPU}) {
    SCOPED_TRACE(number);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit no_core{0, 0};  // Ctrl-\ and the CPU limit would dump one
      setrlimit(RLIMIT_CORE, &no_core);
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

}  // namespace
