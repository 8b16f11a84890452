// Heap blocks for unit records, buffers and the run-time's tables, from the process heap.
#pragma once

#include <cstddef>

#include "platform/platform.h"

extern plat::HANDLE process_heap;  // taken at start-up; null before
// No process heap taken yet; for tests that run the run-time again in one process.
void reset_heap();

// Takes the process heap that every block comes from.
void take_process_heap();

// A block of `bytes`, null on failure; before start-up the process heap is asked each time.
void* heap_alloc(std::size_t bytes);
void heap_free(void* block);
