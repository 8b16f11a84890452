// Heap blocks for unit records, buffers and the run-time's tables, from the process heap.
#pragma once

#include <cstddef>

#include "platform/platform.h"

// The heap the run-time takes its blocks from, as at process load.
struct heap_state {
  plat::HANDLE process_heap = nullptr;  // taken at start-up; null before
};
extern heap_state run_time_heap;
inline constexpr plat::HANDLE& process_heap = run_time_heap.process_heap;
// No process heap taken yet; for tests that run the run-time again in one process.
void reset_heap();

// Takes the process heap that every block comes from.
void take_process_heap();

// A block of `bytes`, null on failure; before start-up the process heap is asked each time.
void* heap_alloc(std::size_t bytes);
// Returns a block heap_alloc gave; a null block is nothing to return.
void heap_free(void* block);
