// Running the run-time in-process against the test backend.
#pragma once

#include <functional>
#include <span>
#include <string>

// An object of the run-time that a run changes, by the name the run-time's library gives it,
// and the step that puts it back as at process load.
struct runtime_state {
  const char* object;
  void (*reset)();
};
// Every such object, which reset_runtime puts back; tests/runtime_reset_test.cpp fails on a
// writable object of the run-time's library that is neither here nor in the list below.
extern const std::span<const runtime_state> runtime_state_resets;
// The writable objects reset_runtime leaves alone, each with its reason where it is listed; a
// '*' in a name stands for any text.
extern const std::span<const char* const> runtime_state_left_alone;

// Resets the test backend and every run-time global to its state at process load, and
// installs the test backend.
void reset_runtime();

// reset_runtime, then start-up steps 1 to 6 (settings applied, standard handles taken), as
// the run-time stands when the decoding pass begins. Statements can be called from here.
void start_runtime();

// Runs the whole program (start-up and the decoding pass) against the test backend as it is
// scripted now, and returns the exit code. The caller scripts the backend after
// reset_runtime().
int run_program();

// Runs `body`, which must end the process (through the exit step), and returns the exit code.
// A body that returns gives -1, which no exit code is.
int until_exit(const std::function<void()>& body);
